"""What the layer hands to the bound methods: data as Arrow, options as the low-level option dictionaries."""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING, Literal, TypeAlias, cast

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

