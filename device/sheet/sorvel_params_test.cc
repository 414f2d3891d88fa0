/*
 * Checks the sheet scanners' parameter, status and eject calls against simulated SI and ZQN
 * libraries. Each fixture picks a model, opens it through SorvelInit and then clears that
 * library's call log, so a test sees the calls made since its own start. Tests change the
 * simulated device, make one call and compare the returned code with the property value or with
 * the calls in the log. The log matters where a value must be refused or left alone without a
 * write, which a return code cannot show. Failures are injected by library code, to pin down the
 * API code each one becomes.
 */
#include "device/sheet/sorvel_params.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "device/sheet/sorvel_eject.h"
#include "device/sheet/sorvel_test_support.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using sheet_test::SheetTest;

// Counts calls in the log, not changes of the value, so writing a value the property already holds
// would count as well.
int32_t Writes(int32_t property) {
  int32_t n = 0;
  for (const auto& r : sim::si::CallLog())
    if (r.name == "SI_SetProperty" && !r.args.empty() && r.args[0] == property) ++n;
  return n;
}

// Gives whole log lines in call order, so one comparison covers the number of writes, their
// device, parameter and value.
std::vector<std::string> ZqnSets() {
  std::vector<std::string> sets;
  for (const auto& r : sim::zqn::CallLog())
    if (r.name == "ZQNParameterSet") sets.push_back(r.Line());
  return sets;
}

// An SI device open through SorvelInit, with the call log cleared.
class SiParams : public SheetTest {
 protected:
  // The model must be chosen before SorvelInit, which answers with it. The log is cleared last, so
  // that property calls made while opening are not counted as a test's own.
  void SetUp() override {
    SheetTest::SetUp();
    sim::si::SetModel(150);
    SetFamily(150);
    ASSERT_EQ(SorvelInit(), 150);
    sim::si::ClearCallLog();
  }
  static void Define(sim::si::Property p) { sim::si::DefineProperty(p); }
};

TEST_F(SiParams, RangeRule) {
  sim::si::Property p;
  p.number = 4;
  p.kind = 1;
  p.minimum = 100;
  p.maximum = 600;
  p.step = 100;
  p.value = 300;
  // With minimum 100, maximum 600 and step 100, 250 goes down to 200, 50 and -7 come up to 100,
  // and 900 comes down to 600.
  const struct {
    int32_t ask, want;
  } cases[] = {{250, 200}, {50, 100}, {900, 600}, {400, 400}, {-7, 100}};
  for (const auto& c : cases) {
    // Defined anew for each case, so that each starts from the value 300 and not from what the
    // case before it wrote.
    Define(p);
    EXPECT_EQ(SorvelSetParam(4, c.ask), 0) << c.ask;
    EXPECT_EQ(sim::si::PropertyValue(4), c.want) << c.ask;
  }
  // The step counts from 0: from a minimum of 150 the value 250 goes down
  // to 200, a minimum of 150 and step 100 refuses 150..199.
  p.minimum = 150;
  Define(p);
  // 170 rounded down to a step is 100, which lies below the minimum of 150. The value is refused
  // and the property keeps its 300.
  EXPECT_EQ(SorvelSetParam(4, 170), -552);
  EXPECT_EQ(sim::si::PropertyValue(4), 300);
  // A step of 0 is no step rule.
  p.minimum = 100;
  p.step = 0;
  Define(p);
  EXPECT_EQ(SorvelSetParam(4, 333), 0);
  EXPECT_EQ(sim::si::PropertyValue(4), 333);
  p.step = -5;
  Define(p);
  // A negative step is no step rule either, but the range still holds: 901 becomes 600.
  EXPECT_EQ(SorvelSetParam(4, 901), 0);
  EXPECT_EQ(sim::si::PropertyValue(4), 600);
}

