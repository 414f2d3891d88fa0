// The white zone's levels, sample window and binarisation on small
// synthetic fronts.
#include "pipeline/white_zone.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/param_tables.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "vexa/params.h"

namespace vexa {
namespace {

// Owns header and pixels in one buffer; the pointer from get() holds until bytes is reallocated.
struct Record {
  std::vector<uint8_t> bytes;
  ImageRecord* get() { return reinterpret_cast<ImageRecord*>(bytes.data()); }
};
Record Make(int16_t w, int16_t h, int16_t bits, uint8_t fill) {
  Record r;
  // Rows are rounded up to whole bytes: 400 pixels take 50 bytes at 1 bit, 200 at 4 bits and 1200
  // at 24.
  const size_t row = bits == 1 ? (w + 7) / 8 : bits == 4 ? (w + 1) / 2 : static_cast<size_t>(w) * (bits / 8);
  r.bytes.assign(8 + row * h, fill);
  ImageRecord* p = r.get();
  p->width = w;
  p->height = h;
  p->bits = bits;
  p->resolution = 200;
  return r;
}
uint8_t& Gray(Record& r, int x, int y) { return ImageRecordRows(r.get())[y * r.get()->width + x]; }
// A set bit is black, with the leftmost pixel in the highest bit, as WhiteZoneAt writes them.
bool Black(Record& r, int x, int y) {
  const int stride = (r.get()->width + 7) / 8;
  return ImageRecordRows(r.get())[y * stride + x / 8] & (0x80 >> (x % 8));
}

TEST(WhiteZone, ThresholdOfTheLevels) {
  // Only the first pair lies 64 or more apart and takes the weighted form; the two pairs 63 apart
  // sit just under the limit.
  struct Case {
    int32_t white, black, want;
  } cases[] = {{240, 64, 196}, {120, 64, 116}, {127, 64, 123}, {200, 137, 196}};
  for (const Case& c : cases) EXPECT_EQ(WhiteZoneThreshold(c.white, c.black), c.want) << c.white << " " << c.black;
}

TEST(WhiteZone, SampleWindowByZoneWidth) {
  Record gray = Make(800, 400, 8, 200), bitonal = Make(800, 400, 1, 0);
  // At 20 pixels per tenth the first zone is 200 to 240, under 64 wide, and loses 8 columns a
  // side; the others start 32 left of their centres, 300 and 400.
  struct Case {
    int32_t left, right;  // tenths of an inch at 200 dpi
    int32_t want_left, want_columns;
  } cases[] = {{10, 12, 208, 24}, {10, 20, 268, 64}, {0, 40, 368, 64}};
  for (const Case& c : cases) {
    const WhiteZonePlan p = PlanWhiteZone(gray.get(), bitonal.get(), c.left, 2, c.right, 10, 0, 1);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.sampleLeft, c.want_left) << c.left;
    EXPECT_EQ(p.sampleRight - p.sampleLeft, c.want_columns) << c.left;
    EXPECT_EQ(p.sampleTop, (3 * 40 + 200) / 4);
    EXPECT_EQ(p.sampleBottom, (40 + 3 * 200) / 4);
    EXPECT_EQ(p.background, 200);
  }
}

TEST(WhiteZone, PeakAboveTheMeanGivesWhite240AndBlackBelowThePeak) {
  // Columns alternating in groups of five: three at 250, two at 125 (mean 200).
  Record gray = Make(400, 400, 8, 0), bitonal = Make(400, 400, 1, 0);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 400; ++x) Gray(gray, x, y) = (x % 5) < 3 ? 250 : 125;
  // Level 125 fills about two fifths of the measured pixels, well over the 2 % for black, so black
  // stops at 126. White becomes the peak of 250 and is then capped at 240.
  const WhiteZonePlan p = PlanWhiteZone(gray.get(), bitonal.get(), 0, 0, 20, 20, 0, 1);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.peak, 250);
  EXPECT_EQ(p.mean, 200);
  EXPECT_EQ(p.white, 240);
  EXPECT_EQ(p.black, 126);
  EXPECT_EQ(p.threshold, (3 * 240 + 126) / 4);
}

TEST(WhiteZone, ZoneAllBlackStopsTheWhiteLevelAtZero) {
  Record gray = Make(400, 400, 8, 0), bitonal = Make(400, 400, 1, 0);
  // The highest level is 0, so neither level loop runs, and black is raised from 0 to 64
  // afterwards.
  const WhiteZonePlan p = PlanWhiteZone(gray.get(), bitonal.get(), 0, 0, 20, 20, 0, 1);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.white, 0);
  EXPECT_EQ(p.black, 64);
}

