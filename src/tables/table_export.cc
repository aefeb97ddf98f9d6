// Export of model identifiers into Arrow tables.
#include <arrow/array.h>
#include <arrow/array/builder_binary.h>
#include <arrow/buffer.h>
#include <arrow/table.h>
#include <arrow/type.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include "columnar/table.h"
#include "host/ormix_factory.h"
#include "project/ormix_api.h"
#include "project/python_options.h"
#include "project/run_control.h"
#include "tables/column_mapping.h"
#include "tables/table_exchange.h"
#include "tables/table_source.h"
#include "values/text_conversion.h"

namespace ormix_tables {

namespace {

// Whether the tuples of a and b differ first at a position where a's element is smaller.
bool tupleLess(const std::int32_t* a, const std::int32_t* b, std::int64_t length) {
  for (std::int64_t u = 0; u < length; ++u) {
    if (a[u] != b[u]) return a[u] < b[u];
  }
  return false;
}

}  // namespace

namespace {

// One column of an export, appended row by row in increasing order. The export writes every row
// once and in order, so the column only appends: no row-order or range checks per cell (those stay
// on the public writable columns). Buffers are sized from the expected row count up front and
// grow by doubling only when the identifiers hold more; a validity bitmap is made at the first null.
class ExportColumn {
 public:
  enum class Kind { Text, Int32, Double, Timestamp, Codes };

  ExportColumn(Kind kind, std::string name, std::int64_t expectedRows)
      : kind_(kind), name_(std::move(name)), expected_(std::max<std::int64_t>(expectedRows, 0)) {
    width_ = kind == Kind::Text || kind == Kind::Int32 || kind == Kind::Codes ? 4 : 8;
    growRows(std::max<std::int64_t>(expected_, 16));
    if (kind == Kind::Text) {
      offsets()[0] = 0;
      // The bytes per row are not known yet: room for short names until the first rows tell.
      growData(std::min<std::int64_t>(expected_, 1024) * 16 + 64);
    }
  }

  const std::string& name() const { return name_; }
  std::int64_t length() const { return length_; }

  // Nulls up to (not including) `row`.
  void padTo(std::int64_t row) {
    while (length_ < row) appendNull();
  }

  void appendNull() {
    reserveRow();
    if (validity_ == nullptr) makeValidity();
    validityBits_[length_ >> 3] &= static_cast<std::uint8_t>(~(1u << (length_ & 7)));
    if (kind_ == Kind::Text) {
      offsets()[length_ + 1] = offsets()[length_];
    } else {
      std::memset(valueBytes_ + length_ * width_, 0, static_cast<std::size_t>(width_));
    }
    ++nulls_;
    ++length_;
  }

  // The row appends run once per cell: inlined, and the column's state read into locals first (a
  // store through a byte pointer could otherwise alias every member and force it to be read again).
  [[gnu::always_inline]] void appendText(const char* data, std::size_t n) {
    reserveRow();
    const std::int64_t row = length_;
    const std::int64_t start = dataLength_;
    const std::int64_t end = start + static_cast<std::int64_t>(n);
    if (end > dataCapacity_) growData(end);
    std::uint8_t* const bytes = dataBytes_;
    std::int32_t* const offsets = reinterpret_cast<std::int32_t*>(valueBytes_);
    std::uint8_t* const validity = validityBits_;
    dataLength_ = end;
    length_ = row + 1;
    copyBytes(bytes + start, data, n);
    offsets[row + 1] = static_cast<std::int32_t>(end);
    if (validity != nullptr) validity[row >> 3] |= static_cast<std::uint8_t>(1u << (row & 7));
  }

