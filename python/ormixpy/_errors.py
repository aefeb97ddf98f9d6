"""The exception tree of the Python layer, and the translation of the native module's errors into it.

Every error the layer raises for the runtime or for its own checks derives from :class:`Error`.
Errors that the runtime or the native module report keep their code and their text without the
native prefixes ("Error code: N, message: ", "[operation] "); the native exception is the
``__cause__`` of the one raised here. The tree::

    Error
    + UnknownIdentifierError    (also a KeyError)
    + UnknownElementError       (also a KeyError)
    + DataError                 (also a ValueError)
    + ProjectClosedError
    + ProjectOpenError
    + ModelLoadError            (also an OSError)
    + ProcedureError            (.messages: the runtime's messages of the failed run)
    | + ArgumentError           (also a TypeError)
    | + RunInterrupted          (a run stopped by Model.interrupt() or Ctrl-C before its end)
    |   + RunTimeout            (stopped at its time limit; also a TimeoutError)
    + WorkerDiedError           (a scenario's worker process ended: in its status; raised for a broken pool)
"""

from __future__ import annotations

import contextlib
import copy
import difflib
import re
from collections.abc import Iterable, Iterator
from typing import TYPE_CHECKING, Self

from ormixpy._messages import RuntimeMessage
from ormixpy_cpp import OrmixException, OrmixPyException

if TYPE_CHECKING:
    from ormixpy._model import Model

__all__ = [
    "Error",
    "UnknownIdentifierError",
    "UnknownElementError",
    "DataError",
    "ProjectClosedError",
    "ProjectOpenError",
    "ModelLoadError",
    "ProcedureError",
    "ArgumentError",
    "RunInterrupted",
    "RunTimeout",
    "WorkerDiedError",
    "suggest",
    "translate",
    "plain",
]


class Error(Exception):
    """Base class of the errors of ``ormixpy``; ``code`` is the runtime's error code, 100 for the
    module's own checks, or None for checks of the Python layer. ``reason`` is the native error's
    reason (one of ``ormixpy_cpp.ERROR_REASONS``, such as "unknown_element"), None for the layer's
    own checks and for native errors without one."""

    reason: str | None = None

    def __init__(self, message: str, code: int | None = None) -> None:
        super().__init__(message)
        self.message = message
        self.code = code

    def __str__(self) -> str:
        return self.message

    def _reworded(self, message: str) -> Self:
        """A copy of this error with another message: the same class, code, reason and details."""
        other = copy.copy(self)
        other.message = message
        other.args = (message,)
        return other


class UnknownIdentifierError(Error, KeyError):
    """A name that the model does not declare (also a ``KeyError``)."""

    def __init__(self, message: str, name: str, code: int | None = None) -> None:
        super().__init__(message, code)
        self.name = name

    def __str__(self) -> str:  # KeyError would show the repr of the message
        return self.message


class UnknownElementError(Error, KeyError):
    """An element that its set does not hold (also a ``KeyError``)."""

    def __init__(self, message: str, element: str | None = None, set_name: str | None = None,
                 code: int | None = None) -> None:
        super().__init__(message, code)
        self.element = element
        self.set_name = set_name

    def __str__(self) -> str:
        return self.message


class DataError(Error, ValueError):
    """Data that ``assign`` refuses before anything changes (also a ``ValueError``): a null or NaN
    cell, a fractional value for an integer identifier, two rows for one tuple. ``row`` is the
    first row concerned (counted from 0), ``column`` its column."""

    def __init__(self, message: str, row: int | None = None, column: str | None = None,
                 code: int | None = None) -> None:
        super().__init__(message, code)
        self.row = row
        self.column = column


class ProjectClosedError(Error):
    """The model was closed; open it again with ``ormixpy.open``."""


class ProjectOpenError(Error):
    """A second project cannot be opened while one is open in this process."""


