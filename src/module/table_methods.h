// The API object's table and dictionary methods, as the module binds them: each checks the object,
// reads its options dictionary once into the typed record and hands the work to the table exchange.
#pragma once

#include "project/pybind_text.h"

#include <string>
#include <vector>

class OrmixAPI;

namespace ormixpy {

namespace py = pybind11;

py::dict get_values(OrmixAPI& api, const std::wstring& name);
py::object get_values_dataframe_arrow(OrmixAPI& api, const std::wstring& name, const py::dict& options);
py::object get_multi_values_dataframe_arrow(OrmixAPI& api, const std::vector<std::wstring>& names, bool write_defaults,
                                            const py::dict& options);
void add_values_dataframe_arrow(OrmixAPI& api, const std::wstring& name, const py::object& table,
                                const py::dict& options);
void multi_add_values_dataframe_arrow(OrmixAPI& api, const py::object& table, const py::dict& options);
void add_values(OrmixAPI& api, const std::wstring& name, const py::dict& values, const py::dict& options);

}  // namespace ormixpy
