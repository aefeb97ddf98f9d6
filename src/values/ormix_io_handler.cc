#include "values/ormix_io_handler.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "host/ormix_factory.h"
#include "values/ormix_exception.h"
#include "values/text_conversion.h"

namespace {

using Host = ormixifc_2_21::iOrmixT<wchar_t>;
using HostString = ormixifc_2_21::HostString;

Host* host() { return OrmixFactory::getOrmix().get(); }

constexpr std::int32_t kNoMoreValues = 124;
constexpr std::int32_t kEndOfData = 145;
constexpr std::int32_t kSoftError125 = 125;
constexpr std::int32_t kSoftError164 = 164;
constexpr std::int32_t kLastErrorCapacity = 1024;
constexpr std::int32_t kElementNameCapacity = 256;
constexpr std::int32_t kIdentifierNameCapacity = 1024;
constexpr std::size_t kMaxElementName = kMaxElementNameLength;
constexpr std::int32_t kStringReadBatch = 64;
constexpr std::int32_t kStringReadBatchCapacityLimit = 16384;

bool isBlank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\f' || c == L'\v' || c == L'\uFEFF';
}

// Reads a host text record's result: at most min(capacity, length - 1) characters, never past
// the first NUL.
std::wstring recordText(const wchar_t* buffer, std::int32_t capacity) {
  return std::wstring(buffer, wcsnlen(buffer, static_cast<std::size_t>(capacity)));
}

// Copies text of at most `limit` characters (stopping at a NUL) plus a terminating NUL into
// `target`, which holds at least capacity characters. Returns the characters copied.
std::size_t copyText(wchar_t* target, std::int32_t capacity, const wchar_t* source, std::int32_t sourceLength) {
  if (capacity <= 0) return 0;
  std::size_t limit = static_cast<std::size_t>(capacity - 1);
  if (sourceLength > 0) limit = std::min(limit, static_cast<std::size_t>(sourceLength));
  const std::size_t n = source == nullptr ? 0 : wcsnlen(source, limit);
  if (n != 0) std::wmemcpy(target, source, n);
  target[n] = L'\0';
  return n;
}

// The characters of a caller's text record: up to its first NUL, at most `length` when positive.
std::size_t recordLength(const ormixifc_2_21::HostValue& value) {
  if (value.data == nullptr) return 0;
  return value.text.length > 0 ? wcsnlen(value.data, static_cast<std::size_t>(value.text.length)) : std::wcslen(value.data);
}

// Whether a caller's text record of `length` characters (recordLength) holds a NUL before its last
// character: its length field counts more (one at the very end is a terminator counted in it).
bool hasInnerNul(const ormixifc_2_21::HostValue& value, std::size_t length) {
  return value.data != nullptr && value.text.length > 1 && length + 1 < static_cast<std::size_t>(value.text.length);
}

}  // namespace

void cleanElementName(std::wstring& name) {
  std::size_t begin = 0;
  std::size_t end = name.size();
  while (begin < end && isBlank(name[begin])) ++begin;
  while (end > begin && isBlank(name[end - 1])) --end;
  if (end - begin > kMaxElementName) end = begin + kMaxElementName;
  name.assign(name, begin, end - begin);
  for (wchar_t& c : name) {
    if (static_cast<std::uint32_t>(c) < 32) c = L' ';
  }
}

