/*
 * Tests the Arrow-backed table object on both of its sides: reading and writing. On the reading
 * side, it turns schema fields into category, code, scale and unit descriptions, counts rows past
 * 32 bits, and hands out column readers only when the schema matches the held table. On the
 * writing side, it makes writers by column code and default, and finish(rows) builds a null-padded
 * table from them. Each test starts from readingTable over a JSON-built table or from an empty
 * makeArrowTable. Writers are added and filled by row before finish. clear resets schema, table
 * and pending writers together.
 */
#include "columnar/table.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_util.h"

namespace arrow4cxx {
namespace {

using testing::arrayFromJson;
using testing::readingTable;
using testing::tableFromJson;

// ---- Column descriptions --------------------------------------------------------------------

struct DescribeCase {
  // Field type to describe; each case becomes one column of an otherwise empty table.
  std::shared_ptr<arrow::DataType> type;
  int32_t category;
  int32_t code;
  // Only the decimal cases set this, and it follows the decimal's own scale, so decimal128(5, -2)
  // expects -2.
  int32_t scale = 0;
  // Timestamp cases expect 0 for seconds up to 3 for nanoseconds; the time zone of the nanosecond
  // case does not change the code. Other types leave 0.
  int32_t unit = 0;
};

// One case per type in schema order. Decimals with scale 0 or below are expected as integers and
// positive scales as reals. The null type is expected as real.
std::vector<DescribeCase> describeCases() {
  namespace k = column_category;
  using arrow::TimeUnit;
  return {
      {arrow::float64(), k::kReal, 1},
      {arrow::int32(), k::kInteger, 2},
      {arrow::boolean(), k::kBoolean, 3},
      {arrow::utf8(), k::kString, 4},
      {arrow::timestamp(TimeUnit::SECOND), k::kDateTime, 5, 0, 0},
      {arrow::timestamp(TimeUnit::MILLI), k::kDateTime, 5, 0, 1},
      {arrow::timestamp(TimeUnit::MICRO), k::kDateTime, 5, 0, 2},
      {arrow::timestamp(TimeUnit::NANO, "Europe/Paris"), k::kDateTime, 5, 0, 3},
      {arrow::large_utf8(), k::kString, 6},
      {arrow::int8(), k::kInteger, 101},
      {arrow::int16(), k::kInteger, 102},
      {arrow::int64(), k::kInteger, 103},
      {arrow::uint8(), k::kInteger, 104},
      {arrow::uint16(), k::kInteger, 105},
      {arrow::uint32(), k::kInteger, 106},
      {arrow::uint64(), k::kInteger, 107},
      {arrow::float32(), k::kReal, 110},
      {arrow::date32(), k::kDateTime, 124},
      {arrow::date64(), k::kDateTime, 125},
      {arrow::decimal128(10, 0), k::kInteger, 131, 0},
      {arrow::decimal128(10, 2), k::kReal, 131, 2},
      {arrow::decimal128(5, -2), k::kInteger, 131, -2},
      {arrow::null(), k::kReal, 140},
      // Types without a reader carry Arrow's own type number.
      {arrow::binary(), k::kUnsupported, arrow::Type::BINARY},
      {arrow::time32(TimeUnit::SECOND), k::kUnsupported, arrow::Type::TIME32},
      {arrow::float16(), k::kUnsupported, arrow::Type::HALF_FLOAT},
      {arrow::decimal256(40, 2), k::kUnsupported, arrow::Type::DECIMAL256},
      {arrow::list(arrow::int32()), k::kUnsupported, arrow::Type::LIST},
  };
}

// Names col0, col1, … tie each description back to its case, so a reordering shows up as a name
// mismatch.
TEST(ColumnDescriptions, EveryFieldGetsItsCategoryCodeScaleAndUnitInSchemaOrder) {
  const auto cases = describeCases();
  std::vector<testing::TestColumn> columns;
  for (size_t i = 0; i < cases.size(); ++i) {
    // A single empty chunk "[]" keeps the field type while the table has zero rows; describing and
    // reader creation need no data.
    columns.push_back({"col" + std::to_string(i), cases[i].type, {"[]"}});
  }
  auto object = readingTable(tableFromJson(columns));

  const auto infos = object->getColumnInfos();
  ASSERT_EQ(infos.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    // Puts the type name into any failure message from this iteration.
    SCOPED_TRACE(cases[i].type->ToString());
    EXPECT_EQ(infos[i].index, static_cast<int32_t>(i));
    EXPECT_EQ(infos[i].name, "col" + std::to_string(i));
    EXPECT_EQ(infos[i].category, cases[i].category);
    EXPECT_EQ(infos[i].code, cases[i].code);
    EXPECT_EQ(infos[i].scale, cases[i].scale);
    EXPECT_EQ(infos[i].unit, cases[i].unit);
    // A reader exists exactly for the supported categories.
    EXPECT_EQ(object->getReadableColumn(static_cast<int32_t>(i)) != nullptr,
              cases[i].category != column_category::kUnsupported);
  }
}

// The held table still has two columns, but the descriptions follow only the newly set one-field
// schema. float64 gets the same code as in the cases above.
TEST(ColumnDescriptions, SettingAnotherSchemaDescribesItsFieldsAnew) {
  auto object = readingTable(tableFromJson({{"a", arrow::int32(), {"[1]"}}, {"b", arrow::utf8(), {"[\"x\"]"}}}));
  object->setSchema(arrow::schema({arrow::field("only", arrow::float64())}));
  const auto infos = object->getColumnInfos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].name, "only");
  EXPECT_EQ(infos[0].code, column_code::kDouble);
}

