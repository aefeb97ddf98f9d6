"""The Python layer (ormixpy.open, Model, Set, Parameter, Procedure) on stand-in models."""

import datetime
import os
import subprocess
import sys
import threading
import time

import pandas as pd
import pyarrow as pa
import pytest

import ormixpy
from ormixpy import standin

CITIES = ["Amsterdam", "Berlin", "Paris", "Madrid", "Rome"]


def transport_doc():
    return standin.document("T", [
        standin.set_("Cities", CITIES),
        standin.set_("Depots", ["Amsterdam", "Madrid"], subset_of="Cities"),
        standin.index("i", "Cities"),
        standin.index("j", "Cities"),
        standin.index("d", "Depots"),
        standin.calendar("Days", "2025-03-03", "2025-03-05"),
        standin.index("t", "Days"),
        standin.parameter("Distance", ["i", "j"], data={("Amsterdam", "Berlin"): 655.0, ("Paris", "Rome"): 1420.0}),
        standin.parameter("Trucks", ["i"], "integer", data={"Paris": 3}),
        standin.parameter("Rate", [], default=0),
        standin.parameter("Hours", ["t"]),
        standin.element_parameter("Hub", [], "Cities", data={(): "Paris"}),
        standin.element_parameter("HomeDepot", ["i"], "Depots"),
        standin.string_parameter("Label", ["i"], data={"Rome": "capital"}),
        standin.string_parameter("Note", []),
        standin.variable("Flow", ["i", "j"]),
        standin.procedure("Price", [
            standin.argument("rate", "double"),
            standin.argument("note", "string", optional=True),
            standin.argument("total", "double", "output"),
            standin.argument("count", "integer", "inout", optional=True),
            standin.argument("hub", "element", "inout", optional=True, range_set="Cities"),
            standin.argument("echo", "string", "output", optional=True),
        ], body=[
            {"store": "rate", "into": "Rate"},
            {"scale": "Distance", "by": "rate"},
            {"sum": "Distance", "into": "total"},
            {"scale": "count", "by": 2},
            {"store": "note", "into": "Note"},
            {"store": "note", "into": "echo"},
            {"store": "Hub", "into": "hub"},
        ]),
        standin.procedure("Span", [standin.argument("lo", "integer"), standin.argument("hi", "integer"),
                                   standin.argument("width", "integer", "output")],
                          body=[{"store": "hi", "into": "Rate"}], result="Rate"),
        standin.procedure("Broken", [], body=[{"fail": 110, "message": "no solution"}]),
    ])


@pytest.fixture
def open_model(open_layer):
    """open_model(doc) opens the document (default: the transport model) with ormixpy.open."""
    return lambda doc=None: open_layer(doc or transport_doc())


@pytest.fixture
def model(open_model):
    return open_model()


# ---- lifecycle ----------------------------------------------------------------------------------


def test_with_block_closes_and_close_is_idempotent(probe):
    with ormixpy.open(standin.dumps(transport_doc())) as model:
        assert not model.closed
        assert model["Distance"]["Paris", "Rome"] == 1420.0
        assert probe.live_handles(5) == 1
    assert model.closed
    assert probe.live_handles() == 0 and probe.live_handles(5) == 0
    model.close()
    assert model.closed


def test_use_after_close_raises_project_closed(model):
    distance = model["Distance"]
    run = model["Price"]
    model.close()
    message = "The model (model document) is closed; open it again with ormixpy.open"
    for action in [lambda: model["Distance"], lambda: distance["Paris", "Rome"], lambda: distance.to_arrow(),
                   lambda: run(rate=1.0), lambda: model.to_arrow("Distance"), lambda: len(model),
                   lambda: model.api]:
        with pytest.raises(ormixpy.ProjectClosedError) as e:
            action()
        assert str(e.value) == message
    assert repr(model) == "<ormixpy.Model (model document) (closed)>"
    assert repr(distance) == "<Parameter Distance (model closed)>"


def test_second_open_while_one_is_open_is_refused_until_closed(open_model, probe):
    first = open_model()
    with pytest.raises(ormixpy.ProjectOpenError) as e:
        ormixpy.open(standin.dumps(transport_doc()))
    assert str(e.value) == ("The project (model document) is still open: the runtime holds one project per process. "
                            "Close it first with model.close() (or open it in a 'with' block).")
    assert first["Distance"]["Paris", "Rome"] == 1420.0  # the first is untouched
    first.close()
    second = open_model()
    assert len(second["Cities"]) == 5


