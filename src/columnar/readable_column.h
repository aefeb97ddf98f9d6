// Readable columns: access to one column of an Arrow table, converted to a few plain value types,
// row by row through the typed getters, or a chunk at a time through visitCells. Made by
// ArrowTable::getReadableColumn, which picks the class from the column's kind code; the base class
// reads every column type through visitCells.
#pragma once

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/utf8.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace arrow {
class Table;
}  // namespace arrow

namespace arrow4cxx {

// What a column's cells are, seen through a dictionary encoding.
enum class CellKind : std::int32_t { Unsupported = 0, Text, Integer, Boolean, Real, Date };

namespace cells_detail {

inline bool isTextType(arrow::Type::type id) {
  switch (id) {
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::STRING_VIEW:
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY:
    case arrow::Type::BINARY_VIEW: return true;
    default: return false;
  }
}

inline bool isBinaryType(arrow::Type::type id) {
  return id == arrow::Type::BINARY || id == arrow::Type::LARGE_BINARY || id == arrow::Type::BINARY_VIEW;
}

inline bool validUtf8(std::string_view text) {
  static const bool ready = (arrow::util::InitializeUTF8(), true);
  (void)ready;
  return arrow::util::ValidateUTF8(reinterpret_cast<const std::uint8_t*>(text.data()),
                                   static_cast<std::int64_t>(text.size()));
}

inline std::int64_t timestampDivisor(const arrow::DataType& type) {
  switch (static_cast<const arrow::TimestampType&>(type).unit()) {
    case arrow::TimeUnit::SECOND: return 1;
    case arrow::TimeUnit::MILLI: return 1000;
    case arrow::TimeUnit::MICRO: return 1000000;
    default: return 1000000000;
  }
}

// The text of cell i of a text or binary array.
inline std::string_view textAt(const arrow::Array& a, std::int64_t i) {
  switch (a.type_id()) {
    case arrow::Type::STRING:
    case arrow::Type::BINARY: return static_cast<const arrow::BinaryArray&>(a).GetView(i);
    case arrow::Type::LARGE_STRING:
    case arrow::Type::LARGE_BINARY: return static_cast<const arrow::LargeBinaryArray&>(a).GetView(i);
    default: return static_cast<const arrow::BinaryViewArray&>(a).GetView(i);
  }
}

// Converts cell i (known not null) of array `a` through the visitor. Dispatches on the type for
// each call: used for dictionary entries, which are converted once each.
template <class V>
bool convertOne(const arrow::Array& a, std::int64_t i, std::int64_t row, V& v, typename V::Result& out) {
  using T = arrow::Type;
  switch (a.type_id()) {
    case T::INT8: return v.integer(static_cast<const arrow::Int8Array&>(a).Value(i), row, out);
    case T::INT16: return v.integer(static_cast<const arrow::Int16Array&>(a).Value(i), row, out);
    case T::INT32: return v.integer(static_cast<const arrow::Int32Array&>(a).Value(i), row, out);
    case T::INT64: return v.integer(static_cast<const arrow::Int64Array&>(a).Value(i), row, out);
    case T::UINT8: return v.integer(static_cast<const arrow::UInt8Array&>(a).Value(i), row, out);
    case T::UINT16: return v.integer(static_cast<const arrow::UInt16Array&>(a).Value(i), row, out);
    case T::UINT32: return v.integer(static_cast<const arrow::UInt32Array&>(a).Value(i), row, out);
    case T::UINT64: {
      const std::uint64_t u = static_cast<const arrow::UInt64Array&>(a).Value(i);
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return v.bigUnsigned(u, row, out);
      return v.integer(static_cast<std::int64_t>(u), row, out);
    }
    case T::BOOL: return v.boolean(static_cast<const arrow::BooleanArray&>(a).Value(i), row, out);
    case T::FLOAT: return v.real(static_cast<const arrow::FloatArray&>(a).Value(i), row, out);
    case T::DOUBLE: return v.real(static_cast<const arrow::DoubleArray&>(a).Value(i), row, out);
    case T::TIMESTAMP:
      return v.date(static_cast<const arrow::TimestampArray&>(a).Value(i) / timestampDivisor(*a.type()), row, out);
    case T::DATE32:
      return v.date(static_cast<std::int64_t>(static_cast<const arrow::Date32Array&>(a).Value(i)) * 86400, row, out);
    case T::DATE64: return v.date(static_cast<const arrow::Date64Array&>(a).Value(i) / 1000, row, out);
    default:
      if (isTextType(a.type_id())) {
        const std::string_view text = textAt(a, i);
        if (isBinaryType(a.type_id()) && !validUtf8(text)) v.invalidText(row);
        return v.text(text, row, out);
      }
      v.unsupported(row);
      return false;
  }
}

// Walks the rows of one chunk: `get(i, row, out)` converts cell i of the chunk.
template <class V, class Get>
void walk(const arrow::Array& a, std::int64_t start, const std::uint8_t* wanted, V& v, Get&& get) {
  const std::int64_t n = a.length();
  const std::uint8_t* validity = a.null_count() != 0 ? a.null_bitmap_data() : nullptr;
  const std::int64_t offset = a.offset();
  typename V::Result out{};
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t row = start + i;
    if (wanted != nullptr && wanted[row] == 0) continue;
    if (validity != nullptr && !arrow::bit_util::GetBit(validity, offset + i)) {
      v.null(row);
    } else if (get(i, row, out)) {
      v.store(row, out);
    } else {
      v.null(row);
    }
  }
}

template <class V, class Array, class Convert>
void walkValues(const arrow::Array& a, std::int64_t start, const std::uint8_t* wanted, V& v, Convert&& convert) {
  const auto& typed = static_cast<const Array&>(a);
  walk(a, start, wanted, v,
       [&](std::int64_t i, std::int64_t row, typename V::Result& out) { return convert(typed.Value(i), row, out); });
}

// Text cells of one string or binary kind; binary cells must be valid UTF-8 (string kinds are by
// Arrow's own rule), decided once per chunk.
template <class V, class Array>
void walkText(const arrow::Array& a, std::int64_t start, const std::uint8_t* wanted, V& v) {
  const auto& typed = static_cast<const Array&>(a);
  const bool binary = isBinaryType(a.type_id());
  walk(a, start, wanted, v, [&](std::int64_t i, std::int64_t row, typename V::Result& out) {
    const std::string_view text = typed.GetView(i);
    if (binary && !validUtf8(text)) v.invalidText(row);
    return v.text(text, row, out);
  });
}

// The per-entry results of the dictionary last seen, kept while chunks share it.
template <class Result>
struct DictionaryState {
  const arrow::ArrayData* dictionary = nullptr;
  std::vector<Result> results;
  std::vector<std::uint8_t> state;  // 0 not yet converted, 1 a value, 2 no value
};

template <class V, class Indices>
void walkDictionary(const arrow::DictionaryArray& a, std::int64_t start, const std::uint8_t* wanted, V& v,
                    DictionaryState<typename V::Result>& ds) {
  const std::shared_ptr<arrow::Array> dictionary = a.dictionary();
  if (ds.dictionary != a.data()->dictionary.get()) {
    ds.dictionary = a.data()->dictionary.get();
    ds.results.assign(static_cast<std::size_t>(dictionary->length()), typename V::Result{});
    ds.state.assign(static_cast<std::size_t>(dictionary->length()), 0);
  }
  const auto& indices = static_cast<const Indices&>(*a.indices());
  const std::int64_t n = a.length();
  const std::uint8_t* validity = indices.null_count() != 0 ? indices.null_bitmap_data() : nullptr;
  const std::int64_t offset = indices.offset();
  const auto size = static_cast<std::uint64_t>(dictionary->length());
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t row = start + i;
    if (wanted != nullptr && wanted[row] == 0) continue;
    if (validity != nullptr && !arrow::bit_util::GetBit(validity, offset + i)) {
      v.null(row);
      continue;
    }
    const auto e = static_cast<std::uint64_t>(indices.Value(i));
    if (e >= size) {
      // Arrow's own validation refuses such arrays; one made without it names no entry.
      v.null(row);
      continue;
    }
    std::uint8_t& state = ds.state[e];
    if (state == 0) {
      const auto entry = static_cast<std::int64_t>(e);
      state = (!dictionary->IsNull(entry) && convertOne(*dictionary, entry, row, v, ds.results[e])) ? 1 : 2;
    }
    if (state == 1) {
      v.store(row, ds.results[e]);
    } else {
      v.null(row);
    }
  }
}

}  // namespace cells_detail

