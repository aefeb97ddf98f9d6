// Rows of an import that hold the same tuple (duplicate_rows.h).
#include "tables/duplicate_rows.h"

#include <cstring>
#include <string>
#include <unordered_map>

namespace ormix_tables {

namespace {

// A code's place in the ascending order: existing elements by number, then new names (negative
// codes -1, -2, ...) in the order they first occur.
std::uint32_t orderKey(std::int32_t code) {
  return code >= 0 ? static_cast<std::uint32_t>(code) : 0x80000000u | static_cast<std::uint32_t>(-(code + 1));
}

// -1, 0 or 1 as row a's tuple is below, equal to or above row b's.
int compareRows(const std::vector<const std::int32_t*>& codes, std::size_t a, std::size_t b) {
  for (const std::int32_t* c : codes) {
    const std::uint32_t x = orderKey(c[a]);
    const std::uint32_t y = orderKey(c[b]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

template <class Key, class MakeKey>
std::optional<RowPair> findByHash(std::int64_t rows, const std::uint8_t* alive, MakeKey&& makeKey) {
  std::unordered_map<Key, std::int64_t> seen;
  seen.reserve(static_cast<std::size_t>(rows));
  for (std::int64_t r = 0; r < rows; ++r) {
    const auto i = static_cast<std::size_t>(r);
    if (alive != nullptr && alive[i] == 0) continue;
    const auto [at, added] = seen.try_emplace(makeKey(i), r);
    if (!added) return RowPair{at->second, r};
  }
  return std::nullopt;
}

}  // namespace

std::optional<RowPair> findDuplicateRows(const std::vector<const std::int32_t*>& codes, std::int64_t rows,
                                         const std::uint8_t* alive) {
  // The tuples usually ascend: then equal ones are neighbours, and one pass finds them.
  bool ascending = true;
  std::int64_t previous = -1;
  for (std::int64_t r = 0; r < rows; ++r) {
    const auto i = static_cast<std::size_t>(r);
    if (alive != nullptr && alive[i] == 0) continue;
    if (previous >= 0) {
      const int order = compareRows(codes, static_cast<std::size_t>(previous), i);
      if (order == 0) return RowPair{previous, r};
      if (order > 0) {
        ascending = false;
        break;
      }
    }
    previous = r;
  }
  if (ascending) return std::nullopt;

  if (codes.size() <= 2) {
    return findByHash<std::uint64_t>(rows, alive, [&](std::size_t i) {
      std::uint64_t key = 0;
      for (const std::int32_t* c : codes) key = (key << 32) | orderKey(c[i]);
      return key;
    });
  }
  return findByHash<std::string>(rows, alive, [&](std::size_t i) {
    std::string key(codes.size() * sizeof(std::int32_t), '\0');
    for (std::size_t u = 0; u < codes.size(); ++u)
      std::memcpy(key.data() + u * sizeof(std::int32_t), &codes[u][i], sizeof(std::int32_t));
    return key;
  });
}

}  // namespace ormix_tables
