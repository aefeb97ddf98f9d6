"""Shared fixtures for the Python tests.

The tests import the module built by the development build (tools/test.sh puts it on the path)
and run against the stand-in runtime found in $ORMIX_STANDIN_DIR. A run that inherited SIGINT
ignored gets Python's default SIGINT handling back (the Ctrl-C tests need it).

Fixtures for tests that need a model (documents are built with ``ormixpy.standin``):

- ``probe``: the stand-in's inspection functions (call counts, journal, live handles, failure
  injection) through ctypes on the same library file that the module loads; counts, journal and
  injections are cleared before the test and injections after it.
- ``open_layer``: a factory ``open_layer(doc)`` that opens the document (a dict from
  ``standin.document``) with ``ormixpy.open``; when the test ends every model it opened is closed,
  and the stand-in must hold no handle and no project.
- ``open_api``: a factory ``open_api(doc, extra_handle_flag=False, walk=True)`` that opens the
  document (a dict from ``standin.document``) in a new ``OrmixAPI`` and walks it from root 0 with
  the set "ExposedIdentifiers". When the test ends (or the next ``open_api`` call comes), each API
  object's registry is cleared, the stand-in's live handle count must be back where it was right
  after the project opened, plus ``open_api.kept`` (handles a test deliberately leaves to Python,
  e.g. from ``create_identifier``), and the API object is deleted. ``open_api.forget(api)`` stops
  tracking one, for a test that deletes it itself to watch its destructor.
"""

import ctypes
import gc
import os
import pathlib
import signal

import pytest

import ormixpy
import ormixpy_cpp
from ormixpy import standin

EXPOSED_SET = "ExposedIdentifiers"


def pytest_configure(config):
    # The Ctrl-C tests need Python's own SIGINT handling. A test run started in the background by a
    # shell without job control (`cmd &`, nohup) inherits SIGINT ignored, and Python then leaves it
    # ignored, as do the processes the tests start: it is put back here, for this process and them.
    if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)


@pytest.fixture(scope="session")
def standin_dir() -> pathlib.Path:
    path = os.environ.get("ORMIX_STANDIN_DIR")
    if not path:
        pytest.fail("ORMIX_STANDIN_DIR is not set; run the tests through ./dev test")
    return pathlib.Path(path)


class Standin:
    """The stand-in runtime's inspection functions (standin/standin_inspect.h). Entry points are
    named by their plain names ("OrmixProcedureRun", not "OrmixProcedureRunW")."""

    HANDLES_ALL = -1

    def __init__(self, path: pathlib.Path):
        lib = ctypes.CDLL(str(path))
        lib.standin_call_count.argtypes = [ctypes.c_char_p]
        lib.standin_journal_entry.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
        lib.standin_live_handles.argtypes = [ctypes.c_int]
        lib.standin_inject_failure.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_char_p]
        self.lib = lib

    def reset(self):
        """Sets every call count to 0 and empties the journal."""
        self.lib.standin_reset_counts()

    def calls(self, entry: str) -> int:
        """Calls of `entry` since the last reset, injected failures included."""
        count = self.lib.standin_call_count(entry.encode())
        assert count >= 0, f"{entry} is no entry point"
        return count

    def total_calls(self) -> int:
        """Calls of every entry point since the last reset."""
        return self.lib.standin_journal_size()

    def journal(self, entry: str | None = None) -> list[str]:
        """The journal's lines, oldest first, e.g.
        'OrmixIdentifierHandleCreate(name="Distance", domain=null, slicing=null, flags=0x48, handle=ptr) -> 1';
        only the calls of `entry` when given."""
        lines = []
        for i in range(self.lib.standin_journal_size()):
            size = self.lib.standin_journal_entry(i, None, 0)
            buffer = ctypes.create_string_buffer(size + 1)
            self.lib.standin_journal_entry(i, buffer, size + 1)
            lines.append(buffer.value.decode())
        if entry is not None:
            lines = [line for line in lines if line.startswith(entry + "(")]
        return lines

    def arguments(self, entry: str) -> list[dict]:
        """The arguments of each journalled call of `entry`, as {name: value}; numbers become int,
        quoted texts str, null None; "ptr" stays a string."""
        return [parse_call(line)[0] for line in self.journal(entry)]

    def details(self, entry: str) -> list[dict]:
        """What each journalled call of `entry` adds after its arguments, e.g. for a procedure
        run {"types": [0x11, 0x94], "values": [2.5, "note"]} ("-" for an argument not given)."""
        return [parse_call(line)[1] for line in self.journal(entry)]

    def live_handles(self, kind: int = HANDLES_ALL) -> int:
        """Live handles of one kind, or of every kind (the project not counted)."""
        return self.lib.standin_live_handles(kind)

    def fail(self, entry: str, code: int, message: str, nth: int = 1):
        """Makes the `nth` next call of `entry` fail with `code` and `message`."""
        assert self.lib.standin_inject_failure(entry.encode(), nth, code, message.encode()) == 1, entry

    def clear_failures(self):
        """Removes every pending injection."""
        self.lib.standin_clear_injections()


