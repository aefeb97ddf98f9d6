"""Procedure runs: argument checks, what the runtime receives, results and errors, and the
interpreter lock released while the procedure runs."""

import threading
import time

import pytest

import ormixpy_cpp
from ormixpy import standin

MODEL = standin.document("Procedures", [
    standin.set_("Cities", ["Amsterdam", "Berlin", "Paris"]),
    standin.parameter("Factor"),
    standin.parameter("Count", storage="integer"),
    standin.element_parameter("Hub", [], "Cities"),
    standin.string_parameter("Note"),
    standin.procedure("Nothing", result=7),
    standin.procedure("Two", [standin.argument("a", "double"), standin.argument("b", "integer")],
                      [{"store": "a", "into": "Factor"}, {"store": "b", "into": "Count"}], result="Count"),
    standin.procedure("Typed", [standin.argument("d", "double"), standin.argument("i", "integer"),
                                dict(standin.argument("e", "element"), range="Cities"),
                                standin.argument("s", "string")],
                      [{"store": "e", "into": "Hub"}, {"store": "s", "into": "Note"}]),
    standin.procedure("Optional", [standin.argument("d", "double"),
                                   standin.argument("s", "string", optional=True),
                                   standin.argument("i", "integer", optional=True)]),
    standin.procedure("Bare", [standin.argument("s", "string", mode="none")]),
    standin.procedure("Fails", body=[{"fail": 110, "message": "infeasible"}]),
    standin.procedure("Sleeps", body=[{"sleep": 1500}], result=3),
])


@pytest.fixture
def api(open_api):
    return open_api(MODEL)


def last_run(probe):
    """The type words and values that the runtime read in the latest run."""
    runs = probe.details("OrmixProcedureRun")
    assert runs, "the runtime received no run"
    return runs[-1]


class TestArgumentChecks:
    def test_not_enough_arguments(self, api, probe):
        with pytest.raises(ormixpy_cpp.OrmixException) as info:
            api.run_procedure("Two", a=1.0)
        assert not isinstance(info.value, ormixpy_cpp.OrmixPyException)
        assert info.value.args == (
            "[run_procedure] Not enough arguments provided for procedure Two. Expected at least 2 arguments.", 100)
        assert probe.calls("OrmixProcedureRun") == 0

    def test_too_many_arguments(self, api, probe):
        with pytest.raises(ormixpy_cpp.OrmixPyException) as info:
            api.run_procedure("Two", a=1.0, b=2, c=3)
        assert info.value.args == (
            "[run_procedure] Too many arguments provided for procedure Two. Expected at most 2 arguments.", 100)
        assert probe.calls("OrmixProcedureRun") == 0

    @pytest.mark.parametrize(("kwargs", "pos", "expected", "got"), [
        (dict(d=3, i=1, e=1, s="x"), 1, "Double", "int"),
        (dict(d=True, i=1, e=1, s="x"), 1, "Double", "bool"),
        (dict(d=1.0, i="7", e=1, s="x"), 2, "Int", "str"),
        (dict(d=1.0, i=1.0, e=1, s="x"), 2, "Int", "float"),
        (dict(d=1.0, i=1, e=2.0, s="x"), 3, "Element (integer element number or string)", "float"),
        (dict(d=1.0, i=1, e=1, s=1), 4, "String", "int"),
        (dict(d=1.0, i=1, e=1, s=None), 4, "String", "NoneType"),
        (dict(d=1.0, i=1, e=1, s=b"x"), 4, "String", "bytes"),
    ])
    def test_invalid_type(self, api, probe, kwargs, pos, expected, got):
        with pytest.raises(ormixpy_cpp.OrmixPyException) as info:
            api.run_procedure("Typed", **kwargs)
        assert info.value.args == (f"[run_procedure] Invalid argument type for procedure Typed at pos {pos}. "
                                   f"Expected type: {expected} but got {got}", 100)
        assert probe.calls("OrmixProcedureRun") == 0

    def test_type_of_a_later_argument_is_checked_before_anything_is_converted(self, api, probe):
        # The second value does not fit 32 bits, but the type error of the fourth comes first.
        with pytest.raises(ormixpy_cpp.OrmixPyException):
            api.run_procedure("Typed", d=1.0, i=2 ** 40, e=1, s=2)

    def test_integer_outside_32_bits_is_a_cast_error(self, api, probe):
        with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type"):
            api.run_procedure("Two", a=1.0, b=2 ** 31)
        assert probe.calls("OrmixProcedureRun") == 0

    def test_name_that_is_not_a_procedure(self, api):
        with pytest.raises(ormixpy_cpp.OrmixException) as info:
            api.run_procedure("Factor")
        assert info.value.code == 102

    def test_unknown_name(self, api):
        with pytest.raises(ormixpy_cpp.OrmixPyException) as info:
            api.run_procedure("Nowhere")
        assert info.value.args == ("[get_identifier_info] Identifier not found: Nowhere", 100)


