// The threshold binariser, the mid-gray spot painter and the area binariser.
#include "image/binarise/binarise_threshold.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "core/log.h"
#include "image/binarise/binarise_edge_output.h"
#include "image/binarise/cleanup_filters.h"
#include "image/binarise/histogram.h"
#include "image/image_record.h"
#include "vexa/status.h"

namespace vexa {

namespace {

constexpr ColourWeights MakeColourWeights() {
  ColourWeights t{};
  for (int32_t i = 0; i < 256; ++i) {
    t.red[i] = static_cast<uint8_t>((77 * i + 38) / 256);
    t.green[i] = static_cast<uint8_t>((151 * i + 75) / 256);
    t.blue[i] = static_cast<uint8_t>((30 * i + 14) / 256);
  }
  return t;
}

}  // namespace

constexpr ColourWeights kColourWeightsValue = MakeColourWeights();
static_assert(kColourWeightsValue.red[255] + kColourWeightsValue.green[255] + kColourWeightsValue.blue[255] == 255);
const ColourWeights kColourWeights = kColourWeightsValue;

namespace {

inline bool MidGray(uint8_t v) { return v >= 64 && v <= 128; }

struct Trace {
  int32_t total = 0;
  int32_t widest = 0;
  int32_t rows = 0;
};

// Traces a mid-gray region downward from the seed (k, l), one span a row,
// in the window's rows up to last_row and columns up to last_col (a span may
// begin left of the window, never at column 0). The first trace stops at a
// widest span of 300 or a total above 512; the painting trace (kPaint) has no
// such limits and sets every span to 0, adding its pixels to *painted. Both
// stop when the region is large (widest and rows at least 20) and compact.
template <bool kPaint>
Trace TraceRegion(uint8_t* img, int32_t w, int32_t k, int32_t l, int32_t last_row, int32_t last_col,
                  int64_t* painted) {
  Trace t;
  int32_t left = l;
  int32_t right = l;
  for (int32_t m = k; m <= last_row; ++m) {
    if (!kPaint && (t.widest >= 300 || t.total > 512)) break;
    if (!(t.widest < 20 || t.rows < 20 || 3 * t.total < t.widest * t.rows)) break;
    right = std::min(right + 1, last_col);
    if (left > 0) --left;
    uint8_t* row = img + static_cast<size_t>(m) * w;
    if (MidGray(row[left])) {
      if (left == 0) break;  // a left of 0 finds no span
      while (left > 1 && MidGray(row[left - 1])) --left;
    } else {
      const int32_t end = std::min(right + 1, w - 1);
      int32_t x = left;
      while (x <= end && !MidGray(row[x])) ++x;
      if (x > end) break;
      left = x;
    }
    int32_t e = left;
    while (e + 1 <= last_col && MidGray(row[e + 1])) ++e;
    const int32_t length = e - left + 1;
    right = e;
    t.rows = m - k + 1;
    t.total += length;
    t.widest = std::max(t.widest, length);
    if (kPaint) {
      std::memset(row + left, 0, static_cast<size_t>(length));
      *painted += length;
    }
  }
  return t;
}

}  // namespace

int32_t CleanMidGraySpotsWith(ImageRecord* record, int32_t red_filter) {
  if (red_filter < 0) red_filter = 0;  // the parameter store does not know 171
  if (!(red_filter & 0x3)) return 0;
  if (record == nullptr || record->bits != 8) return 0;
  const int32_t w = record->width;
  const int32_t h = record->height;
  if (w < 100 && h > 100) return 0;
  if (w <= 0 || h <= 0) return 0;
  int32_t first_col = 0, last_col = w - 1, first_row = 0, last_row = h - 1;
  if (red_filter & 0x1) {
    first_col = w / 2;
    last_col = w - 41;
    first_row = h / 2;
    last_row = h - 33;
  }
  // On a small page the lower right window is empty: nothing to visit.
  if (last_col < first_col || last_row < first_row) return 0;

  const size_t size = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size]);
  if (!copy) return VEXA_ERR_NO_MEMORY;
  uint8_t* img = copy.get();
  std::memcpy(img, ImageRecordRows(record), size);

  int64_t painted = 0;
  for (int32_t k = first_row; k <= last_row; ++k) {
    uint8_t* row = img + static_cast<size_t>(k) * w;
    for (int32_t l = first_col; l <= last_col; ++l) {
      if (!MidGray(row[l])) continue;
      const Trace t = TraceRegion<false>(img, w, k, l, last_row, last_col, nullptr);
      const bool compact = 3 * t.total >= t.widest * t.rows;
      const bool keep = compact && ((k + t.rows >= h - 75 && t.widest > 8) || (t.widest >= 20 && t.rows >= 20));
      if (t.total >= 32 && t.total < 512 && t.widest < 300 && !keep) {
        TraceRegion<true>(img, w, k, l, last_row, last_col, &painted);
      } else if (l >= 2) {
        // Every seed from column 2 on in the same run of this row starts the
        // same trace (the span begins at the run's start): skip them.
        while (l + 1 <= last_col && MidGray(row[l + 1])) ++l;
      }
    }
  }
  const int64_t limit =
      static_cast<int64_t>(last_col - first_col + 1) * static_cast<int64_t>(last_row - first_row + 1) / 8;
  if (LogLevel() >= 1)
    LogPrintf("iSetCountTotal = %d, 12 PerCent Dark => %d", static_cast<int>(painted), static_cast<int>(limit));
  if (painted <= limit) std::memcpy(ImageRecordRows(record), img, size);
  return 0;
}

