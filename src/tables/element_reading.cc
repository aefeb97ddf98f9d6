// Element resolution of the import: cell texts, integers and dates to element codes (element_reading.h).
#include "tables/element_reading.h"

#include <cstdio>
#include <ctime>

#include "host/capi/ormix_capi.h"
#include "tables/import_internal.h"
#include "values/ormix_domain.h"

namespace ormix_tables {

using import_internal::cellState;
using import_internal::cellSubject;
using import_internal::firstLine;
using import_internal::processHost;
using import_internal::rowText;

ElementReader::ElementReader(ColumnMapping& binding, arrow4cxx::CellKind kind, bool isIndex)
    : b_(binding), kind_(kind), isIndex_(isIndex) {
  // An element parameter's value column is resolved in its range set, so the range handler, when
  // the binding has one, takes the place of the binding's own handler for lookups, creation and
  // messages.
  h_ = b_.rangeHandler ? b_.rangeHandler.get() : b_.handler.get();
  b_.elementHandler = h_;  // the set that messages name
  std::int32_t flags = 0;
  // If the query fails the flags stay 0, so the set is then treated as writable.
  processHost().OrmixAttributeFlagsGet(h_->handle(), &flags);  // 0 when it fails
  const bool readOnly = (flags & ormix_capi::kFlagReadOnly) != 0;
  missingText_ = readOnly ? "cannot be added to read-only " : "not found in ";
  // At most one of errorIfMissing_ and defer_ holds: "error" refuses unknown names, "extend"
  // defers new names to the writing pass unless the set is read-only (then it refuses like
  // "error"), and any other extend type looks names up and leaves unknown ones as code 0.
  errorIfMissing_ = b_.extendType == ExtendType::Error || (b_.extendType == ExtendType::Extend && readOnly);
  defer_ = b_.extendType == ExtendType::Extend && !readOnly;
  strictNulls_ = b_.nulls == NullCells::Error;
  distinctNames_ = b_.duplicates == DuplicateRows::Error;
}

// Every unsigned value the visitor hands here is refused; the method never returns.
void ElementReader::bigUnsigned(std::uint64_t value, std::int64_t r) {
  throw OrmixPyException(ErrorReason::kIntegerOutOfRange,
                         "[getElementFromRow] Integer " + std::to_string(value) + " on row " + rowText(r) +
                             " of column '" + wide_to_utf8(b_.columnName) + "' is out of range",
                         cellSubject(b_, r));
}

std::int32_t ElementReader::date(std::int64_t seconds, std::int64_t r) {
  std::tm time{};
  // The date check comes first, so a time stamp without a calendar date is refused even when the
  // set is no calendar.
  if (!arrow4cxx::breakDownSeconds(seconds, time)) {
    throw OrmixPyException(ErrorReason::kDateOutOfRange,
                           "[getElementFromRow] Error reading datetime element from row " + rowText(r) +
                               ": Date-time at row " + rowText(r) + " (" + std::to_string(seconds) +
                               " seconds since 1970) has no calendar date",
                           cellSubject(b_, r));
  }
  // A set that is not a calendar yields code 0 (no element) for every date.
  if (!h_->isCalendar()) return 0;
  // Keyed by the raw seconds, so a time stamp repeated over many rows costs one host call; a 0
  // answer is cached too when it is not refused.
  if (const auto hit = dates_.find(seconds); hit != dates_.end()) return hit->second;
  std::int32_t element = 0;
  // Any return other than 1 counts as no element.
  if (processHost().OrmixSetDateToElement(h_->calendarHandle(), time.tm_year, time.tm_mon, time.tm_mday, time.tm_hour,
                                          time.tm_min, time.tm_sec, &element) != 1) {
    element = 0;
  }
  if (element == 0 && errorIfMissing_) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.tm_year, time.tm_mon, time.tm_mday,
                  time.tm_hour, time.tm_min, time.tm_sec);
    ErrorSubject subject = cellSubject(b_, r);
    subject.element = text;
    subject.set_name = b_.elementSetName();
    throw OrmixPyException(ErrorReason::kUnknownDate,
                           std::string("Date '") + text + "' " + missingText_ + "calendar " + subject.set_name,
                           subject);
  }
  dates_.emplace(seconds, element);
  return element;
}

// The cell word ("empty", "null" or "blank") goes both into the message and into the error
// subject.
void ElementReader::refuseNoElement(std::int64_t r, const char* cell) const {
  throw OrmixPyException(
      ErrorReason::kNullElement,
      "Element cell of row " + rowText(r) + " of column '" + wide_to_utf8(b_.columnName) + "' " + cellState(cell),
      import_internal::emptyCellSubject(b_, r, cell));
}

