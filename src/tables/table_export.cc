// Export of model identifiers into Arrow tables.
#include <arrow/table.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "columnar/table.h"
#include "host/ormix_factory.h"
#include "project/ormix_api.h"
#include "tables/column_mapping.h"
#include "tables/table_exchange.h"
#include "tables/table_source.h"
#include "values/text_conversion.h"

namespace ormix_tables {

namespace {

[[noreturn]] void throwWriteFailure(const ColumnMapping& b, std::int32_t r) {
  throw OrmixPyException("[exportTable] Failed to write row " + std::to_string(r) + " of column " +
                         wide_to_utf8(b.columnName) + ": " + b.writableColumn->lastError());
}

// Whether the tuples of a and b differ first at a position where a's element is smaller.
bool tupleLess(const std::int32_t* a, const std::int32_t* b, std::int64_t length) {
  for (std::int64_t u = 0; u < length; ++u) {
    if (a[u] != b[u]) return a[u] < b[u];
  }
  return false;
}

}  // namespace

void ColumnMapping::appendElementToRow(std::int32_t r, std::int32_t element) {
  if (!writableColumn) return;
  IOHandler& eh = rangeHandler ? *rangeHandler : *handler;
  if (calendar && transferType == TransferType::DateTime) {
    if (!eh.isCalendar()) return;
    auto& host = OrmixFactory::getOrmix();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // An element without a date (0, or one the calendar lacks) leaves the cell null.
    if (!host || host->OrmixSetElementToDate(eh.calendarHandle(), element, &year, &month, &day, &hour, &minute,
                                             &second) != 1) {
      return;
    }
    std::tm time{};
    time.tm_year = year;
    time.tm_mon = month;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    if (!writableColumn->setTm(r, time)) throwWriteFailure(*this, r);
  } else if (transferType == TransferType::String && elementValued) {
    const std::string* name = nameIndex.find(element);
    if (name == nullptr) {
      name = &eh.nameForElement(element);
      // A name the host did not give is asked again next time.
      if (!name->empty()) nameIndex.insert(element, *name);
    }
    if (!writableColumn->setString(r, name->data(), name->size())) throwWriteFailure(*this, r);
  }
}

void ColumnMapping::appendValueToRow(std::int32_t r) {
  if (!writableColumn) return;
  TupleValue& current = handler->currentValue();
  switch (transferType) {
    case TransferType::String: {
      if (elementValued) {
        const std::int32_t element = current.kind == kKindInteger ? current.integer() : current.convertTo(kKindInteger).i;
        appendElementToRow(r, element);
        return;
      }
      std::wstring_view text;
      if (current.kind == kKindText) {
        text = current.textView();
      } else {
        const auto& converted = current.convertTo(kKindText);
        text = std::wstring_view(converted.data, static_cast<std::size_t>(std::max(converted.text.length, 0)));
      }
      const std::string utf8 = wide_to_utf8(text);
      if (!writableColumn->setString(r, utf8.data(), utf8.size())) throwWriteFailure(*this, r);
      return;
    }
    case TransferType::Integer: {
      const std::int32_t v = current.kind == kKindInteger ? current.integer() : current.convertTo(kKindInteger).i;
      if (!writableColumn->setInt(r, v)) throwWriteFailure(*this, r);
      return;
    }
    case TransferType::Double: {
      const double v = current.kind == kKindDouble ? current.number() : current.convertTo(kKindDouble).d;
      if (!writableColumn->setDouble(r, v)) throwWriteFailure(*this, r);
      return;
    }
    case TransferType::DateTime: {
      const std::int32_t element =
          current.kind == kKindDouble ? static_cast<std::int32_t>(std::llround(current.number())) : current.integer();
      appendElementToRow(r, element);
      return;
    }
    default:
      return;
  }
}

namespace {

// Writes the identifier's default value at row r, leaving the handler's current value as it was.
void appendDefaultToRow(ColumnMapping& b, std::int32_t r) {
  IOHandler& handler = *b.handler;
  TupleValue& current = handler.currentValue();
  std::int32_t savedTuple[TupleValue::kMaxTuple];
  std::memcpy(savedTuple, current.tuple, sizeof savedTuple);
  const ormixifc_2_21::HostValue savedValue = current.value;
  const std::int32_t savedKind = current.kind;
  std::wstring savedText;
  if (current.kind == kKindText) savedText.assign(current.textView());

  const ormixifc_2_21::HostValue& fallback = handler.defaultValue();
  switch (handler.storageKind()) {
    case kKindInteger:
      if (current.kind == kKindDouble) {
        current.value.d = fallback.i;
      } else {
        if (current.kind != kKindInteger) current.setKind(kKindInteger);
        current.setInteger(fallback.i);
      }
      break;
    case kKindText:
      if (current.kind == kKindText) {
        std::wstring_view text;
        if (fallback.data != nullptr) {
          std::size_t n = 0;
          const std::size_t limit = fallback.text.length > 0 ? static_cast<std::size_t>(fallback.text.length)
                                                             : std::numeric_limits<std::size_t>::max();
          while (n < limit && fallback.data[n] != L'\0') ++n;
          text = std::wstring_view(fallback.data, n);
        }
        current.setText(text);
      }
      break;
    default:
      if (current.kind == kKindInteger) {
        current.setInteger(std::llround(fallback.d));
      } else {
        if (current.kind != kKindDouble) current.setKind(kKindDouble);
        current.value.d = fallback.d;
      }
      break;
  }
  b.appendValueToRow(r);

  std::memcpy(current.tuple, savedTuple, sizeof savedTuple);
  if (current.kind != savedKind) current.setKind(savedKind);
  if (savedKind == kKindText) {
    current.setText(savedText);
  } else {
    current.value = savedValue;
  }
}

}  // namespace

std::shared_ptr<arrow::Table> exportArrowTable(OrmixAPI& api, const py::list& list, const py::dict& options) {
  std::vector<std::wstring> names;
  names.reserve(list.size());
  for (py::handle item : list) names.push_back(utf8_to_wide(py::cast<std::string>(item)));

  // Two columns of the same name would make a table whose columns cannot be told apart by name.
  for (auto name = names.begin(); name != names.end(); ++name) {
    if (std::find(names.begin(), name, *name) != name) {
      throw OrmixPyException("[exportTable] Identifier " + wide_to_utf8(*name) + " is named more than once");
    }
  }
  const std::vector<std::wstring> domain = getSharedIndexDomain(api, names);
  for (auto index = domain.rbegin(); index != domain.rend(); ++index) {
    if (std::find(names.begin(), names.end(), *index) == names.end()) names.insert(names.begin(), *index);
  }

  const py::dict mapping = readMapping(options);
  const std::vector<ColumnOptions> records = readColumnOptions(api, names, mapping, options);
  MappingResult m = createColumnMapping(api, records);
  std::vector<ColumnMapping>& bindings = m.bindings;

  auto table = arrow4cxx::makeArrowTable();
  for (ColumnMapping& b : bindings) {
    b.writableColumn = table->addWritableColumn({b.columnTypeCode, wide_to_utf8(b.columnName)},
                                                arrow4cxx::ColumnDefault::none());
  }

  bool writeDefaults = false;
  for (const std::size_t v : m.valueColumns) writeDefaults = records[v].writeDefaults;

  for (const std::size_t v : m.valueColumns) {
    ColumnMapping& b = bindings[v];
    TupleValue& current = b.handler->currentValue();
    current.prepareRead();
    b.hasCurrent = b.handler->nextValue(current);
  }

  // The tuple of the row being written, in domain order (handlers hold at most kMaxTuple indices).
  std::int32_t rowTuple[TupleValue::kMaxTuple] = {};
  const std::size_t rowLength = std::min<std::size_t>(m.indexColumns.size(), TupleValue::kMaxTuple);
  std::vector<char> unwritten(m.valueColumns.size());
  std::int32_t r = 0;
  while (!m.valueColumns.empty()) {
    ColumnMapping* leader = nullptr;
    for (const std::size_t v : m.valueColumns) {
      ColumnMapping& b = bindings[v];
      if (!b.hasCurrent) continue;
      if (leader == nullptr) {
        leader = &b;
        continue;
      }
      const std::int64_t length = std::min(b.handler->freeDimension(), leader->handler->freeDimension());
      if (tupleLess(b.handler->currentValue().tuple, leader->handler->currentValue().tuple, length)) leader = &b;
    }
    if (leader == nullptr) break;
    if (r == std::numeric_limits<std::int32_t>::max()) {
      throw OrmixPyException("[exportTable] The identifiers hold more rows than a table can take");
    }

    const std::int32_t* leaderTuple = leader->handler->currentValue().tuple;
    for (std::size_t u = 0; u < m.indexColumns.size(); ++u) {
      const std::int32_t element = u < rowLength ? leaderTuple[u] : 0;
      bindings[m.indexColumns[u]].appendElementToRow(r, element);
      if (u < rowLength) rowTuple[u] = element;
    }

    for (std::size_t k = 0; k < m.valueColumns.size(); ++k) {
      ColumnMapping& b = bindings[m.valueColumns[k]];
      unwritten[k] = 1;
      if (!b.hasCurrent) continue;
      TupleValue& current = b.handler->currentValue();
      const std::size_t length = std::min(static_cast<std::size_t>(b.handler->freeDimension()), rowLength);
      std::size_t u = 0;
      while (u < length && rowTuple[u] == current.tuple[u]) ++u;
      if (u < length) continue;
      b.appendValueToRow(r);
      current.prepareRead();
      b.hasCurrent = b.handler->nextValue(current);
      unwritten[k] = 0;
    }

    if (writeDefaults) {
      for (std::size_t k = 0; k < m.valueColumns.size(); ++k) {
        if (unwritten[k]) appendDefaultToRow(bindings[m.valueColumns[k]], r);
      }
    }
    ++r;
  }

  table->finish(r);
  return table->getTable();
}

py::object exportTable(OrmixAPI& api, const py::list& names, const py::dict& options) {
  return tableToPython(exportArrowTable(api, names, options));
}

}  // namespace ormix_tables

// ---------------------------------------------------------------------------------------------
// Bound methods

py::object OrmixAPI::get_values_dataframe_arrow(const std::wstring& name, const std::vector<std::wstring>& /*columns*/) {
  ensure_current("get_values_dataframe_arrow");
  py::list names;
  names.append(py::str(wide_to_utf8(name)));
  return ormix_tables::exportTable(*this, names, py::dict());
}

py::object OrmixAPI::get_multi_values_dataframe_arrow(const std::vector<std::wstring>& names,
                                                      const std::vector<std::wstring>& columns, bool write_defaults) {
  ensure_current("get_multi_values_dataframe_arrow");
  if (names.empty()) return py::none();
  if (names.size() == 1) return get_values_dataframe_arrow(names.front(), columns);
  py::list list;
  for (const std::wstring& name : names) list.append(py::str(wide_to_utf8(name)));
  py::dict options;
  options["writeDefaults"] = py::bool_(write_defaults);
  return ormix_tables::exportTable(*this, list, options);
}
