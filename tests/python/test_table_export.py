"""Export of model identifiers into Arrow tables: column order, the merge by tuple, defaults, kinds."""

import datetime

import pyarrow as pa
import pytest
from table_models import exchange_model, rows

import ormixpy
from ormixpy import standin


class TestColumns:
    def test_domain_indices_come_first_then_the_identifier(self, open_api):
        api = open_api(exchange_model(data={"d": {("Paris", "Amsterdam"): 3.0, ("Amsterdam", "Berlin"): 1.0,
                                                  ("Amsterdam", "Amsterdam"): 2.0}}))
        table = api.get_values_dataframe_arrow("d", ["ignored"])
        assert table.column_names == ["i", "j", "d"]
        assert rows(table) == [("Amsterdam", "Amsterdam", 2.0), ("Amsterdam", "Berlin", 1.0),
                               ("Paris", "Amsterdam", 3.0)]

    @pytest.mark.parametrize(("names", "columns"), [
        (["p", "i"], ["p", "i"]),
        (["i", "p", "q"], ["i", "p", "q"]),
        (["q", "p"], ["i", "q", "p"]),
    ])
    def test_named_indices_keep_the_callers_order(self, open_api, names, columns):
        api = open_api(exchange_model(data={"p": {"Paris": 1.0}, "q": {"Paris": 2.0}}))
        table = api.get_multi_values_dataframe_arrow(names, [], False)
        assert table.column_names == columns
        assert table.num_rows == 1

    @pytest.mark.parametrize(("name", "type_", "data", "values"), [
        ("cnt", pa.int32(), {"Paris": 4}, [4]),
        ("p", pa.float64(), {"Paris": 4.5}, [4.5]),
        ("lbl", pa.string(), {"Paris": "text"}, ["text"]),
        ("hub", pa.string(), {"Paris": "Berlin"}, ["Berlin"]),
        ("day", pa.timestamp("ms"), {"Paris": "2024-01-04"}, [datetime.datetime(2024, 1, 4)]),
    ])
    def test_column_types_by_identifier_kind(self, open_api, name, type_, data, values):
        api = open_api(exchange_model(data={name: data}))
        table = api.get_values_dataframe_arrow(name, [])
        assert table.schema.field(name).type == type_
        assert table.column(name).to_pylist() == values

    def test_a_calendar_index_is_a_timestamp_column(self, open_api):
        api = open_api(exchange_model(data={"pt": {"2024-01-03": 1.0, "2024-01-10": 2.0}}))
        table = api.get_values_dataframe_arrow("pt", [])
        assert table.schema.field("t").type == pa.timestamp("ms")
        assert rows(table) == [(datetime.datetime(2024, 1, 3), 1.0), (datetime.datetime(2024, 1, 10), 2.0)]

    def test_an_identifier_without_values_gives_columns_and_no_rows(self, open_api):
        api = open_api(exchange_model())
        table = api.get_values_dataframe_arrow("d", [])
        assert table.column_names == ["i", "j", "d"] and table.num_rows == 0

    def test_scalars_give_one_row_without_index_columns(self, open_api):
        api = open_api(exchange_model(data={"s": {(): 1.5}, "s_text": {(): "note"}, "s_hub": {(): "Paris"}}))
        table = api.get_multi_values_dataframe_arrow(["s", "s_text", "s_hub"], [], False)
        assert table.column_names == ["s", "s_text", "s_hub"]
        assert rows(table) == [(1.5, "note", "Paris")]

    def test_different_domains_are_refused(self, open_api):
        api = open_api(exchange_model())
        with pytest.raises(ormixpy.OrmixPyException,
                           match=r"^\[getSharedIndexDomain\] Identifier r has different index domain"):
            api.get_multi_values_dataframe_arrow(["d", "r"], [], False)

    def test_a_name_given_twice_is_refused(self, open_api):
        api = open_api(exchange_model())
        with pytest.raises(ormixpy.OrmixPyException, match=r"^\[exportTable\] Identifier p is named more than once$"):
            api.get_multi_values_dataframe_arrow(["p", "q", "p"], [], False)

    def test_no_names_give_none(self, open_api):
        api = open_api(exchange_model())
        assert api.get_multi_values_dataframe_arrow([], [], True) is None


