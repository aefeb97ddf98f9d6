// The table exchange behind the API object's table and dictionary methods.
//
// Every operation runs on the calling Python thread and owns what it makes (table object, bindings,
// handlers): all of it is released when it returns or raises. Options come parsed (exchange_options.h);
// tables are unwrapped with the interpreter lock held; an import and the row loops of an export,
// which touch no Python object, run without it (WithoutPython), under the API object's call guard.
#pragma once

#include "project/pybind_text.h"

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "host/ormix_factory.h"
#include "tables/exchange_options.h"

namespace arrow {
class Table;
}

class OrmixAPI;

namespace ormix_project {
class SigintWatch;
}

namespace ormix_tables {

namespace py = pybind11;

// A stretch of work that touches no Python object: the interpreter lock is given up for it, so
// that other Python threads run meanwhile, and the process-wide host interface is kept in place
// (a new API object waits to install its own). Only inside a method that holds the API object's
// call guard (OrmixAPI::ensure_current); Python objects made before it must outlive it.
class WithoutPython {
 public:
  WithoutPython() : using_(OrmixFactory::usingMutex()) {}
  WithoutPython(const WithoutPython&) = delete;
  WithoutPython& operator=(const WithoutPython&) = delete;

 private:
  py::gil_scoped_release release_;  // first given up, last taken back
  std::shared_lock<std::shared_timed_mutex> using_;
};

// Writes every column of `table` into its identifier (see column_mapping.h for the mapping). The
// import is not atomic: batches flushed before an error stay in the model, as does the emptying of
// the value identifiers (unless the option "update" is set). Touches no Python object: callers give
// up the interpreter lock around it (WithoutPython).
void copyDataframeToOrmix(OrmixAPI& api, const std::shared_ptr<arrow::Table>& table, const ExchangeOptions& options);
// The same, for a bound method that began `watch` when it was called: a SIGINT that came while it
// unwrapped or converted its data, before the import began, still stops the reading pass.
void copyDataframeToOrmix(OrmixAPI& api, const std::shared_ptr<arrow::Table>& table, const ExchangeOptions& options,
                          const ormix_project::SigintWatch& watch);

// One table of the identifiers `names`: the domain indices the names lack first, then the names in
// order; one row per distinct tuple.
std::shared_ptr<arrow::Table> exportArrowTable(OrmixAPI& api, std::vector<std::wstring> names,
                                               const ExchangeOptions& options);

// The table of the dictionary form of identifier `name`'s data, for the import.
std::shared_ptr<arrow::Table> dictToArrowTable(OrmixAPI& api, const std::wstring& name, const py::dict& data,
                                               const ExchangeOptions& options, const ormix_project::SigintWatch& watch);

// The dictionary form of identifier `name`'s data, read straight from its handler: keys are element
// names (dates for calendars), one Python object per element; values are float, int (integer
// parameters), str or datetime (element parameters), str (string parameters). Reads names only:
// it never creates an element.
py::dict identifierToDict(OrmixAPI& api, const std::wstring& name);

}  // namespace ormix_tables
