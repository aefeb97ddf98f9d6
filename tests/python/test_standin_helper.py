"""The ormixpy.standin helper: node and action builders, document writing and the library folder;
and what the actions do in a run (work, warnings, the error list, stopping a run)."""

import ctypes
import datetime
import json
import threading
import time

import pytest

import ormixpy_cpp
from ormixpy import standin
from ormixpy_cpp import int_vector


def shop_document():
    return standin.document("Shop", [
        standin.section("Data", [
            standin.set_("Products", ["Tea", "Cake"]),
            standin.calendar("Days", "2025-01-01", "2025-01-03"),
            standin.index("p", "Products"),
            standin.parameter("Price", ["p"], data={("Tea",): 2.5, "Cake": 4.0}),
            standin.parameter("Stock", ["p"], "integer", default=1),
            standin.element_parameter("Favourite", [], "Products", data={(): "Cake"}),
            standin.string_parameter("Motto", [], data={(): "fresh"}),
        ]),
        standin.procedure("Discount", [standin.argument("factor", "double")], [{"scale": "Price", "by": "factor"}]),
    ], exposed_names=["Price"])


def test_document_adds_the_exposed_set_once():
    doc = shop_document()
    assert doc["exposed"] == "ExposedIdentifiers"
    assert doc["children"][-1] == {"kind": "set", "name": "ExposedIdentifiers", "elements": ["Price"]}
    declared = standin.document("M", [standin.set_("ExposedIdentifiers", ["X"])])
    assert len(declared["children"]) == 1


def test_builders_give_the_document_format():
    assert standin.parameter("P", ["i"], data={("a",): 1.0, "b": 2.0}) == {
        "kind": "parameter", "name": "P", "indices": ["i"], "storage": "double",
        "data": [[["a"], 1.0], [["b"], 2.0]]}
    assert standin.argument("e", "element", range_set="S", optional=True) == {
        "name": "e", "storage": "element", "mode": "input", "optional": True, "range": "S"}
    assert standin.set_("S", ["x"], attributes={1: "note"})["attributes"] == {"1": "note"}


def test_a_built_document_opens_from_text_and_from_a_file(tmp_path, open_api):
    doc = shop_document()
    path = standin.write_model(tmp_path / "shop.json", doc)
    assert json.loads((tmp_path / "shop.json").read_text(encoding="utf-8")) == doc
    for project in (doc, path):
        api = open_api(project)
        assert api.get_values("Price") == {"Tea": 2.5, "Cake": 4.0}
        assert api.get_value("Favourite", int_vector()) == "Cake"
        assert api.get_value("Motto", int_vector()) == "fresh"
        assert api.run_procedure("Discount", factor=2.0) == 0
        assert api.get_values("Price") == {"Tea": 5.0, "Cake": 8.0}


def test_library_dir_names_the_folder_with_the_runtime(standin_dir, monkeypatch, tmp_path):
    assert standin.library_dir() == str(standin_dir)
    monkeypatch.setenv("ORMIX_STANDIN_DIR", str(tmp_path))
    with pytest.raises(FileNotFoundError, match="no libormix3.so"):
        standin.library_dir()


@pytest.mark.parametrize("action, expected", [
    (standin.store("x", "Rate"), {"store": "x", "into": "Rate"}),
    (standin.sum_("Price", "total"), {"sum": "Price", "into": "total"}),
    (standin.scale("Price", 1.5), {"scale": "Price", "by": 1.5}),
    (standin.sleep(20), {"sleep": 20}),
    (standin.work(20), {"work": 20}),
    (standin.warn("low stock"), {"warn": "low stock"}),
    (standin.warn("low stock", code="W7"), {"warn": "low stock", "code": "W7"}),
    (standin.fail(110), {"fail": 110}),
    (standin.fail(110, "boom"), {"fail": 110, "message": "boom"}),
])
def test_action_builders_give_the_document_format(action, expected):
    assert action == expected


class ErrorList:
    """The stand-in's error list, read through ctypes on the library the module loaded."""

    def __init__(self, lib):
        self.lib = lib
        for name in ("OrmixErrorMessageW", "OrmixErrorCodeW", "OrmixErrorCategoryW", "OrmixErrorFilenameW",
                     "OrmixErrorNodeW", "OrmixErrorAttributeNameW"):
            getattr(lib, name).restype = ctypes.c_wchar_p

    def entries(self):
        lib = self.lib
        return [(lib.OrmixErrorSeverity(i), lib.OrmixErrorCodeW(i), lib.OrmixErrorCategoryW(i), lib.OrmixErrorMessageW(i),
                 lib.OrmixErrorFilenameW(i), lib.OrmixErrorNodeW(i, 0), lib.OrmixErrorAttributeNameW(i, 0),
                 lib.OrmixErrorLine(i, 0), lib.OrmixErrorColumn(i))
                for i in range(lib.OrmixErrorCount())]


@pytest.fixture
def error_list(probe):
    errors = ErrorList(probe.lib)
    probe.lib.OrmixErrorClear()
    yield errors
    probe.lib.OrmixErrorClear()


