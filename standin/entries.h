// The entry points the stand-in implements, for the caller's character type Chr (wchar_t for the
// wide entry points, char for the narrow ones). Each has exactly the C signature of the host's
// entry point; the exported functions (exports.cc) check that and wrap each call in a Gate.
// Entry points missing here are listed in isUnsupported() (gate.h) and fail with code 111.
//
// The entry points come in groups, one struct and one source file (named above it) per group;
// Entries<Chr> gathers them all. The files share entries_internal.h.
#pragma once

#include "ormix_capi.h"

namespace standin {

// entries_identifiers.cc
template <class Chr>
struct IdentifierEntries {
  using Str = ormix_capi::HostStringT<Chr>;
  using Val = ormix_capi::HostValueT<Chr>;

  // Attributes of identifiers.
  static int OrmixAttributeName(int handle, Str* name);
  static int OrmixAttributeType(int handle, int* type);
  static int OrmixAttributeStorage(int handle, int* storage);
  static int OrmixAttributeDefault(int handle, Val* value);
  static int OrmixAttributeDimension(int handle, int* dimension, int* second);
  // The domain, slicing and range outputs are typed void* here, so the compiler checks nothing
  // about the buffer the caller passes; its layout is fixed only by the host's signature.
  static int OrmixAttributeRootDomain(int handle, void* domain);
  static int OrmixAttributeDeclarationDomain(int handle, void* domain);
  static int OrmixAttributeCallDomain(int handle, void* domain);
  static int OrmixAttributeSlicing(int handle, void* slicing);
  // FlagsSet takes the flags by value, while OrmixAttributeFlagsGet below writes them back through
  // an int pointer on the same handle.
  static int OrmixAttributeFlagsSet(int handle, int flags);
  static int OrmixAttributeFlagsGet(int handle, int* flags);
  static int OrmixAttributeElementRange(int handle, void* range);
  static int OrmixAttributeGetUnit(int handle, Str* unit);
  static int OrmixAttributeSubsetOf(int handle, int* superset);
  // Identifier handles.
  static int OrmixIdentifierHandleCreate(const Chr* name, void* domain, void* slicing, int flags, int* handle);
  static int OrmixIdentifierHandleDelete(int handle);
  static int OrmixIdentifierEmpty(int handle);
  static int OrmixIdentifierCleanup(int handle);
  static int OrmixIdentifierUpdate(int handle);
  static int OrmixIdentifierDataVersion(int handle, int* version);
  // OrmixAttributeGetUnit above has the same shape; both stay because each mirrors its own host
  // entry point, and their distinct names keep lookups through Entries unambiguous.
  static int OrmixIdentifierGetUnit(int handle, Str* unit);
};

// entries_values.cc
template <class Chr>
struct ValueEntries {
  using Str = ormix_capi::HostStringT<Chr>;
  using Val = ormix_capi::HostValueT<Chr>;

  // Values.
  static int OrmixValueCard(int handle, int* card);
  static int OrmixValueResetHandle(int handle);
  static int OrmixValueSearch(int handle, int* tuple, Val* value);
  static int OrmixValueNext(int handle, int* tuple, Val* value);
  // count is passed by pointer here but by value in OrmixValueAssignMulti, and tuples and values
  // are arrays rather than single items.
  static int OrmixValueNextMulti(int handle, int* count, int* tuples, Val* values);
  static int OrmixValueRetrieve(int handle, int* tuple, Val* value);
  static int OrmixValueAssign(int handle, int* tuple, Val* value);
  static int OrmixValueAssignMulti(int handle, int count, int* tuples, Val* values);
};

// entries_sets.cc
template <class Chr>
struct SetEntries {
  using Str = ormix_capi::HostStringT<Chr>;
  using Val = ormix_capi::HostValueT<Chr>;

