// TupleValue: one tuple of element numbers and one value, in the host's 16-byte value record.
//
// A handler's callers fill a TupleValue before OrmixIOHandler::assignValue and read it after
// OrmixIOHandler::nextValue. The value record `value` is the exact record the host's value
// operations read and write: a double or a signed 32-bit integer at offset 0 for the numeric kinds,
// {length, reserved, pointer} for text (kind 4), where the pointer normally designates `text`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/ormix_interface.h"

// Storage kinds as the value layer keeps them: the host's element storage (3) travels as 2.
enum ValueKind : std::int32_t { kKindDouble = 1, kKindInteger = 2, kKindBoolean = 3, kKindText = 4 };

class TupleValue {
 public:
  using HostValue = ormixifc_2_21::HostValue;

  static constexpr int kMaxTuple = 32;
  static constexpr std::int32_t kMinCapacity = 1024;
  static constexpr std::int32_t kMaxCapacity = 1048576;
  // convertTo(kKindText) formats numbers into at most this many characters (terminator included).
  static constexpr std::int32_t kNumberTextCapacity = 64;

  TupleValue() = default;
  TupleValue(std::int32_t kind, std::int32_t capacity, std::int64_t option = 0) { init(kind, capacity, option); }
  // Copies own their text: a copy's records point into the copy's buffer, not the original's.
  TupleValue(const TupleValue& other);
  TupleValue& operator=(const TupleValue& other);

  // Sets the kind (3 becomes 2) and the capacity (clamped to 1024..1048576). Kind 4 allocates the
  // text buffer and makes `value` an empty text {capacity, buffer}; other kinds zero `value`.
  void init(std::int32_t kind, std::int32_t capacity, std::int64_t option = 0);
  // Changes the kind and keeps the text buffer: kind 4 points `value` at the buffer with an empty
  // text, the others zero `value`.
  void setKind(std::int32_t kind);
  // Makes the text buffer hold at least `characters` characters (never shrinks it).
  void reserveText(std::int32_t characters);
  // Readies `value` to receive a value: for text {capacity, buffer} with an empty text, otherwise 0.
  void prepareRead() { setKind(kind); }

  // Value setters: a double (kind 1), an integer (kind 2; stored sign-extended over 8 bytes), or a
  // text copied whole into the buffer, which grows beyond the capacity when needed (kind 4;
  // length = the text's characters).
  void setDouble(double v);
  void setInteger(std::int64_t v);
  void setText(std::wstring_view text);

  // Readers of `value` by the held kind. integer() reads the host's signed 32-bit integer.
  double number() const { return value.d; }
  std::int32_t integer() const { return value.i; }
  // The held text: up to its first NUL, at most `length` characters when that is positive.
  std::wstring_view textView() const;

  // Converts the held value to the target kind (1 double, 2 integer, 3 zero-or-one, 4 text) into
  // `converted` and returns it. Doubles round to the nearest integer, halves away from zero; text
  // parses with wide_to_double / wide_to_int (whose errors propagate); numbers format with "%g" or
  // "%lld" into the text buffer. Any other target leaves `converted` unchanged.
  const HostValue& convertTo(std::int32_t target);

  std::int32_t tuple[kMaxTuple] = {};  // element of each free index; 0 beyond the free dimension
  HostValue value{};                   // the record the host reads and writes
  HostValue converted{};               // the result of convertTo
  std::wstring text;                   // text buffer, `capacity` characters for kind 4
  std::int32_t kind = 0;               // 1, 2 or 4
  wchar_t* conversionText = nullptr;   // where convertTo wrote its text
  std::int32_t capacity = kMinCapacity;
  std::int64_t option = 0;  // always 0 in this system
  std::wstring wideScratch;
  std::string narrowScratch;

 private:
  void repoint(const TupleValue& from);
};
