// The one pattern behind every concrete interface class: lazy binding of host entry points by
// name, generated from the host's entry point list.
//
// HostBinding<C, H, U, Naming, Text> implements iOrmixT<C> for a host library whose entry points
// take text of type H, whose generation's underlying text type is U, and whose WideNarrow entry
// points carry the names of `Naming`. `Text` decides what happens to text on its way between the
// caller and the host:
//   - `Text::call<E, TextForm>(fn, args...)` calls the host function `fn` of entry E with the
//     caller's arguments (TextForm: a text-form overload, whose HostString record goes where the
//     entry point takes a HostValue);
//   - `Text::lastError(fn, code, message, length)`, where present, replaces the buffer handling of
//     OrmixAPILastError (a converting policy converts the message);
//   - `Text::toHost(dest, capacity, source)` and `Text::fromHost(...)` serve the working
//     conversion operations (those whose host-side type is U).
// PassThroughText passes everything unchanged (C == H) and copies in the conversion operations;
// ConvertingText (host/converting_text.h) converts between character sets.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "host/dynamic_lib.h"
#include "host/ormix_factory.h"
#include "host/ormix_interface.h"

namespace ormixifc_2_21 {

namespace detail {

// Copies the zero-terminated source into dest: at most capacity - 1 characters, then a zero.
template <class T>
T* copyText(T* dest, std::size_t capacity, const T* source) {
  std::size_t n = 0;
  while (n + 1 < capacity && source[n] != T{}) {
    dest[n] = source[n];
    ++n;
  }
  dest[n] = T{};
  return dest;
}

// A text-form record travels to the host's HostValue parameter (the two layouts agree).
template <class T>
T asValueRecord(T arg) {
  return arg;
}
template <class Ch>
HostValueT<Ch>* asValueRecord(HostStringT<Ch>* record) {
  return reinterpret_cast<HostValueT<Ch>*>(record);
}

}  // namespace detail

// Interface text and host text are the same type and character set.
struct PassThroughText {
  template <Entry E, bool TextForm, class Fn, class... A>
  static auto call(Fn fn, A... args) {
    if constexpr (TextForm) {
      return fn(detail::asValueRecord(args)...);
    } else {
      return fn(args...);
    }
  }
  template <class T>
  static T* toHost(T* dest, std::size_t capacity, const T* source) {
    return detail::copyText(dest, capacity, source);
  }
  template <class T>
  static T* fromHost(T* dest, std::size_t capacity, const T* source) {
    return detail::copyText(dest, capacity, source);
  }
};

// ORMIX_IMPL_DEFINE(Name, Forms, Ret, Params, Args): the overriding operation(s) of one entry
// point, by its shape (host/ormix_entries.h).
#define ORMIX_IMPL_DEFINE(Name, Forms, Ret, Params, Args) \
  ORMIX_PP_CAT(ORMIX_IMPL_DEFINE_, ORMIX_SHAPE(Name))(Name, Ret, Params, Args)
#define ORMIX_IMPL_DEFINE_SAME(Name, Ret, Params, Args) \
  Ret Name Params override { return this->template forward<Entry::Name> Args; }
#define ORMIX_IMPL_DEFINE_WITH_TEXT_DEFAULT(Name, Ret, Params, Args) \
  ORMIX_IMPL_DEFINE_SAME(Name, Ret, Params, Args)                    \
  Ret Name(int handle, Str* value) override { return this->template forwardTextForm<Entry::Name>(handle, value); }
#define ORMIX_IMPL_DEFINE_TEXT_VALUE(Name, Params, Args) \
  int Name Params override { return this->template forwardTextForm<Entry::Name> Args; }
#define ORMIX_IMPL_DEFINE_WITH_TEXT_VALUES(Name, Ret, Params, Args) \
  ORMIX_IMPL_DEFINE_SAME(Name, Ret, Params, Args)                   \
  ORMIX_TEXT_VALUE_OVERLOADS(ORMIX_IMPL_DEFINE_TEXT_VALUE)
#define ORMIX_IMPL_DEFINE_ARGCOUNT(Name, Ret, Params, Args)                                 \
  Ret Name(int procedure, int count, void* argtypes, Val* args, int* out) override {        \
    this->template checkArgumentTypes<Entry::Name>(count, argtypes);                         \
    return this->template forward<Entry::Name>(procedure, argtypes, args, out);              \
  }
#define ORMIX_IMPL_DEFINE_SHORT_ARG(Name, Ret, Params, Args) \
  Ret Name(short value) override { return this->template forward<Entry::Name>(static_cast<int>(value)); }
#define ORMIX_IMPL_DEFINE_LAST_ERROR(Name, Ret, Params, Args) \
  Ret Name Params override { return this->lastError Args; }
#define ORMIX_IMPL_DEFINE_WITH_CONVERSIONS(Name, Ret, Params, Args)                             \
  ORMIX_IMPL_DEFINE_SAME(Name, Ret, Params, Args)                                               \
  int UnderlyingIsWide() override { return std::is_same_v<U, wchar_t> ? 1 : 0; }                \
  wchar_t* ConvertToOrmix(wchar_t* dest, std::size_t capacity, const C* source) override {      \
    return this->template convert<true>(dest, capacity, source);                                \
  }                                                                                             \
  char* ConvertToOrmix(char* dest, std::size_t capacity, const C* source) override {            \
    return this->template convert<true>(dest, capacity, source);                                \
  }                                                                                             \
  C* ConvertFromOrmix(C* dest, std::size_t capacity, const wchar_t* source) override {          \
    return this->template convert<false>(dest, capacity, source);                               \
  }                                                                                             \
  C* ConvertFromOrmix(C* dest, std::size_t capacity, const char* source) override {             \
    return this->template convert<false>(dest, capacity, source);                               \
  }

template <class C, class H, class U, HostNaming Naming, class Text>
class HostBinding : public iOrmixT<C>, public iFactoryManage {
 public:
  using Chr = C;
  using Str = HostStringT<C>;
  using Val = HostValueT<C>;

