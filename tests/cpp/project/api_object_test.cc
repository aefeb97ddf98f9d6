// The API object against the stand-in runtime: host errors, and the destructor's report.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "project/ormix_api.h"

namespace {

std::string standin_dir() {
  const char* dir = std::getenv("ORMIX_STANDIN_DIR");
  if (dir == nullptr) throw std::runtime_error("ORMIX_STANDIN_DIR is not set");
  return dir;
}

// The stand-in's inspection functions, from the library file the API object loads.
class Probe {
 public:
  Probe() : handle_(dlopen((standin_dir() + "/libormix3.so").c_str(), RTLD_NOW | RTLD_GLOBAL)) {
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
  }
  ~Probe() { dlclose(handle_); }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  void reset() { fn<void (*)()>("standin_reset_counts")(); }
  int calls(const char* entry) { return fn<int (*)(const char*)>("standin_call_count")(entry); }
  int live_handles() { return fn<int (*)(int)>("standin_live_handles")(-1); }
  void fail(const char* entry, int code, const char* message) {
    ASSERT_EQ(fn<int (*)(const char*, int, int, const char*)>("standin_inject_failure")(entry, 1, code, message), 1);
  }
  void clear_failures() { fn<void (*)()>("standin_clear_injections")(); }

 private:
  template <class F>
  F fn(const char* name) {
    void* symbol = dlsym(handle_, name);
    if (symbol == nullptr) throw std::runtime_error(std::string("the stand-in lacks ") + name);
    return reinterpret_cast<F>(symbol);
  }
  void* handle_;
};

const std::wstring kModel = LR"({"name": "Europe", "exposed": "ExposedIdentifiers", "children": [
  {"kind": "set", "name": "Cities", "elements": ["Amsterdam", "Berlin"]},
  {"kind": "index", "name": "c", "set": "Cities"},
  {"kind": "parameter", "name": "Distance", "indices": ["c"], "data": [[["Berlin"], 650.0]]},
  {"kind": "procedure", "name": "Noop"},
  {"kind": "set", "name": "ExposedIdentifiers", "elements": []}]})";

class ApiObject : public ::testing::Test {
 protected:
  void SetUp() override {
    probe.clear_failures();
    api = std::make_unique<OrmixAPI>(standin_dir(), kModel, false);
    api->walk_model(0, L"ExposedIdentifiers");
    probe.reset();
  }
  void TearDown() override {
    probe.clear_failures();
    api.reset();
  }

  // Deletes the API object and returns what its destructor wrote to standard error.
  std::string destroy() {
    ::testing::internal::CaptureStderr();
    api.reset();
    return ::testing::internal::GetCapturedStderr();
  }

  Probe probe;
  std::unique_ptr<OrmixAPI> api;
};

TEST_F(ApiObject, SuccessAsksTheHostNothing) {
  api->handle_error(1);
  EXPECT_EQ(probe.calls("OrmixAPILastError"), 0);
}

struct HostErrorCase {
  const char* name;
  std::int32_t status;  // what the failed call returned
  std::int32_t code;
  std::string text;
  std::string expected;
};

class HandleError : public ApiObject, public ::testing::WithParamInterface<HostErrorCase> {};

