// Writes a gray (or colour) ImageRecord at full or half scale, converted to
// 8, 4 or 1 bit, as a JPEG, a BMP or a G4 TIFF, to a file or caller memory.
#pragma once

#include <cstdint>

#include "vexa/types.h"

namespace vexa {

// Output formats of funcConvImageToFile.
inline constexpr int32_t kConvFormatTiff = 1;
inline constexpr int32_t kConvFormatBmp = 3;
inline constexpr int32_t kConvFormatJpeg = 4;

// record: 4, 8 or 24 bits (24-bit records are made gray first); scale 1 or 2
// (half: (w+1)/2 x (h+1)/2 at half the resolution, keeping pixel (2x, 2y));
// bits 8, 4 or 1 (0 writes nothing and returns 1); format 4 JPEG (8-bit
// output, file or memory name), 3 BMP (8- or 4-bit output, file only), 1 G4
// TIFF (1-bit output, file or memory name). A 1-bit output pixel is black
// when its value is at most the threshold. Returns the writer's result, 1
// for bits 0, -552 for a bad argument, -106 without memory, -105 when a file
// cannot be created. The caller's record is never changed.
[[nodiscard]] int32_t funcConvImageToFile(const ImageRecord* record, int32_t threshold, int32_t scale,
                                          int32_t bits, int32_t format, const char* name);

}  // namespace vexa
