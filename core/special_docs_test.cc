/*
 * Drives the special document table from ini text through to the public getters. Most cases write
 * one ini section, read it directly or encipher it in place and read it back, then look at the
 * table. That table and the ini cache are shared by the whole process, so files are written
 * through a helper that drops the cache, and the fixture empties the table before and after a
 * case. Fixture cases run once per ini read path; the others call the cipher, the parser and the
 * getters that need an access number.
 */
#include "core/special_docs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "core/scanner_state.h"
#include "core/settings_cache.h"
#include "core/settings_ini.h"
#include "core/special_docs_cipher.h"
#include "core/testing/test_support.h"
#include "platform/profile.h"
#include "platform/testing/test_env.h"
#include "vexa/params.h"
#include "vexa/settings.h"

namespace vexa {
namespace {

using testing_env::EnvGuard;
using testing_env::ReadText;
using testing_env::TempDir;

// Drops the cache after the write, so that no later read is answered from text cached earlier. One
// case writes refused.ini several times and depends on this.
void WriteText(const std::string& file, const std::string& text) {
  testing_env::WriteText(file, text);
  DropIniCache();
}

// Chooses the read path: the whole-file cache (parameter 250 non-zero) or
// the private-profile rules; a scanner family must be open for the latter.
void UseCache(bool cache) {
  SetCurrentScannerType(kQV610);
  SetCurrentScannerModel(kQV610);
  VEXASetParam(250, cache ? 1 : 0);
  DropIniCache();
  // A fatal failure leaves just this function, but gtest skips the test body once SetUp has
  // failed, so no case runs on the wrong read path.
  ASSERT_EQ(IniReadsUseCache(), cache);
}

// The body must start with a key and bring its own line ends; only the header line is closed here.
std::string Section(const std::string& body) { return "[OVXSCAN EXCEPTION]\r\n" + body; }

// Arguments go method, minimum, contrast, options, second method, second contrast, then left, top,
// right and bottom edge. This differs from the ini texts, where Options precedes Contrast, and
// from the getter, which gives the second contrast before the second method.
SpecialDocumentEntry Entry(const char* routing, const char* account, int32_t t, int32_t m, int32_t c,
                           int32_t o, int32_t st, int32_t sc, int32_t l = 0, int32_t tp = 0,
                           int32_t r = 0, int32_t b = 0) {
  SpecialDocumentEntry e{};
  // The entry starts zeroed, so copying at most 15 characters leaves the terminator that the
  // string comparisons need.
  std::memcpy(e.Routing, routing, std::min<size_t>(std::strlen(routing), 15));
  std::memcpy(e.Account, account, std::min<size_t>(std::strlen(account), 15));
  e.Threshold = t;
  e.Min = m;
  e.Contrast = c;
  e.Options = o;
  e.SecondThreshold = st;
  e.SecondContrast = sc;
  e.LeftEdge = l;
  e.TopEdge = tp;
  e.RightEdge = r;
  e.BottomEdge = b;
  return e;
}

// Non-fatal checks let one run report all differing fields of a record; the label tells which row
// or case they belong to.
void ExpectEntry(const SpecialDocumentEntry& got, const SpecialDocumentEntry& want, const char* what) {
  EXPECT_STREQ(got.Routing, want.Routing) << what;
  EXPECT_STREQ(got.Account, want.Account) << what;
  EXPECT_EQ(got.Threshold, want.Threshold) << what;
  EXPECT_EQ(got.Min, want.Min) << what;
  EXPECT_EQ(got.Contrast, want.Contrast) << what;
  EXPECT_EQ(got.Options, want.Options) << what;
  EXPECT_EQ(got.SecondThreshold, want.SecondThreshold) << what;
  EXPECT_EQ(got.SecondContrast, want.SecondContrast) << what;
  EXPECT_EQ(got.LeftEdge, want.LeftEdge) << what;
  EXPECT_EQ(got.TopEdge, want.TopEdge) << what;
  EXPECT_EQ(got.RightEdge, want.RightEdge) << what;
  EXPECT_EQ(got.BottomEdge, want.BottomEdge) << what;
}

struct PlainRow {
  const char* name;
  const char* keys;  // the keys of record 1, CR LF separated
  SpecialDocumentEntry want;
};

// The parameter is true for the whole-file cache and false for the private-profile rules. Both
// must give the same results.
class SpecialDocs : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    UseCache(GetParam());
    SetSpecialDocuments({});
  }
  void TearDown() override { SetSpecialDocuments({}); }
  // Constructed before SetUp runs, so its reset cannot undo parameter 250 as set there, and
  // destroyed after TearDown, which puts the parameter back for later cases.
  testing_support::ParamStateReset reset_;
  TempDir dir_;
};

