"""What the layer hands to the bound methods: data as Arrow, options as the low-level option dictionaries."""

from __future__ import annotations

import functools
import inspect
from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING, Literal, ParamSpec, TypeAlias, TypeVar, cast

import pyarrow as pa

if TYPE_CHECKING:
    import pandas

Extend: TypeAlias = Literal["error", "add", "skip"]

# The layer's words for the low-level "extendType" values.
_EXTEND = {"error": "error", "add": "extend", "skip": "filter"}


def _choice(option: str, value: object, choices: Sequence[str]) -> None:
    if not isinstance(value, str) or value not in choices:
        raise ValueError(f"{option} must be one of " + ", ".join(repr(c) for c in choices) + f", not {value!r}")


def _options(extend: str, replace: bool) -> dict[str, object]:
    _choice("extend", extend, list(_EXTEND))
    if not isinstance(replace, bool):
        raise ValueError(f"replace must be True or False, not {replace!r}")
    return {"extendType": _EXTEND[extend], "update": not replace}


# The low-level API's option names, which the layer spells otherwise: (the layer's parameter, what
# to write instead where the method has it, which methods take it where the method has not).
_LOW_LEVEL_OPTIONS: dict[str, tuple[str | None, str, str]] = {
    "extendType": ("extend", "use extend= ('error', 'add', 'skip')",
                   "extend= ('error', 'add', 'skip') applies to Model.assign and Parameter.assign"),
    "update": ("replace", "use replace= (replace=not update)",
               "replace= (replace=not update) applies to Model.assign and Parameter.assign"),
    "mapping": ("mapping", "",
                "a mapping of column names to identifier names applies to Model.assign; Parameter.assign takes "
                "the only column besides the indices as the value column"),
    "categorical": ("categorical", "", "categorical= applies to Parameter.to_arrow, Parameter.to_pandas and "
                    "Model.to_arrow"),
    "writeDefaults": ("defaults", "use defaults=", "defaults= applies to Parameter.to_arrow and Model.to_arrow"),
    "write_defaults": ("defaults", "use defaults=", "defaults= applies to Parameter.to_arrow and Model.to_arrow"),
    "validationType": (None, "", "the layer refuses what it cannot transfer; the low-level methods of model.api "
                       "take validationType"),
}

_P = ParamSpec("_P")
_R = TypeVar("_R")


def _layer_options(method: Callable[_P, _R]) -> Callable[_P, _R]:
    """Refuses a low-level option name given to ``method`` with a TypeError that names the layer's
    own option, where Python would only say "unexpected keyword argument"."""
    accepted = frozenset(inspect.signature(method).parameters)

    @functools.wraps(method)
    def checked(*args: _P.args, **kwargs: _P.kwargs) -> _R:
        for name in kwargs:
            if name not in accepted and name in _LOW_LEVEL_OPTIONS:
                layer_name, instead, elsewhere = _LOW_LEVEL_OPTIONS[name]
                where = f"{type(args[0]).__name__}.{method.__name__}"
                advice = instead if layer_name in accepted and instead else elsewhere
                raise TypeError(f"{where}() got an unexpected keyword argument {name!r}, an option of the low-level "
                                f"API: {advice}")
        return method(*args, **kwargs)

    return checked


def _flag(name: str, value: object) -> None:
    if not isinstance(value, bool):
        raise ValueError(f"{name} must be True or False, not {value!r}")


def _names_list(names: str | Sequence[str]) -> list[str]:
    if isinstance(names, str):
        return [names]
    result = list(names)
    for n in result:
        if not isinstance(n, str):
            raise TypeError(f"element names are str, not {type(n).__name__}")
    return result


def _as_arrow(data: object) -> pa.Table | pa.RecordBatchReader:
    """A pyarrow table or reader for the kinds of data the layer takes."""
    if isinstance(data, (pa.Table, pa.RecordBatchReader)):
        return data
    if isinstance(data, pa.RecordBatch):
        return pa.Table.from_batches([data])
    if type(data).__module__.startswith("pandas") and type(data).__name__ == "DataFrame":
        frame = cast("pandas.DataFrame", data)
        # Named index levels are data (the indices of a frame made with set_index); an unnamed
        # index is pandas' row numbering.
        if all(n is not None for n in frame.index.names):
            frame = frame.reset_index()
        return pa.Table.from_pandas(frame, preserve_index=False)
    if hasattr(data, "__arrow_c_stream__"):
        return pa.RecordBatchReader.from_stream(data)
    raise TypeError("data must be a pyarrow Table, RecordBatch or RecordBatchReader, a pandas DataFrame, an object "
                    f"with __arrow_c_stream__, or a dict keyed by element names; not {type(data).__name__}")

