// The model most tests run against, and a test base that opens it in the wide 3.14 library and
// checks that every handle a test made is deleted again.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin_host.h"

namespace standin_test {

// A dozen identifiers of every kind, a procedure that stores its arguments and one that fails,
// a visible and a hidden library.
inline const char* kTransportModel = R"json({
  "name": "Transport",
  "exposed": "ExposedIdentifiers",
  "attributes": {"7": "model note"},
  "children": [
    {"kind": "section", "name": "Data", "attributes": {"1": "the data", "2": "second"}, "children": [
      {"kind": "set", "name": "Cities", "elements": ["Amsterdam", "Berlin", "Paris"]},
      {"kind": "set", "name": "Ports", "subsetOf": "Cities", "elements": ["Amsterdam"]},
      {"kind": "set", "name": "Fixed", "elements": ["a", "b"], "readOnly": true},
      {"kind": "calendar", "name": "Days", "begin": "2024-01-01", "end": "2024-12-31", "unit": "day"},
      {"kind": "calendar", "name": "Months", "begin": "2024-01", "end": "2024-12", "unit": "month", "format": "%b %Y"},
      {"kind": "index", "name": "i", "set": "Cities"},
      {"kind": "index", "name": "j", "set": "Cities"},
      {"kind": "index", "name": "p", "set": "Ports"},
      {"kind": "index", "name": "t", "set": "Days"},
      {"kind": "parameter", "name": "Distance", "indices": ["i", "j"], "storage": "double", "default": 0,
       "data": [[["Amsterdam", "Berlin"], 650.0], [["Paris", "Amsterdam"], 500]]},
      {"kind": "parameter", "name": "Trucks", "indices": ["i"], "storage": "integer", "default": 2},
      {"kind": "parameter", "name": "Factor", "indices": [], "default": 1.5},
      {"kind": "parameter", "name": "Load", "indices": ["p", "t"]},
      {"kind": "elementParameter", "name": "Hub", "indices": [], "range": "Cities"},
      {"kind": "elementParameter", "name": "StartDay", "indices": [], "range": "Days", "data": [[[], "2024-03-01"]]},
      {"kind": "stringParameter", "name": "Label", "indices": ["i"], "default": "none",
       "data": [[["Berlin"], "capital"]]},
      {"kind": "stringParameter", "name": "LastNote", "indices": []},
      {"kind": "variable", "name": "Flow", "indices": ["i", "j"]},
      {"kind": "constraint", "name": "Balance", "indices": ["i"]},
      {"kind": "set", "name": "ExposedIdentifiers", "elements": ["Distance", "Trucks", "Hub"]}
    ]},
    {"kind": "procedure", "name": "ScaleDistances",
     "arguments": [{"name": "factor", "storage": "double", "mode": "input"},
                   {"name": "note", "storage": "string", "mode": "input", "optional": true},
                   {"name": "hub", "storage": "element", "range": "Cities", "mode": "inout", "optional": true},
                   {"name": "count", "storage": "integer", "mode": "none", "optional": true}],
     "body": [{"scale": "Distance", "by": "factor"}, {"store": "note", "into": "LastNote"},
              {"store": "hub", "into": "Hub"}, {"store": "factor", "into": "Factor"}],
     "result": 7},
    {"kind": "procedure", "name": "Broken", "body": [{"fail": 110, "message": "Broken failed on purpose"}]},
    {"kind": "procedure", "name": "FactorResult", "body": [], "result": "Factor"}
  ],
  "libraries": [
    {"name": "Lib", "children": [{"kind": "parameter", "name": "LibRate", "default": 3}]},
    {"name": "Secret", "hidden": true, "children": [{"kind": "set", "name": "Vault", "elements": ["gold"]}]}
  ]
})json";

// Opens kTransportModel (or another document) in the wide 3.14 library before each test; after
// it, checks that no handle is left and closes the project.
class WideHostTest : public ::testing::Test {
 protected:
  // One library API object is shared by every test, so SetUp has to reset its injections, counts
  // and errors.
  HostApi<wchar_t>& api = wideApi();
  // Handle of the opened project. SetUp fills it in, and TearDown and the close test use it.
  int project = 0;

  // Tests that need another model override this; the sleeping-procedure and calendar-unit fixtures
  // do.
  virtual const char* document() const { return kTransportModel; }

