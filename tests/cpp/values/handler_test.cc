// The buffered transfer handler, its element resolution and its domains against the stand-in.
#include "values/ormix_io_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/ormix_factory.h"
#include "support/standin_symbols.h"
#include "values/ormix_exception.h"

namespace {

using test_support::StandinInspection;
using Host = ormixifc_2_21::iOrmixT<wchar_t>;
using Handler = OrmixIOHandler<1024, 1024>;

// Passed unchanged to every handler and to every handle this suite creates directly, so both kinds
// of handle are opened with the same options.
constexpr int kFlags = 0x48;
// Larger than the 1024-value batch capacity of Handler, so reading or writing every element of Big
// has to cross at least one batch boundary.
constexpr int kBigSetSize = 1100;

// Builds the JSON element list of Big, with a comma before every entry but the first; for three
// elements it would be "e1","e2","e3". Element numbers follow this order, so "eN" is element N.
std::string bigSetElements() {
  std::string out;
  for (int i = 1; i <= kBigSetSize; ++i) out += (i > 1 ? "," : "") + std::string("\"e") + std::to_string(i) + "\"";
  return out;
}

// A small model: sets (root, subset, calendar, one of 1100 elements, one with long names),
// indices over them, scalar and indexed numeric, string and element parameters.
std::wstring modelDocument() {
  // a255 is exactly at the 255-character limit that elementForName accepts; b300 is longer, so
  // only nameForElement, which reads names whole, can reach it.
  const std::string a255(255, 'a');
  const std::string b300(300, 'b');
  // Weight's data is listed as e3, e1, e2 so that iteration can show it is delivered in tuple
  // order. Count has no data at all, which gives it a value count of 0.
  const std::string doc = R"({"name": "Values", "children": [
    {"kind": "set", "name": "Cities", "elements": ["Amsterdam", "Berlin", "Paris"]},
    {"kind": "set", "name": "Ports", "subsetOf": "Cities", "elements": ["Amsterdam"]},
    {"kind": "set", "name": "Big", "elements": [)" +
                          bigSetElements() + R"(]},
    {"kind": "set", "name": "Long", "elements": [")" +
                          a255 + R"(", ")" + b300 + R"("]},
    {"kind": "calendar", "name": "Days", "begin": "2024-01-01", "end": "2024-12-31", "unit": "day"},
    {"kind": "index", "name": "i", "set": "Cities"},
    {"kind": "index", "name": "b", "set": "Big"},
    {"kind": "index", "name": "t", "set": "Days"},
    {"kind": "parameter", "name": "Rate", "indices": [], "storage": "double", "data": [[[], 1.5]]},
    {"kind": "parameter", "name": "Weight", "indices": ["b"], "storage": "double",
     "data": [[["e3"], 3.5], [["e1"], 1.5], [["e2"], 2.5]]},
    {"kind": "parameter", "name": "Count", "indices": ["b"], "storage": "integer"},
    {"kind": "stringParameter", "name": "Label", "indices": ["i"]},
    {"kind": "stringParameter", "name": "Note", "indices": []},
    {"kind": "elementParameter", "name": "Hub", "indices": [], "range": "Cities"},
    {"kind": "elementParameter", "name": "Day", "indices": ["i"], "range": "Days"}
  ]})";
  // Widening one char at a time is correct only because the document is plain ASCII.
  return std::wstring(doc.begin(), doc.end());
}

// Once per suite, the library is opened and the host is published through OrmixFactory. Before
// each test, a fresh project is opened from modelDocument and closed afterwards, so values written
// by one test are not seen by the next.
class HandlerTest : public ::testing::Test {
 protected:
  // The inspection object is created before the host is made; host() later reads the host back
  // from OrmixFactory.
  static void SetUpTestSuite() {
    probe_ = new StandinInspection(test_support::standinPath("libormix3.so"), RTLD_NOW | RTLD_GLOBAL);
    auto host = ormixifc_2_21::iFactory::makeSharedW(false, test_support::standinDir().c_str());
    // In a static void function, ASSERT only returns from SetUpTestSuite; the message names the
    // directory that was searched.
    ASSERT_TRUE(host) << "no stand-in in " << test_support::standinDir();
    OrmixFactory::setOrmix(host);
  }
  // Undoes SetUpTestSuite in reverse order: the host is unpublished before the inspection object
  // is deleted.
  static void TearDownTestSuite() {
    OrmixFactory::setOrmix(nullptr);
    delete probe_;
    probe_ = nullptr;
  }

