"""Turns the stub that pybind11-stubgen writes for ormixpy_cpp into the one the repository keeps.

    python3 tools/stubs.py GENERATED.pyi OUTPUT.pyi      (ormixpy_cpp must be importable)

Run by tools/stubs.sh. Three changes to the generator's output:

- Members of each class are put in the order the module registers them (the generator sorts
  them by name), so that the stub reads like the bindings and its order can be tested.
- The module's enums (ErrorCode, Storage, ...) are declared by their members and values only.
- OrmixPyException is created by the module under the qualified name "ormixpy.OrmixPyException",
  so the generator takes it for a class of the package and imports it from there, a cycle (the
  package imports it from the module). The stub declares it where it lives, with the members of
  the class created the same way (OrmixException).
"""

from __future__ import annotations

import ast
import enum
import importlib
import sys

MODULE = "ormixpy_cpp"
PACKAGE = "ormixpy"
HEADER = (
    "# Type stub of the native module ormixpy_cpp, generated from the built module by tools/stubs.sh\n"
    "# (pybind11-stubgen). Do not edit by hand: change the bindings and run the script again.\n"
)


def statement_name(node: ast.stmt) -> str | None:
    if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
        return node.name
    if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
        return node.target.id
    if isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name):
        return node.targets[0].id
    return None


def first_line(node: ast.stmt) -> int:
    """0-based first line of a statement, its decorators included."""
    decorators = getattr(node, "decorator_list", [])
    return min([node.lineno] + [d.lineno for d in decorators]) - 1


def blocks(lines: list[str], body: list[ast.stmt], start: int) -> list[tuple[ast.stmt, list[str]]]:
    """The source lines of each statement of `body`, with the lines between it and the statement
    before it (from `start`) attached in front."""
    out = []
    for node in body:
        end = node.end_lineno
        out.append((node, lines[start:end]))
        start = end
    return out


def reorder_class(lines: list[str], cls: ast.ClassDef, order: list[str]) -> list[str]:
    """The class's lines with its members in `order` (members not in it keep their place at the end;
    overloads of one name keep their own order)."""
    body_start = first_line(cls.body[0])
    header = lines[first_line(cls):body_start]
    rank = {name: i for i, name in enumerate(order)}
    members = blocks(lines, cls.body, body_start)
    members.sort(key=lambda item: rank.get(statement_name(item[0]) or "", len(rank)))
    return header + [line for _, block in members for line in block]


def enum_class(cls: type) -> list[str]:
    """The stub of an enum of the module: its docstring and its members with their values (the
    generator would list the enum machinery's own attributes too)."""
    base = "enum.IntFlag" if issubclass(cls, enum.IntFlag) else "enum.IntEnum"
    lines = [f"class {cls.__name__}({base}):", f'    """{cls.__doc__}"""']
    lines += [f"    {member.name} = {int(member)}" for member in cls]
    return lines


def own_members(cls: type) -> set[str]:
    return set(vars(cls)) - {"__module__", "__doc__", "__weakref__", "__dict__", "__qualname__"}


def main() -> int:
    generated, output = sys.argv[1:3]
    module = importlib.import_module(MODULE)
    text = open(generated, encoding="utf-8").read()
    lines = text.splitlines()
    tree = ast.parse(text)

    head: list[str] = []
    classes: dict[str, list[str]] = {}
    class_nodes: dict[str, ast.ClassDef] = {}
    borrowed: list[str] = []
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and isinstance(getattr(module, node.name, None), enum.EnumMeta):
            classes[node.name] = enum_class(getattr(module, node.name))
            class_nodes[node.name] = node
        elif isinstance(node, ast.ClassDef):
            order = list(vars(getattr(module, node.name))) if hasattr(module, node.name) else []
            classes[node.name] = reorder_class(lines, node, order)
            class_nodes[node.name] = node
        elif isinstance(node, ast.ImportFrom) and node.module == PACKAGE:
            borrowed.extend(alias.name for alias in node.names)
        else:
            head.extend(lines[first_line(node):node.end_lineno])

    for name in borrowed:
        cls = getattr(module, name)
        twins = [other for other, node in class_nodes.items()
                 if isinstance(getattr(module, other, None), type)
                 and getattr(module, other).__bases__ == cls.__bases__
                 and own_members(getattr(module, other)) == own_members(cls)]
        if not twins:
            raise SystemExit(f"{name} is imported from {PACKAGE} and no class of {MODULE} has its members")
        template = classes[twins[0]]
        classes[name] = [template[0].replace(f"class {twins[0]}", f"class {name}", 1)] + template[1:]

    # Classes in the module's registration order.
    registered = [name for name in vars(module) if name in classes]
    missing = set(classes) - set(registered)
    if missing:
        raise SystemExit(f"the stub declares classes the module lacks: {sorted(missing)}")
    body = head + [line for name in registered for line in classes[name]]
    with open(output, "w", encoding="utf-8") as out:
        out.write(HEADER + "\n".join(body) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
