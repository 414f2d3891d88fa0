#include "pipeline/iqa/iqa_image.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "image/bitmap/dib_test_util.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_writer.h"
#include "micr/ocr_test_util.h"
#include "pipeline/iqa/iqa_test_util.h"

namespace vexa {
namespace {

using dibtest::Dib;
using dibtest::MakeRecord;
using dibtest::ParamOverride;
using iqatest::TestImage;
using ocrtest::Bitmap;

// A held image that is released however the test ends.
struct Held {
  IQAImage img{};
  ~Held() { IQAReleaseImage(&img); }
  IQAImage* get() { return &img; }
};

// A page with a frame, a diagonal and a few blocks: every row differs.
Bitmap Picture(int w, int h) {
  Bitmap b(w, h);
  for (int x = 0; x < w; ++x) b.Set(x, 0), b.Set(x, h - 1);
  for (int y = 0; y < h; ++y) b.Set(0, y), b.Set(w - 1, y);
  for (int i = 0; i < std::min(w, h); ++i) b.Set(i, i);
  b.Fill(w / 4, h / 3, w / 4 + 30, h / 3 + 12);
  b.Fill(w / 2, h / 2, w / 2 + 3, h - 20);
  return b;
}

// The pixels libtiff decodes from a file, 1 = black.
Bitmap ReadWithLibtiff(const std::string& path, uint32_t* strip_offset = nullptr, std::string* software = nullptr,
                       float* x_dpi = nullptr) {
  Bitmap out;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return out;
  uint32_t w = 0, h = 0;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  if (strip_offset) {
    uint64_t* offsets = nullptr;
    if (TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) && offsets) *strip_offset = static_cast<uint32_t>(offsets[0]);
  }
  if (software) {
    const char* text = nullptr;
    if (TIFFGetField(t, TIFFTAG_SOFTWARE, &text) && text) *software = text;
  }
  if (x_dpi) TIFFGetField(t, TIFFTAG_XRESOLUTION, x_dpi);
  out = Bitmap(static_cast<int>(w), static_cast<int>(h));
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(t)));
  for (uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(t, row.data(), y, 0) != 1) return Bitmap();
    for (int b = 0; b < out.RowBytes(); ++b) {
      const uint8_t v = photometric == PHOTOMETRIC_MINISWHITE ? row[b] : static_cast<uint8_t>(~row[b]);
      out.rows[static_cast<size_t>(y) * out.RowBytes() + b] = v;
    }
  }
  TIFFClose(t);
  return out;
}

