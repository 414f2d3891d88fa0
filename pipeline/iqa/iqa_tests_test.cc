#include "pipeline/iqa/iqa_tests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "micr/micr_records.h"
#include "micr/micr_state.h"
#include "pipeline/iqa/iqa_test_util.h"

namespace vexa {
namespace {

using iqatest::TestImage;

// ---------------------------------------------------------------------------
// Streaks, on a 1600 x 1400 page at 200 dpi. Horizontal lines keep off the
// rows the vertical pass samples (multiples of 100), vertical ones off the
// columns the horizontal pass samples, unless a case wants them found.

constexpr int kW = 1600, kH = 1400;

struct StreakCase {
  const char* name;
  void (*draw)(TestImage&);
  int32_t want;
};

void OneRuledLine(TestImage& img) { img.Line(40, 555, 1560, 555); }

void SixLongLevelLines(TestImage& img) {
  for (int i = 0; i < 6; ++i) img.Line(40, 210 + 30 * i, 1560, 210 + 30 * i);
}

// Five parallel lines at 10 % whose row ranges overlap: 7 pairs touch.
void OverlappingSlantedLines(TestImage& img) {
  for (int i = 0; i < 5; ++i) img.Line(250, 310 + 40 * i, 1250, 410 + 40 * i);
}

// Five level lines 19 rows apart (rows closer than that are skipped by
// the scan after a long trace): four close parallel pairs.
void CloseParallelLines(TestImage& img) {
  for (int i = 0; i < 5; ++i) img.Line(150, 410 + 19 * i, 1450, 410 + 19 * i);
}

// Three level lines above three short slanted ones, none close.
void LevelAndSlantedLines(TestImage& img) {
  for (int i = 0; i < 3; ++i) img.Line(150, 210 + 40 * i, 1250, 210 + 40 * i);
  for (int i = 0; i < 3; ++i) img.Line(150, 610 + 60 * i, 450, 640 + 60 * i);
}

// The vertical forms of the same: columns are rows turned.
void OverlappingLeaningVerticals(TestImage& img) {
  for (int i = 0; i < 6; ++i) img.Line(310 + 40 * i, 250, 370 + 40 * i, 850);
}

void CloseParallelVerticals(TestImage& img) {
  for (int i = 0; i < 5; ++i) img.Line(410 + 19 * i, 150, 410 + 19 * i, 750);
}

void FullHeightVerticalMid(TestImage& img) { img.Line(kW / 2 + 5, 0, kW / 2 + 5, kH - 1); }
void FullHeightVerticalNearEdge(TestImage& img) { img.Line(150, 0, 150, kH - 1); }

// 900 rows leaning 45 columns: 5 %.
void LongLeaningVertical(TestImage& img) { img.Line(805, 250, 850, 1150); }

// A full-height line broken by a 6-row gap: two traces that the vertical
// merge joins because the second starts within 9 rows and 2 columns of
// the first one's lower end.
void BrokenFullHeightVertical(TestImage& img) {
  img.Line(kW / 2 + 5, 0, kW / 2 + 5, 650);
  img.Line(kW / 2 + 5, 657, kW / 2 + 5, kH - 1);
}

// The same line broken, but the lower part 5 columns aside: no merge.
void OffsetBrokenVertical(TestImage& img) {
  img.Line(kW / 2 + 5, 0, kW / 2 + 5, 650);
  img.Line(kW / 2 + 10, 657, kW / 2 + 10, kH - 1);
}

// Dots every 20 columns along a row: the trace jumps no gap over 3, so no
// long trace.
void ScatteredDots(TestImage& img) {
  for (int x = 60; x < 1540; x += 20) img.Set(x, 333);
}

TEST(IQAFindStreaks, OneImagePerFlag) {
  const StreakCase cases[] = {
      {"blank", [](TestImage&) {}, 0},
      {"one ruled line", OneRuledLine, 0},
      {"dots", ScatteredDots, 0},
      {"six long level lines", SixLongLevelLines, kIQAStreakManyLong},
      {"overlapping slanted lines", OverlappingSlantedLines, kIQAStreakCrossing},
      {"close parallel lines", CloseParallelLines, kIQAStreakParallel},
      {"level and slanted lines", LevelAndSlantedLines, kIQAStreakMixedAngles},
      {"overlapping leaning verticals", OverlappingLeaningVerticals, kIQAStreakVerticalCrossing},
      {"close parallel verticals", CloseParallelVerticals, kIQAStreakVerticalParallel},
      {"full-height vertical mid-page", FullHeightVerticalMid, kIQAStreakFullHeight},
      {"full-height vertical 150 from the edge", FullHeightVerticalNearEdge, 0},
      {"long leaning vertical", LongLeaningVertical, kIQAStreakLeaning},
      {"broken full-height vertical", BrokenFullHeightVertical, kIQAStreakFullHeight},
      {"offset broken vertical", OffsetBrokenVertical, 0},
  };
  for (const StreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage img(kW, kH);
    c.draw(img);
    EXPECT_EQ(IQAFindStreaks(img.get()), c.want);
  }
}

TEST(IQAFindStreaks, DropsATraceWhoseProbesFindWhite) {
  // Five long level lines and a sixth: solid, it makes six lines longer
  // than half the width (0x1); made of 5-pixel dashes 3 apart, the trace
  // jumps the gaps, but a probe point that falls into a gap sees white
  // over its 9 rows and the trace is dropped.
  for (const bool dashed : {false, true}) {
    SCOPED_TRACE(dashed ? "dashed" : "solid");
    TestImage img(kW, kH);
    for (int i = 0; i < 5; ++i) img.Line(40, 810 + 30 * i, 1560, 810 + 30 * i);
    if (dashed) {
      for (int x = 50; x < 1550; x += 8) img.Fill(x, 555, x + 4, 555);
    } else {
      img.Fill(50, 555, 1546, 555);
    }
    EXPECT_EQ(IQAFindStreaks(img.get()), dashed ? 0 : kIQAStreakManyLong);
  }
}

TEST(IQAFindStreaks, SmallImagesFindNothing) {
  for (const int size : {8, 64, 200}) {
    TestImage img(size, size);
    img.Fill(0, 0, size - 1, size - 1);
    EXPECT_EQ(IQAFindStreaks(img.get()), 0) << size;
  }
  IQAImage empty{};
  EXPECT_EQ(IQAFindStreaks(&empty), 0);
}

// ---------------------------------------------------------------------------
// Dark regions at 200 dpi: blobs are (100, 100, width, height), bands
// (600, 50, width, 200).

int32_t Blobs(TestImage& img) {
  return IQACountDarkRegions(100, 100, img.ref().IQAWidth, img.ref().IQAHeight, img.get());
}
int32_t Bands(TestImage& img) { return IQACountDarkRegions(600, 50, img.ref().IQAWidth, 200, img.get()); }

TEST(IQACountDarkRegions, Cases) {
  struct Case {
    const char* name;
    void (*draw)(TestImage&);
    int32_t blobs, bands;
  };
  const Case cases[] = {
      {"blank", [](TestImage&) {}, 0, 0},
      {"0.75-inch square", [](TestImage& i) { i.Fill(300, 300, 449, 449); }, 1, 0},
      {"two squares far apart", [](TestImage& i) { i.Fill(300, 300, 449, 449), i.Fill(300, 700, 449, 849); }, 2, 0},
      // After the first square the top limit is its bottom row (449) and the
      // scan goes on at row 450: the square beside it, rows 420 to 529, can
      // grow up only to row 450 and is 79 rows tall.
      {"a square beside the first, lower",
       [](TestImage& i) { i.Fill(300, 300, 449, 449), i.Fill(800, 420, 950, 529); }, 1, 0},
      // The same square wholly beside the first is never reached again.
      {"a square level with the first",
       [](TestImage& i) { i.Fill(300, 300, 449, 449), i.Fill(800, 300, 949, 449); }, 1, 0},
      {"too small", [](TestImage& i) { i.Fill(300, 300, 380, 380); }, 0, 0},
      // A hollow frame: the box is not half black, so its sides never grow.
      {"hollow frame",
       [](TestImage& i) {
         i.Fill(300, 300, 500, 303), i.Fill(300, 497, 500, 500), i.Fill(300, 300, 303, 500), i.Fill(497, 300, 500, 500);
       },
       0, 0},
      // A 3.5 x 0.3-inch band: diagonal growth stops at the band's height
      // and side growth needs a box wider than 300, so it is not counted.
      {"3.5 x 0.3-inch band", [](TestImage& i) { i.Fill(200, 400, 899, 459); }, 0, 0},
      // A page-wide band an inch tall is a blob (it is half an inch tall),
      // and still no band: no box grows wider than the band is tall before
      // it is counted or stops.
      {"page-wide 1-inch band", [](TestImage& i) { i.Fill(100, 400, 1400, 599); }, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage img(1600, 1000);
    c.draw(img);
    EXPECT_EQ(Blobs(img), c.blobs);
    EXPECT_EQ(Bands(img), c.bands);
  }
}

TEST(IQACountDarkRegions, MinimaBelowOneAndMaxima) {
  TestImage img(400, 400);
  img.Fill(100, 100, 109, 109);
  // Minimum 0 counts as 4: a 10 x 10 square is a region; the steps of 2
  // move the scan on.
  EXPECT_EQ(IQACountDarkRegions(0, 0, 400, 400, img.get()), 1);
  EXPECT_EQ(IQACountDarkRegions(-3, 1, 400, 400, img.get()), 1);
  // Minimum 1: half of it is 0, the scan still advances.
  EXPECT_EQ(IQACountDarkRegions(1, 1, 400, 400, img.get()), 1);
  // The box must stay below the maxima.
  EXPECT_EQ(IQACountDarkRegions(4, 4, 9, 400, img.get()), 0);
  EXPECT_EQ(IQACountDarkRegions(4, 4, 10, 10, img.get()), 1);
  IQAImage empty{};
  EXPECT_EQ(IQACountDarkRegions(4, 4, 10, 10, &empty), 0);
}

// ---------------------------------------------------------------------------
// Endorsement: a rear image 1600 x 600, band from row 100 to 400.

TEST(VerifyEndorsement, CharacterAndLinePasses) {
  struct Case {
    const char* name;
    void (*draw)(TestImage&);
    int32_t want;
  };
  const Case cases[] = {
      {"blank band", [](TestImage&) {}, 0},
      {"eight characters",
       [](TestImage& i) {
         const int heights[8] = {11, 24, 20, 15, 21, 12, 18, 22};
         const int widths[8] = {4, 24, 10, 6, 12, 20, 8, 15};
         int x = 300;
         for (int k = 0; k < 8; ++k) {
           i.Fill(x, 200, x + widths[k] - 1, 200 + heights[k] - 1);
           x += widths[k] + 6;
         }
       },
       8},
      {"seven characters",
       [](TestImage& i) {
         for (int k = 0; k < 7; ++k) i.Fill(300 + 20 * k, 200, 309 + 20 * k, 219);
       },
       0},
      {"characters too short",
       [](TestImage& i) {
         for (int k = 0; k < 8; ++k) i.Fill(300 + 20 * k, 200, 309 + 20 * k, 208);  // 8 rows: below 21 / 2
       },
       0},
      // 21 rows, black span 400 on the sampled columns: 400 / 25 = 16.
      {"solid bar", [](TestImage& i) { i.Fill(50, 250, 450, 270); }, 16},
      {"bar too thin for a line", [](TestImage& i) { i.Fill(50, 250, 450, 260); }, 0},
      {"bar too short for 8", [](TestImage& i) { i.Fill(50, 250, 230, 270); }, 0},
      {"characters outside the band",
       [](TestImage& i) {
         for (int k = 0; k < 8; ++k) i.Fill(300 + 20 * k, 450, 309 + 20 * k, 469);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage img(1600, 600);
    c.draw(img);
    EXPECT_EQ(VerifyEndorsement(100, 400, 21, 8, img.get()), c.want);
  }
}

TEST(VerifyEndorsement, TheBandIsClippedToTheImage) {
  TestImage img(1600, 300);
  for (int k = 0; k < 8; ++k) img.Fill(300 + 20 * k, 0, 309 + 20 * k, 19);
  for (int k = 0; k < 8; ++k) img.Fill(800 + 20 * k, 279, 809 + 20 * k, 299);
  EXPECT_EQ(VerifyEndorsement(-1000, 50, 21, 8, img.get()), 8);
  EXPECT_EQ(VerifyEndorsement(250, 5000, 21, 8, img.get()), 8);
  EXPECT_EQ(VerifyEndorsement(INT32_MIN, INT32_MAX, 21, 16, img.get()), 16);
  // A height that gives no positive limit finds nothing.
  EXPECT_EQ(VerifyEndorsement(0, 300, -4, 8, img.get()), 0);
  EXPECT_EQ(VerifyEndorsement(0, 300, INT32_MIN, 8, img.get()), 0);
  IQAImage empty{};
  EXPECT_EQ(VerifyEndorsement(0, 300, 21, 8, &empty), 0);
}

// ---------------------------------------------------------------------------
// Code-line quality

class VerifyMICRQualityTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetMicrVerifyStateForTest(); }
  static void SetFlags(uint32_t flags) { GetMicrState().verify_flags.store(flags); }
};

TEST_F(VerifyMICRQualityTest, EveryStepAtItsFlags) {
  struct Case {
    const char* name;
    uint32_t flags;
    const char* line;
    const char* optical;
    const char* conf;
    int32_t want;
  };
  const char* line = ":123456789: 0123<";
  const char* opt = ":123456789: 0123<";
  const Case cases[] = {
      {"seven characters", 0, "1234567", "1234567", "4444444", 1},
      {"magnetic error, 2 rejects", kMicrFlagMagError, ":1234@6789: 01@3<", opt, "44444444444444444", 2},
      {"magnetic error, 3 rejects", kMicrFlagMagError, ":1234@6789: 0@@3<", opt, "44444444444444444", 1},
      {"magnetic error, no reject", kMicrFlagMagError, line, opt, "44444444444444444", 2},
      {"a reject left", kMicrFlagIdentical, ":1234@6789: 0123<", opt, "99999999999999999", 1},
      {"conflict", kMicrFlagConflict | kMicrFlagIdentical, line, opt, "99999999999999999", 3},
      {"identical, all confident", kMicrFlagIdentical, line, opt, "55555555555555555", 10},
      {"identical, two weak", kMicrFlagIdentical, line, opt, "55515555505555555", 10},
      {"identical, three weak", kMicrFlagIdentical, line, opt, "55515555505555155", 9},
      // '2' counts as weak only where the optical read has no blank.
      {"identical, '2' at blanks", kMicrFlagIdentical, line, opt, "55555555555222555", 10},
      {"identical, '2' elsewhere", kMicrFlagIdentical, line, opt, "22255555555555555", 9},
      {"corrected, confident", 0, line, opt, "44444444444444444", 8},
      {"transit added and optical short", kMicrFlagTransitAdded | kMicrFlagOpticalShort, line, opt,
       "44444444444444444", 5},
      {"fill and substitution", kMicrFlagRejectFilled | kMicrFlagSubstitution, line, opt, "44444444444444444", 6},
      // Four digits at or below '2' (one below counts twice): 6 / 4 = 1.
      {"low digits", 0, line, opt, "44414422444444444", 7},
      {"never below 4", kMicrFlagTransitAdded | kMicrFlagRejectFilled | kMicrFlagSubstitution | kMicrFlagOpticalShort,
       line, opt, "00000000000000000", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetFlags(c.flags);
    EXPECT_EQ(VerifyMICRQuality(c.line, c.optical, c.conf), c.want);
    EXPECT_EQ(GetMicrState().verify_flags.load(), c.flags);  // read, never changed
  }
}

TEST_F(VerifyMICRQualityTest, MissingTextsRateOne) {
  SetFlags(kMicrFlagIdentical);
  EXPECT_EQ(VerifyMICRQuality(nullptr, "12345678", "44444444"), 1);
  EXPECT_EQ(VerifyMICRQuality("12345678", nullptr, "44444444"), 1);
  EXPECT_EQ(VerifyMICRQuality("12345678", "12345678", nullptr), 1);
  EXPECT_EQ(VerifyMICRQuality("12345678", "", ""), 10);
}

// ---------------------------------------------------------------------------
// The image tests change nothing, and share nothing between threads.

void DrawBusyPage(TestImage& img) {
  OverlappingSlantedLines(img);
  FullHeightVerticalMid(img);
  img.Fill(300, 900, 449, 1049);
  img.Fill(200, 1200, 899, 1259);
  for (int k = 0; k < 8; ++k) img.Fill(1000 + 20 * k, 1150, 1009 + 20 * k, 1169);
}

struct Results {
  int32_t streaks, blobs, bands, endorsement;
  bool operator==(const Results&) const = default;
};

Results RunAll(TestImage& img) {
  return {IQAFindStreaks(img.get()), Blobs(img), Bands(img), VerifyEndorsement(1100, 1300, 21, 8, img.get())};
}

TEST(IQAContentTests, ChangeNoPixel) {
  TestImage img(kW, kH);
  DrawBusyPage(img);
  const std::vector<uint8_t> before = img.Rows();
  const Results r = RunAll(img);
  EXPECT_EQ(img.Rows(), before);
  EXPECT_NE(r.streaks, 0);
  EXPECT_EQ(r.blobs, 1);
  EXPECT_EQ(r.endorsement, 8);
}

TEST(IQAContentTests, FrontAndRearOnTwoThreadsAsOneAfterTheOther) {
  TestImage front(kW, kH), rear(kW, kH);
  DrawBusyPage(front);
  LongLeaningVertical(rear);
  rear.Fill(300, 300, 449, 449);
  const Results front_alone = RunAll(front);
  const Results rear_alone = RunAll(rear);
  Results front_threaded{}, rear_threaded{};
  std::thread a([&] { front_threaded = RunAll(front); });
  std::thread b([&] { rear_threaded = RunAll(rear); });
  a.join();
  b.join();
  EXPECT_EQ(front_threaded, front_alone);
  EXPECT_EQ(rear_threaded, rear_alone);
}

}  // namespace
}  // namespace vexa
