"""Import of Arrow tables into model identifiers: the column mapping, elements, values, batches."""

import datetime
import decimal

import pyarrow as pa
import pytest
from table_models import CITIES, exchange_model, value_at

import ormixpy
import ormixpy_cpp
from ormixpy import standin


def py_error(match):
    return pytest.raises(ormixpy.OrmixPyException, match=match)


class TestColumnMapping:
    @pytest.mark.parametrize("columns", [["i", "p"], ["p", "i"]])
    def test_column_order_does_not_matter(self, open_api, columns):
        api = open_api(exchange_model())
        data = {"i": ["Amsterdam", "Paris"], "p": [1.5, 3.0]}
        api.multi_add_values_dataframe_arrow(pa.table({c: data[c] for c in columns}), {})
        assert api.get_values("p") == {"Amsterdam": 1.5, "Paris": 3.0}
        assert value_at(api, "p", 3) == 3.0

    def test_a_renamed_column_is_mapped_to_its_identifier(self, open_api):
        api = open_api(exchange_model())
        table = pa.table({"city": ["Berlin"], "price": [2.5]})
        api.add_values_dataframe_arrow("p", table, {"mapping": {"city": "i", "price": "p"}})
        assert api.get_values("p") == {"Berlin": 2.5}

    def test_a_mapping_that_is_no_dict_is_converted(self, open_api):
        api = open_api(exchange_model())
        table = pa.table({"i": ["Berlin"], "price": [2.5]})
        api.multi_add_values_dataframe_arrow(table, {"mapping": [("price", "p")]})
        assert api.get_values("p") == {"Berlin": 2.5}

    def test_a_name_no_column_maps_to_is_refused(self, open_api):
        api = open_api(exchange_model())
        table = pa.table({"i": ["Berlin"], "price": [2.5]})
        with py_error(r"^\[add_values_dataframe_arrow\] Identifier p not present in dataframe$") as e:
            api.add_values_dataframe_arrow("p", table, {})
        assert e.value.code == 100

    @pytest.mark.parametrize(("table", "options", "message"), [
        (pa.table({"i": ["Amsterdam"], "j": ["Berlin"], "d": [1.0], "r": [2.0]}), {},
         r"^\[getSharedIndexDomain\] Identifier r has different index domain than the first identifier$"),
        (pa.table({"p": [1.0]}), {}, r"^\[createColumnMapping\] Domain index i not present in table$"),
        (pa.table({"j": ["Paris"], "d": [1.0]}), {}, r"^\[createColumnMapping\] Domain index i not present in table$"),
        (pa.table({"i": ["Paris"], "j": ["Paris"], "p": [1.0]}), {},
         r"^\[createColumnMapping\] Index j is not in the index domain of the identifiers$"),
        (pa.table({"i": ["Paris"], "p": [1.0], "Cities": ["Paris"]}), {},
         r"^\[createColumnMapping\] Invalid identifier type 1 for identifier 'Cities'$"),
        (pa.table({"i": ["Paris"], "p": [1.0], "c": ["Paris"]}), {"mapping": {"c": "Cities"}},
         r"^\[createColumnMapping\] Invalid identifier type 1 for identifier 'Cities'$"),
    ])
    def test_tables_the_mapping_refuses(self, open_api, table, options, message):
        api = open_api(exchange_model(data={"p": {"Berlin": 9.0}}))
        with py_error(message):
            api.multi_add_values_dataframe_arrow(table, options)
        # Refused before anything was emptied or written.
        assert api.get_values("p") == {"Berlin": 9.0}

    def test_a_name_that_is_no_identifier_fails_in_the_host(self, open_api):
        api = open_api(exchange_model())
        with pytest.raises(ormixpy_cpp.OrmixException, match="^Error code: 101, "):
            api.multi_add_values_dataframe_arrow(pa.table({"i": ["Paris"], "nosuch": [1.0]}), {})

    def test_a_non_calendar_set_is_a_column_without_transfer_under_skip(self, open_api):
        api = open_api(exchange_model())
        table = pa.table({"i": ["Paris"], "p": [1.0], "Cities": ["Rome"]})
        api.multi_add_values_dataframe_arrow(table, {"validationType": "skip"})
        assert api.get_values("p") == {"Paris": 1.0}
        assert api.get_set_values("Cities") == CITIES

    @pytest.mark.parametrize(("extend", "added"), [("Filter", True), ("FILTER", True), ("filter", False)])
    def test_extend_type_texts_are_exact(self, open_api, extend, added):
        api = open_api(exchange_model())
        api.multi_add_values_dataframe_arrow(pa.table({"i": ["Rome"], "p": [1.0]}), {"extendType": extend})
        assert ("Rome" in api.get_set_values("Cities")) == added


