// The host runtime's C entry points: records, signatures and numeric codes.
//
// This header is the only thing the extension module and the stand-in runtime share. It holds
// no behaviour: the host access layer derives its interface, binding cells and symbol names from
// ORMIX_ENTRY_POINTS, and the stand-in derives its exports from the same list.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ormix_capi {

// The host's text record. On input `length` is the capacity of `data` in characters (room for
// the terminating zero included); on output it is the length of the complete text plus one.
template <class C>
struct HostStringT {
  std::int32_t length;
  std::int32_t reserved;
  C* data;
};

// The host's 16-byte value record. Numeric form: a double, or a signed 32-bit integer in the
// first 4 bytes, at offset 0. Text form: the same layout as HostStringT.
template <class C>
struct HostValueT {
  union {
    double d;
    std::int32_t i;
    struct {
      std::int32_t length;
      std::int32_t reserved;
    } text;
  };
  C* data;
};

static_assert(sizeof(HostStringT<wchar_t>) == 16 && sizeof(HostStringT<char>) == 16);
static_assert(sizeof(HostValueT<wchar_t>) == 16 && sizeof(HostValueT<char>) == 16);
static_assert(offsetof(HostStringT<wchar_t>, data) == 8 && offsetof(HostValueT<wchar_t>, data) == 8);
static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32");

struct OrmixDataChangeListener;  // opaque host type

// Storage kinds (OrmixAttributeStorage) and the argument kinds of procedure runs.
enum Storage : std::int32_t { kStorageDouble = 1, kStorageInteger = 2, kStorageElement = 3, kStorageString = 4 };

// Identifier types (OrmixAttributeType).
enum IdentifierType : std::int32_t {
  kTypeRootSet = 1,
  kTypeSubset = 2,
  kTypeNumericParameter = 30,
  kTypeElementParameter = 31,
  kTypeStringParameter = 32,
  kTypeVariable = 40,
  kTypeConstraint = 51,
  kTypeIndex = 60,
};

// Model-editor node types (OrmixMeType).
enum MeType : std::int32_t {
  kMeSet = 1,
  kMeIndex = 4,
  kMeNumericParameter = 10,
  kMeElementParameter = 11,
  kMeStringParameter = 12,
  kMeVariable = 20,
  kMeConstraint = 30,
  kMeModelRoot = 90,
  kMeSection = 91,
  kMeLibrary = 92,
  kMeProcedure = 100,
};

// Root numbers given to OrmixMeOpenRoot before and after a walk of the model tree.
inline constexpr std::int32_t kWalkBeginCode = -1000;
inline constexpr std::int32_t kWalkEndCode = -1001;

// Flag bits of OrmixIdentifierHandleCreate and OrmixAttributeFlagsGet.
inline constexpr std::int32_t kFlagReadOnly = 0x10;
// The flags of every identifier handle the system makes to read and write data.
inline constexpr std::int32_t kDataHandleFlags = 0x48;
// Added to kDataHandleFlags by an API object made with extra_handle_flag (a runtime option).
inline constexpr std::int32_t kExtraHandleFlag = 0x2000;

// Procedure argument words: kind (a Storage) in bits 0-3, flags in bits 4-7, the identifier type
// from bit 16 (read as an unsigned number).
inline constexpr std::int32_t kArgKindMask = 0x0F;
inline constexpr std::int32_t kArgFlagMask = 0xF0;
inline constexpr std::int32_t kArgInput = 0x10;
inline constexpr std::int32_t kArgOutput = 0x20;
inline constexpr std::int32_t kArgDirectionMask = kArgInput | kArgOutput;
inline constexpr std::int32_t kArgOptional = 0x80;
inline constexpr int kArgTypeShift = 16;

// The most arguments a procedure may declare. OrmixProcedureHandleCreate writes one word per
// argument into the caller's array and reports the count only in the same call, so callers size
// that array for this many words; a host refuses to load a procedure that declares more.
inline constexpr std::int32_t kMaxProcedureArguments = 1024;

// Host error codes. kErrNoMoreValues and kErrEndOfData end an iteration; they are no failures.
enum ErrorCode : std::int32_t {
  kErrUnknownName = 101,
  kErrBadHandle = 102,
  kErrElementNotInSet = 103,
  kErrReadOnly = 104,
  kErrOutsideDomain = 105,
  kErrInvalidValue = 106,
  kErrInvalidArgument = 107,
  kErrNoProject = 108,
  kErrModelLoad = 109,
  kErrProcedureFailed = 110,
  kErrNoMoreValues = 124,
  kErrEndOfData = 145,
  kErrNotAccessible = 202,
};

