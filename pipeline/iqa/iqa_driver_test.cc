/*
 * Draws black shapes on small white images, runs them through the whole driver or one geometric
 * test, and compares slots, failure bits and pixels with values worked out from the drawing. A
 * driver run releases the image's pixels, so a second run needs a fresh TestImage, while the
 * geometric functions called directly leave the image usable for further checks. Slots prefilled
 * with 77 tell a written zero from a slot left alone. The standard size table outlives a single
 * call and is shared by the tests, so the fixture empties it around each one.
 */
#include "pipeline/iqa/iqa_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "micr/ocr_test_util.h"
#include "pipeline/iqa/iqa_test_util.h"
#include "vexa/iqa.h"

namespace vexa {
namespace {

using iqatest::TestImage;

// Runs the driver measuring only, with the limits of the front tries.
int32_t RunDriver(TestImage& img, int32_t tests, int32_t* slots, int32_t update = 0, ImageRecord* record = nullptr,
            const char* name = nullptr, int32_t specs = 1200, int32_t mmq = 5, int32_t corner = 60) {
  // The text band (rows 100 to 200), character height 21 and 8 expected characters are the same
  // for each run, so a test varies only what the parameters expose. The call consumes img: read
  // its pixels or call a geometric function before this, not after.
  return TestIQADocument(update, record, name, tests, specs, mmq, corner, "", "", "", 100, 200, 21, 8, slots,
                         img.get());
}

// Empties the size table before and after each test. An entry left behind would let the size test
// pass where a case relies on it failing, as the whitening and every-failure tests do.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { SetStandardCheckSizeTable(0, nullptr, nullptr, 0); }
  void TearDown() override { SetStandardCheckSizeTable(0, nullptr, nullptr, 0); }
};

TEST_F(DriverTest, AWhiteImageToItsEdgesPassesEveryGeometricTest) {
  TestImage img(800, 400);
  int32_t s[32];
  std::fill(s, s + 32, 77);
  EXPECT_EQ(RunDriver(img, 0x1 | 0x40 | 0x80 | 0x100 | 0x2000000, s), 0);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[3], 0);
  for (int i = 4; i <= 7; ++i) EXPECT_EQ(s[i], 0) << i;
  EXPECT_EQ(s[8], 0);
  EXPECT_EQ(s[10], 0);
  EXPECT_EQ(s[26], 0);
  EXPECT_EQ(img.get()->data, nullptr);  // consumed
}

// Separates slots zeroed on every run (0 to 20, 25, 28) from slots written only under a condition.
// The size slots need a resolution, so the case with 0 dpi keeps 77 there; slot 27 follows test
// 0x400; slot 26 reads -1 when the double-edge test is not selected, since 0 would mean an even
// edge.
TEST_F(DriverTest, SlotsZeroedWrittenAndLeftAlone) {
  struct Case {
    int32_t tests;
    int32_t dpi;
    bool size_slots;   // 23, 24 written
    bool endorsement;  // 27 written
  };
  for (const Case c : {Case{0, 200, true, false}, Case{0x400, 200, true, true}, Case{0x400, 0, false, true},
                       Case{0x2000000, 240, true, false}}) {
    SCOPED_TRACE(c.tests);
    TestImage img(400, 300, c.dpi);
    int32_t s[32];
    std::fill(s, s + 32, 77);
    RunDriver(img, c.tests, s);
    for (int i = 0; i <= 20; ++i) EXPECT_EQ(s[i], 0) << i;
    for (const int i : {21, 22, 29, 30, 31}) EXPECT_EQ(s[i], 77) << i;
    EXPECT_EQ(s[25], 0);
    EXPECT_EQ(s[28], 0);
    EXPECT_EQ(s[27], c.endorsement ? 0 : 77);
    if (c.size_slots) {
      // Width and height in tenths of an inch share one slot, width in the upper part. At 200 dpi
      // this is 20 * 256 + 15 = 5135; at 240 dpi both divisions truncate, giving 16 * 256 + 12 =
      // 4108.
      EXPECT_EQ(s[23], (400 * 10 / c.dpi) * 256 + 300 * 10 / c.dpi);
      EXPECT_EQ(s[24], c.dpi);
    } else {
      EXPECT_EQ(s[23], 77);
      EXPECT_EQ(s[24], 77);
    }
    EXPECT_EQ(s[26], (c.tests & 0x2000000) ? 0 : -1);
  }
}

