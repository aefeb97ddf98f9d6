// The four library flavours: what each exports, and the text entry points through the W and A
// forms of 3.14 and both 3.13 libraries, with names outside ASCII under a UTF-8 locale.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "standin_host.h"

namespace standin_test {
namespace {

using namespace ormix_capi;

// Pairs a character type with a library flavour so that one typed test body runs against each of
// the four libraries.
template <class C, Flavour F>
struct FlavourOf {
  using Chr = C;
  static constexpr Flavour flavour = F;
};

// Runs a test under a locale (and $LANG), restoring both afterwards.
class LocaleScope {
 public:
  explicit LocaleScope(const char* locale) {
    // The name setlocale returns is copied at once, since the next setlocale call may overwrite
    // it; a null answer is saved as "C".
    const char* old = std::setlocale(LC_ALL, nullptr);
    saved_ = old != nullptr ? old : "C";
    const char* lang = std::getenv("LANG");
    hadLang_ = lang != nullptr;
    if (hadLang_) lang_ = lang;
    // ok_ records whether the locale exists on this system; LANG is set either way, and SetUp
    // refuses to go on when ok_ is false.
    ok_ = std::setlocale(LC_ALL, locale) != nullptr;
    setenv("LANG", locale, 1);
  }
  ~LocaleScope() {
    // LANG is removed again when it was not set before, rather than left holding the test's
    // locale.
    std::setlocale(LC_ALL, saved_.c_str());
    if (hadLang_)
      setenv("LANG", lang_.c_str(), 1);
    else
      unsetenv("LANG");
  }
  bool ok() const { return ok_; }

 private:
  std::string saved_, lang_;
  bool hadLang_ = false, ok_ = false;
};

// Names, elements and a default outside ASCII, including one element outside Latin script; the
// procedure stores its one string argument into the scalar Notiz.
const char* kWorldModel = R"json({"name": "Modèle", "children": [
  {"kind": "set", "name": "Città", "elements": ["Zürich", "Genève", "日本"]},
  {"kind": "index", "name": "c", "set": "Città"},
  {"kind": "stringParameter", "name": "Grüße", "indices": ["c"], "default": "—"},
  {"kind": "stringParameter", "name": "Notiz"},
  {"kind": "procedure", "name": "Prüfen", "arguments": [{"name": "wert", "storage": "string"}],
   "body": [{"store": "wert", "into": "Notiz"}]}
]})json";

template <class F>
class TextFlavours : public ::testing::Test {
 protected:
  using Chr = typename F::Chr;
  using Text = std::basic_string<Chr>;
  using Str = HostStringT<Chr>;
  using Val = HostValueT<Chr>;

  static HostApi<Chr>& api() {
    // One HostApi per flavour is built on first use and kept for the whole suite, so state carries
    // between tests and SetUp clears injections each time.
    static HostApi<Chr> instance(F::flavour);
    return instance;
  }
  static Text t(const char* utf8Text) { return txt<Chr>(utf8Text); }

  // As a member, the locale is switched before SetUp runs and restored after TearDown.
  LocaleScope locale{"C.UTF-8"};
  int project = 0;

  void SetUp() override {
    ASSERT_TRUE(locale.ok());
    ASSERT_NE(api().library, nullptr);
    api().clear_injections();
    // The model is converted to the flavour's characters with txt before opening.
    ASSERT_EQ(api().OrmixProjectOpen(t(kWorldModel).c_str(), &project), 1) << utf8(api().lastError().second);
  }
  void TearDown() override {
    // Every test has to delete each handle it makes, or this check fails.
    EXPECT_EQ(api().live_handles(STANDIN_HANDLES_ALL), 0);
    api().OrmixProjectClose(project, 0);
  }
  int handle(const char* name) {
    int h = -1;
    EXPECT_EQ(api().OrmixIdentifierHandleCreate(t(name).c_str(), nullptr, nullptr, 0, &h), 1)
        << utf8(api().lastError().second);
    return h;
  }
  // A text result read into a buffer of `capacity` characters: (text, reported length).
  template <class Call>
  std::pair<Text, int> read(int capacity, Call call) {
    // The buffer has one slot beyond capacity and is prefilled with '~', so the text is read up to
    // the terminator the call wrote, and rec.length gives the full length even when the text was
    // cut.
    std::vector<Chr> buffer(static_cast<std::size_t>(capacity) + 1, Chr('~'));
    Str rec{capacity, 0, buffer.data()};
    EXPECT_EQ(call(&rec), 1) << utf8(api().lastError().second);
    return {Text(buffer.data()), rec.length};
  }
};

