/*
 * Tests ReadableColumn on Arrow tables built from JSON, with one JSON array per chunk. Row getters
 * turn Arrow values into int64, double, 0 or 1, UTF-8 bytes or a std::tm. A getter that does not
 * deliver leaves its output untouched and may leave a message in lastError. The cases also cover
 * the forward-only chunk cursor that every getter shares. visitCells passes each cell to a
 * visitor's typed callbacks in row order, optionally limited by a mask of wanted rows.
 */
#include "columnar/readable_column.h"

#include <arrow/api.h>
#include <arrow/util/decimal.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_util.h"

namespace arrow4cxx {
namespace {

using testing::readerOf;

// Prints tm_year and tm_mon as stored, so the expected texts require the reader to store the full
// year and a month counted from 1.
std::string formatTm(const std::tm& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec);
  return text;
}

// ---- Chunk cursor ---------------------------------------------------------------------------

TEST(ChunkCursor, ReadsChunksOf2And0And3RowsInOrderAndNothingAfterTheLast) {
  // Five rows in three chunks. Rows 0 and 1 are in the first chunk, the empty chunk holds none,
  // and rows 2 to 4 are in the third.
  auto reader = readerOf(arrow::int32(), {"[10, 11]", "[]", "[12, 13, 14]"});
  for (int64_t row = 0; row < 5; ++row) {
    int64_t value = -1;
    ASSERT_TRUE(reader->getInt(row, value)) << row;
    EXPECT_EQ(value, 10 + row);
  }
  int64_t value = -1;
  // Reading past the end is not an error: nothing is delivered, the value stays -1 and lastError
  // stays empty.
  EXPECT_FALSE(reader->getInt(5, value));
  EXPECT_EQ(value, -1);
  EXPECT_EQ(reader->lastError(), "");
}

TEST(ChunkCursor, PassesOverEmptyChunksAtEitherEndAndColumnsWithoutChunks) {
  // Empty chunks before and after are passed over, so row 0 lands in the third chunk.
  auto reader = readerOf(arrow::int32(), {"[]", "[]", "[7]", "[]"});
  int64_t value = -1;
  EXPECT_TRUE(reader->getInt(0, value));
  EXPECT_EQ(value, 7);
  EXPECT_FALSE(reader->getInt(1, value));

  // A chunked array without chunks must be given its type explicitly. Its reader still exists but
  // delivers nothing.
  auto noChunks = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::int32());
  ASSERT_EQ(noChunks->num_chunks(), 0);
  auto table = arrow::Table::Make(arrow::schema({arrow::field("a", arrow::int32())}), {noChunks});
  auto empty = testing::readingTable(table)->getReadableColumn(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->getInt(0, value));
}

TEST(ChunkCursor, RereadsRowsOfTheCurrentChunkButRefusesRowsOfAnEarlierOne) {
  auto reader = readerOf(arrow::int32(), {"[10, 11]", "[12, 13, 14]"});
  int64_t value = -1;
  // Reading row 4 moves the cursor into the second chunk, which holds rows 2 to 4, so row 2 can
  // still be reread.
  ASSERT_TRUE(reader->getInt(4, value));
  ASSERT_TRUE(reader->getInt(2, value));
  EXPECT_EQ(value, 12);

  value = -1;
  EXPECT_FALSE(reader->getInt(1, value));
  EXPECT_EQ(value, -1);
  // Here the named row, 2, is both the last row read and the first row of the current chunk.
  EXPECT_EQ(reader->lastError(), "Row 1 lies before row 2, which this reader has already passed");

  auto fresh = readerOf(arrow::int32(), {"[10]"});
  // A negative row is refused the same way even on a fresh reader, with row 0 named as passed.
  EXPECT_FALSE(fresh->getInt(-1, value));
  EXPECT_EQ(fresh->lastError(), "Row -1 lies before row 0, which this reader has already passed");
}

// ---- Integer getters ------------------------------------------------------------------------

struct IntegerCase {
  std::shared_ptr<arrow::DataType> type;
  std::string json;
  // One entry per row; the length of this vector decides how many rows are read.
  std::vector<std::optional<int64_t>> expected;  // nullopt: a null row
};

