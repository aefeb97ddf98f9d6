// What the entries_*.cc files share: the runtime, the text conversions between the caller's
// character type and the runtime's wide text, and the value helpers used by more than one group
// of entry points. Each helper that fails sets the last error and returns 0 (false or null).
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "entries.h"
#include "runtime.h"

namespace standin {

inline Runtime& rt() { return Runtime::get(); }

// Fails with 107 (invalid argument); returns 0 so that callers can `return invalid(...)`.
inline int invalid(const Text& message) { return rt().fail(ormix_capi::kErrInvalidArgument, message); }

// ---- Text in the caller's character type ----

template <class Chr>
struct Io;

template <>
struct Io<wchar_t> {
  static bool decode(const wchar_t* s, std::size_t n, Text& out) {
    out.assign(s, n);
    return true;
  }
  static bool encodeCut(const Text& text, std::size_t limit, std::wstring& out, std::size_t& full) {
    full = text.size();
    out.assign(text, 0, std::min(limit, full));
    return true;
  }
  static std::wstring lossyCut(const Text& text, std::size_t limit) {
    return text.substr(0, std::min(limit, text.size()));
  }
};

template <>
struct Io<char> {
  static bool decode(const char* s, std::size_t n, Text& out) { return narrowToWide(std::string_view(s, n), out); }
  static bool encodeCut(const Text& text, std::size_t limit, std::string& out, std::size_t& full) {
    return wideToNarrowCut(text, limit, out, full);
  }
  static std::string lossyCut(const Text& text, std::size_t limit) { return wideToNarrowLossy(text, limit); }
};

inline Text codeSetComplaint() { return L"the code set " + quote(widen(localeCodeSet())); }

// A zero-terminated input text.
template <class Chr>
bool readText(const Chr* s, Text& out, const Text& what) {
  if (s == nullptr) return invalid(L"No text was given for " + what);
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  if (!Io<Chr>::decode(s, n, out)) return invalid(what + L" is not valid text in " + codeSetComplaint());
  return true;
}

// An input text record: up to the first NUL, and at most `length` characters when that is positive.
template <class Chr>
bool readRecordText(const Chr* data, std::int32_t length, Text& out, const Text& what) {
  out.clear();
  if (data == nullptr) return true;
  std::size_t n = 0;
  while ((length <= 0 || n < static_cast<std::size_t>(length)) && data[n] != 0) ++n;
  if (!Io<Chr>::decode(data, n, out)) return invalid(what + L" is not valid text in " + codeSetComplaint());
  return true;
}

// An output text: at most capacity - 1 characters and a NUL into `data`, and the full length + 1
// into `length`. The capacity comes in through `length`; a null `data` has no room.
template <class Chr>
bool writeText(const Text& text, Chr* data, std::int32_t& length, const Text& what) {
  const std::int32_t capacity = data != nullptr ? length : 0;
  const std::size_t limit = capacity > 0 ? static_cast<std::size_t>(capacity) - 1 : 0;
  std::basic_string<Chr> out;
  std::size_t full = 0;
  if (!Io<Chr>::encodeCut(text, limit, out, full)) {
    return rt().fail(ormix_capi::kErrInvalidValue, what + L" cannot be represented in " + codeSetComplaint());
  }
  if (capacity > 0) {
    std::copy(out.begin(), out.end(), data);
    data[out.size()] = 0;
  }
  length = full + 1 > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(full + 1);
  return true;
}

template <class Chr>
bool writeString(ormix_capi::HostStringT<Chr>* record, const Text& text, const Text& what) {
  if (record == nullptr) return invalid(L"No text record was given for " + what);
  return writeText(text, record->data, record->length, what);
}

// Returned text pointers stay valid until the next call of the same entry point.
template <class Chr>
const Chr* keepText(std::basic_string<Chr>& buffer, const Text& text) {
  buffer = Io<Chr>::lossyCut(text, static_cast<std::size_t>(-1));
  return buffer.c_str();
}

// ---- Data handles ----

// The identifier whose data a handle reaches: the set of an index, else the identifier itself.
inline Identifier& dataOf(Handle& h) { return h.identifier->isSetLike() ? *h.identifier->asSet() : *h.identifier; }

// A value read from a caller's record, checked against the identifier's storage.
struct Incoming {
  double number = 0;
  Text text;
};

// Stores a value of a parameter-like identifier; a value equal to the default is not stored.
// Returns whether the data changed.
bool storeValue(Identifier& data, const std::int32_t* tuple, Incoming& in);

}  // namespace standin
