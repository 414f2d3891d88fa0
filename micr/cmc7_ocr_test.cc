// The CMC7 reader's tables, its stroke decoding and confidence digits, and
// its rules on hand-made gray pages.
#include "micr/cmc7_ocr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/params.h"
#include "micr/cmc7_test_util.h"
#include "micr/micr_state.h"

namespace vexa {
namespace {

using cmc7test::CharBottom;
using cmc7test::CharTop;
using cmc7test::DrawChar;
using cmc7test::kPitch;
using cmc7test::Page;

// ---------------------------------------------------------------------
// Tables and constants.

TEST(Cmc7GapCodeTable, EveryEntry) {
  struct Entry {
    char ch;
    int32_t code;
  };
  // The codes are written out again by hand instead of being derived, so a changed or swapped
  // entry in either header table fails here. A code reads from the left: '0' is 12, binary 001100,
  // so its third and fourth gaps are long.
  const Entry kTable[15] = {{'0', 12}, {'1', 34}, {'2', 24}, {'3', 40}, {'4', 36}, {'5', 6},  {'6', 10}, {'7', 48},
                            {'8', 18}, {'9', 20}, {'<', 9},  {'=', 5},  {';', 17}, {'>', 3},  {':', 33}};
  for (int i = 0; i < 15; ++i) {
    SCOPED_TRACE(kTable[i].ch);
    EXPECT_EQ(kCmc7Characters[i], kTable[i].ch);
    EXPECT_EQ(Cmc7GapCodeTable[i], kTable[i].code);
    EXPECT_EQ(Cmc7CharOfCode(kTable[i].code), kTable[i].ch);
  }
}

TEST(Cmc7GapCodeTable, TheFifteenCodesAreAllCodesOfTwoLongGaps) {
  // With exactly two long gaps of six there are 15 codes, and the table
  // holds all of them: such a code is always a character.
  for (int32_t code = 0; code < 64; ++code) {
    // The bit count is the number of long gaps. Code 12 (001100) has two and must name a
    // character; 0, 4 or 7 have none, one and three and must give '@'. A duplicate entry in the
    // table would leave one two-bit code without a character and fail here.
    const int bits = __builtin_popcount(static_cast<unsigned>(code));
    SCOPED_TRACE(code);
    if (bits == 2) EXPECT_NE(Cmc7CharOfCode(code), '@');
    else EXPECT_EQ(Cmc7CharOfCode(code), '@');
  }
}

TEST(Cmc7ConstantsFor, BothScales) {
  struct Case {
    int32_t s;
    Cmc7Constants k;
  };
  // The values stand in the declaration order of Cmc7Constants, so reordering its fields breaks
  // this table without a compile error. Everything doubles from scale 1 to 2 except the last
  // value, hi, which goes from 8 to 14.
  for (const Case& c : {Case{1, {150, 45, 30, 34, 25, 3, 3, 6, 8, 5, 8}}, Case{2, {300, 90, 60, 68, 50, 6, 6, 12, 16, 10, 14}}}) {
    SCOPED_TRACE(c.s);
    const Cmc7Constants k = Cmc7ConstantsFor(c.s);
    EXPECT_EQ(k.band_search, c.k.band_search);
    EXPECT_EQ(k.band_window, c.k.band_window);
    EXPECT_EQ(k.min_band, c.k.min_band);
    EXPECT_EQ(k.char_window, c.k.char_window);
    EXPECT_EQ(k.min_ink_width, c.k.min_ink_width);
    EXPECT_EQ(k.row_ink_min, c.k.row_ink_min);
    EXPECT_EQ(k.mean_lo, c.k.mean_lo);
    EXPECT_EQ(k.mean_hi, c.k.mean_hi);
    EXPECT_EQ(k.light_run, c.k.light_run);
    EXPECT_EQ(k.lo, c.k.lo);
    EXPECT_EQ(k.hi, c.k.hi);
  }
}

// ---------------------------------------------------------------------
// DecodeCmc7Strokes.

using Six = std::array<int32_t, 6>;

// Six values of a character's code: long gaps `l`, short ones `s`.
Six Of(char ch, int32_t l, int32_t s) {
  Six v{};
  const int32_t code = cmc7test::CodeOf(ch);
  // The first gap sits in the highest of the six bits, hence the shift by 5 - i. '6' is 10, binary
  // 001010, and becomes {s, s, l, s, l, s}.
  for (int i = 0; i < 6; ++i) v[static_cast<size_t>(i)] = ((code >> (5 - i)) & 1) ? l : s;
  return v;
}
// Measurements that decode to a character at 300 dpi, and ones that fail.
Six P(char ch) { return ch == '@' ? Six{3, 3, 3, 3, 3, 3} : Of(ch, 6, 3); }
// Light columns have lower ranges than the distances, so the values differ from P: 5 is long on
// the first try (4 to 6). The failing 2 lies below the second try's 3 to 5 as well, so the retry
// finds no long gap either.
Six L(char ch) { return ch == '@' ? Six{2, 2, 2, 2, 2, 2} : Of(ch, 5, 2); }
// The long value 6 is in the first range for edges (6 to 7), and the failing 3 is below the second
// one (5 to 7).
Six E(char ch) { return ch == '@' ? Six{3, 3, 3, 3, 3, 3} : Of(ch, 6, 3); }

// The light and edge results are expected apart from the combined character, because the
// combination may overrule one of them. The flags leave out bit 1, which the comparison adds.
struct DecodeCase {
  const char* name;
  int32_t s;
  Six peaks, light, edges;
  char character, light_result, edge_result;
  int32_t flags;
  bool any;
};

TEST(DecodeCmc7Strokes, HandMadeMeasurements) {
  // Each group of cases varies one measurement while the other two are set to fail, so the
  // character can come from nowhere else. Flag bits 0x02, 0x04 and 0x08 tell that peaks, light
  // columns or edges gave a character; 0x10, 0x20 and 0x40 tell that peak and light, peak and
  // edge, or light and edge agree. With peak '7', light '7' and edge '<' that makes 0x0E + 0x10 =
  // 0x1E.
  const DecodeCase kCases[] = {
      // Peak distances, 300 dpi: long 5..7 first, 4..7 second.
      {"peak first try, 3 3 6 3 6 3 is '6'", 1, {3, 3, 6, 3, 6, 3}, L('@'), E('@'), '6', '@', '@', 0x02, true},
      {"peak first try, 3 6 3 3 6 3 is '8'", 1, {3, 6, 3, 3, 6, 3}, L('@'), E('@'), '8', '@', '@', 0x02, true},
      {"peak 7 is long, 4 short", 1, {4, 4, 7, 4, 7, 4}, L('@'), E('@'), '6', '@', '@', 0x02, true},
      {"peak second try: short values below s", 1, {0, 0, 4, 0, 6, 0}, L('@'), E('@'), '6', '@', '@', 0x02, true},
      {"peak second try: short values of s or more are invalid", 1, {3, 3, 4, 3, 6, 3}, L('@'), E('@'), '@', '@', '@',
       0, false},
      {"peak 8 is invalid", 1, {3, 3, 8, 3, 6, 6}, L('@'), E('@'), '@', '@', '@', 0, false},
      {"peak three long gaps", 1, {6, 6, 6, 3, 3, 3}, L('@'), E('@'), '@', '@', '@', 0, false},
      // Light columns: long 4..6 first, 3..5 second (only with fewer than two).
      {"light first try", 1, P('@'), {2, 2, 5, 2, 4, 2}, E('@'), '6', '6', '@', 0x04, true},
      {"light 7 is short", 1, P('@'), {7, 2, 5, 2, 5, 2}, E('@'), '6', '6', '@', 0x04, true},
      {"light second try from none", 1, P('@'), {2, 2, 3, 2, 3, 2}, E('@'), '6', '6', '@', 0x04, true},
      {"light second try from one", 1, P('@'), {2, 2, 5, 2, 3, 2}, E('@'), '6', '6', '@', 0x04, true},
      {"light three long gaps: no second try", 1, P('@'), {4, 4, 4, 1, 1, 1}, E('@'), '@', '@', '@', 0, false},
      {"light 8 is invalid", 1, P('@'), {2, 2, 8, 2, 5, 5}, E('@'), '@', '@', '@', 0, false},
      // Edge distances: long 6..7 first, 5..7 second.
      {"edge first try", 1, P('@'), L('@'), {3, 3, 6, 3, 7, 3}, '6', '@', '6', 0x08, true},
      {"edge second try", 1, P('@'), L('@'), {3, 3, 5, 3, 5, 3}, '6', '@', '6', 0x08, true},
      {"edge second try after three", 1, P('@'), L('@'), {6, 6, 6, 3, 3, 3}, '@', '@', '@', 0, false},
      {"edge 8 is invalid", 1, P('@'), L('@'), {3, 3, 8, 3, 6, 6}, '@', '@', '@', 0, false},
      // 600 dpi: lo 10, hi 14.
      {"600: peak first try", 2, {7, 7, 12, 7, 13, 7}, L('@'), E('@'), '6', '@', '@', 0x02, true},
      {"600: peak second try", 2, {1, 1, 8, 1, 12, 1}, L('@'), E('@'), '6', '@', '@', 0x02, true},
      {"600: peak 14 is invalid", 2, {7, 7, 14, 7, 12, 12}, L('@'), E('@'), '@', '@', '@', 0, false},
      {"600: light first try", 2, {7, 7, 7, 7, 7, 7}, {4, 4, 8, 4, 11, 4}, E('@'), '6', '6', '@', 0x04, true},
      {"600: light second try", 2, {7, 7, 7, 7, 7, 7}, {4, 4, 6, 4, 7, 4}, E('@'), '6', '6', '@', 0x04, true},
      {"600: light 12 and 13 are short", 2, {7, 7, 7, 7, 7, 7}, {12, 13, 9, 4, 9, 4}, E('@'), '6', '6', '@', 0x04,
       true},
      {"600: edge first try", 2, {7, 7, 7, 7, 7, 7}, {4, 4, 4, 4, 4, 4}, {7, 7, 12, 7, 13, 7}, '6', '@', '6', 0x08,
       true},
      {"600: edge second try", 2, {7, 7, 7, 7, 7, 7}, {4, 4, 4, 4, 4, 4}, {7, 7, 10, 7, 11, 7}, '6', '@', '6', 0x08,
       true},
      // The combination rule.
      {"all three agree", 1, P('3'), L('3'), E('3'), '3', '3', '3', 0x7E, true},
      {"peak '@', light and edge agree", 1, P('@'), L('4'), E('4'), '4', '4', '4', 0x4C, true},
      {"peak and light '@': edge", 1, P('@'), L('@'), E('5'), '5', '@', '5', 0x08, true},
      {"peak '@', light and edge differ: light", 1, P('@'), L('4'), E('5'), '4', '4', '5', 0x0C, true},
      {"peak '@', only light", 1, P('@'), L('4'), E('@'), '4', '4', '@', 0x04, true},
      {"light and edge agree against the peak: light", 1, P('7'), L('9'), E('9'), '9', '9', '9', 0x4E, true},
      {"all three differ: peak", 1, P('7'), L('9'), E(':'), '7', '9', ':', 0x0E, true},
      {"peak alone: light and edge both '@' do not agree", 1, P('7'), L('@'), E('@'), '7', '@', '@', 0x02, true},
      {"peak and light agree", 1, P('7'), L('7'), E('<'), '7', '7', '<', 0x1E, true},
      {"peak and edge agree, light '@'", 1, P('7'), L('@'), E('7'), '7', '@', '7', 0x2A, true},
      {"peak and light differ, edge '@'", 1, P('7'), L('9'), E('@'), '7', '9', '@', 0x06, true},
      {"all three fail", 1, P('@'), L('@'), E('@'), '@', '@', '@', 0, false},
  };
  for (const DecodeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Cmc7CharRecord r;
    for (int i = 0; i < 6; ++i) {
      r.peaks[i] = c.peaks[static_cast<size_t>(i)];
      r.light[i] = c.light[static_cast<size_t>(i)];
      r.edges[i] = c.edges[static_cast<size_t>(i)];
    }
    r.flags = 0x7F;  // stale flags of an earlier decoding; bit 1 is kept
    EXPECT_EQ(DecodeCmc7Strokes(r, c.s), c.any);
    EXPECT_EQ(r.character, static_cast<uint8_t>(c.character));
    EXPECT_EQ(r.light_result, static_cast<uint8_t>(c.light_result));
    EXPECT_EQ(r.edge_result, static_cast<uint8_t>(c.edge_result));
    // Starting from 0x7F, this shows two things at once: the decoder clears its own bits 0x02 to
    // 0x40 before setting them, and it leaves bit 1 as it was. If an old agreement bit survived a
    // second decoding, the confidence digit would be too high.
    EXPECT_EQ(r.flags, c.flags | 1);
    // These mask bits stand for two long gaps in a code that is no character. As every code with
    // two long gaps is in the table, no measurement here can set them.
    EXPECT_EQ(r.mask & kCmc7MaskNoCharacter, 0);
  }
}

// Runs the whole alphabet through both scales with values in the middle of the first-try ranges,
// so a failure points at the code table or the bit order and not at a range limit.
TEST(DecodeCmc7Strokes, EveryCharacterByEveryMeasurement) {
  for (char ch : kCmc7Characters) {
    SCOPED_TRACE(ch);
    for (int32_t s : {1, 2}) {
      Cmc7CharRecord r;
      // Peaks and edges can share one set of values because 6 (12 at 600 dpi) is long for both and
      // 3 (7) is short for both. Light columns need their own, lower pair.
      const Six p = Of(ch, s == 1 ? 6 : 12, s == 1 ? 3 : 7), l = Of(ch, s == 1 ? 5 : 10, s == 1 ? 2 : 4);
      for (int i = 0; i < 6; ++i) {
        r.peaks[i] = r.edges[i] = p[static_cast<size_t>(i)];
        r.light[i] = l[static_cast<size_t>(i)];
      }
      EXPECT_TRUE(DecodeCmc7Strokes(r, s));
      EXPECT_EQ(r.character, static_cast<uint8_t>(ch));
      // Equality with 0x7E also shows that decoding does not set bit 1 by itself: the record
      // starts without it here and must end without it.
      EXPECT_EQ(r.flags, 0x7E);
    }
  }
}

// ---------------------------------------------------------------------
// Confidence digits.

TEST(Cmc7Confidence, FlagsThenMask) {
  struct Case {
    char ch;
    int32_t flags, mask;
    char conf;
  };
  // The order of the tests matters. '@' wins over full flags, then 0x7F gives '4', then the bits
  // 0x71 decide, and the mask counts when none of those is set. Flags 0x2E reduce to 0x20 and give
  // '1' despite a full mask, while 0x0E reduces to 0 and lets mask 0x1F give '4'. Flags 0x71 lack
  // 0x0E, so they are not the full set and fall to '2'. Mask 0xFF is not 0x1F, but holds bits 1
  // and 8 and gives '2'.
  const Case kCases[] = {
      {'@', 0x7F, 0x1F, '0'}, {'1', 0x7F, 0x00, '4'}, {'1', 0x41, 0x00, '3'}, {'1', 0x21, 0x00, '3'},
      {'1', 0x11, 0x00, '3'}, {'1', 0x4F, 0x1F, '3'}, {'1', 0x40, 0x1F, '1'}, {'1', 0x20, 0x1F, '1'},
      {'1', 0x10, 0x1F, '1'}, {'1', 0x2E, 0x1F, '1'}, {'1', 0x50, 0x1F, '2'}, {'1', 0x71, 0x1F, '2'},
      {'1', 0x70, 0x1F, '2'}, {'1', 0x01, 0x1F, '2'}, {'1', 0x31, 0x1F, '2'}, {'1', 0x0E, 0x1F, '4'},
      {'1', 0x00, 0x1D, '3'}, {'1', 0x00, 0x1B, '3'}, {'1', 0x0E, 0x09, '2'}, {'1', 0x00, 0x0F, '2'},
      {'1', 0x00, 0xFF, '2'}, {'1', 0x00, 0x17, '1'}, {'1', 0x00, 0x00, '1'}, {'1', 0x00, 0x1E, '1'},
  };
  for (const Case& c : kCases) {
    Cmc7CharRecord r;
    r.character = static_cast<uint8_t>(c.ch);
    r.flags = c.flags;
    r.mask = c.mask;
    EXPECT_EQ(Cmc7Confidence(r), c.conf) << c.ch << " flags " << c.flags << " mask " << c.mask;
  }
}

// ---------------------------------------------------------------------
// Reads of hand-made pages.

struct Read {
  std::string text, conf;
};

// Reads a page into buffers 20 bytes longer than the reader may use. The filling of 'x' reveals a
// write past byte 79, and also a missing clear or end, since the strings returned are cut at the
// first zero byte.
Read ReadPage(const Page& p) {
  char text[100], conf[100];
  std::memset(text, 'x', sizeof text);
  std::memset(conf, 'x', sizeof conf);
  EXPECT_EQ(Cmc7OcrRead(p.record(), text, conf), 0);
  for (int i = 80; i < 100; ++i) {
    EXPECT_EQ(text[i], 'x') << "text byte " << i;
    EXPECT_EQ(conf[i], 'x') << "confidence byte " << i;
  }
  return {text, conf};
}

// A page of characters at the given left columns.
Page Line(const std::vector<std::pair<char, int32_t>>& chars, int32_t width = 400, int32_t dpi = 300) {
  // The height of 200 rows is above the reader's limit of 150, so the width and the resolution are
  // what a caller varies.
  Page p(width, 200, dpi);
  for (const auto& [ch, x] : chars) DrawChar(p, ch, x, CharTop(p), CharBottom(p));
  return p;
}

TEST(Cmc7OcrRead, ImagesThatDoNotQualifyGiveEmptyTexts) {
  // The page is taken by value and returned, so each case owns its drawing. With four characters
  // on it, a page that is refused for its resolution is not simply empty.
  auto line = [](Page p) {
    for (int i = 0; i < 4; ++i) DrawChar(p, '1', 40 + i * kPitch, CharTop(p), CharBottom(p));
    return p;
  };
  struct Case {
    const char* name;
    Page page;
  };
  std::vector<Case> cases;
  cases.push_back({"24 bits", Page(400, 200, 300, 24)});
  cases.push_back({"200 dpi", line(Page(400, 200, 200))});
  cases.push_back({"240 dpi", line(Page(400, 200, 240))});
  // The limit itself must be refused, not just smaller sizes; the next case does the same for the
  // height.
  cases.push_back({"width 150", line(Page(150, 200))});
  cases.push_back({"height 150", Page(400, 150)});
  cases.push_back({"no band", Page(400, 200)});
  cases.push_back({"width 0", Page(0, 0)});
  Page negative(400, 200);
  const int16_t bad[2] = {-5, 200};
  // Overwrites the first two 16-bit fields of the record, width and height, and leaves the pixel
  // buffer at its real size. The reader has to reject the negative width before computing any
  // offset from it.
  std::memcpy(negative.bytes.data(), bad, 4);
  cases.push_back({"negative width", negative});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = ReadPage(c.page);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.conf, "");
    // The count is checked separately because empty texts alone would not show whether records
    // were left behind as found.
    EXPECT_EQ(CMC7OCR(c.page.record()), 0);
  }
  char text[80], conf[80];
  // A null image must still clear both outputs in full, so the buffers are compared over all 80
  // bytes and not just up to the first zero.
  std::memset(text, 'x', 80);
  std::memset(conf, 'x', 80);
  EXPECT_EQ(Cmc7OcrRead(nullptr, text, conf), 0);
  EXPECT_EQ(text[0], 0);
  EXPECT_EQ(std::memcmp(text, std::string(80, '\0').data(), 80), 0);
  EXPECT_EQ(std::memcmp(conf, std::string(80, '\0').data(), 80), 0);
  // The page is readable here, so the null text has to be handled on its own and not by way of a
  // rejected image.
  EXPECT_EQ(Cmc7OcrRead(line(Page(400, 200)).record(), nullptr, conf), 0);
}

