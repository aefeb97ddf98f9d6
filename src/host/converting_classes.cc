/*
 * Explicitly instantiates the five HostBinding combinations that converting_classes.h declares
 * extern, so their members are compiled in this file rather than in each file that includes the
 * header.
 */
#include "host/converting_classes.h"

namespace ormixifc_2_21 {

template class HostBinding<wchar_t, char, char, HostNaming::Plain,
                           ConvertingText<wchar_t, WideCharSet, char, LocaleCharSet>>;
template class HostBinding<char, wchar_t, wchar_t, HostNaming::Plain,
                           ConvertingText<char, LocaleCharSet, wchar_t, WideCharSet>>;
template class HostBinding<char, char, char, HostNaming::Plain, ConvertingText<char, Utf8CharSet, char, LocaleCharSet>>;
template class HostBinding<char, wchar_t, wchar_t, HostNaming::Plain,
                           ConvertingText<char, Utf8CharSet, wchar_t, WideCharSet>>;
// Matches the preceding instantiation except for HostNaming::Wide.
template class HostBinding<char, wchar_t, wchar_t, HostNaming::Wide,
                           ConvertingText<char, Utf8CharSet, wchar_t, WideCharSet>>;

}  // namespace ormixifc_2_21
