#include "core/debug_aids.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/testing/test_env.h"

namespace vexa {
namespace {

using testing_env::ReadText;
using testing_env::TempDir;

// Runs the test inside a fresh private folder (the dump files go to the
// current folder) and goes back to the folder it came from afterwards.
class InFreshFolder {
 public:
  InFreshFolder() {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd != nullptr) old_ = cwd;
    std::free(cwd);
    entered_ = !dir_.path().empty() && ::chdir(dir_.path().c_str()) == 0;
  }
  ~InFreshFolder() {
    if (entered_ && !old_.empty()) (void)::chdir(old_.c_str());
  }
  bool entered() const { return entered_; }
  std::string File(const std::string& name) const { return dir_.File(name); }
  bool Exists(const std::string& name) const { return ::access(File(name).c_str(), F_OK) == 0; }

 private:
  TempDir dir_{"vexa-debug-aids"};
  std::string old_;
  bool entered_ = false;
};

// A tick source that counts its queries and moves on one millisecond every
// ten queries, so that calibration and delay are counts, not times.
uint64_t queries = 0;
uint32_t TenQueriesPerMs() { return static_cast<uint32_t>(queries++ / 10); }
uint32_t FixedTick() { return 1234; }

// Puts the real tick source and no calibration back.
class TickSourceGuard {
 public:
  explicit TickSourceGuard(DebugTickSource source) {
    queries = 0;
    GetDebugAidsState().iCallsPerMs.store(0);
    GetDebugAidsState().tickCount.store(source);
  }
  ~TickSourceGuard() {
    GetDebugAidsState().tickCount.store(nullptr);
    GetDebugAidsState().iCallsPerMs.store(0);
  }
};

TEST(CalibratedDelay, CalibratesQueriesPerMillisecondThenSpinsThatManyPerMillisecond) {
  TickSourceGuard tick(TenQueriesPerMs);
  // Ten queries a millisecond: 5000 queries from the change to the end of
  // the 500-ms window.
  EXPECT_EQ(CalibratedDelay(1, 0), 10u);
  EXPECT_EQ(GetDebugAidsState().iCallsPerMs.load(), 10u);

  const uint64_t before = queries;
  const uint32_t now = CalibratedDelay(0, 7);
  EXPECT_EQ(queries - before, 70u);
  EXPECT_EQ(now, static_cast<uint32_t>((queries - 1) / 10));
}

TEST(CalibratedDelay, WithoutCalibrationOrTimeMakesOneQuery) {
  TickSourceGuard tick(TenQueriesPerMs);
  for (int32_t n : {5, 0, -3, INT_MIN}) {
    const uint64_t before = queries;
    CalibratedDelay(0, n);
    EXPECT_EQ(queries - before, 1u) << n;
  }
  ASSERT_EQ(CalibratedDelay(1, 0), 10u);
  for (int32_t n : {0, -3, INT_MIN}) {
    const uint64_t before = queries;
    CalibratedDelay(0, n);
    EXPECT_EQ(queries - before, 1u) << n;
  }
}

TEST(AppendDebugDump, AppendsRawBytesToDebugDat) {
  InFreshFolder folder;
  ASSERT_TRUE(folder.entered());
  const char first[] = {'a', '\n', '\0', '\xff'};
  const char second[] = "b\r\n";
  EXPECT_EQ(AppendDebugDump(first, 4), 1);
  EXPECT_EQ(AppendDebugDump(second, 3), 1);
  EXPECT_EQ(ReadText(folder.File("debug.dat")), std::string("a\n\0\xff" "b\r\n", 7));
}

TEST(AppendDebugDump, RefusesANegativeCountOrNoData) {
  InFreshFolder folder;
  ASSERT_TRUE(folder.entered());
  EXPECT_EQ(AppendDebugDump("abc", -1), 0);
  EXPECT_EQ(AppendDebugDump(nullptr, 3), 0);
  EXPECT_FALSE(folder.Exists("debug.dat"));
}

TEST(AppendKwiDebugDump, StampsTheBufferAndAppendsItAsText) {
  InFreshFolder folder;
  ASSERT_TRUE(folder.entered());
  TickSourceGuard tick(FixedTick);
  char text[128] = "scan 1\nfed";
  EXPECT_EQ(AppendKwiDebugDump(text, 10, -207, sizeof text), 1);
  EXPECT_STREQ(text, "scan 1\nfedB iStatus = -207  dwTime0 = 1234\n");
  char more[64] = "next";
  EXPECT_EQ(AppendKwiDebugDump(more, 4, 0, sizeof more), 1);
  EXPECT_EQ(ReadText(folder.File("kwidebug.dat")),
            "scan 1\r\nfedB iStatus = -207  dwTime0 = 1234\r\n"
            "nextB iStatus = 0  dwTime0 = 1234\r\n");
}

TEST(AppendKwiDebugDump, AStampThatDoesNotFitTheRoomChangesNothing) {
  InFreshFolder folder;
  ASSERT_TRUE(folder.entered());
  TickSourceGuard tick(FixedTick);
  // "B iStatus = 5  dwTime0 = 1234\n" is 30 characters, 31 with its terminator.
  char text[40];
  std::memset(text, 'x', sizeof text);
  std::strcpy(text, "ab");
  EXPECT_EQ(AppendKwiDebugDump(text, 2, 5, 32), 0);
  EXPECT_EQ(AppendKwiDebugDump(text, -1, 5, sizeof text), 0);
  EXPECT_EQ(AppendKwiDebugDump(nullptr, 0, 5, sizeof text), 0);
  EXPECT_STREQ(text, "ab");
  EXPECT_EQ(text[3], 'x');
  EXPECT_FALSE(folder.Exists("kwidebug.dat"));
  // With one byte more it fits exactly.
  EXPECT_EQ(AppendKwiDebugDump(text, 2, 5, 33), 1);
  EXPECT_STREQ(text, "abB iStatus = 5  dwTime0 = 1234\n");
}

}  // namespace
}  // namespace vexa
