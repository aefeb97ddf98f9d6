/*
 * Wraps one iconv descriptor per converter. open and close manage the descriptor, and step,
 * finishState and reset each make one iconv call whose return value and errno go through result,
 * which returns a StepResult or throws. convertBytes drives step and then finishState over a
 * growing output buffer for the three convert overloads. Wide set names are narrowed through the
 * current locale before opening. The static helpers derive a code set from the LC_CTYPE locale
 * name, LANG or nl_langinfo.
 */
#include "host/charset_converter.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <type_traits>
#include <vector>

namespace ormixifc_Common {

// The header declares cd_ as void*, and the code here stores iconv_open's result in it and passes
// it to iconv without casts, which compiles only while iconv_t is void*.
static_assert(std::is_same_v<iconv_t, void*>, "the descriptor is kept as void*");

namespace {

// iconv_open reports failure with (iconv_t)-1, not null; null is kept for "no descriptor".
const iconv_t kFailedOpen = reinterpret_cast<iconv_t>(-1);

std::string errorText(int errorNumber) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in the buffer.
  return ::strerror_r(errorNumber, buffer, sizeof buffer);
}

// A wide set name as multibyte text in the current locale.
std::string narrowName(const wchar_t* name) {
  std::mbstate_t state{};
  const wchar_t* cursor = name;
  errno = 0;
  // A null destination only measures: it gives the byte count without the terminator.
  const std::size_t length = std::wcsrtombs(nullptr, &cursor, 0, &state);
  // A wide character that the locale cannot represent gives -1, and the error number reaches the
  // caller.
  if (length == static_cast<std::size_t>(-1)) throw CharSetConverter::SystemException(errno);
  std::string out(length, '\0');
  cursor = name;
  // The second pass must start from the same initial shift state as the measuring pass, or its
  // length could differ.
  state = std::mbstate_t{};
  std::wcsrtombs(out.data(), &cursor, length + 1, &state);
  return out;
}

}  // namespace

CharSetConverter::UnmappableCharacterException::UnmappableCharacterException()
    : Exception("character cannot be represented in the output charset") {}

CharSetConverter::MalformedCharacterException::MalformedCharacterException()
    : Exception("input bytes are invalid according to the input charset") {}

CharSetConverter::SystemException::SystemException(int errorNumber)
    : Exception(errorText(errorNumber)), errno_(errorNumber) {}

int CharSetConverter::SystemException::errorNumber() const { return errno_; }

CharSetConverter::~CharSetConverter() { close(); }

bool CharSetConverter::open(const char* from, const char* to) {
  // Closing first keeps a reopened converter from holding two descriptors; a failed open leaves it
  // closed.
  close();
  // iconv_open takes the target set first, the reverse of this method's parameters.
  iconv_t cd = ::iconv_open(to, from);
  if (cd == kFailedOpen) return false;
  cd_ = cd;
  return true;
}

bool CharSetConverter::open(const wchar_t* from, const wchar_t* to) {
  const std::string fromName = narrowName(from);
  const std::string toName = narrowName(to);
  return open(fromName.c_str(), toName.c_str());
}

void CharSetConverter::close() {
  if (cd_ != nullptr) {
    ::iconv_close(cd_);
    cd_ = nullptr;
  }
}

int CharSetConverter::result(std::size_t rc, std::size_t inLeft) {
  // A count other than -1 is success: kDone when all input was consumed, else kInputLeft.
  if (rc != static_cast<std::size_t>(-1)) return inLeft == 0 ? kDone : kInputLeft;
  // errno is read at once, before any call can change it; E2BIG is the only error returned rather
  // than thrown.
  switch (const int error = errno) {
    case E2BIG: return kOutputFull;
    case EINVAL: throw MalformedCharacterException();
    case EILSEQ: throw UnmappableCharacterException();
    default: throw SystemException(error);
  }
}

int CharSetConverter::step(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) {
  if (cd_ == nullptr) throw SystemException(EBADF);
  char* input = const_cast<char*>(in);  // iconv does not write through its input cursor
  const std::size_t rc = ::iconv(cd_, &input, &inLeft, &out, &outLeft);
  in = input;
  return result(rc, inLeft);
}

