// Import of Arrow tables into model identifiers.
#include <arrow/table.h>
#include <arrow/util/key_value_metadata.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "columnar/readable_cells.h"
#include "columnar/table.h"
#include "host/capi/ormix_capi.h"
#include "host/ormix_factory.h"
#include "project/ormix_api.h"
#include "project/run_control.h"
#include "tables/column_mapping.h"
#include "tables/table_exchange.h"
#include "tables/table_source.h"
#include "values/text_conversion.h"

namespace ormix_tables {

namespace {

OrmixFactory::Host& processHost() {
  auto& host = OrmixFactory::getOrmix();
  if (!host) throw OrmixPyException("[copyDataframeToOrmix] No host runtime is attached");
  return *host;
}

// A number formatted in the narrow character set, widened character by character into target's text.
void putNarrowText(TupleValue& target, const char* text, int length) {
  if (length < 0) length = 0;
  std::wstring wide(text, text + length);
  target.setText(wide);
}

// The first line of a handler's error message, as UTF-8.
std::string firstLine(const std::wstring& message) {
  const auto end = message.find(L'\n');
  return wide_to_utf8(end == std::wstring::npos ? message : message.substr(0, end));
}

// An integer value for an integer target. Values outside the 32 bits the host stores (and doubles
// that are no numbers) would reach the model truncated, so they are refused.
std::int64_t checkedInteger(std::int64_t v, std::int64_t r, const ColumnMapping& b) {
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    throw OrmixPyException("[getValueFromRow] Value " + std::to_string(v) + " on row " + std::to_string(r) +
                           " does not fit the 32-bit integer identifier '" + wide_to_utf8(b.identifierName) + "'");
  }
  return v;
}

std::int64_t roundedInteger(double d, std::int64_t r, const ColumnMapping& b) {
  if (!std::isfinite(d) || d < -2147483648.5 || d >= 2147483647.5) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", d);
    throw OrmixPyException(std::string("[getValueFromRow] Value ") + text + " on row " + std::to_string(r) +
                           " does not fit the 32-bit integer identifier '" + wide_to_utf8(b.identifierName) + "'");
  }
  return std::llround(d);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading cells

void ColumnMapping::setUpElementState() {
  elementHandler = rangeHandler ? rangeHandler.get() : handler.get();
  std::int32_t flags = 0;
  processHost().OrmixAttributeFlagsGet(elementHandler->handle(), &flags);  // 0 when it fails
  const bool readOnly = (flags & ormix_capi::kFlagReadOnly) != 0;
  missingText = readOnly ? "cannot be added to read-only " : "not found in ";
  // A read-only set is only searched: an element that it lacks is an error under Extend, and
  // trying to add it first would leave the host's refusal (or an element created in a writable
  // root set) behind.
  noAdd = extendType != ExtendType::Extend || readOnly;
  errorIfMissing = extendType == ExtendType::Error || (extendType == ExtendType::Extend && readOnly);
  elementStateReady = true;
}

std::string ColumnMapping::elementSetName() {
  IOHandler* h = elementHandler != nullptr ? elementHandler : handler.get();
  std::string name;
  auto& host = OrmixFactory::getOrmix();
  if (h->type() == kTypeIndex && host) {
    // The single set of the index's declaration domain.
    OrmixDeclarationDomain domain;
    domain.load(h->handle());
    const std::int32_t set = domain.handleAt(0);
    if (set != 0) {
      std::wstring buffer(1024, L'\0');
      ormixifc_2_21::HostString record{1024, 0, buffer.data()};
      if (host->OrmixAttributeName(set, &record) == 1) name = wide_to_utf8(std::wstring(buffer.c_str()));
    }
  }
  if (name.empty()) name = wide_to_utf8(h->identifierName());
  return name;
}

void ColumnMapping::throwMissing(const char* what, std::string_view text, const char* setWord) {
  throw OrmixPyException(std::string(what) + std::string(text) + "' " + missingText + setWord + elementSetName());
}

std::int32_t ColumnMapping::resolveElementText(std::string_view text) {
  // The cache's entries keep their place while it grows, so the slot can be filled after the lookup.
  std::int32_t& element = elementHandler->utf8ElementCache(text);
  if (element == 0) {
    std::wstring wide = utf8_to_wide(text);
    element = elementHandler->elementForName(wide, noAdd);
  }
  return element;
}

std::int32_t ColumnMapping::resolveElementFromRow(std::int64_t r) {
  if (!elementStateReady) setUpElementState();
  switch (transferType) {
    case TransferType::String: {
      const char* data = nullptr;
      const std::uint32_t length = readableColumn->getString(r, data);
      if (length == 0) return 0;  // a null cell or an empty text
      const std::string_view text(data, length);
      if (const std::int32_t* hit = nameCache.find(text)) return *hit;
      const std::int32_t element = resolveElementText(text);
      if (element == 0 && errorIfMissing) throwMissing("Element '", text, "set ");
      nameCache.insert(text, element);
      return element;
    }
    case TransferType::Integer: {
      std::int64_t value = 0;
      if (!readableColumn->getInt(r, value)) {
        throw OrmixPyException("[getElementFromRow] Error reading integer element from row " + std::to_string(r) +
                               ": " + readableColumn->lastError());
      }
      if (const auto hit = integerCache.find(value); hit != integerCache.end()) return hit->second;
      const std::string text = std::to_string(value);
      const std::int32_t element = resolveElementText(text);
      if (element == 0 && errorIfMissing) throwMissing("Integer '", text, "set ");
      integerCache.emplace(value, element);
      return element;
    }
    case TransferType::DateTime: {
      double seconds = 0;
      std::tm* time = nullptr;
      if (!readableColumn->getTm(r, seconds, time)) {
        throw OrmixPyException("[getElementFromRow] Error reading datetime element from row " + std::to_string(r) +
                               ": " + readableColumn->lastError());
      }
      if (!elementHandler->isCalendar()) return 0;
      std::int32_t element = 0;
      if (processHost().OrmixSetDateToElement(elementHandler->calendarHandle(), time->tm_year, time->tm_mon,
                                              time->tm_mday, time->tm_hour, time->tm_min, time->tm_sec,
                                              &element) != 1) {
        return 0;
      }
      if (element == 0 && errorIfMissing) {
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time->tm_year, time->tm_mon, time->tm_mday,
                      time->tm_hour, time->tm_min, time->tm_sec);
        throwMissing("Date '", text, "calendar ");
      }
      return element;
    }
    default:
      throw OrmixPyException("[getElementFromRow] Unexpected transfer-type " +
                             std::to_string(static_cast<std::int32_t>(transferType)) + " while reading element from row " +
                             std::to_string(r));
  }
}

