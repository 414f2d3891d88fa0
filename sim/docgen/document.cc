/*
 * Draws documents from their specification and turns them into scanner captures, with optional
 * ground truth for whoever checks a reader. Render settles which face and orientation the feed
 * gives, RenderUpright has DrawSide paint the face on a canvas, then places, rotates and samples
 * it into pixels, and Transform and TransformTruth turn the result to match the feed.
 * LayoutCodeLine supplies the character positions to both the drawing and the truth, which keeps
 * the two in step. Random content comes from separate streams derived from the document's seed, so
 * the order of draws within a stream is part of the output.
 */
#include "sim/docgen/document.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "sim/docgen/cmc7.h"
#include "sim/docgen/e13b.h"
#include "sim/docgen/internal/canvas.h"
#include "sim/docgen/rng.h"

namespace vexa::docgen {
namespace {

using internal::Canvas;
using internal::Channels;
using internal::Ink;
using internal::Point;

constexpr double kPi = 3.14159265358979323846;
// Height of the strip along the bottom edge that the background pattern and the printed form stay
// out of, leaving it to the code line.
constexpr double kClearBandInches = 0.625;

// The values are red, green, blue and ultraviolet levels, from 0 for black to 1 for white.
const Ink kCodeLineInk{0.07f, 0.07f, 0.08f, 0.10f};
const Ink kPrintInk{0.12f, 0.12f, 0.15f, 0.16f};
const Ink kPenInk{0.13f, 0.18f, 0.52f, 0.20f};
const Ink kRuleInk{0.38f, 0.39f, 0.45f, 0.30f};
const Ink kStampInk{0.40f, 0.20f, 0.55f, 0.22f};
const Ink kPhotoInk{0.45f, 0.42f, 0.40f, 0.30f};

// Background of the scanner around the document: at most 8 of 255.
constexpr float kBackground = 3.0f / 255.0f;
constexpr float kBackgroundMax = 8.0f / 255.0f;

// Stream numbers of the random streams of a document.
enum Stream : uint64_t {
  // Each stream is seeded on its own, so an extra draw in one leaves the others as they were.
  // RenderUpright adds 16 to the capture stream for the rear, giving 19, so a new number must
  // avoid that one too. Changing a number changes the images of existing decks.
  kStreamFront = 1, kStreamRear = 2, kStreamCapture = 3, kStreamPiggyback = 4, kStreamPaper = 6
};

// ---------------------------------------------------------------------
// A 5 x 7 dot font for the printed text of a check. Each glyph is seven
// rows of five bits, the leftmost dot in bit 4.
struct DotGlyph {
  char ch;
  uint8_t rows[7];
};
const DotGlyph kDotFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'$', {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}}, {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}}, {'&', {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}},
};

// Returns null for a character outside the table, which holds capitals only and has no entry for a
// blank.
const DotGlyph* FindDot(char c) {
  for (const DotGlyph& g : kDotFont)
    if (g.ch == c) return &g;
  return nullptr;
}

// Draws printed text with its top left corner at (x, y), cap height `cap`
// (all in canvas pixels). Returns the advance.
double DrawText(Canvas& cv, const std::string& text, double x, double y, double cap, const Ink& ink) {
  // The glyph is seven rows high, so one dot is a seventh of the cap height.
  double cell = cap / 7.0;
  double x0 = x;
  for (char c : text) {
    const DotGlyph* g = FindDot(c);
    if (g) {
      for (int r = 0; r < 7; ++r)
        for (int k = 0; k < 5; ++k)
          if (g->rows[r] & (0x10 >> k))
            cv.FillRect(x + k * cell, y + r * cell, x + (k + 1) * cell, y + (r + 1) * cell, ink);
    }
    // Five dots and a gap of one. A character without a glyph still moves on, which is how blanks
    // work: four characters at a cap height of 7 advance by 24 pixels.
    x += 6 * cell;
  }
  return x - x0;
}

// Handwriting-like loops: a prolate cycloid whose loops vary in size,
// `w` x `h` pixels from (x, y), pen width `pen`.
void Scribble(Canvas& cv, Rng& rng, double x, double y, double w, double h, double pen,
              const Ink& ink) {
  // Also keeps the division by h below from meeting a 0. Returning here takes no random numbers.
  if (w <= 0 || h <= 0) return;
  // One loop for each 0.55 of the height, and at least two: 110 x 20 pixels give 10 loops. The
  // point count grows with the width, at least one point per 0.7 pixel, to keep the curve smooth.
  double letters = std::max(2.0, w / (0.55 * h));
  int n = static_cast<int>(w / 0.7) + 16;
  double ph = rng.Uniform(0, 2 * kPi);
  double f2 = rng.Uniform(0.3, 1.2);
  double slant = rng.Uniform(0.1, 0.3);
  std::vector<Point> line;
  line.reserve(static_cast<size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) {
    double t = static_cast<double>(i) / n;
    double a = 2 * kPi * letters * t;
    // Swings between 0.30 and 1.00, so that loops differ in height. Together with the factor 0.45
    // below, the line stays within the given height.
    double env = 0.65 + 0.35 * std::sin(2 * kPi * f2 * t * letters / 3 + ph);
    double yy = y + h / 2 - 0.45 * h * std::cos(a) * env;
    // The sine term carries the pen backwards to close the loops, and the slant shifts points
    // above the middle to the right and those below it to the left.
    double xx = x + w * t - 0.22 * h * std::sin(a) + slant * (y + h / 2 - yy);
    line.push_back({xx, yy});
  }
  cv.Stroke(line, pen, ink);
}

// Light wavy background print, in `ink`, over rows y0..y1.
void WavePattern(Canvas& cv, Rng& rng, double y0, double y1, double dpi, const Ink& ink) {
  double step = 0.09 * dpi;
  double amp = 0.025 * dpi;
  double period = rng.Uniform(0.5, 0.9) * dpi;
  double ph = rng.Uniform(0, 2 * kPi);
  // Stopping one amplitude short of y1 keeps the crests of the last wave from crossing it. The
  // small share of yb in the phase below shifts each wave slightly against the one before.
  for (double yb = y0 + step / 2; yb < y1 - amp; yb += step) {
    std::vector<Point> line;
    for (double x = 0; x <= cv.width(); x += std::max(1.0, dpi / 100)) {
      line.push_back({x, yb + amp * std::sin(2 * kPi * x / period + ph + yb * 0.01)});
    }
    cv.Stroke(line, std::max(0.6, 0.004 * dpi), ink);
  }
}

Ink PaperOf(Rng& rng) {
  static const Ink kPapers[] = {
      {0.96f, 0.95f, 0.90f, 0.24f}, {0.90f, 0.94f, 0.97f, 0.22f},
      {0.92f, 0.97f, 0.91f, 0.23f}, {0.97f, 0.93f, 0.93f, 0.25f},
  };
  // One draw, with both ends of the range included, picks one of the four papers.
  return kPapers[rng.Int(0, 3)];
}

