// The writer of the last document's ultraviolet image: a gray JPEG or a
// bitonal G4 TIFF (normal or negative) to a file or an "MD:" name, or the
// image into a caller's record.
#pragma once

#include <cstdint>

#include "vexa/types.h"

namespace vexa {

// Output kinds of ScanWriteUVImage.
inline constexpr int32_t kUVGrayJpeg = 4;
inline constexpr int32_t kUVBitonal = 1;
inline constexpr int32_t kUVNegative = 9;

// The UV threshold: parameter 221 ("Front: UV threshold") x 16 kept to
// 8 bits (13 gives 208, 16 gives 0).
int32_t UVThreshold(int32_t param221);

// Writes the UV image of the last document (the pipeline's UV buffer, with
// parameter 119 at 5). With a name: kind 4 a gray JPEG; kind 9 the negative
// as a G4 TIFF, black where the UV pixel is at or above the threshold; any
// other kind a G4 TIFF black at or below it; the size output gets the
// written size. Without a name, into image (which the caller sizes for the
// UV image): kind 4 the whole record; kind 9 a 1-bit record with 1 where
// the pixel is above the threshold; kind 1 with 1 at or below it; any other
// kind leaves it unchanged; the size output gets its bytes. The stored UV
// image is never changed. Returns 0, -104 without an 8-bit UV image in its
// buffer or with parameter 119 not at 5, -102 with neither a name nor a
// record, or the writer's negative code.
int32_t ScanWriteUVImage(const char* file, ImageRecord* image, int32_t* size, int32_t mode);

}  // namespace vexa