void ElementReader::checkEmpty(std::int64_t r) const {
  if (strictNulls_) refuseNoElement(r, "empty");
}

// Code -k stands for pending_[k - 1]; e.g. -1 is the first waiting name. The returned copy is
// cleaned, while pending_ keeps the raw text that creation uses.
std::wstring ElementReader::nameOf(std::int32_t code) {
  if (code < 0) {
    std::wstring name = pending_[static_cast<std::size_t>(-code - 1)];
    cleanElementName(name);
    return name;
  }
  return h_->wideElementName(code);
}

void ElementReader::checkNull(std::int64_t r) const {
  // Under "nulls": "error" this throws first; otherwise a text index cell or any value cell just
  // returns, and the caller stores 0.
  if (strictNulls_) refuseNoElement(r, "null");
  if (!isIndex_ || kind_ == arrow4cxx::CellKind::Text) return;
  throw OrmixPyException(ErrorReason::kNullElement,
                         std::string("[getElementFromRow] Error reading ") +
                             (kind_ == arrow4cxx::CellKind::Integer ? "integer" : "datetime") + " element from row " +
                             rowText(r) + ": the cell is null",
                         cellSubject(b_, r));
}

std::int32_t ElementReader::created(std::int32_t code, std::int64_t r) {
  const auto k = static_cast<std::size_t>(-code - 1);
  // A reference into created_, so a successful creation is remembered and later rows with the same
  // code skip the host.
  std::int32_t& element = created_[k];
  if (element == 0) {
    std::wstring name = pending_[k];
    element = h_->elementForName(name, false);
    // A zero element or a host error code after the call both refuse the name, naming the raw text
    // and the set.
    if (element == 0 || h_->lastErrorCode() != 0) {
      ErrorSubject subject = cellSubject(b_, r);
      subject.element = wide_to_utf8(pending_[k]);
      subject.set_name = b_.elementSetName();
      throw OrmixPyException(ErrorReason::kWriteRefused,
                             "[copyDataframeToOrmix] error copying data to ORMIX: cannot add element '" +
                                 subject.element + "' of row " + rowText(r) + " to set " + subject.set_name + ": " +
                                 firstLine(h_->lastErrorMessage()),
                             subject);
    }
  }
  return element;
}

std::int32_t ElementReader::resolve(std::string_view text, const char* what, std::int64_t r) {
  std::wstring wide = utf8_to_wide(text);
  // Blanks at both ends are not part of a name; a name of blanks only names no element and is
  // never created.
  const std::size_t length = trimmed_length(wide);
  // The code 0 (skip the row or leave the value out) is what text() then caches for this cell
  // text.
  if (length == 0) {
    if (strictNulls_) refuseNoElement(r, "blank");
    return 0;
  }
  // Refused, never cut: the host reads a name up to a NUL and keeps at most 255 characters, so a
  // cut name could find or create another element.
  if (const std::size_t at = nul_position(wide); at != std::wstring::npos) {
    ErrorSubject subject = cellSubject(b_, r);
    subject.set_name = b_.elementSetName();
    throw OrmixPyException(ErrorReason::kTextContainsNul,
                           "[getElementFromRow] Element name '" + text_start(wide) + "' on row " + rowText(r) +
                               " of column '" + subject.column + "' for set '" + subject.set_name +
                               "' contains a NUL character at position " + std::to_string(at),
                           subject);
  }
  // The limit applies to the trimmed length, so blanks at the ends do not count against it.
  if (length > kMaxElementNameLength) {
    ErrorSubject subject = cellSubject(b_, r);
    subject.set_name = b_.elementSetName();
    throw OrmixPyException(ErrorReason::kTextTooLong,
                           "[getElementFromRow] Element name '" + text_start(wide) + "' on row " + rowText(r) +
                               " of column '" + subject.column + "' for set '" + subject.set_name + "' has " +
                               std::to_string(length) + " characters; element names have at most " +
                               std::to_string(kMaxElementNameLength),
                           subject);
  }
  // Codes run -1, -2, ... in the order names first occur, the order findDuplicateRows ranks new
  // names in.
  if (defer_) {
    if (distinctNames_) {
      // Names that differ only by blanks make one element: one code, so that their rows count as
      // the same tuple.
      std::wstring clean = wide;
      cleanElementName(clean);
      const auto [at, added] =
          pendingCodes_.try_emplace(std::move(clean), -static_cast<std::int32_t>(pending_.size() + 1));
      if (!added) return at->second;
    }
    pending_.push_back(std::move(wide));
    created_.push_back(0);
    return -static_cast<std::int32_t>(pending_.size());
  }
  // An immediate lookup; when it finds nothing and the name is not refused, the 0 makes the row
  // skipped or the value left out.
  const std::int32_t element = h_->elementForName(wide, true);
  if (element == 0 && errorIfMissing_) {
    ErrorSubject subject = cellSubject(b_, r);
    subject.element = text;
    subject.set_name = b_.elementSetName();
    throw OrmixPyException(ErrorReason::kUnknownElement,
                           std::string(what) + std::string(text) + "' " + missingText_ + "set " + subject.set_name,
                           subject);
  }
  return element;
}

