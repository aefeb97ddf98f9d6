// The converting interface classes against the stand-in flavour of their host generation, as a
// caller sees them: names and texts with non-ASCII characters set and read back, output records
// cut to the caller's capacity, error texts and the last error, the conversion operations.
#include "host/converting_classes.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "charset/locale_guard.h"
#include "charset/standin_access.h"
#include "host/charset_converter.h"
#include "host/step_thread.h"

namespace {

using namespace ormixifc_2_21;
using ormixifc_Common::CharSetConverter;

// ---- The five classes and what differs between them ---------------------------------------------

struct WideOver313Ascii {
  using Class = iOrmixW_uni_313asc;
  using C = wchar_t;
  static constexpr const char* kLibrary = "313asc/libormix.so";
  static constexpr bool kGeneration313 = true;
  static constexpr int kUnderlyingIsWide = 0;
  // A text that the host side cannot take whole, and the locale in which it cannot.
  static constexpr const char* kUnconvertibleLocale = "C";
  static std::wstring unconvertible() { return L"Z\u00fcrich"; }
};

struct CodePageOver313Unicode {
  using Class = iOrmixA_CCP_313uni;
  using C = char;
  static constexpr const char* kLibrary = "313uni/libormix.so";
  static constexpr bool kGeneration313 = true;
  static constexpr int kUnderlyingIsWide = 1;
  static constexpr const char* kUnconvertibleLocale = "C";  // UTF-8 bytes are no ASCII
  static std::string unconvertible() { return "Z\xc3\xbcrich"; }
};

struct Utf8Over313Ascii {
  using Class = iOrmixA_UTF8_313asc;
  using C = char;
  static constexpr const char* kLibrary = "313asc/libormix.so";
  static constexpr bool kGeneration313 = true;
  static constexpr int kUnderlyingIsWide = 0;
  static constexpr const char* kUnconvertibleLocale = "C";
  static std::string unconvertible() { return "Z\xc3\xbcrich"; }
};

struct Utf8Over313Unicode {
  using Class = iOrmixA_UTF8_313uni;
  using C = char;
  static constexpr const char* kLibrary = "313uni/libormix.so";
  static constexpr bool kGeneration313 = true;
  static constexpr int kUnderlyingIsWide = 1;
  static constexpr const char* kUnconvertibleLocale = "C.UTF-8";  // invalid UTF-8 in any locale
  static std::string unconvertible() { return "Z\xffrich"; }
};

struct Utf8Over314 {
  using Class = iOrmixA_UTF8_314;
  using C = char;
  static constexpr const char* kLibrary = "libormix3.so";
  static constexpr bool kGeneration313 = false;
  static constexpr int kUnderlyingIsWide = 1;
  static constexpr const char* kUnconvertibleLocale = "C.UTF-8";
  static std::string unconvertible() { return "Z\xffrich"; }
};

// Caller text from UTF-8: wide callers get UTF-32; narrow callers take UTF-8 as it is (their
// locale set is UTF-8 in these tests).
template <class C>
std::basic_string<C> callerText(std::string_view utf8) {
  if constexpr (sizeof(C) == sizeof(wchar_t)) {
    return test::decodeUtf8(utf8);
  } else {
    return std::string(utf8);
  }
}

template <class C>
std::string utf8Of(std::basic_string_view<C> text) {
  if constexpr (sizeof(C) == sizeof(wchar_t)) {
    return test::encodeUtf8(text);
  } else {
    return std::string(text);
  }
}

const std::string kLongName = "Long" + std::string(296, 'x');  // 300 characters

// The model: names and elements with characters outside ASCII.
const std::string kDocument = R"({"name": "Geo", "children": [
  {"kind": "set", "name": "St)"
                              "\xc3\xa4"
                              R"(dte", "elements": ["Z)"
                              "\xc3\xbc"
                              R"(rich", "Gen)"
                              "\xc3\xa8"
                              R"(ve", "K)"
                              "\xc3\xb6"
                              R"(ln"]},
  {"kind": "index", "name": "s", "set": "St)"
                              "\xc3\xa4"
                              R"(dte"},
  {"kind": "stringParameter", "name": "Gru)"
                              "\xc3\x9f"
                              R"(wort", "indices": ["s"], "default": ""},
  {"kind": "set", "name": ")" +
                              kLongName +
                              R"(", "elements": []},
  {"kind": "set", "name": "Strecken", "elements": [")"
                              "\xc3\x84"
                              "hrenfeld-"
                              "\xc3\x96"
                              "lm"
                              "\xc3\xbc"
                              "hle-Stra"
                              "\xc3\x9f"
                              R"(e"]}
]})";

