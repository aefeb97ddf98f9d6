// Entry points of procedures: their handles, argument handles, runs and the interrupts that stop a run.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "entries_internal.h"

namespace standin {

using namespace ormix_capi;

namespace {

// Numeric value of a scalar identifier (its stored value or its default).
double scalarNumber(Identifier& id) {
  const std::size_t slot = id.store->find(nullptr);
  if (slot != ValueStore::npos) return id.store->numberAt(slot);
  return id.storage == 3 ? 0.0 : id.numericDefault;
}

bool fitsInteger(double v) { return v >= -2147483648.0 && v <= 2147483647.0; }

// Texts that output arguments point at when the caller's buffer is too small: one per argument,
// kept until the next run of the procedure (or the end of the process).
template <class Chr>
std::basic_string<Chr>& outputTextOf(const Argument& argument) {
  static std::unordered_map<const Argument*, std::basic_string<Chr>> kept;
  return kept[&argument];
}

// After a run, each output and inout argument that the caller passed (kind bits not 0) receives
// the value the argument holds, in the caller's kind: a double, an integer (an element number for
// an element argument), or a text (the element's name for an element argument given by name).
// A text goes into the caller's buffer when it fits (the record's length is its capacity on the
// way in), else the record points at the runtime's own copy; either way `length` becomes the
// text's length + 1.
template <class Chr>
bool writeOutputArguments(Procedure& proc, const int* words, ormix_capi::HostValueT<Chr>* args) {
  for (std::size_t i = 0; i < proc.arguments.size(); ++i) {
    const Argument& a = proc.arguments[i];
    const int kind = words[i] & kArgKindMask;
    if ((a.word & 0x20) == 0 || kind == 0) continue;
    Identifier& data = *a.data;
    refresh(data);
    switch (kind) {
      case 1: args[i].d = scalarNumber(data); break;
      case 2: {
        const double v = std::round(scalarNumber(data));
        args[i].i = fitsInteger(v) ? static_cast<std::int32_t>(v) : 0;
        break;
      }
      default: {
        Text text;
        if (data.storage == 4) {
          const std::size_t slot = data.store->find(nullptr);
          text = slot != ValueStore::npos ? data.store->textAt(slot) : data.textDefault;
        } else if (data.storage == 3) {
          const int e = static_cast<int>(scalarNumber(data));
          if (e != 0) text = data.range->root->names->name(e);
        }
        std::basic_string<Chr> out;
        std::size_t full = 0;
        if (!Io<Chr>::encodeCut(text, static_cast<std::size_t>(-1), out, full)) {
          return rt().fail(kErrInvalidValue, L"The value of output argument " + quote(a.name) + L" of procedure " +
                                                 quote(proc.name) + L" cannot be represented in " + codeSetComplaint());
        }
        const std::int32_t length =
            full + 1 > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(full + 1);
        if (args[i].data != nullptr && args[i].text.length > 0 &&
            out.size() < static_cast<std::size_t>(args[i].text.length)) {
          std::copy(out.begin(), out.end(), args[i].data);
          args[i].data[out.size()] = 0;
        } else {
          std::basic_string<Chr>& kept = outputTextOf<Chr>(a);
          kept = std::move(out);
          args[i].data = kept.data();
        }
        args[i].text.length = length;
        break;
      }
    }
  }
  return true;
}

// Where a run is, for the error list and for messages that outlive the model (a closed project).
struct RunPlace {
  Text procedure;
  Text file;
  std::uint64_t generation;
  int line = 0;  // the body action in progress, from 1

