"""No silent cuts: texts of any length cross every path whole, element names longer than the
runtime keeps are refused (never cut, so that two long names never merge), and texts with an
embedded NUL are refused on every input path instead of being cut at the NUL."""

import pyarrow as pa
import pytest

import ormixpy_cpp
from ormixpy import standin

OrmixPyException = ormixpy_cpp.OrmixPyException
ints = ormixpy_cpp.int_vector

CITIES = ["Amsterdam", "Berlin", "Paris"]
LENGTHS = [1023, 1024, 5000]


def model():
    return standin.document("Texts", [
        standin.set_("Cities", CITIES),
        standin.index("i", "Cities"),
        standin.parameter("p", ["i"], data={"Berlin": 1.0}),
        standin.string_parameter("lbl", ["i"], data={"Berlin": "kept"}),
        standin.string_parameter("note", []),
        standin.element_parameter("hub", ["i"], "Cities", data={"Berlin": "Paris"}),
        standin.procedure("Keep", [standin.argument("text", "string")], [{"store": "text", "into": "note"}]),
    ])


def text(length, seed="a"):
    """A text of `length` characters whose every stretch differs (so a cut anywhere shows)."""
    alphabet = seed + "bcdefghijklmnopqrstuvwxyzäöüß€😀"
    return "".join(alphabet[(i * 7 + i // 31) % len(alphabet)] for i in range(length))


def snapshot(api):
    return {name: api.get_values(name) for name in ("p", "lbl", "note", "hub")}, api.get_set_values("Cities")


class TestLongTextsRoundTripWhole:
    @pytest.mark.parametrize("length", LENGTHS)
    def test_add_value_and_get_value(self, open_api, length):
        api = open_api(model())
        api.add_value("lbl", ints([1]), text(length), {"update": True})
        api.add_value("note", ints(), text(length, "n"), {})
        assert api.get_value("lbl", ints([1])) == text(length)
        assert api.get_value("note", ints()) == text(length, "n")

    @pytest.mark.parametrize("length", LENGTHS)
    def test_add_values_and_get_values(self, open_api, length):
        api = open_api(model())
        values = {"Amsterdam": text(length), "Paris": text(length, "p"), "Berlin": "short"}
        api.add_values("lbl", values, {})
        api.add_values("note", {(): text(length, "n")}, {})
        assert api.get_values("lbl") == values
        assert api.get_values("note") == {(): text(length, "n")}
        # What get_values read is what the runtime holds.
        assert api.get_value("lbl", ints([1])) == text(length)

    @pytest.mark.parametrize("string_type", [pa.string(), pa.large_string()])
    @pytest.mark.parametrize("length", LENGTHS)
    def test_table_import_and_export(self, open_api, length, string_type):
        api = open_api(model())
        values = [text(length), "short", text(length, "p")]
        table = pa.table({"i": pa.array(CITIES, string_type), "lbl": pa.array(values, string_type)})
        api.add_values_dataframe_arrow("lbl", table, {})
        assert [api.get_value("lbl", ints([e])) for e in (1, 2, 3)] == values
        exported = api.get_values_dataframe_arrow("lbl", [])
        assert exported.column("lbl").to_pylist() == values
        assert exported.column("i").to_pylist() == CITIES

    def test_many_long_texts_in_one_table(self, open_api):
        # More rows than one transfer batch, each longer than a buffer slot.
        names = [f"c{k}" for k in range(300)]
        api = open_api(standin.document("Many", [
            standin.set_("C", names), standin.index("c", "C"), standin.string_parameter("t", ["c"]),
        ]))
        values = [text(1024 + k, chr(ord("a") + k % 20)) for k in range(300)]
        api.multi_add_values_dataframe_arrow(pa.table({"c": names, "t": values}), {})
        assert api.get_values_dataframe_arrow("t", []).column("t").to_pylist() == values

    @pytest.mark.parametrize("length", LENGTHS)
    def test_procedure_argument(self, open_api, length):
        api = open_api(model())
        api.run_procedure("Keep", text=text(length))
        assert api.get_value("note", ints()) == text(length)

    @pytest.mark.parametrize("length", LENGTHS)
    def test_attribute(self, open_api, length):
        api = open_api(model())
        node = api.get_identifier_info("lbl", False).me_handle
        api.add_attribute(node, text(length), 7)
        assert api.get_attribute(node, 7) == text(length)

    def test_element_names_the_runtime_holds_come_back_whole(self, open_api):
        # A document may hold names longer than the module creates; reading never cuts them.
        long_names = ["k" * 300 + "1", "k" * 300 + "2"]
        api = open_api(standin.document("LongNames", [
            standin.set_("L", long_names), standin.index("l", "L"),
            standin.parameter("v", ["l"], data={long_names[0]: 1.0, long_names[1]: 2.0}),
        ]))
        assert api.get_set_values("L") == long_names
        assert api.get_values_dataframe_arrow("v", []).column("l").to_pylist() == long_names


class TestElementNameLimit:
    """255 characters is the longest element name; a longer one is refused naming the set and the
    name's start, before anything changes."""

    NAME_255 = "n" * 254 + "1"
    NAME_256 = "n" * 255 + "2"
    START = "n" * 40 + "..."

    def test_255_characters_pass_every_path(self, open_api):
        api = open_api(model())
        api.add_set_values("Cities", CITIES + [self.NAME_255])
        assert api.get_set_values("Cities") == CITIES + [self.NAME_255]
        api.add_values("p", {self.NAME_255: 4.0}, {"update": True})
        api.multi_add_values_dataframe_arrow(pa.table({"i": [self.NAME_255], "lbl": ["x"]}), {})
        api.add_value("hub", ints([1]), self.NAME_255, {"update": True})
        assert api.get_values("p") == {"Berlin": 1.0, self.NAME_255: 4.0}
        assert api.get_values("lbl") == {self.NAME_255: "x"}
        assert api.get_values("hub")["Amsterdam"] == self.NAME_255

    def test_two_names_differing_after_255_characters_never_merge(self, open_api):
        api = open_api(model())
        first, second = "m" * 255 + "A", "m" * 255 + "B"
        before = snapshot(api)
        with pytest.raises(OrmixPyException):
            api.add_values("p", {first: 1.0, second: 2.0}, {"update": True})
        assert snapshot(api) == before

    def test_add_set_values(self, open_api):
        api = open_api(model())
        before = snapshot(api)
        with pytest.raises(OrmixPyException) as info:
            api.add_set_values("Cities", ["Rome", self.NAME_256])
        assert info.value.args == (f"[add_set_values] Element name '{self.START}' (position 1) for set 'Cities' "
                                   "has 256 characters; element names have at most 255", 100)
        assert snapshot(api) == before

    def test_add_value_of_an_element_parameter(self, open_api):
        api = open_api(model())
        before = snapshot(api)
        with pytest.raises(OrmixPyException) as info:
            api.add_value("hub", ints([1]), self.NAME_256, {})
        assert info.value.args == (f"[add_value] Element name '{self.START}' for identifier 'hub' has 256 "
                                   "characters; element names of set Cities have at most 255", 100)
        assert snapshot(api) == before

    @pytest.mark.parametrize("how", ["add_values key", "add_values element value", "import index cell",
                                     "import element cell"])
    def test_table_and_dictionary_paths(self, open_api, how):
        api = open_api(model())
        before = snapshot(api)
        with pytest.raises(OrmixPyException) as info:
            if how == "add_values key":
                api.add_values("p", {self.NAME_256: 1.0}, {"update": True})
            elif how == "add_values element value":
                api.add_values("hub", {"Amsterdam": self.NAME_256}, {"update": True})
            elif how == "import index cell":
                api.multi_add_values_dataframe_arrow(pa.table({"i": [self.NAME_256], "p": [1.0]}), {"update": True})
            else:
                api.multi_add_values_dataframe_arrow(pa.table({"i": ["Amsterdam"], "hub": [self.NAME_256]}),
                                                     {"update": True})
        message = info.value.args[0]
        assert f"'{self.START}'" in message
        assert "Cities" in message
        assert "256 characters" in message
        assert snapshot(api) == before


class TestEmbeddedNul:
    @pytest.mark.parametrize(("call", "message"), [
        (lambda api: api.add_value("lbl", ints([1]), "ab\0cd", {"update": True}),
         "[add_value] Text 'ab\\x00cd' for identifier 'lbl' contains a NUL character at position 2"),
        (lambda api: api.add_value("hub", ints([1]), "Paris\0", {"update": True}),
         "[add_value] Element name 'Paris\\x00' for identifier 'hub' contains a NUL character at position 5"),
        (lambda api: api.add_set_values("Cities", ["Rome", "\0"]),
         "[add_set_values] Element name '\\x00' (position 1) for set 'Cities' contains a NUL character at position 0"),
        (lambda api: api.create_identifier("p\0q"),
         "[create_identifier] Identifier name 'p\\x00q' contains a NUL character at position 1"),
        (lambda api: api.add_attribute(api.get_identifier_info("lbl", False).me_handle, "x\0y", 7),
         None),
        (lambda api: api.run_procedure("Keep", text="before\0after"),
         "[run_procedure] Argument text (pos 1) of procedure Keep contains a NUL character at position 6"),
    ], ids=["add_value text", "add_value element", "add_set_values", "create_identifier", "add_attribute",
            "run_procedure"])
    def test_refused_naming_the_identifier_or_argument(self, open_api, probe, call, message):
        api = open_api(model())
        for name in ("hub", "lbl", "Keep"):
            api.get_identifier_info(name, True)  # registry handles, made once and kept
        before = snapshot(api)
        live = probe.live_handles()
        with pytest.raises(OrmixPyException) as info:
            call(api)
        if message is not None:
            assert info.value.args == (message, 100)
        else:
            assert "contains a NUL character at position 1" in info.value.args[0]
        assert snapshot(api) == before
        assert api.get_value("note", ints()) == ""
        assert probe.live_handles() == live

    @pytest.mark.parametrize("how", ["add_values value", "add_values key", "import value cell", "import index cell"])
    def test_table_and_dictionary_paths(self, open_api, how):
        api = open_api(model())
        before = snapshot(api)
        with pytest.raises(OrmixPyException) as info:
            if how == "add_values value":
                api.add_values("lbl", {"Paris": "ab\0cd"}, {"update": True})
            elif how == "add_values key":
                api.add_values("p", {"Par\0is": 1.0}, {"update": True})
            elif how == "import value cell":
                api.multi_add_values_dataframe_arrow(pa.table({"i": ["Paris"], "lbl": ["ab\0cd"]}), {"update": True})
            else:
                api.multi_add_values_dataframe_arrow(pa.table({"i": ["Par\0is"], "p": [1.0]}), {"update": True})
        assert "NUL character" in info.value.args[0]
        assert ("'lbl'" if how.endswith("value") or how.endswith("value cell") else "'Cities'") in info.value.args[0]
        assert snapshot(api) == before

    def test_a_trailing_nul_of_a_procedure_argument_is_its_terminator(self, open_api):
        api = open_api(model())
        api.run_procedure("Keep", text="done\0")
        assert api.get_value("note", ints()) == "done"
