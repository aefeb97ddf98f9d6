"""Procedure runs that can be stopped (Ctrl-C, Model.interrupt(), time limits) and the runtime's
messages of runs and opens, on stand-in models.

A stopped run must end long before its natural end: the slow procedures below take 5 s and are
stopped a few tenths of a second in, so a run that ignored the stop would show as one that took
seconds. Each test opens its own small model and closes it (the live handle count is checked).
"""

import gc
import logging
import math
import signal
import subprocess
import sys
import threading
import time

import pytest

import ormixpy
from ormixpy import standin

# Long enough that a run that is not stopped cannot pass for a stopped one.
SLOW_MS = 5000
# When the stop comes, and by when the run must have ended (a loaded machine included).
STOP_AFTER = 0.3
ENDED_BY = 3.0


def control_doc():
    return standin.document("R", [
        standin.parameter("Mark", [], default=0),
        standin.parameter("Limit", [], default=0),
        standin.parameter("Count", [], default=0),
        standin.procedure("Sleepy", body=[{"store": "one", "into": "Mark"}, {"sleep": SLOW_MS}],
                          arguments=[standin.argument("one", "double", optional=True)]),
        standin.procedure("Busy", body=[{"store": "one", "into": "Mark"}, {"work": SLOW_MS}],
                          arguments=[standin.argument("one", "double", optional=True)]),
        standin.procedure("Quick", body=[{"sleep": 50}], result=7),
        standin.procedure("Limits", [standin.argument("timeout", "double"),
                                     standin.argument("arguments", "double", optional=True)],
                          body=[{"store": "timeout", "into": "Limit"}, {"store": "arguments", "into": "Count"}]),
        standin.procedure("Boom", body=[{"warn": "stock is low", "code": "W7"},
                                        {"fail": 110, "message": "boom at the depot"}]),
        standin.procedure("Chatty", body=[{"warn": "first"}, {"warn": "second", "code": "W2"}]),
    ])


@pytest.fixture
def model(probe):
    opened = ormixpy.open(standin.dumps(control_doc()))
    yield opened
    opened.close()
    gc.collect()
    assert probe.live_handles() == 0 and probe.live_handles(5) == 0


def later(seconds, action):
    """Runs `action` on a timer thread after `seconds`; the caller joins it."""
    timer = threading.Timer(seconds, action)
    timer.start()
    return timer


def sigint():
    signal.raise_signal(signal.SIGINT)


SLOW = ["Sleepy", "Busy"]


# ---- Ctrl-C ----------------------------------------------------------------------------------------


@pytest.mark.parametrize("procedure", SLOW)
@pytest.mark.parametrize("how", ["layer", "low-level"])
def test_ctrl_c_stops_the_run_and_raises_keyboard_interrupt(model, procedure, how):
    run = {"layer": lambda: model.run(procedure, one=1.0),
           "low-level": lambda: model.api.run_procedure(procedure, one=1.0)}[how]
    timer = later(STOP_AFTER, sigint)
    begun = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        run()
    took = time.monotonic() - begun
    timer.join()
    assert took < ENDED_BY, f"the run went on for {took:.1f} s after Ctrl-C"
    # What the run wrote before it stopped stays; the model works and the next run is not stopped.
    assert model["Mark"].value == 1.0
    assert model.run("Quick").result == 7
    # Python's own SIGINT handling is back in place once the run is over.
    with pytest.raises(KeyboardInterrupt):
        sigint()


def test_ctrl_c_reaches_a_python_handler_that_does_not_raise(model):
    seen = []
    previous = signal.signal(signal.SIGINT, lambda number, frame: seen.append(number))
    try:
        timer = later(STOP_AFTER, sigint)
        with pytest.raises(ormixpy.RunInterrupted) as e:
            model.run("Sleepy")
        timer.join()
    finally:
        signal.signal(signal.SIGINT, previous)
    assert seen == [signal.SIGINT]
    assert e.value.procedure == "Sleepy"


def test_ctrl_c_ignored_by_the_process_does_not_stop_a_run(model):
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        timer = later(0.02, sigint)
        assert model.run("Quick").result == 7
        timer.join()
    finally:
        signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("replacement", [signal.default_int_handler, "recording"])