TEST_F(DriverTest, AutoCropMargins) {
  struct Case {
    const char* name;
    int left, right;     // black border widths
    int long_row;        // a sample row whose left run is 150 (-1 none)
    int32_t slot0;
    int32_t width_after;
  };
  // Sides go in whole bytes, so a 12-pixel left run removes 8 and a 20-pixel run 16. The right run
  // is measured from 8 pixels inside the edge: a 6-pixel border is not seen at all, and a 30-pixel
  // one counts as 22 and removes 16, leaving 400 - 32 = 368. In the second case row 64 is a sample
  // row, and its 150-pixel run cancels the left crop.
  const Case cases[] = {
      {"12 left, 6 right", 12, 6, -1, 8, 392},
      {"a run of 100 cancels the left", 12, 0, 64, 0, 400},
      {"8 or less is nothing", 8, 0, -1, 0, 400},
      {"20 left, 30 right", 20, 30, -1, 16 + 16, 368},  // right counts from width - 8: 22
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage img(400, 300);
    if (c.left) img.Fill(0, 0, c.left - 1, 299);
    if (c.right) img.Fill(400 - c.right, 0, 399, 299);
    if (c.long_row >= 0) img.Fill(0, c.long_row, 149, c.long_row);
    IQAImage* i = img.get();
    EXPECT_EQ(IQAAutoCrop(i), c.slot0);
    EXPECT_EQ(i->IQAWidth, c.width_after);
    EXPECT_EQ(i->bytesPerRow, c.width_after / 8);
  }
}

// Shows that the crop runs before the corner test. Uncropped, the diagonal leaves the border at
// (20, 20), so the run is 20. After 16 columns and 12 rows go, only 4 black columns remain, and a
// run of 4 is under the threshold of more than 8, so the slot is 0.
TEST_F(DriverTest, AutoCropMovesRowsAndLaterTestsSeeTheCroppedImage) {
  TestImage img(400, 300);
  img.Fill(0, 0, 19, 299);    // 20 px left border: whole bytes 16 go
  img.Fill(0, 0, 399, 11);    // 12 rows at the top
  img.Fill(100, 100, 199, 100);
  int32_t s[32] = {};
  // Without the crop, the top-left corner walk runs into the border.
  TestImage plain(400, 300);
  plain.Fill(0, 0, 19, 299);
  plain.Fill(0, 0, 399, 11);
  RunDriver(plain, 0x80, s);
  EXPECT_EQ(s[4], 20);
  EXPECT_EQ(RunDriver(img, 0x1 | 0x80, s), 0x1);
  EXPECT_EQ(s[0], 12 + 16);
  EXPECT_EQ(s[4], 0);
}

TEST_F(DriverTest, CropInPlaceKeepsThePixels) {
  TestImage img(400, 300);
  img.Fill(0, 0, 19, 299);
  img.Fill(0, 0, 399, 11);
  img.Fill(100, 100, 199, 100);
  ASSERT_EQ(IQAAutoCrop(img.get()), 28);
  const IQAImage& i = img.ref();
  ASSERT_EQ(i.IQAWidth, 384);
  ASSERT_EQ(i.IQAHeight, 288);
  for (int y = 0; y < 288; ++y)
    for (int x = 0; x < 384; ++x) {
      const int ox = x + 16, oy = y + 12;
      // The expectation is written in the coordinates of the uncropped image. Four border columns
      // survive because 20 is not a whole number of bytes, and the line at row 100 must turn up at
      // row 88, columns 84 to 183. A wrong row stride or a missed byte shift would break this at
      // the first displaced pixel.
      const bool want = ox < 20 || (oy == 100 && ox >= 100 && ox <= 199);
      ASSERT_EQ(img.Get(x, y), want) << x << "," << y;
    }
}

