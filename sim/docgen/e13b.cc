/*
 * Tells how much ink of a character lies at a cell, a point or a rectangle, from a constant table
 * of glyph bitmaps. E13bCell underlies the other measures: it reads the strings as ink or paper
 * and treats whatever is outside the glyph as paper. E13bInkAt adds the rounded outer corners.
 * E13bCoverage sums exact cell areas and falls back on sampling E13bInkAt where the rectangle
 * reaches a rounded corner. Nothing here changes state, so the functions can be called in any
 * order.
 */
#include "sim/docgen/e13b.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vexa::docgen {
namespace {

// Drawn from the published geometry (heights, widths in squares, the
// on-us and dash offsets) and checked against a real print of the 14
// characters. The ink per square column, read from the right edge, follows
// the running sum of each character's magnetic weights.
const std::array<E13bGlyph, 14> kGlyphs = {{
    {'0', 7, {"##############", "##############", "##..........##", "##..........##",
              "##..........##", "##..........##", "##..........##", "##..........##",
              "##..........##", "##..........##", "##..........##", "##..........##",
              "##..........##", "##..........##", "##..........##", "##..........##",
              "##############", "##############"}},
    {'1', 4, {"####....", "####....", "####....", "..##....", "..##....", "..##....",
              "..##....", "..##....", "..##....", "..##....", "########", "########",
              "########", "########", "########", "########", "########", "########"}},
    {'2', 4, {"########", "########", "......##", "......##", "......##", "......##",
              "......##", "......##", "########", "########", "##......", "##......",
              "##......", "##......", "##......", "##......", "########", "########"}},
    {'3', 5, {"########..", "########..", "......##..", "......##..", "......##..",
              "......##..", "......##..", "......##..", "########..", "##########",
              "......####", "......####", "......####", "......####", "......####",
              "......####", "##########", "##########"}},
    {'4', 6, {"####........", "####........", "####........", "####........",
              "####........", "####........", "####........", "####........",
              "####........", "####........", "####....####", "####....####",
              "############", "############", "........####", "........####",
              "........####", "........####"}},
    {'5', 5, {"##########", "##########", "##........", "##........", "##........",
              "##........", "##........", "##........", "##########", "##########",
              "........##", "........##", "........##", "........##", "........##",
              "........##", "##########", "##########"}},
    {'6', 6, {"########....", "########....", "##....##....", "##....##....",
              "##....##....", "##..........", "##..........", "##..........",
              "##..........", "##..........", "############", "############",
              "##........##", "##........##", "##........##", "##........##",
              "############", "############"}},
    {'7', 5, {"##########", "##########", "##......##", "##......##", "##......##",
              "##......##", "........##", "......####", "....######", "....##....",
              "....##....", "....##....", "....##....", "....##....", "....##....",
              "....##....", "....##....", "....##...."}},
    {'8', 7, {"..##########..", "..##########..", "..##......##..", "..##......##..",
              "..##......##..", "..##......##..", "..##......##..", "..##......##..",
              "..##########..", "##############", "####......####", "####......####",
              "####......####", "####......####", "####......####", "####......####",
              "##############", "##############"}},
    {'9', 6, {"############", "############", "##........##", "##........##",
              "##........##", "##........##", "##........##", "##........##",
              "############", "############", "........####", "........####",
              "........####", "........####", "........####", "........####",
              "........####", "........####"}},
    {':', 7, {"........######", "........######", "........######", "####....######",
              "####....######", "####....######", "####..........", "####..........",
              "####..........", "####..........", "####..........", "####..........",
              "####....######", "####....######", "####....######", "........######",
              "........######", "........######"}},
    {';', 7, {"..........####", "..........####", "..........####", "..........####",
              "..........####", "......##..####", "......##..####", "......##..####",
              "......##......", "......##......", "####..##......", "####..##......",
              "####..##......", "####..........", "####..........", "####..........",
              "####..........", "####.........."}},
    // The on-us bars run from 1.5 to 7.5 squares above the baseline, below
    // the top of the block (as in the reference print).
    {'<', 7, {"........######", "........######", "........######", "##..##..######",
              "##..##..######", "##..##..######", "##..##..######", "##..##..######",
              "##..##..######", "##..##........", "##..##........", "##..##........",
              "##..##........", "##..##........", "##..##........", "..............",
              "..............", ".............."}},
    {'=', 7, {"..............", "..............", "..............", "..............",
              "..............", "####..####..##", "####..####..##", "####..####..##",
              "####..####..##", "####..####..##", "####..####..##", "####..####..##",
              "####..####..##", "..............", "..............", "..............",
              "..............", ".............."}},
}};

}  // namespace

