// The runtime's numeric codes as Python enums of the module (ErrorCode, Storage, IdentifierType,
// NodeType, ArgumentFlag), named from host/capi/ormix_capi.h, so that the Python layer compares
// with names, not numbers.
#pragma once

#include "project/pybind_text.h"

namespace ormixpy {

// Adds the enums (and the argument word's mask and shift) to `m`.
void register_codes(pybind11::module_& m);

}  // namespace ormixpy
