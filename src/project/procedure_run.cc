// Procedure runs: keyword arguments checked against the procedure's argument words, converted into
// the host's arrays, and the procedure run with the interpreter lock released.
#include "project/pybind_text.h"

#include <string>
#include <vector>

#include "host/capi/ormix_capi.h"
#include "project/ormix_api.h"
#include "project/procedure_arguments.h"
#include "project/run_control.h"
#include "values/text_conversion.h"

namespace {

using ormix_project::ArgumentWord;

const char* expected_type(const ArgumentWord& word) {
  switch (word.kind) {
    case ormix_capi::kStorageDouble: return "Double";
    case ormix_capi::kStorageInteger:
      return word.identifier_type == ormix_capi::kTypeElementParameter ? "Element (integer element number or string)"
                                                                       : "Int";
    case ormix_capi::kStorageString: return "String";
    default: return "Unknown";
  }
}

// The Python values an argument takes: a float for a double, an int (bool included) for an
// integer, a str for a string or for an element given by name. An int is never widened to a double.
bool accepts(const ArgumentWord& word, py::handle value) {
  if (PyFloat_Check(value.ptr())) return word.kind == ormix_capi::kStorageDouble;
  if (PyLong_Check(value.ptr())) return word.kind == ormix_capi::kStorageInteger;
  if (PyUnicode_Check(value.ptr())) {
    return word.kind == ormix_capi::kStorageString ||
           (word.kind == ormix_capi::kStorageInteger && word.identifier_type == ormix_capi::kTypeElementParameter);
  }
  return false;
}

}  // namespace

std::int32_t OrmixAPI::run_procedure(const std::wstring& name, const py::kwargs& kwargs) {
  const auto call = ensure_current("run_procedure");
  const identifier_info& info = get_identifier_info(name, true);
  const int_vector& words = info.procedure_args_types;
  const std::int32_t handle = info.procedure_handle;

  std::size_t required = 0;
  for (const std::int32_t word : words) {
    if (ArgumentWord(word).flags < ormix_capi::kArgOptional) ++required;
  }
  const std::size_t given = kwargs.size();
  if (given < required) {
    throw OrmixException(OrmixPyException::kCode, ErrorReason::kMissingArgument,
                         "[run_procedure] Not enough arguments provided for procedure " + wide_to_utf8(name) +
                             ". Expected at least " + std::to_string(required) + " arguments.");
  }
  // The host reads one word and one value per declared argument; more keyword arguments than
  // that have no place to go.
  if (given > words.size()) {
    throw OrmixPyException(ErrorReason::kTooManyArguments,
                           "[run_procedure] Too many arguments provided for procedure " + wide_to_utf8(name) +
                               ". Expected at most " + std::to_string(words.size()) + " arguments.");
  }

  // Arguments are matched by position, in the order the caller wrote them; keywords are not read.
  // Every type is checked before anything is converted.
  std::size_t position = 0;
  for (const auto item : kwargs) {
    const ArgumentWord word(words[position]);
    if (!accepts(word, item.second)) {
      throw OrmixPyException(ErrorReason::kArgumentType,
                             "[run_procedure] Invalid argument type for procedure " + wide_to_utf8(name) + " at pos " +
                                 std::to_string(position + 1) + ". Expected type: " + expected_type(word) +
                                 " but got " + py::type::handle_of(item.second).attr("__name__").cast<std::string>());
    }
    if (PyUnicode_Check(item.second.ptr())) {
      // The host reads a text up to its first NUL: a NUL inside it would cut the argument there.
      // One at the very end is the terminator that the run adds anyway.
      const std::wstring text = item.second.cast<std::wstring>();
      const std::size_t at = nul_position(text);
      if (at != std::wstring::npos && at + 1 != text.size()) {
        throw OrmixPyException(ErrorReason::kTextContainsNul,
                               "[run_procedure] Argument " + py::str(item.first).cast<std::string>() + " (pos " +
                                   std::to_string(position + 1) + ") of procedure " + wide_to_utf8(name) +
                                   " contains a NUL character at position " + std::to_string(at));
      }
    }
    ++position;
  }

  std::vector<ormix_project::ProcedureArgument> arguments;
  arguments.reserve(given);
  for (const auto item : kwargs) {
    py::handle value = item.second;
    if (PyUnicode_Check(value.ptr())) {
      arguments.emplace_back(value.cast<std::wstring>());
    } else if (PyLong_Check(value.ptr())) {
      arguments.emplace_back(value.cast<std::int32_t>());  // beyond 32 bits: the binding library's cast error
    } else {
      arguments.emplace_back(value.cast<double>());
    }
  }
  ormix_project::ProcedureRunArrays run = ormix_project::make_run_arrays(words, std::move(arguments));

  std::int32_t result = 0;
  const std::int32_t status = ormix_project::run_controlled(*this, [&] {
    return host->OrmixProcedureRun(handle, static_cast<std::int32_t>(run.types.size()), run.types.data(),
                                   run.values.data(), &result);
  });
  handle_error(status);
  return result;
}