// ---- Row count ------------------------------------------------------------------------------

TEST(RowCount, IsZeroWithoutTableAndTheRowsOfTheHeldTable) {
  // Without any table the count is 0 rather than an error.
  auto object = makeArrowTable();
  EXPECT_EQ(object->numRows(), 0);
  // Chunks [1, 2] and [3] give 3, so the count sums over chunks.
  object->setTable(tableFromJson({{"a", arrow::int32(), {"[1, 2]", "[3]"}}}));
  EXPECT_EQ(object->numRows(), 3);
}

// 2^31 would turn negative in int32 and 2^32 would wrap to 0 in uint32, so these sizes catch any
// narrowing of the count.
TEST(RowCount, TablesOf2To31RowsAndMoreKeepTheirFullCount) {
  // Null arrays have no buffers, so these tables cost no memory.
  for (int64_t rows : {int64_t{1} << 31, int64_t{1} << 32, (int64_t{1} << 32) + 5}) {
    auto column = std::make_shared<arrow::NullArray>(rows);
    auto table = arrow::Table::Make(arrow::schema({arrow::field("n", arrow::null())}), {column});
    auto object = readingTable(table);
    EXPECT_EQ(object->numRows(), rows);
  }
}

TEST(RowCount, ReadersReachRowsBeyond32Bits) {
  // One chunk of 2^20 rows, held 2049 times: 2^31 + 2^20 rows in a megabyte.
  constexpr int64_t kChunkRows = int64_t{1} << 20;
  arrow::UInt8Builder builder;
  ASSERT_TRUE(builder.Reserve(kChunkRows).ok());
  // Each value depends on its position within the chunk and stays below 256. 251 keeps the pattern
  // from lining up with the chunk length.
  for (int64_t i = 0; i < kChunkRows; ++i) builder.UnsafeAppend(static_cast<uint8_t>(i % 251));
  std::shared_ptr<arrow::Array> chunk;
  ASSERT_TRUE(builder.Finish(&chunk).ok());
  // The chunk is shared, not copied: 2049 × 2^20 = 2^31 + 2^20 rows.
  arrow::ArrayVector chunks(2049, chunk);
  auto table = arrow::Table::Make(arrow::schema({arrow::field("u", arrow::uint8())}),
                                  {std::make_shared<arrow::ChunkedArray>(chunks)});
  auto object = readingTable(table);
  ASSERT_EQ(object->numRows(), (int64_t{1} << 31) + kChunkRows);

  auto reader = object->getReadableColumn(0);
  // Row 2^31 + 7 lies in chunk 2048 at offset 7, so the expected value is 7 % 251 = 7.
  const int64_t row = (int64_t{1} << 31) + 7;
  int64_t value = -1;
  ASSERT_TRUE(reader->getInt(row, value));
  EXPECT_EQ(value, (row % kChunkRows) % 251);
  // The row equal to numRows is one past the end, and getInt must refuse it.
  EXPECT_FALSE(reader->getInt(object->numRows(), value));
}

