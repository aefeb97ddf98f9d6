// OrmixAPILastError when several threads call the host: each thread reads the error of its own
// last host call, whatever other threads called since, with the usual buffer rules. Against the
// stand-in runtime (ORMIX_STANDIN_DIR), wide and narrow, with the threads' calls in an exact order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/ormix_classes.h"
#include "host_test_util.h"
#include "step_thread.h"
#include "support/case_names.h"
#include "support/standin_symbols.h"

namespace {

using namespace ormixifc_2_21;
using host_test::StepThread;

struct Wide314 {
  static constexpr const char* kName = "Wide314";
  using Class = iOrmixW_uni_314;
  using C = wchar_t;
  static constexpr const char* kLibrary = "libormix3.so";
};
struct Narrow313 {
  static constexpr const char* kName = "Narrow313";
  using Class = iOrmixA_CCP_313asc;
  using C = char;
  static constexpr const char* kLibrary = "313asc/libormix.so";
};

template <class C>
std::basic_string<C> text(const std::string& ascii) {
  return std::basic_string<C>(ascii.begin(), ascii.end());
}

template <class C>
std::string ascii(const C* chars) {
  std::string out;
  for (; *chars != C{}; ++chars) out.push_back(static_cast<char>(*chars));
  return out;
}

const std::string kRefusal = "Refused: message number 7 is not wanted here";

template <class T>
class LastErrorPerThread : public ::testing::Test {
 protected:
  using C = typename T::C;

  void SetUp() override {
    path_ = test_support::builtStandinPath(T::kLibrary);
    if (path_.empty()) GTEST_SKIP() << "stand-in runtime not built (ORMIX_STANDIN_DIR): no " << T::kLibrary;
    object_ = std::make_unique<typename T::Class>(path_.c_str());
    standin_ = std::make_unique<test_support::StandinInspection>(path_);
    standin_->clearInjections();
    standin_->resetCounts();
  }
  void TearDown() override {
    if (standin_ != nullptr) standin_->clearInjections();
  }

  // OrmixAPILastError with a buffer of `length` characters (4096 for -1), filled with '#' first.
  struct Read {
    int result = 0;
    int code = -1;
    std::vector<C> buffer;
    std::string message() const { return ascii(buffer.data()); }
  };
  Read read(int length = 4096) {
    Read r;
    r.buffer.assign(length == -1 ? 4096 : static_cast<std::size_t>(std::max(length, 0)) + 4, C{'#'});
    r.result = object_->OrmixAPILastError(&r.code, r.buffer.data(), length);
    return r;
  }

  int passMessage(const std::string& message) { return object_->OrmixAPIPassMessage(1, text<C>(message).c_str()); }

  std::string path_;
  std::unique_ptr<typename T::Class> object_;
  // The stand-in's failure injection and call counts, on the library the interface object opened.
  std::unique_ptr<test_support::StandinInspection> standin_;
};

using Classes = ::testing::Types<Wide314, Narrow313>;
TYPED_TEST_SUITE(LastErrorPerThread, Classes, test_support::TypeName);

TYPED_TEST(LastErrorPerThread, AFailureOutlivesAnotherThreadsLaterSuccess) {
  using C = typename TestFixture::C;
  StepThread a, b, c;
  // Each thread's first call; the counts start after them.
  a.run([&] { EXPECT_EQ(this->passMessage("a"), 1); });
  b.run([&] { EXPECT_EQ(this->passMessage("b"), 1); });
  this->standin_->resetCounts();

  this->standin_->injectFailure("OrmixAPIPassMessage", 107, kRefusal);
  a.run([&] { EXPECT_EQ(this->passMessage("refused"), 0); });
  b.run([&] { EXPECT_EQ(this->passMessage("taken"), 1); });
  b.run([&] {
    const auto r = this->read();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.message(), "");
  });
  a.run([&] {
    const auto r = this->read();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.code, 107);
    EXPECT_EQ(r.message(), kRefusal);
    // -1: the caller's buffer holds 4096 characters; the whole message and a zero.
    const auto whole = this->read(-1);
    EXPECT_EQ(whole.code, 107);
    EXPECT_EQ(whole.message(), kRefusal);
    EXPECT_EQ(whole.buffer[kRefusal.size()], C{});
    // A short length: length - 1 characters and a zero, nothing beyond the length.
    const auto cut = this->read(8);
    EXPECT_EQ(cut.code, 107);
    EXPECT_EQ(cut.message(), kRefusal.substr(0, 7));
    EXPECT_EQ(cut.buffer[7], C{});
    EXPECT_EQ(cut.buffer[8], C{'#'});
    // A length without room for the zero: the code only.
    const auto none = this->read(0);
    EXPECT_EQ(none.code, 107);
    EXPECT_EQ(none.buffer[0], C{'#'});
  });
  c.run([&] {  // never called the host
    const auto r = this->read();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.message(), "");
  });
  // A's next call drops its saved record: it reads the host's last error again.
  a.run([&] {
    EXPECT_EQ(this->passMessage("again"), 1);
    EXPECT_EQ(this->read().code, 0);
  });
  // The host was asked for its last error at each change of the calling thread (A's failure
  // after B, B's call after A, A's call after B) and by the reads of the thread that called last
  // (B's first, A's last): the reads of saved records cost no host call.
  EXPECT_EQ(this->standin_->calls("OrmixAPILastError"), 5);
}