// The first row gives the values of absent keys: nine '=' as routing, method 1, contrast 600.
// Other rows change a few keys against it. A second contrast out of range switches the second
// method off but is itself kept: method 4 with contrast 3 reads back as 0 and 3.
TEST_P(SpecialDocs, PlainRecordRulesRowByRow) {
  const PlainRow rows[] = {
      {"defaults", "", Entry("=========", "", 1, 0, 600, 0, 0, 0)},
      {"all fields",
       "1Routing=12?45\r\n1Account=999\r\n1Threshold=2\r\n1Min=40\r\n1Options=513\r\n"
       "1Contrast=7\r\n1SecondThreshold=1\r\n1SecondContrast=300\r\n1LeftEdge=-5\r\n"
       "1TopEdge=6\r\n1RightEdge=70\r\n1BottomEdge=80\r\n",
       Entry("12?45", "999", 2, 40, 7, 513, 1, 300, -5, 6, 70, 80)},
      {"method 5 becomes 1, contrast then 200 to 1024", "1Threshold=5\r\n1Contrast=100\r\n",
       Entry("=========", "", 1, 0, 600, 0, 0, 0)},
      {"method 1 keeps 1024", "1Contrast=1024\r\n", Entry("=========", "", 1, 0, 1024, 0, 0, 0)},
      {"method 2 contrast 14 becomes 10", "1Threshold=2\r\n1Contrast=14\r\n",
       Entry("=========", "", 2, 0, 10, 0, 0, 0)},
      {"method 3 keeps 2", "1Threshold=3\r\n1Contrast=2\r\n", Entry("=========", "", 3, 0, 2, 0, 0, 0)},
      {"min 256 becomes 0", "1Min=256\r\n", Entry("=========", "", 1, 0, 600, 0, 0, 0)},
      {"min -1 becomes 0", "1Min=-1\r\n", Entry("=========", "", 1, 0, 600, 0, 0, 0)},
      {"second method 4 kept", "1SecondThreshold=4\r\n1SecondContrast=10\r\n",
       Entry("=========", "", 1, 0, 600, 0, 4, 10)},
      {"second method 4 below 4 off", "1SecondThreshold=4\r\n1SecondContrast=3\r\n",
       Entry("=========", "", 1, 0, 600, 0, 0, 3)},
      {"second method 1 above 900 off", "1SecondThreshold=1\r\n1SecondContrast=901\r\n",
       Entry("=========", "", 1, 0, 600, 0, 0, 901)},
      {"second method 2 keeps 13", "1SecondThreshold=2\r\n1SecondContrast=13\r\n",
       Entry("=========", "", 1, 0, 600, 0, 2, 13)},
      {"second method 3 is none", "1SecondThreshold=3\r\n1SecondContrast=5\r\n",
       Entry("=========", "", 1, 0, 600, 0, 0, 5)},
      {"method 3 forces no second", "1Threshold=3\r\n1Contrast=5\r\n1SecondThreshold=1\r\n1SecondContrast=300\r\n",
       Entry("=========", "", 3, 0, 5, 0, 0, 300)},
      {"Accout wins", "1Accout=111\r\n1Account=222\r\n", Entry("=========", "111", 1, 0, 600, 0, 0, 0)},
      {"empty Accout falls back", "1Accout=\r\n1Account=222\r\n", Entry("=========", "222", 1, 0, 600, 0, 0, 0)},
      {"routing cut to 15", "1Routing=1234567890123456789\r\n",
       Entry("123456789012345", "", 1, 0, 600, 0, 0, 0)},
  };
  // A running number gives each row a file of its own: plain0.ini, plain1.ini and so on.
  int n = 0;
  for (const PlainRow& r : rows) {
    std::string f = dir_.File("plain" + std::to_string(n++) + ".ini");
    WriteText(f, Section(std::string("Count=1\r\n") + r.keys));
    ReadSpecialDocuments(f.c_str());
    ASSERT_EQ(SpecialDocumentCount(), 1) << r.name;
    SpecialDocumentEntry got;
    // Table indexes start at 0 while the ini keys start at 1, so entry 0 holds the keys that begin
    // with "1".
    ASSERT_TRUE(GetSpecialDocumentEntry(0, &got));
    ExpectEntry(got, r.want, r.name);
  }
}

