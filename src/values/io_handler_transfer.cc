// OrmixIOHandler's batch transfer: values read with the host's multi-value iteration and written
// with its multi-value assignment through the pooled transfer buffer.
#include <algorithm>
#include <cstring>
#include <cwchar>

#include "values/ormix_io_handler.h"
#include "values/ormix_io_handler_internal.h"
#include "values/text_conversion.h"

namespace {

using io_handler_internal::Host;
using io_handler_internal::host;

// Copies text of at most `limit` characters (stopping at a NUL) plus a terminating NUL into
// `target`, which holds at least capacity characters. Returns the characters copied.
std::size_t copyText(wchar_t* target, std::int32_t capacity, const wchar_t* source, std::int32_t sourceLength) {
  // A non-positive capacity leaves no room even for the terminator, so nothing is written.
  // Otherwise one character is held back for the NUL, and a positive sourceLength narrows the
  // limit further: capacity 5, sourceLength 0 and source "abcdefg" copy "abcd" plus a NUL and
  // return 4.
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
  // A null record counts as empty text.
  if (value.data == nullptr) return 0;
  return value.text.length > 0 ? wcsnlen(value.data, static_cast<std::size_t>(value.text.length))
                               : std::wcslen(value.data);
}

// Whether a caller's text record of `length` characters (recordLength) holds a NUL before its last
// character: its length field counts more (one at the very end is a terminator counted in it).
bool hasInnerNul(const ormixifc_2_21::HostValue& value, std::size_t length) {
  // Example: a length field of 5 over "ab", NUL, "de" gives length 2, and 2 + 1 < 5, so true; a
  // field of 3 over "ab" and its terminator gives 3 < 3, so false.
  return value.data != nullptr && value.text.length > 1 && length + 1 < static_cast<std::size_t>(value.text.length);
}

}  // namespace

template <int B, int S>
wchar_t* OrmixIOHandler<B, S>::stringSlot(std::size_t i) const {
  // Slots lie back to back, each stringCapacity_ characters long, so slot i starts at i times that
  // capacity into strings_; i must be below stringSlots_.
  return strings_ + i * static_cast<std::size_t>(stringCapacity_);
}

