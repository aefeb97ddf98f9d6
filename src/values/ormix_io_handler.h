// OrmixIOHandler: moves the data of one model identifier between the system and the host in
// batches, and resolves element names of set-like identifiers.
//
// A handler owns an identifier handle of its own, made at construction with the given flags, and
// reads with the host's multi-value iteration or writes with its multi-value assignment through a
// pooled transfer buffer: BatchSize values per host call (64 when reading strings at the standard
// capacity), strings of at most StringSize characters per slot at the standard capacity. Every host
// call goes through the process-wide interface object (OrmixFactory::getOrmix).
//
// Host failures never throw: operations return false (or 0, or an empty name) and the handler
// keeps the host's error code, a message naming the identifier, and an ok flag for its caller.
// Handlers are not thread-safe; the system uses them under the interpreter lock.
//
// Destruction flushes what is still pending, returns the transfer buffer to TransferBufferPool and
// deletes every handle the handler made (its own, the element range's and its domains').
#pragma once

#include <boost/unordered/unordered_node_map.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "host/capi/ormix_capi.h"
#include "values/ormix_domain.h"
#include "values/transfer_buffer.h"
#include "values/tuple_value.h"

// Element caches: hash maps whose entries are nodes of their own, so that an insert costs the same
// however many names are cached, and a reference handed out by nameForElement or utf8ElementCache
// stays valid while the handler lives, however many entries are inserted after it. Text keys are
// looked up by view (no string is made for a lookup that hits).
struct ElementTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  std::size_t operator()(std::wstring_view text) const noexcept { return std::hash<std::wstring_view>{}(text); }
};
struct ElementTextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  bool operator()(std::wstring_view a, std::wstring_view b) const noexcept { return a == b; }
};
template <class Key, class Value>
using ElementCacheMap = boost::unordered_node_map<Key, Value, ElementTextHash, ElementTextEqual>;
using ElementNameCacheMap = boost::unordered_node_map<std::int32_t, std::string>;

// Identifier types (OrmixAttributeType) the handler tells apart.
using ormix_capi::kTypeElementParameter;
using ormix_capi::kTypeIndex;
using ormix_capi::kTypeRootSet;
using ormix_capi::kTypeSubset;
inline constexpr bool isSetLikeType(std::int32_t type) {
  return type == kTypeRootSet || type == kTypeSubset || type == kTypeIndex;
}

template <int BatchSize, int StringSize>
class OrmixIOHandler {
 public:
  using HostValue = ormixifc_2_21::HostValue;

  static_assert(BatchSize == static_cast<int>(transfer_buffer::kSlots));
  static_assert(static_cast<std::size_t>(BatchSize) * StringSize == transfer_buffer::kStringCharacters);
  static_assert(TupleValue::kMaxTuple == static_cast<int>(transfer_buffer::kMaxTupleLength));

  // Makes a handle for `name` with `handleFlags` and reads its attributes. A handle that cannot be
  // made leaves the handler unbound (handle() == 0) without an error: nothing is read or written
  // then. `stringCapacity` is clamped to 1024..1048576 characters.
  OrmixIOHandler(const std::wstring& name, std::int32_t stringCapacity, bool useTransferBuffer,
                 std::int32_t handleFlags);
  ~OrmixIOHandler();
  OrmixIOHandler(const OrmixIOHandler&) = delete;
  OrmixIOHandler& operator=(const OrmixIOHandler&) = delete;

  // Binds the handler to a new handle for its name (OrmixIdentifierHandleCreate). Returns whether
  // a handle is now active.
  bool createHandle(std::int32_t handleFlags);
  // Reads type, full and free dimension, slicing and storage kind (3 becomes 2) of the handle.
  void loadAttributes();
  // The identifier's name; asked from the host when it was constructed with an empty name.
  const std::wstring& identifierName();

