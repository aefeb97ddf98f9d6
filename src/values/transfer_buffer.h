// The transfer buffers of buffered handlers and the process-wide pool that recycles them.
//
// A handler's buffer holds one batch: element numbers waiting to join a set, tuples packed by the
// identifier's free dimension and 16-byte value records; a text identifier has a second buffer for
// the string storage that its text records point into. Each buffer is sized to what its handler
// needs (a one-index numeric identifier takes about 24 KB, not the 4 MB of a full text batch) and
// is handed out without being cleared: the handler writes every record before it is used.
//
// Returned buffers wait in the pool for the next handler, up to a total number of bytes (the pool's
// capacity); what does not fit is given back to the system at once, so a call that made many
// handlers leaves at most that much behind. The pool is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace transfer_buffer {

inline constexpr std::size_t kSlots = 1024;                // values (and elements) per batch
inline constexpr std::size_t kMaxTupleLength = 32;         // element numbers per tuple at most
inline constexpr std::size_t kStringCharacters = 1048576;  // string storage of a full text batch, wide characters
inline constexpr std::size_t kValueRecordBytes = 16;

// Where the areas of one handler's buffer lie: elements at 0, then the tuples of a batch packed by
// the free dimension, then the value records (16-byte aligned).
struct Layout {
  std::size_t tupleOffset = 0;
  std::size_t valueOffset = 0;
  std::size_t bytes = 0;
};

constexpr Layout layoutFor(std::size_t freeDimension) {
  Layout l;
  l.tupleOffset = kSlots * sizeof(std::int32_t);
  const std::size_t tuples = kSlots * (freeDimension == 0 ? 1 : freeDimension) * sizeof(std::int32_t);
  l.valueOffset = (l.tupleOffset + tuples + 15) / 16 * 16;
  l.bytes = l.valueOffset + kSlots * kValueRecordBytes;
  return l;
}

// The largest buffer a handler asks for: the tuples of 32 indices, or a full text batch.
inline constexpr std::size_t kLargestBytes = kStringCharacters * sizeof(wchar_t);

}  // namespace transfer_buffer

// Process-wide pool of transfer buffers.
class TransferBufferPool {
 public:
  // The pool keeps returned buffers up to this many bytes in total by default.
  static constexpr std::size_t kDefaultCapacity = std::size_t{16} << 20;

  // A buffer of at least `bytes` bytes, not cleared: a waiting one of that size class (the most
  // recently returned first), else a new one. Throws std::bad_alloc when memory runs out.
  static std::byte* acquire(std::size_t bytes);
  // Returns a buffer from acquire(): kept for reuse while the pool's capacity allows, else freed.
  static void release(std::byte* buffer);
  // The usable size of a buffer from acquire() (its size class, at least what was asked).
  static std::size_t sizeOf(const std::byte* buffer);

  // Buffers and bytes waiting in the pool.
  static std::size_t freeCount();
  static std::size_t freeBytes();
  // Sets the most bytes the pool keeps (freeing waiting buffers beyond it) and returns the old one.
  static std::size_t setCapacity(std::size_t bytes);
  // Frees every waiting buffer.
  static void trim();
};
