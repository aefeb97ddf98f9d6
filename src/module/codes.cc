// The runtime's numeric codes by name, as enums of the module (ormixpy_cpp.ErrorCode, ...).
#include "module/codes.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "host/capi/ormix_capi.h"
#include "values/ormix_exception.h"  // OrmixPyException::kCode

namespace py = pybind11;

namespace ormixpy {
namespace {

using Members = std::initializer_list<std::pair<const char*, std::int32_t>>;

// A Python enum class (`base` is "IntEnum" or "IntFlag") of `members`, made an attribute of `scope`.
void add_enum(py::module_& scope, const char* base, const char* name, const char* doc, Members members) {
  // Builds the class through the enum module's functional form, a name plus a list of (member,
  // value) pairs, so the members keep the order given here.
  py::list pairs;
  for (const auto& [member, value] : members) pairs.append(py::make_tuple(member, value));
  // Passing module sets the class's __module__ to the scope's name, which pickling and repr use to
  // find and show it.
  py::object cls = py::module_::import("enum").attr(base)(name, pairs, py::arg("module") = scope.attr("__name__"));
  cls.attr("__doc__") = doc;
  cls.attr("__qualname__") = name;
  // add_object does not overwrite by default, so registering the same enum name twice on one
  // module fails.
  scope.add_object(name, cls);
}

}  // namespace

// IntEnum members compare equal to plain ints, so a caller can test an exception's code against a
// member such as ErrorCode.UNKNOWN_NAME directly.
void register_codes(py::module_& m) {
  namespace capi = ormix_capi;

  // In an IntEnum, a later member whose value equals an earlier one becomes an alias of it. If
  // OrmixPyException::kCode matched a runtime code, that runtime name would alias MODULE.
  add_enum(m, "IntEnum", "ErrorCode",
           "Error codes: the runtime's (the code of an OrmixException) and MODULE, the code of every OrmixPyException.",
           {{"MODULE", OrmixPyException::kCode},
            {"UNKNOWN_NAME", capi::kErrUnknownName},
            {"BAD_HANDLE", capi::kErrBadHandle},
            {"ELEMENT_NOT_IN_SET", capi::kErrElementNotInSet},
            {"READ_ONLY", capi::kErrReadOnly},
            {"OUTSIDE_DOMAIN", capi::kErrOutsideDomain},
            {"INVALID_VALUE", capi::kErrInvalidValue},
            {"INVALID_ARGUMENT", capi::kErrInvalidArgument},
            {"NO_PROJECT", capi::kErrNoProject},
            {"MODEL_LOAD", capi::kErrModelLoad},
            {"PROCEDURE_FAILED", capi::kErrProcedureFailed},
            {"NO_MORE_VALUES", capi::kErrNoMoreValues},
            {"END_OF_DATA", capi::kErrEndOfData},
            {"NOT_ACCESSIBLE", capi::kErrNotAccessible}});
  add_enum(m, "IntEnum", "Storage",
           "Storage kinds of identifiers (identifier_info.storage_type) and procedure arguments.",
           {{"DOUBLE", capi::kStorageDouble},
            {"INTEGER", capi::kStorageInteger},
            {"ELEMENT", capi::kStorageElement},
            {"STRING", capi::kStorageString}});
  add_enum(m, "IntEnum", "IdentifierType", "The runtime's identifier types (identifier_info.ormix_type).",
           {{"ROOT_SET", capi::kTypeRootSet},
            {"SUBSET", capi::kTypeSubset},
            {"NUMERIC_PARAMETER", capi::kTypeNumericParameter},
            {"ELEMENT_PARAMETER", capi::kTypeElementParameter},
            {"STRING_PARAMETER", capi::kTypeStringParameter},
            {"VARIABLE", capi::kTypeVariable},
            {"CONSTRAINT", capi::kTypeConstraint},
            {"INDEX", capi::kTypeIndex}});
  add_enum(m, "IntEnum", "NodeType", "Model-tree node types (identifier_info.me_type).",
           {{"SET", capi::kMeSet},
            {"INDEX", capi::kMeIndex},
            {"NUMERIC_PARAMETER", capi::kMeNumericParameter},
            {"ELEMENT_PARAMETER", capi::kMeElementParameter},
            {"STRING_PARAMETER", capi::kMeStringParameter},
            {"VARIABLE", capi::kMeVariable},
            {"CONSTRAINT", capi::kMeConstraint},
            {"MODEL_ROOT", capi::kMeModelRoot},
            {"SECTION", capi::kMeSection},
            {"LIBRARY", capi::kMeLibrary},
            {"PROCEDURE", capi::kMeProcedure}});
  // Unlike the enums above, IntFlag members combine with | and can be tested with &, which suits
  // bit flags that share one argument word.
  add_enum(m, "IntFlag", "ArgumentFlag",
           "Flag bits of a procedure argument word (identifier_info.procedure_args_types); the word's kind is "
           "word & ARGUMENT_KIND_MASK (a Storage), its identifier type word >> ARGUMENT_TYPE_SHIFT.",
           {{"INPUT", capi::kArgInput}, {"OUTPUT", capi::kArgOutput}, {"OPTIONAL", capi::kArgOptional}});
  // These are plain ints, not enum members, so they work directly in & and >> on a raw word.
  m.attr("ARGUMENT_KIND_MASK") = capi::kArgKindMask;
  m.attr("ARGUMENT_TYPE_SHIFT") = capi::kArgTypeShift;

  // Every `reason` an OrmixException or OrmixPyException may carry (None when it carries none).
  py::list reasons;
// ORMIX_ERROR_REASONS expands this macro once per reason. This definition keeps only the text, so
// ERROR_REASONS follows the list's order.
#define ORMIX_REASON_TEXT(name, text) reasons.append(text);
  ORMIX_ERROR_REASONS(ORMIX_REASON_TEXT)
#undef ORMIX_REASON_TEXT
  m.attr("ERROR_REASONS") = py::tuple(reasons);
}

}  // namespace ormixpy