  // The size of the buffer that OrmixAPILastError gives the host unless the caller's length is -1.
  static constexpr int kLastErrorCapacity = 4096;

  // Opens the host library at `path` and, for the 3.14 generation (W or A names), the companion
  // library beside it. Failures to open show later as MethodNotSupportedException.
  explicit HostBinding(const char* path)
      : host_(path),
        companion_(Naming != HostNaming::Plain && path != nullptr ? relaymuxPath(path).c_str() : nullptr),
        cells_(kEntryCount) {}

  ORMIX_ENTRY_POINTS(ORMIX_IMPL_DEFINE)

 protected:
  // The bound host function of entry E; binds it on first use, retrying while the host does not
  // export it.
  template <Entry E>
  HostFunction<E, H> bind() {
    std::atomic<void*>& cell = cells_[static_cast<std::size_t>(E)];
    void* fn = cell.load(std::memory_order_acquire);
    if (fn == nullptr) {
      ormixifc_Common::DynamicLib& lib = inCompanionLibrary(E) ? companion_ : host_;
      if (lib.isLoaded()) {
        fn = lib.resolveSymbol(symbolName(E, Naming));
        cell.store(fn, std::memory_order_release);
      }
      if (fn == nullptr) throw MethodNotSupportedException(std::string(symbolName(E, Naming)) + kNotFoundSuffix);
    }
    return reinterpret_cast<HostFunction<E, H>>(fn);
  }

  template <Entry E, class... A>
  auto forward(A... args) {
    return text_.template call<E, false>(bind<E>(), args...);
  }

  // The text-form overloads pass their HostString record where the entry point takes a HostValue.
  template <Entry E, class... A>
  auto forwardTextForm(A... args) {
    return text_.template call<E, true>(bind<E>(), args...);
  }

  // OrmixProcedureRun refuses text arguments before anything is bound or called.
  template <Entry E>
  static void checkArgumentTypes(int count, const void* argtypes) {
    if constexpr (E == Entry::OrmixProcedureRun) {
      const auto* codes = static_cast<const std::int32_t*>(argtypes);
      for (int i = 0; codes != nullptr && i < count; ++i) {
        if (codes[i] == ormix_capi::kStorageString) throw std::runtime_error(kStringArgumentMessage);
      }
    }
  }

  int lastError(int* code, C* message, int length) {
    if constexpr (requires(HostFunction<Entry::OrmixAPILastError, H> fn) { text_.lastError(fn, code, message, length); }) {
      return text_.lastError(bind<Entry::OrmixAPILastError>(), code, message, length);
    } else {
      if (length == -1) return forward<Entry::OrmixAPILastError>(code, message, length);
      auto buffer = std::make_unique<C[]>(kLastErrorCapacity);  // zeroed: empty if the host writes nothing
      const int result = forward<Entry::OrmixAPILastError>(code, buffer.get(), kLastErrorCapacity);
      buffer[kLastErrorCapacity - 1] = C{};
      // A length of 0 or below -1 leaves no room for even the terminator: nothing is written.
      if (message != nullptr && length > 0) {
        const std::size_t room = static_cast<std::size_t>(length) - 1;
        std::size_t n = 0;
        while (n < room && buffer[n] != C{}) {
          message[n] = buffer[n];
          ++n;
        }
        std::fill(message + n, message + room + 1, C{});
      }
      return result;
    }
  }

  template <bool ToHost, class D, class S>
  D* convert(D* dest, std::size_t capacity, const S* source) {
    if (dest == nullptr || source == nullptr || capacity == 0) return nullptr;
    using HostSide = std::conditional_t<ToHost, D, S>;
    if constexpr (!std::is_same_v<HostSide, U>) {
      throw std::runtime_error(kTypeMismatchMessage);
    } else if constexpr (ToHost) {
      return text_.toHost(dest, capacity, source);
    } else {
      return text_.fromHost(dest, capacity, source);
    }
  }

 private:
  ormixifc_Common::DynamicLib host_;
  ormixifc_Common::DynamicLib companion_;
  std::vector<std::atomic<void*>> cells_;  // one per distinct entry point, null until bound
  [[no_unique_address]] Text text_;
};

#undef ORMIX_IMPL_DEFINE
#undef ORMIX_IMPL_DEFINE_SAME
#undef ORMIX_IMPL_DEFINE_WITH_TEXT_DEFAULT
#undef ORMIX_IMPL_DEFINE_TEXT_VALUE
#undef ORMIX_IMPL_DEFINE_WITH_TEXT_VALUES
#undef ORMIX_IMPL_DEFINE_ARGCOUNT
#undef ORMIX_IMPL_DEFINE_SHORT_ARG
#undef ORMIX_IMPL_DEFINE_LAST_ERROR
#undef ORMIX_IMPL_DEFINE_WITH_CONVERSIONS

}  // namespace ormixifc_2_21