// The kind of cell that `type` gives (a dictionary's value type for a dictionary).
inline CellKind cellKindOf(const arrow::DataType& type) {
  using T = arrow::Type;
  switch (type.id()) {
    case T::INT8:
    case T::INT16:
    case T::INT32:
    case T::INT64:
    case T::UINT8:
    case T::UINT16:
    case T::UINT32:
    case T::UINT64: return CellKind::Integer;
    case T::BOOL: return CellKind::Boolean;
    case T::FLOAT:
    case T::DOUBLE: return CellKind::Real;
    case T::TIMESTAMP:
    case T::DATE32:
    case T::DATE64: return CellKind::Date;
    case T::DICTIONARY: return cellKindOf(*static_cast<const arrow::DictionaryType&>(type).value_type());
    default: return cells_detail::isTextType(type.id()) ? CellKind::Text : CellKind::Unsupported;
  }
}

// Breaks seconds since 1970 down in UTC into `out`, with the month as 1 to 12 and the full year
// (the form the host's date calls take); false when the seconds have no calendar date.
inline bool breakDownSeconds(std::int64_t seconds, std::tm& out) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm broken{};
  if (gmtime_r(&t, &broken) == nullptr) return false;
  broken.tm_mon += 1;
  broken.tm_year += 1900;
  out = broken;
  return true;
}