void ExpectSamePixels(const Bitmap& want, const IQAImage& img) {
  ASSERT_GE(img.IQAWidth, want.width);
  ASSERT_GE(img.IQAHeight, want.height);
  int wrong = 0;
  for (int y = 0; y < img.IQAHeight; ++y)
    for (int x = 0; x < img.IQAWidth; ++x) {
      const bool w = x < want.width && y < want.height && want.Get(x, y);
      if (IQAPixel(img, x, y) != w) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Sets the 32-bit value of an IFD entry of a directory-first memory TIFF.
void PatchEntry(std::vector<uint8_t>* tiff, uint16_t tag, uint32_t value) {
  const uint16_t n = static_cast<uint16_t>((*tiff)[8] | ((*tiff)[9] << 8));
  for (uint16_t i = 0; i < n; ++i) {
    uint8_t* e = tiff->data() + 10 + 12 * i;
    if ((e[0] | (e[1] << 8)) == tag) {
      for (int k = 0; k < 4; ++k) e[8 + k] = static_cast<uint8_t>(value >> (8 * k));
    }
  }
}

// ---------------------------------------------------------------------------
// TIFF pages

TEST(LoadIQAMemory, FileAndMemoryGiveLibtiffsPixels) {
  const Bitmap page = Picture(1001, 203);
  const std::string path = ocrtest::TempPath("iqa_page.tif");
  ASSERT_TRUE(ocrtest::WriteG4Tiff(path, page, 200, 200));
  const Bitmap decoded = ReadWithLibtiff(path);
  ASSERT_EQ(decoded.width, 1001);
  std::vector<uint8_t> memory = ocrtest::DirectoryFirstCopy(path);
  ASSERT_FALSE(memory.empty());
  const std::string dir_first = ocrtest::TempPath("iqa_page_dirfirst.tif");
  WriteBytes(dir_first, memory);

  for (const std::string& name : {path, dir_first, FormatMemoryName(memory.data())}) {
    SCOPED_TRACE(name);
    Held h;
    ASSERT_EQ(LoadIQAMemory(name.c_str(), 1, h.get()), 0);
    // Both sizes are raised to multiples of 8, the added pixels white.
    EXPECT_EQ(h.img.IQAWidth, 1008);
    EXPECT_EQ(h.img.IQAHeight, 208);
    EXPECT_EQ(h.img.bytesPerRow, 126);
    EXPECT_EQ(h.img.xResolution, 200);
    EXPECT_EQ(h.img.yResolution, 200);
    EXPECT_GT(h.img.compressedSize, 0);
    EXPECT_EQ(h.img.savedCopy, nullptr);
    ExpectSamePixels(decoded, h.img);
  }
}

TEST(LoadIQAMemory, ResolutionAndHeightRefusals) {
  struct Case {
    int y_dpi;
    int rows;
    int32_t want;
  };
  const Case cases[] = {
      {196, 200, 0}, {210, 200, 0}, {211, 200, 3}, {180, 200, 3}, {240, 200, 0}, {300, 200, 0},
      {605, 200, 0}, {400, 200, 3}, {200, 160, 0}, {200, 159, 3}, {200, 150, 3}, {300, 150, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y_dpi) + " dpi, " + std::to_string(c.rows) + " rows");
    const std::string path = ocrtest::TempPath("iqa_res.tif");
    ASSERT_TRUE(ocrtest::WriteG4Tiff(path, Picture(320, c.rows), 200, c.y_dpi));
    Held h;
    EXPECT_EQ(LoadIQAMemory(path.c_str(), 1, h.get()), c.want);
    EXPECT_EQ(h.img.data == nullptr, c.want != 0);
  }
}

TEST(LoadIQAMemory, OpenHeaderMemoryAndDecodingCodes) {
  const std::string path = ocrtest::TempPath("iqa_codes.tif");
  ASSERT_TRUE(ocrtest::WriteG4Tiff(path, Picture(320, 240), 200, 200));
  std::vector<uint8_t> good = ocrtest::DirectoryFirstCopy(path);
  const std::string text_file = ocrtest::TempPath("iqa_not_a_tiff.txt");
  WriteBytes(text_file, std::vector<uint8_t>(600, 'x'));
  std::vector<uint8_t> not_tiff(600, 'x');

  // A page too large for any buffer: its size is computed in 64 bits.
  std::vector<uint8_t> huge = good;
  PatchEntry(&huge, 256, 0x7FFFFFF0u);
  // A strip of garbage early in the page.
  std::vector<uint8_t> garbage = good;
  uint32_t strip_offset = 0;
  for (uint16_t i = 0; i < 11; ++i) {
    const uint8_t* e = garbage.data() + 10 + 12 * i;
    if ((e[0] | (e[1] << 8)) == 273) strip_offset = e[8] | (e[9] << 8) | (e[10] << 16) | (uint32_t{e[11]} << 24);
  }
  ASSERT_GT(strip_offset, 0u);
  for (size_t i = strip_offset; i < strip_offset + 8; ++i) garbage[i] = 0x00;

  struct Case {
    std::string name;
    int32_t want;
  };
  const Case cases[] = {
      {ocrtest::TempPath("iqa_missing.tif"), 1},
      {"MD:", 1},
      {"MD:0", 1},
      {"MD:abc", 1},
      {FormatMemoryName(not_tiff.data()), 1},
      {text_file, 2},
      {FormatMemoryName(huge.data()), 4},
      {FormatMemoryName(garbage.data()), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Held h;
    EXPECT_EQ(LoadIQAMemory(c.name.c_str(), 1, h.get()), c.want);
    EXPECT_EQ(h.img.data, nullptr);
  }
  Held h;
  EXPECT_EQ(LoadIQAMemory(nullptr, 1, h.get()), 1);
  EXPECT_EQ(LoadIQAMemory(path.c_str(), 2, h.get()), 2);  // no second page
}

TEST(LoadIQAMemory, AnErrorInTheLastSixteenRowsIsAccepted) {
  // White rows cost one bit each in G4: cutting the end of the strip loses
  // the end code and the last few rows, cutting more loses many rows.
  Bitmap page(320, 240);
  page.Fill(10, 10, 300, 100);
  const std::string path = ocrtest::TempPath("iqa_cut.tif");
  ASSERT_TRUE(ocrtest::WriteG4Tiff(path, page, 200, 200));
  const std::vector<uint8_t> good = ocrtest::DirectoryFirstCopy(path);
  uint32_t strip_bytes = 0;
  for (uint16_t i = 0; i < 11; ++i) {
    const uint8_t* e = good.data() + 10 + 12 * i;
    if ((e[0] | (e[1] << 8)) == 279) strip_bytes = e[8] | (e[9] << 8) | (e[10] << 16);
  }
  ASSERT_GT(strip_bytes, 20u);
  struct Case {
    uint32_t cut;
    int32_t want;
  };
  for (const Case c : {Case{4, 0}, Case{12, 5}}) {
    SCOPED_TRACE(c.cut);
    std::vector<uint8_t> cut = good;
    cut.resize(cut.size() - c.cut);
    PatchEntry(&cut, 279, strip_bytes - c.cut);
    Held h;
    ASSERT_EQ(LoadIQAMemory(FormatMemoryName(cut.data()).c_str(), 1, h.get()), c.want);
    if (c.want == 0) ExpectSamePixels(page, h.img);  // the rows not decoded are white
  }
}

// ---------------------------------------------------------------------------
// Records

TEST(LoadIQAMemoryFromMem, DepthsAndThresholds) {
  struct Case {
    int bits;
    int threshold;
    std::vector<uint8_t> values;  // pixel values of one row, left to right
    std::vector<int> black;       // expected 1 = black
  };
  const Case cases[] = {
      {8, 96, {0, 95, 96, 97, 99, 100, 255}, {1, 1, 0, 0, 0, 0, 0}},
      {8, 100, {0, 95, 96, 97, 99, 100, 255}, {1, 1, 1, 1, 1, 0, 0}},
      {4, 96, {0, 5, 6, 7, 15}, {1, 1, 0, 0, 0}},   // nibbles below 96 / 16 = 6
      {4, 100, {0, 5, 6, 7, 15}, {1, 1, 0, 0, 0}},  // 100 / 16 = 6 too
      {4, 112, {0, 5, 6, 7, 15}, {1, 1, 1, 0, 0}},  // 112 / 16 = 7
      {24, 96, {0, 0, 0, 0}, {0, 0, 0, 0}},          // any other depth is white
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits at " + std::to_string(c.threshold));
    ParamOverride threshold(118, c.threshold);
    const int w = static_cast<int>(c.values.size()), h = 170;
    auto rec = MakeRecord(w, h, c.bits, 200);
    const int row_bytes = dibtest::RowBytes(w, c.bits);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* row = rec.rows() + y * row_bytes;
        if (c.bits == 8) row[x] = c.values[x];
        if (c.bits == 4) row[x / 2] |= static_cast<uint8_t>((x & 1) ? c.values[x] : c.values[x] << 4);
      }
    if (c.bits == 4 && (w & 1)) {
      for (int y = 0; y < h; ++y) rec.rows()[y * row_bytes + row_bytes - 1] &= 0xF0;  // pad nibble black
    }
    Held img;
    ASSERT_EQ(LoadIQAMemoryFromMem(rec.get(), img.get()), 0);
    EXPECT_EQ(img.img.IQAWidth, 8);
    EXPECT_EQ(img.img.IQAHeight, h);
    for (int y : {0, h - 1})
      for (int x = 0; x < 8; ++x) {
        const bool want = x < w && c.black[x];
        EXPECT_EQ(IQAPixel(img.img, x, y), want) << "x " << x << " y " << y;
      }
  }
}

TEST(LoadIQAMemoryFromMem, OneBitRowsAreCopiedAndThePartialByteIsWhite) {
  const int w = 13, h = 200;
  auto rec = MakeRecord(w, h, 1, 240);
  for (int y = 0; y < h; ++y) {
    rec.rows()[y * 2] = static_cast<uint8_t>(y);
    rec.rows()[y * 2 + 1] = 0xFF;  // pixels 8..12 black, 13..15 are past the width
  }
  Held img;
  ASSERT_EQ(LoadIQAMemoryFromMem(rec.get(), img.get()), 0);
  EXPECT_EQ(img.img.IQAWidth, 16);
  EXPECT_EQ(img.img.IQAHeight, 200);  // the height is not raised
  EXPECT_EQ(img.img.xResolution, 240);
  EXPECT_EQ(img.img.yResolution, 240);
  EXPECT_EQ(img.img.compressedSize, -1);
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(img.img.data[y * 2], static_cast<uint8_t>(y));
    EXPECT_EQ(img.img.data[y * 2 + 1], 0xF8);
  }
}

