// A Python dictionary of element keys and values into the table the import writes, so that keys,
// elements and dates follow the import's rules.
#include <arrow/table.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "columnar/table.h"
#include "host/capi/ormix_capi.h"
#include "host/ormix_factory.h"
#include "project/ormix_api.h"
#include "project/python_options.h"
#include "project/run_control.h"
#include "tables/column_mapping.h"
#include "tables/dict_internal.h"
#include "tables/import_internal.h"
#include "tables/table_exchange.h"
#include "tables/table_source.h"
#include "values/text_conversion.h"

namespace ormix_tables {

namespace {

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
                                        ormix_project::type_name(value),
                                    ErrorReason::kValueType);
  }
}

// Writes one key item into an index column: a str as text, a datetime.datetime as a date. Any other
// item, and an item the column cannot take (a text for a calendar, a date for a plain set), would
// leave the cell null and the import would drop the whole entry without a word, so it is refused.
void writeKeyItem(ColumnMapping& b, std::int32_t row, py::handle key, py::handle item) {
  if (!b.writableColumn) return;
  bool written = false;
  if (PyUnicode_Check(item.ptr())) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(item.ptr(), &size);
    if (text == nullptr) {
      PyErr_Clear();
      throw OrmixPyException(ErrorReason::kInvalidText,
                             "[copyDictToDataFrame] Key " + keyText(key) + " on row " + std::to_string(row) +
                                 ": item " + keyText(item) + " is no valid Unicode text",
                             import_internal::cellSubject(b, row));
    }
    written = b.writableColumn->setString(row, text, static_cast<std::size_t>(size));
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
    throw OrmixPyException(ErrorReason::kInvalidKey,
                           "[copyDictToDataFrame] Key " + keyText(key) + " on row " + std::to_string(row) + ": item " +
                               keyText(item) + " is neither a str nor a datetime.datetime",
                           import_internal::cellSubject(b, row));
  }
  if (!written) {
    throw OrmixPyException(ErrorReason::kInvalidKey,
                           "[copyDictToDataFrame] Key " + keyText(key) + " on row " + std::to_string(row) +
                               ": cannot write item " + keyText(item) + " to index column '" +
                               wide_to_utf8(b.columnName) + "': " + b.writableColumn->lastError(),
                           import_internal::cellSubject(b, row));
  }
}

// The value of an integer parameter: a Python int within 32 bits as it is, a float rounded as the
// table import rounds (to the nearest integer, halves away from zero), or under "integers": "exact"
// refused when it has a fraction, naming the key and its row; anything beyond 32 bits, and a float
// that is no number, is refused naming the identifier. Other objects go through the binding
// layer's cast.
std::int32_t integerValue(py::handle value, py::handle key, std::int32_t row, const std::wstring& identifier,
                          IntegerValues integers) {
  auto refuse = [&](const std::string& shown) -> std::int32_t {
    throw OrmixPyException(ErrorReason::kIntegerOutOfRange,
                           "[copyDictToDataFrame] Value " + shown + " of key " + keyText(key) +
                               " does not fit the 32-bit integer identifier '" + wide_to_utf8(identifier) + "'",
                           {.identifier = wide_to_utf8(identifier), .row = row});
  };
  if (PyFloat_Check(value.ptr())) {
    const double d = PyFloat_AS_DOUBLE(value.ptr());
    if (!std::isfinite(d) || d < -2147483648.5 || d >= 2147483647.5) return refuse(keyText(value));
    if (integers == IntegerValues::Exact && d != std::trunc(d)) {
      const std::string shown = keyText(value);
      throw OrmixPyException(ErrorReason::kFractionalInteger,
                             "Value " + shown + " of key " + keyText(key) + " on row " + std::to_string(row) +
                                 " is not a whole number for the integer identifier '" + wide_to_utf8(identifier) + "'",
                             {.identifier = wide_to_utf8(identifier), .row = row, .value = shown});
    }
    return static_cast<std::int32_t>(std::llround(d));
  }
  if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
      return refuse(keyText(value));
    }
    return static_cast<std::int32_t>(v);
  }
  return dictValue<std::int32_t>(value, key, identifier, "an int within 32 bits");
}

}  // namespace

