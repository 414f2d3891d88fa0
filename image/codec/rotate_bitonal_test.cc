/*
 * Compares the packed block turns with a slow reference that moves one pixel at a time, using
 * noise pages so that misplaced bits show up. Further tests pin single-pixel positions, the error
 * results, turns that cancel each other and the band function that takes its sizes from a decoder.
 */
#include "image/codec/rotate_bitonal.h"

#include <gtest/gtest.h>

#include "image/codec/bilevel_decoder.h"
#include "image/codec/bilevel_test_support.h"

namespace vexa {
namespace {

using testing_support::Page;

// Plain reference: the pixel mapping of each turn.
Page Turn(const Page& s, int turn) {
  const bool swap = turn == 1 || turn == 3;
  Page d = testing_support::Blank(swap ? s.height : s.width, swap ? s.width : s.height, "");
  for (int32_t r = 0; r < s.height; ++r)
    for (int32_t c = 0; c < s.width; ++c) {
      // Clear pixels are not written, so they keep whatever state the new page started with.
      if (!s.pixel(c, r)) continue;
      if (turn == 0) d.set(c, r);
      if (turn == 1) d.set(s.height - 1 - r, c);
      if (turn == 2) d.set(s.width - 1 - c, s.height - 1 - r);
      if (turn == 3) d.set(r, s.width - 1 - c);
    }
  return d;
}

TEST(RotateBitonal, TopLeftPixel) {
  // The one set pixel is row 0, column 0. Clockwise it goes to row 0, column 7 (0x01 in byte 0),
  // counter-clockwise to row 7, column 0 (0x80 in byte 7).
  uint8_t src[8] = {0x80};
  uint8_t dst[8];
  Rotate1BitCW(src, dst, 8, 8);
  EXPECT_EQ(dst[0], 0x01);
  Rotate1BitCCW(src, dst, 8, 8);
  EXPECT_EQ(dst[7], 0x80);
  ASSERT_EQ(RotateBitonal(src, dst, 8, 8, 2), 0);
  EXPECT_EQ(dst[7], 0x01);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(dst[i], 0);
}

TEST(RotateBitonal, MatchesThePixelMapping) {
  const Page p = testing_support::Noise(64, 40, 3);
  for (int turn = 0; turn < 4; ++turn) {
    // The 0xEE filling makes a destination byte that was never written differ from the reference.
    // The sides are unequal, so mixing up the two strides would show as well.
    std::vector<uint8_t> dst(p.rows.size(), 0xEE);
    ASSERT_EQ(RotateBitonal(p.rows.data(), dst.data(), 64, 40, turn), 0);
    EXPECT_EQ(dst, Turn(p, turn).rows) << turn;
  }
  const Page wide = testing_support::Noise(16, 8, 4);
  std::vector<uint8_t> dst(16);
  Rotate1BitCW(wide.rows.data(), dst.data(), 16, 8);
  EXPECT_EQ(dst, Turn(wide, 1).rows);  // 8 wide, 16 tall
}

TEST(RotateBitonal, ChecksInTheOrderOfItsResults) {
  std::vector<uint8_t> src(128 * 520 + 8), dst(src.size(), 0xEE);
  EXPECT_EQ(RotateBitonal(src.data(), dst.data(), 12, 8, 1), 1);
  EXPECT_EQ(dst[0], 0xEE);
  EXPECT_EQ(RotateBitonal(src.data(), dst.data(), 16, 9, 1), 2);
  // 1024 / 8 * 520 = 66560 bytes exceeds 65536, while both sides are multiples of 8 and pass the
  // earlier checks.
  EXPECT_EQ(RotateBitonal(src.data(), dst.data(), 1024, 520, 1), 5);
  EXPECT_EQ(RotateBitonal(src.data(), dst.data(), 16, 8, 4), 3);
}

TEST(RotateBitonal, TurnsUndoEachOther) {
  const Page p = testing_support::Noise(48, 24, 5);
  std::vector<uint8_t> a(p.rows.size()), b(p.rows.size());
  Rotate1BitCW(p.rows.data(), a.data(), 48, 24);
  // The turned image is 24 wide and 48 tall, so the way back takes the sizes exchanged.
  Rotate1BitCCW(a.data(), b.data(), 24, 48);
  EXPECT_EQ(b, p.rows);
  Rotate1BitHalf(p.rows.data(), a.data(), a.size());
  Rotate1BitHalf(a.data(), b.data(), a.size());
  EXPECT_EQ(b, p.rows);
}

TEST(BilevelRotateBand, UsesTheRecordsWidthAndRowsAndLeavesRotationZeroAlone) {
  const Page p = testing_support::Noise(32, 16, 6);
  BilevelDecoder d{};
  d.unrotatedOutputWidth = 32;
  d.bandRows = 16;
  std::vector<uint8_t> dst(p.rows.size(), 0xEE);
  // The rotation is still 0 here, so the filling must survive.
  BilevelRotateBand(&d, p.rows.data(), dst.data(), dst.size());
  EXPECT_EQ(dst, std::vector<uint8_t>(p.rows.size(), 0xEE));
  d.rotation = 1;
  BilevelRotateBand(&d, p.rows.data(), dst.data(), dst.size());
  EXPECT_EQ(dst, Turn(p, 1).rows);
  d.rotation = 3;
  BilevelRotateBand(&d, p.rows.data(), dst.data(), dst.size());
  EXPECT_EQ(dst, Turn(p, 3).rows);
}

}  // namespace
}  // namespace vexa
