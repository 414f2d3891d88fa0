// The statistics file read back by byte offsets: the first start, the
// counters, the save into the cumulative block and the slots, the version
// move, damaged files and write faults.
#include "services/statistics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/testing/test_support.h"
#include "platform/testing/test_env.h"
#include "services/testing/statistics_files.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace statistics_files;
using testing_env::ReadText;
using testing_env::WriteText;

using StatisticsFile = StatisticsTest;

TEST_F(StatisticsFile, FirstStartMakesOneRecord) {
  TheFakes().vendor = std::string(40, 'V');  // cut to 31
  TheFakes().product = "Scanner QV610";
  ASSERT_EQ(StatisticsOpen(610), 0);
  const std::string f = Read();
  ASSERT_EQ(f.size(), at::kRecord);
  EXPECT_EQ(I32(f, at::kStatisticsLength), 7987);
  EXPECT_EQ(I32(f, at::kCurrentStatistics), 4);
  EXPECT_EQ(I32(f, at::kScannerType), 610);
  EXPECT_EQ(I32(f, at::kOVXAPIVersion), 1611);
  EXPECT_TRUE(TextField(f, at::kAPIDate, 11, "2016:11:16"));
  EXPECT_TRUE(TextField(f, at::kVendor, 32, std::string(31, 'V')));
  EXPECT_TRUE(TextField(f, at::kProduct, 32, "Scanner QV610"));
  EXPECT_TRUE(TextField(f, at::kRelease, 32, "1.07"));
  EXPECT_TRUE(TextField(f, at::kInitDate, 20, "2016:11:16 09:05:07"));
  EXPECT_TRUE(TextField(f, at::kSerialNumber, 68, "SN-1"));
  EXPECT_EQ(I32(f, at::kDocumentNumber), 11);
  EXPECT_EQ(I32(f, at::kRunTime), 22);
  EXPECT_TRUE(Zero(f, at::kHeaderReserved, 8));
  // The cumulative block holds only its InitTime; the slots are zero.
  EXPECT_TRUE(TextField(f, at::kCumulative + at::kInitTime, 24, "2016:11:16 09:05:07"));
  EXPECT_TRUE(Zero(f, at::kCumulative + at::kExitTime, at::kBlock - at::kExitTime));
  EXPECT_TRUE(Zero(f, at::kSlot[0], 4 * at::kBlock));
  // The folder was made for the file, private.
  struct stat st;
  ASSERT_EQ(stat(win_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(File() + ".tmp"));
}

// The name and the serial by family: only 610, 615 and 620 ask for a serial.
TEST_F(StatisticsFile, FileNameAndSerialByFamily) {
  const struct {
    int32_t family;
    bool asks;
  } rows[] = {{610, true}, {615, true}, {620, true}, {15, false}, {910, false}, {150, false}, {710, false}};
  for (const auto& r : rows) {
    internal::ResetStatistics();
    GetStatisticsCalls() = StatisticsCalls{FakeSerial, FakeInfo, FakeVersion, FakeDate};
    fs::remove_all(win_);
    TheFakes().serial_calls = 0;
    TheFakes().info_result = r.family;
    ASSERT_EQ(StatisticsOpen(r.family), 0) << r.family;
    EXPECT_EQ(TheFakes().serial_calls, r.asks ? 1 : 0) << r.family;
    const std::string name = win_ + (r.asks ? "/SN-1.OVX" : "/.OVX");
    const std::string f = ReadText(name);
    ASSERT_EQ(f.size(), at::kRecord) << r.family;
    EXPECT_EQ(I32(f, at::kScannerType), r.family);
    EXPECT_TRUE(TextField(f, at::kSerialNumber, 68, r.asks ? "SN-1" : "")) << r.family;
    EXPECT_EQ(I32(f, at::kDocumentNumber), r.asks ? 11 : 0) << r.family;
    EXPECT_EQ(I32(f, at::kRunTime), r.asks ? 22 : 0) << r.family;
  }
}

TEST_F(StatisticsFile, FailedSerialQueryIsRefused) {
  TheFakes().serial_result = -5;
  for (int32_t family : {610, 615, 620}) {
    EXPECT_EQ(StatisticsOpen(family), -126) << family;
    EXPECT_EQ(StatisticsSave(family), 0) << family;  // nothing was opened
  }
  EXPECT_FALSE(fs::exists(win_));
}

// A serial never leaves the folder: separators and control bytes become '_'
// in the name, while the header keeps the text as the scanner gave it.
TEST_F(StatisticsFile, SerialIsMadeSafeForTheName) {
  TheFakes().serial = "../a/b\\c\x01z";
  ASSERT_EQ(StatisticsOpen(610), 0);
  const std::string f = ReadText(win_ + "/.._a_b_c_z.OVX");
  ASSERT_EQ(f.size(), at::kRecord);
  EXPECT_TRUE(TextField(f, at::kSerialNumber, 68, "../a/b\\c\x01z"));
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.path()), fs::directory_iterator{}), 1);  // only win/
}