class TestMerge:
    DATA = {"p": {"Amsterdam": 1.0, "Berlin": 2.0}, "q": {"Berlin": 20.0, "Paris": 30.0}}

    @pytest.mark.parametrize(("write_defaults", "expected"), [
        (False, [("Amsterdam", 1.0, None), ("Berlin", 2.0, 20.0), ("Paris", None, 30.0)]),
        (True, [("Amsterdam", 1.0, -1.0), ("Berlin", 2.0, 20.0), ("Paris", 0.5, 30.0)]),
    ])
    def test_identifiers_of_different_sparsity_share_rows_by_tuple(self, open_api, write_defaults, expected):
        doc = standin.document("Merge", [
            standin.set_("Cities", ["Amsterdam", "Berlin", "Paris"]),
            standin.index("i", "Cities"),
            standin.parameter("p", ["i"], default=0.5, data=self.DATA["p"]),
            standin.parameter("q", ["i"], default=-1.0, data=self.DATA["q"]),
        ])
        api = open_api(doc)
        table = api.get_multi_values_dataframe_arrow(["p", "q"], [], write_defaults)
        assert rows(table) == expected

    def test_defaults_of_every_kind(self, open_api):
        doc = standin.document("Defaults", [
            standin.set_("Cities", ["Amsterdam", "Berlin"]),
            standin.index("i", "Cities"),
            standin.parameter("p", ["i"], data={"Amsterdam": 1.0}),
            standin.parameter("n", ["i"], storage="integer", default=7, data={"Berlin": 1}),
            standin.string_parameter("s", ["i"], default="none", data={"Berlin": "x"}),
        ])
        api = open_api(doc)
        table = api.get_multi_values_dataframe_arrow(["p", "n", "s"], [], True)
        assert rows(table) == [("Amsterdam", 1.0, 7, "none"), ("Berlin", 0.0, 1, "x")]

    def test_one_name_ignores_write_defaults(self, open_api):
        api = open_api(exchange_model(data={"p": {"Paris": 1.0}}))
        assert rows(api.get_multi_values_dataframe_arrow(["p"], [], True)) == [("Paris", 1.0)]

    def test_streams_longer_than_one_batch_merge_in_order(self, open_api):
        size = 2500
        names = [f"e{k:05d}" for k in range(size)]
        doc = standin.document("Long", [
            standin.set_("S", names),
            standin.index("s", "S"),
            standin.parameter("a", ["s"], data={n: float(k) + 1 for k, n in enumerate(names) if k % 2 == 0}),
            standin.parameter("b", ["s"], data={n: float(k) + 1 for k, n in enumerate(names) if k % 3 == 0}),
        ])
        api = open_api(doc)
        table = api.get_multi_values_dataframe_arrow(["a", "b"], [], False)
        expected = [(n, float(k) + 1 if k % 2 == 0 else None, float(k) + 1 if k % 3 == 0 else None)
                    for k, n in enumerate(names) if k % 2 == 0 or k % 3 == 0]
        assert rows(table) == expected


class TestRoundTrip:
    def test_export_then_import_gives_the_same_model(self, open_api):
        data = {"d": {("Paris", "Amsterdam"): 3.0, ("Berlin", "Berlin"): -1.5}}
        api = open_api(exchange_model(data=data))
        table = api.get_values_dataframe_arrow("d", [])
        api.multi_add_values_dataframe_arrow(table, {})
        assert api.get_values_dataframe_arrow("d", []).equals(table)