// The table is constant and lasts as long as the program, so the pointers that FindE13bGlyph
// returns into it need no release.
const std::array<E13bGlyph, 14>& E13bGlyphs() { return kGlyphs; }

// A plain scan of the 14 entries. A space has no entry and gives nullptr, so callers have to check
// the result.
const E13bGlyph* FindE13bGlyph(char c) {
  for (const E13bGlyph& g : kGlyphs)
    if (g.ch == c) return &g;
  return nullptr;
}

// Being paper outside lets the neighbour tests below ask for column -1 or row 18 without a check
// of their own. The column limit comes from widthSquares, so a row string must hold two characters
// per square: 14 for a 7-square glyph.
bool E13bCell(const E13bGlyph& g, int col, int row) {
  if (row < 0 || row >= kE13bRows || col < 0 || col >= g.widthSquares * kE13bCellsPerSquare)
    return false;
  return g.rows[static_cast<std::size_t>(row)][col] == '#';
}

bool E13bInkAt(const E13bGlyph& g, double x, double y) {
  double cx = x * kE13bCellsPerSquare;
  double cy = y * kE13bCellsPerSquare;
  // Must come before the casts, which cut towards zero: x = -0.1 gives cx = -0.2, which would
  // otherwise be read as column 0.
  if (cx < 0 || cy < 0) return false;
  int i = static_cast<int>(cx);
  int j = static_cast<int>(cy);
  if (!E13bCell(g, i, j)) return false;
  double fx = cx - i;
  double fy = cy - j;
  // Picks the quadrant of the cell that holds the point, and with it the two neighbours that
  // decide on rounding. One inked neighbour is enough to keep the edge straight.
  int h = fx < 0.5 ? -1 : 1;
  int v = fy < 0.5 ? -1 : 1;
  // A convex corner: both neighbours towards this quadrant are paper.
  if (E13bCell(g, i + h, j) || E13bCell(g, i, j + v)) return true;
  double r = kE13bCornerRadius * kE13bCellsPerSquare;  // in cells
  double dx = h < 0 ? fx : 1.0 - fx;
  double dy = v < 0 ? fy : 1.0 - fy;
  if (dx >= r || dy >= r) return true;
  double ex = r - dx;
  double ey = r - dy;
  // The arc's centre lies r = 0.5 cell in from both edges. For (0.01, 0.01) on '0', dx and dy are
  // 0.02, so ex = ey = 0.48 and the sum 0.46 exceeds 0.25: paper. For (0.2, 0.2), ex = ey = 0.1
  // and the sum is 0.02: ink.
  return ex * ex + ey * ey <= r * r;
}

