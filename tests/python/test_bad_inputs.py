"""Bad input from Python through every bound method of OrmixAPI.

Each case must raise a clear Python exception (the binding layer's TypeError for arguments that do
not convert, OrmixPyException or OrmixException for what the system or the runtime refuses, or the
Python error that the caller's own object raised) and leave the model's data and the stand-in's
live handle count as they were, except where a method keeps part of its work on failure (noted per
case).
"""

import os
import subprocess
import sys
import textwrap

import pyarrow as pa
import pytest

import ormixpy_cpp
from ormixpy import standin

OrmixException = ormixpy_cpp.OrmixException
OrmixPyException = ormixpy_cpp.OrmixPyException

CITIES = ["Amsterdam", "Berlin", "Paris"]

MODEL = standin.document("BadInputs", [
    standin.set_("Cities", CITIES),
    standin.calendar("Days", "2024-01-01", "2024-01-05"),
    standin.index("i", "Cities"),
    standin.index("j", "Cities"),
    standin.index("t", "Days"),
    standin.parameter("p", ["i"], data={"Berlin": 2.5}),
    standin.parameter("cnt", ["i"], storage="integer", data={"Paris": 3}),
    standin.parameter("d", ["i", "j"], data={("Amsterdam", "Paris"): 1.0}),
    standin.parameter("pt", ["t"], data={"2024-01-02": 4.0}),
    standin.string_parameter("lbl", ["i"], data={"Amsterdam": "capital"}),
    standin.element_parameter("hub", ["i"], "Cities", data={"Paris": "Berlin"}),
    standin.parameter("s", data={(): 1.5}),
    standin.procedure("Scale", [standin.argument("factor", "double")], [{"scale": "p", "by": "factor"}]),
])

# Identifiers whose data the snapshot compares, read with get_value at every tuple of their domain.
DATA = {"p": 1, "cnt": 1, "d": 2, "lbl": 1, "hub": 1, "s": 0}
LONG = "x" * 10_000


class Raises:
    """An object every conversion of which fails with a recognisable error."""

    def __str__(self):
        raise ValueError("__str__ refused")

    def __index__(self):
        raise ValueError("__index__ refused")

    def __int__(self):
        raise ValueError("__int__ refused")

    def __float__(self):
        raise ValueError("__float__ refused")

    def __bool__(self):
        raise ValueError("__bool__ refused")

    def __hash__(self):
        return 1

    def __eq__(self, other):
        raise ValueError("__eq__ refused")

    def __iter__(self):
        raise ValueError("__iter__ refused")


class Shadow:
    """A dictionary key that hashes like the option `name` but refuses to be compared with it, so
    that looking the option up raises."""

    def __init__(self, name):
        self.name = name

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        raise ValueError("__eq__ refused")


def snapshot(api):
    """The model's data as get_value reads it, element by element, and the members of the sets."""
    state = {"Cities": list(api.get_set_values("Cities"))}
    elements = range(1, len(CITIES) + 1)
    for name, dim in DATA.items():
        tuples = [()] if dim == 0 else [(e,) for e in elements] if dim == 1 else [(a, b) for a in elements for b in elements]
        state[name] = {t: api.get_value(name, ormixpy_cpp.int_vector(list(t))) for t in tuples}
    return state


@pytest.fixture
def api(open_api):
    api = open_api(MODEL)
    # Every identifier's registry record and data handle exist before a case runs, so that the
    # handles a failing call makes for itself show in the live count.
    for name in [*DATA, "Cities", "i", "j", "t", "pt", "Days", "Scale"]:
        api.get_identifier_info(name, True)
    return api


def table(**columns):
    return pa.table(columns)


# Arguments that every method accepts, by method; a case replaces one of them.
GOOD = {
    "add_attribute": (0, "text", 1),
    "get_attribute": (0, 1),
    "create_procedure": ("Scale",),
    "run_procedure": ("Scale",),
    "create_identifier": ("p",),
    "data_version": ("p",),
    "get_value": ("p", ormixpy_cpp.int_vector([1])),
    "default_value": ("p",),
    "add_value": ("p", ormixpy_cpp.int_vector([1]), 1.0, {}),
    "get_set_values": ("Cities",),
    "add_set_values": ("Cities", CITIES),
    "get_values": ("p",),
    "get_values_dataframe_arrow": ("p", []),
    "get_multi_values_dataframe_arrow": (["p"], [], False),
    "add_values_dataframe_arrow": ("p", None, {}),
    "multi_add_values_dataframe_arrow": (None, {}),
    "add_values": ("p", {}, {}),
    "identifier_empty": (0,),
    "get_identifier_cardinality": (0,),
    "get_exposed_identifiers": ("Cities",),
    "walk_model": (0, "ExposedIdentifiers"),
    "get_identifier_info": ("p", False),
}

