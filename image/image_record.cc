/*
 * Converts, pads, crops, turns, copies and trims image records, each a short header followed
 * directly by packed rows. ImageRowBytes gives the row length on which most of the offsets rest.
 * Functions that write check their arguments first and return an error code before they change
 * anything. The three dark-border trims share one path: DarkRightWidth picks a width from sampled
 * pixels, then CopyRowsFrom packs the rows to it. Nothing here allocates, so the caller must
 * supply a destination with enough room. PadImageRows alone depends on shared state, the parameter
 * store.
 */
#include "image/image_record.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/params.h"
#include "vexa/status.h"

namespace vexa {
namespace {

// The three luminance tables: 16-bit fixed-point weights 0.299, 0.587 and
// 0.114 (adding up to 65536), the rounding half folded into the blue table.
struct LuminanceTables {
  std::array<uint32_t, 256> red, green, blue;
};

// Runs at compile time. The largest sum, 65536 * 255 + 32768, fits in 32 bits, so Luminance can
// add the three entries without overflow and its result stays within 0 to 255.
constexpr LuminanceTables MakeLuminanceTables() {
  LuminanceTables t{};
  for (uint32_t v = 0; v < 256; ++v) {
    t.red[v] = 19595 * v;
    t.green[v] = 38470 * v;
    t.blue[v] = 7471 * v + 32768;
  }
  return t;
}

constexpr LuminanceTables kLuminance = MakeLuminanceTables();

constexpr int32_t kParamPadTop = 190;
constexpr int32_t kParamPadBottom = 189;

// The row size is 0 for an unknown depth, so this one test also rejects any depth other than 1, 4,
// 8 and 24.
bool ValidHeader(const ImageRecord* r) {
  return r != nullptr && r->width > 0 && r->height > 0 && ImageRowBytes(r->width, r->bits) > 0;
}

// Whether the record's rows hold the bytes per row that an operation reads:
// the operations that move one byte per pixel would read past a 1- or 4-bit
// record.
bool RowsHold(const ImageRecord* r, size_t bytes_per_row) {
  return ImageRowBytes(r->width, r->bits) >= bytes_per_row;
}

// A parameter that the store does not answer counts as 0.
int32_t ParamOrZero(int32_t id) { return std::max<int32_t>(0, funcQV810GetParam(id)); }

}  // namespace

// Rows are rounded up to whole bytes and no further, without the 4-byte alignment that bitmaps
// often use. Nine pixels take 2 bytes at 1 bit, and three pixels take 2 bytes at 4 bits or 9 bytes
// at 24 bits.
size_t ImageRowBytes(int32_t width, int32_t bits) {
  if (width < 0) return 0;
  const size_t w = static_cast<size_t>(width);
  switch (bits) {
    case 1: return (w + 7) / 8;
    case 4: return (w + 1) / 2;
    case 8: return w;
    case 24: return 3 * w;
    default: return 0;
  }
}

size_t ImageRecordSize(const ImageRecord* record) {
  if (record == nullptr || record->height < 0) return 0;
  const size_t row = ImageRowBytes(record->width, record->bits);
  // A row of 0 bytes marks a bad header only if the width is not 0; a record of width 0 has just
  // its header.
  if (row == 0 && record->width != 0) return 0;
  return sizeof(ImageRecord) + row * static_cast<size_t>(record->height);
}

uint8_t Luminance(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint8_t>((kLuminance.red[r] + kLuminance.green[g] + kLuminance.blue[b]) >> 16);
}

// Source and destination may be the same record: an output pixel is never longer than the 3 bytes
// it comes from, and those are read before the write. The sizes are held in locals, and the source
// depth is checked before the destination's depth is set.
int32_t ConvColorToGray(const ImageRecord* source, ImageRecord* destination, int32_t bits,
                        int32_t threshold) {
  if (source == nullptr || destination == nullptr || source->bits != 24 ||
      (bits != 8 && bits != 4 && bits != 1) || source->width < 0 || source->height < 0)
    return VEXA_ERR_BAD_PARAMETER;
  const int32_t w = source->width;
  const int32_t h = source->height;
  destination->width = source->width;
  destination->height = source->height;
  destination->resolution = source->resolution;
  destination->bits = static_cast<int16_t>(bits);
  const size_t inRow = ImageRowBytes(w, 24);
  const size_t outRow = ImageRowBytes(w, bits);
  const uint8_t* in = ImageRecordRowsConst(source);
  uint8_t* out = ImageRecordRows(destination);
  for (int32_t y = 0; y < h; ++y, in += inRow, out += outRow) {
    const uint8_t* p = in;
    if (bits == 8) {
      for (int32_t x = 0; x < w; ++x, p += 3) out[x] = Luminance(p[0], p[1], p[2]);
    } else if (bits == 4) {
      int32_t x = 0;
      uint8_t* o = out;
      // Two pixels make one byte, the left one in the high nibble. Only the top four bits of each
      // gray value are kept, so white and black give 0xF0. The loop stops before an unpaired last
      // pixel, which is written alone below.
      for (; x + 1 < w; x += 2, p += 6)
        *o++ = static_cast<uint8_t>((Luminance(p[0], p[1], p[2]) & 0xF0) |
                                    (Luminance(p[3], p[4], p[5]) >> 4));
      if (x < w) *o = Luminance(p[0], p[1], p[2]) & 0xF0;
    } else {
      uint8_t acc = 0;
      int32_t n = 0;
      uint8_t* o = out;
      for (int32_t x = 0; x < w; ++x, p += 3) {
        acc = static_cast<uint8_t>(acc << 1);
        // Black is a 1 bit. The comparison is strict, so a gray value equal to the threshold stays
        // white and a threshold of 0 gives an all-white image.
        if (Luminance(p[0], p[1], p[2]) < threshold) acc |= 1;
        if (++n == 8) {
          *o++ = acc;
          acc = 0;
          n = 0;
        }
      }
      // Moves the last pixels of the row up to the high bits, where the leftmost pixel belongs.
      // With a width of 10, two black pixels are left over as binary 11, and shifting by 6 gives
      // 0xC0.
      if (n > 0) *o = static_cast<uint8_t>(acc << (8 - n));
    }
  }
  return 1;
}

int32_t PadImageRows(ImageRecord* record) {
  if (record == nullptr || (record->bits != 4 && record->bits != 8 && record->bits != 24) ||
      record->width < 500 || record->height < 0)
    return VEXA_ERR_BAD_VALUE;
  const size_t row = ImageRowBytes(record->width, record->bits);
  int32_t height = record->height;
  uint8_t* rows = ImageRecordRows(record);
  const int32_t top = ParamOrZero(kParamPadTop);
  const int32_t bottom = ParamOrZero(kParamPadBottom);
  // The header stores the height in 16 bits, so a sum that would not fit is refused before any row
  // moves. Adding in 64 bits keeps large parameter values from overflowing the test itself.
  if (static_cast<int64_t>(height) + top + bottom > INT16_MAX) return VEXA_ERR_BAD_VALUE;
  // The old rows must move down before the white is written over their place, and memmove is
  // needed because the two areas can overlap. With 2 rows and a top of 2, rows 0 and 1 become rows
  // 2 and 3.
  if (top > 0) {
    std::memmove(rows + row * top, rows, row * height);
    std::memset(rows, 255, row * top);
    height += top;
  }
  if (bottom > 0) {
    // The height already includes the top rows here, so the white lands behind the moved image.
    // The order of the two blocks matters for that reason.
    std::memset(rows + row * height, 255, row * bottom);
    height += bottom;
  }
  record->height = static_cast<int16_t>(height);
  return static_cast<int32_t>(sizeof(ImageRecord) + row * height);
}

}  // namespace vexa

