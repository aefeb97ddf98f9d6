// The concrete interface classes: one per combination of caller text family and host generation.
//
//   class                 caller text          host generation  entry point names  host text
//   iOrmixW_uni_314       wchar_t (UTF-32)     3.14             W forms            wide
//   iOrmixW_uni_313uni    wchar_t              3.13 Unicode     plain              wide
//   iOrmixA_CCP_313asc    char, locale set     3.13 ASCII       plain              narrow
//   iOrmixA_CCP_314       char, locale set     3.14             A forms            narrow
//
// These four pass text through unchanged. The converting members of the family
// (iOrmixW_uni_313asc, iOrmixA_CCP_313uni, iOrmixA_UTF8_313asc, iOrmixA_UTF8_313uni,
// iOrmixA_UTF8_314) are built on the same HostBinding with a converting Text policy.
//
// Objects are made by the factory (host/ormix_factory.h) with the path of the host library found;
// the 3.14 classes also open the companion library "libRelaymux.so" beside it.
#pragma once

#include <cstddef>

#include "host/host_binding.h"

namespace ormixifc_2_21 {

// Text policy of iOrmixA_CCP_314: its host operations pass code-page text to the A entry points
// unchanged, while its conversion operations convert between the process locale's multibyte set
// and wide (UTF-32) text. Conversion failures throw std::runtime_error.
struct LocaleConversionText : PassThroughText {
  static wchar_t* toHost(wchar_t* dest, std::size_t capacity, const char* source);
  static char* fromHost(char* dest, std::size_t capacity, const wchar_t* source);
};

using iOrmixW_uni_314_base = HostBinding<wchar_t, wchar_t, wchar_t, HostNaming::Wide, PassThroughText>;
using iOrmixW_uni_313uni_base = HostBinding<wchar_t, wchar_t, wchar_t, HostNaming::Plain, PassThroughText>;
using iOrmixA_CCP_313asc_base = HostBinding<char, char, char, HostNaming::Plain, PassThroughText>;
using iOrmixA_CCP_314_base = HostBinding<char, char, wchar_t, HostNaming::Narrow, LocaleConversionText>;

extern template class HostBinding<wchar_t, wchar_t, wchar_t, HostNaming::Wide, PassThroughText>;
extern template class HostBinding<wchar_t, wchar_t, wchar_t, HostNaming::Plain, PassThroughText>;
extern template class HostBinding<char, char, char, HostNaming::Plain, PassThroughText>;
extern template class HostBinding<char, char, wchar_t, HostNaming::Narrow, LocaleConversionText>;

class iOrmixW_uni_314 final : public iOrmixW_uni_314_base {
 public:
  using iOrmixW_uni_314_base::iOrmixW_uni_314_base;
};

class iOrmixW_uni_313uni final : public iOrmixW_uni_313uni_base {
 public:
  using iOrmixW_uni_313uni_base::iOrmixW_uni_313uni_base;
};

class iOrmixA_CCP_313asc final : public iOrmixA_CCP_313asc_base {
 public:
  using iOrmixA_CCP_313asc_base::iOrmixA_CCP_313asc_base;
};

class iOrmixA_CCP_314 final : public iOrmixA_CCP_314_base {
 public:
  using iOrmixA_CCP_314_base::iOrmixA_CCP_314_base;
};

}  // namespace ormixifc_2_21
