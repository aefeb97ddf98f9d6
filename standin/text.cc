/*
 * Converts text between the runtime's wide strings and what callers hand in: UTF-8, and the
 * process locale's code set for narrow entry points. UTF-8 is coded by hand in appendUtf8 and
 * fromUtf8. Locale conversions go through iconv descriptors, which descriptor() opens once per
 * code set name and keeps in a process-wide cache. Each locale conversion first asks
 * localeCodeSet, so a locale change picks up another cached descriptor. The cut and lossy
 * narrowings first try a whole conversion, then fall back to one character at a time, which keeps
 * them from splitting a multi-byte character.
 */
#include "text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace standin {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// A Unicode scalar value is at most U+10FFFF and is not a surrogate (U+D800..U+DFFF).
bool isScalarValue(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

void appendUtf8(std::string& out, std::uint32_t c) {
  // Non-scalar input is written as U+FFFD, so the output is always valid UTF-8.
  if (!isScalarValue(c)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // Example: 0xE9 takes this two-byte branch, giving 0xC0|3 = 0xC3 and then 0x80|0x29 = 0xA9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The code set part of a locale name ("en_US.UTF-8@euro" -> "UTF-8"), empty when there is none.
std::string codeSetOfLocaleName(const char* name) {
  if (name == nullptr) return {};
  const char* dot = std::strchr(name, '.');
  // A name without a dot (such as "C"), or one ending in a dot, yields empty, so localeCodeSet
  // moves on to its next source.
  if (dot == nullptr || dot[1] == '\0') return {};
  std::string set(dot + 1);
  const auto at = set.find('@');
  if (at != std::string::npos && at + 1 < set.size()) set.resize(at);
  return set;
}

// Conversion descriptors, opened once per code set and kept for the life of the library. Callers
// hold the runtime's lock, so the descriptors are never used by two threads at once.
struct Converters {
  // One map per direction, keyed by code set name; the destructor closes every descriptor when
  // static storage is torn down.
  std::map<std::string, iconv_t> toWide, fromWide;
  ~Converters() {
    for (auto& [name, cd] : toWide) iconv_close(cd);
    for (auto& [name, cd] : fromWide) iconv_close(cd);
  }
};

Converters& converters() {
  static Converters c;
  return c;
}

iconv_t descriptor(bool toWide) {
  // The key is the code set at this moment, so a locale switched between calls gets its own
  // descriptor. Cached descriptors are reused across calls, which is why the shift state is reset
  // before returning.
  const std::string set = localeCodeSet();
  auto& cache = toWide ? converters().toWide : converters().fromWide;
  auto it = cache.find(set);
  if (it == cache.end()) {
    iconv_t cd = toWide ? iconv_open("UTF-32LE", set.c_str()) : iconv_open(set.c_str(), "UTF-32LE");
    // iconv_open signals failure with (iconv_t)-1.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      // An unknown code set name: treat the text as ASCII rather than guess.
      cd = toWide ? iconv_open("UTF-32LE", "ASCII") : iconv_open("ASCII", "UTF-32LE");
      // If even ASCII cannot be opened, -1 goes back uncached and the callers report failure; a
      // later call tries to open again.
      if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
    }
    // The ASCII fallback is cached under the unknown name, so it is opened only once.
    it = cache.emplace(set, cd).first;
  }
  iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
  return it->second;
}

// Converts `text` (wide) in one go; false on a character the code set cannot hold.
bool convertFromWide(iconv_t cd, std::wstring_view text, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  // The wide characters' storage is read as UTF-32LE input. Four output bytes per character plus
  // slack is a first guess, and E2BIG doubles the buffer.
  std::string buffer(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
  std::size_t inLeft = text.size() * sizeof(wchar_t);
  char* outPtr = buffer.data();
  std::size_t outLeft = buffer.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) continue;
    // Any other error, such as EILSEQ for a character the code set lacks, ends with false while
    // out is still empty.
    if (errno != E2BIG) return false;
    // The offset is taken before resizing because resizing may move the buffer; outPtr is then
    // rebuilt from it.
    const std::size_t used = buffer.size() - outLeft;
    buffer.resize(buffer.size() * 2);
    outPtr = buffer.data() + used;
    outLeft = buffer.size() - used;
  }
  // The null-input call writes any closing shift sequence a stateful code set needs, with the same
  // growth rule.
  while (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
    if (errno != E2BIG) return false;
    const std::size_t used = buffer.size() - outLeft;
    buffer.resize(buffer.size() * 2);
    outPtr = buffer.data() + used;
    outLeft = buffer.size() - used;
  }
  // Trims the unused tail so out holds exactly the converted bytes.
  buffer.resize(buffer.size() - outLeft);
  out = std::move(buffer);
  return true;
}

}  // namespace

std::string toUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  // Each wide character is taken as one code point. No surrogate pairs are joined; each surrogate
  // becomes U+FFFD.
  for (wchar_t c : text) appendUtf8(out, static_cast<std::uint32_t>(c));
  return out;
}

