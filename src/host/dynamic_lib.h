// Owner of one handle of the platform's dynamic loader.
#pragma once

namespace ormixifc_Common {

// Holds at most one dlopen handle and closes it when destroyed. Libraries are opened with
// RTLD_NOW | RTLD_GLOBAL. A failed open is not an error here: the object then holds nothing,
// and its users find out when resolveSymbol has nothing to look in.
class DynamicLib {
 public:
  // Opens `path` when it is not null.
  explicit DynamicLib(const char* path = nullptr);
  virtual ~DynamicLib();
  DynamicLib(const DynamicLib&) = delete;
  DynamicLib& operator=(const DynamicLib&) = delete;

  // Opens `path`, closing a handle held before; returns whether the open succeeded.
  virtual bool loadLibrary(const char* path);
  // Closes the held handle, if any.
  virtual void unloadLibrary();
  // The address of `name` in the held library, or null (also when nothing is held).
  virtual void* resolveSymbol(const char* name);
  virtual bool isLoaded() const;
  // The loader's handle (null when nothing is held): the same for every open of one file.
  const void* nativeHandle() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

}  // namespace ormixifc_Common
