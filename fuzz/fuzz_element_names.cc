// Fuzz target: the cleaning of element names before they are looked up or created in a set.
//
// The input is taken as UTF-8 (first byte even) or as raw 32-bit code units (first byte odd). The
// cleaned name must be at most 255 characters, hold no control character, be empty exactly when
// the input is blanks only, and otherwise be the input's text from its first non-blank character
// on, with control characters turned into spaces.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "values/ormix_io_handler.h"
#include "values/text_conversion.h"

namespace {

bool isBlank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\f' || c == L'\v' || c == 0xFEFF;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool raw = data[0] & 1;
  ++data;
  --size;
  std::wstring input;
  if (raw) {
    input.assign(size / sizeof(wchar_t), L'\0');
    std::memcpy(input.data(), data, input.size() * sizeof(wchar_t));
  } else {
    input = utf8_to_wide(reinterpret_cast<const char*>(data), size);
  }

  std::wstring name = input;
  cleanElementName(name);

  FUZZ_CHECK(name.size() <= 255);
  for (const wchar_t c : name) FUZZ_CHECK(static_cast<std::uint32_t>(c) >= 32);

  std::size_t first = 0;
  while (first < input.size() && isBlank(input[first])) ++first;
  if (first == input.size()) {
    FUZZ_CHECK(name.empty());
    return 0;
  }
  FUZZ_CHECK(!name.empty());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const wchar_t original = input[first + i];
    FUZZ_CHECK(name[i] == (static_cast<std::uint32_t>(original) < 32 ? L' ' : original));
  }
  // Nothing but blanks was dropped at the end, unless the name was cut to 255 characters.
  if (name.size() < 255) {
    for (std::size_t i = first + name.size(); i < input.size(); ++i) FUZZ_CHECK(isBlank(input[i]));
  }
  return 0;
}
