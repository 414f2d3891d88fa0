// Scans on the simulated LT150, LT160 and LT165M through the API's scan
// entry points: generated decks fed one sheet at a time, each sheet found
// on the dark ground, the code line read, the staged faults ending in their
// statuses.
#include "device/sheet/sorvel_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/params.h"
#include "device/sheet/lt165m_align.h"
#include "device/sheet/sorvel_params.h"
#include "device/sheet/sorvel_test_support.h"
#include "sim/docgen/document.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using sheet_test::SheetTest;
namespace fs = std::filesystem;

// Returns what the shell command prints on its standard output. A command that cannot be started,
// or that prints nothing, gives an empty string; the scan tests notice that by the number of
// fields sscanf finds in the text.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out;
}

// The code line without its blanks, as the readers report it.
std::string Squeezed(std::string s) {
  // Both the text read and the text expected pass through here before they are compared, so blanks
  // placed differently between the fields do not count as a misread.
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// Twelve E13B checks: the three sizes in turn, some skewed by a degree or
// two, the rest straight.
std::vector<docgen::DocumentSpec> CheckDeck(docgen::DocSize only = docgen::DocSize::kLong) {
  // kLong, the default argument, stands for the mixed deck and is not itself a size in it. Another
  // size gives twelve straight sheets of that size.
  const docgen::DocSize sizes[] = {docgen::DocSize::kPersonal, docgen::DocSize::kBusiness,
                                   docgen::DocSize::kDepositSlip};
  // Six skews against three sizes: sheets 0, 2 and 4 are a straight personal check, deposit slip
  // and business check, and sheets 1, 3 and 5 the same three sizes skewed. Over six sheets each
  // size thus comes once straight and once skewed.
  const double skews[] = {0, 1.5, 0, -2.0, 0, 0.8};
  std::vector<docgen::DocumentSpec> deck;
  for (int i = 0; i < 12; ++i) {
    docgen::DocumentSpec d;
    d.size = only == docgen::DocSize::kLong ? sizes[i % 3] : only;
    // The four numbers change with i, so a sheet that is lost, doubled or out of order shows up in
    // its code line. For i = 11 they are 021000021, 4455187, 1011 and 4671.
    d.codeLine = docgen::ComposeCodeLine("0210000" + std::to_string(10 + i), std::to_string(4455000 + 17 * i),
                                         std::to_string(1000 + i), std::to_string(1250 + 311 * i));
    d.defects.skewDegrees = only == docgen::DocSize::kLong ? skews[i % 6] : 0;
    d.seed = 100 + i;
    deck.push_back(d);
  }
  return deck;
}

// A record buffer with room for any side of the simulated window.
struct RecordBuffer {
  // The 8 bytes are the record's header; the product is 2800 rows of 2000 pixels at 3 bytes, the
  // width matching the window set in Open. A test that opens a wider window and expects a side
  // back needs a buffer of its own.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(8 + 2000 * 2800 * 3 + 64008);
  // The record is a view of the bytes, so the pointer holds only as long as the vector is neither
  // resized nor destroyed.
  ImageRecord* get() { return reinterpret_cast<ImageRecord*>(bytes.data()); }
};

// Tests call Open themselves because the model differs from test to test. It attaches the
// simulated device first and starts the API on it afterwards; TearDown undoes this in the opposite
// order.
class SorvelScanTest : public SheetTest {
 protected:
  // A failed ASSERT in here leaves this function only; the calling test runs on with a scanner
  // that is not set up.
  void Open(int32_t model) {
    Attach(model);
    ASSERT_EQ(VEXAInit(), 1);
    // A window wide enough for a business check at 200 dpi.
    if (model != 166) {
      // A business check is 1700 pixels wide at 200 dpi, which leaves 300 for its place in the
      // window and for skew. The 2000 is also the row width RecordBuffer is sized for.
      ASSERT_EQ(SorvelSetParam(14, 2000), 0);
    }
    // The staged-fault test counts on this value: a scan without a sheet has to last three times
    // as long, 300 ticks.
    funcQV810SetParam(109, 100);  // "Image Wait"
  }
  void TearDown() override {
    VEXAExit();
    SheetTest::TearDown();
  }
};

// The document's size in pixels, upright or not.
std::pair<int32_t, int32_t> DocPixels(const docgen::DocumentSpec& d, int32_t dpi) {
  // Adding 0.5 before the cast rounds to the nearest pixel: 8.5 by 3.5 inches at 200 dpi gives
  // 1700 by 700.
  const auto [w, h] = docgen::DocumentInches(d);
  return {static_cast<int32_t>(w * dpi + 0.5), static_cast<int32_t>(h * dpi + 0.5)};
}

// Runs the mixed deck through both SI models. The size of a returned side is checked against what
// the simulator says it showed, its content by where the ink lies, and the order of the sheets at
// the end by the simulator's list of fed documents.
TEST_F(SorvelScanTest, SiDeckComesBackOneSheetEachInMemory) {
  for (int32_t model : {150, 160}) {
    SCOPED_TRACE(model);
    Fresh();
    Open(model);
    const std::vector<docgen::DocumentSpec> deck = CheckDeck();
    sim::si::SetDeck(deck);
    RecordBuffer front, rear;
    for (size_t i = 0; i < deck.size(); ++i) {
      SCOPED_TRACE(i);
      // The last four checks are fed lengthwise and come out turned.
      const bool upright = i >= 8;
      // Set anew for each sheet before its scan, since the simulator applies it to the sheet fed
      // next.
      sim::si::SetLengthwise(upright);
      // Started at -1, which no successful scan reports, so an output left untouched fails the
      // checks below.
      int32_t fs = -1, rs = -1, len = -1;
      char line[128] = {};
      ASSERT_EQ(VEXAScanMemoryGray(7, front.get(), &fs, rear.get(), &rs, line, &len, 0), 0);
      ASSERT_EQ(front.get()->bits, 8);
      // The size counts the 8 header bytes and one byte per pixel; the rows of the gray record
      // follow each other without padding.
      EXPECT_EQ(fs, 8 + front.get()->width * front.get()->height);
      EXPECT_EQ(rs, 8 + rear.get()->width * rear.get()->height);
      auto [dw, dh] = DocPixels(deck[i], 200);
      // Side 0 is the front, side 1 the rear. The box's edges are inclusive, hence the + 1 in the
      // next line: columns 100 to 1799 are 1700 pixels.
      const sim::si::Box box = sim::si::LastSheetBox(0);
      int32_t bw = box.right - box.left + 1, bh = box.bottom - box.top + 1;
      // The box is measured in the window, before the scan turns the sheet, so a sheet fed
      // lengthwise has its width and height exchanged here.
      if (upright) std::swap(bw, bh);
      // Straight sheets: the generator's box, 8 pixels a side; skewed
      // ones are straightened to about the document's size.
      const bool straight = deck[i].defects.skewDegrees == 0;
      // The box around a skewed sheet is larger than the sheet: 1700 by 700 pixels at 1.5 degrees
      // fill about 1718 by 744. Such a side is therefore compared with the document's own size,
      // which is what straightening should bring back.
      EXPECT_NEAR(front.get()->width, straight ? bw : dw, 16);
      EXPECT_NEAR(front.get()->height, straight ? bh : dh, 16);
      const sim::si::Box rbox = sim::si::LastSheetBox(1);
      int32_t rw = rbox.right - rbox.left + 1, rh = rbox.bottom - rbox.top + 1;
      if (upright) std::swap(rw, rh);
      EXPECT_NEAR(rear.get()->width, straight ? rw : dw, 16);
      EXPECT_NEAR(rear.get()->height, straight ? rh : dh, 16);
      // The sheet, not the ground: the middle of the front is paper.
      const uint8_t* rows = ImageRecordRows(front.get());
      const int32_t w = front.get()->width, h = front.get()->height;
      // The row offset is computed in size_t, as the products of height and width are elsewhere.
      // Dark ground would stay well below 128 here.
      EXPECT_GT(rows[static_cast<size_t>(h / 3) * w + w / 2], 128);
      // Upright again: the code line's ink lies in the bottom quarter, the
      // top quarter holds less.
      auto ink = [&](int32_t y0, int32_t y1) {
        // Counts dark pixels in the right half only. The callers and the loop below leave out 10
        // pixels along the edges, because a strip of dark ground left there would be counted as
        // ink.
        int64_t n = 0;
        for (int32_t y = y0; y < y1; ++y)
          for (int32_t x = w / 2; x < w - 10; ++x) n += rows[static_cast<size_t>(y) * w + x] < 100;
        return n;
      };
      // A side turned the wrong way round has the code line at the top, which reverses this
      // comparison although width and height are still right.
      EXPECT_GT(ink(3 * h / 4, h - 10), ink(10, h / 4));
    }
    int32_t fs = -1, rs = -1, len = -1;
    char line[128] = {};
    // The deck is used up after exactly as many scans as it has sheets, so no scan took two sheets
    // or left one behind.
    EXPECT_EQ(VEXAScanMemoryGray(7, front.get(), &fs, rear.get(), &rs, line, &len, 0), -212);
    const std::vector<docgen::DocumentSpec> fed = sim::si::FedDocuments();
    ASSERT_EQ(fed.size(), deck.size());
    for (size_t i = 0; i < deck.size(); ++i) EXPECT_EQ(fed[i].codeLine, deck[i].codeLine) << i;
    // TearDown runs once, after both models, so the first model's session has to be closed here
    // before the next Open.
    VEXAExit();
  }
}

// The file counterpart of the memory test above: the same deck, with sizes and lengths coming back
// as decimal text. ImageMagick reads the files independently of the library's own code.
TEST_F(SorvelScanTest, SiDeckComesBackOneSheetEachAsFiles) {
  Open(160);
  const std::vector<docgen::DocumentSpec> deck = CheckDeck();
  sim::si::SetDeck(deck);
  for (size_t i = 0; i < deck.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string f = tmp_.path() + "/f" + std::to_string(i) + ".tif";
    const std::string r = tmp_.path() + "/r" + std::to_string(i) + ".tif";
    // The code line starts as "junk" so that the empty text expected below proves the scan cleared
    // it.
    char fsize[16] = {}, rsize[16] = {}, line[128] = "junk", length[16] = {};
    ASSERT_EQ(VEXAScan(7, f.c_str(), fsize, r.c_str(), rsize, line, length), 0);
    // A file scan of the SI family reports no code line.
    EXPECT_STREQ(length, "0");
    EXPECT_STREQ(line, "");
    for (const auto& [name, size] : {std::pair{f, fsize}, std::pair{r, rsize}}) {
      ASSERT_TRUE(fs::exists(name));
      EXPECT_EQ(std::to_string(fs::file_size(name)), std::string(size));
      // A bitonal G4 TIFF of about the sheet's size, as ImageMagick reads it.
      const std::string info = RunCommand("identify -format '%w %h %z %C' '" + name + "' 2>/dev/null");
      int w = 0, h = 0, depth = 0;
      char compression[32] = {};
      // Four fields are found only if ImageMagick ran and understood the file. Its error output is
      // thrown away, so a missing tool and an unreadable file both fail here.
      ASSERT_EQ(std::sscanf(info.c_str(), "%d %d %d %31s", &w, &h, &depth, compression), 4) << info;
      EXPECT_EQ(depth, 1);
      EXPECT_STREQ(compression, "Group4");
      auto [dw, dh] = DocPixels(deck[i], 200);
      // Straight and skewed sheets are both held against the document's size, not the simulator's
      // box, so the margin is wider than the 16 pixels of the memory test.
      EXPECT_NEAR(w, dw, 40) << info;
      EXPECT_NEAR(h, dh, 40) << info;
    }
  }
  char fsize[16] = {}, rsize[16] = {};
  EXPECT_EQ(VEXAScan(7, (tmp_.path() + "/x.tif").c_str(), fsize, nullptr, rsize, nullptr, nullptr), -212);
  // The extra scan above fed nothing: the count is still that of the deck.
  EXPECT_EQ(sim::si::FedDocuments().size(), deck.size());
}

// Format option 4 on a gray scan ends in JPEG files for both sides. A deck of one size is
// straight, so the expected size is simply that of a business check at 200 dpi, 1700 by 700.
TEST_F(SorvelScanTest, SiGrayFilesAreJpegs) {
  Open(150);
  std::vector<docgen::DocumentSpec> deck = CheckDeck(docgen::DocSize::kBusiness);
  deck.resize(1);
  sim::si::SetDeck(deck);
  const std::string f = tmp_.path() + "/f.jpg", r = tmp_.path() + "/r.jpg";
  char fsize[16] = {}, rsize[16] = {}, line[128] = {}, length[16] = {};
  ASSERT_EQ(VEXAScanGray(3, f.c_str(), fsize, r.c_str(), rsize, line, length, 4), 0);
  for (const auto& [name, size] : {std::pair{f, fsize}, std::pair{r, rsize}}) {
    EXPECT_EQ(std::to_string(fs::file_size(name)), std::string(size));
    const std::string info = RunCommand("identify -format '%m %w %h' '" + name + "' 2>/dev/null");
    int w = 0, h = 0;
    char format[16] = {};
    ASSERT_EQ(std::sscanf(info.c_str(), "%15s %d %d", format, &w, &h), 3) << info;
    EXPECT_STREQ(format, "JPEG");
    EXPECT_NEAR(w, 1700, 24);
    EXPECT_NEAR(h, 700, 24);
  }
}

// Reads real rendered code lines with the built-in optical reader, unlike the next test, which
// puts a scripted reader in its place.
TEST_F(SorvelScanTest, SiMemoryScanReadsTheCodeLineOptically) {
  Open(160);
  funcQV810SetParam(2, 1);  // "MICR: font" E13B
  const std::vector<docgen::DocumentSpec> deck = CheckDeck(docgen::DocSize::kBusiness);
  sim::si::SetDeck(deck);
  RecordBuffer front, rear;
  int right = 0;
  for (size_t i = 0; i < deck.size(); ++i) {
    int32_t fs = 0, rs = 0, len = -1;
    char line[256] = {};
    ASSERT_EQ(VEXAScanMemoryGray(7, front.get(), &fs, rear.get(), &rs, line, &len, 0), 0);
    ASSERT_EQ(front.get()->resolution, 200);
    // The length is that of the text without its terminator.
    EXPECT_EQ(len, static_cast<int32_t>(std::strlen(line)));
    if (Squeezed(line) == Squeezed(deck[i].codeLine)) ++right;
    else ADD_FAILURE() << "read \"" << line << "\" for \"" << deck[i].codeLine << "\"";
  }
  EXPECT_GE(right, 11);
}

// A reader that answers from a script and notes how dark each thresholded
// front was.
struct ScriptedRead {
  // What the reader returns to the scan. The script uses 0 for a read that worked and -1 for one
  // that failed.
  int32_t result;
  const char* text;
  // One digit for each character of text, in the same order. In the scripts below 0 and 1 make a
  // reject and 9 a good character.
  const char* confidence;
};
// The reader is stored as a plain function pointer and can carry no state, so the script and the
// notes are globals. Both have to be set anew before each scripted scan, and the script must not
// be empty.
std::vector<ScriptedRead> g_script;
std::vector<int64_t> g_black;
int32_t Scripted(const ImageRecord* image, char* text, char* confidence) {
  // The image has one bit per pixel in rows filled up to whole bytes: 1700 pixels take 213 bytes.
  // Set bits are counted as black.
  const size_t bytes = static_cast<size_t>(image->width + 7) / 8 * image->height;
  int64_t black = 0;
  for (size_t i = 0; i < bytes; ++i) black += __builtin_popcount(ImageRecordRowsConst(image)[i]);
  g_black.push_back(black);
  // The push above comes first, so size() - 1 is the number of this call counted from 0. Calls
  // beyond the end of the script get its last entry again.
  const ScriptedRead& r = g_script[std::min(g_black.size() - 1, g_script.size() - 1)];
  std::strcpy(text, r.text);
  std::strcpy(confidence, r.confidence);
  return r.result;
}

// The scan reads the front at up to three thresholds and stops at the first read without a reject;
// otherwise it keeps the best of the three and shows its rejects as '@'. The cases fix what "best"
// means, the final loop when no read is tried at all.
TEST_F(SorvelScanTest, SiOpticalReadTriesThresholdsUntilNoReject) {
  // Good characters weigh more than few rejects. "0199" has two good and two rejected, "91" one of
  // each: the first wins although it has more rejects. With equal length, "9199" with one reject
  // beats "0199" with two, giving "1@34".
  const struct {
    const char* name;
    std::vector<ScriptedRead> reads;
    size_t calls;
    const char* want;
  } cases[] = {
      {"first clean", {{0, "12345", "99999"}}, 1, "12345"},
      {"second clean", {{0, "12345", "90999"}, {0, "12345", "99999"}}, 2, "12345"},
      {"rejects as @", {{0, "1234", "0199"}, {0, "1234", "1099"}, {0, "1234", "1199"}}, 3, "@@34"},
      {"fewer rejects win", {{0, "1234", "0199"}, {0, "1234", "9199"}, {0, "1234", "0000"}}, 3, "1@34"},
      {"fewer good lose", {{0, "1234", "0199"}, {0, "12", "91"}, {0, "1", "0"}}, 3, "@@34"},
      {"failed reads", {{-1, "", ""}, {-1, "", ""}, {0, "77", "99"}}, 3, "77"},
  };
  Open(150);
  funcQV810SetParam(2, 1);
  // Replaces the reader for the rest of the test, the final loop included, where an empty g_black
  // shows that it was not called.
  GetSheetState().ocrReader.store(&Scripted);
  RecordBuffer front;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<docgen::DocumentSpec> deck = CheckDeck(docgen::DocSize::kBusiness);
    deck.resize(1);
    sim::si::SetDeck(deck);
    g_script = c.reads;
    // Scripted takes its place in the script from the size of this list; without the clearing, a
    // new case would start in the middle of its script.
    g_black.clear();
    int32_t fs = 0, rs = 0, len = -1;
    char line[256] = {};
    ASSERT_EQ(VEXAScanMemoryGray(1, front.get(), &fs, nullptr, &rs, line, &len, 0), 0);
    EXPECT_EQ(g_black.size(), c.calls);
    EXPECT_STREQ(line, c.want);
    EXPECT_EQ(len, static_cast<int32_t>(std::strlen(c.want)));
    // Thresholds 144, 128, 112 in that order: each lighter than the last.
    for (size_t k = 1; k < g_black.size(); ++k) EXPECT_LT(g_black[k], g_black[k - 1]);
  }
  // With CMC7 chosen, or outside the size window (an ID card is narrower
  // than 800 pixels), no read is tried.
  for (int32_t font : {0, 1}) {
    funcQV810SetParam(2, font);
    // Font 0 goes with a personal check and font 1 with an ID card. In the second pass the font is
    // the one that was read above, so the sheet's size alone has to prevent the read.
    std::vector<docgen::DocumentSpec> deck = CheckDeck(font == 1 ? docgen::DocSize::kIdCard : docgen::DocSize::kPersonal);
    deck.resize(1);
    sim::si::SetDeck(deck);
    g_black.clear();
    int32_t fs = 0, rs = 0, len = -1;
    char line[256] = "x";
    ASSERT_EQ(VEXAScanMemoryGray(1, front.get(), &fs, nullptr, &rs, line, &len, 0), 0);
    EXPECT_TRUE(g_black.empty()) << font;
    EXPECT_EQ(len, 0);
    EXPECT_STREQ(line, "");
  }
}

