#include "pipeline/iqa/iqa_tests.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "micr/micr_records.h"
#include "vexa/micr.h"

namespace vexa {
namespace {

// ---------------------------------------------------------------------------
// Streaks
//
// Both passes are one routine over a view of the image: the horizontal pass
// sees it as it is (u = column, v = row), the vertical pass transposed (u =
// row, v = column). A trace runs along u, a segment is {u0, v0, u1, v1}
// with u0 <= u1. The vertical pass therefore merges traces and counts
// crossing pairs by the horizontal pass's rules with rows and columns
// exchanged: a trace joins a segment it starts near the lower end of, and
// two vertical segments cross when their row ranges overlap and neither
// lies wholly left of the other.

struct Segment {
  int32_t u0, v0, u1, v1;
};

constexpr int32_t kMaxSegments = 32;

struct SegmentList {
  Segment s[kMaxSegments];
  int32_t n = 0;
};

class View {
 public:
  View(const IQAImage& image, bool transposed)
      : image_(image),
        transposed_(transposed),
        u_extent_(transposed ? image.IQAHeight : image.IQAWidth),
        v_extent_(transposed ? image.IQAWidth : image.IQAHeight) {}
  bool Black(int32_t u, int32_t v) const { return transposed_ ? IQAPixel(image_, v, u) : IQAPixel(image_, u, v); }
  int32_t U() const { return u_extent_; }
  int32_t V() const { return v_extent_; }

