// Procedure runs that can be stopped (the interrupt callback, the SIGINT handler in front of
// Python's, the thread that arms the callback for a SIGINT) and the reading of the host's error list.
#include "project/run_control.h"

#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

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

// Guards the counts of runs and watches in progress, the installation of the SIGINT handler and
// the callback's.
std::mutex runs_mutex;
int runs_in_progress = 0;
int watches_in_progress = 0;
bool handler_installed = false;
// The host of the runs in progress, and whether the callback is installed in it. The callback is
// installed only once a stop is wanted: a runtime asks it at every check point, and a run that
// nobody stops should not pay for that.
std::shared_ptr<OrmixAPI::Host> run_host;
bool callback_installed = false;
// Posted by the SIGINT handler (sem_post is safe there); the arming thread waits on it. Never
// destroyed: the thread may still wait on it while the process exits.
sem_t* sigint_semaphore = nullptr;
bool arming_thread_started = false;
// The SIGINT disposition found when the handler was installed: the handler passes the signal on to
// it. Written only while the handler is not installed.
struct sigaction previous_action{};

thread_local bool last_interrupted = false;

// The host polls this at its check points; non-zero stops the run. Reads one atomic.
int interrupt_callback() { return stop_flag.load(std::memory_order_relaxed) ? 1 : 0; }

// Runs on whatever thread the signal reaches. Does only what is safe in a signal handler: atomic
// stores, then the previous disposition, as if this handler were not there.
void on_sigint(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  stop_flag.store(true, std::memory_order_relaxed);
  interrupt_signals.fetch_add(1, std::memory_order_relaxed);
  if (sigint_semaphore != nullptr) sem_post(sigint_semaphore);
  if ((previous_action.sa_flags & SA_SIGINFO) != 0) {
    if (previous_action.sa_sigaction != nullptr) previous_action.sa_sigaction(signal_number, info, context);
  } else if (previous_action.sa_handler == SIG_DFL) {
    // Without a handler SIGINT ends the process: it still does.
    struct sigaction fallback{};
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
// that ignores it is not meant to be stopped by it). One system call in the usual case: they are
// what a run pays for the handler. Called under runs_mutex.
void install_handler() {
  struct sigaction ours{};
  ours.sa_sigaction = on_sigint;
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  // The handler reads previous_action only while it is installed, and it is not installed now.
  if (sigaction(SIGINT, &ours, &previous_action) != 0) return;
  handler_installed = true;
  if ((previous_action.sa_flags & SA_SIGINFO) == 0 && previous_action.sa_handler == SIG_IGN) {
    sigaction(SIGINT, &previous_action, nullptr);
    handler_installed = false;
  }
}

// Gives SIGINT back to the disposition found at installation, unless somebody replaced the
// handler meanwhile (then theirs is put back). Called under runs_mutex.
void restore_handler() {
  if (!handler_installed) return;
  handler_installed = false;
  struct sigaction current{};
  if (sigaction(SIGINT, &previous_action, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) == 0 || current.sa_sigaction != on_sigint) {
    sigaction(SIGINT, &current, nullptr);
  }
}

// Installs the callback in the host of the runs in progress, once a stop is wanted. Called under
// runs_mutex (the host's own lock is taken inside; nothing takes runs_mutex while holding it).
void arm_callback() {
  if (runs_in_progress == 0 || callback_installed || run_host == nullptr) return;
  try {
    run_host->OrmixInterruptCallbackInstall(reinterpret_cast<void*>(&interrupt_callback));
    callback_installed = true;
  } catch (const ormixifc_2_21::MethodNotSupportedException&) {
    // A host without the callback cannot be stopped by the module; its runs end on their own.
  }
}

// Waits for SIGINTs and arms the callback for them: the signal handler itself must not call the host.
void arming_thread() {
  for (;;) {
    while (sem_wait(sigint_semaphore) != 0) {
    }
    std::lock_guard<std::mutex> lock(runs_mutex);
    if (stop_flag.load()) arm_callback();
  }
}

// Counts a run in progress for its lifetime. The first run clears a stale stop flag and notes the
// host; the last one takes the callback away again (if a stop installed it) and clears the flag, so
// that a request reaches only the runs in progress.
class RunInProgress {
 public:
  explicit RunInProgress(const std::shared_ptr<OrmixAPI::Host>& host) {
    std::lock_guard<std::mutex> lock(runs_mutex);
    if (!arming_thread_started) {
      static sem_t semaphore;
      if (sem_init(&semaphore, 0, 0) == 0) {
        sigint_semaphore = &semaphore;
        std::thread(arming_thread).detach();
      }
      arming_thread_started = true;
    }
    if (runs_in_progress++ == 0) {
      stop_flag.store(false);
      run_host = host;
    }
  }
  ~RunInProgress() {
    std::lock_guard<std::mutex> lock(runs_mutex);
    if (--runs_in_progress != 0) return;
    if (callback_installed) {
      callback_installed = false;
      try {
        run_host->OrmixInterruptCallbackInstall(nullptr);
      } catch (const ormixifc_2_21::MethodNotSupportedException&) {
      }
    }
    run_host.reset();
    stop_flag.store(false);
  }
  RunInProgress(const RunInProgress&) = delete;
  RunInProgress& operator=(const RunInProgress&) = delete;
};

std::wstring host_text(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

}  // namespace

std::int32_t run_controlled(OrmixAPI& api, const std::function<std::int32_t()>& run) {
  last_interrupted = false;
  const std::uint64_t requests_before = stop_requests.load();
  std::int32_t status = 0;
  SigintWatch watch;
  {
    RunInProgress in_progress(api.hostPtr());
    py::gil_scoped_release release;
    std::shared_lock<std::shared_timed_mutex> using_host(OrmixFactory::usingMutex());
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
  arm_callback();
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