def test_open_takes_a_path_and_runtime_from_the_environment(tmp_path, monkeypatch, probe):
    path = standin.write_model(tmp_path / "m.json", transport_doc())
    # $ORMIX_RUNTIME_DIR wins over the stand-in (whose folder is made unusable here).
    monkeypatch.setenv("ORMIX_RUNTIME_DIR", standin.library_dir())
    monkeypatch.setenv("ORMIX_STANDIN_DIR", str(tmp_path))
    with ormixpy.open(tmp_path / "m.json") as model:
        assert model.project == path
        assert "Distance" in model
    monkeypatch.delenv("ORMIX_RUNTIME_DIR")
    with pytest.raises(FileNotFoundError):
        ormixpy.open(path)  # the stand-in's folder is asked for now
    with pytest.raises(ValueError):
        ormixpy.open(path, runtime="")


def test_open_of_a_broken_document_raises_with_the_runtime_code(probe):
    with pytest.raises(ormixpy.Error) as e:
        ormixpy.open("{not json")
    assert e.value.code == 109
    assert isinstance(e.value.__cause__, ormixpy.OrmixException)
    with ormixpy.open(standin.dumps(transport_doc())):  # nothing was left open
        pass


EXIT_SCRIPT = """
import ormixpy
from ormixpy import standin
doc = standin.document("M", [standin.set_("S", ["a"]), standin.index("i", "S"),
                             standin.parameter("p", ["i"], data={{"a": 1.0}})])
model = ormixpy.open(standin.dumps(doc))
p = model["p"]
p["a"] = 2.0
print(p["a"], len(p), model["S"].elements)
{ending}
"""


@pytest.mark.parametrize("ending", ["model.close()", "", "del model, p",
                                    "with ormixpy.open(standin.dumps(doc)) as m: pass"])
def test_no_lines_on_stderr_at_exit(ending):
    if "with" in ending:
        ending = "model.close()\n" + ending
    result = subprocess.run([sys.executable, "-c", EXIT_SCRIPT.format(ending=ending)], capture_output=True,
                            text=True, timeout=60, env=os.environ.copy())
    assert result.returncode == 0, result.stderr
    assert result.stdout == "2.0 1 ['a']\n"
    assert result.stderr == ""


# ---- identifiers by name ------------------------------------------------------------------------


@pytest.mark.parametrize("name, cls, kind, indices, size", [
    ("Cities", ormixpy.Set, "set", (), 5),
    ("Depots", ormixpy.Set, "set", (), 2),
    ("Days", ormixpy.Calendar, "calendar", (), 3),
    ("i", ormixpy.Index, "index", (), 5),
    ("Distance", ormixpy.Parameter, "parameter", ("i", "j"), 2),
    ("Trucks", ormixpy.Parameter, "parameter", ("i",), 1),
    ("Rate", ormixpy.Parameter, "parameter", (), 0),
    ("Hub", ormixpy.Parameter, "element parameter", (), 1),
    ("Label", ormixpy.Parameter, "string parameter", ("i",), 1),
    ("Flow", ormixpy.Parameter, "variable", ("i", "j"), 0),
    ("Price", ormixpy.Procedure, "procedure", (), None),
])
def test_identifier_classes_kinds_indices_and_sizes(model, name, cls, kind, indices, size):
    obj = model[name]
    assert type(obj) is cls
    assert (obj.name, obj.kind, obj.indices, obj.dimension) == (name, kind, indices, len(indices))
    if size is not None:
        assert len(obj) == size
    assert model[name] is obj


def test_views_list_identifiers_by_kind(model):
    assert list(model.sets) == ["Cities", "Depots", "Days", "ExposedIdentifiers"]
    assert list(model.procedures) == ["Price", "Span", "Broken"]
    assert "Distance" in model.parameters and "Flow" in model.parameters and "Cities" not in model.parameters
    assert set(model.identifiers) == set(model)
    with pytest.raises(ormixpy.UnknownIdentifierError):
        model.parameters["Cities"]
    with pytest.raises(TypeError):
        model.identifiers["x"] = 1  # read-only