TEST_F(SiParams, RefusedValuesWriteNothing) {
  const struct {
    const char* what;
    int32_t property, value;
  } cases[] = {
      {"outside the list", 8, 5},
      {"single with access 0", 19, 99},
      {"boolean 2", 11, 2},
      {"text property", 227, 1},
  };
  for (const auto& c : cases) {
    // The refusal must come before SI_SetProperty: -552 alone would also fit a value that was sent
    // and turned down by the library.
    EXPECT_EQ(SorvelSetParam(c.property, c.value), -552) << c.what;
    EXPECT_EQ(Writes(c.property), 0) << c.what;
  }
  // A list whose item type is not the list type refuses every value.
  sim::si::Property list;
  list.number = 21;
  list.kind = 2;
  list.item_type = 3;
  list.items = {0, 1};
  list.value = 1;
  Define(list);
  // 0 is one of the items, so the item type 3 is the reason for this refusal.
  EXPECT_EQ(SorvelSetParam(21, 0), -552);
  // An unknown kind.
  list.kind = 5;
  Define(list);
  EXPECT_EQ(SorvelSetParam(21, 0), -552);
  // Reading a property of unknown kind gives -1, while writing it gives -552.
  EXPECT_EQ(SorvelGetParam1(21), -1);
  EXPECT_EQ(Writes(21), 0);
}

TEST_F(SiParams, UnchangedValueWritesNothing) {
  // These are the values the device holds after opening. Property 11 is then really changed, which
  // shows that the missing writes are due to equal values and not to a refusal.
  EXPECT_EQ(SorvelSetParam(4, 200), 0);
  EXPECT_EQ(SorvelSetParam(8, 1), 0);
  EXPECT_EQ(SorvelSetParam(11, 0), 0);
  EXPECT_EQ(Writes(4) + Writes(8) + Writes(11), 0);
  EXPECT_EQ(SorvelSetParam(11, 1), 0);
  EXPECT_EQ(sim::si::PropertyValue(11), 1);
}

TEST_F(SiParams, LibraryFailuresAreTranslated) {
  // The second argument picks the failing direction: false fails the reading, true the writing. A
  // set fails with the reading's code here because it reads the property before it writes.
  sim::si::FailProperty(4, false, 2050);
  EXPECT_EQ(SorvelSetParam(4, 300), -518);
  EXPECT_EQ(SorvelGetParamTest(4), -518);
  // Code 0 lifts the read failure, so the set gets past its reading and meets the write failure.
  sim::si::FailProperty(4, false, 0);
  sim::si::FailProperty(4, true, 2306);
  EXPECT_EQ(SorvelSetParam(4, 300), -528);
  EXPECT_EQ(SorvelGetParam1(99), -552);  // no such property: SI code 14
  // Properties belong to the SI families. Under 166 both calls answer -125.
  SetFamily(166);
  EXPECT_EQ(SorvelSetParam(4, 300), -125);
  EXPECT_EQ(SorvelGetParamTest(4), -125);
}

TEST_F(SiParams, ResolutionWritesBothAxesAndTheScanArea) {
  EXPECT_EQ(SorvelSetApiParam(6, 4), 4);
  EXPECT_EQ(sim::si::PropertyValue(4), 300);
  EXPECT_EQ(sim::si::PropertyValue(5), 300);
  // The window keeps its size on paper: 1728 by 2800 pixels at 200 dpi become 2592 by 4200 at 300
  // dpi.
  EXPECT_EQ(sim::si::PropertyValue(14), 2592);
  EXPECT_EQ(sim::si::PropertyValue(15), 4200);
  // Codes 2 and 3 follow the property-4 rows on both axes.
  EXPECT_EQ(SorvelSetApiParam(6, 2), 2);
  EXPECT_EQ(sim::si::PropertyValue(4), 200);
  EXPECT_EQ(sim::si::PropertyValue(5), 200);
  // A code without a device value writes nothing.
  sim::si::ClearCallLog();
  EXPECT_EQ(SorvelSetApiParam(6, 9), -552);
  EXPECT_EQ(Writes(4) + Writes(5), 0);
  // A failing axis ends it with the failure.
  sim::si::FailProperty(5, true, 17);
  // Code 17 from a property call becomes -619, while the same code from SI_GetPaperStatus becomes
  // -124 in the Status test.
  EXPECT_EQ(SorvelSetApiParam(6, 5), -619);
}

