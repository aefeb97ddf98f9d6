// The interface classes bind host entry points by name on first use and pass their arguments on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/ormix_classes.h"
#include "host_test_util.h"
#include "support/case_names.h"

namespace {

using namespace ormixifc_2_21;
using host_test::libPath;
using host_test::RecordingLibrary;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---- The four classes, each over its recording library ---------------------------------------

struct W314 {
  // Each trait names a class, the recording library it loads, the suffix added to entry names in
  // the WA form, and whether DLLGetRelaymux is looked up in a companion library.
  static constexpr const char* kName = "W314";
  using Class = iOrmixW_uni_314;
  static constexpr const char* library = "rec314/libormix3.so";
  static constexpr const char* suffix = "W";
  static constexpr bool companion = true;
};
struct A314 {
  static constexpr const char* kName = "A314";
  using Class = iOrmixA_CCP_314;
  static constexpr const char* library = "rec314/libormix3.so";
  static constexpr const char* suffix = "A";
  static constexpr bool companion = true;
};
struct W313uni {
  static constexpr const char* kName = "W313uni";
  using Class = iOrmixW_uni_313uni;
  static constexpr const char* library = "rec313uni/libormix.so";
  static constexpr const char* suffix = "";
  static constexpr bool companion = false;
};
struct A313asc {
  static constexpr const char* kName = "A313asc";
  using Class = iOrmixA_CCP_313asc;
  static constexpr const char* library = "rec313asc/libormix.so";
  static constexpr const char* suffix = "";
  static constexpr bool companion = false;
};

template <class V>
class EveryClass : public ::testing::Test {
 protected:
  using Class = typename V::Class;
  using I = iOrmixT<typename Class::Chr>;
  // path_ is declared before object_ and recorder_, so it is built first and both can use it;
  // reordering the members would pass them an unset string.
  EveryClass() : path_(libPath(V::library)), object_(path_.c_str()), recorder_(path_) {}

  std::string path_;
  Class object_;
  // Opened on the same library path as object_, so it sees the calls the object makes.
  RecordingLibrary recorder_;
};
using Classes = ::testing::Types<W314, A314, W313uni, A313asc>;
// test_support::TypeName names each typed case, presumably from its kName.
TYPED_TEST_SUITE(EveryClass, Classes, test_support::TypeName);

// ---- Every operation reaches its entry point ---------------------------------------------------

// The name under which a class with the given suffix ("W", "A" or none) finds an entry point.
enum class Form { Plain, WA, Relay, Mangled };
// Each EXPECTED_FORM_ macro expands to two arguments, a Form and a mangled name, so it fills both
// parameters of expectedSymbol.
#define EXPECTED_FORM_PLAIN Form::Plain, ""
#define EXPECTED_FORM_WA Form::WA, ""
#define EXPECTED_FORM_RELAY Form::Relay, ""
#define EXPECTED_FORM_MANGLED(sym) Form::Mangled, #sym
// Gives the symbol a class should look up: the mangled name as written, the name plus suffix for
// WA (OrmixValueRetrieve becomes OrmixValueRetrieveW for W314), else the plain name, also for
// Relay.
std::string expectedSymbol(const char* name, Form form, const char* mangled, const char* suffix) {
  if (form == Form::Mangled) return mangled;
  if (form == Form::WA) return std::string(name) + suffix;
  return name;
}

// Distinct sample values: the k-th argument of a call.
template <class T>
T sampleArgument(std::size_t k) {
  // Pointers get made-up addresses 0x10000 + 0x100 * k, compared only as words in the journal.
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(static_cast<std::uintptr_t>(0x10000 + 0x100 * k));
  } else if constexpr (std::is_same_v<T, double>) {
    return 1000.5 + static_cast<double>(k);
  } else if constexpr (std::is_same_v<T, bool>) {
    // Every bool is true, so bool arguments are the one kind not told apart by position.
    return true;
  } else {
    // Other types get 1000 + k, so the third argument (k = 2) is 1002 and a swap of two arguments
    // shows in the journal.
    return static_cast<T>(1000 + k);
  }
}

template <class... A, std::size_t... K>
std::tuple<A...> sampleArguments(std::index_sequence<K...>) {
  return {sampleArgument<A>(K)...};
}