class TestTableSources:
    def test_pandas_frame_gives_the_same_model_as_a_pyarrow_table(self, open_api):
        pd = pytest.importorskip("pandas")
        data = {"i": ["Paris", "Rome", "Amsterdam"], "j": ["Berlin", "Paris", "Rome"], "d": [1.5, None, 3.0]}
        results = []
        for table in (pa.table(data), pd.DataFrame(data)):
            api = open_api(exchange_model())
            api.multi_add_values_dataframe_arrow(table, {})
            results.append((api.get_values("d"), api.get_set_values("Cities")))
        assert results[0] == results[1]
        assert results[0][0] == {("Paris", "Berlin"): 1.5, ("Amsterdam", "Rome"): 3.0}

    def test_record_batch_reader_is_read_as_a_stream(self, open_api):
        api = open_api(exchange_model())
        batches = [pa.record_batch({"i": ["Paris"], "p": [1.0]}), pa.record_batch({"i": ["Berlin"], "p": [2.0]})]
        reader = pa.RecordBatchReader.from_batches(batches[0].schema, batches)
        api.add_values_dataframe_arrow("p", reader, {})
        assert api.get_values("p") == {"Berlin": 2.0, "Paris": 1.0}

    def test_a_table_without_columns_is_refused(self, open_api):
        api = open_api(exchange_model())
        with py_error(r"^\[copyDataframeToOrmix\] The table has no columns$"):
            api.multi_add_values_dataframe_arrow(pa.table({}), {})

    @pytest.mark.parametrize(("table", "type_name"), [
        ({"i": ["Paris"]}, "dict"),
        (None, "NoneType"),
        ([1, 2], "list"),
    ])
    def test_other_objects_are_refused_naming_their_type(self, open_api, table, type_name):
        api = open_api(exchange_model())
        with py_error(r"^\[multi_add_values_dataframe_arrow\] Expected a pyarrow\.Table or an object offering the "
                      r"Arrow PyCapsule stream protocol .*, got " + type_name + "$"):
            api.multi_add_values_dataframe_arrow(table, {})
        with py_error(r"^\[add_values_dataframe_arrow\] Expected a pyarrow\.Table .*, got " + type_name + "$"):
            api.add_values_dataframe_arrow("p", table, {})


