// Procedures: argument words, argument handles, runs that store their arguments, runs that fail,
// and argument checks.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "standin_fixture.h"

namespace standin_test {
namespace {

using namespace ormix_capi;
using Val = HostValueT<wchar_t>;

// Fixture for the procedure tests: it creates procedure handles, returns their argument words, and
// builds the argument values that OrmixProcedureRun reads.
class Procedures : public WideHostTest {
 protected:
  // The call fills argc and writes one word per argument into the 32-slot buffer. Only the first
  // argc slots are copied out, so a procedure without arguments gives an empty vector. h starts at
  // -1, so that value comes back if the call never sets it.
  int procedure(const wchar_t* name, std::vector<int>* words = nullptr) {
    int h = -1, argc = -1;
    int buffer[32] = {};
    EXPECT_EQ(api.OrmixProcedureHandleCreate(name, &h, &argc, buffer), 1) << utf8(errorText());
    if (words != nullptr) words->assign(buffer, buffer + argc);
    return h;
  }
  // Procedure handles have their own delete entry point; the first test shows that
  // OrmixIdentifierHandleDelete refuses them with kErrBadHandle.
  void dropProcedure(int h) { EXPECT_EQ(api.OrmixProcedureHandleDelete(h), 1) << utf8(errorText()); }

