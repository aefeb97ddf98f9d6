// Procedure runs that can be stopped (the interrupt callback, the SIGINT handler in front of
// Python's) and the reading of the host's error list.
#include "project/run_control.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include "host/ormix_factory.h"
#include "host/ormix_interface.h"

namespace ormix_project {

namespace {

// Set by a stop request or a SIGINT while a run is in progress; read by the host's check points
// through interrupt_callback.
std::atomic<bool> stop_flag{false};
// Stop requests and SIGINTs counted while runs were in progress: a run compares them before and
// after, to tell a stopped run from one that failed on its own.
std::atomic<std::uint64_t> stop_requests{0};
std::atomic<std::uint64_t> interrupt_signals{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free,
              "the SIGINT handler needs lock-free atomics");

// Guards the counts of runs and watches in progress and the installation of the SIGINT handler.
std::mutex runs_mutex;
int runs_in_progress = 0;
int watches_in_progress = 0;
bool handler_installed = false;
// The SIGINT disposition found when the handler was installed: the handler passes the signal on to
// it. Written only while the handler is not installed.
struct sigaction previous_action {};

thread_local bool last_interrupted = false;

// The host polls this at its check points; non-zero stops the run. Reads one atomic.
int interrupt_callback() { return stop_flag.load(std::memory_order_relaxed) ? 1 : 0; }

// Runs on whatever thread the signal reaches. Does only what is safe in a signal handler: atomic
// stores, then the previous disposition, as if this handler were not there.
void on_sigint(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  stop_flag.store(true, std::memory_order_relaxed);
  interrupt_signals.fetch_add(1, std::memory_order_relaxed);
  if ((previous_action.sa_flags & SA_SIGINFO) != 0) {
    if (previous_action.sa_sigaction != nullptr) previous_action.sa_sigaction(signal_number, info, context);
  } else if (previous_action.sa_handler == SIG_DFL) {
    // Without a handler SIGINT ends the process: it still does.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    raise(signal_number);
  } else if (previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(signal_number);
  }
  errno = saved_errno;
}

// Puts on_sigint in front of the current SIGINT disposition, unless SIGINT is ignored (a process
// that ignores it is not meant to be stopped by it). Called under runs_mutex.
void install_handler() {
  struct sigaction current {};
  if (sigaction(SIGINT, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) return;
  previous_action = current;
  struct sigaction ours {};
  ours.sa_sigaction = on_sigint;
  ours.sa_flags = SA_SIGINFO | (current.sa_flags & (SA_ONSTACK | SA_RESTART));
  sigemptyset(&ours.sa_mask);
  handler_installed = sigaction(SIGINT, &ours, nullptr) == 0;
}

// Gives SIGINT back to the disposition found at installation, unless somebody replaced the
// handler meanwhile (then theirs stays). Called under runs_mutex.
void restore_handler() {
  if (!handler_installed) return;
  handler_installed = false;
  struct sigaction current {};
  if (sigaction(SIGINT, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == on_sigint) {
    sigaction(SIGINT, &previous_action, nullptr);
  }
}

// Counts a run in progress for its lifetime; the first run clears a stale stop flag, the last one
// clears it again, so that a request reaches only the runs in progress.
class RunInProgress {
 public:
  RunInProgress() {
    std::lock_guard<std::mutex> lock(runs_mutex);
    if (runs_in_progress++ == 0) stop_flag.store(false);
  }
  ~RunInProgress() {
    std::lock_guard<std::mutex> lock(runs_mutex);
    if (--runs_in_progress == 0) stop_flag.store(false);
  }
  RunInProgress(const RunInProgress&) = delete;
  RunInProgress& operator=(const RunInProgress&) = delete;
};

std::wstring host_text(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

}  // namespace

std::int32_t run_controlled(OrmixAPI& api, const std::function<std::int32_t()>& run) {
  try {
    // A host that cannot take the callback still runs; it just cannot be stopped by the module.
    api.hostRef().OrmixInterruptCallbackInstall(reinterpret_cast<void*>(&interrupt_callback));
  } catch (const ormixifc_2_21::MethodNotSupportedException&) {
  }
  last_interrupted = false;
  const std::uint64_t requests_before = stop_requests.load();
  std::int32_t status = 0;
  SigintWatch watch;
  {
    RunInProgress in_progress;
    py::gil_scoped_release release;
    std::shared_lock<std::shared_mutex> using_host(OrmixFactory::usingMutex());
    status = run();
  }
  last_interrupted = status != 1 && (watch.signalled() || stop_requests.load() != requests_before);
  // Python's handler for the SIGINT runs now, on the main thread, and raises KeyboardInterrupt as it
  // would have without the run; on other threads Python handles it later, on the main thread.
  if (watch.signalled() && PyErr_CheckSignals() != 0) throw py::error_already_set();
  return status;
}

SigintWatch::SigintWatch() {
  {
    std::lock_guard<std::mutex> lock(runs_mutex);
    if (watches_in_progress++ == 0) install_handler();
  }
  begun_ = interrupt_signals.load();
}

SigintWatch::~SigintWatch() {
  std::lock_guard<std::mutex> lock(runs_mutex);
  if (--watches_in_progress == 0) restore_handler();
}

bool SigintWatch::signalled() const { return interrupt_signals.load(std::memory_order_relaxed) != begun_; }

bool request_stop() {
  std::lock_guard<std::mutex> lock(runs_mutex);
  if (runs_in_progress == 0) return false;
  stop_flag.store(true);
  stop_requests.fetch_add(1);
  return true;
}

bool last_run_interrupted() { return last_interrupted; }

std::vector<RuntimeMessage> take_runtime_messages(OrmixAPI& api) {
  OrmixAPI::Host& host = api.hostRef();
  std::vector<RuntimeMessage> messages;
  try {
    const int count = host.OrmixErrorCount();
    for (int i = 0; i < count; ++i) {
      RuntimeMessage& m = messages.emplace_back();
      m.severity = host.OrmixErrorSeverity(i);
      m.code = host_text(host.OrmixErrorCode(i));
      m.category = host_text(host.OrmixErrorCategory(i));
      m.text = host_text(host.OrmixErrorMessage(i));
      m.file = host_text(host.OrmixErrorFilename(i));
      m.column = host.OrmixErrorColumn(i);
      const int locations = host.OrmixErrorNumberOfLocations(i);
      for (int l = 0; l < locations; ++l) {
        m.locations.push_back({host_text(host.OrmixErrorNode(i, l)), host_text(host.OrmixErrorAttributeName(i, l)),
                               host.OrmixErrorLine(i, l)});
      }
    }
    // Entries that another thread's run added meanwhile stay for their reader.
    if (host.OrmixErrorCount() == count) {
      host.OrmixErrorClear();
    } else {
      for (int i = 0; i < count; ++i) host.OrmixErrorDelete(0);
    }
  } catch (const ormixifc_2_21::MethodNotSupportedException&) {
    // A host without the error list reports nothing.
  }
  return messages;
}

}  // namespace ormix_project
