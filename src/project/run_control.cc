// Procedure runs that can be stopped (the interrupt callback, the SIGINT handler in front of
// Python's, the thread that arms the callback for a SIGINT and keeps the handler in front) and the
// reading of the host's error list.
#include "project/run_control.h"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "host/ormix_factory.h"
#include "host/ormix_interface.h"

namespace ormix_project {

namespace {

// Set by a stop request or a SIGINT; read by the host's check points through interrupt_callback.
// The first run of a quiet spell clears it, so a SIGINT or a request between runs stops no later run.
std::atomic<bool> stop_flag{false};
// Stop requests and SIGINTs counted: a run compares them before and after, to tell a stopped run
// from one that failed on its own, and a watch compares the SIGINTs.
std::atomic<std::uint64_t> stop_requests{0};
std::atomic<std::uint64_t> interrupt_signals{0};
// Set by the SIGINT handler for the watcher: a SIGINT arrived, arm the callback if a run is in
// progress.
std::atomic<bool> arm_wanted{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "the SIGINT handler needs lock-free atomics");

// Watches in progress (runs and the reading parts of bulk calls), and how many have begun: the
// watcher tells a watch that lasts from watches that come and go. Atomics only, so that beginning
// and ending a watch costs no lock and no system call.
std::atomic<int> watches_in_progress{0};
std::atomic<std::uint64_t> watches_begun{0};
// Whether the watcher waits without a time limit (nothing was in progress for a while); a watch
// that begins then wakes it.
std::atomic<bool> watcher_asleep{false};

// Guards the count of runs in progress, their host and the callback's installation.
std::mutex runs_mutex;
int runs_in_progress = 0;
// The host of the runs in progress, and whether the callback is installed in it. The callback is
// installed only once a stop is wanted: a runtime asks it at every check point, and a run that
// nobody stops should not pay for that.
std::shared_ptr<OrmixAPI::Host> run_host;
bool callback_installed = false;

// Guards the SIGINT disposition (putting the handler in front) and the watcher's start.
std::mutex handler_mutex;
std::atomic<bool> handler_set_up{false};
// Posted by the SIGINT handler (sem_post is safe there) and by a watch that finds the watcher
// asleep; the watcher waits on it. Never destroyed: the watcher may still wait on it while the
// process exits.
sem_t wake_semaphore;
std::atomic<bool> semaphore_ready{false};
// The dispositions found when the handler was put in front; the handler passes the signal on to
// the published one. Two slots, so that putting the handler back in front never writes the one a
// handler running on another thread reads.
struct sigaction previous_actions[2]{};
std::atomic<int> previous_slot{0};
// Handlers running: one that chains back to this one (it was put in front of it) passes the signal
// on only once, instead of looping.
std::atomic<int> handler_depth{0};

thread_local bool last_interrupted = false;

// How often the watcher looks while something is in progress, how long it goes on looking after
// the last watch ended (a loop of quick runs then wakes it once), and how often a watch that lasts
// has the handler's place checked again.
constexpr std::chrono::milliseconds kWatcherTick{2};
constexpr int kIdleTicksBeforeSleep = 250;
constexpr std::chrono::milliseconds kRecheckEvery{100};

// The host polls this at its check points; non-zero stops the run. Reads one atomic.
int interrupt_callback() { return stop_flag.load(std::memory_order_relaxed) ? 1 : 0; }

bool is_ours(const struct sigaction& action);

// Runs on whatever thread the signal reaches. Does only what is safe in a signal handler: atomic
// operations and sem_post, then the previous disposition, as if this handler were not there.
void on_sigint(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (handler_depth.fetch_add(1) == 0) {
    stop_flag.store(true, std::memory_order_relaxed);
    interrupt_signals.fetch_add(1, std::memory_order_relaxed);
    arm_wanted.store(true);
    if (semaphore_ready.load()) sem_post(&wake_semaphore);
    const struct sigaction& previous = previous_actions[previous_slot.load()];
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
      if (previous.sa_sigaction != nullptr && previous.sa_sigaction != on_sigint) {
        previous.sa_sigaction(signal_number, info, context);
      }
    } else if (previous.sa_handler == SIG_DFL) {
      // Without a handler SIGINT ends the process: it still does.
      struct sigaction fallback{};
      fallback.sa_handler = SIG_DFL;
      sigemptyset(&fallback.sa_mask);
      sigaction(signal_number, &fallback, nullptr);
      raise(signal_number);
    } else if (previous.sa_handler != SIG_IGN) {
      previous.sa_handler(signal_number);
    }
  }
  handler_depth.fetch_sub(1);
  errno = saved_errno;
}

bool is_ours(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == on_sigint;
}
bool is_ignored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}
bool same_handler(const struct sigaction& a, const struct sigaction& b) {
  if ((a.sa_flags & SA_SIGINFO) != (b.sa_flags & SA_SIGINFO)) return false;
  return (a.sa_flags & SA_SIGINFO) != 0 ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler;
}
void publish_previous(const struct sigaction& action) {
  const int slot = 1 - previous_slot.load();
  previous_actions[slot] = action;
  previous_slot.store(slot);
}

