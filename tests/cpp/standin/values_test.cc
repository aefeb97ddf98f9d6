// Identifier handles, attributes, domains and values: records for each storage, defaults, text
// records cut to their capacity, iteration in tuple order ending with 124, and the error codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "standin_fixture.h"

namespace standin_test {
namespace {

using namespace ormix_capi;
using Val = HostValueT<wchar_t>;
using Str = HostStringT<wchar_t>;

// Every test below makes its identifier handles with handle() and gives each one back with drop()
// before it ends, so the live-handle counts it checks start from what that test made.
class Values : public WideHostTest {};

TEST_F(Values, AttributesOfEveryKindOfIdentifier) {
  struct Case {
    const wchar_t* name;
    // One dimension value is checked against both outputs of OrmixAttributeDimension, so every row
    // expects the two numbers to be equal.
    int type, storage, dimension, flags;
  };
  const std::vector<Case> cases = {
      {L"Cities", kTypeRootSet, 3, 1, 0x48},
      {L"Ports", kTypeSubset, 3, 1, 0x48},
      {L"Fixed", kTypeRootSet, 3, 1, 0x58},
      {L"Days", kTypeRootSet, 3, 1, 0x58},
      {L"i", kTypeIndex, 3, 1, 0x48},
      {L"t", kTypeIndex, 3, 1, 0x58},
      {L"Distance", kTypeNumericParameter, 1, 2, 0x48},
      {L"Trucks", kTypeNumericParameter, 2, 1, 0x48},
      {L"Factor", kTypeNumericParameter, 1, 0, 0x48},
      {L"Hub", kTypeElementParameter, 3, 0, 0x48},
      {L"Label", kTypeStringParameter, 4, 1, 0x48},
      {L"Flow", kTypeVariable, 1, 2, 0x48},
      {L"Balance", kTypeConstraint, 1, 1, 0x48},
      {L"Lib::LibRate", kTypeNumericParameter, 1, 0, 0x48},
  };
  for (const Case& c : cases) {
    // gtest traces take narrow text, so the wide name goes through utf8() first.
    SCOPED_TRACE(utf8(c.name));
    const int h = handle(c.name);
    int type = 0, storage = 0, dim = -1, second = -1, flags = 0;
    EXPECT_EQ(api.OrmixAttributeType(h, &type), 1);
    EXPECT_EQ(api.OrmixAttributeStorage(h, &storage), 1);
    EXPECT_EQ(api.OrmixAttributeDimension(h, &dim, &second), 1);
    EXPECT_EQ(api.OrmixAttributeFlagsGet(h, &flags), 1);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(storage, c.storage);
    EXPECT_EQ(dim, c.dimension);
    EXPECT_EQ(second, c.dimension);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(nameOf(h), c.name);
    int slicing[32];
    // Filling with -1 makes any slot the runtime writes visible. With dimension 0 (Factor), all_of
    // over the empty range is true, and slicing[0] must still be -1.
    std::fill_n(slicing, 32, -1);
    EXPECT_EQ(api.OrmixAttributeSlicing(h, slicing), 1);
    EXPECT_TRUE(std::all_of(slicing, slicing + c.dimension, [](int s) { return s == 0; }));
    EXPECT_EQ(slicing[c.dimension], -1);  // nothing written beyond the dimension
    drop(h);
  }
}

// The declared domain gives the index handles and the root domain gives root sets. For example,
// Load declares (p, t) but its roots are (Cities, Days), because p runs over Ports, whose own
// domain is Cities.
TEST_F(Values, DomainsAreNewHandlesOfIndicesAndSets) {
  struct Case {
    const wchar_t* name;
    bool roots;
    std::vector<std::wstring> expected;
  };
  const std::vector<Case> cases = {
      {L"Distance", false, {L"i", L"j"}},
      {L"Distance", true, {L"Cities", L"Cities"}},
      {L"Load", false, {L"p", L"t"}},
      {L"Load", true, {L"Cities", L"Days"}},
      {L"p", false, {L"Ports"}},
      {L"p", true, {L"Cities"}},
      {L"Ports", false, {L"Cities"}},
      {L"Cities", false, {L"Cities"}},
      {L"Factor", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.name) + (c.roots ? " roots" : " declared"));
    const int h = handle(c.name);
    int domain[32] = {};
    // Both entry points share one signature, so the conditional selects one of the two function
    // pointers and then calls it.
    EXPECT_EQ((c.roots ? api.OrmixAttributeRootDomain : api.OrmixAttributeDeclarationDomain)(h, domain), 1);
    // Each domain entry must be a new handle of the domain kind. The count equals the number of
    // entries, 0 for the scalar Factor, so the domain handles dropped in earlier rows must no
    // longer count.
    EXPECT_EQ(api.live_handles(STANDIN_HANDLES_DOMAIN), static_cast<int>(c.expected.size()));
    for (std::size_t k = 0; k < c.expected.size(); ++k) {
      EXPECT_EQ(nameOf(domain[k]), c.expected[k]);
      // A flag change succeeding shows that each returned domain handle works like any other
      // identifier handle.
      EXPECT_EQ(api.OrmixAttributeFlagsSet(domain[k], 4), 1);
      drop(domain[k]);
    }
    drop(h);
  }
  // An index acts as its set in set operations.
  const int h = handle(L"Distance");
  // For Distance, domain[1] is the index j. Asking it for element 2 names a Cities element, so an
  // index stands in for its set.
  int domain[2] = {};
  ASSERT_EQ(api.OrmixAttributeDeclarationDomain(h, domain), 1);
  Str rec{0, 0, nullptr};
  wchar_t buffer[32] = {};
  // The capacity is 32 wide characters; on entry the length field is 0.
  rec = {32, 0, buffer};
  EXPECT_EQ(api.OrmixSetElementToName(domain[1], 2, &rec), 1);
  EXPECT_EQ(std::wstring(buffer), L"Berlin");
  drop(domain[0]);
  drop(domain[1]);
  drop(h);
}

// Only an element parameter has a range. Hub gives a new range handle of its own kind, while
// Distance fails with kErrInvalidArgument.
TEST_F(Values, ElementRangeOfAnElementParameterOnly) {
  const int hub = handle(L"Hub"), distance = handle(L"Distance");
  int range = 0;
  ASSERT_EQ(api.OrmixAttributeElementRange(hub, &range), 1);
  EXPECT_EQ(nameOf(range), L"Cities");
  EXPECT_EQ(api.live_handles(STANDIN_HANDLES_RANGE), 1);
  EXPECT_EQ(api.OrmixAttributeElementRange(distance, &range), 0);
  EXPECT_EQ(api.lastError(),
            std::make_pair(kErrInvalidArgument, std::wstring(L"Identifier 'Distance' has no element range")));
  // The range is dropped once, after the failing call, so the test relies on that call leaving
  // Hub's range handle in place.
  drop(range);
  drop(hub);
  drop(distance);
}

TEST_F(Values, DefaultsInNumericAndTextForm) {
  const int trucks = handle(L"Trucks"), factor = handle(L"Factor"), hub = handle(L"Hub"), label = handle(L"Label");
  // The same record v is reused for three calls, so each check depends on that call writing its
  // own field.
  Val v{};
  v.d = -1;
  ASSERT_EQ(api.OrmixAttributeDefault(trucks, &v), 1);
  EXPECT_EQ(v.i, 2);
  ASSERT_EQ(api.OrmixAttributeDefault(factor, &v), 1);
  EXPECT_EQ(v.d, 1.5);
  ASSERT_EQ(api.OrmixAttributeDefault(hub, &v), 1);
  EXPECT_EQ(v.i, 0);

  // Without a buffer the record points at the runtime's own copy; with one, the text is copied.
  Val text{};
  // The data pointer is null here, so the runtime points the record at its own text.
  ASSERT_EQ(api.OrmixAttributeDefault(label, &text), 1);
  ASSERT_NE(text.data, nullptr);
  EXPECT_EQ(std::wstring(text.data), L"none");
  // The length of "none" is 5: four characters plus the terminator.
  EXPECT_EQ(text.text.length, 5);
  wchar_t buffer[3] = {L'?', L'?', L'?'};
  text.data = buffer;
  // A capacity of 3 holds two characters and the terminator, so "no" is stored. The length still
  // reports the full 5, which lets a caller size a second call.
  text.text.length = 3;
  ASSERT_EQ(api.OrmixAttributeDefault(label, &text), 1);
  EXPECT_EQ(std::wstring(buffer), L"no");
  EXPECT_EQ(text.text.length, 5);
  for (int h : {trucks, factor, hub, label}) drop(h);
}

TEST_F(Values, RecordsForEachStorageAndTheDefaultWhereNothingIsStored) {
  // Distance starts with two stored values (see the count of 2 checked in
  // ARefusedBatchChangesNothing). Trucks stores none, so its reads give the default 2.
  const int distance = handle(L"Distance"), trucks = handle(L"Trucks"), hub = handle(L"Hub"), label = handle(L"Label"),
            start = handle(L"StartDay"), cities = handle(L"Cities");
  EXPECT_EQ(retrieveDouble(distance, {1, 2}), 650.0);
  EXPECT_EQ(retrieveDouble(distance, {2, 1}), 0.0);  // no value: the default, with status 1
  EXPECT_EQ(retrieveInt(trucks, {3}), 2);
  EXPECT_EQ(retrieveInt(hub, {}), 0);
  EXPECT_EQ(retrieveInt(start, {}), 61);  // 2024-03-01
  EXPECT_EQ(retrieveText(label, {2}), L"capital");
  EXPECT_EQ(retrieveText(label, {1}), L"none");
  EXPECT_EQ(retrieveInt(cities, {2}), 2);

  // An integer record leaves bytes 4 to 7 alone.
  Val v{};
  // The 0xAB fill covers all eight bytes. An integer retrieve may write only v.i, so byte 4 must
  // keep the fill.
  std::memset(&v, 0xAB, 8);
  int tuple[] = {1};
  ASSERT_EQ(api.OrmixValueRetrieve(trucks, tuple, &v), 1);
  EXPECT_EQ(v.i, 2);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&v)[4], 0xAB);

  ASSERT_EQ(assignInt(trucks, {1}, 5), 1);
  ASSERT_EQ(assignInt(hub, {}, 3), 1);
  ASSERT_EQ(assignDouble(distance, {2, 3}, -1.25), 1);
  EXPECT_EQ(retrieveInt(trucks, {1}), 5);
  EXPECT_EQ(retrieveInt(hub, {}), 3);
  EXPECT_EQ(retrieveDouble(distance, {2, 3}), -1.25);
  // (2,3) joins Distance's two stored tuples, so the count becomes 3.
  EXPECT_EQ(card(distance), 3);

  // Assigning the default removes the value.
  ASSERT_EQ(assignDouble(distance, {2, 3}, 0.0), 1);
  ASSERT_EQ(assignInt(trucks, {1}, 2), 1);
  EXPECT_EQ(card(distance), 2);
  EXPECT_EQ(card(trucks), 0);
  for (int h : {distance, trucks, hub, label, start, cities}) drop(h);
}

