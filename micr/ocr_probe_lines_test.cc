// The probe-line matchers, which look up each box's misses in a map, against
// the straightforward form that tests every pixel as the lines visit it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "micr/micr_state.h"
#include "micr/ocr_classify.h"
#include "micr/ocr_image.h"
#include "micr/ocr_test_util.h"

namespace vexa {
namespace {

// The straightforward form.
struct Pt {
  int32_t x, y;
};
int32_t Ink(int32_t x, int32_t y) { return OcrPixel(GetMicrState().ocr_image, x, y); }
uint32_t Bit(int32_t c) { return 1u << c; }
int32_t LowestClass(uint32_t set) {
  for (int32_t c = 0; c < kOcrClasses; ++c)
    if (set & Bit(c)) return c;
  return -1;
}
int32_t HighestClass(uint32_t set) {
  for (int32_t c = kOcrClasses - 1; c >= 0; --c)
    if (set & Bit(c)) return c;
  return -1;
}
bool Single(uint32_t set) { return set && !(set & (set - 1)); }
bool Skipped(const int16_t* line) { return !line[0] && !line[1] && !line[2] && !line[3]; }
// Calls visit for the pixels of a line until it returns false. Upright lines run down and level
// ones run right, whichever end is given first. A slanted line takes one pixel per column, so a
// steep one passes over rows.
template <typename Visit>
void VisitLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Visit visit) {
  if (x0 == x1) {
    for (int32_t y = std::min(y0, y1); y <= std::max(y0, y1); ++y)
      if (!visit(x0, y, true)) return;
  } else if (y0 == y1) {
    for (int32_t x = std::min(x0, x1); x <= std::max(x0, x1); ++x)
      if (!visit(x, y0, false)) return;
  } else {
    if (x1 < x0) std::swap(x0, x1), std::swap(y0, y1);
    // The slope is held in 1/8192ths and the division rounds towards zero: from 0,0 to 4,2 it is
    // 4096 and the rows are 0, 0, 1, 1, 2; to 4,-2 they are 0, 0, -1, -1, -2.
    const int32_t slope = ((y1 - y0) * 8192) / (x1 - x0);
    for (int32_t s = 0; s <= x1 - x0; ++s)
      if (!visit(x0 + s, y0 + (s * slope) / 8192, false)) return;
  }
}
// A line may lie one pixel off its stroke: a black probe misses only where the pixel and both
// neighbours are paper, a white one only where all three are ink. The neighbours are left and
// right of an upright line, otherwise above and below.
bool Miss(int32_t x, int32_t y, bool vertical, bool black) {
  const int32_t a = Ink(x, y);
  const int32_t n1 = vertical ? Ink(x - 1, y) : Ink(x, y - 1);
  const int32_t n2 = vertical ? Ink(x + 1, y) : Ink(x, y + 1);
  return black ? (!a && !n1 && !n2) : (a && n1 && n2);
}

// Tries each class at offsets in the box and keeps the best score u, the set t of classes that
// share it and the offset tx, ty of the latest winner. The loop bounds read tx and ty, so a hit
// also shortens the search: columns end before tx + 3, and once u is 3 rows end before ty + 3.
void DirectMatch(OcrCharCandidate* k) {
  MicrState& s = GetMicrState();
  const int32_t L = k->left, T = k->top, R = k->right, B = k->bottom;
  int32_t tx = L + 14, ty = T + 6;
  int32_t u = 0;
  uint32_t t = 0, perfect = 0;
  for (int32_t row = T; row < T + 8 && (row < ty + 3 || u < 3); ++row) {
    for (int32_t col = L; col < L + 14 && col < tx + 3; ++col) {
      for (int32_t cls = 0; cls < kOcrClasses; ++cls) {
        if (u >= 3 && (t & Bit(cls))) continue;
        // A class starts with 3 points, or 2 from the ninth column on, and loses one for each line
        // with a miss. Since a match needs 2, a start of 2 allows no missed line.
        int32_t f = col < L + 8 ? 3 : 2;
        int32_t misses = 0;
        // The visitor returns true even at a miss, because misses counts pixels over the entire
        // line while f drops once per line.
        auto check = [&](const int16_t* line, bool black) {
          bool missed = false;
          VisitLine(line[0] + col, line[1] + row, line[2] + col, line[3] + row, [&](int32_t x, int32_t y, bool v) {
            if (Miss(x, y, v, black)) {
              ++misses;
              if (!missed) --f;
              missed = true;
            }
            return true;
          });
        };
        for (int32_t i = 0; i < 6 && f > 1; ++i)
          if (!Skipped(OcrProbeLineTable[cls][i])) check(OcrProbeLineTable[cls][i], true);
        // Taken before the white lines run, since they add to the same miss count. Needing f == 3
        // confines it to the first eight columns.
        const bool black_perfect = misses == 0 && f == 3;
        for (int32_t i = 6; i < 10 && f > 0; ++i)
          if (!Skipped(OcrProbeLineTable[cls][i])) check(OcrProbeLineTable[cls][i], false);
        // Fallback set, used at score 1 when no class reaches 2 points. Class 8 replaces what is
        // there and then keeps the others out, class 1 alone gives way to a later class, and the
        // rest gather.
        if (black_perfect) {
          if (cls == 8) perfect = Bit(8);
          else if (perfect == Bit(8)) {
          } else if (perfect == 0 || perfect == Bit(1)) perfect = Bit(cls);
          else perfect |= Bit(cls);
        }
        // Five missed pixels on a single line bring 3 points down to 1, which is no match. Classes
        // 8 and 13 are spared this when their black lines held completely.
        if (misses > 4 && !((cls == 8 || cls == 13) && black_perfect)) --f;
        // A higher score restarts the set and an equal one joins it, with two exceptions: class 8
        // takes a tie alone, whichever came first, and class 3 alone is not joined by class 1.
        if (f > 1 && f >= u) {
          if (f > u) {
            t = Bit(cls);
            u = f;
            tx = col;
            ty = row;
          } else if (cls == 8 || (t & Bit(8))) {
            t = Bit(8);
            if (cls == 8) tx = col, ty = row;
          } else if (t == Bit(3) && cls == 1) {
          } else {
            t |= Bit(cls);
            tx = col;
            ty = row;
          }
        }
      }
    }
  }
  if (t == 0 && perfect != 0) {
    t = perfect;
    u = 1;
  }
  if (t == 0) {
    k->character = '@';
    k->score = 0;
  } else if (Single(t)) {
    k->character = static_cast<uint8_t>(kOcrClassCharacter[LowestClass(t)]);
    k->score = u;
  } else {
    k->character = '@';
    k->score = u;
  }
  s.ocr_template_x = tx;
  s.ocr_template_y = ty;

  // The dash is lower than a digit and is never cut out by the segmentation:
  // look for its three bars across the box.
  if (k->score == 0 || (k->character == '=' && k->score < 2)) {
    const int32_t height = s.ocr_image.height;
    auto row_has_ink = [&](int32_t y) {
      for (int32_t x = L; x <= R - 1; ++x)
        if (Ink(x, y)) return true;
      return false;
    };
    int32_t ink_top = -1, ink_bottom = -1;
    for (int32_t y = std::max(T - 4, 0); y < T + 16; ++y)
      if (row_has_ink(y)) {
        ink_top = y;
        break;
      }
    for (int32_t y = std::min(B + 4, height); y > B - 16; --y)
      if (row_has_ink(y)) {
        ink_bottom = y;
        break;
      }
    // ink_bottom - ink_top must be 9 to 15. With ink from 330 to 342 the middle d is 336, and the
    // bars are looked for on rows 332, 336 and 340.
    if (ink_top >= 0 && ink_bottom >= 0 && std::abs((ink_bottom - ink_top) - 12) <= 3) {
      const int32_t d = (ink_top + ink_bottom) / 2;
      int32_t first = -1, last = -1, n = 0;
      for (int32_t x = L; x <= R; ++x) {
        if (!(Ink(x, d) && Ink(x, d - 4) && Ink(x, d + 4))) continue;
        if (first < 0) first = x;
        last = x;
        ++n;
      }
      if (n > 7) {
        // Distance between the outermost columns where all three bars have ink, gaps included. An
        // unread box gets score 1 for 10 to 16; 15 to 21 can give score 2 and moves the template
        // origin. At 15 and 16 an unread box takes the first branch.
        const int32_t span = last - first;
        if (std::abs(span - 13) <= 3 && k->score == 0) {
          k->character = '=';
          k->score = 1;
        } else if (std::abs(span - 18) <= 3 && k->score < 3) {
          k->character = '=';
          k->score = 2;
          s.ocr_template_x = first;
          s.ocr_template_y = d - 12;
        }
      }
    }
  }
}

// Tests the black lines alone and lets no miss pass, over 6 rows and 8 columns of offsets. A class
// keeps the first offset where it matched, since it is skipped from then on.
int32_t DirectStrict(OcrCharCandidate* k) {
  MicrState& s = GetMicrState();
  const int32_t L = k->left, T = k->top;
  uint32_t matched = 0;
  Pt where[kOcrClasses] = {};
  for (int32_t row = T; row <= T + 5; ++row) {
    for (int32_t col = L; col <= L + 7; ++col) {
      for (int32_t cls = 0; cls < kOcrClasses; ++cls) {
        if (matched & Bit(cls)) continue;
        bool ok = true;
        for (int32_t i = 0; i < 6 && ok; ++i) {
          const int16_t* line = OcrProbeLineTable[cls][i];
          if (Skipped(line)) continue;
          VisitLine(line[0] + col, line[1] + row, line[2] + col, line[3] + row, [&](int32_t x, int32_t y, bool v) {
            if (Miss(x, y, v, true)) ok = false;
            return ok;
          });
        }
        if (ok) {
          matched |= Bit(cls);
          where[cls] = {col, row};
        }
      }
    }
  }
  if (matched == 0) {
    k->character = '@';
    k->score = 0;
    s.ocr_template_x = L + 8;
    s.ocr_template_y = T + 6;
    return 0;
  }
  int32_t score = 2;
  struct Pair {
    uint32_t set;
    int32_t cls;
  };
  // Pairs that can match together and still be decided, at the lower score 1. The set must equal
  // the pair exactly: classes 4 and 6 give 6, but 4, 6 and 8 stay undecided.
  static const Pair kResolved[] = {
      {Bit(4) | Bit(6), 6},  {Bit(5) | Bit(8), 8},   {Bit(0) | Bit(10), 0}, {Bit(0) | Bit(5), 0},
      {Bit(0) | Bit(12), 0}, {Bit(0) | Bit(2), 0},   {Bit(0) | Bit(11), 0}, {Bit(0) | Bit(9), 0},
      {Bit(0) | Bit(13), 0}, {Bit(9) | Bit(10), 9},  {Bit(4) | Bit(13), 4}, {Bit(1) | Bit(4), 4},
  };
  for (const Pair& p : kResolved) {
    if (matched == p.set) {
      matched = Bit(p.cls);
      score = 1;
      break;
    }
  }
  // An undecided set still names its lowest class, with score 0, while the origin comes from its
  // highest: classes 2 and 7 give the character of 2 at the offset of 7.
  k->character = static_cast<uint8_t>(kOcrClassCharacter[LowestClass(matched)]);
  if (!Single(matched)) score = 0;
  k->score = score;
  const Pt p = where[HighestClass(matched)];
  s.ocr_template_x = p.x;
  s.ocr_template_y = p.y;
  return score;
}

struct Answer {
  uint8_t character;
  int32_t score, result, template_x, template_y;
  bool operator==(const Answer&) const = default;
};
std::string Text(const Answer& a) {
  return std::string(1, static_cast<char>(a.character)) + " score " + std::to_string(a.score) + " result " +
         std::to_string(a.result) + " at " + std::to_string(a.template_x) + "," + std::to_string(a.template_y);
}

TEST(OcrProbeLines, MatchersAgreeWithTheDirectForm) {
  // Held for the entire run, because both forms read the shared work image and leave their origin
  // in the shared state.
  std::lock_guard<std::mutex> hold(GetMicrState().ocr_lock);
  SetOCRMICRBandLimits(0, 0);
  std::mt19937 rng(103);
  // Pages of noise, of E13B-like strokes, and nearly full or empty ones;
  // boxes inside, at the edges and partly outside the image (outside is
  // paper).
  for (int page = 0; page < 12; ++page) {
    const int w = 120 + 17 * page, h = 60 + 5 * page;
    ocrtest::Bitmap b(w, h);
    std::uniform_int_distribution<int> percent(0, 99);
    const int density = page % 4 == 0 ? 3 : page % 4 == 1 ? 50 : page % 4 == 2 ? 97 : 20;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (percent(rng) < density) b.Set(x, y);
    if (page % 4 == 3) {
      // Strokes: bars and posts a few pixels thick.
      for (int k = 0; k < 30; ++k) {
        const int x0 = percent(rng) * w / 100, y0 = percent(rng) * h / 100;
        const bool bar = percent(rng) < 50;
        b.Fill(x0, y0, std::min(w - 1, x0 + (bar ? 12 : 2)), std::min(h - 1, y0 + (bar ? 2 : 20)));
      }
    }
    const std::vector<uint8_t> rec = ocrtest::ToRecord(b, 200);
    ASSERT_EQ(LoadOCRWorkImage(reinterpret_cast<const ImageRecord*>(rec.data())), 0);
    std::uniform_int_distribution<int> xs(-20, w + 5), ys(-20, h + 5), size(10, 30);
    for (int n = 0; n < 60; ++n) {
      OcrCharCandidate box{0, xs(rng), ys(rng), 0, 0, 0};
      box.right = box.left + size(rng);
      box.bottom = box.top + size(rng);
      MicrState& s = GetMicrState();
      for (const bool strict : {false, true}) {
        OcrCharCandidate a = box, d = box;
        // Reset before each form, so that one which leaves the origin unset shows -1 and not the
        // other's answer.
        s.ocr_template_x = s.ocr_template_y = -1;
        const int32_t ra = strict ? MatchOCRProbeLinesStrict(&a) : (MatchOCRProbeLines(&a), 0);
        const Answer got{a.character, a.score, ra, s.ocr_template_x, s.ocr_template_y};
        s.ocr_template_x = s.ocr_template_y = -1;
        const int32_t rd = strict ? DirectStrict(&d) : (DirectMatch(&d), 0);
        const Answer want{d.character, d.score, rd, s.ocr_template_x, s.ocr_template_y};
        EXPECT_EQ(got, want) << "page " << page << " box " << box.left << "," << box.top << " strict " << strict
                             << ": " << Text(got) << " against " << Text(want);
      }
    }
    FreeOCRWorkImage();
  }
}

}  // namespace
}  // namespace vexa
