"""Procedures: their declared arguments, the conversion of the arguments given, and the run."""

from __future__ import annotations

import math
import numbers
import threading
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any, NoReturn

from ormixpy import _messages, _repr
from ormixpy._errors import (
    ArgumentError,
    ProcedureError,
    RunInterrupted,
    RunTimeout,
    UnknownElementError,
    _native,
    suggest,
    translate,
)
from ormixpy._identifiers import Identifier
from ormixpy._keys import INT32_MAX, INT32_MIN, name_fault, number, type_name
from ormixpy._messages import RuntimeMessage
from ormixpy_cpp import (
    ARGUMENT_KIND_MASK,
    ARGUMENT_TYPE_SHIFT,
    ArgumentFlag,
    IdentifierType,
    OrmixException,
    OrmixPyException,
    Storage,
)

__all__ = ["Argument", "RunResult", "Procedure"]

_KIND_OF_WORD: dict[int, str] = {Storage.DOUBLE: "double", Storage.INTEGER: "integer", Storage.STRING: "string"}
_MODE_OF_WORD: dict[int, str] = {ArgumentFlag.INPUT: "input", ArgumentFlag.OUTPUT: "output",
                                 ArgumentFlag.INPUT | ArgumentFlag.OUTPUT: "inout", 0: "input"}


@dataclass(frozen=True)
class Argument:
    """A declared procedure argument: ``kind`` is "double", "integer", "element" or "string",
    ``mode`` "input", "output" or "inout"; ``range`` is an element argument's set."""

    name: str
    kind: str
    mode: str
    optional: bool
    range: str | None = None

    @property
    def required(self) -> bool:
        return not self.optional and self.mode != "output"


@dataclass(frozen=True)
class RunResult:
    """What a procedure run gives: its integer ``result``, the values of its output and inout
    arguments by name (``run["total"]``) and the runtime's ``messages`` of the run."""

    result: int
    outputs: dict[str, Any] = field(default_factory=dict)
    messages: list[RuntimeMessage] = field(default_factory=list, repr=False)

    def __getitem__(self, name: str) -> Any:
        try:
            return self.outputs[name]
        except KeyError:
            raise KeyError(f"no output argument {name!r}{suggest(name, self.outputs)}") from None


class Procedure(Identifier):
    """A procedure: call it with its arguments by name, ``model["PriceRoutes"](rate=1.25)``."""

    kind = "procedure"

    @property
    def arguments(self) -> list[Argument]:
        """The declared arguments, in order."""
        with _native(self._model):
            declared = self._api.procedure_arguments(self._name)
        result = []
        for name, word, range_set in declared:
            is_element = (word >> ARGUMENT_TYPE_SHIFT) == IdentifierType.ELEMENT_PARAMETER
            kind = "element" if is_element else _KIND_OF_WORD.get(word & ARGUMENT_KIND_MASK, "unknown")
            mode = _MODE_OF_WORD.get(word & (ArgumentFlag.INPUT | ArgumentFlag.OUTPUT), "input")
            result.append(Argument(name=name, kind=kind, mode=mode, optional=bool(word & ArgumentFlag.OPTIONAL),
                                   range=range_set or None))
        return result

    @property
    def indices(self) -> tuple[str, ...]:
        return ()

    def __call__(self, /, **arguments: object) -> RunResult:
        """Runs the procedure. Arguments are bound by their declared names, whatever their order;
        optional ones may be left out, output ones are never given. Values: a float (or int) for a
        double, an int for an integer, a str for a string, an element name for an element.
        Returns the result and the output and inout arguments' values after the run."""
        return self._run(arguments, None)

    def run(self, /, arguments: Mapping[str, object] | None = None, *, timeout: float | None = None,
            **kwargs: object) -> RunResult:
        """Runs the procedure as a call does (:meth:`__call__`), with options:

        ``arguments``: a mapping of procedure arguments, for names that are these options
        (``arguments``, ``timeout``) or not Python identifiers; the keyword arguments add to it.
        ``timeout``: seconds the run may take; a run still going then is stopped and raises
        :class:`ormixpy.RunTimeout`. A run stopped by :meth:`Model.interrupt` raises
        :class:`ormixpy.RunInterrupted`; Ctrl-C stops the run and raises ``KeyboardInterrupt``.
        """
        if arguments is None:
            given: dict[str, object] = {}
        elif isinstance(arguments, Mapping):
            given = dict(arguments)
        else:
            raise TypeError(f"{self._name}.run(): arguments must be a mapping of argument names to values, "
                            f"not {type(arguments).__name__}; a procedure argument called 'arguments' goes "
                            "in it: arguments={'arguments': ...}")
        for name in kwargs:
            if name in given:
                raise ArgumentError(f"{self._name}(): argument {name!r} is given both in arguments= and by keyword")
        given.update(kwargs)
        return self._run(given, _limit(f"{self._name}.run(): ", timeout))

    def _run(self, arguments: Mapping[str, object], timeout: float | None) -> RunResult:
        declared = self.arguments
        by_name = {a.name: a for a in declared}
        for given in arguments:
            if not isinstance(given, str):
                raise ArgumentError(f"{self._name}(): argument names are str, not {type(given).__name__}")
            if given not in by_name:
                raise ArgumentError(f"{self._name}() takes {_repr.argument_list(declared) or 'no arguments'}; "
                                    f"got an unexpected argument {given!r}{suggest(given, by_name)}")
        values: list[object] = []
        missing = []
        for a in declared:
            if a.name not in arguments:
                if a.required:
                    missing.append(a.name)
                values.append(None)
                continue
            if a.mode == "output":
                raise ArgumentError(f"{self._name}(): argument {a.name!r} is an output; it is not given but returned")
            value = _argument_value(self._name, a, arguments[a.name])
            if a.kind == "element" and a.range and value != "":
                # An element that the range lacks is named with its set before anything runs.
                try:
                    with _native(self._model):
                        self._api.element_numbers(a.range, [value])
                except UnknownElementError as e:
                    raise e._reworded(f"{self._name}(): argument {a.name!r}: {e.message}") from e.__cause__
            values.append(value)
        if missing:
            raise ArgumentError(f"{self._name}() is missing the required argument(s) " +
                                ", ".join(repr(m) for m in missing))
        api = self._api
        with self._model._write_lock:
            with _native(self._model):
                # Messages left by calls of the low-level API are not this run's.
                _messages.log(_messages.take(api), errors=True)
            timer = _Deadline(api, timeout) if timeout is not None else None
            messages: list[RuntimeMessage] = []
            try:
                try:
                    result, outputs = api.run_procedure_values(self._name, values)
                finally:
                    if timer is not None:
                        timer.cancel()
                    messages = _messages.take(api)
                    _messages.log(messages)
            except (OrmixException, OrmixPyException, RuntimeError) as e:
                raise self._failure(e, messages, timer) from e
        return RunResult(result, {a.name: v for a, v in zip(declared, outputs) if a.mode in ("output", "inout")},
                         messages)

    def _failure(self, error: Exception, messages: list[RuntimeMessage], timer: _Deadline | None) -> Exception:
        """The exception for a failed run: RunTimeout or RunInterrupted for a run that was stopped,
        else the layer's translation; a ProcedureError's text names the first error's location."""
        errors = [m for m in messages if m.severity == "error"]
        where = f" at {errors[0].locations[0]}" if errors and errors[0].locations else ""
        code = getattr(error, "code", None)
        code = code if isinstance(code, int) else None
        if self._api.last_run_interrupted():
            if timer is not None and timer.expired:
                return RunTimeout(f"Procedure {self._name} was stopped at its time limit of {timer.seconds:g} s{where}",
                                  code, procedure=self._name, messages=messages, timeout=timer.seconds)
            return RunInterrupted(f"Procedure {self._name} was interrupted{where}", code, procedure=self._name,
                                  messages=messages)
        translated = translate(error, procedure=self._name)
        if type(translated) is ProcedureError:
            text = str(errors[0]) if errors else translated.message
            failed = translated._reworded(text)
            failed.messages = messages
            return failed
        if isinstance(translated, ProcedureError):
            translated.messages = messages
        return translated

    def __repr__(self) -> str:
        return _repr.procedure_repr(self)


