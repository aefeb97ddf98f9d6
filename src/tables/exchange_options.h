// The options of the table and dictionary methods, as typed records with their defaults.
//
// A caller's options dictionary is read once, where the call enters the module
// (module/exchange_options.cc); the table exchange works on these records only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace ormix_tables {

// What happens when a table names an element that its set lacks.
enum class ExtendType : std::int32_t { Extend = 0, Filter = 1, Error = 2 };

// Skip turns off the checks of the mapping, the import and the dictionary conversion.
enum class ValidationType : std::int32_t { Skip = 0, Error = 1 };

// Column names to identifier names (the option "mapping"). An entry whose identifier name was no
// text keeps the refusal's message: it is raised (TypeError) only when a column of that name is
// mapped, so that an entry for a column the table lacks stays harmless.
class ColumnRenames {
 public:
  void add(std::wstring column, std::wstring identifier);
  void refuse(std::wstring column, std::string message);

  // Whether the mapping has an entry for `column`.
  bool has(const std::wstring& column) const { return entries_.count(column) != 0; }
  // The identifier name of `column`: the mapping's entry, or the column name itself.
  std::wstring identifierFor(const std::wstring& column) const;

 private:
  struct Entry {
    std::wstring identifier;
    std::string refusal;  // not empty: the entry's value was no text
  };
  std::unordered_map<std::wstring, Entry> entries_;
};

// The strictness options of an import: each is off by default, where the import keeps its lenient
// rule. Their checks run in the import's reading pass, before anything in the model changes.
//
// "nulls": a null value cell (also a NaN and an empty text) and a null, empty or blank element
// cell are skipped, or refused naming the row and the column.
enum class NullCells : std::int32_t { Skip = 0, Error = 1 };
// "duplicates": of two rows with the same tuple the last one wins, or they are refused naming the
// tuple and both rows.
enum class DuplicateRows : std::int32_t { Last = 0, Error = 1 };
// "integers": a fractional value for an integer identifier is rounded (halves away from zero), or
// refused naming the value, the row and the identifier.
enum class IntegerValues : std::int32_t { Round = 0, Exact = 1 };

// Options of every table exchange (import, export, dictionary conversion).
struct ExchangeOptions {
  ColumnRenames mapping;                                  // "mapping"
  ExtendType extendType = ExtendType::Extend;             // "extendType": "extend", "filter", "error"
  ValidationType validationType = ValidationType::Error;  // "validationType": "skip" turns checks off
  bool update = false;                // "update": an import keeps the identifiers' data instead of emptying them
  bool writeDefaults = false;         // "writeDefaults": an export writes defaults into cells without a value
  bool categorical = false;           // "categorical": an export writes element columns dictionary-encoded
  NullCells nulls = NullCells::Skip;  // "nulls": "skip", "error"
  DuplicateRows duplicates = DuplicateRows::Last;  // "duplicates": "last", "error"
  IntegerValues integers = IntegerValues::Round;   // "integers": "round", "exact"

  static ExchangeOptions Defaults() { return ExchangeOptions(); }
};

}  // namespace ormix_tables