// A text read through an output record.
struct Output {
  std::string text;  // up to the first zero, as UTF-8
  int length = 0;    // the record's length afterwards
  bool terminated;   // a zero within the capacity
  bool untouched;    // the buffer was not written at all
};

template <class T>
class ConvertingClass : public ::testing::Test {
 protected:
  using C = typename T::C;
  using Str = HostStringT<C>;
  using Val = HostValueT<C>;

  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    ::setenv("LANG", "C.UTF-8", 1);
    path_ = test::standinPath(T::kLibrary);
    object_ = std::make_unique<typename T::Class>(path_.c_str());
    standin_ = std::make_unique<test::Standin>(path_);
    baseline_ = standin_->liveHandles();
  }

  void TearDown() override {
    if (project_ >= 0) {
      EXPECT_EQ(object_->OrmixProjectClose(project_, 0), 1);
    }
    if (standin_) {
      EXPECT_EQ(standin_->liveHandles(), baseline_) << "handles leaked";
    }
  }

  std::basic_string<C> text(std::string_view utf8) { return callerText<C>(utf8); }

  void openProject(const std::string& document = kDocument) {
    int project = -1;
    ASSERT_EQ(object_->OrmixProjectOpen(text(document).c_str(), &project), 1) << lastError();
    project_ = project;
  }

  std::string lastError() {
    int code = 0;
    std::vector<C> buffer(4096);
    object_->OrmixAPILastError(&code, buffer.data(), static_cast<int>(buffer.size()));
    return std::to_string(code) + ": " + utf8Of<C>(buffer.data());
  }

  int handle(std::string_view name) {
    int h = -1;
    EXPECT_EQ(object_->OrmixIdentifierHandleCreate(text(name).c_str(), nullptr, nullptr, 0, &h), 1) << lastError();
    return h;
  }

  // Calls `fill` with a record of the given capacity over a buffer with room to spare.
  template <class F>
  Output read(F fill, int capacity) {
    constexpr C kSentinel = static_cast<C>('#');
    std::vector<C> buffer(static_cast<std::size_t>(capacity > 0 ? capacity : 0) + 8, kSentinel);
    Str record{capacity, 0, buffer.data()};
    fill(&record);
    Output out;
    out.length = record.length;
    const std::size_t room = capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
    std::size_t n = 0;
    while (n < room && buffer[n] != C{}) ++n;
    out.terminated = n < room;
    out.text = utf8Of<C>(std::basic_string_view<C>(buffer.data(), n));
    out.untouched = true;
    for (C c : buffer) out.untouched = out.untouched && c == kSentinel;
    return out;
  }

  std::string path_;
  test::LocaleGuard locale_;
  std::unique_ptr<typename T::Class> object_;
  std::unique_ptr<test::Standin> standin_;
  int baseline_ = 0;
  int project_ = -1;
};

using Classes =
    ::testing::Types<WideOver313Ascii, CodePageOver313Unicode, Utf8Over313Ascii, Utf8Over313Unicode, Utf8Over314>;
class ClassNames {
 public:
  template <class T>
  static std::string GetName(int) {
    if constexpr (std::is_same_v<T, WideOver313Ascii>) return "iOrmixW_uni_313asc";
    if constexpr (std::is_same_v<T, CodePageOver313Unicode>) return "iOrmixA_CCP_313uni";
    if constexpr (std::is_same_v<T, Utf8Over313Ascii>) return "iOrmixA_UTF8_313asc";
    if constexpr (std::is_same_v<T, Utf8Over313Unicode>) return "iOrmixA_UTF8_313uni";
    return "iOrmixA_UTF8_314";
  }
};
TYPED_TEST_SUITE(ConvertingClass, Classes, ClassNames);

