#include "core/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/test_support.h"
#include "platform/clock.h"

namespace vexa {
namespace {

using testing_support::ResetLog;
using testing_support::SinkCapture;
using testing_support::TempDirEnv;

// The lines of a file whose every line ends in CR LF; false when one does not.
bool SplitCrLf(const std::string& text, std::vector<std::string>* lines) {
  lines->clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) return false;
    std::string line = text.substr(start, end - start);
    if (line.find('\n') != std::string::npos) return false;
    lines->push_back(line);
    start = end + 2;
  }
  return true;
}

// True when line is a tick stamp at least 8 wide (blanks, then a signed
// decimal), then sep, then text.
bool IsStamped(const std::string& line, const std::string& sep, const std::string& text) {
  size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i < line.size() && line[i] == '-') ++i;
  size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == digits || i < 8) return false;
  return line.compare(i, sep.size(), sep) == 0 && line.substr(i + sep.size()) == text;
}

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
  std::vector<std::string> lines;
  ASSERT_TRUE(SplitCrLf(LogText(), &lines));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_TRUE(IsStamped(lines[1], " -- ", "EXIT")) << lines[1];
  EXPECT_EQ(lines[2], "EXIT");
  EXPECT_EQ(lines[3], "EXIT");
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
  EXPECT_FALSE(dir_.Exists("elsewhere"));
  EXPECT_LT(GetLogState().fd, 0);
  EXPECT_TRUE(sink_.Contains("planted"));
}

TEST_F(LogFileTest, StampIsTickCountAtLeastEightWide) {
  LogMessage("hello");
  std::vector<std::string> lines;
  ASSERT_TRUE(SplitCrLf(LogText(), &lines));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(IsStamped(lines[0], " -- ", "hello")) << lines[0];
}

TEST_F(LogFileTest, LongTextIsCutToTheLineBuffer) {
  std::string text(1000, 'y');
  LogMessage(text.c_str());
  ASSERT_EQ(sink_.Lines().size(), 1u);
  EXPECT_EQ(sink_.Lines()[0].size(), 399u);
}

TEST_F(LogFileTest, WriterGivesUpWhileTheFileIsBusy) {
  LogState& s = GetLogState();
  s.bBusy.store(true);  // another writer holds the file
  uint32_t start = platform::TickCount();
  std::thread writer([] { LogWrite("given up"); });
  writer.join();  // returns only by giving up: the flag is still held
  uint32_t waited = platform::TickCount() - start;
  EXPECT_TRUE(s.bBusy.load());
  s.bBusy.store(false);
  EXPECT_GE(waited, 100u);
  EXPECT_TRUE(sink_.Contains("given up"));
  LogWrite("after");
  EXPECT_EQ(LogText(), "after\r\n");
}

TEST_F(LogFileTest, WriterWaitsForAShortBusySpell) {
  LogState& s = GetLogState();
  s.bBusy.store(true);
  std::thread writer([] { LogWrite("waited"); });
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

  std::vector<std::string> lines;
  ASSERT_TRUE(SplitCrLf(LogText(), &lines));
  std::vector<int> next(kThreads, 0);
  int count = 0;
  for (const std::string& line : lines) {
    int t = -1, i = -1;
    char rest = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d%c", &t, &i, &rest), 2) << "torn line: " << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(i));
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
  void TearDown() override { ASSERT_EQ(::chdir(old_cwd_.c_str()), 0); }
  TempDirEnv dir_;
  std::string old_cwd_;
};

TEST_F(MicrVerifyLogTest, AppendsStampedLinesWithCrLf) {
  MicrVerifyLog("first");
  MicrVerifyLog("two\nparts");
  std::vector<std::string> lines;
  ASSERT_TRUE(SplitCrLf(dir_.Read("vexaapi.log"), &lines));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(IsStamped(lines[0], " ", "first")) << lines[0];
  EXPECT_TRUE(IsStamped(lines[1], " ", "two")) << lines[1];
  EXPECT_EQ(lines[2], "parts");
}

TEST_F(MicrVerifyLogTest, LongTextStillEndsTheLine) {
  std::string text(2000, 'z');
  MicrVerifyLog(text.c_str());
  std::string file = dir_.Read("vexaapi.log");
  // 510 characters and the line end fill the 512-byte buffer; LF is CR LF.
  EXPECT_EQ(file.substr(9), std::string(file.size() - 11, 'z') + "\r\n");
  EXPECT_EQ(file.size(), 512u);
}

}  // namespace
}  // namespace vexa
