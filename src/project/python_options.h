// Reading the values of options dictionaries and data dictionaries from Python objects.
//
// A value that does not fit raises TypeError naming the option key (or the caller names the
// identifier) and the type it received, instead of the binding library's bare cast message.
#pragma once

#include "project/pybind_text.h"

#include <string>

#include "values/ormix_exception.h"

namespace ormix_project {

namespace py = pybind11;

// The name of the value's type, as Python shows it (int, str, list, numpy.ndarray, ...).
std::string type_name(py::handle value);

// The option `key` as a flag: false when the dictionary lacks it, otherwise the value's Python
// truth value ("yes" and [1] are true, 0, "" and None false). A value without one (its __bool__
// raises) raises TypeError naming the key and the type.
bool option_flag(const py::dict& options, const char* key, bool missing = false);

// The option `key` as text; `missing` when the dictionary lacks it. A value that is not a str
// raises TypeError naming the key and the type.
std::string option_text(const py::dict& options, const char* key, const std::string& missing);

// A TypeError or ValueError whose instance carries, like the module's own exceptions, the reason's
// name as `reason`. Thrown like the binding library's own errors, so also without the interpreter
// lock; the Python exception is made when it reaches Python.
class ReasonedError : public py::builtin_exception {
 public:
  ReasonedError(PyObject* type, const std::string& message, ErrorReason reason)
      : py::builtin_exception(message), type_(type), reason_(reason) {}
  void set_error() const override;

 private:
  PyObject* type_;
  ErrorReason reason_;
};

// Raise TypeError or ValueError with `message` and `reason`.
[[noreturn]] void raise_type_error(const std::string& message, ErrorReason reason = ErrorReason::kInvalidOption);
[[noreturn]] void raise_value_error(const std::string& message, ErrorReason reason = ErrorReason::kInvalidOption);

}  // namespace ormix_project