namespace cells_detail {

// Visits every wanted cell of `column` (see ReadableColumn::visitCells).
template <class V>
void visitColumn(const arrow::ChunkedArray& column, const std::uint8_t* wanted, V& v) {
  using T = arrow::Type;
  using namespace cells_detail;
  std::int64_t start = 0;
  DictionaryState<typename V::Result> dictionaryState;
  for (const std::shared_ptr<arrow::Array>& chunk : column.chunks()) {
    const arrow::Array& a = *chunk;
    switch (a.type_id()) {
      case T::INT8:
        walkValues<V, arrow::Int8Array>(a, start, wanted, v,
                                        [&](auto x, auto r, auto& o) { return v.integer(x, r, o); });
        break;
      case T::INT16:
        walkValues<V, arrow::Int16Array>(a, start, wanted, v,
                                         [&](auto x, auto r, auto& o) { return v.integer(x, r, o); });
        break;
      case T::INT32:
        walkValues<V, arrow::Int32Array>(a, start, wanted, v,
                                         [&](auto x, auto r, auto& o) { return v.integer(x, r, o); });
        break;
      case T::INT64:
        walkValues<V, arrow::Int64Array>(a, start, wanted, v,
                                         [&](auto x, auto r, auto& o) { return v.integer(x, r, o); });
        break;
      case T::UINT8:
        walkValues<V, arrow::UInt8Array>(a, start, wanted, v,
                                         [&](auto x, auto r, auto& o) { return v.integer(x, r, o); });
        break;
      case T::UINT16:
        walkValues<V, arrow::UInt16Array>(a, start, wanted, v,
                                          [&](auto x, auto r, auto& o) { return v.integer(x, r, o); });
        break;
      case T::UINT32:
        walkValues<V, arrow::UInt32Array>(a, start, wanted, v,
                                          [&](auto x, auto r, auto& o) { return v.integer(x, r, o); });
        break;
      case T::UINT64:
        walkValues<V, arrow::UInt64Array>(a, start, wanted, v, [&](std::uint64_t x, std::int64_t r, auto& o) {
          if (x > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return v.bigUnsigned(x, r, o);
          return v.integer(static_cast<std::int64_t>(x), r, o);
        });
        break;
      case T::BOOL:
        walk(a, start, wanted, v, [&](std::int64_t i, std::int64_t r, auto& o) {
          return v.boolean(static_cast<const arrow::BooleanArray&>(a).Value(i), r, o);
        });
        break;
      case T::FLOAT:
        walkValues<V, arrow::FloatArray>(a, start, wanted, v,
                                         [&](float x, auto r, auto& o) { return v.real(x, r, o); });
        break;
      case T::DOUBLE:
        walkValues<V, arrow::DoubleArray>(a, start, wanted, v,
                                          [&](double x, auto r, auto& o) { return v.real(x, r, o); });
        break;
      case T::TIMESTAMP: {
        const std::int64_t divisor = timestampDivisor(*a.type());
        walkValues<V, arrow::TimestampArray>(
            a, start, wanted, v, [&](std::int64_t x, auto r, auto& o) { return v.date(x / divisor, r, o); });
        break;
      }
      case T::DATE32:
        walkValues<V, arrow::Date32Array>(a, start, wanted, v, [&](std::int32_t x, auto r, auto& o) {
          return v.date(static_cast<std::int64_t>(x) * 86400, r, o);
        });
        break;
      case T::DATE64:
        walkValues<V, arrow::Date64Array>(a, start, wanted, v,
                                          [&](std::int64_t x, auto r, auto& o) { return v.date(x / 1000, r, o); });
        break;
      case T::STRING:
      case T::BINARY: walkText<V, arrow::BinaryArray>(a, start, wanted, v); break;
      case T::LARGE_STRING:
      case T::LARGE_BINARY: walkText<V, arrow::LargeBinaryArray>(a, start, wanted, v); break;
      case T::STRING_VIEW:
      case T::BINARY_VIEW: walkText<V, arrow::BinaryViewArray>(a, start, wanted, v); break;
      case T::DICTIONARY: {
        const auto& d = static_cast<const arrow::DictionaryArray&>(a);
        switch (d.indices()->type_id()) {
          case T::INT8: walkDictionary<V, arrow::Int8Array>(d, start, wanted, v, dictionaryState); break;
          case T::INT16: walkDictionary<V, arrow::Int16Array>(d, start, wanted, v, dictionaryState); break;
          case T::INT32: walkDictionary<V, arrow::Int32Array>(d, start, wanted, v, dictionaryState); break;
          case T::INT64: walkDictionary<V, arrow::Int64Array>(d, start, wanted, v, dictionaryState); break;
          case T::UINT8: walkDictionary<V, arrow::UInt8Array>(d, start, wanted, v, dictionaryState); break;
          case T::UINT16: walkDictionary<V, arrow::UInt16Array>(d, start, wanted, v, dictionaryState); break;
          case T::UINT32: walkDictionary<V, arrow::UInt32Array>(d, start, wanted, v, dictionaryState); break;
          default: walkDictionary<V, arrow::UInt64Array>(d, start, wanted, v, dictionaryState); break;
        }
        break;
      }
      default:
        for (std::int64_t i = 0; i < a.length(); ++i) {
          if (wanted == nullptr || wanted[start + i] != 0) v.unsupported(start + i);
        }
    }
    start += a.length();
  }
}

}  // namespace cells_detail

// Base of all readers, and the reader of Arrow's null type: every getter of this class fails
// with a message naming the getter's kind.
//
// Every getter takes a row counted from 0 over the whole column and returns true (or a
// non-zero length) when it delivered a value. Rows must be read in non-decreasing order: the
// reader walks the column's chunks forward only. A null row, a row past the end and a row
// before the chunk the reader has reached deliver nothing and leave the output unchanged; only
// a getter of the wrong kind and a row before the reached chunk leave a message in lastError.
class ReadableColumn {
 public:
  // Reads column `column` of `table`; the reader holds the table, so delivered string
  // pointers stay valid while the reader lives.
  ReadableColumn(std::shared_ptr<arrow::Table> table, int32_t column);
  virtual ~ReadableColumn();

