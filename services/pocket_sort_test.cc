#include "services/pocket_sort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/testing/test_env.h"
#include "vexa/script.h"
#include "vexa/status.h"

namespace vexa {
namespace {

// A scanner behind the call table: parameters, the one pocket-select slot,
// the document in the track and the pockets it was sent to.
struct FakeScanner {
  std::map<int32_t, int32_t> params;
  std::vector<std::pair<int32_t, int32_t>> sets;  // every SetParam
  ImageCallBackFn callback = nullptr;
  int32_t callback_calls = 0;
  std::string line;
  int32_t doc_id = 0;
  std::vector<int32_t> pockets;                       // QV810SetPocket
  std::vector<std::pair<int32_t, int32_t>> hn_pockets;  // HN3600SetPocket (id, pocket)
};
FakeScanner* g_fake = nullptr;

int32_t FakeGet(int32_t id) { return g_fake->params[id]; }
int32_t FakeSet(int32_t id, int32_t value) {
  g_fake->params[id] = value;
  g_fake->sets.emplace_back(id, value);
  return 0;
}
int32_t FakeSetCallBack(int32_t event, ImageCallBackFn fn) {
  EXPECT_EQ(event, 0x100000);
  g_fake->callback = fn;
  ++g_fake->callback_calls;
  return 1;
}
int32_t FakeGetMICR(char* buffer, int32_t size) {
  std::strncpy(buffer, g_fake->line.c_str(), static_cast<size_t>(size - 1));
  buffer[size - 1] = '\0';
  return g_fake->params[167] == 3600 ? g_fake->doc_id : 0;
}
int32_t FakeSetPocket(int32_t pocket) {
  g_fake->pockets.push_back(pocket);
  return 0;
}
int32_t FakeHNSetPocket(int32_t id, int32_t pocket) {
  g_fake->hn_pockets.emplace_back(id, pocket);
  return 0;
}

class PocketSortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    saved_ = GetPocketSortCalls();
    GetPocketSortCalls() =
        PocketSortCalls{FakeGet, FakeSet, FakeSetCallBack, FakeGetMICR, FakeSetPocket, FakeHNSetPocket};
    internal::ResetPocketSort();
    fake_.params[167] = 840;
  }
  void TearDown() override {
    internal::ResetPocketSort();
    GetPocketSortCalls() = saved_;
    g_fake = nullptr;
  }

  // Feeds each line through the installed callback; the pockets chosen.
  std::vector<int32_t> Scan(const std::vector<std::string>& lines) {
    std::vector<int32_t> out;
    for (const std::string& l : lines) {
      fake_.line = l;
      fake_.pockets.clear();
      fake_.hn_pockets.clear();
      ++fake_.doc_id;
      EXPECT_NE(fake_.callback, nullptr);
      if (fake_.callback == nullptr) return out;
      fake_.callback(0);
      if (fake_.params[167] == 3600) {
        EXPECT_TRUE(fake_.pockets.empty());
        if (fake_.hn_pockets.size() != 1u) {
          out.push_back(-1);
          continue;
        }
        EXPECT_EQ(fake_.hn_pockets[0].first, fake_.doc_id);
        out.push_back(fake_.hn_pockets[0].second);
      } else {
        EXPECT_TRUE(fake_.hn_pockets.empty());
        out.push_back(fake_.pockets.size() == 1u ? fake_.pockets[0] : -1);
      }
    }
    return out;
  }

  static int32_t Table(int32_t default_pocket, int32_t error_mode, int32_t items, const std::string& text) {
    return OVXSetSortTable(1, default_pocket, error_mode, items, text.c_str(), static_cast<int32_t>(text.size()));
  }
  static int32_t List(const std::string& text) {
    return LoadPocketSortList(text.data(), static_cast<int32_t>(text.size()));
  }

  FakeScanner fake_;
  PocketSortCalls saved_{};
};

// ---- the sort table's text ----

