"""Table shapes of the Python data world: dictionary-encoded, view, large and binary string columns,
several chunks, pandas indexes and a table made the way polars makes it. Each shape imports into
the same model as the plain-string table it encodes."""

import pyarrow as pa
import pyarrow.compute as pc
import pytest
from table_models import exchange_model

import ormixpy

# Rows: a null index cell (the row is skipped), a new element (Rome, added under "extend"), a null
# value, a new element value (Oslo), a repeated element.
REFERENCE = {
    "i": ["Paris", "Rome", None, "Berlin", "Amsterdam", "Paris"],
    "hub": ["Berlin", None, "Paris", "Oslo", "Berlin", "Amsterdam"],
    "lbl": ["a", "b", None, "d", "", "f"],
    "p": [1.0, None, 3.0, 4.0, 5.0, 6.0],
}
TEXT_COLUMNS = ["i", "hub", "lbl"]
WATCHED = ["p", "lbl", "hub"]


def reference_table():
    return pa.table({"i": pa.array(REFERENCE["i"]), "hub": pa.array(REFERENCE["hub"]),
                     "lbl": pa.array(REFERENCE["lbl"]), "p": pa.array(REFERENCE["p"])})


def with_texts(convert):
    """The reference table with each text column converted by `convert(array)`."""
    table = reference_table()
    return pa.table({name: convert(table.column(name).combine_chunks()) if name in TEXT_COLUMNS
                     else table.column(name) for name in table.column_names})


def chunked(table, sizes):
    """The table with every column cut into chunks of the given sizes (0 makes an empty chunk)."""
    starts = [sum(sizes[:k]) for k in range(len(sizes))]
    return pa.concat_tables([table.slice(start, size) for start, size in zip(starts, sizes)])


def dictionary(index_type, value_type=pa.string()):
    def convert(array):
        encoded = array.dictionary_encode()
        return pa.DictionaryArray.from_arrays(encoded.indices.cast(index_type), encoded.dictionary.cast(value_type))
    return convert


def per_chunk_dictionaries(table):
    """Each chunk dictionary-encodes its text columns with a dictionary of its own (in reverse order
    of first appearance, so that the same text has different indices in different chunks)."""
    batches = []
    for start, size in ((0, 2), (2, 3), (5, 1)):
        part = table.slice(start, size)
        columns = {}
        for name in table.column_names:
            column = part.column(name).combine_chunks()
            if name in TEXT_COLUMNS:
                values = pa.array(list(reversed(pc.unique(column.drop_null()).to_pylist())), pa.string())
                indices = pc.index_in(column, value_set=values).cast(pa.int16())
                column = pa.DictionaryArray.from_arrays(indices, values)
            columns[name] = column
        batches.append(pa.record_batch(columns))
    return pa.Table.from_batches(batches)


def null_in_dictionary(array):
    """Nulls as a null dictionary entry instead of null indices."""
    values = pa.array([None] + pc.unique(array.drop_null()).to_pylist(), pa.string())
    indices = pc.index_in(array, value_set=values.drop_null())
    indices = pc.if_else(pc.is_null(indices), 0, pc.add(indices, 1)).cast(pa.int32())
    return pa.DictionaryArray.from_arrays(indices, values)


SHAPES = {
    "string": lambda: reference_table(),
    "large_string": lambda: with_texts(lambda a: a.cast(pa.large_string())),
    "string_view": lambda: with_texts(lambda a: a.cast(pa.string_view())),
    "binary": lambda: with_texts(lambda a: a.cast(pa.binary())),
    "large_binary": lambda: with_texts(lambda a: a.cast(pa.large_binary())),
    "binary_view": lambda: with_texts(lambda a: a.cast(pa.binary_view())),
    "dictionary int32": lambda: with_texts(dictionary(pa.int32())),
    "dictionary int8": lambda: with_texts(dictionary(pa.int8())),
    "dictionary uint16": lambda: with_texts(dictionary(pa.uint16())),
    "dictionary int64 large_string": lambda: with_texts(dictionary(pa.int64(), pa.large_string())),
    "dictionary uint8 string_view": lambda: with_texts(dictionary(pa.uint8(), pa.string_view())),
    "null dictionary entries": lambda: with_texts(null_in_dictionary),
    "several chunks": lambda: chunked(reference_table(), [1, 0, 3, 2]),
    "dictionaries per chunk": lambda: per_chunk_dictionaries(reference_table()),
}


def imported(open_api, table):
    api = open_api(exchange_model(data={"p": {"Berlin": 9.0}}))
    api.multi_add_values_dataframe_arrow(table, {})
    return {name: api.get_values(name) for name in WATCHED}, api.get_set_values("Cities")


