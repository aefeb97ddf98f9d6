// OrmixIOHandler's life: its handles and attributes, the host's errors and the default value.
// (The batch transfer is in io_handler_transfer.cc, element names and calendars in io_handler_elements.cc.)
#include "values/ormix_io_handler.h"

#include <algorithm>

#include "values/ormix_io_handler_internal.h"

namespace {

using io_handler_internal::Host;
using io_handler_internal::host;
using io_handler_internal::HostString;
using io_handler_internal::kIdentifierNameCapacity;
using io_handler_internal::recordText;

// The last-error text buffer holds 1024 wide characters, and the host's message is cut to fit it.
constexpr std::int32_t kLastErrorCapacity = 1024;
// Text identifiers read 64 records per batch while their capacity is at most
// kStringReadBatchCapacityLimit characters. Above that, the batch is sized from the buffer's
// storage instead.
constexpr std::int32_t kStringReadBatch = 64;
constexpr std::int32_t kStringReadBatchCapacityLimit = 16384;

}  // namespace

template <int B, int S>
OrmixIOHandler<B, S>::OrmixIOHandler(const std::wstring& name, std::int32_t stringCapacity, bool useTransferBuffer,
                                     std::int32_t handleFlags)
    : name_(name) {
  // The handle comes first because loadAttributes reads every attribute through handle_. All
  // attributes stay at their defaults when creating the handle failed.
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
    // Text records share the B * S storage. With B and S at 1024, a capacity of 4096 allows at
    // most 256 texts per written batch, and a capacity of 1024 allows the full 1024.
    writeCapacity_ = std::min(B, kStorage / stringCapacity_);
    readBatchLimit_ = readBatchSize_ =
        stringCapacity_ <= kStringReadBatchCapacityLimit ? kStringReadBatch : kStorage / stringCapacity_;
    current_.init(kKindText, stringCapacity_);
  }
  // More than 32 free indices marks the handler failed, but construction goes on. The layout below
  // is clamped to 32, so the buffer stays bounded.
  if (freeDimension_ > TupleValue::kMaxTuple) failWith(L"more than 32 indices cannot be transferred");
  if (useTransferBuffer_) {
    layout_ = transfer_buffer::layoutFor(
        static_cast<std::size_t>(std::clamp<std::int64_t>(freeDimension_, 0, TupleValue::kMaxTuple)));
    buffer_ = TransferBufferPool::acquire(layout_.bytes);
  }
  current_.setKind(storage_);
  if (freeDimension_ != 0) {
    // An identifier with free indices starts its iteration afresh and its error fields are
    // cleared. ok_ is left as it was set above.
    if (Host* h = host()) h->OrmixValueResetHandle(handle_);
    lastErrorCode_ = 0;
    lastErrorMessage_.clear();
  }
}

template <int B, int S>
OrmixIOHandler<B, S>::~OrmixIOHandler() {
  try {
    if (buffer_ != nullptr) {
      // Pending writes are sent before the buffer that holds them returns to the pool.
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
      // Only the handles this object created are deleted, and handle_ is zeroed along with them.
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
    // A failed create with no error code behind it still counts, and whatever handle the host
    // returned is used.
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
  // The name is read from the host only when none was given and a handle exists; it is then cached
  // in name_.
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
  // Code 0 marks an error found here rather than by the host. Returning false lets callers write
  // return failWith(...).
  lastErrorCode_ = 0;
  lastErrorMessage_ = name_ + L": " + message;
  return false;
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
  // No more values and end of data only end an iteration, so they restore ok_.
  if (code == ormix_capi::kErrNoMoreValues || code == ormix_capi::kErrEndOfData) {
    ok_ = true;
    return;
  }
  // Warnings leave ok_ as it was. Any other error clears it, and once it is cleared no later
  // warning sets it back.
  ok_ = ok_ && ormix_capi::isWarningCode(code);
  // The host may fill the whole buffer, so the last character is forced to NUL.
  message[kLastErrorCapacity - 1] = L'\0';
  lastErrorMessage_ = name_ + L": " + message + L" (error " + std::to_wstring(code) + L")";
}

template <int B, int S>
const typename OrmixIOHandler<B, S>::HostValue& OrmixIOHandler<B, S>::defaultValue() {
  // The default is fetched only once. A failed call leaves the zeroed record and is not retried.
  if (!defaultFetched_) {
    defaultValue_ = HostValue{};
    if (Host* h = host(); h != nullptr && handle_ != 0) h->OrmixAttributeDefault(handle_, &defaultValue_);
    defaultFetched_ = true;
  }
  return defaultValue_;
}

// The members defined in this file; the other files of the handler instantiate theirs.
template class OrmixIOHandler<1024, 1024>;