bool fromUtf8(std::string_view bytes, Text& out) {
  out.clear();
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::uint32_t c;
    int extra;
    // The lead byte sets the sequence length. 0xC0 and 0xC1 (only overlong forms), 0xF5 and above
    // (beyond U+10FFFF), and stray continuation bytes 0x80..0xBF are all rejected.
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if (b >= 0xC2 && b < 0xE0) {
      c = b & 0x1F;
      extra = 1;
    } else if (b >= 0xE0 && b < 0xF0) {
      c = b & 0x0F;
      extra = 2;
    } else if (b >= 0xF0 && b < 0xF5) {
      c = b & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // All continuation bytes must lie inside the input: for i = 0 and extra = 1, the size must be
    // at least 2.
    if (extra > 0 && i + static_cast<std::size_t>(extra) >= bytes.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto cb = static_cast<unsigned char>(bytes[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    // The minimum code point per length rejects overlong forms: E0 80 80 decodes to 0, which is
    // below 0x800.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (c < kMin[extra] || !isScalarValue(c)) return false;
    out.push_back(static_cast<wchar_t>(c));
    i += 1 + extra;
  }
  return true;
}

Text fromUtf8OrReplace(std::string_view bytes) {
  Text out;
  if (fromUtf8(bytes, out)) return out;
  // Keep what decodes and mark each undecodable byte.
  out.clear();
  // Second pass: each sequence is decoded on its own, by the length its lead byte announces.
  // Example: "A\xFFB" gives A, U+FFFD, B; a lead byte 0xC3 at the very end does not fit and
  // becomes U+FFFD.
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t len = 1;
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0xC2 && b < 0xE0)
      len = 2;
    else if (b >= 0xE0 && b < 0xF0)
      len = 3;
    else if (b >= 0xF0 && b < 0xF5)
      len = 4;
    Text one;
    if (i + len <= bytes.size() && fromUtf8(bytes.substr(i, len), one)) {
      out += one;
      i += len;
    } else {
      // A bad sequence costs only one byte, so the valid bytes after it are still decoded.
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
    }
  }
  return out;
}

Text quote(std::wstring_view name) {
  Text out;
  out.reserve(name.size() + 2);
  out.push_back(L'\'');
  out.append(name);
  out.push_back(L'\'');
  return out;
}

std::string journalQuote(std::wstring_view text, std::size_t limit) {
  std::string out = "\"";
  // The limit counts wide characters, not output bytes.
  const std::size_t shown = text.size() < limit ? text.size() : limit;
  for (std::size_t i = 0; i < shown; ++i) {
    const auto c = static_cast<std::uint32_t>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        // Other control characters become two-digit hex escapes, e.g. 0x01 -> \x01.
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
          out += buf;
        } else {
          appendUtf8(out, c);
        }
    }
  }
  out += "\"";
  // Example: 250 characters with the default limit show the first 200, then ...(250 characters).
  if (shown < text.size()) out += "...(" + std::to_string(text.size()) + " characters)";
  return out;
}

// Copies each byte into one wide character, so only ASCII input keeps its meaning.
Text widen(std::string_view ascii) { return Text(ascii.begin(), ascii.end()); }

std::string localeCodeSet() {
  // setlocale with a null locale only queries the current LC_CTYPE name. nl_langinfo is the last
  // resort when neither name has a code set part, as with "C".
  std::string set = codeSetOfLocaleName(std::setlocale(LC_CTYPE, nullptr));
  if (set.empty()) set = codeSetOfLocaleName(std::getenv("LANG"));
  if (set.empty()) set = nl_langinfo(CODESET);
  return set;
}

bool narrowToWide(std::string_view bytes, Text& out) {
  out.clear();
  if (bytes.empty()) return true;
  iconv_t cd = descriptor(true);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // One code point per input byte is a first guess; on E2BIG the buffer doubles, keeping the
  // written offset as in convertFromWide.
  std::u32string buffer(bytes.size() + 4, U'\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* outPtr = reinterpret_cast<char*>(buffer.data());
  std::size_t outLeft = buffer.size() * sizeof(char32_t);
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) continue;
    // A sequence that is invalid or incomplete in the code set gives false, and out stays empty.
    if (errno != E2BIG) return false;
    const std::size_t used = buffer.size() * sizeof(char32_t) - outLeft;
    buffer.resize(buffer.size() * 2);
    outPtr = reinterpret_cast<char*>(buffer.data()) + used;
    outLeft = buffer.size() * sizeof(char32_t) - used;
  }
  // The bytes written, divided by four, give the number of code points produced.
  const std::size_t chars = (buffer.size() * sizeof(char32_t) - outLeft) / sizeof(char32_t);
  out.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(chars));
  return true;
}

bool wideToNarrow(std::wstring_view text, std::string& out) {
  iconv_t cd = descriptor(false);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  return convertFromWide(cd, text, out);
}

bool wideToNarrowCut(std::wstring_view text, std::size_t limit, std::string& out, std::size_t& fullLength) {
  // fullLength is the byte length of the complete conversion, even when out is cut afterwards.
  if (!wideToNarrow(text, out)) return false;
  fullLength = out.size();
  if (out.size() <= limit) return true;
  // Too long: keep the whole characters that fit, one character at a time.
  iconv_t cd = descriptor(false);
  // Converting one character at a time stops at the first character that would cross the limit, so
  // no multi-byte character is split. Example in a UTF-8 locale with limit 3: "aéb" is 4 bytes; a
  // (1) and é (2) fit, b would make 4, so out is "aé" and fullLength is 4.
  std::string kept, one;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!convertFromWide(cd, text.substr(i, 1), one)) return false;
    if (kept.size() + one.size() > limit) break;
    kept += one;
  }
  out = std::move(kept);
  return true;
}

std::string wideToNarrowLossy(std::wstring_view text, std::size_t limit) {
  std::string out;
  // Fast path: a whole conversion that fits is returned as it is.
  if (wideToNarrow(text, out) && out.size() <= limit) return out;
  iconv_t cd = descriptor(false);
  out.clear();
  std::string one;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without a usable descriptor, every character becomes '?'. The loop still stops at the first
    // character that would cross the limit.
    if (cd == reinterpret_cast<iconv_t>(-1) || !convertFromWide(cd, text.substr(i, 1), one)) one = "?";
    if (out.size() + one.size() > limit) break;
    out += one;
  }
  return out;
}

}  // namespace standin
