// Helpers shared by the two dictionary conversions (dict_to_table.cc, identifier_to_dict.cc).
#pragma once

#include "project/pybind_text.h"

#include <cstdint>
#include <string>
#include <vector>

class OrmixAPI;

namespace ormix_tables {

namespace py = pybind11;

// The class datetime.datetime, imported on first use and kept for the life of the process (never
// released, so that nothing touches it after the interpreter has ended).
inline py::handle datetimeClass() {
  static PyObject* cls = nullptr;
  if (cls == nullptr) cls = py::object(py::module_::import("datetime").attr("datetime")).release().ptr();
  return cls;
}

// The column names of the dictionary table of identifier `name`: the domain indices, then the name.
std::vector<std::wstring> dictionaryColumns(OrmixAPI& api, const std::wstring& name);

}  // namespace ormix_tables