TEST(LoadIQAMemoryFromMem, RefusesBadRecords) {
  struct Case {
    int w, h, dpi;
    int32_t want;
  };
  const Case cases[] = {
      {0, 200, 200, 3}, {-5, 200, 200, 3}, {100, 0, 200, 3}, {100, -1, 200, 3},
      {100, 200, 180, 3}, {100, 159, 200, 3}, {100, 160, 200, 0}, {100, 200, 590, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.dpi));
    auto rec = MakeRecord(std::max(c.w, 1), std::max(c.h, 1), 8, c.dpi);
    rec.get()->width = static_cast<int16_t>(c.w);
    rec.get()->height = static_cast<int16_t>(c.h);
    Held img;
    EXPECT_EQ(LoadIQAMemoryFromMem(rec.get(), img.get()), c.want);
  }
  Held img;
  EXPECT_EQ(LoadIQAMemoryFromMem(nullptr, img.get()), 3);
}

// ---------------------------------------------------------------------------
// Device bitmaps

TEST(IQALoadDIB, BottomUpRowsAndThresholdsPerDepth) {
  struct Case {
    int bits;
    std::vector<uint8_t> row0;  // bytes of the bottom row (the last image row)
    std::vector<int> black;     // the last image row's first pixels
  };
  const Case cases[] = {
      {8, {0, 79, 80, 81, 255}, {1, 1, 0, 0, 0}},
      // Left pixel: the byte below 80; right pixel: the low nibble below 5.
      {4, {0x4F, 0x50, 0x44, 0xF5}, {1, 0, 0, 1, 1, 1, 0, 0}},
      // Blue, green, red: weighted gray 80 or less is black (blue alone
      // weighs at most 29, green alone up to 150).
      {24, {0, 0, 0, 255, 255, 255, 80, 80, 80, 81, 81, 81, 0, 255, 0, 255, 0, 0}, {1, 0, 1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits");
    const int w = static_cast<int>(c.black.size()), h = 3;
    Dib dib(w, h, c.bits);
    ASSERT_NE(dib.p, nullptr);
    // Every row white-ish except the bottom one.
    for (int y = 0; y < h; ++y) std::memset(dib.row(y), 0xFF, DibStride(w, c.bits));
    std::memcpy(dib.row(0), c.row0.data(), c.row0.size());
    Held img;
    ASSERT_EQ(IQALoadDIB(dib.p, img.get()), 0);
    EXPECT_EQ(img.img.IQAWidth, 8);
    EXPECT_EQ(img.img.IQAHeight, h);
    EXPECT_EQ(img.img.xResolution, 200);
    EXPECT_EQ(img.img.yResolution, 200);
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(IQAPixel(img.img, x, h - 1), x < w && c.black[x]) << x;
      EXPECT_FALSE(IQAPixel(img.img, x, 0)) << x;
    }
  }
}

TEST(IQALoadDIB, StrideOfOddWidths) {
  // 13 pixels of 8 bits: 16 bytes a row. A stripe in column 12 of every
  // second DIB row must stay in column 12.
  const int w = 13, h = 10;
  Dib dib(w, h, 8);
  for (int y = 0; y < h; ++y) {
    std::memset(dib.row(y), 0xFF, 16);
    if (y % 2 == 0) dib.row(y)[12] = 0;
  }
  Held img;
  ASSERT_EQ(IQALoadDIB(dib.p, img.get()), 0);
  for (int i = 0; i < h; ++i)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(IQAPixel(img.img, x, h - 1 - i), x == 12 && i % 2 == 0) << x << "," << i;
}

TEST(IQALoadDIB, RefusesMissingOrBadHeaders) {
  Held img;
  EXPECT_EQ(IQALoadDIB(nullptr, img.get()), -105);
  Dib dib(16, 4, 8);
  dib.header()->width = 0;
  EXPECT_EQ(IQALoadDIB(dib.p, img.get()), -105);
  dib.header()->width = 16;
  dib.header()->height = -3;
  EXPECT_EQ(IQALoadDIB(dib.p, img.get()), -105);
  dib.header()->height = 4;
  dib.header()->size = 64;  // neither header form
  EXPECT_EQ(IQALoadDIB(dib.p, img.get()), -105);
  EXPECT_EQ(img.img.data, nullptr);
}

// ---------------------------------------------------------------------------
// The protected rectangle

TEST(SaveIQAArea, PlacesAndCutsTheRectangle) {
  struct Case {
    int width, height;
    int32_t l, t, r, b;
    bool saved;
    int32_t x, y, w, h;
  };
  const Case cases[] = {
      {800, 400, 5, 0, 15, 10, true, 96, 0, 200, 200},     // 1 x 1 inch from 0.5 inch
      {800, 400, 5, 3, 15, 13, true, 96, 60, 200, 200},    // y is not rounded
      {256, 400, 5, 0, 20, 10, true, 96, 0, 160, 200},     // cut at the right edge
      {800, 400, 5, 10, 15, 21, false, 0, 0, 0, 0},        // past the bottom
      {800, 400, 40, 0, 50, 10, false, 0, 0, 0, 0},        // starts at the right edge
      {800, 400, 5, 20, 15, 25, false, 0, 0, 0, 0},        // starts at the bottom
      {800, 400, -5, 0, 15, 10, false, 0, 0, 0, 0},        // a negative edge
      {800, 400, 5, -2, 15, 10, false, 0, 0, 0, 0},
      {800, 400, 15, 0, 5, 10, false, 0, 0, 0, 0},         // right before left
      {800, 400, 5, 10, 15, 10, false, 0, 0, 0, 0},        // no height
      {800, 400, 5, 0, 5, 10, false, 0, 0, 0, 0},          // width 0 + 7 clears to 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.l) + "," + std::to_string(c.t) + "," + std::to_string(c.r) + "," +
                 std::to_string(c.b));
    TestImage img(c.width, c.height);
    EXPECT_EQ(SaveIQAArea(img.get(), c.l, c.t, c.r, c.b), 0);
    EXPECT_EQ(img.get()->savedCopy != nullptr, c.saved);
    if (c.saved) {
      EXPECT_EQ(img.get()->savedX, c.x);
      EXPECT_EQ(img.get()->savedY, c.y);
      EXPECT_EQ(img.get()->savedWidth, c.w);
      EXPECT_EQ(img.get()->savedHeight, c.h);
    }
  }
  IQAImage empty{};
  EXPECT_EQ(SaveIQAArea(&empty, 0, 0, 10, 10), 1);
}

