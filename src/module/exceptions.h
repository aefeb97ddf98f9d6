// The Python exception classes OrmixException and OrmixPyException and the translator that
// raises them for the C++ exceptions of the same names.
#pragma once

#include <pybind11/pybind11.h>

namespace ormixpy {

// Creates both classes, stores them as module attributes and puts the translator at the front
// of the binding library's translator list.
void register_exceptions(pybind11::module_& m);

}  // namespace ormixpy
