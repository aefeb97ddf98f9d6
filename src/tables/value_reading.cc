// Value conversion of the import: cells to the identifier's kind, kept for the writing pass (value_reading.h).
#include "tables/value_reading.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string_view>

#include "tables/column_mapping.h"
#include "tables/import_internal.h"

namespace ormix_tables {

using import_internal::cellState;
using import_internal::cellSubject;
using import_internal::rowText;

void StagedValues::prepare(std::int32_t valueKind, std::size_t rows) {
  kind = valueKind == kKindDouble || valueKind == kKindInteger ? valueKind : kKindText;
  present.assign(rows, 0);
  if (kind == kKindDouble) doubles.resize(rows);
  if (kind == kKindInteger) integers.resize(rows);
  if (kind == kKindText) texts.resize(rows);
}

namespace {

// Refuses a value beyond the 32 bits of an integer identifier.
[[noreturn]] void refuseDoesNotFit(const std::string& value, std::int64_t r, const ColumnMapping& b) {
  throw OrmixPyException(ErrorReason::kIntegerOutOfRange,
                         "[getValueFromRow] Value " + value + " on row " + rowText(r) +
                             " does not fit the 32-bit integer identifier '" + wide_to_utf8(b.identifierName) + "'",
                         cellSubject(b, r));
}

// Refuses an empty value cell under "nulls": "error".
[[noreturn]] void refuseNoValue(std::int64_t r, const ColumnMapping& b, const char* cell) {
  throw OrmixPyException(
      ErrorReason::kNullValue,
      "Value cell of row " + rowText(r) + " of column '" + wide_to_utf8(b.columnName) + "' " + cellState(cell),
      import_internal::emptyCellSubject(b, r, cell));
}

// The shortest text that reads back as `v`.
std::string shortest(double v) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, v);
  return std::string(text, result.ptr);
}

// Refuses a value with a fraction for an integer identifier under "integers": "exact".
[[noreturn]] void refuseFraction(double v, std::int64_t r, const ColumnMapping& b) {
  ErrorSubject subject = cellSubject(b, r);
  subject.value = shortest(v);
  throw OrmixPyException(ErrorReason::kFractionalInteger,
                         "Value " + subject.value + " on row " + rowText(r) +
                             " is not a whole number for the integer identifier '" + wide_to_utf8(b.identifierName) +
                             "'",
                         subject);
}

// An integer value for an integer target. Values outside the 32 bits the host stores would reach
// the model truncated, so they are refused.
std::int32_t checkedInteger(std::int64_t v, std::int64_t r, const ColumnMapping& b) {
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    refuseDoesNotFit(std::to_string(v), r, b);
  }
  return static_cast<std::int32_t>(v);
}

std::string formatG(double v) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%g", v);
  return std::string(text, static_cast<std::size_t>(std::clamp(n, 0, 63)));
}

// A double for an integer target, rounded to the nearest integer, halves away from zero; values
// beyond 32 bits and doubles that are no numbers are refused.
std::int32_t roundedInteger(double d, std::int64_t r, const ColumnMapping& b) {
  if (!std::isfinite(d) || d < -2147483648.5 || d >= 2147483647.5) refuseDoesNotFit(formatG(d), r, b);
  return static_cast<std::int32_t>(std::llround(d));
}

// The readable column's visitor of a value column: converts each cell to the identifier's kind,
// with the checks and messages of the value reading (integers beyond 32 bits, texts that are no
// numbers, dates without a calendar date).
class ValueCells {
 public:
  struct Result {
    double d = 0;
    std::int32_t i = 0;
    TextRef t;
  };

  ValueCells(ColumnMapping& b, arrow4cxx::CellKind kind, StagedValues& out, std::wstring& pool)
      : b_(b),
        kind_(kind),
        out_(out),
        pool_(pool),
        strictNulls_(b.nulls == NullCells::Error),
        exactIntegers_(b.integers == IntegerValues::Exact) {}

