// The model-editor tree: roots, children, node types and names, hidden libraries, duplicate
// children, attributes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "standin_fixture.h"

namespace standin_test {
namespace {

using ormix_capi::HostStringT;
using ormix_capi::kErrBadHandle;
using ormix_capi::kErrInvalidArgument;
using ormix_capi::kErrNotAccessible;
using ormix_capi::kWalkBeginCode;
using ormix_capi::kWalkEndCode;

// Helpers over the node calls; each EXPECTs a status of 1, so a refused call fails the test but
// still returns a value.
class ModelTree : public WideHostTest {
 protected:
  // With relative 0 the name carries its library prefix ("Secret::Vault"); passing the library's
  // node gives the bare name ("Vault").
  std::wstring relativeName(int node, int relative = 0) {
    wchar_t buffer[256] = {};
    HostStringT<wchar_t> rec{256, 0, buffer};
    EXPECT_EQ(api.OrmixMeRelativeName(node, relative, &rec), 1) << utf8(errorText());
    return buffer;
  }
  int root(int number) {
    // Stays -1 if the call writes nothing; the walk codes give back node 0.
    int node = -1;
    EXPECT_EQ(api.OrmixMeOpenRoot(number, &node), 1) << utf8(errorText());
    return node;
  }
  std::vector<int> children(int node) {
    std::vector<int> out;
    int child = 0;
    EXPECT_EQ(api.OrmixMeFirst(node, &child), 1);
    // Follows siblings until Next gives 0; the cap of 100 ends the loop if the chain never reaches
    // 0.
    while (child != 0 && out.size() < 100) {
      out.push_back(child);
      EXPECT_EQ(api.OrmixMeNext(child, &child), 1);
    }
    return out;
  }
  // Walks the tree as the system does: name and type of every node, depth first, not descending
  // into procedures.
  void walk(int node, std::vector<std::pair<std::wstring, int>>& seen) {
    int type = 0;
    const int status = api.OrmixMeType(node, &type);
    // A node whose type is refused is recorded with its negated error code; `type` then stays 0,
    // so its children are still walked, which is how Secret::Vault shows up under Secret.
    seen.emplace_back(relativeName(node), status == 1 ? type : -errorCode());
    // Type 100 is what the procedures have in the expected list; their children are not visited.
    if (type == 100) return;
    for (int child : children(node)) walk(child, seen);
  }
};

TEST_F(ModelTree, WalkGivesEveryNodeWithItsTypeAndLibraryPrefix) {
  int count = 0;
  ASSERT_EQ(api.OrmixMeRootCount(&count), 1);
  // The model has three roots: Transport, Lib and Secret.
  EXPECT_EQ(count, 3);
  // The begin and end codes give node 0 and bracket the walk of all roots, as the system does.
  EXPECT_EQ(root(kWalkBeginCode), 0);
  std::vector<std::pair<std::wstring, int>> seen;
  for (int r = 0; r < count; ++r) walk(root(r), seen);
  EXPECT_EQ(root(kWalkEndCode), 0);

  const std::vector<std::pair<std::wstring, int>> expected = {{L"Transport", 90},
                                                              {L"Data", 91},
                                                              {L"Cities", 1},
                                                              {L"Ports", 1},
                                                              {L"Fixed", 1},
                                                              {L"Days", 1},
                                                              {L"Months", 1},
                                                              {L"i", 4},
                                                              {L"j", 4},
                                                              {L"p", 4},
                                                              {L"t", 4},
                                                              {L"Distance", 10},
                                                              {L"Trucks", 10},
                                                              {L"Factor", 10},
                                                              {L"Load", 10},
                                                              {L"Hub", 11},
                                                              {L"StartDay", 11},
                                                              {L"Label", 12},
                                                              {L"LastNote", 12},
                                                              {L"Flow", 20},
                                                              {L"Balance", 30},
                                                              {L"ExposedIdentifiers", 1},
                                                              {L"ScaleDistances", 100},
                                                              {L"Broken", 100},
                                                              {L"FactorResult", 100},
                                                              {L"Lib", 92},
                                                              {L"Lib::LibRate", 10},
                                                              {L"Secret", -kErrNotAccessible},
                                                              {L"Secret::Vault", 1}};
  EXPECT_EQ(seen, expected);

  // The walk codes are in the journal.
  bool begin = false, end = false;
  // The journal lines record the roots as -1000 and -1001, so these are the values the begin and
  // end codes were passed as.
  for (int i = 0; i < api.journal_size(); ++i) {
    begin = begin || api.journal(i) == "OrmixMeOpenRoot(root=-1000, node=ptr) -> 1";
    end = end || api.journal(i) == "OrmixMeOpenRoot(root=-1001, node=ptr) -> 1";
  }
  EXPECT_TRUE(begin && end);
}

TEST_F(ModelTree, HiddenLibraryAnswers202ButKeepsItsChildrenReachable) {
  // Root 2 is the hidden Secret library.
  const int secret = root(2);
  int type = 0;
  EXPECT_EQ(api.OrmixMeType(secret, &type), 0);
  EXPECT_EQ(api.lastError(), std::make_pair(kErrNotAccessible, std::wstring(L"Library 'Secret' is not accessible")));
  const std::vector<int> kids = children(secret);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(api.OrmixMeType(kids[0], &type), 1);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(relativeName(kids[0]), L"Secret::Vault");
  // Relative to the library node the prefix is dropped.
  EXPECT_EQ(relativeName(kids[0], secret), L"Vault");
  // Its data is reachable by either name.
  const int h = handle(L"Secret::Vault");
  EXPECT_EQ(nameOf(h), L"Secret::Vault");
  EXPECT_EQ(card(h), 1);
  drop(h);
  // The short name reaches the same data; the handle is dropped at once.
  drop(handle(L"Vault"));
}

TEST_F(ModelTree, DuplicateChildFromRefIsHandedOutAgainInItsPlace) {
  // Replaces the fixture's project with one where a ref makes A appear a second time among the
  // children.
  api.OrmixProjectClose(project, 0);
  ASSERT_EQ(api.OrmixProjectOpen(LR"({"children": [{"kind": "set", "name": "A"}, {"kind": "set", "name": "B"},
                                      {"kind": "ref", "name": "A"}, {"kind": "set", "name": "C"}]})",
                                 &project),
            1)
      << utf8(errorText());
  const std::vector<int> kids = children(root(0));
  ASSERT_EQ(kids.size(), 4u);
  // The ref yields the same node as the first A, at its own place in the order, between B and C.
  EXPECT_EQ(kids[0], kids[2]);
  EXPECT_EQ(relativeName(kids[1]), L"B");
  EXPECT_EQ(relativeName(kids[3]), L"C");
  int next = -1;
  EXPECT_EQ(api.OrmixMeNext(kids[3], &next), 1);
  // After the last child, Next gives 0.
  EXPECT_EQ(next, 0);
}

