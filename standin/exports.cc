// The exported symbols of one flavour of the host library, all derived from ORMIX_ENTRY_POINTS.
//
// Compiled once per flavour with one of:
//   STANDIN_FLAVOUR_314     libormix3.so: Name##W (wide) and Name##A (narrow) for entries marked WA,
//                           plain names for the rest, mangled names for the listener entries
//   STANDIN_FLAVOUR_313ASC  libormix.so, 3.13 ASCII: plain names, narrow text
//   STANDIN_FLAVOUR_313UNI  libormix.so, 3.13 Unicode: plain names, wide text
// DLLGetRelaymux belongs to the companion library (relaymux.cc) and is not exported here.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "entries.h"
#include "gate.h"
#include "ormix_capi.h"
#include "runtime.h"
#include "standin_inspect.h"

#define STANDIN_EXPORT __attribute__((visibility("default")))

// Forms of the entry point table, turned into (tag, symbol) pairs.
#define STANDIN_FORM_PLAIN (PLAIN, ~)
#define STANDIN_FORM_WA (WA, ~)
#define STANDIN_FORM_RELAY (RELAY, ~)
#define STANDIN_FORM_MANGLED(sym) (MANGLED, sym)
#define STANDIN_EXPAND(...) __VA_ARGS__
#define STANDIN_DISPATCH(Name, Forms, Ret, Params, Args) \
  STANDIN_DISPATCH_I(STANDIN_FORM_##Forms, Name, Ret, Params, Args)
#define STANDIN_DISPATCH_I(form, Name, Ret, Params, Args) \
  STANDIN_DISPATCH_II(STANDIN_EXPAND form, Name, Ret, Params, Args)
#define STANDIN_DISPATCH_II(...) STANDIN_DISPATCH_III(__VA_ARGS__)
#define STANDIN_DISPATCH_III(tag, sym, Name, Ret, Params, Args) STANDIN_AS_##tag(sym, Name, Ret, Params, Args)

// One exported function: the gate around the implementation in Entries<Chr>, or the
// not-supported answer for entries the stand-in leaves out. The checks make a mismatch between an
// implementation and the table a compile error instead of a silently unsupported entry.
#define STANDIN_DEFINE(Sym, Name, Ret, Params, Args) \
  extern "C" STANDIN_EXPORT Ret Sym Params { \
    ::standin::Gate<Chr, Ret> gate(::standin::EntryId::Name, #Args); \
    gate.args Args; \
    return gate.run([&](auto tag) -> Ret { \
      using E = typename decltype(tag)::type; \
      if constexpr (requires { &E::Name; }) { \
        static_assert(std::is_same_v<decltype(&E::Name), Ret(*) Params>, #Name " differs from the table"); \
        static_assert(!::standin::isUnsupported(::standin::EntryId::Name) || sizeof(E) == 0, \
                      #Name " is implemented but listed as unsupported"); \
        return E::Name Args; \
      } else { \
        static_assert(::standin::isUnsupported(::standin::EntryId::Name) && sizeof(E) > 0, \
                      #Name " is neither implemented nor listed as unsupported"); \
        return ::standin::unsupported<Ret>(::standin::EntryId::Name); \
      } \
    }); \
  }

#define STANDIN_SKIP(sym, Name, Ret, Params, Args)

#if defined(STANDIN_FLAVOUR_314)

namespace standin_wide {
using Chr = wchar_t;
using Str = ormix_capi::HostStringT<Chr>;
using Val = ormix_capi::HostValueT<Chr>;
#define STANDIN_AS_PLAIN(sym, Name, Ret, Params, Args) STANDIN_DEFINE(Name, Name, Ret, Params, Args)
#define STANDIN_AS_WA(sym, Name, Ret, Params, Args) STANDIN_DEFINE(Name##W, Name, Ret, Params, Args)
#define STANDIN_AS_RELAY STANDIN_SKIP
#define STANDIN_AS_MANGLED(sym, Name, Ret, Params, Args) STANDIN_DEFINE(sym, Name, Ret, Params, Args)
ORMIX_ENTRY_POINTS(STANDIN_DISPATCH)
#undef STANDIN_AS_PLAIN
#undef STANDIN_AS_WA
#undef STANDIN_AS_RELAY
#undef STANDIN_AS_MANGLED
}  // namespace standin_wide

namespace standin_narrow {
using Chr = char;
using Str = ormix_capi::HostStringT<Chr>;
using Val = ormix_capi::HostValueT<Chr>;
#define STANDIN_AS_PLAIN STANDIN_SKIP
#define STANDIN_AS_WA(sym, Name, Ret, Params, Args) STANDIN_DEFINE(Name##A, Name, Ret, Params, Args)
#define STANDIN_AS_RELAY STANDIN_SKIP
#define STANDIN_AS_MANGLED STANDIN_SKIP
ORMIX_ENTRY_POINTS(STANDIN_DISPATCH)
#undef STANDIN_AS_PLAIN
#undef STANDIN_AS_WA
#undef STANDIN_AS_RELAY
#undef STANDIN_AS_MANGLED
}  // namespace standin_narrow

#define STANDIN_FLAVOUR_NAME "3.14"
#define STANDIN_VERSION_MINOR 14

#elif defined(STANDIN_FLAVOUR_313ASC) || defined(STANDIN_FLAVOUR_313UNI)

namespace standin_313 {
#if defined(STANDIN_FLAVOUR_313ASC)
using Chr = char;
#define STANDIN_FLAVOUR_NAME "3.13 ASCII"
#else
using Chr = wchar_t;
#define STANDIN_FLAVOUR_NAME "3.13 Unicode"
#endif
using Str = ormix_capi::HostStringT<Chr>;
using Val = ormix_capi::HostValueT<Chr>;
#define STANDIN_AS_PLAIN(sym, Name, Ret, Params, Args) STANDIN_DEFINE(Name, Name, Ret, Params, Args)
#define STANDIN_AS_WA(sym, Name, Ret, Params, Args) STANDIN_DEFINE(Name, Name, Ret, Params, Args)
#define STANDIN_AS_RELAY STANDIN_SKIP
#define STANDIN_AS_MANGLED(sym, Name, Ret, Params, Args) STANDIN_DEFINE(sym, Name, Ret, Params, Args)
ORMIX_ENTRY_POINTS(STANDIN_DISPATCH)
#undef STANDIN_AS_PLAIN
#undef STANDIN_AS_WA
#undef STANDIN_AS_RELAY
#undef STANDIN_AS_MANGLED
}  // namespace standin_313

#define STANDIN_VERSION_MINOR 13

#else
#error "define one of STANDIN_FLAVOUR_314, STANDIN_FLAVOUR_313ASC, STANDIN_FLAVOUR_313UNI"
#endif

namespace {

// Tells the runtime which library file it lives in, when the library is loaded.
const bool kFlavourKnown = [] {
  standin::Runtime& rt = standin::Runtime::get();
  rt.flavour = STANDIN_FLAVOUR_NAME;
  rt.versionMajor = 3;
  rt.versionMinor = STANDIN_VERSION_MINOR;
  return true;
}();

int entryIndex(const char* entry) {
  if (entry == nullptr) return -1;
  for (int i = 0; i < standin::kEntryCount; ++i) {
    if (std::strcmp(standin::kEntryNames[i], entry) == 0) return i;
  }
  return -1;
}

}  // namespace

// ---- Inspection ----------------------------------------------------------------------------------

extern "C" STANDIN_EXPORT void standin_reset_counts(void) {
  standin::Runtime& rt = standin::Runtime::get();
  std::lock_guard<std::mutex> lock(rt.inspectionMutex);
  for (auto& count : rt.counts) count.store(0, std::memory_order_relaxed);
  rt.journal.clear();
}

extern "C" STANDIN_EXPORT int standin_call_count(const char* entry) {
  standin::Runtime& rt = standin::Runtime::get();
  const int i = entryIndex(entry);
  return i < 0 ? -1 : rt.counts[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
}

extern "C" STANDIN_EXPORT int standin_journal_size(void) {
  standin::Runtime& rt = standin::Runtime::get();
  std::lock_guard<std::mutex> lock(rt.inspectionMutex);
  return static_cast<int>(rt.journal.size());
}

extern "C" STANDIN_EXPORT int standin_journal_entry(int index, char* buffer, int capacity) {
  standin::Runtime& rt = standin::Runtime::get();
  std::lock_guard<std::mutex> lock(rt.inspectionMutex);
  const auto size = static_cast<long>(rt.journal.size());
  const long at = index < 0 ? size + index : index;
  if (at < 0 || at >= size) return -1;
  const std::string& line = rt.journal[static_cast<std::size_t>(at)];
  if (buffer != nullptr && capacity > 0) {
    const std::size_t n = std::min(line.size(), static_cast<std::size_t>(capacity) - 1);
    std::memcpy(buffer, line.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int>(line.size());
}

extern "C" STANDIN_EXPORT int standin_live_handles(int kind) {
  standin::Runtime& rt = standin::Runtime::get();
  std::lock_guard<std::mutex> lock(rt.mutex);
  return rt.liveHandles(kind);
}

extern "C" STANDIN_EXPORT int standin_inject_failure(const char* entry, int nth, int code, const char* message) {
  standin::Runtime& rt = standin::Runtime::get();
  std::lock_guard<std::mutex> lock(rt.inspectionMutex);
  const int i = entryIndex(entry);
  if (i < 0 || nth < 1) return 0;
  rt.injections.push_back({i, nth, code, message != nullptr ? standin::fromUtf8OrReplace(message) : standin::Text()});
  rt.injectionsWaiting.store(true, std::memory_order_release);
  return 1;
}

extern "C" STANDIN_EXPORT void standin_clear_injections(void) {
  standin::Runtime& rt = standin::Runtime::get();
  std::lock_guard<std::mutex> lock(rt.inspectionMutex);
  rt.injections.clear();
  rt.injectionsWaiting.store(false, std::memory_order_release);
}

extern "C" STANDIN_EXPORT const char* standin_flavour(void) { return STANDIN_FLAVOUR_NAME; }

// The declarations in standin_inspect.h and the definitions above must agree.
static_assert(std::is_same_v<decltype(&standin_journal_entry), int (*)(int, char*, int)>);