TEST_F(StatisticsFile, ScannerInfoFailureIsReturnedAndNothingIsWritten) {
  TheFakes().info_result = -125;
  EXPECT_EQ(StatisticsOpen(150), -125);
  EXPECT_FALSE(fs::exists(win_ + "/.OVX"));
  EXPECT_FALSE(internal::GetStatisticsSnapshot().opened);
}

// Each code and what it counts in the run.
TEST_F(StatisticsFile, ErrorsCountByCode) {
  const struct {
    int32_t code;
    int32_t no_feed, double_feed, jam, too_long, other;
  } rows[] = {
      {-216, 1, 0, 0, 0, 0}, {-217, 0, 1, 0, 0, 0}, {-220, 0, 0, 1, 0, 0}, {-607, 0, 0, 0, 1, 0},
      {-212, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0},    {1, 0, 0, 0, 0, 0},    {-1, 0, 0, 0, 0, 1},
      {-219, 0, 0, 0, 0, 1}, {-213, 0, 0, 0, 0, 1}, {INT32_MIN, 0, 0, 0, 0, 1},
  };
  for (const auto& r : rows) {
    internal::ResetStatistics();
    EXPECT_EQ(StatisticsError(r.code), 0);
    const StatisticsBlock b = internal::GetStatisticsSnapshot().run;
    EXPECT_EQ(b.NoFeedErrors, r.no_feed) << r.code;
    EXPECT_EQ(b.DoubleFeedErrors, r.double_feed) << r.code;
    EXPECT_EQ(b.PaperJamErrors, r.jam) << r.code;
    EXPECT_EQ(b.ImageTooLongErrors, r.too_long) << r.code;
    EXPECT_EQ(b.OtherErrors, r.other) << r.code;
    EXPECT_EQ(b.Errors[0], r.other ? r.code : 0) << r.code;
  }
}

TEST_F(StatisticsFile, TheThirtyThirdOtherErrorOverwritesTheFirstEntry) {
  for (int32_t i = 0; i < 33; ++i) StatisticsError(-300 - i);
  const StatisticsBlock b = internal::GetStatisticsSnapshot().run;
  EXPECT_EQ(b.OtherErrors, 33);
  EXPECT_EQ(b.Errors[0], -332);
  EXPECT_EQ(b.Errors[1], -301);
  EXPECT_EQ(b.Errors[31], -331);
}

TEST_F(StatisticsFile, ImagesMicrEndorsementsAndDensity) {
  for (int32_t bits : {1, 1, 4, 8, 8, 8, 24, 16, 0, -1}) StatisticsImage(bits);
  for (int32_t s : {3, 3, 2, 1, 0, 0, 0, -1, 4}) StatisticsMICR(s);
  StatisticsEndorse();
  StatisticsEndorse();
  for (int32_t v : {0, 255, 255, -1, 256, -213, 100000}) StatisticsDensity(v);
  const StatisticsBlock b = internal::GetStatisticsSnapshot().run;
  EXPECT_EQ(b.Gray1Images, 2);
  EXPECT_EQ(b.Gray4Images, 1);
  EXPECT_EQ(b.Gray8Images, 3);
  EXPECT_EQ(b.ColorImages, 1);
  EXPECT_EQ(b.TotalImages, 10);  // every call, a 16-bit image too
  EXPECT_EQ(b.MICR3, 2);
  EXPECT_EQ(b.MICR2, 1);
  EXPECT_EQ(b.MICR1, 1);
  EXPECT_EQ(b.MICR0, 3);
  EXPECT_EQ(b.EndorsePrints, 2);
  EXPECT_EQ(b.Density[0], 1);
  EXPECT_EQ(b.Density[255], 2);
  int32_t sum = 0;
  for (int32_t d : b.Density) sum += d;
  EXPECT_EQ(sum, 3);
}

