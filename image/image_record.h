// Operations on the in-memory image record (vexa/types.h) that the system
// uses inside itself: colour to gray conversion, white padding rows, and
// the row arithmetic every image module shares. The record utilities that
// calling programs reach are declared in vexa/image.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/image.h"
#include "vexa/types.h"

namespace vexa {

// Bytes of one row of a record of this width and depth; 0 for a depth the
// record does not take (1, 4, 8 and 24 are valid) or a negative width.
size_t ImageRowBytes(int32_t width, int32_t bits);

// 8 + height x row bytes: the size of the whole record; 0 when the header
// is not valid (negative sizes, unknown depth).
size_t ImageRecordSize(const ImageRecord* record);

// Gray value of a colour pixel: (19595 r + 38470 g + 7471 b + 32768) >> 16,
// by three tables of 256 products (the rounding half is in the blue table).
uint8_t Luminance(uint8_t r, uint8_t g, uint8_t b);

// ConvColorToGray: a 24-bit record to an 8-bit gray, a 4-bit gray or a
// thresholded 1-bit record (black where the gray value is below threshold).
// The destination gets the source's width, height and resolution and the
// requested bits; its pad bits and an odd width's low nibble are 0.
// Returns 1, or -102 when the source is not 24-bit or bits is none of 8, 4,
// 1 (the destination is then not written).
int32_t ConvColorToGray(const ImageRecord* source, ImageRecord* destination, int32_t bits,
                        int32_t threshold);

// PadImageRows: adds the white rows (bytes 255) that parameters 190 ("Pad
// Top") and 189 ("Pad Bottom") ask for above and below a 4-, 8- or 24-bit
// record of at least 500 pixels a row. The record must have room for the
// added rows. Returns the new size of the record in bytes, or -552 for
// another depth or a narrower record.
int32_t PadImageRows(ImageRecord* record);

}  // namespace vexa
