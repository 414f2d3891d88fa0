/*
 * Measures the scan quality of a one-bit page in which set bits are black and the scanner
 * background around the paper also reads as black. TestIQADocument drives the work: the bits of
 * its test word choose the checks, each check writes its result to a fixed status slot, and failed
 * checks are collected in the returned mask. All checks share one IQAImage. Cropping and speckle
 * cleaning run first and change its pixels and geometry in place, so later checks measure the
 * altered page. A skew found by VerifySkew is confirmed or dropped by IQAFindShortLines before it
 * counts. At the end the image is handed to IQASaveCleaned.
 */
#include "pipeline/iqa/iqa_driver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/params.h"
#include "pipeline/iqa/iqa_state.h"
#include "pipeline/iqa/iqa_tests.h"

namespace vexa {
namespace {

inline bool Black(const IQAImage& img, int32_t x, int32_t y) { return IQAPixel(img, x, y); }

// Both ends are inclusive, so 190 to 210 counts as 200 dpi. The nominal values used here lie far
// enough apart that no resolution matches two of them.
bool NearResolution(int32_t dpi, int32_t nominal) { return dpi >= nominal - 10 && dpi <= nominal + 10; }

// Length of the black run from (x, y) stepping (dx, dy), at most 100.
int32_t DarkRun(const IQAImage& img, int32_t x, int32_t y, int32_t dx, int32_t dy) {
  // The bounds are tested before the pixel, so a run reaching the page edge ends there without
  // reading outside the image.
  int32_t n = 0;
  while (n < 100 && x >= 0 && y >= 0 && x < img.IQAWidth && y < img.IQAHeight && Black(img, x, y)) {
    ++n;
    x += dx;
    y += dy;
  }
  return n;
}

// The margin of one side: the smallest run over the 8 sample lines; a run
// of 100 on any of them, or a margin of 8 or less, gives 0.
template <typename RunAt>
int32_t Margin(RunAt run_at) {
  int32_t margin = 100;
  for (int32_t i = 0; i < 8; ++i) {
    const int32_t n = run_at(i);
    // A run at the cap means this line found no paper edge. The side is then left uncropped, even
    // if the other lines agree on a margin.
    if (n >= 100) return 0;
    margin = std::min(margin, n);
  }
  return margin <= 8 ? 0 : margin;
}

// The short-line re-check's segment list of one run.
struct ShortLine {
  int32_t x0, y0, x1, y1;
};
constexpr int32_t kMaxShortLines = 20;

// Follows a line from (x, y) towards dir along the row, looking 1 to 4
// columns ahead, each on the row, then above, then below.
void TraceRow(const IQAImage& img, int32_t dir, int32_t* x, int32_t* y) {
  const int32_t W = img.IQAWidth, H = img.IQAHeight;
  // The limits keep every look-ahead of 4 columns and 1 row inside the image. Up to three white
  // columns in a row are bridged, so a slightly broken line is still followed.
  while ((dir < 0 ? *x > 8 : *x < W - 8) && *y >= 21 && *y <= H - 21) {
    bool found = false;
    for (int32_t d = 1; d <= 4 && !found; ++d) {
      for (const int32_t dy : {0, -1, 1}) {
        if (Black(img, *x + dir * d, *y + dy)) {
          *x += dir * d;
          *y += dy;
          found = true;
          break;
        }
      }
    }
    if (!found) break;
  }
}

}  // namespace

// Turns a slope in 256ths into tenths of a degree, rounded up. For example, slope 16 is
// atan(0.0625), about 3.58 degrees, which gives 36. Slopes outside 0 to 255 are clamped to the
// table.
int16_t IQASkewAngle(int32_t slope) {
  static const std::array<int16_t, 256> table = [] {
    std::array<int16_t, 256> t{};
    for (int n = 0; n < 256; ++n) {
      // The tiny subtraction stops a floating-point error just above a whole number from being
      // rounded up to the next tenth.
      const double tenths = std::atan(n / 256.0) * 1800.0 / M_PI;
      t[n] = static_cast<int16_t>(std::ceil(tenths - 1e-9));
    }
    return t;
  }();
  return table[std::clamp(slope, 0, 255)];
}

// Removes the black background around the paper and returns the pixels cut, or 0 when nothing was.
// Columns go in whole bytes, so a left margin of 20 cuts 16 pixels. A margin that is not 0 is at
// least 9, so any cut gives a positive result.
int32_t IQAAutoCrop(IQAImage* image) {
  IQAImage& img = *image;
  const int32_t W = img.IQAWidth, H = img.IQAHeight;
  // Margins are at most 99, so a 200 by 200 page keeps at least one byte per row and two rows
  // after cutting both sides.
  if (H < 200 || W < 200) return 0;
  const auto row_at = [&](int32_t i) { return 64 + i * ((H - 128) / 8); };
  const auto col_at = [&](int32_t i) { return 64 + i * ((W - 128) / 8); };
  const int32_t left = Margin([&](int32_t i) { return DarkRun(img, 0, row_at(i), 1, 0); });
  const int32_t top = Margin([&](int32_t i) { return DarkRun(img, col_at(i), 0, 0, 1); });
  const int32_t right = Margin([&](int32_t i) { return DarkRun(img, W - 8, row_at(i), -1, 0); });
  const int32_t bottom = Margin([&](int32_t i) { return DarkRun(img, col_at(i), H - 8, 0, -1); });
  if (left == 0 && top == 0 && right == 0 && bottom == 0) return 0;

  const int64_t bpr = img.bytesPerRow;
  const int64_t new_bpr = bpr - left / 8 - right / 8;
  const int64_t new_h = int64_t{H} - top - bottom;
  // Rows are packed in place from the top down. Each destination lies at or before its source, so
  // no row is overwritten before it has been moved; the reverse order would lose data.
  for (int64_t y = 0; y < new_h; ++y) {
    std::memmove(img.data + y * new_bpr, img.data + (y + top) * bpr + left / 8, static_cast<size_t>(new_bpr));
  }
  // What the rows no longer cover is white again, as the spare room is.
  std::memset(img.data + new_bpr * new_h, 0, static_cast<size_t>(bpr * H - new_bpr * new_h));
  img.bytesPerRow = static_cast<int32_t>(new_bpr);
  img.IQAWidth = static_cast<int32_t>(new_bpr * 8);
  img.IQAHeight = static_cast<int32_t>(new_h);
  return top + (left & ~7) + (right & ~7) + bottom;
}

// Erases isolated black shapes that fit within the limits and returns the summed area of their
// bounding boxes, not their count of black pixels. Limits outside 1 to 10 leave the image
// untouched and return 0.
int32_t CleanDocument(int32_t width_limit, int32_t height_limit, int32_t margins, IQAImage* image) {
  if (LogLevel() >= 3) LogMessage("CleanDocument");
  if (width_limit < 1 || width_limit > 10 || height_limit < 1 || height_limit > 10) return 0;
  IQAImage& img = *image;
  const int32_t W = img.IQAWidth, H = img.IQAHeight;
  int32_t erased = 0;
  img.centreSpeckles = 0;
  // The centre is the middle third of the width, without the top and bottom half inch.
  const int32_t cx0 = W / 3, cx1 = 2 * (W / 3);
  const int32_t cy0 = img.yResolution / 2, cy1 = H - img.yResolution / 2;

  // Scan area, edges included.
  int32_t L = 0, T = 0, R = W - 1, B = H - 1;
  if (margins == 1) {
    struct Row {
      int32_t dpi, side, bottom;
    };
    // The frame left out is a quarter inch at the left, top and right and about half of that at
    // the bottom. A resolution near none of these rows keeps the whole page as scan area.
    for (const Row r : {Row{200, 50, 25}, Row{240, 60, 30}, Row{300, 75, 37}, Row{600, 150, 75}}) {
      if (NearResolution(img.xResolution, r.dpi)) {
        L = T = r.side;
        R = W - 1 - r.side;
        B = H - 1 - r.bottom;
        break;
      }
    }
  }
  const auto any_in_row = [&](int32_t y, int32_t l, int32_t r) {
    for (int32_t x = l; x <= r; ++x)
      if (Black(img, x, y)) return true;
    return false;
  };
  const auto any_in_column = [&](int32_t x, int32_t t, int32_t b) {
    for (int32_t y = t; y <= b; ++y)
      if (Black(img, x, y)) return true;
    return false;
  };

  for (int32_t y = T; y <= B; ++y) {
    const uint8_t* row_bytes = img.data + static_cast<int64_t>(y) * img.bytesPerRow;
    for (int32_t x = L; x <= R;) {
      if (!Black(img, x, y)) {
        // On to the next black pixel of the row, a byte at a time.
        const uint32_t rest = row_bytes[x >> 3] & (0xFFu >> (x & 7));
        // With x at 10 and a masked byte of 0x04, clz is 29 and x becomes 8 + 5 = 13. An empty
        // byte moves x to 16; it needs its own branch because clz of 0 is undefined.
        x = rest ? (x & ~7) + (__builtin_clz(rest) - 24) : (x | 7) + 1;
        continue;
      }
      int32_t l = x, r = x, t = y, b = y;
      while (r + 1 <= R && Black(img, r + 1, y)) ++r;
      // The box grows until nothing black touches it or it reaches a limit. Which of the two ended
      // the loop decides below whether the shape is erased.
      while (r - l < width_limit && b - t < height_limit) {
        bool grew = false;
        // Growing upwards matters as well: a kept shape is met again on its lower rows, and
        // without the look back its last row would pass for a speckle. A black pixel diagonally
        // outside a corner widens the box along with the new row.
        for (const int32_t dir : {+1, -1}) {
          int32_t& edge = dir > 0 ? b : t;
          const int32_t row = edge + dir;
          if (dir > 0 ? row > B : row < T) continue;
          if (l > L && Black(img, l - 1, row)) {
            --l, edge = row, grew = true;
          } else if (r + 1 <= R && Black(img, r + 1, row)) {
            ++r, edge = row, grew = true;
          } else if (any_in_row(row, l, r)) {
            edge = row, grew = true;
          }
          if (grew) break;
        }
        if (!grew && l > 0 && any_in_column(l - 1, t, b)) --l, grew = true;
        if (!grew && r + 1 <= R && any_in_column(r + 1, t, b)) ++r, grew = true;
        if (!grew) break;
      }
      // The differences are one less than the size, so a limit of 2 erases boxes up to 2 by 2 and
      // keeps a shape 3 pixels wide.
      if (r - l < width_limit && b - t < height_limit) {
        for (int32_t yy = t; yy <= b; ++yy) {
          uint8_t* row = img.data + static_cast<int64_t>(yy) * img.bytesPerRow;
          for (int32_t xx = l; xx <= r; ++xx) row[xx >> 3] &= static_cast<uint8_t>(~(0x80u >> (xx & 7)));
        }
        const int32_t area = (r - l + 1) * (b - t + 1);
        erased += area;
        // Only a box lying wholly inside the centre is counted; one crossing its border is erased
        // but left out.
        if (l >= cx0 && r <= cx1 && t >= cy0 && b <= cy1) img.centreSpeckles += area;
      }
      x = r + 1;
    }
  }
  if (LogLevel() >= 3) LogPrintf("Speckles %d CS %d", erased, img.centreSpeckles);
  return erased;
}

// Returns the index of the first table size within tolerance in both directions, or -1. Sizes are
// compared in tenths of an inch.
int32_t IQAStandardSize(IQAImage* image) {
  IQAImage& img = *image;
  // An unusable resolution is replaced in the image itself, which avoids a division by zero here
  // and also changes what later checks see.
  if (img.xResolution < 10) img.xResolution = 200;
  if (img.yResolution < 10) img.yResolution = 200;
  // The small addend makes up for a width barely short of a tenth: at 200 dpi, 1199 pixels give
  // 60, while 1198 give 59.
  const int64_t w10 = (int64_t{img.IQAWidth} * 10 + img.xResolution / 20) / img.xResolution;
  const int64_t h10 = (int64_t{img.IQAHeight} * 10 + img.yResolution / 20) / img.yResolution;
  const StandardSizeTable t = StandardSizesSnapshot();
  for (int32_t i = 0; i < t.count; ++i) {
    if (std::llabs(w10 - t.width[i]) <= t.tolerance && std::llabs(h10 - t.height[i]) <= t.tolerance) return i;
  }
  if (LogLevel() >= 3) {
    LogPrintf("NonStandard Document Size pstIQA -> IQAWidth %d, pstIQA -> IQAHeight %d", img.IQAWidth,
              img.IQAHeight);
  }
  return -1;
}

// Scans upwards from the bottom at three places to find where the background ends and the paper
// begins. Returns 0, or a depth or difference above 16 rows; slope receives the rise between the
// outer places in 256ths.
int32_t VerifySkew(const IQAImage* image, int32_t* slope) {
  if (LogLevel() >= 3) LogMessage("VerifySkew");
  *slope = 0;
  const IQAImage& img = *image;
  const int32_t H = img.IQAHeight, bpr = img.bytesPerRow;
  // The three sampled bytes must be three places inside the row.
  if (bpr < 18 || H < 80) return 0;
  const int32_t bytes[3] = {8, bpr / 2, bpr - 9};
  // A column that stays black up to row 64 counts as found at row 65: the
  // deepest background the scan can measure.
  int32_t found[3] = {65, 65, 65};
  bool open[3] = {true, true, true};
  for (int32_t row = H - 8; row > 64 && (open[0] || open[1] || open[2]); --row) {
    for (int c = 0; c < 3; ++c) {
      // Four pixels are looked at together, and a single white one among them marks the paper
      // edge.
      if (open[c] && (img.data[static_cast<int64_t>(row) * bpr + bytes[c]] & 0xF0) != 0xF0) {
        found[c] = row + 1;
        open[c] = false;
      }
    }
  }
  const int32_t left = found[0], right = found[2];
  if (LogLevel() >= 3) LogPrintf("IQA Skew %d,%d,%d", H - found[0], H - found[1], H - found[2]);
  if (H - found[0] < 16 && H - found[1] < 16 && H - found[2] < 16) return 0;
  // For example, a difference of 30 rows on a page 1328 wide gives 30 * 256 / 1200 = 6, which
  // IQASkewAngle turns into 14 tenths of a degree.
  if (img.IQAWidth > 200) *slope = std::min(std::abs(left - right) * 256 / (img.IQAWidth - 128), 255);
  // One outer place with deep background is enough to report its depth, the left one first. The
  // plain difference is used only when neither is that deep.
  if (H - left > 64 && left > 100) return H - left;
  if (H - right > 64 && right > 100) return H - right;
  if (std::abs(left - right) > 16) return std::abs(left - right);
  return 0;
}

// Guards against a false skew from a torn or folded bottom edge: when at least three long, nearly
// level lines are found on the page, the depth is dropped to 0. Otherwise it is returned
// unchanged.
int32_t IQAFindShortLines(int32_t depth, const IQAImage* image) {
  if (LogLevel() >= 3) LogMessage("IQAFindShortLines");
  const IQAImage& img = *image;
  const int32_t W = img.IQAWidth, H = img.IQAHeight, dpi = img.xResolution;
  // Columns an inch apart need a resolution to step by.
  if (dpi < 2) return depth;
  ShortLine list[kMaxShortLines];
  int32_t n = 0;
  for (int32_t x = dpi; x < W - dpi / 2; x += dpi / 2) {
    for (int32_t y = 64; y < H - 64 && n < kMaxShortLines; ++y) {
      if (!Black(img, x, y)) continue;
      ShortLine t{x, y, x, y};
      TraceRow(img, -1, &t.x0, &t.y0);
      TraceRow(img, +1, &t.x1, &t.y1);
      // Only lines at least an inch long count. One line is met from several columns, so it is
      // merged with a listed line that shares its start or its end, or that it continues;
      // otherwise it would be counted repeatedly.
      if (t.x1 - t.x0 >= dpi) {
        bool merged = false;
        for (int32_t i = 0; i < n && !merged; ++i) {
          ShortLine& s = list[i];
          if (std::abs(t.x0 - s.x0) <= 4 && std::abs(t.y0 - s.y0) <= 4) {
            if (t.x1 > s.x1) s.x1 = t.x1, s.y1 = t.y1;
            merged = true;
          } else if (std::abs(t.x1 - s.x1) <= 4 && std::abs(t.y1 - s.y1) <= 4) {
            if (t.x0 < s.x0) s.x0 = t.x0, s.y0 = t.y0;
            merged = true;
          } else if (std::abs(t.x0 - s.x1) <= 9 && std::abs(t.y0 - s.y1) <= 2) {
            s.x1 = t.x1, s.y1 = t.y1;
            merged = true;
          }
        }
        if (!merged && n < kMaxShortLines) list[n++] = t;
        // Jumps past the thickness of the line just handled, so its lower rows do not start new
        // traces.
        y += 32;
      }
      y += 2;
    }
  }
  int32_t level = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Allows one row of rise per quarter inch: at 200 dpi a line of 300 columns may rise 6 rows.
    if (4 * (list[i].x1 - list[i].x0) / dpi >= std::abs(list[i].y0 - list[i].y1)) ++level;
  }
  return level > 2 ? 0 : depth;
}

