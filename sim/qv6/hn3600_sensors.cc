// The HN3600's sensor bytes for tests: a data block 2 that carries them.
#include <cstdint>
#include <vector>

#include "sim/qv6/qv6sim.h"

namespace vexa::sim::qv6 {

void SetHN3600Sensors(uint16_t sensors) {
  std::vector<uint8_t> block(16, 0);
  block[6] = static_cast<uint8_t>(sensors);
  block[7] = static_cast<uint8_t>(sensors >> 8);
  SetDataBlock(block, static_cast<int32_t>(block.size()));
}

}  // namespace vexa::sim::qv6
