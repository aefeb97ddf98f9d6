"""The model walk: which records it writes, in which order it visits the roots, and how it handles
inaccessible nodes and duplicate children."""

import pytest

import ormixpy_cpp
from ormixpy import standin

WALK_BEGIN, WALK_END = -1000, -1001


def names(api, candidates):
    """The candidates the registry knows (there is no way to list the registry from Python)."""
    known = []
    for name in candidates:
        try:
            api.get_identifier_info(name, False)
            known.append(name)
        except ormixpy_cpp.OrmixPyException:
            pass
    return known


def record(api, name):
    info = api.get_identifier_info(name, False)
    return info.me_handle, info.me_type, info.data_handle


THREE_ROOTS = standin.document("Main", [
    standin.section("Data", [standin.set_("Cities", ["Amsterdam", "Berlin"]), standin.index("c", "Cities")]),
], libraries=[
    standin.library("LibA", [standin.parameter("Rate")]),
    standin.library("LibB", [standin.string_parameter("Note")]),
])


class TestRoots:
    def test_root_zero_walks_every_root_between_the_walk_codes(self, open_api, probe):
        api = open_api(THREE_ROOTS, walk=False)
        probe.reset()
        api.walk_model(0, "ExposedIdentifiers")
        assert [c["root"] for c in probe.arguments("OrmixMeOpenRoot")] == [WALK_BEGIN, 0, 1, 2, WALK_END]
        assert names(api, ["Main", "Data", "Cities", "c", "LibA", "LibA::Rate", "LibB", "LibB::Note"]) == [
            "Main", "Data", "Cities", "c", "LibA", "LibA::Rate", "LibB", "LibB::Note"]
        assert record(api, "Cities")[1:] == (1, -1)
        assert record(api, "c")[1] == 4
        assert record(api, "LibA")[1] == 92

    def test_a_node_as_root_skips_root_zero_but_not_the_libraries(self, open_api, probe):
        api = open_api(THREE_ROOTS)
        section = api.get_identifier_info("Data", False).me_handle
        api.clear_identifier_info_map()
        probe.reset()
        api.walk_model(section, "ExposedIdentifiers")
        assert [c["root"] for c in probe.arguments("OrmixMeOpenRoot")] == [WALK_BEGIN, 1, 2, WALK_END]
        assert names(api, ["Main", "Data", "Cities", "c", "LibA::Rate", "LibB::Note"]) == [
            "Data", "Cities", "c", "LibA::Rate", "LibB::Note"]

    def test_walking_twice_keeps_handles_of_tree_names(self, open_api, probe):
        api = open_api(THREE_ROOTS)
        handle = api.get_identifier_info("Cities", True).data_handle
        api.walk_model(0, "ExposedIdentifiers")
        assert api.get_identifier_info("Cities", False).data_handle == handle


class TestNodeTypes:
    def test_procedure_node_is_not_descended_into(self, open_api, probe):
        doc = standin.document("P", [standin.procedure("Run", [standin.argument("arg", "double")]),
                                     standin.parameter("Leaf")])
        api = open_api(doc, walk=False)
        api.walk_model(0, "ExposedIdentifiers")
        asked_for_children = {c["node"] for c in probe.arguments("OrmixMeFirst")}
        assert record(api, "Run")[1] == 100
        assert api.get_identifier_info("Run", False).me_handle not in asked_for_children
        assert api.get_identifier_info("Leaf", False).me_handle in asked_for_children

    def test_range_set_outside_the_walk_gets_a_record_of_its_own(self, open_api):
        doc = standin.document("R", [
            standin.section("Sets", [standin.set_("Cities", ["Amsterdam"])]),
            standin.section("Params", [standin.element_parameter("Hub", [], "Cities")]),
        ])
        api = open_api(doc)
        params = api.get_identifier_info("Params", False).me_handle
        api.clear_identifier_info_map()
        api.walk_model(params, "ExposedIdentifiers")
        assert record(api, "Cities") == (-1, 1, -1)
        assert record(api, "Hub")[1] == 11

    def test_range_set_in_the_tree_keeps_its_tree_record_in_either_order(self, open_api):
        for order in (["Params", "Sets"], ["Sets", "Params"]):
            sections = {
                "Sets": standin.section("Sets", [standin.set_("Cities", ["Amsterdam"])]),
                "Params": standin.section("Params", [standin.element_parameter("Hub", [], "Cities"),
                                                     standin.index("c", "Cities")]),
            }
            api = open_api(standin.document("R", [sections[s] for s in order]))
            me_handle, me_type, _ = record(api, "Cities")
            assert me_handle > 0 and me_type == 1

    def test_existing_record_is_not_replaced_by_the_range_record(self, open_api):
        doc = standin.document("R", [
            standin.section("Sets", [standin.set_("Cities", ["Amsterdam"])]),
            standin.section("Params", [standin.element_parameter("Hub", [], "Cities")]),
        ], exposed_names=["Cities"])
        api = open_api(doc)
        params = api.get_identifier_info("Params", False).me_handle
        api.clear_identifier_info_map()
        api.walk_model(params, "ExposedIdentifiers")
        assert record(api, "Cities") == (0, 0, -1)  # the exposed name's new record


