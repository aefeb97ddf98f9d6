// Reading text results of the host through a HostString record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/ormix_interface.h"

namespace ormix_project {

// Calls `call(record)` with a record pointing at a zeroed wide buffer of `capacity` characters and
// returns the text the host wrote: the first (reported length - 1) characters, never more than the
// buffer holds and never past a terminating zero. When the host reports a text longer than the
// buffer, the buffer is enlarged to the reported length and the call is made once more, so that a
// long name is never cut. `call` passes the host's status to handle_error (it throws on failure).
template <class Call>
std::wstring read_host_text(std::size_t capacity, Call&& call) {
  std::vector<wchar_t> buffer;
  ormixifc_2_21::HostString record{};
  for (int attempt = 0; attempt < 2; ++attempt) {
    buffer.assign(capacity, L'\0');
    record = {};
    record.length = static_cast<std::int32_t>(capacity);
    record.data = buffer.data();
    call(record);
    if (record.length <= static_cast<std::int32_t>(capacity)) break;
    capacity = static_cast<std::size_t>(record.length);
  }
  // Room for the terminator: at most capacity - 1 characters are text.
  std::size_t n = record.length > 0 ? static_cast<std::size_t>(record.length - 1) : 0;
  n = std::min(n, capacity > 0 ? capacity - 1 : 0);
  const auto end = std::find(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n), L'\0');
  return std::wstring(buffer.begin(), end);
}

}  // namespace ormix_project
