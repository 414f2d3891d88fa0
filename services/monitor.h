// The remote-monitoring layer, as the API frame starts and stops it.
//
// Until the record log and the agent binding are built, TavikLoad reports
// that the agent library could not be loaded and nothing is recorded.
#pragma once

#include <cstdint>

namespace vexa {

// Starts the remote-monitoring layer: 0 (agent started), 1 (record log
// only) or 2 (the agent library could not be loaded). VEXAInit logs the
// result and goes on whatever it is.
int32_t TavikLoad();

// Shuts the monitoring agent down and writes the closing record. 0.
int32_t TavikExit();

// The number of loads and exits seen, for tests.
int32_t TavikLoadCount();
int32_t TavikExitCount();

}  // namespace vexa
