// The export driver: identifiers of one index domain into one Arrow table, merged row by row.
#include <arrow/array.h>
#include <arrow/array/builder_binary.h>
#include <arrow/buffer.h>
#include <arrow/table.h>
#include <arrow/type.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "columnar/table.h"
#include "host/capi/ormix_capi.h"
#include "host/ormix_factory.h"
#include "project/ormix_api.h"
#include "project/run_control.h"
#include "tables/column_mapping.h"
#include "tables/export_columns.h"
#include "tables/table_exchange.h"
#include "tables/table_source.h"
#include "values/text_conversion.h"

namespace ormix_tables {

namespace {

// Whether the tuples of a and b differ first at a position where a's element is smaller.
bool tupleLess(const std::int32_t* a, const std::int32_t* b, std::int64_t length) {
  for (std::int64_t u = 0; u < length; ++u) {
    if (a[u] != b[u]) return a[u] < b[u];
  }
  return false;
}

}  // namespace

namespace {

// The elements of a set in set order: the set's membership values, read with a handler of its own.
std::vector<std::int32_t> setElementsInOrder(const std::wstring& setName, std::int32_t flags) {
  IOHandler set(setName, 1024, true, flags);
  std::vector<std::int32_t> elements;
  if (set.handle() == 0 || !isSetLikeType(set.type())) return elements;
  TupleValue& current = set.currentValue();
  current.prepareRead();
  while (set.nextValue(current)) {
    elements.push_back(current.tuple[0]);
    current.prepareRead();
  }
  return elements;
}

// The name of the set whose elements a binding writes: an element parameter's range set, the
// set of an index (its declaration domain), or the set itself.
std::wstring elementSetOf(OrmixAPI& api, ColumnMapping& b) {
  if (b.rangeHandler) return b.rangeHandler->identifierName();
  IOHandler& h = *b.handler;
  if (h.type() == kTypeIndex) {
    OrmixDeclarationDomain domain;
    domain.load(h.handle());
    const std::int32_t set = domain.handleAt(0);
    if (set != 0) return api.attribute_name(set);
  }
  return h.identifierName();
}

constexpr std::int64_t kMaxRows = std::numeric_limits<std::int32_t>::max();

// Writes every value of the numeric identifier of `handler` as a row: its tuple's elements into the
// index columns, its value into `value`. Returns the rows written.
std::int64_t writeRowsOfOne(IOHandler& handler, ExportBinding& value, std::vector<ExportBinding>& columns,
                            const std::vector<std::size_t>& indexColumns, const ormix_project::SigintWatch& watch) {
  const std::size_t dim = indexColumns.size();
  std::vector<ExportBinding*> indices;
  for (const std::size_t u : indexColumns) indices.push_back(&columns[u]);
  // The cell handed to the value column: the handler's own value of the storage kind.
  TupleValue& cell = handler.currentValue();
  cell.setKind(handler.storageKind());
  // Doubles into a double column, the usual case, go straight in.
  const bool doubles = handler.storageKind() == kKindDouble && value.binding->transferType == TransferType::Double;
  std::int64_t rows = 0;
  IOHandler::ValueBatch batch;
  while (handler.nextBatch(batch)) {
    if (watch.signalled()) throw ormix_project::Interrupted("exportTable");
    if (rows + batch.count > kMaxRows) {
      throw OrmixPyException(ErrorReason::kTableTooLarge,
                             "[exportTable] The identifiers hold more rows than a table can take");
    }
    // Column by column: a column of names takes the batch's elements as one block.
    for (std::size_t u = 0; u < dim; ++u) {
      if (indices[u]->appendNameBlock(batch.tuples + u, dim, batch.count)) continue;
      const std::int32_t* tuple = batch.tuples + u;
      for (std::int32_t i = 0; i < batch.count; ++i, tuple += dim) indices[u]->appendElement(*tuple);
    }
    for (std::int32_t i = 0; i < batch.count; ++i) {
      if (doubles) {
        value.column->append<double>(batch.values[i].d);
      } else {
        cell.value = batch.values[i];
        value.appendValue(cell);
      }
    }
    rows += batch.count;
  }
  return rows;
}

// The table of the export's columns, each of `rows` rows.
std::shared_ptr<arrow::Table> finishTable(std::vector<ExportBinding>& columns, std::int64_t rows) {
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  for (ExportBinding& c : columns) {
    const std::shared_ptr<arrow::Array> dictionary = c.dictionary();
    std::shared_ptr<arrow::Array> array = c.column->finish(rows, dictionary);
    fields.push_back(arrow::field(c.column->name(), array->type()));
    arrays.push_back(std::move(array));
  }
  return arrow::Table::Make(arrow::schema(std::move(fields)), std::move(arrays), rows);
}

}  // namespace

std::shared_ptr<arrow::Table> exportArrowTable(OrmixAPI& api, std::vector<std::wstring> names,
                                               const ExchangeOptions& options) {
  // Two columns of the same name would make a table whose columns cannot be told apart by name.
  for (auto name = names.begin(); name != names.end(); ++name) {
    if (std::find(names.begin(), name, *name) != name) {
      throw OrmixPyException(ErrorReason::kNamedTwice,
                             "[exportTable] Identifier " + wide_to_utf8(*name) + " is named more than once",
                             {.identifier = wide_to_utf8(*name)});
    }
  }
  const std::vector<std::wstring> domain = getSharedIndexDomain(api, names);
  for (auto index = domain.rbegin(); index != domain.rend(); ++index) {
    if (std::find(names.begin(), names.end(), *index) == names.end()) names.insert(names.begin(), *index);
  }

  const std::vector<ColumnOptions> records = readColumnOptions(names, options);
  MappingResult m = createColumnMapping(api, records);
  std::vector<ColumnMapping>& bindings = m.bindings;
  const bool categorical = options.categorical;
  const bool writeDefaults = !m.valueColumns.empty() && options.writeDefaults;

  // Rows expected: every value of the largest identifier has a row of its own.
  std::int64_t expected = 0;
  for (const std::size_t v : m.valueColumns) expected = std::max(expected, bindings[v].handler->valueCard());

  std::vector<ExportBinding> columns(bindings.size());
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    ColumnMapping& b = bindings[i];
    ExportBinding& c = columns[i];
    c.binding = &b;
    c.elements = b.rangeHandler ? b.rangeHandler.get() : b.handler.get();
    ExportColumn::Kind kind = ExportColumn::Kind::Text;
    switch (b.transferType) {
      case TransferType::Integer: kind = ExportColumn::Kind::Int32; break;
      case TransferType::Double: kind = ExportColumn::Kind::Double; break;
      case TransferType::DateTime:
        kind = ExportColumn::Kind::Timestamp;
        c.dates = b.calendar;
        break;
      default: break;
    }
    if (categorical && b.transferType == TransferType::String && b.elementValued) {
      kind = ExportColumn::Kind::Codes;
      c.codes = true;
      const std::int32_t flags = api.get_identifier_info(b.identifierName, true).flags | ormix_capi::kDataHandleFlags;
      for (const std::int32_t element : setElementsInOrder(elementSetOf(api, b), flags)) c.addCode(element);
    }
    c.column = std::make_unique<ExportColumn>(kind, wide_to_utf8(b.columnName), expected);
  }

