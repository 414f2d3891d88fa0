/*
 * Runs the log functions against a temporary folder and a captured sink, then compares the bytes
 * of the file and the lines the sink received. The log state is shared by the whole process, so
 * ResetLog puts the switch and level back around the tests that use the log file. Cases cover
 * cutting and line ends, opening and closing by "EXIT", a busy flag held by another writer, and
 * eight threads at once. MicrVerifyLog has its own fixture because it writes to the current
 * folder.
 */
#include "api/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/test_support.h"
#include "platform/clock.h"

namespace vexa {
namespace {

using testing_support::ResetLog;
using testing_support::SinkCapture;
using testing_support::TempDirEnv;

// File logging starts on for each test here and is off again after TearDown, which runs before
// sink_ and dir_ are destroyed, so the folder still exists at that point.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLog(1, 2); }
  void TearDown() override { ResetLog(0, 2); }
  std::string LogText() const { return dir_.Read("vexaapi.log"); }

  TempDirEnv dir_;
  SinkCapture sink_;
};

TEST_F(LogFileTest, FileLoggingOffStillReachesSink) {
  SetLogFileSwitch(0);
  LogWrite("quiet line");
  LogMessage("stamped line");
  EXPECT_FALSE(dir_.Exists("vexaapi.log"));
  ASSERT_EQ(sink_.Lines().size(), 2u);
  EXPECT_EQ(sink_.Lines()[0], "quiet line");
  EXPECT_TRUE(sink_.Contains(" -- stamped line"));
}

TEST_F(LogFileTest, LinesAreCutAt400AndEndWithCrLf) {
  struct Case {
    size_t length;
    size_t kept;
  };
  // 399, 400 and 401 straddle the limit, 0 checks that an empty line still yields CR LF, and 1000
  // comes last because the sink check after the loop looks at the final line.
  for (Case c : {Case{0, 0}, Case{399, 399}, Case{400, 400}, Case{401, 400}, Case{1000, 400}}) {
    ResetLog(1, 2);
    ::unlink((dir_.path() + "/vexaapi.log").c_str());
    std::string line(c.length, 'x');
    LogWrite(line.c_str());
    EXPECT_EQ(LogText(), std::string(c.kept, 'x') + "\r\n") << "length " << c.length;
  }
  // The sink sees the line as passed, uncut.
  EXPECT_EQ(sink_.Lines().back().size(), 1000u);
}

TEST_F(LogFileTest, AppendsToAnExistingFile) {
  LogWrite("first");
  LogWrite("EXIT");
  LogWrite("second");
  EXPECT_EQ(LogText(), "first\r\nEXIT\r\nsecond\r\n");
}

TEST_F(LogFileTest, ExitClosesTheFileAndTheNextLineReopensIt) {
  LogWrite("a");
  EXPECT_GE(GetLogState().fd, 0);
  LogMessage("EXIT");  // the stamped line is not exactly "EXIT"
  EXPECT_GE(GetLogState().fd, 0);
  LogWrite("EXIT");
  EXPECT_LT(GetLogState().fd, 0);
  LogWrite("EXIT");  // re-opens to write it, then closes again
  EXPECT_LT(GetLogState().fd, 0);
  std::string text = LogText();
  EXPECT_TRUE(std::regex_match(text, std::regex("a\r\n[ 0-9-]{8,} -- EXIT\r\nEXIT\r\nEXIT\r\n"))) << text;
}

TEST_F(LogFileTest, SwitchingOffKeepsTheFileOpen) {
  LogWrite("on");
  SetLogFileSwitch(0);
  LogWrite("off");
  EXPECT_GE(GetLogState().fd, 0);
  SetLogFileSwitch(1);
  LogWrite("on again");
  EXPECT_EQ(LogText(), "on\r\non again\r\n");
}

TEST(LogFolder, OneSeparatorWhenTheFolderHasNoTrailingSlash) {
  TempDirEnv dir(/*trailing_slash=*/false);
  ResetLog(1, 2);
  LogWrite("line");
  ResetLog(0, 2);
  EXPECT_EQ(dir.Read("vexaapi.log"), "line\r\n");
}

TEST_F(LogFileTest, DoesNotFollowASymlink) {
  std::string target = dir_.path() + "/elsewhere";
  ASSERT_EQ(::symlink(target.c_str(), (dir_.path() + "/vexaapi.log").c_str()), 0);
  LogWrite("planted");
  // Opening through the link would create its missing target, so an absent "elsewhere" shows that
  // the link was not followed.
  EXPECT_FALSE(dir_.Exists("elsewhere"));
  EXPECT_LT(GetLogState().fd, 0);
  EXPECT_TRUE(sink_.Contains("planted"));
}

TEST_F(LogFileTest, StampIsTickCountAtLeastEightWide) {
  LogMessage("hello");
  std::string text = LogText();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, std::regex("( *-?[0-9]+) -- hello\r\n"))) << text;
  EXPECT_GE(m[1].length(), 8);
}

