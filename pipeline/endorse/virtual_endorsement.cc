// Virtual endorsements (text drawn into a captured image) and the counter
// formats they and the batch endorsement share.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/log.h"
#include "image/codec/rotate_bitonal.h"
#include "pipeline/endorse/endorse.h"
#include "pipeline/endorse/endorse_state.h"
#include "pipeline/endorse/text_render.h"
#include "pipeline/endorse/virtual_endorsement.h"
#include "vexa/endorse.h"
#include "vexa/params.h"

namespace vexa {

// Accepts text without a '%', or with exactly one '%' followed by optional digits and then 'd'. So
// "No %06d" passes, while "%%", "%s", "%-5d" and a '%' at the end of the text fail. Null fails
// too.
bool CheckCounterFormat(const char* format) {
  if (!format) return false;
  const char* pct = std::strchr(format, '%');
  if (!pct) return true;
  if (std::strchr(pct + 1, '%')) return false;
  const char* p = pct + 1;
  while (*p >= '0' && *p <= '9') ++p;
  return *p == 'd';
}

// Expands the single counter by hand instead of passing the caller's format to printf. With "No
// %06d" and 42, the width is 6, two characters are used, four zeros are added and the result is
// "No 000042". A null format gives an empty text.
void FormatCounter(const char* format, int32_t counter, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  std::string s;
  const char* pct = format ? std::strchr(format, '%') : nullptr;
  if (!pct) {
    s = format ? format : "";
  } else {
    s.assign(format, pct);
    const char* p = pct + 1;
    const bool zeros = *p == '0';
    size_t width = 0;
    // The leading zero is read as part of the width, which leaves its value unchanged. Capping at
    // 255 after each digit keeps a long run of digits from overflowing the width.
    for (; *p >= '0' && *p <= '9'; ++p) width = std::min<size_t>(width * 10 + static_cast<size_t>(*p - '0'), 255);
    if (*p == 'd') ++p;
    const bool negative = counter < 0;
    // Widened to 64 bits before the sign is dropped, because the lowest int32_t has no positive
    // counterpart in 32 bits.
    std::string digits = std::to_string(negative ? -static_cast<int64_t>(counter) : static_cast<int64_t>(counter));
    const size_t used = digits.size() + (negative ? 1 : 0);
    const size_t pad = width > used ? width - used : 0;
    // The sign goes before zeros but after blanks: -42 becomes "-0042" with "%05d" and "  -42"
    // with "%5d".
    if (zeros) {
      if (negative) s += '-';
      s.append(pad, '0');
    } else {
      s.append(pad, ' ');
      if (negative) s += '-';
    }
    s += digits;
    s += p;
  }
  // Longer results are cut to the buffer, and to 255 characters at most, leaving room for the
  // terminator.
  const size_t n = std::min(s.size(), std::min<size_t>(out_size - 1, 255));
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
}

namespace {

// Writes one ink pixel into rows that are packed to whole bytes with no further alignment. The
// caller must keep px and py inside the image, as there is no range check here. One-bit images
// take no ink value: their bit is simply set.
void SetPixel(ImageRecord* image, int32_t px, int32_t py, int32_t v0, int32_t v1, int32_t v2) {
  uint8_t* rows = ImageRecordRows(image);
  const int32_t w = image->width;
  switch (image->bits) {
    case 1: {
      uint8_t* row = rows + static_cast<size_t>(py) * ((w + 7) / 8);
      row[px >> 3] |= static_cast<uint8_t>(0x80 >> (px & 7));
      break;
    }
    case 4: {
      // An even column is the high nibble of its byte, an odd one the low nibble. The other pixel
      // in the byte is preserved.
      uint8_t* b = rows + static_cast<size_t>(py) * ((w + 1) / 2) + px / 2;
      const uint8_t nib = static_cast<uint8_t>((v1 >> 4) & 0x0F);
      *b = (px & 1) ? static_cast<uint8_t>((*b & 0xF0) | nib) : static_cast<uint8_t>((*b & 0x0F) | (nib << 4));
      break;
    }
    case 8:
      rows[static_cast<size_t>(py) * w + px] = static_cast<uint8_t>(v1);
      break;
    case 24: {
      uint8_t* p = rows + (static_cast<size_t>(py) * w + px) * 3;
      p[0] = static_cast<uint8_t>(v0);
      p[1] = static_cast<uint8_t>(v1);
      p[2] = static_cast<uint8_t>(v2);
      break;
    }
    default:
      break;
  }
}

}  // namespace

// Renders the text into a temporary 1-bit bitmap, turns that if asked, and then copies only its
// set bits into the image, so the paper between the strokes stays as captured. Negative x and y
// count back from the right and bottom edges.
int32_t VirtualEndorse(ImageRecord* image, const char* text, int32_t fontHeight, int32_t x, int32_t y, int32_t bold,
                       int32_t italic, int32_t rotation, int32_t pattern, int32_t value0, int32_t value1,
                       int32_t value2, const char* faceName) {
  if (!image || !text) return -102;
  if (LogLevel() >= 1) {
    LogPrintf("OVXVirtualEndorsement(%dx%dx%d) %d,%d,%d,%d,%d,%d", image->width, image->height, image->bits, x, y,
              fontHeight, rotation, bold, italic);
    // The text is passed as an argument, so a '%' in it is not read as a format.
    LogPrintf("%s", text);
  }
  if (image->width <= 0 || image->height <= 0 ||
      (image->bits != 1 && image->bits != 4 && image->bits != 8 && image->bits != 24))
    return -102;
  const EndorsementFont font{fontHeight, bold, italic, faceName};
  // Held to the end, because the measured height and the pattern pass through the shared
  // endorsement state. The mutex is recursive, so a caller that already holds it may come in here.
  std::lock_guard<std::recursive_mutex> g(PrintLock());
  EndorseState& st = GetEndorseState();
  int32_t tw = MeasureEndorsementText(font, text);
  if (tw <= 0) return -102;
  // Read only after the measuring call, and under the same lock, so that it belongs to this text.
  int32_t th = st.textHeight;
  const int32_t W = image->width, H = image->height;
  const bool quarter = rotation == 1 || rotation == 3;
  // A quarter turn makes the text height its extent across the image, so th is compared with the
  // width here and tw is used for y below. If the extent does not fit, x becomes 0 and the extent
  // is cut to a multiple of 8.
  if (quarter) {
    if (W < th) {
      x = 0;
      th &= ~7;
    } else if (x < 0) {
      x = std::max(0, x + W - th);
    }
  } else {
    if (W < tw) {
      x = 0;
      tw = W & ~7;
    } else if (x < 0) {
      x = std::max(0, x + W - tw);
    }
  }
  if (y < 0) y = std::max(0, y + H - (quarter ? tw : th));
  // An image narrower than 8 pixels can reduce the extent to 0. That counts as success with
  // nothing drawn.
  if (tw <= 0 || th <= 0) return 0;

  // Rows are padded to 16 bits, so a text 101 pixels wide gets a 112-bit row.
  int32_t bw = (tw + 15) / 16 * 16;
  int32_t brows = std::max(th, fontHeight);
  // After a quarter turn the row count becomes the row width in bits, so it must fill whole bytes:
  // 28 rows become 32.
  if (rotation != 0) brows = (brows + 7) / 8 * 8;
  std::vector<uint8_t> buf;
  try {
    buf.assign(static_cast<size_t>(bw / 8) * brows, 0);
  } catch (const std::bad_alloc&) {
    return -702;
  }
  // The renderer takes no pattern argument, so the pattern is set in the shared state around the
  // call and put back to 0 for later drawing.
  st.pattern = pattern;
  RenderEndorsementText(buf.data(), bw, brows, 0, 0, font, text);
  st.pattern = 0;
  // A rotation other than 0 to 3 matches no branch below, so the zeroed buffer is swapped in and
  // nothing is drawn, still with result 0.
  if (rotation != 0) {
    std::vector<uint8_t> turned;
    try {
      turned.assign(buf.size(), 0);
    } catch (const std::bad_alloc&) {
      return -702;
    }
    if (rotation == 1) Rotate1BitCW(buf.data(), turned.data(), bw, brows);
    else if (rotation == 2) Rotate1BitHalf(buf.data(), turned.data(), buf.size());
    else if (rotation == 3) Rotate1BitCCW(buf.data(), turned.data(), bw, brows);
    buf.swap(turned);
    if (quarter) std::swap(bw, brows);
  }
  // The left edge moves down to a byte boundary at 1 bit and to an even column at 4 bits: x = 13
  // becomes 8, and x = 3 becomes 2.
  int32_t left = x;
  if (image->bits == 1) left = 8 * (x / 8);
  else if (image->bits == 4) left = x & ~1;
  const int32_t row_bytes = bw / 8;
  for (int32_t i = 0; i < brows; ++i) {
    // Rounding can make the bitmap larger than the space left in the image, so rows and columns
    // past the edges are dropped here and below.
    const int64_t py = static_cast<int64_t>(y) + i;
    if (py >= H) break;
    const uint8_t* row = buf.data() + static_cast<size_t>(i) * row_bytes;
    for (int32_t j = 0; j < bw; ++j) {
      if (!(row[j >> 3] & (0x80 >> (j & 7)))) continue;
      const int64_t px = static_cast<int64_t>(left) + j;
      if (px >= W) break;
      SetPixel(image, static_cast<int32_t>(px), static_cast<int32_t>(py), value0, value1, value2);
    }
  }
  return 0;
}

// The check comes before any change, so a bad format leaves both slots and the parameter alone,
// even when flags is 0. A null format counts as empty. With flags 3 both slots receive the same
// settings.
int32_t SetVirtualEndorsementSlots(const char* format, int32_t flags, int32_t counter, int32_t step,
                                   int32_t fontHeight, int32_t x, int32_t y, int32_t bold, int32_t italic,
                                   int32_t rotation, int32_t pattern, int32_t value0, int32_t value1, int32_t value2,
                                   const char* faceName) {
  const char* f = format ? format : "";
  if (!CheckCounterFormat(f)) return -102;
  std::lock_guard<std::recursive_mutex> g(PrintLock());
  EndorseState& st = GetEndorseState();
  int32_t in_use = StoredParam(170);
  auto fill = [&](VirtualEndorsementSlot& s) {
    // Resets the whole slot first, so nothing from an earlier setting survives. The copies below
    // are cut to the slot's arrays.
    s = VirtualEndorsementSlot{};
    std::snprintf(s.format, sizeof s.format, "%s", f);
    std::snprintf(s.faceName, sizeof s.faceName, "%s", faceName ? faceName : "");
    s.flags = flags;
    s.counter = counter;
    s.step = step;
    s.x = x;
    s.y = y;
    s.fontHeight = fontHeight;
    s.rotation = rotation;
    s.bold = bold;
    s.italic = italic;
    s.pattern = pattern;
    s.value0 = value0;
    s.value1 = value1;
    s.value2 = value2;
  };
  if (flags == 0) {
    in_use = 0;
    st.slots[0] = VirtualEndorsementSlot{};
    st.slots[1] = VirtualEndorsementSlot{};
  }
  if (flags & 1) {
    if (f[0]) {
      in_use |= 1;
      fill(st.slots[0]);
    } else {
      // An empty format only clears this side's bit; the slot keeps its contents and the other
      // side stays as it was.
      in_use &= 2;
    }
  }
  if (flags & 2) {
    if (f[0]) {
      in_use |= 2;
      fill(st.slots[1]);
    } else {
      in_use &= 1;
    }
  }
  SetStoredParam(170, in_use);
  return 1;
}

// Formats with the current counter and then steps it, so the first document gets the starting
// number. The step is kept even if the drawing fails.
int32_t ApplyVirtualEndorsement(int32_t side, ImageRecord* image) {
  if (side != 0 && side != 1) return 0;
  if (!(StoredParam(170) & (side == 0 ? 1 : 2))) return 0;
  // A private copy lets the drawing run after the lock is released, while another thread may
  // already be changing the slot.
  VirtualEndorsementSlot s;
  char text[256];
  {
    std::lock_guard<std::recursive_mutex> g(PrintLock());
    VirtualEndorsementSlot& slot = GetEndorseState().slots[side];
    s = slot;
    FormatCounter(slot.format, slot.counter, text, sizeof text);
    slot.counter += slot.step;
  }
  return VirtualEndorse(image, text, s.fontHeight, s.x, s.y, s.bold, s.italic, s.rotation, s.pattern, s.value0,
                        s.value1, s.value2, s.faceName);
}

// Returns a copy taken under the lock; a side other than 1 reads the front slot.
VirtualEndorsementSlot VirtualEndorsementSlotForTest(int32_t side) {
  std::lock_guard<std::recursive_mutex> g(PrintLock());
  return GetEndorseState().slots[side == 1 ? 1 : 0];
}

}  // namespace vexa

// The unnamed second argument is accepted and ignored.
VEXA_API int32_t SetVirtualEndorsement(const char* format, int32_t, int32_t flags, int32_t counter, int32_t step,
                                       int32_t fontHeight, int32_t x, int32_t y, int32_t bold, int32_t italic,
                                       int32_t rotation, int32_t pattern, int32_t value0, int32_t value1,
                                       int32_t value2, const char* faceName) {
  return vexa::SetVirtualEndorsementSlots(format, flags, counter, step, fontHeight, x, y, bold, italic, rotation,
                                          pattern, value0, value1, value2, faceName);
}

VEXA_API int32_t OVXVirtualEndorsement(ImageRecord* image, const char* text, int32_t fontHeight, int32_t x, int32_t y,
                                       int32_t bold, int32_t italic, int32_t rotation, int32_t pattern,
                                       int32_t value0, int32_t value1, int32_t value2, const char* faceName) {
  return vexa::VirtualEndorse(image, text, fontHeight, x, y, bold, italic, rotation, pattern, value0, value1, value2,
                              faceName);
}
