// Helpers shared by the host layer's tests: the recording libraries' journals, scratch folders
// and running a check in a fresh process.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "recording_host.h"
#include "support/standin_symbols.h"

namespace host_test {

// A file of the recording libraries built beside the tests, e.g. "rec314/libormix3.so".
inline std::string libPath(const std::string& relative) { return std::string(HOST_TEST_LIBS) + "/" + relative; }

// The journal of one recording library. Opening the file that an interface object opened gives
// the same loaded library, so the journal shows that object's calls.
class RecordingLibrary {
 public:
  struct Call {
    std::string symbol;
    std::vector<std::uint64_t> args;
    bool operator==(const Call&) const = default;
  };

  explicit RecordingLibrary(const std::string& path) : library_(path) { reset(); }

  void reset() { library_.function<recorder_reset_fn>("recorder_reset")(); }
  void setResult(long long result) { library_.function<recorder_set_result_fn>("recorder_set_result")(result); }
  void setMessage(const std::string& message) {
    library_.function<recorder_set_message_fn>("recorder_set_message")(message.c_str());
  }

  std::vector<Call> journal() {
    std::vector<Call> calls;
    const int count = library_.function<recorder_count_fn>("recorder_count")();
    for (int i = 0; i < count; ++i) {
      Call call{library_.function<recorder_symbol_fn>("recorder_symbol")(i), {}};
      const int args = library_.function<recorder_arg_count_fn>("recorder_arg_count")(i);
      for (int k = 0; k < args; ++k) call.args.push_back(library_.function<recorder_arg_fn>("recorder_arg")(i, k));
      calls.push_back(std::move(call));
    }
    return calls;
  }

 private:
  test_support::SharedLibrary library_;
};

inline std::ostream& operator<<(std::ostream& out, const RecordingLibrary::Call& call) {
  out << call.symbol << "(";
  for (std::size_t i = 0; i < call.args.size(); ++i) out << (i ? ", " : "") << std::hex << call.args[i] << std::dec;
  return out << ")";
}

// A new empty folder under the test build folder, holding copies of the given files:
// {source path, name in the folder}. Each test process gets folders of its own, so that tests
// run in parallel by ctest never share one.
inline std::string scratchFolder(const std::string& name,
                                 const std::vector<std::pair<std::string, std::string>>& files = {}) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(HOST_TEST_SCRATCH) / std::to_string(::getpid()) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const auto& [source, target] : files) fs::copy_file(source, folder / target);
  return folder.string();
}

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace host_test

// Runs `body` (which returns an empty string on success, else what went wrong) in a newly started
// copy of the test program, so that the process-wide state it meets is fresh: no library loaded,
// no factory objects, the loader search path taken from the environment at start.
#define HOST_TEST_IN_FRESH_PROCESS(body) \
  do { \
    GTEST_FLAG_SET(death_test_style, "threadsafe"); \
    EXPECT_EXIT( \
        { \
          const std::string failure = (body)(); \
          if (!failure.empty()) std::fprintf(stderr, "FAILED: %s\n", failure.c_str()); \
          std::exit(failure.empty() ? 0 : 1); \
        }, \
        ::testing::ExitedWithCode(0), ""); \
  } while (0)