  ReadableColumn(const ReadableColumn&) = delete;
  ReadableColumn& operator=(const ReadableColumn&) = delete;

  virtual bool getInt(int64_t row, int64_t& out);
  // out is 0 or 1.
  virtual bool getBool(int64_t row, uint8_t& out);
  virtual bool getDouble(int64_t row, double& out);
  // Points out at the value's bytes inside the table's own buffer (not terminated) and returns
  // their count; 0 when nothing was delivered, which an empty value also returns.
  virtual uint32_t getString(int64_t row, const char*& out);
  // Sets out to this reader's time record first, also when nothing is delivered. For a value,
  // writes the seconds since 1970-01-01 00:00:00 UTC to seconds and fills the record with their
  // UTC breakdown, holding the month as 1 to 12 and the full year (tm_mon 1..12, tm_year e.g.
  // 1969).
  virtual bool getTm(int64_t row, double& seconds, std::tm*& out);
  virtual std::string lastError() const;

  // Visits every wanted cell, a chunk at a time: the column's type is looked at once per chunk,
  // then a typed loop walks the chunk's buffers (no virtual call per cell) and takes nulls from the
  // validity bitmap. Dictionary-encoded chunks convert each dictionary entry once, at the first row
  // that uses it, and give every later row the entry's result. Reads from the column's start,
  // whatever the row getters have read; works for every column type.
  //
  // A visitor `V` receives the cells. It defines `using Result = ...;` and:
  //   bool text(std::string_view utf8, int64_t row, Result&)   string, large_string, string_view and,
  //                                                            once checked as UTF-8, the binary kinds
  //   bool integer(int64_t, int64_t row, Result&)              every integer type, values below 2^63
  //   bool bigUnsigned(uint64_t, int64_t row, Result&)         uint64 values of 2^63 and more
  //   bool boolean(bool, int64_t row, Result&)
  //   bool real(double, int64_t row, Result&)                  float and double
  //   bool date(int64_t seconds, int64_t row, Result&)         timestamp (truncated towards zero),
  //                                                            date32, date64, as seconds since 1970
  //   void store(int64_t row, const Result&)                   a cell whose conversion returned true
  //   void null(int64_t row)                                   a null cell, a null dictionary entry, or
  //                                                            a conversion that returned false
  //   [[noreturn]] void unsupported(int64_t row)               the first wanted row of a column of
  //                                                            another type
  //   [[noreturn]] void invalidText(int64_t row)               a binary cell that is not UTF-8
  // Rows are counted from 0 over the whole column and visited in ascending order; `wanted`, when
  // given, holds one byte per row and rows whose byte is 0 are passed over.
  template <class V>
  void visitCells(V& visitor, const std::uint8_t* wanted = nullptr) const {
    if (data_ != nullptr) cells_detail::visitColumn(*data_, wanted, visitor);
  }
  // The kind of the column's cells; Unsupported when the reader holds no column.
  CellKind cellKind() const;