using vexa::ImageRowBytes;

// Turns the image a quarter to the left, moving one byte per pixel. Each output row is a source
// column read downwards, beginning with the last column: rows 1 2 3 and 4 5 6 become 3 6, 2 5 and
// 1 4. The destination must be a separate buffer, since early writes would overwrite source bytes
// that are still to be read.
VEXA_API int32_t ImageRotateLeft8(const ImageRecord* source, ImageRecord* destination) {
  if (!vexa::ValidHeader(source) || destination == nullptr ||
      !vexa::RowsHold(source, static_cast<size_t>(source->width)))
    return VEXA_ERR_BAD_PARAMETER;
  const int32_t sw = source->width, sh = source->height;
  const uint8_t* in = ImageRecordRowsConst(source);
  uint8_t* out = ImageRecordRows(destination);
  for (int32_t i = 0; i < sw; ++i) {
    const uint8_t* col = in + (sw - 1 - i);
    uint8_t* o = out + static_cast<size_t>(i) * sh;
    for (int32_t r = 0; r < sh; ++r) o[r] = col[static_cast<size_t>(r) * sw];
  }
  const ImageRecord header = *source;
  destination->width = header.height;
  destination->height = header.width;
  destination->bits = header.bits;
  destination->resolution = header.resolution;
  return 1;
}