# Parameter kinds of each method, in order (after self).
KINDS = {
    "add_attribute": ("int", "str", "int"),
    "get_attribute": ("int", "int"),
    "create_procedure": ("str",),
    "run_procedure": ("str",),
    "create_identifier": ("str",),
    "data_version": ("str",),
    "get_value": ("str", "int_vector"),
    "default_value": ("str",),
    "add_value": ("str", "int_vector", "value", "dict"),
    "get_set_values": ("str",),
    "add_set_values": ("str", "seq"),
    "get_values": ("str",),
    "get_values_dataframe_arrow": ("str", "seq"),
    "get_multi_values_dataframe_arrow": ("seq", "seq", "bool"),
    "add_values_dataframe_arrow": ("str", "object", "dict"),
    "multi_add_values_dataframe_arrow": ("object", "dict"),
    "add_values": ("str", "dict", "dict"),
    "identifier_empty": ("int",),
    "get_identifier_cardinality": ("int",),
    "get_exposed_identifiers": ("str",),
    "walk_model": ("int", "str"),
    "get_identifier_info": ("str", "bool"),
}

# Values that never convert to a parameter of the kind (the binding layer's TypeError).
NOT_CONVERTIBLE = {
    "int": [None, 1.5, 2.0, "1", b"1", 2**31, -2**31 - 1, 10**30, Raises(), [1]],
    "str": [None, 1, 1.5, b"p", bytearray(b"p"), "\ud800", Raises(), ["p"]],
    "int_vector": [None, 1, "ab", [1.5], [2**31], [None], [Raises()], Raises()],
    "seq": [None, "p", b"p", 1, [1], [b"p"], ["\ud800"], [None], [Raises()], Raises()],
    "dict": [None, [], "x", 1, [("a", 1)]],
    "bool": [Raises()],
}


def conversion_cases():
    for method, kinds in KINDS.items():
        for position, kind in enumerate(kinds):
            for bad in NOT_CONVERTIBLE.get(kind, []):
                args = list(GOOD[method])
                args[position] = bad
                yield pytest.param(method, tuple(args), id=f"{method}-{position}-{kind}-{bad!r:.30}")


class TestArgumentsThatDoNotConvert:
    @pytest.mark.parametrize(("method", "args"), list(conversion_cases()))
    def test_type_error_and_nothing_changes(self, api, probe, method, args):
        before, live = snapshot(api), probe.live_handles()
        probe.reset()
        with pytest.raises(TypeError):
            getattr(api, method)(*args)
        assert probe.total_calls() == 0, "the method ran although an argument did not convert"
        assert probe.live_handles() == live
        assert snapshot(api) == before


def ints(*values):
    return ormixpy_cpp.int_vector(list(values))


