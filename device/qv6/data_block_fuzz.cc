// Hands arbitrary bytes and an arbitrary reported length to the back end as
// HN3600 data block 2 of the simulated library (an HN3600 on an open
// connection) and drives the readers of the block through the device call:
// the sensor word (HN3600GetSensors), the next document id
// (HN3600GetStartDocId) and the pass-through read into a caller buffer
// (HN3600GetDataBlock). Each result is checked against the block.
//
// Input: bytes 0 to 3 the length the device reports (little-endian, signed),
// byte 4 the size of the caller's buffer for the pass-through read, the rest
// the block's bytes (at most 4,200).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/param_tables.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "device/qv6/qv610_diag.h"
#include "device/qv6/qv6_fuzz_test_util.h"
#include "device/qv6/qv6_state.h"
#include "device/qv6/qv6dll.h"
#include "sim/qv6/qv6sim.h"

namespace {

using namespace vexa;

bool Setup() {
  ParamEntry* e = FindParamEntry(167);
  if (!e) return false;
  e->iValue.store(3600);
  return fuzzing::OpenSimulatedDevice(3600);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready) std::abort();
  if (size < 5 || size > 5 + 4200) return 0;
  int32_t length;
  std::memcpy(&length, data, 4);
  const int32_t room = data[4];
  const std::vector<uint8_t> block(data + 5, data + size);
  sim::qv6::ClearCallLog();  // the log of calls would grow without end
  sim::qv6::SetDataBlock(block, length);

  // The block as the back end's 4,096-byte buffer holds it after the read.
  std::vector<uint8_t> held(4096, 0);
  std::memcpy(held.data(), block.data(), std::min<size_t>(block.size(), 4096));
  const bool usable = length <= 4096;

  uint32_t sensors = 0xFFFFFFFF;
  const int32_t rs = HN3600GetSensors(&sensors);
  if (usable && length >= 8) {
    if (rs != 0 || sensors != (uint32_t{held[6]} | (uint32_t{held[7]} << 8))) std::abort();
  } else if (rs != -2 || sensors != 0) {
    std::abort();
  }

  uint8_t id = 0xEE;
  const int32_t ri = HN3600GetStartDocId(&id);
  if (usable && length >= 13) {
    if (ri != 0 || id != held[12]) std::abort();
  } else if (ri != -2 || id != 0) {
    std::abort();
  }

  // The pass-through read: the library's result and length as they come,
  // nothing written past the caller's size.
  std::vector<uint8_t> out(static_cast<size_t>(room) + 32, 0x5a);
  int32_t got = -7;
  const int32_t rb = HN3600GetDataBlock(2, room ? out.data() : nullptr, room, &got);
  if (room == 0) {
    if (rb != 0 || got != 0) std::abort();
  } else if (room < 16) {
    if (rb != 0) std::abort();  // the device takes no buffer under 16 bytes
  } else {
    if (rb != 1 || got != length) std::abort();
    const size_t n = std::min<size_t>(block.size(), static_cast<size_t>(room));
    if (n && std::memcmp(out.data(), block.data(), n) != 0) std::abort();
  }
  for (size_t i = static_cast<size_t>(room); i < out.size(); ++i)
    if (out[i] != 0x5a) std::abort();
  return 0;
}
