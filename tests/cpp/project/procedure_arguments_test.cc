/*
 * Tests make_run_arrays, which turns the registry's declared argument words and the caller's
 * values into two parallel arrays for a procedure run: one type word and one HostValue record per
 * declared argument. Types drop the identifier type bits, except that an element parameter given
 * by name is passed as text. Texts carry a terminator that their length counts, and arguments left
 * out get a zero value of their declared kind with their flags kept.
 */
#include "project/procedure_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

using ormix_project::make_run_arrays;
using ormix_project::ProcedureArgument;

// A double input, an integer input (an element parameter), a string input, and an optional
// string and integer: the words as the registry keeps them (identifier type in bits 16 and up).
const ormix_project::int_vector kWords = {30 << 16 | 0x11, 31 << 16 | 0x12, 32 << 16 | 0x14, 32 << 16 | 0x94,
                                          30 << 16 | 0xA2};

// Reads exactly text.length characters, so a counted terminator shows up as a trailing zero in the
// result.
std::wstring text_of(const ormixifc_2_21::HostValue& value) {
  return std::wstring(value.data, static_cast<std::size_t>(value.text.length));
}

TEST(ProcedureRunArrays, OneEntryPerDeclaredArgumentWithFlagsAndTheValuesKind) {
  // Four values for five declared words: 30 << 16 | 0x11 becomes type 0x11, and the fifth entry
  // comes from its declaration alone.
  auto run = make_run_arrays(kWords, {2.5, std::int32_t{-3}, std::wstring(L"abc"), std::wstring(L"x")});
  ASSERT_EQ(run.types.size(), 5u);
  ASSERT_EQ(run.values.size(), 5u);
  EXPECT_EQ(run.types, (std::vector<std::int32_t>{0x11, 0x12, 0x14, 0x94, 0xA2}));
  EXPECT_EQ(run.values[0].d, 2.5);
  EXPECT_EQ(run.values[1].i, -3);
  // Bytes 4-7 of an integer record stay 0, also for a negative value.
  EXPECT_EQ(reinterpret_cast<const std::int32_t*>(&run.values[1])[1], 0);
  // One character plus the counted terminator makes 2.
  EXPECT_EQ(run.values[3].text.length, 2);
}

TEST(ProcedureRunArrays, ElementGivenByNameIsPassedAsText) {
  auto run = make_run_arrays(kWords, {1.0, std::wstring(L"Paris"), std::wstring(L"")});
  // Giving the element parameter the name "Paris" switches its type to 0x14, and its record holds
  // the five letters and the terminator, length 6.
  EXPECT_EQ(run.types[1], 0x14);
  EXPECT_EQ(text_of(run.values[1]), std::wstring(L"Paris\0", 6));
}

struct TextCase {
  const char* name;
  std::wstring text;
  std::int32_t length;  // counted by the host, terminator included
};

class TextLength : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextLength, CountsTheTerminator) {
  const auto& c = GetParam();
  auto run = make_run_arrays({0x14}, {c.text});
  ASSERT_NE(run.values[0].data, nullptr);
  EXPECT_EQ(run.values[0].text.length, c.length);
  // The terminator sits at length - 1; for the empty text, with length 0, it is checked at index
  // 0.
  EXPECT_EQ(run.values[0].data[c.length > 0 ? c.length - 1 : 0], L'\0');
  EXPECT_EQ(std::wstring(run.values[0].data), c.text.substr(0, c.text.find(L'\0')));
}

// "ab\0" keeps length 3, so a text that already ends in zero gets no second terminator; 300
// characters give 301.
INSTANTIATE_TEST_SUITE_P(Cases, TextLength,
                         ::testing::Values(TextCase{"three_letters", L"abc", 4}, TextCase{"empty", L"", 0},
                                           TextCase{"ends_in_zero", std::wstring(L"ab\0", 3), 3},
                                           TextCase{"beyond_bmp", L"\U0001F600", 2},
                                           TextCase{"long", std::wstring(300, L'x'), 301}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProcedureRunArrays, ArgumentsLeftOutAreZeroOfTheirDeclaredKindAndFlags) {
  auto run = make_run_arrays(kWords, {1.0, std::int32_t{2}, std::wstring(L"s")});
  EXPECT_EQ(run.types[3], 0x94);
  EXPECT_EQ(run.types[4], 0xA2);
  EXPECT_EQ(run.values[4].i, 0);
  EXPECT_EQ(run.values[4].data, nullptr);
  // A text left out is the empty text, never a null pointer.
  EXPECT_EQ(run.values[3].text.length, 0);
  ASSERT_NE(run.values[3].data, nullptr);
  EXPECT_EQ(run.values[3].data[0], L'\0');
}

TEST(ProcedureRunArrays, TextsStayInPlaceWhenTheArraysAreMoved) {
  std::vector<ProcedureArgument> arguments;
  // Forty texts are checked after the whole result is moved, so each data pointer must refer to
  // storage that moving the result does not relocate.
  for (int i = 0; i < 40; ++i) arguments.emplace_back(std::wstring(L"t") + std::to_wstring(i));
  const ormix_project::int_vector words(40, 0x14);
  auto run = make_run_arrays(words, std::move(arguments));
  auto moved = std::move(run);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(std::wstring(moved.values[static_cast<std::size_t>(i)].data), L"t" + std::to_wstring(i));
  }
}

TEST(ProcedureRunArrays, NoArguments) {
  auto run = make_run_arrays({}, {});
  EXPECT_TRUE(run.types.empty());
  EXPECT_TRUE(run.values.empty());
}

}  // namespace