class IntegerReaders : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerReaders, DeliverEveryValueExtendedTo64BitsAndNothingForNulls) {
  const auto& c = GetParam();
  auto reader = readerOf(c.type, {c.json});
  for (size_t row = 0; row < c.expected.size(); ++row) {
    // The sentinel shows whether a getter wrote to value; on a null row it must stay unchanged.
    constexpr int64_t kUntouched = 0x5A5A5A5A;
    int64_t value = kUntouched;
    const bool delivered = reader->getInt(static_cast<int64_t>(row), value);
    EXPECT_EQ(delivered, c.expected[row].has_value()) << "row " << row;
    EXPECT_EQ(value, c.expected[row].value_or(kUntouched)) << "row " << row;
  }
  EXPECT_EQ(reader->lastError(), "");
}

constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

// Each width is extended according to its signedness. For example, int8 -56 stays -56, while uint8
// 200 stays 200 instead of becoming -56.
INSTANTIATE_TEST_SUITE_P(
    Types, IntegerReaders,
    ::testing::Values(
        IntegerCase{arrow::int8(), "[-56, 127, -128, null]", {-56, 127, -128, std::nullopt}},
        IntegerCase{arrow::uint8(), "[200, 255, null, 0]", {200, 255, std::nullopt, 0}},
        IntegerCase{arrow::int16(), "[-32768, 32767]", {-32768, 32767}},
        IntegerCase{arrow::uint16(), "[65535, null]", {65535, std::nullopt}},
        IntegerCase{arrow::int32(), "[-2147483648, null, 2147483647]", {-2147483648LL, std::nullopt, 2147483647}},
        IntegerCase{arrow::uint32(), "[4294967295]", {4294967295LL}},
        IntegerCase{
            arrow::int64(), "[-9223372036854775808, 9223372036854775807, null]", {kMin64, kMax64, std::nullopt}},
        // The 64 bits come out unchanged: 2^64 - 1 reads as -1 and 2^63 as the minimum.
        IntegerCase{arrow::uint64(), "[18446744073709551615, 9223372036854775808, 1]", {-1, kMin64, 1}},
        IntegerCase{arrow::decimal128(10, 0), R"(["-42", null, "9999999999"])", {-42, std::nullopt, 9999999999LL}},
        // With a positive scale the integer is the unscaled value.
        IntegerCase{arrow::decimal128(10, 2), R"(["123.45"])", {12345}}),
    [](const auto& info) { return testing::typeName(*info.param.type); });

// Row 0 is far too large. Row 1 is exactly the int64 minimum and fits. Row 2 is 2^63, one above
// the maximum.
TEST(DecimalReader, IntegerThatDoesNotFitInto64BitsIsRefusedWithArrowsMessage) {
  auto reader = readerOf(arrow::decimal128(38, 0), {R"(["12345678901234567890123", "-9223372036854775808",
                              "9223372036854775808"])"});
  int64_t value = 3;
  EXPECT_FALSE(reader->getInt(0, value));
  EXPECT_EQ(value, 3);
  EXPECT_EQ(reader->lastError(), "Invalid cast from Decimal128 to 8 byte integer");
  EXPECT_TRUE(reader->getInt(1, value));
  EXPECT_EQ(value, kMin64);
  EXPECT_FALSE(reader->getInt(2, value));
  // The refused row 2 leaves value as row 1 set it.
  EXPECT_EQ(value, kMin64);
}

TEST(DecimalReader, NegativeScaleDeliversTheValueItself) {
  // decimal128(5, -2) holding 123 means 12300; such a column is read with getInt.
  auto type = arrow::decimal128(5, -2);
  // The builder takes unscaled values, so 123 is stored with scale -2.
  arrow::Decimal128Builder builder(type);
  ASSERT_TRUE(builder.Append(arrow::Decimal128(123)).ok());
  ASSERT_TRUE(builder.Append(arrow::Decimal128(-7)).ok());
  auto array = builder.Finish().ValueOrDie();
  auto table = arrow::Table::Make(arrow::schema({arrow::field("d", type)}), {array});
  auto reader = testing::readingTable(table)->getReadableColumn(0);
  int64_t value = 0;
  ASSERT_TRUE(reader->getInt(0, value));
  EXPECT_EQ(value, 12300);
  ASSERT_TRUE(reader->getInt(1, value));
  // -7 times 10^2 gives -700, and getDouble gives the same value.
  EXPECT_EQ(value, -700);
  double real = 0;
  ASSERT_TRUE(reader->getDouble(1, real));
  EXPECT_DOUBLE_EQ(real, -700.0);
}

