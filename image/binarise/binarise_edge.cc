// The edge-detect binariser and the density counters.
#include "image/binarise/binarise_edge.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "image/binarise/binarise_edge_output.h"
#include "image/binarise/cleanup_filters.h"
#include "image/binarise/histogram.h"
#include "image/image_record.h"
#include "vexa/bitonal.h"
#include "vexa/status.h"

namespace vexa {

BinariserState& Binarisers() {
  static BinariserState state;
  return state;
}

void StoreImageDensity(int32_t black, int32_t total) {
  const uint64_t word = (static_cast<uint64_t>(static_cast<uint32_t>(black)) << 32) |
                        static_cast<uint32_t>(total);
  Binarisers().density.store(word, std::memory_order_relaxed);
}

BinariserSettings BinariserSettings::Current() {
  BinariserSettings s;
  s.resolution = funcQV810GetParam(6);
  s.crop_threshold = funcQV810GetParam(108);
  s.red_filter = funcQV810GetParam(171);
  s.scanner_type = CurrentScannerType();
  return s;
}

namespace {

using Levels = EdgeLevels;

}  // namespace

EdgeLevels ChooseEdgeLevels(const int32_t hist[16], int32_t flags, bool four_bit) {
  int32_t n = 0;
  for (int32_t k = 0; k < 16; ++k) n += hist[k];
  // a. The black bin: where the darkest tenth ends.
  int32_t i = 0;
  int32_t c = hist[0];
  while (c < n / 10 && i < 14) c += hist[++i];
  // b. Corrections by the share up to the black bin.
  if (!(flags & kEdgeAltBlackCorrection)) {
    if (c > n / 4) --i;
    else if (c < n / 8 && hist[i + 1] < n / 16) ++i;
  } else if (c > n / 4) {
    i -= i > 6 ? 2 : 1;
  }
  // c. The half-point bin: where the brighter half begins.
  int32_t j = 15;
  int32_t t = hist[15];
  while (t < n / 2 && j > 3) t += hist[--j];
  --j;
  if ((flags & kEdgeBlackBelowHalf) && j - i < 2) i = j - 2;
  if ((flags & kEdgeLowerBlack) && i > 2) --i;
  i = std::clamp(i, 2, 6);
  const int32_t scale = four_bit ? 1 : 16;
  Levels levels{i * scale, four_bit ? 14 : 224};
  // e. The white bin: where the brightest tenth begins.
  j = 15;
  t = hist[15];
  while (t < n / 10 && j > 6) t += hist[--j];
  if (j < 14) levels.white = j * scale;
  // f. A white share asked for in the top byte of the flags.
  const int32_t share = flags >> 24;
  if (share > 10 && share < 95) {
    j = 15;
    t = hist[15];
    while (t < n * share / 100 && j > 5) t += hist[--j];
    if (j < 14) levels.white = j * scale;
  }
  return levels;
}

namespace {

// Margin trim (flag 0x100): the dark scanner background at the left and
// right, at most 100 columns each, found on twenty sample rows. The walks
// are bounded so that at least one column remains between the margins.
void TrimMargins(const ImageRecord* gray, int32_t threshold, int32_t* left, int32_t* right) {
  const int32_t w = gray->width;
  const int32_t h = gray->height;
  const uint8_t* rows = ImageRecordRowsConst(gray);
  const bool four = gray->bits == 4;
  const size_t bpr = ImageRowBytes(w, gray->bits);
  int32_t sample[20];
  for (int32_t i = 0; i < 20; ++i) sample[i] = (h * i) / 32 + h / 8;
  auto brighter = [&](int32_t y, int32_t byte_or_col) {
    const uint8_t v = rows[static_cast<size_t>(y) * bpr + static_cast<size_t>(byte_or_col)];
    return four ? (v >> 4) > threshold : v > threshold;
  };
  // Counts sample rows brighter than the threshold at a column, up to 4.
  auto edge_found = [&](int32_t byte_or_col) {
    int32_t count = 0;
    for (int32_t i = 0; i < 20 && count < 4; ++i) count += brighter(sample[i], byte_or_col);
    return count >= 4;
  };
  int32_t l, r;
  if (!four) {
    l = 0;
    while (l < 100 && l < w - 1 && !edge_found(l)) ++l;
    r = 0;
    while (r < 100 && r < w - 1 - l && !edge_found(w - 1 - r)) ++r;
  } else {
    threshold /= 16;
    const int32_t last = static_cast<int32_t>(bpr) - 1;
    l = 2;
    while (l < 100 && l + 2 < w && !edge_found(l / 2)) l += 2;
    r = 2;
    while (r < 100 && l + r + 2 < w && !edge_found(last - r / 2)) r += 2;
    if (l + r >= w) l = r = 0;  // a page of 4 columns or fewer keeps them
  }
  *left = l;
  *right = r;
}

// The work memory of one call, taken at once: a nibble plane for 4-bit
// sources, three gradient rows, their running 3-row sums, the pixel codes of
// one row, and the output bitmap.
struct Work {
  std::unique_ptr<uint8_t[]> block;
  uint8_t* plane = nullptr;    // w x h source values (4-bit: nibbles 0-15)
  uint8_t* grad[3] = {};       // gradient rows, by source row mod 3
  uint16_t* column = nullptr;  // per column: gradient of rows y-1, y, y+1
  uint8_t* code = nullptr;     // per pixel of the row: what decides its class
  uint8_t* bitmap = nullptr;   // the output, zeroed
};

bool AllocateWork(Work* work, int32_t w, int32_t h, bool four, int32_t out_w, size_t bitmap_size) {
  const size_t plane = four ? static_cast<size_t>(w) * static_cast<size_t>(h) : 0;
  const size_t row = static_cast<size_t>(out_w) + 8;
  const size_t column = row * sizeof(uint16_t);
  const size_t total = plane + 4 * row + column + bitmap_size + 16;
  work->block.reset(new (std::nothrow) uint8_t[total]);
  if (!work->block) return false;
  uint8_t* p = work->block.get();
  work->plane = four ? p : nullptr;
  p += plane;
  for (auto& g : work->grad) {
    g = p;
    std::memset(g, 0, row);
    p += row;
  }
  work->code = p;
  p += row;
  p += (alignof(uint16_t) - reinterpret_cast<uintptr_t>(p) % alignof(uint16_t)) % alignof(uint16_t);
  work->column = reinterpret_cast<uint16_t*>(p);
  std::memset(work->column, 0, column);
  p += column;
  work->bitmap = p;
  std::memset(work->bitmap, 0, bitmap_size);
  return true;
}

// The classification walk of a row as a state machine. The state is the
// current colour with the run counter n: 0 white (n does not matter there),
// 1-7 black with n = 1-7, 8 black with n >= 8. A pixel's code says what
// decides it: kForcedBlack (at or below the black level, or 96 darker than
// its left neighbour), kForcedWhite (at or above the white level, or much
// brighter than its left neighbour), or for the pixels between, four bits:
// the 3 x 3 gradient sum reaches C, it reaches C/4, the Laplacian is >= 0,
// the pixel is brighter than its left neighbour by the flat-zone step.
enum : uint8_t {
  kStrong = 1,
  kWeak = 2,
  kLaplaceBlack = 4,
  kBrighter = 8,
  kForcedBlack = 16,
  kForcedWhite = 17,
  kCodes = 18,
  kStates = 9,
};

// Entry at [32 * state + code]: 32 times the next state (the start of its
// row of entries) plus the pixel's class in bit 0 (1 black).
struct WalkTable {
  uint16_t next[kStates * 32];
};

constexpr WalkTable MakeWalkTable() {
  WalkTable t{};
  for (int32_t s = 0; s < kStates; ++s) {
    const bool black_run = s > 0;
    const int32_t longer = black_run ? std::min(s + 1, 8) : 1;  // one more black pixel
    for (int32_t c = 0; c < kCodes; ++c) {
      bool black;
      int32_t next;
      if (c == kForcedBlack) {
        black = true;
        next = longer;
      } else if (c == kForcedWhite) {
        black = false;
        next = 0;
      } else if ((c & kStrong) || (black_run && (c & kWeak))) {
        // Edge zone; a black pixel here restarts the run counter at 1.
        black = (c & kLaplaceBlack) != 0;
        next = black ? 1 : 0;
      } else if (!black_run) {
        black = false;
        next = 0;
      } else if (s < 8) {
        black = true;
        next = longer;
      } else {
        black = (c & kBrighter) != 0;
        next = black ? 8 : 0;
      }
      t.next[32 * s + c] = static_cast<uint16_t>(32 * next + (black ? 1 : 0));
    }
  }
  return t;
}
constexpr WalkTable kWalkTable = MakeWalkTable();

// The walk of one row (columns 2 .. walk_end - 1) into its output row:
// output pixel x + 2 is the class of column x; the first four output pixels
// are white. code_at(x) is the code of column x; forced holds the codes'
// forced part a byte a column (a forced code is the whole code). Eight
// pixels that are all forced white (or all forced black) leave the same
// state whatever came before, so such a byte of the output needs no walk;
// paper is mostly forced white.
template <typename CodeAt>
inline void WalkCodes(const uint8_t* forced, int32_t walk_end, uint8_t* out, CodeAt code_at) {
  uint32_t at = 0;  // 32 x the state
  auto step = [&](int32_t x) -> uint32_t {
    const uint32_t e = kWalkTable.next[at + code_at(x)];
    at = e & ~31u;
    return e & 1u;
  };
  uint8_t* o = out;
  uint32_t acc = 0;
  int32_t bits = 4;
  int32_t x = 2;
  for (; x < walk_end && bits < 8; ++x, ++bits) acc = (acc << 1) | step(x);
  if (bits == 8) {
    *o++ = static_cast<uint8_t>(acc);
    acc = 0;
    bits = 0;
  }
  constexpr uint64_t kAllForcedWhite = 0x0101010101010101ull * kForcedWhite;
  constexpr uint64_t kAllForcedBlack = 0x0101010101010101ull * kForcedBlack;
  for (; x + 8 <= walk_end; x += 8) {
    uint64_t eight;
    std::memcpy(&eight, forced + x, 8);
    if (eight == kAllForcedWhite) {
      *o++ = 0;
      at = 0;
    } else if (eight == kAllForcedBlack) {
      *o++ = 0xFF;
      at = 32 * 8;
    } else {
      uint32_t byte = 0;
      for (int32_t i = 0; i < 8; ++i) byte = (byte << 1) | step(x + i);
      *o++ = static_cast<uint8_t>(byte);
    }
  }
  for (; x < walk_end; ++x, ++bits) acc = (acc << 1) | step(x);
  if (bits > 0) *o = static_cast<uint8_t>(acc << (8 - bits));
}

// The walk of one row of the codes Classify makes.
inline void WalkRow(const uint8_t* code, int32_t walk_end, uint8_t* out) {
  WalkCodes(code, walk_end, out, [code](int32_t x) { return code[x]; });
}

// One row of the gradient map, source row r (values; kFour: nibbles, the
// gradient on their 8-bit scale), columns 1 .. g_end - 1, into its slot g,
// the per-column 3-row sums cs taking it in place of the row the slot held.
template <bool kFour>
inline void GradientRow(const uint8_t* r, ptrdiff_t stride, int32_t g_end, uint8_t* __restrict g,
                        uint16_t* __restrict cs) {
  constexpr int32_t kScale = kFour ? 16 : 1;
  const uint8_t* up = r - stride;
  const uint8_t* down = r + stride;
  for (int32_t x = 1; x < g_end; ++x) {
    const int32_t dx = std::abs(static_cast<int32_t>(r[x - 1]) - r[x + 1]);
    const int32_t dy = std::abs(static_cast<int32_t>(up[x]) - down[x]);
    const int32_t v = std::min((dx + dy) * kScale, 255);
    cs[x] = static_cast<uint16_t>(cs[x] + v - g[x]);
    g[x] = static_cast<uint8_t>(v);
  }
}

// The gradient map and the classification, for source values
// in plane (stride w), the output's columns counted from source column
// `left`. kFour: the values are nibbles; the gradient is on their 8-bit
// scale. Only the gradient rows the 3 x 3 sums read are kept: three rows in
// turn, with the per-column 3-row sums kept running as rows come and go.
template <bool kFour>
void Classify(const uint8_t* plane, int32_t w, int32_t h, int32_t left, int32_t out_w, Levels lv,
              int32_t contrast, Work* work, int32_t out_bpr) {
  constexpr int32_t kWhiteJump = kFour ? 4 : 64;  // v >= p + this: white
  constexpr int32_t kFlatJump = kFour ? 3 : 32;   // flat zone after a long black run
  const uint8_t* base = plane + left;
  const ptrdiff_t stride = w;
  // Gradient columns 1 .. out_w - 2 (relative to `left`) are the ones the
  // 3 x 3 sums of the walk read; the walk covers columns 2 .. out_w - 3.
  const int32_t g_end = out_w - 1;
  const int32_t walk_end = out_w - 2;  // exclusive
  const int32_t quarter = contrast / 4;
  const int32_t black_level = lv.black;
  const int32_t white_level = lv.white;
  uint16_t* col = work->column;
  uint8_t* code = work->code;
  // Gradient row y into its slot, the column sums taking it in place of the
  // row three above it (zero before the first rows).
  auto gradient_row = [&](int32_t y) { GradientRow<kFour>(base + y * stride, stride, g_end, work->grad[y % 3], col); };
  if (h >= 3) {
    gradient_row(1);
    gradient_row(2);
  }
  for (int32_t y = 2; y <= h - 3; ++y) {
    gradient_row(y + 1);
    uint8_t* out = work->bitmap + static_cast<size_t>(y - 2) * out_bpr;
    if (walk_end <= 2) continue;  // a page of 4 columns or fewer: all white
    const uint8_t* r = base + y * stride;
    const uint8_t* up2 = r - 2 * stride;
    const uint8_t* down2 = r + 2 * stride;
    // The codes of the row; the first pixel is its own left neighbour.
    // Branch-free: the classes of neighbouring pixels are unrelated, so
    // branches here would be mispredicted about as often as not.
    auto code_of = [&](int32_t x, int32_t v, int32_t p) -> uint8_t {
      const int32_t forced_black = (v <= black_level) | (!kFour & (v + 96 <= p));
      const int32_t forced_white = (v >= white_level) | (v >= p + kWhiteJump);
      const int32_t s9 = col[x - 1] + col[x] + col[x + 1];
      const int32_t lp = up2[x] + down2[x] + r[x - 2] + r[x + 2] - 4 * v;
      const int32_t mid = (s9 >= contrast) * kStrong | (s9 >= quarter) * kWeak | (lp >= 0) * kLaplaceBlack |
                          (v >= p + kFlatJump) * kBrighter;
      // forced black: 16; else forced white: 17; else mid.
      const int32_t forced = forced_black | forced_white;
      const int32_t fixed = kForcedBlack + (forced_black ^ 1);
      return static_cast<uint8_t>(mid + forced * (fixed - mid));
    };
    code[2] = code_of(2, r[2], r[2]);
    for (int32_t x = 3; x < walk_end; ++x) code[x] = code_of(x, r[x], r[x - 1]);
    WalkRow(code, walk_end, out);
  }
}

inline bool BitAt(const uint8_t* row, int32_t l) { return (row[l >> 3] >> (7 - (l & 7))) & 1; }
inline void SetBit(uint8_t* row, int32_t l) { row[l >> 3] |= static_cast<uint8_t>(0x80 >> (l & 7)); }

int64_t CountBlack(const uint8_t* bytes, size_t size) {
  int64_t black = 0;
  for (size_t i = 0; i < size; ++i) black += std::popcount(bytes[i]);
  return black;
}

// Density retry: while the page is less than 1/32 black, raise the black level by
// 16 and mark the white pixels whose source is at or below it, in the side
// bands and the top band (from the fourth pass on also the interior, with
// the level less 48). Every area stops short of column out_w - 2.
void DensityRetry(const uint8_t* plane, int32_t w, int32_t left, int32_t out_w, int32_t out_h,
                  int32_t black_level, uint8_t* bitmap, int32_t out_bpr) {
  const int64_t total = static_cast<int64_t>(out_h) * out_bpr * 8;
  int64_t black = CountBlack(bitmap, static_cast<size_t>(out_h) * out_bpr);
  const int32_t col_end = out_w - 2;  // exclusive bound of every area
  auto mark = [&](int32_t k0, int32_t k1, int32_t l0, int32_t l1, int32_t level) {
    l1 = std::min(l1, col_end);
    for (int32_t k = k0; k < k1; ++k) {
      uint8_t* row = bitmap + static_cast<size_t>(k) * out_bpr;
      const uint8_t* src = plane + static_cast<size_t>(k + 2) * w + left - 2;
      for (int32_t l = std::max(l0, 0); l < l1; ++l) {
        if (!BitAt(row, l) && src[l] <= level) {
          SetBit(row, l);
          ++black;
        }
      }
    }
  };
  for (int32_t m = 0; m < 8 && black * 32 < total && black_level < 200; ++m) {
    if (LogLevel() >= 2)
      LogPrintf("Density Low!! %8d, Total %8d, Percent %2d, BlackThreshold %d", static_cast<int>(black),
                static_cast<int>(total), static_cast<int>(total > 0 ? black * 100 / total : 0), black_level);
    black_level += 16;
    mark(0, out_h - 2, 2, 50, black_level);
    mark(0, out_h - 2, out_w - 50, out_w - 2, black_level);
    mark(0, std::min(50, out_h), 50, out_w - 50, black_level);
    if (m >= 3 && black * 32 < total) mark(50, out_h - 2, 50, out_w - 50, black_level - 48);
  }
  StoreImageDensity(static_cast<int32_t>(black), static_cast<int32_t>(total));
}

// The black share of the inner area (rows 48 to H - 33, 48 pixels
// left out at each side).
void InnerDensity(const uint8_t* bitmap, int32_t out_h, int32_t out_bpr) {
  int64_t total = 0;
  int64_t black = 0;
  const int32_t per_row = std::max(out_bpr * 8 - 96, 0);
  for (int32_t k = 48; k <= out_h - 33; ++k) {
    total += per_row;
    const uint8_t* row = bitmap + static_cast<size_t>(k) * out_bpr;
    if (out_bpr - 7 >= 6) black += CountBlack(row + 6, static_cast<size_t>(out_bpr - 7 - 6 + 1));
  }
  StoreImageDensity(static_cast<int32_t>(black), static_cast<int32_t>(total));
  if (LogLevel() >= 1 && total > 0)
    LogPrintf("Density On %8d, Total %8d, Percent %2d", static_cast<int>(black), static_cast<int>(total),
              static_cast<int>(black * 100 / total));
}

}  // namespace

namespace {

void LogCall(const ImageRecord* source, const char* output_name, int32_t contrast, int32_t flags) {
  if (LogLevel() < 1) return;
  LogPrintf("funcConvGrayImageEdgeDetectBWEX(%s, %d, %d [%x])", output_name ? output_name : "(null)", contrast,
            flags, static_cast<unsigned>(flags));
  if (source != nullptr)
    LogPrintf("Edge Image %d by %d by %d by %d", source->width, source->height, source->bits, source->resolution);
}

// The sources the binariser takes: 0, or -552.
int32_t Admit(const ImageRecord* source, const BinariserSettings& settings) {
  if (source == nullptr) return VEXA_ERR_BAD_VALUE;
  const int32_t bits = source->bits;
  if (bits != 4 && bits != 8 && bits != 24) return VEXA_ERR_BAD_VALUE;
  const int32_t w = source->width;
  const int32_t h = source->height;
  if (w <= 0) return VEXA_ERR_BAD_VALUE;
  const int32_t family = settings.scanner_type;
  if (family != 150 && family != 160 && family != 166 && family != 910) {
    int32_t max_w = 2048, max_h = 940;
    if (settings.resolution == 5) max_w = 6144, max_h = 2580;
    else if (settings.resolution == 4) max_w = 3072, max_h = 1500;
    if (w > max_w || h > max_h) return VEXA_ERR_BAD_VALUE;
  }
  if (h < 108) return VEXA_ERR_BAD_VALUE;
  return 0;
}

void LogLevels(int32_t flags, Levels levels) {
  if (LogLevel() < 1) return;
  if (!(flags & kEdgeLevelsFromHistogram)) LogMessage("Edge levels flag missing: levels taken from the histogram");
  LogPrintf("iAutoThreshold => %d, iWhiteThreshold %d", levels.black, levels.white);
}

// The steps after the classification, on the bitmap, and the output.
int32_t FinishBitmap(BitonalTarget& target, const uint8_t* plane, bool four, int32_t w, int32_t left, int32_t out_w,
                     int32_t out_h, int32_t out_bpr, Levels levels, int32_t flags, uint8_t* bitmap,
                     int32_t resolution) {
  // Pixel tips.
  if (flags & kEdgeClearTips) funcClearPixelTips(bitmap, out_bpr, 1, out_h - 1, 1, out_w - 1);
  // Density retry, on 8-bit values only.
  if ((flags & kEdgeDensityRetry) && !four) DensityRetry(plane, w, left, out_w, out_h, levels.black, bitmap, out_bpr);
  // Smoothing.
  if (flags & kEdgeSmooth) funcSmoothBitonal(bitmap, out_bpr, 2, out_h - 2, 2, out_w - 2);
  // The output.
  const int32_t result = target.Finish(bitmap, out_w, out_h, resolution);
  // Inner density, measured on the rows delivered.
  if (flags & kEdgeInnerDensity) InnerDensity(bitmap, out_h, out_bpr);
  return result;
}

// The 4-bit values of a source as one nibble per byte.
void Unpack(const ImageRecord* gray, uint8_t* plane) {
  const int32_t w = gray->width, h = gray->height;
  const uint8_t* rows = ImageRecordRowsConst(gray);
  const size_t bpr = ImageRowBytes(w, 4);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = rows + static_cast<size_t>(y) * bpr;
    uint8_t* dst = plane + static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) dst[x] = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
  }
}

}  // namespace

