// Conversions between wide text (UTF-32 code points in wchar_t) and UTF-8, and from wide text to
// numbers. Stateless free functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Decodes UTF-8. Invalid sequences (bad lead or continuation bytes, overlong forms, surrogates,
// values above U+10FFFF) are dropped; a truncated sequence at the end ends the text. Never fails on
// input.
std::wstring utf8_to_wide(const char* data, std::size_t length);
inline std::wstring utf8_to_wide(std::string_view text) { return utf8_to_wide(text.data(), text.size()); }

// Encodes as UTF-8, skipping surrogates and values above U+10FFFF.
std::string wide_to_utf8(const wchar_t* data, std::size_t length);
inline std::string wide_to_utf8(std::wstring_view text) { return wide_to_utf8(text.data(), text.size()); }

// Parses the whole text as a base-10 32-bit integer; "true" gives 1, "false" and the empty text 0.
// Throws std::runtime_error "String value '<text>' contains invalid characters for conversion to int".
std::int32_t wide_to_int(const std::wstring& text);

// As wide_to_int for doubles (C locale notation, hexadecimal, inf and nan forms accepted).
double wide_to_double(const std::wstring& text);

// The longest element name the host keeps, in characters. Longer names are refused, never cut: a
// cut would merge two names that differ only after this many characters into one element.
inline constexpr std::size_t kMaxElementNameLength = 255;

// The position of the first NUL character of `text`, or npos. Texts reach the host NUL-terminated,
// so an embedded NUL would cut them there; every input path refuses them.
inline std::size_t nul_position(std::wstring_view text) { return text.find(L'\0'); }

// The start of `text` for messages, as UTF-8: at most `count` characters, control characters
// written as \xNN, followed by "..." when the text is longer.
std::string text_start(std::wstring_view text, std::size_t count = 40);

// The length of `text` without its leading and trailing blanks (space, tab, LF, CR, FF, VT,
// U+FEFF): the length of the element name the host is given for it.
std::size_t trimmed_length(std::wstring_view text);

// Whether `c` is a blank that element names never keep at their ends (U+FEFF included).
inline bool is_name_blank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\f' || c == L'\v' || c == L'\uFEFF';
}