// Calls `operation` on the object with the entry point's own argument types (the tag gives them)
// and checks the journal; operations whose parameters differ from the entry point's are listed in
// `differing` instead.
template <class I, class R, class... A, class Operation>
void checkOperation(I& object, RecordingLibrary& recorder, const std::string& name, const std::string& symbol,
                    long long result, R (*)(A...), Operation operation, std::vector<std::string>& differing) {
  // When the operation cannot be called with the entry point's own types its parameters differ,
  // and the name is only recorded for the final check.
  if constexpr (!std::is_invocable_v<Operation, I&, A...>) {
    differing.push_back(name);
  } else {
    const auto args = sampleArguments<A...>(std::index_sequence_for<A...>{});
    // The journal is cleared first so it holds exactly the one call made below.
    recorder.reset();
    recorder.setResult(result);
    // Each call gets its own result value, so a result taken from another call would not match.
    const auto returned = std::apply([&](A... a) { return operation(object, a...); }, args);
    const std::vector<std::uint64_t> words =
        std::apply([](A... a) { return std::vector<std::uint64_t>{recorderWord(a)...}; }, args);
    EXPECT_THAT(recorder.journal(), ElementsAre(RecordingLibrary::Call{symbol, words})) << name;
    EXPECT_EQ(recorderWord(returned), static_cast<std::uint64_t>(result)) << name << ": result not returned unchanged";
  }
}

