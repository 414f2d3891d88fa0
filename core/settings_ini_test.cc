/*
 * Checks the INI readers on small files written to a temporary folder, comparing reads through the
 * whole-file cache with reads by the private-profile rules. Parameter 250 chooses between the two,
 * but it takes effect only once a scanner type is set, so the tests set the type, then the
 * parameter, then drop the cache before they read. A table drives the string reads; the integer
 * reads, the path used without a scanner type and the file checks have tests of their own.
 */
#include "core/settings_ini.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "core/scanner_state.h"
#include "core/settings_cache.h"
#include "core/testing/test_support.h"
#include "platform/testing/test_env.h"
#include "vexa/params.h"

namespace vexa {
namespace {

using testing_env::TempDir;

struct ModeRow {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  const char* cached;   // the answer through the whole-file cache
  const char* profile;  // the answer by the private-profile rules
};

// The two read paths side by side; "DEF" is the default.
TEST(IniReadModes, RowByRowInBothModes) {
  // The cache path compares names by exact case, keeps blanks and quotes, and ends a value at a
  // tab or a high byte; the profile path ignores case, strips blanks and quotes, and keeps those
  // bytes. With two [A] sections the cache still finds k in the second, while the profile path
  // looks in the first alone and answers "DEF". The literal after \xb0 is split because the hex
  // escape would otherwise take in the letter b.
  const ModeRow rows[] = {
      {"plain", "[A]\r\nk=v\r\n", "A", "k", "v", "v"},
      {"key case", "[A]\r\nKEY=v\r\n", "A", "key", "DEF", "v"},
      {"section case", "[a]\r\nk=v\r\n", "A", "k", "DEF", "v"},
      {"blanks around value", "[A]\r\nk =  v  \r\n", "A", "k", "  v  ", "v"},
      {"blank before key", "[A]\r\n  k=v\r\n", "A", "k", "DEF", "v"},
      {"quotes", "[A]\r\nk=\"v\"\r\n", "A", "k", "\"v\"", "v"},
      {"tab in value", "[A]\r\nk=a\tb\r\n", "A", "k", "a", "a\tb"},
      {"high byte in value", "[A]\r\nk=a\xb0" "b\r\n", "A", "k", "a", "a\xb0" "b"},
      {"later section of the name", "[A]\r\nx=1\r\n[A]\r\nk=v\r\n", "A", "k", "v", "DEF"},
      {"missing key", "[A]\r\nx=1\r\n", "A", "k", "DEF", "DEF"},
      {"empty value", "[A]\r\nk=\r\n", "A", "k", "", ""},
  };
  TempDir dir;
  testing_support::ParamStateReset reset;
  SetCurrentScannerType(kQV610);
  SetCurrentScannerModel(kQV610);
  int n = 0;
  for (const ModeRow& r : rows) {
    std::string f = dir.File("m" + std::to_string(n++) + ".ini");
    {
      std::ofstream out(f, std::ios::binary);
      out << r.text;
    }
    for (int cache = 0; cache < 2; ++cache) {
      VEXASetParam(250, cache);
      ASSERT_EQ(IniReadsUseCache(), cache == 1);
      // Without this the second pass could be answered from what an earlier read left in the
      // cache.
      DropIniCache();
      char buf[64];
      int32_t len = ReadIniString(r.section, r.key, "DEF", buf, sizeof buf, f.c_str());
      const char* want = cache ? r.cached : r.profile;
      EXPECT_STREQ(buf, want) << r.name << (cache ? " (cache)" : " (profile)");
      // The length leaves out the final null and also holds for the default: 3 for "DEF", 0 for an
      // empty value.
      EXPECT_EQ(len, static_cast<int32_t>(std::strlen(want))) << r.name;
    }
  }
}

// With the type at -1 the 0 set here does not count, and the error answer is not taken for the 0
// that selects the profile path.
TEST(IniReadModes, BeforeAFamilyIsOpenTheCacheServes) {
  testing_support::ParamStateReset reset;
  SetCurrentScannerType(-1);
  VEXASetParam(250, 0);
  EXPECT_TRUE(IniReadsUseCache());  // VEXAGetParam(250) answers -125
}

TEST(IniReadModes, IntegersOfAnEmptyValueDiffer) {
  TempDir dir;
  testing_support::ParamStateReset reset;
  SetCurrentScannerType(kQV610);
  std::string f = dir.File("i.ini");
  {
    std::ofstream out(f, std::ios::binary);
    out << "[A]\r\nk=\r\nn= 12 \r\n";
  }
  VEXASetParam(250, 1);
  DropIniCache();
  EXPECT_EQ(ReadIniInt("A", "k", 7, f.c_str()), 0);   // the number at the start of ""
  EXPECT_EQ(ReadIniInt("A", "n", 7, f.c_str()), 12);
  VEXASetParam(250, 0);
  EXPECT_EQ(ReadIniInt("A", "k", 7, f.c_str()), 7);   // an empty value answers the default
  EXPECT_EQ(ReadIniInt("A", "n", 7, f.c_str()), 12);
  EXPECT_TRUE(IniKeyPresent("A", "k", f.c_str()));
  EXPECT_FALSE(IniKeyPresent("A", "z", f.c_str()));
  EXPECT_EQ(ReadIniInt("A", "n", 7, "NOINI"), 7);
}

TEST(IniReadModes, FileChecks) {
  TempDir dir;
  std::string f = dir.File("e.ini");
  { std::ofstream out(f, std::ios::binary); }
  // An empty file is where the two checks part: it opens, yet does not count as non-empty.
  EXPECT_EQ(FileOpensForReading(f.c_str()), 1);
  EXPECT_EQ(FileExistsNonEmpty(f.c_str()), 0);
  { std::ofstream out(f, std::ios::binary); out << "x"; }
  EXPECT_EQ(FileExistsNonEmpty(f.c_str()), 1);
  EXPECT_EQ(FileExistsNonEmpty(dir.File("none").c_str()), 0);
  EXPECT_EQ(FileOpensForReading("/tmp"), 0);
  EXPECT_EQ(FileOpensForReading(nullptr), 0);
}

}  // namespace
}  // namespace vexa
