/*
 * Stores one value per tuple of dim_ int32 elements, either numbers or texts as chosen at
 * construction. Values live in dense slots: tuples_ holds dim_ elements per slot, and numbers_ or
 * texts_ holds the value at the same index. An open-addressing table with linear probing maps a
 * tuple's key to its slot plus one, with 0 marking an empty cell, and is kept at most half full.
 * Erasing moves the last slot into the hole, so slot order is not tuple order in general;
 * ensureOrder builds a sorted permutation on demand, which slotAt and lowerBound read through.
 */
#include "value_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace standin {

// With at most two elements the tuple fits its 64-bit key exactly, so equal keys mean equal tuples
// and matches needs no tuple comparison. The table size stays a power of two, which the mask
// arithmetic relies on.
ValueStore::ValueStore(int dimension, bool text) : dim_(dimension), text_(text), exactKeys_(dimension <= 2) {
  table_.assign(16, Cell{0, 0});
}

// Lexicographic, signed comparison: (1, 5) sorts before (2, 0).
int ValueStore::compare(const std::int32_t* a, const std::int32_t* b, int dimension) {
  for (int k = 0; k < dimension; ++k) {
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  }
  return 0;
}

std::uint64_t ValueStore::keyOf(const std::int32_t* tuple) const {
  if (exactKeys_) {
    std::uint64_t key = 0;
    // Exact key: (3, 7) gives 3 << 32 | 7, and a tuple of dimension 0 gives 0.
    for (int k = 0; k < dim_; ++k) key = (key << 32) | static_cast<std::uint32_t>(tuple[k]);
    return key;
  }
  // Longer tuples are mixed into a hash that can collide; matches then compares the stored tuple
  // as well.
  std::uint64_t h = 0x9E3779B97F4A7C15ull;
  for (int k = 0; k < dim_; ++k) {
    h ^= static_cast<std::uint32_t>(tuple[k]);
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  return h;
}

std::size_t ValueStore::home(std::uint64_t key, std::size_t mask) {
  // Scrambles the key so that nearby exact keys, such as consecutive elements, land in distant
  // cells; the mask then keeps the low bits.
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDull;
  key ^= key >> 33;
  key *= 0xC4CEB9FE1A85EC53ull;
  key ^= key >> 33;
  return static_cast<std::size_t>(key) & mask;
}

bool ValueStore::matches(const Cell& cell, std::uint64_t key, const std::int32_t* tuple) const {
  if (cell.key != key) return false;
  return exactKeys_ ||
         std::memcmp(tupleAt(cell.slot - 1), tuple, static_cast<std::size_t>(dim_) * sizeof(std::int32_t)) == 0;
}

std::size_t ValueStore::probe(const std::int32_t* tuple) const {
  const std::size_t mask = table_.size() - 1;
  const std::uint64_t key = keyOf(tuple);
  // The loop ends because the table always keeps an empty cell, since upsert holds it at most half
  // full.
  for (std::size_t pos = home(key, mask);; pos = (pos + 1) & mask) {
    const Cell& cell = table_[pos];
    if (cell.slot == 0) return npos;
    if (matches(cell, key, tuple)) return pos;
  }
}

std::size_t ValueStore::find(const std::int32_t* tuple) const {
  const std::size_t pos = probe(tuple);
  // Cells store slot + 1 so that 0 can mean empty.
  return pos == npos ? npos : table_[pos].slot - 1;
}

void ValueStore::rebuildTable() {
  std::fill(table_.begin(), table_.end(), Cell{0, 0});
  const std::size_t mask = table_.size() - 1;
  // Slots hold distinct tuples, so each goes into the first free cell from its home without a
  // match check.
  for (std::size_t slot = 0; slot < count_; ++slot) {
    const std::uint64_t key = keyOf(tupleAt(slot));
    std::size_t pos = home(key, mask);
    while (table_[pos].slot != 0) pos = (pos + 1) & mask;
    table_[pos] = Cell{key, static_cast<std::uint32_t>(slot + 1)};
  }
}

void ValueStore::grow() {
  table_.assign(table_.size() * 2, Cell{0, 0});
  rebuildTable();
}

std::size_t ValueStore::upsert(const std::int32_t* tuple, bool& made) {
  // Growth comes before the probe so the cell found stays valid. With 16 cells, adding the 9th
  // tuple gives 18 > 16, and the table doubles to 32.
  if ((count_ + 1) * 2 > table_.size()) grow();
  const std::size_t mask = table_.size() - 1;
  const std::uint64_t key = keyOf(tuple);
  std::size_t pos = home(key, mask);
  for (;; pos = (pos + 1) & mask) {
    const Cell& cell = table_[pos];
    if (cell.slot == 0) break;
    if (matches(cell, key, tuple)) {
      made = false;
      return cell.slot - 1;
    }
  }
  made = true;
  // A new tuple always takes the next slot at the end.
  const std::size_t slot = count_++;
  // slotsAscending_ stays true only while each new tuple is greater than the one in the previous
  // slot, which lets ensureOrder skip sorting.
  if (slotsAscending_ && slot > 0 && compare(tupleAt(slot - 1), tuple, dim_) >= 0) slotsAscending_ = false;
  tuples_.insert(tuples_.end(), tuple, tuple + dim_);
  // The new value starts as 0 or empty text; putNumber and putText then overwrite it.
  if (text_)
    texts_.emplace_back();
  else
    numbers_.push_back(0.0);
  table_[pos] = Cell{key, static_cast<std::uint32_t>(slot + 1)};
  orderValid_ = false;
  return slot;
}

void ValueStore::putNumber(const std::int32_t* tuple, double value) {
  bool made = false;
  numbers_[upsert(tuple, made)] = value;
}

void ValueStore::putText(const std::int32_t* tuple, Text value) {
  bool made = false;
  texts_[upsert(tuple, made)] = std::move(value);
}

// Backward-shift deletion keeps linear probing free of tombstones.
void ValueStore::removeTableEntry(std::size_t position) {
  const std::size_t mask = table_.size() - 1;
  std::size_t hole = position;
  for (std::size_t next = (hole + 1) & mask; table_[next].slot != 0; next = (next + 1) & mask) {
    const std::size_t from = home(table_[next].key, mask);
    // Move the entry into the hole when its home does not lie cyclically in (hole, next].
    const bool homeBetween = hole <= next ? (from > hole && from <= next) : (from > hole || from <= next);
    // Example with 16 cells: with hole 3, an entry at 4 whose home is 4 stays, while one at 5
    // whose home is 2 moves into 3, and 5 becomes the hole. For a wrapped range such as hole 14
    // and next 1, homes 15, 0 and 1 stay.
    if (!homeBetween) {
      table_[hole] = table_[next];
      hole = next;
    }
  }
  table_[hole] = Cell{0, 0};
}

bool ValueStore::erase(const std::int32_t* tuple) {
  const std::size_t pos = probe(tuple);
  if (pos == npos) return false;
  const std::size_t slot = table_[pos].slot - 1;
  removeTableEntry(pos);
  const std::size_t last = count_ - 1;
  if (slot != last) {
    // The last slot moves into the hole; its table cell follows it.
    const std::size_t lastPos = probe(tupleAt(last));
    // The last tuple's cell is still in the table, so probe finds it; only its slot number
    // changes.
    table_[lastPos].slot = static_cast<std::uint32_t>(slot + 1);
    std::copy_n(tupleAt(last), dim_,
                tuples_.begin() + static_cast<std::ptrdiff_t>(slot * static_cast<std::size_t>(dim_)));
    if (text_)
      texts_[slot] = std::move(texts_[last]);
    else
      numbers_[slot] = numbers_[last];
    // A tuple from the end now sits earlier, so slot order can no longer be assumed ascending.
    slotsAscending_ = false;
  }
  tuples_.resize(last * static_cast<std::size_t>(dim_));
  if (text_)
    texts_.pop_back();
  else
    numbers_.pop_back();
  count_ = last;
  orderValid_ = false;
  return true;
}

void ValueStore::clear() {
  count_ = 0;
  tuples_.clear();
  numbers_.clear();
  texts_.clear();
  // Back to the starting 16 empty cells; an empty store is trivially ascending.
  table_.assign(16, Cell{0, 0});
  slotsAscending_ = true;
  orderValid_ = false;
}

void ValueStore::retain(const std::function<bool(std::size_t)>& keep) {
  std::size_t kept = 0;
  // Compaction keeps the surviving slots in their relative order, so slotsAscending_ stays valid.
  for (std::size_t slot = 0; slot < count_; ++slot) {
    if (!keep(slot)) continue;
    if (kept != slot) {
      std::copy_n(tupleAt(slot), dim_,
                  tuples_.begin() + static_cast<std::ptrdiff_t>(kept * static_cast<std::size_t>(dim_)));
      if (text_)
        texts_[kept] = std::move(texts_[slot]);
      else
        numbers_[kept] = numbers_[slot];
    }
    ++kept;
  }
  // When nothing was removed, slot numbers are unchanged and the table is left as it is.
  if (kept == count_) return;
  count_ = kept;
  tuples_.resize(kept * static_cast<std::size_t>(dim_));
  if (text_)
    texts_.resize(kept);
  else
    numbers_.resize(kept);
  // Slot numbers have shifted, so every cell is rebuilt.
  rebuildTable();
  orderValid_ = false;
}

void ValueStore::ensureOrder() const {
  if (orderValid_) return;
  order_.clear();
  // When slots are already ascending, order_ stays empty and slotAt maps each position to itself.
  if (!slotsAscending_) {
    order_.resize(count_);
    if (dim_ <= 2) {
      // Pack the tuple into one unsigned key that sorts like the signed tuple.
      std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(count_);
      for (std::size_t slot = 0; slot < count_; ++slot) {
        const std::int32_t* t = tupleAt(slot);
        std::uint64_t key = 0;
        // Flipping the sign bit makes unsigned order follow signed order: -1 becomes 0x7FFFFFFF
        // and sorts before 0, which becomes 0x80000000. Tuples are distinct, so no two keys tie.
        for (int k = 0; k < dim_; ++k) key = (key << 32) | (static_cast<std::uint32_t>(t[k]) ^ 0x80000000u);
        keyed[slot] = {key, static_cast<std::uint32_t>(slot)};
      }
      std::sort(keyed.begin(), keyed.end());
      for (std::size_t i = 0; i < count_; ++i) order_[i] = keyed[i].second;
    } else {
      // Longer tuples sort a permutation of slots with compare.
      for (std::size_t i = 0; i < count_; ++i) order_[i] = static_cast<std::uint32_t>(i);
      std::sort(order_.begin(), order_.end(),
                [this](std::uint32_t a, std::uint32_t b) { return compare(tupleAt(a), tupleAt(b), dim_) < 0; });
    }
  }
  orderValid_ = true;
}

std::size_t ValueStore::slotAt(std::size_t position) const {
  ensureOrder();
  // A position counts from 0 in tuple order; ensureOrder runs first, so order_ is current when
  // read.
  return slotsAscending_ ? position : order_[position];
}

std::size_t ValueStore::lowerBound(const std::int32_t* tuple) const {
  ensureOrder();
  // Binary search over positions in tuple order for the first tuple not less than the given one;
  // gives count_ when all are smaller. Example: with (1), (4), (9) stored, searching for (5) gives
  // 2.
  std::size_t lo = 0, hi = count_;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (compare(tupleAt(slotAt(mid)), tuple, dim_) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace standin