TEST_P(HandleError, ThrowsTheHostsCodeAndText) {
  const auto& c = GetParam();
  probe.fail("OrmixIdentifierEmpty", c.code, c.text.c_str());
  EXPECT_EQ(api->hostRef().OrmixIdentifierEmpty(1), 0);
  try {
    api->handle_error(c.status);
    FAIL() << "no exception";
  } catch (const OrmixPyException& e) {
    FAIL() << "an OrmixPyException: " << e.what();
  } catch (const OrmixException& e) {
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(std::string(e.what()), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandleError,
    ::testing::Values(HostErrorCase{"status_0", 0, 42, "x", "Error code: 42, message: x"},
                      HostErrorCase{"status_2", 2, 42, "x", "Error code: 42, message: x"},
                      HostErrorCase{"negative_code", 0, -17, "below zero", "Error code: -17, message: below zero"},
                      HostErrorCase{"utf8_text", 0, 106, "\xC3\xA9t\xC3\xA9", "Error code: 106, message: \xC3\xA9t\xC3\xA9"},
                      // The host's text is read whole, up to the 4095 characters the host writes at most,
                      // so that messages naming long element names are not cut.
                      HostErrorCase{"long_text", 0, 7, std::string(300, 'y'), "Error code: 7, message: " + std::string(300, 'y')},
                      HostErrorCase{"longest_text", 0, 7, std::string(5000, 'y'),
                                    "Error code: 7, message: " + std::string(4095, 'y')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApiObject, UnreadableLastErrorIsTheModulesOwnError) {
  probe.fail("OrmixAPILastError", 1, "unreadable");
  try {
    api->handle_error(0);
    FAIL() << "no exception";
  } catch (const OrmixPyException& e) {
    EXPECT_EQ(e.code(), 100);
    EXPECT_STREQ(e.what(), "[handle_error] Could not get error message");
  }
}

TEST_F(ApiObject, DestructorReleasesTheRegistryAndClosesTheProject) {
  api->get_identifier_info(L"Distance", true);
  api->get_identifier_info(L"c", true);
  api->get_identifier_info(L"Noop", true);
  probe.reset();
  EXPECT_EQ(destroy(), "");
  EXPECT_EQ(probe.calls("OrmixIdentifierHandleDelete"), 2);
  EXPECT_EQ(probe.calls("OrmixProcedureHandleDelete"), 1);
  EXPECT_EQ(probe.calls("OrmixProjectClose"), 1);
}

TEST_F(ApiObject, FailedDataHandleDeleteStillDeletesTheProcedureHandleOfTheSameRecord) {
  identifier_info& record = api->get_identifier_info(L"Distance", true);
  record.procedure_handle = api->create_procedure(L"Noop").first;  // counted once, held by the record
  probe.fail("OrmixIdentifierHandleDelete", 102, "gone");
  EXPECT_EQ(destroy(),
            "Error deleting handle: Error code: 102, message: gone\n"
            "Warning: 1 data handles were not deleted\n");
  EXPECT_EQ(probe.calls("OrmixProcedureHandleDelete"), 1);
  EXPECT_EQ(probe.calls("OrmixProjectClose"), 1);
}

TEST_F(ApiObject, FailedProcedureHandleDeleteIsReportedAndCounted) {
  api->get_identifier_info(L"Noop", true);
  probe.fail("OrmixProcedureHandleDelete", 102, "gone");
  EXPECT_EQ(destroy(),
            "Error deleting procedure handle: Error code: 102, message: gone\n"
            "Warning: 1 procedure handles were not deleted\n");
}

TEST_F(ApiObject, HandlesLeftToTheCallerAreReportedInOrder) {
  api->create_identifier(L"Distance");
  api->create_identifier(L"Cities");
  api->create_procedure(L"Noop");
  probe.fail("OrmixProjectClose", 108, "busy");
  EXPECT_EQ(destroy(),
            "Could not close ormix project properly\n"
            "Warning: 2 data handles were not deleted\n"
            "Warning: 1 procedure handles were not deleted\n");
}

TEST_F(ApiObject, RangeSetNameDeletesEveryHandleItMade) {
  const int live = probe.live_handles();
  EXPECT_EQ(api->range_set_name(L"c"), L"Cities");
  EXPECT_EQ(api->range_set_name(L"Distance"), L"");
  EXPECT_EQ(probe.live_handles(), live);
  EXPECT_EQ(api->dataHandleCount(), 0);
}

TEST_F(ApiObject, RangeSetNameThatFailsLeavesNoHandle) {
  const int live = probe.live_handles();
  probe.fail("OrmixAttributeName", 102, "no name");
  EXPECT_THROW(api->range_set_name(L"c"), OrmixException);
  EXPECT_EQ(probe.live_handles(), live);
  EXPECT_EQ(api->dataHandleCount(), 0);
}

}  // namespace
