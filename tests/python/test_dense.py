"""Dense arrays both ways: Parameter.default, to_numpy, to_xarray, Model.to_xarray, and assign of
numpy arrays, xarray DataArrays and pandas Series, on stand-in models."""

import datetime
import gc
import sys

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import ormixpy
import ormixpy_cpp
from ormixpy import standin

xr = pytest.importorskip("xarray")

CITIES = ["Amsterdam", "Berlin", "Paris", "Madrid", "Rome"]
DAYS = np.array(["2025-03-03", "2025-03-04", "2025-03-05"], dtype="datetime64[ms]")


def dense_doc():
    return standin.document("D", [
        standin.set_("Cities", CITIES),
        standin.set_("Depots", ["Madrid", "Amsterdam"], subset_of="Cities"),
        standin.set_("Empty", []),
        standin.index("i", "Cities"),
        standin.index("j", "Cities"),
        standin.index("d", "Depots"),
        standin.index("e", "Empty"),
        standin.calendar("Days", "2025-03-03", "2025-03-05"),
        standin.set_("Workdays", ["2025-03-05", "2025-03-03"], subset_of="Days"),
        standin.index("t", "Days"),
        standin.index("w", "Workdays"),
        standin.parameter("Distance", ["i", "j"], data={("Amsterdam", "Berlin"): 655.0, ("Paris", "Rome"): 1420.0}),
        standin.parameter("Trucks", ["d"], "integer", default=2, data={"Madrid": 3}),
        standin.parameter("Hours", ["t", "i"], data={("2025-03-04", "Paris"): 3.5}),
        standin.parameter("Load", ["w"], data={"2025-03-05": 2.0}),
        standin.parameter("Nothing", ["e", "i"]),
        standin.element_parameter("HomeDepot", ["i"], "Depots", data={"Paris": "Madrid"}),
        standin.element_parameter("Start", ["i"], "Days", data={"Paris": "2025-03-04"}),
        standin.string_parameter("Label", ["i"], default="n/a", data={"Rome": "capital"}),
        standin.parameter("Stock", ["d"], data={"Amsterdam": 1.0, "Madrid": 2.0}),
        standin.parameter("Rate", [], default=7),
        standin.parameter("Scale", [], data={(): 1.5}),
        standin.variable("Flow", ["i", "j"], data={("Rome", "Paris"): 4.0}),
    ])


@pytest.fixture
def model(probe):
    """The dense test model, opened with ormixpy.open; closed at the end with no handle left."""
    opened = ormixpy.open(standin.dumps(dense_doc()))
    yield opened
    opened.close()
    gc.collect()
    assert probe.live_handles() == 0
    assert probe.live_handles(5) == 0


def full(shape, value, cells=(), dtype=None):
    out = np.full(shape, value, dtype=dtype)
    for where, v in cells:
        out[where] = v
    return out


NAT = np.datetime64("NaT", "ms")

# name, expected array (exact dtype)
OUTPUTS = [
    ("Distance", full((5, 5), 0.0, [((0, 1), 655.0), ((2, 4), 1420.0)])),
    ("Trucks", np.array([2, 3], dtype=np.int64)),             # Depots in set order: Amsterdam, Madrid; default 2
    ("Hours", full((3, 5), 0.0, [((1, 2), 3.5)])),
    ("Load", np.array([0.0, 2.0])),                           # a calendar's subset: its own two days
    ("Nothing", np.zeros((0, 5))),
    ("HomeDepot", np.array(["", "", "Madrid", "", ""], dtype=object)),
    ("Start", full(5, NAT, [(2, np.datetime64("2025-03-04", "ms"))], dtype="datetime64[ms]")),
    ("Label", np.array(["n/a"] * 4 + ["capital"], dtype=object)),
    ("Rate", np.array(7.0)),
    ("Scale", np.array(1.5)),
    ("Flow", full((5, 5), 0.0, [((4, 2), 4.0)])),
]


