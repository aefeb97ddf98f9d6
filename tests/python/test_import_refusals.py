"""A refused import changes nothing: every check the module can make runs before the first change
to the model. Also the refusals of add_values, add_set_values and add_value, identifiers named
twice, uint64 cells, and what a refusal by the runtime after writing began reports."""

import datetime
import decimal

import pyarrow as pa
import pytest
from table_models import CITIES, exchange_model

import ormixpy
import ormixpy_cpp
from ormixpy import standin

INITIAL = {
    "p": {"Amsterdam": 1.0, "Berlin": 2.0},
    "cnt": {"Paris": 7},
    "lbl": {"Berlin": "old"},
    "hub": {"Paris": "Berlin"},
    "pn": {"1": 4.0},
    "pk": {"x": 5.0},
    "d": {("Paris", "Berlin"): 9.0},
}
WATCHED = ["p", "q", "cnt", "lbl", "hub", "day", "pn", "pk", "d", "pt", "s"]
SETS = ["Cities", "Numbers", "Frozen", "Letters", "Days"]


def snapshot(api, probe):
    return ({name: api.get_values(name) for name in WATCHED},
            {name: api.get_set_values(name) for name in SETS},
            probe.live_handles())


def py_error(match):
    return pytest.raises(ormixpy.OrmixPyException, match=match)


def assert_import_refused_unchanged(api, probe, table, options, message):
    """The import of `table` raises `message`; nothing was emptied, no element made, no value sent."""
    before = snapshot(api, probe)
    probe.reset()
    with pytest.raises((ormixpy.OrmixPyException, RuntimeError), match=message):
        api.multi_add_values_dataframe_arrow(table, options)
    for entry in ("OrmixIdentifierEmpty", "OrmixSetElementNumber", "OrmixValueAssignMulti",
                  "OrmixSetAddElementRecursiveMulti"):
        assert probe.calls(entry) == 0, entry
    assert snapshot(api, probe) == before