Ink Tint(const Ink& paper, float k) {
  // Darkens red most and blue least: k = 0.9 gives factors of 0.90, 0.93 and 0.96, a bluish tint.
  // The ultraviolet level stays that of the paper, so the pattern vanishes in an ultraviolet
  // capture.
  return {paper.r * k, paper.g * (k + (1 - k) * 0.3f), paper.b * (k + (1 - k) * 0.6f), paper.uv};
}

// Ink visible only under ultraviolet light.
Ink Fluorescent(const Ink& paper) { return {paper.r, paper.g, paper.b, 0.88f}; }

// ---------------------------------------------------------------------
// Code line.

void DrawCodeLine(Canvas& cv, const DocumentSpec& docSpec, double wIn, double hIn) {
  double dpi = docSpec.dpi;
  const int ss = 4;  // CMC7 supersampling per axis
  // The layout measures from the document's right edge, while the canvas counts from the left,
  // hence the subtraction from the width. The pixel ranges below are rounded outwards and cut to
  // the canvas, so a line that runs past the edge is clipped.
  for (const CodeLineChar& c : LayoutCodeLine(docSpec)) {
    double x1 = (wIn - c.rightInches) * dpi;
    double x0 = x1 - c.widthInches * dpi;
    double yb = (hIn - kBaselineInches) * dpi;
    double y0 = yb - c.heightInches * dpi;
    int ix0 = std::max(0, static_cast<int>(std::floor(x0)));
    int ix1 = std::min(cv.width() - 1, static_cast<int>(std::ceil(x1)));
    int iy0 = std::max(0, static_cast<int>(std::floor(y0)));
    int iy1 = std::min(cv.height() - 1, static_cast<int>(std::ceil(yb)));
    // Exactly one of the two pointers is set, according to the font. LayoutCodeLine has already
    // dropped characters without a glyph in that font, and the dereferences below depend on it.
    const E13bGlyph* eg = docSpec.font == Font::kE13b ? FindE13bGlyph(c.ch) : nullptr;
    const Cmc7Glyph* cg = docSpec.font != Font::kE13b ? FindCmc7Glyph(c.ch) : nullptr;
    double perUnit = eg ? kE13bSquare * dpi : dpi / 25.4;  // pixels per square or per mm
    for (int y = iy0; y <= iy1; ++y) {
      for (int x = ix0; x <= ix1; ++x) {
        float cov = 0;
        if (eg) {
          // E13B: the pixel's true ink area.
          cov = static_cast<float>(E13bCoverage(*eg, (x - x0) / perUnit, (y - y0) / perUnit, (x + 1 - x0) / perUnit,
                                                (y + 1 - y0) / perUnit));
        } else {
          // Counts ink at 16 points per pixel, at offsets 0.125, 0.375, 0.625 and 0.875 on each
          // axis; 5 hits give a coverage of 0.3125.
          int n = 0;
          for (int sy = 0; sy < ss; ++sy) {
            for (int sx = 0; sx < ss; ++sx) {
              double gx = (x + (sx + 0.5) / ss - x0) / perUnit;
              double gy = (y + (sy + 0.5) / ss - y0) / perUnit;
              n += Cmc7InkAt(*cg, gx, gy, docSpec.font == Font::kCmc7Sliced) ? 1 : 0;
            }
          }
          cov = static_cast<float>(n) / (ss * ss);
        }
        if (cov <= 0) continue;
        cv.Blend(x, y, cov, kCodeLineInk);
        // The separate layer records only the code line's ink, which later becomes the truth's ink
        // mask. Taking the larger value lets neighbouring characters share a pixel without one
        // erasing the other.
        if (cv.hasCodeLineLayer()) cv.codeLine(x, y) = std::max(cv.codeLine(x, y), cov);
      }
    }
  }
}

// ---------------------------------------------------------------------
// Front and rear content.

std::string DigitsOf(Rng& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng.Int(0, 9));
  return s;
}

