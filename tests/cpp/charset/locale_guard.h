// Restores the process's LC_CTYPE locale and the environment variable LANG when a test ends.
#pragma once

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

namespace test {

class LocaleGuard {
 public:
  LocaleGuard() : ctype_(std::setlocale(LC_CTYPE, nullptr)) {
    if (const char* lang = std::getenv("LANG")) lang_ = lang;
  }
  ~LocaleGuard() {
    std::setlocale(LC_CTYPE, ctype_.c_str());
    if (lang_) {
      ::setenv("LANG", lang_->c_str(), 1);
    } else {
      ::unsetenv("LANG");
    }
  }
  LocaleGuard(const LocaleGuard&) = delete;
  LocaleGuard& operator=(const LocaleGuard&) = delete;

 private:
  std::string ctype_;
  std::optional<std::string> lang_;
};

}  // namespace test
