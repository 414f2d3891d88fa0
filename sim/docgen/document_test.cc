/*
 * Renders synthetic documents and checks the pixels against the geometry that the renderer reports
 * beside them. A test usually starts from the spec built by Check, changes a few fields, calls
 * Render for one side and uses the filled Truth to find where paper, glyphs or corners should lie.
 * Defect and depth tests compare a changed render with a plain one, which works because equal
 * specs give equal bytes. Other tests cover the layout of the code line, an exported image read by
 * an external program, and feeds that flip or swap the sides.
 */
#include "sim/docgen/document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/testing/test_env.h"
#include "sim/docgen/pnm.h"

namespace vexa::docgen {
namespace {

// The amount stays empty and other fields keep their defaults, such as the 200 dpi that the long
// document test counts on.
DocumentSpec Check() {
  DocumentSpec docSpec;
  docSpec.codeLine = ComposeCodeLine("021000021", "123456789", "1001", "");
  return docSpec;
}

// Both corners are included, so (5, 5) to (15, 15) averages 11 * 11 = 121 pixels, and y0 == y1
// averages a single row. A reversed rectangle has no pixels and gives 0 instead of dividing by
// zero.
double MeanGray(const Image& img, int x0, int y0, int x1, int y1) {
  double s = 0;
  int n = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      s += img.Gray(x, y);
      ++n;
    }
  return n ? s / n : 0;
}

TEST(DocumentRender, CaptureHoldsTheDocumentOnDarkBackground) {
  struct Row {
    DocSize size;
    int dpi;
    double w, h;
  } rows[] = {
      {DocSize::kPersonal, 200, 6.0, 2.75},     {DocSize::kBusiness, 100, 8.5, 3.5},
      {DocSize::kDepositSlip, 240, 6.25, 3.0}, {DocSize::kIdCard, 300, 85.6 / 25.4, 54 / 25.4},
      {DocSize::kPersonal, 600, 6.0, 2.75},
  };
  for (const Row& r : rows) {
    DocumentSpec docSpec = Check();
    docSpec.size = r.size;
    docSpec.dpi = r.dpi;
    // A code line reaching position 43 spans 43 * 0.125 = 5.375 inches, more than the 3.37 inches
    // of a card.
    if (r.size == DocSize::kIdCard) docSpec.codeLine.clear();
    Truth t;
    Image img = Render(docSpec, Side::kFront, &t);
    SCOPED_TRACE(r.dpi);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img.bits(), 8);
    EXPECT_EQ(img.dpi(), r.dpi);
    EXPECT_EQ(img.bytes.size(), 8u + static_cast<size_t>(img.width()) * img.height());
    // The margins add 0.3 inch in total to each dimension: a 6-inch document at 200 dpi gives 6.3
    // * 200 = 1260 pixels. The tolerance of 2 allows for rounding.
    EXPECT_NEAR(img.width(), (r.w + 0.3) * r.dpi, 2);
    EXPECT_NEAR(img.height(), (r.h + 0.3) * r.dpi, 2);
    EXPECT_NEAR(t.docRight - t.docLeft + 1, r.w * r.dpi, 2);
    EXPECT_NEAR(t.docBottom - t.docTop + 1, r.h * r.dpi, 2);
    // Margins are background of 8 or less; the paper is light.
    for (int y = 0; y < img.height(); ++y) {
      ASSERT_LE(img.Gray(0, y), 8);
      ASSERT_LE(img.Gray(img.width() - 1, y), 8);
    }
    for (int x = 0; x < img.width(); ++x) ASSERT_LE(img.Gray(x, t.docTop - 2), 8);
    if (r.size != DocSize::kIdCard) {
      EXPECT_GT(MeanGray(img, t.docLeft + 5, t.docTop + 5, t.docLeft + 15, t.docTop + 15), 200);
    }
  }
}