TEST_F(StatisticsFile, CountingBeforeTheOpenIsClearedByIt) {
  StatisticsImage(1);
  EXPECT_EQ(internal::GetStatisticsSnapshot().run.TotalImages, 1);
  ASSERT_EQ(StatisticsOpen(610), 0);
  const StatisticsBlock b = internal::GetStatisticsSnapshot().run;
  EXPECT_EQ(b.TotalImages, 0);
  EXPECT_EQ(std::string(b.InitTime), "2016:11:16 09:05:07");
}

TEST_F(StatisticsFile, SaveAddsTheRunAndStoresItInSlotZero) {
  ASSERT_EQ(StatisticsOpen(610), 0);
  for (int32_t bits : {1, 4, 8, 24, 24, 16}) StatisticsImage(bits);
  StatisticsError(-217);
  StatisticsError(-5);
  StatisticsMICR(2);
  StatisticsEndorse();
  StatisticsDensity(7);
  TheFakes().count1 = 1234;
  TheFakes().count2 = 5678;
  SetClock(2016, 11, 16, 10, 0, 0);
  ASSERT_EQ(StatisticsSave(610), 0);
  const std::string f = Read();
  ASSERT_EQ(f.size(), at::kRecord);
  EXPECT_EQ(I32(f, at::kDocumentNumber), 1234);
  EXPECT_EQ(I32(f, at::kRunTime), 5678);
  EXPECT_TRUE(TextField(f, at::kInitDate, 20, "2016:11:16 09:05:07"));
  const size_t c = at::kCumulative;
  EXPECT_TRUE(TextField(f, c + at::kInitTime, 24, "2016:11:16 09:05:07"));
  EXPECT_TRUE(TextField(f, c + at::kExitTime, 24, "2016:11:16 10:00:00"));
  EXPECT_EQ(I32(f, c + at::kGray1Images), 1);
  EXPECT_EQ(I32(f, c + at::kGray4Images), 1);
  EXPECT_EQ(I32(f, c + at::kGray8Images), 1);
  EXPECT_EQ(I32(f, c + at::kColorImages), 2);
  EXPECT_EQ(I32(f, c + at::kTotalImages), 5);  // the depth counters' sum: no 16-bit image
  EXPECT_EQ(I32(f, c + at::kDoubleFeedErrors), 1);
  EXPECT_EQ(I32(f, c + at::kOtherErrors), 1);
  EXPECT_TRUE(Zero(f, c + at::kErrors, 128));  // the cumulative ring stays as it was
  EXPECT_EQ(I32(f, c + at::kMICR2), 1);
  EXPECT_EQ(I32(f, c + at::kEndorsePrints), 1);
  EXPECT_EQ(I32(f, c + at::kDensity + 4 * 7), 1);
  const size_t s = at::kSlot[0];
  EXPECT_TRUE(TextField(f, s + at::kInitTime, 24, "2016:11:16 09:05:07"));
  EXPECT_TRUE(TextField(f, s + at::kExitTime, 24, "2016:11:16 10:00:00"));
  EXPECT_EQ(I32(f, s + at::kTotalImages), 6);  // the run counts every image
  EXPECT_EQ(I32(f, s + at::kOtherErrors), 1);
  EXPECT_EQ(I32(f, s + at::kErrors), -5);
  EXPECT_TRUE(Zero(f, at::kSlot[1], 3 * at::kBlock));
  // The run is stored: a second save writes nothing.
  StatisticsImage(1);
  EXPECT_EQ(StatisticsSave(610), 0);
  EXPECT_EQ(Read(), f);
}

