/*
 * Renders short strings and hand-made blocks into packed 1-bit bitmaps and compares them pixel by
 * pixel with an outside rendering, with a second rendering of the same text, or with a formula for
 * each pixel. Drawing and measuring also communicate through the shared endorsement state: a
 * render reads the pattern from it and leaves the text width there, while a measurement leaves the
 * text height. The order of calls therefore matters wherever a test reads that state. Fonts come
 * from the system, so the results depend on the installed faces.
 */
#include "pipeline/endorse/text_render.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/test_support.h"
#include "pipeline/endorse/endorse_state.h"

namespace vexa {
namespace {

// A packed 1-bit bitmap for the renderer.
struct Bits {
  int32_t width, rows;
  std::vector<uint8_t> b;
  // w must be a multiple of 8: a row holds w / 8 bytes rounded down, so the columns past the last
  // whole byte would land in the next row.
  Bits(int32_t w, int32_t r) : width(w), rows(r), b(static_cast<size_t>(w / 8) * r, 0) {}
  bool at(int32_t r, int32_t c) const { return b[static_cast<size_t>(r) * (width / 8) + c / 8] & (0x80 >> (c % 8)); }
  void set(int32_t r, int32_t c) { b[static_cast<size_t>(r) * (width / 8) + c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8)); }
  int count() const {
    int n = 0;
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < width; ++c) n += at(r, c);
    return n;
  }
};

// Inclusive edges, starting inverted so that the first ink pixel sets all four. A right of -1
// means no ink was found.
struct Box {
  int32_t left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
// Calls at(row, column) for each pixel. A predicate that also tests the row limits the search to a
// band, and the box stays in whole-bitmap coordinates.
template <typename At>
Box InkBox(int32_t w, int32_t h, At at) {
  Box b;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c)
      if (at(r, c)) {
        b.left = std::min(b.left, c);
        b.right = std::max(b.right, c);
        b.top = std::min(b.top, r);
        b.bottom = std::max(b.bottom, r);
      }
  return b;
}

// A pattern left in the shared state would thin the next test's text, so it is cleared on both
// sides; TearDown runs even after a failed ASSERT.
class TextRender : public ::testing::Test {
 protected:
  void SetUp() override { GetEndorseState().pattern = 0; }
  void TearDown() override { GetEndorseState().pattern = 0; }
};

// The renderer against ImageMagick's own rendering of the same text, font
// file and pixel size without anti-aliasing: both cut to their ink boxes
// must agree in size within a pixel and in 97 % of the pixels of their
// union.
TEST_F(TextRender, AgreesWithImageMagickWithoutAntiAliasing) {
  testing_support::TempDirEnv tmp;
  // ImageMagick kerns pairs such as "Ke"; the renderer, as the system's
  // font engine, sums plain advances. The text holds no kerning pair.
  const std::string text = "deposit 0123456789 number";
  // A cell height of 24 gives an em of 24 * 2048 / 2384, about 20.6 pixels; -24 gives an em of
  // exactly 24.
  struct Case {
    int32_t height;
  } cases[] = {{24}, {-24}};
  for (const Case& c : cases) {
    const EndorsementFont font{c.height, 0, 0, "DejaVu Sans"};
    const std::string file = EndorsementFontFile(font);
    ASSERT_FALSE(file.empty());
    // The face fontconfig's own tool finds for the name.
    FILE* fm = popen("fc-match 'DejaVu Sans' --format='%{file}'", "r");
    ASSERT_NE(fm, nullptr);
    char matched[512] = {};
    ASSERT_NE(fgets(matched, sizeof matched, fm), nullptr);
    pclose(fm);
    // The format string prints no newline, so the line read needs no trimming before the
    // comparison.
    EXPECT_EQ(file, matched);
    // The em of a cell height: the face's Windows ascent plus descent (2384
    // units of 2048 in DejaVu Sans) fills the cell.
    const double em = c.height < 0 ? -c.height : c.height * 2048.0 / (1901 + 483);
    Bits ours(512, 64);
    ASSERT_GT(RenderEndorsementText(ours.b.data(), ours.width, ours.rows, 0, 0, font, text.c_str()), 0);
    const std::string pbm = tmp.path() + "/oracle.pbm";
    char cmd[512];
    // At density 72 a point is one pixel, so the point size is the em in pixels. Without
    // compression the PBM is written as plain text (P1), which the stream reads below rely on.
    std::snprintf(cmd, sizeof cmd,
                  "convert -font '%s' -density 72 -pointsize %.3f +antialias label:'%s' -compress none '%s' 2>/dev/null",
                  file.c_str(), em, text.c_str(), pbm.c_str());
    ASSERT_EQ(std::system(cmd), 0) << cmd;
    std::ifstream in(pbm);
    std::string magic;
    int32_t w = 0, h = 0;
    in >> magic >> w >> h;
    ASSERT_EQ(magic, "P1");
    // One byte per pixel here, not packed; 1 is ink, as in our bitmap.
    std::vector<uint8_t> theirs(static_cast<size_t>(w) * h);
    for (auto& v : theirs) {
      int x;
      in >> x;
      v = static_cast<uint8_t>(x);
    }
    const Box a = InkBox(ours.width, ours.rows, [&](int32_t r, int32_t col) { return ours.at(r, col); });
    const Box b = InkBox(w, h, [&](int32_t r, int32_t col) { return theirs[static_cast<size_t>(r) * w + col] != 0; });
    // Two blank images would have equal inverted boxes and an empty union, and so pass every check
    // below.
    ASSERT_GE(a.right, 0);
    ASSERT_GE(b.right, 0);
    EXPECT_NEAR(a.right - a.left, b.right - b.left, 1) << c.height;
    EXPECT_NEAR(a.bottom - a.top, b.bottom - b.top, 1) << c.height;
    const int32_t bw = std::max(a.right - a.left, b.right - b.left) + 1;
    const int32_t bh = std::max(a.bottom - a.top, b.bottom - b.top) + 1;
    int32_t agree = 0, ink = 0;
    for (int32_t r = 0; r < bh; ++r)
      for (int32_t col = 0; col < bw; ++col) {
        // The boxes are laid corner on corner. The larger extent is scanned, so either image may
        // be asked for pixels beyond its border, which count as blank.
        const bool x = a.top + r < ours.rows && a.left + col < ours.width && ours.at(a.top + r, a.left + col);
        const bool y = b.top + r < h && b.left + col < w && theirs[static_cast<size_t>(b.top + r) * w + b.left + col];
        // Pixels blank in both are left out, or the background would swamp the differences.
        if (x || y) {
          ++ink;
          agree += x == y;
        }
      }
    EXPECT_GE(agree, ink * 97 / 100) << c.height << ": " << agree << " of " << ink;
  }
}