# (id, method, args, expected exception, text the message contains, whether the model may change)
SEMANTIC = [
    # Names.
    ("info_unknown", "get_identifier_info", ("Unknown", False), OrmixPyException, "Identifier not found", False),
    ("info_empty", "get_identifier_info", ("", True), OrmixPyException, "Identifier not found", False),
    ("info_long", "get_identifier_info", (LONG, True), OrmixPyException, "Identifier not found", False),
    ("info_nul", "get_identifier_info", ("p\0", True), OrmixPyException, "Identifier not found", False),
    ("create_identifier_unknown", "create_identifier", ("Unknown",), OrmixException, "", False),
    ("create_identifier_empty", "create_identifier", ("",), OrmixException, "", False),
    ("create_identifier_long", "create_identifier", (LONG,), OrmixException, "", False),
    ("data_version_unknown", "data_version", (LONG,), OrmixPyException, "", False),
    ("create_procedure_unknown", "create_procedure", ("Unknown",), OrmixException, "", False),
    ("create_procedure_not_a_procedure", "create_procedure", ("p",), OrmixException, "", False),
    ("exposed_unknown", "get_exposed_identifiers", ("Unknown",), OrmixException, "", False),
    ("exposed_empty", "get_exposed_identifiers", ("",), OrmixException, "", False),
    ("walk_unknown_exposed_set", "walk_model", (0, LONG), OrmixException, "", False),
    ("walk_unknown_root", "walk_model", (99, "ExposedIdentifiers"), OrmixException, "", False),
    ("walk_negative_root", "walk_model", (-5, "ExposedIdentifiers"), OrmixException, "", False),
    # Handles and attributes.
    ("empty_unknown_handle", "identifier_empty", (123456,), OrmixException, "", False),
    ("empty_negative_handle", "identifier_empty", (-1,), OrmixException, "", False),
    ("cardinality_unknown_handle", "get_identifier_cardinality", (2**31 - 1,), OrmixException, "", False),
    ("get_attribute_unknown_node", "get_attribute", (987654, 1), OrmixException, "", False),
    ("add_attribute_unknown_node", "add_attribute", (987654, LONG, 1), OrmixException, "", False),
    # Single values.
    ("get_value_unknown", "get_value", ("Unknown", ints(1)), OrmixPyException, "Identifier not found", False),
    ("get_value_empty_tuple_of_indexed", "get_value", ("p", ints()), OrmixPyException, "has dimension 1, but the tuple has 0 elements", False),
    ("get_value_short_tuple", "get_value", ("d", ints(1)), OrmixPyException, "has dimension 2, but the tuple has 1 element", False),
    ("get_value_element_zero", "get_value", ("p", ints(0)), OrmixException, "", False),
    ("get_value_negative_element", "get_value", ("p", ints(-1)), OrmixException, "", False),
    ("get_value_unknown_element", "get_value", ("p", ints(2**31 - 1)), OrmixException, "", False),
    ("get_value_of_a_procedure", "get_value", ("Scale", ints()), OrmixPyException, "", False),
    ("add_value_unknown", "add_value", ("Unknown", ints(1), 1.0, {}), OrmixPyException, "Identifier not found", False),
    ("add_value_bad_tuple", "add_value", ("p", ints(7), 1.0, {}), OrmixException, "", False),
    # A value of another kind than the identifier stores is the binding layer's RuntimeError.
    ("add_value_none", "add_value", ("p", ints(1), None, {}), RuntimeError, "", False),
    ("add_value_bytes", "add_value", ("p", ints(1), b"1", {}), RuntimeError, "", False),
    ("add_value_object_refusing_str", "add_value", ("lbl", ints(1), Raises(), {}), RuntimeError, "", False),
    ("add_value_float_for_text", "add_value", ("lbl", ints(1), 1.5, {}), RuntimeError, "", False),
    ("add_value_text_for_number", "add_value", ("p", ints(1), "many", {}), (OrmixPyException, RuntimeError), "", False),
    ("add_value_huge_int", "add_value", ("cnt", ints(1), 2**100, {}), (OrmixPyException, TypeError), "", False),
    ("add_value_unknown_element", "add_value", ("hub", ints(1), "Rome", {"extendType": "error"}), OrmixPyException, "", False),
    ("add_value_options_raise", "add_value", ("p", ints(1), 1.0, {Shadow("update"): 1}), ValueError, "__eq__ refused", False),
    # Sets.
    ("get_set_values_not_a_set", "get_set_values", ("p",), OrmixException, "", False),
    ("get_set_values_unknown", "get_set_values", (LONG,), OrmixPyException, "Identifier not found", False),
    ("add_set_values_unknown", "add_set_values", ("Unknown", ["a"]), OrmixPyException, "Identifier not found", False),
    # The set is emptied first and keeps the names added before the one refused.
    ("add_set_values_empty_name", "add_set_values", ("Cities", ["Rome", "", "\t"]), OrmixException, "empty name", True),
    # Names the runtime would cut are refused before the set is emptied.
    ("add_set_values_long_name", "add_set_values", ("Cities", ["Rome", LONG]), OrmixPyException, "has 10000 characters", False),
    ("add_set_values_nul_name", "add_set_values", ("Cities", ["Rome", "Ro\0me"]), OrmixPyException, "contains a NUL character at position 2", False),
    ("add_set_values_calendar", "add_set_values", ("Days", ["2024-01-09"]), OrmixException, "", False),
    # Dictionaries.
    ("get_values_unknown", "get_values", ("Unknown",), OrmixException, "", False),
    ("add_values_unknown", "add_values", ("Unknown", {"Paris": 1.0}, {}), OrmixException, "", False),
    ("add_values_key_refusing_str", "add_values", ("p", {Raises(): 1.0}, {}), (ValueError, TypeError, OrmixPyException), "", True),
    ("add_values_tuple_key_refusing_str", "add_values", ("d", {("Paris", Raises()): 1.0}, {}), (ValueError, TypeError, OrmixPyException), "", True),
    ("add_values_short_key", "add_values", ("d", {("Paris",): 1.0}, {}), (OrmixPyException, TypeError), "", True),
    ("add_values_value_none", "add_values", ("p", {"Paris": None}, {}), (OrmixPyException, TypeError, RuntimeError), "", True),
    ("add_values_text_for_number", "add_values", ("p", {"Paris": "many"}, {}), (OrmixPyException, TypeError, RuntimeError), "", True),
    ("add_values_huge_int", "add_values", ("cnt", {"Paris": 2**100}, {}), (OrmixPyException, TypeError, RuntimeError), "", True),
    ("add_values_lone_surrogate_key", "add_values", ("p", {"\ud800": 1.0}, {}), (RuntimeError, OrmixPyException), "", True),
    ("add_values_options_raise", "add_values", ("p", {"Paris": 1.0}, {Shadow("mapping"): 1}), ValueError, "__eq__ refused", False),
    ("add_values_extend_type_not_text", "add_values", ("p", {"Paris": 1.0}, {"extendType": 5}), TypeError, "Option 'extendType' must be a str, not int", False),
    ("add_values_update_refusing_bool", "add_values", ("p", {"Paris": 1.0}, {"update": Raises()}), TypeError, "Option 'update' must have a truth value", False),
    ("add_values_mapping_not_a_mapping", "add_values", ("p", {"Paris": 1.0}, {"mapping": 5}), TypeError, "", False),
    # Table export.
    ("export_unknown", "get_values_dataframe_arrow", ("Unknown", []), OrmixException, "", False),
    ("export_empty_name", "get_values_dataframe_arrow", ("", []), OrmixException, "", False),
    ("export_set", "get_values_dataframe_arrow", ("Cities", []), OrmixPyException, "", False),
    ("export_procedure", "get_values_dataframe_arrow", ("Scale", []), (OrmixException, OrmixPyException), "", False),
    ("multi_export_no_names", "get_multi_values_dataframe_arrow", ([], [], False), None, "", False),
    ("multi_export_different_domains", "get_multi_values_dataframe_arrow", (["p", "d"], [], False), OrmixPyException, "different index domain", False),
    ("multi_export_duplicate_names", "get_multi_values_dataframe_arrow", (["p", "p"], [], False), OrmixPyException, "", False),
    # Table import.
    ("import_not_a_table", "add_values_dataframe_arrow", ("p", [1, 2], {}), OrmixPyException, "", False),
    ("import_none", "multi_add_values_dataframe_arrow", (None, {}), OrmixPyException, "", False),
    ("import_dict", "multi_add_values_dataframe_arrow", ({"i": ["Paris"], "p": [1.0]}, {}), OrmixPyException, "", False),
    ("import_zero_columns", "multi_add_values_dataframe_arrow", (pa.table({}), {}), OrmixPyException, "", False),
    ("import_no_column_for_name", "add_values_dataframe_arrow", ("cnt", table(i=["Paris"], p=[1.0]), {}), OrmixPyException, "not present in dataframe", False),
    ("import_missing_index", "multi_add_values_dataframe_arrow", (table(p=[1.0]), {}), OrmixPyException, "Domain index i not present", False),
    ("import_unknown_column", "multi_add_values_dataframe_arrow", (table(i=["Paris"], Unknown=[1.0]), {}), OrmixException, "", False),
    ("import_duplicate_columns", "multi_add_values_dataframe_arrow",
     (pa.Table.from_arrays([pa.array(["Paris"]), pa.array([1.0]), pa.array([2.0])], names=["i", "p", "p"]), {}), OrmixPyException, "Identifier p is named by more than one column", False),
    ("import_nested_column", "multi_add_values_dataframe_arrow", (table(i=["Paris"], p=[[1.0]]), {}), OrmixPyException, "Unexpected transfer-type", False),
    ("import_struct_column", "multi_add_values_dataframe_arrow", (table(i=["Paris"], p=[{"a": 1.0}]), {}), OrmixPyException, "Unexpected transfer-type", False),
    ("import_double_index", "multi_add_values_dataframe_arrow", (table(i=[1.5], p=[1.0]), {}), OrmixPyException, "Unexpected transfer-type", False),
    ("import_text_for_number", "multi_add_values_dataframe_arrow", (table(i=["Paris"], p=["many"]), {}), RuntimeError, "many", False),
    ("import_huge_int", "multi_add_values_dataframe_arrow", (table(i=["Paris"], cnt=[2**40]), {}), OrmixPyException, "does not fit", False),
    ("import_unknown_element_error", "multi_add_values_dataframe_arrow", (table(i=["Rome"], p=[1.0]), {"extendType": "error"}), OrmixPyException, "Element 'Rome'", False),
    ("import_options_raise", "multi_add_values_dataframe_arrow", (table(i=["Paris"], p=[1.0]), {Shadow("mapping"): 1}), ValueError, "__eq__ refused", False),
    ("import_mapping_pairs_unhashable", "multi_add_values_dataframe_arrow", (table(i=["Paris"], p=[1.0]), {"mapping": [(["p"], "p")]}), TypeError, "unhashable", False),
    ("import_mapping_to_unknown", "multi_add_values_dataframe_arrow", (table(i=["Paris"], p=[1.0]), {"mapping": {"p": "Unknown"}}), OrmixException, "", False),
    ("import_mapping_value_not_text", "multi_add_values_dataframe_arrow", (table(i=["Paris"], p=[1.0]), {"mapping": {"p": 5}}), TypeError, "the identifier name for column 'p' must be a str, not int", False),
    ("import_calendar_index_as_text", "multi_add_values_dataframe_arrow", (table(t=["2024-02-30"], pt=[1.0]), {"extendType": "error"}), OrmixPyException, "", False),
    ("import_name_long", "add_values_dataframe_arrow", (LONG, table(i=["Paris"], p=[1.0]), {}), OrmixPyException, "not present in dataframe", False),
    # Procedures.
    ("run_unknown", "run_procedure", ("Unknown",), OrmixPyException, "Identifier not found", False),
    ("run_not_a_procedure", "run_procedure", ("p",), OrmixException, "", False),
    ("run_missing_argument", "run_procedure", ("Scale",), OrmixException, "Not enough arguments", False),
]


