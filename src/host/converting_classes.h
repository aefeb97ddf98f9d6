// The converting members of the interface class family: the caller's text differs from the
// host's in width or character set, and every text argument and result is converted on its way
// (host/converting_text.h).
//
//   class                 caller text          host generation  entry point names  host text
//   iOrmixW_uni_313asc    wchar_t (UTF-32)     3.13 ASCII       plain              narrow, locale set
//   iOrmixA_CCP_313uni    char, locale set     3.13 Unicode     plain              wide
//   iOrmixA_UTF8_313asc   char, UTF-8          3.13 ASCII       plain              narrow, locale set
//   iOrmixA_UTF8_313uni   char, UTF-8          3.13 Unicode     plain              wide
//   iOrmixA_UTF8_314      char, UTF-8          3.14             W forms            wide
//
// The locale set is the code set of the process locale when the object is made
// (CharSetConverter::localeCodeSet). The conversion operations whose host side is the host's
// text type convert with the same converters; the other two throw the type mismatch error.
#pragma once

#include "host/converting_text.h"
#include "host/host_binding.h"

namespace ormixifc_2_21 {

using iOrmixW_uni_313asc_base =
    HostBinding<wchar_t, char, char, HostNaming::Plain, ConvertingText<wchar_t, WideCharSet, char, LocaleCharSet>>;
using iOrmixA_CCP_313uni_base =
    HostBinding<char, wchar_t, wchar_t, HostNaming::Plain, ConvertingText<char, LocaleCharSet, wchar_t, WideCharSet>>;
using iOrmixA_UTF8_313asc_base =
    HostBinding<char, char, char, HostNaming::Plain, ConvertingText<char, Utf8CharSet, char, LocaleCharSet>>;
using iOrmixA_UTF8_313uni_base =
    HostBinding<char, wchar_t, wchar_t, HostNaming::Plain, ConvertingText<char, Utf8CharSet, wchar_t, WideCharSet>>;
using iOrmixA_UTF8_314_base =
    HostBinding<char, wchar_t, wchar_t, HostNaming::Wide, ConvertingText<char, Utf8CharSet, wchar_t, WideCharSet>>;

extern template class HostBinding<wchar_t, char, char, HostNaming::Plain,
                                  ConvertingText<wchar_t, WideCharSet, char, LocaleCharSet>>;
extern template class HostBinding<char, wchar_t, wchar_t, HostNaming::Plain,
                                  ConvertingText<char, LocaleCharSet, wchar_t, WideCharSet>>;
extern template class HostBinding<char, char, char, HostNaming::Plain,
                                  ConvertingText<char, Utf8CharSet, char, LocaleCharSet>>;
extern template class HostBinding<char, wchar_t, wchar_t, HostNaming::Plain,
                                  ConvertingText<char, Utf8CharSet, wchar_t, WideCharSet>>;
extern template class HostBinding<char, wchar_t, wchar_t, HostNaming::Wide,
                                  ConvertingText<char, Utf8CharSet, wchar_t, WideCharSet>>;

class iOrmixW_uni_313asc final : public iOrmixW_uni_313asc_base {
 public:
  using iOrmixW_uni_313asc_base::iOrmixW_uni_313asc_base;
};

class iOrmixA_CCP_313uni final : public iOrmixA_CCP_313uni_base {
 public:
  using iOrmixA_CCP_313uni_base::iOrmixA_CCP_313uni_base;
};

class iOrmixA_UTF8_313asc final : public iOrmixA_UTF8_313asc_base {
 public:
  using iOrmixA_UTF8_313asc_base::iOrmixA_UTF8_313asc_base;
};

class iOrmixA_UTF8_313uni final : public iOrmixA_UTF8_313uni_base {
 public:
  using iOrmixA_UTF8_313uni_base::iOrmixA_UTF8_313uni_base;
};

class iOrmixA_UTF8_314 final : public iOrmixA_UTF8_314_base {
 public:
  using iOrmixA_UTF8_314_base::iOrmixA_UTF8_314_base;
};

}  // namespace ormixifc_2_21
