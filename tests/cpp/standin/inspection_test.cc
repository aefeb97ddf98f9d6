// The standin_ inspection functions: call counts, the journal, live handle counts and failure
// injection.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "standin_fixture.h"

namespace standin_test {
namespace {

using namespace ormix_capi;
using Val = HostValueT<wchar_t>;

// Uses WideHostTest's project and its handle and drop helpers on the wide library.
class Inspection : public WideHostTest {};

TEST_F(Inspection, CallsAreCountedByPlainNameUntilReset) {
  // Counts and the journal start empty here, so the numbers below cover only this test's calls.
  api.reset_counts();
  const int h = handle(L"Distance");
  int n = 0;
  for (int i = 0; i < 3; ++i) api.OrmixValueCard(h, &n);
  EXPECT_EQ(api.call_count("OrmixIdentifierHandleCreate"), 1);
  EXPECT_EQ(api.call_count("OrmixValueCard"), 3);
  EXPECT_EQ(api.call_count("OrmixValueRetrieve"), 0);
  // Counts are kept under plain names only: the W-suffixed name and an unknown name both give -1.
  EXPECT_EQ(api.call_count("OrmixIdentifierHandleCreateW"), -1);
  EXPECT_EQ(api.call_count("Nonsense"), -1);
  // The journal holds one line per counted call: one create and three cards make 4.
  EXPECT_EQ(api.journal_size(), 4);
  api.reset_counts();
  EXPECT_EQ(api.call_count("OrmixValueCard"), 0);
  EXPECT_EQ(api.journal_size(), 0);
  drop(h);
}

TEST_F(Inspection, JournalShowsArgumentsResultsAndErrors) {
  api.reset_counts();
  int h = handle(L"Distance", 0x2048);
  // journal(-1) is the latest line; flags print in hex, pointers as ptr and null pointers as null.
  EXPECT_EQ(api.journal(-1),
            "OrmixIdentifierHandleCreate(name=\"Distance\", domain=null, slicing=null, flags=0x2048, handle=ptr) -> 1");
  int tuples[] = {1, 1, 2, 2, 3, 3};
  Val values[3] = {};
  ASSERT_EQ(api.OrmixValueAssignMulti(h, 3, tuples, values), 1);
  EXPECT_EQ(api.journal(-1),
            "OrmixValueAssignMulti(handle=" + std::to_string(h) + ", count=3, tuples=ptr, values=ptr) -> 1");
  int out = 0;
  api.OrmixIdentifierHandleCreate(L"Say \"hi\"\n", nullptr, nullptr, 0, &out);
  // A quote and a newline in the name are escaped, and a failed call ends with its error code.
  EXPECT_EQ(
      api.journal(-1),
      "OrmixIdentifierHandleCreate(name=\"Say \\\"hi\\\"\\n\", domain=null, slicing=null, flags=0x0, handle=ptr) -> 0 (error 101)");
  EXPECT_EQ(api.journal(0).substr(0, 28), "OrmixIdentifierHandleCreate(");
  EXPECT_EQ(api.journal(3), "");  // no such line
  // A line cut to the buffer still reports its full length.
  char small[10] = {};
  // The 10-character buffer takes 9 characters and a terminator, while the return value is the
  // full length.
  EXPECT_EQ(api.journal_entry(1, small, 10), static_cast<int>(api.journal(1).size()));
  EXPECT_EQ(std::string(small), "OrmixValu");
  drop(h);
}

TEST_F(Inspection, InjectedFailuresHitTheNthCallWithAnyCode) {
  const int h = handle(L"Distance");
  for (int code : {124, 125, 145, 164, 202, 7}) {
    SCOPED_TRACE(code);
    // Armed for call 2: the first OrmixValueNextMulti after arming succeeds with its two values,
    // the second fails with n set to 0 and the injected code and text, and the third succeeds
    // again.
    ASSERT_EQ(api.inject_failure("OrmixValueNextMulti", 2, code, "injected trouble"), 1);
    int tuples[8], n = 4;
    Val values[4];
    EXPECT_EQ(api.OrmixValueResetHandle(h), 1);
    EXPECT_EQ(api.OrmixValueNextMulti(h, &n, tuples, values), 1);
    EXPECT_EQ(n, 2);
    n = 4;
    EXPECT_EQ(api.OrmixValueResetHandle(h), 1);
    EXPECT_EQ(api.OrmixValueNextMulti(h, &n, tuples, values), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(api.journal(-1), "OrmixValueNextMulti(handle=" + std::to_string(h) +
                                   ", count=ptr, tuples=ptr, values=ptr) -> 0 (injected error " + std::to_string(code) +
                                   ")");
    EXPECT_EQ(api.lastError(), std::make_pair(code, std::wstring(L"injected trouble")));
    n = 4;
    EXPECT_EQ(api.OrmixValueNextMulti(h, &n, tuples, values), 1);  // the injection is used up
    EXPECT_EQ(n, 2);
  }
  // Injections of entry points without a project, and of pointer results.
  ASSERT_EQ(api.inject_failure("OrmixAPILastError", 1, 1, nullptr), 1);
  int code = -1;
  // The injected failure leaves the code output untouched at -1.
  EXPECT_EQ(api.OrmixAPILastError(&code, nullptr, 0), 0);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(api.OrmixErrorRaise(1, L"x", L"y"), 1);
  ASSERT_EQ(api.inject_failure("OrmixErrorMessage", 1, 9, "no text"), 1);
  // A pointer result fails as nullptr once, then the next call reads the raised text.
  EXPECT_EQ(api.OrmixErrorMessage(0), nullptr);
  EXPECT_STREQ(api.OrmixErrorMessage(0), L"x");
  EXPECT_EQ(api.OrmixErrorClear(), 1);

  // An unknown entry point and a call number of 0 are refused with 0.
  EXPECT_EQ(api.inject_failure("NoSuchEntry", 1, 1, "m"), 0);
  EXPECT_EQ(api.inject_failure("OrmixValueCard", 0, 1, "m"), 0);
  ASSERT_EQ(api.inject_failure("OrmixValueCard", 1, 1, "m"), 1);
  // clear_injections drops the injection still waiting for OrmixValueCard, so the next call
  // succeeds.
  api.clear_injections();
  int n = 0;
  EXPECT_EQ(api.OrmixValueCard(h, &n), 1);
  drop(h);
}

TEST_F(Inspection, LiveHandlesOfEachKindReturnToZero) {
  const int distance = handle(L"Distance"), hub = handle(L"Hub");
  int domain[2], range = 0, procedure = 0, argc = 0, argument = 0;
  // Distance's root domain fills two domain handles and Hub's element range one, so with two
  // identifiers, a procedure and an argument there are 7 live handles; the project counts
  // separately, and kind 6 gives -1.
  ASSERT_EQ(api.OrmixAttributeRootDomain(distance, domain), 1);
  ASSERT_EQ(api.OrmixAttributeElementRange(hub, &range), 1);
  ASSERT_EQ(api.OrmixProcedureHandleCreate(L"ScaleDistances", &procedure, &argc, nullptr), 1);
  ASSERT_EQ(api.OrmixProcedureArgumentHandleCreate(procedure, 0, &argument), 1);
  EXPECT_EQ(api.live_handles(STANDIN_HANDLES_IDENTIFIER), 2);
  EXPECT_EQ(api.live_handles(STANDIN_HANDLES_DOMAIN), 2);
  EXPECT_EQ(api.live_handles(STANDIN_HANDLES_RANGE), 1);
  EXPECT_EQ(api.live_handles(STANDIN_HANDLES_PROCEDURE), 1);
  EXPECT_EQ(api.live_handles(STANDIN_HANDLES_ARGUMENT), 1);
  EXPECT_EQ(api.live_handles(STANDIN_HANDLES_ALL), 7);
  EXPECT_EQ(api.live_handles(STANDIN_HANDLES_PROJECT), 1);
  EXPECT_EQ(api.live_handles(6), -1);
  // Every handle is distinct.
  std::vector<int> all = {distance, hub, domain[0], domain[1], range, procedure, argument};
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());

  // drop takes back six of them; only the procedure handle is left, and it is deleted through its
  // own entry point.
  for (int h : {distance, hub, domain[0], domain[1], range, argument}) drop(h);
  EXPECT_EQ(api.live_handles(STANDIN_HANDLES_ALL), 1);
  EXPECT_EQ(api.OrmixProcedureHandleDelete(procedure), 1);
  EXPECT_EQ(api.live_handles(STANDIN_HANDLES_ALL), 0);
  // Deleting twice fails and changes no count.
  EXPECT_EQ(api.OrmixIdentifierHandleDelete(distance), 0);
  EXPECT_EQ(api.lastError(), std::make_pair(kErrBadHandle, L"Invalid or deleted handle " + std::to_wstring(distance)));
  EXPECT_EQ(api.live_handles(STANDIN_HANDLES_ALL), 0);
}

}  // namespace
}  // namespace standin_test