template <int B, int S>
OrmixIOHandler<B, S>::OrmixIOHandler(const std::wstring& name, std::int32_t stringCapacity, bool useTransferBuffer,
                                     std::int32_t handleFlags)
    : name_(name) {
  createHandle(handleFlags);
  loadAttributes();
  useTransferBuffer_ = useTransferBuffer;
  stringCapacity_ = std::clamp(stringCapacity, TupleValue::kMinCapacity, TupleValue::kMaxCapacity);
  readBatchLimit_ = readBatchSize_ = B;
  writeCapacity_ = B;
  current_.init(kKindText, TupleValue::kMinCapacity);
  ok_ = true;
  if (handle_ == 0) return;
  if (storage_ == kKindText) {
    isString_ = true;
    constexpr std::int32_t kStorage = B * S;
    writeCapacity_ = std::min(B, kStorage / stringCapacity_);
    readBatchLimit_ = readBatchSize_ =
        stringCapacity_ <= kStringReadBatchCapacityLimit ? kStringReadBatch : kStorage / stringCapacity_;
    current_.init(kKindText, stringCapacity_);
  }
  if (freeDimension_ > TupleValue::kMaxTuple) failWith(L"more than 32 indices cannot be transferred");
  if (useTransferBuffer_) {
    layout_ = transfer_buffer::layoutFor(
        static_cast<std::size_t>(std::clamp<std::int64_t>(freeDimension_, 0, TupleValue::kMaxTuple)));
    buffer_ = TransferBufferPool::acquire(layout_.bytes);
  }
  current_.setKind(storage_);
  if (freeDimension_ != 0) {
    if (Host* h = host()) h->OrmixValueResetHandle(handle_);
    lastErrorCode_ = 0;
    lastErrorMessage_.clear();
  }
}

template <int B, int S>
OrmixIOHandler<B, S>::~OrmixIOHandler() {
  try {
    if (buffer_ != nullptr) {
      flush();
      TransferBufferPool::release(buffer_);
      buffer_ = nullptr;
    }
    TransferBufferPool::release(reinterpret_cast<std::byte*>(strings_));
    strings_ = nullptr;
    wideNameCache_.clear();
    utf8NameCache_.clear();
    elementNameCache_.clear();
    rangeDomain_.clear();
    declarationDomain_.clear();
    if (Host* h = host()) {
      if (ownedHandle_ != 0) h->OrmixIdentifierHandleDelete(ownedHandle_);
      if (rangeHandle_ != 0) h->OrmixIdentifierHandleDelete(rangeHandle_);
    }
    ownedHandle_ = handle_ = rangeHandle_ = 0;
    rootDomain_.clear();
  } catch (...) {
    // Destruction reports nothing.
  }
}

template <int B, int S>
bool OrmixIOHandler<B, S>::createHandle(std::int32_t handleFlags) {
  Host* h = host();
  if (h == nullptr) return false;
  const std::wstring& name = identifierName();
  ownedHandle_ = 0;
  if (h->OrmixIdentifierHandleCreate(name.c_str(), nullptr, nullptr, handleFlags, &ownedHandle_) != 1) {
    std::int32_t code = 0;
    wchar_t message[kLastErrorCapacity] = {};
    h->OrmixAPILastError(&code, message, kLastErrorCapacity);
    if (code != 0) {
      ownedHandle_ = 0;
      return false;
    }
  }
  handle_ = ownedHandle_;
  return handle_ != 0;
}

template <int B, int S>
typename OrmixIOHandler<B, S>::Attributes OrmixIOHandler<B, S>::readAttributes(std::int32_t handle,
                                                                               std::int32_t* slicing) {
  Attributes a;
  Host* h = host();
  if (h == nullptr || handle == 0) return a;
  int value = 0;
  if (h->OrmixAttributeType(handle, &value) == 1) a.type = value;
  int full = 0;
  int free = 0;
  if (h->OrmixAttributeDimension(handle, &full, &free) == 1) {
    a.full = full;
    a.free = free;
  }
  // The host writes one slicing entry per index: ask only when they fit the 32 entries.
  if (slicing != nullptr && a.full >= 0 && a.full <= TupleValue::kMaxTuple) h->OrmixAttributeSlicing(handle, slicing);
  value = 0;
  if (h->OrmixAttributeStorage(handle, &value) == 1) a.storage = value == 3 ? kKindInteger : value;
  return a;
}

template <int B, int S>
void OrmixIOHandler<B, S>::loadAttributes() {
  const Attributes a = readAttributes(handle_, slicing_);
  type_ = a.type;
  fullDimension_ = a.full;
  freeDimension_ = a.free;
  storage_ = a.storage;
}

template <int B, int S>
const std::wstring& OrmixIOHandler<B, S>::identifierName() {
  if (name_.empty() && handle_ != 0) {
    if (Host* h = host()) {
      std::wstring buffer(kIdentifierNameCapacity, L'\0');
      HostString record{kIdentifierNameCapacity, 0, buffer.data()};
      if (h->OrmixAttributeName(handle_, &record) == 1) name_ = recordText(buffer.data(), kIdentifierNameCapacity);
    }
  }
  return name_;
}