  // Appends `count` texts, the names of `elements[0]`, `elements[stride]`, ... taken from `names`
  // (pointer and size by element number, every one present), whose sizes add up to `bytes`: room
  // is made once, then the bytes and offsets are written without a check per cell.
  template <class Names>
  void appendNames(const std::int32_t* elements, std::size_t stride, std::int32_t count, const Names& names,
                   std::int64_t bytes) {
    if (length_ + count > capacity_) growRows(std::max<std::int64_t>(2 * capacity_, length_ + count));
    if (dataLength_ + bytes > dataCapacity_) growData(dataLength_ + bytes);
    std::uint8_t* const data = dataBytes_;
    std::int32_t* const offsets = reinterpret_cast<std::int32_t*>(valueBytes_) + length_ + 1;
    std::int64_t at = dataLength_;
    for (std::int32_t i = 0; i < count; ++i, elements += stride) {
      const auto& name = names[static_cast<std::size_t>(*elements)];
      copyBytes(data + at, name.data, name.size);
      at += static_cast<std::int64_t>(name.size);
      offsets[i] = static_cast<std::int32_t>(at);
    }
    if (validityBits_ != nullptr) {
      for (std::int64_t row = length_; row < length_ + count; ++row) {
        validityBits_[row >> 3] |= static_cast<std::uint8_t>(1u << (row & 7));
      }
    }
    dataLength_ = at;
    length_ += count;
  }

  template <class T>
  [[gnu::always_inline]] void append(T v) {
    reserveRow();
    const std::int64_t row = length_;
    std::uint8_t* const values = valueBytes_;
    std::uint8_t* const validity = validityBits_;
    length_ = row + 1;
    std::memcpy(values + row * static_cast<std::int64_t>(sizeof(T)), &v, sizeof(T));
    if (validity != nullptr) validity[row >> 3] |= static_cast<std::uint8_t>(1u << (row & 7));
  }

  std::shared_ptr<arrow::DataType> type(const std::shared_ptr<arrow::Array>& dictionary) const {
    switch (kind_) {
      case Kind::Text: return arrow::utf8();
      case Kind::Int32: return arrow::int32();
      case Kind::Double: return arrow::float64();
      case Kind::Timestamp: return arrow::timestamp(arrow::TimeUnit::MILLI);
      case Kind::Codes: return arrow::dictionary(arrow::int32(), dictionary ? dictionary->type() : arrow::utf8());
    }
    return arrow::null();
  }

  // The column as an array of `rows` rows (nulls after the last row written).
  std::shared_ptr<arrow::Array> finish(std::int64_t rows, const std::shared_ptr<arrow::Array>& dictionary) {
    padTo(rows);
    std::shared_ptr<arrow::Buffer> validity;
    if (validity_ != nullptr) {
      fit(*validity_, (length_ + 7) / 8);
      validity = validity_;
    }
    std::vector<std::shared_ptr<arrow::Buffer>> buffers(kind_ == Kind::Text ? 3 : 2);
    buffers[0] = std::move(validity);
    if (kind_ == Kind::Text) {
      fit(*values_, (length_ + 1) * 4);
      fit(*data_, dataLength_);
      buffers[1] = values_;
      buffers[2] = data_;
    } else {
      fit(*values_, length_ * width_);
      buffers[1] = values_;
    }
    auto data = arrow::ArrayData::Make(type(dictionary), length_, std::move(buffers), nulls_);
    if (kind_ == Kind::Codes) data->dictionary = dictionary->data();
    return arrow::MakeArray(data);
  }

 private:
  std::int32_t* offsets() { return reinterpret_cast<std::int32_t*>(valueBytes_); }