def _argument_value(procedure: str, a: Argument, value: object) -> object:
    def refuse(expected: str) -> NoReturn:
        raise ArgumentError(f"{procedure}(): argument {a.name!r} takes {expected}, not {type_name(value)}")

    if a.kind in ("double", "integer"):
        whole = a.kind == "integer"
        converted = number(value, integer=whole)
        if converted is None:
            if isinstance(value, numbers.Real) and not isinstance(value, bool):
                refuse("a whole number" if whole else "a number a float holds exactly")
            refuse("an int" if whole else "a number")
        if whole and not INT32_MIN <= converted <= INT32_MAX:
            raise ArgumentError(f"{procedure}(): argument {a.name!r} takes whole numbers of 32 bits "
                                f"({INT32_MIN} to {INT32_MAX}); {value!r:.40} is out of that range")
        return converted
    if a.kind in ("string", "element"):
        if not isinstance(value, str):
            refuse("a str" if a.kind == "string" else f"an element name of {a.range} (str)")
        fault = name_fault(value)
        if fault is not None and (a.kind == "element" and value != "" or "surrogate" in fault):
            raise ArgumentError(f"{procedure}(): argument {a.name!r}: {value!r} {fault}")
        return str(value)
    refuse("a value of an unknown kind")


def _limit(where: str, timeout: object) -> float | None:
    """A time limit in seconds as a float (None: none); ``where`` starts the error messages."""
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"{where}timeout is a number of seconds, not {type(timeout).__name__}")
    if not (timeout > 0 and math.isfinite(timeout)):
        raise ValueError(f"{where}timeout must be a positive number of seconds, not {timeout!r}")
    return float(timeout)


class _Deadline:
    """Asks the run in progress to stop once ``seconds`` have passed, from a timer thread."""

    def __init__(self, api: Any, seconds: float) -> None:
        self.seconds = seconds
        self.expired = False
        self._api = api
        self._timer = threading.Timer(seconds, self._expire)
        self._timer.daemon = True
        self._timer.start()

    def _expire(self) -> None:
        self.expired = True
        self._api.interrupt_execution()

    def cancel(self) -> None:
        # Joined, so that the thread lets go of the API object before the run returns: a model
        # closed right after must not stay open through it.
        self._timer.cancel()
        self._timer.join()
        self._api = None
