// Portable gray and pixel maps of a rendered capture, so that a person can
// look at it.
#ifndef VEXA_SIM_DOCGEN_PNM_H
#define VEXA_SIM_DOCGEN_PNM_H

#include <cstdint>
#include <string>
#include <vector>

#include "sim/docgen/document.h"

namespace vexa::docgen {

// Binary PGM (P5) for 4- and 8-bit images, PPM (P6) for 24-bit ones.
// An empty vector for an empty or unsupported image.
std::vector<uint8_t> EncodePnm(const Image& image);

// Writes EncodePnm's bytes to `path`; false when there is nothing to write
// or the file cannot be written.
bool WritePnm(const Image& image, const std::string& path);

}  // namespace vexa::docgen

#endif
