"""Studies that outgrow one process: results written to a folder, resume, results side by side,
checks before anything runs, the main guard, and each scenario starting from the same model."""

import concurrent.futures
import multiprocessing
import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import time

import pyarrow.dataset as ds
import pytest

import ormixpy
from ormixpy import scenarios, standin
from ormixpy.scenarios import Scenario
from test_scenarios import COMMON, demand, input_kinds, model_document, rows_of

OUTPUTS = ["Distance", "Demand", "Label", "Hub", "Limit", "Rate", "Depots"]


@pytest.fixture
def project(tmp_path) -> str:
    return standin.write_model(tmp_path / "plan.json", model_document())


@pytest.fixture
def one_thread():
    """Scenarios in this process, one at a time (the stand-in's counts see them)."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        yield pool


def totals_document() -> dict:
    """A procedure with output arguments: the total demand and the hub it read."""
    return standin.document("Totals", [
        standin.set_("Cities", ["Amsterdam", "Berlin", "Paris"]),
        standin.index("i", "Cities"),
        standin.index("scenario", "Cities"),
        standin.parameter("Demand", ["i"], data={"Amsterdam": 1.0, "Berlin": 2.0, "Paris": 3.0}),
        standin.string_parameter("Label", ["i"], data={"Paris": "south"}),
        standin.parameter("Total", []),
        standin.parameter("ByScenario", ["scenario"], data={"Paris": 1.0}),
        standin.procedure("Sum", [standin.argument("factor", "double"), standin.argument("total", "double", "output"),
                                  standin.argument("tag", "string", "inout")],
                          body=[{"scale": "Demand", "by": "factor"}, {"sum": "Demand", "into": "total"},
                                {"sum": "Demand", "into": "Total"}]),
    ])


# ---------------------------------------------------------------------------------------------
# Results written by the workers


@pytest.mark.parametrize("executor", ["process pool", "thread"])
def test_results_from_the_folder_equal_the_ones_in_memory(project, tmp_path, executor):
    pool = None if executor == "process pool" else concurrent.futures.ThreadPoolExecutor(2)
    study = {**input_kinds(), "fails": {"Limit": "many"}, "odd/name ä.%": {"Limit": 4.0}}
    kwargs = dict(procedure="Plan", arguments=COMMON, outputs=OUTPUTS, executor=pool)
    memory = scenarios.run(project, study, **kwargs)
    study = {**input_kinds(), "fails": {"Limit": "many"}, "odd/name ä.%": {"Limit": 4.0}}  # readers read once
    folder = scenarios.run(project, study, results_dir=tmp_path / "results", **kwargs)
    assert folder.results_dir == str(tmp_path / "results") and memory.results_dir is None
    assert [(s.ok, s.error, s.message, s.result) for s in folder.status.values()] == \
        [(s.ok, s.error, s.message, s.result) for s in memory.status.values()]
    for output in OUTPUTS:
        assert folder[output].equals(memory[output]), output
        # The dataset holds the same rows, the scenario read back from the folder names.
        from_dataset = folder.dataset(output).to_table()
        for name in study:
            expected = rows_of(memory[output], name)
            got = [r for r in from_dataset.to_pylist() if r.pop("scenario") == name]
            assert sorted(map(repr, got)) == sorted(map(repr, expected)), (output, name)
    assert sorted(os.listdir(tmp_path / "results" / "Demand"))[:2] == ["scenario=arrow%20stream",
                                                                       "scenario=batch%20reader"]
    if pool is not None:
        pool.shutdown()


def test_resume_runs_only_what_is_not_done(project, tmp_path, one_thread, probe):
    folder = tmp_path / "results"
    first = scenarios.run(project, {"a": {"Limit": 1.0}, "bad": {"Limit": "x"}}, procedure="Plan", arguments=COMMON,
                          outputs=["Limit"], executor=one_thread, results_dir=folder)
    assert [s.ok for s in first.status.values()] == [True, False]
    written = (folder / "Limit" / "scenario=a" / "part-0.parquet").stat().st_mtime_ns
    with pytest.raises(FileExistsError, match="holds the results of an earlier study .2 scenarios.; pass resume=True"):
        scenarios.run(project, {"a": {}}, outputs=["Limit"], executor=one_thread, results_dir=folder)
    with pytest.raises(ValueError, match=r"holds a study of other outputs \(Limit\)"):
        scenarios.run(project, {"a": {}}, outputs=["Rate"], executor=one_thread, results_dir=folder, resume=True)
    probe.reset()
    again = scenarios.run(project, {"a": {"Limit": 1.0}, "bad": {"Limit": 2.0}, "new": {"Limit": 3.0}},
                          procedure="Plan", arguments=COMMON, outputs=["Limit"], executor=one_thread,
                          results_dir=folder, resume=True)
    assert probe.calls("OrmixProcedureRun") == 2  # "bad" (failed before) and "new"
    assert again.ok and again.status["a"].result == ormixpy.RunResult(0, {})
    assert again["Limit"].to_pylist() == [{"scenario": "a", "Limit": 1.0}, {"scenario": "bad", "Limit": 2.0},
                                          {"scenario": "new", "Limit": 3.0}]
    assert (folder / "Limit" / "scenario=a" / "part-0.parquet").stat().st_mtime_ns == written


def test_a_worker_killed_before_its_status_leaves_no_partial_scenario(project, tmp_path, monkeypatch):
    folder = tmp_path / "results"
    study = {"a": {"Limit": 1.0}, "b": {"Limit": 2.0}, "c": {"Limit": 3.0}}
    monkeypatch.setenv("_ORMIXPY_TEST_EXIT_BEFORE_STATUS", "b")  # b's worker ends between outputs and status
    results = scenarios.run(project, study, outputs=["Limit", "Rate"], results_dir=folder)
    assert [s.ok for s in results.status.values()] == [True, False, True]
    assert results.status["b"].error == "WorkerDiedError"
    assert results["Limit"].column("scenario").to_pylist() == ["a", "c"]
    on_disk = ds.dataset(folder / "Limit", format="parquet", partitioning="hive").to_table()
    assert sorted(on_disk.column("scenario").to_pylist()) == ["a", "c"]
    assert not (folder / "_status" / "b.json").exists()
    assert not [p for p in folder.rglob("*") if ".tmp-" in p.name]
    monkeypatch.delenv("_ORMIXPY_TEST_EXIT_BEFORE_STATUS")
    resumed = scenarios.run(project, study, outputs=["Limit", "Rate"], results_dir=folder, resume=True)
    assert resumed.ok and resumed["Limit"].column("Limit").to_pylist() == [1.0, 2.0, 3.0]


# ---------------------------------------------------------------------------------------------
# Results side by side


@pytest.mark.parametrize("folder", [False, True])
def test_arguments_wide_and_diff(tmp_path, one_thread, folder):
    project = standin.write_model(tmp_path / "totals.json", totals_document())
    study = {
        "base": Scenario(arguments={"factor": 1.0}),
        "double": Scenario(arguments={"factor": 2.0}),
        "fails": Scenario(inputs={"Demand": {"Lisbon": 1.0}}),
        "paris": Scenario(inputs={"Demand": {"Paris": 3.0}, "Label": {"Berlin": "east", "Paris": "south"}},
                          arguments={"factor": 1.0}),
    }
    results = scenarios.run(project, study, procedure="Sum", arguments={"factor": 1.0, "tag": "t"},
                            outputs=["Demand", "Label", "Total", "Cities"], executor=one_thread,
                            results_dir=tmp_path / "r" if folder else None)
    assert results.arguments.to_pylist() == [
        {"scenario": "base", "result": 0, "total": 6.0, "tag": "t"},
        {"scenario": "double", "result": 0, "total": 12.0, "tag": "t"},
        {"scenario": "fails", "result": None, "total": None, "tag": None},
        {"scenario": "paris", "result": 0, "total": 3.0, "tag": "t"},
    ]
    assert results.wide("Demand").to_pylist() == [
        {"i": "Amsterdam", "base": 1.0, "double": 2.0, "paris": None},
        {"i": "Berlin", "base": 2.0, "double": 4.0, "paris": None},
        {"i": "Paris", "base": 3.0, "double": 6.0, "paris": 3.0},
    ]
    assert results.diff("Demand", "base").to_pylist() == [
        {"i": "Amsterdam", "base": 1.0, "double": 1.0, "paris": None},
        {"i": "Berlin", "base": 2.0, "double": 2.0, "paris": None},
        {"i": "Paris", "base": 3.0, "double": 3.0, "paris": 0.0},
    ]
    assert results.diff("Label", "base").to_pylist() == [{"i": "Berlin", "base": None, "double": None, "paris": "east"}]
    assert results.diff("Label", "paris").column_names == ["i", "paris", "base", "double"]
    assert results.wide("Total").to_pylist() == [{"base": 6.0, "double": 12.0, "paris": 3.0}]
    assert results.diff("Total", "double").to_pylist() == [{"double": 12.0, "base": -6.0, "paris": -9.0}]
    frame = results.to_pandas("Demand")
    assert list(frame.columns) == ["scenario", "i", "Demand"] and len(frame) == 7
    with pytest.raises(ValueError, match="'Cities' is a set, which has no values to compare"):
        results.wide("Cities")
    with pytest.raises(ValueError, match="scenario 'fails' failed"):
        results.diff("Demand", "fails")
    with pytest.raises(KeyError, match="'nobody' is not a scenario"):
        results.diff("Demand", "nobody")


def test_the_scenario_column_never_collides(tmp_path, one_thread):
    project = standin.write_model(tmp_path / "totals.json", totals_document())
    with pytest.raises(ValueError, match="output 'ByScenario' has an index named 'scenario', the name of the "
                                         "scenario column; pass scenario_column= with another name"):
        scenarios.run(project, {"a": {}}, outputs=["Demand", "ByScenario"], executor=one_thread)
    for folder in (None, tmp_path / "r"):
        results = scenarios.run(project, {"a": {}}, outputs=["ByScenario"], executor=one_thread,
                                scenario_column="case", results_dir=folder)
        assert results["ByScenario"].column_names == ["case", "scenario", "ByScenario"]
        assert results["ByScenario"].to_pylist() == [{"case": "a", "scenario": "Paris", "ByScenario": 1.0}]
        assert results.status_table().column_names[0] == "case"


# ---------------------------------------------------------------------------------------------
# Checked before anything runs


class Unpicklable:
    def __reduce__(self):
        raise TypeError("no pickling here")


@pytest.mark.parametrize("call, error, message", [
    (dict(outputs=["Distance", "Demnd"]), ormixpy.UnknownIdentifierError,
     "output 'Demnd': Identifier not found: Demnd; did you mean 'Demand'?"),
    (dict(outputs=["Plan"]), TypeError, "output 'Plan': Plan is a procedure, which holds no data"),
    (dict(scenarios={"a": {}, "b": {"Distnce": demand(("Paris", 1.0))}}), ormixpy.UnknownIdentifierError,
     "scenario 'b', input 'Distnce': Identifier not found: Distnce; did you mean 'Distance'?"),
    (dict(scenarios={"a": {}, "b": {"Plan": 1.0}}), TypeError,
     "scenario 'b', input 'Plan': Plan is a procedure, which takes no input"),
    (dict(procedure="Plna"), ormixpy.UnknownIdentifierError,
     "procedure 'Plna': Identifier not found: Plna; did you mean 'Plan'?"),
    (dict(procedure="Rate"), TypeError, "procedure 'Rate': Rate is a parameter, not a procedure"),
    (dict(procedure="Plan", scenarios={"a": {}, "b": Scenario(arguments={"rte": 2.0})}), ormixpy.ArgumentError,
     "scenario 'b': Plan() takes rate: double, factor: double; got an unexpected argument 'rte'; did you mean 'rate'?"),
    (dict(scenarios={"a": {}, "b\ud800": {}}), ValueError, "scenario name 'b\\ud800' cannot be encoded as UTF-8: it holds a lone surrogate at position 1"),
    (dict(scenarios={"a": {}, "é" * 67: {}}, results_dir="r"), ValueError,
     f"scenario name {'é' * 67!r} is too long for a file name in results_dir (402 characters escaped, at most 200)"),
    (dict(scenarios={"a": {}, "b": {"Label": {("Paris",): Unpicklable()}}}), TypeError,
     "scenario 'b', input 'Label': the value cannot be sent to a worker: no pickling here"),
])
def test_each_bad_name_is_refused_before_any_scenario(project, tmp_path, probe, one_thread, call, error, message):
    kwargs = dict(scenarios={"a": {}, "b": {}}, outputs=["Distance"], executor=one_thread, procedure="Plan",
                  arguments={"rate": 1.0})
    kwargs.update(call)
    if "results_dir" in kwargs:
        kwargs["results_dir"] = tmp_path / kwargs["results_dir"]
    with pytest.raises(error) as raised:
        scenarios.run(project, **kwargs)
    assert str(raised.value) == message
    assert probe.calls("OrmixProcedureRun") == 0
    assert probe.calls("OrmixProjectOpen") <= 1
    with ormixpy.open(project):  # and nothing stays open in this process
        pass


@pytest.mark.parametrize("script, exit_code, says", [
    ("""
     from ormixpy import scenarios
     results = scenarios.run(PROJECT, {"a": {}, "b": {}}, outputs="Rate")
     print("ran", results.ok)
     """, 1, 'if __name__ == "__main__":'),
    ("""
     from ormixpy import scenarios

     def main():
         results = scenarios.run(PROJECT, {"a": {}, "b": {}}, outputs="Rate")
         print("ran", results.ok)

     if __name__ == "__main__":
         main()
     """, 0, "ran True"),
])
def test_a_script_without_the_main_guard_gets_one_clear_error(project, tmp_path, script, exit_code, says):
    path = tmp_path / "study.py"
    path.write_text(f"PROJECT = {project!r}\n" + textwrap.dedent(script))
    out = subprocess.run([sys.executable, str(path)], capture_output=True, text=True, timeout=120,
                         env=os.environ.copy(), cwd=tmp_path)
    assert out.returncode == exit_code, out.stderr
    assert says in out.stdout + out.stderr
    if exit_code:
        assert out.stderr.count("Traceback") == 1, out.stderr
        assert "MainGuardError: scenarios.run() starts worker processes" in out.stderr
        assert "study.py, line 4" in out.stderr


# ---------------------------------------------------------------------------------------------
# Each scenario starts from the same model


def sets_document() -> dict:
    return standin.document("Sets", [
        standin.set_("Cities", ["Amsterdam", "Berlin", "Paris"]),
        standin.set_("Depots", ["Amsterdam"], subset_of="Cities"),
        standin.index("i", "Cities"),
        standin.index("d", "Depots"),
        standin.parameter("Demand", ["i"], data={"Amsterdam": 10.0, "Berlin": 10.0, "Paris": 10.0}),
        standin.parameter("Stock", ["d"], data={"Amsterdam": 1.0}),
        standin.parameter("Total", []),
        standin.parameter("Rate", []),
        standin.procedure("Count", [standin.argument("factor", "double")],
                          body=[{"sum": "Demand", "into": "Total"}, {"scale": "Demand", "by": "factor"}]),
    ])


SET_STUDY = {
    "drop Paris": {"Cities": ["Amsterdam", "Berlin"]},
    "read": {},
    "grow Depots": {"Depots": ["Amsterdam", "Lisbon"]},
    "Lisbon demand": {"Demand": {"Lisbon": 5.0}},  # fails unless an earlier scenario left Lisbon behind
    "read again": {"Rate": 2.0},
    "stock": {"Stock": {"Amsterdam": 4.0}},
    "read last": {},
}


@pytest.mark.parametrize("workers", ["thread", "process"])
def test_one_worker_gives_each_scenario_the_same_model(tmp_path, workers):
    project = standin.write_model(tmp_path / "sets.json", sets_document())
    if workers == "thread":
        pool = concurrent.futures.ThreadPoolExecutor(1)
    else:
        pool = concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn"))
    with pool:
        study = scenarios.run(project, SET_STUDY, procedure="Count", arguments={"factor": 3.0},
                              outputs=["Total", "Cities", "Depots"], executor=pool)
    for name, spec in SET_STUDY.items():
        with ormixpy.open(project) as model:
            try:
                for identifier, value in spec.items():
                    if isinstance(value, float):
                        model[identifier].value = value
                    else:
                        model[identifier].assign(value)
                model.run("Count", factor=3.0)
                alone = {output: model[output].to_arrow() for output in ["Total", "Cities", "Depots"]}
            except ormixpy.Error as error:
                alone = type(error).__name__
        if isinstance(alone, str):
            assert study.status[name].error == alone, name
            continue
        assert study.status[name].ok, (name, study.status[name])
        for output, table in alone.items():
            assert rows_of(study[output], name) == table.to_pylist(), (name, output)
    assert rows_of(study["Total"], "read last") == [{"Total": 30.0}]


def test_a_thread_pool_study_leaves_no_project_open(project, one_thread):
    scenarios.run(project, {"a": {}}, outputs="Rate", executor=one_thread)
    with ormixpy.open(project) as model:
        with pytest.raises(ormixpy.ProjectOpenError, match="a thread pool runs the scenarios here too"):
            scenarios.run(project, {"a": {}}, outputs="Rate", executor=one_thread)
        assert not model.closed
    with ormixpy.open(project):
        pass


def test_a_study_with_every_scenario_done_runs_none(project, tmp_path, one_thread, probe):
    folder = tmp_path / "r"
    scenarios.run(project, {"a": {}}, outputs="Rate", executor=one_thread, results_dir=folder)
    probe.reset()
    again = scenarios.run(project, {"a": {}}, outputs="Rate", executor=one_thread, results_dir=folder, resume=True)
    assert again.ok and again["Rate"].num_rows == 1 and list(again.status) == ["a"]
    assert probe.calls("OrmixProcedureRun") == 0
    assert pathlib.Path(folder, "_status", "a.json").exists()


def test_a_study_killed_half_way_resumes_with_whole_scenarios_only(tmp_path, one_thread, probe):
    project = standin.write_model(tmp_path / "slow.json", standin.document("SlowModel", [
        standin.parameter("Rate", []),
        standin.procedure("Slow", [standin.argument("rate", "double")],
                          body=[{"sleep": 250}, {"store": "rate", "into": "Rate"}]),
    ]))
    folder = tmp_path / "results"
    study = {f"s{k}": Scenario(arguments={"rate": float(k)}) for k in range(12)}
    script = tmp_path / "study.py"
    script.write_text(textwrap.dedent(f"""
        import sys
        from ormixpy import scenarios
        from ormixpy.scenarios import Scenario

        if __name__ == "__main__":
            study = {{f"s{{k}}": Scenario(arguments={{"rate": float(k)}}) for k in range(12)}}
            scenarios.run({project!r}, study, procedure="Slow", outputs="Rate", results_dir={str(folder)!r})
    """))
    log = tmp_path / "stderr.txt"
    with open(log, "w") as stderr:
        process = subprocess.Popen([sys.executable, str(script)], env=os.environ.copy(), start_new_session=True,
                                   stdout=subprocess.DEVNULL, stderr=stderr)
    try:
        status = folder / "_status"
        for _ in range(600):  # until some scenarios are done
            if status.is_dir() and len(list(status.glob("*.json"))) >= 2:
                break
            assert process.poll() is None, log.read_text()
            time.sleep(0.05)
    finally:
        os.killpg(process.pid, signal.SIGKILL)  # the caller and its workers, at once
        process.wait()
    kept = {p.name for p in status.glob("*.json")}
    assert 2 <= len(kept) < 12
    probe.reset()
    resumed = scenarios.run(project, study, procedure="Slow", outputs="Rate", executor=one_thread,
                            results_dir=folder, resume=True)
    assert probe.calls("OrmixProcedureRun") == 12 - len(kept)
    assert resumed.ok and resumed["Rate"].column("Rate").to_pylist() == [float(k) for k in range(12)]
    written = sorted(p.parent.name for p in (folder / "Rate").glob("*/part-0.parquet"))
    assert written == sorted(f"scenario=s{k}" for k in range(12))
