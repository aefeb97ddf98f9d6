"""The check for a script that would start worker processes without ``if __name__ == "__main__":``.

A spawned (or forkserver) worker process imports the main script again, under the name
``__mp_main__``. A script that calls ``scenarios.run`` at its top level would then start the study
again inside each worker, which fails there; the caller sees every scenario fail with a page of
worker errors. The check looks, before any process starts, at the line of the main script that
led to the call: when it is not inside an ``if __name__ == "__main__":`` block, the study is
refused with one error that says so.
"""

from __future__ import annotations

import ast
import functools
import os
import sys
from types import FrameType

from ormixpy._errors import Error


class MainGuardError(Error, RuntimeError):
    """A script starts a scenario study's worker processes from its top level, outside
    ``if __name__ == "__main__":``; each worker would run the script again."""


def _is_main_test(node: ast.expr) -> bool:
    if not isinstance(node, ast.Compare) or len(node.ops) != 1 or not isinstance(node.ops[0], ast.Eq):
        return False
    sides = [node.left, node.comparators[0]]
    names = [s for s in sides if isinstance(s, ast.Name) and s.id == "__name__"]
    texts = [s for s in sides if isinstance(s, ast.Constant) and s.value == "__main__"]
    return len(names) == 1 and len(texts) == 1


@functools.lru_cache(maxsize=8)
def _guarded_lines(path: str, mtime: float) -> tuple[tuple[int, int], ...] | None:
    """The line ranges of the script's ``if __name__ == "__main__":`` blocks; None when the
    script cannot be read."""
    try:
        with open(path, "rb") as file:
            tree = ast.parse(file.read(), path)
    except (OSError, SyntaxError, ValueError):
        return None
    ranges = []
    for node in ast.walk(tree):
        if isinstance(node, ast.If) and _is_main_test(node.test) and node.body:
            ranges.append((node.body[0].lineno, node.body[-1].end_lineno or node.body[-1].lineno))
    return tuple(ranges)


def _main_frame(main_globals: dict[str, object]) -> FrameType | None:
    frame: FrameType | None = sys._getframe(1)
    while frame is not None:
        if frame.f_globals is main_globals and frame.f_code.co_name == "<module>":
            return frame
        frame = frame.f_back
    return None


def check_main_guard(start_method: str | None) -> None:
    """Raises :class:`MainGuardError` when worker processes started with ``start_method`` would
    import the main script again and this call comes from the script's unguarded top level."""
    if start_method not in ("spawn", "forkserver"):
        return
    main = sys.modules.get("__main__")
    path = getattr(main, "__file__", None)
    if main is None or not isinstance(path, str) or not path.endswith(".py"):
        return  # an interactive session, python -c or a notebook: workers do not import it again
    frame = _main_frame(vars(main))
    if frame is None:
        return  # not called while the script's top level runs
    if getattr(main, "__name__", None) == "__mp_main__":
        line = frame.f_lineno  # a worker importing the script again: the guard is missing
    else:
        try:
            guarded = _guarded_lines(path, os.stat(path).st_mtime)
        except OSError:
            return
        line = frame.f_lineno
        if guarded is None or any(first <= line <= last for first, last in guarded):
            return
    where = f"{path}, line {line}"
    raise MainGuardError(
        f"scenarios.run() starts worker processes, and each imports the main script again ({where}); "
        "this call is at the script's top level, so every worker would start the study anew. Put the "
        'script\'s top-level code under if __name__ == "__main__": (e.g. in a main() function called there)')