@pytest.mark.parametrize("name, message", [
    ("Distanse", "The model has no identifier 'Distanse'; did you mean 'Distance'?"),
    ("distance", "The model has no identifier 'distance'; did you mean 'Distance'?"),
    ("Zzz", "The model has no identifier 'Zzz'"),
])
def test_unknown_identifier_is_a_key_error_with_a_suggestion(model, name, message):
    with pytest.raises(ormixpy.UnknownIdentifierError) as e:
        model[name]
    assert str(e.value) == message
    assert isinstance(e.value, KeyError) and isinstance(e.value, ormixpy.Error)
    assert e.value.name == name


# ---- single values by names ----------------------------------------------------------------------


def test_single_values_by_names_never_empty_the_identifier(model):
    distance = model["Distance"]
    assert distance["Paris", "Rome"] == 1420.0
    assert distance["Rome", "Paris"] == 0.0
    distance["Rome", "Paris"] = 1421
    assert distance.to_dict() == {("Amsterdam", "Berlin"): 655.0, ("Paris", "Rome"): 1420.0,
                                  ("Rome", "Paris"): 1421.0}
    model["Trucks"]["Berlin"] = 4.0
    assert model["Trucks"].to_dict() == {"Berlin": 4.0, "Paris": 3.0}
    model["Label"]["Paris"] = "city of light"
    assert model["Label"]["Paris"] == "city of light" and model["Label"]["Rome"] == "capital"
    model["HomeDepot"]["Rome"] = "Madrid"
    assert model["HomeDepot"]["Rome"] == "Madrid"
    model["Hours"][datetime.datetime(2025, 3, 4)] = 8.0
    assert model["Hours"]["2025-03-04"] == 8.0


def test_scalar_values(model):
    assert model["Hub"].value == "Paris"
    model["Hub"].value = "Rome"
    assert model["Hub"].value == "Rome"
    model["Rate"].value = 1.5
    assert model["Rate"].value == 1.5
    model["Note"].value = "x"
    assert model["Note"].value == "x"


@pytest.mark.parametrize("action, error, message", [
    (lambda m: m["Distance"]["Pariss", "Rome"], ormixpy.UnknownElementError,
     "Distance['Pariss', 'Rome']: Element 'Pariss' is not in set 'Cities'; did you mean 'Paris'?"),
    (lambda m: m["Distance"].__setitem__(("Paris", "Lisbon"), 1.0), ormixpy.UnknownElementError,
     "Distance['Paris', 'Lisbon']: Element 'Lisbon' is not in set 'Cities'"),
    (lambda m: m["HomeDepot"].__setitem__("Rome", "Berlin"), ormixpy.UnknownElementError,
     "Element 'Berlin' not found in set Depots"),
    (lambda m: m["Distance"]["Paris"], TypeError, "Distance(i, j) takes 2 element(s), one per index (i, j); 1 given: ('Paris',)"),
    (lambda m: m["Distance"]["Paris", 3.5], TypeError,
     "Distance[...]: index j runs over Cities; it takes element names (str), not float"),
    (lambda m: m["Distance"].__setitem__(("Paris", "Rome"), "far"), TypeError, "Distance holds numbers, not str"),
    (lambda m: m["Trucks"].__setitem__("Rome", 2.5), ValueError, "Trucks holds whole numbers; 2.5 is not one"),
    (lambda m: m["Label"].__setitem__("Rome", 3), TypeError, "Label holds texts (str), not int"),
    (lambda m: m["Distance"].value, TypeError,
     "Distance(i, j) is not a scalar: use Distance[...] with element names"),
])
def test_single_value_errors(model, action, error, message):
    before = model["Distance"].to_dict()
    with pytest.raises(error) as e:
        action(model)
    assert str(e.value) == message
    assert model["Distance"].to_dict() == before


def test_single_value_access_reads_no_whole_identifier(model, probe):
    distance = model["Distance"]
    distance["Paris", "Rome"]  # handles made
    probe.reset()
    assert distance["Paris", "Rome"] == 1420.0
    distance["Berlin", "Rome"] = 1180.0
    assert probe.calls("OrmixValueNextMulti") == 0 and probe.calls("OrmixValueNext") == 0
    assert probe.calls("OrmixValueRetrieve") <= 2
    assert probe.calls("OrmixSetNameToElement") == 4


