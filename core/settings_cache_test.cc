/*
 * Checks the settings cache at two levels: the byte scan and the index on texts held in memory,
 * and the public readers on files written to a temporary folder. The table states the answers
 * expected of the scan, and the index is then held to whatever the scan says, on the table and on
 * random text. The file tests share one process-wide cache, so what a read returns can depend on
 * which file the read before it named.
 */
#include "core/settings_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "platform/profile.h"
#include "platform/testing/test_env.h"

namespace vexa {
namespace {

using testing_env::TempDir;
using testing_env::WriteText;

struct CacheRow {
  const char* name;
  // A std::string because one row carries a NUL byte inside its text; that row passes the length
  // 10, since the bare literal would be cut at the NUL.
  std::string text;
  const char* section;
  const char* key;
  const char* want;  // nullptr: missing
};

const std::vector<CacheRow>& Rows() {
  // Where the key holds "=" or ends in a space, or the section holds "]" or a byte below 32, the
  // indexed lookup hands the question to the scan, so those rows pin the scan's rules and that
  // fallback.
  static const std::vector<CacheRow> rows = {
      {"plain", "[A]\nk=1\n", "A", "k", "1"},
      {"key case counts", "[A]\nKey=1\n", "A", "key", nullptr},
      {"section case counts", "[a]\nk=1\n", "A", "k", nullptr},
      {"value untrimmed", "[A]\nk = 5 \n", "A", "k", " 5 "},
      {"quotes kept", "[A]\nk=\"v\"\n", "A", "k", "\"v\""},
      {"leading blank before key", "[A]\n k=1\n", "A", "k", nullptr},
      {"spaces before equals", "[A]\nk   =1\n", "A", "k", "1"},
      {"tab ends the line", "[A]\nk\t=1\n", "A", "k", nullptr},
      {"tab ends the value", "[A]\nk=a\tb\n", "A", "k", "a"},
      {"high byte ends the value", "[A]\nk=ab\xe9" "cd\n", "A", "k", "ab"},
      {"high byte starts a header", "\xc0[A]\nk=1\n", "A", "k", "1"},
      {"header not at a line start", "x[A]\nk=1\n", "A", "k", nullptr},
      {"header at file start", "[A]k=0\nk=1\n", "A", "k", "1"},
      {"section name prefix", "[AB]\nk=1\n", "A", "k", nullptr},
      {"key prefix skipped", "[A]\nkey2=1\nkey=2\n", "A", "key", "2"},
      {"empty value", "[A]\nk=\n", "A", "k", ""},
      {"no final line end", "[A]\nk=7", "A", "k", "7"},
      {"crlf and blank lines", "[A]\r\n\r\n\r\nk=1\r\n", "A", "k", "1"},
      {"nul ends a line", std::string("[A]\nx\0k=1\n", 10), "A", "k", "1"},
      {"later section of the name", "[A]\nx=1\n[B]\nk=2\n[A]\nk=3\n", "A", "k", "3"},
      {"first key wins", "[A]\nk=1\nk=2\n", "A", "k", "1"},
      {"bracket line ends section", "[A]\n[x\nk=1\n", "A", "k", nullptr},
      {"key in other section", "[B]\nk=1\n[A]\n", "A", "k", nullptr},
      {"key with equals", "[A]\na=b=1\n", "A", "a=b", "1"},
      {"key with trailing blank", "[A]\nk  =1\n", "A", "k ", "1"},
      {"section with bracket", "[A]]\nk=1\n", "A]", "k", "1"},
      {"empty key", "[A]\n  =1\n", "A", "", "1"},
      {"equals line without key", "[A]\nx\n=1\n", "A", "", "1"},
      {"header spanning a line end", "[A\nB]\nk=1\n", "A\nB", "k", "1"},
      {"missing section", "k=1\n", "A", "k", nullptr},
  };
  return rows;
}

TEST(SettingsCache, ByteRulesRowByRow) {
  for (const CacheRow& r : Rows()) {
    std::optional<std::string> scan = internal::CachedLookupScan(r.text, r.section, r.key);
    std::optional<std::string> indexed = internal::CachedLookupIndexed(r.text, r.section, r.key);
    if (r.want) {
      // Leaves the test on a missing value, because the next line dereferences the optional.
      ASSERT_TRUE(scan.has_value()) << r.name;
      EXPECT_EQ(*scan, r.want) << r.name;
    } else {
      EXPECT_FALSE(scan.has_value()) << r.name;
    }
    // Compares whole optionals, so an empty value ("k=") and a missing key count as different
    // answers.
    EXPECT_EQ(indexed, scan) << r.name;
  }
}

TEST(SettingsCache, IndexAgreesWithTheByteScanOnRandomText) {
  // The fixed seed gives the same texts on each run, so the round number in a failure message is
  // enough to reproduce it.
  std::mt19937 rng(1234);
  const char alphabet[] = {'[', ']', '=', ' ', '\n', '\r', '\t', 'A', 'k', 'x', '\0', '\x90', '1'};
  const char* keys[] = {"k", "A", "", "kx", "k ", "x=k"};
  const char* sections[] = {"A", "k", "A]", "", "Ax"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int n = static_cast<int>(rng() % 60);
    // The alphabet is a list of characters without an added terminator, so sizeof counts its 13
    // entries and the NUL among them is drawn like the others.
    for (int i = 0; i < n; ++i) text += alphabet[rng() % sizeof alphabet];
    for (const char* s : sections) {
      for (const char* k : keys) {
        ASSERT_EQ(internal::CachedLookupIndexed(text, s, k), internal::CachedLookupScan(text, s, k))
            << "round " << round << " [" << s << "] " << k;
      }
    }
  }
}

TEST(SettingsCache, ReadsFilesWithDefaultsAndCuts) {
  TempDir dir;
  std::string f = dir.File("vexascan.ini");
  WriteText(f, "[ACQ. SETUP]\nMICR: Font = 5\nName=abcdef\nBig=99999999999\nNeg=-3x\n");
  EXPECT_EQ(ReadIniIntCached("ACQ. SETUP", "MICR: Font", 1, f.c_str()), 5);
  EXPECT_EQ(ReadIniIntCached("ACQ. SETUP", "micr: font", 1, f.c_str()), 1);
  // A present value without digits reads as 0; the default 1 stands in for a missing key, not for
  // a malformed number.
  EXPECT_EQ(ReadIniIntCached("ACQ. SETUP", "Name", 1, f.c_str()), 0);
  EXPECT_EQ(ReadIniIntCached("ACQ. SETUP", "Big", 1, f.c_str()), INT32_MAX);
  EXPECT_EQ(ReadIniIntCached("ACQ. SETUP", "Neg", 1, f.c_str()), -3);
  char buf[16];
  EXPECT_EQ(ReadIniStringCached("ACQ. SETUP", "MICR: Font", "d", buf, sizeof buf, f.c_str()), 2);
  EXPECT_STREQ(buf, " 5");
  // Room for 4 leaves three characters and the terminator, and the answer is the 3 copied, not the
  // full length 6.
  EXPECT_EQ(ReadIniStringCached("ACQ. SETUP", "Name", "d", buf, 4, f.c_str()), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(ReadIniStringCached("ACQ. SETUP", "None", "dflt", buf, sizeof buf, f.c_str()), 4);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(ReadIniStringCached("ACQ. SETUP", "None", nullptr, buf, sizeof buf, f.c_str()), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ReadIniIntCached("ACQ. SETUP", "MICR: Font", 7, dir.File("none.ini").c_str()), 7);
  // The cached reader treats this as an ordinary file name, so the default comes from the failed
  // open.
  EXPECT_EQ(ReadIniIntCached("ACQ. SETUP", "MICR: Font", 7, "NOINI"), 7);
}

TEST(SettingsCache, KeepsItsFileUntilAnotherIsNamedOrAProfileIsWritten) {
  TempDir dir;
  std::string f = dir.File("a.ini"), g = dir.File("b.ini");
  WriteText(f, "[S]\nk=1\n");
  WriteText(g, "[S]\nk=2\n");
  EXPECT_EQ(ReadIniIntCached("S", "k", 0, f.c_str()), 1);
  // This write bypasses the profile layer, so name and write generation still match and the next
  // read does not reopen the file.
  WriteText(f, "[S]\nk=9\n");
  EXPECT_EQ(ReadIniIntCached("S", "k", 0, f.c_str()), 1);  // still the cached copy
  // The cache holds one file, so naming g evicts f; that is why the following read of f sees 9.
  EXPECT_EQ(ReadIniIntCached("S", "k", 0, g.c_str()), 2);
  EXPECT_EQ(ReadIniIntCached("S", "k", 0, f.c_str()), 9);  // read again
  ASSERT_TRUE(platform::WritePrivateProfileString("S", "k", "4", f.c_str()));
  EXPECT_EQ(ReadIniIntCached("S", "k", 0, f.c_str()), 4);  // the write dropped it
  WriteText(f, "[S]\nk=5\n");
  // Without this call the read below would still answer 4 from memory.
  DropIniCache();
  EXPECT_EQ(ReadIniIntCached("S", "k", 0, f.c_str()), 5);
}

TEST(SettingsCache, BadInputDoesNotBreakTheReader) {
  TempDir dir;
  std::string f = dir.File("long.ini");
  WriteText(f, "[A]\nk=" + std::string(100000, 'v') + "\nn=3\n");
  char buf[8];
  EXPECT_EQ(ReadIniStringCached("A", "k", "", buf, sizeof buf, f.c_str()), 7);
  EXPECT_EQ(ReadIniIntCached("A", "n", 0, f.c_str()), 3);
  std::string g = dir.File("noend.ini");
  // No line end follows the header, so the later brackets are the rest of its line and neither
  // open a section nor cost a search each.
  WriteText(g, "[A]" + std::string(100000, '['));
  EXPECT_EQ(ReadIniIntCached("A", "k", -1, g.c_str()), -1);
  std::string h = dir.File("many.ini");
  std::string many = "[OVXSCAN EXCEPTION]\n";
  for (int i = 1; i <= 10000; ++i) many += std::to_string(i) + "Routing=" + std::to_string(i) + "\n";
  WriteText(h, many);
  // Steps of 7 sample the keys across the whole file, all answered from the index built by the
  // first read.
  for (int i = 1; i <= 10000; i += 7) {
    ASSERT_EQ(ReadIniIntCached("OVXSCAN EXCEPTION", (std::to_string(i) + "Routing").c_str(), 0, h.c_str()), i);
  }
  std::string garbage;
  std::mt19937 rng(7);
  for (int i = 0; i < 100000; ++i) garbage += static_cast<char>(rng());
  std::string b = dir.File("garbage.ini");
  WriteText(b, garbage);
  EXPECT_EQ(ReadIniIntCached("A", "k", 3, b.c_str()), 3);
}

}  // namespace
}  // namespace vexa
