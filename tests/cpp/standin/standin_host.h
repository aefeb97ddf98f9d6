// Test access to the built stand-in libraries: each flavour is opened with dlopen from
// $ORMIX_STANDIN_DIR and its entry points are bound by name with dlsym, the way the system does.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "ormix_capi.h"
#include "standin_inspect.h"
#include "support/standin_symbols.h"

namespace standin_test {

enum class Flavour { Wide314, Narrow314, Ascii313, Unicode313 };

inline const char* flavourName(Flavour f) {
  switch (f) {
    case Flavour::Wide314: return "Wide314";
    case Flavour::Narrow314: return "Narrow314";
    case Flavour::Ascii313: return "Ascii313";
    case Flavour::Unicode313: return "Unicode313";
  }
  return "?";
}

using test_support::standinDir;

inline std::string libraryPath(Flavour f) {
  switch (f) {
    case Flavour::Wide314:
    case Flavour::Narrow314: return standinDir() + "/libormix3.so";
    case Flavour::Ascii313: return standinDir() + "/313asc/libormix.so";
    case Flavour::Unicode313: return standinDir() + "/313uni/libormix.so";
  }
  return {};
}

// The library handle of a file, opened once per process and kept open.
inline void* openLibrary(const std::string& path) {
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) ADD_FAILURE() << "cannot open " << path << ": " << dlerror();
  return lib;
}

// The exported name of an entry point in a flavour; empty when the flavour does not export it.
inline std::string symbolName(Flavour f, const char* name, const char* forms) {
  if (std::strcmp(forms, "RELAY") == 0) return {};
  if (std::strncmp(forms, "MANGLED(", 8) == 0) {
    std::string sym(forms + 8);
    sym.pop_back();
    return sym;
  }
  if (std::strcmp(forms, "WA") == 0 && f == Flavour::Wide314) return std::string(name) + "W";
  if (std::strcmp(forms, "WA") == 0 && f == Flavour::Narrow314) return std::string(name) + "A";
  return name;
}

// Every entry point of one flavour as a function pointer (null when not exported), and the
// inspection functions.
template <class Chr>
struct HostApi {
  using Str = ormix_capi::HostStringT<Chr>;
  using Val = ormix_capi::HostValueT<Chr>;
#define STANDIN_TEST_POINTER(Name, Forms, Ret, Params, Args) Ret(*Name) Params = nullptr;
  ORMIX_ENTRY_POINTS(STANDIN_TEST_POINTER)
#undef STANDIN_TEST_POINTER

  decltype(&standin_reset_counts) reset_counts = nullptr;
  decltype(&standin_call_count) call_count = nullptr;
  decltype(&standin_journal_size) journal_size = nullptr;
  decltype(&standin_journal_entry) journal_entry = nullptr;
  decltype(&standin_live_handles) live_handles = nullptr;
  decltype(&standin_inject_failure) inject_failure = nullptr;
  decltype(&standin_clear_injections) clear_injections = nullptr;
  decltype(&standin_flavour) flavour = nullptr;

  void* library = nullptr;

  explicit HostApi(Flavour f) {
    library = openLibrary(libraryPath(f));
    if (library == nullptr) return;
#define STANDIN_TEST_BIND(Name, Forms, Ret, Params, Args) \
  { \
    const std::string sym = symbolName(f, #Name, #Forms); \
    if (!sym.empty()) Name = test_support::findSymbol<decltype(Name)>(library, sym.c_str()); \
  }
    ORMIX_ENTRY_POINTS(STANDIN_TEST_BIND)
#undef STANDIN_TEST_BIND
    bind(reset_counts, "standin_reset_counts");
    bind(call_count, "standin_call_count");
    bind(journal_size, "standin_journal_size");
    bind(journal_entry, "standin_journal_entry");
    bind(live_handles, "standin_live_handles");
    bind(inject_failure, "standin_inject_failure");
    bind(clear_injections, "standin_clear_injections");
    bind(flavour, "standin_flavour");
  }

  template <class F>
  void bind(F& slot, const char* name) {
    slot = test_support::findSymbol<F>(library, name);
    if (slot == nullptr) ADD_FAILURE() << name << " is not exported";
  }

  // The journal line `index` (negative: from the end).
  std::string journal(int index) const { return test_support::journalLine(journal_entry, index); }

  // The last error as (code, message).
  std::pair<int, std::basic_string<Chr>> lastError() const {
    int code = 0;
    Chr buffer[4096] = {};
    OrmixAPILastError(&code, buffer, 4096);
    return {code, buffer};
  }
};

inline HostApi<wchar_t>& wideApi() {
  static HostApi<wchar_t> api(Flavour::Wide314);
  return api;
}

// A text of the caller's character type from a UTF-8 literal (narrow text is passed on as UTF-8,
// so tests of narrow flavours run under a UTF-8 locale).
template <class Chr>
std::basic_string<Chr> txt(const char* utf8);

template <>
inline std::basic_string<char> txt<char>(const char* utf8) {
  return utf8;
}

template <>
inline std::basic_string<wchar_t> txt<wchar_t>(const char* utf8) {
  std::wstring out;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p != 0) {
    char32_t c = *p;
    int extra = 0;
    if (c >= 0xF0) {
      c &= 0x07;
      extra = 3;
    } else if (c >= 0xE0) {
      c &= 0x0F;
      extra = 2;
    } else if (c >= 0xC0) {
      c &= 0x1F;
      extra = 1;
    }
    ++p;
    for (int k = 0; k < extra && *p != 0; ++k, ++p) c = (c << 6) | (*p & 0x3F);
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

inline std::string utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    const auto c = static_cast<char32_t>(wc);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}
inline std::string utf8(const std::string& text) { return text; }

}  // namespace standin_test