  // Val{} zeroes every field first, so only the double field carries a value.
  static Val number(double d) {
    Val v{};
    v.d = d;
    return v;
  }
  static Val integer(int i) {
    Val v{};
    v.i = i;
    return v;
  }
  // The reference is non-const because data points into the string's own buffer, so the string
  // must outlive the run that reads it. The length counts the terminating null, so L"done" gives
  // 5.
  static Val text(std::wstring& t) {
    Val v{};
    v.text.length = static_cast<int>(t.size() + 1);
    v.data = t.data();
    return v;
  }
};

TEST_F(Procedures, HandleGivesOneWordPerArgumentAndArgumentHandlesGiveTheirTypes) {
  std::vector<int> words;
  const int h = procedure(L"ScaleDistances", &words);
  // One word per declared argument, in declaration order: factor, note, hub, count.
  EXPECT_EQ(words, (std::vector<int>{0x11, 0x94, 0xB2, 0x82}));
  const std::vector<std::pair<std::wstring, int>> expected = {{L"factor", kTypeNumericParameter},
                                                              {L"note", kTypeStringParameter},
                                                              {L"hub", kTypeElementParameter},
                                                              {L"count", kTypeNumericParameter}};
  // Each argument handle is counted under the argument kind while it lives. Because it is dropped
  // before the next index is tried, the count is exactly 1 on every pass.
  for (int i = 0; i < 4; ++i) {
    int argument = 0, type = 0;
    ASSERT_EQ(api.OrmixProcedureArgumentHandleCreate(h, i, &argument), 1);
    EXPECT_EQ(api.OrmixAttributeType(argument, &type), 1);
    EXPECT_EQ(type, expected[static_cast<std::size_t>(i)].second);
    EXPECT_EQ(nameOf(argument), expected[static_cast<std::size_t>(i)].first);
    EXPECT_EQ(api.live_handles(STANDIN_HANDLES_ARGUMENT), 1);
    drop(argument);
  }
  int argument = 0;
  // Index 4 is one past the last argument. The message counts the four arguments from 0.
  EXPECT_EQ(api.OrmixProcedureArgumentHandleCreate(h, 4, &argument), 0);
  EXPECT_EQ(
      api.lastError(),
      std::make_pair(kErrInvalidArgument,
                     std::wstring(L"Procedure 'ScaleDistances' has no argument number 4 (it has 4, numbered from 0)")));
  // Procedure handles are deleted as such, not as data handles.
  EXPECT_EQ(api.OrmixIdentifierHandleDelete(h), 0);
  EXPECT_EQ(api.lastError().first, kErrBadHandle);
  // The refused delete leaves the procedure handle alive, so it still has to be dropped through
  // dropProcedure.
  EXPECT_EQ(api.live_handles(STANDIN_HANDLES_PROCEDURE), 1);
  dropProcedure(h);

  std::vector<int> none;
  // Broken declares no arguments, so argc is 0 and the copied word list stays empty.
  const int broken = procedure(L"Broken", &none);
  EXPECT_TRUE(none.empty());
  dropProcedure(broken);
  int out = 0, argc = 0;
  // Distance is a parameter and not a procedure, so creation fails before the null word buffer
  // matters.
  EXPECT_EQ(api.OrmixProcedureHandleCreate(L"Distance", &out, &argc, nullptr), 0);
  EXPECT_EQ(api.lastError(), std::make_pair(kErrUnknownName, std::wstring(L"'Distance' is not a procedure")));
}

TEST_F(Procedures, RunStoresItsArgumentsAndReturnsItsResult) {
  const int h = procedure(L"ScaleDistances");
  std::wstring note = L"done", hubName = L"Paris";
  // The last word is 0, so count is left out; the journal shows it as "-". Hub is given by name
  // here and by number in the second run, and its word differs from the 0xB2 the handle reported
  // in the first test.
  int words[] = {0x11, 0x94, 0xB4, 0};
  Val args[] = {number(2.0), text(note), text(hubName), integer(99)};
  int result = -1;
  // The model gives ScaleDistances the fixed result 7, whatever the arguments are.
  ASSERT_EQ(api.OrmixProcedureRun(h, words, args, &result), 1) << utf8(errorText());
  EXPECT_EQ(result, 7);
  // journal(-1) is the latest entry. It records the run's argument words in hex and its values,
  // then the status.
  EXPECT_EQ(
      api.journal(-1),
      "OrmixProcedureRun(procedure=" + std::to_string(h) +
          ", argtypes=ptr, args=ptr, result=ptr) types=[0x11,0x94,0xb4,0x0] values=[2,\"done\",\"Paris\",-] -> 1");

  // After scaling by 2, Amsterdam–Berlin goes from 650 to 1300 and Paris–Amsterdam from 500 to
  // 1000. Hub gets Paris, which is element 3, and Factor gets 2.0.
  const int distance = handle(L"Distance"), lastNote = handle(L"LastNote"), hub = handle(L"Hub"),
            factor = handle(L"Factor");
  EXPECT_EQ(retrieveDouble(distance, {1, 2}), 1300.0);
  EXPECT_EQ(retrieveDouble(distance, {3, 1}), 1000.0);
  EXPECT_EQ(retrieveText(lastNote, {}), L"done");
  EXPECT_EQ(retrieveInt(hub, {}), 3);
  EXPECT_EQ(retrieveDouble(factor, {}), 2.0);

  // The argument handle shows the value of the last run.
  int argument = 0;
  ASSERT_EQ(api.OrmixProcedureArgumentHandleCreate(h, 0, &argument), 1);
  EXPECT_EQ(retrieveDouble(argument, {}), 2.0);
  drop(argument);

  // The element by number; an optional argument left out takes its default.
  int words2[] = {0x11, 0, 0x32, 0x82};
  // Note is left out with a zero word and Val{}, so the optional argument takes its default, the
  // empty text. Hub is element 2, Berlin. A factor of 0.5 brings 1300 back to 650.
  Val args2[] = {number(0.5), Val{}, integer(2), integer(5)};
  ASSERT_EQ(api.OrmixProcedureRun(h, words2, args2, &result), 1) << utf8(errorText());
  EXPECT_EQ(retrieveInt(hub, {}), 2);
  EXPECT_EQ(retrieveText(lastNote, {}), L"");
  // Storing the empty default into LastNote leaves it with no stored value, so its card is 0.
  EXPECT_EQ(card(lastNote), 0);
  EXPECT_EQ(retrieveDouble(distance, {1, 2}), 650.0);

  const int factorResult = procedure(L"FactorResult");
  // FactorResult takes no arguments, so null word and value arrays are accepted here.
  // ScaleDistances refuses them at the end of the argument-check test.
  ASSERT_EQ(api.OrmixProcedureRun(factorResult, nullptr, nullptr, &result), 1);
  EXPECT_EQ(result, 1);  // Factor is 0.5 now, rounded to 1
  for (int x : {distance, lastNote, hub, factor}) drop(x);
  dropProcedure(h);
  dropProcedure(factorResult);
}

TEST_F(Procedures, AFailingRunReportsItsCodeAndMessage) {
  const int h = procedure(L"Broken");
  int result = -5;
  // On failure the run returns 0 and leaves result untouched, so the -5 set before the call
  // survives.
  EXPECT_EQ(api.OrmixProcedureRun(h, nullptr, nullptr, &result), 0);
  // Error 110 is the code the model's fail step in Broken names.
  EXPECT_EQ(api.journal(-1), "OrmixProcedureRun(procedure=" + std::to_string(h) +
                                 ", argtypes=null, args=null, result=ptr) types=[] values=[] -> 0 (error 110)");
  EXPECT_EQ(api.lastError(), std::make_pair(kErrProcedureFailed, std::wstring(L"Broken failed on purpose")));
  EXPECT_EQ(result, -5);
  dropProcedure(h);
}

TEST_F(Procedures, ArgumentsAreCheckedBeforeAnythingRuns) {
  const int h = procedure(L"ScaleDistances");
  std::wstring rome = L"Rome", note = L"n";
  // One rejected run: its argument words and values for the four arguments, and the error code and
  // message it must produce.
  struct Case {
    const char* what;
    std::vector<int> words;
    std::vector<Val> args;
    int code;
    std::wstring message;
  };
  // Each case differs from a valid run in a single argument. In the kind cases the word differs
  // only in its low digit, which the messages read as the kind of value given; 0x17 gives "kind
  // 7".
  const std::vector<Case> cases = {
      {"double given as integer",
       {0x12, 0, 0, 0},
       {integer(2), Val{}, Val{}, Val{}},
       kErrInvalidValue,
       L"Argument 'factor' of procedure 'ScaleDistances' takes a double value but was given integer"},
      {"string given as double",
       {0x11, 0x91, 0, 0},
       {number(2), number(1), Val{}, Val{}},
       kErrInvalidValue,
       L"Argument 'note' of procedure 'ScaleDistances' takes a string value but was given double"},
      {"required argument left out",
       {0, 0, 0, 0},
       {Val{}, Val{}, Val{}, Val{}},
       kErrInvalidArgument,
       L"Argument 'factor' of procedure 'ScaleDistances' is required but was not given"},
      {"element name not in the range",
       {0x11, 0, 0x34, 0},
       {number(2), Val{}, text(rome), Val{}},
       kErrInvalidValue,
       L"Argument 'hub' of procedure 'ScaleDistances': element 'Rome' is not in set 'Cities'"},
      {"element number not in the range",
       {0x11, 0, 0x32, 0},
       {number(2), Val{}, integer(9), Val{}},
       kErrInvalidValue,
       L"Argument 'hub' of procedure 'ScaleDistances': element 9 is not in set 'Cities'"},
      {"unknown kind",
       {0x11, 0x17, 0, 0},
       {number(2), text(note), Val{}, Val{}},
       kErrInvalidValue,
       L"Argument 'note' of procedure 'ScaleDistances' takes a string value but was given kind 7"},
  };
  // Distance(1,2) stays at 650 and result stays -1 after every rejected run. This shows the checks
  // finish before the body scales anything or a result is written.
  const int distance = handle(L"Distance");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases are const, but OrmixProcedureRun takes non-const arrays, so each case is copied
    // first.
    std::vector<int> words = c.words;
    std::vector<Val> args = c.args;
    int result = -1;
    EXPECT_EQ(api.OrmixProcedureRun(h, words.data(), args.data(), &result), 0);
    EXPECT_EQ(api.lastError(), std::make_pair(c.code, c.message));
    EXPECT_EQ(retrieveDouble(distance, {1, 2}), 650.0);
    EXPECT_EQ(result, -1);
  }
  int result = 0;
  // With null arrays, a procedure that declares arguments is refused outright, unlike
  // FactorResult.
  EXPECT_EQ(api.OrmixProcedureRun(h, nullptr, nullptr, &result), 0);
  EXPECT_EQ(api.lastError(),
            std::make_pair(
                kErrInvalidArgument,
                std::wstring(L"Procedure 'ScaleDistances' takes 4 argument(s), but no argument arrays were given")));
  drop(distance);
  dropProcedure(h);
}

// The document holds a scalar X of 3 and a procedure Nap. Nap sleeps, then doubles X and returns
// X, so a completed run yields 6.
class SleepingProcedure : public WideHostTest {
 protected:
  const char* document() const override {
    return R"({"children": [{"kind": "parameter", "name": "X", "data": [[[], 3]]},
      {"kind": "procedure", "name": "Nap", "body": [{"sleep": 1000}, {"scale": "X", "by": 2}], "result": "X"}]})";
  }
};