def test_element_numbers_map_names_to_the_runtime_numbers(model):
    api = model.api
    assert list(api.element_numbers("Distance", ["Paris", "Rome"])) == [3, 5]
    assert list(api.element_numbers("Depots", ["Madrid"])) == [4]
    assert list(api.element_numbers("Hours", [datetime.datetime(2025, 3, 5, 13)])) == [3]
    assert list(api.element_numbers("Rate", [])) == []
    with pytest.raises(ormixpy.OrmixPyException) as e:
        api.element_numbers("Distance", ["Paris"])
    assert str(e.value) == "[element_numbers] Identifier 'Distance' has 2 indices, but 1 element was given"
    with pytest.raises(ormixpy.OrmixException) as e:
        api.element_numbers("Depots", ["Rome"])  # a member of Cities, not of Depots
    assert e.value.code == 103
    with pytest.raises(ormixpy.OrmixPyException) as e:
        api.element_numbers("Hours", [datetime.datetime(2026, 1, 1)])
    assert str(e.value) == "[element_numbers] Date '2026-01-01 00:00:00' not found in Days"
    with pytest.raises(TypeError):
        api.element_numbers("Distance", ["Paris", 5])
    with pytest.raises(ormixpy.OrmixPyException) as e:
        api.element_numbers("Price", [])
    assert str(e.value) == "[element_numbers] 'Price' is a procedure and holds no values"


# ---- sets -----------------------------------------------------------------------------------------


def test_set_elements_membership_add_assign_to_arrow(model):
    cities = model["Cities"]
    assert cities.elements == CITIES
    assert "Paris" in cities and "Lisbon" not in cities and 3 not in cities
    depots = model["Depots"]
    assert "Rome" not in depots
    depots.add("Rome")
    depots.add(["Madrid", "Berlin"])
    assert depots.elements == ["Amsterdam", "Berlin", "Madrid", "Rome"]
    cities.add("Lisbon")
    assert cities.elements[-1] == "Lisbon" and len(cities) == 6
    depots.assign(["Paris"])
    assert depots.elements == ["Paris"]
    assert cities.to_arrow().equals(pa.table({"Cities": CITIES + ["Lisbon"]}))
    with pytest.raises(ormixpy.Error) as e:
        model["Days"].add("2025-03-09")
    assert e.value.code == 104


def test_threads_adding_elements_beside_assignments_lose_nothing(model):
    """Two threads add distinct elements (to a set and to its subset) while a third assigns values
    that add elements of their own: every element and every value is there at the end."""
    cities, depots, distance = model["Cities"], model["Depots"], model["Distance"]
    added = {"Cities": [], "Depots": [], "Distance": []}
    errors = []
    deadline = time.monotonic() + 1.0

    def work(kind, step):
        try:
            k = 0
            while time.monotonic() < deadline:
                step(k)
                added[kind].append(k)
                k += 1
        except BaseException as e:  # reported by the test, not lost in the thread
            errors.append(e)

    threads = [
        threading.Thread(target=work, args=("Cities", lambda k: cities.add(f"C{k}"))),
        threading.Thread(target=work, args=("Depots", lambda k: depots.add([f"D{k}"]))),
        threading.Thread(target=work, args=("Distance", lambda k: distance.assign(
            {(f"L{k}", "Rome"): k + 1.0}, extend="add", replace=False))),
    ]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert all(added.values())
    elements = set(cities.elements)
    assert {f"C{k}" for k in added["Cities"]} <= elements
    assert {f"D{k}" for k in added["Depots"]} <= set(depots.elements) & elements
    assert {f"L{k}" for k in added["Distance"]} <= elements
    values = distance.to_dict()
    assert all(values[(f"L{k}", "Rome")] == k + 1.0 for k in added["Distance"])
    assert values[("Paris", "Rome")] == 1420.0


