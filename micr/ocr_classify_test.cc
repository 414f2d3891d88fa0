/*
 * Checks the digit rules, template matchers and gap searches against small drawings whose result
 * is known in advance. A test draws ink into a bitmap, loads it as the work image in the shared
 * MICR state, runs a classifier on a box and compares the character and score. The matchers also
 * leave their template position in that state, so it has to be read before another match runs.
 * Expected values depend on exact pixel positions, so moving a drawing or its box means working
 * them out again.
 */
#include "micr/ocr_classify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "micr/micr_state.h"
#include "micr/ocr_image.h"
#include "micr/ocr_test_util.h"

namespace vexa {
namespace {

using ocrtest::Bitmap;

// The state is one global object, so the fixture keeps its lock for the whole life of a test. The
// destructor body runs before the members are destroyed, so the work image is freed while hold_
// still has the lock.
class OcrClassifyTest : public ::testing::Test {
 protected:
  // The lock is taken in the initializer list, before the body resets the band limits. std::mutex
  // is not recursive, so a test body must not lock ocr_lock again.
  OcrClassifyTest() : hold_(GetMicrState().ocr_lock) { SetOCRMICRBandLimits(0, 0); }
  ~OcrClassifyTest() override { FreeOCRWorkImage(); }
  // Puts a drawing into the work image. Later changes to the bitmap do not reach the classifiers
  // until it is loaded again, and the record bytes stay in rec_ after the bitmap is gone.
  void Load(const Bitmap& b) {
    rec_ = ocrtest::ToRecord(b, 200);
    // A failed ASSERT returns from Load alone, not from the test that called it, so the checks
    // after it would still run.
    ASSERT_EQ(LoadOCRWorkImage(reinterpret_cast<const ImageRecord*>(rec_.data())), 0);
  }
  // The table is part of the global state and outlives a test, so a test that uses it sets count
  // and the entries it needs first.
  OcrCandidateTable& T() { return GetMicrState().ocr_candidates; }
  std::lock_guard<std::mutex> hold_;
  std::vector<uint8_t> rec_;
};

TEST(OcrClassifyTables, WidthsAndProbeLines) {
  // A width here is right minus left of an inclusive box, one less than the number of columns: 18
  // for '0' means 19 columns.
  const int32_t widths[10] = {18, 9, 10, 13, 16, 13, 15, 13, 18, 15};
  for (int d = 0; d < 10; ++d) EXPECT_EQ(OcrCharWidthTable[d], widths[d]);
  // A sample of twelve lines, with no row for classes 2, 5 and 7. It includes a line of zeros, a
  // vertical line (class 3) and negative offsets, which reach left of the placement point (classes
  // 1 and 9).
  struct Line {
    int cls, line;
    int16_t v[4];
  } lines[] = {
      {0, 0, {0, 0, 14, 0}},     {0, 4, {0, 0, 0, 0}},      {1, 7, {-3, 2, 1, 9}},     {3, 5, {10, 13, 10, 20}},
      {4, 9, {16, 11, 16, 21}},  {6, 8, {5, 5, 12, 10}},    {8, 6, {6, 4, 9, 8}},      {9, 8, {-2, 21, 8, 15}},
      {10, 7, {7, 10, 17, 10}},  {11, 0, {11, 2, 15, 8}},   {12, 6, {18, 11, 8, 18}},  {13, 9, {0, 4, 17, 4}},
  };
  for (const Line& l : lines)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(OcrProbeLineTable[l.cls][l.line][i], l.v[i]) << l.cls << " " << l.line;
  // The character array has exactly one byte per class and no room for a terminator, so the string
  // is built with an explicit length before it is compared as a C string.
  EXPECT_STREQ(std::string(kOcrClassCharacter, kOcrClasses).c_str(), "0123456789:<;=");
}

// A ring 19 x 25 pixels (W 18, H 24) with strokes 3 wide: the '0' rule
// alone passes.
TEST_F(OcrClassifyTest, CleanZeroPassesOnlyTheZeroRule) {
  Bitmap b(200, 400);
  b.Fill(60, 330, 78, 354);
  // Clears columns 63 to 75 of rows 333 to 351, which leaves 60 to 62 and 76 to 78 as side
  // strokes. The leftmost pixel is the high bit: x = 63 is byte 7, mask 0x80 >> 7 = 0x01.
  for (int y = 333; y <= 351; ++y)
    for (int x = 63; x <= 75; ++x) b.rows[static_cast<size_t>(y) * b.RowBytes() + x / 8] &= ~(0x80 >> (x & 7));
  Load(b);
  T().count = 1;
  T().entries[0] = OcrCharCandidate{0, 60, 330, 78, 354, 0};
  // OcrDigitRule leaves out the width gate, so the test adds it. At width 18 the gate lets in 4,
  // 6, 8 and 9 besides 0; 3, 5 and 7 have width 13, and a difference of 5 is already too much.
  for (int d = 1; d < 10; ++d) EXPECT_FALSE(OcrDigitRule(d, T().entries[0]) && std::abs(18 - OcrCharWidthTable[d]) < 5) << d;
  EXPECT_TRUE(OcrDigitRule(0, T().entries[0]));
  ClassifyOCRStrokes();
  EXPECT_EQ(T().entries[0].character, '0');
  EXPECT_EQ(T().entries[0].score, 4);
}

// Hand-drawn digits of 25 rows (H 24) at their nominal widths, strokes 3
// pixels wide: each passes its own rule and no other rule whose width gate
// holds, and so gets its digit with score 4. The second drawing changes
// only what the rule's deciding test looks at, and the rule fails.
struct Rect {
  int x0, y0, x1, y1;  // inclusive, relative to the box
};
// One digit in two drawings: rows is the good one, and fill and clear turn it into the one that
// must fail. The rows must be equally long, since the width is taken from the first.
struct StrokeCase {
  char digit;
  std::vector<const char*> rows;
  const char* decisive;
  std::vector<Rect> fill, clear;
};

// The changes keep the box as it is, so the failure comes from the strokes and not from the size.
// For '2' the bottom bar moves from rows 22 to 24 up to rows 17 to 19, while the middle bar starts
// at row 11. For '1' clearing rows 14 to 19 beside the stem leaves a base of rows 20 to 24.
const StrokeCase kStrokeCases[] = {
    {'0',
     {"###################", "###################", "###################", "###...............###",
      "###.............###", "###.............###", "###.............###", "###.............###",
      "###.............###", "###.............###", "###.............###", "###.............###",
      "###.............###", "###.............###", "###.............###", "###.............###",
      "###.............###", "###.............###", "###.............###", "###.............###",
      "###.............###", "###.............###", "###################", "###################",
      "###################"},
     "ink in the middle of the hole",
     {{8, 11, 10, 13}},
     {}},
    {'1',
     {"#######...", "#######...", "#######...", "#######...", "#######...", "....###...", "....###...",
      "....###...", "....###...", "....###...", "....###...", "....###...", "....###...", "....###...",
      "##########", "##########", "##########", "##########", "##########", "##########", "##########",
      "##########", "##########", "##########", "##########"},
     "a base only 5 rows high",
     {},
     {{0, 14, 3, 19}, {7, 14, 9, 19}}},
    {'2',
     {"###########", "###########", "###########", "........###", "........###", "........###", "........###",
      "........###", "........###", "........###", "........###", "###########", "###########", "###########",
      "###........", "###........", "###........", "###........", "###........", "###........", "###........",
      "###........", "###########", "###########", "###########"},
     "the bottom bar raised to 6 rows below the middle bar",
     {{0, 17, 10, 19}},
     {{0, 20, 10, 24}}},
    {'3',
     {"###########...", "###########...", "###########...", "........###...", "........###...",
      "........###...", "........###...", "........###...", "........###...", "........###...",
      "###########...", "##############", "##############", "........######", "........######",
      "........######", "........######", "........######", "........######", "........######",
      "........######", "........######", "##############", "##############", "##############"},
     "ink near the left in the lower quarter row",
     {{3, 16, 5, 20}},
     {}},
    {'4',
     {"######...........", "######...........", "######...........", "######...........", "######...........",
      "######...........", "######...........", "######...........", "######...........", "######...........",
      "######...........", "######...........", "######...........", "######......#####", "######......#####",
      "######......#####", "#################", "#################", "#################", "............#####",
      "............#####", "............#####", "............#####", "............#####", "............#####"},
     "ink on the upper right diagonal",
     {{12, 4, 12, 4}},
     {}},
    {'5',
     {"##############", "##############", "##############", "###...........", "###...........",
      "###...........", "###...........", "###...........", "###...........", "###...........",
      "###...........", "##############", "##############", "##############", "...........###",
      "...........###", "...........###", "...........###", "...........###", "...........###",
      "...........###", "...........###", "##############", "##############", "##############"},
     "a left stroke rising from the bottom bar",
     {{0, 15, 2, 21}},
     {}},
    {'6',
     {"###########.....", "###########.....", "###########.....", "###.....###.....", "###.....###.....",
      "###.....###.....", "###.............", "###.............", "###.............", "###.............",
      "###.............", "###.............", "###.............", "###.............", "################",
      "################", "################", "###..........###", "###..........###", "###..........###",
      "###..........###", "###..........###", "################", "################", "################"},
     "ink in the upper third row right of the middle",
     {{12, 8, 12, 8}},
     {}},
    {'7',
     {"##############", "##############", "##############", "###........###", "###........###",
      "###........###", "###........###", "###........###", "...........###", ".........#####",
      ".......#######", "......######..", "......###.....", "......###.....", "......###.....",
      "......###.....", "......###.....", "......###.....", "......###.....", "......###.....",
      "......###.....", "......###.....", "......###.....", "......###.....", "......###....."},
     "a bar across the stem above the foot",
     {{3, 20, 11, 20}},
     {}},
    {'8',
     {"...#############...", "...#############...", "...#############...", "...###.......###...",
      "...###.......###...", "...###.......###...", "...###.......###...", "...###.......###...",
      "...###.......###...", "...###.......###...", "...#############...", "...#############...",
      "###################", "######.......######", "######.......######", "######.......######",
      "######.......######", "######.......######", "######.......######", "######.......######",
      "######.......######", "######.......######", "###################", "###################",
      "###################"},
     "the lower loop's row halfway down thin",
     {},
     {{3, 17, 5, 17}, {13, 17, 15, 17}}},
    {'9',
     {"################", "################", "################", "###..........###", "###..........###",
      "###..........###", "###..........###", "###..........###", "###..........###", "###..........###",
      "################", "################", "################", "..........######", "..........######",
      "..........######", "..........######", "..........######", "..........######", "..........######",
      "..........######", "..........######", "..........######", "..........######", "..........######"},
     "the stem wide in the lower quarter row",
     {{7, 18, 9, 18}},
     {}},
};

// Sets ink for '#' and leaves other pixels alone, so it adds to what the bitmap already holds.
void DrawRows(Bitmap* b, const std::vector<const char*>& rows, int x, int y) {
  for (size_t r = 0; r < rows.size(); ++r)
    for (int c = 0; rows[r][c]; ++c)
      if (rows[r][c] == '#') b->Set(x + c, y + static_cast<int>(r));
}

TEST_F(OcrClassifyTest, EachStrokeRuleOnItsOwnDigit) {
  constexpr int kX = 60, kY = 330;
  for (const StrokeCase& c : kStrokeCases) {
    SCOPED_TRACE(c.digit);
    const int d = c.digit - '0';
    const int width = static_cast<int>(std::strlen(c.rows[0]));
    ASSERT_EQ(c.rows.size(), 25u);
    // Checks the drawing itself: box edges are inclusive, so a drawing of nominal width has one
    // column more than the table says.
    ASSERT_EQ(width - 1, OcrCharWidthTable[d]);
    const OcrCharCandidate box{0, kX, kY, kX + width - 1, kY + 24, 0};
    Bitmap b(200, 400);
    DrawRows(&b, c.rows, kX, kY);
    Load(b);
    std::string passed;
    // Collects each digit whose gate and rule both hold, so a failure shows which rules overlap.
    // For '5', width 13, the gate shuts out only 0 and 8, both 5 away.
    for (int e = 0; e < 10; ++e)
      if (std::abs(width - 1 - OcrCharWidthTable[e]) < 5 && OcrDigitRule(e, box)) passed += static_cast<char>('0' + e);
    EXPECT_EQ(passed, std::string(1, c.digit));
    T().count = 1;
    T().entries[0] = box;
    ClassifyOCRStrokes();
    EXPECT_EQ(T().entries[0].character, c.digit);
    EXPECT_EQ(T().entries[0].score, 4);

    SCOPED_TRACE(c.decisive);
    // Works on the bitmap that still holds the first drawing, so the two differ in just these
    // pixels.
    for (const Rect& r : c.fill) b.Fill(kX + r.x0, kY + r.y0, kX + r.x1, kY + r.y1);
    for (const Rect& r : c.clear)
      for (int y = r.y0; y <= r.y1; ++y)
        for (int x = r.x0; x <= r.x1; ++x)
          b.rows[static_cast<size_t>(kY + y) * b.RowBytes() + (kX + x) / 8] &= ~(0x80 >> ((kX + x) & 7));
    Load(b);
    // Asks the rule directly: ClassifyOCRStrokes can hand a box to the templates, which might
    // still find a character and hide the rule's answer.
    EXPECT_FALSE(OcrDigitRule(d, box));
  }
}

// A box not of digit height is left as it was; an empty box of digit height
// goes to the templates and finds nothing.
TEST_F(OcrClassifyTest, HeightGateAndEmptyBox) {
  Bitmap b(200, 400);
  Load(b);
  T().count = 2;
  T().entries[0] = OcrCharCandidate{0, 60, 330, 74, 359, 0};  // H 29
  T().entries[1] = OcrCharCandidate{0, 100, 330, 114, 354, 0};
  ClassifyOCRStrokes();
  EXPECT_EQ(T().entries[0].character, 0);
  EXPECT_EQ(T().entries[0].score, 0);
  // '@' means the box was tried and nothing matched. The first entry keeps character 0, which
  // shows that it was never tried.
  EXPECT_EQ(T().entries[1].character, '@');
  EXPECT_EQ(T().entries[1].score, 0);
}

TEST_F(OcrClassifyTest, DashFallback) {
  struct Case {
    const char* label;
    int width;  // of the three-bar block, columns
    uint8_t character;
    int32_t score;
  } cases[] = {
      {"block 19 columns: span 18", 19, '=', 2},
      {"block 14 columns: span 13", 14, '=', 1},
      {"block 8 columns: too few columns", 8, '@', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bitmap b(200, 400);
    // The block is solid ink inside the box below. Only its width changes between the cases, so
    // the score follows from the column span alone: 18 gives 2, 13 gives 1, and 8 columns give no
    // dash.
    b.Fill(60, 340, 60 + c.width - 1, 351);  // 12 rows: ink height 11
    Load(b);
    OcrCharCandidate k{0, 60, 334, 82, 358, 0};
    MatchOCRProbeLines(&k);
    EXPECT_EQ(k.character, c.character);
    EXPECT_EQ(k.score, c.score);
    // The position is checked for the score 2 case alone. Its row is the middle of the ink less
    // 12, in whole numbers: 691 / 2 = 345, then 333.
    if (c.score == 2) {
      EXPECT_EQ(GetMicrState().ocr_template_x, 60);
      EXPECT_EQ(GetMicrState().ocr_template_y, (340 + 351) / 2 - 12);
    }
  }
}

// Draws the black lines of a template at (x, y).
void DrawTemplate(Bitmap* b, int cls, int x, int y) {
  for (int i = 0; i < 6; ++i) {
    const int16_t* l = OcrProbeLineTable[cls][i];
    // Without this skip an unused line of zeros would put a stray pixel at the placement point.
    if (!l[0] && !l[1] && !l[2] && !l[3]) continue;
    int x0 = l[0] + x, y0 = l[1] + y, x1 = l[2] + x, y1 = l[3] + y;
    // Both ends are swapped together, so the line stays the same but runs left to right and the
    // loop below can count upwards.
    if (x1 < x0) std::swap(x0, x1), std::swap(y0, y1);
    // A vertical line needs its own branch, since the slope below divides by x1 - x0.
    if (x0 == x1) {
      for (int yy = std::min(y0, y1); yy <= std::max(y0, y1); ++yy) b->Set(x0, yy);
    } else {
      // The slope is a fixed-point number with 8192 as one, and each column gets one pixel. Class
      // 11's line (11, 2) to (15, 8) has slope 6 * 8192 / 4 = 12288, so its rows are 0, 1, 3, 4
      // and 6 below the start. Steep lines therefore skip rows.
      const int slope = ((y1 - y0) * 8192) / (x1 - x0);
      for (int s = 0; s <= x1 - x0; ++s) b->Set(x0 + s, y0 + (s * slope) / 8192);
    }
  }
}

TEST_F(OcrClassifyTest, StrictMatcher) {
  Bitmap b(200, 400);
  Load(b);
  OcrCharCandidate empty{0, 60, 330, 78, 354, 0};
  EXPECT_EQ(MatchOCRProbeLinesStrict(&empty), 0);
  EXPECT_EQ(empty.character, '@');
  // With no match the position still changes: it ends 8 columns right of the box's left edge and 6
  // rows below its top.
  EXPECT_EQ(GetMicrState().ocr_template_x, 68);
  EXPECT_EQ(GetMicrState().ocr_template_y, 336);
  // The black lines of '7' drawn at (62, 332): some class matches there.
  Bitmap seven(200, 400);
  DrawTemplate(&seven, 7, 62, 332);
  Load(seven);
  OcrCharCandidate k{0, 60, 330, 78, 354, 0};
  const int32_t score = MatchOCRProbeLinesStrict(&k);
  // Score 0 is also a valid result for a found character, so the character and not the score tells
  // a match from a miss. The class is left open here.
  EXPECT_GE(score, 0);
  EXPECT_NE(k.character, '@');
}

// Two templates' black lines drawn into one box at their own placements
// (relative to the box's left and top): equal budgets join the set of best
// classes, unless class 8 takes part, or the set is {3} and the new class
// is 1.
TEST_F(OcrClassifyTest, TemplateTies) {
  struct Drawn {
    int cls, dx, dy;
  };
  // The order of a and b does not matter, since drawing only adds ink. A rejected set still has a
  // score above 0, so '@' has to be tested for by itself. The position need not be a drawn one: in
  // the last case both templates are drawn at row 0 and row 1 is expected.
  struct Case {
    const char* label;
    Drawn a, b;
    uint8_t character;
    int32_t score;
    int x, y;  // template position, relative
  } cases[] = {
      {"2 and 7 tie: a set, rejected", {2, 2, 0}, {7, 0, 0}, '@', 3, 2, 0},
      {"1, then 8 at the same placement: 8 wins", {8, 0, 0}, {1, 0, 0}, '8', 3, 0, 0},
      {"8, then 4 two rows lower: 8 stays, so does its position", {8, 2, 0}, {4, 0, 2}, '8', 3, 2, 0},
      {"3, then 1 five rows lower: 3 stays", {3, 0, 0}, {1, 0, 5}, '3', 2, 0, 0},
      {"1, then 3: a set", {1, 0, 0}, {3, 0, 3}, '@', 2, 0, 3},
      {"3, then 7: a set", {3, 0, 0}, {7, 0, 0}, '@', 2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bitmap b(200, 400);
    DrawTemplate(&b, c.a.cls, 60 + c.a.dx, 330 + c.a.dy);
    DrawTemplate(&b, c.b.cls, 60 + c.b.dx, 330 + c.b.dy);
    Load(b);
    OcrCharCandidate k{0, 60, 330, 78, 354, 0};
    MatchOCRProbeLines(&k);
    EXPECT_EQ(k.character, c.character);
    EXPECT_EQ(k.score, c.score);
    EXPECT_EQ(GetMicrState().ocr_template_x, 60 + c.x);
    EXPECT_EQ(GetMicrState().ocr_template_y, 330 + c.y);
  }
}

// Two templates' black lines drawn into one box: the strict matcher finds
// both classes, and each pair of its table becomes one class with score 1.
// Another pair gives the lower class's character with score 0 and the
// higher class's placement.
TEST_F(OcrClassifyTest, StrictPairTable) {
  // The last case, {2, 7}, is the pair outside the table. Some pairs need a shift dx between the
  // two drawings, such as 4 columns for {5, 8}.
  struct Case {
    int a, b, dx;  // b drawn dx columns right of a
    uint8_t character;
    int32_t score;
  } cases[] = {
      {4, 6, 0, '6', 1},  {5, 8, 4, '8', 1},  {0, 10, 0, '0', 1}, {0, 5, 0, '0', 1},  {0, 12, 0, '0', 1},
      {0, 2, 0, '0', 1},  {0, 11, 0, '0', 1}, {0, 9, 1, '0', 1},  {0, 13, 0, '0', 1}, {9, 10, 0, '9', 1},
      {4, 13, 0, '4', 1}, {1, 4, 0, '4', 1},  {2, 7, 4, '2', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "{" << c.a << ", " << c.b << "}");
    Bitmap b(200, 400);
    DrawTemplate(&b, c.a, 62, 332);
    DrawTemplate(&b, c.b, 62 + c.dx, 332);
    Load(b);
    OcrCharCandidate k{0, 60, 330, 78, 354, 0};
    EXPECT_EQ(MatchOCRProbeLinesStrict(&k), c.score);
    EXPECT_EQ(k.character, c.character);
    EXPECT_EQ(k.score, c.score);
    // Score 0 marks the pair outside the table, where the position belongs to class 7, drawn at 62
    // + 4 = 66, although the character is '2'.
    if (c.score == 0) {
      EXPECT_EQ(GetMicrState().ocr_template_x, 62 + c.dx);
      EXPECT_EQ(GetMicrState().ocr_template_y, 332);
    }
  }
}

// The black lines of a template drawn into an empty box: the matcher finds
// that class at a placement left of L + 8 (budget 3).
TEST_F(OcrClassifyTest, TemplateOfItsOwnClass) {
  struct Case {
    int cls;
    uint8_t character;
  } cases[] = {{8, '8'}, {10, ':'}, {0, '0'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    Bitmap b(200, 400);
    // Column 63 is 3 right of the box's left edge, and so lies before column 68, which is L + 8.
    DrawTemplate(&b, c.cls, 63, 332);
    Load(b);
    OcrCharCandidate k{0, 60, 330, 78, 354, 0};
    MatchOCRProbeLines(&k);
    EXPECT_EQ(k.character, c.character);
    EXPECT_EQ(k.score, 3);
  }
}

TEST_F(OcrClassifyTest, GapSearchToTheLeft) {
  // The window holds 24 * 31 = 744 pixels. Ink fills it row by row from the top: 60 pixels take
  // two and a half rows, 600 take 25.
  struct Case {
    const char* label;
    int ink;  // ink pixels in the window
    int32_t appended;
    uint8_t character;
    int32_t score;
  } cases[] = {
      {"20 ink pixels: blank of score 3", 20, 1, ' ', 3},
      {"60 ink pixels: blank of score 2", 60, 1, ' ', 2},
      {"600 ink pixels: nothing", 600, 0, ' ', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bitmap b(300, 400);
    // The candidate at 100..114; the window is columns 68 to 91, rows
    // 327 to 357.
    for (int i = 0; i < c.ink; ++i) b.Set(68 + i % 24, 327 + i / 24);
    Load(b);
    // The candidate goes in as the known neighbour and comes back as the cell beside it, so each
    // case needs a new one.
    OcrCharCandidate r{'5', 100, 330, 114, 354, 4};
    // The return value tells whether there is a cell to append. With 600 ink pixels it is 0, yet
    // the candidate has been overwritten with a blank of score 0, so callers must not use the
    // candidate without looking at the result.
    EXPECT_EQ(FindOCRCharLeft(&r, 0), c.appended);
    EXPECT_EQ(r.character, c.character);
    EXPECT_EQ(r.score, c.score);
    EXPECT_EQ(r.left, 68);
    EXPECT_EQ(r.right, 88);
    EXPECT_EQ(r.top, 330);
  }
  // A cell 32 columns to the left, as found above, would start at 15 - 32 = -17, outside the
  // image. Here the search returns 0 and the character stays '5'.
  OcrCharCandidate near_edge{'5', 15, 330, 29, 354, 4};
  EXPECT_EQ(FindOCRCharLeft(&near_edge, 1), 0);
  EXPECT_EQ(near_edge.character, '5');
}

TEST_F(OcrClassifyTest, GapSearchToTheRightAndAppending) {
  Bitmap b(300, 400);
  b.Fill(100, 330, 114, 354);
  Load(b);
  OcrCharCandidate r{'5', 100, 330, 114, 354, 4};
  EXPECT_EQ(FindOCRCharRight(&r, 0), 1);
  EXPECT_EQ(r.character, ' ');
  EXPECT_EQ(r.score, 3);
  // The cell spans 20 columns from left to right edge, the same as the one found on the left side
  // (68 to 88).
  EXPECT_EQ(r.left, 119);
  EXPECT_EQ(r.right, 139);
  // This box ends at column 271 of an image 300 wide, too near the right edge for another cell.
  OcrCharCandidate edge{'5', 250, 330, 271, 354, 4};
  EXPECT_EQ(FindOCRCharRight(&edge, 0), 0);
  // The searches fill the white line on both sides with blank cells, a
  // pitch apart, and stop at the image edges.
  T().count = 1;
  T().entries[0] = OcrCharCandidate{'5', 100, 330, 114, 354, 4};
  FindMissedOCRChars(0);
  ASSERT_GT(T().count, 3);
  // Starts at 1 because entry 0 is the digit the search began from; found cells are added after
  // it.
  for (int i = 1; i < T().count; ++i) EXPECT_EQ(T().entries[i].character, ' ') << i;
  // Shows that the search ends. A cell covers 21 columns, so at most 14 fit side by side in 300,
  // and 20 is a loose limit.
  EXPECT_LT(T().count, 20);
}

}  // namespace
}  // namespace vexa
