// Options records, the shared index domain and the column bindings.
#include "tables/column_mapping.h"

#include <algorithm>
#include <string>
#include <vector>

#include "columnar/table.h"
#include "host/capi/ormix_capi.h"
#include "host/ormix_factory.h"
#include "project/ormix_api.h"
#include "tables/element_reading.h"
#include "values/text_conversion.h"

namespace ormix_tables {

namespace {

// Turns a list of identifier names into column bindings for moving data between tables and the
// host. readColumnOptions gives each column a copy of the exchange-wide options plus its
// identifier name. createColumnMapping then gets the shared index domain from
// getSharedIndexDomain, which opens a handle per identifier, compares the declaration domains of
// every identifier that is not a set or index, and deletes all handles through HandleGuard. Each
// domain index must also be a column. Each binding gets an I/O handler, an optional range handler
// and a column and transfer type. Finally the index and value columns are split by position.
constexpr std::int32_t kStringCapacity = 1024;

// Sets and indices have no declaration domain to compare in getSharedIndexDomain, and their
// columns hold element names.
bool isSetOrIndex(std::int32_t type) {
  return type == ormix_capi::kTypeRootSet || type == ormix_capi::kTypeSubset || type == ormix_capi::kTypeIndex;
}

// Deletes the handles it holds when it goes out of scope, also while an exception passes, and
// keeps the API object's data handle count in step.
class HandleGuard {
 public:
  explicit HandleGuard(OrmixAPI& api) : api_(api) {}
  ~HandleGuard() {
    for (const std::int32_t h : handles_) {
      // Handle 0 is skipped. The count drops only when the host reports the delete succeeded
      // (returns 1), so a failed delete leaves it counted.
      if (h != 0 && api_.hostRef().OrmixIdentifierHandleDelete(h) == 1) api_.count_data_handles(-1);
    }
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  void add(std::int32_t handle) { handles_.push_back(handle); }

 private:
  OrmixAPI& api_;
  std::vector<std::int32_t> handles_;
};

// The names of the declaration domain of the identifier behind `handle`, in declaration order.
std::vector<std::wstring> declarationDomainNames(OrmixAPI& api, std::int32_t handle) {
  std::int32_t dimension = 0;
  std::int32_t sliced = 0;
  api.handle_error(api.hostRef().OrmixAttributeDimension(handle, &dimension, &sliced));
  std::vector<std::wstring> names;
  if (dimension <= 0) return names;
  // The host writes one handle per index; the array never holds fewer than the domain objects'.
  std::vector<std::int32_t> domain(static_cast<std::size_t>(std::max(dimension, 32)), 0);
  api.handle_error(api.hostRef().OrmixAttributeDeclarationDomain(handle, domain.data()));
  // The host made one handle per index; they are counted here and uncounted one by one as the
  // guard deletes them.
  api.count_data_handles(dimension);
  HandleGuard guard(api);
  // All handles are guarded before any name is read, so an attribute_name that throws still leaves
  // every domain handle deleted. With dimension 2, only domain[0] and domain[1] are used; the zero
  // padding is ignored.
  for (std::int32_t k = 0; k < dimension; ++k) guard.add(domain[static_cast<std::size_t>(k)]);
  for (std::int32_t k = 0; k < dimension; ++k) names.push_back(api.attribute_name(domain[static_cast<std::size_t>(k)]));
  return names;
}

}  // namespace

bool isNumericType(std::int32_t type) {
  return type == ormix_capi::kTypeNumericParameter || type == ormix_capi::kTypeVariable ||
         type == ormix_capi::kTypeConstraint;
}

ColumnMapping::ColumnMapping() = default;
ColumnMapping::~ColumnMapping() = default;
ColumnMapping::ColumnMapping(ColumnMapping&&) noexcept = default;
ColumnMapping& ColumnMapping::operator=(ColumnMapping&&) noexcept = default;

// Every column shares the same option values. Only the identifier, looked up through the mapping,
// and the column name differ per record.
std::vector<ColumnOptions> readColumnOptions(const std::vector<std::wstring>& names, const ExchangeOptions& options) {
  ColumnOptions common;
  common.extendType = options.extendType;
  common.validationType = options.validationType;
  common.update = options.update;
  common.writeDefaults = options.writeDefaults;
  common.nulls = options.nulls;
  common.duplicates = options.duplicates;
  common.integers = options.integers;

  std::vector<ColumnOptions> records;
  records.reserve(names.size());
  for (const std::wstring& name : names) {
    ColumnOptions record = common;
    record.identifierName = options.mapping.identifierFor(name);
    record.columnName = name;
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<std::wstring> getSharedIndexDomain(OrmixAPI& api, const std::vector<std::wstring>& names) {
  std::vector<std::wstring> shared;
  if (names.empty()) return shared;

  HandleGuard guard(api);
  std::vector<std::int32_t> handles;
  handles.reserve(names.size());
  for (const std::wstring& name : names) {
    const std::int32_t h = api.create_identifier(name);
    // Each handle is guarded right after it is created, so if a later create_identifier throws,
    // the handles already made are still deleted.
    guard.add(h);
    handles.push_back(h);
  }

  bool first = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::int32_t type = 0;
    api.handle_error(api.hostRef().OrmixAttributeType(handles[i], &type));
    // The first identifier that is not a set or index fixes the domain. If every name is a set or
    // index, the result stays empty.
    if (isSetOrIndex(type)) continue;
    std::vector<std::wstring> domain = declarationDomainNames(api, handles[i]);
    if (first) {
      shared = std::move(domain);
      first = false;
    } else if (domain != shared) {
      throw OrmixPyException(ErrorReason::kDomainMismatch,
                             "[getSharedIndexDomain] Identifier " + wide_to_utf8(names[i]) +
                                 " has different index domain than the first identifier",
                             {.identifier = wide_to_utf8(names[i])});
    }
  }
  return shared;
}

MappingResult createColumnMapping(OrmixAPI& api, const std::vector<ColumnOptions>& options) {
  MappingResult result;
  std::vector<std::wstring> names;
  names.reserve(options.size());
  for (const ColumnOptions& o : options) names.push_back(o.identifierName);
  result.domain = getSharedIndexDomain(api, names);

  for (const std::wstring& index : result.domain) {
    // Every domain index must also be a column, which guarantees that the search for indexColumns
    // below finds a binding for it.
    if (std::find(names.begin(), names.end(), index) == names.end()) {
      throw OrmixPyException(ErrorReason::kMissingColumn,
                             "[createColumnMapping] Domain index " + wide_to_utf8(index) + " not present in table",
                             {.identifier = wide_to_utf8(index)});
    }
  }

  result.bindings.reserve(names.size());
  for (const std::wstring& name : names) {
    ColumnMapping b;
    b.identifierName = name;
    const identifier_info& info = api.get_identifier_info(name, true);
    const std::int32_t flags = info.flags | ormix_capi::kDataHandleFlags;
    // Handlers use the identifier's flags plus the data-handle flags. The range handler, made only
    // when a range name exists, reuses the same flags.
    b.handler = std::make_shared<IOHandler>(name, kStringCapacity, true, flags);
    const std::int32_t type = b.handler->type();
    b.elementValued = isSetOrIndex(type) || type == ormix_capi::kTypeElementParameter;
    const std::wstring range = b.handler->rangeName();
    if (!range.empty()) b.rangeHandler = std::make_shared<IOHandler>(range, kStringCapacity, true, flags);
    b.calendar = b.handler->isCalendar() || b.handler->rangeIsCalendar();
    b.identifierType = type;

    // When two columns name the same identifier, both bindings take the options of the first
    // matching record.
    const auto record =
        std::find_if(options.begin(), options.end(), [&](const ColumnOptions& o) { return o.identifierName == name; });
    if (record != options.end()) {
      b.extendType = record->extendType;
      b.nulls = record->nulls;
      b.duplicates = record->duplicates;
      b.integers = record->integers;
      b.columnName = record->columnName;
    } else {
      b.columnName = name;
    }

    // The order of tests decides precedence. A calendar or calendar-ranged identifier becomes a
    // timestamp, even if it is an element parameter. A numeric identifier with integer storage
    // becomes Int32, and any other numeric one becomes Double.
    if (b.calendar) {
      b.columnTypeCode = arrow4cxx::column_code::kTimestamp;
      b.transferType = TransferType::DateTime;
    } else if (isNumericType(type) && b.handler->storageKind() == kKindInteger) {
      b.columnTypeCode = arrow4cxx::column_code::kInt32;
      b.transferType = TransferType::Integer;
    } else if (isNumericType(type)) {
      b.columnTypeCode = arrow4cxx::column_code::kDouble;
      b.transferType = TransferType::Double;
    } else if (type == ormix_capi::kTypeElementParameter || type == ormix_capi::kTypeStringParameter ||
               type == ormix_capi::kTypeIndex) {
      b.columnTypeCode = arrow4cxx::column_code::kString;
      b.transferType = TransferType::String;
    } else if (record == options.end() || record->validationType != ValidationType::Skip) {
      throw OrmixPyException(ErrorReason::kUnsupportedIdentifierType,
                             "[createColumnMapping] Invalid identifier type " + std::to_string(type) +
                                 " for identifier '" + wide_to_utf8(name) + "'",
                             {.identifier = wide_to_utf8(name), .column = wide_to_utf8(b.columnName)});
    }
    result.bindings.push_back(std::move(b));
  }

  for (const ColumnMapping& b : result.bindings) {
    // This check runs after every binding is built, so an index column outside the shared domain
    // is refused even though its own binding was accepted.
    if (b.identifierType == ormix_capi::kTypeIndex &&
        std::find(result.domain.begin(), result.domain.end(), b.identifierName) == result.domain.end()) {
      throw OrmixPyException(ErrorReason::kDomainMismatch,
                             "[createColumnMapping] Index " + wide_to_utf8(b.identifierName) +
                                 " is not in the index domain of the identifiers",
                             {.identifier = wide_to_utf8(b.identifierName), .column = wide_to_utf8(b.columnName)});
    }
  }

  for (const std::wstring& index : result.domain) {
    const auto at = std::find_if(result.bindings.begin(), result.bindings.end(),
                                 [&](const ColumnMapping& b) { return b.identifierName == index; });
    // Positions follow domain order, not column order. For example, columns (p, j, i) with p over
    // (i, j) give indexColumns [2, 1] and valueColumns [0].
    result.indexColumns.push_back(static_cast<std::size_t>(at - result.bindings.begin()));
  }
  for (std::size_t i = 0; i < result.bindings.size(); ++i) {
    // Sets are not indices, so set columns land among the value columns.
    if (result.bindings[i].identifierType != ormix_capi::kTypeIndex) result.valueColumns.push_back(i);
  }
  return result;
}

}  // namespace ormix_tables