using AllFlavours = ::testing::Types<FlavourOf<wchar_t, Flavour::Wide314>, FlavourOf<char, Flavour::Narrow314>,
                                     FlavourOf<char, Flavour::Ascii313>, FlavourOf<wchar_t, Flavour::Unicode313>>;
struct FlavourNames {
  template <class F>
  static std::string GetName(int) {
    return flavourName(F::flavour);
  }
};
TYPED_TEST_SUITE(TextFlavours, AllFlavours, FlavourNames);

TYPED_TEST(TextFlavours, NamesAndElementsOutsideAsciiGoBothWays) {
  auto& api = this->api();
  using Str = typename TestFixture::Str;
  const bool narrow = std::is_same_v<typename TestFixture::Chr, char>;
  // Città is five characters: wide length 5 + 1 = 6; in narrow text à takes two UTF-8 bytes, so 6
  // + 1 = 7, with the terminator counted in both.
  const int city = this->handle("Città");
  // Lengths count the caller's characters: bytes of UTF-8 for narrow text.
  EXPECT_EQ(this->read(64, [&](Str* r) { return api.OrmixAttributeName(city, r); }),
            std::make_pair(this->t("Città"), narrow ? 7 : 6));
  int e = 0;
  ASSERT_EQ(api.OrmixSetNameToElement(city, this->t("Genève").c_str(), &e), 1);
  // Elements are numbered from 1 in the order the model lists them, so Genève is 2 and 日本 is 3.
  EXPECT_EQ(e, 2);
  // In the three-character cut below, narrow Z plus the two bytes of ü fill all 3 with no room for
  // a terminator, so only Z is kept; wide text keeps Zü and its terminator, and the reported
  // lengths are the full 7 bytes + 1 = 8 and 6 + 1 = 7.
  EXPECT_EQ(this->read(64, [&](Str* r) { return api.OrmixSetElementToName(city, 3, r); }).first, this->t("日本"));
  // A cut never splits a character: "Zürich" in three bytes keeps only "Z".
  EXPECT_EQ(this->read(3, [&](Str* r) { return api.OrmixSetElementToName(city, 1, r); }),
            std::make_pair(this->t(narrow ? "Z" : "Zü"), narrow ? 8 : 7));
  int created = 0;
  // Given 1 and a name not yet in the set, OrmixSetElementNumber appends Ørsted as element 4,
  // which reads back below.
  ASSERT_EQ(api.OrmixSetElementNumber(city, this->t("Ørsted").c_str(), 1, &e, &created), 1);
  EXPECT_EQ(e, 4);
  EXPECT_EQ(this->read(64, [&](Str* r) { return api.OrmixSetElementToName(city, 4, r); }).first, this->t("Ørsted"));

  int node = 0;
  ASSERT_EQ(api.OrmixMeOpenRoot(0, &node), 1);
  // The root node's relative name is the model's name.
  EXPECT_EQ(this->read(64, [&](Str* r) { return api.OrmixMeRelativeName(node, 0, r); }).first, this->t("Modèle"));

  int missing = 0;
  EXPECT_EQ(api.OrmixIdentifierHandleCreate(this->t("Straße").c_str(), nullptr, nullptr, 0, &missing), 0);
  // The error text echoes the unknown name in the caller's own characters.
  EXPECT_EQ(api.lastError(), std::make_pair(kErrUnknownName, this->t("Unknown identifier 'Straße'")));
  EXPECT_EQ(api.OrmixIdentifierHandleDelete(city), 1);
}

