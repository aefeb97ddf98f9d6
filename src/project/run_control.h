// Procedure runs that can be stopped, and the runtime's messages.
//
// Every procedure run of the module goes through run_controlled. While a run is in progress:
//   - a stop (request_stop, a SIGINT, a time limit of the Python layer) sets the stop flag and
//     installs the module's interrupt callback in the host, which asks it at its check points and
//     stops the run. The callback is installed only then, and taken away when the last run ends:
//     the host asks a callback at every check point, and runs that nobody stops pay nothing for it;
//   - a SIGINT handler of the module's own sits in front of the one that was installed (Python's):
//     it sets the stop flag (an atomic store), wakes a thread of the module's that installs the
//     callback (the handler itself calls no host entry point: they are not safe in a signal
//     handler), and passes the signal on, so that Python still sees it. When the run returns on the
//     main thread, Python's handler runs and raises KeyboardInterrupt.
// The handler is put in front once, by the first run or bulk call, and stays there: a run pays no
// system call for it. The module's thread checks, while a run lasts, that it is still in front
// (Python's signal.signal puts its own handler in its place) and puts it back if not.
// Requests are process-wide, as the runtime runs one project: a request stops every run in
// progress. A request made while no run is in progress is dropped; the flag is cleared when the
// first run starts and when the last one ends, so it never stops a later run.
#pragma once

#include "project/pybind_text.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "project/ormix_api.h"

namespace ormix_project {

// Runs `run` (one OrmixProcedureRun of `api`'s host) with the interpreter lock released and the
// stop machinery above in place; returns the host's status. When a SIGINT arrived during the run
// and Python's handler raises (KeyboardInterrupt), that exception is thrown as
// py::error_already_set, whatever the status. Also records, for last_run_interrupted, whether the
// run failed after a stop request.
std::int32_t run_controlled(OrmixAPI& api, const std::function<std::int32_t()>& run);

// A stretch of work that Ctrl-C may cut short (a procedure run, the reading part of a bulk call):
// while one lasts, the module's thread keeps the SIGINT handler in front, which notes each SIGINT
// before passing it on. Made and destroyed with or without the interpreter lock; atomics only (the
// first watch of the process puts the handler in place).
class SigintWatch {
 public:
  SigintWatch();
  ~SigintWatch();
  SigintWatch(const SigintWatch&) = delete;
  SigintWatch& operator=(const SigintWatch&) = delete;
  // Whether a SIGINT arrived since the watch began (on any thread). Cheap: one atomic load.
  bool signalled() const;

 private:
  std::uint64_t begun_ = 0;
};

// Thrown by a bulk call that stopped early for a SIGINT, before it changed anything. The module
// turns it into what Python's SIGINT handler raises (KeyboardInterrupt), or into OrmixPyException
// with this message when the handler raises nothing.
class Interrupted : public OrmixPyException {
 public:
  explicit Interrupted(const std::string& operation)
      : OrmixPyException(ErrorReason::kInterrupted,
                         "[" + operation + "] Interrupted by SIGINT (Ctrl-C) before anything was changed") {}
};

// Asks the runs in progress to stop. Safe from any thread, without holding the API object (a run
// holds it for its whole duration). Returns whether a run was in progress; without one it does
// nothing.
bool request_stop();

// Whether the last run made by the calling thread failed after a stop was requested during it.
bool last_run_interrupted();

// One entry of the host's error list.
struct RuntimeMessageLocation {
  std::wstring node;
  std::wstring attribute;
  std::int32_t line = 0;
};
struct RuntimeMessage {
  std::int32_t severity = 0;  // 1 error, 2 warning, 3 info
  std::wstring code;
  std::wstring category;
  std::wstring text;
  std::wstring file;
  std::int32_t column = 0;
  std::vector<RuntimeMessageLocation> locations;
};

// Reads every entry of the host's error list and clears it. A host without the error list's entry
// points gives an empty list.
std::vector<RuntimeMessage> take_runtime_messages(OrmixAPI& api);

}  // namespace ormix_project