TYPED_TEST(LastErrorPerThread, AThreadAloneMakesNoExtraHostCall) {
  StepThread a;
  a.run([&] { EXPECT_EQ(this->passMessage("first"), 1); });
  this->standin_->resetCounts();
  this->standin_->injectFailure("OrmixAPIPassMessage", 108, kRefusal, 2);
  a.run([&] {
    EXPECT_EQ(this->passMessage("one"), 1);
    EXPECT_EQ(this->passMessage("two"), 0);
    EXPECT_EQ(this->read().code, 108);
    EXPECT_EQ(this->passMessage("three"), 1);
    EXPECT_EQ(this->read().code, 0);
  });
  EXPECT_EQ(this->standin_->calls("OrmixAPILastError"), 2);
}

// Reading the host's error list changes no last error: the failing thread still reads its own from
// the host, the reading thread keeps its record.
TYPED_TEST(LastErrorPerThread, EntryPointsThatReportOnErrorsLeaveEveryRecordAlone) {
  StepThread a, b;
  b.run([&] { EXPECT_EQ(this->passMessage("b"), 1); });
  this->standin_->injectFailure("OrmixAPIPassMessage", 107, kRefusal);
  a.run([&] { EXPECT_EQ(this->passMessage("refused"), 0); });
  this->standin_->resetCounts();
  b.run([&] {
    EXPECT_GE(this->object_->OrmixErrorCount(), 0);
    EXPECT_EQ(this->read().code, 0);
  });
  a.run([&] { EXPECT_EQ(this->read().message(), kRefusal); });
  // No thread's record had to be taken from the host.
  EXPECT_EQ(this->standin_->calls("OrmixAPILastError"), 1);
}

// A procedure run leaves the host to other threads while it runs: their errors and the run's
// own stay apart, although the run's failure at its end overwrote the host's record of theirs.
TYPED_TEST(LastErrorPerThread, AProcedureRunAndAThreadCallingMeanwhileKeepTheirOwnErrors) {
  using C = typename TestFixture::C;
  const std::string folder = host_test::scratchFolder("last_error_run");
  std::ofstream(folder + "/model.json") << R"({"name": "Runs", "children": [
    {"kind": "procedure", "name": "Slow", "body": [{"sleep": 300}, {"fail": 110, "message": "Slow gave up"}]}
  ]})";
  auto& host = *this->object_;
  const int handlesBefore = this->standin_->liveHandles();
  int project = 0, procedure = 0, argc = 0;
  std::vector<int> argtypes(8);
  ASSERT_EQ(host.OrmixProjectOpen(text<C>(folder + "/model.json").c_str(), &project), 1);
  ASSERT_EQ(host.OrmixProcedureHandleCreate(text<C>("Slow").c_str(), &procedure, &argc, argtypes.data()), 1);

  StepThread a, b;
  int status = -1, result = 0;
  a.start([&] { status = host.OrmixProcedureRun(procedure, 0, argtypes.data(), nullptr, &result); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  this->standin_->injectFailure("OrmixAPIPassMessage", 107, kRefusal);
  b.run([&] { EXPECT_EQ(this->passMessage("during the run"), 0); });
  a.wait();
  EXPECT_EQ(status, 0);
  b.run([&] {
    const auto r = this->read();
    EXPECT_EQ(r.code, 107);
    EXPECT_EQ(r.message(), kRefusal);
  });
  a.run([&] {
    const auto r = this->read();
    EXPECT_EQ(r.code, 110);
    EXPECT_NE(r.message().find("Slow gave up"), std::string::npos) << r.message();
  });

  EXPECT_EQ(host.OrmixProcedureHandleDelete(procedure), 1);
  EXPECT_EQ(host.OrmixProjectClose(project, 0), 1);
  EXPECT_EQ(this->standin_->liveHandles(), handlesBefore);
}

}  // namespace