TEST_F(PocketSortTest, SortTableTextFillsEntries) {
  struct Case {
    std::string text;
    int32_t items;
    std::vector<std::tuple<int32_t, std::string, std::string>> entries;
  } cases[] = {
      {"1,0?1234567,12,", 1, {{1, "0?1234567", "12"}}},
      // Two entries on lines of their own; blanks and line ends before a pocket.
      {"1,11,22,\r\n 0,33,,\r\n", 2, {{1, "11", "22"}, {0, "33", ""}}},
      // Pocket 1 only for the number 1.
      {"2,1,,\n-1,2,,\n01,3,,\n1x,4,,", 4, {{0, "1", ""}, {0, "2", ""}, {1, "3", ""}, {1, "4", ""}}},
      // Only digits and < : ; = > ? are kept, at most 31.
      {"1,a1-b<2:;=>?c,x9 y,", 1, {{1, "1<2:;=>?", "9"}}},
      {"0," + std::string(40, '5') + "," + std::string(40, '6') + ",", 1,
       {{0, std::string(31, '5'), std::string(31, '6')}}},
      // Pattern 2 ends at a control character; the rest to the next one is skipped.
      {"1,12,34\r\n0,56,78,", 2, {{1, "12", "34"}, {0, "56", "78"}}},
      // items bounds the entries read; the text bounds them too.
      {"1,11,,0,22,,1,33,,", 2, {{1, "11", ""}, {0, "22", ""}}},
      {"1,11,,", 5, {{1, "11", ""}}},
      {"", 3, {}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Table(0, 2, c.items, c.text), 0) << c.text;
    const internal::SortTableView t = internal::SortTable();
    EXPECT_EQ(t.count, c.items);
    ASSERT_EQ(t.entries.size(), c.entries.size()) << c.text;
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(t.entries[i].pocket, std::get<0>(c.entries[i])) << c.text << " #" << i;
      EXPECT_EQ(std::string(t.entries[i].pattern1), std::get<1>(c.entries[i])) << c.text << " #" << i;
      EXPECT_EQ(std::string(t.entries[i].pattern2), std::get<2>(c.entries[i])) << c.text << " #" << i;
    }
  }
}

TEST_F(PocketSortTest, SortTableTextEndsAtItsLengthOrANul) {
  const char text[] = "1,12,34,0,56,78,";
  ASSERT_EQ(OVXSetSortTable(1, 0, 2, 5, text, 6), 0);  // "1,12,3"
  internal::SortTableView t = internal::SortTable();
  ASSERT_EQ(t.entries.size(), 1u);
  EXPECT_STREQ(t.entries[0].pattern2, "3");
  const char nul[] = "1,12,34,\0" "0,56,78,";
  ASSERT_EQ(OVXSetSortTable(1, 0, 2, 5, nul, sizeof nul), 0);
  EXPECT_EQ(internal::SortTable().entries.size(), 1u);
  ASSERT_EQ(OVXSetSortTable(1, 0, 2, 5, nullptr, 100), 0);
  EXPECT_EQ(internal::SortTable().entries.size(), 0u);
}

// ---- the matchers ----

TEST(PocketSortMatch, SortTableEntry) {
  struct Case {
    const char* p1;
    const char* p2;
    const char* line;
    bool match;
  } cases[] = {
      {"0?1234567", "12", ":091234567: 12<", true},
      {"0?1234567", "12", ":0A1234567: 12<", false},  // '?' takes digits only
      {"0?1234567", "99", ":091234567: 12<", false},  // pattern 2 missing
      {"12", "", "x12", true},                         // empty pattern 2 at once
      {"", "12", "12", false},                         // empty pattern 1 never
      {"", "", "12", false},
      {"112", "", "1112", false},  // the breaking character is not tried again
      {"112", "", "11112", false},
      {"112", "", "1 112", true},
      {"34", "12", "1234", true},  // pattern 2 searched from the start
      {"<", ";", ";<", true},
      {"1234", "", "123", false},
      {"1", "", "", false},
  };
  for (const Case& c : cases) {
    SortPatternEntry e{};
    std::strcpy(e.pattern1, c.p1);
    std::strcpy(e.pattern2, c.p2);
    EXPECT_EQ(SortTableEntryMatches(e, c.line), c.match) << c.p1 << "," << c.p2 << " in " << c.line;
  }
}

