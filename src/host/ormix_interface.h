// The abstract host interface: every call into the host runtime goes through iOrmixT<C>.
//
// Each host operation is a pure virtual function named after the host's C entry point and takes
// the entry point's arguments, in the order of the host's slots (ORMIX_ENTRY_POINTS). Operations
// return the host's result unchanged; a status of 1 means success and testing it is the caller's
// work. An operation whose entry point the host library does not export throws
// MethodNotSupportedException("<symbol> not found.") and calls nothing.
//
// C is the caller's text type: wchar_t (UTF-32) or char. Text goes in as zero-terminated arrays
// of C and comes back through HostStringT<C> records.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include "host/ormix_entries.h"

namespace ormixifc_2_21 {

// The host's 16-byte text record {length, reserved, data} and value record (a double or a 32-bit
// integer at offset 0, or the text form {length, reserved, data}).
template <class C>
using HostStringT = ormix_capi::HostStringT<C>;
template <class C>
using HostValueT = ormix_capi::HostValueT<C>;
using HostString = HostStringT<wchar_t>;
using HostValue = HostValueT<wchar_t>;
static_assert(sizeof(HostString) == 16 && offsetof(HostString, length) == 0 && offsetof(HostString, data) == 8);
static_assert(sizeof(HostValue) == 16 && offsetof(HostValue, data) == 8);
static_assert(sizeof(HostValueT<char>) == 16 && sizeof(HostStringT<char>) == 16);

// An operation whose host entry point could not be bound.
class MethodNotSupportedException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Lets the factory destroy an object that it handed out as a raw iOrmixT pointer: every concrete
// interface class derives from iOrmixT<C> first and from iFactoryManage second, so a dynamic cast
// finds this base.
class iFactoryManage {
 public:
  virtual ~iFactoryManage() = default;
  // Destroys the object through its virtual destructor; the object must have been made by new.
  virtual void release() { delete this; }
};

// ORMIX_IFC_DECLARE(Name, Forms, Ret, Params, Args): the pure virtual operation(s) of one entry
// point, by its shape (host/ormix_entries.h).
#define ORMIX_IFC_DECLARE(Name, Forms, Ret, Params, Args) \
  ORMIX_PP_CAT(ORMIX_IFC_DECLARE_, ORMIX_SHAPE(Name))(Name, Ret, Params)
#define ORMIX_IFC_DECLARE_SAME(Name, Ret, Params) virtual Ret Name Params = 0;
#define ORMIX_IFC_DECLARE_LAST_ERROR ORMIX_IFC_DECLARE_SAME
#define ORMIX_IFC_DECLARE_WITH_TEXT_DEFAULT(Name, Ret, Params) \
  ORMIX_IFC_DECLARE_SAME(Name, Ret, Params) \
  virtual Ret Name(int handle, Str* value) = 0;
#define ORMIX_IFC_DECLARE_TEXT_VALUE(Name, Params, Args) virtual int Name Params = 0;
#define ORMIX_IFC_DECLARE_WITH_TEXT_VALUES(Name, Ret, Params) \
  ORMIX_IFC_DECLARE_SAME(Name, Ret, Params) \
  ORMIX_TEXT_VALUE_OVERLOADS(ORMIX_IFC_DECLARE_TEXT_VALUE)
#define ORMIX_IFC_DECLARE_ARGCOUNT(Name, Ret, Params) \
  virtual Ret Name(int procedure, int count, void* argtypes, Val* args, int* out) = 0;
#define ORMIX_IFC_DECLARE_SHORT_ARG(Name, Ret, Params) virtual Ret Name(short value) = 0;
#define ORMIX_IFC_DECLARE_WITH_CONVERSIONS(Name, Ret, Params) \
  ORMIX_IFC_DECLARE_SAME(Name, Ret, Params) \
  virtual int UnderlyingIsWide() = 0; \
  virtual wchar_t* ConvertToOrmix(wchar_t* dest, std::size_t capacity, const C* source) = 0; \
  virtual char* ConvertToOrmix(char* dest, std::size_t capacity, const C* source) = 0; \
  virtual C* ConvertFromOrmix(C* dest, std::size_t capacity, const wchar_t* source) = 0; \
  virtual C* ConvertFromOrmix(C* dest, std::size_t capacity, const char* source) = 0;

// The host interface for caller text type C.
//
// Besides the host operations it has five conversion operations (after OrmixErrorRaise):
// UnderlyingIsWide tells whether the host's text is wide; ConvertToOrmix and ConvertFromOrmix
// convert a zero-terminated text between C and the host's wide or narrow text, writing at most
// capacity - 1 characters and a terminating zero. They return null without touching anything when
// the destination or source is null or the capacity is 0, and throw std::runtime_error with
// kTypeMismatchMessage when their host-side type is not the host's text type.
//
// OrmixProcedureRun and OrmixProcedureAsyncRunCreate take the argument count after the procedure;
// the host does not receive it. OrmixProcedureRun throws std::runtime_error without calling the
// host when one of the first `count` storage codes is 4 (text).
//
// OrmixAPILastError(code, message, length): with length -1 the caller's buffer goes to the host
// and must hold 4096 characters; otherwise at most length - 1 characters and a zero are written.
// Each calling thread reads the last error of its own last host call, whatever other threads
// called since (host/host_calls.h).
template <class C>
class iOrmixT {
 public:
  using Chr = C;
  using Str = HostStringT<C>;
  using Val = HostValueT<C>;

  virtual ~iOrmixT() = default;

  ORMIX_ENTRY_POINTS(ORMIX_IFC_DECLARE)
};

#undef ORMIX_IFC_DECLARE
#undef ORMIX_IFC_DECLARE_SAME
#undef ORMIX_IFC_DECLARE_LAST_ERROR
#undef ORMIX_IFC_DECLARE_WITH_TEXT_DEFAULT
#undef ORMIX_IFC_DECLARE_TEXT_VALUE
#undef ORMIX_IFC_DECLARE_WITH_TEXT_VALUES
#undef ORMIX_IFC_DECLARE_ARGCOUNT
#undef ORMIX_IFC_DECLARE_SHORT_ARG
#undef ORMIX_IFC_DECLARE_WITH_CONVERSIONS

extern template class iOrmixT<wchar_t>;
extern template class iOrmixT<char>;

// Messages of the interface's own errors.
inline constexpr const char* kNotFoundSuffix = " not found.";
inline constexpr const char* kStringArgumentMessage =
    "ProcedureRun does not support Storage::String arguments. Please use a Storage::Handle approach.";
inline constexpr const char* kTypeMismatchMessage = "ConvertToOrmix type mismatch with underlying Ormix";

}  // namespace ormixifc_2_21
