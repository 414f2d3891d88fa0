// Synthetic 1-bit pages for the bilevel codec's tests and benchmarks:
// noise, text-like rows, check-like pages, solid pages, single columns, and
// checks rendered by the document generator.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sim/docgen/document.h"

namespace vexa::testing_support {

struct Page {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rows;  // (width + 7) / 8 bytes a row, pad bits 0
  std::string name;

  size_t stride() const { return (static_cast<size_t>(width) + 7) / 8; }
  const uint8_t* row(int32_t y) const { return rows.data() + stride() * y; }
  uint8_t* row(int32_t y) { return rows.data() + stride() * y; }
  bool pixel(int32_t x, int32_t y) const { return (row(y)[x / 8] >> (7 - x % 8)) & 1; }
  void set(int32_t x, int32_t y) { row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
};

inline Page Blank(int32_t w, int32_t h, std::string name) {
  Page p;
  p.width = w;
  p.height = h;
  p.rows.assign(p.stride() * h, 0);
  p.name = std::move(name);
  return p;
}

inline void ClearPadBits(Page& p) {
  if (p.width % 8 == 0) return;
  const uint8_t keep = static_cast<uint8_t>(0xFF << (8 - p.width % 8));
  for (int32_t y = 0; y < p.height; ++y) p.row(y)[p.stride() - 1] &= keep;
}

inline Page Noise(int32_t w, int32_t h, uint32_t seed, double density = 0.5) {
  Page p = Blank(w, h, "noise");
  std::mt19937 rng(seed);
  std::bernoulli_distribution black(density);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (black(rng)) p.set(x, y);
  return p;
}

inline Page AllBlack(int32_t w, int32_t h) {
  Page p = Blank(w, h, "black");
  std::fill(p.rows.begin(), p.rows.end(), 0xFF);
  ClearPadBits(p);
  return p;
}

inline Page Column(int32_t w, int32_t h, int32_t x) {
  Page p = Blank(w, h, "column");
  for (int32_t y = 0; y < h; ++y) p.set(x, y);
  return p;
}

// Text-like rows: lines of glyph-sized blobs made of strokes, with gaps,
// the statistics of printed text at about 200 to 300 dpi.
inline Page TextLike(int32_t w, int32_t h, uint32_t seed) {
  Page p = Blank(w, h, "text");
  std::mt19937 rng(seed);
  const int32_t lineHeight = 28, glyph = 14;
  for (int32_t top = 6; top + lineHeight <= h; top += lineHeight + 6) {
    for (int32_t x = 4; x + glyph < w;) {
      if (rng() % 7 == 0) {  // a word gap
        x += glyph;
        continue;
      }
      const uint32_t shape = rng();
      for (int32_t dy = 0; dy < lineHeight - 8; ++dy)
        for (int32_t dx = 0; dx < glyph - 3; ++dx) {
          const bool vert = (dx < 2 && (shape & 1)) || (dx > glyph - 6 && (shape & 2));
          const bool horiz = (dy < 2 && (shape & 4)) || (dy > lineHeight - 11 && (shape & 8)) ||
                             (dy > 8 && dy < 11 && (shape & 16));
          const bool diag = (shape & 32) && std::abs(dx - dy / 2) < 2;
          if (vert || horiz || diag) p.set(x + dx, top + dy);
        }
      x += glyph;
    }
  }
  return p;
}

// A check-like page: a frame, printed text blocks, a signature scrawl and a
// code line along the bottom, at a given resolution (6 x 2.75 inches).
inline Page CheckLike(int32_t dpi, uint32_t seed) {
  const int32_t w = 6 * dpi, h = 275 * dpi / 100;
  Page p = Blank(w, h, "check" + std::to_string(dpi));
  std::mt19937 rng(seed);
  for (int32_t x = 0; x < w; ++x)
    for (int32_t t = 0; t < 3; ++t) {
      p.set(x, 10 + t);
      p.set(x, h - 11 - t);
    }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t t = 0; t < 3; ++t) {
      p.set(10 + t, y);
      p.set(w - 11 - t, y);
    }
  const Page text = TextLike(w / 2, h / 2, seed);
  for (int32_t y = 0; y < text.height; ++y)
    for (int32_t x = 0; x < text.width; ++x)
      if (text.pixel(x, y)) p.set(x + dpi / 4, y + dpi / 5);
  // Speckle of a scanned background.
  std::uniform_int_distribution<int32_t> xs(0, w - 1), ys(0, h - 1);
  for (int i = 0; i < w * h / 400; ++i) p.set(xs(rng), ys(rng));
  // A signature: a wandering thick line.
  double sx = w * 0.6, sy = h * 0.6;
  for (int i = 0; i < 4 * dpi; ++i) {
    sx += std::sin(i * 0.05) * 1.5 + 0.4;
    sy += std::cos(i * 0.13) * 1.2;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int32_t x = static_cast<int32_t>(sx) + dx, y = static_cast<int32_t>(sy) + dy;
        if (x >= 0 && x < w && y >= 0 && y < h) p.set(x, y);
      }
  }
  return p;
}

// A check from the document generator at dpi, the document cut out of its
// capture and thresholded at the middle gray.
inline Page DocgenCheck(int dpi) {
  docgen::DocumentSpec doc;
  doc.dpi = dpi;
  doc.codeLine = docgen::ComposeCodeLine("021000021", "123456789", "1001", "0000012550");
  doc.seed = 7;
  docgen::Truth truth;
  const docgen::Image img = docgen::Render(doc, docgen::Side::kFront, &truth);
  const int32_t w = truth.docRight - truth.docLeft + 1, h = truth.docBottom - truth.docTop + 1;
  Page p = Blank(w, h, "docgen_check" + std::to_string(dpi));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (img.Gray(truth.docLeft + x, truth.docTop + y) < 128) p.set(x, y);
  return p;
}

}  // namespace vexa::testing_support
