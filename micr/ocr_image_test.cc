#include "micr/ocr_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "image/memory_name.h"
#include "micr/micr_state.h"
#include "micr/ocr_test_util.h"

namespace vexa {
namespace {

using ocrtest::Bitmap;
using ocrtest::ToRecord;

const ImageRecord* Rec(const std::vector<uint8_t>& r) { return reinterpret_cast<const ImageRecord*>(r.data()); }

// Holds the reader for one test, as the reading entries do, and leaves no
// work image behind.
class OcrImageTest : public ::testing::Test {
 protected:
  OcrImageTest() : hold_(GetMicrState().ocr_lock) { SetOCRMICRBandLimits(0, 0); }
  ~OcrImageTest() override {
    FreeOCRWorkImage();
    SetOCRMICRBandLimits(0, 0);
  }
  OcrWorkImage& W() { return GetMicrState().ocr_image; }
  OcrCandidateTable& T() { return GetMicrState().ocr_candidates; }
  // A white work image of w x h at 200 dpi.
  void Blank(int w, int h) { Load(Bitmap(w, h)); }
  void Load(const Bitmap& b) {
    rec_ = ToRecord(b, 200);
    ASSERT_EQ(LoadOCRWorkImage(Rec(rec_)), 0);
  }
  void Set(int x, int y) { W().pixels[static_cast<size_t>(y) * W().bytes_per_row + x / 8] |= 0x80 >> (x & 7); }

