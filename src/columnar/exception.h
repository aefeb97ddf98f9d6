// Exception of the columnar layer: one message kept as UTF-8 and as wide text.
#pragma once

#include <exception>
#include <string>

namespace arrow4cxx {

// Thrown only where a table cannot be built (ArrowTable::finish); readers and writers report
// failures through their return values and lastError instead.
class Exception : public std::exception {
 public:
  explicit Exception(std::string utf8Message);
  explicit Exception(std::wstring wideMessage);
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  ~Exception() override = default;

  // The message as UTF-8.
  const char* what() const noexcept override;
  // The message as wide text (one code point per wchar_t).
  virtual const std::wstring& wwhat() const noexcept;

 private:
  // Both forms are made at construction, so that the accessors never allocate.
  std::string utf8_;
  std::wstring wide_;
};

// Conversions between UTF-8 and wide text. Malformed input (invalid UTF-8 sequences, surrogate
// or out-of-range code points) becomes U+FFFD, so that no message is lost as a whole.
std::string wideToUtf8(const std::wstring& wide);
std::wstring utf8ToWide(const std::string& utf8);

}  // namespace arrow4cxx