TEST_F(LogFileTest, LongTextIsCutToTheLineBuffer) {
  std::string text(1000, 'y');
  LogMessage(text.c_str());
  ASSERT_EQ(sink_.Lines().size(), 1u);
  // LogMessage formats into 400 bytes, one of them the terminator: 12 characters for the stamp and
  // 387 of the 1000 letters.
  EXPECT_EQ(sink_.Lines()[0].size(), 399u);
}

TEST_F(LogFileTest, WriterGivesUpWhileTheFileIsBusy) {
  LogState& s = GetLogState();
  s.bBusy.store(true);  // another writer holds the file
  uint32_t start = platform::TickCount();
  std::thread writer([] { LogWrite("given up"); });
  writer.join();  // returns only by giving up: the flag is still held
  // Unsigned subtraction gives the right span even if the tick count wraps to 0 in between.
  uint32_t waited = platform::TickCount() - start;
  EXPECT_TRUE(s.bBusy.load());
  s.bBusy.store(false);
  EXPECT_GE(waited, 100u);
  EXPECT_TRUE(sink_.Contains("given up"));
  // Once the flag is clear the next line goes through, and its standing alone in the file proves
  // the earlier one was dropped there and not queued.
  LogWrite("after");
  EXPECT_EQ(LogText(), "after\r\n");
}

TEST_F(LogFileTest, WriterWaitsForAShortBusySpell) {
  LogState& s = GetLogState();
  s.bBusy.store(true);
  std::thread writer([] { LogWrite("waited"); });
  // 20 ms is well inside the 100 ticks the previous test sees a writer wait, so the line must
  // arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  s.bBusy.store(false);
  writer.join();
  EXPECT_EQ(LogText(), "waited\r\n");
}

TEST_F(LogFileTest, ConcurrentWritersLoseNoLine) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i);
        LogWrite(line.c_str());
      }
    });
  }
  for (std::thread& th : threads) th.join();

  std::string text = LogText();
  std::vector<int> next(kThreads, 0);
  std::istringstream in(text);
  std::string line;
  int count = 0;
  std::regex form("thread ([0-9]+) line ([0-9]+)\r");
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << "torn line: " << line;
    int t = std::stoi(m[1]);
    int i = std::stoi(m[2]);
    // Threads may interleave, but i must run 0, 1, 2 and so on within a thread; a lost or doubled
    // line breaks the sequence.
    EXPECT_EQ(i, next[t]) << "thread " << t;  // each thread's lines in order
    next[t] = i + 1;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
  EXPECT_EQ(sink_.Lines().size(), static_cast<size_t>(kThreads * kLines));
}

class MicrVerifyLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  }
  // The working folder belongs to the whole process, so it goes back before dir_ is destroyed and
  // later tests run.
  void TearDown() override { ASSERT_EQ(::chdir(old_cwd_.c_str()), 0); }
  TempDirEnv dir_;
  std::string old_cwd_;
};

TEST_F(MicrVerifyLogTest, AppendsStampedLinesWithCrLf) {
  MicrVerifyLog("first");
  MicrVerifyLog("two\nparts");
  std::string text = dir_.Read("vexaapi.log");
  EXPECT_TRUE(std::regex_match(text, std::regex("[ 0-9-]{8,} first\r\n[ 0-9-]{8,} two\r\nparts\r\n"))) << text;
}

TEST_F(MicrVerifyLogTest, LongTextStillEndsTheLine) {
  std::string text(2000, 'z');
  MicrVerifyLog(text.c_str());
  // The stamp and its space take 9 characters, so 510 - 9 = 501 letters fit; size - 11 gives the
  // same 501 from 512.
  std::string file = dir_.Read("vexaapi.log");
  // 510 characters and the line end fill the 512-byte buffer; LF is CR LF.
  EXPECT_EQ(file.substr(9), std::string(file.size() - 11, 'z') + "\r\n");
  EXPECT_EQ(file.size(), 512u);
}

}  // namespace
}  // namespace vexa
