/*
 * Checks the charset converter through a table of conversions and through single scenarios around
 * it. Each ConvertCase picks one of three convert forms by which of wideIn and wideOut is set, and
 * its Outcome says whether to expect success or which exception; after a throw the output must
 * still hold the converted prefix. Further tests drive the low-level step, finishState and reset
 * calls, reuse one converter across conversions, run without a descriptor, and open with wide
 * charset names. The last two tables cover the static helpers that find a code set in a locale
 * name and in the process's locale and LANG.
 */
#include "host/charset_converter.h"

#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "charset/locale_guard.h"
#include "support/case_names.h"

namespace {

using ormixifc_Common::CharSetConverter;

// Converted expects run to return normally; the other two name the exception class run must throw.
enum class Outcome { Converted, Unmappable, Malformed };

// One conversion: wide input goes through the wide-to-narrow form, narrow input through the
// narrow-to-wide form when `wideOut` is expected and the narrow-to-narrow form otherwise.
struct ConvertCase {
  const char* label;
  const char* from;
  const char* to;
  // When set, this selects the wide-to-narrow form and narrowIn is ignored.
  std::optional<std::wstring> wideIn;
  std::string narrowIn;
  std::optional<std::wstring> wideOut;
  std::string narrowOut;  // expected bytes (also the converted prefix on failure)
  Outcome outcome = Outcome::Converted;
};

// Concatenates n copies of s, so n of zero or less gives an empty string; 1000 copies of the
// three-byte euro sign give 3000 bytes.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The labels name the output growth each case is meant to exercise, but only content is checked.
// In wide_to_ascii_unmappable 'a' converts, then U+00E9 has no ASCII form, so the throw comes
// after "a" and narrowOut holds just that prefix.
const ConvertCase kConvertCases[] = {
    {"wide_to_utf8_grows_once", "UTF32LE", "UTF8", L"a\u00e9b", "", std::nullopt,
     "a\xc3\xa9"
     "b"},
    {"wide_to_utf8_grows_twice", "UTF32LE", "UTF8", L"\U00010348", "", std::nullopt, "\xf0\x90\x8d\x88"},
    {"wide_to_utf8_many_doublings", "UTF32LE", "UTF8", std::wstring(1000, L'\u20ac'), "", std::nullopt,
     repeat("\xe2\x82\xac", 1000)},
    {"wide_empty", "UTF32LE", "UTF8", L"", "", std::nullopt, ""},
    {"wide_to_ascii_unmappable", "UTF32LE", "ANSI_X3.4-1968", L"a\u00e9b", "", std::nullopt, "a", Outcome::Unmappable},
    {"wide_to_latin1_shrinks", "UTF32LE", "ISO-8859-1", L"\u00e9t\u00e9", "", std::nullopt, "\xe9t\xe9"},
    {"utf8_to_wide", "UTF8", "UTF32LE", std::nullopt, "\xe6\x97\xa5\xe6\x9c\xac", L"\u65e5\u672c", ""},
    {"utf8_truncated_malformed", "UTF8", "UTF32LE", std::nullopt, "a\xc3", L"a", "", Outcome::Malformed},
    {"narrow_empty", "UTF8", "UTF32LE", std::nullopt, "", L"", ""},
    {"utf8_to_latin1", "UTF8", "ISO-8859-1", std::nullopt, "caf\xc3\xa9", std::nullopt, "caf\xe9"},
    // The shift back to ASCII at the end does not fit and needs a doubling of its own.
    {"stateful_target_finish_grows", "UTF8", "ISO-2022-JP", std::nullopt, "a\xe6\x97\xa5", std::nullopt,
     "a\x1b$BF|\x1b(B"},
};

class ConvertTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertTest, ConvertsOrThrows) {
  const ConvertCase& c = GetParam();
  CharSetConverter converter;
  ASSERT_TRUE(converter.open(c.from, c.to));

