// The interface classes against the stand-in runtime (ORMIX_STANDIN_DIR): every operation that
// the system uses reaches the host with its arguments in order, as the stand-in's journal shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <format>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/ormix_classes.h"
#include "host_test_util.h"
#include "support/standin_symbols.h"

namespace {

using namespace ormixifc_2_21;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Cities is listed so that Berlin is element 2 and Paris element 3. Only Berlin has Distance data
// (650). Label falls back to "none", and Days has one element per day from the first of January.
const char* const kModel = R"({
  "name": "HostLayer",
  "children": [
    {"kind": "set", "name": "Cities", "elements": ["Amsterdam", "Berlin", "Paris"]},
    {"kind": "calendar", "name": "Days", "begin": "2024-01-01", "end": "2024-01-31", "unit": "day"},
    {"kind": "index", "name": "i", "set": "Cities"},
    {"kind": "parameter", "name": "Distance", "indices": ["i"], "storage": "double", "default": 0,
     "data": [[["Berlin"], 650.0]]},
    {"kind": "stringParameter", "name": "Label", "indices": ["i"], "default": "none"},
    {"kind": "elementParameter", "name": "Hub", "indices": [], "range": "Cities"},
    {"kind": "procedure", "name": "Scale",
     "arguments": [{"name": "factor", "storage": "double", "mode": "input"}],
     "body": [{"scale": "Distance", "by": "factor"}], "result": 0}
  ]
})";

// The temporary ofstream is closed at the end of the full expression, so the file is complete
// before the returned path is opened.
std::string writeModel(const std::string& folderName) {
  const std::string folder = host_test::scratchFolder(folderName);
  const std::string path = folder + "/model.json";
  std::ofstream(path) << kModel;
  return path;
}

// Copies each char into one wchar_t, which is only faithful for ASCII text like the names used
// here.
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

template <class C>
std::basic_string<C> textOf(const HostStringT<C>& record) {
  // Reads the record's data up to the first zero, so the buffer must be zero-terminated by the
  // host or by resetText.
  return std::basic_string<C>(record.data);
}

class Standin314 : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = test_support::builtStandinPath("libormix3.so");
    if (path_.empty()) GTEST_SKIP() << "stand-in runtime not built (ORMIX_STANDIN_DIR)";
    object_ = std::make_unique<iOrmixW_uni_314>(path_.c_str());
    inspector_ = std::make_unique<test_support::StandinInspection>(path_);
    inspector_->resetCounts();
  }

  // Makes one call and checks its status and the journal line it left.
  void step(const std::function<std::pair<int, std::string>()>& call) {
    const auto [status, expected] = call();
    // On a failed status, prints the last journal line to show what the host actually received.
    EXPECT_EQ(status, 1) << expected << "\n  journal: " << inspector_->journalLine(-1);
    EXPECT_EQ(inspector_->journalLine(-1), expected);
  }

  std::string path_;
  std::unique_ptr<iOrmixW_uni_314> object_;
  // The stand-in's inspection functions, on the same loaded library as the interface object.
  std::unique_ptr<test_support::StandinInspection> inspector_;
};

