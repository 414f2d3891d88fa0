// The images the simulated sheet and card scanners deliver, rendered by the
// document generator: an SI scanner's raw window (the sheet on the dark
// background of the whole scan window, rows without padding) and a card
// scanner's side as a BMP file image.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/docgen/document.h"
#include "sim/sheet/sisim.h"

namespace vexa::sim::sheet {

// The raw window of one SI side, `width` x `height` pixels of `bits` (1, 4,
// 8 or 24) per pixel at `dpi`; the sheet's box in it (box.right < box.left
// when no document shows). The window ends a few rows after the sheet's
// capture, as the scanner stops reading there (its row count is the size
// over the row bytes). A check fed lengthwise stands upright: its
// front turned a quarter clockwise, its rear a quarter counter-clockwise.
std::vector<uint8_t> RenderWindow(const docgen::DocumentSpec& doc, docgen::Side side, int32_t width, int32_t height,
                                  int32_t bits, int32_t dpi, bool lengthwise, si::Box* box);

// A card scanner side as a BMP file image of 8 or 24 bits at dpi, with the
// feed's uneven top edge applied.
std::vector<uint8_t> RenderBmp(const docgen::DocumentSpec& doc, docgen::Side side, int32_t bits, int32_t dpi,
                               const si::UnevenFeed& feed, si::Box* box);

// A BMP file image of the given gray or colour rows (top row first).
std::vector<uint8_t> MakeBmp(const std::vector<uint8_t>& rows, int32_t width, int32_t height, int32_t bits,
                             int32_t dpi);

}  // namespace vexa::sim::sheet