// Lays out the form in fractions of the document's size and draws the random parts in a fixed
// order. A draw added or removed in the middle changes everything random after it, including the
// jagged edge of a torn corner.
void DrawCheckFront(Canvas& cv, Rng& rng, const DocumentSpec& docSpec, double wIn, double hIn,
                    const Ink& paper) {
  double dpi = docSpec.dpi;
  double W = wIn * dpi;
  double top = 0.1 * dpi;
  double area = std::max(0.5, hIn - kClearBandInches - 0.15) * dpi;
  // Maps 0 to 1 onto the form's height, from 0.1 inch below the top edge to just above the clear
  // band. At a height of 2.75 inches the area is 1.975 inches, so Y(1.0) lies at 2.075 inches and
  // the band begins at 2.125.
  auto Y = [&](double f) { return top + f * area; };
  double cap = 0.075 * dpi;
  double pen = std::max(1.0, 0.012 * dpi);
  // Keeps rules visible at low resolutions: at 100 dpi the width would be 0.6 pixel and is raised
  // to 0.7.
  double rule = std::max(0.7, 0.006 * dpi);

  WavePattern(cv, rng, 0, (hIn - kClearBandInches) * dpi, dpi, Tint(paper, 0.90f));
  // A fluorescent security mark, seen only under ultraviolet light.
  {
    std::vector<Point> ring;
    double cx = W * 0.55, cy = Y(0.35), r = 0.28 * dpi;
    for (int i = 0; i <= 64; ++i)
      ring.push_back({cx + r * std::cos(2 * kPi * i / 64), cy + r * std::sin(2 * kPi * i / 64)});
    cv.Stroke(ring, 0.05 * dpi, Fluorescent(paper));
  }

  static const char* kNames[] = {"J Q SAMPLE", "A B EXAMPLE & CO", "M R TESTER", "ACME SUPPLY INC"};
  static const char* kStreets[] = {"123 MAIN ST", "45 OAK AVE", "9 HARBOR RD", "700 MARKET ST"};
  // One draw picks name and street together, so a given name comes with the same street each time.
  int who = rng.Int(0, 3);
  DrawText(cv, kNames[who], 0.25 * dpi, Y(0.0), cap, kPrintInk);
  DrawText(cv, kStreets[who], 0.25 * dpi, Y(0.0) + 1.6 * cap, cap * 0.85, kPrintInk);
  DrawText(cv, "ANYTOWN ST " + DigitsOf(rng, 5), 0.25 * dpi, Y(0.0) + 3.0 * cap, cap * 0.85, kPrintInk);
  DrawText(cv, DigitsOf(rng, 4), W - 0.75 * dpi, Y(0.0), cap * 1.2, kPrintInk);

  // Date.
  DrawText(cv, "DATE", W * 0.60, Y(0.28), cap * 0.8, kPrintInk);
  cv.FillRect(W * 0.67, Y(0.28) + cap, W * 0.90, Y(0.28) + cap + rule, kRuleInk);
  Scribble(cv, rng, W * 0.69, Y(0.28) - cap * 0.4, W * 0.16, cap * 1.3, pen, kPenInk);

  // Payee, amount box, amount in words.
  DrawText(cv, "PAY TO THE", 0.25 * dpi, Y(0.46), cap * 0.7, kPrintInk);
  DrawText(cv, "ORDER OF", 0.25 * dpi, Y(0.46) + cap, cap * 0.7, kPrintInk);
  cv.FillRect(0.95 * dpi, Y(0.46) + 1.7 * cap, W * 0.76, Y(0.46) + 1.7 * cap + rule, kRuleInk);
  Scribble(cv, rng, 1.05 * dpi, Y(0.46) + 0.2 * cap, W * 0.35, cap * 1.4, pen, kPenInk);
  DrawText(cv, "$", W * 0.785, Y(0.46) + 0.3 * cap, cap, kPrintInk);
  // A deposit slip has four stacked boxes in place of the single amount box. The third is left
  // blank, with neither label nor handwriting.
  if (docSpec.size == DocSize::kDepositSlip) {
    static const char* kRows[] = {"CASH", "CHECKS", "", "TOTAL"};
    for (int i = 0; i < 4; ++i) {
      double yy = Y(0.10 + 0.2 * i);
      cv.StrokeRect(W * 0.80, yy, W - 0.2 * dpi, yy + 0.2 * dpi, rule, kRuleInk);
      DrawText(cv, kRows[i], W * 0.66, yy + 0.05 * dpi, cap * 0.7, kPrintInk);
      if (i != 2) Scribble(cv, rng, W * 0.82, yy + 0.03 * dpi, W * 0.1, 0.14 * dpi, pen, kPenInk);
    }
  } else {
    cv.StrokeRect(W * 0.81, Y(0.46) - 0.2 * cap, W - 0.25 * dpi, Y(0.46) + 1.9 * cap, rule, kRuleInk);
    Scribble(cv, rng, W * 0.83, Y(0.46) + 0.1 * cap, W * 0.1, cap * 1.3, pen, kPenInk);
  }
  cv.FillRect(0.25 * dpi, Y(0.68), W - 1.0 * dpi, Y(0.68) + rule, kRuleInk);
  Scribble(cv, rng, 0.35 * dpi, Y(0.68) - 1.5 * cap, W * 0.45, cap * 1.3, pen, kPenInk);
  DrawText(cv, "DOLLARS", W - 0.95 * dpi, Y(0.68) - cap * 0.9, cap * 0.7, kPrintInk);

  static const char* kBanks[] = {"FIRST SAMPLE BANK", "BANK OF TESTVILLE", "EXAMPLE SAVINGS"};
  DrawText(cv, kBanks[rng.Int(0, 2)], 0.25 * dpi, Y(0.78), cap * 0.9, kPrintInk);

  // Memo and signature.
  DrawText(cv, "MEMO", 0.25 * dpi, Y(1.0) - cap * 0.8, cap * 0.7, kPrintInk);
  cv.FillRect(0.65 * dpi, Y(1.0), W * 0.45, Y(1.0) + rule, kRuleInk);
  cv.FillRect(W * 0.58, Y(1.0), W - 0.25 * dpi, Y(1.0) + rule, kRuleInk);
  Scribble(cv, rng, W * 0.60, Y(1.0) - 2.6 * cap, W * 0.30, cap * 2.4, pen * 1.2, kPenInk);

  // Columns start at 6 inches and repeat every 2.5 inches up to one inch before the right edge: a
  // length of 20 inches gets six, at 6, 8.5, 11, 13.5, 16 and 18.5.
  if (docSpec.size == DocSize::kLong) {
    // A long document carries rows of printed text along its length.
    for (double x = 6.0 * dpi; x < W - 1.0 * dpi; x += 2.5 * dpi)
      for (int r = 0; r < 5; ++r)
        DrawText(cv, "REMITTANCE " + DigitsOf(rng, 6), x, Y(0.1 + 0.15 * r), cap * 0.8, kPrintInk);
  }
}

void DrawCardFront(Canvas& cv, Rng& rng, const DocumentSpec& docSpec, double wIn, double hIn) {
  double dpi = docSpec.dpi;
  double W = wIn * dpi, H = hIn * dpi;
  double cap = 0.07 * dpi;
  cv.FillRect(0, 0, W, 0.3 * dpi, {0.55f, 0.65f, 0.80f, 0.3f});
  DrawText(cv, "IDENTITY CARD", 0.15 * dpi, 0.08 * dpi, cap * 1.2, kPrintInk);
  cv.FillRect(0.15 * dpi, 0.45 * dpi, 1.05 * dpi, H - 0.25 * dpi, kPhotoInk);
  static const char* kLines[] = {"NAME", "J Q SAMPLE", "BORN 01.02.1980", "NO " };
  for (int i = 0; i < 4; ++i) {
    std::string s = kLines[i];
    // Only the last line takes digits from the random stream.
    if (i == 3) s += DigitsOf(rng, 9);
    DrawText(cv, s, 1.25 * dpi, (0.5 + 0.28 * i) * dpi, cap, kPrintInk);
  }
  Scribble(cv, rng, 1.3 * dpi, H - 0.5 * dpi, 1.4 * dpi, 0.3 * dpi, std::max(1.0, 0.01 * dpi), kPenInk);
}

// The endorsement printer's ink: each run of dots of a row as one
// rectangle, dot (r, c) covering [c, c + 1) x [r, r + 1) dots from the
// print's corner.
const Ink kEndorserInk{0.05f, 0.05f, 0.07f, 0.10f};

void DrawPrintedEndorsement(Canvas& cv, const DocumentSpec& docSpec) {
  const int w = docSpec.printWidth, h = docSpec.printHeight;
  // Dots are read as printHeight rows of printWidth bytes, so a vector too short for that is
  // ignored whole. The factors are widened before multiplying to avoid int overflow.
  if (docSpec.printDots.empty() || w <= 0 || h <= 0 ||
      docSpec.printDots.size() < static_cast<size_t>(w) * static_cast<size_t>(h))
    return;
  const double scale = docSpec.dpi / kPrintDotsPerInch;
  const double x0 = docSpec.printLeftInches * docSpec.dpi, y0 = docSpec.printTopInches * docSpec.dpi;
  for (int r = 0; r < h; ++r) {
    const uint8_t* row = docSpec.printDots.data() + static_cast<size_t>(r) * w;
    // The loop has no step of its own: c moves by one over an empty dot or to the end of a run.
    // Dots 2 to 5 set give one rectangle from 2 to 6.
    for (int c = 0; c < w;) {
      if (!row[c]) {
        ++c;
        continue;
      }
      int end = c;
      while (end < w && row[end]) ++end;
      cv.FillRect(x0 + c * scale, y0 + r * scale, x0 + end * scale, y0 + (r + 1) * scale, kEndorserInk);
      c = end;
    }
  }
}

