/*
 * Drives the folder, name and log-limit functions through the environment variables they read.
 * Tests that change variables declare an EnvGuard for them before the first change. Because the
 * functions read the environment on each call, one test can step through several settings.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/testing/test_env.h"

namespace vexa::platform {
namespace {

using testing_env::EnvGuard;

TEST(Folders, TempFolderFromTmpdirGetsTrailingSlash) {
  EnvGuard g("TMPDIR");
  setenv("TMPDIR", "/some/where", 1);
  EXPECT_EQ(TempFolder(), "/some/where/");
  setenv("TMPDIR", "/some/where/", 1);
  EXPECT_EQ(TempFolder(), "/some/where/");
}

// Works on the real folder under /tmp, creating it if needed, so a folder left there with wider
// permissions makes TempFolder return "" and stops the test at the ASSERT.
TEST(Folders, PrivateTempFolderIsOwnedAndClosed) {
  EnvGuard g("TMPDIR");
  unsetenv("TMPDIR");
  std::string dir = TempFolder();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir, "/tmp/vexa-" + std::to_string(getuid()) + "/");
  struct stat st;
  // The trailing '/' is cut off because lstat would follow a symlink named with one, and the check
  // would then see the target.
  ASSERT_EQ(lstat(dir.substr(0, dir.size() - 1).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());
}

TEST(Folders, WindowsFolderFromEnvironment) {
  // All three variables are guarded because the test removes them in order of precedence, each
  // removal exposing the next source. $VEXA_WINDIR is taken whole, while the other two get "/vexa"
  // or "/.config/vexa" added.
  EnvGuard a("VEXA_WINDIR"), b("XDG_CONFIG_HOME"), c("HOME");
  setenv("VEXA_WINDIR", "/win", 1);
  EXPECT_EQ(WindowsFolder(), "/win");
  unsetenv("VEXA_WINDIR");
  setenv("XDG_CONFIG_HOME", "/xdg", 1);
  EXPECT_EQ(WindowsFolder(), "/xdg/vexa");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(WindowsFolder(), "/home/u/.config/vexa");
}

TEST(Folders, SystemNamesUseSlashes) {
  EXPECT_EQ(SystemName(".\\vexascan.ini"), "./vexascan.ini");
  EXPECT_EQ(SystemName("a\\b\\c"), "a/b/c");
  EXPECT_EQ(SystemName("plain"), "plain");
}

TEST(Folders, LogMaxBytesFromEnvironment) {
  EnvGuard g("VEXA_LOG_MAX_BYTES");
  unsetenv("VEXA_LOG_MAX_BYTES");
  EXPECT_EQ(LogMaxBytes(), 64u * 1024 * 1024);
  struct Case {
    const char* text;
    uint64_t bytes;
  };
  // The two long values on either side of the 64-bit limit differ by 1: the first is UINT64_MAX
  // and is accepted, the next would overflow and takes the default. "007" is read as decimal 7,
  // and spaces, signs and suffixes reject the whole value instead of ending the number.
  for (Case c : {Case{"4096", 4096}, Case{"1", 1}, Case{"007", 7}, Case{"18446744073709551615", UINT64_MAX},
                 Case{"", kDefaultLogMaxBytes}, Case{"0", kDefaultLogMaxBytes},
                 Case{"-5", kDefaultLogMaxBytes}, Case{"+5", kDefaultLogMaxBytes},
                 Case{" 5", kDefaultLogMaxBytes}, Case{"5 ", kDefaultLogMaxBytes},
                 Case{"12k", kDefaultLogMaxBytes}, Case{"0x100", kDefaultLogMaxBytes},
                 Case{"18446744073709551616", kDefaultLogMaxBytes},
                 Case{"99999999999999999999999", kDefaultLogMaxBytes}}) {
    setenv("VEXA_LOG_MAX_BYTES", c.text, 1);
    EXPECT_EQ(LogMaxBytes(), c.bytes) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace vexa::platform
