// The configuration push of the second generation: what the simulated
// scanner applies for the API's parameter values, and when the push refuses
// or postpones.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/test_support.h"
#include "device/qv9/qv910_calls.h"
#include "device/qv9/qv910_events.h"
#include "device/qv9/qv910_init.h"
#include "device/qv9/qv9_test_fixture.h"

namespace vexa {
namespace {

using testing_qv9::Qv9Backend;
namespace sim = vexa::sim::qv9;

// Fixture whose SetUp opens the backend after the base class has prepared it, so each test body
// starts with an opened scanner and reads the simulator's call log to see what was sent.
class Qv910Config : public Qv9Backend {
 protected:
  void SetUp() override {
    Qv9Backend::SetUp();
    Open();
  }
  // The QV9 numbers of the values sent, in order.
  static std::vector<int64_t> SentNumbers() {
    std::vector<int64_t> out;
    // The log also holds other library calls, such as downloads and event registrations; only
    // parameter calls pass, and their args[0] is the QV9 number.
    for (const sim::CallRecord& c : sim::CallLog())
      if (c.name == "QV9SetPar_uint32") out.push_back(c.args[0]);
    return out;
  }
};

struct ConfigCase {
  const char* what;
  std::vector<std::pair<int32_t, int32_t>> stored;   // API id, stored value
  std::vector<std::pair<int32_t, int64_t>> applied;  // QV9 number, value applied
};

// Stored values are not reset between cases, so a later case inherits what earlier ones left. A
// case therefore stores each API value its applied list depends on, and the two fixed rows, 109
// and 111, need none.
TEST_F(Qv910Config, ApiValuesToScannerValues) {
  const ConfigCase cases[] = {
      {"every row",
       {{7, 1}, {98, 77}, {315, 1}, {31, 1}, {119, 3}, {126, 1}, {6, 5}, {1, 1}, {2, 0}, {246, 80}, {244, 230},
        {312, 2}, {316, 500}, {317, 24}, {318, 2}, {319, 3}, {320, 1}, {321, 0}},
       {{100, 1}, {101, 77}, {102, 1}, {103, 1}, {104, 1}, {105, 2}, {106, 1}, {107, 0}, {108, 600}, {110, 1},
        {113, 80}, {114, 230}, {112, 1}, {13, 500}, {14, 24}, {15, 2}, {16, 3}, {17, 1}, {18, 0}, {109, 1},
        {111, 0}}},
      {"resolution 4", {{6, 4}}, {{108, 300}}},
      {"resolution 5", {{6, 5}}, {{108, 600}}},
      {"resolution 0", {{6, 0}}, {{108, 200}}},
      {"resolution stored 2 (reported 1)", {{6, 2}}, {{108, 200}}},
      {"resolution stored 3 (reported 3)", {{6, 3}}, {{108, 200}}},
      {"MICR off", {{1, 0}, {2, 0}}, {{110, 0}}},
      {"MICR CMC7", {{1, 1}, {2, 0}}, {{110, 1}}},
      {"MICR E13B", {{1, 1}, {2, 1}}, {{110, 2}}},
      {"MICR automatic", {{1, 1}, {2, 2}}, {{110, 2}}},
      {"front 0", {{119, 0}}, {{104, 1}, {106, 0}}},
      {"front 1", {{119, 1}}, {{104, 2}, {106, 0}}},
      {"front 2", {{119, 2}}, {{104, 2}, {106, 0}}},
      {"front 3", {{119, 3}}, {{104, 1}, {106, 1}}},
      {"front 4 (UV)", {{119, 4}}, {{104, 1}, {106, 5}}},
      {"front 5 (UV)", {{119, 5}}, {{104, 3}, {106, 1}}},
      {"front other", {{119, 9}}, {{104, 1}, {106, 0}}},
      {"rear 0", {{126, 0}}, {{105, 1}, {107, 0}}},
      {"rear 1", {{126, 1}}, {{105, 2}}},
      {"rear 2", {{126, 2}}, {{105, 2}}},
      {"rear 5", {{126, 5}}, {{105, 1}}},
      {"special mode 2", {{312, 2}}, {{112, 1}}},
      {"special mode 1", {{312, 1}}, {{112, 0}}},
      {"special mode -1", {{312, -1}}, {{112, 0}}},
      {"double feed off", {{7, 0}, {98, 40}}, {{100, 0}, {101, 40}}},
      {"cropping and optimize fixed", {}, {{109, 1}, {111, 0}}},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [id, value] : c.stored) SetStored(id, value);
    sim::ClearCallLog();
    GetParamStoreFlags().iUpdateCfg.store(1);
    EXPECT_EQ(QV910SetCONFIG(), 0);
    EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 0);
    // All 21 rows go out in this fixed order in each case, changed or not; 112 follows 114, and
    // the fixed rows 109 and 111 come last.
    EXPECT_EQ(SentNumbers(), (std::vector<int64_t>{100, 101, 102, 103, 104, 105, 106, 107, 108, 110, 113, 114, 112,
                                                   13, 14, 15, 16, 17, 18, 109, 111}));
    for (const auto& [number, value] : c.applied) EXPECT_EQ(sim::Applied(number), value) << number;
  }
  // The table keeps the values last sent.
  EXPECT_EQ(QV910ConfigTable()[8].iValue.load(), 200);
  // Index 20 is row 111, fixed at 0. Index 8 above is row 108, still 200 because stored value 3
  // was the last resolution and later cases leave API id 6 alone.
  EXPECT_EQ(QV910ConfigTable()[20].iValue.load(), 0);
  EXPECT_EQ(QV910ConfigTable()[21].iConfigId, -1);
}

