// See recording_host.h. One of REC_GENERATION_314, REC_GENERATION_313_WIDE,
// REC_GENERATION_313_NARROW or REC_COMPANION selects what is exported.
#include "recording_host.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/capi/ormix_capi.h"

// Marks each exported function with C linkage and default visibility, so tests can find it by its
// unmangled name with dlsym.
#define REC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One journal entry: the symbol as it is exported, and each argument converted by recorderWord, in
// call order.
struct Record {
  std::string symbol;
  std::vector<std::uint64_t> args;
};

// Shared by every exported entry point of the built flavour. It grows with each call until
// recorder_reset clears it.
std::vector<Record> g_journal;
// Returned by every recorded call until recorder_set_result changes it; recorder_reset puts it
// back to 1.
long long g_result = 1;
std::string g_message;

template <class Ret>
Ret scriptedResult() {
  // Pointer returns get g_result as an address, so a result of 0 makes the entry point return a
  // null pointer.
  if constexpr (std::is_pointer_v<Ret>) {
    return reinterpret_cast<Ret>(static_cast<std::uintptr_t>(g_result));
  } else {
    return static_cast<Ret>(g_result);
  }
}

// Records one call and returns the scripted result.
template <class Ret>
struct Call {
  const char* symbol;

  template <class... A>
  Ret operator()(A... args) const {
    // The pack expansion keeps the argument order, so entry k of args is the k-th parameter.
    g_journal.push_back({symbol, {recorderWord(args)...}});
    return scriptedResult<Ret>();
  }

  // OrmixAPILastError: like the real host, writes the message cut to 4095 characters (fewer when
  // the length is positive and smaller) and a zero, and code 42.
  template <class Ch>
  Ret operator()(int* code, Ch* message, int length) const {
    g_journal.push_back({symbol, {recorderWord(code), recorderWord(message), recorderWord(length)}});
    std::size_t n = std::min<std::size_t>(g_message.size(), 4095);
    // Example: a 5000-character message with length 256 gives n = 255. The characters go to
    // indices 0..254 and the zero to index 255. A length of 0 or -1 leaves the 4095 cap.
    if (length > 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(length) - 1);
    for (std::size_t i = 0; i < n; ++i) message[i] = static_cast<Ch>(g_message[i]);
    // The caller's buffer must hold n + 1 characters, and message must not be null.
    message[n] = Ch{};
    *code = 42;
    return scriptedResult<Ret>();
  }
};

}  // namespace

REC_EXPORT void recorder_reset() {
  g_journal.clear();
  g_result = 1;
  g_message.clear();
}
REC_EXPORT void recorder_set_result(long long result) { g_result = result; }
REC_EXPORT void recorder_set_message(const char* message) { g_message = message; }
REC_EXPORT int recorder_count() { return static_cast<int>(g_journal.size()); }
// These accessors use at(), so an entry or index outside the journal throws std::out_of_range
// instead of reading past the end.
REC_EXPORT const char* recorder_symbol(int entry) { return g_journal.at(entry).symbol.c_str(); }
REC_EXPORT int recorder_arg_count(int entry) { return static_cast<int>(g_journal.at(entry).args.size()); }
REC_EXPORT std::uint64_t recorder_arg(int entry, int index) { return g_journal.at(entry).args.at(index); }

// Each entry of ORMIX_ENTRY_POINTS goes to REC_<kind>(sym, Name, Ret, Params, Args), kind being
// its export form; the flavour blocks below define what each kind exports.
#define REC_CAT(a, b) REC_CAT_I(a, b)
#define REC_CAT_I(a, b) a##b
#define REC_KIND_PLAIN PLAIN, ~
#define REC_KIND_WA WA, ~
#define REC_KIND_RELAY RELAY, ~
#define REC_KIND_MANGLED(sym) MANGLED, sym
#define REC_EMIT(...) REC_EMIT_I(__VA_ARGS__)
#define REC_EMIT_I(kind, sym, Name, Ret, Params, Args) REC_##kind(sym, Name, Ret, Params, Args)
// Trace: REC_ENTRY(N, MANGLED(s), R, P, A) pastes REC_KIND_MANGLED(s), which gives "MANGLED, s".
// REC_EMIT then re-expands this into REC_MANGLED(s, N, R, P, A). The other kinds put ~ in the sym
// slot, so every kind yields six arguments.
#define REC_ENTRY(Name, Forms, Ret, Params, Args) REC_EMIT(REC_CAT(REC_KIND_, Forms), Name, Ret, Params, Args)