 private:
  const IQAImage& image_;
  bool transposed_;
  int32_t u_extent_, v_extent_;
};

// Follows a line from (u, v) towards dir (-1 or +1) along u: each step
// looks 1, 2 and 3 pixels ahead, each on the line's own v, then v - 1,
// then v + 1, and moves to the first black one.
void Trace(const View& view, int32_t dir, int32_t* u, int32_t* v) {
  const int32_t V = view.V();
  while ((dir < 0 ? *u > 8 : *u < view.U() - 8) && *v >= 21 && *v <= V - 21) {
    bool found = false;
    for (int32_t d = 1; d <= 3 && !found; ++d) {
      for (const int32_t dv : {0, -1, 1}) {
        if (view.Black(*u + dir * d, *v + dv)) {
          *u += dir * d;
          *v += dv;
          found = true;
          break;
        }
      }
    }
    if (!found) break;
  }
}

// A long trace is dropped when at any of six probe points the pixel and the
// four on each side across the line are all white (a chain of dots, not
// a line).
bool ProbeFails(const View& view, const Segment& t) {
  for (int32_t k = 1; k <= 6; ++k) {
    const int32_t pu = t.u0 + (t.u1 - t.u0) / 8 * k;
    const int32_t pv = t.v0 + (t.v1 - t.v0) / 8 * k;
    bool any = false;
    for (int32_t dv = -4; dv <= 4 && !any; ++dv) any = view.Black(pu, pv + dv);
    if (!any) return true;
  }
  return false;
}

void Merge(SegmentList* list, const Segment& t) {
  for (int32_t i = 0; i < list->n; ++i) {
    Segment& s = list->s[i];
    if (std::abs(t.u0 - s.u0) < 5 && std::abs(t.v0 - s.v0) < 5) {
      if (t.u1 > s.u1) {
        s.u1 = t.u1;
        s.v1 = t.v1;
      }
      return;
    }
    if (std::abs(t.u1 - s.u1) < 5 && std::abs(t.v1 - s.v1) < 5) {
      if (t.u0 < s.u0) {
        s.u0 = t.u0;
        s.v0 = t.v0;
      }
      return;
    }
    if (std::abs(t.u0 - s.u1) <= 9 && std::abs(t.v0 - s.v1) <= 2) {
      s.u1 = t.u1;
      s.v1 = t.v1;
      return;
    }
  }
  if (list->n < kMaxSegments) list->s[list->n++] = t;
}

void CollectSegments(const View& view, SegmentList* list) {
  for (int32_t u = 100; u < view.U() - 100; u += 100) {
    for (int32_t v = 64; v < view.V() - 64 && list->n < kMaxSegments; ++v) {
      if (!view.Black(u, v)) continue;
      Segment t{u, v, u, v};
      Trace(view, -1, &t.u0, &t.v0);
      Trace(view, +1, &t.u1, &t.v1);
      if (t.u1 - t.u0 >= 200) {
        if (list->n < kMaxSegments && !ProbeFails(view, t)) Merge(list, t);
        v += 16;
      }
      v += 2;
    }
  }
}

// Rise across the length in percent, truncated.
int32_t Slope(const Segment& s) { return (s.v1 - s.v0) * 100 / std::max(s.u1 - s.u0, 1); }
int32_t MaxV(const Segment& s) { return std::max(s.v0, s.v1); }
int32_t MinV(const Segment& s) { return std::min(s.v0, s.v1); }

// Flags of one pass in the horizontal pass's terms: crossing, parallel.
struct PairCounts {
  int32_t crossing = 0;
  int32_t parallel = 0;
};

PairCounts CountPairs(const SegmentList& list) {
  PairCounts c;
  for (int32_t i = 0; i < list.n; ++i) {
    for (int32_t j = i + 1; j < list.n; ++j) {
      const Segment& a = list.s[i];
      const Segment& b = list.s[j];
      const bool overlap = a.u1 >= b.u0 && b.u1 >= a.u0;
      const bool apart = MaxV(a) < MinV(b) || MaxV(b) < MinV(a);
      if (overlap && !apart) ++c.crossing;
      const bool ranges = a.u0 < b.u1 && b.u0 < a.u1;
      if (std::abs(Slope(a) - Slope(b)) <= 1 && std::abs((a.v0 + a.v1) / 2 - (b.v0 + b.v1) / 2) < 20 && ranges) {
        ++c.parallel;
      }
    }
  }
  return c;
}

int32_t HorizontalFlags(const IQAImage& image) {
  const View view(image, false);
  SegmentList list;
  CollectSegments(view, &list);
  int32_t flags = 0;
  int32_t long_lines = 0, level = 0, slanted = 0;
  for (int32_t i = 0; i < list.n; ++i) {
    const Segment& s = list.s[i];
    if (s.u1 - s.u0 > view.U() / 2) ++long_lines;
    const int32_t slope = Slope(s);
    if (slope >= -1 && slope <= 1) ++level;
    if (slope < -4 || slope > 4) ++slanted;
  }
  const PairCounts pairs = CountPairs(list);
  if (long_lines > 5) flags |= kIQAStreakManyLong;
  if (pairs.crossing > 3) flags |= kIQAStreakCrossing;
  if (pairs.parallel > 3) flags |= kIQAStreakParallel;
  if (level >= 3 && slanted >= 3) flags |= kIQAStreakMixedAngles;
  return flags;
}

int32_t VerticalFlags(const IQAImage& image) {
  const View view(image, true);
  SegmentList list;
  CollectSegments(view, &list);
  int32_t flags = 0;
  const PairCounts pairs = CountPairs(list);
  if (pairs.crossing > 3) flags |= kIQAStreakVerticalCrossing;
  if (pairs.parallel > 3) flags |= kIQAStreakVerticalParallel;
  const int32_t height = view.U(), width = view.V();
  for (int32_t i = 0; i < list.n; ++i) {
    const Segment& s = list.s[i];
    const int32_t length = s.u1 - s.u0;
    const auto inside = [&](int32_t x) { return x > 200 && x < width - 200; };
    if (length > height * 9 / 10 && inside(s.v0) && inside(s.v1)) flags |= kIQAStreakFullHeight;
    if (length > height / 2 && std::abs(Slope(s)) > 3) flags |= kIQAStreakLeaning;
  }
  return flags;
}

// ---------------------------------------------------------------------------
// Dark regions

// Black pixels of row y from column l to r, both included.
int32_t RowBlack(const IQAImage& image, int32_t y, int32_t l, int32_t r) {
  int32_t n = 0;
  for (int32_t x = l; x <= r; ++x) n += IQAPixel(image, x, y);
  return n;
}

int32_t ColumnBlack(const IQAImage& image, int32_t x, int32_t t, int32_t b) {
  int32_t n = 0;
  for (int32_t y = t; y <= b; ++y) n += IQAPixel(image, x, y);
  return n;
}

int64_t BoxBlack(const IQAImage& image, int32_t l, int32_t t, int32_t r, int32_t b) {
  int64_t n = 0;
  for (int32_t y = t; y <= b; ++y) {
    const uint8_t* row = image.data + static_cast<int64_t>(y) * image.bytesPerRow;
    int32_t x = l;
    for (; x <= r && (x & 7) != 0; ++x) n += IQAPixel(image, x, y);
    const int32_t whole = (r + 1 - x) / 8;
    n += IQACountBlack(row + (x >> 3), whole);
    x += 8 * whole;
    for (; x <= r; ++x) n += IQAPixel(image, x, y);
  }
  return n;
}

// ---------------------------------------------------------------------------
// Endorsement

struct Box {
  int32_t l, t, r, b;
};

bool AnyInRow(const IQAImage& image, int32_t y, int32_t l, int32_t r) {
  // Byte by byte, the two end bytes masked to the span.
  const uint8_t* row = image.data + static_cast<int64_t>(y) * image.bytesPerRow;
  const int32_t first = l >> 3, last = r >> 3;
  const uint8_t head = static_cast<uint8_t>(0xFFu >> (l & 7));
  const uint8_t tail = static_cast<uint8_t>(0xFF00u >> ((r & 7) + 1));
  if (first == last) return (row[first] & head & tail) != 0;
  if (row[first] & head) return true;
  for (int32_t b = first + 1; b < last; ++b) {
    if (row[b]) return true;
  }
  return (row[last] & tail) != 0;
}

bool AnyInColumn(const IQAImage& image, int32_t x, int32_t t, int32_t b) {
  for (int32_t y = t; y <= b; ++y) {
    if (IQAPixel(image, x, y)) return true;
  }
  return false;
}

// One growth step over the whole image, in the speckle cleaner's order: the
// row below (diagonal below-left, diagonal below-right, then any pixel
// under the box), the row above the same way, the column to the left, the
// column to the right. False when the box cannot grow.
bool GrowStep(const IQAImage& image, Box* box) {
  const int32_t W = image.IQAWidth, H = image.IQAHeight;
  for (const int32_t dir : {+1, -1}) {
    int32_t& edge = dir > 0 ? box->b : box->t;
    const int32_t y = edge + dir;
    if (y < 0 || y >= H) continue;
    if (box->l > 0 && IQAPixel(image, box->l - 1, y)) {
      --box->l;
      edge = y;
      return true;
    }
    if (box->r + 1 < W && IQAPixel(image, box->r + 1, y)) {
      ++box->r;
      edge = y;
      return true;
    }
    if (AnyInRow(image, y, box->l, box->r)) {
      edge = y;
      return true;
    }
  }
  if (box->l > 0 && AnyInColumn(image, box->l - 1, box->t, box->b)) {
    --box->l;
    return true;
  }
  if (box->r + 1 < W && AnyInColumn(image, box->r + 1, box->t, box->b)) {
    ++box->r;
    return true;
  }
  return false;
}

}  // namespace

int32_t IQAFindStreaks(const IQAImage* image) {
  if (image == nullptr || image->data == nullptr) return 0;
  return HorizontalFlags(*image) | VerticalFlags(*image);
}

int32_t IQACountDarkRegions(int32_t min_width, int32_t min_height, int32_t max_width, int32_t max_height,
                            const IQAImage* image) {
  if (image == nullptr || image->data == nullptr) return 0;
  const IQAImage& img = *image;
  const int32_t W = img.IQAWidth, H = img.IQAHeight;
  const int32_t min_w = min_width < 1 ? 4 : min_width;
  const int32_t min_h = min_height < 1 ? 4 : min_height;
  const int32_t max_w = std::min(max_width, W);
  const int32_t max_h = std::min(max_height, H);
  // Half a minimum of 1 is 0: the scan must still move on.
  const int32_t step_x = std::max(min_w / 2, 1);
  const int32_t step_y = std::max(min_h / 2, 1);
  int32_t count = 0;
  int32_t upper = 64;  // top limit of growth: the bottom of the last counted region

  for (int32_t row = 64; row < H - min_h - 64; row += step_y) {
    int32_t col = 64;
    while (col < W - min_w - 64) {
      if (!IQAPixel(img, col, row)) {
        col += step_x;
        continue;
      }
      int32_t l = col, r = col, t = row, b = row;
      bool grew = true;
      while (grew && r - l < max_w && b - t < max_h) {
        grew = true;
        if (l > 64 && t > upper && IQAPixel(img, l - 1, t - 1)) {
          --l, --t;
        } else if (r < W - 64 && b < H - 64 && IQAPixel(img, r + 1, b + 1)) {
          ++r, ++b;
        } else if (l > 64 && b < H - 64 && IQAPixel(img, l - 1, b + 1)) {
          --l, ++b;
        } else if (r < W - 64 && t > upper && IQAPixel(img, r + 1, t - 1)) {
          ++r, --t;
        } else {
          grew = false;
        }
        if (grew) continue;
        const int32_t w = r - l, h = b - t;
        if (w > min_w / 2 && h > min_h / 2 && int64_t{w} * h / 2 < BoxBlack(img, l, t, r, b)) {
          if (l > 64 && ColumnBlack(img, l - 1, t, b) >= h / 2 + 1) --l, grew = true;
          if (r < W - 64 && ColumnBlack(img, r + 1, t, b) >= h / 2 + 1) ++r, grew = true;
          if (t > upper && RowBlack(img, t - 1, l, r) >= w / 2 + 1) --t, grew = true;
          if (b < H - 64 && RowBlack(img, b + 1, l, r) >= w / 2 + 1) ++b, grew = true;
          if (r - l >= min_w && r - l < max_w && b - t >= min_h && b - t < max_h) {
            ++count;
            upper = b;
            row = b + 1;
            break;
          }
        }
      }
      col = r + 1 + min_w / 2;
    }
  }
  return count;
}

int32_t VerifyEndorsement(int32_t top, int32_t bottom, int32_t char_height, int32_t expected, const IQAImage* image) {
  if (LogLevel() >= 3) LogMessage("VerifyEndorsement");
  if (image == nullptr || image->data == nullptr) return 0;
  const IQAImage& img = *image;
  const int32_t W = img.IQAWidth, H = img.IQAHeight;
  const int64_t limit = int64_t{char_height} + 4;
  // No box is narrower than one pixel, and the line pass divides by the
  // limit: a height that gives no positive limit finds nothing.
  if (limit < 1) return 0;
  // The band comes from callers: keep it inside the image's rows.
  const int32_t first = std::max(top, 0);
  const int32_t last = std::min(bottom, H);

  int32_t count = 0;
  for (int32_t x = 50; x < W - 50 && count < expected; ++x) {
    for (int32_t y = first; y < last && count < expected && x < W - 50;) {
      if (!IQAPixel(img, x, y)) {
        ++y;
        continue;
      }
      Box box{x, y, x, y};
      while (box.r - box.l < limit && box.b - box.t < limit && GrowStep(img, &box)) {
      }
      const int32_t w = box.r - box.l, h = box.b - box.t;
      if (w < limit && h < limit && w > 2 && h >= char_height / 2) ++count;
      x = box.r + 1;
      y = box.b + 2;
    }
  }
  if (count >= expected) return count;

  if (LogLevel() >= 3) LogMessage("VerifyEndorsement");
  for (int32_t y = first; y < last;) {
    int32_t black = 0, left = -1, right = -1;
    for (int32_t x = 50; x < W - 50; x += 4) {
      if (!IQAPixel(img, x, y)) continue;
      ++black;
      if (left < 0) left = x;
      right = x;
    }
    if (black <= 15) {
      ++y;
      continue;
    }
    Box box{left, y, right, y};
    while (box.b - box.t < limit && GrowStep(img, &box)) {
    }
    const int64_t h = box.b - box.t;
    const int64_t characters = (box.r - box.l) / limit;
    if (h >= int64_t{char_height} - 4 && h <= limit && characters >= expected) {
      return static_cast<int32_t>(characters);
    }
    y = std::max(y, box.b) + 1;
  }
  return 0;
}

int32_t VerifyMICRQuality(const char* code_line, const char* optical, const char* confidence) {
  if (code_line == nullptr || optical == nullptr || confidence == nullptr || std::strlen(code_line) < 8) return 1;
  int32_t word = 0;
  GetMICRVerifyCounters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &word);
  const uint32_t flags = static_cast<uint32_t>(word);
  const int32_t rejects = static_cast<int32_t>(std::count(code_line, code_line + std::strlen(code_line), '@'));
  if (flags & kMicrFlagMagError) {
    if (LogLevel() >= 3) LogMessage("VerifyMICRQuality - Not Fixed");
    return rejects <= 2 ? 2 : 1;
  }
  if (rejects > 0) {
    if (LogLevel() >= 3) LogMessage("VerifyMICRQuality - Not Fixed");
    return 1;
  }
  if (flags & kMicrFlagConflict) {
    if (LogLevel() >= 3) LogMessage("VerifyMICRQuality - VerifedReviewed");
    return 3;
  }
  const std::size_t digits = std::strlen(confidence);
  const std::size_t optical_length = std::strlen(optical);
  if (flags & kMicrFlagIdentical) {
    int32_t weak = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const bool blank = i < optical_length && optical[i] == ' ';
      if (confidence[i] < '2' || (confidence[i] == '2' && !blank)) ++weak;
    }
    return weak <= 2 ? 10 : 9;
  }
  int32_t quality = 8;
  if (flags & kMicrFlagTransitAdded) quality -= 1;
  if (flags & kMicrFlagRejectFilled) quality -= 1;
  if (flags & kMicrFlagSubstitution) quality -= 1;
  if (flags & kMicrFlagOpticalShort) quality -= 2;
  int32_t low = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    if (confidence[i] <= '2') ++low;
    if (confidence[i] < '2') ++low;
  }
  quality = std::max(quality - low / 4, 4);
  if (LogLevel() >= 3) LogPrintf("VerifyMICRQuality(%d)", quality);
  return quality;
}

}  // namespace vexa
