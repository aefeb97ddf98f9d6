/*
 * Numbers root-set elements by name, keeps each set's members as one byte per element number with
 * a cached ascending list, and looks up and labels elements through the root's numbering.
 */
#include "model.h"

namespace standin {

int ElementNames::add(const Text& name) {
  // emplace leaves an existing entry alone, so a known name keeps its number: after adding a and
  // b, add(a) returns 1 and size stays 2.
  const auto [it, inserted] = index_.emplace(name, size() + 1);
  if (inserted) names_.push_back(name);
  return it->second;
}

void ElementNames::rename(int element, const Text& name) {
  Text& old = names_[static_cast<std::size_t>(element - 1)];
  index_.erase(old);
  old = name;
  index_.emplace(name, element);
}

bool Membership::add(int element) {
  if (element <= 0) return false;
  const auto e = static_cast<std::size_t>(element);
  // Slot 0 stays unused because numbers start at 1; growth at least doubles, so rising additions
  // resize rarely.
  if (e >= bits_.size()) bits_.resize(std::max(e + 1, bits_.size() * 2), 0);
  if (bits_[e]) return false;
  bits_[e] = 1;
  ++count_;
  // Appending a larger element keeps the order valid.
  if (orderValid_ && (ordered_.empty() || ordered_.back() < element))
    ordered_.push_back(element);
  else
    orderValid_ = false;
  return true;
}

bool Membership::remove(int element) {
  if (!contains(element)) return false;
  bits_[static_cast<std::size_t>(element)] = 0;
  --count_;
  ++removals_;
  // Dropping the largest member keeps the cached order; any other removal marks it for rebuilding.
  if (orderValid_ && !ordered_.empty() && ordered_.back() == element)
    ordered_.pop_back();
  else
    orderValid_ = false;
  return true;
}

void Membership::clear() {
  // A clear counts as one removal however many members left.
  if (count_ > 0) ++removals_;
  bits_.clear();
  count_ = 0;
  ordered_.clear();
  orderValid_ = true;
}

const std::vector<int>& Membership::ordered() const {
  // Rebuilds by scanning the bytes upward, so the list is ascending; the cache is mutable so a
  // const reader can refresh it.
  if (!orderValid_) {
    ordered_.clear();
    ordered_.reserve(static_cast<std::size_t>(count_));
    for (std::size_t e = 1; e < bits_.size(); ++e) {
      if (bits_[e]) ordered_.push_back(static_cast<int>(e));
    }
    orderValid_ = true;
  }
  return ordered_;
}

bool Identifier::isReadOnlySet() const {
  switch (kind) {
    case IdKind::Calendar: return true;
    case IdKind::Set: return readOnly;
    case IdKind::Index: return set != nullptr && set->isReadOnlySet();
    default: return false;
  }
}

int memberElement(Identifier& set, const Text& name) {
  const int e = set.root->names->find(name);
  // 0 covers both a name the root does not know and one outside this set.
  return e != 0 && set.members.contains(e) ? e : 0;
}

Text elementLabel(const Identifier& set, int element) {
  if (set.root != nullptr && set.root->names && set.root->names->isNumbered(element)) {
    return quote(set.root->names->name(element));
  }
  return std::to_wstring(element);
}

}  // namespace standin
