// Domain objects: the set handles behind the index positions of one identifier.
//
// Every host call goes through the process-wide interface object (OrmixFactory::getOrmix). A
// domain owns the handles it was given by the host and deletes them when it is destroyed or loaded
// again. Loading a handle of 0 leaves the domain empty.
#pragma once

#include <cstdint>
#include <string>

#include "values/tuple_value.h"

class OrmixDomain {
 public:
  static constexpr int kMaxHandles = 32;

  OrmixDomain();
  virtual ~OrmixDomain();
  OrmixDomain(const OrmixDomain&) = delete;
  OrmixDomain& operator=(const OrmixDomain&) = delete;

  // Reads the full and free dimension of the identifier behind `handle` and its name.
  virtual void load(std::int32_t handle);

  // The set handle of free index i (0-based over the free dimension), or 0 when there is none.
  std::int32_t handleAt(std::int64_t freeIndex) const;
  // The identifier's name as the last load read it.
  std::wstring_view identifierName() const { return name.textView(); }
  // Deletes the handles held (the first full-dimension entries) and empties the domain.
  void clear();

  std::int32_t handles[kMaxHandles] = {};
  std::int64_t fullDimension = 0;
  std::int64_t freeDimension = 0;
  std::int64_t dimensionOffset = 0;  // full minus free: free index i is handle position i + offset
  TupleValue name;                   // kind 4, capacity 1024
};

// The declaration domain: the index (or superset) handles the identifier is declared over.
class OrmixDeclarationDomain : public OrmixDomain {
 public:
  void load(std::int32_t handle) override;
};

// The root sets of the identifier's index positions.
class OrmixRootDomain : public OrmixDomain {
 public:
  void load(std::int32_t handle) override;
};

// The single element-range set of an element parameter, as free index 0 (full and free dimension
// both 1 once a range was found, so that free index 0 designates handle position 0).
class OrmixRangeDomain : public OrmixDomain {
 public:
  void load(std::int32_t handle) override;
};