  // Sets and calendars.
  static int OrmixSetElementNumber(int set, const Chr* name, int create, int* element, int* created);
  // Same name-in, element-out shape as OrmixSetElementNumber, but without the create and created
  // arguments.
  static int OrmixSetAddElement(int set, const Chr* name, int* element);
  // The Multi variants take a count plus an untyped elements pointer instead of one Chr name, so
  // the element layout is not checked at compile time.
  static int OrmixSetAddElementMulti(int set, int count, void* elements);
  static int OrmixSetAddElementRecursive(int set, const Chr* name, int* element);
  static int OrmixSetAddElementRecursiveMulti(int set, int count, void* elements);
  static int OrmixSetDeleteElement(int set, int element);
  static int OrmixSetDeleteElementMulti(int set, int count, void* elements);
  static int OrmixSetRenameElement(int set, int element, const Chr* name);
  static int OrmixSetElementToOrdinal(int set, int element, int* ordinal);
  static int OrmixSetElementToName(int set, int element, Str* name);
  static int OrmixSetOrdinalToElement(int set, int ordinal, int* element);
  static int OrmixSetOrdinalToName(int set, int ordinal, Str* name);
  static int OrmixSetNameToElement(int set, const Chr* name, int* element);
  static int OrmixSetNameToOrdinal(int set, const Chr* name, int* ordinal);
  static int OrmixSetIsCalendar(int set);
  // Splits an element into six separate int outputs; OrmixSetDateToElement below takes the same
  // six fields by value and writes the element instead.
  static int OrmixSetElementToDate(int set, int element, int* year, int* month, int* day, int* hour, int* minute,
                                   int* second);
  static int OrmixSetDateToElement(int set, int year, int month, int day, int hour, int minute, int second,
                                   int* element);
};

// entries_procedures.cc
template <class Chr>
struct ProcedureEntries {
  using Str = ormix_capi::HostStringT<Chr>;
  using Val = ormix_capi::HostValueT<Chr>;

  // Procedures.
  static int OrmixProcedureHandleCreate(const Chr* name, int* handle, int* argc, void* argtypes);
  static int OrmixProcedureHandleDelete(int handle);
  static int OrmixProcedureArgumentHandleCreate(int procedure, int argument, int* handle);
  // argtypes is untyped, while args are Val values of the caller's character type, so a narrow
  // caller passes HostValueT<char> and a wide caller passes HostValueT<wchar_t>.
  static int OrmixProcedureRun(int procedure, void* argtypes, Val* args, int* result);
  // Stopping a run; called from any thread, also while a run is in progress (see isLockFree).
  static int OrmixExecutionInterrupt();
  // Takes no arguments and reports only through its int return, as OrmixExecutionInterrupt does.
  static int OrmixInterruptPending();
  static int OrmixInterruptCallbackInstall(void* callback);
};

// entries_session.cc
template <class Chr>
struct SessionEntries {
  using Str = ormix_capi::HostStringT<Chr>;
  using Val = ormix_capi::HostValueT<Chr>;

  // Session, project and control.
  static int OrmixAPIPassMessage(int severity, const Chr* message);
  static int OrmixAPIStatus(int* status);
  // Unlike the Str* getters, the message comes back in a raw Chr buffer supplied by the caller,
  // with length passed alongside it.
  static int OrmixAPILastError(int* code, Chr* message, int length);
  // Both open calls take a command string and write the project through project; OrmixProjectClose
  // takes that int back together with flags.
  static int OrmixProjectOpen(const Chr* command, int* project);
  static int OrmixServerProjectOpen(const Chr* command, int* project);
  static int OrmixProjectClose(int project, int flags);
  static int OrmixControlGet(int timeout);
  static int OrmixControlRelease();
  // Lower-case counterparts of OrmixControlGet and OrmixControlRelease with matching parameter
  // lists; ormix_has_control has no Ormix-prefixed twin in this group.
  static int ormixapi_get_control(int timeout);
  static int ormix_release_control();
  static int ormix_has_control();
  static int OrmixThreadAttach();
  static int OrmixThreadDetach();
  // Miscellaneous.
  static int NewCasesUse64Bit();
  // This is the only entry point here that returns void*, so it has no int code with which to
  // report a failure.
  static void* OrmixGetRelaymux();
  // All four version outputs are untyped void*, so their width comes from the host's signature,
  // not from this declaration.
  static int OrmixGetVersionNumber(void* major, void* minor, void* release, void* build);
  static int OrmixLoggerInitWriteToConsole();
  static int OrmiLoggerInitFromConfigfile(const Chr* file);
  // Install and uninstall take the same OrmixDataChangeListener pointer type from ormix_capi.
  static int ormix_install_DataChangeListener(ormix_capi::OrmixDataChangeListener* listener);
  static int ormix_uninstall_DataChangeListener(ormix_capi::OrmixDataChangeListener* listener);
};

// entries_errors.cc
template <class Chr>
struct ErrorListEntries {
  using Str = ormix_capi::HostStringT<Chr>;
  using Val = ormix_capi::HostValueT<Chr>;

