#include "columnar/writable_column.h"

#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/memory_pool.h>
#include <arrow/type.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

namespace arrow4cxx {
namespace {

// Room the boolean builder reserves at creation.
constexpr int64_t kBooleanReserve = 131072;

std::string describeRow(int32_t row, const std::string& column) {
  return "row " + std::to_string(row) + " of column '" + column + "'";
}

// Milliseconds since 1970 of a record that holds the month as 1 to 12 and the full year, read
// as UTC. False with a message when the record lies outside what a 64-bit count of
// milliseconds holds.
bool millisecondsFromTm(const std::tm& time, int64_t& out, std::string& error) {
  std::tm t = time;
  const int64_t year = static_cast<int64_t>(t.tm_year) - 1900;
  const int64_t month = static_cast<int64_t>(t.tm_mon) - 1;
  bool ok = year >= INT_MIN && month >= INT_MIN;
  if (ok) {
    t.tm_year = static_cast<int>(year);
    t.tm_mon = static_cast<int>(month);
    t.tm_isdst = 0;
    errno = 0;
    const std::time_t seconds = timegm(&t);
    ok = !(seconds == static_cast<std::time_t>(-1) && errno != 0) &&
         !__builtin_mul_overflow(static_cast<int64_t>(seconds), int64_t{1000}, &out);
  }
  if (!ok) {
    char text[160];
    std::snprintf(text, sizeof text, "date-time %d-%02d-%02d %02d:%02d:%02d is out of range", time.tm_year, time.tm_mon,
                  time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    error = text;
  }
  return ok;
}

}  // namespace

// ---- WritableColumn -------------------------------------------------------------------------

WritableColumn::WritableColumn(int32_t kind, int32_t columnIndex, std::string name)
    : kind_(kind), columnIndex_(columnIndex), name_(std::move(name)) {}

WritableColumn::~WritableColumn() = default;

bool WritableColumn::fillTo(int32_t rows) {
  const int64_t missing = static_cast<int64_t>(rows) - 1 - lastRow_;
  if (missing <= 0) return true;
  arrow::Status status = appendGap(missing);
  if (!status.ok()) return fail(status);
  // The column now ends with row rows - 1; the next value may go to row `rows`.
  lastRow_ = rows - 1;
  return true;
}

bool WritableColumn::setInt(int32_t, int32_t) { return reject("Column is not an integer column"); }

bool WritableColumn::setBool(int32_t, int32_t) { return reject("Column is not an bool column"); }

bool WritableColumn::setDouble(int32_t, double) { return reject("Column is not an double column"); }

bool WritableColumn::setString(int32_t, const char*, std::size_t) { return reject("Column is not an string column"); }

bool WritableColumn::setTm(int32_t, const std::tm&) { return reject("Column is not an timestamp column"); }

std::string WritableColumn::lastError() const { return lastError_; }

int32_t WritableColumn::lastRow() const { return lastRow_; }

bool WritableColumn::reject(std::string message) {
  lastError_ = std::move(message);
  return false;
}

bool WritableColumn::fail(const arrow::Status& status) {
  lastError_ = status.message();
  // A failed append may have left part of a gap behind; the next write must start right
  // after the rows the builder really holds, or its value would land on the wrong row.
  lastRow_ = static_cast<int32_t>(builtRows() - 1);
  return false;
}

template <class Append>
bool WritableColumn::put(int32_t row, Append&& append) {
  if (row <= lastRow_) {
    return reject("Cannot write " + describeRow(row, name_) +
                  ": rows must be written in increasing order and the last row written is " + std::to_string(lastRow_));
  }
  const int64_t gap = static_cast<int64_t>(row) - lastRow_ - 1;
  if (gap > 0) {
    arrow::Status status = appendGap(gap);
    if (!status.ok()) return fail(status);
  }
  lastRow_ = row;
  arrow::Status status = append();
  if (!status.ok()) return fail(status);
  return true;
}

// ---- BuilderColumn --------------------------------------------------------------------------

template <class Builder>
BuilderColumn<Builder>::BuilderColumn(int32_t kind, int32_t columnIndex, std::string name,
                                      std::shared_ptr<Builder> builder)
    : WritableColumn(kind, columnIndex, std::move(name)), builder_(std::move(builder)) {}

template <class Builder>
std::shared_ptr<arrow::DataType> BuilderColumn<Builder>::arrowType() const {
  return builder_->type();
}

template <class Builder>
arrow::Status BuilderColumn<Builder>::finishArray(std::shared_ptr<arrow::Array>* out) {
  return builder_->Finish(out);
}

template <class Builder>
int64_t BuilderColumn<Builder>::builtRows() const {
  return builder_->length();
}

template <class Builder>
arrow::Status BuilderColumn<Builder>::appendGap(int64_t count) {
  // Reserves room for all rows at once, zeroes their value slots and marks them null.
  return builder_->AppendNulls(count);
}

template class BuilderColumn<arrow::Int32Builder>;
template class BuilderColumn<arrow::BooleanBuilder>;
template class BuilderColumn<arrow::DoubleBuilder>;
template class BuilderColumn<arrow::StringBuilder>;
template class BuilderColumn<arrow::TimestampBuilder>;
template class BuilderColumn<arrow::Date64Builder>;

// ---- Plain columns --------------------------------------------------------------------------

WritableColumnInt::WritableColumnInt(int32_t columnIndex, std::string name)
    : BuilderColumn(writer_kind::kInteger, columnIndex, std::move(name),
                    std::make_shared<arrow::Int32Builder>(arrow::default_memory_pool())) {}

bool WritableColumnInt::setInt(int32_t row, int32_t value) {
  return put(row, [&] { return builder_->Append(value); });
}

WritableColumnBool::WritableColumnBool(int32_t columnIndex, std::string name)
    : BuilderColumn(writer_kind::kBoolean, columnIndex, std::move(name),
                    std::make_shared<arrow::BooleanBuilder>(arrow::default_memory_pool())) {
  // Only saves later growth; a failure here shows again, and is reported, at the first append.
  (void)builder_->Resize(kBooleanReserve);
}

bool WritableColumnBool::setBool(int32_t row, int32_t value) {
  return put(row, [&] { return builder_->Append(value != 0); });
}

WritableColumnDouble::WritableColumnDouble(int32_t columnIndex, std::string name)
    : BuilderColumn(writer_kind::kDouble, columnIndex, std::move(name),
                    std::make_shared<arrow::DoubleBuilder>(arrow::default_memory_pool())) {}

bool WritableColumnDouble::setDouble(int32_t row, double value) {
  return put(row, [&] { return builder_->Append(value); });
}

WritableColumnString::WritableColumnString(int32_t columnIndex, std::string name)
    : BuilderColumn(writer_kind::kString, columnIndex, std::move(name),
                    std::make_shared<arrow::StringBuilder>(arrow::default_memory_pool())) {}

bool WritableColumnString::setString(int32_t row, const char* data, std::size_t length) {
  // The builder's Append takes a 32-bit length and would cut a longer one silently, and it
  // checks the column's 32-bit offset range only after it has added the offset. So the range
  // is checked first, with the builder's own test and message, and the column stays unchanged.
  const int64_t bytes = length > static_cast<std::size_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(length);
  arrow::Status fits = builder_->ValidateOverflow(bytes);
  if (!fits.ok()) return reject(fits.message());
  return put(row, [&] { return builder_->Append(data, static_cast<int32_t>(bytes)); });
}

WritableColumnTimestamp::WritableColumnTimestamp(int32_t columnIndex, std::string name)
    : BuilderColumn(writer_kind::kTimestamp, columnIndex, std::move(name),
                    std::make_shared<arrow::TimestampBuilder>(arrow::timestamp(arrow::TimeUnit::MILLI),
                                                              arrow::default_memory_pool())) {}

bool WritableColumnTimestamp::setTm(int32_t row, const std::tm& time) {
  int64_t milliseconds;
  std::string error;
  if (!millisecondsFromTm(time, milliseconds, error)) {
    return reject("Cannot write " + describeRow(row, name()) + ": " + error);
  }
  return put(row, [&] { return builder_->Append(milliseconds); });
}

WritableColumnDate64::WritableColumnDate64(int32_t columnIndex, std::string name)
    : BuilderColumn(writer_kind::kDate64, columnIndex, std::move(name),
                    std::make_shared<arrow::Date64Builder>(arrow::default_memory_pool())) {}

bool WritableColumnDate64::setDouble(int32_t row, double value) {
  // llround of a NaN, an infinity or a value beyond 64 bits has no defined result, and the
  // milliseconds must fit into 64 bits as well.
  constexpr double kLimit = static_cast<double>(INT64_MAX / 1000);
  if (!(std::fabs(value) < kLimit)) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return reject("Cannot write " + describeRow(row, name()) + ": " + text + " seconds is not a representable date");
  }
  const int64_t milliseconds = static_cast<int64_t>(std::llround(value)) * 1000;
  return put(row, [&] { return builder_->Append(milliseconds); });
}

bool WritableColumnDate64::setTm(int32_t row, const std::tm& time) {
  int64_t milliseconds;
  std::string error;
  if (!millisecondsFromTm(time, milliseconds, error)) {
    return reject("Cannot write " + describeRow(row, name()) + ": " + error);
  }
  return put(row, [&] { return builder_->Append(milliseconds); });
}

// ---- With-default columns -------------------------------------------------------------------

// Appends the default once per gap row; the builder grows its capacity to at least double
// whenever it is full.
#define ORMIX_DEFAULT_GAP(Class) \
  arrow::Status Class::appendGap(int64_t count) { \
    for (int64_t i = 0; i < count; ++i) { \
      ARROW_RETURN_NOT_OK(builder_->Append(default_)); \
    } \
    return arrow::Status::OK(); \
  }

WritableColumnIntWD::WritableColumnIntWD(int32_t columnIndex, std::string name, int32_t defaultValue)
    : WritableColumnInt(columnIndex, std::move(name)), default_(defaultValue) {}
ORMIX_DEFAULT_GAP(WritableColumnIntWD)

WritableColumnBoolWD::WritableColumnBoolWD(int32_t columnIndex, std::string name, bool defaultValue)
    : WritableColumnBool(columnIndex, std::move(name)), default_(defaultValue) {}
ORMIX_DEFAULT_GAP(WritableColumnBoolWD)

WritableColumnDoubleWD::WritableColumnDoubleWD(int32_t columnIndex, std::string name, double defaultValue)
    : WritableColumnDouble(columnIndex, std::move(name)), default_(defaultValue) {}
ORMIX_DEFAULT_GAP(WritableColumnDoubleWD)

WritableColumnStringWD::WritableColumnStringWD(int32_t columnIndex, std::string name, std::string defaultValue)
    : WritableColumnString(columnIndex, std::move(name)), default_(std::move(defaultValue)) {}
ORMIX_DEFAULT_GAP(WritableColumnStringWD)

WritableColumnTimestampWD::WritableColumnTimestampWD(int32_t columnIndex, std::string name, int64_t defaultMilliseconds)
    : WritableColumnTimestamp(columnIndex, std::move(name)), default_(defaultMilliseconds) {}
ORMIX_DEFAULT_GAP(WritableColumnTimestampWD)

#undef ORMIX_DEFAULT_GAP

}  // namespace arrow4cxx
