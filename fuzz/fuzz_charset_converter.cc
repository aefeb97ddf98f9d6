// Fuzz target: CharSetConverter over arbitrary bytes between pairs of character sets, stateful
// ones included, reusing one converter for several conversions as the converting interface
// classes do.
//
// Input: byte 0 picks the source set, byte 1 the target set, byte 2 the conversion overload; the
// rest is the text. Every conversion either succeeds or throws CharSetConverter::Exception; after
// a failure the converter must still convert a plain ASCII text correctly (its descriptor is back
// in the initial state), and UTF-8 that converts to wide text must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "fuzz_check.h"
#include "host/charset_converter.h"

using ormixifc_Common::CharSetConverter;

namespace {

const char* const kSets[] = {"UTF8",        "UTF32LE",   "UTF-16", "UTF-7",       "ISO-8859-1", "CP1252",
                             "ISO-8859-15", "SHIFT_JIS", "EUC-JP", "ISO-2022-JP", "GB18030",    "ASCII"};
constexpr std::size_t kSetCount = std::size(kSets);

bool isAsciiCompatible(const char* set) {
  return std::strcmp(set, "UTF32LE") != 0 && std::strcmp(set, "UTF-16") != 0 && std::strcmp(set, "UTF-7") != 0;
}

// A text that every ASCII-compatible pair converts to itself.
void checkStillWorks(CharSetConverter& converter, const char* from, const char* to) {
  if (!isAsciiCompatible(from) || !isAsciiCompatible(to)) return;
  std::string out;
  converter.convert("Amsterdam", 9, out);
  FUZZ_CHECK(out == "Amsterdam");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const char* from = kSets[data[0] % kSetCount];
  const char* to = kSets[data[1] % kSetCount];
  const int overload = data[2] % 3;
  const char* text = reinterpret_cast<const char*>(data + 3);
  const std::size_t length = size - 3;

  CharSetConverter converter;
  if (!converter.open(from, to)) return 0;
  for (int round = 0; round < 2; ++round) {
    try {
      switch (overload) {
        case 0: {
          std::string out;
          converter.convert(text, length, out);
          break;
        }
        case 1: {
          std::wstring out;
          converter.convert(text, length, out);
          break;
        }
        case 2: {
          std::wstring wide(length / sizeof(wchar_t), L'\0');
          std::memcpy(wide.data(), text, wide.size() * sizeof(wchar_t));
          std::string out;
          converter.convert(wide.data(), wide.size(), out);
          break;
        }
      }
    } catch (const CharSetConverter::Exception&) {
      checkStillWorks(converter, from, to);
    }
  }

  // UTF-8 to wide text and back, as the converting interface classes do for every name.
  CharSetConverter toWide;
  CharSetConverter toUtf8;
  FUZZ_CHECK(toWide.open(ormixifc_Common::kUtf8CharSet, ormixifc_Common::kWideCharSet));
  FUZZ_CHECK(toUtf8.open(ormixifc_Common::kWideCharSet, ormixifc_Common::kUtf8CharSet));
  std::wstring wide;
  try {
    toWide.convert(text, length, wide);
  } catch (const CharSetConverter::Exception&) {
    return 0;
  }
  std::string back;
  toUtf8.convert(wide.data(), wide.size(), back);
  FUZZ_CHECK(back == std::string(text, length));
  return 0;
}