  // Prefilled so the comparison at the end proves convert replaces its output instead of appending
  // to it, on success and on failure alike.
  std::string narrow = "stale";
  std::wstring wide = L"stale";
  const auto run = [&] {
    if (c.wideIn) {
      converter.convert(c.wideIn->data(), c.wideIn->size(), narrow);
    } else if (c.wideOut) {
      converter.convert(c.narrowIn.data(), c.narrowIn.size(), wide);
    } else {
      converter.convert(c.narrowIn.data(), c.narrowIn.size(), narrow);
    }
  };
  switch (c.outcome) {
    case Outcome::Converted: run(); break;
    case Outcome::Unmappable:
      try {
        run();
        // If run returns normally, FAIL reports it and returns from the test, so the output
        // comparison below is skipped.
        FAIL() << "no exception";
      } catch (const CharSetConverter::UnmappableCharacterException& e) {
        EXPECT_STREQ(e.what(), "character cannot be represented in the output charset");
      }
      break;
    case Outcome::Malformed:
      try {
        run();
        FAIL() << "no exception";
      } catch (const CharSetConverter::MalformedCharacterException& e) {
        EXPECT_STREQ(e.what(), "input bytes are invalid according to the input charset");
      }
      break;
  }
  // Only the buffer of the form that ran is compared; the other one keeps "stale" and is not
  // looked at.
  if (c.wideOut) {
    EXPECT_EQ(wide, *c.wideOut);
  } else {
    EXPECT_EQ(narrow, c.narrowOut);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ConvertTest, ::testing::ValuesIn(kConvertCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A lone lead byte "\xc3" is malformed UTF-8; catching it both as Exception and as
// std::runtime_error shows the thrown type derives from both, and the second call throws again
// after the first.
TEST(CharSetConverter, ExceptionsShareOneBase) {
  CharSetConverter converter;
  ASSERT_TRUE(converter.open("UTF8", "UTF32LE"));
  std::wstring out;
  EXPECT_THROW(converter.convert("\xc3", 1, out), CharSetConverter::Exception);
  EXPECT_THROW(converter.convert("\xc3", 1, out), std::runtime_error);
}

// A failed conversion must not leave a shift state behind that garbles the next one.
TEST(CharSetConverter, ConvertsCleanlyAfterAFailureInAShiftState) {
  CharSetConverter converter;
  ASSERT_TRUE(converter.open("ISO-2022-JP", "UTF32LE"));
  std::wstring out;
  const std::string cut = "\x1b$BF";  // switches to two-byte mode, then ends inside a character
  EXPECT_THROW(converter.convert(cut.data(), cut.size(), out), CharSetConverter::MalformedCharacterException);
  // The failed conversion left the input in two-byte mode; the converter must be back in its
  // initial state for "ab" to come out as plain ASCII.
  converter.convert("ab", 2, out);
  EXPECT_EQ(out, L"ab");
}

TEST(CharSetConverter, ConverterIsReusedAcrossConversions) {
  CharSetConverter converter;
  ASSERT_TRUE(converter.open("UTF8", "ISO-2022-JP"));
  std::string first;
  std::string second;
  // The first output ends with the shift back to ASCII, so the second conversion needs no escape
  // sequence before "a".
  converter.convert("\xe6\x97\xa5", 3, first);
  converter.convert("a", 1, second);
  EXPECT_EQ(first, "\x1b$BF|\x1b(B");
  EXPECT_EQ(second, "a");  // starts in the initial state again: no shift sequence
}

TEST(CharSetConverter, StepReportsFullOutputWithoutConsumingInput) {
  CharSetConverter converter;
  ASSERT_TRUE(converter.open("UTF32LE", "UTF8"));
  const wchar_t text[] = L"\u00e9";
  const char* in = reinterpret_cast<const char*>(text);
  std::size_t inLeft = sizeof(wchar_t);
  char buffer[4] = {};
  char* out = buffer;
  std::size_t outLeft = 1;
  // One byte of room cannot hold the two UTF-8 bytes of U+00E9, so step reports kOutputFull and
  // leaves inLeft at a whole wchar_t.
  EXPECT_EQ(converter.step(in, inLeft, out, outLeft), CharSetConverter::kOutputFull);
  EXPECT_EQ(inLeft, sizeof(wchar_t));
  // Nothing was written, so out still points at the buffer's start and the buffer's full size
  // stays within it.
  outLeft = sizeof buffer;
  EXPECT_EQ(converter.step(in, inLeft, out, outLeft), CharSetConverter::kDone);
  EXPECT_EQ(std::string(buffer, 2), "\xc3\xa9");
  // UTF-8 has no shift state, so finishing writes nothing and reports kDone.
  EXPECT_EQ(converter.finishState(out, outLeft), CharSetConverter::kDone);
  EXPECT_EQ(converter.reset(), CharSetConverter::kDone);
}

// A converter whose open failed has no descriptor: it never calls iconv and fails every
// non-empty conversion with EBADF; an empty one still gives an empty result.
TEST(CharSetConverter, FailedOpenLeavesNoDescriptor) {
  CharSetConverter converter;
  EXPECT_FALSE(converter.open("UTF32LE", "NO-SUCH-CHARSET"));
  EXPECT_FALSE(converter.isOpen());

  // Even without a descriptor an empty input clears the output, and after the EBADF throw the
  // output is still empty.
  std::string out = "stale";
  converter.convert(L"", 0, out);
  EXPECT_EQ(out, "");
  try {
    converter.convert(L"a", 1, out);
    FAIL() << "no exception";
  } catch (const CharSetConverter::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), EBADF);
    EXPECT_STREQ(e.what(), std::strerror(EBADF));
  }
  EXPECT_EQ(out, "");
  // reset needs the descriptor too, so it fails the same way.
  EXPECT_THROW(converter.reset(), CharSetConverter::SystemException);
}

TEST(CharSetConverter, OpenReplacesAndCloseDropsTheDescriptor) {
  CharSetConverter converter;
  ASSERT_TRUE(converter.open("UTF32LE", "UTF8"));
  // The second open replaces the first: U+00E9 comes out as the single Latin-1 byte, not the two
  // UTF-8 bytes.
  ASSERT_TRUE(converter.open("UTF32LE", "ISO-8859-1"));
  std::string out;
  converter.convert(L"\u00e9", 1, out);
  EXPECT_EQ(out, "\xe9");
  converter.close();
  EXPECT_FALSE(converter.isOpen());
  EXPECT_THROW(converter.convert(L"a", 1, out), CharSetConverter::SystemException);
}

TEST(CharSetConverter, OpensWithWideNames) {
  test::LocaleGuard guard;
  // Wide names are turned into multibyte text under LC_CTYPE; in "C" an unknown name makes open
  // return false, while a name with U+4E00 cannot be written at all and throws EILSEQ.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  CharSetConverter converter;
  ASSERT_TRUE(converter.open(L"UTF32LE", L"UTF8"));
  std::string out;
  converter.convert(L"\u00e9", 1, out);
  EXPECT_EQ(out, "\xc3\xa9");

  EXPECT_FALSE(converter.open(L"UTF32LE", L"NO-SUCH-CHARSET"));
  // A name that the C locale cannot write as multibyte text.
  try {
    converter.open(L"UTF32LE", L"UTF\u4e008");
    FAIL() << "no exception";
  } catch (const CharSetConverter::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), EILSEQ);
  }
}

