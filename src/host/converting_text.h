// The text policy of the converting interface classes: every text argument and result crosses
// between the caller's character set and the host's through two CharSetConverter objects.
//
// ConvertingText<C, CallerSet, H, HostSet> plugs into HostBinding (host/host_binding.h) as its
// `Text`. The caller uses text of type C in CallerSet, the host's entry points take text of type H
// in HostSet. Each argument is adapted by its type alone (plus, for the text-form overloads of the
// value operations, the direction of the operation):
//   const C*         input text: converted to the host's set; a conversion failure is ignored and
//                    the host receives the part converted before the failing character;
//   HostStringT<C>*  output record: the host writes into a temporary record of type H with the
//                    caller's capacity, the text is converted back and copied into the caller's
//                    buffer (at most capacity - 1 characters and a zero; narrow text is cut
//                    after a whole character). The caller's length
//                    becomes the converted length + 1 when the host's text fitted its capacity,
//                    else the host's length, so that a caller that enlarges its buffer to that
//                    length and calls again sees the whole text at the latest on the third call;
//   text-form input records (OrmixValueAssign, OrmixValueAssignMulti): converted like input text;
//   HostValueT<C>*   numeric value records: passed unchanged;
//   everything else: passed unchanged.
// Error texts returned by the host are converted into one buffer per operation, shared by every
// object and thread of the process; the pointer stays valid until the next call of the same
// operation. Conversion failures of error texts, of OrmixAPILastError's message and inside the
// conversion operations propagate as CharSetConverter exceptions.
//
// A converter whose open failed (a code set that iconv does not know) has no descriptor and fails
// every non-empty conversion with CharSetConverter::SystemException(EBADF) without calling iconv:
// input text then reaches the host empty, output text comes back empty, and error texts, the last
// error and the conversion operations throw.
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "host/charset_converter.h"
#include "host/ormix_entries.h"
#include "host/ormix_interface.h"

namespace ormixifc_2_21 {

// Character sets of text, by the name that iconv knows them by.
struct WideCharSet {
  static std::string name() { return ormixifc_Common::kWideCharSet; }
};
struct Utf8CharSet {
  static std::string name() { return ormixifc_Common::kUtf8CharSet; }
};
// The process locale's code set, determined when the converter is opened.
struct LocaleCharSet {
  static std::string name() {
    std::string codeSet;
    ormixifc_Common::CharSetConverter::localeCodeSet(codeSet);
    return codeSet;
  }
};

namespace detail {

// The converted error text of entry point E for caller text type C: one per process.
template <Entry E, class C>
std::basic_string<C>& errorTextBuffer() {
  static std::basic_string<C> buffer;
  return buffer;
}

// Copies at most `room` characters of text into dest and a terminating zero after them.
template <class T>
void copyOut(T* dest, std::size_t room, const std::basic_string<T>& text) {
  const std::size_t n = std::min(room, text.size());
  std::copy_n(text.data(), n, dest);
  dest[n] = T{};
}

}  // namespace detail

template <class C, class CallerSet, class H, class HostSet>
class ConvertingText {
 public:
  using Converter = ormixifc_Common::CharSetConverter;

  // The size of the buffer the host writes OrmixAPILastError's message into.
  static constexpr int kLastErrorCapacity = 4096;

  // Opens the to-host converter (caller set to host set), then the from-host converter. A failed
  // open is not reported here (see the file comment).
  ConvertingText() {
    const std::string caller = CallerSet::name();
    const std::string host = HostSet::name();
    toHost_.open(caller.c_str(), host.c_str());
    fromHost_.open(host.c_str(), caller.c_str());
  }

  // Calls the host function fn of entry E with the caller's arguments, converting text on the
  // way in and out. TextForm marks the text-form overloads of the value operations and of
  // OrmixAttributeDefault, whose HostStringT record reaches the host's HostValueT parameter.
  template <Entry E, bool TextForm, class Fn, class... A>
  auto call(Fn fn, A... args) {
    if constexpr (TextForm && E == Entry::OrmixValueAssignMulti) {
      return assignTextValues(fn, args...);
    } else if constexpr (TextForm && E == Entry::OrmixValueNextMulti) {
      return nextTextValues(fn, args...);
    } else {
      std::tuple<ArgFor<E, TextForm, A>...> adapted{ArgFor<E, TextForm, A>(*this, args)...};
      auto result = std::apply([&](auto&... a) { return fn(a.host()...); }, adapted);
      std::apply([](auto&... a) { (a.back(), ...); }, adapted);
      return toCaller<E>(result);
    }
  }

