// What every exported entry point does around its own work: take the runtime's lock, count the
// call, journal it with its arguments and result, apply failure injections, refuse calls that need
// a project when none is open, clear the last error, and keep C++ exceptions from crossing the C
// boundary. The interrupt entry points take no lock and leave the last error alone (see
// isLockFree).
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "entries.h"
#include "runtime.h"

namespace standin {

// The journal's text of one argument.
inline std::string renderArg(int v) { return std::to_string(v); }
inline std::string renderArg(bool v) { return v ? "true" : "false"; }
inline std::string renderArg(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}
inline std::string renderArg(const wchar_t* text) { return text == nullptr ? "null" : journalQuote(text); }
inline std::string renderArg(const char* text) {
  if (text == nullptr) return "null";
  Text wide;
  if (narrowToWide(text, wide)) return journalQuote(wide);
  std::string out = "bytes\"";
  for (const char* p = text; *p != '\0'; ++p) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(*p));
    out += buf;
  }
  return out + "\"";
}
template <class T>
std::string renderArg(T* pointer) {
  return pointer == nullptr ? "null" : "ptr";
}

// Entry points that work without an open project.
constexpr bool worksWithoutProject(EntryId id) {
  switch (id) {
    case EntryId::OrmixProjectOpen:
    case EntryId::OrmixServerProjectOpen:
    case EntryId::OrmixProjectClose:  // closing an old project handle is allowed; it decides itself
    case EntryId::OrmixAPILastError:
    case EntryId::OrmixAPIStatus:
    case EntryId::OrmixAPIPassMessage:
    case EntryId::OrmixControlGet:
    case EntryId::OrmixControlRelease:
    case EntryId::ormixapi_get_control:
    case EntryId::ormix_release_control:
    case EntryId::ormix_has_control:
    case EntryId::OrmixInterruptCallbackInstall:
    case EntryId::OrmixInterruptPending:
    case EntryId::OrmixThreadAttach:
    case EntryId::OrmixThreadDetach:
    case EntryId::OrmixExecutionInterrupt:
    case EntryId::OrmixErrorStatus:
    case EntryId::OrmixErrorCount:
    case EntryId::OrmixErrorMessage:
    case EntryId::OrmixErrorSeverity:
    case EntryId::OrmixErrorCode:
    case EntryId::OrmixErrorCategory:
    case EntryId::OrmixErrorNumberOfLocations:
    case EntryId::OrmixErrorFilename:
    case EntryId::OrmixErrorNode:
    case EntryId::OrmixErrorAttributeName:
    case EntryId::OrmixErrorLine:
    case EntryId::OrmixErrorColumn:
    case EntryId::OrmixErrorDelete:
    case EntryId::OrmixErrorClear:
    case EntryId::OrmixErrorRaise:
    case EntryId::NewCasesUse64Bit:
    case EntryId::OrmixGetRelaymux:
    case EntryId::DLLGetRelaymux:
    case EntryId::OrmixGetVersionNumber:
    case EntryId::OrmixMeTypeFromOrmixType:
    case EntryId::OrmixMeAttrFromOrmixAttr:
    case EntryId::OrmixMeTypeName:
    case EntryId::OrmixMeAttributeName:
    case EntryId::OrmixLoggerInitWriteToConsole:
    case EntryId::OrmiLoggerInitFromConfigfile:
    case EntryId::ormix_install_DataChangeListener:
    case EntryId::ormix_uninstall_DataChangeListener: return true;
    default: return false;
  }
}

// Entry points that report on errors and leave the last error as it is.
constexpr bool keepsLastError(EntryId id) {
  switch (id) {
    case EntryId::OrmixAPILastError:
    case EntryId::OrmixAPIStatus:
    case EntryId::OrmixErrorStatus:
    case EntryId::OrmixErrorCount:
    case EntryId::OrmixErrorMessage:
    case EntryId::OrmixErrorSeverity:
    case EntryId::OrmixErrorCode:
    case EntryId::OrmixErrorCategory:
    case EntryId::OrmixErrorNumberOfLocations:
    case EntryId::OrmixErrorFilename:
    case EntryId::OrmixErrorNode:
    case EntryId::OrmixErrorAttributeName:
    case EntryId::OrmixErrorLine:
    case EntryId::OrmixErrorColumn: return true;
    default: return false;
  }
}