class TestElements:
    @pytest.mark.parametrize(("extend", "outcome"), [
        ("extend", "added"),
        ("filter", "skipped"),
        ("error", "Element 'Rome' not found in set Cities"),
    ])
    def test_missing_element_of_a_plain_set(self, open_api, extend, outcome):
        api = open_api(exchange_model())
        table = pa.table({"i": ["Paris", "Rome"], "p": [1.0, 2.0]})
        if outcome == "added":
            api.multi_add_values_dataframe_arrow(table, {"extendType": extend})
            assert api.get_values("p") == {"Paris": 1.0, "Rome": 2.0}
            assert api.get_set_values("Cities") == CITIES + ["Rome"]
        elif outcome == "skipped":
            api.multi_add_values_dataframe_arrow(table, {"extendType": extend})
            assert api.get_values("p") == {"Paris": 1.0}
            assert api.get_set_values("Cities") == CITIES
        else:
            with py_error("^" + outcome + "$") as e:
                api.multi_add_values_dataframe_arrow(table, {"extendType": extend})
            assert e.value.code == 100
            assert api.get_set_values("Cities") == CITIES

    @pytest.mark.parametrize(("extend", "message"), [
        ("extend", "Element 'z' cannot be added to read-only set Frozen"),
        ("filter", None),
        ("error", "Element 'z' cannot be added to read-only set Frozen"),
    ])
    def test_missing_element_of_a_read_only_set(self, open_api, extend, message):
        api = open_api(exchange_model())
        table = pa.table({"k": ["x", "z"], "pk": [1.0, 2.0]})
        if message is None:
            api.multi_add_values_dataframe_arrow(table, {"extendType": extend})
            assert api.get_values("pk") == {"x": 1.0}
        else:
            with py_error("^" + message + "$"):
                api.multi_add_values_dataframe_arrow(table, {"extendType": extend})
        assert api.get_set_values("Frozen") == ["x", "y"]

    def test_a_date_outside_the_calendar(self, open_api):
        api = open_api(exchange_model())
        table = pa.table({"t": pa.array([datetime.datetime(2024, 1, 2), datetime.datetime(2025, 3, 4, 5, 6, 7)],
                                        pa.timestamp("s")), "pt": [1.0, 2.0]})
        with py_error("^Date '2025-03-04 05:06:07' cannot be added to read-only calendar Days$"):
            api.multi_add_values_dataframe_arrow(table, {})
        api.multi_add_values_dataframe_arrow(table, {"extendType": "filter"})
        assert api.get_values("pt") == {datetime.datetime(2024, 1, 2): 1.0}

    @pytest.mark.parametrize("column", [
        pa.array(["Paris", None, "Berlin"]),
        pa.array(["Paris", "", "Berlin"]),
        pa.array(["Paris", "", "Berlin"], pa.large_string()),
    ])
    def test_null_or_empty_text_index_cell_skips_the_row(self, open_api, column):
        api = open_api(exchange_model())
        api.multi_add_values_dataframe_arrow(pa.table({"i": column, "p": [1.0, 2.0, 3.0]}), {})
        assert api.get_values("p") == {"Berlin": 3.0, "Paris": 1.0}
        assert api.get_set_values("Cities") == CITIES

    @pytest.mark.parametrize("type_", [pa.int8(), pa.int16(), pa.int32(), pa.int64(), pa.uint8(), pa.uint64()])
    def test_integer_index_cells_find_the_element_named_by_their_decimal_text(self, open_api, type_):
        api = open_api(exchange_model())
        api.multi_add_values_dataframe_arrow(pa.table({"n": pa.array([7, 1], type_), "pn": [7.5, 1.5]}), {})
        assert api.get_values("pn") == {"1": 1.5, "7": 7.5}

    def test_a_missing_integer_element_is_named_in_the_error(self, open_api):
        api = open_api(exchange_model())
        with py_error("^Integer '5' not found in set Numbers$"):
            api.multi_add_values_dataframe_arrow(pa.table({"n": [7, 5], "pn": [7.5, 5.5]}), {"extendType": "error"})

    def test_a_null_integer_index_cell_raises(self, open_api):
        api = open_api(exchange_model())
        table = pa.table({"n": pa.array([7, None], pa.int32()), "pn": [7.5, 1.5]})
        with py_error(r"^\[getElementFromRow\] Error reading integer element from row 1: "):
            api.multi_add_values_dataframe_arrow(table, {})

    def test_a_timestamp_column_over_a_plain_set_skips_every_row(self, open_api):
        api = open_api(exchange_model(data={"p": {"Paris": 4.0}}))
        table = pa.table({"i": pa.array([datetime.datetime(2024, 1, 1)], pa.timestamp("ms")), "p": [1.0]})
        api.multi_add_values_dataframe_arrow(table, {})
        assert api.get_values("p") == {}

    @pytest.mark.parametrize("column", [
        pa.array([datetime.date(2024, 1, 3)], pa.date32()),
        pa.array([datetime.date(2024, 1, 3)], pa.date64()),
        pa.array([datetime.datetime(2024, 1, 3, 17, 30)], pa.timestamp("us")),
        pa.array([datetime.datetime(2024, 1, 3, 17, 30)], pa.timestamp("ns", tz="UTC")),
    ])
    def test_date_cells_find_their_calendar_period(self, open_api, column):
        api = open_api(exchange_model())
        api.multi_add_values_dataframe_arrow(pa.table({"t": column, "pt": [2.0]}), {})
        assert api.get_values("pt") == {datetime.datetime(2024, 1, 3): 2.0}

    def test_an_index_column_of_doubles_cannot_hold_elements(self, open_api):
        api = open_api(exchange_model())
        with py_error(r"^\[getElementFromRow\] Unexpected transfer-type 4 while reading element from row 0$"):
            api.multi_add_values_dataframe_arrow(pa.table({"i": [1.0], "p": [1.0]}), {})

    def test_element_parameter_cell_missing_from_its_range_under_filter(self, open_api):
        api = open_api(exchange_model())
        table = pa.table({"i": ["Paris", "Berlin"], "hub": ["Rome", "Amsterdam"], "p": [1.0, 2.0]})
        api.multi_add_values_dataframe_arrow(table, {"extendType": "filter"})
        assert api.get_values("hub") == {"Berlin": "Amsterdam"}
        assert api.get_values("p") == {"Berlin": 2.0, "Paris": 1.0}