TEST_F(SiParams, ScanWidthAndLengthFollowTheResolution) {
  // The value passed does not count: 12345 and 0 both give the 1728 pixels that belong to 200 dpi,
  // and the answer is that width, not 0.
  EXPECT_EQ(SorvelSetApiParam(19, 12345), 1728);
  EXPECT_EQ(sim::si::PropertyValue(14), 1728);
  // Moves the width away first, so that the next call has something to restore.
  ASSERT_EQ(SorvelSetParam(14, 100), 0);
  EXPECT_EQ(SorvelSetApiParam(19, 0), 1728);
  EXPECT_EQ(sim::si::PropertyValue(14), 1728);
  EXPECT_EQ(SorvelSetApiParam(20, 1), 2800);
  EXPECT_EQ(sim::si::PropertyValue(15), 2800);
}

TEST_F(SiParams, ColourModes) {
  const struct {
    int32_t param23;  // stored value of 23
    int32_t id, value, device;
  } cases[] = {
      {0, 23, 0, 0}, {0, 23, 1, 1}, {0, 23, 7, 1}, {0, 119, 1, 2}, {0, 126, 1, 2},
      {1, 119, 0, 1}, {0, 119, 0, 0}, {1, 126, 0, 1}, {0, 126, 0, 0},
  };
  // Switching 119 or 126 off falls back to the stored value of 23: with 1 the device gets 1, with
  // 0 it gets 0. Any nonzero value tried for 23 gives 1, as 7 does.
  for (const auto& c : cases) {
    funcQV810SetParam(23, c.param23);
    EXPECT_EQ(SorvelSetApiParam(c.id, c.value), 0) << c.id << "/" << c.value;
    EXPECT_EQ(sim::si::PropertyValue(8), c.device) << c.id << "/" << c.value;
  }
}

TEST_F(SiParams, OtherIds) {
  // The answers differ by id: 43 goes to property 21 and gives 0, 11 goes to property 32 and gives
  // the value written. Ids 1, 52 and 500 give -552.
  EXPECT_EQ(SorvelSetApiParam(43, 0), 0);
  EXPECT_EQ(sim::si::PropertyValue(21), 0);
  EXPECT_EQ(SorvelSetApiParam(43, 5), -552);
  EXPECT_EQ(SorvelSetApiParam(11, 77), 77);
  EXPECT_EQ(sim::si::PropertyValue(32), 77);
  EXPECT_EQ(SorvelSetApiParam(1, 1), -552);
  EXPECT_EQ(SorvelSetApiParam(52, 1), -552);
  EXPECT_EQ(SorvelSetApiParam(500, 1), -552);
}

TEST_F(SiParams, ReadingApiParameters) {
  sim::si::ClearCallLog();
  // 45 is answered without asking the device, hence the empty log.
  EXPECT_EQ(SorvelGetApiParam(45), 1);
  EXPECT_TRUE(sim::si::CallLog().empty());
  ASSERT_EQ(SorvelSetParam(8, 2), 0);
  EXPECT_EQ(SorvelGetApiParam(119), 1);
  EXPECT_EQ(SorvelGetApiParam(126), 1);
  EXPECT_EQ(SorvelGetApiParam(23), 1);
  ASSERT_EQ(SorvelSetParam(8, 0), 0);
  EXPECT_EQ(SorvelGetApiParam(23), 0);
  EXPECT_EQ(SorvelGetApiParam(119), 0);
  ASSERT_EQ(SorvelSetParam(4, 600), 0);
  // The way back through the resolution table: 600 dpi reads as code 5.
  EXPECT_EQ(SorvelGetApiParam(6), 5);
  EXPECT_EQ(SorvelGetApiParam(2), -552);
  sim::si::FailProperty(32, false, 17);
  EXPECT_EQ(SorvelGetApiParam(11), -619);
  sim::si::FailProperty(8, false, 17);
  EXPECT_EQ(SorvelGetApiParam(23), 1);  // an error reads as 1
  // The failure of property 8 is not passed on by 23 or 119, unlike that of property 32, which 11
  // reports as -619.
  EXPECT_EQ(SorvelGetApiParam(119), 0);
}