  // Delivers the next (tuple, value) of the identifier into `current` (tuple: free-dimension
  // entries; value: numeric record, or the whole text copied into current's buffer, which grows
  // for a text longer than a transfer slot: such a text is read again at its tuple). Returns false at the end
  // (kErrNoMoreValues, ok flag stays true) or on failure. A scalar delivers exactly one value. With `startTuple`, the
  // iteration restarts at the first tuple at or after it.
  bool nextValue(TupleValue& current, const std::int32_t* startTuple = nullptr);
  // The values of a numeric identifier with free indices, a batch at a time straight from the
  // transfer buffer: `count` tuples of freeDimension() entries each and `count` value records of the
  // storage kind, valid until the handler's next read. Delivers what nextValue has not yet
  // delivered of the current batch, else reads the next batch. Returns false at the end (ok flag
  // stays true) or on failure, and for a text or scalar identifier (read those with nextValue).
  struct ValueBatch {
    const std::int32_t* tuples = nullptr;
    const HostValue* values = nullptr;
    std::int32_t count = 0;
  };
  bool nextBatch(ValueBatch& batch);
  // The number of values the identifier holds (OrmixValueCard); 0 when the host reports none.
  std::int64_t valueCard() const;
  // Queues one value at `tuple` (free-dimension entries). For a set-like identifier an integer
  // value of 1 queues the tuple's first element as a set membership instead. With autoFlush the
  // batch is sent once batchCapacity() values are pending; without it the caller flushes when
  // pendingCount() reaches batchCapacity() (a full buffer is flushed before it could overflow). A
  // scalar is written at once. Text is written whole (one longer than a transfer slot is kept
  // aside until the batch is sent). A text with a NUL inside is refused (false, with a message):
  // the host would read it only up to the NUL.
  bool assignValue(const std::int32_t* tuple, const HostValue& value, bool autoFlush);
  bool assignValue(const TupleValue& v, bool autoFlush) { return assignValue(v.tuple, v.value, autoFlush); }
  // assignValue without autoFlush, for row loops: a numeric value of an identifier with free
  // indices is queued in line while the batch has room; every other value goes to assignValue.
  bool queueValue(const std::int32_t* tuple, const HostValue& value) {
    if (isString_ || buffer_ == nullptr || handle_ == 0 || freeDimension_ <= 0 ||
        freeDimension_ > TupleValue::kMaxTuple || pendingTotal_ >= writeCapacity_ ||
        (isSetLikeType(type_) && storage_ == kKindInteger && value.i == 1)) {
      return assignValue(tuple, value, false);
    }
    const auto dim = static_cast<std::size_t>(freeDimension_);
    const auto slot = static_cast<std::size_t>(valueCount_);
    std::int32_t* const target = tupleArea() + slot * dim;
    for (std::size_t u = 0; u < dim; ++u) target[u] = tuple[u];
    valueArea()[slot] = value;
    ++valueCount_;
    ++pendingTotal_;
    return true;
  }
  // Sends pending set memberships (OrmixSetAddElementRecursiveMulti), then pending values
  // (OrmixValueAssignMulti). Returns false and records the host's error when either fails.
  bool flush();
  std::int32_t pendingCount() const { return pendingTotal_; }
  std::int32_t batchCapacity() const { return writeCapacity_; }

  // Fetches the host's last error. 0 leaves everything; the ends of an iteration (kErrNoMoreValues,
  // kErrEndOfData) set ok; warnings (ormix_capi::isWarningCode) keep ok as it was; any other code
  // clears ok. The message is
  // "<identifier>: <host message> (error <code>)".
  void recordHostError();
  bool ok() const { return ok_; }
  std::int32_t lastErrorCode() const { return lastErrorCode_; }
  const std::wstring& lastErrorMessage() const { return lastErrorMessage_; }