  // Appends an entry located at the current action to the error list.
  void report(int severity, const Text& message, const Text& code) const {
    ErrorEntry entry;
    entry.severity = severity;
    entry.message = message;
    entry.code = code;
    entry.category = L"procedure";
    entry.file = file;
    entry.locations.push_back({procedure, L"body", line});
    rt().errors.push_back(std::move(entry));
  }
  // Fails the run with `code` and `message`, and lists the failure.
  int fail(int code, const Text& message) const {
    report(kSeverityError, message, std::to_wstring(code));
    return rt().fail(code, message);
  }
  int interrupted() const { return fail(kErrInterrupted, L"The procedure run was interrupted"); }
  int projectClosed() const {
    return fail(kErrProcedureFailed, L"The project was closed while procedure " + quote(procedure) + L" was running");
  }
};

// Counts a run in while it is in progress. A run that starts while no other run is in progress
// drops an interrupt request that waits: it was made for no run.
class RunInProgress {
 public:
  RunInProgress() {
    Runtime& r = rt();
    if (r.runsInProgress.load() == 0) r.interruptRequested.store(false);
    r.runsInProgress.fetch_add(1);
  }
  ~RunInProgress() { rt().runsInProgress.fetch_sub(1); }
  RunInProgress(const RunInProgress&) = delete;
  RunInProgress& operator=(const RunInProgress&) = delete;
};

// A check point: whether the run must stop, because a request waits (it is taken) or the callback
// answers non-zero. The callback is asked without the runtime's lock (`locked`: this thread holds
// it), so that it may call any entry point; the caller then looks whether the project is still open.
bool stopWanted(bool locked) {
  Runtime& r = rt();
  // A plain load first: the exchange that takes a request is a locked instruction, too dear for
  // every check point of a run that nobody stops.
  if (r.interruptRequested.load(std::memory_order_relaxed) && r.interruptRequested.exchange(false)) return true;
  int (*const callback)() = r.interruptCallback.load(std::memory_order_acquire);
  if (callback == nullptr) return false;
  if (locked && tCallLock != nullptr) tCallLock->unlock();
  const int answer = callback();
  if (locked && tCallLock != nullptr) tCallLock->lock();
  return answer != 0;
}

// The longest time between two check points inside `sleep` and `work`.
constexpr std::chrono::milliseconds kCheckInterval{5};

// Sleeps without the runtime's lock, so that other threads' calls go on meanwhile; looks for a stop
// every kCheckInterval. Returns false when the run must stop.
bool sleepFor(int milliseconds) {
  if (tCallLock != nullptr) tCallLock->unlock();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  bool stop = false;
  for (auto now = std::chrono::steady_clock::now(); !stop && now < deadline; now = std::chrono::steady_clock::now()) {
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, kCheckInterval));
    stop = stopWanted(false);
  }
  if (tCallLock != nullptr) tCallLock->lock();
  return !stop;
}

// Nanoseconds of CPU time this thread has used.
std::int64_t threadCpuNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Computes for `milliseconds` of this thread's CPU time, holding the runtime's lock as a computing
// runtime does; looks for a stop every kCheckInterval of wall time. Returns false when the run
// must stop.
bool workFor(int milliseconds) {
  const std::int64_t end = threadCpuNanoseconds() + static_cast<std::int64_t>(milliseconds) * 1000000;
  auto nextCheck = std::chrono::steady_clock::now() + kCheckInterval;
  double x = 1.0;
  for (;;) {
    for (int k = 0; k < 20000; ++k) x = x * 0.999999 + 1e-6;  // a dependent chain: no shortcut
    if (threadCpuNanoseconds() >= end) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextCheck) {
      if (stopWanted(true)) return false;
      nextCheck = now + kCheckInterval;
    }
  }
  volatile double result = x;  // the computation's result is used
  (void)result;
  return true;
}