@pytest.mark.parametrize("name, column", [
    ("Cities", pa.array(CITIES, pa.string())),
    ("Days", pa.array([datetime.datetime(2025, 3, d) for d in (3, 4, 5)], pa.timestamp("ms"))),
    ("t", pa.array([datetime.datetime(2025, 3, d) for d in (3, 4, 5)], pa.timestamp("ms"))),
    ("d", pa.array(["Amsterdam", "Madrid"], pa.string())),
])
def test_set_to_arrow_gives_what_the_export_writes(model, name, column):
    """A calendar (or an index over one) comes back as timestamps, as the table export writes its
    elements; a plain set as its element names; an index shows the elements of the set it runs over."""
    table = model[name].to_arrow()
    assert table.equals(pa.table({name: column}))
    assert len(model[name]) == len(column)


def test_an_index_over_a_subset_shows_the_subset(model):
    depot = model["d"]
    assert depot.elements == list(depot) == ["Amsterdam", "Madrid"]
    assert "Madrid" in depot and "Paris" not in depot
    assert "first" not in depot._repr_html_() and "Paris" not in depot._repr_html_()


# ---- parameters: assign and export --------------------------------------------------------------


DISTANCES = {"i": ["Paris", "Berlin"], "j": ["Rome", "Rome"], "Distance": [1420.0, 1180.0]}


class Stream:
    """Any object that offers the Arrow stream protocol."""

    def __init__(self, table):
        self.table = table

    def __arrow_c_stream__(self, requested_schema=None):
        return self.table.__arrow_c_stream__(requested_schema)


@pytest.mark.parametrize("make", [
    lambda: pa.table(DISTANCES),
    lambda: pa.table(DISTANCES).to_reader(),
    lambda: pa.table(DISTANCES).to_batches()[0],
    lambda: pd.DataFrame(DISTANCES),
    lambda: pd.DataFrame(DISTANCES).set_index(["i", "j"]),
    lambda: Stream(pa.table(DISTANCES)),
    lambda: {("Paris", "Rome"): 1420.0, ("Berlin", "Rome"): 1180.0},
    lambda: pa.table({"i": DISTANCES["i"], "j": DISTANCES["j"], "km": DISTANCES["Distance"]}),
    lambda: pa.table({**DISTANCES, "Other": [1, 2]}),
], ids=["table", "reader", "batch", "pandas", "pandas-index", "c-stream", "dict", "renamed-value", "extra-column"])
def test_parameter_assign_takes_every_kind_of_data(model, make):
    model["Distance"].assign(make())
    assert model["Distance"].to_dict() == {("Berlin", "Rome"): 1180.0, ("Paris", "Rome"): 1420.0}


def test_assign_replace_false_keeps_other_values(model):
    model["Distance"].assign(pa.table(DISTANCES), replace=False)
    assert len(model["Distance"]) == 3


@pytest.mark.parametrize("extend, elements, rows", [
    ("add", CITIES + ["Lisbon"], {("Lisbon", "Rome"): 2.0, ("Paris", "Rome"): 1.0}),
    ("skip", CITIES, {("Paris", "Rome"): 1.0}),
])
def test_assign_extend_add_and_skip(model, extend, elements, rows):
    table = pa.table({"i": ["Paris", "Lisbon"], "j": ["Rome", "Rome"], "Distance": [1.0, 2.0]})
    model["Distance"].assign(table, extend=extend)
    assert model["Cities"].elements == elements
    assert model["Distance"].to_dict() == rows


def test_assign_default_refuses_an_unknown_element(model):
    table = pa.table({"i": ["Paris", "Lisbn"], "j": ["Rome", "Rome"], "Distance": [1.0, 2.0]})
    with pytest.raises(ormixpy.UnknownElementError) as e:
        model["Distance"].assign(table)
    assert str(e.value).startswith("Distance: Element 'Lisbn' not found in set Cities")
    assert e.value.element == "Lisbn" and e.value.set_name == "Cities"
    assert isinstance(e.value.__cause__, ormixpy.OrmixPyException)
    assert model["Cities"].elements == CITIES


def test_a_refused_assign_keeps_the_values(model):
    before = model["Distance"].to_dict()
    with pytest.raises(ormixpy.UnknownElementError):
        model["Distance"].assign(pa.table({"i": ["Paris", "Lisbn"], "j": ["Rome", "Rome"], "Distance": [1.0, 2.0]}))
    assert model["Distance"].to_dict() == before


