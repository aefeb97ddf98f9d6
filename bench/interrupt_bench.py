"""Benchmark of what makes procedure runs stoppable: the runtime asking the module's interrupt
callback at each of its check points, and the module's work around each run (counting the run in
progress for a stop request, noting where the SIGINT count stood). Prints figures; asserts nothing.

    python3 bench/interrupt_bench.py [--build DIR] [--actions N] [--runs R] [--repetitions K]

The procedure: N quick body actions (default 1,000; each stores one scalar into another), so the
stand-in passes N check points per run. Three ways to run it, interleaved so that they see the
same machine load, medians of K repetitions (default 9) of R runs each (default 200):

- "no callback": the stand-in's run entry point called directly (ctypes), with no interrupt
  callback installed, as the module leaves it while nobody asks a run to stop: the stand-in's
  check points look only for a waiting request;
- "callback": the same with a callback installed that answers 0 as the module's does while no stop
  is wanted (libm's fegetround, which returns 0 in the default rounding mode, stands in for it):
  what the check would cost if the module kept its callback installed for every run;
- "module": OrmixAPI.run_procedure, the whole path a user's run takes (argument checks, the run
  counted in progress, the interpreter lock released and taken back). The SIGINT handler is put in
  front of Python's by the first run and stays there, so a run makes no system call for it.

The line to watch is the interrupt check's cost on a run that nobody stops: module against no
callback, of which the module's own part (not the check) is the per-run work around the call.
"""

from __future__ import annotations

import argparse
import ctypes
import statistics
import sys
import time

from tables_bench import ROOT, setup_paths


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--actions", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--repetitions", type=int, default=9)
    args = parser.parse_args()
    setup_paths(ROOT / args.build)

    import ormixpy
    from ormixpy import standin

    doc = standin.document("Bench", [
        standin.parameter("x", [], default=1.5), standin.parameter("y", []),
        standin.procedure("Quick", body=[{"store": "x", "into": "y"}] * args.actions),
    ])
    runs = args.runs
    with ormixpy.open(standin.dumps(doc)) as model:
        api = model.api
        # The library the module loaded (the same file, so the same loaded library).
        lib = ctypes.CDLL(str(ROOT / args.build / "standin" / "libormix3.so"))
        run_entry = lib.OrmixProcedureRunW
        run_entry.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
        install = lib.OrmixInterruptCallbackInstall
        install.argtypes = [ctypes.c_void_p]

        api.run_procedure("Quick")  # warm
        handle = api.get_identifier_info("Quick", True).procedure_handle
        result = ctypes.c_int(0)
        libm = ctypes.CDLL("libm.so.6")
        answers_zero = ctypes.cast(libm.fegetround, ctypes.c_void_p)
        assert libm.fegetround() == 0

        def direct() -> float:
            start = time.perf_counter()
            for _ in range(runs):
                if run_entry(handle, None, None, ctypes.byref(result)) != 1:
                    raise RuntimeError("the run failed")
            return (time.perf_counter() - start) / runs

        def through_module() -> float:
            start = time.perf_counter()
            for _ in range(runs):
                api.run_procedure("Quick")
            return (time.perf_counter() - start) / runs

        with_check, without_check, module = [], [], []
        for _ in range(args.repetitions):
            install(answers_zero)
            with_check.append(direct())
            install(None)
            without_check.append(direct())
            module.append(through_module())

    w, wo, m = (statistics.median(x) for x in (with_check, without_check, module))
    print(f"procedure run of {args.actions:,} quick actions, median of {args.repetitions} x {runs} runs")
    print(f"  no callback        {wo * 1e6:9.1f} us per run")
    print(f"  callback always    {w * 1e6:9.1f} us per run   {100 * (w / wo - 1):+.2f} %"
          f"  ({(w - wo) / args.actions * 1e9:.1f} ns per check point; not what the module does)")
    print(f"  module run         {m * 1e6:9.1f} us per run   {100 * (m / wo - 1):+.2f} % for the whole path"
          f" ({(m - wo) * 1e6:.1f} us per run around the call; 0 callback calls at the check points)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
