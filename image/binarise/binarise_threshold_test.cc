/*
 * Checks three stages of binarisation on small synthetic pages: the fixed global threshold, the
 * painting of mid-gray marks to level 0, and the area binariser with its size limits. Pages are
 * Record objects filled with one level and marked with rectangles; results are read back as packed
 * bits, 1 for black. Painting writes into the source, so a painted page must be redrawn before it
 * can serve a second run. The red filter arrives either in the settings or through parameter 171,
 * which outlives a call.
 */
#include "image/binarise/binarise_threshold.h"

#include <gtest/gtest.h>

#include "core/params.h"
#include "image/binarise/binarise_edge_test_util.h"
#include "vexa/status.h"

namespace vexa {
namespace {

using testing::Record;

BinariserSettings Settings(int32_t red_filter = 0, int32_t family = 610, int32_t resolution = 1) {
  BinariserSettings s;
  s.red_filter = red_filter;
  s.scanner_type = family;
  s.resolution = resolution;
  return s;
}

// ---- ThresholdToBitonal ---------------------------------------------------

TEST(ThresholdToBitonal, EightBitLevelAtTheThresholdIsBlack) {
  // Ten pixels take two bytes with six pad bits. Pixels 0 and 9 are at or below 128: pixel 0 gives
  // 0x80 in the first byte, pixel 9 gives 0x80 >> 1 = 0x40 in the second.
  Record src(10, 1, 8, 300, 255);
  src.at(0, 0) = 128;
  src.at(0, 1) = 129;
  src.at(0, 9) = 0;
  Record out(10, 1, 1, 0, 0xEE);
  int32_t final = -1;
  ASSERT_EQ(ThresholdToBitonal(src.rec(), 128, out.rec(), 0, &final, Settings()), 0);
  EXPECT_EQ(final, 128);
  EXPECT_EQ(out.rec()->width, 10);
  EXPECT_EQ(out.rec()->height, 1);
  EXPECT_EQ(out.rec()->bits, 1);
  EXPECT_EQ(out.rec()->resolution, 300);
  EXPECT_EQ(out.rows()[0], 0x80);
  EXPECT_EQ(out.rows()[1], 0x40);  // pixel 9 black, the pad bits 0
}

TEST(ThresholdToBitonal, FourBitNibbleEightAtThresholdsOneTwentyEightAndSeven) {
  Record src(4, 1, 4);
  // The row holds nibbles 8, 8, 15, 15. The results fit a cut at threshold / 16 in whole numbers:
  // 128 gives 8 and blackens both eights, 127 gives 7 and leaves them white.
  src.rows()[0] = 0x88;
  src.rows()[1] = 0xFF;
  Record out(4, 1, 1);
  ASSERT_EQ(ThresholdToBitonal(src.rec(), 128, out.rec(), 0, nullptr, Settings()), 0);
  EXPECT_EQ(out.rows()[0], 0xC0);
  ASSERT_EQ(ThresholdToBitonal(src.rec(), 127, out.rec(), 0, nullptr, Settings()), 0);
  EXPECT_EQ(out.rows()[0], 0x00);
}

TEST(ThresholdToBitonal, ColourUsesTheWeightTables) {
  EXPECT_EQ(kColourWeights.red[255] + kColourWeights.green[255] + kColourWeights.blue[255], 255);
  EXPECT_EQ(kColourWeights.red[0] + kColourWeights.green[0] + kColourWeights.blue[0], 0);
  EXPECT_EQ(kColourWeights.red[255], 76);
  Record src(3, 1, 24);
  // White, black and red, red byte first. Their grays are 255, 0 and 76, so thresholds 75, 76 and
  // 255 add one pixel at a time: 0x40, 0x60, 0xE0.
  const uint8_t px[9] = {255, 255, 255, 0, 0, 0, 255, 0, 0};
  std::memcpy(src.rows(), px, 9);
  Record out(3, 1, 1);
  ASSERT_EQ(ThresholdToBitonal(src.rec(), 75, out.rec(), 0, nullptr, Settings()), 0);
  EXPECT_EQ(out.rows()[0], 0x40);  // only black is at or below 75
  ASSERT_EQ(ThresholdToBitonal(src.rec(), 76, out.rec(), 0, nullptr, Settings()), 0);
  EXPECT_EQ(out.rows()[0], 0x60);  // red is gray 76
  ASSERT_EQ(ThresholdToBitonal(src.rec(), 255, out.rec(), 0x1, nullptr, Settings()), 0);
  EXPECT_EQ(out.rows()[0], 0xE0);
}

TEST(ThresholdToBitonal, RefusesOtherDepthsAfterSettingTheHead) {
  Record src(16, 4, 1, 200);
  Record out(16, 4, 1, 0, 0);
  EXPECT_EQ(ThresholdToBitonal(src.rec(), 128, out.rec(), 0, nullptr, Settings()), VEXA_ERR_BAD_VALUE);
  EXPECT_EQ(out.rec()->width, 16);
  EXPECT_EQ(out.rec()->bits, 1);
  EXPECT_EQ(ThresholdToBitonal(nullptr, 128, out.rec(), 0, nullptr, Settings()), VEXA_ERR_BAD_VALUE);
  EXPECT_EQ(ThresholdToBitonal(src.rec(), 128, nullptr, 0, nullptr, Settings()), VEXA_ERR_BAD_VALUE);
  Record neg(16, 4, 8);
  neg.rec()->height = -4;
  EXPECT_EQ(ThresholdToBitonal(neg.rec(), 128, out.rec(), 0, nullptr, Settings()), VEXA_ERR_BAD_VALUE);
}

// A 200 x 200 page whose 120 x 120 window (rows and columns 40-159) holds
// `dark` pixels at 100 and `band` pixels at each of the levels 129 + 16 k.
Record RaisePage(int32_t dark, int32_t band) {
  // Dark pixels fill the window row by row from row 40, so 1,440 of them take rows 40 to 51. The
  // bands lie on rows 150, 149, 148 and 147 at levels 130, 146, 162 and 178, one in each of the
  // next four steps of 16 above 128. A band over 120 would run out of the window's columns.
  Record r(200, 200, 8, 200, 255);
  int32_t placed = 0;
  for (int32_t y = 40; y < 160 && placed < dark; ++y)
    for (int32_t x = 40; x < 160 && placed < dark; ++x, ++placed) r.at(y, x) = 100;
  for (int32_t k = 0; k < 4; ++k)
    for (int32_t i = 0; i < band; ++i) r.at(150 - k, 40 + i) = static_cast<uint8_t>(130 + 16 * k);
  return r;
}

TEST(ThresholdToBitonal, RaisesThreeTimesWhileThePageStaysLight) {
  // 10 % dark, each next band 1.5 % of the 14,400 window pixels.
  Record src = RaisePage(1440, 100);
  Record out(200, 200, 1);
  int32_t final = -1;
  ASSERT_EQ(ThresholdToBitonal(src.rec(), 128, out.rec(), 0x1, &final, Settings()), 0);
  // Three steps of 16 take 128 to 176. The fourth band is as small as the others, yet its level
  // 178 stays white.
  EXPECT_EQ(final, 176);
  EXPECT_TRUE(out.Bit(150, 40));   // 130 <= 176
  EXPECT_TRUE(out.Bit(148, 40));   // 162
  EXPECT_FALSE(out.Bit(147, 40));  // 178
  // The same page without the option keeps 128.
  ASSERT_EQ(ThresholdToBitonal(src.rec(), 128, out.rec(), 0, &final, Settings()), 0);
  EXPECT_EQ(final, 128);
}

TEST(ThresholdToBitonal, StopsRaisingAtABusyBandOrADarkPage) {
  Record busy = RaisePage(1440, 120);  // 120 / 14,400 = 0.83 %: still raised
  Record out(200, 200, 1);
  int32_t final = -1;
  ASSERT_EQ(ThresholdToBitonal(busy.rec(), 128, out.rec(), 0x1, &final, Settings()), 0);
  EXPECT_EQ(final, 176);
  Record crowded = RaisePage(1440, 120);
  // Level 131 falls in the same first band as the 130s of row 150, so the counts add up: 120 + 120
  // + 40 = 280. That blocks even the first step.
  for (int32_t i = 0; i < 120; ++i) crowded.at(140, 40 + i) = 131;  // 240 in the first band: 1.67 %
  for (int32_t i = 0; i < 40; ++i) crowded.at(139, 40 + i) = 131;   // 280: 1.94 % > 1.8 %
  ASSERT_EQ(ThresholdToBitonal(crowded.rec(), 128, out.rec(), 0x1, &final, Settings()), 0);
  EXPECT_EQ(final, 128);
  // 2,160 of 14,400 is exactly 15 %, which already blocks the raise. Bands of 10 pixels are too
  // small to be the cause.
  Record dark = RaisePage(2160, 10);  // 15 % at or below the threshold
  ASSERT_EQ(ThresholdToBitonal(dark.rec(), 128, out.rec(), 0x1, &final, Settings()), 0);
  EXPECT_EQ(final, 128);
}

TEST(ThresholdToBitonal, RaisesFourBitPagesByNibbleValues) {
  // Nibble 9 lies above 128 / 16 = 8 and below 176 / 16 = 11, so the black bit at the end shows
  // that the raised threshold was applied and not just reported.
  Record r(200, 200, 4, 200, 0xFF);
  for (int32_t x = 40; x < 140; ++x) r.Set4(100, x, 9);  // 100 of 14,400 at nibble 9
  Record out(200, 200, 1);
  int32_t final = -1;
  ASSERT_EQ(ThresholdToBitonal(r.rec(), 128, out.rec(), 0x1, &final, Settings()), 0);
  EXPECT_EQ(final, 176);
  EXPECT_TRUE(out.Bit(100, 50));
}

TEST(ThresholdToBitonal, ColourAndSmallPagesAreNeverRaised) {
  // Both pages are plain white, so neither a dark share nor a busy band holds the threshold down.
  // The width of 80 does in the first case, the 24-bit depth in the second.
  Record r(80, 200, 8, 200, 255);
  Record out(80, 200, 1);
  int32_t final = -1;
  ASSERT_EQ(ThresholdToBitonal(r.rec(), 128, out.rec(), 0x1, &final, Settings()), 0);
  EXPECT_EQ(final, 128);
  Record c(200, 200, 24, 200, 255);
  Record cout(200, 200, 1);
  ASSERT_EQ(ThresholdToBitonal(c.rec(), 128, cout.rec(), 0x1, &final, Settings()), 0);
  EXPECT_EQ(final, 128);
}

TEST(ThresholdToBitonal, PaintsMidGrayLinesFirstUnderTheRedFilter) {
  Record src(200, 200, 8, 200, 255);
  // Level 100 is above the threshold of 48, so the line turns black only if it is darkened first.
  // The unfiltered run must come first, because the filtered one changes the source for good.
  src.Rect8(20, 50, 60, 53, 100);
  Record out(200, 200, 1);
  ASSERT_EQ(ThresholdToBitonal(src.rec(), 48, out.rec(), 0, nullptr, Settings(0)), 0);
  EXPECT_FALSE(out.Bit(30, 51));
  ASSERT_EQ(ThresholdToBitonal(src.rec(), 48, out.rec(), 0, nullptr, Settings(2)), 0);
  EXPECT_TRUE(out.Bit(30, 51));
  EXPECT_EQ(src.at(30, 51), 0);  // the source itself was painted
}

TEST(ThresholdToBitonalPlain, ReadsTheRedFilterParameter) {
  ASSERT_EQ(funcQV810SetParam(171, 2), 0);
  Record src(200, 200, 8, 200, 255);
  src.Rect8(20, 50, 60, 53, 100);
  Record out(200, 200, 1);
  EXPECT_EQ(ThresholdToBitonalPlain(src.rec(), 48, out.rec()), 0);
  EXPECT_TRUE(out.Bit(30, 51));
  // This tests the off state and also keeps the value 2 from reaching later tests in the same
  // process.
  ASSERT_EQ(funcQV810SetParam(171, 0), 0);
  // The first call left the line at 0 in the source; without this redraw it would come out black
  // with the filter off too.
  src.Rect8(20, 50, 60, 53, 100);
  EXPECT_EQ(ThresholdToBitonalPlain(src.rec(), 48, out.rec()), 0);
  EXPECT_FALSE(out.Bit(30, 51));
}

// ---- CleanMidGraySpots ----------------------------------------------------

TEST(CleanMidGraySpots, WithoutTheFilterBitsChangesNothing) {
  Record src(200, 200, 8, 200, 255);
  src.Rect8(20, 50, 60, 53, 100);
  const auto before = src.bytes();
  EXPECT_EQ(CleanMidGraySpotsWith(src.rec(), 0), 0);
  EXPECT_EQ(CleanMidGraySpotsWith(src.rec(), 4), 0);
  EXPECT_EQ(src.bytes(), before);
}

TEST(CleanMidGraySpots, PaintsAThinLineByItsFirstSeed) {
  Record src(200, 200, 8, 200, 255);
  src.Rect8(20, 50, 60, 53, 100);  // 3 wide, 40 long: 120 pixels
  EXPECT_EQ(CleanMidGraySpotsWith(src.rec(), 2), 0);
  for (int32_t y = 20; y < 60; ++y)
    for (int32_t x = 50; x < 53; ++x) ASSERT_EQ(src.at(y, x), 0) << y << "," << x;
  EXPECT_EQ(src.at(19, 51), 255);
}

TEST(CleanMidGraySpots, KeepsTheTopOfALargeCompactSquare) {
  Record src(200, 200, 8, 200, 255);
  src.Rect8(20, 50, 45, 75, 90);  // 25 x 25
  EXPECT_EQ(CleanMidGraySpotsWith(src.rec(), 2), 0);
  // Rows 20 to 25 keep 90 and rows 26 to 44 become 0, so 475 of the 625 pixels are painted.
  for (int32_t y = 20; y < 45; ++y)
    for (int32_t x = 50; x < 75; ++x) ASSERT_EQ(src.at(y, x), y < 26 ? 90 : 0) << y << "," << x;
}

TEST(CleanMidGraySpots, LeavesCompactMarksNearTheBottom) {
  Record src(200, 200, 8, 200, 255);
  // The squares match in size and level, so position alone decides: the last 75 of 200 rows begin
  // at row 125.
  src.Rect8(150, 50, 160, 60, 90);  // 10 x 10, compact, within 75 rows of the bottom
  src.Rect8(20, 50, 30, 60, 90);    // the same far from the bottom
  EXPECT_EQ(CleanMidGraySpotsWith(src.rec(), 2), 0);
  EXPECT_EQ(src.at(155, 55), 90);
  EXPECT_EQ(src.at(25, 55), 0);
}

TEST(CleanMidGraySpots, LeavesSmallSpecksAndDarkOrLightPixels) {
  Record src(200, 200, 8, 200, 255);
  // The speck is spared for its size, the bars for their level: they are 40 x 3, the shape that is
  // painted at level 100.
  src.Rect8(20, 50, 25, 55, 100);  // 25 pixels: fewer than 32
  src.Rect8(80, 50, 120, 53, 63);  // below mid-gray
  src.Rect8(80, 90, 120, 93, 129); // above it
  const auto before = src.bytes();
  EXPECT_EQ(CleanMidGraySpotsWith(src.rec(), 2), 0);
  EXPECT_EQ(src.bytes(), before);
}

TEST(CleanMidGraySpots, KeepsTheRecordWhenTooMuchWouldBePainted) {
  // The limit is an eighth of the window. Past it not one line is painted, not even the four that
  // would fit.
  Record src(100, 40, 8, 200, 255);  // window 4,000 pixels: at most 500
  for (int32_t k = 0; k < 5; ++k) src.Rect8(0, 10 + 15 * k, 40, 13 + 15 * k, 100);  // 600 pixels
  const auto before = src.bytes();
  EXPECT_EQ(CleanMidGraySpotsWith(src.rec(), 2), 0);
  EXPECT_EQ(src.bytes(), before);
  // Without the line at column 70, those at 10, 25, 40 and 55 remain: 4 x 120 = 480, within 500.
  src.Rect8(0, 70, 40, 73, 255);  // 480 pixels: painted
  src.Rect8(0, 85, 40, 88, 255);
  EXPECT_EQ(CleanMidGraySpotsWith(src.rec(), 2), 0);
  EXPECT_EQ(src.at(10, 11), 0);
}

TEST(CleanMidGraySpots, LowerRightQuarterOnlyWithBitOne) {
  Record src(300, 300, 8, 200, 255);
  src.Rect8(20, 50, 60, 53, 100);    // upper left: outside the window
  src.Rect8(160, 200, 200, 203, 100);  // lower right
  EXPECT_EQ(CleanMidGraySpotsWith(src.rec(), 1), 0);
  EXPECT_EQ(src.at(30, 51), 100);
  EXPECT_EQ(src.at(170, 201), 0);
}

TEST(CleanMidGraySpots, SmallOrNarrowPagesAreLeftAlone) {
  // The pages are level 100 throughout, so painting anywhere would show. Too small a page counts
  // as success, not as an error.
  for (auto [w, h] : {std::pair{81, 100}, std::pair{120, 65}, std::pair{60, 60}, std::pair{1, 1}}) {
    Record src(w, h, 8, 200, 100);
    const auto before = src.bytes();
    EXPECT_EQ(CleanMidGraySpotsWith(src.rec(), 1), 0) << w << "x" << h;
    EXPECT_EQ(src.bytes(), before) << w << "x" << h;
  }
  // At 99 columns even a line of paintable shape is left alone; the page of the painting limit
  // test is 100 wide and does get painted.
  Record tall(99, 101, 8, 200, 255);
  tall.Rect8(10, 10, 50, 13, 100);
  const auto before = tall.bytes();
  EXPECT_EQ(CleanMidGraySpotsWith(tall.rec(), 2), 0);
  EXPECT_EQ(tall.bytes(), before);
  Record four(200, 200, 4, 200, 0x66);
  EXPECT_EQ(CleanMidGraySpotsWith(four.rec(), 2), 0);
  EXPECT_EQ(CleanMidGraySpotsWith(nullptr, 2), 0);
}

TEST(CleanMidGraySpots, ASpanTouchingColumnZeroFindsNoSpan) {
  Record src(200, 200, 8, 200, 255);
  src.Rect8(20, 0, 60, 3, 100);
  EXPECT_EQ(CleanMidGraySpotsWith(src.rec(), 2), 0);
  EXPECT_EQ(src.at(30, 0), 100);  // column 0 is never part of a span
}

// ---- funcConvGrayArea -----------------------------------------------------

TEST(ConvGrayArea, UsesTheFixedThresholdInTheCodeLineBand) {
  Record src(1000, 500, 8, 200, 255);
  src.Rect8(405, 100, 406, 101, 63);
  src.Rect8(415, 100, 416, 101, 63);
  src.Rect8(415, 200, 416, 201, 64);
  Record out(1000, 500, 1);
  ASSERT_EQ(funcConvGrayArea(src.rec(), nullptr, out.rec(), 0, Settings()), 0);
  EXPECT_EQ(out.rec()->width, 1000);
  EXPECT_EQ(out.rec()->height, 500);
  EXPECT_EQ(out.rec()->bits, 1);
  EXPECT_TRUE(out.Bit(415, 100));
  EXPECT_FALSE(out.Bit(415, 200));
}

TEST(ConvGrayArea, ClassesTheBodyAgainstTheMidpointAndTheRunningLevel) {
  // Histogram: dark bin 2 (Min = 16 after the step back), bright bin 15.
  Record src(900, 300, 8, 200, 240);
  src.Rect8(170, 0, 200, 900, 40);  // a dark tenth: Min 16, Max 240, Ave 128
  src.Rect8(100, 300, 110, 320, 60);  // dark and below the running level
  src.Rect8(150, 300, 160, 320, 140); // above Ave: white
  Record out(900, 300, 1);
  ASSERT_EQ(funcConvGrayArea(src.rec(), nullptr, out.rec(), 0, Settings()), 0);
  // Ave is (16 + 240) / 2 = 128: level 60 is under it and turns black, 140 and the page's 240 are
  // over it and stay white.
  EXPECT_TRUE(out.Bit(105, 310));
  EXPECT_FALSE(out.Bit(155, 310));
  EXPECT_FALSE(out.Bit(50, 310));
}

TEST(ConvGrayArea, LeavesTheLastWidthModEightPixelsWhite) {
  // The page is black throughout, so a white bit means a pixel that was not classed. 1001 / 8
  // gives 125 whole bytes, columns 0 to 999, and leaves column 1000 over.
  Record src(1001, 200, 8, 200, 0);
  Record out(1001, 200, 1);
  ASSERT_EQ(funcConvGrayArea(src.rec(), nullptr, out.rec(), 0, Settings()), 0);
  for (int32_t y = 0; y < 200; ++y) {
    ASSERT_TRUE(out.Bit(y, 999)) << y;
    ASSERT_FALSE(out.Bit(y, 1000)) << y;
  }
}

TEST(ConvGrayArea, SmoothsWithFlag0x200) {
  Record src(300, 200, 8, 200, 255);
  src.Rect8(50, 50, 70, 70, 0);
  // A white pixel with four black 4-neighbours is a pinhole; it must survive until the flag asks
  // for smoothing.
  src.at(60, 60) = 255;
  Record out(300, 200, 1);
  ASSERT_EQ(funcConvGrayArea(src.rec(), nullptr, out.rec(), 0, Settings()), 0);
  EXPECT_FALSE(out.Bit(60, 60));
  ASSERT_EQ(funcConvGrayArea(src.rec(), nullptr, out.rec(), 0x200, Settings()), 0);
  EXPECT_TRUE(out.Bit(60, 60));
}

TEST(ConvGrayArea, ColourPageGivesTheGrayPagesResult) {
  Record gray(300, 200, 8, 200, 230);
  gray.Rect8(50, 50, 70, 90, 30);
  gray.Rect8(150, 20, 160, 200, 50);
  Record colour(300, 200, 24, 200);
  // Equal channels make a gray pixel in colour form, so the weighting has to give back the same
  // level.
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 300; ++x)
      for (int32_t c = 0; c < 3; ++c) colour.row(y)[3 * x + c] = gray.at(y, x);
  Record a(300, 200, 1), b(300, 200, 1);
  ASSERT_EQ(funcConvGrayArea(gray.rec(), nullptr, a.rec(), 0, Settings()), 0);
  ASSERT_EQ(funcConvGrayArea(colour.rec(), nullptr, b.rec(), 0, Settings()), 0);
  EXPECT_EQ(a.bytes(), b.bytes());
}

struct AreaSize {
  int32_t width, height, bits, family, resolution, want;
};

class ConvGrayAreaAdmission : public ::testing::TestWithParam<AreaSize> {};

TEST_P(ConvGrayAreaAdmission, AcceptsOrRefuses) {
  const AreaSize& c = GetParam();
  // A refused page gets a one-pixel buffer under a head that claims the full size, so 32767 x
  // 32767 needs no gigabyte of memory. The function must therefore refuse from the head alone;
  // reading pixels first would run past the buffer.
  const bool accepted = c.want >= 0;
  Record src(accepted ? c.width : 1, accepted ? c.height : 1, c.bits, 200, 200);
  src.rec()->width = static_cast<int16_t>(c.width);
  src.rec()->height = static_cast<int16_t>(c.height);
  Record out(accepted ? c.width : 1, accepted ? c.height : 1, 1);
  EXPECT_EQ(funcConvGrayArea(src.rec(), nullptr, out.rec(), 0, Settings(0, c.family, c.resolution)), c.want);
}

// Neighbouring rows bracket the limits: height 107 fails and 108 passes, width 2048 passes and
// 2049 fails. The same 2049 passes at resolution 4 or for family 160, so the width limit depends
// on the settings.
INSTANTIATE_TEST_SUITE_P(Sizes, ConvGrayAreaAdmission,
                         ::testing::Values(AreaSize{300, 200, 4, 610, 1, VEXA_ERR_BAD_VALUE},
                                           AreaSize{300, 200, 1, 610, 1, VEXA_ERR_BAD_VALUE},
                                           AreaSize{300, 107, 8, 610, 1, VEXA_ERR_BAD_VALUE},
                                           AreaSize{300, 108, 8, 610, 1, 0},
                                           AreaSize{2048, 940, 8, 610, 1, 0},
                                           AreaSize{2049, 940, 8, 610, 1, VEXA_ERR_BAD_VALUE},
                                           AreaSize{2049, 940, 8, 610, 4, 0},
                                           AreaSize{3072, 1501, 8, 610, 4, VEXA_ERR_BAD_VALUE},
                                           AreaSize{2049, 940, 8, 160, 1, 0},
                                           AreaSize{2049, 940, 8, 910, 1, VEXA_ERR_BAD_VALUE},
                                           AreaSize{32767, 32767, 8, 610, 4, VEXA_ERR_BAD_VALUE},
                                           AreaSize{-1, 200, 8, 150, 1, VEXA_ERR_BAD_VALUE},
                                           AreaSize{300, 200, 24, 610, 1, 0}));

TEST(ConvGrayArea, RefusesAMissingSourceOrTarget) {
  Record src(300, 200, 8, 200, 255);
  // With both missing, the source's error code wins; a missing target beside a good source has a
  // code of its own.
  EXPECT_EQ(funcConvGrayArea(nullptr, nullptr, nullptr, 0, Settings()), VEXA_ERR_BAD_VALUE);
  EXPECT_EQ(funcConvGrayArea(src.rec(), nullptr, nullptr, 0, Settings()), VEXA_ERR_FILE_OPEN);
}

}  // namespace
}  // namespace vexa
