"""Ctrl-C in the caller of a scenario study: a script runs a study of slow scenarios in a subprocess,
the test sends the script SIGINT and checks that KeyboardInterrupt ends it within a few seconds and
that no process it started (pool workers, a LocalCluster's nannies and workers, helpers) remains.
The processes are found in /proc, by parent, while the study runs."""

import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from ormixpy import standin

# Each scenario sleeps this long: a study that is not stopped cannot end in time.
SLOW_MS = 120_000
# By when the script must have ended after the SIGINT, and how long the processes it leaves may
# take to end after it (an orphan ends once it reads the end of its pipe to the script).
ENDED_BY = 10.0
GRACE = 5.0


def slow_project(folder: pathlib.Path) -> str:
    return standin.write_model(folder / "slow.json", standin.document("SlowStudy", [
        standin.parameter("Rate", []),
        standin.procedure("Slow", [standin.argument("rate", "double")],
                          body=[{"store": "rate", "into": "Rate"}, {"sleep": SLOW_MS}]),
    ]))


STUDY = """
import sys
from ormixpy import scenarios
from ormixpy.scenarios import Scenario

STUDY = {f"s{k}": Scenario(arguments={"rate": float(k)}) for k in range(6)}


def slow_check():
    # On a worker: the study's check (which opens the project there) takes two minutes.
    import time
    from ormixpy.scenarios import _worker

    catalogue = _worker._catalogue

    def slow(*args):
        time.sleep(120)
        return catalogue(*args)

    _worker._catalogue = slow


def check_left(client):
    # Whether the cluster still holds the study's check task, a few seconds after Ctrl-C.
    import time

    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        keys = [str(key) for tasks in client.processing().values() for key in tasks]
        if not any("ormixpy-check" in key for key in keys):
            return False
        time.sleep(0.1)
    return True


def main(project, executor, when):
    if executor == "pool":
        print("study", flush=True)
        scenarios.run(project, STUDY, procedure="Slow", outputs="Rate")
        return
    import distributed
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
        if when == "check":
            client.run(slow_check)
        print("study", flush=True)
        try:
            scenarios.run(project, STUDY, procedure="Slow", outputs="Rate", executor=client)
        except KeyboardInterrupt:
            if when == "check":
                print("check task left on the cluster" if check_left(client) else "check cancelled", flush=True)
            raise


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
    print("the study ended without being stopped", flush=True)
"""


def processes() -> dict[int, tuple[int, str, str]]:
    """Every process: pid -> (parent pid, start time, state)."""
    found = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
        except OSError:
            continue
        fields = text[text.rindex(")") + 2:].split()
        found[int(stat.parent.name)] = (int(fields[1]), fields[19], fields[0])
    return found


def descendants(root: int) -> dict[int, str]:
    """The processes below ``root``: pid -> start time (a pid used again is another process)."""
    table = processes()
    found: dict[int, str] = {}
    todo = [root]
    while todo:
        parent = todo.pop()
        for pid, (ppid, start, _) in table.items():
            if ppid == parent and pid not in found:
                found[pid] = start
                todo.append(pid)
    return found


def still_running(seen: dict[int, str]) -> list[int]:
    table = processes()
    return [pid for pid, start in seen.items() if pid in table and table[pid][1] == start and table[pid][2] != "Z"]


@pytest.mark.parametrize("executor, when", [("pool", "scenarios"), ("LocalCluster", "scenarios"),
                                            ("LocalCluster", "check")])
def test_ctrl_c_ends_the_study_and_every_process_it_started(tmp_path, executor, when):
    """``when``: while the scenarios run, or while the study's check (which opens the project on a
    worker before any scenario is submitted) is still in progress."""
    if executor == "LocalCluster":
        pytest.importorskip("distributed")
    project = slow_project(tmp_path)
    script = tmp_path / "study.py"
    script.write_text(textwrap.dedent(STUDY))
    log = tmp_path / "stderr.txt"
    with open(log, "w") as stderr:
        process = subprocess.Popen([sys.executable, str(script), project, executor, when], env=os.environ.copy(),
                                   cwd=tmp_path, start_new_session=True, stdout=subprocess.PIPE, stderr=stderr,
                                   text=True)
    seen: dict[int, str] = {}
    try:
        assert process.stdout is not None
        assert process.stdout.readline().strip() == "study", log.read_text()
        # Until the workers run scenarios: two worker processes (the pool's, or the ones the
        # LocalCluster's nannies started), then a while longer for them to take a scenario each.
        workers = 2
        deadline = time.monotonic() + 120
        ready = None
        while ready is None or time.monotonic() < ready + 3:
            assert time.monotonic() < deadline, f"no workers after 120 s: {log.read_text()}"
            assert process.poll() is None, log.read_text()
            seen.update(descendants(process.pid))
            if ready is None and len(seen) >= workers:
                ready = time.monotonic()
            time.sleep(0.1)
        seen.update(descendants(process.pid))
        process.send_signal(signal.SIGINT)
        sent = time.monotonic()
        while process.poll() is None and time.monotonic() < sent + 60:
            seen.update(descendants(process.pid))
            time.sleep(0.05)
        took = time.monotonic() - sent
        assert process.poll() is not None, "the study went on for a minute after Ctrl-C"
        said = process.stdout.read()
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        process.stdout.close()
    errors = log.read_text()
    assert process.returncode == -signal.SIGINT, errors
    assert errors.rstrip().endswith("KeyboardInterrupt"), errors
    assert took < ENDED_BY, f"KeyboardInterrupt reached the caller {took:.1f} s after Ctrl-C"
    if when == "check":
        # The cluster (the caller's own, as far as run() knows) holds no task of the study.
        assert said.strip() == "check cancelled", said
    deadline = time.monotonic() + GRACE
    while still_running(seen) and time.monotonic() < deadline:
        time.sleep(0.1)
    left = still_running(seen)
    for pid in left:
        os.kill(pid, signal.SIGKILL)
    assert not left, f"processes of the study still running after it ended: {left}"