struct LocaleNameCase {
  const char* name;
  const char* codeSet;  // null: the name yields none
};

// The code set is the text after the '.', cut at an '@' that has a modifier after it; an empty
// code set counts as none, as in "en_US." and "en_US.@euro".
const LocaleNameCase kLocaleNameCases[] = {
    {"en_US.UTF-8", "UTF-8"},
    {"en_US.UTF-8@euro", "UTF-8"},
    {"de_DE.ISO-8859-15@euro", "ISO-8859-15"},
    {"en_US.UTF-8@", "UTF-8@"},  // a separator with nothing after it is kept
    {"C.UTF-8", "UTF-8"},
    {"C", nullptr},
    {"en_US", nullptr},
    {"en_US.", nullptr},
    {"en_US.@euro", nullptr},
    {"", nullptr},
};

class LocaleNameTest : public ::testing::TestWithParam<LocaleNameCase> {};

TEST_P(LocaleNameTest, YieldsCodeSet) {
  const LocaleNameCase& c = GetParam();
  // Prefilled so a name that yields no code set can be shown to leave the output as it was.
  std::string codeSet = "untouched";
  EXPECT_EQ(CharSetConverter::codeSetOfLocaleName(c.name, codeSet), c.codeSet != nullptr);
  EXPECT_EQ(codeSet, c.codeSet != nullptr ? c.codeSet : "untouched");
}

INSTANTIATE_TEST_SUITE_P(Table, LocaleNameTest, ::testing::ValuesIn(kLocaleNameCases), test_support::NameMember());

struct LocaleCodeSetCase {
  const char* label;
  const char* ctype;     // LC_CTYPE locale to set
  const char* lang;      // value of LANG, null: unset
  const char* expected;  // null: nl_langinfo(CODESET)
};

// The LC_CTYPE locale's own code set wins over LANG, so "C.UTF-8" beats an ISO-8859-1 LANG; with
// "C" LANG's is used, and when neither has one the result is nl_langinfo(CODESET).
const LocaleCodeSetCase kLocaleCodeSetCases[] = {
    {"from_ctype_locale", "C.UTF-8", "de_DE.ISO-8859-1", "UTF-8"},
    {"from_lang", "C", "en_US.UTF-8", "UTF-8"},
    {"from_lang_with_modifier", "C", "de_DE.ISO-8859-15@euro", "ISO-8859-15"},
    {"lang_without_code_set", "C", "C", nullptr},
    {"lang_unset", "C", nullptr, nullptr},
};

class LocaleCodeSetTest : public ::testing::TestWithParam<LocaleCodeSetCase> {};

TEST_P(LocaleCodeSetTest, FollowsLocaleThenLangThenLanginfo) {
  const LocaleCodeSetCase& c = GetParam();
  test::LocaleGuard guard;
  ASSERT_NE(std::setlocale(LC_CTYPE, c.ctype), nullptr);
  if (c.lang != nullptr) {
    ::setenv("LANG", c.lang, 1);
  } else {
    ::unsetenv("LANG");
  }
  // Computed after setlocale so nl_langinfo reports the locale the test just set.
  const std::string expected = c.expected != nullptr ? c.expected : ::nl_langinfo(CODESET);
  std::string codeSet;
  EXPECT_TRUE(CharSetConverter::localeCodeSet(codeSet));
  EXPECT_EQ(codeSet, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LocaleCodeSetTest, ::testing::ValuesIn(kLocaleCodeSetCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
