/*
 * Keeps the state of the one open project in the Runtime singleton: its model, the handles given
 * out on it, live counts per handle kind, a bounded journal and queued injections. Handle lookups
 * report through Runtime::fail and return nullptr on error. Set edits keep subset chains
 * consistent: an added element enters every superset, a removed or cleared one leaves every
 * subset, and the whole affected chain is checked for read-only sets first, so a refused edit
 * changes nothing. refresh drops stored values that lost membership, using removal counts captured
 * at load.
 */
#include "runtime.h"

#include <algorithm>
#include <climits>

namespace standin {

thread_local std::unique_lock<std::mutex>* tCallLock = nullptr;
thread_local std::string tCallDetail;

// A function-local static: built once, on first use, even when first calls race.
Runtime& Runtime::get() {
  static Runtime instance;
  return instance;
}

// The old handle goes to closedProjects. Handles, counts and defaults are cleared together with
// the model so that no handle refers into it afterwards.
void Runtime::closeProject() {
  if (projectHandle != 0) closedProjects.insert(projectHandle);
  projectHandle = 0;
  model.reset();
  handles.clear();
  live.fill(0);
  narrowDefaults.clear();
  ++generation;
}

// Numbers wrap from INT_MAX to 1 and skip any number held by a handle or by a model node, so
// handle numbers never clash with node handles. With nextHandle 5 and 5 taken, 6 is returned and
// nextHandle becomes 7.
int Runtime::makeHandle(HandleKind kind, Identifier* identifier, int flags, Procedure* procedure) {
  if (nextHandle == INT_MAX) nextHandle = 1;
  while (handles.count(nextHandle) != 0 || (model && model->nodeByHandle.count(nextHandle) != 0)) ++nextHandle;
  const int h = nextHandle++;
  Handle& rec = handles[h];
  rec.kind = kind;
  rec.flags = flags;
  rec.identifier = identifier;
  rec.procedure = procedure;
  ++live[static_cast<std::size_t>(kind)];
  return h;
}

Handle* Runtime::findHandle(int handle) {
  const auto it = handles.find(handle);
  return it == handles.end() ? nullptr : &it->second;
}

// An unknown handle is ignored, which keeps live counts in step with handles.
void Runtime::dropHandle(int handle) {
  const auto it = handles.find(handle);
  if (it == handles.end()) return;
  --live[static_cast<std::size_t>(it->second.kind)];
  handles.erase(it);
}

// -1 totals all kinds, 0 to kHandleKinds-1 gives one kind, kHandleKinds counts the open project as
// 0 or 1, and anything else gives -1.
int Runtime::liveHandles(int kind) const {
  if (kind == -1) {
    int total = 0;
    for (int n : live) total += n;
    return total;
  }
  if (kind >= 0 && kind < kHandleKinds) return live[static_cast<std::size_t>(kind)];
  if (kind == kHandleKinds) return projectHandle != 0 ? 1 : 0;
  return -1;
}

void Runtime::record(std::string line) {
  std::lock_guard<std::mutex> lock(inspectionMutex);
  journal.push_back(std::move(line));
  while (journal.size() > kJournalCapacity) journal.pop_front();
}

// The atomic flag skips the lock when nothing is queued. Every injection for entry counts down;
// each one reaching 0 is removed, and only the first of those is copied to out. With two at 1 and
// 3, the first fires and the second drops to 2.
bool Runtime::takeInjection(int entry, Injection& out) {
  if (!injectionsWaiting.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(inspectionMutex);
  if (injections.empty()) return false;
  bool fired = false;
  for (auto it = injections.begin(); it != injections.end();) {
    if (it->entry == entry && --it->remaining <= 0) {
      if (!fired) out = *it;
      fired = true;
      it = injections.erase(it);
    } else {
      ++it;
    }
  }
  if (injections.empty()) injectionsWaiting.store(false, std::memory_order_release);
  return fired;
}

// Returns nullptr after reporting through fail for an unknown handle or for a procedure handle.
Handle* dataHandle(int handle) {
  Runtime& rt = Runtime::get();
  Handle* h = rt.findHandle(handle);
  if (h == nullptr) {
    rt.fail(ormix_capi::kErrBadHandle, L"Invalid or deleted handle " + std::to_wstring(handle));
    return nullptr;
  }
  if (h->kind == HandleKind::Procedure) {
    rt.fail(ormix_capi::kErrBadHandle,
            L"Handle " + std::to_wstring(handle) + L" is a procedure handle, not a data handle");
    return nullptr;
  }
  return h;
}

// On success, set receives asSet's result; a null from asSet is reported as not set-like.
Handle* setHandle(int handle, Identifier*& set) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return nullptr;
  set = h->identifier->asSet();
  if (set == nullptr) {
    Runtime::get().fail(ormix_capi::kErrInvalidArgument,
                        L"Identifier " + quote(h->identifier->name) + L" is not a set, calendar or index");
    return nullptr;
  }
  return h;
}

Handle* procedureHandle(int handle) {
  Runtime& rt = Runtime::get();
  Handle* h = rt.findHandle(handle);
  if (h == nullptr || h->kind != HandleKind::Procedure) {
    rt.fail(ormix_capi::kErrBadHandle, L"Invalid or deleted procedure handle " + std::to_wstring(handle));
    return nullptr;
  }
  return h;
}

void touch(Identifier& id) { ++id.version; }

// The cheap check comes first: each index set's removal count, then the range's at position
// indices.size(), against the counts seen at load or at the last refresh. Only when one has moved
// are slots filtered, keeping those whose tuple elements and element value are all still members.
// version moves only if a slot went.
void refresh(Identifier& id) {
  if (!id.store) return;
  bool stale = false;
  std::size_t k = 0;
  for (; k < id.indices.size(); ++k) stale = stale || id.seenRemovals[k] != id.indices[k]->set->members.removals();
  if (id.range != nullptr) stale = stale || id.seenRemovals[k] != id.range->members.removals();
  if (!stale) return;
  ValueStore& store = *id.store;
  const std::size_t before = store.size();
  store.retain([&](std::size_t slot) {
    const std::int32_t* t = store.tupleAt(slot);
    for (std::size_t i = 0; i < id.indices.size(); ++i) {
      if (!id.indices[i]->set->members.contains(t[i])) return false;
    }
    return id.range == nullptr || id.range->members.contains(static_cast<int>(store.numberAt(slot)));
  });
  for (k = 0; k < id.indices.size(); ++k) id.seenRemovals[k] = id.indices[k]->set->members.removals();
  if (id.range != nullptr) id.seenRemovals[k] = id.range->members.removals();
  if (store.size() != before) touch(id);
}

// Elements numbered in the root's names print by name and others as their number, e.g. (a, 7); a
// set-like identifier labels its single element through its root.
Text tupleLabel(const Identifier& id, const std::int32_t* tuple) {
  auto label = [](const Identifier* set, int e) -> Text {
    if (set != nullptr && set->root != nullptr && set->root->names && set->root->names->isNumbered(e)) {
      return set->root->names->name(e);
    }
    return std::to_wstring(e);
  };
  Text out = L"(";
  if (id.isSetLike()) {
    out += label(id.root, tuple[0]);
  } else {
    for (std::size_t k = 0; k < id.indices.size(); ++k) {
      if (k > 0) out += L", ";
      out += label(id.indices[k]->set, tuple[k]);
    }
  }
  return out + L")";
}

// For a set-like identifier, the element must be a member of the superset, or, for a root set,
// merely numbered in its names. Otherwise each tuple element must belong to its index's set.
// Failures return fail's result.
bool checkTuple(Identifier& id, const std::int32_t* tuple) {
  Runtime& rt = Runtime::get();
  if (id.isSetLike()) {
    Identifier& set = *id.asSet();
    const int e = tuple[0];
    const bool inDomain = set.superset != nullptr ? set.superset->members.contains(e) : set.root->names->isNumbered(e);
    if (!inDomain) {
      Text where =
          set.superset != nullptr ? L"it is not in set " + quote(set.superset->name) : L"it is no element of it";
      return rt.fail(
          ormix_capi::kErrOutsideDomain,
          L"Element " + elementLabel(set, e) + L" is outside the domain of set " + quote(set.name) + L": " + where);
    }
    return true;
  }
  for (std::size_t k = 0; k < id.indices.size(); ++k) {
    const Identifier& set = *id.indices[k]->set;
    if (!set.members.contains(tuple[k])) {
      return rt.fail(ormix_capi::kErrOutsideDomain, L"Tuple " + tupleLabel(id, tuple) + L" is outside the domain of " +
                                                        quote(id.name) + L": element " + elementLabel(set, tuple[k]) +
                                                        L" is not in set " + quote(set.name) + L" (index " +
                                                        quote(id.indices[k]->name) + L")");
    }
  }
  return true;
}

// Only the handle's read-only flag is tested here; read-only sets are refused by the set edits.
bool checkWritable(const Handle& handle, const Identifier& id) {
  Runtime& rt = Runtime::get();
  if ((handle.flags & ormix_capi::kFlagReadOnly) != 0) {
    return rt.fail(ormix_capi::kErrReadOnly, L"The handle of " + quote(id.name) + L" was made read-only");
  }
  return true;
}

namespace {

bool refuseReadOnly(const Identifier& set, const Text& what) {
  return Runtime::get().fail(ormix_capi::kErrReadOnly, L"Set " + quote(set.name) + L" is read-only; " + what);
}

// Whether removing `element` from `set` would change a read-only set (the set or a subset).
const Identifier* readOnlyHolder(const Identifier& set, int element) {
  // Membership is tested before read-only status, so a read-only set lacking the element does not
  // block; subsets are searched depth first.
  if (!set.members.contains(element)) return nullptr;
  if (set.isReadOnlySet()) return &set;
  for (const Identifier* sub : set.subsets) {
    if (const Identifier* found = readOnlyHolder(*sub, element)) return found;
  }
  return nullptr;
}

void removeDown(Identifier& set, int element) {
  // A set that did not hold the element ends the descent; each set that changed is touched.
  if (!set.members.remove(element)) return;
  touch(set);
  for (Identifier* sub : set.subsets) removeDown(*sub, element);
}

const Identifier* readOnlyNonEmpty(const Identifier& set) {
  if (set.members.count() == 0) return nullptr;
  if (set.isReadOnlySet()) return &set;
  for (const Identifier* sub : set.subsets) {
    if (const Identifier* found = readOnlyNonEmpty(*sub)) return found;
  }
  return nullptr;
}

void clearDown(Identifier& set) {
  if (set.members.count() == 0) return;
  set.members.clear();
  touch(set);
  for (Identifier* sub : set.subsets) clearDown(*sub);
}

}  // namespace

// Makes two passes over the superset chain. The first refuses if any read-only set lacks the
// element, so nothing is added on refusal; the second adds the element and touches only the sets
// that changed. Adding to a subset whose read-only root already holds the element succeeds.
bool addMember(Identifier& set, int element) {
  for (Identifier* s = &set; s != nullptr; s = s->superset) {
    if (!s->members.contains(element) && s->isReadOnlySet()) {
      return refuseReadOnly(*s, L"element " + elementLabel(set, element) + L" cannot be added");
    }
  }
  for (Identifier* s = &set; s != nullptr; s = s->superset) {
    if (s->members.add(element)) touch(*s);
  }
  return true;
}

bool removeMember(Identifier& set, int element) {
  if (const Identifier* holder = readOnlyHolder(set, element)) {
    return refuseReadOnly(*holder, L"element " + elementLabel(set, element) + L" cannot be removed");
  }
  removeDown(set, element);
  return true;
}

bool emptySet(Identifier& set) {
  if (const Identifier* holder = readOnlyNonEmpty(set)) return refuseReadOnly(*holder, L"it cannot be emptied");
  clearDown(set);
  return true;
}

// Finds or creates the element's number in the root's names; membership in set is neither checked
// nor added. Returns 0 after reporting a failure, and created is true only when a name was added.
int numberElement(Identifier& set, const Text& name, bool create, bool* created) {
  Runtime& rt = Runtime::get();
  if (created != nullptr) *created = false;
  Identifier& root = *set.root;
  const int e = root.names->find(name);
  if (e != 0) return e;
  if (!create) {
    rt.fail(ormix_capi::kErrElementNotInSet, L"Element " + quote(name) + L" is not in set " + quote(root.name));
    return 0;
  }
  if (name.empty()) {
    rt.fail(ormix_capi::kErrInvalidArgument, L"An element of set " + quote(set.name) + L" cannot have an empty name");
    return 0;
  }
  if (root.isReadOnlySet()) {
    refuseReadOnly(root, L"element " + quote(name) + L" cannot be created");
    return 0;
  }
  if (created != nullptr) *created = true;
  return root.names->add(name);
}

}  // namespace standin
