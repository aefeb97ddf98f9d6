// Entry points of identifier handles and the attributes of identifiers.
#include <algorithm>
#include <string>
#include <type_traits>

#include "entries_internal.h"

namespace standin {

using namespace ormix_capi;

namespace {

// The handles of the sets of each index position, as asked by the domain queries.
int writeDomain(Handle& h, void* out, bool roots, bool declared) {
  // Writes one handle per index position and returns 1 without touching `out` when the dimension
  // is 0, so a null array is allowed only then. A set-like identifier gets the same target at
  // every position: its root, or the set itself for an Index, or else its superset when it has
  // one. Any other identifier uses its k-th index: the root of that index's set, the index itself
  // when `declared`, or else the index's set.
  Identifier& id = *h.identifier;
  const int dim = id.dimension();
  if (dim == 0) return 1;
  if (out == nullptr) return invalid(L"No array for the domain of " + quote(id.name) + L" was given");
  auto* handles = static_cast<int*>(out);
  for (int k = 0; k < dim; ++k) {
    Identifier* target;
    if (id.isSetLike()) {
      Identifier& set = *id.asSet();
      if (roots)
        target = set.root;
      else if (id.kind == IdKind::Index)
        target = &set;
      else
        target = set.superset != nullptr ? set.superset : &set;
    } else {
      // `indices` must hold `dim` entries, one per position; each position is resolved on its own,
      // so two positions over the same set yield two separate handles.
      Identifier* index = id.indices[static_cast<std::size_t>(k)];
      target = roots ? index->set->root : (declared ? index : index->set);
    }
    // Each call creates fresh Domain handles, so asking twice gives the caller two sets of
    // handles.
    handles[k] = rt().makeHandle(HandleKind::Domain, target, 0);
  }
  return 1;
}

}  // namespace

template <class Chr>
int IdentifierEntries<Chr>::OrmixAttributeName(int handle, Str* name) {
  // dataHandle sets the last error itself when the handle is not a data handle, so a null result
  // can simply return 0.
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  // writeString copies what fits and writes back the full length plus one: the name "x1" with a
  // capacity of 2 gives "x" and a NUL, with the length set to 3, so the caller can retry with a
  // larger buffer.
  return writeString(name, h->identifier->name, L"The name of " + quote(h->identifier->name));
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixAttributeType(int handle, int* type) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  if (type == nullptr) return invalid(L"No place for the type of " + quote(h->identifier->name) + L" was given");
  *type = h->identifier->ormixType;
  return 1;
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixAttributeStorage(int handle, int* storage) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  if (storage == nullptr) return invalid(L"No place for the storage of " + quote(h->identifier->name) + L" was given");
  *storage = h->identifier->storage;
  return 1;
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixAttributeDefault(int handle, Val* value) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  Identifier& id = *h->identifier;
  if (value == nullptr) return invalid(L"No value record for the default of " + quote(id.name) + L" was given");
  // Storage 1 writes the numeric default as a double, 2 truncates it into the 32-bit integer
  // field, and 3 writes 0 there. Any other storage value falls through to the text default below.
  switch (id.storage) {
    case 1: value->d = id.numericDefault; return 1;
    case 2: value->i = static_cast<std::int32_t>(id.numericDefault); return 1;
    case 3: value->i = 0; return 1;
    default: break;
  }
  // With a caller buffer, `text.length` is the capacity on the way in and the full length plus one
  // on the way out.
  if (value->data != nullptr)
    return writeText(id.textDefault, value->data, value->text.length, L"The default of " + quote(id.name));
  // No buffer: point the record at the runtime's own copy, valid until the project closes.
  if constexpr (std::is_same_v<Chr, wchar_t>) {
    // The record points straight at the identifier's own wide string, and the length counts its
    // terminating NUL.
    value->data = const_cast<wchar_t*>(id.textDefault.c_str());
    value->text.length = static_cast<std::int32_t>(id.textDefault.size() + 1);
  } else {
    // The narrow copy is made once per identifier and cached in the runtime, so later calls return
    // the same pointer. A default that does not convert fails with an invalid value and leaves
    // nothing in the cache.
    auto found = rt().narrowDefaults.find(&id);
    if (found == rt().narrowDefaults.end()) {
      std::string narrow;
      if (!wideToNarrow(id.textDefault, narrow)) {
        return rt().fail(kErrInvalidValue,
                         L"The default of " + quote(id.name) + L" cannot be represented in " + codeSetComplaint());
      }
      found = rt().narrowDefaults.emplace(&id, std::move(narrow)).first;
    }
    value->data = found->second.data();
    value->text.length = static_cast<std::int32_t>(found->second.size() + 1);
  }
  return 1;
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixAttributeDimension(int handle, int* dimension, int* second) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  if (dimension == nullptr)
    return invalid(L"No place for the dimension of " + quote(h->identifier->name) + L" was given");
  *dimension = h->identifier->dimension();
  // Both outputs always get the full dimension; the second output is optional and skipped when
  // null.
  if (second != nullptr) *second = h->identifier->dimension();  // nothing is sliced
  return 1;
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixAttributeRootDomain(int handle, void* domain) {
  Handle* h = dataHandle(handle);
  // Root domain: every position resolves to a root set.
  return h == nullptr ? 0 : writeDomain(*h, domain, true, false);
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixAttributeDeclarationDomain(int handle, void* domain) {
  Handle* h = dataHandle(handle);
  return h == nullptr ? 0 : writeDomain(*h, domain, false, true);
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixAttributeCallDomain(int handle, void* domain) {
  Handle* h = dataHandle(handle);
  // Passes the same flags as the declaration domain, so both entry points produce the same
  // targets.
  return h == nullptr ? 0 : writeDomain(*h, domain, false, true);
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixAttributeSlicing(int handle, void* slicing) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  const int dim = h->identifier->dimension();
  // A null array is accepted only for a scalar; with dim 0 the fill writes nothing, so the null
  // pointer is never dereferenced.
  if (dim > 0 && slicing == nullptr)
    return invalid(L"No array for the slicing of " + quote(h->identifier->name) + L" was given");
  std::fill_n(static_cast<int*>(slicing), dim, 0);
  return 1;
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixAttributeFlagsSet(int handle, int flags) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  // Flags belong to the handle, not the identifier, so two handles on one identifier keep separate
  // flags.
  h->flags = flags;
  return 1;
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixAttributeFlagsGet(int handle, int* flags) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  if (flags == nullptr) return invalid(L"No place for the flags of " + quote(h->identifier->name) + L" was given");
  *flags = h->flags | (h->identifier->isReadOnlySet() ? kFlagReadOnly : 0);
  return 1;
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixAttributeElementRange(int handle, void* range) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  Identifier& id = *h->identifier;
  if (id.range == nullptr) return invalid(L"Identifier " + quote(id.name) + L" has no element range");
  if (range == nullptr) return invalid(L"No place for the range of " + quote(id.name) + L" was given");
  *static_cast<int*>(range) = rt().makeHandle(HandleKind::Range, id.range, 0);
  return 1;
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixAttributeGetUnit(int handle, Str* unit) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  return writeString(unit, Text(), L"The unit of " + quote(h->identifier->name));  // no units in the stand-in
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixAttributeSubsetOf(int handle, int* superset) {
  Identifier* set = nullptr;
  // setHandle fills `set` and sets the error itself when the handle does not reach a set.
  if (setHandle(handle, set) == nullptr) return 0;
  if (superset == nullptr) return invalid(L"No place for the superset of " + quote(set->name) + L" was given");
  *superset = set->superset != nullptr ? rt().makeHandle(HandleKind::Domain, set->superset, 0) : 0;
  return 1;
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixIdentifierHandleCreate(const Chr* name, void*, void*, int flags, int* handle) {
  if (handle == nullptr) return invalid(L"No place for the new handle was given");
  *handle = -1;
  Text text;
  if (!readText(name, text, L"the identifier name")) return 0;
  Identifier* id = rt().model->findIdentifier(text);
  // The lookups after a miss only choose a clearer message; every branch fails with the same
  // unknown-name code.
  if (id == nullptr) {
    if (rt().model->findProcedure(text) != nullptr) {
      return rt().fail(kErrUnknownName, quote(text) + L" is a procedure; it has no data handle");
    }
    if (rt().model->nodeByName.count(text) != 0) {
      return rt().fail(kErrUnknownName, quote(text) + L" is a section or library; it has no data handle");
    }
    return rt().fail(kErrUnknownName, L"Unknown identifier " + quote(text));
  }
  *handle = rt().makeHandle(HandleKind::Identifier, id, flags);
  return 1;
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixIdentifierHandleDelete(int handle) {
  if (dataHandle(handle) == nullptr) return 0;
  rt().dropHandle(handle);
  return 1;
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixIdentifierEmpty(int handle) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  // dataOf maps an index to its set, so emptying through an index handle empties that set.
  Identifier& data = dataOf(*h);
  if (!checkWritable(*h, data)) return 0;
  // Sets are emptied by their own routine, and its result is passed on as the return value.
  if (data.isSetLike()) return emptySet(data) ? 1 : 0;
  // Clearing and touching only when something is stored keeps the data version unchanged for an
  // identifier that was already empty.
  if (data.store->size() > 0) {
    data.store->clear();
    touch(data);
  }
  return 1;
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixIdentifierCleanup(int handle) {
  // Only checks the handle; there is nothing to clean up.
  return dataHandle(handle) == nullptr ? 0 : 1;
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixIdentifierUpdate(int handle) {
  // Only checks the handle; nothing is recomputed.
  return dataHandle(handle) == nullptr ? 0 : 1;
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixIdentifierDataVersion(int handle, int* version) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  Identifier& data = dataOf(*h);
  if (version == nullptr) return invalid(L"No place for the data version of " + quote(data.name) + L" was given");
  // Non-set data is refreshed before its version is read, so the version reflects that refresh.
  if (!data.isSetLike()) refresh(data);
  *version = static_cast<int>(data.version & 0x7FFFFFFF);
  return 1;
}

template <class Chr>
int IdentifierEntries<Chr>::OrmixIdentifierGetUnit(int handle, Str* unit) {
  // Same as OrmixAttributeGetUnit: an empty unit, with the length written back as 1.
  return OrmixAttributeGetUnit(handle, unit);
}

template struct IdentifierEntries<wchar_t>;
template struct IdentifierEntries<char>;

}  // namespace standin