TEST_F(StatisticsFile, CumulativeTotalsGrowOverRuns) {
  for (int run = 1; run <= 3; ++run) {
    ASSERT_EQ(StatisticsOpen(610), 0);
    for (int i = 0; i < run; ++i) StatisticsImage(8);
    StatisticsImage(16);
    ASSERT_EQ(StatisticsSave(610), 0);
  }
  const std::string f = Read();
  EXPECT_EQ(I32(f, at::kCumulative + at::kGray8Images), 6);
  EXPECT_EQ(I32(f, at::kCumulative + at::kTotalImages), 6);
}

// The slot of each run, by the runs' start times.
TEST_F(StatisticsFile, SlotsFillThenTheOldestIsReplaced) {
  struct Case {
    const char* name;
    std::vector<int> minutes;  // start minute of each run, in order
    std::vector<int> slots;    // the slot each run lands in
  };
  const Case cases[] = {
      {"distinct times", {1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 0, 1}},
      {"equal times", {7, 7, 7, 7, 7, 7}, {0, 1, 2, 3, 0, 0}},
      // The minimum starts at the run's own start: a run older than every
      // slot (the clock set back) goes to slot 0, not to the oldest slot.
      {"clock set back", {20, 21, 22, 23, 24, 10}, {0, 1, 2, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    fs::remove_all(win_);
    for (size_t i = 0; i < c.minutes.size(); ++i) {
      SetClock(2016, 11, 16, 9, c.minutes[i], 0);
      ASSERT_EQ(StatisticsOpen(610), 0) << c.name;
      for (size_t k = 0; k <= i; ++k) StatisticsImage(1);  // run i holds i + 1 images
      SetClock(2016, 11, 16, 9, c.minutes[i], 30);
      ASSERT_EQ(StatisticsSave(610), 0) << c.name;
      const std::string f = Read();
      EXPECT_EQ(I32(f, at::kSlot[c.slots[i]] + at::kTotalImages), static_cast<int32_t>(i + 1))
          << c.name << " run " << i;
    }
  }
}

TEST_F(StatisticsFile, VersionChangeMovesTheOldRecordsUp) {
  ASSERT_EQ(StatisticsOpen(610), 0);
  StatisticsImage(1);
  ASSERT_EQ(StatisticsSave(610), 0);
  const std::string first = Read();

  TheFakes().version = 1612;
  SetClock(2017, 1, 2, 3, 4, 5);
  ASSERT_EQ(StatisticsOpen(610), 0);
  const std::string two = Read();
  ASSERT_EQ(two.size(), 2 * at::kRecord);
  EXPECT_EQ(two.substr(at::kRecord), first);  // the old record, byte for byte
  EXPECT_EQ(I32(two, at::kOVXAPIVersion), 1612);
  EXPECT_TRUE(TextField(two, at::kInitDate, 20, "2017:01:02 03:04:05"));
  EXPECT_TRUE(TextField(two, at::kCumulative, 24, "2017:01:02 03:04:05"));
  EXPECT_TRUE(Zero(two, at::kCumulative + at::kExitTime, at::kBlock - at::kExitTime));
  EXPECT_TRUE(Zero(two, at::kSlot[0], 4 * at::kBlock));
  // The save goes into the new record only.
  StatisticsImage(24);
  ASSERT_EQ(StatisticsSave(610), 0);
  const std::string saved = Read();
  EXPECT_EQ(saved.substr(at::kRecord), first);
  EXPECT_EQ(I32(saved, at::kCumulative + at::kColorImages), 1);

  TheFakes().version = 1613;
  ASSERT_EQ(StatisticsOpen(610), 0);
  const std::string three = Read();
  ASSERT_EQ(three.size(), 3 * at::kRecord);
  EXPECT_EQ(three.substr(at::kRecord), saved);
  EXPECT_EQ(I32(three, at::kOVXAPIVersion), 1613);
  EXPECT_EQ(I32(three, 2 * at::kRecord + at::kOVXAPIVersion), 1611);  // the oldest last
  // The same version again changes nothing.
  ASSERT_EQ(StatisticsOpen(610), 0);
  EXPECT_EQ(Read(), three);
}

// Damaged files are refused with -708, kept byte for byte, and named in a
// level-1 log line with their fault; the save refuses them the same way.
TEST_F(StatisticsFile, DamagedFilesAreRefusedAndKept) {
  std::string good(at::kRecord, '\0');
  Put32(good, at::kStatisticsLength, 7987);
  Put32(good, at::kCurrentStatistics, 4);
  Put32(good, at::kOVXAPIVersion, 1611);
  struct Case {
    const char* name;
    std::string bytes;
    const char* fault;
  };
  std::vector<Case> cases = {
      {"empty", "", "shorter than one record"},
      {"one header and block", good.substr(0, 1779), "shorter than one record"},
      {"one byte short", good.substr(0, 7986), "shorter than one record"},
      {"length", good, "StatisticsLength is 1779"},
      {"slots", good, "CurrentStatistics is 5"},
      {"length zero", good, "StatisticsLength is 0"},
  };
  Put32(cases[3].bytes, at::kStatisticsLength, 1779);
  Put32(cases[4].bytes, at::kCurrentStatistics, 5);
  Put32(cases[5].bytes, at::kStatisticsLength, 0);
  fs::create_directories(win_);
  SetLogLevel(1);
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteText(File(), c.bytes));
    testing_support::SinkCapture sink;
    EXPECT_EQ(StatisticsOpen(610), -708) << c.name;
    EXPECT_EQ(Read(), c.bytes) << c.name;
    bool named = false;
    for (const std::string& line : sink.Lines())
      named = named || (line.find(File()) != std::string::npos && line.find(c.fault) != std::string::npos);
    EXPECT_TRUE(named) << c.name;
    EXPECT_FALSE(internal::GetStatisticsSnapshot().opened);

    // Damaged between the open and the save.
    ASSERT_TRUE(WriteText(File(), good));
    ASSERT_EQ(StatisticsOpen(610), 0) << c.name;
    ASSERT_TRUE(WriteText(File(), c.bytes));
    EXPECT_EQ(StatisticsSave(610), -708) << c.name;
    EXPECT_EQ(Read(), c.bytes) << c.name;
  }
  SetLogLevel(2);
}