  void SetUp() override {
    // Opening must succeed, with a return value of 1, before anything else is done; lastError()
    // explains a failure.
    ASSERT_EQ(host().OrmixProjectOpen(modelDocument().c_str(), &project_), 1) << lastError();
    // Injections and counts are cleared after the project is open, so calls made while opening are
    // never counted by a test.
    probe().clearInjections();
    probe().resetCounts();
    // The baseline of live handles; TearDown and the domain test compare against it.
    liveAtStart_ = probe().liveHandles();
  }
  void TearDown() override {
    // Every handler of the test is gone by now: nothing it made may still be alive.
    EXPECT_EQ(probe().liveHandles(), liveAtStart_);
    // Leftover injected failures are cleared before the close, so an injection a test never
    // triggered cannot make the close fail.
    probe().clearInjections();
    host().OrmixProjectClose(project_, 0);
  }

  static Host& host() { return *OrmixFactory::getOrmix(); }
  static StandinInspection& probe() { return *probe_; }
  // Every handler in the suite gets a capacity of 1024, matching Handler's template arguments,
  // together with kFlags.
  static std::unique_ptr<Handler> handler(const std::wstring& name) {
    return std::make_unique<Handler>(name, 1024, true, kFlags);
  }
  // Used in assertion messages. The message buffer starts zeroed, so it is terminated even if the
  // host writes nothing.
  static std::wstring lastError() {
    int code = 0;
    wchar_t message[1024] = {};
    host().OrmixAPILastError(&code, message, 1024);
    return std::to_wstring(code) + L" " + message;
  }
  // The value count of an identifier, through a handle of its own.
  static int cardinality(const std::wstring& name) {
    int h = 0;
    EXPECT_EQ(host().OrmixIdentifierHandleCreate(name.c_str(), nullptr, nullptr, kFlags, &h), 1);
    int card = -1;
    host().OrmixValueCard(h, &card);
    host().OrmixIdentifierHandleDelete(h);
    return card;
  }
  // tuple must hold one element per dimension. The record gives the host 4096 characters of room;
  // the result stops at the first NUL the host writes.
  static std::wstring retrieveText(const std::wstring& name, int* tuple) {
    int h = 0;
    EXPECT_EQ(host().OrmixIdentifierHandleCreate(name.c_str(), nullptr, nullptr, kFlags, &h), 1);
    std::wstring buffer(4096, L'\0');
    ormixifc_2_21::HostString record{4096, 0, buffer.data()};
    EXPECT_EQ(host().OrmixValueRetrieve(h, tuple, &record), 1);
    host().OrmixIdentifierHandleDelete(h);
    return std::wstring(buffer.c_str());
  }
  // Element numbers come from the first tuple position of each value. The temporary handler is
  // destroyed on return, so it leaves no handle behind.
  static std::vector<int> members(const std::wstring& set) {
    auto h = handler(set);
    std::vector<int> out;
    TupleValue v(kKindInteger, 1024);
    while (h->nextValue(v)) out.push_back(v.tuple[0]);
    return out;
  }

  // Shared by the whole suite; project_ and liveAtStart_ are renewed by each test's SetUp.
  static StandinInspection* probe_;
  int project_ = 0;
  int liveAtStart_ = 0;
};

StandinInspection* HandlerTest::probe_ = nullptr;

// Weight is indexed once over Big and stored as doubles. Ports is a subset, yet its storage kind
// is integer. A string parameter's current value is text.
TEST_F(HandlerTest, ConstructionReadsTheAttributes) {
  auto weight = handler(L"Weight");
  EXPECT_NE(weight->handle(), 0);
  EXPECT_EQ(weight->type(), 30);
  EXPECT_EQ(weight->fullDimension(), 1);
  EXPECT_EQ(weight->freeDimension(), 1);
  EXPECT_EQ(weight->storageKind(), kKindDouble);
  EXPECT_EQ(weight->batchCapacity(), 1024);
  EXPECT_TRUE(weight->hasTransferBuffer());
  auto ports = handler(L"Ports");
  EXPECT_EQ(ports->type(), 2);
  EXPECT_EQ(ports->storageKind(), kKindInteger);  // element storage travels as integers
  auto label = handler(L"Label");
  EXPECT_TRUE(label->isString());
  EXPECT_EQ(label->currentValue().kind, kKindText);
}

TEST_F(HandlerTest, AScalarDeliversOneValueThenFalse) {
  struct Case {
    std::wstring name;
    double number;
    std::wstring text;
  };
  // Note has no data, so its single value is the empty text.
  for (const Case& c : {Case{L"Rate", 1.5, L""}, Case{L"Note", 0, L""}}) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    auto h = handler(c.name);
    TupleValue& v = h->currentValue();
    ASSERT_TRUE(h->nextValue(v));
    if (h->isString()) {
      EXPECT_EQ(v.textView(), c.text);
    } else {
      EXPECT_DOUBLE_EQ(v.number(), c.number);
    }
    // After the single value, every further call answers false.
    EXPECT_FALSE(h->nextValue(v));
    EXPECT_FALSE(h->nextValue(v));
    EXPECT_TRUE(h->ok());
  }
  // Two handlers, two calls: each scalar is read with one OrmixValueRetrieve, and the later false
  // answers ask the host nothing.
  EXPECT_EQ(probe().calls("OrmixValueRetrieve"), 2);
}