// Measures how far black background reaches along the diagonal at each corner and returns the
// deepest. A corner gives 0 when its first pixel is white, otherwise the step where the black
// ended, so at least 9.
int32_t VerifyCorners(const IQAImage* image, int32_t* top_left, int32_t* top_right, int32_t* bottom_left,
                      int32_t* bottom_right) {
  if (LogLevel() >= 3) LogMessage("VerifyCorners");
  const IQAImage& img = *image;
  const int32_t W = img.IQAWidth, H = img.IQAHeight;
  // Walks the diagonal from i = 8 while the pixel is black and inside.
  const auto walk = [&](bool from_right, bool from_bottom) {
    int32_t i = 8;
    while (true) {
      const int32_t x = from_right ? W - i - 8 : i;
      const int32_t y = from_bottom ? H - i - 8 : i;
      if (x < 0 || y < 0 || x >= W || y >= H || !Black(img, x, y)) break;
      ++i;
    }
    return i <= 8 ? 0 : i;
  };
  *top_left = walk(false, false);
  *top_right = walk(true, false);
  *bottom_left = walk(false, true);
  *bottom_right = walk(true, true);
  const int32_t deepest = std::max({*top_left, *top_right, *bottom_left, *bottom_right});
  if (LogLevel() >= 3 && deepest > 16) {
    LogPrintf("Corners %d,%d,%d,%d", *top_left, *top_right, *bottom_left, *bottom_right);
  }
  return deepest;
}

