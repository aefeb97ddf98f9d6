// The API object's table and dictionary methods as the module binds them (table_methods.h).
#include "module/table_methods.h"

#include <arrow/table.h>

#include "module/exchange_options.h"
#include "project/ormix_api.h"
#include "project/run_control.h"
#include "tables/pandas_metadata.h"
#include "tables/table_exchange.h"
#include "tables/table_source.h"
#include "values/text_conversion.h"

namespace ormixpy {

using ormix_tables::ExchangeOptions;

namespace {

// Imports `table` with the interpreter lock given up: the import touches no Python object. `watch`
// began when the method was called, so that Ctrl-C while it unwrapped its data stops the import too.
void importUnlocked(OrmixAPI& api, const std::shared_ptr<arrow::Table>& table, const ExchangeOptions& options,
                    const ormix_project::SigintWatch& watch) {
  // The interpreter lock is given up only while `unlocked` lives, so it is held again before this
  // function returns to code that touches Python objects.
  ormix_tables::WithoutPython unlocked;
  ormix_tables::copyDataframeToOrmix(api, table, options, watch);
}

}  // namespace

py::dict get_values(OrmixAPI& api, const std::wstring& name) {
  const auto call = api.ensure_current("get_values");
  return ormix_tables::identifierToDict(api, name);
}

py::object get_values_dataframe_arrow(OrmixAPI& api, const std::wstring& name, const py::dict& options) {
  const auto call = api.ensure_current("get_values_dataframe_arrow");
  // The options are read before the export starts, so a bad option raises before any table is
  // built.
  const ExchangeOptions parsed = exportOptions(options);
  return ormix_tables::tableToPython(ormix_tables::exportArrowTable(api, {name}, parsed));
}

py::object get_multi_values_dataframe_arrow(OrmixAPI& api, const std::vector<std::wstring>& names, bool write_defaults,
                                            const py::dict& options) {
  const auto call = api.ensure_current("get_multi_values_dataframe_arrow");
  // An empty list of names returns None instead of a table, and the options dictionary is not read
  // at all.
  if (names.empty()) return py::none();
  ExchangeOptions parsed = exportOptions(options);
  // The argument decides for several identifiers; one identifier has a value in every row.
  if (names.size() > 1) parsed.writeDefaults = write_defaults;
  return ormix_tables::tableToPython(ormix_tables::exportArrowTable(api, names, parsed));
}

void add_values_dataframe_arrow(OrmixAPI& api, const std::wstring& name, const py::object& table,
                                const py::dict& options) {
  const auto call = api.ensure_current("add_values_dataframe_arrow");
  // The watch starts before the table is unwrapped and is handed on to the import, so Ctrl-C
  // during either stage is seen.
  const ormix_project::SigintWatch watch;
  const auto arrowTable = ormix_tables::tableFromPython(table, "add_values_dataframe_arrow");
  const ExchangeOptions parsed = importOptions(options);
  for (const auto& field : arrowTable->schema()->fields()) {
    // Each column name is sent through the mapping; the first column that maps to `name` starts an
    // import of the whole table, less its pandas index columns, not only of that column.
    if (parsed.mapping.identifierFor(utf8_to_wide(field->name())) == name) {
      importUnlocked(api, ormix_tables::withoutPandasIndex(arrowTable, parsed.mapping), parsed, watch);
      return;
    }
  }
  // No column maps to `name`: kMissingColumn, with the identifier attached for the caller.
  throw OrmixPyException(ErrorReason::kMissingColumn,
                         "[add_values_dataframe_arrow] Identifier " + wide_to_utf8(name) + " not present in dataframe",
                         {.identifier = wide_to_utf8(name)});
}

void multi_add_values_dataframe_arrow(OrmixAPI& api, const py::object& table, const py::dict& options) {
  const auto call = api.ensure_current("multi_add_values_dataframe_arrow");
  const ormix_project::SigintWatch watch;
  const auto arrowTable = ormix_tables::tableFromPython(table, "multi_add_values_dataframe_arrow");
  const ExchangeOptions parsed = importOptions(options);
  // Unlike add_values_dataframe_arrow, no column has to map to a given identifier; every mapped
  // column is imported.
  importUnlocked(api, ormix_tables::withoutPandasIndex(arrowTable, parsed.mapping), parsed, watch);
}

void add_values(OrmixAPI& api, const std::wstring& name, const py::dict& values, const py::dict& options) {
  const auto call = api.ensure_current("add_values");
  const ormix_project::SigintWatch watch;
  const ExchangeOptions parsed = importOptions(options);
  // The dictionary is turned into an Arrow table while the lock is still held, because that step
  // reads Python objects; only the copy into the model runs unlocked.
  importUnlocked(api, ormix_tables::dictToArrowTable(api, name, values, parsed, watch), parsed, watch);
}

}  // namespace ormixpy
