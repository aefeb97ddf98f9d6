// Reading the options dictionaries of the table and dictionary methods into their typed records.
#pragma once

#include "project/pybind_text.h"

#include "tables/exchange_options.h"

namespace ormixpy {

// The options of an import and of a dictionary write: "mapping", "extendType", "validationType",
// "update", "writeDefaults", then the strictness options "nulls", "duplicates" and "integers", read
// in that order. Raises what reading them raises: TypeError for a mapping that dict() does not take,
// a non-str text option and a flag without a truth value; ValueError for a strictness option of
// another text than its choices. Other keys are ignored.
ormix_tables::ExchangeOptions importOptions(const pybind11::dict& options);

// The options of an export: those of importOptions, then "categorical".
ormix_tables::ExchangeOptions exportOptions(const pybind11::dict& options);

}  // namespace ormixpy
