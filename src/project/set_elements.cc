// OrmixAPI::get_set_values, add_set_values and add_set_elements: the elements of a one-dimensional set.
#include <algorithm>
#include <string>
#include <vector>

#include "project/host_text.h"
#include "project/ormix_api.h"
#include "values/text_conversion.h"

namespace {

constexpr std::size_t kNameCapacity = 1024;

}  // namespace

py::list OrmixAPI::get_set_values(const std::wstring& name) {
  const auto call = ensure_current("get_set_values");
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
  const auto call = ensure_current("add_set_values");
  return put_set_elements("add_set_values", name, names, true);
}

int_vector OrmixAPI::add_set_elements(const std::wstring& name, const std::vector<std::wstring>& names) {
  const auto call = ensure_current("add_set_elements");
  return put_set_elements("add_set_elements", name, names, false);
}

int_vector OrmixAPI::put_set_elements(const char* operation, const std::wstring& name,
                                      const std::vector<std::wstring>& names, bool replace) {
  const std::int32_t handle = get_identifier_info(name, true).data_handle;
  // Names the host would cut (at a NUL, or beyond its longest element name) are refused before the
  // set changes, so that a refused call leaves the set as it was.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::wstring& element = names[i];
    if (const std::size_t at = nul_position(element); at != std::wstring::npos) {
      throw OrmixPyException(ErrorReason::kTextContainsNul,
                             "[" + std::string(operation) + "] Element name '" + text_start(element) + "' (position " +
                                 std::to_string(i) + ") for set '" + wide_to_utf8(name) +
                                 "' contains a NUL character at position " + std::to_string(at),
                             {.set_name = wide_to_utf8(name)});
    }
    if (element.size() > kMaxElementNameLength) {
      throw OrmixPyException(ErrorReason::kTextTooLong,
                             "[" + std::string(operation) + "] Element name '" + text_start(element) + "' (position " +
                                 std::to_string(i) + ") for set '" + wide_to_utf8(name) + "' has " +
                                 std::to_string(element.size()) + " characters; element names have at most " +
                                 std::to_string(kMaxElementNameLength),
                             {.set_name = wide_to_utf8(name)});
    }
  }

  // The members before the call, so that a name the host refuses can leave the set as it was.
  std::int32_t count = 0;
  handle_error(host->OrmixValueCard(handle, &count));
  std::vector<std::int32_t> before(static_cast<std::size_t>(std::max(count, 0)), 0);
  for (std::int32_t ordinal = 1; ordinal <= count; ++ordinal) {
    handle_error(host->OrmixSetOrdinalToElement(handle, ordinal, &before[static_cast<std::size_t>(ordinal - 1)]));
  }
  std::sort(before.begin(), before.end());
  auto wasMember = [&](std::int32_t e) { return std::binary_search(before.begin(), before.end(), e); };

  // New names first; only when the host took every name are the members it does not list removed.
  int_vector elements(names.size(), 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::int32_t result = host->OrmixSetAddElementRecursive(handle, names[i].c_str(), &elements[i]);
    try {
      handle_error(result);
    } catch (...) {
      // Takes the names added before the refused one out again (the host's error is read first).
      std::vector<std::int32_t> added;
      for (std::size_t k = 0; k < i; ++k) {
        if (elements[k] != 0 && !wasMember(elements[k])) added.push_back(elements[k]);
      }
      std::sort(added.begin(), added.end());
      added.erase(std::unique(added.begin(), added.end()), added.end());
      if (!added.empty()) {
        host->OrmixSetDeleteElementMulti(handle, static_cast<std::int32_t>(added.size()), added.data());
      }
      throw;
    }
  }
  if (!replace) return elements;
  std::vector<std::int32_t> listed(elements.begin(), elements.end());
  std::sort(listed.begin(), listed.end());
  std::vector<std::int32_t> dropped;
  for (const std::int32_t e : before) {
    if (!std::binary_search(listed.begin(), listed.end(), e)) dropped.push_back(e);
  }
  if (!dropped.empty()) {
    handle_error(host->OrmixSetDeleteElementMulti(handle, static_cast<std::int32_t>(dropped.size()), dropped.data()));
  }
  return elements;
}