void DrawRear(Canvas& cv, Rng& rng, const DocumentSpec& docSpec, double wIn, double hIn) {
  double dpi = docSpec.dpi;
  double cap = 0.07 * dpi;
  double rule = std::max(0.7, 0.006 * dpi);
  // A card's back has only the printed lines; it returns before the stamp and the printed
  // endorsement.
  if (docSpec.size == DocSize::kIdCard) {
    for (int i = 0; i < 4; ++i)
      DrawText(cv, "VALID " + DigitsOf(rng, 8), 0.2 * dpi, (0.3 + 0.3 * i) * dpi, cap, kPrintInk);
    return;
  }
  // The endorsement area lies behind the front's right end: on the rear as
  // seen from behind, at the left.
  DrawText(cv, "ENDORSE HERE", 0.3 * dpi, 0.2 * dpi, cap * 0.8, kPrintInk);
  for (int i = 0; i < 3; ++i)
    cv.FillRect(0.3 * dpi, (0.55 + 0.3 * i) * dpi, 2.6 * dpi, (0.55 + 0.3 * i) * dpi + rule, kRuleInk);
  DrawText(cv, "DO NOT WRITE BELOW THIS LINE", 0.3 * dpi, 1.5 * dpi, cap * 0.6, kPrintInk);
  cv.FillRect(0.3 * dpi, 1.62 * dpi, 2.6 * dpi, 1.62 * dpi + rule, kRuleInk);
  if (docSpec.endorsement) {
    // The stamp starts right of the ruled lines, which end at 2.6 inches, and its 2.2 inches still
    // fit: a 6-inch document gives 2.9 to 3.4, so it ends by 5.6. The inner maximum keeps the
    // range from turning inside out on a smaller document.
    double x0 = rng.Uniform(2.9, std::max(3.0, wIn - 2.6)) * dpi;
    double y0 = rng.Uniform(0.3, std::max(0.35, hIn - 1.6)) * dpi;
    double w = 2.2 * dpi, h = 0.9 * dpi;
    cv.StrokeRect(x0, y0, x0 + w, y0 + h, 0.02 * dpi, kStampInk);
    cv.StrokeRect(x0 + 0.05 * dpi, y0 + 0.05 * dpi, x0 + w - 0.05 * dpi, y0 + h - 0.05 * dpi, 0.008 * dpi,
                  kStampInk);
    DrawText(cv, "FOR DEPOSIT ONLY", x0 + 0.15 * dpi, y0 + 0.15 * dpi, cap * 1.1, kStampInk);
    DrawText(cv, "FIRST SAMPLE BANK", x0 + 0.15 * dpi, y0 + 0.38 * dpi, cap, kStampInk);
    DrawText(cv, "ACCT " + DigitsOf(rng, 8), x0 + 0.15 * dpi, y0 + 0.6 * dpi, cap, kStampInk);
    Scribble(cv, rng, 0.4 * dpi, 0.3 * dpi, 1.8 * dpi, 0.22 * dpi, std::max(1.0, 0.012 * dpi), kPenInk);
  }
  // Comes last, so that the printer's dots lie over the stamp and the signature. It depends on the
  // dots alone and not on the endorsement flag.
  DrawPrintedEndorsement(cv, docSpec);
}

// Removes a corner (tear) or folds it over (fold). `corner` is given as the
// canvas sees it.
void ApplyCorner(Canvas& cv, Corner corner, bool fold, double legPx, Rng& rng, const Ink& paper) {
  // The leg is the length cut from each of the two edges, in pixels; one pixel or less leaves the
  // canvas and the random stream untouched.
  if (corner == Corner::kNone || legPx <= 1) return;
  int W = cv.width(), H = cv.height();
  bool right = corner == Corner::kTopRight || corner == Corner::kBottomRight;
  bool bottom = corner == Corner::kBottomLeft || corner == Corner::kBottomRight;
  double jag[64];
  // Offsets of up to 8 percent of the leg roughen a tear. A fold has a straight edge and takes no
  // random numbers.
  for (double& j : jag) j = fold ? 0.0 : rng.Uniform(-0.08, 0.08) * legPx;
  Ink back = {paper.r * 0.93f, paper.g * 0.93f, paper.b * 0.93f, paper.uv};
  Ink shadow = {paper.r * 0.55f, paper.g * 0.55f, paper.b * 0.55f, paper.uv * 0.6f};
  int reach = static_cast<int>(std::ceil(legPx)) + 2;
  for (int yy = 0; yy < std::min(H, reach); ++yy) {
    // xx and yy count inwards from the chosen corner, so the geometry below is written once and
    // only x and y are mirrored.
    for (int xx = 0; xx < std::min(W, reach); ++xx) {
      int x = right ? W - 1 - xx : xx;
      int y = bottom ? H - 1 - yy : yy;
      double dx = xx + 0.5, dy = yy + 0.5;
      // Runs from 0 at the end of the cut on the vertical edge to 1 at its end on the horizontal
      // edge, and selects the jag offset for this pixel.
      double along = (dx - dy + legPx) / (2 * legPx);  // 0..1 along the cut
      int k = std::clamp(static_cast<int>(along * 63), 0, 63);
      // The signed distance in pixels from the line dx + dy = leg. With a leg of 50 and no jag,
      // the pixel at (10, 10) gives (50 - 21) / 1.414 = 20.5, well inside, so it becomes
      // transparent. Adding 0.5 below spreads the edge over about one pixel.
      double t = (legPx + jag[k] - (dx + dy)) / std::sqrt(2.0);  // > 0 inside the cut
      float cut = static_cast<float>(std::clamp(t + 0.5, 0.0, 1.0));
      // Taking the smaller value means that a second pass over the same corner cannot bring back
      // paper already removed.
      if (cut > 0) cv.alpha(x, y) = std::min(cv.alpha(x, y), 1.0f - cut);
      // The corner folded over its crease covers the mirrored triangle, the other half of the
      // leg-sized square. It is painted as the back of the paper with a shadow along the crease.
      if (fold && dx <= legPx && dy <= legPx) {
        float flap = static_cast<float>(std::clamp(-t + 0.5, 0.0, 1.0));
        if (flap > 0) cv.Blend(x, y, flap, back);
        if (std::fabs(t) < 1.2) cv.Blend(x, y, 0.5f, shadow);
        // The flap hides the characters under it, so they leave the code line layer too, and the
        // truth does not claim ink that cannot be seen.
        if (cv.hasCodeLineLayer()) cv.codeLine(x, y) *= 1.0f - flap;
      }
      if (cut > 0 && cv.hasCodeLineLayer()) cv.codeLine(x, y) *= 1.0f - cut;
    }
  }
}

// Swaps left and right: a physical corner appears on the opposite side when the paper is seen from
// behind.
Corner MirrorCorner(Corner c) {
  switch (c) {
    case Corner::kTopLeft: return Corner::kTopRight;
    case Corner::kTopRight: return Corner::kTopLeft;
    case Corner::kBottomLeft: return Corner::kBottomRight;
    case Corner::kBottomRight: return Corner::kBottomLeft;
    case Corner::kNone: break;
  }
  return Corner::kNone;
}

Channels ChannelsOf(Depth d) {
  switch (d) {
    case Depth::kColor24: return Channels::kColor;
    case Depth::kUltraviolet: return Channels::kUltraviolet;
    default: return Channels::kGray;
  }
}