TEST_F(StatisticsFile, AnotherVersionWithTrailingBytesIsKeptWhole) {
  std::string old(at::kRecord + 5, '\0');
  Put32(old, at::kStatisticsLength, 7987);
  Put32(old, at::kCurrentStatistics, 4);
  Put32(old, at::kOVXAPIVersion, 1500);
  old.replace(at::kRecord, 5, "tail!");
  fs::create_directories(win_);
  ASSERT_TRUE(WriteText(File(), old));
  ASSERT_EQ(StatisticsOpen(610), 0);
  const std::string f = Read();
  ASSERT_EQ(f.size(), at::kRecord + old.size());
  EXPECT_EQ(f.substr(at::kRecord), old);
}

TEST_F(StatisticsFile, LeftoverTemporaryFileIsRemovedAtOpen) {
  fs::create_directories(win_);
  ASSERT_TRUE(WriteText(File() + ".tmp", "half a save"));
  ASSERT_EQ(StatisticsOpen(610), 0);
  EXPECT_FALSE(fs::exists(File() + ".tmp"));
  EXPECT_EQ(Read().size(), at::kRecord);
}

// A failed change leaves the file as it was (or absent) and no temporary
// file behind.
TEST_F(StatisticsFile, WriteFaultsLeaveTheOldFile) {
  const struct {
    const char* name;
    internal::StatisticsFaults faults;
    int32_t want;
  } faults[] = {
      {"no temporary file", {-1, true}, -707},
      {"nothing written", {0, false}, -709},
      {"short header", {100, false}, -709},
      {"one byte short", {7986, false}, -709},
  };
  for (const auto& c : faults) {
    fs::remove_all(win_);
    // Creation.
    internal::SetStatisticsFaults(c.faults);
    EXPECT_EQ(StatisticsOpen(610), c.want) << c.name;
    EXPECT_FALSE(fs::exists(File())) << c.name;
    EXPECT_FALSE(fs::exists(File() + ".tmp")) << c.name;
    // Save.
    internal::SetStatisticsFaults({});
    ASSERT_EQ(StatisticsOpen(610), 0) << c.name;
    const std::string made = Read();
    StatisticsImage(1);
    internal::SetStatisticsFaults(c.faults);
    EXPECT_EQ(StatisticsSave(610), c.want) << c.name;
    EXPECT_EQ(Read(), made) << c.name;
    EXPECT_FALSE(fs::exists(File() + ".tmp")) << c.name;
    // The run is kept for a later save.
    internal::SetStatisticsFaults({});
    ASSERT_EQ(StatisticsSave(610), 0) << c.name;
    EXPECT_EQ(I32(Read(), at::kSlot[0] + at::kTotalImages), 1) << c.name;
    // The version move.
    const std::string before = Read();
    TheFakes().version = 1700;
    internal::SetStatisticsFaults(c.faults);
    EXPECT_EQ(StatisticsOpen(610), c.want) << c.name;
    EXPECT_EQ(Read(), before) << c.name;
    TheFakes().version = 1611;
    internal::SetStatisticsFaults({});
  }
}

