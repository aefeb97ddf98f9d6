// The arrays handed to the host for one procedure run, built from arguments already checked
// against the procedure's argument words.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "host/capi/ormix_capi.h"
#include "host/ormix_interface.h"

namespace ormix_project {

using int_vector = std::vector<std::int32_t>;

// One argument value: a double, an integer (or element number), or a text (a string or an element
// name).
using ProcedureArgument = std::variant<double, std::int32_t, std::wstring>;

// One argument word taken apart (see the argument word bits in ormix_capi.h).
struct ArgumentWord {
  std::int32_t kind;
  std::int32_t flags;
  std::uint32_t identifier_type;

  explicit ArgumentWord(std::int32_t word)
      : kind(word & ormix_capi::kArgKindMask),
        flags(word & ormix_capi::kArgFlagMask),
        identifier_type(static_cast<std::uint32_t>(word) >> ormix_capi::kArgTypeShift) {}
};

// The host's view of one run: one type word and one value record per declared argument. The
// value records of texts point into `texts`, so the object must not be copied (moving keeps the
// texts where they are).
struct ProcedureRunArrays {
  std::vector<std::int32_t> types;
  std::vector<ormixifc_2_21::HostValue> values;
  std::vector<std::wstring> texts;

  ProcedureRunArrays() = default;
  ProcedureRunArrays(ProcedureRunArrays&&) = default;
  ProcedureRunArrays& operator=(ProcedureRunArrays&&) = default;
  ProcedureRunArrays(const ProcedureRunArrays&) = delete;
  ProcedureRunArrays& operator=(const ProcedureRunArrays&) = delete;
};

// Builds the arrays for `arguments`, matched to `words` by position (there must be no more
// arguments than words). Type word: the declared flags OR the kind of the value (1 double,
// 2 integer, 4 text); the identifier type is not passed. A text gets a terminating zero appended
// unless it is empty or already ends in one, and its length counts that zero.
//
// The host reads one entry per declared argument, so arguments left out (optional ones at the end)
// are passed as the zero value of their declared kind with their declared flags; a text left out is
// the empty text.
ProcedureRunArrays make_run_arrays(const int_vector& words, std::vector<ProcedureArgument> arguments);

}  // namespace ormix_project
