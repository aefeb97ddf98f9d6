/*
 * Instantiates the interface templates for the four pass-through classes, works out the companion
 * library's path from the host library's, and converts text for iOrmixA_CCP_314's Text policy
 * using the process locale. Both conversions start from a fresh shift state on each call and end
 * the output with a zero. When a conversion fails, they first end what was already written with a
 * zero and then throw.
 */
#include "host/ormix_classes.h"

#include <climits>
#include <cstring>
#include <cwchar>

namespace ormixifc_2_21 {

// These explicit instantiations match the extern template declarations in the headers, so other
// files compile no copy of these classes.
template class iOrmixT<wchar_t>;
template class iOrmixT<char>;

template class HostBinding<wchar_t, wchar_t, wchar_t, HostNaming::Wide, PassThroughText>;
template class HostBinding<wchar_t, wchar_t, wchar_t, HostNaming::Plain, PassThroughText>;
template class HostBinding<char, char, char, HostNaming::Plain, PassThroughText>;
template class HostBinding<char, char, wchar_t, HostNaming::Narrow, LocaleConversionText>;

// The companion library sits beside the host library, so only the file name is searched: a
// folder whose name contains "libormix" must not move the companion elsewhere.
std::string relaymuxPath(const std::string& hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // For "/opt/libormix/lib/libormix3.so" the last slash is at index 17, so the search starts at 18
  // and the result is "/opt/libormix/lib/libRelaymux.so".
  const std::size_t at = hostPath.find("libormix", nameStart);
  if (at == std::string::npos) throw std::runtime_error("libormix not found");
  return hostPath.substr(0, at) + "libRelaymux.so";
}

wchar_t* LocaleConversionText::toHost(wchar_t* dest, std::size_t capacity, const char* source) {
  std::mbstate_t state{};
  std::size_t left = std::strlen(source);
  std::size_t n = 0;
  // n + 1 < capacity keeps one cell free for the terminating zero; with capacity 1 the loop never
  // runs and only the zero is written.
  while (n + 1 < capacity && left > 0) {
    wchar_t wc = 0;
    const std::size_t used = std::mbrtowc(&wc, source, left, &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2) || used == 0) {
      dest[n] = L'\0';
      throw std::runtime_error("input bytes are invalid according to the input charset");
    }
    dest[n++] = wc;
    source += used;
    left -= used;
  }
  dest[n] = L'\0';
  return dest;
}

char* LocaleConversionText::fromHost(char* dest, std::size_t capacity, const wchar_t* source) {
  std::mbstate_t state{};
  std::size_t n = 0;
  for (; *source != L'\0'; ++source) {
    char bytes[MB_LEN_MAX];
    const std::size_t made = std::wcrtomb(bytes, *source, &state);
    if (made == static_cast<std::size_t>(-1)) {
      dest[n] = '\0';
      throw std::runtime_error("character cannot be represented in the output charset");
    }
    // With capacity 4, n 2 and a 2-byte character, 2 + 2 > 3 ends the loop, so the text stops
    // before that character.
    if (n + made > capacity - 1) break;  // only whole characters are written
    std::memcpy(dest + n, bytes, made);
    n += made;
  }
  dest[n] = '\0';
  return dest;
}

}  // namespace ormixifc_2_21