# Each table is good up to its last row (or its last column), where the module finds what it
# refuses; the columns before it would already have been emptied and written row by row.
REFUSED_IMPORTS = [
    pytest.param(pa.table({"i": ["Paris", "Rome"], "p": [1.0, 2.0]}), {"extendType": "error"},
                 "^Element 'Rome' not found in set Cities$", id="unknown-element-under-error"),
    pytest.param(pa.table({"k": ["x", "z"], "pk": [1.0, 2.0]}), {},
                 "^Element 'z' cannot be added to read-only set Frozen$", id="read-only-set-under-extend"),
    pytest.param(pa.table({"i": ["Paris", "Berlin"], "hub": ["Berlin", "Oslo"]}), {"extendType": "error"},
                 "^Element 'Oslo' not found in set Cities$", id="element-value-under-error"),
    pytest.param(pa.table({"i": ["Paris", "Berlin"], "cnt": pa.array([1, 2 ** 31], pa.int64())}), {},
                 r"^\[getValueFromRow\] Value 2147483648 on row 1 does not fit the 32-bit integer identifier 'cnt'$",
                 id="integer-out-of-range"),
    pytest.param(pa.table({"i": ["Paris", "Berlin"], "cnt": pa.array([1, 2 ** 64 - 1], pa.uint64())}), {},
                 r"^\[getValueFromRow\] Value 18446744073709551615 on row 1 does not fit the 32-bit integer "
                 r"identifier 'cnt'$", id="uint64-into-integer"),
    pytest.param(pa.table({"n": pa.array([1, 2 ** 63], pa.uint64()), "pn": [1.0, 2.0]}), {},
                 r"^\[getElementFromRow\] Integer 9223372036854775808 on row 1 of column 'n' is out of range$",
                 id="uint64-index-cell"),
    pytest.param(pa.table({"n": pa.array([1, None], pa.int32()), "pn": [1.0, 2.0]}), {},
                 r"^\[getElementFromRow\] Error reading integer element from row 1: the cell is null$",
                 id="null-integer-index-cell"),
    pytest.param(pa.table({"i": ["Paris", "Berlin"], "p": ["1.5", "abc"]}), {},
                 "String value 'abc' contains invalid characters", id="text-that-is-no-number"),
    pytest.param(pa.table({"i": ["Paris"], "q": [3.0],
                           "p": pa.array([decimal.Decimal("1.5")], pa.decimal128(5, 2))}), {},
                 r"^\[getValueFromRow\] Unexpected transfer-type 0 while reading value from row 0$",
                 id="unsupported-value-column"),
    pytest.param(pa.table({"i": [1.0], "p": [1.0]}), {},
                 r"^\[getElementFromRow\] Unexpected transfer-type 4 while reading element from row 0$",
                 id="index-column-of-doubles"),
    pytest.param(pa.table({"i": ["Paris", "Berlin"], "p": pa.array([0, 2 ** 62], pa.timestamp("s"))}), {},
                 r"^\[getValueFromRow\] Cannot read the value of row 1 for identifier 'p': Date-time at row 1 ",
                 id="date-without-calendar-date"),
    pytest.param(pa.table({"i": pa.array([b"Paris", b"\xff"], pa.binary()), "p": [1.0, 2.0]}), {},
                 r"^\[getElementFromRow\] The cell of row 1 of column 'i' is not valid UTF-8 text$",
                 id="binary-that-is-no-utf8"),
    pytest.param(pa.table({"i": ["Paris"], "p": [1.0], "price": [2.0]}), {"mapping": {"price": "p"}},
                 r"^\[copyDataframeToOrmix\] Identifier p is named by more than one column \('p' and 'price'\)$",
                 id="two-columns-mapped-to-one-identifier"),
    pytest.param(pa.Table.from_arrays([pa.array(["Paris"]), pa.array([1.0]), pa.array([2.0])], names=["i", "p", "p"]),
                 {}, r"^\[copyDataframeToOrmix\] Identifier p is named by more than one column \('p' and 'p'\)$",
                 id="repeated-column-name"),
    pytest.param(pa.table({"i": ["Paris"], "p": [1.0], "Days": pa.array([datetime.date(2024, 1, 2)])}), {},
                 r"^\[copyDataframeToOrmix\] Identifier 'Days' is read-only$", id="read-only-value-identifier"),
    pytest.param(pa.table({"i": ["Paris", "x" * 256], "p": [1.0, 2.0]}), {},
                 r"^\[getElementFromRow\] Element name 'x{40}\.\.\.' on row 1 of column 'i' for set 'Cities' has 256 "
                 r"characters; element names have at most 255$", id="element-name-too-long"),
    pytest.param(pa.table({"i": ["Paris", "Ro\0me"], "p": [1.0, 2.0]}), {},
                 r"^\[getElementFromRow\] Element name 'Ro\\x00me' on row 1 of column 'i' for set 'Cities' contains a "
                 r"NUL character at position 2$", id="element-name-with-nul"),
    pytest.param(pa.table({"i": ["Paris", "Berlin"], "lbl": ["fine", "a\0b"]}), {},
                 r"^\[getValueFromRow\] Text 'a\\x00b' on row 1 for identifier 'lbl' contains a NUL character at "
                 r"position 1$",
                 id="text-with-nul"),
]