  // Element names are mostly short: copied without a library call up to 16 bytes.
  static void copyBytes(std::uint8_t* target, const char* source, std::size_t n) {
    if (n >= 8 && n <= 16) {
      std::memcpy(target, source, 8);
      std::memcpy(target + n - 8, source + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(target, source, 4);
      std::memcpy(target + n - 4, source + n - 4, 4);
    } else if (n < 4) {
      for (std::size_t i = 0; i < n; ++i) target[i] = static_cast<std::uint8_t>(source[i]);
    } else {
      std::memcpy(target, source, n);
    }
  }

  void reserveRow() {
    if (length_ + 1 > capacity_) growRows(std::max<std::int64_t>(2 * capacity_, length_ + 1));
  }

  static std::shared_ptr<arrow::ResizableBuffer> allocate(std::int64_t bytes) {
    auto buffer = arrow::AllocateResizableBuffer(bytes);
    if (!buffer.ok()) throw OrmixPyException("[exportTable] " + buffer.status().message());
    return std::shared_ptr<arrow::ResizableBuffer>(std::move(buffer).ValueUnsafe());
  }

  static void resize(arrow::ResizableBuffer& buffer, std::int64_t bytes) {
    const arrow::Status status = buffer.Reserve(bytes);
    if (!status.ok()) throw OrmixPyException("[exportTable] " + status.message());
  }

  // Sets the buffer's size; gives back the room beyond it when that is more than a sixteenth.
  static void fit(arrow::ResizableBuffer& buffer, std::int64_t bytes) {
    const bool shrink = buffer.capacity() - bytes > bytes / 16 + 4096;
    const arrow::Status status = buffer.Resize(bytes, shrink);
    if (!status.ok()) throw OrmixPyException("[exportTable] " + status.message());
  }

  void growRows(std::int64_t rows) {
    const std::int64_t slots = kind_ == Kind::Text ? rows + 1 : rows;
    if (!values_) {
      values_ = allocate(slots * width_);
    } else {
      resize(*values_, slots * width_);
    }
    valueBytes_ = values_->mutable_data();
    if (validity_ != nullptr) {
      const std::int64_t old = validity_->capacity();
      resize(*validity_, (rows + 7) / 8);
      validityBits_ = validity_->mutable_data();
      std::memset(validityBits_ + old, 0xFF, static_cast<std::size_t>(validity_->capacity() - old));
    }
    capacity_ = rows;
  }

  void makeValidity() {
    validity_ = allocate((capacity_ + 7) / 8);
    validityBits_ = validity_->mutable_data();
    std::memset(validityBits_, 0xFF, static_cast<std::size_t>(validity_->capacity()));
  }

  // Text bytes: the first thousand rows tell the bytes per row, so the rest is sized once from the
  // expected rows; beyond that, doubling. Offsets are 32-bit: a column of more bytes is refused.
  void growData(std::int64_t needed) {
    std::int64_t target = std::max<std::int64_t>(needed, data_ ? 2 * data_->capacity() : needed);
    if (length_ >= 1024 && expected_ > length_) {
      const std::int64_t estimate = dataLength_ / length_ * expected_ + dataLength_ / length_ * expected_ / 32 + 64;
      target = std::max(needed, std::min(target, estimate) > needed ? estimate : target);
    }
    constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
    if (needed > kLimit) {
      throw OrmixPyException("[exportTable] Column " + name_ + " holds more than " + std::to_string(kLimit) +
                             " bytes of text");
    }
    target = std::min(target, kLimit);
    if (!data_) {
      data_ = allocate(target);
    } else {
      resize(*data_, target);
    }
    dataBytes_ = data_->mutable_data();
    dataCapacity_ = data_->capacity();
  }

  Kind kind_;
  std::string name_;
  std::int64_t expected_;
  std::int64_t width_ = 4;
  std::int64_t length_ = 0;
  std::int64_t capacity_ = 0;
  std::int64_t nulls_ = 0;
  std::int64_t dataLength_ = 0;
  std::shared_ptr<arrow::ResizableBuffer> values_;  // values, or the offsets of a text column
  std::shared_ptr<arrow::ResizableBuffer> data_;    // text bytes
  std::shared_ptr<arrow::ResizableBuffer> validity_;
  // The buffers' bytes, kept at hand for the row appends (renewed whenever a buffer grows).
  std::uint8_t* valueBytes_ = nullptr;
  std::uint8_t* dataBytes_ = nullptr;
  std::uint8_t* validityBits_ = nullptr;
  std::int64_t dataCapacity_ = 0;
};

// What one binding's cells need during an export: its column, and per element the name bytes,
// the date or the dictionary code, fetched once per element.
struct ExportBinding {
  ColumnMapping* binding = nullptr;
  IOHandler* elements = nullptr;  // the handler that names elements: the range handler, else the handler
  std::unique_ptr<ExportColumn> column;
  bool dates = false;             // elements written as timestamps
  bool codes = false;             // elements written as dictionary codes
  // A cached name's bytes, by element number (data null while not yet asked). The bytes belong to
  // the handler's own name cache, which keeps them in place while the handler lives.
  struct NameBytes {
    const char* data = nullptr;
    std::size_t size = 0;
  };
  std::vector<NameBytes> names;
  std::vector<std::int64_t> millis;       // by element number; kNoDate when not yet asked
  std::vector<std::int32_t> codeOf;       // by element number; -1 when not in the dictionary
  std::vector<std::int32_t> dictionaryElements;  // the dictionary's elements in order
  TupleValue defaultCell;                  // writeDefaults: the identifier's default
  bool defaultReady = false;

