// The stand-in runtime for the value layer's tests: opens a model document through the
// process-wide interface object and reads the stand-in's inspection functions (call counts,
// journal, live handles, failure injection) from the same loaded library.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/ormix_factory.h"

namespace values_test {

// Throws when ORMIX_STANDIN_DIR is unset; whether the directory exists is not checked here.
inline std::string standinDir() {
  const char* dir = std::getenv("ORMIX_STANDIN_DIR");
  if (dir == nullptr) throw std::runtime_error("ORMIX_STANDIN_DIR is not set");
  return dir;
}

// Owns one handle to the loaded library, released in the destructor; copying is deleted, which
// keeps the handle from being closed twice. Each method looks up its function by name on every
// call.
class StandinProbe {
 public:
  StandinProbe() {
    const std::string path = standinDir() + "/libormix3.so";
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle_ == nullptr) throw std::runtime_error("cannot open " + path + ": " + dlerror());
  }
  ~StandinProbe() { dlclose(handle_); }
  StandinProbe(const StandinProbe&) = delete;
  StandinProbe& operator=(const StandinProbe&) = delete;

  void reset() { fn<void (*)()>("standin_reset_counts")(); }
  int calls(const char* entry) { return fn<int (*)(const char*)>("standin_call_count")(entry); }
  int liveHandles() { return fn<int (*)(int)>("standin_live_handles")(-1); }
  void fail(const char* entry, int nth, int code, const char* message) {
    // Any answer other than 1 from the injection function becomes an exception.
    if (fn<int (*)(const char*, int, int, const char*)>("standin_inject_failure")(entry, nth, code, message) != 1) {
      throw std::runtime_error(std::string("cannot inject a failure into ") + entry);
    }
  }
  void clearFailures() { fn<void (*)()>("standin_clear_injections")(); }
  std::vector<std::string> journal() {
    std::vector<std::string> lines;
    const int n = fn<int (*)()>("standin_journal_size")();
    auto entry = fn<int (*)(int, char*, int)>("standin_journal_entry");
    // Entries are read into 512 bytes first. A negative length skips the entry; a length that does
    // not fit makes a second read with length + 1 bytes, which leaves room for the terminator. A
    // 600-character line, for example, is read again into 601 bytes. The line is then cut to its
    // reported length.
    for (int i = 0; i < n; ++i) {
      std::string line(512, '\0');
      const int length = entry(i, line.data(), static_cast<int>(line.size()));
      if (length < 0) continue;
      if (length >= static_cast<int>(line.size())) {
        line.assign(static_cast<std::size_t>(length) + 1, '\0');
        entry(i, line.data(), static_cast<int>(line.size()));
      }
      line.resize(static_cast<std::size_t>(length));
      lines.push_back(std::move(line));
    }
    return lines;
  }

 private:
  template <class F>
  F fn(const char* name) {
    // A missing symbol becomes an exception rather than a null call.
    void* symbol = dlsym(handle_, name);
    if (symbol == nullptr) throw std::runtime_error(std::string("the stand-in lacks ") + name);
    return reinterpret_cast<F>(symbol);
  }
  void* handle_;
};

}  // namespace values_test
