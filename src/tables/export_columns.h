// The columns an export builds: Arrow buffers appended row by row, and per binding the names,
// dates or dictionary codes of its elements, fetched once per element.
#pragma once

#include <arrow/array.h>
#include <arrow/array/builder_binary.h>
#include <arrow/buffer.h>
#include <arrow/type.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/ormix_factory.h"
#include "tables/column_mapping.h"
#include "values/ormix_exception.h"
#include "values/text_conversion.h"

namespace ormix_tables {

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
    if (!buffer.ok()) throw OrmixPyException(ErrorReason::kArrowError, "[exportTable] " + buffer.status().message());
    return std::shared_ptr<arrow::ResizableBuffer>(std::move(buffer).ValueUnsafe());
  }

  static void resize(arrow::ResizableBuffer& buffer, std::int64_t bytes) {
    const arrow::Status status = buffer.Reserve(bytes);
    if (!status.ok()) throw OrmixPyException(ErrorReason::kArrowError, "[exportTable] " + status.message());
  }

  // Sets the buffer's size; gives back the room beyond it when that is more than a sixteenth.
  static void fit(arrow::ResizableBuffer& buffer, std::int64_t bytes) {
    const bool shrink = buffer.capacity() - bytes > bytes / 16 + 4096;
    const arrow::Status status = buffer.Resize(bytes, shrink);
    if (!status.ok()) throw OrmixPyException(ErrorReason::kArrowError, "[exportTable] " + status.message());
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
      throw OrmixPyException(ErrorReason::kTableTooLarge, "[exportTable] Column " + name_ + " holds more than " +
                                                              std::to_string(kLimit) + " bytes of text");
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
  bool dates = false;  // elements written as timestamps
  bool codes = false;  // elements written as dictionary codes
  // A cached name's bytes, by element number (data null while not yet asked). The bytes belong to
  // the handler's own name cache, which keeps them in place while the handler lives.
  struct NameBytes {
    const char* data = nullptr;
    std::size_t size = 0;
  };
  std::vector<NameBytes> names;
  std::vector<std::int64_t> millis;              // by element number; kNoDate when not yet asked
  std::vector<std::int32_t> codeOf;              // by element number; -1 when not in the dictionary
  std::vector<std::int32_t> dictionaryElements;  // the dictionary's elements in order
  TupleValue defaultCell;                        // writeDefaults: the identifier's default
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
    if (v.kind == kKindDouble && binding->transferType == TransferType::Double)
      return column->append<double>(v.number());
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
        column->append<double>(v.kind == kKindDouble ? v.number()
                                                     : const_cast<TupleValue&>(v).convertTo(kKindDouble).d);
        return;
      case TransferType::DateTime:
        appendElement(v.kind == kKindDouble ? static_cast<std::int32_t>(std::llround(v.number())) : v.integer());
        return;
      default: column->appendNull(); return;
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
      if (!status.ok()) throw OrmixPyException(ErrorReason::kArrowError, "[exportTable] " + status.message());
    }
    std::shared_ptr<arrow::Array> out;
    const arrow::Status status = builder.Finish(&out);
    if (!status.ok()) throw OrmixPyException(ErrorReason::kArrowError, "[exportTable] " + status.message());
    return out;
  }
};

}  // namespace ormix_tables
