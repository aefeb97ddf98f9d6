/*
 * Finds the host library by opening candidate files with dlopen, picks each text family's concrete
 * class for the generation found, and keeps the process-wide objects. iFactory holds one raw
 * object per family, made on first success and released when iFactory is destroyed. OrmixFactory
 * holds the shared wide object, filled once per process on first use; setOrmix replaces it while
 * holding usingMutex exclusively.
 */
#include "host/ormix_factory.h"

#include <dlfcn.h>

#include <mutex>
#include <utility>

#include "host/converting_classes.h"
#include "host/ormix_classes.h"

namespace ormixifc_2_21 {

namespace {

bool probe(const std::string& candidate) {
  // RTLD_NOW makes a probe fail when symbols cannot be resolved, not only when the file is
  // missing.
  void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// The family's class for a generation, or null for an unknown generation.
iOrmixT<wchar_t>* makeWide(int generation, const std::string& path) {
  switch (generation) {
    case kGeneration314: return new iOrmixW_uni_314(path.c_str());
    case kGeneration313Unicode: return new iOrmixW_uni_313uni(path.c_str());
    case kGeneration313Ascii: return new iOrmixW_uni_313asc(path.c_str());
    default: return nullptr;
  }
}

iOrmixT<char>* makeCodePage(int generation, const std::string& path) {
  switch (generation) {
    case kGeneration314: return new iOrmixA_CCP_314(path.c_str());
    case kGeneration313Ascii: return new iOrmixA_CCP_313asc(path.c_str());
    case kGeneration313Unicode: return new iOrmixA_CCP_313uni(path.c_str());
    default: return nullptr;
  }
}

iOrmixT<char>* makeUtf8(int generation, const std::string& path) {
  switch (generation) {
    case kGeneration314: return new iOrmixA_UTF8_314(path.c_str());
    case kGeneration313Ascii: return new iOrmixA_UTF8_313asc(path.c_str());
    case kGeneration313Unicode: return new iOrmixA_UTF8_313uni(path.c_str());
    default: return nullptr;
  }
}

template <class C>
C* getFamily(C*& field, bool tryDefault, const char* directory, C* (*make)(int, const std::string&)) {
  if (field != nullptr) return field;
  std::string path;
  const int generation = findLibrary(tryDefault, directory, path);
  // A failed search leaves the field null, so a later call searches again, possibly with other
  // arguments.
  if (generation != kNoLibrary) field = make(generation, path);
  return field;
}

template <class C>
void release(iOrmixT<C>* object) {
  // An object without the iFactoryManage base, or a null field, makes the cast null, and the
  // object is left alone.
  if (auto* managed = dynamic_cast<iFactoryManage*>(object)) managed->release();
}

}  // namespace

int findLibrary(bool tryDefault, const char* directory, std::string& path) {
  // path keeps the last candidate even after a failed probe; the clear below empties it when
  // nothing is found.
  const auto probeAs = [&path](std::string candidate) {
    path = std::move(candidate);
    return probe(path);
  };
  if (tryDefault) {
    if (probeAs("libormix3.so")) return kGeneration314;
    if (probeAs("libormix.so")) return kGeneration313Ascii;
  }
  if (directory != nullptr) {
    const std::string dir(directory);
    if (probeAs(dir + "/libormix3.so")) return kGeneration314;
    if (probeAs(dir + "/libormix.so")) return kGeneration313Ascii;
  } else {
    if (probeAs("libormix3.so")) return kGeneration314;
    if (probeAs("libormix.so")) return kGeneration313Ascii;
  }
  path.clear();
  return kNoLibrary;
}

iFactory& iFactory::instance() {
  static iFactory factory;
  return factory;
}

iFactory::~iFactory() {
  release(ccp);
  release(utf8);
  release(wide);
}

std::shared_ptr<iOrmixT<wchar_t>> iFactory::makeSharedW(bool tryDefault, const char* directory) {
  std::string path;
  // The search returns at its first hit, so finding libormix.so by default search gives an empty
  // result even if the directory holds libormix3.so.
  if (findLibrary(tryDefault, directory, path) != kGeneration314) return {};
  return std::make_shared<iOrmixW_uni_314>(path.c_str());
}

iOrmixT<wchar_t>* iFactory::getW(bool tryDefault, const char* directory) {
  return getFamily(instance().wide, tryDefault, directory, &makeWide);
}

iOrmixT<char>* iFactory::getA_CCP(bool tryDefault, const char* directory) {
  return getFamily(instance().ccp, tryDefault, directory, &makeCodePage);
}

iOrmixT<char>* iFactory::getA_UTF8(bool tryDefault, const char* directory) {
  return getFamily(instance().utf8, tryDefault, directory, &makeUtf8);
}

}  // namespace ormixifc_2_21

namespace {
std::shared_ptr<OrmixFactory::Host> g_ormix;  // constant-initialized: usable before any dynamic init
std::once_flag g_ormix_once;
}  // namespace

std::shared_ptr<OrmixFactory::Host>& OrmixFactory::getOrmix() {
  // If the pointer is empty after the once-call has run (nothing was found, or an empty one was
  // installed), call_once does not search again.
  if (g_ormix) return g_ormix;
  // The empty directory is not null, so after the default probes the search tries "/libormix3.so"
  // and "/libormix.so".
  std::call_once(g_ormix_once, [] { g_ormix = ormixifc_2_21::iFactory::makeSharedW(true, ""); });
  return g_ormix;
}

std::shared_timed_mutex& OrmixFactory::usingMutex() {
  static std::shared_timed_mutex mutex;
  return mutex;
}

std::shared_ptr<OrmixFactory::Host> OrmixFactory::exchangeOrmix(std::shared_ptr<Host> host) {
  return std::exchange(g_ormix, std::move(host));
}

void OrmixFactory::setOrmix(std::shared_ptr<Host> host) {
  std::shared_ptr<Host> old;
  {
    std::unique_lock<std::shared_timed_mutex> lock(usingMutex());
    old = exchangeOrmix(std::move(host));
  }
  // The old instance, if this was its last owner, goes after the lock is given back.
}
