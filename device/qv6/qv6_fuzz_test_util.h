// The simulated first-generation device that the device-data fuzz targets
// talk to: a fresh simulator with an empty feeder, the model chosen, the
// driver set up and a connection open in the back end's state, the log
// silent (its lines are not what the targets check).
#pragma once

#include <cstdint>

#include "core/log.h"
#include "core/scanner_state.h"
#include "device/qv6/qv6_state.h"
#include "device/qv6/qv6dll.h"
#include "sim/qv6/qv6sim.h"

namespace vexa::fuzzing {

inline bool OpenSimulatedDevice(int32_t model) {
  sim::qv6::Reset();
  sim::qv6::SetPowerOnAtOpen(false);
  sim::qv6::SetDeck({});
  sim::qv6::SetModel(model);
  SetCurrentScannerType(610);
  SetCurrentScannerModel(model);
  if (QV6InitDriver("[QV620DRIVER]\n", "QV620DRIVER", 0) != 1) return false;
  uintptr_t h = QV6OpenConnection(1, 0, 0);
  if (h == 0) return false;
  GetQv6State().dwDevice.store(h);
  SetLogLevel(0);
  return true;
}

}  // namespace vexa::fuzzing