TEST(SaveIQAArea, RestorePutsTheRectangleBack) {
  TestImage img(400, 300);
  img.Fill(100, 50, 150, 120);
  img.Fill(300, 10, 310, 20);
  ASSERT_EQ(SaveIQAArea(img.get(), 5, 2, 10, 7), 0);  // columns 96..199, rows 40..139
  const std::vector<uint8_t> before = img.Rows();
  img.Fill(0, 0, 399, 299, false);
  IQARestoreMemory(img.get());
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      const bool inside = x >= 96 && x < 200 && y >= 40 && y < 140;
      const bool was = (before[y * 50 + x / 8] >> (7 - (x & 7))) & 1;
      ASSERT_EQ(img.Get(x, y), inside && was) << x << "," << y;
    }
}

// ---------------------------------------------------------------------------
// Whitening and smoothing

TEST(IQACleanBorder, WholeRowsAtTopAndBottomAndSideBytes) {
  TestImage img(160, 200);
  img.Fill(0, 0, 159, 199);
  ASSERT_EQ(IQACleanBorder(0, img.get()), 0);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 160; ++x) {
      const bool whole = y <= 39 || y >= 176;
      const bool side = x < 40 || x >= 120;
      ASSERT_EQ(img.Get(x, y), !whole && !side) << x << "," << y;
    }
}

