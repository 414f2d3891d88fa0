/*
 * Turns a zone given in tenths of an inch into pixels, measures its gray levels and rewrites that
 * rectangle of the bitonal front. PlanWhiteZone only reads: it clips the zone, samples a middle
 * window for the background, may move the upper and lower borders, then takes white, black and
 * threshold from a histogram. WhiteZoneAt carries out a plan marked ok in two passes, thresholding
 * against a running mean, then clearing lone black pixels. WhiteZone does the same at the
 * resolution of parameter 6.
 */
#include "pipeline/white_zone.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "vexa/params.h"

namespace vexa {
namespace {

// The 8-bit gray front as the zone reads it: rows of `width` bytes, none
// outside 0..height - 1.
struct GrayView {
  const uint8_t* rows = nullptr;
  int32_t width = 0, height = 0;
  const uint8_t* Row(int32_t y) const {
    if (y < 0 || y >= height) return nullptr;
    return rows + static_cast<size_t>(y) * static_cast<size_t>(width);
  }
};

GrayView ViewOf(const ImageRecord* gray) {
  return GrayView{ImageRecordRowsConst(gray), gray->width, gray->height};
}

const uint8_t* GrayRow(const ImageRecord* gray, int32_t y) { return ViewOf(gray).Row(y); }

// Dark pixels of row y over the window's columns (x0..x1 - 1, inside the
// row); 0 for a row outside the image.
int32_t DarkCount(const ImageRecord* gray, int32_t y, int32_t x0, int32_t x1, int32_t level) {
  const GrayView view = ViewOf(gray);
  const uint8_t* row = view.Row(y);
  if (!row) return 0;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, view.width);
  int32_t d = 0;
  for (int32_t x = x0; x < x1; ++x) d += row[x] <= level;
  return d;
}

// The border search from row `from` in steps of `step` while `inside`
// holds: the first row dark enough across the window, or -1.
template <typename Inside>
int32_t SearchBorder(const ImageRecord* gray, int32_t from, int32_t step, Inside inside, int32_t x0, int32_t x1,
                     int32_t level) {
  const int32_t width = x1 - x0;
  // Light rows charge state: fewer than 3 dark pixels add 2, fewer than 10 add 1. Once it reaches
  // 4, a row more than half dark is the border; before that more than 80 % is needed. With 64
  // columns that is 33 dark pixels against 52.
  int32_t state = 0;
  for (int32_t y = from; inside(y); y += step) {
    const int32_t d = DarkCount(gray, y, x0, x1, level);
    if (state < 4 && d < 3) {
      state += 2;
    } else if (state < 4 && d < 10) {
      state += 1;
    } else if (state >= 4 ? d > width / 2 : d > width * 8 / 10) {
      return y;
    }
  }
  return -1;
}

}  // namespace

int32_t WhiteZoneThreshold(int32_t white, int32_t black) {
  return white - black < 64 ? white - 4 : (3 * white + black) / 4;
}

