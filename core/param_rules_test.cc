/*
 * Drives VEXASetParam, VEXAGetParam and VEXASetParamChecked against fake device calls and checks
 * return codes, table contents and the order of side effects. The fakes and the log callback
 * append to one shared list, g_events, so a test can show that a device was asked, was left alone,
 * or was asked before a log line. The fixture resets the list and the fake answers before each
 * test; the test then picks a scanner with Open, adjusts g_dev and calls the API. Stored reads the
 * table without decoding, which separates what a rule wrote from what VEXAGetParam reports.
 */
#include "core/param_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/callback_table.h"
#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "vexa/params.h"

namespace vexa {
namespace {

using testing_support::ParamStateReset;

// One list of what happened, in order: device calls and log lines.
std::vector<std::string> g_events;

// The answers the fakes give. They sit in a global because a lambda must be captureless to convert
// to the plain function pointers of ParamDeviceCalls.
struct FakeDevice {
  int32_t option_word = 0;
  int32_t uv_capable = 0;
  int32_t print_carriage = 0;
  int32_t qv910_print_carriage = 0;
  uint32_t status_flag = 0;
  int32_t qv910_status_code = 0;
  int32_t status_check = 0;
  int32_t qv910_status_check = 0;
  // Although negative, -552 does not count as a device failure in the sheet-family rules: a set
  // still reaches the table and a get still returns the table's value. Another negative such as
  // -300 ends the call.
  int32_t sorvel_set = -552;
  int32_t sorvel_get = -552;
  int32_t disable = 1;
  int32_t qv910_disable = 1;
  // Both texts are copied with strcpy into the caller's buffers, so they must not be null and must
  // fit, terminator included.
  const char* product = "";
  const char* serial = "";
};
FakeDevice g_dev;

void Event(const std::string& e) { g_events.push_back(e); }

// The callback receives the text's address as an integer. The "log:" prefix keeps log lines
// distinct from device calls in the shared list.
int32_t LogSink(uintptr_t text) {
  Event(std::string("log:") + reinterpret_cast<const char*>(text));
  return 0;
}

// Value-initialising the table leaves entries that are not filled here, such as funcQV810SetPrint,
// null, which the rules treat as not to be called.
ParamDeviceCalls Fakes() {
  ParamDeviceCalls c{};
  c.funcQV610SetCONFIG = [](const char*) { Event("SetCONFIG"); return int32_t{0}; };
  c.funcQV610SetDeviceParam = [](const char*, int32_t, int32_t) { Event("SetDeviceParam"); return int32_t{1}; };
  c.funcQV610Disable = [] { Event("funcQV610Disable"); return g_dev.disable; };
  c.funcQV610GetOptionWord = [] { Event("funcQV610GetOptionWord"); return g_dev.option_word; };
  c.funcQV610GetStatusFlag = [] { Event("funcQV610GetStatusFlag"); return g_dev.status_flag; };
  c.CheckPrintCarriage = [] { Event("CheckPrintCarriage"); return g_dev.print_carriage; };
  c.ClearHN3600HaltFlag = [] { Event("ClearHN3600HaltFlag"); return int32_t{5}; };
  c.funcQV610StatusCheck = [] { Event("funcQV610StatusCheck"); return g_dev.status_check; };
  c.GetScannerInfo = [](uint8_t*, uint8_t*, char* vendor, char* product, char* release, int32_t) {
    Event("GetScannerInfo");
    // Vendor and release are made empty strings so that a reader of those buffers finds terminated
    // text.
    vendor[0] = release[0] = '\0';
    std::strcpy(product, g_dev.product);
    return int32_t{610};
  };
  c.QV610GetScannerSerialNumber = [](char* serial, int32_t*, int32_t*) {
    Event("QV610GetScannerSerialNumber");
    std::strcpy(serial, g_dev.serial);
    return int32_t{610};
  };
  c.QV910GetUVCapable = [] { Event("QV910GetUVCapable"); return g_dev.uv_capable; };
  c.funcQV910Disable = [] { Event("funcQV910Disable"); return g_dev.qv910_disable; };
  c.QV910CheckPrintCarriage = [] { Event("QV910CheckPrintCarriage"); return g_dev.qv910_print_carriage; };
  c.QV910GetStatusCode = [] { Event("QV910GetStatusCode"); return g_dev.qv910_status_code; };
  c.QV910StatusCheck = [] { Event("QV910StatusCheck"); return g_dev.qv910_status_check; };
  // The arguments are recorded here, unlike in the other fakes, so a test can check which id and
  // value were handed to the device.
  c.SorvelSetApiParam = [](int32_t id, int32_t value) {
    Event("SorvelSetApiParam(" + std::to_string(id) + "," + std::to_string(value) + ")");
    return g_dev.sorvel_set;
  };
  c.SorvelGetApiParam = [](int32_t id) {
    Event("SorvelGetApiParam(" + std::to_string(id) + ")");
    return g_dev.sorvel_get;
  };
  c.OVXScanReleaseMemory = [] { Event("OVXScanReleaseMemory"); };
  return c;
}

class RulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    g_dev = FakeDevice{};
    GetParamDeviceCalls() = Fakes();
    // Level 0 keeps log lines out of g_events, so tests can compare the list with device calls
    // alone; tests about logging raise the level themselves.
    SetLogLevel(0);
    stImageCallBack[0].dwEvent.store(STAT_DEBUGTEXT);
    stImageCallBack[0].CB.store(LogSink);
  }
  // Detaches LogSink so that nothing logged after the test is appended to g_events.
  void TearDown() override { stImageCallBack[0].CB.store(nullptr); }
  // Only sets the current family and model; no device is opened. The two are independent, which
  // lets a test show whether a rule looks at one or the other.
  static void Open(int32_t family, int32_t model) {
    SetCurrentScannerType(family);
    SetCurrentScannerModel(model);
  }
  static int32_t Stored(int32_t id) { return funcQV810GetParam(id); }
  // Becomes 1 when a set reaches the store and changes something. With Clean called first, it
  // tells a real store from a same-value return.
  static int32_t Dirty() { return GetParamStoreFlags().iUpdateCfg.load(); }
  static void Clean() { GetParamStoreFlags().iUpdateCfg.store(0); }
  // As a member it is constructed before SetUp and destroyed after TearDown, so it brackets
  // everything the fixture does.
  ParamStateReset reset_;
};

