"""Model.save and Model.load: a folder of Parquet files and a manifest, read back exactly."""

import datetime
import json

import pyarrow as pa
import pytest

import ormixpy
from ormixpy import standin


def declarations(data: bool) -> list:
    """Every kind that holds data; with ``data=False`` the same declarations, empty (calendars
    and the subset's superset keep what the model defines)."""

    def given(values):
        return values if data else None

    return [
        standin.set_("Cities", ["Amsterdam", "Berlin", "Paris", "Köln"] if data else ["Amsterdam"]),
        standin.set_("Depots", ["Berlin", "Köln"] if data else [], subset_of="Cities"),
        standin.calendar("Days", "2025-01-01", "2025-01-05"),
        standin.index("i", "Cities"),
        standin.index("j", "Cities"),
        standin.index("d", "Days"),
        standin.parameter("Distance", ["i", "j"], data=given({("Amsterdam", "Berlin"): 655.25,
                                                              ("Köln", "Paris"): 1e-300})),
        standin.parameter("Trucks", ["i"], "integer", data=given({"Berlin": 2147483647, "Paris": -2147483647})),
        standin.string_parameter("Label", ["i"], data=given({"Paris": "south, \"quoted\"\nline", "Köln": "Dom"})),
        standin.element_parameter("Hub", ["i"], "Cities", data=given({"Amsterdam": "Köln"})),
        standin.element_parameter("Due", ["i"], "Days"),
        standin.parameter("Load", ["d"], data=given({"2025-01-02": 3.5})),
        standin.variable("Flow", ["i"], data=given({"Berlin": 2.0})),
        standin.parameter("Rate", [], data=given({(): 1.25})),
    ]


def open_model(tmp_path, name: str, data: bool, drop: str | None = None) -> ormixpy.Model:
    nodes = [n for n in declarations(data) if n["name"] != drop]
    return ormixpy.open(standin.write_model(tmp_path / f"{name}.json", standin.document("Snap", nodes)))


KINDS = ["Cities", "Depots", "Days", "Distance", "Trucks", "Label", "Hub", "Due", "Load", "Flow", "Rate"]


def contents(model: ormixpy.Model) -> dict:
    return {name: model[name].to_arrow() for name in KINDS}


def test_save_then_load_gives_every_kind_back_exactly(tmp_path):
    with open_model(tmp_path, "full", data=True) as model:
        model["Due"]["Paris"] = datetime.datetime(2025, 1, 3)
        before = contents(model)
        model.save(tmp_path / "snap")
    manifest = json.loads((tmp_path / "snap" / "manifest.json").read_text())
    assert manifest["format"] == "ormixpy-snapshot" and manifest["version"] == 1
    entries = {e["name"]: e for e in manifest["identifiers"]}
    order = [e["name"] for e in manifest["identifiers"]]
    assert order[:4] == ["Cities", "Depots", "Days", "ExposedIdentifiers"]  # sets first, in model order
    assert (entries["Distance"]["kind"], entries["Distance"]["indices"]) == ("parameter", ["i", "j"])
    assert (entries["Hub"]["kind"], entries["Load"]["index_sets"]) == ("element parameter", ["Days"])
    assert "i" not in entries
    with open_model(tmp_path, "empty", data=False) as model:
        model.load(tmp_path / "snap")
        after = contents(model)
    for name in KINDS:
        assert after[name].equals(before[name]), (name, after[name], before[name])
    assert after["Trucks"].column("Trucks").to_pylist() == [2147483647, -2147483647]
    assert pa.types.is_timestamp(after["Load"].schema.field("d").type)
    import pyarrow.parquet as pq

    days = pq.read_table(tmp_path / "snap" / entries["Days"]["file"])
    assert days.column("Days").to_pylist() == [datetime.datetime(2025, 1, d) for d in range(1, 6)]


@pytest.mark.parametrize("names, loaded, untouched", [
    (["Cities", "Distance"], ["Cities", "Distance"], ["Trucks", "Label"]),
    ("Rate", ["Rate"], ["Distance"]),
])
def test_names_choose_what_is_saved_and_loaded(tmp_path, names, loaded, untouched):
    with open_model(tmp_path, "full", data=True) as model:
        before = contents(model)
        model.save(tmp_path / "some", names=names)
        model.save(tmp_path / "all")
    files = sorted(p.name for p in (tmp_path / "some").iterdir())
    assert files == sorted(["manifest.json"] + [f"{n}.parquet" for n in loaded])
    for folder in ("some", "all"):
        with open_model(tmp_path, "empty", data=False) as model:
            empty = contents(model)
            model.load(tmp_path / folder, names=names)
            after = contents(model)
        for name in loaded:
            assert after[name].equals(before[name]), name
        for name in untouched:
            assert after[name].equals(empty[name]), name


def test_load_with_replace_false_keeps_other_values(tmp_path):
    with open_model(tmp_path, "full", data=True) as model:
        model.save(tmp_path / "snap", names=["Cities", "Distance"])
    with open_model(tmp_path, "other", data=False) as model:
        model["Distance"]["Amsterdam", "Amsterdam"] = 1.0
        model.load(tmp_path / "snap", replace=False)
        assert model["Distance"].to_dict() == {("Amsterdam", "Amsterdam"): 1.0, ("Amsterdam", "Berlin"): 655.25,
                                               ("Köln", "Paris"): 1e-300}


@pytest.mark.parametrize("action, error, message", [
    (lambda m, d: m.load(d), ormixpy.UnknownIdentifierError, "Identifier not found: Label (in the snapshot in "),
    (lambda m, d: m.load(d, names=["Distance", "Lable"]), ormixpy.UnknownIdentifierError,
     "'Lable' is not in the snapshot in "),
    (lambda m, d: m.save(d / "x", names=["Distanse"]), ormixpy.UnknownIdentifierError,
     "Identifier not found: Distanse; did you mean 'Distance'?"),
    (lambda m, d: m.save(d / "x", names=["i"]), TypeError, "i is an index, which holds no data to save"),
    (lambda m, d: m.load(d / "missing"), FileNotFoundError, "holds no model snapshot: manifest.json is missing"),
    (lambda m, d: m.load(d, extend="maybe"), ValueError, "extend must be "),
])
def test_a_bad_snapshot_or_name_changes_nothing(tmp_path, action, error, message):
    with open_model(tmp_path, "full", data=True) as model:
        model.save(tmp_path / "snap")
    with open_model(tmp_path, "lacking", data=False, drop="Label") as model:
        model["Distance"]["Amsterdam", "Amsterdam"] = 7.0
        before = {name: model[name].to_arrow() for name in KINDS if name != "Label"}
        with pytest.raises(error) as raised:
            action(model, tmp_path / "snap")
        assert message in str(raised.value)
        for name, table in before.items():
            assert model[name].to_arrow().equals(table), name