TEST(IQACleanBorder, SideOnlyNeedsHalfTheSidePixelsBlack) {
  struct Case {
    int black_rows;  // rows whose 80 side pixels are all black
    bool cleaned;
  };
  // 200 rows: the sides hold 16000 pixels; 8000 black is half.
  for (const Case c : {Case{100, true}, Case{99, false}, Case{200, true}, Case{0, false}}) {
    SCOPED_TRACE(c.black_rows);
    TestImage img(160, 200);
    for (int y = 0; y < c.black_rows; ++y) img.Fill(0, y, 39, y), img.Fill(120, y, 159, y);
    img.Fill(60, 0, 80, 199);  // the middle is never whitened
    const std::vector<uint8_t> before = img.Rows();
    ASSERT_EQ(IQACleanBorder(1, img.get()), 0);
    if (!c.cleaned) {
      EXPECT_EQ(img.Rows(), before);
      continue;
    }
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 160; ++x) ASSERT_EQ(img.Get(x, y), x >= 60 && x <= 80) << x << "," << y;
  }
}

TEST(IQACleanBorder, RefusesEmptyAndSmallImages) {
  IQAImage empty{};
  EXPECT_EQ(IQACleanBorder(0, &empty), 1);
  struct Case {
    int w, h, flag;
    int32_t want;
  };
  for (const Case c : {Case{96, 200, 0, 2}, Case{160, 96, 0, 2}, Case{96, 200, 1, 2}, Case{104, 100, 0, 0}}) {
    TestImage img(c.w, c.h);
    img.Fill(0, 0, c.w - 1, c.h - 1);
    EXPECT_EQ(IQACleanBorder(c.flag, img.get()), c.want) << c.w << "x" << c.h << " flag " << c.flag;
  }
  // A narrow image with little black on its sides is left alone first.
  TestImage narrow(8, 200);
  EXPECT_EQ(IQACleanBorder(1, narrow.get()), 0);
}

