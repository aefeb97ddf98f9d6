/*
 * Implements the entry points of the C interface on the runtime, once for wide and once for narrow
 * callers through the two instantiations at the end. Each entry point resolves its handle with
 * dataHandle, setHandle, procedureHandle or nodeOf and checks its pointers; on failure most of
 * them record a code and message through rt().fail and return 0. Texts cross the boundary through
 * Io<Chr>, which decodes caller text into Text and encodes results, cut to the caller's buffer.
 * Values flow from caller records through readValue and Incoming into storeValue and the
 * identifier's ValueStore, and back out through deliver or writeText. Iteration state lives in
 * each Handle and restarts when the data's version changes, and procedure runs check all arguments
 * before storing them, running the body and copying outputs back.
 */
#include "entries.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "gate.h"
#include "runtime.h"

namespace standin {

// Per-thread summary of the arguments of the latest procedure run on this thread; it is filled
// before any check, so it is there even when the run fails.
thread_local std::string tCallDetail;

namespace {

using namespace ormix_capi;

// Shorthand for the single runtime that every entry point here shares.
Runtime& rt() { return Runtime::get(); }

// Fails with 107 (invalid argument); returns 0 so that callers can `return invalid(...)`.
int invalid(const Text& message) { return rt().fail(kErrInvalidArgument, message); }

// ---- Text in the caller's character type ----------------------------------------------------------

template <class Chr>
struct Io;

// Wide callers share the runtime's character type, so decoding always succeeds and cutting is a
// plain substring.
template <>
struct Io<wchar_t> {
  static bool decode(const wchar_t* s, std::size_t n, Text& out) {
    out.assign(s, n);
    return true;
  }
  // `full` is the uncut length, so a caller can learn from a cut result the size it needs.
  static bool encodeCut(const Text& text, std::size_t limit, std::wstring& out, std::size_t& full) {
    full = text.size();
    out.assign(text, 0, std::min(limit, full));
    return true;
  }
  static std::wstring lossyCut(const Text& text, std::size_t limit) { return text.substr(0, std::min(limit, text.size())); }
};

// Narrow callers go through the locale's code set, and decoding or encoding can fail when a
// character has no representation there.
template <>
struct Io<char> {
  static bool decode(const char* s, std::size_t n, Text& out) { return narrowToWide(std::string_view(s, n), out); }
  static bool encodeCut(const Text& text, std::size_t limit, std::string& out, std::size_t& full) {
    return wideToNarrowCut(text, limit, out, full);
  }
  static std::string lossyCut(const Text& text, std::size_t limit) { return wideToNarrowLossy(text, limit); }
};

// Names the current code set in messages about texts that could not be converted.
Text codeSetComplaint() { return L"the code set " + quote(widen(localeCodeSet())); }

// A zero-terminated input text.
template <class Chr>
bool readText(const Chr* s, Text& out, const Text& what) {
  // A null pointer is refused here, unlike in readRecordText, where null means the empty text; the
  // length is found by scanning to the terminating 0.
  if (s == nullptr) return invalid(L"No text was given for " + what);
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  // invalid returns 0, which converts to false in this bool function.
  if (!Io<Chr>::decode(s, n, out)) return invalid(what + L" is not valid text in " + codeSetComplaint());
  return true;
}

// An input text record: up to the first NUL, and at most `length` characters when that is positive.
template <class Chr>
bool readRecordText(const Chr* data, std::int32_t length, Text& out, const Text& what) {
  out.clear();
  // A record without a buffer reads as the empty text.
  if (data == nullptr) return true;
  std::size_t n = 0;
  while ((length <= 0 || n < static_cast<std::size_t>(length)) && data[n] != 0) ++n;
  if (!Io<Chr>::decode(data, n, out)) return invalid(what + L" is not valid text in " + codeSetComplaint());
  return true;
}

// An output text: at most capacity - 1 characters and a NUL into `data`, and the full length + 1
// into `length`. The capacity comes in through `length`; a null `data` has no room.
template <class Chr>
bool writeText(const Text& text, Chr* data, std::int32_t& length, const Text& what) {
  // Example: the text "abcdef" into a record of length 4 writes "abc" and a NUL and sets length to
  // 7, which tells the caller the size it needs.
  const std::int32_t capacity = data != nullptr ? length : 0;
  const std::size_t limit = capacity > 0 ? static_cast<std::size_t>(capacity) - 1 : 0;
  std::basic_string<Chr> out;
  std::size_t full = 0;
  if (!Io<Chr>::encodeCut(text, limit, out, full)) {
    return rt().fail(kErrInvalidValue, what + L" cannot be represented in " + codeSetComplaint());
  }
  // With no room nothing is copied, but `length` still reports the size needed.
  if (capacity > 0) {
    std::copy(out.begin(), out.end(), data);
    data[out.size()] = 0;
  }
  // Clamped so that a huge text cannot wrap the 32-bit length.
  length = full + 1 > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(full + 1);
  return true;
}

template <class Chr>
bool writeString(HostStringT<Chr>* record, const Text& text, const Text& what) {
  // A missing record is an error, unlike a null data pointer inside a record, which only means
  // there is no room.
  if (record == nullptr) return invalid(L"No text record was given for " + what);
  return writeText(text, record->data, record->length, what);
}

// Returned text pointers stay valid until the next call of the same entry point.
template <class Chr>
const Chr* keepText(std::basic_string<Chr>& buffer, const Text& text) {
  // There is no cut limit, and lossyCut returns a text without reporting failure, so these entry
  // points never fail on conversion. Each entry point has its own static buffer per character
  // type, which is why the pointer lasts only until that entry point runs again.
  buffer = Io<Chr>::lossyCut(text, static_cast<std::size_t>(-1));
  return buffer.c_str();
}

// ---- Data handles -----------------------------------------------------------------------------------

// The identifier whose data a handle reaches: the set of an index, else the identifier itself.
Identifier& dataOf(Handle& h) { return h.identifier->isSetLike() ? *h.identifier->asSet() : *h.identifier; }

// For set-like identifiers the items are the members; for others, only the stored values, which
// leave out the ones equal to the default.
std::size_t itemCount(Identifier& data) {
  return data.isSetLike() ? static_cast<std::size_t>(data.members.count()) : data.store->size();
}

bool needTuple(Identifier& data, const int* tuple, const wchar_t* entry) {
  // Scalars (dimension 0) may pass a null tuple.
  if (tuple == nullptr && data.dimension() > 0) {
    return invalid(std::wstring(entry) + L": no tuple was given for " + quote(data.name) + L", which has " +
                   std::to_wstring(data.dimension()) + L" index(es)");
  }
  return true;
}

Text valueWhat(const Identifier& id, const std::int32_t* tuple) {
  // Used as the subject of error messages: the quoted name, followed by " at " and the tuple for
  // indexed data.
  return L"The value of " + quote(id.name) + (id.dimension() > 0 ? L" at " + tupleLabel(id, tuple) : Text());
}

// Starts or restarts the handle's iteration when it has not started or the data changed since.
std::size_t startIteration(Handle& h, Identifier& data) {
  // Sets keep their members directly; other identifiers are brought up to date first, which may
  // change their version.
  if (!data.isSetLike()) refresh(data);
  // A changed version means positions in the ordered view no longer line up, so the walk starts
  // again from the first item instead of continuing.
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
  if (data.isSetLike()) {
    // A set's value is the element number itself, given both as the tuple and as the value.
    const int e = data.members.ordered()[position];
    tuple[0] = e;
    value.i = e;
    return true;
  }
  ValueStore& store = *data.store;
  // slotAt maps the position in the ordered view to the storage slot that holds the tuple and the
  // value.
  const std::size_t slot = store.slotAt(position);
  std::copy_n(store.tupleAt(slot), data.dimension(), tuple);
  switch (data.storage) {
    // Text goes through writeText, so a caller buffer that is too small receives a cut text and
    // the length needed, and delivery still succeeds.
    case 4: return writeText(store.textAt(slot), value.data, value.text.length, valueWhat(data, store.tupleAt(slot)));
    case 1: value.d = store.numberAt(slot); return true;
    // Integers and element parameters are kept as doubles and returned as 32-bit integers.
    default: value.i = static_cast<std::int32_t>(store.numberAt(slot)); return true;
  }
}

std::size_t lowerBound(Identifier& data, const std::int32_t* tuple) {
  // For sets only the first tuple component counts; the result is the position of the first member
  // not below it.
  if (data.isSetLike()) {
    const std::vector<int>& members = data.members.ordered();
    return static_cast<std::size_t>(std::lower_bound(members.begin(), members.end(), tuple[0]) - members.begin());
  }
  return data.store->lowerBound(tuple);
}

bool noMoreValues(const Identifier& data) {
  // Fails with the no-more-values code and returns 0.
  return rt().fail(kErrNoMoreValues, L"No more values of " + quote(data.name));
}

// A value read from a caller's record, checked against the identifier's storage.
struct Incoming {
  // Holds the value for the numeric storages 1, 2 and 3; `text` is used for storage 4.
  double number = 0;
  Text text;
};

template <class Chr>
bool readValue(Identifier& data, const std::int32_t* tuple, const HostValueT<Chr>& value, Incoming& out) {
  // Storage 1 reads the double, 2 and 3 read the 32-bit integer, and any other storage reads a
  // text record.
  switch (data.storage) {
    case 1: out.number = value.d; return true;
    case 2: out.number = value.i; return true;
    case 3: {
      out.number = value.i;
      // 0 means no element and is always accepted; any other element must be in the range set.
      if (data.range != nullptr && value.i != 0 && !data.range->members.contains(value.i)) {
        return rt().fail(kErrInvalidValue, L"Element " + elementLabel(*data.range, value.i) + L" is not in set " +
                                               quote(data.range->name) + L", the range of " + quote(data.name) +
                                               (data.dimension() > 0 ? L" (at " + tupleLabel(data, tuple) + L")" : Text()));
      }
      return true;
    }
    default: return readRecordText(value.data, value.text.length, out.text, valueWhat(data, tuple));
  }
}

// Stores a value of a parameter-like identifier; a value equal to the default is not stored.
// Returns whether the data changed.
bool storeValue(Identifier& data, const std::int32_t* tuple, Incoming& in) {
  ValueStore& store = *data.store;
  bool made = false;
  if (data.storage == 4) {
    // Values are kept sparsely: a value equal to the default removes the stored entry, so the
    // change reported is whatever erase reports.
    if (in.text == data.textDefault) return store.erase(tuple);
    const std::size_t slot = store.upsert(tuple, made);
    // Writing the same text again reports no change, so the caller does not touch the data.
    if (!made && store.textAt(slot) == in.text) return false;
    store.setTextAt(slot, std::move(in.text));
    return true;
  }
  // Element parameters default to 0, whatever numericDefault holds.
  const double def = data.storage == 3 ? 0.0 : data.numericDefault;
  if (in.number == def) return store.erase(tuple);
  const std::size_t slot = store.upsert(tuple, made);
  // Example: with default 0, storing 5 where 5 is already stored returns false, and storing 0
  // erases the entry.
  if (!made && store.numberAt(slot) == in.number) return false;
  store.setNumberAt(slot, in.number);
  return true;
}

// Writes the value of a set-like identifier at element e: non-zero makes e a member, 0 removes it.
bool assignMembership(Identifier& set, int element, std::int32_t value) {
  // The result is whatever addMember or removeMember reports; callers turn false into a failed
  // call.
  return value != 0 ? addMember(set, element) : removeMember(set, element);
}

// The handles of the sets of each index position, as asked by the domain queries.
int writeDomain(Handle& h, void* out, bool roots, bool declared) {
  Identifier& id = *h.identifier;
  const int dim = id.dimension();
  // A scalar has no domain, so the call succeeds without writing, even when `out` is null.
  if (dim == 0) return 1;
  if (out == nullptr) return invalid(L"No array for the domain of " + quote(id.name) + L" was given");
  auto* handles = static_cast<int*>(out);
  // `out` must have room for one handle per index position; a new Domain handle is made for each
  // of them.
  for (int k = 0; k < dim; ++k) {
    Identifier* target;
    // For a set-like identifier every position gets the same set: its root when roots are asked
    // for, the set itself for an index, and otherwise its superset when it has one.
    if (id.isSetLike()) {
      Identifier& set = *id.asSet();
      if (roots) target = set.root;
      else if (id.kind == IdKind::Index) target = &set;
      else target = set.superset != nullptr ? set.superset : &set;
    } else {
      Identifier* index = id.indices[static_cast<std::size_t>(k)];
      // For other identifiers position k follows the k-th index: the root of its set, the declared
      // index itself, or the index's set.
      target = roots ? index->set->root : (declared ? index : index->set);
    }
    handles[k] = rt().makeHandle(HandleKind::Domain, target, 0);
  }
  return 1;
}

Node* nodeOf(int node) {
  Node* n = rt().model->findNode(node);
  // The failure is recorded here, so callers only test for null.
  if (n == nullptr) rt().fail(kErrBadHandle, L"Invalid model-editor node " + std::to_wstring(node));
  return n;
}

Identifier* calendarOf(Identifier& set) {
  Identifier* root = set.root;
  // Both the calendar and its subsets reach the calendar through their root.
  if (root == nullptr || root->kind != IdKind::Calendar) {
    invalid(L"Set " + quote(set.name) + L" is not a calendar");
    return nullptr;
  }
  return root;
}

Text dateLabel(int y, int mo, int d, int h, int mi, int s) {
  wchar_t buf[96];
  // Used only in messages; a field with more digits than its width is printed in full.
  std::swprintf(buf, 96, L"%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return buf;
}

// Numeric value of a scalar identifier (its stored value or its default).
double scalarNumber(Identifier& id) {
  // A scalar's single value is found under the null tuple.
  const std::size_t slot = id.store->find(nullptr);
  if (slot != ValueStore::npos) return id.store->numberAt(slot);
  // An absent value means the default, and element parameters default to 0.
  return id.storage == 3 ? 0.0 : id.numericDefault;
}

// The exact int32 range; callers round before they test.
bool fitsInteger(double v) { return v >= -2147483648.0 && v <= 2147483647.0; }

// Texts that output arguments point at when the caller's buffer is too small: one per argument,
// kept until the next run of the procedure (or the end of the process).
template <class Chr>
std::basic_string<Chr>& outputTextOf(const Argument& argument) {
  // Keyed by the Argument's address, with operator[] making an empty text on first use. Each
  // character type has its own map, and the next run replaces the kept text.
  static std::unordered_map<const Argument*, std::basic_string<Chr>> kept;
  return kept[&argument];
}

// After a run, each output and inout argument that the caller passed (kind bits not 0) receives
// the value the argument holds, in the caller's kind: a double, an integer (an element number for
// an element argument), or a text (the element's name for an element argument given by name).
// A text goes into the caller's buffer when it fits (the record's length is its capacity on the
// way in), else the record points at the runtime's own copy; either way `length` becomes the
// text's length + 1.
template <class Chr>
bool writeOutputArguments(Procedure& proc, const int* words, ormix_capi::HostValueT<Chr>* args) {
  for (std::size_t i = 0; i < proc.arguments.size(); ++i) {
    const Argument& a = proc.arguments[i];
    // The caller's kind for argument i is in the low bits of its word. Arguments whose declaration
    // word lacks the 0x20 bit, and those the caller left out (kind 0), are skipped.
    const int kind = words[i] & kArgKindMask;
    if ((a.word & 0x20) == 0 || kind == 0) continue;
    Identifier& data = *a.data;
    refresh(data);
    switch (kind) {
      case 1: args[i].d = scalarNumber(data); break;
      case 2: {
        const double v = std::round(scalarNumber(data));
        // Values outside the int32 range come back as 0.
        args[i].i = fitsInteger(v) ? static_cast<std::int32_t>(v) : 0;
        break;
      }
      default: {
        Text text;
        if (data.storage == 4) {
          const std::size_t slot = data.store->find(nullptr);
          text = slot != ValueStore::npos ? data.store->textAt(slot) : data.textDefault;
        } else if (data.storage == 3) {
          const int e = static_cast<int>(scalarNumber(data));
          // An element argument returns its element's name from the range's root; element 0 leaves
          // the text empty.
          if (e != 0) text = data.range->root->names->name(e);
        }
        std::basic_string<Chr> out;
        std::size_t full = 0;
        // No cut limit: the whole text is encoded, and this fails only when the code set cannot
        // represent it.
        if (!Io<Chr>::encodeCut(text, static_cast<std::size_t>(-1), out, full)) {
          return rt().fail(kErrInvalidValue, L"The value of output argument " + quote(a.name) + L" of procedure " +
                                                 quote(proc.name) + L" cannot be represented in " + codeSetComplaint());
        }
        const std::int32_t length = full + 1 > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(full + 1);
        // The caller's length is the room on the way in, and the text fits when there is room for
        // it and its NUL: with length 8 a 7-character text is copied and an 8-character one is
        // not.
        if (args[i].data != nullptr && args[i].text.length > 0 && out.size() < static_cast<std::size_t>(args[i].text.length)) {
          std::copy(out.begin(), out.end(), args[i].data);
          args[i].data[out.size()] = 0;
        } else {
          std::basic_string<Chr>& kept = outputTextOf<Chr>(a);
          kept = std::move(out);
          // The record's data pointer is replaced: from here on it designates the runtime's copy,
          // not the caller's buffer.
          args[i].data = kept.data();
        }
        args[i].text.length = length;
        break;
      }
    }
  }
  return true;
}

}  // namespace

// ==== Attributes ==================================================================================

template <class Chr>
int Entries<Chr>::OrmixAttributeName(int handle, Str* name) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  // A short buffer gets a cut name and the length needed.
  return writeString(name, h->identifier->name, L"The name of " + quote(h->identifier->name));
}

template <class Chr>
int Entries<Chr>::OrmixAttributeType(int handle, int* type) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  if (type == nullptr) return invalid(L"No place for the type of " + quote(h->identifier->name) + L" was given");
  *type = h->identifier->ormixType;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixAttributeStorage(int handle, int* storage) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  if (storage == nullptr) return invalid(L"No place for the storage of " + quote(h->identifier->name) + L" was given");
  *storage = h->identifier->storage;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixAttributeDefault(int handle, Val* value) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  Identifier& id = *h->identifier;
  if (value == nullptr) return invalid(L"No value record for the default of " + quote(id.name) + L" was given");
  switch (id.storage) {
    // Storage 2 truncates the numeric default toward zero; element parameters report 0, no
    // element.
    case 1: value->d = id.numericDefault; return 1;
    case 2: value->i = static_cast<std::int32_t>(id.numericDefault); return 1;
    case 3: value->i = 0; return 1;
    default: break;
  }
  // A caller buffer receives the default through writeText.
  if (value->data != nullptr) return writeText(id.textDefault, value->data, value->text.length, L"The default of " + quote(id.name));
  // No buffer: point the record at the runtime's own copy, valid until the project closes.
  if constexpr (std::is_same_v<Chr, wchar_t>) {
    // The record gets the identifier's own text, and its length counts the NUL.
    value->data = const_cast<wchar_t*>(id.textDefault.c_str());
    value->text.length = static_cast<std::int32_t>(id.textDefault.size() + 1);
  } else {
    // The narrow form is converted once per identifier and cached in the runtime, so later calls
    // return the same pointer.
    auto found = rt().narrowDefaults.find(&id);
    if (found == rt().narrowDefaults.end()) {
      std::string narrow;
      if (!wideToNarrow(id.textDefault, narrow)) {
        return rt().fail(kErrInvalidValue, L"The default of " + quote(id.name) + L" cannot be represented in " + codeSetComplaint());
      }
      found = rt().narrowDefaults.emplace(&id, std::move(narrow)).first;
    }
    value->data = found->second.data();
    value->text.length = static_cast<std::int32_t>(found->second.size() + 1);
  }
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixAttributeDimension(int handle, int* dimension, int* second) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  if (dimension == nullptr) return invalid(L"No place for the dimension of " + quote(h->identifier->name) + L" was given");
  *dimension = h->identifier->dimension();
  // Both values are the full dimension.
  if (second != nullptr) *second = h->identifier->dimension();  // nothing is sliced
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixAttributeRootDomain(int handle, void* domain) {
  Handle* h = dataHandle(handle);
  // Root domain: the root set of each index position.
  return h == nullptr ? 0 : writeDomain(*h, domain, true, false);
}

template <class Chr>
int Entries<Chr>::OrmixAttributeDeclarationDomain(int handle, void* domain) {
  Handle* h = dataHandle(handle);
  // Declaration and call domains take the same path and give the same handles.
  return h == nullptr ? 0 : writeDomain(*h, domain, false, true);
}

template <class Chr>
int Entries<Chr>::OrmixAttributeCallDomain(int handle, void* domain) {
  Handle* h = dataHandle(handle);
  return h == nullptr ? 0 : writeDomain(*h, domain, false, true);
}

template <class Chr>
int Entries<Chr>::OrmixAttributeSlicing(int handle, void* slicing) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  const int dim = h->identifier->dimension();
  if (dim > 0 && slicing == nullptr) return invalid(L"No array for the slicing of " + quote(h->identifier->name) + L" was given");
  // With dimension 0 no element is written, so a null array is accepted.
  std::fill_n(static_cast<int*>(slicing), dim, 0);
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixAttributeFlagsSet(int handle, int flags) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  // Replaces all the flags; read-only is not stored here but added on reading.
  h->flags = flags;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixAttributeFlagsGet(int handle, int* flags) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  if (flags == nullptr) return invalid(L"No place for the flags of " + quote(h->identifier->name) + L" was given");
  *flags = h->flags | (h->identifier->isReadOnlySet() ? kFlagReadOnly : 0);
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixAttributeElementRange(int handle, void* range) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  Identifier& id = *h->identifier;
  if (id.range == nullptr) return invalid(L"Identifier " + quote(id.name) + L" has no element range");
  if (range == nullptr) return invalid(L"No place for the range of " + quote(id.name) + L" was given");
  *static_cast<int*>(range) = rt().makeHandle(HandleKind::Range, id.range, 0);
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixAttributeGetUnit(int handle, Str* unit) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  // Always writes the empty text.
  return writeString(unit, Text(), L"The unit of " + quote(h->identifier->name));  // no units in the stand-in
}

