/*
 * Exercises name patterns, joined output names and file sizes through their public functions. The
 * name tests only build and compare strings, so the folders they mention need not exist; the size
 * test works on real files in a temporary folder. Where a test reuses one output string across
 * calls, each call has to replace what the previous one left.
 */
#include "services/script_files.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/test_env.h"
#include "vexa/script.h"
#include "vexa/status.h"

namespace vexa {
namespace {

TEST(ScriptNames, PatternsByTable) {
  struct Case {
    const char* pattern;
    bool valid;
    const char* with_12;  // formatted with index 12
  } cases[] = {
      {"f%07d.tif", true, "f0000012.tif"},
      {"m%d.txt", true, "m12.txt"},
      {"%-5d|", true, "12   |"},
      {"%+d %% done", true, "+12 % done"},
      {"%x", true, "c"},
      {"%#o", true, "014"},
      {"plain.tif", true, "plain.tif"},
      {"100%%", true, "100%"},
      {"", true, ""},
      {"%s.tif", false, ""},
      {"%n", false, ""},
      {"%d%d", false, ""},
      {"%d and %i", false, ""},
      {"%.3d", false, ""},
      {"%*d", false, ""},
      {"%ld", false, ""},
      {"%", false, ""},
      {"a%", false, ""},
      {"%9999d", false, ""},
      {"%p", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScriptPatternValid(c.pattern), c.valid) << c.pattern;
    // An empty result alone can't tell a refused pattern from the valid empty one, so validity has
    // its own column and check.
    EXPECT_EQ(ScriptFormatIndex(c.pattern, 12), c.with_12) << c.pattern;
  }
}

TEST(ScriptNames, FolderAndPrefixAreTakenLiterally) {
  std::string name;
  // If the joined text were used as the format, the folder's %s and the prefix's %n would act as
  // conversions.
  ASSERT_EQ(ScriptOutputName("/tmp/100%s/", "a%n%d", "f%07d.tif", 7, &name), 0);
  EXPECT_EQ(name, "/tmp/100%s/a%n%df0000007.tif");
  // The width of 7 includes the minus sign, so -3 becomes "-000003", with six digits.
  ASSERT_EQ(ScriptOutputName("./", "", "b%07d.tif", -3, &name), 0);
  EXPECT_EQ(name, "./b-000003.tif");
  ASSERT_EQ(ScriptOutputName("./", "p", "", 7, &name), 0);
  EXPECT_EQ(name, "");  // no such output
  ASSERT_EQ(ScriptOutputName(nullptr, nullptr, nullptr, 7, &name), 0);
  EXPECT_EQ(name, "");
  EXPECT_EQ(ScriptOutputName("./", "", "%s", 7, &name), VEXA_ERR_BAD_PARAMETER);
  EXPECT_EQ(name, "");
}

// A joined name over 255 characters is refused, never cut to another name.
TEST(ScriptNames, LongNamesRefused) {
  std::string name;
  const std::string folder = "/" + std::string(240, 'd') + "/";  // 242 characters
  // The formatted pattern adds 12 characters ("f", seven digits, ".tif"): 242 + 12 = 254.
  ASSERT_EQ(ScriptOutputName(folder.c_str(), "", "f%07d.tif", 1, &name), 0);  // 254
  EXPECT_EQ(name.size(), 254u);
  ASSERT_EQ(ScriptOutputName(folder.c_str(), "p", "f%07d.tif", 1, &name), 0);  // 255
  EXPECT_EQ(name.size(), 255u);
  EXPECT_EQ(ScriptOutputName(folder.c_str(), "pp", "f%07d.tif", 1, &name), VEXA_ERR_BAD_FILE_NAME);
  // The string held the 255-character name from the call before, so this shows that a refusal
  // clears it.
  EXPECT_EQ(name, "");
  // The index's own digits count.
  EXPECT_EQ(ScriptOutputName(folder.c_str(), "p", "f%07d.tif", 12345678, &name), VEXA_ERR_BAD_FILE_NAME);
}

TEST(ScriptFileSize, ByTable) {
  testing_env::TempDir dir("vexa-script");
  ASSERT_TRUE(testing_env::WriteText(dir.File("five"), "12345"));
  ASSERT_TRUE(testing_env::WriteText(dir.File("empty"), ""));
  EXPECT_EQ(ScriptFileSize(dir.File("five").c_str()), 5);
  EXPECT_EQ(ScriptFileSize(dir.File("empty").c_str()), 0);
  EXPECT_EQ(ScriptFileSize(dir.File("missing").c_str()), -1);
  // A folder can be opened read-only, so it is the regular-file test after fstat that gives -1
  // here.
  EXPECT_EQ(ScriptFileSize(dir.path().c_str()), -1);
  EXPECT_EQ(ScriptFileSize(nullptr), -1);
}

}  // namespace
}  // namespace vexa
