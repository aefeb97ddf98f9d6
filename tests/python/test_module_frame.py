"""What Python sees of the module before any host is attached."""

import os
import pathlib
import subprocess

import pytest

import ormixpy
import ormixpy_cpp


class TestExceptionClasses:
    def test_both_derive_directly_from_exception_and_not_from_each_other(self):
        for cls in (ormixpy_cpp.OrmixException, ormixpy_cpp.OrmixPyException):
            assert cls.__bases__ == (Exception,)
        assert not issubclass(ormixpy_cpp.OrmixPyException, ormixpy_cpp.OrmixException)
        with pytest.raises(ormixpy_cpp.OrmixPyException):
            try:
                raise ormixpy_cpp.OrmixPyException("m", 100)
            except ormixpy_cpp.OrmixException:  # a sibling must not catch it
                pytest.fail("OrmixException caught an OrmixPyException")

    @pytest.mark.parametrize(
        ("cls", "qualified"),
        [
            (ormixpy_cpp.OrmixException, "ormixpy_cpp.OrmixException"),
            (ormixpy_cpp.OrmixPyException, "ormixpy.OrmixPyException"),
        ],
    )
    def test_qualified_names(self, cls, qualified):
        assert f"{cls.__module__}.{cls.__qualname__}" == qualified

    @pytest.mark.parametrize("cls", [ormixpy_cpp.OrmixException, ormixpy_cpp.OrmixPyException])
    @pytest.mark.parametrize(
        ("args", "code", "text"),
        [
            (("Error code: 42, message: x", 42), 42, "Error code: 42, message: x"),
            (("only a message",), None, "only a message"),
            ((), None, ""),
            ((7, "not a code but kept"), "not a code but kept", "7"),
        ],
    )
    def test_code_and_str(self, cls, args, code, text):
        e = cls(*args)
        assert e.code == code
        assert str(e) == text
        assert e.args == args

    def test_code_is_read_only(self):
        e = ormixpy_cpp.OrmixException("m", 1)
        with pytest.raises(AttributeError):
            e.code = 2

    def test_package_exposes_the_module_classes(self):
        assert ormixpy.OrmixPyException is ormixpy_cpp.OrmixPyException
        assert ormixpy.OrmixException is ormixpy_cpp.OrmixException
        assert ormixpy.OrmixAPI is ormixpy_cpp.OrmixAPI
        assert isinstance(ormixpy.__version__, str)
        assert set(ormixpy.__all__) >= {"OrmixAPI", "OrmixException", "OrmixPyException"}
        assert (pathlib.Path(ormixpy.__file__).parent / "py.typed").exists()


class TestIntVector:
    def test_list_protocol(self):
        v = ormixpy_cpp.int_vector([3, 1, 2])
        assert len(v) == 3 and bool(v) and list(v) == [3, 1, 2]
        v.append(-5)
        v.extend([7, 8])
        v.insert(0, 9)
        assert list(v) == [9, 3, 1, 2, -5, 7, 8]
        assert v[-1] == 8 and list(v[1:3]) == [3, 1]
        v[0] = 10
        del v[1]
        assert 10 in v and 3 not in v
        assert v.pop() == 8 and v.pop(0) == 10
        assert v.count(1) == 1
        v.remove(1)
        assert list(v) == [2, -5, 7]
        assert v == ormixpy_cpp.int_vector([2, -5, 7]) and v != ormixpy_cpp.int_vector()
        copy = ormixpy_cpp.int_vector(v)
        v.clear()
        assert not v and list(copy) == [2, -5, 7]
        assert repr(copy) == "int_vector[2, -5, 7]"

    @pytest.mark.parametrize("bad", [2**31, -(2**31) - 1, 1.5, "1", None])
    def test_refuses_values_that_are_not_int32(self, bad):
        # Arguments fail to convert (TypeError); items of the iterable constructor fail the
        # binding library's cast (RuntimeError). Either way nothing is stored.
        v = ormixpy_cpp.int_vector([1])
        with pytest.raises(TypeError):
            v.append(bad)
        with pytest.raises(TypeError):
            v[0] = bad
        with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type"):
            ormixpy_cpp.int_vector([bad])
        assert list(v) == [1]

    def test_accepts_the_int32_bounds_and_index_objects(self):
        class Index:
            def __index__(self):
                return 5

        v = ormixpy_cpp.int_vector([-(2**31), 2**31 - 1, True, Index()])
        assert list(v) == [-(2**31), 2**31 - 1, 1, 5]


def test_identifier_info_has_no_constructor():
    with pytest.raises(TypeError):
        ormixpy_cpp.identifier_info()


def test_import_under_another_python_fails_with_the_version_message():
    """The module built for 3.14 refuses to initialise under 3.13, naming both versions."""
    path = ormixpy_cpp.__file__
    script = (
        "import importlib.machinery, importlib.util, sys\n"
        f"loader = importlib.machinery.ExtensionFileLoader('ormixpy_cpp', {path!r})\n"
        "spec = importlib.util.spec_from_loader('ormixpy_cpp', loader)\n"
        "try:\n"
        "    importlib.util.module_from_spec(spec)\n"
        "except ImportError as e:\n"
        "    print(e)\n"
        "    print(sys.version)\n"
    )
    out = subprocess.run(["python3.13", "-c", script], capture_output=True, text=True, check=True,
                         env={**os.environ, "PYTHONPATH": ""})
    message, version = out.stdout.splitlines()[:2]
    assert version.startswith("3.13")
    assert message == (
        "Python version mismatch: module was compiled for Python 3.14, but the interpreter version is "
        f"incompatible: {version}."
    )
