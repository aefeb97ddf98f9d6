// Import of Arrow tables into model identifiers.
#include <arrow/table.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "columnar/table.h"
#include "host/capi/ormix_capi.h"
#include "host/ormix_factory.h"
#include "project/ormix_api.h"
#include "tables/column_mapping.h"
#include "tables/table_exchange.h"
#include "tables/table_source.h"
#include "values/text_conversion.h"

namespace ormix_tables {

namespace {

OrmixFactory::Host& processHost() {
  auto& host = OrmixFactory::getOrmix();
  if (!host) throw OrmixPyException("[copyDataframeToOrmix] No host runtime is attached");
  return *host;
}

// A number formatted in the narrow character set, widened character by character into target's text.
void putNarrowText(TupleValue& target, const char* text, int length) {
  if (length < 0) length = 0;
  std::wstring wide(text, text + length);
  target.setText(wide);
}

// The first line of a handler's error message, as UTF-8.
std::string firstLine(const std::wstring& message) {
  const auto end = message.find(L'\n');
  return wide_to_utf8(end == std::wstring::npos ? message : message.substr(0, end));
}

// An integer value for an integer target. Values outside the 32 bits the host stores (and doubles
// that are no numbers) would reach the model truncated, so they are refused.
std::int64_t checkedInteger(std::int64_t v, std::int64_t r, const ColumnMapping& b) {
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    throw OrmixPyException("[getValueFromRow] Value " + std::to_string(v) + " on row " + std::to_string(r) +
                           " does not fit the 32-bit integer identifier '" + wide_to_utf8(b.identifierName) + "'");
  }
  return v;
}

std::int64_t roundedInteger(double d, std::int64_t r, const ColumnMapping& b) {
  if (!std::isfinite(d) || d < -2147483648.5 || d >= 2147483647.5) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", d);
    throw OrmixPyException(std::string("[getValueFromRow] Value ") + text + " on row " + std::to_string(r) +
                           " does not fit the 32-bit integer identifier '" + wide_to_utf8(b.identifierName) + "'");
  }
  return std::llround(d);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading cells

void ColumnMapping::setUpElementState() {
  elementHandler = rangeHandler ? rangeHandler.get() : handler.get();
  std::int32_t flags = 0;
  processHost().OrmixAttributeFlagsGet(elementHandler->handle(), &flags);  // 0 when it fails
  const bool readOnly = (flags & ormix_capi::kFlagReadOnly) != 0;
  missingText = readOnly ? "cannot be added to read-only " : "not found in ";
  // A read-only set is only searched: an element that it lacks is an error under Extend, and
  // trying to add it first would leave the host's refusal (or an element created in a writable
  // root set) behind.
  noAdd = extendType != ExtendType::Extend || readOnly;
  errorIfMissing = extendType == ExtendType::Error || (extendType == ExtendType::Extend && readOnly);
  elementStateReady = true;
}

std::string ColumnMapping::elementSetName() {
  IOHandler* h = elementHandler != nullptr ? elementHandler : handler.get();
  std::string name;
  auto& host = OrmixFactory::getOrmix();
  if (h->type() == kTypeIndex && host) {
    // The single set of the index's declaration domain.
    OrmixDeclarationDomain domain;
    domain.load(h->handle());
    const std::int32_t set = domain.handleAt(0);
    if (set != 0) {
      std::wstring buffer(1024, L'\0');
      ormixifc_2_21::HostString record{1024, 0, buffer.data()};
      if (host->OrmixAttributeName(set, &record) == 1) name = wide_to_utf8(std::wstring(buffer.c_str()));
    }
  }
  if (name.empty()) name = wide_to_utf8(h->identifierName());
  return name;
}

void ColumnMapping::throwMissing(const char* what, std::string_view text, const char* setWord) {
  throw OrmixPyException(std::string(what) + std::string(text) + "' " + missingText + setWord + elementSetName());
}

std::int32_t ColumnMapping::resolveElementText(std::string_view text) {
  // The cache's entries keep their place while it grows, so the slot can be filled after the lookup.
  std::int32_t& element = elementHandler->utf8ElementCache(text);
  if (element == 0) {
    std::wstring wide = utf8_to_wide(text);
    element = elementHandler->elementForName(wide, noAdd);
  }
  return element;
}

std::int32_t ColumnMapping::resolveElementFromRow(std::int64_t r) {
  if (!elementStateReady) setUpElementState();
  switch (transferType) {
    case TransferType::String: {
      const char* data = nullptr;
      const std::uint32_t length = readableColumn->getString(r, data);
      if (length == 0) return 0;  // a null cell or an empty text
      const std::string_view text(data, length);
      if (const std::int32_t* hit = nameCache.find(text)) return *hit;
      const std::int32_t element = resolveElementText(text);
      if (element == 0 && errorIfMissing) throwMissing("Element '", text, "set ");
      nameCache.insert(text, element);
      return element;
    }
    case TransferType::Integer: {
      std::int64_t value = 0;
      if (!readableColumn->getInt(r, value)) {
        throw OrmixPyException("[getElementFromRow] Error reading integer element from row " + std::to_string(r) +
                               ": " + readableColumn->lastError());
      }
      if (const auto hit = integerCache.find(value); hit != integerCache.end()) return hit->second;
      const std::string text = std::to_string(value);
      const std::int32_t element = resolveElementText(text);
      if (element == 0 && errorIfMissing) throwMissing("Integer '", text, "set ");
      integerCache.emplace(value, element);
      return element;
    }
    case TransferType::DateTime: {
      double seconds = 0;
      std::tm* time = nullptr;
      if (!readableColumn->getTm(r, seconds, time)) {
        throw OrmixPyException("[getElementFromRow] Error reading datetime element from row " + std::to_string(r) +
                               ": " + readableColumn->lastError());
      }
      if (!elementHandler->isCalendar()) return 0;
      std::int32_t element = 0;
      if (processHost().OrmixSetDateToElement(elementHandler->calendarHandle(), time->tm_year, time->tm_mon,
                                              time->tm_mday, time->tm_hour, time->tm_min, time->tm_sec,
                                              &element) != 1) {
        return 0;
      }
      if (element == 0 && errorIfMissing) {
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time->tm_year, time->tm_mon, time->tm_mday,
                      time->tm_hour, time->tm_min, time->tm_sec);
        throwMissing("Date '", text, "calendar ");
      }
      return element;
    }
    default:
      throw OrmixPyException("[getElementFromRow] Unexpected transfer-type " +
                             std::to_string(static_cast<std::int32_t>(transferType)) + " while reading element from row " +
                             std::to_string(r));
  }
}