using Events = std::vector<std::string>;

// --- Without an open scanner family -------------------------------------

TEST_F(RulesTest, WithoutScannerOnlyAFewIdsCanBeSet) {
  struct Case {
    int32_t id, value, result, stored;
  };
  // A refused id keeps its start value: 2 still holds 1. Id 999 has no table entry, so Stored
  // itself gives -102.
  for (Case c : {Case{201, 0, 0, 0}, Case{202, 0, 0, 0}, Case{203, 3, 0, 3}, Case{250, 1, 0, 1},
                 Case{2, 0, -125, 1}, Case{166, 1, -125, 0}, Case{183, 1, -125, 0}, Case{999, 1, -125, -102}}) {
    EXPECT_EQ(VEXASetParam(c.id, c.value), c.result) << c.id;
    EXPECT_EQ(Stored(c.id), c.stored) << c.id;
  }
  EXPECT_TRUE(g_events.empty());
}

// 213 is written before the family test is reached, so here -125 does not mean that the table is
// unchanged.
TEST_F(RulesTest, WithoutScannerTheVsReservedIsStoredThenRefused) {
  EXPECT_EQ(VEXASetParam(213, 42), -125);
  EXPECT_EQ(Stored(213), 42);
  EXPECT_EQ(VEXAGetParam(213), 42);
}

TEST_F(RulesTest, LogLevelWorksAtAnyTime) {
  EXPECT_EQ(VEXASetParam(165, 3), 3);
  EXPECT_EQ(LogLevel(), 3u);
  EXPECT_EQ(VEXAGetParam(165), 3);
  EXPECT_EQ(Stored(165), 0);  // the table never holds it
  // The checked variant tests for a family first, so it refuses even the log level, which the
  // plain call accepts at any time.
  EXPECT_EQ(VEXASetParamChecked(165, 1), -125);
  EXPECT_EQ(LogLevel(), 3u);
}