// When several speckle bits are set, only one cleaning is done. In the 0x12 case a dash of 4 is
// erased, which 0x2 alone could not do since it leaves even a 2 x 1 dot, so 0x10 must have been
// chosen. Test 0x4 takes a 3 x 3 dot only in the case that has both an update and 300 dpi.
TEST_F(DriverTest, OneSpeckleTestRuns) {
  struct Case {
    const char* name;
    int32_t tests, update, dpi;
    int dot_w, dot_h;
    int32_t erased;
  };
  const Case cases[] = {
      {"3x3 with 0x8", 0x8, 0, 200, 3, 3, 9},
      {"3x3 survives 0x4", 0x4, 0, 200, 3, 3, 0},
      {"3x3 with 0x4, update, 300 dpi", 0x4, 1, 300, 3, 3, 9},
      {"3x3 with 0x4, no update, 300 dpi", 0x4, 0, 300, 3, 3, 0},
      {"dash of 4 with 0x10", 0x10, 0, 200, 4, 1, 4},
      {"dash of 5 stays with 0x10", 0x10, 0, 200, 5, 1, 0},
      {"0x10 before 0x2", 0x12, 0, 200, 4, 1, 4},
      {"1x1 with 0x2", 0x2, 0, 200, 1, 1, 1},
      {"2x1 survives 0x2", 0x2, 0, 200, 2, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage img(800, 600, c.dpi);
    img.Fill(300, 300, 300 + c.dot_w - 1, 300 + c.dot_h - 1);
    int32_t s[32] = {};
    // The limit of 5 falls between the areas used: erasing 9 pixels fails the test, erasing 4 or 1
    // does not.
    const int32_t failures = RunDriver(img, c.tests, s, c.update, nullptr, nullptr, /*specs=*/5);
    EXPECT_EQ(s[1], c.erased);
    EXPECT_EQ(s[28], c.erased);  // the dot lies in the centre zone
    EXPECT_EQ(failures, c.erased >= 5 ? 0x2 : 0);
  }
}

TEST_F(DriverTest, CleanDocumentBoxesAndMargins) {
  TestImage img(800, 600);
  img.Fill(10, 10, 11, 11);     // outside the centre zone; inside the 200-dpi margin
  img.Fill(300, 300, 301, 300); // centre
  img.Fill(500, 400, 540, 400); // a long dash: not a speckle
  // The 2 x 2 dot gives 4 and the 2 x 1 dot 2. Only the second lies in the centre zone, so the
  // centre count is 2 although 6 pixels were erased.
  EXPECT_EQ(CleanDocument(3, 3, 0, img.get()), 4 + 2);
  EXPECT_EQ(img.ref().centreSpeckles, 2);
  EXPECT_FALSE(img.Get(10, 10));
  EXPECT_TRUE(img.Get(520, 400));
  TestImage margin(800, 600);
  margin.Fill(10, 10, 11, 11);
  EXPECT_EQ(CleanDocument(3, 3, 1, margin.get()), 0);
  EXPECT_TRUE(margin.Get(10, 10));
  // The dot is still in the image and the margin is off, so a valid limit would erase it; the 0
  // comes from the limit check.
  EXPECT_EQ(CleanDocument(0, 3, 0, margin.get()), 0);
  EXPECT_EQ(CleanDocument(11, 3, 0, margin.get()), 0);
}

TEST_F(DriverTest, StandardSizeTable) {
  TestImage img(1200, 550);  // 6.0 x 2.75 inches
  int32_t s[32] = {};
  EXPECT_EQ(RunDriver(img, 0x20, s), 0x20);
  EXPECT_EQ(s[2], -1);
  // Built one entry at a time with the final count.
  ASSERT_EQ(SetStandardCheckSizes(2, 0, 85, 35, 1), 0);
  // Entry 0 (8.5 x 3.5 inches) is far off, while entry 1 matches the width and differs by one
  // tenth in height, which the tolerance of 1 allows. The slot therefore holds index 1.
  ASSERT_EQ(SetStandardCheckSizes(2, 1, 60, 28, 1), 0);
  TestImage again(1200, 550);
  EXPECT_EQ(RunDriver(again, 0x20, s), 0);
  EXPECT_EQ(s[2], 1);
  ASSERT_EQ(SetStandardCheckSizes(2, 32, 60, 28, 1), -552);  // leaves it empty
  TestImage third(1200, 550);
  EXPECT_EQ(RunDriver(third, 0x20, s), 0x20);
  // 550 rows at 200 dpi are 27 tenths (27.5 plus half a tenth, truncated).
  const int32_t widths[] = {60, 60}, heights[] = {28, 27};
  ASSERT_EQ(SetStandardCheckSizeTable(1, widths, heights, 0), 0);
  TestImage fourth(1200, 550);
  EXPECT_EQ(RunDriver(fourth, 0x20, s), 0x20);  // 27 against 28, no tolerance
  // Same arrays, one more entry: 28 still misses at tolerance 0, and the search goes on to the 27
  // behind it, so the index is 1.
  ASSERT_EQ(SetStandardCheckSizeTable(2, widths, heights, 0), 0);
  TestImage fifth(1200, 550);
  EXPECT_EQ(RunDriver(fifth, 0x20, s), 0);
  EXPECT_EQ(s[2], 1);
  // The arrays hold two entries only, so a count of 33 has to be refused before the entries are
  // read.
  EXPECT_EQ(SetStandardCheckSizeTable(33, widths, heights, 0), -552);
  EXPECT_EQ(SetStandardCheckSizes(-1, 0, 60, 28, 1), -552);
}

TEST_F(DriverTest, SkewFromTheBottomBandAndItsLevelLineRecheck) {
  // Bottom band 20 rows deep at the left, 60 at the middle and right.
  const auto draw = [](TestImage& img) {
    img.Fill(0, 400 - 20, 399, 399);
    img.Fill(400, 400 - 60, 799, 399);
  };
  TestImage img(800, 400);
  draw(img);
  int32_t slope = -1;
  EXPECT_EQ(VerifySkew(img.get(), &slope), 40);
  // The depth is the difference of the band heights, 60 - 20 = 40. The slope is 40 * 256 / 672 =
  // 15 after truncation, and entry 15 of the angle table is 34, or 3.4 degrees.
  EXPECT_EQ(slope, 40 * 256 / (800 - 128));
  int32_t s[32] = {};
  TestImage run(800, 400);
  draw(run);
  EXPECT_EQ(RunDriver(run, 0x40, s), 0x40);
  EXPECT_EQ(s[3], 40);
  EXPECT_EQ(s[25], IQASkewAngle(40 * 256 / (800 - 128)));
  // Three level lines longer than an inch clear it.
  TestImage lined(800, 400);
  draw(lined);
  // Each line is 501 pixels long. More than two are needed, so the third is what clears both the
  // depth and the angle slot.
  for (const int y : {100, 150, 200}) lined.Fill(150, y, 650, y);
  EXPECT_EQ(RunDriver(lined, 0x40, s), 0);
  EXPECT_EQ(s[3], 0);
  EXPECT_EQ(s[25], 0);
  // Two are not enough.
  TestImage two(800, 400);
  draw(two);
  for (const int y : {100, 150}) two.Fill(150, y, 650, y);
  EXPECT_EQ(RunDriver(two, 0x40, s), 0x40);
  // A slanted line is not level: 10 rows over 300 columns is above 4 per inch.
  TestImage slanted(800, 400);
  draw(slanted);
  for (const int y : {100, 150}) slanted.Fill(150, y, 650, y);
  // Would be the third line if it counted as level, and the skew would then be cleared; the
  // failure below shows it was not counted.
  slanted.Line(150, 200, 450, 215);
  EXPECT_EQ(RunDriver(slanted, 0x40, s), 0x40);
}

TEST_F(DriverTest, SkewAngleTable) {
  for (int n = 0; n < 256; ++n) {
    const double tenths = std::atan(n / 256.0) * 180.0 / std::acos(-1.0) * 10.0;
    // Rounds up, as the table does: n = 1 is 2.24 tenths and gives 3, n = 128 is 265.65 and gives
    // 266. The small subtraction keeps floating-point noise from lifting an exact whole number to
    // the next one.
    const int want = static_cast<int>(std::ceil(tenths - 1e-9));
    ASSERT_EQ(IQASkewAngle(n), want) << n;
  }
  EXPECT_EQ(IQASkewAngle(0), 0);
  EXPECT_EQ(IQASkewAngle(1), 3);
  EXPECT_EQ(IQASkewAngle(5), 12);
  EXPECT_EQ(IQASkewAngle(128), 266);
  EXPECT_EQ(IQASkewAngle(255), 449);
}

TEST_F(DriverTest, CornersAndSolidLines) {
  TestImage img(400, 300);
  for (int i = 0; i < 30; ++i) img.Set(i, i);          // top-left diagonal 30 deep
  // The top-right walk starts 8 pixels inside the edge, at column 392, so the drawn run begins
  // there. Its length of 8 is the longest that still reports 0.
  for (int i = 0; i < 8; ++i) img.Set(400 - i - 8, i); // top-right stops at 8
  int32_t tl, tr, bl, br;
  EXPECT_EQ(VerifyCorners(img.get(), &tl, &tr, &bl, &br), 30);
  EXPECT_EQ(tl, 30);
  EXPECT_EQ(tr, 0);
  EXPECT_EQ(bl, 0);
  EXPECT_EQ(br, 0);
  int32_t s[32] = {};
  // A depth equal to the corner limit already fails: both are 30. This run consumes img, so it has
  // to come last.
  EXPECT_EQ(RunDriver(img, 0x80, s, 0, nullptr, nullptr, 1200, 5, 30), 0x80);
  struct Case {
    int row;
    int32_t want;
  };
  // With 300 rows the search covers 64 to 300 - 65 = 235. Rows 64 and 235 are found; 63 and 236
  // lie just outside and give 0.
  for (const Case c : {Case{64, 64}, Case{63, 0}, Case{235, 235}, Case{236, 0}, Case{150, 150}}) {
    TestImage line(400, 300);
    line.Fill(16, c.row, 383, c.row);  // bytes 2 to the third-last
    EXPECT_EQ(IQAFindSolidLine(line.get()), c.want) << c.row;
  }
  TestImage short_line(400, 300);
  // Starting at pixel 24 leaves byte 2 white, and one white byte in the checked range is enough to
  // reject the row.
  short_line.Fill(24, 100, 383, 100);
  EXPECT_EQ(IQAFindSolidLine(short_line.get()), 0);
}

// No run here meets a white pixel to stop it, so each scan has to end at the image's own bounds.
// The sizes fall below or near the tests' minimums: 800 x 64, for example, has no row at all that
// the solid-line search may look at.
TEST_F(DriverTest, AllBlackImagesStayInside) {
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{8, 8}, {16, 200}, {136, 100}, {800, 64}, {400, 300}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    TestImage img(w, h);
    img.Fill(0, 0, w - 1, h - 1);
    int32_t s[32] = {};
    RunDriver(img, 0x3FFFFFF & ~0x400000, s);
    EXPECT_EQ(s[10], 100);
  }
}