@pytest.mark.parametrize("name, expected", OUTPUTS, ids=[o[0] for o in OUTPUTS])
def test_to_numpy_gives_each_kind_in_set_order(model, name, expected):
    array = model[name].to_numpy()
    assert array.dtype == expected.dtype
    assert array.shape == expected.shape
    np.testing.assert_array_equal(array, expected)


@pytest.mark.parametrize("name, fill, dtype, expected", [
    ("Distance", np.nan, np.float64, [np.nan, 655.0, np.nan]),
    ("Trucks", np.nan, np.float64, [np.nan, 3.0]),             # an integer parameter filled with NaN: float64
    ("Trucks", -1, np.int64, [-1, 3]),
    ("Trucks", 0.5, np.float64, [0.5, 3.0]),
    ("Label", None, object, ["n/a"] * 4 + ["capital"]),
    ("Label", "?", object, ["?"] * 4 + ["capital"]),
    ("Rate", -1.0, np.float64, -1.0),                          # a scalar without a value takes fill
    ("Scale", -1.0, np.float64, 1.5),
])
def test_fill_takes_the_place_of_the_default(model, name, fill, dtype, expected):
    array = model[name].to_numpy(fill=fill)
    assert array.dtype == dtype
    got = array.reshape(-1)[:len(np.atleast_1d(expected))] if array.ndim == 2 else array
    np.testing.assert_array_equal(got, np.array(expected, dtype=dtype))


def test_fill_of_the_wrong_kind_is_refused(model):
    with pytest.raises(TypeError, match="fill for Distance .numbers. must be a number, not str"):
        model["Distance"].to_numpy(fill="none")


@pytest.mark.parametrize("name, default", [
    ("Distance", 0.0), ("Trucks", 2), ("Label", "n/a"), ("HomeDepot", ""), ("Rate", 7.0), ("Flow", 0.0),
])
def test_default_is_the_value_of_a_tuple_without_one(model, name, default):
    value = model[name].default
    assert value == default and type(value) is type(default)


def defaults_doc():
    """Parameters whose every tuple holds a value, or that have no tuple, with declared defaults."""
    return standin.document("Defaults", [
        standin.set_("Depots", ["Madrid", "Amsterdam"]),
        standin.set_("Empty", []),
        standin.index("d", "Depots"),
        standin.index("e", "Empty"),
        standin.parameter("Stock", ["d"], data={"Amsterdam": 1.0, "Madrid": 2.0}),
        standin.parameter("Docks", ["d"], "integer", default=5, data={"Amsterdam": 1, "Madrid": 2}),
        standin.parameter("Price", ["d"], default=-2.5, data={"Amsterdam": 1.0, "Madrid": 2.0}),
        standin.string_parameter("Code", ["d"], default="none", data={"Amsterdam": "AMS", "Madrid": "MAD"}),
        standin.element_parameter("Twin", ["d"], "Depots", data={"Amsterdam": "Madrid", "Madrid": "Amsterdam"}),
        standin.parameter("Scale", [], data={(): 1.5}),
        standin.parameter("Whole", [], "integer", default=3, data={(): 4}),
        standin.string_parameter("Motto", [], default="go", data={(): "stop"}),
        standin.parameter("Nothing", ["e"], default=9),
        standin.variable("Flow", ["d"], data={"Amsterdam": 4.0, "Madrid": 5.0}),
    ])


@pytest.mark.parametrize("name, default", [
    ("Stock", 0.0),       # full over its set
    ("Docks", 5),         # integer storage, full, a declared default
    ("Price", -2.5),
    ("Code", "none"),     # text
    ("Twin", ""),         # element: no element
    ("Scale", 0.0),       # a scalar holding a value
    ("Whole", 3),
    ("Motto", "go"),
    ("Nothing", 9.0),     # no tuple at all
    ("Flow", 0.0),        # a variable
])
def test_default_does_not_need_a_tuple_without_a_value(open_layer, name, default):
    model = open_layer(defaults_doc())
    p = model[name]
    before = p.to_dict()
    value = p.default
    assert value == default and type(value) is type(default)
    assert p.to_dict() == before