  static constexpr std::int64_t kNoDate = std::numeric_limits<std::int64_t>::min();
  static constexpr std::int64_t kDateless = std::numeric_limits<std::int64_t>::min() + 1;
  static constexpr std::size_t kDenseLimit = std::size_t{1} << 26;

  // Once per index cell: a name already cached is appended inline, the rest out of line.
  [[gnu::always_inline]] void appendElement(std::int32_t element) {
    const auto e = static_cast<std::size_t>(element);
    if (!codes && !dates && element > 0 && e < names.size() && names[e].data != nullptr) {
      return column->appendText(names[e].data, names[e].size);
    }
    appendElementOnce(element);
  }

  // The elements `cells[0]`, `cells[stride]`, ... (`count` of them) of a column of names as
  // one block: each name is made ready first (asked once per element), then written in one pass.
  // Returns false, having written nothing, when the column does not write names or an element has
  // none (no element, or a name the host does not give): such a block goes cell by cell.
  bool appendNameBlock(const std::int32_t* cells, std::size_t stride, std::int32_t count) {
    if (codes || dates) return false;
    std::int64_t bytes = 0;
    const std::int32_t* element = cells;
    for (std::int32_t i = 0; i < count; ++i, element += stride) {
      const auto e = static_cast<std::size_t>(*element);
      if (*element <= 0 || e >= names.size() || names[e].data == nullptr) {
        if (!keepName(*element, elements->nameForElement(*element))) return false;
      }
      bytes += static_cast<std::int64_t>(names[e].size);
    }
    column->appendNames(cells, stride, count, names, bytes);
    return true;
  }

  // Keeps `name`, the handler's cached name of `element`, in `names`; false when there is none to
  // keep (no element, or a name the host did not give, which is asked again next time).
  bool keepName(std::int32_t element, const std::string& name) {
    const auto e = static_cast<std::size_t>(element);
    if (element <= 0 || e >= kDenseLimit || name.empty()) return false;
    if (e >= names.size()) names.resize(std::max(e + 1, names.size() * 2));
    names[e] = NameBytes{name.data(), name.size()};
    return true;
  }

  [[gnu::noinline]] void appendElementOnce(std::int32_t element) {
    const auto e = static_cast<std::size_t>(element);
    if (codes) {
      if (element <= 0) return column->appendNull();
      if (e < codeOf.size() && codeOf[e] >= 0) return column->append<std::int32_t>(codeOf[e]);
      return column->append<std::int32_t>(addCode(element));
    }
    if (dates) {
      if (e >= millis.size()) {
        if (element <= 0 || e >= kDenseLimit) return column->appendNull();
        millis.resize(std::max(e + 1, millis.size() * 2), kNoDate);
      }
      if (millis[e] == kNoDate) millis[e] = askDate(element);
      if (millis[e] == kDateless) return column->appendNull();
      return column->append<std::int64_t>(millis[e]);
    }
    const std::string& name = elements->nameForElement(element);
    keepName(element, name);
    column->appendText(name.data(), name.size());
  }