int CharSetConverter::finishState(char*& out, std::size_t& outLeft) {
  if (cd_ == nullptr) throw SystemException(EBADF);
  // Null input with an output cursor writes the shift-back sequence; inLeft 0 makes success always
  // kDone.
  return result(::iconv(cd_, nullptr, nullptr, &out, &outLeft), 0);
}

int CharSetConverter::reset() {
  if (cd_ == nullptr) throw SystemException(EBADF);
  return result(::iconv(cd_, nullptr, nullptr, nullptr, nullptr), 0);
}

template <class Out>
void CharSetConverter::convertBytes(const char* in, std::size_t inBytes, std::size_t length, Out& out) {
  using O = typename Out::value_type;
  out.assign(length, O{});
  // Empty input never reaches step, so it succeeds even without a descriptor.
  if (length == 0) return;

  std::size_t written = 0;  // bytes of out filled so far
  char* cursor = reinterpret_cast<char*>(out.data());
  std::size_t room = out.size() * sizeof(O);
  // resize may move the data, so the cursor is rebuilt from the byte offset. Example: 4 wchar_t
  // filled (16 bytes) become 8, with the cursor at 16 and room 16.
  const auto grow = [&] {
    written = static_cast<std::size_t>(cursor - reinterpret_cast<char*>(out.data()));
    out.resize(out.size() * 2);
    cursor = reinterpret_cast<char*>(out.data()) + written;
    room = out.size() * sizeof(O) - written;
  };

  try {
    while (inBytes > 0) {
      // After kDone, inBytes is 0 and the loop ends.
      switch (step(in, inBytes, cursor, room)) {
        case kDone: break;
        case kOutputFull: grow(); break;
        case kInputLeft: throw std::runtime_error("malformed character");
        default: throw std::runtime_error("unexpected conversion result");
      }
    }
    // The shift-back sequence may not fit either, so the buffer grows until finishState succeeds.
    for (;;) {
      const int rc = finishState(cursor, room);
      if (rc == kDone) break;
      if (rc != kOutputFull) throw std::runtime_error("unexpected conversion result");
      grow();
    }
  } catch (...) {
    // Callers use the text converted before the failure. A failed iconv call may leave the
    // descriptor in a shift state, which would garble the next conversion of a stateful set.
    out.resize(static_cast<std::size_t>(cursor - reinterpret_cast<char*>(out.data())) / sizeof(O));
    if (cd_ != nullptr) ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    throw;
  }
  written = static_cast<std::size_t>(cursor - reinterpret_cast<char*>(out.data()));
  out.resize(written / sizeof(O));
}

void CharSetConverter::convert(const wchar_t* in, std::size_t length, std::string& out) {
  // length counts wide characters, while the output initially gets length bytes.
  convertBytes(reinterpret_cast<const char*>(in), length * sizeof(wchar_t), length, out);
}

void CharSetConverter::convert(const char* in, std::size_t length, std::wstring& out) {
  convertBytes(in, length, length, out);
}

void CharSetConverter::convert(const char* in, std::size_t length, std::string& out) {
  convertBytes(in, length, length, out);
}

// Example: "en_US.UTF-8@euro" gives "UTF-8"; "C" has no full stop and gives false. A lone trailing
// "@" is not a modifier: "xx.ab@" gives "ab@".
bool CharSetConverter::codeSetOfLocaleName(const char* localeName, std::string& codeSet) {
  if (localeName == nullptr) return false;
  const char* dot = std::strchr(localeName, '.');
  if (dot == nullptr || dot[1] == '\0') return false;
  std::string set(dot + 1);
  const std::size_t at = set.find('@');
  if (at != std::string::npos && at + 1 < set.size()) set.resize(at);
  if (set.empty()) return false;  // "xx.@modifier" names no set
  codeSet = std::move(set);
  return true;
}

bool CharSetConverter::localeCodeSet(std::string& codeSet) {
  // A null name only queries the LC_CTYPE locale without changing it.
  if (codeSetOfLocaleName(std::setlocale(LC_CTYPE, nullptr), codeSet)) return true;
  // Reached when that name carries no set, as with "C".
  if (codeSetOfLocaleName(std::getenv("LANG"), codeSet)) return true;
  codeSet = ::nl_langinfo(CODESET);
  return true;
}

}  // namespace ormixifc_Common
