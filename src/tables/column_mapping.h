// Column bindings of the table exchange: which identifier each table column belongs to, how its
// cells are read (import) or written (export), and the buffered handlers the data moves through.
//
// Every table exchange starts with readColumnOptions (one options record per column name) and
// createColumnMapping (one binding per record, the shared index domain of the value identifiers,
// and the positions of the index and value columns). All identifiers of one table share one index
// domain; its positions fix the order of every element tuple built from the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "columnar/readable_column.h"
#include "columnar/writable_column.h"
#include "tables/exchange_options.h"
#include "values/ormix_io_handler.h"

class OrmixAPI;

namespace ormix_tables {

using IOHandler = OrmixIOHandler<1024, 1024>;

class ElementReader;
struct StagedValues;

// Whether an identifier type holds numbers: numeric parameters, variables and constraints.
bool isNumericType(std::int32_t type);

// How one cell of a column is read or written.
enum class TransferType : std::int32_t { None = 0, String = 1, Integer = 2, Boolean = 3, Double = 4, DateTime = 5 };

// Options of one column name, derived from the caller's options.
struct ColumnOptions {
  std::wstring identifierName;  // the name after the mapping
  std::wstring columnName;      // the name as it was handed in
  ExtendType extendType = ExtendType::Extend;
  ValidationType validationType = ValidationType::Error;
  bool update = false;
  bool writeDefaults = false;
  NullCells nulls = NullCells::Skip;
  DuplicateRows duplicates = DuplicateRows::Last;
  IntegerValues integers = IntegerValues::Round;
};

// The binding of one table column to one identifier. Owned by the caller's vector for the length
// of one call; releasing it releases its handlers, which flush what they still hold.
struct ColumnMapping {
  std::wstring identifierName;
  std::int32_t identifierType = 0;
  std::shared_ptr<IOHandler> handler;
  std::shared_ptr<IOHandler> rangeHandler;  // element parameters: the handler of the element range
  std::wstring columnName;
  std::int32_t columnTypeCode = 0;  // the column an export creates: 1 double, 2 int32, 4 string, 5 timestamp
  std::shared_ptr<arrow4cxx::ReadableColumn> readableColumn;
  std::shared_ptr<arrow4cxx::WritableColumn> writableColumn;
  bool hasCurrent = false;     // export merge: the handler holds an unwritten value
  bool elementValued = false;  // sets, indices and element parameters: cells are elements
  bool calendar = false;       // the elements of this column are dates
  TransferType transferType = TransferType::None;
  ExtendType extendType = ExtendType::Extend;
  NullCells nulls = NullCells::Skip;  // the import's strictness options
  DuplicateRows duplicates = DuplicateRows::Last;
  IntegerValues integers = IntegerValues::Round;

  // Import: the element state of this binding, made by its getElementFromRow.
  std::unique_ptr<ElementReader> elementReader;
  IOHandler* elementHandler = nullptr;  // the range handler when there is one, else the handler

  ColumnMapping();
  ~ColumnMapping();
  ColumnMapping(ColumnMapping&&) noexcept;
  ColumnMapping& operator=(ColumnMapping&&) noexcept;

  // The import's two ways of reading cells, through readableColumn a chunk at a time (reading pass;
  // element_reading.cc and value_reading.cc):
  //
  // getElementFromRow: the element code of every wanted row's cell into codes[row] (> 0 an element,
  // 0 none: the row is skipped or the value left out, < 0 a name the writing pass creates through
  // elementReader). Throws OrmixPyException for a missing element that the extend type (or a
  // read-only set) forbids, for a null integer or date cell of an index column and for a column
  // that cannot hold elements. The binding must stay in place while its elementReader lives.
  void getElementFromRow(const std::uint8_t* wanted, bool isIndex, std::vector<std::int32_t>& codes);
  // getValueFromRow: every wanted row's value converted to values.kind (texts kept in textPool), as
  // present[row] = 1 and the value; null cells and empty texts assign nothing. Throws
  // OrmixPyException for values that do not fit the identifier and for columns of an unsupported
  // type, std::runtime_error for texts that are no numbers.
  void getValueFromRow(const std::uint8_t* wanted, StagedValues& values, std::wstring& textPool);

  // The set named in element messages: the set an index runs over, else the element handler's
  // identifier.
  std::string elementSetName();
};

// The shared index domain with the bindings made for it.
struct MappingResult {
  std::vector<std::wstring> domain;       // index names in declaration order
  std::vector<ColumnMapping> bindings;    // one per options record, in order
  std::vector<std::size_t> indexColumns;  // entry u: the binding of the u-th domain index
  std::vector<std::size_t> valueColumns;  // the bindings whose identifier is not an index
};

// One options record per name, in order: the identifier name is the mapping's entry for the name,
// or the name itself.
std::vector<ColumnOptions> readColumnOptions(const std::vector<std::wstring>& names, const ExchangeOptions& options);

// The index domain shared by all identifiers of `names` that are not sets or indices. Throws
// OrmixPyException naming the first identifier whose domain differs from the first one's.
std::vector<std::wstring> getSharedIndexDomain(OrmixAPI& api, const std::vector<std::wstring>& names);

// The bindings of the options records, the shared domain and the index and value column positions.
MappingResult createColumnMapping(OrmixAPI& api, const std::vector<ColumnOptions>& options);

}  // namespace ormix_tables