#define REC_DEFINE(symbol, Ret, Params, Args) \
  REC_EXPORT Ret symbol Params { return Call<Ret>{#symbol} Args; }
// The function gets the C++ name rec_Name, but the __asm__ label makes the exported symbol sym.
// Its journal records sym.
#define REC_DEFINE_MANGLED(sym, Name, Ret, Params, Args) \
  REC_EXPORT Ret rec_##Name Params __asm__(#sym); \
  Ret rec_##Name Params { return Call<Ret>{#sym} Args; }
#define REC_NOTHING(sym, Name, Ret, Params, Args)

#if defined(REC_GENERATION_314)
namespace wide_text {
using Chr = wchar_t;
using Str = ormix_capi::HostStringT<Chr>;
using Val = ormix_capi::HostValueT<Chr>;
// For 3.14 wide text, plain entries keep their name, and W/A entries are exported with a W suffix.
#define REC_PLAIN(sym, Name, Ret, Params, Args) REC_DEFINE(Name, Ret, Params, Args)
#define REC_WA(sym, Name, Ret, Params, Args) REC_DEFINE(Name##W, Ret, Params, Args)
#define REC_RELAY REC_NOTHING
#define REC_MANGLED REC_DEFINE_MANGLED
ORMIX_ENTRY_POINTS(REC_ENTRY)
#undef REC_PLAIN
#undef REC_WA
#undef REC_RELAY
#undef REC_MANGLED
}  // namespace wide_text
namespace narrow_text {
using Chr = char;
using Str = ormix_capi::HostStringT<Chr>;
using Val = ormix_capi::HostValueT<Chr>;
#define REC_PLAIN REC_NOTHING
// The narrow pass adds only the A-suffixed names. The other kinds were already emitted in
// wide_text, so emitting them again would define the same symbols twice.
#define REC_WA(sym, Name, Ret, Params, Args) REC_DEFINE(Name##A, Ret, Params, Args)
#define REC_RELAY REC_NOTHING
#define REC_MANGLED REC_NOTHING
ORMIX_ENTRY_POINTS(REC_ENTRY)
}  // namespace narrow_text

#elif defined(REC_GENERATION_313_WIDE) || defined(REC_GENERATION_313_NARROW)
namespace text {
#if defined(REC_GENERATION_313_WIDE)
using Chr = wchar_t;
#else
using Chr = char;
#endif
using Str = ormix_capi::HostStringT<Chr>;
using Val = ormix_capi::HostValueT<Chr>;
// For 3.13, W/A entries are exported under the bare name, with the text type chosen above.
#define REC_PLAIN(sym, Name, Ret, Params, Args) REC_DEFINE(Name, Ret, Params, Args)
#define REC_WA REC_PLAIN
#define REC_RELAY REC_NOTHING
#define REC_MANGLED REC_DEFINE_MANGLED
ORMIX_ENTRY_POINTS(REC_ENTRY)
}  // namespace text

#elif defined(REC_COMPANION)
namespace text {
#define REC_PLAIN REC_NOTHING
#define REC_WA REC_NOTHING
// The companion exports only the relay entries and no other host entry point.
#define REC_RELAY(sym, Name, Ret, Params, Args) REC_DEFINE(Name, Ret, Params, Args)
#define REC_MANGLED REC_NOTHING
ORMIX_ENTRY_POINTS(REC_ENTRY)
}  // namespace text

#else
#error "choose a flavour"
#endif
