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
README; ``document`` adds the exposed-identifier set when the model lacks one. The builders check
what they are given (units, storage kinds, argument modes, body actions) and ``document`` checks
the references between nodes (index sets, parameter indices, ranges, names used twice), so that a
mistake raises ``ValueError`` naming the node where it is made, not a load error of JSON text the
user never wrote.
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
    "hang",
    "warn",
    "fail",
    "ref",
    "library",
    "dumps",
    "write_model",
]

_HERE = pathlib.Path(__file__).resolve().parent

_UNITS = ("year", "month", "week", "day", "hour", "minute", "second")
_PARAMETER_STORAGES = ("double", "integer")
_ARGUMENT_STORAGES = ("double", "integer", "element", "string")
_MODES = ("input", "output", "inout", "none")
# Each body action: its key, then the other keys it takes and which of them it needs.
_ACTIONS: dict[str, tuple[tuple[str, ...], tuple[str, ...]]] = {
    "store": (("into",), ("into",)),
    "sum": (("into",), ("into",)),
    "scale": (("by",), ("by",)),
    "sleep": ((), ()),
    "work": ((), ()),
    "hang": ((), ()),
    "warn": (("code",), ()),
    "fail": (("message",), ()),
}
_MAX_MILLISECONDS = 3_600_000
_MAX_INDICES = 32
_KIND_WORDS = {"elementParameter": "element parameter", "stringParameter": "string parameter"}
_SET_KINDS = ("set", "calendar")
_DATA_KINDS = ("parameter", "elementParameter", "stringParameter", "variable", "constraint")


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


def _what(kind: str, name: Any) -> str:
    """A node for messages: ``parameter 'Price'``."""
    return f"{_KIND_WORDS.get(kind, kind)} {name!r}"


def _choice(what: str, key: str, value: Any, choices: Sequence[str]) -> None:
    if value not in choices:
        raise ValueError(f"{what}: {key} {value!r} is not one of {', '.join(choices)}")


def _name(kind: str, name: Any) -> None:
    if not isinstance(name, str) or not name:
        raise ValueError(f"a {_KIND_WORDS.get(kind, kind)} needs a non-empty name, got {name!r}")


def _names_list(what: str, key: str, names: Any) -> list[str]:
    if isinstance(names, str) or not isinstance(names, Iterable):
        raise ValueError(f"{what}: {key} must be a list of names, got {names!r}")
    out = list(names)
    for n in out:
        if not isinstance(n, str) or not n:
            raise ValueError(f"{what}: {key} must be non-empty names, got {n!r}")
    return out


def _data(what: str, indices: Sequence[str], data: Mapping[Any, Any] | None) -> list[list[Any]] | None:
    if data is None:
        return None
    rows = []
    for key, value in data.items():
        elements = [str(e) for e in key] if isinstance(key, tuple) else [str(key)]
        if len(elements) != len(indices):
            raise ValueError(f"{what}: the data key {key!r} has {len(elements)} element(s); the indices are "
                             f"({', '.join(indices)})")
        rows.append([elements, value])
    return rows


def _node(kind: str, name: str, **fields: Any) -> dict[str, Any]:
    _name(kind, name)
    node: dict[str, Any] = {"kind": kind, "name": name}
    node.update({k: v for k, v in fields.items() if v is not None})
    return node


def _is_number(value: Any) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _check_action(where: str, action: Any) -> None:
    """Refuses a body action with no or two action keys, an unknown key, a missing key or a value of
    the wrong type; ``where`` names the procedure and the action's place."""
    if not isinstance(action, Mapping):
        raise ValueError(f"{where} must be a dict such as {{'sleep': 10}}, got {action!r}")
    keys = [k for k in action if k in _ACTIONS]
    if len(keys) != 1:
        raise ValueError(f"{where} {dict(action)!r} must have exactly one of the keys {', '.join(_ACTIONS)}")
    key = keys[0]
    allowed, needed = _ACTIONS[key]
    unknown = [k for k in action if k != key and k not in allowed]
    if unknown:
        raise ValueError(f"{where} ({key}) has unknown key(s) {', '.join(map(repr, unknown))}; it takes "
                         f"{', '.join([key, *allowed])}")
    missing = [k for k in needed if k not in action]
    if missing:
        raise ValueError(f"{where} ({key}) needs the key(s) {', '.join(map(repr, missing))}")
    value = action[key]
    if key in ("sleep", "work", "hang"):
        if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value <= _MAX_MILLISECONDS:
            raise ValueError(f"{where} ({key}) takes a whole number of milliseconds from 0 to {_MAX_MILLISECONDS}, "
                             f"got {value!r}")
    elif key == "fail":
        if not isinstance(value, int) or isinstance(value, bool):
            raise ValueError(f"{where} (fail) takes a whole error code, got {value!r}")
    elif key == "warn":
        if not isinstance(value, str):
            raise ValueError(f"{where} (warn) takes a text, got {value!r}")
    elif not isinstance(value, str) or not value:
        raise ValueError(f"{where} ({key}) takes a name, got {value!r}")
    for text_key in ("message", "code"):
        if text_key in action and not isinstance(action[text_key], str):
            raise ValueError(f"{where} ({key}): {text_key} must be a text, got {action[text_key]!r}")
    if "into" in action and (not isinstance(action["into"], str) or not action["into"]):
        raise ValueError(f"{where} ({key}): into must be a name, got {action['into']!r}")
    if "by" in action and not (_is_number(action["by"]) or (isinstance(action["by"], str) and action["by"])):
        raise ValueError(f"{where} (scale): by must be a number or an argument's name, got {action['by']!r}")


