// The image-quality tests' private bitonal copy of an image under test, the
// IQAImage: its loaders (a G4 TIFF file or "MD:" memory TIFF, a 1-, 4- or
// 8-bit ImageRecord, a packed DIB of 4, 8 or 24 bits), the protected
// rectangle that cleaning must not change, the two whitening steps and the
// write-back of the cleaned copy (into an ImageRecord, or as a G4 TIFF to a
// file or "MD:" memory).
//
// Pixels are packed 8 to a byte, leftmost pixel in the most significant
// bit, 1 = black, rows top first, IQAWidth / 8 bytes a row (IQAWidth is
// always a multiple of 8). The pixel buffer holds bytes per row x height +
// 36000 bytes, of which bytes per row x height + 32000 are zeroed (white),
// so that probes a little below the last row read white.
//
// An image belongs to one test run on one thread; images share nothing,
// and the only process-wide input is parameter 118, read once per record
// load.
#pragma once

#include <cstdint>

#include "vexa/types.h"

namespace vexa {

struct IQAImage {
  uint8_t* data;            // pixel buffer, owned by the image; null when empty
  int32_t IQAWidth;         // pixels, a multiple of 8
  int32_t IQAHeight;        // rows
  int32_t xResolution;      // dots per inch
  int32_t yResolution;
  int32_t compressedSize;   // bytes of the G4 data read from or last written; -1 when none
  int32_t bytesPerRow;      // IQAWidth / 8
  int32_t centreSpeckles;   // speckle pixels erased inside the centre zone
  uint8_t* savedCopy;       // rows of the protected rectangle; null when none
  int32_t savedX;           // left column of the protected rectangle (multiple of 8)
  int32_t savedY;           // top row
  int32_t savedWidth;       // pixels (multiple of 8)
  int32_t savedHeight;      // rows
};

// Bytes the buffer holds beyond the rows, and how many of them are zeroed.
inline constexpr int64_t kIQASpareBytes = 36000;
inline constexpr int64_t kIQAZeroedSpareBytes = 32000;

// LoadIQAMemory(file name or "MD:" name, page from 1, image): decodes the
// page 1:1 into a fresh image, width and height raised to multiples of 8
// (the rows the page does not cover are white). An "MD:" name reads the
// first page's header from the memory TIFF and decodes its strip as Group 4
// whatever the compression tag says; its address is trusted as the
// caller's own memory. Returns 0; 1 the file cannot be opened, the memory
// header is refused or the "MD:" name has no usable address; 2 the file's
// TIFF header is refused; 3 the y resolution is not within 10 of 200, 240,
// 300 or 600, or the page has fewer than 160 rows; 4 no memory; 5 decoding
// error (one in the last 16 rows is accepted, the rows not decoded white).
// On failure the image holds no pixels.
[[nodiscard]] int32_t LoadIQAMemory(const char* name, int32_t page, IQAImage* image);

// LoadIQAMemoryFromMem(record, image): the record's rows into a fresh image,
// the width raised to a multiple of 8 (the height is kept), both
// resolutions the record's. 1 bit: the rows as they are; 8 bits: black
// below parameter 118 "MICR Gray Threshold"; 4 bits: black where the nibble
// is below that threshold / 16; pixels past the record's width white; any
// other depth gives a white image. Returns 0; 3 no record, a width or
// height below 1, a resolution not within 10 of 200, 240, 300 or 600, or
// fewer than 160 rows; 4 no memory.
[[nodiscard]] int32_t LoadIQAMemoryFromMem(const ImageRecord* record, IQAImage* image);

// IQALoadDIB(packed DIB, image): the bitmap's bottom-up rows into a fresh
// top-down image at 200 dpi. 8 bits: black below 80; 4 bits: the left pixel
// black when its byte is below 80, the right one when its low nibble is
// below 5; 24 bits: black when the weighted gray level is 80 or less; other
// depths give a white image. The colour table is not consulted. Returns 0;
// -105 for no bitmap or a header that does not describe pixel rows; 4 no
// memory.
[[nodiscard]] int32_t IQALoadDIB(const void* dib, IQAImage* image);

// SaveIQAArea(image, left, top, right, bottom in tenths of an inch): keeps a
// copy of the rectangle, its left edge and width in whole bytes, so that
// IQARestoreMemory can put it back after cleaning. A rectangle running past
// the right edge is cut there; one past the bottom, outside the image,
// with a negative edge or with no area is not saved. Returns 1 when the
// image has no pixels, else 0 (also when nothing was saved).
int32_t SaveIQAArea(IQAImage* image, int32_t left, int32_t top, int32_t right, int32_t bottom);

// Copies the protected rectangle back into the pixels (when there is one).
void IQARestoreMemory(IQAImage* image);

// IQACleanBorder(side-only flag, image): flag 0 whitens rows 0 to 39 and the
// last 24 rows whole and the first and last 5 bytes of the rows between;
// flag 1 whitens the first and last 5 bytes of every row, but only when
// those 80 pixels per row hold at least half black over the image. Returns
// 0; 1 no pixels; 2 width or height below 100.
int32_t IQACleanBorder(int32_t side_only, IQAImage* image);

// Smooths in place over rows and columns 2 to size - 3, top to bottom and
// left to right: a white pixel between two black ones (above and below, or
// left and right) turns black, then a black pixel between two white ones
// turns white. Earlier pixels are seen already smoothed.
void IQASmoothPixels(IQAImage* image);

// IQASaveCleaned(record or null, name or null, update flag, image): with a
// record, smooths, puts the protected rectangle back and overwrites the
// record as 1 bit, IQAWidth x IQAHeight at the x resolution (the caller
// gives room for the rows). Without one, and with a non-zero update flag
// and a non-empty name, does the same and writes a G4 TIFF to the file or
// "MD:" memory (strip behind a 138-byte header when parameter 105 is 2,
// else 512), setting the compressed size; a target that cannot be opened
// gets nothing. Always releases the pixels and the saved copy. Returns 0,
// or 1 when the image had no pixels.
int32_t IQASaveCleaned(ImageRecord* record, const char* name, int32_t update, IQAImage* image);

// Releases the pixels and the saved copy (both null afterwards).
void IQAReleaseImage(IQAImage* image);

// Black pixels in n bytes of packed rows. Counts eight bytes at a time
// without relying on a population-count instruction.
inline int64_t IQACountBlack(const uint8_t* bytes, int64_t n) {
  int64_t count = 0;
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    __builtin_memcpy(&v, bytes + i, 8);
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    count += static_cast<int64_t>((v * 0x0101010101010101ull) >> 56);
  }
  for (; i < n; ++i) {
    uint32_t b = bytes[i];
    b = b - ((b >> 1) & 0x55u);
    b = (b & 0x33u) + ((b >> 2) & 0x33u);
    count += (b + (b >> 4)) & 0x0Fu;
  }
  return count;
}

// Pixel access for the tests: 1 when (x, y) is black. No bounds check.
inline bool IQAPixel(const IQAImage& image, int32_t x, int32_t y) {
  return (image.data[static_cast<int64_t>(y) * image.bytesPerRow + (x >> 3)] >> (7 - (x & 7))) & 1;
}

}  // namespace vexa
