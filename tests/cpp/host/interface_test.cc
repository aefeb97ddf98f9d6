// The interface's virtual slots sit where the host layer's callers expect them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "host/ormix_interface.h"

namespace {

using namespace ormixifc_2_21;

// Itanium C++ ABI: a pointer to a virtual member function holds 1 + the byte offset of the
// function's slot in the virtual table; slots 0 and 1 are the two destructors.
template <class M>
long slotOf(M member) {
  // Under the Itanium ABI, a pointer to a member function is two words: a function word and a
  // this-adjustment. The memcpy below relies on that size.
  static_assert(sizeof(M) == 2 * sizeof(void*));
  std::uintptr_t words[2];
  std::memcpy(words, &member, sizeof words);
  // A virtual member function's word is odd, being 1 plus an offset that is a multiple of the
  // pointer size. A non-virtual one holds a function address.
  EXPECT_EQ(words[0] % sizeof(void*), 1u) << "not a virtual member function";
  // On a 64-bit target, slot 2 is stored as 1 + 16 = 17, and (17 - 1) / 8 gives back 2.
  return static_cast<long>((words[0] - 1) / sizeof(void*));
}

// One operation's slot: expected is where the host layer's callers look, actual is what slotOf
// measured.
struct Slot {
  const char* operation;
  long expected;
  long actual;
};

template <class C>
class InterfaceSlots : public ::testing::Test {};
using CharTypes = ::testing::Types<wchar_t, char>;
// Names the typed instances "wide" and "narrow" instead of by their index.
struct CharTypeNames {
  template <class C>
  static std::string GetName(int) {
    return std::is_same_v<C, wchar_t> ? "wide" : "narrow";
  }
};
TYPED_TEST_SUITE(InterfaceSlots, CharTypes, CharTypeNames);

// The static_casts pick each overload by its parameter types. The text overloads take Str and the
// value overloads take Val, so the narrow and wide tables are checked against the same slot
// numbers.
TYPED_TEST(InterfaceSlots, OperationsAndOverloadsAreInHostSlotOrder) {
  using C = TypeParam;
  using I = iOrmixT<C>;
  using Str = typename I::Str;
  using Val = typename I::Val;
  // Gaps in the numbers are slots this table does not check. The listed values must still match
  // exactly, since any inserted or reordered virtual shifts every later slot.
  const std::vector<Slot> slots = {
      {"OrmixAttributeName", 2, slotOf(&I::OrmixAttributeName)},
      {"OrmixAttributeType", 3, slotOf(&I::OrmixAttributeType)},
      {"OrmixAttributeDefault (value)", 5, slotOf(static_cast<int (I::*)(int, Val*)>(&I::OrmixAttributeDefault))},
      {"OrmixAttributeDefault (text)", 6, slotOf(static_cast<int (I::*)(int, Str*)>(&I::OrmixAttributeDefault))},
      {"OrmixAttributeDimension", 7, slotOf(&I::OrmixAttributeDimension)},
      {"OrmixIdentifierHandleCreate", 22, slotOf(&I::OrmixIdentifierHandleCreate)},
      {"OrmixValueSearch (value)", 33, slotOf(static_cast<int (I::*)(int, int*, Val*)>(&I::OrmixValueSearch))},
      {"OrmixValueAssignMulti (value)", 38,
       slotOf(static_cast<int (I::*)(int, int, int*, Val*)>(&I::OrmixValueAssignMulti))},
      {"OrmixValueSearch (text)", 39, slotOf(static_cast<int (I::*)(int, int*, Str*)>(&I::OrmixValueSearch))},
      {"OrmixValueNextMulti (text)", 41,
       slotOf(static_cast<int (I::*)(int, int*, int*, Str*)>(&I::OrmixValueNextMulti))},
      {"OrmixValueRetrieve (text)", 42, slotOf(static_cast<int (I::*)(int, int*, Str*)>(&I::OrmixValueRetrieve))},
      {"OrmixValueAssignMulti (text)", 44,
       slotOf(static_cast<int (I::*)(int, int, int*, Str*)>(&I::OrmixValueAssignMulti))},
      {"OrmixValueDoubleToMapval", 45, slotOf(&I::OrmixValueDoubleToMapval)},
      {"OrmixSetDateToElement", 67, slotOf(&I::OrmixSetDateToElement)},
      {"OrmixProcedureRun", 71, slotOf(&I::OrmixProcedureRun)},
      {"OrmixProcedureAsyncRunCreate", 72, slotOf(&I::OrmixProcedureAsyncRunCreate)},
      {"OrmixAPILastError", 77, slotOf(&I::OrmixAPILastError)},
      {"OrmixProjectOpen", 78, slotOf(&I::OrmixProjectOpen)},
      {"ormixapi_get_control", 86, slotOf(&I::ormixapi_get_control)},
      {"OrmixErrorMessage", 95, slotOf(&I::OrmixErrorMessage)},
      {"OrmixErrorRaise", 107, slotOf(&I::OrmixErrorRaise)},
      {"UnderlyingIsWide", 108, slotOf(&I::UnderlyingIsWide)},
      {"ConvertToOrmix (wide)", 109,
       slotOf(static_cast<wchar_t* (I::*)(wchar_t*, std::size_t, const C*)>(&I::ConvertToOrmix))},
      {"ConvertToOrmix (narrow)", 110,
       slotOf(static_cast<char* (I::*)(char*, std::size_t, const C*)>(&I::ConvertToOrmix))},
      {"ConvertFromOrmix (wide)", 111,
       slotOf(static_cast<C* (I::*)(C*, std::size_t, const wchar_t*)>(&I::ConvertFromOrmix))},
      {"ConvertFromOrmix (narrow)", 112,
       slotOf(static_cast<C* (I::*)(C*, std::size_t, const char*)>(&I::ConvertFromOrmix))},
      {"AddVirtualDataFileSystem", 113, slotOf(&I::AddVirtualDataFileSystem)},
      {"DLLGetRelaymux", 117, slotOf(&I::DLLGetRelaymux)},
      {"OrmixMeRootCount", 119, slotOf(&I::OrmixMeRootCount)},
      {"OrmixMeRelativeName", 128, slotOf(&I::OrmixMeRelativeName)},
      {"OrmixMeTypeFromOrmixType", 130, slotOf(&I::OrmixMeTypeFromOrmixType)},
      {"OrmixMeFirst", 145, slotOf(&I::OrmixMeFirst)},
      {"OrmiLoggerInitFromConfigfile", 157, slotOf(&I::OrmiLoggerInitFromConfigfile)},
      {"ormix_install_DataChangeListener", 158, slotOf(&I::ormix_install_DataChangeListener)},
      {"ormix_uninstall_DataChangeListener", 159, slotOf(&I::ormix_uninstall_DataChangeListener)},
  };
  // EXPECT rather than ASSERT, so that every misplaced slot is reported with its operation, not
  // only the first.
  for (const Slot& s : slots) EXPECT_EQ(s.actual, s.expected) << s.operation;
}

// release must sit in the first slot after iFactoryManage's two destructors.
TEST(InterfaceSlots, ReleaseFollowsTheDestructors) { EXPECT_EQ(slotOf(&iFactoryManage::release), 2); }

}  // namespace
