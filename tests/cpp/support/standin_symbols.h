// Test access to shared libraries by name: the stand-in runtime's build folder, a library opened
// with dlopen for the life of an object, the functions it exports looked up with dlsym, and the
// stand-in's inspection functions (call counts, journal, live handles, failure injection). A
// function the library does not export fails the test with the library's path and the name.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "standin/standin_inspect.h"

namespace test_support {

// The folder of the built stand-in libraries; ctest sets ORMIX_STANDIN_DIR for every test.
inline std::string standinDir() {
  const char* dir = std::getenv("ORMIX_STANDIN_DIR");
  if (dir == nullptr) throw std::runtime_error("ORMIX_STANDIN_DIR is not set");
  return dir;
}

// A library file of the stand-in, e.g. "libormix3.so" or "313asc/libormix.so".
inline std::string standinPath(const std::string& relative) { return standinDir() + "/" + relative; }

// The same file when ORMIX_STANDIN_DIR is set and the file is built, else empty: for tests that skip
// themselves when the stand-in is not built.
inline std::string builtStandinPath(const std::string& relative) {
  const char* dir = std::getenv("ORMIX_STANDIN_DIR");
  if (dir == nullptr) return {};
  const std::string path = std::string(dir) + "/" + relative;
  return std::filesystem::exists(path) ? path : std::string();
}

// Whether the library file `path` is loaded in this process (opening it would load nothing).
inline bool isLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// The function `name` exported by the library `handle`, as a pointer of type F; null when the
// library does not export it.
template <class F>
F findSymbol(void* handle, const char* name) {
  return reinterpret_cast<F>(dlsym(handle, name));
}

// The function `name` exported by the library `handle` (the file `path`); throws, which fails the
// test that asked, when the library does not export it.
template <class F>
F requireSymbol(void* handle, const char* name, const std::string& path) {
  F function = findSymbol<F>(handle, name);
  if (function == nullptr) throw std::runtime_error(path + " does not export " + name);
  return function;
}

// Journal line `index` (negative: from the end, -1 the newest) through the stand-in's
// standin_journal_entry, whole; empty when there is no such line.
inline std::string journalLine(decltype(&standin_journal_entry) entry, int index) {
  const int length = entry(index, nullptr, 0);
  if (length < 0) return {};
  std::string line(static_cast<std::size_t>(length) + 1, '\0');
  entry(index, line.data(), length + 1);
  line.resize(static_cast<std::size_t>(length));
  return line;
}

// A library file opened with dlopen for the life of the object. Opening the file that an interface
// object opened gives the same loaded library, so its functions see that object's calls.
class SharedLibrary {
 public:
  explicit SharedLibrary(std::string path, int flags = RTLD_NOW)
      : path_(std::move(path)), handle_(dlopen(path_.c_str(), flags)) {
    if (handle_ == nullptr) throw std::runtime_error("cannot open " + path_ + ": " + dlerror());
  }
  ~SharedLibrary() { dlclose(handle_); }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  template <class F>
  F function(const char* name) const {
    return requireSymbol<F>(handle_, name, path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  void* handle_;
};

// The inspection functions of one stand-in library file (by default the 3.14 library).
class StandinInspection {
 public:
  explicit StandinInspection(const std::string& path = standinPath("libormix3.so"), int flags = RTLD_NOW)
      : library_(path, flags) {}

  void resetCounts() { library_.function<decltype(&standin_reset_counts)>("standin_reset_counts")(); }
  int calls(const char* entry) { return library_.function<decltype(&standin_call_count)>("standin_call_count")(entry); }
  int liveHandles(int kind = STANDIN_HANDLES_ALL) {
    return library_.function<decltype(&standin_live_handles)>("standin_live_handles")(kind);
  }
  // Makes the nth next call of `entry` fail with `code` and `message`.
  void injectFailure(const char* entry, int code, const std::string& message, int nth = 1) {
    const auto inject = library_.function<decltype(&standin_inject_failure)>("standin_inject_failure");
    if (inject(entry, nth, code, message.c_str()) != 1) {
      throw std::runtime_error(std::string("the stand-in refuses to fail call ") + std::to_string(nth) + " of " +
                               entry);
    }
  }
  void clearInjections() { library_.function<decltype(&standin_clear_injections)>("standin_clear_injections")(); }

  int journalSize() { return library_.function<decltype(&standin_journal_size)>("standin_journal_size")(); }
  // Journal line `index` (negative: from the end, -1 the newest), whole; empty when there is none.
  std::string journalLine(int index) {
    return test_support::journalLine(library_.function<decltype(&standin_journal_entry)>("standin_journal_entry"),
                                     index);
  }
  std::vector<std::string> journal() {
    std::vector<std::string> lines;
    const int size = journalSize();
    for (int i = 0; i < size; ++i) lines.push_back(journalLine(i));
    return lines;
  }

 private:
  SharedLibrary library_;
};

}  // namespace test_support