# The strictness options of the import: each refusal comes from the import's reading pass, before
# anything changes, through a table and through a dictionary alike. (table, options, message)
NAN = float("nan")
STRICT_REFUSALS = [
    pytest.param(pa.table({"i": ["Paris", "Berlin"], "p": [1.0, None]}), {"nulls": "error"},
                 "^Value cell of row 1 of column 'p' is null$", id="null-value"),
    pytest.param(pa.table({"i": ["Paris", "Berlin"], "p": [NAN, 2.0]}), {"nulls": "error"},
                 "^Value cell of row 0 of column 'p' is NaN$", id="nan-value"),
    pytest.param(pa.table({"i": ["Paris", "Berlin"], "p": ["1.5", "nan"]}), {"nulls": "error"},
                 "^Value cell of row 1 of column 'p' is NaN$", id="nan-text-value"),
    pytest.param(pa.table({"i": ["Paris", "Berlin"], "p": ["1.5", ""]}), {"nulls": "error"},
                 "^Value cell of row 1 of column 'p' is empty$", id="empty-text-for-a-number"),
    pytest.param(pa.table({"i": ["Paris", "Berlin"], "price": [1.0, None]}),
                 {"nulls": "error", "mapping": {"price": "p"}},
                 "^Value cell of row 1 of column 'price' is null$", id="null-value-of-a-mapped-column"),
    pytest.param(pa.table({"i": ["Paris", None], "p": [1.0, 2.0]}), {"nulls": "error"},
                 "^Element cell of row 1 of column 'i' is null$", id="null-element"),
    pytest.param(pa.table({"i": ["Paris", ""], "p": [1.0, 2.0]}), {"nulls": "error"},
                 "^Element cell of row 1 of column 'i' is empty$", id="empty-element"),
    pytest.param(pa.table({"i": ["Paris", "  "], "p": [1.0, 2.0]}), {"nulls": "error"},
                 "^Element cell of row 1 of column 'i' holds only blanks$", id="blank-element"),
    pytest.param(pa.table({"i": pa.array(["Paris", None]).dictionary_encode(), "p": [1.0, 2.0]}), {"nulls": "error"},
                 "^Element cell of row 1 of column 'i' is null$", id="null-element-in-a-dictionary-column"),
    pytest.param(pa.table({"i": ["Paris", "Berlin"], "day": pa.array([datetime.date(2024, 1, 2), None])}),
                 {"nulls": "error"}, "^Element cell of row 1 of column 'day' is null$", id="null-date-element-value"),
    pytest.param(pa.table({"i": ["Paris", "Berlin"], "hub": ["Berlin", None]}), {"nulls": "error"},
                 "^Element cell of row 1 of column 'hub' is null$", id="null-element-value"),
    pytest.param(pa.table({"i": ["Paris", "Berlin"], "cnt": [1.0, 2.5]}), {"integers": "exact"},
                 "^Value 2.5 on row 1 is not a whole number for the integer identifier 'cnt'$", id="fraction"),
    pytest.param(pa.table({"i": ["Paris", "Berlin"], "cnt": [1.0, 3.0000001]}), {"integers": "exact"},
                 "^Value 3.0000001 on row 1 is not a whole number for the integer identifier 'cnt'$",
                 id="small-fraction"),
    pytest.param(pa.table({"i": ["Paris", "Berlin", "Paris"], "p": [1.0, 2.0, 3.0]}), {"duplicates": "error"},
                 r"^Rows 0 and 2 both hold the tuple \('Paris'\) of the columns \(i\)$", id="duplicate"),
    pytest.param(pa.table({"i": ["Paris", "Berlin", "Paris"], "j": ["Rome", "Rome", "Rome"], "d": [1.0, 2.0, 3.0]}),
                 {"duplicates": "error"},
                 r"^Rows 0 and 2 both hold the tuple \('Paris', 'Rome'\) of the columns \(i, j\)$",
                 id="duplicate-of-new-elements"),
    pytest.param(pa.table({"i": ["Paris", "Amsterdam", " Paris "], "p": [1.0, 2.0, 3.0]}), {"duplicates": "error"},
                 r"^Rows 0 and 2 both hold the tuple \('Paris'\) of the columns \(i\)$", id="duplicate-up-to-blanks"),
    pytest.param(pa.table({"i": ["Rome", "Oslo", " Rome"], "p": [1.0, 2.0, 3.0]}), {"duplicates": "error"},
                 r"^Rows 0 and 2 both hold the tuple \('Rome'\) of the columns \(i\)$",
                 id="duplicate-new-name-up-to-blanks"),
    pytest.param(pa.table({"s": [1.0, 2.0]}), {"duplicates": "error"},
                 "^Rows 0 and 1 both hold values of the same identifiers, which have no indices$",
                 id="duplicate-scalar-rows"),
]


