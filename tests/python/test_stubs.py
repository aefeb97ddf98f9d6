"""The type stub python/ormixpy_cpp.pyi against the module it describes."""

import ast
import importlib.util
import os
import pathlib
import subprocess

import pytest

import ormixpy
import ormixpy_cpp

ROOT = pathlib.Path(__file__).resolve().parents[2]
MODULE_STUB = ROOT / "python" / "ormixpy_cpp.pyi"

# The map binding also registers the view types of keys(), values() and items(); the stub
# annotates those methods with typing's views and declares no classes of their own for them.
VIEW_TYPES = {"KeysView", "ValuesView", "ItemsView"}

INT = "typing.SupportsInt | typing.SupportsIndex"
SEQ = "collections.abc.Sequence[str]"
VALUE = "str | float | int | typing.Any"

# Parameters after self and the result of every OrmixAPI method, as users call them.
API = {
    "__init__": (["str", "str", "bool"], "None"),
    "add_attribute": ([INT, "str", INT], "None"),
    "get_attribute": ([INT, INT], "str"),
    "create_procedure": (["str"], "tuple[int, int_vector]"),
    "run_procedure": (["str"], "int"),
    "create_identifier": (["str"], "int"),
    "data_version": (["str"], "int"),
    "get_value": (["str", "int_vector"], "typing.Any"),
    "add_value": (["str", "int_vector", VALUE, "dict"], "None"),
    "get_set_values": (["str"], "list"),
    "add_set_values": (["str", SEQ], "int_vector"),
    "add_set_elements": (["str", SEQ], "int_vector"),
    "get_values": (["str"], "dict"),
    "get_values_dataframe_arrow": (["str", SEQ, "dict"], "pyarrow.Table"),
    "get_multi_values_dataframe_arrow": ([SEQ, SEQ, "bool", "dict"], "pyarrow.Table | None"),
    "add_values_dataframe_arrow": (["str", "typing.Any", "dict"], "None"),
    "multi_add_values_dataframe_arrow": (["typing.Any", "dict"], "None"),
    "add_values": (["str", "dict", "dict"], "None"),
    "identifier_empty": ([INT], "None"),
    "get_identifier_cardinality": ([INT], "int"),
    "get_exposed_identifiers": (["str"], "list[str]"),
    "walk_model": ([INT, "str"], "None"),
    "get_identifier_info": (["str", "bool"], "identifier_info"),
    "clear_identifier_info_map": ([], "None"),
    # Methods of the Python layer.
    "identifier_names": ([], "list[str]"),
    "identifier_domain": (["str"], "list[tuple[str, str]]"),
    "element_numbers": (["str", "collections.abc.Sequence"], "int_vector"),
    "value_count": (["str"], "int"),
    "is_calendar": (["str"], "bool"),
    "index_set": (["str"], "str"),
    "range_set": (["str"], "str"),
    "head_values": (["str", INT], "list"),
    "procedure_arguments": (["str"], "list[tuple[str, int, str]]"),
    "run_procedure_values": (["str", "collections.abc.Sequence"], "tuple[int, list]"),
    "interrupt_execution": ([], "bool"),
    "last_run_interrupted": ([], "bool"),
    "take_runtime_messages": ([], "list[tuple[int, str, str, str, str, int, list[tuple[str, str, int]]]]"),
}

INFO_ATTRIBUTES = ["me_handle", "me_type", "data_handle", "ormix_type", "dimension", "flags", "storage_type",
                   "procedure_handle", "procedure_args_types"]


def parse(path: pathlib.Path) -> ast.Module:
    return ast.parse(path.read_text(encoding="utf-8"), filename=str(path))


def stub_classes(tree: ast.Module) -> dict[str, ast.ClassDef]:
    return {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}


def functions(cls: ast.ClassDef) -> list[ast.FunctionDef]:
    return [node for node in cls.body if isinstance(node, ast.FunctionDef)]


OPTIONAL_OPTIONS = {"get_values_dataframe_arrow", "get_multi_values_dataframe_arrow"}


def registered(cls: type) -> list[str]:
    """Names a bound class registers, in registration order, without the binding library's own."""
    return [name for name in vars(cls) if name == "__init__" or not name.startswith("_")]