@pytest.mark.parametrize("call, error, message", [
    (lambda p: p.assign(pa.table(DISTANCES), extend="extend"), ValueError,
     "extend must be one of 'error', 'add', 'skip', not 'extend'"),
    (lambda p: p.assign(pa.table(DISTANCES), replace="yes"), ValueError, "replace must be True or False, not 'yes'"),
    (lambda p: p.assign(pa.table(DISTANCES), mapping={}), TypeError, None),
    (lambda p: p.to_arrow(categorical=1), ValueError, "categorical must be True or False, not 1"),
    (lambda p: p.assign([1, 2]), TypeError, None),
    (lambda p: p.assign(pa.table({"i": ["Paris"], "Distance": [1.0]})), ValueError,
     "Distance(i, j) needs the index column(s) 'j'; the data has 'i', 'Distance' "
     "(name them with columns={'column': 'index'})"),
    (lambda p: p.assign(pa.table({"i": ["Paris"], "j": ["Rome"], "a": [1.0], "b": [2.0]})), ValueError,
     "Distance(i, j): name the value column 'Distance' (or map it with columns={'column': 'Distance'}); "
     "the data has 'a', 'b' besides the indices"),
])
def test_assign_option_and_shape_errors(model, call, error, message):
    with pytest.raises(error) as e:
        call(model["Distance"])
    if message is not None:
        assert str(e.value) == message
    assert len(model["Distance"]) == 2


LOW_LEVEL = "got an unexpected keyword argument {!r}, an option of the low-level API: "


@pytest.mark.parametrize("call, method, option, advice", [
    (lambda m: m["Distance"].assign(pa.table(DISTANCES), extendType="extend"), "Parameter.assign", "extendType",
     "use extend= ('error', 'add', 'skip')"),
    (lambda m: m.assign(pa.table(DISTANCES), extendType="filter"), "Model.assign", "extendType",
     "use extend= ('error', 'add', 'skip')"),
    (lambda m: m["Distance"].assign({("Paris", "Rome"): 1.0}, update=True), "Parameter.assign", "update",
     "use replace= (replace=not update)"),
    (lambda m: m.assign(pa.table(DISTANCES), update=True), "Model.assign", "update",
     "use replace= (replace=not update)"),
    (lambda m: m["Distance"].to_arrow(writeDefaults=True), "Parameter.to_arrow", "writeDefaults", "use defaults="),
    (lambda m: m.to_arrow(["Distance"], write_defaults=True), "Model.to_arrow", "write_defaults", "use defaults="),
    (lambda m: m["Distance"].assign(pa.table(DISTANCES), mapping={"km": "Distance"}), "Parameter.assign", "mapping",
     "a mapping of column names to identifier names applies to Model.assign; Parameter.assign takes "
     "columns= ({data column: index or identifier name})"),
    (lambda m: m["Cities"].to_arrow(categorical=True), "Set.to_arrow", "categorical",
     "categorical= applies to Parameter.to_arrow, Parameter.to_pandas and Model.to_arrow"),
    (lambda m: m["Distance"].to_pandas(writeDefaults=True), "Parameter.to_pandas", "writeDefaults",
     "defaults= applies to Parameter.to_arrow and Model.to_arrow"),
    (lambda m: m["Depots"].add("Rome", update=True), "Set.add", "update",
     "replace= (replace=not update) applies to Model.assign and Parameter.assign"),
    (lambda m: m["Days"].assign([], extendType="extend"), "Calendar.assign", "extendType",
     "extend= ('error', 'add', 'skip') applies to Model.assign and Parameter.assign"),
    (lambda m: m["Distance"].assign(pa.table(DISTANCES), validationType="skip"), "Parameter.assign", "validationType",
     "the layer refuses what it cannot transfer; the low-level methods of model.api take validationType"),
], ids=["param-extendType", "model-extendType", "param-update", "model-update", "param-writeDefaults",
        "model-write_defaults", "param-mapping", "set-categorical", "pandas-writeDefaults", "set-update",
        "calendar-extendType", "validationType"])
def test_low_level_option_names_say_the_layer_s_own(model, call, method, option, advice):
    with pytest.raises(TypeError) as e:
        call(model)
    assert str(e.value) == f"{method}() " + LOW_LEVEL.format(option) + advice
    assert len(model["Distance"]) == 2 and model["Depots"].elements == ["Amsterdam", "Madrid"]