// A short write in the old records' copy of the version move, after the
// new record went out whole.
TEST_F(StatisticsFile, VersionMoveCutInTheOldRecordsLeavesTheOldFile) {
  ASSERT_EQ(StatisticsOpen(610), 0);
  const std::string before = Read();
  TheFakes().version = 1612;
  internal::SetStatisticsFaults({at::kRecord + 100, false});
  EXPECT_EQ(StatisticsOpen(610), -709);
  EXPECT_EQ(Read(), before);
}

TEST_F(StatisticsFile, SaveWithoutOpenWritesNothing) {
  StatisticsImage(1);
  EXPECT_EQ(StatisticsSave(610), 0);
  EXPECT_FALSE(fs::exists(win_));
  // A failed open is no open either.
  TheFakes().info_result = -125;
  EXPECT_EQ(StatisticsOpen(150), -125);
  EXPECT_EQ(StatisticsSave(150), 0);
  EXPECT_FALSE(fs::exists(win_ + "/.OVX"));
}

TEST_F(StatisticsFile, FileRemovedBeforeTheSave) {
  ASSERT_EQ(StatisticsOpen(610), 0);
  fs::remove(File());
  EXPECT_EQ(StatisticsSave(610), -707);
  EXPECT_FALSE(fs::exists(File()));
  TheFakes().serial_result = -1;
  EXPECT_EQ(StatisticsSave(610), -126);
}

// A name that exists but does not open (here a symlink that points at
// itself, which no user can open) is -707, and nothing takes its place.
TEST_F(StatisticsFile, ExistingFileThatCannotBeOpenedIsNotReplaced) {
  fs::create_directories(win_);
  fs::create_symlink(File(), File());
  EXPECT_EQ(StatisticsOpen(610), -707);
  EXPECT_TRUE(fs::is_symlink(File()));
  EXPECT_EQ(fs::read_symlink(File()), fs::path(File()));
  EXPECT_FALSE(internal::GetStatisticsSnapshot().opened);
  if (geteuid() != 0) {
    // An unreadable file.
    fs::remove(File());
    ASSERT_EQ(StatisticsOpen(610), 0);
    const std::string made = Read();
    ASSERT_EQ(chmod(File().c_str(), 0), 0);
    EXPECT_EQ(StatisticsOpen(610), -707);
    ASSERT_EQ(chmod(File().c_str(), 0644), 0);
    EXPECT_EQ(Read(), made);
  }
}

TEST_F(StatisticsFile, CountersWrapInsteadOfOverflowing) {
  std::string f(at::kRecord, '\0');
  Put32(f, at::kStatisticsLength, 7987);
  Put32(f, at::kCurrentStatistics, 4);
  Put32(f, at::kOVXAPIVersion, 1611);
  PutText(f, at::kCumulative, 24, "2016:01:01 00:00:00");
  Put32(f, at::kCumulative + at::kGray1Images, INT32_MAX);
  Put32(f, at::kCumulative + at::kColorImages, INT32_MAX);
  fs::create_directories(win_);
  ASSERT_TRUE(WriteText(File(), f));
  ASSERT_EQ(StatisticsOpen(610), 0);
  StatisticsImage(1);
  ASSERT_EQ(StatisticsSave(610), 0);
  const std::string g = Read();
  EXPECT_EQ(I32(g, at::kCumulative + at::kGray1Images), INT32_MIN);
  EXPECT_EQ(I32(g, at::kCumulative + at::kTotalImages), -1);
}

}  // namespace
}  // namespace vexa