TEST(Cmc7OcrRead, ABlankOnlyBeyondTwoWindows) {
  struct Case {
    int32_t apart;
    const char* text;
    const char* conf;
  };
  // Two character windows at 300 dpi are 2 x 34 = 68 columns. Starts 68 apart give no blank, 69
  // apart give one, and the blank's confidence cell is '3', which makes "434".
  for (const Case& c : {Case{68, "05", "44"}, Case{69, "0 5", "434"}, Case{kPitch, "05", "44"}}) {
    SCOPED_TRACE(c.apart);
    const Read r = ReadPage(Line({{'0', 40}, {'5', 40 + c.apart}}));
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.conf, c.conf);
  }
}

TEST(Cmc7OcrRead, AllFifteenCharactersAgreeingGiveFours) {
  std::vector<std::pair<char, int32_t>> chars;
  for (int i = 0; i < 15; ++i) chars.push_back({kCmc7Characters[i], 40 + i * kPitch});
  const Read r = ReadPage(Line(chars, 700));
  EXPECT_EQ(r.text, "0123456789<=;>:");
  EXPECT_EQ(r.conf, "444444444444444");
  // The records stay in the shared state after the read, so they can be inspected here. Another
  // read would overwrite them.
  const Cmc7ReaderState& st = GetMicrState().cmc7;
  ASSERT_EQ(st.count, 15);
  for (int i = 0; i < 15; ++i) {
    // 0x7F is bit 1 together with the 0x7E of three agreeing measurements, the one flag value that
    // gives '4' for a character without looking at the mask.
    EXPECT_EQ(st.records[i].flags, 0x7F) << i;
    EXPECT_EQ(st.records[i].mask, 0x1F) << i;
  }
}