class TestValues:
    def test_null_value_cells_assign_nothing_and_leave_the_other_columns(self, open_api):
        api = open_api(exchange_model())
        table = pa.table({"i": ["Paris", "Berlin"], "p": [None, 2.0], "q": [5.0, None],
                          "lbl": [None, "second"]})
        api.multi_add_values_dataframe_arrow(table, {})
        assert api.get_values("p") == {"Berlin": 2.0}
        assert api.get_values("q") == {"Paris": 5.0}
        assert api.get_values("lbl") == {"Berlin": "second"}

    @pytest.mark.parametrize(("column", "expected"), [
        (pa.array([2.5, -2.5, 0.49]), [3, -3, 0]),
        (pa.array([2.5, -2.5, 0.49], pa.float32()), [3, -3, 0]),
        (pa.array([True, False, True]), [1, 0, 1]),
        (pa.array(["12", "-4", "true"]), [12, -4, 1]),
        (pa.array([12, -4, 0], pa.int64()), [12, -4, 0]),
    ])
    def test_cells_convert_to_an_integer_parameter(self, open_api, column, expected):
        api = open_api(exchange_model())
        api.multi_add_values_dataframe_arrow(pa.table({"i": CITIES, "cnt": column}), {})
        assert [value_at(api, "cnt", e) for e in (1, 2, 3)] == expected

    @pytest.mark.parametrize("column", [pa.array([2 ** 31], pa.int64()), pa.array([3e9])])
    def test_integers_beyond_32_bits_are_refused_not_cut(self, open_api, column):
        api = open_api(exchange_model())
        with py_error(r"^\[getValueFromRow\] Value .* on row 0 does not fit the 32-bit integer identifier 'cnt'$"):
            api.multi_add_values_dataframe_arrow(pa.table({"i": ["Paris"], "cnt": column}), {})

    @pytest.mark.parametrize(("column", "expected"), [
        (pa.array([1.25]), "1.25"),
        (pa.array([42], pa.int32()), "42"),
        (pa.array([False]), "0"),
        (pa.array(["text"]), "text"),
    ])
    def test_cells_convert_to_a_string_parameter(self, open_api, column, expected):
        api = open_api(exchange_model())
        api.multi_add_values_dataframe_arrow(pa.table({"i": ["Paris"], "lbl": column}), {})
        assert api.get_values("lbl") == {"Paris": expected}

    def test_date_cells_into_a_numeric_parameter_are_seconds(self, open_api):
        api = open_api(exchange_model())
        column = pa.array([datetime.datetime(1970, 1, 2)], pa.timestamp("s"))
        api.multi_add_values_dataframe_arrow(pa.table({"i": ["Paris"], "p": column}), {})
        assert api.get_values("p") == {"Paris": 86400.0}

    def test_a_date_without_a_calendar_date_is_reported_not_dropped(self, open_api):
        api = open_api(exchange_model())
        column = pa.array([0, None, 2 ** 62], pa.timestamp("s"))
        with py_error(r"^\[getValueFromRow\] Cannot read the value of row 2 for identifier 'p': Date-time at row 2 "):
            api.multi_add_values_dataframe_arrow(pa.table({"i": CITIES, "p": column}), {})

    def test_text_that_is_no_number_raises(self, open_api):
        api = open_api(exchange_model())
        with pytest.raises(RuntimeError, match="String value 'abc' contains invalid characters"):
            api.multi_add_values_dataframe_arrow(pa.table({"i": ["Paris"], "p": ["abc"]}), {})

    def test_a_value_column_of_an_unsupported_type(self, open_api):
        api = open_api(exchange_model())
        table = pa.table({"i": ["Paris"], "p": pa.array([decimal.Decimal("1.5")], pa.decimal128(5, 2)),
                          "q": [2.0]})
        with py_error(r"^\[getValueFromRow\] Unexpected transfer-type 0 while reading value from row 0$"):
            api.multi_add_values_dataframe_arrow(table, {})
        api.multi_add_values_dataframe_arrow(table, {"validationType": "skip"})
        assert api.get_values("p") == {}
        assert api.get_values("q") == {"Paris": 2.0}

    @pytest.mark.parametrize(("options", "expected"), [
        ({}, {"Paris": 1.0}),
        ({"update": False}, {"Paris": 1.0}),
        ({"update": None}, {"Paris": 1.0}),
        ({"update": True}, {"Amsterdam": 7.0, "Berlin": 8.0, "Paris": 1.0}),
        ({"update": 1}, {"Amsterdam": 7.0, "Berlin": 8.0, "Paris": 1.0}),
    ])
    def test_update_keeps_the_data_otherwise_it_is_emptied_first(self, open_api, options, expected):
        api = open_api(exchange_model(data={"p": {"Amsterdam": 7.0, "Berlin": 8.0, "Paris": 9.0}}))
        api.multi_add_values_dataframe_arrow(pa.table({"i": ["Paris"], "p": [1.0]}), options)
        assert api.get_values("p") == expected

    def test_a_column_of_nulls_leaves_its_identifier_empty(self, open_api):
        api = open_api(exchange_model(data={"p": {"Amsterdam": 7.0}}))
        api.multi_add_values_dataframe_arrow(pa.table({"i": ["Paris"], "p": pa.array([None], pa.float64())}), {})
        assert api.get_values("p") == {}

    def test_scalars_and_element_parameters(self, open_api):
        api = open_api(exchange_model())
        table = pa.table({"s": [2.5], "s_text": ["note"], "s_hub": ["Berlin"]})
        api.multi_add_values_dataframe_arrow(table, {})
        assert value_at(api, "s") == 2.5
        assert value_at(api, "s_text") == "note"
        assert api.get_values("s_hub") == {(): "Berlin"}

    def test_an_element_parameter_with_a_calendar_range_takes_dates(self, open_api):
        api = open_api(exchange_model())
        table = pa.table({"i": ["Paris"], "day": pa.array([datetime.date(2024, 1, 5)], pa.date32())})
        api.multi_add_values_dataframe_arrow(table, {})
        assert api.get_values("day") == {"Paris": datetime.datetime(2024, 1, 5)}

    def test_an_element_missing_from_a_subset_is_added_to_it_and_its_root(self, open_api):
        doc = exchange_model(standin.set_("Ports", ["Amsterdam"], subset_of="Cities"), standin.index("h", "Ports"),
                             standin.parameter("ph", ["h"]))
        api = open_api(doc)
        api.multi_add_values_dataframe_arrow(pa.table({"h": ["Paris", "Oslo"], "ph": [1.0, 2.0]}), {})
        assert api.get_set_values("Ports") == ["Amsterdam", "Paris", "Oslo"]
        assert "Oslo" in api.get_set_values("Cities")
        assert api.get_values("ph") == {"Paris": 1.0, "Oslo": 2.0}