// ---- Double and boolean getters -------------------------------------------------------------

struct RealCase {
  std::shared_ptr<arrow::DataType> type;
  std::string json;
  std::vector<std::optional<double>> expected;
};

class RealReaders : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealReaders, DeliverEveryValueAsDoubleAndNothingForNulls) {
  const auto& c = GetParam();
  auto reader = readerOf(c.type, {c.json});
  for (size_t row = 0; row < c.expected.size(); ++row) {
    // A null row must leave this sentinel in place.
    constexpr double kUntouched = -12345.0;
    double value = kUntouched;
    const bool delivered = reader->getDouble(static_cast<int64_t>(row), value);
    EXPECT_EQ(delivered, c.expected[row].has_value()) << "row " << row;
    EXPECT_DOUBLE_EQ(value, c.expected[row].value_or(kUntouched)) << "row " << row;
  }
}

// EXPECT_DOUBLE_EQ allows a few units in the last place, so the decimal case 123.45 need not equal
// the literal bit for bit.
INSTANTIATE_TEST_SUITE_P(
    Types, RealReaders,
    ::testing::Values(RealCase{arrow::float64(), "[1.5, null, -1e308, 0]", {1.5, std::nullopt, -1e308, 0.0}},
                      // Widened from float, not re-read from the decimal text.
                      RealCase{arrow::float32(), "[0.1, null]", {static_cast<double>(0.1f), std::nullopt}},
                      RealCase{arrow::decimal128(10, 2), R"(["123.45", "-0.01", null])", {123.45, -0.01, std::nullopt}},
                      RealCase{arrow::decimal128(10, 0), R"(["42"])", {42.0}}),
    [](const auto& info) { return testing::typeName(*info.param.type); });

TEST(BoolReader, DeliversZeroOrOneAndNothingForNulls) {
  // The null row 2 is in the second chunk.
  auto reader = readerOf(arrow::boolean(), {"[true, false]", "[null]"});
  uint8_t value = 9;
  ASSERT_TRUE(reader->getBool(0, value));
  EXPECT_EQ(value, 1);
  ASSERT_TRUE(reader->getBool(1, value));
  EXPECT_EQ(value, 0);
  value = 9;
  // A null row leaves the 9 in place.
  EXPECT_FALSE(reader->getBool(2, value));
  EXPECT_EQ(value, 9);
}

// ---- String getters -------------------------------------------------------------------------

class StringReaders : public ::testing::TestWithParam<std::shared_ptr<arrow::DataType>> {};

TEST_P(StringReaders, NullAndEmptyBothGiveLengthZeroButOnlyTheEmptyValueIsDelivered) {
  // Rows 0 and 1 are in the first chunk and rows 2 and 3 in the second. Row 4 is past the end.
  auto reader = readerOf(GetParam(), {R"(["ab", ""])", R"([null, "\u00e4\u00f6"])"});
  // A null row and an empty value both return 0. Only the sentinel tells them apart: delivery
  // overwrites the pointer.
  const char* const sentinel = "sentinel";
  const char* out = sentinel;
  ASSERT_EQ(reader->getString(0, out), 2u);
  EXPECT_EQ(std::string(out, 2), "ab");

  out = sentinel;
  EXPECT_EQ(reader->getString(1, out), 0u);
  EXPECT_NE(out, sentinel);  // delivered: the pointer was set

  out = sentinel;
  EXPECT_EQ(reader->getString(2, out), 0u);
  EXPECT_EQ(out, sentinel);  // null: nothing delivered

  // The length counts bytes, not characters: the two characters take four bytes.
  ASSERT_EQ(reader->getString(3, out), 4u);
  EXPECT_EQ(std::string(out, 4), "\xC3\xA4\xC3\xB6");
  EXPECT_EQ(reader->getString(4, out), 0u);
  EXPECT_EQ(reader->lastError(), "");
}