TEST(Cmc7OcrRead, ThreeFailedDecodingsGiveARejectOfZero) {
  // The neighbours leave room at column 80. Starts 40 apart are within 68, so no blanks appear; if
  // the middle one were dropped instead of rejected, the 80 columns between '0' and '5' would give
  // "0 5".
  Page p = Line({{'0', 40}, {'5', 120}});
  // Seven strokes at short gaps only: no decoding gives a character.
  cmc7test::DrawCode(p, 0, 80, CharTop(p), CharBottom(p));
  const Read r = ReadPage(p);
  EXPECT_EQ(r.text, "0@5");
  EXPECT_EQ(r.conf, "404");
}

TEST(Cmc7OcrRead, AtMost79CellsAndABlankOnlyWithItsCharacter) {
  struct Case {
    int32_t before_gap;  // characters before the wide gap
    const char* tail;    // the last cells
  };
  // 77 characters: the blank is cell 77 and its character cell 78. 78: the
  // blank would be cell 78 and its character cell 79, so only the
  // character is written.
  for (const Case& c : {Case{77, "00 0"}, Case{78, "0000"}}) {
    SCOPED_TRACE(c.before_gap);
    std::vector<std::pair<char, int32_t>> chars;
    int32_t x = 40;
    for (int i = 0; i < 90; ++i) {
      // One extra pitch before this character makes its distance to the previous one two pitches,
      // which is wide enough for a blank.
      if (i == c.before_gap) x += kPitch;
      chars.push_back({'0', x});
      x += kPitch;
    }
    const Read r = ReadPage(Line(chars, x + 40));
    // There are 90 characters, more than the 79 cells, so the read must stop early. The assertion
    // also guards the substr below, which throws when the text is shorter than 75.
    ASSERT_EQ(r.text.size(), 79u);
    EXPECT_EQ(r.conf.size(), 79u);
    // Cells 75 to 78 are compared. With 77 characters before the gap they fill cells 0 to 76, so
    // two '0', the blank and its character end the line.
    EXPECT_EQ(r.text.substr(75), c.tail);
  }
}

