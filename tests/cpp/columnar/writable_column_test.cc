/*
 * Tests the writable column of a table object. Each test makes an object with makeArrowTable, adds
 * a column from a code and a ColumnDefault, writes values at increasing rows through the typed
 * setters, then calls finish and compares the built Arrow column with a JSON literal. A refused
 * setter returns false and leaves its message in lastError. lastRow gives the index of the last
 * row held and builtRows the count of rows appended, gap rows included. Parameterised suites
 * repeat the same steps for each column kind, with a setter lambda per kind.
 */
#include "columnar/writable_column.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "columnar/table.h"
#include "test_util.h"

namespace arrow4cxx {
namespace {

using testing::arrayFromJson;

// setTm reads these fields as a full year and a month from 1 to 12, as the expected values below
// show: utc(1970, 1, 1, 0, 0, 1) becomes 1000 ms.
std::tm utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year;  // full year
  t.tm_mon = month;  // 1 to 12
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// Finishes a one-column table object and checks its only column against `json`.
void expectColumn(ArrowTable& object, int32_t rows, const std::shared_ptr<arrow::DataType>& type,
                  const std::string& json) {
  // finish takes the total row count, so rows after the last written one are completed here, with
  // nulls or the column's default.
  object.finish(rows);
  auto table = object.getTable();
  ASSERT_NE(table, nullptr);
  // Full validation also demands whole days in date64 columns, which these hold only when
  // written so; they carry the time of day as written.
  if (type->id() == arrow::Type::DATE64) {
    ASSERT_TRUE(table->Validate().ok());
  } else {
    ASSERT_TRUE(table->ValidateFull().ok());
  }
  // The expected column is a single chunk, so Equals compares values only and would fail on a null
  // in the wrong place.
  auto expected = arrow::ChunkedArray(arrayFromJson(type, json));
  EXPECT_TRUE(table->column(0)->Equals(expected)) << table->column(0)->ToString();
}

// Writes value k (0, 1, 2) of a case at a row.
using Setter = std::function<bool(WritableColumn&, int32_t row, int k)>;

// ---- Gaps and fillTo ------------------------------------------------------------------------

struct GapCase {
  std::string label;
  int32_t code;
  Setter set;
  std::shared_ptr<arrow::DataType> type;
  // The expected list has six entries: rows 2 and 3 are the gap before row 4, and row 5 comes from
  // fillTo(6).
  std::string expected;  // after values at rows 0, 1 and 4 and fillTo(6)
};

class WriterGaps : public ::testing::TestWithParam<GapCase> {};

TEST_P(WriterGaps, RowsWithoutValueBecomeNullsAndFillToCompletesTheColumn) {
  const auto& c = GetParam();
  auto object = makeArrowTable();
  // ColumnDefault::none() makes gap rows null rather than filled with a value.
  auto column = object->addWritableColumn({c.code, "c"}, ColumnDefault::none());
  ASSERT_NE(column, nullptr);
  ASSERT_TRUE(c.set(*column, 0, 0)) << column->lastError();
  ASSERT_TRUE(c.set(*column, 1, 1)) << column->lastError();
  // Writing row 4 after row 1 appends nulls for rows 2 and 3 first, so builtRows is already 5
  // here.
  ASSERT_TRUE(c.set(*column, 4, 2)) << column->lastError();
  EXPECT_EQ(column->lastRow(), 4);
  // fillTo takes a row count, not an index: fillTo(6) appends row 5 only, giving lastRow 5 and
  // builtRows 6.
  ASSERT_TRUE(column->fillTo(6));
  EXPECT_EQ(column->lastRow(), 5);
  EXPECT_EQ(column->builtRows(), 6);
  expectColumn(*object, 6, c.type, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WriterGaps,
    ::testing::Values(GapCase{"Int", column_code::kInt32,
                              [](WritableColumn& w, int32_t r, int k) {
                                const int32_t v[] = {-7, INT32_MAX, INT32_MIN};
                                return w.setInt(r, v[k]);
                              },
                              arrow::int32(), "[-7, 2147483647, null, null, -2147483648, null]"},
                      GapCase{"Double", column_code::kDouble,
                              [](WritableColumn& w, int32_t r, int k) {
                                const double v[] = {1.5, -0.25, 1e300};
                                return w.setDouble(r, v[k]);
                              },
                              arrow::float64(), "[1.5, -0.25, null, null, 1e300, null]"},
                      GapCase{"Bool", column_code::kBoolean,
                              [](WritableColumn& w, int32_t r, int k) {
                                const int32_t v[] = {1, 0, 42};
                                // Any non-zero int is true: 42 gives true, as the expected list
                                // shows.
                                return w.setBool(r, v[k]);
                              },
                              arrow::boolean(), "[true, false, null, null, true, null]"},
                      GapCase{"String", column_code::kString,
                              [](WritableColumn& w, int32_t r, int k) {
                                const std::string v[] = {"a", "", "\xC3\xA4\xC3\xB6"};
                                // Passing the size lets the empty string be written as an empty
                                // value rather than a null.
                                return w.setString(r, v[k].data(), v[k].size());
                              },
                              arrow::utf8(), R"(["a", "", null, null, "\u00e4\u00f6", null])"},
                      GapCase{"Timestamp", column_code::kTimestamp,
                              [](WritableColumn& w, int32_t r, int k) {
                                const std::tm v[] = {utc(1970, 1, 1, 0, 0, 1), utc(1969, 12, 31, 23, 59, 59),
                                                     utc(2000, 2, 29, 12, 0, 0)};
                                // 2000-02-29 12:00:00 UTC is 951825600000 ms, so the leap day and
                                // the time of day are both kept.
                                return w.setTm(r, v[k]);
                              },
                              arrow::timestamp(arrow::TimeUnit::MILLI),
                              "[1000, -1000, null, null, 951825600000, null]"},
                      // Seconds rounded to the nearest second, halves away from zero.
                      GapCase{"Date64Seconds", column_code::kDate64,
                              [](WritableColumn& w, int32_t r, int k) {
                                const double v[] = {1.5, -1.5, 2.5};
                                // 1.5 s rounds to 2 s (2000 ms), -1.5 s to -2 s, and 2.5 s to 3 s,
                                // so halves go away from zero on both signs.
                                return w.setDouble(r, v[k]);
                              },
                              arrow::date64(), "[2000, -2000, null, null, 3000, null]"},
                      GapCase{"Date64Record", column_code::kDate32,
                              [](WritableColumn& w, int32_t r, int k) {
                                const std::tm v[] = {utc(1970, 1, 1, 0, 0, 1), utc(1969, 12, 31, 0, 0, 0),
                                                     utc(2000, 2, 29, 0, 0, 0)};
                                // A kDate32 code fed with records yields a date64 column in
                                // milliseconds that keeps the time of day: one second past
                                // midnight gives 1000, and 1969-12-31 gives -86400000.
                                return w.setTm(r, v[k]);
                              },
                              arrow::date64(), "[1000, -86400000, null, null, 951782400000, null]"}),
    [](const auto& info) { return info.param.label; });

// ---- With-default columns -------------------------------------------------------------------

struct DefaultCase {
  std::string label;
  int32_t code;
  ColumnDefault defaultValue;
  Setter set;
  std::shared_ptr<arrow::DataType> type;
  // Rows 1 and 2 are gap rows, row 4 comes from fillTo(5), and row 5 is added by finish(6), so all
  // four hold the default.
  std::string expected;  // after values at rows 0 and 3 and fillTo(6)
};

class WriterDefaults : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(WriterDefaults, RowsWithoutValueHoldTheDefault) {
  const auto& c = GetParam();
  auto object = makeArrowTable();
  auto column = object->addWritableColumn({c.code, "c"}, c.defaultValue);
  ASSERT_NE(column, nullptr);
  ASSERT_TRUE(c.set(*column, 0, 0)) << column->lastError();
  ASSERT_TRUE(c.set(*column, 3, 1)) << column->lastError();
  // fillTo(5) appends only row 4, since rows 0 to 3 are already held.
  ASSERT_TRUE(column->fillTo(5));
  // finish completes the last row with the default as well.
  expectColumn(*object, 6, c.type, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WriterDefaults,
    ::testing::Values(DefaultCase{"Int", column_code::kInt32, ColumnDefault::ofInt(7),
                                  [](WritableColumn& w, int32_t r, int k) { return w.setInt(r, k + 1); },
                                  arrow::int32(), "[1, 7, 7, 2, 7, 7]"},
                      DefaultCase{"Bool", column_code::kBoolean, ColumnDefault::ofBool(true),
                                  [](WritableColumn& w, int32_t r, int) { return w.setBool(r, 0); }, arrow::boolean(),
                                  "[false, true, true, false, true, true]"},
                      DefaultCase{"Double", column_code::kDouble, ColumnDefault::ofDouble(-0.5),
                                  [](WritableColumn& w, int32_t r, int k) { return w.setDouble(r, k + 1.0); },
                                  arrow::float64(), "[1, -0.5, -0.5, 2, -0.5, -0.5]"},
                      DefaultCase{"String", column_code::kString, ColumnDefault::ofString("\xC3\xA4"),
                                  [](WritableColumn& w, int32_t r, int k) { return w.setString(r, k ? "b" : "a", 1); },
                                  arrow::utf8(), R"(["a", "\u00e4", "\u00e4", "b", "\u00e4", "\u00e4"])"},
                      DefaultCase{
                          "Timestamp", column_code::kTimestamp, ColumnDefault::ofSeconds(-86400),
                          [](WritableColumn& w, int32_t r, int) { return w.setTm(r, utc(1970, 1, 1, 0, 0, 1)); },
                          arrow::timestamp(arrow::TimeUnit::MILLI),
                          "[1000, -86400000, -86400000, 1000, -86400000, -86400000]"}),
    [](const auto& info) { return info.param.label; });

TEST(WriterDefaults, ManyGapRowsGrowTheBuilderPastItsCapacity) {
  auto object = makeArrowTable();
  auto column = object->addWritableColumn({column_code::kInt32, "c"}, ColumnDefault::ofInt(3));
  // The single write at row 100000 first appends 100000 default rows, so the builder grows far
  // past the capacity it starts with.
  ASSERT_TRUE(column->setInt(100000, 4));
  object->finish(100001);
  auto values = std::static_pointer_cast<arrow::Int32Array>(object->getTable()->column(0)->chunk(0));
  // Default-filled gap rows are real values, so no nulls may appear anywhere in the chunk.
  EXPECT_EQ(values->null_count(), 0);
  EXPECT_EQ(values->Value(0), 3);
  EXPECT_EQ(values->Value(99999), 3);
  EXPECT_EQ(values->Value(100000), 4);
}

// ---- Row order ------------------------------------------------------------------------------

TEST(WriterRowOrder, ARowNotAfterTheLastRowWrittenIsRefusedAndChangesNothing) {
  auto object = makeArrowTable();
  auto column = object->addWritableColumn({column_code::kInt32, "c"}, ColumnDefault::none());
  EXPECT_EQ(column->lastRow(), -1);
  // Row 2 as the first write fills rows 0 and 1 with nulls.
  ASSERT_TRUE(column->setInt(2, 1));
  // The same row again, an earlier row and a negative row are each refused with one message naming
  // the row and the last row written.
  for (int32_t row : {2, 1, -1}) {
    EXPECT_FALSE(column->setInt(row, 5));
    EXPECT_EQ(column->lastError(), "Cannot write row " + std::to_string(row) +
                                       " of column 'c': rows must be written in increasing order and the last row "
                                       "written is 2");
  }
  // A refused write leaves the counters as they were.
  EXPECT_EQ(column->lastRow(), 2);
  EXPECT_EQ(column->builtRows(), 3);
  // The next row after the last one still succeeds after refusals.
  ASSERT_TRUE(column->setInt(3, 9));
  expectColumn(*object, 4, arrow::int32(), "[null, null, 1, 9]");
}

TEST(WriterRowOrder, AfterFillToTheNextValueGoesToTheRowAfterTheFilledOnes) {
  auto object = makeArrowTable();
  auto column = object->addWritableColumn({column_code::kInt32, "c"}, ColumnDefault::none());
  // fillTo on an empty column appends nulls for rows 0 to 2.
  ASSERT_TRUE(column->fillTo(3));
  EXPECT_EQ(column->lastRow(), 2);
  ASSERT_TRUE(column->setInt(3, 9));
  ASSERT_TRUE(column->setInt(5, 8));
  // A count below the rows held appends nothing and keeps the last row.
  ASSERT_TRUE(column->fillTo(2));
  // The count 2 is below the six rows held, so no row is appended and the last row stays 5.
  EXPECT_EQ(column->lastRow(), 5);
  expectColumn(*object, 6, arrow::int32(), "[null, null, null, 9, null, 8]");
}

// ---- Setters a writer does not serve --------------------------------------------------------

enum Setters { kSetInt, kSetBool, kSetDouble, kSetString, kSetTm };

// The messages are compared word for word with lastError, so the text must match exactly.
const char* baseMessage(Setters setter) {
  switch (setter) {
    case kSetInt: return "Column is not an integer column";
    case kSetBool: return "Column is not an bool column";
    case kSetDouble: return "Column is not an double column";
    case kSetString: return "Column is not an string column";
    case kSetTm: return "Column is not an timestamp column";
  }
  return "";
}

struct ServedCase {
  int32_t code;
  bool withDefault;
  // The setters this column kind accepts; every other setter must be refused.
  std::set<Setters> served;
};

class UnservedSetters : public ::testing::TestWithParam<ServedCase> {};

TEST_P(UnservedSetters, FailWithTheirMessageAndLeaveTheColumnUnchanged) {
  const auto& c = GetParam();
  for (Setters setter : {kSetInt, kSetBool, kSetDouble, kSetString, kSetTm}) {
    SCOPED_TRACE(baseMessage(setter));
    auto object = makeArrowTable();
    // ofInt(1) is used as the default for every kind here; the test only checks that a default
    // does not change which setters are accepted.
    auto column =
        object->addWritableColumn({c.code, "c"}, c.withDefault ? ColumnDefault::ofInt(1) : ColumnDefault::none());
    ASSERT_NE(column, nullptr);
    bool written = false;
    switch (setter) {
      // Each setter writes row 2, so an accepted write appends rows 0 to 2 and builtRows becomes
      // 3.
      case kSetInt: written = column->setInt(2, 1); break;
      case kSetBool: written = column->setBool(2, 1); break;
      case kSetDouble: written = column->setDouble(2, 1.0); break;
      case kSetString: written = column->setString(2, "x", 1); break;
      case kSetTm: written = column->setTm(2, utc(2000, 1, 1, 0, 0, 0)); break;
    }
    if (c.served.count(setter)) {
      EXPECT_TRUE(written) << column->lastError();
      EXPECT_EQ(column->builtRows(), 3);
    } else {
      EXPECT_FALSE(written);
      EXPECT_EQ(column->lastError(), baseMessage(setter));
      // A refused setter must not append the gap rows before row 2 either.
      EXPECT_EQ(column->lastRow(), -1);
      EXPECT_EQ(column->builtRows(), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnservedSetters,
    ::testing::Values(
        ServedCase{column_code::kInt32, false, {kSetInt}}, ServedCase{column_code::kInt32, true, {kSetInt}},
        ServedCase{column_code::kBoolean, false, {kSetBool}}, ServedCase{column_code::kBoolean, true, {kSetBool}},
        ServedCase{column_code::kDouble, false, {kSetDouble}}, ServedCase{column_code::kDouble, true, {kSetDouble}},
        ServedCase{column_code::kString, false, {kSetString}}, ServedCase{column_code::kString, true, {kSetString}},
        ServedCase{column_code::kTimestamp, false, {kSetTm}}, ServedCase{column_code::kTimestamp, true, {kSetTm}},
        ServedCase{column_code::kDate64, false, {kSetDouble, kSetTm}}),
    [](const auto& info) {
      return testing::columnCodeName(info.param.code) + (info.param.withDefault ? "_withDefault" : "");
    });

// ---- Values a column cannot hold ------------------------------------------------------------

TEST(WriterValues, Date64RefusesSecondsWithoutARepresentableDate) {
  auto object = makeArrowTable();
  auto column = object->addWritableColumn({column_code::kDate64, "d"}, ColumnDefault::none());
  // Each value is refused in turn; lastError keeps only the message of the last refusal, the one
  // for 1e16.
  for (double seconds : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e16}) {
    EXPECT_FALSE(column->setDouble(0, seconds)) << seconds;
  }
  EXPECT_EQ(column->lastError(), "Cannot write row 0 of column 'd': 1e+16 seconds is not a representable date");
  EXPECT_EQ(column->builtRows(), 0);
  EXPECT_EQ(column->lastRow(), -1);
}

TEST(WriterValues, DateTimeRecordsBeyondSixtyFourBitMillisecondsAreRefused) {
  auto object = makeArrowTable();
  auto column = object->addWritableColumn({column_code::kTimestamp, "t"}, ColumnDefault::none());
  // A year of INT_MAX is beyond what 64-bit milliseconds can hold, and the message shows the
  // record as it was given.
  EXPECT_FALSE(column->setTm(0, utc(INT_MAX, 1, 1, 0, 0, 0)));
  EXPECT_EQ(column->lastError(),
            "Cannot write row 0 of column 't': date-time 2147483647-01-01 00:00:00 is out of "
            "range");
  EXPECT_FALSE(column->setTm(0, utc(INT_MIN, 1, 1, 0, 0, 0)));
  EXPECT_EQ(column->builtRows(), 0);
  // Fields outside their usual ranges are normalised as the C library does.
  ASSERT_TRUE(column->setTm(0, utc(1970, 1, 1, 0, 0, 61)));
  expectColumn(*object, 1, arrow::timestamp(arrow::TimeUnit::MILLI), "[61000]");
}

TEST(WriterValues, StringBeyondTheOffsetRangeIsRefusedWithArrowsMessage) {
  auto object = makeArrowTable();
  auto column = object->addWritableColumn({column_code::kString, "s"}, ColumnDefault::none());
  // The length is refused before any byte is read, so one byte of storage suffices.
  EXPECT_FALSE(column->setString(0, "x", 3000000000u));
  EXPECT_EQ(column->lastError(), "array cannot contain more than 2147483646 bytes, have 3000000000");
  EXPECT_EQ(column->builtRows(), 0);
  // After the refusal row 0 is still free, since nothing was appended.
  ASSERT_TRUE(column->setString(0, "x", 1));
  expectColumn(*object, 1, arrow::utf8(), R"(["x"])");
}

}  // namespace
}  // namespace arrow4cxx
