// The identifier registry: lazy creation of data and procedure handles, and the small bound
// operations on one handle or one model-editor node.
#include <algorithm>
#include <array>
#include <string>

#include "host/capi/ormix_capi.h"
#include "project/host_text.h"
#include "project/ormix_api.h"
#include "values/text_conversion.h"

namespace {}  // namespace

identifier_info& OrmixAPI::get_identifier_info(const std::wstring& name, bool create) {
  const auto call = ensure_current("get_identifier_info");
  const auto found = identifier_map.find(name);
  if (found == identifier_map.end()) {
    throw OrmixPyException(ErrorReason::kUnknownIdentifier,
                           "[get_identifier_info] Identifier not found: " + wide_to_utf8(name),
                           {.identifier = wide_to_utf8(name)});
  }
  identifier_info& info = found->second;
  if (!create || info.data_handle != -1 || info.procedure_handle != -1) return info;

  switch (info.me_type) {
    case 1:
    case 10:
    case 11:
    case 12:
    case 20:
    case 30: {
      // Each field is written as soon as its call has succeeded; a failure leaves the rest as it was.
      info.data_handle = create_identifier(name);
      std::int32_t value = 0;
      handle_error(host->OrmixValueCard(info.data_handle, &value));
      info.dimension = value;
      handle_error(host->OrmixAttributeFlagsGet(info.data_handle, &value));
      info.flags = value;
      handle_error(host->OrmixAttributeType(info.data_handle, &value));
      info.ormix_type = value;
      handle_error(host->OrmixAttributeStorage(info.data_handle, &value));
      info.storage_type = value;
      break;
    }
    case 4: {
      // An index: its data handle is one of the set its values range over.
      const std::wstring range = range_set_name(name);
      if (!range.empty()) info.data_handle = create_identifier(range);
      break;
    }
    case 100: {
      auto [handle, words] = create_procedure(name);
      info.procedure_handle = handle;
      info.procedure_args_types = std::move(words);
      break;
    }
    default: break;
  }
  return info;
}

std::int32_t OrmixAPI::create_identifier(const std::wstring& name) {
  const auto call = ensure_current("create_identifier");
  if (const std::size_t at = nul_position(name); at != std::wstring::npos) {
    // The host would read the name only up to the NUL and could hand out another identifier.
    throw OrmixPyException(ErrorReason::kTextContainsNul, "[create_identifier] Identifier name '" + text_start(name) +
                                                              "' contains a NUL character at position " +
                                                              std::to_string(at));
  }
  const std::int32_t flags =
      extra_handle_flag ? (ormix_capi::kDataHandleFlags | ormix_capi::kExtraHandleFlag) : ormix_capi::kDataHandleFlags;
  std::int32_t handle = -1;
  handle_error(host->OrmixIdentifierHandleCreate(name.c_str(), nullptr, nullptr, flags, &handle));
  ++data_handle_count;
  return handle;
}

std::pair<std::int32_t, int_vector> OrmixAPI::create_procedure(const std::wstring& name) {
  const auto call = ensure_current("create_procedure");
  // The host writes one word per declared argument and reports the count in the same call, so the
  // buffer is sized for the most arguments a procedure can declare.
  int_vector words(ormix_capi::kMaxProcedureArguments, 0);
  std::int32_t handle = 0;
  std::int32_t count = 0;
  handle_error(host->OrmixProcedureHandleCreate(name.c_str(), &handle, &count, words.data()));

  // From here on the procedure handle is ours: a failure deletes it again, so that nothing leaks.
  try {
    if (count < 0 || count > ormix_capi::kMaxProcedureArguments) {
      throw OrmixPyException(ErrorReason::kTooManyArguments,
                             "[create_procedure] Procedure " + wide_to_utf8(name) + " reports " +
                                 std::to_string(count) + " arguments; at most " +
                                 std::to_string(ormix_capi::kMaxProcedureArguments) + " are supported");
    }
    for (std::int32_t i = 0; i < count; ++i) {
      std::int32_t argument = 0;
      handle_error(host->OrmixProcedureArgumentHandleCreate(handle, i, &argument));
      if (argument == 0) continue;
      std::int32_t type = 0;
      const std::int32_t status = host->OrmixAttributeType(argument, &type);
      // The argument handle was only needed for its type; its deletion is not checked.
      host->OrmixIdentifierHandleDelete(argument);
      handle_error(status);
      words[static_cast<std::size_t>(i)] |= static_cast<std::int32_t>(static_cast<std::uint32_t>(type) << 16);
    }
  } catch (...) {
    host->OrmixProcedureHandleDelete(handle);
    throw;
  }
  words.resize(static_cast<std::size_t>(count));
  ++procedure_handle_count;
  return {handle, std::move(words)};
}

