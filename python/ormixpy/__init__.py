"""Python data bridge to a model of the Ormix modelling runtime.

Open a project with :func:`ormixpy.open` and work with its identifiers by name::

    import ormixpy

    with ormixpy.open("examples/transport/model.json") as model:
        model["Distance"]["Paris", "Rome"] = 1420.0
        run = model.run("PriceRoutes", rate=1.25)
        costs = model["Cost"].to_arrow()

The native module ``ormixpy_cpp`` holds the API object and all data paths; its class
``OrmixAPI`` and its exceptions ``OrmixException`` and ``OrmixPyException`` are the low-level API,
re-exported here unchanged.
"""

from ormixpy._errors import (
    ArgumentError,
    DataError,
    Error,
    ModelLoadError,
    ProcedureError,
    ProjectClosedError,
    ProjectOpenError,
    RunInterrupted,
    RunTimeout,
    UnknownElementError,
    UnknownIdentifierError,
)
from ormixpy._identifiers import Calendar, Identifier, Index, Parameter, Set
from ormixpy._messages import Location, RuntimeMessage
from ormixpy._model import Model, open
from ormixpy._procedures import Argument, Procedure, RunResult
from ormixpy_cpp import OrmixAPI, OrmixException, OrmixPyException

__version__ = "0.1.0"

__all__ = [
    "open",
    "Model",
    "Identifier",
    "Set",
    "Calendar",
    "Index",
    "Parameter",
    "Procedure",
    "Argument",
    "RunResult",
    "RuntimeMessage",
    "Location",
    "Error",
    "UnknownIdentifierError",
    "UnknownElementError",
    "DataError",
    "ModelLoadError",
    "ProjectClosedError",
    "ProjectOpenError",
    "ProcedureError",
    "ArgumentError",
    "RunInterrupted",
    "RunTimeout",
    "OrmixAPI",
    "OrmixException",
    "OrmixPyException",
    "__version__",
]
