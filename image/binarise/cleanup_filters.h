// Clean-up filters for freshly binarised 1-bit bitmaps.
//
// The bitmap is packed rows top-down of row_bytes bytes, leftmost pixel in
// the most significant bit, 1 = black. The filters work in place on the
// half-open rectangle rows [first_row, end_row), columns [first_col,
// end_col), from the top row down and left to right within a row, so each
// decision sees the already cleaned pixels above and to the left and the
// untouched ones below and to the right; that order is part of the result.
// Pixels outside the rectangle are never changed.
#pragma once

#include <cstdint>

namespace vexa {

// A black pixel whose up, left and right neighbours are all white becomes
// white (the pixel below plays no part). Reads one row above the rectangle
// and one column on each side of it; the caller keeps those in the bitmap.
void funcClearPixelTips(uint8_t* bitmap, int32_t row_bytes, int32_t first_row, int32_t end_row,
                        int32_t first_col, int32_t end_col);

// For each pixel: a white pixel with 3 or 4 black 4-neighbours becomes black
// (pinhole); a black pixel with no black 4-neighbour becomes white (lone
// pixel); a black pixel sticking out of a solid 2 x 3 block on its left,
// right, below or above, with white on its other three sides and beyond,
// becomes white (notch). Reads two rows and two columns beyond the rectangle
// on every side; the caller keeps those in the bitmap.
void funcSmoothBitonal(uint8_t* bitmap, int32_t row_bytes, int32_t first_row, int32_t end_row,
                       int32_t first_col, int32_t end_col);

}  // namespace vexa
