"""Round trips of real files: the Parquet and Arrow IPC files that Debian's apache-parquet-testing and
apache-arrow-testing packages install are imported into the parameters of a model generated for
them, exported again, and compared with what pyarrow reads."""

import pathlib

import pyarrow as pa
import pyarrow.ipc as ipc
import pyarrow.parquet as pq
import pytest

import ormixpy
from ormixpy import standin

ARROW_DATA = pathlib.Path("/usr/share/apache/arrow-testing/arrow-ipc-stream/integration/1.0.0-littleendian")
PARQUET_DATA = pathlib.Path("/usr/share/apache/parquet-testing/data")

# Values no file holds: a parameter does not store a value equal to its default.
NUMBER_DEFAULT = -1.234567e300
TEXT_DEFAULT = "\u2400unset"
INT32 = (-(2 ** 31), 2 ** 31 - 1)

DIVISORS = {"s": 1, "ms": 1000, "us": 1000 ** 2, "ns": 1000 ** 3}


def arrow_file(name):
    path = ARROW_DATA / name
    if not path.exists():
        pytest.skip(f"{path} is not installed (Debian package apache-arrow-testing)")
    return path


def parquet_file(name):
    path = PARQUET_DATA / name
    if not path.exists():
        pytest.skip(f"{path} is not installed (Debian package apache-parquet-testing)")
    return path


def truncated(value, divisor):
    quotient = abs(value) // divisor
    return quotient if value >= 0 else -quotient


def expected_values(column: pa.ChunkedArray):
    """What the model holds for each cell after the import, as the export gives it back (None for a
    null), and the parameter that takes the column. None when the column has no transfer."""
    t = column.type
    raw = column.combine_chunks()
    if pa.types.is_integer(t):
        values = raw.to_pylist()
        if t == pa.uint64():
            values = [None if v is None else (v - 2 ** 64 if v >= 2 ** 63 else v) for v in values]
        present = [v for v in values if v is not None]
        if all(INT32[0] <= v <= INT32[1] for v in present):
            return values, "integer"
        return [None if v is None else float(v) for v in values], "double"
    if pa.types.is_floating(t):
        return [None if v is None else float(v) for v in raw.to_pylist()], "double"
    if pa.types.is_boolean(t):
        return [None if v is None else float(v) for v in raw.to_pylist()], "double"
    if pa.types.is_string(t) or pa.types.is_large_string(t):
        return raw.to_pylist(), "string"
    if pa.types.is_date32(t):
        return [None if v is None else float(v * 86400) for v in raw.view(pa.int32()).to_pylist()], "double"
    if pa.types.is_date64(t):
        return [None if v is None else float(truncated(v, 1000)) for v in raw.view(pa.int64()).to_pylist()], "double"
    if pa.types.is_timestamp(t):
        divisor = DIVISORS[t.unit]
        return [None if v is None else float(truncated(v, divisor)) for v in raw.view(pa.int64()).to_pylist()], \
            "double"
    return None, None


def round_trip(open_api, table: pa.Table, source=None):
    """Imports `table` (or `source`, another object holding the same data) keyed by a new index over
    a set of row names, exports it again and compares every cell with what pyarrow read."""
    expected = {}
    parameters = []
    for name in table.column_names:
        values, kind = expected_values(table.column(name))
        if kind is None:
            continue
        expected[name] = values
        if kind == "string":
            parameters.append(standin.string_parameter(name, ["row"], default=TEXT_DEFAULT))
        elif kind == "integer":
            default = next(d for d in range(INT32[0] + 1, 0) if d not in set(values))
            parameters.append(standin.parameter(name, ["row"], storage=kind, default=default))
        else:
            parameters.append(standin.parameter(name, ["row"], storage=kind, default=NUMBER_DEFAULT))
    assert parameters, "the file has no column the exchange transfers"
    api = open_api(standin.document("Files", [standin.set_("Rows", []), standin.index("row", "Rows"),
                                              *parameters]))

    keys = pa.array([f"r{k}" for k in range(table.num_rows)])
    keyed = table.select(list(expected)).append_column("row", keys)
    api.multi_add_values_dataframe_arrow(keyed if source is None else source(keyed), {})

    exported = api.get_multi_values_dataframe_arrow(["row", *expected], [], False)
    assert exported.column_names == ["row", *expected]
    # Rows whose cells are all null hold nothing in the model and do not come back.
    kept = [k for k in range(table.num_rows) if any(expected[n][k] is not None for n in expected)]
    assert exported.column("row").to_pylist() == [f"r{k}" for k in kept]
    for name, values in expected.items():
        assert exported.column(name).to_pylist() == [values[k] for k in kept], name
    return api, expected


class TestArrowFiles:
    def test_primitive_columns_in_several_record_batches(self, open_api):
        reader = ipc.open_file(arrow_file("generated_primitive.arrow_file"))
        assert reader.num_record_batches > 1
        table = reader.read_all()
        _, expected = round_trip(open_api, table)
        assert {"bool_nullable", "int64_nonnullable", "uint64_nullable", "float32_nullable",
                "utf8_nullable"} <= set(expected)
        assert any(v is None for v in expected["utf8_nullable"])

    def test_a_stream_of_batches_through_the_capsule_protocol(self, open_api):
        path = arrow_file("generated_primitive.stream")
        table = ipc.open_stream(path).read_all()

        def stream(keyed):
            return pa.RecordBatchReader.from_batches(keyed.schema, keyed.to_batches(max_chunksize=5))

        round_trip(open_api, table, source=stream)

    def test_dates_and_timestamps_of_every_unit(self, open_api):
        table = ipc.open_file(arrow_file("generated_datetime.arrow_file")).read_all()
        _, expected = round_trip(open_api, table)
        # time32 and time64 columns have no transfer; dates and timestamps (with and without a time
        # zone) arrive as seconds since 1970.
        assert set(expected) == {f"f{k}" for k in (0, 1, *range(6, 15))}

    def test_decimal_columns_are_refused_or_skipped(self, open_api):
        table = ipc.open_file(arrow_file("generated_decimal.arrow_file")).read_all().select(["f0", "f7"])
        api = open_api(standin.document("Decimals", [
            standin.set_("Rows", []), standin.index("row", "Rows"),
            standin.parameter("f0", ["row"]), standin.parameter("f7", ["row"]), standin.parameter("n", ["row"]),
        ]))
        keyed = table.append_column("row", pa.array([f"r{k}" for k in range(table.num_rows)]))
        keyed = keyed.append_column("n", pa.array([float(k + 1) for k in range(table.num_rows)]))
        with pytest.raises(ormixpy.OrmixPyException, match=r"^\[getValueFromRow\] Unexpected transfer-type 0 "):
            api.multi_add_values_dataframe_arrow(keyed, {})
        api.multi_add_values_dataframe_arrow(keyed, {"validationType": "skip"})
        assert api.get_values("f0") == {} and len(api.get_values("n")) == table.num_rows


class TestParquetFiles:
    @pytest.mark.parametrize("name", ["alltypes_plain.parquet", "alltypes_tiny_pages.parquet",
                                      "datapage_v2.snappy.parquet", "int32_with_null_pages.parquet"])
    def test_round_trip(self, open_api, name):
        table = pq.read_table(parquet_file(name))
        round_trip(open_api, table)