// Colours 4 and 5 need ultraviolet optics. The refusal comes at row 104, after rows 100 to 103
// have gone out, and the push returns -605 without a download.
TEST_F(Qv910Config, UltravioletWithoutTheCapability) {
  sim::SetUvCapable(false);
  for (int32_t color : {4, 5}) {
    SetStored(119, color);
    sim::ClearCallLog();
    EXPECT_EQ(QV910SetCONFIG(), -605) << color;
    EXPECT_EQ(SentNumbers(), (std::vector<int64_t>{100, 101, 102, 103}));
    EXPECT_EQ(Count("QV9DownloadNewConfig"), 0);
  }
  // Colour 3 needs no such optics, so the next push passes: the refusal leaves no lasting state.
  SetStored(119, 3);
  EXPECT_EQ(QV910SetCONFIG(), 0);
}

// A document in transport: nothing downloaded, the push stays due.
TEST_F(Qv910Config, DocumentInTransportPostpones) {
  sim::SetDocInTransport(true);
  GetParamStoreFlags().iUpdateCfg.store(1);
  testing_support::SinkCapture sink;
  // A postponed push also returns 0; the caller can tell it from a finished one by iUpdateCfg,
  // which stays 1.
  EXPECT_EQ(QV910SetCONFIG(), 0);
  EXPECT_TRUE(sink.Contains("QV910 Scanner Active - Not updating Configuration"));
  EXPECT_EQ(Count("QV9DownloadNewConfig"), 0);
  EXPECT_EQ(sim::Downloads(), 0);
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
  sim::SetDocInTransport(false);
  EXPECT_EQ(QV910SetCONFIG(), 0);
  EXPECT_EQ(sim::Downloads(), 1);
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 0);
}

// A document at the feeder is a success: the push returns the status 1.
TEST_F(Qv910Config, ReturnsTheStatusReadBeforeTheDownload) {
  sim::SetDocumentAtFeeder(true);
  SetStored(314, 0);
  EXPECT_EQ(QV910SetCONFIG(), 1);
  EXPECT_EQ(sim::Downloads(), 1);
}

// A refused download is reported and the push stays due.
TEST_F(Qv910Config, RefusedDownloadIsAFailure) {
  // The failure applies to one call: the library's -101 comes back as -615, and the repeat below
  // succeeds and lowers the flag.
  sim::FailCall("QV9DownloadNewConfig", -101, 1);
  GetParamStoreFlags().iUpdateCfg.store(1);
  EXPECT_EQ(QV910SetCONFIG(), -615);
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
  EXPECT_EQ(QV910SetCONFIG(), 0);
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 0);
  // With the scanner's own status negative afterwards, that status.
  sim::FailCall("QV9DownloadNewConfig", -2, 1);
  // A lost scanner outranks the refused download: the result is -619 in place of -615, and the
  // flag stays up for a later push.
  sim::Disconnect();
  EXPECT_EQ(QV910SetCONFIG(), -619);
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
}

// Clearing the connected flag is enough to be refused: the log must stay empty, so the check has
// to come before any library call, status reads included.
TEST_F(Qv910Config, DisconnectedRefuses) {
  GetQv9State().bQV910Connected.store(0);
  testing_support::SinkCapture sink;
  EXPECT_EQ(QV910SetCONFIG(), -619);
  EXPECT_TRUE(sink.Contains("Cannot Configure QV910 while disconnected"));
  EXPECT_TRUE(sim::CallLog().empty());
}

