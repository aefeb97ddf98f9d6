"""Python data bridge to a model of the Ormix modelling runtime.

The native module ``ormixpy_cpp`` holds the API object and all data paths; this package
re-exports what users need.
"""

from ormixpy_cpp import OrmixAPI, OrmixException, OrmixPyException

__version__ = "0.1.0"

__all__ = ["OrmixAPI", "OrmixException", "OrmixPyException", "__version__"]