def test_other_unexpected_keywords_keep_python_s_message(model):
    with pytest.raises(TypeError, match="unexpected keyword argument 'extnd'") as e:
        model["Distance"].assign(pa.table(DISTANCES), extnd="add")
    assert "low-level" not in str(e.value)


def test_to_arrow_pandas_dict_and_categorical(model):
    distance = model["Distance"]
    table = distance.to_arrow()
    assert table.to_pydict() == {"i": ["Amsterdam", "Paris"], "j": ["Berlin", "Rome"], "Distance": [655.0, 1420.0]}
    frame = distance.to_pandas(categorical=True)
    assert list(frame["i"].cat.categories) == CITIES
    assert frame["i"].tolist() == ["Amsterdam", "Paris"]
    categorical = distance.to_arrow(categorical=True)
    assert categorical.schema.field("j").type == pa.dictionary(pa.int32(), pa.string())
    model["HomeDepot"]["Rome"] = "Madrid"
    depots = model["HomeDepot"].to_arrow(categorical=True).column("HomeDepot").combine_chunks()
    assert depots.dictionary.to_pylist() == ["Amsterdam", "Madrid"]
    assert model["Trucks"].to_dict() == {"Paris": 3.0}
    assert model["Hub"].to_dict() == {(): "Paris"}


def test_model_assign_and_to_arrow_of_several_identifiers(model):
    table = pa.table({"i": ["Paris", "Rome"], "j": ["Rome", "Paris"], "km": [1.0, 2.0], "Flow": [5.0, 6.0]})
    model.assign(table, {"km": "Distance"})
    both = model.to_arrow(["Distance", "Flow"])
    assert both.to_pydict() == {"i": ["Paris", "Rome"], "j": ["Rome", "Paris"], "Distance": [1.0, 2.0],
                                "Flow": [5.0, 6.0]}
    model["Flow"].assign({("Berlin", "Rome"): 1.0}, replace=False)
    assert model.to_arrow(["Distance", "Flow"]).column("Distance").to_pylist() == [None, 1.0, 2.0]
    assert model.to_arrow(["Distance", "Flow"], defaults=True).column("Distance").to_pylist() == [0.0, 1.0, 2.0]
    with pytest.raises(ormixpy.UnknownIdentifierError) as e:
        model.assign(pa.table({"i": ["Paris"], "j": ["Rome"], "Distanc": [1.0]}))
    assert str(e.value) == "Column 'Distanc' names no identifier of the model: 'Distanc'; did you mean 'Distance'?"
    with pytest.raises(ormixpy.UnknownIdentifierError):
        model.to_arrow(["Distance", "Flw"])
    with pytest.raises(ValueError):
        model.assign(table, {"km": "Distance"}, extend="Error")


# ---- procedures ----------------------------------------------------------------------------------


def test_procedure_arguments_are_bound_by_name_in_any_order(model, probe):
    first = model.run("Span", lo=1, hi=10)
    second = model.run("Span", hi=10, lo=1)
    assert first.result == second.result == 10
    assert [d["values"] for d in probe.details("OrmixProcedureRun")] == [[1, 10, 0], [1, 10, 0]]


def test_procedure_outputs_come_back_by_name(model):
    run = model["Price"](note="diesel", rate=2.0, count=3, hub="Rome")
    assert run.result == 0
    assert run.outputs == {"total": 4150.0, "count": 6, "hub": "Paris", "echo": "diesel"}
    assert run["total"] == 4150.0
    assert model["Rate"].value == 2.0 and model["Note"].value == "diesel"
    with pytest.raises(KeyError):
        run["totl"]


def test_optional_arguments_may_be_left_out(model, probe):
    run = model.run("Price", rate=1.0)
    assert run.outputs == {"total": 2075.0, "count": 0, "hub": "Paris", "echo": ""}
    assert model["Note"].value == ""


def test_long_output_texts_come_back_whole(model):
    note = "n" * 5000
    assert model.run("Price", rate=1.0, note=note)["echo"] == note


