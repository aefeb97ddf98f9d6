"""API objects whose project was closed under them: a newer OrmixAPI opened a project (the runtime
keeps one open, and opening closes the one before) or the object that opened it was deleted. Such
an object must never reach the open project: every method raises before any host call, and its
destructor neither deletes nor closes anything."""

import gc

import pyarrow as pa
import pytest

import ormixpy_cpp
from ormixpy import standin

EXPOSED = "ExposedIdentifiers"
CLOSED_BY_NEWER = ("The project of this OrmixAPI object was closed by a newer one: a later OrmixAPI object "
                   "opened a project. Make a new OrmixAPI object to work with the open project")
CLOSED_BY_OWNER = "The project of this OrmixAPI object was closed when the OrmixAPI object that opened it was deleted"


def model(name, cities, p_data, label):
    """The same identifier names in every project, with different data."""
    return standin.document(name, [
        standin.set_("Cities", cities),
        standin.index("i", "Cities"),
        standin.parameter("p", ["i"], data=p_data),
        standin.parameter("q", ["i"]),
        standin.string_parameter("lbl", ["i"], data=label),
        standin.procedure("Scale", [standin.argument("f", "double")], [{"scale": "p", "by": "f"}]),
    ])


OLD = model("Old", ["Amsterdam", "Berlin"], {"Amsterdam": 1.0}, {"Berlin": "old"})
NEW = model("New", ["Amsterdam", "Berlin", "Paris"], {"Amsterdam": 10.0, "Paris": 30.0}, {"Paris": "new"})


def table():
    return pa.table({"i": ["Amsterdam"], "p": [99.0]})


# Every bound method of OrmixAPI with arguments that work on an open project; `old` is the stale
# object and `handle` a data handle it made while its project was open.
METHODS = {
    "add_attribute": lambda old, handle: old.add_attribute(1, "note", 7),
    "get_attribute": lambda old, handle: old.get_attribute(1, 7),
    "create_procedure": lambda old, handle: old.create_procedure("Scale"),
    "run_procedure": lambda old, handle: old.run_procedure("Scale", f=2.0),
    "create_identifier": lambda old, handle: old.create_identifier("p"),
    "data_version": lambda old, handle: old.data_version("p"),
    "get_value": lambda old, handle: old.get_value("p", ormixpy_cpp.int_vector([1])),
    "default_value": lambda old, handle: old.default_value("p"),
    "add_value": lambda old, handle: old.add_value("p", ormixpy_cpp.int_vector([1]), 5.0, {}),
    "get_set_values": lambda old, handle: old.get_set_values("Cities"),
    "add_set_values": lambda old, handle: old.add_set_values("Cities", ["Rome"]),
    "add_set_elements": lambda old, handle: old.add_set_elements("Cities", ["Rome"]),
    "get_values": lambda old, handle: old.get_values("p"),
    "get_values_dataframe_arrow": lambda old, handle: old.get_values_dataframe_arrow("p", []),
    "get_multi_values_dataframe_arrow": lambda old, handle: old.get_multi_values_dataframe_arrow(["p", "q"], [], False),
    "add_values_dataframe_arrow": lambda old, handle: old.add_values_dataframe_arrow("p", table(), {}),
    "multi_add_values_dataframe_arrow": lambda old, handle: old.multi_add_values_dataframe_arrow(table(), {}),
    "add_values": lambda old, handle: old.add_values("p", {"Amsterdam": 7.0}, {}),
    "identifier_empty": lambda old, handle: old.identifier_empty(handle),
    "get_identifier_cardinality": lambda old, handle: old.get_identifier_cardinality(handle),
    "get_exposed_identifiers": lambda old, handle: old.get_exposed_identifiers(EXPOSED),
    "walk_model": lambda old, handle: old.walk_model(0, EXPOSED),
    "get_identifier_info": lambda old, handle: old.get_identifier_info("p", False),
    "clear_identifier_info_map": lambda old, handle: old.clear_identifier_info_map(),
    "identifier_names": lambda old, handle: old.identifier_names(),
    "identifier_domain": lambda old, handle: old.identifier_domain("p"),
    "element_numbers": lambda old, handle: old.element_numbers("p", ["Amsterdam"]),
    "value_count": lambda old, handle: old.value_count("p"),
    "is_calendar": lambda old, handle: old.is_calendar("Cities"),
    "index_set": lambda old, handle: old.index_set("i"),
    "range_set": lambda old, handle: old.range_set("i"),
    "head_values": lambda old, handle: old.head_values("p", 3),
    "procedure_arguments": lambda old, handle: old.procedure_arguments("Scale"),
    "run_procedure_values": lambda old, handle: old.run_procedure_values("Scale", [2.0]),
    "take_runtime_messages": lambda old, handle: old.take_runtime_messages(),
}

# Methods about the process's procedure runs, not the object's project: callable on any object while
# another thread runs a procedure (they never wait for it), they touch no project and no host.
PROCESS_WIDE = {
    "interrupt_execution": lambda old: old.interrupt_execution(),
    "last_run_interrupted": lambda old: old.last_run_interrupted(),
}


def test_the_table_covers_every_method():
    methods = {name for name in dir(ormixpy_cpp.OrmixAPI) if not name.startswith("_")}
    assert methods == set(METHODS) | set(PROCESS_WIDE)


def snapshot(api):
    return (api.get_set_values("Cities"), api.get_values("p"), api.get_values("q"), api.get_values("lbl"),
            api.get_attribute(api.get_identifier_info("p", False).me_handle, 7))


def open_project(standin_dir, document):
    api = ormixpy_cpp.OrmixAPI(str(standin_dir), standin.dumps(document), False)
    api.walk_model(0, EXPOSED)
    return api