// Runs the same rows with 32-bit offsets and with 64-bit offsets.
INSTANTIATE_TEST_SUITE_P(Types, StringReaders, ::testing::Values(arrow::utf8(), arrow::large_utf8()),
                         [](const auto& info) { return info.index == 0 ? "utf8" : "large_utf8"; });

TEST(LargeStringReader, ValueLongerThan32BitsIsRefusedInsteadOfCut) {
  // Offsets 0 and 2^32 + 1 over a one-byte buffer: the reader must refuse the length before
  // anything reads the bytes, so the buffer need not hold them.
  const int64_t offsets[] = {0, (int64_t{1} << 32) + 1};
  // Wraps the two offsets in place as a 16-byte buffer for a one-row array.
  auto offsetBuffer = arrow::Buffer::Wrap(offsets, 2);
  auto dataBuffer = arrow::Buffer::FromString("x");
  auto array = std::make_shared<arrow::LargeStringArray>(1, offsetBuffer, dataBuffer);
  auto table = arrow::Table::Make(arrow::schema({arrow::field("s", arrow::large_utf8())}), {array});
  auto reader = testing::readingTable(table)->getReadableColumn(0);
  const char* out = nullptr;
  EXPECT_EQ(reader->getString(0, out), 0u);
  // The pointer stays null, so the refusal happens before anything is delivered.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(reader->lastError(),
            "Value at row 0 is 4294967297 bytes long, more than a string cell can deliver "
            "(4294967295)");
}

// ---- Date-time getters ----------------------------------------------------------------------

struct TimeCase {
  std::shared_ptr<arrow::DataType> type;
  std::string json;  // one value
  int64_t seconds;
  std::string text;  // the record as year-month-day hour:minute:second
  // tm_wday counts from Sunday as 0, so 1969-12-31, a Wednesday, gives 3.
  int weekday;
  // tm_yday counts from 0, so 2000-02-29 gives 31 + 28 = 59.
  int yearDay;
};

class DateTimeReaders : public ::testing::TestWithParam<TimeCase> {};

TEST_P(DateTimeReaders, DeliverTruncatedSecondsAndTheUtcRecordWithMonthFrom1AndFullYear) {
  const auto& c = GetParam();
  auto reader = readerOf(c.type, {"[" + c.json + ", null]"});
  // 0.25 is not a whole second, so an unchanged value shows that the null row delivered nothing.
  double seconds = 0.25;
  std::tm* record = nullptr;
  ASSERT_TRUE(reader->getTm(0, seconds, record)) << reader->lastError();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(seconds, static_cast<double>(c.seconds));
  EXPECT_EQ(formatTm(*record), c.text);
  EXPECT_EQ(record->tm_wday, c.weekday);
  EXPECT_EQ(record->tm_yday, c.yearDay);

  // A null row hands out the record too, but delivers nothing.
  std::tm* second = nullptr;
  seconds = 0.25;
  EXPECT_FALSE(reader->getTm(1, seconds, second));
  // A null row hands out the same pointer, so the reader owns one record and reuses it across
  // calls.
  EXPECT_EQ(second, record);
  EXPECT_EQ(seconds, 0.25);
}

// Examples: 1500 milliseconds give 1 second; 951782400123456789 nanoseconds give 951782400 seconds
// once the fraction is dropped; 11016 days give 951782400 seconds. A date64 of -1500 milliseconds
// gives -1 second, which carries a time of day.
INSTANTIATE_TEST_SUITE_P(
    Types, DateTimeReaders,
    ::testing::Values(TimeCase{arrow::timestamp(arrow::TimeUnit::SECOND), "-1", -1, "1969-12-31 23:59:59", 3, 364},
                      TimeCase{arrow::timestamp(arrow::TimeUnit::MILLI), "1500", 1, "1970-01-01 00:00:01", 4, 0},
                      TimeCase{arrow::timestamp(arrow::TimeUnit::MILLI), "-1500", -1, "1969-12-31 23:59:59", 3, 364},
                      // Minus one and a half seconds in microseconds truncates towards zero.
                      TimeCase{arrow::timestamp(arrow::TimeUnit::MICRO), "-1500000", -1, "1969-12-31 23:59:59", 3, 364},
                      TimeCase{arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), "951782400123456789", 951782400,
                               "2000-02-29 00:00:00", 2, 59},
                      TimeCase{arrow::date32(), "-1", -86400, "1969-12-31 00:00:00", 3, 364},
                      TimeCase{arrow::date32(), "11016", 951782400, "2000-02-29 00:00:00", 2, 59},
                      TimeCase{arrow::date64(), "-86400000", -86400, "1969-12-31 00:00:00", 3, 364},
                      TimeCase{arrow::date64(), "-1500", -1, "1969-12-31 23:59:59", 3, 364}),
    [](const auto& info) {
      return testing::typeName(*info.param.type) + "_" + test_support::caseName(info.param.json);
    });

