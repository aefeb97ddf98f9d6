"""The ormixpy.standin helper: node builders, document writing and the library folder."""

import json

import pytest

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