class TestShapesAgainstThePlainTable:
    @pytest.mark.parametrize("shape", list(SHAPES))
    def test_same_model_as_plain_strings(self, open_api, shape):
        expected = imported(open_api, reference_table())
        assert expected[0]["p"] == {"Paris": 6.0, "Berlin": 4.0, "Amsterdam": 5.0}
        assert expected[1] == ["Amsterdam", "Berlin", "Paris", "Rome", "Oslo"]
        assert imported(open_api, SHAPES[shape]()) == expected

    @pytest.mark.parametrize("index_type", [pa.int8(), pa.uint32(), pa.int64()])
    def test_integer_dictionary_of_an_integer_index(self, open_api, index_type):
        plain = pa.table({"n": pa.array([7, 1, 7, None, 2], pa.int64()), "pn": [1.0, 2.0, 3.0, 4.0, 5.0]})
        encoded = plain.column("n").combine_chunks().dictionary_encode()
        table = pa.table({"n": pa.DictionaryArray.from_arrays(encoded.indices.cast(index_type), encoded.dictionary),
                          "pn": plain.column("pn")})
        results = []
        for t in (plain, table):
            api = open_api(exchange_model())
            with pytest.raises(ormixpy.OrmixPyException,
                               match=r"^\[getElementFromRow\] Error reading integer element from row 3: the cell is "
                                     r"null$"):
                api.multi_add_values_dataframe_arrow(t, {})
            api.multi_add_values_dataframe_arrow(t.slice(0, 3), {})
            results.append(api.get_values("pn"))
        assert results[0] == results[1] == {"1": 2.0, "7": 3.0}

    def test_a_dictionary_entry_is_resolved_once(self, open_api, probe):
        names = ["Rome", "Oslo"] * 5000
        table = pa.table({"i": pa.array(names).dictionary_encode(), "p": [1.0] * len(names)})
        api = open_api(exchange_model())
        probe.reset()
        api.multi_add_values_dataframe_arrow(table, {"extendType": "filter"})
        assert probe.calls("OrmixSetNameToElement") == 2
        assert api.get_values("p") == {}

    @pytest.mark.parametrize(("column", "message"), [
        ("i", r"^\[getElementFromRow\] The cell of row 1 of column 'i' is not valid UTF-8 text$"),
        ("lbl", r"^\[getValueFromRow\] The cell of row 1 of column 'lbl' is not valid UTF-8 text$"),
    ])
    @pytest.mark.parametrize("binary_type", [pa.binary(), pa.large_binary(), pa.binary_view()])
    def test_binary_that_is_no_utf8_is_refused_naming_row_and_column(self, open_api, column, message, binary_type):
        data = {"i": [b"Paris", b"Berlin"], "lbl": [b"a", b"b"]}
        data[column][1] = b"\xc3\x28"
        api = open_api(exchange_model(data={"lbl": {"Paris": "kept"}}))
        with pytest.raises(ormixpy.OrmixPyException, match=message):
            api.multi_add_values_dataframe_arrow(pa.table({k: pa.array(v, binary_type) for k, v in data.items()}), {})
        assert api.get_values("lbl") == {"Paris": "kept"}


class StreamOnly:
    """An object that offers only the Arrow PyCapsule stream, as a polars DataFrame does."""

    def __init__(self, table):
        self.table = table

    def __arrow_c_stream__(self, requested_schema=None):
        return self.table.__arrow_c_stream__(requested_schema)


class TestPolarsShapedTables:
    def test_view_indices_large_values_categories_and_chunks_through_the_stream(self, open_api):
        # As polars 1.x exports a frame: string_view for its strings, large_string where asked,
        # dictionary-encoded categoricals (uint32 indices, string_view dictionary), one batch per chunk.
        plain = reference_table()
        shaped = pa.table({
            "i": plain.column("i").cast(pa.string_view()),
            "hub": dictionary(pa.uint32(), pa.string_view())(plain.column("hub").combine_chunks()),
            "lbl": plain.column("lbl").cast(pa.large_string()),
            "p": plain.column("p"),
        })
        shaped = chunked(shaped, [2, 1, 3])
        assert imported(open_api, StreamOnly(shaped)) == imported(open_api, plain)


class TestPandasIndexes:
    @staticmethod
    def frame():
        pd = pytest.importorskip("pandas")
        return pd.DataFrame({"i": ["Paris", "Berlin", "Amsterdam"], "p": [1.0, 2.0, 3.0]})

    def test_query_output_carries_its_index_as_index_level_0(self, open_api):
        filtered = self.frame().query("p > 1")
        table = pa.Table.from_pandas(filtered)
        assert "__index_level_0__" in table.column_names
        for source in (table, filtered):
            api = open_api(exchange_model())
            api.multi_add_values_dataframe_arrow(source, {})
            assert api.get_values("p") == {"Berlin": 2.0, "Amsterdam": 3.0}
            api.add_values_dataframe_arrow("p", source, {})
            assert api.get_values("p") == {"Berlin": 2.0, "Amsterdam": 3.0}

    def test_a_serialised_range_index_is_ignored(self, open_api):
        table = pa.Table.from_pandas(self.frame(), preserve_index=True)
        assert "__index_level_0__" in table.column_names
        api = open_api(exchange_model())
        api.multi_add_values_dataframe_arrow(table, {})
        assert api.get_values("p") == {"Paris": 1.0, "Berlin": 2.0, "Amsterdam": 3.0}

    def test_a_named_index_level_is_an_ordinary_column(self, open_api):
        frame = self.frame().set_index("i")
        api = open_api(exchange_model())
        api.multi_add_values_dataframe_arrow(pa.Table.from_pandas(frame), {})
        assert api.get_values("p") == {"Paris": 1.0, "Berlin": 2.0, "Amsterdam": 3.0}

    def test_an_index_level_column_without_pandas_metadata_is_a_column(self, open_api):
        table = pa.table({"i": ["Paris"], "p": [1.0], "__index_level_0__": [5]})
        api = open_api(exchange_model())
        with pytest.raises(ormixpy.OrmixException):
            api.multi_add_values_dataframe_arrow(table, {})

    def test_categorical_columns(self, open_api):
        pd = pytest.importorskip("pandas")
        frame = pd.DataFrame({"i": pd.Categorical(["Paris", "Berlin", "Paris", "Rome"]),
                              "hub": pd.Categorical(["Berlin", None, "Amsterdam", "Paris"]),
                              "p": [1.0, 2.0, 3.0, 4.0]})
        api = open_api(exchange_model())
        api.multi_add_values_dataframe_arrow(frame, {})
        assert api.get_values("p") == {"Paris": 3.0, "Berlin": 2.0, "Rome": 4.0}
        assert api.get_values("hub") == {"Paris": "Amsterdam", "Rome": "Paris"}
