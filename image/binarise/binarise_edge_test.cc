/*
 * Exercises the edge-detecting binariser from the choice of its two gray levels through size
 * admission, classification, margin trimming and clean-up to the density counters. Most tests
 * paint strokes or areas on a white record, run it through Binarise and probe single output bits,
 * where source (y, x) lands at output (y - 2, x + 2). ReferenceClassify works the same
 * classification out slowly and directly, and random pages must agree with it byte for byte. The
 * density counters, parameter 6 and the scanner type are state shared between calls, so the tests
 * read the counters right after their own run and put the settings back.
 */
#include "image/binarise/binarise_edge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "core/params.h"
#include "core/scanner_state.h"
#include "image/binarise/binarise_edge_test_util.h"
#include "image/binarise/histogram.h"
#include "vexa/bitonal.h"
#include "vexa/status.h"

namespace vexa {
namespace {

using testing::Record;

// The defaults are the pair with the narrow size limit of the admission cases: 2048 by 940 passes,
// one column or one row more is refused.
BinariserSettings Settings(int32_t family = 610, int32_t resolution = 1) {
  BinariserSettings s;
  s.scanner_type = family;
  s.resolution = resolution;
  s.crop_threshold = 80;
  return s;
}

// Plain flags: levels from the histogram (0x2), black bin lowered (0x10); no
// clean-up, so that the classification itself is what the tests see.
constexpr int32_t kPlain = 0x13;

// Binarises into a fresh record and returns it; the result code goes to rc.
Record Binarise(const Record& src, int32_t contrast, int32_t flags, int32_t* rc,
                const BinariserSettings& s = Settings()) {
  // The output starts as 0xAA with resolution 0, so a bit or head field that the binariser leaves
  // unwritten shows up. It is allocated at source size although the result has four rows fewer;
  // callers must take the dimensions from the head afterwards.
  Record out(src.rec()->width, src.rec()->height, 1, 0, 0xAA);
  *rc = EdgeDetectBinarise(src.rec(), nullptr, contrast, flags, out.rec(), s);
  return out;
}

// Walks the pixels given by the head, so pad bits and the unused end of the buffer are not
// counted.
int64_t BlackCount(Record& r) {
  int64_t n = 0;
  for (int32_t y = 0; y < r.rec()->height; ++y)
    for (int32_t x = 0; x < r.rec()->width; ++x) n += r.Bit(y, x);
  return n;
}

// ---- Levels ---------------------------------------------------------------

struct LevelCase {
  const char* name;
  // Bins not listed stay at zero; the test expands the pairs into a 16-bin histogram.
  std::vector<std::pair<int, int>> bins;  // {bin, count}
  int32_t flags;
  bool four_bit;
  int32_t black;
  int32_t white;
};

class EdgeLevelsTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(EdgeLevelsTest, ChoosesTheLevels) {
  const LevelCase& c = GetParam();
  int32_t hist[16] = {};
  for (auto [bin, count] : c.bins) hist[bin] = count;
  const EdgeLevels l = ChooseEdgeLevels(hist, c.flags, c.four_bit);
  EXPECT_EQ(l.black, c.black);
  EXPECT_EQ(l.white, c.white);
}

// An 8-bit level is the bin times 16, a 4-bit level the bin itself. With 150 of 1000 pixels in bin
// 3 the darkest tenth lies there, so black is 3 * 16 = 48, and flag 0x10 lowers it one bin to 32.
// The top byte of the flags sets the white share: at 50, the 200 pixels of bin 15 and 400 of bin
// 12 pass half the page, so white is 12 * 16 = 192.
const LevelCase kLevelCases[] = {
    {"UniformWhitePage", {{15, 800}}, 0x53, false, 96, 224},
    {"UniformWhiteFourBit", {{15, 800}}, 0x53, true, 6, 14},
    {"DarkestTenthInBinThree", {{3, 150}, {15, 850}}, 0x3, false, 48, 224},
    {"LowerBlackBinByOne", {{3, 150}, {15, 850}}, 0x13, false, 32, 224},
    {"HeavyDarkShareLowersOne", {{7, 300}, {15, 700}}, 0x3, false, 96, 224},
    {"AlternativeCorrectionLowersTwo", {{7, 300}, {15, 700}}, 0x7, false, 80, 224},
    {"LightDarkShareRaisesOne", {{3, 110}, {4, 10}, {15, 880}}, 0x3, false, 64, 224},
    {"BlackKeptTwoBelowHalfPoint", {{4, 150}, {5, 600}, {15, 250}}, 0xB, false, 32, 224},
    {"WithoutTheHalfPointRule", {{4, 150}, {5, 600}, {15, 250}}, 0x3, false, 64, 224},
    {"WhiteBinWhereTheBrightestTenthBegins", {{12, 1000}}, 0x3, false, 96, 192},
    {"WhiteShareFromTheTopByte", {{8, 400}, {12, 400}, {15, 200}}, (50 << 24) | 0x3, false, 96, 192},
    {"WhiteShareOutsideTenToNinetyFiveIgnored", {{8, 400}, {12, 400}, {15, 200}}, (95 << 24) | 0x3, false, 96, 224},
};

// GoogleTest builds the test names from these strings, so each must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, EdgeLevelsTest, ::testing::ValuesIn(kLevelCases),
                         [](const ::testing::TestParamInfo<LevelCase>& i) { return std::string(i.param.name); });

// ---- Admission ------------------------------------------------------------

struct SizeCase {
  // A negative want is the error code of a refused size; 0 means accepted.
  int32_t width, height, bits, family, resolution, want;
};

class EdgeAdmission : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EdgeAdmission, AcceptsOrRefusesTheSize) {
  const SizeCase& c = GetParam();
  // Refused sizes are refused before a pixel is read: a head alone will do.
  const bool accepted = c.want >= 0;
  // A refused case owns just one pixel while its head claims the full size, which avoids
  // allocating 32767 by 32767 bytes. If the binariser read pixels before checking the size, it
  // would run past this buffer.
  Record src(accepted ? c.width : 1, accepted ? c.height : 1, c.bits, 200, 255);
  src.rec()->width = static_cast<int16_t>(c.width);
  src.rec()->height = static_cast<int16_t>(c.height);
  Record out(accepted ? c.width : 1, accepted ? c.height : 1, 1);
  EXPECT_EQ(EdgeDetectBinarise(src.rec(), nullptr, 600, 0x53, out.rec(), Settings(c.family, c.resolution)),
            c.want);
  if (accepted) {
    EXPECT_EQ(out.rec()->width, c.width);
    // Classification looks two rows up and two rows down, so the first two and last two source
    // rows give no output.
    EXPECT_EQ(out.rec()->height, c.height - 4);
    EXPECT_EQ(out.rec()->bits, 1);
  }
}

