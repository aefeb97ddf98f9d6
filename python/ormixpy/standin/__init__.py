"""The stand-in runtime: an in-memory implementation of the runtime's C entry points.

It loads a model from a JSON document, so that code using ``ormixpy`` can be run and tested
without the real runtime::

    from ormixpy import OrmixAPI, standin

    doc = standin.document("Shop", [
        standin.set_("Products", ["Tea", "Cake"]),
        standin.index("p", "Products"),
        standin.parameter("Price", ["p"], data={("Tea",): 2.5}),
    ])
    api = OrmixAPI(standin.library_dir(), standin.dumps(doc), False)
    api.walk_model(0, "ExposedIdentifiers")

The node builders return plain dictionaries in the document format described in the stand-in's
README; ``document`` adds the exposed-identifier set when the model lacks one.
"""

from __future__ import annotations

import json
import os
import pathlib
from collections.abc import Iterable, Mapping, Sequence
from typing import Any

__all__ = [
    "library_dir",
    "example",
    "document",
    "section",
    "set_",
    "calendar",
    "index",
    "parameter",
    "element_parameter",
    "string_parameter",
    "variable",
    "constraint",
    "procedure",
    "argument",
    "store",
    "sum_",
    "scale",
    "sleep",
    "work",
    "warn",
    "fail",
    "ref",
    "library",
    "dumps",
    "write_model",
]

_HERE = pathlib.Path(__file__).resolve().parent


def library_dir() -> str:
    """The folder holding ``libormix3.so`` and ``libRelaymux.so`` of the stand-in.

    ``$ORMIX_STANDIN_DIR`` wins when set (a development build); otherwise the files installed with
    the package are used.
    """
    override = os.environ.get("ORMIX_STANDIN_DIR")
    folder = pathlib.Path(override) if override else _HERE
    if not (folder / "libormix3.so").exists():
        raise FileNotFoundError(f"the stand-in runtime is not built: no libormix3.so in {folder}")
    return str(folder)


def _data(data: Mapping[Any, Any] | None) -> list[list[Any]] | None:
    if data is None:
        return None
    rows = []
    for key, value in data.items():
        if isinstance(key, tuple):
            elements = [str(e) for e in key]
        else:
            elements = [str(key)]
        rows.append([elements, value])
    return rows


def _node(kind: str, name: str, **fields: Any) -> dict[str, Any]:
    node: dict[str, Any] = {"kind": kind, "name": name}
    node.update({k: v for k, v in fields.items() if v is not None})
    return node


def section(name: str, children: Iterable[Mapping[str, Any]]) -> dict[str, Any]:
    return _node("section", name, children=list(children))


def set_(name: str, elements: Sequence[str] = (), *, subset_of: str | None = None, read_only: bool | None = None,
         attributes: Mapping[int, str] | None = None) -> dict[str, Any]:
    return _node("set", name, elements=list(elements), subsetOf=subset_of, readOnly=read_only,
                 attributes=_attributes(attributes))


def calendar(name: str, begin: str, end: str, unit: str = "day", fmt: str | None = None) -> dict[str, Any]:
    return _node("calendar", name, begin=begin, end=end, unit=unit, format=fmt)


def index(name: str, set_name: str) -> dict[str, Any]:
    return _node("index", name, set=set_name)


def parameter(name: str, indices: Sequence[str] = (), storage: str = "double", *, default: float | None = None,
              data: Mapping[Any, float] | None = None) -> dict[str, Any]:
    """A numeric parameter; ``data`` maps element tuples (or one element name) to values."""
    return _node("parameter", name, indices=list(indices), storage=storage, default=default, data=_data(data))


def element_parameter(name: str, indices: Sequence[str], range_set: str, *,
                      data: Mapping[Any, str] | None = None) -> dict[str, Any]:
    return _node("elementParameter", name, indices=list(indices), range=range_set, data=_data(data))


def string_parameter(name: str, indices: Sequence[str] = (), *, default: str | None = None,
                     data: Mapping[Any, str] | None = None) -> dict[str, Any]:
    return _node("stringParameter", name, indices=list(indices), default=default, data=_data(data))


def variable(name: str, indices: Sequence[str] = (), *, data: Mapping[Any, float] | None = None) -> dict[str, Any]:
    return _node("variable", name, indices=list(indices), data=_data(data))


def constraint(name: str, indices: Sequence[str] = ()) -> dict[str, Any]:
    return _node("constraint", name, indices=list(indices))


def argument(name: str, storage: str, mode: str = "input", optional: bool = False,
             range_set: str | None = None) -> dict[str, Any]:
    """A procedure argument; ``storage`` is "double", "integer", "string" or "element" (which needs
    ``range_set``); ``mode`` is "input", "output", "inout" or "none"."""
    arg: dict[str, Any] = {"name": name, "storage": storage, "mode": mode}
    if optional:
        arg["optional"] = True
    if range_set is not None:
        arg["range"] = range_set
    return arg


