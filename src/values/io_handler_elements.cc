// OrmixIOHandler's element names and calendars: names to element numbers and back (cached), the
// sets of indices and ranges, and whether a set or a range is a calendar.
#include <string>
#include <string_view>
#include <utility>

#include "values/ormix_exception.h"
#include "values/ormix_io_handler.h"
#include "values/ormix_io_handler_internal.h"
#include "values/text_conversion.h"

namespace {

using io_handler_internal::Host;
using io_handler_internal::host;
using io_handler_internal::HostString;
using io_handler_internal::kIdentifierNameCapacity;
using io_handler_internal::recordText;

constexpr std::int32_t kElementNameCapacity = 256;
constexpr std::size_t kMaxElementName = kMaxElementNameLength;

}  // namespace

// Trims blanks at both ends, then keeps at most kMaxElementName characters of what remains, then
// turns each control character below 32 into a space; "a\tb" becomes "a b". The name is changed in
// place.
void cleanElementName(std::wstring& name) {
  std::size_t begin = 0;
  std::size_t end = name.size();
  while (begin < end && is_name_blank(name[begin])) ++begin;
  while (end > begin && is_name_blank(name[end - 1])) --end;
  if (end - begin > kMaxElementName) end = begin + kMaxElementName;
  name.assign(name, begin, end - begin);
  for (wchar_t& c : name) {
    if (static_cast<std::uint32_t>(c) < 32) c = L' ';
  }
}

