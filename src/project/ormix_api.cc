// The API object's lifecycle: attaching the host, opening and closing the project, turning host
// failures into exceptions, and releasing the registry's handles.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/ormix_factory.h"
#include "project/ormix_api.h"

namespace {

// Destructor and cleanup reports go to the unbuffered standard error stream, one write per line.
void report(const std::string& line) { std::fputs(line.c_str(), stderr); }

// Project generations of the process. The runtime keeps one project open: opening a project closes
// the one before and its handles die with it. Every open made by an API object starts a new
// generation, and an object that opened a project ends its generation when it closes it. An API
// object works only while the generation it started (or found, when it opened none) is current.
std::atomic<std::uint64_t> current_generation{0};
std::atomic<std::uint64_t> last_open_generation{0};

}  // namespace

OrmixAPI::OrmixAPI(const std::string& library_dir, const std::wstring& project_text, bool extra_handle_flag)
    : extra_handle_flag(extra_handle_flag) {
  std::shared_ptr<Host> attached = find_host(library_dir);
  std::shared_ptr<Host> replaced;  // released after the lock below is given back
  // Other threads' runs and imports may still be inside the runtime, through the process-wide
  // instance and in the project that this open closes: both change only once they are done.
  const auto exclusive = lock_host_use();
  host = attached;
  replaced = OrmixFactory::exchangeOrmix(std::move(attached));
  if (library_dir.empty()) {
    // Work with whatever project the runtime already has open.
    skip_project_close = true;
    project_generation = current_generation.load();
    return;
  }
  // The open closes the project of every older object, also when it fails after that.
  project_generation = ++current_generation;
  last_open_generation.store(project_generation);
  std::int32_t handle = 0;
  handle_error(host->OrmixProjectOpen(project_text.c_str(), &handle));
  project_handle = handle;
}

std::shared_ptr<OrmixAPI::Host> OrmixAPI::find_host(const std::string& library_dir) {
  std::shared_ptr<Host> found = ormixifc_2_21::iFactory::makeSharedW(true, library_dir.c_str());
  if (!found) {
    // The process-wide instance is left as it was: there is nothing better to install.
    throw OrmixPyException(ErrorReason::kRuntimeNotFound,
                           "[OrmixAPI] No Ormix runtime library (libormix3.so) found on the library search path "
                           "or in the folder '" +
                               library_dir + "'");
  }
  return found;
}

std::unique_lock<std::shared_timed_mutex> OrmixAPI::lock_host_use() {
  std::unique_lock<std::shared_timed_mutex> lock(OrmixFactory::usingMutex(), std::try_to_lock);
  if (lock.owns_lock()) return lock;
  if (!Py_IsInitialized() || !PyGILState_Check()) {
    lock.lock();
    return lock;
  }
  // The wait may last as long as another thread's run: it gives up the interpreter lock, so that
  // other Python threads go on, and takes it back between slices to answer signals. A Ctrl-C ends
  // the wait with KeyboardInterrupt before anything changed.
  constexpr auto kSignalCheckInterval = std::chrono::milliseconds(50);
  for (;;) {
    bool owned = false;
    {
      py::gil_scoped_release release;
      owned = lock.try_lock_for(kSignalCheckInterval);
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (owned) return lock;
  }
}

OrmixAPI::Host& OrmixAPI::hostRef() { return *host; }

bool OrmixAPI::is_current() const { return project_generation == current_generation.load(); }

OrmixAPI::CallGuard::CallGuard(std::recursive_mutex& mutex) : lock_(mutex, std::try_to_lock) {
  if (lock_.owns_lock()) return;
  // Another thread works on this object, perhaps without the interpreter lock: wait for it without
  // holding the interpreter lock, which it needs to finish.
  py::gil_scoped_release release;
  lock_.lock();
}

OrmixAPI::CallGuard OrmixAPI::ensure_current(const char* operation) const {
  CallGuard guard(call_mutex);
  if (is_current()) return guard;
  const std::string prefix = std::string("[") + operation + "] ";
  if (project_generation < last_open_generation.load()) {
    throw OrmixPyException(ErrorReason::kProjectClosed,
                           prefix +
                               "The project of this OrmixAPI object was closed by a newer one: a later OrmixAPI object "
                               "opened a project. Make a new OrmixAPI object to work with the open project");
  }
  throw OrmixPyException(ErrorReason::kProjectClosed,
                         prefix +
                             "The project of this OrmixAPI object was closed when the OrmixAPI object that opened it "
                             "was deleted");
}

void OrmixAPI::handle_error(std::int32_t result) {
  if (result == 1) return;
  // Room for the longest message the host writes, so that messages naming long elements are whole.
  constexpr std::size_t kMessageCapacity = 4096;
  std::vector<wchar_t> buffer(kMessageCapacity, L'\0');
  std::int32_t code = 0;
  if (host->OrmixAPILastError(&code, buffer.data(), static_cast<std::int32_t>(kMessageCapacity)) != 1) {
    throw OrmixPyException(ErrorReason::kHostErrorUnreadable, "[handle_error] Could not get error message");
  }
  buffer.back() = L'\0';
  std::wstring message = L"Error code: " + std::to_wstring(code) + L", message: ";
  message.append(buffer.data(), std::find(buffer.begin(), buffer.end(), L'\0') - buffer.begin());
  throw OrmixException(code, message);
}

void OrmixAPI::close_project() {
  const std::int32_t result = host->OrmixProjectClose(project_handle, 0);
  try {
    handle_error(result);
  } catch (...) {
    report("Could not close ormix project properly\n");
  }
  project_handle = 0;
}

// Deletes every handle the registry holds. Failures reported by the host are written to standard
// error and the loop goes on; any other failure ends the loop: the destructor reports it and
// returns false, clear_identifier_info_map lets it propagate.
bool OrmixAPI::release_handles(bool for_destructor) {
  try {
    for (auto& [name, info] : identifier_map) {
      if (info.data_handle != -1) {
        try {
          handle_error(host->OrmixIdentifierHandleDelete(info.data_handle));
          --data_handle_count;
          info.data_handle = -1;
        } catch (const OrmixException& e) {
          report(std::string("Error deleting handle: ") + e.what() + "\n");
        }
      }
      if (info.procedure_handle != -1) {
        try {
          handle_error(host->OrmixProcedureHandleDelete(info.procedure_handle));
          --procedure_handle_count;
          info.procedure_handle = -1;
        } catch (const OrmixException& e) {
          report(std::string("Error deleting procedure handle: ") + e.what() + "\n");
        }
      }
    }
  } catch (const std::exception&) {
    if (!for_destructor) throw;
    report("Error deleting handles\n");
    return false;
  }
  return true;
}

OrmixAPI::~OrmixAPI() {
  if (!is_current()) {
    // The project was closed under this object, and its handles died with it: there is nothing to
    // delete or close, and the numbers it holds may name handles of the newer project by now.
    return;
  }
  bool released = false;
  try {
    released = release_handles(true);
  } catch (...) {
    report("Error deleting handles\n");
  }
  if (released && !skip_project_close) {
    // Objects that work with this project without having opened it stop working with it here.
    ++current_generation;
    try {
      close_project();
      host.reset();
    } catch (const OrmixException& e) {
      report(std::string("Error closing project: ") + e.what() + "\n");
    } catch (...) {
      report("Error deleting handles\n");
    }
  }
  if (data_handle_count != 0)
    report("Warning: " + std::to_string(data_handle_count) + " data handles were not deleted\n");
  if (procedure_handle_count != 0) {
    report("Warning: " + std::to_string(procedure_handle_count) + " procedure handles were not deleted\n");
  }
}