# The strictness options through add_values. (identifier, values, options, message)
STRICT_DICT_REFUSALS = [
    ("p", {"Paris": 1.0, "Berlin": NAN}, {"nulls": "error"}, "^Value cell of row 1 of column 'p' is NaN$"),
    ("p", {"Paris": 1.0, "": 2.0}, {"nulls": "error"}, "^Element cell of row 1 of column 'i' is empty$"),
    ("hub", {"Paris": "Berlin", "Berlin": ""}, {"nulls": "error"},
     "^Element cell of row 1 of column 'hub' is empty$"),
    ("cnt", {"Paris": 1, "Berlin": 2.5}, {"integers": "exact"},
     "^Value 2.5 of key 'Berlin' on row 1 is not a whole number for the integer identifier 'cnt'$"),
    ("p", {"Paris": 1.0, "Berlin": 2.0, " Paris": 3.0}, {"duplicates": "error"},
     r"^Rows 0 and 2 both hold the tuple \('Paris'\) of the columns \(i\)$"),
    ("d", {("Paris", "Rome"): 1.0, ("Paris", "Rome "): 2.0}, {"duplicates": "error"},
     r"^Rows 0 and 1 both hold the tuple \('Paris', 'Rome'\) of the columns \(i, j\)$"),
]


class TestRefusedImportChangesNothing:
    @pytest.mark.parametrize(("table", "options", "message"), REFUSED_IMPORTS + STRICT_REFUSALS)
    def test_model_and_handles_equal_the_snapshot(self, open_api, probe, table, options, message):
        api = open_api(exchange_model(data=INITIAL))
        assert_import_refused_unchanged(api, probe, table, options, message)

    def test_the_same_tables_change_nothing_through_add_values_dataframe_arrow(self, open_api, probe):
        api = open_api(exchange_model(data=INITIAL))
        before = snapshot(api, probe)
        for param in REFUSED_IMPORTS:
            table, options, _ = param.values
            with pytest.raises((ormixpy.OrmixPyException, RuntimeError)):
                api.add_values_dataframe_arrow(table.column_names[-1], table, options)
        assert snapshot(api, probe) == before

    @pytest.mark.parametrize(("name", "values", "options", "message"), [
        ("p", {"Paris": 1.0, "Rome": 2.0}, {"extendType": "error"}, "^Element 'Rome' not found in set Cities$"),
        ("cnt", {"Paris": 1, "Berlin": 2 ** 31}, {},
         r"^\[copyDictToDataFrame\] Value 2147483648 of key 'Berlin' does not fit the 32-bit integer identifier "
         r"'cnt'$"),
        ("cnt", {"Paris": 1.0, "Berlin": 1e10}, {},
         r"^\[copyDictToDataFrame\] Value 10000000000\.0 of key 'Berlin' does not fit the 32-bit integer "
         r"identifier 'cnt'$"),
        ("cnt", {"Paris": float("nan")}, {},
         r"^\[copyDictToDataFrame\] Value nan of key 'Paris' does not fit the 32-bit integer identifier 'cnt'$"),
        ("pk", {"x": 1.0, "z": 2.0}, {}, "^Element 'z' cannot be added to read-only set Frozen$"),
        ("hub", {"Paris": "Amsterdam", "Berlin": "Oslo"}, {"extendType": "error"},
         "^Element 'Oslo' not found in set Cities$"),
        *STRICT_DICT_REFUSALS,
    ])
    def test_add_values(self, open_api, probe, name, values, options, message):
        api = open_api(exchange_model(data=INITIAL))
        before = snapshot(api, probe)
        with py_error(message):
            api.add_values(name, values, options)
        assert snapshot(api, probe) == before

    @pytest.mark.parametrize(("tuple_", "value", "message"), [
        ([3], "Oslo", r"^\[add_value\] Element 'Oslo' not found in set Cities$"),
        ([9], "Paris", "^Error code: 105, "),
    ])
    def test_add_value_checks_tuple_and_element_before_emptying(self, open_api, probe, tuple_, value, message):
        api = open_api(exchange_model(data=INITIAL))
        before = snapshot(api, probe)
        with pytest.raises((ormixpy.OrmixPyException, ormixpy_cpp.OrmixException), match=message):
            api.add_value("hub", ormixpy_cpp.int_vector(tuple_), value, {})
        assert snapshot(api, probe) == before

    def test_add_set_values_a_refused_name_leaves_the_set_as_it_was(self, open_api, probe):
        api = open_api(exchange_model(data=INITIAL))
        before = snapshot(api, probe)
        probe.fail("OrmixSetAddElementRecursive", 107, "name refused", nth=3)
        with pytest.raises(ormixpy_cpp.OrmixException, match="name refused") as e:
            api.add_set_values("Letters", ["a", "new1", "new2", "new3"])
        assert e.value.code == 107
        assert snapshot(api, probe) == before
        api.add_set_values("Letters", ["b", "c"])
        assert api.get_set_values("Letters") == ["b", "c"]

    def test_add_set_values_of_a_parameter_leaves_its_data(self, open_api, probe):
        api = open_api(exchange_model(data=INITIAL))
        before = snapshot(api, probe)
        with pytest.raises(ormixpy_cpp.OrmixException):
            api.add_set_values("p", ["Paris"])
        assert snapshot(api, probe) == before


