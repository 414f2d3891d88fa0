// Checks of a code line against an optical reading of the document image.
//
// VerifyMICRWithImage reads the E13B code line of a 1-bit 200-dpi record
// optically and, when that succeeds, merges the buffer's code line with the
// reading and copies the merged line over the buffer. When the reading fails
// the buffer is left unchanged. VerifyMICRWithGrayImage first thresholds the
// bottom band of a 4- or 8-bit record into a 1-bit 200-dpi strip and then
// does the same. The buffer must have room for the merged line. The reading
// goes through the replaceable reader of MicrState.
#pragma once

#include <cstdint>

#include "micr/micr_state.h"
#include "vexa/types.h"

namespace vexa {

// Rows of the code-line strip at 200 dpi.
inline constexpr int32_t kMicrBandRows = 160;

// Bytes of the work block for a strip of width pixels: width x 40 + 128
// (the strip itself takes (width + 7) / 8 x 160 + 8 of them).
inline constexpr int64_t MicrBandBlockBytes(int64_t width) { return width * 40 + 128; }

// Thresholds the bottom band of a 4- or 8-bit record at 200 dpi (its last 160
// rows) or 100 dpi (its last 80 rows, doubled across and down) into a 1-bit
// record of 160 rows at 200 dpi in band (MicrBandBlockBytes(width) bytes,
// width the record's at 200 dpi and twice it at 100). A pixel is black when
// its 8-bit value is below threshold (a 4-bit value v counts as 16 v). A
// record with fewer rows than the band gives a band of its rows only.
// Returns 0, or -102 for a record of another depth or resolution, or one
// whose band would be wider than a record's 32,767 pixels (a 100-dpi record
// of more than 16,383).
int32_t MicrGrayBand(const ImageRecord* record, int32_t threshold, ImageRecord* band);

// As described above; the results are not used by the image conversions.
int32_t VerifyMICRWithImage(const ImageRecord* record, char* code_line);
int32_t VerifyMICRWithGrayImage(const ImageRecord* record, char* code_line);


}  // namespace vexa
