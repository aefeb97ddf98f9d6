"""ormixpy.scenarios: many scenarios of one model in worker processes (a spawned process pool, a
caller's executor, a Dask LocalCluster), against the same scenarios run one by one in-process."""

import concurrent.futures
import faulthandler
import multiprocessing
import os
import subprocess
import sys
import time
from concurrent.futures.process import BrokenProcessPool

import pandas as pd
import pyarrow as pa
import pytest

import ormixpy
from ormixpy import scenarios, standin
from ormixpy.scenarios import Scenario

CITIES = ["Amsterdam", "Berlin", "Paris"]
OUTPUTS = ["Distance", "Demand", "Label", "Hub", "Limit", "Rate", "Depots"]


def model_document(distance_berlin_paris: float = 1050.0) -> dict:
    return standin.document("Planning", [
        standin.set_("Cities", CITIES),
        standin.index("i", "Cities"),
        standin.index("j", "Cities"),
        standin.set_("Depots", ["Amsterdam"], subset_of="Cities"),
        standin.parameter("Distance", ["i", "j"], data={("Amsterdam", "Berlin"): 655.0,
                                                       ("Berlin", "Paris"): distance_berlin_paris}),
        standin.parameter("Demand", ["i"], data={("Berlin",): 3.0}),
        standin.string_parameter("Label", ["i"], default=""),
        standin.element_parameter("Hub", [], "Cities"),
        standin.parameter("Limit", []),
        standin.parameter("Rate", []),
        standin.procedure("Plan", [standin.argument("rate", "double"), standin.argument("factor", "double")],
                          body=[{"store": "rate", "into": "Rate"}, {"scale": "Distance", "by": "rate"},
                                {"scale": "Demand", "by": "factor"}]),
    ])


@pytest.fixture
def project(tmp_path) -> str:
    return standin.write_model(tmp_path / "plan.json", model_document())


class ArrowStream:
    """An object that offers only the Arrow stream protocol."""

    def __init__(self, table: pa.Table):
        self.table = table

    def __arrow_c_stream__(self, requested_schema=None):
        return self.table.__arrow_c_stream__(requested_schema)


class Crash:
    """A procedure argument that ends the worker process that unpickles it, as a runtime crash
    would: the scenario that carries it dies in the middle of the run."""

    def __reduce__(self):
        return (os._exit, (70,))


def demand(*rows) -> pa.Table:
    return pa.table({"i": [r[0] for r in rows], "Demand": [float(r[1]) for r in rows]})


def input_kinds() -> dict:
    """One scenario per kind of input (made afresh: a reader is read once); the outputs cover
    every identifier the scenarios change."""
    return {
        "table": Scenario(inputs={"Demand": demand(("Amsterdam", 1.5), ("Paris", 2.5))}, arguments={"rate": 2.0}),
        "record batch": {"Demand": demand(("Paris", 4.0)).to_batches()[0]},
        "batch reader": {"Demand": pa.RecordBatchReader.from_batches(demand(("Berlin", 5.0)).schema,
                                                                     demand(("Berlin", 5.0)).to_batches())},
        "data frame": {"Demand": pd.DataFrame({"i": ["Berlin", "Paris"], "Demand": [6.0, 7.0]})},
        "indexed data frame": {"Demand": pd.DataFrame({"Demand": [6.5]}, index=pd.Index(["Amsterdam"], name="i"))},
        "arrow stream": {"Demand": ArrowStream(demand(("Amsterdam", 8.0)))},
        "dict": {"Demand": {("Paris",): 9.0}, "Label": {("Amsterdam",): "north", ("Paris",): "south"}},
        "scalars": Scenario(inputs={"Hub": "Berlin", "Limit": 12.5}, arguments={"rate": 0.5}),
        "element names": {"Depots": ["Paris", "Berlin"]},
        "nothing": {},
    }


COMMON = {"rate": 1.5, "factor": 10.0}


