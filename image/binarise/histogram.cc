// Histograms, the gray saturation call and the light-bottom search.
#include "image/binarise/histogram.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/log.h"
#include "vexa/bitonal.h"
#include "vexa/status.h"

namespace vexa {
namespace {

// Row length in bytes of a 4- or 8-bit record.
inline int32_t GrayRowBytes(const ImageRecord* r) {
  // An odd 4-bit width rounds up, so 3 pixels take 2 bytes and the last low nibble is padding.
  // Rows follow each other without further alignment, which lets the callers below find row y at y
  // times this length.
  return r->bits == 4 ? (r->width + 1) / 2 : r->width;
}

void ClearSixteen(int32_t* bins) { std::memset(bins, 0, 16 * sizeof(int32_t)); }

// The first row counted by mode 2: rows are examined from the top until one
// has 3 or more light samples, at most through the last row of the upper
// half; the examined rows are skipped. light(row) gives a row's light count.
template <typename LightCount>
int32_t FirstRowBelowDarkTop(int32_t height, LightCount light) {
  // Starts at 0 so that a record of height 1, whose upper half has no rows, is counted from its
  // first row.
  int32_t start = 0;
  for (int32_t y = 0; y < height / 2; ++y) {
    start = y + 1;
    if (light(y) >= 3) break;
  }
  return start;
}

}  // namespace

int32_t funcGetHistogram(const ImageRecord* record, int32_t mode, int32_t* bins) {
  if (LogLevel() > 3) LogPrintf("funcGetHistogram(%d)", mode);
  if (record == nullptr || bins == nullptr) return 1;
  if (record->bits != 4 && record->bits != 8) return 1;
  // Clearing comes after the depth check and before the size check: an unsupported depth keeps the
  // caller's counters, while an empty record leaves sixteen zeros.
  ClearSixteen(bins);
  const int32_t w = record->width;
  const int32_t h = record->height;
  if (w <= 0 || h <= 0) return 1;
  const uint8_t* rows = ImageRecordRowsConst(record);
  const int32_t bpr = GrayRowBytes(record);

  if (record->bits == 8) {
    // The last sample, 8 * (w / 9), stays below w. Below a width of 9 the step is 0 and all eight
    // samples read column 0, so each counted row still adds eight.
    const int32_t step = w / 9;
    auto light = [&](int32_t y) {
      const uint8_t* row = rows + static_cast<size_t>(y) * bpr;
      int32_t n = 0;
      for (int32_t k = 1; k <= 8; ++k) n += row[step * k] > 128;
      return n;
    };
    if (mode == 0 || mode == 2) {
      const int32_t first = mode == 2 ? FirstRowBelowDarkTop(h, light) : 0;
      for (int32_t y = first; y < h; ++y) {
        const uint8_t* row = rows + static_cast<size_t>(y) * bpr;
        for (int32_t k = 1; k <= 8; ++k) ++bins[row[step * k] >> 4];
      }
    } else {
      // Rows are contiguous, so one pointer can cross row ends without skipping anything.
      const uint8_t* p = rows;
      const uint8_t* end = rows + static_cast<size_t>(h) * bpr;
      for (; p < end; ++p) ++bins[*p >> 4];
    }
    return 1;
  }

  // 4 bits: samples are bytes, counted by their low nibble (the right pixel).
  const int32_t step = w / 18;
  // The step counts bytes, and w / 18 is about a ninth of the row length, so byte step * 8 stays
  // inside the row. A nibble above 8 plays the part of an 8-bit value above 128.
  auto light = [&](int32_t y) {
    const uint8_t* row = rows + static_cast<size_t>(y) * bpr;
    int32_t n = 0;
    for (int32_t k = 1; k <= 8; ++k) n += (row[step * k] & 0x0F) > 8;
    return n;
  };
  if (mode == 0 || mode == 2) {
    const int32_t first = mode == 2 ? FirstRowBelowDarkTop(h, light) : 0;
    for (int32_t y = first; y < h; ++y) {
      const uint8_t* row = rows + static_cast<size_t>(y) * bpr;
      for (int32_t k = 1; k <= 8; ++k) ++bins[row[step * k] & 0x0F];
    }
  } else {
    const uint8_t* p = rows;
    const uint8_t* end = rows + static_cast<size_t>(h) * bpr;
    for (; p < end; ++p) {
      ++bins[*p >> 4];
      ++bins[*p & 0x0F];
    }
  }
  return 1;
}

int32_t funcMiniGetHistogram(const ImageRecord* record, int32_t mode, int32_t* bins, int32_t top,
                             int32_t left, int32_t bottom, int32_t right) {
  if (LogLevel() >= 1)
    LogPrintf("funcMiniGetHistogram(%d) Area (%d,%d,%d,%d)", mode, top, left, bottom, right);
  if (top >= bottom) return VEXA_ERR_BAD_VALUE;
  // The refusal is left >= right + 18, not left >= right: a rectangle up to
  // 17 columns inverted is accepted (the complete mode counts nothing there).
  if (static_cast<int64_t>(left) >= static_cast<int64_t>(right) + 18) return VEXA_ERR_BAD_VALUE;
  // A null argument is an error here, whereas funcGetHistogram answers 1 for it.
  if (record == nullptr || bins == nullptr) return VEXA_ERR_BAD_VALUE;
  if (record->bits != 4 && record->bits != 8) return 1;
  ClearSixteen(bins);
  const int32_t w = record->width;
  const int32_t h = record->height;
  if (w <= 0 || h <= 0) return 1;
  const uint8_t* rows = ImageRecordRowsConst(record);
  const int32_t bpr = GrayRowBytes(record);
  // Rows outside the record hold no pixels: clip them.
  const int32_t y0 = std::max(top, 0);
  const int32_t y1 = std::min(bottom, h);
  // Widened before subtracting, because the difference of two 32-bit limits may not fit in 32
  // bits. It can also be negative, down to -17.
  const int64_t span = static_cast<int64_t>(right) - left;

  if (record->bits == 8) {
    if (mode == 0) {
      // The step comes from the rectangle as given, not as clipped, so clipping drops samples
      // without moving the others. Spans under 9 give step 0 and sample column left eight times.
      const int64_t step = span / 9;
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* row = rows + static_cast<size_t>(y) * bpr;
        for (int32_t k = 1; k <= 8; ++k) {
          const int64_t x = left + step * k;
          if (x >= 0 && x < w) ++bins[row[x] >> 4];
        }
      }
    } else {
      // When left is at or beyond right, x0 is not below x1 and the loop counts nothing.
      const int32_t x0 = std::max(left, 0);
      const int32_t x1 = std::min(right, w);
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* row = rows + static_cast<size_t>(y) * bpr;
        for (int32_t x = x0; x < x1; ++x) ++bins[row[x]];
      }
    }
    return 1;
  }

  if (mode == 0) {
    const int64_t step = span / 18;
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* row = rows + static_cast<size_t>(y) * bpr;
      for (int32_t k = 1; k <= 8; ++k) {
        // left / 2 is the byte that holds pixel left; an odd left of 7 starts from byte 3, whose
        // low nibble is that pixel.
        const int64_t b = left / 2 + step * k;
        if (b >= 0 && b < bpr) ++bins[row[b] & 0x0F];
      }
    }
  } else {
    const int32_t b0 = std::max(left / 2, 0);
    // The end is rounded up so that an odd right still includes its last pixel's byte: right 7
    // gives end byte 4. The sum is 64-bit because right + 1 would overflow at the largest 32-bit
    // value.
    const int32_t b1 = static_cast<int32_t>(std::min<int64_t>((static_cast<int64_t>(right) + 1) / 2, bpr));
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* row = rows + static_cast<size_t>(y) * bpr;
      for (int32_t b = b0; b < b1; ++b) {
        ++bins[row[b] >> 4];
        ++bins[row[b] & 0x0F];
      }
    }
  }
  return 1;
}

}  // namespace vexa

