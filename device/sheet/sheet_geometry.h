// Image geometry of the SI sheet scanners. Each side arrives as the raw
// image of the whole scan window: the sheet lies somewhere on a dark
// background, possibly slightly rotated, and a check fed lengthwise stands
// upright. These routines find the sheet and crop or straighten it, and
// give an upright check its quarter turn.
//
// All of them work in place on ImageRecord rows: top row first, no row
// padding; 1-bit rows of (width + 7) / 8 bytes, leftmost pixel in the high
// bit, 1 = black; 8-bit rows of one byte a pixel; 24-bit rows of red,
// green, blue.
#pragma once

#include <array>
#include <cstdint>

#include "vexa/types.h"

namespace vexa {

// The luminance byte tables: the three entries of a pixel's red, green and
// blue bytes add up to its luminance 0..255 (76, 150 and 29 at 255).
struct LumaTables {
  std::array<uint8_t, 256> red, green, blue;
};
const LumaTables& LumaByteTables();

// 1 when the 24-bit pixel (x, y) of rows `width` pixels wide is dark (its
// luminance sum below 128), else 0.
int32_t RgbIsDark(int32_t x, int32_t y, int32_t width, const uint8_t* pixels);

// The largest n with n x n below a (0 for a of 1 or less): 25 gives 4.
int64_t IntSqrt(int64_t a);

// Finds the sheet on the dark background and crops it, straightens and
// crops it (edges tilted by at least 1/400 and parallel), or leaves the
// image alone (edges tilted by a fifth or more, fewer than 20 rows). The
// width and height come back as the new size. Returns 1.
int32_t SheetEdgeCrop1(uint8_t* pixels, int32_t* width, int32_t* height);
int32_t SheetEdgeCrop8(uint8_t* pixels, int32_t* width, int32_t* height);
int32_t SheetEdgeCrop24(uint8_t* pixels, int32_t* width, int32_t* height);

// Turns the image by the slope a/b and crops it to out_width x out_height
// (at most width x height) with its corner at (x0, y0); mode 1 takes the
// corner in source coordinates, mode 0 in the turned frame. The result
// replaces the start of the pixels. 0 done, 2 refused (|a| >= |b|, an
// output of no pixels, a depth other than 1, 8, 24).
int32_t RotateBySlope(uint8_t* pixels, int32_t width, int32_t height, int32_t a, int32_t b, int32_t x0,
                      int32_t y0, int32_t out_width, int32_t out_height, int32_t mode, int32_t bits);

// A quarter turn of the whole record in place, width and height exchanged:
// counter-clockwise for the front, clockwise for the rear. The record's
// rows must hold room for the turned image (a 1-bit record is rounded up
// to multiples of 8 both ways). 0 done (8 and 24 bits), 1 done (1 bit) or
// out of memory (unchanged), 2 another depth (unchanged).
int32_t TurnRecord90(ImageRecord* record, bool front);

// Whether a cropped image of this size is an upright check at the
// resolution (200 or 300 dpi windows; false at any other resolution).
bool UprightCheckWindow(int32_t width, int32_t height, int32_t dpi);

}  // namespace vexa