void OrmixAPI::clear_identifier_info_map() {
  const auto call = ensure_current("clear_identifier_info_map");
  release_handles(false);
  identifier_map.clear();
}

std::int32_t OrmixAPI::data_version(const std::wstring& name) {
  const auto call = ensure_current("data_version");
  const identifier_info& info = get_identifier_info(name, true);
  std::int32_t version = 0;
  handle_error(host->OrmixIdentifierDataVersion(info.data_handle, &version));
  return version;
}

void OrmixAPI::identifier_empty(std::int32_t handle) {
  const auto call = ensure_current("identifier_empty");
  handle_error(host->OrmixIdentifierEmpty(handle));
}

std::int32_t OrmixAPI::get_identifier_cardinality(std::int32_t handle) {
  const auto call = ensure_current("get_identifier_cardinality");
  std::int32_t dimension = 0;
  std::int32_t sliced = 0;
  handle_error(host->OrmixAttributeDimension(handle, &dimension, &sliced));
  return dimension;  // the number of indices, not the number of values
}

void OrmixAPI::add_attribute(std::int32_t node, const std::wstring& text, std::int32_t attribute) {
  const auto call = ensure_current("add_attribute");
  if (const std::size_t at = nul_position(text); at != std::wstring::npos) {
    throw OrmixPyException(ErrorReason::kTextContainsNul,
                           "[add_attribute] Text '" + text_start(text) + "' for attribute " +
                               std::to_string(attribute) + " of node " + std::to_string(node) +
                               " contains a NUL character at position " + std::to_string(at));
  }
  handle_error(host->OrmixMeSetAttribute(node, attribute, text.c_str()));
}

std::wstring OrmixAPI::get_attribute(std::int32_t node, std::int32_t attribute) {
  const auto call = ensure_current("get_attribute");
  return ormix_project::read_host_text(512, [&](ormixifc_2_21::HostString& record) {
    handle_error(host->OrmixMeGetAttribute(node, attribute, &record));
  });
}

std::wstring OrmixAPI::attribute_name(std::int32_t handle) {
  return ormix_project::read_host_text(
      256, [&](ormixifc_2_21::HostString& record) { handle_error(host->OrmixAttributeName(handle, &record)); });
}

std::wstring OrmixAPI::range_set_name(const std::wstring& name) {
  const std::int32_t handle = create_identifier(name);
  if (handle == -1) return {};

  // Both the temporary identifier handle and the range handle are deleted on every path: each one
  // made by the host stays alive until it is deleted.
  std::int32_t range = -1;
  std::wstring text;
  try {
    std::int32_t type = 0;
    host->OrmixAttributeType(handle, &type);  // a failure leaves the type 0: no range
    if (type == ormix_capi::kTypeElementParameter) {
      std::array<std::int32_t, 32> ranges;
      ranges.fill(-1);
      host->OrmixAttributeElementRange(handle, ranges.data());
      range = ranges[0];
    } else if (type == ormix_capi::kTypeIndex) {
      std::array<std::int32_t, 32> domain{};
      host->OrmixAttributeRootDomain(handle, domain.data());
      range = domain[0];
    }
    if (range != -1) {
      text = ormix_project::read_host_text(
          1024, [&](ormixifc_2_21::HostString& record) { handle_error(host->OrmixAttributeName(range, &record)); });
    }
  } catch (...) {
    if (range != -1) host->OrmixIdentifierHandleDelete(range);
    if (host->OrmixIdentifierHandleDelete(handle) == 1) --data_handle_count;
    throw;
  }
  if (range != -1) host->OrmixIdentifierHandleDelete(range);
  handle_error(host->OrmixIdentifierHandleDelete(handle));
  --data_handle_count;
  return text;
}