class ModelLoadError(Error, OSError):
    """A project that cannot be opened (also an ``OSError``): ``filename`` is the model file (None
    for a document given as text or dict), ``line`` and ``column`` the place of the fault in it
    when the runtime reports one."""

    def __init__(self, message: str, filename: str | None = None, line: int | None = None,
                 column: int | None = None, code: int | None = None) -> None:
        Error.__init__(self, message, code)
        self.filename = filename
        self.line = line
        self.column = column

    def __str__(self) -> str:
        return self.message

    @classmethod
    def from_message(cls, message: str, code: int | None) -> ModelLoadError:
        source = _LOAD_SOURCE.match(message)
        place = _LOAD_PLACE.search(message)
        return cls(message, source.group("file") if source else None,
                   int(place.group("line")) if place else None, int(place.group("column")) if place else None,
                   code)


class ProcedureError(Error):
    """A procedure run that the runtime refused or that failed. ``procedure`` names it (None when
    not known); ``messages`` holds the runtime's messages of the run, errors first in line."""

    def __init__(self, message: str, code: int | None = None, *, procedure: str | None = None,
                 messages: list[RuntimeMessage] | None = None) -> None:
        super().__init__(message, code)
        self.procedure = procedure
        self.messages: list[RuntimeMessage] = list(messages or [])


class ArgumentError(ProcedureError, TypeError):
    """Procedure arguments that do not fit the procedure (also a ``TypeError``)."""


class RunInterrupted(ProcedureError):
    """A procedure run that stopped before its end because it was asked to: by
    :meth:`Model.interrupt`, by Ctrl-C on a thread other than the main one, or by its time limit
    (:class:`RunTimeout`). What the procedure wrote before it stopped stays in the model."""


class RunTimeout(RunInterrupted, TimeoutError):
    """A procedure run stopped at its time limit (``timeout`` seconds; also a ``TimeoutError``)."""

    def __init__(self, message: str, code: int | None = None, *, procedure: str | None = None,
                 messages: list[RuntimeMessage] | None = None, timeout: float | None = None) -> None:
        super().__init__(message, code, procedure=procedure, messages=messages)
        self.timeout = timeout


class WorkerDiedError(Error):
    """The worker process running a scenario ended without a result (the runtime crashed in it,
    or it was killed): reported in the scenario's :class:`ormixpy.scenarios.ScenarioStatus`.
    :func:`ormixpy.scenarios.run` raises it only when the executor's process pool is broken before
    the study's scenarios could start, naming them."""


def suggest(name: str, candidates: Iterable[str]) -> str:
    """'; did you mean 'X'?' for the candidates closest to ``name``, or ''."""
    pool = list(candidates)
    # Short names differ in a larger share of their letters.
    cutoff = 0.5 if len(name) <= 4 else 0.6
    matcher = difflib.SequenceMatcher()
    matcher.set_seq2(name)
    scored = []
    for candidate in pool:
        matcher.set_seq1(candidate)
        if matcher.real_quick_ratio() >= cutoff and matcher.quick_ratio() >= cutoff:
            score = matcher.ratio()
            if candidate.lower() == name.lower():
                score = 1.0
            if score >= cutoff:
                scored.append((score, candidate))
    if not scored:
        return ""
    best = max(score for score, _ in scored)
    # Only the candidates nearly as close as the best one.
    matches = [c for score, c in sorted(scored, key=lambda x: -x[0]) if score >= best - 0.1][:3]
    return "; did you mean " + " or ".join(repr(m) for m in matches) + "?"


# The element and set named by the runtime's own element messages ("Element 'x' is not in set
# 'S'"). The runtime reports an error as a code and a text, without the element and set on their
# own: for its errors this is the only place to find them. The module's own errors carry them as
# attributes.
_ELEMENT_PATTERNS = [
    re.compile(r"Element '(?P<element>.*?)' (?:is )?not (?:found )?in set '?(?P<set>[^' ,]+)'?"),
]

# What the native module puts before its texts: the runtime's "Error code: N, message: " and the
# module's "[operation] " tags. The layer's messages carry neither; the code stays on the error.
_PREFIX = re.compile(r"^(?:Error code: -?\d+, message: |\[[A-Za-z_][A-Za-z_0-9]*\] )+")
# The file, line and column of a model that fails to load: the runtime reports them in its text only.
_LOAD_PLACE = re.compile(r"(?:at )?line (?P<line>\d+), column (?P<column>\d+)(?:: )?")
_LOAD_SOURCE = re.compile(r"^Cannot load the model (?:from '(?P<file>.*?)'|document)")