// Host codes of warnings: a data handler records their message, but its ok flag stays as it was.
inline constexpr std::int32_t kWarningCodes[] = {125, 164};
constexpr bool isWarningCode(std::int32_t code) {
  for (const std::int32_t warning : kWarningCodes) {
    if (code == warning) return true;
  }
  return false;
}

}  // namespace ormix_capi

// Every distinct host entry point, in the order of the interface's slots.
//
//   X(Name, Forms, Ret, Params, Args)
//
// Name   the entry point's plain name; for the two listener entries, the name of the operation.
// Forms  PLAIN: one name in every generation. WA: the 3.14 generation exports Name##W (wide text)
//        and Name##A (narrow text) instead. RELAY: exported by the companion library only.
//        MANGLED(sym): exported under the mangled name sym in every generation.
// Ret    the C result type.
// Params the C parameter list. Inside it, Chr is the entry point's character type, Str is
//        ormix_capi::HostStringT<Chr> and Val is ormix_capi::HostValueT<Chr>; the expanding code
//        defines the three names. Entry points that take a HostValue take the text form through
//        the same record (the two layouts agree).
// Args   the parameter names, for forwarding.
//
// The interface's operations that share an entry point (the text-form overloads of
// OrmixAttributeDefault and of the value operations) and the argument count of OrmixProcedureRun
// and OrmixProcedureAsyncRunCreate (never passed to the host) are the interface's business.
#define ORMIX_ENTRY_POINTS(X) \
  X(OrmixAttributeName, WA, int, (int handle, Str* name), (handle, name)) \
  X(OrmixAttributeType, PLAIN, int, (int handle, int* type), (handle, type)) \
  X(OrmixAttributeStorage, PLAIN, int, (int handle, int* storage), (handle, storage)) \
  X(OrmixAttributeDefault, WA, int, (int handle, Val* value), (handle, value)) \
  X(OrmixAttributeDimension, PLAIN, int, (int handle, int* dimension, int* second), (handle, dimension, second)) \
  X(OrmixAttributeRootDomain, PLAIN, int, (int handle, void* domain), (handle, domain)) \
  X(OrmixAttributeDeclarationDomain, PLAIN, int, (int handle, void* domain), (handle, domain)) \
  X(OrmixAttributeCallDomain, PLAIN, int, (int handle, void* domain), (handle, domain)) \
  X(OrmixAttributeRestriction, PLAIN, int, (int handle, void* restriction), (handle, restriction)) \
  X(OrmixAttributeSlicing, PLAIN, int, (int handle, void* slicing), (handle, slicing)) \
  X(OrmixAttributePermutation, PLAIN, int, (int handle, void* permutation), (handle, permutation)) \
  X(OrmixAttributeFlagsSet, PLAIN, int, (int handle, int flags), (handle, flags)) \
  X(OrmixAttributeFlagsGet, PLAIN, int, (int handle, int* flags), (handle, flags)) \
  X(OrmixAttributeElementRange, PLAIN, int, (int handle, void* range), (handle, range)) \
  X(OrmixAttributeCompoundDimension, PLAIN, int, (int handle, void* dimension), (handle, dimension)) \
  X(OrmixAttributeCompoundDomain, PLAIN, int, (int handle, void* domain), (handle, domain)) \
  X(OrmixAttributeSetUnit, WA, int, (int handle, const Chr* unit, const Chr* convention), (handle, unit, convention)) \
  X(OrmixAttributeGetUnit, WA, int, (int handle, Str* unit), (handle, unit)) \
  X(OrmixAttributeSubsetOf, PLAIN, int, (int handle, int* superset), (handle, superset)) \
  X(OrmixIdentifierHandleCreate, WA, int, (const Chr* name, void* domain, void* slicing, int flags, int* handle), \
    (name, domain, slicing, flags, handle)) \
  X(OrmixIdentifierHandleCreatePermuted, WA, int, \
    (const Chr* name, void* domain, void* slicing, void* permutation, int flags, int* handle), \
    (name, domain, slicing, permutation, flags, handle)) \
  X(OrmixIdentifierHandleDelete, PLAIN, int, (int handle), (handle)) \
  X(OrmixIdentifierEmpty, PLAIN, int, (int handle), (handle)) \
  X(OrmixIdentifierCleanup, PLAIN, int, (int handle), (handle)) \
  X(OrmixIdentifierUpdate, PLAIN, int, (int handle), (handle)) \
  X(OrmixIdentifierDataVersion, PLAIN, int, (int handle, int* version), (handle, version)) \
  X(OrmixIdentifierSetUnit, WA, int, (int handle, const Chr* unit, const Chr* convention), (handle, unit, convention)) \
  X(OrmixIdentifierGetUnit, WA, int, (int handle, Str* unit), (handle, unit)) \
  X(OrmixValueCard, PLAIN, int, (int handle, int* card), (handle, card)) \
  X(OrmixValueResetHandle, PLAIN, int, (int handle), (handle)) \
  X(OrmixValueSearch, WA, int, (int handle, int* tuple, Val* value), (handle, tuple, value)) \
  X(OrmixValueNext, WA, int, (int handle, int* tuple, Val* value), (handle, tuple, value)) \
  X(OrmixValueNextMulti, WA, int, (int handle, int* count, int* tuples, Val* values), (handle, count, tuples, values)) \
  X(OrmixValueRetrieve, WA, int, (int handle, int* tuple, Val* value), (handle, tuple, value)) \
  X(OrmixValueAssign, WA, int, (int handle, int* tuple, Val* value), (handle, tuple, value)) \
  X(OrmixValueAssignMulti, WA, int, (int handle, int count, int* tuples, Val* values), \
    (handle, count, tuples, values)) \
  X(OrmixValueDoubleToMapval, PLAIN, int, (double value, int* mapval), (value, mapval)) \
  X(OrmixValueMapvalToDouble, PLAIN, int, (int mapval, void* value), (mapval, value)) \
  X(OrmixSetElementNumber, WA, int, (int set, const Chr* name, int create, int* element, int* created), \
    (set, name, create, element, created)) \
  X(OrmixSetAddElement, WA, int, (int set, const Chr* name, int* element), (set, name, element)) \
  X(OrmixSetAddElementMulti, PLAIN, int, (int set, int count, void* elements), (set, count, elements)) \
  X(OrmixSetAddElementRecursive, WA, int, (int set, const Chr* name, int* element), (set, name, element)) \
  X(OrmixSetAddElementRecursiveMulti, PLAIN, int, (int set, int count, void* elements), (set, count, elements)) \
  X(OrmixSetDeleteElement, PLAIN, int, (int set, int element), (set, element)) \
  X(OrmixSetDeleteElementMulti, PLAIN, int, (int set, int count, void* elements), (set, count, elements)) \
  X(OrmixSetRenameElement, WA, int, (int set, int element, const Chr* name), (set, element, name)) \
  X(OrmixSetElementToOrdinal, PLAIN, int, (int set, int element, int* ordinal), (set, element, ordinal)) \
  X(OrmixSetElementToName, WA, int, (int set, int element, Str* name), (set, element, name)) \
  X(OrmixSetOrdinalToElement, PLAIN, int, (int set, int ordinal, int* element), (set, ordinal, element)) \
  X(OrmixSetOrdinalToName, WA, int, (int set, int ordinal, Str* name), (set, ordinal, name)) \
  X(OrmixSetNameToElement, WA, int, (int set, const Chr* name, int* element), (set, name, element)) \
  X(OrmixSetNameToOrdinal, WA, int, (int set, const Chr* name, int* ordinal), (set, name, ordinal)) \
  X(OrmixSetCompoundToTuple, PLAIN, int, (int set, int element, int* tuple), (set, element, tuple)) \
  X(OrmixSetTupleToCompound, PLAIN, int, (int set, int* tuple, int* element), (set, tuple, element)) \
  X(OrmixSetAddTupleToCompound, PLAIN, int, (int set, int* tuple, int* element), (set, tuple, element)) \
  X(OrmixSetAddTupleToCompoundRecursive, PLAIN, int, (int set, int* tuple, int* element), (set, tuple, element)) \
  X(OrmixSetIsCalendar, PLAIN, int, (int set), (set)) \
  X(OrmixSetElementToDate, PLAIN, int, \
    (int set, int element, int* year, int* month, int* day, int* hour, int* minute, int* second), \
    (set, element, year, month, day, hour, minute, second)) \
  X(OrmixSetDateToElement, PLAIN, int, \
    (int set, int year, int month, int day, int hour, int minute, int second, int* element), \
    (set, year, month, day, hour, minute, second, element)) \
  X(OrmixProcedureHandleCreate, WA, int, (const Chr* name, int* handle, int* argc, void* argtypes), \
    (name, handle, argc, argtypes)) \
  X(OrmixProcedureHandleDelete, PLAIN, int, (int handle), (handle)) \
  X(OrmixProcedureArgumentHandleCreate, PLAIN, int, (int procedure, int argument, int* handle), \
    (procedure, argument, handle)) \
  X(OrmixProcedureRun, WA, int, (int procedure, void* argtypes, Val* args, int* result), \
    (procedure, argtypes, args, result)) \
  X(OrmixProcedureAsyncRunCreate, WA, int, (int procedure, void* argtypes, Val* args, int* request), \
    (procedure, argtypes, args, request)) \
  X(OrmixProcedureAsyncRunDelete, PLAIN, int, (int request), (request)) \
  X(OrmixProcedureAsyncRunStatus, PLAIN, int, (int request, void* status, void* result), (request, status, result)) \
  X(OrmixAPIPassMessage, WA, int, (int severity, const Chr* message), (severity, message)) \
  X(OrmixAPIStatus, PLAIN, int, (int* status), (status)) \
  X(OrmixAPILastError, WA, int, (int* code, Chr* message, int length), (code, message, length)) \
  X(OrmixProjectOpen, WA, int, (const Chr* command, int* project), (command, project)) \
  X(OrmixServerProjectOpen, WA, int, (const Chr* command, int* project), (command, project)) \
  X(OrmixProjectClose, PLAIN, int, (int project, int flags), (project, flags)) \
  X(OrmixProjectSwitch, WA, int, (const Chr* project, int flags), (project, flags)) \
  X(OrmixProjectWindow, PLAIN, int, (void* window), (window)) \
  X(OrmixProjectInterface, PLAIN, int, (void* iface), (iface)) \
  X(OrmixControlGet, PLAIN, int, (int timeout), (timeout)) \
  X(OrmixControlRelease, PLAIN, int, (), ()) \
  X(ormixapi_get_control, PLAIN, int, (int timeout), (timeout)) \
  X(ormix_release_control, PLAIN, int, (), ()) \
  X(ormix_has_control, PLAIN, int, (), ()) \
  X(OrmixInterruptCallbackInstall, PLAIN, int, (void* callback), (callback)) \
  X(OrmixInterruptPending, PLAIN, int, (), ()) \
  X(OrmixThreadAttach, PLAIN, int, (), ()) \
  X(OrmixThreadDetach, PLAIN, int, (), ()) \
  X(OrmixErrorStatus, PLAIN, int, (), ()) \
  X(OrmixErrorCount, PLAIN, int, (), ()) \
  X(OrmixErrorMessage, WA, const Chr*, (int error), (error)) \
  X(OrmixErrorSeverity, PLAIN, int, (int error), (error)) \
  X(OrmixErrorCode, WA, const Chr*, (int error), (error)) \
  X(OrmixErrorCategory, WA, const Chr*, (int error), (error)) \
  X(OrmixErrorNumberOfLocations, PLAIN, int, (int error), (error)) \
  X(OrmixErrorFilename, WA, const Chr*, (int error), (error)) \
  X(OrmixErrorNode, WA, const Chr*, (int error, int location), (error, location)) \
  X(OrmixErrorAttributeName, WA, const Chr*, (int error, int location), (error, location)) \
  X(OrmixErrorLine, PLAIN, int, (int error, int location), (error, location)) \
  X(OrmixErrorColumn, PLAIN, int, (int error), (error)) \
  X(OrmixErrorDelete, PLAIN, int, (int error), (error)) \
  X(OrmixErrorClear, PLAIN, int, (), ()) \
  X(OrmixErrorRaise, WA, int, (int severity, const Chr* message, const Chr* code), (severity, message, code)) \
  X(AddVirtualDataFileSystem, PLAIN, int, (void* filesystem, bool replace), (filesystem, replace)) \
  X(RemoveVirtualDataFileSystem, PLAIN, int, (void* filesystem), (filesystem)) \
  X(NewCasesUse64Bit, PLAIN, int, (), ()) \
  X(OrmixGetRelaymux, PLAIN, void*, (), ()) \
  X(DLLGetRelaymux, RELAY, void*, (), ()) \
  X(OrmixGetVersionNumber, PLAIN, int, (void* major, void* minor, void* release, void* build), \
    (major, minor, release, build)) \
  X(OrmixMeRootCount, PLAIN, int, (int* count), (count)) \
  X(OrmixMeOpenRoot, PLAIN, int, (int root, int* node), (root, node)) \
  X(OrmixMeCreateRuntimeLibrary, WA, int, (const Chr* name, const Chr* prefix, int* node), (name, prefix, node)) \
  X(OrmixMeOpenNode, WA, int, (const Chr* name, int node, int* result), (name, node, result)) \
  X(OrmixMeNodeExists, WA, int, (const Chr* name, int node, int* exists), (name, node, exists)) \
  X(OrmixMeCreateNode, WA, int, (const Chr* name, int type, int parent, int position, int* node), \
    (name, type, parent, position, node)) \
  X(OrmixMeCloseNode, PLAIN, int, (int node), (node)) \
  X(OrmixMeDestroyNode, PLAIN, int, (int node), (node)) \
  X(OrmixMeName, WA, int, (int node, Str* name), (node, name)) \
  X(OrmixMeRelativeName, WA, int, (int node, int relative, Str* name), (node, relative, name)) \
  X(OrmixMeType, PLAIN, int, (int node, int* type), (node, type)) \
  X(OrmixMeTypeFromOrmixType, PLAIN, int, (int type), (type)) \
  X(OrmixMeTypeFromName, PLAIN, int, (void* name), (name)) \
  X(OrmixMeAttrFromOrmixAttr, PLAIN, int, (int attribute), (attribute)) \
  X(OrmixMeAttrFromName, PLAIN, int, (void* name), (name)) \
  X(OrmixMeTypeName, WA, int, (int type, Str* name), (type, name)) \
  X(OrmixMeAllowedChildTypes, PLAIN, int, (int node, void* types, int capacity, void* count), \
    (node, types, capacity, count)) \
  X(OrmixMeGetAttribute, WA, int, (int node, int attribute, Str* value), (node, attribute, value)) \
  X(OrmixMeSetAttribute, WA, int, (int node, int attribute, const Chr* value), (node, attribute, value)) \
  X(OrmixMeAttributes, PLAIN, int, (int node, int* attributes, int capacity, int* count), \
    (node, attributes, capacity, count)) \
  X(OrmixMeAttributeName, WA, int, (int attribute, Str* name), (attribute, name)) \
  X(OrmixMeNodeRename, WA, int, (int node, const Chr* name), (node, name)) \
  X(OrmixMeNodeMoves, PLAIN, int, (int node, int parent, int position), (node, parent, position)) \
  X(OrmixMeNodeChangeType, PLAIN, int, (int node, int type), (node, type)) \
  X(OrmixMeNodeAllowedTypes, PLAIN, int, (int node, void* types, int capacity, void* count), \
    (node, types, capacity, count)) \
  X(OrmixMeParent, PLAIN, int, (int node, int* parent), (node, parent)) \
  X(OrmixMeFirst, PLAIN, int, (int node, int* first), (node, first)) \
  X(OrmixMeNext, PLAIN, int, (int node, int* next), (node, next)) \
  X(OrmixMeImportNode, WA, int, (int node, const Chr* file, const Chr* password), (node, file, password)) \
  X(OrmixMeExportNode, WA, int, (int node, const Chr* file, const Chr* password), (node, file, password)) \
  X(OrmixMeCompile, PLAIN, int, (int node), (node)) \
  X(OrmixMeCompileIgnoreWarnings, PLAIN, int, (int node, int ignore), (node, ignore)) \
  X(OrmixMeIsRunnable, PLAIN, int, (int node, int* runnable), (node, runnable)) \
  X(OrmixMeIsReadOnly, PLAIN, int, (int node, int* readonly), (node, readonly)) \
  X(OrmixMeSetAnnotation, WA, int, (int node, const Chr* key, const Chr* value), (node, key, value)) \
  X(OrmixExecutionInterrupt, PLAIN, int, (), ()) \
  X(OrmixAttributeSetCalendarConvention, WA, int, (int handle, const Chr* convention), (handle, convention)) \
  X(OrmixLoggerInitWriteToConsole, PLAIN, int, (), ()) \
  X(OrmiLoggerInitFromConfigfile, WA, int, (const Chr* file), (file)) \
  X(ormix_install_DataChangeListener, MANGLED(_Z32ormix_install_DataChangeListenerP23OrmixDataChangeListener), int, \
    (ormix_capi::OrmixDataChangeListener * listener), (listener)) \
  X(ormix_uninstall_DataChangeListener, MANGLED(_Z34ormix_uninstall_DataChangeListenerP23OrmixDataChangeListener), \
    int, (ormix_capi::OrmixDataChangeListener * listener), (listener))
