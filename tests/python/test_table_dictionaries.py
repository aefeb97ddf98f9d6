"""The dictionary methods get_values and add_values."""

import datetime
import re

import pytest
from table_models import exchange_model, value_at

import ormixpy
from ormixpy import standin


def py_error(match):
    return pytest.raises(ormixpy.OrmixPyException, match=match)


class TestForms:
    @pytest.mark.parametrize(("name", "written", "read"), [
        ("s", {(): 3.5}, None),
        ("p", {"Amsterdam": 1.5, "Berlin": 2.0}, None),
        ("d", {("Amsterdam", "Berlin"): 1.0, ("Paris", "Amsterdam"): -2.0}, None),
        ("cnt", {"Paris": 3, "Berlin": -4}, {"Berlin": -4, "Paris": 3}),
        ("lbl", {"Berlin": "text", "Paris": "ünïcødé"}, None),
        ("hub", {"Berlin": "Paris"}, None),
        ("s_hub", {(): "Amsterdam"}, None),
        ("pt", {datetime.datetime(2024, 1, 2): 1.0, datetime.datetime(2024, 1, 9, 13): 2.0},
         {datetime.datetime(2024, 1, 2): 1.0, datetime.datetime(2024, 1, 9): 2.0}),
    ])
    def test_dictionary_round_trip(self, open_api, name, written, read):
        api = open_api(exchange_model())
        api.add_values(name, written, {})
        got = api.get_values(name)
        expected = written if read is None else read
        assert got == expected
        assert [type(v) for v in got.values()] == [type(v) for v in expected.values()]

    def test_an_element_parameter_over_a_calendar_reads_as_dates(self, open_api):
        api = open_api(exchange_model(data={"day": {"Amsterdam": "2024-01-07"}}))
        assert api.get_values("day") == {"Amsterdam": datetime.datetime(2024, 1, 7)}

    def test_rows_follow_the_dictionary_order_and_replace_the_data(self, open_api):
        api = open_api(exchange_model(data={"p": {"Paris": 9.0}}))
        api.add_values("p", {"Berlin": 2.0, "Amsterdam": 1.5}, {})
        assert api.get_values("p") == {"Amsterdam": 1.5, "Berlin": 2.0}
        api.add_values("p", {"Paris": 4.0}, {"update": True})
        assert api.get_values("p") == {"Amsterdam": 1.5, "Berlin": 2.0, "Paris": 4.0}

    def test_new_elements_follow_the_extend_type(self, open_api):
        api = open_api(exchange_model())
        api.add_values("p", {"Rome": 1.0, "Paris": 2.0}, {"extendType": "filter"})
        assert api.get_values("p") == {"Paris": 2.0}
        with py_error("^Element 'Rome' not found in set Cities$"):
            api.add_values("p", {"Rome": 1.0}, {"extendType": "error"})
        api.add_values("p", {"Rome": 1.0}, {})
        assert api.get_values("p") == {"Rome": 1.0}

    def test_an_integer_parameter_reads_as_ints(self, open_api):
        api = open_api(exchange_model(data={"cnt": {"Paris": 4, "Amsterdam": 2147483647}}))
        values = api.get_values("cnt")
        assert values == {"Amsterdam": 2147483647, "Paris": 4}
        assert all(type(v) is int for v in values.values())

    def test_keys_of_one_element_are_one_object(self, open_api):
        # One str per element, reused for every row that names it.
        api = open_api(exchange_model(data={"d": {("Paris", "Berlin"): 1.0, ("Paris", "Paris"): 2.0,
                                                  ("Berlin", "Paris"): 3.0}}))
        keys = list(api.get_values("d"))
        paris = [key[0] for key in keys if key[0] == "Paris"]
        assert len(paris) == 2 and paris[0] is paris[1]

    def test_mapping_renames_the_value_column(self, open_api):
        api = open_api(exchange_model())
        api.add_values("p", {"Paris": 1.0}, {"mapping": {"i": "i"}})
        assert value_at(api, "p", 3) == 1.0


