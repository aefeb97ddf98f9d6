// Entry points that read, iterate and assign the values of identifiers.
#include <algorithm>
#include <string>
#include <vector>

#include "entries_internal.h"

namespace standin {

using namespace ormix_capi;

namespace {

// The number of values (a set's members) of the data.
std::size_t itemCount(Identifier& data) {
  // Set-like data counts its members; all other data counts the stored entries, which hold only
  // non-default values.
  return data.isSetLike() ? static_cast<std::size_t>(data.members.count()) : data.store->size();
}

// Scalars (dimension 0) may pass a null tuple, while indexed data needs one. On failure it reports
// the entry point's name, so the caller can return 0 at once.
bool needTuple(Identifier& data, const int* tuple, const wchar_t* entry) {
  if (tuple == nullptr && data.dimension() > 0) {
    return invalid(std::wstring(entry) + L": no tuple was given for " + quote(data.name) + L", which has " +
                   std::to_wstring(data.dimension()) + L" index(es)");
  }
  return true;
}

// Builds the label that writeText and readRecordText put in their messages. The " at <tuple>" part
// is added only for indexed data.
Text valueWhat(const Identifier& id, const std::int32_t* tuple) {
  return L"The value of " + quote(id.name) + (id.dimension() > 0 ? L" at " + tupleLabel(id, tuple) : Text());
}

// Starts or restarts the handle's iteration when it has not started or the data changed since.
std::size_t startIteration(Handle& h, Identifier& data) {
  // Set-like data is read straight from its members, with no refresh.
  if (!data.isSetLike()) refresh(data);
  // A changed version means the stored order may have shifted, so the old position would be
  // meaningless. Iteration then starts again from the first entry.
  if (!h.iterating || h.iterVersion != data.version) {
    h.iterating = true;
    h.iterVersion = data.version;
    h.position = 0;
  }
  return itemCount(data);
}

// Writes the tuple and value at `position` of the ordered view.
template <class Chr>
bool deliver(Identifier& data, std::size_t position, std::int32_t* tuple, HostValueT<Chr>& value) {
  // For a set-like identifier the value at an element is the element itself, so both the one-slot
  // tuple and value.i receive it.
  if (data.isSetLike()) {
    const int e = data.members.ordered()[position];
    tuple[0] = e;
    value.i = e;
    return true;
  }
  ValueStore& store = *data.store;
  // The position counts within the ordered view; slotAt maps it to the storage slot whose tuple
  // and value are read.
  const std::size_t slot = store.slotAt(position);
  std::copy_n(store.tupleAt(slot), data.dimension(), tuple);
  switch (data.storage) {
    // Text storage can fail, for example when the caller's buffer is too short. Each numeric case
    // always succeeds; kinds other than 1 are truncated to a 32-bit integer.
    case 4: return writeText(store.textAt(slot), value.data, value.text.length, valueWhat(data, store.tupleAt(slot)));
    case 1: value.d = store.numberAt(slot); return true;
    default: value.i = static_cast<std::int32_t>(store.numberAt(slot)); return true;
  }
}

// Finds the first position whose tuple is not below the given one. For set-like data only tuple[0]
// matters: with members {3, 7, 9} and tuple[0] = 5 the result is 1, the position of 7.
std::size_t lowerBound(Identifier& data, const std::int32_t* tuple) {
  if (data.isSetLike()) {
    const std::vector<int>& members = data.members.ordered();
    return static_cast<std::size_t>(std::lower_bound(members.begin(), members.end(), tuple[0]) - members.begin());
  }
  return data.store->lowerBound(tuple);
}

// Always returns false, so callers can return it directly as the entry point's 0.
bool noMoreValues(const Identifier& data) {
  return rt().fail(kErrNoMoreValues, L"No more values of " + quote(data.name));
}

// A value from a caller's record, checked against the identifier's storage.
template <class Chr>
bool readValue(Identifier& data, const std::int32_t* tuple, const HostValueT<Chr>& value, Incoming& out) {
  switch (data.storage) {
    case 1: out.number = value.d; return true;
    case 2: out.number = value.i; return true;
    case 3: {
      out.number = value.i;
      // Zero is always accepted, as the empty element, even when it is not in the range set.
      if (data.range != nullptr && value.i != 0 && !data.range->members.contains(value.i)) {
        return rt().fail(kErrInvalidValue,
                         L"Element " + elementLabel(*data.range, value.i) + L" is not in set " +
                             quote(data.range->name) + L", the range of " + quote(data.name) +
                             (data.dimension() > 0 ? L" (at " + tupleLabel(data, tuple) + L")" : Text()));
      }
      return true;
    }
    // Any storage other than 1, 2 or 3 is read as text from the record.
    default: return readRecordText(value.data, value.text.length, out.text, valueWhat(data, tuple));
  }
}

// Writes the value of a set-like identifier at element e: non-zero makes e a member, 0 removes it.
bool assignMembership(Identifier& set, int element, std::int32_t value) {
  return value != 0 ? addMember(set, element) : removeMember(set, element);
}

}  // namespace

// Default values are never stored: assigning the default erases the tuple. Returns true only when
// the store changed, so callers call touch just once per real change.
bool storeValue(Identifier& data, const std::int32_t* tuple, Incoming& in) {
  ValueStore& store = *data.store;
  bool made = false;
  if (data.storage == 4) {
    if (in.text == data.textDefault) return store.erase(tuple);
    const std::size_t slot = store.upsert(tuple, made);
    // An existing slot that already holds the same value reports no change, so the data's version
    // is left alone.
    if (!made && store.textAt(slot) == in.text) return false;
    store.setTextAt(slot, std::move(in.text));
    return true;
  }
  // Storage 3 always has 0 as its default, whatever numericDefault holds. Retrieve likewise
  // answers 0 for a missing tuple of that kind.
  const double def = data.storage == 3 ? 0.0 : data.numericDefault;
  if (in.number == def) return store.erase(tuple);
  const std::size_t slot = store.upsert(tuple, made);
  if (!made && store.numberAt(slot) == in.number) return false;
  store.setNumberAt(slot, in.number);
  return true;
}

template <class Chr>
int ValueEntries<Chr>::OrmixValueCard(int handle, int* card) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  Identifier& data = dataOf(*h);
  if (card == nullptr) return invalid(L"No place for the number of values of " + quote(data.name) + L" was given");
  // Refreshes before counting so the count matches what an iteration started now would see.
  if (!data.isSetLike()) refresh(data);
  *card = static_cast<int>(itemCount(data));
  return 1;
}

