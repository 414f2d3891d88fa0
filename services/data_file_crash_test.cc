// A process killed while it writes data files loses at most the file in
// progress: a child writes in a loop, alternately one name again (text and
// XML forms in turn) and numbered names, and is killed at a seeded random
// moment. After every kill each data file present is whole, old or new, and
// no temporary file is left under a data-file name.
//
// fork copies only the calling thread; the child writes files only.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_time.h"
#include "platform/testing/test_env.h"
#include "services/data_file.h"

namespace vexa {
namespace {

using testing_env::ReadText;
using testing_env::TempDir;

std::string Numbered(int32_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "m%07d.txt", static_cast<int>(n));
  return buf;
}

// Writes the data file of document n: the numbered name for n > 0, the
// shared name "same.dat" for n <= 0 (text form for even n, XML for odd).
int32_t WriteDoc(const std::string& folder, int32_t n) {
  DocStatus st{};
  for (int i = 0; i < VEXA_DOC_STATUS_SLOTS; ++i) st.slot[i] = n * 3 + i;
  std::string micr = ":" + std::to_string(n) + ": 0012345<";
  std::string ocr(200 + (n & 63), '7');  // lengths vary, so old and new differ in size
  const bool shared = n <= 0;
  const std::string name = folder + "/" + (shared ? std::string("same.dat") : Numbered(n));
  const int32_t form = shared && (n & 1) ? 1 : 0;
  return WriteDocumentDataFile(name.c_str(), form, micr.data(), ocr.data(), "f.tif", "b.tif", &st, n, 0, 1);
}

// What WriteDoc leaves under its name, made in a folder of its own.
std::string Expected(const std::string& scratch, int32_t n) {
  if (WriteDoc(scratch, n) != 0) return "write failed";
  return ReadText(scratch + "/" + (n <= 0 ? std::string("same.dat") : Numbered(n)));
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  return out;
}

// The child: round r writes numbered documents r * 10000 + 1, 2, ... and
// between them the shared name as documents 0, -1, -2, ...
[[noreturn]] void WriteForever(const std::string& folder, int32_t round) {
  platform::SetFixedLocalTime(platform::LocalDateTime{2016, 3, 4, 5, 6, 7});
  for (int32_t k = 1; k < 10000; ++k) {
    if (WriteDoc(folder, round * 10000 + k) != 0) _exit(3);
    if (WriteDoc(folder, -(k % 4)) != 0) _exit(4);
  }
  _exit(5);  // never reached within a round's few milliseconds
}

TEST(DataFileCrash, KilledWriterLeavesEveryFileWhole) {
  TempDir dir("vexa-datafile-crash"), scratch("vexa-datafile-expect");
  ASSERT_FALSE(dir.path().empty());
  ASSERT_FALSE(scratch.path().empty());
  platform::SetFixedLocalTime(platform::LocalDateTime{2016, 3, 4, 5, 6, 7});
  std::map<int32_t, std::string> same;
  for (int32_t n = 0; n > -4; --n) same[n] = Expected(scratch.path(), n);
  std::map<std::string, std::string> kept;  // numbered files of earlier rounds

  std::mt19937 rng(4321);
  const int rounds = testing_env::SanitizerSized(300, 60);
  int killed_mid_write = 0;
  for (int32_t round = 1; round <= rounds; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) WriteForever(dir.path(), round);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;

    for (const std::string& name : Entries(dir.path())) {
      if (name[0] == '.') {
        ++killed_mid_write;
        continue;  // a temporary file: never a data-file name
      }
      if (name == "same.dat") {
        const std::string text = ReadText(dir.path() + "/" + name);
        bool whole = false;
        for (const auto& [n, content] : same) whole = whole || text == content;
        ASSERT_TRUE(whole) << "round " << round << ": same.dat is not one whole version";
        continue;
      }
      int n = 0;
      ASSERT_EQ(std::sscanf(name.c_str(), "m%d.txt", &n), 1) << name;
      ASSERT_EQ(name, Numbered(n));
      if (n / 10000 == round) {
        const std::string text = ReadText(dir.path() + "/" + name);
        ASSERT_EQ(text, Expected(scratch.path(), n)) << "round " << round << ": " << name;
        kept[name] = text;
      } else {
        ASSERT_EQ(kept.count(name), 1u) << name;
      }
    }
  }
  platform::ClearFixedLocalTime();
  // Earlier documents' files are as they were when their round ended.
  for (const auto& [name, text] : kept)
    ASSERT_EQ(ReadText(dir.path() + "/" + name), text) << "an earlier document's file changed: " << name;
  // Some kills must have landed inside a write for the test to show anything.
  EXPECT_GT(killed_mid_write, 0);
  EXPECT_GT(kept.size(), 0u);
}

}  // namespace
}  // namespace vexa
