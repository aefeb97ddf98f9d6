// Queries and runs for the Python layer (ormixpy.Model): the registry's names, an identifier's
// index domain, element numbers of element names, value counts, procedure argument names, and
// procedure runs that bind every declared argument and read output arguments back.
//
// Each is one bound method of OrmixAPI. They make host handles only for the duration of a call and
// delete them before returning (on every path), so the registry's handle accounting is unchanged.
#pragma once

#include "project/pybind_text.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "project/ormix_api.h"

namespace ormix_project {

// The registry's names: those with a model-tree node in node order (declaration order), then the
// others (exposed names, added range sets) by name.
std::vector<std::wstring> identifier_names(OrmixAPI& api);

// One index position of an identifier: the index's name and the name of the set it runs over.
struct DomainPosition {
  std::wstring index;
  std::wstring set;
};

// The declaration domain of a parameter, variable or constraint, one entry per index in index
// order; empty for scalars, sets, indices and procedures.
std::vector<DomainPosition> identifier_domain(OrmixAPI& api, const std::wstring& name);

// The element numbers of `elements` (str names, or datetime.datetime for a calendar position), one
// per index of `name` in index order; for a set or index, one element of that set. Elements are
// looked up, never created: a name its set lacks raises the host's error (code 103), a date
// outside the calendar OrmixPyException. A wrong count raises OrmixPyException naming the identifier.
int_vector element_numbers(OrmixAPI& api, const std::wstring& name, const pybind11::sequence& elements);

// The number of values the identifier holds now (a set's or index's members).
std::int32_t value_count(OrmixAPI& api, const std::wstring& name);

// Whether a set or index runs over a calendar, or an element parameter's range is one.
bool is_calendar(OrmixAPI& api, const std::wstring& name);

// The set an index runs over.
std::wstring index_set(OrmixAPI& api, const std::wstring& name);

// The first `count` values of an identifier in its iteration order, each as (element names of the
// tuple, value): a float, an int, a text, or an element's name. For a set or index, its first
// members as ((name,), None). Reads `count` values, never the whole identifier.
pybind11::list head_values(OrmixAPI& api, const std::wstring& name, std::int32_t count);

// One declared procedure argument: its name, its argument word (kind, flags, identifier type as in
// procedure_args_types) and, for an element argument, the name of its range set.
struct ProcedureArgumentInfo {
  std::wstring name;
  std::int32_t word = 0;
  std::wstring range;
};

std::vector<ProcedureArgumentInfo> procedure_arguments(OrmixAPI& api, const std::wstring& name);

// Runs procedure `name` with one value per declared argument, in declaration order: None leaves
// the argument out (it is passed as the zero value of its declared kind), a float goes to a double,
// an int to an integer, a str to a string or to an element by name. Returns the procedure's result
// and one item per argument: the value an output or inout argument holds after the run (an
// element as its name), None for input arguments.
std::pair<std::int32_t, pybind11::list> run_procedure_values(OrmixAPI& api, const std::wstring& name,
                                                             const pybind11::sequence& values);

}  // namespace ormix_project
