// Fuzz target: the stand-in runtime's model document loader, through its entry points.
//
// The input is the document text (a '{' is put in front when it does not start with one, so that
// it is never taken as a file path). Opening either succeeds or fails with code 109 and a
// message. A model that opened is walked from every root, a data handle is made for every node
// that names an identifier and its values are iterated, so that what the loader built is used
// too; then the project is closed. No handle may be left alive.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "ormix_capi.h"
#include "standin_inspect.h"
#include "text.h"

using Str = ormix_capi::HostStringT<wchar_t>;
using Val = ormix_capi::HostValueT<wchar_t>;

// The wide entry points of the stand-in's 3.14 flavour, linked into this target.
extern "C" {
int OrmixProjectOpenW(const wchar_t* command, int* project);
int OrmixProjectClose(int project, int flags);
int OrmixAPILastErrorW(int* code, wchar_t* message, int length);
int OrmixMeRootCount(int* count);
int OrmixMeOpenRoot(int root, int* node);
int OrmixMeFirst(int node, int* first);
int OrmixMeNext(int node, int* next);
int OrmixMeType(int node, int* type);
int OrmixMeRelativeNameW(int node, int relative, Str* name);
int OrmixIdentifierHandleCreateW(const wchar_t* name, void* domain, void* slicing, int flags, int* handle);
int OrmixIdentifierHandleDelete(int handle);
int OrmixAttributeDimension(int handle, int* dimension, int* second);
int OrmixValueCard(int handle, int* card);
int OrmixValueNextW(int handle, int* tuple, Val* value);
int OrmixValueResetHandle(int handle);
}

namespace {

constexpr int kModelLoadError = 109;
constexpr int kMaxTuple = 32;
// Nodes visited per input: "ref" nodes can repeat subtrees, so a small document may name a very
// large tree.
constexpr int kMaxNodes = 5000;
int nodesLeft = 0;

std::wstring nodeName(int node) {
  std::vector<wchar_t> buffer(256);
  Str name{static_cast<std::int32_t>(buffer.size()), 0, buffer.data()};
  if (OrmixMeRelativeNameW(node, 0, &name) != 1) return {};
  if (name.length > static_cast<std::int32_t>(buffer.size())) {
    buffer.resize(static_cast<std::size_t>(name.length));
    name = Str{static_cast<std::int32_t>(buffer.size()), 0, buffer.data()};
    if (OrmixMeRelativeNameW(node, 0, &name) != 1) return {};
  }
  return std::wstring(buffer.data());
}

// Makes a data handle for an identifier node and reads its values, then deletes the handle.
void useIdentifier(const std::wstring& name) {
  int handle = 0;
  if (OrmixIdentifierHandleCreateW(name.c_str(), nullptr, nullptr, 0, &handle) != 1) return;
  int dimension = 0, second = 0, card = 0;
  OrmixAttributeDimension(handle, &dimension, &second);
  FUZZ_CHECK(dimension >= 0);
  OrmixValueCard(handle, &card);
  FUZZ_CHECK(card >= 0);
  if (dimension <= kMaxTuple) {
    int tuple[kMaxTuple] = {};
    std::vector<wchar_t> text(1024);
    int seen = 0;
    OrmixValueResetHandle(handle);
    for (;;) {
      Val value{};
      value.text.length = static_cast<std::int32_t>(text.size());
      value.data = text.data();
      if (OrmixValueNextW(handle, tuple, &value) != 1) break;
      FUZZ_CHECK(++seen <= card);
    }
  }
  FUZZ_CHECK(OrmixIdentifierHandleDelete(handle) == 1);
}

void walk(int node, int depth) {
  if (depth > 64 || --nodesLeft < 0) return;
  int type = 0;
  if (OrmixMeType(node, &type) == 1 && type != 90 && type != 91 && type != 92 && type != 100) {
    const std::wstring name = nodeName(node);
    if (!name.empty()) useIdentifier(name);
  }
  int child = 0;
  if (OrmixMeFirst(node, &child) != 1) return;
  while (child != 0 && nodesLeft > 0) {
    walk(child, depth + 1);
    int next = 0;
    if (OrmixMeNext(child, &next) != 1) break;
    child = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring text = standin::fromUtf8OrReplace(std::string_view(reinterpret_cast<const char*>(data), size));
  nodesLeft = kMaxNodes;
  if (text.empty() || text[0] != L'{') text.insert(0, 1, L'{');

  int project = 0;
  if (OrmixProjectOpenW(text.c_str(), &project) != 1) {
    int code = 0;
    wchar_t message[4096];
    OrmixAPILastErrorW(&code, message, 4096);
    FUZZ_CHECK(code == kModelLoadError);
    FUZZ_CHECK(message[0] != L'\0');
    FUZZ_CHECK(standin_live_handles(STANDIN_HANDLES_PROJECT) == 0);
    standin_reset_counts();
    return 0;
  }
  int roots = 0;
  FUZZ_CHECK(OrmixMeRootCount(&roots) == 1 && roots >= 1);
  for (int root = 0; root < roots; ++root) {
    int node = 0;
    if (OrmixMeOpenRoot(root, &node) == 1) walk(node, 0);
  }
  FUZZ_CHECK(standin_live_handles(STANDIN_HANDLES_ALL) == 0);
  FUZZ_CHECK(OrmixProjectClose(project, 0) == 1);
  FUZZ_CHECK(standin_live_handles(STANDIN_HANDLES_PROJECT) == 0);
  // The journal keeps what each call allocated; emptied, every input frees what it allocated and
  // libFuzzer's leak check stays quiet (and fast).
  standin_reset_counts();
  return 0;
}