TYPED_TEST(TextFlavours, StringValuesDefaultsAndProcedureArguments) {
  auto& api = this->api();
  using Val = typename TestFixture::Val;
  using Text = typename TestFixture::Text;
  const int greeting = this->handle("Grüße");
  Text value = this->t("schön");
  Val in{};
  in.data = value.data();
  int tuple[] = {1};
  ASSERT_EQ(api.OrmixValueAssign(greeting, tuple, &in), 1);

  typename TestFixture::Chr a[16], b[16];
  Val out[2] = {};
  // text.length is set to the buffer's capacity in characters before the read.
  out[0].text.length = 16;
  out[0].data = a;
  int tuples[2], n = 2;
  ASSERT_EQ(api.OrmixValueNextMulti(greeting, &n, tuples, out), 1);
  // Only tuple 1 has an assigned value, so asking for two gives one.
  ASSERT_EQ(n, 1);
  EXPECT_EQ(Text(a), value);
  out[1].text.length = 16;
  out[1].data = b;
  tuple[0] = 2;
  // Tuple 2 was never assigned and reads back as the default.
  ASSERT_EQ(api.OrmixValueRetrieve(greeting, tuple, &out[1]), 1);
  EXPECT_EQ(Text(b), this->t("—"));
  Val def{};
  ASSERT_EQ(api.OrmixAttributeDefault(greeting, &def), 1);
  EXPECT_EQ(Text(def.data), this->t("—"));
  // The default's length counts the terminator: the dash is 1 wide character or 3 UTF-8 bytes,
  // giving 2 or 4.
  EXPECT_EQ(def.text.length, static_cast<int>(this->t("—").size() + 1));

  int procedure = 0, argc = 0, words[1] = {};
  ASSERT_EQ(api.OrmixProcedureHandleCreate(this->t("Prüfen").c_str(), &procedure, &argc, words), 1);
  // The standin reports 0x14 for the one argument declared with string storage.
  EXPECT_EQ(words[0], 0x14);
  Text note = this->t("hallo wörld");
  Val arg{};
  // The caller sets the argument's length, and it counts the terminator.
  arg.text.length = static_cast<int>(note.size() + 1);
  arg.data = note.data();
  int result = -1;
  ASSERT_EQ(api.OrmixProcedureRun(procedure, words, &arg, &result), 1) << utf8(api.lastError().second);
  const int notiz = this->handle("Notiz");
  typename TestFixture::Chr c[32];
  Val stored{};
  stored.text.length = 32;
  stored.data = c;
  // Notiz has no indices, so the tuple pointer is null.
  ASSERT_EQ(api.OrmixValueRetrieve(notiz, nullptr, &stored), 1);
  EXPECT_EQ(Text(c), note);

  EXPECT_EQ(api.OrmixErrorRaise(1, this->t("Fehler ä").c_str(), this->t("ORMIX_FACTORY").c_str()), 1);
  EXPECT_EQ(Text(api.OrmixErrorMessage(0)), this->t("Fehler ä"));
  // Clearing the raised error leaves the shared list empty for later tests, since the HostApi
  // lives on.
  EXPECT_EQ(api.OrmixErrorClear(), 1);

  EXPECT_EQ(api.OrmixProcedureHandleDelete(procedure), 1);
  EXPECT_EQ(api.OrmixIdentifierHandleDelete(notiz), 1);
  EXPECT_EQ(api.OrmixIdentifierHandleDelete(greeting), 1);
}

// Narrow text that the locale's code set cannot carry is refused both ways, with a clear error.
TEST(NarrowFlavours, TextOutsideAnAsciiLocaleIsRefused) {
  // The project is opened under UTF-8, since its model holds non-ASCII names, and that scope ends
  // before the switch to "C"; narrow text is then converted through the ASCII code set in both
  // directions.
  for (Flavour f : {Flavour::Narrow314, Flavour::Ascii313}) {
    SCOPED_TRACE(flavourName(f));
    HostApi<char> api(f);
    int project = 0;
    {
      LocaleScope utf("C.UTF-8");
      ASSERT_EQ(api.OrmixProjectOpen(kWorldModel, &project), 1) << api.lastError().second;
    }
    LocaleScope ascii("C");
    int h = 0, e = 0;
    EXPECT_EQ(api.OrmixIdentifierHandleCreate("Citt\xc3\xa0", nullptr, nullptr, 0, &h), 0);
    EXPECT_EQ(api.lastError().first, kErrInvalidArgument);
    // The refusal names the locale's code set.
    EXPECT_EQ(api.lastError().second, "the identifier name is not valid text in the code set 'ANSI_X3.4-1968'");
    ASSERT_EQ(api.OrmixIdentifierHandleCreate("c", nullptr, nullptr, 0, &h), 1);
    char buffer[32];
    HostStringT<char> rec{32, 0, buffer};
    EXPECT_EQ(api.OrmixSetElementToName(h, 1, &rec), 0);
    // The set name in the error has '?' in place of the character the code set cannot hold.
    EXPECT_EQ(
        api.lastError(),
        std::make_pair(
            kErrInvalidValue,
            std::string("The name of element 1 of 'Citt?' cannot be represented in the code set 'ANSI_X3.4-1968'")));
    // Zurich without the umlaut is plain ASCII but is no element of the set.
    EXPECT_EQ(api.OrmixSetNameToElement(h, "Zurich", &e), 0);
    EXPECT_EQ(api.lastError().first, kErrElementNotInSet);
    EXPECT_EQ(api.OrmixIdentifierHandleDelete(h), 1);
    EXPECT_EQ(api.OrmixProjectClose(project, 0), 1);
  }
}

