/*
 * Keeps a decoder's scales, origin and visible size consistent while a view is fitted, panned,
 * scrolled or zoomed. Scales and origins belong to the page's own axes, so a quarter turn swaps
 * the output's width and height before they are compared with the page. The operations that move
 * the origin write it first and finish in BilevelUpdateView, which derives the visible size from
 * the scales and pulls the origin back. The two mapping functions read this state and change
 * nothing.
 */
#include "image/codec/bilevel_view.h"

#include <algorithm>
#include <cstdlib>

#include "image/codec/bilevel_decoder.h"

namespace vexa {
namespace {

bool Quarter(const BilevelDecoder* d) { return d->rotation == 1 || d->rotation == 3; }

// Output width and height in source orientation (swapped for quarter turns).
void UnturnedOutput(const BilevelDecoder* d, int64_t& w, int64_t& h) {
  w = Quarter(d) ? d->outputHeight : d->outputWidth;
  h = Quarter(d) ? d->outputWidth : d->outputHeight;
}

// Size in source pixels of `out` output pixels at a scale, at most `limit`.
int64_t Visible(int64_t out, uint32_t scale, uint32_t limit) {
  // A scale of 0 would divide by zero below; it counts as the whole page being visible.
  if (scale == 0) return limit;
  return std::min<int64_t>(out * 2048 / scale, limit);
}

// An origin driven below 0 is, as an unsigned value, beyond the page.
uint32_t Origin(int64_t v) { return v < 0 || v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// Division by a scale that may be 0 (an unset view): 1:1.
int64_t Unscale(int64_t v, uint32_t scale) { return v * 2048 / (scale == 0 ? 2048 : scale); }

void FitOrStretch(BilevelDecoder* d, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool keepAspect) {
  auto sane = [](uint32_t r) { return r >= 5 && r <= 8192; };
  // One value out of range resets the pair, because the aspect depends on both. The defaults are
  // stored in the decoder, even when the small-rectangle return below is taken.
  if (!sane(d->sourceXResolution) || !sane(d->sourceYResolution))
    d->sourceXResolution = d->sourceYResolution = 100;
  if (!sane(d->viewXResolution) || !sane(d->viewYResolution))
    d->viewXResolution = d->viewYResolution = 100;
  int64_t W, H;
  UnturnedOutput(d, W, H);
  // View resolutions belong to the output's axes, so they are exchanged together with W and H on a
  // quarter turn.
  const int64_t rA = Quarter(d) ? d->viewYResolution : d->viewXResolution;
  const int64_t rB = Quarter(d) ? d->viewXResolution : d->viewYResolution;
  const int64_t w = std::llabs(static_cast<int64_t>(x1) - x0);
  const int64_t h = std::llabs(static_cast<int64_t>(y1) - y0);
  // This return skips BilevelUpdateView, so the visible size also keeps its former value.
  if (W <= 0 || H <= 0 || w <= 16 || h <= 16) {
    d->xScale = d->yScale = 2048;
    return;
  }
  // For a page of 1728 x 1100 in 800 x 800 this gives 800 * 2048 / 1728 = 948 and 800 * 2048 /
  // 1100 = 1489.
  int64_t xs = std::min<int64_t>(W * 2048 / w, 128000);
  int64_t ys = std::min<int64_t>(H * 2048 / h, 128000);
  if (keepAspect) {
    // The physical magnifications of the two axes.
    const int64_t c = d->sourceXResolution * xs / rA;
    // The axis with the greater magnification is reduced to the other, so the rectangle still
    // fits. With source 200 x 100, view 100 x 100 and scales 948 and 1489, c is 1896 and dd is
    // 1489, so xs becomes 1489 * 100 / 200 = 744.
    const int64_t dd = d->sourceYResolution * ys / rB;
    if (c > dd)
      xs = dd * rA / d->sourceXResolution;
    else if (c < dd)
      ys = c * rB / d->sourceYResolution;
  }
  d->xScale = static_cast<uint32_t>(std::clamp<int64_t>(xs, 32, 128000));
  d->yScale = static_cast<uint32_t>(std::clamp<int64_t>(ys, 32, 128000));
  // A negative corner turns into UINT32_MAX here, which BilevelUpdateView then resets to 0.
  d->originX = Origin(std::min(x0, x1));
  d->originY = Origin(std::min(y0, y1));
  BilevelUpdateView(d);
}

}  // namespace

void BilevelUpdateView(BilevelDecoder* d) {
  if (d->originX >= d->width) d->originX = 0;
  if (d->originY >= d->height) d->originY = 0;
  int64_t W, H;
  UnturnedOutput(d, W, H);
  d->visibleWidth = static_cast<uint32_t>(Visible(W, d->xScale, d->width));
  // The sum is formed in 64 bits so that it cannot wrap. With width 1000, 400 columns visible and
  // origin 900, the end would be 1300, so the origin moves back to 600.
  if (static_cast<int64_t>(d->originX) + d->visibleWidth > d->width) d->originX = d->width - d->visibleWidth;
  d->visibleHeight = static_cast<uint32_t>(Visible(H, d->yScale, d->height));
  if (static_cast<int64_t>(d->originY) + d->visibleHeight > d->height) d->originY = d->height - d->visibleHeight;
}

// Undoes the turn first, then the scale, and adds the origin last because it is in source pixels.
// The mirrored axes use W - x and H - y without a further 1; BilevelImageToView does the same, so
// a change to one must be made in both.
void BilevelViewToImage(const BilevelDecoder* d, int32_t x, int32_t y, int32_t* imageX, int32_t* imageY) {
  const int64_t W = d->outputWidth, H = d->outputHeight;
  int64_t ix, iy;
  switch (d->rotation) {
    case 1: ix = Unscale(y, d->xScale); iy = Unscale(W - x, d->yScale); break;
    case 2: ix = Unscale(W - x, d->xScale); iy = Unscale(H - y, d->yScale); break;
    case 3: ix = Unscale(H - y, d->xScale); iy = Unscale(x, d->yScale); break;
    default: ix = Unscale(x, d->xScale); iy = Unscale(y, d->yScale); break;
  }
  ix += d->originX;
  iy += d->originY;
  *imageX = static_cast<int32_t>(std::clamp<int64_t>(ix, 0, std::max<int64_t>(0, int64_t{d->width} - 1)));
  *imageY = static_cast<int32_t>(std::clamp<int64_t>(iy, 0, std::max<int64_t>(0, int64_t{d->height} - 1)));
}

void BilevelImageToView(const BilevelDecoder* d, int32_t imageX, int32_t imageY, int32_t* x, int32_t* y) {
  const int64_t W = d->outputWidth, H = d->outputHeight;
  // Adding 1024, half of 2048, rounds a non-negative offset to the nearest view pixel: 3 source
  // pixels at scale 1024 give (3072 + 1024) / 2048 = 2.
  const int64_t gx = ((imageX - static_cast<int64_t>(d->originX)) * d->xScale + 1024) / 2048;
  const int64_t gy = ((imageY - static_cast<int64_t>(d->originY)) * d->yScale + 1024) / 2048;
  int64_t vx, vy;
  switch (d->rotation) {
    case 1: vx = W - gy; vy = gx; break;
    case 2: vx = W - gx; vy = H - gy; break;
    case 3: vx = gy; vy = H - gx; break;
    default: vx = gx; vy = gy; break;
  }
  *x = static_cast<int32_t>(vx);
  *y = static_cast<int32_t>(vy);
}

void BilevelFitRect(BilevelDecoder* d, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  FitOrStretch(d, x0, y0, x1, y1, true);
}

void BilevelFitImage(BilevelDecoder* d) {
  BilevelFitRect(d, 0, 0, static_cast<int32_t>(std::min<uint32_t>(d->width, INT32_MAX)),
                 static_cast<int32_t>(std::min<uint32_t>(d->height, INT32_MAX)));
}

void BilevelStretchRect(BilevelDecoder* d, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  FitOrStretch(d, x0, y0, x1, y1, false);
}

void BilevelStretchImage(BilevelDecoder* d) {
  BilevelStretchRect(d, 0, 0, static_cast<int32_t>(std::min<uint32_t>(d->width, INT32_MAX)),
                     static_cast<int32_t>(std::min<uint32_t>(d->height, INT32_MAX)));
}

// Maps both the view's corner and the target and moves by their difference, so the turn and scale
// are already accounted for.
void BilevelPanToPoint(BilevelDecoder* d, int32_t x, int32_t y) {
  int32_t ax, ay, bx, by;
  BilevelViewToImage(d, 0, 0, &ax, &ay);
  BilevelViewToImage(d, x, y, &bx, &by);
  const int64_t dx = static_cast<int64_t>(bx) - ax, dy = static_cast<int64_t>(by) - ay;
  int64_t ox = d->originX + dx, oy = d->originY + dy;
  // An origin past the far edge would be reset to 0 by BilevelUpdateView; held at the last pixel,
  // it is pulled back to the last full view instead.
  if (dx > 0 && ox >= d->width) ox = static_cast<int64_t>(d->width) - 1;
  if (dy > 0 && oy >= d->height) oy = static_cast<int64_t>(d->height) - 1;
  d->originX = Origin(ox);
  d->originY = Origin(oy);
  BilevelUpdateView(d);
}

// The distances are source pixels along the page's axes; neither scale nor rotation is applied to
// them.
void BilevelScrollBy(BilevelDecoder* d, int32_t dx, int32_t dy) {
  d->originX = Origin(static_cast<int64_t>(d->originX) + dx);
  d->originY = Origin(static_cast<int64_t>(d->originY) + dy);
  BilevelUpdateView(d);
}

void BilevelZoomBy(BilevelDecoder* d, int32_t factor) {
  auto zoom = [factor](uint32_t s) {
    const int64_t v = (static_cast<int64_t>(s) * factor + 1024) / 2048;
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 16, 128000));
  };
  d->xScale = zoom(d->xScale);
  d->yScale = zoom(d->yScale);
  int64_t W, H;
  UnturnedOutput(d, W, H);
  // visibleWidth still holds the size before the zoom, so this must precede BilevelUpdateView.
  // Going from 400 to 800 visible columns shifts an origin of 800 back by 200 to 600, and the
  // centre stays at 1000.
  const int64_t shiftX = (Visible(W, d->xScale, d->width) - static_cast<int64_t>(d->visibleWidth)) / 2;
  const int64_t shiftY = (Visible(H, d->yScale, d->height) - static_cast<int64_t>(d->visibleHeight)) / 2;
  d->originX = Origin(static_cast<int64_t>(d->originX) - shiftX);
  d->originY = Origin(static_cast<int64_t>(d->originY) - shiftY);
  BilevelUpdateView(d);
}

}  // namespace vexa