template <class Chr>
int Entries<Chr>::OrmixAttributeSubsetOf(int handle, int* superset) {
  Identifier* set = nullptr;
  if (setHandle(handle, set) == nullptr) return 0;
  if (superset == nullptr) return invalid(L"No place for the superset of " + quote(set->name) + L" was given");
  *superset = set->superset != nullptr ? rt().makeHandle(HandleKind::Domain, set->superset, 0) : 0;
  return 1;
}

// ==== Identifier handles ==========================================================================

template <class Chr>
int Entries<Chr>::OrmixIdentifierHandleCreate(const Chr* name, void*, void*, int flags, int* handle) {
  // From here on the out handle is -1 until a handle is made, so every failed lookup leaves -1.
  if (handle == nullptr) return invalid(L"No place for the new handle was given");
  *handle = -1;
  Text text;
  if (!readText(name, text, L"the identifier name")) return 0;
  Identifier* id = rt().model->findIdentifier(text);
  // Procedure names and section or library names get their own messages, although all three fail
  // with the unknown-name code.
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
int Entries<Chr>::OrmixIdentifierHandleDelete(int handle) {
  if (dataHandle(handle) == nullptr) return 0;
  // dataHandle checks the handle first, so an unknown handle fails instead of being dropped.
  rt().dropHandle(handle);
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixIdentifierEmpty(int handle) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  Identifier& data = dataOf(*h);
  if (!checkWritable(*h, data)) return 0;
  // Sets are emptied through emptySet, whose result becomes the call's result.
  if (data.isSetLike()) return emptySet(data) ? 1 : 0;
  // touch runs only when values were removed, so emptying empty data leaves the version unchanged.
  if (data.store->size() > 0) {
    data.store->clear();
    touch(data);
  }
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixIdentifierCleanup(int handle) {
  // Only checks the handle.
  return dataHandle(handle) == nullptr ? 0 : 1;
}

template <class Chr>
int Entries<Chr>::OrmixIdentifierUpdate(int handle) {
  return dataHandle(handle) == nullptr ? 0 : 1;
}

template <class Chr>
int Entries<Chr>::OrmixIdentifierDataVersion(int handle, int* version) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  Identifier& data = dataOf(*h);
  if (version == nullptr) return invalid(L"No place for the data version of " + quote(data.name) + L" was given");
  // refresh may change the version, so it runs before the version is read; the mask keeps the
  // reported int non-negative.
  if (!data.isSetLike()) refresh(data);
  *version = static_cast<int>(data.version & 0x7FFFFFFF);
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixIdentifierGetUnit(int handle, Str* unit) {
  // Same result as OrmixAttributeGetUnit.
  return OrmixAttributeGetUnit(handle, unit);
}

// ==== Values =======================================================================================

template <class Chr>
int Entries<Chr>::OrmixValueCard(int handle, int* card) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  Identifier& data = dataOf(*h);
  if (card == nullptr) return invalid(L"No place for the number of values of " + quote(data.name) + L" was given");
  // The count is that of itemCount: members for sets, stored values otherwise.
  if (!data.isSetLike()) refresh(data);
  *card = static_cast<int>(itemCount(data));
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixValueResetHandle(int handle) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  // The next Next or NextMulti then starts again from the first item through startIteration.
  h->iterating = false;
  h->position = 0;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixValueSearch(int handle, int* tuple, Val* value) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  Identifier& data = dataOf(*h);
  if (!needTuple(data, tuple, L"OrmixValueSearch")) return 0;
  if (value == nullptr) return invalid(L"No value record was given for " + quote(data.name));
  // startIteration may reset the position; the search then replaces it with the lower bound.
  const std::size_t count = startIteration(*h, data);
  h->position = lowerBound(data, tuple);
  if (h->position >= count) return noMoreValues(data);
  // The caller's tuple is overwritten with the tuple found, which is the first at or after the one
  // given.
  if (!deliver(data, h->position, tuple, *value)) return 0;
  // Moving past the delivered item makes OrmixValueNext continue after it.
  ++h->position;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixValueNext(int handle, int* tuple, Val* value) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  Identifier& data = dataOf(*h);
  if (!needTuple(data, tuple, L"OrmixValueNext")) return 0;
  if (value == nullptr) return invalid(L"No value record was given for " + quote(data.name));
  const std::size_t count = startIteration(*h, data);
  // Past the end the call fails with the no-more-values code and keeps the position, so further
  // calls keep failing until the data changes or the handle is reset.
  if (h->position >= count) return noMoreValues(data);
  if (!deliver(data, h->position, tuple, *value)) return 0;
  ++h->position;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixValueNextMulti(int handle, int* count, int* tuples, Val* values) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) {
    if (count != nullptr) *count = 0;
    return 0;
  }
  Identifier& data = dataOf(*h);
  if (count == nullptr) return invalid(L"No count was given for the values of " + quote(data.name));
  // *count is both input (the room in the arrays) and output (the items delivered); it is zeroed
  // before the checks, so failures report 0.
  const int room = *count;
  *count = 0;
  if (room < 0) return invalid(L"Negative count " + std::to_wstring(room) + L" for the values of " + quote(data.name));
  // The tuple array may be null for scalars.
  if (room > 0 && (values == nullptr || (tuples == nullptr && data.dimension() > 0))) {
    return invalid(L"No tuple or value array was given for the values of " + quote(data.name));
  }
  const std::size_t total = startIteration(*h, data);
  const int dim = data.dimension();
  int delivered = 0;
  while (delivered < room && h->position < total) {
    // Tuples are packed at dim integers per item, so item d's tuple starts at d * dim; a failing
    // delivery stops with the count of the items before it.
    if (!deliver(data, h->position, tuples + static_cast<std::ptrdiff_t>(delivered) * dim, values[delivered])) {
      *count = delivered;
      return 0;
    }
    ++h->position;
    ++delivered;
  }
  *count = delivered;
  // A room of 0 succeeds with count 0; room with nothing left fails with the no-more-values code.
  if (delivered == 0 && room > 0) return noMoreValues(data);
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixValueRetrieve(int handle, int* tuple, Val* value) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  Identifier& data = dataOf(*h);
  if (!needTuple(data, tuple, L"OrmixValueRetrieve")) return 0;
  if (value == nullptr) return invalid(L"No value record was given for " + quote(data.name));
  // checkTuple refuses tuples whose elements are not in their index sets.
  if (!checkTuple(data, tuple)) return 0;
  if (data.isSetLike()) {
    // A set answers the element number when the element is a member, else 0.
    value->i = data.members.contains(tuple[0]) ? tuple[0] : 0;
    return 1;
  }
  refresh(data);
  const ValueStore& store = *data.store;
  const std::size_t slot = store.find(tuple);
  switch (data.storage) {
    case 4:
      // A tuple without a stored value has the default.
      return writeText(slot != ValueStore::npos ? store.textAt(slot) : data.textDefault, value->data, value->text.length,
                       valueWhat(data, tuple));
    case 1: value->d = slot != ValueStore::npos ? store.numberAt(slot) : data.numericDefault; return 1;
    case 2: value->i = static_cast<std::int32_t>(slot != ValueStore::npos ? store.numberAt(slot) : data.numericDefault); return 1;
    // Element parameters default to 0.
    default: value->i = slot != ValueStore::npos ? static_cast<std::int32_t>(store.numberAt(slot)) : 0; return 1;
  }
}

