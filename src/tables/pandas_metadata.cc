// The columns pandas writes for an unnamed index (pandas_metadata.h).
#include "tables/pandas_metadata.h"

#include <arrow/table.h>
#include <arrow/util/key_value_metadata.h>
#include "project/pybind_text.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "values/ormix_exception.h"
#include "values/text_conversion.h"

namespace ormix_tables {

namespace py = pybind11;

namespace {

// True only for "__index_level_" then one or more digits then "__": "__index_level_0__" passes,
// while "__index_level__" and "__index_level_x__" fail.
bool isPandasIndexName(const std::string& name) {
  constexpr std::string_view prefix = "__index_level_";
  constexpr std::string_view suffix = "__";
  // The strict size test requires at least one character between prefix and suffix, so the digit
  // check below never runs on an empty string.
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The names the "pandas" metadata lists among its index columns; none when it is missing or no JSON.
std::vector<std::string> pandasIndexNames(const arrow::Schema& schema) {
  std::vector<std::string> names;
  const auto& metadata = schema.metadata();
  if (!metadata) return names;
  const auto text = metadata->Get("pandas");
  if (!text.ok()) return names;
  py::object parsed;
  try {
    // Text that json cannot parse raises a Python error; it is caught here, so bad metadata marks
    // no column.
    parsed = py::module_::import("json").attr("loads")(py::str(*text));
  } catch (const py::error_already_set&) {
    return names;
  }
  if (!py::isinstance<py::dict>(parsed)) return names;
  const py::dict meta = py::reinterpret_borrow<py::dict>(parsed);
  if (!meta.contains("index_columns") || !py::isinstance<py::list>(meta["index_columns"])) return names;
  for (const py::handle entry : py::reinterpret_borrow<py::list>(meta["index_columns"])) {
    // Entries that are not strings are skipped; only string names can match a column.
    if (py::isinstance<py::str>(entry)) names.push_back(py::cast<std::string>(entry));
  }
  return names;
}

}  // namespace

std::shared_ptr<arrow::Table> withoutPandasIndex(const std::shared_ptr<arrow::Table>& table,
                                                 const ColumnRenames& mapping) {
  const std::vector<std::string> indexNames = pandasIndexNames(*table->schema());
  // Nothing listed: the caller gets the same table pointer back.
  if (indexNames.empty()) return table;
  std::shared_ptr<arrow::Table> kept = table;
  // Walking from the last column down keeps the positions of the columns still to visit valid
  // after each removal.
  for (int i = table->num_columns() - 1; i >= 0; --i) {
    const std::string& name = table->schema()->field(i)->name();
    // A column is dropped only when its name has the index pattern, the metadata lists it, and the
    // mapping does not name it.
    if (isPandasIndexName(name) && std::find(indexNames.begin(), indexNames.end(), name) != indexNames.end() &&
        !mapping.has(utf8_to_wide(name))) {
      auto removed = kept->RemoveColumn(i);
      if (!removed.ok()) {
        throw OrmixPyException(ErrorReason::kArrowError, "[copyDataframeToOrmix] " + removed.status().message());
      }
      // RemoveColumn yields a new table, so `kept` moves to it.
      kept = *removed;
    }
  }
  return kept;
}

}  // namespace ormix_tables
