"""The layer's data contract on stand-in models: strict assign (nulls, whole numbers, duplicates),
column mapping, element names and calendar positions in every form, numbers of every real type, one
error style, model documents, the runtime folder and the typed accessors."""

import datetime
import fractions
import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import ormixpy
from ormixpy import standin
from ormixpy_cpp import OrmixException, OrmixPyException

ROOT = pathlib.Path(__file__).resolve().parents[2]


def plant_doc():
    """Plants and products; a calendar of days with a subset; an integer and a double parameter."""
    return standin.document("Plan", [
        standin.set_("Plants", ["Lyon", "Turin", "Porto"]),
        standin.set_("Products", ["Widget", "Gadget"]),
        standin.set_("Big", ["Lyon", "Turin"], subset_of="Plants"),
        standin.index("k", "Plants"),
        standin.index("p", "Products"),
        standin.index("b", "Big"),
        standin.calendar("Days", "2026-01-12", "2026-01-18"),
        standin.set_("Workdays", ["2026-01-12", "2026-01-13", "2026-01-14"], subset_of="Days"),
        standin.index("d", "Days"),
        standin.index("w", "Workdays"),
        standin.parameter("Capacity", ["k", "p"], "integer", data={("Lyon", "Widget"): 5, ("Turin", "Gadget"): 7}),
        standin.parameter("Cost", ["k", "p"], data={("Lyon", "Widget"): 1.5}),
        standin.parameter("Load", ["d"]),
        standin.parameter("Shift", ["w"]),
        standin.parameter("Rate", []),
        standin.parameter("Crew", [], "integer"),
        standin.element_parameter("Start", ["k"], "Days"),
        standin.element_parameter("Home", ["p"], "Plants"),
        standin.string_parameter("Note", ["k"]),
        standin.procedure("Run", [standin.argument("rate", "double"), standin.argument("count", "integer", optional=True),
                                  standin.argument("at", "element", optional=True, range_set="Plants"),
                                  standin.argument("total", "double", "output")],
                          body=[{"store": "rate", "into": "Rate"}, {"sum": "Cost", "into": "total"}]),
    ])


@pytest.fixture
def model(open_layer):
    return open_layer(plant_doc())


def state(model):
    """Everything the tests write, to compare before and after a refused call."""
    return {name: model.parameter(name).to_dict() for name in ("Capacity", "Cost", "Load", "Shift", "Start", "Note")} | {
        name: model.set(name).elements for name in ("Plants", "Products", "Big")}


CAP = ["k", "p", "Capacity"]


def table(rows, names=CAP, types=None):
    columns = list(zip(*rows)) if rows else [[] for _ in names]
    return pa.table({n: pa.array(list(c), types[i] if types else None) for i, (n, c) in enumerate(zip(names, columns))})


# ---- strict assign ------------------------------------------------------------------------------

@pytest.mark.parametrize("target, data, kwargs, words", [
    ("Capacity", table([("Lyon", "Widget", 4), ("Turin", "Gadget", None)]), {},
     ["Capacity", "row 1", "'Capacity'", "null"]),
    ("Cost", table([("Lyon", "Widget", 4.0), ("Porto", "Gadget", float("nan"))], ["k", "p", "Cost"]), {},
     ["Cost", "row 1", "'Cost'", "NaN"]),
    ("Cost", pd.DataFrame({"k": ["Lyon", "Turin"], "p": ["Widget", "Gadget"], "Cost": [1.0, np.nan]}), {},
     ["row 1", "null"]),
    ("Capacity", table([("Lyon", "Widget", 4), (None, "Gadget", 3)]), {}, ["row 1", "'k'", "null"]),
    ("Capacity", table([("Lyon", "Widget", 4), ("Turin", "", 3)]), {}, ["row 1", "'p'", "empty"]),
    ("Capacity", table([("Lyon", "Widget", 4.0), ("Turin", "Gadget", 2.5)]), {"nulls": "skip"},
     ["2.5", "row 1", "Capacity", "whole"]),
    ("Capacity", table([("Lyon", "Widget", 4), ("Turin", "Gadget", 3), ("Lyon", "Widget", 6)]),
     {"nulls": "skip"}, ["rows 0 and 2", "('Lyon', 'Widget')"]),
    ("Capacity", {("Lyon", "Widget"): 2.5}, {}, ["2.5", "Capacity", "('Lyon', 'Widget')", "whole"]),
    ("Capacity", {("Lyon", "Widget"): np.float64(0.5)}, {}, ["0.5", "whole"]),
    ("Cost", {("Lyon", "Widget"): None}, {}, ["Cost", "None", "('Lyon', 'Widget')"]),
    ("Cost", {("Lyon", "Widget"): float("nan")}, {}, ["NaN"]),
    ("Cost", {("Lyon", ""): 1.0}, {}, ["empty", "index p"]),
    ("Start", table([("Lyon", None)], ["k", "Start"], [pa.string(), pa.string()]), {}, ["value cell", "null"]),
    ("Note", {"Lyon": None}, {}, ["Note", "None"]),
    ("Cost", {("7", "Widget"): 1.0, (7, "Widget"): 2.0}, {"extend": "add"},
     ["keys ('7', 'Widget') and (7, 'Widget') name the same tuple"]),
], ids=["null-int", "nan", "pandas-nan", "null-element", "empty-element", "fraction-table", "duplicate",
        "fraction-dict", "fraction-numpy", "dict-none", "dict-nan", "dict-empty-element", "null-element-value",
        "null-text", "dict-number-and-text"])