int32_t CleanMidGraySpots(ImageRecord* record, int32_t) {
  return CleanMidGraySpotsWith(record, BinariserSettings::Current().red_filter);
}

namespace {

// Option 0x1: raises the threshold by 16 at most three times while the page
// stays light (window rows and columns 40 in from the edges).
int32_t RaiseThreshold(const ImageRecord* source, int32_t a, int32_t* final_threshold) {
  const int32_t w = source->width;
  const int32_t h = source->height;
  int32_t hist[256] = {};
  funcMiniGetHistogram(source, 1, hist, 40, 40, h - 40, w - 40);
  int64_t n = static_cast<int64_t>(w - 80) * (h - 80);
  if (n == 0) n = 1;
  auto count = [&](int32_t from, int32_t to, int32_t bins) {  // levels from..to
    int64_t c = 0;
    for (int32_t v = std::max(from, 0); v <= std::min(to, bins - 1); ++v) c += hist[v];
    return c;
  };
  if (source->bits == 8) {
    int64_t below = count(0, a, 256);
    for (int32_t pass = 0; pass < 3; ++pass) {
      if (below * 100 / n >= 15) break;
      const int64_t band = count(a + 1, a + 16, 256);
      if (band * 1000 / n > 18) break;
      a += 16;
      below += band;
      if (final_threshold != nullptr) *final_threshold = a;
    }
  } else {
    int64_t below = count(0, a / 16, 16);
    int32_t next = a / 16 + 1;
    for (int32_t pass = 0; pass < 3; ++pass) {
      if (below * 100 / n >= 15) break;
      const int64_t band = count(next, next, 16);
      ++next;
      if (band * 1000 / n > 18) break;
      a += 16;
      below += band;
      if (final_threshold != nullptr) *final_threshold = a;
    }
  }
  return a;
}

// Packs one row of per-pixel black decisions.
template <typename IsBlack>
void PackRow(uint8_t* out, int32_t width, IsBlack is_black) {
  int32_t x = 0;
  for (; x + 8 <= width; x += 8, ++out) {
    uint32_t byte = 0;
    for (int32_t b = 0; b < 8; ++b) byte = (byte << 1) | static_cast<uint32_t>(is_black(x + b));
    *out = static_cast<uint8_t>(byte);
  }
  if (x < width) {
    uint32_t byte = 0;
    int32_t b = 0;
    for (; x < width; ++x, ++b) byte = (byte << 1) | static_cast<uint32_t>(is_black(x));
    *out = static_cast<uint8_t>(byte << (8 - b));
  }
}

// Packs one row of 8-bit levels, black where the level is <= a: the
// comparisons first into one byte (0 or 1) a pixel, a chunk at a time, which
// the compiler vectorises, then eight of those bytes to one output byte by one
// multiplication: byte k of the little-endian word lands in bit 7 - k of
// the top byte, and no two partial products meet, so nothing carries.
void PackRow8(uint8_t* out, const uint8_t* s, int32_t width, int32_t a) {
  if constexpr (std::endian::native != std::endian::little) {
    PackRow(out, width, [&](int32_t x) { return s[x] <= a; });
    return;
  }
  constexpr int32_t kChunk = 256;  // a multiple of 8: only the row's end has a part byte
  uint8_t scratch[kChunk];
  for (int32_t x0 = 0; x0 < width; x0 += kChunk) {
    const int32_t n = std::min(kChunk, width - x0);
    const uint8_t* v = s + x0;
    if (a < 0) {
      std::memset(scratch, 0, static_cast<size_t>(n));
    } else if (a >= 255) {
      std::memset(scratch, 1, static_cast<size_t>(n));
    } else {
      const uint8_t t = static_cast<uint8_t>(a);
      for (int32_t x = 0; x < n; ++x) scratch[x] = v[x] <= t;
    }
    int32_t x = 0;
    for (; x + 8 <= n; x += 8, ++out) {
      uint64_t eight;
      std::memcpy(&eight, scratch + x, 8);
      *out = static_cast<uint8_t>((eight * 0x8040201008040201ull) >> 56);
    }
    if (x < n) {
      uint32_t byte = 0;
      int32_t b = 0;
      for (; x < n; ++x, ++b) byte = (byte << 1) | scratch[x];
      *out = static_cast<uint8_t>(byte << (8 - b));
    }
  }
}

}  // namespace

