// Packed device bitmaps: the helpers that make and inspect one. The two
// operations by which the device back ends turn a device bitmap into the
// system's outputs, with the code-line check on the way, are in
// image/dib_convert/dib_convert.h.
//
// The layout of a PackedDIB is in vexa/dib.h. CreateDIB, DibCreatePalette
// and the helpers that convert to and from device bitmaps work on handles of
// movable global memory; every other function here works on a locked
// pointer to the bitmap's first byte. Whoever allocates a bitmap
// frees it; bitmaps handed out by a device library belong to the library.
//
// A bitmap handed over by a device library is outside data: the functions
// that convert one take the number of bytes that the caller knows it holds
// (the block's size, or kDibSizeUnknown when the caller knows none) and
// refuse a header whose sizes, bits or colour count do not fit those bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/device_bitmap.h"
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

// The palette of a bitmap's colours: its colour table, entry by entry, as
// red, green, blue and flags 0, built as a logical palette (version 0x300)
// in temporary global memory that is freed again. nullptr when the bitmap
// has no colour table, the table does not fit its block, or the memory or
// the palette cannot be had. The caller deletes the palette.
using LogicalPaletteEntry = platform::PaletteEntry;
using LogicalPaletteHeader = platform::LogicalPaletteHeader;
[[nodiscard]] platform::HPALETTE DibCreatePalette(platform::HGLOBAL dib);

// The helpers below are offered to the API's callers; nothing in the system
// calls them. Each works with a device context of the screen
// (platform/device_bitmap.h) that it takes and gives back itself, and frees
// whatever it took on every path.

// A device bitmap of the screen's format made from the bitmap's rows and
// colour table, with the palette (when one is given) selected and realised
// into the device context. nullptr for no bitmap, a header that does not fit
// its block, a compressed bitmap, bits other than 1, 4, 8 and 24, or no
// memory.
[[nodiscard]] platform::HBITMAP DibToDeviceBitmap(platform::HGLOBAL dib, platform::HPALETTE palette);

// A new bitmap of the device bitmap: its bits are the device bitmap's
// planes x bits per pixel rounded up to 1, 4, 8 or 24 (above 8: 24), no
// compression; the colour table and the pixel indices come from the palette,
// the default palette when none is given. The driver fills the header
// first; the block then grows to the header, the colour table and the image
// and the rows are fetched. nullptr on failure.
[[nodiscard]] platform::HGLOBAL DeviceBitmapToDib(platform::HBITMAP bitmap, platform::HPALETTE palette);

// The device's palette size, or its number of colours when that is 0.
int32_t DevicePaletteSize(platform::HDC dc);

// A palette of the screen's current system-palette entries, which the caller
// deletes. A palette of the same entries is also kept in this folder's state
// record (the previous one deleted). nullptr when the palette cannot be
// made.
[[nodiscard]] platform::HPALETTE SystemPaletteCopy();

// A block for the bitmap in the format the information header asks for:
// room for the header, its colour table (colours used, else 2, 16 or 256
// entries for 1, 4 or 8 bits) and the image size the driver reports for the
// bitmap in that format (from the width, bits and height when it reports 0).
// The header the driver filled is at the block's start; the rest is zero.
// nullptr for a header that is not an information header, a format the
// driver refuses, or no memory.
[[nodiscard]] platform::HGLOBAL AllocDibForBitmap(const DibInfoHeader* header, platform::HBITMAP bitmap);

// A new bitmap in the requested format. Accepted requests: bits 1 or 24 with
// compression 0, 4 bits with compression 0 or 2 (run-length coded), 8 bits
// with compression 0 or 1 (run-length coded). ConvertDibFormat reads bits 0
// as the bitmap's own bits; ConvertBitmapFormat reads bits 0 as 4 bits with
// compression 2 and as 8 bits with compression 1. Other requests give
// nullptr. ConvertBitmapFormat takes its colour table and pixel indices from
// the palette (the default palette when none is given); ConvertDibFormat
// goes through the bitmap's own palette and a device bitmap, and deletes
// both. nullptr on failure.
[[nodiscard]] platform::HGLOBAL ConvertDibFormat(platform::HGLOBAL dib, uint16_t bits, uint32_t compression);
[[nodiscard]] platform::HGLOBAL ConvertBitmapFormat(platform::HBITMAP bitmap, uint16_t bits, uint32_t compression,
                                                    platform::HPALETTE palette);

// Clears 256 bytes of buffer and writes a 162-byte little-endian TIFF header
// of 11 entries for one G4 strip at byte 256. Returns 0.
int32_t funcBuildTIFFHeader(uint8_t* buffer, int32_t width, int32_t height, uint32_t strip_bytes,
                            int32_t x_resolution, int32_t y_resolution);

}  // namespace vexa
