// The API object against the stand-in runtime: host errors, and the destructor's report.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "project/ormix_api.h"
#include "support/standin_symbols.h"

namespace {

// One set of two cities, an index over it, a parameter indexed by c with a value only for Berlin,
// an empty procedure, and the empty set ExposedIdentifiers that SetUp passes to walk_model.
const std::wstring kModel =
    LR"({"name": "Europe", "exposed": "ExposedIdentifiers", "children": [
  {"kind": "set", "name": "Cities", "elements": ["Amsterdam", "Berlin"]},
  {"kind": "index", "name": "c", "set": "Cities"},
  {"kind": "parameter", "name": "Distance", "indices": ["c"], "data": [[["Berlin"], 650.0]]},
  {"kind": "procedure", "name": "Noop"},
  {"kind": "set", "name": "ExposedIdentifiers", "elements": []}]})";

class ApiObject : public ::testing::Test {
 protected:
  // Injections are cleared before the API object opens the project, and counts are reset after
  // walk_model, so each test's call counts start from zero and cover only its own calls.
  void SetUp() override {
    probe.clearInjections();
    api = std::make_unique<OrmixAPI>(test_support::standinDir(), kModel, false);
    api->walk_model(0, L"ExposedIdentifiers");
    probe.resetCounts();
  }
  // Clearing injections before the reset keeps a failure that a test injected but never triggered
  // from hitting the destructor's own host calls.
  void TearDown() override {
    probe.clearInjections();
    api.reset();
  }

  // Deletes the API object and returns what its destructor wrote to standard error.
  std::string destroy() {
    ::testing::internal::CaptureStderr();
    // Capture has to be running before the reset, because the destructor writes its report while
    // the object is being deleted.
    api.reset();
    return ::testing::internal::GetCapturedStderr();
  }

  // The stand-in's inspection functions, on the library file the API object loads.
  test_support::StandinInspection probe{test_support::standinPath("libormix3.so"), RTLD_NOW | RTLD_GLOBAL};
  std::unique_ptr<OrmixAPI> api;
};