template <int B, int S>
bool OrmixIOHandler<B, S>::failWith(const std::wstring& message) {
  ok_ = false;
  lastErrorCode_ = 0;
  lastErrorMessage_ = name_ + L": " + message;
  return false;
}

template <int B, int S>
wchar_t* OrmixIOHandler<B, S>::stringSlot(std::size_t i) const {
  return strings_ + i * static_cast<std::size_t>(stringCapacity_);
}

template <int B, int S>
void OrmixIOHandler<B, S>::reserveStringSlots(std::int32_t slots) {
  if (slots <= stringSlots_) return;
  const auto capacity = static_cast<std::size_t>(stringCapacity_);
  std::byte* fresh = TransferBufferPool::acquire(static_cast<std::size_t>(slots) * capacity * sizeof(wchar_t));
  auto* target = reinterpret_cast<wchar_t*>(fresh);
  if (strings_ != nullptr) {
    // Records of the batch in hand (read or pending) point into the old storage: move both.
    const std::size_t used = static_cast<std::size_t>(stringSlots_) * capacity;
    std::copy(strings_, strings_ + used, target);
    HostValue* values = valueArea();
    const std::int32_t live = std::max(std::max(readCount_, 0), valueCount_);
    const auto begin = reinterpret_cast<std::uintptr_t>(strings_);
    const auto end = reinterpret_cast<std::uintptr_t>(strings_ + used);
    for (std::int32_t i = 0; i < live && i < stringSlots_; ++i) {
      const auto at = reinterpret_cast<std::uintptr_t>(values[i].data);
      if (at >= begin && at < end) values[i].data = target + (values[i].data - strings_);
    }
    TransferBufferPool::release(reinterpret_cast<std::byte*>(strings_));
  }
  strings_ = target;
  stringSlots_ = static_cast<std::int32_t>(TransferBufferPool::sizeOf(fresh) / (capacity * sizeof(wchar_t)));
}

template <int B, int S>
void OrmixIOHandler<B, S>::prepareReadRecords(std::int32_t count) {
  HostValue* values = valueArea();
  if (!isString_) {
    std::memset(static_cast<void*>(values), 0, static_cast<std::size_t>(count) * sizeof(HostValue));
    return;
  }
  reserveStringSlots(count);
  for (std::int32_t i = 0; i < count; ++i) {
    values[i] = HostValue{};
    values[i].text.length = stringCapacity_;
    values[i].data = stringSlot(static_cast<std::size_t>(i));
    values[i].data[0] = L'\0';
  }
}

template <int B, int S>
bool OrmixIOHandler<B, S>::nextValue(TupleValue& current, const std::int32_t* startTuple) {
  if (readCount_ == -1) return false;
  Host* h = host();
  if (h == nullptr || !usable()) {
    readCount_ = -1;
    return false;
  }
  if (freeDimension_ == 0) {
    current.setKind(storage_);
    if (h->OrmixValueRetrieve(handle_, nullptr, &current.value) != 1) recordHostError();
    if (current.kind == kKindText) {
      if (current.value.text.length > current.capacity) {
        readWholeText(nullptr, current.value.text.length, current);
      } else {
        current.text[static_cast<std::size_t>(current.capacity - 1)] = L'\0';
        current.value.text.length = std::min(current.value.text.length, current.capacity);
        current.value.data = current.text.data();
      }
    }
    readCount_ = -1;
    return true;
  }
  if (buffer_ == nullptr) {
    readCount_ = -1;
    return failWith(L"no transfer buffer");
  }
  const auto dim = static_cast<std::size_t>(freeDimension_);
  if (startTuple != nullptr || readIndex_ >= readCount_) {
    if (startTuple == nullptr) {
      if (!readNextBatch(h)) return false;
    } else {
      readIndex_ = 0;
      h->OrmixValueResetHandle(handle_);
      std::copy(startTuple, startTuple + dim, tupleArea());
      prepareReadRecords(1);
      if (h->OrmixValueSearch(handle_, tupleArea(), valueArea()) != 1) {
        recordHostError();
        readCount_ = -1;
        return false;
      }
      readCount_ = 1;
    }
  }
  const auto i = static_cast<std::size_t>(readIndex_);
  std::copy(tupleArea() + i * dim, tupleArea() + (i + 1) * dim, current.tuple);
  const HostValue& record = valueArea()[i];
  if (isString_) {
    current.kind = kKindText;
    if (record.text.length > stringCapacity_) {
      // The host filled the slot with the text's start and reported its whole length.
      readWholeText(tupleArea() + i * dim, record.text.length, current);
    } else {
      current.reserveText(std::max(current.capacity, stringCapacity_));
      const std::int32_t limit = stringCapacity_;
      copyText(current.text.data(), limit, record.data, 0);
      current.value = HostValue{};
      current.value.text.length = std::min(record.text.length, limit);
      current.value.data = current.text.data();
    }
  } else {
    current.kind = storage_;
    current.value = record;
  }
  ++readIndex_;
  return true;
}