// The reads build on one another: the table is not emptied in between, because the point is which
// files replace it and which leave the old record in place.
TEST_P(SpecialDocs, CountZeroKeepsNegativeEmptiesAndLargeIsHeld) {
  std::string one = dir_.File("one.ini");
  WriteText(one, Section("Count=1\r\n1Routing=123\r\n"));
  ReadSpecialDocuments(one.c_str());
  ASSERT_EQ(SpecialDocumentCount(), 1);

  std::string zero = dir_.File("zero.ini");
  WriteText(zero, Section("Count=0\r\n"));
  ReadSpecialDocuments(zero.c_str());
  EXPECT_EQ(SpecialDocumentCount(), 1);
  // A file without the section, and below it a file that does not exist, act like a count of 0:
  // the record from one.ini stays.
  std::string none = dir_.File("none.ini");
  WriteText(none, "[OTHER]\r\nx=1\r\n");
  ReadSpecialDocuments(none.c_str());
  EXPECT_EQ(SpecialDocumentCount(), 1);
  ReadSpecialDocuments(dir_.File("missing.ini").c_str());
  EXPECT_EQ(SpecialDocumentCount(), 1);

  // A negative count is not treated like 0: it replaces the table with an empty one.
  std::string negative = dir_.File("negative.ini");
  WriteText(negative, Section("Count=-4\r\n"));
  ReadSpecialDocuments(negative.c_str());
  EXPECT_EQ(SpecialDocumentCount(), 0);

  std::string big = dir_.File("big.ini");
  WriteText(big, Section("Count=2500\r\n2000Routing=77\r\n2001Routing=88\r\n"));
  ReadSpecialDocuments(big.c_str());
  ASSERT_EQ(SpecialDocumentCount(), 2000);
  // A count of 2500 is held to 2000, so record 2000 is the last, at index 1999. The key
  // 2001Routing is present but never reaches the table, and index 2000 is refused.
  SpecialDocumentEntry last;
  ASSERT_TRUE(GetSpecialDocumentEntry(1999, &last));
  EXPECT_STREQ(last.Routing, "77");
  EXPECT_FALSE(GetSpecialDocumentEntry(2000, &last));
}

// Holds no section header, so it has to go through Section. The records differ on purpose: the
// first uses the Accout spelling and a negative edge, the second has punctuation and a blank in
// its patterns and a second method 4, the third has no account and negative options.
const char kThreeRecords[] =
    "Count=3\r\n"
    "1Routing=021000021\r\n1Accout=12?4\r\n1Threshold=2\r\n1Min=33\r\n1Options=65536\r\n"
    "1Contrast=12\r\n1SecondThreshold=1\r\n1SecondContrast=450\r\n1LeftEdge=10\r\n"
    "1TopEdge=-20\r\n1RightEdge=30\r\n1BottomEdge=40\r\n"
    "2Routing=:0123:\r\n2Account=<55 66<\r\n2Threshold=1\r\n2Contrast=800\r\n"
    "2SecondThreshold=4\r\n2SecondContrast=10\r\n"
    "3Routing=9999\r\n3Threshold=3\r\n3Contrast=4\r\n3Options=-1\r\n";