TEST_F(RulesTest, WithoutScannerOnlyAFewIdsCanBeRead) {
  // Written through the store directly, because VEXASetParam would refuse 183 while no family is
  // open.
  funcQV810SetParam(183, 4);
  struct Case {
    int32_t id, result;
  };
  // Settable and readable ids differ without a family: 250 can be set but reads -125, while 183
  // can be read but not set.
  for (Case c : {Case{183, 4}, Case{201, 2}, Case{202, 1}, Case{203, 6}, Case{213, 0}, Case{2, -125},
                 Case{250, -125}, Case{169, -125}, Case{999, -125}}) {
    EXPECT_EQ(VEXAGetParam(c.id), c.result) << c.id;
  }
  // Capabilities come before the family test: the start model is the QV610.
  EXPECT_EQ(VEXAGetParam(204), 0);
  EXPECT_EQ(VEXAGetParam(205), 1);
}

TEST_F(RulesTest, CapabilitiesAreReadOnly) {
  Open(kQV610, kQV640);
  for (int32_t id : {204, 205, 206, 207, 208, 209, 210, 211, 215, 224, 230}) {
    EXPECT_EQ(VEXASetParam(id, 1), -102) << id;
    EXPECT_EQ(VEXASetParamChecked(id, 1), -102) << id;
  }
  EXPECT_TRUE(g_events.empty());
  SetCurrentScannerType(-1);
  EXPECT_EQ(VEXASetParam(204, 1), -102);  // ahead of the -125 of no family
}

TEST_F(RulesTest, LogsEveryCallButTwo) {
  Open(kQV910, kQV910);
  SetLogLevel(1);
  VEXASetParam(110, 80);
  VEXASetParam(228, 0);
  VEXASetParam(228, 1);
  VEXASetParam(165, 0);  // level 0 from here on
  VEXASetParam(110, 81);
  // Five calls leave two lines: 228 with value 0 and the change of 165 are not logged, and the
  // last call comes after the level fell to 0.
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_NE(g_events[0].find(" -- VEXASetParam(110,80)"), std::string::npos);
  EXPECT_NE(g_events[1].find(" -- VEXASetParam(228,1)"), std::string::npos);
}

// --- The coded parameters and the same-value short-circuit --------------

TEST_F(RulesTest, ResolutionIsCodedOnSetAndDecodedOnRead) {
  Open(kQV610, kQV610);
  struct Case {
    int32_t app, stored, reads;
  };
  // Codes 2 and 3 share the stored value 3, so 2 reads back as 3. The 0 case comes last so that
  // the rejected values below can be shown to leave 0 in place.
  for (Case c : {Case{1, 2, 1}, Case{2, 3, 3}, Case{3, 3, 3}, Case{4, 4, 4}, Case{5, 5, 5}, Case{0, 0, 0}}) {
    VEXASetParam(6, c.app);
    EXPECT_EQ(Stored(6), c.stored) << c.app;
    EXPECT_EQ(VEXAGetParam(6), c.reads) << c.app;
  }
  // The coding table has six entries, so only 0 to 5 are valid; values on either side are refused
  // before anything is stored.
  EXPECT_EQ(VEXASetParam(6, 6), -102);
  EXPECT_EQ(VEXASetParam(6, -1), -102);
  EXPECT_EQ(Stored(6), 0);
}

TEST_F(RulesTest, ShortCircuitComesAfterTheResolutionCoding) {
  Open(kQV910, kQV910);
  VEXASetParam(6, 1);  // stored 2, reads 1
  Clean();
  // Coded 2 is compared with the reported 1: not equal, so the store runs.
  EXPECT_EQ(VEXASetParam(6, 1), 0);
  EXPECT_EQ(Dirty(), 1);
  VEXASetParam(6, 2);  // stored 3, reads 3
  Clean();
  // Coded 3 equals the reported 3: the value comes back, nothing is stored.
  EXPECT_EQ(VEXASetParam(6, 2), 3);
  EXPECT_EQ(Dirty(), 0);
}

TEST_F(RulesTest, SpecialModeIsSetBeforeTheShortCircuit) {
  Open(kQV610, kQV640);
  VEXASetParam(6, 2);  // stored 3
  funcQV810SetParam(312, 1);
  // The same-value return still has a side effect: 312 goes from 1 to 0 although 6 is not stored
  // again. Only the application value 1 turns 312 on here.
  EXPECT_EQ(VEXASetParam(6, 2), 3);  // short-circuit
  EXPECT_EQ(Stored(312), 0);
  VEXASetParam(6, 1);
  EXPECT_EQ(Stored(312), 1);
  EXPECT_EQ(Stored(6), 2);

  Open(kQV610, kQV630);
  // 7 is a value the rule does not write, so finding it afterwards shows that this model leaves
  // 312 alone.
  funcQV810SetParam(312, 7);
  VEXASetParam(6, 4);
  EXPECT_EQ(Stored(312), 7);
}