int32_t EdgeDetectBinarise(const ImageRecord* source, const char* output_name, int32_t contrast,
                           int32_t flags, ImageRecord* output, const BinariserSettings& settings) {
  LogCall(source, output_name, contrast, flags);
  // Admission.
  if (const int32_t rc = Admit(source, settings)) return rc;
  const int32_t bits = source->bits;
  const int32_t w = source->width;
  const int32_t h = source->height;

  // A colour page becomes 8-bit gray.
  std::unique_ptr<uint8_t[]> gray_block;
  const ImageRecord* gray = source;
  if (bits == 24) {
    gray_block.reset(new (std::nothrow) uint8_t[8 + static_cast<size_t>(w) * static_cast<size_t>(h)]);
    if (!gray_block) return VEXA_ERR_NO_MEMORY;
    auto* rec = reinterpret_cast<ImageRecord*>(gray_block.get());
    ConvColorToGray(source, rec, 8, 0);
    gray = rec;
  }
  const bool four = gray->bits == 4;

  // Dark side margins.
  int32_t left = 0, right = 0;
  if (flags & kEdgeTrimMargins) TrimMargins(gray, settings.crop_threshold, &left, &right);
  const int32_t out_w = w - left - right;
  const int32_t out_h = h - 4;
  const int32_t out_bpr = (out_w + 7) / 8;

  // The output target, before the work memory: a bad target fails first.
  BitonalTarget target;
  if (const int32_t rc = target.Open(output, output_name, out_w, source->resolution))
    return rc;

  // The work memory, once.
  Work work;
  if (!AllocateWork(&work, w, h, four, out_w, static_cast<size_t>(out_bpr) * static_cast<size_t>(out_h)))
    return VEXA_ERR_NO_MEMORY;

  // Black and white levels. Without flag 0x2 no levels would be
  // chosen at all; the classification needs them, so they are chosen anyway.
  int32_t hist[16] = {};
  funcGetHistogram(gray, 2, hist);
  const Levels levels = ChooseEdgeLevels(hist, flags, four);
  LogLevels(flags, levels);

  // Gradients and classes.
  const uint8_t* plane = ImageRecordRowsConst(gray);
  if (four) {
    Unpack(gray, work.plane);
    Classify<true>(work.plane, w, h, left, out_w, levels, contrast, &work, out_bpr);
  } else {
    Classify<false>(plane, w, h, left, out_w, levels, contrast, &work, out_bpr);
  }
  return FinishBitmap(target, plane, four, w, left, out_w, out_h, out_bpr, levels, flags, work.bitmap,
                      source->resolution);
}

