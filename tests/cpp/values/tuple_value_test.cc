/*
 * Exercises TupleValue, a holder of one double, integer or text value, and the static
 * TransferBufferPool of reusable byte buffers. convertTo is checked across held kinds and targets;
 * its result lands in a record kept apart from the held value. Further tests cover the capacity
 * clamp, text buffer ownership and copying. The pool tests acquire and release buffers, then read
 * freeCount and freeBytes to see what was kept and reused. Because the pool is shared, each pool
 * test starts and ends with trim and restores any capacity it changed.
 */
#include "values/tuple_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "values/transfer_buffer.h"

namespace {

// One conversion: a held value and what convertTo(target) gives.
struct ConvertCase {
  const char* name;
  std::int32_t heldKind;
  double number;      // held double or integer
  std::wstring text;  // held text
  std::int32_t target;
  double expectNumber;      // expected double (target 1) or integer (targets 2 and 3)
  std::wstring expectText;  // expected text (target 4)
};

// Uses the smallest capacity; integer cases keep their value in the number field.
TupleValue held(const ConvertCase& c) {
  TupleValue v(c.heldKind, 1024);
  if (c.heldKind == kKindDouble) v.setDouble(c.number);
  if (c.heldKind == kKindInteger) v.setInteger(static_cast<std::int64_t>(c.number));
  if (c.heldKind == kKindText) v.setText(c.text);
  return v;
}

class ConvertTo : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertTo, GivesTheTargetKind) {
  const ConvertCase& c = GetParam();
  TupleValue v = held(c);
  const auto& r = v.convertTo(c.target);
  // The field read depends on the target: d for double, i for integer and boolean, and data with
  // text.length for text. A text result must also be NUL-terminated just past its length.
  switch (c.target) {
    case kKindDouble: EXPECT_DOUBLE_EQ(r.d, c.expectNumber); break;
    case kKindInteger:
    case kKindBoolean: EXPECT_EQ(r.i, static_cast<std::int32_t>(c.expectNumber)); break;
    case kKindText:
      ASSERT_NE(r.data, nullptr);
      EXPECT_EQ(std::wstring(r.data, static_cast<std::size_t>(r.text.length)), c.expectText);
      EXPECT_EQ(r.data[r.text.length], L'\0');
      break;
  }
}

