// Writable columns: build one column of a new Arrow table from values given at increasing
// rows. Made by ArrowTable::addWritableColumn and turned into the table by ArrowTable::finish.
#pragma once

#include <arrow/status.h>
#include <arrow/type_fwd.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace arrow4cxx {

// Kinds of writable columns (the Arrow type each one builds).
namespace writer_kind {
inline constexpr int32_t kDouble = 1;     // float64
inline constexpr int32_t kInteger = 2;    // int32
inline constexpr int32_t kBoolean = 3;    // boolean
inline constexpr int32_t kString = 4;     // utf8
inline constexpr int32_t kTimestamp = 5;  // timestamp in milliseconds, no time zone
inline constexpr int32_t kDate64 = 125;   // date64
}  // namespace writer_kind

// Base of all writers. Rows are written in strictly increasing order; rows skipped between two
// writes become nulls (or the default, in the with-default columns). Setters of the wrong kind,
// rows not after the last row written, values the column cannot hold and failures of the Arrow
// builder return false and leave a message in lastError; the column then keeps the rows built
// before, and lastRow tells the last of them.
class WritableColumn {
 public:
  virtual ~WritableColumn();

  WritableColumn(const WritableColumn&) = delete;
  WritableColumn& operator=(const WritableColumn&) = delete;

  // Appends gap rows so that the column holds `rows` rows; nothing when it holds that many or
  // more already.
  virtual bool fillTo(int32_t rows);
  virtual bool setInt(int32_t row, int32_t value);
  // Stores true for a non-zero value.
  virtual bool setBool(int32_t row, int32_t value);
  virtual bool setDouble(int32_t row, double value);
  // Stores the bytes as given; they are not checked to be UTF-8.
  virtual bool setString(int32_t row, const char* data, std::size_t length);
  // The record holds the month as 1 to 12 and the full year (the form ReadableColumn::getTm
  // delivers); it is read as UTC.
  virtual bool setTm(int32_t row, const std::tm& time);
  virtual std::string lastError() const;
  // The last row written; -1 for a new column.
  virtual int32_t lastRow() const;

  int32_t kind() const { return kind_; }
  int32_t columnIndex() const { return columnIndex_; }
  const std::string& name() const { return name_; }

  // The Arrow type of the column's values.
  virtual std::shared_ptr<arrow::DataType> arrowType() const = 0;
  // Turns the rows built so far into an array; the column is empty afterwards.
  virtual arrow::Status finishArray(std::shared_ptr<arrow::Array>* out) = 0;
  // Rows held by the builder.
  virtual int64_t builtRows() const = 0;

 protected:
  WritableColumn(int32_t kind, int32_t columnIndex, std::string name);

  // Appends `count` rows that received no value: nulls, or the default in with-default columns.
  virtual arrow::Status appendGap(int64_t count) = 0;

  // The common path of all setters: checks that `row` is after the last row written, appends
  // the gap before it, then the value through `append` (a callable returning arrow::Status).
  template <class Append>
  bool put(int32_t row, Append&& append);
  // Keeps the builder's message and realigns the last row with the rows actually built.
  bool fail(const arrow::Status& status);
  bool reject(std::string message);

 private:
  int32_t lastRow_ = -1;
  int32_t kind_;
  int32_t columnIndex_;
  std::string name_;
  std::string lastError_;
};

// The part shared by all writers: one Arrow builder on the default memory pool.
template <class Builder>
class BuilderColumn : public WritableColumn {
 public:
  std::shared_ptr<arrow::DataType> arrowType() const override;
  arrow::Status finishArray(std::shared_ptr<arrow::Array>* out) override;
  int64_t builtRows() const override;

 protected:
  BuilderColumn(int32_t kind, int32_t columnIndex, std::string name, std::shared_ptr<Builder> builder);
  arrow::Status appendGap(int64_t count) override;

  std::shared_ptr<Builder> builder_;
};

extern template class BuilderColumn<arrow::Int32Builder>;
extern template class BuilderColumn<arrow::BooleanBuilder>;
extern template class BuilderColumn<arrow::DoubleBuilder>;
extern template class BuilderColumn<arrow::StringBuilder>;
extern template class BuilderColumn<arrow::TimestampBuilder>;
extern template class BuilderColumn<arrow::Date64Builder>;

class WritableColumnInt : public BuilderColumn<arrow::Int32Builder> {
 public:
  WritableColumnInt(int32_t columnIndex, std::string name);
  bool setInt(int32_t row, int32_t value) override;
};

class WritableColumnBool : public BuilderColumn<arrow::BooleanBuilder> {
 public:
  WritableColumnBool(int32_t columnIndex, std::string name);
  bool setBool(int32_t row, int32_t value) override;
};

class WritableColumnDouble : public BuilderColumn<arrow::DoubleBuilder> {
 public:
  WritableColumnDouble(int32_t columnIndex, std::string name);
  bool setDouble(int32_t row, double value) override;
};

class WritableColumnString : public BuilderColumn<arrow::StringBuilder> {
 public:
  WritableColumnString(int32_t columnIndex, std::string name);
  bool setString(int32_t row, const char* data, std::size_t length) override;
};

// Stores the UTC seconds of the record times 1000.
class WritableColumnTimestamp : public BuilderColumn<arrow::TimestampBuilder> {
 public:
  WritableColumnTimestamp(int32_t columnIndex, std::string name);
  bool setTm(int32_t row, const std::tm& time) override;
};

// setDouble takes seconds since 1970, rounded to the nearest second with halves away from
// zero; setTm the UTC seconds of the record. Both store milliseconds.
class WritableColumnDate64 : public BuilderColumn<arrow::Date64Builder> {
 public:
  WritableColumnDate64(int32_t columnIndex, std::string name);
  bool setDouble(int32_t row, double value) override;
  bool setTm(int32_t row, const std::tm& time) override;
};

// With-default columns: rows that receive no value hold the default instead of a null.

class WritableColumnIntWD : public WritableColumnInt {
 public:
  WritableColumnIntWD(int32_t columnIndex, std::string name, int32_t defaultValue);

 protected:
  arrow::Status appendGap(int64_t count) override;

 private:
  int32_t default_;
};

class WritableColumnBoolWD : public WritableColumnBool {
 public:
  WritableColumnBoolWD(int32_t columnIndex, std::string name, bool defaultValue);

 protected:
  arrow::Status appendGap(int64_t count) override;

 private:
  bool default_;
};

class WritableColumnDoubleWD : public WritableColumnDouble {
 public:
  WritableColumnDoubleWD(int32_t columnIndex, std::string name, double defaultValue);

 protected:
  arrow::Status appendGap(int64_t count) override;

 private:
  double default_;
};

class WritableColumnStringWD : public WritableColumnString {
 public:
  WritableColumnStringWD(int32_t columnIndex, std::string name, std::string defaultValue);

 protected:
  arrow::Status appendGap(int64_t count) override;

 private:
  std::string default_;
};

class WritableColumnTimestampWD : public WritableColumnTimestamp {
 public:
  // defaultMilliseconds: milliseconds since 1970-01-01 00:00:00 UTC.
  WritableColumnTimestampWD(int32_t columnIndex, std::string name, int64_t defaultMilliseconds);

 protected:
  arrow::Status appendGap(int64_t count) override;

 private:
  int64_t default_;
};

}  // namespace arrow4cxx