namespace {

// Clamps a crop rectangle as both crops do: bottom to the height (a bottom
// at or above top takes the whole height), right to the width (a right
// below left takes the whole width).
bool ClampCrop(const ImageRecord* s, int32_t& left, int32_t& right, int32_t& top,
               int32_t& bottom) {
  // A negative start would become a huge offset once cast to size_t, so it is refused and not
  // clamped.
  if (left < 0 || top < 0) return false;
  bottom = std::min<int32_t>(bottom, s->height);
  // This also catches a top below the image: with height 4, top 6 and bottom 9, bottom becomes 4
  // and the whole height is taken.
  if (bottom <= top) {
    top = 0;
    bottom = s->height;
  }
  right = std::min<int32_t>(right, s->width);
  // An equal left and right passes and gives a crop of width 0. From here on, left <= right <=
  // width holds, which keeps the copied span inside the row.
  if (right < left) {
    left = 0;
    right = s->width;
  }
  return left <= s->width;
}

}  // namespace

// Copies a rectangle whose right and bottom edges are exclusive. At 1 bit the crop works in whole
// bytes, so its first column is left rounded down to a multiple of 8 and its width is a multiple
// of 8. The new width is therefore not always right - left.
VEXA_API int32_t ImageCrop(const ImageRecord* source, ImageRecord* destination, int32_t left,
                           int32_t right, int32_t top, int32_t bottom) {
  if (!vexa::ValidHeader(source) || destination == nullptr ||
      (source->bits != 1 && !vexa::RowsHold(source, static_cast<size_t>(source->width))) ||
      !ClampCrop(source, left, right, top, bottom))
    return VEXA_ERR_BAD_PARAMETER;
  const ImageRecord s = *source;
  const uint8_t* in = ImageRecordRowsConst(source);
  uint8_t* out = ImageRecordRows(destination);
  size_t stride, start, count;
  int32_t width;
  if (s.bits == 1) {
    stride = ImageRowBytes(s.width, 1);
    // With left 9 and right 20, start is byte 1, count is (11 + 7) / 8 = 2 and the width becomes
    // 16.
    start = static_cast<size_t>(left) / 8;
    count = static_cast<size_t>(right - left + 7) / 8;
    width = static_cast<int32_t>(8 * count);
  } else {
    stride = static_cast<size_t>(s.width);
    start = static_cast<size_t>(left);
    count = static_cast<size_t>(right - left);
    width = right - left;
  }
  // Rows are packed from the top, and each lands at or before the place it came from. The crop can
  // therefore run within one buffer, with memmove handling any overlap inside a row.
  for (int32_t y = top; y < bottom; ++y, out += count)
    std::memmove(out, in + static_cast<size_t>(y) * stride + start, count);
  destination->width = static_cast<int16_t>(width);
  destination->height = static_cast<int16_t>(bottom - top);
  destination->bits = s.bits;
  destination->resolution = s.resolution;
  return 1;
}