class TestUint64Cells:
    def test_double_targets_take_the_value_as_a_double_allows(self, open_api):
        api = open_api(exchange_model())
        column = pa.array([2 ** 64 - 1, 2 ** 63, 5], pa.uint64())
        api.multi_add_values_dataframe_arrow(pa.table({"i": CITIES, "p": column, "lbl": column}), {})
        assert api.get_values("p") == {"Amsterdam": 2.0 ** 64, "Berlin": 2.0 ** 63, "Paris": 5.0}
        assert api.get_values("lbl") == {"Amsterdam": str(2 ** 64 - 1), "Berlin": str(2 ** 63), "Paris": "5"}

    def test_integers_below_2_to_63_still_name_elements(self, open_api):
        api = open_api(exchange_model())
        api.multi_add_values_dataframe_arrow(pa.table({"n": pa.array([7, 2 ** 63 - 1], pa.uint64()),
                                                       "pn": [1.0, 2.0]}), {})
        assert api.get_values("pn") == {"7": 1.0, str(2 ** 63 - 1): 2.0}


class TestAddValuesIntegers:
    @pytest.mark.parametrize(("value", "stored"), [
        (3, 3), (4.0, 4), (2.5, 3), (-2.5, -3), (0.49, 0), (-2147483648.0, -2147483648), (2147483647, 2147483647),
    ])
    def test_whole_and_fractional_floats_into_an_integer_parameter(self, open_api, value, stored):
        api = open_api(exchange_model())
        api.add_values("cnt", {"Paris": value}, {})
        assert api.get_value("cnt", ormixpy_cpp.int_vector([3])) == stored


class TestRefusalAfterWritingBegan:
    @staticmethod
    def big_model(size):
        return standin.document("Big", [
            standin.set_("S", [f"e{k}" for k in range(size)]),
            standin.index("s", "S"),
            standin.parameter("v", ["s"], data={"e0": 5.0}),
        ])

    def test_a_batch_the_runtime_refuses_names_identifier_and_rows(self, open_api, probe):
        api = open_api(self.big_model(3000))
        table = pa.table({"s": [f"e{k}" for k in range(3000)], "v": [1.0] * 3000})
        probe.fail("OrmixValueAssignMulti", 106, "value not valid\nsecond line", nth=2)
        with py_error(r"^\[copyDataframeToOrmix\] error copying data to ORMIX: v: value not valid "
                      r"\(rows 1024 to 2047\)$"):
            api.multi_add_values_dataframe_arrow(table, {})
        # The identifier was emptied and holds the first batch.
        assert len(api.get_values("v")) == 1024

    def test_an_element_the_runtime_refuses_to_create_names_element_and_row(self, open_api, probe):
        api = open_api(self.big_model(2))
        table = pa.table({"s": ["e0", "new1", "new2"], "v": [1.0, 2.0, 3.0]})
        # Every distinct name of an "extend" import is found or created with one call, in row order.
        probe.fail("OrmixSetElementNumber", 107, "no such name", nth=3)
        with py_error(r"^\[copyDataframeToOrmix\] error copying data to ORMIX: cannot add element 'new2' of row 2 "
                      r"to set S: "):
            api.multi_add_values_dataframe_arrow(table, {})

    def test_new_elements_are_created_in_row_order_across_index_columns(self, open_api):
        api = open_api(exchange_model())
        table = pa.table({"i": ["Rome", "Oslo"], "j": ["Lima", "Kiev"], "d": [1.0, 2.0]})
        api.multi_add_values_dataframe_arrow(table, {})
        assert api.get_set_values("Cities") == CITIES + ["Rome", "Lima", "Oslo", "Kiev"]
        assert api.get_values("d") == {("Rome", "Lima"): 1.0, ("Oslo", "Kiev"): 2.0}


