// The table import's driver: a reading pass that resolves and converts every cell the import
// needs, then a writing pass that empties the identifiers and sends the kept rows in batches.
//
// The reading pass reads every cell exactly once, column by column, through the bindings'
// getElementFromRow and getValueFromRow, and checks everything that can be checked without
// changing the model: the column kinds, every element under "filter" and "error" and of read-only
// sets, every value's conversion, null index cells. It keeps what it resolved (element codes,
// converted values) per row. Only when that pass succeeded does the writing pass empty the
// identifiers and send the kept rows; a refusal by the host from then on names the identifier and
// the rows.
//
// Elements that "extend" will add are not looked up in the reading pass: each distinct name gets a
// placeholder (a negative code) and is created, in row order, when the writing pass first reaches
// it, with one host call per distinct name.
#include <arrow/table.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/capi/ormix_capi.h"
#include "project/ormix_api.h"
#include "project/run_control.h"
#include "tables/column_mapping.h"
#include "tables/duplicate_rows.h"
#include "tables/element_reading.h"
#include "tables/import_internal.h"
#include "tables/table_exchange.h"
#include "tables/value_reading.h"

namespace ormix_tables {

using import_internal::firstLine;
using import_internal::rowText;

namespace {

// Under "duplicates": "error", refuses two rows with the same tuple, naming the tuple and both rows.
void refuseDuplicateRows(const MappingResult& m, std::vector<ColumnMapping>& bindings,
                         const std::vector<std::vector<std::int32_t>>& indexCodes, std::int64_t rows,
                         const std::uint8_t* alive) {
  std::vector<const std::int32_t*> codes;
  for (const auto& c : indexCodes) codes.push_back(c.data());
  const std::optional<RowPair> twice = findDuplicateRows(codes, rows, alive);
  if (!twice) return;
  // The subject's row is the first of the two, its second_row the other; the message names both.
  if (m.indexColumns.empty()) {
    throw OrmixPyException(ErrorReason::kDuplicateTuple,
                           "Rows " + rowText(twice->first) + " and " + rowText(twice->second) +
                               " both hold values of the same identifiers, which have no indices",
                           {.row = twice->first, .second_row = twice->second});
  }
  const auto row = static_cast<std::size_t>(twice->second);
  ErrorSubject subject{.row = twice->first, .second_row = twice->second};
  std::string tuple;
  std::string columns;
  for (std::size_t u = 0; u < m.indexColumns.size(); ++u) {
    ColumnMapping& b = bindings[m.indexColumns[u]];
    subject.elements.push_back(wide_to_utf8(b.elementReader->nameOf(indexCodes[u][row])));
    tuple += (u == 0 ? "'" : ", '") + subject.elements.back() + "'";
    columns += (u == 0 ? "" : ", ") + wide_to_utf8(b.columnName);
  }
  throw OrmixPyException(ErrorReason::kDuplicateTuple,
                         "Rows " + rowText(twice->first) + " and " + rowText(twice->second) + " both hold the tuple (" +
                             tuple + ") of the columns (" + columns + ")",
                         std::move(subject));
}

// Sends what a handler holds; raises the handler's host error with the rows it may concern.
void flushChecked(IOHandler& handler, std::int64_t fromRow, std::int64_t toRow) {
  const bool sent = handler.flush();
  if (!sent || handler.lastErrorCode() != 0) {
    std::string rows = fromRow >= toRow ? " (row " + rowText(toRow) + ")"
                                        : " (rows " + rowText(fromRow) + " to " + rowText(toRow) + ")";
    throw OrmixPyException(
        ErrorReason::kWriteRefused,
        "[copyDataframeToOrmix] error copying data to ORMIX: " + firstLine(handler.lastErrorMessage()) + rows,
        {.identifier = wide_to_utf8(handler.identifierName()), .row = fromRow});
  }
}

}  // namespace

void copyDataframeToOrmix(OrmixAPI& api, const std::shared_ptr<arrow::Table>& arrowTable,
                          const ExchangeOptions& options) {
  const ormix_project::SigintWatch watch;
  copyDataframeToOrmix(api, arrowTable, options, watch);
}

void copyDataframeToOrmix(OrmixAPI& api, const std::shared_ptr<arrow::Table>& arrowTable,
                          const ExchangeOptions& options, const ormix_project::SigintWatch& watch) {
  std::vector<std::wstring> names;
  for (const auto& field : arrowTable->schema()->fields()) names.push_back(utf8_to_wide(field->name()));
  if (names.empty())
    throw OrmixPyException(ErrorReason::kMissingColumn, "[copyDataframeToOrmix] The table has no columns");

  const std::vector<ColumnOptions> records = readColumnOptions(names, options);
  // One identifier written from two columns would keep one of them and drop the other.
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      if (records[k].identifierName == records[i].identifierName) {
        throw OrmixPyException(
            ErrorReason::kNamedTwice,
            "[copyDataframeToOrmix] Identifier " + wide_to_utf8(records[i].identifierName) +
                " is named by more than one column ('" + wide_to_utf8(records[k].columnName) + "' and '" +
                wide_to_utf8(records[i].columnName) + "')",
            {.identifier = wide_to_utf8(records[i].identifierName), .column = wide_to_utf8(records[i].columnName)});
      }
    }
  }
  MappingResult m = createColumnMapping(api, records);
  std::vector<ColumnMapping>& bindings = m.bindings;
  const bool validate = options.validationType != ValidationType::Skip;
  auto& host = import_internal::processHost();
  const std::int64_t rows = arrowTable->num_rows();
  const auto rowCount = static_cast<std::size_t>(rows);
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    bindings[i].readableColumn = std::make_shared<arrow4cxx::ReadableColumn>(arrowTable, static_cast<std::int32_t>(i));
  }

  // The caller gives up the interpreter lock: no Python object is touched from here on.
  // ---- Reading pass: nothing in the model changes here, so Ctrl-C stops it between columns.
  auto stopIfInterrupted = [&watch] {
    if (watch.signalled()) throw ormix_project::Interrupted("copyDataframeToOrmix");
  };

  // Index columns, in domain order; a row stays wanted while every index cell names an element.
  std::vector<std::vector<std::int32_t>> indexCodes(m.indexColumns.size());
  std::vector<std::uint8_t> alive;
  const std::uint8_t* wanted = nullptr;
  for (std::size_t u = 0; u < m.indexColumns.size(); ++u) {
    stopIfInterrupted();
    indexCodes[u].assign(rowCount, 0);
    bindings[m.indexColumns[u]].getElementFromRow(wanted, true, indexCodes[u]);
    if (alive.empty()) alive.assign(rowCount, 1);
    for (std::size_t r = 0; r < rowCount; ++r) alive[r] = alive[r] != 0 && indexCodes[u][r] != 0;
    wanted = alive.data();
  }
  if (options.duplicates == DuplicateRows::Error) refuseDuplicateRows(m, bindings, indexCodes, rows, wanted);

  // Value columns. An identifier the mapping found no transfer for (a set that is no calendar,
  // accepted only under "skip") is neither read, emptied nor written.
  struct ValuePlan {
    std::size_t binding = 0;
    bool read = false;     // its cells are written
    bool element = false;  // element codes, resolved by the binding's element reader
    std::vector<std::int32_t> codes;
    StagedValues values;
    std::int64_t batchStart = 0;  // the first row whose value may still wait in the handler
  };
  std::vector<ValuePlan> plans;
  std::wstring textPool;
  for (const std::size_t i : m.valueColumns) {
    stopIfInterrupted();
    ValuePlan plan;
    plan.binding = i;
    ColumnMapping& b = bindings[i];
    const arrow4cxx::CellKind kind = b.readableColumn->cellKind();
    const bool transfer = b.transferType != TransferType::None;
    if (transfer && b.columnTypeCode != 0) {
      // A read-only identifier (a calendar, a read-only set) would refuse its emptying and every
      // value; say so before anything is changed.
      std::int32_t flags = 0;
      host.OrmixAttributeFlagsGet(b.handler->handle(), &flags);
      if ((flags & ormix_capi::kFlagReadOnly) != 0) {
        throw OrmixPyException(
            ErrorReason::kReadOnlyIdentifier,
            "[copyDataframeToOrmix] Identifier '" + wide_to_utf8(b.identifierName) + "' is read-only",
            {.identifier = wide_to_utf8(b.identifierName), .column = wide_to_utf8(b.columnName)});
      }
    }
    if (transfer && (kind != arrow4cxx::CellKind::Unsupported || validate)) {
      plan.read = true;
      plan.element = b.elementValued && (kind == arrow4cxx::CellKind::Text || kind == arrow4cxx::CellKind::Integer ||
                                         kind == arrow4cxx::CellKind::Date);
      if (plan.element) {
        plan.codes.assign(rowCount, 0);
        b.getElementFromRow(wanted, false, plan.codes);
      } else {
        plan.values.prepare(b.handler->currentValue().kind, rowCount);
        b.getValueFromRow(wanted, plan.values, textPool);
      }
    }
    plans.push_back(std::move(plan));
  }

  // ---- Writing pass. Every identifier of the table is written in this one pass over the rows; once
  // it has begun, a Ctrl-C waits until the import is complete (Python raises KeyboardInterrupt then).
  stopIfInterrupted();

  for (const ValuePlan& plan : plans) {
    const ColumnMapping& b = bindings[plan.binding];
    if (options.update || b.columnTypeCode == 0) continue;
    if (host.OrmixIdentifierEmpty(b.handler->handle()) != 1) {
      b.handler->recordHostError();
      throw OrmixPyException(ErrorReason::kWriteRefused,
                             "[copyDataframeToOrmix] error copying data to ORMIX: cannot empty identifier '" +
                                 wide_to_utf8(b.identifierName) + "': " + firstLine(b.handler->lastErrorMessage()),
                             {.identifier = wide_to_utf8(b.identifierName)});
    }
  }

  // The first row whose data may still wait in the index handlers (new elements), for messages.
  std::int64_t indexBatchStart = 0;
  std::vector<std::int32_t> tuple(std::max<std::size_t>(m.domain.size(), 1), 0);
  auto flushPlan = [&](ValuePlan& plan, std::int64_t r) {
    // Elements reach the host before the values that use them.
    for (const std::size_t u : m.indexColumns) flushChecked(*bindings[u].handler, indexBatchStart, r);
    indexBatchStart = r + 1;
    ColumnMapping& b = bindings[plan.binding];
    if (b.rangeHandler) flushChecked(*b.rangeHandler, plan.batchStart, r);
    flushChecked(*b.handler, plan.batchStart, r);
    plan.batchStart = r + 1;
  };

  // What the row loop reads, taken out of the plans once.
  enum class Mode { ElementDouble, ElementInteger, Double, Integer, Text };
  struct Writer {
    ValuePlan* plan;
    IOHandler* handler;
    ElementReader* elements;
    Mode mode;
    const std::uint8_t* present;
    const std::int32_t* codes;
    const double* doubles;
    const std::int32_t* integers;
    const TextRef* texts;
  };
  std::vector<Writer> writers;
  for (ValuePlan& plan : plans) {
    if (!plan.read) continue;
    ColumnMapping& b = bindings[plan.binding];
    IOHandler* handler = b.handler.get();
    Writer w{&plan, handler, b.elementReader.get(), Mode::Double, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (plan.element) {
      w.mode = handler->currentValue().kind == kKindDouble ? Mode::ElementDouble : Mode::ElementInteger;
      w.codes = plan.codes.data();
    } else {
      const StagedValues& v = plan.values;
      w.present = v.present.data();
      w.mode = v.kind == kKindDouble ? Mode::Double : v.kind == kKindInteger ? Mode::Integer : Mode::Text;
      w.doubles = v.doubles.data();
      w.integers = v.integers.data();
      w.texts = v.texts.data();
    }
    writers.push_back(w);
  }
  std::vector<ElementReader*> indexReaders;
  for (const std::size_t u : m.indexColumns) indexReaders.push_back(bindings[u].elementReader.get());
  std::vector<const std::int32_t*> codesOf;
  for (const auto& codes : indexCodes) codesOf.push_back(codes.data());
  const std::uint8_t* rowAlive = alive.empty() ? nullptr : alive.data();
  const std::size_t dimension = indexReaders.size();

  std::int64_t lastRow = 0;
  for (std::int64_t r = 0; r < rows; ++r) {
    const auto ri = static_cast<std::size_t>(r);
    if (rowAlive != nullptr && rowAlive[ri] == 0) continue;
    lastRow = r;
    for (std::size_t u = 0; u < dimension; ++u) tuple[u] = indexReaders[u]->element(codesOf[u][ri], r);

    for (Writer& w : writers) {
      ormixifc_2_21::HostValue value{};
      switch (w.mode) {
        case Mode::Double:
          if (w.present[ri] == 0) continue;
          value.d = w.doubles[ri];
          break;
        case Mode::Integer:
          if (w.present[ri] == 0) continue;
          value.i = w.integers[ri];
          break;
        case Mode::Text: {
          if (w.present[ri] == 0) continue;
          const TextRef& t = w.texts[ri];
          value.text.length = static_cast<std::int32_t>(t.length);
          // A length of 0 would let the host read on to the pool's next NUL: the empty text gets one of its own.
          value.data = t.length == 0 ? const_cast<wchar_t*>(L"") : textPool.data() + t.offset;
          break;
        }
        default: {
          const std::int32_t code = w.codes[ri];
          if (code == 0) continue;
          const std::int32_t element = w.elements->element(code, r);
          if (w.mode == Mode::ElementDouble) {
            value.d = element;
          } else {
            value.i = element;
          }
        }
      }
      IOHandler& handler = *w.handler;
      if (!handler.queueValue(tuple.data(), value) && validate) {
        const ColumnMapping& b = bindings[w.plan->binding];
        throw OrmixPyException(ErrorReason::kWriteRefused,
                               "[copyDataframeToOrmix] Failed to assign value on row " + rowText(r) +
                                   " to identifier '" + wide_to_utf8(b.identifierName) +
                                   "': " + firstLine(handler.lastErrorMessage()),
                               import_internal::cellSubject(b, r));
      }
      if (handler.pendingCount() == handler.batchCapacity()) flushPlan(*w.plan, r);
    }
  }

  for (const std::size_t u : m.indexColumns) flushChecked(*bindings[u].handler, indexBatchStart, lastRow);
  for (const ValuePlan& plan : plans) {
    if (bindings[plan.binding].rangeHandler) {
      flushChecked(*bindings[plan.binding].rangeHandler, plan.batchStart, lastRow);
    }
  }
  for (const ValuePlan& plan : plans) flushChecked(*bindings[plan.binding].handler, plan.batchStart, lastRow);
}

}  // namespace ormix_tables