TEST_P(SpecialDocs, EncipheredRoundTripGivesThePlainTableApartFromMethod4) {
  std::string f = dir_.File("vexascan.ini");
  WriteText(f, Section(kThreeRecords));
  ReadSpecialDocuments(f.c_str());
  std::vector<SpecialDocumentEntry> plain = SpecialDocumentsSnapshot();
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[1].SecondThreshold, 4);

  // The result is the number of records enciphered. With 0 as second argument the plain patterns
  // stay in the file beside the new keys.
  ASSERT_EQ(EncryptSpecialDocuments(f.c_str(), 0), 3);
  EXPECT_NE(ReadText(f).find("1Encrypt="), std::string::npos);
  // Emptying the table makes sure that the second snapshot comes from the enciphered keys and not
  // from the plain read before it.
  SetSpecialDocuments({});
  ASSERT_EQ(ReadEncryptedSpecialDocuments(f.c_str()), 3);
  std::vector<SpecialDocumentEntry> enciphered = SpecialDocumentsSnapshot();
  ASSERT_EQ(enciphered.size(), 3u);
  plain[1].SecondThreshold = 0;  // a second method 4 does not survive
  for (size_t i = 0; i < 3; ++i) ExpectEntry(enciphered[i], plain[i], "round trip");
}

TEST_P(SpecialDocs, EncipheredRecordsWinOverPlainKeys) {
  std::string f = dir_.File("both.ini");
  WriteText(f, Section(kThreeRecords));
  ASSERT_EQ(EncryptSpecialDocuments(f.c_str(), 0), 3);
  // Alters the plain keys after enciphering, so that the two sources disagree on both routing and
  // count. Getting 3 records and the old routing shows that neither value was taken from the plain
  // keys.
  ASSERT_TRUE(WriteIniString("OVXSCAN EXCEPTION", "1Routing", "555", f.c_str()));
  ASSERT_TRUE(WriteIniString("OVXSCAN EXCEPTION", "Count", "1", f.c_str()));
  ReadSpecialDocuments(f.c_str());
  ASSERT_EQ(SpecialDocumentCount(), 3);
  SpecialDocumentEntry e;
  ASSERT_TRUE(GetSpecialDocumentEntry(0, &e));
  EXPECT_STREQ(e.Routing, "021000021");
}

TEST_P(SpecialDocs, WipeBlanksThePlainPatternsOnly) {
  std::string f = dir_.File("wipe.ini");
  WriteText(f, Section(kThreeRecords));
  // The 1 asks for the wipe: pattern values are emptied but their keys stay, while other keys such
  // as 1Threshold keep their values.
  ASSERT_EQ(EncryptSpecialDocuments(f.c_str(), 1), 3);
  std::string text = ReadText(f);
  EXPECT_NE(text.find("1Routing=\r\n"), std::string::npos);
  EXPECT_NE(text.find("1Accout=\r\n"), std::string::npos);
  EXPECT_EQ(text.find("1Account="), std::string::npos);  // never present, not added
  EXPECT_NE(text.find("2Account=\r\n"), std::string::npos);
  EXPECT_NE(text.find("3Routing=\r\n"), std::string::npos);
  EXPECT_NE(text.find("1Threshold=2\r\n"), std::string::npos);
  // The plain patterns are empty by now, so the full texts checked below can come from the
  // enciphered records alone.
  ReadSpecialDocuments(f.c_str());
  ASSERT_EQ(SpecialDocumentCount(), 3);
  SpecialDocumentEntry e;
  ASSERT_TRUE(GetSpecialDocumentEntry(1, &e));
  EXPECT_STREQ(e.Routing, ":0123:");
  EXPECT_STREQ(e.Account, "<55 66<");
  // A wiped file cannot be enciphered again: its records have no routing.
  EXPECT_EQ(EncryptSpecialDocuments(f.c_str(), 0), -552);
}