TEST(CMC7OCR, DarkBordersAreCutByTheProfileRule) {
  struct Case {
    int32_t border_rows;  // ink rows of the border columns inside the band
    int32_t left, right;  // the line's limits
  };
  // The band is 34 rows (bottom - top = 33): a border column counts as dark
  // above 33 / 4 = 8 ink pixels.
  for (const Case& c : {Case{8, 0, 400}, Case{9, 9, 390}, Case{34, 9, 390}}) {
    SCOPED_TRACE(c.border_rows);
    Page p = Line({{'0', 60}, {'8', 100}});
    p.Fill(0, CharTop(p), 9, CharTop(p) + c.border_rows - 1, 0);
    p.Fill(390, CharTop(p), 399, CharTop(p) + c.border_rows - 1, 0);
    // Two records also mean that the borders themselves were not taken for characters.
    ASSERT_EQ(CMC7OCR(p.record()), 2);
    const Cmc7ReaderState& st = GetMicrState().cmc7;
    // The band reaches up to the first of the ten sparse row pairs above
    // the ink: one light row.
    EXPECT_EQ(st.band_top, CharTop(p) - 1);
    EXPECT_EQ(st.band_bottom, CharBottom(p));
    EXPECT_EQ(st.line_left, c.left);
    EXPECT_EQ(st.line_right, c.right);
    EXPECT_EQ(st.records[0].character, '0');
    EXPECT_EQ(st.records[1].character, '8');
  }
  // Dark all across: no line.
  Page dark = Line({{'0', 60}});
  dark.Fill(0, CharTop(dark), 399, CharBottom(dark), 0);
  EXPECT_EQ(CMC7OCR(dark.record()), 0);
}

