// The twenty exported SI_ functions: plain forwarders into the loaded SI
// library, through the binding's table. They log nothing and check
// nothing, except that with no library bound they answer the library's
// "not connected" code instead of calling through an empty slot.
#include "device/sheet/si_dll.h"
#include "vexa/si.h"

#define VEXA_SI_EXPORT(index, name, params, args) \
  VEXA_API int32_t name params { return vexa::sidll::name args; }
SI_ENTRY_POINTS(VEXA_SI_EXPORT)
#undef VEXA_SI_EXPORT
