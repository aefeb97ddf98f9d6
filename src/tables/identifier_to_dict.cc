// An identifier's data as a Python dictionary of element keys and values, read straight from its
// handler.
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
#include "tables/dict_internal.h"
#include "tables/table_exchange.h"
#include "tables/table_source.h"
#include "values/text_conversion.h"

namespace ormix_tables {

namespace {

py::object dateOrNull(IOHandler& handler, std::int32_t element) {
  auto& host = OrmixFactory::getOrmix();
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!host || host->OrmixSetElementToDate(handler.calendarHandle(), element, &year, &month, &day, &hour, &minute,
                                           &second) != 1) {
    return py::object();
  }
  return datetimeClass()(year, month, day, hour, minute, second);
}

}  // namespace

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
  const std::vector<ColumnOptions> records = readColumnOptions(names, ExchangeOptions::Defaults());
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
  if (!isNumericType(type) && type != ormix_capi::kTypeElementParameter && type != ormix_capi::kTypeStringParameter) {
    throw OrmixPyException(ErrorReason::kUnsupportedIdentifierType, "[get_values] Invalid identifier type " +
                                                                        std::to_string(type) + " for identifier '" +
                                                                        wide_to_utf8(b.identifierName) + "'");
  }
  // Element parameters: one object per element of the range set.
  IOHandler* rangeDates = nullptr;
  if (type == ormix_capi::kTypeElementParameter && handler.rangeIsCalendar() && b.rangeHandler &&
      b.rangeHandler->isCalendar()) {
    rangeDates = b.rangeHandler.get();
  }
  ElementObjects rangeItems([&handler](std::int32_t e) { return handler.rangeElementName(e); }, rangeDates);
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
    if (isNumericType(type)) {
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
    // The empty text is a value like any other: it reads back as "", which assigns it again.
    return wideStr(v.kind == kKindText ? v.textView() : std::wstring_view());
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