// The data was stored as e3, e1, e2 but arrives as 1, 2, 3.
TEST_F(HandlerTest, IterationDeliversTuplesInOrderAndEndsOkOn124) {
  auto h = handler(L"Weight");
  TupleValue& v = h->currentValue();
  std::vector<std::pair<int, double>> got;
  while (h->nextValue(v)) got.emplace_back(v.tuple[0], v.number());
  EXPECT_EQ(got, (std::vector<std::pair<int, double>>{{1, 1.5}, {2, 2.5}, {3, 3.5}}));
  EXPECT_TRUE(h->ok());
  // The end of the iteration leaves code 124 as the last error, yet ok() stays true and no message
  // is recorded.
  EXPECT_EQ(h->lastErrorCode(), 124);
  EXPECT_TRUE(h->lastErrorMessage().empty());
  EXPECT_FALSE(h->nextValue(v));
}

TEST_F(HandlerTest, WithAStartTupleTheIterationBeginsThere) {
  auto h = handler(L"Weight");
  TupleValue& v = h->currentValue();
  // Starting at element 2 skips element 1, so the first value delivered is 2.5.
  const int start[1] = {2};
  ASSERT_TRUE(h->nextValue(v, start));
  EXPECT_EQ(v.tuple[0], 2);
  EXPECT_DOUBLE_EQ(v.number(), 2.5);
}

TEST_F(HandlerTest, BatchesDeliverWhatNextValueLeftThenEveryLaterValueOnce) {
  {
    // This first handler overwrites e1 to e3 and adds the rest, each with the value e + 0.5. Its
    // destruction at the closing brace flushes the values that are still pending.
    auto w = handler(L"Weight");
    for (int e = 1; e <= kBigSetSize; ++e) {
      w->currentValue().tuple[0] = e;
      w->currentValue().setDouble(e + 0.5);
      ASSERT_TRUE(w->assignValue(w->currentValue(), true)) << e;
    }
  }
  auto h = handler(L"Weight");
  EXPECT_EQ(h->valueCard(), kBigSetSize);
  TupleValue& v = h->currentValue();
  // One value is taken with nextValue first, so the batches must continue from element 2 without
  // repeating element 1.
  ASSERT_TRUE(h->nextValue(v));
  std::vector<std::pair<int, double>> got{{v.tuple[0], v.number()}};
  // The batch object is reused across calls; count tells how many of its entries are valid.
  Handler::ValueBatch batch;
  int batches = 0;
  while (h->nextBatch(batch)) {
    ++batches;
    ASSERT_GT(batch.count, 0);
    for (int i = 0; i < batch.count; ++i) got.emplace_back(batch.tuples[i], batch.values[i].d);
  }
  EXPECT_GT(batches, 1);  // the 1,100 values do not come in one batch
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kBigSetSize));
  for (int e = 1; e <= kBigSetSize; ++e) {
    EXPECT_EQ(got[static_cast<std::size_t>(e - 1)], std::make_pair(e, e + 0.5)) << e;
  }
  EXPECT_TRUE(h->ok());
  // After the end, both reading paths keep answering false.
  EXPECT_FALSE(h->nextBatch(batch));
  EXPECT_FALSE(h->nextValue(v));
}

TEST_F(HandlerTest, BatchesAreRefusedForTextsAndScalars) {
  // Label holds text and Rate is a scalar; both refuse batches and report a count of 0.
  for (const std::wstring name : {L"Label", L"Rate"}) {
    auto h = handler(name);
    Handler::ValueBatch batch;
    EXPECT_FALSE(h->nextBatch(batch));
    EXPECT_EQ(batch.count, 0);
  }
  // The refusal leaves the iteration to nextValue.
  auto rate = handler(L"Rate");
  Handler::ValueBatch batch;
  EXPECT_FALSE(rate->nextBatch(batch));
  ASSERT_TRUE(rate->nextValue(rate->currentValue()));
  EXPECT_DOUBLE_EQ(rate->currentValue().number(), 1.5);
  // Count has no data in the model.
  EXPECT_EQ(handler(L"Count")->valueCard(), 0);
}

