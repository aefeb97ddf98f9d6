/*
 * Checks that Exception keeps its message in both a UTF-8 form and a wide form, whichever form it
 * was built from, and that a copy keeps both. It also checks that malformed input in either
 * direction is turned into replacement characters rather than rejected.
 */
#include "columnar/exception.h"

#include <gtest/gtest.h>

#include <string>

#include "support/case_names.h"

namespace arrow4cxx {
namespace {

struct MessageCase {
  std::string utf8;
  std::wstring wide;
};

class ExceptionMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ExceptionMessage, NarrowAndWideFormsAgreeWhicheverIsGiven) {
  const auto& c = GetParam();
  Exception fromUtf8(c.utf8);
  EXPECT_EQ(fromUtf8.what(), c.utf8);
  EXPECT_EQ(fromUtf8.wwhat(), c.wide);

  Exception fromWide(c.wide);
  EXPECT_EQ(fromWide.what(), c.utf8);
  EXPECT_EQ(fromWide.wwhat(), c.wide);

  // The copy is taken from the object built from the wide form, so both forms have to survive
  // copying, not only the one that was given.
  Exception copy(fromWide);
  EXPECT_EQ(copy.what(), c.utf8);
  EXPECT_EQ(copy.wwhat(), c.wide);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ExceptionMessage,
    ::testing::Values(MessageCase{"", L""}, MessageCase{"Cannot finish column x", L"Cannot finish column x"},
                      // two-, three- and four-byte sequences
                      MessageCase{"Spalte \xC3\xA4 \xE2\x82\xAC \xF0\x9D\x84\x9E", L"Spalte \u00E4 \u20AC \U0001D11E"}),
    [](const auto& info) { return test_support::caseName(info.param.utf8); });

TEST(ExceptionMessage, MalformedInputBecomesReplacementCharacters) {
  // A stray continuation byte, a truncated sequence at the end and an overlong encoding.
  Exception narrow(std::string("a\x80z\xC0\xAF\xE2\x82"));
  // The four bytes after z give three replacement characters, so the replacement is not made once
  // per byte.
  EXPECT_EQ(narrow.wwhat(), L"a\uFFFDz\uFFFD\uFFFD\uFFFD");

  // A lone surrogate and a value beyond U+10FFFF.
  std::wstring wide = L"a";
  wide.push_back(static_cast<wchar_t>(0xD800));
  wide.push_back(static_cast<wchar_t>(0x110000));
  Exception fromWide(wide);
  // Each invalid wide value becomes the three-byte UTF-8 encoding of U+FFFD.
  EXPECT_STREQ(fromWide.what(), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace arrow4cxx