  // From here on no Python object is touched: other Python threads run meanwhile. The export only
  // reads, so Ctrl-C stops it at once.
  const ormix_project::SigintWatch watch;
  WithoutPython unlocked;
  // One numeric identifier whose indices are the index columns, the common case: every value is a
  // row of its own, written a batch at a time from the handler's transfer buffer.
  if (m.valueColumns.size() == 1) {
    ColumnMapping& b = bindings[m.valueColumns.front()];
    IOHandler& h = *b.handler;
    if (!h.isString() && h.freeDimension() > 0 && h.freeDimension() <= TupleValue::kMaxTuple &&
        static_cast<std::size_t>(h.freeDimension()) == m.indexColumns.size()) {
      const std::int64_t rows = writeRowsOfOne(h, columns[m.valueColumns.front()], columns, m.indexColumns, watch);
      return finishTable(columns, rows);
    }
  }
  for (const std::size_t v : m.valueColumns) {
    ColumnMapping& b = bindings[v];
    TupleValue& current = b.handler->currentValue();
    current.prepareRead();
    b.hasCurrent = b.handler->nextValue(current);
  }

  // The tuple of the row being written, in domain order (handlers hold at most kMaxTuple indices).
  std::int32_t rowTuple[TupleValue::kMaxTuple] = {};
  const std::size_t rowLength = std::min<std::size_t>(m.indexColumns.size(), TupleValue::kMaxTuple);
  std::int64_t r = 0;
  while (!m.valueColumns.empty()) {
    ColumnMapping* leader = nullptr;
    for (const std::size_t v : m.valueColumns) {
      ColumnMapping& b = bindings[v];
      if (!b.hasCurrent) continue;
      if (leader == nullptr) {
        leader = &b;
        continue;
      }
      const std::int64_t length = std::min(b.handler->freeDimension(), leader->handler->freeDimension());
      if (tupleLess(b.handler->currentValue().tuple, leader->handler->currentValue().tuple, length)) leader = &b;
    }
    if (leader == nullptr) break;
    if ((r & 0xFFFF) == 0 && watch.signalled()) throw ormix_project::Interrupted("exportTable");
    if (r == kMaxRows) {
      throw OrmixPyException(ErrorReason::kTableTooLarge,
                             "[exportTable] The identifiers hold more rows than a table can take");
    }

    const std::int32_t* leaderTuple = leader->handler->currentValue().tuple;
    for (std::size_t u = 0; u < m.indexColumns.size(); ++u) {
      const std::int32_t element = u < rowLength ? leaderTuple[u] : 0;
      columns[m.indexColumns[u]].appendElement(element);
      if (u < rowLength) rowTuple[u] = element;
    }

    for (const std::size_t v : m.valueColumns) {
      ColumnMapping& b = bindings[v];
      ExportBinding& c = columns[v];
      if (b.hasCurrent) {
        TupleValue& current = b.handler->currentValue();
        const std::size_t length = std::min(static_cast<std::size_t>(b.handler->freeDimension()), rowLength);
        std::size_t u = 0;
        while (u < length && rowTuple[u] == current.tuple[u]) ++u;
        if (u == length) {
          c.column->padTo(r);
          c.appendValue(current);
          current.prepareRead();
          b.hasCurrent = b.handler->nextValue(current);
          continue;
        }
      }
      if (writeDefaults) {
        c.column->padTo(r);
        c.appendValue(c.defaultValue());
      }
    }
    ++r;
  }

  return finishTable(columns, r);
}

}  // namespace ormix_tables
