/*
 * Runs the set and get primitives of the parameter store on the real tables, with the two
 * first-generation device calls replaced by fakes. A typical test picks a family and model, sets a
 * parameter, and then checks the return value, the stored value, and whether the change reached a
 * fake or raised iUpdateCfg. Tables, flags and scanner state are shared by the whole process, so
 * the fixture prepares them before each test. The last two tests set and read from two threads at
 * once.
 */
#include "core/params.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/param_rules.h"
#include "core/param_tables.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "vexa/params.h"

namespace vexa {
namespace {

using testing_support::ParamStateReset;
using testing_support::SinkCapture;

// What the first-generation configuration calls were asked.
std::vector<std::string> g_calls;
// Handed back by the fake; the setters pass it on as their own result.
int32_t g_set_config_result = 0;
// Non-zero makes funcQV810SetParam return the value it sent; zero leaves its result as it was.
int32_t g_device_param_result = 1;

int32_t FakeSetConfig(const char*) {
  g_calls.push_back("SetCONFIG");
  return g_set_config_result;
}
// Records id and value as they arrive, that is, after the setter has applied its own rules to the
// value.
int32_t FakeSetDeviceParam(const char*, int32_t id, int32_t value) {
  g_calls.push_back("SetDeviceParam(" + std::to_string(id) + "," + std::to_string(value) + ")");
  return g_device_param_result;
}

class StoreTest : public ::testing::Test {
 protected:
  // The fakes write to globals that outlive a test, so the log and both results go back to their
  // defaults here.
  void SetUp() override {
    g_calls.clear();
    g_set_config_result = 0;
    g_device_param_result = 1;
    GetParamDeviceCalls().funcQV610SetCONFIG = FakeSetConfig;
    GetParamDeviceCalls().funcQV610SetDeviceParam = FakeSetDeviceParam;
  }
  // Sets what the setters look at: the model selects the rules for a value, the family how a
  // change is passed on. It leaves parameter 167 and iCurrentScannerModel alone, which matters to
  // the text reads further down.
  static void Open(int32_t family, int32_t model) {
    SetCurrentScannerType(family);
    SetCurrentScannerModel(model);
  }
  // As a member it is constructed before SetUp installs the fakes and destroyed after the test
  // body has ended.
  ParamStateReset reset_;
};

TEST_F(StoreTest, AliasesReadAndWriteTheirTargets) {
  struct Alias {
    int32_t alias, target;
  };
  for (Alias a : {Alias{48, 2}, Alias{56, 1}, Alias{24, 98}, Alias{50, 7}, Alias{57, 107}}) {
    EXPECT_EQ(funcQV810SetParam(a.alias, 37), 0) << a.alias;
    EXPECT_EQ(funcQV810GetParam(a.target), 37) << a.alias;
    EXPECT_EQ(funcQV810GetParam(a.alias), 37) << a.alias;
    // The alias has no row of its own, so the 37 read through it can only come from the target.
    EXPECT_EQ(FindParamEntry(a.alias), nullptr);
  }
}

TEST_F(StoreTest, UnknownIdIsRefusedAndNothingIsAdded) {
  EXPECT_EQ(funcQV810SetParam(999, 5), -102);
  EXPECT_EQ(funcQV810GetParam(999), -102);
  EXPECT_EQ(FindParamEntry(999), nullptr);
  // The end marker is still in its place, so the refused id was not appended as a row.
  EXPECT_EQ(stParamTable[kParamEntries].id, -1);
}

TEST_F(StoreTest, CodeLineWindowKeepsInitialBelowEnd) {
  Open(kQV910, kQV910);
  // The end is set first, because the check on 14 compares with the current value of 71.
  funcQV810SetParam(71, 1000);
  // 1200 is not below the end of 1000, so the position is replaced by 1; the call still reports
  // success.
  EXPECT_EQ(funcQV810SetParam(14, 1200), 0);
  EXPECT_EQ(funcQV810GetParam(14), 1);
  funcQV810SetParam(14, 600);
  EXPECT_EQ(funcQV810GetParam(14), 600);
  // 500 is not above the initial position of 600, so the end becomes 600 + 1000 = 1600.
  funcQV810SetParam(71, 500);
  EXPECT_EQ(funcQV810GetParam(71), 1600);
  // 601 is the smallest end that passes unchanged when the initial position is 600.
  funcQV810SetParam(71, 601);
  EXPECT_EQ(funcQV810GetParam(71), 601);
}

TEST_F(StoreTest, LogLevelIsSetButNotStored) {
  EXPECT_EQ(funcQV810SetParam(165, 3), 0);
  EXPECT_EQ(LogLevel(), 3u);
  // The setter returns before it reaches the table, so the primitive still reads the start value
  // 0, while VEXAGetParam reports the level in force.
  EXPECT_EQ(funcQV810GetParam(165), 0);
  EXPECT_EQ(VEXAGetParam(165), 3);
}

// Unlike 165, this id goes on to the table after the switch is set, so both places hold the value.
TEST_F(StoreTest, LogFileSwitchIsSetAndStored) {
  EXPECT_EQ(funcQV810SetParam(166, 1), 0);
  EXPECT_EQ(LogFileSwitch(), 1);
  EXPECT_EQ(funcQV810GetParam(166), 1);
  funcQV810SetParam(166, 0);
  EXPECT_EQ(LogFileSwitch(), 0);
}

TEST_F(StoreTest, SmartButtons) {
  struct Case {
    int32_t id, value, stored;
  };
  // Values are corrected, not refused: 318 is fixed at 2, 319 becomes 0 or 3, 320 becomes 1 or 3,
  // and 321 becomes 0 or 2. A 2 for 320, for instance, is stored as 1.
  for (Case c : {Case{318, 7, 2}, Case{318, 0, 2}, Case{319, 5, 3}, Case{319, 0, 0}, Case{320, 2, 1},
                 Case{320, 3, 3}, Case{320, 1, 1}, Case{321, 9, 2}, Case{321, 0, 0}}) {
    funcQV810SetParam(c.id, c.value);
    EXPECT_EQ(funcQV810GetParam(c.id), c.stored) << c.id << " := " << c.value;
  }
}

TEST_F(StoreTest, SortModeOnHN3600) {
  Open(kQV610, kHN3600);
  // An unlisted mode returns before anything is written, so 218, 32 and 49 all keep their start
  // values.
  EXPECT_EQ(funcQV810SetParam(218, 7), -102);
  EXPECT_EQ(funcQV810GetParam(218), 0);
  EXPECT_EQ(funcQV810GetParam(32), 0);
  EXPECT_EQ(funcQV810GetParam(49), 0);

  // 8, 9 and 10 switch on both 32 and 49.
  funcQV810SetParam(218, 9);
  EXPECT_EQ(funcQV810GetParam(218), 9);
  EXPECT_EQ(funcQV810GetParam(32), 1);
  EXPECT_EQ(funcQV810GetParam(49), 1);

  funcQV810SetParam(218, 6);
  EXPECT_EQ(funcQV810GetParam(218), 6);
  EXPECT_EQ(funcQV810GetParam(32), 0);
  // Mode 6 clears 32 but does not touch 49, which keeps the 1 from the step before.
  EXPECT_EQ(funcQV810GetParam(49), 1);
}

TEST_F(StoreTest, SortModeElsewhereIsStoredAsZero) {
  Open(kQV610, kQV840);
  // On other models the mode is forced to 0 and accepted, so even a 9 gives no error, and 32 is
  // not set.
  EXPECT_EQ(funcQV810SetParam(218, 9), 0);
  EXPECT_EQ(funcQV810GetParam(218), 0);
  EXPECT_EQ(funcQV810GetParam(32), 0);
}

TEST_F(StoreTest, BatchScanningByModel) {
  // This model is among those for which 160 is forced to 0.
  Open(kQV610, kQV618);
  funcQV810SetParam(160, 1);
  EXPECT_EQ(funcQV810GetParam(160), 0);

  Open(kQV610, kHN3600);
  funcQV810SetParam(160, 1);
  EXPECT_EQ(funcQV810GetParam(160), 1);
  // On this model 313 is kept as the opposite of 160: 1 gives 0, and 0 gives 1.
  EXPECT_EQ(funcQV810GetParam(313), 0);
  funcQV810SetParam(160, 0);
  EXPECT_EQ(funcQV810GetParam(313), 1);
}

TEST_F(StoreTest, ScanModeOnlyOnPK15) {
  Open(kQV610, kQV640);
  // Off the PK15 the setter reports 0 but returns before the store and the device call.
  EXPECT_EQ(funcQV810SetParam(191, 3), 0);
  EXPECT_EQ(funcQV810GetParam(191), 0);
  EXPECT_TRUE(g_calls.empty());

  Open(kPK15, kPK15);
  EXPECT_EQ(funcQV810SetParam(191, 3), 3);  // the device took it: the value
  EXPECT_EQ(funcQV810GetParam(191), 3);
  EXPECT_EQ(g_calls, std::vector<std::string>{"SetDeviceParam(191,3)"});
}

TEST_F(StoreTest, SecondGenerationMarksTheConfigurationDirty) {
  Open(kQV910, kQV910);
  EXPECT_EQ(funcQV810SetParam(110, 80), 0);  // "JPEG Quality": not a device parameter
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 0);
  EXPECT_EQ(funcQV810SetParam(2, 0), 0);
  // Only the flag is raised; the first-generation calls are not used for this family, and the scan
  // loops send the change later.
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(StoreTest, FirstGenerationWithoutAutoWriteSendsOnlyDeviceParams) {
  Open(kQV610, kQV640);
  // 2 is a device parameter, but with iCfgAutoWrite at 0 no configuration is sent for it.
  EXPECT_EQ(funcQV810SetParam(2, 0), 0);
  EXPECT_EQ(funcQV810GetParam(2), 0);
  // 191, 193 and 194 go to the device whatever iCfgAutoWrite says, and a non-zero answer turns the
  // result into the value itself.
  EXPECT_EQ(funcQV810SetParam(193, 150), 150);
  EXPECT_EQ(funcQV810SetParam(194, 1), 1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"SetDeviceParam(193,150)", "SetDeviceParam(194,1)"}));
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 0);
}