TEST_F(RulesTest, GrayFlagIsInvertedAfterTheShortCircuit) {
  Open(kQV910, kQV910);
  ASSERT_EQ(Stored(23), 0);
  EXPECT_EQ(VEXAGetParam(23), 1);
  // 1 equals what is reported: returned before the inversion, not stored.
  EXPECT_EQ(VEXASetParam(23, 1), 1);
  EXPECT_EQ(Dirty(), 0);
  EXPECT_EQ(VEXASetParam(23, 0), 0);
  EXPECT_EQ(Stored(23), 1);
  EXPECT_EQ(VEXAGetParam(23), 0);
  EXPECT_EQ(Dirty(), 1);
  // The reported value is 0, so 7 is not a repeat. Any nonzero value inverts to 0, hence 7 is
  // stored as 0 and reads back as 1.
  VEXASetParam(23, 7);
  EXPECT_EQ(Stored(23), 0);
  EXPECT_EQ(VEXAGetParam(23), 1);
}

TEST_F(RulesTest, ThresholdsAreStoredAsTheirComplement) {
  Open(kQV910, kQV910);
  for (int32_t id : {11, 12}) {
    Clean();
    ASSERT_EQ(Stored(id), 0);
    EXPECT_EQ(VEXAGetParam(id), 15);
    EXPECT_EQ(VEXASetParam(id, 15), 15);  // equals the reported value
    EXPECT_EQ(Dirty(), 0);
    VEXASetParam(id, 9);
    // ~9 & 15 is 6, and decoding 6 the same way gives 9 again. For 0x35 below, the low four bits
    // are 5, whose complement is 10.
    EXPECT_EQ(Stored(id), 6);
    EXPECT_EQ(VEXAGetParam(id), 9);
    EXPECT_EQ(Dirty(), 1);
    Clean();
    VEXASetParam(id, 0x35);  // low four bits only
    EXPECT_EQ(Stored(id), 10);
  }
}

TEST_F(RulesTest, SameValueDoesNotReachTheStore) {
  Open(kQV610, kQV640);
  // With automatic writing on, a change to a device parameter is sent at once, so a missing
  // SetCONFIG event shows that the store was not reached.
  GetParamStoreFlags().iCfgAutoWrite.store(1);
  EXPECT_EQ(VEXASetParam(2, 0), 0);
  EXPECT_EQ(g_events, Events{"SetCONFIG"});
  g_events.clear();
  EXPECT_EQ(VEXASetParam(2, 0), 0);
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(VEXASetParam(193, 0), 0);  // 0 is what 193 holds: not sent either
  EXPECT_TRUE(g_events.empty());
}

// --- Per-model rules ------------------------------------------------------

TEST_F(RulesTest, ColourModeTwoByModel) {
  struct Case {
    int32_t model, stored;
  };
  for (Case c : {Case{kQV610, 1}, Case{kQV630, 2}, Case{kQV655, 2}, Case{kQV618, 1}, Case{kHN3600, 2}}) {
    Open(kQV610, c.model);
    // Both entries start at 0 so that setting 2 is a change on each model and cannot end at the
    // same-value test.
    funcQV810SetParam(119, 0);
    funcQV810SetParam(126, 0);
    VEXASetParam(119, 2);
    VEXASetParam(126, 2);
    EXPECT_EQ(Stored(119), c.stored) << c.model;
    EXPECT_EQ(Stored(126), c.stored) << c.model;
  }
}

