/*
 * Checks the pixel order of the word helpers and that partial loads and stores stay within the
 * bytes asked for, using a plain per-pixel reader as reference.
 */
#include "image/pixel_words.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace vexa {
namespace {

// Pixel x of a row (leftmost in the high bit of its byte) is bit x of the word.
bool RowPixel(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

TEST(PixelWords, LoadsPixelXIntoBitXForEveryLength) {
  const std::array<uint8_t, 8> row = {0x80, 0x01, 0xA5, 0x3C, 0xFF, 0x00, 0x5A, 0xC3};
  for (int64_t n = 1; n <= 8; ++n) {
    const uint64_t w = LoadPixels(row.data(), n);
    // All 64 bits are looked at, so those past 8 * n must be 0. Byte 0x80 sets bit 0, and 0x01 in
    // the second byte sets bit 15.
    for (int x = 0; x < 64; ++x) {
      const bool want = x < 8 * n && RowPixel(row.data(), x);
      EXPECT_EQ(((w >> x) & 1) != 0, want) << "n " << n << " pixel " << x;
    }
  }
}

TEST(PixelWords, StoresBackOnlyTheBytesAsked) {
  const std::array<uint8_t, 8> row = {0x80, 0x01, 0xA5, 0x3C, 0xFF, 0x00, 0x5A, 0xC3};
  const uint64_t w = LoadPixels(row.data(), 8);
  for (int64_t n = 1; n <= 8; ++n) {
    std::array<uint8_t, 10> out;
    out.fill(0x77);
    // The store starts one byte in, which leaves a guard byte in front and at least one behind.
    StorePixels(out.data() + 1, n, w);
    EXPECT_EQ(out[0], 0x77) << "n " << n;
    for (int64_t i = 0; i < 9; ++i) {
      const uint8_t want = i < n ? row[static_cast<size_t>(i)] : 0x77;
      EXPECT_EQ(out[static_cast<size_t>(i) + 1], want) << "n " << n << " byte " << i;
    }
  }
}

}  // namespace
}  // namespace vexa