@pytest.fixture
def two_projects(standin_dir, probe, capfd):
    """An old API object with handles of every kind made, and a newer one that opened a project
    after it. Both are released at the end whatever the test did."""
    old = open_project(standin_dir, OLD)
    for name in ("p", "lbl", "Cities", "i", "Scale"):
        old.get_identifier_info(name, True)
    handle = old.get_identifier_info("p", False).data_handle
    new = open_project(standin_dir, NEW)
    new.get_identifier_info("p", True)
    apis = {"old": old, "new": new, "handle": handle}
    del old, new  # the dictionary holds the only references, so that a test can delete them
    yield apis
    apis.clear()
    gc.collect()
    assert probe.live_handles() == 0


@pytest.mark.parametrize("method", sorted(METHODS))
def test_every_method_of_the_old_object_raises_and_touches_nothing(two_projects, probe, method):
    old, new = two_projects["old"], two_projects["new"]
    before = snapshot(new)
    live = probe.live_handles()
    probe.reset()
    with pytest.raises(ormixpy_cpp.OrmixPyException) as info:
        METHODS[method](old, two_projects["handle"])
    assert info.value.args == (f"[{method}] {CLOSED_BY_NEWER}", 100)
    assert probe.total_calls() == 0
    assert probe.live_handles() == live
    assert snapshot(new) == before
    # The refusal holds on every later call too.
    with pytest.raises(ormixpy_cpp.OrmixPyException):
        METHODS[method](old, two_projects["handle"])


@pytest.mark.parametrize("method", sorted(PROCESS_WIDE))
def test_process_wide_methods_of_the_old_object_touch_nothing(two_projects, probe, method):
    old, new = two_projects["old"], two_projects["new"]
    before = snapshot(new)
    probe.reset()
    assert PROCESS_WIDE[method](old) is False  # no run in progress, none stopped
    assert probe.total_calls() == 0
    assert snapshot(new) == before


def test_the_newer_object_works_beside_the_old_one(two_projects):
    new = two_projects["new"]
    new.add_values("p", {"Berlin": 2.5}, {"update": True})
    assert new.get_values("p") == {"Amsterdam": 10.0, "Berlin": 2.5, "Paris": 30.0}
    assert new.get_set_values("Cities") == ["Amsterdam", "Berlin", "Paris"]
    assert new.run_procedure("Scale", f=2.0) == 0
    assert new.get_values("p") == {"Amsterdam": 20.0, "Berlin": 5.0, "Paris": 60.0}


@pytest.mark.parametrize("order", [("old", "new"), ("new", "old")])
def test_destructors_are_quiet_in_either_order(two_projects, probe, capfd, order):
    capfd.readouterr()
    probe.reset()
    first, second = order
    del two_projects[first]
    gc.collect()
    if first == "old":
        # The old project's handles died with it: nothing is deleted or closed for it, and the
        # newer project keeps working.
        assert probe.total_calls() == 0
        assert two_projects["new"].get_values("p") == {"Amsterdam": 10.0, "Paris": 30.0}
    else:
        assert probe.calls("OrmixIdentifierHandleDelete") == 1
        assert probe.calls("OrmixProjectClose") == 1
    probe.reset()
    del two_projects[second]
    gc.collect()
    if second == "old":
        assert probe.total_calls() == 0
    assert probe.live_handles() == 0
    assert capfd.readouterr().err == ""


def test_a_failed_open_leaves_the_old_object_closed(standin_dir, probe, capfd):
    old = open_project(standin_dir, OLD)
    old.get_identifier_info("p", True)
    with pytest.raises(ormixpy_cpp.OrmixException) as info:
        ormixpy_cpp.OrmixAPI(str(standin_dir), '{"name": "Broken", "children": [', False)
    assert info.value.code == 109
    with pytest.raises(ormixpy_cpp.OrmixPyException) as refused:
        old.get_values("p")
    assert refused.value.args == (f"[get_values] {CLOSED_BY_NEWER}", 100)
    # A project opened later is not reached either.
    new = open_project(standin_dir, NEW)
    with pytest.raises(ormixpy_cpp.OrmixPyException):
        old.add_values("p", {"Amsterdam": 5.0}, {})
    assert new.get_values("p") == {"Amsterdam": 10.0, "Paris": 30.0}
    capfd.readouterr()
    del old, new
    gc.collect()
    assert probe.live_handles() == 0
    assert capfd.readouterr().err == ""


def test_a_guest_stops_when_the_owner_is_deleted(standin_dir, probe, capfd):
    """An object made without a library folder works with the project that is open; the project
    closes with the object that opened it, and the guest then refuses every call quietly."""
    owner = open_project(standin_dir, OLD)
    guest = ormixpy_cpp.OrmixAPI("", "", False)
    guest.walk_model(0, EXPOSED)
    guest.get_identifier_info("p", True)
    assert guest.get_values("p") == {"Amsterdam": 1.0}
    capfd.readouterr()
    del owner
    gc.collect()
    with pytest.raises(ormixpy_cpp.OrmixPyException) as info:
        guest.get_value("p", ormixpy_cpp.int_vector([1]))
    assert info.value.args == (f"[get_value] {CLOSED_BY_OWNER}", 100)
    probe.reset()
    del guest
    gc.collect()
    assert probe.total_calls() == 0
    assert probe.live_handles() == 0
    assert capfd.readouterr().err == ""


def test_a_guest_made_after_the_newer_open_works_with_the_newer_project(two_projects):
    guest = ormixpy_cpp.OrmixAPI("", "", False)
    guest.walk_model(0, EXPOSED)
    assert guest.get_values("p") == {"Amsterdam": 10.0, "Paris": 30.0}
    guest.clear_identifier_info_map()