def one_by_one(project: str, spec, arguments: dict, outputs: list[str]) -> dict[str, pa.Table]:
    """The scenario run in this process on a freshly opened project."""
    scenarios._drop_session()  # the project a thread pool's scenarios left open in this process
    inputs, own = (spec.inputs, spec.arguments) if isinstance(spec, Scenario) else (spec, {})
    with ormixpy.open(project) as model:
        for name, value in inputs.items():
            if isinstance(value, (str, float)):
                model[name].value = value
            elif isinstance(value, list):
                model[name].assign(value)
            else:
                model[name].assign(value)
        model.run("Plan", **{**arguments, **own})
        return {name: model[name].to_arrow() for name in outputs}


def rows_of(table: pa.Table, scenario: str) -> list[dict]:
    names = table.column("scenario").to_pylist()
    return [row for row, name in zip(table.drop_columns(["scenario"]).to_pylist(), names) if name == scenario]


# ---------------------------------------------------------------------------------------------
# Executors


@pytest.fixture(scope="module")
def dask_client():
    """Two worker processes on 127.0.0.1, one thread each. The scheduler sends a worker only the
    task it runs (saturation 1.0) and reports a task whose worker died at once (no retries), so
    that a crashing scenario takes no other with it and the test stays short."""
    distributed = pytest.importorskip("distributed")
    import dask

    faulthandler.dump_traceback_later(600, exit=True)  # a hung cluster ends the test run
    with dask.config.set({"distributed.scheduler.allowed-failures": 0,
                          "distributed.scheduler.worker-saturation": 1.0}):
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
            yield client
    faulthandler.cancel_dump_traceback_later()


@pytest.fixture(scope="module")
def spawned_pool():
    with concurrent.futures.ProcessPoolExecutor(max_workers=2, mp_context=multiprocessing.get_context("spawn")) as pool:
        yield pool