// One session goes through all the faults in turn. A fault that stays in force has to be taken
// back before the next step, and a fresh deck is set before each step that needs a sheet.
TEST_F(SorvelScanTest, SiStagedFaults) {
  Open(150);
  RecordBuffer front;
  char line[128] = {};
  int32_t fs = 0, rs = 0, len = 0;
  // No sheet: the status says so before the scan, the scan after three
  // times the image wait.
  EXPECT_EQ(VEXAScanMemoryGray(1, front.get(), &fs, nullptr, &rs, line, &len, 0), -212);
  const uint32_t start = platform::TickCount();
  // Calls the scan itself, since the API entry point above answers from the scanner's status and
  // does not get as far as waiting for paper.
  EXPECT_EQ(SorvelScan(1, nullptr, front.get(), &fs, nullptr, nullptr, &rs, 4), -212);
  EXPECT_GE(platform::TickCount() - start, 300u);

  std::vector<docgen::DocumentSpec> one = CheckDeck(docgen::DocSize::kPersonal);
  one.resize(1);
  // Paper-out failing: its translated code.
  sim::si::SetDeck(one);
  // Staged for one call, so it needs no taking back.
  sim::si::FailCall("SI_FeedPaperOut", 2052, 1);
  EXPECT_EQ(VEXAScanMemoryGray(1, front.get(), &fs, nullptr, &rs, line, &len, 0), -216);

  // A read error half-way down the front: the front is cut short.
  sim::si::SetDeck(one);
  sim::si::SetReadFault(sim::si::ReadFault::kErrorMidSide, 2052);
  // The same device code 2052 that ended the scan at the paper-out is no failure here: the rows
  // read before it make a valid, shorter front.
  EXPECT_EQ(VEXAScanMemoryGray(1, front.get(), &fs, nullptr, &rs, line, &len, 0), 0);
  EXPECT_LE(front.get()->height, 1400);

  // A failed start and no row of the front: the start's failure.
  sim::si::SetDeck(one);
  sim::si::SetReadFault(sim::si::ReadFault::kNone);
  sim::si::FailCall("SI_StartScan", 2051, 1);
  // The count of -1 keeps the reads failing until the call with zeros below. The two calls fail
  // with different codes, so the status shows which one is reported: the start's 2051, not the
  // read's 2306.
  sim::si::FailCall("SI_ReadImageData", 2306, -1);
  EXPECT_EQ(VEXAScanMemoryGray(1, front.get(), &fs, nullptr, &rs, line, &len, 0), -528);
  EXPECT_EQ(fs, 0);
  // Left in force, this fault would also hit the steps below, which stage their own.
  sim::si::FailCall("SI_ReadImageData", 0, 0);

  // No row ever before the deadline: a timed-out side.
  ASSERT_EQ(SorvelSetParam(15, 600), 0);
  sim::si::SetDeck(one);
  sim::si::SetReadFault(sim::si::ReadFault::kNoRows);
  EXPECT_EQ(VEXAScanMemoryGray(1, front.get(), &fs, nullptr, &rs, line, &len, 0), -207);

  // Rows slower than the deadline: what came in time is kept.
  sim::si::SetDeck(one);
  sim::si::SetReadFault(sim::si::ReadFault::kSlowRows);
  EXPECT_EQ(VEXAScanMemoryGray(1, front.get(), &fs, nullptr, &rs, line, &len, 0), 0);
  EXPECT_GT(front.get()->height, 0);
  // The window was set to 600 rows above, so a smaller height means the deadline ended the side,
  // not the window's end.
  EXPECT_LT(front.get()->height, 600);
  sim::si::SetReadFault(sim::si::ReadFault::kNone);

  // A property read failing while the geometry is taken: its API code is
  // translated once more, as any failure of that step.
  sim::si::SetDeck(one);
  sim::si::FailProperty(14, false, 2051);
  // The failed start above turned 2051 into -528. Here the same code is translated a second time
  // and comes out as -615, so the two statuses are not interchangeable.
  EXPECT_EQ(SorvelScan(1, nullptr, front.get(), &fs, nullptr, nullptr, &rs, 4), -615);
  sim::si::FailProperty(14, false, 0);

  // A window larger than any buffer the scan makes: out of memory.
  sim::si::Property rows;
  ASSERT_TRUE(sim::si::GetProperty(15, &rows));
  // The maximum is raised with the value so that the property allows it. With the width and colour
  // set below, a side would take 5184 * 3 * 32767 bytes, about 510 million.
  rows.maximum = 32767;
  rows.value = 32767;
  sim::si::DefineProperty(rows);
  ASSERT_EQ(SorvelSetParam(14, 5184), 0);
  ASSERT_EQ(VEXASetParam(119, 1), 0);
  sim::si::SetDeck(one);
  // The record given is far smaller than such a side; the scan has to give up before it writes any
  // row into it.
  EXPECT_EQ(SorvelScan(1, nullptr, front.get(), &fs, nullptr, nullptr, &rs, 4), -223);
}

