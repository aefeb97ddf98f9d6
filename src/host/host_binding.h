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
//
// Every host call runs under the process-wide host call lock, and OrmixAPILastError gives each
// thread the last error of its own last host call (host/host_calls.h). A thread that calls alone
// pays one uncontended lock per call and no extra host call. The lock is never held while waiting
// for anything but the host, and host calls do not need the Python interpreter lock, so a thread
// that holds the interpreter lock and waits here always gets its turn.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "host/dynamic_lib.h"
#include "host/host_calls.h"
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

// The entry points that report on errors: they leave the host's last error as it is.
constexpr bool leavesLastError(Entry e) {
  switch (e) {
    case Entry::OrmixAPILastError:
    case Entry::OrmixAPIStatus:
    case Entry::OrmixErrorStatus:
    case Entry::OrmixErrorCount:
    case Entry::OrmixErrorMessage:
    case Entry::OrmixErrorSeverity:
    case Entry::OrmixErrorCode:
    case Entry::OrmixErrorCategory:
    case Entry::OrmixErrorNumberOfLocations:
    case Entry::OrmixErrorFilename:
    case Entry::OrmixErrorNode:
    case Entry::OrmixErrorAttributeName:
    case Entry::OrmixErrorLine:
    case Entry::OrmixErrorColumn: return true;
    default: return false;
  }
}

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
  ORMIX_IMPL_DEFINE_SAME(Name, Ret, Params, Args) \
  Ret Name(int handle, Str* value) override { return this->template forwardTextForm<Entry::Name>(handle, value); }
#define ORMIX_IMPL_DEFINE_TEXT_VALUE(Name, Params, Args) \
  int Name Params override { return this->template forwardTextForm<Entry::Name> Args; }
#define ORMIX_IMPL_DEFINE_WITH_TEXT_VALUES(Name, Ret, Params, Args) \
  ORMIX_IMPL_DEFINE_SAME(Name, Ret, Params, Args) \
  ORMIX_TEXT_VALUE_OVERLOADS(ORMIX_IMPL_DEFINE_TEXT_VALUE)
#define ORMIX_IMPL_DEFINE_ARGCOUNT(Name, Ret, Params, Args) \
  Ret Name(int procedure, int count, void* argtypes, Val* args, int* out) override { \
    this->template checkArgumentTypes<Entry::Name>(count, argtypes); \
    return this->template forward<Entry::Name>(procedure, argtypes, args, out); \
  }
#define ORMIX_IMPL_DEFINE_SHORT_ARG(Name, Ret, Params, Args) \
  Ret Name(short value) override { return this->template forward<Entry::Name>(static_cast<int>(value)); }
#define ORMIX_IMPL_DEFINE_LAST_ERROR(Name, Ret, Params, Args) \
  Ret Name Params override { return this->lastError Args; }
