/*
 * Implements the wide/UTF-8 conversions and the text-to-number parsers declared in
 * text_conversion.h. UTF-8 is decoded by boost::locale with invalid sequences skipped, and encoded
 * by hand one code point at a time. A library exception in either direction goes to
 * conversion_failed, which reports it to the host's error journal and then throws
 * std::range_error. The number parsers accept a text only when it is consumed whole, and otherwise
 * fall back to "true", "false" or the empty text.
 */
#include "values/text_conversion.h"

#include <boost/locale/encoding_utf.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <stdexcept>

#include "host/ormix_factory.h"

namespace {

// Reports a conversion that failed inside the library (in practice only an allocation failure) to
// the host's error journal, then throws the narrow range error.
[[noreturn]] void conversion_failed(const wchar_t* prefix, const char* narrow, const std::exception& e) {
  try {
    std::wstring message = prefix;
    const char* what = e.what();
    message += utf8_to_wide(what, std::char_traits<char>::length(what));
    // The host object may be absent, and then only the range error is thrown.
    auto& host = OrmixFactory::getOrmix();
    if (host) host->OrmixErrorRaise(1, message.c_str(), L"ORMIX_FACTORY");
  } catch (...) {
    // Reporting is best effort: the range error below is what the caller sees.
  }
  throw std::range_error(narrow);
}

// A text that is neither a complete number nor "true"/"false" (the empty text counts as 0).
template <class T>
bool boolean_word(const std::wstring& text, T& value) {
  if (text == L"true") {
    value = 1;
    return true;
  }
  if (text == L"false" || text.empty()) {
    value = 0;
    return true;
  }
  return false;
}

[[noreturn]] void invalid_number(const std::wstring& text, const char* type) {
  throw std::runtime_error("String value '" + wide_to_utf8(text) + "' contains invalid characters for conversion to " +
                           type);
}

}  // namespace

std::wstring utf8_to_wide(const char* data, std::size_t length) {
  try {
    std::wstring result;
    result.reserve(length);
    // With the skip policy, bad input is dropped rather than thrown, so the catch below only sees
    // failures such as allocation.
    result = boost::locale::conv::utf_to_utf<wchar_t>(data, data + length, boost::locale::conv::skip);
    return result;
  } catch (const std::exception& e) {
    conversion_failed(L"Invalid UTF-8 string in string: ", "Invalid UTF-8 string in string", e);
  }
}

std::string wide_to_utf8(const wchar_t* data, std::size_t length) {
  try {
    std::string result;
    result.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
      const auto c = static_cast<std::uint32_t>(data[i]);
      // Surrogates and values above U+10FFFF are dropped silently, so L"a\xD800b" becomes "ab".
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;
      if (c < 0x80) {
        result += static_cast<char>(c);
      } else if (c < 0x800) {
        // Two-byte form, for example U+00E9: 0xC0|(0xE9>>6) gives 0xC3 and 0x80|(0xE9&0x3F) gives
        // 0xA9.
        result += static_cast<char>(0xC0 | (c >> 6));
        result += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c <= 0xFFFF) {
        result += static_cast<char>(0xE0 | (c >> 12));
        result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        result += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        result += static_cast<char>(0xF0 | (c >> 18));
        result += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        result += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return result;
  } catch (const std::exception& e) {
    conversion_failed(L"Invalid UTF-16 string in string: ", "Invalid UTF-16 string in string", e);
  }
}

std::int32_t wide_to_int(const std::wstring& text) {
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  errno = 0;
  const long value = std::wcstol(begin, &end, 10);
  // Where long is 64 bits, "99999999999" passes the errno check but fails the int32 range test, so
  // it falls through to boolean_word and throws.
  if (end != begin && errno != ERANGE && value >= INT32_MIN && value <= INT32_MAX) {
    // Comparing against the full size refuses trailing text: "12 " and "12abc" throw instead of
    // giving 12, and so does a text with an embedded NUL after the digits.
    if (*end == L'\0' && static_cast<std::size_t>(end - begin) == text.size()) return static_cast<std::int32_t>(value);
    invalid_number(text, "int");
  }
  std::int32_t word = 0;
  // This is reached when no digits were parsed; for the empty text wcstol consumes nothing, so it
  // yields 0 here.
  if (boolean_word(text, word)) return word;
  invalid_number(text, "int");
}

double wide_to_double(const std::wstring& text) {
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  errno = 0;
  const double value = std::wcstod(begin, &end);
  if (end != begin && errno != ERANGE) {
    if (*end == L'\0' && static_cast<std::size_t>(end - begin) == text.size()) return value;
    invalid_number(text, "double");
  }
  double word = 0;
  if (boolean_word(text, word)) return word;
  invalid_number(text, "double");
}

std::string text_start(std::wstring_view text, std::size_t count) {
  std::string out;
  const std::size_t n = std::min(text.size(), count);
  for (std::size_t i = 0; i < n; ++i) {
    const wchar_t c = text[i];
    // Control characters and DEL are escaped, so '\n' becomes "\x0a".
    if (static_cast<std::uint32_t>(c) < 32 || c == 127) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += wide_to_utf8(&c, 1);
    }
  }
  // The ellipsis is added only when characters were cut; a text exactly `count` long gets none.
  if (text.size() > count) out += "...";
  return out;
}

std::size_t trimmed_length(std::wstring_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_name_blank(text[begin])) ++begin;
  while (end > begin && is_name_blank(text[end - 1])) --end;
  // The second loop stops at begin, so an all-blank text gives 0.
  return end - begin;
}