def test_default_is_the_runtime_s_and_refused_for_what_has_none(open_api):
    api = open_api(defaults_doc())
    assert [api.default_value(n) for n in ("Docks", "Code", "Twin", "Flow")] == [5, "none", "", 0.0]
    for name in ("Depots", "d"):
        with pytest.raises(ormixpy_cpp.OrmixPyException,
                           match=rf"^\[default_value\] Identifier '{name}' has no default: parameters, variables "
                                 "and constraints have one$"):
            api.default_value(name)


def test_a_full_identifier_and_its_default(model):
    np.testing.assert_array_equal(model["Stock"].to_numpy(), [1.0, 2.0])
    model["Stock"].assign(np.array([0.0, 2.0]), replace=False)             # the default clears a value
    assert model["Stock"].to_dict() == {"Madrid": 2.0}
    assert model["Stock"].default == 0.0


def test_to_xarray_names_dims_and_coords(model):
    hours = model["Hours"].to_xarray()
    assert hours.name == "Hours"
    assert hours.dims == ("t", "i")
    assert list(hours.coords["i"].values) == CITIES
    assert hours.coords["t"].dtype.kind == "M"                  # calendar periods as datetime64
    np.testing.assert_array_equal(hours.coords["t"].values.astype("datetime64[ms]"), DAYS)
    assert float(hours.sel(t=np.datetime64("2025-03-04"), i="Paris")) == 3.5
    load = model["Load"].to_xarray()
    np.testing.assert_array_equal(load.coords["w"].values.astype("datetime64[ms]"), DAYS[[0, 2]])
    rate = model["Rate"].to_xarray()
    assert rate.dims == () and float(rate) == 7.0


def test_model_to_xarray_shares_dims_by_index_name(model):
    data = model.to_xarray(["Distance", "Hours", "Flow", "Rate"])
    assert set(data.data_vars) == {"Distance", "Hours", "Flow", "Rate"}
    assert dict(data.sizes) == {"i": 5, "j": 5, "t": 3}
    assert float(data["Flow"].sel(i="Rome", j="Paris")) == 4.0
    with pytest.raises(ormixpy.UnknownIdentifierError, match="'Cities' is a set"):
        model.to_xarray(["Distance", "Cities"])


@pytest.mark.parametrize("call", [
    lambda p: p.to_numpy(max_cells=24),
    lambda p: p.to_xarray(max_cells=24),
    lambda p: p.model.to_xarray(["Distance"], max_cells=24),
])
def test_size_guard_names_the_shape_and_points_to_to_arrow(model, call, probe):
    probe.reset()
    with pytest.raises(ValueError, match=r"a dense array of shape \(5, 5\) has 25 cells, more than max_cells=24; "
                                         r"pass a larger max_cells, or use to_arrow\(\)"):
        call(model["Distance"])
    assert probe.calls("OrmixValueNext") == 0                  # refused before any value is read


def test_size_guard_counts_every_identifier_of_a_dataset(model):
    with pytest.raises(ValueError, match=r"shape \(5, 5\) \+ \(3, 5\) has 40 cells"):
        model.to_xarray(["Distance", "Hours"], max_cells=30)


def test_xarray_missing_is_a_clear_import_error(model, monkeypatch):
    monkeypatch.setitem(sys.modules, "xarray", None)
    with pytest.raises(ImportError, match=r"to_xarray needs the package xarray"):
        model["Distance"].to_xarray()


# ---- dense data in ------------------------------------------------------------------------------------


