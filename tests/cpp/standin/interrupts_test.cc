// Stopping procedure runs (a request from another thread, the interrupt callback) and the error
// list that failing runs and warnings fill.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "standin_fixture.h"

namespace standin_test {
namespace {

using namespace ormix_capi;
using Clock = std::chrono::steady_clock;

// The stand-in's code of a run that was stopped and its severities (standin/README.md).
constexpr int kInterruptedCode = 112;
// Error and warning severities as OrmixErrorSeverity and OrmixErrorStatus report them.
constexpr int kSeverityError = 1, kSeverityWarning = 2;
const std::wstring kInterruptedMessage = L"The procedure run was interrupted";

// What the callback answers; the tests set it from their own thread.
std::atomic<int> gCallbackAnswer{0};
// The run's thread updates the count while the test thread reads it, hence atomic.
std::atomic<int> gCallbackCalls{0};
// Counts each call and returns the answer the test set; a nonzero answer stops the run.
int answerCallback() {
  ++gCallbackCalls;
  return gCallbackAnswer.load();
}

// X starts at 3 and every procedure scales it by 2 first, so a run stopped after that action
// leaves 6. Quick in full gives 3 * 2 * 5 = 30, and Boom warns, doubles X and then fails with 110.
const char* kRunsDocument = R"json({"children": [
  {"kind": "parameter", "name": "X", "data": [[[], 3]]},
  {"kind": "procedure", "name": "Sleeper", "body": [{"scale": "X", "by": 2}, {"sleep": 4000}, {"scale": "X", "by": 10}]},
  {"kind": "procedure", "name": "Worker", "body": [{"scale": "X", "by": 2}, {"work": 4000}, {"scale": "X", "by": 10}]},
  {"kind": "procedure", "name": "Hanger", "body": [{"scale": "X", "by": 2}, {"hang": 600}, {"scale": "X", "by": 10}]},
  {"kind": "procedure", "name": "Quick", "body": [{"scale": "X", "by": 2}, {"scale": "X", "by": 5}]},
  {"kind": "procedure", "name": "Boom", "body": [
    {"warn": "low stock", "code": "W7"}, {"scale": "X", "by": 2}, {"fail": 110, "message": "boom at the depot"}]},
  {"kind": "procedure", "name": "Cautious", "body": [{"warn": "check the depot"}], "result": 4}
]})json";

// One entry of the error list as the readers give it.
struct Entry {
  // Fields read from locations stay at their defaults when an entry has none; column is always
  // read.
  int severity = 0;
  std::wstring code, category, message, file;
  int locations = 0;
  std::wstring node, attribute;
  int line = 0, column = -1;
  bool operator==(const Entry&) const = default;
};

// gtest prints an Entry with this on a mismatch, converting wide texts with utf8.
void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{severity " << e.severity << ", code " << utf8(e.code) << ", category " << utf8(e.category) << ", message "
      << utf8(e.message) << ", file " << utf8(e.file) << ", " << e.locations << " location(s), " << utf8(e.node) << "/"
      << utf8(e.attribute) << " line " << e.line << " column " << e.column << "}";
}

class Runs : public WideHostTest {
 protected:
  const char* document() const override { return kRunsDocument; }

  void SetUp() override {
    // The callback globals are reset because earlier tests may have changed them.
    WideHostTest::SetUp();
    gCallbackAnswer = 0;
    gCallbackCalls = 0;
  }
  void TearDown() override {
    // Removing the callback and clearing the error list before the base TearDown keeps them from
    // reaching the next test.
    api.OrmixInterruptCallbackInstall(nullptr);
    api.OrmixErrorClear();
    WideHostTest::TearDown();
  }

  // Runs a procedure without arguments on this thread.
  int run(const wchar_t* name, int* result = nullptr) {
    int h = 0, argc = 0, out = 0;
    EXPECT_EQ(api.OrmixProcedureHandleCreate(name, &h, &argc, nullptr), 1) << utf8(api.lastError().second);
    const int status = api.OrmixProcedureRun(h, nullptr, nullptr, result != nullptr ? result : &out);
    // The error is read right after the run, before the delete call, and kept in lastRunError
    // because the status is the return value; when run is called on another thread, join makes the
    // member visible.
    const auto error = api.lastError();
    EXPECT_EQ(api.OrmixProcedureHandleDelete(h), 1);
    lastRunError = error;
    return status;
  }

