/*
 * Renders a generated document side into the pixel buffers a scanner would deliver. Both render
 * paths begin with Capture, which yields an unpadded plane plus the true position of the document.
 * RenderWindow turns that plane if asked, pastes it onto a dark window, cuts the rows after it and
 * packs the pixels last. RenderBmp shifts columns to mimic an uneven feed and hands the plane to
 * MakeBmp. Nothing is kept between calls.
 */
#include "sim/sheet/sheet_render.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vexa::sim::sheet {
namespace {

// The scanner's dark ground around the sheet.
constexpr uint8_t kGround = 6;
// Where the sheet's capture starts in the window.
constexpr int32_t kOffsetX = 48, kOffsetY = 36;
// Rows read after the sheet's capture.
constexpr int32_t kTrailingRows = 24;

// A capture as 8-bit gray or 24-bit rows and its size.
struct Plane {
  // bpp counts bytes per pixel, not bits, and rows follow each other without padding. A width of 0
  // means that nothing was rendered.
  int32_t w = 0, h = 0, bpp = 1;
  std::vector<uint8_t> px;
  uint8_t* At(int32_t x, int32_t y) { return px.data() + (static_cast<size_t>(y) * w + x) * bpp; }
};

Plane Capture(const docgen::DocumentSpec& doc, docgen::Side side, bool colour, int32_t dpi, docgen::Truth* truth) {
  docgen::DocumentSpec d = doc;
  d.dpi = dpi;
  d.depth = colour ? docgen::Depth::kColor24 : docgen::Depth::kGray8;
  docgen::Image img = docgen::Render(d, side, truth);
  Plane p;
  if (img.empty()) return p;
  p.w = img.width();
  p.h = img.height();
  p.bpp = colour ? 3 : 1;
  p.px.assign(img.rows(), img.rows() + static_cast<size_t>(p.w) * p.h * p.bpp);
  return p;
}

// Turns a plane a quarter: clockwise (x, y) -> (h - 1 - y, x), else
// counter-clockwise (x, y) -> (y, w - 1 - x).
Plane Turn(Plane& in, bool clockwise) {
  Plane out;
  out.w = in.h;
  out.h = in.w;
  out.bpp = in.bpp;
  out.px.resize(in.px.size());
  for (int32_t y = 0; y < in.h; ++y)
    for (int32_t x = 0; x < in.w; ++x) {
      // In a plane 3 wide and 2 high, pixel (2, 0) lands at (1, 2) clockwise and at (0, 0)
      // counter-clockwise.
      const int32_t ox = clockwise ? in.h - 1 - y : y, oy = clockwise ? x : in.w - 1 - x;
      std::memcpy(out.At(ox, oy), in.At(x, y), static_cast<size_t>(in.bpp));
    }
  return out;
}

// Takes the plane as it was before the turn, because the mirrored edges need its old size. Edges
// are inclusive and swap roles: clockwise with a height of 100, top 10 and bottom 79 become right
// 89 and left 20.
si::Box BoxOf(const docgen::Truth& t, const Plane& before, bool turned, bool clockwise) {
  si::Box b{t.docLeft, t.docTop, t.docRight, t.docBottom};
  if (!turned || b.right < b.left) return b;
  if (clockwise) return {before.h - 1 - b.bottom, b.left, before.h - 1 - b.top, b.right};
  return {b.top, before.w - 1 - b.right, b.bottom, before.w - 1 - b.left};
}

}  // namespace