TEST(CMC7OCR, CharactersAtTheImageEdgesReadNothingOutsideIt) {
  // The line's left limit is column 0 and the last character ends in the
  // last column: every look beyond the image counts light columns.
  Page p(4 * kPitch, 200);
  DrawChar(p, '0', 0, CharTop(p), CharBottom(p));
  DrawChar(p, '4', 1 * kPitch, CharTop(p), CharBottom(p));
  DrawChar(p, '8', 2 * kPitch, CharTop(p), CharBottom(p));
  DrawChar(p, '5', p.width - 30, CharTop(p), CharBottom(p));
  const Read r = ReadPage(p);
  // Just the two inner characters are required. For those at the edges the test asks that the read
  // finishes with texts of equal length, not what they are read as.
  EXPECT_NE(r.text.find("48"), std::string::npos) << r.text;
  EXPECT_EQ(r.text.size(), r.conf.size());
}

TEST(FindCmc7Band, RowsCountedFromTheBottomEdge) {
  struct Case {
    int32_t above;  // rows between the bottom edge and the characters' last row
    bool found;
  };
  // On a page of 300 rows, 80 rows below the characters put them in rows 186 to 219, which must be
  // found; 110 put them in rows 156 to 189, which must not. Those rows still lie within 150 of the
  // bottom edge, so being inside band_search is not enough.
  for (const Case& c : {Case{40, true}, Case{56, true}, Case{80, true}, Case{110, false}}) {
    SCOPED_TRACE(c.above);
    Page p(400, 300);
    // This makes 34 rows, between the smallest band of 30 and the window of 45.
    const int32_t bottom = p.height - 1 - c.above, top = bottom - 33;
    for (int i = 0; i < 5; ++i) DrawChar(p, '3', 40 + i * kPitch, top, bottom);
    // The band finder takes the black level from the state. Called directly like this, it would
    // otherwise work with whatever an earlier test left there.
    GetMicrState().cmc7.black_level = 96;
    int32_t t = -1, b = -1;
    // The pixels begin after the record's 8-byte header.
    EXPECT_EQ(FindCmc7Band(p.bytes.data() + 8, p.width, p.height, 1, &t, &b), c.found ? 1 : 0);
    if (c.found) {
      EXPECT_EQ(t, top - 1);  // one light row above the ink (see the trim)
      EXPECT_EQ(b, bottom);
    }
  }
}

