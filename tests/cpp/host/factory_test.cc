// Library search, the companion library's path, the factory's objects and the process-wide
// instance. Searches that involve the loader's own search run in fresh processes: a library the
// process has loaded once is found by its plain name from then on.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/converting_classes.h"
#include "host/ormix_classes.h"
#include "host/ormix_factory.h"
#include "host_test_util.h"
#include "support/case_names.h"

namespace {

using namespace ormixifc_2_21;
using host_test::libPath;
using host_test::RecordingLibrary;
using host_test::ScopedEnv;
using host_test::scratchFolder;
using test_support::isLoaded;

// ---- relaymuxPath -----------------------------------------------------------------------------------

struct RelaymuxCase {
  // The host library path handed to relaymuxPath.
  std::string hostPath;
  std::optional<std::string> companion;  // none: "libormix not found"
};
// gtest prints this when a case fails; the quotes keep an empty path visible.
void PrintTo(const RelaymuxCase& c, std::ostream* out) { *out << "'" << c.hostPath << "'"; }

class RelaymuxPath : public ::testing::TestWithParam<RelaymuxCase> {};

// A case either expects an exact companion path or a runtime_error with the exact message. An
// exception of another type leaves the test and fails it.
TEST_P(RelaymuxPath, CompanionSitsBesideTheHostLibrary) {
  const RelaymuxCase& c = GetParam();
  if (c.companion) {
    EXPECT_EQ(relaymuxPath(c.hostPath), *c.companion);
  } else {
    try {
      relaymuxPath(c.hostPath);
      // This is reached only if relaymuxPath returned instead of throwing.
      FAIL() << "no error for " << c.hostPath;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "libormix not found");
    }
  }
}

// Only the file name is swapped; the folder part is kept as given, even when empty. Both
// libormix3.so and libormix.so are accepted, while other.so, libormi.so and "" throw. Each case's
// test name is built from its host path.
INSTANTIATE_TEST_SUITE_P(
    Paths, RelaymuxPath,
    ::testing::Values(RelaymuxCase{"/opt/x/bin/libormix3.so", "/opt/x/bin/libRelaymux.so"},
                      RelaymuxCase{"libormix3.so", "libRelaymux.so"},
                      RelaymuxCase{"/opt/x/libormix.so", "/opt/x/libRelaymux.so"},
                      // A folder named after the library does not move the companion out of the
                      // host library's folder.
                      RelaymuxCase{"/a/libormix_dir/lib/libormix3.so", "/a/libormix_dir/lib/libRelaymux.so"},
                      RelaymuxCase{"/a/libormix_dir/lib/other.so", std::nullopt},
                      RelaymuxCase{"/opt/x/libormi.so", std::nullopt}, RelaymuxCase{"", std::nullopt}),
    [](const auto& info) { return test_support::caseName(info.param.hostPath); });

// ---- findLibrary ---------------------------------------------------------------------------------------

// Scratch folders holding copies of the recording libraries.
struct Folders {
  std::string with314;   // libormix3.so and libRelaymux.so
  std::string with313;   // libormix.so
  std::string withBoth;  // libormix3.so and libormix.so
  // An empty folder, for searches that must find nothing in the directory.
  std::string withNothing;
};

// scratchFolder removes and recreates each folder, so every call starts from exact contents under
// a folder of this process's own.
Folders makeFolders() {
  const std::string host314 = libPath("rec314/libormix3.so");
  const std::string companion = libPath("rec314/libRelaymux.so");
  const std::string host313 = libPath("rec313asc/libormix.so");
  return {scratchFolder("with314", {{host314, "libormix3.so"}, {companion, "libRelaymux.so"}}),
          scratchFolder("with313", {{host313, "libormix.so"}}),
          scratchFolder("withBoth", {{host314, "libormix3.so"}, {host313, "libormix.so"}}),
          scratchFolder("withNothing")};
}

// Null means no folder at all (nullopt or a null pointer), while Empty means an empty string.
enum class Dir { Null, Empty, With314, With313, WithBoth, WithNothing };

// Keeping nullopt apart from an empty string lets a case pass null and "" separately to
// findLibrary.
std::optional<std::string> folderOf(const Folders& f, Dir d) {
  switch (d) {
    case Dir::Null: return std::nullopt;
    case Dir::Empty: return std::string();
    case Dir::With314: return f.with314;
    case Dir::With313: return f.with313;
    case Dir::WithBoth: return f.withBoth;
    case Dir::WithNothing: return f.withNothing;
  }
  // Reached only for a value outside the enumerators.
  return std::nullopt;
}

