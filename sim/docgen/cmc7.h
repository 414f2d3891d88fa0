// The CMC7 glyph table.
//
// A CMC7 character is seven vertical strokes; the six gaps between them are
// short or long, and exactly two of the six are long (the 2-of-6 gap code).
// Geometry, in millimetres: strokes 0.15 wide, stroke pitch 0.30 across a
// short gap and 0.50 across a long one (so a character's ink is 2.35 wide),
// 2.85 high for digits and 2.70 for the five symbols, characters 1/8 inch
// apart. In the sliced variant each stroke is interrupted by short cuts, as
// printed CMC7 shows its digits' outlines; the gaps between strokes, which
// carry the code, are unchanged.
#ifndef VEXA_SIM_DOCGEN_CMC7_H
#define VEXA_SIM_DOCGEN_CMC7_H

#include <array>
#include <cstddef>
#include <vector>

namespace vexa::docgen {

inline constexpr double kCmc7StrokeMm = 0.15;
inline constexpr double kCmc7ShortPitchMm = 0.30;
inline constexpr double kCmc7LongPitchMm = 0.50;
inline constexpr double kCmc7DigitHeightMm = 2.85;
inline constexpr double kCmc7SymbolHeightMm = 2.70;
inline constexpr double kCmc7WidthMm = 4 * kCmc7ShortPitchMm + 2 * kCmc7LongPitchMm + kCmc7StrokeMm;
inline constexpr double kCmc7Pitch = 0.125;  // inch

struct Cmc7Glyph {
  char ch;       // '0'..'9' and the symbols '<', '=', ';', '>', ':'
  int gapCode;   // the six gaps left to right, first gap in bit 5, 1 = long
};

// The fifteen characters of the gap-code table.
const std::array<Cmc7Glyph, 15>& Cmc7Glyphs();
const Cmc7Glyph* FindCmc7Glyph(char c);

// Left edges of the seven strokes, in mm from the character's left ink edge.
std::array<double, 7> Cmc7StrokeLefts(const Cmc7Glyph& g);

// Ink height in mm (digits taller than symbols).
double Cmc7HeightMm(const Cmc7Glyph& g);

// Whether the point (x, y), in mm from the top left corner of the
// character's ink box, lies on ink. `sliced` cuts the strokes.
bool Cmc7InkAt(const Cmc7Glyph& g, double x, double y, bool sliced);

// Fraction of the character's full height that is ink on stroke `stroke`
// (1 when not sliced); the magnetic profile of that stroke.
double Cmc7StrokeInk(const Cmc7Glyph& g, int stroke, bool sliced);

}  // namespace vexa::docgen

#endif