int32_t ThresholdToBitonal(ImageRecord* source, int32_t threshold, ImageRecord* output, int32_t options,
                           int32_t* final_threshold, const BinariserSettings& settings) {
  if (source == nullptr || output == nullptr) return VEXA_ERR_BAD_VALUE;
  CleanMidGraySpotsWith(source, settings.red_filter);
  output->width = source->width;
  output->height = source->height;
  output->bits = 1;
  output->resolution = source->resolution;
  const int32_t bits = source->bits;
  if (bits != 4 && bits != 8 && bits != 24) return VEXA_ERR_BAD_VALUE;
  const int32_t w = source->width;
  const int32_t h = source->height;
  if (w < 0 || h < 0) return VEXA_ERR_BAD_VALUE;
  int32_t a = threshold;
  if (final_threshold != nullptr) *final_threshold = a;
  if ((options & 0x1) && bits != 24 && w > 80 && h > 80) a = RaiseThreshold(source, a, final_threshold);

  const uint8_t* in = ImageRecordRowsConst(source);
  uint8_t* out = ImageRecordRows(output);
  const size_t in_bpr = ImageRowBytes(w, bits);
  const size_t out_bpr = ImageRowBytes(w, 1);
  // Black where the level is <= a, by table.
  bool black[256];
  for (int32_t v = 0; v < 256; ++v) black[v] = (bits == 4 ? (v >> 4) * 16 : v) <= a;
  bool black_low[16];
  for (int32_t v = 0; v < 16; ++v) black_low[v] = v * 16 <= a;
  const ColourWeights& cw = kColourWeights;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = in + static_cast<size_t>(y) * in_bpr;
    uint8_t* o = out + static_cast<size_t>(y) * out_bpr;
    if (bits == 8) {
      PackRow8(o, s, w, a);
    } else if (bits == 4) {
      PackRow(o, w, [&](int32_t x) { return (x & 1) ? black_low[s[x >> 1] & 0x0F] : black[s[x >> 1]]; });
    } else {
      PackRow(o, w, [&](int32_t x) {
        const uint8_t* p = s + 3 * x;
        return cw.red[p[0]] + cw.green[p[1]] + cw.blue[p[2]] <= a;
      });
    }
  }
  return 0;
}

int32_t ThresholdToBitonal(ImageRecord* source, int32_t threshold, ImageRecord* output, int32_t options,
                           int32_t* final_threshold) {
  return ThresholdToBitonal(source, threshold, output, options, final_threshold, BinariserSettings::Current());
}

int32_t ThresholdToBitonalPlain(ImageRecord* source, int32_t threshold, ImageRecord* output) {
  return ThresholdToBitonal(source, threshold, output, 0, nullptr);
}