// Entry points that the stand-in does not implement: they fail with kErrNotSupported.
constexpr bool isUnsupported(EntryId id) {
  switch (id) {
    case EntryId::OrmixAttributeRestriction:
    case EntryId::OrmixAttributePermutation:
    case EntryId::OrmixAttributeCompoundDimension:
    case EntryId::OrmixAttributeCompoundDomain:
    case EntryId::OrmixAttributeSetUnit:
    case EntryId::OrmixIdentifierHandleCreatePermuted:
    case EntryId::OrmixIdentifierSetUnit:
    case EntryId::OrmixValueDoubleToMapval:
    case EntryId::OrmixValueMapvalToDouble:
    case EntryId::OrmixSetCompoundToTuple:
    case EntryId::OrmixSetTupleToCompound:
    case EntryId::OrmixSetAddTupleToCompound:
    case EntryId::OrmixSetAddTupleToCompoundRecursive:
    case EntryId::OrmixProcedureAsyncRunCreate:
    case EntryId::OrmixProcedureAsyncRunDelete:
    case EntryId::OrmixProcedureAsyncRunStatus:
    case EntryId::OrmixProjectSwitch:
    case EntryId::OrmixProjectWindow:
    case EntryId::OrmixProjectInterface:
    case EntryId::AddVirtualDataFileSystem:
    case EntryId::RemoveVirtualDataFileSystem:
    case EntryId::DLLGetRelaymux:  // the companion library's entry point
    case EntryId::OrmixMeCreateRuntimeLibrary:
    case EntryId::OrmixMeCreateNode:
    case EntryId::OrmixMeDestroyNode:
    case EntryId::OrmixMeTypeFromName:
    case EntryId::OrmixMeAttrFromName:
    case EntryId::OrmixMeAllowedChildTypes:
    case EntryId::OrmixMeNodeRename:
    case EntryId::OrmixMeNodeMoves:
    case EntryId::OrmixMeNodeChangeType:
    case EntryId::OrmixMeNodeAllowedTypes:
    case EntryId::OrmixMeImportNode:
    case EntryId::OrmixMeExportNode:
    case EntryId::OrmixMeCompile:
    case EntryId::OrmixMeCompileIgnoreWarnings:
    case EntryId::OrmixMeSetAnnotation:
    case EntryId::OrmixAttributeSetCalendarConvention: return true;
    default: return false;
  }
}

// Entry points that another thread calls while a procedure run holds the runtime's lock: they take
// no lock, touch only the atomics of the interrupt state, and neither read nor change the last
// error (an injected failure makes them return 0 and nothing more).
constexpr bool isLockFree(EntryId id) {
  return id == EntryId::OrmixExecutionInterrupt || id == EntryId::OrmixInterruptPending ||
         id == EntryId::OrmixInterruptCallbackInstall;
}

template <class Ret>
Ret unsupported(EntryId id) {
  Runtime::get().fail(kErrNotSupported,
                      widen(kEntryNames[static_cast<int>(id)]) + L" is not supported by the stand-in runtime");
  return Ret{};
}