@pytest.mark.parametrize("name, arguments, message", [
    ("Span", {"lo": 1}, "Span() is missing the required argument(s) 'hi'"),
    ("Span", {"lo": 1, "hi": 2, "hj": 3},
     "Span() takes lo: integer, hi: integer, width: integer (output); got an unexpected argument 'hj'; "
     "did you mean 'hi'?"),
    ("Span", {"lo": 1, "hi": 2, "width": 3}, "Span(): argument 'width' is an output; it is not given but returned"),
    ("Span", {"lo": 1.5, "hi": 2}, "Span(): argument 'lo' takes a whole number, not float"),
    ("Price", {"rate": "1"}, "Price(): argument 'rate' takes a number, not str"),
    ("Price", {"rate": True}, "Price(): argument 'rate' takes a number, not bool"),
    ("Price", {"rate": 1.0, "hub": 3}, "Price(): argument 'hub' takes an element name of Cities (str), not int"),
    ("Price", {"rate": 1.0, "note": 3}, "Price(): argument 'note' takes a str, not int"),
])
def test_procedure_argument_errors(model, probe, name, arguments, message):
    with pytest.raises(ormixpy.ArgumentError) as e:
        model.run(name, **arguments)
    assert str(e.value) == message
    assert isinstance(e.value, TypeError) and isinstance(e.value, ormixpy.ProcedureError)
    assert probe.calls("OrmixProcedureRun") == 0


def test_procedure_failures_are_procedure_errors(model):
    with pytest.raises(ormixpy.ProcedureError) as e:
        model.run("Broken")
    assert e.value.code == 110
    assert str(e.value) == "Broken, body line 1: no solution"  # the first error's location and text
    assert isinstance(e.value.__cause__, ormixpy.OrmixException)
    with pytest.raises(ormixpy.UnknownElementError) as e:
        model.run("Price", rate=1.0, hub="Pari")
    assert str(e.value).endswith("; did you mean 'Paris'?")
    with pytest.raises(ormixpy.Error) as e:
        model.run("Distance")
    assert str(e.value) == "'Distance' is a parameter, not a procedure"


def test_procedure_argument_descriptions(model):
    assert model["Span"].arguments == [
        ormixpy.Argument("lo", "integer", "input", False), ormixpy.Argument("hi", "integer", "input", False),
        ormixpy.Argument("width", "integer", "output", False)]
    hub = model["Price"].arguments[4]
    assert (hub.kind, hub.mode, hub.optional, hub.range) == ("element", "inout", True, "Cities")
    assert repr(model["Span"]) == "<Procedure Span(lo: integer, hi: integer, width: integer (output))>"


# ---- repr ----------------------------------------------------------------------------------------


def test_reprs_say_what_things_are(model):
    assert repr(model) == ("<ormixpy.Model (model document): 4 sets, 4 indices, 4 parameters, 2 element parameters, "
                           "2 string parameters, 1 variable, 3 procedures>")
    assert repr(model["Distance"]) == "<Parameter Distance(i, j): parameter, 2 values>"
    assert repr(model["Rate"]) == "<Parameter Rate: parameter, 0 values>"
    assert repr(model["Cities"]) == "<Set Cities: 5 elements>"
    assert repr(model["Days"]) == "<Calendar Days: 3 elements>"


def test_html_shows_the_first_rows_only(model, probe):
    model["Distance"].assign({(a, b): 1.0 for a in CITIES for b in CITIES})
    probe.reset()
    page = model["Distance"]._repr_html_()
    assert page.count("<tr>") == 11  # a header and ten rows
    assert "(first 10 rows)" in page
    assert probe.calls("OrmixValueNext") == 10 and probe.calls("OrmixValueNextMulti") == 0
    assert "<td>Distance</td><td>parameter</td><td>i, j</td><td>25</td>" in model._repr_html_()
    assert model["Cities"]._repr_html_().count("<td>") == 5


def test_bound_methods_take_keywords_as_well_as_positions(model):
    api = model.api
    numbers = api.element_numbers(name="Distance", elements=["Paris", "Rome"])
    assert api.get_value(name="Distance", tuple=numbers) == api.get_value("Distance", numbers) == 1420.0
    # run_procedure's own name is positional only: the keywords are the procedure's.
    assert api.run_procedure("Span", lo=1, hi=2, width=0) == 2
    del api
