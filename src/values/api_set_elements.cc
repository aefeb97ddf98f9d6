// OrmixAPI::get_set_values and OrmixAPI::add_set_values: the elements of a one-dimensional set.
#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "project/ormix_api.h"

namespace {

constexpr std::int32_t kNameCapacity = 1024;

}  // namespace

py::list OrmixAPI::get_set_values(const std::wstring& name) {
  ensure_current("get_set_values");
  py::list names;
  const std::int32_t handle = get_identifier_info(name, true).data_handle;
  handle_error(host->OrmixValueResetHandle(handle));
  std::int32_t count = 0;
  handle_error(host->OrmixValueCard(handle, &count));
  std::vector<wchar_t> buffer(kNameCapacity);
  for (std::int32_t ordinal = 1; ordinal <= count; ++ordinal) {
    std::fill(buffer.begin(), buffer.end(), L'\0');
    ormixifc_2_21::HostString record{kNameCapacity, 0, buffer.data()};
    handle_error(host->OrmixSetOrdinalToName(handle, ordinal, &record));
    // The host keeps room for its terminator: a longer name arrives cut to 1023 characters.
    std::size_t n = record.length > 0 ? static_cast<std::size_t>(record.length - 1) : 0;
    n = wcsnlen(buffer.data(), std::min<std::size_t>(n, kNameCapacity - 1));
    names.append(py::cast(std::wstring(buffer.data(), n)));
  }
  return names;
}

int_vector OrmixAPI::add_set_values(const std::wstring& name, const std::vector<std::wstring>& names) {
  ensure_current("add_set_values");
  const std::int32_t handle = get_identifier_info(name, true).data_handle;
  int_vector elements(names.size(), 0);
  handle_error(host->OrmixIdentifierEmpty(handle));
  for (std::size_t i = 0; i < names.size(); ++i) {
    handle_error(host->OrmixSetAddElementRecursive(handle, names[i].c_str(), &elements[i]));
  }
  return elements;
}