struct SearchCase {
  const char* name;
  Dir loaderPath;  // the folder on LD_LIBRARY_PATH at process start (Null: none)
  Dir preloaded;   // a folder whose libormix3.so the process opened by path before the search
  // findLibrary's first argument. Per the cases, it lets the loader's plain-name search run before
  // a given directory.
  bool tryDefault;
  Dir directory;
  // Per the cases: 1 for libormix3.so, 2 for libormix.so and 0 when nothing is found.
  int code;
  Dir foundIn;       // Null: the plain file name was found
  const char* file;  // "" when nothing is found
};
void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.name; }

class FindLibrary : public ::testing::TestWithParam<SearchCase> {};

// Each case runs in a fresh process because a library loaded once would be found by its plain name
// in every later case. The folders are built before that process starts, so they exist when it
// searches.
TEST_P(FindLibrary, ProbesInOrder) {
  // The case is copied out of the parameter, and the lambda below captures this copy by reference.
  const SearchCase c = GetParam();
  const Folders folders = makeFolders();
  // The loader reads LD_LIBRARY_PATH only at process start, so the variable must be set before the
  // fresh process starts. Null unsets it, so no inherited value can add a folder to the search.
  ScopedEnv loader("LD_LIBRARY_PATH", folderOf(folders, c.loaderPath));
  HOST_TEST_IN_FRESH_PROCESS([&]() -> std::string {
    // Opening libormix3.so by its full path makes later plain-name lookups of libormix3.so
    // succeed, whatever the loader path holds.
    if (const auto pre = folderOf(folders, c.preloaded)) {
      if (dlopen((*pre + "/libormix3.so").c_str(), RTLD_NOW) == nullptr) return "preload failed";
    }
    const std::optional<std::string> dir = folderOf(folders, c.directory);
    // The path starts non-empty, so a case that expects "" only passes if findLibrary clears the
    // path when it finds nothing.
    std::string path = "stale";
    // Dir::Null becomes a null pointer and Dir::Empty becomes "". The cases treat "" as the root
    // folder, not as no folder.
    const int code = findLibrary(c.tryDefault, dir ? dir->c_str() : nullptr, path);
    std::string expected = c.file;
    // The folder is prefixed only when foundIn names one and a file is expected. For Directory313
    // the expected path becomes "<with313>/libormix.so". For a Null foundIn it stays the plain
    // "libormix3.so".
    if (const auto in = folderOf(folders, c.foundIn); in && !expected.empty()) expected = *in + "/" + expected;
    // An empty string is success for HOST_TEST_IN_FRESH_PROCESS. Anything else is printed as the
    // failure.
    if (code == c.code && path == expected) return "";
    std::ostringstream out;
    out << "code " << code << " path '" << path << "', expected code " << c.code << " path '" << expected << "'";
    return out.str();
  });
}