// Returns the first row that is black apart from two bytes at each end. The search starts at row
// 64, so 0 can only mean that none was found.
int32_t IQAFindSolidLine(const IQAImage* image) {
  if (LogLevel() >= 3) LogMessage("IQAFindSolidLine");
  const IQAImage& img = *image;
  const int32_t bpr = img.bytesPerRow;
  // A row must have bytes between its two ignored ends to be all black.
  if (bpr < 5) return 0;
  for (int32_t y = 64; y <= img.IQAHeight - 65; ++y) {
    const uint8_t* row = img.data + static_cast<int64_t>(y) * bpr;
    bool solid = true;
    for (int32_t b = 2; b <= bpr - 3 && solid; ++b) solid = row[b] == 0xFF;
    if (solid) return y;
  }
  return 0;
}

// The result is cut to a whole percent, so 0.9 percent gives 0. A missing or empty image gives -1,
// which keeps it apart from a white page.
int32_t IQABlackPercent(const IQAImage* image) {
  const IQAImage& img = *image;
  const int64_t pixels = int64_t{img.IQAWidth} * img.IQAHeight;
  if (pixels <= 0 || img.data == nullptr) return -1;
  const int64_t black = IQACountBlack(img.data, int64_t{img.bytesPerRow} * img.IQAHeight);
  return static_cast<int32_t>(black * 100 / pixels);
}