// ---- Readers from the table object ----------------------------------------------------------

TEST(ReadableColumnLookup, GivesNoReaderForIndicesOutsideTheDescriptions) {
  auto object = readingTable(tableFromJson({{"a", arrow::int32(), {"[1]"}}}));
  EXPECT_NE(object->getReadableColumn(0), nullptr);
  // Valid indices run from 0 to the field count minus one; both neighbours of that range give
  // nullptr.
  EXPECT_EQ(object->getReadableColumn(1), nullptr);
  EXPECT_EQ(object->getReadableColumn(-1), nullptr);
}

TEST(ReadableColumnLookup, GivesNoReaderWithoutTableOrForASchemaThatDoesNotMatchTheTable) {
  // With only a schema there are no column buffers to read.
  auto object = makeArrowTable();
  object->setSchema(arrow::schema({arrow::field("a", arrow::int32())}));
  EXPECT_EQ(object->getReadableColumn(0), nullptr);

  // A schema whose field type differs from the held column would make the reader misread the
  // column's buffers.
  object->setTable(tableFromJson({{"a", arrow::int8(), {"[1]"}}}));
  // The int32 field no longer matches the held int8 column, so no reader is made.
  EXPECT_EQ(object->getReadableColumn(0), nullptr);

  // More fields than the table has columns.
  object->setSchema(arrow::schema({arrow::field("a", arrow::int8()), arrow::field("b", arrow::int8())}));
  // Field 0 matches again, while field 1 has no column in the table.
  EXPECT_NE(object->getReadableColumn(0), nullptr);
  EXPECT_EQ(object->getReadableColumn(1), nullptr);
}

TEST(ClearTable, DropsTableDescriptionsAndWritableColumns) {
  auto object = readingTable(tableFromJson({{"a", arrow::int32(), {"[1, 2]"}}}));
  // A pending writer, which clear must drop along with the table.
  object->addWritableColumn({column_code::kInt32, "dropped"}, ColumnDefault::none());
  object->clear();
  EXPECT_EQ(object->numRows(), 0);
  EXPECT_TRUE(object->getColumnInfos().empty());
  EXPECT_EQ(object->getReadableColumn(0), nullptr);

  // Writer indices restart at 0 after clear.
  auto kept = object->addWritableColumn({column_code::kInt32, "kept"}, ColumnDefault::none());
  EXPECT_EQ(kept->columnIndex(), 0);
  // The finished table has only the writer added after clear.
  object->finish(1);
  ASSERT_EQ(object->getTable()->num_columns(), 1);
  EXPECT_EQ(object->getTable()->schema()->field(0)->name(), "kept");
}

// ---- Writable columns from the table object -------------------------------------------------

struct WriterCase {
  // Column code passed to addWritableColumn.
  int32_t code;
  int32_t kind;      // 0: no plain writer
  bool withDefault;  // whether a with-default writer exists
};

// Runs one instance of the test below per WriterCase listed in INSTANTIATE_TEST_SUITE_P.
class WritableColumnFactory : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WritableColumnFactory, MakesTheWriterOfTheCodeOrNone) {
  const auto& c = GetParam();
  auto object = makeArrowTable();
  // A writer made first gives the tested writer index 1, which shows indices count from the
  // earlier columns.
  object->addWritableColumn({column_code::kInt32, "first"}, ColumnDefault::none());