template <class Chr>
int ValueEntries<Chr>::OrmixValueResetHandle(int handle) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  // Clearing iterating makes the next Next call restart at position 0 even if the data's version
  // is unchanged.
  h->iterating = false;
  h->position = 0;
  return 1;
}

template <class Chr>
int ValueEntries<Chr>::OrmixValueSearch(int handle, int* tuple, Val* value) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  Identifier& data = dataOf(*h);
  if (!needTuple(data, tuple, L"OrmixValueSearch")) return 0;
  if (value == nullptr) return invalid(L"No value record was given for " + quote(data.name));
  const std::size_t count = startIteration(*h, data);
  // Search jumps to the first entry at or after the given tuple and overwrites the caller's tuple
  // with the entry it finds. The following Next continues after that entry.
  h->position = lowerBound(data, tuple);
  if (h->position >= count) return noMoreValues(data);
  if (!deliver(data, h->position, tuple, *value)) return 0;
  // Advances only after a successful delivery, so a failed text write returns the same entry on
  // the next call.
  ++h->position;
  return 1;
}

template <class Chr>
int ValueEntries<Chr>::OrmixValueNext(int handle, int* tuple, Val* value) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  Identifier& data = dataOf(*h);
  if (!needTuple(data, tuple, L"OrmixValueNext")) return 0;
  if (value == nullptr) return invalid(L"No value record was given for " + quote(data.name));
  const std::size_t count = startIteration(*h, data);
  if (h->position >= count) return noMoreValues(data);
  if (!deliver(data, h->position, tuple, *value)) return 0;
  ++h->position;
  return 1;
}