  // Element resolution (set-like identifiers: types 1, 2 and 60).
  //
  // The element number of `name`, 0 when there is none. `name` is cleaned in place on a cache miss:
  // leading and trailing blanks (space, tab, LF, CR, FF, VT, U+FEFF) removed, control characters
  // made spaces. A name holding a NUL, or longer than 255 characters without its blanks, throws
  // OrmixPyException naming the set and the name's start: cutting it could find or create
  // another element, and two long names would merge. A name that cleans to nothing resolves to 0
  // without asking the host. With lookupOnly false a missing element is created and made a member
  // of this set (queued like assignValue with autoFlush). Results are cached by the name as passed;
  // a cached 0 is asked again.
  std::int32_t elementForName(std::wstring& name, bool lookupOnly);
  // The UTF-8 name of `element` (whole, however long), cached; empty for 0, for identifiers
  // that are not set-like and for elements the host does not name. The reference stays valid while
  // the handler lives.
  const std::string& nameForElement(std::int32_t element);
  // The wide name (whole) of `element`, as nameForElement but not cached: for callers that keep
  // their own copy of each name.
  std::wstring wideElementName(std::int32_t element);
  // The wide name (whole) of `element` in the set of free index `freeIndex` of
  // `domain`; empty when the index is outside the domain or the host names no such element.
  std::wstring domainElementName(const OrmixDomain& domain, std::int64_t freeIndex, std::int32_t element);
  // The cached element number for a UTF-8 name, inserting 0 for a new name; the caller stores what
  // it resolved. The reference stays valid while the handler lives.
  std::int32_t& utf8ElementCache(std::string_view name);
  // The name of `element` in an element parameter's range set (its range domain, loaded once);
  // empty for other identifiers.
  std::wstring rangeElementName(std::int32_t element);

  // Calendars. isCalendar: a set-like identifier over a calendar (asked of the host once per
  // handler). rangeIsCalendar: an element parameter whose range set is a calendar or a subset of
  // one. Both share one cached answer; each is false for the other kinds of identifier.
  bool isCalendar();
  bool rangeIsCalendar();
  // The name of an element parameter's range set; empty for other identifiers.
  std::wstring rangeName();
  // The set handle for OrmixSetDateToElement / OrmixSetElementToDate: the calendar root set found by
  // isCalendar / rangeIsCalendar, else the handler's own handle.
  std::int32_t calendarHandle() const;

  // The identifier's default value (OrmixAttributeDefault, numeric form), fetched once per
  // handler; for a string identifier its text form designating the host's copy of the text.
  const HostValue& defaultValue();
  bool defaultValueFetched() const { return defaultFetched_; }

  // State.
  std::int32_t handle() const { return handle_; }
  std::int32_t rangeHandle() const { return rangeHandle_; }
  std::int32_t type() const { return type_; }
  std::int32_t storageKind() const { return storage_; }
  std::int64_t fullDimension() const { return fullDimension_; }
  std::int64_t freeDimension() const { return freeDimension_; }
  const std::int32_t* slicing() const { return slicing_; }
  std::int32_t stringCapacity() const { return stringCapacity_; }
  bool isString() const { return isString_; }
  bool hasTransferBuffer() const { return buffer_ != nullptr; }
  const std::byte* transferBuffer() const { return buffer_; }
  TupleValue& currentValue() { return current_; }
  OrmixRootDomain& rootDomain() { return rootDomain_; }
  OrmixDeclarationDomain& declarationDomain() { return declarationDomain_; }
  OrmixRangeDomain& rangeDomain() { return rangeDomain_; }