std::vector<std::wstring> dictionaryColumns(OrmixAPI& api, const std::wstring& name) {
  std::vector<std::wstring> names{name};
  const std::vector<std::wstring> domain = getSharedIndexDomain(api, names);
  for (auto index = domain.rbegin(); index != domain.rend(); ++index) {
    if (std::find(names.begin(), names.end(), *index) == names.end()) names.insert(names.begin(), *index);
  }
  return names;
}

std::shared_ptr<arrow::Table> dictToArrowTable(OrmixAPI& api, const std::wstring& name, const py::dict& data,
                                               const ExchangeOptions& options,
                                               const ormix_project::SigintWatch& watch) {
  const std::vector<std::wstring> names = dictionaryColumns(api, name);
  const std::vector<ColumnOptions> records = readColumnOptions(names, options);
  MappingResult m = createColumnMapping(api, records);
  std::vector<ColumnMapping>& bindings = m.bindings;

  auto table = arrow4cxx::makeArrowTable();
  for (ColumnMapping& b : bindings) {
    b.writableColumn =
        table->addWritableColumn({b.columnTypeCode, wide_to_utf8(b.columnName)}, arrow4cxx::ColumnDefault::none());
  }

  const std::size_t indices = m.indexColumns.size();
  std::int32_t n = 0;
  for (const auto& [key, value] : data) {
    // The conversion holds the interpreter lock and changes nothing: Ctrl-C (any signal with a
    // Python handler) is answered here, every 64K keys. A SIGINT after the last of these checks is
    // seen by the import, which shares the watch, before it reads anything.
    if ((n & 0xFFFF) == 0xFFFF) {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (watch.signalled()) throw ormix_project::Interrupted("copyDictToDataFrame");
    }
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
        throw OrmixPyException(ErrorReason::kDimensionMismatch,
                               "[copyDictToDataFrame] Key " + keyText(key) + " on row " + std::to_string(n) + " has " +
                                   std::to_string(tuple.size()) + " items, but identifier '" + wide_to_utf8(name) +
                                   "' has " + std::to_string(indices) + " indices",
                               {.identifier = wide_to_utf8(name), .row = n});
      }
      for (std::size_t i = 0; i < tuple.size(); ++i) writeKeyItem(bindings[m.indexColumns[i]], n, key, tuple[i]);
    }

    if (!m.valueColumns.empty()) {
      ColumnMapping& b = bindings[m.valueColumns[0]];
      bool appended = true;
      if (b.writableColumn && isNumericType(b.identifierType)) {
        appended =
            b.transferType == TransferType::Integer
                ? b.writableColumn->setInt(n, integerValue(value, key, n, b.identifierName, options.integers))
            : PyFloat_CheckExact(value.ptr())
                ? b.writableColumn->setDouble(n, PyFloat_AS_DOUBLE(value.ptr()))
                : b.writableColumn->setDouble(n, dictValue<double>(value, key, b.identifierName, "a float or an int"));
      } else if (b.writableColumn && (b.identifierType == ormix_capi::kTypeElementParameter ||
                                      b.identifierType == ormix_capi::kTypeStringParameter)) {
        const std::string text = dictValue<std::string>(value, key, b.identifierName, "a str");
        appended = b.writableColumn->setString(n, text.data(), text.size());
      }
      if (!appended) {
        throw OrmixPyException(ErrorReason::kInvalidValue,
                               "[copyDictToDataFrame] Failed to append value on row " + std::to_string(n) +
                                   " to identifier '" + wide_to_utf8(b.identifierName) +
                                   "': " + b.writableColumn->lastError(),
                               {.identifier = wide_to_utf8(b.identifierName), .row = n});
      }
    }
    ++n;
  }
  table->finish(n);
  return table->getTable();
}

}  // namespace ormix_tables