// Draws one side of a document into a new canvas, as that side is seen.
Canvas DrawSide(const DocumentSpec& docSpec, Side side) {
  // Sizes are rounded up so that a last partial pixel has room; Placement keeps the exact size for
  // the edges.
  auto [wIn, hIn] = DocumentInches(docSpec);
  int w = static_cast<int>(std::ceil(wIn * docSpec.dpi));
  int h = static_cast<int>(std::ceil(hIn * docSpec.dpi));
  // Only the front gets a code line layer, so code that touches the layer has to ask for it first.
  Canvas cv(w, h, ChannelsOf(docSpec.depth), side == Side::kFront);
  // Its own stream, shared by both sides, keeps the front and the rear on the same paper although
  // their content streams differ.
  Rng paperRng(MixSeed(docSpec.seed, kStreamPaper));  // both sides are the same paper
  Ink paper = PaperOf(paperRng);
  Rng rng(MixSeed(docSpec.seed, side == Side::kFront ? kStreamFront : kStreamRear));
  cv.Fill(paper);
  if (side == Side::kFront) {
    if (docSpec.size == DocSize::kIdCard)
      DrawCardFront(cv, rng, docSpec, wIn, hIn);
    else
      DrawCheckFront(cv, rng, docSpec, wIn, hIn, paper);
    // The code line goes over the finished form, and the corners are treated after it so that they
    // take its ink away as well.
    DrawCodeLine(cv, docSpec, wIn, hIn);
  } else {
    DrawRear(cv, rng, docSpec, wIn, hIn);
  }
  const Defects& d = docSpec.defects;
  double leg = d.cornerInches * docSpec.dpi;
  Corner fold = side == Side::kFront ? d.foldedCorner : MirrorCorner(d.foldedCorner);
  Corner tear = side == Side::kFront ? d.tornCorner : MirrorCorner(d.tornCorner);
  // Fold and tear continue the content's random stream.
  ApplyCorner(cv, fold, true, leg, rng, paper);
  ApplyCorner(cv, tear, false, leg, rng, paper);
  return cv;
}

// A drawn document placed in the capture: centre and rotation.
struct Placement {
  // Borrowed, so the canvas must outlive the placement and must not move in memory.
  const Canvas* cv;
  double w, h;     // document size in pixels
  double cx, cy;   // centre in the capture
  double cosT, sinT;
  float dark, light;

  // Capture position of document point (u, v).
  Point ToCapture(double u, double v) const {
    // Rotates about the document's centre. As y grows downwards, a positive angle turns the
    // document counterclockwise as seen: at 90 degrees the middle of the right edge moves to the
    // top.
    double du = u - w / 2, dv = v - h / 2;
    return {cx + cosT * du + sinT * dv, cy - sinT * du + cosT * dv};
  }
  Point ToDocument(double X, double Y) const {
    // The exact inverse of ToCapture; a sign changed in one has to change in the other. Rendering
    // uses this direction, from capture pixel back to document, so that no pixel is left unfilled.
    double dX = X - cx, dY = Y - cy;
    return {w / 2 + cosT * dX - sinT * dY, h / 2 + sinT * dX + cosT * dY};
  }
  void Bounds(double* x0, double* y0, double* x1, double* y1) const {
    // A rotated rectangle reaches its extremes at its corners, so four points are enough.
    Point c[4] = {ToCapture(0, 0), ToCapture(w, 0), ToCapture(w, h), ToCapture(0, h)};
    *x0 = *x1 = c[0].x;
    *y0 = *y1 = c[0].y;
    for (const Point& p : c) {
      *x0 = std::min(*x0, p.x); *x1 = std::max(*x1, p.x);
      *y0 = std::min(*y0, p.y); *y1 = std::max(*y1, p.y);
    }
  }
};

size_t StrideOf(int width, int bits) {
  // Rows are packed without padding up to a 4-byte boundary: 9 pixels of 1 bit take 2 bytes, as do
  // 3 pixels of 4 bits. An unknown depth gives 0.
  switch (bits) {
    case 1: return static_cast<size_t>((width + 7) / 8);
    case 4: return static_cast<size_t>((width + 1) / 2);
    case 8: return static_cast<size_t>(width);
    case 24: return static_cast<size_t>(width) * 3;
    default: return 0;
  }
}

bool ValidDpi(int dpi) { return dpi >= 100 && dpi <= 600; }

}  // namespace

std::pair<double, double> DocumentInches(const DocumentSpec& docSpec) {
  switch (docSpec.size) {
    case DocSize::kPersonal: return {6.0, 2.75};
    case DocSize::kBusiness: return {8.5, 3.5};
    case DocSize::kDepositSlip: return {6.25, 3.0};
    // Even the longest, 30 inches at 600 dpi, is 18000 pixels, which fits the 16-bit width of the
    // record before skew and margins are added.
    case DocSize::kLong: return {std::clamp(docSpec.lengthInches, 6.0, 30.0), 3.5};
    case DocSize::kIdCard: return {85.6 / 25.4, 54.0 / 25.4};
  }
  return {6.0, 2.75};
}

size_t Image::stride() const { return empty() ? 0 : StrideOf(width(), bits()); }

