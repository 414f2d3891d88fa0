// The endorsement bitmap: open, draw, finish.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/log.h"
#include "core/param_tables.h"
#include "image/bitmap/dib.h"
#include "image/codec/rotate_bitonal.h"
#include "pipeline/endorse/endorse.h"
#include "pipeline/endorse/endorse_state.h"
#include "pipeline/endorse/printer_fonts.h"
#include "pipeline/endorse/text_render.h"
#include "vexa/image_tools.h"
#include "vexa/params.h"

namespace vexa {
namespace {

bool OneOf(int32_t v, std::initializer_list<int32_t> set) {
  for (int32_t x : set)
    if (x == v) return true;
  return false;
}

// The head type after the multi-line head override of parameter 215.
int32_t EffectiveType(int32_t head_type) { return VEXAGetParam(215) > 0 ? 644 : head_type; }

// 24-row heads and the QV710R are turned a quarter counter-clockwise (width
// and rows exchanged); the others get the bottom-row shift. Only type 3 is
// inverted among the turned ones; every shifted one is.
bool TurnedType(int32_t type) { return OneOf(type, {3, 10, 710, 810, 724}); }

// Width and rows keep their last values; the open flag is what tells callers that they no longer
// count.
void CloseBitmap(EndorseState& st) {
  st.open = false;
  st.buffer.clear();
  st.buffer.shrink_to_fit();
}

// Finishes the open bitmap by type in place: the rows to hand out, their
// width and count. False when a turn found no memory (the bitmap is left
// unturned).
bool Finish(EndorseState& st, int32_t type) {
  // Leaves out the 32 spare bytes. The count also holds after a turn, because the row counts of
  // the turned types are multiples of 8: 224 x 24 is 28 * 24 = 672 bytes, and 24 x 224 is 3 * 224
  // = 672.
  const size_t bytes = static_cast<size_t>(st.width / 8) * st.rows;
  bool turned = true;
  if (TurnedType(type)) {
    std::vector<uint8_t> out;
    try {
      out.assign(bytes + 32, 0);
    } catch (const std::bad_alloc&) {
      turned = false;
    }
    if (turned) {
      // The turn reads one buffer and writes another, so it needs a second one of the same size.
      Rotate1BitCCW(st.buffer.data(), out.data(), st.width, st.rows);
      st.buffer.swap(out);
      // Must follow the turn, which takes the old sizes. From here the width may be 16 or 24, no
      // longer a multiple of 32, so code that writes a DIB has to pad the rows itself.
      std::swap(st.width, st.rows);
    }
    if (type == 3)
      for (size_t i = 0; i < bytes; ++i) st.buffer[i] = static_cast<uint8_t>(~st.buffer[i]);
    return turned;
  }
  const size_t row_bytes = static_cast<size_t>(st.width / 8);
  uint8_t* b = st.buffer.data();
  // Row 15 has to be blank, as the shift overwrites it with row 14. Row 3 is copied to row 4 but
  // not cleared, so its content then stands in both. A 160-row bitmap goes through the same step,
  // for its first 16 rows. The source and target overlap, hence memmove.
  if (st.rows >= 16 && std::all_of(b + 15 * row_bytes, b + 16 * row_bytes, [](uint8_t v) { return v == 0; }))
    std::memmove(b + 4 * row_bytes, b + 3 * row_bytes, 12 * row_bytes);  // rows 3..14 down one
  // Comes after the blank test above, which looks for 0 as no ink. From here on ink is 0, matching
  // a palette whose index 0 is black.
  for (size_t i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(~b[i]);
  return true;
}

// One line of printer-font text at rows top.. (glyph rows of `rows` rows,
// `row_bytes` bytes each); returns the position after the line.
template <size_t N, size_t M>
const unsigned char* DrawFontLine(EndorseState& st, const unsigned char* p, int32_t top,
                                  const uint8_t (&widths)[N], const uint8_t (&glyphs)[M], int32_t rows,
                                  int32_t glyph_row_bytes) {
  const int32_t bytes_per_row = st.width / 8;
  // The text is walked again for every glyph row, so each pass fills one bitmap row from left to
  // right and reaches the same positions.
  for (int32_t gr = 0; gr < rows; ++gr) {
    int32_t pos = 0;
    for (const unsigned char* c = p; *c && *c != '\n'; ++c) {
      const int32_t w = widths[*c];
      // A glyph that does not fit whole ends the line. With 9-pixel digits on 224 pixels, 24
      // digits take 216 and a 25th would need 225.
      if (pos + w > st.width) break;  // the rest of the line is dropped
      if (*c >= 32 && w > 0) {
        // Widths are indexed by the character code itself, glyphs by the code less 32. In the big
        // font 'A' starts at (65 - 32) * 40 * 4 = byte 5280.
        const uint8_t* g = glyphs + static_cast<size_t>(*c - 32) * rows * glyph_row_bytes + gr * glyph_row_bytes;
        uint32_t bits = 0;
        // Joins the bytes with the first one highest, so the leftmost pixel is the top bit of the
        // 16 or 32 bits in use, and pixel i is found at bit glyph_row_bytes * 8 - 1 - i.
        for (int32_t k = 0; k < glyph_row_bytes; ++k) bits = bits << 8 | g[k];
        uint8_t* row = st.buffer.data() + static_cast<size_t>(top + gr) * bytes_per_row;
        for (int32_t i = 0; i < w; ++i)
          if (bits & (1u << (glyph_row_bytes * 8 - 1 - i))) {
            const int32_t px = pos + i;
            row[px >> 3] |= static_cast<uint8_t>(0x80 >> (px & 7));
          }
      }
      // Advances for a character without a drawn glyph as well, by whatever its table width is.
      pos += w;
    }
  }
  while (*p && *p >= 32) ++p;  // the line's printable characters
  while (*p && *p < 32) ++p;   // and the breaks after them
  // A run of line feeds is skipped as one, so "1\n\n2" puts the 2 on the second line and leaves no
  // empty line between. Characters dropped at the right edge are skipped too and do not wrap.
  return p;
}

}  // namespace

// Reads the parameter table entry directly; an id without an entry reads as 0.
int32_t StoredParam(int32_t id) {
  const ParamEntry* e = FindParamEntry(id);
  return e ? e->iValue.load() : 0;
}

// An id without an entry is ignored, and the caller is not told.
void SetStoredParam(int32_t id, int32_t value) {
  if (ParamEntry* e = FindParamEntry(id)) e->iValue.store(value);
}

// Built on first use, which C++ makes thread-safe; the lock that guards the fields lives inside
// the object itself.
EndorseState& GetEndorseState() {
  static EndorseState state;
  return state;
}

std::recursive_mutex& PrintLock() { return GetEndorseState().printLock; }

int32_t EndorsementHeadHeight(int32_t head_type) {
  // Callers here have often applied the override already. Doing it twice is harmless, since 644
  // maps to 644.
  head_type = EffectiveType(head_type);
  if (OneOf(head_type, {3, 10, 710, 810})) return 24;
  if (OneOf(head_type, {15, 610, 615, 618, 620, 630, 640, 655, 724, 840, 910, 3600})) return 16;
  if (head_type >= 641 && head_type <= 644) return 160;
  return 0;
}

int32_t CheckEndorsementStart(int32_t head_type, int32_t width) {
  head_type = EffectiveType(head_type);
  if (LogLevel() >= 1) LogPrintf("CheckEndorsementStart(%d,%d)", head_type, width);
  const int32_t rows = EndorsementHeadHeight(head_type);
  if (rows == 0) return -701;
  if (width <= 100) width = 224;
  // Also keeps the rounding and the size calculation below far from overflow.
  if (width > 65536) return -702;  // no print head is that long
  // Whole 32-bit units: 101 becomes 128, 1000 becomes 1024, and 224 stays.
  width = (width + 31) / 32 * 32;
  std::lock_guard<std::recursive_mutex> g(PrintLock());
  EndorseState& st = GetEndorseState();
  if (st.open) return -702;
  try {
    // Zero means no ink. A 300-wide request on a 160-row head gives 320 pixels, so 40 * 160 + 32 =
    // 6432 bytes.
    st.buffer.assign(static_cast<size_t>(width / 8) * rows + 32, 0);
  } catch (const std::bad_alloc&) {
    return -702;
  }
  // The fields are set after the allocation has succeeded, so running out of memory leaves the
  // bitmap closed.
  st.width = width;
  st.rows = rows;
  st.open = true;
  return 1;
}

int32_t CheckEndorsementText(int32_t head_type, int32_t height, int32_t x, int32_t y, int32_t bold,
                             int32_t italic, const char* face, const char* text) {
  // Negative heights are below 24 as well, so they also become 40 with the multi-line head.
  if (VEXAGetParam(215) > 0 && height < 24) height = 40;
  const char* f = face ? face : "";
  const char* t = text ? text : "";
  if (LogLevel() >= 1) {
    // A text of 200 characters or more is left out of the log line but still drawn.
    if (std::strlen(t) > 199)
      LogPrintf("CheckEndorsementText(%d,%d,%d,%d,%d,%d,%s)", head_type, height, x, y, bold, italic, f);
    else
      LogPrintf("CheckEndorsementText(%d,%d,%d,%d,%d,%d,%s,%s)", head_type, height, x, y, bold, italic, f, t);
  }
  std::lock_guard<std::recursive_mutex> g(PrintLock());
  EndorseState& st = GetEndorseState();
  if (!st.open) return -706;
  RenderEndorsementText(st.buffer.data(), st.width, st.rows, x, y, EndorsementFont{height, bold, italic, face}, t);
  return 1;
}

int32_t CheckEndorsementStaticText(int32_t head_type, int32_t height, const char* text) {
  const char* t = text ? text : "";
  if (LogLevel() >= 1) {
    if (std::strlen(t) > 255)
      LogMessage("CheckEndorsementStaticText STRING TOO LONG");
    else
      LogPrintf("CheckEndorsementStaticText(%d,%d,%s)", head_type, height, t);
  }
  // Control characters other than line feed print as blanks; the caller's
  // text is left as it is.
  std::string copy(t);
  // The cast matters where char is signed: without it the bytes from 128 up would compare below 32
  // and turn into blanks.
  for (char& c : copy)
    if (static_cast<unsigned char>(c) < 32 && c != '\n') c = ' ';
  std::lock_guard<std::recursive_mutex> g(PrintLock());
  EndorseState& st = GetEndorseState();
  if (!st.open) return -706;
  const bool big = VEXAGetParam(215) != 0 || height == 40;
  // Checked before the fill below, so a refused call keeps what was drawn earlier. The big font
  // needs 4 lines of 40 rows, which is 160; the small one draws in rows 4 to 15.
  if (st.rows < (big ? 160 : 16)) return -706;
  // Printer-font text replaces the whole drawing, unlike the image paste, which changes the bytes
  // it covers.
  std::fill(st.buffer.begin(), st.buffer.end(), 0);
  const auto* p = reinterpret_cast<const unsigned char*>(copy.c_str());
  // The big font draws up to four lines, at rows 0, 40, 80 and 120. The small font draws one, and
  // whatever follows the first line feed is dropped.
  if (big) {
    for (int32_t line = 0; line < 4 && *p; ++line)
      p = DrawFontLine(st, p, line * 40, printer_fonts::kBigWidths, printer_fonts::kBigGlyphs, 40, 4);
  } else if (StoredParam(233) != 0) {
    DrawFontLine(st, p, 4, printer_fonts::kAltSmallWidths, printer_fonts::kAltSmallGlyphs, 12, 2);
  } else {
    DrawFontLine(st, p, 4, printer_fonts::kSmallWidths, printer_fonts::kSmallGlyphs, 12, 2);
  }
  return 1;
}

int32_t CheckEndorsementImage(int32_t, int32_t x, int32_t y, const ImageRecord* image) {
  std::lock_guard<std::recursive_mutex> g(PrintLock());
  EndorseState& st = GetEndorseState();
  if (!st.open) return -702;
  if (!image || image->bits != 1 || image->width <= 0 || image->height <= 0) return -706;
  // An image may reach up to 32 rows below the bitmap; the copy loop leaves those rows out.
  // Sideways it has to fit whole.
  if (x < 0 || y < 0 || x + image->width > st.width || y + image->height > st.rows + 32) return -706;
  const int32_t src_bytes = (image->width + 7) / 8;
  const int32_t row_bytes = st.width / 8;
  // x = 3 goes to byte 0 and x = 4 to byte 1.
  const int32_t first = (x + 4) / 8;  // x to the nearest byte
  // The copy stops at the row's end (rounding x up can leave less room than
  // the image row has).
  const int32_t count = std::min(src_bytes, row_bytes - first);
  const uint8_t* src = ImageRecordRowsConst(image);
  // Whole bytes are overwritten, not merged, so blank image pixels erase the ink beneath them, as
  // do the unused bits of an image row's last byte. Source rows are packed to whole bytes without
  // further padding.
  for (int32_t i = 0; i < image->height && y + i < st.rows; ++i)
    if (count > 0)
      std::memcpy(st.buffer.data() + static_cast<size_t>(y + i) * row_bytes + first,
                  src + static_cast<size_t>(i) * src_bytes, static_cast<size_t>(count));
  return 1;
}

int32_t CheckEndorsementInvert(int32_t text_only) {
  std::lock_guard<std::recursive_mutex> g(PrintLock());
  EndorseState& st = GetEndorseState();
  if (!st.open) return -702;
  const int32_t row_bytes = st.width / 8;
  // Covers whole bytes of the text width: 20 pixels invert 16 and leave 4 as they were. Without a
  // usable text width the whole bitmap is inverted.
  if (text_only && st.textWidth > 0 && st.textWidth <= st.width) {
    for (int32_t r = 0; r < st.rows; ++r)
      for (int32_t k = 0; k < st.textWidth / 8; ++k) st.buffer[r * row_bytes + k] ^= 0xFF;
  } else {
    for (size_t i = 0; i < static_cast<size_t>(row_bytes) * st.rows; ++i) st.buffer[i] ^= 0xFF;
  }
  return 0;
}

int32_t CheckEndorsementDoubleWidth(int32_t) {
  std::lock_guard<std::recursive_mutex> g(PrintLock());
  EndorseState& st = GetEndorseState();
  if (!st.open) return -702;
  const int32_t row_bytes = st.width / 8;
  // The result goes to a second buffer, because working in place from the left would overwrite
  // pixels still to be read.
  std::vector<uint8_t> out(st.buffer.size(), 0);
  for (int32_t r = 0; r < st.rows; ++r) {
    const uint8_t* src = st.buffer.data() + static_cast<size_t>(r) * row_bytes;
    uint8_t* dst = out.data() + static_cast<size_t>(r) * row_bytes;
    for (int32_t px = 0; px < st.width; ++px) {
      // Pixel 3 fills pixels 6 and 7. The bitmap keeps its width, so its right half is pushed out
      // and lost.
      const int32_t from = px / 2;
      if (src[from >> 3] & (0x80 >> (from & 7))) dst[px >> 3] |= static_cast<uint8_t>(0x80 >> (px & 7));
    }
  }
  st.buffer.swap(out);
  return 0;
}

int32_t CheckEndorsementEnd(int32_t head_type, const char* name) {
  if (LogLevel() >= 1) LogPrintf("CheckEndorsementEnd(%s)", name ? name : "");
  head_type = EffectiveType(head_type);
  std::lock_guard<std::recursive_mutex> g(PrintLock());
  EndorseState& st = GetEndorseState();
  // Both refusals return before anything is changed; an unknown type therefore leaves an open
  // bitmap open for another try.
  if (EndorsementHeadHeight(head_type) == 0) return -701;
  if (!st.open) return -702;
  if (!Finish(st, head_type)) {
    // A failed turn ends the bitmap as well, so the next start is not refused.
    CloseBitmap(st);
    return -703;
  }
  const int32_t r = RawToBMP(name, st.buffer.data(), st.width, st.rows, 1, 200, 200);
  // Closes whether or not the write succeeded; the drawing cannot be written a second time.
  CloseBitmap(st);
  return r == 0 ? 1 : -704;
}

platform::HGLOBAL CheckEndorsementEndhDIB(int32_t head_type) {
  if (LogLevel() >= 1) LogMessage("CheckEndorsementEndhDIB");
  head_type = EffectiveType(head_type);
  std::lock_guard<std::recursive_mutex> g(PrintLock());
  EndorseState& st = GetEndorseState();
  if (EndorsementHeadHeight(head_type) == 0 || !st.open) return nullptr;
  Finish(st, head_type);  // without memory to turn it goes on unturned
  // Takes the sizes after Finish, which may have exchanged them.
  platform::HGLOBAL h = CreateDIB(st.width, st.rows, 1);
  if (h) {
    auto* p = static_cast<uint8_t*>(platform::GlobalLock(h));
    uint8_t* palette = p + 40;
    std::memset(palette, 0, 4);        // 0 black
    std::memset(palette + 4, 0xFF, 4);  // 1 white
    uint8_t* bits = DibBits(p);
    const uint64_t stride = DibStride(st.width, 1);
    const int32_t row_bytes = (st.width + 7) / 8;
    // DIB rows run bottom-up, so buffer row 0 goes to the last place. The strides differ after a
    // turn: 24 pixels are 3 bytes in the buffer and 4 in the DIB.
    for (int32_t r = 0; r < st.rows; ++r)
      std::memcpy(bits + (st.rows - 1 - r) * stride, st.buffer.data() + static_cast<size_t>(r) * row_bytes,
                  static_cast<size_t>(row_bytes));
    platform::GlobalUnlock(h);
  }
  // Also reached when no DIB could be made, so a null result for an open bitmap of a known type
  // still closes it.
  CloseBitmap(st);
  return h;
}

int32_t SetEndorsementPattern(int32_t pattern) {
  std::lock_guard<std::recursive_mutex> g(PrintLock());
  // Stays set when a bitmap is closed, and so applies to later ones until it is changed.
  GetEndorseState().pattern = pattern;
  return 0;
}

int32_t EndorsementTextWidth() {
  std::lock_guard<std::recursive_mutex> g(PrintLock());
  return GetEndorseState().textWidth;
}

}  // namespace vexa

// The exported functions forward to their namesakes in the vexa namespace; the locking and the
// checks are done there.
VEXA_API int32_t CheckEndorsementStart(int32_t type, int32_t width) { return vexa::CheckEndorsementStart(type, width); }
VEXA_API int32_t CheckEndorsementText(int32_t type, int32_t height, int32_t x, int32_t y, int32_t bold, int32_t italic,
                                      const char* face, const char* text) {
  return vexa::CheckEndorsementText(type, height, x, y, bold, italic, face, text);
}
VEXA_API int32_t CheckEndorsementStaticText(int32_t type, int32_t height, const char* text) {
  return vexa::CheckEndorsementStaticText(type, height, text);
}
VEXA_API int32_t CheckEndorsementImage(int32_t type, int32_t x, int32_t y, const ImageRecord* image) {
  return vexa::CheckEndorsementImage(type, x, y, image);
}
VEXA_API int32_t CheckEndorsementInvert(int32_t text_only) { return vexa::CheckEndorsementInvert(text_only); }
VEXA_API int32_t CheckEndorsementDoubleWidth(int32_t unused) { return vexa::CheckEndorsementDoubleWidth(unused); }
VEXA_API int32_t CheckEndorsementEnd(int32_t type, const char* name) { return vexa::CheckEndorsementEnd(type, name); }
VEXA_API void* CheckEndorsementEndhDIB(int32_t type) { return vexa::CheckEndorsementEndhDIB(type); }
// The handle is opaque to a C caller, who reads the bitmap through the pointer returned here and
// releases it with VEXAFreeEndorsementDIB. A null handle gives null.
VEXA_API const void* VEXALockEndorsementDIB(void* dib) {
  return dib ? vexa::platform::GlobalLock(static_cast<vexa::platform::HGLOBAL>(dib)) : nullptr;
}
VEXA_API void VEXAFreeEndorsementDIB(void* dib) {
  if (dib) vexa::platform::GlobalFree(static_cast<vexa::platform::HGLOBAL>(dib));
}
