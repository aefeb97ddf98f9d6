// The columns pandas writes for an unnamed index, found from the table's "pandas" metadata.
#pragma once

#include <memory>

#include "tables/exchange_options.h"

namespace arrow {
class Table;
}

namespace ormix_tables {

// `table` without the columns that pandas wrote for an unnamed index: its metadata lists them among
// its index columns, named "__index_level_N__". A named index level stays an ordinary column, and
// so does a column that the mapping names. Metadata that is no JSON marks nothing. Reads the
// metadata with Python's json module: call it holding the interpreter lock.
std::shared_ptr<arrow::Table> withoutPandasIndex(const std::shared_ptr<arrow::Table>& table,
                                                 const ColumnRenames& mapping);

}  // namespace ormix_tables