// Checks the row counts the scan asks of the device. Rows are fetched 16 at a time, and the last
// request may ask only for what is left, because the device writes as many rows as it is asked
// for.
TEST_F(SorvelScanTest, SiRowsAreAskedNoMoreThanMissing) {
  Open(150);
  // A wide colour window: 16 rows of it would not fit the buffer's spare
  // bytes past the last row.
  ASSERT_EQ(SorvelSetParam(14, 5184), 0);
  ASSERT_EQ(VEXASetParam(119, 1), 0);
  // Makes sure the colour setting reached the device: the test is about rows of 5184 * 3 = 15552
  // bytes.
  ASSERT_EQ(sim::si::PropertyValue(7), 24);
  // Fewer rows than the sheet's: the device delivers every row asked for.
  ASSERT_EQ(SorvelSetParam(15, 301), 0);
  std::vector<docgen::DocumentSpec> one = CheckDeck(docgen::DocSize::kPersonal);
  one.resize(1);
  sim::si::SetDeck(one);
  // RecordBuffer is sized for rows of 2000 pixels, so this window gets a buffer of its own.
  std::vector<uint8_t> front(8 + 5184 * 3 * 2800 + 64008);
  int32_t fs = 0, rs = 0, len = 0;
  char line[128] = {};
  ASSERT_EQ(VEXAScanMemoryGray(1, reinterpret_cast<ImageRecord*>(front.data()), &fs, nullptr, &rs, line, &len, 0), 0);
  const int32_t total = 301;
  ASSERT_EQ(sim::si::LastWindowRows(0), total);
  const std::vector<int32_t> asked = sim::si::RowRequests(0);
  // 301 rows are 18 requests of 16 and one of 13, 19 in all.
  ASSERT_EQ(asked.size(), 19u);
  int32_t read = 0;
  for (int32_t n : asked) {
    // The last request comes at 288 rows read and may ask for 13. Asking for 16 would have the
    // device write 3 rows, or 46656 bytes, beyond the window.
    EXPECT_EQ(n, std::min(16, total - read)) << "after " << read << " of " << total;
    read += n;
  }
  EXPECT_EQ(read, total);
}