template <class Chr>
int ValueEntries<Chr>::OrmixValueNextMulti(int handle, int* count, int* tuples, Val* values) {
  Handle* h = dataHandle(handle);
  // Zeroes the count even for a bad handle, so the caller never reads a stale count.
  if (h == nullptr) {
    if (count != nullptr) *count = 0;
    return 0;
  }
  Identifier& data = dataOf(*h);
  if (count == nullptr) return invalid(L"No count was given for the values of " + quote(data.name));
  // On entry *count is the room in the arrays; on return it is the number of entries filled in.
  const int room = *count;
  *count = 0;
  if (room < 0) return invalid(L"Negative count " + std::to_wstring(room) + L" for the values of " + quote(data.name));
  // A room of 0 needs no arrays and returns 1 with a count of 0 without reporting the end.
  if (room > 0 && (values == nullptr || (tuples == nullptr && data.dimension() > 0))) {
    return invalid(L"No tuple or value array was given for the values of " + quote(data.name));
  }
  const std::size_t total = startIteration(*h, data);
  const int dim = data.dimension();
  int delivered = 0;
  while (delivered < room && h->position < total) {
    // Tuples are packed dim apiece. With dim 2, the third entry's tuple starts at tuples[4].
    if (!deliver(data, h->position, tuples + static_cast<std::ptrdiff_t>(delivered) * dim, values[delivered])) {
      *count = delivered;
      return 0;
    }
    ++h->position;
    ++delivered;
  }
  *count = delivered;
  // Only a call that had room but found nothing reports the end. A partial batch returns 1 with
  // the smaller count.
  if (delivered == 0 && room > 0) return noMoreValues(data);
  return 1;
}

template <class Chr>
int ValueEntries<Chr>::OrmixValueRetrieve(int handle, int* tuple, Val* value) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  Identifier& data = dataOf(*h);
  if (!needTuple(data, tuple, L"OrmixValueRetrieve")) return 0;
  if (value == nullptr) return invalid(L"No value record was given for " + quote(data.name));
  // checkTuple runs before any lookup, so a tuple outside the index sets fails instead of yielding
  // a default.
  if (!checkTuple(data, tuple)) return 0;
  if (data.isSetLike()) {
    value->i = data.members.contains(tuple[0]) ? tuple[0] : 0;
    return 1;
  }
  // Missing tuples answer the identifier's default: textDefault for text and numericDefault for
  // kinds 1 and 2.
  refresh(data);
  const ValueStore& store = *data.store;
  const std::size_t slot = store.find(tuple);
  switch (data.storage) {
    case 4:
      return writeText(slot != ValueStore::npos ? store.textAt(slot) : data.textDefault, value->data,
                       value->text.length, valueWhat(data, tuple));
    case 1: value->d = slot != ValueStore::npos ? store.numberAt(slot) : data.numericDefault; return 1;
    case 2:
      value->i = static_cast<std::int32_t>(slot != ValueStore::npos ? store.numberAt(slot) : data.numericDefault);
      return 1;
    default: value->i = slot != ValueStore::npos ? static_cast<std::int32_t>(store.numberAt(slot)) : 0; return 1;
  }
}

template <class Chr>
int ValueEntries<Chr>::OrmixValueAssign(int handle, int* tuple, Val* value) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  Identifier& data = dataOf(*h);
  if (!needTuple(data, tuple, L"OrmixValueAssign")) return 0;
  if (value == nullptr) return invalid(L"No value record was given for " + quote(data.name));
  // Writability and the tuple are checked before anything changes.
  if (!checkWritable(*h, data) || !checkTuple(data, tuple)) return 0;
  // For set-like identifiers the assigned value decides membership of tuple[0] rather than being
  // stored.
  if (data.isSetLike()) return assignMembership(data, tuple[0], value->i) ? 1 : 0;
  refresh(data);
  Incoming in;
  if (!readValue(data, tuple, *value, in)) return 0;
  // touch runs only when storeValue reports a real change.
  if (storeValue(data, tuple, in)) touch(data);
  return 1;
}