class TestValuesTheMethodsRefuse:
    @pytest.mark.parametrize(("method", "args", "expected", "text", "may_change"),
                             [pytest.param(*case[1:], id=case[0]) for case in SEMANTIC])
    def test_clear_exception_and_nothing_leaks(self, api, probe, method, args, expected, text, may_change):
        before, live = snapshot(api), probe.live_handles()
        if expected is None:
            getattr(api, method)(*args)
        else:
            with pytest.raises(expected) as info:
                getattr(api, method)(*args)
            assert text in str(info.value)
            assert str(info.value), "the exception carries no message"
        assert probe.live_handles() == live
        if not may_change:
            assert snapshot(api) == before


PROCEDURE_ARGUMENTS = [
    ("none", {"factor": None}, OrmixPyException),
    ("bytes", {"factor": b"2"}, OrmixPyException),
    ("object_refusing_float", {"factor": Raises()}, OrmixPyException),
    ("huge_int", {"factor": 2**100}, (OrmixPyException, TypeError, RuntimeError)),
    ("list", {"factor": [2.0]}, OrmixPyException),
    ("lone_surrogate", {"factor": "\ud800"}, OrmixPyException),
    ("too_many", {"factor": 2.0, "extra": 1.0}, (OrmixPyException, OrmixException)),
]


