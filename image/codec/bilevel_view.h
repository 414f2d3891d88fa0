// View geometry of a bilevel decode: the operations that set a
// BilevelDecoder's scales (output pixels per source pixel x 2048) and origin
// so that the decoded bands fill a window, and that pan, zoom and map points
// between the view and the page. They change only the view fields; the next
// decode delivers the view they describe. Coordinates are signed 32-bit,
// the zoom factor is fixed point (2048 = unchanged). All divisions are
// integer divisions.
#pragma once

#include <cstdint>

namespace vexa {

struct BilevelDecoder;

// Moves an origin at or beyond the page to 0 and the visible size (output
// size in source pixels, at most the page) back inside the page.
void BilevelUpdateView(BilevelDecoder* decoder);
// The source point under a view point, clamped to the page.
void BilevelViewToImage(const BilevelDecoder* decoder, int32_t x, int32_t y, int32_t* imageX,
                        int32_t* imageY);
// The view point of a source point (the inverse, not clamped).
void BilevelImageToView(const BilevelDecoder* decoder, int32_t imageX, int32_t imageY, int32_t* x,
                        int32_t* y);
// Fits the source rectangle into the output, keeping the physical aspect
// given by the source and view resolutions; scales 32..128000. A rectangle
// of 16 pixels or less on a side leaves 1:1 scales and the origin alone.
void BilevelFitRect(BilevelDecoder* decoder, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void BilevelFitImage(BilevelDecoder* decoder);
// The same without keeping the aspect: each axis fills the output.
void BilevelStretchRect(BilevelDecoder* decoder, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void BilevelStretchImage(BilevelDecoder* decoder);
// Moves the origin so that the view point (x, y) comes to the view's origin.
void BilevelPanToPoint(BilevelDecoder* decoder, int32_t x, int32_t y);
void BilevelScrollBy(BilevelDecoder* decoder, int32_t dx, int32_t dy);
// Multiplies both scales by factor / 2048 (clamped to 16..128000), keeping
// the centre of the view.
void BilevelZoomBy(BilevelDecoder* decoder, int32_t factor);

}  // namespace vexa
