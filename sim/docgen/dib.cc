/*
 * Turns a rendered capture into one block of bytes holding header, gray palette and pixel rows.
 * The size is worked out first and the block zero-filled, so row padding and the palette's fourth
 * bytes need no writing of their own.
 */
#include "sim/docgen/dib.h"

#include <algorithm>
#include <cstring>

namespace vexa::docgen {
namespace {

// Both helpers store the low byte first by shifting, whatever the byte order of the host.
void Put16(uint8_t* p, uint16_t v) { p[0] = v & 0xFF; p[1] = v >> 8; }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF; }

}  // namespace

std::vector<uint8_t> EncodePackedDib(const Image& img) {
  if (img.empty()) return {};
  const int32_t width = img.width(), height = img.height(), depth = img.bits();
  if (width <= 0 || height <= 0 || (depth != 4 && depth != 8 && depth != 24)) return {};
  const int32_t colours = depth == 8 ? 256 : depth == 4 ? 16 : 0;
  // Rounds the row's bits up to whole 32-bit words: 3 pixels of 4 bits are 12 bits, (12 + 31) / 32
  // = 1 word, 4 bytes.
  const size_t row_bytes = (static_cast<size_t>(depth) * width + 31) / 32 * 4;
  const size_t header = 40 + 4 * static_cast<size_t>(colours);
  std::vector<uint8_t> dib(header + row_bytes * height, 0);
  uint8_t* h = dib.data();
  Put32(h + 0, 40);
  Put32(h + 4, static_cast<uint32_t>(width));
  Put32(h + 8, static_cast<uint32_t>(height));
  Put16(h + 12, 1);
  Put16(h + 14, static_cast<uint16_t>(depth));
  Put32(h + 16, 0);
  Put32(h + 20, static_cast<uint32_t>(row_bytes * height));
  // Dots per inch times 39.37, in integers: 200 gives 7874.
  const uint32_t ppm = static_cast<uint32_t>(img.dpi()) * 3937 / 100;
  Put32(h + 24, ppm);
  Put32(h + 28, ppm);
  Put32(h + 32, static_cast<uint32_t>(colours));
  Put32(h + 36, 0);
  for (int32_t i = 0; i < colours; ++i) {
    uint8_t g = static_cast<uint8_t>(colours == 256 ? i : i * 17);
    uint8_t* e = h + 40 + 4 * i;
    e[0] = e[1] = e[2] = g;
  }
  // The record's rows run top down without padding, colour in red, green,
  // blue order; the bitmap's bottom up, padded to 4 bytes, in blue, green, red.
  const size_t src_stride = img.stride();
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = img.rows() + static_cast<size_t>(y) * src_stride;
    uint8_t* dst = dib.data() + header + static_cast<size_t>(height - 1 - y) * row_bytes;
    if (depth == 24) {
      for (int32_t x = 0; x < width; ++x) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
      }
    } else {
      // The source row is unpadded and so the shorter one; the bytes after it stay 0.
      std::memcpy(dst, src, std::min(src_stride, row_bytes));
    }
  }
  return dib;
}

}  // namespace vexa::docgen
