// Packed device bitmaps: the helpers that make and inspect one. The two
// operations by which the device back ends turn a device bitmap into the
// system's outputs, with the code-line check on the way, are in
// image/dib_convert/dib_convert.h.
//
// The layout of a PackedDIB is in vexa/dib.h. CreateDIB and DibCreatePalette
// work on handles of movable global memory; every other function here works
// on a locked pointer to the bitmap's first byte. Whoever allocates a bitmap
// frees it; bitmaps handed out by a device library belong to the library.
//
// A bitmap handed over by a device library is outside data: the functions
// that convert one take the number of bytes that the caller knows it holds
// (the block's size, or kDibSizeUnknown when the caller knows none) and
// refuse a header whose sizes, bits or colour count do not fit those bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/globalmem.h"
#include "vexa/dib.h"
#include "vexa/types.h"

namespace vexa {

inline constexpr size_t kDibSizeUnknown = SIZE_MAX;

// Spare bytes CreateDIB leaves after the rows.
inline constexpr size_t kDibSpareBytes = 1024;

// VW_CompressDIB kinds.
inline constexpr int32_t kDibKindTiff = 1;  // 0 also writes a G4 TIFF
inline constexpr int32_t kDibKindBmp = 3;
inline constexpr int32_t kDibKindJpeg = 4;

// A new bitmap with an information header (compression, image size, pixels
// per metre and colour counts 0), a zeroed colour table for the caller to
// fill and zeroed rows, followed by 1,024 spare bytes. The bits, taken as an
// unsigned 16-bit value, round up to 1, 4, 8 or 24; above 24 gives 4. The
// handle comes back unlocked; nullptr when the memory cannot be had or the
// width or height is not positive.
[[nodiscard]] platform::HGLOBAL CreateDIB(int32_t width, int32_t height, int32_t bits);

// Width and height from either header form.
int32_t DibWidth(const void* dib);
int32_t DibHeight(const void* dib);

// Bits per pixel from either header form.
uint16_t DibBitCount(const void* dib);

// Entries of the colour table: the information header's colours-used field
// (low 16 bits) when it is not 0, else 2, 16 or 256 for 1, 4 or 8 bits and 0
// for any other bit count.
uint32_t DibColorCount(const void* dib);

// Bytes of the colour table: entries x 4 after an information header, x 3
// after a core header.
uint32_t DibPaletteSize(const void* dib);

// The first (bottom) row: header size + colour table size on.
uint8_t* DibBits(void* dib);
const uint8_t* DibBits(const void* dib);

// Bytes of one padded row: ((width * bits + 31) / 32) * 4.
inline uint64_t DibStride(int64_t width, int64_t bits) {
  return static_cast<uint64_t>((width * bits + 31) / 32) * 4;
}

// The geometry of a bitmap, checked against the bytes it is known to hold:
// a header size of 40 (or 12, a core header), width and height from 1 to 32767
// (the range of an ImageRecord), a non-zero bit count, and header, colour
// table and rows inside the bytes. False when any of that does not hold.
struct DibGeometry {
  int32_t width;
  int32_t height;
  uint16_t bits;
  uint32_t header_size;
  uint32_t table_size;
  uint64_t stride;
  uint64_t pixel_bytes;  // height * stride
};
bool DibReadGeometry(const void* dib, size_t bytes, DibGeometry* geometry);

// The logical palette of a bitmap's colours, in a new block of global memory:
// the version 0x300 and the entry count as two 16-bit values, then per entry
// red, green, blue and flags 0. nullptr when the bitmap has no colour table
// or the memory cannot be had. The caller frees the block.
struct LogicalPaletteEntry {
  uint8_t red, green, blue, flags;
};
struct LogicalPaletteHeader {
  uint16_t version;
  uint16_t entries;
};
static_assert(sizeof(LogicalPaletteEntry) == 4 && sizeof(LogicalPaletteHeader) == 4);
[[nodiscard]] platform::HGLOBAL DibCreatePalette(platform::HGLOBAL dib);

// Clears 256 bytes of buffer and writes a 162-byte little-endian TIFF header
// of 11 entries for one G4 strip at byte 256. Returns 0.
int32_t funcBuildTIFFHeader(uint8_t* buffer, int32_t width, int32_t height, uint32_t strip_bytes,
                            int32_t x_resolution, int32_t y_resolution);

}  // namespace vexa
