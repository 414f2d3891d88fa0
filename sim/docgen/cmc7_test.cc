/*
 * Checks the CMC7 glyph table and then the rendering made with it. Two tests work in millimetres
 * on gap codes, stroke positions and cuts. The last renders a code line and reads it back: column
 * darkness gives peaks, their distances give long and short gaps, and these must rebuild the
 * table's gapCode.
 */
#include "sim/docgen/cmc7.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/docgen/document.h"

namespace vexa::docgen {
namespace {

TEST(Cmc7Glyphs, TwoLongGapsOfSix) {
  ASSERT_EQ(Cmc7Glyphs().size(), 15u);
  for (const Cmc7Glyph& g : Cmc7Glyphs()) {
    int longs = 0;
    for (int b = 0; b < 6; ++b) longs += (g.gapCode >> b) & 1;
    EXPECT_EQ(longs, 2) << g.ch;
    auto x = Cmc7StrokeLefts(g);
    // Four short gaps and two long ones give every character one width: 4 x 0.30 + 2 x 0.50 + 0.15
    // = 2.35 mm.
    EXPECT_NEAR(x[6] + kCmc7StrokeMm, kCmc7WidthMm, 1e-9);
  }
  EXPECT_NEAR(kCmc7WidthMm, 2.35, 1e-9);
  EXPECT_EQ(FindCmc7Glyph('A'), nullptr);
  EXPECT_EQ(Cmc7HeightMm(*FindCmc7Glyph('5')), 2.85);
  EXPECT_EQ(Cmc7HeightMm(*FindCmc7Glyph(':')), 2.70);
}

TEST(Cmc7Glyphs, SlicedStrokesAreInterruptedNotMoved) {
  const Cmc7Glyph& g = *FindCmc7Glyph('0');
  int cut = 0, cells = 0;
  auto x = Cmc7StrokeLefts(g);
  for (int i = 0; i < 7; ++i) {
    double cx = x[static_cast<size_t>(i)] + kCmc7StrokeMm / 2;
    for (double y = 0.005; y < 2.85; y += 0.01) {
      ++cells;
      EXPECT_TRUE(Cmc7InkAt(g, cx, y, false));
      cut += !Cmc7InkAt(g, cx, y, true);
    }
    EXPECT_FALSE(Cmc7InkAt(g, cx + kCmc7StrokeMm, 1.0, true));
  }
  // The pattern of '0' has eight cuts of 0.25 mm, 25 rows each, so about 200 of some 1995 cells
  // lose their ink.
  EXPECT_GT(cut, cells / 20);
  EXPECT_LT(cut, cells / 4);
}

// What the optical reader measures: column darkness below its black level
// (96), stroke peaks and their distances decoded with its thresholds, and
// light columns around each character.
TEST(Cmc7Rendering, ReaderMeasuresTheGapCode) {
  for (Font font : {Font::kCmc7, Font::kCmc7Sliced}) {
    for (int dpi : {300, 600}) {
      SCOPED_TRACE(std::to_string(dpi) + (font == Font::kCmc7 ? "" : " sliced"));
      int s = dpi / 300;
      DocumentSpec docSpec;
      docSpec.font = font;
      docSpec.dpi = dpi;
      docSpec.codeLine = "0123456789<=;>:";
      Truth t;
      Image img = Render(docSpec, Side::kFront, &t);
      ASSERT_EQ(t.glyphs.size(), 15u);
      int top = t.glyphs[0].top - 5 * s, bottom = t.glyphs[0].bottom + 5 * s;
      // The line lies in the lowest half inch.
      EXPECT_GT(t.glyphs[0].top, t.docBottom - dpi / 2);
      std::vector<int> profile(static_cast<size_t>(img.width()), 0);
      for (int x = 0; x < img.width(); ++x)
        for (int y = top; y <= bottom; ++y) profile[static_cast<size_t>(x)] += img.Gray(x, y) < 96;
      for (size_t i = 0; i < t.glyphs.size(); ++i) {
        const GlyphBox& g = t.glyphs[i];
        SCOPED_TRACE(g.ch);
        int h = g.bottom - g.top, w = g.right - g.left;
        EXPECT_GE(h, 30 * s);
        EXPECT_LE(h, 45 * s);
        EXPECT_GE(w, 25 * s);
        EXPECT_LE(w, 34 * s);
        // At least 8 light columns on both sides.
        for (int x = g.left - 8 * s; x < g.left; ++x) EXPECT_EQ(profile[static_cast<size_t>(x)], 0) << x;
        for (int x = g.right + 1; x <= g.right + 8 * s; ++x) EXPECT_EQ(profile[static_cast<size_t>(x)], 0) << x;
        std::vector<int> peaks;
        for (int x = g.left - 1; x <= g.right + 1; ++x) {
          int a = profile[static_cast<size_t>(x - 1)], b = profile[static_cast<size_t>(x)],
              c = profile[static_cast<size_t>(x + 1)];
          // With <= on the left and > on the right, a flat top counts once, at its last column.
          if (a <= b && b > c && b > 0) peaks.push_back(x);
        }
        ASSERT_EQ(peaks.size(), 7u);
        // A short pitch is about 3.5 pixels at 300 dpi and a long one 5.9, so 5 separates them; at
        // 600 dpi 10 lies between 7.1 and 11.8.
        int lo = 5 * s, hi = s == 1 ? 8 : 14, code = 0;
        for (int k = 0; k < 6; ++k) {
          int d = peaks[static_cast<size_t>(k + 1)] - peaks[static_cast<size_t>(k)];
          EXPECT_LT(d, hi);
          // The first gap ends in bit 5, as in gapCode: '0' has its third and fourth gaps long,
          // 001100 = 12.
          code = code * 2 + (d >= lo ? 1 : 0);
        }
        EXPECT_EQ(code, FindCmc7Glyph(g.ch)->gapCode);
        if (i > 0) {
          // Boxes run from right to left, 1/8 inch or 37.5 pixels apart at 300 dpi.
          EXPECT_NEAR(t.glyphs[i - 1].right - g.right, 37.5 * s, 1.0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vexa::docgen
