/*
 * Describes Arrow column types as category and code pairs and builds the typed readers and writers
 * that an ArrowTable hands out. Reading starts with setSchema, which turns each field into a
 * ColumnInfo. setTable then supplies the data, and getReadableColumn wraps a held column only
 * while its type still equals the schema field's type. Writing goes through addWritableColumn,
 * which picks a plain or with-default writer from the column code and keeps it in order. A single
 * finish call pads every writer to the row count and builds the table from them. clear drops the
 * table, writers and descriptions but keeps the schema.
 */
#include "columnar/table.h"

#include <arrow/array.h>
#include <arrow/table.h>
#include <arrow/type.h>

#include <bit>
#include <climits>
#include <utility>

namespace arrow4cxx {
namespace {

// A given default whose value is `word`.
ColumnDefault withWord(int64_t word) {
  ColumnDefault d;
  // The with-default makers below read the value only from words[2], plus text for strings.
  d.words[0] = 0;
  d.words[2] = word;
  return d;
}

// Gives the number of ticks per second for an Arrow time unit stored as an int, e.g. MILLI gives
// 1000; a value outside the four units falls back to 1.
int64_t unitDivisor(int32_t unit) {
  switch (static_cast<arrow::TimeUnit::type>(unit)) {
    case arrow::TimeUnit::SECOND: return 1;
    case arrow::TimeUnit::MILLI: return 1000;
    case arrow::TimeUnit::MICRO: return 1000000;
    case arrow::TimeUnit::NANO: return 1000000000;
  }
  return 1;
}

// Without a default; null for a code that has no writer.
std::shared_ptr<WritableColumn> makePlainWriter(int32_t code, int32_t index, const std::string& name) {
  namespace c = column_code;
  // Float shares the double writer, every integer width shares the int writer, and both date codes
  // share the Date64 writer; kDecimal128 and kNull fall to the default and get no writer.
  switch (code) {
    case c::kDouble:
    case c::kFloat: return std::make_shared<WritableColumnDouble>(index, name);
    case c::kInt32:
    case c::kInt8:
    case c::kInt16:
    case c::kInt64:
    case c::kUInt8:
    case c::kUInt16:
    case c::kUInt32:
    case c::kUInt64: return std::make_shared<WritableColumnInt>(index, name);
    case c::kBoolean: return std::make_shared<WritableColumnBool>(index, name);
    case c::kString:
    case c::kLargeString: return std::make_shared<WritableColumnString>(index, name);
    case c::kTimestamp: return std::make_shared<WritableColumnTimestamp>(index, name);
    case c::kDate32:
    case c::kDate64: return std::make_shared<WritableColumnDate64>(index, name);
    default: return nullptr;
  }
}

// With a default; null for a code that has no with-default writer and for a default the
// column cannot hold.
std::shared_ptr<WritableColumn> makeDefaultWriter(int32_t code, int32_t index, const std::string& name,
                                                  const ColumnDefault& d) {
  namespace c = column_code;
  switch (code) {
    case c::kDouble:
    // ofDouble stores the double's bit pattern, so bit_cast turns words[2] back into the same
    // value.
    case c::kFloat: return std::make_shared<WritableColumnDoubleWD>(index, name, std::bit_cast<double>(d.words[2]));
    case c::kInt32:
    case c::kInt8:
    case c::kInt16:
    case c::kInt64:
    case c::kUInt8:
    case c::kUInt16:
    case c::kUInt32:
    case c::kUInt64:
      // The writer holds an int32 default, so a wider value is refused rather than truncated, e.g.
      // 3000000000 yields null.
      if (d.words[2] < INT32_MIN || d.words[2] > INT32_MAX) return nullptr;
      return std::make_shared<WritableColumnIntWD>(index, name, static_cast<int32_t>(d.words[2]));
    case c::kBoolean: return std::make_shared<WritableColumnBoolWD>(index, name, d.words[2] != 0);
    case c::kString:
    case c::kLargeString: return std::make_shared<WritableColumnStringWD>(index, name, d.text);
    // ofSeconds stores seconds, while this writer takes milliseconds, e.g. 90 becomes 90000.
    case c::kTimestamp: {
      int64_t milliseconds;
      // A product that would not fit in int64 yields null instead of a wrapped value.
      if (__builtin_mul_overflow(d.words[2], int64_t{1000}, &milliseconds)) return nullptr;
      return std::make_shared<WritableColumnTimestampWD>(index, name, milliseconds);
    }
    // Date, decimal and null codes have no with-default writer here.
    default: return nullptr;
  }
}

}  // namespace

ColumnDefault ColumnDefault::ofInt(int32_t value) { return withWord(value); }

ColumnDefault ColumnDefault::ofBool(bool value) { return withWord(value ? 1 : 0); }

ColumnDefault ColumnDefault::ofDouble(double value) { return withWord(std::bit_cast<int64_t>(value)); }

ColumnDefault ColumnDefault::ofString(std::string value) {
  // The word is zero for a string default; the value itself travels in text.
  ColumnDefault d = withWord(0);
  d.text = std::move(value);
  return d;
}

ColumnDefault ColumnDefault::ofSeconds(int64_t secondsSince1970) { return withWord(secondsSince1970); }

// Maps an Arrow type to the category and code the readers and writers switch on; index and name
// are filled in by setSchema.
ColumnInfo describeType(const arrow::DataType& type) {
  namespace c = column_code;
  namespace k = column_category;
  ColumnInfo info;
  auto set = [&info](int32_t category, int32_t code) {
    info.category = category;
    info.code = code;
  };
  switch (type.id()) {
    case arrow::Type::DOUBLE: set(k::kReal, c::kDouble); break;
    case arrow::Type::INT32: set(k::kInteger, c::kInt32); break;
    case arrow::Type::BOOL: set(k::kBoolean, c::kBoolean); break;
    case arrow::Type::STRING: set(k::kString, c::kString); break;
    case arrow::Type::TIMESTAMP:
      set(k::kDateTime, c::kTimestamp);
      // The unit is kept as the enum's int so that unitDivisor can later map it to ticks per
      // second.
      info.unit = static_cast<int32_t>(static_cast<const arrow::TimestampType&>(type).unit());
      break;
    case arrow::Type::LARGE_STRING: set(k::kString, c::kLargeString); break;
    case arrow::Type::INT8: set(k::kInteger, c::kInt8); break;
    case arrow::Type::INT16: set(k::kInteger, c::kInt16); break;
    case arrow::Type::INT64: set(k::kInteger, c::kInt64); break;
    case arrow::Type::UINT8: set(k::kInteger, c::kUInt8); break;
    case arrow::Type::UINT16: set(k::kInteger, c::kUInt16); break;
    case arrow::Type::UINT32: set(k::kInteger, c::kUInt32); break;
    case arrow::Type::UINT64: set(k::kInteger, c::kUInt64); break;
    case arrow::Type::FLOAT: set(k::kReal, c::kFloat); break;
    case arrow::Type::DATE32: set(k::kDateTime, c::kDate32); break;
    case arrow::Type::DATE64: set(k::kDateTime, c::kDate64); break;
    case arrow::Type::DECIMAL128:
      info.scale = static_cast<const arrow::Decimal128Type&>(type).scale();
      set(info.scale <= 0 ? k::kInteger : k::kReal, c::kDecimal128);
      break;
    // The null type gets the real category but its own code, so it still gets a reader.
    case arrow::Type::NA: set(k::kReal, c::kNull); break;
    // An unknown type keeps Arrow's own type id as its code.
    default: set(k::kUnsupported, static_cast<int32_t>(type.id())); break;
  }
  return info;
}

// Returns a copy of the descriptions, so callers cannot change the table's own list.
std::vector<ColumnInfo> ArrowTable::getColumnInfos() const { return columns_; }

// Without a held table the count is 0.
int64_t ArrowTable::numRows() const { return table_ ? table_->num_rows() : 0; }

// The schema stays; it only changes through setSchema.
void ArrowTable::clear() {
  table_.reset();
  writers_.clear();
  columns_.clear();
}

void ArrowTable::setTable(std::shared_ptr<arrow::Table> table) { table_ = std::move(table); }

void ArrowTable::setSchema(std::shared_ptr<arrow::Schema> schema) {
  schema_ = std::move(schema);
  columns_.clear();
  // A null schema leaves no descriptions, so every getReadableColumn call then returns null.
  if (!schema_) return;
  columns_.reserve(static_cast<size_t>(schema_->num_fields()));
  for (int i = 0; i < schema_->num_fields(); ++i) {
    const auto& field = schema_->field(i);
    ColumnInfo info = describeType(*field->type());
    // The index is the field's position, which getReadableColumn uses both into columns_ and into
    // the table.
    info.index = i;
    info.name = field->name();
    columns_.push_back(std::move(info));
  }
}

std::shared_ptr<ReadableColumn> ArrowTable::getReadableColumn(int32_t index) {
  // A non-empty columns_ implies setSchema got a non-null schema, so the schema_ access below only
  // happens with one.
  if (index < 0 || static_cast<size_t>(index) >= columns_.size() || !table_) return nullptr;
  // The readers take the chunks to be of the type the description was made from; a schema
  // that does not match the held table must not lead them to misread its buffers.
  if (index >= table_->num_columns() || !table_->column(index)->type()->Equals(*schema_->field(index)->type())) {
    return nullptr;
  }
  const ColumnInfo& info = columns_[static_cast<size_t>(index)];
  namespace c = column_code;
  switch (info.code) {
    case c::kDouble: return std::make_shared<ReadableColumnDouble>(table_, index);
    case c::kInt32: return std::make_shared<ReadableColumnInt>(table_, index);
    case c::kBoolean: return std::make_shared<ReadableColumnBool>(table_, index);
    case c::kString: return std::make_shared<ReadableColumnString>(table_, index);
    // Timestamp readers get the ticks per second of the column's unit.
    case c::kTimestamp: return std::make_shared<ReadableColumnTimestamp>(table_, index, unitDivisor(info.unit));
    case c::kLargeString: return std::make_shared<ReadableColumnLargeString>(table_, index);
    case c::kInt8: return std::make_shared<ReadableColumnInt8>(table_, index);
    case c::kInt16: return std::make_shared<ReadableColumnInt16>(table_, index);
    case c::kInt64: return std::make_shared<ReadableColumnInt64>(table_, index);
    case c::kUInt8: return std::make_shared<ReadableColumnUInt8>(table_, index);
    case c::kUInt16: return std::make_shared<ReadableColumnUInt16>(table_, index);
    case c::kUInt32: return std::make_shared<ReadableColumnUInt32>(table_, index);
    case c::kUInt64: return std::make_shared<ReadableColumnUInt64>(table_, index);
    case c::kFloat: return std::make_shared<ReadableColumnFloat>(table_, index);
    case c::kDate32: return std::make_shared<ReadableColumnDate32>(table_, index);
    case c::kDate64: return std::make_shared<ReadableColumnDate64>(table_, index);
    // Decimal readers get the scale that describeType read from the type.
    case c::kDecimal128: return std::make_shared<ReadableColumnDecimal128>(table_, index, info.scale);
    // Null columns get the base reader with no typed access.
    case c::kNull: return std::make_shared<ReadableColumn>(table_, index);
    default: return nullptr;
  }
}

std::shared_ptr<WritableColumn> ArrowTable::addWritableColumn(const ColumnDefinition& definition,
                                                              const ColumnDefault& defaultValue) {
  // The index counts only accepted writers, so a refused definition uses no slot; e.g. if an int
  // column with default 5000000000 is refused, the next column still gets index 0.
  const auto index = static_cast<int32_t>(writers_.size());
  auto writer = defaultValue.given() ? makeDefaultWriter(definition.code, index, definition.name, defaultValue)
                                     : makePlainWriter(definition.code, index, definition.name);
  // A null writer is returned to the caller but never stored, so finish sees only usable writers.
  if (writer) writers_.push_back(writer);
  return writer;
}

void ArrowTable::finish(int32_t rows) {
  // The table is made once; a held table (set for reading or made before) is kept as it is.
  if (table_) return;
  // A negative count is refused with an exception before any writer is touched.
  if (rows < 0) throw Exception("Cannot finish a table of " + std::to_string(rows) + " rows");
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  fields.reserve(writers_.size());
  arrays.reserve(writers_.size());
  // Fields and arrays follow the order in which writers were added, which matches their indexes.
  for (const auto& writer : writers_) {
    std::shared_ptr<arrow::Array> array;
    // A column that holds more rows than the table would make an invalid table.
    if (!writer->fillTo(rows) || writer->builtRows() != rows || !writer->finishArray(&array).ok()) {
      throw Exception("Cannot finish column " + writer->name());
    }
    fields.push_back(arrow::field(writer->name(), writer->arrowType()));
    arrays.push_back(std::move(array));
  }
  // With no writers this makes a table of rows rows and no columns.
  table_ = arrow::Table::Make(arrow::schema(std::move(fields)), std::move(arrays), rows);
}

std::shared_ptr<ArrowTable> makeArrowTable() { return std::make_shared<ArrowTable>(); }

}  // namespace arrow4cxx