TEST(IQASmoothPixels, RemovesThinLinesAndFillsHoles) {
  TestImage img(64, 40);
  img.Fill(4, 10, 59, 10);             // a horizontal line one pixel thick
  img.Fill(4, 20, 59, 30);             // a thick stroke...
  img.Set(30, 25, false);              // ...with a one-pixel hole
  img.Fill(4, 1, 59, 1);               // row 1 is outside the smoothed rows
  img.Fill(4, 38, 59, 38);             // so is row 38 (height - 2)
  IQASmoothPixels(img.get());
  for (int x = 0; x < 64; ++x) EXPECT_FALSE(img.Get(x, 10)) << x;
  EXPECT_TRUE(img.Get(30, 25));
  for (int x = 5; x <= 58; ++x) EXPECT_TRUE(img.Get(x, 1) && img.Get(x, 38)) << x;
  for (int x = 5; x <= 58; ++x) EXPECT_TRUE(img.Get(x, 20) && img.Get(x, 30)) << x;
}

TEST(IQASmoothPixels, WorksInPlaceTopToBottom) {
  // A vertical line one pixel wide: its first pixel (row 5) has white left
  // and right and goes; the next one then sees white above but black below
  // and white left and right, and goes too: the whole line is removed.
  TestImage img(32, 32);
  img.Fill(10, 5, 10, 25);
  // A pixel filled by step 1 is judged again by step 2: the gap between two
  // vertical runs two pixels wide has black above and below, and white at
  // both sides while its right neighbour is not yet filled, so it is
  // emptied again; so is its right neighbour, whose left one is now white.
  img.Fill(20, 5, 21, 9);
  img.Fill(20, 11, 21, 15);
  IQASmoothPixels(img.get());
  for (int y = 0; y < 32; ++y) EXPECT_FALSE(img.Get(10, y)) << y;
  EXPECT_FALSE(img.Get(20, 10));
  EXPECT_FALSE(img.Get(21, 10));
  EXPECT_TRUE(img.Get(20, 9) && img.Get(21, 11));
}