TEST_F(Standin314, UsedOperationsReachTheirEntryPointsWithTheirArgumentsInOrder) {
  iOrmixW_uni_314& o = *object_;
  // Compared after the final handle deletions, so every handle the test keeps must be deleted
  // again.
  const int handlesBefore = inspector_->liveHandles();
  const std::wstring model = widen(writeModel("standin_used"));
  wchar_t text[256];
  HostString str{};
  // Empties the shared buffer and rebuilds str around it before each text call. textOf then reads
  // only what that call wrote.
  const auto resetText = [&] {
    text[0] = L'\0';
    str = {256, 0, text};
    return &str;
  };
  int project = 0, count = 0, root = 0, node = 0, next = 0, type = 0, storage = 0;
  step([&] {
    return std::pair{
        o.OrmixProjectOpen(model.c_str(), &project),
        std::format("OrmixProjectOpen(command=\"{}\", project=ptr) -> 1", std::string(model.begin(), model.end()))};
  });

  // The model tree.
  step([&] { return std::pair{o.OrmixMeRootCount(&count), std::string("OrmixMeRootCount(count=ptr) -> 1")}; });
  EXPECT_EQ(count, 1);
  step([&] { return std::pair{o.OrmixMeOpenRoot(0, &root), std::string("OrmixMeOpenRoot(root=0, node=ptr) -> 1")}; });
  step([&] {
    return std::pair{o.OrmixMeFirst(root, &node), std::format("OrmixMeFirst(node={}, first=ptr) -> 1", root)};
  });
  step([&] { return std::pair{o.OrmixMeNext(node, &next), std::format("OrmixMeNext(node={}, next=ptr) -> 1", node)}; });
  step([&] { return std::pair{o.OrmixMeType(node, &type), std::format("OrmixMeType(node={}, type=ptr) -> 1", node)}; });
  EXPECT_EQ(type, ormix_capi::kMeSet);
  step([&] {
    return std::pair{o.OrmixMeRelativeName(node, 0, resetText()),
                     std::format("OrmixMeRelativeName(node={}, relative=0, name=ptr) -> 1", node)};
  });
  EXPECT_EQ(textOf(str), L"Cities");
  step([&] {
    return std::pair{o.OrmixMeSetAttribute(node, 1, L"a note"),
                     std::format("OrmixMeSetAttribute(node={}, attribute=1, value=\"a note\") -> 1", node)};
  });
  step([&] {
    return std::pair{o.OrmixMeGetAttribute(node, 1, resetText()),
                     std::format("OrmixMeGetAttribute(node={}, attribute=1, value=ptr) -> 1", node)};
  });
  EXPECT_EQ(textOf(str), L"a note");

  // A numeric parameter.
  int distance = 0;
  step([&] {
    // The journal shows flags in hex, 0x40 here and 0x0 below.
    return std::pair{
        o.OrmixIdentifierHandleCreate(L"Distance", nullptr, nullptr, 0x40, &distance),
        std::string("OrmixIdentifierHandleCreate(name=\"Distance\", domain=null, slicing=null, flags=0x40, "
                    "handle=ptr) -> 1")};
  });
  const int d = distance;
  step([&] {
    return std::pair{o.OrmixAttributeName(d, resetText()),
                     std::format("OrmixAttributeName(handle={}, name=ptr) -> 1", d)};
  });
  EXPECT_EQ(textOf(str), L"Distance");
  step([&] {
    return std::pair{o.OrmixAttributeType(d, &type), std::format("OrmixAttributeType(handle={}, type=ptr) -> 1", d)};
  });
  EXPECT_EQ(type, ormix_capi::kTypeNumericParameter);
  step([&] {
    return std::pair{o.OrmixAttributeStorage(d, &storage),
                     std::format("OrmixAttributeStorage(handle={}, storage=ptr) -> 1", d)};
  });
  EXPECT_EQ(storage, ormix_capi::kStorageDouble);
  HostValue value{};
  step([&] {
    return std::pair{o.OrmixAttributeDefault(d, &value),
                     std::format("OrmixAttributeDefault(handle={}, value=ptr) -> 1", d)};
  });
  int dimension = 0, second = 0;
  step([&] {
    return std::pair{o.OrmixAttributeDimension(d, &dimension, &second),
                     std::format("OrmixAttributeDimension(handle={}, dimension=ptr, second=ptr) -> 1", d)};
  });
  EXPECT_EQ(dimension, 1);
  int domain[1] = {0};
  step([&] {
    return std::pair{o.OrmixAttributeDeclarationDomain(d, domain),
                     std::format("OrmixAttributeDeclarationDomain(handle={}, domain=ptr) -> 1", d)};
  });
  // The declaration-domain handle is deleted at once. Only the root domain kept below adds to the
  // handles deleted at the end.
  step([&] {
    return std::pair{o.OrmixIdentifierHandleDelete(domain[0]),
                     std::format("OrmixIdentifierHandleDelete(handle={}) -> 1", domain[0])};
  });
  step([&] {
    return std::pair{o.OrmixAttributeRootDomain(d, domain),
                     std::format("OrmixAttributeRootDomain(handle={}, domain=ptr) -> 1", d)};
  });
  // Later set and element calls use this handle. The final loop deletes it.
  const int cities = domain[0];  // the root set of index i
  int slicing[1] = {-1};
  step([&] {
    return std::pair{o.OrmixAttributeSlicing(d, slicing),
                     std::format("OrmixAttributeSlicing(handle={}, slicing=ptr) -> 1", d)};
  });
  step([&] {
    return std::pair{o.OrmixAttributeFlagsSet(d, 0x40),
                     std::format("OrmixAttributeFlagsSet(handle={}, flags=0x40) -> 1", d)};
  });
  int flags = 0;
  step([&] {
    return std::pair{o.OrmixAttributeFlagsGet(d, &flags),
                     std::format("OrmixAttributeFlagsGet(handle={}, flags=ptr) -> 1", d)};
  });
  // Only Berlin differs from the default 0, so the cardinality is 1.
  step([&] {
    return std::pair{o.OrmixValueCard(d, &count), std::format("OrmixValueCard(handle={}, card=ptr) -> 1", d)};
  });
  EXPECT_EQ(count, 1);
  // Tuple {2} is Berlin, so the retrieved value is the model's 650.
  int tuple[1] = {2};
  step([&] {
    return std::pair{o.OrmixValueRetrieve(d, tuple, &value),
                     std::format("OrmixValueRetrieve(handle={}, tuple=ptr, value=ptr) -> 1", d)};
  });
  EXPECT_EQ(value.d, 650.0);
  // Writes 100 to Paris (element 3) before the multi-assign overwrites it.
  tuple[0] = 3;
  value.d = 100.0;
  step([&] {
    return std::pair{o.OrmixValueAssign(d, tuple, &value),
                     std::format("OrmixValueAssign(handle={}, tuple=ptr, value=ptr) -> 1", d)};
  });
  // Assigns Amsterdam (1) = 1.0 and Paris (3) = 3.0 in one call.
  int tuples[2] = {1, 3};
  HostValue values[2] = {};
  values[0].d = 1.0;
  values[1].d = 3.0;
  step([&] {
    return std::pair{o.OrmixValueAssignMulti(d, 2, tuples, values),
                     std::format("OrmixValueAssignMulti(handle={}, count=2, tuples=ptr, values=ptr) -> 1", d)};
  });
  step([&] { return std::pair{o.OrmixValueResetHandle(d), std::format("OrmixValueResetHandle(handle={}) -> 1", d)}; });
  // After OrmixValueResetHandle, iteration starts again, and the first nonzero tuple is Amsterdam
  // with 1.0.
  step([&] {
    return std::pair{o.OrmixValueNext(d, tuple, &value),
                     std::format("OrmixValueNext(handle={}, tuple=ptr, value=ptr) -> 1", d)};
  });
  EXPECT_EQ(tuple[0], 1);
  EXPECT_EQ(value.d, 1.0);
  // Berlin was never reassigned, so the search still finds 650.
  tuple[0] = 2;
  step([&] {
    return std::pair{o.OrmixValueSearch(d, tuple, &value),
                     std::format("OrmixValueSearch(handle={}, tuple=ptr, value=ptr) -> 1", d)};
  });
  EXPECT_EQ(value.d, 650.0);
  count = 2;
  step([&] {
    return std::pair{o.OrmixValueNextMulti(d, &count, tuples, values),
                     std::format("OrmixValueNextMulti(handle={}, count=ptr, tuples=ptr, values=ptr) -> 1", d)};
  });
  int version = 0;
  step([&] {
    return std::pair{o.OrmixIdentifierDataVersion(d, &version),
                     std::format("OrmixIdentifierDataVersion(handle={}, version=ptr) -> 1", d)};
  });
  step([&] { return std::pair{o.OrmixIdentifierEmpty(d), std::format("OrmixIdentifierEmpty(handle={}) -> 1", d)}; });

  // A string parameter through the text form of OrmixValueRetrieve.
  int label = 0;
  step([&] {
    return std::pair{
        o.OrmixIdentifierHandleCreate(L"Label", nullptr, nullptr, 0, &label),
        std::string(
            "OrmixIdentifierHandleCreate(name=\"Label\", domain=null, slicing=null, flags=0x0, handle=ptr) -> 1")};
  });
  // Amsterdam has no Label data, so the text form returns the default "none".
  tuple[0] = 1;
  step([&] {
    return std::pair{o.OrmixValueRetrieve(label, tuple, resetText()),
                     std::format("OrmixValueRetrieve(handle={}, tuple=ptr, value=ptr) -> 1", label)};
  });
  EXPECT_EQ(textOf(str), L"none");

  // An element parameter's range.
  int hub = 0, range = 0;
  // Only the range call is journal-checked here, so creation just has to succeed.
  ASSERT_EQ(o.OrmixIdentifierHandleCreate(L"Hub", nullptr, nullptr, 0, &hub), 1);
  step([&] {
    return std::pair{o.OrmixAttributeElementRange(hub, &range),
                     std::format("OrmixAttributeElementRange(handle={}, range=ptr) -> 1", hub)};
  });

  // Sets.
  int element = 0, created = 0;
  step([&] {
    return std::pair{o.OrmixSetNameToElement(cities, L"Berlin", &element),
                     std::format("OrmixSetNameToElement(set={}, name=\"Berlin\", element=ptr) -> 1", cities)};
  });
  // Berlin is the second listed element of Cities.
  EXPECT_EQ(element, 2);
  step([&] {
    return std::pair{o.OrmixSetElementToName(cities, 2, resetText()),
                     std::format("OrmixSetElementToName(set={}, element=2, name=ptr) -> 1", cities)};
  });
  EXPECT_EQ(textOf(str), L"Berlin");
  step([&] {
    return std::pair{o.OrmixSetOrdinalToName(cities, 1, resetText()),
                     std::format("OrmixSetOrdinalToName(set={}, ordinal=1, name=ptr) -> 1", cities)};
  });
  EXPECT_EQ(textOf(str), L"Amsterdam");
  step([&] {
    return std::pair{
        o.OrmixSetElementNumber(cities, L"Rome", 1, &element, &created),
        std::format("OrmixSetElementNumber(set={}, name=\"Rome\", create=1, element=ptr, created=ptr) -> 1", cities)};
  });
  // Rome is not yet in Cities, and create=1 adds it as the fourth element.
  EXPECT_EQ(element, 4);
  step([&] {
    return std::pair{o.OrmixSetAddElementRecursive(cities, L"Oslo", &element),
                     std::format("OrmixSetAddElementRecursive(set={}, name=\"Oslo\", element=ptr) -> 1", cities)};
  });
  int members[1] = {4};
  step([&] {
    return std::pair{o.OrmixSetAddElementRecursiveMulti(cities, 1, members),
                     std::format("OrmixSetAddElementRecursiveMulti(set={}, count=1, elements=ptr) -> 1", cities)};
  });
  // A plain set makes the host return 0, which step would treat as a failure, so the status and
  // the journal are checked directly.
  EXPECT_EQ(o.OrmixSetIsCalendar(cities), 0);
  EXPECT_EQ(inspector_->journalLine(-1), std::format("OrmixSetIsCalendar(set={}) -> 0", cities));

  // A calendar.
  int days = 0;
  ASSERT_EQ(o.OrmixIdentifierHandleCreate(L"Days", nullptr, nullptr, 0, &days), 1);
  EXPECT_NE(o.OrmixSetIsCalendar(days), 0);
  step([&] {
    // The calendar begins on the first of January in days, so the fifth day is element 5. The
    // reverse call below gives the date back.
    return std::pair{o.OrmixSetDateToElement(days, 2024, 1, 5, 0, 0, 0, &element),
                     std::format("OrmixSetDateToElement(set={}, year=2024, month=1, day=5, hour=0, minute=0, second=0, "
                                 "element=ptr) -> 1",
                                 days)};
  });
  EXPECT_EQ(element, 5);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, sec = 0;
  step([&] {
    return std::pair{o.OrmixSetElementToDate(days, 5, &year, &month, &day, &hour, &minute, &sec),
                     std::format("OrmixSetElementToDate(set={}, element=5, year=ptr, month=ptr, day=ptr, hour=ptr, "
                                 "minute=ptr, second=ptr) -> 1",
                                 days)};
  });
  EXPECT_EQ(std::vector<int>({year, month, day}), std::vector<int>({2024, 1, 5}));

  // A procedure.
  int procedure = 0, argc = 0, argtypes[4] = {};
  step([&] {
    return std::pair{
        o.OrmixProcedureHandleCreate(L"Scale", &procedure, &argc, argtypes),
        std::string("OrmixProcedureHandleCreate(name=\"Scale\", handle=ptr, argc=ptr, argtypes=ptr) -> 1")};
  });
  EXPECT_EQ(argc, 1);
  int argument = 0;
  step([&] {
    return std::pair{
        o.OrmixProcedureArgumentHandleCreate(procedure, 0, &argument),
        std::format("OrmixProcedureArgumentHandleCreate(procedure={}, argument=0, handle=ptr) -> 1", procedure)};
  });
  // The journal echoes each argument's combined type code and its value, 2.
  int codes[1] = {ormix_capi::kStorageDouble | ormix_capi::kArgInput};
  HostValue arguments[1] = {};
  arguments[0].d = 2.0;
  int result = -1;
  step([&] {
    return std::pair{
        o.OrmixProcedureRun(procedure, 1, codes, arguments, &result),
        std::format("OrmixProcedureRun(procedure={}, argtypes=ptr, args=ptr, result=ptr) types=[0x11] values=[2] -> 1",
                    procedure)};
  });
  step([&] {
    return std::pair{o.OrmixProcedureHandleDelete(procedure),
                     std::format("OrmixProcedureHandleDelete(handle={}) -> 1", procedure)};
  });

  // Errors.
  step([&] {
    return std::pair{
        o.OrmixErrorRaise(1, L"from the test", L"ORMIX_FACTORY"),
        std::string("OrmixErrorRaise(severity=1, message=\"from the test\", code=\"ORMIX_FACTORY\") -> 1")};
  });
  int missing = 0;
  // Looking up an unknown name fails with 0 and leaves the last error that the next call reads.
  EXPECT_EQ(o.OrmixIdentifierHandleCreate(L"Nowhere", nullptr, nullptr, 0, &missing), 0);
  int code = 0;
  step([&] {
    return std::pair{o.OrmixAPILastError(&code, text, 256),
                     std::string("OrmixAPILastError(code=ptr, message=ptr, length=4096) -> 1")};
  });
  // The last error names the missing identifier and carries the unknown-name code.
  EXPECT_EQ(code, ormix_capi::kErrUnknownName);
  EXPECT_THAT(std::wstring(text), HasSubstr(L"Nowhere"));

  // Deletes every handle still held, so the live count matches the one taken before the test.
  for (int h : {d, label, hub, range, cities, days, argument}) {
    step([&] {
      return std::pair{o.OrmixIdentifierHandleDelete(h), std::format("OrmixIdentifierHandleDelete(handle={}) -> 1", h)};
    });
  }
  EXPECT_EQ(inspector_->liveHandles(), handlesBefore);
  step([&] {
    return std::pair{o.OrmixProjectClose(project, 0),
                     std::format("OrmixProjectClose(project={}, flags=0x0) -> 1", project)};
  });
}