TEST_F(RulesTest, UltravioletModesNeedTheOptics) {
  Open(kQV610, kQV610);
  EXPECT_EQ(VEXASetParam(119, 5), -102);
  EXPECT_TRUE(g_events.empty());  // the device is not asked

  SetLogLevel(1);
  Open(kQV610, kQV640);
  // Bit 0x2 of the option word reports the optics, so 0x1 alone is refused.
  g_dev.option_word = 0x1;
  EXPECT_EQ(VEXASetParam(119, 3), -102);
  ASSERT_EQ(g_events.size(), 3u);
  EXPECT_NE(g_events[0].find("VEXASetParam(119,3)"), std::string::npos);
  EXPECT_EQ(g_events[1], "funcQV610GetOptionWord");
  EXPECT_NE(g_events[2].find(" -- UV Optics Not Installed"), std::string::npos);
  EXPECT_EQ(Stored(119), 0);

  SetLogLevel(0);
  g_events.clear();
  // A negative answer is an error and must be tested before the bit: -615 has bit 0x2 clear, so
  // the bit test alone would turn it into -102.
  g_dev.option_word = -615;
  EXPECT_EQ(VEXASetParam(126, 4), -615);
  g_dev.option_word = 0x2;
  VEXASetParam(126, 4);
  EXPECT_EQ(Stored(126), 4);

  Open(kQV910, kQV910);
  g_dev.uv_capable = 0;
  EXPECT_EQ(VEXASetParam(119, 3), -102);
  g_dev.uv_capable = -619;
  EXPECT_EQ(VEXASetParam(119, 3), -619);
  g_dev.uv_capable = 1;
  VEXASetParam(119, 3);
  EXPECT_EQ(Stored(119), 3);
}

TEST_F(RulesTest, HaltFlagOnlyOnHN3600) {
  Open(kQV610, kQV640);
  EXPECT_EQ(VEXASetParam(222, 1), -102);
  Open(kQV610, kHN3600);
  // The fake returns 5, but the caller gets 0: the device's own result is not passed on.
  EXPECT_EQ(VEXASetParam(222, 1), 0);
  EXPECT_EQ(g_events, Events{"ClearHN3600HaltFlag"});
}

TEST_F(RulesTest, InkJetStaysOffWithoutCartridgeWhenChecked) {
  Open(kQV610, kQV640);
  funcQV810SetParam(164, 2);
  g_dev.print_carriage = 0;
  // The missing cartridge is not reported as an error; the request is quietly stored as 0, so a
  // caller has to read 31 back to find out.
  VEXASetParam(31, 1);
  EXPECT_EQ(Stored(31), 0);
  g_dev.print_carriage = 1;
  VEXASetParam(31, 1);
  EXPECT_EQ(Stored(31), 1);
  funcQV810SetParam(164, 1);
  g_dev.print_carriage = 0;
  g_events.clear();
  // 31 already holds 1, so it is set to 0 first; otherwise the next call would prove nothing about
  // storing.
  VEXASetParam(31, 0);
  VEXASetParam(31, 1);
  EXPECT_EQ(Stored(31), 1);
  EXPECT_TRUE(g_events.empty());  // 164 is not 2: no cartridge check
}

TEST_F(RulesTest, SheetFamiliesGoToTheDeviceFirst) {
  Open(kLT150, kLT150);
  // 119 and 126 are kept equal on the sheet families: setting either one writes both, while the
  // device is called once with the id given.
  EXPECT_EQ(VEXASetParam(119, 1), 0);
  EXPECT_EQ(Stored(119), 1);
  EXPECT_EQ(Stored(126), 1);
  EXPECT_EQ(g_events, Events{"SorvelSetApiParam(119,1)"});
  VEXASetParam(126, 0);
  EXPECT_EQ(Stored(119), 0);
  VEXASetParam(45, 0);
  EXPECT_EQ(Stored(45), 1);
  VEXASetParam(6, 1);  // no coding on the sheet scanners
  EXPECT_EQ(Stored(6), 1);

  // A device failure ends the call before the store, so 2 keeps its old 1. A positive answer such
  // as 5 lets the value through, and the caller gets the store's 0.
  g_dev.sorvel_set = -300;
  EXPECT_EQ(VEXASetParam(2, 0), -300);
  EXPECT_EQ(Stored(2), 1);
  g_dev.sorvel_set = 5;
  EXPECT_EQ(VEXASetParam(2, 0), 0);
  EXPECT_EQ(Stored(2), 0);
}