std::int64_t ColumnMapping::getValueFromRow(std::int64_t r, TupleValue& target, bool validate) {
  const bool elementCells = elementValued && (transferType == TransferType::String ||
                                              transferType == TransferType::Integer ||
                                              transferType == TransferType::DateTime);
  if (elementCells) {
    const std::int32_t element = getElementFromRow(r);
    if (target.kind == kKindDouble) {
      target.value.d = element;
    } else {
      if (target.kind != kKindInteger) target.setKind(kKindInteger);
      target.setInteger(element);
    }
    return element;
  }

  char text[64];
  switch (transferType) {
    case TransferType::String: {
      const char* data = nullptr;
      const std::uint32_t length = readableColumn->getString(r, data);
      if (length == 0) return 0;
      const std::wstring wide = utf8_to_wide(data, length);
      if (target.kind == kKindDouble) {
        target.value.d = wide_to_double(wide);
      } else if (target.kind == kKindInteger) {
        target.setInteger(wide_to_int(wide));
      } else if (target.kind == kKindText) {
        target.setText(wide);
      }
      return length;
    }
    case TransferType::Integer: {
      std::int64_t v = 0;
      if (!readableColumn->getInt(r, v)) return 0;
      if (target.kind == kKindDouble) {
        target.value.d = static_cast<double>(v);
      } else if (target.kind == kKindInteger) {
        target.setInteger(checkedInteger(v, r, *this));
      } else if (target.kind == kKindText) {
        putNarrowText(target, text, std::snprintf(text, 32, "%lld", static_cast<long long>(v)));
      }
      return 1;
    }
    case TransferType::Boolean: {
      std::uint8_t v = 0;
      if (!readableColumn->getBool(r, v)) return 0;
      if (target.kind == kKindDouble) {
        target.value.d = v ? 1.0 : 0.0;
      } else if (target.kind == kKindInteger) {
        target.setInteger(v ? 1 : 0);
      } else if (target.kind == kKindText) {
        putNarrowText(target, v ? "1" : "0", 1);
      }
      return 1;
    }
    case TransferType::Double:
    case TransferType::DateTime: {
      double v = 0;
      if (transferType == TransferType::Double) {
        if (!readableColumn->getDouble(r, v)) return 0;
      } else {
        std::tm* time = nullptr;
        if (!readableColumn->getTm(r, v, time)) {
          // A null cell leaves no message; a date the reader cannot give (no calendar date) does,
          // and is reported instead of being dropped like a null.
          std::string error = readableColumn->lastError();
          if (error != readError) {
            throw OrmixPyException("[getValueFromRow] Cannot read the value of row " + std::to_string(r) +
                                   " for identifier '" + wide_to_utf8(identifierName) + "': " + error);
          }
          return 0;
        }
      }
      if (target.kind == kKindDouble) {
        target.value.d = v;
      } else if (target.kind == kKindInteger) {
        target.setInteger(roundedInteger(v, r, *this));
      } else if (target.kind == kKindText) {
        putNarrowText(target, text, std::min(std::snprintf(text, sizeof text, "%g", v), 63));
      }
      return 1;
    }
    default:
      if (validate) {
        throw OrmixPyException("[getValueFromRow] Unexpected transfer-type " +
                               std::to_string(static_cast<std::int32_t>(transferType)) + " while reading value from row " +
                               std::to_string(r));
      }
      return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// The import
//
// An import runs in two passes. The reading pass reads every cell the import needs exactly once,
// column by column, and checks everything that can be checked without changing the model: the
// column kinds, every element under "filter" and "error" and of read-only sets, every value's
// conversion, null index cells. It keeps what it resolved (element numbers, converted values)
// per row. Only when that pass succeeded does the writing pass empty the identifiers and send
// the kept rows; a refusal by the host from then on names the identifier and the rows.
//
// Elements that "extend" will add are not looked up in the reading pass: each distinct name gets
// a placeholder (a negative code) and is created, in row order, when the writing pass first
// reaches it, with one host call per distinct name.

namespace {

std::string rowText(std::int64_t r) { return std::to_string(r); }

std::int32_t transferNumber(arrow4cxx::CellKind kind) {
  switch (kind) {
    case arrow4cxx::CellKind::Text: return static_cast<std::int32_t>(TransferType::String);
    case arrow4cxx::CellKind::Integer: return static_cast<std::int32_t>(TransferType::Integer);
    case arrow4cxx::CellKind::Boolean: return static_cast<std::int32_t>(TransferType::Boolean);
    case arrow4cxx::CellKind::Real: return static_cast<std::int32_t>(TransferType::Double);
    case arrow4cxx::CellKind::Date: return static_cast<std::int32_t>(TransferType::DateTime);
    default: return static_cast<std::int32_t>(TransferType::None);
  }
}


// Element resolution of one column whose cells are elements (an index column, or the value column
// of an element parameter, resolved in its range set), for one import.
class ElementColumn {
 public:
  ElementColumn(ColumnMapping& binding, arrow4cxx::CellKind kind, bool isIndex)
      : b_(binding), kind_(kind), isIndex_(isIndex) {
    h_ = b_.rangeHandler ? b_.rangeHandler.get() : b_.handler.get();
    b_.elementHandler = h_;  // the set that messages name
    std::int32_t flags = 0;
    processHost().OrmixAttributeFlagsGet(h_->handle(), &flags);  // 0 when it fails
    const bool readOnly = (flags & ormix_capi::kFlagReadOnly) != 0;
    missingText_ = readOnly ? "cannot be added to read-only " : "not found in ";
    errorIfMissing_ = b_.extendType == ExtendType::Error || (b_.extendType == ExtendType::Extend && readOnly);
    // Under "extend" a writable set takes every name: nothing can be refused, so the names wait
    // for the writing pass. Everything else is looked up now.
    defer_ = b_.extendType == ExtendType::Extend && !readOnly;
  }

  arrow4cxx::CellKind kind() const { return kind_; }
  bool isIndex() const { return isIndex_; }
  ColumnMapping& binding() { return b_; }
  IOHandler& handler() { return *h_; }

  // Reading pass: the code of a cell. > 0 an element, 0 none (the row is skipped, or the value
  // left out), < 0 a name that the writing pass creates.
  std::int32_t text(std::string_view text, std::int64_t r) {
    if (const std::int32_t* hit = texts_.find(text)) return *hit;
    const std::int32_t code = resolve(text, "Element '", r);
    texts_.insert(text, code);
    return code;
  }

  std::int32_t integer(std::int64_t value, std::int64_t r) {
    if (haveLastInteger_ && value == lastInteger_) return lastIntegerCode_;
    std::int32_t code;
    if (const auto hit = integers_.find(value); hit != integers_.end()) {
      code = hit->second;
    } else {
      code = resolve(std::to_string(value), "Integer '", r);
      integers_.emplace(value, code);
    }
    haveLastInteger_ = true;
    lastInteger_ = value;
    lastIntegerCode_ = code;
    return code;
  }

  [[noreturn]] void bigUnsigned(std::uint64_t value, std::int64_t r) {
    throw OrmixPyException("[getElementFromRow] Integer " + std::to_string(value) + " on row " + rowText(r) +
                           " of column '" + wide_to_utf8(b_.columnName) + "' is out of range");
  }

  std::int32_t date(std::int64_t seconds, std::int64_t r) {
    std::tm time{};
    if (!arrow4cxx::breakDownSeconds(seconds, time)) {
      throw OrmixPyException("[getElementFromRow] Error reading datetime element from row " + rowText(r) +
                             ": Date-time at row " + rowText(r) + " (" + std::to_string(seconds) +
                             " seconds since 1970) has no calendar date");
    }
    if (!h_->isCalendar()) return 0;
    if (const auto hit = dates_.find(seconds); hit != dates_.end()) return hit->second;
    std::int32_t element = 0;
    if (processHost().OrmixSetDateToElement(h_->calendarHandle(), time.tm_year, time.tm_mon, time.tm_mday,
                                            time.tm_hour, time.tm_min, time.tm_sec, &element) != 1) {
      element = 0;
    }
    if (element == 0 && errorIfMissing_) {
      char text[64];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.tm_year, time.tm_mon, time.tm_mday,
                    time.tm_hour, time.tm_min, time.tm_sec);
      throw OrmixPyException(std::string("Date '") + text + "' " + missingText_ + "calendar " + b_.elementSetName());
    }
    dates_.emplace(seconds, element);
    return element;
  }

  // A null cell: skips the row of a text index column; an integer or date index cell must hold
  // an element.
  void checkNull(std::int64_t r) const {
    if (!isIndex_ || kind_ == arrow4cxx::CellKind::Text) return;
    throw OrmixPyException(std::string("[getElementFromRow] Error reading ") +
                           (kind_ == arrow4cxx::CellKind::Integer ? "integer" : "datetime") +
                           " element from row " + rowText(r) + ": the cell is null");
  }

  // Writing pass: the element of a code, creating a waiting name the first time.
  std::int32_t element(std::int32_t code, std::int64_t r) {
    if (code >= 0) return code;
    const std::int32_t known = created_[static_cast<std::size_t>(-code - 1)];
    return known != 0 ? known : created(code, r);
  }

 private:
  [[gnu::noinline]] std::int32_t created(std::int32_t code, std::int64_t r) {
    const auto k = static_cast<std::size_t>(-code - 1);
    std::int32_t& element = created_[k];
    if (element == 0) {
      std::wstring name = pending_[k];
      element = h_->elementForName(name, false);
      if (element == 0 || h_->lastErrorCode() != 0) {
        throw OrmixPyException("[copyDataframeToOrmix] error copying data to ORMIX: cannot add element '" +
                               wide_to_utf8(pending_[k]) + "' of row " + rowText(r) + " to set " + b_.elementSetName() +
                               ": " + firstLine(h_->lastErrorMessage()));
      }
    }
    return element;
  }

  std::int32_t resolve(std::string_view text, const char* what, std::int64_t r) {
    std::wstring wide = utf8_to_wide(text);
    // Blanks at both ends are not part of a name; a name of blanks only names no element and is
    // never created.
    const std::size_t length = trimmed_length(wide);
    if (length == 0) return 0;
    // Refused, never cut: the host reads a name up to a NUL and keeps at most 255 characters, so
    // a cut name could find or create another element.
    if (const std::size_t at = nul_position(wide); at != std::wstring::npos) {
      throw OrmixPyException("[getElementFromRow] Element name '" + text_start(wide) + "' on row " + rowText(r) +
                             " of column '" + wide_to_utf8(b_.columnName) + "' for set '" + b_.elementSetName() +
                             "' contains a NUL character at position " + std::to_string(at));
    }
    if (length > kMaxElementNameLength) {
      throw OrmixPyException("[getElementFromRow] Element name '" + text_start(wide) + "' on row " + rowText(r) +
                             " of column '" + wide_to_utf8(b_.columnName) + "' for set '" + b_.elementSetName() +
                             "' has " + std::to_string(length) + " characters; element names have at most " +
                             std::to_string(kMaxElementNameLength));
    }
    if (defer_) {
      pending_.push_back(std::move(wide));
      created_.push_back(0);
      return -static_cast<std::int32_t>(pending_.size());
    }
    const std::int32_t element = h_->elementForName(wide, true);
    if (element == 0 && errorIfMissing_) {
      throw OrmixPyException(std::string(what) + std::string(text) + "' " + missingText_ + "set " + b_.elementSetName());
    }
    return element;
  }

  ColumnMapping& b_;
  arrow4cxx::CellKind kind_;
  bool isIndex_;
  IOHandler* h_ = nullptr;
  std::string missingText_;
  bool errorIfMissing_ = false;
  bool defer_ = false;
  TextElementCache texts_;
  std::unordered_map<std::int64_t, std::int32_t> integers_;
  bool haveLastInteger_ = false;
  std::int64_t lastInteger_ = 0;
  std::int32_t lastIntegerCode_ = 0;
  std::unordered_map<std::int64_t, std::int32_t> dates_;
  std::vector<std::wstring> pending_;
  std::vector<std::int32_t> created_;
};

// Reading-pass visitor of an element column: one code per row.
class ElementCells {
 public:
  using Result = std::int32_t;
  ElementCells(ElementColumn& column, std::vector<std::int32_t>& codes) : c_(column), codes_(codes) {}

  bool text(std::string_view t, std::int64_t r, Result& out) {
    if (t.empty()) return false;  // an empty text names no element
    out = c_.text(t, r);
    return true;
  }
  bool integer(std::int64_t v, std::int64_t r, Result& out) {
    out = c_.integer(v, r);
    return true;
  }
  bool bigUnsigned(std::uint64_t v, std::int64_t r, Result&) { c_.bigUnsigned(v, r); }
  bool boolean(bool, std::int64_t r, Result&) { unsupported(r); }
  bool real(double, std::int64_t r, Result&) { unsupported(r); }
  bool date(std::int64_t seconds, std::int64_t r, Result& out) {
    out = c_.date(seconds, r);
    return true;
  }
  void store(std::int64_t r, Result code) { codes_[static_cast<std::size_t>(r)] = code; }
  void null(std::int64_t r) {
    c_.checkNull(r);
    codes_[static_cast<std::size_t>(r)] = 0;
  }
  [[noreturn]] void unsupported(std::int64_t r) {
    throw OrmixPyException("[getElementFromRow] Unexpected transfer-type " + std::to_string(transferNumber(c_.kind())) +
                           " while reading element from row " + rowText(r));
  }
  [[noreturn]] void invalidText(std::int64_t r) {
    throw OrmixPyException("[getElementFromRow] The cell of row " + rowText(r) + " of column '" +
                           wide_to_utf8(c_.binding().columnName) + "' is not valid UTF-8 text");
  }

 private:
  ElementColumn& c_;
  std::vector<std::int32_t>& codes_;
};

// A text kept for the writing pass: a range of the import's text pool.
struct TextRef {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The staged values of one value column that is not element valued.
struct ValueColumn {
  std::int32_t kind = kKindDouble;  // the identifier's value kind: 1 double, 2 integer, 4 text
  std::vector<double> doubles;
  std::vector<std::int32_t> integers;
  std::vector<TextRef> texts;
  std::vector<std::uint8_t> present;
};

// Reading-pass visitor of a value column: converts each cell to the identifier's kind, with the
// checks and messages of the row-by-row reading (integers beyond 32 bits, texts that are no
// numbers, dates without a calendar date).
class ValueCells {
 public:
  struct Result {
    double d = 0;
    std::int32_t i = 0;
    TextRef t;
  };

  ValueCells(ColumnMapping& b, arrow4cxx::CellKind kind, ValueColumn& out, std::wstring& pool)
      : b_(b), kind_(kind), out_(out), pool_(pool) {}

  bool text(std::string_view t, std::int64_t r, Result& out) {
    if (t.empty()) return false;  // an empty text assigns nothing
    const std::wstring wide = utf8_to_wide(t);
    switch (out_.kind) {
      case kKindDouble: out.d = wide_to_double(wide); break;
      case kKindInteger: out.i = wide_to_int(wide); break;
      default:
        if (const std::size_t at = nul_position(wide); at != std::wstring::npos) {
          throw OrmixPyException("[getValueFromRow] Text '" + text_start(wide) + "' on row " + rowText(r) +
                                 " for identifier '" + wide_to_utf8(b_.identifierName) +
                                 "' contains a NUL character at position " + std::to_string(at));
        }
        out.t = keep(wide);
    }
    return true;
  }
  bool integer(std::int64_t v, std::int64_t r, Result& out) {
    switch (out_.kind) {
      case kKindDouble: out.d = static_cast<double>(v); break;
      case kKindInteger: out.i = static_cast<std::int32_t>(checkedInteger(v, r, b_)); break;
      default: out.t = keepNarrow(std::to_string(v));
    }
    return true;
  }
  bool bigUnsigned(std::uint64_t v, std::int64_t r, Result& out) {
    switch (out_.kind) {
      case kKindDouble: out.d = static_cast<double>(v); break;
      case kKindInteger:
        throw OrmixPyException("[getValueFromRow] Value " + std::to_string(v) + " on row " + rowText(r) +
                               " does not fit the 32-bit integer identifier '" + wide_to_utf8(b_.identifierName) + "'");
      default: out.t = keepNarrow(std::to_string(v));
    }
    return true;
  }
  bool boolean(bool v, std::int64_t, Result& out) {
    switch (out_.kind) {
      case kKindDouble: out.d = v ? 1.0 : 0.0; break;
      case kKindInteger: out.i = v ? 1 : 0; break;
      default: out.t = keepNarrow(v ? "1" : "0");
    }
    return true;
  }
  bool real(double v, std::int64_t r, Result& out) {
    switch (out_.kind) {
      case kKindDouble: out.d = v; break;
      case kKindInteger: out.i = static_cast<std::int32_t>(roundedInteger(v, r, b_)); break;
      default: out.t = keepNarrow(formatG(v));
    }
    return true;
  }
  bool date(std::int64_t seconds, std::int64_t r, Result& out) {
    std::tm time{};
    if (!arrow4cxx::breakDownSeconds(seconds, time)) {
      throw OrmixPyException("[getValueFromRow] Cannot read the value of row " + rowText(r) + " for identifier '" +
                             wide_to_utf8(b_.identifierName) + "': Date-time at row " + rowText(r) + " (" +
                             std::to_string(seconds) + " seconds since 1970) has no calendar date");
    }
    return real(static_cast<double>(seconds), r, out);
  }
  void store(std::int64_t r, const Result& v) {
    const auto i = static_cast<std::size_t>(r);
    out_.present[i] = 1;
    switch (out_.kind) {
      case kKindDouble: out_.doubles[i] = v.d; break;
      case kKindInteger: out_.integers[i] = v.i; break;
      default: out_.texts[i] = v.t;
    }
  }
  void null(std::int64_t) {}
  [[noreturn]] void unsupported(std::int64_t r) {
    throw OrmixPyException("[getValueFromRow] Unexpected transfer-type " + std::to_string(transferNumber(kind_)) +
                           " while reading value from row " + rowText(r));
  }
  [[noreturn]] void invalidText(std::int64_t r) {
    throw OrmixPyException("[getValueFromRow] The cell of row " + rowText(r) + " of column '" +
                           wide_to_utf8(b_.columnName) + "' is not valid UTF-8 text");
  }

 private:
  static std::string formatG(double v) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%g", v);
    return std::string(text, static_cast<std::size_t>(std::clamp(n, 0, 63)));
  }
  TextRef keep(const std::wstring& wide) {
    TextRef ref{pool_.size(), wide.size()};
    pool_.append(wide);
    return ref;
  }
  TextRef keepNarrow(const std::string& narrow) {
    TextRef ref{pool_.size(), narrow.size()};
    pool_.append(narrow.begin(), narrow.end());
    return ref;
  }

  ColumnMapping& b_;
  arrow4cxx::CellKind kind_;
  ValueColumn& out_;
  std::wstring& pool_;
};

// Sends what a handler holds; raises the handler's host error with the rows it may concern.
void flushChecked(IOHandler& handler, std::int64_t fromRow, std::int64_t toRow) {
  const bool sent = handler.flush();
  if (!sent || handler.lastErrorCode() != 0) {
    std::string rows = fromRow >= toRow ? " (row " + rowText(toRow) + ")"
                                        : " (rows " + rowText(fromRow) + " to " + rowText(toRow) + ")";
    throw OrmixPyException("[copyDataframeToOrmix] error copying data to ORMIX: " +
                           firstLine(handler.lastErrorMessage()) + rows);
  }
}

bool isPandasIndexName(const std::string& name) {
  constexpr std::string_view prefix = "__index_level_";
  constexpr std::string_view suffix = "__";
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The columns that pandas wrote for an unnamed index (its metadata lists them among its index
// columns, named "__index_level_N__"); a named index level stays an ordinary column, and a
// column that the mapping names explicitly is kept too.
std::vector<bool> pandasIndexColumns(const arrow::Schema& schema, const py::dict& mapping) {
  std::vector<bool> ignored(static_cast<std::size_t>(schema.num_fields()), false);
  const auto& metadata = schema.metadata();
  if (!metadata) return ignored;
  const auto text = metadata->Get("pandas");
  if (!text.ok()) return ignored;
  py::object parsed;
  try {
    parsed = py::module_::import("json").attr("loads")(py::str(*text));
  } catch (const py::error_already_set&) {
    return ignored;  // metadata that is no JSON marks nothing
  }
  if (!py::isinstance<py::dict>(parsed)) return ignored;
  const py::dict meta = py::reinterpret_borrow<py::dict>(parsed);
  if (!meta.contains("index_columns") || !py::isinstance<py::list>(meta["index_columns"])) return ignored;
  std::vector<std::string> indexNames;
  for (const py::handle entry : py::reinterpret_borrow<py::list>(meta["index_columns"])) {
    if (py::isinstance<py::str>(entry)) indexNames.push_back(py::cast<std::string>(entry));
  }
  for (int i = 0; i < schema.num_fields(); ++i) {
    const std::string& name = schema.field(i)->name();
    if (isPandasIndexName(name) && std::find(indexNames.begin(), indexNames.end(), name) != indexNames.end() &&
        !mapping.contains(py::str(name))) {
      ignored[static_cast<std::size_t>(i)] = true;
    }
  }
  return ignored;
}

}  // namespace

void copyDataframeToOrmix(OrmixAPI& api, const std::shared_ptr<arrow::Table>& arrowTable, const py::dict& options) {
  const py::dict mapping = readMapping(options);

  // The columns the import reads: all but those pandas wrote for an unnamed index.
  const std::vector<bool> ignored = pandasIndexColumns(*arrowTable->schema(), mapping);
  std::vector<int> columnOf;
  std::vector<std::wstring> names;
  for (int i = 0; i < arrowTable->num_columns(); ++i) {
    if (ignored[static_cast<std::size_t>(i)]) continue;
    columnOf.push_back(i);
    names.push_back(utf8_to_wide(arrowTable->schema()->field(i)->name()));
  }
  if (names.empty()) throw OrmixPyException("[copyDataframeToOrmix] The table has no columns");

  const std::vector<ColumnOptions> records = readColumnOptions(api, names, mapping, options);
  // One identifier written from two columns would keep one of them and drop the other.
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      if (records[k].identifierName == records[i].identifierName) {
        throw OrmixPyException("[copyDataframeToOrmix] Identifier " + wide_to_utf8(records[i].identifierName) +
                               " is named by more than one column ('" + wide_to_utf8(records[k].columnName) +
                               "' and '" + wide_to_utf8(records[i].columnName) + "')");
      }
    }
  }
  MappingResult m = createColumnMapping(api, records);
  std::vector<ColumnMapping>& bindings = m.bindings;
  const bool validate = records.empty() || records.front().validationType != ValidationType::Skip;
  auto& host = processHost();
  const std::int64_t rows = arrowTable->num_rows();
  const auto rowCount = static_cast<std::size_t>(rows);

  auto columnKind = [&](std::size_t i) {
    return arrow4cxx::cellKindOf(*arrowTable->column(columnOf[i])->type());
  };

  // From here on no Python object is touched: other Python threads run meanwhile.
  const ormix_project::SigintWatch watch;
  WithoutPython unlocked;

  // ---- Reading pass: nothing in the model changes here, so Ctrl-C stops it between columns.
  auto stopIfInterrupted = [&watch] {
    if (watch.signalled()) throw ormix_project::Interrupted("copyDataframeToOrmix");
  };

  // Index columns, in domain order; a row stays wanted while every index cell names an element.
  std::vector<ElementColumn> indexColumns;
  indexColumns.reserve(m.indexColumns.size());
  std::vector<std::vector<std::int32_t>> indexCodes(m.indexColumns.size());
  std::vector<std::uint8_t> alive;
  const std::uint8_t* wanted = nullptr;
  for (std::size_t u = 0; u < m.indexColumns.size(); ++u) {
    stopIfInterrupted();
    const std::size_t i = m.indexColumns[u];
    indexColumns.emplace_back(bindings[i], columnKind(i), true);
    indexCodes[u].assign(rowCount, 0);
    ElementCells cells(indexColumns.back(), indexCodes[u]);
    arrow4cxx::visitCells(*arrowTable->column(columnOf[i]), wanted, cells);
    if (alive.empty()) alive.assign(rowCount, 1);
    for (std::size_t r = 0; r < rowCount; ++r) alive[r] = alive[r] != 0 && indexCodes[u][r] != 0;
    wanted = alive.data();
  }

  // Value columns. An identifier the mapping found no transfer for (a set that is no calendar,
  // accepted only under "skip") is neither read, emptied nor written.
  struct ValuePlan {
    std::size_t binding = 0;
    bool read = false;     // its cells are written
    bool element = false;  // element codes, resolved in elementColumn
    std::unique_ptr<ElementColumn> elementColumn;
    std::vector<std::int32_t> codes;
    ValueColumn values;
    std::int64_t batchStart = 0;  // the first row whose value may still wait in the handler
  };
  std::vector<ValuePlan> plans;
  std::wstring textPool;
  for (const std::size_t i : m.valueColumns) {
    stopIfInterrupted();
    ValuePlan plan;
    plan.binding = i;
    ColumnMapping& b = bindings[i];
    const arrow4cxx::CellKind kind = columnKind(i);
    const bool transfer = b.transferType != TransferType::None;
    if (transfer && b.columnTypeCode != 0) {
      // A read-only identifier (a calendar, a read-only set) would refuse its emptying and every
      // value; say so before anything is changed.
      std::int32_t flags = 0;
      host.OrmixAttributeFlagsGet(b.handler->handle(), &flags);
      if ((flags & ormix_capi::kFlagReadOnly) != 0) {
        throw OrmixPyException("[copyDataframeToOrmix] Identifier '" + wide_to_utf8(b.identifierName) +
                               "' is read-only");
      }
    }
    if (transfer && (kind != arrow4cxx::CellKind::Unsupported || validate)) {
      plan.read = true;
      plan.element = b.elementValued && (kind == arrow4cxx::CellKind::Text || kind == arrow4cxx::CellKind::Integer ||
                                         kind == arrow4cxx::CellKind::Date);
      const arrow::ChunkedArray& column = *arrowTable->column(columnOf[i]);
      if (plan.element) {
        plan.elementColumn = std::make_unique<ElementColumn>(b, kind, false);
        plan.codes.assign(rowCount, 0);
        ElementCells cells(*plan.elementColumn, plan.codes);
        arrow4cxx::visitCells(column, wanted, cells);
      } else {
        ValueColumn& v = plan.values;
        v.kind = b.handler->currentValue().kind;
        if (v.kind != kKindDouble && v.kind != kKindInteger) v.kind = kKindText;
        v.present.assign(rowCount, 0);
        if (v.kind == kKindDouble) v.doubles.resize(rowCount);
        if (v.kind == kKindInteger) v.integers.resize(rowCount);
        if (v.kind == kKindText) v.texts.resize(rowCount);
        ValueCells cells(b, kind, v, textPool);
        arrow4cxx::visitCells(column, wanted, cells);
      }
    }
    plans.push_back(std::move(plan));
  }

  // ---- Writing pass. Every identifier of the table is written in this one pass over the rows; once
  // it has begun, a Ctrl-C waits until the import is complete (Python raises KeyboardInterrupt then).
  stopIfInterrupted();

  for (const ValuePlan& plan : plans) {
    const ColumnMapping& b = bindings[plan.binding];
    const auto record = std::find_if(records.begin(), records.end(),
                                     [&](const ColumnOptions& o) { return o.identifierName == b.identifierName; });
    if (record == records.end() || record->update || b.columnTypeCode == 0) continue;
    if (host.OrmixIdentifierEmpty(b.handler->handle()) != 1) {
      b.handler->recordHostError();
      throw OrmixPyException("[copyDataframeToOrmix] error copying data to ORMIX: cannot empty identifier '" +
                             wide_to_utf8(b.identifierName) + "': " + firstLine(b.handler->lastErrorMessage()));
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
    IOHandler* handler = bindings[plan.binding].handler.get();
    Writer w{&plan, handler, Mode::Double, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (plan.element) {
      w.mode = handler->currentValue().kind == kKindDouble ? Mode::ElementDouble : Mode::ElementInteger;
      w.codes = plan.codes.data();
    } else {
      const ValueColumn& v = plan.values;
      w.present = v.present.data();
      w.mode = v.kind == kKindDouble ? Mode::Double : v.kind == kKindInteger ? Mode::Integer : Mode::Text;
      w.doubles = v.doubles.data();
      w.integers = v.integers.data();
      w.texts = v.texts.data();
    }
    writers.push_back(w);
  }
  std::vector<const std::int32_t*> codesOf;
  for (const auto& codes : indexCodes) codesOf.push_back(codes.data());
  const std::uint8_t* rowAlive = alive.empty() ? nullptr : alive.data();
  const std::size_t dimension = indexColumns.size();

  std::int64_t lastRow = 0;
  for (std::int64_t r = 0; r < rows; ++r) {
    const auto ri = static_cast<std::size_t>(r);
    if (rowAlive != nullptr && rowAlive[ri] == 0) continue;
    lastRow = r;
    for (std::size_t u = 0; u < dimension; ++u) tuple[u] = indexColumns[u].element(codesOf[u][ri], r);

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
          value.data = textPool.data() + t.offset;
          break;
        }
        default: {
          const std::int32_t code = w.codes[ri];
          if (code == 0) continue;
          const std::int32_t element = w.plan->elementColumn->element(code, r);
          if (w.mode == Mode::ElementDouble) {
            value.d = element;
          } else {
            value.i = element;
          }
        }
      }
      IOHandler& handler = *w.handler;
      if (!handler.queueValue(tuple.data(), value) && validate) {
        throw OrmixPyException("[copyDataframeToOrmix] Failed to assign value on row " + rowText(r) +
                               " to identifier '" + wide_to_utf8(bindings[w.plan->binding].identifierName) +
                               "': " + firstLine(handler.lastErrorMessage()));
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

// ---------------------------------------------------------------------------------------------
// Bound methods

void OrmixAPI::add_values_dataframe_arrow(const std::wstring& name, const py::object& table, const py::dict& options) {
  const auto call = ensure_current("add_values_dataframe_arrow");
  const auto arrowTable = ormix_tables::tableFromPython(table, "add_values_dataframe_arrow");
  const py::dict mapping = ormix_tables::readMapping(options);
  for (const auto& field : arrowTable->schema()->fields()) {
    if (ormix_tables::mappedName(mapping, utf8_to_wide(field->name())) == name) {
      ormix_tables::copyDataframeToOrmix(*this, arrowTable, options);
      return;
    }
  }
  throw OrmixPyException("[add_values_dataframe_arrow] Identifier " + wide_to_utf8(name) + " not present in dataframe");
}

void OrmixAPI::multi_add_values_dataframe_arrow(const py::object& table, const py::dict& options) {
  const auto call = ensure_current("multi_add_values_dataframe_arrow");
  ormix_tables::copyDataframeToOrmix(*this, ormix_tables::tableFromPython(table, "multi_add_values_dataframe_arrow"),
                                     options);
}