  double x() {
    const int h = handle(L"X");
    // Reads X's scalar value through a short-lived handle.
    const double v = retrieveDouble(h, {});
    drop(h);
    return v;
  }

  Entry entry(int i) {
    Entry e;
    e.severity = api.OrmixErrorSeverity(i);
    e.code = api.OrmixErrorCode(i);
    e.category = api.OrmixErrorCategory(i);
    e.message = api.OrmixErrorMessage(i);
    e.file = api.OrmixErrorFilename(i);
    e.locations = api.OrmixErrorNumberOfLocations(i);
    // Node, attribute and line are read only when location 0 exists, since the readers refuse a
    // missing location.
    if (e.locations > 0) {
      e.node = api.OrmixErrorNode(i, 0);
      e.attribute = api.OrmixErrorAttributeName(i, 0);
      e.line = api.OrmixErrorLine(i, 0);
    }
    e.column = api.OrmixErrorColumn(i);
    return e;
  }

  std::pair<int, std::wstring> lastRunError;
};

// ---- Stopping a run ----

struct StopCase {
  const char* name;
  const wchar_t* procedure;
  bool byCallback;  // else by OrmixExecutionInterrupt
};

class StoppingRuns : public Runs, public ::testing::WithParamInterface<StopCase> {};

// The run is stopped 0.2 s into its 4 s sleep or work: it ends within 0.5 s of the request,
// fails with the interrupted code, keeps what its first action wrote and lists where it stopped.
TEST_P(StoppingRuns, EndWithinHalfASecondKeepingEarlierWrites) {
  const StopCase& c = GetParam();
  if (c.byCallback) {
    // The callback is installed before the runner starts, so it is in place for the first action.
    ASSERT_EQ(api.OrmixInterruptCallbackInstall(reinterpret_cast<void*>(&answerCallback)), 1);
  }
  int status = -1;
  Clock::time_point ended;
  std::thread runner([&] {
    status = run(c.procedure);
    ended = Clock::now();
  });
  while (api.call_count("OrmixProcedureRun") == 0) std::this_thread::yield();
  // The spin above waits until the runner's run is counted; 200 ms later the run is inside its
  // long second action.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Clock::time_point asked = Clock::now();
  // The request comes either from the callback's answer or from OrmixExecutionInterrupt on this
  // thread.
  if (c.byCallback) {
    gCallbackAnswer = 1;
  } else {
    EXPECT_EQ(api.OrmixExecutionInterrupt(), 1);  // takes no lock: answers while the run holds it
  }
  runner.join();

  // The time is measured from the request, not from the start, so the 200 ms of waiting does not
  // count.
  EXPECT_LT(ended - asked, std::chrono::milliseconds(500));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lastRunError, std::make_pair(kInterruptedCode, kInterruptedMessage));
  EXPECT_EQ(api.OrmixInterruptPending(), 0) << "the run took the request";
  EXPECT_EQ(x(), 6.0) << "the first action's write stays, the last action never ran";
  ASSERT_EQ(api.OrmixErrorCount(), 1);
  EXPECT_EQ(entry(0),
            (Entry{kSeverityError, L"112", L"procedure", kInterruptedMessage, L"", 1, c.procedure, L"body", 2, 0}));
  if (c.byCallback) {
    // More than one call shows the callback was asked again after the first action.
    EXPECT_GT(gCallbackCalls.load(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(SleepAndWork, StoppingRuns,
                         ::testing::Values(StopCase{"RequestDuringSleep", L"Sleeper", false},
                                           StopCase{"RequestDuringWork", L"Worker", false},
                                           StopCase{"CallbackDuringSleep", L"Sleeper", true},
                                           StopCase{"CallbackDuringWork", L"Worker", true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// A hang has no check point: a request made 0.1 s into a 0.6 s hang waits until the hang is
// over, then stops the run before its next action.
TEST_F(Runs, AHangAnswersAStopOnlyAtTheNextAction) {
  int status = -1;
  Clock::time_point ended;
  const Clock::time_point begun = Clock::now();
  std::thread runner([&] {
    status = run(L"Hanger");
    ended = Clock::now();
  });
  while (api.call_count("OrmixProcedureRun") == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(api.OrmixExecutionInterrupt(), 1);
  runner.join();
  // ended - begun is at least the hang's 600 ms, so the request made 100 ms in took effect only
  // after the hang.
  EXPECT_GE(ended - begun, std::chrono::milliseconds(600));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lastRunError, std::make_pair(kInterruptedCode, kInterruptedMessage));
  EXPECT_EQ(x(), 6.0) << "the action after the hang never ran";
  ASSERT_EQ(api.OrmixErrorCount(), 1);
  EXPECT_EQ(entry(0).line, 3) << "stopped at the action after the hang";
}

TEST_F(Runs, ARequestMadeWithoutARunWaitsAndIsDroppedWhenTheNextRunStarts) {
  EXPECT_EQ(api.OrmixInterruptPending(), 0);
  EXPECT_EQ(api.OrmixExecutionInterrupt(), 1);
  // The request stays pending while no run is going.
  EXPECT_EQ(api.OrmixInterruptPending(), 1);
  // Starting Quick drops the request, so the run completes: 3 * 2 * 5 = 30.
  EXPECT_EQ(run(L"Quick"), 1) << utf8(lastRunError.second);
  EXPECT_EQ(api.OrmixInterruptPending(), 0);
  EXPECT_EQ(x(), 30.0);
  EXPECT_EQ(api.OrmixErrorCount(), 0);
}

TEST_F(Runs, TheCallbackIsAskedBeforeEveryActionWithoutTheLock) {
  // A callback that itself calls an entry point which takes the runtime's lock.
  static HostApi<wchar_t>* host = nullptr;
  static std::atomic<int> roots{0};
  host = &api;
  auto callback = +[]() -> int {
    int count = 0;
    if (host->OrmixMeRootCount(&count) == 1) roots = count;
    return answerCallback();
  };
  ASSERT_EQ(api.OrmixInterruptCallbackInstall(reinterpret_cast<void*>(callback)), 1);
  EXPECT_EQ(run(L"Quick"), 1) << utf8(lastRunError.second);
  // Quick has two actions, so there are two calls; the lock-taking entry point inside the callback
  // returned normally and saw one root.
  EXPECT_EQ(gCallbackCalls.load(), 2);
  EXPECT_EQ(roots.load(), 1);
  EXPECT_EQ(x(), 30.0);

  gCallbackAnswer = 1;  // stops the run before its first action
  EXPECT_EQ(run(L"Quick"), 0);
  EXPECT_EQ(lastRunError, std::make_pair(kInterruptedCode, kInterruptedMessage));
  EXPECT_EQ(x(), 30.0);
  ASSERT_EQ(api.OrmixErrorCount(), 1);
  EXPECT_EQ(api.OrmixErrorLine(0, 0), 1);

  ASSERT_EQ(api.OrmixInterruptCallbackInstall(nullptr), 1);  // removed: runs go on
  EXPECT_EQ(run(L"Quick"), 1);
  // With no callback, Quick runs again: 30 * 2 * 5 = 300.
  EXPECT_EQ(x(), 300.0);
}

TEST_F(Runs, InterruptEntryPointsWorkWithoutAProjectAndAreCounted) {
  // With the project closed, the interrupt entry points still answer and are counted and
  // journaled.
  api.OrmixProjectClose(project, 0);
  api.reset_counts();
  EXPECT_EQ(api.OrmixExecutionInterrupt(), 1);
  EXPECT_EQ(api.OrmixInterruptPending(), 1);
  EXPECT_EQ(api.call_count("OrmixExecutionInterrupt"), 1);
  EXPECT_EQ(api.journal(-1), "OrmixInterruptPending() -> 1");
  ASSERT_EQ(api.OrmixProjectOpen(txt<wchar_t>(kRunsDocument).c_str(), &project), 1);
  // The project is reopened from the same document, and the waiting request is dropped when this
  // run starts.
  EXPECT_EQ(run(L"Quick"), 1) << utf8(lastRunError.second);  // the request was made for no run
}

// ---- The error list ----

struct ListedRun {
  const char* name;
  const wchar_t* procedure;
  int status;
  std::vector<Entry> entries;  // file left empty: filled in by where the document came from
};

class ErrorList : public Runs, public ::testing::WithParamInterface<std::tuple<ListedRun, bool>> {
 protected:
  // The document from a file when the parameter says so; its path is then the entries' file.
  const char* document() const override {
    // The second parameter chooses text or file; the file is written once, under gtest's TempDir,
    // on first use in the process.
    if (!std::get<1>(GetParam())) return kRunsDocument;
    static const std::string path = [] {
      const std::string p = ::testing::TempDir() + "standin_runs_document.json";
      std::ofstream(p) << kRunsDocument;
      return p;
    }();
    return path.c_str();
  }
};

TEST_P(ErrorList, FailuresAndWarningsAreListedWithTheirLocation) {
  const auto& [c, fromFile] = GetParam();
  int result = 0;
  EXPECT_EQ(run(c.procedure, &result), c.status) << utf8(lastRunError.second);
  ASSERT_EQ(api.OrmixErrorCount(), static_cast<int>(c.entries.size()));
  for (std::size_t i = 0; i < c.entries.size(); ++i) {
    Entry expected = c.entries[i];
    // Entries of a document read from a file carry its path as their file.
    if (fromFile) expected.file = txt<wchar_t>(document());
    EXPECT_EQ(entry(static_cast<int>(i)), expected) << "entry " << i;
  }
  // A run that only warned gives kSeverityWarning and a failed run gives kSeverityError; after
  // clearing, the status is 0.
  EXPECT_EQ(api.OrmixErrorStatus(), c.status == 1 ? kSeverityWarning : kSeverityError);
  EXPECT_EQ(api.OrmixErrorClear(), 1);
  EXPECT_EQ(api.OrmixErrorCount(), 0);
  EXPECT_EQ(api.OrmixErrorStatus(), 0);
}

const ListedRun kListedRuns[] = {
    {"FailAfterAWarning",
     L"Boom",
     0,
     {{kSeverityWarning, L"W7", L"procedure", L"low stock", L"", 1, L"Boom", L"body", 1, 0},
      {kSeverityError, L"110", L"procedure", L"boom at the depot", L"", 1, L"Boom", L"body", 3, 0}}},
    {"WarningOnly",
     L"Cautious",
     1,
     {{kSeverityWarning, L"", L"procedure", L"check the depot", L"", 1, L"Cautious", L"body", 1, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Runs, ErrorList, ::testing::Combine(::testing::ValuesIn(kListedRuns), ::testing::Bool()),
                         [](const auto& info) {
                           // Each name is the run's name plus FromFile or FromText.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "FromFile" : "FromText");
                         });

TEST_F(Runs, AFailedRunKeepsEarlierWritesAndAWarningDoesNotFail) {
  int result = 0;
  // The failure keeps the doubling before it, so X is 6; a warning alone still succeeds and
  // returns the result 4.
  EXPECT_EQ(run(L"Boom"), 0);
  EXPECT_EQ(lastRunError, std::make_pair(110, std::wstring(L"boom at the depot")));
  EXPECT_EQ(x(), 6.0);
  EXPECT_EQ(run(L"Cautious", &result), 1);
  EXPECT_EQ(result, 4);
}

TEST_F(Runs, ReadersRefuseEntriesAndLocationsThatDoNotExist) {
  ASSERT_EQ(run(L"Cautious"), 1);
  // A missing location or entry gives nullptr and kErrInvalidArgument, with a text naming how many
  // there are.
  EXPECT_EQ(api.OrmixErrorNode(0, 1), nullptr);
  EXPECT_EQ(api.lastError(),
            std::make_pair(kErrInvalidArgument, std::wstring(L"Error number 0 has no location number 1 (it has 1)")));
  EXPECT_EQ(api.OrmixErrorMessage(1), nullptr);
  EXPECT_EQ(
      api.lastError(),
      std::make_pair(kErrInvalidArgument, std::wstring(L"There is no error number 1 in the error list (it holds 1)")));
  // An error raised by a caller has no location.
  ASSERT_EQ(api.OrmixErrorRaise(kSeverityError, L"from the caller", L"ORMIX_FACTORY"), 1);
  // An error raised by a caller follows the run's entry, with its code taken from the third
  // argument and the category raised.
  EXPECT_EQ(entry(1), (Entry{kSeverityError, L"ORMIX_FACTORY", L"raised", L"from the caller", L"", 0, L"", L"", 0, 0}));
  // Deleting entry 0 moves the raised error down to number 0.
  EXPECT_EQ(api.OrmixErrorDelete(0), 1);
  EXPECT_EQ(std::wstring(api.OrmixErrorMessage(0)), L"from the caller");
}

}  // namespace
}  // namespace standin_test