def section(name: str, children: Iterable[Mapping[str, Any]]) -> dict[str, Any]:
    return _node("section", name, children=list(children))


def set_(name: str, elements: Sequence[str] = (), *, subset_of: str | None = None, read_only: bool | None = None,
         attributes: Mapping[int, str] | None = None) -> dict[str, Any]:
    return _node("set", name, elements=_names_list(_what("set", name), "elements", elements), subsetOf=subset_of,
                 readOnly=read_only, attributes=_attributes(attributes))


def calendar(name: str, begin: str, end: str, unit: str = "day", fmt: str | None = None) -> dict[str, Any]:
    """A calendar from ``begin`` to ``end`` (both included, truncated to the unit); ``unit`` is
    "year", "month", "week" (7 days from Monday), "day", "hour", "minute" or "second"."""
    _name("calendar", name)
    _choice(_what("calendar", name), "unit", unit, _UNITS)
    return _node("calendar", name, begin=begin, end=end, unit=unit, format=fmt)


def index(name: str, set_name: str) -> dict[str, Any]:
    return _node("index", name, set=set_name)


def parameter(name: str, indices: Sequence[str] = (), storage: str = "double", *, default: float | None = None,
              data: Mapping[Any, float] | None = None) -> dict[str, Any]:
    """A numeric parameter; ``data`` maps element tuples (or one element name) to values."""
    _name("parameter", name)
    what = _what("parameter", name)
    _choice(what, "storage", storage, _PARAMETER_STORAGES)
    indices = _names_list(what, "indices", indices)
    return _node("parameter", name, indices=indices, storage=storage, default=default, data=_data(what, indices, data))


def element_parameter(name: str, indices: Sequence[str], range_set: str, *,
                      data: Mapping[Any, str] | None = None) -> dict[str, Any]:
    _name("elementParameter", name)
    what = _what("elementParameter", name)
    indices = _names_list(what, "indices", indices)
    if not isinstance(range_set, str) or not range_set:
        raise ValueError(f"{what}: range_set must name a set or calendar, got {range_set!r}")
    return _node("elementParameter", name, indices=indices, range=range_set, data=_data(what, indices, data))


def string_parameter(name: str, indices: Sequence[str] = (), *, default: str | None = None,
                     data: Mapping[Any, str] | None = None) -> dict[str, Any]:
    _name("stringParameter", name)
    what = _what("stringParameter", name)
    indices = _names_list(what, "indices", indices)
    return _node("stringParameter", name, indices=indices, default=default, data=_data(what, indices, data))


def variable(name: str, indices: Sequence[str] = (), *, data: Mapping[Any, float] | None = None) -> dict[str, Any]:
    _name("variable", name)
    what = _what("variable", name)
    indices = _names_list(what, "indices", indices)
    return _node("variable", name, indices=indices, data=_data(what, indices, data))


def constraint(name: str, indices: Sequence[str] = ()) -> dict[str, Any]:
    _name("constraint", name)
    return _node("constraint", name, indices=_names_list(_what("constraint", name), "indices", indices))