template <int B, int S>
bool OrmixIOHandler<B, S>::readNextBatch(Host* h) {
  readIndex_ = 0;
  const std::int32_t n = readBatchSize_;
  readBatchSize_ = std::min(2 * n, readBatchLimit_);
  prepareReadRecords(n);
  int count = n;
  const int result = h->OrmixValueNextMulti(handle_, &count, tupleArea(), valueArea());
  count = std::clamp(count, 0, n);
  if (result != 1 || count == 0) {
    recordHostError();
    readCount_ = -1;
    return false;
  }
  readCount_ = count;
  return true;
}

template <int B, int S>
bool OrmixIOHandler<B, S>::nextBatch(ValueBatch& batch) {
  batch = ValueBatch{};
  // Texts and scalars are read with nextValue: refused here without ending their iteration.
  if (readCount_ == -1 || isString_ || freeDimension_ == 0) return false;
  Host* h = host();
  if (h == nullptr || !usable()) {
    readCount_ = -1;
    return false;
  }
  if (buffer_ == nullptr) {
    readCount_ = -1;
    return failWith(L"no transfer buffer");
  }
  if (readIndex_ >= readCount_ && !readNextBatch(h)) return false;
  const auto dim = static_cast<std::size_t>(freeDimension_);
  batch.tuples = tupleArea() + static_cast<std::size_t>(readIndex_) * dim;
  batch.values = valueArea() + readIndex_;
  batch.count = readCount_ - readIndex_;
  readIndex_ = readCount_;
  return true;
}

template <int B, int S>
std::int64_t OrmixIOHandler<B, S>::valueCard() const {
  Host* h = host();
  int card = 0;
  if (h == nullptr || handle_ == 0 || h->OrmixValueCard(handle_, &card) != 1) return 0;
  return std::max(card, 0);
}

template <int B, int S>
void OrmixIOHandler<B, S>::readWholeText(const std::int32_t* tuple, std::int32_t reported, TupleValue& current) {
  current.reserveText(reported);
  HostValue whole{};
  whole.text.length = reported;
  whole.data = current.text.data();
  whole.data[0] = L'\0';
  Host* h = host();
  if (h == nullptr || h->OrmixValueRetrieve(handle_, const_cast<std::int32_t*>(tuple), &whole) != 1) recordHostError();
  current.text[static_cast<std::size_t>(reported - 1)] = L'\0';
  current.value = HostValue{};
  current.value.text.length = static_cast<std::int32_t>(wcsnlen(current.text.data(), static_cast<std::size_t>(reported)));
  current.value.data = current.text.data();
}