class TestKeys:
    def test_a_text_key_of_a_two_index_identifier_is_split_into_characters(self, open_api):
        api = open_api(exchange_model())
        api.add_values("ab", {"ab": 1.0, ("b", "a"): 2.0}, {})
        assert api.get_values("ab") == {("a", "b"): 1.0, ("b", "a"): 2.0}

    def test_a_one_item_tuple_key_of_a_one_index_identifier(self, open_api):
        api = open_api(exchange_model())
        api.add_values("p", {("Paris",): 1.0}, {})
        assert api.get_values("p") == {"Paris": 1.0}

    @pytest.mark.parametrize(("name", "key", "message"), [
        ("p", 1, "item 1 is neither a str nor a datetime.datetime"),
        ("p", None, "item None is neither a str nor a datetime.datetime"),
        ("d", ("Paris", 2), "item 2 is neither a str nor a datetime.datetime"),
        ("d", ("Paris", "\ud800"), "item '\\ud800' is no valid Unicode text"),
        ("pt", "2024-01-02", "cannot write item '2024-01-02' to index column 't': Column is not an string column"),
        ("p", datetime.datetime(2024, 1, 2),
         "cannot write item datetime.datetime(2024, 1, 2, 0, 0) to index column 'i': "
         "Column is not an timestamp column"),
    ])
    def test_key_items_the_index_cannot_take_are_refused(self, open_api, name, key, message):
        # The cell would stay null and the import would drop the entry without a word.
        api = open_api(exchange_model(data={"p": {"Paris": 9.0}}))
        with py_error(rf"^\[copyDictToDataFrame\] Key {re.escape(repr(key))} on row 0: {re.escape(message)}$"):
            api.add_values(name, {key: 1.0}, {})
        assert api.get_values("p") == {"Paris": 9.0}

    @pytest.mark.parametrize(("name", "key", "indices"), [
        ("d", ("Paris", "Berlin", "Rome"), 2),
        ("d", ("Paris",), 2),
        ("p", ("Paris", "Berlin"), 1),
        ("s", ("x",), 0),
    ])
    def test_a_tuple_of_another_length_is_refused_naming_the_key(self, open_api, name, key, indices):
        api = open_api(exchange_model())
        with py_error(rf"^\[copyDictToDataFrame\] Key {re.escape(repr(key))} on row 1 has "
                      rf"{len(key)} items, but identifier '{name}' has {indices} indices$"):
            api.add_values(name, {("Paris",) * indices: 1.0, key: 2.0}, {})

    def test_a_key_that_is_no_tuple_of_a_scalar_is_ignored(self, open_api):
        api = open_api(exchange_model())
        api.add_values("s", {"anything": 2.5}, {})
        assert api.get_values("s") == {(): 2.5}


class TestRefusedValues:
    @pytest.mark.parametrize(("name", "value", "expected"), [
        ("p", None, "a float or an int, not NoneType"),
        ("p", "many", "a float or an int, not str"),
        ("cnt", "3", "an int within 32 bits, not str"),
        ("lbl", 5, "a str, not int"),
        ("hub", ["Paris"], "a str, not list"),
    ])
    def test_a_value_that_does_not_convert_is_a_type_error_naming_identifier_and_key(self, open_api, name, value,
                                                                                       expected):
        api = open_api(exchange_model(data={"p": {"Berlin": 1.0}, "cnt": {"Berlin": 2}, "hub": {"Berlin": "Paris"}}))
        before = api.get_values(name)
        with pytest.raises(TypeError) as info:
            api.add_values(name, {"Amsterdam": value}, {})
        assert str(info.value) == (f"[copyDictToDataFrame] Value for key 'Amsterdam' of identifier '{name}' "
                                   f"must be {expected}")
        assert api.get_values(name) == before

    def test_text_into_an_element_parameter_over_a_calendar_is_refused(self, open_api):
        api = open_api(exchange_model())
        with py_error(r"^\[copyDictToDataFrame\] Failed to append value on row 0 to identifier 'day': "
                      r"Column is not an string column$"):
            api.add_values("day", {"Paris": "2024-01-02"}, {})
        with pytest.raises(TypeError, match="^\\[copyDictToDataFrame\\] Value for key 'Paris' of identifier 'day' "
                                            "must be a str, not datetime.datetime$"):
            api.add_values("day", {"Paris": datetime.datetime(2024, 1, 2)}, {})


class TestExportsLeaveTheModelAlone:
    # Names a set may hold that a lookup by name would clean into another name (trimmed, or cut).
    ODD = [" Lead", "Trail ", "Tab\tInside", "\tTabbed", "x" * 255, "y" * 300]

    def odd_model(self):
        return exchange_model(
            standin.set_("Odd", self.ODD),
            standin.index("o", "Odd"),
            standin.index("o2", "Odd"),
            standin.parameter("po", ["o"], data={name: float(k + 1) for k, name in enumerate(self.ODD)}),
            standin.parameter("po2", ["o", "o2"], data={(name, name): 1.0 for name in self.ODD}),
            standin.element_parameter("eo", ["o"], "Odd", data={name: name for name in self.ODD}),
        )

    @pytest.mark.parametrize("read", [
        lambda api: api.get_values("po"),
        lambda api: api.get_values("po2"),
        lambda api: api.get_values("eo"),
        lambda api: api.get_values_dataframe_arrow("po", []),
        lambda api: api.get_multi_values_dataframe_arrow(["po", "eo"], [], True),
    ])
    def test_reading_adds_no_element_and_asks_for_none(self, open_api, probe, read):
        api = open_api(self.odd_model())
        before = api.get_set_values("Odd")
        probe.reset()
        read(api)
        assert probe.calls("OrmixSetElementNumber") == 0
        assert probe.calls("OrmixSetNameToElement") == 0
        assert probe.calls("OrmixSetAddElementRecursiveMulti") == 0
        assert api.get_set_values("Odd") == before

    def test_keys_and_values_are_the_names_the_set_holds(self, open_api):
        api = open_api(self.odd_model())
        assert api.get_values("po") == {name: float(k + 1) for k, name in enumerate(self.ODD)}
        assert api.get_values("po2") == {(name, name): 1.0 for name in self.ODD}
        assert api.get_values("eo") == {name: name for name in self.ODD}
        table = api.get_values_dataframe_arrow("po", [])
        assert table.column("o").to_pylist() == self.ODD