// Runs the actions of a procedure's body in order. Before each action and inside `sleep` and
// `work` it checks for a stop; a stopped or failed run keeps what the earlier actions wrote.
int runBody(Procedure& proc) {
  RunPlace place{proc.name, rt().model->documentFile, rt().generation};
  RunInProgress inProgress;
  // An action reads and writes either a procedure argument (its position, or -1) or an identifier.
  auto argumentOr = [&proc](int argument, Identifier* identifier) -> Identifier& {
    return argument >= 0 ? *proc.arguments[static_cast<std::size_t>(argument)].data : *identifier;
  };
  for (std::size_t i = 0; i < proc.body.size(); ++i) {
    place.line = static_cast<int>(i) + 1;
    const bool stop = stopWanted(true);
    if (rt().generation != place.generation) return place.projectClosed();
    if (stop) return place.interrupted();
    const Action& action = proc.body[i];
    switch (action.kind) {
      case Action::Store: {
        Identifier& from = argumentOr(action.argument, action.source);
        Identifier& to = argumentOr(action.targetArgument, action.target);
        refresh(from);
        refresh(to);
        Incoming value;
        if (from.storage == 4) {
          const std::size_t slot = from.store->find(nullptr);
          value.text = slot != ValueStore::npos ? from.store->textAt(slot) : from.textDefault;
        } else {
          value.number = scalarNumber(from);
          if (to.storage == 2) {
            value.number = std::round(value.number);
            if (!fitsInteger(value.number)) {
              return place.fail(kErrInvalidValue, L"Procedure " + quote(proc.name) + L": the value of " +
                                                      quote(from.name) + L" does not fit integer identifier " +
                                                      quote(to.name));
            }
          }
          if (to.storage == 3 && value.number != 0 && !to.range->members.contains(static_cast<int>(value.number))) {
            return place.fail(kErrInvalidValue, L"Procedure " + quote(proc.name) + L": element " +
                                                    elementLabel(*to.range, static_cast<int>(value.number)) +
                                                    L" is not in set " + quote(to.range->name) + L", the range of " +
                                                    quote(to.name));
          }
        }
        if (storeValue(to, nullptr, value)) touch(to);
        break;
      }
      case Action::Sum: {
        Identifier& from = *action.source;
        Identifier& to = argumentOr(action.targetArgument, action.target);
        refresh(from);
        refresh(to);
        Incoming value;
        for (std::size_t slot = 0; slot < from.store->size(); ++slot) value.number += from.store->numberAt(slot);
        if (to.storage == 2) {
          value.number = std::round(value.number);
          if (!fitsInteger(value.number)) {
            return place.fail(kErrInvalidValue, L"Procedure " + quote(proc.name) + L": the sum of " + quote(from.name) +
                                                    L" does not fit integer identifier " + quote(to.name));
          }
        }
        if (storeValue(to, nullptr, value)) touch(to);
        break;
      }
      case Action::Scale: {
        Identifier& target = argumentOr(action.targetArgument, action.target);
        refresh(target);
        const double factor = action.argument >= 0
                                  ? scalarNumber(*proc.arguments[static_cast<std::size_t>(action.argument)].data)
                                  : action.factor;
        ValueStore& store = *target.store;
        std::vector<double> scaled(store.size());
        for (std::size_t slot = 0; slot < store.size(); ++slot) {
          scaled[slot] = store.numberAt(slot) * factor;
          if (target.storage == 2) {
            scaled[slot] = std::round(scaled[slot]);
            if (!fitsInteger(scaled[slot])) {
              return place.fail(kErrInvalidValue, L"Procedure " + quote(proc.name) + L": scaling " +
                                                      quote(target.name) +
                                                      L" gives a value outside the integer range at " +
                                                      tupleLabel(target, store.tupleAt(slot)));
            }
          }
        }
        for (std::size_t slot = 0; slot < store.size(); ++slot) store.setNumberAt(slot, scaled[slot]);
        store.retain([&](std::size_t slot) { return store.numberAt(slot) != target.numericDefault; });
        touch(target);
        break;
      }
      case Action::Sleep:
      case Action::Work: {
        // The model may be gone once the lock was given up; only `place` is used then.
        const bool finished =
            action.kind == Action::Sleep ? sleepFor(action.milliseconds) : workFor(action.milliseconds);
        if (rt().generation != place.generation) return place.projectClosed();
        if (!finished) return place.interrupted();
        break;
      }
      case Action::Hang: {
        // A stretch with no check point, as a runtime deep in a call that polls nothing: a stop
        // asked meanwhile is seen at the next action's check point.
        if (tCallLock != nullptr) tCallLock->unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(action.milliseconds));
        if (tCallLock != nullptr) tCallLock->lock();
        if (rt().generation != place.generation) return place.projectClosed();
        break;
      }
      case Action::Warn: place.report(kSeverityWarning, action.message, action.warningCode); break;
      case Action::Fail: return place.fail(action.code, action.message);
    }
  }
  return 1;
}

}  // namespace