def argument(name: str, storage: str, mode: str = "input", optional: bool = False,
             range_set: str | None = None) -> dict[str, Any]:
    """A procedure argument; ``storage`` is "double", "integer", "string" or "element" (which needs
    ``range_set``); ``mode`` is "input", "output", "inout" or "none"."""
    _name("argument", name)
    what = f"argument {name!r}"
    _choice(what, "storage", storage, _ARGUMENT_STORAGES)
    _choice(what, "mode", mode, _MODES)
    if storage != "element" and range_set is not None:
        raise ValueError(f"{what}: only element arguments take a range_set; this one is {storage}")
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
    - ``{"hang": MS}`` (:func:`hang`): waits with no check point, as a runtime that does not
      answer a stop for that long;
    - ``{"warn": TEXT, "code": TEXT}`` (:func:`warn`): adds a warning to the runtime's error list
      and goes on;
    - ``{"fail": CODE, "message": TEXT}`` (:func:`fail`): ends the run with that error.

    ``result`` is a whole number or the name of a scalar numeric identifier whose rounded value the
    run returns. A run can be stopped at every action and inside ``sleep`` and ``work`` (not inside
    ``hang``).
    """
    _name("procedure", name)
    what = _what("procedure", name)
    arguments = list(arguments)
    seen: set[str] = set()
    for arg in arguments:
        if not isinstance(arg, Mapping) or not isinstance(arg.get("name"), str):
            raise ValueError(f"{what}: arguments must be made with standin.argument, got {arg!r}")
        if arg["name"] in seen:
            raise ValueError(f"{what}: argument {arg['name']!r} is declared twice")
        seen.add(arg["name"])
    body = list(body)
    for position, action in enumerate(body, 1):
        _check_action(f"{what}, action {position}", action)
    if isinstance(result, bool) or not isinstance(result, (int, str)):
        raise ValueError(f"{what}: result must be a whole number or a scalar identifier's name, got {result!r}")
    return _node("procedure", name, arguments=arguments, body=body, result=result)


def store(source: str, into: str) -> dict[str, Any]:
    """Copies the value of an argument or scalar identifier into a scalar or an output argument."""
    return _built_action({"store": source, "into": into})


def sum_(identifier: str, into: str) -> dict[str, Any]:
    """Sums every value of a numeric identifier into a numeric scalar or output argument."""
    return _built_action({"sum": identifier, "into": into})


def scale(target: str, by: str | float) -> dict[str, Any]:
    """Multiplies every value of a numeric identifier (or a numeric output argument) by a numeric
    argument or a number."""
    return _built_action({"scale": target, "by": by})


def sleep(milliseconds: int) -> dict[str, Any]:
    """Waits (0 to 3,600,000 ms) without holding the runtime, so that other threads' calls go on."""
    return _built_action({"sleep": milliseconds})


def work(milliseconds: int) -> dict[str, Any]:
    """Computes for about that much CPU time (0 to 3,600,000 ms), holding the runtime as a
    computing runtime does: the action for honest benchmarks of parallel runs."""
    return _built_action({"work": milliseconds})


def hang(milliseconds: int) -> dict[str, Any]:
    """Waits (0 to 3,600,000 ms) with no check point, without holding the runtime: a run that
    does not answer a stop for that long (as a runtime deep in a call that polls nothing). A stop
    asked meanwhile ends the run at the next action."""
    return _built_action({"hang": milliseconds})


def warn(text: str, code: str | None = None) -> dict[str, Any]:
    """Adds a warning with ``text`` (and ``code``) to the runtime's error list; the run goes on."""
    action: dict[str, Any] = {"warn": text}
    if code is not None:
        action["code"] = code
    return _built_action(action)


def fail(code: int, message: str | None = None) -> dict[str, Any]:
    """Ends the run with error ``code``; ``message`` defaults to "Procedure 'P' failed"."""
    action: dict[str, Any] = {"fail": code}
    if message is not None:
        action["message"] = message
    return _built_action(action)


def _built_action(action: dict[str, Any]) -> dict[str, Any]:
    _check_action("action", action)
    return action


def ref(name: str) -> dict[str, Any]:
    """The node of an earlier sibling once more (a duplicate child in the model tree)."""
    _name("ref", name)
    return {"kind": "ref", "name": name}


def library(name: str, children: Iterable[Mapping[str, Any]], hidden: bool = False) -> dict[str, Any]:
    _name("library", name)
    return {"name": name, "hidden": hidden, "children": list(children)}


def _attributes(attributes: Mapping[int, str] | None) -> dict[str, str] | None:
    return None if attributes is None else {str(k): v for k, v in attributes.items()}


