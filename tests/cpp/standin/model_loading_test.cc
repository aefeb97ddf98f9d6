// Opening projects: documents inline and from files, and the 109 messages of documents that do
// not load.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "standin_fixture.h"

namespace standin_test {
namespace {

using ormix_capi::kErrBadHandle;
using ormix_capi::kErrModelLoad;
using ormix_capi::kErrNoProject;

// "line L, column C" of the first occurrence of `marker` in `text`.
std::string positionOf(const std::string& text, const std::string& marker) {
  const std::size_t at = text.find(marker);
  EXPECT_NE(at, std::string::npos) << marker;
  int line = 1, column = 1;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The name is appended straight to TempDir(), and binary mode writes the bytes unchanged, so the
// positions that positionOf computes from the same content match the file.
std::string writeFile(const std::string& name, const std::string& content) {
  const std::string path = ::testing::TempDir() + name;
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

class ModelLoading : public ::testing::Test {
 protected:
  HostApi<wchar_t>& api = wideApi();
  void TearDown() override {
    // Leave no project open for the next test.
    int p = 0;
    // Opening "{}" replaces whatever project a test left open, and closing it then leaves none; a
    // status of 1 means the open succeeded.
    if (api.OrmixProjectOpen(L"{}", &p) == 1) api.OrmixProjectClose(p, 0);
  }
  // Opens `text`; returns the status and leaves the message in `message`.
  int open(const std::string& text, std::string& message) {
    int project = 0;
    // The message is read from lastError() even when the open succeeds, so callers should only
    // rely on it after a 0 status.
    const int status = api.OrmixProjectOpen(txt<wchar_t>(text.c_str()).c_str(), &project);
    message = utf8(api.lastError().second);
    return status;
  }
};

// One failing document: `what` labels the trace, and every text in `says` must occur somewhere in
// the message.
struct BrokenDocument {
  const char* what;
  std::string text;
  std::string marker;  // where the complaint points; empty for parse errors
  std::vector<std::string> says;
};

std::vector<BrokenDocument> brokenDocuments() {
  // Declares set Cities with elements A and B and index i over it; several cases splice this in as
  // their first children.
  const std::string cities = R"({"kind": "set", "name": "Cities", "elements": ["A", "B"]},
    {"kind": "index", "name": "i", "set": "Cities"})";
  // In the first case the '}' sits on the second line after a space, "children" in quotes, ':' and
  // a space and '[', which puts it at column 15, the position the expected text names.
  return {
      {"syntax error",
       "{\"name\": \"X\",\n \"children\": [}",
       "",
       {"parse error at line 2, column 15", "syntax error"}},
      {"not an object", "{\"a\": 1} x", "", {"parse error"}},
      {"unknown element in data",
       "{\"children\": [" + cities +
           ",\n    {\"kind\": \"parameter\", \"name\": \"P\", \"indices\": [\"i\"], \"data\": [[[\"Rome\"], 1]]}]}",
       "\"Rome\"",
       {"element 'Rome'", "parameter 'P'", "not in set 'Cities'", "index 'i'"}},
      {"unknown key",
       "{\"children\": [\n  {\"kind\": \"set\", \"name\": \"Ports\", \"subsetof\": \"Cities\"}]}",
       "\"subsetof\"",
       {"unknown key \"subsetof\"", "set 'Ports'"}},
      {"unknown kind",
       "{\"children\": [{\"kind\": \"sett\", \"name\": \"S\"}]}",
       "\"sett\"",
       {"unknown node kind \"sett\""}},
      {"name declared twice",
       "{\"children\": [" + cities + ",\n {\"kind\": \"set\", \"name\": \"Cities\"}]}",
       "{\"kind\": \"set\", \"name\": \"Cities\"}]",
       {"the name 'Cities' is declared twice"}},
      {"subset element outside its superset",
       "{\"children\": [" + cities +
           ", {\"kind\": \"set\", \"name\": \"S\", \"subsetOf\": \"Cities\", \"elements\": [\"A\", \"Z\"]}]}",
       "\"Z\"",
       {"element 'Z' of set 'S' is not in set 'Cities'"}},
      {"element listed twice",
       "{\"children\": [{\"kind\": \"set\", \"name\": \"S\", \"elements\": [\"A\", \"A\"]}]}",
       "\"A\"]",
       {"element 'A' is listed twice in set 'S'"}},
      {"subsets in a cycle",
       "{\"children\": [{\"kind\": \"set\", \"name\": \"S\", \"subsetOf\": \"T\"}, {\"kind\": \"set\", \"name\": \"T\", \"subsetOf\": \"S\"}]}",
       "\"T\"}",
       {"makes a cycle of subsets"}},
      {"calendar unit",
       "{\"children\": [{\"kind\": \"calendar\", \"name\": \"C\", \"begin\": \"2024-01-01\", \"end\": \"2024-02-01\", \"unit\": \"fortnight\"}]}",
       "\"fortnight\"",
       {"\"unit\" of calendar 'C' must be one of year, month, week, day, hour, minute, second"}},
      {"impossible calendar date",
       "{\"children\": [{\"kind\": \"calendar\", \"name\": \"C\", \"begin\": \"2024-02-30\", \"end\": \"2024-03-01\", \"unit\": \"day\"}]}",
       "\"2024-02-30\"",
       {"\"begin\" of calendar 'C' must be a valid date"}},
      {"calendar ending before it begins",
       "{\"children\": [{\"kind\": \"calendar\", \"name\": \"C\", \"begin\": \"2024-03-01\", \"end\": \"2024-02-01\", \"unit\": \"day\"}]}",
       "\"2024-02-01\"",
       {"\"end\" of calendar 'C' lies before its \"begin\""}},
      {"index of an undeclared set",
       "{\"children\": [{\"kind\": \"index\", \"name\": \"i\", \"set\": \"Nowhere\"}]}",
       "\"Nowhere\"",
       {"\"set\" of index 'i' names 'Nowhere', which is not declared"}},
      {"set used as an index",
       "{\"children\": [" + cities + ", {\"kind\": \"parameter\", \"name\": \"P\", \"indices\": [\"Cities\"]}]}",
       "\"Cities\"]",
       {"index 'Cities' of parameter 'P' is not declared as an index"}},
      {"fractional integer default",
       "{\"children\": [{\"kind\": \"parameter\", \"name\": \"P\", \"storage\": \"integer\", \"default\": 1.5}]}",
       "1.5",
       {"\"default\" of parameter 'P' must be a whole number"}},
      {"tuple of the wrong length",
       "{\"children\": [" + cities +
           ", {\"kind\": \"parameter\", \"name\": \"P\", \"indices\": [\"i\"], \"data\": [[[\"A\", \"B\"], 1]]}]}",
       "[\"A\", \"B\"], 1]",
       {"a tuple of the data of parameter 'P' must list 1 element name(s)"}},
      {"element value outside the range",
       "{\"children\": [" + cities +
           ", {\"kind\": \"elementParameter\", \"name\": \"E\", \"range\": \"Cities\", \"data\": [[[], \"Q\"]]}]}",
       "\"Q\"",
       {"value 'Q' of element parameter 'E' is not in set 'Cities'"}},
      {"ref without an earlier sibling",
       "{\"children\": [{\"kind\": \"ref\", \"name\": \"Later\"}, {\"kind\": \"set\", \"name\": \"Later\"}]}",
       "{\"kind\": \"ref\"",
       {"ref 'Later' names no earlier node"}},
      {"store into an indexed identifier",
       "{\"children\": [" + cities +
           ", {\"kind\": \"parameter\", \"name\": \"P\", \"indices\": [\"i\"]},"
           " {\"kind\": \"procedure\", \"name\": \"Run\", \"arguments\": [{\"name\": \"x\", \"storage\": \"double\"}],"
           " \"body\": [{\"store\": \"x\", \"into\": \"P\"}]}]}",
       "\"P\"}",
       {"\"into\" of an action of procedure 'Run' names 'P', which is not a scalar"}},
      {"work out of range",
       "{\"children\": [{\"kind\": \"procedure\", \"name\": \"Run\", \"body\": [{\"work\": -1}]}]}",
       "-1",
       {"\"work\" of an action of procedure 'Run' must be a number of milliseconds from 0 to 3600000"}},
      {"warning that is not a text",
       "{\"children\": [{\"kind\": \"procedure\", \"name\": \"Run\", \"body\": [{\"warn\": 5}]}]}",
       "5}",
       {"\"warn\" of an action of procedure 'Run' must be a text"}},
      {"action without a known key",
       "{\"children\": [{\"kind\": \"procedure\", \"name\": \"Run\", \"body\": [{\"nap\": 5}]}]}",
       "{\"nap\"",
       {"an action of procedure 'Run' must have one of the keys store, sum, scale, sleep, work, hang, warn, fail"}},
      {"element argument without a range",
       "{\"children\": [{\"kind\": \"procedure\", \"name\": \"Run\", \"arguments\": [{\"name\": \"e\", \"storage\": \"element\"}]}]}",
       "{\"name\": \"e\"",
       {"argument 'e' of procedure 'Run' has no \"range\""}},
      {"exposed set that is a parameter",
       "{\"exposed\": \"P\", \"children\": [{\"kind\": \"parameter\", \"name\": \"P\"}]}",
       "\"P\", \"children\"",
       {"\"exposed\" of the model document names 'P', which is not a set"}},
  };
}

// Each broken document must return 0, report the model-load code, start with the fixed prefix,
// point at its marker and contain each expected fragment; SCOPED_TRACE names the failing case.
TEST_F(ModelLoading, DocumentsThatDoNotLoadName109WithPlaceAndCause) {
  for (const BrokenDocument& c : brokenDocuments()) {
    SCOPED_TRACE(c.what);
    std::string message;
    EXPECT_EQ(open(c.text, message), 0);
    EXPECT_EQ(api.lastError().first, kErrModelLoad);
    // rfind with start 0 only tries a match at position 0, so a result of 0 means the message
    // starts with the prefix.
    EXPECT_EQ(message.rfind("Cannot load the model document: ", 0), 0u) << message;
    if (!c.marker.empty()) {
      // Only the first occurrence of the marker counts, so markers carry extra text to pick the
      // right place: in "name declared twice" the trailing "]" skips the Cities declared in
      // `cities` and lands on the second one.
      EXPECT_NE(message.find(positionOf(c.text, c.marker) + ": "), std::string::npos) << message;
    }
    for (const std::string& part : c.says) EXPECT_NE(message.find(part), std::string::npos) << message;
  }
}

// Every proper prefix, from the empty text up to one byte short, must fail with the model-load
// code; ASSERT stops at the first bad length, which is printed.
TEST_F(ModelLoading, EveryTruncationOfAGoodDocumentFailsCleanly) {
  const std::string text = kTransportModel;
  for (std::size_t length = 0; length < text.size(); ++length) {
    int project = 0;
    const std::wstring part = txt<wchar_t>(text.substr(0, length).c_str());
    ASSERT_EQ(api.OrmixProjectOpen(part.c_str(), &project), 0) << length;
    ASSERT_EQ(api.lastError().first, kErrModelLoad) << length;
  }
  int project = 0;
  // The whole document must load, so the failures above come from the truncation and not from the
  // document itself.
  EXPECT_EQ(api.OrmixProjectOpen(txt<wchar_t>(kTransportModel).c_str(), &project), 1);
}

TEST_F(ModelLoading, DeepNestingIsRefusedWithoutCrashing) {
  // The attributes value is 100000 nested arrays; the expected text only complains that it is not
  // an object, and names the model 'Model' although the document gives no name.
  std::string deepArrays = "{\"attributes\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  std::string message;
  EXPECT_EQ(open(deepArrays, message), 0);
  EXPECT_NE(message.find("\"attributes\" of model 'Model' must be an object"), std::string::npos) << message;

  std::string sections;
  // Each pass opens one section named S0, S1, ... whose children array stays open; the 150 closers
  // below end them, giving 150 levels, above the 100 that the expected message allows.
  for (int i = 0; i < 150; ++i)
    sections += "{\"kind\": \"section\", \"name\": \"S" + std::to_string(i) + "\", \"children\": [";
  for (int i = 0; i < 150; ++i) sections += "]}";
  sections = "{\"children\": [" + sections + "]}";
  EXPECT_EQ(open(sections, message), 0);
  EXPECT_NE(message.find("sections are nested more than 100 deep"), std::string::npos) << message;
}

// A project may also be opened from a file path; on failure the streamed text shows the loader's
// message.
TEST_F(ModelLoading, FilesAreReadByPathAndTheirFaultsNameTheFile) {
  const std::string good = writeFile("standin_good.json", kTransportModel);
  int project = 0;
  EXPECT_EQ(api.OrmixProjectOpen(txt<wchar_t>(good.c_str()).c_str(), &project), 1) << utf8(api.lastError().second);

  struct Case {
    const char* what;
    std::string content;  // written to the file unless `missing`
    std::string says;
    std::string marker;
    // When set, the path below is never written, so the open must fail to read it.
    bool missing = false;
  };
  const std::vector<Case> cases = {
      {"empty file", "", "the document is empty", ""},
      {"blank file", " \n\t\n", "the document is empty", ""},
      {"bad UTF-8", "{\"name\": \"\xff\"}", "parse error at line 1, column", ""},
      {"not an object", "[1, 2]", "the document must be a JSON object", ""},
      {"unknown set", "{\n\"children\": [{\"kind\": \"set\", \"name\": \"S\", \"subsetOf\": \"T\"}]}",
       "\"subsetOf\" of set 'S' names 'T', which is not declared", "\"T\""},
      {"missing file", "", "the file cannot be read (No such file or directory)", "", true},
  };
  // Gives each written file its own name; it only advances for cases that write a file.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.missing ? ::testing::TempDir() + "standin_no_such_file.json"
                                       : writeFile("standin_case" + std::to_string(n++) + ".json", c.content);
    EXPECT_EQ(api.OrmixProjectOpen(txt<wchar_t>(path.c_str()).c_str(), &project), 0);
    const auto [code, wideMessage] = api.lastError();
    const std::string message = utf8(wideMessage);
    EXPECT_EQ(code, kErrModelLoad);
    // Unlike inline documents, file errors quote the path in the prefix.
    EXPECT_EQ(message.rfind("Cannot load the model from '" + path + "': ", 0), 0u) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    if (!c.marker.empty()) {
      EXPECT_NE(message.find(positionOf(c.content, c.marker) + ": "), std::string::npos) << message;
    }
    // Removes the file written for this case; the missing path was never created.
    if (!c.missing) std::remove(path.c_str());
  }
  std::remove(good.c_str());
}

// A second open replaces the first project: the data handle made under the first is released, and
// the project count stays at one.
TEST_F(ModelLoading, OpeningAnotherProjectClosesTheFirstAndItsHandles) {
  int first = 0, second = 0, h = 0;
  ASSERT_EQ(api.OrmixProjectOpen(txt<wchar_t>(kTransportModel).c_str(), &first), 1);
  ASSERT_EQ(api.OrmixIdentifierHandleCreate(L"Distance", nullptr, nullptr, 0, &h), 1);
  EXPECT_EQ(api.live_handles(STANDIN_HANDLES_ALL), 1);

  ASSERT_EQ(api.OrmixProjectOpen(L"{\"children\": [{\"kind\": \"set\", \"name\": \"Other\"}]}", &second), 1);
  EXPECT_NE(first, second);
  EXPECT_EQ(api.live_handles(STANDIN_HANDLES_ALL), 0);
  EXPECT_EQ(api.live_handles(STANDIN_HANDLES_PROJECT), 1);
  // The old handle now counts as bad, and Distance is not in the new model.
  EXPECT_EQ(api.OrmixIdentifierHandleDelete(h), 0);
  EXPECT_EQ(api.lastError().first, kErrBadHandle);
  EXPECT_EQ(api.OrmixIdentifierHandleCreate(L"Distance", nullptr, nullptr, 0, &h), 0);  // the old model is gone

  EXPECT_EQ(api.OrmixProjectClose(first, 0), 1);  // an old project handle closes nothing
  EXPECT_EQ(api.live_handles(STANDIN_HANDLES_PROJECT), 1);
  // An unknown project number is refused with the bad-handle code, unlike the stale `first`, which
  // returns 1.
  EXPECT_EQ(api.OrmixProjectClose(second + 1000, 0), 0);
  EXPECT_EQ(api.lastError().first, kErrBadHandle);
  EXPECT_EQ(api.OrmixProjectClose(second, 0), 1);
  EXPECT_EQ(api.live_handles(STANDIN_HANDLES_PROJECT), 0);
  EXPECT_EQ(api.OrmixProjectClose(second, 0), 1);  // closing twice is harmless

  // A failed open leaves no project open.
  std::string message;
  ASSERT_EQ(api.OrmixProjectOpen(txt<wchar_t>(kTransportModel).c_str(), &first), 1);
  // "{" does not parse; the project opened just before must be gone afterwards, so the next call
  // reports that no project is open rather than finding Distance.
  EXPECT_EQ(open("{", message), 0);
  EXPECT_EQ(api.OrmixIdentifierHandleCreate(L"Distance", nullptr, nullptr, 0, &h), 0);
  EXPECT_EQ(api.lastError().first, kErrNoProject);
}

TEST_F(ModelLoading, EntryPointsWithoutAProjectFailWith108) {
  int p = 0;
  // Opening and closing an empty document ensures no project is open, whatever state came before.
  ASSERT_EQ(api.OrmixProjectOpen(L"{}", &p), 1);
  ASSERT_EQ(api.OrmixProjectClose(p, 0), 1);
  int h = 0, n = 0;
  EXPECT_EQ(api.OrmixIdentifierHandleCreate(L"X", nullptr, nullptr, 0, &h), 0);
  // Only this first check compares the full message; the two calls below check just the code.
  EXPECT_EQ(api.lastError(), std::make_pair(kErrNoProject, std::wstring(L"No project is open")));
  EXPECT_EQ(api.OrmixMeRootCount(&n), 0);
  EXPECT_EQ(api.lastError().first, kErrNoProject);
  EXPECT_EQ(api.OrmixSetIsCalendar(1), 0);
  EXPECT_EQ(api.lastError().first, kErrNoProject);
  // Some entry points need no project.
  EXPECT_EQ(api.OrmixErrorRaise(1, L"raised", L"ORMIX_FACTORY"), 1);
  // After OrmixErrorRaise returns 1, lastError() reports code 0.
  EXPECT_EQ(api.lastError().first, 0);
  EXPECT_EQ(api.OrmixErrorClear(), 1);
}

}  // namespace
}  // namespace standin_test