def test_assign_refuses_holes_fractions_and_duplicates_and_changes_nothing(model, target, data, kwargs, words):
    before = state(model)
    with pytest.raises(ormixpy.DataError) as e:
        model.parameter(target).assign(data, **kwargs)
    assert isinstance(e.value, ValueError)
    for word in words:
        assert word in str(e.value)
    assert state(model) == before


def test_model_assign_checks_every_value_column(model):
    before = state(model)
    data = pa.table({"k": ["Lyon", "Turin"], "p": ["Widget", "Widget"], "Capacity": [1, 2], "Cost": [1.0, None]})
    with pytest.raises(ormixpy.DataError, match="row 1 in column 'Cost' is null"):
        model.assign(data)
    with pytest.raises(ormixpy.DataError, match="rows 0 and 1"):
        model.assign(data.set_column(1, "p", pa.array(["Widget", "Widget"])).set_column(0, "k", pa.array(["Lyon"] * 2)),
                     nulls="skip")
    assert state(model) == before


def reader(rows, names=CAP):
    """The rows as a record batch reader of one-row batches: nothing to look back at once read."""
    whole = table(rows, names)
    return pa.RecordBatchReader.from_batches(whole.schema, whole.to_batches(max_chunksize=1))


@pytest.mark.parametrize("call, row, column, words", [
    (lambda m: m.parameter("Capacity").assign(reader([("Lyon", "Widget", 1), ("Turin", "Gadget", 2),
                                                      ("Lyon", "Widget", 3)])),
     2, "k", ["Capacity", "rows 0 and 2", "('Lyon', 'Widget')"]),
    (lambda m: m.parameter("Capacity").assign(table([("Lyon", "Widget", 1), ("Turin", "  ", 2)])),
     1, "p", ["Capacity", "row 1", "'p'", "blanks"]),
    (lambda m: m.parameter("Capacity").assign(table([("Lyon", "Widget", 1), (" Lyon ", "Widget", 3)])),
     1, "k", ["rows 0 and 1", "Lyon"]),
    (lambda m: m.parameter("Capacity").assign(pd.DataFrame({"plant": ["Lyon", "Turin"], "p": ["Widget", "Gadget"],
                                                            "cap": [1.0, 7.25]}), columns={"plant": "k", "cap": "Capacity"}),
     1, "cap", ["the value 7.25 on row 1 in column 'cap'", "Capacity holds whole numbers"]),
    (lambda m: m.assign(pa.table({"k": ["Lyon", "Turin"], "p": ["Widget"] * 2, "Cost": [1.0, 2.0],
                                  "Capacity": [1.0, 2.5]})),
     1, "Capacity", ["assign", "2.5", "column 'Capacity'"]),
    (lambda m: m.assign(pa.table({"plant": ["Lyon", None], "p": ["Widget"] * 2, "c": [1, 2]}),
                        {"plant": "k", "c": "Capacity"}),
     1, "plant", ["element cell of row 1 in column 'plant' is null"]),
    (lambda m: m.parameter("Crew").assign(pa.table({"Crew": [3, 4]})), 1, None, ["Crew", "rows 0 and 1"]),
    (lambda m: m.parameter("Capacity").assign(np.array([[1, 2.5], [3, 4], [5, 6]])), None, None,
     ["Capacity", "2.5", "whole"]),
    (lambda m: m.parameter("Start").assign(pa.table({"k": ["Lyon", "Turin"], "Start": ["2026-01-12", ""]})),
     1, "Start", ["value cell of row 1 in column 'Start' is empty"]),
], ids=["duplicate-reader", "blank-element", "duplicate-by-blanks", "fraction-mapped", "fraction-model",
        "null-element-mapped", "scalar-rows", "fraction-dense", "empty-element-value"])
