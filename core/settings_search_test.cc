/*
 * Checks the order in which the main settings file and the overlay are looked for, by placing
 * files in some of the folders and seeing which path comes back. The fixture points the
 * environment variables at temporary folders and makes another one the current folder, so the
 * searches meet only what a test put there. Each table row first removes the files of the row
 * before it.
 */
#include "core/settings_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/params.h"
#include "core/testing/test_support.h"
#include "platform/testing/test_env.h"

namespace vexa {
namespace {

using testing_env::EnvGuard;
using testing_env::TempDir;
using testing_env::WriteText;

// Five folders stand in for the temporary folder, the current folder, the
// Windows folder, the $OVXALTINI folder and the overlay's default folder.
class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    ASSERT_EQ(chdir(cwd_.path().c_str()), 0);
    setenv("TMPDIR", tmp_.path().c_str(), 1);
    setenv("VEXA_WINDIR", win_.path().c_str(), 1);
    setenv("OVXALTINI", alt_.path().c_str(), 1);
    setenv("VEXA_OVERLAY_DEFAULT_DIR", def_.path().c_str(), 1);
  }
  // Leaves the temporary current folder before the fixture's members, and with them the folder
  // objects, are destroyed.
  void TearDown() override { ASSERT_EQ(chdir(old_cwd_), 0); }

  // These are constructed before SetUp runs, so the guards meet the variables as they were before
  // the fixture changes them.
  EnvGuard g1_{"TMPDIR"}, g2_{"VEXA_WINDIR"}, g3_{"OVXALTINI"}, g4_{"VEXA_OVERLAY_DEFAULT_DIR"};
  testing_support::ParamStateReset reset_;
  TempDir tmp_, cwd_, win_, alt_, def_;
  char old_cwd_[4096];
};

TEST_F(Search, MainFileOrder) {
  struct Row {
    const char* name;
    const char* param135;       // string parameter 135 before the search
    std::vector<int> present;   // 0 the name in 135, 1 the Windows folder, 2 the current folder
    int want;                   // index of the file found, -1 none (-557)
  };
  const Row rows[] = {
      {"configured name first", "custom.ini", {0, 1, 2}, 0},
      {"then the Windows folder", "custom.ini", {1, 2}, 1},
      {"then the current folder", "custom.ini", {2}, 2},
      {"empty name skipped", "", {1}, 1},
      {"none", "custom.ini", {}, -1},
      {"start value is the current folder's file", "vexascan.ini", {2}, 0},
  };
  for (const Row& r : rows) {
    std::string custom = cwd_.File("custom.ini");
    // Index 0 is the file named by parameter 135. For an empty name it becomes "unused.ini",
    // because the path would otherwise be the folder itself. In the last row index 0 and index 2
    // are the same file, and the expected index is 0 because the bare name from the parameter is
    // tried before "./vexascan.ini".
    std::string files[3] = {cwd_.File(r.param135[0] ? r.param135 : "unused.ini"),
                            win_.File("vexascan.ini"), cwd_.File("vexascan.ini")};
    for (const std::string& f : files) unlink(f.c_str());
    for (int i : r.present) WriteText(files[i], "[A]\n");
    // Set again for each row, since a successful search replaces the parameter with the path it
    // found.
    funcQV810SetString(135, r.param135);
    int32_t result = FindMainSettingsFile();
    if (r.want < 0) {
      EXPECT_EQ(result, -557) << r.name;
      continue;
    }
    EXPECT_EQ(result, 0) << r.name;
    const std::string names[3] = {r.param135, win_.path() + "/vexascan.ini", "./vexascan.ini"};
    EXPECT_EQ(funcQV810GetString(135), names[r.want]) << r.name;
  }
}

TEST_F(Search, MainFileNoIniAndUnreadableCandidates) {
  funcQV810SetString(135, "NOINI");
  EXPECT_EQ(FindMainSettingsFile(), 0);
  EXPECT_STREQ(funcQV810GetString(135), "NOINI");
  EXPECT_TRUE(MainSettingsCandidates().empty());
  // A folder of the name does not open as a settings file.
  ASSERT_EQ(mkdir(win_.File("vexascan.ini").c_str(), 0700), 0);
  funcQV810SetString(135, "");
  EXPECT_EQ(FindMainSettingsFile(), -557);
  // A Windows folder too long for the name is skipped.
  std::string deep(300, 'd');
  // The candidate would be 5 + 300 + 13 = 318 characters, above the limit of 255. Parameter 135 is
  // still empty, as the failed search stored nothing, so only the two names for the current folder
  // remain.
  setenv("VEXA_WINDIR", ("/tmp/" + deep).c_str(), 1);
  std::vector<std::string> c = MainSettingsCandidates();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], "./vexascan.ini");
  EXPECT_EQ(c[1], "vexascan.ini");
}

TEST_F(Search, OverlayOrderSkipsEmptyFiles) {
  struct Row {
    const char* name;
    std::vector<std::pair<int, bool>> files;  // folder (0 temp, 1 current, 2 $OVXALTINI, 3 default), non-empty
    int want;                                 // -1: none
  };
  const Row rows[] = {
      {"temporary folder first", {{0, true}, {1, true}}, 0},
      {"empty temporary file skipped", {{0, false}, {1, true}}, 1},
      {"environment folder", {{0, false}, {2, true}, {3, true}}, 2},
      {"default folder last", {{3, true}}, 3},
      {"all empty", {{0, false}, {1, false}, {2, false}, {3, false}}, -1},
      {"none", {}, -1},
  };
  // The order must match the folder numbers in the rows and the names below, as all three are used
  // with the same index.
  const TempDir* dirs[4] = {&tmp_, &cwd_, &alt_, &def_};
  for (const Row& r : rows) {
    for (const TempDir* d : dirs) unlink(d->File("OVXAlt.ini").c_str());
    // A false flag still creates the file, but with no content, so the row tests that the search
    // passes over a file that exists.
    for (auto [folder, full] : r.files) WriteText(dirs[folder]->File("OVXAlt.ini"), full ? "[A]\n" : "");
    std::string found = FindOverlaySettingsFile();
    if (r.want < 0) {
      EXPECT_EQ(found, "") << r.name;
      continue;
    }
    // Only the current folder's candidate is relative; the others carry the full path of their
    // folder.
    const std::string names[4] = {tmp_.path() + "/OVXAlt.ini", "./OVXAlt.ini",
                                  alt_.path() + "/OVXAlt.ini", def_.path() + "/OVXAlt.ini"};
    EXPECT_EQ(found, names[r.want]) << r.name;
  }
}

TEST_F(Search, OverlayCandidatesWithoutEnvironmentFolder) {
  // Without the variable its candidate is dropped, not replaced, and the default folder moves up
  // from fourth place to third.
  unsetenv("OVXALTINI");
  std::vector<std::string> c = OverlayCandidates();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0], tmp_.path() + "/OVXAlt.ini");
  EXPECT_EQ(c[1], "./OVXAlt.ini");
  EXPECT_EQ(c[2], def_.path() + "/OVXAlt.ini");
}

}  // namespace
}  // namespace vexa