def procedure(name: str, arguments: Sequence[Mapping[str, Any]] = (), body: Sequence[Mapping[str, Any]] = (),
              result: int | str = 0) -> dict[str, Any]:
    """A procedure whose body runs its actions in order. The actions (built by the functions of
    the same names, or written as dictionaries):

    - ``{"store": ARG or SCALAR, "into": SCALAR or OUTPUT ARG}`` (:func:`store`): copies a value;
    - ``{"sum": IDENTIFIER, "into": SCALAR or OUTPUT ARG}`` (:func:`sum_`): the sum of every value
      of a numeric identifier;
    - ``{"scale": IDENTIFIER or OUTPUT ARG, "by": ARG or number}`` (:func:`scale`): multiplies every
      value;
    - ``{"sleep": MS}`` (:func:`sleep`): waits, without holding the runtime;
    - ``{"work": MS}`` (:func:`work`): computes for that much CPU time;
    - ``{"warn": TEXT, "code": TEXT}`` (:func:`warn`): adds a warning to the runtime's error list
      and goes on;
    - ``{"fail": CODE, "message": TEXT}`` (:func:`fail`): ends the run with that error.

    ``result`` is a whole number or the name of a scalar numeric identifier whose rounded value the
    run returns. A run can be stopped at every action and inside ``sleep`` and ``work``.
    """
    return _node("procedure", name, arguments=list(arguments), body=list(body), result=result)


def store(source: str, into: str) -> dict[str, Any]:
    """Copies the value of an argument or scalar identifier into a scalar or an output argument."""
    return {"store": source, "into": into}


def sum_(identifier: str, into: str) -> dict[str, Any]:
    """Sums every value of a numeric identifier into a numeric scalar or output argument."""
    return {"sum": identifier, "into": into}


def scale(target: str, by: str | float) -> dict[str, Any]:
    """Multiplies every value of a numeric identifier (or a numeric output argument) by a numeric
    argument or a number."""
    return {"scale": target, "by": by}


def sleep(milliseconds: int) -> dict[str, Any]:
    """Waits (0 to 3,600,000 ms) without holding the runtime, so that other threads' calls go on."""
    return {"sleep": milliseconds}


def work(milliseconds: int) -> dict[str, Any]:
    """Computes for about that much CPU time (0 to 3,600,000 ms), holding the runtime as a
    computing runtime does: the action for honest benchmarks of parallel runs."""
    return {"work": milliseconds}


def warn(text: str, code: str | None = None) -> dict[str, Any]:
    """Adds a warning with ``text`` (and ``code``) to the runtime's error list; the run goes on."""
    action: dict[str, Any] = {"warn": text}
    if code is not None:
        action["code"] = code
    return action


def fail(code: int, message: str | None = None) -> dict[str, Any]:
    """Ends the run with error ``code``; ``message`` defaults to "Procedure 'P' failed"."""
    action: dict[str, Any] = {"fail": code}
    if message is not None:
        action["message"] = message
    return action


def ref(name: str) -> dict[str, Any]:
    """The node of an earlier sibling once more (a duplicate child in the model tree)."""
    return {"kind": "ref", "name": name}


def library(name: str, children: Iterable[Mapping[str, Any]], hidden: bool = False) -> dict[str, Any]:
    return {"name": name, "hidden": hidden, "children": list(children)}


def _attributes(attributes: Mapping[int, str] | None) -> dict[str, str] | None:
    return None if attributes is None else {str(k): v for k, v in attributes.items()}


def _names(nodes: Iterable[Mapping[str, Any]]) -> Iterable[str]:
    for node in nodes:
        if node.get("kind") == "section":
            yield from _names(node.get("children", []))
        elif node.get("kind") != "ref":
            yield node["name"]


def example(name: str) -> str:
    """The path of the model document of one of the examples, ``"transport"`` for now.

    The package installs the examples' models under ``ormixpy/standin/examples/``, so that code run
    from any folder finds them; a development checkout takes them from its ``examples/`` folder.
    """
    for path in (_HERE / "examples" / f"{name}.json", _HERE.parents[2] / "examples" / name / "model.json"):
        if path.is_file():
            return str(path)
    raise FileNotFoundError(f"no example model named {name!r}")


def document(name: str, children: Iterable[Mapping[str, Any]], *, exposed: str = "ExposedIdentifiers",
             exposed_names: Sequence[str] = (), libraries: Sequence[Mapping[str, Any]] = ()) -> dict[str, Any]:
    """A whole model document. Adds the set ``exposed`` (holding ``exposed_names``) unless the model
    declares it."""
    nodes = list(children)
    if exposed not in set(_names(nodes)):
        nodes.append(set_(exposed, exposed_names))
    doc: dict[str, Any] = {"name": name, "exposed": exposed, "children": nodes}
    if libraries:
        doc["libraries"] = list(libraries)
    return doc


def dumps(doc: Mapping[str, Any]) -> str:
    """The document as the JSON text that ``OrmixAPI`` accepts as its project argument."""
    return json.dumps(doc, ensure_ascii=False)


def write_model(path: str | os.PathLike[str], doc: Mapping[str, Any]) -> str:
    """Writes the document to ``path`` (UTF-8) and returns the path as text."""
    p = pathlib.Path(path)
    p.write_text(dumps(doc), encoding="utf-8")
    return str(p)