def test_each_refusal_names_its_row_and_column(model, call, row, column, words):
    before = state(model)
    with pytest.raises(ormixpy.DataError) as e:
        call(model)
    for word in words:
        assert word in str(e.value), str(e.value)
    if row is not None:
        assert (e.value.row, e.value.column) == (row, column)
    assert isinstance(e.value.__cause__, (OrmixException, OrmixPyException))
    assert e.value.code == e.value.__cause__.code
    assert state(model) == before


@pytest.mark.parametrize("call, expected", [
    (lambda p: p.assign(table([("Lyon", "Widget", None), ("Turin", "Gadget", 3)]), nulls="skip"),
     {("Turin", "Gadget"): 3}),
    (lambda p: p.assign(table([("Lyon", "Widget", 1), (None, "Gadget", 3), ("Porto", "", 2)]), nulls="skip"),
     {("Lyon", "Widget"): 1}),
    (lambda p: p.assign(table([("Lyon", "Widget", 1), ("Lyon", "Widget", 8)]), duplicates="last"),
     {("Lyon", "Widget"): 8}),
    (lambda p: p.assign({("Lyon", "Widget"): None, ("Porto", "Gadget"): 4}, nulls="skip"), {("Porto", "Gadget"): 4}),
    (lambda p: p.assign(pa.table({"k": pa.array([None], pa.null()), "p": ["Widget"], "Capacity": [1]}), nulls="skip"),
     {}),
    (lambda p: p.assign({("Lyon", "Widget"): 4.0, ("Porto", "Gadget"): np.int64(2)}), {("Lyon", "Widget"): 4,
                                                                                       ("Porto", "Gadget"): 2}),
    (lambda p: p.assign({(7, "Widget"): 2, ("Lyon", "Gadget"): 3}, extend="add"), {("7", "Widget"): 2,
                                                                                  ("Lyon", "Gadget"): 3}),
], ids=["skip-null-value", "skip-null-elements", "last-duplicate", "dict-skip", "untyped-column",
                                  "whole-floats", "number-key"])
def test_lenient_choices_keep_the_old_behaviour(model, call, expected):
    p = model.parameter("Capacity")
    call(p)
    assert p.to_dict() == expected


@pytest.mark.parametrize("kwargs, error, message", [
    ({"nulls": "drop"}, ValueError, "nulls must be one of 'error', 'skip'"),
    ({"duplicates": "first"}, ValueError, "duplicates must be one of 'error', 'last'"),
])
def test_rule_options_are_checked(model, kwargs, error, message):
    with pytest.raises(error, match=message):
        model.parameter("Cost").assign({}, **kwargs)


# ---- column mapping -----------------------------------------------------------------------------

def test_columns_map_data_columns_to_indices_and_the_value(model):
    p = model.parameter("Capacity")
    data = pd.DataFrame({"plant": ["Lyon", "Porto"], "product": ["Gadget", "Widget"], "cap": [3, 9], "note": ["a", "b"]})
    p.assign(data, columns={"plant": "k", "product": "p", "cap": "Capacity"})
    assert p.to_dict() == {("Lyon", "Gadget"): 3, ("Porto", "Widget"): 9}


@pytest.mark.parametrize("data, columns, message", [
    ({"plant": ["Lyon"], "p": ["Widget"], "Capacity": [1]}, None, r"needs the index column\(s\) 'k'.*columns="),
    ({"plant": ["Lyon"], "p": ["Widget"], "Capacity": [1]}, {"plnt": "k"}, "the column 'plnt', which the data lacks"),
    ({"plant": ["Lyon"], "p": ["Widget"], "Capacity": [1]}, {"plant": "kk"}, "neither an index of Capacity"),
])
def test_column_mapping_errors_point_to_columns(model, data, columns, message):
    with pytest.raises(ValueError, match=message):
        model.parameter("Capacity").assign(pa.table(data), columns=columns)


# ---- indices and calendars ----------------------------------------------------------------------