// Half the deck becomes straight ID cards without a code line; the odd sheets stay checks and keep
// their skew. The deck goes through once into memory, then its first two sheets, one card and one
// check, go into files.
TEST_F(SorvelScanTest, LT165MDeckOfCardsAndChecks) {
  Open(166);
  std::vector<docgen::DocumentSpec> deck = CheckDeck();
  for (size_t i = 0; i < deck.size(); i += 2) {
    deck[i].size = docgen::DocSize::kIdCard;
    deck[i].codeLine.clear();
    deck[i].defects.skewDegrees = 0;
  }
  sim::si::SetDeck(deck);
  RecordBuffer front, rear;
  for (size_t i = 0; i < deck.size(); ++i) {
    SCOPED_TRACE(i);
    int32_t fs = 0, rs = 0, len = 0;
    char line[128] = {};
    ASSERT_EQ(VEXAScanMemoryGray(7, front.get(), &fs, rear.get(), &rs, line, &len, 0), 0);
    // More than the 8 header bytes: the record holds pixels too.
    EXPECT_GT(fs, 8);
    EXPECT_EQ(front.get()->bits, 8);
    const auto [dw, dh] = DocPixels(deck[i], 200);
    EXPECT_NEAR(front.get()->width, dw, 40);
    EXPECT_NEAR(front.get()->height, dh, 40);
  }
  int32_t fs = 0, rs = 0, len = 0;
  char line[128] = {};
  EXPECT_EQ(VEXAScanMemoryGray(7, front.get(), &fs, rear.get(), &rs, line, &len, 0), -212);
  EXPECT_EQ(sim::si::FedDocuments().size(), deck.size());

  // As files: TIFF for bitonal, each size text the file's size.
  sim::si::SetDeck(deck);
  for (size_t i = 0; i < 2; ++i) {
    const std::string f = tmp_.path() + "/c" + std::to_string(i) + ".tif";
    char fsize[16] = {}, rsize[16] = {}, length[16] = {};
    ASSERT_EQ(VEXAScan(1, f.c_str(), fsize, nullptr, rsize, line, length), 0);
    EXPECT_EQ(std::to_string(fs::file_size(f)), std::string(fsize));
    const std::string info = RunCommand("identify -format '%w %h %z' '" + f + "' 2>/dev/null");
    int w = 0, h = 0, depth = 0;
    ASSERT_EQ(std::sscanf(info.c_str(), "%d %d %d", &w, &h, &depth), 3) << info;
    EXPECT_EQ(depth, 1);
    EXPECT_NEAR(w, DocPixels(deck[i], 200).first, 40);
  }
}

