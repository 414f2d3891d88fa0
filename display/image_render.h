// Drawing an image window's page into the window's surface: the scroll bars
// set from the view, a bitonal TIFF page decoded band by band at the view's
// scale and rotation (black and white at 1:1 and above, 5 gray levels from
// each 2 x 2 cell when halved, 17 from each 4 x 4 cell below that), and a
// BMP or JPEG decoded once into an image record kept with the slot and drawn
// scaled in bands of 8 rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/globalmem.h"
#include "vexa/display.h"
#include "vexa/types.h"

namespace vexa {

// The text an image window shows when its page cannot be read.
inline constexpr char kImageWindowErrorText[] = "Error Opening Image File";

// How far a BMP or JPEG of caller memory is read: a JPEG carries no length
// and is read with the room every JPEG in memory gets.
inline constexpr std::size_t kImageWindowJpegLength = 4194304;

// The reduction tables. Gray2x2Table: for a byte of 8 pixels (leftmost in
// bit 7, 1 = black) the black counts of the pixel pairs 1-2 (bits 4-7), 3-4
// (bits 0-3), 5-6 (bits 12-15) and 7-8 (bits 8-11), so that the entry stored
// little-endian is two bytes of a 4-bit row, left pixel in the high nibble.
// Gray4x4Table: the low byte counts the black pixels 1-4, the high byte 5-8.
const uint16_t* Gray2x2Table();
const uint16_t* Gray4x4Table();
// Gray of a 2 x 2 cell with 0 to 4 black pixels: 255, 128, 64, 0, 0.
uint8_t Gray2x2Level(uint32_t blacks);
// Gray of a 4 x 4 cell with 0 to 16 black pixels: 255, then (16 - k) x 16.
uint8_t Gray4x4Level(uint32_t blacks);

// The bytes of a BMP or JPEG held at address: a BMP bounded by its own
// header (the headers, the palette and the rows it states; 0 for a header
// that states no usable image), anything else kImageWindowJpegLength.
std::size_t MemoryImageLength(const uint8_t* address);

// Frees the slot's cached image (slot index 0..7); cache state 0; erase 1.
void ImageWindowFree(int32_t slot);
// Brings the view up to date and sets both scroll bars from it.
void ImageWindowScroll(VEXAHWND window, int32_t slot);
// Draws the slot's page into the window's surface. 0.
int32_t ImageWindowPaint(int32_t slot, VEXAHWND window);
// Draw the cached 24-bit (RGB) or 8-bit (gray) record: columns and rows of
// output from the view's origin, in bands of 8 rows. 0.
int32_t ImageWindowDrawRgb(int32_t slot, const VEXAImageSurface& surface, uint32_t columns, uint32_t rows);
int32_t ImageWindowDrawGray(int32_t slot, const VEXAImageSurface& surface, uint32_t columns, uint32_t rows);

// A 1-, 8- or 24-bit record as a packed device bitmap in movable global
// memory (the caller frees it); other depths give the header and colour
// table room only. nullptr when it cannot be made.
[[nodiscard]] platform::HGLOBAL ImageRecordToDIB(const ImageRecord* record);

}  // namespace vexa