TEST_F(HandlerTest, AutoFlushSendsFullBatchesThenTheRest) {
  auto h = handler(L"Weight");
  TupleValue& v = h->currentValue();
  // With auto flush, the 1024th assignment fills the buffer and sends it at once. The 1025th
  // assignment stays pending until flush().
  for (int e = 1; e <= 1025; ++e) {
    v.tuple[0] = e;
    v.setDouble(e + 0.25);
    ASSERT_TRUE(h->assignValue(v, true)) << e;
    if (e == 1024) {
      EXPECT_EQ(probe().calls("OrmixValueAssignMulti"), 1);
      EXPECT_EQ(h->pendingCount(), 0);
    }
  }
  EXPECT_EQ(h->pendingCount(), 1);
  EXPECT_EQ(probe().calls("OrmixValueAssignMulti"), 1);
  ASSERT_TRUE(h->flush());
  EXPECT_EQ(probe().calls("OrmixValueAssignMulti"), 2);
  std::vector<std::string> batches;
  // Each multi-assignment journal line carries a "count=N," field; only those lines are kept.
  for (const std::string& line : probe().journal()) {
    if (line.find("OrmixValueAssignMulti") != std::string::npos) batches.push_back(line);
  }
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_NE(batches[0].find("count=1024,"), std::string::npos) << batches[0];
  EXPECT_NE(batches[1].find("count=1,"), std::string::npos) << batches[1];
  // 1025 distinct elements, e1 to e1025, are now stored.
  EXPECT_EQ(cardinality(L"Weight"), 1025);
}

TEST_F(HandlerTest, WithoutAutoFlushAFullBufferIsSentBeforeItCouldOverflow) {
  auto h = handler(L"Count");
  TupleValue& v = h->currentValue();
  // Without auto flush, the 1025th assignment finds the buffer full and sends the 1024 waiting
  // values before queuing itself, which leaves one value pending.
  for (int e = 1; e <= 1025; ++e) {
    v.tuple[0] = e;
    v.setInteger(e);
    ASSERT_TRUE(h->assignValue(v, false));
  }
  EXPECT_EQ(probe().calls("OrmixValueAssignMulti"), 1);
  EXPECT_EQ(h->pendingCount(), 1);
  ASSERT_TRUE(h->flush());
  EXPECT_EQ(cardinality(L"Count"), 1025);
}

TEST_F(HandlerTest, SetMembershipGoesToRecursiveAdditionAndOtherValuesToAssignment) {
  auto ports = handler(L"Ports");
  TupleValue& v = ports->currentValue();
  // A value of 1 on a set adds the element; a value of 0 removes it. Both are queued, and flush
  // splits them into one call of each kind.
  v.tuple[0] = 2;  // Berlin joins
  v.setInteger(1);
  ASSERT_TRUE(ports->assignValue(v, false));
  v.tuple[0] = 1;  // Amsterdam leaves
  v.setInteger(0);
  ASSERT_TRUE(ports->assignValue(v, false));
  EXPECT_EQ(ports->pendingCount(), 2);
  ASSERT_TRUE(ports->flush());
  EXPECT_EQ(probe().calls("OrmixSetAddElementRecursiveMulti"), 1);
  EXPECT_EQ(probe().calls("OrmixValueAssignMulti"), 1);
  EXPECT_EQ(ports->pendingCount(), 0);
  // The handler is released before members() reads the set.
  ports.reset();
  EXPECT_EQ(members(L"Ports"), std::vector<int>{2});
}

TEST_F(HandlerTest, StringsLongerThanASlotTravelWholeBothWays) {
  const std::wstring long_text(2000, L'x');
  {
    auto label = handler(L"Label");
    TupleValue& v = label->currentValue();
    v.tuple[0] = 1;
    v.setText(std::wstring(5, L'y'));
    // A record that claims more than the buffer slot holds, as a caller's own text would.
    v.value = {};
    v.value.text.length = static_cast<int>(long_text.size());
    v.value.data = const_cast<wchar_t*>(long_text.c_str());
    ASSERT_TRUE(label->assignValue(v, true));
    ASSERT_TRUE(label->flush());
  }
  // Read back through a separate handle with room for 4096 characters.
  int tuple[1] = {1};
  EXPECT_EQ(retrieveText(L"Label", tuple), long_text);

  // Reading: the host fills the slot with the first 1023 characters and reports the whole length;
  // the handler asks again at that tuple.
  {
    int h = 0;
    ASSERT_EQ(host().OrmixIdentifierHandleCreate(L"Label", nullptr, nullptr, kFlags, &h), 1);
    const std::wstring stored = std::wstring(1500, L'z') + std::wstring(500, L'w');
    // A record of capacity 0 and length 0 that points at stored.
    ormixifc_2_21::HostString record{0, 0, const_cast<wchar_t*>(stored.c_str())};
    int at[1] = {2};
    ASSERT_EQ(host().OrmixValueAssign(h, at, &record), 1) << lastError();
    host().OrmixIdentifierHandleDelete(h);
  }
  auto label = handler(L"Label");
  TupleValue& v = label->currentValue();
  ASSERT_TRUE(label->nextValue(v));
  ASSERT_EQ(v.tuple[0], 1);
  // Counting starts after tuple 1, so only the step to tuple 2 is measured, and it takes exactly
  // one OrmixValueRetrieve.
  probe().resetCounts();
  ASSERT_TRUE(label->nextValue(v));
  ASSERT_EQ(v.tuple[0], 2);
  EXPECT_EQ(v.textView(), std::wstring(1500, L'z') + std::wstring(500, L'w'));
  // The length reports all 2000 characters, not the size of the slot.
  EXPECT_EQ(v.value.text.length, 2000);
  EXPECT_EQ(probe().calls("OrmixValueRetrieve"), 1);
}