// The cases fix the order. The loader's own search comes before the directory, even a 3.13 library
// on the loader path over a 3.14 one in the directory. Within one folder, libormix3.so (code 1)
// comes before libormix.so (code 2). Without tryDefault, a non-null directory is searched alone. A
// null directory still probes the plain names.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindLibrary,
    ::testing::Values(
        SearchCase{"LoaderPathBeforeDirectory", Dir::With314, Dir::Null, true, Dir::With313, 1, Dir::Null,
                   "libormix3.so"},
        SearchCase{"LoaderPath313BeforeDirectory314", Dir::With313, Dir::Null, true, Dir::With314, 2, Dir::Null,
                   "libormix.so"},
        SearchCase{"AlreadyLoadedFoundByPlainName", Dir::Null, Dir::With314, true, Dir::WithNothing, 1, Dir::Null,
                   "libormix3.so"},
        SearchCase{"Directory313", Dir::Null, Dir::Null, true, Dir::With313, 2, Dir::With313, "libormix.so"},
        SearchCase{"Directory314Before313", Dir::Null, Dir::Null, true, Dir::WithBoth, 1, Dir::WithBoth,
                   "libormix3.so"},
        SearchCase{"DirectoryWithoutDefault", Dir::Null, Dir::Null, false, Dir::With314, 1, Dir::With314,
                   "libormix3.so"},
        SearchCase{"DirectoryOnlyWithoutDefault", Dir::With314, Dir::Null, false, Dir::WithNothing, 0, Dir::Null, ""},
        SearchCase{"NullDirectoryProbesPlainNames", Dir::With314, Dir::Null, false, Dir::Null, 1, Dir::Null,
                   "libormix3.so"},
        SearchCase{"NullDirectoryProbesPlain313", Dir::With313, Dir::Null, false, Dir::Null, 2, Dir::Null,
                   "libormix.so"},
        SearchCase{"EmptyDirectoryIsTheRoot", Dir::Null, Dir::Null, true, Dir::Empty, 0, Dir::Null, ""},
        SearchCase{"NothingAnywhere", Dir::Null, Dir::Null, true, Dir::Null, 0, Dir::Null, ""}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// ---- The factory's objects ----------------------------------------------------------------------------

TEST(MakeSharedW, NewWide314ObjectPerCallAndNoneFor313) {
  const Folders folders = makeFolders();
  // With the loader path unset, only the given folder can supply a library.
  ScopedEnv loader("LD_LIBRARY_PATH", std::nullopt);
  HOST_TEST_IN_FRESH_PROCESS([&]() -> std::string {
    // A folder holding only libormix.so gives no wide 3.14 object. An empty folder gives none
    // either.
    if (iFactory::makeSharedW(true, folders.with313.c_str())) return "an object for a 3.13 library";
    if (iFactory::makeSharedW(true, folders.withNothing.c_str())) return "an object without a library";
    auto first = iFactory::makeSharedW(true, folders.with314.c_str());
    auto second = iFactory::makeSharedW(true, folders.with314.c_str());
    if (!first || !second) return "no object for a 3.14 library";
    // Comparing the shared pointers shows that each call builds its own object.
    if (first == second) return "the same object twice";
    if (dynamic_cast<iOrmixW_uni_314*>(first.get()) == nullptr) return "not iOrmixW_uni_314";
    // Bound to the library in that folder, companion included.
    RecordingLibrary companion(folders.with314 + "/libRelaymux.so");
    companion.setResult(0x77);
    // DLLGetRelaymux returns the companion's result as a pointer, so a match shows the object is
    // bound to this folder's libRelaymux.so.
    if (first->DLLGetRelaymux() != reinterpret_cast<void*>(0x77)) return "companion not bound";
    return "";
  });
}

TEST(FamilyAccessors, FirstObjectStaysAndTheFactoryReleasesItAtExit) {
  const Folders folders = makeFolders();
  // A second folder with a 3.14 library, so a later call names a different library than the first.
  const std::string other = scratchFolder("other314", {{libPath("rec314/libormix3.so"), "libormix3.so"}});
  ScopedEnv loader("LD_LIBRARY_PATH", std::nullopt);
  HOST_TEST_IN_FRESH_PROCESS([&]() -> std::string {
    // Nothing found: null, and the next call searches again.
    if (iFactory::getW(false, folders.withNothing.c_str()) != nullptr) return "getW without a library";
    iOrmixT<wchar_t>* wide = iFactory::getW(false, folders.with314.c_str());
    if (dynamic_cast<iOrmixW_uni_314*>(wide) == nullptr) return "getW: not iOrmixW_uni_314";
    // Once filled, getW returns its first object whatever folder is passed, a null one included.
    if (iFactory::getW(false, other.c_str()) != wide) return "getW: a second object";
    if (iFactory::getW(false, nullptr) != wide) return "getW: a second object for a null folder";
    // Each family keeps its own object. getA_CCP still searches and picks the 3.13 class, although
    // getW already holds a 3.14 object.
    iOrmixT<char>* codePage = iFactory::getA_CCP(false, folders.with313.c_str());
    if (dynamic_cast<iOrmixA_CCP_313asc*>(codePage) == nullptr) return "getA_CCP: not iOrmixA_CCP_313asc";
    if (iFactory::getA_CCP(false, folders.with314.c_str()) != codePage) return "getA_CCP: a second object";
    iOrmixT<char>* utf8 = iFactory::getA_UTF8(false, folders.with314.c_str());
    if (dynamic_cast<iOrmixA_UTF8_314*>(utf8) == nullptr) return "getA_UTF8: not iOrmixA_UTF8_314";
    if (iFactory::getA_UTF8(false, folders.with313.c_str()) != utf8) return "getA_UTF8: a second object";
    return "";  // exit runs the factory's teardown, which releases the three objects
  });
}

// For a 3.13 library, each accessor picks its own family's 313asc class.
TEST(FamilyAccessors, EachFamilyGetsItsClassFor313Ascii) {
  const Folders folders = makeFolders();
  ScopedEnv loader("LD_LIBRARY_PATH", std::nullopt);
  HOST_TEST_IN_FRESH_PROCESS([&]() -> std::string {
    if (dynamic_cast<iOrmixW_uni_313asc*>(iFactory::getW(false, folders.with313.c_str())) == nullptr)
      return "getW: not iOrmixW_uni_313asc";
    if (dynamic_cast<iOrmixA_CCP_313asc*>(iFactory::getA_CCP(false, folders.with313.c_str())) == nullptr)
      return "getA_CCP: not iOrmixA_CCP_313asc";
    if (dynamic_cast<iOrmixA_UTF8_313asc*>(iFactory::getA_UTF8(false, folders.with313.c_str())) == nullptr)
      return "getA_UTF8: not iOrmixA_UTF8_313asc";
    return "";
  });
}

TEST(FamilyAccessors, CodePageFamilyFor314) {
  const Folders folders = makeFolders();
  ScopedEnv loader("LD_LIBRARY_PATH", std::nullopt);
  HOST_TEST_IN_FRESH_PROCESS([&]() -> std::string {
    if (dynamic_cast<iOrmixA_CCP_314*>(iFactory::getA_CCP(false, folders.with314.c_str())) == nullptr)
      return "getA_CCP: not iOrmixA_CCP_314";
    return "";
  });
}

// This test runs in the test process itself, in a folder of its own. After release, both files are
// unloaded, so no other test can be left holding them.
TEST(FactoryManage, ReleaseDestroysTheObjectAndClosesItsLibraries) {
  const std::string folder = scratchFolder("release", {{libPath("rec314/libormix3.so"), "libormix3.so"},
                                                       {libPath("rec314/libRelaymux.so"), "libRelaymux.so"}});
  const std::string host = folder + "/libormix3.so";
  const std::string companion = folder + "/libRelaymux.so";
  // Building the object straight from the host path opens the host library and its companion
  // beside it.
  iOrmixT<wchar_t>* object = new iOrmixW_uni_314(host.c_str());
  ASSERT_TRUE(isLoaded(host));
  ASSERT_TRUE(isLoaded(companion));
  auto* managed = dynamic_cast<iFactoryManage*>(object);
  ASSERT_NE(managed, nullptr);
  // The object is not touched after release, since release destroys it.
  managed->release();
  EXPECT_FALSE(isLoaded(host));
  EXPECT_FALSE(isLoaded(companion));
}

// ---- The process-wide instance -------------------------------------------------------------------------

TEST(GetOrmix, StaysEmptyWhenTheFirstSearchFindsNothing) {
  const Folders folders = makeFolders();
  ScopedEnv loader("LD_LIBRARY_PATH", std::nullopt);
  HOST_TEST_IN_FRESH_PROCESS([&]() -> std::string {
    // No loader path and nothing preloaded, so the first search finds nothing.
    if (OrmixFactory::getOrmix()) return "an object without a library";
    // From now on the loader finds libormix3.so by its plain name, but the search does not run again.
    if (dlopen((folders.with314 + "/libormix3.so").c_str(), RTLD_NOW) == nullptr) return "preload failed";
    std::string path;
    // A check that the library is now findable, so an empty result below can only mean no second
    // search.
    if (findLibrary(true, nullptr, path) != kGeneration314) return "library not findable after preload";
    if (OrmixFactory::getOrmix()) return "searched a second time";
    return "";
  });
}

TEST(GetOrmix, FillsTheInstanceOnceFromTheLoadersSearch) {
  const Folders folders = makeFolders();
  // The loader path makes a plain-name search find the 3.14 library.
  ScopedEnv loader("LD_LIBRARY_PATH", folders.with314);
  HOST_TEST_IN_FRESH_PROCESS([&]() -> std::string {
    auto& instance = OrmixFactory::getOrmix();
    if (!instance) return "empty";
    if (dynamic_cast<iOrmixW_uni_314*>(instance.get()) == nullptr) return "not iOrmixW_uni_314";
    auto* object = instance.get();
    // Both the stored shared pointer and its object stay the same across calls.
    if (&OrmixFactory::getOrmix() != &instance || OrmixFactory::getOrmix().get() != object) return "refilled";
    return "";
  });
}

TEST(GetOrmix, AnInstalledObjectIsReturnedWithoutSearching) {
  const Folders folders = makeFolders();
  ScopedEnv loader("LD_LIBRARY_PATH", folders.with314);  // a search would find a library
  HOST_TEST_IN_FRESH_PROCESS([&]() -> std::string {
    // Made from withBoth, so it is a different object from anything the search would yield.
    auto installed = iFactory::makeSharedW(false, folders.withBoth.c_str());
    if (!installed) return "no object to install";
    // Installed before any getOrmix, so no search ever runs.
    OrmixFactory::setOrmix(installed);
    if (OrmixFactory::getOrmix() != installed) return "not the installed object";
    auto replacement = iFactory::makeSharedW(false, folders.with314.c_str());
    // A later setOrmix replaces the object already installed.
    OrmixFactory::setOrmix(replacement);
    if (OrmixFactory::getOrmix() != replacement) return "not replaced";
    return "";
  });
}

}  // namespace