TEST_F(TextRender, LineBreaksAndPlacement) {
  const EndorsementFont font{-24, 0, 0, ""};
  Bits two(512, 160);
  // The four break characters form one run, so there are two lines, with cells in rows 0 to 23 and
  // 24 to 47.
  RenderEndorsementText(two.b.data(), two.width, two.rows, 0, 0, font, "AB\r\n\r\nCD");
  const Box first = InkBox(512, 24, [&](int32_t r, int32_t c) { return two.at(r, c); });
  const Box second = InkBox(512, 160, [&](int32_t r, int32_t c) { return r >= 24 && two.at(r, c); });
  const Box third = InkBox(512, 160, [&](int32_t r, int32_t c) { return r >= 48 && two.at(r, c); });
  EXPECT_GE(first.right, 0);
  EXPECT_GE(second.top, 24);
  EXPECT_LT(second.bottom, 48);
  EXPECT_EQ(third.right, -1);  // no third line
  // The render left its width in the state, unclipped because the text fits. The measurement here
  // also sets the text height that the next line checks: 2 lines of 24.
  EXPECT_EQ(GetEndorseState().textWidth, MeasureEndorsementText(font, "AB\nCD"));
  EXPECT_EQ(GetEndorseState().textHeight, 48);

  // At x = 505 only 7 pixels remain and nothing is drawn; at 504 there are 8, just enough.
  struct Case {
    int32_t x, y;
    bool draws;
  } cases[] = {{-1, 0, false}, {512, 0, false}, {505, 0, false}, {504, 0, true}, {0, 160, false}, {0, -10, true}};
  for (const Case& c : cases) {
    Bits b(512, 32);
    RenderEndorsementText(b.b.data(), b.width, b.rows, c.x, c.y, font, "W");
    EXPECT_EQ(b.count() > 0, c.draws) << c.x << "," << c.y;
  }
  // A negative y drops the rows above the bitmap.
  Bits at0(512, 40), up(512, 40);
  RenderEndorsementText(at0.b.data(), 512, 40, 16, 0, font, "Hg");
  RenderEndorsementText(up.b.data(), 512, 40, 16, -10, font, "Hg");
  // Only 30 rows can be compared: row 30 of the shifted bitmap would match row 40, past the end of
  // the other.
  for (int32_t r = 0; r < 30; ++r)
    for (int32_t c = 0; c < 512; ++c) ASSERT_EQ(up.at(r, c), at0.at(r + 10, c)) << r << "," << c;
}

TEST_F(TextRender, CourierAndMsFacesAreFixedPitch) {
  // Equal widths for the narrowest and widest letters show fixed pitch. These faces need not be
  // installed, since the renderer falls back to the system's monospaced one.
  for (const char* face : {"Courier New", "cour", "MS Gothic"}) {
    const EndorsementFont font{-20, 0, 0, face};
    EXPECT_EQ(MeasureEndorsementText(font, "iiii"), MeasureEndorsementText(font, "WWWW")) << face;
  }
  const EndorsementFont prop{-20, 0, 0, "DejaVu Sans"};
  EXPECT_LT(MeasureEndorsementText(prop, "iiii"), MeasureEndorsementText(prop, "WWWW"));
  const EndorsementFont bold{-20, 1, 0, "DejaVu Sans"};
  EXPECT_GT(MeasureEndorsementText(bold, "WWWW"), MeasureEndorsementText(prop, "WWWW"));
}