// Compares the background depth above the paper at 16 columns. Returns 0 for an even edge, 2 for
// an uneven one, and 1 when the page is too small to measure.
int32_t IQADoubleTopEdge(const IQAImage* image) {
  if (LogLevel() >= 3) LogMessage("IQADoubleTopEdge");
  const IQAImage& img = *image;
  const int32_t W = img.IQAWidth, H = img.IQAHeight;
  if (W < 128 || H < 100) return 1;
  int32_t depth[16];
  int32_t sum = 0;
  for (int32_t k = 0; k < 16; ++k) {
    const int32_t x = static_cast<int32_t>(int64_t{W - 128} * k / 15 + 64);
    int32_t y = 8;
    while (y < H && Black(img, x, y)) ++y;
    depth[k] = y;
    sum += y;
  }
  const int32_t average = sum / 16;
  int32_t uneven = 0;
  for (const int32_t d : depth) uneven += std::abs(d - average) > 16;
  // One deviating column is tolerated. With 14 depths of 10 and two of 60 the average is 16, both
  // deep columns are 44 away, and the edge counts as uneven.
  if (uneven < 2) return 0;
  if (funcQV810GetParam(117) & 0x2) {
    char line[200];
    std::snprintf(line, sizeof line, "IQADoubleTopEdge %d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", depth[0],
                  depth[1], depth[2], depth[3], depth[4], depth[5], depth[6], depth[7], depth[8], depth[9], depth[10],
                  depth[11], depth[12], depth[13], depth[14], depth[15]);
    MicrVerifyLog(line);
  }
  return 2;
}