template <class Chr, class Ret>
class Gate {
 public:
  // An entry point called from inside another one on the same thread (by the interrupt callback,
  // which a run asks without holding the lock) finds the outer call's lock and journal detail as
  // it left them.
  Gate(EntryId id, const char* argNames) : id_(id), names_(argNames), lock_(Runtime::get().mutex, std::defer_lock) {
    if (!isLockFree(id)) {
      lock_.lock();
      outerLock_ = std::exchange(tCallLock, &lock_);
      outerDetail_ = std::exchange(tCallDetail, std::string());
    }
    Runtime::get().counts[static_cast<std::size_t>(id)].fetch_add(1, std::memory_order_relaxed);
  }
  ~Gate() {
    if (!isLockFree(id_)) {
      tCallLock = outerLock_;
      tCallDetail = std::move(outerDetail_);
    }
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  template <class... A>
  void args(A... a) {
    line_ = kEntryNames[static_cast<int>(id_)];
    line_ += '(';
    std::string_view names = names_;
    if (names.size() >= 2) names = names.substr(1, names.size() - 2);  // drop the parentheses
    bool first = true;
    auto one = [&](auto value) {
      const std::size_t comma = names.find(',');
      std::string_view name = names.substr(0, comma);
      names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
      while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
      if (!first) line_ += ", ";
      first = false;
      line_.append(name);
      line_ += '=';
      if constexpr (std::is_same_v<decltype(value), int>) {
        if (name == "flags") {
          char buf[16];
          std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(value));
          line_ += buf;
          return;
        }
      }
      line_ += renderArg(value);
    };
    (one(a), ...);
    (void)one;  // unused when the entry point takes no arguments
    line_ += ')';
    if constexpr (sizeof...(A) == 4) {
      if constexpr (std::is_same_v<std::tuple_element_t<1, std::tuple<A...>>, int*>) {
        if (id_ == EntryId::OrmixValueNextMulti) countOut_ = std::get<1>(std::tie(a...));
      }
    }
  }

  template <class F>
  Ret run(F&& body) {
    Runtime& rt = Runtime::get();
    Injection injection;
    if (isLockFree(id_)) {
      if (rt.takeInjection(static_cast<int>(id_), injection)) {
        finish(Ret{}, " (injected error " + std::to_string(injection.code) + ")");
        return Ret{};
      }
      const Ret result = body(std::type_identity<Entries<Chr>>{});
      finish(result, "");
      return result;
    }
    if (rt.takeInjection(static_cast<int>(id_), injection)) {
      rt.fail(injection.code, injection.message);
      if (countOut_ != nullptr) *countOut_ = 0;  // an iteration that fails delivers nothing
      finish(Ret{}, " (injected error " + std::to_string(injection.code) + ")");
      return Ret{};
    }
    if (!worksWithoutProject(id_) && !rt.model) {
      rt.fail(ormix_capi::kErrNoProject, L"No project is open");
      if (countOut_ != nullptr) *countOut_ = 0;
      finish(Ret{}, " (error " + std::to_string(rt.errorCode) + ")");
      return Ret{};
    }
    if (!keepsLastError(id_)) rt.clearError();
    tCallDetail.clear();
    Ret result{};
    try {
      result = body(std::type_identity<Entries<Chr>>{});
    } catch (const std::exception& e) {
      rt.fail(ormix_capi::kErrInvalidArgument,
              widen(kEntryNames[static_cast<int>(id_)]) + L" failed: " + fromUtf8OrReplace(e.what()));
      result = Ret{};
    }
    std::string suffix;
    if (!keepsLastError(id_) && rt.errorCode != 0) suffix = " (error " + std::to_string(rt.errorCode) + ")";
    finish(result, suffix);
    return result;
  }

 private:
  void finish(Ret result, const std::string& suffix) {
    std::string line = std::move(line_);
    if (!isLockFree(id_) && !tCallDetail.empty()) {
      line += ' ';
      line += tCallDetail;
      tCallDetail.clear();
    }
    line += " -> ";
    if constexpr (std::is_pointer_v<Ret>)
      line += result == nullptr ? "null" : "ptr";
    else
      line += std::to_string(result);
    line += suffix;
    Runtime::get().record(std::move(line));
  }

  EntryId id_;
  const char* names_;
  std::unique_lock<std::mutex> lock_;
  std::unique_lock<std::mutex>* outerLock_ = nullptr;
  std::string outerDetail_;
  std::string line_;
  int* countOut_ = nullptr;
};

}  // namespace standin
