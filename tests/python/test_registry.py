"""The identifier registry: records, lazy handles, and the small handle and node operations."""

import pytest

import ormixpy_cpp
from ormixpy import standin

TRANSPORT = standin.document("Transport", [
    standin.section("Data", [
        standin.set_("Cities", ["Amsterdam", "Berlin", "Paris"]),
        standin.index("i", "Cities"),
        standin.index("j", "Cities"),
        standin.parameter("Distance", ["i", "j"], data={
            ("Amsterdam", "Berlin"): 650.0, ("Amsterdam", "Paris"): 500.0, ("Berlin", "Paris"): 1050.0,
            ("Berlin", "Amsterdam"): 650.0, ("Paris", "Amsterdam"): 500.0}),
        standin.parameter("Trucks", ["i"], storage="integer"),
        standin.element_parameter("Hub", [], "Cities"),
        standin.string_parameter("Label", ["i"]),
        standin.variable("Flow", ["i", "j"]),
        standin.constraint("Balance", ["i"]),
    ]),
    standin.procedure("Plan", [
        standin.argument("factor", "double"),
        dict(standin.argument("hub", "element"), range="Cities"),
        standin.argument("note", "string", optional=True),
    ]),
])


class TestRecords:
    @pytest.mark.parametrize(("name", "me_type", "ormix_type", "storage", "dimension"), [
        ("Cities", 1, 1, 3, 3),
        ("Distance", 10, 30, 1, 5),
        ("Trucks", 10, 30, 2, 0),
        ("Hub", 11, 31, 3, 0),
        ("Label", 12, 32, 4, 0),
        ("Flow", 20, 40, 1, 0),
        ("Balance", 30, 51, 1, 0),
    ])
    def test_identifier_gets_a_data_handle_and_its_attributes(self, open_api, probe, name, me_type, ormix_type,
                                                             storage, dimension):
        api = open_api(TRANSPORT)
        live = probe.live_handles()
        info = api.get_identifier_info(name, True)
        assert (info.me_type, info.ormix_type, info.storage_type, info.dimension, info.flags) == (
            me_type, ormix_type, storage, dimension, 0x48)
        assert info.data_handle != -1 and info.procedure_handle == -1
        assert probe.live_handles() == live + 1

    def test_dimension_is_the_value_count_and_cardinality_the_index_count(self, open_api):
        api = open_api(TRANSPORT)
        info = api.get_identifier_info("Distance", True)
        assert info.dimension == 5
        assert api.get_identifier_cardinality(info.data_handle) == 2

    @pytest.mark.parametrize(("extra", "flags"), [(False, 0x48), (True, 0x2048)])
    def test_handle_flag_word(self, open_api, probe, extra, flags):
        api = open_api(TRANSPORT, extra_handle_flag=extra)
        probe.reset()
        assert api.get_identifier_info("Distance", True).flags == flags
        created = probe.arguments("OrmixIdentifierHandleCreate")
        assert [(c["name"], c["flags"]) for c in created] == [("Distance", flags)]

    def test_index_gets_a_handle_of_its_range_set(self, open_api, probe):
        api = open_api(TRANSPORT)
        live = probe.live_handles()
        probe.reset()
        info = api.get_identifier_info("i", True)
        assert info.data_handle != -1
        assert (info.ormix_type, info.storage_type, info.dimension) == (0, 0, 0)  # attributes not read
        # The temporary handle of "i" and its range handle are deleted; the handle of Cities stays.
        assert [c["name"] for c in probe.arguments("OrmixIdentifierHandleCreate")] == ["i", "Cities"]
        assert probe.live_handles() == live + 1
        assert api.get_identifier_cardinality(info.data_handle) == 1

    def test_procedure_gets_a_procedure_handle_and_its_argument_words(self, open_api, probe):
        api = open_api(TRANSPORT)
        live = probe.live_handles()
        info = api.get_identifier_info("Plan", True)
        assert info.me_type == 100 and info.data_handle == -1 and info.procedure_handle != -1
        assert list(info.procedure_args_types) == [30 << 16 | 0x11, 31 << 16 | 0x12, 32 << 16 | 0x94]
        assert probe.live_handles() == live + 1  # argument handles were deleted

    def test_record_of_a_section_makes_nothing(self, open_api, probe):
        api = open_api(TRANSPORT)
        probe.reset()
        info = api.get_identifier_info("Data", True)
        assert (info.me_type, info.data_handle, info.procedure_handle) == (91, -1, -1)
        assert probe.total_calls() == 0

    def test_without_create_and_on_second_request_no_host_call(self, open_api, probe):
        api = open_api(TRANSPORT)
        probe.reset()
        assert api.get_identifier_info("Distance", False).data_handle == -1
        assert probe.total_calls() == 0
        first = api.get_identifier_info("Distance", True)
        probe.reset()
        second = api.get_identifier_info("Distance", True)
        assert probe.total_calls() == 0
        assert second.data_handle == first.data_handle

    def test_unknown_name_is_refused(self, open_api):
        api = open_api(TRANSPORT)
        with pytest.raises(ormixpy_cpp.OrmixPyException) as info:
            api.get_identifier_info("Nowhere", True)
        assert info.value.args == ("[get_identifier_info] Identifier not found: Nowhere", 100)

    def test_records_are_read_only_copies(self, open_api):
        api = open_api(TRANSPORT)
        before = api.get_identifier_info("Distance", False)
        with pytest.raises(AttributeError):
            before.data_handle = 5
        with pytest.raises(AttributeError):
            before.procedure_args_types = ormixpy_cpp.int_vector([1])
        after = api.get_identifier_info("Distance", True)
        assert before.data_handle == -1 and after.data_handle != -1

    def test_argument_words_stay_with_their_record(self, open_api):
        api = open_api(TRANSPORT)
        words = api.get_identifier_info("Plan", True).procedure_args_types
        assert len(words) == 3 and isinstance(words, ormixpy_cpp.int_vector)

    def test_failure_while_reading_attributes_keeps_the_fields_already_written(self, open_api, probe):
        api = open_api(TRANSPORT)
        probe.fail("OrmixAttributeType", 145, "type lost")
        with pytest.raises(ormixpy_cpp.OrmixException) as info:
            api.get_identifier_info("Distance", True)
        assert info.value.code == 145
        record = api.get_identifier_info("Distance", True)
        assert (record.dimension, record.flags, record.ormix_type, record.storage_type) == (5, 0x48, 0, 0)
        assert record.data_handle != -1