def test_ctrl_c_stops_a_run_after_python_took_the_handler_back(model, replacement):
    """The module's SIGINT handler stays in front of Python's between runs; a program that sets a
    handler of its own after a run (asyncio.run does, as any signal.signal call) puts it out of
    place. The next run that lasts has it back in front, and the one Python set still gets the
    signal."""
    assert model.run("Quick").result == 7
    seen = []
    handler = replacement if replacement != "recording" else (lambda number, frame: seen.append(number))
    previous = signal.signal(signal.SIGINT, handler)
    try:
        timer = later(STOP_AFTER, sigint)
        begun = time.monotonic()
        with pytest.raises(KeyboardInterrupt if replacement != "recording" else ormixpy.RunInterrupted):
            model.run("Busy", one=3.0)
        took = time.monotonic() - begun
        timer.join()
    finally:
        signal.signal(signal.SIGINT, previous)
    assert took < ENDED_BY, f"the run went on for {took:.1f} s after Ctrl-C"
    assert seen == ([signal.SIGINT] if replacement == "recording" else [])
    assert model.run("Quick").result == 7


FORKED_RUN = """
import os, signal, sys, threading, time
import ormixpy
with ormixpy.open(sys.argv[1]) as model:
    model.run("Quick")                       # the parent's first run sets up the Ctrl-C handling
    child = os.fork()
    if child == 0:
        threading.Timer(0.3, signal.raise_signal, [signal.SIGINT]).start()
        begun = time.monotonic()
        try:
            model.run("Busy", one=4.0)
            os._exit(3)                      # ran to its end: Ctrl-C did not reach it
        except KeyboardInterrupt:
            os._exit(0 if time.monotonic() - begun < 3.0 and model.run("Quick").result == 7 else 4)
    _, status = os.waitpid(child, 0)
    print(os.waitstatus_to_exitcode(status))
"""


def test_ctrl_c_stops_a_run_in_a_forked_child(tmp_path):
    """A child forked after the parent's first run has none of the parent's threads: its own runs
    still answer Ctrl-C."""
    project = standin.write_model(tmp_path / "r.json", control_doc())
    script = tmp_path / "forked.py"
    script.write_text(FORKED_RUN)
    # Python warns that forking a process with threads may deadlock the child; this one is the test.
    done = subprocess.run([sys.executable, "-W", "ignore::DeprecationWarning", str(script), project],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "0", "exit code of the child (3: not stopped, 4: too late or unusable)"


def test_ctrl_c_during_a_run_on_another_thread(model):
    """Python handles SIGINT on the main thread only: there it raises KeyboardInterrupt, and the
    run on the other thread stops and raises RunInterrupted."""
    outcome = []

    def work():
        try:
            outcome.append(model.run("Busy", one=2.0))
        except BaseException as e:  # noqa: BLE001 - the test looks at what the thread got
            outcome.append(e)

    worker = threading.Thread(target=work)
    worker.start()
    time.sleep(STOP_AFTER)
    with pytest.raises(KeyboardInterrupt):
        sigint()
        time.sleep(ENDED_BY)  # KeyboardInterrupt comes at once, not after this
    worker.join(ENDED_BY)
    assert not worker.is_alive()
    assert isinstance(outcome[0], ormixpy.RunInterrupted), outcome
    assert model.run("Quick").result == 7


# ---- opening while a closed model's run is still in the runtime -------------------------------------

# How long the closed model's run lasts: the open waits for it.
RUN_MS = 1500


class Ticker:
    """A thread that keeps running Python: it notes the time every few milliseconds until stopped."""

    def __init__(self):
        self.ticks: list[float] = []
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._tick)
        self.thread.start()

    def _tick(self):
        while not self.stopped.is_set():
            self.ticks.append(time.monotonic())
            time.sleep(0.005)

    def stop(self):
        self.stopped.set()
        self.thread.join()

    def between(self, begun, ended):
        return [t for t in self.ticks if begun <= t <= ended]


def run_on_a_thread(model, procedure):
    """Starts `procedure` on another thread and returns (thread, outcome list) once the run is in the runtime."""
    outcome = []

    def run():
        try:
            outcome.append(model.run(procedure))
        except BaseException as e:  # noqa: BLE001 - the test looks at what the thread got
            outcome.append(e)

    worker = threading.Thread(target=run)
    worker.start()
    time.sleep(STOP_AFTER)
    return worker, outcome


def waiting_doc():
    return standin.document("W", [
        standin.parameter("Mark", [], default=0),
        standin.procedure("Sleepy", body=[{"sleep": RUN_MS}]),
        standin.procedure("Busy", body=[{"work": RUN_MS}]),
    ])