// Puts on_sigint in front of the current SIGINT disposition, unless it is there already or SIGINT
// is ignored (a process that ignores it is not meant to be stopped by it). Once in place it stays:
// between watches it only passes signals on, and runs pay no system call for it. Somebody may put
// their own handler in its place later (Python's signal.signal does); the watcher then puts it
// back in front of theirs. One system call when the handler is in place. Called under
// handler_mutex.
void put_handler_in_front() {
  struct sigaction current{};
  if (sigaction(SIGINT, nullptr, &current) != 0 || is_ours(current) || is_ignored(current)) return;
  publish_previous(current);
  struct sigaction ours{};
  ours.sa_sigaction = on_sigint;
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  struct sigaction replaced{};
  if (sigaction(SIGINT, &ours, &replaced) != 0 || same_handler(replaced, current) || is_ours(replaced)) return;
  // The disposition changed between the two calls: pass signals on to the one replaced instead.
  if (is_ignored(replaced)) {
    sigaction(SIGINT, &replaced, nullptr);
  } else {
    publish_previous(replaced);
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

void wait_for_wake() {
  while (sem_wait(&wake_semaphore) != 0) {
  }
}
void wait_for_wake(std::chrono::milliseconds limit) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_nsec += static_cast<long>(std::chrono::nanoseconds(limit).count());
  deadline.tv_sec += deadline.tv_nsec / 1000000000;
  deadline.tv_nsec %= 1000000000;
  while (sem_clockwait(&wake_semaphore, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
  }
}

// The module's own thread: arms the callback for SIGINTs (the signal handler itself must not call
// the host), and, while watches are in progress, keeps the handler in front of SIGINT's
// disposition. It checks the handler's place for a watch that lasts a tick, and every
// kRecheckEvery while watches last; watches that come and go cost it nothing. When nothing was in
// progress for a while it waits until a watch or a SIGINT wakes it.
void watcher() {
  int idle_ticks = 0;
  bool watching_at_last_tick = false;
  std::uint64_t begun_at_last_tick = 0;
  std::uint64_t begun_at_last_check = 0;
  auto last_check = std::chrono::steady_clock::now();
  for (;;) {
    if (idle_ticks >= kIdleTicksBeforeSleep) {
      watcher_asleep.store(true);
      if (watches_in_progress.load() == 0 && !arm_wanted.load()) wait_for_wake();
      watcher_asleep.store(false);
      idle_ticks = 0;
    } else {
      wait_for_wake(kWatcherTick);
    }
    if (arm_wanted.exchange(false)) {
      std::lock_guard<std::mutex> lock(runs_mutex);
      if (stop_flag.load()) arm_callback();
    }
    const std::uint64_t begun = watches_begun.load();
    if (watches_in_progress.load() == 0) {
      ++idle_ticks;
      watching_at_last_tick = false;
      continue;
    }
    idle_ticks = 0;
    const auto now = std::chrono::steady_clock::now();
    const bool lasted = watching_at_last_tick && begun == begun_at_last_tick && begun != begun_at_last_check;
    if (lasted || now - last_check >= kRecheckEvery) {
      std::lock_guard<std::mutex> lock(handler_mutex);
      put_handler_in_front();
      last_check = now;
      begun_at_last_check = begun;
    }
    watching_at_last_tick = true;
    begun_at_last_tick = begun;
  }
}

// A fork happens with both locks held, so that the child does not inherit one that a thread which
// is gone there held.
void before_fork() {
  handler_mutex.lock();
  runs_mutex.lock();
}
void after_fork_in_parent() {
  runs_mutex.unlock();
  handler_mutex.unlock();
}
// A forked child has no watcher (threads do not survive a fork) and none of its parent's runs and
// watches: its first watch sets up again.
void after_fork_in_child() {
  runs_in_progress = 0;
  run_host.reset();
  callback_installed = false;
  stop_flag.store(false);
  handler_set_up.store(false);
  semaphore_ready.store(false);
  watcher_asleep.store(false);
  watches_in_progress.store(0);
  arm_wanted.store(false);
  runs_mutex.unlock();
  handler_mutex.unlock();
}

// The first watch of the process (or of a forked child) puts the handler in front and starts the
// watcher.
void set_up_handler() {
  static const bool fork_handlers = pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
  (void)fork_handlers;
  std::lock_guard<std::mutex> lock(handler_mutex);
  if (handler_set_up.load()) return;
  if (sem_init(&wake_semaphore, 0, 0) == 0) {
    semaphore_ready.store(true);
    std::thread(watcher).detach();
  }
  put_handler_in_front();
  handler_set_up.store(true, std::memory_order_release);
}

// Counts a run in progress for its lifetime. The first run clears a stale stop flag and notes the
// host; the last one takes the callback away again (if a stop installed it) and clears the flag, so
// that a request reaches only the runs in progress.
class RunInProgress {
 public:
  explicit RunInProgress(const std::shared_ptr<OrmixAPI::Host>& host) {
    std::lock_guard<std::mutex> lock(runs_mutex);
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
  if (!handler_set_up.load(std::memory_order_acquire)) set_up_handler();
  watches_begun.fetch_add(1);
  watches_in_progress.fetch_add(1);
  // Both sequentially consistent: either this sees the watcher asleep, or the watcher, about to
  // sleep, sees this watch.
  if (watcher_asleep.load() && semaphore_ready.load()) sem_post(&wake_semaphore);
  begun_ = interrupt_signals.load();
}

SigintWatch::~SigintWatch() { watches_in_progress.fetch_sub(1); }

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
