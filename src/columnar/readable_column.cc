// The row getters of the readable columns (readable_column.h).
#include "columnar/readable_column.h"

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/table.h>
#include <arrow/util/decimal.h>

#include <limits>
#include <utility>

namespace arrow4cxx {

// A null table or out-of-range column leaves data_ null. Every row getter then fails in seek
// without a message, because chunkLength_ stays 0.
ReadableColumn::ReadableColumn(std::shared_ptr<arrow::Table> table, int32_t column)
    : table_(std::move(table)), column_(column) {
  if (table_ && column_ >= 0 && column_ < table_->num_columns()) {
    data_ = table_->column(column_).get();
    // Loads the first chunk so that the cursor starts at row 0. chunksConsumed_ is the index of
    // the next chunk to load. A column with no chunks fails in seek like a missing one.
    if (data_->num_chunks() > 0) {
      chunk_ = data_->chunk(0);
      chunkLength_ = chunk_->length();
      chunksConsumed_ = 1;
    }
  }
}

ReadableColumn::~ReadableColumn() = default;

// Each typed subclass overrides only its own getter, so calling a getter of another kind lands in
// one of these base versions, which set a message and deliver nothing.
bool ReadableColumn::getInt(int64_t, int64_t&) {
  lastError_ = "Column is not an integer column";
  return false;
}

bool ReadableColumn::getBool(int64_t, uint8_t&) {
  lastError_ = "Column is not a bool column";
  return false;
}

bool ReadableColumn::getDouble(int64_t, double&) {
  lastError_ = "Column is not an double column";
  return false;
}

uint32_t ReadableColumn::getString(int64_t, const char*&) {
  lastError_ = "Column is not an string column";
  return 0;
}

bool ReadableColumn::getTm(int64_t, double&, std::tm*&) {
  lastError_ = "Column is not an timestamp column";
  return false;
}

std::string ReadableColumn::lastError() const { return lastError_; }

CellKind ReadableColumn::cellKind() const {
  return data_ != nullptr ? cellKindOf(*data_->type()) : CellKind::Unsupported;
}

bool ReadableColumn::seek(int64_t row, int64_t& index) {
  // i is the row's offset within the current chunk.
  int64_t i = row - chunkStart_;
  if (i < 0) {
    // The cursor only moves forward; an index below the chunk start would address memory
    // before the chunk.
    lastError_ = "Row " + std::to_string(row) + " lies before row " + std::to_string(chunkStart_) +
                 ", which this reader has already passed";
    return false;
  }
  // With chunks of 3 and 4 rows, row 5 gives i = 5; the loop subtracts 3, sets chunkStart_ to 3
  // and loads chunk 1, where the index is 2. Chunks of length 0 are passed over.
  while (i >= chunkLength_) {
    // A row past the end fails here with no message. The cursor stays on the last chunk loaded.
    if (data_ == nullptr || chunksConsumed_ >= data_->num_chunks()) return false;
    i -= chunkLength_;
    chunkStart_ += chunkLength_;
    chunk_ = data_->chunk(chunksConsumed_++);
    chunkLength_ = chunk_->length();
  }
  index = i;
  return true;
}

bool ReadableColumn::locateValue(int64_t row, int64_t& index) {
  // IsNull also answers for arrays without a validity bitmap of their own (union,
  // run-end-encoded, null type).
  return seek(row, index) && !chunk_->IsNull(index);
}

// The integer readers differ only in their array type; the static_cast to int64 sign-extends
// the signed types, zero-extends the unsigned ones and keeps the 64 bits of uint64.
#define ORMIX_INTEGER_READER(Class, ArrayType) \
  bool Class::getInt(int64_t row, int64_t& out) { \
    int64_t index; \
    if (!locateValue(row, index)) return false; \
    out = static_cast<int64_t>(static_cast<const ArrayType&>(chunk()).Value(index)); \
    return true; \
  }

ORMIX_INTEGER_READER(ReadableColumnInt, arrow::Int32Array)
ORMIX_INTEGER_READER(ReadableColumnInt8, arrow::Int8Array)
ORMIX_INTEGER_READER(ReadableColumnUInt8, arrow::UInt8Array)
ORMIX_INTEGER_READER(ReadableColumnInt16, arrow::Int16Array)
ORMIX_INTEGER_READER(ReadableColumnUInt16, arrow::UInt16Array)
ORMIX_INTEGER_READER(ReadableColumnUInt32, arrow::UInt32Array)
ORMIX_INTEGER_READER(ReadableColumnInt64, arrow::Int64Array)
ORMIX_INTEGER_READER(ReadableColumnUInt64, arrow::UInt64Array)

#undef ORMIX_INTEGER_READER

bool ReadableColumnBool::getBool(int64_t row, uint8_t& out) {
  int64_t index;
  if (!locateValue(row, index)) return false;
  out = static_cast<const arrow::BooleanArray&>(chunk()).Value(index) ? 1 : 0;
  return true;
}

bool ReadableColumnDouble::getDouble(int64_t row, double& out) {
  int64_t index;
  if (!locateValue(row, index)) return false;
  out = static_cast<const arrow::DoubleArray&>(chunk()).Value(index);
  return true;
}

bool ReadableColumnFloat::getDouble(int64_t row, double& out) {
  int64_t index;
  if (!locateValue(row, index)) return false;
  out = static_cast<double>(static_cast<const arrow::FloatArray&>(chunk()).Value(index));
  return true;
}

ReadableColumnDecimal128::ReadableColumnDecimal128(std::shared_ptr<arrow::Table> table, int32_t column, int32_t scale)
    : ReadableColumn(std::move(table), column), scale_(scale) {}

bool ReadableColumnDecimal128::getInt(int64_t row, int64_t& out) {
  int64_t index;
  if (!locateValue(row, index)) return false;
  arrow::Decimal128 value(static_cast<const arrow::Decimal128Array&>(chunk()).GetValue(index));
  // For a scale of 0 or more the unscaled integer is delivered: 12345 at scale 2 gives 12345, not
  // 123.
  if (scale_ < 0) {
    // A negative scale counts in powers of ten: the stored 123 at scale -2 is 12300.
    auto rescaled = value.Rescale(scale_, 0);
    if (!rescaled.ok()) {
      lastError_ = rescaled.status().message();
      return false;
    }
    value = *rescaled;
  }
  // Fails when the value lies outside the int64 range.
  auto converted = value.ToInteger<int64_t>();
  if (!converted.ok()) {
    lastError_ = converted.status().message();
    return false;
  }
  out = *converted;
  return true;
}

bool ReadableColumnDecimal128::getDouble(int64_t row, double& out) {
  int64_t index;
  if (!locateValue(row, index)) return false;
  arrow::Decimal128 value(static_cast<const arrow::Decimal128Array&>(chunk()).GetValue(index));
  // Applies the scale: 12345 at scale 2 gives 123.45.
  out = value.ToDouble(scale_);
  return true;
}

uint32_t ReadableColumnString::getString(int64_t row, const char*& out) {
  int64_t index;
  if (!locateValue(row, index)) return 0;
  auto view = static_cast<const arrow::StringArray&>(chunk()).GetView(index);
  // The bytes stay valid while table_ holds the table. They are not terminated, so callers must
  // use the returned length.
  out = view.data();
  return static_cast<uint32_t>(view.size());
}

uint32_t ReadableColumnLargeString::getString(int64_t row, const char*& out) {
  int64_t index;
  if (!locateValue(row, index)) return 0;
  auto view = static_cast<const arrow::LargeStringArray&>(chunk()).GetView(index);
  // view.size() is compared as an unsigned size, so the limit test cannot wrap.
  if (view.size() > std::numeric_limits<uint32_t>::max()) {
    lastError_ = "Value at row " + std::to_string(row) + " is " + std::to_string(view.size()) +
                 " bytes long, more than a string cell can deliver (4294967295)";
    return 0;
  }
  out = view.data();
  return static_cast<uint32_t>(view.size());
}

bool ReadableColumnTM::deliver(int64_t row, int64_t seconds, double& secondsOut) {
  // On failure breakDownSeconds leaves time_ unchanged, so the record still holds the previous
  // value's breakdown.
  if (!breakDownSeconds(seconds, time_)) {
    lastError_ = "Date-time at row " + std::to_string(row) + " (" + std::to_string(seconds) +
                 " seconds since 1970) has no calendar date";
    return false;
  }
  // Exact for magnitudes up to 2^53 seconds.
  secondsOut = static_cast<double>(seconds);
  return true;
}

ReadableColumnTimestamp::ReadableColumnTimestamp(std::shared_ptr<arrow::Table> table, int32_t column, int64_t divisor)
    : ReadableColumnTM(std::move(table), column), divisor_(divisor) {}

bool ReadableColumnTimestamp::getTm(int64_t row, double& seconds, std::tm*& out) {
  // Set before locateValue, so callers get the record pointer even for a null row or a row past
  // the end.
  out = &time_;
  int64_t index;
  if (!locateValue(row, index)) return false;
  const int64_t stored = static_cast<const arrow::TimestampArray&>(chunk()).Value(index);
  // Integer division truncates towards zero: -1500 at milliseconds gives -1, not -2.
  return deliver(row, stored / divisor_, seconds);
}

bool ReadableColumnDate32::getTm(int64_t row, double& seconds, std::tm*& out) {
  out = &time_;
  int64_t index;
  if (!locateValue(row, index)) return false;
  const int64_t days = static_cast<const arrow::Date32Array&>(chunk()).Value(index);
  // Widened to int64 before multiplying, so no day count can overflow: day 1 gives 86400.
  return deliver(row, days * 86400, seconds);
}

bool ReadableColumnDate64::getTm(int64_t row, double& seconds, std::tm*& out) {
  out = &time_;
  int64_t index;
  if (!locateValue(row, index)) return false;
  const int64_t milliseconds = static_cast<const arrow::Date64Array&>(chunk()).Value(index);
  // Also truncates towards zero: -1500 milliseconds give -1 second.
  return deliver(row, milliseconds / 1000, seconds);
}

}  // namespace arrow4cxx
