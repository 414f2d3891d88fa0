// The results of a first-generation document: the code line of the device
// events, and the front, rear and UV bitmaps they left, cropped and
// converted to a file, an "MD:" memory image or an ImageRecord.
//
// The device's bitmaps are the library's buffers. After a conversion the
// back end marks the bitmap's header as the library expects (the first and
// third bytes of the compression field: 1, and 8 for 256 gray levels or 4
// for 16); a later fetch of the same bitmap takes those marks off again
// before it crops and converts, so the image layer always reads a plain
// header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/types.h"

namespace vexa {

// Copies the current code line into buffer (size bytes; at most size - 1
// characters). 0.
int32_t funcQV610GetMICR(char* buffer, int32_t size);

// Crops and converts the front bitmap: with a name (a path or an "MD:"
// memory name) to that file, else into target. *size receives the
// converter's size (0 on failure). 0 with no front bitmap (*size left as it
// is), 0 after a conversion, or a negative status: -607 a bitmap under 200
// by 132 pixels, a converter's status.
int32_t funcQV610GetFrontImage(const char* name, ImageRecord* target, int32_t* size, int32_t option,
                               char* code_line);

// The same for the rear bitmap (no size check, no code line); when it is
// not there yet it looks once more 10 ms later.
int32_t funcQV610GetBackImage(const char* name, ImageRecord* target, int32_t* size, int32_t option);

// Converts the UV image of the last document with its brightness statistics
// (parameters 236 and 237), black clip and gain; option 9 inverts it and
// converts it as bitonal. 0 or a negative status: -101 no UV optics, -212 no
// UV image captured, -104 a UV bitmap that is not 8-bit, -105 no pixel data,
// -607 under 200 by 132 pixels, a converter's status. The UV buffer itself
// is left as captured (a second fetch converts the same image).
int32_t funcQV610GetImageUV(const char* name, ImageRecord* target, int32_t* size, int32_t option);

// The UV gain of parameter 234 "GrayFactor" with adjust (parameter 242) on
// count bytes of 8-bit pixels, as the UV fetch applies it.
void ApplyUVGain(uint8_t* pixels, size_t count, int32_t mode, int32_t adjust, int32_t auto_level,
                 int32_t bright_count);

}  // namespace vexa
