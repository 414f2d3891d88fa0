// Special-document entries defined by the calling program: the table size
// and entry number, the corrections of each field, and the table that a new
// size replaces.
#include "pipeline/special_entries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/special_docs.h"
#include "pipeline/review/review.h"
#include "vexa/pipeline.h"

namespace vexa {
namespace {

// Saves the process-wide table and starts from an empty one, so entries loaded earlier cannot
// influence a match and later tests get them back.
class SpecialEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = SpecialDocumentsSnapshot();
    SetSpecialDocuments({});
  }
  void TearDown() override { SetSpecialDocuments(saved_); }
  // Positions here count from 0, while OVXSSDE counts from 1: entry 1 is At(0). A failed lookup is
  // recorded and yields a zeroed entry, so the test goes on.
  static SpecialDocumentEntry At(int32_t index) {
    SpecialDocumentEntry e{};
    EXPECT_TRUE(GetSpecialDocumentEntry(index, &e)) << index;
    return e;
  }
  std::vector<SpecialDocumentEntry> saved_;
};

// One row per correction. Rows that expect 0 although a field changes pin the silent corrections,
// such as a Contrast of 14 becoming 10 for Threshold 2.
TEST_F(SpecialEntries, FieldsAndTheirCorrections) {
  struct Case {
    const char* what;
    const char* routing;
    const char* account;
    int32_t t, m, c, st, sc;
    int32_t result;
    const char* want_routing;
    const char* want_account;
    int32_t want_t, want_m, want_c, want_st, want_sc;
  } cases[] = {
      {"as given", "021000021", "4455", 2, 90, 8, 2, 3, 0, "021000021", "4455", 2, 90, 8, 2, 3},
      {"T 5 becomes 1", "021", "", 5, 0, 600, 0, 0, -102, "021", "", 1, 0, 600, 0, 0},
      {"T 1 contrast out of range", "021", "", 1, 0, 100, 0, 0, -102, "021", "", 1, 0, 600, 0, 0},
      {"T 2 step out of range, no error", "021", "", 2, 0, 14, 0, 0, 0, "021", "", 2, 0, 10, 0, 0},
      {"M above 255", "021", "", 3, 256, 5, 0, 0, -102, "021", "", 3, 0, 5, 0, 0},
      {"ST 3 becomes 0", "021", "", 2, 0, 8, 3, 5, 0, "021", "", 2, 0, 8, 0, 5},
      {"ST 4 with SC 25 becomes 0", "021", "", 2, 0, 8, 4, 25, 0, "021", "", 2, 0, 8, 0, 25},
      {"ST 4 with SC 20 kept", "021", "", 2, 0, 8, 4, 20, 0, "021", "", 2, 0, 8, 4, 20},
      {"ST 1 contrast out of range", "021", "", 2, 0, 8, 1, 1100, 0, "021", "", 2, 0, 8, 1, 600},
      {"ST 2 step out of range", "021", "", 2, 0, 8, 2, 1, 0, "021", "", 2, 0, 8, 2, 10},
      {"empty Routing", "", "12", 2, 0, 8, 0, 0, -102, "=========", "12", 2, 0, 8, 0, 0},
      {"Routing of 16", "0123456789012345", "12", 2, 0, 8, 0, 0, -102, "=========", "12", 2, 0, 8, 0, 0},
      {"Account of 16", "021", "0123456789012345", 2, 0, 8, 0, 0, -102, "021", "", 2, 0, 8, 0, 0},
      {"no Account", "021", nullptr, 2, 0, 8, 0, 0, -102, "021", "", 2, 0, 8, 0, 0},
      {"no Routing", nullptr, "1", 2, 0, 8, 0, 0, -102, "=========", "1", 2, 0, 8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The size stays 1 from row to row, so after the first row the same entry is overwritten; a
    // field left over from the row before would be noticed.
    EXPECT_EQ(OVXSSDE(1, 1, c.routing, c.account, c.t, c.m, c.c, 0x1234, c.st, c.sc, 1, 2, 3, 4), c.result);
    ASSERT_EQ(SpecialDocumentCount(), 1);
    const SpecialDocumentEntry e = At(0);
    EXPECT_STREQ(e.Routing, c.want_routing);
    EXPECT_STREQ(e.Account, c.want_account);
    EXPECT_EQ(e.Threshold, c.want_t);
    EXPECT_EQ(e.Min, c.want_m);
    EXPECT_EQ(e.Contrast, c.want_c);
    // The options and the rectangle are stored as given, even in rows where other fields were
    // replaced.
    EXPECT_EQ(e.Options, 0x1234);
    EXPECT_EQ(e.SecondThreshold, c.want_st);
    EXPECT_EQ(e.SecondContrast, c.want_sc);
    EXPECT_EQ(std::vector<int32_t>({e.LeftEdge, e.TopEdge, e.RightEdge, e.BottomEdge}),
              std::vector<int32_t>({1, 2, 3, 4}));
  }
}

TEST_F(SpecialEntries, BadSizeOrNumberChangesNothing) {
  // Two defined entries serve as the state that the refused calls must leave intact.
  ASSERT_EQ(OVXSSDE(2, 1, "021", "", 2, 0, 8, 0, 0, 0, 0, 0, 0, 0), 0);
  struct Case {
    // These cover a size above 200, a negative size, a number past the size, number 0, and a size
    // of 0, for which no number can fit.
    int32_t n, i;
  } cases[] = {{201, 1}, {-1, 1}, {2, 3}, {2, 0}, {0, 0}, {0, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(OVXSSDE(c.n, c.i, "999", "", 2, 0, 8, 0, 0, 0, 0, 0, 0, 0), -102) << c.n << " " << c.i;
    // A refused size such as 201 differs from the current 2, so this also shows that the check
    // comes before the old table is dropped.
    EXPECT_EQ(SpecialDocumentCount(), 2);
    EXPECT_STREQ(At(0).Routing, "021");
  }
  // The largest size and its last number are still accepted, and the change from 2 to 200 rebuilds
  // the table.
  EXPECT_EQ(OVXSSDE(200, 200, "999", "", 2, 0, 8, 0, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(SpecialDocumentCount(), 200);
}

TEST_F(SpecialEntries, ANewSizeReplacesTheSettingsEntries) {
  // Entries as the settings files leave them.
  SpecialDocumentEntry from_file{};
  std::strcpy(from_file.Routing, "021000021");
  SetSpecialDocuments({from_file, from_file, from_file});
  // Confirms that the line matches before the replacement; otherwise the later -1 would prove
  // nothing.
  ASSERT_EQ(OVXScanExpectFind(":021000021: 55<"), 0);
  // Size 2 differs from the 3 entries present, so all of them are dropped even though just entry 2
  // is being defined.
  EXPECT_EQ(OVXSSDE(2, 2, "267084131", "77", 2, 0, 8, 0, 0, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(SpecialDocumentCount(), 2);
  // The first entry is new and not defined yet: it matches nothing.
  EXPECT_STREQ(At(0).Routing, "==========");
  EXPECT_STREQ(At(0).Account, "");
  EXPECT_EQ(At(0).Threshold, 0);
  EXPECT_EQ(OVXScanExpectFind(":021000021: 55<"), -1);
  // The answer 1 is the position counted from 0 of the entry defined as number 2.
  EXPECT_EQ(OVXScanExpectFind(":267084131: 77<"), 1);
  // The same size keeps what was defined.
  EXPECT_EQ(SetSpecialDocument(2, 1, "021000021", "", 3, 0, 5, 0x100), 0);
  // Defining entry 1 with an unchanged size works on a copy of the table, so entry 2 survives.
  EXPECT_STREQ(At(1).Routing, "267084131");
  EXPECT_EQ(At(0).Threshold, 3);
  EXPECT_EQ(At(0).Options, 0x100);
  // SetSpecialDocument passes 0 for the second zone's fields.
  EXPECT_EQ(At(0).SecondThreshold, 0);
  // The line that found nothing above matches again now that entry 1 has a Routing.
  EXPECT_EQ(OVXScanExpectFind(":021000021: 55<"), 0);
}

}  // namespace
}  // namespace vexa