TEST(PocketSortMatch, PocketSortEntry) {
  struct Case {
    const char* p1;
    const char* p2;
    const char* line;
    bool match;
  } cases[] = {
      {"123", "789", "123 789", true},
      {"123", "789", "789 123", true},  // one walk, either order
      {"1?3", "", "1x3", true},         // '?' takes any character
      {"123", "", "x", false},
      {"", "", "x", true},      // empty patterns met from the first character
      {"", "", "", false},      // but a line without characters has none
      {"112", "", "1112", false},
      {"112", "5", "1 112 5", true},
      {"12", "12", "12", true},
      {"1234", "", "123", false},
  };
  for (const Case& c : cases) {
    PocketSortEntry e{};
    std::strcpy(e.pattern1, c.p1);
    std::strcpy(e.pattern2, c.p2);
    EXPECT_EQ(PocketSortEntryMatches(e, c.line), c.match) << c.p1 << "," << c.p2 << " in " << c.line;
  }
}

// ---- the sort table through its callback ----

const std::vector<std::string> kDeck = {
    ":091234567: 88<",          // entry 0 -> 1
    ":081234567: 0088<",        // entry 0 -> 1
    ":091234567: 99<",          // entry 0 fails on pattern 2; entry 1 -> 0
    ":111111111: 55<",          // entry 3 -> 1
    ":222222222: 00<",          // no entry: default
    "12@4567890",               // '@', no entry
    "1234",                     // short, no entry
    ":0912@4567: 88<",          // '@'; entry 1 -> 0
    ":333333333:",              // entry 2 -> 0
    ":5555: 9",                 // default
    ":0A1234567: 88<",          // default ('?' is a digit)
    "0912345678 111111111 88",  // entries 0 and 3: the first wins
};
const char kTable[] = "1,0?1234567,88,\r\n0,:09,,\r\n0,3333,,\r\n1,1111,,\r\n";

