"""Single values (get_value, add_value) and set elements (get_set_values, add_set_values)."""

import datetime

import pytest

import ormixpy_cpp
from ormixpy import standin
from ormixpy_cpp import OrmixException, int_vector

OrmixPyException = ormixpy_cpp.OrmixPyException

# Element numbers of Cities: Amsterdam 1, Berlin 2, Paris 3.
AMS, BER, PAR = 1, 2, 3
LONG_TEXT = "x" * 2000

MODEL = standin.document("Values", [
    standin.set_("Cities", ["Amsterdam", "Berlin", "Paris"]),
    standin.set_("Ports", ["Amsterdam"], subset_of="Cities"),
    standin.set_("Empty", []),
    standin.calendar("Days", "2024-01-01", "2024-12-31"),
    standin.index("i", "Cities"),
    standin.index("j", "Cities"),
    standin.parameter("Distance", ["i", "j"], data={("Amsterdam", "Berlin"): 650.0, ("Berlin", "Paris"): 1050.0}),
    standin.parameter("Trucks", ["i"], storage="integer", data={"Berlin": 4}),
    standin.parameter("Rate", [], data={(): 1.5}),
    standin.element_parameter("Hub", [], "Cities", data={(): "Berlin"}),
    standin.element_parameter("HubOf", ["i"], "Cities", data={"Amsterdam": "Paris", "Paris": "Berlin"}),
    standin.element_parameter("Start", ["i"], "Days", data={"Berlin": "2024-03-05"}),
    standin.string_parameter("Label", ["i"], data={"Amsterdam": LONG_TEXT, "Berlin": "short"}),
    standin.string_parameter("Note", []),
])


def tup(*elements):
    return int_vector(list(elements))


@pytest.fixture
def api(open_api):
    return open_api(MODEL)


class TestGetValue:
    @pytest.mark.parametrize(("name", "tuple_", "expected"), [
        ("Distance", (AMS, BER), 650.0),
        ("Distance", (BER, AMS), 0.0),  # the default, delivered by the host
        ("Trucks", (BER,), 4),
        ("Trucks", (PAR,), 0),
        ("Rate", (), 1.5),
        ("Label", (AMS,), LONG_TEXT),  # longer than the first buffer: read again whole
        ("Label", (BER,), "short"),
        ("Label", (PAR,), ""),
        ("Hub", (), "Berlin"),
        # An indexed element parameter is read at the tuple given, not at its first value.
        ("HubOf", (AMS,), "Paris"),
        ("HubOf", (PAR,), "Berlin"),
        ("HubOf", (BER,), ""),
        ("Start", (BER,), datetime.datetime(2024, 3, 5)),
        ("Start", (PAR,), ""),
    ])
    def test_value_at_a_tuple(self, api, name, tuple_, expected):
        value = api.get_value(name, tup(*tuple_))
        assert value == expected
        assert type(value) is type(expected)

    @pytest.mark.parametrize(("name", "tuple_", "expected"), [
        ("Label", (AMS,), ""),
        ("Distance", (AMS, BER), 0.0),
        ("Trucks", (BER,), 0),
        ("Hub", (), ""),
    ])
    def test_end_of_data_from_the_host_reads_as_the_empty_value(self, api, probe, name, tuple_, expected):
        api.get_identifier_info(name, True)  # make the handle before the injection
        probe.fail("OrmixValueRetrieve", 124, "no more values")
        value = api.get_value(name, tup(*tuple_))
        assert value == expected
        assert type(value) is type(expected)

    def test_other_host_errors_are_raised(self, api, probe):
        api.get_identifier_info("Distance", True)
        probe.fail("OrmixValueRetrieve", 106, "broken")
        with pytest.raises(OrmixException) as e:
            api.get_value("Distance", tup(AMS, BER))
        assert e.value.args == ("Error code: 106, message: broken", 106)

    def test_a_set_has_no_single_value(self, api):
        with pytest.raises(OrmixPyException) as e:
            api.get_value("Cities", tup(AMS))
        assert e.value.args == ("[get_value] Invalid storage type for identifier 'Cities'", 100)

    def test_unknown_identifier(self, api):
        with pytest.raises(OrmixPyException, match=r"^\[get_identifier_info\] Identifier not found: Nope$"):
            api.get_value("Nope", tup())

    def test_a_tuple_shorter_than_the_domain_is_refused(self, api, probe):
        # Refused before the host is asked, never read as element 0 or as memory past the tuple.
        probe.reset()
        with pytest.raises(OrmixPyException) as e:
            api.get_value("Distance", tup(AMS))
        assert e.value.args == ("[get_value] Identifier 'Distance' has dimension 2, but the tuple has 1 element", 100)
        assert probe.calls("OrmixValueRetrieve") == 0

    def test_reading_element_names_leaves_no_handle(self, api, probe):
        api.get_identifier_info("Start", True)
        api.get_identifier_info("HubOf", True)
        live = probe.live_handles()
        api.get_value("Start", tup(BER))
        api.get_value("HubOf", tup(AMS))
        assert probe.live_handles() == live