// ---------------------------------------------------------------------------
// Write-back

TEST(IQASaveCleaned, IntoARecord) {
  TestImage img(200, 180, 240);
  img.get()->yResolution = 250;
  img.Fill(20, 30, 180, 60);
  img.Fill(20, 100, 180, 100);  // a thin line that smoothing removes...
  img.Fill(20, 140, 180, 140);  // ...and one inside the protected rectangle
  ASSERT_EQ(SaveIQAArea(img.get(), 0, 5, 8, 7), 0);  // rows 125..174 at 250 dpi, columns 0..191
  ASSERT_NE(img.get()->savedCopy, nullptr);
  auto rec = MakeRecord(200, 180, 8, 200);
  ASSERT_EQ(IQASaveCleaned(rec.get(), "ignored.tif", 1, img.get()), 0);
  EXPECT_EQ(img.get()->data, nullptr);
  EXPECT_EQ(img.get()->savedCopy, nullptr);
  const ImageRecord* r = rec.get();
  EXPECT_EQ(r->width, 200);
  EXPECT_EQ(r->height, 180);
  EXPECT_EQ(r->bits, 1);
  EXPECT_EQ(r->resolution, 240);
  const uint8_t* rows = rec.rows();
  auto get = [&](int x, int y) { return (rows[y * 25 + x / 8] >> (7 - (x & 7))) & 1; };
  EXPECT_TRUE(get(100, 45));
  EXPECT_FALSE(get(100, 100));  // smoothed away
  EXPECT_TRUE(get(100, 140));   // protected
  EXPECT_FALSE(std::ifstream("ignored.tif").good());
}

// The cleaned image as IQASaveCleaned makes it, for comparison.
Bitmap Cleaned(TestImage& img) {
  IQASmoothPixels(img.get());
  IQARestoreMemory(img.get());
  const IQAImage& i = img.ref();
  Bitmap b(i.IQAWidth, i.IQAHeight);
  std::memcpy(b.rows.data(), i.data, b.rows.size());
  return b;
}

void DrawDocument(TestImage& img) {
  img.Fill(40, 40, 300, 80);
  img.Fill(10, 150, 390, 150);
  img.Fill(100, 100, 101, 180);
  img.Set(200, 200);
  img.Fill(50, 200, 60, 230);
  img.Set(55, 215, false);
}

