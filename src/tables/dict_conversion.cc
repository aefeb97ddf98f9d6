// The dictionary methods: an identifier's data as {element key: value}, converted to and from the
// tables of the import and the export so that keys, elements and dates follow the same rules.
#include <arrow/table.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "columnar/table.h"
#include "host/capi/ormix_capi.h"
#include "host/ormix_factory.h"
#include "project/ormix_api.h"
#include "project/python_options.h"
#include "tables/column_mapping.h"
#include "tables/table_exchange.h"
#include "tables/table_source.h"
#include "values/text_conversion.h"

namespace ormix_tables {

namespace {

// The class datetime.datetime, imported on first use and kept for the life of the process (never
// released, so that nothing touches it after the interpreter has ended).
py::handle datetimeClass() {
  static PyObject* cls = nullptr;
  if (cls == nullptr) cls = py::object(py::module_::import("datetime").attr("datetime")).release().ptr();
  return cls;
}

bool isNumeric(std::int32_t type) {
  return type == ormix_capi::kTypeNumericParameter || type == ormix_capi::kTypeVariable ||
         type == ormix_capi::kTypeConstraint;
}

std::string keyText(py::handle key) { return py::cast<std::string>(py::repr(key)); }

// The dictionary's value at `key` converted to T. A value that does not convert raises TypeError
// naming the identifier, the key, what was expected and the type received.
template <class T>
T dictValue(py::handle value, py::handle key, const std::wstring& identifier, const char* expected) {
  try {
    return py::cast<T>(value);
  } catch (const py::cast_error&) {
    ormix_project::raise_type_error("[copyDictToDataFrame] Value for key " + keyText(key) + " of identifier '" +
                                    wide_to_utf8(identifier) + "' must be " + expected + ", not " +
                                    ormix_project::type_name(value));
  }
}

// Writes one key item into an index column: a str as text, a datetime.datetime as a date. Any other
// item, and an item the column cannot take (a text for a calendar, a date for a plain set), would
// leave the cell null and the import would drop the whole entry without a word, so it is refused.
void writeKeyItem(ColumnMapping& b, std::int32_t row, py::handle key, py::handle item) {
  if (!b.writableColumn) return;
  bool written = false;
  if (py::isinstance<py::str>(item)) {
    const std::string text = py::cast<std::string>(item);
    written = b.writableColumn->setString(row, text.data(), text.size());
  } else if (py::isinstance(item, datetimeClass())) {
    std::tm time{};
    time.tm_year = py::cast<int>(item.attr("year"));
    time.tm_mon = py::cast<int>(item.attr("month"));
    time.tm_mday = py::cast<int>(item.attr("day"));
    time.tm_hour = py::cast<int>(item.attr("hour"));
    time.tm_min = py::cast<int>(item.attr("minute"));
    time.tm_sec = py::cast<int>(item.attr("second"));
    written = b.writableColumn->setTm(row, time);
  } else {
    throw OrmixPyException("[copyDictToDataFrame] Key " + keyText(key) + " on row " + std::to_string(row) +
                           ": item " + keyText(item) + " is neither a str nor a datetime.datetime");
  }
  if (!written) {
    throw OrmixPyException("[copyDictToDataFrame] Key " + keyText(key) + " on row " + std::to_string(row) +
                           ": cannot write item " + keyText(item) + " to index column '" +
                           wide_to_utf8(b.columnName) + "': " + b.writableColumn->lastError());
  }
}

py::object dateOrNull(IOHandler& handler, std::int32_t element) {
  auto& host = OrmixFactory::getOrmix();
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!host || host->OrmixSetElementToDate(handler.calendarHandle(), element, &year, &month, &day, &hour, &minute,
                                           &second) != 1) {
    return py::object();
  }
  return datetimeClass()(year, month, day, hour, minute, second);
}

// The column names of the dictionary table of identifier `name`: the domain indices, then the name.
std::vector<std::wstring> dictionaryColumns(OrmixAPI& api, const std::wstring& name) {
  std::vector<std::wstring> names{name};
  const std::vector<std::wstring> domain = getSharedIndexDomain(api, names);
  for (auto index = domain.rbegin(); index != domain.rend(); ++index) {
    if (std::find(names.begin(), names.end(), *index) == names.end()) names.insert(names.begin(), *index);
  }
  return names;
}

}  // namespace