TEST_F(RulesTest, SheetFamiliesReadTheTableUnlessTheDeviceFails) {
  Open(kLT160, kLT160);
  EXPECT_EQ(VEXAGetParam(167), 150);
  Open(kLT165M, kLT165M);
  EXPECT_EQ(VEXAGetParam(167), 166);
  EXPECT_TRUE(g_events.empty());
  // The device is asked only whether the read fails; its 77 is dropped in favour of the table's 1.
  g_dev.sorvel_get = 77;
  EXPECT_EQ(VEXAGetParam(2), 1);  // the table's value
  g_dev.sorvel_get = -300;
  EXPECT_EQ(VEXAGetParam(2), -300);
  g_dev.sorvel_get = -552;
  funcQV810SetParam(23, 0);
  EXPECT_EQ(VEXAGetParam(23), 0);  // not decoded
}

TEST_F(RulesTest, DoubleFeedByModel) {
  struct Case {
    int32_t model, id, value, no_stop_only, stored;
  };
  // Ids 7 and 50 both end up in entry 7. With 231 set, a 1 on the QV630 becomes 2 but stays 1 on
  // the QV610, and the QV618 stores 0 whatever is asked here.
  for (Case c : {Case{kHN3600, 7, 5, 0, 1}, Case{kHN3600, 7, 2, 1, 1}, Case{kQV630, 7, 1, 1, 2},
                 Case{kQV630, 7, 1, 0, 1}, Case{kQV610, 7, 1, 1, 1}, Case{kQV610, 7, 2, 0, 1},
                 Case{kQV618, 7, 1, 0, 0}, Case{kQV610, 50, 2, 0, 1}, Case{kQV640, 50, 2, 0, 2},
                 Case{kQV640, 50, 1, 1, 1}}) {
    Open(kQV610, c.model);
    // 9 is none of the expected results, so a rule that stored nothing would show up.
    funcQV810SetParam(7, 9);
    funcQV810SetParam(231, c.no_stop_only);
    VEXASetParam(c.id, c.value);
    EXPECT_EQ(Stored(7), c.stored) << c.model << " " << c.id << " " << c.value;
  }
}

TEST_F(RulesTest, StopDisablesAndStoresNothing) {
  Open(kQV910, kQV910);
  g_dev.qv910_disable = -619;
  EXPECT_EQ(VEXASetParam(178, 1), -619);
  EXPECT_EQ(g_events, Events{"funcQV910Disable"});
  EXPECT_EQ(Stored(178), 0);
  funcQV810SetParam(178, -5);
  // The value 0 returns 0 and replaces the -5 in the table, whereas a nonzero value returns the
  // result of the disable call.
  EXPECT_EQ(VEXASetParam(178, 0), 0);
  EXPECT_EQ(Stored(178), 0);

  Open(kQV610, kQV640);
  g_events.clear();
  EXPECT_EQ(VEXASetParam(178, 3), 1);
  EXPECT_EQ(g_events, Events{"funcQV610Disable"});
}

TEST_F(RulesTest, ImageTooLongReleasesThePipelineBuffersOnQV910) {
  Open(kQV910, kQV910);
  SetLogLevel(1);
  VEXASetParam(244, 241);  // the same value: nothing
  VEXASetParam(244, 300);
  // The four events are the log lines of both calls, then the notice and the release caused by
  // 300. Repeating 241 adds only its own log line.
  ASSERT_EQ(g_events.size(), 4u);
  EXPECT_NE(g_events[2].find(" -- before OVXScanReleaseMemory"), std::string::npos);
  EXPECT_EQ(g_events[3], "OVXScanReleaseMemory");
  EXPECT_EQ(Stored(244), 300);

  Open(kQV610, kQV640);
  SetLogLevel(0);
  g_events.clear();
  VEXASetParam(244, 200);
  EXPECT_TRUE(g_events.empty());
}

TEST_F(RulesTest, GrayLevelsByModel) {
  struct Case {
    int32_t model, stored;
  };
  // The family stays kQV610 even in the kQV910 row, so the result depends on the model alone.
  // Starting from 5 makes 0 a change in each case.
  for (Case c : {Case{kQV610, 0}, Case{kQV615, 0}, Case{kQV618, 0}, Case{kQV630, 1}, Case{kPK15, 1},
                 Case{kQV910, 1}}) {
    Open(kQV610, c.model);
    funcQV810SetParam(45, 5);
    VEXASetParam(45, 0);
    EXPECT_EQ(Stored(45), c.stored) << c.model;
  }
}