class TestLargeExports:
    def test_many_rows_of_growing_names_keep_every_cell(self, open_api):
        # Short names first, then long ones: the text buffer is sized from the first rows and must
        # grow past that estimate without losing or moving a cell.
        names = [f"e{k}" for k in range(1500)] + [f"long-element-name-{k:06d}" * 3 for k in range(1500)]
        doc = standin.document("Big", [
            standin.set_("S", names),
            standin.index("s", "S"),
            standin.parameter("v", ["s"], data={n: float(k + 1) for k, n in enumerate(names)}),
            standin.parameter("w", ["s"], data={n: 1.0 for n in names[::7]}),
        ])
        api = open_api(doc)
        table = api.get_values_dataframe_arrow("v", [])
        table.validate(full=True)
        assert table.column("s").to_pylist() == names
        assert table.column("v").to_pylist() == [float(k + 1) for k in range(len(names))]
        both = api.get_multi_values_dataframe_arrow(["v", "w"], [], False)
        both.validate(full=True)
        assert both.column("w").to_pylist() == [1.0 if k % 7 == 0 else None for k in range(len(names))]
        assert both.column("w").null_count == len(names) - len(names[::7])


class TestManyValuesOfEveryKind:
    # Enough values that the export and get_values read them in several batches of growing size:
    # every row must come out once, in tuple order, with its own elements and value.
    def model(self):
        outer = [f"o{k:02d}" for k in range(40)]
        inner = [f"inner-element-{k:03d}" for k in range(45)]  # names longer than 16 bytes
        days = [(datetime.date(2024, 1, 1) + datetime.timedelta(days=k)) for k in range(400)]
        self.expected = {
            "v": {(a, b): 0.25 * n for n, (a, b) in enumerate((a, b) for a in outer for b in inner) if n % 3},
            "c": {b: -7 * n - 1 for n, b in enumerate(inner)},  # no zero: a default is no value
            "e": {a: inner[n % len(inner)] for n, a in enumerate(outer)},
            "w": {f"{d:%Y-%m-%d}": float(n + 1) for n, d in enumerate(days)},
        }
        return standin.document("Many", [
            standin.set_("O", outer),
            standin.set_("I", inner),
            standin.calendar("D", "2024-01-01", "2025-12-31"),
            standin.index("o", "O"),
            standin.index("i", "I"),
            standin.index("d", "D"),
            standin.parameter("v", ["o", "i"], data=self.expected["v"]),
            standin.parameter("c", ["i"], storage="integer", data=self.expected["c"]),
            standin.element_parameter("e", ["o"], "I", data=self.expected["e"]),
            standin.parameter("w", ["d"], data=self.expected["w"]),
        ])

    @staticmethod
    def key(k):
        return datetime.datetime.strptime(k, "%Y-%m-%d") if isinstance(k, str) and k[:2] == "20" else k

    @pytest.mark.parametrize("name", ["v", "c", "e", "w"])
    @pytest.mark.parametrize("categorical", [False, True])
    def test_every_row_once_in_order(self, open_api, name, categorical):
        api = open_api(self.model())
        table = api.get_values_dataframe_arrow(name, [], {"categorical": categorical})
        table.validate(full=True)
        got = [(r[:-1] if len(r) > 2 else r[0], r[-1]) for r in rows(table)]
        expected = sorted(((self.key(k), v) for k, v in self.expected[name].items()), key=lambda kv: kv[0])
        assert got == expected

    @pytest.mark.parametrize("name", ["v", "c", "e", "w"])
    def test_get_values_gives_the_same_entries(self, open_api, name):
        api = open_api(self.model())
        got = api.get_values(name)
        assert got == {self.key(k): v for k, v in self.expected[name].items()}
        assert [type(v) for v in got.values()] == [type(v) for v in self.expected[name].values()]