TEST(IQASaveCleaned, G4FileReadBackWithLibtiff) {
  for (const int micr_tag : {0, 2}) {
    SCOPED_TRACE(micr_tag);
    ParamOverride tag(105, micr_tag);
    TestImage img(400, 240, 200), copy(400, 240, 200);
    DrawDocument(img);
    DrawDocument(copy);
    ASSERT_EQ(SaveIQAArea(img.get(), 0, 7, 20, 8), 0);
    ASSERT_EQ(SaveIQAArea(copy.get(), 0, 7, 20, 8), 0);
    const Bitmap want = Cleaned(copy);
    const uint16_t crc = ImageCrc16(want.rows.data(), want.rows.size(), 0);

    const std::string path = ocrtest::TempPath("iqa_cleaned.tif");
    std::remove(path.c_str());
    ASSERT_EQ(IQASaveCleaned(nullptr, path.c_str(), 1, img.get()), 0);
    EXPECT_EQ(img.get()->data, nullptr);
    uint32_t strip = 0;
    std::string software;
    float x_dpi = 0;
    const Bitmap got = ReadWithLibtiff(path, &strip, &software, &x_dpi);
    ASSERT_EQ(got.width, 400);
    ASSERT_EQ(got.height, 240);
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(strip, micr_tag == 2 ? 138u : 512u);
    EXPECT_EQ(img.get()->compressedSize, static_cast<int32_t>(FileBytes(path).size() - strip));
    EXPECT_FLOAT_EQ(x_dpi, 200.0f);
    if (micr_tag != 2) {
      char digits[8];
      std::snprintf(digits, sizeof digits, "%04x", crc);
      EXPECT_NE(software.find(std::string("[") + digits + "]"), std::string::npos) << software;
    }
  }
}

TEST(IQASaveCleaned, G4MemoryReadBackWithLibtiff) {
  for (const int micr_tag : {0, 2}) {
    SCOPED_TRACE(micr_tag);
    ParamOverride tag(105, micr_tag);
    TestImage img(400, 240, 200), copy(400, 240, 200);
    DrawDocument(img);
    DrawDocument(copy);
    const Bitmap want = Cleaned(copy);
    std::vector<uint8_t> memory(64 * 1024, 0xEE);
    const std::string name = FormatMemoryName(memory.data());
    ASSERT_EQ(IQASaveCleaned(nullptr, name.c_str(), 1, img.get()), 0);
    const size_t header = micr_tag == 2 ? 138 : 512;
    ASSERT_GT(img.get()->compressedSize, 0);
    memory.resize(header + static_cast<size_t>(img.get()->compressedSize));
    const std::string path = ocrtest::TempPath("iqa_cleaned_memory.tif");
    WriteBytes(path, memory);
    uint32_t strip = 0;
    const Bitmap got = ReadWithLibtiff(path, &strip);
    EXPECT_EQ(strip, header);
    EXPECT_EQ(got.rows, want.rows);
  }
}

TEST(IQASaveCleaned, WritesNothingWithoutUpdateOrNameButAlwaysReleases) {
  struct Case {
    const char* name;
    int32_t update;
  };
  const std::string path = ocrtest::TempPath("iqa_never.tif");
  for (const Case c : {Case{path.c_str(), 0}, Case{"", 1}, Case{nullptr, 1}, Case{"MD:", 1}, Case{"MD:0", 1}}) {
    SCOPED_TRACE(c.name ? c.name : "null");
    std::remove(path.c_str());
    TestImage img(400, 240);
    DrawDocument(img);
    ASSERT_EQ(SaveIQAArea(img.get(), 0, 0, 10, 10), 0);
    EXPECT_EQ(IQASaveCleaned(nullptr, c.name, c.update, img.get()), 0);
    EXPECT_EQ(img.get()->data, nullptr);
    EXPECT_EQ(img.get()->savedCopy, nullptr);
    EXPECT_FALSE(std::ifstream(path).good());
  }
  IQAImage empty{};
  EXPECT_EQ(IQASaveCleaned(nullptr, path.c_str(), 1, &empty), 1);
  // A folder that does not exist: nothing is written, the image is released.
  TestImage img(400, 240);
  EXPECT_EQ(IQASaveCleaned(nullptr, "/nonexistent-folder/x.tif", 1, img.get()), 0);
  EXPECT_EQ(img.get()->data, nullptr);
}

}  // namespace
}  // namespace vexa