// A character whose ink lies mostly between the black level and 16, 32 or
// 48 above it: found, but weak until the black level is raised.
TEST(CMC7OCR, BlackLevelRetryRaisesTheLevelBy16ATry) {
  struct Case {
    uint8_t faint;  // gray of the strokes 1, 3 and 5
    char read;
  };
  // Starting from 96, the tries reach 112, 128 and 144. Ink must be darker than the level, so gray
  // 104 shows at the first, 120 at the second and 140 at the third, while 150 stays light and the
  // character remains '@'.
  for (const Case& c : {Case{104, '8'}, Case{120, '8'}, Case{140, '8'}, Case{150, '@'}}) {
    SCOPED_TRACE(c.faint);
    Page p = Line({{'0', 40}, {'0', 120}});
    const std::vector<int32_t> cols = DrawChar(p, '8', 80, CharTop(p), CharBottom(p));
    // Strokes 1, 3 and 5, counted from 0, are repainted in both their columns. The other four stay
    // black, so the character is still found as a window but lacks strokes at the normal level.
    for (int i : {1, 3, 5}) p.Fill(cols[static_cast<size_t>(i)], CharTop(p), cols[static_cast<size_t>(i)] + 1, CharBottom(p), c.faint);
    ASSERT_EQ(CMC7OCR(p.record()), 3);
    const Cmc7ReaderState& st = GetMicrState().cmc7;
    EXPECT_EQ(st.records[1].character, static_cast<uint8_t>(c.read));
    if (c.read != '@') {
      // A raised level must bring an agreement between measurements, not merely one that happens
      // to decode.
      EXPECT_NE(st.records[1].flags & kCmc7FlagAgreements, 0);
    }
    // A level left raised would change how later characters are measured.
    EXPECT_EQ(st.black_level, 96);  // restored
  }
}

TEST(CMC7OCR, BlackLevelComesFromParameter216AtEveryRead) {
  Page p = Line({{'0', 40}, {'8', 80}});
  for (int i = 0; i < 7; ++i) {
    // Repaints all seven strokes of the '8' with gray 100. At level 96 the character is invisible
    // and is not even counted.
    const int32_t x = cmc7test::StrokeColumns(cmc7test::CodeOf('8'), 80)[static_cast<size_t>(i)];
    p.Fill(x, CharTop(p), x + 1, CharBottom(p), 100);
  }
  // Strokes of gray 100 are ink from a black level of 101 on.
  struct Case {
    int32_t level;
    int32_t count;
  };
  // The last case returns to 96 to show that the level is fetched again at every read, not kept
  // from the read at 110.
  for (const Case& c : {Case{96, 1}, Case{110, 2}, Case{96, 1}}) {
    SCOPED_TRACE(c.level);
    ASSERT_EQ(funcQV810SetParam(216, c.level), 0);
    EXPECT_EQ(CMC7OCR(p.record()), c.count);
    EXPECT_EQ(GetMicrState().cmc7.black_level, c.level);
    if (c.count == 2) {
      EXPECT_EQ(GetMicrState().cmc7.records[1].character, '8');
    }
  }
  // The parameter is shared by the whole process, and other tests expect a black level of 96.
  funcQV810SetParam(216, 96);
}

TEST(RecheckWeakCmc7Chars, ACharacterFoundOffThePitchIsPlacedOnIt) {
  // Ten good characters at the pitch, then an '8' with a speck 6 columns
  // before it, just beyond the last good character's window: the '8''s
  // first window starts at the speck, cuts off its last stroke and reads
  // nothing. The pitch of the good ones places it again, past the speck.
  Page p(520, 200);
  for (int i = 0; i < 10; ++i) DrawChar(p, '0', 40 + i * kPitch, CharTop(p), CharBottom(p));
  const int32_t x = 40 + 10 * kPitch;
  DrawChar(p, '8', x, CharTop(p), CharBottom(p));
  // The speck is one column wide and 20 rows high. A window of 34 columns starting on it ends 6
  // columns earlier than one starting at the character.
  p.Fill(x - 6, CharTop(p) + 7, x - 6, CharTop(p) + 26, 0);
  ASSERT_EQ(CMC7OCR(p.record()), 11);
  const Cmc7CharRecord& c = GetMicrState().cmc7.records[10];
  EXPECT_EQ(c.character, '8');
  EXPECT_EQ(c.left, x + 1);  // the re-placed window starts at its first peak
  // The new place must yield at least two agreeing measurements, so a chance decoding by one of
  // them would not pass.
  EXPECT_NE(c.flags & kCmc7FlagAgreements, 0);
  const Read r = ReadPage(p);
  EXPECT_EQ(r.text, "00000000008");
}