  // OrmixAPILastError: the host writes into a buffer of kLastErrorCapacity characters; its text
  // is converted and copied to the caller's buffer, at most length - 1 characters (whole
  // characters of narrow text) and a zero. With
  // length -1 the caller's buffer holds kLastErrorCapacity characters, so at most
  // kLastErrorCapacity - 1 characters and a zero are written (a converted text can be longer than
  // the host's, as with UTF-8 from wide text). Other lengths below 1 write nothing.
  template <class Fn>
  int lastError(Fn fn, int* code, C* message, int length) {
    std::basic_string<H> buffer(kLastErrorCapacity, H{});
    const int result = fn(code, buffer.data(), kLastErrorCapacity);
    buffer[kLastErrorCapacity - 1] = H{};
    buffer.resize(std::char_traits<H>::length(buffer.c_str()));
    std::basic_string<C> text;
    fromHost_.convert(buffer.data(), buffer.size(), text);
    if (message != nullptr && (length == -1 || length > 0)) {
      const std::size_t room = length == -1 ? kLastErrorCapacity - 1 : static_cast<std::size_t>(length) - 1;
      deliver(fromHost_, buffer.data(), buffer.size(), text, message, room);
    }
    return result;
  }

  // The working conversion operations (HostBinding has checked the arguments and the types):
  // the source converted with the to-host or from-host converter, at most capacity - 1
  // characters (whole characters of narrow text) and a zero copied to dest. Conversion failures
  // propagate.
  template <class D, class S>
  D* toHost(D* dest, std::size_t capacity, const S* source) {
    return convertOut(toHost_, dest, capacity, source);
  }
  template <class D, class S>
  D* fromHost(D* dest, std::size_t capacity, const S* source) {
    return convertOut(fromHost_, dest, capacity, source);
  }

 private:
  template <class D, class S>
  static D* convertOut(Converter& converter, D* dest, std::size_t capacity, const S* source) {
    const std::size_t length = std::char_traits<S>::length(source);
    std::basic_string<D> text;
    converter.convert(source, length, text);
    deliver(converter, source, length, text, dest, capacity - 1);
    return dest;
  }

  // Copies `text`, the conversion of `length` characters of source, into dest: at most `room`
  // characters and a zero. A narrow text that must be cut is cut after a whole character: the
  // source is converted again straight into dest, and iconv writes only characters that fit.
  template <class D, class S>
  static void deliver(Converter& converter, const S* source, std::size_t length, const std::basic_string<D>& text,
                      D* dest, std::size_t room) {
    if (text.size() <= room || sizeof(D) == sizeof(wchar_t)) {
      detail::copyOut(dest, room, text);
      return;
    }
    const char* in = reinterpret_cast<const char*>(source);
    std::size_t inLeft = length * sizeof(S);
    char* out = reinterpret_cast<char*>(dest);
    std::size_t outLeft = room * sizeof(D);
    try {
      while (inLeft > 0 && converter.step(in, inLeft, out, outLeft) != Converter::kOutputFull) {
      }
    } catch (const std::runtime_error&) {
      // the characters before the failing one are written
    }
    try {
      converter.reset();
    } catch (const std::runtime_error&) {
    }
    dest[static_cast<std::size_t>(out - reinterpret_cast<char*>(dest)) / sizeof(D)] = D{};
  }

  // Converts, keeping the part converted before a failure.
  template <class D, class S>
  static void convertPrefix(Converter& converter, const S* source, std::size_t length, std::basic_string<D>& out) {
    try {
      converter.convert(source, length, out);
    } catch (const std::runtime_error&) {
      // out holds the text converted before the failing character
    }
  }

  // ---- Argument adapters: host() gives the argument for the host, back() converts results ----

  template <class T>
  class Unchanged {
   public:
    Unchanged(ConvertingText&, T value) : value_(value) {}
    T host() { return value_; }
    void back() {}

   private:
    T value_;
  };

  // A numeric value record: the host's record type differs only in the text form's pointer type.
  class NumericValue {
   public:
    NumericValue(ConvertingText&, HostValueT<C>* value) : value_(value) {}
    HostValueT<H>* host() { return reinterpret_cast<HostValueT<H>*>(value_); }
    void back() {}

   private:
    HostValueT<C>* value_;
  };

  class InputText {
   public:
    InputText(ConvertingText& text, const C* source) : null_(source == nullptr) {
      if (source != nullptr) convertPrefix(text.toHost_, source, std::char_traits<C>::length(source), converted_);
    }
    const H* host() { return null_ ? nullptr : converted_.c_str(); }
    void back() {}

   private:
    bool null_;
    std::basic_string<H> converted_;
  };

  // A text-form value record going to the host. A record without text goes as length 0 and a
  // null pointer; otherwise the host record's length is the converted size with the terminator,
  // plus one.
  class InputTextValue {
   public:
    InputTextValue(ConvertingText& text, const HostStringT<C>* record) : record_(record) {
      if (record != nullptr && record->data != nullptr && record->data[0] != C{}) {
        convertPrefix(text.toHost_, record->data, std::char_traits<C>::length(record->data), converted_);
        hasText_ = true;
      }
    }
    HostValueT<H>* fill(HostValueT<H>* at) {
      if (record_ == nullptr) return nullptr;
      *at = HostValueT<H>{};
      if (hasText_) {
        at->text.length = static_cast<std::int32_t>(converted_.size() + 2);
        at->data = converted_.data();
      }
      return at;
    }
    HostValueT<H>* host() { return fill(&own_); }
    void back() {}