 protected:
  // Moves the cursor forward to the chunk holding `row` and gives the row's index in that
  // chunk. False when the row lies past the end (no message) or before the reached chunk.
  bool seek(int64_t row, int64_t& index);
  // seek, then the validity test: false for a null row.
  bool locateValue(int64_t row, int64_t& index);
  const arrow::Array& chunk() const { return *chunk_; }

  std::string lastError_;

 private:
  std::shared_ptr<arrow::Table> table_;
  int32_t column_;
  const arrow::ChunkedArray* data_ = nullptr;
  std::shared_ptr<arrow::Array> chunk_;
  int chunksConsumed_ = 0;
  int64_t chunkStart_ = 0;
  int64_t chunkLength_ = 0;
};

class ReadableColumnInt final : public ReadableColumn {
 public:
  using ReadableColumn::ReadableColumn;
  bool getInt(int64_t row, int64_t& out) override;
};

class ReadableColumnInt8 final : public ReadableColumn {
 public:
  using ReadableColumn::ReadableColumn;
  bool getInt(int64_t row, int64_t& out) override;
};

class ReadableColumnUInt8 final : public ReadableColumn {
 public:
  using ReadableColumn::ReadableColumn;
  bool getInt(int64_t row, int64_t& out) override;
};

class ReadableColumnInt16 final : public ReadableColumn {
 public:
  using ReadableColumn::ReadableColumn;
  bool getInt(int64_t row, int64_t& out) override;
};

class ReadableColumnUInt16 final : public ReadableColumn {
 public:
  using ReadableColumn::ReadableColumn;
  bool getInt(int64_t row, int64_t& out) override;
};

class ReadableColumnUInt32 final : public ReadableColumn {
 public:
  using ReadableColumn::ReadableColumn;
  bool getInt(int64_t row, int64_t& out) override;
};

class ReadableColumnInt64 final : public ReadableColumn {
 public:
  using ReadableColumn::ReadableColumn;
  bool getInt(int64_t row, int64_t& out) override;
};

// Delivers the 64 bits unchanged: values of 2^63 and more come out negative.
class ReadableColumnUInt64 final : public ReadableColumn {
 public:
  using ReadableColumn::ReadableColumn;
  bool getInt(int64_t row, int64_t& out) override;
};

class ReadableColumnBool final : public ReadableColumn {
 public:
  using ReadableColumn::ReadableColumn;
  bool getBool(int64_t row, uint8_t& out) override;
};

class ReadableColumnDouble final : public ReadableColumn {
 public:
  using ReadableColumn::ReadableColumn;
  bool getDouble(int64_t row, double& out) override;
};

class ReadableColumnFloat final : public ReadableColumn {
 public:
  using ReadableColumn::ReadableColumn;
  bool getDouble(int64_t row, double& out) override;
};

// getDouble gives the decimal's value with the column's scale. getInt gives the unscaled
// integer for a scale of 0 or more, and the value itself for a negative scale (the stored
// integer times 10^-scale); a value that does not fit into 64 bits delivers nothing and leaves
// Arrow's conversion message in lastError.
class ReadableColumnDecimal128 final : public ReadableColumn {
 public:
  ReadableColumnDecimal128(std::shared_ptr<arrow::Table> table, int32_t column, int32_t scale);
  bool getInt(int64_t row, int64_t& out) override;
  bool getDouble(int64_t row, double& out) override;

