// OrmixAPI::get_set_values and OrmixAPI::add_set_values: the elements of a one-dimensional set.
#include <string>
#include <vector>

#include "project/host_text.h"
#include "project/ormix_api.h"
#include "values/text_conversion.h"

namespace {

constexpr std::size_t kNameCapacity = 1024;

}  // namespace

py::list OrmixAPI::get_set_values(const std::wstring& name) {
  ensure_current("get_set_values");
  py::list names;
  const std::int32_t handle = get_identifier_info(name, true).data_handle;
  handle_error(host->OrmixValueResetHandle(handle));
  std::int32_t count = 0;
  handle_error(host->OrmixValueCard(handle, &count));
  for (std::int32_t ordinal = 1; ordinal <= count; ++ordinal) {
    // A name longer than the buffer is asked again with the length the host reports: never cut.
    names.append(py::cast(ormix_project::read_host_text(kNameCapacity, [&](ormixifc_2_21::HostString& record) {
      handle_error(host->OrmixSetOrdinalToName(handle, ordinal, &record));
    })));
  }
  return names;
}

int_vector OrmixAPI::add_set_values(const std::wstring& name, const std::vector<std::wstring>& names) {
  ensure_current("add_set_values");
  const std::int32_t handle = get_identifier_info(name, true).data_handle;
  // Names the host would cut (at a NUL, or beyond its longest element name) are refused before the
  // set is emptied, so that a refused call leaves the set as it was.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::wstring& element = names[i];
    if (const std::size_t at = nul_position(element); at != std::wstring::npos) {
      throw OrmixPyException("[add_set_values] Element name '" + text_start(element) + "' (position " +
                             std::to_string(i) + ") for set '" + wide_to_utf8(name) +
                             "' contains a NUL character at position " + std::to_string(at));
    }
    if (element.size() > kMaxElementNameLength) {
      throw OrmixPyException("[add_set_values] Element name '" + text_start(element) + "' (position " +
                             std::to_string(i) + ") for set '" + wide_to_utf8(name) + "' has " +
                             std::to_string(element.size()) + " characters; element names have at most " +
                             std::to_string(kMaxElementNameLength));
    }
  }
  int_vector elements(names.size(), 0);
  handle_error(host->OrmixIdentifierEmpty(handle));
  for (std::size_t i = 0; i < names.size(); ++i) {
    handle_error(host->OrmixSetAddElementRecursive(handle, names[i].c_str(), &elements[i]));
  }
  return elements;
}
