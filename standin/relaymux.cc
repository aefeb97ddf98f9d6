// The companion library libRelaymux.so: it exports only the entry points of the table marked RELAY.
#include "ormix_capi.h"

#define STANDIN_EXPORT __attribute__((visibility("default")))

#define STANDIN_FORM_PLAIN (PLAIN, ~)
#define STANDIN_FORM_WA (WA, ~)
#define STANDIN_FORM_RELAY (RELAY, ~)
#define STANDIN_FORM_MANGLED(sym) (MANGLED, sym)
#define STANDIN_EXPAND(...) __VA_ARGS__
#define STANDIN_DISPATCH(Name, Forms, Ret, Params, Args) \
  STANDIN_DISPATCH_I(STANDIN_FORM_##Forms, Name, Ret, Params, Args)
#define STANDIN_DISPATCH_I(form, Name, Ret, Params, Args) \
  STANDIN_DISPATCH_II(STANDIN_EXPAND form, Name, Ret, Params, Args)
#define STANDIN_DISPATCH_II(...) STANDIN_DISPATCH_III(__VA_ARGS__)
#define STANDIN_DISPATCH_III(tag, sym, Name, Ret, Params, Args) STANDIN_AS_##tag(Name, Ret, Params)

#define STANDIN_AS_PLAIN(Name, Ret, Params)
#define STANDIN_AS_WA(Name, Ret, Params)
#define STANDIN_AS_MANGLED(Name, Ret, Params)
// The companion's entry point hands out the address of a token of its own: a non-null value that
// stays the same for the life of the library.
#define STANDIN_AS_RELAY(Name, Ret, Params) \
  extern "C" STANDIN_EXPORT Ret Name Params { \
    static char token; \
    return &token; \
  }

ORMIX_ENTRY_POINTS(STANDIN_DISPATCH)
