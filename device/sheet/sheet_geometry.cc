/*
 * Finds a light sheet on a dark ground by walking inwards from the four borders at sampled rows
 * and columns, and fits a line to each side. EdgeCrop carries the path for all three depths: the
 * side walks come first because they bound the range of the top and bottom walks, then the lines
 * decide between a straightening through RotateBySlope, a plain crop and no change. The pixels are
 * rewritten from the start of the same buffer, and the caller's width and height change only after
 * that. The quarter turn and the size test work on their own.
 */
#include "device/sheet/sheet_geometry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "image/codec/rotate_bitonal.h"

namespace vexa {
namespace {

// The three weights add up to 65536, which stands for 1.0, and adding 32768 before the shift
// rounds to the nearest value.
constexpr LumaTables MakeLumaTables() {
  LumaTables t{};
  // 16-bit fixed-point weights 0.299, 0.587 and 0.114, each entry rounded.
  for (uint32_t v = 0; v < 256; ++v) {
    t.red[v] = static_cast<uint8_t>((19595 * v + 32768) >> 16);
    t.green[v] = static_cast<uint8_t>((38470 * v + 32768) >> 16);
    t.blue[v] = static_cast<uint8_t>((7471 * v + 32768) >> 16);
  }
  return t;
}
constexpr LumaTables kLuma = MakeLumaTables();
// The three maxima add up to exactly 255 and the entries never fall as v grows, so the luminance
// sum of a pixel stays within 0..255.
static_assert(kLuma.red[255] == 76 && kLuma.green[255] == 150 && kLuma.blue[255] == 29);

// One sample of an edge walk.
struct Point {
  int32_t x = 0, y = 0;
};

// FindLine reaches sample k + 6 with k up to 8, so its bounds and this count must change together:
// 8 + 6 = 14 is the last index.
constexpr int kSamples = 15;
using Samples = std::array<Point, kSamples>;

// A measured edge line: its first and last sample and the differences over
// its first six steps.
struct Line {
  bool found = false;
  int first = 0, last = 0;
  // These stay as measured between samples first and first + 6 even when `last` is moved further
  // out, so dx / dy is the slope of six steps only.
  int32_t dx = 0, dy = 0;
};

// The parts in which the three members differ.
struct Member {
  int32_t bits;
  int32_t left_stop_margin;   // the left walk stops at W - this
  bool bottom_stop_at_half;   // the bottom walk stops at H / 2, else at row 500
};

// A view of pixels it does not own. Coordinates are not checked, so each walk has to keep x and y
// inside the image.
class Sheet {
 public:
  Sheet(uint8_t* pixels, int32_t w, int32_t h, int32_t bits) : p_(pixels), w_(w), h_(h), bits_(bits) {}