WhiteZonePlan PlanWhiteZone(const ImageRecord* gray, const ImageRecord* bitonal, int32_t left, int32_t top,
                            int32_t right, int32_t bottom, int32_t options, int32_t resolution_code) {
  WhiteZonePlan p;
  int32_t scale = 0;
  if (resolution_code == 1) scale = 20;
  else if (resolution_code == 4) scale = 30;
  else return p;
  if (!gray || !bitonal || bitonal->bits != 1 || gray->bits != 8) return p;
  // The gray front must cover every pixel the zone reads.
  const int32_t w = std::min<int32_t>(bitonal->width, gray->width);
  const int32_t h = std::min<int32_t>(bitonal->height, gray->height);
  if (w <= 0 || h <= 0) return p;
  // The products are 64-bit so that large arguments cannot overflow before the range checks.
  int64_t l = int64_t{left} * scale, t = int64_t{top} * scale, r = int64_t{right} * scale, b = int64_t{bottom} * scale;
  if (l < 0 || l > w - 1 || r <= l) return p;
  if (t < 0 || t > h || b <= t) return p;
  r = std::min<int64_t>(r, w);
  b = std::min<int64_t>(b, h);
  p.left = static_cast<int32_t>(l);
  p.top = static_cast<int32_t>(t);
  p.right = static_cast<int32_t>(r);
  p.bottom = static_cast<int32_t>(b);

  // The sample window and the background level.
  if (p.right - p.left >= 64) {
    // A wide zone gives its middle 64 columns, 200 to 400 giving 268 to 332; a narrow one loses 8
    // at each side, which leaves none of 16 or fewer.
    p.sampleLeft = (p.left + p.right) / 2 - 32;
    p.sampleRight = p.sampleLeft + 64;
  } else {
    p.sampleLeft = p.left + 8;
    p.sampleRight = p.right - 8;
  }
  p.sampleTop = (3 * p.top + p.bottom) / 4;
  p.sampleBottom = (p.top + 3 * p.bottom) / 4;
  p.sampleLeft = std::max(p.sampleLeft, p.left);
  p.sampleRight = std::min(p.sampleRight, p.right);
  p.sampleTop = std::max(p.sampleTop, p.top);
  p.sampleBottom = std::min(p.sampleBottom, p.bottom);
  int64_t sum = 0, count = 0;
  for (int32_t y = p.sampleTop; y < p.sampleBottom; ++y) {
    const uint8_t* row = GrayRow(gray, y);
    if (!row) continue;
    for (int32_t x = p.sampleLeft; x < p.sampleRight; ++x) sum += row[x], ++count;
  }
  p.background = count > 0 ? static_cast<int32_t>((count / 2 + sum) / count) : 0;

  // The border search starts from the window's top and bottom rows: a
  // window without rows or columns has none (a zone of one or two rows
  // would start the downward search above the zone, at row -1 on the
  // image's first row).
  if ((options & 0x1) && p.sampleRight > p.sampleLeft && p.sampleBottom > p.sampleTop) {
    // Pixels at or below level count as dark. A background from 32 to 200 is itself the level;
    // outside that range 200 is used, so paper at 230 does not count.
    const int32_t level = (p.background < 32 || p.background > 200) ? 200 : p.background;
    const int32_t new_top = SearchBorder(
        gray, p.sampleTop, -1, [&](int32_t y) { return y > p.top; }, p.sampleLeft, p.sampleRight, level);
    const int32_t new_bottom = SearchBorder(
        gray, p.sampleBottom - 1, 1, [&](int32_t y) { return y < p.bottom; }, p.sampleLeft, p.sampleRight, level);
    // Without a find the border stays. A row found below is left out, as bottom is exclusive,
    // while one found above becomes the first row.
    if (new_top >= 0) p.top = new_top;
    if (new_bottom >= 0) p.bottom = new_bottom;
  }

  // The inner zone's histogram.
  const int32_t mh = std::min(32, (p.bottom - p.top) / 4), mw = std::min(32, (p.right - p.left) / 4);
  int64_t hist[256] = {};
  sum = 0;
  int64_t n = 0;
  int32_t highest = 0;
  for (int32_t y = p.top + mh; y < p.bottom - mh; ++y) {
    const uint8_t* row = GrayRow(gray, y);
    if (!row) continue;
    for (int32_t x = p.left + mw; x < p.right - mw; ++x) {
      ++hist[row[x]];
      sum += row[x];
      ++n;
      highest = std::max<int32_t>(highest, row[x]);
    }
  }
  p.pixels = static_cast<int32_t>(n);
  p.mean = n > 0 ? static_cast<int32_t>((n / 2 + sum) / n) : 0;
  for (int32_t v = 0; v < 256; ++v)
    if (hist[v] > hist[p.peak]) p.peak = v;

  // The white level: past the brightest 5 %, then down the slope to its
  // foot (never below level 0).
  int32_t white = highest;
  if (n > 0) {
    int64_t rest = n / 20;
    // With 1000 pixels rest starts at 50. Once it is used up, white still moves down while the
    // next lower level holds more pixels; white > 0 keeps hist[white - 1] inside the array.
    while (white > 0 && (rest > 0 || hist[white - 1] > hist[white])) {
      rest -= hist[white];
      --white;
    }
  }
  // The last line overrules the chain: a peak at or above the mean becomes white. With a peak
  // below the mean the chain decides, so peak 100, mean 180 and white 245 give 180.
  const int32_t peak = p.peak, mean = p.mean;
  if (peak >= 240 && white >= 240) white = 240;
  else if (peak < 240 && white >= 240) white = peak > mean ? peak : mean;
  else if (peak < 240 && white < 240 && 2 * hist[peak] > 3 * hist[white]) white = peak > mean ? peak : mean;
  if (peak >= mean) white = peak;

  // The black level: the first 2 % from level 0, below the white level.
  int32_t black = 0;
  // black ends one above the level that fills the 2 %, 126 when that level is 125. The limits come
  // afterwards, so black may end above white, as 64 against 0 in an all-black zone.
  int64_t dark = 0;
  while (dark < n / 50 && black < white) dark += hist[black++];
  if (black < 64) black = 64;
  if (white > 240) white = 240;
  p.white = white;
  p.black = black;
  p.threshold = WhiteZoneThreshold(white, black);

  // Whole bytes and blocks of eight rows.
  p.left &= ~7;
  p.top &= ~7;
  // Columns 220 to 300 widen to 216 to 304, but right stops at the last full byte within both
  // images, so the rows can be copied as whole bytes.
  p.right = std::min((p.right + 7) & ~7, w & ~7);
  p.bottom = std::min((p.bottom + 7) & ~7, h);
  p.ok = p.right > p.left && p.bottom > p.top;
  return p;
}