@pytest.mark.parametrize("name, elements", [
    ("k", ["Lyon", "Turin", "Porto"]),
    ("b", ["Lyon", "Turin"]),
    ("w", ["2026-01-12", "2026-01-13", "2026-01-14"]),
])
def test_an_index_lists_its_own_sets_elements(model, name, elements):
    index = model.set(name)
    assert isinstance(index, ormixpy.Index)
    assert index.elements == elements
    assert len(index) == len(elements)
    assert ("Porto" in index) == ("Porto" in elements)


WHEN = datetime.datetime(2026, 1, 13)
FORMS = [
    WHEN, datetime.date(2026, 1, 13), "2026-01-13", "2026-01-13T00:00:00", pd.Timestamp("2026-01-13"),
    np.datetime64("2026-01-13"), np.datetime64("2026-01-13T00:00:00.000000000"),
    datetime.datetime(2026, 1, 13, 9, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=9))),
]


@pytest.mark.parametrize("form", FORMS, ids=lambda f: type(f).__name__ + ":" + str(f))
@pytest.mark.parametrize("name", ["Load", "Shift"], ids=["calendar", "calendar-subset"])
def test_calendar_positions_in_every_form(model, name, form):
    p = model.parameter(name)
    p[form] = 4.0
    assert p[form] == 4.0
    assert p[WHEN] == 4.0
    assert p.to_dict() == {WHEN: 4.0}
    p.assign({form: 6.0})
    assert p.to_dict() == {WHEN: 6.0}
    assert all(type(k) is datetime.datetime for k in p.to_dict())
    assert form in model.set("d")


@pytest.mark.parametrize("name", ["Load", "Shift"])
def test_calendar_positions_in_table_columns(model, name):
    p = model.parameter(name)
    index = p.indices[0]
    for column in [pa.array([WHEN]), pa.array([datetime.date(2026, 1, 13)]), pa.array(["2026-01-13"])]:
        p.assign(pa.table({index: column, name: [2.0]}))
        assert p.to_dict() == {WHEN: 2.0}


def test_time_zone_aware_values_become_utc_on_every_path(model):
    tokyo = datetime.timezone(datetime.timedelta(hours=9))
    aware = datetime.datetime(2026, 1, 14, 3, 0, tzinfo=tokyo)  # 2026-01-13 18:00 UTC
    load = model.parameter("Load")
    load[aware] = 1.0
    assert load.to_dict() == {WHEN: 1.0}
    load.assign({aware: 2.0})
    assert load.to_dict() == {WHEN: 2.0}
    load.assign(pd.DataFrame({"d": [pd.Timestamp(aware)], "Load": [3.0]}))
    assert load.to_dict() == {WHEN: 3.0}
    start = model.parameter("Start")
    start["Lyon"] = aware
    assert start["Lyon"] == WHEN
    start.assign({"Turin": aware})
    assert start.to_dict() == {"Turin": WHEN}


def test_a_date_outside_the_calendar_is_an_unknown_element(model):
    before = state(model)
    data = pa.table({"d": [datetime.datetime(2027, 1, 1)], "Load": [1.0]})
    with pytest.raises(ormixpy.UnknownElementError) as e:
        model.parameter("Load").assign(data)
    assert e.value.set_name == "Days"
    with pytest.raises(ormixpy.UnknownElementError):
        model.parameter("Load")[datetime.date(2027, 1, 1)]
    assert state(model) == before


# ---- element names ------------------------------------------------------------------------------

@pytest.mark.parametrize("name, fault", [
    (" Lyon", "blanks at its ends"),
    ("Lyon\t", "blanks at its ends"),
    ("\ufeffLyon", "blanks at its ends"),
    ("Ly\ton", "control character"),
    ("Par\ud800is", "lone surrogate"),
])
def test_one_rule_for_element_names_on_every_path(model, name, fault):
    before = state(model)
    plants = model.set("Plants")
    with pytest.raises(ValueError, match=fault):
        plants.add(name)
    with pytest.raises(ValueError, match=fault):
        plants.assign(["Lyon", name])
    with pytest.raises(ormixpy.UnknownElementError, match=fault):
        model.parameter("Cost")[name, "Widget"]
    with pytest.raises(ormixpy.UnknownElementError, match=fault):
        model.parameter("Cost").assign({(name, "Widget"): 1.0})
    with pytest.raises(ValueError, match=fault):
        model.parameter("Home")["Widget"] = name
    assert name not in plants
    assert state(model) == before


