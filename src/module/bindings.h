// Registration of the module's types and of the OrmixAPI class with its methods.
#pragma once

#include "project/pybind_text.h"

namespace ormixpy {

// Registers int_vector, all_model_identifiers_map, identifier_info and OrmixAPI, in this order.
void register_types(pybind11::module_& m);

}  // namespace ormixpy