template <int B, int S>
bool OrmixIOHandler<B, S>::assignValue(const std::int32_t* tuple, const HostValue& value, bool autoFlush) {
  Host* h = host();
  if (h == nullptr || !usable()) return failWith(L"no identifier handle");
  // The text's characters, counted once for the check and the copy below.
  const std::size_t length = isString_ ? recordLength(value) : 0;
  if (isString_ && hasInnerNul(value, length)) {
    return failWith(L"text '" + utf8_to_wide(text_start(std::wstring_view(value.data, static_cast<std::size_t>(value.text.length)))) +
                    L"' contains a NUL character at position " + std::to_wstring(length));
  }
  if (freeDimension_ == 0) {
    HostValue record = value;
    const int result = h->OrmixValueAssign(handle_, nullptr, &record);
    if (result != 1) recordHostError();
    return result == 1;
  }
  if (buffer_ == nullptr) return failWith(L"no transfer buffer");
  // A caller that did not flush at batchCapacity() must not make the buffer overflow.
  if (pendingTotal_ >= writeCapacity_ && !flush()) return false;
  const auto dim = static_cast<std::size_t>(freeDimension_);
  if (isSetLikeType(type_) && storage_ == kKindInteger && value.i == 1) {
    elementArea()[elementCount_++] = tuple[0];
  } else {
    const auto slot = static_cast<std::size_t>(valueCount_);
    std::copy(tuple, tuple + dim, tupleArea() + slot * dim);
    HostValue& record = valueArea()[slot];
    if (isString_) {
      record = HostValue{};
      if (length < static_cast<std::size_t>(stringCapacity_)) {
        reserveStringSlots(writeCapacity_);
        wchar_t* target = stringSlot(slot);
        if (length != 0) std::wmemcpy(target, value.data, length);
        target[length] = L'\0';
        record.text.length = std::min(value.text.length, stringCapacity_);
        record.data = target;
      } else {
        // Longer than a slot: kept aside whole until the batch is sent.
        std::wstring& kept = longTexts_.emplace_back(value.data, length);
        record.text.length = static_cast<std::int32_t>(length);
        record.data = kept.data();
      }
    } else {
      record = value;
    }
    ++valueCount_;
  }
  ++pendingTotal_;
  if (autoFlush && pendingTotal_ >= writeCapacity_) return flush();
  return true;
}

template <int B, int S>
bool OrmixIOHandler<B, S>::flush() {
  if (pendingTotal_ == 0 && elementCount_ == 0 && valueCount_ == 0) return true;
  Host* h = host();
  if (h == nullptr || buffer_ == nullptr || !usable()) return failWith(L"no identifier handle");
  bool failed = false;
  if (elementCount_ != 0) {
    const int result = h->OrmixSetAddElementRecursiveMulti(handle_, elementCount_, elementArea());
    elementCount_ = 0;
    failed = result != 1;
  }
  if (!failed && valueCount_ != 0) {
    const int result = freeDimension_ == 0 ? h->OrmixValueAssign(handle_, nullptr, valueArea())
                                           : h->OrmixValueAssignMulti(handle_, valueCount_, tupleArea(), valueArea());
    valueCount_ = 0;
    longTexts_.clear();
    failed = result != 1;
  }
  // What is still queued (values behind failed set memberships) stays counted.
  pendingTotal_ = valueCount_;
  if (failed) {
    recordHostError();
    return false;
  }
  return true;
}

template <int B, int S>
void OrmixIOHandler<B, S>::recordHostError() {
  lastErrorMessage_.clear();
  lastErrorCode_ = 0;
  Host* h = host();
  if (h == nullptr) return;
  wchar_t message[kLastErrorCapacity] = {};
  int code = 0;
  h->OrmixAPILastError(&code, message, kLastErrorCapacity);
  lastErrorCode_ = code;
  if (code == 0) return;
  if (code == kNoMoreValues || code == kEndOfData) {
    ok_ = true;
    return;
  }
  ok_ = ok_ && (code == kSoftError125 || code == kSoftError164);
  message[kLastErrorCapacity - 1] = L'\0';
  lastErrorMessage_ = name_ + L": " + message + L" (error " + std::to_wstring(code) + L")";
}

