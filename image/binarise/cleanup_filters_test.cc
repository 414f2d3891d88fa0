/*
 * Checks the two in-place clean-up filters on bitmaps drawn as text, so that a failure prints as a
 * picture. Hand-drawn cases pin single rules, wide bitmaps pin the byte boundaries, and random
 * ones compare the packed filters with a plain pixel-by-pixel version of the same rules. A bitmap
 * is packed from text, filtered inside a rectangle that leaves the border the filter reads, and
 * turned back into text for comparison.
 */
#include "image/binarise/cleanup_filters.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vexa {
namespace {

// A bitmap drawn as text: '#' black, '.' white, one string a row.
struct Bitmap {
  // Needs at least one row, and no row shorter than the first, which sets the width. The
  // initialisers build on one another, width before row_bytes before bytes, so the members must
  // stay declared in that order. A width of 7 takes one byte a row, 40 takes five.
  explicit Bitmap(const std::vector<std::string>& rows)
      : width(static_cast<int32_t>(rows[0].size())),
        height(static_cast<int32_t>(rows.size())),
        row_bytes((width + 7) / 8),
        bytes(static_cast<size_t>(row_bytes) * height, 0) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        if (rows[y][x] == '#') bytes[y * row_bytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  // The inverse of the constructor. Pad bits beyond the width do not appear in the text, so
  // comparisons cover the drawn pixels.
  std::vector<std::string> Text() const {
    std::vector<std::string> out;
    for (int32_t y = 0; y < height; ++y) {
      std::string s;
      for (int32_t x = 0; x < width; ++x) s += (bytes[y * row_bytes + x / 8] >> (7 - x % 8)) & 1 ? '#' : '.';
      out.push_back(s);
    }
    return out;
  }
  int32_t width, height, row_bytes;
  std::vector<uint8_t> bytes;
};

enum class Filter { kTips, kSmooth };

struct Case {
  const char* name;
  Filter filter;
  std::vector<std::string> before;
  std::vector<std::string> after;
};

// Tips look one pixel past the rectangle and smoothing two, hence the different margins. A 7 x 5
// drawing leaves smoothing row 2, columns 2 to 4.
void ApplyFilter(Filter f, Bitmap& b) {
  // The whole bitmap but the border the filter reads beyond its rectangle.
  if (f == Filter::kTips)
    funcClearPixelTips(b.bytes.data(), b.row_bytes, 1, b.height - 1, 1, b.width - 1);
  else
    funcSmoothBitonal(b.bytes.data(), b.row_bytes, 2, b.height - 2, 2, b.width - 2);
}

class CleanupFilters : public ::testing::TestWithParam<Case> {};

TEST_P(CleanupFilters, Rule) {
  const Case& c = GetParam();
  Bitmap b(c.before);
  ApplyFilter(c.filter, b);
  EXPECT_EQ(b.Text(), c.after);
}

// Drawings are before, then after. In the left-to-right case, pixel (2,2) has no black neighbour
// and goes first; (2,3) then counts two black neighbours, above and right, instead of three, and
// stays white; (2,4) is left alone and goes too. In the vertical line case each cleared pixel
// bares the one below, so the whole stroke goes in one pass.
const Case kCases[] = {
    {"LonePixelClearedByTips", Filter::kTips,
     {".......", ".......", "...#...", ".......", "......."},
     {".......", ".......", ".......", ".......", "......."}},
    {"LonePixelClearedBySmoothing", Filter::kSmooth,
     {".......", ".......", "...#...", ".......", "......."},
     {".......", ".......", ".......", ".......", "......."}},
    {"PinholeWithThreeBlackNeighboursFilled", Filter::kSmooth,
     {".......", "..###..", "..#.#..", ".......", "......."},
     {".......", "..###..", "..###..", ".......", "......."}},
    {"LeftToRightOrderSeesTheCleanedLeftNeighbour", Filter::kSmooth,
     {".......", "...#...", "..#.#..", ".......", "......."},
     {".......", "...#...", ".......", ".......", "......."}},
    {"ShortHorizontalLineSurvivesTips", Filter::kTips,
     {"......", "......", "..##..", "......"},
     {"......", "......", "..##..", "......"}},
    {"OnePixelVerticalLineErasedByTipsFromTheTop", Filter::kTips,
     {".....", ".....", "..#..", "..#..", "..#..", "..#..", "....."},
     {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {"TwoPixelVerticalLineSurvivesTips", Filter::kTips,
     {"......", "......", "..##..", "..##..", "..##..", "......"},
     {"......", "......", "..##..", "..##..", "..##..", "......"}},
    {"TipsIgnoresThePixelBelow", Filter::kTips,
     {".......", ".......", "...#...", "..###..", "......."},
     {".......", ".......", ".......", "..###..", "......."}},
    {"BumpOnTheRightEdgeOfASquareShaved", Filter::kSmooth,
     {"...........", "...........", "..####.....", "..####.....", "..#####....", "..####.....",
      "..####.....", "...........", "..........."},
     {"...........", "...........", "..####.....", "..####.....", "..####.....", "..####.....",
      "..####.....", "...........", "..........."}},
    {"BumpOnTheTopOfASquareShaved", Filter::kSmooth,
     {"..........", "..........", ".....#....", "...####...", "...####...", "...####...",
      "..........", ".........."},
     {"..........", "..........", "..........", "...####...", "...####...", "...####...",
      "..........", ".........."}},
    {"ASquaresStraightEdgesStay", Filter::kSmooth,
     {"........", "........", "..####..", "..####..", "..####..", "..####..", "........", "........"},
     {"........", "........", "..####..", "..####..", "..####..", "..####..", "........", "........"}},
    {"PixelsOutsideTheRectangleNeverChange", Filter::kTips,
     {"#...#", ".....", "..#..", ".....", "#...#"},
     {"#...#", ".....", ".....", ".....", "#...#"}},
};

// Test names come from the name field, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, CleanupFilters, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(ClearPixelTips, OrderMattersWithinARow) {
  // Left to right: the left pixel of a pair is tested first and keeps its
  // black right neighbour; a lone pixel then becomes the next tip.
  Bitmap b({".......", ".......", "..#.#..", "......."});
  funcClearPixelTips(b.bytes.data(), b.row_bytes, 1, 3, 1, 6);
  EXPECT_EQ(b.Text(), (std::vector<std::string>{".......", ".......", ".......", "......."}));
}

TEST(ClearPixelTips, WorksAcrossByteBoundariesOfWideRows) {
  std::vector<std::string> rows(5, std::string(40, '.'));
  for (int32_t y = 1; y < 5; ++y) rows[y][17] = '#';  // a one-pixel stroke
  // The bar covers columns 24 to 32, so its last pixel is the first bit of byte 4. Its one black
  // neighbour is the last bit of byte 3; without carrying that bit over, the pixel would be
  // cleared as a tip.
  rows[2].replace(24, 9, "#########");              // a wide bar with a white row above
  Bitmap b(rows);
  funcClearPixelTips(b.bytes.data(), b.row_bytes, 1, 4, 1, 39);
  const auto t = b.Text();
  EXPECT_EQ(t[1][17], '.');
  EXPECT_EQ(t[3][17], '.');
  EXPECT_EQ(t[4][17], '#');  // row 4 lies outside the rectangle
  EXPECT_EQ(t[2].substr(24, 9), "#########");
}

TEST(SmoothBitonal, FillsPinholesInsideBlackAreasOfWideRows) {
  std::vector<std::string> rows(9, std::string(40, '.'));
  for (int32_t y = 2; y < 7; ++y) rows[y].replace(6, 30, std::string(30, '#'));
  // Columns 15 and 31 are the last bits of their bytes, so the right neighbour of each hole comes
  // from the next byte.
  rows[4][15] = '.';
  rows[4][31] = '.';
  Bitmap b(rows);
  funcSmoothBitonal(b.bytes.data(), b.row_bytes, 2, 7, 2, 38);
  const auto t = b.Text();
  EXPECT_EQ(t[4][15], '#');
  EXPECT_EQ(t[4][31], '#');
  EXPECT_EQ(t[1], std::string(40, '.'));
}

TEST(ClearPixelTips, MatchesThePixelByPixelRuleOnRandomBitmaps) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    const int32_t w = 3 + static_cast<int32_t>(rng() % 70), h = 3 + static_cast<int32_t>(rng() % 12);
    std::vector<std::string> rows(h, std::string(w, '.'));
    for (auto& r : rows)
      for (auto& c : r) c = rng() % 3 == 0 ? '#' : '.';
    Bitmap fast(rows), slow(rows);
    // r0 is at least 1 because the row above is read, while r1 may reach h because the row below
    // is not. c1 stays at or below w - 1 unless the rectangle is empty: with w = 3 and c0 = 9,
    // max() gives c1 = 9 and both versions do nothing.
    const int32_t r0 = 1 + static_cast<int32_t>(rng() % 2), r1 = h - static_cast<int32_t>(rng() % 2);
    const int32_t c0 = 1 + static_cast<int32_t>(rng() % 9), c1 = std::max(c0, w - 1 - static_cast<int32_t>(rng() % 9));
    funcClearPixelTips(fast.bytes.data(), fast.row_bytes, r0, r1, c0, c1);
    // The rule pixel by pixel, in order, on the text form.
    std::vector<std::string> t = slow.Text();
    for (int32_t k = r0; k < r1; ++k)
      for (int32_t l = c0; l < c1; ++l)
        if (t[k][l] == '#' && t[k - 1][l] == '.' && t[k][l - 1] == '.' && t[k][l + 1] == '.') t[k][l] = '.';
    ASSERT_EQ(fast.Text(), t) << "round " << round;
  }
}

// The smoothing rules pixel by pixel on the text form, in order.
void SmoothByText(std::vector<std::string>& t, int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
  auto B = [&](int32_t k, int32_t l) { return t[k][l] == '#'; };
  for (int32_t k = r0; k < r1; ++k)
    for (int32_t l = c0; l < c1; ++l) {
      // The count covers neighbours only, so it still holds after the pixel itself is filled. A
      // filled pixel has at least three black neighbours and cannot pass as a notch, which has
      // one.
      const int n = B(k - 1, l) + B(k + 1, l) + B(k, l - 1) + B(k, l + 1);
      if (!B(k, l) && n >= 3) t[k][l] = '#';
      if (B(k, l) && n == 0) {
        t[k][l] = '.';
        continue;
      }
      if (!B(k, l)) continue;
      const bool up = B(k - 1, l), down = B(k + 1, l), left = B(k, l - 1), right = B(k, l + 1);
      bool blk = true, open = true;
      // The comma joins both updates into the loop body: blk gathers the solid 2 x 3 block on one
      // side, open the white column on the other. The next three loops repeat this for the other
      // sides.
      for (int d = -1; d <= 1; ++d) blk = blk && B(k + d, l - 1) && B(k + d, l - 2), open = open && !B(k + d, l + 1);
      if (blk && open && !up && !down) { t[k][l] = '.'; continue; }
      blk = open = true;
      for (int d = -1; d <= 1; ++d) blk = blk && B(k + d, l + 1) && B(k + d, l + 2), open = open && !B(k + d, l - 1);
      if (blk && open && !up && !down) { t[k][l] = '.'; continue; }
      blk = open = true;
      for (int d = -1; d <= 1; ++d) blk = blk && B(k + 1, l + d) && B(k + 2, l + d), open = open && !B(k - 1, l + d);
      if (blk && open && !left && !right) { t[k][l] = '.'; continue; }
      blk = open = true;
      for (int d = -1; d <= 1; ++d) blk = blk && B(k - 1, l + d) && B(k - 2, l + d), open = open && !B(k + 1, l + d);
      if (blk && open && !left && !right) t[k][l] = '.';
    }
}

TEST(SmoothBitonal, MatchesThePixelByPixelRulesOnRandomBitmaps) {
  std::mt19937 rng(9);
  for (int round = 0; round < 300; ++round) {
    const int32_t w = 5 + static_cast<int32_t>(rng() % 70), h = 5 + static_cast<int32_t>(rng() % 12);
    // Between 2 and 7 of 8 pixels are black on average. Dense bitmaps produce the solid black
    // bytes that the filter skips whole, so the shortcut is compared as well.
    const uint32_t density = 2 + rng() % 6;  // from sparse to mostly black
    std::vector<std::string> rows(h, std::string(w, '.'));
    for (auto& r : rows)
      for (auto& c : r) c = rng() % 8 < density ? '#' : '.';
    Bitmap b(rows);
    // Two pixels stay free on every side unless the rectangle is empty, as the notch rules read
    // that far.
    const int32_t r0 = 2 + static_cast<int32_t>(rng() % 2), r1 = std::max(r0, h - 2 - static_cast<int32_t>(rng() % 2));
    const int32_t c0 = 2 + static_cast<int32_t>(rng() % 9), c1 = std::max(c0, w - 2 - static_cast<int32_t>(rng() % 9));
    funcSmoothBitonal(b.bytes.data(), b.row_bytes, r0, r1, c0, c1);
    std::vector<std::string> t = Bitmap(rows).Text();
    SmoothByText(t, r0, r1, c0, c1);
    ASSERT_EQ(b.Text(), t) << "round " << round;
  }
}

}  // namespace
}  // namespace vexa
