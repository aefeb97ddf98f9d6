/*
 * Implements TupleValue's buffer handling and its conversions. The records `value` and `converted`
 * may point into the object's own `text`, so every step that copies the object or moves the buffer
 * re-aims those pointers: the copy constructor and assignment go through repoint, and growth goes
 * through reserveText. init and setKind prepare `value` for a kind, and the setters fill it.
 * convertTo writes a result into `converted`, formatting numbers into `text` when the target is
 * text.
 */
#include "values/tuple_value.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "values/text_conversion.h"

namespace {

// Capacities below 1024 become 1024 and those above 1048576 become 1048576; for example, 500 gives
// 1024.
std::int32_t clampCapacity(std::int32_t capacity) {
  return std::clamp(capacity, TupleValue::kMinCapacity, TupleValue::kMaxCapacity);
}

void storeInteger(ormixifc_2_21::HostValue& record, std::int64_t v) {
  // The host reads 32 bits at offset 0; the rest of the 8 bytes carries the sign so that the record
  // also reads as a 64-bit integer.
  std::memcpy(&record, &v, sizeof v);
}

}  // namespace

TupleValue::TupleValue(const TupleValue& other)
    : value(other.value),
      converted(other.converted),
      text(other.text),
      kind(other.kind),
      capacity(other.capacity),
      option(other.option),
      wideScratch(other.wideScratch),
      narrowScratch(other.narrowScratch) {
  // The tuple array is copied in the body, and repoint runs last, after `text` already holds the
  // copy, so the mapped pointers land in this object's buffer.
  std::copy(std::begin(other.tuple), std::end(other.tuple), std::begin(tuple));
  // Pointers that designated the other object's buffer move to the same offset in this buffer;
  // pointers elsewhere, such as a caller's own buffer, are kept as they are.
  repoint(other);
}

TupleValue& TupleValue::operator=(const TupleValue& other) {
  // Self-assignment leaves the object as it is.
  if (this == &other) return *this;
  std::copy(std::begin(other.tuple), std::end(other.tuple), std::begin(tuple));
  value = other.value;
  converted = other.converted;
  text = other.text;
  kind = other.kind;
  capacity = other.capacity;
  option = other.option;
  wideScratch = other.wideScratch;
  narrowScratch = other.narrowScratch;
  // conversionText is not in the list above; repoint sets it from the other object's pointer,
  // mapped into this buffer.
  repoint(other);
  return *this;
}

// Pointers that designated the other object's text buffer now designate this one's.
void TupleValue::repoint(const TupleValue& from) {
  const wchar_t* begin = from.text.data();
  const wchar_t* end = begin + from.text.size();
  auto map = [&](wchar_t* p) -> wchar_t* {
    // Only pointers within [begin, end) of the other buffer are mapped; for example, a pointer 5
    // characters into the other text becomes text.data() + 5.
    if (p == nullptr || p < begin || p >= end) return p;
    return text.data() + (p - begin);
  };
  // value.data is treated as a pointer only for the text kind; the numeric kinds hold a number in
  // the record.
  if (kind == kKindText) value.data = map(value.data);
  converted.data = map(converted.data);
  conversionText = map(from.conversionText);
}

void TupleValue::init(std::int32_t k, std::int32_t cap, std::int64_t opt) {
  capacity = clampCapacity(cap);
  option = opt;
  conversionText = nullptr;
  converted = HostValue{};
  // The host's element storage 3 is kept as kind 2.
  kind = (k == 3) ? kKindInteger : k;
  // For text, the buffer is rebuilt at exactly `capacity` NULs, so the reserveText in setKind
  // below finds it large enough.
  if (kind == kKindText) text.assign(static_cast<std::size_t>(capacity), L'\0');
  setKind(kind);
}

void TupleValue::setKind(std::int32_t k) {
  kind = (k == 3) ? kKindInteger : k;
  value = HostValue{};
  if (kind == kKindText) {
    reserveText(capacity);
    // text[0] exists because reserveText always leaves at least one character.
    text[0] = L'\0';
    // The length here is room, not a text length; setText later stores the text's own length, and
    // textView treats a positive length as a bound.
    value.text.length = capacity;
    value.data = text.data();
  }
}

void TupleValue::reserveText(std::int32_t characters) {
  // Never below one character, so text[0] stays addressable.
  if (characters < 1) characters = 1;
  if (text.size() >= static_cast<std::size_t>(characters)) return;
  // Growing moves the buffer; records that pointed into it follow.
  const wchar_t* old = text.data();
  const std::size_t oldSize = text.size();
  // resize may reallocate, which is why `old` and `oldSize` were taken before it.
  text.resize(static_cast<std::size_t>(characters), L'\0');
  auto follow = [&](wchar_t*& p) {
    // An oldSize of 0 means there was no buffer for anything to point into.
    if (p != nullptr && oldSize != 0 && p >= old && p < old + oldSize) p = text.data() + (p - old);
  };
  if (kind == kKindText) follow(value.data);
  follow(converted.data);
  follow(conversionText);
}