def test_round_trips_of_every_kind_keep_the_values(model):
    model.parameter("Note")["Lyon"] = "north"
    model.parameter("Start")["Porto"] = datetime.datetime(2026, 1, 15)
    model.parameter("Shift")["2026-01-12"] = 8.0
    before = state(model)
    for name in ("Capacity", "Cost", "Load", "Shift", "Start", "Note"):
        p = model.parameter(name)
        p.assign(p.to_dict())
        p.assign(p.to_arrow())
        p.assign(p.to_pandas())
        p.assign(p.to_arrow(categorical=True))
    assert state(model) == before


def scalars_doc():
    return standin.document("Scalars", [
        standin.set_("Plants", ["Lyon", "Turin"]),
        standin.element_parameter("Hub", [], "Plants"),
        standin.element_parameter("Spare", [], "Plants"),
        standin.parameter("Rate", []),
    ])


@pytest.mark.parametrize("categorical", [False, True])
def test_model_round_trips_of_scalars_keep_an_element_parameter_without_element(open_layer, categorical):
    """A scalar element parameter without an element exports as one empty (or null) cell: the
    model's own assign takes it back as "no element", beside scalars that hold values."""
    model = open_layer(scalars_doc())
    model.parameter("Hub").value = "Turin"
    model.parameter("Rate").value = 1.5
    names = ["Hub", "Spare", "Rate"]
    exported = model.to_arrow(names, categorical=categorical)
    model.parameter("Hub").value = "Lyon"
    model.parameter("Spare").value = "Lyon"
    model.parameter("Rate").value = 9.0
    model.assign(exported)
    assert [model.parameter(n).to_dict() for n in names] == [{(): "Turin"}, {}, {(): 1.5}]
    # Alone in its table, and with replace=False, which keeps the element the parameter holds.
    model.parameter("Spare").value = "Lyon"
    model.assign(model.to_arrow(["Spare", "Hub"], categorical=categorical))
    assert model.parameter("Spare").to_dict() == {(): "Lyon"}
    model.assign(exported.select(["Spare"]), replace=False)
    assert model.parameter("Spare").to_dict() == {(): "Lyon"}
    model.assign(exported.select(["Spare"]))
    assert model.parameter("Spare").to_dict() == {}


# ---- numbers ------------------------------------------------------------------------------------

@pytest.mark.parametrize("value, stored", [
    (np.int64(3), 3), (np.int32(-2), -2), (np.float32(4.0), 4), (np.float64(6.0), 6), (fractions.Fraction(8, 1), 8),
])
def test_numpy_and_other_real_numbers_are_taken_when_exact(model, value, stored):
    capacity, crew, cost = model.parameter("Capacity"), model.parameter("Crew"), model.parameter("Cost")
    capacity["Lyon", "Widget"] = value
    crew.value = value
    cost["Porto", "Gadget"] = value
    assert capacity["Lyon", "Widget"] == stored and type(capacity["Lyon", "Widget"]) is int
    assert crew.value == stored
    assert cost["Porto", "Gadget"] == float(stored)
    run = model.run("Run", rate=value, count=value, at=np.str_("Lyon"))
    assert model.parameter("Rate").value == float(stored)
    assert run["total"] == cost.to_dict()[("Lyon", "Widget")] + float(stored)


@pytest.mark.parametrize("action, error, words", [
    (lambda m: m.parameter("Capacity").__setitem__(("Lyon", "Widget"), np.float32(2.5)), ValueError,
     ["Capacity", "whole numbers", "2.5"]),
    (lambda m: m.parameter("Capacity").__setitem__(("Lyon", "Widget"), 2**40), ValueError, ["Capacity", "32 bits"]),
    (lambda m: m.parameter("Cost").__setitem__(("Lyon", "Widget"), 2**1100), ValueError, ["Cost", "digits"]),
    (lambda m: m.parameter("Cost").__setitem__(("Lyon", "Widget"), fractions.Fraction(1, 3)), ValueError, ["Cost"]),
    (lambda m: m.parameter("Cost").__setitem__(("Lyon", "Widget"), "3"), TypeError, ["Cost", "numbers", "str"]),
    (lambda m: m.parameter("Crew").__setattr__("value", np.bool_(True)), TypeError, ["Crew", "numpy.bool"]),
    (lambda m: m.parameter("Note").__setitem__("Lyon", "a\ud800b"), ValueError, ["Note", "surrogate"]),
    (lambda m: m.run("Run", rate=2**1100), ormixpy.ArgumentError, ["Run()", "'rate'"]),
    (lambda m: m.run("Run", rate=1.0, count=2**40), ormixpy.ArgumentError, ["Run()", "'count'", "32 bits"]),
    (lambda m: m.run("Run", rate=1.0, count=np.float64(1.5)), ormixpy.ArgumentError, ["'count'", "whole number"]),
    (lambda m: m.run("Run", rate=1.0, at="Par\ud800is"), ormixpy.ArgumentError, ["'at'", "surrogate"]),
    (lambda m: m.parameter("Cost").assign({("Lyon", "Widget"): 1.0}, columns=3), TypeError, ["columns"]),
], ids=["fraction", "int64", "huge", "third", "text", "bool", "surrogate-text", "huge-argument",
        "int64-argument", "fraction-argument", "surrogate-argument", "columns-type"])