TEST_P(SpecialDocs, WipedFileWithUndecodableRecordsFallsBackToEmptyPatterns) {
  std::string f = dir_.File("broken.ini");
  WriteText(f, Section(kThreeRecords));
  ASSERT_EQ(EncryptSpecialDocuments(f.c_str(), 1), 3);
  // Spoiling one key is enough to make the reader give up the enciphered set and take the plain
  // keys, whose count is still 3.
  ASSERT_TRUE(WriteIniString("OVXSCAN EXCEPTION", "1Encrypt", "!!!!!!!!!!!!!!!!!!!!", f.c_str()));
  ReadSpecialDocuments(f.c_str());
  ASSERT_EQ(SpecialDocumentCount(), 3);
  SpecialDocumentEntry e;
  ASSERT_TRUE(GetSpecialDocumentEntry(0, &e));
  // An empty value is not the same as an absent key: the wiped 1Routing gives "", whereas a record
  // without that key gets nine '='.
  EXPECT_STREQ(e.Routing, "");
  EXPECT_STREQ(e.Account, "");
  EXPECT_EQ(e.Threshold, 2);
}

// The Encrypt keys number pieces of one enciphered text, not records, so a shorter set needs fewer
// keys and the rest must go.
TEST_P(SpecialDocs, StaleKeysOfALongerSetAreRemoved) {
  std::string f = dir_.File("stale.ini");
  std::string many = "Count=40\r\n";
  for (int i = 1; i <= 40; ++i) many += std::to_string(i) + "Routing=123456789012345\r\n";
  WriteText(f, Section(many));
  ASSERT_EQ(EncryptSpecialDocuments(f.c_str(), 0), 40);
  char buf[80];
  // Proves that the 40 records reached key 20; without this check the test for its absence below
  // could pass for a key that was never written.
  ASSERT_GT(ReadIniString("OVXSCAN EXCEPTION", "20Encrypt", "", buf, sizeof buf, f.c_str()), 0);
  ASSERT_TRUE(WriteIniString("OVXSCAN EXCEPTION", "Count", "1", f.c_str()));
  ASSERT_EQ(EncryptSpecialDocuments(f.c_str(), 0), 1);
  // One short record needs fewer than three keys, so both 3Encrypt and 20Encrypt must be gone
  // after the second run.
  EXPECT_EQ(ReadIniString("OVXSCAN EXCEPTION", "3Encrypt", "", buf, sizeof buf, f.c_str()), 0);
  EXPECT_EQ(ReadIniString("OVXSCAN EXCEPTION", "20Encrypt", "", buf, sizeof buf, f.c_str()), 0);
  EXPECT_EQ(ReadEncryptedSpecialDocuments(f.c_str()), 1);
}

TEST_P(SpecialDocs, WriterRefusesWhatCannotBeReadBack) {
  struct Row {
    const char* name;
    std::string body;
  };
  // Twelve keys for each of 2000 records, with the longest decimal text of a 32-bit integer (11
  // characters) as numbers. The patterns have 14 characters and so stay within the 15 that are
  // kept.
  std::string huge = "Count=2000\r\n";
  for (int i = 1; i <= 2000; ++i) {
    std::string k = std::to_string(i);
    huge += k + "Routing=-2147483648-21\r\n" + k + "Account=-2147483648-21\r\n";
    for (const char* n : {"Threshold", "Min", "Options", "Contrast", "SecondThreshold",
                          "SecondContrast", "LeftEdge", "TopEdge", "RightEdge", "BottomEdge"}) {
      huge += k + n + "=-2147483648\r\n";
    }
  }
  const Row rows[] = {
      {"record without routing", "Count=2\r\n1Routing=11\r\n"},
      {"character without a token", "Count=1\r\n1Routing=11\r\n1Account=E12@\r\n"},
      {"more than 3000 keys", huge},
  };
  for (const Row& r : rows) {
    std::string f = dir_.File("refused.ini");
    WriteText(f, Section(r.body));
    // The wipe is requested as well, so the unchanged file checked next shows that a refusal comes
    // before the first write.
    EXPECT_EQ(EncryptSpecialDocuments(f.c_str(), 1), -552) << r.name;
    EXPECT_EQ(ReadText(f), Section(r.body)) << r.name;
  }
  std::string empty = dir_.File("empty.ini");
  WriteText(empty, Section("Count=0\r\n"));
  // No records is a valid outcome with result 0, unlike the refusals above.
  EXPECT_EQ(EncryptSpecialDocuments(empty.c_str(), 0), 0);
}