void TupleValue::setDouble(double v) {
  value = HostValue{};
  value.d = v;
}

void TupleValue::setInteger(std::int64_t v) {
  value = HostValue{};
  storeInteger(value, v);
}

void TupleValue::setText(std::wstring_view t) {
  // The buffer grows to hold the whole text: a text is never cut to the capacity.
  reserveText(std::max(capacity, static_cast<std::int32_t>(std::min<std::size_t>(t.size() + 1, INT32_MAX))));
  // The min only cuts when the text did not fit even after growing, that is, at the INT32_MAX cap.
  const std::size_t n = std::min(t.size(), text.size() - 1);
  std::wmemcpy(text.data(), t.data(), n);
  text[n] = L'\0';
  value = HostValue{};
  value.text.length = static_cast<std::int32_t>(n);
  value.data = text.data();
}

std::wstring_view TupleValue::textView() const {
  if (value.data == nullptr) return {};
  const std::int32_t length = value.text.length;
  // With a positive length the scan stops at that many characters even without a NUL; otherwise it
  // runs to the NUL.
  const std::size_t n = length > 0 ? wcsnlen(value.data, static_cast<std::size_t>(length)) : std::wcslen(value.data);
  return {value.data, n};
}

const TupleValue::HostValue& TupleValue::convertTo(std::int32_t target) {
  // Targets outside 1..4 return the previous result untouched.
  if (target < kKindDouble || target > kKindText) return converted;
  // Formats a number as text into the text buffer, widened character by character.
  auto formatted = [&](const char* format, auto number) {
    char narrow[kNumberTextCapacity];
    // snprintf returns the length it would have written, which may exceed the buffer, or a
    // negative value on error; the clamp turns these into the 0..63 characters actually held.
    int written = std::snprintf(narrow, sizeof narrow, format, number);
    written = std::clamp(written, 0, kNumberTextCapacity - 1);
    reserveText(kNumberTextCapacity);
    // Each byte becomes the wide character of the same unsigned value, 0..255.
    for (int i = 0; i < written; ++i) text[static_cast<std::size_t>(i)] = static_cast<unsigned char>(narrow[i]);
    text[static_cast<std::size_t>(written)] = L'\0';
    converted = HostValue{};
    converted.text.length = written;
    converted.data = text.data();
    conversionText = text.data();
  };
  switch (kind) {
    case kKindDouble: {
      const double d = value.d;
      switch (target) {
        case kKindDouble: converted = value; break;
        case kKindInteger:
          converted = HostValue{};
          // llround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
          storeInteger(converted, static_cast<std::int32_t>(std::llround(d)));
          break;
        case kKindBoolean:
          converted = HostValue{};
          // Any non-zero value, NaN included, gives 1; only 0.0 and -0.0 give 0.
          storeInteger(converted, d != 0.0 || std::isnan(d) ? 1 : 0);
          break;
        case kKindText: formatted("%g", d); break;
      }
      break;
    }
    case kKindInteger: {
      // Reads only the 32-bit integer at offset 0 of the record.
      const std::int32_t v = value.i;
      switch (target) {
        case kKindDouble:
          converted = HostValue{};
          converted.d = static_cast<double>(v);
          break;
        case kKindInteger:
          converted = HostValue{};
          storeInteger(converted, v);
          break;
        case kKindBoolean:
          converted = HostValue{};
          storeInteger(converted, v != 0 ? 1 : 0);
          break;
        case kKindText: formatted("%lld", static_cast<long long>(v)); break;
      }
      break;
    }
    case kKindText: {
      switch (target) {
        case kKindDouble: {
          const double d = wide_to_double(std::wstring(textView()));
          converted = HostValue{};
          converted.d = d;
          break;
        }
        case kKindInteger: {
          const std::int32_t v = wide_to_int(std::wstring(textView()));
          converted = HostValue{};
          storeInteger(converted, v);
          break;
        }
        case kKindBoolean:
          converted = HostValue{};
          // For text the truth value depends only on whether the record has a buffer pointer, not
          // on the characters in it.
          storeInteger(converted, value.data != nullptr ? 1 : 0);
          break;
        case kKindText: converted = value; break;
      }
      break;
    }
    default: break;
  }
  return converted;
}
