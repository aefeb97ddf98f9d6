// What the host access layer derives from the host's entry point list (ORMIX_ENTRY_POINTS):
// one `Entry` per distinct entry point, the entry point's symbol names, the C function type it
// has for a given host character type, and the shape of the interface operation(s) built on it.
//
// Nothing here is written per entry point except the few operations whose shape differs from
// their entry point's (see ORMIX_SHAPE below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "host/capi/ormix_capi.h"

// ---- Preprocessor helpers ----------------------------------------------------------------------

#define ORMIX_PP_CAT(a, b) ORMIX_PP_CAT_I(a, b)
#define ORMIX_PP_CAT_I(a, b) a##b
#define ORMIX_PP_SECOND(...) ORMIX_PP_SECOND_I(__VA_ARGS__)
#define ORMIX_PP_SECOND_I(a, b, ...) b

// ORMIX_SHAPE(Name) names how the interface presents entry point Name:
//   SAME               one operation with the entry point's parameters;
//   WITH_TEXT_DEFAULT  that operation followed by its text-form overload (OrmixAttributeDefault);
//   WITH_TEXT_VALUES   that operation followed by the text-form overloads of the six value
//                      operations (after OrmixValueAssignMulti);
//   ARGCOUNT           the operation takes an argument count after the procedure handle, which
//                      the entry point does not receive;
//   SHORT_ARG          the operation takes a 16-bit value, passed to the host sign-extended;
//   LAST_ERROR         same parameters, but the message travels through a buffer of the
//                      interface's own unless the caller's length is -1;
//   WITH_CONVERSIONS   that operation followed by the five conversion operations (after
//                      OrmixErrorRaise).
// An entry point without an ORMIX_SHAPE_OF_<Name> definition has the shape SAME.
#define ORMIX_SHAPE(Name) ORMIX_PP_SECOND(ORMIX_PP_CAT(ORMIX_SHAPE_OF_, Name), SAME, ~)
#define ORMIX_SHAPE_OF_OrmixAttributeDefault ~, WITH_TEXT_DEFAULT
#define ORMIX_SHAPE_OF_OrmixValueAssignMulti ~, WITH_TEXT_VALUES
#define ORMIX_SHAPE_OF_OrmixProcedureRun ~, ARGCOUNT
#define ORMIX_SHAPE_OF_OrmixProcedureAsyncRunCreate ~, ARGCOUNT
#define ORMIX_SHAPE_OF_OrmixAPILastError ~, LAST_ERROR
#define ORMIX_SHAPE_OF_OrmixMeTypeFromOrmixType ~, SHORT_ARG
#define ORMIX_SHAPE_OF_OrmixMeAttrFromOrmixAttr ~, SHORT_ARG
#define ORMIX_SHAPE_OF_OrmixErrorRaise ~, WITH_CONVERSIONS

// The text-form overloads of the value operations, in slot order. They reach the entry point of
// the same name with the HostString record in place of the HostValue record (same layout).
//   Y(Name, Params, Args)
#define ORMIX_TEXT_VALUE_OVERLOADS(Y) \
  Y(OrmixValueSearch, (int handle, int* tuple, Str* value), (handle, tuple, value)) \
  Y(OrmixValueNext, (int handle, int* tuple, Str* value), (handle, tuple, value)) \
  Y(OrmixValueNextMulti, (int handle, int* count, int* tuples, Str* values), (handle, count, tuples, values)) \
  Y(OrmixValueRetrieve, (int handle, int* tuple, Str* value), (handle, tuple, value)) \
  Y(OrmixValueAssign, (int handle, int* tuple, Str* value), (handle, tuple, value)) \
  Y(OrmixValueAssignMulti, (int handle, int count, int* tuples, Str* values), (handle, count, tuples, values))