TEST(DocumentRender, CodeLineInkMaskMatchesTheImage) {
  DocumentSpec docSpec = Check();
  Truth t;
  Image img = Render(docSpec, Side::kFront, &t);
  ASSERT_EQ(t.maskWidth, img.width());
  ASSERT_EQ(t.maskHeight, img.height());
  long ink = 0, dark = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (t.inkMask[static_cast<size_t>(y) * img.width() + x]) {
        ++ink;
        dark += img.Gray(x, y) < 150;  // half covered: half way from paper to ink
      }
  EXPECT_GT(ink, 1000);
  EXPECT_GT(dark, ink * 95 / 100);
  // Every glyph box holds mask pixels; nothing outside the boxes is mask.
  long inBoxes = 0;
  for (const GlyphBox& g : t.glyphs)
    for (int y = g.top; y <= g.bottom; ++y)
      for (int x = g.left; x <= g.right; ++x) inBoxes += t.inkMask[static_cast<size_t>(y) * img.width() + x];
  // Mask entries are added as 0 or 1, so equality with the full count means that no mask pixel
  // lies outside the boxes, provided the boxes do not overlap: a shared pixel would count twice.
  EXPECT_EQ(inBoxes, ink);
}

TEST(DocumentRender, DepthsAndUltraviolet) {
  DocumentSpec docSpec = Check();
  Truth t;
  Image gray = Render(docSpec, Side::kFront, &t);
  docSpec.depth = Depth::kGray4;
  Image g4 = Render(docSpec, Side::kFront);
  ASSERT_EQ(g4.bits(), 4);
  // Two pixels share a byte and a row of odd width ends in a half-used byte, so 1261 pixels need
  // 631 bytes.
  EXPECT_EQ(g4.bytes.size(), 8u + static_cast<size_t>((g4.width() + 1) / 2) * g4.height());
  docSpec.depth = Depth::kColor24;
  Image rgb = Render(docSpec, Side::kFront);
  ASSERT_EQ(rgb.bits(), 24);
  EXPECT_EQ(rgb.bytes.size(), 8u + static_cast<size_t>(rgb.width()) * 3 * rgb.height());
  docSpec.depth = Depth::kUltraviolet;
  Image uv = Render(docSpec, Side::kFront);
  ASSERT_EQ(uv.bits(), 8);
  for (int y = 0; y < gray.height(); y += 7)
    for (int x = 0; x < gray.width(); x += 7) {
      // Gray widens the 4-bit level back to 0..255 by a factor of 17: 200 >> 4 is 12, which reads
      // as 204, while 255 becomes 15 and reads as 255 again.
      ASSERT_EQ(g4.Gray(x, y), (gray.Gray(x, y) >> 4) * 17) << x << "," << y;
      ASSERT_NEAR(rgb.Gray(x, y), gray.Gray(x, y), 3) << x << "," << y;
    }
  // Under ultraviolet light the paper is dull; its fluorescent mark shines.
  int cx = (t.docLeft + t.docRight) / 2, cy = (t.docTop + t.docBottom) / 2;
  EXPECT_LT(MeanGray(uv, cx - 200, cy - 100, cx - 150, cy - 50), 90);
  int brightest = 0;
  for (int y = t.docTop; y < t.docBottom; ++y)
    for (int x = t.docLeft; x < t.docRight; ++x) brightest = std::max(brightest, uv.Gray(x, y));
  EXPECT_GT(brightest, 200);
}

TEST(DocumentRender, Deterministic) {
  DocumentSpec docSpec = Check();
  docSpec.defects.noise = 6;
  docSpec.defects.skewDegrees = 1.5;
  Image a = Render(docSpec, Side::kFront);
  Image b = Render(docSpec, Side::kFront);
  EXPECT_EQ(a.bytes, b.bytes);
  docSpec.seed = 99;
  EXPECT_NE(Render(docSpec, Side::kFront).bytes, a.bytes);
}

TEST(DocumentRender, RearIsMirroredAndOptional) {
  DocumentSpec docSpec = Check();
  // The corner is named as seen from the front. The Truth of a side is in the pixel coordinates of
  // its own image, so the rear checks use rt and look at the opposite corner.
  docSpec.defects.tornCorner = Corner::kTopRight;
  Truth ft, rt;
  Image front = Render(docSpec, Side::kFront, &ft);
  Image rear = Render(docSpec, Side::kRear, &rt);
  ASSERT_FALSE(rear.empty());
  EXPECT_EQ(rear.width(), front.width());
  EXPECT_TRUE(rt.glyphs.empty());
  // The torn top right corner of the front is the top left of the rear.
  EXPECT_LE(front.Gray(ft.docRight - 3, ft.docTop + 3), 8);
  EXPECT_GT(front.Gray(ft.docLeft + 3, ft.docTop + 3), 150);
  EXPECT_LE(rear.Gray(rt.docLeft + 3, rt.docTop + 3), 8);
  EXPECT_GT(rear.Gray(rt.docRight - 3, rt.docTop + 3), 150);
  // Without hasRear the result is an empty image, while missingRear still gives a capture, filled
  // with background after its 8 leading bytes.
  docSpec.hasRear = false;
  EXPECT_TRUE(Render(docSpec, Side::kRear).empty());
  docSpec.hasRear = true;
  docSpec.defects.missingRear = true;
  Image none = Render(docSpec, Side::kRear);
  for (size_t i = 8; i < none.bytes.size(); ++i) ASSERT_LE(none.bytes[i], 8);
}

