// The extension module ormixpy_cpp: version gate, multi-phase initialisation and the exec step.
#include "project/pybind_text.h"

#include <arrow/python/pyarrow.h>

#include <stdexcept>

#include "module/bindings.h"
#include "module/codes.h"
#include "module/exceptions.h"
#include "module/version_gate.h"

namespace py = pybind11;

// The exec step: runs once per module object.
PYBIND11_MODULE_EXEC(ormixpy_cpp, m) {
  if (arrow::py::import_pyarrow() != 0) throw std::runtime_error("Failed to import pyarrow C++ API");
  ormixpy::register_types(m);
  ormixpy::register_exceptions(m);
  ormixpy::register_codes(m);
}

// The module definition, refused by sub-interpreters and not declared free of the GIL. The version
// check comes first so that nothing is touched under a foreign interpreter.
extern "C" [[maybe_unused]] PYBIND11_EXPORT PyObject* PyInit_ormixpy_cpp() {
  const char* running = Py_GetVersion();
  if (!ormixpy::python_version_compatible(running)) {
    PyErr_Format(PyExc_ImportError,
                 "Python version mismatch: module was compiled for Python %s, but the interpreter version is "
                 "incompatible: %s.",
                 ormixpy::kCompiledPythonVersion, running);
    return nullptr;
  }
  try {
    py::detail::ensure_internals();
    static py::detail::slots_array slots =
        py::detail::init_slots(&pybind11_exec_ormixpy_cpp, py::multiple_interpreters::not_supported());
    static PyModuleDef def{PyModuleDef_HEAD_INIT, "ormixpy_cpp", nullptr, 0,      nullptr,
                           slots.data(),          nullptr,       nullptr, nullptr};
    return PyModuleDef_Init(&def);
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
  return nullptr;
}