namespace ormixifc_2_21 {

// One enumerator per distinct host entry point, in slot order; the index of a binding cell.
enum class Entry : int {
#define ORMIX_ENTRY_ENUM(Name, Forms, Ret, Params, Args) Name,
  ORMIX_ENTRY_POINTS(ORMIX_ENTRY_ENUM)
#undef ORMIX_ENTRY_ENUM
};

inline constexpr std::size_t kEntryCount = 0
#define ORMIX_ENTRY_COUNT(Name, Forms, Ret, Params, Args) +1
    ORMIX_ENTRY_POINTS(ORMIX_ENTRY_COUNT);
#undef ORMIX_ENTRY_COUNT

// How an entry point is exported.
enum class EntryForm : unsigned char {
  Plain,       // one name in every generation
  WideNarrow,  // the 3.14 generation exports Name + "W" and Name + "A" instead
  Relay,       // exported by the companion library only
  Mangled,     // exported under a mangled C++ name in every generation
};

struct EntrySymbols {
  const char* plain;
  const char* wide;    // Name + "W"
  const char* narrow;  // Name + "A"
  EntryForm form;
  const char* mangled;  // Mangled form only
};

#define ORMIX_FORM_PLAIN EntryForm::Plain, nullptr
#define ORMIX_FORM_WA EntryForm::WideNarrow, nullptr
#define ORMIX_FORM_RELAY EntryForm::Relay, nullptr
#define ORMIX_FORM_MANGLED(sym) EntryForm::Mangled, #sym
inline constexpr EntrySymbols kEntrySymbols[] = {
#define ORMIX_ENTRY_SYMBOLS(Name, Forms, Ret, Params, Args) \
  EntrySymbols{#Name, #Name "W", #Name "A", ORMIX_PP_CAT(ORMIX_FORM_, Forms)},
    ORMIX_ENTRY_POINTS(ORMIX_ENTRY_SYMBOLS)
#undef ORMIX_ENTRY_SYMBOLS
};
#undef ORMIX_FORM_PLAIN
#undef ORMIX_FORM_WA
#undef ORMIX_FORM_RELAY
#undef ORMIX_FORM_MANGLED
static_assert(std::size(kEntrySymbols) == kEntryCount);

// The names under which a host generation exports the WideNarrow entry points.
enum class HostNaming : unsigned char {
  Plain,   // 3.13: the plain name
  Wide,    // 3.14, wide text: Name + "W"
  Narrow,  // 3.14, narrow text: Name + "A"
};

// The symbol that a class with the given naming binds for entry e.
constexpr const char* symbolName(Entry e, HostNaming naming) {
  const EntrySymbols& s = kEntrySymbols[static_cast<std::size_t>(e)];
  switch (s.form) {
    case EntryForm::WideNarrow:
      return naming == HostNaming::Wide ? s.wide : naming == HostNaming::Narrow ? s.narrow : s.plain;
    case EntryForm::Mangled: return s.mangled;
    case EntryForm::Plain:
    case EntryForm::Relay: break;
  }
  return s.plain;
}

// Whether entry e is looked up in the companion library rather than the host library.
constexpr bool inCompanionLibrary(Entry e) {
  return kEntrySymbols[static_cast<std::size_t>(e)].form == EntryForm::Relay;
}

// HostFunction<E, Chr>: the C function pointer type of entry point E for host text type Chr.
template <Entry E, class Chr>
struct HostSignature;

#define ORMIX_ENTRY_SIGNATURE(Name, Forms, Ret, Params, Args) \
  template <class Chr> \
  struct HostSignature<Entry::Name, Chr> { \
    using Str = ormix_capi::HostStringT<Chr>; \
    using Val = ormix_capi::HostValueT<Chr>; \
    using type = Ret(*) Params; \
  };
ORMIX_ENTRY_POINTS(ORMIX_ENTRY_SIGNATURE)
#undef ORMIX_ENTRY_SIGNATURE

template <Entry E, class Chr>
using HostFunction = typename HostSignature<E, Chr>::type;

}  // namespace ormixifc_2_21