template <int B, int S>
std::int32_t OrmixIOHandler<B, S>::elementForName(std::wstring& name, bool lookupOnly) {
  if (!isSetLikeType(type_) || name.empty()) return 0;
  auto entry = wideNameCache_.find(std::wstring_view(name));
  if (entry == wideNameCache_.end()) entry = wideNameCache_.try_emplace(name, 0).first;
  std::int32_t& slot = entry->second;
  if (slot != 0) return slot;
  // Refused, never cut: the host would read a name only up to a NUL, and keeps at most
  // kMaxElementNameLength characters, so a cut name could find or create another element.
  if (const std::size_t at = nul_position(name); at != std::wstring::npos) {
    throw OrmixPyException("[elementForName] Element name '" + text_start(name) + "' for set '" +
                           wide_to_utf8(elementSetName()) + "' contains a NUL character at position " +
                           std::to_string(at));
  }
  if (const std::size_t length = trimmed_length(name); length > kMaxElementNameLength) {
    throw OrmixPyException("[elementForName] Element name '" + text_start(name) + "' for set '" +
                           wide_to_utf8(elementSetName()) + "' has " + std::to_string(length) +
                           " characters; element names have at most " + std::to_string(kMaxElementNameLength));
  }
  cleanElementName(name);
  Host* h = host();
  // A name of blanks only names no element; it is never created.
  if (name.empty() || h == nullptr || handle_ == 0) return 0;
  if (lookupOnly) {
    h->OrmixSetNameToElement(handle_, name.c_str(), &slot);
    return slot;
  }
  int created = 0;
  if (h->OrmixSetElementNumber(handle_, name.c_str(), 1, &slot, &created) != 1) {
    recordHostError();
    return slot;
  }
  current_.tuple[0] = slot;
  if (storage_ == kKindDouble) {
    current_.kind = kKindDouble;
    current_.setDouble(1.0);
  } else {
    current_.kind = kKindInteger;
    current_.setInteger(1);
  }
  const HostValue member = current_.convertTo(storage_);
  if (freeDimension_ != 0) {
    assignValue(current_.tuple, member, true);
  } else {
    HostValue record = member;
    if (h->OrmixValueAssign(handle_, nullptr, &record) == 0) recordHostError();
  }
  return slot;
}

template <int B, int S>
const std::string& OrmixIOHandler<B, S>::nameForElement(std::int32_t element) {
  static const std::string kEmpty;
  if (element == 0 || !isSetLikeType(type_)) return kEmpty;
  std::string& name = elementNameCache_[element];
  if (name.empty()) {
    if (declarationDomain_.freeDimension == 0) declarationDomain_.load(handle_);
    current_.tuple[0] = element;
    name = wide_to_utf8(domainElementName(declarationDomain_, 0, element));
  }
  return name;
}

template <int B, int S>
std::wstring OrmixIOHandler<B, S>::wideElementName(std::int32_t element) {
  if (element == 0 || !isSetLikeType(type_)) return {};
  if (declarationDomain_.freeDimension == 0) declarationDomain_.load(handle_);
  return domainElementName(declarationDomain_, 0, element);
}

template <int B, int S>
std::wstring OrmixIOHandler<B, S>::domainElementName(const OrmixDomain& domain, std::int64_t freeIndex,
                                                     std::int32_t element) {
  if (freeIndex < 0 || freeIndex >= domain.freeDimension) return {};
  Host* h = host();
  if (h == nullptr) return {};
  wchar_t buffer[kElementNameCapacity] = {};
  HostString record{kElementNameCapacity, 0, buffer};
  if (h->OrmixSetElementToName(domain.handleAt(freeIndex), element, &record) != 1) return {};
  // The host reports the full length (plus one) of a name that did not fit: ask again for all of it,
  // so that an export never writes a cut name that is no member of the set.
  if (record.length > kElementNameCapacity) {
    std::wstring whole(static_cast<std::size_t>(record.length), L'\0');
    HostString again{record.length, 0, whole.data()};
    if (h->OrmixSetElementToName(domain.handleAt(freeIndex), element, &again) != 1) return {};
    return recordText(whole.data(), record.length - 1);
  }
  return recordText(buffer, kElementNameCapacity - 1);
}

template <int B, int S>
std::wstring OrmixIOHandler<B, S>::elementSetName() {
  if (type_ == kTypeIndex && handle_ != 0) {
    if (declarationDomain_.freeDimension == 0) declarationDomain_.load(handle_);
    Host* h = host();
    if (h != nullptr && declarationDomain_.freeDimension != 0 && declarationDomain_.handleAt(0) != 0) {
      std::wstring buffer(kIdentifierNameCapacity, L'\0');
      HostString record{kIdentifierNameCapacity, 0, buffer.data()};
      if (h->OrmixAttributeName(declarationDomain_.handleAt(0), &record) == 1) {
        return recordText(buffer.data(), kIdentifierNameCapacity - 1);
      }
    }
  }
  return name_;
}

