#include "values/ormix_exception.h"

#include "values/text_conversion.h"

OrmixException::OrmixException(std::int32_t code, const std::wstring& message)
    : code_(code), message_(wide_to_utf8(message)) {}