// The cases sit in pairs on either side of a limit. Families 150 and 910 go past 2048 columns at
// resolution 1, yet 107 rows are too few for 150 as well. Resolution 4 stops at 3072 columns, and
// resolution 5 refuses 6145 columns or 2581 rows. Depths 1 and 16 are refused whatever the size.
INSTANTIATE_TEST_SUITE_P(Sizes, EdgeAdmission,
                         ::testing::Values(SizeCase{300, 107, 8, 610, 1, VEXA_ERR_BAD_VALUE},
                                           SizeCase{300, 108, 8, 610, 1, 0},
                                           SizeCase{2048, 940, 8, 610, 1, 0},
                                           SizeCase{2049, 940, 8, 610, 1, VEXA_ERR_BAD_VALUE},
                                           SizeCase{2048, 941, 8, 610, 1, VEXA_ERR_BAD_VALUE},
                                           SizeCase{2049, 940, 8, 150, 1, 0},
                                           SizeCase{2049, 941, 8, 910, 1, 0},
                                           SizeCase{3072, 1500, 8, 610, 4, 0},
                                           SizeCase{3073, 1500, 8, 610, 4, VEXA_ERR_BAD_VALUE},
                                           SizeCase{6145, 2580, 8, 610, 5, VEXA_ERR_BAD_VALUE},
                                           SizeCase{6144, 2581, 8, 610, 5, VEXA_ERR_BAD_VALUE},
                                           SizeCase{300, 107, 8, 150, 1, VEXA_ERR_BAD_VALUE},
                                           SizeCase{32767, 32767, 8, 610, 5, VEXA_ERR_BAD_VALUE},
                                           SizeCase{0, 200, 8, 610, 1, VEXA_ERR_BAD_VALUE},
                                           SizeCase{-5, 200, 8, 150, 1, VEXA_ERR_BAD_VALUE},
                                           SizeCase{300, -200, 8, 150, 1, VEXA_ERR_BAD_VALUE},
                                           SizeCase{300, 200, 1, 610, 1, VEXA_ERR_BAD_VALUE},
                                           SizeCase{300, 200, 16, 610, 1, VEXA_ERR_BAD_VALUE},
                                           SizeCase{300, 200, 4, 610, 1, 0},
                                           SizeCase{300, 200, 24, 610, 1, 0}));

TEST(EdgeDetect, RefusesAMissingSourceOrTarget) {
  Record src(300, 200, 8, 200, 255);
  // Source and target are both absent here, and the source's error wins. With a good source, a
  // null name and an empty name fail alike as a target.
  EXPECT_EQ(EdgeDetectBinarise(nullptr, nullptr, 600, 0x53, nullptr, Settings()), VEXA_ERR_BAD_VALUE);
  EXPECT_EQ(EdgeDetectBinarise(src.rec(), nullptr, 600, 0x53, nullptr, Settings()), VEXA_ERR_FILE_OPEN);
  EXPECT_EQ(EdgeDetectBinarise(src.rec(), "", 600, 0x53, nullptr, Settings()), VEXA_ERR_FILE_OPEN);
}

