/*
 * Checks the name mapping, the symbol lookup and the search order against two real builds of one
 * library, whose paths come from the VEXA_TEST_TAVIK_ macros. Both builds export "Reserved1" but
 * only one exports "SetOption", so a lookup of the latter shows which file was opened.
 */
#include "platform/dynlib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/test_env.h"

namespace vexa::platform {
namespace {

using testing_env::EnvGuard;

// The rows cover mixed-case endings, a path whose folders keep their case, and names that pass
// unchanged. "dll" is shorter than the four characters of ".dll", so it must come back as it is.
TEST(LibraryFileName, SystemNamesToFiles) {
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"TavikScannerDLL.dll", "libtavikscannerdll.so"},
      {"QV9DLL.DLL", "libqv9dll.so"},
      {"OVLT150.Dll", "libovlt150.so"},
      {"/opt/Vendor/ZQN.DLL", "/opt/Vendor/libzqn.so"},
      {"libtavikscannerdll.so", "libtavikscannerdll.so"},
      {"/srv/agent/libagent.so", "/srv/agent/libagent.so"},
      {"dll", "dll"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LibraryFileName(c.name), c.file) << c.name;
}

// dlsym with a null handle would search the whole process; the null handle
// finds nothing instead.
TEST(GetProcAddress, NullHandleFindsNothing) {
  // "malloc" exists in the process, so a plain dlsym with a null handle would find it; only the
  // guard in GetProcAddress makes this null.
  EXPECT_EQ(GetProcAddress(nullptr, "malloc"), nullptr);
  LibraryHandle h = LoadLibraryAsGiven(VEXA_TEST_TAVIK_LIBRARY);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetProcAddress(h, "Reserved1"), nullptr);
  EXPECT_EQ(GetProcAddress(h, nullptr), nullptr);
  EXPECT_EQ(GetProcAddress(h, ""), nullptr);
  EXPECT_EQ(GetProcAddress(h, "NoSuchEntry"), nullptr);
  FreeLibrary(h);
  FreeLibrary(nullptr);
}

// Expects a path holding a '/'; without one, rfind gives npos and the whole name comes back.
std::string FolderOf(const std::string& file) { return file.substr(0, file.rfind('/')); }

// The two builds of the simulated agent have the same file name in two
// folders; only the complete one has "SetOption", which tells which one the
// search found.
TEST(LoadLibrary, SearchOrder) {
  const std::string full = FolderOf(VEXA_TEST_TAVIK_LIBRARY);
  const std::string incomplete = FolderOf(VEXA_TEST_TAVIK_INCOMPLETE);
  const struct {
    const char* name;
    std::vector<std::string> folders;
    std::string device_path;
    bool want_complete;
  } cases[] = {
      {"named folder first", {incomplete}, full, false},
      {"named folder first (other way)", {full}, incomplete, true},
      {"missing named folder, then the device path", {"/nonexistent"}, incomplete + ":" + full, false},
      {"empty device-path entries skipped", {}, "::" + full + ":" + incomplete, true},
      {"device path in order", {}, "/nonexistent:" + incomplete + ":" + full, false},
  };
  // Each case puts the build that must lose later in the search, so a wrong order opens the wrong
  // build and fails on "SetOption" rather than finding nothing. In the last row "/nonexistent"
  // fails to open and the walk must go on to the incomplete build.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard path("VEXA_DEVICE_PATH", c.device_path);
    // The base name is mapped to "libtavikscannerdll.so" before any folder is tried, so both
    // builds must carry that file name.
    LibraryHandle h = LoadLibrary("TavikScannerDLL.dll", c.folders);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetProcAddress(h, "SetOption") != nullptr, c.want_complete);
    EXPECT_NE(GetProcAddress(h, "Reserved1"), nullptr);
    FreeLibrary(h);
  }
}

// A path is opened as given, without the search.
TEST(LoadLibrary, PathIsOpenedAsGiven) {
  // The device path leads to the complete build, so a search made by mistake would succeed: the
  // missing path below would open, where null is expected.
  EnvGuard path("VEXA_DEVICE_PATH", FolderOf(VEXA_TEST_TAVIK_LIBRARY));
  EXPECT_EQ(LoadLibrary("/nonexistent/TavikScannerDLL.dll"), nullptr);
  // The folder is kept and only the last component is mapped. The missing "SetOption" proves that
  // the incomplete build in that folder was opened, not the one on the device path.
  LibraryHandle h = LoadLibrary(FolderOf(VEXA_TEST_TAVIK_INCOMPLETE) + "/TavikScannerDLL.dll");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetProcAddress(h, "SetOption"), nullptr);
  FreeLibrary(h);
  EXPECT_EQ(LoadLibraryAsGiven(""), nullptr);
  EXPECT_EQ(LoadLibraryAsGiven("/nonexistent/libx.so"), nullptr);
}

// Relies on the test binary being named platform_tests and lying below the root folder, since
// ProgramFolder gives "/" for a program directly in it.
TEST(ProgramFolder, HoldsTheTestProgram) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_NE(folder.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(folder + "/platform_tests"));
}

}  // namespace
}  // namespace vexa::platform