std::shared_ptr<arrow::Table> dictToArrowTable(OrmixAPI& api, const std::wstring& name, const py::dict& data,
                                               const py::dict& options) {
  const std::vector<std::wstring> names = dictionaryColumns(api, name);
  const std::vector<ColumnOptions> records = readColumnOptions(api, names, readMapping(options), options);
  MappingResult m = createColumnMapping(api, records);
  std::vector<ColumnMapping>& bindings = m.bindings;

  auto table = arrow4cxx::makeArrowTable();
  for (ColumnMapping& b : bindings) {
    b.writableColumn = table->addWritableColumn({b.columnTypeCode, wide_to_utf8(b.columnName)},
                                                arrow4cxx::ColumnDefault::none());
  }

  const std::size_t indices = m.indexColumns.size();
  std::int32_t n = 0;
  for (const auto& [key, value] : data) {
    py::object items;
    if (py::isinstance<py::tuple>(key)) {
      items = py::reinterpret_borrow<py::object>(key);
    } else if (indices > 1) {
      items = py::tuple(py::reinterpret_borrow<py::object>(key));
    } else if (indices == 1) {
      writeKeyItem(bindings[m.indexColumns[0]], n, key, key);
    }
    // A key that is not a tuple of a scalar identifier has nowhere to go and is ignored.
    if (items) {
      const py::tuple tuple = py::reinterpret_borrow<py::tuple>(items);
      // A tuple of another length has items without a column, or leaves index cells empty, which
      // would make the import drop the entry without a word.
      if (tuple.size() != indices) {
        throw OrmixPyException("[copyDictToDataFrame] Key " + keyText(key) + " on row " + std::to_string(n) +
                               " has " + std::to_string(tuple.size()) + " items, but identifier '" +
                               wide_to_utf8(name) + "' has " + std::to_string(indices) + " indices");
      }
      for (std::size_t i = 0; i < tuple.size(); ++i) writeKeyItem(bindings[m.indexColumns[i]], n, key, tuple[i]);
    }

    if (!m.valueColumns.empty()) {
      ColumnMapping& b = bindings[m.valueColumns[0]];
      bool appended = true;
      if (b.writableColumn && isNumeric(b.identifierType)) {
        appended = b.transferType == TransferType::Integer
                       ? b.writableColumn->setInt(
                             n, dictValue<std::int32_t>(value, key, b.identifierName, "an int within 32 bits"))
                       : b.writableColumn->setDouble(n, dictValue<double>(value, key, b.identifierName, "a float or an int"));
      } else if (b.writableColumn && (b.identifierType == ormix_capi::kTypeElementParameter ||
                                      b.identifierType == ormix_capi::kTypeStringParameter)) {
        const std::string text = dictValue<std::string>(value, key, b.identifierName, "a str");
        appended = b.writableColumn->setString(n, text.data(), text.size());
      }
      if (!appended) {
        throw OrmixPyException("[copyDictToDataFrame] Failed to append value on row " + std::to_string(n) +
                               " to identifier '" + wide_to_utf8(b.identifierName) + "': " + b.writableColumn->lastError());
      }
    }
    ++n;
  }
  table->finish(n);
  return table->getTable();
}

py::object copyDictToDataFrame(OrmixAPI& api, const std::wstring& name, const py::dict& data, const py::dict& options) {
  return tableToPython(dictToArrowTable(api, name, data, options));
}