using vexa::LogLevel;
using vexa::LogPrintf;

// Settles a dark limit lo and a light limit hi first, then rewrites the pixels in place: a nonzero
// iSpread stretches the range between them, otherwise values at or beyond a limit go to black or
// white and the rest stay.
VEXA_API int32_t VEXAGraySaturate(ImageRecord* record, int32_t iMin, int32_t iMax, int32_t iSpread,
                                  int32_t iHist) {
  if (LogLevel() >= 1)
    LogPrintf("VEXAGraySaturate iMin %d, iMax %d, iSpread %d, iHist %d", iMin, iMax, iSpread, iHist);
  if (record == nullptr || (record->bits != 4 && record->bits != 8)) return VEXA_ERR_BAD_VALUE;
  const int32_t w = record->width > 0 ? record->width : 0;
  const int32_t h = record->height > 0 ? record->height : 0;
  const size_t count = static_cast<size_t>(record->bits == 8 ? w : (w + 1) / 2) * static_cast<size_t>(h);

  // 64-bit arithmetic: the caller's limits may be any 32-bit values.
  int64_t lo_limit = iMin;
  int64_t hi_limit = iMax;
  if (iHist != 0) {
    // funcGetHistogram fills the first 16 counters and the other 240 remain zero, so the search
    // from the light end passes 240 empty counters before it reaches bin 15.
    int32_t counts[256] = {};
    vexa::funcGetHistogram(record, 1, counts);
    int64_t total = 0;
    for (int32_t c : counts) total += c;
    // A thirty-second of the counted samples must be gathered from each end. Below 32 samples this
    // is 0, neither loop runs, and lo stays 0 while hi stays 255.
    const int64_t need = total >> 5;
    int64_t lo = 0;
    for (int64_t sum = 0; sum < need && lo < 256; ++lo) sum += counts[lo];
    int64_t taken = 0;
    for (int64_t sum = 0; sum < need && taken < 256; ++taken) sum += counts[255 - taken];
    const int64_t hi = 255 - taken;
    // A bin spans 16 gray levels, and with iHist set iMin and iMax act as offsets added to the
    // limits found.
    lo_limit += lo * 16;
    hi_limit += hi * 16;
    if (hi_limit < lo_limit + 32) {
      lo_limit -= 16;
      hi_limit += 16;
    }
  }
  // Keeps the middle value 128 within the limits: iMin 200 and iMax 100 both become 128, and the
  // widening below then gives 112 and 144.
  if (lo_limit > 128) lo_limit = 128;
  if (hi_limit < 128) hi_limit = 128;
  if (hi_limit < lo_limit + 32) {
    lo_limit -= 16;
    hi_limit += 16;
  }
  // Clamping cannot close the gap again, since lo is at most 128 and hi at least 128: a lo of 0 or
  // a hi of 255 leaves well over 32 between them.
  if (lo_limit < 0) lo_limit = 0;
  if (hi_limit > 255) hi_limit = 255;
  const int32_t lo = static_cast<int32_t>(lo_limit);
  const int32_t hi = static_cast<int32_t>(hi_limit);
  if (LogLevel() >= 1) LogPrintf("VEXAGraySaturate2 iMin %d, iMax %d", lo, hi);

  uint8_t* p = ImageRecordRows(record);
  if (iSpread != 0) {
    // Stretch: lo..hi onto 0..255. hi - lo is at least 32 here.
    auto stretch = [&](int32_t v) { return ((v - lo) * 256) / (hi - lo); };
    // The table is indexed by the whole byte, so a 4-bit record has both its pixels mapped in one
    // lookup.
    uint8_t table[256];
    for (int32_t v = 0; v < 256; ++v) {
      if (record->bits == 8) {
        table[v] = static_cast<uint8_t>(v <= lo ? 0 : v < hi ? stretch(v) : 255);
      } else {
        // Nibbles are scaled by 16 to compare with the 8-bit limits; nibble 9 stands for 144.
        const int32_t high = (v >> 4) * 16;
        const int32_t low = (v & 0x0F) * 16;
        const int32_t hv = high <= lo ? 0 : high < hi ? (stretch(high) & 0xF0) : 0xF0;
        const int32_t lv = low <= lo ? 0 : low < hi ? (stretch(low) >> 4) : 15;
        table[v] = static_cast<uint8_t>(hv + lv);
      }
    }
    for (size_t i = 0; i < count; ++i) p[i] = table[p[i]];
    return 1;
  }
  if (lo > 0 || hi < 255) {
    for (size_t i = 0; i < count; ++i) {
      if (record->bits == 8) {
        if (lo > 0 && p[i] <= lo) p[i] = 0;
        // A pixel just set to 0 cannot match here, because hi is at least 128.
        if (hi < 255 && p[i] >= hi) p[i] = 255;
      } else {
        int32_t high = p[i] >> 4;
        int32_t low = p[i] & 0x0F;
        if (lo > 0 && high * 16 <= lo) high = 0;
        if (hi < 255 && high * 16 >= hi) high = 15;
        if (lo > 0 && low * 16 <= lo) low = 0;
        if (hi < 255 && low * 16 >= hi) low = 15;
        p[i] = static_cast<uint8_t>((high << 4) | low);
      }
    }
  }
  return 1;
}

VEXA_API int32_t FindLightBottomEdge(const uint8_t* rows, int32_t, int32_t height, int32_t width,
                                     int32_t, int32_t margin, int32_t threshold) {
  if (rows == nullptr || height < 1 || width < 1) return VEXA_ERR_BAD_VALUE;
  // The cut height also moves the middle and the not-found answer: height 100 with margin 40 is
  // treated as 60 throughout.
  if (margin > 0 && margin < height) height -= margin;
  const int32_t step = width / 8;
  for (int32_t y = height - 1; y >= 1; --y) {
    const uint8_t* row = rows + static_cast<size_t>(y) * width;
    int32_t light = 0;
    // Eight samples at most: on rows narrower than 8 the step is 0.
    for (int32_t k = 0, x = width / 16; k < 8 && x < width; ++k, x += step) light += row[x] > threshold;
    // The lowest row with two light samples decides alone. With height 100, row 51 is returned as
    // 51, but row 50 gives 100 and the search stops there.
    if (light >= 2) return y > height / 2 ? y : height;
  }
  return height;
}
