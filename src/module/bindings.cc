#include "module/bindings.h"

#include <pybind11/stl.h>
#include <pybind11/stl_bind.h>

#include "module/value_caster.h"
#include "project/ormix_api.h"

namespace py = pybind11;

namespace pybind11::detail {

// An OrmixAPI instance whose construction did not complete (made with __new__ alone, or whose
// __init__ raised) holds no object. It does not convert, so every method refuses it with TypeError
// instead of running on memory that holds no API object.
template <>
class type_caster<OrmixAPI> : public type_caster_base<OrmixAPI> {
 public:
  bool load(handle src, bool convert) {
    if (src && isinstance<OrmixAPI>(src)) {
      auto v_h = reinterpret_cast<instance*>(src.ptr())->get_value_and_holder(get_type_info(typeid(OrmixAPI)), false);
      if (!v_h || !v_h.holder_constructed()) return false;
    }
    return type_caster_base<OrmixAPI>::load(src, convert);
  }
};

}  // namespace pybind11::detail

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

  // Methods in their registration order; every parameter is positional. Methods that return a
  // registry record hand Python a copy.
  py::class_<OrmixAPI> api(m, "OrmixAPI");
  api.def(py::init<const std::string&, const std::wstring&, bool>());
  api.def("add_attribute", &OrmixAPI::add_attribute);
  api.def("get_attribute", &OrmixAPI::get_attribute);
  api.def("create_procedure", &OrmixAPI::create_procedure);
  api.def("run_procedure", &OrmixAPI::run_procedure);
  api.def("create_identifier", &OrmixAPI::create_identifier);
  api.def("data_version", &OrmixAPI::data_version);
  api.def("get_value", &OrmixAPI::get_value);
  api.def("add_value", &OrmixAPI::add_value);
  api.def("get_set_values", &OrmixAPI::get_set_values);
  api.def("add_set_values", &OrmixAPI::add_set_values);
  api.def("get_values", &OrmixAPI::get_values);
  // The export methods take an options dictionary as a last, optional argument.
  api.def("get_values_dataframe_arrow", &OrmixAPI::get_values_dataframe_arrow_options, py::arg(), py::arg(),
          py::arg("options") = py::dict());
  api.def("get_multi_values_dataframe_arrow", &OrmixAPI::get_multi_values_dataframe_arrow_options, py::arg(),
          py::arg(), py::arg(), py::arg("options") = py::dict());
  api.def("add_values_dataframe_arrow", &OrmixAPI::add_values_dataframe_arrow);
  api.def("multi_add_values_dataframe_arrow", &OrmixAPI::multi_add_values_dataframe_arrow);
  api.def("add_values", &OrmixAPI::add_values);
  api.def("identifier_empty", &OrmixAPI::identifier_empty);
  api.def("get_identifier_cardinality", &OrmixAPI::get_identifier_cardinality);
  api.def("get_exposed_identifiers", &OrmixAPI::get_exposed_identifiers);
  api.def("walk_model", &OrmixAPI::walk_model);
  api.def("get_identifier_info", [](OrmixAPI& self, const std::wstring& name, bool create) -> identifier_info {
    return self.get_identifier_info(name, create);
  });
  api.def("clear_identifier_info_map", &OrmixAPI::clear_identifier_info_map);
}

}  // namespace ormixpy
