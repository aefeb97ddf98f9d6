// Element resolution of the import: the cells of an element column (an index column, or the value
// column of an element parameter, resolved in its range set) turned into element codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "columnar/readable_column.h"
#include "tables/column_mapping.h"
#include "tables/element_cache.h"

namespace ormix_tables {

// The element state of one binding for one import, made by its first getElementFromRow.
//
// Codes: > 0 an element, 0 none (the row is skipped, or the value left out), < 0 a name that the
// writing pass creates. Under "extend" a writable set takes every name, so nothing can be refused
// and new names wait for the writing pass; everything else is looked up in the reading pass.
class ElementReader {
 public:
  ElementReader(ColumnMapping& binding, arrow4cxx::CellKind kind, bool isIndex);

  arrow4cxx::CellKind kind() const { return kind_; }
  bool isIndex() const { return isIndex_; }
  ColumnMapping& binding() { return b_; }

  // Reading pass: the code of one cell.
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
  [[noreturn]] void bigUnsigned(std::uint64_t value, std::int64_t r);
  std::int32_t date(std::int64_t seconds, std::int64_t r);
  // A null cell: skips the row of a text index column; an integer or date index cell must hold an
  // element. Under "nulls": "error" no element cell may be null.
  void checkNull(std::int64_t r) const;
  // An empty text cell: names no element; refused under "nulls": "error".
  void checkEmpty(std::int64_t r) const;

  // The name of the element a code stands for (a name that waits for the writing pass included).
  std::wstring nameOf(std::int32_t code);

  // Writing pass: the element of a code, creating a waiting name the first time.
  std::int32_t element(std::int32_t code, std::int64_t r) {
    if (code >= 0) return code;
    const std::int32_t known = created_[static_cast<std::size_t>(-code - 1)];
    return known != 0 ? known : created(code, r);
  }

 private:
  [[gnu::noinline]] std::int32_t created(std::int32_t code, std::int64_t r);
  std::int32_t resolve(std::string_view text, const char* what, std::int64_t r);
  [[noreturn]] void refuseNoElement(std::int64_t r, const char* cell) const;

  ColumnMapping& b_;
  arrow4cxx::CellKind kind_;
  bool isIndex_;
  IOHandler* h_ = nullptr;
  std::string missingText_;
  bool errorIfMissing_ = false;
  bool defer_ = false;
  bool strictNulls_ = false;    // "nulls": "error"
  bool distinctNames_ = false;  // names that differ only by blanks wait under one code
  TextElementCache texts_;
  std::unordered_map<std::int64_t, std::int32_t> integers_;
  bool haveLastInteger_ = false;
  std::int64_t lastInteger_ = 0;
  std::int32_t lastIntegerCode_ = 0;
  std::unordered_map<std::int64_t, std::int32_t> dates_;
  std::vector<std::wstring> pending_;
  std::unordered_map<std::wstring, std::int32_t> pendingCodes_;  // cleaned name to code (distinctNames_)
  std::vector<std::int32_t> created_;
};

}  // namespace ormix_tables