template <int B, int S>
std::int32_t OrmixIOHandler<B, S>::elementForName(std::wstring& name, bool lookupOnly) {
  // Only set-like handlers have elements; an empty name names none.
  if (!isSetLikeType(type_) || name.empty()) return 0;
  auto entry = wideNameCache_.find(std::wstring_view(name));
  // A miss inserts a slot of 0 before any check, keyed by the name as passed. A slot still 0
  // (refused, unresolved or failed) is resolved again on the next call.
  if (entry == wideNameCache_.end()) entry = wideNameCache_.try_emplace(name, 0).first;
  std::int32_t& slot = entry->second;
  if (slot != 0) return slot;
  // Refused, never cut: the host would read a name only up to a NUL, and keeps at most
  // kMaxElementNameLength characters, so a cut name could find or create another element.
  if (const std::size_t at = nul_position(name); at != std::wstring::npos) {
    throw OrmixPyException(ErrorReason::kTextContainsNul, "[elementForName] Element name '" + text_start(name) +
                                                              "' for set '" + wide_to_utf8(elementSetName()) +
                                                              "' contains a NUL character at position " +
                                                              std::to_string(at));
  }
  // The length is counted without end blanks, since cleaning removes them; a name over the limit
  // only through its blanks is accepted.
  if (const std::size_t length = trimmed_length(name); length > kMaxElementNameLength) {
    throw OrmixPyException(ErrorReason::kTextTooLong,
                           "[elementForName] Element name '" + text_start(name) + "' for set '" +
                               wide_to_utf8(elementSetName()) + "' has " + std::to_string(length) +
                               " characters; element names have at most " + std::to_string(kMaxElementNameLength));
  }
  // The uncleaned form is kept for the exact lookup below. The caller's name is already cleaned if
  // the handler has no host or handle.
  std::wstring given = name;
  cleanElementName(name);
  Host* h = host();
  if (h == nullptr || handle_ == 0) return 0;
  // A name of blanks only names no element; it is never looked up nor created.
  if (name.empty()) return 0;
  if (name != given) {
    // The set may hold the name exactly as given (a model document's element with a blank or a
    // U+FEFF at an end): that element is the one meant, so an exported name always reads back.
    std::int32_t exact = 0;
    if (h->OrmixSetNameToElement(handle_, given.c_str(), &exact) == 1 && exact != 0) {
      // The caller gets back the form that matched. The slot is cached under the uncleaned name,
      // so the next call returns it at once.
      name = std::move(given);
      slot = exact;
      return slot;
    }
  }
  // In a lookup, the slot holds whatever the host wrote. The host's status is not checked here.
  if (lookupOnly) {
    h->OrmixSetNameToElement(handle_, name.c_str(), &slot);
    return slot;
  }
  int created = 0;
  // When the host does not answer 1, the error is recorded and the slot is returned as it stands.
  if (h->OrmixSetElementNumber(handle_, name.c_str(), 1, &slot, &created) != 1) {
    recordHostError();
    return slot;
  }
  // A name resolved this way is also made a member of the handler's identifier with the value 1.
  // It is built in the integer kind unless the storage is double, then converted to the storage
  // kind. It is assigned at the tuple when there is a free dimension; otherwise it is assigned
  // through a null tuple.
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
  // The returned reference is either the static empty string or a slot of elementNameCache_. An
  // empty cached name counts as not yet fetched, so a name that comes back empty is asked again on
  // each call.
  if (element == 0 || !isSetLikeType(type_)) return kEmpty;
  std::string& name = elementNameCache_[element];
  if (name.empty()) {
    // A free dimension of 0 means the declaration domain has not been loaded yet.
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
  // An index outside the domain's free dimensions, or a failed host call, gives the empty name.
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
  // An index's elements belong to the set of its declaration domain, so that set's name is used.
  // In every other case, or when that name cannot be read, the handler's own name is used.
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
  // The lookup takes the view, so a hit builds no string. A miss inserts 0, which the caller
  // fills.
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
  // calendar_ is -1 until the first answer, then 1 or 0. rangeIsCalendar reads and writes the same
  // field.
  if (calendar_ != -1) return calendar_ == 1;
  Host* h = host();
  if (h == nullptr || handle_ == 0) return false;
  const bool calendar = setIsCalendar(*h, handle_, type_ == kTypeSubset || type_ == kTypeIndex);
  calendar_ = calendar ? 1 : 0;
  return calendar;
}

template <int B, int S>
bool OrmixIOHandler<B, S>::setIsCalendar(Host& h, std::int32_t set, bool throughRoot) {
  // Subsets and indices are asked through the first set of their root domain, or through handle 0
  // when the root domain has no free dimension. When the answer is calendar, rootDomain_ keeps
  // that root for calendarHandle.
  if (!throughRoot) return h.OrmixSetIsCalendar(set) != 0;
  OrmixRootDomain roots;
  roots.load(set);
  const bool calendar = h.OrmixSetIsCalendar(roots.freeDimension != 0 ? roots.handleAt(0) : 0) != 0;
  if (calendar) rootDomain_.load(set);
  return calendar;
}

template <int B, int S>
void OrmixIOHandler<B, S>::fetchRangeHandle() {
  // The range handle is fetched once; a handler without a handle never fetches it. Only the first
  // entry of the returned array is kept.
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
  const bool calendar =
      rangeHandle_ != 0 && setIsCalendar(*h, rangeHandle_, readAttributes(rangeHandle_, nullptr).type == kTypeSubset);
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
  // The root set is returned only after a calendar check loaded rootDomain_; otherwise the
  // handler's own handle is returned.
  if (rootDomain_.freeDimension != 0 && rootDomain_.handleAt(0) != 0) return rootDomain_.handleAt(0);
  return handle_;
}

// The member templates are defined in this file, so OrmixIOHandlerStd's instances are built here
// for the code that calls them.
template std::int32_t OrmixIOHandlerStd::elementForName(std::wstring& name, bool lookupOnly);
template const std::string& OrmixIOHandlerStd::nameForElement(std::int32_t element);
template std::wstring OrmixIOHandlerStd::wideElementName(std::int32_t element);
template std::wstring OrmixIOHandlerStd::domainElementName(const OrmixDomain& domain, std::int64_t freeIndex,
                                                           std::int32_t element);
template std::wstring OrmixIOHandlerStd::elementSetName();
template std::int32_t& OrmixIOHandlerStd::utf8ElementCache(std::string_view name);
template std::wstring OrmixIOHandlerStd::rangeElementName(std::int32_t element);
template bool OrmixIOHandlerStd::isCalendar();
template bool OrmixIOHandlerStd::setIsCalendar(Host& h, std::int32_t set, bool throughRoot);
template void OrmixIOHandlerStd::fetchRangeHandle();
template bool OrmixIOHandlerStd::rangeIsCalendar();
template std::wstring OrmixIOHandlerStd::rangeName();
template std::int32_t OrmixIOHandlerStd::calendarHandle() const;