py::dict copyDataFrametoDict(OrmixAPI& api, const std::wstring& /*name*/, const std::shared_ptr<arrow::Table>& arrowTable,
                             const py::dict& options) {
  auto table = arrow4cxx::makeArrowTable();
  table->setTable(arrowTable);
  table->setSchema(arrowTable->schema());
  std::vector<std::wstring> names;
  for (const auto& info : table->getColumnInfos()) names.push_back(utf8_to_wide(info.name));

  const std::vector<ColumnOptions> records = readColumnOptions(api, names, readMapping(options), options);
  MappingResult m = createColumnMapping(api, records);
  std::vector<ColumnMapping>& bindings = m.bindings;
  const bool validate = records.empty() || records.front().validationType != ValidationType::Skip;

  for (std::size_t i = 0; i < bindings.size(); ++i) {
    bindings[i].readableColumn = table->getReadableColumn(static_cast<std::int32_t>(i));
    if (!bindings[i].readableColumn) bindings[i].transferType = TransferType::None;
  }
  const std::int64_t rows = table->numRows();

  py::dict result;
  datetimeClass();
  for (std::int64_t r = 0; r < rows; ++r) {
    py::tuple key(m.indexColumns.size());
    for (std::size_t u = 0; u < m.indexColumns.size(); ++u) {
      ColumnMapping& b = bindings[m.indexColumns[u]];
      const std::int32_t element = b.getElementFromRow(r);
      py::object item;
      if (b.handler->isCalendar()) item = dateOrNull(*b.handler, element);
      if (!item) item = py::str(b.handler->nameForElement(element));
      key[u] = item;
    }
    py::object dictKey = key;
    if (m.indexColumns.size() == 1) {
      dictKey = key[0];
      if (!bindings[m.indexColumns[0]].calendar) dictKey = py::str(py::cast<std::string>(dictKey));
    }

    for (const std::size_t v : m.valueColumns) {
      ColumnMapping& b = bindings[v];
      TupleValue& current = b.handler->currentValue();
      if (b.getValueFromRow(r, current, validate) == 0) {
        result[dictKey] = py::none();
        continue;
      }
      py::object value;
      if (isNumeric(b.identifierType)) {
        value = py::float_(current.kind == kKindDouble ? current.number() : static_cast<double>(current.integer()));
      } else if (b.identifierType == ormix_capi::kTypeElementParameter) {
        const std::int32_t element = b.getElementFromRow(r);
        if (b.handler->rangeIsCalendar() && b.rangeHandler && b.rangeHandler->isCalendar()) {
          value = dateOrNull(*b.rangeHandler, element);
        }
        if (!value) value = py::str(wide_to_utf8(b.handler->rangeElementName(element)));
      } else if (b.identifierType == ormix_capi::kTypeStringParameter) {
        value = py::str(current.kind == kKindText ? wide_to_utf8(current.textView()) : std::string());
      } else {
        throw OrmixPyException("[copyDataFrametoDict] Invalid identifier type " + std::to_string(b.identifierType) +
                               " for identifier '" + wide_to_utf8(b.identifierName) + "'");
      }
      result[dictKey] = value;
    }
  }
  return result;
}

}  // namespace ormix_tables

// ---------------------------------------------------------------------------------------------
// Bound methods

py::dict OrmixAPI::get_values(const std::wstring& name) {
  ensure_current("get_values");
  py::list names;
  names.append(py::str(wide_to_utf8(name)));
  const auto table = ormix_tables::exportArrowTable(*this, names, py::dict());
  return ormix_tables::copyDataFrametoDict(*this, name, table, py::dict());
}

void OrmixAPI::add_values(const std::wstring& name, const py::dict& values, const py::dict& options) {
  ensure_current("add_values");
  const auto table = ormix_tables::dictToArrowTable(*this, name, values, options);
  ormix_tables::copyDataframeToOrmix(*this, table, options);
}