// ---- Names -----------------------------------------------------------------------------------------------

TYPED_TEST(ConvertingClass, IdentifierAndElementNamesRoundTrip) {
  using Str = typename TestFixture::Str;
  this->openProject();
  auto& host = *this->object_;
  const int set = this->handle(
      "St\xc3\xa4"
      "dte");

  EXPECT_EQ(this->read([&](Str* r) { return host.OrmixAttributeName(set, r); }, 64).text,
            "St\xc3\xa4"
            "dte");

  int element = 0;
  ASSERT_EQ(host.OrmixSetNameToElement(set,
                                       this->text("Gen\xc3\xa8"
                                                  "ve")
                                           .c_str(),
                                       &element),
            1)
      << this->lastError();
  EXPECT_EQ(element, 2);
  EXPECT_EQ(this->read([&](Str* r) { return host.OrmixSetElementToName(set, 3, r); }, 64).text,
            "K\xc3\xb6"
            "ln");

  int added = 0;
  ASSERT_EQ(host.OrmixSetAddElementRecursive(set, this->text("M\xc3\xa1laga").c_str(), &added), 1) << this->lastError();
  EXPECT_EQ(added, 4);
  EXPECT_EQ(this->read([&](Str* r) { return host.OrmixSetOrdinalToName(set, 4, r); }, 64).text, "M\xc3\xa1laga");

  EXPECT_EQ(host.OrmixIdentifierHandleDelete(set), 1);
}

// ---- Text values --------------------------------------------------------------------------------

TYPED_TEST(ConvertingClass, TextValuesRoundTrip) {
  using C = typename TestFixture::C;
  using Str = typename TestFixture::Str;
  this->openProject();
  auto& host = *this->object_;
  const int greeting = this->handle(
      "Gru\xc3\x9f"
      "wort");

  // Three records in one call; the empty one goes to the host without text and stores nothing.
  std::basic_string<C> first = this->text(
      "Gr\xc3\xbc"
      "ezi");
  std::basic_string<C> empty;
  std::basic_string<C> third = this->text(
      "Hallo K\xc3\xb6"
      "ln");
  int tuples[] = {1, 2, 3};
  Str values[] = {{0, 0, first.data()}, {0, 0, empty.data()}, {0, 0, third.data()}};
  ASSERT_EQ(host.OrmixValueAssignMulti(greeting, 3, tuples, values), 1) << this->lastError();

  int one[] = {1};
  EXPECT_EQ(this->read([&](Str* r) { return host.OrmixValueRetrieve(greeting, one, r); }, 32).text,
            "Gr\xc3\xbc"
            "ezi");

  int two[] = {2};
  std::basic_string<C> street = this->text(
      "Stra\xc3\x9f"
      "e");
  Str single{0, 0, street.data()};
  ASSERT_EQ(host.OrmixValueAssign(greeting, two, &single), 1) << this->lastError();

  // All three back in one call, each record with its own capacity.
  ASSERT_EQ(host.OrmixValueResetHandle(greeting), 1);
  int count = 4;
  int outTuples[4] = {};
  std::vector<std::vector<C>> buffers(4, std::vector<C>(32, C{'#'}));
  Str records[4];
  for (int i = 0; i < 4; ++i) records[i] = Str{32, 0, buffers[i].data()};
  ASSERT_EQ(host.OrmixValueNextMulti(greeting, &count, outTuples, records), 1) << this->lastError();
  ASSERT_EQ(count, 3);
  const char* expected[] = {
      "Gr\xc3\xbc"
      "ezi",
      "Stra\xc3\x9f"
      "e",
      "Hallo K\xc3\xb6"
      "ln"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(outTuples[i], i + 1);
    EXPECT_EQ(utf8Of<C>(buffers[i].data()), expected[i]);
    EXPECT_EQ(records[i].length, static_cast<int>(std::char_traits<C>::length(buffers[i].data())) + 1);
  }
  EXPECT_EQ(buffers[3][0], C{'#'}) << "a record beyond the delivered count was written";

  EXPECT_EQ(host.OrmixIdentifierHandleDelete(greeting), 1);
}

// ---- Output records and the caller's capacity ---------------------------------------------------------

