#include "values/transfer_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Sizes are rounded up to a power of two from 4 KB on, so that a returned buffer fits every later
// request of its class.
constexpr std::size_t kSmallestClass = 12;  // 4 KB
constexpr std::size_t kClasses = 40;
// Buffers of this size and more are mapped pages of their own: unmapping gives them back to the
// system at once, and pages that are never written are never made.
constexpr std::size_t kMappedFrom = std::size_t{128} << 10;
// Every buffer starts with a header that holds its size class; the usable part follows, aligned
// for any record the handler keeps there.
constexpr std::size_t kHeader = 64;

std::size_t classOf(std::size_t bytes) {
  const std::size_t rounded = std::bit_ceil(std::max<std::size_t>(bytes, std::size_t{1} << kSmallestClass));
  return static_cast<std::size_t>(std::countr_zero(rounded));
}

std::byte* allocate(std::size_t sizeClass) {
  const std::size_t bytes = (std::size_t{1} << sizeClass) + kHeader;
  std::byte* base = nullptr;
  if (bytes >= kMappedFrom) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    base = static_cast<std::byte*>(p);
  } else {
    base = static_cast<std::byte*>(::operator new(bytes, std::align_val_t{kHeader}));
  }
  *reinterpret_cast<std::size_t*>(base) = sizeClass;
  return base + kHeader;
}

void deallocate(std::byte* buffer) {
  std::byte* base = buffer - kHeader;
  const std::size_t sizeClass = *reinterpret_cast<const std::size_t*>(base);
  const std::size_t bytes = (std::size_t{1} << sizeClass) + kHeader;
  if (bytes >= kMappedFrom) {
    munmap(base, bytes);
  } else {
    ::operator delete(base, std::align_val_t{kHeader});
  }
}

struct Pool {
  std::mutex mutex;
  std::vector<std::byte*> free[kClasses];
  std::size_t freeBytes = 0;
  std::size_t freeCount = 0;
  std::size_t capacity = TransferBufferPool::kDefaultCapacity;

  // Frees waiting buffers, largest first, until at most `limit` bytes wait. Called with the lock.
  void shrinkTo(std::size_t limit) {
    for (std::size_t c = kClasses; c-- > 0 && freeBytes > limit;) {
      while (!free[c].empty() && freeBytes > limit) {
        deallocate(free[c].front());
        free[c].erase(free[c].begin());
        freeBytes -= std::size_t{1} << c;
        --freeCount;
      }
    }
  }
};

// Never destroyed: handlers may return buffers while the process ends.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

std::byte* TransferBufferPool::acquire(std::size_t bytes) {
  const std::size_t sizeClass = classOf(bytes);
  Pool& p = pool();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    auto& list = p.free[sizeClass];
    if (!list.empty()) {
      std::byte* buffer = list.back();
      list.pop_back();
      p.freeBytes -= std::size_t{1} << sizeClass;
      --p.freeCount;
      return buffer;
    }
  }
  return allocate(sizeClass);
}

void TransferBufferPool::release(std::byte* buffer) {
  if (buffer == nullptr) return;
  const std::size_t sizeClass = *reinterpret_cast<const std::size_t*>(buffer - kHeader);
  const std::size_t bytes = std::size_t{1} << sizeClass;
  Pool& p = pool();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.freeBytes + bytes <= p.capacity) {
      p.free[sizeClass].push_back(buffer);
      p.freeBytes += bytes;
      ++p.freeCount;
      return;
    }
  }
  deallocate(buffer);
}

std::size_t TransferBufferPool::sizeOf(const std::byte* buffer) {
  return std::size_t{1} << *reinterpret_cast<const std::size_t*>(buffer - kHeader);
}

std::size_t TransferBufferPool::freeCount() {
  std::lock_guard<std::mutex> lock(pool().mutex);
  return pool().freeCount;
}

std::size_t TransferBufferPool::freeBytes() {
  std::lock_guard<std::mutex> lock(pool().mutex);
  return pool().freeBytes;
}

std::size_t TransferBufferPool::setCapacity(std::size_t bytes) {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  const std::size_t old = p.capacity;
  p.capacity = bytes;
  p.shrinkTo(bytes);
  return old;
}

void TransferBufferPool::trim() {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.shrinkTo(0);
}
