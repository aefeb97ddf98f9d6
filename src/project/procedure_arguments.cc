/*
 * Turns checked procedure arguments into the host's parallel arrays: one type word and one value
 * record per declared argument. The texts are kept in a reserved vector that the records point
 * into.
 */
#include "project/procedure_arguments.h"

#include <cstring>
#include <utility>

#include "host/capi/ormix_capi.h"

namespace ormix_project {

ProcedureRunArrays make_run_arrays(const int_vector& words, std::vector<ProcedureArgument> arguments) {
  const std::size_t count = words.size();
  ProcedureRunArrays run;
  run.types.assign(count, 0);
  run.values.resize(count);
  // Zeroed so that an argument left out reaches the host as the zero value of its declared kind.
  for (auto& value : run.values) std::memset(static_cast<void*>(&value), 0, sizeof value);
  // Reserved up front: the value records point into these texts, which must never move.
  run.texts.reserve(count);

  for (std::size_t i = 0; i < count; ++i) {
    const ArgumentWord word(words[i]);
    auto& value = run.values[i];
    if (i >= arguments.size()) {
      // An omitted text argument points at an empty string owned by texts, and its length stays
      // zero from the memset.
      if (word.kind == ormix_capi::kStorageString) value.data = run.texts.emplace_back().data();
      run.types[i] = word.flags | word.kind;
      continue;
    }
    if (auto* text = std::get_if<std::wstring>(&arguments[i])) {
      std::wstring& kept = run.texts.emplace_back(std::move(*text));
      if (!kept.empty() && kept.back() != L'\0') kept.push_back(L'\0');
      value.text.length = static_cast<std::int32_t>(kept.size());
      value.data = kept.data();
      run.types[i] = word.flags | ormix_capi::kStorageString;
    } else if (auto* integer = std::get_if<std::int32_t>(&arguments[i])) {
      value.i = *integer;
      run.types[i] = word.flags | ormix_capi::kStorageInteger;
    } else {
      // Neither text nor integer, so the value holds the variant's only other alternative, double.
      value.d = std::get<double>(arguments[i]);
      run.types[i] = word.flags | ormix_capi::kStorageDouble;
    }
  }
  return run;
}

}  // namespace ormix_project