// A 300-character name makes the host's error message longer than 255 characters, so the cut below
// truncates it.
TEST_F(Standin314, LastErrorCutsALongHostMessage) {
  iOrmixW_uni_314& o = *object_;
  const std::wstring model = widen(writeModel("standin_last_error"));
  int project = 0;
  ASSERT_EQ(o.OrmixProjectOpen(model.c_str(), &project), 1);
  const std::wstring name(300, L'q');
  int handle = 0;
  ASSERT_EQ(o.OrmixIdentifierHandleCreate(name.c_str(), nullptr, nullptr, 0, &handle), 0);

  std::vector<wchar_t> full(4096, L'#');
  int code = 0;
  // A negative length reads the whole message, without the 256 cut, into the 4096-character
  // buffer.
  ASSERT_EQ(o.OrmixAPILastError(&code, full.data(), -1), 1);
  EXPECT_EQ(inspector_->journalLine(-1), "OrmixAPILastError(code=ptr, message=ptr, length=-1) -> 1");
  const std::wstring message(full.data());
  ASSERT_GT(message.size(), 255u);
  EXPECT_THAT(message, HasSubstr(name));

  std::vector<wchar_t> cut(300, L'#');
  // With length 256, the host copies the first 255 characters and a zero, and leaves cut[256] as
  // it was.
  ASSERT_EQ(o.OrmixAPILastError(&code, cut.data(), 256), 1);
  EXPECT_EQ(code, ormix_capi::kErrUnknownName);
  EXPECT_EQ(std::wstring(cut.data()), message.substr(0, 255));
  EXPECT_EQ(cut[256], L'#');
  EXPECT_EQ(o.OrmixProjectClose(project, 0), 1);
}

