/*
 * Runs the log writer against real files in a temporary folder, while a captured sink shows what
 * was passed on whether or not the file took it. The writer's state is shared by the whole
 * process, so the fixtures reset it around each test. The turnover tests also set the limit
 * variable, which counts only from the next opening of the file. The last tests cover the separate
 * one-line writer, which uses the current folder and none of that state.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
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
using testing_env::EnvGuard;
using testing_env::WriteText;

// The lines of a file whose every line ends in CR LF; false when one does not.
bool SplitCrLf(const std::string& text, std::vector<std::string>* lines) {
  lines->clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    // Text left over without a CR LF fails the whole file, so a line cut short at the end is
    // noticed.
    if (end == std::string::npos) return false;
    std::string line = text.substr(start, end - start);
    // An LF inside the piece means a line ended without its CR: "a\nb\r\n" gives the piece "a\nb"
    // and is refused.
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
  // The writer casts the tick count to a signed 32-bit number, so a large count is printed with a
  // minus sign.
  if (i < line.size() && line[i] == '-') ++i;
  size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  // By now i is the width of the whole field. A count of 1234 gives four blanks and four digits,
  // so 8; a ten-digit count gives 10 and passes as well.
  if (i == digits || i < 8) return false;
  // The substr is reached only when sep matched at i, so its start cannot lie past the end of the
  // line, which would throw.
  return line.compare(i, sep.size(), sep) == 0 && line.substr(i + sep.size()) == text;
}

// The members are constructed before SetUp and destroyed after TearDown, so the folder and the
// sink are in place during both resets.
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
  // LogWrite tests the switch before it opens anything, so not even an empty file appears.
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
  // The cut applies to the text alone and CR LF is added after it, so lengths 400 and 401 both
  // give a file of 402 bytes.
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
  // EXIT closed the descriptor, so this line opens the file again. The first open in OpenLogFile
  // has no O_TRUNC, which is why the earlier lines survive.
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
  // Returns at the switch test, before the busy flag or fd is touched.
  LogWrite("off");
  EXPECT_GE(GetLogState().fd, 0);
  SetLogFileSwitch(1);
  LogWrite("on again");
  EXPECT_EQ(LogText(), "on\r\non again\r\n");
}

TEST(LogFolder, OneSeparatorWhenTheFolderHasNoTrailingSlash) {
  // LogFilePath has to add the '/' here; without it the file name would run into the folder's name
  // and the file would land beside the folder.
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
  // O_NOFOLLOW makes both opens fail on the link, the creating one too, so fd stays -1 and only
  // the sink gets the line.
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
  // The 400-byte buffer holds 399 characters and the zero. A stamp 8 wide and " -- " take 12 of
  // them, which leaves 387 of the 1000 y.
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
  // TakeBusy tries once at the start and once after each 1 ms sleep, so it cannot give up before
  // all 100 sleeps are over.
  EXPECT_GE(waited, 100u);
  EXPECT_TRUE(sink_.Contains("given up"));
  LogWrite("after");
  // A line left out of the file is not kept for later: the file holds only the line written after
  // the flag was released.
  EXPECT_EQ(LogText(), "after\r\n");
}

TEST_F(LogFileTest, WriterWaitsForAShortBusySpell) {
  LogState& s = GetLogState();
  s.bBusy.store(true);
  std::thread writer([] { LogWrite("waited"); });
  // 20 ms is well within the writer's 100 sleeps. If the thread starts late it simply finds the
  // flag free, and the file comes out the same.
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
  // next[t] is the line number due from thread t. Lines of different threads may mix in any way,
  // but within one thread they must run 0, 1, 2 and so on.
  std::vector<int> next(kThreads, 0);
  int count = 0;
  for (const std::string& line : lines) {
    int t = -1, i = -1;
    char rest = 0;
    // The %c matches only when something follows the number, so a result of 2 means the line ends
    // there; two lines run together would give 3.
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d%c", &t, &i, &rest), 2) << "torn line: " << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // Building the line again also catches what sscanf lets pass, such as extra blanks or leading
    // zeros.
    ASSERT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(i));
    EXPECT_EQ(i, next[t]) << "thread " << t;  // each thread's lines in order
    next[t] = i + 1;
    ++count;
  }
  // 8 threads with 300 lines make 2400. This counts on no writer using up its 100 waits, since
  // such a line would reach the sink only.
  EXPECT_EQ(count, kThreads * kLines);
  EXPECT_EQ(sink_.Lines().size(), static_cast<size_t>(kThreads * kLines));
}

// The log file with a small turnover limit ($VEXA_LOG_MAX_BYTES, read each
// time the file is opened).
class LogTurnoverTest : public LogFileTest {
 protected:
  // OpenLog notes the limit when it opens the file, not for each line, so the log is reset after
  // the variable is set; a file still open would keep its former limit.
  void Limit(uint64_t bytes) {
    limit_.reset();
    limit_.emplace("VEXA_LOG_MAX_BYTES", std::to_string(bytes));
    ResetLog(1, 2);
  }
  std::string File(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string OldText() const { return dir_.Read("vexaapi.log.1"); }

  // Empty until Limit is called. One test replaces it without a log reset, to show when the limit
  // is read.
  std::optional<EnvGuard> limit_;
};

// "line 00" to "line 99": 9 bytes each in the file.
std::string NumberedLine(int i) { return (i < 10 ? "line 0" : "line ") + std::to_string(i); }

// The file text of lines first to last.
std::string NumberedLines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += NumberedLine(i) + "\r\n";
  return text;
}

TEST_F(LogTurnoverTest, ALineThatWouldPassTheLimitStartsANewFile) {
  struct Case {
    uint64_t limit;
    int per_file;  // 9-byte lines that fit
  };
  // With limit 98 ten lines make 90 bytes and an eleventh would make 99, which is past it. Limit
  // 99 still takes the eleventh, because only a size above the limit turns the file over. Limit 9
  // gives each line a file of its own.
  for (Case c : {Case{98, 10}, Case{99, 11}, Case{100, 11}, Case{9, 1}}) {
    ::unlink(File("vexaapi.log").c_str());
    ::unlink(File("vexaapi.log.1").c_str());
    Limit(c.limit);
    const int n = c.per_file;
    for (int i = 0; i < n; ++i) LogWrite(NumberedLine(i).c_str());
    EXPECT_EQ(LogText(), NumberedLines(0, n - 1)) << "limit " << c.limit;  // full, not past
    EXPECT_FALSE(dir_.Exists("vexaapi.log.1")) << "limit " << c.limit;
    LogWrite(NumberedLine(n).c_str());
    EXPECT_EQ(OldText(), NumberedLines(0, n - 1)) << "limit " << c.limit;
    EXPECT_EQ(LogText(), NumberedLines(n, n)) << "limit " << c.limit;
    for (int i = n + 1; i <= 2 * n; ++i) LogWrite(NumberedLine(i).c_str());
    // The second turnover replaces the first file's lines.
    EXPECT_EQ(OldText(), NumberedLines(n, 2 * n - 1)) << "limit " << c.limit;
    EXPECT_EQ(LogText(), NumberedLines(2 * n, 2 * n)) << "limit " << c.limit;
  }
}

TEST_F(LogTurnoverTest, AnOlderTurnedOverFileIsReplaced) {
  ASSERT_TRUE(WriteText(File("vexaapi.log.1"), "from an earlier run\r\n"));
  Limit(20);
  // Two lines make 18 bytes; the third would make 27, past 20, so it turns the file over.
  for (int i = 0; i < 3; ++i) LogWrite(NumberedLine(i).c_str());
  EXPECT_EQ(OldText(), NumberedLines(0, 1));
  EXPECT_EQ(LogText(), NumberedLines(2, 2));
}

TEST_F(LogTurnoverTest, AnExistingFileCountsTowardsTheLimit) {
  // 30 bytes already there: one more 9-byte line fits under 40, the next
  // turns the file over with the earlier run's text in it.
  const std::string earlier(28, 'e');
  ASSERT_TRUE(WriteText(File("vexaapi.log"), earlier + "\r\n"));
  // OpenLog takes the starting size from fstat, which is how bytes written before this run come to
  // count.
  Limit(40);
  LogWrite(NumberedLine(0).c_str());
  EXPECT_EQ(LogText(), earlier + "\r\n" + NumberedLines(0, 0));
  LogWrite(NumberedLine(1).c_str());
  EXPECT_EQ(OldText(), earlier + "\r\n" + NumberedLines(0, 0));
  EXPECT_EQ(LogText(), NumberedLines(1, 1));
}

TEST_F(LogTurnoverTest, AnExistingFileOverTheLimitIsTurnedOverByTheFirstLine) {
  const std::string earlier(100, 'e');
  ASSERT_TRUE(WriteText(File("vexaapi.log"), earlier));
  Limit(40);
  // The open finds 100 bytes, and 100 + 7 is past 40, so the turnover comes before the first
  // write.
  LogWrite("first");
  EXPECT_EQ(OldText(), earlier);
  EXPECT_EQ(LogText(), "first\r\n");
}

TEST_F(LogTurnoverTest, ALineLongerThanTheLimitGetsAFileOfItsOwn) {
  Limit(10);
  const std::string x(20, 'x'), y(400, 'y');
  // These 22 bytes are past the limit, but the file is empty, and an empty file is not turned
  // over. Without that condition an empty file would replace the ".1" file.
  LogWrite(x.c_str());
  EXPECT_EQ(LogText(), x + "\r\n");
  LogWrite("b");
  EXPECT_EQ(OldText(), x + "\r\n");
  EXPECT_EQ(LogText(), "b\r\n");
  LogWrite(y.c_str());
  EXPECT_EQ(OldText(), "b\r\n");
  EXPECT_EQ(LogText(), y + "\r\n");
}

TEST_F(LogTurnoverTest, ExitThenTheNextLineReadsTheLimitAgain) {
  Limit(20);
  LogWrite(NumberedLine(0).c_str());
  LogWrite("EXIT");  // 6 bytes: 15 in all
  EXPECT_LT(GetLogState().fd, 0);
  limit_.reset();
  limit_.emplace("VEXA_LOG_MAX_BYTES", "1000");
  // The file is opened anew here, so 1000 applies. Under the former 20 the first of these lines
  // would have turned the file over, since 15 + 9 is 24.
  for (int i = 1; i <= 3; ++i) LogWrite(NumberedLine(i).c_str());
  EXPECT_FALSE(dir_.Exists("vexaapi.log.1"));
  EXPECT_EQ(LogText(), NumberedLines(0, 0) + "EXIT\r\n" + NumberedLines(1, 3));
}

TEST_F(LogTurnoverTest, TheOldNameIsNotFollowedAsASymlink) {
  ASSERT_TRUE(WriteText(File("elsewhere"), "keep\r\n"));
  ASSERT_EQ(::symlink(File("elsewhere").c_str(), File("vexaapi.log.1").c_str()), 0);
  Limit(20);
  for (int i = 0; i < 3; ++i) LogWrite(NumberedLine(i).c_str());
  EXPECT_EQ(dir_.Read("elsewhere"), "keep\r\n");
  struct stat st;
  // lstat looks at the name itself, where stat would follow a link and hide whether rename() had
  // replaced it.
  ASSERT_EQ(::lstat(File("vexaapi.log.1").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(OldText(), NumberedLines(0, 1));
  EXPECT_EQ(LogText(), NumberedLines(2, 2));
}

TEST_F(LogTurnoverTest, AFailedTurnoverLeavesTheLineOutAndKeepsTheLimit) {
  // A folder in the way of the ".1" name: the rename fails.
  ASSERT_EQ(::mkdir(File("vexaapi.log.1").c_str(), 0700), 0);
  ASSERT_TRUE(WriteText(File("vexaapi.log.1/inside"), "x"));
  Limit(20);
  for (int i = 0; i < 4; ++i) LogWrite(NumberedLine(i).c_str());
  EXPECT_EQ(LogText(), NumberedLines(0, 1));  // lines 2 and 3 were left out
  EXPECT_LT(GetLogState().fd, 0);
  EXPECT_TRUE(sink_.Contains(NumberedLine(3)));
  // Once the way is clear the next line turns the file over.
  ::unlink(File("vexaapi.log.1/inside").c_str());
  ASSERT_EQ(::rmdir(File("vexaapi.log.1").c_str()), 0);
  LogWrite(NumberedLine(4).c_str());
  EXPECT_EQ(OldText(), NumberedLines(0, 1));
  EXPECT_EQ(LogText(), NumberedLines(4, 4));
}

TEST_F(LogTurnoverTest, ConcurrentWritersAcrossATurnoverLoseNoLine) {
  // Each round the limit is a little over half of what the threads write, so
  // the file is turned over once while they all write, and every line has
  // to be in one of the two files: each thread's lines all there, in order,
  // once. The rounds put the turnover at different points.
  constexpr int kRounds = 8;
  constexpr int kThreads = 8;
  constexpr int kLines = 100;
  auto text = [](int t, int i) { return "thread " + std::to_string(t) + " line " + std::to_string(i); };
  uint64_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) total += text(t, i).size() + 2;
  }
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ::unlink(File("vexaapi.log").c_str());
    ::unlink(File("vexaapi.log.1").c_str());
    // The total is 14320 bytes, so the limits run from 7224 to 7903. The first file then takes
    // more than half, and the rest fits into the second. A further turnover would replace the ".1"
    // file and its lines would be gone.
    const uint64_t limit = total / 2 + 64 + static_cast<uint64_t>(round) * 97;
    Limit(limit);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop goes on changing it; text can be held by reference because
      // the threads are joined within its scope.
      threads.emplace_back([t, &text] {
        for (int i = 0; i < kLines; ++i) LogWrite(text(t, i).c_str());
      });
    }
    for (std::thread& th : threads) th.join();

    const std::string old_text = OldText(), new_text = LogText();
    EXPECT_FALSE(old_text.empty());
    EXPECT_FALSE(new_text.empty());
    EXPECT_LE(old_text.size(), limit);
    EXPECT_LE(new_text.size(), limit);
    std::vector<std::string> lines;
    // The turned-over file goes first, so the joined text keeps the order of writing that the
    // check on next relies on.
    ASSERT_TRUE(SplitCrLf(old_text + new_text, &lines));
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
      int t = -1, i = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << "torn line: " << line;
      ASSERT_TRUE(t >= 0 && t < kThreads) << line;
      ASSERT_EQ(line, text(t, i));
      ASSERT_EQ(i, next[t]) << "thread " << t;  // none lost, none twice, in order
      next[t] = i + 1;
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
  }
}

// MicrVerifyLog opens its file by a relative name, so each test moves into the temporary folder.
// The current folder belongs to the whole process, so TearDown goes back to the old one, and does
// so before dir_ is destroyed.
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
  // The LF inside the second text becomes CR LF too, so two calls give three lines, and the part
  // after it has no stamp.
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
  // The buffer keeps 511 characters, the last of them replaced by LF; writing that LF as CR LF
  // adds one byte.
  EXPECT_EQ(file.size(), 512u);
}

}  // namespace
}  // namespace vexa
