#include "device/sheet/lt165m_align.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "core/callback_table.h"
#include "core/scanner_state.h"
#include "device/sheet/sheet_geometry.h"

namespace vexa {
namespace {

constexpr int kColumns = 16;

// A light pixel: 8 bits at least 64; 24 bits a luminance sum of at least 64.
bool Light(const uint8_t* rows, int32_t width, int32_t bits, int32_t x, int32_t y) {
  if (bits == 8) return rows[static_cast<size_t>(y) * width + x] >= 64;
  const uint8_t* p = rows + (static_cast<size_t>(y) * width + x) * 3;
  const LumaTables& t = LumaByteTables();
  return t.red[p[0]] + t.green[p[1]] + t.blue[p[2]] >= 64;
}

void Debug(const char* text) { funcDebugMessage(text); }

}  // namespace

int32_t LT165MAlignVertical(ImageRecord* record) {
  if (record == nullptr) return 0;
  const int32_t bits = record->bits, W = record->width, H = record->height;
  const int32_t family = CurrentScannerType();
  char line[160];
  std::snprintf(line, sizeof line, "iBits %d, iScannerType %d, iWidth %d, iHeight %d", bits, family, W, H);
  Debug(line);
  if (family != kLT165M || W < H || W < 1000 || H < 200 || (bits != 8 && bits != 24)) return 0;
  uint8_t* rows = ImageRecordRows(record);

  // The document's top and bottom edge in 16 columns: the first pair of
  // light pixels from each end. A column without such a pair (its walk
  // reaches the border) takes no part in the vote or the alignment.
  std::array<int32_t, kColumns> xs{}, tops{}, bottoms{};
  std::array<bool, kColumns> found{};
  for (int c = 0; c < kColumns; ++c) {
    const int32_t x = W / 10 + (W / 10 / 2) * c;
    xs[c] = x;
    int32_t top = 0;
    while (top + 1 < H && !(Light(rows, W, bits, x, top) && Light(rows, W, bits, x, top + 1))) ++top;
    int32_t bottom = H - 1;
    while (bottom - 1 >= 0 && !(Light(rows, W, bits, x, bottom) && Light(rows, W, bits, x, bottom - 1))) --bottom;
    found[c] = top + 1 < H && bottom - 1 >= 0;
    tops[c] = found[c] ? top : -1;
    bottoms[c] = found[c] ? bottom : -1;
    std::snprintf(line, sizeof line, "i %2d (col %4d), iTop %4d, iBottom %4d, Diff %4d", c, x, tops[c], bottoms[c],
                  bottoms[c] - tops[c]);
    Debug(line);
  }

  // The document height: the height most other columns agree with (within
  // 3 rows); ties keep the earlier column.
  auto counts = [&](int c) { return found[c] && tops[c] > 0 && bottoms[c] < H - 2; };
  int32_t max_count = 0, doc_height = 0;
  for (int c = 0; c < kColumns; ++c) {
    if (!counts(c)) continue;
    const int32_t height = bottoms[c] - tops[c];
    int32_t count = 1;
    for (int d = c + 1; d < kColumns; ++d)
      if (counts(d) && std::abs(bottoms[d] - tops[d] - height) < 4) ++count;
    if (count > max_count) {
      max_count = count;
      doc_height = height;
    }
  }
  std::snprintf(line, sizeof line, "iMaxCount %d, iDocHeight %d", max_count, doc_height);
  Debug(line);
  const int32_t D = doc_height;
  if (max_count < 5 || H - D >= 100 || D >= H || D <= 0) return 0;

  // The top edge as a polyline through the agreeing columns, ending at the
  // right border.
  std::array<int32_t, kColumns + 1> px{}, pt{};
  int n = 0;
  for (int c = 0; c < kColumns; ++c) {
    if (!found[c]) continue;
    if (!(std::abs(bottoms[c] - tops[c] - D) < 4 || tops[c] == 0)) continue;
    int32_t top = tops[c];
    if (top + D > H) {
      std::snprintf(line, sizeof line, "Adjusting %d,%d to %d,%d", xs[c], top, xs[c], H - D);
      Debug(line);
      top = H - D;
    }
    px[n] = xs[c];
    pt[n] = top;
    std::snprintf(line, sizeof line, "adding %d,%d  i %d, j %d", px[n], pt[n], c, n);
    Debug(line);
    ++n;
  }
  px[n] = W;
  pt[n] = n > 0 ? pt[n - 1] : 0;
  std::snprintf(line, sizeof line, "adding %d,%d  i %d, j %d", px[n], pt[n], kColumns, n);
  Debug(line);
  ++n;

  // Each pixel column moves up by the polyline's top at its x.
  const size_t bpp = static_cast<size_t>(bits / 8);
  int seg = 0;
  for (int32_t x = 0; x < W; ++x) {
    int32_t shift;
    if (x <= px[0]) {
      shift = pt[0];
    } else {
      while (seg + 1 < n - 1 && x >= px[seg + 1]) ++seg;
      const int32_t span = px[seg + 1] - px[seg];
      shift = span > 0 ? pt[seg] + (x - px[seg]) * (pt[seg + 1] - pt[seg]) / span : pt[seg];
    }
    shift = std::clamp(shift, 0, H - D);
    if (shift <= 0) continue;
    for (int32_t y = 0; y < D; ++y) {
      uint8_t* to = rows + (static_cast<size_t>(y) * W + x) * bpp;
      const uint8_t* from = rows + (static_cast<size_t>(y + shift) * W + x) * bpp;
      for (size_t b = 0; b < bpp; ++b) to[b] = from[b];
    }
  }
  record->height = static_cast<int16_t>(D);
  return 0;
}

}  // namespace vexa
