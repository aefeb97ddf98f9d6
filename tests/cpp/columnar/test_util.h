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

}  // namespace arrow4cxx::testing