template <class Chr>
int ProcedureEntries<Chr>::OrmixProcedureHandleCreate(const Chr* name, int* handle, int* argc, void* argtypes) {
  if (handle == nullptr || argc == nullptr)
    return invalid(L"No place for the procedure handle or its argument count was given");
  Text text;
  if (!readText(name, text, L"the procedure name")) return 0;
  Procedure* proc = rt().model->findProcedure(text);
  if (proc == nullptr) {
    if (rt().model->findIdentifier(text) != nullptr)
      return rt().fail(kErrUnknownName, quote(text) + L" is not a procedure");
    return rt().fail(kErrUnknownName, L"Unknown procedure " + quote(text));
  }
  *handle = rt().makeHandle(HandleKind::Procedure, nullptr, 0, proc);
  *argc = static_cast<int>(proc->arguments.size());
  if (argtypes != nullptr) {
    auto* words = static_cast<int*>(argtypes);
    for (std::size_t i = 0; i < proc->arguments.size(); ++i) words[i] = proc->arguments[i].word;
  }
  return 1;
}

template <class Chr>
int ProcedureEntries<Chr>::OrmixProcedureHandleDelete(int handle) {
  if (procedureHandle(handle) == nullptr) return 0;
  rt().dropHandle(handle);
  return 1;
}

template <class Chr>
int ProcedureEntries<Chr>::OrmixProcedureArgumentHandleCreate(int procedure, int argument, int* handle) {
  Handle* h = procedureHandle(procedure);
  if (h == nullptr) return 0;
  Procedure& proc = *h->procedure;
  if (handle == nullptr) return invalid(L"No place for the argument handle was given");
  if (argument < 0 || static_cast<std::size_t>(argument) >= proc.arguments.size()) {
    return invalid(L"Procedure " + quote(proc.name) + L" has no argument number " + std::to_wstring(argument) +
                   L" (it has " + std::to_wstring(proc.arguments.size()) + L", numbered from 0)");
  }
  *handle = rt().makeHandle(HandleKind::Argument, proc.arguments[static_cast<std::size_t>(argument)].data.get(), 0);
  return 1;
}