TEST_F(SleepingProcedure, OtherCallsRunWhileAProcedureSleeps) {
  // A lambda is used because ASSERT_* cannot appear in a function that returns a value; EXPECT_EQ
  // reports the failure and p still comes back.
  const int h = [&] {
    int p = 0, argc = 0;
    EXPECT_EQ(api.OrmixProcedureHandleCreate(L"Nap", &p, &argc, nullptr), 1);
    return p;
  }();
  const int x = handle(L"X");
  // The flag is atomic because the runner thread writes it while the main thread reads it.
  std::atomic<bool> done = false;
  int status = -1, result = 0;
  std::thread runner([&] {
    status = api.OrmixProcedureRun(h, nullptr, nullptr, &result);
    done = true;
  });
  // Once the run is counted, it holds the lock until it sleeps; this call gets through only then.
  while (api.call_count("OrmixProcedureRun") == 0) std::this_thread::yield();
  // The card lookup succeeds while Nap is still inside its run, which done still being false
  // confirms.
  EXPECT_EQ(card(x), 1);
  EXPECT_FALSE(done);
  runner.join();
  EXPECT_EQ(status, 1);
  // X was 3 and Nap scales it by 2, so the result is 6.
  EXPECT_EQ(result, 6);
  drop(x);
  EXPECT_EQ(api.OrmixProcedureHandleDelete(h), 1);
}

TEST_F(SleepingProcedure, ClosingTheProjectDuringTheRunFailsTheRun) {
  int h = 0, argc = 0;
  ASSERT_EQ(api.OrmixProcedureHandleCreate(L"Nap", &h, &argc, nullptr), 1);
  int status = -1, result = 0;
  std::thread runner([&] { status = api.OrmixProcedureRun(h, nullptr, nullptr, &result); });
  while (api.call_count("OrmixProcedureRun") == 0) std::this_thread::yield();
  EXPECT_EQ(api.OrmixProjectClose(project, 0), 1);  // gets the lock while the run sleeps
  runner.join();
  // The failed run's error shows up on this thread because the error list belongs to the process,
  // as the fixture notes.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(api.lastError(), std::make_pair(kErrProcedureFailed,
                                            std::wstring(L"The project was closed while procedure 'Nap' was running")));
}

}  // namespace
}  // namespace standin_test
