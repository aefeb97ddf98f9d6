// The dictionary methods: an identifier's data as {element key: value}, converted to and from the
// tables of the import and the export so that keys, elements and dates follow the same rules.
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
  if (PyUnicode_Check(item.ptr())) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(item.ptr(), &size);
    if (text == nullptr) {
      PyErr_Clear();
      throw OrmixPyException("[copyDictToDataFrame] Key " + keyText(key) + " on row " + std::to_string(row) +
                             ": item " + keyText(item) + " is no valid Unicode text");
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
    throw OrmixPyException("[copyDictToDataFrame] Key " + keyText(key) + " on row " + std::to_string(row) +
                           ": item " + keyText(item) + " is neither a str nor a datetime.datetime");
  }
  if (!written) {
    throw OrmixPyException("[copyDictToDataFrame] Key " + keyText(key) + " on row " + std::to_string(row) +
                           ": cannot write item " + keyText(item) + " to index column '" +
                           wide_to_utf8(b.columnName) + "': " + b.writableColumn->lastError());
  }
}

// The value of an integer parameter: a Python int within 32 bits as it is, a float rounded as the
// table import rounds (to the nearest integer, halves away from zero); anything beyond 32 bits, and
// a float that is no number, is refused naming the identifier. Other objects go through the
// binding layer's cast.
std::int32_t integerValue(py::handle value, py::handle key, const std::wstring& identifier) {
  auto refuse = [&](const std::string& shown) -> std::int32_t {
    throw OrmixPyException("[copyDictToDataFrame] Value " + shown + " of key " + keyText(key) +
                           " does not fit the 32-bit integer identifier '" + wide_to_utf8(identifier) + "'");
  };
  if (PyFloat_Check(value.ptr())) {
    const double d = PyFloat_AS_DOUBLE(value.ptr());
    if (!std::isfinite(d) || d < -2147483648.5 || d >= 2147483647.5) return refuse(keyText(value));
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
        appended = b.transferType == TransferType::Integer ? b.writableColumn->setInt(n, integerValue(value, key, b.identifierName))
                   : PyFloat_CheckExact(value.ptr())
                       ? b.writableColumn->setDouble(n, PyFloat_AS_DOUBLE(value.ptr()))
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

namespace {

// A str of a wide text without a UTF-8 round trip (wide characters are UTF-32 code points).
py::str wideStr(std::wstring_view text) {
  static_assert(sizeof(wchar_t) == 4);
  PyObject* s = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text.data(), static_cast<Py_ssize_t>(text.size()));
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

// One Python object per element of one column's set, made when the element first occurs and reused
// for every later row: the element's name as a str, or its date for a calendar.
class ElementObjects {
 public:
  // `names` gives an element's name; `dates` (may be null) the handler whose calendar turns
  // elements into dates.
  ElementObjects(std::function<std::wstring(std::int32_t)> names, IOHandler* dates)
      : names_(std::move(names)), dates_(dates) {}

  py::handle get(std::int32_t element) {
    py::object* slot = nullptr;
    if (element >= 0 && element < kDenseLimit) {
      const auto e = static_cast<std::size_t>(element);
      if (e >= dense_.size()) dense_.resize(std::max(e + 1, dense_.size() * 2));
      slot = &dense_[e];
    } else {
      slot = &sparse_[element];
    }
    if (!*slot) {
      if (dates_ != nullptr) *slot = dateOrNull(*dates_, element);
      if (!*slot) *slot = wideStr(names_(element));
    }
    return *slot;
  }

 private:
  static constexpr std::int32_t kDenseLimit = 1 << 24;
  std::function<std::wstring(std::int32_t)> names_;
  IOHandler* dates_;
  std::vector<py::object> dense_;
  std::unordered_map<std::int32_t, py::object> sparse_;
};


// An empty dict with room for `entries` entries (at most 2^24: beyond, it grows as it fills).
py::dict presizedDict(std::int64_t entries) {
  const auto room = static_cast<Py_ssize_t>(std::clamp<std::int64_t>(entries, 0, std::int64_t{1} << 24));
  PyObject* made = _PyDict_NewPresized(room);
  if (made == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::dict>(made);
}

}  // namespace

py::dict identifierToDict(OrmixAPI& api, const std::wstring& name) {
  const std::vector<std::wstring> names = dictionaryColumns(api, name);
  const std::vector<ColumnOptions> records = readColumnOptions(api, names, py::dict(), py::dict());
  MappingResult m = createColumnMapping(api, records);
  std::vector<ColumnMapping>& bindings = m.bindings;

  py::dict result;
  if (m.valueColumns.empty()) return result;
  datetimeClass();

  // Keys: one object per element and index position, reused for every row.
  std::vector<ElementObjects> keyItems;
  keyItems.reserve(m.indexColumns.size());
  for (const std::size_t u : m.indexColumns) {
    IOHandler& h = *bindings[u].handler;
    keyItems.emplace_back([&h](std::int32_t e) { return h.wideElementName(e); }, h.isCalendar() ? &h : nullptr);
  }

  ColumnMapping& b = bindings[m.valueColumns.front()];
  IOHandler& handler = *b.handler;
  const std::int32_t type = b.identifierType;
  if (!isNumeric(type) && type != ormix_capi::kTypeElementParameter && type != ormix_capi::kTypeStringParameter) {
    throw OrmixPyException("[get_values] Invalid identifier type " + std::to_string(type) + " for identifier '" +
                           wide_to_utf8(b.identifierName) + "'");
  }
  // Element parameters: one object per element of the range set.
  IOHandler* rangeDates = nullptr;
  if (type == ormix_capi::kTypeElementParameter && handler.rangeIsCalendar() && b.rangeHandler &&
      b.rangeHandler->isCalendar()) {
    rangeDates = b.rangeHandler.get();
  }
  ElementObjects rangeItems([&handler](std::int32_t e) { return handler.rangeElementName(e); },
                            rangeDates);
  const bool integers = handler.storageKind() == kKindInteger;

  const std::size_t d = m.indexColumns.size();
  const std::int64_t tupleLength = std::min<std::int64_t>(handler.freeDimension(), TupleValue::kMaxTuple);
  TupleValue& current = handler.currentValue();

  // The dictionary is made at its final size: no rehash while it fills.
  result = presizedDict(handler.valueCard());

  // The key of the tuple `tuple` (tupleLength elements): the element object itself for one index,
  // else a tuple of them.
  auto keyOf = [&](const std::int32_t* tuple) -> py::object {
    if (d == 1) return py::reinterpret_borrow<py::object>(keyItems[0].get(tupleLength > 0 ? tuple[0] : 0));
    PyObject* items = PyTuple_New(static_cast<Py_ssize_t>(d));
    if (items == nullptr) throw py::error_already_set();
    for (std::size_t u = 0; u < d; ++u) {
      PyObject* item = keyItems[u].get(static_cast<std::int64_t>(u) < tupleLength ? tuple[u] : 0).ptr();
      Py_INCREF(item);
      PyTuple_SET_ITEM(items, static_cast<Py_ssize_t>(u), item);
    }
    // The items are names (str) and dates, which hold no references: the tuple can never be part
    // of a reference cycle, so the garbage collector need not visit it (the interpreter untracks
    // such tuples itself, but only when a collection first visits them, and a million new keys
    // would each be visited once).
    PyObject_GC_UnTrack(items);
    return py::reinterpret_steal<py::object>(items);
  };

  // The value object of the handler's value `v`.
  auto valueOf = [&](TupleValue& v) -> py::object {
    if (isNumeric(type)) {
      PyObject* made = v.kind == kKindDouble ? PyFloat_FromDouble(v.number())
                       : integers            ? PyLong_FromLong(v.integer())
                                             : PyFloat_FromDouble(static_cast<double>(v.integer()));
      if (made == nullptr) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(made);
    }
    if (type == ormix_capi::kTypeElementParameter) {
      const std::int32_t element =
          v.kind == kKindInteger ? static_cast<std::int32_t>(v.integer()) : v.convertTo(kKindInteger).i;
      // An element parameter without an element holds no value.
      return element == 0 ? py::none() : py::reinterpret_borrow<py::object>(rangeItems.get(element));
    }
    const std::wstring_view text = v.kind == kKindText ? v.textView() : std::wstring_view();
    // The empty text is a string parameter's "no value".
    return text.empty() ? py::object(py::none()) : py::object(wideStr(text));
  };

  auto store = [&](const py::object& key, const py::object& value) {
    if (PyDict_SetItem(result.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
  };
  // The read holds the interpreter lock: Ctrl-C (and any other signal with a Python handler) is
  // answered between batches, and the dictionary made so far is dropped.
  auto answerSignals = [] {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  };

  if (!handler.isString() && handler.freeDimension() > 0 && tupleLength == handler.freeDimension()) {
    // Numeric values a batch at a time, straight from the handler's transfer buffer.
    const auto dim = static_cast<std::size_t>(tupleLength);
    current.setKind(handler.storageKind());
    IOHandler::ValueBatch batch;
    while (handler.nextBatch(batch)) {
      answerSignals();
      const std::int32_t* tuple = batch.tuples;
      for (std::int32_t i = 0; i < batch.count; ++i, tuple += dim) {
        current.value = batch.values[i];
        store(keyOf(tuple), valueOf(current));
      }
    }
    return result;
  }
  current.prepareRead();
  for (std::uint32_t n = 1; handler.nextValue(current); ++n) {
    if ((n & 0xFFFF) == 0) answerSignals();
    store(keyOf(current.tuple), valueOf(current));
    current.prepareRead();
  }
  return result;
}

}  // namespace ormix_tables

// ---------------------------------------------------------------------------------------------
// Bound methods

py::dict OrmixAPI::get_values(const std::wstring& name) {
  const auto call = ensure_current("get_values");
  return ormix_tables::identifierToDict(*this, name);
}

void OrmixAPI::add_values(const std::wstring& name, const py::dict& values, const py::dict& options) {
  const auto call = ensure_current("add_values");
  const auto table = ormix_tables::dictToArrowTable(*this, name, values, options);
  ormix_tables::copyDataframeToOrmix(*this, table, options);
}
