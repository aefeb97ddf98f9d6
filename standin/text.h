// Text inside the stand-in runtime, and its conversions to what callers pass in.
//
// The runtime keeps every name and text value as a wide string (UTF-32 code points in wchar_t).
// Wide entry points copy; narrow entry points convert from and to the process locale's code set.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace standin {

using Text = std::wstring;

// UTF-8 <-> wide. Code points that UTF-8 cannot carry (surrogates, above U+10FFFF) become U+FFFD.
std::string toUtf8(std::wstring_view text);
// False when `bytes` is not valid UTF-8; `out` then holds the text before the fault.
bool fromUtf8(std::string_view bytes, Text& out);
Text fromUtf8OrReplace(std::string_view bytes);

// A name for messages: the text between single quotes.
Text quote(std::wstring_view name);
// A text for the journal: double quotes, backslash escapes, cut after `limit` characters.
std::string journalQuote(std::wstring_view text, std::size_t limit = 200);

Text widen(std::string_view ascii);

// The code set of the process locale: the one named by the LC_CTYPE locale, else by $LANG, else
// nl_langinfo(CODESET). The same rule as the system's own converters, so both sides agree.
std::string localeCodeSet();

// Narrow text in the locale code set -> wide. False when the bytes are not valid in that code set.
bool narrowToWide(std::string_view bytes, Text& out);
// Wide -> narrow in the locale code set, written as a whole. False when a character has no
// representation there.
bool wideToNarrow(std::wstring_view text, std::string& out);
// Like wideToNarrow, but keeps only as many whole characters as fit in `limit` bytes; `fullLength`
// receives the length of the complete conversion.
bool wideToNarrowCut(std::wstring_view text, std::size_t limit, std::string& out, std::size_t& fullLength);
// Wide -> narrow for messages: characters without a representation become '?'; keeps only as
// many whole characters as fit in `limit` bytes.
std::string wideToNarrowLossy(std::wstring_view text, std::size_t limit = static_cast<std::size_t>(-1));

}  // namespace standin