def test_values_that_do_not_fit_get_short_messages(model, action, error, words):
    before = state(model)
    with pytest.raises(error) as e:
        action(model)
    message = str(e.value)
    for word in words:
        assert word in message
    assert len(message) < 200 and "C++" not in message and "incompatible" not in message
    assert state(model) == before


# ---- one error style ----------------------------------------------------------------------------

MISTAKES = [
    (lambda m: m["Cpacity"], ormixpy.UnknownIdentifierError, ["Cpacity", "did you mean 'Capacity'"]),
    (lambda m: m.parameter("Capacity")["Lyonn", "Widget"], ormixpy.UnknownElementError,
     ["Capacity", "'Lyonn'", "Plants", "did you mean 'Lyon'"]),
    (lambda m: m.parameter("Capacity")["Widget", "Lyon"], ormixpy.UnknownElementError,
     ["'Widget' is an element of Products, not of Plants; the indices are (k, p)"]),
    (lambda m: m.parameter("Capacity")["Lyon"], TypeError, ["Capacity(k, p)", "k, p", "1 given"]),
    (lambda m: m.parameter("Capacity").assign(table([("Lyonn", "Widget", 1)]), nulls="skip"),
     ormixpy.UnknownElementError, ["'Lyonn'", "Plants", "did you mean 'Lyon'"]),
    (lambda m: m.parameter("Cost").assign({("Lyon", "Gadgt"): 1.0}), ormixpy.UnknownElementError,
     ["'Gadgt'", "Products", "did you mean 'Gadget'"]),
    (lambda m: m.set("Days").add("2026-02-01"), ormixpy.Error, ["Days"]),
    (lambda m: m.parameter("Home").assign({"Widget": "Madrid"}), ormixpy.UnknownElementError, ["'Madrid'", "Plants"]),
    (lambda m: m.parameter("Capacity").assign(pa.table({"k": ["Lyon"], "p": ["Widget"],
                                                      "Capacity": pa.array([None], pa.null())})),
     ormixpy.DataError, ["row 0", "'Capacity'", "null"]),
    (lambda m: m.run("Run", rate=1.0, at="Lyonn"), ormixpy.UnknownElementError, ["Run()", "'at'", "'Lyonn'"]),
    (lambda m: m.parameter("Rate")["x"], TypeError, ["Rate", "scalar"]),
    (lambda m: m.parameter("Capacity").assign(pa.table({"k": ["Lyon"], "p": ["Widget"], "Capacity": ["x"]})),
     ormixpy.Error, ["Capacity"]),
]


@pytest.mark.parametrize("action, error, words", MISTAKES, ids=[
    "identifier", "element", "order", "key-length", "table-element", "dict-element", "read-only", "element-value",
    "null-type", "argument-element", "scalar-key", "text-number"])
def test_one_error_style(model, action, error, words):
    before = state(model)
    with pytest.raises(error) as e:
        action(model)
    message = str(e.value)
    assert not message.startswith("["), message
    assert "] " not in message.split(":")[0], message
    assert "Error code" not in message and "message:" not in message, message
    for word in words:
        assert word in message, message
    cause = e.value.__cause__
    if isinstance(cause, (OrmixException, OrmixPyException)):
        assert e.value.code == cause.code
    assert state(model) == before


# ---- opening ------------------------------------------------------------------------------------

