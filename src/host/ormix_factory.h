// Finding the host runtime library and handing out interface objects.
//
//   OrmixFactory::getOrmix()              the process-wide wide interface object (may be empty)
//   OrmixFactory::setOrmix(host)          installs an API object's interface object as that one
//   iFactory::makeSharedW(tryDefault, d)  a new wide 3.14 interface object, or empty
//   iFactory::getW / getA_CCP / getA_UTF8 one raw object per text family, owned by iFactory
//   findLibrary, relaymuxPath             the library search and the companion library's path
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>

#include "host/dynamic_lib.h"
#include "host/ormix_interface.h"

namespace ormixifc_2_21 {

// What the library search found.
enum LibraryGeneration : int {
  kNoLibrary = 0,
  kGeneration314 = 1,         // "libormix3.so"
  kGeneration313Ascii = 2,    // "libormix.so"
  kGeneration313Unicode = 3,  // accepted by the family accessors; no file name yields it
};

// Searches for the host library and returns its LibraryGeneration; `path` receives the name or
// path that was opened (empty when none). Each probe opens the candidate with dlopen and closes
// it again at once. Order:
//   1. tryDefault: "libormix3.so", then "libormix.so", by the loader's own search (which also finds
//      a library the process has already loaded);
//   2. directory not null: directory + "/libormix3.so", then directory + "/libormix.so" (so an
//      empty directory probes the file-system root);
//   3. directory null: "libormix3.so", then "libormix.so".
int findLibrary(bool tryDefault, const char* directory, std::string& path);

// The companion library's path for a host library path: the part before "libormix" in the path's
// file name, followed by "libRelaymux.so" ("/opt/x/libormix3.so" gives "/opt/x/libRelaymux.so",
// "libormix3.so" gives "libRelaymux.so"). Throws std::runtime_error("libormix not found") when the
// file name does not contain "libormix".
std::string relaymuxPath(const std::string& hostPath);

// The interface layer's factory: a process-wide singleton, destroyed at process exit, which then
// releases the raw objects of the family accessors.
class iFactory {
 public:
  // A new object of iOrmixW_uni_314 bound to the library that the search finds, or an empty
  // pointer when the search finds no 3.14 library (none at all, or a 3.13 one).
  static std::shared_ptr<iOrmixT<wchar_t>> makeSharedW(bool tryDefault, const char* directory);

  // Family accessors: the first successful call searches and creates the family's class for the
  // generation found; later calls return that object whatever their arguments. Null when nothing
  // is found (the next call searches again). The objects stay owned by the factory.
  static iOrmixT<wchar_t>* getW(bool tryDefault, const char* directory);
  static iOrmixT<char>* getA_CCP(bool tryDefault, const char* directory);
  static iOrmixT<char>* getA_UTF8(bool tryDefault, const char* directory);

  iFactory(const iFactory&) = delete;
  iFactory& operator=(const iFactory&) = delete;

 private:
  iFactory() = default;
  ~iFactory();
  static iFactory& instance();

  iOrmixT<char>* ccp = nullptr;
  iOrmixT<char>* utf8 = nullptr;
  iOrmixT<wchar_t>* wide = nullptr;
};

}  // namespace ormixifc_2_21

// The system's access to the one process-wide wide interface object.
class OrmixFactory {
 public:
  using Host = ormixifc_2_21::iOrmixT<wchar_t>;

  // The process-wide instance. While it is empty, the first call fills it, once per process, with
  // iFactory::makeSharedW(true, ""); it stays empty if that finds nothing. Test it before use.
  static std::shared_ptr<Host>& getOrmix();

  // Replaces the process-wide instance (an API object installs its own interface object here).
  // Does not run the search of getOrmix. Waits until no thread works on the instance without the
  // interpreter lock (see usingMutex).
  static void setOrmix(std::shared_ptr<Host> host);

  // Replaces the process-wide instance for a caller that holds usingMutex exclusively, and returns
  // the one it replaced, for the caller to release once it has given the lock back.
  static std::shared_ptr<Host> exchangeOrmix(std::shared_ptr<Host> host);

  // Held shared by every stretch of work that calls the host while other threads may run (the row
  // loops of imports and exports, procedure runs): the instance is not replaced meanwhile. Timed,
  // so that a thread that waits for it exclusively can look up from the wait now and then.
  static std::shared_timed_mutex& usingMutex();
};
