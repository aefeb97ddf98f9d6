/* Inspection functions of the stand-in runtime, exported by every flavour of the host library
 * (libormix3.so and both libormix.so). Tests reach them with dlsym (C++) or ctypes (Python) on the
 * same library file that the system loads. Every function takes the runtime's lock, so they may be
 * called from any thread. Entry point names are the plain names, without the W or A suffix. */
#ifndef ORMIX_STANDIN_INSPECT_H
#define ORMIX_STANDIN_INSPECT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of handles for standin_live_handles. */
enum standin_handle_kind {
  STANDIN_HANDLES_ALL = -1,       /* the sum of the five kinds below (not the project) */
  STANDIN_HANDLES_IDENTIFIER = 0, /* OrmixIdentifierHandleCreate */
  STANDIN_HANDLES_DOMAIN = 1,     /* OrmixAttributeRootDomain, DeclarationDomain, CallDomain, SubsetOf */
  STANDIN_HANDLES_RANGE = 2,      /* OrmixAttributeElementRange */
  STANDIN_HANDLES_PROCEDURE = 3,  /* OrmixProcedureHandleCreate */
  STANDIN_HANDLES_ARGUMENT = 4,   /* OrmixProcedureArgumentHandleCreate */
  STANDIN_HANDLES_PROJECT = 5     /* 1 while a project is open, else 0 */
};

/* Sets every call count to 0 and empties the journal. */
void standin_reset_counts(void);

/* Calls of `entry` (plain name, e.g. "OrmixValueAssignMulti") since the last reset, injected
 * failures included; -1 for a name that is no entry point. */
int standin_call_count(const char* entry);

/* Number of lines in the journal (at most 10000; older lines are dropped). */
int standin_journal_size(void);

/* Copies line `index` of the journal (0 = oldest kept, size - 1 = newest; a negative index counts
 * from the end, -1 = newest) as UTF-8 into `buffer`: at most capacity - 1 bytes and a NUL. Returns
 * the full length of the line in bytes, or -1 when there is no such line. A line reads
 *   OrmixIdentifierHandleCreate(name="Distance", domain=null, slicing=null, flags=0x48, handle=ptr) -> 1
 * and a failed call ends in " (error CODE)" or " (injected error CODE)". */
int standin_journal_entry(int index, char* buffer, int capacity);

/* Live handles of one kind (see standin_handle_kind); -1 for an unknown kind. */
int standin_live_handles(int kind);

/* Makes the nth next call (1 = the very next) of `entry` fail: it does nothing, returns 0 (or a
 * null pointer) and sets the last error to `code` and `message` (UTF-8; may be null for an empty
 * message). OrmixValueNextMulti then also reports a count of 0. Returns 1, or 0 when the entry name
 * is unknown or nth is below 1. */
int standin_inject_failure(const char* entry, int nth, int code, const char* message);

/* Removes every pending injection. */
void standin_clear_injections(void);

/* The library file: "3.14", "3.13 ASCII" or "3.13 Unicode". */
const char* standin_flavour(void);

#ifdef __cplusplus
}
#endif

#endif /* ORMIX_STANDIN_INSPECT_H */
