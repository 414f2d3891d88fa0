// The simulated card-scanner library: the 36 ZQN entry points, each
// forwarding to the simulated device. SHEETSIM_WITHOUT_OCR_ZONE_CNF leaves
// out the last entry point.
#include "sim/sheet/internal.h"

namespace {

struct LoadMark {
  LoadMark() { vexa::sim::si::device::LibraryLoaded(166); }
  ~LoadMark() { vexa::sim::si::device::LibraryUnloaded(166); }
};
LoadMark load_mark;

}  // namespace

#define SHEETSIM_ZQN_EXPORT(index, type, name, params, args)          \
  extern "C" __attribute__((visibility("default"))) type name params { \
    vexa::sim::si::device::LibraryScope scope(166);                    \
    return vexa::sim::zqn::device::name args;                          \
  }

ZQN_ENTRY_POINTS_BUT_LAST(SHEETSIM_ZQN_EXPORT)
#ifndef SHEETSIM_WITHOUT_OCR_ZONE_CNF
ZQN_ENTRY_POINT_LAST(SHEETSIM_ZQN_EXPORT)
#endif