// VEXAGetParam keeps its own value unless the device answers another error.
TEST_F(SiParams, ThroughTheApi) {
  // The fixture opened the device with SorvelInit alone, so the flag of an open API is set by
  // hand.
  GetScannerState().iApiInitialized.store(1);
  EXPECT_EQ(VEXASetParam(6, 4), 0);
  EXPECT_EQ(sim::si::PropertyValue(4), 300);
  EXPECT_EQ(VEXAGetParam(6), funcQV810GetParam(6));
  EXPECT_EQ(VEXASetParam(43, 9), 0);  // -552: stored all the same
  EXPECT_EQ(funcQV810GetParam(43), 9);
  sim::si::FailProperty(32, true, 17);
  const int32_t before = funcQV810GetParam(11);
  // A device error other than -552 is returned and keeps the new value from being stored.
  EXPECT_EQ(VEXASetParam(11, 3), -619);
  EXPECT_EQ(funcQV810GetParam(11), before);
  sim::si::FailProperty(32, false, 17);
  EXPECT_EQ(VEXAGetParam(11), -619);
  EXPECT_EQ(VEXAGetParam(2), funcQV810GetParam(2));
}

TEST_F(SiParams, Status) {
  const struct {
    const char* what;
    int32_t state, paper_code, paper, want;
    bool paper_asked;
  } cases[] = {
      {"sheet in", 1, 0, 1, 1, true},       {"no sheet", 1, 0, 0, 0, true},
      {"other paper", 1, 0, 7, -102, true}, {"code 14", 1, 14, 0, -552, true},
      {"code 17", 1, 17, 0, -124, true},    {"other code", 1, 2051, 0, -615, true},
      {"state 0", 0, 0, 1, -100, false},    {"state 2", 2, 0, 1, -622, false},
  };
  for (const auto& c : cases) {
    sim::si::ClearCallLog();
    sim::si::SetScannerState(c.state);
    sim::si::SetPaperStatusCode(c.paper_code);
    sim::si::SetPaperStateOverride(c.paper);
    EXPECT_EQ(SorvelStatus(), c.want) << c.what;
    const auto log = sim::si::CallLog();
    // The paper is asked for just in state 1. States 0 and 2 are answered from the state alone,
    // even with a sheet set.
    const bool asked = std::any_of(log.begin(), log.end(), [](const auto& r) { return r.name == "SI_GetPaperStatus"; });
    EXPECT_EQ(asked, c.paper_asked) << c.what;
  }
  SetFamily(610);
  EXPECT_EQ(SorvelStatus(), -124);
}

TEST_F(SiParams, Eject) {
  sim::si::SetSheetIn(true);
  EXPECT_EQ(SorvelEject(), 0);
  EXPECT_FALSE(sim::si::SheetIn());
  // Code 21 has its own translation, -207. Code 99 ends in the general -615, as 2051 does in the
  // Status test.
  sim::si::FailCall("SI_FeedPaperOut", 21, 1);
  EXPECT_EQ(SorvelEject(), -207);
  sim::si::FailCall("SI_FeedPaperOut", 99, 1);
  EXPECT_EQ(SorvelEjectDocument(), -615);
  EXPECT_EQ(SorvelClearDocument(), 0);
}

// An LT165M open through SorvelInit.
class LT165MParams : public SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    sim::si::SetModel(166);
    SetFamily(166);
    ASSERT_EQ(SorvelInit(), 166);
    // The model is set through sim::si, but this scanner's calls go to the ZQN log, so that is the
    // one to clear.
    sim::zqn::ClearCallLog();
  }
};

TEST_F(LT165MParams, SettingParameters) {
  const struct {
    int32_t id, value, want;
    std::vector<std::string> sets;
  } cases[] = {
      {20, 5000, 10000, {"ZQNParameterSet|166|9|1500|0"}},
      {20, 20000, 20000, {"ZQNParameterSet|166|9|3000|0"}},
      {23, 0, 0, {}},
      {23, 1, 1, {"ZQNParameterSet|166|0|1|0"}},
      {119, 1, 1, {"ZQNParameterSet|166|0|2|0"}},
      {126, 0, 0, {"ZQNParameterSet|166|0|1|0"}},
      {126, 3, 3, {}},
      {36, 1, 1, {"ZQNParameterSet|166|2|1|0"}},
      {109, 250, 250, {"ZQNParameterSet|166|100|250|0"}},
      {6, 4, 4, {}},
  };
  // 20 is raised to at least 10000 and sent as 15 hundredths: 5000 becomes 10000 and 1500 is sent,
  // 20000 sends 3000. An empty list demands that nothing is sent. Resolution is such a case,
  // because SorvelScan165 passes it with the scan itself.
  for (const auto& c : cases) {
    sim::zqn::ClearCallLog();
    EXPECT_EQ(SorvelSetApiParam(c.id, c.value), c.want) << c.id << "/" << c.value;
    EXPECT_EQ(ZqnSets(), c.sets) << c.id << "/" << c.value;
  }
}

