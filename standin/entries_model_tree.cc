// Entry points of the model-editor tree: roots, nodes, names, types and attributes.
#include <algorithm>
#include <map>
#include <string>

#include "entries_internal.h"

namespace standin {

using namespace ormix_capi;

namespace {

// Looks a node up by its handle number; an unknown number sets a bad-handle error and yields null
// for the caller to return 0.
Node* nodeOf(int node) {
  Node* n = rt().model->findNode(node);
  if (n == nullptr) rt().fail(kErrBadHandle, L"Invalid model-editor node " + std::to_wstring(node));
  return n;
}

}  // namespace

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeRootCount(int* count) {
  if (count == nullptr) return invalid(L"No place for the root count was given");
  *count = static_cast<int>(rt().model->roots.size());
  return 1;
}

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeOpenRoot(int root, int* node) {
  if (node == nullptr) return invalid(L"No place for the root node was given");
  // The walk markers succeed with node 0 before the range check, so they never count as bad root
  // numbers.
  if (root == kWalkBeginCode || root == kWalkEndCode) {
    *node = 0;  // the walk markers are recorded in the journal and have no node
    return 1;
  }
  const auto& roots = rt().model->roots;
  if (root < 0 || static_cast<std::size_t>(root) >= roots.size()) {
    return invalid(L"There is no root number " + std::to_wstring(root) + L" (the model has " +
                   std::to_wstring(roots.size()) + L")");
  }
  *node = roots[static_cast<std::size_t>(root)]->handle;
  return 1;
}

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeOpenNode(const Chr* name, int, int* result) {
  if (result == nullptr) return invalid(L"No place for the node was given");
  Text text;
  if (!readText(name, text, L"the node name")) return 0;
  // The name must match a key of nodeByName exactly; the unnamed int argument is ignored.
  const auto it = rt().model->nodeByName.find(text);
  if (it == rt().model->nodeByName.end()) return rt().fail(kErrUnknownName, L"No node is named " + quote(text));
  *result = it->second->handle;
  return 1;
}

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeNodeExists(const Chr* name, int, int* exists) {
  if (exists == nullptr) return invalid(L"No place for the answer was given");
  Text text;
  if (!readText(name, text, L"the node name")) return 0;
  *exists = rt().model->nodeByName.count(text) != 0 ? 1 : 0;
  return 1;
}

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeCloseNode(int node) {
  // Closing only checks the handle; nodes stay owned by the model.
  return nodeOf(node) == nullptr ? 0 : 1;
}

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeName(int node, Str* name) {
  Node* n = nodeOf(node);
  return n == nullptr ? 0 : writeString(name, n->name, L"The name of node " + quote(n->qualified));
}

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeRelativeName(int node, int relative, Str* name) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  // Relative to the library that holds it, a node's name needs no prefix; otherwise it does.
  const Text& shown = relative != 0 && n->library != nullptr && n->library->handle == relative ? n->name : n->qualified;
  return writeString(name, shown, L"The name of node " + quote(n->qualified));
}

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeType(int node, int* type) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  if (type == nullptr) return invalid(L"No place for the type of node " + quote(n->qualified) + L" was given");
  // A hidden node fails with not-accessible even though its type is known, and `*type` is left
  // untouched.
  if (n->hidden) return rt().fail(kErrNotAccessible, L"Library " + quote(n->qualified) + L" is not accessible");
  *type = n->meType;
  return 1;
}

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeTypeFromOrmixType(int type) {
  switch (type) {
    // Root sets and subsets both map to the one set node type.
    case kTypeRootSet:
    case kTypeSubset: return kMeSet;
    case kTypeNumericParameter: return kMeNumericParameter;
    case kTypeElementParameter: return kMeElementParameter;
    case kTypeStringParameter: return kMeStringParameter;
    case kTypeVariable: return kMeVariable;
    case kTypeConstraint: return kMeConstraint;
    case kTypeIndex: return kMeIndex;
    // invalid returns 0, so an unknown type comes back as 0 with the last error set.
    default: return invalid(L"Unknown identifier type " + std::to_wstring(type));
  }
}

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeAttrFromOrmixAttr(int attribute) {
  // Attribute numbers are passed through unchanged.
  return attribute;
}

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeTypeName(int type, Str* name) {
  // Built once on first call; node types without an entry here fail as unknown.
  static const std::map<int, const wchar_t*> kNames = {{kMeSet, L"Set"},
                                                       {kMeIndex, L"Index"},
                                                       {kMeNumericParameter, L"Parameter"},
                                                       {kMeElementParameter, L"ElementParameter"},
                                                       {kMeStringParameter, L"StringParameter"},
                                                       {kMeVariable, L"Variable"},
                                                       {kMeConstraint, L"Constraint"},
                                                       {kMeModelRoot, L"Model"},
                                                       {kMeSection, L"Section"},
                                                       {kMeLibrary, L"Library"},
                                                       {kMeProcedure, L"Procedure"}};
  const auto it = kNames.find(type);
  if (it == kNames.end()) return invalid(L"Unknown node type " + std::to_wstring(type));
  return writeString(name, it->second, L"The name of node type " + std::to_wstring(type));
}

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeGetAttribute(int node, int attribute, Str* value) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  // An attribute the node lacks reads as empty text rather than an error.
  const auto it = n->attributes.find(attribute);
  return writeString(value, it == n->attributes.end() ? Text() : it->second,
                     L"Attribute " + std::to_wstring(attribute) + L" of node " + quote(n->qualified));
}

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeSetAttribute(int node, int attribute, const Chr* value) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  Text text;
  if (!readText(value, text, L"attribute " + std::to_wstring(attribute) + L" of node " + quote(n->qualified))) return 0;
  // Adds the attribute or replaces its text; the node's earlier value is dropped.
  n->attributes[attribute] = std::move(text);
  return 1;
}

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeAttributes(int node, int* attributes, int capacity, int* count) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  // A count place is required, and a null array is allowed only with capacity 0, so a caller can
  // ask for the count first.
  if (count == nullptr || capacity < 0 || (capacity > 0 && attributes == nullptr)) {
    return invalid(L"Invalid array for the attributes of node " + quote(n->qualified));
  }
  *count = static_cast<int>(n->attributes.size());
  int i = 0;
  for (const auto& [number, text] : n->attributes) {
    if (i >= capacity) break;
    attributes[i++] = number;
  }
  return 1;
}

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeAttributeName(int attribute, Str* name) {
  // No table of attribute names exists; every number gets the made-up name "Attribute" followed by
  // the number.
  return writeString(name, L"Attribute " + std::to_wstring(attribute),
                     L"The name of attribute " + std::to_wstring(attribute));
}

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeParent(int node, int* parent) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  if (parent == nullptr) return invalid(L"No place for the parent of node " + quote(n->qualified) + L" was given");
  *parent = n->parent != nullptr ? n->parent->handle : 0;
  return 1;
}

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeFirst(int node, int* first) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  if (first == nullptr) return invalid(L"No place for the first child of node " + quote(n->qualified) + L" was given");
  // Resetting the cursor starts the parent's walk afresh at its first child, which OrmixMeNext
  // relies on.
  n->cursor = 0;
  *first = n->children.empty() ? 0 : n->children.front()->handle;
  return 1;
}

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeNext(int node, int* next) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  if (next == nullptr) return invalid(L"No place for the next sibling of node " + quote(n->qualified) + L" was given");
  Node* parent = n->parent;
  // A node without a parent has no siblings, so the walk ends here with 0.
  if (parent == nullptr) {
    *next = 0;
    return 1;
  }
  // A node may stand twice among its parent's children (a ref); the parent remembers the place of
  // the child it handed out last, so that a walk goes on from there.
  const auto& children = parent->children;
  std::size_t at = parent->cursor;
  // The cursor is trusted only while it still points at this node; otherwise the first occurrence
  // is searched. With children A, B, A, C, the walk goes A, B, A, C: the second A is found at
  // cursor 2, whereas a search would return 0 and loop back to B.
  if (at >= children.size() || children[at] != n) {
    at = static_cast<std::size_t>(std::find(children.begin(), children.end(), n) - children.begin());
  }
  // When the node is not among the children at all, `at` is the size, the result is 0 and the
  // cursor moves past the end.
  parent->cursor = at + 1;
  *next = at + 1 < children.size() ? children[at + 1]->handle : 0;
  return 1;
}

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeIsRunnable(int node, int* runnable) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  if (runnable == nullptr) return invalid(L"No place for the answer was given");
  *runnable = n->procedure != nullptr ? 1 : 0;
  return 1;
}

template <class Chr>
int ModelTreeEntries<Chr>::OrmixMeIsReadOnly(int node, int* readonly) {
  Node* n = nodeOf(node);
  if (n == nullptr) return 0;
  if (readonly == nullptr) return invalid(L"No place for the answer was given");
  *readonly = n->hidden || (n->library != nullptr && n->library->hidden) ? 1 : 0;
  return 1;
}

template struct ModelTreeEntries<wchar_t>;
template struct ModelTreeEntries<char>;

}  // namespace standin
