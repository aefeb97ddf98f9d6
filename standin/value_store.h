// The data of one identifier: values by tuple, with O(1) amortised assignment and lookup and an
// ordered view for iteration.
//
// Values live in slots (packed tuples plus a parallel array of numbers or texts); an open
// addressing table maps a tuple to its slot. Each table cell keeps the tuple's key next to the
// slot: the tuple itself packed into 64 bits for up to two indices, else a 64-bit hash, so that a
// probe rarely touches the tuples. Erasing moves the last slot into the hole. The
// ordered view (slots in ascending tuple order, compared as signed 32-bit numbers position by
// position) is built once after a change and reused by every iteration until the next change;
// while values arrive in ascending order and nothing is erased, the slot order is already the
// tuple order and no sorting happens at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "text.h"

namespace standin {

class ValueStore {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  ValueStore(int dimension, bool text);
  ValueStore(const ValueStore&) = delete;
  ValueStore& operator=(const ValueStore&) = delete;

  int dimension() const { return dim_; }
  bool isText() const { return text_; }
  std::size_t size() const { return count_; }

  std::size_t find(const std::int32_t* tuple) const;
  // The slot of `tuple`, made (with a zero number or an empty text) when it has none; `made`
  // tells which.
  std::size_t upsert(const std::int32_t* tuple, bool& made);
  void putNumber(const std::int32_t* tuple, double value);
  void putText(const std::int32_t* tuple, Text value);
  bool erase(const std::int32_t* tuple);
  void clear();
  // Keeps the slots for which `keep` is true, in their order.
  void retain(const std::function<bool(std::size_t slot)>& keep);

  const std::int32_t* tupleAt(std::size_t slot) const { return tuples_.data() + slot * static_cast<std::size_t>(dim_); }
  double numberAt(std::size_t slot) const { return numbers_[slot]; }
  const Text& textAt(std::size_t slot) const { return texts_[slot]; }
  void setNumberAt(std::size_t slot, double value) { numbers_[slot] = value; }
  void setTextAt(std::size_t slot, Text value) { texts_[slot] = std::move(value); }

  // The slot at a position of the ordered view, and the first position whose tuple is not below
  // `tuple`. Both build the view when a change made it stale.
  std::size_t slotAt(std::size_t position) const;
  std::size_t lowerBound(const std::int32_t* tuple) const;

  static int compare(const std::int32_t* a, const std::int32_t* b, int dimension);

 private:
  struct Cell {
    std::uint64_t key;
    std::uint32_t slot;  // slot + 1; 0 marks a free cell
  };

  std::uint64_t keyOf(const std::int32_t* tuple) const;
  static std::size_t home(std::uint64_t key, std::size_t mask);
  bool matches(const Cell& cell, std::uint64_t key, const std::int32_t* tuple) const;
  std::size_t probe(const std::int32_t* tuple) const;  // table position holding the tuple, or npos
  void grow();
  void rebuildTable();
  void removeTableEntry(std::size_t position);
  void ensureOrder() const;

  int dim_;
  bool text_;
  std::size_t count_ = 0;
  std::vector<std::int32_t> tuples_;
  std::vector<double> numbers_;
  std::vector<Text> texts_;
  bool exactKeys_;              // the key is the tuple itself
  std::vector<Cell> table_;     // size is a power of two, at most half full
  bool slotsAscending_ = true;  // slot order is tuple order
  mutable bool orderValid_ = false;
  mutable std::vector<std::uint32_t> order_;
};

}  // namespace standin