// ---------------------------------------------------------------------------
// A series of contrasts on one source.

namespace {

// The contrast-free codes of columns from .. to - 1 of a row r (up2, down2
// two rows above and below), the left neighbour of column x at left[x - 3]
// (r itself, or for the first column the pixel itself). In 16-bit lanes:
// the values are 0 .. 255 and the Laplacian's four neighbours sum to at
// most 1020, so that eight or sixteen pixels go at once.
template <bool kFour>
void BaseCodes(const uint8_t* __restrict r, const uint8_t* __restrict up2, const uint8_t* __restrict down2,
               int32_t from, int32_t to, int16_t black, int16_t white, const uint8_t* __restrict left,
               uint8_t* __restrict b) {
  constexpr int16_t kWhiteJump = kFour ? 4 : 64;
  constexpr int16_t kFlatJump = kFour ? 3 : 32;
  for (int32_t x = from; x < to; ++x) {
    const int16_t v = r[x], p = left[x - from];
    const int16_t sum4 = static_cast<int16_t>(up2[x] + down2[x] + r[x - 2] + r[x + 2]);
    const bool forced_black = (v <= black) | (!kFour & (static_cast<int16_t>(v + 96) <= p));
    const bool forced_white = (v >= white) | (v >= static_cast<int16_t>(p + kWhiteJump));
    const uint8_t mid = static_cast<uint8_t>((sum4 >= static_cast<int16_t>(4 * v)) * kLaplaceBlack |
                                             (v >= static_cast<int16_t>(p + kFlatJump)) * kBrighter);
    const uint8_t fixed = forced_black ? uint8_t{kForcedBlack} : uint8_t{kForcedWhite};
    b[x] = (forced_black | forced_white) ? fixed : mid;
  }
}

// What Classify computes for every pixel of the walk that does not depend
// on the contrast: the 3 x 3 gradient sum (sums) and the code without the
// kStrong and kWeak bits (base; the forced codes whole). Rows of out_w
// entries, row k for source row k + 2, entries 2 .. out_w - 3 filled.
template <bool kFour>
void PrepareCodes(const uint8_t* plane, int32_t w, int32_t h, int32_t left, int32_t out_w, Levels lv,
                  uint8_t* grad_block, uint16_t* col, uint16_t* sums, uint8_t* base) {
  const uint8_t* src = plane + left;
  const ptrdiff_t stride = w;
  const int32_t g_end = out_w - 1;
  const int32_t walk_end = out_w - 2;
  const int32_t black_level = lv.black;
  const int32_t white_level = lv.white;
  const size_t row = static_cast<size_t>(out_w) + 8;
  uint8_t* grad[3] = {grad_block, grad_block + row, grad_block + 2 * row};
  auto gradient_row = [&](int32_t y) { GradientRow<kFour>(src + y * stride, stride, g_end, grad[y % 3], col); };
  if (h >= 3) {
    gradient_row(1);
    gradient_row(2);
  }
  for (int32_t y = 2; y <= h - 3; ++y) {
    gradient_row(y + 1);
    if (walk_end <= 2) continue;
    const uint8_t* r = src + y * stride;
    const uint8_t* up2 = r - 2 * stride;
    const uint8_t* down2 = r + 2 * stride;
    uint16_t* __restrict s = sums + static_cast<size_t>(y - 2) * out_w;
    uint8_t* __restrict b = base + static_cast<size_t>(y - 2) * out_w;
    const int16_t black16 = static_cast<int16_t>(std::clamp(black_level, -1, 256));
    const int16_t white16 = static_cast<int16_t>(std::clamp(white_level, -1, 256));
    // Column 2 is its own left neighbour.
    BaseCodes<kFour>(r, up2, down2, 2, 3, black16, white16, r + 2, b);
    BaseCodes<kFour>(r, up2, down2, 3, walk_end, black16, white16, r + 2, b);
    for (int32_t x = 2; x < walk_end; ++x) s[x] = static_cast<uint16_t>(col[x - 1] + col[x] + col[x + 1]);
  }
}

// The walk of one row at a contrast from its prepared entries, as WalkRow
// walks the codes Classify makes: a pixel's code is its base when forced,
// else the base with the kStrong and kWeak bits of its sum. Eight pixels
// whose bases are all forced white (or black) are one output byte without
// their codes; the rest are coded as the walk reaches them.
void WalkPreparedRow(const uint16_t* __restrict sums, const uint8_t* __restrict base, int32_t walk_end,
                     uint16_t strong, uint16_t weak, uint8_t* out) {
  WalkCodes(base, walk_end, out, [sums, base, strong, weak](int32_t x) -> uint8_t {
    const uint8_t b = base[x];
    return b >= kForcedBlack ? b
                             : static_cast<uint8_t>(b | (sums[x] >= strong) * kStrong | (sums[x] >= weak) * kWeak);
  });
}

}  // namespace