@pytest.mark.parametrize("procedure", SLOW)
def test_open_waits_for_a_closed_model_s_run_while_other_threads_go_on(probe, procedure):
    model = ormixpy.open(waiting_doc())
    worker, outcome = run_on_a_thread(model, procedure)
    model.close()
    ticker = Ticker()
    begun = time.monotonic()
    reopened = ormixpy.open(waiting_doc())
    ended = time.monotonic()
    ticker.stop()
    worker.join()
    try:
        # The open waited for the run's end, and the other thread ran all along.
        assert ended - begun > (RUN_MS / 1000 - STOP_AFTER) / 2
        ticks = [begun, *ticker.between(begun, ended), ended]
        gaps = [b - a for a, b in zip(ticks, ticks[1:])]
        assert len(ticks) > 10 and max(gaps) < (ended - begun) / 2, f"longest pause {max(gaps):.2f} s"
        # The run went to its end; the layer's reading of its messages may find its model closed.
        assert isinstance(outcome[0], (ormixpy.RunResult, ormixpy.ProjectClosedError)), outcome
        assert reopened["Mark"].value == 0.0
    finally:
        reopened.close()
    gc.collect()
    assert probe.live_handles() == 0 and probe.live_handles(5) == 0


def test_ctrl_c_ends_the_wait_of_open_and_leaves_nothing_open(probe):
    model = ormixpy.open(waiting_doc())
    worker, outcome = run_on_a_thread(model, "Busy")
    model.close()
    timer = later(STOP_AFTER, sigint)
    begun = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        ormixpy.open(waiting_doc())
    took = time.monotonic() - begun
    timer.join()
    worker.join()
    assert took < STOP_AFTER + 0.5, f"KeyboardInterrupt came {took - STOP_AFTER:.2f} s after Ctrl-C"
    # The run saw the Ctrl-C as well; its model was closed meanwhile.
    assert isinstance(outcome[0], (ormixpy.RunInterrupted, ormixpy.ProjectClosedError)), outcome
    del outcome[:]
    gc.collect()
    assert probe.live_handles() == 0 and probe.live_handles(5) == 0
    with ormixpy.open(waiting_doc()) as again:
        assert again["Mark"].value == 0.0
    gc.collect()
    assert probe.live_handles(5) == 0


# ---- Model.interrupt() ----------------------------------------------------------------------------


@pytest.mark.parametrize("procedure", SLOW)
@pytest.mark.parametrize("call", ["run", "procedure.run", "call"])
def test_interrupt_from_another_thread(model, procedure, call):
    run = {"run": lambda: model.run(procedure, one=3.0),
           "procedure.run": lambda: model[procedure].run(one=3.0),
           "call": lambda: model[procedure](one=3.0)}[call]
    answers = []
    timer = later(STOP_AFTER, lambda: answers.append(model.interrupt()))
    begun = time.monotonic()
    with pytest.raises(ormixpy.RunInterrupted) as e:
        run()
    took = time.monotonic() - begun
    timer.join()
    assert took < ENDED_BY
    assert answers == [True]
    error = e.value
    assert isinstance(error, ormixpy.ProcedureError) and not isinstance(error, ormixpy.RunTimeout)
    assert error.procedure == procedure
    assert str(error) == f"Procedure {procedure} was interrupted at {procedure}, body line 2"
    assert [(m.severity, m.text, m.locations[0].line) for m in error.messages] == [
        ("error", "The procedure run was interrupted", 2)]
    assert model["Mark"].value == 3.0
    assert model.run("Quick").result == 7


def test_low_level_run_keeps_its_error_when_interrupted(model):
    api = model.api
    timer = later(STOP_AFTER, api.interrupt_execution)
    with pytest.raises(ormixpy.OrmixException) as e:
        api.run_procedure("Sleepy")
    timer.join()
    assert "The procedure run was interrupted" in str(e.value)
    assert api.last_run_interrupted()
    assert api.run_procedure("Quick") == 7
    assert not api.last_run_interrupted()


@pytest.mark.parametrize("request_stop", [lambda m: m.interrupt(), lambda m: m.api.interrupt_execution()])
def test_a_request_without_a_run_is_dropped(model, request_stop):
    assert request_stop(model) is False
    assert model.run("Quick").result == 7
    assert model.run("Quick", timeout=30).result == 7


def test_interrupt_of_a_closed_model_does_nothing(model):
    model.close()
    assert model.interrupt() is False


# ---- time limits ----------------------------------------------------------------------------------


@pytest.mark.parametrize("procedure", SLOW)
def test_timeout_stops_the_run(model, procedure):
    threads = threading.active_count()
    begun = time.monotonic()
    with pytest.raises(ormixpy.RunTimeout) as e:
        model.run(procedure, one=4.0, timeout=STOP_AFTER)
    assert time.monotonic() - begun < ENDED_BY
    error = e.value
    assert isinstance(error, ormixpy.RunInterrupted) and isinstance(error, TimeoutError)
    assert (error.procedure, error.timeout) == (procedure, STOP_AFTER)
    assert str(error) == f"Procedure {procedure} was stopped at its time limit of 0.3 s at {procedure}, body line 2"
    assert model["Mark"].value == 4.0
    # A run within its limit gives its result, and no timer thread stays behind.
    assert model["Quick"].run(timeout=30).result == 7
    assert threading.active_count() == threads


