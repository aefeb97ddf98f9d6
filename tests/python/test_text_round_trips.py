"""Texts come back exactly on every path: an empty text is a value like any other (only a null cell
is "no value"), and a leading U+FEFF is the text's own first character, never a byte-order mark."""

import pandas as pd
import pytest

import ormixpy
import ormixpy_cpp
from ormixpy import standin

BOM = "\ufeff"


def texts_doc(default):
    """Three cities and a string parameter over them; "Rome" holds a value from the start."""
    return standin.document("Texts", [
        standin.set_("Cities", ["Paris", "Rome", "Oslo"]),
        standin.index("i", "Cities"),
        standin.string_parameter("Note", ["i"], default=default, data={"Rome": "capital"}),
        standin.string_parameter("Motto", [], default=default),
    ])


def low_level_dict(model, p):
    api = model.api
    api.add_values(p.name, api.get_values(p.name), {})


def low_level_table(model, p):
    api = model.api
    api.add_values_dataframe_arrow(p.name, api.get_values_dataframe_arrow(p.name, []), {"nulls": "error"})


def snapshot(model, p, folder):
    model.save(folder, [p.name])
    p.assign({})
    model.load(folder, names=[p.name])


# Each path reads the parameter and writes what it read back, replacing its values.
PATHS = {
    "to_dict": lambda model, p, tmp: p.assign(p.to_dict()),
    "to_arrow": lambda model, p, tmp: p.assign(p.to_arrow()),
    "to_arrow_categorical": lambda model, p, tmp: p.assign(p.to_arrow(categorical=True)),
    "to_pandas": lambda model, p, tmp: p.assign(p.to_pandas()),
    "to_numpy": lambda model, p, tmp: p.assign(p.to_numpy()),
    "model_to_arrow": lambda model, p, tmp: model.assign(model.to_arrow([p.name])),
    "low_level_dict": lambda model, p, tmp: low_level_dict(model, p),
    "low_level_table": lambda model, p, tmp: low_level_table(model, p),
    "snapshot": snapshot,
}

TEXTS = {"empty": "", "bom": BOM, "leading_bom": BOM + "lead", "inner_bom": "a" + BOM + "b", "bom_twice": BOM * 2}


@pytest.mark.parametrize("default", ["n/a", ""], ids=["default-n/a", "default-empty"])
@pytest.mark.parametrize("text", TEXTS.values(), ids=TEXTS.keys())
@pytest.mark.parametrize("path", PATHS.values(), ids=PATHS.keys())
def test_a_text_survives_every_round_trip(open_layer, tmp_path, path, text, default):
    model = open_layer(texts_doc(default))
    note = model["Note"]
    note["Paris"] = text
    # A text equal to the default is not held: reading the tuple gives the default, which is the same text.
    held = {"Rome": "capital"} | ({"Paris": text} if text != default else {})
    assert note.to_dict() == held
    path(model, note, tmp_path)
    assert note["Paris"] == text
    assert note.to_dict() == held
    assert note["Oslo"] == default


@pytest.mark.parametrize("text", TEXTS.values(), ids=TEXTS.keys())
def test_written_by_each_import_a_text_is_kept(open_layer, text):
    """The same texts written by a dict, a table and a DataFrame, not read from the model first."""
    model = open_layer(texts_doc("n/a"))
    note = model["Note"]
    expected = {"Paris": text, "Rome": "capital"}
    for data in (expected, pd.DataFrame({"i": list(expected), "Note": list(expected.values())})):
        note.assign({})
        note.assign(data)
        assert note.to_dict() == expected
    model.assign(pd.DataFrame({"i": ["Paris"], "Note": [text]}), replace=False)
    assert note.to_dict() == expected
    motto = model["Motto"]
    motto.value = text
    assert motto.value == text
    motto.assign(motto.to_dict())
    assert motto.value == text


@pytest.mark.parametrize("nulls", ["skip", "error"])
def test_a_null_cell_is_no_value_and_an_empty_one_is_a_value(open_api, nulls):
    api = open_api(texts_doc("n/a"))
    table = pd.DataFrame({"i": ["Paris", "Rome", "Oslo"], "Note": ["", None, "x"]})
    if nulls == "error":
        with pytest.raises(ormixpy_cpp.OrmixPyException, match="^Value cell of row 1 of column 'Note' is null$"):
            api.add_values_dataframe_arrow("Note", table, {"nulls": nulls})
        table = table.dropna()
    api.add_values_dataframe_arrow("Note", table, {"nulls": nulls})
    assert api.get_values("Note") == {"Paris": "", "Oslo": "x"}


