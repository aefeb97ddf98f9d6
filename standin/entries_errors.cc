// Entry points of the runtime's error list: entries raised by callers and those of procedure runs.
#include <string>

#include "entries_internal.h"

namespace standin {

using namespace ormix_capi;

// Entries are numbered from 0 in the order they were added; locations of an entry from 0. Text
// results stay valid until the next call of the same entry point.

namespace {

const ErrorEntry* entryAt(int error) {
  const auto& list = rt().errors;
  if (error < 0 || static_cast<std::size_t>(error) >= list.size()) {
    invalid(L"There is no error number " + std::to_wstring(error) + L" in the error list (it holds " +
            std::to_wstring(list.size()) + L")");
    return nullptr;
  }
  return &list[static_cast<std::size_t>(error)];
}

const ErrorLocation* locationAt(int error, int location) {
  const ErrorEntry* e = entryAt(error);
  if (e == nullptr) return nullptr;
  if (location < 0 || static_cast<std::size_t>(location) >= e->locations.size()) {
    invalid(L"Error number " + std::to_wstring(error) + L" has no location number " + std::to_wstring(location) +
            L" (it has " + std::to_wstring(e->locations.size()) + L")");
    return nullptr;
  }
  return &e->locations[static_cast<std::size_t>(location)];
}

}  // namespace

// The most severe severity in the list (the smallest number), 0 when the list is empty.
template <class Chr>
int ErrorListEntries<Chr>::OrmixErrorStatus() {
  int worst = 0;
  for (const ErrorEntry& e : rt().errors) {
    if (worst == 0 || (e.severity > 0 && e.severity < worst)) worst = e.severity;
  }
  return worst;
}

template <class Chr>
int ErrorListEntries<Chr>::OrmixErrorCount() {
  return static_cast<int>(rt().errors.size());
}

template <class Chr>
const Chr* ErrorListEntries<Chr>::OrmixErrorMessage(int error) {
  static std::basic_string<Chr> buffer;
  const ErrorEntry* e = entryAt(error);
  return e == nullptr ? nullptr : keepText(buffer, e->message);
}

template <class Chr>
int ErrorListEntries<Chr>::OrmixErrorSeverity(int error) {
  const ErrorEntry* e = entryAt(error);
  return e == nullptr ? 0 : e->severity;
}

template <class Chr>
const Chr* ErrorListEntries<Chr>::OrmixErrorCode(int error) {
  static std::basic_string<Chr> buffer;
  const ErrorEntry* e = entryAt(error);
  return e == nullptr ? nullptr : keepText(buffer, e->code);
}

template <class Chr>
const Chr* ErrorListEntries<Chr>::OrmixErrorCategory(int error) {
  static std::basic_string<Chr> buffer;
  const ErrorEntry* e = entryAt(error);
  return e == nullptr ? nullptr : keepText(buffer, e->category);
}

template <class Chr>
int ErrorListEntries<Chr>::OrmixErrorNumberOfLocations(int error) {
  const ErrorEntry* e = entryAt(error);
  return e == nullptr ? 0 : static_cast<int>(e->locations.size());
}

template <class Chr>
const Chr* ErrorListEntries<Chr>::OrmixErrorFilename(int error) {
  static std::basic_string<Chr> buffer;
  const ErrorEntry* e = entryAt(error);
  return e == nullptr ? nullptr : keepText(buffer, e->file);
}

template <class Chr>
const Chr* ErrorListEntries<Chr>::OrmixErrorNode(int error, int location) {
  static std::basic_string<Chr> buffer;
  const ErrorLocation* l = locationAt(error, location);
  return l == nullptr ? nullptr : keepText(buffer, l->node);
}

template <class Chr>
const Chr* ErrorListEntries<Chr>::OrmixErrorAttributeName(int error, int location) {
  static std::basic_string<Chr> buffer;
  const ErrorLocation* l = locationAt(error, location);
  return l == nullptr ? nullptr : keepText(buffer, l->attribute);
}

template <class Chr>
int ErrorListEntries<Chr>::OrmixErrorLine(int error, int location) {
  const ErrorLocation* l = locationAt(error, location);
  return l == nullptr ? 0 : l->line;
}

template <class Chr>
int ErrorListEntries<Chr>::OrmixErrorColumn(int error) {
  const ErrorEntry* e = entryAt(error);
  return e == nullptr ? 0 : e->column;
}

template <class Chr>
int ErrorListEntries<Chr>::OrmixErrorDelete(int error) {
  if (entryAt(error) == nullptr) return 0;
  rt().errors.erase(rt().errors.begin() + error);
  return 1;
}

template <class Chr>
int ErrorListEntries<Chr>::OrmixErrorClear() {
  rt().errors.clear();
  return 1;
}

template <class Chr>
int ErrorListEntries<Chr>::OrmixErrorRaise(int severity, const Chr* message, const Chr* code) {
  ErrorEntry entry;
  entry.severity = severity;
  entry.category = L"raised";
  if (!readText(message, entry.message, L"the error message")) return 0;
  if (code != nullptr && !readText(code, entry.code, L"the error code")) return 0;
  rt().errors.push_back(std::move(entry));
  return 1;
}

template struct ErrorListEntries<wchar_t>;
template struct ErrorListEntries<char>;

}  // namespace standin
