/*
 * Checks the histogram functions, the saturation call and the bottom-edge search on small
 * synthetic images whose counts can be worked out by hand. Each test builds its pixels, calls one
 * function and compares counters, rewritten bytes or the returned row. Many cases sit on a
 * boundary, such as an odd width, a rectangle that is just refused or a pixel equal to a limit.
 * Counters are often prefilled with odd values to show whether the function clears them or leaves
 * them alone.
 */
#include "image/binarise/histogram.h"

#include <gtest/gtest.h>

#include <array>

#include "image/binarise/binarise_edge_test_util.h"
#include "vexa/bitonal.h"
#include "vexa/status.h"

namespace vexa {
namespace {

using testing::Record;

TEST(GetHistogram, CompleteModeCountsEveryEightBitPixel) {
  Record r(10, 10, 8, 200, 255);
  std::array<int32_t, 16> bins;
  // Without the function's own clearing, bin 15 would end at 93 instead of 100.
  bins.fill(-7);
  EXPECT_EQ(funcGetHistogram(r.rec(), 1, bins.data()), 1);
  for (int32_t k = 0; k < 15; ++k) EXPECT_EQ(bins[k], 0) << k;
  EXPECT_EQ(bins[15], 100);
}

TEST(GetHistogram, CompleteModeCountsBothNibblesAndThePad) {
  // Three 4-bit pixels take two bytes, so four nibbles are counted.
  Record r(3, 1, 4, 200, 0);
  r.Set4(0, 0, 2);
  r.Set4(0, 1, 7);
  r.Set4(0, 2, 9);
  std::array<int32_t, 16> bins;
  bins.fill(5);
  funcGetHistogram(r.rec(), 1, bins.data());
  std::array<int32_t, 16> want{};
  want[0] = 1;  // the pad nibble of the odd width
  want[2] = want[7] = want[9] = 1;
  EXPECT_EQ(bins, want);
}

TEST(GetHistogram, SampledModeReadsEightColumnsAtStepWidthOverNine) {
  // Width 90: step 10, columns 10, 20, ..., 80. Give each a value of its own.
  Record r(90, 3, 8, 200, 255);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t k = 1; k <= 8; ++k) r.at(y, 10 * k) = static_cast<uint8_t>(16 * (k - 1));
  std::array<int32_t, 16> bins{};
  funcGetHistogram(r.rec(), 0, bins.data());
  for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(bins[k], 3) << k;
  EXPECT_EQ(bins[15], 0);  // the white columns between samples are not read
}

TEST(GetHistogram, DarkTopModeSkipsRowsUpToTheFirstLightOne) {
  Record r(90, 100, 8, 200, 255);
  r.Rect8(0, 0, 40, 90, 0);  // rows 0-39 black; row 40 is light and examined
  std::array<int32_t, 16> bins{};
  funcGetHistogram(r.rec(), 2, bins.data());
  EXPECT_EQ(bins[0], 0);
  // Row 40 ends the search and is itself skipped, leaving rows 41 to 99: 59 rows of eight samples.
  EXPECT_EQ(bins[15], 8 * (100 - 41));
}

TEST(GetHistogram, DarkTopModeOnABlackPageCountsTheLowerHalf) {
  Record r(90, 101, 8, 200, 0);
  std::array<int32_t, 16> bins{};
  funcGetHistogram(r.rec(), 2, bins.data());
  // The search gives up after row 49, as 101 / 2 is 50, so rows 50 to 100 are counted.
  EXPECT_EQ(bins[0], 8 * (101 - 50));
}

TEST(GetHistogram, FourBitSamplesCountTheLowNibble) {
  // Width 36: 18 bytes a row, step 2 bytes; sample bytes 2, 4, ..., 16.
  Record r(36, 2, 4, 200, 0xFF);
  // The high nibble is 15 in every sample, so counting the wrong nibble would push bin 15 above
  // the eight that row 1 gives it.
  for (int32_t k = 1; k <= 8; ++k) r.row(0)[2 * k] = static_cast<uint8_t>(0xF0 | k);
  std::array<int32_t, 16> bins{};
  funcGetHistogram(r.rec(), 0, bins.data());
  for (int32_t k = 1; k <= 8; ++k) EXPECT_EQ(bins[k], 1) << k;
  EXPECT_EQ(bins[15], 8);  // row 1
}

TEST(GetHistogram, OtherDepthsLeaveTheBinsAlone) {
  Record r(8, 2, 24);
  std::array<int32_t, 16> bins;
  bins.fill(3);
  EXPECT_EQ(funcGetHistogram(r.rec(), 1, bins.data()), 1);
  for (int32_t b : bins) EXPECT_EQ(b, 3);
}

TEST(MiniGetHistogram, CompleteModeCountsEachEightBitValueInItsOwnCounter) {
  Record r(20, 20, 8, 200, 255);
  r.Rect8(5, 5, 10, 10, 200);
  std::array<int32_t, 256> bins{};
  EXPECT_EQ(funcMiniGetHistogram(r.rec(), 1, bins.data(), 5, 5, 10, 10), 1);
  // Bottom and right are exclusive, so the rectangle covers exactly the 5 x 5 patch; a zero in
  // counter 255 shows that no white neighbour was read.
  EXPECT_EQ(bins[200], 25);
  EXPECT_EQ(bins[255], 0);
}

TEST(MiniGetHistogram, RefusesOnlyTheRectanglesTheSystemRefuses) {
  Record r(40, 40, 8, 200, 255);
  std::array<int32_t, 256> bins{};
  // Left 28 equals right 10 plus 18, the first refused value; left 27 below is accepted and counts
  // no column.
  EXPECT_EQ(funcMiniGetHistogram(r.rec(), 1, bins.data(), 10, 28, 20, 10), VEXA_ERR_BAD_VALUE);
  EXPECT_EQ(funcMiniGetHistogram(r.rec(), 1, bins.data(), 20, 0, 20, 10), VEXA_ERR_BAD_VALUE);
  EXPECT_EQ(funcMiniGetHistogram(r.rec(), 1, bins.data(), 10, 27, 20, 10), 1);
  EXPECT_EQ(funcMiniGetHistogram(r.rec(), 1, bins.data(), 10, 10, 20, 10), 1);
  for (int32_t b : bins) EXPECT_EQ(b, 0);
}

TEST(MiniGetHistogram, ClipsARectangleThatLeavesTheRecord) {
  Record r(20, 10, 8, 200, 255);
  std::array<int32_t, 256> bins{};
  EXPECT_EQ(funcMiniGetHistogram(r.rec(), 1, bins.data(), -5, -5, 1000, 1000), 1);
  // Clipping leaves the whole record, 20 x 10 pixels.
  EXPECT_EQ(bins[255], 200);
  std::array<int32_t, 16> sampled{};
  // The span of 2990 gives step 332, so the first sample would be column 342 of a 20-column
  // record.
  EXPECT_EQ(funcMiniGetHistogram(r.rec(), 0, sampled.data(), -50, 10, 500, 3000), 1);
  int32_t n = 0;
  for (int32_t b : sampled) n += b;
  EXPECT_EQ(n, 0);  // every sample column lies beyond the width
  Record four(20, 10, 4, 200, 0xFF);
  std::array<int32_t, 16> nib{};
  EXPECT_EQ(funcMiniGetHistogram(four.rec(), 1, nib.data(), 0, 0, 10, 4000), 1);
  // Ten rows of ten bytes, two nibbles each.
  EXPECT_EQ(nib[15], 200);
}

TEST(MiniGetHistogram, FourBitCompleteModeCountsBothNibblesOfTheBytes) {
  Record r(10, 2, 4, 200, 0x3C);
  std::array<int32_t, 16> bins{};
  // Bytes 1 .. (7+1)/2 - 1 = 3 of rows 0 and 1: six bytes.
  funcMiniGetHistogram(r.rec(), 1, bins.data(), 0, 2, 2, 7);
  // Each byte 0x3C adds one to bin 3 and one to bin 12.
  EXPECT_EQ(bins[3], 6);
  EXPECT_EQ(bins[12], 6);
}

TEST(GraySaturate, ForcesTheRangeAroundTheMiddleAndStretches) {
  Record r(4, 1, 8);
  const uint8_t in[4] = {112, 128, 143, 144};
  std::memcpy(r.rows(), in, 4);
  // The crossed limits 200 and 100 are both pulled to 128 and then widened to 112 and 144.
  EXPECT_EQ(VEXAGraySaturate(r.rec(), 200, 100, 1, 0), 1);
  // A pixel equal to the lower limit goes to 0, and 144, equal to the upper, goes to 255. Between
  // them 128 gives 16 * 256 / 32 = 128 and 143 gives 31 * 256 / 32 = 248.
  EXPECT_EQ(r.rows()[0], 0);
  EXPECT_EQ(r.rows()[1], 128);
  EXPECT_EQ(r.rows()[2], 248);
  EXPECT_EQ(r.rows()[3], 255);
}

TEST(GraySaturate, FullRangeClipChangesNothing) {
  Record r(256, 1, 8);
  for (int32_t x = 0; x < 256; ++x) r.rows()[x] = static_cast<uint8_t>(x);
  const auto before = r.bytes();
  EXPECT_EQ(VEXAGraySaturate(r.rec(), 0, 255, 0, 0), 1);
  EXPECT_EQ(r.bytes(), before);
}

TEST(GraySaturate, FourBitClipClearsOnlyTheDarkNibble) {
  Record r(2, 1, 4);
  r.rows()[0] = 0x91;
  // The low nibble 1 stands for 16, which is not above 20, and becomes 0; the high nibble 9 stands
  // for 144 and stays.
  EXPECT_EQ(VEXAGraySaturate(r.rec(), 20, 255, 0, 0), 1);
  EXPECT_EQ(r.rows()[0], 0x90);
}

TEST(GraySaturate, FourBitStretchMapsEachNibble) {
  Record r(4, 1, 4);
  r.rows()[0] = 0x79;  // 112 and 144 with the range 112..144
  r.rows()[1] = 0x87;
  EXPECT_EQ(VEXAGraySaturate(r.rec(), 200, 100, 1, 0), 1);
  // Nibble 7 is 112, the lower limit, and becomes 0; nibble 9 is 144, the upper limit, and becomes
  // 15.
  EXPECT_EQ(r.rows()[0], 0x0F);
  EXPECT_EQ(r.rows()[1], 0x80);  // 128 -> 128: high nibble 8; 112 -> 0
}

TEST(GraySaturate, HistogramOffsetsFollowTheGrayRange) {
  // 64 pixels: half black, half white. A thirty-second (2 pixels) is reached
  // by one bin from each end: lo = 16, hi = 14 * 16 = 224.
  Record r(64, 1, 8);
  for (int32_t x = 0; x < 64; ++x) r.rows()[x] = x < 32 ? 0 : 255;
  r.rows()[1] = 10;
  r.rows()[2] = 100;
  r.rows()[40] = 230;
  EXPECT_EQ(VEXAGraySaturate(r.rec(), 0, 0, 0, 1), 1);
  // With limits 16 and 224, 10 falls to black and 230 rises to white, while 100 lies between and
  // is kept because iSpread is 0.
  EXPECT_EQ(r.rows()[1], 0);
  EXPECT_EQ(r.rows()[2], 100);
  EXPECT_EQ(r.rows()[40], 255);
}

TEST(GraySaturate, FewerThanThirtyTwoPixelsKeepTheFullRange) {
  Record r(8, 1, 8);
  for (int32_t x = 0; x < 8; ++x) r.rows()[x] = static_cast<uint8_t>(30 * x);
  const auto before = r.bytes();
  // 8 >> 5 is 0, so neither end of the histogram is searched.
  EXPECT_EQ(VEXAGraySaturate(r.rec(), 0, 0, 0, 1), 1);  // hi = 255 * 16: no clip
  EXPECT_EQ(r.bytes(), before);
}

TEST(GraySaturate, RefusesOtherDepths) {
  Record r(8, 1, 24);
  EXPECT_EQ(VEXAGraySaturate(r.rec(), 0, 255, 1, 0), VEXA_ERR_BAD_VALUE);
  EXPECT_EQ(VEXAGraySaturate(nullptr, 0, 255, 1, 0), VEXA_ERR_BAD_VALUE);
  Record one(8, 1, 1);
  EXPECT_EQ(VEXAGraySaturate(one.rec(), 0, 255, 1, 0), VEXA_ERR_BAD_VALUE);
}

TEST(FindLightBottomEdge, FindsTheLastLightRowBelowTheMiddle) {
  const int32_t w = 64, h = 100;
  std::vector<uint8_t> rows(static_cast<size_t>(w) * h, 20);
  for (int32_t y = 0; y < 70; ++y)
    for (int32_t x = 0; x < w; ++x) rows[static_cast<size_t>(y) * w + x] = 220;
  // Rows 99 to 70 hold 20, below the threshold; row 69 is the first light one from the bottom and
  // lies beyond the middle row 50.
  EXPECT_EQ(FindLightBottomEdge(rows.data(), 0, h, w, 0, 0, 128), 69);
  // A margin of 40 cuts the search to rows 0..59: all light; row 59 > 30.
  EXPECT_EQ(FindLightBottomEdge(rows.data(), 0, h, w, 0, 40, 128), 59);
}

TEST(FindLightBottomEdge, AnswersTheHeightWhenTheLightEndsAboveTheMiddle) {
  const int32_t w = 64, h = 100;
  std::vector<uint8_t> rows(static_cast<size_t>(w) * h, 20);
  for (int32_t x = 0; x < w; ++x) rows[static_cast<size_t>(30) * w + x] = 220;
  // Row 30 is light but not below the middle, so the full height is the answer.
  EXPECT_EQ(FindLightBottomEdge(rows.data(), 0, h, w, 0, 0, 128), 100);
  EXPECT_EQ(FindLightBottomEdge(rows.data(), 0, h, w, 0, 500, 128), 100);  // margin not below height
  // Narrow rows: at most eight samples, no endless walk.
  EXPECT_EQ(FindLightBottomEdge(rows.data(), 0, h, 4, 0, 0, 10), 99);
  EXPECT_EQ(FindLightBottomEdge(nullptr, 0, h, w, 0, 0, 128), VEXA_ERR_BAD_VALUE);
}

}  // namespace
}  // namespace vexa
