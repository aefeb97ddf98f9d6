// Arrow tables from Python objects and back.
#pragma once

#include "project/pybind_text.h"

#include <memory>

namespace arrow {
class Table;
}

namespace ormix_tables {

namespace py = pybind11;

// The Arrow table of a Python object: a pyarrow table is unwrapped without a copy; any other
// object that offers the Arrow PyCapsule stream protocol (__arrow_c_stream__, as pandas DataFrames,
// polars frames and duckdb results do) is read through Arrow's C stream import, batch by batch,
// without going through Python objects. Anything else raises OrmixPyException "[<operation>] ..."
// naming the accepted types and the type received.
std::shared_ptr<arrow::Table> tableFromPython(py::handle object, const char* operation);

// A new pyarrow table object holding `table`.
py::object tableToPython(const std::shared_ptr<arrow::Table>& table);

}  // namespace ormix_tables