// The library numbers its sides the other way round from the API's order: 1 is the front, 0 the
// rear. With a blank rear, brightness shows whether the two were exchanged, and the call log shows
// the order in which they were fetched.
TEST_F(SorvelScanTest, LT165MFrontOutputsTakeLibrarySideOne) {
  Open(166);
  std::vector<docgen::DocumentSpec> deck = CheckDeck(docgen::DocSize::kBusiness);
  deck.resize(1);
  deck[0].hasRear = false;  // the rear shows only the ground
  sim::si::SetDeck(deck);
  RecordBuffer front, rear;
  int32_t fs = 0, rs = 0, len = 0;
  char line[128] = {};
  ASSERT_EQ(VEXAScanMemoryGray(3, front.get(), &fs, rear.get(), &rs, line, &len, 0), 0);
  auto mean = [](ImageRecord* r) {
    const uint8_t* p = ImageRecordRows(r);
    const size_t n = static_cast<size_t>(r->width) * r->height;
    int64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += p[i];
    // A record without pixels gives 0 instead of a division by zero, which the front's check then
    // rejects.
    return n ? sum / static_cast<int64_t>(n) : 0;
  };
  EXPECT_GT(mean(front.get()), 150);
  EXPECT_LT(mean(rear.get()), 64);
  const auto log = sim::zqn::CallLog();
  std::vector<int64_t> sides;
  // The second argument of ZQNImgGet is the library's side number.
  for (const auto& r : log)
    if (r.name == "ZQNImgGet") sides.push_back(r.args[1]);
  EXPECT_EQ(sides, (std::vector<int64_t>{1, 0}));
}