 private:
  int32_t scale_;
};

class ReadableColumnString final : public ReadableColumn {
 public:
  using ReadableColumn::ReadableColumn;
  uint32_t getString(int64_t row, const char*& out) override;
};

// A value longer than 4294967295 bytes cannot be given with a 32-bit length: it delivers
// nothing and leaves a message.
class ReadableColumnLargeString final : public ReadableColumn {
 public:
  using ReadableColumn::ReadableColumn;
  uint32_t getString(int64_t row, const char*& out) override;
};

// Base of the date-time readers: owns the time record that getTm hands out.
class ReadableColumnTM : public ReadableColumn {
 public:
  using ReadableColumn::ReadableColumn;

 protected:
  // Writes seconds and the broken-down record for a value; false with a message when the
  // seconds have no calendar date.
  bool deliver(int64_t row, int64_t seconds, double& secondsOut);

  std::tm time_{};
};

// Seconds are the stored value divided by the unit divisor (1, 1000, 1000000 or 1000000000),
// truncated towards zero.
class ReadableColumnTimestamp final : public ReadableColumnTM {
 public:
  ReadableColumnTimestamp(std::shared_ptr<arrow::Table> table, int32_t column, int64_t divisor);
  bool getTm(int64_t row, double& seconds, std::tm*& out) override;

 private:
  int64_t divisor_;
};

class ReadableColumnDate32 final : public ReadableColumnTM {
 public:
  using ReadableColumnTM::ReadableColumnTM;
  bool getTm(int64_t row, double& seconds, std::tm*& out) override;
};

// Seconds are the stored milliseconds divided by 1000, truncated towards zero.
class ReadableColumnDate64 final : public ReadableColumnTM {
 public:
  using ReadableColumnTM::ReadableColumnTM;
  bool getTm(int64_t row, double& seconds, std::tm*& out) override;
};

}  // namespace arrow4cxx