// The 4-bit form of ImageCrop, counting two pixels to a byte. With left 2 and right 6, start is
// byte 1 and count is 2, so a row 12 34 56 78 yields 34 56.
VEXA_API int32_t ImageCrop4(const ImageRecord* source, ImageRecord* destination, int32_t left,
                            int32_t right, int32_t top, int32_t bottom) {
  if (!vexa::ValidHeader(source) || destination == nullptr ||
      !vexa::RowsHold(source, static_cast<size_t>(source->width) / 2) ||
      !ClampCrop(source, left, right, top, bottom))
    return VEXA_ERR_BAD_PARAMETER;
  const ImageRecord s = *source;
  const uint8_t* in = ImageRecordRowsConst(source);
  uint8_t* out = ImageRecordRows(destination);
  const size_t stride = static_cast<size_t>(s.width) / 2;
  const size_t start = static_cast<size_t>(left) / 2;
  const size_t count = static_cast<size_t>(right - left) / 2;
  for (int32_t y = top; y < bottom; ++y, out += count)
    std::memmove(out, in + static_cast<size_t>(y) * stride + start, count);
  destination->width = static_cast<int16_t>(right - left);
  destination->height = static_cast<int16_t>(bottom - top);
  destination->bits = s.bits;
  destination->resolution = s.resolution;
  return 1;
}

// Header and rows lie in one block, so a single memmove carries both and also copes with
// overlapping buffers. A 9 by 3 record takes 8 + 2 * 3 = 14 bytes.
VEXA_API int32_t ImageCopy1(const ImageRecord* source, ImageRecord* destination) {
  if (source == nullptr || destination == nullptr || source->width < 0 || source->height < 0)
    return VEXA_ERR_BAD_PARAMETER;
  // Whole rows of (width + 7) / 8 bytes, so that widths that are not a
  // multiple of 8 keep their last column.
  std::memmove(destination, source,
               sizeof(ImageRecord) + ImageRowBytes(source->width, 1) * source->height);
  return 1;
}

VEXA_API int32_t ImageCopy8(const ImageRecord* source, ImageRecord* destination) {
  // The row check is skipped for an empty record, because then only the header is copied and no
  // row is read.
  if (source == nullptr || destination == nullptr || source->width < 0 || source->height < 0 ||
      (source->width > 0 && source->height > 0 &&
       !vexa::RowsHold(source, static_cast<size_t>(source->width))))
    return VEXA_ERR_BAD_PARAMETER;
  std::memmove(destination, source,
               sizeof(ImageRecord) + static_cast<size_t>(source->width) * source->height);
  return 1;
}

