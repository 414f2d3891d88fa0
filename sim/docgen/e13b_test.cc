#include "sim/docgen/e13b.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sim/docgen/document.h"

namespace vexa::docgen {
namespace {

// The magnetic weights of each character per 0.013-inch column, read from
// the right edge (the KRM decoder's E13B templates). Their running sum is
// the ink profile of the character.
struct Weights {
  char ch;
  int w[8];
};
const Weights kKrm[] = {
    {'0', {100, -87, 0, 0, 0, 0, 87, -100}}, {'1', {80, 0, 100, -68, -112, 0, 0, 0}},
    {'2', {105, -55, 0, 55, -105, 0, 0, 0}}, {'3', {75, 75, -105, 0, 0, -45, 0, 0}},
    {'4', {60, 0, -45, 0, 90, 0, -105, 0}},  {'5', {105, -55, 0, 0, 55, -105, 0, 0}},
    {'6', {40, -20, 22, -14, 0, 58, -86, 0}}, {'7', {80, -48, 84, -100, 40, -56, 0, 0}},
    {'8', {85, 85, -105, 0, 0, 105, -85, -85}}, {'9', {100, -35, -50, 0, 0, 45, -60, 0}},
    {':', {100, 0, 0, -100, 0, 105, 0, -105}}, {';', {70, 0, -70, 75, -75, 70, 0, -70}},
    {'<', {62, 0, 0, -62, 100, -100, 100, -100}}, {'=', {75, -75, 75, 0, -75, 75, 0, -75}},
};

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double n = static_cast<double>(a.size()), ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) { ma += a[i]; mb += b[i]; }
  ma /= n; mb /= n;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

TEST(E13bGlyphs, PublishedGeometry) {
  const std::string widths = "74456565767777";  // '0'..'9', then the four symbols
  ASSERT_EQ(E13bGlyphs().size(), 14u);
  for (size_t i = 0; i < 14; ++i) {
    const E13bGlyph& g = E13bGlyphs()[i];
    EXPECT_EQ(g.ch, "0123456789:;<="[i]);
    EXPECT_EQ(g.widthSquares, widths[i] - '0') << g.ch;
    int top = kE13bRows, bottom = -1, left = 99, right = -1;
    for (int r = 0; r < kE13bRows; ++r) {
      ASSERT_EQ(std::strlen(g.rows[static_cast<size_t>(r)]), static_cast<size_t>(2 * g.widthSquares)) << g.ch;
      for (int c = 0; c < 2 * g.widthSquares; ++c) {
        if (!E13bCell(g, c, r)) continue;
        top = std::min(top, r); bottom = std::max(bottom, r);
        left = std::min(left, c); right = std::max(right, c);
      }
    }
    // Ink spans the full width; 9 squares high except on-us (1.5 to 9
    // squares up) and dash (4 squares from 2.5 up).
    EXPECT_EQ(left, 0) << g.ch;
    EXPECT_EQ(right, 2 * g.widthSquares - 1) << g.ch;
    if (g.ch == '<') {
      EXPECT_EQ(top, 0);
      EXPECT_EQ(bottom, 14);
    } else if (g.ch == '=') {
      EXPECT_EQ(top, 5);
      EXPECT_EQ(bottom, 12);
    } else {
      EXPECT_EQ(top, 0) << g.ch;
      EXPECT_EQ(bottom, 17) << g.ch;
    }
  }
  EXPECT_EQ(FindE13bGlyph('A'), nullptr);
}

TEST(E13bGlyphs, InkPerColumnFollowsMagneticWeights) {
  // Ink per square column from the right edge, measured on the outlines
  // (rounded corners included) at 40 points per square.
  const int kRes = 40;
  std::vector<double> scores;
  for (const Weights& k : kKrm) {
    const E13bGlyph* g = FindE13bGlyph(k.ch);
    ASSERT_NE(g, nullptr);
    std::vector<double> ink(8, 0.0), profile(8, 0.0);
    double run = 0;
    for (int c = 0; c < 8; ++c) {
      run += k.w[c];
      profile[static_cast<size_t>(c)] = run;
      for (int i = 0; i < kRes; ++i) {
        double x = g->widthSquares - c - (i + 0.5) / kRes;
        for (int j = 0; j < 9 * kRes; ++j)
          if (x >= 0 && E13bInkAt(*g, x, (j + 0.5) / kRes)) ink[static_cast<size_t>(c)] += 1;
      }
    }
    double r = Correlation(ink, profile);
    EXPECT_GE(r, 0.98) << k.ch;  // a real print of E13B reaches 0.91 to 0.99
    scores.push_back(r);
  }
  std::sort(scores.begin(), scores.end());
  EXPECT_GE(scores[scores.size() / 2], 0.99);
}

TEST(E13bGlyphs, CornersAreRounded) {
  const E13bGlyph* zero = FindE13bGlyph('0');
  EXPECT_FALSE(E13bInkAt(*zero, 0.01, 0.01));  // outer corner cut
  EXPECT_TRUE(E13bInkAt(*zero, 0.2, 0.2));
  EXPECT_TRUE(E13bInkAt(*zero, 0.01, 4.5));    // straight edge kept
  EXPECT_FALSE(E13bInkAt(*zero, 3.5, 4.5));    // the hole
  EXPECT_FALSE(E13bInkAt(*zero, -0.1, 4.5));
  EXPECT_FALSE(E13bInkAt(*zero, 7.1, 4.5));
}

// A pixel's coverage is its exact ink area, so a stroke keeps its width
// at every phase against the pixel grid (a few point samples per pixel
// round a stroke's edges to quarters and can lose a third of a 1-square
// stroke at 240 dpi).
TEST(E13bCoverage, ExactAreaOfTheRectangle) {
  const E13bGlyph* zero = FindE13bGlyph('0');
  ASSERT_NE(zero, nullptr);
  struct Case {
    const char* label;
    double x0, y0, x1, y1, want;
  } cases[] = {
      {"straddling the left edge, 0.7 inside", -0.3, 4.0, 0.7, 5.0, 0.7},
      {"straddling the stroke's inner edge", 0.5, 4.0, 1.5, 5.0, 0.5},
      {"inside the hole", 2.0, 3.0, 4.0, 5.0, 0.0},
      {"inside the stroke", 0.1, 4.0, 0.9, 4.6, 1.0},
      {"the ring clear of its corners", 0.25, 0.25, 6.75, 8.75, 1.0 - (5.0 * 7.0) / (6.5 * 8.5)},
      {"empty rectangle", 1.0, 1.0, 1.0, 2.0, 0.0},
      {"left of the glyph", -2.0, 0.0, -1.0, 9.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_NEAR(E13bCoverage(*zero, c.x0, c.y0, c.x1, c.y1), c.want, 1e-9);
  }
  // At a rounded corner the cut is seen: a quarter-square corner box loses
  // (1 - pi / 4) of its area.
  const double corner = E13bCoverage(*zero, 0.0, 0.0, 0.25, 0.25);
  EXPECT_NEAR(corner, 3.14159265 / 4, 0.03);
}

TEST(E13bCoverage, StrokeWidthAtEveryPhase) {
  // The on-us bars are 1 square wide: at 240 dpi (3.12 pixels) the pixels
  // more than half covered number 3 or 4 at every phase, never 2, and the
  // gray sum across the bar is its width.
  const E13bGlyph* onus = FindE13bGlyph('<');
  ASSERT_NE(onus, nullptr);
  const double px = 1.0 / (kE13bSquare * 240);  // one pixel in squares
  for (int step = 0; step < 20; ++step) {
    const double phase = step / 20.0;
    SCOPED_TRACE(phase);
    int dark = 0;
    double sum = 0;
    for (int i = -1; i < 5; ++i) {
      // The second bar runs from square 2 to 3; row 4.5 squares is clear of
      // its ends.
      const double x0 = 2.0 + (i - phase) * px;
      const double c = E13bCoverage(*onus, x0, 4.5, x0 + px, 4.5 + px);
      sum += c;
      dark += c > 0.5 ? 1 : 0;
    }
    EXPECT_GE(dark, 3);
    EXPECT_LE(dark, 4);
    EXPECT_NEAR(sum, 1.0 / px, 1e-9);
  }
}

// Box widths the optical reader expects of '0'..'9' at 200 dpi.
const int kOcrWidth[10] = {18, 9, 10, 13, 16, 13, 15, 13, 18, 15};

struct Box {
  int l = 1 << 30, t = 1 << 30, r = -1, b = -1;
};

TEST(E13bRendering, BoxesAndPitchAtReaderResolutions) {
  for (int dpi : {200, 240, 300}) {
    SCOPED_TRACE(dpi);
    DocumentSpec docSpec;
    docSpec.codeLine = "0123456789:;<=";
    docSpec.dpi = dpi;
    docSpec.wave = {};
    Truth truth;
    Image img = Render(docSpec, Side::kFront, &truth);
    ASSERT_FALSE(img.empty());
    ASSERT_EQ(truth.glyphs.size(), 14u);
    double k = dpi / 200.0;
    std::vector<Box> boxes;
    for (const GlyphBox& g : truth.glyphs) {
      // Ink (below mid gray) inside the character's cell.
      Box b;
      int cellRight = g.right + 2, cellLeft = cellRight - static_cast<int>(0.125 * dpi) + 2;
      for (int y = g.top - 6; y <= g.bottom + 6; ++y)
        for (int x = cellLeft; x <= cellRight; ++x)
          if (img.Gray(x, y) >= 0 && img.Gray(x, y) < 128) {
            b.l = std::min(b.l, x); b.r = std::max(b.r, x);
            b.t = std::min(b.t, y); b.b = std::max(b.b, y);
          }
      ASSERT_GE(b.r, 0) << g.ch;
      EXPECT_LE(std::abs(b.l - g.left), 1) << g.ch;
      EXPECT_LE(std::abs(b.r - g.right), 1) << g.ch;
      EXPECT_LE(std::abs(b.t - g.top), 1) << g.ch;
      EXPECT_LE(std::abs(b.b - g.bottom), 1) << g.ch;
      int w = b.r - b.l, h = b.b - b.t;
      if (g.ch >= '0' && g.ch <= '9') {
        EXPECT_LT(std::abs(h - 24 * k), 5 * k) << g.ch;
        EXPECT_LE(std::abs(w - kOcrWidth[g.ch - '0'] * k), 4 * k) << g.ch << " width " << w;
        if (dpi == 200) {  // the reader's own gates
          EXPECT_LT(std::abs(h - 24), 5) << g.ch;
          EXPECT_LT(std::abs(w - kOcrWidth[g.ch - '0']), 5) << g.ch;
        }
      } else if (g.ch == '=') {
        // Shorter than the others: about 12 rows and 18 columns at 200 dpi.
        EXPECT_LE(std::abs(h - 12 * k), 3 * k);
        EXPECT_LE(std::abs(w - 18 * k), 3 * k);
      } else {
        EXPECT_LE(std::abs(w - 18 * k), 2 * k) << g.ch;
      }
      boxes.push_back(b);
    }
    // Right-justified by position: right edges one pitch apart.
    for (size_t i = 1; i < boxes.size(); ++i)
      EXPECT_LE(std::abs((boxes[i - 1].r - boxes[i].r) - 25 * k), 1.0) << i;
    // Position 1 is 5/16 inch from the document's right edge, the baseline
    // 3/16 inch above the bottom edge.
    ASSERT_EQ(truth.glyphs[4].ch, '9');
    EXPECT_EQ(truth.glyphs[4].position, 5);
    EXPECT_NEAR(truth.docRight - boxes[4].r, (5.0 / 16 + 4 * 0.125) * dpi, 1.5);
    EXPECT_NEAR(truth.docBottom - boxes[4].b, 3.0 / 16 * dpi, 1.5);
  }
}

}  // namespace
}  // namespace vexa::docgen
