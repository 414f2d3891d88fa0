// The auto-crop on captures of the synthetic document generator: the
// document on the dark scanner background, front and rear, with and without
// skew, at 200 and 300 dpi, turned into device bitmaps as the scanners
// deliver them (bottom row first, rows padded, colour as blue, green, red).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "image/bitmap/crop.h"
#include "image/bitmap/dib.h"
#include "sim/docgen/document.h"

namespace vexa {
namespace {

// A device bitmap made of a capture.
struct DeviceBitmap {
  platform::HGLOBAL handle = nullptr;
  uint8_t* p = nullptr;
  explicit DeviceBitmap(const docgen::Image& image) {
    const int w = image.width(), h = image.height(), bits = image.bits();
    handle = CreateDIB(w, h, bits);
    p = static_cast<uint8_t*>(platform::GlobalLock(handle));
    const size_t in_row = image.stride();
    const uint64_t out_row = DibStride(w, bits);
    for (int y = 0; y < h; ++y) {
      const uint8_t* src = image.rows() + static_cast<size_t>(y) * in_row;
      uint8_t* dst = DibBits(p) + static_cast<uint64_t>(h - 1 - y) * out_row;
      std::memcpy(dst, src, in_row);
      if (bits == 24)
        for (int x = 0; x < w; ++x) std::swap(dst[3 * x], dst[3 * x + 2]);
    }
  }
  ~DeviceBitmap() {
    platform::GlobalUnlock(handle);
    platform::GlobalFree(handle);
  }
  DeviceBitmap(const DeviceBitmap&) = delete;
  DeviceBitmap& operator=(const DeviceBitmap&) = delete;
  size_t size() const { return platform::GlobalSize(handle); }
  int width() const { return DibWidth(p); }
  int height() const { return DibHeight(p); }
};

// Where the document's outline crosses the picture row y (min and max x),
// or the column x (min and max y), from the generator's four corners.
struct Span {
  double low = 1e9, high = -1e9;
  bool any() const { return high >= low; }
};

Span CrossRow(const docgen::Truth& t, double y) {
  Span s;
  for (int i = 0; i < 4; ++i) {
    auto a = t.corners[i], b = t.corners[(i + 1) % 4];
    if ((y < std::min(a[1], b[1])) || (y > std::max(a[1], b[1]))) continue;
    double x = a[1] == b[1] ? a[0] : a[0] + (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]);
    s.low = std::min(s.low, a[1] == b[1] ? std::min(a[0], b[0]) : x);
    s.high = std::max(s.high, a[1] == b[1] ? std::max(a[0], b[0]) : x);
  }
  return s;
}

Span CrossColumn(const docgen::Truth& t, double x) {
  docgen::Truth swapped = t;
  for (auto& c : swapped.corners) std::swap(c[0], c[1]);
  return CrossRow(swapped, x);
}

// The edges the scans should find: for each side, the document's outline at
// the ten sample lines, the first and last document pixel being the pixels
// whose centres lie inside it. Memory row m is picture row h - 1 - m.
CropEdges ExpectedEdges(const docgen::Truth& t, int w, int h, int bottom_start) {
  CropEdges e{w, bottom_start, 0, std::min((w > 900 || h > 450) ? 500 : 250, h)};
  for (int i = 0; i < 10; ++i) {
    const int m = (h / 12) * (i + 1);
    Span s = CrossRow(t, h - 1 - m + 0.5);
    if (s.any()) {
      e.left = std::min(e.left, static_cast<int>(std::lround(s.low)));
      e.right = std::max(e.right, static_cast<int>(std::lround(s.high)) - 1);
    }
    const int x = (w / 12) * (i + 1);
    Span c = CrossColumn(t, x + 0.5);
    if (c.any()) {
      e.bottom = std::min(e.bottom, h - static_cast<int>(std::lround(c.high)));
      e.far = std::max(e.far, h - 1 - static_cast<int>(std::lround(c.low)));
    }
  }
  return e;
}

void ExpectNear(const CropEdges& found, const CropEdges& want) {
  EXPECT_NEAR(found.left, want.left, 2);
  EXPECT_NEAR(found.right, want.right, 2);
  EXPECT_NEAR(found.bottom, want.bottom, 2);
  EXPECT_NEAR(found.far, want.far, 2);
}

docgen::DocumentSpec Describe(int dpi, double skew, docgen::DocSize size = docgen::DocSize::kPersonal) {
  docgen::DocumentSpec doc;
  doc.size = size;
  doc.dpi = dpi;
  doc.codeLine = docgen::ComposeCodeLine("021000021", "123456789", "1001", "0000012500");
  doc.defects.skewDegrees = skew;
  // The track's floor is close to the document's lower edge: the row-0
  // scan looks at most 20 rows in.
  doc.marginInches = 0.05;
  doc.seed = static_cast<uint64_t>(dpi * 10 + skew * 7);
  return doc;
}

struct CaptureCase {
  int dpi;
  double skew;
};

class CropOnCaptures : public testing::TestWithParam<CaptureCase> {};

TEST_P(CropOnCaptures, FindsTheDocumentOnBothSides) {
  const CaptureCase c = GetParam();
  docgen::DocumentSpec doc = Describe(c.dpi, c.skew);
  for (docgen::Side side : {docgen::Side::kFront, docgen::Side::kRear}) {
    SCOPED_TRACE(side == docgen::Side::kFront ? "front" : "rear");
    docgen::Truth truth;
    docgen::Image image = docgen::Render(doc, side, &truth);
    ASSERT_FALSE(image.empty());
    DeviceBitmap dib(image);
    const int w = dib.width(), h = dib.height();
    ASSERT_EQ(DIBCrop8(1, 100, dib.p, side == docgen::Side::kFront, dib.size()), 0);
    CropTrace trace = DibCropLastTrace();
    ExpectNear(trace.found, ExpectedEdges(truth, w, h, 20));
    // The cut: the document's box, the last bright column and row left out.
    EXPECT_EQ(dib.width(), trace.cut.right - trace.cut.left);
    EXPECT_EQ(dib.height(), trace.cut.far - trace.cut.bottom);
    EXPECT_NEAR(dib.width(), truth.docRight - truth.docLeft, c.skew == 0 ? 2 : 2 + w / 12 * std::tan(std::abs(c.skew) * M_PI / 180));
  }
}

INSTANTIATE_TEST_SUITE_P(Captures, CropOnCaptures,
                         testing::Values(CaptureCase{200, 0}, CaptureCase{300, 0}, CaptureCase{200, 1.5},
                                         CaptureCase{300, -1.0}));

TEST(CropOnCaptures, RearTakesTheFrontSizeWhenClose) {
  // The front of a personal check and the rear of a slightly larger deposit
  // slip (a quarter of an inch longer and higher): 50 pixels at 200 dpi.
  docgen::DocumentSpec front_doc = Describe(200, 0);
  docgen::DocumentSpec rear_doc = Describe(200, 0, docgen::DocSize::kDepositSlip);
  docgen::Image front = docgen::Render(front_doc, docgen::Side::kFront);
  docgen::Image rear = docgen::Render(rear_doc, docgen::Side::kRear);
  DeviceBitmap f(front), r(rear);
  ASSERT_EQ(DIBCrop8(1, 100, f.p, 1, f.size()), 0);
  CropFrontSize size = DibCropFrontSize(false);
  EXPECT_EQ(size.width, f.width());
  ASSERT_EQ(DIBCrop8(1, 100, r.p, 0, r.size()), 0);
  CropTrace trace = DibCropLastTrace();
  const int found_w = trace.found.right - trace.found.left;
  ASSERT_GE(found_w - size.width, 2);
  ASSERT_LE(found_w - size.width, 99);
  EXPECT_NEAR(r.width(), size.width, 1);
  EXPECT_NEAR(r.height(), size.height, 1);
  // A front and rear of the same document are left as they are.
  docgen::Image rear_same = docgen::Render(front_doc, docgen::Side::kRear);
  DeviceBitmap r2(rear_same);
  ASSERT_EQ(DIBCrop8(1, 100, r2.p, 0, r2.size()), 0);
  EXPECT_NEAR(r2.width(), size.width, 1);
}

TEST(CropOnCaptures, CardScannerVariant) {
  for (docgen::Depth depth : {docgen::Depth::kGray8, docgen::Depth::kColor24}) {
    SCOPED_TRACE(depth == docgen::Depth::kGray8 ? "8 bits" : "24 bits");
    docgen::DocumentSpec doc = Describe(300, 0, docgen::DocSize::kIdCard);
    doc.depth = depth;
    doc.codeLine.clear();
    docgen::Truth truth;
    docgen::Image image = docgen::Render(doc, docgen::Side::kFront, &truth);
    ASSERT_FALSE(image.empty());
    DeviceBitmap dib(image);
    const int w = dib.width(), h = dib.height();
    ASSERT_EQ(DIBCompLT165M(1, 100, dib.p, 1, dib.size()), 0);
    CropEdges want = ExpectedEdges(truth, w, h, depth == docgen::Depth::kGray8 ? 45 : 60);
    // The edge is the second of the bright pixels it needs.
    want.left += 1;
    want.right -= 1;
    want.far -= 1;
    if (want.bottom < (depth == docgen::Depth::kGray8 ? 45 : 60)) want.bottom += 1;
    ExpectNear(DibCropLastTrace().found, want);
    EXPECT_EQ(DibCropFrontSize(true).width, dib.width());
  }
}

}  // namespace
}  // namespace vexa