class TestBatches:
    @staticmethod
    def big_model(size):
        return standin.document("Big", [
            standin.set_("S", [f"e{k}" for k in range(size)]),
            standin.index("s", "S"),
            standin.parameter("v", ["s"]),
            standin.parameter("w", ["s"], storage="integer"),
        ])

    def test_values_reach_the_host_in_batches_of_1024(self, open_api, probe):
        api = open_api(self.big_model(3000))
        table = pa.table({"s": [f"e{k}" for k in range(3000)], "v": [float(k + 1) for k in range(3000)]})
        probe.reset()
        api.multi_add_values_dataframe_arrow(table, {})
        assert [a["count"] for a in probe.arguments("OrmixValueAssignMulti")] == [1024, 1024, 952]
        assert len(api.get_values("v")) == 3000

    def test_an_error_at_row_5000_leaves_the_model_as_it_was(self, open_api):
        api = open_api(self.big_model(10000))
        api.add_values("v", {"e1": 3.0}, {})
        names = [f"e{k}" for k in range(10000)]
        names[5000] = "missing"
        table = pa.table({"s": names, "v": [float(k + 1) for k in range(10000)]})
        with py_error("^Element 'missing' not found in set S$"):
            api.multi_add_values_dataframe_arrow(table, {"extendType": "error"})
        # Every row is checked before the identifier is emptied or a batch sent.
        assert api.get_values("v") == {"e1": 3.0}

    def test_a_batch_the_host_rejects_raises_with_the_host_text(self, open_api, probe):
        api = open_api(self.big_model(2000))
        table = pa.table({"s": [f"e{k}" for k in range(2000)], "v": [1.0] * 2000})
        probe.fail("OrmixValueAssignMulti", 106, "value not valid\nsecond line", nth=2)
        message = r"^\[copyDataframeToOrmix\] error copying data to ORMIX: v: value not valid \(rows 1024 to 1999\)$"
        with py_error(message):
            api.multi_add_values_dataframe_arrow(table, {})
        assert len(api.get_values("v")) == 1024

    def test_an_element_batch_the_host_rejects_raises(self, open_api, probe):
        api = open_api(self.big_model(0))
        table = pa.table({"s": ["new"], "v": [1.0]})
        probe.fail("OrmixSetAddElementRecursiveMulti", 104, "set is read-only")
        with py_error(r"^\[copyDataframeToOrmix\] error copying data to ORMIX: .*set is read-only"):
            api.multi_add_values_dataframe_arrow(table, {})


