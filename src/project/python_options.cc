#include "project/python_options.h"

namespace ormix_project {

std::string type_name(py::handle value) {
  PyTypeObject* type = Py_TYPE(value.ptr());
  return type->tp_name;  // "numpy.ndarray" for extension types, "int" for built-ins
}

void ReasonedError::set_error() const {
  const std::string_view message = what();
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  PyObject* instance = text != nullptr ? PyObject_CallOneArg(type_, text) : nullptr;
  Py_XDECREF(text);
  if (instance == nullptr) return;  // the failed call's error stands
  const std::string_view name = reason_name(reason_);
  PyObject* reason = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
  if (reason == nullptr || PyObject_SetAttrString(instance, "reason", reason) != 0) PyErr_Clear();
  Py_XDECREF(reason);
  PyErr_SetObject(type_, instance);
  Py_DECREF(instance);
}

void raise_type_error(const std::string& message, ErrorReason reason) {
  throw ReasonedError(PyExc_TypeError, message, reason);
}

void raise_value_error(const std::string& message, ErrorReason reason) {
  throw ReasonedError(PyExc_ValueError, message, reason);
}

namespace {

// The value of `key` in `options` (a new reference), or none when the dictionary lacks it. One
// lookup; an empty dictionary, the usual case, makes no key object at all.
py::object option_value(const py::dict& options, const char* key) {
  if (PyDict_GET_SIZE(options.ptr()) == 0) return py::object();
  PyObject* found = nullptr;
  if (PyDict_GetItemStringRef(options.ptr(), key, &found) < 0) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(found);
}

}  // namespace

bool option_flag(const py::dict& options, const char* key, bool missing) {
  const py::object value = option_value(options, key);
  if (!value) return missing;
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
  const py::object value = option_value(options, key);
  if (!value) return missing;
  if (!py::isinstance<py::str>(value)) {
    raise_type_error("Option '" + std::string(key) + "' must be a str, not " + type_name(value));
  }
  return value.cast<std::string>();
}

}  // namespace ormix_project