// Walks every entry point in ORMIX_ENTRY_POINTS and checks that one call reaches the right symbol
// with its arguments in order and its result unchanged.
TYPED_TEST(EveryClass, EveryOperationReachesItsEntryPointWithItsArgumentsInOrder) {
  using I = typename TestFixture::I;
  using Chr = typename I::Chr;
  I& object = this->object_;
  // Tested on their own below: the message buffer of OrmixAPILastError, the companion library.
  const std::set<std::string> separately = {"OrmixAPILastError", "DLLGetRelaymux"};
  std::vector<std::string> differing;
  // Incremented before each check, so the operations return 501, 502 and so on.
  long long result = 500;
// The lambda declares its return type with decltype, so a call that does not fit the parameters
// removes it from overload resolution and is_invocable is false instead of a compile error.
#define CHECK_ENTRY(Name, Forms, Ret, Params, Args) \
  if (!separately.contains(#Name)) { \
    checkOperation( \
        object, this->recorder_, #Name, expectedSymbol(#Name, ORMIX_PP_CAT(EXPECTED_FORM_, Forms), TypeParam::suffix), \
        ++result, HostFunction<Entry::Name, Chr>{}, \
        [](auto& o, auto... a) -> decltype(o.Name(a...)) { return o.Name(a...); }, differing); \
  }
  ORMIX_ENTRY_POINTS(CHECK_ENTRY)
#undef CHECK_ENTRY
  EXPECT_THAT(differing, ElementsAre("OrmixProcedureRun", "OrmixProcedureAsyncRunCreate"));
}

// The overloads that take a text record forward it to the value-form entry point unchanged, the
// record's address included.
TYPED_TEST(EveryClass, TextFormOverloadsReachTheEntryPointOfTheirValueForm) {
  using I = typename TestFixture::I;
  using Str = typename I::Str;
  I& object = this->object_;
  Str record{};
  int tuple[2] = {1, 2};
  int count = 3;
  const auto word = [](auto p) { return recorderWord(p); };
  const std::string suffix = TypeParam::suffix;
  struct Case {
    std::string symbol;
    std::vector<std::uint64_t> args;
    std::function<int()> call;
  };
  // Each case lists the words expected in the journal: the id 7, then the tuple or count pointer
  // and the record's address.
  const std::vector<Case> cases = {
      {"OrmixAttributeDefault", {7, word(&record)}, [&] { return object.OrmixAttributeDefault(7, &record); }},
      {"OrmixValueSearch", {7, word(tuple), word(&record)}, [&] { return object.OrmixValueSearch(7, tuple, &record); }},
      {"OrmixValueNext", {7, word(tuple), word(&record)}, [&] { return object.OrmixValueNext(7, tuple, &record); }},
      {"OrmixValueNextMulti",
       {7, word(&count), word(tuple), word(&record)},
       [&] { return object.OrmixValueNextMulti(7, &count, tuple, &record); }},
      {"OrmixValueRetrieve",
       {7, word(tuple), word(&record)},
       [&] { return object.OrmixValueRetrieve(7, tuple, &record); }},
      {"OrmixValueAssign", {7, word(tuple), word(&record)}, [&] { return object.OrmixValueAssign(7, tuple, &record); }},
      {"OrmixValueAssignMulti",
       {7, 3, word(tuple), word(&record)},
       [&] { return object.OrmixValueAssignMulti(7, 3, tuple, &record); }},
  };
  for (const Case& c : cases) {
    this->recorder_.reset();
    this->recorder_.setResult(77);
    // The host's result 77 must come back to the caller.
    EXPECT_EQ(c.call(), 77) << c.symbol;
    EXPECT_THAT(this->recorder_.journal(), ElementsAre(RecordingLibrary::Call{c.symbol + suffix, c.args}));
  }
}

TYPED_TEST(EveryClass, SixteenBitValuesReachTheHostSignExtended) {
  // Both values must reach the host as the words of -2 and -32768 as ints, so a short is widened
  // with its sign and not as unsigned.
  this->object_.OrmixMeTypeFromOrmixType(static_cast<short>(-2));
  this->object_.OrmixMeAttrFromOrmixAttr(static_cast<short>(-32768));
  EXPECT_THAT(this->recorder_.journal(),
              ElementsAre(RecordingLibrary::Call{"OrmixMeTypeFromOrmixType", {recorderWord(-2)}},
                          RecordingLibrary::Call{"OrmixMeAttrFromOrmixAttr", {recorderWord(-32768)}}));
}

// ---- Procedure runs -------------------------------------------------------------------------------

TYPED_TEST(EveryClass, ProcedureRunPassesEverythingButTheArgumentCount) {
  using I = typename TestFixture::I;
  using Val = typename I::Val;
  I& object = this->object_;
  // The count passed below is 1, so only codes[0] is checked and the string code in codes[1] is
  // not refused.
  int codes[2] = {1, ormix_capi::kStorageString};  // only the first argument is counted
  Val values[2] = {};
  int out = 0;
  const std::string symbol = std::string("OrmixProcedureRun") + TypeParam::suffix;
  const std::string async = std::string("OrmixProcedureAsyncRunCreate") + TypeParam::suffix;
  this->recorder_.setResult(1);
  // The journal below has no count: the entry point takes the id, codes, values and out pointer
  // only.
  EXPECT_EQ(object.OrmixProcedureRun(5, 1, codes, values, &out), 1);
  // The asynchronous run makes no storage test: a text argument goes to the host.
  EXPECT_EQ(object.OrmixProcedureAsyncRunCreate(6, 2, codes, values, &out), 1);
  const std::vector<std::uint64_t> args5 = {5, recorderWord(codes), recorderWord(values), recorderWord(&out)};
  const std::vector<std::uint64_t> args6 = {6, recorderWord(codes), recorderWord(values), recorderWord(&out)};
  EXPECT_THAT(this->recorder_.journal(),
              ElementsAre(RecordingLibrary::Call{symbol, args5}, RecordingLibrary::Call{async, args6}));
}

TYPED_TEST(EveryClass, ProcedureRunRefusesTextArgumentsWithoutCallingTheHost) {
  using Val = typename TestFixture::I::Val;
  // The third code is a string code and the count 3 covers it, so the call is refused.
  int codes[3] = {1, 2, ormix_capi::kStorageString};
  Val values[3] = {};
  int out = 0;
  try {
    this->object_.OrmixProcedureRun(5, 3, codes, values, &out);
    FAIL() << "no error";
  } catch (const MethodNotSupportedException& e) {
    FAIL() << "wrong error: " << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "ProcedureRun does not support Storage::String arguments. Please use a Storage::Handle approach.");
  }
  // The refusal happens before the host is called, so nothing reaches the journal.
  EXPECT_TRUE(this->recorder_.journal().empty());
}