std::vector<uint8_t> RenderWindow(const docgen::DocumentSpec& doc, docgen::Side side, int32_t width, int32_t height,
                                  int32_t bits, int32_t dpi, bool lengthwise, si::Box* box) {
  docgen::Truth truth;
  Plane p = Capture(doc, side, bits == 24, dpi, &truth);
  const bool clockwise = side == docgen::Side::kFront;
  si::Box b = BoxOf(truth, p, lengthwise, clockwise);
  // Gives every empty box the same form, which the shift into the window below then leaves alone.
  if (b.right < b.left) b = {0, 0, -1, -1};
  if (lengthwise && p.w > 0) p = Turn(p, clockwise);
  // The window in 8-bit gray or 24-bit colour first.
  const int32_t bpp = bits == 24 ? 3 : 1;
  std::vector<uint8_t> plane(static_cast<size_t>(width) * height * bpp, kGround);
  for (int32_t y = 0; y < p.h && y + kOffsetY < height; ++y) {
    // Columns past the right edge are cut. In a window no wider than the offset this is zero or
    // negative, and the check keeps it from becoming a huge unsigned size.
    const int32_t n = std::min(p.w, width - kOffsetX);
    if (n > 0)
      std::memcpy(plane.data() + (static_cast<size_t>(y + kOffsetY) * width + kOffsetX) * bpp, p.At(0, y),
                  static_cast<size_t>(n) * bpp);
  }
  if (b.right >= b.left) {
    b.left += kOffsetX;
    b.right = std::min(b.right + kOffsetX, width - 1);
    b.top += kOffsetY;
    b.bottom = std::min(b.bottom + kOffsetY, height - 1);
  }
  if (box) *box = b;
  // The scanner stops reading a little after the sheet has passed.
  if (p.h > 0) height = std::min(height, kOffsetY + p.h + kTrailingRows);
  // Rows are stored top first, so shrinking drops only the bottom ones. A 1000-row capture in a
  // 2000-row window leaves 36 + 1000 + 24 = 1060 rows; without a capture the full height stays.
  plane.resize(static_cast<size_t>(width) * height * bpp);
  if (bits == 8 || bits == 24) return plane;
  if (bits == 4) {
    // Two pixels share a byte, the left one in the high half. An odd width leaves the last low
    // half zero, so 5 pixels take 3 bytes.
    std::vector<uint8_t> out(static_cast<size_t>(width + 1) / 2 * height, 0);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t v = plane[static_cast<size_t>(y) * width + x] >> 4;
        out[static_cast<size_t>(y) * ((width + 1) / 2) + x / 2] |= static_cast<uint8_t>(x % 2 ? v : v << 4);
      }
    return out;
  }
  // 1 bit: 1 = black, below level 128.
  const size_t stride = static_cast<size_t>(width + 7) / 8;
  // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. Unused bits at a row's end
  // stay 0, while the dark ground comes out as 1.
  std::vector<uint8_t> out(stride * height, 0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (plane[static_cast<size_t>(y) * width + x] < 128)
        out[static_cast<size_t>(y) * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return out;
}

std::vector<uint8_t> MakeBmp(const std::vector<uint8_t>& rows, int32_t width, int32_t height, int32_t bits,
                             int32_t dpi) {
  const int32_t bpp = bits == 24 ? 3 : 1;
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits need 15 bytes and get 16.
  const size_t stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  const size_t palette = bits == 8 ? 1024 : 0;
  const size_t offset = 14 + 40 + palette;
  std::vector<uint8_t> bmp(offset + stride * height, 0);
  // BMP fields are little-endian; writing byte by byte makes this independent of the host.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto put16 = [&](size_t at, uint16_t v) {
    bmp[at] = static_cast<uint8_t>(v);
    bmp[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, static_cast<uint32_t>(bmp.size()));
  put32(10, static_cast<uint32_t>(offset));
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  put16(26, 1);
  put16(28, static_cast<uint16_t>(bits));
  put32(34, static_cast<uint32_t>(stride * height));
  // The header wants pixels per metre: 200 dpi gives 7874.
  put32(38, static_cast<uint32_t>(dpi * 3937 / 100));
  put32(42, static_cast<uint32_t>(dpi * 3937 / 100));
  for (size_t i = 0; i < palette / 4; ++i) bmp[54 + 4 * i] = bmp[55 + 4 * i] = bmp[56 + 4 * i] = static_cast<uint8_t>(i);
  for (int32_t y = 0; y < height; ++y) {
    // A positive height in the header means bottom row first, so the top source row goes to the
    // last slot.
    uint8_t* dst = bmp.data() + offset + static_cast<size_t>(height - 1 - y) * stride;
    const uint8_t* src = rows.data() + static_cast<size_t>(y) * width * bpp;
    if (bits == 8) {
      std::memcpy(dst, src, static_cast<size_t>(width));
    } else {
      for (int32_t x = 0; x < width; ++x) {  // red, green, blue to blue, green, red
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
      }
    }
  }
  return bmp;
}

std::vector<uint8_t> RenderBmp(const docgen::DocumentSpec& doc, docgen::Side side, int32_t bits, int32_t dpi,
                               const si::UnevenFeed& feed, si::Box* box) {
  docgen::Truth truth;
  Plane p = Capture(doc, side, bits == 24, dpi, &truth);
  if (box) *box = {truth.docLeft, truth.docTop, truth.docRight, truth.docBottom};
  if (p.w == 0) return {};
  if (feed.rise != 0) {
    // The sheet reached the sensor unevenly: each column is moved down by
    // its share of the rise, the height unchanged; the ground fills in.
    const int32_t extra = std::abs(feed.rise);
    Plane out;
    out.w = p.w;
    out.h = p.h + extra;
    out.bpp = p.bpp;
    out.px.assign(static_cast<size_t>(out.w) * out.h * out.bpp, kGround);
    for (int32_t x = 0; x < p.w; ++x) {
      // With steps, the inner division rounds down to a step index. For rise 12, 4 steps and width
      // 100, x = 60 is in step 2 and drops 6 rows; the straight slope gives 7.
      int32_t drop = feed.steps > 0 ? feed.rise * (x * feed.steps / p.w) / feed.steps : feed.rise * x / p.w;
      // A negative rise gives drops of zero or less; adding its size keeps them from 0 to extra,
      // inside the taller plane.
      if (feed.rise < 0) drop += extra;
      for (int32_t y = 0; y < p.h; ++y) std::memcpy(out.At(x, y + drop), p.At(x, y), static_cast<size_t>(p.bpp));
    }
    p = std::move(out);
  }
  return MakeBmp(p.px, p.w, p.h, bits == 24 ? 24 : 8, dpi);
}

}  // namespace vexa::sim::sheet