def _parse_value(token: str):
    if token.startswith('"'):
        return _unquote(token[1:token.rindex('"')])
    if token == "null":
        return None
    try:
        return int(token, 0)
    except ValueError:
        try:
            return float(token)
        except ValueError:
            return token


_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "\\": "\\"}


def _unquote(text: str) -> str:
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and text[i + 1] == "x":
            out.append(chr(int(text[i + 2:i + 4], 16)))
            i += 4
        elif text[i] == "\\":
            out.append(_ESCAPES[text[i + 1]])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def _split(text: str, separator: str = ",") -> list[str]:
    """Splits at separators outside quotes and brackets."""
    parts, current, quoted, depth, i = [], "", False, 0, 0
    while i < len(text):
        c = text[i]
        if quoted and c == "\\":
            current += text[i:i + 2]
            i += 2
            continue
        if c == '"':
            quoted = not quoted
        elif not quoted and c == "[":
            depth += 1
        elif not quoted and c == "]":
            depth -= 1
        if c == separator and not quoted and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += c
        i += 1
    if current.strip():
        parts.append(current.strip())
    return parts


def parse_call(line: str) -> tuple[dict, dict]:
    """One journal line as (arguments, detail): detail holds what an entry point adds after its
    arguments, e.g. {"types": [0x11], "values": [2.5]} for OrmixProcedureRun."""
    head, _, _ = line.rpartition(" -> ")
    name_end = head.index("(")
    depth, quoted, close = 0, False, None
    for i in range(name_end, len(head)):
        c = head[i]
        if c == '"' and head[i - 1] != "\\":
            quoted = not quoted
        elif not quoted and c == "(":
            depth += 1
        elif not quoted and c == ")":
            depth -= 1
            if depth == 0:
                close = i
                break
    arguments = {}
    for part in _split(head[name_end + 1:close]):
        key, _, value = part.partition("=")
        arguments[key] = _parse_value(value)
    detail = {}
    for part in _split(head[close + 1:].strip(), " "):
        key, _, value = part.partition("=")
        if value.startswith("["):
            detail[key] = [_parse_value(v) for v in _split(value[1:-1])]
        else:
            detail[key] = _parse_value(value)
    return arguments, detail


@pytest.fixture(scope="session")
def standin_probe(standin_dir) -> Standin:
    return Standin(standin_dir / "libormix3.so")


@pytest.fixture
def probe(standin_probe):
    """The stand-in's inspection, with counts, journal and failure injections cleared."""
    standin_probe.clear_failures()
    standin_probe.reset()
    yield standin_probe
    standin_probe.clear_failures()


class ApiFactory:
    def __init__(self, probe: Standin, standin_dir: pathlib.Path):
        self.probe = probe
        self.standin_dir = standin_dir
        self.kept = 0
        self.opened = []  # (api, live handles right after the project opened)

    def __call__(self, document, extra_handle_flag=False, walk=True):
        # Opening a project closes the one open before, so earlier API objects are checked and
        # released first.
        self.close()
        text = standin.dumps(document) if isinstance(document, dict) else str(document)
        api = ormixpy_cpp.OrmixAPI(str(self.standin_dir), text, extra_handle_flag)
        self.opened.append((api, self.probe.live_handles()))
        if walk:
            api.walk_model(0, EXPOSED_SET)
        return api

    def forget(self, api):
        """Stops tracking `api`, e.g. so that a test can delete it and watch its destructor."""
        self.opened = [(a, live) for a, live in self.opened if a is not api]

    def close(self):
        failures = []
        while self.opened:
            api, live = self.opened.pop()
            api.clear_identifier_info_map()
            now = self.probe.live_handles()
            if now != live + self.kept:
                failures.append(f"live handles {now}, expected {live} + {self.kept} kept")
            del api
            gc.collect()
        self.kept = 0
        assert not failures, "; ".join(failures)


@pytest.fixture
def open_api(probe, standin_dir):
    factory = ApiFactory(probe, standin_dir)
    yield factory
    factory.close()


@pytest.fixture
def open_layer(probe):
    opened = []

    def factory(doc):
        model = ormixpy.open(standin.dumps(doc))
        opened.append(model)
        return model

    yield factory
    for model in opened:
        model.close()
    gc.collect()
    assert probe.live_handles() == 0
    assert probe.live_handles(5) == 0  # no project open
