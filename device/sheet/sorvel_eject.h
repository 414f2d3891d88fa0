// Feeding the sheet out of the sheet or card scanner, for the API's eject
// functions.
#pragma once

#include <cstdint>

namespace vexa {

// 0 or more on success, else a negative status.
int32_t SorvelEject();
// The same, with trace lines of their own.
int32_t SorvelEjectDocument();
int32_t SorvelClearDocument();

}  // namespace vexa
