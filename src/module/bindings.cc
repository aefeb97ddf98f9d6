#include "module/bindings.h"

#include <pybind11/stl.h>
#include <pybind11/stl_bind.h>

#include "project/ormix_api.h"

namespace py = pybind11;

namespace ormixpy {

void register_types(py::module_& m) {
  py::bind_vector<int_vector>(m, "int_vector");
  py::bind_map<all_model_identifiers_map>(m, "all_model_identifiers_map");

  py::class_<identifier_info>(m, "identifier_info")
      .def_readonly("me_handle", &identifier_info::me_handle)
      .def_readonly("me_type", &identifier_info::me_type)
      .def_readonly("data_handle", &identifier_info::data_handle)
      .def_readonly("ormix_type", &identifier_info::ormix_type)
      .def_readonly("dimension", &identifier_info::dimension)
      .def_readonly("flags", &identifier_info::flags)
      .def_readonly("storage_type", &identifier_info::storage_type)
      .def_readonly("procedure_handle", &identifier_info::procedure_handle)
      // The record's own vector, kept alive by the record (not a copy).
      .def_property_readonly(
          "procedure_args_types", [](identifier_info& self) -> int_vector& { return self.procedure_args_types; },
          py::return_value_policy::reference_internal);

  py::class_<OrmixAPI> api(m, "OrmixAPI");
  // Methods are registered in this order as their bodies are built.
  (void)api;
}

}  // namespace ormixpy
