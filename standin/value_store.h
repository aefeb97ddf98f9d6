// The data of one identifier: values by tuple, with O(1) amortised assignment and lookup and an
// ordered view for iteration.
//
// Values live in slots (packed tuples plus a parallel array of numbers or texts); an open
// addressing table maps a tuple to its slot. Erasing moves the last slot into the hole. The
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

  // The slot at a position of the ordered view, and the first position whose tuple is not below
  // `tuple`. Both build the view when a change made it stale.
  std::size_t slotAt(std::size_t position) const;
  std::size_t lowerBound(const std::int32_t* tuple) const;

  static int compare(const std::int32_t* a, const std::int32_t* b, int dimension);

 private:
  std::uint64_t hashOf(const std::int32_t* tuple) const;
  bool sameTuple(std::size_t slot, const std::int32_t* tuple) const;
  std::size_t probe(const std::int32_t* tuple) const;  // table position holding the tuple, or npos
  std::size_t newSlot(const std::int32_t* tuple);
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
  std::vector<std::uint32_t> table_;  // slot + 1; 0 marks a free cell; size is a power of two
  bool slotsAscending_ = true;        // slot order is tuple order
  mutable bool orderValid_ = false;
  mutable std::vector<std::uint32_t> order_;
};

}  // namespace standin
