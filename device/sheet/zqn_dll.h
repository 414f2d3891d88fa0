// The card scanner's ZQN library binding: finds and loads "ZQN.DLL"
// (libzqn.so) at run time, binds its 36 entry points by name and releases
// it. Each entry point has a forwarder of the same name here that calls the
// library and then writes one log line, whatever the log level. Nothing of
// this is exported from the API library.
#pragma once

#include <cstdint>

#include "device/sheet/zqn_entry_points.h"

namespace vexa {

// Loads the library (number: only logged; folder: none, or a folder
// searched first): 1 when loaded (also when it was loaded already), -645
// when the file is not found or an entry point is missing, -5 when the file
// is not a library.
int32_t funcLoadLT165MDLL(int32_t number, const char* folder);
// With bit 4 in flags and the library loaded: clears the table and
// releases the library. Returns 1 in every case.
int32_t funcUnLoadLT165MDLL(int32_t flags);
bool LT165MDllLoaded();

// The result of every forwarder while the library is not bound: the ZQN
// code for "not connected" (ZQNDeviceStatus answers 0, a failed query, and
// ZQNLastResultGet this code).
inline constexpr int32_t kZqnUnbound = -9;

// The 36 forwarders.
#define VEXA_ZQN_DECLARE(index, type, name, params, args) type name params;
ZQN_ENTRY_POINTS(VEXA_ZQN_DECLARE)
#undef VEXA_ZQN_DECLARE

}  // namespace vexa