TEST(DocumentRender, SkewRotatesTheDocument) {
  DocumentSpec docSpec = Check();
  docSpec.defects.skewDegrees = 4;
  Truth t;
  Image img = Render(docSpec, Side::kFront, &t);
  // Counter-clockwise: the top right corner is higher than the top left.
  const auto& c = t.corners;
  EXPECT_LT(c[1][1], c[0][1]);
  // Image y grows downwards, so the y difference is taken in reverse to make a counter-clockwise
  // turn positive. The tangent of 4 degrees is about 0.07, a rise of some 84 pixels along a
  // 1200-pixel top edge.
  double slope = (c[0][1] - c[1][1]) / (c[1][0] - c[0][0]);
  EXPECT_NEAR(std::atan(slope) * 180 / 3.14159265358979, 4, 0.01);
  // The document is where the truth says: paper inside, background outside.
  double mx = (c[0][0] + c[1][0]) / 2, my = (c[0][1] + c[1][1]) / 2;
  EXPECT_GT(img.Gray(static_cast<int>(mx), static_cast<int>(my + 4)), 150);
  EXPECT_LE(img.Gray(static_cast<int>(mx), static_cast<int>(my - 4)), 8);
  // Glyph boxes follow the rotation: position 1 stands higher than the
  // leftmost character.
  EXPECT_LT(t.glyphs.front().bottom, t.glyphs.back().bottom - 0.03 * docSpec.dpi * 4);
  // The rear is skewed the other way round as seen from behind.
  Truth r;
  Render(docSpec, Side::kRear, &r);
  EXPECT_GT(r.corners[1][1], r.corners[0][1]);
}

