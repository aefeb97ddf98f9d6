// The table exchange behind the API object's table and dictionary methods.
//
// Every operation runs on the calling Python thread with the interpreter lock held and owns what it
// makes (table object, bindings, handlers): all of it is released when it returns or raises.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

namespace arrow {
class Table;
}

class OrmixAPI;

namespace ormix_tables {

namespace py = pybind11;

// Writes every column of `table` into its identifier (see column_mapping.h for the mapping). The
// import is not atomic: batches flushed before an error stay in the model, as does the emptying of
// the value identifiers (unless the option "update" is set).
void copyDataframeToOrmix(OrmixAPI& api, const std::shared_ptr<arrow::Table>& table, const py::dict& options);

// One pyarrow table of the identifiers named in `names` (a Python sequence of str): the domain
// indices the names lack first, then the names in order; one row per distinct tuple.
py::object exportTable(OrmixAPI& api, const py::list& names, const py::dict& options);
std::shared_ptr<arrow::Table> exportArrowTable(OrmixAPI& api, const py::list& names, const py::dict& options);

// A pyarrow table of the dictionary form of identifier `name`'s data.
py::object copyDictToDataFrame(OrmixAPI& api, const std::wstring& name, const py::dict& data,
                               const py::dict& options);
std::shared_ptr<arrow::Table> dictToArrowTable(OrmixAPI& api, const std::wstring& name, const py::dict& data,
                                               const py::dict& options);

// The dictionary form of identifier `name`'s data, read straight from its handler: keys are element
// names (dates for calendars), one Python object per element; values are float, int (integer
// parameters), str or datetime (element parameters), str (string parameters). Reads names only:
// it never creates an element.
py::dict identifierToDict(OrmixAPI& api, const std::wstring& name);

}  // namespace ormix_tables