int32_t WhiteZone(const ImageRecord* gray, ImageRecord* bitonal, int32_t left, int32_t top, int32_t right,
                  int32_t bottom, int32_t contrast, int32_t options) {
  if (LogLevel() >= 2)
    LogPrintf("WhiteZone 10th Left %d, Top %d, Right %d, Bottom %d, Contrast %d, Options %d", left, top, right,
              bottom, contrast, options);
  return WhiteZoneAt(gray, bitonal, left, top, right, bottom, contrast, options, VEXAGetParam(6));
}

int32_t WhiteZoneAt(const ImageRecord* gray, ImageRecord* bitonal, int32_t left, int32_t top, int32_t right,
                    int32_t bottom, int32_t contrast, int32_t options, int32_t resolution_code) {
  const WhiteZonePlan p = PlanWhiteZone(gray, bitonal, left, top, right, bottom, options, resolution_code);
  if (!p.ok) return 0;
  uint8_t table[256];
  for (int32_t v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(v < p.black ? p.black : v >= p.white ? p.white : v);

  const size_t stride = (static_cast<size_t>(bitonal->width) + 7) / 8;
  uint8_t* bits = ImageRecordRows(bitonal);
  const int32_t zone_width = p.right - p.left;
  std::vector<uint8_t> row_bits(static_cast<size_t>(zone_width / 8));
  // a holds 32 times the running mean and starts at the threshold. From 196, a pixel of 240 makes
  // it 6272 - 196 + 240 = 6316, a mean of 197. It carries over between rows, and reversing
  // direction each row keeps it next to the pixels just read.
  int32_t a = p.threshold * 32;
  for (int32_t y = p.top; y < p.bottom; ++y) {
    std::fill(row_bits.begin(), row_bits.end(), 0);
    const uint8_t* row = GrayRow(gray, y);
    if (!row) break;
    const bool forward = ((y - p.top) % 2) == 0;
    for (int32_t k = 0; k < zone_width; ++k) {
      const int32_t i = forward ? k : zone_width - 1 - k;
      const int32_t v = table[row[p.left + i]];
      const int32_t m = a / 32;
      a = a - m + v;
      // m is the mean before this pixel. At threshold 196 and contrast 8, a value of 180 above the
      // black level turns black against a mean of 196 but not against 185.
      if (v <= p.black || (v <= p.threshold && v + contrast <= m))
        row_bits[static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    std::memcpy(bits + static_cast<size_t>(y) * stride + static_cast<size_t>(p.left / 8), row_bits.data(),
                row_bits.size());
  }

  auto black_at = [&](int32_t x, int32_t y) {
    return (bits[static_cast<size_t>(y) * stride + static_cast<size_t>(x / 8)] & (0x80 >> (x % 8))) != 0;
  };
  // The zone's outermost pixels are not tested, so the eight neighbours stay inside it. Clearing
  // in place does not depend on the order, as a cleared pixel has no black neighbour to affect.
  for (int32_t y = p.top + 1; y <= p.bottom - 2; ++y)
    for (int32_t x = p.left + 1; x <= p.right - 2; ++x) {
      if (!black_at(x, y)) continue;
      bool alone = true;
      for (int32_t dy = -1; dy <= 1 && alone; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
          if ((dx || dy) && black_at(x + dx, y + dy)) {
            alone = false;
            break;
          }
      if (alone) bits[static_cast<size_t>(y) * stride + static_cast<size_t>(x / 8)] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
    }
  return 0;
}

}  // namespace vexa
