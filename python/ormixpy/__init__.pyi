# Type stub of the package ormixpy: the classes of the native module ormixpy_cpp, re-exported.
from ormixpy_cpp import OrmixAPI as OrmixAPI
from ormixpy_cpp import OrmixException as OrmixException
from ormixpy_cpp import OrmixPyException as OrmixPyException

__version__: str

__all__ = ["OrmixAPI", "OrmixException", "OrmixPyException", "__version__"]