  void SetUp() override {
    ASSERT_NE(api.library, nullptr);
    api.clear_injections();
    // Counts start from zero in each test, which the sleeping-procedure tests rely on when they
    // wait for the first OrmixProcedureRun to be counted.
    api.reset_counts();
    api.OrmixErrorClear();  // the error list belongs to the process: runs of earlier tests fill it
    ASSERT_EQ(api.OrmixProjectOpen(txt<wchar_t>(document()).c_str(), &project), 1) << utf8(api.lastError().second);
    // Starting with no live handles lets TearDown treat any it finds as left behind by the test.
    ASSERT_EQ(api.live_handles(STANDIN_HANDLES_ALL), 0);
  }

  void TearDown() override {
    // The check runs before the close, while the project that owns the handles is still open.
    EXPECT_EQ(api.live_handles(STANDIN_HANDLES_ALL), 0) << "handles were left alive";
    api.clear_injections();
    // The status is not checked because a test may already have closed the project itself, as
    // ClosingTheProjectDuringTheRunFailsTheRun does.
    api.OrmixProjectClose(project, 0);
  }

  // h starts at -1, so a failed creation returns -1 after the EXPECT reports it.
  int handle(const std::wstring& name, int flags = 0x48) {
    int h = -1;
    EXPECT_EQ(api.OrmixIdentifierHandleCreate(name.c_str(), nullptr, nullptr, flags, &h), 1)
        << utf8(api.lastError().second);
    return h;
  }
  void drop(int h) { EXPECT_EQ(api.OrmixIdentifierHandleDelete(h), 1) << utf8(api.lastError().second); }

  int element(int set, const std::wstring& name) {
    int e = 0;
    EXPECT_EQ(api.OrmixSetNameToElement(set, name.c_str(), &e), 1) << utf8(api.lastError().second);
    return e;
  }

  // Works with any entry point that fills a string record for a handle, and nameOf uses it that
  // way. The text must fit the 1024-character buffer.
  std::wstring readText(int (*entry)(int, ormix_capi::HostStringT<wchar_t>*), int h) {
    wchar_t buffer[1024] = {};
    ormix_capi::HostStringT<wchar_t> rec{1024, 0, buffer};
    EXPECT_EQ(entry(h, &rec), 1) << utf8(api.lastError().second);
    return buffer;
  }
  std::wstring nameOf(int h) { return readText(api.OrmixAttributeName, h); }

  double retrieveDouble(int h, std::vector<int> tuple) {
    ormix_capi::HostValueT<wchar_t> v{};
    // An empty tuple is passed as null, which is how scalar identifiers are read. Each retrieve
    // helper returns a different field of the value.
    EXPECT_EQ(api.OrmixValueRetrieve(h, tuple.empty() ? nullptr : tuple.data(), &v), 1) << utf8(api.lastError().second);
    return v.d;
  }
  int retrieveInt(int h, std::vector<int> tuple) {
    ormix_capi::HostValueT<wchar_t> v{};
    EXPECT_EQ(api.OrmixValueRetrieve(h, tuple.empty() ? nullptr : tuple.data(), &v), 1) << utf8(api.lastError().second);
    return v.i;
  }
  std::wstring retrieveText(int h, std::vector<int> tuple) {
    wchar_t buffer[256] = {};
    ormix_capi::HostValueT<wchar_t> v{};
    // For text, the length field carries the buffer's capacity in characters, and data points at
    // the buffer the value is written into.
    v.text.length = 256;
    v.data = buffer;
    EXPECT_EQ(api.OrmixValueRetrieve(h, tuple.empty() ? nullptr : tuple.data(), &v), 1) << utf8(api.lastError().second);
    return buffer;
  }
  int assignDouble(int h, std::vector<int> tuple, double x) {
    ormix_capi::HostValueT<wchar_t> v{};
    v.d = x;
    // The assign helpers return the status unchecked so tests can expect refusals, such as
    // removing from a read-only set.
    return api.OrmixValueAssign(h, tuple.empty() ? nullptr : tuple.data(), &v);
  }
  int assignInt(int h, std::vector<int> tuple, int x) {
    ormix_capi::HostValueT<wchar_t> v{};
    v.i = x;
    return api.OrmixValueAssign(h, tuple.empty() ? nullptr : tuple.data(), &v);
  }
  int card(int h) {
    int n = -1;
    EXPECT_EQ(api.OrmixValueCard(h, &n), 1);
    return n;
  }
  // The pair holds the code first and the message second; these two return one part each.
  std::wstring errorText() { return api.lastError().second; }
  int errorCode() { return api.lastError().first; }
};

}  // namespace standin_test