  auto plain = object->addWritableColumn({c.code, "plain"}, ColumnDefault::none());
  if (c.kind == 0) {
    EXPECT_EQ(plain, nullptr);
  } else {
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->kind(), c.kind);
    EXPECT_EQ(plain->columnIndex(), 1);
    EXPECT_EQ(plain->name(), "plain");
    // No row has been set yet, so the last row is -1.
    EXPECT_EQ(plain->lastRow(), -1);
  }

  // Same code with an integer default. The date codes 124 and 125 have a plain writer but none
  // with a default.
  auto withDefault = object->addWritableColumn({c.code, "wd"}, ColumnDefault::ofInt(0));
  EXPECT_EQ(withDefault != nullptr, c.withDefault);
  if (withDefault) {
    EXPECT_EQ(withDefault->kind(), c.kind);
    // The index counts only the columns that were made.
    EXPECT_EQ(withDefault->columnIndex(), c.kind == 0 ? 1 : 2);
  }

  object->finish(0);
  // Each made writer becomes one column even at zero rows. For example, code 124 gives 1 + 1 + 0 =
  // 2 and code 999 gives 1.
  const int expectedColumns = 1 + (c.kind != 0) + c.withDefault;
  EXPECT_EQ(object->getTable()->num_columns(), expectedColumns);
}

// Names each instance after its code so failures show which code broke.
INSTANTIATE_TEST_SUITE_P(
    Codes, WritableColumnFactory,
    ::testing::Values(WriterCase{1, writer_kind::kDouble, true}, WriterCase{110, writer_kind::kDouble, true},
                      WriterCase{2, writer_kind::kInteger, true}, WriterCase{101, writer_kind::kInteger, true},
                      WriterCase{107, writer_kind::kInteger, true}, WriterCase{3, writer_kind::kBoolean, true},
                      WriterCase{4, writer_kind::kString, true}, WriterCase{6, writer_kind::kString, true},
                      WriterCase{5, writer_kind::kTimestamp, true}, WriterCase{124, writer_kind::kDate64, false},
                      WriterCase{125, writer_kind::kDate64, false}, WriterCase{131, 0, false},
                      WriterCase{140, 0, false}, WriterCase{0, 0, false}, WriterCase{999, 0, false}),
    [](const auto& info) { return testing::columnCodeName(info.param.code); });

TEST(WritableColumnFactory, DefaultsTheColumnCannotHoldMakeNoColumn) {
  auto object = makeArrowTable();
  // Built from raw words; words[2] holds 2^40, beyond the int32 range, and the int32 column is
  // expected to give nullptr.
  ColumnDefault tooWide;
  tooWide.words[0] = 0;
  tooWide.words[2] = int64_t{1} << 40;
  EXPECT_EQ(object->addWritableColumn({column_code::kInt32, "i"}, tooWide), nullptr);

  // Seconds whose milliseconds do not fit into 64 bits.
  EXPECT_EQ(object->addWritableColumn({column_code::kTimestamp, "t"}, ColumnDefault::ofSeconds(INT64_MAX / 10)),
            nullptr);
}

// ---- finish ---------------------------------------------------------------------------------