class TestAddValue:
    @pytest.mark.parametrize(("options", "kept"), [
        ({}, False),
        ({"update": False}, False),
        ({"update": None}, False),
        ({"update": 0}, False),
        ({"other": True}, False),
        ({"update": True}, True),
        ({"update": 1}, True),
    ])
    def test_replaces_everything_unless_update(self, api, options, kept):
        api.add_value("Distance", tup(PAR, AMS), 7.0, options)
        assert api.get_value("Distance", tup(PAR, AMS)) == 7.0
        assert api.get_value("Distance", tup(AMS, BER)) == (650.0 if kept else 0.0)
        assert api.get_value("Distance", tup(BER, PAR)) == (1050.0 if kept else 0.0)

    @pytest.mark.parametrize(("value", "stored"), [(3.9, 3), (-3.9, -3), (7, 7), (True, 1), (-2147483648, -2147483648)])
    def test_integer_parameter_truncates_doubles(self, api, value, stored):
        api.add_value("Trucks", tup(AMS), value, {})
        assert api.get_value("Trucks", tup(AMS)) == stored

    def test_a_double_beyond_the_integer_range_is_refused(self, api):
        with pytest.raises(OrmixPyException) as e:
            api.add_value("Trucks", tup(AMS), 1e10, {})
        assert e.value.args == ("[add_value] Value 1e+10 is out of the integer range of identifier 'Trucks'", 100)
        assert api.get_value("Trucks", tup(BER)) == 4  # nothing was emptied

    def test_integer_to_a_double_parameter(self, api):
        api.add_value("Rate", tup(), 2, {})
        assert api.get_value("Rate", tup()) == 2.0

    @pytest.mark.parametrize(("text", "shown"), [
        ("Paris", "Paris"),
        ("  Paris\t", "Paris"),
        ("", ""),  # element 0: no value
    ])
    def test_element_parameter_takes_element_names(self, api, text, shown):
        api.add_value("Hub", tup(), text, {})
        assert api.get_value("Hub", tup()) == shown

    def test_unknown_element_names_the_range_set(self, api):
        with pytest.raises(OrmixPyException) as e:
            api.add_value("HubOf", tup(AMS), "Rome", {})
        assert e.value.args == ("[add_value] Element 'Rome' not found in set Cities", 100)
        assert api.get_value("HubOf", tup(AMS)) == "Paris"

    def test_indexed_element_parameter_with_update(self, api):
        api.add_value("HubOf", tup(BER), "Amsterdam", {"update": True})
        assert [api.get_value("HubOf", tup(e)) for e in (AMS, BER, PAR)] == ["Paris", "Amsterdam", "Berlin"]

    @pytest.mark.parametrize("value", [
        datetime.datetime(2024, 7, 1, 15, 30),
        datetime.datetime(2024, 7, 1),
        "2024-07-01",
    ])
    def test_calendar_element_parameter_takes_dates_and_names(self, api, value):
        api.add_value("Start", tup(PAR), value, {})
        assert api.get_value("Start", tup(PAR)) == datetime.datetime(2024, 7, 1)
        assert api.get_value("Start", tup(BER)) == ""

    def test_a_date_outside_the_calendar_is_refused(self, api):
        with pytest.raises(OrmixPyException) as e:
            api.add_value("Start", tup(PAR), datetime.datetime(2030, 1, 2, 3, 4, 5), {})
        assert e.value.args == ("[add_value] Date '2030-01-02 03:04:05' not found in calendar Days", 100)
        assert api.get_value("Start", tup(BER)) == datetime.datetime(2024, 3, 5)

    def test_string_parameter_keeps_long_text_whole(self, api):
        text = "é" * 5000
        api.add_value("Note", tup(), text, {})
        assert api.get_value("Note", tup()) == text

    @pytest.mark.parametrize(("name", "tuple_", "value"), [
        ("Note", (), 1.5),
        ("Distance", (AMS, BER), "7"),
        ("Trucks", (AMS,), object()),
        ("Hub", (), 2),
    ])
    def test_a_value_of_the_wrong_kind_fails(self, api, name, tuple_, value):
        with pytest.raises(RuntimeError):
            api.add_value(name, tup(*tuple_), value, {})

    def test_an_index_has_no_storage_to_assign(self, api):
        with pytest.raises(OrmixPyException) as e:
            api.add_value("i", tup(AMS), 1, {})
        assert e.value.args == ("[add_value] Invalid type assigned to identifier 'i'", 100)

    def test_handlers_leave_no_handle(self, api, probe):
        for name in ("HubOf", "Start", "Trucks"):
            api.get_identifier_info(name, True)
        live = probe.live_handles()
        api.add_value("HubOf", tup(AMS), "Berlin", {})
        api.add_value("Start", tup(AMS), datetime.datetime(2024, 1, 9), {})
        with pytest.raises(OrmixPyException):
            api.add_value("HubOf", tup(AMS), "Rome", {})
        with pytest.raises(OrmixPyException):
            api.add_value("Start", tup(AMS), datetime.datetime(1999, 1, 1), {})
        api.add_value("Trucks", tup(AMS), 5, {})
        assert probe.live_handles() == live


