/*
 * Wraps dlopen, dlsym and dlclose so that the object holds at most one library handle; loadLibrary
 * closes the old handle before opening the new one.
 */
#include "host/dynamic_lib.h"

#include <dlfcn.h>

namespace ormixifc_Common {

DynamicLib::DynamicLib(const char* path) {
  if (path != nullptr) handle_ = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
}

DynamicLib::~DynamicLib() { unloadLibrary(); }

bool DynamicLib::loadLibrary(const char* path) {
  // Closing first means a failed open leaves the object empty, not holding the old library.
  unloadLibrary();
  if (path != nullptr) handle_ = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  return handle_ != nullptr;
}

void DynamicLib::unloadLibrary() {
  if (handle_ != nullptr) {
    dlclose(handle_);
    // Nulling the handle turns a second unload, or the destructor after one, into a no-op.
    handle_ = nullptr;
  }
}

void* DynamicLib::resolveSymbol(const char* name) {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return dlsym(handle_, name);
}

bool DynamicLib::isLoaded() const { return handle_ != nullptr; }

}  // namespace ormixifc_Common
