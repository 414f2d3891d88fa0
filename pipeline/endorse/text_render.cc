#include "pipeline/endorse/text_render.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "pipeline/endorse/endorse_state.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXA_ENDORSE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VEXA_ENDORSE_ASAN 1
#endif

#ifdef VEXA_ENDORSE_ASAN
// fontconfig keeps the blocks of its configuration's patterns as offsets,
// not pointers, so LeakSanitizer finds no reference to them while the
// configuration is alive (it frees them when the configuration goes). The
// renderer holds its configuration for the process.
// Default visibility: the sanitizer runtime looks the hook up by name.
// Weak: a program with suppressions of its own (the Qt tests and the
// application's, whose lists name fontconfig too) replaces it.
extern "C" __attribute__((weak, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

namespace vexa {
namespace {

// Windows-1252 0x80..0x9F to Unicode (0 where the code page has none).
constexpr uint16_t kCp1252High[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
                                      0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

uint32_t ToUnicode(uint8_t c) { return c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c; }

bool FixedPitchName(const char* face) {
  if (!face) return false;
  return strncasecmp(face, "Cour", 4) == 0 || strncasecmp(face, "MS ", 3) == 0;
}

// A face found for one name, weight, slant and pitch, with the size last
// set on it (26.6 pixels; 0 none yet).
struct CachedFace {
  std::string file;
  FT_Face face = nullptr;
  FT_F26Dot6 size = 0;
};

// The faces looked up so far. The cache is process-wide because FreeType
// faces are costly to open; every use of a face is under the mutex (a
// FreeType face is not safe to use from two threads at once).
struct FontCache {
  std::mutex mu;
  FT_Library library = nullptr;
  // A configuration of our own, held for the process (the library's default
  // configuration loses a block at its first use).
  FcConfig* config = nullptr;
  bool initialised = false;
  std::map<std::tuple<std::string, int, int, int>, CachedFace> faces;
};

FontCache& Fonts() {
  static FontCache cache;
  return cache;
}

// The file fontconfig matches for the pattern, or empty.
std::string MatchFile(FcConfig* config, const char* family, bool bold, bool italic, bool fixed) {
  FcPattern* pat = FcPatternCreate();
  if (!pat) return {};
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  if (fixed) FcPatternAddInteger(pat, FC_SPACING, FC_MONO);
  FcConfigSubstitute(config, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pat, &result);
  std::string file;
  FcChar8* path = nullptr;
  if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
    file = reinterpret_cast<const char*>(path);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pat);
  return file;
}

// The face for the font, opened on first use; nullptr when none. Called
// with the cache's mutex held.
CachedFace* FindFace(FontCache& fc, const EndorsementFont& font) {
  if (!fc.initialised) {
    fc.initialised = true;
    fc.config = FcInitLoadConfigAndFonts();
    if (!fc.config || FT_Init_FreeType(&fc.library) != 0) fc.library = nullptr;
  }
  if (!fc.library) return nullptr;
  const char* name = font.faceName && font.faceName[0] ? font.faceName : "DejaVu Sans";
  const bool fixed = FixedPitchName(name);
  std::string key = name;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto k = std::make_tuple(key, font.bold ? 1 : 0, font.italic ? 1 : 0, fixed ? 1 : 0);
  auto it = fc.faces.find(k);
  if (it != fc.faces.end()) return it->second.face ? &it->second : nullptr;
  CachedFace& cf = fc.faces[k];
  cf.file = MatchFile(fc.config, name, font.bold != 0, font.italic != 0, fixed);
  if (!cf.file.empty() && FT_New_Face(fc.library, cf.file.c_str(), 0, &cf.face) != 0) cf.face = nullptr;
  // A fixed-pitch face asked for by a name the system does not have: the
  // system's monospaced face stands in.
  if (cf.face && fixed && !FT_IS_FIXED_WIDTH(cf.face)) {
    const std::string mono = MatchFile(fc.config, "monospace", font.bold != 0, font.italic != 0, true);
    FT_Face mf = nullptr;
    if (!mono.empty() && FT_New_Face(fc.library, mono.c_str(), 0, &mf) == 0) {
      FT_Done_Face(cf.face);
      cf.face = mf;
      cf.file = mono;
    }
  }
  if (cf.face && !FT_IS_SCALABLE(cf.face)) {
    FT_Done_Face(cf.face);
    cf.face = nullptr;
  }
  return cf.face ? &cf : nullptr;
}

// The face's Windows ascent and ascent plus descent, in font units.
int64_t WinAscent(FT_Face face) {
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 && os2->usWinAscent + os2->usWinDescent > 0) return os2->usWinAscent;
  return face->ascender > 0 ? face->ascender : face->units_per_EM;
}
int64_t WinExtent(FT_Face face) {
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 && os2->usWinAscent + os2->usWinDescent > 0) return os2->usWinAscent + os2->usWinDescent;
  const int64_t e = face->ascender - face->descender;
  return e > 0 ? e : face->units_per_EM;
}

// Sets the face's size for a Windows font height; false for height 0.
bool SetHeight(CachedFace& cf, int32_t height) {
  if (height == 0) return false;
  FT_F26Dot6 em;
  if (height < 0) {
    em = static_cast<FT_F26Dot6>(-static_cast<int64_t>(height)) * 64;
  } else {
    // Cell height: the face's Windows ascent plus descent fills it.
    const int64_t extent = WinExtent(cf.face);
    em = static_cast<FT_F26Dot6>(static_cast<int64_t>(height) * 64 * cf.face->units_per_EM / extent);
  }
  if (em < 64) em = 64;
  if (em > 64 * 4096) em = 64 * 4096;
  if (cf.size != em) {
    if (FT_Set_Char_Size(cf.face, 0, em, 72, 72) != 0) return false;
    cf.size = em;
  }
  return true;
}

constexpr FT_Int32 kLoadFlags = FT_LOAD_TARGET_MONO;

// The advance of one character in whole pixels (0 for a missing glyph).
int32_t Advance(FT_Face face, uint8_t c) {
  if (FT_Load_Char(face, ToUnicode(c), kLoadFlags) != 0) return 0;
  return static_cast<int32_t>((face->glyph->advance.x + 32) >> 6);
}

// Splits text (cut to 1023 characters) at runs of CR and LF.
std::vector<std::string> SplitLines(const char* text) {
  std::vector<std::string> lines;
  if (!text) return lines;
  const size_t n = strnlen(text, 1023);
  std::string cur;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (!cur.empty()) lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

int32_t LineWidth(FT_Face face, const std::string& line) {
  int32_t w = 0;
  for (char c : line) w += Advance(face, static_cast<uint8_t>(c));
  return w;
}

// Draws one line with its left edge at pen and its baseline at baseline
// into rows of row_bytes bytes (width_px pixels, row_count rows).
void DrawLine(FT_Face face, const std::string& line, int32_t pen, int32_t baseline, uint8_t* rows,
              int32_t row_bytes, int32_t width_px, int32_t row_count) {
  for (char ch : line) {
    if (FT_Load_Char(face, ToUnicode(static_cast<uint8_t>(ch)), kLoadFlags) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    if (g->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(g, FT_RENDER_MODE_MONO) != 0) continue;
    if (g->bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
      const FT_Bitmap& bm = g->bitmap;
      for (unsigned r = 0; r < bm.rows; ++r) {
        const int32_t ty = baseline - g->bitmap_top + static_cast<int32_t>(r);
        if (ty < 0 || ty >= row_count) continue;
        const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
        uint8_t* dst = rows + static_cast<size_t>(ty) * row_bytes;
        for (unsigned c = 0; c < bm.width; ++c) {
          if (!(src[c >> 3] & (0x80 >> (c & 7)))) continue;
          const int32_t tx = pen + g->bitmap_left + static_cast<int32_t>(c);
          if (tx >= 0 && tx < width_px) dst[tx >> 3] |= static_cast<uint8_t>(0x80 >> (tx & 7));
        }
      }
    }
    pen += static_cast<int32_t>((g->advance.x + 32) >> 6);
  }
}

bool Bit(const uint8_t* rows, int32_t row_bytes, int32_t r, int32_t c) {
  return rows[static_cast<size_t>(r) * row_bytes + (c >> 3)] & (0x80 >> (c & 7));
}
void SetBit(uint8_t* rows, int32_t row_bytes, int32_t r, int32_t c) {
  rows[static_cast<size_t>(r) * row_bytes + (c >> 3)] |= static_cast<uint8_t>(0x80 >> (c & 7));
}

}  // namespace

void ApplyEndorsementPattern(uint8_t* rows, int32_t row_bytes, int32_t width_px, int32_t row_count,
                             int32_t pattern) {
  if (pattern <= 0 || !rows || row_bytes <= 0 || row_count <= 0) return;
  width_px = std::min(width_px, row_bytes * 8);
  const std::vector<uint8_t> original(rows, rows + static_cast<size_t>(row_bytes) * row_count);
  for (int32_t r = 0; r < row_count; ++r) {
    uint8_t* row = rows + static_cast<size_t>(r) * row_bytes;
    for (int32_t k = 0; k < row_bytes; ++k) {
      uint8_t mask = 0;
      switch (pattern % 8) {
        case 1: mask = (r & 1) ? 0x55 : 0xAA; break;
        case 2: mask = (r & 1) ? 0x00 : 0xAA; break;
        case 3: mask = (r % 3) ? 0x00 : (k % 3 == 0 ? 0x92 : k % 3 == 1 ? 0x49 : 0x24); break;
        case 4: mask = (r % 4) ? 0x00 : 0x88; break;
        default: mask = 0; break;
      }
      row[k] &= mask;
    }
  }
  const int32_t w = pattern / 8;
  if (w == 0) return;
  const uint8_t* o = original.data();
  // Along every row: the first w pixels of each run, and its last
  // min(w, run length) when the run ends before the row does.
  for (int32_t r = 0; r < row_count; ++r) {
    for (int32_t c = 0; c < width_px;) {
      if (!Bit(o, row_bytes, r, c)) {
        ++c;
        continue;
      }
      int32_t end = c;
      while (end < width_px && Bit(o, row_bytes, r, end)) ++end;
      for (int32_t i = c; i < std::min(end, c + w); ++i) SetBit(rows, row_bytes, r, i);
      if (end < width_px)
        for (int32_t i = std::max(c, end - w); i < end; ++i) SetBit(rows, row_bytes, r, i);
      c = end;
    }
  }
  // Down every column, the same.
  for (int32_t c = 0; c < width_px; ++c) {
    for (int32_t r = 0; r < row_count;) {
      if (!Bit(o, row_bytes, r, c)) {
        ++r;
        continue;
      }
      int32_t end = r;
      while (end < row_count && Bit(o, row_bytes, end, c)) ++end;
      for (int32_t i = r; i < std::min(end, r + w); ++i) SetBit(rows, row_bytes, i, c);
      if (end < row_count)
        for (int32_t i = std::max(r, end - w); i < end; ++i) SetBit(rows, row_bytes, i, c);
      r = end;
    }
  }
}

int32_t MeasureEndorsementText(const EndorsementFont& font, const char* text) {
  FontCache& fc = Fonts();
  std::lock_guard<std::mutex> g(fc.mu);
  CachedFace* cf = FindFace(fc, font);
  if (!cf || !SetHeight(*cf, font.height)) return -1;
  const std::vector<std::string> lines = SplitLines(text);
  int32_t widest = 0;
  for (const std::string& line : lines) widest = std::max(widest, LineWidth(cf->face, line));
  const int64_t h = std::abs(static_cast<int64_t>(font.height)) * static_cast<int64_t>(lines.size());
  GetEndorseState().textHeight = static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX));
  return widest;
}

int32_t RenderEndorsementText(uint8_t* target, int32_t width, int32_t rows, int32_t x, int32_t y,
                              const EndorsementFont& font, const char* text) {
  if (!target || width <= 0 || rows <= 0 || !text) return 0;
  if (x < 0 || x >= width || y >= rows || width - x <= 7) return 0;
  FontCache& fc = Fonts();
  std::lock_guard<std::mutex> g(fc.mu);
  CachedFace* cf = FindFace(fc, font);
  if (!cf || !SetHeight(*cf, font.height)) return 0;
  const std::vector<std::string> lines = SplitLines(text);
  const int32_t line_height = font.height < 0 ? -font.height : font.height;
  int32_t text_width = 0;
  for (const std::string& line : lines) text_width = std::max(text_width, LineWidth(cf->face, line));
  int64_t text_height = static_cast<int64_t>(line_height) * static_cast<int64_t>(lines.size());
  text_width = std::min(text_width, width - x);
  text_height = std::min<int64_t>(text_height, static_cast<int64_t>(rows) - y);
  EndorseState& st = GetEndorseState();
  st.textWidth = text_width;
  if (text_width <= 0 || text_height <= 0) return 0;

  const int32_t scratch_width = (text_width + 15) / 16 * 16;
  const int32_t scratch_rows = static_cast<int32_t>((text_height + 15) / 16 * 16);
  const int32_t scratch_bytes = scratch_width / 8;
  std::vector<uint8_t> scratch(static_cast<size_t>(scratch_bytes) * scratch_rows, 0);
  // Each line's cell is line_height rows: the face's ascent and descent
  // share it in their own proportion, so that descenders stay inside the
  // line (the em of a character height is the whole cell; of a cell height,
  // the ascent and descent fill it by construction).
  const int32_t ascent = static_cast<int32_t>(
      (static_cast<int64_t>(line_height) * WinAscent(cf->face) * 2 + WinExtent(cf->face)) / (2 * WinExtent(cf->face)));
  for (size_t i = 0; i < lines.size(); ++i) {
    const int64_t top = static_cast<int64_t>(i) * line_height;
    if (top >= scratch_rows) break;
    DrawLine(cf->face, lines[i], x % 8, static_cast<int32_t>(top) + ascent, scratch.data(), scratch_bytes,
             scratch_width, scratch_rows);
  }
  ApplyEndorsementPattern(scratch.data(), scratch_bytes, scratch_width, scratch_rows, st.pattern);

  // OR the text into the target from byte x / 8, clipped to the row.
  const int32_t row_bytes = width / 8;
  const int32_t first = x / 8;
  const int32_t count = std::min((text_width + 7) / 8, row_bytes - first);
  for (int32_t r = 0; r < text_height; ++r) {
    const int64_t ty = static_cast<int64_t>(y) + r;
    if (ty < 0) continue;
    if (ty >= rows) break;
    uint8_t* dst = target + static_cast<size_t>(ty) * row_bytes + first;
    const uint8_t* src = scratch.data() + static_cast<size_t>(r) * scratch_bytes;
    for (int32_t k = 0; k < count; ++k) dst[k] |= src[k];
  }
  return text_width;
}

const char* EndorsementFontFile(const EndorsementFont& font) {
  FontCache& fc = Fonts();
  std::lock_guard<std::mutex> g(fc.mu);
  CachedFace* cf = FindFace(fc, font);
  return cf ? cf->file.c_str() : "";
}

}  // namespace vexa
