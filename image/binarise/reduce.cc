// Resolution reduction: keeping rows and columns, the weighted 3-to-2
// reduction and the reduction to a third.
#include "image/binarise/reduce.h"

#include <cstring>
#include <initializer_list>

#include "core/log.h"
#include "vexa/status.h"

namespace vexa {
namespace {

inline int32_t RowBytes(int32_t width, int32_t bits) {
  switch (bits) {
    case 1: return (width + 7) / 8;
    case 4: return (width + 1) / 2;
    case 8: return width;
    default: return 3 * width;
  }
}

inline uint8_t Nibble(const uint8_t* row, int32_t x) {
  return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
}

// Sets pixel x of a 4-bit row whose nibble is still 0.
inline void PutNibble(uint8_t* row, int32_t x, uint8_t v) {
  row[x >> 1] |= (x & 1) ? v : static_cast<uint8_t>(v << 4);
}

inline bool Usable(const ImageRecord* s, const ImageRecord* d) {
  return s != nullptr && d != nullptr && s->width > 0 && s->height > 0;
}

void SetHeader(ImageRecord* d, int32_t w, int32_t h, int32_t bits, int32_t res) {
  d->width = static_cast<int16_t>(w);
  d->height = static_cast<int16_t>(h);
  d->bits = static_cast<int16_t>(bits);
  d->resolution = static_cast<int16_t>(res);
}

// Keeps the rows and columns whose index mod period is a set bit of mask.
// out_w may exceed the kept column count by one (4-bit widths rounded up to
// even); that last pixel stays 0.
void KeepReduce(const ImageRecord* s, ImageRecord* d, int32_t period, uint32_t mask, int32_t out_w,
                int32_t out_h, int32_t out_res) {
  const int32_t w = s->width;
  const int32_t h = s->height;
  const int32_t bits = s->bits;
  const int32_t in_bpr = RowBytes(w, bits);
  const int32_t out_bpr = RowBytes(out_w, bits);
  const uint8_t* in = ImageRecordRowsConst(s);
  // The destination may be the source itself: every output byte lies at or
  // before the input bytes it comes from, so the header is written last.
  uint8_t* out = ImageRecordRows(d);
  int32_t oy = 0;
  for (int32_t y = 0, ry = 0; y < h && oy < out_h; ++y, ry = ry + 1 == period ? 0 : ry + 1) {
    if (!((mask >> ry) & 1)) continue;
    const uint8_t* src = in + static_cast<size_t>(y) * in_bpr;
    uint8_t* dst = out + static_cast<size_t>(oy) * out_bpr;
    int32_t ox = 0;
    if (bits == 4) {
      uint8_t row[16384];  // a row of at most 32,767 pixels, packed
      std::memset(row, 0, static_cast<size_t>(out_bpr));
      for (int32_t x = 0, rx = 0; x < w && ox < out_w; ++x, rx = rx + 1 == period ? 0 : rx + 1)
        if ((mask >> rx) & 1) PutNibble(row, ox++, Nibble(src, x));
      std::memcpy(dst, row, static_cast<size_t>(out_bpr));
    } else {
      const int32_t px = bits / 8;
      for (int32_t x = 0, rx = 0; x < w && ox < out_w; ++x, rx = rx + 1 == period ? 0 : rx + 1) {
        if (!((mask >> rx) & 1)) continue;
        for (int32_t b = 0; b < px; ++b) dst[ox * px + b] = src[x * px + b];
        ++ox;
      }
    }
    ++oy;
  }
  SetHeader(d, out_w, out_h, bits, out_res);
}

}  // namespace

int32_t funcImage200To120(const ImageRecord* s, ImageRecord* d) {
  if (!Usable(s, d)) return VEXA_ERR_BAD_VALUE;
  if (LogLevel() >= 1) LogPrintf("funcImage200To120 %d by %d by %d", s->width, s->height, s->bits);
  if ((s->bits != 4 && s->bits != 8) || s->resolution != 200) return VEXA_ERR_BAD_VALUE;
  KeepReduce(s, d, 5, 0b10101, (3 * s->width + 2) / 5, (3 * s->height + 2) / 5, 120);
  return 1;
}

int32_t funcImage300To240(const ImageRecord* s, ImageRecord* d) {
  if (!Usable(s, d)) return VEXA_ERR_BAD_VALUE;
  if (LogLevel() >= 1) LogPrintf("funcImage300To240 %d by %d by %d", s->width, s->height, s->bits);
  if ((s->bits != 4 && s->bits != 8 && s->bits != 24) || s->resolution != 300) return VEXA_ERR_BAD_VALUE;
  KeepReduce(s, d, 5, 0b11011, (4 * s->width + 2) / 5, (4 * s->height + 2) / 5, 240);
  return 1;
}

int32_t funcImage300To120(const ImageRecord* s, ImageRecord* d) {
  if (!Usable(s, d)) return VEXA_ERR_BAD_VALUE;
  // The log text names funcImage300To200: the system's own text.
  if (LogLevel() >= 1) LogPrintf("funcImage300To200 %d by %d by %d", s->width, s->height, s->bits);
  if (s->bits != 4 && s->bits != 8 && s->bits != 24) return VEXA_ERR_BAD_VALUE;
  if (s->resolution == 240) return 1;
  if (s->resolution != 300) return VEXA_ERR_BAD_VALUE;
  int32_t out_w = (2 * s->width + 4) / 5;
  if (s->bits == 4 && (out_w & 1)) ++out_w;
  KeepReduce(s, d, 5, 0b00101, out_w, (2 * s->height + 4) / 5, 120);
  return 1;
}

int32_t funcImage200To100(const ImageRecord* s, ImageRecord* d) {
  if (!Usable(s, d)) return VEXA_ERR_BAD_VALUE;
  if (LogLevel() >= 1) LogPrintf("funcImage200To100 %d by %d by %d", s->width, s->height, s->bits);
  if (s->bits != 4 && s->bits != 8) return VEXA_ERR_BAD_VALUE;
  KeepReduce(s, d, 2, 0b01, (s->width + 1) / 2, (s->height + 1) / 2, s->resolution / 2);
  return 1;
}

int32_t funcImage300To200(const ImageRecord* s, ImageRecord* d) {
  if (!Usable(s, d)) return VEXA_ERR_BAD_VALUE;
  if (LogLevel() >= 1)
    LogPrintf("funcImage300To200 %d by %d by %d by %d", s->width, s->height, s->bits, s->resolution);
  if (s->bits != 4 && s->bits != 8) return VEXA_ERR_BAD_VALUE;
  if (s->resolution == 240) return 1;
  if (s->resolution != 300) return VEXA_ERR_BAD_VALUE;
  const int32_t w = s->width;
  const int32_t h = s->height;
  const int32_t bits = s->bits;
  int32_t out_w = (2 * w + 2) / 3;
  if (bits == 4 && (out_w & 1)) ++out_w;
  const int32_t out_h = (2 * h + 2) / 3;
  const int32_t in_bpr = RowBytes(w, bits);
  const int32_t out_bpr = RowBytes(out_w, bits);
  const uint8_t* in = ImageRecordRowsConst(s);
  uint8_t* out = ImageRecordRows(d);
  int32_t oy = 0;
  for (int32_t y = 0; y < h && oy < out_h; ++y) {
    if (y % 3 == 2) continue;
    const uint8_t* src = in + static_cast<size_t>(y) * in_bpr;
    uint8_t row[32768];  // one output row; at most 2/3 of 32,767 pixels + 1
    std::memset(row, 0, static_cast<size_t>(out_bpr));
    auto pixel = [&](int32_t x) -> uint32_t {
      if (x >= w) x = w - 1;  // a last group is completed with the last pixel
      return bits == 8 ? src[x] : Nibble(src, x);
    };
    for (int32_t g = 0, ox = 0; ox < out_w; ++g) {
      const uint32_t a = pixel(3 * g), b = pixel(3 * g + 1), c = pixel(3 * g + 2);
      const uint32_t first = (3 * a + b) / 4, second = (b + 3 * c) / 4;
      for (uint32_t v : {first, second}) {
        if (ox >= out_w) break;
        if (bits == 8) row[ox] = static_cast<uint8_t>(v);
        else PutNibble(row, ox, static_cast<uint8_t>(v));
        ++ox;
      }
    }
    std::memcpy(out + static_cast<size_t>(oy) * out_bpr, row, static_cast<size_t>(out_bpr));
    ++oy;
  }
  SetHeader(d, out_w, out_h, bits, 200);
  return 1;
}

int32_t funcImage300To100(const ImageRecord* s, ImageRecord* d) {
  if (!Usable(s, d)) return VEXA_ERR_BAD_VALUE;
  // The log text names funcImage300To200: the system's own text.
  if (LogLevel() >= 1) LogPrintf("funcImage300To200 %d by %d by %d", s->width, s->height, s->bits);
  if (s->bits != 4 && s->bits != 8 && s->bits != 24) return VEXA_ERR_BAD_VALUE;
  if (s->resolution != 240 && s->resolution != 300 && s->resolution != 600) return VEXA_ERR_BAD_VALUE;
  const int32_t w = s->width;
  const int32_t h = s->height;
  const int32_t bits = s->bits;
  int32_t out_w = (w + 2) / 3;
  if (bits == 4 && (out_w & 1)) ++out_w;
  const int32_t out_h = (h + 2) / 3;
  const int32_t in_bpr = RowBytes(w, bits);
  const int32_t out_bpr = RowBytes(out_w, bits);
  const uint8_t* in = ImageRecordRowsConst(s);
  uint8_t* out = ImageRecordRows(d);
  for (int32_t oy = 0; oy < out_h; ++oy) {
    const int32_t y = 3 * oy;
    const uint8_t* r0 = in + static_cast<size_t>(y) * in_bpr;
    uint8_t* dst = out + static_cast<size_t>(oy) * out_bpr;
    if (bits == 8) {
      const bool whole = y + 2 < h;
      const uint8_t* r1 = r0 + in_bpr;
      const uint8_t* r2 = r1 + in_bpr;
      for (int32_t ox = 0; ox < out_w; ++ox) {
        uint32_t sum = 0;
        for (int32_t k = 0; k < 3; ++k) {
          int32_t x = 3 * ox + k;
          if (x >= w) x = w - 1;  // completed with the row's last pixel
          sum += r0[x];
          if (whole) sum += r1[x] + r2[x];
        }
        dst[ox] = static_cast<uint8_t>(whole ? sum / 9 : sum / 3);
      }
    } else if (bits == 24) {
      for (int32_t ox = 0; ox < out_w; ++ox)
        for (int32_t b = 0; b < 3; ++b) dst[3 * ox + b] = r0[9 * ox + b];
    } else {
      // Output byte k: pixels 6k and 6k+3, the high nibble of source byte 3k
      // and the low nibble of byte 3k+1; bytes past the row give 0.
      for (int32_t k = 0; k < out_bpr; ++k) {
        const int32_t b0 = 3 * k, b1 = 3 * k + 1;
        const uint8_t hi = b0 < in_bpr ? (r0[b0] & 0xF0) : 0;
        const uint8_t lo = b1 < in_bpr ? (r0[b1] & 0x0F) : 0;
        dst[k] = static_cast<uint8_t>(hi | lo);
      }
    }
  }
  SetHeader(d, out_w, out_h, bits, s->resolution / 3);
  return 1;
}

}  // namespace vexa
