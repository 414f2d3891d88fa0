#include "sim/docgen/cmc7.h"

namespace vexa::docgen {
namespace {

const std::array<Cmc7Glyph, 15> kGlyphs = {{
    {'0', 12}, {'1', 34}, {'2', 24}, {'3', 40}, {'4', 36}, {'5', 6}, {'6', 10}, {'7', 48},
    {'8', 18}, {'9', 20}, {'<', 9}, {'=', 5}, {';', 17}, {'>', 3}, {':', 33},
}};

// Cuts of the sliced variant: each stroke has up to two cuts 0.25 mm high,
// their centres given in eighths of the height from the top (0 = no cut).
// The pattern is a function of the character so that every character has
// its own outline.
struct Cut { int a, b; };
Cut CutsOf(const Cmc7Glyph& g, int stroke) {
  int k = (g.gapCode * 7 + stroke * 5 + (g.ch & 7)) % 12;
  static const Cut kCuts[12] = {{2, 6}, {0, 0}, {3, 0}, {5, 0}, {2, 5}, {0, 4},
                                {6, 0}, {1, 0}, {3, 6}, {0, 0}, {4, 0}, {2, 0}};
  return kCuts[k];
}
constexpr double kCutMm = 0.25;

bool InCut(double y, double height, int eighth) {
  if (eighth <= 0) return false;
  double c = height * eighth / 8.0;
  return y >= c - kCutMm / 2 && y < c + kCutMm / 2;
}

}  // namespace

const std::array<Cmc7Glyph, 15>& Cmc7Glyphs() { return kGlyphs; }

const Cmc7Glyph* FindCmc7Glyph(char c) {
  for (const Cmc7Glyph& g : kGlyphs)
    if (g.ch == c) return &g;
  return nullptr;
}

std::array<double, 7> Cmc7StrokeLefts(const Cmc7Glyph& g) {
  std::array<double, 7> x{};
  for (int i = 1; i < 7; ++i) {
    bool lng = (g.gapCode >> (6 - i)) & 1;
    x[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i - 1)] + (lng ? kCmc7LongPitchMm : kCmc7ShortPitchMm);
  }
  return x;
}

double Cmc7HeightMm(const Cmc7Glyph& g) {
  return (g.ch >= '0' && g.ch <= '9') ? kCmc7DigitHeightMm : kCmc7SymbolHeightMm;
}

bool Cmc7InkAt(const Cmc7Glyph& g, double x, double y, bool sliced) {
  double h = Cmc7HeightMm(g);
  if (y < 0 || y >= h) return false;
  std::array<double, 7> lefts = Cmc7StrokeLefts(g);
  for (int i = 0; i < 7; ++i) {
    double l = lefts[static_cast<std::size_t>(i)];
    if (x >= l && x < l + kCmc7StrokeMm) {
      if (!sliced) return true;
      Cut c = CutsOf(g, i);
      return !InCut(y, h, c.a) && !InCut(y, h, c.b);
    }
  }
  return false;
}

double Cmc7StrokeInk(const Cmc7Glyph& g, int stroke, bool sliced) {
  if (!sliced) return 1.0;
  Cut c = CutsOf(g, stroke);
  double h = Cmc7HeightMm(g);
  double cut = (c.a > 0 ? kCutMm : 0.0) + (c.b > 0 ? kCutMm : 0.0);
  return (h - cut) / h;
}

}  // namespace vexa::docgen
