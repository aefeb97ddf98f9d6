// Small helpers for the columnar tests: tables from JSON literals.
#pragma once

#include <arrow/api.h>
#include <arrow/json/from_string.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "columnar/table.h"
#include "support/case_names.h"

namespace arrow4cxx::testing {

inline std::shared_ptr<arrow::Array> arrayFromJson(const std::shared_ptr<arrow::DataType>& type,
                                                   const std::string& json) {
  auto result = arrow::json::ArrayFromJSONString(type, json);
  EXPECT_TRUE(result.ok()) << result.status().ToString();
  return result.ValueOrDie();
}

// A column given as one JSON list per chunk.
struct TestColumn {
  std::string name;
  std::shared_ptr<arrow::DataType> type;
  std::vector<std::string> chunks;
};

inline std::shared_ptr<arrow::Table> tableFromJson(const std::vector<TestColumn>& columns) {
  arrow::FieldVector fields;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> data;
  for (const auto& column : columns) {
    arrow::ArrayVector chunks;
    for (const auto& json : column.chunks) chunks.push_back(arrayFromJson(column.type, json));
    fields.push_back(arrow::field(column.name, column.type));
    data.push_back(std::make_shared<arrow::ChunkedArray>(std::move(chunks), column.type));
  }
  auto table = arrow::Table::Make(arrow::schema(fields), data);
  // Validate rather than ValidateFull: the latter also refuses date64 values that are not whole
  // days, which the tests use on purpose.
  EXPECT_TRUE(table->Validate().ok());
  return table;
}

// A table object holding `table`, set up as the table import does it.
inline std::shared_ptr<ArrowTable> readingTable(std::shared_ptr<arrow::Table> table) {
  auto object = makeArrowTable();
  auto schema = table->schema();
  object->setTable(std::move(table));
  object->setSchema(std::move(schema));
  return object;
}

// A reader of the only column of a one-column table given by JSON chunks.
inline std::shared_ptr<ReadableColumn> readerOf(const std::shared_ptr<arrow::DataType>& type,
                                                std::vector<std::string> chunks) {
  auto object = readingTable(tableFromJson({{"c", type, std::move(chunks)}}));
  auto reader = object->getReadableColumn(0);
  EXPECT_NE(reader, nullptr) << type->ToString();
  return reader;
}

// A case name from an Arrow type: "int8", "timestamp_ms", "decimal128_10_2".
inline std::string typeName(const arrow::DataType& type) {
  std::string name = test_support::caseName(type.ToString());
  while (name.size() > 1 && name.back() == '_') name.pop_back();
  return name;
}

// A case name from a column code: the name of its column_code constant ("Double", "Int32"), else
// "code_" and the number.
inline std::string columnCodeName(int32_t code) {
  switch (code) {
    case column_code::kDouble: return "Double";
    case column_code::kInt32: return "Int32";
    case column_code::kBoolean: return "Boolean";
    case column_code::kString: return "String";
    case column_code::kTimestamp: return "Timestamp";
    case column_code::kLargeString: return "LargeString";
    case column_code::kInt8: return "Int8";
    case column_code::kInt16: return "Int16";
    case column_code::kInt64: return "Int64";
    case column_code::kUInt8: return "UInt8";
    case column_code::kUInt16: return "UInt16";
    case column_code::kUInt32: return "UInt32";
    case column_code::kUInt64: return "UInt64";
    case column_code::kFloat: return "Float";
    case column_code::kDate32: return "Date32";
    case column_code::kDate64: return "Date64";
    case column_code::kDecimal128: return "Decimal128";
    case column_code::kNull: return "Null";
  }
  return "code_" + std::to_string(code);
}

}  // namespace arrow4cxx::testing
