"""Procedures: their declared arguments, the conversion of the arguments given, and the run."""

from __future__ import annotations

import numbers
from dataclasses import dataclass, field
from typing import Any, NoReturn

from ormixpy import _repr
from ormixpy._errors import ArgumentError, UnknownElementError, _native, suggest
from ormixpy._identifiers import Identifier
from ormixpy._keys import INT32_MAX, INT32_MIN, name_fault, number, type_name

__all__ = ["Argument", "RunResult", "Procedure"]

_KIND_OF_WORD = {1: "double", 2: "integer", 4: "string"}
_MODE_OF_WORD = {0x10: "input", 0x20: "output", 0x30: "inout", 0: "input"}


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
    """What a procedure run gives: its integer ``result`` and the values of its output and inout
    arguments by name (``run["total"]``)."""

    result: int
    outputs: dict[str, Any] = field(default_factory=dict)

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
            is_element = (word >> 16) == 31
            kind = "element" if is_element else _KIND_OF_WORD.get(word & 0xF, "unknown")
            result.append(Argument(name=name, kind=kind,
                                   mode=_MODE_OF_WORD.get(word & 0x30, "input"), optional=bool(word & 0x80),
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
        declared = self.arguments
        by_name = {a.name: a for a in declared}
        for given in arguments:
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
                    raise UnknownElementError(f"{self._name}(): argument {a.name!r}: {e.message}", e.element,
                                              e.set_name, e.code) from e.__cause__
            values.append(value)
        if missing:
            raise ArgumentError(f"{self._name}() is missing the required argument(s) " +
                                ", ".join(repr(m) for m in missing))
        with self._model._writing(procedure=self._name):
            result, outputs = self._api.run_procedure_values(self._name, values)
        return RunResult(result, {a.name: v for a, v in zip(declared, outputs) if a.mode in ("output", "inout")})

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