TEST(WhiteZone, BorderSearchOfAOneRowZoneStaysInTheImage) {
  // A one-row gray front at the end of a larger buffer whose bytes before
  // it look like a half-dark row: a downward search starting above the
  // zone's first row would count them, find the zone's row dark enough and
  // end the zone there, leaving nothing to binarise.
  constexpr size_t kBefore = 1000;
  std::vector<uint8_t> buffer(kBefore + 8 + 200, 0);
  for (size_t i = 0; i < kBefore; ++i) buffer[i] = i % 2 ? 255 : 0;
  auto* gray = reinterpret_cast<ImageRecord*>(buffer.data() + kBefore);
  gray->width = 200;
  gray->height = 1;
  gray->bits = 8;
  gray->resolution = 200;
  Record bitonal = Make(200, 1, 1, 0);
  // Rows 0 to 1 give a sample window from 0 to 0, which has no rows, so option 0x1 starts no
  // search.
  const WhiteZonePlan p = PlanWhiteZone(gray, bitonal.get(), 0, 0, 10, 1, 0x1, 1);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.top, 0);
  EXPECT_EQ(p.bottom, 1);
  EXPECT_EQ(WhiteZoneAt(gray, bitonal.get(), 0, 0, 10, 1, 8, 0x1, 1), 0);
  // White is 0 and black 64, so each pixel is clamped to 64 and counts as black.
  for (int x = 0; x < 200; ++x) EXPECT_TRUE(Black(bitonal, x, 0)) << x;
}

class WhiteZoneImage : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCurrentScannerType(610);
    SetCurrentScannerModel(kQV630);
    Set(167, kQV630);
    Set(6, 2);  // stored form of 200 dpi
    // Set writes the stored form, while WhiteZone reads the converted one. If this did not give 1,
    // the tests that expect an unchanged front could pass for the wrong reason.
    ASSERT_EQ(VEXAGetParam(6), 1);
  }
  static void Set(int32_t id, int32_t value) { FindParamEntry(id)->iValue.store(value); }
  testing_support::ParamStateReset params_;
};

TEST_F(WhiteZoneImage, IsolatedBlackPixelGoesTouchingPairStays) {
  // A light zone with a dark text block, one lone dark pixel and a pair.
  Record gray = Make(400, 400, 8, 230), bitonal = Make(400, 400, 1, 0xFF);
  for (int y = 100; y < 140; ++y)
    for (int x = 100; x < 300; ++x) Gray(gray, x, y) = 100;
  // All three are set black in the first pass; only the neighbour test of the second tells them
  // apart.
  Gray(gray, 250, 250) = 0;
  Gray(gray, 150, 300) = 0;
  Gray(gray, 151, 300) = 0;
  EXPECT_EQ(WhiteZone(gray.get(), bitonal.get(), 0, 0, 20, 20, 8, 0), 0);
  EXPECT_FALSE(Black(bitonal, 250, 250));
  EXPECT_TRUE(Black(bitonal, 150, 300));
  EXPECT_TRUE(Black(bitonal, 151, 300));
  // The block at 100 is more than 2 % of the measured pixels, so black becomes 101 and the block
  // needs no contrast test.
  EXPECT_TRUE(Black(bitonal, 200, 120));
  EXPECT_FALSE(Black(bitonal, 50, 50));
  EXPECT_FALSE(Black(bitonal, 350, 380));
}

TEST_F(WhiteZoneImage, OtherResolutionOrDepthLeavesTheFront) {
  // The first two cases change the resolution; the last two keep 200 dpi and fail on the gray
  // depth.
  struct Case {
    int32_t resolution_code;
    int16_t gray_bits;
  } cases[] = {{5, 8}, {0, 8}, {2, 4}, {2, 24}};  // stored resolution codes
  for (const Case& c : cases) {
    Set(6, c.resolution_code);
    Record gray = Make(400, 400, c.gray_bits, 230), bitonal = Make(400, 400, 1, 0xFF);
    const std::vector<uint8_t> before = bitonal.bytes;
    EXPECT_EQ(WhiteZone(gray.get(), bitonal.get(), 0, 0, 20, 20, 8, 0), 0);
    EXPECT_EQ(bitonal.bytes, before) << c.resolution_code << " " << c.gray_bits;
  }
}

TEST_F(WhiteZoneImage, ZoneOutsideTheImageChangesNothing) {
  // In pixels: left 400 is past column 399, left is negative, right equals left, top 420 exceeds
  // the height of 400, bottom equals top.
  struct Case {
    int32_t left, top, right, bottom;
  } cases[] = {{20, 0, 30, 10}, {-1, 0, 10, 10}, {5, 0, 5, 10}, {0, 21, 10, 30}, {0, 10, 10, 10}};
  for (const Case& c : cases) {
    Record gray = Make(400, 400, 8, 230), bitonal = Make(400, 400, 1, 0xFF);
    const std::vector<uint8_t> before = bitonal.bytes;
    EXPECT_EQ(WhiteZone(gray.get(), bitonal.get(), c.left, c.top, c.right, c.bottom, 8, 0), 0);
    EXPECT_EQ(bitonal.bytes, before) << c.left << " " << c.top;
  }
}

TEST_F(WhiteZoneImage, SmallerGrayImageBoundsTheZone) {
  Record gray = Make(200, 200, 8, 230), bitonal = Make(400, 400, 1, 0xFF);
  for (int y = 60; y < 80; ++y)
    for (int x = 60; x < 160; ++x) Gray(gray, x, y) = 100;
  EXPECT_EQ(WhiteZone(gray.get(), bitonal.get(), 0, 0, 20, 20, 8, 0), 0);
  EXPECT_TRUE(Black(bitonal, 100, 70));
  EXPECT_FALSE(Black(bitonal, 100, 100));
  // The zone is cut to the gray front's 200 by 200 pixels, so this one keeps its starting black.
  EXPECT_TRUE(Black(bitonal, 300, 300));
}

}  // namespace
}  // namespace vexa
