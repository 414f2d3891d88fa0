// A process killed while it saves loses only that save: a child saves in a
// loop, each save adding a known count and reported over a pipe when it
// returns, and is killed at a random moment. After every kill the file must
// open, both reports must walk it, and its totals must be those of the saves
// reported, or of those and the one in progress.
//
// fork copies only the calling thread, so the child uses no simulated
// scanner: a family without a serial number (file ".OVX") and a file made
// beforehand.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_env.h"
#include "services/statistics.h"
#include "services/testing/statistics_files.h"
#include "vexa/statistics.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace statistics_files;

constexpr int32_t kFamily = 150;  // no serial number

// The images save number i (from 1) adds.
int32_t ImagesOfSave(uint32_t i) { return static_cast<int32_t>(1 + i % 5); }

// One save of the loop: open, count, save. False when either failed.
bool OneSave(uint32_t i) {
  if (StatisticsOpen(kFamily) != 0) return false;
  for (int32_t k = 0; k < ImagesOfSave(i); ++k) StatisticsImage(1);
  return StatisticsSave(kFamily) == 0;
}

// The child: saves until killed, writing each finished save's number.
[[noreturn]] void SaveForever(int out) {
  for (uint32_t i = 1;; ++i) {
    if (!OneSave(i)) _exit(3);
    if (write(out, &i, sizeof i) != static_cast<ssize_t>(sizeof i)) _exit(4);
  }
}

using StatisticsCrash = StatisticsTest;

TEST_F(StatisticsCrash, KilledDuringASaveLosesOnlyThatSave) {
  TheFakes().info_result = kFamily;
  ASSERT_EQ(StatisticsOpen(kFamily), 0);
  const std::string file = win_ + "/.OVX";
  const std::string report = tmp_.path() + "/report.txt", xml = tmp_.path() + "/report.xml";
  ASSERT_EQ(testing_env::ReadText(file).size(), at::kRecord);

  // How long one save takes here, to spread the kills over it.
  const auto start = std::chrono::steady_clock::now();
  constexpr int kTimed = 10;
  for (int i = 0; i < kTimed; ++i) ASSERT_TRUE(OneSave(0));
  const double save_us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kTimed;

  std::mt19937 random(20161116);
  std::uniform_real_distribution<double> delay_us(0.0, 3.0 * save_us);
  const int trials = testing_env::SanitizerSized(300, 60);
  int leftovers = 0, partial = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const int32_t before = I32(testing_env::ReadText(file), at::kCumulative + at::kGray1Images);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      SaveForever(fds[1]);
    }
    close(fds[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(delay_us(random))));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << WEXITSTATUS(status);
    uint32_t done = 0, n = 0;
    while (read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) done = n;
    close(fds[0]);

    if (fs::exists(file + ".tmp")) ++leftovers;
    int32_t completed = 0;
    for (uint32_t i = 1; i <= done; ++i) completed += ImagesOfSave(i);
    const std::string f = testing_env::ReadText(file);
    ASSERT_EQ(f.size(), at::kRecord) << "trial " << trial;
    const int32_t now = I32(f, at::kCumulative + at::kGray1Images);
    const int32_t added = now - before;
    const bool in_progress = added == completed + ImagesOfSave(done + 1);
    ASSERT_TRUE(added == completed || in_progress)
        << "trial " << trial << ": " << done << " saves reported, " << completed << " images, but " << added
        << " added";
    if (in_progress) ++partial;
    EXPECT_EQ(I32(f, at::kCumulative + at::kTotalImages), now);

    ASSERT_EQ(StatisticsOpen(kFamily), 0) << "trial " << trial;
    EXPECT_FALSE(fs::exists(file + ".tmp"));
    fs::remove(report);
    ASSERT_EQ(StatisticsToText(file.c_str(), 0, report.c_str()), 7987) << "trial " << trial;
    ASSERT_EQ(StatisticsToText(file.c_str(), 7987, report.c_str()), -708) << "trial " << trial;
    ASSERT_EQ(StatisticsToXml(file.c_str(), xml.c_str()), 7987) << "trial " << trial;
  }
  // The kills did land inside saves: some left their temporary file behind.
  EXPECT_GT(leftovers, 0);
  RecordProperty("leftover_temporary_files", leftovers);
  RecordProperty("saves_done_but_not_reported", partial);
}

}  // namespace
}  // namespace vexa