TEST_P(SpecialDocs, WriterCapsAt2000Records) {
  std::string f = dir_.File("cap.ini");
  std::string body = "Count=2100\r\n";
  // Each routing is its own record number, so finding "2000" at index 1999 shows that the first
  // 2000 records were kept in order.
  for (int i = 1; i <= 2100; ++i) body += std::to_string(i) + "Routing=" + std::to_string(i) + "\r\n";
  WriteText(f, Section(body));
  ASSERT_EQ(EncryptSpecialDocuments(f.c_str(), 0), 2000);
  ASSERT_EQ(ReadEncryptedSpecialDocuments(f.c_str()), 2000);
  SpecialDocumentEntry e;
  ASSERT_TRUE(GetSpecialDocumentEntry(1999, &e));
  EXPECT_STREQ(e.Routing, "2000");
}

INSTANTIATE_TEST_SUITE_P(ReadPaths, SpecialDocs, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           // gtest puts these names into the test names and accepts only letters,
                           // digits and underscores in them.
                           return i.param ? std::string("Cache") : std::string("Profile");
                         });

TEST(SpecialDocsCipher, RoundTripsEveryTokenText) {
  const platform::RecordCipherSettings& c = platform::DefaultRecordCipher();
  // The fixed seed gives the same texts in each run, so a failure can be repeated.
  std::mt19937 rng(99);
  for (int round = 0; round < 200; ++round) {
    std::string plain;
    // From 0 to 79 tokens; with 0 the text consists of the four closing line feeds alone.
    int n = static_cast<int>(rng() % 80);
    for (int i = 0; i < n; ++i) plain += c.tokens[rng() % c.token_count];
    plain += "\n\n\n\n";
    std::string symbols, back;
    ASSERT_TRUE(EncodeSpecialDocumentText(plain, c, &symbols));
    // The alphabet is searched as 64 bytes, not as a string, so each symbol must be one of exactly
    // those 64.
    for (char s : symbols) ASSERT_NE(std::memchr(c.alphabet, s, 64), nullptr);
    ASSERT_TRUE(DecodeSpecialDocumentText(symbols, c, &back));
    ASSERT_LE(back.size(), plain.size());
    ASSERT_GE(back.size() + 4, plain.size());  // only part of the closing line feeds is lost
    // What was decoded must be a prefix of the input; the two size checks before it limit the loss
    // to the last four characters.
    EXPECT_EQ(plain.compare(0, back.size(), back), 0);
  }
}

TEST(SpecialDocsCipher, RefusesWhatItCannotCode) {
  const platform::RecordCipherSettings& c = platform::DefaultRecordCipher();
  std::string out;
  EXPECT_FALSE(EncodeSpecialDocumentText("1Routing=12E4\n", c, &out));
  EXPECT_FALSE(DecodeSpecialDocumentText("abc!", c, &out));
  platform::RecordCipherSettings few = c;
  // The alphabet stays the same, so the symbols are still known; decoding has to fail on codes
  // that lie beyond the two remaining tokens.
  few.token_count = 2;
  std::string all_codes;
  ASSERT_TRUE(EncodeSpecialDocumentText("0123456789Count\n\n\n\n", c, &all_codes));
  EXPECT_FALSE(DecodeSpecialDocumentText(all_codes, few, &out));
}