struct CapacityCase {
  int capacity;
  std::size_t characters;  // written before the zero
  bool written;            // false: the buffer stays untouched
};

TYPED_TEST(ConvertingClass, LongNameIsCutToTheCapacityAndReportsItsFullLength) {
  using Str = typename TestFixture::Str;
  this->openProject();
  const int set = this->handle(kLongName);
  const CapacityCase cases[] = {{256, 255, true}, {301, 300, true}, {300, 299, true},
                                {2, 1, true},     {1, 0, true},     {0, 0, false}};
  for (const CapacityCase& c : cases) {
    SCOPED_TRACE("capacity " + std::to_string(c.capacity));
    const Output out = this->read([&](Str* r) { return this->object_->OrmixAttributeName(set, r); }, c.capacity);
    EXPECT_EQ(out.length, 301);
    EXPECT_EQ(out.untouched, !c.written);
    if (c.written) {
      EXPECT_TRUE(out.terminated);
      EXPECT_EQ(out.text, kLongName.substr(0, c.characters));
    }
  }
  EXPECT_EQ(this->object_->OrmixIdentifierHandleDelete(set), 1);
}

// Whatever the capacity, the caller gets whole characters of the text, learns from the length
// whether it has all of it, and has all of it at the latest after enlarging its buffer twice.
TYPED_TEST(ConvertingClass, RetryingWithTheReturnedLengthGivesTheWholeText) {
  using Str = typename TestFixture::Str;
  this->openProject();
  const int set = this->handle("Strecken");
  const std::string full =
      "\xc3\x84"
      "hrenfeld-"
      "\xc3\x96"
      "lm"
      "\xc3\xbc"
      "hle-Stra"
      "\xc3\x9f"
      "e";
  const int fullLength = static_cast<int>(this->text(full).size());
  const auto readAt = [&](int capacity) {
    return this->read([&](Str* r) { return this->object_->OrmixSetElementToName(set, 1, r); }, capacity);
  };
  for (int capacity = 1; capacity <= fullLength + 2; ++capacity) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    Output out = readAt(capacity);
    int calls = 1;
    int current = capacity;
    for (;;) {
      ASSERT_TRUE(out.terminated);
      ASSERT_EQ(full.compare(0, out.text.size(), out.text), 0) << "not a prefix: " << out.text;
      ASSERT_TRUE(test::isWholeUtf8(out.text)) << out.text;
      const bool complete = out.text == full;
      ASSERT_EQ(complete, out.length <= current) << "length " << out.length;
      if (complete) {
        EXPECT_EQ(out.length, fullLength + 1);
        break;
      }
      ASSERT_GT(out.length, current);
      current = out.length;
      out = readAt(current);
      ASSERT_LE(++calls, 3);
    }
  }
  EXPECT_EQ(this->object_->OrmixIdentifierHandleDelete(set), 1);
}

// ---- Errors ------------------------------------------------------------------------------------------

// The last error after a failed lookup of a name outside ASCII: converted, whole with length -1,
// whole characters in a short buffer.
template <class C, class Host>
void expectLastErrorOfMissingName(Host& host) {
  int code = 0;
  std::vector<C> message(4096, C{'#'});
  host.OrmixAPILastError(&code, message.data(), 256);
  EXPECT_EQ(code, 101);
  const std::string full = utf8Of<C>(message.data());
  EXPECT_NE(full.find("\xc3\x9c"
                      "bersicht"),
            std::string::npos)
      << full;

  std::vector<C> whole(4096, C{'#'});
  code = 0;
  host.OrmixAPILastError(&code, whole.data(), -1);
  EXPECT_EQ(code, 101);
  EXPECT_EQ(utf8Of<C>(whole.data()), full);

  // A short buffer gets a prefix of whole characters and a zero in its last place.
  for (int length : {1, 2, 3, 12}) {
    std::vector<C> shortBuffer(static_cast<std::size_t>(length) + 4, C{'#'});
    host.OrmixAPILastError(&code, shortBuffer.data(), length);
    const std::size_t n = std::char_traits<C>::length(shortBuffer.data());
    EXPECT_LT(n, static_cast<std::size_t>(length));
    const std::string prefix = utf8Of<C>(shortBuffer.data());
    EXPECT_EQ(full.compare(0, prefix.size(), prefix), 0) << length;
    EXPECT_TRUE(test::isWholeUtf8(prefix)) << length;
    EXPECT_EQ(shortBuffer[static_cast<std::size_t>(length)], C{'#'}) << "written beyond the buffer length";
  }
}

