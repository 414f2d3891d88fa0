// Document auto-crop of device bitmaps: cuts the dark background of the
// scanner's track off a PackedDIB in place, and makes the rear of a document
// the front's size when the two differ by only a few pixels.
//
// The edges are found by walking inward from the frame's borders along ten
// sample lines per side until a pixel brighter than the threshold. x is the
// column, y the memory row (row 0 is the lowest row of the picture). The
// edges: left L (first document column), right R, row-0 edge B and far edge
// E; R and E are the last bright column and row found, and the new width
// R - L and height E - B leave them out.
//
// The front sizes are process-wide (one pair per crop variant), under one
// lock that each crop holds while it runs: a front crop resets and sets its
// pair, a rear crop reads it. The crops of one variant must not interleave
// between documents (one thread crops front then rear).
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/bitmap/dib.h"

namespace vexa {

// Crops an 8-, 4- or 24-bit DIB in place (other depths are left unchanged):
// its width and height fields and its rows change; no other header field
// (the image-size field keeps its old value) and the block keeps its size.
// crop_switch at or below 0 crops nothing; the threshold is clamped to
// 8..112. Returns 0, or -105 when the DIB has no pixel data (or its header
// does not fit the dib_bytes it is known to hold).
int32_t DIBCrop8(int32_t crop_switch, int32_t threshold, void* dib, int32_t is_front,
                 size_t dib_bytes = kDibSizeUnknown);

// The LT165M variant: 8- and 24-bit DIBs, threshold clamped to 32..112, the
// row-0 edge starting at 45 (8-bit) or 60 (24-bit), an edge accepted only on
// three bright pixels in a row (8-bit: the middle one) or two (24-bit: the
// second), and a front size of its own. Same contract as DIBCrop8.
int32_t DIBCompLT165M(int32_t crop_switch, int32_t threshold, void* dib, int32_t is_front,
                      size_t dib_bytes = kDibSizeUnknown);

// The front size a crop variant holds (lt165m false: DIBCrop8's). For tests
// and the crop's own callers in this folder.
struct CropFrontSize {
  int32_t width;
  int32_t height;
};
CropFrontSize DibCropFrontSize(bool lt165m);

// The edges the last crop (of either variant) found by its scans (before
// the snap to the border) and the edges it cut to (after the front and rear
// matching). For tests.
struct CropEdges {
  int32_t left, bottom, right, far;
};
struct CropTrace {
  CropEdges found;
  CropEdges cut;
};
CropTrace DibCropLastTrace();

}  // namespace vexa
