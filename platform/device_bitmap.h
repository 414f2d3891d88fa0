// Device-dependent bitmaps, palettes and the screen: the few graphics
// services that the device-bitmap helpers (image/bitmap/dib.h) use, with no
// display behind them.
//
// The screen is a true-colour surface of 24 bits per pixel in one plane
// that also keeps a system palette of 256 entries, as a palette device does:
// the 20 static colours (entries 0 to 9 and 246 to 255) and 236 entries in
// between that realising a logical palette fills in order, one per colour
// not yet there, until they are used up. A device context of the screen
// has one logical palette selected (the default palette, the 20 static
// colours, until another is selected).
//
// A device bitmap keeps one colour per pixel, red, green and blue; its
// planes and bits per pixel are what it reports. A bitmap of one plane and
// one bit (monochrome) keeps black or white, whichever lies nearer. Device
// bitmaps made from a device-independent bitmap have the screen's format.
//
// Device-independent bitmaps pass as a header (the 40-byte information
// header, or the 12-byte core header where one is read) followed by its
// colour table, and a separate pointer to the rows, bottom row first, each
// padded to 4 bytes (vexa/dib.h). Colours pass as 0x00RRGGBB.
//
// Every object is made and deleted by its caller. The functions may be
// called from any thread; the system palette is under a lock. One object
// is not to be used by two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/dib.h"

namespace vexa::platform {

// One palette entry, and the logical palette that CreatePalette reads: the
// version 0x300 and the entry count as two 16-bit values, then the entries.
struct PaletteEntry {
  uint8_t red, green, blue, flags;
};
struct LogicalPaletteHeader {
  uint16_t version;
  uint16_t entries;
};
static_assert(sizeof(PaletteEntry) == 4 && sizeof(LogicalPaletteHeader) == 4);
inline constexpr uint16_t kLogicalPaletteVersion = 0x300;

struct Palette;
using HPALETTE = Palette*;
struct DeviceBitmap;
using HBITMAP = DeviceBitmap*;
struct DeviceContext;
using HDC = DeviceContext*;

// A palette of the logical palette's entries; nullptr for another version,
// no entries or no memory.
[[nodiscard]] HPALETTE CreatePalette(const void* logical_palette);

// Copies up to count entries from start into out and returns the number
// copied; with out nullptr, the palette's number of entries. 0 for no palette.
uint32_t GetPaletteEntries(HPALETTE palette, uint32_t start, uint32_t count, PaletteEntry* out);

// The default palette: the 20 static colours. It is never deleted.
HPALETTE DefaultPalette();

// Deletes a palette (the default palette stays). A palette must not be
// deleted while a device context has it selected.
void DeletePalette(HPALETTE palette);

// What a device bitmap reports of itself.
struct BitmapInfo {
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bits_per_pixel;
};

// A black device bitmap of 1 to 32767 pixels each way, planes x bits per
// pixel from 1 to 32; nullptr otherwise or without memory.
[[nodiscard]] HBITMAP CreateBitmap(int32_t width, int32_t height, uint16_t planes, uint16_t bits_per_pixel);
bool GetBitmapInfo(HBITMAP bitmap, BitmapInfo* info);
// The colour at (x, y), y counted from the top row; 0 outside the bitmap.
uint32_t GetPixel(HBITMAP bitmap, int32_t x, int32_t y);
// False outside the bitmap.
bool SetPixel(HBITMAP bitmap, int32_t x, int32_t y, uint32_t colour);
void DeleteBitmap(HBITMAP bitmap);

// A device context of the screen, with the default palette selected;
// nullptr without memory. ReleaseDC gives it back.
[[nodiscard]] HDC GetScreenDC();
void ReleaseDC(HDC dc);

// The device's capabilities: bits per pixel (24), planes (1), the size of
// its system palette (256) and its number of static colours (20).
enum class DeviceCap { kBitsPerPixel, kPlanes, kPaletteSize, kColours };
int32_t GetDeviceCaps(HDC dc, DeviceCap cap);

// Selects a palette into the device context and returns the one selected
// before; nullptr (and no change) for no context or no palette.
HPALETTE SelectPalette(HDC dc, HPALETTE palette);

// Places the colours of the context's palette that the system palette lacks
// into its free entries, in order, while there are free entries; returns
// the number placed.
uint32_t RealizePalette(HDC dc);

// Copies up to count entries of the system palette from start into out and
// returns the number copied; with out nullptr, the palette's size (256).
uint32_t GetSystemPaletteEntries(HDC dc, uint32_t start, uint32_t count, PaletteEntry* out);

// A device bitmap of the screen's format holding the colours of the
// device-independent bitmap at info (header and colour table) and bits (its
// rows): an uncompressed bitmap of 1, 4, 8 or 24 bits stored bottom row
// first; a pixel whose index lies beyond the colour table is black. The
// caller vouches that the table and rows are there. nullptr for any other
// bitmap or without memory.
[[nodiscard]] HBITMAP CreateDIBitmap(HDC dc, const void* info, const void* bits);

// The rows of a device bitmap in a device-independent format. info is a
// 40-byte information header followed by room for the colour table (2, 16
// or 256 entries of 4 bytes for 1, 4 or 8 bits).
// - With a bit count of 0 in the header, the header is filled with the
//   bitmap's own format (its planes x bits per pixel, no compression, image
//   size of its padded rows) and nothing else is done.
// - Otherwise the header asks for 1 or 24 bits uncompressed, 4 bits
//   uncompressed or run-length coded (compression 2), or 8 bits
//   uncompressed or run-length coded (compression 1); any other request
//   gives 0. The header receives the bitmap's width and height, 1 plane,
//   colours used 0 and the image size (the coded size for run-length
//   coding); the colour table receives black and white for 1 bit, else the
//   context's palette (entries it lacks are black). Each pixel takes the
//   index of the nearest colour of the table (the first of equals).
// With bits nullptr only the header and the table are written; otherwise
// the rows too: lines rows from row start (counted from the bottom) of an
// uncompressed format, or the whole coded image (start 0, lines at least
// the height). Returns the number of rows, 0 on failure.
uint32_t GetDIBits(HDC dc, HBITMAP bitmap, uint32_t start, uint32_t lines, void* bits, void* info);

// The device-independent formats GetDIBits writes: 1 or 24 bits
// uncompressed, 4 bits uncompressed or run-length coded (2), 8 bits
// uncompressed or run-length coded (1).
bool DibFormatAccepted(uint16_t bits, uint32_t compression);

// Palettes, bitmaps and contexts alive in the process (tests check for
// leaks with it).
size_t GraphicsObjectsAlive();

}  // namespace vexa::platform