  // Elements that the set lost since (or never held) still get a code, after the set's own.
  std::int32_t addCode(std::int32_t element) {
    const auto e = static_cast<std::size_t>(element);
    if (e >= codeOf.size()) codeOf.resize(std::max(e + 1, codeOf.size() * 2), -1);
    codeOf[e] = static_cast<std::int32_t>(dictionaryElements.size());
    dictionaryElements.push_back(element);
    return codeOf[e];
  }

  std::int64_t askDate(std::int32_t element) {
    if (!elements->isCalendar()) return kDateless;
    auto& host = OrmixFactory::getOrmix();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!host || host->OrmixSetElementToDate(elements->calendarHandle(), element, &year, &month, &day, &hour, &minute,
                                             &second) != 1) {
      return kDateless;
    }
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return static_cast<std::int64_t>(timegm(&time)) * 1000;
  }

  // The cell of the handler's value `v` (its current value, or the default): a double inline, the
  // other kinds out of line.
  [[gnu::always_inline]] void appendValue(const TupleValue& v) {
    if (v.kind == kKindDouble && binding->transferType == TransferType::Double) return column->append<double>(v.number());
    appendOtherValue(v);
  }

  [[gnu::noinline]] void appendOtherValue(const TupleValue& v) {
    switch (binding->transferType) {
      case TransferType::String: {
        if (binding->elementValued) {
          appendElement(v.kind == kKindInteger ? v.integer() : const_cast<TupleValue&>(v).convertTo(kKindInteger).i);
          return;
        }
        std::wstring_view text;
        if (v.kind == kKindText) {
          text = v.textView();
        } else {
          const auto& converted = const_cast<TupleValue&>(v).convertTo(kKindText);
          text = std::wstring_view(converted.data, static_cast<std::size_t>(std::max(converted.text.length, 0)));
        }
        const std::string utf8 = wide_to_utf8(text);
        column->appendText(utf8.data(), utf8.size());
        return;
      }
      case TransferType::Integer:
        column->append<std::int32_t>(v.kind == kKindInteger ? v.integer()
                                                            : const_cast<TupleValue&>(v).convertTo(kKindInteger).i);
        return;
      case TransferType::Double:
        column->append<double>(v.kind == kKindDouble ? v.number() : const_cast<TupleValue&>(v).convertTo(kKindDouble).d);
        return;
      case TransferType::DateTime:
        appendElement(v.kind == kKindDouble ? static_cast<std::int32_t>(std::llround(v.number())) : v.integer());
        return;
      default:
        column->appendNull();
        return;
    }
  }

  // The identifier's default as a value of the handler's own kind, made once.
  const TupleValue& defaultValue() {
    if (defaultReady) return defaultCell;
    IOHandler& handler = *binding->handler;
    const TupleValue& current = handler.currentValue();
    defaultCell.init(current.kind == kKindText ? kKindText : current.kind, TupleValue::kMinCapacity);
    const ormixifc_2_21::HostValue& fallback = handler.defaultValue();
    switch (handler.storageKind()) {
      case kKindInteger:
        if (current.kind == kKindDouble) {
          defaultCell.setKind(kKindDouble);
          defaultCell.value.d = fallback.i;
        } else {
          defaultCell.setKind(kKindInteger);
          defaultCell.setInteger(fallback.i);
        }
        break;
      case kKindText: {
        std::wstring_view text;
        if (fallback.data != nullptr) {
          std::size_t n = 0;
          const std::size_t limit = fallback.text.length > 0 ? static_cast<std::size_t>(fallback.text.length)
                                                             : std::numeric_limits<std::size_t>::max();
          while (n < limit && fallback.data[n] != L'\0') ++n;
          text = std::wstring_view(fallback.data, n);
        }
        defaultCell.setKind(kKindText);
        defaultCell.setText(text);
        break;
      }
      default:
        if (current.kind == kKindInteger) {
          defaultCell.setKind(kKindInteger);
          defaultCell.setInteger(std::llround(fallback.d));
        } else {
          defaultCell.setKind(kKindDouble);
          defaultCell.value.d = fallback.d;
        }
        break;
    }
    defaultReady = true;
    return defaultCell;
  }

