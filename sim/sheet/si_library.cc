// One simulated SI library: the twenty entry points, each forwarding to the
// simulated device under this library's number (SHEETSIM_LIBRARY_NUMBER).
// Built once per library file; SHEETSIM_WITHOUT_GET_EVENT leaves out the
// last entry point.
#include "sim/sheet/internal.h"

#ifndef SHEETSIM_LIBRARY_NUMBER
#error "SHEETSIM_LIBRARY_NUMBER names the library"
#endif

namespace {

struct LoadMark {
  LoadMark() { vexa::sim::si::device::LibraryLoaded(SHEETSIM_LIBRARY_NUMBER); }
  ~LoadMark() { vexa::sim::si::device::LibraryUnloaded(SHEETSIM_LIBRARY_NUMBER); }
};
LoadMark load_mark;

}  // namespace

#define SHEETSIM_SI_EXPORT(index, name, params, args)                    \
  extern "C" __attribute__((visibility("default"))) int32_t name params { \
    vexa::sim::si::device::LibraryScope scope(SHEETSIM_LIBRARY_NUMBER);   \
    return vexa::sim::si::device::name args;                             \
  }

SI_ENTRY_POINTS_BUT_LAST(SHEETSIM_SI_EXPORT)
#ifndef SHEETSIM_WITHOUT_GET_EVENT
SI_ENTRY_POINT_LAST(SHEETSIM_SI_EXPORT)
#endif