TEST(ProcedureRun, StorageTestComesBeforeBinding) {
  iOrmixW_uni_314 object("/nonexistent/libormix3.so");  // no library: every binding fails
  int codes[2] = {1, ormix_capi::kStorageString};
  HostValue values[2] = {};
  int out = 0;
  // With no library every binding fails, so the storage error can only be seen if the argument
  // check runs before the lookup.
  EXPECT_THROW(
      {
        try {
          object.OrmixProcedureRun(1, 2, codes, values, &out);
        } catch (const std::runtime_error& e) {
          EXPECT_THAT(e.what(), HasSubstr("Storage::String"));
          throw;
        }
      },
      std::runtime_error);
  // With the text argument outside the count the host is wanted, and it is missing.
  try {
    // A count of 1 leaves the string code out, so the call goes on to binding and fails there.
    object.OrmixProcedureRun(1, 1, codes, values, &out);
    FAIL() << "no error";
  } catch (const MethodNotSupportedException& e) {
    EXPECT_STREQ(e.what(), "OrmixProcedureRunW not found.");
  }
}

// ---- Missing entry points and libraries -------------------------------------------------------------

template <class Class>
void expectNotFoundTwice(Class& object, const char* message) {
  // Both attempts must throw the same message, so a failed lookup is reported again on a later
  // call.
  typename Class::Str name{};
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      object.OrmixAttributeName(1, &name);
      ADD_FAILURE() << "no error on attempt " << attempt;
    } catch (const MethodNotSupportedException& e) {
      EXPECT_STREQ(e.what(), message) << "attempt " << attempt;
    }
  }
}

TEST(MissingEntryPoint, EachCallThrowsAndOtherOperationsStillWork) {
  // The incomplete library lacks the W and A forms of OrmixAttributeName but has
  // OrmixAttributeType.
  const std::string path = libPath("incomplete314/libormix3.so");
  RecordingLibrary recorder(path);
  iOrmixW_uni_314 wide(path.c_str());
  iOrmixA_CCP_314 narrow(path.c_str());
  expectNotFoundTwice(wide, "OrmixAttributeNameW not found.");
  expectNotFoundTwice(narrow, "OrmixAttributeNameA not found.");
  int type = 0;
  recorder.setResult(1);
  // One missing entry point does not stop the other operations of the same object.
  EXPECT_EQ(wide.OrmixAttributeType(3, &type), 1);
  EXPECT_THAT(recorder.journal(), ElementsAre(RecordingLibrary::Call{"OrmixAttributeType", {3, recorderWord(&type)}}));
}

TEST(MissingLibrary, EveryOperationNamesItsSymbol) {
  iOrmixW_uni_314 wide("/nonexistent/libormix3.so");
  iOrmixA_CCP_313asc narrow("/nonexistent/libormix.so");
  int value = 0;
  HostValue record{};
  // Each case names the symbol in the form its class looks for: plain, with the W suffix, mangled,
  // or from the companion library; the 3.13 narrow class adds no suffix.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { wide.OrmixAttributeType(1, &value); }, "OrmixAttributeType not found."},
      {[&] { wide.OrmixValueRetrieve(1, &value, &record); }, "OrmixValueRetrieveW not found."},
      {[&] { wide.ormix_install_DataChangeListener(nullptr); },
       "_Z32ormix_install_DataChangeListenerP23OrmixDataChangeListener not found."},
      {[&] { wide.DLLGetRelaymux(); }, "DLLGetRelaymux not found."},
      {[&] { narrow.OrmixProjectOpen("x", &value); }, "OrmixProjectOpen not found."},
  };
  for (const auto& [call, message] : cases) {
    // Each call is made twice, so the error must be raised again and not only on the first lookup.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        call();
        ADD_FAILURE() << message << ": no error";
      } catch (const MethodNotSupportedException& e) {
        EXPECT_EQ(e.what(), message);
      }
    }
  }
}

// ---- The companion library ---------------------------------------------------------------------------

