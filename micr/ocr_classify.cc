/*
 * Decides which of the fourteen characters each box in the candidate table holds, then looks in
 * the gaps beside the boxes for characters that have none. A box first goes through hand-written
 * stroke rules for the digits; if no rule accepts it, tables of probe lines are slid over it. The
 * gap searches cut their own windows out of the image and use the same probe matcher, with a
 * stricter one as second opinion. Image, candidate table and the last template position all live
 * in the shared MICR state, so the image and the table must be filled first, and the position
 * holds only until the next match.
 */
#include "micr/ocr_classify.h"

#include <algorithm>
#include <cstdlib>

#include "micr/micr_state.h"
#include "micr/ocr_image.h"

namespace vexa {

// Indexed by class, and not the same as '0' plus the class: classes 11 and 12 are '<' and ';', the
// reverse of their ASCII order. The probe table and the class bit sets use this order too.
const char kOcrClassCharacter[kOcrClasses] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', ':', '<', ';', '='};

// Nominal right minus left per digit. It limits which stroke rules are tried on a box and gives
// the right edge of a digit placed from a template position.
const int32_t OcrCharWidthTable[10] = {18, 9, 10, 13, 16, 13, 15, 13, 18, 15};

const int16_t OcrProbeLineTable[kOcrClasses][10][4] = {
    // 0
    {{0, 0, 14, 0}, {14, 0, 14, 20}, {14, 20, 0, 20}, {0, 20, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
     {4, 5, 10, 13}, {4, 13, 10, 5}, {7, 5, 7, 13}, {0, 0, 0, 0}},
    // 1
    {{0, 0, 4, 4}, {4, 0, 4, 20}, {0, 14, 8, 14}, {0, 20, 8, 20}, {0, 20, 8, 14}, {0, 14, 8, 20},
     {11, 0, 6, 11}, {-3, 2, 1, 9}, {1, 10, -3, 18}, {14, 12, 14, 20}},
    // 2
    {{1, 0, 8, 0}, {8, 0, 8, 10}, {8, 10, 0, 10}, {0, 10, 0, 20}, {0, 20, 7, 20}, {0, 0, 0, 0},
     {-1, 5, 4, 5}, {5, 15, 10, 15}, {-3, 0, -3, 20}, {13, 0, 13, 20}},
    // 3
    {{0, 0, 8, 0}, {8, 0, 8, 11}, {9, 21, 0, 21}, {0, 11, 8, 11}, {8, 11, 8, 21}, {10, 13, 10, 20},
     {-2, 5, 5, 5}, {-2, 17, 5, 17}, {12, 0, 12, 8}, {15, 9, 15, 20}},
    // 4
    {{0, 0, 0, 8}, {3, 0, 3, 8}, {3, 16, 13, 16}, {12, 13, 12, 21}, {0, 8, 0, 16}, {3, 8, 3, 16},
     {0, 19, 7, 19}, {7, 0, 13, 10}, {13, 0, 7, 10}, {16, 11, 16, 21}},
    // 5
    {{0, 0, 10, 0}, {0, 0, 0, 9}, {1, 10, 10, 10}, {11, 10, 11, 21}, {10, 21, 2, 21}, {0, 0, 0, 0},
     {5, 6, 14, 6}, {-1, 16, 7, 16}, {-2, 0, -2, 20}, {15, 0, 15, 20}},
    // 6
    {{0, 0, 0, 21}, {0, 21, 11, 21}, {12, 21, 12, 13}, {11, 13, 0, 13}, {0, 0, 7, 0}, {7, 0, 7, 4},
     {3, 8, 14, 8}, {4, 17, 8, 17}, {5, 5, 12, 10}, {12, 0, 12, 9}},
    // 7
    {{0, 0, 11, 0}, {11, 0, 11, 7}, {11, 7, 6, 11}, {6, 11, 6, 21}, {0, 0, 0, 6}, {0, 0, 0, 0},
     {0, 10, 7, 3}, {2, 10, 2, 21}, {10, 14, 10, 21}, {14, 0, 14, 10}},
    // 8
    {{0, 21, 14, 21}, {2, 11, 12, 11}, {2, 0, 12, 0}, {2, 0, 2, 21}, {12, 0, 12, 21}, {0, 13, 0, 21},
     {6, 4, 9, 8}, {6, 15, 9, 19}, {0, 0, 0, 7}, {16, 0, 16, 7}},
    // 9
    {{0, 0, 13, 0}, {14, 1, 14, 21}, {0, 0, 0, 10}, {1, 11, 14, 11}, {12, 14, 12, 20}, {0, 0, 0, 0},
     {4, 4, 11, 7}, {11, 4, 4, 7}, {-2, 21, 8, 15}, {-2, 15, 8, 21}},
    // 10 ':'
    {{10, 0, 15, 0}, {10, 4, 15, 4}, {10, 15, 15, 15}, {10, 20, 15, 20}, {0, 4, 0, 16}, {2, 4, 2, 16},
     {7, 0, 7, 20}, {7, 10, 17, 10}, {0, 20, 7, 20}, {0, 0, 7, 0}},
    // 11 '<'
    {{11, 2, 15, 8}, {11, 8, 15, 2}, {0, 5, 0, 16}, {5, 5, 5, 16}, {13, 2, 13, 8}, {11, 5, 15, 5},
     {10, 13, 17, 20}, {0, 20, 17, 20}, {0, 1, 7, 1}, {3, 1, 3, 16}},
    // 12 ';'
    {{0, 14, 0, 20}, {3, 14, 3, 20}, {8, 7, 8, 15}, {14, 0, 14, 7}, {16, 0, 16, 7}, {0, 0, 0, 0},
     {18, 11, 8, 18}, {0, 10, 10, 0}, {6, 7, 6, 18}, {11, 0, 11, 15}},
    // 13 '='
    {{0, 8, 0, 14}, {3, 8, 3, 14}, {9, 8, 9, 14}, {12, 8, 12, 14}, {16, 8, 16, 14}, {0, 0, 0, 0},
     {6, 0, 6, 20}, {14, 0, 14, 20}, {0, 18, 17, 18}, {0, 4, 17, 4}},
};

namespace {

const OcrWorkImage& Image() { return GetMicrState().ocr_image; }
inline int32_t Ink(int32_t x, int32_t y) { return OcrPixel(Image(), x, y); }

struct Pt {
  int32_t x, y;
};

// The walks of the stroke rules, inside the box; the start is not tested.
struct Walker {
  int32_t L, T, R, B;
  // Each walk moves one pixel per turn along its own axis, straight on if there is ink, otherwise
  // by a diagonal, so it follows a slightly tilted stroke and must end at the box edge. Only that
  // axis is held inside the box; the other coordinate may drift past it.
  Pt Left(Pt p) const {
    while (p.x > L) {
      if (Ink(p.x - 1, p.y)) --p.x;
      else if (Ink(p.x - 1, p.y - 1)) --p.x, --p.y;
      else if (Ink(p.x - 1, p.y + 1)) --p.x, ++p.y;
      else break;
    }
    return p;
  }
  Pt Right(Pt p) const {
    while (p.x < R) {
      if (Ink(p.x + 1, p.y)) ++p.x;
      else if (Ink(p.x + 1, p.y - 1)) ++p.x, --p.y;
      else if (Ink(p.x + 1, p.y + 1)) ++p.x, ++p.y;
      else break;
    }
    return p;
  }
  Pt Down(Pt p) const {
    while (p.y < B) {
      if (Ink(p.x, p.y + 1)) ++p.y;
      else if (Ink(p.x - 1, p.y + 1)) --p.x, ++p.y;
      else if (Ink(p.x + 1, p.y + 1)) ++p.x, ++p.y;
      else break;
    }
    return p;
  }
  Pt Up(Pt p) const {
    while (p.y > T) {
      if (Ink(p.x, p.y - 1)) --p.y;
      else if (Ink(p.x - 1, p.y - 1)) --p.x, --p.y;
      else if (Ink(p.x + 1, p.y - 1)) ++p.x, --p.y;
      else break;
    }
    return p;
  }
  // The first ink row of column x among T to T + 4, or -1.
  int32_t TopEntry(int32_t x) const {
    // Only five rows are tried, so a box whose top stroke does not cross this column near the top
    // edge fails the rule at once.
    for (int32_t y = T; y <= T + 4; ++y)
      if (Ink(x, y)) return y;
    return -1;
  }
  int32_t InkInRow(int32_t y) const {
    int32_t n = 0;
    for (int32_t x = L; x <= R; ++x) n += Ink(x, y);
    return n;
  }
};

// The limit itself is excluded: Near(H, 24, 5) accepts 20 to 28.
inline bool Near(int32_t a, int32_t b, int32_t limit) { return std::abs(a - b) < limit; }

// Walks from the top bar down both sides and along the bottom, then measures the hole. From the
// centre it steps over paper in four directions; the hole must span more than 7 columns and more
// than 15 rows, which a character with a middle bar does not reach.
bool Rule0(const Walker& w, int32_t c, int32_t m) {
  const int32_t y0 = w.TopEntry(c);
  if (y0 < 0) return false;
  const Pt A = w.Left({c, y0}), Bp = w.Right({c, y0});
  if (!(Bp.x - A.x > 8 && Near(Bp.y, A.y, 6))) return false;
  const Pt C = w.Down(A), D = w.Down(Bp);
  if (!(w.B - C.y < 7 && w.B - D.y < 7)) return false;
  const Pt E = w.Right(C);
  if (!(Near(w.B, E.y, 5) && Near(w.R, E.x, 7))) return false;
  int32_t xl = c, xr = c, yu = m, yd = m;
  while (xl > w.L && !Ink(xl - 1, m)) --xl;
  while (xr < w.R && !Ink(xr + 1, m)) ++xr;
  while (yu > w.T && !Ink(c, yu - 1)) --yu;
  while (yd < w.B && !Ink(c, yd + 1)) ++yd;
  return xr - xl > 7 && yd - yu > 15;
}

// Takes the first ink on the middle row, one pixel further in if it can, and follows it up and
// down for a height of 20 to 28. Two rows in from each end it measures the width: under 8 at the
// top, 5 to 13 at the foot. The foot's left end must also be more than 7 rows tall.
bool Rule1(const Walker& w, int32_t m) {
  int32_t x = w.L;
  while (x < w.R && !Ink(x, m)) ++x;
  if (x >= w.R) return false;
  if (Ink(x + 1, m)) ++x;
  const Pt U = w.Up({x, m}), D = w.Down({x, m});
  if (!(Near(D.x, U.x, 4) && Near(D.y - U.y, 24, 5))) return false;
  if (!(w.Right({U.x, U.y + 2}).x - w.Left({U.x, U.y + 2}).x < 8)) return false;
  const Pt P = w.Left({D.x, D.y - 2}), Q = w.Right({D.x, D.y - 2});
  if (!Near(Q.x - P.x, 9, 5)) return false;
  return w.Down(P).y - w.Up(P).y > 7;
}

// Follows one continuous path: top bar, down the right, back left along the middle, down the left,
// and right along the bottom. The bars must be 7 to 13 wide, and the two left ends must line up
// within 3 columns.
bool Rule2(const Walker& w, int32_t c) {
  const int32_t y0 = w.TopEntry(c);
  if (y0 < 0) return false;
  const Pt A = w.Left({c, y0}), Bp = w.Right({c, y0});
  if (!(Near(Bp.x - A.x, 10, 4) && Near(Bp.y, A.y, 4))) return false;
  const Pt C = w.Down(Bp);
  if (!(Near(C.x, Bp.x, 4) && C.y - Bp.y > 7)) return false;
  const Pt D = w.Left(C);
  if (!(Near(C.y, D.y, 4) && Near(C.x - D.x, 10, 4))) return false;
  const Pt E = w.Down(D);
  if (!(Near(E.x, D.x, 4) && E.y - D.y > 6)) return false;
  const Pt F = w.Right(E);
  return Near(F.y, E.y, 4) && Near(F.x - E.x, 10, 4) && Near(A.x, E.x, 4);
}

// Needs a right side 21 to 27 tall between a top and a bottom bar, with the left open at both
// quarter rows. For a box with rows 0 to 24 these are rows 6 and 18. Going up from row 18, three
// columns left of the stroke, it must then meet the middle bar before row 6.
bool Rule3(const Walker& w, int32_t c) {
  const int32_t y0 = w.TopEntry(c);
  if (y0 < 0) return false;
  const Pt A = w.Left({c, y0}), Bp = w.Right({c, y0});
  if (!(Bp.x - A.x > 6 && Near(Bp.y, A.y, 4))) return false;
  const Pt C = w.Down(Bp);
  if (!(Near(C.y - Bp.y, 24, 4) && Near(C.x, Bp.x, 4))) return false;
  const Pt D = w.Left(C);
  if (!(C.x - D.x > 6 && Near(C.y, D.y, 4))) return false;
  const int32_t q1 = (3 * w.T + w.B) / 4, q3 = (w.T + 3 * w.B) / 4;
  int32_t x1 = w.L, x3 = w.L;
  while (!Ink(x1, q1) && x1 < w.R) ++x1;
  while (!Ink(x3, q3) && x3 < w.R) ++x3;
  if (!(x1 - w.L > 5 && x3 - w.L > 5)) return false;
  int32_t y = q3;
  while (!Ink(x3 - 3, y) && y > q1) --y;
  return Ink(x3 - 3, y) && y > q1;
}

// Starts from a left stroke within five columns of the box edge that ends above the bottom,
// follows the cross bar to the right, and checks the short right stem, 8 to 14 rows tall.
bool Rule4(const Walker& w, int32_t m) {
  int32_t x = w.L;
  while (x <= w.L + 4 && !Ink(x, m)) ++x;
  if (x > w.L + 4) return false;
  const Pt U = w.Up({x, m}), D = w.Down({x, m});
  if (!(Near(D.x, U.x, 4) && D.y - U.y > 14 && w.B - D.y > 3)) return false;
  if (!(w.Right(U).x - U.x < 9)) return false;
  const Pt E = w.Right(D);
  if (!(Near(E.y, D.y, 4) && Near(E.x - D.x, 16, 4))) return false;
  const Pt F = w.Up(E), G = w.Down(E);
  if (!(Near(G.x, F.x, 4) && Near(G.y, w.B, 4) && Near(G.y - F.y, 11, 4))) return false;
  if (!(G.x - w.Left(G).x < 9)) return false;
  // The upper right corner must be empty: seven points on a diagonal, from (R - 7, T + 7) to (R -
  // 1, T + 1).
  for (int32_t i = 0; i < 7; ++i)
    if (Ink(w.R - 7 + i, w.T + 7 - i)) return false;
  return true;
}

// The mirror path of Rule2: top bar, down the left, right along the middle, down the right, and
// left along the bottom. The top bar's right end may drop less than 5 rows, and the bottom bar's
// left end may rise less than 6, so both open sides stay open.
bool Rule5(const Walker& w, int32_t c) {
  const int32_t y0 = w.TopEntry(c);
  if (y0 < 0) return false;
  const Pt A = w.Left({c, y0}), Bp = w.Right({c, y0});
  if (!(Near(Bp.x - A.x, 13, 4) && Near(Bp.y, A.y, 4))) return false;
  const Pt Ep = w.Down(Bp), C = w.Down(A);
  if (!(Near(C.x, A.x, 4) && C.y - A.y > 7 && Ep.y - A.y < 5)) return false;
  const Pt D = w.Right(C);
  if (!(Near(D.y, C.y, 4) && Near(D.x - C.x, 13, 4))) return false;
  const Pt E = w.Down(D);
  if (!(Near(E.x, D.x, 4) && E.y - D.y > 6)) return false;
  const Pt F = w.Left(E);
  if (!(Near(E.y, F.y, 4) && Near(E.x - F.x, 13, 4))) return false;
  return F.y - w.Up(F).y < 6 && F.y - w.Up({F.x + 3, F.y}).y < 6;
}

// Enters at a quarter of the width instead of the centre, because the top bar is short and sits at
// the left. The path then runs down the full left side and around the lower loop.
bool Rule6(const Walker& w, int32_t c) {
  const int32_t x0 = (3 * w.L + w.R) / 4;
  const int32_t y0 = w.TopEntry(x0);
  if (y0 < 0) return false;
  const Pt A = w.Left({x0, y0}), Bp = w.Right({x0, y0});
  if (!(Bp.x - A.x > 7 && Near(Bp.y, A.y, 4))) return false;
  const Pt C = w.Down(A), Ep = w.Down(Bp);
  if (!(Near(C.x, A.x, 4) && Near(C.y - A.y, 24, 5) && Near(Ep.y, A.y, 8))) return false;
  const Pt D = w.Right(C);
  if (!(Near(D.x - C.x, 15, 4) && Near(D.y, C.y, 4))) return false;
  const Pt E = w.Up(D);
  if (!(Near(E.x, D.x, 4) && Near(D.y - E.y, 8, 4))) return false;
  const Pt F = w.Left(E);
  if (!(Near(E.x - F.x, 15, 4) && Near(E.y, F.y, 4) && w.B - F.y > 6)) return false;
  // The right half must be paper a third of the way down, above the loop. At three quarters of the
  // height, 2 to 9 columns may be ink on two rows running, which rules out a filled loop.
  const int32_t r1 = (2 * w.T + w.B) / 3;
  for (int32_t x = c; x <= w.R - 1; ++x)
    if (Ink(x, r1)) return false;
  const int32_t r = (w.T + 3 * w.B) / 4;
  int32_t n = 0;
  for (int32_t x = w.L; x <= w.R; ++x) n += Ink(x, r) && Ink(x, r + 1);
  return n >= 2 && n <= 9;
}

// The right end of the top bar must run down further than the left one, then step left to a narrow
// stem that reaches the bottom with more than 4 free columns on each side. The stem is measured
// again 4 rows above its foot.
bool Rule7(const Walker& w, int32_t c) {
  const int32_t y0 = w.TopEntry(c);
  if (y0 < 0) return false;
  const Pt A = w.Left({c, y0}), Bp = w.Right({c, y0});
  if (!(Near(Bp.x - A.x, 12, 4) && Near(Bp.y, A.y, 4))) return false;
  const Pt C = w.Down(A), D = w.Down(Bp);
  if (!(D.y - Bp.y > 8 && C.y - Bp.y < 9)) return false;
  const Pt E = w.Left(D), F = w.Down(E);
  if (!(Near(F.x, E.x, 4) && F.y - E.y > 7 && Near(w.B, F.y, 4))) return false;
  const Pt G = w.Left(F), H = w.Right(F);
  if (!(Near(H.y, G.y, 4) && H.x - G.x < 7 && G.x - w.L > 4 && w.R - H.x > 4)) return false;
  const Pt S = {(G.x + H.x) / 2, (G.y + H.y) / 2 - 4};
  return w.Right(S).x - w.Left(S).x < 7;
}

// Checks the outline first: both sides reach the bottom, and the base is 14 to 22 wide and more
// than 2 wider than the top bar.
bool Rule8(const Walker& w, int32_t c, int32_t m) {
  const int32_t y0 = w.TopEntry(c);
  if (y0 < 0) return false;
  const Pt A = w.Left({c, y0}), Bp = w.Right({c, y0});
  if (!(Bp.x - A.x > 7 && Near(Bp.y, A.y, 4))) return false;
  const int32_t top_width = Bp.x - A.x;
  const Pt C = w.Down(A), D = w.Down(Bp);
  if (!(Near(w.B, C.y, 4) && Near(w.B, D.y, 4))) return false;
  const Pt E = w.Right(C), F = w.Left(D);
  if (!(Near(E.x - F.x, 18, 5) && top_width < (E.x - F.x) - 2)) return false;
  // Climbs the middle column from the base through ink, paper, ink, paper and ink: base bar, lower
  // hole, waist, upper hole, top bar. Both edges of the waist must lie within 4 rows of the
  // middle, and the climb must end within 3 rows of the top.
  const int32_t x8 = (E.x + F.x) / 2;
  int32_t y = (E.y + F.y) / 2;
  while (y > w.T && Ink(x8, y - 1)) --y;
  while (y > w.T && !Ink(x8, y - 1)) --y;
  if (std::abs(y - m) > 4) return false;
  while (y > w.T && Ink(x8, y - 1)) --y;
  const int32_t y2 = y;
  if (std::abs(y2 - m) > 4) return false;
  while (y > w.T && !Ink(x8, y - 1)) --y;
  while (y > w.T && Ink(x8, y - 1)) --y;
  if (std::abs(y - w.T) > 3) return false;
  const Pt P = w.Right({x8, y2}), Q = w.Left({x8, y2});
  if (!(P.x - Q.x > 7 && std::abs(P.y - Q.y) <= 4)) return false;
  // Halfway between waist and bottom at least 10 pixels must be ink, so the lower sides have to be
  // thick.
  return w.InkInRow((y2 + w.B) / 2) > 9;
}

// The left side must stop more than 6 rows above the bottom, where the middle bar leads to a right
// side 20 to 28 tall. Fewer than 8 ink pixels at three quarters of the height leave the lower left
// open.
bool Rule9(const Walker& w, int32_t c) {
  const int32_t y0 = w.TopEntry(c);
  if (y0 < 0) return false;
  const Pt A = w.Left({c, y0}), Bp = w.Right({c, y0});
  if (!(Near(Bp.x - A.x, 15, 4) && Near(Bp.y, A.y, 4))) return false;
  const Pt C = w.Down(A);
  if (!(Near(C.x, A.x, 4) && C.y - A.y > 8 && std::abs(C.y - w.B) > 6)) return false;
  const Pt D = w.Right(C);
  if (!(Near(D.x - C.x, 15, 4) && Near(D.y, C.y, 4))) return false;
  const Pt E = w.Up(D), F = w.Down(D);
  if (!(Near(F.x, E.x, 4) && Near(F.y - E.y, 24, 5))) return false;
  return w.InkInRow((w.T + 3 * w.B) / 4) < 8;
}

// Visits the points of a probe line; visit(x, y, vertical) answers false
// to stop.
template <typename Visit>
void VisitLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Visit visit) {
  if (x0 == x1) {
    for (int32_t y = std::min(y0, y1); y <= std::max(y0, y1); ++y)
      if (!visit(x0, y, true)) return;
  } else if (y0 == y1) {
    for (int32_t x = std::min(x0, x1); x <= std::max(x0, x1); ++x)
      if (!visit(x, y0, false)) return;
  } else {
    // Both ends are swapped together, so the steps run left to right and the divisor is positive.
    if (x1 < x0) std::swap(x0, x1), std::swap(y0, y1);
    // Fixed point with 13 fraction bits, cut towards zero, so a slanted line can end one row
    // short: {4, 5, 10, 13} gives slope 10922, and step 6 adds 65532 / 8192 = 7 rows, not 8. The
    // row never passes the end point, so it stays inside MissMap's reach.
    const int32_t slope = ((y1 - y0) * 8192) / (x1 - x0);
    for (int32_t s = 0; s <= x1 - x0; ++s)
      if (!visit(x0 + s, y0 + (s * slope) / 8192, false)) return;
  }
}

// Without this test an empty slot would be probed as a single point at the template position.
inline bool Skipped(const int16_t* line) { return !line[0] && !line[1] && !line[2] && !line[3]; }

// A miss on a black line: the point and both neighbours (left and right on
// a vertical line, above and below on a horizontal or slanted one) paper; on
// a white line: all three ink.
//
// The miss answers of every point the probe lines of one box can visit,
// taken once per box: bit 0 black line vertical, 1 black horizontal, 2
// white vertical, 3 white horizontal. The matchers visit each point many
// times over (every offset, every class); the image does not change
// meanwhile.
class MissMap {
 public:
  // Offsets of the matchers' windows from the box's left and top.
  static constexpr int32_t kMaxCol = 13, kMaxRow = 7;

  // The map covers every line of the table at each offset up to kMaxCol and kMaxRow. A matcher
  // with a larger search window needs these limits raised, as Miss() does not check its range and
  // the rest of bits_ is never set.
  MissMap(int32_t left, int32_t top) {
    const Reach& r = LineReach();
    x0_ = left + r.x_min;
    y0_ = top + r.y_min;
    w_ = r.x_max - r.x_min + kMaxCol + 1;
    h_ = r.y_max - r.y_min + kMaxRow + 1;
    // Ink with a one-pixel rim, as Ink() gives it (paper outside the image).
    uint8_t ink[kRows + 2][kCols + 2];
    for (int32_t y = 0; y < h_ + 2; ++y)
      for (int32_t x = 0; x < w_ + 2; ++x) ink[y][x] = static_cast<uint8_t>(Ink(x0_ + x - 1, y0_ + y - 1));
    for (int32_t y = 0; y < h_; ++y)
      for (int32_t x = 0; x < w_; ++x) {
        const int32_t a = ink[y + 1][x + 1];
        const int32_t l = ink[y + 1][x], r2 = ink[y + 1][x + 2], u = ink[y][x + 1], d = ink[y + 2][x + 1];
        bits_[y][x] = static_cast<uint8_t>((!a && !l && !r2) | (!a && !u && !d) << 1 | (a && l && r2) << 2 |
                                           (a && u && d) << 3);
      }
  }

  // Miss(x, y, vertical, black) for a point inside the windows.
  bool Miss(int32_t x, int32_t y, bool vertical, bool black) const {
    const int32_t bit = (black ? 0 : 2) + (vertical ? 0 : 1);
    return (bits_[y - y0_][x - x0_] >> bit) & 1;
  }

 private:
  struct Reach {
    int32_t x_min = 0, x_max = 0, y_min = 0, y_max = 0;
  };
  // How far the probe lines reach from their offset.
  static const Reach& LineReach() {
    // Worked out once from the table. The range starts at 0, so the zeros of empty slots do not
    // change it.
    static const Reach reach = [] {
      Reach r;
      for (const auto& cls : OcrProbeLineTable)
        for (const auto& line : cls)
          for (int32_t k = 0; k < 4; k += 2) {
            r.x_min = std::min<int32_t>(r.x_min, line[k]);
            r.x_max = std::max<int32_t>(r.x_max, line[k]);
            r.y_min = std::min<int32_t>(r.y_min, line[k + 1]);
            r.y_max = std::max<int32_t>(r.y_max, line[k + 1]);
          }
      return r;
    }();
    return reach;
  }
  static constexpr int32_t kCols = 64, kRows = 48;
  int32_t x0_ = 0, y0_ = 0, w_ = 0, h_ = 0;
  uint8_t bits_[kRows][kCols];
};

inline uint32_t Bit(int32_t c) { return 1u << c; }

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
// True for exactly one bit: clearing the lowest set bit must leave nothing, and an empty set is
// refused.
bool Single(uint32_t set) { return set && !(set & (set - 1)); }

}  // namespace

bool OcrDigitRule(int32_t digit, const OcrCharCandidate& box) {
  const Walker w{box.left, box.top, box.right, box.bottom};
  const int32_t c = (box.left + box.right) / 2, m = (box.top + box.bottom) / 2;
  switch (digit) {
    case 0: return Rule0(w, c, m);
    case 1: return Rule1(w, m);
    case 2: return Rule2(w, c);
    case 3: return Rule3(w, c);
    case 4: return Rule4(w, m);
    case 5: return Rule5(w, c);
    case 6: return Rule6(w, c);
    case 7: return Rule7(w, c);
    case 8: return Rule8(w, c, m);
    case 9: return Rule9(w, c);
    default: return false;
  }
}

// Boxes outside 20 to 28 in height keep what they hold. The width picks the rules to try: a width
// of 9 allows 1, 2, 3, 5 and 7. Exactly one passing rule gives score 4, above anything the
// matchers give; two or more contradict each other and reject the box.
void ClassifyOCRStrokes() {
  OcrCandidateTable& t = GetMicrState().ocr_candidates;
  for (int32_t i = 0; i < t.count; ++i) {
    OcrCharCandidate& k = t.entries[i];
    const int32_t H = k.bottom - k.top, W = k.right - k.left;
    if (!Near(H, 24, 5)) continue;
    int32_t found = -1, passes = 0;
    for (int32_t d = 0; d < 10; ++d) {
      if (!Near(W, OcrCharWidthTable[d], 5)) continue;
      if (OcrDigitRule(d, k)) {
        found = d;
        ++passes;
      }
    }
    if (passes == 1) {
      k.character = static_cast<uint8_t>('0' + found);
      k.score = 4;
    } else if (passes == 0) {
      MatchOCRProbeLines(&k);
    } else {
      k.character = '@';
      k.score = 0;
    }
  }
}

// Tries every class at offsets up to 13 columns and 7 rows into the box and keeps the set t of
// classes that share the best score u. Scores 3 and 2 come from the probe lines; score 1 means
// only a class with faultless black lines was left, or a narrow dash.
void MatchOCRProbeLines(OcrCharCandidate* k) {
  MicrState& s = GetMicrState();
  const int32_t L = k->left, T = k->top, R = k->right, B = k->bottom;
  int32_t tx = L + 14, ty = T + 6;
  int32_t u = 0;
  uint32_t t = 0, perfect = 0;
  const MissMap map(L, T);
  // Once a score of 3 is found, only two more rows below it are searched. Columns stop two past
  // the last accepted position; the starting value of tx sets no limit.
  for (int32_t row = T; row < T + 8 && (row < ty + 3 || u < 3); ++row) {
    for (int32_t col = L; col < L + 14 && col < tx + 3; ++col) {
      for (int32_t cls = 0; cls < kOcrClasses; ++cls) {
        if (u >= 3 && (t & Bit(cls))) continue;
        // Offsets from the ninth column on start at 2, so they can never reach the full score.
        int32_t f = col < L + 8 ? 3 : 2;
        int32_t misses = 0;
        // A line costs one point however many misses it has, but each miss counts towards the
        // total. One white line crossed by ink at 3 points leaves 3 - 1 = 2, which is accepted; at
        // 5 points the total passes 4, another point goes, and the class drops out.
        auto check = [&](const int16_t* line, bool black) {
          bool missed = false;
          VisitLine(line[0] + col, line[1] + row, line[2] + col, line[3] + row, [&](int32_t x, int32_t y, bool v) {
            if (map.Miss(x, y, v, black)) {
              ++misses;
              if (!missed) --f;
              missed = true;
            }
            return true;
          });
        };
        for (int32_t i = 0; i < 6 && f > 1; ++i)
          if (!Skipped(OcrProbeLineTable[cls][i])) check(OcrProbeLineTable[cls][i], true);
        const bool black_perfect = misses == 0 && f == 3;
        for (int32_t i = 6; i < 10 && f > 0; ++i)
          if (!Skipped(OcrProbeLineTable[cls][i])) check(OcrProbeLineTable[cls][i], false);
        // Remembers classes whose black lines all fit, in case none scores. An 8 replaces
        // everything and is not replaced; a lone 1 gives way to the next class; others collect,
        // and more than one ends as '@'.
        if (black_perfect) {
          if (cls == 8) perfect = Bit(8);
          else if (perfect == Bit(8)) {
          } else if (perfect == 0 || perfect == Bit(1)) perfect = Bit(cls);
          else perfect |= Bit(cls);
        }
        if (misses > 4 && !((cls == 8 || cls == 13) && black_perfect)) --f;
        // A better score starts a new set and an equal one joins it, with two exceptions: an 8
        // takes any tie for itself, and a 1 does not join a lone 3.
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
    // A tie keeps its score, so '@' with 2 or 3 still counts as found in the gap searches.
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
    // The ink must be 9 to 15 rows tall. Columns count as part of a bar when they are ink at the
    // middle row and 4 rows above and below it, and at least 8 such columns are needed.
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
        const int32_t span = last - first;
        // The two span ranges, 10 to 16 and 15 to 21, overlap. A span of 15 gives score 1 to a box
        // without a result, but raises an earlier '=' of score 1 to 2.
        if (std::abs(span - 13) <= 3 && k->score == 0) {
          k->character = '=';
          k->score = 1;
        } else if (std::abs(span - 18) <= 3 && k->score < 3) {
          k->character = '=';
          k->score = 2;
          s.ocr_template_x = first;
          // Twelve rows above the middle, so the 24-row box PlaceBox() builds from this position
          // is centred on the bars.
          s.ocr_template_y = d - 12;
        }
      }
    }
  }
}

// Looks at black lines only and allows no miss at all. Each class is kept at the first offset
// where it fits, row by row. One class scores 2, a pair settled by the table below 1, and any
// other mixture 0.
int32_t MatchOCRProbeLinesStrict(OcrCharCandidate* k) {
  MicrState& s = GetMicrState();
  const int32_t L = k->left, T = k->top;
  uint32_t matched = 0;
  Pt where[kOcrClasses] = {};
  const MissMap map(L, T);
  for (int32_t row = T; row <= T + 5; ++row) {
    for (int32_t col = L; col <= L + 7; ++col) {
      for (int32_t cls = 0; cls < kOcrClasses; ++cls) {
        if (matched & Bit(cls)) continue;
        bool ok = true;
        for (int32_t i = 0; i < 6 && ok; ++i) {
          const int16_t* line = OcrProbeLineTable[cls][i];
          if (Skipped(line)) continue;
          VisitLine(line[0] + col, line[1] + row, line[2] + col, line[3] + row, [&](int32_t x, int32_t y, bool v) {
            if (map.Miss(x, y, v, true)) ok = false;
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
  // Applies only when exactly these two classes matched: {1, 4} becomes 4 with score 1, while {1,
  // 4, 6} stays unsettled.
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
  k->character = static_cast<uint8_t>(kOcrClassCharacter[LowestClass(matched)]);
  if (!Single(matched)) score = 0;
  k->score = score;
  const Pt p = where[HighestClass(matched)];
  s.ocr_template_x = p.x;
  s.ocr_template_y = p.y;
  return score;
}

namespace {

// The box means something only when n is above 0; an empty count keeps right and bottom at -1.
struct InkCount {
  int32_t n = 0;
  int32_t left = 0, top = 0, right = -1, bottom = -1;
};

InkCount CountInk(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  InkCount c;
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x) {
      if (!Ink(x, y)) continue;
      if (c.n == 0) c.left = c.right = x, c.top = c.bottom = y;
      c.left = std::min(c.left, x), c.right = std::max(c.right, x);
      c.top = std::min(c.top, y), c.bottom = std::max(c.bottom, y);
      ++c.n;
    }
  return c;
}

// Step 4 of the gap searches: the ink box, made up to 19 rows, through the
// template matcher. Returns the character the matcher gave.
void ClassifyInkBox(OcrCharCandidate* r, const InkCount& ink) {
  r->left = ink.left, r->right = ink.right, r->top = ink.top, r->bottom = ink.bottom;
  // Grows downwards first, and upwards only if that is not enough. Ink 12 rows high becomes 19 by
  // the bottom alone; ink 10 rows high goes to 17 and then to 24.
  if (r->bottom - r->top < 19) r->bottom += 7;
  if (r->bottom - r->top < 19) r->top -= 7;
  MatchOCRProbeLines(r);
}

// The strict pass of a gap search on the ink box.
void StrictPass(OcrCharCandidate* r, const InkCount& ink) {
  const uint8_t template_char = r->character;
  OcrCharCandidate k = *r;
  k.left = ink.left, k.right = ink.right, k.top = ink.top, k.bottom = ink.bottom;
  // Both conditions are needed: an unsettled mixture also returns 0 but carries a character, and
  // that result is taken over with its score of 0.
  if (MatchOCRProbeLinesStrict(&k) == 0 && k.character == '@') {
    r->character = '@';
    r->score = 0;
    return;
  }
  *r = k;
  // Full strict score needs both matchers to name the same character; otherwise it drops to 1,
  // which only a strict search accepts.
  if (r->score == 2 && (template_char == '@' || template_char != r->character)) r->score = 1;
}

// Step 6: where a found character's box is placed.
void PlaceBox(OcrCharCandidate* r, int32_t x_start, int32_t x_end, int32_t ym) {
  if (r->score <= 0) return;
  // A score of 1 has no position worth using, so the search window serves as the box.
  if (r->score == 1) {
    r->left = x_start, r->right = x_end, r->top = ym - 12, r->bottom = ym + 12;
    return;
  }
  // Reads the position left by whichever matcher ran last, so no other match may come between
  // classifying and placing.
  const MicrState& s = GetMicrState();
  r->left = s.ocr_template_x;
  r->top = s.ocr_template_y;
  r->bottom = r->top + 24;
  const bool digit = r->character >= '0' && r->character <= '9';
  r->right = r->left + (digit ? OcrCharWidthTable[r->character - '0'] : 19);
}

void MakeBlank(OcrCharCandidate* r, int32_t x0, int32_t n) {
  r->character = ' ';
  r->left = x0;
  r->right = x0 + 20;
  // Nearly clean paper scores 3 and a little dirt, 25 to 75 pixels, 2; both count as found, so a
  // search can step across blanks. More ink than a character can hold also lands here and scores
  // 0.
  r->score = n < 25 ? 3 : n <= 75 ? 2 : 0;
}

}  // namespace

// Looks at 24 columns and 31 rows, 744 pixels, to the left of the box and overwrites r with the
// result. For a box from 200 to 218 the window starts at 209 - 39 = 170. Closer than 20 columns to
// the image edge it returns 0 and leaves r alone.
int32_t FindOCRCharLeft(OcrCharCandidate* r, int32_t strict) {
  const int32_t L = r->left, R = r->right;
  if (L < 20) return 0;
  const int32_t x0 = std::max((L + R) / 2 - 39, 2);
  const int32_t ym = (r->top + r->bottom) / 2;
  const InkCount ink = CountInk(x0, x0 + 23, ym - 15, ym + 15);
  if (ink.n < 76 || ink.n > 549) {
    MakeBlank(r, x0, ink.n);
  } else {
    ClassifyInkBox(r, ink);
    const int32_t tx = GetMicrState().ocr_template_x;
    // Drops weak finds at the left edge of the image, and matches less than 10 columns left of the
    // known box, which would be that same character again.
    if ((L < 30 && r->score == 1) || (r->score > 1 && L - tx < 10)) r->score = 0;
    if (strict && r->score <= 1 && ink.left >= 50) StrictPass(r, ink);
    PlaceBox(r, x0, x0 + 20, ym);
  }
  return r->score > 1 || (r->score == 1 && strict);
}

int32_t FindOCRCharRight(OcrCharCandidate* r, int32_t strict) {
  const int32_t width = GetMicrState().ocr_image.width;
  const int32_t R = r->right;
  if (width - R < 30) return 0;
  // Must be read before the search writes its own result into r.
  const bool was_blank = r->character == ' ';
  const int32_t ym = (r->top + r->bottom) / 2;
  const int32_t y0 = ym - 15, y1 = ym + 15;
  const InkCount ink = CountInk(R + 5, R + 28, y0, y1);
  if (ink.n < 76 || ink.n > 549) {
    MakeBlank(r, R + 5, ink.n);
    return r->score > 1 || (r->score == 1 && strict);
  }
  auto classify = [&](const InkCount& box) {
    ClassifyInkBox(r, box);
    if (strict && r->score <= 1 && box.right < width - 25) StrictPass(r, box);
    PlaceBox(r, R + 5, R + 25, ym);
  };
  classify(ink);
  if (r->score > 1 || (r->score == 1 && strict)) return 1;
  if (!was_blank) return 0;
  // Widened retry: the ink of the 16 columns up to the ink box's left edge.
  InkCount wide = ink;
  // A blank's box follows the window and not any ink, so the next character may begin before R +
  // 5. The retry therefore looks back from the ink's left edge, at most to R - 10, and keeps the
  // right edge. Its result needs a score above 1 even in a strict search.
  const InkCount more = CountInk(ink.left - 15, ink.left, y0, y1);
  if (more.n > 0) {
    wide.left = std::min(wide.left, more.left);
    wide.top = std::min(wide.top, more.top);
    wide.bottom = std::max(wide.bottom, more.bottom);
  }
  classify(wide);
  return r->score > 1;
}

// Walks left from each known box and then right from each, using every find as the next starting
// point, while more than 25 columns separate it from the original neighbour. The original entries
// must stand in left-to-right order for this test.
void FindMissedOCRChars(int32_t strict) {
  OcrCandidateTable& t = GetMicrState().ocr_candidates;
  // The count is fixed here because finds are appended behind the originals: they are not starting
  // boxes of their own, and the table may be out of position order afterwards.
  const int32_t n0 = t.count;
  for (int32_t i = 0; i < n0; ++i) {
    OcrCharCandidate cur = t.entries[i];
    while (t.count < kOcrMaxCandidates && (i == 0 || t.entries[i - 1].right < cur.left - 25)) {
      OcrCharCandidate r = cur;
      // A find that does not move further left ends the walk; without this test the loop could add
      // the same place until the table is full.
      if (!FindOCRCharLeft(&r, strict) || r.left >= cur.left) break;
      t.entries[t.count++] = r;
      cur = r;
    }
  }
  for (int32_t i = 0; i < n0; ++i) {
    OcrCharCandidate cur = t.entries[i];
    while (t.count < kOcrMaxCandidates && (i == n0 - 1 || cur.right + 25 < t.entries[i + 1].left)) {
      OcrCharCandidate r = cur;
      if (!FindOCRCharRight(&r, strict) || r.right <= cur.right) break;
      t.entries[t.count++] = r;
      cur = r;
    }
  }
}

}  // namespace vexa