def runs_document():
    return standin.document("Runs", [
        standin.parameter("X", data={(): 3.0}),
        standin.procedure("Busy", body=[standin.scale("X", 2), standin.work(4000), standin.scale("X", 10)]),
        standin.procedure("Napping", body=[standin.scale("X", 2), standin.sleep(4000), standin.scale("X", 10)]),
        standin.procedure("Boom", body=[standin.warn("low stock", code="W7"), standin.work(5),
                                        standin.fail(110, "boom at the depot")]),
    ])


def test_warnings_and_failures_fill_the_error_list(open_api, error_list):
    api = open_api(runs_document())
    with pytest.raises(ormixpy_cpp.OrmixException) as info:
        api.run_procedure("Boom")
    assert info.value.args == ("Error code: 110, message: boom at the depot", 110)
    assert error_list.entries() == [(2, "W7", "procedure", "low stock", "", "Boom", "body", 1, 0),
                                    (1, "110", "procedure", "boom at the depot", "", "Boom", "body", 3, 0)]


@pytest.mark.parametrize("procedure", ["Busy", "Napping"])
def test_a_request_from_another_thread_stops_work_and_sleep(open_api, probe, error_list, procedure):
    api = open_api(runs_document())
    timer = threading.Timer(0.3, probe.lib.OrmixExecutionInterrupt)
    timer.start()
    started = time.monotonic()
    with pytest.raises(ormixpy_cpp.OrmixException) as info:
        api.run_procedure(procedure)
    elapsed = time.monotonic() - started
    timer.join()
    assert elapsed < 0.3 + 0.5
    assert info.value.code == 112
    assert "The procedure run was interrupted" in str(info.value)
    assert api.get_values("X") == {(): 6.0}
    assert error_list.entries() == [(1, "112", "procedure", "The procedure run was interrupted", "", procedure,
                                     "body", 2, 0)]


def week_calendar_document():
    return standin.document("Planning", [
        standin.calendar("Weeks", "2024-12-31", "2025-01-12", unit="week"),
        standin.element_parameter("Start", [], "Weeks", data={(): "2025-W02"}),
    ])


def test_a_week_calendar_runs_monday_to_sunday_with_iso_week_names(open_api):
    api = open_api(week_calendar_document())
    assert api.get_value("Start", int_vector()) == datetime.datetime(2025, 1, 6)
    assert api.get_values("Start") == {(): datetime.datetime(2025, 1, 6)}


@pytest.mark.parametrize("build, message", [
    (lambda: standin.calendar("C", "2024-01-01", "2024-02-01", unit="fortnight"),
     "calendar 'C': unit 'fortnight' is not one of year, month, week, day, hour, minute, second"),
    (lambda: standin.parameter("P", storage="float"), "parameter 'P': storage 'float' is not one of double, integer"),
    (lambda: standin.parameter("P", ["i"], data={("a", "b"): 1.0}),
     "parameter 'P': the data key ('a', 'b') has 2 element(s); the indices are (i)"),
    (lambda: standin.parameter("P", "i"), "parameter 'P': indices must be a list of names, got 'i'"),
    (lambda: standin.set_("", ["a"]), "a set needs a non-empty name, got ''"),
    (lambda: standin.set_("S", ["a", ""]), "set 'S': elements must be non-empty names, got ''"),
    (lambda: standin.argument("x", "float"), "argument 'x': storage 'float' is not one of double, integer, element, string"),
    (lambda: standin.argument("x", "double", mode="out"), "argument 'x': mode 'out' is not one of input, output, inout, none"),
    (lambda: standin.argument("x", "double", range_set="S"), "argument 'x': only element arguments take a range_set"),
    (lambda: standin.procedure("P", [standin.argument("x", "double"), standin.argument("x", "integer")]),
     "procedure 'P': argument 'x' is declared twice"),
    (lambda: standin.procedure("P", body=[{"nap": 5}]),
     "procedure 'P', action 1 {'nap': 5} must have exactly one of the keys store, sum, scale, sleep, work, hang, warn, fail"),
    (lambda: standin.procedure("P", body=[standin.sleep(1), {"sleep": 5, "fail": 1}]),
     "procedure 'P', action 2 {'sleep': 5, 'fail': 1} must have exactly one of the keys"),
    (lambda: standin.procedure("P", body=[{"store": "x"}]), "procedure 'P', action 1 (store) needs the key(s) 'into'"),
    (lambda: standin.procedure("P", body=[{"scale": "X", "by": 2, "times": 3}]),
     "procedure 'P', action 1 (scale) has unknown key(s) 'times'; it takes scale, by"),
    (lambda: standin.procedure("P", body=[{"scale": "X", "by": True}]),
     "procedure 'P', action 1 (scale): by must be a number or an argument's name, got True"),
    (lambda: standin.procedure("P", result=1.5),
     "procedure 'P': result must be a whole number or a scalar identifier's name, got 1.5"),
    (lambda: standin.work(-1), "action (work) takes a whole number of milliseconds from 0 to 3600000, got -1"),
    (lambda: standin.sleep(1.5), "action (sleep) takes a whole number of milliseconds from 0 to 3600000, got 1.5"),
    (lambda: standin.warn(5), "action (warn) takes a text, got 5"),
    (lambda: standin.warn("low", code=7), "action (warn): code must be a text, got 7"),
    (lambda: standin.fail("110"), "action (fail) takes a whole error code, got '110'"),
    (lambda: standin.store("x", ""), "action (store): into must be a name, got ''"),
])
def test_builders_refuse_what_the_runtime_would_refuse(build, message):
    with pytest.raises(ValueError) as info:
        build()
    assert str(info.value).startswith(message)