TYPED_TEST(ConvertingClass, LastErrorMessageIsConverted) {
  using C = typename TestFixture::C;
  this->openProject();
  auto& host = *this->object_;
  int h = -1;
  ASSERT_NE(host.OrmixIdentifierHandleCreate(this->text("\xc3\x9c"
                                                        "bersicht")
                                                 .c_str(),
                                             nullptr, nullptr, 0, &h),
            1);
  expectLastErrorOfMissingName<C>(host);
}

// The same, read on the thread that failed after another thread's call succeeded: the failing
// thread's record is kept from the host's text and converted as the host's own would be.
TYPED_TEST(ConvertingClass, LastErrorOfAThreadOutlivesAnotherThreadsSuccessConverted) {
  using C = typename TestFixture::C;
  this->openProject();
  auto& host = *this->object_;
  host_test::StepThread failing, succeeding;
  failing.run([&] {
    int h = -1;
    EXPECT_NE(host.OrmixIdentifierHandleCreate(this->text("\xc3\x9c"
                                                          "bersicht")
                                                   .c_str(),
                                               nullptr, nullptr, 0, &h),
              1);
  });
  succeeding.run([&] {
    EXPECT_EQ(host.OrmixAPIPassMessage(1, this->text("fine").c_str()), 1);
    int code = -1;
    std::vector<C> message(64, C{'#'});
    host.OrmixAPILastError(&code, message.data(), 64);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(message[0], C{});
  });
  failing.run([&] { expectLastErrorOfMissingName<C>(host); });
}

TYPED_TEST(ConvertingClass, ErrorTextsAreConvertedIntoOneBufferPerOperation) {
  using C = typename TestFixture::C;
  auto& host = *this->object_;
  ASSERT_EQ(host.OrmixErrorClear(), 1);
  ASSERT_EQ(host.OrmixErrorRaise(1,
                                 this->text("\xc3\x9c"
                                            "berlauf in Z\xc3\xbcrich")
                                     .c_str(),
                                 this->text("ORMIX_FACTORY").c_str()),
            1);
  ASSERT_EQ(host.OrmixErrorCount(), 1);
  const C* message = host.OrmixErrorMessage(0);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(utf8Of<C>(message),
            "\xc3\x9c"
            "berlauf in Z\xc3\xbcrich");
  const C* code = host.OrmixErrorCode(0);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(utf8Of<C>(code), "ORMIX_FACTORY");
  // Another operation's text does not disturb this one's.
  EXPECT_EQ(utf8Of<C>(message),
            "\xc3\x9c"
            "berlauf in Z\xc3\xbcrich");
  EXPECT_EQ(host.OrmixErrorMessage(5), nullptr);
  EXPECT_EQ(host.OrmixErrorClear(), 1);
}

// ---- Input the host's set cannot take --------------------------------------------------------------

// The host receives the part of the text before the character that does not convert; the call
// itself raises nothing.
TYPED_TEST(ConvertingClass, UnconvertibleInputReachesTheHostAsItsPrefix) {
  ASSERT_NE(std::setlocale(LC_CTYPE, TypeParam::kUnconvertibleLocale), nullptr);
  ::unsetenv("LANG");
  typename TypeParam::Class host(this->path_.c_str());
  int project = -1;
  const auto document = callerText<typename TypeParam::C>(R"({"name": "M", "children": []})");
  ASSERT_EQ(host.OrmixProjectOpen(document.c_str(), &project), 1);
  int h = -1;
  EXPECT_EQ(host.OrmixIdentifierHandleCreate(TypeParam::unconvertible().c_str(), nullptr, nullptr, 0, &h), 0);
  EXPECT_EQ(this->standin_->lastCall().rfind("OrmixIdentifierHandleCreate(name=\"Z\",", 0), 0u)
      << this->standin_->lastCall();
  EXPECT_EQ(host.OrmixProjectClose(project, 0), 1);
}