// First the settings and formats that are refused before the library scans, then faults in the
// sides it hands out, a failed scan and an empty feeder. All steps share one session, so the
// parameters are set back between them.
TEST_F(SorvelScanTest, LT165MRefusalsAndFaults) {
  Open(166);
  std::vector<docgen::DocumentSpec> deck = CheckDeck(docgen::DocSize::kPersonal);
  deck.resize(1);
  RecordBuffer front, rear;
  int32_t fs = 0, rs = 0, len = 0;
  char line[128] = {};
  auto scan = [&] { return VEXAScanMemoryGray(3, front.get(), &fs, rear.get(), &rs, line, &len, 0); };

  // 300 dpi with colour and MICR, 600 dpi with MICR: refused before a scan.
  const struct {
    // The last row has MICR off: at 600 dpi colour alone is enough for a refusal.
    int32_t code, colour, micr;
  } refused[] = {{4, 1, 1}, {5, 0, 1}, {5, 1, 0}};
  for (const auto& c : refused) {
    sim::si::SetDeck(deck);
    funcQV810SetParam(6, c.code);
    funcQV810SetParam(119, c.colour);
    funcQV810SetParam(1, c.micr);
    EXPECT_EQ(scan(), -552) << c.code << c.colour << c.micr;
  }
  // The library was not asked to scan at all, so the refusals rest on the settings alone.
  EXPECT_EQ(sim::zqn::ScanCount(), 0);
  // These parameters outlast a scan; left as they were, the last refused combination would also
  // stop the steps below.
  funcQV810SetParam(6, 1);
  funcQV810SetParam(119, 0);
  funcQV810SetParam(1, 0);
  // A BMP file scan: nothing the card scanner makes; not scanned.
  sim::si::SetDeck(deck);
  char fsize[16] = {}, rsize[16] = {}, length[16] = {};
  EXPECT_EQ(VEXAScanGray(1, (tmp_.path() + "/f.bmp").c_str(), fsize, nullptr, rsize, line, length, 3), -104);
  EXPECT_EQ(sim::zqn::ScanCount(), 0);
  // The sheet is still in the feeder: a refused format costs the user no document.
  EXPECT_EQ(sim::si::FeederCount(), 1u);
  funcQV810SetParam(119, 0);
  funcQV810SetParam(1, 0);

  const struct {
    sim::zqn::SideFault fault;
    int32_t want;
  } sides[] = {{sim::zqn::SideFault::kNarrow, -607},
               {sim::zqn::SideFault::kLow, -607},
               {sim::zqn::SideFault::kNegativeHeight, -552}};
  for (const auto& c : sides) {
    sim::si::SetDeck(deck);
    sim::zqn::SetSideFault(c.fault);
    EXPECT_EQ(scan(), c.want);
    // A side that fails reports size 0, not the size left over from an earlier scan.
    EXPECT_EQ(fs, 0);
  }
  sim::zqn::SetSideFault(sim::zqn::SideFault::kNone);

  // A failed scan: translated, the device reconnected once.
  sim::si::SetDeck(deck);
  sim::zqn::FailCall("ZQNImgScan", -10, 1);
  const int32_t inits = sim::zqn::InitCount();
  EXPECT_EQ(scan(), -207);
  // Counted from just before the failing scan, so exactly one reconnect belongs to it.
  EXPECT_EQ(sim::zqn::InitCount(), inits + 1);

  // No sheet.
  sim::si::SetDeck({});
  EXPECT_EQ(scan(), -212);
}

// The library reads the line itself; the scan then cleans and copies it. The cases stage a counted
// terminator, a lost closing symbol and an unreadable character, and the last part a line too long
// for the caller.
TEST_F(SorvelScanTest, LT165MCodeLineFromTheLibrary) {
  Open(166);
  funcQV810SetParam(1, 1);  // "MICR: Enable"
  funcQV810SetParam(2, 1);
  // The amount 12345 as it stands in the line: filled up to ten digits, between two amount
  // symbols.
  const std::string amount = ";0000012345;";
  const struct {
    const char* name;
    sim::zqn::CodeLineQuirk quirk;
    // The character without signal, counted from the right end starting at 1; 0 for none. For 3
    // that is the 4 of the amount, after the closing symbol and the 5, so the tail becomes
    // ";00000123@5;".
    int missing;
    std::string want_tail;
  } cases[] = {
      {"as read", sim::zqn::CodeLineQuirk::kNone, 0, amount},
      {"trailing NUL counted", sim::zqn::CodeLineQuirk::kTrailingNul, 0, amount},
      {"closing symbol lost", sim::zqn::CodeLineQuirk::kClosingLost, 0, amount},
      {"reject", sim::zqn::CodeLineQuirk::kNone, 3, ";00000123@5;"},
  };
  RecordBuffer front;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    docgen::DocumentSpec d;
    d.codeLine = docgen::ComposeCodeLine("021000021", "123456789", "1001", "12345");
    if (c.missing) d.wave.strength.push_back({c.missing, 0.0});
    sim::si::SetDeck({d});
    sim::zqn::SetCodeLineQuirk(c.quirk);
    int32_t fs = 0, rs = 0, len = -1;
    char line[128];
    // Filled without a terminator, so the comparison below holds only if the scan writes one.
    std::memset(line, 'x', sizeof line);
    ASSERT_EQ(VEXAScanMemory(1, front.get(), &fs, nullptr, &rs, line, &len), 0);
    // The composed line may begin with blanks, while the library's text starts at the first
    // symbol.
    const size_t first = d.codeLine.find_first_not_of(' ');
    std::string want = d.codeLine.substr(first);
    // The amount is the last field, so its 12 characters are replaced at the end of the expected
    // text.
    want.replace(want.size() - amount.size(), amount.size(), c.want_tail);
    EXPECT_EQ(std::string(line), want);
    EXPECT_EQ(len, static_cast<int32_t>(want.size()));
  }
  // A line longer than the caller's buffer is cut to it; nothing is
  // written past its VEXA_CODE_LINE_SIZE bytes.
  docgen::DocumentSpec d;
  // 120 digits also exceed the 100 bytes of room the scan gives the library, so both limits are
  // met on the way.
  d.codeLine = std::string(120, '7');
  sim::si::SetDeck({d});
  sim::zqn::SetCodeLineQuirk(sim::zqn::CodeLineQuirk::kNone);
  int32_t fs = 0, rs = 0, len = -1;
  char line[128];
  std::memset(line, 'x', sizeof line);
  ASSERT_EQ(VEXAScanMemory(1, front.get(), &fs, nullptr, &rs, line, &len), 0);
  // One byte of the caller's buffer goes to the terminator, which the length does not count.
  EXPECT_EQ(len, VEXA_CODE_LINE_SIZE - 1);
  EXPECT_EQ(std::string(line), std::string(VEXA_CODE_LINE_SIZE - 1, '7'));
  for (size_t i = VEXA_CODE_LINE_SIZE; i < sizeof line; ++i) EXPECT_EQ(line[i], 'x') << i;
}

