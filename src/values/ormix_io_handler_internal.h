// Shared by the files of OrmixIOHandler: the process-wide host interface and reading its text records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>

#include "host/ormix_factory.h"

namespace io_handler_internal {

using Host = ormixifc_2_21::iOrmixT<wchar_t>;
using HostString = ormixifc_2_21::HostString;

// The interface object every handler calls; null while no host is attached.
inline Host* host() { return OrmixFactory::getOrmix().get(); }

// Characters of the buffer for an identifier's name.
inline constexpr std::int32_t kIdentifierNameCapacity = 1024;

// Reads a host text record's result: at most min(capacity, length - 1) characters, never past
// the first NUL.
inline std::wstring recordText(const wchar_t* buffer, std::int32_t capacity) {
  return std::wstring(buffer, wcsnlen(buffer, static_cast<std::size_t>(capacity)));
}

}  // namespace io_handler_internal
