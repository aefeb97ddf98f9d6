// Entry points of the session: the project, the last error, control, threads, version and logging.
#include <algorithm>
#include <exception>
#include <string>

#include "entries_internal.h"

namespace standin {

using namespace ormix_capi;

// OrmixAPIPassMessage ignores both of its arguments and only reports success.
template <class Chr>
int SessionEntries<Chr>::OrmixAPIPassMessage(int, const Chr*) {
  return 1;
}

template <class Chr>
int SessionEntries<Chr>::OrmixAPIStatus(int* status) {
  // A null `status` is tolerated. Otherwise the caller receives the runtime's last error code,
  // which this call leaves unchanged.
  if (status != nullptr) *status = rt().errorCode;
  return 1;
}

template <class Chr>
int SessionEntries<Chr>::OrmixAPILastError(int* code, Chr* message, int length) {
  Runtime& r = rt();
  if (code != nullptr) *code = r.errorCode;
  // A buffer of `length` characters; a negative length means the customary 4096. A length of 0
  // leaves no room, so nothing is written.
  if (message != nullptr && length != 0) {
    // The text is cut to one less than the capacity so that the terminator fits. For example,
    // length 10 gives capacity 10, so at most 9 characters plus the 0. A length of 5000 is capped
    // at 4096, and a length of -3 also gives 4096.
    const std::size_t capacity = length > 0 ? std::min(length, 4096) : 4096;
    const auto text = Io<Chr>::lossyCut(r.errorMessage, capacity - 1);
    std::copy(text.begin(), text.end(), message);
    message[text.size()] = 0;
  }
  return 1;
}

template <class Chr>
int SessionEntries<Chr>::OrmixProjectOpen(const Chr* command, int* project) {
  Runtime& r = rt();
  if (project == nullptr) return invalid(L"No place for the project handle was given");
  Text text;
  if (!readText(command, text, L"the project text")) return 0;
  // An open project is closed before the new load starts, so a load that throws leaves no project
  // open at all.
  if (r.model) r.closeProject();
  try {
    r.model = loadModel(text, r.nextHandle);
  } catch (const LoadError& e) {
    // A LoadError's own message is passed on as it is. Any other std::exception gets a prefix.
    // Both fail with kErrModelLoad.
    return r.fail(kErrModelLoad, fromUtf8OrReplace(e.what()));
  } catch (const std::exception& e) {
    return r.fail(kErrModelLoad, L"Cannot load the model: " + fromUtf8OrReplace(e.what()));
  }
  // The project handle comes from the same counter as the other handles. Bumping `generation` is
  // what lets a procedure run that gave up the lock see that its model was replaced.
  r.projectHandle = r.nextHandle++;
  ++r.generation;
  *project = r.projectHandle;
  return 1;
}

template <class Chr>
int SessionEntries<Chr>::OrmixServerProjectOpen(const Chr* command, int* project) {
  return OrmixProjectOpen(command, project);
}

template <class Chr>
int SessionEntries<Chr>::OrmixProjectClose(int project, int) {
  Runtime& r = rt();
  // This check comes before the check for an open model, so closing an already closed handle
  // succeeds even when no project is open now.
  if (r.closedProjects.count(project) != 0) return 1;  // closed before, or replaced by a later open
  if (!r.model) return r.fail(kErrNoProject, L"No project is open");
  if (project != r.projectHandle) return r.fail(kErrBadHandle, L"Invalid project handle " + std::to_wstring(project));
  r.closeProject();
  return 1;
}

// The control entry points below take no action and report success.
template <class Chr>
int SessionEntries<Chr>::OrmixControlGet(int) {
  return 1;
}
template <class Chr>
int SessionEntries<Chr>::OrmixControlRelease() {
  return 1;
}
template <class Chr>
int SessionEntries<Chr>::ormixapi_get_control(int) {
  return 1;
}
template <class Chr>
int SessionEntries<Chr>::ormix_release_control() {
  return 1;
}
template <class Chr>
int SessionEntries<Chr>::ormix_has_control() {
  return 1;
}
// Attaching and detaching threads are no-ops that report success.
template <class Chr>
int SessionEntries<Chr>::OrmixThreadAttach() {
  return 1;
}
template <class Chr>
int SessionEntries<Chr>::OrmixThreadDetach() {
  return 1;
}

template <class Chr>
int SessionEntries<Chr>::NewCasesUse64Bit() {
  return 1;
}

template <class Chr>
void* SessionEntries<Chr>::OrmixGetRelaymux() {
  // The address is the same on every call, but the wchar_t and char instantiations each have their
  // own `token`.
  static char token;
  return &token;
}

template <class Chr>
int SessionEntries<Chr>::OrmixGetVersionNumber(void* major, void* minor, void* release, void* build) {
  if (major != nullptr) *static_cast<int*>(major) = rt().versionMajor;
  if (minor != nullptr) *static_cast<int*>(minor) = rt().versionMinor;
  // Only the major and minor numbers come from the runtime; release and build are 0.
  if (release != nullptr) *static_cast<int*>(release) = 0;
  if (build != nullptr) *static_cast<int*>(build) = 0;
  return 1;
}

// The logger and data-change listener entry points ignore their arguments and report success.
template <class Chr>
int SessionEntries<Chr>::OrmixLoggerInitWriteToConsole() {
  return 1;
}
template <class Chr>
int SessionEntries<Chr>::OrmiLoggerInitFromConfigfile(const Chr*) {
  return 1;
}
template <class Chr>
int SessionEntries<Chr>::ormix_install_DataChangeListener(OrmixDataChangeListener*) {
  return 1;
}
template <class Chr>
int SessionEntries<Chr>::ormix_uninstall_DataChangeListener(OrmixDataChangeListener*) {
  return 1;
}

// Both character widths are instantiated here, so each entry point exists in a wide and a narrow
// form.
template struct SessionEntries<wchar_t>;
template struct SessionEntries<char>;

}  // namespace standin
