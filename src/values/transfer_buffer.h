// The transfer buffer of a buffered handler and the process-wide pool that recycles them.
//
// One buffer holds one batch: element numbers waiting to join a set, tuples packed by the
// identifier's free dimension, 16-byte value records and the string storage that text records
// point into. Buffers are large (4,345,856 bytes), so they are made once and reused by later
// handlers; they are never returned to the system while the process runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace transfer_buffer {

inline constexpr std::size_t kSlots = 1024;          // values (and elements) per buffer
inline constexpr std::size_t kMaxTupleLength = 32;   // element numbers per tuple at most
inline constexpr std::size_t kStringCharacters = 1048576;  // string storage, in wide characters

inline constexpr std::size_t kElementOffset = 0;
inline constexpr std::size_t kTupleOffset = kElementOffset + kSlots * sizeof(std::int32_t);           // 4096
inline constexpr std::size_t kValueOffset = kTupleOffset + kSlots * kMaxTupleLength * sizeof(std::int32_t);  // 135168
inline constexpr std::size_t kStringOffset = kValueOffset + kSlots * 16;                               // 151552
inline constexpr std::size_t kBytes = kStringOffset + kStringCharacters * sizeof(wchar_t);            // 4345856

static_assert(kTupleOffset == 4096 && kValueOffset == 135168 && kStringOffset == 151552 && kBytes == 4345856);

}  // namespace transfer_buffer

// Process-wide list of free transfer buffers. Not thread-safe: used under the interpreter lock.
class TransferBufferPool {
 public:
  // The most recently returned buffer, or a new zero-filled one.
  static std::byte* acquire();
  // Puts a buffer obtained from acquire() back on the list.
  static void release(std::byte* buffer);
  // Number of buffers waiting on the list.
  static std::size_t freeCount();

 private:
  static std::vector<std::unique_ptr<std::byte[]>>& freeList();
};
