/*
 * Loads, for one identifier, the set handles behind its index positions and keeps them until they
 * are cleared. The base load empties the domain, then asks the host for the full and free
 * dimension and for the name. The declaration and root domains then have the host write their
 * handles into the array and flag the free ones, while the range domain keeps a single
 * element-range handle. clear deletes the handles held and runs before every load and in the
 * destructor; handleAt maps a free index past the bound indices to its array position.
 */
#include "values/ormix_domain.h"

#include "host/ormix_factory.h"

namespace {

using Host = ormixifc_2_21::iOrmixT<wchar_t>;

// May return null, so each method checks before it calls the host.
Host* host() { return OrmixFactory::getOrmix().get(); }

}  // namespace

OrmixDomain::OrmixDomain() : name(kKindText, TupleValue::kMinCapacity) {}

OrmixDomain::~OrmixDomain() {
  try {
    clear();
  } catch (...) {
    // Destruction reports nothing.
  }
}

void OrmixDomain::clear() {
  Host* h = host();
  const std::int64_t owned = fullDimension < kMaxHandles ? fullDimension : kMaxHandles;
  for (std::int64_t i = 0; i < owned; ++i) {
    if (handles[i] != 0 && h != nullptr) h->OrmixIdentifierHandleDelete(handles[i]);
    handles[i] = 0;
  }
  fullDimension = freeDimension = dimensionOffset = 0;
}

std::int32_t OrmixDomain::handleAt(std::int64_t freeIndex) const {
  // Example: a full dimension of 3 and a free dimension of 2 give offset 1, so free index 1 reads
  // position 2 and free index 2 returns 0.
  if (freeIndex < 0 || freeIndex >= freeDimension) return 0;
  const std::int64_t position = freeIndex + dimensionOffset;
  if (position < 0 || position >= kMaxHandles) return 0;
  return handles[position];
}

void OrmixDomain::load(std::int32_t handle) {
  clear();
  Host* h = host();
  if (handle == 0 || h == nullptr) return;
  int full = 0;
  int free = 0;
  h->OrmixAttributeDimension(handle, &full, &free);
  // The handle arrays hold at most 32 entries; an identifier with more indices (or a nonsensical
  // answer) is left empty rather than letting the host write past them.
  if (full < 0 || full > kMaxHandles || free < 0 || free > full) full = free = 0;
  fullDimension = full;
  freeDimension = free;
  dimensionOffset = fullDimension - freeDimension;
  name.setKind(kKindText);
  ormixifc_2_21::HostString record{name.capacity, 0, name.text.data()};
  h->OrmixAttributeName(handle, &record);
  // The host's length is clamped to the buffer's capacity.
  name.value.text.length = record.length < name.capacity ? record.length : name.capacity;
}

namespace {

// Marks the first `count` handles as domain handles (flag 4) for the host.
void flagDomainHandles(Host* h, const std::int32_t* handles, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) h->OrmixAttributeFlagsSet(handles[i], 4);
}

}  // namespace

void OrmixDeclarationDomain::load(std::int32_t handle) {
  OrmixDomain::load(handle);
  Host* h = host();
  if (handle == 0 || h == nullptr || fullDimension == 0) return;
  h->OrmixAttributeDeclarationDomain(handle, handles);
  flagDomainHandles(h, handles, freeDimension);
}

void OrmixRootDomain::load(std::int32_t handle) {
  OrmixDomain::load(handle);
  Host* h = host();
  if (handle == 0 || h == nullptr || fullDimension == 0) return;
  h->OrmixAttributeRootDomain(handle, handles);
  flagDomainHandles(h, handles, freeDimension);
}

void OrmixRangeDomain::load(std::int32_t handle) {
  clear();
  Host* h = host();
  if (handle == 0 || h == nullptr) return;
  std::int32_t range[kMaxHandles] = {};
  h->OrmixAttributeElementRange(handle, range);
  handles[0] = range[0];
  if (handles[0] != 0) fullDimension = freeDimension = 1;
}