TEST_F(TextRender, WeightAndSlantPickTheirFaces) {
  // Held as std::string so that the paths are compared; on plain char pointers EXPECT_NE would
  // compare addresses.
  const std::string regular = EndorsementFontFile(EndorsementFont{-20, 0, 0, "DejaVu Sans"});
  const std::string bold = EndorsementFontFile(EndorsementFont{-20, 1, 0, "DejaVu Sans"});
  const std::string italic = EndorsementFontFile(EndorsementFont{-20, 0, 1, "DejaVu Sans"});
  EXPECT_NE(regular, bold);
  EXPECT_NE(regular, italic);
  Bits up(256, 32), slanted(256, 32);
  RenderEndorsementText(up.b.data(), 256, 32, 0, 0, EndorsementFont{-24, 0, 0, ""}, "IIII");
  RenderEndorsementText(slanted.b.data(), 256, 32, 0, 0, EndorsementFont{-24, 0, 1, ""}, "IIII");
  // An upright I's stem has the same columns at its top and its bottom; a
  // slanted one leans right towards the top.
  const Box top = InkBox(256, 10, [&](int32_t r, int32_t c) { return r < 10 && up.at(r, c); });
  const Box stop = InkBox(256, 10, [&](int32_t r, int32_t c) { return r < 10 && slanted.at(r, c); });
  const Box sbottom = InkBox(256, 32, [&](int32_t r, int32_t c) { return r >= 12 && slanted.at(r, c); });
  EXPECT_GE(top.right, 0);
  EXPECT_GT(stop.left, sbottom.left);
}

// Patterns on a solid block: rows 4..19, columns 8..39 of 48 x 24.
TEST(EndorsementPattern, OnASolidBlockByTable) {
  auto inside = [](int r, int c) { return r >= 4 && r <= 19 && c >= 8 && c <= 39; };
  // The block touches no border of the bitmap, so each run ends inside it and strokes are restored
  // on all four sides.
  auto edge = [&](int r, int c, int w) {
    return inside(r, c) && (r < 4 + w || r > 19 - w || c < 8 + w || c > 39 - w);
  };
  // pattern % 8 selects keep and pattern / 8 is edge_width: 17 is 2 * 8 + 1, a checkerboard with a
  // 2-pixel outline. keep counts from the bitmap's origin, not the block's, so pattern 3 first
  // keeps row 6, column 9.
  struct Case {
    int32_t pattern;
    bool (*keep)(int r, int c);
    int edge_width;
  } cases[] = {
      {1, [](int r, int c) { return (r + c) % 2 == 0; }, 0},
      {2, [](int r, int c) { return r % 2 == 0 && c % 2 == 0; }, 0},
      {3, [](int r, int c) { return r % 3 == 0 && c % 3 == 0; }, 0},
      {4, [](int r, int c) { return r % 4 == 0 && c % 4 == 0; }, 0},
      {5, [](int, int) { return false; }, 0},
      {6, [](int, int) { return false; }, 0},
      {7, [](int, int) { return false; }, 0},
      {8, [](int, int) { return false; }, 1},
      {17, [](int r, int c) { return (r + c) % 2 == 0; }, 2},
  };
  for (const Case& k : cases) {
    Bits b(48, 24);
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 48; ++c)
        if (inside(r, c)) b.set(r, c);
    ApplyEndorsementPattern(b.b.data(), 6, 48, 24, k.pattern);
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 48; ++c) {
        const bool want = inside(r, c) && (k.keep(r, c) || (k.edge_width > 0 && edge(r, c, k.edge_width)));
        ASSERT_EQ(b.at(r, c), want) << "pattern " << k.pattern << " at " << r << "," << c;
      }
  }
  Bits solid(48, 24);
  solid.set(5, 9);
  ApplyEndorsementPattern(solid.b.data(), 6, 48, 24, 0);
  EXPECT_TRUE(solid.at(5, 9));  // 0 leaves the text solid
}

TEST_F(TextRender, PatternThinsRenderedText) {
  const EndorsementFont font{-32, 1, 0, ""};
  Bits solid(256, 40), checker(256, 40);
  RenderEndorsementText(solid.b.data(), 256, 40, 0, 0, font, "HM");
  GetEndorseState().pattern = 1;
  RenderEndorsementText(checker.b.data(), 256, 40, 0, 0, font, "HM");
  // The parity holds because the text is drawn at y = 0: thinning happens before placement, so an
  // odd y would swap the two colours of the checkerboard.
  for (int32_t r = 0; r < 40; ++r)
    for (int32_t c = 0; c < 256; ++c) ASSERT_EQ(checker.at(r, c), solid.at(r, c) && (r + c) % 2 == 0);
}

}  // namespace
}  // namespace vexa