struct EdgeDetectSeries::Prepared {
  // The call it was taken for.
  const ImageRecord* source = nullptr;
  int32_t width = 0, height = 0, bits = 0, resolution = 0, flags = 0;
  BinariserSettings settings;
  // Taken before the target opens, as EdgeDetectBinarise takes it.
  std::unique_ptr<uint8_t[]> gray_block;
  const ImageRecord* gray = nullptr;
  bool four = false;
  int32_t left = 0, right = 0, out_w = 0, out_h = 0, out_bpr = 0;
  // Taken after the target opened.
  bool classified = false;
  Levels levels{0, 0};
  std::unique_ptr<uint8_t[]> nibbles;  // 4-bit sources: one value a byte
  const uint8_t* plane = nullptr;
  std::unique_ptr<uint16_t[]> sums;
  std::unique_ptr<uint8_t[]> base;
  std::unique_ptr<uint8_t[]> bitmap;  // the output rows
  size_t bitmap_size = 0;

  bool Same(const ImageRecord* s, int32_t f, const BinariserSettings& st) const {
    return source == s && width == s->width && height == s->height && bits == s->bits &&
           resolution == s->resolution && flags == f && settings.resolution == st.resolution &&
           settings.crop_threshold == st.crop_threshold && settings.red_filter == st.red_filter &&
           settings.scanner_type == st.scanner_type;
  }
};

