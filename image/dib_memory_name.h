// Memory names: "MD:" (exactly these capitals) followed by a signed decimal
// address of caller memory, read like the standard text-to-long conversion.
#pragma once

#include <cstdint>

namespace vexa {

// 0: not a memory name; 1: a memory name, *address set; -1: a memory name
// whose address is 0 or negative (unusable).
int32_t DibMemoryName(const char* name, uint8_t** address);

}  // namespace vexa