template <int B, int S>
std::int32_t& OrmixIOHandler<B, S>::utf8ElementCache(std::string_view name) {
  if (const auto hit = utf8NameCache_.find(name); hit != utf8NameCache_.end()) return hit->second;
  return utf8NameCache_.try_emplace(std::string(name), 0).first->second;
}

template <int B, int S>
std::wstring OrmixIOHandler<B, S>::rangeElementName(std::int32_t element) {
  if (type_ != kTypeElementParameter || element == 0) return {};
  if (rangeDomain_.freeDimension == 0) rangeDomain_.load(handle_);
  return domainElementName(rangeDomain_, 0, element);
}

template <int B, int S>
bool OrmixIOHandler<B, S>::isCalendar() {
  if (!isSetLikeType(type_)) return false;
  if (calendar_ != -1) return calendar_ == 1;
  Host* h = host();
  if (h == nullptr || handle_ == 0) return false;
  bool calendar = false;
  if (type_ == kTypeSubset || type_ == kTypeIndex) {
    OrmixRootDomain roots;
    roots.load(handle_);
    calendar = h->OrmixSetIsCalendar(roots.freeDimension != 0 ? roots.handleAt(0) : 0) != 0;
    if (calendar) rootDomain_.load(handle_);
  } else {
    calendar = h->OrmixSetIsCalendar(handle_) != 0;
  }
  calendar_ = calendar ? 1 : 0;
  return calendar;
}

template <int B, int S>
void OrmixIOHandler<B, S>::fetchRangeHandle() {
  if (rangeHandle_ != 0 || handle_ == 0) return;
  Host* h = host();
  if (h == nullptr) return;
  std::int32_t range[OrmixDomain::kMaxHandles] = {};
  h->OrmixAttributeElementRange(handle_, range);
  rangeHandle_ = range[0];
}

template <int B, int S>
bool OrmixIOHandler<B, S>::rangeIsCalendar() {
  if (type_ != kTypeElementParameter) return false;
  if (calendar_ != -1) return calendar_ == 1;
  Host* h = host();
  if (h == nullptr || handle_ == 0) return false;
  fetchRangeHandle();
  bool calendar = false;
  if (rangeHandle_ != 0) {
    const Attributes range = readAttributes(rangeHandle_, nullptr);
    if (range.type == kTypeSubset) {
      OrmixRootDomain roots;
      roots.load(rangeHandle_);
      calendar = h->OrmixSetIsCalendar(roots.freeDimension != 0 ? roots.handleAt(0) : 0) != 0;
      if (calendar) rootDomain_.load(rangeHandle_);
    } else {
      calendar = h->OrmixSetIsCalendar(rangeHandle_) != 0;
    }
  }
  calendar_ = calendar ? 1 : 0;
  return calendar;
}

template <int B, int S>
std::wstring OrmixIOHandler<B, S>::rangeName() {
  if (type_ != kTypeElementParameter) return {};
  fetchRangeHandle();
  Host* h = host();
  if (h == nullptr || rangeHandle_ == 0) return {};
  std::wstring buffer(kIdentifierNameCapacity, L'\0');
  HostString record{kIdentifierNameCapacity, 0, buffer.data()};
  if (h->OrmixAttributeName(rangeHandle_, &record) != 1) return {};
  return recordText(buffer.data(), kIdentifierNameCapacity - 1);
}

template <int B, int S>
std::int32_t OrmixIOHandler<B, S>::calendarHandle() const {
  if (rootDomain_.freeDimension != 0 && rootDomain_.handleAt(0) != 0) return rootDomain_.handleAt(0);
  return handle_;
}

template <int B, int S>
const typename OrmixIOHandler<B, S>::HostValue& OrmixIOHandler<B, S>::defaultValue() {
  if (!defaultFetched_) {
    defaultValue_ = HostValue{};
    if (Host* h = host(); h != nullptr && handle_ != 0) h->OrmixAttributeDefault(handle_, &defaultValue_);
    defaultFetched_ = true;
  }
  return defaultValue_;
}

template class OrmixIOHandler<1024, 1024>;
