// Reads Arrow's own integration files (several record batches, nulls, every primitive, date
// and decimal type) and checks every value a reader delivers against what Arrow reads from
// the same file through its scalar access and its own formatting.
#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>
#include <arrow/util/decimal.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "columnar/table.h"
#include "support/case_names.h"
#include "test_util.h"

namespace arrow4cxx {
namespace {

// Reads every record batch in file order and joins them under the file's schema, so a file without
// batches still gives a zero-row table with typed columns. ValueOrDie ends the test on any Arrow
// error.
std::shared_ptr<arrow::Table> readIpcFile(const std::string& path) {
  auto file = arrow::io::ReadableFile::Open(path).ValueOrDie();
  auto reader = arrow::ipc::RecordBatchFileReader::Open(file).ValueOrDie();
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  for (int i = 0; i < reader->num_record_batches(); ++i) {
    batches.push_back(reader->ReadRecordBatch(i).ValueOrDie());
  }
  return arrow::Table::FromRecordBatches(reader->schema(), batches).ValueOrDie();
}

// Prints tm_year and tm_mon as stored. The comparisons with Arrow's text hold only because the
// reader fills in the full year and a month counted from 1.
std::string formatTm(const std::tm& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec);
  return text;
}

// Arrow's formatting of a count of seconds since 1970 as year-month-day hour:minute:second.
std::string arrowCalendarText(int64_t seconds) {
  // The comparison of whole records relies on this text having the same layout as formatTm.
  return arrow::TimestampScalar(seconds, arrow::timestamp(arrow::TimeUnit::SECOND)).ToString();
}

// The number of units in one second. Integer division by it truncates towards zero, so -1500
// milliseconds gives -1 second, as the reader is expected to give.
int64_t divisorOf(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return 1;
    case arrow::TimeUnit::MILLI: return 1000;
    case arrow::TimeUnit::MICRO: return 1000000;
    case arrow::TimeUnit::NANO: return 1000000000;
  }
  // Reached only for a value outside the four units.
  return 1;
}

// Checks one delivered value (or its absence) against Arrow's scalar of the same cell.
void checkCell(ReadableColumn& reader, const ColumnInfo& info, const arrow::Scalar& scalar, int64_t row) {
  // On failure, shows the row and Arrow's own text of the cell.
  SCOPED_TRACE("row " + std::to_string(row) + ": " + scalar.ToString());
  const bool valid = scalar.is_valid;
  switch (info.category) {
    case column_category::kInteger: {
      int64_t value = 0;
      const bool delivered = reader.getInt(row, value);
      // A decimal column is in this category, but its getInt is checked after the switch, where a
      // 64-bit fit decides the outcome.
      if (info.code == column_code::kDecimal128) break;  // checked with the reals below
      ASSERT_EQ(delivered, valid);
      if (!valid) break;
      // A uint64 comes back as the same 64 bits in an int64. Casting back restores the unsigned
      // text, so -1 compares as 18446744073709551615.
      if (info.code == column_code::kUInt64) {
        EXPECT_EQ(std::to_string(static_cast<uint64_t>(value)), scalar.ToString());
      } else {
        EXPECT_EQ(std::to_string(value), scalar.ToString());
      }
      break;
    }
    case column_category::kReal: {
      double value = 0;
      const bool delivered = reader.getDouble(row, value);
      // Null-type columns land in this category, and getDouble refuses them with this message.
      if (info.code == column_code::kNull) {
        EXPECT_FALSE(delivered);
        EXPECT_EQ(reader.lastError(), "Column is not an double column");
        break;
      }
      ASSERT_EQ(delivered, valid);
      if (!valid) break;
      const std::string text = scalar.ToString();
      // A float is parsed from Arrow's text with strtof and then widened, so the comparison is
      // exact for the float value rather than for the decimal text.
      if (info.code == column_code::kFloat) {
        EXPECT_EQ(value, static_cast<double>(std::strtof(text.c_str(), nullptr)));
      } else if (info.code == column_code::kDouble) {
        EXPECT_EQ(value, std::strtod(text.c_str(), nullptr));
      }
      break;
    }
    case column_category::kBoolean: {
      uint8_t value = 9;
      ASSERT_EQ(reader.getBool(row, value), valid);
      if (valid) {
        EXPECT_EQ(value ? "true" : "false", scalar.ToString());
      }
      break;
    }
    case column_category::kString: {
      const char* out = nullptr;
      const uint32_t length = reader.getString(row, out);
      if (!valid) {
        EXPECT_EQ(out, nullptr);
        break;
      }
      ASSERT_NE(out, nullptr);
      // Compared over the returned length, because the delivered bytes come as a pointer and a
      // length.
      const auto& binary = static_cast<const arrow::BaseBinaryScalar&>(scalar);
      EXPECT_EQ(std::string(out, length), binary.value->ToString());
      break;
    }
    case column_category::kDateTime: {
      double seconds = 0;
      std::tm* record = nullptr;
      ASSERT_EQ(reader.getTm(row, seconds, record), valid) << reader.lastError();
      if (!valid) break;
      int64_t expected = 0;
      if (info.code == column_code::kTimestamp) {
        const auto& t = static_cast<const arrow::TimestampScalar&>(scalar);
        const auto& type = static_cast<const arrow::TimestampType&>(*scalar.type);
        // For example, 1500 milliseconds divided by 1000 gives 1 second.
        expected = t.value / divisorOf(type.unit());
      } else if (info.code == column_code::kDate32) {
        // For example, 11016 days times 86400 gives 951782400 seconds. Only the first ten
        // characters, the date, are compared with Arrow's date text.
        expected = int64_t{static_cast<const arrow::Date32Scalar&>(scalar).value} * 86400;
        // Arrow's own text of the date itself.
        EXPECT_EQ(formatTm(*record).substr(0, 10), scalar.ToString());
      } else {
        // For example, -86400000 milliseconds gives -86400 seconds, which is a whole day and so is
        // also compared as a date.
        const int64_t milliseconds = static_cast<const arrow::Date64Scalar&>(scalar).value;
        expected = milliseconds / 1000;
        // Arrow prints a date64 as a date only, which is the whole value for whole days; the
        // file also holds values with a time of day, checked through the calendar text below.
        if (milliseconds % 86400000 == 0) {
          EXPECT_EQ(formatTm(*record).substr(0, 10), scalar.ToString());
        }
      }
      // The seconds are delivered as a double that must equal the whole second count exactly.
      EXPECT_EQ(seconds, static_cast<double>(expected));
      EXPECT_EQ(formatTm(*record), arrowCalendarText(expected));
      break;
    }
    // Unsupported columns never get here, because the caller skips them before reading rows.
    default: FAIL() << "unexpected category " << info.category;
  }
  // Decimal columns serve both getters, so both are checked here against the same Arrow scalar.
  if (info.code == column_code::kDecimal128) {
    const auto& decimal = static_cast<const arrow::Decimal128Scalar&>(scalar);
    double real = 0;
    ASSERT_EQ(reader.getDouble(row, real), valid);
    int64_t integer = 0;
    const bool delivered = reader.getInt(row, integer);
    if (!valid) {
      EXPECT_FALSE(delivered);
      return;
    }
    // The tolerance is relative to the expected value, so an expected zero must match exactly.
    const double expectedReal = std::strtod(scalar.ToString().c_str(), nullptr);
    EXPECT_NEAR(real, expectedReal, std::fabs(expectedReal) * 1e-15);
    // The unscaled integer, as Arrow prints it, delivered exactly when it fits into 64 bits.
    const std::string unscaled = decimal.value.ToIntegerString();
    // strtoll sets errno only on failure, so it is cleared first. ERANGE then means the unscaled
    // integer does not fit into 64 bits, which is when getInt must refuse.
    errno = 0;
    const long long parsed = std::strtoll(unscaled.c_str(), nullptr, 10);
    const bool fits = errno != ERANGE;
    ASSERT_EQ(delivered, fits) << unscaled;
    if (fits) {
      EXPECT_EQ(integer, parsed);
    } else {
      // When the value does not fit, the refusal must carry this exact message.
      EXPECT_EQ(reader.lastError(), "Invalid cast from Decimal128 to 8 byte integer");
    }
  }
}