class TestSetElements:
    @pytest.mark.parametrize(("name", "names"), [
        ("Cities", ["Amsterdam", "Berlin", "Paris"]),
        ("Ports", ["Amsterdam"]),
        ("Empty", []),
    ])
    def test_get_set_values(self, api, name, names):
        assert api.get_set_values(name) == names

    @pytest.mark.parametrize(("names", "numbers", "content"), [
        (["Paris", "Amsterdam"], [PAR, AMS], ["Amsterdam", "Paris"]),  # the set's order, not the given one
        ([], [], []),
        (["Berlin", "Berlin"], [BER, BER], ["Berlin"]),
    ])
    def test_add_set_values_replaces_the_content(self, api, names, numbers, content):
        result = api.add_set_values("Ports", names)
        assert isinstance(result, int_vector)
        assert list(result) == numbers
        assert api.get_set_values("Ports") == content
        assert api.get_set_values("Cities") == ["Amsterdam", "Berlin", "Paris"]

    @pytest.mark.parametrize(("names", "numbers", "content"), [
        (["Paris", "Berlin"], [PAR, BER], ["Amsterdam", "Berlin", "Paris"]),  # the others stay
        ([], [], ["Amsterdam"]),
        (["Amsterdam", "Rome", "Rome"], [AMS, 4, 4], ["Amsterdam", "Rome"]),
    ])
    def test_add_set_elements_keeps_the_other_members(self, api, names, numbers, content):
        assert list(api.add_set_elements("Ports", names)) == numbers
        assert api.get_set_values("Ports") == content

    @pytest.mark.parametrize(("names", "message"), [
        (["Rome", "x" * 256], "[add_set_elements] Element name 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...' (position 1) "
                              "for set 'Ports' has 256 characters; element names have at most 255"),
        (["Rome", "a\0b"], "[add_set_elements] Element name 'a\\x00b' (position 1) for set 'Ports' contains a NUL "
                           "character at position 1"),
    ])
    def test_add_set_elements_refuses_before_the_set_changes(self, api, names, message):
        with pytest.raises(OrmixPyException) as e:
            api.add_set_elements("Ports", names)
        assert str(e.value) == message
        assert api.get_set_values("Ports") == ["Amsterdam"]
        assert api.get_set_values("Cities") == ["Amsterdam", "Berlin", "Paris"]

    def test_a_new_name_joins_the_supersets(self, api):
        assert list(api.add_set_values("Ports", ["Rome"])) == [4]
        assert api.get_set_values("Cities") == ["Amsterdam", "Berlin", "Paris", "Rome"]

    def test_long_names_the_runtime_holds_come_back_whole(self, open_api):
        names = ["y" * 1500, "z" * 1023, "w" * 1024]
        api = open_api(standin.document("Long", [standin.set_("S", names)]))
        assert api.get_set_values("S") == names

    def test_a_read_only_set_is_refused_by_the_host(self, api):
        with pytest.raises(OrmixException) as e:
            api.add_set_values("Days", ["2024-01-01"])
        assert e.value.code == 104
