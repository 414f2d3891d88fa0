// A rendered capture as a packed device-independent bitmap, the form the
// simulated device libraries hand their captures over in.
#ifndef VEXA_SIM_DOCGEN_DIB_H
#define VEXA_SIM_DOCGEN_DIB_H

#include <cstdint>
#include <vector>

#include "sim/docgen/document.h"

namespace vexa::docgen {

// The 40-byte information header (resolution in pixels per metre), a gray
// palette for 4 and 8 bits (16 levels 0, 17, ... 255; 256 levels 0 ... 255),
// then the rows bottom up, each padded to 4 bytes, 24-bit pixels in blue,
// green, red order. An empty vector for an empty image or one of another
// depth.
std::vector<uint8_t> EncodePackedDib(const Image& image);

}  // namespace vexa::docgen

#endif
