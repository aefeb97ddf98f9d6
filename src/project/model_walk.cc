// The model walk: fills the identifier registry from the host's model-editor tree.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "host/capi/ormix_capi.h"
#include "project/host_text.h"
#include "project/ormix_api.h"
#include "values/text_conversion.h"

std::vector<std::wstring> OrmixAPI::get_exposed_identifiers(const std::wstring& set_name) {
  const auto call = ensure_current("get_exposed_identifiers");
  const std::int32_t handle = create_identifier(set_name);
  std::vector<std::wstring> names;
  try {
    std::int32_t count = 0;
    handle_error(host->OrmixValueCard(handle, &count));
    if (count < 0) {
      throw std::length_error("[get_exposed_identifiers] The host reports " + std::to_string(count) +
                              " elements for set " + wide_to_utf8(set_name));
    }
    names.reserve(static_cast<std::size_t>(count));
    for (std::int32_t ordinal = 1; ordinal <= count; ++ordinal) {
      names.push_back(ormix_project::read_host_text(1024, [&](ormixifc_2_21::HostString& record) {
        handle_error(host->OrmixSetOrdinalToName(handle, ordinal, &record));
      }));
    }
  } catch (...) {
    // The temporary handle is not left behind when listing fails.
    if (host->OrmixIdentifierHandleDelete(handle) == 1) --data_handle_count;
    throw;
  }
  handle_error(host->OrmixIdentifierHandleDelete(handle));
  --data_handle_count;
  return names;
}

void OrmixAPI::walk_model(std::int32_t root, const std::wstring& exposed_set) {
  const auto call = ensure_current("walk_model");
  const std::vector<std::wstring> names = get_exposed_identifiers(exposed_set);
  // Exposed names are registered even when the tree declares them nowhere. Handles their records
  // held are forgotten, not deleted (they stay in the counts).
  for (const auto& name : names) identifier_map[name] = identifier_info{};

  std::int32_t node = 0;
  handle_error(host->OrmixMeOpenRoot(ormix_capi::kWalkBeginCode, &node));
  if (root == 0) handle_error(host->OrmixMeOpenRoot(0, &root));
  walk_model_recursive(root);

  std::int32_t count = 0;
  handle_error(host->OrmixMeRootCount(&count));
  // Roots 1 and up (the libraries) are walked also when the caller started from a node of its own.
  for (std::int32_t i = 1; i < count; ++i) {
    std::int32_t library = 0;
    handle_error(host->OrmixMeOpenRoot(i, &library));
    walk_model_recursive(library);
  }
  handle_error(host->OrmixMeOpenRoot(ormix_capi::kWalkEndCode, &node));
}

namespace {

std::wstring node_name(OrmixAPI& api, std::int32_t node) {
  return ormix_project::read_host_text(256, [&](ormixifc_2_21::HostString& record) {
    api.handle_error(api.hostRef().OrmixMeRelativeName(node, 0, &record));
  });
}

}  // namespace

void OrmixAPI::walk_model_recursive(std::int32_t node) {
  if (node == 0) return;
  const std::wstring name = node_name(*this, node);
  // The record is looked up again after every step that may insert into the registry.
  identifier_map[name].me_handle = node;

  bool descend = true;
  try {
    std::int32_t type = 0;
    handle_error(host->OrmixMeType(node, &type));
    identifier_map[name].me_type = type;
    if (type == ormix_capi::kMeIndex || type == ormix_capi::kMeElementParameter) {
      const std::wstring range = range_set_name(name);
      if (!range.empty() && !identifier_map.contains(range)) {
        identifier_info added;
        added.me_handle = -1;
        added.me_type = ormix_capi::kMeSet;
        identifier_map.emplace(range, std::move(added));
      }
    }
    descend = identifier_map[name].me_type != ormix_capi::kMeProcedure;
  } catch (const OrmixException& e) {
    if (e.code() != ormix_capi::kErrNotAccessible) throw;
    // A node whose own type cannot be read still has children that can.
  } catch (const std::exception& e) {
    std::fputs((std::string("Error in walk_model_recursive: ") + e.what() + "\n").c_str(), stderr);
  }
  if (!descend) return;

  std::unordered_set<std::int32_t> seen;
  std::int32_t child = 0;
  handle_error(host->OrmixMeFirst(node, &child));
  while (child != 0) {
    if (!seen.insert(child).second) {
      throw OrmixException(OrmixPyException::kCode, ErrorReason::kModelCycle,
                           "[walk_model] Cycle detected in model tree: identifier '" +
                               wide_to_utf8(node_name(*this, child)) +
                               "' appears more than once in the same section (ME handle " + std::to_string(child) +
                               "). This is caused by duplicate identifier names in the ORMIX model. Please "
                               "rename or remove the duplicate declaration.");
    }
    walk_model_recursive(child);
    handle_error(host->OrmixMeNext(child, &child));
  }
}
