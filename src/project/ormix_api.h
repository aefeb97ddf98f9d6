// The API object: one attached host runtime, its project, and the identifier registry.
//
// Every operation calls the host through `host` and passes the host's status to handle_error,
// which throws OrmixException (host errors) for anything but 1. Errors the system finds itself
// are OrmixPyException with code 100 and a message starting with the operation's name in brackets.
#pragma once

#include "project/pybind_text.h"

#include <pybind11/stl_bind.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "host/ormix_interface.h"
#include "values/ormix_exception.h"

namespace py = pybind11;

using int_vector = std::vector<std::int32_t>;

// The registry record of one identifier. A new record holds the values given here.
struct identifier_info {
  std::int32_t me_handle = 0;          // model-editor node; -1 for a range set the walk added
  std::int32_t data_handle = -1;       // identifier data handle; -1 while none is held
  std::int32_t me_type = 0;            // model-editor node type
  std::int32_t ormix_type = 0;         // host identifier type
  std::int32_t dimension = 0;          // value count when the data handle was made
  std::int32_t flags = 0;              // the identifier's flag word
  std::int32_t storage_type = 0;       // 1 double, 2 integer, 3 element, 4 string
  std::int32_t procedure_handle = -1;  // procedure handle; -1 while none is held
  int_vector procedure_args_types;     // one argument type word per procedure argument
};

using all_model_identifiers_map = std::unordered_map<std::wstring, identifier_info>;

// int_vector and the registry map are bound as their own Python types, not converted to lists.
PYBIND11_MAKE_OPAQUE(int_vector)
PYBIND11_MAKE_OPAQUE(all_model_identifiers_map)

// A single value crossing the binding boundary: str, float, int or any other Python object.
using OrmixValue = std::variant<std::wstring, double, std::int32_t, py::object>;

class OrmixAPI {
 public:
  using Host = ormixifc_2_21::iOrmixT<wchar_t>;

  OrmixAPI(const std::string& library_dir, const std::wstring& project_text, bool extra_handle_flag);
  ~OrmixAPI();
  OrmixAPI(const OrmixAPI&) = delete;
  OrmixAPI& operator=(const OrmixAPI&) = delete;

  // Returns when result is 1; otherwise throws OrmixException with the host's last error.
  void handle_error(std::int32_t result);
  // Throws OrmixPyException "[operation] ..." when the project this object works with is no longer
  // the runtime's: a newer API object opened a project (the runtime keeps one project open, and
  // opening one closes the one before), or the object that opened it closed it. Every bound method
  // calls it first, so that an old object never reads or writes the newer project's identifiers
  // through its cached records or by name.
  //
  // It also serialises the calls on this object: the returned guard holds the object's own lock
  // until the method returns, so that a second thread calling a method of the same object waits
  // (without the interpreter lock, which the first may need to finish) while the first works
  // without the interpreter lock. Calls of one thread nest. Keep the guard for the whole method.
  class CallGuard {
   public:
    explicit CallGuard(std::recursive_mutex& mutex);

   private:
    std::unique_lock<std::recursive_mutex> lock_;
  };
  [[nodiscard]] CallGuard ensure_current(const char* operation) const;
  bool is_current() const;
  Host& hostRef();  // the attached interface object
  const std::shared_ptr<Host>& hostPtr() const { return host; }

  // Identifier registry and small handle operations.
  identifier_info& get_identifier_info(const std::wstring& name, bool create);
  std::int32_t create_identifier(const std::wstring& name);
  std::pair<std::int32_t, int_vector> create_procedure(const std::wstring& name);
  void clear_identifier_info_map();
  std::int32_t data_version(const std::wstring& name);
  void identifier_empty(std::int32_t handle);
  std::int32_t get_identifier_cardinality(std::int32_t handle);
  void add_attribute(std::int32_t node, const std::wstring& text, std::int32_t attribute);
  std::wstring get_attribute(std::int32_t node, std::int32_t attribute);
  std::wstring range_set_name(const std::wstring& name);
  std::wstring attribute_name(std::int32_t handle);  // OrmixAttributeName of a data handle

  // Model walk.
  void walk_model(std::int32_t root, const std::wstring& exposed_set);
  std::vector<std::wstring> get_exposed_identifiers(const std::wstring& set_name);

  // Procedures.
  std::int32_t run_procedure(const std::wstring& name, const py::kwargs& kwargs);

  // Single values and set elements.
  py::object get_value(const std::wstring& name, const int_vector& tuple);
  // The identifier's default, the value of every tuple that holds none, as the runtime reports it:
  // a float or an int for numbers, a str for texts, for an element parameter the element as
  // get_value gives it ("" when the default is no element).
  py::object default_value(const std::wstring& name);
  void add_value(const std::wstring& name, const int_vector& tuple, const OrmixValue& value, const py::dict& options);
  py::list get_set_values(const std::wstring& name);
  int_vector add_set_values(const std::wstring& name, const std::vector<std::wstring>& names);
  // Adds the names to the set (and its supersets), keeping its other elements; a refused name
  // leaves the set as it was. Returns one element number per name, in the given order.
  int_vector add_set_elements(const std::wstring& name, const std::vector<std::wstring>& names);

  // The table and dictionary methods are bound from module/table_methods.h.

  std::int32_t dataHandleCount() const { return data_handle_count; }
  // Handles made or deleted directly through the host (the table exchange's domain queries) are
  // counted here, so that the destructor's warning stays exact.
  void count_data_handles(std::int32_t delta) { data_handle_count += delta; }
  std::int32_t procedureHandleCount() const { return procedure_handle_count; }
  all_model_identifiers_map& identifiers() { return identifier_map; }

 private:
  // The one path of add_set_values (replace: members not named are removed afterwards) and
  // add_set_elements (the other members stay).
  int_vector put_set_elements(const char* operation, const std::wstring& name, const std::vector<std::wstring>& names,
                              bool replace);
  // A new interface object of the runtime library in `library_dir` (or the loader's search path).
  static std::shared_ptr<Host> find_host(const std::string& library_dir);
  // The host-use lock (OrmixFactory::usingMutex) held exclusively: no other thread's run or import
  // is inside the runtime while it is held.
  static std::unique_lock<std::shared_timed_mutex> lock_host_use();
  void close_project();
  bool release_handles(bool for_destructor);
  void walk_model_recursive(std::int32_t node);

  std::shared_ptr<Host> host;
  std::int32_t project_handle = 0;
  all_model_identifiers_map identifier_map;
  std::int32_t data_handle_count = 0;
  std::int32_t procedure_handle_count = 0;
  bool extra_handle_flag = false;
  bool skip_project_close = false;
  // The process-wide project generation this object works with (see ensure_current).
  std::uint64_t project_generation = 0;
  // Serialises the calls on this object (see ensure_current).
  mutable std::recursive_mutex call_mutex;
};