// Each library is opened on its own with RTLD_LOCAL: the 3.14 library exports W and A forms in
// place of the plain names of text entry points, both 3.13 libraries export plain names only, and
// only the relay library exports DLLGetRelaymux, without the standin_ inspection functions.
TEST(Exports, EachFlavourExportsItsNamesAndNothingElse) {
  struct Case {
    std::string file;
    const char* symbol;
    bool exported;
  };
  const std::string dir = standinDir();
  const std::string v314 = dir + "/libormix3.so", asc = dir + "/313asc/libormix.so", uni = dir + "/313uni/libormix.so",
                    relay = dir + "/libRelaymux.so";
  const std::vector<Case> cases = {
      {v314, "OrmixAttributeNameW", true},
      {v314, "OrmixAttributeNameA", true},
      {v314, "OrmixAttributeName", false},
      {v314, "OrmixAttributeType", true},
      {v314, "OrmixAttributeTypeW", false},
      {v314, "DLLGetRelaymux", false},
      {v314, "OrmixGetRelaymux", true},
      {v314, "_Z32ormix_install_DataChangeListenerP23OrmixDataChangeListener", true},
      {v314, "standin_inject_failure", true},
      {v314, "_ZN7standin7Runtime3getEv", false},
      {asc, "OrmixAttributeName", true},
      {asc, "OrmixAttributeNameA", false},
      {asc, "OrmixValueNextMulti", true},
      {asc, "DLLGetRelaymux", false},
      {asc, "_Z34ormix_uninstall_DataChangeListenerP23OrmixDataChangeListener", true},
      {asc, "standin_live_handles", true},
      {uni, "OrmixProjectOpen", true},
      {uni, "OrmixProjectOpenW", false},
      {uni, "standin_flavour", true},
      {relay, "DLLGetRelaymux", true},
      {relay, "OrmixAttributeType", false},
      {relay, "standin_reset_counts", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.symbol);
    void* lib = dlopen(c.file.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(dlsym(lib, c.symbol) != nullptr, c.exported);
    dlclose(lib);
  }

  const test_support::SharedLibrary relayLibrary(relay, RTLD_NOW | RTLD_LOCAL);
  const auto relayEntry = relayLibrary.function<void* (*)()>("DLLGetRelaymux");
  // DLLGetRelaymux returns the same non-null object on repeated calls.
  EXPECT_NE(relayEntry(), nullptr);
  EXPECT_EQ(relayEntry(), relayEntry());
}

// Expands ORMIX_ENTRY_POINTS once per entry to collect every entry point the HostApi could not
// bind, skipping those whose Forms is RELAY, then checks the flavour text and that the version
// encodes as major * 100 + minor, with 3 and 14 giving 314.
template <class Chr>
void expectEveryEntryBound(Flavour f, const char* flavourText, int minor) {
  SCOPED_TRACE(flavourName(f));
  HostApi<Chr> api(f);
  std::vector<std::string> missing;
#define STANDIN_TEST_CHECK(Name, Forms, Ret, Params, Args) \
  if (api.Name == nullptr && std::string(#Forms) != "RELAY") missing.push_back(#Name);
  ORMIX_ENTRY_POINTS(STANDIN_TEST_CHECK)
#undef STANDIN_TEST_CHECK
  EXPECT_TRUE(missing.empty()) << missing.size() << " missing, first: " << (missing.empty() ? "" : missing[0]);
  EXPECT_STREQ(api.flavour(), flavourText);
  int major = 0, minorOut = 0;
  EXPECT_EQ(api.OrmixGetVersionNumber(&major, &minorOut, nullptr, nullptr), 1);
  EXPECT_EQ(major * 100 + minorOut, 300 + minor);
}

TEST(Exports, EveryEntryPointOfTheTableIsExportedByEveryFlavour) {
  expectEveryEntryBound<wchar_t>(Flavour::Wide314, "3.14", 14);
  expectEveryEntryBound<char>(Flavour::Narrow314, "3.14", 14);
  expectEveryEntryBound<char>(Flavour::Ascii313, "3.13 ASCII", 13);
  expectEveryEntryBound<wchar_t>(Flavour::Unicode313, "3.13 Unicode", 13);
}

// A project opened through the 3.13 Unicode library counts in its own live handles and not in the
// 3.13 ASCII library's, so the two loaded files keep separate state.
TEST(Exports, TheFlavoursAreSeparateRuntimes) {
  HostApi<wchar_t> unicode(Flavour::Unicode313);
  HostApi<char> ascii(Flavour::Ascii313);
  int p = 0;
  ASSERT_EQ(unicode.OrmixProjectOpen(L"{}", &p), 1);
  EXPECT_EQ(unicode.live_handles(STANDIN_HANDLES_PROJECT), 1);
  EXPECT_EQ(ascii.live_handles(STANDIN_HANDLES_PROJECT), 0);
  EXPECT_EQ(unicode.OrmixProjectClose(p, 0), 1);
}

}  // namespace
}  // namespace standin_test
