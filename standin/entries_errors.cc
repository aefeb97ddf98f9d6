// Entry points of the runtime's error list.
#include <algorithm>
#include <string>

#include "entries_internal.h"

namespace standin {

using namespace ormix_capi;

// Numbered from 0 in the order they were raised.

namespace {

const RaisedError* raisedError(int error) {
  const auto& list = rt().raised;
  if (error < 0 || static_cast<std::size_t>(error) >= list.size()) {
    invalid(L"There is no raised error number " + std::to_wstring(error) + L" (there are " + std::to_wstring(list.size()) + L")");
    return nullptr;
  }
  return &list[static_cast<std::size_t>(error)];
}

}  // namespace

template <class Chr>
int ErrorListEntries<Chr>::OrmixErrorStatus() {
  int worst = 0;
  for (const RaisedError& e : rt().raised) worst = std::max(worst, e.severity);
  return worst;
}

template <class Chr>
int ErrorListEntries<Chr>::OrmixErrorCount() {
  return static_cast<int>(rt().raised.size());
}

template <class Chr>
const Chr* ErrorListEntries<Chr>::OrmixErrorMessage(int error) {
  static std::basic_string<Chr> buffer;
  const RaisedError* e = raisedError(error);
  return e == nullptr ? nullptr : keepText(buffer, e->message);
}

template <class Chr>
int ErrorListEntries<Chr>::OrmixErrorSeverity(int error) {
  const RaisedError* e = raisedError(error);
  return e == nullptr ? 0 : e->severity;
}

template <class Chr>
const Chr* ErrorListEntries<Chr>::OrmixErrorCode(int error) {
  static std::basic_string<Chr> buffer;
  const RaisedError* e = raisedError(error);
  return e == nullptr ? nullptr : keepText(buffer, e->code);
}

template <class Chr>
const Chr* ErrorListEntries<Chr>::OrmixErrorCategory(int error) {
  static std::basic_string<Chr> buffer;
  return raisedError(error) == nullptr ? nullptr : keepText(buffer, L"raised");
}

template <class Chr>
int ErrorListEntries<Chr>::OrmixErrorNumberOfLocations(int error) {
  raisedError(error);
  return 0;
}

template <class Chr>
const Chr* ErrorListEntries<Chr>::OrmixErrorFilename(int error) {
  static std::basic_string<Chr> buffer;
  return raisedError(error) == nullptr ? nullptr : keepText(buffer, Text());
}

template <class Chr>
const Chr* ErrorListEntries<Chr>::OrmixErrorNode(int error, int) {
  static std::basic_string<Chr> buffer;
  return raisedError(error) == nullptr ? nullptr : keepText(buffer, Text());
}

template <class Chr>
const Chr* ErrorListEntries<Chr>::OrmixErrorAttributeName(int error, int) {
  static std::basic_string<Chr> buffer;
  return raisedError(error) == nullptr ? nullptr : keepText(buffer, Text());
}

template <class Chr>
int ErrorListEntries<Chr>::OrmixErrorLine(int error, int) {
  raisedError(error);
  return 0;
}

template <class Chr>
int ErrorListEntries<Chr>::OrmixErrorColumn(int error) {
  raisedError(error);
  return 0;
}

template <class Chr>
int ErrorListEntries<Chr>::OrmixErrorDelete(int error) {
  if (raisedError(error) == nullptr) return 0;
  rt().raised.erase(rt().raised.begin() + error);
  return 1;
}

template <class Chr>
int ErrorListEntries<Chr>::OrmixErrorClear() {
  rt().raised.clear();
  return 1;
}

template <class Chr>
int ErrorListEntries<Chr>::OrmixErrorRaise(int severity, const Chr* message, const Chr* code) {
  Text m, c;
  if (!readText(message, m, L"the error message")) return 0;
  if (code != nullptr && !readText(code, c, L"the error code")) return 0;
  rt().raised.push_back({severity, std::move(m), std::move(c)});
  return 1;
}

template struct ErrorListEntries<wchar_t>;
template struct ErrorListEntries<char>;

}  // namespace standin
