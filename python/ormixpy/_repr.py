"""The reprs and notebook HTML of the model, its identifiers and procedures (the classes call these)."""

from __future__ import annotations

import html
from collections.abc import Sequence
from typing import TYPE_CHECKING

from ormixpy._errors import _native

if TYPE_CHECKING:
    from ormixpy._identifiers import Identifier, Parameter, Set
    from ormixpy._model import Model
    from ormixpy._procedures import Argument, Procedure

# Rows shown by _repr_html_ and __repr__ of an identifier.
_HEAD_ROWS = 10


def _plural(word: str, n: int) -> str:
    if n == 1:
        return word
    return "indices" if word == "index" else word + "s"


def _html_table(title: str, columns: Sequence[str], rows: Sequence[Sequence[object]]) -> str:
    head = "".join(f"<th>{html.escape(str(c))}</th>" for c in columns)
    body = "".join("<tr>" + "".join(f"<td>{html.escape(str(v))}</td>" for v in row) + "</tr>" for row in rows)
    return f"<div><p>{title}</p><table><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table></div>"


def argument_list(declared: Sequence[Argument]) -> str:
    """The declared arguments as a signature: ``rate: double, total: double (output)``."""
    parts = []
    for a in declared:
        text = f"{a.name}: {a.kind}"
        if a.mode != "input":
            text += f" ({a.mode})"
        if a.optional:
            text += " = optional"
        parts.append(text)
    return ", ".join(parts)


# ---- the model ------------------------------------------------------------------------------------


def model_repr(model: Model) -> str:
    from ormixpy._identifiers import _KIND

    if model._api is None:
        return f"<ormixpy.Model {model._label()} (closed)>"
    counts: dict[str, int] = {}
    for me_type in model._kinds.values():
        word = _KIND[me_type]
        counts[word] = counts.get(word, 0) + 1
    summary = ", ".join(f"{n} {_plural(w, n)}" for w, n in counts.items())
    return f"<ormixpy.Model {model._label()}: {summary}>"


def model_html(model: Model) -> str:
    from ormixpy._identifiers import Parameter, Set

    if model._api is None:
        return f"<p>{html.escape(repr(model))}</p>"
    rows = []
    for name in model._kinds:
        obj = model._identifier(name)
        indices = ", ".join(obj.indices) if isinstance(obj, Parameter) else ""
        size = str(len(obj)) if isinstance(obj, (Set, Parameter)) else ""
        rows.append((name, obj.kind, indices, size))
    return _html_table(html.escape(repr(model)), ["name", "kind", "indices", "values"], rows)


# ---- identifiers ----------------------------------------------------------------------------------


def identifier_repr(identifier: Identifier) -> str:
    if identifier._model.closed:
        return f"<{type(identifier).__name__} {identifier._name} (model closed)>"
    return f"<{type(identifier).__name__} {identifier._signature()}>"


def set_repr(s: Set) -> str:
    if s._model.closed:
        return identifier_repr(s)
    return f"<{type(s).__name__} {s._name}: {len(s)} elements>"


def set_html(s: Set) -> str:
    with _native(s._model):
        elements = [str(key[0]) for key, _ in s._api.head_values(s._elements_set(), _HEAD_ROWS)]
    rows = [(e,) for e in elements]
    more = len(s) - len(elements)
    title = html.escape(repr(s)) + (f" (first {len(elements)})" if more > 0 else "")
    return _html_table(title, [s._name], rows)


def parameter_repr(p: Parameter) -> str:
    if p._model.closed:
        return identifier_repr(p)
    n = len(p)
    return f"<{type(p).__name__} {p._signature()}: {p.kind}, {n} value{'s' if n != 1 else ''}>"


def parameter_html(p: Parameter) -> str:
    with _native(p._model):
        rows = p._api.head_values(p._name, _HEAD_ROWS)
    n = len(p)
    title = html.escape(repr(p)) + (f" (first {len(rows)} rows)" if n > len(rows) else "")
    columns = list(p.indices) + [p._name]
    return _html_table(title, columns, [tuple(key) + (value,) for key, value in rows])


def procedure_repr(p: Procedure) -> str:
    if p._model.closed:
        return identifier_repr(p)
    return f"<Procedure {p._name}({argument_list(p.arguments)})>"