@pytest.fixture
def in_process():
    """A thread pool: scenarios run in this process, one at a time; the project it keeps open is
    closed when the test ends."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        yield pool
    scenarios._drop_session()


@pytest.fixture
def executor(request):
    return None if request.param == "process pool" else request.getfixturevalue(request.param)


EXECUTORS = ["process pool", "spawned_pool", "dask_client", "in_process"]


@pytest.mark.parametrize("executor", EXECUTORS, indirect=True)
def test_results_equal_the_scenarios_run_one_by_one(project, executor):
    results = scenarios.run(project, input_kinds(), procedure="Plan", arguments=COMMON, outputs=OUTPUTS,
                            executor=executor)
    assert results.ok, results.failed
    assert list(results) == OUTPUTS
    assert list(results.status) == list(input_kinds())
    for name, spec in input_kinds().items():
        expected = one_by_one(project, spec, COMMON, OUTPUTS)
        for output in OUTPUTS:
            assert rows_of(results[output], name) == expected[output].to_pylist(), (name, output)


def test_result_tables_lead_with_a_dictionary_encoded_scenario_column_in_the_given_order(project, in_process):
    study = {"z": {"Limit": 1.0}, "a": {"Limit": 2.0}, "fails": {"Limit": "many"}, "m": {"Limit": 3.0}}
    results = scenarios.run(project, study, outputs=["Limit"], executor=in_process)
    limit = results["Limit"]
    assert limit.schema.field(0) == pa.field("scenario", pa.dictionary(pa.int32(), pa.string()), nullable=False)
    assert limit.column(0).combine_chunks().dictionary.to_pylist() == ["z", "a", "fails", "m"]
    assert limit.to_pylist() == [{"scenario": "z", "Limit": 1.0}, {"scenario": "a", "Limit": 2.0},
                                 {"scenario": "m", "Limit": 3.0}]
    assert [s.ok for s in results.status.values()] == [True, True, False, True]
    table = results.status_table()
    assert table.column_names == ["scenario", "ok", "error", "message", "code", "seconds"]
    assert table.column("ok").to_pylist() == [True, True, False, True]
    # When no scenario succeeds, an output has the scenario column alone.
    none = scenarios.run(project, {"fails": {"Limit": "many"}}, outputs=["Limit"], executor=in_process)
    assert none["Limit"].column_names == ["scenario"] and none["Limit"].num_rows == 0


@pytest.mark.parametrize("executor", ["process pool", "dask_client"], indirect=True)
def test_a_failing_or_dying_scenario_fails_alone(project, executor):
    good = {f"good{k}": Scenario(inputs={"Demand": demand(("Paris", k))}, arguments={"rate": 1.0 + k})
            for k in range(6)}
    study = {
        **dict(list(good.items())[:3]),
        "unknown element": {"Demand": demand(("Lisbon", 1.0))},
        "crash": Scenario(arguments={"rate": Crash()}),
        "names for a parameter": {"Demand": ["Paris"]},
        "wrong argument": Scenario(arguments={"rate": "fast"}),
        **dict(list(good.items())[3:]),
    }
    results = scenarios.run(project, study, procedure="Plan", arguments=COMMON, outputs=["Distance", "Demand"],
                            executor=executor)
    failed = results.failed
    assert sorted(failed) == ["crash", "names for a parameter", "unknown element", "wrong argument"]
    assert failed["crash"].error == "WorkerDiedError"
    assert failed["crash"].message.startswith("the worker process running scenario 'crash' died: ")
    assert (failed["unknown element"].error, failed["names for a parameter"].error, failed["wrong argument"].error) == \
        ("UnknownElementError", "TypeError", "ArgumentError")
    for name, spec in good.items():
        expected = one_by_one(project, spec, COMMON, ["Distance", "Demand"])
        assert rows_of(results["Distance"], name) == expected["Distance"].to_pylist(), name
        assert rows_of(results["Demand"], name) == expected["Demand"].to_pylist(), name


def test_a_scenario_that_dies_while_the_study_is_handed_out_fails_alone(project, monkeypatch):
    """The worker running 'crash' dies before the scenarios after it are handed to the pool, as on
    a loaded machine: the broken pool refuses them, and they run in the next one."""
    submit = concurrent.futures.ProcessPoolExecutor.submit

    def submit_then_wait_for_crash(self, fn, /, *args, **kwargs):
        future = submit(self, fn, *args, **kwargs)
        if args and getattr(args[0], "scenario", None) == "crash":
            concurrent.futures.wait([future], timeout=120)
        return future

    monkeypatch.setattr(concurrent.futures.ProcessPoolExecutor, "submit", submit_then_wait_for_crash)
    good = {f"good{k}": Scenario(inputs={"Demand": demand(("Paris", k))}, arguments={"rate": 1.0 + k})
            for k in range(3)}
    study = {"good0": good["good0"], "crash": Scenario(arguments={"rate": Crash()}),
             "good1": good["good1"], "good2": good["good2"]}
    results = scenarios.run(project, study, procedure="Plan", arguments=COMMON, outputs=["Demand"])
    assert list(results.failed) == ["crash"]
    assert results.failed["crash"].error == "WorkerDiedError"
    for name, spec in good.items():
        assert rows_of(results["Demand"], name) == one_by_one(project, spec, COMMON, ["Demand"])["Demand"].to_pylist()


SCENARIO_ERRORS = [
    ({"Demand": demand(("Lisbon", 1.0))}, "UnknownElementError", "Demand: Element 'Lisbon' not found in set Cities"),
    (Scenario(arguments={"rate": "fast"}), "ArgumentError", "Plan(): argument 'rate' takes a number, not str"),
    ({"Cities": demand(("Paris", 1.0))}, "TypeError", "input 'Cities': the set Cities takes a list of element names"),
    ({"Demand": ["Paris"]}, "TypeError", "input 'Demand': a list of element names is for a set; Demand is a parameter"),
    ({"Demand": pa.table({"x": ["Paris"], "Demand": [1.0]})}, "ValueError",
     "Demand(i) needs the index column(s) 'i'; the data has 'x', 'Demand' (name them with columns={'column': 'index'})"),
    ({"Demand": 3.0}, "TypeError", "Demand(i) is not a scalar: use Demand[...] with element names"),
]


def test_each_failing_scenario_reports_its_error_class_and_message(project, in_process):
    study = {"first": {}}
    for k, (spec, _, _) in enumerate(SCENARIO_ERRORS):
        study[f"case{k}"] = spec
    study["last"] = Scenario(arguments={"rate": 4.0})
    results = scenarios.run(project, study, procedure="Plan", arguments=COMMON, outputs=["Distance"],
                            executor=in_process)
    got = [(s.error, s.message) for name, s in results.status.items() if name.startswith("case")]
    assert got == [(error, message) for _, error, message in SCENARIO_ERRORS]
    assert results.status["first"].ok and results.status["last"].ok
    assert results.status["last"].result == ormixpy.RunResult(result=0, outputs={})
    alone = one_by_one(project, study["last"], COMMON, ["Distance"])["Distance"]
    assert rows_of(results["Distance"], "last") == alone.to_pylist()


def test_a_caller_pool_that_breaks_reports_its_scenarios_as_died(project):
    with concurrent.futures.ProcessPoolExecutor(max_workers=1, mp_context=multiprocessing.get_context("spawn")) as pool:
        results = scenarios.run(project, {"crash": Scenario(arguments={"rate": Crash()})}, procedure="Plan",
                                arguments=COMMON, outputs="Rate", executor=pool)
    assert results.status["crash"].error == "WorkerDiedError"
    assert "the pool broke" in results.status["crash"].message


def test_a_caller_pool_broken_before_the_study_raises_worker_died_naming_its_scenarios(project):
    with concurrent.futures.ProcessPoolExecutor(max_workers=1, mp_context=multiprocessing.get_context("spawn")) as pool:
        scenarios.run(project, {"crash": Scenario(arguments={"rate": Crash()})}, procedure="Plan", arguments=COMMON,
                      outputs="Rate", executor=pool)
        with pytest.raises(scenarios.WorkerDiedError) as e:
            scenarios.run(project, {"north": {}, "south": {}, "east": {}, "west": {}}, outputs="Rate", executor=pool)
    message = str(e.value)
    assert message.startswith("the executor's process pool is broken"), message
    assert "scenarios 'north', 'south', 'east' and 1 more did not run" in message
    assert "give the study a new executor" in message and len(message) < 400
    assert isinstance(e.value.__cause__, BrokenProcessPool)


# ---------------------------------------------------------------------------------------------
# A worker keeps its project open


def test_a_worker_opens_the_project_once_and_starts_each_scenario_from_it(project, probe):
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as one:
        try:
            study = {"labels": {"Label": {("Berlin",): "east"}}, "depots": {"Depots": ["Paris"]}, "plain": {},
                     "more": Scenario(inputs={"Demand": demand(("Paris", 1.0))}, arguments={"rate": 3.0})}
            outputs = ["Distance", "Label", "Demand", "Depots"]
            results = scenarios.run(project, study, procedure="Plan", arguments=COMMON, outputs=outputs, executor=one)
            # Once; again after the first run, which wrote Rate (no output, so not copied yet: it
            # is copied from then on); and again after the scenario that changed a set (a set's
            # change may reach any identifier: the worker opens the project again rather than guess).
            assert probe.calls("OrmixProjectOpen") == 3
            for name, spec in study.items():
                expected = one_by_one(project, spec, COMMON, outputs)
                for output in outputs:
                    assert rows_of(results[output], name) == expected[output].to_pylist(), (name, output)
        finally:
            scenarios._drop_session()


def test_a_worker_opens_the_project_again_when_needed(tmp_path, probe):
    """After a failed scenario and for a changed file; not for an identifier it has not copied
    yet (unchanged, it is copied then), nor within a study."""
    path = standin.write_model(tmp_path / "plan.json", model_document())
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as one:
        try:
            first = scenarios.run(path, {"a": {}, "bad": {"Limit": "x"}, "b": {}}, outputs="Limit", executor=one)
            assert [s.ok for s in first.status.values()] == [True, False, True]
            assert probe.calls("OrmixProjectOpen") == 2
            second = scenarios.run(path, {"c": {"Hub": "Paris"}, "d": {"Label": {"Paris": "x"}}, "e": {}},
                                   outputs=["Hub", "Label"], executor=one)
            assert probe.calls("OrmixProjectOpen") == 3
            assert second["Label"].to_pylist() == [{"scenario": "d", "i": "Paris", "Label": "x"}]
            assert second["Hub"].to_pylist() == [{"scenario": "c", "Hub": "Paris"}, {"scenario": "d", "Hub": ""},
                                                 {"scenario": "e", "Hub": ""}]
            standin.write_model(path, model_document(distance_berlin_paris=2000.0))
            os.utime(path, ns=(1, 1))
            changed = scenarios.run(path, {"e": {}}, outputs="Distance", executor=one)
            assert probe.calls("OrmixProjectOpen") == 4
            assert {"scenario": "e", "i": "Berlin", "j": "Paris", "Distance": 2000.0} in changed["Distance"].to_pylist()
        finally:
            scenarios._drop_session()


# ---------------------------------------------------------------------------------------------
# Arguments of run()


@pytest.mark.parametrize("call, error, message", [
    (dict(scenarios=[("a", {})]), TypeError, "scenarios must be a mapping of scenario name to inputs, got list"),
    (dict(scenarios={"a": [1]}), TypeError, "scenario 'a': expected a dict of inputs or a Scenario, got list"),
    (dict(scenarios={"": {}}), TypeError, "scenario names must be non-empty texts, got ''"),
    (dict(scenarios={"a": {"Demand": object()}}), TypeError,
     "scenario 'a', input 'Demand': cannot assign a object; give a pyarrow table, a pandas DataFrame, an object "
     "with __arrow_c_stream__, a dict, a list of element names or a single value"),
    (dict(scenarios={"a": {1: 2.0}}), TypeError, "scenario 'a': input names must be identifier names, got 1"),
    (dict(arguments={"rate": 1.0}), ValueError, "scenario 'a': arguments given but no procedure to run"),
    (dict(procedure="Plan", arguments={"rate": lambda: 1}), TypeError,
     "scenario 'a': the procedure arguments cannot be sent to a worker: "),
    (dict(outputs=[]), ValueError, "outputs must name at least one identifier to export"),
    (dict(outputs=["Rate", "Hub", "Rate"]), ValueError, "outputs name 'Rate' more than once"),
    (dict(outputs=["Rate", 3]), TypeError, "outputs must be identifier names, got 3"),
    (dict(procedure=""), TypeError, "procedure must be a procedure name, got ''"),
    (dict(executor="dask"), TypeError,
     "executor must be None, a concurrent.futures.Executor or a dask.distributed.Client, got str"),
    (dict(progress="yes"), TypeError, "progress must be True or False, got 'yes'"),
])
def test_wrong_arguments_are_refused_before_anything_runs(project, probe, call, error, message):
    kwargs = dict(scenarios={"a": {}}, outputs=["Rate"], executor=concurrent.futures.ThreadPoolExecutor(1))
    kwargs.update(call)
    with pytest.raises(error) as raised:
        scenarios.run(project, **kwargs)
    assert str(raised.value).startswith(message)
    if message.endswith(": "):
        assert len(str(raised.value)) > len(message)
    else:
        assert str(raised.value) == message
    assert probe.calls("OrmixProjectOpen") == 0


def test_no_scenarios_give_empty_results(project):
    results = scenarios.run(project, {}, outputs=["Rate"])
    assert results.ok and dict(results.status) == {}
    assert results["Rate"].column_names == ["scenario"] and results["Rate"].num_rows == 0
    with pytest.raises(KeyError, match="'Cost' is not an output of this run; outputs: Rate"):
        results["Cost"]


def test_progress_shows_a_bar_of_finished_scenarios(project, in_process, capsys):
    scenarios.run(project, {"a": {}, "b": {}, "c": {}}, outputs="Rate", executor=in_process, progress=True)
    err = capsys.readouterr().err
    assert "scenarios" in err and "3/3" in err


def test_progress_without_tqdm_says_what_to_install(project, probe, monkeypatch):
    monkeypatch.setitem(sys.modules, "tqdm.auto", None)
    monkeypatch.setitem(sys.modules, "tqdm", None)
    with pytest.raises(ImportError) as raised:
        scenarios.run(project, {"a": {}}, outputs="Rate", executor=concurrent.futures.ThreadPoolExecutor(1),
                      progress=True)
    assert str(raised.value) == ("progress=True needs the tqdm package, which is not installed: install it "
                                 "(pip install tqdm, or Debian's python3-tqdm) or run without progress")
    assert probe.calls("OrmixProjectOpen") == 0


def test_importing_the_module_needs_neither_dask_nor_tqdm_nor_pandas():
    code = ("import sys, ormixpy.scenarios; "
            "print(sorted(m for m in ('distributed', 'dask', 'tqdm', 'pandas') if m in sys.modules))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                         env=os.environ.copy())
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "[]"


@pytest.mark.parametrize("executor", ["process pool", "in_process"], indirect=True)
def test_a_scenario_over_its_time_limit_reports_run_timeout(tmp_path, executor):
    """Every scenario runs a procedure that would take 5 s: with a limit of 0.3 s each one stops,
    its status is the error RunTimeout, and the workers go on with the next scenario."""
    doc_nodes = standin.document("Slow", [standin.parameter("Rate", []),
                                          standin.procedure("Wait", [standin.argument("rate", "double")],
                                                            body=[{"store": "rate", "into": "Rate"},
                                                                  {"sleep": 5000}])])
    project = standin.write_model(tmp_path / "slow.json", doc_nodes)
    study = {f"s{k}": {} for k in range(3)}
    results = scenarios.run(project, study, procedure="Wait", arguments={"rate": 1.0}, outputs=["Rate"],
                            executor=executor, timeout=0.3)
    assert [(s.ok, s.error) for s in results.status.values()] == [(False, "RunTimeout")] * 3
    assert all("time limit of 0.3 s" in s.message for s in results.status.values())


def test_a_run_that_does_not_stop_at_its_time_limit_has_its_worker_replaced(tmp_path):
    """Runs that answer no stop for a minute (the stand-in's hang): with a limit of 0.3 s, each
    worker of run()'s own pool gives its run up after the grace period and ends; the scenario is
    reported as RunTimeout, and the scenario that was still waiting runs in a new worker (and is
    given up in turn). The study ends long before the runs would have."""
    doc = standin.document("StuckStudy", [standin.parameter("Rate", []),
                                     standin.procedure("Stuck", [standin.argument("rate", "double")],
                                                       body=[standin.store("rate", "Rate"), standin.hang(60_000)])])
    project = standin.write_model(tmp_path / "stuck.json", doc)
    study = {f"s{k}": Scenario(arguments={"rate": float(k)}) for k in range(3)}
    begun = time.monotonic()
    results = scenarios.run(project, study, procedure="Stuck", outputs=["Rate"], timeout=0.3)
    took = time.monotonic() - begun
    assert [(s.ok, s.error) for s in results.status.values()] == [(False, "RunTimeout")] * 3
    for name, status in results.status.items():
        assert status.message == (f"the run of scenario {name!r} went on past its time limit of 0.3 s and did not "
                                  "stop within 5 s of being asked to: its worker process was ended and another one "
                                  "started")
    assert took < 45, f"the study took {took:.0f} s"


@pytest.mark.parametrize("timeout, error", [(0, ValueError), (-2, ValueError), ("1", TypeError), (True, TypeError)])
def test_bad_scenario_timeouts_are_refused(project, timeout, error):
    with pytest.raises(error, match="timeout"):
        scenarios.run(project, {"a": {}}, procedure="Plan", arguments=COMMON, outputs=["Distance"], timeout=timeout)