TEST(EdgeDetect, ReadsTheResolutionSettingAndTheScannerFamily) {
  // Both settings outlive the test, so they are kept here and written back at the end.
  const int32_t old_resolution = funcQV810GetParam(6);
  const int32_t old_family = CurrentScannerType();
  // 2100 columns lie above the 2048 allowed at resolution 1 and below the 3072 allowed at
  // resolution 4. The same page is therefore refused, then accepted, then accepted again at
  // resolution 1 because the family changed.
  Record src(2100, 120, 8, 200, 255);
  Record out(2100, 120, 1);
  SetCurrentScannerType(610);
  ASSERT_EQ(funcQV810SetParam(6, 1), 0);
  EXPECT_EQ(funcConvGrayImageEdgeDetectBWEX(src.rec(), nullptr, 600, 0x53, out.rec()), VEXA_ERR_BAD_VALUE);
  ASSERT_EQ(funcQV810SetParam(6, 4), 0);
  EXPECT_EQ(funcConvGrayImageEdgeDetectBWEX(src.rec(), nullptr, 600, 0x53, out.rec()), 0);
  ASSERT_EQ(funcQV810SetParam(6, 1), 0);
  SetCurrentScannerType(166);
  EXPECT_EQ(funcConvGrayImageEdgeDetectBWEX(src.rec(), nullptr, 600, 0x53, out.rec()), 0);
  funcQV810SetParam(6, old_resolution);
  SetCurrentScannerType(old_family);
}

// ---- Geometry and rules ---------------------------------------------------

TEST(EdgeDetect, ShiftsTheClassesTwoColumnsRightBehindFourWhitePixels) {
  Record src(203, 120, 8, 240, 255);
  // Column 2 is the first one classified, and the shift by two puts it at output bit 4; the four
  // bits before it have no source pixel behind them and must be white.
  src.Rect8(0, 2, 120, 3, 0);  // source column 2 black
  int32_t rc;
  Record out = Binarise(src, 600, kPlain, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out.rec()->width, 203);
  EXPECT_EQ(out.rec()->height, 116);
  EXPECT_EQ(out.rec()->resolution, 240);
  for (int32_t y = 0; y < 116; ++y) {
    for (int32_t x = 0; x < 203; ++x) ASSERT_EQ(out.Bit(y, x), x == 4) << y << "," << x;
    // 203 pixels fill 25 bytes and 3 bits, so the low 5 bits of byte 25 are padding.
    EXPECT_EQ(out.row(y)[25] & 0x1F, 0) << "pad bits of row " << y;
  }
}

TEST(EdgeDetect, LevelsFlagMissingIsTakenAsSet) {
  Record src(200, 120, 8, 200, 255);
  src.Rect8(30, 50, 90, 60, 40);
  int32_t rc1, rc2;
  Record a = Binarise(src, 600, kPlain, &rc1);
  Record b = Binarise(src, 600, kPlain & ~0x2, &rc2);
  ASSERT_EQ(rc1, 0);
  ASSERT_EQ(rc2, 0);
  EXPECT_EQ(a.bytes(), b.bytes());
  // Two blank pages would also compare equal; this makes sure the dark rectangle was really found.
  EXPECT_GT(BlackCount(a), 0);
}

TEST(EdgeDetect, FlatZoneEndsALongBlackRunUnlessMuchBrighter) {
  // Contrast so high that no pixel is in an edge zone. B = 96, W = 224.
  Record src(200, 120, 8, 200, 255);
  // 90 is at or below the black level, so it is black outright; 100 and 125 lie between the levels
  // and are decided by the run before them. From a run of 8 on, such a pixel stays black only at
  // 90 + 32 = 122 or more, hence 100 turns white and 125 does not. After a run of 7 the brightness
  // step is not asked for.
  src.Rect8(50, 20, 60, 28, 90);   // a black run of 8, then 100
  src.Rect8(50, 28, 60, 29, 100);
  src.Rect8(70, 20, 80, 27, 90);   // a black run of 7, then 100
  src.Rect8(70, 27, 80, 28, 100);
  src.Rect8(90, 20, 100, 28, 90);  // a run of 8, then 125 (>= 90 + 32)
  src.Rect8(90, 28, 100, 29, 125);
  int32_t rc;
  // A 3 x 3 sum of gradients capped at 255 is at most 2295, so neither this contrast nor the
  // quarter of it that applies inside a black run can be reached.
  Record out = Binarise(src, 1 << 28, kPlain, &rc);
  ASSERT_EQ(rc, 0);
  // Source (y, x) is output (y - 2, x + 2).
  EXPECT_TRUE(out.Bit(53, 27 + 2));
  EXPECT_FALSE(out.Bit(53, 28 + 2));
  EXPECT_TRUE(out.Bit(73, 27 + 2));
  EXPECT_TRUE(out.Bit(93, 28 + 2));
  EXPECT_FALSE(out.Bit(93, 29 + 2));
}