TEST(RecheckCmc7CharAt, RefusesWindowsOutsideTheImageOrTooTall) {
  Page p = Line({{'0', 40}});
  std::vector<int32_t> profile;
  // The recheck is given no image and works on the one in the reader's state, so the page has to
  // be loaded there first.
  cmc7test::LoadPage(p, CharTop(p), CharBottom(p), &profile);
  struct Case {
    int32_t x0, top, bottom;
    int32_t result;
  };
  // Column 0 is refused on the left. On the right, 363 is refused although 363 + 34 = 397 still
  // fits in 400, so the columns needed reach past the window itself. The third case spans 66 rows,
  // far above the largest character height of 45. The result -1 marks the case that must succeed.
  for (const Case& c : {Case{0, CharTop(p), CharBottom(p), 0}, Case{400 - 37, CharTop(p), CharBottom(p), 0},
                        Case{36, CharTop(p), CharTop(p) + 65, 0}, Case{36, CharTop(p), CharBottom(p), -1}}) {
    SCOPED_TRACE(c.x0);
    Cmc7CharRecord r;
    // The 3 is the mean column darkness, the lowest value of its range at 300 dpi, and the 1 is
    // the scale.
    const int32_t got = RecheckCmc7CharAt(r, c.x0, c.top, c.bottom, profile.data(), 3, 1);
    if (c.result == 0) {
      EXPECT_EQ(got, 0);
    } else {
      EXPECT_EQ(got, r.mask);
      EXPECT_EQ(r.character, '0');
      // The window was placed at 36 but the record starts at the first peak, so left moves to 41,
      // one column after the character was drawn.
      EXPECT_EQ(r.left, 41);
      // Masking with the four bits and comparing with the same four requires every one of them,
      // and leaves the rest of the mask open.
      EXPECT_EQ(r.mask & (kCmc7MaskSevenPeaks | kCmc7MaskLightBefore | kCmc7MaskLightAfter | kCmc7MaskHeight),
                kCmc7MaskSevenPeaks | kCmc7MaskLightBefore | kCmc7MaskLightAfter | kCmc7MaskHeight);
    }
  }
}

// ---------------------------------------------------------------------
// ScanCmc7Rows.

// A row pattern: seven one-pixel strokes at the given gaps from column 50.
struct RowCase {
  const char* name;
  std::array<int32_t, 6> gaps;
  uint8_t gray;
  int32_t darken;  // 1 + index of a borderline gap whose 4 inner pixels are darkened, 0 none
  int32_t by;      // total darkening over those pixels
  char second;
};

TEST(ScanCmc7Rows, GapsOfStrokesCutInRows) {
  // A gap of 4 is short, 5 borderline, 6 or more long. In {5, 4, 6, 4, 5, 4} the third gap is long
  // and the first and fifth compete: if the first is darker, the fifth is long and 001010 gives
  // '6'; if the fifth is darker, 101000 gives '3'. The gray values test the passes at levels 64,
  // 96 and 128: 70 is ink from 96 on, 110 at 128 alone, and 130 at none.
  const RowCase kCases[] = {
      {"two long gaps", {4, 4, 6, 4, 6, 4}, 0, 0, 0, '6'},
      {"one long, one borderline: both long", {4, 4, 5, 4, 6, 4}, 0, 0, 0, '6'},
      {"two borderline: both long", {4, 5, 4, 4, 5, 4}, 0, 0, 0, '8'},
      {"one long, two borderline, even: undecided", {5, 4, 6, 4, 5, 4}, 0, 0, 0, '?'},
      {"the earlier borderline darker: the later is long", {5, 4, 6, 4, 5, 4}, 0, 1, 184, '6'},
      {"the later borderline darker: the earlier is long", {5, 4, 6, 4, 5, 4}, 0, 5, 184, '3'},
      {"darker by exactly 180: undecided", {5, 4, 6, 4, 5, 4}, 0, 1, 180, '?'},
      {"first to last centre 30 apart", {4, 4, 7, 4, 7, 4}, 0, 0, 0, '6'},
      {"first to last centre 31 apart", {5, 4, 7, 4, 7, 4}, 0, 0, 0, '?'},
      {"first to last centre 23 apart", {3, 3, 6, 3, 5, 3}, 0, 0, 0, '?'},
      {"strokes read 32 darker", {4, 4, 6, 4, 6, 4}, 70, 0, 0, '6'},
      {"strokes read 32 lighter", {4, 4, 6, 4, 6, 4}, 110, 0, 0, '6'},
      {"strokes too light for every pass", {4, 4, 6, 4, 6, 4}, 130, 0, 0, '?'},
  };
  for (const RowCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Page p(200, 200);
    int32_t centres[7] = {50};
    // Gaps are distances between stroke centres, so they add up: {4, 4, 6, 4, 6, 4} gives 50, 54,
    // 58, 64, 68, 74, 78.
    for (int i = 0; i < 6; ++i) centres[i + 1] = centres[i] + c.gaps[static_cast<size_t>(i)];
    for (int32_t x : centres) p.Fill(x, 100, x, 130, c.gray);
    if (c.darken > 0) {
      const int32_t g = c.darken - 1;
      // A borderline gap of 5 has four columns inside it, so each takes a quarter of the
      // darkening. 184 gives gray 209, just over the limit of 180 in total, and 180 gives 210.
      // Both are far too light to count as ink in any pass.
      for (int32_t x = centres[g] + 1; x < centres[g + 1]; ++x) p.Fill(x, 100, x, 130, static_cast<uint8_t>(255 - c.by / 4));
    }
    std::vector<int32_t> profile;
    cmc7test::LoadPage(p, 100, 130, &profile);
    Cmc7CharRecord& r = GetMicrState().cmc7.records[0];
    // Clears the votes and the second reading that an earlier case left in this shared record.
    r = Cmc7CharRecord{};
    r.left = 50, r.right = centres[6], r.top = 100, r.bottom = 130;
    ScanCmc7Rows(0, p.record());
    EXPECT_EQ(r.second, static_cast<uint8_t>(c.second));
    if (c.second != '?') {
      // Black strokes are ink at all three levels, yet 11 votes are expected and not 33: the count
      // is of sampled rows, not of rows times passes.
      EXPECT_EQ(r.votes, 11);  // rows 100, 103, ..., 130
    }
    // The passes move the level in the state, so it has to be back at 96 when the scan returns.
    EXPECT_EQ(GetMicrState().cmc7.black_level, 96);
  }
}