class TestProcedureArguments:
    @pytest.mark.parametrize(("kwargs", "expected"), [pytest.param(k, e, id=i) for i, k, e in PROCEDURE_ARGUMENTS])
    def test_refused_and_the_model_is_untouched(self, api, probe, kwargs, expected):
        before, live = snapshot(api), probe.live_handles()
        with pytest.raises(expected):
            api.run_procedure("Scale", **kwargs)
        assert probe.live_handles() == live
        assert snapshot(api) == before


class TestTablesThatAreOdd:
    """Tables that are unusual but valid import what they hold."""

    def test_zero_rows_empties_the_identifier(self, api, probe):
        live = probe.live_handles()
        api.multi_add_values_dataframe_arrow(pa.table({"i": pa.array([], pa.string()), "p": pa.array([], pa.float64())}), {})
        assert api.get_values("p") == {}
        assert probe.live_handles() == live

    def test_a_hundred_columns_mapped_to_one_identifier_are_refused(self, api, probe):
        live = probe.live_handles()
        before = snapshot(api)
        columns = {"i": ["Amsterdam", "Paris"]}
        columns.update({f"c{k}": [float(k), float(k) + 0.5] for k in range(99)})
        mapping = {f"c{k}": "p" for k in range(99)}
        with pytest.raises(OrmixPyException, match=r"Identifier p is named by more than one column \('c0' and 'c1'\)"):
            api.multi_add_values_dataframe_arrow(pa.table(columns), {"mapping": mapping})
        assert snapshot(api) == before
        assert probe.live_handles() == live

    def test_dictionary_encoded_columns(self, api, probe):
        live = probe.live_handles()
        t = pa.table({"i": pa.array(["Paris", "Berlin", "Paris"]).dictionary_encode(),
                      "lbl": pa.array(["x", "y", "x"]).dictionary_encode()})
        try:
            api.multi_add_values_dataframe_arrow(t, {})
        except OrmixPyException as e:
            assert "Unexpected transfer-type" in str(e)
        else:
            assert api.get_value("lbl", ints(3)) == "x"
        assert probe.live_handles() == live

    def test_chunked_columns_with_nulls_and_empty_chunks(self, api, probe):
        live = probe.live_handles()
        i = pa.chunked_array([pa.array([], pa.string()), pa.array(["Paris", None]), pa.array(["Amsterdam"])])
        p = pa.chunked_array([pa.array([], pa.float64()), pa.array([7.0, 8.0]), pa.array([None], pa.float64())])
        api.multi_add_values_dataframe_arrow(pa.Table.from_arrays([i, p], names=["i", "p"]), {})
        assert api.get_values("p") == {"Paris": 7.0}
        assert probe.live_handles() == live


