// Fuzz target: the text conversions between UTF-8, wide text and numbers.
//
// The first input byte picks the conversion; the rest is its input. Besides not crashing, each
// conversion must keep its contract: utf8_to_wide yields only Unicode scalar values,
// wide_to_utf8 yields UTF-8 that decodes back to the scalar values it was given, and the number
// conversions either give a value that prints back to the same number or throw runtime_error.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fuzz_check.h"
#include "values/text_conversion.h"

namespace {

bool isScalarValue(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

std::wstring wideFromBytes(const std::uint8_t* data, std::size_t size) {
  std::wstring text(size / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), data, text.size() * sizeof(wchar_t));
  return text;
}

// Wide text made of one code unit per input byte, for the number parsers (digits, signs and
// letters are then easy for the fuzzer to reach).
std::wstring wideFromNarrow(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  for (std::size_t i = 0; i < size; ++i) text += static_cast<wchar_t>(data[i]);
  return text;
}

void checkUtf8ToWide(const std::uint8_t* data, std::size_t size) {
  const std::wstring wide = utf8_to_wide(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(wide.size() <= size);
  for (const wchar_t c : wide) FUZZ_CHECK(isScalarValue(static_cast<std::uint32_t>(c)));
  // What was decoded encodes and decodes to itself.
  FUZZ_CHECK(utf8_to_wide(wide_to_utf8(wide)) == wide);
}

void checkWideToUtf8(const std::uint8_t* data, std::size_t size) {
  const std::wstring wide = wideFromBytes(data, size);
  const std::string utf8 = wide_to_utf8(wide);
  std::wstring kept;
  for (const wchar_t c : wide)
    if (isScalarValue(static_cast<std::uint32_t>(c))) kept += c;
  FUZZ_CHECK(utf8_to_wide(utf8) == kept);
}

void checkWideToInt(const std::uint8_t* data, std::size_t size) {
  const std::wstring text = wideFromNarrow(data, size);
  std::int32_t value = 0;
  try {
    value = wide_to_int(text);
  } catch (const std::runtime_error&) {
    return;
  }
  if (text == L"true") {
    FUZZ_CHECK(value == 1);
  } else if (text.empty() || text == L"false") {
    FUZZ_CHECK(value == 0);
  } else {
    // An accepted text is a decimal number in the 32-bit range, perhaps with leading blanks and a
    // sign: parsing the printed value gives the same number.
    FUZZ_CHECK(wide_to_int(std::to_wstring(value)) == value);
    FUZZ_CHECK(text.find(L'\0') == std::wstring::npos);
  }
}

void checkWideToDouble(const std::uint8_t* data, std::size_t size) {
  const std::wstring text = wideFromNarrow(data, size);
  double value = 0;
  try {
    value = wide_to_double(text);
  } catch (const std::runtime_error&) {
    return;
  }
  FUZZ_CHECK(text.find(L'\0') == std::wstring::npos);
  // Subnormal values may not survive printing with 17 digits; normal ones and zero do.
  if (std::isnormal(value) || value == 0) {
    wchar_t printed[64];
    std::swprintf(printed, 64, L"%.17g", value);
    FUZZ_CHECK(wide_to_double(printed) == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  ++data;
  --size;
  switch (selector % 4) {
    case 0: checkUtf8ToWide(data, size); break;
    case 1: checkWideToUtf8(data, size); break;
    case 2: checkWideToInt(data, size); break;
    case 3: checkWideToDouble(data, size); break;
  }
  return 0;
}