template <class Chr>
int ValueEntries<Chr>::OrmixValueAssignMulti(int handle, int count, int* tuples, Val* values) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  Identifier& data = dataOf(*h);
  if (count < 0)
    return invalid(L"Negative count " + std::to_wstring(count) + L" for the values of " + quote(data.name));
  // An empty batch succeeds without checking the arrays or writability.
  if (count == 0) return 1;
  if (values == nullptr || (tuples == nullptr && data.dimension() > 0)) {
    return invalid(L"No tuple or value array was given for the values of " + quote(data.name));
  }
  if (!checkWritable(*h, data)) return 0;
  const int dim = data.dimension();
  const auto n = static_cast<std::size_t>(count);
  auto tupleAt = [&](std::size_t i) -> const std::int32_t* { return tuples + i * static_cast<std::size_t>(dim); };

  if (data.isSetLike()) {
    // Check every element first, so that a refused batch changes nothing.
    for (std::size_t i = 0; i < n; ++i) {
      if (!checkTuple(data, tupleAt(i))) return 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!assignMembership(data, tupleAt(i)[0], values[i].i)) return 0;
    }
    return 1;
  }

  // Numeric batches first check every tuple and value, so a refused batch writes nothing.
  refresh(data);
  if (data.storage != 4) {
    // Numbers: check every tuple and value first, then store them straight from the records.
    std::vector<const Membership*> sets;
    for (const Identifier* index : data.indices) sets.push_back(&index->set->members);
    const Membership* range = data.range != nullptr ? &data.range->members : nullptr;
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t* t = tupleAt(i);
      for (int k = 0; k < dim; ++k) {
        // Membership is tested against the index sets collected above, one set per index position
        // k.
        if (!sets[static_cast<std::size_t>(k)]->contains(t[k])) {
          // Called only for its message, since the tuple is already known to be bad.
          checkTuple(data, t);  // names the element and its set
          return 0;
        }
      }
      // As in readValue, zero is allowed outside the range.
      if (range != nullptr && values[i].i != 0 && !range->contains(values[i].i)) {
        Incoming unused;
        readValue(data, t, values[i], unused);  // names the element and the range
        return 0;
      }
    }
    ValueStore& store = *data.store;
    const double def = data.storage == 3 ? 0.0 : data.numericDefault;
    bool changed = false;
    for (std::size_t i = 0; i < n; ++i) {
      // Kind 1 reads the double field; every other numeric kind reads the integer field.
      const double x = data.storage == 1 ? values[i].d : static_cast<double>(values[i].i);
      // As in storeValue, a default value erases its tuple, and an erase counts as a change.
      if (x == def) {
        changed = store.erase(tupleAt(i)) || changed;
        continue;
      }
      bool made = false;
      const std::size_t slot = store.upsert(tupleAt(i), made);
      // Rewrites a slot only when it is new or its value differs, so an identical batch leaves the
      // version untouched.
      if (made || store.numberAt(slot) != x) {
        store.setNumberAt(slot, x);
        changed = true;
      }
    }
    if (changed) touch(data);
    return 1;
  }
  // Text batches convert every record before storing any, so a bad value in any record fails the
  // batch before anything is written.
  std::vector<Incoming> incoming(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!checkTuple(data, tupleAt(i)) || !readValue(data, tupleAt(i), values[i], incoming[i])) return 0;
  }
  bool changed = false;
  // The || puts storeValue first, so every record is stored even after an earlier one has set
  // changed.
  for (std::size_t i = 0; i < n; ++i) changed = storeValue(data, tupleAt(i), incoming[i]) || changed;
  if (changed) touch(data);
  return 1;
}

// Instantiates the wide and narrow forms of the entry points.
template struct ValueEntries<wchar_t>;
template struct ValueEntries<char>;

}  // namespace standin