@pytest.mark.parametrize("name", [o[0] for o in OUTPUTS if o[0] != "Nothing"])
@pytest.mark.parametrize("via", ["to_xarray", "to_numpy"])
def test_round_trip_leaves_the_parameter_as_it_was(model, name, via):
    p = model[name]
    before = p.to_dict()
    p.assign(getattr(p, via)())
    assert p.to_dict() == before


def test_dataarray_transposed_and_with_a_label_subset(model):
    distance = model["Distance"]
    data = xr.DataArray([[1.0, np.nan], [2.0, 3.0], [0.0, 4.0]], dims=("j", "i"),
                        coords={"j": ["Rome", "Berlin", "Paris"], "i": ["Madrid", "Amsterdam"]})
    distance.assign(data, replace=False)
    assert distance.to_dict() == {("Amsterdam", "Berlin"): 3.0, ("Paris", "Rome"): 1420.0, ("Madrid", "Rome"): 1.0,
                                  ("Madrid", "Berlin"): 2.0, ("Amsterdam", "Paris"): 4.0}
    distance.assign(data)                                       # replace=True: only the array's values
    assert distance.to_dict() == {("Madrid", "Rome"): 1.0, ("Madrid", "Berlin"): 2.0, ("Amsterdam", "Berlin"): 3.0,
                                  ("Amsterdam", "Paris"): 4.0}


def test_nan_keeps_a_value_and_the_default_clears_it_without_replace(model):
    distance = model["Distance"]
    data = xr.DataArray([[np.nan, 0.0]], dims=("i", "j"), coords={"i": ["Amsterdam"], "j": ["Paris", "Berlin"]})
    distance.assign(data, replace=False)                        # Amsterdam->Berlin held the value 655
    assert distance.to_dict() == {("Paris", "Rome"): 1420.0}


def test_calendar_coords_go_in_as_dates(model):
    hours = model["Hours"]
    data = xr.DataArray([[1.0], [2.0]], dims=("i", "t"),
                        coords={"i": ["Rome", "Berlin"], "t": [np.datetime64("2025-03-05T00:00")]})
    hours.assign(data)
    assert hours.to_dict() == {(datetime.datetime(2025, 3, 5), "Rome"): 1.0,
                               (datetime.datetime(2025, 3, 5), "Berlin"): 2.0}


def test_dims_without_coords_are_taken_in_set_order(model):
    trucks = model["Trucks"]
    trucks.assign(xr.DataArray([4, 5], dims=("d",)))
    assert trucks.to_dict() == {"Amsterdam": 4, "Madrid": 5}


def test_ndarray_and_series(model):
    distance = model["Distance"]
    array = np.zeros((5, 5))
    array[3, 0] = 9.0
    distance.assign(array)
    assert distance.to_dict() == {("Madrid", "Amsterdam"): 9.0}
    series = pd.Series([1.0, np.nan, 2.0], index=pd.MultiIndex.from_tuples(
        [("Rome", "Paris"), ("Rome", "Berlin"), ("Berlin", "Paris")], names=["j", "i"]))
    distance.assign(series)
    assert distance.to_dict() == {("Paris", "Rome"): 1.0, ("Paris", "Berlin"): 2.0}
    label = model["Label"]
    label.assign(pd.Series(["east", "n/a"], index=pd.Index(["Berlin", "Paris"], name="i")))
    assert label.to_dict() == {"Berlin": "east"}


def test_element_parameters_take_names_and_dates(model):
    home = model["HomeDepot"]
    home.assign(np.array(["Amsterdam", "", "", None, "Madrid"], dtype=object))
    assert home.to_dict() == {"Amsterdam": "Amsterdam", "Rome": "Madrid"}
    start = model["Start"]
    start.assign(xr.DataArray(np.array(["2025-03-05", "NaT"], dtype="datetime64[ms]"), dims=("i",),
                              coords={"i": ["Berlin", "Rome"]}))
    assert start.to_dict() == {"Berlin": datetime.datetime(2025, 3, 5)}


