/*
 * Checks the text helpers of the value layer: decoding UTF-8 bytes into wide strings, encoding
 * wide strings back to UTF-8, and parsing a whole wide string as a 32-bit integer or a double.
 * Table-driven cases run through gtest value-parameterised suites, each named so that a failure
 * points at its input. Malformed UTF-8 and unencodable code points are expected to vanish
 * silently, whereas unparseable numbers must throw std::runtime_error with a fixed message. The
 * last tests pin how OrmixException turns a wide message into UTF-8, and that OrmixPyException is
 * caught as an OrmixException with code 100.
 */
#include "values/text_conversion.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/case_names.h"
#include "values/ormix_exception.h"

namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::wstring expected;
};

class Utf8ToWide : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToWide, DropsWhatIsNotValidUtf8) {
  const auto& c = GetParam();
  // The length is passed explicitly, so the embedded_nul case reaches the decoder whole instead of
  // ending at its zero byte.
  EXPECT_EQ(utf8_to_wide(c.bytes.data(), c.bytes.size()), c.expected);
}

// The four_bytes case expects one wchar_t holding the whole code point, which needs a wchar_t
// wider than 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToWide,
    ::testing::Values(Utf8Case{"ascii", "abc", L"abc"}, Utf8Case{"empty", "", L""},
                      Utf8Case{"invalid_byte",
                               "a\xFF"
                               "b",
                               L"ab"},
                      Utf8Case{"truncated_at_end", "a\xE2\x82", L"a"}, Utf8Case{"overlong", "\xC0\xAF", L""},
                      Utf8Case{"encoded_surrogate", "x\xED\xA0\x80y", L"xy"},
                      Utf8Case{"four_bytes", "\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},
                      Utf8Case{"two_and_three_bytes", "\xC3\xA9\xE2\x82\xAC", L"\u00e9\u20ac"},
                      Utf8Case{"embedded_nul", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
                      Utf8Case{"lone_continuation",
                               "a\x80"
                               "b",
                               L"ab"},
                      Utf8Case{"lead_above_f4",
                               "a\xF5\x80\x80\x80"
                               "b",
                               L"ab"},
                      Utf8Case{"above_10ffff",
                               "a\xF4\x90\x80\x80"
                               "b",
                               L"ab"},
                      // The byte that breaks a sequence is consumed with it.
                      Utf8Case{"bad_continuation",
                               "\xC3"
                               "AB",
                               L"B"}),
    [](const auto& info) { return std::string(info.param.name); });

// A lone surrogate (0xD800) and a value above 0x10FFFF are appended as raw wchar_t and must be
// skipped, while the rest is encoded in one, two, three and four bytes.
TEST(WideToUtf8, EncodesEveryLengthAndSkipsInvalidCodePoints) {
  std::wstring text = L"a";
  text += wchar_t(0xD800);
  text += L"b\u00e9\u20ac";
  text += wchar_t(0x1F600);
  text += wchar_t(0x110000);
  EXPECT_EQ(wide_to_utf8(text), "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(WideToUtf8, RoundTripsThroughUtf8ToWide) {
  const std::wstring text = L"Amsterdam \u00e9\u4e2d\U0001F600";
  EXPECT_EQ(utf8_to_wide(wide_to_utf8(text)), text);
}

struct IntCase {
  std::wstring text;
  bool ok;
  std::int32_t value;
};

class WideToInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(WideToInt, ParsesWholeTextOrThrows) {
  const auto& c = GetParam();
  if (c.ok) {
    EXPECT_EQ(wide_to_int(c.text), c.value);
  } else {
    // A try block is used instead of EXPECT_THROW so that the exact message can be compared; the
    // message quotes the input re-encoded as UTF-8.
    try {
      wide_to_int(c.text);
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "String value '" + wide_to_utf8(c.text) + "' contains invalid characters for conversion to int");
    }
  }
}

// Leading whitespace is accepted but trailing whitespace is not, only lowercase true and false
// read as 1 and 0, empty text reads as 0, and one past INT32_MAX is refused instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Cases, WideToInt,
    ::testing::Values(IntCase{L"42", true, 42}, IntCase{L" 12", true, 12}, IntCase{L"-2147483648", true, INT32_MIN},
                      IntCase{L"2147483647", true, INT32_MAX}, IntCase{L"true", true, 1}, IntCase{L"false", true, 0},
                      IntCase{L"", true, 0}, IntCase{L"True", false, 0}, IntCase{L"2147483648", false, 0},
                      IntCase{L"12abc", false, 0}, IntCase{L"12 ", false, 0}, IntCase{L"1.5", false, 0}),
    [](const auto& info) { return (info.param.ok ? "reads_" : "refuses_") + test_support::caseName(info.param.text); });

struct DoubleCase {
  std::wstring text;
  bool ok;
  double value;
};

class WideToDouble : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(WideToDouble, ParsesWholeTextOrThrows) {
  const auto& c = GetParam();
  if (c.ok) {
    EXPECT_DOUBLE_EQ(wide_to_double(c.text), c.value);
  } else {
    try {
      wide_to_double(c.text);
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "String value '" + wide_to_utf8(c.text) + "' contains invalid characters for conversion to double");
    }
  }
}

// Hex is read (0x10 gives 16.0), results that underflow or overflow a double are refused like
// malformed text, and true reads as 1.0 while FALSE is refused.
INSTANTIATE_TEST_SUITE_P(Cases, WideToDouble,
                         ::testing::Values(DoubleCase{L"2.5", true, 2.5}, DoubleCase{L" 2.5", true, 2.5},
                                           DoubleCase{L"0x10", true, 16.0}, DoubleCase{L"-1e3", true, -1000.0},
                                           DoubleCase{L"true", true, 1.0}, DoubleCase{L"", true, 0.0},
                                           DoubleCase{L"1e-400", false, 0}, DoubleCase{L"1e400", false, 0},
                                           DoubleCase{L"2.5x", false, 0}, DoubleCase{L"FALSE", false, 0}),
                         [](const auto& info) {
                           return (info.param.ok ? "reads_" : "refuses_") + test_support::caseName(info.param.text);
                         });

TEST(OrmixExceptionTest, WideMessageBecomesUtf8AndDropsInvalidCodePoints) {
  std::wstring message = L"Error code: 42, message: \u00e9";
  // This lone low surrogate cannot be encoded, so the UTF-8 message ends right after the two bytes
  // of the accented e.
  message += wchar_t(0xDC00);
  const OrmixException e(42, message);
  EXPECT_EQ(e.code(), 42);
  EXPECT_STREQ(e.what(), "Error code: 42, message: \xC3\xA9");
}

TEST(OrmixExceptionTest, PyExceptionIsAnOrmixExceptionWithCode100) {
  try {
    // The code is never passed, yet 100 is expected; the message passes through unchanged.
    throw OrmixPyException("[get_identifier_info] Identifier not found: X");
  } catch (const OrmixException& e) {
    EXPECT_EQ(e.code(), 100);
    EXPECT_STREQ(e.what(), "[get_identifier_info] Identifier not found: X");
  }
}

}  // namespace