TEST_F(ApiObject, SuccessAsksTheHostNothing) {
  // A status of 1 counts as success, so handle_error returns without reading the host's last
  // error.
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
  probe.injectFailure("OrmixIdentifierEmpty", c.code, c.text);
  // A real host call triggers the injected failure first, so the host holds the case's code and
  // text before handle_error reads them.
  EXPECT_EQ(api->hostRef().OrmixIdentifierEmpty(1), 0);
  // A module-side OrmixPyException fails the case; only an OrmixException carrying the host's own
  // code and text passes.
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

// Statuses 0 and 2 both lead to a throw, and a 5000-character host text comes back as its first
// 4095 characters after the prefix.
INSTANTIATE_TEST_SUITE_P(Cases, HandleError,
                         ::testing::Values(HostErrorCase{"status_0", 0, 42, "x", "Error code: 42, message: x"},
                                           HostErrorCase{"status_2", 2, 42, "x", "Error code: 42, message: x"},
                                           HostErrorCase{"negative_code", 0, -17, "below zero",
                                                         "Error code: -17, message: below zero"},
                                           HostErrorCase{"utf8_text", 0, 106, "\xC3\xA9t\xC3\xA9",
                                                         "Error code: 106, message: \xC3\xA9t\xC3\xA9"},
                                           // The host's text is read whole, up to the 4095 characters the host writes
                                           // at most, so that messages naming long element names are not cut.
                                           HostErrorCase{"long_text", 0, 7, std::string(300, 'y'),
                                                         "Error code: 7, message: " + std::string(300, 'y')},
                                           HostErrorCase{"longest_text", 0, 7, std::string(5000, 'y'),
                                                         "Error code: 7, message: " + std::string(4095, 'y')}),
                         [](const auto& info) { return std::string(info.param.name); });

// When reading the host's last error itself fails, handle_error throws the module's own error with
// code 100 instead of the injected code.
TEST_F(ApiObject, UnreadableLastErrorIsTheModulesOwnError) {
  probe.injectFailure("OrmixAPILastError", 1, "unreadable");
  try {
    api->handle_error(0);
    FAIL() << "no exception";
  } catch (const OrmixPyException& e) {
    EXPECT_EQ(e.code(), 100);
    EXPECT_STREQ(e.what(), "[handle_error] Could not get error message");
  }
}

TEST_F(ApiObject, DestructorReleasesTheRegistryAndClosesTheProject) {
  // Three lookups register two data identifiers (Distance, c) and one procedure (Noop), which the
  // destructor deletes with their matching entry points before closing the project once, writing
  // nothing.
  api->get_identifier_info(L"Distance", true);
  api->get_identifier_info(L"c", true);
  api->get_identifier_info(L"Noop", true);
  probe.resetCounts();
  EXPECT_EQ(destroy(), "");
  EXPECT_EQ(probe.calls("OrmixIdentifierHandleDelete"), 2);
  EXPECT_EQ(probe.calls("OrmixProcedureHandleDelete"), 1);
  EXPECT_EQ(probe.calls("OrmixProjectClose"), 1);
}

TEST_F(ApiObject, FailedDataHandleDeleteStillDeletesTheProcedureHandleOfTheSameRecord) {
  identifier_info& record = api->get_identifier_info(L"Distance", true);
  record.procedure_handle = api->create_procedure(L"Noop").first;  // counted once, held by the record
  probe.injectFailure("OrmixIdentifierHandleDelete", 102, "gone");
  // The report prints the failed deletion first and the count of undeleted data handles after it,
  // while the record's procedure handle and the project close are still handled.
  EXPECT_EQ(destroy(),
            "Error deleting handle: Error code: 102, message: gone\n"
            "Warning: 1 data handles were not deleted\n");
  EXPECT_EQ(probe.calls("OrmixProcedureHandleDelete"), 1);
  EXPECT_EQ(probe.calls("OrmixProjectClose"), 1);
}

TEST_F(ApiObject, FailedProcedureHandleDeleteIsReportedAndCounted) {
  api->get_identifier_info(L"Noop", true);
  probe.injectFailure("OrmixProcedureHandleDelete", 102, "gone");
  EXPECT_EQ(destroy(),
            "Error deleting procedure handle: Error code: 102, message: gone\n"
            "Warning: 1 procedure handles were not deleted\n");
}

TEST_F(ApiObject, HandlesLeftToTheCallerAreReportedInOrder) {
  // Handles made by create_identifier and create_procedure stay counted until the destructor runs;
  // with the close failing too, the report gives the close message, then the 2 data handles, then
  // the 1 procedure handle.
  api->create_identifier(L"Distance");
  api->create_identifier(L"Cities");
  api->create_procedure(L"Noop");
  probe.injectFailure("OrmixProjectClose", 108, "busy");
  EXPECT_EQ(destroy(),
            "Could not close ormix project properly\n"
            "Warning: 2 data handles were not deleted\n"
            "Warning: 1 procedure handles were not deleted\n");
}

TEST_F(ApiObject, RangeSetNameDeletesEveryHandleItMade) {
  const int live = probe.liveHandles();
  // An index gives the name of its range set and a parameter gives an empty name; either way the
  // live handle count and the object's own data handle count return to where they were.
  EXPECT_EQ(api->range_set_name(L"c"), L"Cities");
  EXPECT_EQ(api->range_set_name(L"Distance"), L"");
  EXPECT_EQ(probe.liveHandles(), live);
  EXPECT_EQ(api->dataHandleCount(), 0);
}

TEST_F(ApiObject, RangeSetNameThatFailsLeavesNoHandle) {
  const int live = probe.liveHandles();
  probe.injectFailure("OrmixAttributeName", 102, "no name");
  // Even when reading the attribute name throws, the handle made for the lookup is deleted.
  EXPECT_THROW(api->range_set_name(L"c"), OrmixException);
  EXPECT_EQ(probe.liveHandles(), live);
  EXPECT_EQ(api->dataHandleCount(), 0);
}

}  // namespace
