// Resolution reduction of gray and colour image records.
//
// Each function writes the destination's header and rows; the caller gives a
// destination with room for the output (never more than the source's size).
// Results: 1, or -552 for a null record, a size below 1, or a depth or
// resolution the reduction does not take.
//
// Reductions by keeping rows and columns: output pixel (x, y) is the pixel of
// the x-th kept column in the y-th kept row (indexes from 0). 4-bit outputs
// are packed two pixels a byte, left pixel high; an odd last pixel leaves a
// low nibble of 0. 24-bit pixels move as three bytes.
#pragma once

#include <cstdint>

#include "vexa/types.h"

namespace vexa {

// 4 or 8 bits at 200 dpi to 120 dpi: keeps indexes whose value mod 5 is 0, 2
// or 4; output (3w+2)/5 x (3h+2)/5.
int32_t funcImage200To120(const ImageRecord* source, ImageRecord* destination);

// 4, 8 or 24 bits at 300 dpi to 240 dpi: drops indexes whose value mod 5 is
// 2; output (4w+2)/5 x (4h+2)/5.
int32_t funcImage300To240(const ImageRecord* source, ImageRecord* destination);

// 4 or 8 bits at 300 dpi to 200 dpi with weights: rows whose index mod 3 is
// 0 or 1 are kept, and every three pixels a, b, c of a kept row become
// (3a+b)/4 and (b+3c)/4. Output (2w+2)/3 (rounded up to even for 4 bits) x
// (2h+2)/3. A group that runs past the end of a row is completed with the
// row's last pixel. A 240-dpi source is taken as already reduced: 1, and
// nothing is written.
int32_t funcImage300To200(const ImageRecord* source, ImageRecord* destination);

// 4, 8 or 24 bits at 240, 300 or 600 dpi to a third. 8 bits: the mean of
// each 3 x 3 block (of the three pixels of row 3y when fewer than three rows
// remain at the bottom); a block that runs past the right edge is completed
// with the row's last pixel. 4 and 24 bits: source pixel (3x, 3y). Output
// (w+2)/3 (rounded up to even for 4 bits) x (h+2)/3.
int32_t funcImage300To100(const ImageRecord* source, ImageRecord* destination);

// 4, 8 or 24 bits at 300 dpi to 120 dpi: keeps indexes whose value mod 5 is
// 0 or 2; output (2w+4)/5 (rounded up to even for 4 bits) x (2h+4)/5. A
// 240-dpi source: 1, and nothing is written.
int32_t funcImage300To120(const ImageRecord* source, ImageRecord* destination);

// 4 or 8 bits at any resolution to half: keeps even indexes; output
// (w+1)/2 x (h+1)/2 at half the resolution.
int32_t funcImage200To100(const ImageRecord* source, ImageRecord* destination);

}  // namespace vexa