// The scan itself leaves the unevenly fed image too high; LT165MAlignVertical then sets its
// columns straight in place and shortens the record. The deck has two sheets, one for each feed.
TEST_F(SorvelScanTest, LT165MUnevenFeedIsAlignedForThePipeline) {
  Open(166);
  std::vector<docgen::DocumentSpec> deck = CheckDeck(docgen::DocSize::kBusiness);
  deck.resize(2);
  sim::si::SetDeck(deck);
  funcQV810SetParam(36, 1);   // "Image: Crop"
  const struct {
    sim::si::UnevenFeed feed;
  } cases[] = {{{40, 0}}, {{36, 4}}};
  RecordBuffer front;
  for (const auto& c : cases) {
    sim::zqn::SetUnevenFeed(c.feed);
    int32_t fs = 0, rs = 0, len = 0;
    char line[128] = {};
    ASSERT_EQ(VEXAScanMemoryGray(1, front.get(), &fs, nullptr, &rs, line, &len, 0), 0);
    ImageRecord* r = front.get();
    const int32_t h_before = r->height;
    EXPECT_EQ(LT165MAlignVertical(r), 0);
    EXPECT_LT(r->height, h_before - 20);
    // The height of a business check at 200 dpi is 700 rows, so the alignment has to remove what
    // the feed added and no more.
    EXPECT_NEAR(r->height, 700, 12);
    const uint8_t* rows = ImageRecordRows(r);
    for (int col = 0; col < 16; ++col) {
      // Sixteen columns spread over the sheet: for a width of 1700 they run from 170 to 1445 in
      // steps of 85. A column still out of line would show dark ground, below 64, in the third
      // row.
      const int32_t x = r->width / 10 + (r->width / 20) * col;
      EXPECT_GE(rows[static_cast<size_t>(2) * r->width + x], 64) << "column " << x;
    }
  }
}

// ---- the LT165M's page turn and code-line clean-up ----

std::vector<uint8_t> MakeBmpImage(int32_t w, int32_t h, int32_t bits, uint32_t seed) {
  // BMP rows are filled up to a multiple of 4 bytes: 37 pixels take 40 bytes at 8 bits and 112 at
  // 24.
  const size_t stride = (static_cast<size_t>(w) * bits + 31) / 32 * 4;
  // The 14-byte file header and the 40-byte info header, then 256 palette entries of 4 bytes for
  // 8-bit images: the pixels start at 54 or 1078.
  const size_t palette = bits == 8 ? 1024 : 0, offset = 54 + palette;
  // The turn works in place and may need more room than the image had: 37 by 22 at 8 bits is 880
  // bytes, turned it is 24 * 37 = 888. The spare bytes leave room for that.
  std::vector<uint8_t> bmp(offset + stride * std::max(w, h) * 4, 0);
  // BMP header fields are little-endian, lowest byte first.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, static_cast<uint32_t>(offset + stride * h));
  put32(10, static_cast<uint32_t>(offset));
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  bmp[26] = 1;
  bmp[28] = static_cast<uint8_t>(bits);
  // A gray ramp, so a pixel's value is its brightness; the fourth byte of each entry stays 0.
  for (size_t i = 0; i < palette / 4; ++i) bmp[54 + 4 * i] = bmp[55 + 4 * i] = bmp[56 + 4 * i] = static_cast<uint8_t>(i);
  uint32_t s = seed;
  for (int32_t y = 0; y < h; ++y)
    for (size_t x = 0; x < static_cast<size_t>(w) * bits / 8; ++x) {
      // A linear congruential sequence in wrapping unsigned arithmetic: the same seed gives the
      // same picture. The higher bits are used below because the lowest bits of such a sequence
      // repeat quickly.
      s = s * 1103515245u + 12345u;
      bmp[offset + y * stride + x] = static_cast<uint8_t>(s >> 16);
    }
  return bmp;
}

