// Names of parameterised test cases, so that test names (ctest -N, --gtest_list_tests) and failure
// reports say which case ran: "Cases/WideToInt.ParsesWholeTextOrThrows/refuses_12abc" rather than
// ".../9" with the parameter printed as raw bytes. gtest takes only letters, digits and '_' there.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace test_support {

// `text` as a case name: letters and digits kept, a minus sign before a number written "minus", each
// run of other characters one '_' ("1.5" -> "1_5", " 12" -> "_12", "-1e3" -> "minus1e3", "en_US.UTF-8@"
// -> "en_US_UTF_8_"); "empty" for an empty text.
template <class Chr>
std::string caseName(std::basic_string_view<Chr> text) {
  const auto alnum = [](Chr c) {
    const auto code = static_cast<unsigned long>(c);
    return code < 0x80 && std::isalnum(static_cast<int>(code)) != 0;
  };
  const auto digit = [](Chr c) { return c >= Chr('0') && c <= Chr('9'); };
  std::string name;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Chr c = text[i];
    if (alnum(c)) {
      name.push_back(static_cast<char>(c));
    } else if (c == Chr('-') && i + 1 < text.size() && digit(text[i + 1]) && (i == 0 || !alnum(text[i - 1]))) {
      name += "minus";
    } else if (name.empty() || name.back() != '_') {
      name.push_back('_');
    }
  }
  return name.empty() ? "empty" : name;
}
inline std::string caseName(const char* text) { return caseName(std::string_view(text)); }
inline std::string caseName(const std::string& text) { return caseName(std::string_view(text)); }
inline std::string caseName(const std::wstring& text) { return caseName(std::wstring_view(text)); }

// The name generator of cases that carry their own name in a member `name`.
struct NameMember {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return caseName(info.param.name);
  }
};

// The name generator of typed tests whose types name themselves: `static constexpr const char*
// kName` in each type.
struct TypeName {
  template <class T>
  static std::string GetName(int) {
    return T::kName;
  }
};

}  // namespace test_support