template <class Chr>
int Entries<Chr>::OrmixValueAssign(int handle, int* tuple, Val* value) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  Identifier& data = dataOf(*h);
  if (!needTuple(data, tuple, L"OrmixValueAssign")) return 0;
  if (value == nullptr) return invalid(L"No value record was given for " + quote(data.name));
  if (!checkWritable(*h, data) || !checkTuple(data, tuple)) return 0;
  // For sets, a non-zero value adds the element and 0 removes it.
  if (data.isSetLike()) return assignMembership(data, tuple[0], value->i) ? 1 : 0;
  refresh(data);
  Incoming in;
  if (!readValue(data, tuple, *value, in)) return 0;
  // The data is touched only when storeValue reports a change.
  if (storeValue(data, tuple, in)) touch(data);
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixValueAssignMulti(int handle, int count, int* tuples, Val* values) {
  Handle* h = dataHandle(handle);
  if (h == nullptr) return 0;
  Identifier& data = dataOf(*h);
  if (count < 0) return invalid(L"Negative count " + std::to_wstring(count) + L" for the values of " + quote(data.name));
  // An empty batch succeeds before the arrays or writability are checked.
  if (count == 0) return 1;
  if (values == nullptr || (tuples == nullptr && data.dimension() > 0)) {
    return invalid(L"No tuple or value array was given for the values of " + quote(data.name));
  }
  if (!checkWritable(*h, data)) return 0;
  const int dim = data.dimension();
  const auto n = static_cast<std::size_t>(count);
  // Tuples are packed at dim integers per value; with dim 0 every index gives the same pointer.
  auto tupleAt = [&](std::size_t i) -> const std::int32_t* { return tuples + i * static_cast<std::size_t>(dim); };

  if (data.isSetLike()) {
    // Check every element first, so that a refused batch changes nothing.
    for (std::size_t i = 0; i < n; ++i) {
      if (!checkTuple(data, tupleAt(i))) return 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
      // Each element is added or removed in order, and a failure here ends the call.
      if (!assignMembership(data, tupleAt(i)[0], values[i].i)) return 0;
    }
    return 1;
  }

  refresh(data);
  if (data.storage != 4) {
    // Numbers: check every tuple and value first, then store them straight from the records.
    std::vector<const Membership*> sets;
    // One membership per index position, in index order, used for the checks below.
    for (const Identifier* index : data.indices) sets.push_back(&index->set->members);
    const Membership* range = data.range != nullptr ? &data.range->members : nullptr;
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t* t = tupleAt(i);
      for (int k = 0; k < dim; ++k) {
        if (!sets[static_cast<std::size_t>(k)]->contains(t[k])) {
          checkTuple(data, t);  // names the element and its set
          return 0;
        }
      }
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
      // Storage 1 reads doubles; storages 2 and 3 read 32-bit integers.
      const double x = data.storage == 1 ? values[i].d : static_cast<double>(values[i].i);
      if (x == def) {
        // Because erase comes before ||, it runs for every tuple, even after a change has been
        // seen.
        changed = store.erase(tupleAt(i)) || changed;
        continue;
      }
      bool made = false;
      const std::size_t slot = store.upsert(tupleAt(i), made);
      // A new slot always counts as a change; an existing one only when its number differs.
      if (made || store.numberAt(slot) != x) {
        store.setNumberAt(slot, x);
        changed = true;
      }
    }
    // One touch for the whole batch.
    if (changed) touch(data);
    return 1;
  }
  // Texts are all read and checked into Incoming first and stored afterwards, so a bad tuple or
  // text stops the batch before any change.
  std::vector<Incoming> incoming(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!checkTuple(data, tupleAt(i)) || !readValue(data, tupleAt(i), values[i], incoming[i])) return 0;
  }
  bool changed = false;
  // storeValue comes before || so that it runs for every value.
  for (std::size_t i = 0; i < n; ++i) changed = storeValue(data, tupleAt(i), incoming[i]) || changed;
  if (changed) touch(data);
  return 1;
}

