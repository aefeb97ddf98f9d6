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