TEST_F(RulesTest, BatchScanningByModel) {
  Open(kQV610, kQV610);
  EXPECT_EQ(VEXASetParam(160, 1), 0);
  EXPECT_EQ(Stored(160), 0);
  EXPECT_EQ(Stored(111), 0);
  // Set to 1 so that the next part can show that turning 160 on also clears 111.
  funcQV810SetParam(111, 1);

  Open(kQV610, kQV840);
  VEXASetParam(160, 1);
  EXPECT_EQ(Stored(160), 1);
  EXPECT_EQ(Stored(111), 0);
}

TEST_F(RulesTest, SorterOffOnModelsWithoutOne) {
  Open(kQV610, kQV610);
  VEXASetParam(32, 1);
  EXPECT_EQ(Stored(32), 0);
  Open(kQV810, kQV610);  // a SCSI-era family keeps its sorter
  VEXASetParam(32, 1);
  EXPECT_EQ(Stored(32), 1);
  Open(kQV610, kQV840);
  // 32 still holds 1 from the step above; going through 0 makes the following 1 a real change.
  VEXASetParam(32, 0);
  VEXASetParam(32, 1);
  EXPECT_EQ(Stored(32), 1);
}

TEST_F(RulesTest, CheckedSetNeedsAFamily) {
  EXPECT_EQ(VEXASetParamChecked(201, 0), -125);
  EXPECT_EQ(Stored(201), 2);
  Open(kQV610, kQV610);
  EXPECT_EQ(VEXASetParamChecked(110, 80), 0);
  EXPECT_EQ(Stored(110), 80);
}

// --- Capabilities ---------------------------------------------------------

TEST_F(RulesTest, CapabilitiesFromTheModelCode) {
  struct Case {
    int32_t model, c204, c205, c206, c208, c209, c211;
  };
  // Only capabilities answered from the model code alone are listed; those that query the device
  // have their own tests. 211 is a number rather than a yes or no, for example 12 on the HN3600.
  for (Case c : {Case{kQV610, 0, 1, 0, 0, 0, 0}, Case{kQV618, 0, 0, 0, 0, 0, 0}, Case{kPK15, 1, 0, 0, 0, 1, 0},
                 Case{kQV630, 0, 1, 1, 0, 0, 1}, Case{kQV640, 1, 1, 1, 0, 0, 2}, Case{kQV655, 1, 0, 0, 0, 0, 0},
                 Case{kQV840, 0, 1, 1, 1, 1, 2}, Case{kHN3600, 1, 1, 1, 1, 1, 12},
                 Case{kQV910, 1, 1, 1, 0, 1, 8}, Case{kLT150, 1, 1, 0, 0, 0, 0}}) {
    Open(kQV610, c.model);
    EXPECT_EQ(VEXAGetParam(204), c.c204) << c.model;
    EXPECT_EQ(VEXAGetParam(205), c.c205) << c.model;
    EXPECT_EQ(VEXAGetParam(206), c.c206) << c.model;
    EXPECT_EQ(VEXAGetParam(208), c.c208) << c.model;
    EXPECT_EQ(VEXAGetParam(209), c.c209) << c.model;
    EXPECT_EQ(VEXAGetParam(211), c.c211) << c.model;
  }
}

TEST_F(RulesTest, PrintCartridgeCapability) {
  Open(kLT150, kLT150);
  g_dev.print_carriage = 1;
  // The fake reports a cartridge, yet the answer is 0 and no event is recorded: this model is
  // answered without asking the device.
  EXPECT_EQ(VEXAGetParam(207), 0);
  Open(kQV910, kQV910);
  g_dev.qv910_print_carriage = 1;
  EXPECT_EQ(VEXAGetParam(207), 1);
  Open(kQV610, kQV640);
  EXPECT_EQ(VEXAGetParam(207), 1);
  // The outer parentheses are needed because the macro would otherwise split its arguments at the
  // comma inside the braces.
  EXPECT_EQ(g_events, (Events{"QV910CheckPrintCarriage", "CheckPrintCarriage"}));
}