class TestWhatTheRuntimeReceives:
    def test_no_arguments(self, api, probe):
        assert api.run_procedure("Nothing") == 7
        assert last_run(probe)["values"] == []

    def test_arguments_are_matched_by_position_not_by_keyword(self, api, probe):
        assert api.run_procedure("Two", a=1.5, b=2) == 2
        assert api.run_procedure("Two", b=2.5, a=4) == 4
        run = last_run(probe)
        assert run["types"] == [0x11, 0x12]
        assert run["values"] == [2.5, 4]

    @pytest.mark.parametrize(("element", "kind", "received"), [(2, 2, 2), ("Paris", 4, "Paris")])
    def test_element_by_number_or_by_name(self, api, probe, element, kind, received):
        api.run_procedure("Typed", d=1.0, i=True, e=element, s="abc")
        run = last_run(probe)
        assert run["types"] == [0x11, 0x12, 0x10 | kind, 0x14]
        assert run["values"][:3] == [1.0, 1, received]  # True arrives as 1

    @pytest.mark.parametrize(("text", "received"), [("abc", "abc"), ("", ""), ("a\0", "a"), ("é😀", "é😀")])
    def test_text_reaches_the_runtime_whole(self, api, probe, text, received):
        # The record's length counts the terminator (shown by the C++ tests of the run arrays);
        # the runtime reads up to the first zero.
        api.run_procedure("Typed", d=1.0, i=0, e=1, s=text)
        assert last_run(probe)["values"][3] == received

    def test_a_text_with_a_nul_inside_is_refused_before_the_run(self, api, probe):
        # The runtime would read it only up to the NUL; a NUL at the very end is the terminator.
        with pytest.raises(ormixpy_cpp.OrmixPyException) as info:
            api.run_procedure("Typed", d=1.0, i=0, e=1, s="a\0b")
        assert info.value.args == ("[run_procedure] Argument s (pos 4) of procedure Typed contains a NUL character "
                                   "at position 1", 100)
        assert probe.calls("OrmixProcedureRun") == 0

    def test_optional_arguments_left_out_are_zero_of_their_declared_kind(self, api, probe):
        api.run_procedure("Optional", d=2.0)
        run = last_run(probe)
        assert run["types"] == [0x11, 0x94, 0x92]
        assert run["values"] == [2.0, "", 0]
        api.run_procedure("Optional", d=2.0, s="x")
        assert last_run(probe)["values"] == [2.0, "x", 0]

    def test_string_argument_without_flags_is_refused_by_the_interface(self, api, probe):
        with pytest.raises(RuntimeError) as info:
            api.run_procedure("Bare", s="x")
        assert str(info.value) == ("ProcedureRun does not support Storage::String arguments. "
                                   "Please use a Storage::Handle approach.")
        assert probe.calls("OrmixProcedureRun") == 0

    def test_failing_procedure(self, api):
        with pytest.raises(ormixpy_cpp.OrmixException) as info:
            api.run_procedure("Fails")
        assert info.value.args == ("Error code: 110, message: infeasible", 110)

    def test_runs_reuse_the_registry_handle(self, api, probe):
        live = probe.live_handles()
        api.run_procedure("Nothing")
        api.run_procedure("Nothing")
        assert probe.calls("OrmixProcedureHandleCreate") == 1
        assert probe.live_handles() == live + 1


def test_other_threads_run_while_the_procedure_runs(api):
    """The procedure sleeps 1.5 s in the runtime; the main thread must keep running meanwhile."""
    result = {}
    worker = threading.Thread(target=lambda: result.setdefault("value", api.run_procedure("Sleeps")))
    ticks = []
    worker.start()
    while worker.is_alive():
        ticks.append(time.monotonic())
        time.sleep(0.01)
    worker.join()
    assert result["value"] == 3
    gaps = [b - a for a, b in zip(ticks, ticks[1:])]
    # Had the lock been held, one gap would span the whole sleep.
    assert len(ticks) > 20 and max(gaps) < 0.75