int Image::Gray(int x, int y) const {
  // A point outside the image gives -1, which no gray level can be, so callers can tell it from
  // black.
  if (empty() || x < 0 || y < 0 || x >= width() || y >= height()) return -1;
  const uint8_t* row = rows() + stride() * static_cast<size_t>(y);
  switch (bits()) {
    case 8: return row[x];
    // The left pixel of a pair is in the high half of the byte. The factor 17 spreads 0 to 15 over
    // 0 to 255.
    case 4: return ((x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4)) * 17;
    case 24: {
      const uint8_t* p = row + 3 * x;
      // The weights add up to 1000, so white stays 255, and the 500 rounds to nearest.
      return (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000;
    }
    // The leftmost pixel is the top bit, and a set bit is black.
    case 1: return (row[x / 8] & (0x80 >> (x & 7))) ? 0 : 255;
    default: return -1;
  }
}

std::vector<CodeLineChar> LayoutCodeLine(const DocumentSpec& docSpec) {
  std::vector<CodeLineChar> out;
  const std::string& s = docSpec.codeLine;
  int n = static_cast<int>(s.size());
  // Walks from the last character, at position 1, to the left. For "12 3" the 3 is at position 1
  // and the 2 at position 3: the blank gives no entry but keeps its place. Blanks at the end of
  // the string therefore push the whole line left.
  for (int i = n - 1; i >= 0; --i) {
    char c = s[static_cast<size_t>(i)];
    int pos = n - i;
    if (c == ' ') continue;
    // Both fonts use the same pitch from a common first position; only the glyph sizes below
    // depend on the font.
    CodeLineChar cc{c, pos, kPosition1Inches + (pos - 1) * kE13bPitch, 0, 0};
    if (docSpec.font == Font::kE13b) {
      const E13bGlyph* g = FindE13bGlyph(c);
      // A character the font lacks is left out, and its neighbours keep their positions.
      if (!g) continue;
      cc.widthInches = g->widthSquares * kE13bSquare;
      cc.heightInches = 9 * kE13bSquare;
    } else {
      const Cmc7Glyph* g = FindCmc7Glyph(c);
      if (!g) continue;
      cc.widthInches = kCmc7WidthMm / 25.4;
      cc.heightInches = Cmc7HeightMm(*g) / 25.4;
    }
    out.push_back(cc);
  }
  return out;
}

namespace {
// Draws the given side as if fed upright, without looking at the feed. The truth may be null. The
// image is empty for a resolution out of range, a rear that is not captured or a capture of more
// than 32767 pixels on a side.
Image RenderUpright(const DocumentSpec& docSpec, Side side, Truth* truth);

// Pixel (x, y) of the result is pixel (flip_x ? W-1-x : x, flip_y ? H-1-y : y)
// of the source, at every depth.
Image Transform(const Image& src, bool flip_x, bool flip_y) {
  if (src.empty() || (!flip_x && !flip_y)) return src;
  Image out = src;
  const int w = src.width(), h = src.height(), bits = src.bits();
  const size_t stride = src.stride();
  // The record in front of the pixels is kept. The pixels must be cleared because 4-bit values are
  // combined into their byte with an or, which would otherwise mix with the old ones.
  std::fill(out.bytes.begin() + sizeof(ImageRecord), out.bytes.end(), uint8_t{0});
  for (int y = 0; y < h; ++y) {
    const uint8_t* in = src.rows() + stride * static_cast<size_t>(flip_y ? h - 1 - y : y);
    uint8_t* row = out.rows() + stride * static_cast<size_t>(y);
    for (int x = 0; x < w; ++x) {
      const int sx = flip_x ? w - 1 - x : x;
      switch (bits) {
        case 24:
          for (int c = 0; c < 3; ++c) row[3 * x + c] = in[3 * sx + c];
          break;
        case 4: {
          const uint8_t v = (sx & 1) ? (in[sx / 2] & 0x0F) : (in[sx / 2] >> 4);
          row[x / 2] |= (x & 1) ? v : static_cast<uint8_t>(v << 4);
          break;
        }
        // Serves 8 bits; RenderUpright makes images of 4, 8 and 24 bits only.
        default:
          row[x] = in[sx];
      }
    }
  }
  return out;
}

void TransformTruth(Truth* t, int w, int h, bool flip_x, bool flip_y) {
  if (!t || (!flip_x && !flip_y)) return;
  // Corners are continuous coordinates, so they mirror about w. The boxes below hold pixel indices
  // and mirror about w - 1.
  auto fx = [&](double x) { return flip_x ? w - x : x; };
  auto fy = [&](double y) { return flip_y ? h - y : y; };
  for (auto& c : t->corners) c = {fx(c[0]), fy(c[1])};
  auto box = [&](int& l, int& top, int& r, int& b) {
    // Left and right trade places so that left stays the smaller: in a width of 100, columns 10 to
    // 19 become 80 to 89. The pair is built before either variable is assigned, so neither is
    // overwritten too early.
    if (flip_x) std::tie(l, r) = std::pair{w - 1 - r, w - 1 - l};
    if (flip_y) std::tie(top, b) = std::pair{h - 1 - b, h - 1 - top};
  };
  box(t->docLeft, t->docTop, t->docRight, t->docBottom);
  for (GlyphBox& g : t->glyphs) box(g.left, g.top, g.right, g.bottom);
  if (!t->inkMask.empty() && t->maskWidth > 0 && t->maskHeight > 0) {
    std::vector<uint8_t> m(t->inkMask.size());
    const int mw = t->maskWidth, mh = t->maskHeight;
    for (int y = 0; y < mh; ++y)
      for (int x = 0; x < mw; ++x)
        m[static_cast<size_t>(y) * mw + x] =
            t->inkMask[static_cast<size_t>(flip_y ? mh - 1 - y : y) * mw + (flip_x ? mw - 1 - x : x)];
    t->inkMask = std::move(m);
  }
}
}  // namespace

// The magnetic head reads the line only from an upright document; for any other feed the result is
// empty, though Render still shows the printed line.
std::string MagneticCodeLine(const DocumentSpec& docSpec) {
  return docSpec.feed == Feed::kUpright ? docSpec.codeLine : std::string();
}

Image Render(const DocumentSpec& docSpec, Side side, Truth* truth) {
  // Turned means rotated by 180 degrees, which is a flip on both axes. Swapped means that each
  // camera sees the other face. The fourth feed is both at once.
  const bool turned = docSpec.feed == Feed::kFlipped || docSpec.feed == Feed::kSwappedFlipped;
  const bool swapped = docSpec.feed == Feed::kSwapped || docSpec.feed == Feed::kSwappedFlipped;
  if (!swapped) {
    Image img = RenderUpright(docSpec, side, truth);
    if (!turned) return img;
    TransformTruth(truth, img.width(), img.height(), true, true);
    return Transform(img, true, true);
  }
  Image img;
  bool mirror = false;
  if (side == Side::kFront) {
    // The rear side as the front camera sees it: the rear capture mirrored
    // back.
    DocumentSpec both = docSpec;
    // Set on the copy because the front camera sees the rear face whether or not a rear capture
    // was asked for; without it RenderUpright would return an empty image.
    both.hasRear = true;
    img = RenderUpright(both, Side::kRear, truth);
    mirror = true;
  } else {
    if (!docSpec.hasRear) return {};
    img = RenderUpright(docSpec, Side::kFront, truth);
  }
  // A mirror and a half turn both flip x, so together they cancel there and leave only the flip in
  // y. The rear camera has no mirror, so it gets both flips or none. Truth and image must be given
  // the same flags.
  TransformTruth(truth, img.width(), img.height(), mirror != turned, turned);
  return Transform(img, mirror != turned, turned);
}

namespace {
Image RenderUpright(const DocumentSpec& docSpec, Side side, Truth* truth) {
  if (!ValidDpi(docSpec.dpi)) return {};
  if (side == Side::kRear && !docSpec.hasRear) return {};
  const Defects& d = docSpec.defects;
  double dpi = docSpec.dpi;
  auto [wIn, hIn] = DocumentInches(docSpec);
  // Seen from behind, rotations and sideways offsets run the other way, so the rear applies them
  // with the opposite sign.
  double mirror = side == Side::kRear ? -1.0 : 1.0;

  Canvas doc = DrawSide(docSpec, side);
  DocumentSpec other;
  bool piggy = d.piggyback;
  if (piggy) {
    other = docSpec;
    // The second sheet gets no defects of its own, above all no piggyback flag, and a derived seed
    // so that its content differs.
    other.defects = Defects{};
    other.seed = MixSeed(docSpec.seed, kStreamPiggyback);
    // Keeps the made-up routing number at nine digits, from 100000000 to 899999999.
    other.codeLine = ComposeCodeLine(std::to_string(100000000 + other.seed % 800000000), "4400221", "", "");
  }
  std::vector<Canvas> behind;
  if (piggy) behind.push_back(DrawSide(other, side));

  double theta = mirror * d.skewDegrees * kPi / 180.0;
  Placement front{&doc, wIn * dpi, hIn * dpi, 0, 0, std::cos(theta), std::sin(theta),
                  static_cast<float>(std::clamp(d.tooDark, 0.0, 1.0)),
                  static_cast<float>(std::clamp(d.tooLight, 0.0, 1.0))};
  std::vector<Placement> places;
  if (piggy) {
    // The second sheet is turned 1.5 degrees further and moved by 0.4 of the width and 0.2 inch
    // up: on the front of a 1200-pixel document at 200 dpi, 480 pixels left and 40 up.
    double t2 = theta + mirror * 1.5 * kPi / 180.0;
    Placement p{&behind[0], front.w, front.h, -mirror * 0.4 * front.w, -0.2 * dpi, std::cos(t2),
                std::sin(t2), 0, 0};
    places.push_back(p);
  }
  // The main document goes last, which makes it the topmost one. The code below finds it by that
  // place, both for the truth and for the band.
  places.push_back(front);

  // The capture holds every placed document with the margin around it.
  double bx0 = 1e30, by0 = 1e30, bx1 = -1e30, by1 = -1e30;
  for (const Placement& p : places) {
    double x0, y0, x1, y1;
    p.Bounds(&x0, &y0, &x1, &y1);
    bx0 = std::min(bx0, x0); by0 = std::min(by0, y0);
    bx1 = std::max(bx1, x1); by1 = std::max(by1, y1);
  }
  double margin = std::max(0.0, docSpec.marginInches) * dpi;
  // Moves the corner of the common bounding box to the margin on both axes. The centres were
  // relative until here, so nothing may use them for pixels before this shift.
  double shiftX = margin - bx0, shiftY = margin - by0;
  for (Placement& p : places) {
    p.cx += shiftX;
    p.cy += shiftY;
  }
  double cwd = std::ceil(bx1 - bx0 + 2 * margin);
  double chd = std::ceil(by1 - by0 + 2 * margin);
  // The record keeps width and height in 16-bit signed fields, so a larger capture is given up
  // before any memory is taken for it.
  if (cwd > 32767 || chd > 32767) return {};
  int cw = static_cast<int>(cwd), ch = static_cast<int>(chd);
  const Placement& main = places.back();

  int bits = docSpec.depth == Depth::kColor24 ? 24 : (docSpec.depth == Depth::kGray4 ? 4 : 8);
  size_t stride = StrideOf(cw, bits);
  Image img;
  // The zero fill matters at 4 bits, where each pixel is put into its byte with an or.
  img.bytes.assign(sizeof(ImageRecord) + stride * static_cast<size_t>(ch), 0);
  ImageRecord* rec = img.record();
  rec->width = static_cast<int16_t>(cw);
  rec->height = static_cast<int16_t>(ch);
  rec->bits = static_cast<int16_t>(bits);
  rec->resolution = static_cast<int16_t>(docSpec.dpi);

  // A missing rear still yields a capture of the usual size, holding nothing but background.
  bool showDocument = !(side == Side::kRear && d.missingRear);
  bool frontSide = side == Side::kFront;
  if (truth) {
    *truth = Truth{};
    if (showDocument) {
      Point c[4] = {main.ToCapture(0, 0), main.ToCapture(main.w, 0), main.ToCapture(main.w, main.h),
                    main.ToCapture(0, main.h)};
      double x0, y0, x1, y1;
      main.Bounds(&x0, &y0, &x1, &y1);
      for (int i = 0; i < 4; ++i) truth->corners[static_cast<size_t>(i)] = {c[i].x, c[i].y};
      truth->docLeft = static_cast<int>(std::floor(x0));
      truth->docTop = static_cast<int>(std::floor(y0));
      // Edges are inclusive pixel indices: a document from 10.0 to 110.0 covers pixels 10 to 109.
      truth->docRight = static_cast<int>(std::ceil(x1)) - 1;
      truth->docBottom = static_cast<int>(std::ceil(y1)) - 1;
    } else {
      truth->docRight = truth->docBottom = -1;
    }
    if (frontSide) {
      truth->maskWidth = cw;
      truth->maskHeight = ch;
      truth->inkMask.assign(static_cast<size_t>(cw) * static_cast<size_t>(ch), 0);
      // Uses the same layout as the drawing. A glyph hidden by a fold or a tear still gets its
      // box; only the ink mask shows that its ink is gone.
      for (const CodeLineChar& c : LayoutCodeLine(docSpec)) {
        double u1 = (wIn - c.rightInches) * dpi, u0 = u1 - c.widthInches * dpi;
        double v1 = (hIn - kBaselineInches) * dpi, v0 = v1 - c.heightInches * dpi;
        if (docSpec.font == Font::kE13b) {
          // Measure the ink rows: the on-us symbol and the dash are shorter.
          const E13bGlyph* g = FindE13bGlyph(c.ch);
          // Rows and columns are half squares here. Starting from an impossible range, the scan
          // keeps the first and last row with ink. The glyph exists because the layout skips
          // unknown characters.
          int first = kE13bRows, last = -1;
          for (int r = 0; r < kE13bRows; ++r)
            for (int k = 0; k < g->widthSquares * 2; ++k)
              if (E13bCell(*g, k, r)) { first = std::min(first, r); last = std::max(last, r); }
          double sq = kE13bSquare * dpi;
          // The lower edge has to be computed before v0 is changed, since both count from the top
          // of the full glyph box. Ink in rows 4 to 13 puts the edges 2 and 7 squares below it.
          v1 = v0 + (last + 1) * sq / 2;
          v0 = v0 + first * sq / 2;
        }
        Point q[4] = {main.ToCapture(u0, v0), main.ToCapture(u1, v0), main.ToCapture(u1, v1),
                      main.ToCapture(u0, v1)};
        // The box encloses the rotated glyph, so under skew it is larger than the ink.
        double x0 = q[0].x, x1 = q[0].x, y0 = q[0].y, y1 = q[0].y;
        for (const Point& p : q) {
          x0 = std::min(x0, p.x); x1 = std::max(x1, p.x);
          y0 = std::min(y0, p.y); y1 = std::max(y1, p.y);
        }
        truth->glyphs.push_back({c.ch, c.position, static_cast<int>(std::floor(x0)),
                                 static_cast<int>(std::floor(y0)), static_cast<int>(std::ceil(x1)) - 1,
                                 static_cast<int>(std::ceil(y1)) - 1});
      }
    }
  }

  Rng rng(MixSeed(docSpec.seed, kStreamCapture + (side == Side::kRear ? 16 : 0)));
  int nch = doc.channels();
  double streakY0 = -1, streakY1 = -1;
  // A position outside 0 to 1 means no streak. At 0.5 in a capture of 601 rows at 200 dpi, the
  // streak covers the two rows 300 and 301.
  if (d.streakAt >= 0 && d.streakAt <= 1) {
    streakY0 = std::floor(d.streakAt * (ch - 1));
    streakY1 = streakY0 + std::max(1.0, std::round(0.01 * dpi));
  }
  // The setting is a standard deviation in gray levels of 255: 4 becomes about 0.016 on the 0 to 1
  // scale.
  float noise = static_cast<float>(std::max(0.0, d.noise) / 255.0);
  // The printed band, in document pixels.
  constexpr float kBandLevel = 40.0f / 255.0f;
  const double bandTop = d.bandTop * dpi, bandHeight = d.bandHeight * dpi, bandDrop = d.bandDrop * dpi;
  std::vector<double> px0(places.size()), px1(places.size()), py0(places.size()), py1(places.size());
  // Worked out once per document, so that the pixel loop can skip those that cannot touch a pixel
  // without rotating it first.
  for (size_t i = 0; i < places.size(); ++i) places[i].Bounds(&px0[i], &py0[i], &px1[i], &py1[i]);

  for (int y = 0; y < ch; ++y) {
    uint8_t* row = img.rows() + stride * static_cast<size_t>(y);
    bool streak = y >= streakY0 && y < streakY1;
    for (int x = 0; x < cw; ++x) {
      float val[3] = {kBackground, kBackground, kBackground};
      float cover = 0;  // how much of the pixel is document
      float codeInk = 0;
      if (showDocument) {
        for (size_t i = 0; i < places.size(); ++i) {
          const Placement& p = places[i];
          if (x + 1 < px0[i] || x > px1[i] || y + 1 < py0[i] || y > py1[i]) continue;
          Point u = p.ToDocument(x + 0.5, y + 0.5);
          // Distance to the nearest edge plus a half, later capped at 1: a pixel centred on the
          // edge is half covered, which smooths rotated borders.
          double edge = std::min(std::min(u.x, p.w - u.x), std::min(u.y, p.h - u.y)) + 0.5;
          if (edge <= 0) continue;
          float s[3], a, cl;
          p.cv->Sample(u.x, u.y, s, &a, &cl);
          // The band belongs to the front of the topmost document and follows its rotation,
          // because it is measured in document coordinates.
          const bool band = frontSide && i + 1 == places.size() && d.bandHeight > 0;
          a *= static_cast<float>(std::min(1.0, edge));
          if (a <= 0) continue;
          for (int c = 0; c < nch; ++c) {
            float v = s[c];
            // Full darkness leaves 45 percent of the level. Lightening moves the level towards
            // white: at full strength 0.20 becomes 0.20 + 0.80 x 0.85 = 0.88.
            if (p.dark > 0) v *= 1.0f - 0.55f * p.dark;
            if (p.light > 0) v += (1.0f - v) * 0.85f * p.light;
            if (band) {
              // The share of the pixel's height that the band covers.
              const double top = bandTop + bandDrop * (u.x / p.w);
              const double cover_y =
                  std::clamp(std::min(u.y + 0.5, top + bandHeight) - std::max(u.y - 0.5, top), 0.0, 1.0);
              // Where the band covers the pixel, the level falls to the band's own; the minimum
              // keeps ink that is darker already. A band starting at 100.25 covers 0.75 of the
              // pixel from 100 to 101.
              if (cover_y > 0) v = v * (1.0f - static_cast<float>(cover_y)) + std::min(v, kBandLevel) * static_cast<float>(cover_y);
            }
            // Blends this document over what lies beneath, so the order of the list decides which
            // sheet is on top.
            val[c] = val[c] * (1 - a) + v * a;
          }
          cover = cover * (1 - a) + a;
          // Only the topmost document's code line reaches the truth; the sheet behind it adds no
          // ink to the mask.
          if (i + 1 == places.size()) codeInk = cl * a;
          else codeInk *= 1 - a;
        }
      }
      for (int c = 0; c < nch; ++c) {
        float v = val[c];
        if (streak) v *= 0.35f;
        // Added after the streak, so noise is not dimmed by it. One number is drawn per channel in
        // pixel order, and none when noise is off.
        if (noise > 0) v += noise * static_cast<float>(rng.Normal());
        // Pixels without any document stay at 8 of 255 or below however strong the noise, so the
        // background remains dark.
        if (cover <= 0.0f) v = std::min(std::max(v, 0.0f), kBackgroundMax);
        val[c] = std::clamp(v, 0.0f, 1.0f);
      }
      // The mask marks pixels at least half covered by ink, before noise, streak or band, and so
      // tells where the ink is rather than how dark it came out.
      if (truth && frontSide && codeInk >= 0.5f)
        truth->inkMask[static_cast<size_t>(y) * static_cast<size_t>(cw) + static_cast<size_t>(x)] = 1;
      switch (bits) {
        case 24:
          for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<uint8_t>(std::lround(val[c] * 255));
          break;
        case 4: {
          // Rounds to 8 bits, then keeps the upper half: 200 becomes 12, which Gray reads back as
          // 204.
          uint8_t v = static_cast<uint8_t>(std::lround(val[0] * 255)) >> 4;
          row[x / 2] |= (x & 1) ? v : static_cast<uint8_t>(v << 4);
          break;
        }
        default:
          row[x] = static_cast<uint8_t>(std::lround(val[0] * 255));
      }
    }
  }
  return img;
}
}  // namespace

std::string ComposeCodeLine(const std::string& routing, const std::string& account,
                            const std::string& serial, const std::string& amount,
                            const std::string& auxSerial) {
  // Positions count from the right end of the line, which matches LayoutCodeLine.
  std::string cells(80, ' ');  // cells[p] is position p (1-based); cells[0] unused
  int used = 0;
  auto put = [&](const std::string& s, int rightPos) {
    int n = static_cast<int>(s.size());
    for (int i = 0; i < n; ++i) {
      // The field's last character lands on rightPos and the earlier ones to its left, at higher
      // positions. Characters beyond position 79 are dropped.
      int pos = rightPos + (n - 1 - i);
      if (pos >= 1 && pos < 80) {
        cells[static_cast<size_t>(pos)] = s[static_cast<size_t>(i)];
        used = std::max(used, pos);
      }
    }
  };
  // Pads to ten digits: an amount of 100 becomes ;0000000100; and fills positions 1 to 12.
  if (!amount.empty()) {
    std::string a = amount;
    if (a.size() < 10) a = std::string(10 - a.size(), '0') + a;
    put(";" + a + ";", 1);
  }
  // Account and serial form one field that grows leftwards from 14, with the serial at the right.
  // Routing is written afterwards from position 33, so 19 characters fit between the two.
  if (!account.empty() || !serial.empty()) put(account + "<" + serial, 14);
  if (!routing.empty()) put(":" + routing + ":", 33);
  if (!auxSerial.empty()) put("<" + auxSerial + "<", 45);
  std::string out;
  // Reads from the highest position used down to 1, so gaps become blanks. A routing number alone
  // gives its 11 characters followed by 32 blanks, which hold it at position 33. Without any field
  // the result is empty.
  for (int p = used; p >= 1; --p) out += cells[static_cast<size_t>(p)];
  return out;
}

}  // namespace vexa::docgen