class _Stream:
    """An object that offers only the Arrow stream protocol, around a table."""

    def __init__(self, table):
        self.table = table

    def __arrow_c_stream__(self, requested_schema=None):
        return self.table.__arrow_c_stream__(requested_schema)


@pytest.mark.parametrize("wrap", [lambda t: t, _Stream], ids=["pyarrow_table", "arrow_stream"])
def test_a_table_whose_buffers_sit_at_odd_addresses_is_read_exactly(open_api, wrap):
    """An IPC stream read in place from an odd offset gives buffers at odd addresses (as a table
    unpickled from a network frame may have): the import reads every value as it is."""
    api = open_api(exchange_model())
    table = pa.table({
        "i": ["Amsterdam", "Berlin", "Paris"],
        "p": [1.5, -2.25, 1e300],
        "cnt": pa.array([7, -8, 2**31 - 1], pa.int64()),
        "lbl": ["a", "\ufeffb", "\u00e4\u00f6"],
        "hub": ["Paris", "Amsterdam", "Berlin"],
    })
    sink = pa.BufferOutputStream()
    with pa.ipc.new_stream(sink, table.schema) as writer:
        writer.write_table(table)
    shifted = pa.py_buffer(b"\0" + sink.getvalue().to_pybytes()).slice(1)
    odd = pa.ipc.open_stream(shifted).read_all()
    assert odd.equals(table)
    assert any(b is not None and b.address % 8 for c in odd.columns for b in c.chunk(0).buffers())
    api.multi_add_values_dataframe_arrow(wrap(odd), {})
    for name in ("p", "cnt", "lbl", "hub"):
        assert api.get_values(name) == dict(zip(table.column("i").to_pylist(), table.column(name).to_pylist()))