TEST(DocumentRender, StagedDefects) {
  DocumentSpec docSpec = Check();
  Truth t;
  Image base = Render(docSpec, Side::kFront, &t);
  int cx = (t.docLeft + t.docRight) / 2;
  double paper = MeanGray(base, t.docLeft + 10, t.docTop + 5, t.docLeft + 40, t.docTop + 12);
  {
    DocumentSpec d = docSpec;
    d.defects.tooDark = 0.8;
    EXPECT_LT(MeanGray(Render(d, Side::kFront), t.docLeft + 10, t.docTop + 5, t.docLeft + 40, t.docTop + 12),
              paper * 0.7);
    // Start again from the plain spec, or the darkening would carry over into the light render.
    d = docSpec;
    d.defects.tooLight = 1.0;
    Image light = Render(d, Side::kFront);
    EXPECT_GT(MeanGray(light, t.docLeft + 10, t.docTop + 5, t.docLeft + 40, t.docTop + 12), paper);
    // A washed-out code line is no longer black.
    const GlyphBox& g = t.glyphs[2];
    int darkest = 255;
    for (int y = g.top; y <= g.bottom; ++y)
      for (int x = g.left; x <= g.right; ++x) darkest = std::min(darkest, light.Gray(x, y));
    EXPECT_GT(darkest, 150);
  }
  {
    DocumentSpec d = docSpec;
    d.defects.streakAt = 0.5;
    Image img = Render(d, Side::kFront);
    int row = static_cast<int>(0.5 * (img.height() - 1));
    EXPECT_LT(MeanGray(img, cx - 50, row, cx + 50, row), paper * 0.5);
    EXPECT_GT(MeanGray(img, cx - 50, row + 5, cx - 40, row + 5), 100);
  }
  {
    DocumentSpec d = docSpec;
    d.defects.noise = 10;
    Image img = Render(d, Side::kFront);
    double s = 0, s2 = 0;
    int n = 0;
    for (int x = t.docLeft + 10; x < t.docLeft + 60; ++x) {
      // Subtracting the same pixel of the plain render removes the document's own pattern and
      // leaves the noise.
      double v = img.Gray(x, t.docTop + 8) - base.Gray(x, t.docTop + 8);
      s += v; s2 += v * v; ++n;
    }
    // The root of the mean square less the squared mean. With 50 samples of normal noise at 10,
    // the estimate itself varies by about 10 / sqrt(100) = 1.
    double sd = std::sqrt(s2 / n - (s / n) * (s / n));
    EXPECT_NEAR(sd, 10, 3);
    for (int y = 0; y < img.height(); ++y) ASSERT_LE(img.Gray(0, y), 8);
  }
  {
    DocumentSpec d = docSpec;
    d.defects.foldedCorner = Corner::kBottomLeft;
    d.defects.cornerInches = 0.5;
    Truth ft;
    Image img = Render(d, Side::kFront, &ft);
    // The crease cuts off a triangle with legs of 0.5 * 200 = 100 pixels. The flap is probed 55 in
    // from the left and 48 up from the bottom: 55 + 48 = 103 > 100, so the point lies just on the
    // paper side of the crease. At 105 along the bottom edge the cut has ended.
    int leg = static_cast<int>(0.5 * d.dpi);
    EXPECT_LE(img.Gray(ft.docLeft + 3, ft.docBottom - 3), 8);           // corner gone
    EXPECT_GT(img.Gray(ft.docLeft + leg / 2 + 5, ft.docBottom - leg / 2 + 2), 150);  // the flap
    EXPECT_GT(img.Gray(ft.docLeft + leg + 5, ft.docBottom - 3), 150);  // paper beyond
  }
  {
    DocumentSpec d = docSpec;
    d.defects.piggyback = true;
    Truth pt;
    Image img = Render(d, Side::kFront, &pt);
    EXPECT_GT(img.width(), base.width() + 0.3 * 6 * d.dpi);
    // The code line of the document on top is complete and where the
    // truth puts it.
    ASSERT_EQ(pt.glyphs.size(), t.glyphs.size());
    for (const GlyphBox& g : pt.glyphs) {
      int ink = 0;
      for (int y = g.top; y <= g.bottom; ++y)
        for (int x = g.left; x <= g.right; ++x) ink += img.Gray(x, y) < 128;
      EXPECT_GT(ink, 40) << g.ch;
    }
  }
}

TEST(DocumentRender, LongDocumentsAndCards) {
  DocumentSpec docSpec = Check();
  docSpec.size = DocSize::kLong;
  docSpec.lengthInches = 30;
  Image img = Render(docSpec, Side::kFront);
  EXPECT_NEAR(img.width(), 30.3 * 200, 2);
  docSpec.lengthInches = 45;  // held to 30 inches
  EXPECT_EQ(Render(docSpec, Side::kFront).width(), img.width());
}

TEST(DocumentRender, RefusesBadResolution) {
  DocumentSpec docSpec = Check();
  docSpec.dpi = 50;
  EXPECT_TRUE(Render(docSpec, Side::kFront).empty());
  // The size test above renders at 600 dpi, so 601 is the first value past the upper limit. The
  // lower limit lies above 50 and no higher than 100.
  docSpec.dpi = 601;
  EXPECT_TRUE(Render(docSpec, Side::kFront).empty());
}

TEST(CodeLine, ComposedIntoPositions) {
  std::string line = ComposeCodeLine("021000021", "123456789", "1001", "12500");
  // amount in 1-12, on-us ending in 14, transit in 33-43
  ASSERT_EQ(line.size(), 43u);
  // Positions count from the right and start at 1: at(1) is the last character, and at(14) in 43
  // characters is index 29.
  auto at = [&](int pos) { return line[line.size() - static_cast<size_t>(pos)]; };
  EXPECT_EQ(at(1), ';');
  EXPECT_EQ(at(12), ';');
  EXPECT_EQ(line.substr(line.size() - 12), ";0000012500;");
  EXPECT_EQ(at(13), ' ');
  EXPECT_EQ(at(14), '1');
  EXPECT_EQ(at(18), '<');
  EXPECT_EQ(at(33), ':');
  EXPECT_EQ(at(43), ':');
  EXPECT_EQ(line.substr(0, 11), ":021000021:");
  // With the fifth argument the line grows to 48 characters: <77< in positions 48 to 45, then 44
  // blanks, as empty fields still hold their places.
  EXPECT_EQ(ComposeCodeLine("", "", "", "", "77"), "<77<" + std::string(44, ' '));
}