  bool text(std::string_view t, std::int64_t r, Result& out) {
    if (t.empty()) {
      // The empty text is a string parameter's value like any other; for a number it names none.
      if (out_.kind == kKindText) {
        out.t = TextRef{};
        return true;
      }
      if (strictNulls_) refuseNoValue(r, b_, "empty");
      return false;
    }
    const std::wstring wide = utf8_to_wide(t);
    switch (out_.kind) {
      case kKindDouble:
        out.d = wide_to_double(wide);
        if (strictNulls_ && std::isnan(out.d)) refuseNoValue(r, b_, "NaN");
        break;
      case kKindInteger: out.i = wide_to_int(wide); break;
      default:
        if (const std::size_t at = nul_position(wide); at != std::wstring::npos) {
          throw OrmixPyException(ErrorReason::kTextContainsNul,
                                 "[getValueFromRow] Text '" + text_start(wide) + "' on row " + rowText(r) +
                                     " for identifier '" + wide_to_utf8(b_.identifierName) +
                                     "' contains a NUL character at position " + std::to_string(at),
                                 cellSubject(b_, r));
        }
        out.t = keep(wide);
    }
    return true;
  }
  bool integer(std::int64_t v, std::int64_t r, Result& out) {
    switch (out_.kind) {
      case kKindDouble: out.d = static_cast<double>(v); break;
      case kKindInteger: out.i = checkedInteger(v, r, b_); break;
      default: out.t = keepNarrow(std::to_string(v));
    }
    return true;
  }
  bool bigUnsigned(std::uint64_t v, std::int64_t r, Result& out) {
    switch (out_.kind) {
      case kKindDouble: out.d = static_cast<double>(v); break;
      case kKindInteger: refuseDoesNotFit(std::to_string(v), r, b_);
      default: out.t = keepNarrow(std::to_string(v));
    }
    return true;
  }
  bool boolean(bool v, std::int64_t, Result& out) {
    switch (out_.kind) {
      case kKindDouble: out.d = v ? 1.0 : 0.0; break;
      case kKindInteger: out.i = v ? 1 : 0; break;
      default: out.t = keepNarrow(v ? "1" : "0");
    }
    return true;
  }
  bool real(double v, std::int64_t r, Result& out) {
    if (strictNulls_ && std::isnan(v)) refuseNoValue(r, b_, "NaN");
    if (exactIntegers_ && out_.kind == kKindInteger && std::isfinite(v) && v != std::trunc(v)) refuseFraction(v, r, b_);
    switch (out_.kind) {
      case kKindDouble: out.d = v; break;
      case kKindInteger: out.i = roundedInteger(v, r, b_); break;
      default: out.t = keepNarrow(formatG(v));
    }
    return true;
  }
  bool date(std::int64_t seconds, std::int64_t r, Result& out) {
    std::tm time{};
    if (!arrow4cxx::breakDownSeconds(seconds, time)) {
      throw OrmixPyException(ErrorReason::kDateOutOfRange,
                             "[getValueFromRow] Cannot read the value of row " + rowText(r) + " for identifier '" +
                                 wide_to_utf8(b_.identifierName) + "': Date-time at row " + rowText(r) + " (" +
                                 std::to_string(seconds) + " seconds since 1970) has no calendar date",
                             cellSubject(b_, r));
    }
    return real(static_cast<double>(seconds), r, out);
  }
  void store(std::int64_t r, const Result& v) {
    const auto i = static_cast<std::size_t>(r);
    out_.present[i] = 1;
    switch (out_.kind) {
      case kKindDouble: out_.doubles[i] = v.d; break;
      case kKindInteger: out_.integers[i] = v.i; break;
      default: out_.texts[i] = v.t;
    }
  }
  void null(std::int64_t r) {
    if (strictNulls_) refuseNoValue(r, b_, "null");
  }
  [[noreturn]] void unsupported(std::int64_t r) {
    throw OrmixPyException(ErrorReason::kUnsupportedColumnType,
                           "[getValueFromRow] Unexpected transfer-type " +
                               std::to_string(import_internal::transferNumber(kind_)) +
                               " while reading value from row " + rowText(r),
                           cellSubject(b_, r));
  }
  [[noreturn]] void invalidText(std::int64_t r) {
    throw OrmixPyException(ErrorReason::kInvalidText,
                           "[getValueFromRow] The cell of row " + rowText(r) + " of column '" +
                               wide_to_utf8(b_.columnName) + "' is not valid UTF-8 text",
                           cellSubject(b_, r));
  }

 private:
  TextRef keep(const std::wstring& wide) {
    TextRef ref{pool_.size(), wide.size()};
    pool_.append(wide);
    return ref;
  }
  TextRef keepNarrow(const std::string& narrow) {
    TextRef ref{pool_.size(), narrow.size()};
    pool_.append(narrow.begin(), narrow.end());
    return ref;
  }

  ColumnMapping& b_;
  arrow4cxx::CellKind kind_;
  StagedValues& out_;
  std::wstring& pool_;
  bool strictNulls_;
  bool exactIntegers_;
};

}  // namespace

void ColumnMapping::getValueFromRow(const std::uint8_t* wanted, StagedValues& values, std::wstring& textPool) {
  ValueCells cells(*this, readableColumn->cellKind(), values, textPool);
  readableColumn->visitCells(cells, wanted);
}

}  // namespace ormix_tables