TEST_F(ModelTree, LeavesHaveNoChildrenAndRootsNoSiblings) {
  int first = -1, next = -1, parent = -1;
  // Data is the first child of root 0, and Cities is the first child of Data.
  const int data = children(root(0))[0];
  const int cities = children(data)[0];
  EXPECT_EQ(api.OrmixMeFirst(cities, &first), 1);
  EXPECT_EQ(first, 0);
  // Roots are reached by number, so a root has no next sibling.
  EXPECT_EQ(api.OrmixMeNext(root(0), &next), 1);
  EXPECT_EQ(next, 0);
  EXPECT_EQ(api.OrmixMeParent(cities, &parent), 1);
  EXPECT_EQ(parent, data);
  // A procedure is a leaf of the tree.
  const int procedure = children(root(0))[1];
  EXPECT_EQ(relativeName(procedure), L"ScaleDistances");
  EXPECT_EQ(api.OrmixMeFirst(procedure, &first), 1);
  EXPECT_EQ(first, 0);
}

TEST_F(ModelTree, BadNodesAndRootsAreRefused) {
  int node = 0, type = 0;
  struct Case {
    const char* what;
    std::function<int()> call;
    int code;
    std::wstring message;
  };
  // A root number out of range names the count in the message; 0 is not a node number either.
  const std::vector<Case> cases = {
      {"root beyond the count", [&] { return api.OrmixMeOpenRoot(3, &node); }, kErrInvalidArgument,
       L"There is no root number 3 (the model has 3)"},
      {"negative root", [&] { return api.OrmixMeOpenRoot(-1, &node); }, kErrInvalidArgument,
       L"There is no root number -1 (the model has 3)"},
      {"null node place", [&] { return api.OrmixMeOpenRoot(0, nullptr); }, kErrInvalidArgument,
       L"No place for the root node was given"},
      {"unknown node", [&] { return api.OrmixMeType(999999, &type); }, kErrBadHandle,
       L"Invalid model-editor node 999999"},
      {"data handle as node", [&] { return api.OrmixMeFirst(0, &node); }, kErrBadHandle,
       L"Invalid model-editor node 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(api.lastError(), std::make_pair(c.code, c.message));
  }
}

TEST_F(ModelTree, AttributesComeFromTheDocumentAndCanBeSetAndCut) {
  const int data = children(root(0))[0];
  wchar_t buffer[64] = {};
  HostStringT<wchar_t> rec{64, 0, buffer};
  // The length of 9 counts the 8 letters of "the data" plus the terminating null.
  ASSERT_EQ(api.OrmixMeGetAttribute(data, 1, &rec), 1);
  EXPECT_EQ(std::wstring(buffer), L"the data");
  EXPECT_EQ(rec.length, 9);
  // An attribute the node does not have reads as empty text.
  rec = {64, 0, buffer};
  // A missing attribute still succeeds, with length 1 for the null alone.
  ASSERT_EQ(api.OrmixMeGetAttribute(data, 99, &rec), 1);
  EXPECT_EQ(std::wstring(buffer), L"");
  EXPECT_EQ(rec.length, 1);

  const std::wstring longText(600, L'x');
  ASSERT_EQ(api.OrmixMeSetAttribute(data, 5, longText.c_str()), 1);
  rec = {64, 0, buffer};
  ASSERT_EQ(api.OrmixMeGetAttribute(data, 5, &rec), 1);
  // The length reports the full text plus its null (601), while the 64-wide buffer holds 63
  // letters and a null.
  EXPECT_EQ(rec.length, 601);
  EXPECT_EQ(std::wstring(buffer), std::wstring(63, L'x'));

  int numbers[8] = {}, count = 0;
  ASSERT_EQ(api.OrmixMeAttributes(data, numbers, 8, &count), 1);
  // Setting attribute 5 added it to the two from the document, so the list reads 1, 2, 5.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::vector<int>(numbers, numbers + 3), (std::vector<int>{1, 2, 5}));
  rec = {64, 0, buffer};
  // The root node's attributes also come from the document.
  ASSERT_EQ(api.OrmixMeGetAttribute(root(0), 7, &rec), 1);
  EXPECT_EQ(std::wstring(buffer), L"model note");
}

TEST_F(ModelTree, NodesAreFoundByName) {
  int node = 0, exists = -1;
  ASSERT_EQ(api.OrmixMeOpenNode(L"Lib::LibRate", 0, &node), 1);
  EXPECT_EQ(relativeName(node), L"Lib::LibRate");
  EXPECT_EQ(api.OrmixMeNodeExists(L"Distance", 0, &exists), 1);
  EXPECT_EQ(exists, 1);
  // NodeExists succeeds for an absent name and reports it through `exists`, while OpenNode fails
  // with the unknown-name code.
  EXPECT_EQ(api.OrmixMeNodeExists(L"Nowhere", 0, &exists), 1);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(api.OrmixMeOpenNode(L"Nowhere", 0, &node), 0);
  EXPECT_EQ(api.lastError(), std::make_pair(ormix_capi::kErrUnknownName, std::wstring(L"No node is named 'Nowhere'")));
}

}  // namespace
}  // namespace standin_test
