// Rows of an import that hold the same tuple of element codes (the option "duplicates": "error").
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace ormix_tables {

struct RowPair {
  std::int64_t first = 0;
  std::int64_t second = 0;
};

// The first pair of rows (the earliest second row, with the row before it that holds the same
// tuple) whose tuples are equal, among the rows whose byte in `alive` is not 0 (every row when
// `alive` is null); nullopt when every tuple is distinct. `codes` holds one array of `rows` element
// codes per tuple position; equal codes stand for the same element (the reading pass gives names
// that differ only by blanks one code). With no positions every row holds the same, empty, tuple.
//
// Costs one comparison per row and position when the tuples ascend (codes of existing elements
// by number, then new names in the order they first occur), as sorted tables and the export's own
// tables do; otherwise one hash-set entry per row.
std::optional<RowPair> findDuplicateRows(const std::vector<const std::int32_t*>& codes, std::int64_t rows,
                                         const std::uint8_t* alive);

}  // namespace ormix_tables
