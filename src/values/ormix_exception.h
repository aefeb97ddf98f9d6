// The system's two exception types.
//
// OrmixException carries a host error (its code is the host's error code); OrmixPyException marks
// an error found by the system itself and always carries code 100. The module turns each into the
// Python class of the same name with args == (message, code).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class OrmixException : public std::exception {
 public:
  // The wide text is encoded as UTF-8; code points above U+10FFFF and surrogates are dropped.
  OrmixException(std::int32_t code, const std::wstring& message);
  OrmixException(std::int32_t code, std::string message) : code_(code), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  std::int32_t code() const noexcept { return code_; }

 private:
  std::int32_t code_;
  std::string message_;
};

class OrmixPyException : public OrmixException {
 public:
  static constexpr std::int32_t kCode = 100;
  OrmixPyException(std::int32_t code, std::string message) : OrmixException(code, std::move(message)) {}
  explicit OrmixPyException(std::string message) : OrmixException(kCode, std::move(message)) {}
};
