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

TEST(Folders, PrivateTempFolderIsOwnedAndClosed) {
  EnvGuard g("TMPDIR");
  unsetenv("TMPDIR");
  std::string dir = TempFolder();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir, "/tmp/vexa-" + std::to_string(getuid()) + "/");
  struct stat st;
  ASSERT_EQ(lstat(dir.substr(0, dir.size() - 1).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());
}

TEST(Folders, WindowsFolderFromEnvironment) {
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

}  // namespace
}  // namespace vexa::platform