TEST(Pnm, ReadableByAnOutsideTool) {
  if (std::system("command -v identify > /dev/null 2>&1") != 0) GTEST_SKIP() << "no identify";
  DocumentSpec docSpec = Check();
  docSpec.depth = Depth::kColor24;
  Image img = Render(docSpec, Side::kFront);
  testing_env::TempDir dir("docgen-pnm");
  ASSERT_FALSE(dir.path().empty());
  std::string path = dir.File("page.ppm");
  ASSERT_TRUE(WritePnm(img, path));
  std::string cmd = "identify -format '%w %h %m' " + path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[128] = {};
  ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
  pclose(p);
  EXPECT_EQ(std::string(buf), std::to_string(img.width()) + " " + std::to_string(img.height()) + " PPM");
}

// Whether b is a with its pixels taken at (W-1-x if flip_x, H-1-y if flip_y).
bool SameTransformed(const Image& a, const Image& b, bool flip_x, bool flip_y) {
  // A different size or depth counts as a mismatch; equal sizes also keep the mirrored coordinates
  // inside both images.
  if (a.width() != b.width() || a.height() != b.height() || a.bits() != b.bits()) return false;
  const int w = a.width(), h = a.height();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (b.Gray(x, y) != a.Gray(flip_x ? w - 1 - x : x, flip_y ? h - 1 - y : y)) return false;
  return true;
}

TEST(DocumentFeed, CapturesByFeed) {
  // In the kSwapped rows the sides trade places and one of the two is mirrored. The
  // kSwappedFlipped rows are the same pair with both flips toggled: (true, false) becomes (false,
  // true), and (false, false) becomes (true, true).
  struct Case {
    Feed feed;
    Side side;
    Side upright_side;  // the upright capture it is made from
    bool flip_x, flip_y;
  } cases[] = {
      {Feed::kFlipped, Side::kFront, Side::kFront, true, true},
      {Feed::kFlipped, Side::kRear, Side::kRear, true, true},
      {Feed::kSwapped, Side::kFront, Side::kRear, true, false},
      {Feed::kSwapped, Side::kRear, Side::kFront, false, false},
      {Feed::kSwappedFlipped, Side::kFront, Side::kRear, false, true},
      {Feed::kSwappedFlipped, Side::kRear, Side::kFront, true, true},
  };
  for (Depth depth : {Depth::kGray8, Depth::kGray4}) {
    DocumentSpec upright = Check();
    upright.dpi = 100;
    upright.depth = depth;
    for (const Case& c : cases) {
      DocumentSpec fed = upright;
      fed.feed = c.feed;
      const Image want = Render(upright, c.upright_side);
      const Image got = Render(fed, c.side);
      ASSERT_FALSE(got.empty());
      EXPECT_TRUE(SameTransformed(want, got, c.flip_x, c.flip_y))
          << static_cast<int>(c.feed) << " " << static_cast<int>(c.side) << " " << static_cast<int>(depth);
    }
  }
}

TEST(DocumentFeed, FlippedTruthFollowsThePixels) {
  DocumentSpec d = Check();
  Truth upright_truth, flipped_truth;
  const Image upright = Render(d, Side::kFront, &upright_truth);
  d.feed = Feed::kFlipped;
  (void)Render(d, Side::kFront, &flipped_truth);
  ASSERT_FALSE(upright_truth.glyphs.empty());
  ASSERT_EQ(flipped_truth.glyphs.size(), upright_truth.glyphs.size());
  const GlyphBox& a = upright_truth.glyphs[0];
  const GlyphBox& b = flipped_truth.glyphs[0];
  // Mirroring swaps the ends of a box: in a width of 1260, a right edge at 1180 becomes a left
  // edge at 1260 - 1 - 1180 = 79. The glyphs keep their order, so index 0 is the same character in
  // both.
  EXPECT_EQ(b.left, upright.width() - 1 - a.right);
  EXPECT_EQ(b.top, upright.height() - 1 - a.bottom);
  EXPECT_EQ(flipped_truth.docLeft, upright.width() - 1 - upright_truth.docRight);
}

}  // namespace
}  // namespace vexa::docgen
