// Generates pipeline/endorse/printer_fonts.h, the glyph and width tables of
// the ink-jet printer's bitmap fonts, from DejaVu Sans with FreeType in
// monochrome mode. Run by hand when the fonts are to change:
//
//   g++ -std=c++20 -O2 printer_font_gen.cc $(pkg-config --cflags --libs freetype2) -o printer_font_gen
//   ./printer_font_gen /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
//       /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf > ../printer_fonts.h
//
// Layout of each font (character codes are Windows-1252):
//   small: 12 glyph rows of 16 bits, widths up to 16 pixels; big: 40 rows of
//   32 bits, widths up to 31. A width table of 256 bytes indexed by code and
//   a glyph table indexed by code - 32 (24 or 160 bytes per glyph), each row
//   big-endian with the leftmost pixel in the top bit.
// Glyphs are condensed to the digit width (SizeFor); widths are the
// hinted advances, clamped: small digits 9, capitals 4 to 16,
// blank 5; big digits 19, capitals 9 to 29, blank 10. Codes below 32 have
// width 0. A glyph is drawn at its own left bearing on the font's baseline
// and keeps only the pixels inside its width and its rows.
// The alternate small font is the small font with the lower-case letters,
// '&', '*', ',', ';', '_' and the accented lower-case letters 0xE0 to 0xFF
// drawn from the book weight in place of the bold one.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Windows-1252 0x80..0x9F to Unicode (0 where the code page has none).
const uint16_t kCp1252High[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
                                  0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

uint32_t ToUnicode(int code) {
  if (code >= 0x80 && code < 0xA0) return kCp1252High[code - 0x80];
  return static_cast<uint32_t>(code);
}

struct Font {
  int rows, bits, max_width, digit, cap_min, cap_max, blank;
  std::vector<uint8_t> widths;  // 256
  std::vector<uint8_t> glyphs;  // 224 * rows * bits / 8
};

int ClampWidth(const Font& f, int code, int advance) {
  if (code < 32) return 0;
  if (code == ' ') return f.blank;
  if (code >= '0' && code <= '9') return f.digit;
  if (code >= 'A' && code <= 'Z') return std::clamp(advance, f.cap_min, f.cap_max);
  return std::clamp(advance, 1, f.max_width);
}

// Draws one character of face into slot `code` of the font.
void DrawGlyph(FT_Face face, Font& f, int code) {
  const uint32_t cp = ToUnicode(code);
  int advance = 0;
  std::vector<uint8_t> cell(static_cast<size_t>(f.rows) * f.bits, 0);
  if (cp != 0 && FT_Load_Char(face, cp, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) == 0) {
    FT_GlyphSlot g = face->glyph;
    advance = static_cast<int>((g->advance.x + 32) >> 6);
    // The baseline leaves the lowest 22 % of the rows to the descenders.
    const int baseline = f.rows - (f.rows * 22 + 99) / 100;
    const FT_Bitmap& bm = g->bitmap;
    for (unsigned r = 0; r < bm.rows; ++r) {
      const int y = baseline - g->bitmap_top + static_cast<int>(r);
      if (y < 0 || y >= f.rows) continue;
      for (unsigned c = 0; c < bm.width; ++c) {
        const int x = g->bitmap_left + static_cast<int>(c);
        if (x < 0 || x >= f.bits) continue;
        if (bm.buffer[r * static_cast<unsigned>(bm.pitch) + c / 8] & (0x80 >> (c % 8))) cell[y * f.bits + x] = 1;
      }
    }
  }
  const int width = ClampWidth(f, code, advance);
  f.widths[code] = static_cast<uint8_t>(width);
  if (code < 32) return;
  const int bytes = f.bits / 8;
  uint8_t* out = &f.glyphs[static_cast<size_t>(code - 32) * f.rows * bytes];
  for (int y = 0; y < f.rows; ++y)
    for (int x = 0; x < width; ++x)
      if (cell[y * f.bits + x]) out[y * bytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

// The glyph size: the em is as high as the rows and as wide as makes the
// digits `digit` pixels wide (printer fonts are condensed, the big one
// markedly so).
void SizeFor(FT_Face face, int rows, int digit) {
  FT_Load_Char(face, '0', FT_LOAD_NO_SCALE);
  const double ratio = static_cast<double>(face->glyph->advance.x) / face->units_per_EM;
  FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(digit / ratio + 0.5), static_cast<FT_UInt>(rows));
}

Font MakeFont(FT_Face bold, int rows, int bits, int max_width, int digit, int cap_min, int cap_max, int blank) {
  Font f{rows, bits, max_width, digit, cap_min, cap_max, blank, std::vector<uint8_t>(256, 0),
         std::vector<uint8_t>(224u * rows * bits / 8, 0)};
  SizeFor(bold, rows, digit);
  for (int code = 0; code < 256; ++code) DrawGlyph(bold, f, code);
  return f;
}

bool Alternate(int code) {
  return (code >= 'a' && code <= 'z') || std::strchr("&*,;_", code) != nullptr || code >= 0xE0;
}

void Emit(const char* name, const Font& f) {
  std::printf("inline constexpr uint8_t k%sWidths[256] = {\n", name);
  for (int i = 0; i < 256; ++i) std::printf("%s%d,%s", i % 16 ? " " : "    ", f.widths[i], i % 16 == 15 ? "\n" : "");
  std::printf("};\n\n");
  const int per = f.rows * f.bits / 8;
  std::printf("inline constexpr uint8_t k%sGlyphs[224 * %d] = {\n", name, per);
  for (int c = 0; c < 224; ++c) {
    std::printf("    // 0x%02X\n   ", c + 32);
    for (int i = 0; i < per; ++i) {
      std::printf(" 0x%02X,", f.glyphs[static_cast<size_t>(c) * per + i]);
      if (i % 16 == 15 && i + 1 < per) std::printf("\n   ");
    }
    std::printf("\n");
  }
  std::printf("};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BOLD.ttf BOOK.ttf\n", argv[0]);
    return 2;
  }
  FT_Library lib;
  FT_Face bold, book;
  if (FT_Init_FreeType(&lib) || FT_New_Face(lib, argv[1], 0, &bold) || FT_New_Face(lib, argv[2], 0, &book)) {
    std::fprintf(stderr, "cannot load the faces\n");
    return 1;
  }
  Font small = MakeFont(bold, 12, 16, 16, 9, 4, 16, 5);
  Font alt = small;
  SizeFor(book, 12, 9);
  for (int code = 32; code < 256; ++code) {
    if (!Alternate(code)) continue;
    const int per = 24;
    std::fill_n(&alt.glyphs[static_cast<size_t>(code - 32) * per], per, 0);
    DrawGlyph(book, alt, code);
  }
  Font big = MakeFont(bold, 40, 32, 31, 19, 9, 29, 10);

  std::printf(
      "// Generated by pipeline/endorse/tools/printer_font_gen.cc; do not edit.\n"
      "//\n"
      "// The ink-jet printer's bitmap fonts, rasterised from DejaVu Sans Bold\n"
      "// (the alternate small font's listed characters from DejaVu Sans).\n"
      "// DejaVu fonts: Copyright (c) 2003 Bitstream, Inc.; DejaVu changes are in\n"
      "// the public domain. Bitstream Vera fonts licence: permission is granted,\n"
      "// free of charge, to use, copy and distribute the font software, and\n"
      "// bitmaps derived from it may be distributed without restriction; the\n"
      "// fonts come without warranty of any kind.\n"
      "//\n"
      "// Widths are indexed by the Windows-1252 code, glyphs by code - 32; each\n"
      "// glyph row is big-endian with the leftmost pixel in the top bit.\n"
      "#pragma once\n\n#include <cstdint>\n\nnamespace vexa::printer_fonts {\n\n");
  Emit("Small", small);
  Emit("AltSmall", alt);
  Emit("Big", big);
  std::printf("}  // namespace vexa::printer_fonts\n");
  return 0;
}