class TestCategorical:
    def model(self):
        # Set order differs from alphabetical order; "Unused" holds no value.
        return standin.document("Cat", [
            standin.set_("Cities", ["Paris", "Amsterdam", "Unused", "Berlin"]),
            standin.set_("Goods", ["Steel", "Grain"]),
            standin.calendar("Days", "2024-01-01", "2024-01-05"),
            standin.index("i", "Cities"),
            standin.index("g", "Goods"),
            standin.index("t", "Days"),
            standin.parameter("supply", ["i", "g"], data={("Paris", "Grain"): 1.0, ("Berlin", "Steel"): 2.0,
                                                          ("Amsterdam", "Steel"): 3.0}),
            standin.parameter("other", ["i", "g"], data={("Unused", "Grain"): 4.0}),
            standin.element_parameter("hub", ["i"], "Cities", data={"Paris": "Berlin", "Berlin": "Paris"}),
            standin.parameter("pt", ["t"], data={"2024-01-02": 1.0}),
        ])

    def test_index_columns_are_dictionaries_in_set_order(self, open_api):
        api = open_api(self.model())
        plain = api.get_values_dataframe_arrow("supply", [])
        table = api.get_values_dataframe_arrow("supply", [], {"categorical": True})
        table.validate(full=True)
        assert table.schema.field("i").type == pa.dictionary(pa.int32(), pa.string())
        assert table.schema.field("g").type == pa.dictionary(pa.int32(), pa.string())
        assert table.schema.field("supply").type == pa.float64()
        assert table.column("i").chunk(0).dictionary.to_pylist() == ["Paris", "Amsterdam", "Unused", "Berlin"]
        assert table.column("g").chunk(0).dictionary.to_pylist() == ["Steel", "Grain"]
        assert rows(table) == rows(plain)
        frame = table.to_pandas()
        assert list(frame["i"].cat.categories) == ["Paris", "Amsterdam", "Unused", "Berlin"]
        assert list(frame["i"]) == ["Paris", "Amsterdam", "Berlin"]

    def test_element_parameter_values_are_dictionaries_of_the_range_set(self, open_api):
        api = open_api(self.model())
        table = api.get_values_dataframe_arrow("hub", [], {"categorical": 1})
        assert table.schema.field("hub").type == pa.dictionary(pa.int32(), pa.string())
        assert table.column("hub").chunk(0).dictionary.to_pylist() == ["Paris", "Amsterdam", "Unused", "Berlin"]
        assert rows(table) == [("Paris", "Berlin"), ("Berlin", "Paris")]

    def test_several_identifiers_with_nulls_and_calendars(self, open_api):
        api = open_api(self.model())
        table = api.get_multi_values_dataframe_arrow(["supply", "other"], [], False, {"categorical": True})
        table.validate(full=True)
        assert rows(table) == rows(api.get_multi_values_dataframe_arrow(["supply", "other"], [], False))
        assert table.column("other").null_count == 3
        # A calendar index stays a timestamp column.
        dates = api.get_values_dataframe_arrow("pt", [], {"categorical": True})
        assert dates.schema.field("t").type == pa.timestamp("ms")

    @pytest.mark.parametrize("options", [{}, {"categorical": False}, {"categorical": 0}])
    def test_without_the_option_columns_are_plain_text(self, open_api, options):
        api = open_api(self.model())
        table = api.get_values_dataframe_arrow("supply", [], options)
        assert table.schema.field("i").type == pa.string()

    def test_a_categorical_table_round_trips_through_pandas(self, open_api):
        api = open_api(self.model())
        frame = api.get_values_dataframe_arrow("supply", [], {"categorical": True}).to_pandas()
        back = pa.Table.from_pandas(frame, preserve_index=False)
        # Decoded to plain text, the pandas round trip imports like the plain export.
        decoded = back.cast(pa.schema([("i", pa.string()), ("g", pa.string()), ("supply", pa.float64())]))
        api.add_values_dataframe_arrow("supply", decoded, {})
        assert rows(api.get_values_dataframe_arrow("supply", [])) == rows(decoded)
