// Pocket sorting end to end: a deck of a dozen checks scanned once per
// mechanism (the sort table in each error mode, the pocket-sort list file,
// the settings' sort patterns) on the simulated QV840, whose feeder records
// the pocket each document left in, and the sort table on the HN3600, whose
// pocket calls the simulator logs with the document's id.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/scanner_state.h"
#include "platform/clock.h"
#include "script/testing/script_sim.h"
#include "services/pocket_sort.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using script_testing::ParseDeckText;
using script_testing::ScriptSimTest;

class PocketSortSim : public ScriptSimTest {
 protected:
  // A dozen checks: ten with account 5000 + i, one with the code line
  // "12" (too short to sort), one with account 5011 whose serial number's
  // character the reader rejects ('@').
  std::vector<sim::qv6::SimDocument> Deck() {
    std::string text;
    for (int i = 0; i < 10; ++i)
      text += "routing=021000021 account=" + std::to_string(5000 + i) + " serial=8 endorse=no\n";
    text += "codeline=\"12\" endorse=no\n";
    text += "routing=021000021 account=5011 serial=8 endorse=no missing=14\n";
    return ParseDeckText(text);
  }

  // Scans the whole deck, one document a call; the pockets the feeder
  // recorded.
  std::vector<int32_t> ScanAll() {
    std::vector<int32_t> pockets;
    char line[VEXA_PIPELINE_LINE_SIZE];
    for (size_t i = 0; i < 12; ++i) {
      const int32_t r = ScriptScan(nullptr, nullptr, nullptr, nullptr, line, nullptr, nullptr);
      EXPECT_TRUE(r >= 0 || r == -207) << i << ": " << r;
      lines_.push_back(line);
    }
    // A document's record is kept when it has left the track, after its
    // scan returned.
    for (int wait = 0; wait < 1000 && sim::qv6::DocumentsFed() < 12; ++wait) platform::Sleep(10);
    for (const sim::qv6::FedRecord& f : sim::qv6::FedDocuments()) pockets.push_back(f.pocket);
    return pockets;
  }

  std::vector<std::string> lines_;
};

TEST_F(PocketSortSim, SortTableInEachErrorMode) {
  // 5001, 5003, 5005, 5007 and the two faulty lines to pocket 1 by their
  // patterns, 5004 to pocket 0 before a default of 1.
  const char table[] = "1,500?,7,\r\n1,5001,,\r\n1,5005,0,\r\n0,5004,,\r\n1,5003,,\r\n1,5011,,\r\n1,12,,";
  struct Case {
    int32_t default_pocket, error_mode;
    std::vector<int32_t> pockets;
  };
  const std::vector<Case> cases = {
      {0, 0, {0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0}},
      {1, 1, {1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1}},
      // The patterns are tried on the faulty lines too.
      {0, 2, {0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("default " + std::to_string(c.default_pocket) + " error mode " + std::to_string(c.error_mode));
    Open(kQV840, Deck());
    ASSERT_EQ(OVXSetSortTable(1, c.default_pocket, c.error_mode, 7, table, sizeof table - 1), 0);
    EXPECT_EQ(VEXAGetParam(32), 1);
    EXPECT_EQ(ScanAll(), c.pockets);
  }
}

TEST_F(PocketSortSim, PocketSortListFromAFile) {
  Open(kQV840, Deck());
  const std::string file = tmp_.path() + "/pockets.txt";
  std::ofstream(file, std::ios::binary) << "1,5002,,\r\n0,500,,\r\n1,02?0,,\r\n";
  ASSERT_EQ(LoadPocketSortFile(file.c_str()), 3);
  ASSERT_GE(VEXASetParam(32, 1), 0);
  EXPECT_EQ(ScanAll(), (std::vector<int32_t>{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(PocketSortSim, SortPatternsOfTheSettings) {
  Open(kQV840, Deck());
  ASSERT_EQ(ScriptSetOptions("SORTPATTERN=[1]5002\r\nSORTPATTERN=[1]5007+021000021\r\n"
                             "SORTPATTERN=[0]500\r\nSORTPATTERN=[1]12\r\nSORTENABLE=1\r\n"),
            0);
  EXPECT_EQ(VEXAGetParam(32), 1);
  EXPECT_EQ(ScanAll(), (std::vector<int32_t>{0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0}));
}

// The HN3600 takes documents as one batch, several in the track at once;
// each pocket call names its document's id.
TEST_F(PocketSortSim, SortTableOnTheHN3600SendsEachDocumentById) {
  Open(kHN3600, Deck());
  const char table[] = "1,5001,,1,5003,,";
  ASSERT_EQ(OVXSetSortTable(1, 0, 2, 2, table, sizeof table - 1), 0);
  sim::qv6::ClearCallLog();
  char line[VEXA_PIPELINE_LINE_SIZE];
  // Until the feeder is empty and every document taken was acknowledged.
  auto all_done = [] {
    const std::vector<sim::qv6::HnFedRecord> fed = sim::qv6::HnFedDocuments();
    if (sim::qv6::FeederCount() != 0 || fed.size() != 12u) return false;
    for (const sim::qv6::HnFedRecord& f : fed)
      if (f.ack_order == 0) return false;
    return true;
  };
  int documents = 0;
  for (int call = 0; call < 30; ++call) {
    const int32_t r = ScriptScanBatch(nullptr, nullptr, nullptr, nullptr, line, nullptr, nullptr);
    documents += r >= 0;
    if (r == -212 && all_done()) break;
  }
  std::map<int64_t, std::vector<int64_t>> pockets_by_id;
  for (const sim::qv6::CallRecord& c : sim::qv6::CallLog())
    if (c.name == "QV6SetDocPocket") pockets_by_id[c.args.at(1)].push_back(c.args.at(0));
  // Every document came back and was sorted; each pocket call is the one
  // of its document.
  EXPECT_EQ(documents, 12);
  EXPECT_TRUE(all_done());
  const std::vector<sim::qv6::HnFedRecord> fed = sim::qv6::HnFedDocuments();
  ASSERT_EQ(fed.size(), 12u);
  EXPECT_EQ(pockets_by_id.size(), 12u);
  int to_pocket_1 = 0;
  for (const sim::qv6::HnFedRecord& f : fed) {
    const std::vector<int64_t> expected = {f.deck_index == 1 || f.deck_index == 3 ? 1 : 0};
    EXPECT_EQ(pockets_by_id[f.id], expected) << "document " << f.deck_index << ", id " << int(f.id);
    to_pocket_1 += expected[0] == 1;
  }
  EXPECT_EQ(to_pocket_1, 2);
}

TEST_F(PocketSortSim, SortTableOnAModelWithoutPocketsChangesNothing) {
  Open(kQV610, Deck());
  ASSERT_EQ(OVXSetSortTable(0, 0, 0, 0, nullptr, 0), 0);
  ASSERT_EQ(LoadPocketSortList("1,5,,", 6), 1);
  sim::qv6::ClearCallLog();
  EXPECT_EQ(OVXSetSortTable(1, 0, 2, 2, "1,5,,", 5), -620);
  EXPECT_EQ(internal::SortTable().count, 0);
  EXPECT_EQ(VEXAGetParam(32), 0);
  EXPECT_EQ(OVXPocketSortFind("5"), 1) << "the list stays";
  EXPECT_EQ(OVXSetSortTable(0, 0, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(VEXAGetParam(32), 0);
}

}  // namespace
}  // namespace vexa