template <int B, int S>
void OrmixIOHandler<B, S>::reserveStringSlots(std::int32_t slots) {
  // Storage only grows: a request at or below the current slot count keeps the block and every
  // pointer into it.
  if (slots <= stringSlots_) return;
  const auto capacity = static_cast<std::size_t>(stringCapacity_);
  // The pool may hand back a larger block than was asked for. stringSlots_ is set from the block's
  // real size below, so later requests that fit in it return at once.
  std::byte* fresh = TransferBufferPool::acquire(static_cast<std::size_t>(slots) * capacity * sizeof(wchar_t));
  auto* target = reinterpret_cast<wchar_t*>(fresh);
  if (strings_ != nullptr) {
    // Records of the batch in hand (read or pending) point into the old storage: move both.
    const std::size_t used = static_cast<std::size_t>(stringSlots_) * capacity;
    std::copy(strings_, strings_ + used, target);
    HostValue* values = valueArea();
    // readCount_ is -1 once iteration has ended, hence the clamp at 0. Reads and pending writes
    // both index records from 0.
    const std::int32_t live = std::max(std::max(readCount_, 0), valueCount_);
    const auto begin = reinterpret_cast<std::uintptr_t>(strings_);
    const auto end = reinterpret_cast<std::uintptr_t>(strings_ + used);
    for (std::int32_t i = 0; i < live && i < stringSlots_; ++i) {
      const auto at = reinterpret_cast<std::uintptr_t>(values[i].data);
      // Only records that point into the old block are rebased. A long text kept in longTexts_
      // points elsewhere and is left as it is. Without this step the records would point into
      // released storage.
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
    // Scalar records need no storage of their own, so zeroing them is enough before the host fills
    // them.
    std::memset(static_cast<void*>(values), 0, static_cast<std::size_t>(count) * sizeof(HostValue));
    return;
  }
  // Each text record goes to the host with its own slot and the slot's full capacity as its
  // length, so the host knows how much it may write. The empty text stands if the host writes
  // nothing.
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
  // -1 marks an ended iteration: every later call returns false until readCount_ is set again.
  if (readCount_ == -1) return false;
  Host* h = host();
  // A missing host or an unusable handler ends the iteration instead of failing again on each
  // call.
  if (h == nullptr || !usable()) {
    readCount_ = -1;
    return false;
  }
  // An identifier without free indices has a single value. It is fetched with a null tuple, and
  // readCount_ is set to -1 so the next call returns false.
  if (freeDimension_ == 0) {
    current.setKind(storage_);
    if (h->OrmixValueRetrieve(handle_, nullptr, &current.value) != 1) recordHostError();
    if (current.kind == kKindText) {
      // A length above the buffer's capacity means the text was cut, so it is read again whole.
      // Otherwise the last character is forced to NUL and the length is clamped, so the view never
      // runs past the buffer.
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
  // A start tuple restarts iteration at that tuple, with a one-record batch found by search.
  // Without one, a new batch is fetched only once the current one is used up.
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
  // Each record's tuple takes freeDimension_ entries, so the tuple of record i begins at i * dim.
  const auto i = static_cast<std::size_t>(readIndex_);
  std::copy(tupleArea() + i * dim, tupleArea() + (i + 1) * dim, current.tuple);
  const HostValue& record = valueArea()[i];
  if (isString_) {
    current.kind = kKindText;
    if (record.text.length > stringCapacity_) {
      // The host filled the slot with the text's start and reported its whole length.
      readWholeText(tupleArea() + i * dim, record.text.length, current);
    } else {
      // The caller's buffer grows to at least a slot's capacity, so the copy below is never cut
      // shorter than what the slot held.
      current.reserveText(std::max(current.capacity, stringCapacity_));
      const std::int32_t limit = stringCapacity_;
      copyText(current.text.data(), limit, record.data, 0);
      current.value = HostValue{};
      current.value.text.length = std::min(record.text.length, limit);
      current.value.data = current.text.data();
    }
  } else {
    current.kind = storage_;
    // Scalar records hold no pointers into the buffer, so copying the record itself is enough.
    current.value = record;
  }
  ++readIndex_;
  return true;
}

template <int B, int S>
bool OrmixIOHandler<B, S>::readNextBatch(Host* h) {
  // The batch requested now has the old size n. The next one doubles it, but never past
  // readBatchLimit_.
  readIndex_ = 0;
  const std::int32_t n = readBatchSize_;
  readBatchSize_ = std::min(2 * n, readBatchLimit_);
  prepareReadRecords(n);
  int count = n;
  // count goes in as the room in the prepared records and comes back as the number the host
  // filled. The clamp keeps a stray answer from indexing past them.
  const int result = h->OrmixValueNextMulti(handle_, &count, tupleArea(), valueArea());
  count = std::clamp(count, 0, n);
  // An empty batch ends iteration too. recordHostError keeps ok_ set when the host reports no more
  // values or end of data, so a normal end is not a failure.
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
  // The batch is cleared first, so a refusal leaves the caller no stale pointers.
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
  // The batch points straight into the transfer buffer rather than at copies, so its contents
  // change when the next read refills the buffer. Setting readIndex_ to readCount_ hands out the
  // rest at once, so the next call fetches a new batch.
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
  // Zero stands alike for no host, no handle and a failed call, and a negative answer is clamped
  // to zero, so zero does not prove the identifier is empty.
  if (h == nullptr || handle_ == 0 || h->OrmixValueCard(handle_, &card) != 1) return 0;
  return std::max(card, 0);
}

template <int B, int S>
void OrmixIOHandler<B, S>::readWholeText(const std::int32_t* tuple, std::int32_t reported, TupleValue& current) {
  // The text buffer is sized to the reported length, and the host is asked again for the whole
  // text, with a null tuple for a scalar.
  current.reserveText(reported);
  HostValue whole{};
  whole.text.length = reported;
  whole.data = current.text.data();
  whole.data[0] = L'\0';
  Host* h = host();
  if (h == nullptr || h->OrmixValueRetrieve(handle_, const_cast<std::int32_t*>(tuple), &whole) != 1) recordHostError();
  // The last position is forced to NUL and the length is found by a scan bounded by reported. A
  // short or failed answer therefore still yields a terminated text, which is empty if the host
  // wrote nothing.
  current.text[static_cast<std::size_t>(reported - 1)] = L'\0';
  current.value = HostValue{};
  current.value.text.length =
      static_cast<std::int32_t>(wcsnlen(current.text.data(), static_cast<std::size_t>(reported)));
  current.value.data = current.text.data();
}

template <int B, int S>
bool OrmixIOHandler<B, S>::assignValue(const std::int32_t* tuple, const HostValue& value, bool autoFlush) {
  Host* h = host();
  // Texts are checked before anything is queued, so a refused text leaves the pending batch
  // unchanged.
  if (h == nullptr || !usable()) return failWith(L"no identifier handle");
  // The text's characters, counted once for the check and the copy below.
  const std::size_t length = isString_ ? recordLength(value) : 0;
  if (isString_ && hasInnerNul(value, length)) {
    // The position reported is the first NUL: a length field of 4 over "ab", NUL, "c" names
    // position 2.
    return failWith(
        L"text '" +
        utf8_to_wide(text_start(std::wstring_view(value.data, static_cast<std::size_t>(value.text.length)))) +
        L"' contains a NUL character at position " + std::to_wstring(length));
  }
  if (freeDimension_ == 0) {
    // Scalars skip the buffer: the one value is assigned at once through a local copy.
    HostValue record = value;
    const int result = h->OrmixValueAssign(handle_, nullptr, &record);
    if (result != 1) recordHostError();
    return result == 1;
  }
  if (buffer_ == nullptr) return failWith(L"no transfer buffer");
  // A caller that did not flush at batchCapacity() must not make the buffer overflow.
  if (pendingTotal_ >= writeCapacity_ && !flush()) return false;
  const auto dim = static_cast<std::size_t>(freeDimension_);
  // A set-like identifier with integer storage, given the value 1, queues only the first element
  // of its tuple as a set member. That entry counts toward pendingTotal_ but takes no value slot.
  if (isSetLikeType(type_) && storage_ == kKindInteger && value.i == 1) {
    elementArea()[elementCount_++] = tuple[0];
  } else {
    const auto slot = static_cast<std::size_t>(valueCount_);
    std::copy(tuple, tuple + dim, tupleArea() + slot * dim);
    HostValue& record = valueArea()[slot];
    if (isString_) {
      record = HostValue{};
      // A slot of stringCapacity_ characters needs one of them for the NUL. With a capacity of
      // 1024, a 1023-character text is copied into its slot, while a 1024-character one is kept
      // whole aside.
      if (length < static_cast<std::size_t>(stringCapacity_)) {
        // Slots for the whole write capacity are reserved at once, so every slot index up to
        // writeCapacity_ - 1 exists.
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
  // With autoFlush the batch is sent as soon as it holds writeCapacity_ entries. Without it, the
  // check before queuing flushes on the next call.
  if (autoFlush && pendingTotal_ >= writeCapacity_) return flush();
  return true;
}

template <int B, int S>
bool OrmixIOHandler<B, S>::flush() {
  // Nothing queued means nothing to send and no error.
  if (pendingTotal_ == 0 && elementCount_ == 0 && valueCount_ == 0) return true;
  Host* h = host();
  if (h == nullptr || buffer_ == nullptr || !usable()) return failWith(L"no identifier handle");
  bool failed = false;
  // Set memberships are sent first. If they fail, the values stay queued and are not sent.
  if (elementCount_ != 0) {
    const int result = h->OrmixSetAddElementRecursiveMulti(handle_, elementCount_, elementArea());
    elementCount_ = 0;
    failed = result != 1;
  }
  if (!failed && valueCount_ != 0) {
    // With no free index, only the first record is assigned, with a null tuple.
    const int result = freeDimension_ == 0 ? h->OrmixValueAssign(handle_, nullptr, valueArea())
                                           : h->OrmixValueAssignMulti(handle_, valueCount_, tupleArea(), valueArea());
    valueCount_ = 0;
    // The long texts are dropped only after the host has taken the values, because records pointed
    // into them.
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

// Explicit instantiations for OrmixIOHandlerStd. These member bodies exist only in this file, so
// each one must be instantiated here for other files to link against it.
template wchar_t* OrmixIOHandlerStd::stringSlot(std::size_t i) const;
template void OrmixIOHandlerStd::reserveStringSlots(std::int32_t slots);
template void OrmixIOHandlerStd::prepareReadRecords(std::int32_t count);
template bool OrmixIOHandlerStd::nextValue(TupleValue& current, const std::int32_t* startTuple);
template bool OrmixIOHandlerStd::readNextBatch(Host* h);
template bool OrmixIOHandlerStd::nextBatch(ValueBatch& batch);
template std::int64_t OrmixIOHandlerStd::valueCard() const;
template void OrmixIOHandlerStd::readWholeText(const std::int32_t* tuple, std::int32_t reported, TupleValue& current);
template bool OrmixIOHandlerStd::assignValue(const std::int32_t* tuple, const HostValue& value, bool autoFlush);
template bool OrmixIOHandlerStd::flush();