namespace {

// The search shared by the three dark-border trims. unit is the step of x
// (8, 2 or 1 pixels), light(row, x) tells whether the pixel is light.
// Returns the new width and may reset left to 0.
template <typename Light>
int32_t DarkRightWidth(const ImageRecord* s, int32_t right, int32_t& left, int32_t unit,
                       Light light) {
  const int32_t w = s->width, h = s->height;
  if (right >= w) right = w - 1;
  // Samples about eight rows spread over the height, leaving out row 0. Height 16 gives step 2 and
  // rows 2, 4 and so on to 14. The lower limit of 1 keeps the loop moving for records under 8
  // rows.
  const int32_t step = std::max(1, h / 8);
  int32_t width = right - left;
  for (int32_t x = right; x > left; x -= unit) {
    int32_t count = 0;
    for (int32_t y = step; y < h; y += step)
      if (light(y, x)) ++count;
    // Two light samples are needed in a column, so a single light spot in the dark border does not
    // end the search. The column that was found is itself left out of the width: light up to
    // column 119 with left 0 gives 119.
    if (count >= 2) {
      if (x < right) {
        width = x - left;
      } else if (right > left) {
        width = right - left;
      } else {
        left = 0;
        width = w;
      }
      break;
    }
  }
  auto round = [unit](int32_t v) { return unit == 1 ? v : (v + unit - 1) / unit * unit; };
  width = round(width);
  // A result under 50 falls back in two stages: first to the whole span from left to right, then
  // to the full record width with left reset to 0. Rounding comes before this test, so in units of
  // 8 a width of 49 counts as 56 and passes.
  if (width < 50) {
    width = right - left;
    if (width < 50) {
      left = 0;
      width = w;
    }
    width = round(width);
  }
  return width;
}

// Ensures that left is a real column and that the depth matches the caller's pixel arithmetic. The
// right edge is not checked here because DarkRightWidth limits it to the last column.
bool ValidTrim(const ImageRecord* s, const ImageRecord* d, int32_t bits, int32_t left) {
  return vexa::ValidHeader(s) && d != nullptr && s->bits == bits && left >= 0 && left < s->width;
}

// Copies every row from byte start on, count bytes of the destination row,
// as much of it as the source row holds (the rest is white).
void CopyRowsFrom(const ImageRecord* s, ImageRecord* d, size_t start, size_t count,
                  int32_t width) {
  const ImageRecord header = *s;
  const size_t stride = ImageRowBytes(header.width, header.bits);
  // The inner min keeps the unsigned subtraction from wrapping round when start lies beyond the
  // row.
  const size_t avail = std::min(count, stride - std::min(stride, start));
  const uint8_t* in = ImageRecordRowsConst(s);
  uint8_t* out = ImageRecordRows(d);
  for (int32_t y = 0; y < header.height; ++y, out += count) {
    std::memmove(out, in + static_cast<size_t>(y) * stride + start, avail);
    // White is 0 at 1 bit, where set bits are black, and 255 at the gray depths.
    if (count > avail) std::memset(out + avail, header.bits == 1 ? 0 : 255, count - avail);
  }
  *d = header;
  d->width = static_cast<int16_t>(width);
}

}  // namespace

// Returns the new width, whereas the 4- and 8-bit forms return 1. A column counts as light if its
// byte has at least one white pixel.
VEXA_API int32_t ImageTrimDarkRight1(const ImageRecord* source, ImageRecord* destination,
                                     int32_t right, int32_t left) {
  if (!ValidTrim(source, destination, 1, left)) return VEXA_ERR_BAD_PARAMETER;
  const size_t stride = ImageRowBytes(source->width, 1);
  const uint8_t* rows = ImageRecordRowsConst(source);
  const int32_t width = DarkRightWidth(source, right, left, 8, [&](int32_t y, int32_t x) {
    return rows[static_cast<size_t>(y) * stride + x / 8] != 0xFF;
  });
  // Must follow the search, which may have reset left to 0. The width is already a multiple of 8,
  // so the division is exact.
  CopyRowsFrom(source, destination, static_cast<size_t>(left) / 8, static_cast<size_t>(width) / 8,
               width);
  return width;
}

VEXA_API int32_t ImageTrimDarkRight4(const ImageRecord* source, ImageRecord* destination,
                                     int32_t right, int32_t left, int32_t threshold) {
  if (!ValidTrim(source, destination, 4, left)) return VEXA_ERR_BAD_PARAMETER;
  const size_t stride = ImageRowBytes(source->width, 4);
  const uint8_t* rows = ImageRecordRowsConst(source);
  const int32_t width = DarkRightWidth(source, right, left, 2, [&](int32_t y, int32_t x) {
    // Reads the left pixel of the pair and scales it to the 0 to 255 range of the threshold:
    // nibble 12 counts as 192. The highest value is 240, so a threshold of 240 or more finds
    // nothing light.
    return 16 * (rows[static_cast<size_t>(y) * stride + x / 2] >> 4) > threshold;
  });
  CopyRowsFrom(source, destination, static_cast<size_t>(left) / 2,
               ImageRowBytes(width, 4), width);
  return 1;
}