class TestStrictImport:
    @pytest.mark.parametrize(("table", "options", "message"), STRICT_REFUSALS)
    def test_the_lenient_default_imports_the_table(self, open_api, table, options, message):
        # The same tables import without the option, and with its lenient value, alike.
        lenient = {key: {"nulls": "skip", "duplicates": "last", "integers": "round"}.get(key, value)
                   for key, value in options.items()}
        results = []
        for chosen in (lenient, {k: v for k, v in options.items() if k == "mapping"}):
            api = open_api(exchange_model(data=INITIAL))
            api.multi_add_values_dataframe_arrow(table, chosen)
            results.append(repr(snapshot_values(api)))  # repr: NaN values compare equal
        assert results[0] == results[1]

    def test_lenient_defaults_of_add_values(self, open_api):
        api = open_api(exchange_model())
        api.add_values("cnt", {"Paris": 2.5, "Berlin": 3.0}, {})
        api.add_values("p", {"Paris": 1.0, " Paris": 3.0, "": 4.0}, {})
        assert api.get_values("cnt") == {"Paris": 3, "Berlin": 3}
        assert api.get_values("p") == {"Paris": 3.0}

    def test_strict_options_accept_clean_data(self, open_api):
        api = open_api(exchange_model())
        strict = {"nulls": "error", "duplicates": "error", "integers": "exact"}
        # Rows in no particular order, new elements, whole doubles for an integer parameter.
        api.multi_add_values_dataframe_arrow(pa.table({"i": ["Paris", "Rome", "Amsterdam"], "j": ["Rome", "Paris", "Rome"],
                                                       "d": [1.0, 2.0, 3.0]}), strict)
        api.multi_add_values_dataframe_arrow(pa.table({"i": ["Paris", "Berlin"], "cnt": [4.0, -2.0]}), strict)
        api.add_values("p", {"Berlin": 1.0, "Amsterdam": 2.0}, strict)
        assert api.get_values("d") == {("Paris", "Rome"): 1.0, ("Rome", "Paris"): 2.0, ("Amsterdam", "Rome"): 3.0}
        assert api.get_values("cnt") == {"Paris": 4, "Berlin": -2}
        assert api.get_values("p") == {"Amsterdam": 2.0, "Berlin": 1.0}

    @pytest.mark.parametrize(("options", "error", "message"), [
        ({"nulls": "strict"}, ValueError, "Option 'nulls' must be 'skip' or 'error', not 'strict'"),
        ({"duplicates": "first"}, ValueError, "Option 'duplicates' must be 'last' or 'error', not 'first'"),
        ({"integers": "floor"}, ValueError, "Option 'integers' must be 'round' or 'exact', not 'floor'"),
        ({"nulls": True}, TypeError, "Option 'nulls' must be a str, not bool"),
    ])
    def test_option_values_are_checked(self, open_api, options, error, message):
        api = open_api(exchange_model(data=INITIAL))
        with pytest.raises(error) as info:
            api.multi_add_values_dataframe_arrow(pa.table({"i": ["Paris"], "p": [5.0]}), options)
        assert str(info.value) == message
        assert api.get_values("p") == INITIAL["p"]


def snapshot_values(api):
    return ({name: api.get_values(name) for name in WATCHED}, {name: api.get_set_values(name) for name in SETS})
