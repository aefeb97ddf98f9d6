// The table object of the columnar layer: holds an Arrow table to read, describes its columns
// by kind code and category, hands out readers for them, and builds a new Arrow table from
// writable columns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "columnar/exception.h"
#include "columnar/readable_column.h"
#include "columnar/writable_column.h"

namespace arrow {
class DataType;
class Schema;
class Table;
}  // namespace arrow

namespace arrow4cxx {

// Kind codes of columns, shared by reading and writing. Any Arrow type without a code here is
// described by Arrow's own type number (arrow::Type::type) with category kUnsupported.
namespace column_code {
inline constexpr int32_t kDouble = 1;
inline constexpr int32_t kInt32 = 2;
inline constexpr int32_t kBoolean = 3;
inline constexpr int32_t kString = 4;
inline constexpr int32_t kTimestamp = 5;  // any unit
inline constexpr int32_t kLargeString = 6;
inline constexpr int32_t kInt8 = 101;
inline constexpr int32_t kInt16 = 102;
inline constexpr int32_t kInt64 = 103;
inline constexpr int32_t kUInt8 = 104;
inline constexpr int32_t kUInt16 = 105;
inline constexpr int32_t kUInt32 = 106;
inline constexpr int32_t kUInt64 = 107;
inline constexpr int32_t kFloat = 110;
inline constexpr int32_t kDate32 = 124;
inline constexpr int32_t kDate64 = 125;
inline constexpr int32_t kDecimal128 = 131;
inline constexpr int32_t kNull = 140;
}  // namespace column_code

// Categories: which getter of ReadableColumn reads a column.
namespace column_category {
inline constexpr int32_t kUnsupported = -1;
inline constexpr int32_t kReal = 1;      // getDouble
inline constexpr int32_t kInteger = 2;   // getInt
inline constexpr int32_t kBoolean = 3;   // getBool
inline constexpr int32_t kString = 4;    // getString
inline constexpr int32_t kDateTime = 5;  // getTm
}  // namespace column_category

// Description of one field of the schema.
struct ColumnInfo {
  int32_t index = 0;  // position in the schema
  int32_t category = column_category::kUnsupported;
  int32_t code = 0;   // a column_code, or Arrow's type number for other types
  int32_t scale = 0;  // decimal128 only
  int32_t unit = 0;   // timestamp only: 0 s, 1 ms, 2 us, 3 ns (arrow::TimeUnit)
  std::string name;   // UTF-8
};

// Category and code of an Arrow type; scale and unit are filled for decimal128 and timestamp.
ColumnInfo describeType(const arrow::DataType& type);

// A column to be written: its kind code (see ArrowTable::addWritableColumn) and field name.
struct ColumnDefinition {
  int32_t code = 0;
  std::string name;  // UTF-8
};

// Default value of a with-default column: three words and, for text, the text itself. A
// negative first word means that no default is given (the column is a plain one whose gaps are
// nulls). Otherwise the default is:
//   integer column:   words[2], which must be an int32 value;
//   boolean column:   words[2] != 0;
//   double column:    words[2] holding the bits of the double;
//   string column:    text (UTF-8);
//   timestamp column: words[2] seconds since 1970-01-01 00:00:00 UTC.
// The factory functions fill these in.
struct ColumnDefault {
  int64_t words[3] = {-1, 2, 0};
  std::string text;

  bool given() const { return words[0] >= 0; }

  static ColumnDefault none() { return {}; }
  static ColumnDefault ofInt(int32_t value);
  static ColumnDefault ofBool(bool value);
  static ColumnDefault ofDouble(double value);
  static ColumnDefault ofString(std::string value);
  static ColumnDefault ofSeconds(int64_t secondsSince1970);
};

class IArrowTable {
 public:
  virtual ~IArrowTable() = default;

  // One description per field of the schema, in schema order.
  virtual std::vector<ColumnInfo> getColumnInfos() const = 0;
  // Rows of the held table; 0 when none is held. The count is given in full, also beyond
  // 32 bits, so that a large table never reads as an empty one.
  virtual int64_t numRows() const = 0;
  // Drops the held table, the writable columns and the column descriptions; the schema stays.
  virtual void clear() = 0;
  // A reader of column `index` of the held table; empty when the index is not that of a
  // column description, the column's code has no reader, or the held table's column does not
  // have the type of the schema's field.
  virtual std::shared_ptr<ReadableColumn> getReadableColumn(int32_t index) = 0;
  // A new writer, appended to the writable columns; its column index is the number of writers
  // made before. By code: 1 and 110 WritableColumnDouble, 2 and 101 to 107 WritableColumnInt,
  // 3 WritableColumnBool, 4 and 6 WritableColumnString, 5 WritableColumnTimestamp, 124 and 125
  // WritableColumnDate64; with a default given, the ...WD variant of each (none for 124 and
  // 125). Empty (and nothing appended) for any other code or a default the column cannot take.
  virtual std::shared_ptr<WritableColumn> addWritableColumn(const ColumnDefinition& definition,
                                                            const ColumnDefault& defaultValue) = 0;
  // Completes every writable column to `rows` rows with gap rows and, unless a table is held
  // already, makes the table of them and holds it. Throws Exception("Cannot finish column " +
  // name) when a column cannot be completed to exactly `rows` rows or its builder fails.
  virtual void finish(int32_t rows) = 0;
};

class ArrowTable final : public IArrowTable {
 public:
  ArrowTable() = default;

  std::vector<ColumnInfo> getColumnInfos() const override;
  int64_t numRows() const override;
  void clear() override;
  std::shared_ptr<ReadableColumn> getReadableColumn(int32_t index) override;
  std::shared_ptr<WritableColumn> addWritableColumn(const ColumnDefinition& definition,
                                                    const ColumnDefault& defaultValue) override;
  void finish(int32_t rows) override;

  void setTable(std::shared_ptr<arrow::Table> table);
  // Holds the schema and describes its fields anew.
  void setSchema(std::shared_ptr<arrow::Schema> schema);
  const std::shared_ptr<arrow::Table>& getTable() const { return table_; }

 private:
  std::shared_ptr<arrow::Table> table_;
  std::shared_ptr<arrow::Schema> schema_;
  std::vector<std::shared_ptr<WritableColumn>> writers_;
  std::vector<ColumnInfo> columns_;
};

// An empty table object.
std::shared_ptr<ArrowTable> makeArrowTable();

}  // namespace arrow4cxx