EdgeDetectSeries::EdgeDetectSeries() = default;
EdgeDetectSeries::~EdgeDetectSeries() = default;

void EdgeDetectSeries::Reset() { prepared_.reset(); }

int32_t EdgeDetectSeries::Run(const ImageRecord* source, const char* output_name, int32_t contrast, int32_t flags,
                              ImageRecord* output) {
  return Run(source, output_name, contrast, flags, output, BinariserSettings::Current());
}

int32_t EdgeDetectSeries::Run(const ImageRecord* source, const char* output_name, int32_t contrast, int32_t flags,
                              ImageRecord* output, const BinariserSettings& settings) {
  LogCall(source, output_name, contrast, flags);
  if (const int32_t rc = Admit(source, settings)) {
    Reset();
    return rc;
  }
  if (!prepared_ || !prepared_->Same(source, flags, settings)) {
    Reset();
    auto p = std::make_unique<Prepared>();
    p->source = source;
    p->width = source->width;
    p->height = source->height;
    p->bits = source->bits;
    p->resolution = source->resolution;
    p->flags = flags;
    p->settings = settings;
    p->gray = source;
    if (source->bits == 24) {
      const size_t n = 8 + static_cast<size_t>(source->width) * static_cast<size_t>(source->height);
      p->gray_block.reset(new (std::nothrow) uint8_t[n]);
      if (!p->gray_block) return VEXA_ERR_NO_MEMORY;
      auto* rec = reinterpret_cast<ImageRecord*>(p->gray_block.get());
      ConvColorToGray(source, rec, 8, 0);
      p->gray = rec;
    }
    p->four = p->gray->bits == 4;
    if (flags & kEdgeTrimMargins) TrimMargins(p->gray, settings.crop_threshold, &p->left, &p->right);
    p->out_w = source->width - p->left - p->right;
    p->out_h = source->height - 4;
    p->out_bpr = (p->out_w + 7) / 8;
    prepared_ = std::move(p);
  }
  Prepared& p = *prepared_;
  const int32_t w = source->width, h = source->height;

  BitonalTarget target;
  if (const int32_t rc = target.Open(output, output_name, p.out_w, source->resolution)) return rc;

  if (!p.classified) {
    const size_t pixels = static_cast<size_t>(p.out_w) * static_cast<size_t>(p.out_h);
    const size_t row = static_cast<size_t>(p.out_w) + 8;
    p.bitmap_size = static_cast<size_t>(p.out_bpr) * static_cast<size_t>(p.out_h);
    if (p.four) p.nibbles.reset(new (std::nothrow) uint8_t[static_cast<size_t>(w) * static_cast<size_t>(h)]);
    p.sums.reset(new (std::nothrow) uint16_t[pixels]);
    p.base.reset(new (std::nothrow) uint8_t[pixels]);
    p.bitmap.reset(new (std::nothrow) uint8_t[p.bitmap_size + 16]);
    std::unique_ptr<uint8_t[]> grad(new (std::nothrow) uint8_t[3 * row]);
    std::unique_ptr<uint16_t[]> col(new (std::nothrow) uint16_t[row]);
    if ((p.four && !p.nibbles) || !p.sums || !p.base || !p.bitmap || !grad || !col) {
      Reset();
      return VEXA_ERR_NO_MEMORY;
    }
    std::memset(grad.get(), 0, 3 * row);
    std::memset(col.get(), 0, row * sizeof(uint16_t));
    int32_t hist[16] = {};
    funcGetHistogram(p.gray, 2, hist);
    p.levels = ChooseEdgeLevels(hist, flags, p.four);
    p.plane = ImageRecordRowsConst(p.gray);
    if (p.four) {
      Unpack(p.gray, p.nibbles.get());
      PrepareCodes<true>(p.nibbles.get(), w, h, p.left, p.out_w, p.levels, grad.get(), col.get(), p.sums.get(),
                         p.base.get());
    } else {
      PrepareCodes<false>(p.plane, w, h, p.left, p.out_w, p.levels, grad.get(), col.get(), p.sums.get(),
                          p.base.get());
    }
    p.classified = true;
  }
  LogLevels(flags, p.levels);

  // The classification at this contrast. The sums lie in 0 .. 3 x 765, so
  // limits clamped to 0 .. 65535 compare the same.
  const auto limit = [](int32_t c) { return static_cast<uint16_t>(std::clamp(c, 0, 65535)); };
  const uint16_t strong = limit(contrast), weak = limit(contrast / 4);
  std::memset(p.bitmap.get(), 0, p.bitmap_size);
  const int32_t walk_end = p.out_w - 2;
  if (walk_end > 2) {
    for (int32_t k = 0; k < p.out_h; ++k) {
      if (k + 2 > h - 3) break;
      const size_t at = static_cast<size_t>(k) * p.out_w;
      WalkPreparedRow(p.sums.get() + at, p.base.get() + at, walk_end, strong, weak,
                      p.bitmap.get() + static_cast<size_t>(k) * p.out_bpr);
    }
  }
  return FinishBitmap(target, p.plane, p.four, w, p.left, p.out_w, p.out_h, p.out_bpr, p.levels, flags,
                      p.bitmap.get(), source->resolution);
}

int32_t funcConvGrayImageEdgeDetectBWEX(const ImageRecord* source, const char* output_name,
                                        int32_t contrast, int32_t flags, ImageRecord* output) {
  return EdgeDetectBinarise(source, output_name, contrast, flags, output, BinariserSettings::Current());
}

int32_t EdgeDetectToFile(const ImageRecord* source, const char* output_name, int32_t contrast,
                         int32_t flags) {
  return funcConvGrayImageEdgeDetectBWEX(source, output_name, contrast, flags, nullptr);
}

}  // namespace vexa

VEXA_API int32_t GetImageDensity(int32_t* black, int32_t* total) {
  const uint64_t word = vexa::Binarisers().density.load(std::memory_order_relaxed);
  const int32_t b = static_cast<int32_t>(static_cast<uint32_t>(word >> 32));
  const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(word));
  if (black != nullptr) *black = b;
  if (total != nullptr) *total = t;
  return t > 0 ? static_cast<int32_t>(static_cast<int64_t>(b) * 100 / t) : 0;
}