class IntegrationFiles : public ::testing::TestWithParam<std::string> {};

TEST_P(IntegrationFiles, EveryDeliveredValueMatchesArrowsOwnReading) {
  // ORMIX_ARROW_TESTING_DIR gives the directory of Arrow's integration files. Each parameter is a
  // file name without its extension.
  const std::string path = std::string(ORMIX_ARROW_TESTING_DIR) + "/" + GetParam() + ".arrow_file";
  if (!std::filesystem::exists(path)) {
    GTEST_SKIP() << path << " is missing (Debian package apache-arrow-testing)";
  }
  auto table = readIpcFile(path);
  // The object under test reads the same table that Arrow built from the file.
  auto object = testing::readingTable(table);
  ASSERT_EQ(object->numRows(), table->num_rows());

  int readers = 0;
  for (const auto& info : object->getColumnInfos()) {
    SCOPED_TRACE(info.name + " " + table->schema()->field(info.index)->type()->ToString());
    auto reader = object->getReadableColumn(info.index);
    // An unsupported column must get no reader at all.
    if (info.category == column_category::kUnsupported) {
      EXPECT_EQ(reader, nullptr);
      continue;
    }
    ASSERT_NE(reader, nullptr);
    ++readers;
    const auto& column = table->column(info.index);
    // Rows are visited in ascending order, because a reader refuses rows of a chunk it has already
    // left.
    for (int64_t row = 0; row < table->num_rows(); ++row) {
      auto scalar = column->GetScalar(row).ValueOrDie();
      checkCell(*reader, info, *scalar, row);
      // An ASSERT inside checkCell returns only from checkCell, so the loop is stopped here.
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Past the last row nothing is delivered.
    double seconds = 0;
    std::tm* record = nullptr;
    int64_t integer = 0;
    double real = 0;
    const char* text = nullptr;
    uint8_t flag = 0;
    // One row past the end: no getter may deliver. For getString, delivering means a length above
    // zero.
    const int64_t end = table->num_rows();
    EXPECT_FALSE(reader->getInt(end, integer) || reader->getDouble(end, real) || reader->getBool(end, flag) ||
                 reader->getString(end, text) > 0 || reader->getTm(end, seconds, record));
  }
  // A file whose columns all come out unsupported fails here.
  EXPECT_GT(readers, 0);
}

// caseName turns each file name into a test name.
INSTANTIATE_TEST_SUITE_P(Files, IntegrationFiles,
                         ::testing::Values("generated_primitive", "generated_primitive_no_batches",
                                           "generated_primitive_zerolength", "generated_primitive_large_offsets",
                                           "generated_datetime", "generated_decimal", "generated_null"),
                         [](const auto& info) { return test_support::caseName(info.param); });

}  // namespace
}  // namespace arrow4cxx