  // The dictionary of a categorical column: the set's elements in set order, as names.
  std::shared_ptr<arrow::Array> dictionary() {
    if (!codes) return nullptr;
    arrow::StringBuilder builder;
    for (const std::int32_t element : dictionaryElements) {
      const std::string& name = elements->nameForElement(element);
      const arrow::Status status = builder.Append(name);
      if (!status.ok()) throw OrmixPyException("[exportTable] " + status.message());
    }
    std::shared_ptr<arrow::Array> out;
    const arrow::Status status = builder.Finish(&out);
    if (!status.ok()) throw OrmixPyException("[exportTable] " + status.message());
    return out;
  }
};

// The elements of a set in set order: the set's membership values, read with a handler of its own.
std::vector<std::int32_t> setElementsInOrder(const std::wstring& setName, std::int32_t flags) {
  IOHandler set(setName, 1024, true, flags);
  std::vector<std::int32_t> elements;
  if (set.handle() == 0 || !isSetLikeType(set.type())) return elements;
  TupleValue& current = set.currentValue();
  current.prepareRead();
  while (set.nextValue(current)) {
    elements.push_back(current.tuple[0]);
    current.prepareRead();
  }
  return elements;
}

// The name of the set whose elements a binding writes: an element parameter's range set, the
// set of an index (its declaration domain), or the set itself.
std::wstring elementSetOf(OrmixAPI& api, ColumnMapping& b) {
  if (b.rangeHandler) return b.rangeHandler->identifierName();
  IOHandler& h = *b.handler;
  if (h.type() == kTypeIndex) {
    OrmixDeclarationDomain domain;
    domain.load(h.handle());
    const std::int32_t set = domain.handleAt(0);
    if (set != 0) return api.attribute_name(set);
  }
  return h.identifierName();
}

// The option "categorical": index and element-parameter columns as dictionary-encoded columns.
bool readCategorical(const py::dict& options) { return ormix_project::option_flag(options, "categorical"); }

constexpr std::int64_t kMaxRows = std::numeric_limits<std::int32_t>::max();

// Writes every value of the numeric identifier of `handler` as a row: its tuple's elements into the
// index columns, its value into `value`. Returns the rows written.
std::int64_t writeRowsOfOne(IOHandler& handler, ExportBinding& value, std::vector<ExportBinding>& columns,
                            const std::vector<std::size_t>& indexColumns, const ormix_project::SigintWatch& watch) {
  const std::size_t dim = indexColumns.size();
  std::vector<ExportBinding*> indices;
  for (const std::size_t u : indexColumns) indices.push_back(&columns[u]);
  // The cell handed to the value column: the handler's own value of the storage kind.
  TupleValue& cell = handler.currentValue();
  cell.setKind(handler.storageKind());
  // Doubles into a double column, the usual case, go straight in.
  const bool doubles = handler.storageKind() == kKindDouble && value.binding->transferType == TransferType::Double;
  std::int64_t rows = 0;
  IOHandler::ValueBatch batch;
  while (handler.nextBatch(batch)) {
    if (watch.signalled()) throw ormix_project::Interrupted("exportTable");
    if (rows + batch.count > kMaxRows) {
      throw OrmixPyException("[exportTable] The identifiers hold more rows than a table can take");
    }
    // Column by column: a column of names takes the batch's elements as one block.
    for (std::size_t u = 0; u < dim; ++u) {
      if (indices[u]->appendNameBlock(batch.tuples + u, dim, batch.count)) continue;
      const std::int32_t* tuple = batch.tuples + u;
      for (std::int32_t i = 0; i < batch.count; ++i, tuple += dim) indices[u]->appendElement(*tuple);
    }
    for (std::int32_t i = 0; i < batch.count; ++i) {
      if (doubles) {
        value.column->append<double>(batch.values[i].d);
      } else {
        cell.value = batch.values[i];
        value.appendValue(cell);
      }
    }
    rows += batch.count;
  }
  return rows;
}

// The table of the export's columns, each of `rows` rows.
std::shared_ptr<arrow::Table> finishTable(std::vector<ExportBinding>& columns, std::int64_t rows) {
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  for (ExportBinding& c : columns) {
    const std::shared_ptr<arrow::Array> dictionary = c.dictionary();
    std::shared_ptr<arrow::Array> array = c.column->finish(rows, dictionary);
    fields.push_back(arrow::field(c.column->name(), array->type()));
    arrays.push_back(std::move(array));
  }
  return arrow::Table::Make(arrow::schema(std::move(fields)), std::move(arrays), rows);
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
  const bool categorical = readCategorical(options);

  bool writeDefaults = false;
  for (const std::size_t v : m.valueColumns) writeDefaults = records[v].writeDefaults;

  // Rows expected: every value of the largest identifier has a row of its own.
  std::int64_t expected = 0;
  for (const std::size_t v : m.valueColumns) expected = std::max(expected, bindings[v].handler->valueCard());

  std::vector<ExportBinding> columns(bindings.size());
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    ColumnMapping& b = bindings[i];
    ExportBinding& c = columns[i];
    c.binding = &b;
    c.elements = b.rangeHandler ? b.rangeHandler.get() : b.handler.get();
    ExportColumn::Kind kind = ExportColumn::Kind::Text;
    switch (b.transferType) {
      case TransferType::Integer: kind = ExportColumn::Kind::Int32; break;
      case TransferType::Double: kind = ExportColumn::Kind::Double; break;
      case TransferType::DateTime:
        kind = ExportColumn::Kind::Timestamp;
        c.dates = b.calendar;
        break;
      default: break;
    }
    if (categorical && b.transferType == TransferType::String && b.elementValued) {
      kind = ExportColumn::Kind::Codes;
      c.codes = true;
      const std::int32_t flags = api.get_identifier_info(b.identifierName, true).flags | 0x48;
      for (const std::int32_t element : setElementsInOrder(elementSetOf(api, b), flags)) c.addCode(element);
    }
    c.column = std::make_unique<ExportColumn>(kind, wide_to_utf8(b.columnName), expected);
  }