TEST(FinishTable, PadsEveryColumnWithNullsToTheRowCount) {
  // Writers are filled at scattered rows, and finish(4) must pad every column to four rows. The
  // expected table also shows the types finish produces, such as float64 for the float code, utf8
  // for the large-string code and date64 for the date32 code.
  auto object = makeArrowTable();
  auto none = ColumnDefault::none();
  auto i = object->addWritableColumn({column_code::kInt64, "i"}, none);
  auto d = object->addWritableColumn({column_code::kFloat, "d"}, none);
  auto b = object->addWritableColumn({column_code::kBoolean, "b"}, none);
  // The literal is split so that 'e' is not read as part of the \x9F hex escape.
  auto s = object->addWritableColumn({column_code::kLargeString,
                                      "Gr\xC3\xB6\xC3\x9F"
                                      "e"},
                                     none);
  auto t = object->addWritableColumn({column_code::kTimestamp, "t"}, none);
  auto day = object->addWritableColumn({column_code::kDate32, "day"}, none);
  // Never written, so it must come out as four nulls.
  object->addWritableColumn({column_code::kInt32, "never"}, none);

  // The fields are filled as calendar year 1970, month 1, day 1, second 1, and the expected value
  // is 1000 ms. setTm therefore takes them as plain calendar values, not with std::tm's 1900 and
  // zero-based month offsets.
  std::tm second{};
  second.tm_year = 1970;
  second.tm_mon = 1;
  second.tm_mday = 1;
  second.tm_sec = 1;
  ASSERT_TRUE(i->setInt(0, 7));
  ASSERT_TRUE(d->setDouble(1, 2.5));
  // Any nonzero int means true.
  ASSERT_TRUE(b->setBool(0, 1));
  ASSERT_TRUE(s->setString(2, "z", 1));
  ASSERT_TRUE(t->setTm(0, second));
  // The day writer takes seconds: 86400.0 becomes 86400000 ms in the date64 column.
  ASSERT_TRUE(day->setDouble(1, 86400.0));
  object->finish(4);

  auto expected = tableFromJson({
      {"i", arrow::int32(), {"[7, null, null, null]"}},
      {"d", arrow::float64(), {"[null, 2.5, null, null]"}},
      {"b", arrow::boolean(), {"[true, null, null, null]"}},
      {"Gr\xC3\xB6\xC3\x9F"
       "e",
       arrow::utf8(),
       {"[null, null, \"z\", null]"}},
      {"t", arrow::timestamp(arrow::TimeUnit::MILLI), {"[1000, null, null, null]"}},
      {"day", arrow::date64(), {"[null, 86400000, null, null]"}},
      {"never", arrow::int32(), {"[null, null, null, null]"}},
  });
  auto table = object->getTable();
  ASSERT_NE(table, nullptr);
  // Checks the buffers and null bitmaps behind the padding, not only the lengths.
  ASSERT_TRUE(table->ValidateFull().ok());
  EXPECT_EQ(table->num_rows(), 4);
  EXPECT_TRUE(table->Equals(*expected)) << table->ToString();
  // After finish the row count follows the finished table.
  EXPECT_EQ(object->numRows(), 4);
}

// Row 4 means b holds five rows, more than the three requested.
TEST(FinishTable, ThrowsWhenAColumnHoldsMoreRowsThanTheTable) {
  auto object = makeArrowTable();
  object->addWritableColumn({column_code::kInt32, "a"}, ColumnDefault::none());
  auto b = object->addWritableColumn({column_code::kInt32, "b\xC3\xA4"}, ColumnDefault::none());
  ASSERT_TRUE(b->setInt(4, 1));
  try {
    object->finish(3);
    FAIL() << "finish made a table of columns of different lengths";
  } catch (const Exception& e) {
    // The column name is reported as UTF-8 bytes in what() and as the decoded wide character in
    // wwhat().
    EXPECT_STREQ(e.what(), "Cannot finish column b\xC3\xA4");
    EXPECT_EQ(e.wwhat(), L"Cannot finish column b\u00E4");
  }
  // A failed finish stores no table.
  EXPECT_EQ(object->getTable(), nullptr);
}

// finish(1) with a table already held leaves that same table object in place.
TEST(FinishTable, KeepsATableThatIsHeldAlready) {
  auto held = tableFromJson({{"a", arrow::int32(), {"[1, 2]"}}});
  auto object = readingTable(held);
  auto column = object->addWritableColumn({column_code::kInt32, "x"}, ColumnDefault::none());
  ASSERT_TRUE(column->setInt(0, 5));
  object->finish(1);
  EXPECT_EQ(object->getTable(), held);
}

}  // namespace
}  // namespace arrow4cxx
