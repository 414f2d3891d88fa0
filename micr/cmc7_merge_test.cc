// The merge of a magnetic CMC7 line with the optical one, and the CMC7
// trace writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/callback_table.h"
#include "core/log.h"
#include "core/params.h"
#include "micr/cmc7_ocr.h"
#include "micr/cmc7_test_util.h"
#include "micr/micr_state.h"

namespace vexa {
namespace {

// Collects the texts the log hands to the debug sink.
std::mutex g_texts_mu;
// Guarded by g_texts_mu and shared by the whole file, so texts of an earlier test stay in it until
// someone clears it.
std::vector<std::string> g_texts;
// The text arrives as an address in an integer and is copied into a string at once, so the list
// doesn't depend on how long the log keeps its buffer.
int32_t Collect(uintptr_t text) {
  std::lock_guard<std::mutex> g(g_texts_mu);
  g_texts.emplace_back(reinterpret_cast<const char*>(text));
  return 0;
}

// Runs in a fresh folder of its own (the merge's verification log and the
// trace file are written to the current folder), with the log collected.
class Cmc7TraceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    // Process id and test name make the folder unique, so test processes running side by side
    // don't share log files; remains of an earlier run are deleted first.
    dir_ = std::filesystem::temp_directory_path() /
           ("vexa-cmc7-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    level_ = LogLevel();
    {
      std::lock_guard<std::mutex> g(g_texts_mu);
      g_texts.clear();
    }
    // The event is stored before the function and TearDown clears them in reverse, so the slot
    // doesn't pair Collect with another event.
    stImageCallBack[0].dwEvent.store(STAT_DEBUGTEXT);
    stImageCallBack[0].CB.store(&Collect);
  }
  void TearDown() override {
    stImageCallBack[0].CB.store(nullptr);
    stImageCallBack[0].dwEvent.store(0);
    SetLogLevel(level_);
    // Parameter 117 outlives the test; left at 2 it would send the traces of later tests to files.
    funcQV810SetParam(117, 0);
    // Leaves the folder before deleting it, as it is still the current one.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  static std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> g(g_texts_mu);
    return g_texts;
  }
  // Binary mode keeps the CR LF ends visible to the comparisons. A file that doesn't open reads as
  // an empty string.
  static std::string File(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::filesystem::path old_, dir_;
  uint32_t level_ = 2;
};

// diffs and fixes are the counts expected in the trace line. For "9@34" against "1234", 9 and 1
// differ (one difference, 9 kept), then '@' takes the 2 because the 3 follows in both lines (one
// fix), giving "9234".
struct MergeCase {
  const char* name;
  const char* magnetic;
  const char* optical;
  const char* confidence;
  const char* output;
  int32_t diffs, fixes;
};

TEST(MergeMagneticWithOptical, Cases) {
  const MergeCase kCases[] = {
      {"a reject filled, its right neighbour confirms", "12@45", "12345", "33333", "12345", 0, 1},
      {"a weak optical cell does not fill", "12@45", "12345", "33133", "12@45", 1, 0},
      {"confidence '2' fills", "12@45", "12345", "33233", "12345", 0, 1},
      {"the left neighbour confirms", "12@4", "1235", "3333", "1234", 1, 1},
      {"the right neighbour confirms, the left differs", "9@34", "1234", "3333", "9234", 1, 1},
      {"no neighbour confirms", "9@84", "1234", "3333", "9@84", 3, 0},
      {"a reject at the end: both lines end after it", "123@", "1234", "3333", "1234", 0, 1},
      {"a magnetic blank is copied", "12 34", "1234", "3333", "12 34", 0, 0},
      {"an optical blank is skipped", "1234", "12 34", "33333", "1234", 0, 0},
      {"an optical reject keeps the magnetic character", "1234", "12@4", "3303", "1234", 0, 0},
      {"the optical line ends first", "12345", "12", "33", "12345", 0, 0},
      {"an empty optical line", "1@3", "", "", "1@3", 0, 0},
      {"a short confidence text counts as '0'", "12@45", "12345", "33", "12@45", 1, 0},
      {"a difference moves both lines on", "1x3", "1y3", "333", "1x3", 1, 0},
  };
  // The counts come from the merge's trace line in the log.
  const uint32_t level = LogLevel();
  // The merge's trace lines reach the log only above level 1.
  SetLogLevel(2);
  stImageCallBack[0].dwEvent.store(STAT_DEBUGTEXT);
  stImageCallBack[0].CB.store(&Collect);
  for (const MergeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    char out[64];
    // The filler shows how far the merge writes; the check of the byte after the terminator relies
    // on it.
    std::memset(out, 'x', sizeof out);
    {
      std::lock_guard<std::mutex> g(g_texts_mu);
      g_texts.clear();
    }
    // The list's lock must be free here: the merge logs through Collect, which takes the same
    // non-recursive mutex.
    MergeMagneticWithOptical(c.magnetic, c.optical, c.confidence, out);
    EXPECT_STREQ(out, c.output);
    // The merge puts out one character for each magnetic one, so the terminator sits at the
    // magnetic length and the byte after it must be untouched.
    EXPECT_EQ(out[std::strlen(c.magnetic) + 1], 'x');
    std::lock_guard<std::mutex> g(g_texts_mu);
    // One merge logs the magnetic line, the optical line, the confidence, the output and the
    // counts, in that order; indexes 3 and 4 below depend on it.
    ASSERT_EQ(g_texts.size(), 5u);
    EXPECT_EQ(g_texts[3], c.output);
    char want[32];
    std::snprintf(want, sizeof want, "iDiffs %03d", c.diffs);
    EXPECT_NE(g_texts[4].find(want), std::string::npos) << g_texts[4];
    std::snprintf(want, sizeof want, "iFix %03d", c.fixes);
    EXPECT_NE(g_texts[4].find(want), std::string::npos) << g_texts[4];
  }
  stImageCallBack[0].CB.store(nullptr);
  stImageCallBack[0].dwEvent.store(0);
  SetLogLevel(level);
}

TEST(MergeMagneticWithOptical, TrustNeedsMoreThanTenGoodAndAtMostThreeWeakCells) {
  struct Case {
    const char* optical;
    const char* confidence;
    int32_t trusted;
  };
  const Case kCases[] = {
      {"12345678901", "33333333333", 1},        // 11 good
      {"1234567890", "3333333333", 0},          // 10 good
      {"12345678901@@@@", "333333333330000", 0},  // 11 good, 4 weak
      {"12345678901@@@", "33333333333000", 1},    // 11 good, 3 weak
      {"12345678901234", "33333333333111", 1},    // 11 good, 3 weak by confidence
      {"12345678901 ??", "33333333333333", 1},    // blanks and '?' are not good
      {"1234567890 ??", "3333333333333", 0},
      {"12345678901    ", "333333333331111", 0},  // blanks of confidence '1' are weak
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.optical);
    char out[64];
    // The verdict depends on the optical line and its confidence alone, so the optical text also
    // serves as the magnetic one.
    EXPECT_EQ(MergeMagneticWithOptical(c.optical, c.optical, c.confidence, out), c.trusted);
  }
  // Null texts count as empty and a null output is skipped; no good cells means not trusted.
  EXPECT_EQ(MergeMagneticWithOptical(nullptr, nullptr, nullptr, nullptr), 0);
  char out[8] = "zzz";
  // With no magnetic characters the loop doesn't run, yet the terminator is still written over
  // "zzz".
  EXPECT_EQ(MergeMagneticWithOptical(nullptr, "1", "3", out), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(Cmc7TraceFiles, TraceToTheVerificationLogWithBit2) {
  // Bit 2 makes the merge write through MicrVerifyLog instead of Cmc7Trace, hence no cmc7ocr.log
  // at the end.
  ASSERT_EQ(funcQV810SetParam(117, 2), 0);
  char out[8];
  MergeMagneticWithOptical("12@45", "12345", "33333", out);
  // The '1' under the 3 leaves four good cells, so iCount drops from 6 to 5, and the '@' stays as
  // a difference. iErrors is 1 in both merges because it counts the rejects of the magnetic input,
  // filled or not.
  MergeMagneticWithOptical("12@45", "12345", "33133", out);
  const std::string log = File("vexaapi.log");
  // Five lines a merge: the three inputs, the output and the counts (good
  // cells + 1, differences, rejects, fixes).
  const char* kLines[] = {" 12@45\r\n", " 12345\r\n", " 33333\r\n", " 12345\r\n",
                          " iCount   6, iDiffs 000, iErrors 001, iFix 001  $\r\n",
                          " 12@45\r\n", " 12345\r\n", " 33133\r\n", " 12@45\r\n",
                          " iCount   5, iDiffs 001, iErrors 001, iFix 000  $\r\n"};
  size_t at = 0;
  for (const char* l : kLines) {
    // Each search starts where the last match ended, which enforces the order; the leading blank
    // lets other text stand before it on the line.
    const size_t found = log.find(l, at);
    ASSERT_NE(found, std::string::npos) << l << "\nin\n" << log;
    at = found + std::strlen(l);
  }
  EXPECT_EQ(at, log.size());
  EXPECT_FALSE(std::filesystem::exists("cmc7ocr.log"));
}

TEST_F(Cmc7TraceFiles, WithoutBit2TheMergeTracesToTheLogOnly) {
  ASSERT_EQ(funcQV810SetParam(117, 0), 0);
  SetLogLevel(2);
  char out[8];
  MergeMagneticWithOptical("1234", "1234", "3333", out);
  const std::vector<std::string> t = Texts();
  bool count_line = false;
  // Compared whole: four good cells give 5, and with all counts 0 the closing mark is a blank, so
  // the text ends in three blanks.
  for (const std::string& s : t) count_line = count_line || s == "iCount   5, iDiffs 000, iErrors 000, iFix 000   ";
  EXPECT_TRUE(count_line);
  EXPECT_FALSE(std::filesystem::exists("cmc7ocr.log"));
  EXPECT_FALSE(std::filesystem::exists("vexaapi.log"));
  // At log level 1 nothing at all.
  SetLogLevel(1);
  const size_t before = Texts().size();
  MergeMagneticWithOptical("1234", "1234", "3333", out);
  EXPECT_EQ(Texts().size(), before);
}

TEST_F(Cmc7TraceFiles, Cmc7TraceFileOpenedOnceLinesCutAndOnDisk) {
  SetLogLevel(1);
  ASSERT_EQ(funcQV810SetParam(117, 2), 0);
  // The descriptor stays in MicrState once opened. No other test here reaches the file through
  // Cmc7Trace, so it is created in this test's folder.
  Cmc7Trace("first");
  // Each line is on disk when the call returns.
  EXPECT_EQ(File("cmc7ocr.log"), "first\r\n");
  // 600 characters are cut to 510 before CR LF is added; the 509 of the next line are under the
  // limit and stay whole.
  Cmc7Trace(std::string(600, 'a').c_str());
  Cmc7Trace(std::string(509, 'b').c_str());
  EXPECT_EQ(File("cmc7ocr.log"), "first\r\n" + std::string(510, 'a') + "\r\n" + std::string(509, 'b') + "\r\n");
  EXPECT_TRUE(Texts().empty());  // log level 1: nothing to the log
  // The file stays open: a line after a rename lands in the renamed file.
  std::filesystem::rename("cmc7ocr.log", "moved.log");
  // The open descriptor follows the renamed file; opening by name for each line would create a new
  // cmc7ocr.log.
  Cmc7Trace("after");
  EXPECT_FALSE(std::filesystem::exists("cmc7ocr.log"));
  const std::string moved = File("moved.log");
  EXPECT_EQ(moved.substr(moved.size() - 7), "after\r\n");
  // Without the bit nothing more reaches the file; above level 1 the log
  // gets the text.
  funcQV810SetParam(117, 0);
  SetLogLevel(2);
  Cmc7Trace("not in the file");
  EXPECT_EQ(File("moved.log"), moved);
  const std::vector<std::string> t = Texts();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back(), "not in the file");
}

TEST_F(Cmc7TraceFiles, TheReadLogsTheImageAboveLevel1) {
  cmc7test::Page p(400, 200);
  SetLogLevel(2);
  // The read's result doesn't matter here, only the line it logs about the image.
  CMC7OCR(p.record());
  bool seen = false;
  for (const std::string& s : Texts())
    seen = seen || s.find("CMC7OCR Image Width = 400, Image Height = 200, Bits = 8, DPI = 300") != std::string::npos;
  EXPECT_TRUE(seen);
  SetLogLevel(1);
  // The texts of the first read are still in the list, so the second is checked by an unchanged
  // size.
  const size_t before = Texts().size();
  CMC7OCR(p.record());
  EXPECT_EQ(Texts().size(), before);
}

}  // namespace
}  // namespace vexa
