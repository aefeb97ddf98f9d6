// The column-name mapping of the exchange options (exchange_options.h).
#include "tables/exchange_options.h"

#include <utility>

#include "project/python_options.h"

namespace ormix_tables {

void ColumnRenames::add(std::wstring column, std::wstring identifier) {
  // Assigning replaces any earlier entry for the same column, so when add and refuse are called
  // for one column the later call wins; the empty refusal marks the entry as usable.
  entries_[std::move(column)] = Entry{std::move(identifier), std::string()};
}

void ColumnRenames::refuse(std::wstring column, std::string message) {
  entries_[std::move(column)] = Entry{std::wstring(), std::move(message)};
}

std::wstring ColumnRenames::identifierFor(const std::wstring& column) const {
  const auto entry = entries_.find(column);
  // A column without an entry keeps its own name, e.g. "price" maps to "price".
  if (entry == entries_.end()) return column;
  if (!entry->second.refusal.empty()) ormix_project::raise_type_error(entry->second.refusal);
  return entry->second.identifier;
}

}  // namespace ormix_tables