TEST(ScanCmc7Rows, ASeventhRunOpenAtTheEndEndsAtRightPlus3) {
  // The last stroke runs from right + 1 past the walk's end (right + 2):
  // taken as ending at right + 3, its centre is right + 2, 4 after the
  // sixth centre.
  for (bool seventh : {true, false}) {
    SCOPED_TRACE(seventh);
    Page p(200, 200);
    const int32_t c[6] = {50, 54, 58, 64, 68, 74};
    for (int32_t x : c) p.Fill(x, 100, x, 130, 0);
    p.Fill(77, 100, 90, 130, 0);  // from right + 1 on, right = 76
    // Erasing the stroke at 68 leaves six runs, with the open one still among them. The '?' shows
    // that the open run counts as one stroke and does not make up for a missing one.
    if (!seventh) p.Fill(68, 100, 68, 130, 255);
    std::vector<int32_t> profile;
    cmc7test::LoadPage(p, 100, 130, &profile);
    Cmc7CharRecord& r = GetMicrState().cmc7.records[0];
    r = Cmc7CharRecord{};
    r.left = 50, r.right = 76, r.top = 100, r.bottom = 130;
    ScanCmc7Rows(0, p.record());
    EXPECT_EQ(r.second, seventh ? '6' : '?');
  }
}

TEST(ScanCmc7Rows, DifferentCharactersInRowsGiveNone) {
  Page p(200, 200);
  int32_t x = 50;
  // The closing 0 is no gap; it lets the loop draw the seventh stroke.
  for (int32_t g : {4, 4, 6, 4, 6, 4, 0}) {  // '6' in the upper rows
    p.Fill(x, 100, x, 115, 0);
    x += g;
  }
  x = 50;
  for (int32_t g : {4, 6, 4, 4, 6, 4, 0}) {  // '8' in the lower rows
    p.Fill(x, 116, x, 130, 0);
    x += g;
  }
  std::vector<int32_t> profile;
  cmc7test::LoadPage(p, 100, 130, &profile);
  Cmc7CharRecord& r = GetMicrState().cmc7.records[0];
  r = Cmc7CharRecord{};
  // Both patterns add up to 28, so one right limit of 78 fits all rows. Of the sampled rows, 100
  // to 115 give six votes for '6' and 118 to 130 five for '8'. That lead is not enough: rows that
  // disagree give no second reading.
  r.left = 50, r.right = 78, r.top = 100, r.bottom = 130;
  ScanCmc7Rows(0, p.record());
  EXPECT_EQ(r.second, '?');
}

// ---------------------------------------------------------------------
// The profiles' checks.

TEST(Cmc7ColumnProfile, CountsOnlyInsideTheImageAndBelow193) {
  Page p(20, 20);
  p.Fill(0, 0, 19, 19, 100);
  // The profile is indexed by image column, not from the left limit, so it must reach as far as
  // the right limit.
  std::vector<int32_t> prof(40, -1);
  const uint8_t* rows = p.bytes.data() + 8;
  struct Case {
    int32_t top, left, bottom, right, level, total;
  };
  // The page is gray 100 throughout, so level 101 counts all 20 x 20 = 400 pixels and level 100
  // none, as ink must be darker than the level. The right limit is exclusive, so 20 fits and 21
  // does not; the bottom is inclusive, so 19 fits and 20 does not. A single row (5 to 5) is
  // refused, while a single column over rows 5 to 9 counts 5.
  for (const Case& c : {Case{0, 0, 19, 20, 101, 400}, Case{0, 0, 19, 20, 100, 0}, Case{0, 0, 19, 20, 192, 400},
                        Case{0, 0, 19, 20, 193, 0}, Case{0, 0, 19, 21, 101, 0}, Case{0, -1, 19, 20, 101, 0},
                        Case{-1, 0, 19, 20, 101, 0}, Case{0, 0, 20, 20, 101, 0}, Case{5, 5, 5, 20, 101, 0},
                        Case{5, 5, 9, 5, 101, 0}, Case{5, 5, 9, 6, 101, 5}}) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(Cmc7ColumnProfile(rows, 20, 20, c.top, c.left, c.bottom, c.right, c.level, prof.data()), c.total);
  }
  EXPECT_EQ(Cmc7ColumnProfile(rows, 20, 20, 0, 0, 19, 20, 101, nullptr), 0);
}

TEST(Cmc7RowProfile, TheBlackLevelAtMostTheCurrentOne) {
  Page p(20, 20);
  p.Fill(0, 0, 19, 19, 100);
  std::vector<int32_t> counts(20, -1);
  const uint8_t* rows = p.bytes.data() + 8;
  // The current level is set above the usual one so that 150 and 151 fall on either side of it
  // while both stay below 192. The refusal of 151 can then come from the current level alone.
  GetMicrState().cmc7.black_level = 150;
  EXPECT_EQ(Cmc7RowProfile(rows, 20, 20, 0, 0, 19, 20, 150, counts.data()), 400);
  // The counts start at the top row, here 0, so entry 19 is the last row and holds its 20 ink
  // pixels. This shows that the bottom row is included.
  EXPECT_EQ(counts[19], 20);
  EXPECT_EQ(Cmc7RowProfile(rows, 20, 20, 0, 0, 19, 20, 151, counts.data()), 0);
  EXPECT_EQ(Cmc7RowProfile(rows, 20, 20, 0, 0, 19, 20, 150, nullptr), 0);
  EXPECT_EQ(Cmc7RowProfile(rows, 20, 20, 0, 15, 19, 10, 150, counts.data()), 0);
  // Puts back the usual level, since the state outlives this test.
  GetMicrState().cmc7.black_level = 96;
}

}  // namespace
}  // namespace vexa