def plain(message: str) -> str:
    """``message`` without the native module's code prefix and operation tags."""
    return _PREFIX.sub("", message)


def element_in(message: str) -> tuple[str | None, str | None]:
    """The element and set named by an element message of the runtime."""
    for pattern in _ELEMENT_PATTERNS:
        m = pattern.search(message)
        if m:
            return m.group("element"), m.group("set")
    return None, None


# The layer's class for each reason the module attaches where it raises (the ``reason`` attribute
# of its exceptions; the runtime's errors take the reason of their code). A reason not listed here
# gives Error, or ProcedureError during a procedure run.
_BY_REASON: dict[str, type[Error]] = {
    "unknown_identifier": UnknownIdentifierError,
    "unknown_element": UnknownElementError,
    "unknown_date": UnknownElementError,
    "no_project": ProjectClosedError,
    "project_closed": ProjectClosedError,
    "model_load_failed": ModelLoadError,
    "null_value": DataError,
    "null_element": DataError,
    "fractional_integer": DataError,
    "duplicate_tuple": DataError,
}


def _native_detail(error: BaseException, name: str) -> object:
    """An attribute the module sets on its exceptions (None when absent)."""
    return getattr(error, name, None)


def _classify(error: BaseException, procedure: str | None) -> type[Error]:
    """The layer's class for a native error: by the ``reason`` the module attaches where it
    raises. An error without a reason (a ``RuntimeError`` of the binding layer, a runtime code
    without a name) is a ProcedureError during a run and an Error elsewhere."""
    reason = _native_detail(error, "reason")
    if isinstance(reason, str) and reason in _BY_REASON:
        return _BY_REASON[reason]
    if procedure is not None:
        return ProcedureError
    return Error


def translate(error: BaseException, *, procedure: str | None = None) -> Error:
    """The layer's exception for a native one (the caller raises it ``from error``): the same
    code and reason, the text without the native prefixes."""
    if isinstance(error, Error):
        return error
    if isinstance(error, (OrmixException, OrmixPyException)):
        raw = str(error)
        code = error.code if isinstance(error.code, int) else None
    else:
        raw, code = str(error), None
    message = plain(raw)
    cls = _classify(error, procedure)
    result: Error
    if cls is UnknownElementError:
        element, set_name = _native_detail(error, "element"), _native_detail(error, "set_name")
        if element is None:  # the runtime's own message
            element, set_name = element_in(message)
        result = UnknownElementError(message, element, set_name, code)  # type: ignore[arg-type]
    elif cls is ModelLoadError:
        result = ModelLoadError.from_message(message, code)
    elif cls is UnknownIdentifierError:
        name = _native_detail(error, "identifier")
        result = UnknownIdentifierError(message, name if isinstance(name, str) else "", code)
    elif cls is DataError:
        row, column = _native_detail(error, "row"), _native_detail(error, "column")
        result = DataError(message, row if isinstance(row, int) else None,
                           column if isinstance(column, str) else None, code)
    elif cls is ProcedureError:
        result = ProcedureError(message, code, procedure=procedure)
    else:
        result = cls(message, code=code)
    reason = _native_detail(error, "reason")
    result.reason = reason if isinstance(reason, str) else None
    return result


@contextlib.contextmanager
def _native(model: Model, procedure: str | None = None, subject: str | None = None) -> Iterator[None]:
    """Turns errors of the native module into the layer's exception tree; ``subject`` (an
    identifier's name) leads a message that does not name it."""
    try:
        yield
    except (OrmixException, OrmixPyException, RuntimeError) as e:
        error = translate(e, procedure=procedure)
        if isinstance(error, UnknownElementError):
            error = model._with_element_suggestion(error)
        if procedure is not None and type(error) is ProcedureError:
            error.message = f"{procedure}() failed: {error.message}"
            error.args = (error.message,)
        if subject is not None and not re.search(rf"\b{re.escape(subject)}\b", error.message):
            error.message = f"{subject}: {error.message}"
            error.args = (error.message,)
        raise error from e
