// The threshold binariser, the mid-gray spot painter it runs first, and the
// area binariser.
#pragma once

#include <array>
#include <cstdint>

#include "image/binarise/binarise_edge.h"
#include "vexa/types.h"

namespace vexa {

// Colour weights of the threshold binariser (and the auto-crop): the gray
// level of (r, g, b) is kWeightRed[r] + kWeightGreen[g] + kWeightBlue[b],
// floor((77i+38)/256), floor((151i+75)/256), floor((30i+14)/256); never above
// 255 (76 + 150 + 29).
struct ColourWeights {
  std::array<uint8_t, 256> red, green, blue;
};
extern const ColourWeights kColourWeights;

// ThresholdToBitonal(source, threshold a, output, options, final threshold
// out): black where a pixel's level is <= a (0-255 scale at every depth: 8-bit
// values, 4-bit nibbles x 16, 24-bit colour-weighted gray). First
// CleanMidGraySpots may paint the source (parameter 171). Option 0x1 raises a
// by 16, at most three times, while under 15 % of the inner window is at or
// below it and the next 16 levels hold at most 1.8 % (4- and 8-bit sources
// larger than 80 x 80). final_threshold (may be null) gets the threshold
// used. The output's head is set first (source size, 1 bit, source dpi); the
// caller gives room for (w+7)/8 x h bytes. 0, or -552 for a null record, a
// depth other than 4, 8, 24 or a negative size.
int32_t ThresholdToBitonal(ImageRecord* source, int32_t threshold, ImageRecord* output, int32_t options,
                           int32_t* final_threshold);
int32_t ThresholdToBitonal(ImageRecord* source, int32_t threshold, ImageRecord* output, int32_t options,
                           int32_t* final_threshold, const BinariserSettings& settings);

// ThresholdToBitonal with options 0, the final threshold discarded.
int32_t ThresholdToBitonalPlain(ImageRecord* source, int32_t threshold, ImageRecord* output);

// CleanMidGraySpots(record, threshold): paints black (0) the small or thin
// mid-gray (64-128) marks of an 8-bit record in place, so that a following
// threshold keeps them whole. Parameter 171 bit 0x1: in the lower right
// quarter (columns w/2 to w-41, rows h/2 to h-33); bit 0x2 only: the whole
// page; neither: nothing. Nothing either for other depths, or for a record
// narrower than 100 pixels and taller than 100 rows. Nothing is changed when
// the painted pixels would exceed an eighth of the window. The threshold is
// not used. 0, or -106 when the work copy cannot be had (nothing changed).
int32_t CleanMidGraySpots(ImageRecord* record, int32_t threshold);
// The same with parameter 171's value given.
int32_t CleanMidGraySpotsWith(ImageRecord* record, int32_t red_filter);

// funcConvGrayArea(source, output name, output record or none, flags): an 8-
// or 24-bit page classed against the midpoint of a dark and a bright level
// from its histogram and a running average of the pixels before each one;
// the bottom 90 rows (the code line) at the fixed threshold 64. Only the
// first w/8 bytes of every row are filled (the last w mod 8 pixels stay
// white). Flag 0x200 smooths the result. Output and results as
// funcConvGrayImageEdgeDetectBWEX at width w and height h: 0 into the record,
// 1 for a written TIFF; -552 a depth other than 8 or 24, a size above the
// limit, fewer than 108 rows; -106; -105; -233.
int32_t funcConvGrayArea(const ImageRecord* source, const char* output_name, ImageRecord* output,
                         int32_t flags);
int32_t funcConvGrayArea(const ImageRecord* source, const char* output_name, ImageRecord* output,
                         int32_t flags, const BinariserSettings& settings);

}  // namespace vexa
