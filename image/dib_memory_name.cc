/*
 * Turns a memory name into a pointer; reading the address stops at the first character that is not
 * a digit.
 */
#include "image/dib_memory_name.h"

#include <cstdlib>

namespace vexa {

int32_t DibMemoryName(const char* name, uint8_t** address) {
  if (!name || name[0] != 'M' || name[1] != 'D' || name[2] != ':') return 0;
  long long value = std::strtoll(name + 3, nullptr, 10);
  if (value <= 0) return -1;
  if (address) *address = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(value));
  return 1;
}

}  // namespace vexa