TEST(DateTimeReaders, SecondsWithoutCalendarDateAreRefusedWithAMessage) {
  // The int64 maximum as a count of seconds has no calendar date in a std::tm.
  auto reader = readerOf(arrow::timestamp(arrow::TimeUnit::SECOND), {"[9223372036854775807]"});
  double seconds = 0;
  std::tm* record = nullptr;
  EXPECT_FALSE(reader->getTm(0, seconds, record));
  // The record pointer is handed out even though the row is refused, and seconds stays 0.
  EXPECT_NE(record, nullptr);
  EXPECT_EQ(seconds, 0);
  EXPECT_EQ(reader->lastError(), "Date-time at row 0 (9223372036854775807 seconds since 1970) has no calendar date");
}

// ---- Getters a reader does not serve --------------------------------------------------------

enum Getter { kInt, kBool, kDouble, kString, kTm };

// These texts must match the reader's messages character for character.
const char* baseMessage(Getter getter) {
  switch (getter) {
    case kInt: return "Column is not an integer column";
    case kBool: return "Column is not a bool column";
    case kDouble: return "Column is not an double column";
    case kString: return "Column is not an string column";
    case kTm: return "Column is not an timestamp column";
  }
  return "";
}

struct ServedCase {
  std::shared_ptr<arrow::DataType> type;
  std::string json;  // one non-null value
  // The getters that must deliver for this type. Every other getter must fail with its message.
  std::set<Getter> served;
};

class UnservedGetters : public ::testing::TestWithParam<ServedCase> {};

TEST_P(UnservedGetters, FailWithTheirMessageWhileServedOnesDeliver) {
  const auto& c = GetParam();
  // One row only, so every getter reads row 0.
  auto reader = readerOf(c.type, {"[" + c.json + "]"});
  for (Getter getter : {kInt, kBool, kDouble, kString, kTm}) {
    SCOPED_TRACE(baseMessage(getter));
    int64_t i = 0;
    uint8_t b = 0;
    double d = 0;
    const char* s = nullptr;
    std::tm* t = nullptr;
    bool delivered = false;
    switch (getter) {
      case kInt: delivered = reader->getInt(0, i); break;
      case kBool: delivered = reader->getBool(0, b); break;
      case kDouble: delivered = reader->getDouble(0, d); break;
      // Delivery from getString means a length above zero, so the string cases use the non-empty
      // value x.
      case kString: delivered = reader->getString(0, s) > 0; break;
      // getTm writes its seconds into d, the same variable getDouble uses.
      case kTm: delivered = reader->getTm(0, d, t); break;
    }
    if (c.served.count(getter)) {
      EXPECT_TRUE(delivered);
    } else {
      EXPECT_FALSE(delivered);
      EXPECT_EQ(reader->lastError(), baseMessage(getter));
    }
  }
}

