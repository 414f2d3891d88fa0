#include "image/bitmap/crop.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image/bitmap/dib.h"

namespace vexa {
namespace {

// A device bitmap: dark background everywhere, with a bright document in
// memory rows [y0, y1) and columns [x0, x1).
struct Frame {
  platform::HGLOBAL handle;
  uint8_t* p;
  int w, h, bits;
  Frame(int width, int height, int b) : handle(CreateDIB(width, height, b)), w(width), h(height), bits(b) {
    p = static_cast<uint8_t*>(platform::GlobalLock(handle));
  }
  ~Frame() {
    platform::GlobalUnlock(handle);
    platform::GlobalFree(handle);
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  size_t size() const { return platform::GlobalSize(handle); }
  uint64_t stride() const { return DibStride(w, bits); }
  uint8_t* row(int y) { return DibBits(p) + y * stride(); }
  void Put(int x, int y, uint8_t level) {
    uint8_t* r = row(y);
    if (bits == 8) {
      r[x] = level;
    } else if (bits == 4) {
      uint8_t v = level >> 4;
      r[x / 2] = static_cast<uint8_t>(x % 2 ? (r[x / 2] & 0xF0) | v : (r[x / 2] & 0x0F) | (v << 4));
    } else if (bits == 24) {
      r[3 * x] = r[3 * x + 1] = r[3 * x + 2] = level;
    }
  }
  void Paint(int x0, int y0, int x1, int y1, uint8_t level) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) Put(x, y, level);
  }
  int width() const { return DibWidth(p); }
  int height() const { return DibHeight(p); }
};

// Frame with the document painted bright (220) on a dark (20) background.
std::unique_ptr<Frame> Document(int w, int h, int bits, int x0, int y0, int x1, int y1) {
  auto f = std::make_unique<Frame>(w, h, bits);
  f->Paint(0, 0, w, h, 20);
  f->Paint(x0, y0, x1, y1, 220);
  return f;
}

TEST(Crop, SwitchOffOrBrightBackgroundCutsNothing) {
  auto f = Document(1000, 500, 8, 0, 0, 1000, 500);
  EXPECT_EQ(DIBCrop8(1, 100, f->p, 1, f->size()), 0);
  EXPECT_EQ(f->width(), 1000);
  EXPECT_EQ(f->height(), 500);
  auto g = Document(1000, 500, 8, 50, 30, 950, 480);
  EXPECT_EQ(DIBCrop8(0, 100, g->p, 1, g->size()), 0);
  EXPECT_EQ(g->width(), 1000);
  EXPECT_EQ(DibCropFrontSize(false).width, 0);  // a front with cropping off resets the pair
}

TEST(Crop, EdgesAreTheLastBrightColumnAndRow) {
  // 1,700 x 900, a dark band of 300 memory rows at the far end and 10 dark
  // columns at each side.
  auto f = Document(1700, 900, 8, 10, 0, 1690, 600);
  uint32_t image_size = f->p[20];
  EXPECT_EQ(DIBCrop8(1, 100, f->p, 1, f->size()), 0);
  EXPECT_EQ(f->width(), 1679);
  EXPECT_EQ(f->height(), 599);
  EXPECT_EQ(f->p[20], image_size);  // the image-size field is not updated
  EXPECT_EQ(DibCropFrontSize(false).width, 1679);
  EXPECT_EQ(DibCropFrontSize(false).height, 599);
  // Rows are contiguous at the new stride from the start of the pixel data.
  const uint64_t s2 = DibStride(1679, 8);
  EXPECT_EQ(s2, 1680u);
  const uint8_t* rows = DibBits(f->p);
  for (int y = 0; y < 599; y += 37) {
    ASSERT_EQ(rows[y * s2], 220) << y;
    ASSERT_EQ(rows[y * s2 + 1678], 220) << y;
  }
}

TEST(Crop, ThresholdIsClamped) {
  // Background 7, document 9: bright only when the threshold is below 9.
  auto make = [] {
    auto f = std::make_unique<Frame>(1000, 500, 8);
    f->Paint(0, 0, 1000, 500, 7);
    f->Paint(100, 0, 900, 500, 9);
    return f;
  };
  auto a = make();
  EXPECT_EQ(DIBCrop8(1, 5, a->p, 1, a->size()), 0);  // 5 scans as 8
  EXPECT_EQ(a->width(), 799);
  // 200 scans as 112: 150 is bright, 100 is not.
  auto b = std::make_unique<Frame>(1000, 500, 8);
  b->Paint(0, 0, 1000, 500, 100);
  b->Paint(50, 0, 950, 500, 150);
  EXPECT_EQ(DIBCrop8(1, 200, b->p, 1, b->size()), 0);
  EXPECT_EQ(b->width(), 899);
}

TEST(Crop, RearMatchesTheFront) {
  struct Case {
    const char* what;
    int rear_x0, rear_x1;
    int left, right;  // expected edges of the rear after matching
  } cases[] = {
      {"6 wider: 3 off each side", 100, 1307, 103, 1303},
      {"150 wider: kept", 100, 1451, 100, 1450},
      {"1 wider: kept", 100, 1302, 100, 1301},
      {"10 narrower at left 20: out by 5", 20, 1211, 15, 1215},
      {"10 narrower at left 4: left 0, right out by 6", 4, 1195, 0, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto front = Document(1600, 500, 8, 100, 0, 1301, 500);  // found 1,200 wide
    ASSERT_EQ(DIBCrop8(1, 100, front->p, 1, front->size()), 0);
    ASSERT_EQ(DibCropFrontSize(false).width, 1200);
    auto rear = Document(1600, 500, 8, c.rear_x0, 0, c.rear_x1, 500);
    // Mark the rear's columns so that the cut's left edge shows.
    for (int x = 0; x < 1600; ++x) rear->row(250)[x] = static_cast<uint8_t>(x % 251);
    ASSERT_EQ(DIBCrop8(1, 100, rear->p, 0, rear->size()), 0);
    EXPECT_EQ(rear->width(), c.right - c.left);
    EXPECT_EQ(DibBits(rear->p)[250 * DibStride(rear->width(), 8)], c.left % 251);
    EXPECT_EQ(DibCropFrontSize(false).width, 1200);  // a rear never changes the pair
  }
}

TEST(Crop, RearGrowsNoFurtherThanTheFrame) {
  auto front = Document(1600, 500, 8, 100, 0, 1301, 500);
  ASSERT_EQ(DIBCrop8(1, 100, front->p, 1, front->size()), 0);
  // Found from 405 to 1,598, snapped to the border: 1,195 wide, 5 narrower;
  // the right edge would move out to 1,602 and stops at the width.
  auto rear = Document(1600, 500, 8, 405, 0, 1599, 500);
  ASSERT_EQ(DIBCrop8(1, 100, rear->p, 0, rear->size()), 0);
  EXPECT_EQ(rear->width(), 1600 - 403);
  auto rear2 = Document(1600, 500, 8, 2, 0, 1591, 500);  // left snaps to 0, 1,590 wide
  ASSERT_EQ(DIBCrop8(1, 100, rear2->p, 0, rear2->size()), 0);
  EXPECT_EQ(rear2->width(), 1590);  // 390 wider: kept
}

TEST(Crop, NarrowDocumentIsNotCutInWidth) {
  auto f = Document(1000, 900, 8, 300, 0, 651, 700);  // found 350 wide
  ASSERT_EQ(DIBCrop8(1, 100, f->p, 1, f->size()), 0);
  EXPECT_EQ(f->width(), 1000);
  EXPECT_EQ(f->height(), 699);
}

TEST(Crop, RowZeroEdgeCutsAtMostTwentyRows) {
  auto f = Document(1000, 500, 8, 0, 50, 1000, 500);
  ASSERT_EQ(DIBCrop8(1, 100, f->p, 1, f->size()), 0);
  EXPECT_EQ(f->height(), 480);
  EXPECT_EQ(f->width(), 1000);
}

TEST(Crop, FourAndTwentyFourBitBitmaps) {
  {
    auto f = Document(1000, 900, 4, 40, 0, 960, 720);
    ASSERT_EQ(DIBCrop8(1, 100, f->p, 1, f->size()), 0);
    EXPECT_EQ(f->width(), 960 - 40 - 1);  // 4-bit scans step two pixels: right edge at 959
    EXPECT_EQ(f->height(), 719);
  }
  {
    auto f = Document(1000, 900, 24, 40, 0, 960, 720);
    ASSERT_EQ(DIBCrop8(1, 100, f->p, 1, f->size()), 0);
    EXPECT_EQ(f->width(), 919);
    EXPECT_EQ(f->height(), 719);
    const uint64_t s2 = DibStride(919, 24);
    EXPECT_EQ(DibBits(f->p)[10 * s2], 220);
  }
  {
    auto f = std::make_unique<Frame>(1000, 500, 1);
    ASSERT_EQ(DIBCrop8(1, 100, f->p, 1, f->size()), 0);
    EXPECT_EQ(f->width(), 1000);  // other depths are left as they are
  }
}

TEST(Crop, BadBitmapsGiveFileStatus) {
  EXPECT_EQ(DIBCrop8(1, 100, nullptr, 1), -105);
  auto f = Document(1000, 500, 8, 40, 0, 960, 420);
  EXPECT_EQ(DIBCrop8(1, 100, f->p, 1, 1000), -105);  // header says more than the block holds
  EXPECT_EQ(f->width(), 1000);
  EXPECT_EQ(DIBCompLT165M(1, 100, nullptr, 1), -105);
}

TEST(CropLT165M, NeedsThreeBrightPixelsInARow) {
  auto f = std::make_unique<Frame>(1000, 500, 8);
  f->Paint(0, 0, 1000, 500, 20);
  f->Paint(100, 0, 900, 500, 220);
  // Two bright pixels then a dark one in front of the document's left edge.
  f->Paint(50, 0, 52, 500, 220);
  ASSERT_EQ(DIBCompLT165M(1, 100, f->p, 1, f->size()), 0);
  // The edge is the middle of the first three bright pixels: column 101.
  EXPECT_EQ(DibCropFrontSize(true).width, 898 - 101);
  EXPECT_EQ(f->width(), 898 - 101);
  EXPECT_EQ(DibCropFrontSize(false).width, 0) << "the variants keep their own front size";
}

TEST(CropLT165M, TwentyFourBitsNeedTwo) {
  auto f = std::make_unique<Frame>(1000, 500, 24);
  f->Paint(0, 0, 1000, 500, 20);
  f->Paint(100, 0, 900, 500, 220);
  f->Paint(50, 0, 51, 500, 220);  // one lone bright pixel
  ASSERT_EQ(DIBCompLT165M(1, 100, f->p, 1, f->size()), 0);
  EXPECT_EQ(f->width(), 898 - 101);
  auto g = std::make_unique<Frame>(1000, 500, 4);
  EXPECT_EQ(DIBCompLT165M(1, 100, g->p, 1, g->size()), 0);
  EXPECT_EQ(g->width(), 1000);
}

TEST(CropLT165M, ThresholdClampsToThirtyTwo) {
  auto f = std::make_unique<Frame>(1000, 500, 8);
  f->Paint(0, 0, 1000, 500, 20);
  f->Paint(100, 0, 900, 500, 30);  // bright at T 8, not at 32
  ASSERT_EQ(DIBCompLT165M(1, 8, f->p, 1, f->size()), 0);
  EXPECT_EQ(f->width(), 1000);
}

}  // namespace
}  // namespace vexa
