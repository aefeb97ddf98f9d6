// The stand-in runtime's process state: the open project, handles, the last error and the
// inspection data (call counts, journal, failure injections). One instance per library file.
//
// Every entry point holds `mutex` for its whole duration, so the state is never touched by two
// threads at once. A procedure run releases it while it sleeps and while it asks the interrupt
// callback. The interrupt entry points take no lock at all: they touch only the atomics of the
// interrupt state, so that another thread can stop a run that holds the lock. The call counts are
// atomic; the journal and the failure injections have their own small lock, `inspectionMutex`,
// taken after `mutex` when both are held.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model.h"
#include "ormix_capi.h"
#include "text.h"

namespace standin {

enum class EntryId : int {
#define STANDIN_ENTRY_ID(Name, Forms, Ret, Params, Args) Name,
  ORMIX_ENTRY_POINTS(STANDIN_ENTRY_ID)
#undef STANDIN_ENTRY_ID
};

inline constexpr const char* kEntryNames[] = {
#define STANDIN_ENTRY_NAME(Name, Forms, Ret, Params, Args) #Name,
    ORMIX_ENTRY_POINTS(STANDIN_ENTRY_NAME)
#undef STANDIN_ENTRY_NAME
};
inline constexpr int kEntryCount = static_cast<int>(sizeof kEntryNames / sizeof kEntryNames[0]);

// Codes of the stand-in's own beyond the host's table.
inline constexpr int kErrNotSupported = 111;  // an entry point the stand-in does not implement
inline constexpr int kErrInterrupted = 112;   // a procedure run stopped by a request or the interrupt callback

// Severities of the entries of the error list (OrmixErrorSeverity, OrmixErrorRaise); a smaller
// number is more severe. The module reads them as numbers, so they are the host's own meaning of
// the severity argument: error reports raised by the module pass 1.
enum Severity : int { kSeverityError = 1, kSeverityWarning = 2, kSeverityInfo = 3 };

// Kinds of handles, as counted by standin_live_handles.
enum class HandleKind : int { Identifier = 0, Domain = 1, Range = 2, Procedure = 3, Argument = 4 };
inline constexpr int kHandleKinds = 5;

struct Handle {
  HandleKind kind = HandleKind::Identifier;
  int flags = 0;
  Identifier* identifier = nullptr;  // data handles
  Procedure* procedure = nullptr;    // procedure handles
  // Iteration: the position in the identifier's ordered values, valid while the identifier's
  // version is the one seen when the iteration started.
  bool iterating = false;
  std::uint64_t iterVersion = 0;
  std::size_t position = 0;
};

struct Injection {
  int entry;
  int remaining;  // calls still to pass before the one that fails
  int code;
  Text message;
};

// One place an entry of the error list points at.
struct ErrorLocation {
  Text node;       // a procedure's name
  Text attribute;  // "body"
  int line = 0;    // the action's position in the body, from 1
};

// An entry of the error list: raised by a caller (OrmixErrorRaise) or by a procedure run.
struct ErrorEntry {
  int severity = kSeverityError;
  Text message;
  Text code;
  Text category;
  Text file;  // the model document's file of the locations; empty for a document given as text
  int column = 0;
  std::vector<ErrorLocation> locations;
};

class Runtime {
 public:
  static Runtime& get();

  std::mutex mutex;

  // Which library file this is.
  std::string flavour = "unknown";
  int versionMajor = 3, versionMinor = 14;

  // ---- Last error ----
  int errorCode = 0;
  Text errorMessage;
  int fail(int code, Text message) {
    errorCode = code;
    errorMessage = std::move(message);
    return 0;
  }
  void clearError() {
    errorCode = 0;
    errorMessage.clear();
  }

  // ---- Project ----
  std::unique_ptr<Model> model;
  int projectHandle = 0;
  std::unordered_set<int> closedProjects;
  std::uint64_t generation = 0;  // grows with every open and close
  int nextHandle = 1;
  void closeProject();

  // ---- Handles ----
  std::unordered_map<int, Handle> handles;
  std::array<int, kHandleKinds> live{};
  int makeHandle(HandleKind kind, Identifier* identifier, int flags, Procedure* procedure = nullptr);
  Handle* findHandle(int handle);
  void dropHandle(int handle);
  int liveHandles(int kind) const;

  // ---- Inspection ----
  std::array<std::atomic<int>, kEntryCount> counts{};
  std::mutex inspectionMutex;  // guards the journal and the injections
  static constexpr std::size_t kJournalCapacity = 10000;
  std::deque<std::string> journal;
  std::vector<Injection> injections;
  // Whether `injections` holds any: every call asks, and almost every call finds none, so it reads
  // this instead of taking the lock.
  std::atomic<bool> injectionsWaiting{false};
  void record(std::string line);
  // The injection that the current call of `entry` triggers, if any (removed from the list).
  bool takeInjection(int entry, Injection& out);

  // ---- The error list (OrmixError*): raised by callers, appended by procedure runs ----
  std::vector<ErrorEntry> errors;

  // ---- Interrupts, read and written without `mutex` ----
  // A request of OrmixExecutionInterrupt waits here until a run's check point takes it; a run that
  // starts while no other run is in progress drops it.
  std::atomic<bool> interruptRequested{false};
  std::atomic<int> runsInProgress{0};
  // Asked at every check point of a run; non-zero stops the run. Null: none installed.
  std::atomic<int (*)()> interruptCallback{nullptr};

  // Narrow copies of string defaults handed out by pointer; valid until the project closes.
  std::unordered_map<const Identifier*, std::string> narrowDefaults;
};

// The lock held by the entry point running on this thread (a procedure's sleep releases it).
extern thread_local std::unique_lock<std::mutex>* tCallLock;
// Detail that an entry point adds to its journal line (what a procedure run received).
extern thread_local std::string tCallDetail;

// ---- Helpers shared by the entry points; each sets the last error when it fails ----

// A live data handle (identifier, domain, range or argument handle).
Handle* dataHandle(int handle);
// A data handle of a set, calendar or index; `set` receives the set operations act on.
Handle* setHandle(int handle, Identifier*& set);
// A live procedure handle.
Handle* procedureHandle(int handle);

// Drops values whose tuple (or element value) left its set since the last look.
void refresh(Identifier& id);
void touch(Identifier& id);
// Fails with 105 unless every tuple element is a member of its index's set.
bool checkTuple(Identifier& id, const std::int32_t* tuple);
// Fails with 104 for a write through a read-only handle or to a read-only set.
bool checkWritable(const Handle& handle, const Identifier& id);
// Tuple as text for messages: (Amsterdam, Berlin).
Text tupleLabel(const Identifier& id, const std::int32_t* tuple);

// Set membership. Adding puts the element in the set and every superset; removing takes it out of
// the set and every subset. Both fail with 104 when a read-only set would change.
bool addMember(Identifier& set, int element);
bool removeMember(Identifier& set, int element);
bool emptySet(Identifier& set);
// Numbers a name in the set's root (creating it when `create`); 0 with 103 or 104 on failure.
int numberElement(Identifier& set, const Text& name, bool create, bool* created);

}  // namespace standin
