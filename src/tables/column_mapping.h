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
#include <string_view>
#include <unordered_map>
#include <vector>

#include "columnar/readable_column.h"
#include "columnar/writable_column.h"
#include "tables/element_cache.h"
#include "tables/exchange_options.h"
#include "values/ormix_io_handler.h"

class OrmixAPI;

namespace ormix_tables {

using IOHandler = OrmixIOHandler<1024, 1024>;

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

  // Elements resolved from cells, also the answer "not found" (0), for the length of one call.
  TextElementCache nameCache;
  std::unordered_map<std::int64_t, std::int32_t> integerCache;

  // Element state, set up by the first getElementFromRow.
  bool elementStateReady = false;
  IOHandler* elementHandler = nullptr;  // the range handler when there is one, else the handler
  bool noAdd = false;
  bool errorIfMissing = false;
  std::string missingText;  // "not found in " or "cannot be added to read-only "
  std::string readError;    // the readable column's message before the first cell was read

  ColumnMapping() = default;
  ColumnMapping(ColumnMapping&&) = default;
  ColumnMapping& operator=(ColumnMapping&&) = default;

  // Import: the element of this column's cell in row r, or 0 when the row is to be skipped.
  // Throws OrmixPyException for a missing element that the extend type (or a read-only set)
  // forbids, for a null integer or date cell and for a column that cannot hold elements.
  std::int32_t getElementFromRow(std::int64_t r) {
    // The common case in line: a text cell whose element this binding has seen before.
    if (transferType == TransferType::String && elementStateReady) {
      const char* data = nullptr;
      const std::uint32_t length = readableColumn->getString(r, data);
      if (length == 0) return 0;  // a null cell or an empty text
      if (const std::int32_t* hit = nameCache.find(std::string_view(data, length))) return *hit;
    }
    return resolveElementFromRow(r);
  }
  // Import: puts the cell's value of row r into target's value record, converted to target's kind,
  // and returns non-zero when a value was put there.
  std::int64_t getValueFromRow(std::int64_t r, TupleValue& target, bool validate);

  // The set named in element messages: the set an index runs over, else the element handler's
  // identifier.
  std::string elementSetName();

 private:
  std::int32_t resolveElementFromRow(std::int64_t r);
  void setUpElementState();
  // Resolves the text of a cell through the handler's cache and element lookup.
  std::int32_t resolveElementText(std::string_view text);
  [[noreturn]] void throwMissing(const char* what, std::string_view text, const char* setWord);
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

// The transfer type of a table column of the given column kind code (import).
TransferType columnTransferType(std::int32_t columnCode);

}  // namespace ormix_tables
