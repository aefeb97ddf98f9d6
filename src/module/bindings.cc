/*
 * Makes the C++ API object usable from Python through pybind11. A custom type caster stops
 * half-constructed OrmixAPI instances from converting, so every bound method rejects them before
 * any code runs. ArrowTable and ArrowTableOrNone only carry a pyarrow object, and exist so that
 * signatures can show a readable result type. register_types binds the container types and
 * identifier_info before OrmixAPI, then the API's constructor and its methods. The first methods
 * forward to OrmixAPI members or to free functions that take the API as their first argument. The
 * rest are the ormix_project queries behind ormixpy.Model, several through lambdas that reshape
 * their C++ results into tuples and lists.
 */
#include "module/bindings.h"

#include <pybind11/stl.h>
#include <pybind11/stl_bind.h>

#include <tuple>
#include <vector>

#include "module/table_methods.h"
#include "module/value_caster.h"
#include "project/model_queries.h"
#include "project/ormix_api.h"
#include "project/run_control.h"

namespace py = pybind11;

namespace pybind11::detail {

// An OrmixAPI instance whose construction did not complete (made with __new__ alone, or whose
// __init__ raised) holds no object. It does not convert, so every method refuses it with TypeError
// instead of running on memory that holds no API object.
template <>
class type_caster<OrmixAPI> : public type_caster_base<OrmixAPI> {
 public:
  // Returning false does not raise by itself. pybind11 treats the argument as unconvertible, tries
  // any other overload and then raises TypeError listing the accepted signatures. Objects that are
  // not OrmixAPI instances skip this check and meet only the base loader's own rules.
  bool load(handle src, bool convert) {
    if (src && isinstance<OrmixAPI>(src)) {
      // The false argument asks for an empty result instead of an exception when the instance has
      // no slot for OrmixAPI. An empty slot and an unconstructed holder are both refused.
      auto v_h = reinterpret_cast<instance*>(src.ptr())->get_value_and_holder(get_type_info(typeid(OrmixAPI)), false);
      if (!v_h || !v_h.holder_constructed()) return false;
    }
    // Reached for non-instances and for fully constructed instances, so on the normal path the
    // check costs only one lookup.
    return type_caster_base<OrmixAPI>::load(src, convert);
  }
};

}  // namespace pybind11::detail

namespace ormixpy {

// Results that are pyarrow tables, named so in signatures and the type stub.
class ArrowTable : public py::object {
 public:
  // Wraps the given object as it is; nothing checks that it is a pyarrow table. The class exists
  // so that handle_type_name below can name it in signatures.
  explicit ArrowTable(py::object o) : py::object(std::move(o)) {}
};
// The same wrapper for results that may be None; None stays None inside it and reaches Python
// unchanged.
class ArrowTableOrNone : public py::object {
 public:
  explicit ArrowTableOrNone(py::object o) : py::object(std::move(o)) {}
};

}  // namespace ormixpy

namespace pybind11::detail {
// pybind11 writes this text into signatures and docstrings wherever the wrapper is the return
// type, in place of the C++ class name.
template <>
struct handle_type_name<ormixpy::ArrowTable> {
  static constexpr auto name = const_name("pyarrow.Table");
};
template <>
struct handle_type_name<ormixpy::ArrowTableOrNone> {
  static constexpr auto name = const_name("pyarrow.Table | None");
};
}  // namespace pybind11::detail