TEST_F(HandlerTest, ATextWithANulInsideIsRefused) {
  auto label = handler(L"Label");
  TupleValue& v = label->currentValue();
  v.tuple[0] = 1;
  v.setText(std::wstring(L"ab\0cd", 5));
  EXPECT_FALSE(label->assignValue(v, true));
  // The message shows the NUL escaped as \x00, and its zero-based position: 'a' is at 0, 'b' at 1,
  // NUL at 2. Nothing is queued.
  EXPECT_EQ(label->lastErrorMessage(), L"Label: text 'ab\\x00cd' contains a NUL character at position 2");
  EXPECT_EQ(label->pendingCount(), 0);
}

TEST_F(HandlerTest, HostErrorsAreRecordedByCode) {
  struct Case {
    int code;
    bool ok;
    bool message;
  };
  // Every case makes assignValue return false. Codes 124 and 145 keep ok() true and record no
  // message, 125 and 164 keep ok() true with a message, and 106 and 202 fail.
  for (const Case& c : {Case{124, true, false}, Case{145, true, false}, Case{125, true, true}, Case{164, true, true},
                        Case{106, false, true}, Case{202, false, true}}) {
    SCOPED_TRACE(c.code);
    auto h = handler(L"Rate");
    // The injection into the single-value entry point is what makes assignValue fail, so Rate's
    // auto-flushed assignment goes through OrmixValueAssign.
    probe().injectFailure("OrmixValueAssign", c.code, "boom");
    TupleValue& v = h->currentValue();
    v.setDouble(7.0);
    EXPECT_FALSE(h->assignValue(v, true));
    EXPECT_EQ(h->lastErrorCode(), c.code);
    EXPECT_EQ(h->ok(), c.ok);
    if (c.message) {
      EXPECT_EQ(h->lastErrorMessage(), L"Rate: boom (error " + std::to_wstring(c.code) + L")");
    } else {
      EXPECT_TRUE(h->lastErrorMessage().empty());
    }
  }
}

TEST_F(HandlerTest, SoftErrorsDoNotClearAFailure) {
  // A hard failure (106) followed by a soft code (125) still leaves ok() false.
  auto h = handler(L"Rate");
  TupleValue& v = h->currentValue();
  v.setDouble(7.0);
  probe().injectFailure("OrmixValueAssign", 106, "bad");
  EXPECT_FALSE(h->assignValue(v, true));
  probe().injectFailure("OrmixValueAssign", 125, "soft");
  EXPECT_FALSE(h->assignValue(v, true));
  EXPECT_FALSE(h->ok());
}

TEST_F(HandlerTest, AFailedBatchIsReportedWithTheIdentifierName) {
  auto h = handler(L"Weight");
  TupleValue& v = h->currentValue();
  v.tuple[0] = 1;
  v.setDouble(1.0);
  ASSERT_TRUE(h->assignValue(v, false));
  probe().injectFailure("OrmixValueAssignMulti", 105, "tuple outside");
  // The failed batch is dropped rather than kept: pendingCount() is 0 afterwards, so it is not
  // sent again.
  EXPECT_FALSE(h->flush());
  EXPECT_FALSE(h->ok());
  // The host's message is prefixed with the identifier name and followed by the code.
  EXPECT_EQ(h->lastErrorMessage(), L"Weight: tuple outside (error 105)");
  EXPECT_EQ(h->pendingCount(), 0);
}

TEST_F(HandlerTest, AnUnknownNameLeavesTheHandlerUnboundWithoutError) {
  const int before = probe().liveHandles();
  // An unknown name gives handle 0, no buffer and no error. Reading and assigning both answer
  // false, and no host handle is left open.
  auto h = handler(L"NoSuchIdentifier");
  EXPECT_EQ(h->handle(), 0);
  EXPECT_TRUE(h->ok());
  EXPECT_TRUE(h->lastErrorMessage().empty());
  EXPECT_FALSE(h->hasTransferBuffer());
  TupleValue& v = h->currentValue();
  EXPECT_FALSE(h->nextValue(v));
  EXPECT_FALSE(h->assignValue(v, true));
  EXPECT_EQ(probe().liveHandles(), before);
}

