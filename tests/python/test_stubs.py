"""The type stub python/ormixpy_cpp.pyi against the module it describes."""

import ast
import importlib.util
import os
import pathlib
import subprocess

import pytest

import ormixpy_cpp

ROOT = pathlib.Path(__file__).resolve().parents[2]
MODULE_STUB = ROOT / "python" / "ormixpy_cpp.pyi"

# The map binding also registers the view types of keys(), values() and items(); the stub
# annotates those methods with typing's views and declares no classes of their own for them.
VIEW_TYPES = {"KeysView", "ValuesView", "ItemsView"}


def parse(path: pathlib.Path) -> ast.Module:
    return ast.parse(path.read_text(encoding="utf-8"), filename=str(path))


def members(node: ast.ClassDef | ast.Module) -> dict[str, ast.AST]:
    """The classes and functions a stub body declares, by name."""
    return {item.name: item for item in node.body if isinstance(item, (ast.ClassDef, ast.FunctionDef))}


def bound_names(obj: object) -> set[str]:
    """The names a bound class or module registers, without the binding library's own."""
    return {name for name in vars(obj) if name == "__init__" or not name.startswith("_")} - VIEW_TYPES


def test_stub_declares_every_class_and_method_the_module_binds():
    """tools/stubs.py rewrites the generator's output; nothing the module binds may get lost."""
    stub = members(parse(MODULE_STUB))
    assert set(stub) >= {name for name in bound_names(ormixpy_cpp) if isinstance(getattr(ormixpy_cpp, name), type)}
    for name in ("OrmixAPI", "identifier_info", "int_vector", "all_model_identifiers_map"):
        declared = set(members(stub[name]))
        # identifier_info's __init__ only refuses: the stub declares no constructor for it.
        bound = bound_names(getattr(ormixpy_cpp, name)) - {"_pybind11_conduit_v1_", "__init__"}
        assert bound <= declared, name


def test_api_methods_have_parameter_names_and_docstrings():
    for function in members(members(parse(MODULE_STUB))["OrmixAPI"]).values():
        names = [a.arg for a in function.args.posonlyargs + function.args.args][1:]
        assert not any(n.startswith("arg") and n[3:].isdigit() for n in names), function.name
        assert ast.get_docstring(function), f"{function.name} has no docstring"


@pytest.mark.skipif(importlib.util.find_spec("pybind11_stubgen") is None, reason="pybind11-stubgen is not installed")
def test_stub_is_what_the_generator_makes_of_the_built_module(tmp_path):
    """Fails after a change of the bindings until tools/stubs.sh is run again."""
    fresh = tmp_path / "ormixpy_cpp.pyi"
    env = {**os.environ, "ORMIXPY_MODULE_DIR": str(pathlib.Path(ormixpy_cpp.__file__).parent), "TMPDIR": str(tmp_path)}
    result = subprocess.run(["bash", str(ROOT / "tools" / "stubs.sh"), str(fresh)], capture_output=True, text=True,
                            env=env, timeout=300)
    assert result.returncode == 0, result.stderr
    assert fresh.read_text(encoding="utf-8") == MODULE_STUB.read_text(encoding="utf-8"), \
        "python/ormixpy_cpp.pyi is out of date: run tools/stubs.sh"
