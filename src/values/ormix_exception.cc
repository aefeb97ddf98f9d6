/*
 * Turns error reasons into their snake_case names and host error codes into reasons. It also
 * builds a host exception from a wide message, encoded as UTF-8.
 */
#include "values/ormix_exception.h"

#include "host/capi/ormix_capi.h"
#include "values/text_conversion.h"

std::string_view reason_name(ErrorReason reason) {
  switch (reason) {
// Each entry of ORMIX_ERROR_REASONS expands to one case that returns its name; kUnclassified falls
// through to the empty view.
#define ORMIX_REASON_CASE(name, text) \
  case ErrorReason::k##name: return text;
    ORMIX_ERROR_REASONS(ORMIX_REASON_CASE)
#undef ORMIX_REASON_CASE
    case ErrorReason::kUnclassified: break;
  }
  return {};
}

ErrorReason reason_for_host_code(std::int32_t code) {
  switch (code) {
    case ormix_capi::kErrUnknownName: return ErrorReason::kUnknownIdentifier;
    case ormix_capi::kErrBadHandle: return ErrorReason::kInvalidHandle;
    case ormix_capi::kErrElementNotInSet: return ErrorReason::kUnknownElement;
    case ormix_capi::kErrReadOnly: return ErrorReason::kReadOnlySet;
    case ormix_capi::kErrOutsideDomain: return ErrorReason::kTupleOutsideDomain;
    case ormix_capi::kErrInvalidValue: return ErrorReason::kInvalidValue;
    case ormix_capi::kErrInvalidArgument: return ErrorReason::kInvalidArgument;
    case ormix_capi::kErrNoProject: return ErrorReason::kNoProject;
    case ormix_capi::kErrModelLoad: return ErrorReason::kModelLoadFailed;
    case ormix_capi::kErrProcedureFailed: return ErrorReason::kProcedureFailed;
    case ormix_capi::kErrNoMoreValues: return ErrorReason::kNoMoreValues;
    case ormix_capi::kErrEndOfData: return ErrorReason::kEndOfData;
    case ormix_capi::kErrNotAccessible: return ErrorReason::kNodeNotAccessible;
    // Any code not listed here carries no reason.
    default: return ErrorReason::kUnclassified;
  }
}

OrmixException::OrmixException(std::int32_t code, const std::wstring& message)
    : code_(code), reason_(reason_for_host_code(code)), message_(wide_to_utf8(message)) {}