template <class Chr>
int ProcedureEntries<Chr>::OrmixProcedureRun(int procedure, void* argtypes, Val* args, int* result) {
  Handle* h = procedureHandle(procedure);
  if (h == nullptr) return 0;
  Procedure& proc = *h->procedure;
  const std::size_t n = proc.arguments.size();
  if (result == nullptr) return invalid(L"No place for the result of procedure " + quote(proc.name) + L" was given");
  if (n > 0 && (argtypes == nullptr || args == nullptr)) {
    return invalid(L"Procedure " + quote(proc.name) + L" takes " + std::to_wstring(n) +
                   L" argument(s), but no argument arrays were given");
  }
  const auto* words = static_cast<const int*>(argtypes);

  // What the run received, for the journal.
  std::string types = "types=[", shown = "values=[";
  for (std::size_t i = 0; i < n; ++i) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s0x%x", i > 0 ? "," : "", static_cast<unsigned>(words[i]));
    types += buf;
    if (i > 0) shown += ',';
    switch (words[i] & kArgKindMask) {
      case 0: shown += "-"; break;
      case 1:
        std::snprintf(buf, sizeof buf, "%g", args[i].d);
        shown += buf;
        break;
      case 2: shown += std::to_string(args[i].i); break;
      case 4: {
        Text t;
        if (readRecordText(args[i].data, args[i].text.length, t, L""))
          shown += journalQuote(t);
        else
          shown += "?";
        rt().clearError();
        break;
      }
      default: shown += "?"; break;
    }
  }
  tCallDetail = types + "] " + shown + "]";

  // Check every argument against its declaration before anything changes.
  static const wchar_t* const kKindNames[] = {L"none", L"double", L"integer", L"element", L"string"};
  std::vector<Incoming> given(n);
  std::vector<bool> present(n, true);
  for (std::size_t i = 0; i < n; ++i) {
    const Argument& a = proc.arguments[i];
    const Text which = L"Argument " + quote(a.name) + L" of procedure " + quote(proc.name);
    const int kind = words[i] & kArgKindMask;
    if (kind == 0) {
      if (!a.optional) return invalid(which + L" is required but was not given");
      present[i] = false;
      continue;
    }
    const bool kindFits = (a.storage == 1 && kind == 1) || (a.storage == 2 && kind == 2) ||
                          (a.storage == 3 && (kind == 2 || kind == 4)) || (a.storage == 4 && kind == 4);
    if (!kindFits) {
      const Text givenKind =
          kind == 1 || kind == 2 || kind == 4 ? Text(kKindNames[kind]) : L"kind " + std::to_wstring(kind);
      return rt().fail(kErrInvalidValue,
                       which + L" takes a " + kKindNames[a.storage] + L" value but was given " + givenKind);
    }
    switch (a.storage) {
      case 1: given[i].number = args[i].d; break;
      case 2: given[i].number = args[i].i; break;
      case 3: {
        Identifier& range = *a.data->range;
        int e = args[i].i;
        if (kind == 4) {
          Text elementName;
          if (!readRecordText(args[i].data, args[i].text.length, elementName, which)) return 0;
          e = elementName.empty() ? 0 : memberElement(range, elementName);
          if (e == 0 && !elementName.empty()) {
            return rt().fail(kErrInvalidValue,
                             which + L": element " + quote(elementName) + L" is not in set " + quote(range.name));
          }
        } else if (e != 0 && !range.members.contains(e)) {
          return rt().fail(kErrInvalidValue,
                           which + L": element " + elementLabel(range, e) + L" is not in set " + quote(range.name));
        }
        given[i].number = e;
        break;
      }
      default:
        if (!readRecordText(args[i].data, args[i].text.length, given[i].text, which)) return 0;
        break;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    Identifier& data = *proc.arguments[i].data;
    refresh(data);
    data.store->clear();
    if (present[i]) storeValue(data, nullptr, given[i]);
    touch(data);
  }

  if (runBody(proc) == 0) return 0;
  if (!writeOutputArguments(proc, words, args)) return 0;
  if (proc.resultIdentifier != nullptr) {
    refresh(*proc.resultIdentifier);
    const double r = std::round(scalarNumber(*proc.resultIdentifier));
    *result = fitsInteger(r) ? static_cast<int>(r) : (r < 0 ? INT_MIN : INT_MAX);
  } else {
    *result = proc.result;
  }
  return 1;
}

template <class Chr>
int ProcedureEntries<Chr>::OrmixExecutionInterrupt() {
  rt().interruptRequested.store(true);
  return 1;
}

template <class Chr>
int ProcedureEntries<Chr>::OrmixInterruptPending() {
  return rt().interruptRequested.load() ? 1 : 0;
}

// The callback has the C type int (*)(void); null removes it.
template <class Chr>
int ProcedureEntries<Chr>::OrmixInterruptCallbackInstall(void* callback) {
  rt().interruptCallback.store(reinterpret_cast<int (*)()>(callback));
  return 1;
}

template struct ProcedureEntries<wchar_t>;
template struct ProcedureEntries<char>;

}  // namespace standin