std::int64_t ColumnMapping::getValueFromRow(std::int64_t r, TupleValue& target, bool validate) {
  const bool elementCells = elementValued && (transferType == TransferType::String ||
                                              transferType == TransferType::Integer ||
                                              transferType == TransferType::DateTime);
  if (elementCells) {
    const std::int32_t element = getElementFromRow(r);
    if (target.kind == kKindDouble) {
      target.value.d = element;
    } else {
      if (target.kind != kKindInteger) target.setKind(kKindInteger);
      target.setInteger(element);
    }
    return element;
  }

  char text[64];
  switch (transferType) {
    case TransferType::String: {
      const char* data = nullptr;
      const std::uint32_t length = readableColumn->getString(r, data);
      if (length == 0) return 0;
      const std::wstring wide = utf8_to_wide(data, length);
      if (target.kind == kKindDouble) {
        target.value.d = wide_to_double(wide);
      } else if (target.kind == kKindInteger) {
        target.setInteger(wide_to_int(wide));
      } else if (target.kind == kKindText) {
        target.setText(wide);
      }
      return length;
    }
    case TransferType::Integer: {
      std::int64_t v = 0;
      if (!readableColumn->getInt(r, v)) return 0;
      if (target.kind == kKindDouble) {
        target.value.d = static_cast<double>(v);
      } else if (target.kind == kKindInteger) {
        target.setInteger(checkedInteger(v, r, *this));
      } else if (target.kind == kKindText) {
        putNarrowText(target, text, std::snprintf(text, 32, "%lld", static_cast<long long>(v)));
      }
      return 1;
    }
    case TransferType::Boolean: {
      std::uint8_t v = 0;
      if (!readableColumn->getBool(r, v)) return 0;
      if (target.kind == kKindDouble) {
        target.value.d = v ? 1.0 : 0.0;
      } else if (target.kind == kKindInteger) {
        target.setInteger(v ? 1 : 0);
      } else if (target.kind == kKindText) {
        putNarrowText(target, v ? "1" : "0", 1);
      }
      return 1;
    }
    case TransferType::Double:
    case TransferType::DateTime: {
      double v = 0;
      if (transferType == TransferType::Double) {
        if (!readableColumn->getDouble(r, v)) return 0;
      } else {
        std::tm* time = nullptr;
        if (!readableColumn->getTm(r, v, time)) {
          // A null cell leaves no message; a date the reader cannot give (no calendar date) does,
          // and is reported instead of being dropped like a null.
          std::string error = readableColumn->lastError();
          if (error != readError) {
            throw OrmixPyException("[getValueFromRow] Cannot read the value of row " + std::to_string(r) +
                                   " for identifier '" + wide_to_utf8(identifierName) + "': " + error);
          }
          return 0;
        }
      }
      if (target.kind == kKindDouble) {
        target.value.d = v;
      } else if (target.kind == kKindInteger) {
        target.setInteger(roundedInteger(v, r, *this));
      } else if (target.kind == kKindText) {
        putNarrowText(target, text, std::min(std::snprintf(text, sizeof text, "%g", v), 63));
      }
      return 1;
    }
    default:
      if (validate) {
        throw OrmixPyException("[getValueFromRow] Unexpected transfer-type " +
                               std::to_string(static_cast<std::int32_t>(transferType)) + " while reading value from row " +
                               std::to_string(r));
      }
      return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// The import

namespace {

// Sends what a handler holds; raises the handler's host error, if it has one.
void flushChecked(IOHandler& handler) {
  const bool sent = handler.flush();
  if (!sent || handler.lastErrorCode() != 0) {
    throw OrmixPyException("[copyDataframeToOrmix] error copying data to ORMIX: " +
                           firstLine(handler.lastErrorMessage()));
  }
}

}  // namespace

void copyDataframeToOrmix(OrmixAPI& api, const std::shared_ptr<arrow::Table>& arrowTable, const py::dict& options) {
  auto table = arrow4cxx::makeArrowTable();
  table->setTable(arrowTable);
  table->setSchema(arrowTable->schema());
  const std::vector<arrow4cxx::ColumnInfo> infos = table->getColumnInfos();
  if (infos.empty()) throw OrmixPyException("[copyDataframeToOrmix] The table has no columns");

  const py::dict mapping = readMapping(options);
  std::vector<std::wstring> names;
  names.reserve(infos.size());
  for (const auto& info : infos) names.push_back(utf8_to_wide(info.name));
  const std::vector<ColumnOptions> records = readColumnOptions(api, names, mapping, options);
  MappingResult m = createColumnMapping(api, records);
  std::vector<ColumnMapping>& bindings = m.bindings;

  // An identifier that the mapping found no transfer for (a set that is no calendar, accepted only
  // under "skip") stays without one: its column is ignored, and its data is neither emptied nor
  // overwritten from a column the caller asked to skip.
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    if (bindings[i].transferType != TransferType::None) bindings[i].transferType = columnTransferType(infos[i].code);
  }

  const bool validate = records.empty() || records.front().validationType != ValidationType::Skip;
  auto& host = processHost();
  for (const std::size_t v : m.valueColumns) {
    const ColumnMapping& b = bindings[v];
    const auto record = std::find_if(records.begin(), records.end(),
                                     [&](const ColumnOptions& o) { return o.identifierName == b.identifierName; });
    if (record == records.end() || record->update || b.columnTypeCode == 0) continue;
    host.OrmixIdentifierEmpty(b.handler->handle());
  }

  for (std::size_t i = 0; i < bindings.size(); ++i) {
    bindings[i].readableColumn = table->getReadableColumn(static_cast<std::int32_t>(i));
    // A column that has no reader cannot be read whatever the transfer type says.
    if (!bindings[i].readableColumn) bindings[i].transferType = TransferType::None;
  }
  const std::int64_t rows = table->numRows();

  std::vector<std::int32_t> tuple(std::max<std::size_t>(m.domain.size(), 1), 0);
  auto flushBefore = [&](ColumnMapping& b) {
    for (const std::size_t u : m.indexColumns) flushChecked(*bindings[u].handler);
    if (b.rangeHandler) flushChecked(*b.rangeHandler);
    flushChecked(*b.handler);
  };

  for (std::int64_t r = 0; r < rows; ++r) {
    bool complete = true;
    for (std::size_t u = 0; u < m.indexColumns.size(); ++u) {
      const std::int32_t element = bindings[m.indexColumns[u]].getElementFromRow(r);
      if (element == 0) {
        complete = false;
        break;
      }
      tuple[u] = element;
    }
    if (!complete) continue;

    for (const std::size_t v : m.valueColumns) {
      ColumnMapping& b = bindings[v];
      IOHandler& handler = *b.handler;
      TupleValue& current = handler.currentValue();
      if (b.getValueFromRow(r, current, validate) == 0) continue;
      if (!handler.assignValue(tuple.data(), current.value, false) && validate) {
        throw OrmixPyException("[copyDataframeToOrmix] Failed to assign value on row " + std::to_string(r) +
                               " to identifier '" + wide_to_utf8(b.identifierName) + "': " +
                               firstLine(handler.lastErrorMessage()));
      }
      if (handler.pendingCount() == handler.batchCapacity()) flushBefore(b);
    }
  }

  for (const std::size_t u : m.indexColumns) flushChecked(*bindings[u].handler);
  for (const std::size_t v : m.valueColumns) {
    if (bindings[v].rangeHandler) flushChecked(*bindings[v].rangeHandler);
  }
  for (const std::size_t v : m.valueColumns) flushChecked(*bindings[v].handler);
}

}  // namespace ormix_tables

// ---------------------------------------------------------------------------------------------
// Bound methods

void OrmixAPI::add_values_dataframe_arrow(const std::wstring& name, const py::object& table, const py::dict& options) {
  ensure_current("add_values_dataframe_arrow");
  const auto arrowTable = ormix_tables::tableFromPython(table, "add_values_dataframe_arrow");
  const py::dict mapping = ormix_tables::readMapping(options);
  for (const auto& field : arrowTable->schema()->fields()) {
    if (ormix_tables::mappedName(mapping, utf8_to_wide(field->name())) == name) {
      ormix_tables::copyDataframeToOrmix(*this, arrowTable, options);
      return;
    }
  }
  throw OrmixPyException("[add_values_dataframe_arrow] Identifier " + wide_to_utf8(name) + " not present in dataframe");
}

void OrmixAPI::multi_add_values_dataframe_arrow(const py::object& table, const py::dict& options) {
  ensure_current("multi_add_values_dataframe_arrow");
  ormix_tables::copyDataframeToOrmix(*this, ormix_tables::tableFromPython(table, "multi_add_values_dataframe_arrow"),
                                     options);
}
