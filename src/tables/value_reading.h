// Value conversion of the import: the cells of a value column that is not element valued,
// converted to the identifier's kind and kept for the writing pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "values/tuple_value.h"

namespace ormix_tables {

// A text kept for the writing pass: a range of the import's text pool.
struct TextRef {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The converted values of one value column, one slot per row of the table.
struct StagedValues {
  std::int32_t kind = kKindDouble;  // the identifier's value kind: 1 double, 2 integer, 4 text
  std::vector<double> doubles;
  std::vector<std::int32_t> integers;
  std::vector<TextRef> texts;
  std::vector<std::uint8_t> present;

  // Slots for `rows` rows of `kind` (any kind but double and integer is text), none present.
  void prepare(std::int32_t valueKind, std::size_t rows);
};

}  // namespace ormix_tables