TEST_F(LT165MParams, ReadingParameters) {
  funcQV810SetParam(6, 3);
  EXPECT_EQ(SorvelGetApiParam(6), 3);
  ASSERT_EQ(SorvelSetApiParam(119, 1), 1);
  EXPECT_EQ(SorvelGetApiParam(119), 1);
  EXPECT_EQ(SorvelGetApiParam(126), 1);
  ASSERT_EQ(SorvelSetApiParam(36, 1), 1);
  EXPECT_EQ(SorvelGetApiParam(36), 1);
  ASSERT_EQ(SorvelSetApiParam(109, -3), -3);
  EXPECT_EQ(SorvelGetApiParam(109), -3);
}

// A failure is translated after a reconnect of the device.
TEST_F(LT165MParams, FailuresReconnect) {
  GetScannerState().iApiInitialized.store(1);
  const int32_t inits = sim::zqn::InitCount(), closes = sim::zqn::CloseCount();
  sim::zqn::FailCall("ZQNParameterSet", -19, 1);
  EXPECT_EQ(SorvelSetApiParam(20, 0), -213);
  sim::zqn::FailCall("ZQNParameterGet", -30, 1);
  EXPECT_EQ(SorvelGetApiParam(36), -102);
  // Each of the two failures closes and opens the device once. The counts are taken relative to
  // the start because SetUp has already opened it.
  EXPECT_EQ(sim::zqn::InitCount(), inits + 2);
  EXPECT_EQ(sim::zqn::CloseCount(), closes + 2);
  EXPECT_TRUE(sim::zqn::DeviceOpen());
}

TEST_F(LT165MParams, Status) {
  const struct {
    uint32_t word;
    int32_t want;
  } cases[] = {
      {0x10001, 0}, {0x10005, 1}, {0x10004, -100}, {0x00005, -5}, {0x1, -5}, {0xFFFFFFFF, 1},
  };
  // In these words a clear bit 16 gives -5 whatever else is set, as in 0x00005. With bit 16 set, a
  // clear bit 0 gives -100. With both set, bit 2 tells a sheet (1) from none (0).
  for (const auto& c : cases) {
    sim::zqn::SetStatusWord(c.word);
    EXPECT_EQ(SorvelStatus(), c.want) << std::hex << c.word;
  }
  sim::zqn::ClearStatusWord();
  sim::si::SetSheetIn(true);
  EXPECT_EQ(SorvelStatus(), 1);
  // A failed query: the last result, translated.
  GetScannerState().iApiInitialized.store(1);
  sim::zqn::FailCall("ZQNDeviceStatus", -6, 1);
  EXPECT_EQ(SorvelStatus(), -222);
}

TEST_F(LT165MParams, Eject) {
  sim::si::SetSheetIn(true);
  EXPECT_EQ(SorvelEject(), 0);
  EXPECT_FALSE(sim::si::SheetIn());
  // The move is matched by its device and by the run of fields 0, 2200, 200, 0. What stands
  // between them is left open.
  const auto log = sim::zqn::CallLines();
  EXPECT_NE(std::find_if(log.begin(), log.end(),
                         [](const std::string& l) { return l.rfind("ZQNMoveScannerLines|166|", 0) == 0 &&
                                                           l.find("|0|2200|200|0") != std::string::npos; }),
            log.end());
  GetScannerState().iApiInitialized.store(1);
  sim::zqn::FailCall("ZQNMoveScannerLines", -10, 1);
  EXPECT_EQ(SorvelEject(), -207);
}

}  // namespace
}  // namespace vexa
