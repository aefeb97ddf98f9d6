// Reading the options dictionaries of the table and dictionary methods (exchange_options.h).
#include "module/exchange_options.h"

#include <string>
#include <utility>

#include "project/python_options.h"
#include "values/text_conversion.h"

namespace ormixpy {

namespace py = pybind11;
using ormix_tables::ExchangeOptions;

namespace {

// The option "mapping": a dict, or anything dict() takes. Keys that are no str can never name a
// column and are left out; so are str keys that are no valid Unicode text (a table's column names
// always are).
ormix_tables::ColumnRenames readMapping(const py::dict& options) {
  // With no "mapping" option the result is an empty rename set. Otherwise the option is turned
  // into a dict, and each pair is read, skipped or refused.
  ormix_tables::ColumnRenames renames;
  const py::str key("mapping");
  if (!options.contains(key)) return renames;
  const py::object value = options[key];
  py::dict mapping;
  // A dict is used without copying. Anything else goes through dict(), which takes a mapping or an
  // iterable of pairs; a failure becomes TypeError carrying Python's own message.
  if (py::isinstance<py::dict>(value)) {
    mapping = py::reinterpret_borrow<py::dict>(value);
  } else {
    try {
      mapping = py::dict(value);
    } catch (const py::error_already_set& e) {
      ormix_project::raise_type_error("Option 'mapping' must be a dict from column names to identifier names, not " +
                                      ormix_project::type_name(value) + ": " + py::str(e.value()).cast<std::string>());
    }
  }
  for (const auto& [column, identifier] : mapping) {
    if (!PyUnicode_Check(column.ptr())) continue;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(column.ptr(), &size);
    // This fails for a str holding lone surrogates. The Python error is cleared so it does not
    // leak into later calls, and the key is dropped.
    if (text == nullptr) {
      PyErr_Clear();
      continue;
    }
    const std::string columnText(text, static_cast<std::size_t>(size));
    // A value that is not a str is not dropped like a bad key. It is recorded through refuse, with
    // a message naming the column and the wrong type.
    if (!PyUnicode_Check(identifier.ptr())) {
      renames.refuse(utf8_to_wide(columnText), "Option 'mapping': the identifier name for column '" + columnText +
                                                   "' must be a str, not " + ormix_project::type_name(identifier));
      continue;
    }
    const char* target = PyUnicode_AsUTF8AndSize(identifier.ptr(), &size);
    if (target == nullptr) {
      PyErr_Clear();
      renames.refuse(utf8_to_wide(columnText),
                     "Option 'mapping': the identifier name for column '" + columnText + "' is no valid Unicode text");
      continue;
    }
    renames.add(utf8_to_wide(columnText), utf8_to_wide(std::string(target, static_cast<std::size_t>(size))));
  }
  return renames;
}

// Lenient, unlike the strictness options below: any text it does not know, a typo included,
// silently means Extend.
ormix_tables::ExtendType extendTypeOf(const std::string& text) {
  if (text == "filter") return ormix_tables::ExtendType::Filter;
  if (text == "error") return ormix_tables::ExtendType::Error;
  return ormix_tables::ExtendType::Extend;  // "extend" and any other text
}

// The option `key` as one of `choices` (the first is the default). Another text raises ValueError
// naming the choices.
template <class Enum, std::size_t N>
Enum choiceOption(const py::dict& options, const char* key, const std::pair<const char*, Enum> (&choices)[N]) {
  // Reads the text with the first choice as its default, then builds the list of names while
  // searching. Worked: nulls set to 'warn' matches neither choice, named grows to "'skip' or
  // 'error'", and the error reads Option 'nulls' must be 'skip' or 'error', not 'warn'.
  const std::string text = ormix_project::option_text(options, key, choices[0].first);
  std::string named;
  for (const auto& [name, value] : choices) {
    if (text == name) return value;
    named += (named.empty() ? "'" : " or '") + std::string(name) + "'";
  }
  ormix_project::raise_value_error("Option '" + std::string(key) + "' must be " + named + ", not '" + text + "'");
}

constexpr std::pair<const char*, ormix_tables::NullCells> kNulls[] = {{"skip", ormix_tables::NullCells::Skip},
                                                                      {"error", ormix_tables::NullCells::Error}};
constexpr std::pair<const char*, ormix_tables::DuplicateRows> kDuplicates[] = {
    {"last", ormix_tables::DuplicateRows::Last}, {"error", ormix_tables::DuplicateRows::Error}};
constexpr std::pair<const char*, ormix_tables::IntegerValues> kIntegers[] = {
    {"round", ormix_tables::IntegerValues::Round}, {"exact", ormix_tables::IntegerValues::Exact}};

}  // namespace

ExchangeOptions importOptions(const py::dict& options) {
  ExchangeOptions parsed = ExchangeOptions::Defaults();
  parsed.mapping = readMapping(options);
  // Only the exact text skip selects Skip; any other text, typos included, means Error.
  parsed.extendType = extendTypeOf(ormix_project::option_text(options, "extendType", "extend"));
  parsed.validationType = ormix_project::option_text(options, "validationType", "error") == "skip"
                              ? ormix_tables::ValidationType::Skip
                              : ormix_tables::ValidationType::Error;
  parsed.update = ormix_project::option_flag(options, "update");
  parsed.writeDefaults = ormix_project::option_flag(options, "writeDefaults");
  // The strict options are read last. Any of them can raise before the caller receives the
  // options, so nothing is imported with a bad setting.
  parsed.nulls = choiceOption(options, "nulls", kNulls);
  parsed.duplicates = choiceOption(options, "duplicates", kDuplicates);
  parsed.integers = choiceOption(options, "integers", kIntegers);
  return parsed;
}

// Export reuses the whole import parsing, so the strictness options are checked here too and an
// invalid value raises; categorical is then added on top.
ExchangeOptions exportOptions(const py::dict& options) {
  ExchangeOptions parsed = importOptions(options);
  parsed.categorical = ormix_project::option_flag(options, "categorical");
  return parsed;
}

}  // namespace ormixpy