int32_t funcConvGrayArea(const ImageRecord* source, const char* output_name, ImageRecord* output,
                         int32_t flags, const BinariserSettings& settings) {
  if (LogLevel() >= 1) LogPrintf("funcConvGrayArea(%s)", output_name ? output_name : "(null)");
  if (source == nullptr || (source->bits != 8 && source->bits != 24)) return VEXA_ERR_BAD_VALUE;
  const int32_t w = source->width;
  const int32_t h = source->height;
  if (w <= 0) return VEXA_ERR_BAD_VALUE;
  const int32_t family = settings.scanner_type;
  if (family != 150 && family != 160 && family != 166 && (w > 2048 || h > 940)) {
    if (settings.resolution != 4 || w > 3072 || h > 1500) return VEXA_ERR_BAD_VALUE;
  }
  if (h < 108) return VEXA_ERR_BAD_VALUE;

  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::unique_ptr<uint8_t[]> gray_block;
  const ImageRecord* gray = source;
  if (source->bits == 24) {
    gray_block.reset(new (std::nothrow) uint8_t[8 + pixels]);
    if (!gray_block) return VEXA_ERR_NO_MEMORY;
    auto* rec = reinterpret_cast<ImageRecord*>(gray_block.get());
    ConvColorToGray(source, rec, 8, 0);
    gray = rec;
  }

  BitonalTarget target;
  if (const int32_t rc = target.Open(output, output_name, w, source->resolution))
    return rc;
  const size_t out_bpr = ImageRowBytes(w, 1);
  std::unique_ptr<uint8_t[]> bitmap(new (std::nothrow) uint8_t[out_bpr * static_cast<size_t>(h)]());
  if (!bitmap) return VEXA_ERR_NO_MEMORY;

  // Levels: Min where the darkest sixteenth ends (one bin lower), Max where
  // the brightest fifth begins, and their midpoint.
  int32_t hist[16] = {};
  funcGetHistogram(gray, 2, hist);
  int32_t n = 0;
  for (int32_t v : hist) n += v;
  int32_t i = 0;
  int32_t c = hist[0];
  while (c < n / 16 && i < 14) c += hist[++i];
  int32_t j = 15;
  int32_t t = hist[15];
  while (t < n / 5 && j > i) t += hist[--j];
  if (i > 0) --i;
  const int32_t lo = 16 * i, hi = 16 * j, ave = (lo + hi) / 2;
  if (LogLevel() >= 2) LogPrintf("Min %d, Max %d, Ave %d", lo, hi, ave);

  const uint8_t* in = ImageRecordRowsConst(gray);
  const int32_t filled = (w / 8) * 8;  // pixels of the first w/8 bytes
  const bool all_dark = lo == hi;
  // The body: a running level of 32 x the recent mean, carried from row to
  // row, over the filled pixels.
  int32_t running = 32 * ave;
  for (int32_t y = 0; y <= h - 91; ++y) {
    const uint8_t* s = in + static_cast<size_t>(y) * w;
    uint8_t* o = bitmap.get() + static_cast<size_t>(y) * out_bpr;
    for (int32_t x = 0; x < filled; ++x) {
      const int32_t v = s[x];
      const int32_t level = running / 32;
      if ((all_dark || v < ave) && v < level + 32) o[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      running += v - level;
    }
  }
  // The code-line band: the bottom 90 rows at the fixed threshold 64.
  for (int32_t y = std::max(h - 90, 0); y < h; ++y) {
    const uint8_t* s = in + static_cast<size_t>(y) * w;
    uint8_t* o = bitmap.get() + static_cast<size_t>(y) * out_bpr;
    for (int32_t x = 0; x < filled; ++x)
      if (s[x] < 64) o[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  if (flags & 0x200) funcSmoothBitonal(bitmap.get(), static_cast<int32_t>(out_bpr), 2, h - 2, 2, w - 2);
  return target.Finish(bitmap.get(), w, h, source->resolution);
}

int32_t funcConvGrayArea(const ImageRecord* source, const char* output_name, ImageRecord* output,
                         int32_t flags) {
  return funcConvGrayArea(source, output_name, output, flags, BinariserSettings::Current());
}

}  // namespace vexa