 private:
  struct Attributes {
    std::int32_t type = 0;
    std::int64_t full = 0;
    std::int64_t free = 0;
    std::int32_t storage = 0;
  };
  // Reads the attributes of `handle`; the slicing too when `slicing` is given.
  static Attributes readAttributes(std::int32_t handle, std::int32_t* slicing);
  // Whether the handler can transfer values: bound, and its tuples fit the buffer.
  bool usable() const { return handle_ != 0 && freeDimension_ <= TupleValue::kMaxTuple; }
  void fetchRangeHandle();
  // Whether `set` is a calendar: the set itself, or (`throughRoot`, for a subset or an index) the
  // root of its domain, whose domain is then kept as rootDomain_ for the date conversions.
  bool setIsCalendar(ormixifc_2_21::iOrmixT<wchar_t>& h, std::int32_t set, bool throughRoot);
  bool failWith(const std::wstring& message);
  std::int32_t* elementArea() const { return reinterpret_cast<std::int32_t*>(buffer_); }
  std::int32_t* tupleArea() const { return reinterpret_cast<std::int32_t*>(buffer_ + layout_.tupleOffset); }
  HostValue* valueArea() const { return reinterpret_cast<HostValue*>(buffer_ + layout_.valueOffset); }
  wchar_t* stringSlot(std::size_t i) const;
  // Makes the string storage hold at least `slots` slots of the string capacity, keeping what the
  // records of the current batch point to.
  void reserveStringSlots(std::int32_t slots);
  void prepareReadRecords(std::int32_t count);
  // Reads the next batch of values into the transfer buffer (readCount_ values from readIndex_ 0);
  // false at the end or on failure, which ends the iteration.
  bool readNextBatch(ormixifc_2_21::iOrmixT<wchar_t>* h);
  // Reads the whole text at `tuple` into `current` when the host reported a text longer than the
  // slot it filled (`reported` = its length + 1).
  void readWholeText(const std::int32_t* tuple, std::int32_t reported, TupleValue& current);
  // The set an element name belongs to, for messages: the set of an index, else the identifier.
  std::wstring elementSetName();

  std::int32_t handle_ = 0;
  std::int32_t rangeHandle_ = 0;
  OrmixRootDomain rootDomain_;
  std::int32_t ownedHandle_ = 0;
  std::wstring name_;
  std::int32_t slicing_[TupleValue::kMaxTuple] = {};
  std::int32_t type_ = 0;
  std::int64_t fullDimension_ = 0;
  std::int64_t freeDimension_ = 0;
  std::int32_t storage_ = 0;
  std::int32_t calendar_ = -1;
  bool useTransferBuffer_ = false;
  OrmixDeclarationDomain declarationDomain_;
  OrmixRangeDomain rangeDomain_;
  std::int32_t stringCapacity_ = StringSize;
  std::int32_t readBatchLimit_ = BatchSize;
  std::int32_t readBatchSize_ = BatchSize;
  std::int32_t writeCapacity_ = BatchSize;
  std::byte* buffer_ = nullptr;     // elements, tuples and value records
  transfer_buffer::Layout layout_;  // where they lie in buffer_
  wchar_t* strings_ = nullptr;      // string storage of a text identifier, made on first use
  std::int32_t stringSlots_ = 0;    // slots of the string capacity that strings_ holds
  std::int32_t readCount_ = 0;
  std::int32_t readIndex_ = 0;
  std::int32_t elementCount_ = 0;
  std::int32_t valueCount_ = 0;
  std::int32_t pendingTotal_ = 0;
  // Pending texts longer than a transfer slot; the value records point into them until the
  // batch is sent (a deque keeps them in place).
  std::deque<std::wstring> longTexts_;
  bool isString_ = false;
  std::wstring lastErrorMessage_;
  std::int32_t lastErrorCode_ = 0;
  bool ok_ = true;
  TupleValue current_;
  ElementCacheMap<std::wstring, std::int32_t> wideNameCache_;
  ElementCacheMap<std::string, std::int32_t> utf8NameCache_;
  ElementNameCacheMap elementNameCache_;
  HostValue defaultValue_{};
  bool defaultFetched_ = false;
};

extern template class OrmixIOHandler<1024, 1024>;

using OrmixIOHandlerStd = OrmixIOHandler<1024, 1024>;

// Cleans an element name in place as elementForName does: trims blanks (space, tab, LF, CR, FF, VT,
// U+FEFF) at both ends, keeps at most 255 characters and turns control characters into spaces.
void cleanElementName(std::wstring& name);
