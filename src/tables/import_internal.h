// Helpers shared by the files of the table import (element reading, value reading, the driver).
#pragma once

#include <cstdint>
#include <string>

#include "columnar/readable_column.h"
#include "host/ormix_factory.h"
#include "tables/column_mapping.h"
#include "values/ormix_exception.h"
#include "values/text_conversion.h"

namespace ormix_tables::import_internal {

// The process-wide host interface; OrmixPyException when none is attached.
inline OrmixFactory::Host& processHost() {
  auto& host = OrmixFactory::getOrmix();
  if (!host)
    throw OrmixPyException(ErrorReason::kRuntimeNotFound, "[copyDataframeToOrmix] No host runtime is attached");
  return *host;
}

// The first line of a handler's error message, as UTF-8.
inline std::string firstLine(const std::wstring& message) {
  const auto end = message.find(L'\n');
  return wide_to_utf8(end == std::wstring::npos ? message : message.substr(0, end));
}

inline std::string rowText(std::int64_t r) { return std::to_string(r); }

// What an error about row `r` of a binding's column is about: its identifier, column and row.
inline ErrorSubject cellSubject(const ColumnMapping& b, std::int64_t r) {
  return {.identifier = wide_to_utf8(b.identifierName), .column = wide_to_utf8(b.columnName), .row = r};
}

// A cell refused for holding no value or element: how messages say what it holds ("is null",
// "holds only blanks"), and the subject naming it (`cell`: "null", "NaN", "empty" or "blank").
inline std::string cellState(const std::string& cell) { return cell == "blank" ? "holds only blanks" : "is " + cell; }
inline ErrorSubject emptyCellSubject(const ColumnMapping& b, std::int64_t r, const std::string& cell) {
  ErrorSubject subject = cellSubject(b, r);
  subject.cell = cell;
  return subject;
}

// The transfer type number that messages give for a column of cell kind `kind`.
inline std::int32_t transferNumber(arrow4cxx::CellKind kind) {
  switch (kind) {
    case arrow4cxx::CellKind::Text: return static_cast<std::int32_t>(TransferType::String);
    case arrow4cxx::CellKind::Integer: return static_cast<std::int32_t>(TransferType::Integer);
    case arrow4cxx::CellKind::Boolean: return static_cast<std::int32_t>(TransferType::Boolean);
    case arrow4cxx::CellKind::Real: return static_cast<std::int32_t>(TransferType::Double);
    case arrow4cxx::CellKind::Date: return static_cast<std::int32_t>(TransferType::DateTime);
    default: return static_cast<std::int32_t>(TransferType::None);
  }
}

}  // namespace ormix_tables::import_internal