// ---- Conversion operations ---------------------------------------------------------------------------

TYPED_TEST(ConvertingClass, ConversionOperationsOfTheHostWidthConvertTheOthersRefuse) {
  using C = typename TestFixture::C;
  auto& host = *this->object_;
  EXPECT_EQ(host.UnderlyingIsWide(), TypeParam::kUnderlyingIsWide);
  const std::basic_string<C> source = this->text("Z\xc3\xbcrich");
  const std::string mismatch = "ConvertToOrmix type mismatch with underlying Ormix";
  const auto refuses = [&](auto call) {
    try {
      call();
      return std::string("no error");
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
  };
  wchar_t wide[16];
  char narrow[16];
  C back[16];
  if (TypeParam::kUnderlyingIsWide) {
    EXPECT_EQ(host.ConvertToOrmix(wide, 16, source.c_str()), wide);
    EXPECT_EQ(std::wstring(wide), L"Z\u00fcrich");
    EXPECT_EQ(host.ConvertFromOrmix(back, 16, L"K\u00f6ln"), back);
    EXPECT_EQ(utf8Of<C>(back), "K\xc3\xb6ln");
    EXPECT_EQ(refuses([&] { host.ConvertToOrmix(narrow, 16, source.c_str()); }), mismatch);
    EXPECT_EQ(refuses([&] { host.ConvertFromOrmix(back, 16, "abc"); }), mismatch);
    // A capacity of 3 leaves room for two characters: "Z" and the two bytes of U+00FC do not fit
    // in narrow text, so only "Z" is written.
    EXPECT_EQ(host.ConvertFromOrmix(back, 3, L"Z\u00fcrich"), back);
    EXPECT_EQ(utf8Of<C>(back), sizeof(C) == 1 ? "Z" : "Z\xc3\xbc");
  } else {
    EXPECT_EQ(host.ConvertToOrmix(narrow, 16, source.c_str()), narrow);
    EXPECT_EQ(std::string(narrow), "Z\xc3\xbcrich");
    EXPECT_EQ(host.ConvertFromOrmix(back, 16, "K\xc3\xb6ln"), back);
    EXPECT_EQ(utf8Of<C>(back), "K\xc3\xb6ln");
    EXPECT_EQ(refuses([&] { host.ConvertToOrmix(wide, 16, source.c_str()); }), mismatch);
    EXPECT_EQ(refuses([&] { host.ConvertFromOrmix(back, 16, L"abc"); }), mismatch);
    EXPECT_EQ(host.ConvertToOrmix(narrow, 3, source.c_str()), narrow);
    EXPECT_EQ(std::string(narrow), "Z");
  }
  // Nothing to convert into or from: null, nothing touched.
  EXPECT_EQ(host.ConvertFromOrmix(static_cast<C*>(nullptr), 16, L"x"), nullptr);
  EXPECT_EQ(host.ConvertToOrmix(narrow, 0, source.c_str()), nullptr);
  EXPECT_EQ(host.ConvertToOrmix(wide, 16, nullptr), nullptr);
}

TYPED_TEST(ConvertingClass, CompanionEntryPointOnlyFor314) {
  auto& host = *this->object_;
  if (TypeParam::kGeneration313) {
    for (int i = 0; i < 2; ++i) {
      try {
        host.DLLGetRelaymux();
        ADD_FAILURE() << "no error";
      } catch (const MethodNotSupportedException& e) {
        EXPECT_STREQ(e.what(), "DLLGetRelaymux not found.");
      }
    }
  } else {
    EXPECT_NO_THROW(host.DLLGetRelaymux());
  }
}

// ---- A narrow host in a single-byte locale ---------------------------------------------------------

// Switches LC_CTYPE to a Latin-1 locale, if the system has one, with LANG unset.
bool useLatin1Locale() {
  for (const char* name : {"de_DE.ISO-8859-1", "en_US.ISO-8859-1", "de_DE", "en_US"}) {
    if (std::setlocale(LC_CTYPE, name) != nullptr && std::strcmp(nl_langinfo(CODESET), "ISO-8859-1") == 0) {
      ::unsetenv("LANG");
      return true;
    }
  }
  return false;
}

template <class T>
class Latin1Host : public ::testing::Test {};
using NarrowHostClasses = ::testing::Types<WideOver313Ascii, Utf8Over313Ascii>;
TYPED_TEST_SUITE(Latin1Host, NarrowHostClasses, ClassNames);

// The host gets single bytes for Latin-1 characters, and of a text with a character beyond
// Latin-1 the characters before it.
TYPED_TEST(Latin1Host, NamesTravelInTheLocaleSet) {
  using C = typename TypeParam::C;
  test::LocaleGuard guard;
  if (!useLatin1Locale()) GTEST_SKIP() << "no Latin-1 locale installed";
  const std::string path = test::standinPath(TypeParam::kLibrary);
  typename TypeParam::Class host(path.c_str());
  test::Standin standin(path);
  const int baseline = standin.liveHandles();

  int project = -1;
  ASSERT_EQ(host.OrmixProjectOpen(callerText<C>(kDocument).c_str(), &project), 1);
  int set = -1;
  ASSERT_EQ(host.OrmixIdentifierHandleCreate(callerText<C>("St\xc3\xa4"
                                                           "dte")
                                                 .c_str(),
                                             nullptr, nullptr, 0, &set),
            1);
  EXPECT_EQ(standin.lastCall().rfind("OrmixIdentifierHandleCreate(name=\"St\xc3\xa4"
                                     "dte\",",
                                     0),
            0u)
      << standin.lastCall();
  C name[16];
  HostStringT<C> record{16, 0, name};
  ASSERT_EQ(host.OrmixSetElementToName(set, 1, &record), 1);
  EXPECT_EQ(utf8Of<C>(name),
            "Z\xc3\xbc"
            "rich");
  EXPECT_EQ(record.length, static_cast<int>(callerText<C>("Z\xc3\xbc"
                                                          "rich")
                                                .size()) +
                               1);  // caller characters
  EXPECT_EQ(host.OrmixIdentifierHandleDelete(set), 1);

  // U+20AC has no Latin-1 form: the host is asked for "Städte" and finds it.
  ASSERT_EQ(host.OrmixIdentifierHandleCreate(callerText<C>("St\xc3\xa4"
                                                           "dte\xe2\x82\xac"
                                                           "x")
                                                 .c_str(),
                                             nullptr, nullptr, 0, &set),
            1);
  EXPECT_EQ(standin.lastCall().rfind("OrmixIdentifierHandleCreate(name=\"St\xc3\xa4"
                                     "dte\",",
                                     0),
            0u)
      << standin.lastCall();
  EXPECT_EQ(host.OrmixIdentifierHandleDelete(set), 1);
  EXPECT_EQ(host.OrmixProjectClose(project, 0), 1);
  EXPECT_EQ(standin.liveHandles(), baseline);
}

// ---- A code set that iconv does not know ---------------------------------------------------------------

// The converters then hold no descriptor: text reaches the host empty instead of unconverted,
// and the operations that report conversion failures report this one.
TEST(ConverterWithoutDescriptor, TextGoesEmptyAndErrorsReportTheMissingConverter) {
  test::LocaleGuard guard;
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  ::setenv("LANG", "xx_XX.NO-SUCH-CODESET", 1);
  const std::string path = test::standinPath("313asc/libormix.so");
  iOrmixW_uni_313asc host(path.c_str());
  test::Standin standin(path);

  int h = -1;
  EXPECT_EQ(host.OrmixIdentifierHandleCreate(L"St\u00e4dte", nullptr, nullptr, 0, &h), 0);
  EXPECT_EQ(standin.lastCall().rfind("OrmixIdentifierHandleCreate(name=\"\",", 0), 0u) << standin.lastCall();

  int code = 0;
  wchar_t message[64];
  try {
    host.OrmixAPILastError(&code, message, 64);
    ADD_FAILURE() << "no error";
  } catch (const CharSetConverter::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), EBADF);
  }
  char narrow[8];
  EXPECT_THROW(host.ConvertToOrmix(narrow, 8, L"abc"), CharSetConverter::SystemException);
}

}  // namespace
