// The factory's family accessors serve every host generation with the class of their family,
// and release the objects when the process ends. Each case runs in a fresh process: the
// accessors keep their first object for the life of the process.
#include <clocale>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "charset/standin_access.h"
#include "host/converting_classes.h"
#include "host/ormix_classes.h"
#include "host/ormix_factory.h"

namespace {

using namespace ormixifc_2_21;

using test_support::isLoaded;

// A wide name with a character outside ASCII, created through the object.
template <class C>
std::string makesHandle(iOrmixT<C>* host, const std::basic_string<C>& document, const std::basic_string<C>& name) {
  int project = -1;
  if (host->OrmixProjectOpen(document.c_str(), &project) != 1) return "project not opened";
  int handle = -1;
  const int status = host->OrmixIdentifierHandleCreate(name.c_str(), nullptr, nullptr, 0, &handle);
  host->OrmixIdentifierHandleDelete(handle);
  host->OrmixProjectClose(project, 0);
  return status == 1 ? "" : "no handle for a name outside ASCII";
}

const std::string kDocument =
    "{\"name\": \"M\", \"children\": [{\"kind\": \"set\", \"name\": \"St\xc3\xa4"
    "dte\", \"elements\": []}]}";

std::string g_unloadCheck;  // the library that must be gone when the process ends

void failIfStillLoaded() {
  if (isLoaded(g_unloadCheck)) {
    std::fprintf(stderr, "FAILED: %s still loaded at exit\n", g_unloadCheck.c_str());
    std::_Exit(3);
  }
}

TEST(FamilyAccessors, Generation313AsciiGivesTheConvertingClassesAndReleasesThemAtExit) {
  const std::string folder = test::standinPath("313asc");
  test::inFreshProcess([&]() -> std::string {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) return "no C.UTF-8 locale";
    // Registered before the factory exists, so it runs after the factory's teardown.
    g_unloadCheck = folder + "/libormix.so";
    std::atexit(failIfStillLoaded);

    iOrmixT<wchar_t>* wide = iFactory::getW(false, folder.c_str());
    if (dynamic_cast<iOrmixW_uni_313asc*>(wide) == nullptr) return "getW: not iOrmixW_uni_313asc";
    iOrmixT<char>* utf8 = iFactory::getA_UTF8(false, folder.c_str());
    if (dynamic_cast<iOrmixA_UTF8_313asc*>(utf8) == nullptr) return "getA_UTF8: not iOrmixA_UTF8_313asc";
    iOrmixT<char>* codePage = iFactory::getA_CCP(false, folder.c_str());
    if (dynamic_cast<iOrmixA_CCP_313asc*>(codePage) == nullptr) return "getA_CCP: not iOrmixA_CCP_313asc";
    if (iFactory::getW(false, test::standinDir().c_str()) != wide) return "getW: a second object";

    if (auto failure = makesHandle<wchar_t>(wide, test::decodeUtf8(kDocument), L"St\u00e4dte"); !failure.empty()) {
      return "getW: " + failure;
    }
    if (auto failure = makesHandle<char>(utf8, kDocument,
                                         "St\xc3\xa4"
                                         "dte");
        !failure.empty()) {
      return "getA_UTF8: " + failure;
    }
    if (!isLoaded(g_unloadCheck)) return "the library is not loaded";
    return "";
  });
}

TEST(FamilyAccessors, Generation314GivesTheUtf8Class) {
  const std::string folder = test::standinDir();
  test::inFreshProcess([&]() -> std::string {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) return "no C.UTF-8 locale";
    g_unloadCheck = folder + "/libormix3.so";
    std::atexit(failIfStillLoaded);
    iOrmixT<char>* utf8 = iFactory::getA_UTF8(false, folder.c_str());
    if (dynamic_cast<iOrmixA_UTF8_314*>(utf8) == nullptr) return "getA_UTF8: not iOrmixA_UTF8_314";
    if (auto failure = makesHandle<char>(utf8, kDocument,
                                         "St\xc3\xa4"
                                         "dte");
        !failure.empty())
      return failure;
    return "";
  });
}

}  // namespace