TEST_F(HandlerTest, DestructionFlushesReturnsTheBufferAndLeavesNoHandle) {
  // The destructor must flush the three pending values. The next handler then receives the same
  // buffer address, which shows that the buffer was given back and handed out again.
  const std::byte* buffer = nullptr;
  {
    auto h = handler(L"Weight");
    buffer = h->transferBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(h->isCalendar() == false);
    h->nameForElement(1);  // no effect for a parameter, but nothing may leak either
    TupleValue& v = h->currentValue();
    for (int e = 10; e < 13; ++e) {
      v.tuple[0] = e;
      v.setDouble(9.0);
      ASSERT_TRUE(h->assignValue(v, false));
    }
    EXPECT_EQ(probe().calls("OrmixValueAssignMulti"), 0);
  }
  EXPECT_EQ(probe().calls("OrmixValueAssignMulti"), 1);
  // The three values from the model's data plus e10 to e12 make 6.
  EXPECT_EQ(cardinality(L"Weight"), 6);
  auto second = handler(L"Count");
  EXPECT_EQ(second->transferBuffer(), buffer);
}

TEST_F(HandlerTest, DomainHandlesAreDeletedWithTheHandler) {
  {
    // Day and Hub open handles for their ranges, and t opens one for its calendar. That takes the
    // count beyond the three handlers' own handles, and all of these handles must be gone once the
    // scope ends.
    auto day = handler(L"Day");
    EXPECT_TRUE(day->rangeIsCalendar());
    EXPECT_EQ(day->rangeName(), L"Days");
    auto t = handler(L"t");
    EXPECT_TRUE(t->isCalendar());
    EXPECT_EQ(t->nameForElement(1), "2024-01-01");
    auto hub = handler(L"Hub");
    EXPECT_EQ(hub->rangeElementName(2), L"Berlin");
    EXPECT_GT(probe().liveHandles(), liveAtStart_ + 3);
  }
  EXPECT_EQ(probe().liveHandles(), liveAtStart_);
}

// ---- Element resolution ----

TEST_F(HandlerTest, ElementForNameOnAParameterAsksNothing) {
  // Weight is a parameter, so elementForName answers 0 for both modes without asking the host.
  auto h = handler(L"Weight");
  std::wstring name = L"e1";
  EXPECT_EQ(h->elementForName(name, true), 0);
  EXPECT_EQ(h->elementForName(name, false), 0);
  EXPECT_EQ(probe().calls("OrmixSetNameToElement"), 0);
  EXPECT_EQ(probe().calls("OrmixSetElementNumber"), 0);
}

TEST_F(HandlerTest, NamesAreCleanedBeforeTheLookup) {
  struct Case {
    std::wstring raw;
    std::wstring cleaned;
    int element;
  };
  const std::wstring a255(255, L'a');
  // Cleaning trims blanks at both ends, including a byte-order mark, CR, LF, form feed and
  // vertical tab. It turns an inner control character into a space, and it turns a name of blanks
  // only into the empty text with element 0.
  for (const Case& c :
       {Case{L"  Berlin\t", L"Berlin", 2}, Case{L"\uFEFF\r\nParis \f\v", L"Paris", 3},
        Case{L" " + a255 + L"\t", a255, 1}, Case{L" \t ", L"", 0}, Case{L"Ber\x01lin", L"Ber lin", 0}}) {
    SCOPED_TRACE(std::string(c.cleaned.begin(), c.cleaned.end()));
    // Long holds a255 as its element 1; every other case is looked up in Cities.
    auto h = handler(c.element == 1 ? L"Long" : L"Cities");
    std::wstring name = c.raw;
    EXPECT_EQ(h->elementForName(name, true), c.element);
    EXPECT_EQ(name, c.cleaned);
  }
  // Each name that cleaning changes is looked up as given first, then cleaned (none of these is in
  // the set as given); a name of blanks only never reaches the host.
  EXPECT_EQ(probe().calls("OrmixSetNameToElement"), 8);
}

TEST_F(HandlerTest, ANameTheSetHoldsAsGivenIsNotCleaned) {
  // A model may hold names that cleaning would change; such a name finds its own element, and its
  // cleaned spelling still finds the other one.
  int set = 0;
  ASSERT_EQ(host().OrmixIdentifierHandleCreate(L"Cities", nullptr, nullptr, kFlags, &set), 1);
  int lead = 0;
  // The host adds " Berlin" as a new element, distinct from Berlin at 2, under a different number.
  ASSERT_EQ(host().OrmixSetAddElementRecursive(set, L" Berlin", &lead), 1) << lastError();
  host().OrmixIdentifierHandleDelete(set);
  ASSERT_NE(lead, 2);
  probe().resetCounts();
  // Both the lookup-only mode and the create mode must find " Berlin" as given and must clean
  // "Berlin\t" to reach element 2.
  for (const bool lookupOnly : {true, false}) {
    auto cities = handler(L"Cities");
    std::wstring name = L" Berlin";
    EXPECT_EQ(cities->elementForName(name, lookupOnly), lead);
    EXPECT_EQ(name, L" Berlin");
    name = L"Berlin\t";
    EXPECT_EQ(cities->elementForName(name, lookupOnly), 2);
    EXPECT_EQ(name, L"Berlin");
  }
  // Only the cleaned name of the adding pass reaches the find-or-create entry point.
  EXPECT_EQ(probe().calls("OrmixSetElementNumber"), 1);
  // The added name is now a fourth member after elements 1 to 3.
  EXPECT_EQ(members(L"Cities"), (std::vector<int>{1, 2, 3, lead}));
}