  bool Dark(int32_t x, int32_t y) const {
    switch (bits_) {
      case 1: return (p_[static_cast<size_t>(y) * ((w_ + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
      case 8: return p_[static_cast<size_t>(y) * w_ + x] < 128;
      default: return RgbIsDark(x, y, w_, p_) != 0;
    }
  }

 private:
  uint8_t* p_;
  int32_t w_, h_, bits_;
};

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// The first k of 0..8 whose samples k, k + 3 and k + 6 pass `usable` and lie
// on a line within 4 pixels along `coord`. A line of no extent along the
// other coordinate cannot give a slope and does not count.
template <typename Usable, typename Coord, typename Other>
Line FindLine(const Samples& s, Usable usable, Coord coord, Other other) {
  Line line;
  for (int k = 0; k <= 8; ++k) {
    if (!usable(k, 0) || !usable(k + 3, 3) || !usable(k + 6, 6)) continue;
    // The sum is twice the distance of the middle sample from the midpoint of the outer two: 100,
    // 103 and 110 give 210 - 206 = 4 and pass, with the middle 2 off 105.
    if (Abs(coord(s[k]) + coord(s[k + 6]) - 2 * coord(s[k + 3])) > 4) continue;
    line.found = true;
    line.first = k;
    line.last = k + 6;
    line.dx = s[k + 6].x - s[k].x;
    line.dy = s[k + 6].y - s[k].y;
    // Later steps divide by the side lines' dy. The top and bottom samples share one x when the
    // range is under 20 pixels, which gives a dx of 0.
    if (other(line) == 0) {
      line.found = false;
      continue;
    }
    return line;
  }
  return Line{};
}

// The return value is 1 on every path, so a caller learns the outcome only from width and height.
int32_t EdgeCrop(uint8_t* pixels, int32_t* width, int32_t* height, const Member& m) {
  if (pixels == nullptr || width == nullptr || height == nullptr) return 1;
  const int32_t W = *width, H = *height;
  // Every sample row of fewer than 20 rows is row 0: no line can be measured.
  if (W <= 0 || H < 20) return 1;
  const Sheet sheet(pixels, W, H, m.bits);

  Samples left{}, right{}, top{}, bottom{};
  int32_t inner_left = 0, inner_right = W;
  const int32_t left_stop = W - m.left_stop_margin;
  for (int k = 0; k < kSamples; ++k) {
    // The rows run from 3/20 to 17/20 of the height, clear of the sheet's corners when it fills
    // the image: H = 420 gives rows 63, 84 and so on to 357.
    const int32_t y = (H / 20) * (k + 3);
    int32_t x = 0;
    while (x < left_stop && sheet.Dark(x, y)) ++x;
    if (x < left_stop) {
      left[k] = {x, y};
      // The largest left x and the smallest right x leave the range that lies on the sheet in
      // every sampled row where both sides were met.
      inner_left = std::max(inner_left, x);
    } else {
      // Marks a walk that met no light pixel. The left tests ask for x above 0, so they drop this
      // mark as well as a sheet touching the border.
      left[k] = {-1, y};
    }
    x = W - 1;
    while (x > W / 8 && sheet.Dark(x, y)) --x;
    if (x > W / 8) {
      right[k] = {x, y};
      inner_right = std::min(inner_right, x);
    } else {
      right[k] = {W - 1, y};
    }
  }

  const auto x_of = [](const Point& p) { return p.x; };
  const auto y_of = [](const Point& p) { return p.y; };
  const auto side_extent = [](const Line& l) { return l.dy; };
  const auto top_extent = [](const Line& l) { return l.dx; };

  Line left_line = FindLine(left, [&](int i, int) { return left[i].x > 0; }, x_of, side_extent);
  if (left_line.found) {
    // The line is stretched while the farther samples still fit, which moves the middle used as
    // edge position. A line starting at 0 tries samples 8, 10, 12 and 14; one starting at 4 or
    // later has no room to grow.
    const int k = left_line.first;
    // j is an offset from k; the differences stay those of the first six steps.
    for (int j = k + 8; j < kSamples && k + j <= 14; j += 2) {
      const Point& mid = left[k + j / 2];
      const Point& end = left[k + j];
      if (!(mid.x > 0 && end.x > 0 && Abs(left[k].x + end.x - 2 * mid.x) <= 4)) break;
      left_line.last = k + j;
    }
  }
  // A right walk without a result is stored as W - 1, so usable samples lie below that; the last
  // of the three must even lie below W - 2.
  const Line right_line = FindLine(
      right, [&](int i, int step) { return step == 6 ? right[i].x < W - 2 : right[i].x < W - 1; }, x_of,
      side_extent);

  // Too narrow a range would put the top and bottom samples close together, so the whole width is
  // sampled instead.
  if (inner_right - inner_left < 400) {
    inner_left = 0;
    inner_right = W;
  }

  const int32_t bottom_stop = m.bottom_stop_at_half ? H / 2 : 500;
  for (int k = 0; k < kSamples; ++k) {
    const int32_t x = ((inner_right - inner_left) / 20) * (k + 3) + inner_left;
    int32_t y = 0;
    while (y < H / 2 && sheet.Dark(x, y)) ++y;
    top[k] = y < H / 2 ? Point{x, y} : Point{x, -1};
    y = H - 1;
    while (y > bottom_stop && sheet.Dark(x, y)) --y;
    bottom[k] = y > bottom_stop ? Point{x, y} : Point{x, H - 1};
  }
  // Row 0 is a valid top sample here, as a missed walk is stored as -1; the fallback further down
  // takes rows above 0 only.
  const Line top_line = FindLine(top, [&](int i, int) { return top[i].y >= 0; }, y_of, top_extent);
  const Line bottom_line = FindLine(bottom, [&](int i, int) { return bottom[i].y < H - 1; }, y_of, top_extent);

  // Edge positions: the middle of each line, else the innermost sample.
  int32_t e_left = 0, e_top = 0, e_right = W, e_bottom = H;
  if (left_line.found) {
    e_left = (left[left_line.first].x + left[left_line.last].x) / 2;
  } else {
    // Without a line the smallest usable x counts, and on the right the largest, so a sample
    // further in does not narrow the crop.
    bool any = false;
    for (const Point& p : left)
      if (p.x > 0 && (!any || p.x < e_left)) e_left = p.x, any = true;
    if (!any) e_left = 0;
  }
  if (top_line.found) {
    e_top = (top[top_line.first].y + top[top_line.last].y) / 2;
  } else {
    bool any = false;
    for (const Point& p : top)
      if (p.y > 0 && (!any || p.y < e_top)) e_top = p.y, any = true;
    if (!any) e_top = 0;
  }
  if (right_line.found) {
    e_right = (right[right_line.first].x + right[right_line.last].x) / 2;
  } else {
    bool any = false;
    for (const Point& p : right)
      if (p.x < W - 1 && (!any || p.x > e_right)) e_right = p.x, any = true;
    if (!any) e_right = W;
  }
  if (bottom_line.found) {
    e_bottom = (bottom[bottom_line.first].y + bottom[bottom_line.last].y) / 2;
  } else {
    bool any = false;
    for (const Point& p : bottom)
      if (p.y < H - 1 && (!any || p.y > e_bottom)) e_bottom = p.y, any = true;
    if (!any) e_bottom = H;
  }
  // Taken from the edge positions before the corner below replaces e_left and e_top; computed
  // after it, the size would shift with the corner.
  const int32_t cw = e_right - e_left, ch = e_bottom - e_top;

  // The top left corner: where the left and the top line cross.
  if (left_line.found && top_line.found && Abs(left_line.dx) > 2) {
    const Point& l1 = left[left_line.first];
    const Point& l2 = left[left_line.last];
    const Point& t1 = top[top_line.first];
    const Point& t2 = top[top_line.last];
    // The stretched last sample can share its x with the first although dx is not 0, so the
    // divisors are tested again.
    if (l2.x != l1.x && t2.x != t1.x) {
      const float m_left = static_cast<float>(l2.y - l1.y) / static_cast<float>(l2.x - l1.x);
      const float m_top = static_cast<float>(t2.y - t1.y) / static_cast<float>(t2.x - t1.x);
      const float c_left = static_cast<float>(l1.y) - m_left * static_cast<float>(l1.x);
      const float c_top = static_cast<float>(t1.y) - m_top * static_cast<float>(t1.x);
      if (m_left != m_top) {
        const float cx = (c_top - c_left) / (m_left - m_top);
        const float cy = m_top * static_cast<float>(static_cast<int32_t>(cx)) + c_top;
        if (cx > -static_cast<float>(W) && cx < static_cast<float>(W) && cy > -static_cast<float>(H) &&
            cy < static_cast<float>(H)) {
          e_left = static_cast<int32_t>(cx);
          e_top = static_cast<int32_t>(cy);
        }
      }
    }
  }

  // Tilted by a fifth or more: left as it is.
  if ((left_line.found && Abs(10 * left_line.dx / left_line.dy) >= 2) ||
      (right_line.found && Abs(10 * right_line.dx / right_line.dy) >= 2))
    return 1;

  // Whole-number division sets the limit: with dy = 600 a dx of 1 gives 400 / 600 = 0 and is only
  // cropped, while 2 gives 1 and is turned. The sides count as parallel when their dx differ by 3
  // at most.
  if (left_line.found && right_line.found && Abs(400 * left_line.dx / left_line.dy) >= 1 &&
      Abs(left_line.dx - right_line.dx) <= 3) {
    // If the turn is refused, pixels and size both stay as they were; there is no second try with
    // a plain crop.
    if (RotateBySlope(pixels, W, H, -left_line.dx, left_line.dy, e_left, e_top, cw, ch, 1, m.bits) == 0) {
      *width = std::min(cw, W);
      *height = std::min(ch, H);
    }
    return 1;
  }

  // A plain crop, the sides on whole bytes of a 1-bit row.
  e_left = (std::max(e_left, 0) + 7) / 8 * 8;
  // Rounding goes inwards at every depth, so up to 7 pixels are lost on each side: 13 becomes 16
  // and 1003 becomes 1000.
  e_right = std::min(e_right, W) / 8 * 8;
  e_top = std::max(e_top, 0);
  e_bottom = std::min(e_bottom, H);
  if (e_right <= e_left || e_bottom <= e_top) return 1;
  const int32_t new_w = e_right - e_left;
  size_t src_stride, offset, copy;
  switch (m.bits) {
    case 1:
      src_stride = static_cast<size_t>(W + 7) / 8;
      offset = static_cast<size_t>(e_left) / 8;
      copy = static_cast<size_t>(new_w) / 8;
      break;
    case 8:
      src_stride = static_cast<size_t>(W);
      offset = static_cast<size_t>(e_left);
      copy = static_cast<size_t>(new_w);
      break;
    default:
      src_stride = 3 * static_cast<size_t>(W);
      offset = 3 * static_cast<size_t>(e_left);
      copy = 3 * static_cast<size_t>(new_w);
      break;
  }
  // Rows must go from the top down: a packed row never ends beyond its source row, so no unread
  // row is overwritten. Source and target can overlap within a row, hence memmove.
  for (int32_t y = e_top; y < e_bottom; ++y)
    std::memmove(pixels + static_cast<size_t>(y - e_top) * copy, pixels + static_cast<size_t>(y) * src_stride + offset,
                 copy);
  *width = new_w;
  *height = e_bottom - e_top;
  return 1;
}

// ORs `count` 1-bit pixels of `src` from bit column `s` into `dst` from bit
// column `d`.
void OrBits(const uint8_t* src, int32_t s, uint8_t* dst, int32_t d, int32_t count) {
  // Bits are only set, never cleared, so the target has to start out as zeros.
  for (int32_t i = 0; i < count; ++i) {
    const int32_t sx = s + i, dx = d + i;
    if ((src[sx >> 3] >> (7 - (sx & 7))) & 1) dst[dx >> 3] |= static_cast<uint8_t>(0x80 >> (dx & 7));
  }
}

}  // namespace

const LumaTables& LumaByteTables() { return kLuma; }

// Uses the same limit of 128 as 8-bit pixels: pure red sums to 76 and is dark, pure green to 150
// and is not.
int32_t RgbIsDark(int32_t x, int32_t y, int32_t width, const uint8_t* pixels) {
  const uint8_t* px = pixels + (static_cast<size_t>(y) * width + x) * 3;
  return kLuma.red[px[0]] + kLuma.green[px[1]] + kLuma.blue[px[2]] < 128 ? 1 : 0;
}

int64_t IntSqrt(int64_t a) {
  if (a <= 0) return 0;
  // An upper bound by doubling, then the interval halved: the largest n
  // with n x n below a.
  int64_t hi = 1;
  // The cap at 2^31 keeps hi x hi within 64 bits.
  for (int i = 0; i < 64 && hi * hi < a && hi < (int64_t{1} << 31); ++i) hi *= 2;
  int64_t lo = 0;  // lo * lo < a always holds
  for (int i = 0; i < 64 && hi - lo > 1; ++i) {
    // For 25 the bound stops at 8; the middles 4, 6 and 5 then leave lo = 4 and hi = 5.
    const int64_t mid = lo + (hi - lo) / 2;
    if (mid * mid < a) lo = mid;
    else hi = mid;
  }
  return lo;
}

// The three entry points differ only in their Member; width and height are read as the current
// size and overwritten with the new one.
int32_t SheetEdgeCrop1(uint8_t* pixels, int32_t* width, int32_t* height) {
  return EdgeCrop(pixels, width, height, Member{1, 200, true});
}
int32_t SheetEdgeCrop8(uint8_t* pixels, int32_t* width, int32_t* height) {
  return EdgeCrop(pixels, width, height, Member{8, 400, false});
}
int32_t SheetEdgeCrop24(uint8_t* pixels, int32_t* width, int32_t* height) {
  return EdgeCrop(pixels, width, height, Member{24, 200, true});
}

int32_t RotateBySlope(uint8_t* pixels, int32_t width, int32_t height, int32_t a, int32_t b, int32_t x0,
                      int32_t y0, int32_t out_width, int32_t out_height, int32_t mode, int32_t bits) {
  if (pixels == nullptr || width <= 0 || height <= 0 || (bits != 1 && bits != 8 && bits != 24)) return 2;
  int64_t A = a, B = b;
  // Stands in for no slope and keeps the divisions valid. For images under 8192 pixels each way
  // the shifts come to 0, which leaves a plain crop.
  if (A == 0 || B == 0) A = 1, B = 8192;
  if (A < 0 && B < 0) A = -A, B = -B;
  // With two negative signs already cancelled, this holds the direction of the turn, since A and B
  // lose their signs below.
  const bool negative = A <= 0 || B <= 0;
  int64_t X0 = x0, Y0 = y0;
  // Must run while A still has its sign. A slope of 1/100 and the corner (100, 200) give X0 = -102
  // and Y0 = 1 - 200 = -199.
  if (mode == 1) {
    X0 = -(x0 + int64_t{y0} * A / B);
    Y0 = int64_t{x0} * A / B - y0;
  }
  A = A < 0 ? -A : A;
  B = B < 0 ? -B : B;
  // B above A also makes every run at least one pixel long, so the run ends strictly rise.
  if (A >= B) return 2;
  // The cosine in 2048ths; A below B keeps it above 1024.
  const int64_t cosine = 2048 * B / IntSqrt(A * A + B * B);
  const int32_t ow = std::min(out_width, width), oh = std::min(out_height, height);
  if (ow <= 0 || oh <= 0) return 2;

  const size_t src_stride = bits == 1 ? static_cast<size_t>(width + 7) / 8 : static_cast<size_t>(width) * (bits / 8);
  const size_t out_stride = bits == 1 ? static_cast<size_t>(ow + 7) / 8 : static_cast<size_t>(ow) * (bits / 8);
  const size_t bpp = bits == 1 ? 0 : static_cast<size_t>(bits / 8);
  std::vector<uint8_t> out;
  std::vector<int32_t> runs;
  try {
    out.assign(out_stride * static_cast<size_t>(oh), 0);
    // The run ends: each source row moves in pieces of about b / a pixels.
    const int64_t step = 8192 * B / A;
    // The sum keeps 8192ths of a pixel so that rounding does not pile up: a slope of 3/100 at
    // width 120 gives the ends 33, 66, 99 and 120.
    for (int64_t sum = step; sum / 8192 < width; sum += step) runs.push_back(static_cast<int32_t>(sum / 8192));
    runs.push_back(width);
  } catch (const std::bad_alloc&) {
    return 2;
  }

  for (int32_t i = 0; i < height; ++i) {
    const uint8_t* src = pixels + static_cast<size_t>(i) * src_stride;
    int64_t j = int64_t{i} * cosine / 2048 + Y0;
    int64_t frac = 1024;
    int64_t s = 0;
    int64_t reached = 0;
    for (const int32_t e : runs) {
      // Within a source row j moves one way only, down the output when negative and up otherwise,
      // so once it has passed that border no later run can land inside.
      if (!(s < width && reached < ow && (negative ? j < oh : j >= 0))) break;
      const int64_t shift = (j * A / B) * cosine / 2048;
      int64_t d = negative ? X0 + s - shift : X0 + s + shift;
      const int64_t out_end = d + (e - s);
      if (out_end > 0) {
        int64_t count;
        int64_t from = s;
        if (d >= 0) {
          count = std::min<int64_t>(out_end, ow) - d;
        } else {
          // Skips the pixels left of output column 0: s = 100, e = 133 and d = -10 copy 23 pixels
          // from column 110.
          from = s - d;
          d = 0;
          count = std::min<int64_t>({out_end, int64_t{ow}, int64_t{width} - from});
        }
        // j may still be on its way into the output from the far side, so both bounds are needed
        // here besides the loop's own test.
        if (count > 0 && j >= 0 && j < oh) {
          uint8_t* dst = out.data() + static_cast<size_t>(j) * out_stride;
          if (bits == 1)
            OrBits(src, static_cast<int32_t>(from), dst, static_cast<int32_t>(d), static_cast<int32_t>(count));
          else
            std::memcpy(dst + static_cast<size_t>(d) * bpp, src + static_cast<size_t>(from) * bpp,
                        static_cast<size_t>(count) * bpp);
          reached = d + count;
        }
      }
      frac += cosine;
      // Starting at half a unit, the carry moves j by one row in most runs and by none now and
      // then, which scales the steps by the cosine.
      if (frac >= 2048) {
        frac -= 2048;
        j += negative ? 1 : -1;
      }
      s = e;
    }
  }
  // The output is never larger than the source, so it fits. Its rows are packed to the clipped
  // width, which the caller has to work out for itself.
  std::memcpy(pixels, out.data(), out.size());
  return 0;
}

int32_t TurnRecord90(ImageRecord* record, bool front) {
  if (record == nullptr) return 2;
  const int32_t W = record->width, H = record->height, bits = record->bits;
  if (bits != 1 && bits != 8 && bits != 24) return 2;
  // An empty record gets the same code as a finished turn of its depth.
  if (W <= 0 || H <= 0) return bits == 1 ? 1 : 0;
  uint8_t* px = ImageRecordRows(record);
  if (bits == 1) {
    // Both sides are rounded up to whole bytes, as either can become the row length; the added
    // rows are 0, which is white.
    const int32_t w8 = (W + 7) / 8 * 8, h8 = (H + 7) / 8 * 8;
    const size_t in_stride = static_cast<size_t>(w8) / 8;
    std::vector<uint8_t> in, out;
    try {
      in.assign(in_stride * static_cast<size_t>(h8), 0);
      out.assign(in.size(), 0);
    } catch (const std::bad_alloc&) {
      return 1;
    }
    std::memcpy(in.data(), px, in_stride * static_cast<size_t>(H));
    if (front) Rotate1BitCCW(in.data(), out.data(), w8, h8);
    else Rotate1BitCW(in.data(), out.data(), w8, h8);
    // Writes w8 x h8 bits, more than the record held when H is not a multiple of 8.
    std::memcpy(px, out.data(), out.size());
    record->width = static_cast<int16_t>(h8);
    record->height = static_cast<int16_t>(w8);
    return 1;
  }
  const size_t bpp = static_cast<size_t>(bits / 8);
  const size_t in_stride = static_cast<size_t>(W) * bpp, out_stride = static_cast<size_t>(H) * bpp;
  std::vector<uint8_t> out;
  try {
    // The byte count equals the source's, so these depths need no extra room in the record.
    out.resize(out_stride * static_cast<size_t>(W));
  } catch (const std::bad_alloc&) {
    return 1;
  }
  for (int32_t r = 0; r < W; ++r) {
    uint8_t* dst = out.data() + static_cast<size_t>(r) * out_stride;
    for (int32_t c = 0; c < H; ++c) {
      // Front: row r is source column W - 1 - r from the top down;
      // rear: source column r from the bottom up.
      const uint8_t* src = front ? px + static_cast<size_t>(c) * in_stride + static_cast<size_t>(W - 1 - r) * bpp
                                 : px + static_cast<size_t>(H - 1 - c) * in_stride + static_cast<size_t>(r) * bpp;
      std::memcpy(dst + static_cast<size_t>(c) * bpp, src, bpp);
    }
  }
  std::memcpy(px, out.data(), out.size());
  record->width = static_cast<int16_t>(H);
  record->height = static_cast<int16_t>(W);
  return 0;
}

bool UprightCheckWindow(int32_t width, int32_t height, int32_t dpi) {
  // All bounds are exclusive. At both resolutions they come to a width of 1 to 4.5 inches and a
  // height of 5 to 20 inches.
  if (dpi == 200) return width > 200 && width < 900 && height > 1000 && height < 4000;
  if (dpi == 300) return width > 300 && width < 1350 && height > 1500 && height < 6000;
  return false;
}

}  // namespace vexa