TEST_F(DriverTest, DoubleTopEdge) {
  TestImage small(120, 300);
  EXPECT_EQ(IQADoubleTopEdge(small.get()), 1);
  TestImage even(800, 300);
  even.Fill(0, 0, 799, 20);
  EXPECT_EQ(IQADoubleTopEdge(even.get()), 0);
  TestImage uneven(800, 300);
  uneven.Fill(0, 0, 799, 20);
  // The edge is 21 rows deep on the left and 81 from column 600 on. The next image has the same
  // difference in its last columns only, and one deviating sample does not make the edge uneven.
  uneven.Fill(600, 0, 799, 80);  // three sampled columns much deeper
  EXPECT_EQ(IQADoubleTopEdge(uneven.get()), 2);
  TestImage one(800, 300);
  one.Fill(0, 0, 799, 20);
  one.Fill(795, 0, 799, 80);  // only the last column
  EXPECT_EQ(IQADoubleTopEdge(one.get()), 0);
}

TEST_F(DriverTest, WhiteningOnlyWithUpdateAndNoFailure) {
  struct Case {
    int32_t tests;
    bool whitened;
  };
  // The size test fails with the table empty: no whitening then.
  for (const Case c : {Case{0x1000000, true}, Case{0x1000000 | 0x20, false}, Case{0, false}}) {
    SCOPED_TRACE(c.tests);
    TestImage img(400, 300);
    img.Fill(100, 5, 300, 30);  // in the top 40 rows
    // Room for an 8-byte header and 300 rows of 50 bytes (400 pixels). Update 2 makes the driver
    // write the image here instead of to a file.
    std::vector<uint8_t> record(8 + 50 * 300);
    auto* r = reinterpret_cast<ImageRecord*>(record.data());
    int32_t s[32] = {};
    RunDriver(img, c.tests, s, 2, r);
    ASSERT_EQ(r->width, 400);
    const uint8_t* rows = record.data() + 8;
    // Row 20, byte 25 covers pixels 200 to 207, inside the drawn block, so it is zero only if the
    // border was whitened.
    EXPECT_EQ(rows[20 * 50 + 25] == 0, c.whitened);
  }
}

