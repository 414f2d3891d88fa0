/*
 * Checks the clean-up stages of the optical reader and its public reading entries. One group of
 * tests writes candidates straight into the shared table, runs a single stage under the reader's
 * lock and compares what the table or the strings then hold. The other draws bars into an image
 * record, reads it through the public entries without holding the lock, and looks at results,
 * texts and counters. The candidate table, the band and parameter 142 are shared state that
 * outlives a test, so tests fill the table themselves and put changed settings back.
 */
#include "micr/ocr_read.h"

#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <functional>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "core/params.h"
#include "image/memory_name.h"
#include "micr/micr_state.h"
#include "micr/ocr_image.h"
#include "micr/ocr_test_util.h"
#include "vexa/micr.h"

namespace vexa {
namespace {

using ocrtest::Bitmap;

// A candidate in short form. The default rows 330 to 354 put it on the common text line, so a case
// names top and bottom only for a mark that is off that line.
struct C {
  char ch;
  int left, right;
  int score;
  int top = 330, bottom = 354;
};

// Stands in for the pipeline's caller: it holds the reader's lock for the whole test and gives the
// work image a size and resolution but no pixels. At 200 dpi the 1200 by 400 image is 6 by 2
// inches, which the edge and first-inch cases below count on.
class OcrPostTest : public ::testing::Test {
 protected:
  OcrPostTest() : hold_(GetMicrState().ocr_lock) {
    OcrWorkImage& w = GetMicrState().ocr_image;
    w.width = 1200;
    w.height = 400;
    w.y_resolution = w.x_resolution = 200;
  }
  // The body runs before hold_ is destroyed, so the work image is still freed under the lock.
  ~OcrPostTest() override { FreeOCRWorkImage(); }
  // Replaces the table by setting count; entries past it keep old values. The list must fit in
  // kOcrMaxCandidates (256), which is not checked here; the longest list in these tests has 200.
  void Put(const std::vector<C>& cs) {
    OcrCandidateTable& t = GetMicrState().ocr_candidates;
    t.count = static_cast<int32_t>(cs.size());
    for (size_t i = 0; i < cs.size(); ++i)
      t.entries[i] = OcrCharCandidate{static_cast<uint8_t>(cs[i].ch), cs[i].left, cs[i].top, cs[i].right,
                                      cs[i].bottom, cs[i].score};
  }
  std::string Chars() const {
    const OcrCandidateTable& t = GetMicrState().ocr_candidates;
    std::string s;
    for (int i = 0; i < t.count; ++i) s += static_cast<char>(t.entries[i].character);
    return s;
  }
  // The index is not checked against count, so an entry past the end would show what an earlier
  // case left there.
  const OcrCharCandidate& E(int i) const { return GetMicrState().ocr_candidates.entries[i]; }
  int Count() const { return GetMicrState().ocr_candidates.count; }
  std::lock_guard<std::mutex> hold_;
};

// Overlap is the left one's right edge minus the right one's left edge: 120 - 114 = 6 keeps two
// read characters, 120 - 112 = 8 merges them. A reject merges at 6 already, and a character beats
// a blank even when the blank scores higher. Overlapping blanks are joined and cut into cells
// again: 100-130 and 110-140 span 100-140, giving 100-120 and, one pitch of 25 on, 125-140.
TEST_F(OcrPostTest, SortMergeOverlaps) {
  struct Case {
    const char* label;
    std::vector<C> in;
    int param142;
    std::string out;
    // Expected left and right edges by index; when empty, only the characters are compared.
    std::vector<std::pair<int, int>> spans;
  } cases[] = {
      {"sorted by left edge", {{'2', 200, 214, 2}, {'1', 100, 110, 2}}, 0, "12", {{100, 110}, {200, 214}}},
      {"overlap 6, both read", {{'1', 100, 120, 2}, {'2', 114, 130, 2}}, 0, "12", {}},
      {"overlap 8: the higher score", {{'1', 100, 120, 2}, {'2', 112, 130, 3}}, 0, "2", {}},
      {"overlap 8, equal scores: the left one", {{'1', 100, 120, 2}, {'2', 112, 130, 2}}, 0, "1", {}},
      {"overlap 8 with parameter 142", {{'1', 100, 120, 2}, {'2', 112, 130, 2}}, 1, "12", {}},
      {"overlap 6 with a reject", {{'@', 100, 120, 2}, {'2', 114, 130, 2}}, 0, "@", {}},
      {"blank then character", {{' ', 100, 120, 3}, {'2', 110, 130, 2}}, 0, "2", {}},
      {"character then blank", {{'2', 100, 120, 2}, {' ', 110, 130, 3}}, 0, "2", {}},
      {"blanks 100-115 and 105-120", {{' ', 100, 115, 2}, {' ', 105, 120, 2}}, 0, " ", {{100, 120}}},
      {"blanks 100-122 and 110-128", {{' ', 100, 122, 2}, {' ', 110, 128, 2}}, 0, " ", {{100, 120}}},
      {"blanks 100-130 and 110-140", {{' ', 100, 130, 2}, {' ', 110, 140, 2}}, 0, "  ", {{100, 120}, {125, 140}}},
      {"blanks overlapping by 6", {{' ', 100, 120, 2}, {' ', 114, 134, 2}}, 0, "  ", {{100, 120}, {114, 134}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Set for each case, because the parameter keeps its value between calls.
    funcQV810SetParam(142, c.param142);
    Put(c.in);
    SortMergeOCRCandidates();
    EXPECT_EQ(Chars(), c.out);
    for (size_t i = 0; i < c.spans.size(); ++i) {
      EXPECT_EQ(E(static_cast<int>(i)).left, c.spans[i].first);
      EXPECT_EQ(E(static_cast<int>(i)).right, c.spans[i].second);
    }
  }
  funcQV810SetParam(142, 0);
}

// The raised mark ends at row 224, far above the line's top at 330. It goes when the next
// character starts 125 - 110 = 15 pixels after it and stays when that distance is 175 - 110 = 65.
// Blanks leave wherever they stand, and a lone mark has no line to be judged against.
TEST_F(OcrPostTest, DropStray) {
  struct Case {
    const char* label;
    std::vector<C> in;
    std::string out;
  } cases[] = {
      {"a line of characters stays", {{'1', 100, 110, 4}, {'2', 125, 135, 4}, {'3', 150, 160, 4}}, "123"},
      {"blank cells leave", {{' ', 75, 95, 3}, {'1', 100, 110, 4}, {' ', 112, 122, 3}, {'2', 125, 135, 4}}, "12"},
      {"a mark above the line, near the next one, goes",
       {{'1', 100, 110, 4, 200, 224}, {'2', 125, 135, 4}, {'3', 150, 160, 4}}, "23"},
      {"a mark above the line, far from the next one, stays",
       {{'1', 100, 110, 4, 200, 224}, {'2', 175, 185, 4}, {'3', 200, 210, 4}}, "123"},
      {"a lone mark", {{'7', 100, 110, 4}}, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Put(c.in);
    DropStrayOCRCandidates();
    EXPECT_EQ(Chars(), c.out);
  }
}

// Marks rejected at the left turn into blanks and keep their place in the list, while rejects and
// blanks at the right end are removed. The last case shows both: the transit at 100 lies within
// the first 200 pixels, is blanked, and then goes as a trailing blank, leaving nothing.
TEST_F(OcrPostTest, TrimLine) {
  struct Case {
    const char* label;
    std::vector<C> in;
    std::string out;
  } cases[] = {
      {"a weak mark at the left is blanked", {{'5', 30, 40, 1}, {'1', 300, 309, 4}, {'2', 325, 335, 4}}, " 12"},
      {"a strong mark there is kept", {{'1', 30, 40, 4}, {'1', 300, 309, 4}, {'2', 325, 335, 4}}, "112"},
      {"trailing rejects and blanks go", {{'1', 300, 309, 4}, {'2', 325, 335, 4}, {'@', 350, 360, 2}, {' ', 375, 395, 3}},
       "12"},
      {"a mark before the leading transit", {{'7', 100, 110, 4}, {':', 125, 140, 4}, {'1', 150, 159, 4}}, " :1"},
      {"rejects before a leading transit", {{'@', 50, 70, 2}, {':', 125, 140, 4}, {'1', 150, 159, 4}}, " :1"},
      {"a weak last transit within the first inch is blanked", {{':', 100, 115, 1}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Put(c.in);
    TrimOCRLine();
    EXPECT_EQ(Chars(), c.out);
  }
}

// A recognised character far right of the others, near the right edge.
TEST_F(OcrPostTest, TrimFarRightMark) {
  struct Case {
    int index_before;  // index of the character before it
    int from_edge;     // its left edge's distance from the right edge
    int score;
    bool cut;
  } cases[] = {{10, 40, 4, true}, {9, 40, 4, false}, {10, 80, 2, true}, {10, 80, 3, false}, {10, 120, 2, false}};
  // The characters before the mark have indexes 0 to index_before, so index_before + 1 entries
  // remain after a cut and index_before + 2 without one. The pairs bracket the limits: index 10
  // against 9, score 2 against 3 at 80 pixels, and 80 against 120 pixels at score 2.
  for (const Case& c : cases) {
    std::vector<C> in;
    for (int i = 0; i <= c.index_before; ++i) in.push_back({'1', 300 + 25 * i, 309 + 25 * i, 4});
    const int left = 1200 - c.from_edge;
    in.push_back({'2', left, left + 10, c.score});
    Put(in);
    TrimOCRLine();
    EXPECT_EQ(Count(), c.index_before + (c.cut ? 1 : 2)) << c.index_before << " " << c.from_edge << " " << c.score;
  }
}

TEST_F(OcrPostTest, RestoreSymbols) {
  // Sets the characters one pitch of 25 apart, each 12 pixels to its right edge, so that no gap or
  // overlap affects the result.
  auto line = [](const std::string& s, int first_left) {
    std::vector<C> v;
    for (size_t i = 0; i < s.size(); ++i) v.push_back({s[i], first_left + 25 * static_cast<int>(i), first_left + 25 * static_cast<int>(i) + 12, 4});
    return v;
  };
  // A symbol is restored only where the digit count fits: nine beside a transit, ten beside an
  // amount symbol. It replaces a reject, or is appended when the digits end the line.
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  } cases[] = {
      {"a reject before nine digits and a transit", "@021000021:", ":021000021:"},
      {"a transit and nine digits end the line", ":021000021", ":021000021:"},
      {"a transit, nine digits and a reject", ":021000021@", ":021000021:"},
      {"ten digits between an amount symbol and a reject", ";0000012550@", ";0000012550;"},
      {"a reject before ten digits and an amount symbol", "1@0000012550;", "1;0000012550;"},
      {"both transits present: nothing", ":021000021:@12", ":021000021:@12"},
      {"eight digits only", ":02100002", ":02100002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Put(line(c.in, 300));
    RestoreOCRSymbols();
    EXPECT_EQ(Chars(), c.out);
  }
  // The appended transit has no ink of its own, so its place is derived: the last digit starts at
  // 300 + 9 * 25 = 525 and the new entry at 550, with score 2.
  Put(line(":021000021", 300));
  RestoreOCRSymbols();
  EXPECT_EQ(E(10).left, E(9).left + 25);
  EXPECT_EQ(E(10).score, 2);
}

// The gap runs from one right edge to the next left edge. Each started pitch beyond the first adds
// a reject with confidence 0, which for these cases is (gap - 1) / 25: 25 gives 0, 26 and 50 give
// 1, 51 gives 2.
TEST_F(OcrPostTest, BuildStringsFillsGaps) {
  struct Case {
    int gap;
    std::string text, conf;
  } cases[] = {{25, "12", "43"}, {26, "1@2", "403"}, {50, "1@2", "403"}, {51, "1@@2", "4003"}};
  for (const Case& c : cases) {
    Put({{'1', 100, 110, 4}, {0, 110 + c.gap, 120 + c.gap, 3}});
    char text[256], conf[256];
    // The fill makes the check of text[127] meaningful: a zero there can only have been written by
    // the call.
    std::memset(text, 'x', sizeof text);
    std::memset(conf, 'x', sizeof conf);
    BuildOCRStrings(text, conf);
    std::string want = c.text;
    if (want.back() == '2') want.back() = '@';  // a character of 0 becomes '@'
    EXPECT_EQ(std::string(text), want) << c.gap;
    EXPECT_EQ(std::string(conf), c.conf) << c.gap;
    EXPECT_EQ(text[127], 0);
  }
  // At most 128 cells.
  std::vector<C> many;
  // Neighbours are 15 pixels apart, so no filler cells are added and the limit alone cuts 200 down
  // to 128.
  for (int i = 0; i < 200; ++i) many.push_back({'1', 25 * i, 25 * i + 10, 4});
  Put(many);
  char text[256], conf[256];
  BuildOCRStrings(text, conf);
  EXPECT_EQ(std::strlen(text), 128u);
  EXPECT_EQ(std::strlen(conf), 128u);
}

// Bars of digit height a pitch apart: candidates that the stroke rules leave
// to the templates.
std::vector<uint8_t> Blocks(int n, int dpi = 200) {
  // The ink of one bar ends 17 pixels before the next begins, less than the 26 that would put a
  // reject between them. The dpi value goes only into the record's header; the drawing stays the
  // same.
  Bitmap b(1200, 400);
  for (int i = 0; i < n; ++i) {
    // A '1' of the E13B outline: a stem with a foot.
    const int x = 200 + 25 * i;
    b.Fill(x + 2, 330, x + 5, 354);
    b.Fill(x, 348, x + 8, 354);
    b.Fill(x, 330, x + 2, 332);
  }
  return ocrtest::ToRecord(b, dpi);
}

// Drops blanks only. A reject stays in the result, so a misread bar still fails the comparison.
std::string NoBlanks(const char* s) {
  std::string out;
  for (; *s; ++s)
    if (*s != ' ') out += *s;
  return out;
}

// Takes no lock, as the entries under test are called the way a program calls them. The band is
// set back before each test because it stays in force between reads.
class OcrEntryTest : public ::testing::Test {
 protected:
  OcrEntryTest() { SetOCRMICRBand(0, 0); }
  MicrVerifyCounters Counters() { return GetMicrVerifyCountersSnapshot(); }
};

// Five is the smallest number that reads, since 4 or fewer strong candidates give 6. A read that
// ends this way empties both texts and counts as a read and a failure. Counters are compared as
// differences because other tests raise them too.
TEST_F(OcrEntryTest, FiveStrongCandidatesReadFourDoNot) {
  char text[256], conf[256];
  const MicrVerifyCounters before = Counters();
  std::vector<uint8_t> five = Blocks(5);
  EXPECT_EQ(ReadOCRMICRImage(reinterpret_cast<const ImageRecord*>(five.data()), text, conf), 0);
  // Blank cells stand before the line, where the gap search found paper.
  EXPECT_EQ(NoBlanks(text), "11111");
  EXPECT_EQ(std::strlen(conf), std::strlen(text));
  std::vector<uint8_t> four = Blocks(4);
  std::memset(text, 'x', sizeof text);
  std::memset(conf, 'x', sizeof conf);
  EXPECT_EQ(ReadOCRMICRImage(reinterpret_cast<const ImageRecord*>(four.data()), text, conf), 6);
  EXPECT_EQ(text[0], 0);
  EXPECT_EQ(conf[0], 0);
  const MicrVerifyCounters after = Counters();
  EXPECT_EQ(after.iOcrReads - before.iOcrReads, 2);
  EXPECT_EQ(after.iOcrFailures - before.iOcrFailures, 1);
}

// Unlike result 6, a failed load must not touch the caller's buffers, hence the different fills
// 'x' and 'y'. The codes tell the causes apart: 1 for a file or memory name, 2 for an unusable
// record or null argument, 3 for the resolution.
TEST_F(OcrEntryTest, FailedLoadsLeaveTheOutputsAndCount) {
  std::vector<uint8_t> eight = Blocks(5);
  reinterpret_cast<ImageRecord*>(eight.data())->bits = 8;
  std::vector<uint8_t> odd_dpi = Blocks(5, 212);
  // TempPath creates the directory but not the file, so it is the file that is missing.
  const std::string missing = ocrtest::TempPath("none.tif");
  char text[256], conf[256];
  struct Case {
    const char* label;
    std::function<int32_t(char*, char*)> read;
    int32_t result;
  } cases[] = {
      {"8-bit record", [&](char* t, char* c) { return ReadOCRMICRImage(reinterpret_cast<const ImageRecord*>(eight.data()), t, c); }, 2},
      {"212 dpi", [&](char* t, char* c) { return ReadOCRMICRImageRows(reinterpret_cast<const ImageRecord*>(odd_dpi.data()), t, c, -30); }, 3},
      {"null record", [&](char* t, char* c) { return ReadOCRMICRImageTurned(nullptr, t, c); }, 2},
      {"missing file", [&](char* t, char* c) { return ReadOCRMICRFile(missing.c_str(), 1, 0, t, c); }, 1},
      {"bad memory name", [&](char* t, char* c) { return ReadOCRMICRFileRows("MD:x", 1, 0, t, c, 0); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::memset(text, 'x', sizeof text);
    std::memset(conf, 'y', sizeof conf);
    const MicrVerifyCounters before = Counters();
    EXPECT_EQ(c.read(text, conf), c.result);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(conf[0], 'y');
    const MicrVerifyCounters after = Counters();
    EXPECT_EQ(after.iOcrReads - before.iOcrReads, 1);
    EXPECT_EQ(after.iOcrFailures - before.iOcrFailures, 1);
  }
  std::vector<uint8_t> five = Blocks(5);
  const MicrVerifyCounters before = Counters();
  EXPECT_EQ(ReadOCRMICRImage(reinterpret_cast<const ImageRecord*>(five.data()), nullptr, conf), 2);
  EXPECT_EQ(ReadOCRMICRImage(reinterpret_cast<const ImageRecord*>(five.data()), text, nullptr), 2);
  EXPECT_EQ(Counters().iOcrFailures - before.iOcrFailures, 2);
}

// The bars fill rows 330 to 354 of 400. Ignoring the lowest 30 leaves rows up to 369 and still
// reads them; the top 200 rows end above them.
TEST_F(OcrEntryTest, RowLimitsAndBand) {
  char text[256], conf[256];
  std::vector<uint8_t> five = Blocks(5);
  // The lowest 30 rows ignored: the band moves up over the characters.
  EXPECT_EQ(ReadOCRMICRImageRows(reinterpret_cast<const ImageRecord*>(five.data()), text, conf, -30), 0);
  EXPECT_EQ(NoBlanks(text), "11111");
  // Only the top 200 rows: no character there.
  EXPECT_EQ(ReadOCRMICRImageRows(reinterpret_cast<const ImageRecord*>(five.data()), text, conf, 200), 6);
  // A band above the characters.
  SetOCRMICRBand(0, 200);
  EXPECT_EQ(ReadOCRMICRImage(reinterpret_cast<const ImageRecord*>(five.data()), text, conf), 6);
  SetOCRMICRBand(-150, 0);
  EXPECT_EQ(ReadOCRMICRImage(reinterpret_cast<const ImageRecord*>(five.data()), text, conf), 0);
  // Puts the default back for tests that do not use this fixture.
  SetOCRMICRBand(0, 0);
}

// Reads from two threads at once are serialised: every read of the same
// image gives the same text.
TEST_F(OcrEntryTest, ConcurrentReadsDoNotMix) {
  const std::vector<uint8_t> five = Blocks(5);
  const std::vector<uint8_t> four = Blocks(4);
  // Raised by both threads and read after the joins. The two images differ in result, so state
  // leaking from one read into the other shows as a wrong code or text.
  std::atomic<int> wrong{0};
  auto reader = [&](const std::vector<uint8_t>& rec, int32_t want) {
    char text[256], conf[256];
    for (int i = 0; i < 20; ++i) {
      const int32_t r = ReadOCRMICRImage(reinterpret_cast<const ImageRecord*>(rec.data()), text, conf);
      if (r != want || (want == 0 && NoBlanks(text) != "11111")) ++wrong;
    }
  };
  // std::thread copies its arguments, so std::cref is needed to share the records; the joins keep
  // them alive long enough.
  std::thread a(reader, std::cref(five), 0), b(reader, std::cref(four), 6);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vexa