TEST_F(Standin314, CompanionLibraryServesDLLGetRelaymux) {
  // The companion library serves this entry point, and repeated calls return the same pointer.
  EXPECT_NE(object_->DLLGetRelaymux(), nullptr);
  EXPECT_EQ(object_->DLLGetRelaymux(), object_->DLLGetRelaymux());
}

// The 3.13 libraries through the classes of their generation, and a class of the wrong
// generation, which finds none of its names.
TEST(Standin313, EachGenerationThroughItsOwnClasses) {
  const std::string unicode = test_support::builtStandinPath("313uni/libormix.so");
  const std::string ascii = test_support::builtStandinPath("313asc/libormix.so");
  if (unicode.empty() || ascii.empty()) GTEST_SKIP() << "stand-in runtime not built (ORMIX_STANDIN_DIR)";
  const std::string model = writeModel("standin_313");

  // Each 3.13 library is loaded through the class of its own text width.
  iOrmixW_uni_313uni wide(unicode.c_str());
  int project = 0, handle = 0;
  ASSERT_EQ(wide.OrmixProjectOpen(widen(model).c_str(), &project), 1);
  ASSERT_EQ(wide.OrmixIdentifierHandleCreate(L"Distance", nullptr, nullptr, 0, &handle), 1);
  wchar_t wideName[64] = {};
  HostString wideRecord{64, 0, wideName};
  ASSERT_EQ(wide.OrmixAttributeName(handle, &wideRecord), 1);
  EXPECT_EQ(std::wstring(wideName), L"Distance");
  EXPECT_EQ(wide.OrmixIdentifierHandleDelete(handle), 1);
  EXPECT_EQ(wide.OrmixProjectClose(project, 0), 1);

  iOrmixA_CCP_313asc narrow(ascii.c_str());
  ASSERT_EQ(narrow.OrmixProjectOpen(model.c_str(), &project), 1);
  ASSERT_EQ(narrow.OrmixIdentifierHandleCreate("Label", nullptr, nullptr, 0, &handle), 1);
  char narrowName[64] = {};
  HostStringT<char> narrowRecord{64, 0, narrowName};
  ASSERT_EQ(narrow.OrmixAttributeName(handle, &narrowRecord), 1);
  EXPECT_EQ(std::string(narrowName), "Label");
  EXPECT_EQ(narrow.OrmixIdentifierHandleDelete(handle), 1);
  EXPECT_EQ(narrow.OrmixProjectClose(project, 0), 1);

  // The inner catch checks the message text, then rethrows so EXPECT_THROW still sees the
  // exception type.
  for (iOrmixT<wchar_t>* object : std::initializer_list<iOrmixT<wchar_t>*>{&wide}) {
    EXPECT_THROW(
        {
          try {
            object->DLLGetRelaymux();
          } catch (const MethodNotSupportedException& e) {
            EXPECT_STREQ(e.what(), "DLLGetRelaymux not found.");
            throw;
          }
        },
        MethodNotSupportedException);
  }
  EXPECT_THROW(narrow.DLLGetRelaymux(), MethodNotSupportedException);

  // The 3.14 class over a 3.13 library: the W names are missing, on every call.
  iOrmixW_uni_314 mismatched(unicode.c_str());
  wchar_t name[8];
  HostString record{8, 0, name};
  // Two attempts check that a failed lookup throws again on the next call instead of only the
  // first time.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      mismatched.OrmixAttributeName(1, &record);
      ADD_FAILURE() << "no error";
    } catch (const MethodNotSupportedException& e) {
      EXPECT_STREQ(e.what(), "OrmixAttributeNameW not found.");
    }
  }
}

}  // namespace