namespace ormixpy {

// Order matters for signatures. pybind11 looks up a type's Python name when a function is defined,
// so int_vector must be registered before the property that returns it and before the methods that
// take it.
void register_types(py::module_& m) {
  py::bind_vector<int_vector>(m, "int_vector");
  py::bind_map<all_model_identifiers_map>(m, "all_model_identifiers_map");

  // No constructor is bound, so Python cannot create a record; records reach Python only as
  // results of the API's methods, and every field is read-only.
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

  // Methods in their registration order. Parameters have names (positional calls work as before);
  // run_procedure's name is positional only, so that a procedure argument may be called "name".
  // Methods that return a registry record hand Python a copy.
  py::class_<OrmixAPI> api(m, "OrmixAPI",
                           "One attached runtime and its open project: the identifier registry and every data path.\n"
                           "Most programs use ormixpy.open() instead, which walks the model and names things.");
  // The three values go in this order to OrmixAPI's constructor. None has a default, so every one
  // must be supplied.
  api.def(py::init<const std::string&, const std::wstring&, bool>(), py::arg("library_dir"), py::arg("project"),
          py::arg("extra_handle_flag"),
          "Attaches to the runtime library in ``library_dir`` (the loader's search path is tried first)\n"
          "and opens ``project``. With an empty ``library_dir`` no project is opened: the object works\n"
          "with the project the runtime has open. ``extra_handle_flag`` adds 0x2000 to every handle's flags.");
  api.def("add_attribute", &OrmixAPI::add_attribute, py::arg("node"), py::arg("text"), py::arg("attribute"),
          "Sets text attribute number ``attribute`` of model-tree node ``node`` to ``text``.");
  api.def("get_attribute", &OrmixAPI::get_attribute, py::arg("node"), py::arg("attribute"),
          "Text attribute number ``attribute`` of model-tree node ``node``.");
  api.def("create_procedure", &OrmixAPI::create_procedure, py::arg("name"),
          "A new procedure handle and its argument words. The handle is the caller's: the object never\n"
          "deletes it and reports it at its end.");
  // Arguments before py::pos_only cannot be passed by keyword. A keyword argument called name is
  // therefore not taken by this parameter and is left for the procedure's own arguments.
  api.def("run_procedure", &OrmixAPI::run_procedure, py::arg("name"), py::pos_only(),
          "Runs procedure ``name`` and returns its integer result. Keyword arguments are matched by\n"
          "POSITION to the procedure's arguments, whatever their keywords; output arguments are not read\n"
          "back (ormixpy.Model.run binds by name and returns them).");
  api.def("create_identifier", &OrmixAPI::create_identifier, py::arg("name"),
          "A new data handle of identifier ``name``; the caller's (never deleted by the object).");
  api.def("data_version", &OrmixAPI::data_version, py::arg("name"),
          "A number that grows with every change of the identifier's data.");
  api.def("get_value", &OrmixAPI::get_value, py::arg("name"), py::arg("tuple"),
          "The value of ``name`` at ``tuple`` (an int_vector of element numbers; empty for a scalar):\n"
          "float, int, str, an element name, or a datetime.datetime for a calendar element.");
  api.def("default_value", &OrmixAPI::default_value, py::arg("name"),
          "The default of a parameter, variable or constraint (the value of every tuple that holds none), as\n"
          "the runtime reports it: float or int for numbers, str for texts; for an element parameter the\n"
          "element as get_value gives it, \"\" when the default is no element.");
  api.def("add_value", &OrmixAPI::add_value, py::arg("name"), py::arg("tuple"), py::arg("value"), py::arg("options"),
          "Writes one value at ``tuple``. Unless ``options`` holds a true \"update\", the identifier is\n"
          "emptied first and then holds only this value.");
  api.def("get_set_values", &OrmixAPI::get_set_values, py::arg("name"), "The element names of a set, in set order.");
  api.def("add_set_values", &OrmixAPI::add_set_values, py::arg("name"), py::arg("names"),
          "Replaces the set's elements by ``names`` and returns their element numbers, in the order given.");
  api.def("add_set_elements", &OrmixAPI::add_set_elements, py::arg("name"), py::arg("names"),
          "Adds ``names`` to the set (and its supersets), keeping its other elements, and returns their element "
          "numbers, in the order given; a refused name leaves the set as it was.");
  // A free function whose first parameter is the API object binds as a method, with self passed in
  // that parameter; the same holds for the other free functions below.
  api.def("get_values", &get_values, py::arg("name"),
          "The identifier as a dict: element keys (a name, a tuple of names, () for a scalar) to values.");
  // The export methods take an options dictionary as a last, optional argument.
  api.def(
      "get_values_dataframe_arrow",
      [](OrmixAPI& self, const std::wstring& name, const std::vector<std::wstring>& /*columns*/,
         const py::dict& options) { return ArrowTable(get_values_dataframe_arrow(self, name, options)); },
      py::arg("name"), py::arg("columns"), py::arg("options") = py::dict(),
      "The identifier as a pyarrow.Table: index columns, then its value column, one row per value.\n"
      "``columns`` is unused; pass []. Options: {\"categorical\": True} writes index and element columns as\n"
      "dictionary columns in set order.");
  api.def(
      "get_multi_values_dataframe_arrow",
      [](OrmixAPI& self, const std::vector<std::wstring>& names, const std::vector<std::wstring>& /*columns*/,
         bool write_defaults, const py::dict& options) {
        // The lambda drops columns and passes the rest on. A None result is wrapped unchanged and
        // reaches Python as None.
        return ArrowTableOrNone(get_multi_values_dataframe_arrow(self, names, write_defaults, options));
      },
      py::arg("names"), py::arg("columns"), py::arg("write_defaults"), py::arg("options") = py::dict(),
      "Several identifiers of one index domain as one pyarrow.Table (None for an empty list). Cells\n"
      "without a value are null, or the default with ``write_defaults``. ``columns`` is unused; pass [].\n"
      "Options as for get_values_dataframe_arrow.");
  api.def("add_values_dataframe_arrow", &add_values_dataframe_arrow, py::arg("name"), py::arg("table"),
          py::arg("options"),
          "Imports ``table`` (a pyarrow.Table or any __arrow_c_stream__ object) after checking that a column\n"
          "maps to ``name``. Options: \"mapping\", \"extendType\" (\"extend\", \"filter\", \"error\"),\n"
          "\"validationType\", \"update\"; strictness, checked before anything changes: \"nulls\" (\"skip\",\n"
          "\"error\"), \"integers\" (\"round\", \"exact\"), \"duplicates\" (\"last\", \"error\").");
  api.def("multi_add_values_dataframe_arrow", &multi_add_values_dataframe_arrow, py::arg("table"), py::arg("options"),
          "Imports every column of ``table`` into the identifier it names (see add_values_dataframe_arrow).");
  api.def("add_values", &add_values, py::arg("name"), py::arg("values"), py::arg("options"),
          "Writes the identifier from a dict keyed like get_values's result, with the options of the import.");
  // This method and get_identifier_cardinality take a data handle, such as one from
  // create_identifier, not a name.
  api.def("identifier_empty", &OrmixAPI::identifier_empty, py::arg("handle"),
          "Removes every value of the identifier behind a data handle.");
  api.def("get_identifier_cardinality", &OrmixAPI::get_identifier_cardinality, py::arg("handle"),
          "The number of indices of the identifier behind a data handle (not its number of values).");
  api.def("get_exposed_identifiers", &OrmixAPI::get_exposed_identifiers, py::arg("set_name"),
          "The element names of a set, in set order.");
  api.def("walk_model", &OrmixAPI::walk_model, py::arg("root"), py::arg("exposed_set"),
          "Fills the identifier registry from the model tree (``root`` 0: the whole model) and the names\n"
          "listed in set ``exposed_set``. Call it once before any data call.");
  // Returning by value makes pybind11 move a fresh copy into a Python object that it owns. The
  // result is detached from the registry, so later changes to the record do not reach it.
  api.def(
      "get_identifier_info",
      [](OrmixAPI& self, const std::wstring& name, bool create) -> identifier_info {
        return self.get_identifier_info(name, create);
      },
      py::arg("name"), py::arg("create"),
      "A copy of the registry record of ``name``; with ``create`` its handles are made on first use.");
  api.def("clear_identifier_info_map", &OrmixAPI::clear_identifier_info_map,
          "Deletes every handle the registry holds and empties it; walk the model again afterwards.");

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
        // The guard returned by ensure_current is kept in call until the lambda returns, so it
        // spans the range_set_name lookup.
        const auto call = self.ensure_current("range_set");
        return self.range_set_name(name);
      },
      py::arg("name"), "The name of the range set of an element parameter (for an index: its root set); '' when none.");
  api.def("head_values", &ormix_project::head_values, py::arg("name"), py::arg("count"),
          "The first ``count`` values of an identifier in element order, as (tuple of element names, value)\n"
          "pairs; for a set or index its first members as ((name,), None). Reads ``count`` values only.");
  api.def(
      "procedure_arguments",
      [](OrmixAPI& self, const std::wstring& name) {
        // Flattens each declared argument into a (name, word, range) tuple. Worked word: 0x12 has
        // kind 2 (integer or element) in bits 0-3 and 0x10 (input) in bits 4-5. An input element
        // argument adds 31 << 16, which gives 0x1F0012.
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
  // The API object is unused. The stop request goes to ormix_project, which acts for the whole
  // process, not for this instance.
  api.def(
      "interrupt_execution", [](OrmixAPI&) { return ormix_project::request_stop(); },
      "Asks the procedure runs in progress to stop; returns whether one was in progress (without one it\n"
      "does nothing, and no later run is stopped by it). Callable from any thread while another thread\n"
      "runs a procedure of this object; it does not wait. The runtime runs one project, so every run\n"
      "in progress in the process stops; each fails with the runtime's error for a stopped run.");
  // Also ignores self: the answer is kept per calling thread, not per API object.
  api.def(
      "last_run_interrupted", [](OrmixAPI&) { return ormix_project::last_run_interrupted(); },
      "Whether the last procedure run made by the calling thread failed after a stop was asked of it\n"
      "(interrupt_execution, or a SIGINT during the run).");
  api.def(
      "take_runtime_messages",
      [](OrmixAPI& self) {
        // Held for the whole conversion below, like the guard in range_set.
        const auto call = self.ensure_current("take_runtime_messages");
        using Location = std::tuple<std::wstring, std::wstring, std::int32_t>;
        std::vector<std::tuple<std::int32_t, std::wstring, std::wstring, std::wstring, std::wstring, std::int32_t,
                               std::vector<Location>>>
            messages;
        // The range-for keeps the returned list alive until the loop ends, so moving its strings
        // into the tuples is valid and avoids copies. Locations are flattened the same way into
        // (node, attribute, line).
        for (auto& m : ormix_project::take_runtime_messages(self)) {
          std::vector<Location> locations;
          for (auto& l : m.locations) locations.emplace_back(std::move(l.node), std::move(l.attribute), l.line);
          messages.emplace_back(m.severity, std::move(m.code), std::move(m.category), std::move(m.text),
                                std::move(m.file), m.column, std::move(locations));
        }
        // Becomes a list of 7-tuples, each with its locations nested as a list of 3-tuples, in the
        // order take_runtime_messages gave them.
        return messages;
      },
      "Reads and clears the runtime's error list: one (severity, code, category, text, file, column,\n"
      "locations) per entry, oldest first, with locations a list of (node, attribute, line). Severity\n"
      "1 is an error, 2 a warning, 3 information. Empty for a runtime without an error list.");
}

}  // namespace ormixpy
