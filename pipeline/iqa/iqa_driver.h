// The image-quality test driver and the geometric tests: auto-crop, speckle
// cleaning, standard size, skew with its level-line re-check, corners,
// solid line, black percentage and double top edge.
//
// Every test takes an IQAImage (1 = black) and reads its packed rows; the
// auto-crop and the speckle cleaning change them. A run keeps its state in
// its own locals, so runs on two threads (front and rear) share nothing but
// the standard size table, which they only read.
#pragma once

#include <cstdint>

#include "pipeline/iqa/iqa_image.h"
#include "vexa/types.h"

namespace vexa {

// TestIQADocument(iUpdate, record target, name target, Test, Specs, MMQ,
// Corner, code line, optical read, confidence digits, band top, band
// bottom, character height, expected characters, DocStatus slots, image):
// runs the tests Test selects in their fixed order and returns the failure
// bits. iUpdate 0 measures only; non-zero cleans the image (the border and
// side whitening only when no test failed) and writes it back: into the
// record when iUpdate has 0x2, else as a G4 TIFF to the named file or "MD:"
// memory (nothing for a null or empty name). The image is consumed: its
// pixels are released on every path. status has 32 slots.
int32_t TestIQADocument(int32_t iUpdate, ImageRecord* record, const char* name, int32_t Test, int32_t Specs,
                        int32_t MMQ, int32_t Corner, const char* code_line, const char* optical,
                        const char* confidence, int32_t band_top, int32_t band_bottom, int32_t char_height,
                        int32_t expected, int32_t* status, IQAImage* image);

// Pixels removed by cropping a dark background (top rows + left bits +
// right bits + bottom rows, sides in whole bytes); crops in place. 0 for an
// image below 200 x 200.
int32_t IQAAutoCrop(IQAImage* image);

// Erases black boxes smaller than width_limit x height_limit (edge
// differences: a 3 x 3 dot needs a limit of 3); returns the area erased and
// sets the image's centre count. 0 for a limit outside 1 to 10. margins 1
// leaves a resolution-dependent margin untouched.
int32_t CleanDocument(int32_t width_limit, int32_t height_limit, int32_t margins, IQAImage* image);

// Index of the first standard size within the tolerance, or -1. A
// resolution below 10 is set to 200 in the image first.
int32_t IQAStandardSize(IQAImage* image);

// Depth in rows of the dark background under a skewed document (0 when
// level); slope (0 to 255, the angle table's index) is written.
int32_t VerifySkew(const IQAImage* image, int32_t* slope);

// The skew depth, or 0 when more than two long level lines show the
// document straight.
int32_t IQAFindShortLines(int32_t depth, const IQAImage* image);

// The deepest of the four corners' dark runs along their diagonals (each
// written, 0 for a run of 8 or less).
int32_t VerifyCorners(const IQAImage* image, int32_t* top_left, int32_t* top_right, int32_t* bottom_left,
                      int32_t* bottom_right);

// The first row from 64 to height - 65 whose bytes 2 to bytes per row - 3
// are all black, or 0.
int32_t IQAFindSolidLine(const IQAImage* image);

// Black pixels in percent (truncated); -1 for an empty image.
int32_t IQABlackPercent(const IQAImage* image);

// 0 even top edge, 1 image too small (below 128 x 100), 2 uneven.
int32_t IQADoubleTopEdge(const IQAImage* image);

// The skew angle table: entry n is the smallest whole number of tenths of
// a degree not below atan(n / 256).
int16_t IQASkewAngle(int32_t slope);

}  // namespace vexa