TEST_F(PocketSortTest, SortTableDeckByErrorMode) {
  struct Case {
    int32_t model;
    int32_t default_pocket;
    int32_t error_mode;
    std::vector<int32_t> pockets;
  } cases[] = {
      {840, 0, 2, {1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
      {840, 1, 2, {1, 1, 0, 1, 1, 1, 1, 0, 0, 1, 1, 1}},
      {840, 1, 0, {1, 1, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1}},
      {3600, 0, 1, {1, 1, 0, 1, 0, 1, 1, 1, 0, 0, 0, 1}},
      {3600, 1, 2, {1, 1, 0, 1, 1, 1, 1, 0, 0, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    internal::ResetPocketSort();
    fake_.params[167] = c.model;
    fake_.sets.clear();
    ASSERT_EQ(Table(c.default_pocket, c.error_mode, 4, kTable), 0);
    EXPECT_EQ(fake_.params[32], 1);
    EXPECT_EQ(fake_.params[218], 8);
    EXPECT_EQ(fake_.callback, &SortTableCallback);
    EXPECT_EQ(Scan(kDeck), c.pockets) << c.model << " default " << c.default_pocket << " error " << c.error_mode;
  }
}

TEST_F(PocketSortTest, SortTableSettingsOutsideTheirRangesKeepTheStoredOnes) {
  ASSERT_EQ(Table(1, 1, 1, "1,5,,"), 0);
  ASSERT_EQ(Table(2, 3, 0, ""), 0);  // items 0 keeps the table
  internal::SortTableView t = internal::SortTable();
  EXPECT_EQ(t.default_pocket, 1);
  EXPECT_EQ(t.error_mode, 1);
  ASSERT_EQ(t.entries.size(), 1u);
  ASSERT_EQ(Table(-1, -1, -5, ""), 0);
  t = internal::SortTable();
  EXPECT_EQ(t.default_pocket, 1);
  EXPECT_EQ(t.error_mode, 1);
  EXPECT_EQ(t.entries.size(), 1u);
  ASSERT_EQ(Table(0, 2, 2, "1,6,,"), 0);
  t = internal::SortTable();
  EXPECT_EQ(t.default_pocket, 0);
  EXPECT_EQ(t.error_mode, 2);
  ASSERT_EQ(t.entries.size(), 1u);
  EXPECT_STREQ(t.entries[0].pattern1, "6");
}

TEST_F(PocketSortTest, SortTableOnAModelWithoutPocketsChangesNothing) {
  ASSERT_EQ(Table(1, 1, 1, "1,5,,"), 0);
  for (int32_t model : {610, 630, 810, 910, 0}) {
    fake_.params[167] = model;
    fake_.sets.clear();
    fake_.callback_calls = 0;
    EXPECT_EQ(Table(0, 0, 3, "0,7,,0,8,,"), VEXA_ERR_SORT_MODEL) << model;
    EXPECT_TRUE(fake_.sets.empty());
    EXPECT_EQ(fake_.callback_calls, 0);
    const internal::SortTableView t = internal::SortTable();
    EXPECT_EQ(t.default_pocket, 1);
    EXPECT_EQ(t.error_mode, 1);
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_STREQ(t.entries[0].pattern1, "5");
  }
}

TEST_F(PocketSortTest, DisablingWorksOnEveryModel) {
  for (int32_t model : {610, 840, 3600, 0}) {
    fake_.params[167] = model;
    fake_.params[32] = 1;
    fake_.callback = &PocketSortCallback;
    EXPECT_EQ(OVXSetSortTable(0, 5, 5, 5, nullptr, 0), 0);
    EXPECT_EQ(fake_.params[32], 0);
    EXPECT_EQ(fake_.params[218], 6);
    EXPECT_EQ(fake_.callback, nullptr);
  }
}

TEST_F(PocketSortTest, SortTableTooLargeGives106AndAnEmptyTable) {
  ASSERT_EQ(Table(0, 2, 1, "1,5,,"), 0);
  fake_.callback = nullptr;
  // 68 bytes an entry: 31580641 entries pass 2^31 - 1 bytes.
  EXPECT_EQ(Table(0, 2, 31580642, "1,5,,"), VEXA_ERR_NO_MEMORY);
  EXPECT_EQ(internal::SortTable().entries.size(), 0u);
  EXPECT_EQ(internal::SortTable().count, 0);
  EXPECT_EQ(Table(0, 2, INT32_MAX, "1,5,,"), VEXA_ERR_NO_MEMORY);
  EXPECT_EQ(fake_.callback, nullptr);
  EXPECT_EQ(Table(0, 2, 31580641, "1,5,,"), 0);  // stored as the entries the text reaches
  EXPECT_EQ(internal::SortTable().entries.size(), 1u);
}

// ---- the pocket-sort list ----

TEST_F(PocketSortTest, ListTextByTable) {
  struct Case {
    std::string text;
    int32_t result;
    std::vector<std::tuple<int32_t, std::string, std::string>> entries;
  } cases[] = {
      {"1,123,,0,456,789,", 2, {{1, "123", ""}, {0, "456", "789"}}},
      {"1,123,,0,456,789", VEXA_ERR_POCKET_LIST, {}},  // no last comma
      {"1,123,", VEXA_ERR_POCKET_LIST, {}},            // ends after pattern 1
      {"1,", VEXA_ERR_POCKET_LIST, {}},                // ends after the pocket
      {"1", VEXA_ERR_POCKET_LIST, {}},
      {"2,1,2,", VEXA_ERR_POCKET_LIST, {}},  // pocket other than 0 and 1
      {"10,1,2,", VEXA_ERR_POCKET_LIST, {}},
      {"x1,a,b,\r\n\r\n1x,c,d,\n", 2, {{1, "a", "b"}, {0, "c", "d"}}},  // a non-digit restarts at 0
      {",a,b,", 1, {{0, "a", "b"}}},
      {"1,a?c d,  ,", 1, {{1, "a?c d", "  "}}},
      // A seventeenth character is taken as the comma.
      {"1,ABCDEFGHIJKLMNOPQ,", 1, {{1, "ABCDEFGHIJKLMNOP", ""}}},
      {"1,ABCDEFGHIJKLMNOPQ,,", VEXA_ERR_POCKET_LIST, {}},  // the last comma starts an entry
      {"1,ABCDEFGHIJKLMNOPQR,,", VEXA_ERR_POCKET_LIST, {}},  // "R" pattern 2, "," then pocket "" runs out
      {"", 0, {}},
      {"\r\n", VEXA_ERR_POCKET_LIST, {}},
  };
  for (const Case& c : cases) {
    fake_.callback = &SortTableCallback;
    EXPECT_EQ(List(c.text), c.result) << c.text;
    EXPECT_EQ(fake_.callback, c.result > 0 ? &PocketSortCallback : nullptr) << c.text;
    const std::vector<PocketSortEntry> list = internal::PocketSortList();
    ASSERT_EQ(list.size(), c.entries.size()) << c.text;
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].pocket, std::get<0>(c.entries[i])) << c.text << " #" << i;
      EXPECT_EQ(std::string(list[i].pattern1), std::get<1>(c.entries[i])) << c.text << " #" << i;
      EXPECT_EQ(std::string(list[i].pattern2), std::get<2>(c.entries[i])) << c.text << " #" << i;
    }
  }
}

TEST_F(PocketSortTest, ListBoundedByItsLength) {
  const std::string text = "1,123,,0,456,789,";
  EXPECT_EQ(LoadPocketSortList(text.data(), 7), 1);
  EXPECT_EQ(LoadPocketSortList(text.data(), 8), VEXA_ERR_POCKET_LIST);
  EXPECT_EQ(LoadPocketSortList(text.data(), 0), 0);
  EXPECT_EQ(LoadPocketSortList(text.data(), -1), VEXA_ERR_BAD_PARAMETER);
  EXPECT_EQ(LoadPocketSortList(nullptr, 5), VEXA_ERR_BAD_PARAMETER);
  EXPECT_EQ(LoadPocketSortList(nullptr, 0), 0);
  const char nul[] = "1,1,,\0" "0,2,,";
  EXPECT_EQ(LoadPocketSortList(nul, sizeof nul), 1);
}

TEST_F(PocketSortTest, FindTakesTheFirstMatchingEntry) {
  EXPECT_EQ(OVXPocketSortFind("123"), 0);  // no entries
  ASSERT_EQ(List("1,123,,0,456,789,1,456,,"), 3);
  struct Case {
    const char* line;
    int32_t pocket;
  } cases[] = {{"x123x", 1}, {"456 789", 0}, {"789 456", 0}, {"456", 1}, {"999", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(OVXPocketSortFind(c.line), c.pocket) << c.line;
  EXPECT_EQ(OVXPocketSortFind(nullptr), 0);
}

TEST_F(PocketSortTest, ListCallbackSortsOnlyWhileTheSorterIsOn) {
  const std::vector<std::string> deck = {":123: 5", ":456: 5", "nothing"};
  for (int32_t model : {840, 3600}) {
    fake_.params[167] = model;
    ASSERT_EQ(List("1,123,,0,456,,1,not,ing,"), 3);
    fake_.params[32] = 1;
    EXPECT_EQ(Scan(deck), (std::vector<int32_t>{1, 0, 1}));
    fake_.params[32] = 0;
    EXPECT_EQ(Scan(deck), (std::vector<int32_t>{-1, -1, -1}));  // no pocket call
  }
}

TEST_F(PocketSortTest, ListFile) {
  testing_env::TempDir dir("vexa-pocketsort");
  const std::string file = dir.File("sort.txt");
  ASSERT_TRUE(testing_env::WriteText(file, "1,123,,\r\n0,456,789,\r\n"));
  EXPECT_EQ(LoadPocketSortFile(file.c_str()), 2);
  EXPECT_EQ(fake_.callback, &PocketSortCallback);
  // A file that does not open: 0, list and callback as they were.
  EXPECT_EQ(LoadPocketSortFile(dir.File("missing").c_str()), 0);
  EXPECT_EQ(LoadPocketSortFile(nullptr), 0);
  EXPECT_EQ(internal::PocketSortList().size(), 2u);
  EXPECT_EQ(fake_.callback, &PocketSortCallback);
  // A folder opens but cannot be read.
  EXPECT_EQ(LoadPocketSortFile(dir.path().c_str()), VEXA_ERR_READ_WRITE);
  ASSERT_TRUE(testing_env::WriteText(file, "1,123,"));
  EXPECT_EQ(LoadPocketSortFile(file.c_str()), VEXA_ERR_POCKET_LIST);
  EXPECT_EQ(internal::PocketSortList().size(), 0u);
  EXPECT_EQ(fake_.callback, nullptr);
}

// The last mechanism loaded owns the one callback slot.
TEST_F(PocketSortTest, LastLoadDecides) {
  ASSERT_EQ(Table(0, 2, 1, "1,123,,"), 0);
  EXPECT_EQ(Scan({"123"}), std::vector<int32_t>{1});
  ASSERT_EQ(List("0,123,,"), 1);
  fake_.params[32] = 1;
  EXPECT_EQ(Scan({"123"}), std::vector<int32_t>{0});
  ASSERT_EQ(Table(0, 2, 0, ""), 0);  // keeps the table, takes the slot back
  EXPECT_EQ(Scan({"123"}), std::vector<int32_t>{1});
}

// Callbacks on a device thread while the tables are reloaded: every pocket
// is one a table gave, and the run is clean under ThreadSanitizer.
TEST_F(PocketSortTest, CallbacksWhileTablesReload) {
  fake_.params[32] = 1;
  ASSERT_EQ(List("1,123,,"), 1);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread device([&] {
    while (!stop.load()) {
      const int32_t p = OVXPocketSortFind(":123:");
      if (p != 0 && p != 1) bad.fetch_add(1);
    }
  });
  for (int i = 0; i < testing_env::SanitizerSized(2000, 200); ++i) ASSERT_GE(List(i % 2 ? "1,123,," : "0,123,,"), 1);
  stop.store(true);
  device.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// ---- the settings-string interface's sort patterns ----

TEST(PocketSortMatch, ScriptSortEntry) {
  struct Case {
    const char* p1;
    const char* p2;
    const char* line;
    bool match;
  } cases[] = {
      {"123", "456", "x123x456", true},
      {"123", "456", "456 123", true},  // both counted in one walk
      {"1?3", "", "1x3", false},        // no wild card
      {"1?3", "", "1?3", true},
      {"", "", "x", true},  // empty patterns met at the first character
      {"", "", "", false},
      {"112", "", "1112", false},  // the dropped character is not tried again
      {"112", "", "11 112", true},
      {"12", "", "12", true},  // completes on the last character
      {"abc", "", "ABC", false},
  };
  for (const Case& c : cases) {
    SortPatternEntry e{};
    std::strcpy(e.pattern1, c.p1);
    std::strcpy(e.pattern2, c.p2);
    EXPECT_EQ(ScriptSortEntryMatches(e, c.line), c.match) << c.p1 << "+" << c.p2 << " in " << c.line;
  }
}

SortPatternEntry Pattern(int32_t pocket, const char* p1, const char* p2 = "") {
  SortPatternEntry e{};
  e.pocket = pocket;
  std::strcpy(e.pattern1, p1);
  std::strcpy(e.pattern2, p2);
  return e;
}

TEST_F(PocketSortTest, ScriptSortCallbackTakesTheFirstMatchAndPocketZeroWithout) {
  ASSERT_EQ(ScriptSortAdd(Pattern(2, "123", "456")), 0);
  ASSERT_EQ(ScriptSortAdd(Pattern(5, "123")), 0);
  ASSERT_EQ(ScriptSortAdd(Pattern(7, "999")), 0);
  fake_.callback = &ScriptSortCallback;
  EXPECT_EQ(Scan({"a123b456", "x123", "999", "000", ""}), (std::vector<int32_t>{2, 5, 7, 0, 0}));
  ScriptSortReset();
  EXPECT_EQ(Scan({"a123b456"}), (std::vector<int32_t>{0}));
}

// A sort table of OVXSetSortTable released the patterns with its old table;
// its own entries are read within its count, whatever the patterns add.
TEST_F(PocketSortTest, ScriptPatternsAndTheSortTableKeepTheirOwnCounts) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ScriptSortAdd(Pattern(1, "55")), 0);
  ASSERT_EQ(Table(0, 2, 1, "1,77,,"), 0);
  EXPECT_EQ(internal::SortTable().script_count, 0);
  EXPECT_EQ(internal::SortTable().capacity, 1);
  ASSERT_EQ(ScriptSortAdd(Pattern(1, "88")), 0);
  ASSERT_EQ(ScriptSortAdd(Pattern(1, "99")), 0);  // the second pattern lies past the table's count
  const internal::SortTableView t = internal::SortTable();
  EXPECT_EQ(t.capacity, 100);
  EXPECT_EQ(t.count, 1);
  EXPECT_EQ(t.script_count, 2);
  ASSERT_EQ(fake_.callback, &SortTableCallback);
  // Entry 0 now holds the pattern "88"; entry 1 is not the table's.
  EXPECT_EQ(Scan({"123 88 00", "123 99 00", "123 77 00"}), (std::vector<int32_t>{1, 0, 0}));
}

}  // namespace
}  // namespace vexa