def _names(nodes: Iterable[Mapping[str, Any]]) -> Iterable[str]:
    for node in nodes:
        if not isinstance(node, Mapping):
            continue  # refused by _check_references, naming it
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
    declares it.

    Checks what the nodes refer to, raising ``ValueError`` naming the node: every name is declared
    once across the model (libraries included); subsets, indices and ranges name sets or calendars;
    parameters, variables and constraints name declared indices, each once; procedure actions and
    results name arguments or declared identifiers; a ref names an earlier sibling."""
    nodes = list(children)
    if exposed not in set(_names(nodes)):
        nodes.append(set_(exposed, exposed_names))
    doc: dict[str, Any] = {"name": name, "exposed": exposed, "children": nodes}
    if libraries:
        doc["libraries"] = list(libraries)
    _check_references(doc)
    return doc


def _walk(nodes: Iterable[Mapping[str, Any]], prefix: str, out: list[tuple[str, Mapping[str, Any]]]) -> None:
    """Every node below ``nodes`` (sections included, refs left out) with its qualified name."""
    siblings: list[str] = []
    for node in nodes:
        if not isinstance(node, Mapping) or "kind" not in node:
            raise ValueError(f"a node must be a dict with a 'kind', as the builders make them, got {node!r}")
        if node["kind"] == "ref":
            if node.get("name") not in siblings:
                raise ValueError(f"ref {node.get('name')!r}: names no earlier sibling")
            continue
        siblings.append(str(node.get("name")))
        out.append((prefix + str(node.get("name")), node))
        if node["kind"] == "section":
            _walk(node.get("children", []), prefix, out)


def _check_references(doc: Mapping[str, Any]) -> None:
    nodes: list[tuple[str, Mapping[str, Any]]] = []
    _walk(doc["children"], "", nodes)
    declared: dict[str, Mapping[str, Any]] = {}
    # The model's root node carries the document's name, which no other node may take.
    owners: dict[str, str] = {doc["name"]: "the model"}
    for library_node in doc.get("libraries", []):
        _name("library", library_node.get("name"))
        lib_what = f"library {library_node['name']!r}"
        if library_node["name"] in owners:
            raise ValueError(f"{lib_what}: the name {library_node['name']!r} is already used by {owners[library_node['name']]}")
        owners[library_node["name"]] = lib_what
        _walk(library_node.get("children", []), library_node["name"] + "::", nodes)
    for qualified, node in nodes:
        what = _what(node["kind"], qualified)
        plain = qualified.rsplit("::", 1)[-1]
        for key in dict.fromkeys((qualified, plain)):
            if key in owners:
                raise ValueError(f"{what}: the name {key!r} is already used by {owners[key]}")
            owners[key] = what
            declared[key] = node

    def kind_of(name: Any) -> str | None:
        node = declared.get(name) if isinstance(name, str) else None
        return None if node is None else node["kind"]

    def needs_set(what: str, key: str, target: Any) -> None:
        if kind_of(target) not in _SET_KINDS:
            found = kind_of(target)
            because = "is not declared" if found is None else f"is a {_KIND_WORDS.get(found, found)}"
            raise ValueError(f"{what}: {key} {target!r} must name a set or calendar, but it {because}")

    for qualified, node in nodes:
        kind = node["kind"]
        what = _what(kind, qualified)
        if kind == "set" and node.get("subsetOf") is not None:
            needs_set(what, "subsetOf", node["subsetOf"])
        elif kind == "index":
            needs_set(what, "set", node.get("set"))
        elif kind in _DATA_KINDS:
            indices = node.get("indices", [])
            if len(indices) > _MAX_INDICES:
                raise ValueError(f"{what}: has {len(indices)} indices; at most {_MAX_INDICES} are allowed")
            for position, index_name in enumerate(indices):
                if kind_of(index_name) != "index":
                    raise ValueError(f"{what}: index {index_name!r} is not declared as an index")
                if index_name in indices[:position]:
                    raise ValueError(f"{what}: index {index_name!r} is used twice")
            if kind == "elementParameter":
                needs_set(what, "range", node.get("range"))
        elif kind == "procedure":
            _check_procedure(what, node, kind_of, needs_set)
    if kind_of(doc.get("exposed")) not in (None, "set"):
        raise ValueError(f"the model document: exposed {doc['exposed']!r} must name a set")


def _check_procedure(what: str, node: Mapping[str, Any], kind_of: Any, needs_set: Any) -> None:
    arguments = {a.get("name") for a in node.get("arguments", [])}
    for arg in node.get("arguments", []):
        if arg.get("storage") == "element":
            if arg.get("range") is None:
                raise ValueError(f"{what}, argument {arg.get('name')!r}: an element argument needs a range "
                                 "(range_set), the set its elements come from")
            needs_set(f"{what}, argument {arg.get('name')!r}", "range", arg.get("range"))
    for position, action in enumerate(node.get("body", []), 1):
        where = f"{what}, action {position}"
        _check_action(where, action)
        for key in ("store", "sum", "scale", "into", "by"):
            target = action.get(key)
            if isinstance(target, str) and target not in arguments and kind_of(target) not in _DATA_KINDS:
                raise ValueError(f"{where}: {key} {target!r} is neither an argument of the procedure nor a "
                                 "declared parameter, variable or constraint")
    result = node.get("result")
    if isinstance(result, str) and kind_of(result) not in _DATA_KINDS:
        raise ValueError(f"{what}: result {result!r} is not a declared parameter, variable or constraint")


def dumps(doc: Mapping[str, Any]) -> str:
    """The document as the JSON text that ``OrmixAPI`` accepts as its project argument."""
    return json.dumps(doc, ensure_ascii=False)


def write_model(path: str | os.PathLike[str], doc: Mapping[str, Any]) -> str:
    """Writes the document to ``path`` (UTF-8) and returns the path as text."""
    p = pathlib.Path(path)
    p.write_text(dumps(doc), encoding="utf-8")
    return str(p)
