/*
 * Converts text between UTF-8 and wide text and builds the exception that carries a message in
 * both forms. wideToUtf8 encodes each wchar_t as one code point through appendUtf8. utf8ToWide
 * reads a lead byte, gathers its continuation bytes and puts U+FFFD in place of any overlong,
 * surrogate, out-of-range or truncated sequence. Each Exception constructor keeps the form it is
 * given and derives the other, so what and wwhat only return stored strings.
 */
#include "columnar/exception.h"

#include <cstdint>
#include <utility>

namespace arrow4cxx {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

void appendUtf8(std::string& out, char32_t c) {
  // Replacing invalid values first keeps the branches below from encoding surrogates or lead bytes
  // above 0xF4; for example 0x110000 comes out as EF BF BD.
  if (!isScalarValue(c)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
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

}  // namespace

std::string wideToUtf8(const std::wstring& wide) {
  std::string out;
  // Each code unit gives at least one byte, so the wide length is a lower bound on the output
  // size.
  out.reserve(wide.size());
  for (wchar_t w : wide) appendUtf8(out, static_cast<char32_t>(static_cast<std::uint32_t>(w)));
  return out;
}

std::wstring utf8ToWide(const std::string& utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = p + utf8.size();
  while (p < end) {
    unsigned char lead = *p;
    int extra;
    char32_t c;
    if (lead < 0x80) {
      extra = 0;
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      c = lead & 0x07;
    } else {
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++p;
      continue;
    }
    const unsigned char* q = p + 1;
    int taken = 0;
    // Stops at the first byte that is not a continuation, which then starts the next character: E2
    // 82 41 gives U+FFFD followed by 'A'.
    while (taken < extra && q < end && (*q & 0xC0) == 0x80) {
      c = (c << 6) | (*q & 0x3F);
      ++q;
      ++taken;
    }
    // Overlong forms, surrogates and truncated sequences are replaced, consuming the bytes read.
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // E0 80 80 decodes to 0, below the three-byte minimum 0x800, and ED A0 80 decodes to the
    // surrogate 0xD800; both become U+FFFD.
    if (taken < extra || c < kMinimum[extra] || !isScalarValue(c)) c = kReplacement;
    out.push_back(static_cast<wchar_t>(c));
    p = q;
  }
  return out;
}

// utf8_ is declared before wide_, so it is already filled when utf8ToWide reads it.
Exception::Exception(std::string utf8Message) : utf8_(std::move(utf8Message)), wide_(utf8ToWide(utf8_)) {}

// utf8_ is initialised first, so wideMessage is converted before it is moved into wide_.
Exception::Exception(std::wstring wideMessage) : utf8_(wideToUtf8(wideMessage)), wide_(std::move(wideMessage)) {}

const char* Exception::what() const noexcept { return utf8_.c_str(); }

const std::wstring& Exception::wwhat() const noexcept { return wide_; }

}  // namespace arrow4cxx