TEST_F(StoreTest, FirstGenerationDeviceCallFailureKeepsTheResultAtZero) {
  Open(kQV610, kQV640);
  g_device_param_result = 0;
  EXPECT_EQ(funcQV810SetParam(193, 150), 0);
  // The value is stored before the device is asked, so it stays at 150 although the fake returned
  // 0.
  EXPECT_EQ(funcQV810GetParam(193), 150);
}

TEST_F(StoreTest, FirstGenerationWithAutoWriteRebuildsTheConfiguration) {
  Open(kQV610, kQV640);
  GetParamStoreFlags().iCfgAutoWrite.store(1);
  g_set_config_result = -619;
  EXPECT_EQ(funcQV810SetParam(2, 0), -619);
  EXPECT_EQ(funcQV810GetParam(2), 0);  // stored all the same
  EXPECT_EQ(funcQV810SetParam(110, 80), 0);  // not a device parameter
  // A single entry: the change of 2 sent the configuration, the change of 110 did not.
  EXPECT_EQ(g_calls, std::vector<std::string>{"SetCONFIG"});
}

// For these families the setter returns right after the store, so even a device parameter neither
// raises the flag nor causes a call.
TEST_F(StoreTest, SheetFamiliesOnlyStore) {
  Open(kLT150, kLT150);
  EXPECT_EQ(funcQV810SetParam(2, 0), 0);
  EXPECT_EQ(funcQV810GetParam(2), 0);
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(StoreTest, StringsAreStoredCutAt255) {
  // Before any change a read gives the table's start text, which is copied into the first slot
  // when the values are first used.
  EXPECT_STREQ(funcQV810GetString(159), "KW");
  EXPECT_STREQ(funcQV810GetString(135), "vexascan.ini");
  EXPECT_EQ(funcQV810SetString(34, "ENDORSED"), 0);
  EXPECT_STREQ(funcQV810GetString(34), "ENDORSED");
  // 45 characters more than the limit: the first 255 are kept and the terminator takes the last
  // byte of the slot.
  std::string longer(300, 'q');
  EXPECT_EQ(funcQV810SetString(34, longer.c_str()), 0);
  EXPECT_EQ(std::string(funcQV810GetString(34)), std::string(255, 'q'));
  EXPECT_EQ(funcQV810SetString(34, nullptr), 0);
  EXPECT_STREQ(funcQV810GetString(34), "");
}

TEST_F(StoreTest, UnknownStringId) {
  EXPECT_EQ(funcQV810SetString(36, "x"), -102);
  EXPECT_EQ(funcQV810GetString(36), nullptr);
}

TEST_F(StoreTest, TwelveDotHeadReadsItsOwnLogoAndFont) {
  funcQV810SetString(35, "small.bmp");
  funcQV810SetString(112, "big.bmp");
  funcQV810SetString(83, "small.fnt");
  funcQV810SetString(113, "big.fnt");
  Open(kQV710R, kQV610);
  // Open has set only the family. The read goes by parameter 167, so 35 is not yet redirected to
  // 112.
  EXPECT_STREQ(funcQV810GetString(35), "small.bmp");
  funcQV810SetParam(167, kQV710R);
  EXPECT_STREQ(funcQV810GetString(35), "big.bmp");
  EXPECT_STREQ(funcQV810GetString(83), "big.fnt");
  // Only 35 and 83 are redirected; any other id reads its own text.
  EXPECT_STREQ(funcQV810GetString(34), "");
}

TEST_F(StoreTest, TextReadLooksTheModelUpThroughScannerType) {
  // The model is looked up afresh on each read: the current model follows
  // parameter 167, and the look-up is traced at level 3.
  SinkCapture sink;
  SetLogLevel(3);
  Open(kQV710R, kQV610);
  funcQV810SetParam(167, kQV710R);
  // Makes the remembered model stale, so that the read below has to refresh it from parameter 167.
  GetScannerState().iCurrentScannerModel.store(-1);
  funcQV810SetString(112, "big.bmp");
  EXPECT_STREQ(funcQV810GetString(35), "big.bmp");
  EXPECT_EQ(GetScannerState().iCurrentScannerModel.load(), kQV710R);
  // The trace is written before the refresh and so shows the previous look-up: -1 here, and 724
  // further down, when 167 is already 640.
  EXPECT_TRUE(sink.Contains("ScannerType = -1"));
  funcQV810SetParam(167, kQV640);
  sink.Clear();
  // 159 is never redirected, yet reading it refreshes the model too, because the look-up comes
  // before the id is tested.
  EXPECT_STREQ(funcQV810GetString(159), "KW");
  EXPECT_EQ(GetScannerState().iCurrentScannerModel.load(), kQV640);
  EXPECT_TRUE(sink.Contains("ScannerType = 724"));
}

TEST_F(StoreTest, StringChangeBeforeInitialisationMarksTheConfiguration) {
  SinkCapture sink;
  // Both messages of the text setter need at least level 1.
  SetLogLevel(1);
  Open(kQV610, kQV610);
  funcQV810SetString(135, "other.ini");  // no section
  funcQV810SetString(159, "KW");         // not sent
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 0);
  EXPECT_FALSE(sink.Contains("USB("));
  funcQV810SetString(35, "logo.bmp");  // logged, but the logo does not mark it
  EXPECT_TRUE(sink.Contains("funcQV810SetString  USB(35)"));
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 0);
  // 34 has a section and is on neither list of exceptions, so it is logged and marks the
  // configuration as changed.
  funcQV810SetString(34, "TEXT");
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
  EXPECT_TRUE(sink.Contains("funcQV810SetString(34)  (TEXT), iScannerType 610"));
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(StoreTest, StringChangeAfterInitialisationRebuildsTheConfiguration) {
  Open(kQV610, kQV610);
  // Selects the other branch of the text setter: a change is now sent at once if iCfgAutoWrite is
  // 1, and iUpdateCfg is left alone.
  GetScannerState().iApiInitialized.store(1);
  EXPECT_EQ(funcQV810SetString(34, "TEXT"), 0);
  EXPECT_TRUE(g_calls.empty());  // auto-write off
  GetParamStoreFlags().iCfgAutoWrite.store(1);
  g_set_config_result = -622;
  EXPECT_EQ(funcQV810SetString(34, "MORE"), -622);
  // The text is published before the configuration is sent, so the error does not take it back.
  EXPECT_STREQ(funcQV810GetString(34), "MORE");
  EXPECT_EQ(g_calls, std::vector<std::string>{"SetCONFIG"});
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 0);
}

