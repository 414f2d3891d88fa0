/*
 * Tests the reading, editing and writing of INI text on two levels, then the settings taken from
 * the environment. The parsing and editing rules run as tables of rows straight through the
 * internal text functions, without a file; the public calls run against real files in a temporary
 * folder that each test makes for itself. Environment variables belong to the whole process, so a
 * test that changes one first holds a guard that puts the old value back when the test ends, even
 * after a failed assertion.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace vexa::platform {
namespace {

// Saves one environment variable on construction and restores it on destruction. It keeps the name
// pointer without copying the text, so the name must outlive the guard; the string literals used
// here do.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    had_ = v != nullptr;
    // The value is copied because a later setenv may invalidate the pointer that getenv returned.
    if (had_) old_ = v;
  }
  ~EnvGuard() {
    // A variable that was unset is removed again, not set to "", since getenv tells the two apart.
    if (had_) setenv(name_, old_.c_str(), 1); else unsetenv(name_);
  }
 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array.
    char tmpl[] = "/tmp/vexa-profile-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
 private:
  std::string path_;
};

// Replaces the whole content. The stream closes when the function returns, so the text is in the
// file before the caller opens it.
void WriteText(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened gives "", the same as an empty file.
std::string ReadText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The size must be 1 to 256: buf holds no more, and with size 0 nothing would be written to it
// before it is returned as a string.
std::string Get(const std::string& file, const char* section, const char* key,
                const char* def = "DEF", uint32_t size = 256) {
  char buf[256];
  GetPrivateProfileString(section, key, def, buf, size, file.c_str());
  return buf;
}

struct ReadRow {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  const char* want;  // nullptr: missing (the default answers)
};

TEST(Profile, ReadRulesRowByRow) {
  // Two rows that are easy to misread: the value ""v"" loses just its outer pair and reads as "v"
  // with quotes, and with two [A] sections a key that stands in the second alone is missing,
  // because the search ends with the first.
  const ReadRow rows[] = {
      {"plain", "[A]\nk=v\n", "A", "k", "v"},
      {"section case", "[Acq. Setup]\nk=v\n", "ACQ. SETUP", "k", "v"},
      {"key case", "[A]\nMICR: Font=0\n", "A", "micr: font", "0"},
      {"blanks around key and value", "[A]\n  k \t=  v w \t\n", "A", "k", "v w"},
      {"blanks in header", "[  A  ]\nk=v\n", "A", "k", "v"},
      {"requested names trimmed", "[A]\nk=v\n", " A ", " k ", "v"},
      {"double quotes removed", "[A]\nk=\" v \"\n", "A", "k", " v "},
      {"single quotes removed", "[A]\nk='v'\n", "A", "k", "v"},
      {"only one pair removed", "[A]\nk=\"\"v\"\"\n", "A", "k", "\"v\""},
      {"unmatched quote kept", "[A]\nk=\"v\n", "A", "k", "\"v"},
      {"empty value", "[A]\nk=\n", "A", "k", ""},
      {"first key wins", "[A]\nk=1\nk=2\n", "A", "k", "1"},
      {"first section wins", "[A]\nx=1\n[A]\nk=2\n", "A", "k", nullptr},
      {"key in other section", "[A]\n[B]\nk=v\n", "A", "k", nullptr},
      {"key before any section", "k=v\n[A]\n", "A", "k", nullptr},
      {"line without equals", "[A]\nk\n", "A", "k", nullptr},
      {"missing section", "[B]\nk=v\n", "A", "k", nullptr},
      {"crlf line ends", "[A]\r\nk=v\r\n", "A", "k", "v"},
      {"cr line ends", "[A]\rk=v\r", "A", "k", "v"},
      {"no final line end", "[A]\nk=v", "A", "k", "v"},
      {"value with equals", "[A]\nk=a=b\n", "A", "k", "a=b"},
      {"header without close", "[A\nk=v\n", "A", "k", nullptr},
      {"text after header", "[A] note\nk=v\n", "A", "k", "v"},
  };
  for (const ReadRow& r : rows) {
    std::optional<std::string> got = internal::ProfileLookup(r.text, r.section, r.key);
    // This tests the pointer, not the text: the "empty value" row wants "", which means the key is
    // present with nothing after "=".
    if (r.want) {
      // ASSERT leaves the test here, so a missing value is not dereferenced on the next line.
      ASSERT_TRUE(got.has_value()) << r.name;
      EXPECT_EQ(*got, r.want) << r.name;
    } else {
      EXPECT_FALSE(got.has_value()) << r.name;
    }
  }
}

TEST(Profile, NulInsideTheFileEndsALine) {
  // The length is given because construction from a plain literal would stop at the NUL after 7
  // characters. The 12 are "[A]" and its line feed (4), "x=1" (3), the NUL (1), and "k=v" with its
  // line feed (4).
  std::string text("[A]\nx=1\0k=v\n", 12);
  std::optional<std::string> got = internal::ProfileLookup(text, "A", "k");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "v");
}

TEST(Profile, StringCopiesDefaultsAndCuts) {
  TempDir dir;
  std::string f = dir.File("a.ini");
  WriteText(f, "[A]\nk=abcdef\n");
  EXPECT_EQ(Get(f, "A", "k"), "abcdef");
  char buf[8];
  // Size 4 leaves room for 3 characters and the terminator, and the result counts the characters
  // copied, not the 6 of the full value.
  EXPECT_EQ(GetPrivateProfileString("A", "k", "d", buf, 4, f.c_str()), 3u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(GetPrivateProfileString("A", "k", "d", buf, 1, f.c_str()), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(GetPrivateProfileString("A", "k", "d", buf, 0, f.c_str()), 0u);
  EXPECT_EQ(GetPrivateProfileString("A", "missing", "dflt", buf, 8, f.c_str()), 4u);
  EXPECT_STREQ(buf, "dflt");
  // The default is cut by the same rule as a value: size 5 keeps "long".
  EXPECT_EQ(GetPrivateProfileString("A", "missing", "long default", buf, 5, f.c_str()), 4u);
  EXPECT_STREQ(buf, "long");
  EXPECT_EQ(GetPrivateProfileString("A", "missing", nullptr, buf, 8, f.c_str()), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(Get(dir.File("none.ini"), "A", "k"), "DEF");
  EXPECT_EQ(Get(dir.path(), "A", "k"), "DEF");  // a folder is no profile
  EXPECT_EQ(Get(f, nullptr, "k"), "DEF");
}

struct IntRow {
  const char* value;  // nullptr: no key
  int32_t want;
};

TEST(Profile, IntegersAreSignedDecimal) {
  const IntRow rows[] = {
      {"12", 12},           {"-7", -7},          {"+5", 5},         {"  42  ", 42},
      {"12abc", 12},        {"abc", 0},          {"", 99},          {nullptr, 99},
      {"0x10", 0},          {"4095", 4095},      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},                 {"-2147483648", INT32_MIN},
      {"-99999999999999", INT32_MIN},            {"\"17\"", 17},
  };
  TempDir dir;
  std::string f = dir.File("i.ini");
  // The loop must go by reference: the row number used for the file name is &r - rows, which is
  // valid just for an element of the array itself.
  for (const IntRow& r : rows) {
    // The empty value writes "n=" while the null row writes no key at all; both must answer the
    // default 99.
    WriteText(f, r.value ? std::string("[S]\nn=") + r.value + "\n" : "[S]\n");
    // A rewrite within the same second may keep size and time: force a new file.
    std::string g = dir.File(std::string("i") + std::to_string(&r - rows) + ".ini");
    rename(f.c_str(), g.c_str());
    EXPECT_EQ(GetPrivateProfileInt("S", "n", 99, g.c_str()), r.want) << (r.value ? r.value : "(none)");
  }
}

TEST(Profile, BareNameIsInTheCurrentFolder) {
  TempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  WriteText("bare.ini", "[A]\nk=here\n");
  // The value is read before the folder changes back, because a bare name is resolved against the
  // folder current at the time of the call.
  std::string got = Get("bare.ini", "A", "k");
  // The old folder is restored before the result is checked, so later tests and the removal of the
  // temporary folder do not run from inside it.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(got, "here");
}

TEST(Profile, BadInputDoesNotBreakTheReader) {
  TempDir dir;
  std::string f = dir.File("big.ini");
  std::string text = "[A]\n" + std::string(100000, 'x') + "=1\nk=" + std::string(100000, 'v') + "\n";
  WriteText(f, text);
  char buf[16];
  EXPECT_EQ(GetPrivateProfileString("A", "k", "", buf, sizeof buf, f.c_str()), 15u);
  std::string g = dir.File("noend.ini");
  // Everything stands on the header line, and text after "]" is ignored, so "k=1" there is no key.
  WriteText(g, "[A]k=1" + std::string(50000, '='));
  EXPECT_EQ(Get(g, "A", "k"), "DEF");
  std::string h = dir.File("many.ini");
  std::string many = "[A]\n";
  for (int i = 0; i < 10000; ++i) many += std::to_string(i) + "Key=" + std::to_string(i) + "\n";
  WriteText(h, many);
  EXPECT_EQ(GetPrivateProfileInt("A", "9999Key", -1, h.c_str()), 9999);
  EXPECT_EQ(GetPrivateProfileInt("A", "0key", -1, h.c_str()), 0);
  std::string garbage;
  // The product stays below 2^31, and its low byte goes through all 256 values, NUL and line ends
  // included. Each byte is the previous one plus 239 modulo 256, so "[" (91) is followed by "J"
  // (74) and a section "A" cannot arise by chance.
  for (int i = 0; i < 70000; ++i) garbage += static_cast<char>((i * 7919) & 0xff);
  std::string b = dir.File("garbage.ini");
  WriteText(b, garbage);
  EXPECT_EQ(GetPrivateProfileInt("A", "k", 3, b.c_str()), 3);
}

struct EditRow {
  const char* name;
  const char* before;
  const char* key;
  const char* value;  // nullptr: remove
  const char* after;
};

TEST(Profile, WriteRulesRowByRow) {
  // In the first row the request says "K", yet the file's own "k" and the blanks around "="
  // survive. In the second the new key goes after "x=1" and before the blank line, so the gap
  // between the sections stays.
  const EditRow rows[] = {
      {"replace in place", "[A]\r\nk = old\r\nz=1\r\n", "K", "new", "[A]\r\nk = new\r\nz=1\r\n"},
      {"add to section", "[A]\nx=1\n\n[B]\ny=2\n", "k", "v", "[A]\nx=1\nk=v\n\n[B]\ny=2\n"},
      {"add to last section without line end", "[A]\nx=1", "k", "v", "[A]\nx=1\nk=v\n"},
      {"add section", "[B]\ny=2\n", "k", "v", "[B]\ny=2\n[A]\nk=v\n"},
      {"add section after text without line end", "[B]\ny=2", "k", "v", "[B]\ny=2\n[A]\nk=v\n"},
      {"new file uses crlf", "", "k", "v", "[A]\r\nk=v\r\n"},
      {"only first key changed", "[A]\nk=1\nk=2\n", "k", "3", "[A]\nk=3\nk=2\n"},
      {"only first section changed", "[A]\nx=1\n[A]\nk=2\n", "k", "3", "[A]\nx=1\nk=3\n[A]\nk=2\n"},
      {"remove key", "[A]\nk=1\nz=2\n", "k", nullptr, "[A]\nz=2\n"},
      {"remove missing key", "[A]\nz=2\n", "k", nullptr, "[A]\nz=2\n"},
      {"empty value", "[A]\nk=1\n", "k", "", "[A]\nk=\n"},
  };
  for (const EditRow& r : rows) {
    // A null row value becomes nullopt, a removal, while "" stays a value and leaves "k=" in the
    // text.
    std::vector<ProfileChange> c{{r.key, r.value ? std::optional<std::string>(r.value) : std::nullopt}};
    EXPECT_EQ(internal::ProfileEdit(r.before, "A", c), r.after) << r.name;
  }
}

TEST(Profile, WriterCreatesReplacesAndDropsCachedCopies) {
  TempDir dir;
  std::string f = dir.File("w.ini");
  uint64_t g0 = ProfileWriteGeneration();
  ASSERT_TRUE(WritePrivateProfileString("OVXSCAN EXCEPTION", "Count", "2", f.c_str()));
  // The counter is shared by the whole process and other tests write too, so it is compared with
  // its earlier reading, not with a fixed number.
  EXPECT_GT(ProfileWriteGeneration(), g0);
  EXPECT_EQ(ReadText(f), "[OVXSCAN EXCEPTION]\r\nCount=2\r\n");
  // This read comes between the two writes on purpose: a copy kept from it would hold 2, and the
  // next text has the same length.
  EXPECT_EQ(GetPrivateProfileInt("ovxscan exception", "count", 0, f.c_str()), 2);
  // The rewrite may keep size and time; the parsed copy must still go.
  ASSERT_TRUE(WritePrivateProfileString("OVXSCAN EXCEPTION", "Count", "3", f.c_str()));
  EXPECT_EQ(GetPrivateProfileInt("OVXSCAN EXCEPTION", "Count", 0, f.c_str()), 3);
  ASSERT_TRUE(WritePrivateProfileString("OVXSCAN EXCEPTION", "Count", nullptr, f.c_str()));
  EXPECT_EQ(GetPrivateProfileInt("OVXSCAN EXCEPTION", "Count", -1, f.c_str()), -1);
}

TEST(Profile, WriterRefusesNamesAndValuesThatWouldAddLines) {
  TempDir dir;
  std::string f = dir.File("r.ini");
  // Written as it stands, this value would end its line and start a section [B].
  EXPECT_FALSE(WritePrivateProfileString("A", "k", "1\n[B]", f.c_str()));
  EXPECT_FALSE(WritePrivateProfileString("A", "k\nx", "1", f.c_str()));
  EXPECT_FALSE(WritePrivateProfileString("A", "k=x", "1", f.c_str()));
  EXPECT_FALSE(WritePrivateProfileString("A]", "k", "1", f.c_str()));
  EXPECT_FALSE(WritePrivateProfileString("A", "[k", "1", f.c_str()));
  // A key of blanks is empty once trimmed, so it could not be found again.
  EXPECT_FALSE(WritePrivateProfileString("A", "  ", "1", f.c_str()));
  EXPECT_FALSE(WritePrivateProfileString("", "k", "1", f.c_str()));
  EXPECT_FALSE(WritePrivateProfileString("A", nullptr, "1", f.c_str()));
  EXPECT_FALSE(WritePrivateProfileString("A", "k", "1", dir.path().c_str()));
  // None of the refused calls may leave a file behind, not even an empty one.
  EXPECT_NE(access(f.c_str(), F_OK), 0);
}

TEST(Profile, BatchWriteKeepsModeAndWritesThroughSymlinks) {
  TempDir dir;
  std::string f = dir.File("real.ini");
  WriteText(f, "[A]\nk=1\n");
  chmod(f.c_str(), 0600);
  std::string link = dir.File("link.ini");
  ASSERT_EQ(symlink(f.c_str(), link.c_str()), 0);
  // "k" comes twice: the last value, 4, wins and goes to the place of the existing line. Removing
  // "gone", which the file does not hold, is no failure.
  std::vector<ProfileChange> changes{{"k", "2"}, {"n", "3"}, {"k", "4"}, {"gone", std::nullopt}};
  ASSERT_TRUE(WritePrivateProfileStrings("A", changes, link.c_str()));
  EXPECT_EQ(ReadText(f), "[A]\nk=4\nn=3\n");
  struct stat st;
  // lstat looks at the link itself, where stat would follow it; a rename onto the link's own name
  // would have turned it into a regular file.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Profile, WindowsProfileIsWinIniInTheWindowsFolder) {
  TempDir dir;
  // The guard must come before setenv, or it would save the test's value as the old one.
  EnvGuard g("VEXA_WINDIR");
  setenv("VEXA_WINDIR", dir.path().c_str(), 1);
  ASSERT_TRUE(WriteProfileString("Orvanta KELVANE", "ItemNumber", "12"));
  EXPECT_EQ(ReadText(dir.File("win.ini")), "[Orvanta KELVANE]\r\nItemNumber=12\r\n");
}

TEST(Profile, OverlayDefaultFolderIsASetting) {
  EnvGuard g("VEXA_OVERLAY_DEFAULT_DIR");
  unsetenv("VEXA_OVERLAY_DEFAULT_DIR");
  EXPECT_EQ(OverlayDefaultFolder(), "/etc/orvanta/ini");
  setenv("VEXA_OVERLAY_DEFAULT_DIR", "/opt/x/", 1);
  EXPECT_EQ(OverlayDefaultFolder(), "/opt/x");
}

TEST(Profile, CipherSettingsTakeValidValuesAndRefuseMalformedOnes) {
  EnvGuard a("VEXA_SPECIAL_DOC_ACCESS"), t("VEXA_SPECIAL_DOC_TOKENS"),
      c("VEXA_SPECIAL_DOC_CODES"), o("VEXA_SPECIAL_DOC_ORDER"), al("VEXA_SPECIAL_DOC_ALPHABET");
  // All five are cleared first, so that the defaults are checked whatever the environment of the
  // test run holds.
  for (const char* n : {"VEXA_SPECIAL_DOC_ACCESS", "VEXA_SPECIAL_DOC_TOKENS",
                        "VEXA_SPECIAL_DOC_CODES", "VEXA_SPECIAL_DOC_ORDER",
                        "VEXA_SPECIAL_DOC_ALPHABET"}) {
    unsetenv(n);
  }
  // Starting from true shows that the call also clears the flag when nothing is malformed.
  bool bad = true;
  RecordCipherSettings d = RecordCipher(&bad);
  EXPECT_FALSE(bad);
  EXPECT_EQ(d.access_number, 0x5DEC0DE5u);
  EXPECT_EQ(d.token_count, 32);
  EXPECT_EQ(d.tokens[0], "\n");

  setenv("VEXA_SPECIAL_DOC_ACCESS", "0x10", 1);
  setenv("VEXA_SPECIAL_DOC_TOKENS", "\\n,=,a\\,b,\\\\", 1);
  RecordCipherSettings s = RecordCipher(&bad);
  EXPECT_FALSE(bad);
  EXPECT_EQ(s.access_number, 16u);
  ASSERT_EQ(s.token_count, 4);
  EXPECT_EQ(s.tokens[2], "a,b");
  EXPECT_EQ(s.tokens[3], "\\");

  // Each row breaks one rule: a sign, trailing text, an empty token, a token of 11 characters, 3
  // codes in place of 32, code 0 twice with 1 absent, 3 symbols, and 64 symbols of which one is a
  // quote.
  const char* malformed[][2] = {
      {"VEXA_SPECIAL_DOC_ACCESS", "-1"},
      {"VEXA_SPECIAL_DOC_ACCESS", "12x"},
      {"VEXA_SPECIAL_DOC_TOKENS", "a,,b"},
      {"VEXA_SPECIAL_DOC_TOKENS", "abcdefghijk"},
      {"VEXA_SPECIAL_DOC_CODES", "0,1,2"},
      {"VEXA_SPECIAL_DOC_CODES",
       "0,0,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31"},
      {"VEXA_SPECIAL_DOC_ALPHABET", "abc"},
      {"VEXA_SPECIAL_DOC_ALPHABET",
       "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\"_"},
  };
  for (auto& m : malformed) {
    // This guard ends with each pass and puts back the earlier value, so just one variable is
    // malformed at a time.
    EnvGuard keep(m[0]);
    setenv(m[0], m[1], 1);
    RecordCipherSettings r = RecordCipher(&bad);
    EXPECT_TRUE(bad) << m[0] << "=" << m[1];
  }
  unsetenv("VEXA_SPECIAL_DOC_TOKENS");
  unsetenv("VEXA_SPECIAL_DOC_ACCESS");
  setenv("VEXA_SPECIAL_DOC_CODES", "abc", 1);
  RecordCipherSettings r = RecordCipher(&bad);
  EXPECT_TRUE(bad);
  // A malformed list is dropped as a whole: all 32 codes equal those read while no variable was
  // set.
  EXPECT_EQ(std::memcmp(r.codes, d.codes, 32), 0);
}

}  // namespace
}  // namespace vexa::platform
