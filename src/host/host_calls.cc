#include "host/host_calls.h"

#include <iterator>
#include <memory>

namespace ormixifc_2_21::detail {

void HostCallState::keep(std::thread::id thread, SavedLastError record) {
  record.order = ++order;
  saved.insert_or_assign(thread, std::move(record));
  if (saved.size() <= kMaxSaved) return;
  const std::uint64_t oldestKept = order - kMaxSaved / 2;
  for (auto it = saved.begin(); it != saved.end();) {
    it = it->second.order <= oldestKept ? saved.erase(it) : std::next(it);
  }
}

// Both live until the process ends (never destroyed): threads still calling the host while the
// process exits find them intact.
std::recursive_mutex& hostCallMutex() {
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

HostCallState& hostCallState(const void* library) {
  static auto* states = new std::unordered_map<const void*, std::unique_ptr<HostCallState>>;
  std::unique_ptr<HostCallState>& state = (*states)[library];
  if (!state) state = std::make_unique<HostCallState>();
  return *state;
}

}  // namespace ormixifc_2_21::detail