  // From here on no Python object is touched: other Python threads run meanwhile. The export only
  // reads, so Ctrl-C stops it at once.
  const ormix_project::SigintWatch watch;
  WithoutPython unlocked;
  // One numeric identifier whose indices are the index columns, the common case: every value is a
  // row of its own, written a batch at a time from the handler's transfer buffer.
  if (m.valueColumns.size() == 1) {
    ColumnMapping& b = bindings[m.valueColumns.front()];
    IOHandler& h = *b.handler;
    if (!h.isString() && h.freeDimension() > 0 && h.freeDimension() <= TupleValue::kMaxTuple &&
        static_cast<std::size_t>(h.freeDimension()) == m.indexColumns.size()) {
      const std::int64_t rows = writeRowsOfOne(h, columns[m.valueColumns.front()], columns, m.indexColumns, watch);
      return finishTable(columns, rows);
    }
  }
  for (const std::size_t v : m.valueColumns) {
    ColumnMapping& b = bindings[v];
    TupleValue& current = b.handler->currentValue();
    current.prepareRead();
    b.hasCurrent = b.handler->nextValue(current);
  }

  // The tuple of the row being written, in domain order (handlers hold at most kMaxTuple indices).
  std::int32_t rowTuple[TupleValue::kMaxTuple] = {};
  const std::size_t rowLength = std::min<std::size_t>(m.indexColumns.size(), TupleValue::kMaxTuple);
  std::int64_t r = 0;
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
    if ((r & 0xFFFF) == 0 && watch.signalled()) throw ormix_project::Interrupted("exportTable");
    if (r == kMaxRows) {
      throw OrmixPyException("[exportTable] The identifiers hold more rows than a table can take");
    }