// A text of the given length whose characters tell which change wrote it.
std::string ChangeText(int change) {
  // Change 1 gives 1 + 37 = 38 times 'B'; change 7 gives 1 + 259 % 255 = 5 times 'H'. Lengths stay
  // within 1 to 255, and neighbouring changes differ in both letter and length, so a mixture of
  // two is noticed.
  return std::string(static_cast<size_t>(1 + change * 37 % kStringParamMax), static_cast<char>('A' + change % 26));
}

// The store promises that a returned pointer keeps its text through the next
// kStringParamSlots - 1 changes of the id, however they overlap the reading.
// Each round the reader takes a pointer, and while another thread makes
// exactly that many changes it copies the pointed-to text again and again
// (and takes and copies fresh pointers too); once they are all made, the text
// must still be the one it pointed at. The rounds lap the slots many times.
TEST_F(StoreTest, StringReadWhileAnotherThreadSetsIsNeverTorn) {
  constexpr int kRounds = 200;
  // 15 changes fill every slot but the held one; a sixteenth would overwrite it. 200 rounds make
  // 3000 changes, about 187 laps of the 16 slots.
  constexpr int kChangesPerRound = kStringParamSlots - 1;
  std::atomic<int> round_started{-1};  // set by the reader: the writer may go
  std::atomic<int> round_done{-1};     // set by the writer: its changes are made
  ASSERT_EQ(funcQV810SetString(40, ChangeText(0).c_str()), 0);
  std::thread writer([&] {
    int change = 1;
    for (int round = 0; round < kRounds; ++round) {
      while (round_started.load() < round) std::this_thread::yield();
      // The change number runs on across rounds, so round 0 ends with change 15 and round 1 with
      // 30, in step with expected_change in the reader.
      for (int i = 0; i < kChangesPerRound; ++i) funcQV810SetString(40, ChangeText(change++).c_str());
      round_done.store(round);
    }
  });

  // A lambda, because a failed ASSERT returns from the enclosing function: here it leaves only the
  // reader, and the writer is still released and joined below.
  auto reader = [&] {
    int expected_change = 0;
    for (int round = 0; round < kRounds; ++round) {
      // Taken before round_started is raised, while the writer waits, so the held text is known
      // exactly.
      const char* held = funcQV810GetString(40);
      const std::string expected = ChangeText(expected_change);
      round_started.store(round);
      long copies = 0;
      bool writer_done = false;
      while (!writer_done) {
        writer_done = round_done.load() == round;  // then one more look
        ASSERT_EQ(std::string(held), expected) << "round " << round << " copy " << copies;
        std::string fresh(funcQV810GetString(40));
        bool known = false;
        // A fresh pointer may show the text from before the round or any of its 15 changes, but
        // nothing else.
        for (int c = expected_change; c <= expected_change + kChangesPerRound; ++c) {
          known = known || fresh == ChangeText(c);
        }
        ASSERT_TRUE(known) << "round " << round << ": torn text of " << fresh.size() << " characters";
        ++copies;
      }
      expected_change += kChangesPerRound;
      // The last change of the round is the current text.
      ASSERT_EQ(std::string(funcQV810GetString(40)), ChangeText(expected_change)) << "round " << round;
    }
  };
  reader();
  // kRounds is above every round number, so the writer's wait ends at once; otherwise join could
  // block forever.
  round_started.store(kRounds);  // a failed reader lets the writer run out
  writer.join();
}

TEST_F(StoreTest, NumericValuesSharedBetweenThreads) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Even steps write -75 and odd steps 75, so the value changes sign on every call.
    for (int i = 0; i < 20000; ++i) funcQV810SetParam(110, i % 2 ? 75 : -75);
    stop = true;
  });
  while (!stop) {
    int32_t v = funcQV810GetParam(110);
    // 0 is accepted for a read that comes before the first write.
    ASSERT_TRUE(v == 75 || v == -75 || v == 0) << v;
  }
  writer.join();
}

}  // namespace
}  // namespace vexa