// Decimal is served by both getInt and getDouble. The null type is served by none.
INSTANTIATE_TEST_SUITE_P(
    Types, UnservedGetters,
    ::testing::Values(
        ServedCase{arrow::int32(), "1", {kInt}}, ServedCase{arrow::int8(), "1", {kInt}},
        ServedCase{arrow::uint8(), "1", {kInt}}, ServedCase{arrow::int16(), "1", {kInt}},
        ServedCase{arrow::uint16(), "1", {kInt}}, ServedCase{arrow::uint32(), "1", {kInt}},
        ServedCase{arrow::int64(), "1", {kInt}}, ServedCase{arrow::uint64(), "1", {kInt}},
        ServedCase{arrow::boolean(), "true", {kBool}}, ServedCase{arrow::float64(), "1", {kDouble}},
        ServedCase{arrow::float32(), "1", {kDouble}}, ServedCase{arrow::decimal128(5, 1), "\"1.5\"", {kInt, kDouble}},
        ServedCase{arrow::utf8(), "\"x\"", {kString}}, ServedCase{arrow::large_utf8(), "\"x\"", {kString}},
        ServedCase{arrow::timestamp(arrow::TimeUnit::SECOND), "1", {kTm}}, ServedCase{arrow::date32(), "1", {kTm}},
        ServedCase{arrow::date64(), "1", {kTm}}, ServedCase{arrow::null(), "null", {}}),
    [](const auto& info) { return testing::typeName(*info.param.type); });

// ---- Chunk-at-a-time reading (visitCells) ---------------------------------------------------

// Records each visited cell as "row:what"; counts conversions, so that a dictionary entry's single
// conversion shows.
struct RecordingVisitor {
  using Result = std::string;
  // One "row:what" entry per stored value or null, in the order the reader visits them.
  std::vector<std::string> cells;
  // Counts the converter calls, which can be fewer than the stored cells when a value is reused.
  int conversions = 0;

  // Every converter succeeds. The row argument is unused, so the text shows only the value.
  bool text(std::string_view t, int64_t, Result& out) { return convert("text " + std::string(t), out); }
  bool integer(int64_t v, int64_t, Result& out) { return convert("int " + std::to_string(v), out); }
  // Receives the unsigned values that do not fit into int64, as the uint64 case shows.
  bool bigUnsigned(uint64_t v, int64_t, Result& out) { return convert("big " + std::to_string(v), out); }
  bool boolean(bool v, int64_t, Result& out) { return convert(v ? "bool 1" : "bool 0", out); }
  bool real(double v, int64_t, Result& out) { return convert("real " + std::to_string(v), out); }
  bool date(int64_t seconds, int64_t, Result& out) { return convert("date " + std::to_string(seconds), out); }
  void store(int64_t row, const Result& r) { cells.push_back(std::to_string(row) + ":" + r); }
  void null(int64_t row) { cells.push_back(std::to_string(row) + ":null"); }
  // Throwing stops visitCells, and the tests catch the exception to see which row stopped it.
  [[noreturn]] void unsupported(int64_t row) { throw std::runtime_error("unsupported " + std::to_string(row)); }
  [[noreturn]] void invalidText(int64_t row) { throw std::runtime_error("invalid " + std::to_string(row)); }

 private:
  // Takes its string by value so the result can be moved into out.
  bool convert(std::string what, Result& out) {
    ++conversions;
    out = std::move(what);
    return true;
  }
};

struct VisitCase {
  std::string name;
  std::shared_ptr<arrow::DataType> type;
  std::vector<std::string> chunks;
  std::vector<std::string> expected;
};

// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& out, const VisitCase& c) { return out << c.name; }

class VisitCells : public ::testing::TestWithParam<VisitCase> {};

TEST_P(VisitCells, GivesEveryCellInRowOrderAcrossChunks) {
  const VisitCase& c = GetParam();
  // tableFromJson builds a table from a column name, a type and one JSON array per chunk.
  const auto table = testing::tableFromJson({{"c", c.type, c.chunks}});
  // The base reader visits every type, also those without a row reader.
  ReadableColumn reader(table, 0);
  RecordingVisitor visitor;
  reader.visitCells(visitor);
  EXPECT_EQ(visitor.cells, c.expected);
}