#define ORMIX_IMPL_DEFINE_WITH_CONVERSIONS(Name, Ret, Params, Args) \
  ORMIX_IMPL_DEFINE_SAME(Name, Ret, Params, Args) \
  int UnderlyingIsWide() override { return std::is_same_v<U, wchar_t> ? 1 : 0; } \
  wchar_t* ConvertToOrmix(wchar_t* dest, std::size_t capacity, const C* source) override { \
    return this->template convert<true>(dest, capacity, source); \
  } \
  char* ConvertToOrmix(char* dest, std::size_t capacity, const C* source) override { \
    return this->template convert<true>(dest, capacity, source); \
  } \
  C* ConvertFromOrmix(C* dest, std::size_t capacity, const wchar_t* source) override { \
    return this->template convert<false>(dest, capacity, source); \
  } \
  C* ConvertFromOrmix(C* dest, std::size_t capacity, const char* source) override { \
    return this->template convert<false>(dest, capacity, source); \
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
        cells_(kEntryCount),
        calls_(stateOf(host_.nativeHandle())) {}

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
    const auto fn = bind<E>();
    if constexpr (E == Entry::OrmixProcedureRun) {
      return runProcedure([&] { return text_.template call<E, false>(fn, args...); });
    } else {
      return underHostLock<E>([&] { return text_.template call<E, false>(fn, args...); });
    }
  }

  // The text-form overloads pass their HostString record where the entry point takes a HostValue.
  template <Entry E, class... A>
  auto forwardTextForm(A... args) {
    const auto fn = bind<E>();
    return underHostLock<E>([&] { return text_.template call<E, true>(fn, args...); });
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

  // OrmixAPILastError: from the host when this thread made the last host call (or nobody has called
  // yet), else this thread's saved record (code 0 and no text when it has none), handed out by the
  // same buffer rules and, for converting variants, the same conversion.
  int lastError(int* code, C* message, int length) {
    const auto fn = bind<Entry::OrmixAPILastError>();
    std::lock_guard<std::recursive_mutex> lock(detail::hostCallMutex());
    const detail::HostCallState& s = *calls_;
    const std::thread::id self = std::this_thread::get_id();
    if (s.last == self || s.callCount() == 0) return lastErrorThrough(fn, code, message, length);
    const detail::SavedLastError* saved = s.find(self);
    const detail::SavedLastError none;
    const detail::SavedLastError& record = saved != nullptr ? *saved : none;
    const std::basic_string<H> text = hostText(record);
    // Writes the record as the host writes its own: the code, at most capacity - 1 characters and a
    // zero (a capacity below 0 means 4096, a capacity of 0 writes no text).
    auto replay = [&record, &text](int* to, H* buffer, int capacity) {
      if (to != nullptr) *to = record.code;
      if (buffer != nullptr && capacity != 0) {
        const int usable = capacity > 0 && capacity < kLastErrorCapacity ? capacity : kLastErrorCapacity;
        const std::size_t n = std::min(static_cast<std::size_t>(usable) - 1, text.size());
        std::copy_n(text.data(), n, buffer);
        buffer[n] = H{};
      }
      return record.result;
    };
    return lastErrorThrough(replay, code, message, length);
  }

  // OrmixAPILastError through `fn`, the host's entry point or a replay of a saved record.
  template <class Fn>
  int lastErrorThrough(Fn fn, int* code, C* message, int length) {
    if constexpr (requires { text_.lastError(fn, code, message, length); }) {
      return text_.lastError(fn, code, message, length);
    } else {
      if (length == -1) return fn(code, message, length);
      auto buffer = std::make_unique<C[]>(kLastErrorCapacity);  // zeroed: empty if the host writes nothing
      const int result = fn(code, buffer.get(), kLastErrorCapacity);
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
  detail::HostCallState* calls_;           // the host library's, shared with every binding of it
  [[no_unique_address]] Text text_;

  static detail::HostCallState* stateOf(const void* library) {
    std::lock_guard<std::recursive_mutex> lock(detail::hostCallMutex());
    return &detail::hostCallState(library);
  }

  // Makes one host call of entry E under the host call lock. When another thread made the previous
  // call, the host's last error is first saved as that thread's record.
  template <Entry E, class Call>
  auto underHostLock(Call call) {
    std::lock_guard<std::recursive_mutex> lock(detail::hostCallMutex());
    detail::HostCallState& s = *calls_;
    // The entry points that report on errors leave the last error, and so every thread's record, alone.
    if constexpr (leavesLastError(E)) {
      return call();
    }
    const std::thread::id self = std::this_thread::get_id();
    s.countCall();
    s.forget(self);
    if (s.runs == 0) {
      if (s.last != self) {
        if (s.last != std::thread::id()) s.keep(s.last, fetchLastError());
        s.last = self;
      }
      return call();
    }
    // A procedure run under way can change the host's last error at any moment: this thread's
    // record is kept now. A call that succeeded cleared it; a failed call's is the host's.
    try {
      auto result = call();
      if constexpr (std::is_same_v<decltype(result), int>) {
        if (result == 1) {
          s.keep(self, cleared());
          return result;
        }
      }
      keepNewest(s, self, fetchLastError());
      return result;
    } catch (...) {
      keepNewest(s, self, fetchLastError());
      throw;
    }
  }

  // OrmixProcedureRun: the host runs the procedure without the host call lock, so that other
  // threads can use the host meanwhile (the host serialises its own entry points; an interrupt
  // from another thread must reach it). When no other thread called the host during the run, the
  // host's last error is the run's, as for any call, and nothing more is asked of the host. A run
  // that succeeded cleared it. Otherwise a failed run takes its record from the host as soon as it
  // returns, before it waits for the lock; a call of another thread that reached the host first, in
  // the instant after the run's end, has overwritten it: a failed run that finds code 0 there, or
  // the record of another thread's failed call made since the run began, gets a record that says so
  // (code kErrProcedureFailed), never success or the other thread's message.
  template <class Run>
  int runProcedure(Run run) {
    std::unique_lock<std::recursive_mutex> lock(detail::hostCallMutex());
    detail::HostCallState& s = *calls_;
    const std::thread::id self = std::this_thread::get_id();
    s.forget(self);
    if (s.runs == 0 && s.last != self && s.last != std::thread::id()) s.keep(s.last, fetchLastError());
    s.last = std::thread::id();
    ++s.runs;
    s.countCall();
    const std::uint64_t begun = s.callCount();
    const std::uint64_t since = s.order;
    lock.unlock();
    int status = 1;
    try {
      status = run();
    } catch (...) {
      lock.lock();
      endRun(s, self, begun, since, 1, {});
      throw;
    }
    std::optional<detail::SavedLastError> early;
    if (status != 1 && s.callCount() != begun) early = fetchLastError();
    lock.lock();
    endRun(s, self, begun, since, status, std::move(early));
    return status;
  }

  void endRun(detail::HostCallState& s, std::thread::id self, std::uint64_t begun, std::uint64_t since, int status,
              std::optional<detail::SavedLastError> early) {
    --s.runs;
    const bool alone = s.callCount() == begun && s.runs == 0;
    s.countCall();
    if (alone) {
      s.last = self;
      return;
    }
    // The last thread stays unknown: every thread that called meanwhile has a saved record.
    if (status == 1) {
      s.keep(self, cleared());
      return;
    }
    detail::SavedLastError record = early ? std::move(*early) : fetchLastError();
    const bool lost = record.code == 0 || (s.newest.order > since && s.newestThread != self &&
                                           s.newest.code == record.code && s.newest.text == record.text);
    if (lost) {
      record.result = 1;
      record.code = ormix_capi::kErrProcedureFailed;
      record.text = asHostText(
          "The procedure run failed, but its error was overwritten by a host call made on another thread "
          "as the run ended");
    }
    keepNewest(s, self, std::move(record));
  }

  static void keepNewest(detail::HostCallState& s, std::thread::id self, detail::SavedLastError record) {
    s.keep(self, std::move(record));
    s.newest = *s.find(self);
    s.newestThread = self;
  }

  // The record of a call that succeeded: code 0, no text.
  static detail::SavedLastError cleared() {
    detail::SavedLastError record;
    record.text = std::basic_string<H>();
    return record;
  }

  // The host's last error as OrmixAPILastError gives it with a buffer of kLastErrorCapacity
  // characters, unconverted; no code and no text when the host lacks the entry point.
  detail::SavedLastError fetchLastError() {
    detail::SavedLastError record;
    HostFunction<Entry::OrmixAPILastError, H> fn = nullptr;
    try {
      fn = bind<Entry::OrmixAPILastError>();
    } catch (const MethodNotSupportedException&) {
      record.text = std::basic_string<H>();
      return record;
    }
    // On the stack and not cleared: a failed run reads the host's record right after it returns,
    // and every instruction before that read widens the moment in which another thread can
    // overwrite it.
    H buffer[kLastErrorCapacity];
    buffer[0] = H{};
    record.result = fn(&record.code, buffer, kLastErrorCapacity);
    buffer[kLastErrorCapacity - 1] = H{};
    record.text = std::basic_string<H>(buffer);
    return record;
  }

  static std::basic_string<H> asHostText(const char* ascii) {
    std::basic_string<H> text;
    for (const char* p = ascii; *p != '\0'; ++p) text.push_back(static_cast<H>(*p));
    return text;
  }

  // A record's text in this binding's host text type. A record saved through a binding of the other
  // host text type on the same library (the module never mixes them) keeps its ASCII characters and
  // shows '?' for the others.
  static std::basic_string<H> hostText(const detail::SavedLastError& record) {
    if (const auto* same = std::get_if<std::basic_string<H>>(&record.text)) return *same;
    std::basic_string<H> text;
    std::visit(
        [&text](const auto& other) {
          for (const auto c : other) {
            using Unit = std::make_unsigned_t<std::remove_cvref_t<decltype(c)>>;
            const auto unit = static_cast<std::uint32_t>(static_cast<Unit>(c));
            text.push_back(static_cast<H>(unit < 0x80 ? unit : '?'));
          }
        },
        record.text);
    return text;
  }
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