def test_open_takes_a_document(probe):
    with ormixpy.open(plant_doc()) as model:
        assert model.parameter("Capacity").to_dict()[("Lyon", "Widget")] == 5


@pytest.mark.parametrize("make, filename", [
    (lambda tmp: standin.write_model(tmp / "bad.json", {"name": "M", "children": [{"kind": "set"}]}) and
     str(tmp / "bad.json"), True),
    (lambda tmp: '{"name": "M",\n "children": [\n  {"kind": "set", "name": 5}]}', False),
])
def test_a_failed_open_is_a_model_load_error_with_the_place(tmp_path, probe, make, filename):
    project = make(tmp_path)
    with pytest.raises(ormixpy.ModelLoadError) as e:
        ormixpy.open(project)
    error = e.value
    assert isinstance(error, OSError) and isinstance(error, ormixpy.Error)
    assert error.code == 109
    assert error.line is not None and error.column is not None
    assert (error.filename == project) == filename
    assert "Error code" not in str(error)


def test_a_broken_document_dict_names_the_node_not_a_place_in_hidden_text(probe):
    # standin.document refuses the unknown set itself, so the reference is broken afterwards.
    doc = standin.document("M", [standin.set_("S", ["a"]), standin.index("i", "S")])

    def point_elsewhere(node):
        if isinstance(node, dict):
            if node.get("name") == "i" and node.get("set") == "S":
                node["set"] = "Nowhere"
            for child in node.values():
                point_elsewhere(child)
        elif isinstance(node, list):
            for child in node:
                point_elsewhere(child)

    point_elsewhere(doc)
    assert "Nowhere" in str(doc)
    with pytest.raises(ormixpy.ModelLoadError) as e:
        ormixpy.open(doc)
    assert "line" not in str(e.value) and "Nowhere" in str(e.value)


def test_a_second_runtime_folder_is_refused_naming_both(tmp_path, model, standin_dir):
    other = tmp_path / "runtime"
    other.mkdir()
    for name in ("libormix3.so", "libRelaymux.so"):
        shutil.copy(standin_dir / name, other / name)
    model.close()
    with pytest.raises(ormixpy.Error) as e:
        ormixpy.open(plant_doc(), runtime=other)
    assert str(other) in str(e.value) and os.path.realpath(standin_dir) in str(e.value)
    with ormixpy.open(plant_doc(), runtime=standin_dir) as again:
        assert "Capacity" in again


# ---- typed accessors ----------------------------------------------------------------------------

@pytest.mark.parametrize("accessor, name, cls", [
    ("parameter", "Capacity", ormixpy.Parameter), ("set", "Plants", ormixpy.Set), ("set", "k", ormixpy.Index),
    ("set", "Days", ormixpy.Calendar), ("procedure", "Run", ormixpy.Procedure),
])
def test_typed_accessors_give_their_class(model, accessor, name, cls):
    assert isinstance(getattr(model, accessor)(name), cls)


@pytest.mark.parametrize("accessor, name, message", [
    ("parameter", "Plants", "'Plants' is a set, not a parameter"), ("set", "Run", "'Run' is a procedure, not a set"),
    ("procedure", "Capacity", "not a procedure"), ("parameter", "Capasity", "did you mean 'Capacity'"),
])
def test_typed_accessors_refuse_other_kinds(model, accessor, name, message):
    with pytest.raises(ormixpy.UnknownIdentifierError, match=message):
        getattr(model, accessor)(name)


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")
def test_mypy_knows_the_typed_accessors(tmp_path):
    script = tmp_path / "plan.py"
    script.write_text(
        "import ormixpy\n"
        "with ormixpy.open({'name': 'M', 'children': []}) as model:\n"
        "    model.parameter('Capacity')['Lyon', 'Widget'] = 3\n"
        "    names: list[str] = model.set('Plants').elements\n"
        "    total: float = model.procedure('Run')(rate=1.0)['total']\n"
        "    model['Plants'].elements\n"       # a union: Parameter has no elements
        "    model.parameter('Cost').elements\n")
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", str(ROOT / "pyproject.toml"), "--cache-dir",
         str(tmp_path / "cache"), str(script)],
        capture_output=True, text=True, timeout=600, cwd=ROOT, env={**os.environ, "MYPYPATH": str(ROOT / "python")})
    lines = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert [line.split(":")[1] for line in lines] == ["6", "6", "7"], result.stdout
    assert '"Parameter" has no attribute "elements"' in lines[-1]
