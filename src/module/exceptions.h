// The Python exception classes OrmixException and OrmixPyException and the translator that
// raises them for the C++ exceptions of the same names: args == (message, code), and the C++
// exception's reason ("unknown_element", see ORMIX_ERROR_REASONS) and subject as the attributes
// reason, identifier, element and set_name (None when the raise site did not know them).
#pragma once

#include "project/pybind_text.h"

namespace ormixpy {

// Creates both classes, stores them as module attributes and puts the translator at the front
// of the binding library's translator list.
void register_exceptions(pybind11::module_& m);

}  // namespace ormixpy
