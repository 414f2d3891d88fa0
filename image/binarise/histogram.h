// Histograms of gray image records.
//
// Bins are signed 32-bit counters supplied by the caller. Both functions
// clear bins 0 to 15 themselves (for 4- and 8-bit records only); further
// counters (the 256-bin complete mode of funcMiniGetHistogram) are the
// caller's to clear.
#pragma once

#include <cstdint>

#include "vexa/types.h"

namespace vexa {

// The 16-bin histogram of a whole 4- or 8-bit record: an 8-bit value v counts
// in bin v >> 4, a 4-bit value in its own bin.
//   mode 0: eight sampled columns (step width/9) of every row; for 4-bit
//           records eight sampled bytes (step width/18), their low nibble;
//   mode 2: the same after skipping the dark rows at the top: rows are
//           examined from row 0 until one has 3 or more light samples (above
//           128, or a low nibble above 8), at most down to the last row of
//           the upper half; the examined rows are not counted;
//   other:  every pixel (for 4-bit records both nibbles of every byte, the
//           pad nibble of an odd width included).
// Returns 1; a record of another depth leaves the bins untouched.
int32_t funcGetHistogram(const ImageRecord* record, int32_t mode, int32_t* bins);

// The histogram of the rectangle rows top..bottom-1, columns left..right-1.
//   mode 0: eight samples per row at left + step*k, step = (right-left)/9
//           (4-bit: bytes left/2 + step*k, step = (right-left)/18, low
//           nibble), in 16 bins;
//   other:  every pixel of the rectangle; an 8-bit value v counts in bin v
//           (the caller supplies 256 zeroed counters), a 4-bit record counts
//           both nibbles of bytes left/2 .. (right+1)/2 - 1 in 16 bins.
// The rectangle is clipped to the record, so that no pixel outside it is
// read; rectangles inside the record count exactly as given.
// Returns 1; -552 for a null record or bins, top >= bottom, or
// left >= right + 18. A record of another depth leaves the bins untouched.
int32_t funcMiniGetHistogram(const ImageRecord* record, int32_t mode, int32_t* bins, int32_t top,
                             int32_t left, int32_t bottom, int32_t right);

}  // namespace vexa