@pytest.fixture(scope="module")
def stub() -> dict[str, ast.ClassDef]:
    return stub_classes(parse(MODULE_STUB))


def test_classes_are_the_registered_names_in_order(stub):
    names = [name for name in vars(ormixpy_cpp) if not name.startswith("__") and name not in VIEW_TYPES]
    assert list(stub) == names
    exported = next(node for node in parse(MODULE_STUB).body
                    if isinstance(node, ast.AnnAssign) and ast.unparse(node.target) == "__all__")
    assert sorted(ast.literal_eval(exported.value)) == sorted(names)


def test_api_methods_in_registration_order_with_one_signature_each(stub):
    methods = [f.name for f in functions(stub["OrmixAPI"])]
    assert methods == registered(ormixpy_cpp.OrmixAPI)
    assert methods == list(API)


@pytest.mark.parametrize("method", list(API))
def test_api_parameter_and_result_types(stub, method):
    function = next(f for f in functions(stub["OrmixAPI"]) if f.name == method)
    args = function.args
    # run_procedure's name is positional only, so that a procedure argument may be called "name".
    positional = args.posonlyargs + args.args
    assert [a.arg for a in positional[:1]] == ["self"]
    assert [ast.unparse(a.annotation) for a in positional[1:]] == API[method][0]
    assert len(args.posonlyargs) == (2 if method == "run_procedure" else 0)
    assert ast.unparse(function.returns) == API[method][1]
    # The export methods alone end with an optional options dictionary.
    assert not args.kwonlyargs and args.vararg is None
    assert len(args.defaults) == (1 if method in OPTIONAL_OPTIONS else 0)
    # Procedure arguments are the only keywords.
    assert (args.kwarg is not None) == (method == "run_procedure")


def test_api_methods_have_parameter_names_and_docstrings(stub):
    for function in functions(stub["OrmixAPI"]):
        names = [a.arg for a in function.args.posonlyargs + function.args.args][1:]
        assert not any(n.startswith("arg") and n[3:].isdigit() for n in names), function.name
        assert ast.get_docstring(function), f"{function.name} has no docstring"
    assert ormixpy_cpp.OrmixAPI.get_value.__doc__.startswith("get_value(self: ormixpy_cpp.OrmixAPI, name: str")


def test_identifier_info_attributes_are_read_only_properties_in_order(stub):
    properties = functions(stub["identifier_info"])
    assert [f.name for f in properties] == registered(ormixpy_cpp.identifier_info)[1:]  # past __init__
    assert [f.name for f in properties] == INFO_ATTRIBUTES
    for f in properties:
        assert [ast.unparse(d) for d in f.decorator_list] == ["property"]
        assert ast.unparse(f.returns) == ("int_vector" if f.name == "procedure_args_types" else "int")
    # identifier_info has no constructor Python could call, so the stub declares none.
    assert "__init__" not in [f.name for f in properties]


@pytest.mark.parametrize("name", ["OrmixException", "OrmixPyException"])
def test_exception_classes_derive_from_exception_with_code_and_str(stub, name):
    cls = stub[name]
    assert [ast.unparse(b) for b in cls.bases] == ["Exception"]
    assert [f.name for f in functions(cls)] == registered(getattr(ormixpy_cpp, name)) + ["__str__"]


def test_int_vector_and_the_map_declare_their_registered_methods(stub):
    for name in ("int_vector", "all_model_identifiers_map"):
        declared = {f.name for f in functions(stub[name])}
        bound = {n for n in vars(getattr(ormixpy_cpp, name)) if callable(getattr(getattr(ormixpy_cpp, name), n))
                 and n not in ("_pybind11_conduit_v1_",)}
        assert declared == bound - {"__hash__"}, name


def test_package_re_exports_the_module_classes():
    for name in ("OrmixAPI", "OrmixException", "OrmixPyException"):
        assert getattr(ormixpy, name) is getattr(ormixpy_cpp, name)
        assert name in ormixpy.__all__
    assert (ROOT / "python" / "ormixpy" / "py.typed").exists()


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