   private:
    const HostStringT<C>* record_;
    bool hasText_ = false;
    std::basic_string<H> converted_;
    HostValueT<H> own_{};
  };

  // A text record that the host fills. AsValue: the record goes to a HostValueT parameter.
  template <bool AsValue>
  class OutputText {
   public:
    OutputText(ConvertingText& text, HostStringT<C>* record) : text_(&text), record_(record) {
      if (record != nullptr) {
        capacity_ = record->length;
        buffer_.assign(capacity_ >= 2 ? static_cast<std::size_t>(capacity_) - 1 : 0, H{});
      }
    }
    // Points the host record `at` to the temporary buffer; the host sees the caller's capacity.
    HostStringT<H>* fill(HostStringT<H>* at) {
      if (record_ == nullptr) return nullptr;
      *at = HostStringT<H>{capacity_, 0, buffer_.data()};
      target_ = at;
      return at;
    }
    auto host() {
      HostStringT<H>* record = fill(&own_);
      if constexpr (AsValue) {
        return reinterpret_cast<HostValueT<H>*>(record);
      } else {
        return record;
      }
    }
    // Runs also after a failed host call: the caller then sees what the host left.
    void back() {
      if (target_ == nullptr) return;
      const std::int32_t hostLength = target_->length;
      std::size_t n = hostLength > 1 ? static_cast<std::size_t>(hostLength) - 1 : 0;
      n = std::min(n, buffer_.size());
      n = std::min(n, std::char_traits<H>::length(buffer_.c_str()));
      std::basic_string<C> converted;
      convertPrefix(text_->fromHost_, buffer_.data(), n, converted);
      if (capacity_ >= 1 && record_->data != nullptr) {
        deliver(text_->fromHost_, buffer_.data(), n, converted, record_->data, static_cast<std::size_t>(capacity_) - 1);
      }
      record_->length = capacity_ >= hostLength ? static_cast<std::int32_t>(converted.size() + 1) : hostLength;
    }

   private:
    ConvertingText* text_;
    HostStringT<C>* record_;
    std::int32_t capacity_ = 0;
    std::basic_string<H> buffer_;  // capacity - 1 characters and the string's own terminator
    HostStringT<H> own_{};
    HostStringT<H>* target_ = nullptr;
  };

  template <Entry E, bool TextForm, class A>
  using ArgFor = std::conditional_t<
      std::is_same_v<A, const C*>, InputText,
      std::conditional_t<
          std::is_same_v<A, HostStringT<C>*>,
          std::conditional_t<TextForm && E == Entry::OrmixValueAssign, InputTextValue, OutputText<TextForm>>,
          std::conditional_t<std::is_same_v<A, HostValueT<C>*>, NumericValue, Unchanged<A>>>>;

  // Error texts come back converted into the operation's buffer.
  template <Entry E, class R>
  auto toCaller(R result) {
    if constexpr (std::is_same_v<R, const H*>) {
      if (result == nullptr) return static_cast<const C*>(nullptr);
      std::basic_string<C> text;
      fromHost_.convert(result, std::char_traits<H>::length(result), text);
      std::basic_string<C>& buffer = detail::errorTextBuffer<E, C>();
      buffer = std::move(text);
      return static_cast<const C*>(buffer.c_str());
    } else {
      return result;
    }
  }

  // OrmixValueAssignMulti, text form: every record converted on the way in.
  template <class Fn>
  int assignTextValues(Fn fn, int handle, int count, int* tuples, HostStringT<C>* values) {
    const std::size_t n = values != nullptr && count > 0 ? static_cast<std::size_t>(count) : 0;
    std::vector<InputTextValue> adapted;
    adapted.reserve(n);
    std::vector<HostValueT<H>> records(n);
    for (std::size_t i = 0; i < n; ++i) adapted.emplace_back(*this, &values[i]).fill(&records[i]);
    return fn(handle, count, tuples, values != nullptr ? records.data() : nullptr);
  }

  // OrmixValueNextMulti, text form: as many records prepared as the count gives before the call,
  // as many converted back as it gives after.
  template <class Fn>
  int nextTextValues(Fn fn, int handle, int* count, int* tuples, HostStringT<C>* values) {
    const std::size_t n = values != nullptr && count != nullptr && *count > 0 ? static_cast<std::size_t>(*count) : 0;
    std::vector<OutputText<true>> adapted;
    adapted.reserve(n);
    std::vector<HostStringT<H>> records(n);
    for (std::size_t i = 0; i < n; ++i) adapted.emplace_back(*this, &values[i]).fill(&records[i]);
    const int result =
        fn(handle, count, tuples, values != nullptr ? reinterpret_cast<HostValueT<H>*>(records.data()) : nullptr);
    const std::size_t delivered = count != nullptr && *count > 0 ? std::min(n, static_cast<std::size_t>(*count)) : 0;
    for (std::size_t i = 0; i < delivered; ++i) adapted[i].back();
    return result;
  }

  Converter toHost_;
  Converter fromHost_;
};

}  // namespace ormixifc_2_21