TYPED_TEST(EveryClass, DLLGetRelaymuxIsBoundInTheCompanionLibraryOnly) {
  if constexpr (TypeParam::companion) {
    // Opened by its path so the recording sees DLLGetRelaymux being called there.
    RecordingLibrary companion(libPath("rec314/libRelaymux.so"));
    companion.setResult(0x5150);
    EXPECT_EQ(this->object_.DLLGetRelaymux(), reinterpret_cast<void*>(0x5150));
    EXPECT_THAT(companion.journal(), ElementsAre(RecordingLibrary::Call{"DLLGetRelaymux", {}}));
  } else {
    // The 3.13 classes have no companion library, even with the host library loaded.
    int type = 0;
    EXPECT_NO_THROW(this->object_.OrmixAttributeType(1, &type));
    try {
      // The host library is loaded, as the call above shows, but DLLGetRelaymux is still not
      // looked up in it.
      this->object_.DLLGetRelaymux();
      FAIL() << "no error";
    } catch (const MethodNotSupportedException& e) {
      EXPECT_STREQ(e.what(), "DLLGetRelaymux not found.");
    }
  }
  // The companion case makes no host call, so the host journal is empty; the other case has the
  // one OrmixAttributeType call.
  EXPECT_THAT(this->recorder_.journal().size(), TypeParam::companion ? 0u : 1u) << "reached the host library";
}

TEST(Companion, MissingBesideTheHostLibrary) {
  // Binding DLLGetRelaymux fails when libRelaymux.so is absent beside the host library, even
  // though the host library loads.
  iOrmixW_uni_314 object(libPath("incomplete314/libormix3.so").c_str());  // folder without libRelaymux.so
  EXPECT_THROW(object.DLLGetRelaymux(), MethodNotSupportedException);
}

// ---- OrmixAPILastError ----------------------------------------------------------------------------

TYPED_TEST(EveryClass, LastErrorCutsTheMessageToTheCallersLength) {
  using Chr = typename TestFixture::I::Chr;
  const std::string message(300, 'm');
  struct Case {
    int length;
    std::size_t expectedText;
  };
  // Length 256 keeps 255 characters of the 300 and a terminator, length 1 keeps only the
  // terminator, and length 4096 keeps the whole message.
  for (const Case c : {Case{256, 255}, Case{1, 0}, Case{4096, 300}}) {
    // One element more than the largest length, filled with '#', so a write at index length would
    // show.
    std::vector<Chr> buffer(4097, Chr('#'));
    int code = 0;
    this->recorder_.reset();
    this->recorder_.setMessage(message);
    this->recorder_.setResult(1);
    EXPECT_EQ(this->object_.OrmixAPILastError(&code, buffer.data(), c.length), 1);
    // The error code the host writes reaches the caller even though the text goes through a
    // separate buffer.
    EXPECT_EQ(code, 42);
    EXPECT_EQ(std::basic_string<Chr>(buffer.data()).size(), c.expectedText) << "length " << c.length;
    EXPECT_EQ(buffer[c.expectedText], Chr{});
    EXPECT_EQ(buffer[c.length], Chr('#')) << "written past the caller's length " << c.length;
    // The host writes into the interface's own buffer of 4096 characters.
    const auto journal = this->recorder_.journal();
    ASSERT_EQ(journal.size(), 1u);
    // The host gets a buffer of the interface's own, not the caller's, so the caller's length is
    // applied when copying back.
    EXPECT_NE(journal[0].args[1], recorderWord(buffer.data()));
    EXPECT_EQ(journal[0].args[2], 4096u);
  }
}

TYPED_TEST(EveryClass, LastErrorWithLengthMinusOneGivesTheCallersBufferToTheHost) {
  using Chr = typename TestFixture::I::Chr;
  std::vector<Chr> buffer(4096, Chr('#'));
  int code = 0;
  this->recorder_.setMessage(std::string(5000, 'x'));
  // With -1 the caller's buffer and length go to the host as they are, with no copy in between.
  this->object_.OrmixAPILastError(&code, buffer.data(), -1);
  EXPECT_THAT(this->recorder_.journal(), ElementsAre(RecordingLibrary::Call{
                                             std::string("OrmixAPILastError") + TypeParam::suffix,
                                             {recorderWord(&code), recorderWord(buffer.data()), recorderWord(-1)}}));
  // The 5000-character message ends at 4095 characters plus a terminator, filling the 4096-element
  // buffer.
  EXPECT_EQ(std::basic_string<Chr>(buffer.data()).size(), 4095u);
}

