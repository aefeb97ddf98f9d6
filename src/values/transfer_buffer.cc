#include "values/transfer_buffer.h"

std::vector<std::unique_ptr<std::byte[]>>& TransferBufferPool::freeList() {
  // Emptied (and its buffers freed) when the process exits.
  static std::vector<std::unique_ptr<std::byte[]>> list;
  return list;
}

std::byte* TransferBufferPool::acquire() {
  auto& list = freeList();
  if (list.empty()) return new std::byte[transfer_buffer::kBytes]();
  std::byte* buffer = list.back().release();
  list.pop_back();
  return buffer;
}

void TransferBufferPool::release(std::byte* buffer) {
  if (buffer == nullptr) return;
  freeList().emplace_back(buffer);
}

std::size_t TransferBufferPool::freeCount() { return freeList().size(); }