namespace {

// The readable column's visitor of an element column: one code per row.
class ElementCells {
 public:
  using Result = std::int32_t;
  ElementCells(ElementReader& reader, std::vector<std::int32_t>& codes) : c_(reader), codes_(codes) {}

  bool text(std::string_view t, std::int64_t r, Result& out) {
    // Handled before the reader, so an empty text never enters the text cache.
    if (t.empty()) {  // an empty text names no element
      c_.checkEmpty(r);
      return false;
    }
    out = c_.text(t, r);
    return true;
  }
  bool integer(std::int64_t v, std::int64_t r, Result& out) {
    out = c_.integer(v, r);
    return true;
  }
  // bigUnsigned and unsupported always throw, so these callbacks end the visit; booleans and reals
  // cannot name an element.
  bool bigUnsigned(std::uint64_t v, std::int64_t r, Result&) { c_.bigUnsigned(v, r); }
  bool boolean(bool, std::int64_t r, Result&) { unsupported(r); }
  bool real(double, std::int64_t r, Result&) { unsupported(r); }
  bool date(std::int64_t seconds, std::int64_t r, Result& out) {
    out = c_.date(seconds, r);
    return true;
  }
  // codes must already hold one entry per row the visit reaches, since rows are written by index.
  void store(std::int64_t r, Result code) { codes_[static_cast<std::size_t>(r)] = code; }
  // A null cell that is not refused stores code 0, so the row or value is left out.
  void null(std::int64_t r) {
    c_.checkNull(r);
    codes_[static_cast<std::size_t>(r)] = 0;
  }
  [[noreturn]] void unsupported(std::int64_t r) {
    throw OrmixPyException(ErrorReason::kUnsupportedColumnType,
                           "[getElementFromRow] Unexpected transfer-type " +
                               std::to_string(import_internal::transferNumber(c_.kind())) +
                               " while reading element from row " + rowText(r),
                           cellSubject(c_.binding(), r));
  }
  [[noreturn]] void invalidText(std::int64_t r) {
    throw OrmixPyException(ErrorReason::kInvalidText,
                           "[getElementFromRow] The cell of row " + rowText(r) + " of column '" +
                               wide_to_utf8(c_.binding().columnName) + "' is not valid UTF-8 text",
                           cellSubject(c_.binding(), r));
  }

 private:
  ElementReader& c_;
  std::vector<std::int32_t>& codes_;
};

}  // namespace

// Each call makes a new reader, dropping any earlier one together with its caches and waiting
// names.
void ColumnMapping::getElementFromRow(const std::uint8_t* wanted, bool isIndex, std::vector<std::int32_t>& codes) {
  elementReader = std::make_unique<ElementReader>(*this, readableColumn->cellKind(), isIndex);
  ElementCells cells(*elementReader, codes);
  readableColumn->visitCells(cells, wanted);
}

std::string ColumnMapping::elementSetName() {
  IOHandler* h = elementHandler != nullptr ? elementHandler : handler.get();
  std::string name;
  auto& host = OrmixFactory::getOrmix();
  // Only an index has a declaration domain whose single set names the elements; other identifiers,
  // or a process without a host, fall back to the identifier's own name.
  if (h->type() == kTypeIndex && host) {
    // The single set of the index's declaration domain.
    OrmixDeclarationDomain domain;
    domain.load(h->handle());
    const std::int32_t set = domain.handleAt(0);
    if (set != 0) {
      std::wstring buffer(1024, L'\0');
      ormixifc_2_21::HostString record{1024, 0, buffer.data()};
      // c_str() ends the name at the first NUL, cutting off the rest of the 1024-character buffer;
      // a failed call or a zero set handle leaves name empty and so uses the fallback.
      if (host->OrmixAttributeName(set, &record) == 1) name = wide_to_utf8(std::wstring(buffer.c_str()));
    }
  }
  if (name.empty()) name = wide_to_utf8(h->identifierName());
  return name;
}

}  // namespace ormix_tables