TEST_F(RulesTest, ProductAndSerialCapabilities) {
  Open(kPK15, kPK15);
  g_dev.product = "PK15 KF";
  EXPECT_EQ(VEXAGetParam(210), 1);
  // The product text is compared with regard to case, and on this model it is fetched again for
  // each query, so the new text counts at once.
  g_dev.product = "PK15 kf";
  EXPECT_EQ(VEXAGetParam(210), 0);
  EXPECT_EQ(VEXAGetParam(215), 0);

  Open(kQV610, kQV640);
  g_dev.serial = "AB4C123";  // fourth character 'C' (0x43): bit 0 set
  g_events.clear();
  EXPECT_EQ(VEXAGetParam(210), 1);
  // The third character, '4', gives the 4. A fresh read of "AB7D" would change both answers, since
  // 'D' is 0x44 with bit 0 clear.
  EXPECT_EQ(VEXAGetParam(215), 4);
  g_dev.serial = "AB7D";
  EXPECT_EQ(VEXAGetParam(215), 4);  // the block is filled once
  EXPECT_EQ(g_events, Events{"QV610GetScannerSerialNumber"});
  Open(kQV610, kQV655);
  EXPECT_EQ(VEXAGetParam(210), 1);
  EXPECT_EQ(VEXAGetParam(215), 0);
}

// "AB" ends before the third and fourth characters, so both answers fall back to 0. In a shared
// process this relies on the identification block of the previous test having been forgotten.
TEST_F(RulesTest, ShortSerialGivesZero) {
  Open(kQV610, kQV640);
  g_dev.serial = "AB";
  EXPECT_EQ(VEXAGetParam(215), 0);
  EXPECT_EQ(VEXAGetParam(210), 0);
}

TEST_F(RulesTest, StatusFlagCapability) {
  g_dev.status_flag = 0x80000004u;
  g_dev.qv910_status_code = -219;
  Open(kQV610, kHN3600);
  // The unsigned flag comes back with the same bits, so a set top bit makes the result negative
  // without meaning an error.
  EXPECT_EQ(VEXAGetParam(224), static_cast<int32_t>(0x80000004u));
  Open(kQV910, kQV910);
  EXPECT_EQ(VEXAGetParam(224), -219);
  Open(kQV610, kQV610);
  EXPECT_EQ(VEXAGetParam(224), -102);
}

TEST_F(RulesTest, UltravioletCapabilityFollowsParameter167) {
  Open(kQV610, kQV640);
  EXPECT_EQ(VEXAGetParam(230), 0);  // 167 still 0
  funcQV810SetParam(167, kQV640);
  g_dev.option_word = 0x2;
  EXPECT_EQ(VEXAGetParam(230), 1);
  g_dev.option_word = 0x1;
  EXPECT_EQ(VEXAGetParam(230), 0);
  g_dev.option_word = -615;
  EXPECT_EQ(VEXAGetParam(230), -615);
  // The current model is still the QV640; only 167 changed, and that alone moves the query to the
  // QV910 call and the positive answer from 1 to 2.
  funcQV810SetParam(167, kQV910);
  g_dev.uv_capable = 1;
  EXPECT_EQ(VEXAGetParam(230), 2);
}

TEST_F(RulesTest, DeviceStatusCheck) {
  // The two fakes answer differently so that the result, and not just the event list, shows which
  // one was used.
  g_dev.status_check = 1;
  g_dev.qv910_status_check = 0;
  Open(kQV610, kQV640);
  EXPECT_EQ(VEXAGetParam(169), 1);
  Open(kQV910, kQV910);
  EXPECT_EQ(VEXAGetParam(169), 0);
  EXPECT_EQ(g_events, (Events{"funcQV610StatusCheck", "QV910StatusCheck"}));
  Open(kQV810, kQV610);
  EXPECT_EQ(VEXAGetParam(169), -102);  // not a table id
}

TEST_F(RulesTest, StoreRulesApplyThroughTheApi) {
  Open(kQV910, kQV910);
  // Ids 14, 48 and 318 have no step of their own in VEXASetParam, so the store does the adjusting:
  // with 71 at 1000, 1200 for 14 reads back as 1, and 7 for 318 reads back as 2.
  VEXASetParam(71, 1000);
  VEXASetParam(14, 1200);
  EXPECT_EQ(VEXAGetParam(14), 1);
  VEXASetParam(48, 0);  // alias of 2
  EXPECT_EQ(VEXAGetParam(2), 0);
  VEXASetParam(318, 7);
  EXPECT_EQ(VEXAGetParam(318), 2);
}

}  // namespace
}  // namespace vexa