def names_doc():
    """Names that start with U+FEFF: an element, a parameter, a procedure's text arguments."""
    return standin.document("Marks", [
        standin.set_("Cities", [BOM + "Paris", "Rome"]),
        standin.index("i", "Cities"),
        standin.string_parameter(BOM + "Note", ["i"], data={BOM + "Paris": BOM + "first"}),
        standin.element_parameter("Hub", [], "Cities", data={(): BOM + "Paris"}),
        standin.string_parameter("Kept", []),
        standin.procedure("Echo", [standin.argument("text", "string"),
                                   standin.argument("back", "string", "output")],
                          body=[standin.store("text", "Kept"), standin.store("Kept", "back")]),
    ])


def test_names_and_values_that_start_with_u_feff_come_back_whole(open_layer):
    model = open_layer(names_doc())
    assert BOM + "Note" in list(model)
    note = model[BOM + "Note"]
    assert model["Cities"].elements == [BOM + "Paris", "Rome"]
    assert note.to_dict() == {BOM + "Paris": BOM + "first"}
    assert note.to_arrow().to_pydict() == {"i": [BOM + "Paris"], BOM + "Note": [BOM + "first"]}
    assert model["Hub"].value == BOM + "Paris"
    assert model["Hub"].to_dict() == {(): BOM + "Paris"}
    run = model["Echo"](text=BOM + "echo")
    assert run["back"] == BOM + "echo"
    assert model["Kept"].value == BOM + "echo"
    api = model.api
    assert api.get_set_values("Cities") == [BOM + "Paris", "Rome"]
    assert api.head_values(BOM + "Note", 1) == [((BOM + "Paris",), BOM + "first")]


def test_the_low_level_api_keeps_a_leading_u_feff(open_api):
    api = open_api(names_doc())
    assert BOM + "Note" in api.identifier_names()
    paris = ormixpy_cpp.int_vector([1])
    for text in TEXTS.values():
        api.add_value(BOM + "Note", paris, text, {"update": True})
        assert api.get_value(BOM + "Note", paris) == text
        assert api.run_procedure_values("Echo", [text, None]) == (0, [None, text])


def odd_names_doc():
    """Elements spelt in ways the import's cleaning would change, as a model document may spell them."""
    return standin.document("OddNames", [
        standin.set_("Cities", [BOM + "Paris", " lead", "tail\t", "Rome"]),
        standin.index("i", "Cities"),
        standin.parameter("Size", ["i"], data={BOM + "Paris": 1.0, " lead": 2.0, "tail\t": 3.0, "Rome": 4.0}),
    ])


@pytest.mark.parametrize("path", PATHS.values(), ids=PATHS.keys())
def test_elements_spelt_as_the_document_spells_them_survive_every_round_trip(open_layer, tmp_path, path):
    """The import cleans names, but a set that holds a name exactly as given is looked up by it
    first, so no value moves to another element and no second spelling appears."""
    model = open_layer(odd_names_doc())
    size, cities = model["Size"], model["Cities"]
    held = {BOM + "Paris": 1.0, " lead": 2.0, "tail\t": 3.0, "Rome": 4.0}
    assert size.to_dict() == held
    path(model, size, tmp_path)
    assert size.to_dict() == held
    assert cities.elements == list(held)
    for name, value in held.items():
        assert name in cities
        assert size[name] == value
    size[" lead"] = 5.0
    assert size.to_dict()[" lead"] == 5.0 and len(cities) == 4
    # A spelling the set does not hold is still refused, not cleaned into a look-alike.
    assert "lead" not in cities
    with pytest.raises(ormixpy.UnknownElementError, match="blanks at its ends"):
        size[" Rome"]


LAYER_PATHS = {name: PATHS[name] for name in ("to_dict", "to_arrow", "to_arrow_categorical", "to_pandas", "to_numpy")}


@pytest.mark.parametrize("path", LAYER_PATHS.values(), ids=LAYER_PATHS.keys())
def test_an_element_parameter_without_an_element_survives_every_round_trip(open_layer, tmp_path, path):
    """A scalar element parameter without an element holds no value: to_dict has no entry for it,
    and the export's one empty cell for it is taken back as "no element", not refused as missing."""
    model = open_layer(standin.document("Hubs", [
        standin.set_("Cities", ["Paris", "Rome"]),
        standin.index("i", "Cities"),
        standin.element_parameter("Hub", [], "Cities"),
        standin.element_parameter("Next", ["i"], "Cities", data={"Paris": "Rome"}),
    ]))
    for name, held in (("Hub", {}), ("Next", {"Paris": "Rome"})):
        p = model[name]
        assert p.to_dict() == held
        path(model, p, tmp_path)
        assert p.to_dict() == held
    model["Hub"].value = "Rome"
    LAYER_PATHS["to_arrow"](model, model["Hub"], tmp_path)
    assert model["Hub"].to_dict() == {(): "Rome"}