def plain_good_arguments():
    """GOOD with plain lists for int_vector, so that it can be written into Python source."""
    return {m: tuple(list(a) if isinstance(a, ormixpy_cpp.int_vector) else a for a in args) for m, args in GOOD.items()}


class TestAfterAFailedConstructor:
    """Runs in a fresh interpreter: an object left without its C++ part must never reach C++ code,
    and if it did, the crash would take only that interpreter down."""

    def run(self, code):
        result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                                timeout=120, env=dict(os.environ))
        assert result.returncode == 0, result.stderr[-3000:]
        return result.stdout.splitlines()

    def test_object_whose_init_failed_refuses_every_method(self, standin_dir):
        lines = self.run(f"""
            import ormixpy_cpp
            api = ormixpy_cpp.OrmixAPI.__new__(ormixpy_cpp.OrmixAPI)
            try:
                api.__init__({str(standin_dir)!r}, '{{"name": "Broken", "children": [', False)
            except ormixpy_cpp.OrmixException as e:
                print("init", e.code)
            for method, args in {plain_good_arguments()!r}.items():
                try:
                    getattr(api, method)(*args)
                except TypeError:
                    print(method, "TypeError")
        """)
        assert lines == ["init 109", *[f"{method} TypeError" for method in GOOD]]

    def test_subclass_that_swallows_the_failure_cannot_be_made(self, standin_dir):
        lines = self.run(f"""
            import ormixpy_cpp

            class Careless(ormixpy_cpp.OrmixAPI):
                def __init__(self):
                    try:
                        super().__init__({str(standin_dir)!r}, '{{"name": "Broken"', False)
                    except ormixpy_cpp.OrmixException:
                        pass

            try:
                Careless()
            except TypeError:
                print("TypeError")
        """)
        assert lines == ["TypeError"]
