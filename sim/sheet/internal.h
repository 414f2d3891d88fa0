// The simulated devices' side of the entry-point libraries: every entry
// point of libovlt*.so, libsrvl760.so and libzqn.so forwards to the function
// of the same name here, in libsheetsim.so.
#pragma once

#include <cstdint>

#include "device/sheet/si_entry_points.h"
#include "device/sheet/zqn_entry_points.h"
#include "sim/sheet/sisim.h"

namespace vexa::sim::si::device {

// The library number of the entry point being run on this thread, for the
// call log and the names a library opens.
class SHEETSIM_API LibraryScope {
 public:
  explicit LibraryScope(int32_t library);
  ~LibraryScope();
  LibraryScope(const LibraryScope&) = delete;
  LibraryScope& operator=(const LibraryScope&) = delete;

 private:
  int32_t previous_;
};

// A library was loaded or is being unloaded (its constructor and
// destructor).
SHEETSIM_API void LibraryLoaded(int32_t library);
SHEETSIM_API void LibraryUnloaded(int32_t library);

#define SHEETSIM_DECLARE_SI(index, name, params, args) SHEETSIM_API int32_t name params;
SI_ENTRY_POINTS(SHEETSIM_DECLARE_SI)
#undef SHEETSIM_DECLARE_SI

}  // namespace vexa::sim::si::device

namespace vexa::sim::zqn::device {

#define SHEETSIM_DECLARE_ZQN(index, type, name, params, args) SHEETSIM_API type name params;
ZQN_ENTRY_POINTS(SHEETSIM_DECLARE_ZQN)
#undef SHEETSIM_DECLARE_ZQN

}  // namespace vexa::sim::zqn::device