TEST_F(HandlerTest, NamesTheHostWouldCutAreRefusedNotCut) {
  auto cities = handler(L"Cities");
  auto index = handler(L"i");
  // 256 characters, one more than the limit, are refused in both modes; the message quotes only
  // the first 40 characters followed by "...".
  std::wstring tooLong = std::wstring(255, L'a') + L"b";
  for (const bool lookupOnly : {true, false}) {
    try {
      cities->elementForName(tooLong, lookupOnly);
      ADD_FAILURE() << "no exception";
    } catch (const OrmixPyException& e) {
      EXPECT_STREQ(e.what(), ("[elementForName] Element name '" + std::string(40, 'a') +
                              "...' for set 'Cities' has 256 characters; element names have at most 255")
                                 .c_str());
    }
  }
  std::wstring withNul(L"Ber\0lin", 7);
  try {
    index->elementForName(withNul, false);
    ADD_FAILURE() << "no exception";
  } catch (const OrmixPyException& e) {
    // An index names the set it runs over.
    EXPECT_STREQ(e.what(),
                 "[elementForName] Element name 'Ber\\x00lin' for set 'Cities' contains a NUL character at position 3");
  }
  // Both refusals happen before any call to the host.
  EXPECT_EQ(probe().calls("OrmixSetNameToElement"), 0);
  EXPECT_EQ(probe().calls("OrmixSetElementNumber"), 0);
}

TEST_F(HandlerTest, ALookupMissIsAskedAgainAndALaterCreateReachesTheHost) {
  auto cities = handler(L"Cities");
  std::wstring rome = L"Rome";
  // A miss is not remembered: the second lookup asks the host again, which makes 2 calls.
  EXPECT_EQ(cities->elementForName(rome, true), 0);
  rome = L"Rome";
  EXPECT_EQ(cities->elementForName(rome, true), 0);
  EXPECT_EQ(probe().calls("OrmixSetNameToElement"), 2);
  rome = L"Rome";
  // Creating calls the find-or-create entry point once and queues the new element's membership.
  // Asking again answers from the cache, without a second host call.
  const int element = cities->elementForName(rome, false);
  EXPECT_GT(element, 3);
  EXPECT_EQ(probe().calls("OrmixSetElementNumber"), 1);
  EXPECT_EQ(cities->pendingCount(), 1);  // its membership is queued
  rome = L"Rome";
  EXPECT_EQ(cities->elementForName(rome, false), element);
  EXPECT_EQ(probe().calls("OrmixSetElementNumber"), 1);
  ASSERT_TRUE(cities->flush());
  cities.reset();
  // After the flush, the created element is a member of the set.
  EXPECT_EQ(members(L"Cities"), (std::vector<int>{1, 2, 3, element}));
}

TEST_F(HandlerTest, CreatingThroughAnIndexAddsToItsSet) {
  {
    // Creating through index i adds the element to Cities; the destruction of the handler flushes
    // the membership.
    auto i = handler(L"i");
    std::wstring name = L"Lyon";
    EXPECT_GT(i->elementForName(name, false), 0);
  }
  EXPECT_EQ(members(L"Cities").size(), 4u);
}

TEST_F(HandlerTest, NameForElementIsCachedAndWhole) {
  auto cities = handler(L"Cities");
  // Element 0 and element 99, which is outside the set, both give an empty name. The second
  // request for element 2 is answered without a second host call.
  EXPECT_EQ(cities->nameForElement(0), "");
  EXPECT_EQ(cities->nameForElement(2), "Berlin");
  EXPECT_EQ(cities->nameForElement(2), "Berlin");
  EXPECT_EQ(probe().calls("OrmixSetElementToName"), 1);
  EXPECT_EQ(cities->nameForElement(99), "");
  // A name longer than the first buffer is asked again and read whole.
  auto longNames = handler(L"Long");
  // The 255-character name and the 300-character name both come back whole.
  EXPECT_EQ(longNames->nameForElement(1), std::string(255, 'a'));
  EXPECT_EQ(longNames->nameForElement(2), std::string(300, 'b'));
}

TEST_F(HandlerTest, CachedReferencesStayValidAsTheCachesGrow) {
  auto big = handler(L"Big");
  // These references must survive the caches growing: all 1100 names are added, along with 299
  // more entries for texts.
  const std::string& first = big->nameForElement(kBigSetSize);
  std::int32_t& slot = big->utf8ElementCache("e1");
  slot = 1;
  for (int e = 1; e < kBigSetSize; ++e) big->nameForElement(e);
  for (int e = 2; e <= 300; ++e) big->utf8ElementCache("e" + std::to_string(e));
  EXPECT_EQ(first, "e" + std::to_string(kBigSetSize));
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(big->utf8ElementCache("e1"), 1);
  // An entry made by the lookup itself starts at 0.
  EXPECT_EQ(big->utf8ElementCache("e2"), 0);
}

