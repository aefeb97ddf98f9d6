// Conversion of text between two named character sets with the C library's iconv.
//
// The converting interface classes own two converters each, one towards the host and one back,
// and name the narrow side of code-page text by the process locale's code set (localeCodeSet).
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace ormixifc_Common {

// Converts text from one character set to another. A converter is created closed, opened once by
// its owner, used for any number of conversions and closed by its destructor. Between
// conversions its descriptor is in the initial shift state. One converter is used by one thread
// at a time.
//
// A converter without a descriptor (never opened, closed, or whose open failed) never reaches
// iconv: step, finishState and reset throw SystemException with EBADF, the error iconv itself
// reports for an invalid descriptor. convert of an empty input still succeeds (it calls nothing).
class CharSetConverter {
 public:
  // Base of every conversion error.
  class Exception : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };
  // The target set has no representation for an input character (iconv's EILSEQ).
  class UnmappableCharacterException : public Exception {
   public:
    UnmappableCharacterException();
  };
  // The input ends inside a character (iconv's EINVAL).
  class MalformedCharacterException : public Exception {
   public:
    MalformedCharacterException();
  };
  // Any other failure, with the C library's error number; the message is strerror's text.
  class SystemException : public Exception {
   public:
    explicit SystemException(int errorNumber);
    virtual int errorNumber() const;

   private:
    int errno_;
  };

  // Results of step, finishState and reset.
  enum StepResult : int {
    kDone = 0,        // succeeded, no input left
    kInputLeft = 1,   // succeeded with input left
    kOutputFull = 2,  // the output has no room for the next character
  };

  CharSetConverter() = default;
  virtual ~CharSetConverter();
  CharSetConverter(const CharSetConverter&) = delete;
  CharSetConverter& operator=(const CharSetConverter&) = delete;

  // Closes an open descriptor, then opens one from set `from` to set `to`. Returns false, leaving
  // the converter without a descriptor, when iconv does not know the pair.
  bool open(const char* from, const char* to);
  // The same with wide names, converted to multibyte text in the current locale first. A name
  // that does not convert completely throws SystemException with the current error number.
  bool open(const wchar_t* from, const wchar_t* to);
  // Closes an open descriptor.
  void close();
  bool isOpen() const { return cd_ != nullptr; }

  // One iconv call over the given input and output cursors, which it advances.
  // Throws MalformedCharacterException (EINVAL), UnmappableCharacterException (EILSEQ) or
  // SystemException (any other error but E2BIG, which is kOutputFull).
  int step(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft);
  // Writes what the target set needs to return to its initial shift state.
  int finishState(char*& out, std::size_t& outLeft);
  // Returns the descriptor to its initial state without writing anything.
  int reset();

  // Converts `length` characters of `in` into `out`, replacing its contents. The output starts
  // as long as the input and doubles whenever iconv runs out of room. The conversion errors of
  // step and finishState pass through; `out` then holds the text converted before the failing
  // character, and the descriptor is back in its initial state.
  void convert(const wchar_t* in, std::size_t length, std::string& out);
  void convert(const char* in, std::size_t length, std::wstring& out);
  void convert(const char* in, std::size_t length, std::string& out);

  // The code set of the process locale: from the LC_CTYPE locale's name, else from the
  // environment variable "LANG", else nl_langinfo(CODESET). Always returns true.
  static bool localeCodeSet(std::string& codeSet);
  // The code set named by a locale name: the text after the first full stop, cut before a
  // modifier ("@" followed by at least one character). False when the name has none, also when
  // nothing is left before the modifier.
  static bool codeSetOfLocaleName(const char* localeName, std::string& codeSet);

 private:
  template <class Out>
  void convertBytes(const char* in, std::size_t inBytes, std::size_t length, Out& out);
  int result(std::size_t rc, std::size_t inLeft);

  void* cd_ = nullptr;  // the iconv descriptor; null while nothing is open
};

// Character set names of the converting interface classes.
inline constexpr const char* kWideCharSet = "UTF32LE";
inline constexpr const char* kUtf8CharSet = "UTF8";

}  // namespace ormixifc_Common