class TestExposedIdentifiers:
    def test_names_in_ordinal_order(self, open_api):
        doc = standin.document("E", [standin.parameter("A"), standin.parameter("B")], exposed_names=["B", "A"])
        api = open_api(doc)
        assert api.get_exposed_identifiers("ExposedIdentifiers") == ["B", "A"]

    def test_empty_set(self, open_api):
        api = open_api(standin.document("E", [standin.parameter("A")]))
        assert api.get_exposed_identifiers("ExposedIdentifiers") == []

    def test_long_element_names_are_not_cut(self, open_api):
        long_name = "n" * 3000
        api = open_api(standin.document("E", [standin.set_("S", ["a", long_name])]))
        assert api.get_exposed_identifiers("S") == ["a", long_name]

    def test_exposed_names_are_registered_even_outside_the_tree(self, open_api):
        doc = standin.document("E", [standin.parameter("A")], exposed_names=["A", "Elsewhere"])
        api = open_api(doc)
        assert record(api, "Elsewhere") == (0, 0, -1)
        assert record(api, "A")[1] == 10

    def test_rewalk_resets_exposed_records_and_forgets_their_handles(self, open_api, probe):
        doc = standin.document("E", [standin.section("S", [standin.parameter("A")])], exposed_names=["A"])
        api = open_api(doc)
        live = probe.live_handles()
        api.get_identifier_info("A", True)
        section = api.get_identifier_info("S", False).me_handle
        api.walk_model(section, "ExposedIdentifiers")
        info = api.get_identifier_info("A", False)
        assert info.data_handle == -1 and info.me_type == 10  # reset, then walked again
        assert probe.live_handles() == live + 1
        open_api.kept = 1  # the forgotten handle

    def test_unknown_set_fails_before_the_registry_is_touched(self, open_api, probe):
        api = open_api(THREE_ROOTS, walk=False)
        live = probe.live_handles()
        with pytest.raises(ormixpy_cpp.OrmixException) as info:
            api.walk_model(0, "NoSuchSet")
        assert info.value.code == 101
        assert names(api, ["Main", "Cities"]) == []
        assert probe.calls("OrmixMeOpenRoot") == 0
        assert probe.live_handles() == live

    def test_failed_listing_leaves_no_handle(self, open_api, probe):
        doc = standin.document("E", [standin.parameter("A")], exposed_names=["A"])
        api = open_api(doc, walk=False)
        live = probe.live_handles()
        probe.fail("OrmixSetOrdinalToName", 124, "no more")
        with pytest.raises(ormixpy_cpp.OrmixException):
            api.get_exposed_identifiers("ExposedIdentifiers")
        assert probe.live_handles() == live


class TestInaccessibleNodesAndCycles:
    def test_hidden_library_is_passed_over_and_its_children_walked(self, open_api):
        doc = standin.document("H", [standin.parameter("A")],
                               libraries=[standin.library("Hidden", [standin.parameter("Inner")], hidden=True)])
        api = open_api(doc)
        assert record(api, "Hidden")[1] == 0
        assert record(api, "Hidden::Inner")[1] == 10

    @pytest.mark.parametrize("code", [202])
    def test_node_type_error_202_still_walks_the_children(self, open_api, probe, code):
        doc = standin.document("H", [standin.section("S", [standin.parameter("Inner")])])
        api = open_api(doc, walk=False)
        # Types are read in walk order: the model root, then S.
        probe.fail("OrmixMeType", code, "not accessible", nth=2)
        api.walk_model(0, "ExposedIdentifiers")
        assert record(api, "S")[1] == 0
        assert record(api, "Inner")[1] == 10

    def test_other_node_type_errors_end_the_walk(self, open_api, probe):
        doc = standin.document("H", [standin.section("S", [standin.parameter("Inner")])])
        api = open_api(doc, walk=False)
        probe.fail("OrmixMeType", 145, "broken node", nth=2)
        with pytest.raises(ormixpy_cpp.OrmixException) as info:
            api.walk_model(0, "ExposedIdentifiers")
        assert info.value.args == ("Error code: 145, message: broken node", 145)
        assert names(api, ["S", "Inner"]) == ["S"]

    def test_duplicate_child_is_a_cycle(self, open_api):
        doc = standin.document("C", [standin.section("S", [standin.parameter("Twice"), standin.ref("Twice")])])
        api = open_api(doc, walk=False)
        handle = None
        with pytest.raises(ormixpy_cpp.OrmixException) as info:
            api.walk_model(0, "ExposedIdentifiers")
        handle = api.get_identifier_info("Twice", False).me_handle
        assert info.value.args == (
            "[walk_model] Cycle detected in model tree: identifier 'Twice' appears more than once in the same "
            f"section (ME handle {handle}). This is caused by duplicate identifier names in the ORMIX model. "
            "Please rename or remove the duplicate declaration.", 100)
        assert not isinstance(info.value, ormixpy_cpp.OrmixPyException)
