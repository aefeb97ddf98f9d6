#include "module/exceptions.h"

#include <string_view>

#include "project/run_control.h"
#include "values/ormix_exception.h"

namespace py = pybind11;

namespace ormixpy {
namespace {

// Owned references for the life of the process: the module refuses sub-interpreters, so one
// pair of classes serves every raise.
PyObject* g_ormix_exception = nullptr;
PyObject* g_ormix_py_exception = nullptr;

// `code` reads args[1]; None when there is no second argument or reading it fails.
py::object exception_code(py::handle self) {
  try {
    py::tuple args = py::reinterpret_borrow<py::object>(self).attr("args");
    if (args.size() < 2) return py::none();
    return args[1];
  } catch (const py::error_already_set&) {
    return py::none();
  }
}

// str() gives str(args[0]); the empty string when that fails.
py::str exception_str(py::handle self) {
  try {
    py::tuple args = py::reinterpret_borrow<py::object>(self).attr("args");
    return py::str(args[0]);
  } catch (const py::error_already_set&) {
    return py::str("");
  }
}

// The attributes a raise sets on the instance; the class holds None for each, so that an instance
// made in Python (or a reason the raise site did not give) reads None.
constexpr const char* kDetailAttributes[] = {"reason", "identifier", "element", "set_name",   "column",
                                             "row",    "value",      "cell",    "second_row", "elements"};

PyObject* make_exception_class(py::module_& m, const char* qualified_name, const char* attribute) {
  PyObject* cls = PyErr_NewException(qualified_name, nullptr, nullptr);
  if (cls == nullptr) throw py::error_already_set();
  py::handle h(cls);
  py::object property = py::module_::import("builtins").attr("property");
  h.attr("code") = property(py::cpp_function(&exception_code));
  h.attr("__str__") = py::cpp_function(&exception_str, py::is_method(h), py::name("__str__"));
  for (const char* name : kDetailAttributes) h.attr(name) = py::none();
  m.add_object(attribute, h);  // takes its own reference; ours stays for the translator
  return cls;
}

// UTF-8 text as str; a stray invalid byte must not turn the error into a different one.
py::object decoded(std::string_view text) {
  py::object out = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!out) throw py::error_already_set();
  return out;
}

// Sets `name` on the instance when `text` is known (not empty).
void set_detail(py::handle instance, const char* name, std::string_view text) {
  if (!text.empty()) instance.attr(name) = decoded(text);
}

void raise(PyObject* cls, const OrmixException& e) {
  py::object instance = py::handle(cls)(decoded(e.what()), e.code());
  set_detail(instance, "reason", reason_name(e.reason()));
  set_detail(instance, "identifier", e.subject().identifier);
  set_detail(instance, "element", e.subject().element);
  set_detail(instance, "set_name", e.subject().set_name);
  set_detail(instance, "column", e.subject().column);
  if (e.subject().row >= 0) instance.attr("row") = py::int_(e.subject().row);
  set_detail(instance, "value", e.subject().value);
  set_detail(instance, "cell", e.subject().cell);
  if (e.subject().second_row >= 0) instance.attr("second_row") = py::int_(e.subject().second_row);
  if (!e.subject().elements.empty()) {
    py::tuple elements(e.subject().elements.size());
    for (std::size_t i = 0; i < e.subject().elements.size(); ++i) elements[i] = decoded(e.subject().elements[i]);
    instance.attr("elements") = elements;
  }
  PyErr_SetObject(cls, instance.ptr());
}

}  // namespace

void register_exceptions(py::module_& m) {
  g_ormix_exception = make_exception_class(m, "ormixpy_cpp.OrmixException", "OrmixException");
  g_ormix_py_exception = make_exception_class(m, "ormixpy.OrmixPyException", "OrmixPyException");
  py::register_exception_translator([](std::exception_ptr p) {
    if (!p) return;
    try {
      std::rethrow_exception(p);
    } catch (const ormix_project::Interrupted& e) {
      // Python's SIGINT handler decides what a stopped bulk call raises: KeyboardInterrupt by default.
      if (PyErr_CheckSignals() == 0) raise(g_ormix_py_exception, e);
    } catch (const OrmixPyException& e) {  // first: it derives from OrmixException
      raise(g_ormix_py_exception, e);
    } catch (const OrmixException& e) {
      raise(g_ormix_exception, e);
    }
  });
}

}  // namespace ormixpy