// ==== Sets and calendars ==========================================================================

template <class Chr>
int Entries<Chr>::OrmixSetElementNumber(int set, const Chr* name, int create, int* element, int* created) {
  // *created is cleared first, so it reads 0 whenever the call fails.
  if (created != nullptr) *created = 0;
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  if (element == nullptr) return invalid(L"No place for the element number in " + quote(s->name) + L" was given");
  *element = 0;
  Text text;
  if (!readText(name, text, L"the element name")) return 0;
  // numberElement gives 0 when the name gets no number, and that 0 makes the call return 0.
  bool made = false;
  *element = numberElement(*s, text, create != 0, &made);
  if (created != nullptr) *created = made ? 1 : 0;
  return *element != 0 ? 1 : 0;
}

template <class Chr>
int Entries<Chr>::OrmixSetAddElement(int set, const Chr* name, int* element) {
  Identifier* s = nullptr;
  Handle* h = setHandle(set, s);
  if (h == nullptr) return 0;
  Text text;
  if (!readText(name, text, L"the element name") || !checkWritable(*h, *s)) return 0;
  // A subset may only receive elements that are already named in its root and present in its
  // superset.
  if (s->superset != nullptr) {
    const int e = s->root->names->find(text);
    if (e == 0 || !s->superset->members.contains(e)) {
      return rt().fail(kErrElementNotInSet, L"Element " + quote(text) + L" is not in set " + quote(s->superset->name) +
                                                L", the superset of " + quote(s->name));
    }
  }
  // After that check, numberElement with creation on gives the element's number.
  const int e = numberElement(*s, text, true, nullptr);
  if (e == 0 || !addMember(*s, e)) return 0;
  if (element != nullptr) *element = e;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixSetAddElementMulti(int set, int count, void* elements) {
  Identifier* s = nullptr;
  Handle* h = setHandle(set, s);
  if (h == nullptr) return 0;
  if (count < 0) return invalid(L"Negative count " + std::to_wstring(count) + L" for set " + quote(s->name));
  if (count > 0 && elements == nullptr) return invalid(L"No elements were given for set " + quote(s->name));
  if (!checkWritable(*h, *s)) return 0;
  const auto* e = static_cast<const int*>(elements);
  for (int i = 0; i < count; ++i) {
    // Without a superset, the domain is every number named in the root.
    const bool inDomain = s->superset != nullptr ? s->superset->members.contains(e[i]) : s->root->names->isNumbered(e[i]);
    if (!inDomain) {
      return rt().fail(kErrElementNotInSet, L"Element " + elementLabel(*s, e[i]) + L" is not in the domain of set " + quote(s->name));
    }
  }
  // Additions start only after every element passed, so a refused element changes nothing.
  for (int i = 0; i < count; ++i) {
    if (!addMember(*s, e[i])) return 0;
  }
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixSetAddElementRecursive(int set, const Chr* name, int* element) {
  Identifier* s = nullptr;
  Handle* h = setHandle(set, s);
  if (h == nullptr) return 0;
  Text text;
  if (!readText(name, text, L"the element name") || !checkWritable(*h, *s)) return 0;
  // Unlike OrmixSetAddElement, there is no superset check before numbering and adding.
  const int e = numberElement(*s, text, true, nullptr);
  if (e == 0 || !addMember(*s, e)) return 0;
  if (element != nullptr) *element = e;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixSetAddElementRecursiveMulti(int set, int count, void* elements) {
  Identifier* s = nullptr;
  Handle* h = setHandle(set, s);
  if (h == nullptr) return 0;
  if (count < 0) return invalid(L"Negative count " + std::to_wstring(count) + L" for set " + quote(s->name));
  if (count > 0 && elements == nullptr) return invalid(L"No elements were given for set " + quote(s->name));
  if (!checkWritable(*h, *s)) return 0;
  const auto* e = static_cast<const int*>(elements);
  for (int i = 0; i < count; ++i) {
    if (!s->root->names->isNumbered(e[i])) {
      return rt().fail(kErrElementNotInSet, L"Element number " + std::to_wstring(e[i]) + L" is no element of set " + quote(s->root->name));
    }
    // Walks up the superset chain: a read-only set that would have to receive the element refuses
    // the batch.
    for (Identifier* up = s; up != nullptr; up = up->superset) {
      if (!up->members.contains(e[i]) && up->isReadOnlySet()) {
        return rt().fail(kErrReadOnly, L"Set " + quote(up->name) + L" is read-only; element " + elementLabel(*s, e[i]) +
                                           L" cannot be added");
      }
    }
  }
  for (int i = 0; i < count; ++i) {
    if (!addMember(*s, e[i])) return 0;
  }
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixSetDeleteElement(int set, int element) {
  Identifier* s = nullptr;
  Handle* h = setHandle(set, s);
  if (h == nullptr || !checkWritable(*h, *s)) return 0;
  // Deleting an element that is not a member is an error, not a no-op.
  if (!s->members.contains(element)) {
    return rt().fail(kErrElementNotInSet, L"Element " + elementLabel(*s, element) + L" is not in set " + quote(s->name));
  }
  return removeMember(*s, element) ? 1 : 0;
}

template <class Chr>
int Entries<Chr>::OrmixSetDeleteElementMulti(int set, int count, void* elements) {
  Identifier* s = nullptr;
  Handle* h = setHandle(set, s);
  if (h == nullptr) return 0;
  if (count < 0) return invalid(L"Negative count " + std::to_wstring(count) + L" for set " + quote(s->name));
  if (count > 0 && elements == nullptr) return invalid(L"No elements were given for set " + quote(s->name));
  if (!checkWritable(*h, *s)) return 0;
  const auto* e = static_cast<const int*>(elements);
  // Every element is checked as a member before any of them is removed.
  for (int i = 0; i < count; ++i) {
    if (!s->members.contains(e[i])) {
      return rt().fail(kErrElementNotInSet, L"Element " + elementLabel(*s, e[i]) + L" is not in set " + quote(s->name));
    }
  }
  for (int i = 0; i < count; ++i) {
    if (!removeMember(*s, e[i])) return 0;
  }
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixSetRenameElement(int set, int element, const Chr* name) {
  Identifier* s = nullptr;
  Handle* h = setHandle(set, s);
  if (h == nullptr) return 0;
  Text text;
  if (!readText(name, text, L"the new element name") || !checkWritable(*h, *s)) return 0;
  Identifier& root = *s->root;
  // Names belong to the root, so renaming is refused when the root is read-only, whatever set the
  // handle names.
  if (root.isReadOnlySet()) return rt().fail(kErrReadOnly, L"Set " + quote(root.name) + L" is read-only; its elements cannot be renamed");
  if (!root.names->isNumbered(element)) {
    return rt().fail(kErrElementNotInSet, L"Element number " + std::to_wstring(element) + L" is no element of set " + quote(root.name));
  }
  if (text.empty()) return invalid(L"An element of set " + quote(root.name) + L" cannot have an empty name");
  const int existing = root.names->find(text);
  // Renaming an element to its own current name is allowed.
  if (existing != 0 && existing != element) {
    return invalid(L"Set " + quote(root.name) + L" already has an element named " + quote(text));
  }
  root.names->rename(element, text);
  // The change is marked on the root, which owns the names.
  touch(root);
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixSetElementToOrdinal(int set, int element, int* ordinal) {
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  if (ordinal == nullptr) return invalid(L"No place for the ordinal in " + quote(s->name) + L" was given");
  if (!s->members.contains(element)) {
    return rt().fail(kErrElementNotInSet, L"Element " + elementLabel(*s, element) + L" is not in set " + quote(s->name));
  }
  // Ordinals are 1-based positions in the ordered members: with members {3, 7, 9}, element 7 has
  // ordinal 2.
  const std::vector<int>& members = s->members.ordered();
  *ordinal = static_cast<int>(std::lower_bound(members.begin(), members.end(), element) - members.begin()) + 1;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixSetElementToName(int set, int element, Str* name) {
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  // Any element named in the root can be named through a subset, member or not.
  if (!s->root->names->isNumbered(element)) {
    return rt().fail(kErrElementNotInSet, L"Element number " + std::to_wstring(element) + L" is no element of set " + quote(s->root->name));
  }
  return writeString(name, s->root->names->name(element), L"The name of element " + std::to_wstring(element) + L" of " + quote(s->name));
}

template <class Chr>
int Entries<Chr>::OrmixSetOrdinalToElement(int set, int ordinal, int* element) {
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  if (element == nullptr) return invalid(L"No place for the element of " + quote(s->name) + L" was given");
  // Ordinals run from 1 to the member count.
  if (ordinal < 1 || ordinal > s->members.count()) {
    return rt().fail(kErrElementNotInSet, L"Set " + quote(s->name) + L" has no element at ordinal " + std::to_wstring(ordinal) +
                                              L" (it has " + std::to_wstring(s->members.count()) + L")");
  }
  *element = s->members.ordered()[static_cast<std::size_t>(ordinal - 1)];
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixSetOrdinalToName(int set, int ordinal, Str* name) {
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  if (ordinal < 1 || ordinal > s->members.count()) {
    return rt().fail(kErrElementNotInSet, L"Set " + quote(s->name) + L" has no element at ordinal " + std::to_wstring(ordinal) +
                                              L" (it has " + std::to_wstring(s->members.count()) + L")");
  }
  const int e = s->members.ordered()[static_cast<std::size_t>(ordinal - 1)];
  return writeString(name, s->root->names->name(e), L"The name of element " + std::to_wstring(e) + L" of " + quote(s->name));
}

template <class Chr>
int Entries<Chr>::OrmixSetNameToElement(int set, const Chr* name, int* element) {
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  if (element == nullptr) return invalid(L"No place for the element of " + quote(s->name) + L" was given");
  *element = 0;
  Text text;
  // memberElement gives 0 when the name is unknown or is not a member of this set.
  if (!readText(name, text, L"the element name")) return 0;
  *element = memberElement(*s, text);
  if (*element == 0) return rt().fail(kErrElementNotInSet, L"Element " + quote(text) + L" is not in set " + quote(s->name));
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixSetNameToOrdinal(int set, const Chr* name, int* ordinal) {
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  if (ordinal == nullptr) return invalid(L"No place for the ordinal in " + quote(s->name) + L" was given");
  Text text;
  if (!readText(name, text, L"the element name")) return 0;
  const int e = memberElement(*s, text);
  if (e == 0) return rt().fail(kErrElementNotInSet, L"Element " + quote(text) + L" is not in set " + quote(s->name));
  // The same 1-based lower-bound ordinal as in OrmixSetElementToOrdinal.
  const std::vector<int>& members = s->members.ordered();
  *ordinal = static_cast<int>(std::lower_bound(members.begin(), members.end(), e) - members.begin()) + 1;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixSetIsCalendar(int set) {
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  // Only the calendar set itself answers 1; a subset of it answers 0.
  return s->kind == IdKind::Calendar ? 1 : 0;
}

template <class Chr>
int Entries<Chr>::OrmixSetElementToDate(int set, int element, int* year, int* month, int* day, int* hour, int* minute,
                                        int* second) {
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  Identifier* cal = calendarOf(*s);
  if (cal == nullptr) return 0;
  if (year == nullptr || month == nullptr || day == nullptr || hour == nullptr || minute == nullptr || second == nullptr) {
    return invalid(L"No place for a part of the date of an element of " + quote(s->name) + L" was given");
  }
  // Elements number the periods from 1.
  if (!cal->names->isNumbered(element)) {
    return rt().fail(kErrElementNotInSet, L"Element number " + std::to_wstring(element) + L" is no period of calendar " +
                                              quote(cal->name) + L" (it has " + std::to_wstring(cal->names->size()) + L")");
  }
  // Element e is the period at index first + e - 1: for a month calendar whose first index is
  // 24300 (January 2025), element 3 gives 2025-03-01 00:00:00.
  const DateParts d = periodStart(cal->calendar->unit, cal->calendar->first + element - 1);
  *year = d.year;
  *month = d.month;
  *day = d.day;
  *hour = d.hour;
  *minute = d.minute;
  *second = d.second;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixSetDateToElement(int set, int year, int month, int day, int hour, int minute, int second, int* element) {
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  Identifier* cal = calendarOf(*s);
  if (cal == nullptr) return 0;
  if (element == nullptr) return invalid(L"No place for the element of " + quote(s->name) + L" was given");
  const DateParts d{year, month, day, hour, minute, second};
  if (!isValidDate(d)) {
    return invalid(L"Date " + dateLabel(year, month, day, hour, minute, second) + L" given for calendar " + quote(s->name) +
                   L" is not a valid date");
  }
  // periodIndex truncates the date to the unit, so every moment within a period maps to the same
  // element.
  const std::int64_t e = periodIndex(cal->calendar->unit, d) - cal->calendar->first + 1;
  // A date outside the calendar (or outside a subset of it) has no element; that is not an error.
  *element = e >= 1 && e <= cal->calendar->count && s->members.contains(static_cast<int>(e)) ? static_cast<int>(e) : 0;
  return 1;
}

// ==== Procedures ==================================================================================

template <class Chr>
int Entries<Chr>::OrmixProcedureHandleCreate(const Chr* name, int* handle, int* argc, void* argtypes) {
  // `argtypes` is optional; when given, it must hold one int per argument.
  if (handle == nullptr || argc == nullptr) return invalid(L"No place for the procedure handle or its argument count was given");
  Text text;
  if (!readText(name, text, L"the procedure name")) return 0;
  Procedure* proc = rt().model->findProcedure(text);
  if (proc == nullptr) {
    if (rt().model->findIdentifier(text) != nullptr) return rt().fail(kErrUnknownName, quote(text) + L" is not a procedure");
    return rt().fail(kErrUnknownName, L"Unknown procedure " + quote(text));
  }
  *handle = rt().makeHandle(HandleKind::Procedure, nullptr, 0, proc);
  *argc = static_cast<int>(proc->arguments.size());
  if (argtypes != nullptr) {
    auto* words = static_cast<int*>(argtypes);
    // Each argument's declaration word, which the caller can pass as the argtypes of
    // OrmixProcedureRun.
    for (std::size_t i = 0; i < proc->arguments.size(); ++i) words[i] = proc->arguments[i].word;
  }
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixProcedureHandleDelete(int handle) {
  if (procedureHandle(handle) == nullptr) return 0;
  rt().dropHandle(handle);
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixProcedureArgumentHandleCreate(int procedure, int argument, int* handle) {
  Handle* h = procedureHandle(procedure);
  if (h == nullptr) return 0;
  Procedure& proc = *h->procedure;
  if (handle == nullptr) return invalid(L"No place for the argument handle was given");
  // Argument numbers are 0-based.
  if (argument < 0 || static_cast<std::size_t>(argument) >= proc.arguments.size()) {
    return invalid(L"Procedure " + quote(proc.name) + L" has no argument number " + std::to_wstring(argument) + L" (it has " +
                   std::to_wstring(proc.arguments.size()) + L", numbered from 0)");
  }
  *handle = rt().makeHandle(HandleKind::Argument, proc.arguments[static_cast<std::size_t>(argument)].data.get(), 0);
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixProcedureRun(int procedure, void* argtypes, Val* args, int* result) {
  Handle* h = procedureHandle(procedure);
  if (h == nullptr) return 0;
  Procedure& proc = *h->procedure;
  const std::size_t n = proc.arguments.size();
  if (result == nullptr) return invalid(L"No place for the result of procedure " + quote(proc.name) + L" was given");
  // A procedure without arguments accepts null arrays.
  if (n > 0 && (argtypes == nullptr || args == nullptr)) {
    return invalid(L"Procedure " + quote(proc.name) + L" takes " + std::to_wstring(n) + L" argument(s), but no argument arrays were given");
  }
  const auto* words = static_cast<const int*>(argtypes);

  // What the run received, for the journal.
  std::string types = "types=[", shown = "values=[";
  // The journal summary is built before any check: words in hex, values by the caller's kind.
  for (std::size_t i = 0; i < n; ++i) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s0x%x", i > 0 ? "," : "", static_cast<unsigned>(words[i]));
    types += buf;
    if (i > 0) shown += ',';
    switch (words[i] & kArgKindMask) {
      case 0: shown += "-"; break;
      case 1: std::snprintf(buf, sizeof buf, "%g", args[i].d); shown += buf; break;
      case 2: shown += std::to_string(args[i].i); break;
      case 4: {
        Text t;
        // A text that cannot be read is shown as "?". The error is then cleared, whether or not
        // reading failed, so the summary leaves no error behind.
        if (readRecordText(args[i].data, args[i].text.length, t, L"")) shown += journalQuote(t);
        else shown += "?";
        rt().clearError();
        break;
      }
      default: shown += "?"; break;
    }
  }
  tCallDetail = types + "] " + shown + "]";

  // Check every argument against its declaration before anything changes.
  static const wchar_t* const kKindNames[] = {L"none", L"double", L"integer", L"element", L"string"};
  std::vector<Incoming> given(n);
  std::vector<bool> present(n, true);
  for (std::size_t i = 0; i < n; ++i) {
    const Argument& a = proc.arguments[i];
    const Text which = L"Argument " + quote(a.name) + L" of procedure " + quote(proc.name);
    const int kind = words[i] & kArgKindMask;
    if (kind == 0) {
      // Kind 0 means the caller left the argument out, which only optional arguments allow.
      if (!a.optional) return invalid(which + L" is required but was not given");
      present[i] = false;
      continue;
    }
    // Doubles for storage 1, integers for 2 and strings for 4; element arguments (3) take an
    // element number or an element name.
    const bool kindFits = (a.storage == 1 && kind == 1) || (a.storage == 2 && kind == 2) ||
                          (a.storage == 3 && (kind == 2 || kind == 4)) || (a.storage == 4 && kind == 4);
    if (!kindFits) {
      // kKindNames covers 0..4 and is indexed by storage in the message below (3 gives "element");
      // given kinds other than 1, 2 and 4 are shown by number.
      const Text givenKind = kind == 1 || kind == 2 || kind == 4 ? Text(kKindNames[kind]) : L"kind " + std::to_wstring(kind);
      return rt().fail(kErrInvalidValue, which + L" takes a " + kKindNames[a.storage] + L" value but was given " + givenKind);
    }
    switch (a.storage) {
      case 1: given[i].number = args[i].d; break;
      case 2: given[i].number = args[i].i; break;
      case 3: {
        Identifier& range = *a.data->range;
        int e = args[i].i;
        if (kind == 4) {
          Text elementName;
          if (!readRecordText(args[i].data, args[i].text.length, elementName, which)) return 0;
          // An empty name means no element (0); any other name must be a member of the range.
          e = elementName.empty() ? 0 : memberElement(range, elementName);
          if (e == 0 && !elementName.empty()) {
            return rt().fail(kErrInvalidValue, which + L": element " + quote(elementName) + L" is not in set " + quote(range.name));
          }
        } else if (e != 0 && !range.members.contains(e)) {
          return rt().fail(kErrInvalidValue, which + L": element " + elementLabel(range, e) + L" is not in set " + quote(range.name));
        }
        given[i].number = e;
        break;
      }
      default:
        if (!readRecordText(args[i].data, args[i].text.length, given[i].text, which)) return 0;
        break;
    }
  }
  // Every argument identifier is reset: its store is cleared, the given value is stored, and it is
  // touched, so an omitted optional argument holds its default.
  for (std::size_t i = 0; i < n; ++i) {
    Identifier& data = *proc.arguments[i].data;
    refresh(data);
    data.store->clear();
    if (present[i]) storeValue(data, nullptr, given[i]);
    touch(data);
  }

  // Recorded so that a sleep can tell whether the project was closed or reopened meanwhile.
  const std::uint64_t generation = rt().generation;
  const Text procedureName = proc.name;  // the model may be gone after a sleep
  for (const Action& action : proc.body) {
    switch (action.kind) {
      case Action::Store: {
        // A negative argument number means the action reads a model identifier instead of an
        // argument.
        Identifier& from = action.argument >= 0 ? *proc.arguments[static_cast<std::size_t>(action.argument)].data
                                                : *action.source;
        Identifier& to = action.targetArgument >= 0 ? *proc.arguments[static_cast<std::size_t>(action.targetArgument)].data
                                                    : *action.target;
        refresh(from);
        refresh(to);
        Incoming value;
        // Texts copy as they are; numbers are rounded and range-checked for an integer target and
        // checked against the range set for an element target.
        if (from.storage == 4) {
          const std::size_t slot = from.store->find(nullptr);
          value.text = slot != ValueStore::npos ? from.store->textAt(slot) : from.textDefault;
        } else {
          value.number = scalarNumber(from);
          if (to.storage == 2) {
            value.number = std::round(value.number);
            if (!fitsInteger(value.number)) {
              return rt().fail(kErrInvalidValue, L"Procedure " + quote(proc.name) + L": the value of " + quote(from.name) +
                                                     L" does not fit integer identifier " + quote(to.name));
            }
          }
          if (to.storage == 3 && value.number != 0 && !to.range->members.contains(static_cast<int>(value.number))) {
            return rt().fail(kErrInvalidValue, L"Procedure " + quote(proc.name) + L": element " +
                                                   elementLabel(*to.range, static_cast<int>(value.number)) + L" is not in set " +
                                                   quote(to.range->name) + L", the range of " + quote(to.name));
          }
        }
        if (storeValue(to, nullptr, value)) touch(to);
        break;
      }
      case Action::Sum: {
        Identifier& from = *action.source;
        Identifier& to = action.targetArgument >= 0 ? *proc.arguments[static_cast<std::size_t>(action.targetArgument)].data
                                                    : *action.target;
        refresh(from);
        refresh(to);
        Incoming value;
        // Adds only the stored slots; tuples at the default have no slot.
        for (std::size_t slot = 0; slot < from.store->size(); ++slot) value.number += from.store->numberAt(slot);
        if (to.storage == 2) {
          value.number = std::round(value.number);
          if (!fitsInteger(value.number)) {
            return rt().fail(kErrInvalidValue, L"Procedure " + quote(proc.name) + L": the sum of " + quote(from.name) +
                                                   L" does not fit integer identifier " + quote(to.name));
          }
        }
        if (storeValue(to, nullptr, value)) touch(to);
        break;
      }
      case Action::Scale: {
        Identifier& target = action.targetArgument >= 0
                                 ? *proc.arguments[static_cast<std::size_t>(action.targetArgument)].data
                                 : *action.target;
        refresh(target);
        const double factor = action.argument >= 0 ? scalarNumber(*proc.arguments[static_cast<std::size_t>(action.argument)].data)
                                                   : action.factor;
        ValueStore& store = *target.store;
        std::vector<double> scaled(store.size());
        // All scaled values are computed first, so an integer overflow fails before the store
        // changes.
        for (std::size_t slot = 0; slot < store.size(); ++slot) {
          scaled[slot] = store.numberAt(slot) * factor;
          if (target.storage == 2) {
            scaled[slot] = std::round(scaled[slot]);
            if (!fitsInteger(scaled[slot])) {
              return rt().fail(kErrInvalidValue, L"Procedure " + quote(proc.name) + L": scaling " + quote(target.name) +
                                                     L" gives a value outside the integer range at " +
                                                     tupleLabel(target, store.tupleAt(slot)));
            }
          }
        }
        for (std::size_t slot = 0; slot < store.size(); ++slot) store.setNumberAt(slot, scaled[slot]);
        // Values that became equal to the default are dropped, which keeps the store sparse.
        store.retain([&](std::size_t slot) { return store.numberAt(slot) != target.numericDefault; });
        touch(target);
        break;
      }
      case Action::Sleep:
        // Other threads may use the runtime meanwhile.
        if (tCallLock != nullptr) tCallLock->unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(action.milliseconds));
        if (tCallLock != nullptr) tCallLock->lock();
        // generation grows with each project open, so a mismatch means the model this run used may
        // be gone.
        if (rt().generation != generation) {
          return rt().fail(kErrProcedureFailed, L"The project was closed while procedure " + quote(procedureName) + L" was running");
        }
        break;
      case Action::Fail:
        // The action's own code and message become the call's error.
        return rt().fail(action.code, action.message);
    }
  }
  // Outputs are written only after the whole body ran without failing.
  if (!writeOutputArguments(proc, words, args)) return 0;
  if (proc.resultIdentifier != nullptr) {
    refresh(*proc.resultIdentifier);
    // Rounded; values beyond the int range saturate to INT_MIN or INT_MAX.
    const double r = std::round(scalarNumber(*proc.resultIdentifier));
    *result = fitsInteger(r) ? static_cast<int>(r) : (r < 0 ? INT_MIN : INT_MAX);
  } else {
    *result = proc.result;
  }
  return 1;
}

// ==== Session, project and control ================================================================

template <class Chr>
int Entries<Chr>::OrmixAPIPassMessage(int, const Chr*) {
  // Accepted and ignored.
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixAPIStatus(int* status) {
  // Reports the code of the last failure recorded and always returns 1.
  if (status != nullptr) *status = rt().errorCode;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixAPILastError(int* code, Chr* message, int length) {
  Runtime& r = rt();
  if (code != nullptr) *code = r.errorCode;
  // A buffer of `length` characters; a negative length means the customary 4096. A length of 0
  // leaves no room, so nothing is written.
  if (message != nullptr && length != 0) {
    // Example: length 10 allows 9 characters and a NUL; a negative length or anything over 4096
    // uses 4096.
    const std::size_t capacity = length > 0 ? std::min(length, 4096) : 4096;
    // lossyCut reports no failure, so this entry point always returns 1.
    const auto text = Io<Chr>::lossyCut(r.errorMessage, capacity - 1);
    std::copy(text.begin(), text.end(), message);
    message[text.size()] = 0;
  }
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixProjectOpen(const Chr* command, int* project) {
  Runtime& r = rt();
  if (project == nullptr) return invalid(L"No place for the project handle was given");
  Text text;
  if (!readText(command, text, L"the project text")) return 0;
  // An open project is closed first, so a failed load leaves no project open.
  if (r.model) r.closeProject();
  // Load errors arrive as exceptions: a LoadError message is used as it is, and others get a
  // prefix; both fail with the model-load code.
  try {
    r.model = loadModel(text, r.nextHandle);
  } catch (const LoadError& e) {
    return r.fail(kErrModelLoad, fromUtf8OrReplace(e.what()));
  } catch (const std::exception& e) {
    return r.fail(kErrModelLoad, L"Cannot load the model: " + fromUtf8OrReplace(e.what()));
  }
  // The project handle takes the next handle number, and generation grows so that a procedure
  // sleeping on another thread notices the change.
  r.projectHandle = r.nextHandle++;
  ++r.generation;
  *project = r.projectHandle;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixServerProjectOpen(const Chr* command, int* project) {
  return OrmixProjectOpen(command, project);
}

template <class Chr>
int Entries<Chr>::OrmixProjectClose(int project, int) {
  Runtime& r = rt();
  // Closing a handle that was already closed, or that a later open replaced, succeeds quietly.
  if (r.closedProjects.count(project) != 0) return 1;  // closed before, or replaced by a later open
  if (!r.model) return r.fail(kErrNoProject, L"No project is open");
  // Only the current project's handle closes it.
  if (project != r.projectHandle) return r.fail(kErrBadHandle, L"Invalid project handle " + std::to_wstring(project));
  r.closeProject();
  return 1;
}

// The control, interrupt and thread entry points do nothing and succeed; no interrupt is ever
// pending.
template <class Chr>
int Entries<Chr>::OrmixControlGet(int) { return 1; }
template <class Chr>
int Entries<Chr>::OrmixControlRelease() { return 1; }
template <class Chr>
int Entries<Chr>::ormixapi_get_control(int) { return 1; }
template <class Chr>
int Entries<Chr>::ormix_release_control() { return 1; }
template <class Chr>
int Entries<Chr>::ormix_has_control() { return 1; }
template <class Chr>
int Entries<Chr>::OrmixInterruptCallbackInstall(void*) { return 1; }
template <class Chr>
int Entries<Chr>::OrmixInterruptPending() { return 0; }
template <class Chr>
int Entries<Chr>::OrmixThreadAttach() { return 1; }
template <class Chr>
int Entries<Chr>::OrmixThreadDetach() { return 1; }
template <class Chr>
int Entries<Chr>::OrmixExecutionInterrupt() { return 1; }

// ==== Errors raised by callers ====================================================================
// Numbered from 0 in the order they were raised.

namespace {

// Valid numbers are 0 to count - 1; any other number fails through invalid and gives null.
const RaisedError* raisedError(int error) {
  const auto& list = rt().raised;
  if (error < 0 || static_cast<std::size_t>(error) >= list.size()) {
    invalid(L"There is no raised error number " + std::to_wstring(error) + L" (there are " + std::to_wstring(list.size()) + L")");
    return nullptr;
  }
  return &list[static_cast<std::size_t>(error)];
}

}  // namespace

template <class Chr>
int Entries<Chr>::OrmixErrorStatus() {
  // The highest severity raised, or 0 when the list is empty.
  int worst = 0;
  for (const RaisedError& e : rt().raised) worst = std::max(worst, e.severity);
  return worst;
}

template <class Chr>
int Entries<Chr>::OrmixErrorCount() {
  return static_cast<int>(rt().raised.size());
}

template <class Chr>
const Chr* Entries<Chr>::OrmixErrorMessage(int error) {
  static std::basic_string<Chr> buffer;
  const RaisedError* e = raisedError(error);
  // The pointer designates this entry point's own buffer and stays valid until its next call.
  return e == nullptr ? nullptr : keepText(buffer, e->message);
}

template <class Chr>
int Entries<Chr>::OrmixErrorSeverity(int error) {
  const RaisedError* e = raisedError(error);
  return e == nullptr ? 0 : e->severity;
}

template <class Chr>
const Chr* Entries<Chr>::OrmixErrorCode(int error) {
  static std::basic_string<Chr> buffer;
  const RaisedError* e = raisedError(error);
  return e == nullptr ? nullptr : keepText(buffer, e->code);
}

template <class Chr>
const Chr* Entries<Chr>::OrmixErrorCategory(int error) {
  static std::basic_string<Chr> buffer;
  // Every raised error has the category "raised".
  return raisedError(error) == nullptr ? nullptr : keepText(buffer, L"raised");
}

template <class Chr>
int Entries<Chr>::OrmixErrorNumberOfLocations(int error) {
  // Raised errors have no locations; an invalid number still records a failure, but the answer
  // stays 0.
  raisedError(error);
  return 0;
}

template <class Chr>
const Chr* Entries<Chr>::OrmixErrorFilename(int error) {
  static std::basic_string<Chr> buffer;
  // For a valid error the file name, node and attribute name are all empty texts.
  return raisedError(error) == nullptr ? nullptr : keepText(buffer, Text());
}

template <class Chr>
const Chr* Entries<Chr>::OrmixErrorNode(int error, int) {
  static std::basic_string<Chr> buffer;
  return raisedError(error) == nullptr ? nullptr : keepText(buffer, Text());
}

template <class Chr>
const Chr* Entries<Chr>::OrmixErrorAttributeName(int error, int) {
  static std::basic_string<Chr> buffer;
  return raisedError(error) == nullptr ? nullptr : keepText(buffer, Text());
}

template <class Chr>
int Entries<Chr>::OrmixErrorLine(int error, int) {
  raisedError(error);
  return 0;
}

template <class Chr>
int Entries<Chr>::OrmixErrorColumn(int error) {
  raisedError(error);
  return 0;
}

template <class Chr>
int Entries<Chr>::OrmixErrorDelete(int error) {
  if (raisedError(error) == nullptr) return 0;
  // Later errors move down one number.
  rt().raised.erase(rt().raised.begin() + error);
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixErrorClear() {
  rt().raised.clear();
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixErrorRaise(int severity, const Chr* message, const Chr* code) {
  Text m, c;
  if (!readText(message, m, L"the error message")) return 0;
  // The code is optional; a null code raises the error with an empty code.
  if (code != nullptr && !readText(code, c, L"the error code")) return 0;
  // Errors are kept in raise order, which gives their numbers.
  rt().raised.push_back({severity, std::move(m), std::move(c)});
  return 1;
}

// ==== Miscellaneous ===============================================================================

template <class Chr>
int Entries<Chr>::NewCasesUse64Bit() { return 1; }

template <class Chr>
void* Entries<Chr>::OrmixGetRelaymux() {
  // A fixed non-null address, the same for every call of one instantiation.
  static char token;
  return &token;
}

template <class Chr>
int Entries<Chr>::OrmixGetVersionNumber(void* major, void* minor, void* release, void* build) {
  if (major != nullptr) *static_cast<int*>(major) = rt().versionMajor;
  if (minor != nullptr) *static_cast<int*>(minor) = rt().versionMinor;
  // Release and build are always 0.
  if (release != nullptr) *static_cast<int*>(release) = 0;
  if (build != nullptr) *static_cast<int*>(build) = 0;
  return 1;
}

// The logger and listener entry points accept and ignore their arguments.
template <class Chr>
int Entries<Chr>::OrmixLoggerInitWriteToConsole() { return 1; }
template <class Chr>
int Entries<Chr>::OrmiLoggerInitFromConfigfile(const Chr*) { return 1; }
template <class Chr>
int Entries<Chr>::ormix_install_DataChangeListener(OrmixDataChangeListener*) { return 1; }
template <class Chr>
int Entries<Chr>::ormix_uninstall_DataChangeListener(OrmixDataChangeListener*) { return 1; }

// ==== The model-editor tree =======================================================================

template <class Chr>
int Entries<Chr>::OrmixMeRootCount(int* count) {
  if (count == nullptr) return invalid(L"No place for the root count was given");
  *count = static_cast<int>(rt().model->roots.size());
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixMeOpenRoot(int root, int* node) {
  if (node == nullptr) return invalid(L"No place for the root node was given");
  // The walk markers give node 0 and succeed.
  if (root == kWalkBeginCode || root == kWalkEndCode) {
    *node = 0;  // the walk markers are recorded in the journal and have no node
    return 1;
  }
  const auto& roots = rt().model->roots;
  // Roots are numbered from 0.
  if (root < 0 || static_cast<std::size_t>(root) >= roots.size()) {
    return invalid(L"There is no root number " + std::to_wstring(root) + L" (the model has " + std::to_wstring(roots.size()) + L")");
  }
  *node = roots[static_cast<std::size_t>(root)]->handle;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixMeOpenNode(const Chr* name, int, int* result) {
  if (result == nullptr) return invalid(L"No place for the node was given");
  Text text;
  if (!readText(name, text, L"the node name")) return 0;
  const auto it = rt().model->nodeByName.find(text);
  // The name is looked up exactly as given in the model's node table.
  if (it == rt().model->nodeByName.end()) return rt().fail(kErrUnknownName, L"No node is named " + quote(text));
  *result = it->second->handle;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixMeNodeExists(const Chr* name, int, int* exists) {
  if (exists == nullptr) return invalid(L"No place for the answer was given");
  Text text;
  // Answers 0 or 1; an unknown name is not an error here.
  if (!readText(name, text, L"the node name")) return 0;
  *exists = rt().model->nodeByName.count(text) != 0 ? 1 : 0;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixMeCloseNode(int node) {
  // Only checks the node.
  return nodeOf(node) == nullptr ? 0 : 1;
}

template <class Chr>
int Entries<Chr>::OrmixMeName(int node, Str* name) {
  Node* n = nodeOf(node);
  return n == nullptr ? 0 : writeString(name, n->name, L"The name of node " + quote(n->qualified));
}

template <class Chr>
int Entries<Chr>::OrmixMeRelativeName(int node, int relative, Str* name) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  // Relative to the library that holds it, a node's name needs no prefix; otherwise it does.
  const Text& shown = relative != 0 && n->library != nullptr && n->library->handle == relative ? n->name : n->qualified;
  return writeString(name, shown, L"The name of node " + quote(n->qualified));
}

template <class Chr>
int Entries<Chr>::OrmixMeType(int node, int* type) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  if (type == nullptr) return invalid(L"No place for the type of node " + quote(n->qualified) + L" was given");
  // A hidden node refuses its type, although its name can still be read.
  if (n->hidden) return rt().fail(kErrNotAccessible, L"Library " + quote(n->qualified) + L" is not accessible");
  *type = n->meType;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixMeTypeFromOrmixType(int type) {
  switch (type) {
    case kTypeRootSet:
    // Root sets and subsets both map to the set type.
    case kTypeSubset: return kMeSet;
    case kTypeNumericParameter: return kMeNumericParameter;
    case kTypeElementParameter: return kMeElementParameter;
    case kTypeStringParameter: return kMeStringParameter;
    case kTypeVariable: return kMeVariable;
    case kTypeConstraint: return kMeConstraint;
    case kTypeIndex: return kMeIndex;
    // invalid returns 0, which is also the result for an unknown type.
    default: return invalid(L"Unknown identifier type " + std::to_wstring(type));
  }
}

template <class Chr>
int Entries<Chr>::OrmixMeAttrFromOrmixAttr(int attribute) {
  // Attribute numbers are the same in both numberings.
  return attribute;
}

template <class Chr>
int Entries<Chr>::OrmixMeTypeName(int type, Str* name) {
  static const std::map<int, const wchar_t*> kNames = {
      {kMeSet, L"Set"},         {kMeIndex, L"Index"},         {kMeNumericParameter, L"Parameter"},
      {kMeElementParameter, L"ElementParameter"}, {kMeStringParameter, L"StringParameter"}, {kMeVariable, L"Variable"},
      {kMeConstraint, L"Constraint"}, {kMeModelRoot, L"Model"}, {kMeSection, L"Section"},
      {kMeLibrary, L"Library"}, {kMeProcedure, L"Procedure"}};
  const auto it = kNames.find(type);
  if (it == kNames.end()) return invalid(L"Unknown node type " + std::to_wstring(type));
  return writeString(name, it->second, L"The name of node type " + std::to_wstring(type));
}

template <class Chr>
int Entries<Chr>::OrmixMeGetAttribute(int node, int attribute, Str* value) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  // An attribute the node does not have reads as the empty text.
  const auto it = n->attributes.find(attribute);
  return writeString(value, it == n->attributes.end() ? Text() : it->second,
                     L"Attribute " + std::to_wstring(attribute) + L" of node " + quote(n->qualified));
}

template <class Chr>
int Entries<Chr>::OrmixMeSetAttribute(int node, int attribute, const Chr* value) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  Text text;
  if (!readText(value, text, L"attribute " + std::to_wstring(attribute) + L" of node " + quote(n->qualified))) return 0;
  // Sets a new attribute or replaces an existing one.
  n->attributes[attribute] = std::move(text);
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixMeAttributes(int node, int* attributes, int capacity, int* count) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  if (count == nullptr || capacity < 0 || (capacity > 0 && attributes == nullptr)) {
    return invalid(L"Invalid array for the attributes of node " + quote(n->qualified));
  }
  *count = static_cast<int>(n->attributes.size());
  // `count` gets the full number of attributes even when `capacity` is smaller; only the first
  // `capacity` numbers, in the container's order, are written.
  int i = 0;
  for (const auto& [number, text] : n->attributes) {
    if (i >= capacity) break;
    attributes[i++] = number;
  }
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixMeAttributeName(int attribute, Str* name) {
  // The name is built from the number alone.
  return writeString(name, L"Attribute " + std::to_wstring(attribute), L"The name of attribute " + std::to_wstring(attribute));
}

template <class Chr>
int Entries<Chr>::OrmixMeParent(int node, int* parent) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  if (parent == nullptr) return invalid(L"No place for the parent of node " + quote(n->qualified) + L" was given");
  *parent = n->parent != nullptr ? n->parent->handle : 0;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixMeFirst(int node, int* first) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  if (first == nullptr) return invalid(L"No place for the first child of node " + quote(n->qualified) + L" was given");
  // Resetting the cursor starts a fresh walk of the children.
  n->cursor = 0;
  *first = n->children.empty() ? 0 : n->children.front()->handle;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixMeNext(int node, int* next) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  if (next == nullptr) return invalid(L"No place for the next sibling of node " + quote(n->qualified) + L" was given");
  Node* parent = n->parent;
  // A node without a parent has no siblings, so it answers 0.
  if (parent == nullptr) {
    *next = 0;
    return 1;
  }
  // A node may stand twice among its parent's children (a ref); the parent remembers the place of
  // the child it handed out last, so that a walk goes on from there.
  const auto& children = parent->children;
  std::size_t at = parent->cursor;
  // When the remembered place does not hold this node, its first occurrence is used. Example: with
  // children [A, B, A], after A and B the second A is at the cursor (2) and its next is 0; a plain
  // find would answer B again and the walk would loop.
  if (at >= children.size() || children[at] != n) {
    at = static_cast<std::size_t>(std::find(children.begin(), children.end(), n) - children.begin());
  }
  // Recorded for the next call on a sibling.
  parent->cursor = at + 1;
  *next = at + 1 < children.size() ? children[at + 1]->handle : 0;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixMeIsRunnable(int node, int* runnable) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  if (runnable == nullptr) return invalid(L"No place for the answer was given");
  *runnable = n->procedure != nullptr ? 1 : 0;
  return 1;
}

template <class Chr>
int Entries<Chr>::OrmixMeIsReadOnly(int node, int* readonly) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  // A node is read-only when it is hidden or lies in a hidden library.
  if (readonly == nullptr) return invalid(L"No place for the answer was given");
  *readonly = n->hidden || (n->library != nullptr && n->library->hidden) ? 1 : 0;
  return 1;
}

// These two instantiations produce the wide and the narrow entry points; the member definitions
// above are emitted only through them.
template struct Entries<wchar_t>;
template struct Entries<char>;

}  // namespace standin