TEST_F(DriverTest, EveryFailureIsReported) {
  // A left border (crop), no size table (size), a black row (solid line), a
  // deep top-left corner, and no code line (quality 1 below MMQ 5); a
  // failure stops no later test.
  TestImage img(800, 400);
  img.Fill(0, 0, 15, 399);
  img.Fill(0, 210, 799, 210);  // off the crop's sample rows (64 + 34 i)
  for (int i = 0; i < 100; ++i) img.Set(16 + i, i);  // the cropped image's top-left diagonal
  int32_t s[32] = {};
  const int32_t word = RunDriver(img, 0x1 | 0x20 | 0x80 | 0x100 | 0x200 | 0x2000000, s);
  EXPECT_EQ(word, 0x1 | 0x20 | 0x80 | 0x100 | 0x200);
  // The crop total is the left border alone. No rows were removed, which is why the solid line is
  // still reported at row 210 below.
  EXPECT_EQ(s[0], 16);
  EXPECT_EQ(s[2], -1);
  EXPECT_EQ(s[4], 100);
  EXPECT_EQ(s[8], 210);
  EXPECT_EQ(s[9], 1);
  EXPECT_EQ(s[26], 0);
}

TEST_F(DriverTest, CompressedSizeAfterAWriteBack) {
  const std::string path = ocrtest::TempPath("iqa_driver_out.tif");
  TestImage img(400, 300);
  img.Fill(50, 50, 300, 80);
  // A preset value no real file size should be confused with: after a write-back the slot must
  // follow the file's length less 512, while a measuring run must return the preset unchanged.
  img.get()->compressedSize = 1234;
  int32_t s[32] = {};
  RunDriver(img, 0x1000, s, 1, nullptr, path.c_str());
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  ASSERT_TRUE(f.good());
  EXPECT_EQ(s[11], static_cast<int32_t>(f.tellg()) - 512);
  TestImage measured(400, 300);
  measured.get()->compressedSize = 1234;
  RunDriver(measured, 0x1000, s);
  EXPECT_EQ(s[11], 1234);
}

}  // namespace
}  // namespace vexa