class TestClear:
    def test_clear_deletes_every_handle_and_forgets_every_name(self, open_api, probe):
        api = open_api(TRANSPORT)
        live = probe.live_handles()
        for name in ("Distance", "i", "Plan", "Hub"):
            api.get_identifier_info(name, True)
        assert probe.live_handles() == live + 4
        api.clear_identifier_info_map()
        assert probe.live_handles() == live
        with pytest.raises(ormixpy_cpp.OrmixPyException):
            api.get_identifier_info("Distance", False)
        api.clear_identifier_info_map()  # an empty registry: nothing to do
        api.walk_model(0, "ExposedIdentifiers")
        assert api.get_identifier_info("Distance", True).dimension == 5

    def test_failed_delete_is_reported_and_the_registry_still_emptied(self, open_api, probe, capfd):
        api = open_api(TRANSPORT)
        api.get_identifier_info("Distance", True)
        probe.fail("OrmixIdentifierHandleDelete", 102, "no such handle")
        capfd.readouterr()
        api.clear_identifier_info_map()
        assert capfd.readouterr().err == "Error deleting handle: Error code: 102, message: no such handle\n"
        with pytest.raises(ormixpy_cpp.OrmixPyException):
            api.get_identifier_info("Distance", False)
        open_api.kept = 1  # the handle whose delete failed


class TestHandleOperations:
    def test_create_identifier_leaves_the_handle_to_python(self, open_api, probe):
        api = open_api(TRANSPORT)
        live = probe.live_handles()
        handle = api.create_identifier("Trucks")
        assert probe.live_handles() == live + 1
        assert api.get_identifier_cardinality(handle) == 1
        assert api.get_identifier_info("Trucks", False).data_handle == -1
        open_api.kept = 1

    def test_create_identifier_of_an_unknown_name(self, open_api):
        api = open_api(TRANSPORT)
        with pytest.raises(ormixpy_cpp.OrmixException) as info:
            api.create_identifier("Nowhere")
        assert info.value.code == 101

    def test_create_procedure_returns_one_word_per_argument(self, open_api):
        api = open_api(TRANSPORT)
        handle, words = api.create_procedure("Plan")
        assert handle > 0
        assert isinstance(words, ormixpy_cpp.int_vector)
        assert list(words) == [30 << 16 | 0x11, 31 << 16 | 0x12, 32 << 16 | 0x94]
        open_api.kept = 1

    def test_create_procedure_with_more_than_32_arguments(self, open_api):
        arguments = [standin.argument(f"a{k}", ("double", "integer", "string")[k % 3]) for k in range(40)]
        api = open_api(standin.document("Many", [standin.procedure("Wide", arguments)]))
        _, words = api.create_procedure("Wide")
        assert list(words) == [(30 << 16 | 0x11, 30 << 16 | 0x12, 32 << 16 | 0x14)[k % 3] for k in range(40)]
        open_api.kept = 1

    def test_create_procedure_failure_leaves_no_handle(self, open_api, probe):
        api = open_api(TRANSPORT)
        live = probe.live_handles()
        probe.fail("OrmixProcedureArgumentHandleCreate", 102, "argument lost", nth=2)
        with pytest.raises(ormixpy_cpp.OrmixException) as info:
            api.create_procedure("Plan")
        assert info.value.code == 102
        assert probe.live_handles() == live

    def test_data_version_of_a_record(self, open_api):
        api = open_api(TRANSPORT)
        before = api.data_version("Distance")
        api.identifier_empty(api.get_identifier_info("Distance", True).data_handle)
        assert api.data_version("Distance") != before
        assert api.get_identifier_info("Distance", True).dimension == 5  # taken when the handle was made

    def test_data_version_of_a_name_without_data_handle(self, open_api):
        api = open_api(TRANSPORT)
        with pytest.raises(ormixpy_cpp.OrmixException) as info:
            api.data_version("Data")
        assert info.value.code == 102

    @pytest.mark.parametrize("text", ["", "short", "é" * 511, "x" * 512, "long " * 300])
    def test_attribute_round_trip(self, open_api, text):
        api = open_api(TRANSPORT)
        node = api.get_identifier_info("Distance", False).me_handle
        api.add_attribute(node, text, 7)
        assert api.get_attribute(node, 7) == text

    def test_attribute_of_a_bad_node(self, open_api):
        api = open_api(TRANSPORT)
        with pytest.raises(ormixpy_cpp.OrmixException):
            api.get_attribute(-5, 1)