TEST(LastError, LengthWithoutRoomLeavesTheBufferAlone) {
  const std::string path = libPath("rec314/libormix3.so");
  RecordingLibrary recorder(path);
  iOrmixW_uni_314 object(path.c_str());
  recorder.setMessage("boom");
  // Neither 0 nor -2 leaves room for a terminator, so nothing is written, not even before or after
  // the pointer given.
  for (int length : {0, -2}) {
    wchar_t buffer[4] = {L'#', L'#', L'#', L'#'};
    int code = 0;
    object.OrmixAPILastError(&code, buffer + 1, length);
    EXPECT_EQ(std::wstring(buffer, 4), L"####") << "length " << length;
    // The code is still written when the text is not.
    EXPECT_EQ(code, 42);
  }
}

// ---- Conversion operations ------------------------------------------------------------------------

template <class V>
class PassThroughConversions : public ::testing::Test {};
using PassThroughClasses = ::testing::Types<W314, W313uni, A313asc>;
// Only classes whose character type matches their host side; the narrow 3.14 class converts
// through the locale and is tested on its own below.
TYPED_TEST_SUITE(PassThroughConversions, PassThroughClasses, test_support::TypeName);

// Calls a conversion operation and reports its text, "null" or the runtime error's message.
template <class D, class Convert>
std::string outcome(Convert convert, std::size_t capacity) {
  // Eight '#' elements, so a null result that still wrote into the buffer can be told apart from
  // one that did not.
  std::vector<D> dest(8, D('#'));
  try {
    D* result = convert(dest.data(), capacity);
    if (result == nullptr) return dest[0] == D('#') ? "null" : "null, but written";
    if (result != dest.data()) return "wrong pointer";
    std::string text;
    // Each character is cast to char, which is enough for the plain letters these tests convert.
    for (std::size_t i = 0; dest[i] != D{}; ++i) text += static_cast<char>(dest[i]);
    return text;
  } catch (const MethodNotSupportedException& e) {
    // A not-found error here would mean a conversion tried to reach the host library, which these
    // tests do not expect.
    return std::string("unexpected: ") + e.what();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

TYPED_TEST(PassThroughConversions, CopyOnTheHostsOwnSideAndRefuseTheOther) {
  using Class = typename TypeParam::Class;
  using C = typename Class::Chr;
  constexpr bool wide = std::is_same_v<C, wchar_t>;
  // The library paths do not exist; conversions need no loaded library.
  Class object(wide ? "/nonexistent/libormix3.so" : "/nonexistent/libormix.so");
  const C source[] = {C('a'), C('b'), C('c'), C('d'), C{}};
  const std::string mismatch = "ConvertToOrmix type mismatch with underlying Ormix";
  EXPECT_EQ(object.UnderlyingIsWide(), wide ? 1 : 0);
  // Both destination types are tried; only the one matching the host's character type copies, the
  // other throws the mismatch message.
  const auto toWide = [&](wchar_t* d, std::size_t n) { return object.ConvertToOrmix(d, n, source); };
  const auto toNarrow = [&](char* d, std::size_t n) { return object.ConvertToOrmix(d, n, source); };
  const auto fromWide = [&](C* d, std::size_t n) { return object.ConvertFromOrmix(d, n, L"wxyz"); };
  const auto fromNarrow = [&](C* d, std::size_t n) { return object.ConvertFromOrmix(d, n, "wxyz"); };
  EXPECT_EQ(outcome<wchar_t>(toWide, 8), wide ? "abcd" : mismatch);
  EXPECT_EQ(outcome<char>(toNarrow, 8), wide ? mismatch : "abcd");
  EXPECT_EQ(outcome<C>(fromWide, 8), wide ? "wxyz" : mismatch);
  EXPECT_EQ(outcome<C>(fromNarrow, 8), wide ? mismatch : "wxyz");
  // Cut to capacity - 1 characters; capacity 0 and null pointers give null and touch nothing.
  const auto fromOwnSide = [&](C* d, std::size_t n) {
    if constexpr (wide) {
      return fromWide(d, n);
    } else {
      return fromNarrow(d, n);
    }
  };
  // Capacity 3 holds two characters and the terminator, so "wxyz" becomes "wx".
  EXPECT_EQ(outcome<C>(fromOwnSide, 3), "wx");
  EXPECT_EQ(outcome<C>(fromOwnSide, 1), "");
  // Capacity 0 leaves no room even for the terminator, so null is returned and the buffer stays
  // untouched.
  EXPECT_EQ(outcome<C>(fromOwnSide, 0), "null");
  EXPECT_EQ(outcome<wchar_t>([&](wchar_t* d, std::size_t n) { return object.ConvertToOrmix(d, n, nullptr); }, 8),
            "null");
  EXPECT_EQ(object.ConvertToOrmix(static_cast<char*>(nullptr), 8, source), nullptr);
  EXPECT_EQ(object.ConvertFromOrmix(static_cast<C*>(nullptr), 8, L"x"), nullptr);
}

// Switches LC_CTYPE for the life of the object.
class ScopedCtype {
 public:
  // The current name is copied into a string because the pointer setlocale returns may be
  // overwritten by the next setlocale call.
  explicit ScopedCtype(const char* name) : old_(std::setlocale(LC_CTYPE, nullptr)) {
    ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  // Restores the saved locale so later tests are not run under the changed one.
  ~ScopedCtype() { std::setlocale(LC_CTYPE, old_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

TEST(CodePage314Conversions, ConvertBetweenTheLocaleSetAndWideText) {
  iOrmixA_CCP_314 object("/nonexistent/libormix3.so");
  // The class works on narrow text but the host side is wide, so conversions pass through the
  // LC_CTYPE charset.
  EXPECT_EQ(object.UnderlyingIsWide(), 1);
  ScopedCtype utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok()) << "C.UTF-8 locale unavailable";
  wchar_t wide[8];
  EXPECT_EQ(object.ConvertToOrmix(wide, 8,
                                  "a\xC3\xA9"
                                  "b"),
            wide);
  EXPECT_EQ(std::wstring(wide), L"a\u00e9b");
  // A wide capacity of 3 holds two characters and the terminator, so the last one is dropped.
  EXPECT_EQ(object.ConvertToOrmix(wide, 3,
                                  "a\xC3\xA9"
                                  "b"),
            wide);
  EXPECT_EQ(std::wstring(wide), L"a\u00e9");
  char narrow[8];
  EXPECT_EQ(object.ConvertFromOrmix(narrow, 8, L"a\u00e9b"), narrow);
  EXPECT_EQ(std::string(narrow),
            "a\xC3\xA9"
            "b");
  // Only whole characters fit: capacity 3 leaves room for "a" and not the two bytes of U+00E9.
  EXPECT_EQ(object.ConvertFromOrmix(narrow, 3, L"a\u00e9b"), narrow);
  EXPECT_EQ(std::string(narrow), "a");
  // An incomplete multibyte sequence at the end of the input is refused with an error rather than
  // cut off.
  EXPECT_EQ(outcome<wchar_t>([&](wchar_t* d, std::size_t n) { return object.ConvertToOrmix(d, n, "a\xC3"); }, 8),
            "input bytes are invalid according to the input charset");
  // A narrow destination does not match the wide host side, so this is refused.
  EXPECT_EQ(outcome<char>([&](char* d, std::size_t n) { return object.ConvertToOrmix(d, n, "abc"); }, 8),
            "ConvertToOrmix type mismatch with underlying Ormix");
  // The refusal for a narrow source reuses the ConvertToOrmix text.
  EXPECT_EQ(outcome<char>([&](char* d, std::size_t n) { return object.ConvertFromOrmix(d, n, "abc"); }, 8),
            "ConvertToOrmix type mismatch with underlying Ormix");
}

TEST(CodePage314Conversions, UnrepresentableCharacterInAnAsciiLocale) {
  iOrmixA_CCP_314 object("/nonexistent/libormix3.so");
  // The C locale cannot encode the second character of the input, so converting to narrow text
  // must fail.
  ScopedCtype ascii("C");
  ASSERT_TRUE(ascii.ok());
  char narrow[8];
  try {
    object.ConvertFromOrmix(narrow, 8, L"a\u0416");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "character cannot be represented in the output charset");
  }
}

}  // namespace