// A length of 0, of -1 or beyond the text reads up to the NUL. A shorter positive length cuts the
// text (3 gives "abc"). A NUL inside the length ends it early, so "ab\0cd" with 5 stores "ab".
TEST_F(Values, TextInputReadsUpToNulOrLength) {
  const int note = handle(L"LastNote");
  struct Case {
    std::wstring buffer;
    int length;
    std::wstring stored;
  };
  const std::vector<Case> cases = {
      {L"abcdef", 0, L"abcdef"}, {L"abcdef", 7, L"abcdef"},
      {L"abcdef", 3, L"abc"},    {std::wstring(L"ab\0cd", 5), 5, L"ab"},
      {L"abc", -1, L"abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.stored));
    // The case is const and v.data needs a writable pointer, so a copy is used.
    std::wstring buffer = c.buffer;
    Val v{};
    v.text.length = c.length;
    v.data = buffer.data();
    // LastNote is scalar, so the tuple is null.
    ASSERT_EQ(api.OrmixValueAssign(note, nullptr, &v), 1);
    EXPECT_EQ(retrieveText(note, {}), c.stored);
  }
  Val empty{};
  ASSERT_EQ(api.OrmixValueAssign(note, nullptr, &empty), 1);  // a null text is the empty text, the default
  // Storing the empty text stores the default, which leaves nothing counted.
  EXPECT_EQ(card(note), 0);
  drop(note);
}

// The capacity counts the terminator, and rec.length always reports 9 ("Distance" plus the
// terminator). A capacity of 0 or a negative one leaves the tildes untouched. A capacity of 1
// writes only the terminator, and 4 gives "Dis". A null buffer still gets the length.
TEST_F(Values, TextOutputIsCutToTheCapacityAndReportsTheFullLength) {
  const int h = handle(L"Distance");
  struct Case {
    int capacity;
    bool buffer;
    std::wstring text;
  };
  const std::vector<Case> cases = {
      {0, true, L"~~~~~~~~~~"}, {1, true, L""},           {4, true, L"Dis"},         {8, true, L"Distanc"},
      {9, true, L"Distance"},   {100, true, L"Distance"}, {-5, true, L"~~~~~~~~~~"}, {100, false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    // c_str() stops at the first NUL the runtime wrote, or after all ten tildes if it wrote none.
    std::wstring buffer(10, L'~');
    Str rec{c.capacity, 0, c.buffer ? buffer.data() : nullptr};
    ASSERT_EQ(api.OrmixAttributeName(h, &rec), 1);
    EXPECT_EQ(rec.length, 9);
    if (c.buffer) {
      EXPECT_EQ(std::wstring(buffer.c_str()), c.text);
    }
  }
  drop(h);

  // Names of any length.
  const int cities = handle(L"Cities");
  const std::wstring longName(5000, L'n');
  int e = 0;
  // A 5000-character name is added to test texts longer than any fixed buffer.
  ASSERT_EQ(api.OrmixSetAddElementRecursive(cities, longName.c_str(), &e), 1);
  std::wstring buffer(256, L'~');
  Str rec{256, 0, buffer.data()};
  ASSERT_EQ(api.OrmixSetElementToName(cities, e, &rec), 1);
  // With capacity 256, the buffer receives 255 characters plus the terminator. The reported length
  // is 5001, the whole name plus its terminator.
  EXPECT_EQ(rec.length, 5001);
  EXPECT_EQ(std::wstring(buffer.c_str()), longName.substr(0, 255));
  // The lookup by the full name finds e again, so the name was stored whole, not cut.
  EXPECT_EQ(element(cities, longName), e);
  drop(cities);
}

// All tuples and values of a handle through OrmixValueNextMulti in batches of `batch`.
std::vector<std::pair<std::vector<int>, double>> iterate(HostApi<wchar_t>& api, int h, int dim, int batch) {
  std::vector<std::pair<std::vector<int>, double>> out;
  // The tuples sit flat in one array, dim ints per tuple and batch tuples per call.
  std::vector<int> tuples(static_cast<std::size_t>(batch * dim));
  std::vector<Val> values(static_cast<std::size_t>(batch));
  for (;;) {
    // n goes in as the number of records available and comes back as the number delivered.
    int n = batch;
    const int status = api.OrmixValueNextMulti(h, &n, tuples.data(), values.data());
    // Status 0 ends the loop. The end must be reported as kErrNoMoreValues with n set to 0; any
    // other failure also stops the loop but fails these checks.
    if (status == 0) {
      EXPECT_EQ(api.lastError().first, kErrNoMoreValues);
      EXPECT_EQ(n, 0);
      break;
    }
    for (int i = 0; i < n; ++i) {
      // Tuple i occupies entries i*dim up to (i+1)*dim of the flat array.
      out.emplace_back(std::vector<int>(tuples.begin() + i * dim, tuples.begin() + (i + 1) * dim),
                       values[static_cast<std::size_t>(i)].d);
    }
  }
  return out;
}

// The six values go in out of order in one batch. Sorting the pairs orders them by tuple first, so
// the expected order is ascending tuples, (1,1)=11 up to (3,3)=33. This must hold for every batch
// size.
TEST_F(Values, IterationDeliversAscendingTuplesThenEndsWith124) {
  const int h = handle(L"Flow");
  const std::vector<std::pair<std::vector<int>, double>> assigned = {{{3, 1}, 31}, {{1, 3}, 13}, {{2, 2}, 22},
                                                                     {{1, 1}, 11}, {{3, 3}, 33}, {{2, 1}, 21}};
  std::vector<int> tuples;
  std::vector<Val> values;
  for (const auto& [t, x] : assigned) {
    tuples.insert(tuples.end(), t.begin(), t.end());
    values.push_back(Val{});
    values.back().d = x;
  }
  ASSERT_EQ(api.OrmixValueAssignMulti(h, static_cast<int>(values.size()), tuples.data(), values.data()), 1);
  auto expected = assigned;
  std::sort(expected.begin(), expected.end());
  for (int batch : {1, 2, 4, 100}) {
    SCOPED_TRACE(batch);
    EXPECT_EQ(iterate(api, h, 2, batch), expected);
    // Past the end it stays at the end until the handle is reset.
    int n = 5;
    // After the end, further calls keep failing with the same code until OrmixValueResetHandle.
    // The reset lets the next batch size start from the first tuple.
    EXPECT_EQ(api.OrmixValueNextMulti(h, &n, tuples.data(), values.data()), 0);
    EXPECT_EQ(api.lastError(), std::make_pair(kErrNoMoreValues, std::wstring(L"No more values of 'Flow'")));
    EXPECT_EQ(api.OrmixValueResetHandle(h), 1);
  }

  // Single steps, and a search for the first tuple at or after a given one.
  int t[2] = {};
  Val v{};
  // After the last reset, the first step gives (1,1), value 11.
  ASSERT_EQ(api.OrmixValueNext(h, t, &v), 1);
  EXPECT_EQ(v.d, 11);
  t[0] = 2;
  t[1] = 3;
  // (2,3) holds no value, so the search moves to (3,1), the next stored tuple, writes it back into
  // t, and returns 31.
  ASSERT_EQ(api.OrmixValueSearch(h, t, &v), 1);
  EXPECT_EQ(std::vector<int>(t, t + 2), (std::vector<int>{3, 1}));
  EXPECT_EQ(v.d, 31);
  // The iteration continues from the position the search found: (3,3)=33, then the end.
  ASSERT_EQ(api.OrmixValueNext(h, t, &v), 1);
  EXPECT_EQ(v.d, 33);
  EXPECT_EQ(api.OrmixValueNext(h, t, &v), 0);
  EXPECT_EQ(api.lastError().first, kErrNoMoreValues);
  t[0] = 3;
  t[1] = 4;
  // Nothing is stored at or after (3,4), so the search fails just as the end of an iteration does.
  EXPECT_EQ(api.OrmixValueSearch(h, t, &v), 0);
  EXPECT_EQ(api.lastError().first, kErrNoMoreValues);
  drop(h);
}

TEST_F(Values, ChangingTheDataRestartsAnIteration) {
  // Two handles on Distance: reading through one while writing through the other shows that a
  // change is seen across handles.
  const int reader = handle(L"Distance"), writer = handle(L"Distance");
  int t[2];
  Val v{};
  ASSERT_EQ(api.OrmixValueNext(reader, t, &v), 1);
  EXPECT_EQ(v.d, 650);
  ASSERT_EQ(api.OrmixValueNext(reader, t, &v), 1);
  EXPECT_EQ(v.d, 500);
  // The new value at (1,1) restarts the reader, and (1,1) is now the first stored tuple.
  ASSERT_EQ(assignDouble(writer, {1, 1}, 7), 1);
  ASSERT_EQ(api.OrmixValueNext(reader, t, &v), 1);
  EXPECT_EQ(v.d, 7);  // from the start again
  // Assigning a value that is already there changes nothing.
  ASSERT_EQ(assignDouble(writer, {1, 1}, 7), 1);
  // The value at (1,1) is unchanged, so the reader is not restarted and moves on to (1,2), which
  // holds 650.
  ASSERT_EQ(api.OrmixValueNext(reader, t, &v), 1);
  EXPECT_EQ(v.d, 650);
  drop(reader);
  drop(writer);
}

// Two stored labels: "capital" at element 2, and the 13-character text assigned at element 3.
TEST_F(Values, StringValuesIterateIntoEachRecordsOwnBuffer) {
  const int label = handle(L"Label");
  int tuple[] = {3};
  Val in{};
  std::wstring paris = L"city of light";
  in.data = paris.data();
  ASSERT_EQ(api.OrmixValueAssign(label, tuple, &in), 1);
  wchar_t a[4], b[64];
  Val out[2] = {};
  out[0].text.length = 4;
  out[0].data = a;
  out[1].text.length = 64;
  out[1].data = b;
  int tuples[2], n = 2;
  // Each record uses its own data pointer and capacity. A capacity of 4 gives "cap" with length 8,
  // and a capacity of 64 gives the whole text with length 14.
  ASSERT_EQ(api.OrmixValueNextMulti(label, &n, tuples, out), 1);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(std::wstring(a), L"cap");
  EXPECT_EQ(out[0].text.length, 8);
  EXPECT_EQ(std::wstring(b), L"city of light");
  EXPECT_EQ(out[1].text.length, 14);
  drop(label);
}

// Taking Berlin (element 2) out of Cities drops every value whose tuple holds it. Distance goes
// from 2 values to 1, Label loses "capital", and Hub, set to 2, falls back to its default 0. The
// data version of Distance must rise.
TEST_F(Values, AValueWhoseElementLeavesItsSetIsDropped) {
  const int cities = handle(L"Cities"), distance = handle(L"Distance"), label = handle(L"Label"), hub = handle(L"Hub");
  ASSERT_EQ(assignInt(hub, {}, 2), 1);
  int version = 0, later = 0;
  ASSERT_EQ(api.OrmixIdentifierDataVersion(distance, &version), 1);
  ASSERT_EQ(assignInt(cities, {2}, 0), 1);  // Berlin leaves Cities
  EXPECT_EQ(card(distance), 1);             // (Amsterdam, Berlin) is gone
  EXPECT_EQ(card(label), 0);
  EXPECT_EQ(retrieveInt(hub, {}), 0);
  ASSERT_EQ(api.OrmixIdentifierDataVersion(distance, &later), 1);
  EXPECT_GT(later, version);
  int tuple[] = {2, 1};
  Val v{};
  EXPECT_EQ(api.OrmixValueRetrieve(distance, tuple, &v), 0);
  EXPECT_EQ(api.lastError().first, kErrOutsideDomain);
  // Coming back, Berlin keeps its number and its values stay gone.
  ASSERT_EQ(assignInt(cities, {2}, 1), 1);
  // Re-adding Berlin gives it its old number, 2, but the dropped values are not restored.
  EXPECT_EQ(element(cities, L"Berlin"), 2);
  EXPECT_EQ(card(distance), 1);
  for (int h : {cities, distance, label, hub}) drop(h);
}

TEST_F(Values, ARefusedBatchChangesNothing) {
  const int distance = handle(L"Distance");
  int tuples[] = {1, 1, 2, 2, 3, 0, 3, 3};
  Val values[4] = {};
  for (int i = 0; i < 4; ++i) values[i].d = i + 1;
  // The third tuple (3,0) holds element 0, so the whole batch is refused. The count stays at 2, so
  // none of the three valid tuples was stored.
  EXPECT_EQ(api.OrmixValueAssignMulti(distance, 4, tuples, values), 0);
  EXPECT_EQ(api.lastError().first, kErrOutsideDomain);
  EXPECT_EQ(card(distance), 2);

  const int cities = handle(L"Cities"), fixed = handle(L"Fixed");
  int elements[] = {1, 99};
  // Element 99 is unknown, so adding the pair fails and Cities keeps its 3 elements.
  EXPECT_EQ(api.OrmixSetAddElementRecursiveMulti(cities, 2, elements), 0);
  EXPECT_EQ(api.lastError().first, kErrElementNotInSet);
  EXPECT_EQ(card(cities), 3);
  for (int h : {distance, cities, fixed}) drop(h);
}

TEST_F(Values, ErrorCodesNameWhatIsWrong) {
  const int distance = handle(L"Distance"), hub = handle(L"Hub"), load = handle(L"Load"), days = handle(L"Days"),
            fixed = handle(L"Fixed"), cities = handle(L"Cities"), readOnly = handle(L"Trucks", 0x10);
  // The handle is made and then dropped, so its number is no longer valid. The expected message
  // includes that number.
  int deleted = handle(L"Factor");
  drop(deleted);
  int out = 0;
  Val v{};
  struct Case {
    const char* what;
    std::function<int()> call;
    int code;
    std::wstring message;
  };
  // berlinAmsterdam and berlinDay hold the same tuple; each name matches the identifier it is used
  // with.
  int berlinAmsterdam[] = {2, 1}, zero[] = {0, 1}, berlinDay[] = {2, 1}, amsterdam[] = {1};
  const std::vector<Case> cases = {
      {"unknown identifier", [&] { return api.OrmixIdentifierHandleCreate(L"Nowhere", nullptr, nullptr, 0, &out); },
       kErrUnknownName, L"Unknown identifier 'Nowhere'"},
      {"procedure has no data handle",
       [&] { return api.OrmixIdentifierHandleCreate(L"Broken", nullptr, nullptr, 0, &out); }, kErrUnknownName,
       L"'Broken' is a procedure; it has no data handle"},
      {"deleted handle", [&] { return api.OrmixValueCard(deleted, &out); }, kErrBadHandle,
       L"Invalid or deleted handle " + std::to_wstring(deleted)},
      {"element not in set", [&] { return api.OrmixSetNameToElement(cities, L"Rome", &out); }, kErrElementNotInSet,
       L"Element 'Rome' is not in set 'Cities'"},
      {"calendar is read-only", [&] { return api.OrmixSetAddElementRecursive(days, L"2025-01-01", &out); },
       kErrReadOnly, L"Set 'Days' is read-only; element '2025-01-01' cannot be created"},
      {"read-only set", [&] { return api.OrmixIdentifierEmpty(fixed); }, kErrReadOnly,
       L"Set 'Fixed' is read-only; it cannot be emptied"},
      {"read-only handle", [&] { return api.OrmixValueAssign(readOnly, amsterdam, &v); }, kErrReadOnly,
       L"The handle of 'Trucks' was made read-only"},
      {"tuple element 0", [&] { return api.OrmixValueRetrieve(distance, zero, &v); }, kErrOutsideDomain,
       L"Tuple (0, Amsterdam) is outside the domain of 'Distance': element 0 is not in set 'Cities' (index 'i')"},
      {"element outside a subset index", [&] { return api.OrmixValueAssign(load, berlinDay, &v); }, kErrOutsideDomain,
       L"Tuple (Berlin, 2024-01-01) is outside the domain of 'Load': element 'Berlin' is not in set 'Ports' (index 'p')"},
      {"element outside the range",
       [&] {
         // v is captured by reference, so the 9 set here stays in v for the cases that follow.
         v.i = 9;
         return api.OrmixValueAssign(hub, nullptr, &v);
       },
       kErrInvalidValue, L"Element 9 is not in set 'Cities', the range of 'Hub'"},
      {"null tuple", [&] { return api.OrmixValueRetrieve(distance, nullptr, &v); }, kErrInvalidArgument,
       L"OrmixValueRetrieve: no tuple was given for 'Distance', which has 2 index(es)"},
      {"negative count", [&] { return api.OrmixValueAssignMulti(distance, -1, berlinAmsterdam, &v); },
       kErrInvalidArgument, L"Negative count -1 for the values of 'Distance'"},
      {"null handle place", [&] { return api.OrmixIdentifierHandleCreate(L"Distance", nullptr, nullptr, 0, nullptr); },
       kErrInvalidArgument, L"No place for the new handle was given"},
      {"not a set", [&] { return api.OrmixSetNameToElement(distance, L"Paris", &out); }, kErrInvalidArgument,
       L"Identifier 'Distance' is not a set, calendar or index"},
      {"not supported", [&] { return api.OrmixMeCompile(0); }, 111,
       L"OrmixMeCompile is not supported by the stand-in runtime"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must fail with status 0 and leave the expected code and message.
    EXPECT_EQ(c.call(), 0);
    const auto [code, message] = api.lastError();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(message, c.message);
    // A following success clears the last error.
    EXPECT_EQ(api.OrmixValueCard(distance, &out), 1);
    EXPECT_EQ(api.lastError(), std::make_pair(0, std::wstring()));
  }
  for (int h : {distance, hub, load, days, fixed, cities, readOnly}) drop(h);
}

TEST_F(Values, LastErrorIsCutToTheBufferAndLeftUnchangedByReading) {
  int h = 0;
  const std::wstring longName(5000, L'q');
  // The message repeats the 5000-character name, so it is longer than any limit the runtime keeps.
  ASSERT_EQ(api.OrmixIdentifierHandleCreate(longName.c_str(), nullptr, nullptr, 0, &h), 0);
  int code = 0;
  std::wstring buffer(5000, L'~');
  // With a length of -1 the message still comes out, cut to 4095 characters.
  ASSERT_EQ(api.OrmixAPILastError(&code, buffer.data(), -1), 1);
  EXPECT_EQ(code, kErrUnknownName);
  EXPECT_EQ(std::wcslen(buffer.c_str()), 4095u);
  EXPECT_EQ(buffer.substr(0, 20), L"Unknown identifier '");
  std::wstring small(16, L'~');
  // A capacity of 8 gives "Unknown" (seven characters) plus the terminator, and small[8] keeps its
  // tilde.
  ASSERT_EQ(api.OrmixAPILastError(&code, small.data(), 8), 1);
  EXPECT_EQ(std::wstring(small.c_str()), L"Unknown");
  EXPECT_EQ(small[8], L'~');
  // A length of 0 leaves the buffer alone; the code is still given.
  std::wstring none(4, L'~');
  code = 0;
  ASSERT_EQ(api.OrmixAPILastError(&code, none.data(), 0), 1);
  EXPECT_EQ(none, L"~~~~");
  // After three reads the code is still kErrUnknownName, so reading the last error does not clear
  // it.
  EXPECT_EQ(code, kErrUnknownName);
}

}  // namespace
}  // namespace standin_test