  // The error list.
  static int OrmixErrorStatus();
  static int OrmixErrorCount();
  // Returns the text itself rather than an int code, as the other const Chr* getters below do, so
  // these calls cannot signal failure through a result code.
  static const Chr* OrmixErrorMessage(int error);
  static int OrmixErrorSeverity(int error);
  static const Chr* OrmixErrorCode(int error);
  static const Chr* OrmixErrorCategory(int error);
  static int OrmixErrorNumberOfLocations(int error);
  static const Chr* OrmixErrorFilename(int error);
  // Node, attribute name and line are looked up per location, while OrmixErrorColumn and
  // OrmixErrorFilename take only the error index.
  static const Chr* OrmixErrorNode(int error, int location);
  static const Chr* OrmixErrorAttributeName(int error, int location);
  static int OrmixErrorLine(int error, int location);
  static int OrmixErrorColumn(int error);
  static int OrmixErrorDelete(int error);
  static int OrmixErrorClear();
  // Takes both message and code as const Chr* strings of the caller's width, matching the types
  // returned by OrmixErrorMessage and OrmixErrorCode.
  static int OrmixErrorRaise(int severity, const Chr* message, const Chr* code);
};

// entries_model_tree.cc
template <class Chr>
struct ModelTreeEntries {
  using Str = ormix_capi::HostStringT<Chr>;
  using Val = ormix_capi::HostValueT<Chr>;

  // The model-editor tree.
  static int OrmixMeRootCount(int* count);
  static int OrmixMeOpenRoot(int root, int* node);
  static int OrmixMeOpenNode(const Chr* name, int node, int* result);
  static int OrmixMeNodeExists(const Chr* name, int node, int* exists);
  static int OrmixMeCloseNode(int node);
  static int OrmixMeName(int node, Str* name);
  static int OrmixMeRelativeName(int node, int relative, Str* name);
  static int OrmixMeType(int node, int* type);
  static int OrmixMeTypeFromOrmixType(int type);
  static int OrmixMeAttrFromOrmixAttr(int attribute);
  static int OrmixMeTypeName(int type, Str* name);
  static int OrmixMeGetAttribute(int node, int attribute, Str* value);
  static int OrmixMeSetAttribute(int node, int attribute, const Chr* value);
  // Takes the caller's int array together with a capacity argument and a separate count output.
  static int OrmixMeAttributes(int node, int* attributes, int capacity, int* count);
  static int OrmixMeAttributeName(int attribute, Str* name);
  static int OrmixMeParent(int node, int* parent);
  static int OrmixMeFirst(int node, int* first);
  // Shares its last word with OrmixValueNext; because Entries inherits every group, two groups
  // declaring exactly the same name would make Entries<Chr>::name ambiguous.
  static int OrmixMeNext(int node, int* next);
  static int OrmixMeIsRunnable(int node, int* runnable);
  static int OrmixMeIsReadOnly(int node, int* readonly);
};

// Every entry point of the stand-in.
template <class Chr>
struct Entries : IdentifierEntries<Chr>,
                 ValueEntries<Chr>,
                 SetEntries<Chr>,
                 ProcedureEntries<Chr>,
                 SessionEntries<Chr>,
                 ErrorListEntries<Chr>,
                 ModelTreeEntries<Chr> {};

// These extern declarations stop each includer from instantiating the group templates itself, so
// explicit instantiation definitions for both char and wchar_t must exist in the group source
// files or linking fails; Entries needs none because it declares no members of its own.
extern template struct IdentifierEntries<wchar_t>;
extern template struct IdentifierEntries<char>;
extern template struct ValueEntries<wchar_t>;
extern template struct ValueEntries<char>;
extern template struct SetEntries<wchar_t>;
extern template struct SetEntries<char>;
extern template struct ProcedureEntries<wchar_t>;
extern template struct ProcedureEntries<char>;
extern template struct SessionEntries<wchar_t>;
extern template struct SessionEntries<char>;
extern template struct ErrorListEntries<wchar_t>;
extern template struct ErrorListEntries<char>;
extern template struct ModelTreeEntries<wchar_t>;
extern template struct ModelTreeEntries<char>;

}  // namespace standin