@pytest.mark.parametrize("timeout, error", [
    (0, ValueError), (-1.0, ValueError), (math.nan, ValueError), (math.inf, ValueError),
    ("1", TypeError), (True, TypeError),
])
def test_bad_timeouts_are_refused_before_the_run(model, probe, timeout, error):
    with pytest.raises(error, match="timeout"):
        model.run("Quick", timeout=timeout)
    assert probe.calls("OrmixProcedureRun") == 0


# ---- arguments= -----------------------------------------------------------------------------------


def test_arguments_named_like_the_options(model):
    model.run("Limits", arguments={"timeout": 2.5, "arguments": 3.0})
    assert (model["Limit"].value, model["Count"].value) == (2.5, 3.0)
    model["Limits"].run({"timeout": 1.5})
    assert model["Limit"].value == 1.5
    # Keyword arguments add to the mapping; the call form passes every keyword to the procedure.
    model.run("Limits", {"timeout": 0.5}, timeout=30)
    assert model["Limit"].value == 0.5
    model["Limits"](timeout=6.0, arguments=7.0)
    assert (model["Limit"].value, model["Count"].value) == (6.0, 7.0)


@pytest.mark.parametrize("arguments, keywords, error, message", [
    ({"timeout": 1.0}, {"timeout_": 1}, ormixpy.ArgumentError, "got an unexpected argument 'timeout_'"),
    ([("timeout", 1.0)], {}, TypeError, "arguments must be a mapping"),
    ({1: 1.0}, {}, ormixpy.ArgumentError, "argument names are str, not int"),
])
def test_bad_argument_mappings(model, arguments, keywords, error, message):
    with pytest.raises(error, match=message):
        model.run("Limits", arguments, **keywords)


# ---- the runtime's messages ----------------------------------------------------------------------


def test_failed_run_names_the_first_error_and_its_location(probe, tmp_path, caplog):
    path = tmp_path / "model.json"
    path.write_text(standin.dumps(control_doc()))
    with ormixpy.open(str(path)) as model:
        with caplog.at_level(logging.INFO, logger="ormixpy.runtime"):
            with pytest.raises(ormixpy.ProcedureError) as e:
                model.run("Boom")
        error = e.value
        assert type(error) is ormixpy.ProcedureError
        assert str(error) == "Boom, body line 2: boom at the depot"
        assert (error.code, error.procedure) == (110, "Boom")
        assert error.messages == [
            ormixpy.RuntimeMessage("warning", "W7", "procedure", "stock is low",
                                   [ormixpy.Location(str(path), "Boom", "body", 1, 0)]),
            ormixpy.RuntimeMessage("error", "110", "procedure", "boom at the depot",
                                   [ormixpy.Location(str(path), "Boom", "body", 2, 0)]),
        ]
        # Warnings go to the logger, errors only into the exception.
        assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
            ("ormixpy.runtime", logging.WARNING, "Boom, body line 1: stock is low")]
        # Nothing carries over to the next run.
        assert model.run("Quick").messages == []
    del e, error  # the traceback's frames hold the API object
    gc.collect()
    assert probe.live_handles() == 0 and probe.live_handles(5) == 0


def test_messages_of_a_run_that_succeeded(model, caplog):
    with caplog.at_level(logging.WARNING, logger="ormixpy.runtime"):
        run = model.run("Chatty")
    assert [(m.severity, m.code, m.text, str(m.locations[0])) for m in run.messages] == [
        ("warning", "", "first", "Chatty, body line 1"), ("warning", "W2", "second", "Chatty, body line 2")]
    assert [r.getMessage() for r in caplog.records] == ["Chatty, body line 1: first", "Chatty, body line 2: second"]
    assert model.run("Quick").messages == []


def test_messages_left_by_the_low_level_api_are_logged_not_carried(model, caplog):
    model.api.run_procedure("Chatty")
    with caplog.at_level(logging.WARNING, logger="ormixpy.runtime"):
        run = model.run("Quick")
    assert run.messages == []
    assert [r.getMessage() for r in caplog.records] == ["Chatty, body line 1: first", "Chatty, body line 2: second"]


def test_take_runtime_messages_reads_and_clears(model):
    api = model.api
    assert api.take_runtime_messages() == []
    api.run_procedure("Chatty")
    assert api.take_runtime_messages() == [(2, "", "procedure", "first", "", 0, [("Chatty", "body", 1)]),
                                           (2, "W2", "procedure", "second", "", 0, [("Chatty", "body", 2)])]
    assert api.take_runtime_messages() == []