// The operator-command event is registered while any smart button is 2 or
// more, right before the first button's row is sent.
TEST_F(Qv910Config, SmartButtonsDecideTheOperatorCommandEvent) {
  // The boundary is 2: four buttons at 1 register nothing, while a single 2 or 3 in the first,
  // third or fourth place does.
  const struct {
    int32_t b1, b2, b3, b4;
    bool registered;
  } cases[] = {{0, 1, 0, 1, false}, {1, 1, 1, 1, false}, {2, 0, 0, 0, true}, {0, 0, 0, 3, true}, {0, 1, 2, 0, true}};
  for (const auto& c : cases) {
    SetStored(318, c.b1);
    SetStored(319, c.b2);
    SetStored(320, c.b3);
    SetStored(321, c.b4);
    sim::ClearCallLog();
    EXPECT_EQ(QV910SetCONFIG(), 0);
    const auto calls = Calls();
    size_t row15 = 0;
    while (row15 < calls.size() && !(calls[row15].name == "QV9SetPar_uint32" && calls[row15].args[0] == 15)) ++row15;
    // Without a call before row 15, calls[row15 - 1] would wrap to a huge index.
    ASSERT_GT(row15, 0u);
    ASSERT_LT(row15, calls.size());
    const sim::CallRecord& ev = calls[row15 - 1];
    EXPECT_EQ(ev.name, "QV9SetASyncEventCallbackFunction");
    EXPECT_EQ(ev.args[0], 9);
    // The call is made in both situations; args[1] is 0 when no handler is to be registered.
    EXPECT_EQ(ev.args[1], c.registered ? 1 : 0) << c.b1 << c.b2 << c.b3 << c.b4;
    EXPECT_EQ(ev.args[2], 0);
    EXPECT_EQ(sim::HandlerCount(), c.registered ? 1 : 0);
  }
}

int32_t Cb1(uintptr_t) { return 0; }
int32_t Cb2(uintptr_t) { return 0; }

TEST_F(Qv910Config, UserCallbackTableKeepsItsEntriesPacked) {
  ClearQV910CallBacks();
  int downloads = sim::Downloads();
  for (int32_t event = 1; event <= 8; ++event) {
    EXPECT_EQ(funcQV910SetUpCallBack(event, &Cb1), 1);
    EXPECT_EQ(sim::Downloads(), ++downloads);  // one push per change
  }
  // All eight entries are taken, so a ninth event is refused and, with no change made, nothing is
  // pushed.
  EXPECT_EQ(funcQV910SetUpCallBack(9, &Cb1), -608);
  EXPECT_EQ(sim::Downloads(), downloads);
  EXPECT_EQ(QV910CallBacks().size(), 8u);
  // Replacing keeps the place.
  EXPECT_EQ(funcQV910SetUpCallBack(3, &Cb2), 1);
  EXPECT_EQ(sim::Downloads(), ++downloads);
  // Event 3 was registered third, so it sits at index 2 and only its callback changes.
  EXPECT_EQ(QV910CallBacks()[2].callback, &Cb2);
  // Removing the eighth leaves seven and a cleared last place.
  EXPECT_EQ(funcQV910SetUpCallBack(8, nullptr), 1);
  EXPECT_EQ(sim::Downloads(), ++downloads);
  EXPECT_EQ(QV910CallBacks().size(), 7u);
  {
    // Read from the raw array, because QV910CallBacks() covers only the seven entries in use.
    const QV910CallBackEntry& last = GetQv9State().stQV910CallBack[7];
    EXPECT_EQ(last.callback, nullptr);
    EXPECT_EQ(last.event, 0);
  }
  // Removing in the middle moves the later ones down.
  EXPECT_EQ(funcQV910SetUpCallBack(2, nullptr), 1);
  std::vector<int32_t> events;
  for (const QV910CallBackEntry& e : QV910CallBacks()) events.push_back(e.event);
  EXPECT_EQ(events, (std::vector<int32_t>{1, 3, 4, 5, 6, 7}));
  // Seven entries became six, so index 6, the last one used before, has to be cleared after the
  // shift.
  EXPECT_EQ(GetQv9State().stQV910CallBack[6].callback, nullptr);
  // Removing an event without an entry changes nothing visible.
  EXPECT_EQ(funcQV910SetUpCallBack(2, nullptr), 1);
  EXPECT_EQ(QV910CallBacks().size(), 6u);
}

}  // namespace
}  // namespace vexa