CITIES = [standin.set_("Cities", ["Paris", "Rome"]), standin.index("i", "Cities")]


@pytest.mark.parametrize("children, libraries, message", [
    ([standin.index("k", "Nowhere")], (),
     "index 'k': set 'Nowhere' must name a set or calendar, but it is not declared"),
    ([standin.parameter("P"), standin.index("k", "P")], (),
     "index 'k': set 'P' must name a set or calendar, but it is a parameter"),
    ([*CITIES, standin.parameter("P", ["k"])], (), "parameter 'P': index 'k' is not declared as an index"),
    ([*CITIES, standin.parameter("P", ["Cities"])], (), "parameter 'P': index 'Cities' is not declared as an index"),
    ([*CITIES, standin.variable("V", ["i", "i"])], (), "variable 'V': index 'i' is used twice"),
    ([standin.element_parameter("E", [], "Nowhere")], (),
     "element parameter 'E': range 'Nowhere' must name a set or calendar, but it is not declared"),
    ([standin.set_("Ports", ["Paris"], subset_of="Nowhere")], (),
     "set 'Ports': subsetOf 'Nowhere' must name a set or calendar, but it is not declared"),
    ([*CITIES, standin.parameter("Cities")], (), "parameter 'Cities': the name 'Cities' is already used by set 'Cities'"),
    ([standin.section("Data", CITIES), standin.section("More", [standin.index("i", "Cities")])], (),
     "index 'i': the name 'i' is already used by index 'i'"),
    (CITIES, [standin.library("Lib", [standin.parameter("Cities")])],
     "parameter 'Lib::Cities': the name 'Cities' is already used by set 'Cities'"),
    ([standin.set_("Shop")], (), "set 'Shop': the name 'Shop' is already used by the model"),
    ([standin.procedure("R", [standin.argument("e", "element", range_set="Nowhere")])], (),
     "procedure 'R', argument 'e': range 'Nowhere' must name a set or calendar, but it is not declared"),
    ([standin.procedure("R", body=[standin.scale("Nowhere", 2)])], (),
     "procedure 'R', action 1: scale 'Nowhere' is neither an argument of the procedure nor a declared parameter"),
    ([*CITIES, standin.procedure("R", body=[standin.sum_("Cities", "x")])], (),
     "procedure 'R', action 1: sum 'Cities' is neither an argument of the procedure nor a declared parameter"),
    ([standin.procedure("R", [standin.argument("e", "element")])], (),
     "procedure 'R', argument 'e': an element argument needs a range (range_set)"),
    ([standin.procedure("R", result="Nowhere")], (),
     "procedure 'R': result 'Nowhere' is not a declared parameter, variable or constraint"),
    ([standin.ref("Later"), standin.set_("Later")], (), "ref 'Later': names no earlier sibling"),
    ([{"kind": "procedure", "name": "R", "body": [{"nap": 1}]}], (),
     "procedure 'R', action 1 {'nap': 1} must have exactly one of the keys"),
    (["Cities"], (), "a node must be a dict with a 'kind', as the builders make them, got 'Cities'"),
])
def test_document_refuses_references_naming_the_node(children, libraries, message):
    with pytest.raises(ValueError) as info:
        standin.document("Shop", children, libraries=libraries)
    assert str(info.value).startswith(message)


def test_document_accepts_forward_references_and_libraries(open_api):
    doc = standin.document("Shop", [
        standin.parameter("Price", ["p"], data={"Tea": 2.5}),  # its index comes later
        standin.index("p", "Products"),
        standin.set_("Products", ["Tea", "Cake"]),
        standin.calendar("Weeks", "2025-01-06", "2025-01-19", unit="week"),
        standin.element_parameter("Due", [], "Weeks"),
        standin.procedure("Raise", [standin.argument("by", "double"), standin.argument("due", "element", range_set="Weeks")],
                          [standin.scale("Price", "by"), standin.store("due", "Due"), standin.warn("raised")],
                          result="Rate"),
    ], libraries=[standin.library("Lib", [standin.parameter("Rate", default=2)])])
    api = open_api(doc)
    assert api.get_values("Price") == {"Tea": 2.5}
    # A ref names an earlier sibling (the module's walk refuses the duplicate; the document does not).
    assert standin.document("Refs", [standin.set_("S"), standin.ref("S")])["children"][1] == {"kind": "ref", "name": "S"}