TEST(EdgeDetect, FlatMidGrayAreaComesOutWhite) {
  Record src(200, 120, 8, 200, 255);
  src.Rect8(20, 50, 100, 150, 170);
  int32_t rc;
  Record out = Binarise(src, 600, kPlain, &rc);
  ASSERT_EQ(rc, 0);
  // Inside the area, away from its border, nothing is black: only its
  // outline, where the edges are, may be.
  for (int32_t y = 0; y < out.rec()->height; ++y)
    for (int32_t x = 0; x < out.rec()->width; ++x) {
      // Turns the output position back into the source position it was classified from.
      const int32_t sy = y + 2, sx = x - 2;
      // The two pixels on either side of the outline are left unchecked: a gradient looks one
      // pixel away and the 3 x 3 sum one further, so an edge can be felt at a distance of two.
      const bool interior = sy >= 22 && sy < 98 && sx >= 52 && sx < 148;
      const bool outside = sy < 18 || sy >= 102 || sx < 48 || sx >= 152;
      if (interior || outside) {
        ASSERT_FALSE(out.Bit(y, x)) << y << "," << x;
      }
    }
}

TEST(EdgeDetect, FaintStrokeBesideAStrongEdgeComesOutBlack) {
  // A faint vertical stroke (190) that a black horizontal stroke ends beside.
  Record src(200, 120, 8, 200, 255);
  // Far from the black stroke the columns beside the faint one have gradient 65 each, so the sum
  // is 3 * (65 + 65) = 390: below 500, but above the 300 used at the end. Two rows below the black
  // stroke one of the six terms grows to the cap of 255, which gives 255 + 5 * 65 = 580 and makes
  // the pixel an edge.
  src.Rect8(10, 100, 110, 101, 190);
  src.Rect8(60, 80, 61, 100, 0);
  int32_t rc;
  Record out = Binarise(src, 500, kPlain, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(out.Bit(62 - 2, 100 + 2));   // two rows below the black stroke
  EXPECT_TRUE(out.Bit(58 - 2, 100 + 2));   // two rows above it
  EXPECT_FALSE(out.Bit(30 - 2, 100 + 2));  // far from it: the flat zone
  EXPECT_TRUE(out.Bit(60 - 2, 90 + 2));    // the black stroke itself
  // With a lower contrast the whole faint stroke counts as an edge.
  Record low = Binarise(src, 300, kPlain, &rc);
  EXPECT_TRUE(low.Bit(30 - 2, 100 + 2));
}

TEST(EdgeDetect, TrimsDarkSideMarginsAndKeepsEveryRowInItsOwnWidth) {
  Record src(300, 120, 8, 200, 255);
  src.Rect8(0, 0, 120, 30, 20);
  src.Rect8(0, 275, 120, 300, 20);
  src.Rect8(0, 270, 120, 271, 0);  // a black line near the right margin
  int32_t rc;
  Record out = Binarise(src, 600, kPlain | kEdgeTrimMargins, &rc);
  ASSERT_EQ(rc, 0);
  // The margins of 30 and 25 columns go, leaving 245. Column 270 moves to 270 - 30 = 240 and, with
  // the usual shift, to output bit 242.
  ASSERT_EQ(out.rec()->width, 300 - 30 - 25);
  const int32_t w = out.rec()->width;
  for (int32_t y = 0; y < out.rec()->height; ++y) {
    for (int32_t x = 0; x < w; ++x) ASSERT_EQ(out.Bit(y, x), x == 270 - 30 + 2) << y << "," << x;
    // Rows are packed for the trimmed width: 245 pixels take 31 bytes with 3 pad bits, not the 38
    // bytes of the source's 300 columns.
    EXPECT_EQ(out.row(y)[(w + 7) / 8 - 1] & 0x07, 0) << "pad bits of row " << y;
  }
  // Without the trim the margins come out black.
  Record plain = Binarise(src, 600, kPlain, &rc);
  EXPECT_EQ(plain.rec()->width, 300);
  EXPECT_TRUE(plain.Bit(50, 10));
}

TEST(EdgeDetect, TrimsFourBitMarginsInStepsOfTwo) {
  Record src(300, 120, 4, 200, 0xFF);
  for (int32_t y = 0; y < 120; ++y) {
    for (int32_t x = 0; x < 30; ++x) src.Set4(y, x, 1);
    for (int32_t x = 275; x < 300; ++x) src.Set4(y, x, 1);
  }
  int32_t rc;
  Record out = Binarise(src, 600, kPlain | kEdgeTrimMargins, &rc);
  ASSERT_EQ(rc, 0);
  // Two 4-bit pixels share a byte, so the right margin of 25 columns loses only 24.
  EXPECT_EQ(out.rec()->width, 300 - 30 - 24);
  // The dark column left over is column 245 of 246. The last two columns of a row are not
  // classified, so it leaves no black.
  EXPECT_EQ(BlackCount(out), 0);
}

TEST(EdgeDetect, ClearsAOnePixelStrokeFromItsTip) {
  Record src(200, 120, 8, 200, 255);
  src.Rect8(50, 100, 80, 101, 0);
  int32_t rc;
  Record kept = Binarise(src, 600, kPlain, &rc);
  // The stroke is one column by 30 rows, which shows that classification alone adds no pixel
  // around it; with the tip clean-up the whole stroke goes, not just its end pixels.
  EXPECT_EQ(BlackCount(kept), 30);
  Record cleared = Binarise(src, 600, kPlain | kEdgeClearTips, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(BlackCount(cleared), 0);
}

TEST(EdgeDetect, SmoothingFillsAPinholeAndShavesANotch) {
  Record src(200, 120, 8, 200, 255);
  src.Rect8(40, 60, 60, 80, 0);
  src.at(50, 70) = 255;  // a pinhole
  src.at(50, 80) = 0;    // a one-pixel bump on the right edge
  int32_t rc;
  Record rough = Binarise(src, 600, kPlain, &rc);
  // The unsmoothed run proves that the hole and the bump reach the output, so the smoothed run has
  // something to remove. The bump at source column 80 is output bit 82; the square's last own
  // column, 79, is bit 81.
  EXPECT_FALSE(rough.Bit(48, 72));
  EXPECT_TRUE(rough.Bit(48, 82));
  Record smooth = Binarise(src, 600, kPlain | kEdgeSmooth, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(smooth.Bit(48, 72));
  EXPECT_FALSE(smooth.Bit(48, 82));
  EXPECT_TRUE(smooth.Bit(48, 81));  // the square's straight edge stays
}

TEST(EdgeDetect, ColourPageGivesTheGrayPagesResult) {
  Record gray(200, 120, 8, 200, 255);
  gray.Rect8(10, 100, 110, 101, 190);
  gray.Rect8(60, 80, 61, 100, 0);
  // This patch lies between the two levels of a mostly white page, so the comparison also covers
  // pixels that the levels alone do not decide.
  gray.Rect8(20, 20, 40, 60, 120);
  Record colour(200, 120, 24, 200);
  for (int32_t y = 0; y < 120; ++y)
    for (int32_t x = 0; x < 200; ++x)
      for (int32_t c = 0; c < 3; ++c) colour.row(y)[3 * x + c] = gray.at(y, x);
  // All three channels carry the gray value, which makes the gray page the expected answer
  // whatever share each channel has.
  int32_t rc1, rc2;
  Record a = Binarise(gray, 500, 0x53, &rc1);
  Record b = Binarise(colour, 500, 0x53, &rc2);
  ASSERT_EQ(rc1, 0);
  ASSERT_EQ(rc2, 0);
  EXPECT_EQ(a.bytes(), b.bytes());
}

TEST(EdgeDetect, FourBitPageUsesNibbleLevels) {
  Record src(203, 120, 4, 200, 0xFF);
  for (int32_t y = 0; y < 120; ++y) src.Set4(y, 2, 0);
  for (int32_t y = 30; y < 60; ++y) src.Set4(y, 50, 6);  // at the black level 6: black
  for (int32_t y = 30; y < 60; ++y) src.Set4(y, 80, 7);  // above it, flat: white
  int32_t rc;
  Record out = Binarise(src, 1 << 28, kPlain, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(out.Bit(10, 4));
  EXPECT_TRUE(out.Bit(40, 52));
  EXPECT_FALSE(out.Bit(40, 82));
  // The full-height stroke loses four of its 120 rows and counts 116; the one at level 6 lies
  // wholly inside and keeps its 30. The stroke at 7 adds nothing.
  EXPECT_EQ(BlackCount(out), 116 + 30);
}

// ---- The classification against a plain transcription ---------------------

// The gradient map and the classification written out the plain way: a whole gradient map, 3 x 3 sums
// added up pixel by pixel, the rules in their order. The binariser's
// running sums and walk table must give exactly this.
std::vector<uint8_t> ReferenceClassify(Record& src, int32_t left, int32_t right, int32_t contrast,
                                       EdgeLevels lv) {
  const int32_t w = src.rec()->width, h = src.rec()->height;
  const bool four = src.rec()->bits == 4;
  // Columns are counted from the trimmed left edge throughout, so the same loops serve trimmed and
  // whole pages.
  auto S = [&](int32_t y, int32_t x) -> int32_t { return four ? src.Get4(y, left + x) : src.at(y, left + x); };
  const int32_t out_w = w - left - right, out_h = h - 4, bpr = (out_w + 7) / 8;
  // The outermost rows and columns keep gradient 0, yet 3 x 3 sums taken next to them still
  // include these cells.
  std::vector<int32_t> grad(static_cast<size_t>(w) * h, 0);
  for (int32_t y = 1; y <= h - 2; ++y)
    for (int32_t x = 1; x <= out_w - 2; ++x) {
      int32_t g = std::abs(S(y, x - 1) - S(y, x + 1)) + std::abs(S(y - 1, x) - S(y + 1, x));
      // Nibble differences are scaled to the 8-bit range so that one contrast serves both depths.
      // A difference of 15 becomes 240, and one of 16 becomes 256 and is capped like any other.
      if (four) g *= 16;
      grad[static_cast<size_t>(y) * w + x] = std::min(g, 255);
    }
  std::vector<uint8_t> bits(static_cast<size_t>(bpr) * out_h, 0);
  for (int32_t y = 2; y <= h - 3; ++y) {
    bool c = false;
    // c is the colour of the current run and n its length. The start value of n does not affect
    // the bits: n is read only while c is true, and every change to black sets it to 1.
    int32_t n = 2;
    // The first pixel is compared with itself, so neither jump rule can fire on it.
    int32_t p = S(y, 2);
    // Rows narrower than 5 pixels have nothing to classify and stay white; at 5 pixels only x = 2
    // is visited.
    for (int32_t x = 2; x <= out_w - 3; ++x) {
      const int32_t v = S(y, x);
      bool black;
      bool restart = false;
      // The order of the rules counts: a pixel at or below the black level is black even when it
      // is 64 brighter than its left neighbour. The sudden drop of 96 applies to 8-bit pages only.
      if (v <= lv.black || (!four && v <= p - 96)) {
        black = true;
      } else if (v >= lv.white || v >= p + (four ? 4 : 64)) {
        black = false;
      } else {
        int32_t s9 = 0;
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx) s9 += grad[static_cast<size_t>(y + dy) * w + x + dx];
        // Inside a black run a quarter of the contrast is enough, so a stroke is not broken where
        // its edge weakens: 600 to start, 150 to go on. A contrast of 0 or less sends every pixel
        // that reaches this point down the edge branch.
        if (s9 >= contrast || (c && s9 >= contrast / 4)) {
          // Compares the pixel with the four pixels two steps away; it is black when it is no
          // brighter than their mean, a tie included. A 190 stroke on white gives 190 + 190 + 255
          // + 255 - 760 = 130, so black.
          const int32_t lp = S(y - 2, x) + S(y + 2, x) + S(y, x - 2) + S(y, x + 2) - 4 * v;
          black = lp >= 0;
          // A black edge pixel restarts the count even within a black run, so the limit of 8 is
          // measured from the last such pixel.
          restart = black;
        } else if (!c) {
          black = false;
        } else if (n < 8) {
          black = true;
        } else {
          black = !(v < p + (four ? 3 : 32));
        }
      }
      if (restart) {
        c = true;
        n = 1;
      } else if (black == c) {
        ++n;
      } else {
        c = black;
        n = 1;
      }
      // The largest x is out_w - 3, so the shifted bit ends at out_w - 1 and never falls into the
      // padding.
      const int32_t l = x + 2;
      if (black) bits[static_cast<size_t>(y - 2) * bpr + l / 8] |= static_cast<uint8_t>(0x80 >> (l % 8));
      p = v;
    }
  }
  return bits;
}

// A page of random strokes and blotches over a noisy light background, so
// that every rule is met many times.
Record RandomPage(int32_t w, int32_t h, int32_t bits, uint32_t seed) {
  Record r(w, h, bits, 200);
  std::mt19937 rng(seed);
  std::vector<uint8_t> g(static_cast<size_t>(w) * h);
  // Background values run from 170 to 249 and stroke values from 0 to 248, so the narrowing to a
  // byte loses nothing. The generator is reduced with % rather than through a distribution, so a
  // seed gives the same page with every standard library.
  for (auto& v : g) v = static_cast<uint8_t>(170 + rng() % 80);
  for (int32_t k = 0; k < w * h / 150; ++k) {
    const int32_t y = static_cast<int32_t>(rng() % h), x = static_cast<int32_t>(rng() % w);
    const int32_t len = 1 + static_cast<int32_t>(rng() % 25), level = static_cast<int32_t>(rng() % 230);
    const bool across = rng() & 1;
    for (int32_t i = 0; i < len; ++i) {
      const int32_t yy = across ? y : y + i, xx = across ? x + i : x;
      // Strokes that run over the right or bottom border are cut off there.
      if (yy < h && xx < w) g[static_cast<size_t>(yy) * w + xx] = static_cast<uint8_t>(level + rng() % 20);
    }
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t v = g[static_cast<size_t>(y) * w + x];
      if (bits == 4) r.Set4(y, x, v >> 4);
      else r.at(y, x) = v;
    }
  return r;
}

struct PlainCase {
  int32_t width, height, bits, contrast;
  uint32_t seed;
};

class EdgeDetectMatchesPlainTranscription : public ::testing::TestWithParam<PlainCase> {};

TEST_P(EdgeDetectMatchesPlainTranscription, BitForBit) {
  const PlainCase& c = GetParam();
  Record src = RandomPage(c.width, c.height, c.bits, c.seed);
  int32_t hist[16] = {};
  funcGetHistogram(src.rec(), 2, hist);
  // The levels come from the same function the binariser has for them, so a mismatch points at the
  // classification and not at the choice of levels.
  const EdgeLevels lv = ChooseEdgeLevels(hist, kPlain, c.bits == 4);
  int32_t rc;
  Record out = Binarise(src, c.contrast, kPlain, &rc);
  ASSERT_EQ(rc, 0);
  const std::vector<uint8_t> want = ReferenceClassify(src, 0, 0, c.contrast, lv);
  // Checked before the comparison because memcmp reads want.size() bytes from the output as well.
  ASSERT_EQ(want.size(), out.bpr() * static_cast<size_t>(out.rec()->height));
  EXPECT_EQ(0, std::memcmp(want.data(), out.rows(), want.size()));
}

// Besides ordinary pages, the list holds contrasts of 0 and below, widths of 5 to 9 with only a
// few classified columns, and a width of 1 where the result must be entirely white.
INSTANTIATE_TEST_SUITE_P(Pages, EdgeDetectMatchesPlainTranscription,
                         ::testing::Values(PlainCase{640, 200, 8, 600, 1}, PlainCase{641, 150, 8, 300, 2},
                                           PlainCase{333, 120, 8, 1000, 3}, PlainCase{300, 130, 8, 0, 4},
                                           PlainCase{300, 130, 8, -40, 5}, PlainCase{5, 120, 8, 600, 6},
                                           PlainCase{6, 120, 8, 600, 7}, PlainCase{9, 110, 8, 200, 8},
                                           PlainCase{1, 108, 8, 600, 9}, PlainCase{640, 200, 4, 600, 10},
                                           PlainCase{333, 121, 4, 250, 11}, PlainCase{7, 108, 4, 600, 12}));

TEST(EdgeDetect, TrimmedPageMatchesThePlainTranscription) {
  Record src = RandomPage(400, 140, 8, 77);
  src.Rect8(0, 0, 140, 37, 10);
  src.Rect8(0, 371, 140, 400, 10);
  int32_t hist[16] = {};
  // The histogram is taken over the untrimmed page, dark margins included; the levels must be
  // those of the whole page for the two results to agree.
  funcGetHistogram(src.rec(), 2, hist);
  const EdgeLevels lv = ChooseEdgeLevels(hist, kPlain, false);
  int32_t rc;
  Record out = Binarise(src, 500, kPlain | kEdgeTrimMargins, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(out.rec()->width, 400 - 37 - 29);
  const std::vector<uint8_t> want = ReferenceClassify(src, 37, 29, 500, lv);
  EXPECT_EQ(0, std::memcmp(want.data(), out.rows(), want.size()));
}

// ---- Density --------------------------------------------------------------

TEST(EdgeDetect, DensityRetryDarkensTheSideBandOfALightPage) {
  Record src(400, 120, 8, 200, 255);
  src.Rect8(0, 0, 120, 41, 110);  // light gray band: white at B = 96, black at 112
  int32_t rc;
  Record out = Binarise(src, 600, kPlain | kEdgeDensityRetry, &rc);
  ASSERT_EQ(rc, 0);
  const int32_t h = out.rec()->height;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < 50; ++x) {
      // At the first levels only the band's last column, source 40, is black: its gradient sum is
      // 3 * (145 + 145) = 870, while column 39 has 3 * 145 = 435 and misses 600. The retry fills
      // bits 2 to 42, but not in the last two rows, where bit 42 alone remains.
      const bool want = x == 42 || (y <= h - 3 && x >= 2 && x <= 42);
      ASSERT_EQ(out.Bit(y, x), want) << y << "," << x;
    }
  int32_t black = -1, total = -1;
  const int32_t percent = GetImageDensity(&black, &total);
  EXPECT_EQ(total, 116 * 50 * 8);
  // Bit 42 counts in all 116 rows, the other 40 columns in 114, together 4676 of 46400 bits, or 10
  // percent after integer division.
  EXPECT_EQ(black, 116 + 40 * 114);
  EXPECT_EQ(percent, black * 100 / total);
}

TEST(EdgeDetect, DensityRetryOnAWhitePageMarksNothing) {
  Record src(400, 120, 8, 200, 255);
  int32_t rc;
  Record out = Binarise(src, 600, 0x53 | kEdgeDensityRetry, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(BlackCount(out), 0);
  int32_t black = -1, total = -1;
  EXPECT_EQ(GetImageDensity(&black, &total), 0);
  EXPECT_EQ(black, 0);
  // The total still covers the whole output, 50 bytes in each of 116 rows, though nothing is
  // black.
  EXPECT_EQ(total, 116 * 50 * 8);
}

TEST(EdgeDetect, InnerDensityLeavesOutTheBorders) {
  Record src(400, 120, 8, 200, 255);
  src.Rect8(0, 200, 120, 201, 0);  // inside: counted
  src.Rect8(0, 20, 120, 21, 0);    // within 48 pixels of the left: not counted
  int32_t rc;
  Binarise(src, 600, kPlain | kEdgeInnerDensity, &rc);
  ASSERT_EQ(rc, 0);
  int32_t black = -1, total = -1;
  GetImageDensity(&black, &total);
  // Rows 48 to 83 of the 116 are counted, both ends included, which makes 36. With 48 columns off
  // either side the total is 36 * 304 = 10944, and the one stroke inside gives 36 black.
  const int32_t rows = (116 - 33) - 48 + 1;
  EXPECT_EQ(black, rows);
  EXPECT_EQ(total, rows * (400 - 96));
}

TEST(EdgeDetect, OverlappingCallsLeaveOneCallsPairOfCounters) {
  // Two pages of different sizes and inner densities, so that their pairs
  // differ in both counters: black from one page with the total of the
  // other is no page's pair. Both run at once many times while a third
  // thread reads the counters; every pair read must be one page's, or the
  // pair from before the runs.
  Record a(400, 120, 8, 200, 255);
  a.Rect8(0, 200, 120, 201, 0);
  Record b(320, 140, 8, 200, 255);
  b.Rect8(0, 150, 140, 153, 0);
  using Pair = std::pair<int32_t, int32_t>;
  auto measure = [](const Record* src) {
    Record out(src->rec()->width, src->rec()->height, 1);
    EXPECT_EQ(EdgeDetectBinarise(src->rec(), nullptr, 600, kPlain | kEdgeInnerDensity, out.rec(), Settings()), 0);
    int32_t black = -1, total = -1;
    GetImageDensity(&black, &total);
    return Pair{black, total};
  };
  // Measured one after the other before any thread starts, so each pair belongs to one page for
  // certain.
  const Pair pair_a = measure(&a);
  const Pair pair_b = measure(&b);
  EXPECT_EQ(pair_a, Pair((116 - 33 - 48 + 1), (116 - 33 - 48 + 1) * (400 - 96)));
  // 136 output rows leave 56 counted ones; three black columns give 168 and 224 columns give
  // 12544, against 36 and 10944 for the first page.
  EXPECT_EQ(pair_b, Pair(3 * (136 - 33 - 48 + 1), (136 - 33 - 48 + 1) * (320 - 96)));
  ASSERT_NE(pair_a.first, pair_b.first);
  ASSERT_NE(pair_a.second, pair_b.second);

  const Pair before{7, 1000};
  StoreImageDensity(before.first, before.second);
  // Set to 2 before the threads exist, so the reader cannot see 0 and stop before the runs have
  // begun.
  std::atomic<int> running{2};
  auto run = [&running](const Record* src) {
    for (int i = 0; i < 20; ++i) {
      Record out(src->rec()->width, src->rec()->height, 1);
      EdgeDetectBinarise(src->rec(), nullptr, 600, kPlain | kEdgeInnerDensity, out.rec(), Settings());
    }
    running.fetch_sub(1);
  };
  // Plain variables are enough: the reader thread alone writes them, and they are looked at after
  // its join.
  int64_t torn = 0;
  Pair first_torn{};
  std::thread reader([&] {
    while (running.load() > 0) {
      int32_t black = -1, total = -1;
      GetImageDensity(&black, &total);
      const Pair seen{black, total};
      // The increment is reached only for a pair that matches none of the three, so torn counts
      // those and first_torn keeps the first for the message.
      if (seen != pair_a && seen != pair_b && seen != before && torn++ == 0) first_torn = seen;
    }
  });
  std::thread t1(run, &a), t2(run, &b);
  t1.join();
  t2.join();
  reader.join();
  EXPECT_EQ(torn, 0) << "pairs of no page, the first " << first_torn.first << ", " << first_torn.second;
  int32_t black = -1, total = -1;
  GetImageDensity(&black, &total);
  // Whichever page finished last has left its pair; the starting pair is no longer acceptable
  // here.
  EXPECT_TRUE(Pair(black, total) == pair_a || Pair(black, total) == pair_b) << black << ", " << total;
}

TEST(GetImageDensity, AcceptsNullOutputs) {
  StoreImageDensity(5, 20);
  // 5 of 20 is 25 percent, returned even though neither counter is asked for.
  EXPECT_EQ(GetImageDensity(nullptr, nullptr), 25);
  StoreImageDensity(0, 0);
  int32_t black = -1, total = -1;
  // A total of 0 must give 0 percent rather than a division by zero.
  EXPECT_EQ(GetImageDensity(&black, &total), 0);
  EXPECT_EQ(black, 0);
  EXPECT_EQ(total, 0);
}

}  // namespace
}  // namespace vexa
