#include "project/python_options.h"

namespace ormix_project {

std::string type_name(py::handle value) {
  PyTypeObject* type = Py_TYPE(value.ptr());
  return type->tp_name;  // "numpy.ndarray" for extension types, "int" for built-ins
}

void raise_type_error(const std::string& message) { throw py::type_error(message); }

bool option_flag(const py::dict& options, const char* key, bool missing) {
  const py::str name(key);
  if (!options.contains(name)) return missing;
  const py::object value = options[name];
  const int truth = PyObject_IsTrue(value.ptr());
  if (truth < 0) {
    // The value's own error (numpy's "truth value of an array ... is ambiguous") says why.
    const py::error_already_set error;
    const std::string reason = py::str(error.value()).cast<std::string>();
    raise_type_error("Option '" + std::string(key) + "' must have a truth value, which " + type_name(value) +
                     " has not: " + reason);
  }
  return truth == 1;
}

std::string option_text(const py::dict& options, const char* key, const std::string& missing) {
  const py::str name(key);
  if (!options.contains(name)) return missing;
  const py::object value = options[name];
  if (!py::isinstance<py::str>(value)) {
    raise_type_error("Option '" + std::string(key) + "' must be a str, not " + type_name(value));
  }
  return value.cast<std::string>();
}

}  // namespace ormix_project