  std::lock_guard<std::mutex> hold_;
  std::vector<uint8_t> rec_;
};

TEST(OcrTables, Shrink3To2KeepsTheOuterPixels) {
  for (int v = 0; v < 8; ++v) EXPECT_EQ(OcrShrink3To2Table[v], ((v >> 2) & 1) << 1 | (v & 1)) << v;
}

TEST(OcrTables, Shrink6To5EveryEntry) {
  const uint8_t high[40] = {12, 13, 12, 13, 12, 13, 12, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 17, 26, 27,
                            28, 21, 28, 23, 24, 25, 26, 27, 26, 27, 26, 27, 28, 29, 26, 27, 28, 29, 30, 31};
  for (int v = 0; v < 64; ++v) EXPECT_EQ(OcrShrink6To5Table[v], v < 24 ? v : high[v - 24]) << v;
}

TEST(OcrTables, BitReverse) {
  EXPECT_EQ(OcrBitReverseTable[0x01], 0x80);
  EXPECT_EQ(OcrBitReverseTable[0xF0], 0x0F);
  EXPECT_EQ(OcrBitReverseTable[0xA3], 0xC5);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(OcrBitReverseTable[OcrBitReverseTable[v]], v);
}

TEST_F(OcrImageTest, RecordResolutionsAndSizes) {
  struct Case {
    int width, height, bits, dpi;
    int32_t result;
    int work_width, work_height, work_dpi;
  } cases[] = {
      {1000, 400, 1, 200, 0, 1000, 400, 200}, {1000, 400, 1, 204, 0, 1000, 400, 204},
      {1000, 400, 1, 190, 0, 1000, 400, 190}, {1000, 400, 1, 212, 3, 0, 0, 0},
      {1000, 400, 1, 189, 3, 0, 0, 0},        {1800, 600, 1, 300, 0, 1200, 400, 200},
      {1801, 601, 1, 310, 0, 1200, 400, 200}, {1200, 480, 1, 240, 0, 1000, 400, 200},
      {1000, 150, 1, 200, 0, 1000, 150, 200}, {1000, 400, 8, 200, 2, 0, 0, 0},
      {1000, 400, 1, 100, 3, 0, 0, 0},        {0, 400, 1, 200, 2, 0, 0, 0},
      {1000, 0, 1, 200, 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.bits << " bit " << c.dpi << " dpi");
    std::vector<uint8_t> r = ToRecord(Bitmap(c.width, c.height), c.dpi);
    reinterpret_cast<ImageRecord*>(r.data())->bits = static_cast<int16_t>(c.bits);
    EXPECT_EQ(LoadOCRWorkImage(Rec(r)), c.result);
    EXPECT_EQ(W().width, c.work_width);
    EXPECT_EQ(W().height, c.work_height);
    EXPECT_EQ(W().y_resolution, c.work_dpi);
    EXPECT_EQ(W().x_resolution, c.work_dpi);
    EXPECT_EQ(W().pixels != nullptr, c.result == 0);
  }
  EXPECT_EQ(LoadOCRWorkImage(nullptr), 2);
}

TEST_F(OcrImageTest, SpareBytesAfterTheRowsAreZero) {
  struct Case {
    int dpi;
    size_t spare;
  } cases[] = {{200, kOcrSpareBytes}, {300, kOcrReducedSpareBytes}, {240, kOcrReducedSpareBytes}};
  for (const Case& c : cases) {
    Bitmap b(144, 48);  // whole groups of rows and bytes at both reductions
    b.Fill(0, 0, 143, 47);
    std::vector<uint8_t> r = ToRecord(b, c.dpi);
    ASSERT_EQ(LoadOCRWorkImage(Rec(r)), 0);
    const size_t rows = static_cast<size_t>(W().bytes_per_row) * W().height;
    ASSERT_EQ(W().buffer_bytes, rows + c.spare) << c.dpi;
    for (size_t i = 0; i < rows; ++i) ASSERT_EQ(W().pixels[i], 0xFF) << c.dpi << " " << i;
    for (size_t i = rows; i < W().buffer_bytes; ++i) ASSERT_EQ(W().pixels[i], 0) << c.dpi << " " << i;
  }
}

// Which work row a black source row lands in: the 300-dpi reduction keeps
// every third row alone and ORs the two after it; the 240-dpi one keeps four
// and ORs the fifth and sixth; the last source row stands alone.
TEST_F(OcrImageTest, ReductionRowPairing) {
  struct Case {
    int dpi, height, source_row, work_row;
  } cases[] = {
      {300, 24, 0, 0}, {300, 24, 1, 1}, {300, 24, 2, 1}, {300, 24, 3, 2}, {300, 24, 4, 3},
      {300, 24, 5, 3}, {300, 24, 6, 4}, {300, 25, 24, -1},  // work height 16 is reached first
      {240, 24, 0, 0}, {240, 24, 3, 3}, {240, 24, 4, 4}, {240, 24, 5, 4}, {240, 24, 6, 5},
      {240, 24, 10, 9}, {240, 24, 11, 9}, {240, 24, 12, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi, source row " << c.source_row);
    Bitmap b(48, c.height);
    b.Fill(0, c.source_row, 47, c.source_row);
    std::vector<uint8_t> r = ToRecord(b, c.dpi);
    ASSERT_EQ(LoadOCRWorkImage(Rec(r)), 0);
    for (int y = 0; y < W().height; ++y) EXPECT_EQ(OcrPixel(W(), 0, y), y == c.work_row) << y;
  }
}

TEST_F(OcrImageTest, ReductionColumnsThroughTheTables) {
  struct Case {
    int dpi, source_column, work_column;  // -1: the pixel is dropped
  } cases[] = {{300, 0, 0}, {300, 1, -1}, {300, 2, 1}, {300, 3, 2}, {300, 23, 15}, {300, 24, 16},
               {240, 0, 0}, {240, 5, 4},  {240, 6, 5}, {240, 47, 39}, {240, 48, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi, source column " << c.source_column);
    Bitmap b(96, 6);
    b.Set(c.source_column, 0);
    std::vector<uint8_t> r = ToRecord(b, c.dpi);
    ASSERT_EQ(LoadOCRWorkImage(Rec(r)), 0);
    for (int x = 0; x < W().width; ++x) EXPECT_EQ(OcrPixel(W(), x, 0), x == c.work_column) << x;
  }
  // Six pixels 101000 (40) become 11000 (24) through the 6-to-5 table.
  Bitmap b(96, 6);
  b.Set(0, 0);
  b.Set(2, 0);
  std::vector<uint8_t> r = ToRecord(b, 240);
  ASSERT_EQ(LoadOCRWorkImage(Rec(r)), 0);
  EXPECT_EQ(W().pixels[0], 0xC0);
}

// A row whose last group of source bytes runs past the row reads white
// there, not the next row (nor, on the last row, past the record).
TEST_F(OcrImageTest, ReductionGroupsStayInsideTheRow) {
  for (int dpi : {300, 240}) {
    Bitmap b(20, 3);  // 3 bytes a row: a 240-dpi group needs 6
    b.Fill(0, 1, 19, 2);
    std::vector<uint8_t> r = ToRecord(b, dpi);
    ASSERT_EQ(LoadOCRWorkImage(Rec(r)), 0);
    for (int x = 0; x < W().width; ++x) EXPECT_FALSE(OcrPixel(W(), x, 0)) << dpi << " " << x;
  }
}

TEST(OcrBand, Rows) {
  struct Case {
    int32_t height, dpi, start, end, top, bottom;
  } cases[] = {
      {400, 200, 0, 0, 300, 400},  {400, 200, -150, 0, 250, 400}, {400, 200, 40, 5000, 40, 400},
      {400, 200, 40, 100, 40, 100}, {80, 200, 0, 0, 0, 80},         {400, 200, -500, 0, 0, 400},
      {400, 200, 7, 7, 300, 400},
  };
  for (const Case& c : cases) {
    int32_t top = -1, bottom = -1;
    OcrBandRows(c.height, c.dpi, c.start, c.end, &top, &bottom);
    EXPECT_EQ(top, c.top) << c.start << "," << c.end;
    EXPECT_EQ(bottom, c.bottom) << c.start << "," << c.end;
  }
}

TEST_F(OcrImageTest, DespeckleCases) {
  struct Case {
    const char* label;
    int x0, y0, x1, y1;  // a black rectangle, inclusive
    bool kept;
  } cases[] = {
      {"lone pixel", 50, 350, 50, 350, false},
      {"line one pixel wide down the band", 50, 302, 50, 396, false},
      {"line one pixel high", 40, 350, 80, 350, false},
      {"stroke two by two", 50, 350, 51, 351, true},
      {"line one pixel wide starting at the band top", 50, 300, 50, 396, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Blank(200, 400);
    for (int y = c.y0; y <= c.y1; ++y)
      for (int x = c.x0; x <= c.x1; ++x) Set(x, y);
    EXPECT_EQ(DespeckleOCRBand(), 0);
    int black = 0;
    for (int y = c.y0; y <= c.y1; ++y)
      for (int x = c.x0; x <= c.x1; ++x) black += OcrPixel(W(), x, y);
    if (c.kept) EXPECT_GT(black, 0);
    else EXPECT_EQ(black, 0);
  }
}

TEST_F(OcrImageTest, BoxAcceptance) {
  struct Case {
    const char* label;
    int x0, y0, x1, y1;
    int accepted;
  } cases[] = {
      {"digit-sized box", 60, 330, 74, 354, 1},
      {"blob 30 rows high: height 29, still below h + 8", 60, 330, 74, 359, 1},
      {"blob 40 rows high", 60, 330, 74, 369, 0},
      {"one-column stroke", 60, 330, 60, 354, 0},
      {"width 7", 60, 330, 67, 354, 1},
      {"width 6", 60, 330, 66, 354, 0},
      {"too short: height 16", 60, 330, 74, 346, 0},
      {"left edge within h of the image edge", 23, 330, 37, 354, 0},
      {"right edge within h of the right edge", 160, 330, 177, 354, 0},
      {"too wide", 60, 330, 90, 354, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Blank(200, 400);
    T().count = 0;
    for (int y = c.y0; y <= c.y1; ++y)
      for (int x = c.x0; x <= c.x1; ++x) Set(x, y);
    EXPECT_EQ(GrowOCRCharBox(c.x0, (c.y0 + c.y1) / 2, 24, 300), c.accepted);
    ASSERT_EQ(T().count, c.accepted);
    if (c.accepted) {
      const OcrCharCandidate& k = T().entries[0];
      EXPECT_EQ(k.left, c.x0);
      EXPECT_EQ(k.right, c.x1);
      EXPECT_EQ(k.top, c.y0);
      EXPECT_EQ(k.bottom, c.y1);
      EXPECT_EQ(k.character, 0);
      EXPECT_EQ(k.score, 0);
    }
  }
  // The bottom must lie more than h / 2 below the band top.
  Blank(200, 400);
  T().count = 0;
  for (int y = 290; y <= 310; ++y)
    for (int x = 60; x <= 74; ++x) Set(x, y);
  EXPECT_EQ(GrowOCRCharBox(60, 300, 24, 300), 0);
}

// A box that reaches the image top grows against paper there.
TEST_F(OcrImageTest, BoxAtTheImageTopReadsPaperAbove) {
  Blank(200, 30);
  for (int y = 0; y <= 20; ++y)
    for (int x = 60; x <= 74; ++x) Set(x, y);
  T().count = 0;
  EXPECT_EQ(GrowOCRCharBox(60, 10, 24, 0), 1);
  EXPECT_EQ(T().entries[0].top, 0);
}

TEST_F(OcrImageTest, SegmentationFindsBoxesOnEveryProbeRow) {
  Bitmap b(400, 400);
  // The band is rows 300 to 399, middle 350; boxes that only the probe at
  // m + h / 2 (= 362) or m - h (= 326) reaches, and one at the middle.
  b.Fill(60, 355, 74, 379);
  b.Fill(100, 315, 114, 339);
  b.Fill(140, 338, 154, 362);
  Load(b);
  ASSERT_EQ(SegmentOCRBand(), 3);
  EXPECT_EQ(T().entries[0].left, 60);
  EXPECT_EQ(T().entries[1].left, 100);
  EXPECT_EQ(T().entries[2].left, 140);
}

TEST_F(OcrImageTest, SegmentationStopsStoringAt256) {
  Bitmap b(16 * 300 + 100, 200);
  for (int i = 0; i < 300; ++i) b.Fill(40 + 16 * i, 130, 49 + 16 * i, 154);
  Load(b);
  EXPECT_EQ(SegmentOCRBand(), 256);
  EXPECT_EQ(T().count, 256);
}

TEST_F(OcrImageTest, FileLoadsOfLibtiffG4) {
  Bitmap b(300, 200);
  b.Fill(10, 10, 30, 40);
  b.Fill(299, 0, 299, 199);
  struct Case {
    int x_dpi, y_dpi, height;
    int32_t result;
    int work_width, work_height, work_y_dpi;
  } cases[] = {
      {200, 200, 200, 0, 312, 216, 200}, {204, 196, 200, 0, 312, 216, 196}, {300, 300, 200, 0, 216, 144, 200},
      {240, 240, 200, 0, 264, 176, 200}, {200, 150, 200, 3, 0, 0, 0},       {200, 200, 150, 3, 0, 0, 0},
      {200, 200, 160, 0, 312, 176, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x_dpi << "x" << c.y_dpi << " dpi, " << c.height << " rows");
    Bitmap page(300, c.height);
    std::memcpy(page.rows.data(), b.rows.data(), page.rows.size());
    const std::string path = ocrtest::TempPath("page.tif");
    ASSERT_TRUE(ocrtest::WriteG4Tiff(path, page, c.x_dpi, c.y_dpi));
    EXPECT_EQ(LoadOCRWorkImageFile(path.c_str(), 1, 0), c.result);
    EXPECT_EQ(W().width, c.work_width);
    EXPECT_EQ(W().height, c.work_height);
    EXPECT_EQ(W().y_resolution, c.work_y_dpi);
    if (c.result == 0 && c.y_dpi < 210) {
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < 300; ++x) ASSERT_EQ(OcrPixel(W(), x, y), page.Get(x, y)) << x << "," << y;
      EXPECT_FALSE(OcrPixel(W(), 305, 5));
    }
    // The directory-first copy of the same strip, read through "MD:".
    std::vector<uint8_t> mem = ocrtest::DirectoryFirstCopy(path);
    std::vector<uint8_t> file_pixels;
    if (W().pixels) file_pixels.assign(W().pixels.get(), W().pixels.get() + W().buffer_bytes);
    const std::string name = FormatMemoryName(mem.data());
    EXPECT_EQ(LoadOCRWorkImageFile(name.c_str(), 1, 0), c.result);
    if (c.result == 0) {
      ASSERT_EQ(W().buffer_bytes, file_pixels.size());
      EXPECT_EQ(std::memcmp(W().pixels.get(), file_pixels.data(), file_pixels.size()), 0);
    }
  }
}

// A page whose coded rows end before the height its directory declares:
// the decoder stops at the first missing row. Ending within the last 16
// rows still loads, the missing rows white; earlier is a failed decode.
TEST_F(OcrImageTest, DecodeEndingBeforeTheLastRows) {
  constexpr int kHeight = 200;
  struct Case {
    int missing;  // rows of the declared height that the strip lacks
    int32_t result;
  } cases[] = {{0, 0}, {10, 0}, {16, 0}, {17, 5}, {20, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.missing << " rows missing");
    Bitmap coded(240, kHeight - c.missing);
    coded.Fill(0, 0, 239, coded.height - 1);  // every coded row black
    const std::string coded_path = ocrtest::TempPath("short.tif");
    ASSERT_TRUE(ocrtest::WriteG4Tiff(coded_path, coded, 200, 200));
    // The directory-first copy declares the full height (ImageLength and
    // RowsPerStrip, the second and eighth entries of its directory).
    std::vector<uint8_t> tiff = ocrtest::DirectoryFirstCopy(coded_path);
    ASSERT_GT(tiff.size(), 106u);
    for (size_t at : {size_t{8 + 2 + 12 * 1 + 8}, size_t{8 + 2 + 12 * 7 + 8}}) {
      const uint32_t h = kHeight;
      std::memcpy(tiff.data() + at, &h, 4);
    }
    const std::string path = ocrtest::TempPath("declared.tif");
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(tiff.data()), static_cast<std::streamsize>(tiff.size()));
    }
    for (const std::string& name : {path, FormatMemoryName(tiff.data())}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(LoadOCRWorkImageFile(name.c_str(), 1, 0), c.result);
      if (c.result != 0) continue;
      ASSERT_EQ(W().height, (kHeight + 16) & ~7);
      for (int y = 0; y < kHeight; ++y) ASSERT_EQ(OcrPixel(W(), 100, y), y < coded.height) << y;
    }
  }
}

TEST_F(OcrImageTest, FileLoadFailures) {
  const std::string junk = ocrtest::TempPath("junk.tif");
  {
    std::ofstream out(junk, std::ios::binary);
    out << "this is not an image at all, not even close";
  }
  struct Case {
    std::string name;
    int32_t result;
  } cases[] = {
      {ocrtest::TempPath("missing.tif"), 1}, {junk, 2}, {"MD:", 1}, {"MD:0", 1}, {"MD:-5", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadOCRWorkImageFile(c.name.c_str(), 1, 0), c.result) << c.name;
  EXPECT_EQ(LoadOCRWorkImageFile(nullptr, 1, 0), 1);
  // A page so wide that the work width (size + 16) no longer fits 16 bits.
  const std::string wide = ocrtest::TempPath("wide.tif");
  ASSERT_TRUE(ocrtest::WriteG4Tiff(wide, Bitmap(65528, 160), 200, 200));
  EXPECT_EQ(LoadOCRWorkImageFile(wide.c_str(), 1, 0), 2);
  ASSERT_TRUE(ocrtest::WriteG4Tiff(wide, Bitmap(65512, 160), 200, 200));
  EXPECT_EQ(LoadOCRWorkImageFile(wide.c_str(), 1, 0), 0);
  EXPECT_EQ(W().width, 65528);
  // A memory image that is no TIFF is refused by the header reader.
  std::vector<uint8_t> not_tiff(64, 'x');
  EXPECT_EQ(LoadOCRWorkImageFile(FormatMemoryName(not_tiff.data()).c_str(), 1, 0), 1);
  EXPECT_EQ(W().pixels, nullptr);
}


}  // namespace
}  // namespace vexa
