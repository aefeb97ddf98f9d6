// Arrow tables from Python objects and back (table_source.h).
#include "tables/table_source.h"

#include <arrow/c/abi.h>
#include <arrow/c/bridge.h>
#include <arrow/python/pyarrow.h>
#include <arrow/record_batch.h>
#include <arrow/table.h>
#include <arrow/util/align_util.h>

#include <string>
#include <utility>

#include "values/ormix_exception.h"

namespace ormix_tables {

namespace {

constexpr const char* kStreamCapsuleName = "arrow_array_stream";

std::string typeName(py::handle object) {
  py::handle type = py::type::handle_of(object);
  std::string module;
  if (py::hasattr(type, "__module__")) module = py::str(type.attr("__module__")).cast<std::string>();
  std::string name = py::str(type.attr("__qualname__")).cast<std::string>();
  return (module.empty() || module == "builtins") ? name : module + "." + name;
}

// The table with every buffer at the alignment its values need. A producer may hand over buffers
// at any address (an IPC stream read in place from an odd offset, a table unpickled from a
// network frame); the import reads values through typed pointers, so such buffers are copied to
// aligned memory first. Aligned buffers, the usual case, are kept as they are.
std::shared_ptr<arrow::Table> aligned(std::shared_ptr<arrow::Table> table, const std::string& prefix) {
  auto result =
      arrow::util::EnsureAlignment(std::move(table), arrow::util::kValueAlignment, arrow::default_memory_pool());
  if (!result.ok()) {
    throw OrmixPyException(ErrorReason::kArrowError,
                           prefix + "Could not align the table's buffers: " + result.status().ToString());
  }
  return *std::move(result);
}

}  // namespace

std::shared_ptr<arrow::Table> tableFromPython(py::handle object, const char* operation) {
  const std::string prefix = std::string("[") + operation + "] ";
  if (arrow::py::is_table(object.ptr())) {
    auto result = arrow::py::unwrap_table(object.ptr());
    if (!result.ok()) {
      throw OrmixPyException(ErrorReason::kArrowError,
                             prefix + "Could not unwrap the pyarrow table: " + result.status().ToString());
    }
    return aligned(*std::move(result), prefix);
  }

  if (!py::hasattr(object, "__arrow_c_stream__")) {
    throw OrmixPyException(ErrorReason::kNotATable,
                           prefix +
                               "Expected a pyarrow.Table or an object offering the Arrow PyCapsule stream protocol "
                               "(__arrow_c_stream__, such as a pandas or polars DataFrame), got " +
                               typeName(object));
  }
  py::object capsule = object.attr("__arrow_c_stream__")();
  if (!PyCapsule_IsValid(capsule.ptr(), kStreamCapsuleName)) {
    throw OrmixPyException(ErrorReason::kNotATable, prefix + "__arrow_c_stream__ of " + typeName(object) +
                                                        " did not return an \"arrow_array_stream\" capsule");
  }
  auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule.ptr(), kStreamCapsuleName));
  if (stream == nullptr) throw py::error_already_set();
  // The import moves the stream out of the capsule (its release callback becomes null), so the
  // capsule's destructor finds nothing left to release.
  auto reader = arrow::ImportRecordBatchReader(stream);
  if (!reader.ok()) {
    throw OrmixPyException(ErrorReason::kArrowError, prefix + "Could not import the Arrow stream of " +
                                                         typeName(object) + ": " + reader.status().ToString());
  }
  auto table = (*reader)->ToTable();
  if (!table.ok()) {
    throw OrmixPyException(ErrorReason::kArrowError, prefix + "Could not read the Arrow stream of " + typeName(object) +
                                                         ": " + table.status().ToString());
  }
  return aligned(*std::move(table), prefix);
}

py::object tableToPython(const std::shared_ptr<arrow::Table>& table) {
  PyObject* wrapped = arrow::py::wrap_table(table);
  if (wrapped == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(wrapped);
}

}  // namespace ormix_tables
