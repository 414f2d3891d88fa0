// Hand-made gray pages for the CMC7 reader's tests: white 8-bit records on
// which characters are drawn as seven vertical strokes at chosen gaps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "micr/cmc7_ocr.h"
#include "micr/micr_state.h"
#include "vexa/types.h"

namespace vexa::cmc7test {

struct Page {
  int32_t width, height;
  std::vector<uint8_t> bytes;  // 8-byte header, then the rows

  Page(int32_t w, int32_t h, int32_t dpi = 300, int32_t bits = 8)
      : width(w), height(h), bytes(8 + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * (bits == 24 ? 3 : 1), 255) {
    const int16_t f[4] = {static_cast<int16_t>(w), static_cast<int16_t>(h), static_cast<int16_t>(bits),
                          static_cast<int16_t>(dpi)};
    std::memcpy(bytes.data(), f, 8);
  }
  const ImageRecord* record() const { return reinterpret_cast<const ImageRecord*>(bytes.data()); }
  uint8_t& at(int32_t x, int32_t y) { return bytes[8 + static_cast<std::size_t>(y) * width + x]; }
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t gray) {  // inclusive box, clipped
    for (int32_t y = std::max(0, y0); y <= std::min(y1, height - 1); ++y)
      for (int32_t x = std::max(0, x0); x <= std::min(x1, width - 1); ++x) at(x, y) = gray;
  }
};

// The code of a character of the gap-code table.
inline int32_t CodeOf(char c) {
  for (int32_t i = 0; i < 15; ++i)
    if (kCmc7Characters[i] == c) return Cmc7GapCodeTable[i];
  return 0;
}

// Stroke geometry at 300 dpi: strokes 2 columns wide, 4 columns apart
// across a short gap and 6 across a long one (ink 30 columns wide; at a
// pitch of 40 columns 10 light columns lie between characters).
struct Strokes {
  int32_t stroke = 2, short_pitch = 4, long_pitch = 6;
};
inline constexpr int32_t kPitch = 40;

// Left columns of the seven strokes of a character of gap code `code`
// whose first stroke starts at column x.
inline std::vector<int32_t> StrokeColumns(int32_t code, int32_t x, Strokes g = {}) {
  std::vector<int32_t> cols{x};
  for (int32_t i = 0; i < 6; ++i) cols.push_back(cols.back() + (((code >> (5 - i)) & 1) ? g.long_pitch : g.short_pitch));
  return cols;
}

// Draws a character: strokes of `gray` from row top to row bottom
// (inclusive). Returns the stroke columns.
inline std::vector<int32_t> DrawCode(Page& p, int32_t code, int32_t x, int32_t top, int32_t bottom, uint8_t gray = 0,
                                     Strokes g = {}) {
  const std::vector<int32_t> cols = StrokeColumns(code, x, g);
  for (int32_t c : cols) p.Fill(c, top, c + g.stroke - 1, bottom, gray);
  return cols;
}
inline std::vector<int32_t> DrawChar(Page& p, char ch, int32_t x, int32_t top, int32_t bottom, uint8_t gray = 0,
                                     Strokes g = {}) {
  return DrawCode(p, CodeOf(ch), x, top, bottom, gray, g);
}

// The rows of a 34-row character standing 56 rows above the bottom edge.
inline int32_t CharTop(const Page& p) { return p.height - 1 - 56 - 33; }
inline int32_t CharBottom(const Page& p) { return p.height - 1 - 56; }

// Points the reader's state at the page for tests of single steps: black
// level 96, scale from the resolution; fills profile over rows top to
// bottom of all columns.
inline void LoadPage(const Page& p, int32_t top, int32_t bottom, std::vector<int32_t>* profile) {
  Cmc7ReaderState& r = GetMicrState().cmc7;
  r.rows = p.bytes.data() + 8;
  r.width = p.width;
  r.height = p.height;
  r.scale = p.record()->resolution / 300;
  r.black_level = 96;
  profile->assign(static_cast<std::size_t>(Cmc7ProfileEntries(p.width)), 0);
  Cmc7ColumnProfile(r.rows, p.width, p.height, top, 0, bottom, p.width, 96, profile->data());
}

}  // namespace vexa::cmc7test
