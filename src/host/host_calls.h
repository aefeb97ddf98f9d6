// Host calls from several threads: one lock around every call into a host library, and the last
// error of each calling thread.
//
// A host library keeps one last-error record for the whole process: every status-returning entry
// point clears it when it succeeds and sets it when it fails, and OrmixAPILastError reads it. When
// two threads call the host, the second thread's next call can clear the first thread's failure
// before the first thread reads it, and the first thread would take its failure for success or
// report the other thread's message. HostBinding (host/host_binding.h) therefore makes every host
// call under hostCallMutex() and keeps, for each host library, a HostCallState: which thread made
// the last call, and the saved last errors of the threads that called before it. A thread reads
// the host's last error when its own call was the last one, else its saved record.
//
// A procedure run holds no lock while the host runs it (another thread may use the host meanwhile;
// the host serialises its own entry points). While a run is under way the host's last error can
// change at any moment, so every other call saves its thread's record right after the call, and
// the run saves its own when it returns (see HostBinding::runProcedure).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>

namespace ormixifc_2_21::detail {

// A thread's last error as the host gave it: OrmixAPILastError's result, the code and the message
// in the host's text type (converted for the caller when it is replayed).
struct SavedLastError {
  int result = 1;
  int code = 0;
  std::variant<std::wstring, std::string> text;
  std::uint64_t order = 0;  // when it was saved, for dropping the oldest records
};

// The threads' last errors of one host library. Used only under hostCallMutex().
struct HostCallState {
  // Saved records kept at most; beyond that the older half is dropped (threads that ended without
  // calling again leave their record behind).
  static constexpr std::size_t kMaxSaved = 1024;

  // The thread whose call the host's last error belongs to; no thread (the default id) before the
  // first call and while that is not known (a procedure run under way, or just ended beside other
  // threads' calls: every caller then has a saved record).
  std::thread::id last;
  int runs = 0;  // procedure runs under way, without the lock
  std::uint64_t order = 0;
  std::unordered_map<std::thread::id, SavedLastError> saved;
  // The newest record saved for a thread right after its own call or run while a run was under
  // way, and that thread (order 0: none): a run that ends failed and finds another thread's record
  // in the host has lost its own error to that thread's call.
  SavedLastError newest;
  std::thread::id newestThread;

  // Host calls begun, runs and their ends included. Changed under the lock only; a procedure run
  // that has just returned reads it without the lock, to see whether another thread called.
  void countCall() { calls_.store(calls_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
  std::uint64_t callCount() const { return calls_.load(std::memory_order_acquire); }

  // Saves the thread's record, dropping the oldest half of the records when there are too many.
  void keep(std::thread::id thread, SavedLastError record);
  // Drops the thread's record: it is making a new call.
  void forget(std::thread::id thread) {
    if (!saved.empty()) saved.erase(thread);
  }
  const SavedLastError* find(std::thread::id thread) const {
    if (saved.empty()) return nullptr;
    auto it = saved.find(thread);
    return it == saved.end() ? nullptr : &it->second;
  }

 private:
  std::atomic<std::uint64_t> calls_{0};
};

// The lock held around every host call of every HostBinding in the process. Recursive: a host
// calls back into the caller from inside an entry point (the data-change listener during value
// changes, the interrupt callback), and a callback that calls the host again on the same thread
// must not wait for itself.
std::recursive_mutex& hostCallMutex();

// The state of the host library opened under `library` (its loader handle; null when the library
// could not be opened). Bindings that open the same file get the same handle and share the state.
// The caller holds hostCallMutex(). States live as long as the process.
HostCallState& hostCallState(const void* library);

}  // namespace ormixifc_2_21::detail