TEST_F(HandlerTest, EveryNameAndElementOfALargeSetIsAskedOnce) {
  auto big = handler(L"Big");
  // Names and elements in an order unlike the set's, so that every insert lands among earlier ones.
  std::vector<int> order;
  // 7919 shares no factor with 1100, so this is a permutation of 1 to 1100; for example, e = 1
  // gives 7919 % 1100 + 1 = 220.
  for (int e = 1; e <= kBigSetSize; ++e) order.push_back((e * 7919) % kBigSetSize + 1);
  for (int pass = 0; pass < 2; ++pass) {
    for (const int e : order) {
      const std::string text = "e" + std::to_string(e);
      std::wstring wide(text.begin(), text.end());
      ASSERT_EQ(big->elementForName(wide, true), e);
      ASSERT_EQ(big->nameForElement(e), text);
      std::int32_t& slot = big->utf8ElementCache(text);
      // The first pass finds each text entry new, with value 0, and stores e in it. The second
      // pass finds e already there.
      ASSERT_EQ(slot, pass == 0 ? 0 : e);
      slot = e;
    }
    // The second pass is answered from the caches alone.
    EXPECT_EQ(probe().calls("OrmixSetNameToElement"), kBigSetSize);
    EXPECT_EQ(probe().calls("OrmixSetElementToName"), kBigSetSize);
  }
  // A name looked up by its bytes is the same entry as the one made from a string.
  const char bytes[] = "e17 and more";
  // The first three bytes, "e17", reach the entry made from the string "e17".
  EXPECT_EQ(big->utf8ElementCache(std::string_view(bytes, 3)), 17);
}

// ---- Calendars ----

TEST_F(HandlerTest, IsCalendarIsAskedOncePerHandler) {
  // Sets and indices ask the host once per handler. Parameters never ask, including Day, whose
  // range is a calendar.
  struct Case {
    std::wstring name;
    bool calendar;
    int hostCalls;
  };
  for (const Case& c : {Case{L"t", true, 1}, Case{L"Days", true, 1}, Case{L"Cities", false, 1}, Case{L"i", false, 1},
                        Case{L"Weight", false, 0}, Case{L"Day", false, 0}}) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    probe().resetCounts();
    auto h = handler(c.name);
    EXPECT_EQ(h->isCalendar(), c.calendar);
    EXPECT_EQ(h->isCalendar(), c.calendar);
    EXPECT_EQ(probe().calls("OrmixSetIsCalendar"), c.hostCalls);
  }
}

TEST_F(HandlerTest, TheCalendarHandleConvertsDates) {
  for (const std::wstring name : {L"t", L"Days"}) {
    auto h = handler(name);
    ASSERT_TRUE(h->isCalendar());
    int element = 0;
    // Days begins on 2024-01-01 with a unit of one day, so 2024-01-03 is element 3, and its name
    // is the date in the same form.
    ASSERT_EQ(host().OrmixSetDateToElement(h->calendarHandle(), 2024, 1, 3, 12, 0, 0, &element), 1);
    EXPECT_EQ(element, 3);
    EXPECT_EQ(h->nameForElement(element), "2024-01-03");
  }
  auto t = handler(L"t");
  t->isCalendar();
  // For index t, calendarHandle() differs from the handle of t itself.
  EXPECT_NE(t->calendarHandle(), t->handle());  // the calendar root set, not the index
}

TEST_F(HandlerTest, RangeIsCalendarAndRangeName) {
  struct Case {
    std::wstring name;
    bool rangeCalendar;
    std::wstring range;
  };
  // Only element parameters have a range; for Weight and Cities, both answers are empty.
  for (const Case& c : {Case{L"Day", true, L"Days"}, Case{L"Hub", false, L"Cities"}, Case{L"Weight", false, L""},
                        Case{L"Cities", false, L""}}) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    auto h = handler(c.name);
    EXPECT_EQ(h->rangeIsCalendar(), c.rangeCalendar);
    EXPECT_EQ(h->rangeName(), c.range);
    EXPECT_FALSE(h->isCalendar());
  }
}

TEST_F(HandlerTest, RangeElementNamesComeFromTheRangeSet) {
  auto day = handler(L"Day");
  // The 31st day counted from 2024-01-01 is 2024-01-31. Element 0, and a parameter without a
  // range, both give empty text.
  EXPECT_EQ(day->rangeElementName(31), L"2024-01-31");
  EXPECT_EQ(day->rangeElementName(0), L"");
  auto weight = handler(L"Weight");
  EXPECT_EQ(weight->rangeElementName(1), L"");
}

}  // namespace