// Halves round away from zero (2.5 gives 3, -2.5 gives -3), and any nonzero value, NaN included,
// is true. Doubles become text with six significant digits, so 3.14159265 gives 3.14159 and 1e20
// gives 1e+20.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvertTo,
    ::testing::Values(ConvertCase{"double_copy", kKindDouble, 2.25, L"", kKindDouble, 2.25, L""},
                      ConvertCase{"double_half_up", kKindDouble, 2.5, L"", kKindInteger, 3, L""},
                      ConvertCase{"double_half_down", kKindDouble, -2.5, L"", kKindInteger, -3, L""},
                      ConvertCase{"double_below_half", kKindDouble, 2.49, L"", kKindInteger, 2, L""},
                      ConvertCase{"double_zero_bool", kKindDouble, 0.0, L"", kKindBoolean, 0, L""},
                      ConvertCase{"double_nan_bool", kKindDouble, std::nan(""), L"", kKindBoolean, 1, L""},
                      ConvertCase{"double_g", kKindDouble, 0.1, L"", kKindText, 0, L"0.1"},
                      ConvertCase{"double_g_exponent", kKindDouble, 1e20, L"", kKindText, 0, L"1e+20"},
                      ConvertCase{"double_g_six_digits", kKindDouble, 3.14159265, L"", kKindText, 0, L"3.14159"},
                      ConvertCase{"int_to_double", kKindInteger, -7, L"", kKindDouble, -7.0, L""},
                      ConvertCase{"int_copy", kKindInteger, -7, L"", kKindInteger, -7, L""},
                      ConvertCase{"int_bool", kKindInteger, -7, L"", kKindBoolean, 1, L""},
                      ConvertCase{"int_text", kKindInteger, -2147483647, L"", kKindText, 0, L"-2147483647"},
                      ConvertCase{"text_to_double", kKindText, 0, L"2.5", kKindDouble, 2.5, L""},
                      ConvertCase{"text_to_int", kKindText, 0, L"-12", kKindInteger, -12, L""},
                      ConvertCase{"empty_text_bool", kKindText, 0, L"", kKindBoolean, 1, L""},
                      ConvertCase{"text_copy", kKindText, 0, L"abc", kKindText, 0, L"abc"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both targets parse the held text with the whole-string rules, so the trailing letters make the
// runtime_error escape convertTo.
TEST(ConvertToErrors, BadTextPropagatesTheConversionError) {
  TupleValue v(kKindText, 1024);
  v.setText(L"12abc");
  EXPECT_THROW(v.convertTo(kKindInteger), std::runtime_error);
  EXPECT_THROW(v.convertTo(kKindDouble), std::runtime_error);
}

TEST(ConvertToErrors, UnknownTargetLeavesTheConvertedRecord) {
  TupleValue v(kKindDouble, 1024);
  v.setDouble(4.0);
  v.convertTo(kKindDouble);
  // The first conversion left 4.0 in the result record, and setting 9.0 changes only the held
  // value. An unknown target (7) then returns the record untouched, so it still reads 4.0.
  v.setDouble(9.0);
  EXPECT_DOUBLE_EQ(v.convertTo(7).d, 4.0);
}

TEST(ConvertToText, ANumericHolderGetsATextBufferToWriteInto) {
  // A numeric holder has no text buffer of its own until a text conversion needs one.
  TupleValue v(kKindDouble, 1024);
  v.setDouble(-1.5e-300);
  const auto& r = v.convertTo(kKindText);
  EXPECT_EQ(std::wstring(r.data, static_cast<std::size_t>(r.text.length)), L"-1.5e-300");
  EXPECT_GE(v.text.size(), 64u);
}

TEST(TupleValueInit, CapacityIsClampedAndTextRecordPointsAtTheBuffer) {
  TupleValue small(kKindText, 10);
  // Capacity below 1024 is raised to 1024, and above 1048576 it is lowered to that value. A text
  // holder's record starts with length equal to the capacity and data pointing at its own buffer.
  EXPECT_EQ(small.capacity, 1024);
  EXPECT_EQ(small.value.text.length, 1024);
  EXPECT_EQ(small.value.data, small.text.data());
  TupleValue big(kKindText, 5'000'000);
  EXPECT_EQ(big.capacity, 1048576);
  // A holder made with kind 3 is stored as kKindInteger with a zero value.
  TupleValue element(3, 1024);
  EXPECT_EQ(element.kind, kKindInteger);
  EXPECT_EQ(element.value.d, 0.0);
}

TEST(TupleValueInit, SetTextKeepsATextLongerThanTheCapacityWhole) {
  TupleValue v(kKindText, 1024);
  // 1023 and 1024 sit at the capacity edge and 5000 goes beyond it. Each time, data must be
  // re-pointed at the text buffer, which may have moved when it grew.
  for (const std::size_t length : {1023u, 1024u, 5000u}) {
    v.setText(std::wstring(length, L'x'));
    EXPECT_EQ(v.textView(), std::wstring(length, L'x'));
    EXPECT_EQ(v.value.text.length, static_cast<std::int32_t>(length));
    EXPECT_EQ(v.value.data, v.text.data());
  }
  TupleValue copy = v;
  EXPECT_EQ(copy.textView().size(), 5000u);
}

TEST(TupleValueCopy, ACopyOwnsItsText) {
  TupleValue a(kKindText, 1024);
  a.setText(L"first");
  TupleValue b = a;
  a.setText(L"second");
  EXPECT_EQ(b.textView(), L"first");
  // The copy must point its record at its own buffer; pointing at a's would make it see the later
  // setText.
  EXPECT_EQ(b.value.data, b.text.data());
  TupleValue c;
  c = a;
  EXPECT_EQ(c.textView(), L"second");
  EXPECT_NE(c.value.data, a.value.data);
}

TEST(TransferBufferPool, ReturnedBuffersAreReusedMostRecentFirstWithinTheirSizeClass) {
  TransferBufferPool::trim();
  std::byte* first = TransferBufferPool::acquire(24576);
  // 24576 and 30000 bytes fall into one size class, so both buffers report the same size; the
  // largest request gets exactly kLargestBytes.
  std::byte* second = TransferBufferPool::acquire(30000);
  std::byte* large = TransferBufferPool::acquire(transfer_buffer::kLargestBytes);
  ASSERT_NE(first, second);
  EXPECT_GE(TransferBufferPool::sizeOf(first), 24576u);
  EXPECT_EQ(TransferBufferPool::sizeOf(first), TransferBufferPool::sizeOf(second));
  EXPECT_EQ(TransferBufferPool::sizeOf(large), transfer_buffer::kLargestBytes);
  // Every byte of a buffer can be written, the large (mapped) one too.
  std::fill(first, first + TransferBufferPool::sizeOf(first), std::byte{1});
  std::fill(large, large + TransferBufferPool::sizeOf(large), std::byte{2});
  TransferBufferPool::release(first);
  TransferBufferPool::release(large);
  TransferBufferPool::release(second);
  EXPECT_EQ(TransferBufferPool::freeCount(), 3u);
  EXPECT_EQ(TransferBufferPool::freeBytes(), 2 * TransferBufferPool::sizeOf(first) + transfer_buffer::kLargestBytes);
  // second was released last in that class, so it comes back before first. 20000 still fits that
  // class, and a request 5 bytes short of the largest reuses the large buffer.
  EXPECT_EQ(TransferBufferPool::acquire(20000), second);
  EXPECT_EQ(TransferBufferPool::acquire(20000), first);
  EXPECT_EQ(TransferBufferPool::acquire(transfer_buffer::kLargestBytes - 5), large);
  EXPECT_EQ(TransferBufferPool::freeCount(), 0u);
  for (std::byte* b : {first, second, large}) TransferBufferPool::release(b);
  TransferBufferPool::trim();
  EXPECT_EQ(TransferBufferPool::freeBytes(), 0u);
}

TEST(TransferBufferPool, KeepsAtMostItsCapacityAndFreesTheRest) {
  TransferBufferPool::trim();
  // The old limit is returned so it can be restored at the end. With room for three largest
  // buffers, seven of the ten released buffers are freed.
  const std::size_t old = TransferBufferPool::setCapacity(3 * transfer_buffer::kLargestBytes);
  std::vector<std::byte*> taken;
  for (int i = 0; i < 10; ++i) taken.push_back(TransferBufferPool::acquire(transfer_buffer::kLargestBytes));
  for (std::byte* b : taken) TransferBufferPool::release(b);
  EXPECT_EQ(TransferBufferPool::freeCount(), 3u);
  EXPECT_EQ(TransferBufferPool::freeBytes(), 3 * transfer_buffer::kLargestBytes);
  // Lowering the capacity frees what no longer fits.
  TransferBufferPool::setCapacity(transfer_buffer::kLargestBytes);
  EXPECT_EQ(TransferBufferPool::freeCount(), 1u);
  TransferBufferPool::setCapacity(old);
  TransferBufferPool::trim();
}

TEST(TransferBufferPool, ThreadsShareThePoolSafely) {
  TransferBufferPool::trim();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        // Sizes run from 4096 to 131072 bytes, and each thread is offset by t so that threads ask
        // for different sizes at once.
        const std::size_t bytes = 4096u << ((i + t) % 6);
        std::byte* b = TransferBufferPool::acquire(bytes);
        // A mismatch would mean another thread wrote into the same buffer, so the process aborts.
        b[0] = b[bytes - 1] = std::byte(t);
        if (b[0] != std::byte(t)) std::abort();
        TransferBufferPool::release(b);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The limit here is the default because the earlier test restored the old capacity.
  EXPECT_LE(TransferBufferPool::freeBytes(), TransferBufferPool::kDefaultCapacity);
  TransferBufferPool::trim();
}

}  // namespace
