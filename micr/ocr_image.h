// The optical E13B reader's front end: the loaders that bring a 1-bit image
// (record, TIFF file or "MD:" memory TIFF) to the work image of about 200
// dpi, the code-line band, the despeckle, and the segmentation of the band
// into character boxes (the candidate table). All of it works on the MICR
// state record's reader fields; the reading entries hold its ocr_lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "micr/ocr_types.h"
#include "vexa/types.h"

namespace vexa {

// Three source pixels (leftmost in the high bit) to two work pixels: the
// first and the third are kept.
extern const uint8_t OcrShrink3To2Table[8];
// Six source pixels to five work pixels.
extern const uint8_t OcrShrink6To5Table[64];
// Each byte with its bits in reverse order.
extern const uint8_t OcrBitReverseTable[256];

// Spare bytes after the rows of the work image.
inline constexpr std::size_t kOcrSpareBytes = 8192;         // file loads, 200-dpi records
inline constexpr std::size_t kOcrReducedSpareBytes = 65000;  // records reduced from 240 or 300 dpi

// True when dpi lies within 10 of nominal.
inline bool OcrNearResolution(int32_t dpi, int32_t nominal) { return dpi >= nominal - 10 && dpi <= nominal + 10; }

// LoadOCRWorkImageFile(name, page, rotation): 0, or 1 the file cannot be
// opened or the memory TIFF header is refused (or the "MD:" name has no
// usable address), 2 the TIFF header cannot be used (or the work size would
// not fit 16 bits), 3 the y resolution is not within 10 dpi of 200, 240 or
// 300 or the page has fewer than 160 rows, 4 no memory, 5 the decode failed
// before its last 16 rows.
int32_t LoadOCRWorkImageFile(const char* name, int32_t page, int32_t rotation);
// LoadOCRWorkImage(record): 0, or 2 a null or empty record or one not 1-bit,
// 3 a resolution not near 200, 240 or 300, 4 no memory.
int32_t LoadOCRWorkImage(const ImageRecord* image);
int32_t FreeOCRWorkImage();

// Stores the band limits unchanged; returns 0.
int32_t SetOCRMICRBandLimits(int32_t start, int32_t end);

// The band of an image of height rows at resolution dpi under the limits:
// top row inclusive, bottom row exclusive.
void OcrBandRows(int32_t height, int32_t resolution, int32_t start, int32_t end, int32_t* top, int32_t* bottom);

// Pixel test of the work image, 1 = ink; any pixel outside it is paper.
inline int32_t OcrPixel(const OcrWorkImage& image, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return 0;
  return (image.pixels[static_cast<std::size_t>(y) * image.bytes_per_row + (x >> 3)] >> (7 - (x & 7))) & 1;
}

int32_t DespeckleOCRBand();
// Empties the candidate table and fills it with the band's boxes; the count.
int32_t SegmentOCRBand();
// Grows a box from the black pixel (column, row) and appends it as a
// candidate when it has the size of a character: 1 appended, else 0.
int32_t GrowOCRCharBox(int32_t column, int32_t row, int32_t h, int32_t band_top);
// One log line per candidate (a diagnostic).
void ListOCRCandidates();

}  // namespace vexa