VEXA_API int32_t ImageTrimDarkRight8(const ImageRecord* source, ImageRecord* destination,
                                     int32_t right, int32_t left, int32_t threshold) {
  if (!ValidTrim(source, destination, 8, left)) return VEXA_ERR_BAD_PARAMETER;
  const size_t stride = static_cast<size_t>(source->width);
  const uint8_t* rows = ImageRecordRowsConst(source);
  const int32_t width = DarkRightWidth(source, right, left, 1, [&](int32_t y, int32_t x) {
    return rows[static_cast<size_t>(y) * stride + x] > threshold;
  });
  CopyRowsFrom(source, destination, static_cast<size_t>(left), static_cast<size_t>(width), width);
  return 1;
}

// Cuts rows off the top in place and returns the new height. A row counts as content when at least
// two of its sampled bytes hold a black pixel; rows above startRow are not searched.
VEXA_API int32_t ImageTrimTop(ImageRecord* record, int32_t minimumHeight, int32_t startRow) {
  if (record == nullptr) return VEXA_ERR_BAD_PARAMETER;
  if (record->bits != 1) return VEXA_ERR_BAD_DEPTH;
  const int32_t w = record->width, h = record->height;
  if (w <= 0 || h <= 0) return VEXA_ERR_BAD_PARAMETER;
  const size_t stride = ImageRowBytes(w, 1);
  uint8_t* rows = ImageRecordRows(record);
  const int32_t step = std::max(1, w / 8);
  if (startRow < 0 || startRow >= h) startRow = 0;
  // With no marked row the content is taken to start below the last row, so
  // that the minimum height below decides what is kept.
  int32_t top = h;
  for (int32_t y = startRow; y < h && top == h; ++y) {
    const uint8_t* row = rows + static_cast<size_t>(y) * stride;
    int32_t count = 0;
    for (int32_t x = step / 2; x < w; x += step)
      if (row[x / 8] != 0) ++count;
    if (count >= 2) top = y;
  }
  if (minimumHeight <= 0) minimumHeight = h / 3;
  // Moves the cut up until the minimum height is kept. A blank record of 30 rows has top 30 and a
  // default minimum of 10, so top becomes 20. A minimum above the height keeps everything.
  if (h - top < minimumHeight) top = std::max(0, h - minimumHeight);
  if (top > 0) std::memmove(rows, rows + static_cast<size_t>(top) * stride, stride * (h - top));
  record->height = static_cast<int16_t>(h - top);
  return h - top;
}

// Cuts the white right margin in place and returns the new width, a multiple of 8. If no column
// has two marked samples, edge stays at the full width and nothing is cut.
VEXA_API int32_t ImageTrimRight(ImageRecord* record, int32_t minimumWidth, int32_t rightMargin) {
  if (record == nullptr) return VEXA_ERR_BAD_PARAMETER;
  if (record->bits != 1) return VEXA_ERR_BAD_DEPTH;
  const int32_t w = record->width, h = record->height;
  if (w <= 0 || h <= 0) return VEXA_ERR_BAD_PARAMETER;
  const size_t stride = ImageRowBytes(w, 1);
  uint8_t* rows = ImageRecordRows(record);
  int32_t x = (rightMargin >= 0 && rightMargin < w) ? w - rightMargin : w - 1;
  if (x >= w) x = w - 1;
  int32_t edge = w;
  const int32_t step = std::max(1, h / 8);
  for (; x > 0; x -= 8) {
    int32_t count = 0;
    for (int32_t y = step / 2; y < h; y += step)
      if (rows[static_cast<size_t>(y) * stride + x / 8] != 0) ++count;
    if (count >= 2) {
      edge = x;
      break;
    }
  }
  int32_t width = (std::max(edge, minimumWidth) + 7) / 8 * 8;
  // A large minimumWidth could otherwise ask for more bytes than a row has.
  width = std::min<int32_t>(width, static_cast<int32_t>(8 * stride));
  const size_t keep = static_cast<size_t>(width) / 8;
  // Row 0 is already in place. The others close up in ascending order, so no row is overwritten
  // before it has moved.
  for (int32_t y = 1; y < h; ++y)
    std::memmove(rows + static_cast<size_t>(y) * keep, rows + static_cast<size_t>(y) * stride, keep);
  record->width = static_cast<int16_t>(width);
  return width;
}