int32_t TestIQADocument(int32_t iUpdate, ImageRecord* record, const char* name, int32_t Test, int32_t Specs,
                        int32_t MMQ, int32_t Corner, const char* code_line, const char* optical,
                        const char* confidence, int32_t band_top, int32_t band_bottom, int32_t char_height,
                        int32_t expected, int32_t* status, IQAImage* image) {
  if (LogLevel() >= 3) {
    LogPrintf("TestIQADocument(iUpdate %d, Test %x, Specs %d, MMQ %d, Corner %d", iUpdate,
              static_cast<unsigned>(Test), Specs, MMQ, Corner);
  }
  IQAImage& img = *image;
  const uint32_t tests = static_cast<uint32_t>(Test);
  int32_t* s = status;
  if (img.xResolution > 0 && img.yResolution > 0) {
    // Packs width and height in tenths of an inch, taken before any cropping: 1200 by 550 pixels
    // at 200 dpi give 60 * 256 + 27 = 15387.
    s[23] = (img.IQAWidth * 10 / img.xResolution) * 256 + img.IQAHeight * 10 / img.yResolution;
    s[24] = img.xResolution;
  }
  s[25] = 0;
  s[28] = 0;
  const int32_t margins = (tests & 0x800000) ? 1 : 0;
  // Slots of checks that are not requested read 0 rather than a value from an earlier page.
  for (int i = 0; i <= 20; ++i) s[i] = 0;
  int32_t failures = 0;

  if (tests & 0x1) {
    s[0] = IQAAutoCrop(&img);
    if (s[0] > 0) failures |= 0x1;
  }
  int32_t speckle = 0;
  // The largest requested speckle size wins, and whichever bit chose it, a failure is reported as
  // 0x2.
  if (tests & 0x10) speckle = 4;
  else if (tests & 0x8) speckle = 3;
  else if (tests & 0x4) speckle = (iUpdate != 0 && img.yResolution == 300) ? 3 : 2;
  else if (tests & 0x2) speckle = 1;
  if (speckle != 0) {
    s[1] = CleanDocument(speckle, speckle, margins, &img);
    if (s[1] >= Specs) failures |= 0x2;
    s[28] = img.centreSpeckles;
  }
  if (tests & 0x20) {
    s[2] = IQAStandardSize(&img);
    if (s[2] < 0) failures |= 0x20;
  }
  if (tests & 0x40) {
    int32_t slope = 0;
    s[3] = VerifySkew(&img, &slope);
    // VerifySkew never yields exactly 16, so this means any skew at all. The angle is filled in
    // only if the skew survives the re-check.
    if (s[3] >= 16) {
      s[3] = IQAFindShortLines(s[3], &img);
      if (s[3] > 16) failures |= 0x40;
    }
    s[25] = s[3] >= 16 ? IQASkewAngle(slope) : 0;
    if (LogLevel() >= 2 && s[25] != 0) LogPrintf("Skew %d Angle Skew %d", s[3], s[25]);
  }
  if (tests & 0x80) {
    const int32_t deepest = VerifyCorners(&img, &s[4], &s[5], &s[6], &s[7]);
    if (deepest >= Corner) failures |= 0x80;
  }
  if (tests & 0x100) {
    s[8] = IQAFindSolidLine(&img);
    if (s[8] != 0) failures |= 0x100;
  }
  if (tests & 0x200) {
    s[9] = VerifyMICRQuality(code_line, optical, confidence);
    if (s[9] < MMQ) failures |= 0x200;
  }
  // Slot 27 lies outside the cleared range and keeps the caller's value when this check is not
  // requested.
  if (tests & 0x400) s[27] = VerifyEndorsement(band_top, band_bottom, char_height, expected, &img);
  // Measured whatever the test word says, and after cropping and cleaning, so removed background
  // and speckles do not count as ink.
  s[10] = IQABlackPercent(&img);
  if (tests & 0x1000) s[11] = img.compressedSize;
  if (tests & 0x80000) {
    s[18] = IQACountDarkRegions(img.xResolution / 2, img.yResolution / 2, img.IQAWidth, img.IQAHeight, &img);
  }
  if (tests & 0x100000) {
    s[19] = IQACountDarkRegions(3 * img.xResolution, img.yResolution / 4, img.IQAWidth, img.yResolution, &img);
  }
  if (tests & 0x200000) s[20] = IQAFindStreaks(&img);
  s[26] = (tests & 0x2000000) ? IQADoubleTopEdge(&img) : -1;

  // Borders are cleaned only on a page that passed every requested check and is to be updated.
  if (iUpdate != 0 && failures == 0) {
    if (tests & 0x1000000) IQACleanBorder(0, &img);
    if (tests & 0x4000000) IQACleanBorder(1, &img);
  }
  // Bit 0x2 selects the memory record as destination, otherwise the named file; the other one is
  // passed as null.
  if (iUpdate & 0x2) {
    IQASaveCleaned(record, nullptr, iUpdate, &img);
  } else {
    IQASaveCleaned(nullptr, name, iUpdate, &img);
  }
  // Taken again after the save, so an updated page reports the size held then and not the one it
  // was loaded with.
  if ((tests & 0x1000) && iUpdate != 0) s[11] = img.compressedSize;
  return failures;
}

}  // namespace vexa