    const std::int32_t* leaderTuple = leader->handler->currentValue().tuple;
    for (std::size_t u = 0; u < m.indexColumns.size(); ++u) {
      const std::int32_t element = u < rowLength ? leaderTuple[u] : 0;
      columns[m.indexColumns[u]].appendElement(element);
      if (u < rowLength) rowTuple[u] = element;
    }

    for (const std::size_t v : m.valueColumns) {
      ColumnMapping& b = bindings[v];
      ExportBinding& c = columns[v];
      if (b.hasCurrent) {
        TupleValue& current = b.handler->currentValue();
        const std::size_t length = std::min(static_cast<std::size_t>(b.handler->freeDimension()), rowLength);
        std::size_t u = 0;
        while (u < length && rowTuple[u] == current.tuple[u]) ++u;
        if (u == length) {
          c.column->padTo(r);
          c.appendValue(current);
          current.prepareRead();
          b.hasCurrent = b.handler->nextValue(current);
          continue;
        }
      }
      if (writeDefaults) {
        c.column->padTo(r);
        c.appendValue(c.defaultValue());
      }
    }
    ++r;
  }

  return finishTable(columns, r);
}

py::object exportTable(OrmixAPI& api, const py::list& names, const py::dict& options) {
  return tableToPython(exportArrowTable(api, names, options));
}

}  // namespace ormix_tables

// ---------------------------------------------------------------------------------------------
// Bound methods

namespace {

// The caller's export options, with writeDefaults set when the call gives it.
py::dict exportOptions(const py::dict& options, std::optional<bool> writeDefaults) {
  py::dict out;
  for (const auto& [key, value] : options) out[key] = value;
  if (writeDefaults) out["writeDefaults"] = py::bool_(*writeDefaults);
  return out;
}

}  // namespace

py::object OrmixAPI::get_values_dataframe_arrow(const std::wstring& name, const std::vector<std::wstring>& columns) {
  return get_values_dataframe_arrow_options(name, columns, py::dict());
}

py::object OrmixAPI::get_values_dataframe_arrow_options(const std::wstring& name,
                                                       const std::vector<std::wstring>& /*columns*/,
                                                       const py::dict& options) {
  const auto call = ensure_current("get_values_dataframe_arrow");
  py::list names;
  names.append(py::str(wide_to_utf8(name)));
  return ormix_tables::exportTable(*this, names, exportOptions(options, std::nullopt));
}

py::object OrmixAPI::get_multi_values_dataframe_arrow_options(const std::vector<std::wstring>& names,
                                                             const std::vector<std::wstring>& /*columns*/,
                                                             bool write_defaults, const py::dict& options) {
  const auto call = ensure_current("get_multi_values_dataframe_arrow");
  if (names.empty()) return py::none();
  py::list list;
  for (const std::wstring& name : names) list.append(py::str(wide_to_utf8(name)));
  // writeDefaults has no effect on one identifier: every row of it carries its value.
  return ormix_tables::exportTable(*this, list, exportOptions(options, names.size() > 1 ? std::optional<bool>(write_defaults)
                                                                                        : std::nullopt));
}

py::object OrmixAPI::get_multi_values_dataframe_arrow(const std::vector<std::wstring>& names,
                                                      const std::vector<std::wstring>& columns, bool write_defaults) {
  return get_multi_values_dataframe_arrow_options(names, columns, write_defaults, py::dict());
}
