// Text in a system font drawn into packed 1-bit bitmaps, for endorsements.
//
// Faces are found by name with fontconfig and rendered with FreeType in
// monochrome mode (no anti-aliasing); text bytes are Windows-1252. A font
// height follows the Windows convention: negative, the character height
// (the em is |height| pixels); positive, the cell height (ascent plus
// descent of the face is height pixels). Line widths are the sums of the
// glyphs' advances, without kerning. Faces are looked up once per name,
// weight, slant and pitch and kept for the process.
#pragma once

#include <cstdint>

namespace vexa {

// A font as the endorsement calls describe it. A face name beginning with
// "Cour" or "MS " (any case) asks for fixed pitch; an empty or null name is
// the system's default face (DejaVu Sans).
struct EndorsementFont {
  int32_t height = 0;  // Windows font height
  int32_t bold = 0;
  int32_t italic = 0;
  const char* faceName = nullptr;
};

// Draws text into the target bitmap (rows of width / 8 bytes, width a
// multiple of 8, 1 = ink): lines split at runs of CR and LF, line i with
// its cell top at y + i * |height|, its left edge at x. Nothing is drawn
// when x < 0, x >= width, y >= rows, 7 or fewer pixels remain right of x,
// or the font cannot be had; rows above the bitmap (negative y) are
// dropped. The text's width is clipped to width - x and its height to
// rows - y; the pattern (the endorsement room's ink-saving pattern) thins
// the text first. Returns the clipped text width in pixels (0 when nothing
// was drawn) and leaves it in the endorsement state's text width.
int32_t RenderEndorsementText(uint8_t* target, int32_t width, int32_t rows, int32_t x, int32_t y,
                              const EndorsementFont& font, const char* text);

// The width in pixels of the text's widest line, -1 when the font cannot
// be had; leaves |height| x lines in the endorsement state's text height.
int32_t MeasureEndorsementText(const EndorsementFont& font, const char* text);

// Thins 1-bit text rows (row_bytes bytes each, width_px pixels wide) in
// place by an ink-saving pattern p > 0: mode p % 8 keeps a checkerboard
// (1), every other pixel of every other row (2), every third of every
// third (3), every fourth of every fourth (4), nothing (0, 5 to 7); p / 8
// pixels of every stroke edge are then restored from the unthinned rows.
void ApplyEndorsementPattern(uint8_t* rows, int32_t row_bytes, int32_t width_px, int32_t row_count,
                             int32_t pattern);

// The font file the renderer uses for a face (for tests and benchmarks):
// empty when none is found.
const char* EndorsementFontFile(const EndorsementFont& font);

}  // namespace vexa
