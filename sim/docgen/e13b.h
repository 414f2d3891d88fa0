// The E13B glyph table.
//
// E13B characters are drawn on a grid of 0.013-inch squares: every character
// is 9 squares high and 4 to 7 squares wide, and its strokes begin and end on
// half squares (the on-us symbol starts 1.5 squares up, the dash bars 2.5
// squares up). The table therefore keeps each glyph on a sub-grid of half
// squares: 18 rows (row 0 is the top, row 17 sits on the baseline) and two
// cells per square of width. Outer corners of strokes are rounded with a
// radius of a quarter square when the glyph is rasterised.
//
// The glyphs are placed right-justified by position: the right edge of the
// glyph is the right edge of its 0.125-inch character cell.
#ifndef VEXA_SIM_DOCGEN_E13B_H
#define VEXA_SIM_DOCGEN_E13B_H

#include <array>
#include <vector>

namespace vexa::docgen {

inline constexpr double kE13bSquare = 0.013;      // inch
inline constexpr double kE13bPitch = 0.125;       // inch, 8 characters per inch
inline constexpr int kE13bCellsPerSquare = 2;     // sub-grid cells per square
inline constexpr int kE13bRows = 18;              // 9 squares of two cells
inline constexpr double kE13bCornerRadius = 0.25; // squares

struct E13bGlyph {
  char ch;           // '0'..'9', ':' transit, '<' on-us, ';' amount, '=' dash
  int widthSquares;  // 4..7
  std::array<const char*, kE13bRows> rows;  // '#' ink, '.' paper
};

// The fourteen glyphs, in the order "0123456789:;<=".
const std::array<E13bGlyph, 14>& E13bGlyphs();

// The glyph of a character, or nullptr when E13B has none.
const E13bGlyph* FindE13bGlyph(char c);

// Whether sub-grid cell (col, row) of the glyph is ink; false outside it.
bool E13bCell(const E13bGlyph& g, int col, int row);

// Whether the point (x, y), in squares from the glyph's top left corner,
// lies on ink, with the outer corners rounded.
bool E13bInkAt(const E13bGlyph& g, double x, double y);

// The inked fraction (0 to 1) of the rectangle [x0, x1) x [y0, y1), in
// squares from the glyph's top left corner: the exact area of the ink cells
// inside it, the rounded corners measured finely where the rectangle
// touches one. A pixel's gray level follows its true ink area, so a stroke
// keeps its width whatever its phase against the pixel grid.
double E13bCoverage(const E13bGlyph& g, double x0, double y0, double x1, double y1);

// Ink of the glyph per sub-grid column, left to right, as a fraction of the
// glyph's full height (the magnetic ink profile at half-square resolution).
std::vector<double> E13bColumnInk(const E13bGlyph& g);

}  // namespace vexa::docgen

#endif