double E13bCoverage(const E13bGlyph& g, double x0, double y0, double x1, double y1) {
  // Written as a negation so that NaN limits also return 0. Empty and reversed rectangles leave
  // here too, before their area would be used as a divisor.
  if (!(x1 > x0 && y1 > y0)) return 0.0;
  // In sub-grid cells.
  const double cx0 = x0 * kE13bCellsPerSquare, cx1 = x1 * kE13bCellsPerSquare;
  const double cy0 = y0 * kE13bCellsPerSquare, cy1 = y1 * kE13bCellsPerSquare;
  const int cols = g.widthSquares * kE13bCellsPerSquare;
  const int i0 = std::max(0, static_cast<int>(std::floor(cx0)));
  // The right end is exclusive: x from 0.5 to 1.5 squares is 1 to 3 in cells and gives i0 = 1 and
  // i1 = 2. For a rectangle beside the glyph, clamping leaves i1 below i0 and the inner loop does
  // nothing.
  const int i1 = std::min(cols - 1, static_cast<int>(std::ceil(cx1)) - 1);
  const int j0 = std::max(0, static_cast<int>(std::floor(cy0)));
  const int j1 = std::min(kE13bRows - 1, static_cast<int>(std::ceil(cy1)) - 1);
  const double r = kE13bCornerRadius * kE13bCellsPerSquare;  // corner radius in cells
  double area = 0.0;
  bool corner = false;
  for (int j = j0; j <= j1; ++j) {
    for (int i = i0; i <= i1; ++i) {
      if (!E13bCell(g, i, j)) continue;
      const double ox = std::min(cx1, i + 1.0) - std::max(cx0, static_cast<double>(i));
      const double oy = std::min(cy1, j + 1.0) - std::max(cy0, static_cast<double>(j));
      if (ox <= 0 || oy <= 0) continue;
      area += ox * oy;
      // Does the rectangle reach into a rounded corner of this cell?
      for (int h = -1; h <= 1 && !corner; h += 2) {
        for (int v = -1; v <= 1 && !corner; v += 2) {
          if (E13bCell(g, i + h, j) || E13bCell(g, i, j + v)) continue;
          const double bx0 = h < 0 ? i : i + 1.0 - r, by0 = v < 0 ? j : j + 1.0 - r;
          // Tests the r by r box at the corner against the rectangle. The strict comparisons leave
          // out a rectangle that merely touches the box, and the first hit ends the search.
          corner = cx0 < bx0 + r && cx1 > bx0 && cy0 < by0 + r && cy1 > by0;
        }
      }
    }
  }
  // The divisor is the whole rectangle, including what lies off the glyph: x from -0.3 to 0.7
  // across the left edge of a vertical stroke gives 0.7.
  const double total = (cx1 - cx0) * (cy1 - cy0);
  // The min catches rounding errors that could push a fully inked rectangle above 1.
  if (!corner) return std::min(1.0, area / total);
  // Near a rounded corner: sample the outline on a fine grid.
  constexpr int kFine = 16;
  // The area sum ignores rounding, so it is dropped here and the whole rectangle is measured again
  // at the centres of 16 * 16 = 256 parts. The result is a multiple of 1/256.
  int n = 0;
  for (int sy = 0; sy < kFine; ++sy)
    for (int sx = 0; sx < kFine; ++sx)
      n += E13bInkAt(g, x0 + (x1 - x0) * (sx + 0.5) / kFine, y0 + (y1 - y0) * (sy + 0.5) / kFine) ? 1 : 0;
  return static_cast<double>(n) / (kFine * kFine);
}

// Counts whole cells, so the rounded corners do not lower the result. For '0', column 0 gives 18 /
// 18 = 1, and column 2 has ink in 4 rows, 4 / 18 = 0.22.
std::vector<double> E13bColumnInk(const E13bGlyph& g) {
  int cols = g.widthSquares * kE13bCellsPerSquare;
  std::vector<double> ink(static_cast<std::size_t>(cols), 0.0);
  for (int c = 0; c < cols; ++c) {
    int n = 0;
    for (int r = 0; r < kE13bRows; ++r) n += E13bCell(g, c, r) ? 1 : 0;
    ink[static_cast<std::size_t>(c)] = static_cast<double>(n) / kE13bRows;
  }
  return ink;
}

}  // namespace vexa::docgen
