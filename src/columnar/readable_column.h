// Readable columns: row-by-row access to one column of an Arrow table, converted to a few
// plain value types. Made by ArrowTable::getReadableColumn, which picks the class from the
// column's kind code.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace arrow {
class Array;
class ChunkedArray;
class Table;
}  // namespace arrow

namespace arrow4cxx {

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
