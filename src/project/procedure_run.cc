// Procedure runs: keyword arguments checked against the procedure's argument words, converted into
// the host's arrays, and the procedure run with the interpreter lock released.
#include <pybind11/pybind11.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/capi/ormix_capi.h"
#include "project/ormix_api.h"
#include "values/text_conversion.h"

namespace {

// One argument word taken apart.
struct ArgumentWord {
  std::int32_t kind;             // 1 double, 2 integer or element, 4 string
  std::int32_t flags;            // input/output bits; 0x80 marks an optional argument
  std::uint32_t identifier_type; // 31 for an element parameter

  explicit ArgumentWord(std::int32_t word)
      : kind(word & 0xF), flags(word & 0xF0), identifier_type(static_cast<std::uint32_t>(word) >> 16) {}

  bool element() const { return identifier_type == ormix_capi::kTypeElementParameter; }

  const char* expected() const {
    switch (kind) {
      case ormix_capi::kStorageDouble: return "Double";
      case ormix_capi::kStorageInteger: return element() ? "Element (integer element number or string)" : "Int";
      case ormix_capi::kStorageString: return "String";
      default: return "Unknown";
    }
  }

  bool accepts(py::handle value) const {
    if (PyFloat_Check(value.ptr())) return kind == ormix_capi::kStorageDouble;
    if (PyLong_Check(value.ptr())) return kind == ormix_capi::kStorageInteger;  // bool included
    if (PyUnicode_Check(value.ptr())) {
      return kind == ormix_capi::kStorageString || (kind == ormix_capi::kStorageInteger && element());
    }
    return false;
  }
};

}  // namespace

std::int32_t OrmixAPI::run_procedure(const std::wstring& name, const py::kwargs& kwargs) {
  const identifier_info& info = get_identifier_info(name, true);
  const int_vector& words = info.procedure_args_types;
  const std::int32_t handle = info.procedure_handle;

  std::size_t required = 0;
  for (const std::int32_t word : words) {
    if (ArgumentWord(word).flags < ormix_capi::kArgOptional) ++required;
  }
  const std::size_t given = kwargs.size();
  if (given < required) {
    throw OrmixException(100, "[run_procedure] Not enough arguments provided for procedure " + wide_to_utf8(name) +
                                  ". Expected at least " + std::to_string(required) + " arguments.");
  }
  // The host reads one word and one value per declared argument; more keyword arguments than
  // that have no place to go.
  if (given > words.size()) {
    throw OrmixPyException("[run_procedure] Too many arguments provided for procedure " + wide_to_utf8(name) +
                           ". Expected at most " + std::to_string(words.size()) + " arguments.");
  }

  // Arguments are matched by position, in the order the caller wrote them; keywords are not read.
  std::size_t position = 0;
  for (const auto item : kwargs) {
    const ArgumentWord word(words[position]);
    if (!word.accepts(item.second)) {
      throw OrmixPyException("[run_procedure] Invalid argument type for procedure " + wide_to_utf8(name) + " at pos " +
                             std::to_string(position + 1) + ". Expected type: " + word.expected() + " but got " +
                             py::type::handle_of(item.second).attr("__name__").cast<std::string>());
    }
    ++position;
  }

  // One entry per declared argument: optional arguments left out are passed as zero values of their
  // declared kind and flags (an empty text for a string), because the host reads as many entries
  // as the procedure declares.
  const std::size_t count = words.size();
  std::vector<std::int32_t> types(count, 0);
  std::vector<ormixifc_2_21::HostValue> values(count);
  std::vector<std::wstring> texts;  // reserved up front: the value records point into these texts
  texts.reserve(count);
  for (auto& value : values) std::memset(static_cast<void*>(&value), 0, sizeof value);

  position = 0;
  for (const auto item : kwargs) {
    const std::int32_t flags = ArgumentWord(words[position]).flags;
    auto& value = values[position];
    py::handle object = item.second;
    if (PyUnicode_Check(object.ptr())) {
      std::wstring& text = texts.emplace_back(object.cast<std::wstring>());
      // The length handed to the host counts the terminator; an empty text keeps length 0.
      if (!text.empty() && text.back() != L'\0') text.push_back(L'\0');
      value.text.length = static_cast<std::int32_t>(text.size());
      value.data = text.data();
      types[position] = flags | ormix_capi::kStorageString;
    } else if (PyLong_Check(object.ptr())) {
      value.i = object.cast<std::int32_t>();  // out of range: the binding library's cast error
      types[position] = flags | ormix_capi::kStorageInteger;
    } else {
      value.d = object.cast<double>();
      types[position] = flags | ormix_capi::kStorageDouble;
    }
    ++position;
  }
  for (; position < count; ++position) {
    const ArgumentWord word(words[position]);
    if (word.kind == ormix_capi::kStorageString) values[position].data = texts.emplace_back().data();
    types[position] = word.flags | word.kind;
  }

  std::int32_t result = 0;
  std::int32_t status = 0;
  {
    py::gil_scoped_release release;
    status = host->OrmixProcedureRun(handle, static_cast<std::int32_t>(count), types.data(), values.data(), &result);
  }
  handle_error(status);
  return result;
}
