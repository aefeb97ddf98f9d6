#include "module/bindings.h"

#include <pybind11/stl.h>
#include <pybind11/stl_bind.h>

#include "module/value_caster.h"
#include "project/model_queries.h"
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

  // Methods of the Python layer (ormixpy.Model), registered after the methods above.
  api.def("identifier_names", &ormix_project::identifier_names,
          "The names in the identifier registry: those declared in the model tree in declaration order,\n"
          "then the others (exposed names, range sets the walk added) by name. Makes no host call.");
  api.def(
      "identifier_domain",
      [](OrmixAPI& self, const std::wstring& name) {
        std::vector<std::pair<std::wstring, std::wstring>> positions;
        for (auto& p : ormix_project::identifier_domain(self, name)) positions.emplace_back(p.index, p.set);
        return positions;
      },
      py::arg("name"),
      "The index domain of a parameter, variable or constraint: one (index name, set name) pair per\n"
      "index, in index order. Empty for scalars, sets, indices and procedures.");
  api.def("element_numbers", &ormix_project::element_numbers, py::arg("name"), py::arg("elements"),
          "The element numbers of ``elements`` at the index positions of identifier ``name`` (one name\n"
          "per index, in index order; a datetime.datetime for a position over a calendar), as the tuple\n"
          "that get_value and add_value take. For a set or index: the number of one member. Elements are\n"
          "looked up, never created: a name that the set lacks raises the runtime's error (code 103).\n"
          "Costs one lookup per index, whatever the identifier's size.");
  api.def("value_count", &ormix_project::value_count, py::arg("name"),
          "The number of values the identifier holds now (the members of a set or index).");
  api.def("is_calendar", &ormix_project::is_calendar, py::arg("name"),
          "Whether a set or index runs over a calendar, or an element parameter's range is a calendar.");
  api.def("index_set", &ormix_project::index_set, py::arg("name"), "The name of the set an index runs over.");
  api.def(
      "range_set",
      [](OrmixAPI& self, const std::wstring& name) {
        self.ensure_current("range_set");
        return self.range_set_name(name);
      },
      py::arg("name"),
          "The name of the range set of an element parameter (for an index: its root set); '' when none.");
  api.def("head_values", &ormix_project::head_values, py::arg("name"), py::arg("count"),
          "The first ``count`` values of an identifier in element order, as (tuple of element names, value)\n"
          "pairs; for a set or index its first members as ((name,), None). Reads ``count`` values only.");
  api.def(
      "procedure_arguments",
      [](OrmixAPI& self, const std::wstring& name) {
        std::vector<std::tuple<std::wstring, std::int32_t, std::wstring>> arguments;
        for (auto& a : ormix_project::procedure_arguments(self, name)) arguments.emplace_back(a.name, a.word, a.range);
        return arguments;
      },
      py::arg("name"),
      "The declared arguments of a procedure, in order: (name, argument word, range set name). The word\n"
      "holds the kind in bits 0-3 (1 double, 2 integer or element, 4 string), the mode in bits 4-5\n"
      "(0x10 input, 0x20 output, 0x30 inout), 0x80 for an optional argument and the argument's\n"
      "identifier type from bit 16 (31: an element argument, whose range set is the third item).");
  api.def("run_procedure_values", &ormix_project::run_procedure_values, py::arg("name"), py::arg("values"),
          "Runs a procedure with one value per declared argument, in declaration order: None leaves an\n"
          "optional (or output-only) argument out, a float goes to a double, an int to an integer, a str to\n"
          "a string or to an element by name. Returns (result, outputs): outputs holds, per argument, the\n"
          "value an output or inout argument has after the run (an element as its name), None for inputs.\n"
          "The interpreter lock is released while the procedure runs.");
}

}  // namespace ormixpy