// 18446744073709551615 goes to bigUnsigned while 5 fits and goes to integer. -1500000 microseconds
// truncate to -1 second. date32 -1 gives -86400 seconds. std::to_string prints 1.5 as 1.500000.
INSTANTIATE_TEST_SUITE_P(
    Types, VisitCells,
    ::testing::Values(
        VisitCase{"int8_in_chunks_with_nulls",
                  arrow::int8(),
                  {"[-56, null]", "[]", "[7]"},
                  {"0:int -56", "1:null", "2:int 7"}},
        VisitCase{"uint64_beyond_int64",
                  arrow::uint64(),
                  {"[18446744073709551615, 5]"},
                  {"0:big 18446744073709551615", "1:int 5"}},
        VisitCase{"bool", arrow::boolean(), {"[true, false, null]"}, {"0:bool 1", "1:bool 0", "2:null"}},
        VisitCase{"float", arrow::float32(), {"[1.5]"}, {"0:real 1.500000"}},
        VisitCase{"timestamp_truncated_towards_zero",
                  arrow::timestamp(arrow::TimeUnit::MICRO),
                  {"[-1500000, 2000000]"},
                  {"0:date -1", "1:date 2"}},
        VisitCase{"date32", arrow::date32(), {"[-1, 1]"}, {"0:date -86400", "1:date 86400"}},
        VisitCase{"large_string", arrow::large_utf8(), {"[\"a\", \"\", null]"}, {"0:text a", "1:text ", "2:null"}},
        VisitCase{"string_view", arrow::utf8_view(), {"[\"Paris\"]", "[\"Rome\"]"}, {"0:text Paris", "1:text Rome"}}),
    [](const ::testing::TestParamInfo<VisitCase>& info) { return info.param.name; });

TEST(VisitCellsDictionary, ConvertsEachEntryOnceAndPassesOverUnwantedRows) {
  // Rows 0, 2 and 5 use entry 0, rows 1 and 4 use entry 1, and row 3 is null.
  auto indices = testing::arrayFromJson(arrow::int32(), "[0, 1, 0, null, 1, 0]");
  auto dictionary = testing::arrayFromJson(arrow::utf8(), "[\"Paris\", \"Rome\"]");
  auto array = arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int32(), arrow::utf8()), indices, dictionary)
                   .ValueOrDie();
  auto table = arrow::Table::Make(arrow::schema({arrow::field("c", array->type())}), {array});
  ReadableColumn reader(table, 0);
  EXPECT_EQ(reader.cellKind(), CellKind::Text);
  // Row 4 is not wanted, so it gets neither a value nor a null.
  const std::uint8_t wanted[] = {1, 1, 1, 1, 0, 1};
  RecordingVisitor visitor;
  reader.visitCells(visitor, wanted);
  EXPECT_EQ(visitor.cells,
            (std::vector<std::string>{"0:text Paris", "1:text Rome", "2:text Paris", "3:null", "5:text Paris"}));
  // Four text cells are stored, but each of the two entries is converted only once.
  EXPECT_EQ(visitor.conversions, 2);
}

TEST(VisitCellsRefusals, UnsupportedTypesAndBinaryThatIsNoUtf8StopAtTheirFirstWantedRow) {
  RecordingVisitor visitor;
  ReadableColumn list(testing::tableFromJson({{"c", arrow::list(arrow::int32()), {"[[1], [2]]"}}}), 0);
  EXPECT_EQ(list.cellKind(), CellKind::Unsupported);
  // Only row 1 is wanted, so the unsupported type stops at row 1, not row 0.
  const std::uint8_t secondOnly[] = {0, 1};
  EXPECT_THROW(
      {
        try {
          list.visitCells(visitor, secondOnly);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "unsupported 1");
          throw;
        }
      },
      std::runtime_error);

  arrow::BinaryBuilder builder;
  ASSERT_TRUE(builder.Append("ok").ok());
  // 0xFF never appears in UTF-8, so this row stops the visit.
  ASSERT_TRUE(builder.Append("\xff").ok());
  auto array = builder.Finish().ValueOrDie();
  ReadableColumn bytes(arrow::Table::Make(arrow::schema({arrow::field("c", arrow::binary())}), {array}), 0);
  EXPECT_THROW(bytes.visitCells(visitor), std::runtime_error);
  // The visitor is shared: the list added no cells, and the binary column stored row 0 before its
  // invalid row 1 threw.
  EXPECT_EQ(visitor.cells, (std::vector<std::string>{"0:text ok"}));
}

}  // namespace
}  // namespace arrow4cxx