TEST(SpecialDocsCipher, OtherSettingsCannotReadFilesOfTheDefaults) {
  TempDir dir;
  std::string f = dir.File("x.ini");
  WriteText(f, Section("Count=1\r\n1Routing=12345\r\n"));
  ASSERT_EQ(EncryptSpecialDocuments(f.c_str(), 1), 1);
  int32_t n;
  {
    // The guard covers a single read. That read finds nothing and the one after the block
    // succeeds, so the settings must be looked up again for each read and not kept from the first.
    EnvGuard alphabet("VEXA_SPECIAL_DOC_ALPHABET",
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz+/");
    n = ReadEncryptedSpecialDocuments(f.c_str());
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(ReadEncryptedSpecialDocuments(f.c_str()), 1);
}

TEST(SpecialDocsParse, LinesThatDoNotFollowTheOrderLeaveZeros) {
  // The parser expects a fixed order of lines and stays on a line it cannot use. At "1Min=5" it
  // wants the threshold, takes none, then takes 5 as minimum. "1Threshold=2" now blocks the
  // remaining fields of record 1 and all of record 2; the missing contrast becomes 600, the
  // default of method 1.
  std::vector<SpecialDocumentEntry> e = internal::ParseEncryptedRecords(
      "Count=2\n1Routing=1234567890123456\n1Account=77\n1Min=5\n1Threshold=2\n"
      "2Routing=9\n");
  ASSERT_EQ(e.size(), 2u);
  EXPECT_STREQ(e[0].Routing, "");  // 16 characters are not copied
  EXPECT_STREQ(e[0].Account, "77");
  EXPECT_EQ(e[0].Threshold, 1);    // "1Min" came before "1Threshold": not taken, 0 held to 1
  EXPECT_EQ(e[0].Min, 5);
  EXPECT_EQ(e[0].Contrast, 600);
  EXPECT_STREQ(e[1].Routing, "");  // "1Threshold" was never consumed, so record 2 finds nothing
  // The count line alone sets the size: 99999 is held to 2000 entries although no record lines
  // follow. A negative or unreadable count gives none.
  EXPECT_EQ(internal::ParseEncryptedRecords("Count=99999\n").size(), 2000u);
  EXPECT_EQ(internal::ParseEncryptedRecords("Count=-3\n").size(), 0u);
  EXPECT_EQ(internal::ParseEncryptedRecords("Cnt\n").size(), 0u);
}

TEST(SpecialDocsAccess, EntriesAnswerOnlyTheAccessNumber) {
  SetSpecialDocuments({Entry("111", "222", 2, 3, 4, 5, 1, 300, 7, 8, 9, 10),
                       Entry("333", "", 1, 0, 600, 0, 0, 0)});
  // Taken from the current settings, so the case holds whatever number is configured.
  const uint32_t access = platform::RecordCipher().access_number;
  EXPECT_EQ(VEXAGetSpecialDocumentCount(access + 1), 0);
  EXPECT_EQ(VEXAGetSpecialDocumentCount(access), 2);
  char routing[16] = "x", account[16] = "y";
  int32_t v[10];
  // A marker value that no field of the two entries has, so an output left untouched can be
  // recognised.
  for (int32_t& x : v) x = -77;
  // A wrong access number returns 0, just as a served call does; only the untouched outputs show
  // that nothing was delivered.
  EXPECT_EQ(VEXAGetSpecialDocument(access ^ 1u, 0, routing, account, &v[0], &v[1], &v[2], &v[3],
                                   &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]),
            0);
  EXPECT_STREQ(routing, "x");
  EXPECT_EQ(v[0], -77);
  EXPECT_EQ(VEXAGetSpecialDocument(access, 0, routing, account, &v[0], &v[1], &v[2], &v[3], &v[4],
                                   &v[5], &v[6], &v[7], &v[8], &v[9]),
            0);
  EXPECT_STREQ(routing, "111");
  EXPECT_STREQ(account, "222");
  const int32_t want[10] = {2, 3, 4, 5, 300, 1, 7, 8, 9, 10};  // second contrast before second method
  for (int i = 0; i < 10; ++i) EXPECT_EQ(v[i], want[i]) << i;
  // With two entries the valid indexes are 0 and 1, so 2 and, below, -1 both give -102.
  EXPECT_EQ(VEXAGetSpecialDocument(access, 2, routing, account, &v[0], &v[1], &v[2], &v[3], &v[4],
                                   &v[5], &v[6], &v[7], &v[8], &v[9]),
            -102);
  EXPECT_EQ(VEXAGetSpecialDocument(access, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            -102);
  // Null outputs are skipped one by one, so a caller can ask for just the fields it wants.
  EXPECT_EQ(VEXAGetSpecialDocument(access, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  // No fixture empties the shared table after this case, so it does so itself.
  SetSpecialDocuments({});
}

}  // namespace
}  // namespace vexa