void WriteBmp(const std::string& path, const std::vector<uint8_t>& bmp) {
  // Reads only the low two bytes of each field, enough for images up to 65535 pixels a side.
  const uint32_t w = bmp[18] | bmp[19] << 8, h = bmp[22] | bmp[23] << 8, bits = bmp[28];
  const size_t offset = bmp[10] | bmp[11] << 8;
  const size_t stride = (static_cast<size_t>(w) * bits + 31) / 32 * 4;
  // Leaves out the spare room behind the pixels. The length comes from the header as it is now, so
  // this also works after a turn.
  std::vector<uint8_t> file(bmp.begin(), bmp.begin() + static_cast<std::ptrdiff_t>(offset + stride * h));
  const uint32_t size = static_cast<uint32_t>(file.size());
  // The turned image can differ in length from the original, so the file size at offset 2 is set
  // to what is written.
  for (int i = 0; i < 4; ++i) file[2 + i] = static_cast<uint8_t>(size >> (8 * i));
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // ImageMagick opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

class TurnImageAgainstMagick : public ::testing::TestWithParam<std::tuple<int32_t, int32_t>> {
 protected:
  testing_support::TempDirEnv tmp_;
};

// Compares the turn with ImageMagick's own, pixel by pixel. Both results are converted to PNM
// first, so differences in BMP headers or padding do not matter.
TEST_P(TurnImageAgainstMagick, SameAsRotate) {
  const auto [bits, sense] = GetParam();
  // Neither 37 nor 22 is a multiple of 4 and the sides differ, so an error in row padding or in
  // exchanging width and height changes the picture.
  std::vector<uint8_t> bmp = MakeBmpImage(37, 22, bits, 5);
  const std::string in = tmp_.path() + "/in.bmp", want = tmp_.path() + "/want.pnm", got = tmp_.path() + "/got.bmp",
                    got_pnm = tmp_.path() + "/got.pnm";
  WriteBmp(in, bmp);
  // Sense 0 clockwise (-rotate 90), sense 1 counter-clockwise.
  ASSERT_EQ(std::system(("convert '" + in + "' -rotate " + (sense == 0 ? "90" : "-90") + " '" + want + "'").c_str()), 0);
  ASSERT_EQ(TurnImage90(bmp.data(), sense, bmp.size()), 0);
  EXPECT_EQ(bmp[18], 22);
  EXPECT_EQ(bmp[22], 37);
  WriteBmp(got, bmp);
  ASSERT_EQ(std::system(("convert '" + got + "' '" + got_pnm + "'").c_str()), 0);
  std::ifstream a(want, std::ios::binary), b(got_pnm, std::ios::binary);
  const std::string sa((std::istreambuf_iterator<char>(a)), {}), sb((std::istreambuf_iterator<char>(b)), {});
  // Two empty or missing files would compare equal; this demands at least a byte per pixel first.
  EXPECT_GT(sa.size(), 22u * 37u);
  EXPECT_EQ(sa, sb);
}

INSTANTIATE_TEST_SUITE_P(Senses, TurnImageAgainstMagick, ::testing::Combine(::testing::Values(8, 24), ::testing::Values(0, 1)));

// The header is device data and is checked before a pixel moves. A depth that cannot be turned has
// its own answer, 2, apart from the -552 of a header that does not fit.
TEST(TurnImage90Test, BadHeadersAndDepths) {
  std::vector<uint8_t> bmp = MakeBmpImage(31, 20, 8, 1);
  // The height field is bytes 22 to 25, lowest first, so this sets its sign bit.
  bmp[25] = 0x80;  // a negative height
  EXPECT_EQ(TurnImage90(bmp.data(), 0, bmp.size()), -552);
  bmp = MakeBmpImage(31, 20, 8, 1);
  bmp[28] = 4;
  EXPECT_EQ(TurnImage90(bmp.data(), 0, bmp.size()), 2);
  bmp = MakeBmpImage(31, 20, 8, 1);
  // With the next byte the height becomes 32767; at 32 bytes a row that is over a million bytes in
  // a buffer of about five thousand.
  bmp[22] = 0xFF;
  bmp[23] = 0x7F;  // rows past the buffer
  EXPECT_EQ(TurnImage90(bmp.data(), 0, bmp.size()), -552);
  EXPECT_EQ(TurnImage90(bmp.data(), 0, 20), -552);
}

TEST(ZqnFixCodeLineTest, Cleans) {
  const struct {
    std::string in;
    // The length as the library reports it, given apart from the text because it may count a
    // trailing NUL: 18 for a line of 17 characters, which has to come back as 17.
    int32_t n;
    std::string want;
  } cases[] = {
      {"?12<34?", 7, "@12<34@"},
      {"<0210000210<12345<;0000012345", 29, "<0210000210<12345<;0000012345;"},
      {"<021000021<1234;000012345678", 28, "<021000021<1234;000012345678;"},
      {"<0210000210<12345<;0000012345@", 30, "<0210000210<12345<;0000012345;"},
      {"<021000021<1234;000012345678@", 29, "<021000021<1234;000012345678;"},
      {"<0210000210<12345<;0000012345;", 30, "<0210000210<12345<;0000012345;"},
      {"12;0000012345", 13, "12;0000012345"},  // 15 characters or fewer: left
      {std::string("<0210000210<1234:", 17) + '\0', 18, "<0210000210<1234:"},
      {"<021?00021<1234<x", 17, "<021@00021<1234<x"},
  };
  for (const auto& c : cases) {
    // Exactly the default room of 100 bytes, zeroed, so the clean-up has space to add a closing
    // symbol and a terminator.
    char text[100] = {};
    std::memcpy(text, c.in.data(), c.in.size());
    const int32_t n = ZqnFixCodeLine(text, c.n);
    EXPECT_EQ(std::string(text), c.want) << c.in;
    EXPECT_EQ(n, static_cast<int32_t>(c.want.size())) << c.in;
  }
  // A full buffer gets no closing symbol past its end.
  char full[100];
  std::memset(full, '7', sizeof full);
  // Leaves ten digits behind the symbol, at 89 to 98, which looks like an amount that lost its
  // closing symbol. That symbol would belong at index 99, the last byte, which the terminator
  // needs.
  full[88] = ';';
  EXPECT_EQ(ZqnFixCodeLine(full, 99), 99);
  EXPECT_EQ(full[99], '\0');
}

TEST(SorvelConvert300to200Test, ReducesByTwoThirds) {
  std::vector<uint8_t> src(8 + 301 * 302), dst(8 + 301 * 302);
  auto* s = reinterpret_cast<ImageRecord*>(src.data());
  s->width = 301;
  s->height = 302;
  s->bits = 8;
  s->resolution = 300;
  for (size_t i = 8; i < src.size(); ++i) src[i] = 200;
  auto* d = reinterpret_cast<ImageRecord*>(dst.data());
  EXPECT_EQ(SorvelConvert300to200(s, d), 1);
  EXPECT_EQ(d->width, 201);
  EXPECT_EQ(d->height, 202);
  EXPECT_EQ(d->resolution, 200);
  for (size_t i = 8; i < 8 + 201 * 202; ++i) ASSERT_EQ(dst[i], 200) << i;
  s->resolution = 200;
  EXPECT_EQ(SorvelConvert300to200(s, d), -552);
  // Set back to a valid value, so the refusal below is due to the depth alone.
  s->resolution = 300;
  s->bits = 24;
  EXPECT_EQ(SorvelConvert300to200(s, d), -552);
}

}  // namespace
}  // namespace vexa