def test_scalars_take_0d_arrays(model):
    model["Rate"].assign(np.array(2.5))
    assert model["Rate"].value == 2.5
    model["Rate"].assign(xr.DataArray(3.5))
    assert model["Rate"].value == 3.5
    model["Rate"].assign(np.array(np.nan))                      # no value: the default
    assert model["Rate"].value == 7.0


@pytest.mark.parametrize("data, message", [
    (np.zeros((5, 4)), r"Distance\(i, j\): a numpy array must have the shape of the index sets \(Cities, Cities\), "
                       r"\(5, 5\); the array's shape is \(5, 4\)"),
    (np.zeros(25), r"\(5, 5\); the array's shape is \(25,\)"),
    (xr.DataArray(np.zeros((5, 5)), dims=("i", "k")),
     r"the DataArray's dims \(i, k\) must be the index names \(i, j\)"),
    (xr.DataArray(np.zeros(5), dims=("i",)), r"the DataArray's dims \(i\) must be the index names"),
    (xr.DataArray(np.zeros((5, 4)), dims=("i", "j")),
     r"dim j has no coordinate, so it must have the size of Cities, 5"),
    (xr.DataArray([[1.0, 2.0]], dims=("i", "j"), coords={"i": ["Rome"], "j": ["Paris", "Paris"]}),
     r"the DataArray's coordinate j holds 'Paris' more than once"),
    (pd.Series([1.0], index=pd.MultiIndex.from_tuples([("Rome", "Paris")], names=["i", "x"])),
     r"the Series' index level names \('i', 'x'\) must be the index names \(i, j\)"),
])
def test_wrong_dense_data_is_refused_and_changes_nothing(model, data, message):
    distance = model["Distance"]
    before = distance.to_dict()
    with pytest.raises(ValueError, match=message):
        distance.assign(data)
    assert distance.to_dict() == before


@pytest.mark.parametrize("make", [
    lambda: xr.DataArray([[1.0, 2.0]], dims=("i", "j"), coords={"i": ["Lisbon"], "j": ["Paris", "Rome"]}),
    lambda: pd.Series([1.0], index=pd.MultiIndex.from_tuples([("Lisbon", "Paris")], names=["i", "j"])),
])
def test_unknown_labels_follow_extend(model, make):
    distance = model["Distance"]
    before = distance.to_dict()
    with pytest.raises(ormixpy.UnknownElementError, match="Lisbon"):
        distance.assign(make())
    assert distance.to_dict() == before
    assert "Lisbon" not in model["Cities"]
    distance.assign(make(), extend="skip")
    assert distance.to_dict() == {}
    distance.assign(make(), extend="add")
    assert distance["Lisbon", "Paris"] == 1.0
    assert model["Cities"].elements[-1] == "Lisbon"


def test_unknown_labels_of_empty_cells_are_never_looked_up(model):
    distance = model["Distance"]
    data = xr.DataArray([[np.nan], [5.0]], dims=("i", "j"), coords={"i": ["Lisbon", "Rome"], "j": ["Paris"]})
    distance.assign(data)
    assert distance.to_dict() == {("Rome", "Paris"): 5.0}


def test_dense_input_goes_through_the_table_import(model, monkeypatch):
    calls = []
    api = model.api
    real = api.add_values_dataframe_arrow

    class Spy:
        def __getattr__(self, name):
            return getattr(api, name)

        def add_values_dataframe_arrow(self, name, table, options):
            calls.append((name, table.schema, options))
            return real(name, table, options)

    monkeypatch.setattr(type(model), "api", property(lambda self: Spy()))
    model["Distance"].assign(np.eye(5), replace=False)
    (name, schema, options), = calls
    assert name == "Distance"
    assert [pa.types.is_dictionary(schema.field(k).type) for k in range(3)] == [True, True, False]
    assert options == {"extendType": "error", "update": True, "mapping": {}, "nulls": "error", "duplicates": "error",
                       "integers": "exact"}
