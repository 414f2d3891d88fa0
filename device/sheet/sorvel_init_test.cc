/*
 * Runs the opening, closing, calibration and serial-number code against simulated SI and ZQN
 * libraries and checks both the returned codes and the calls the simulators recorded. Most tests
 * walk a table of cases: Fresh starts a case, the simulator is given a model and its faults, then
 * the scanner is opened either through VEXAInit or directly through SorvelInit by way of Open. The
 * simulator settings have to be made before the open, because the open already loads libraries,
 * tries names and calibrates. Load, unload and close counts show that no library or device is left
 * behind.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log.h"
#include "device/sheet/si_dll.h"
#include "device/sheet/sorvel_eject.h"
#include "device/sheet/sorvel_params.h"
#include "device/sheet/sorvel_test_support.h"
#include "device/sheet/zqn_dll.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using sheet_test::SheetTest;
using sheet_test::SimLibrary;
using testing_support::SinkCapture;

bool Resident(const std::string& path) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking does not
  // load it. A handle obtained this way still adds a reference, which the dlclose gives back;
  // without it the library would stay resident and later checks would fail.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  ::dlclose(h);
  return true;
}

bool AnyResident() {
  for (int32_t n : {165, 150, 160, 760, 166})
    if (Resident(SimLibrary(n))) return true;
  return false;
}

// Counts lines that contain the text anywhere, so a short text such as "OK: " matches each message
// box line, whatever its message.
int32_t Count(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int32_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

int32_t CallCount(const std::vector<sim::si::CallRecord>& log, const std::string& name) {
  return static_cast<int32_t>(
      std::count_if(log.begin(), log.end(), [&](const sim::si::CallRecord& r) { return r.name == name; }));
}

class SorvelInitTest : public SheetTest {
 protected:
  // SorvelInit as VEXAInit calls it: the detected family and model set.
  int32_t Open(int32_t detected) {
    SetFamily(detected);
    return SorvelInit();
  }
};

TEST_F(SorvelInitTest, VEXAInitOpensEachScannerOnItsLibrary) {
  // The family and parameter 167 can differ: the 160 scanner reports family 160 while parameter
  // 167 stays at 150. For the 166 scanner both are 166.
  const struct {
    int32_t model;
    int variant;
    int32_t family, param167;
    std::string library;
  } cases[] = {
      {150, 0, 150, 150, SimLibrary(150)}, {160, 0, 160, 150, SimLibrary(160)},
      {166, 0, 166, 166, SimLibrary(166)}, {166, 1, 166, 166, SimLibrary(166)},
      {166, 2, 166, 166, SimLibrary(166)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model * 10 + c.variant);
    Fresh();
    Attach(c.model, c.variant);
    // The second round shows that VEXAExit leaves nothing that stops a new open.
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(VEXAInit(), 1);
      uint8_t adapter = 0, target = 0;
      char vendor[VEXA_SCANNER_TEXT_SIZE], product[VEXA_SCANNER_TEXT_SIZE], release[VEXA_SCANNER_TEXT_SIZE];
      EXPECT_EQ(VEXAGetScannerInfo(&adapter, &target, vendor, product, release, 0), c.family);
      EXPECT_EQ(VEXAGetParam(167), c.param167);
      EXPECT_EQ(VEXAStatus(), 0);
      sim::si::SetSheetIn(true);
      EXPECT_EQ(VEXAStatus(), 1);
      sim::si::SetSheetIn(false);
      EXPECT_TRUE(Resident(c.library));
      // Taken just before the exit, so the comparison below counts only the close that VEXAExit
      // makes.
      const int32_t closes = c.model == 166 ? sim::zqn::CloseCount() : sim::si::CloseCount();
      EXPECT_EQ(VEXAExit(), 0);
      EXPECT_EQ((c.model == 166 ? sim::zqn::CloseCount() : sim::si::CloseCount()), closes + 1);
      EXPECT_FALSE(AnyResident());
    }
    // The scanner is already closed after the second round, so one more exit has nothing to close.
    EXPECT_EQ(VEXAExit(), -100);
  }
}

TEST_F(SorvelInitTest, OpenOrderOfTheSiFamily) {
  const struct {
    const char* what;
    int32_t model;
    std::vector<std::pair<int32_t, std::vector<std::string>>> accepted;
    int32_t want;
    // Each attempt is written as library number and device name. LT155 appears twice because the
    // 150 row of the open order lists it twice.
    std::vector<std::string> attempts;
  } cases[] = {
      {"LT160",
       160,
       {},
       160,
       {"165:LT165", "150:LT150", "150:LT155", "150:LT155", "150:155", "160:LT160"}},
      {"answers 155",
       150,
       {{150, {"155"}}},
       150,
       {"165:LT165", "150:LT150", "150:LT155", "150:LT155", "150:155"}},
      {"LT165",
       160,
       {{165, {"LT165"}}},
       160,
       {"165:LT165"}},
      {"SORVEL760",
       160,
       {{160, {}}, {760, {"SORVEL760"}}},
       160,
       {"165:LT165", "150:LT150", "150:LT155", "150:LT155", "150:155", "160:LT160", "160:160", "160:SORVEL160",
        "760:SORVEL760"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    sim::si::SetModel(c.model);
    // Replaces the names a library answers to. The empty list for 160 makes that library refuse
    // all three of its names, which is the way to reach the 760 row.
    for (const auto& [library, names] : c.accepted) sim::si::SetAcceptedNames(library, names);
    EXPECT_EQ(Open(150), c.want);
    EXPECT_EQ(sim::si::OpenAttempts(), c.attempts);
    EXPECT_EQ(CurrentScannerType(), c.want);
    // Each library that did not open was released before the next step.
    const int32_t opened = sim::si::CallLog().back().library;
    // One load more than unloads means the library is still held. The number comes from the last
    // recorded call, which belongs to the library that opened.
    EXPECT_EQ(sim::si::LoadCount(opened), sim::si::UnloadCount(opened) + 1);
    for (int32_t n : {165, 150, 160, 760})
      if (n != opened) {
        // Also holds for a library the open order did not reach: both counts are 0.
        EXPECT_EQ(sim::si::LoadCount(n), sim::si::UnloadCount(n)) << n;
      }
    EXPECT_EQ(GetScannerState().iApiInitialized.load(), 1);
  }
}

// After the open: the scan width and the colour parameters go on the device.
TEST_F(SorvelInitTest, FirstSettingsAfterTheOpen) {
  sim::si::SetModel(160);
  ASSERT_EQ(Open(150), 160);
  const auto lines = sim::si::CallLines();
  // SorvelSetParam writes nothing for an unchanged value, so this line also shows that property 14
  // held something other than 1600 before.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SI_SetProperty|160|14|1600|0"), lines.end());
  EXPECT_EQ(sim::si::PropertyValue(14), 1600);
  EXPECT_EQ(funcQV810GetParam(23), 1);  // the device delivers gray
  EXPECT_EQ(funcQV810GetParam(119), 0);
  EXPECT_EQ(funcQV810GetParam(126), 0);
  EXPECT_EQ(sim::si::PropertyValue(8), 1);
  EXPECT_EQ(SorvelExit(), 0);
}

TEST_F(SorvelInitTest, OpenFailures) {
  // In the first case 165 is missing and skipped, 150 loads but refuses its names, and the missing
  // 160 ends the open with -645 although 760 is present. In the last case 160 loads and refuses,
  // and the missing 760 gives the same code.
  const struct {
    const char* what;
    std::vector<int32_t> present, broken;
    bool refuse;
    int32_t want;
  } cases[] = {
      {"no LT165 and no LT160 library", {150, 760}, {}, false, -645},
      {"the LT160 library is not a library", {150, 760}, {160}, false, -5},
      {"no name opens", {165, 150, 160, 760}, {}, true, -126},
      {"no LT1100 library after the LT160 refused", {165, 150, 160}, {}, true, -645},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    sim::si::SetModel(160);
    UseLibraries(c.present, c.broken);
    sim::si::SetRefuseNames(c.refuse);
    EXPECT_EQ(Open(150), c.want);
    // Holds for both ways to fail: a loader's code returned from inside the loop, and -126 after
    // the last row was released.
    EXPECT_FALSE(SorvelDllLoaded());
    EXPECT_EQ(GetSheetState().iSorvelLoaded.load(), 0);
    EXPECT_EQ(GetScannerState().iApiInitialized.load(), 0);
  }
}

TEST_F(SorvelInitTest, SiCalibration) {
  const struct {
    const char* what;
    sim::si::Calibration calibration;
    int32_t messages, calibrations;
    bool failed_message;
  } cases[] = {
      {"calibrated", sim::si::Calibration::kCalibrated, 0, 0, false},
      {"not calibrated", sim::si::Calibration::kNotCalibrated, 1, 1, false},
      {"calibration failing", sim::si::Calibration::kFails, 2, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    sim::si::SetModel(150);
    sim::si::SetCalibration(c.calibration);
    SinkCapture sink;
    // The family code comes back in the failing case too, because InitSi does not look at the
    // calibration result.
    EXPECT_EQ(Open(150), 150);
    const auto lines = sink.Lines();
    // Mode 0 shows the card message once before each SI_Calibrate call, so the number of
    // calibrations is also the expected number of these messages.
    EXPECT_EQ(Count(lines, "OK: Unit needs calibration, Insert calibration card."), c.calibrations);
    EXPECT_EQ(Count(lines, "OK: Calibration Failed"), c.failed_message ? 1 : 0);
    EXPECT_EQ(Count(lines, "OK: "), c.messages);
    EXPECT_EQ(CallCount(sim::si::CallLog(), "SI_Calibrate"), c.calibrations);
    EXPECT_EQ(SorvelExit(), 0);
  }
}

TEST_F(SorvelInitTest, LT165MCalibration) {
  const struct {
    const char* what;
    sim::zqn::Calibration calibration;
    int32_t rounds;
  } cases[] = {
      {"not needed", sim::zqn::Calibration::kNotNeeded, 0},
      {"needed once", sim::zqn::Calibration::kOnce, 1},
      // A device that never calibrates: the rounds are bounded.
      {"needed always", sim::zqn::Calibration::kAlways, 3},
      {"failing", sim::zqn::Calibration::kFails, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    sim::si::SetModel(166);
    sim::zqn::SetCalibration(c.calibration);
    SinkCapture sink;
    EXPECT_EQ(Open(166), 166);
    EXPECT_EQ(Count(sink.Lines(), "OK: Unit needs calibration, Insert white sheet of paper."), c.rounds);
    EXPECT_EQ(CallCount(sim::zqn::CallLog(), "ZQNCalibrate"), c.rounds);
    // Every round closes the device before it is opened again.
    EXPECT_EQ(sim::zqn::InitCount(), 1 + c.rounds);
    // With three rounds there are four opens and three closes; the one open without a close is the
    // device in use, which the next line confirms.
    EXPECT_EQ(sim::zqn::CloseCount(), c.rounds);
    EXPECT_TRUE(sim::zqn::DeviceOpen());
    EXPECT_EQ(SorvelExit(), 0);
    EXPECT_FALSE(LT165MDllLoaded());
  }
}

TEST_F(SorvelInitTest, LT165MOpenFailures) {
  sim::si::SetModel(166);
  sim::zqn::SetInitFails(true);
  EXPECT_EQ(Open(166), -125);
  EXPECT_FALSE(LT165MDllLoaded());
  sim::zqn::SetInitFails(false);
  // Only the 150 library is present, so the ZQN library cannot be found: -645. The next setup has
  // a file that is not a library, which gives -5.
  UseLibraries({150});
  EXPECT_EQ(Open(166), -645);
  UseLibraries({}, {166});
  EXPECT_EQ(Open(166), -5);
  EXPECT_EQ(GetScannerState().iApiInitialized.load(), 0);
}

TEST_F(SorvelInitTest, ExitFailures) {
  // The SI close fails: -100, the library released all the same.
  sim::si::SetModel(150);
  ASSERT_EQ(Open(150), 150);
  // Whatever code the SI close fails with, SorvelExit answers -100.
  sim::si::FailCall("SI_CloseInterface", 18, 1);
  EXPECT_EQ(SorvelExit(), -100);
  EXPECT_FALSE(AnyResident());
  // The first exit cleared the initialized flag despite its failure, so this -100 comes from the
  // check at the top of SorvelExit.
  EXPECT_EQ(SorvelExit(), -100);

  // The LT165M close fails: translated without opening the device again.
  sim::si::SetModel(166);
  ASSERT_EQ(Open(166), 166);
  const int32_t inits = sim::zqn::InitCount();
  sim::zqn::FailCall("ZQNDeviceClose", -8, 1);
  EXPECT_EQ(SorvelExit(), -100);
  // An unchanged count shows that translating the close failure did not open the device again.
  EXPECT_EQ(sim::zqn::InitCount(), inits);
  EXPECT_FALSE(AnyResident());
  EXPECT_EQ(GetScannerState().iApiInitialized.load(), 0);
}

// A reconnect that fails leaves the back end closed: later calls answer
// "not connected" and call through no empty slot.
TEST_F(SorvelInitTest, FailedLT165MReconnect) {
  Attach(166);
  ASSERT_EQ(VEXAInit(), 1);
  sim::zqn::SetInitFails(true);
  // The failed status call leads to a reconnect, and since opening fails as well, the library is
  // released and the initialized flag drops to 0.
  sim::zqn::FailCall("ZQNDeviceStatus", -6, 1);
  EXPECT_EQ(VEXAStatus(), -222);
  EXPECT_FALSE(LT165MDllLoaded());
  EXPECT_EQ(GetScannerState().iApiInitialized.load(), 0);
  sim::zqn::SetInitFails(false);
  EXPECT_EQ(VEXAStatus(), -619);  // and the reconnect it runs opens again
  EXPECT_TRUE(LT165MDllLoaded());
  sim::zqn::SetInitFails(true);
  // The same path through another entry point: the eject returns its own translated code first,
  // and the next call finds the back end closed.
  sim::zqn::FailCall("ZQNMoveScannerLines", -10, 1);
  EXPECT_EQ(SorvelEject(), -207);
  EXPECT_FALSE(LT165MDllLoaded());
  EXPECT_EQ(SorvelEject(), -619);
  EXPECT_EQ(VEXAExit(), -100);
}

TEST_F(SorvelInitTest, SerialNumber) {
  const std::string long_text(200, 'Q');
  const struct {
    const char* what;
    const char* usb;
    const char* old;  // nullptr: no property 227
    int32_t want;
    std::string text;
  } cases[] = {
      {"USB serial of 12", "OVX123456789", "OLD", 0, "OVX123456789"},
      {"USB serial of 9 and an old one", "OVX123456", "OLD227", 0, "OLD227"},
      {"USB serial of 9 alone", "OVX123456", nullptr, 0, "OVX123456"},
      {"neither", "", nullptr, -126, "NO OVX SN"},
      {"a long old text is cut to 50", "", long_text.c_str(), 0, long_text.substr(0, 50)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Attach(150, 0, c.usb);
    if (c.old) sim::si::SetSerialText(c.old);
    else sim::si::RemoveProperty(227);
    ASSERT_EQ(VEXAInit(), 1);
    // Eight spare bytes filled with '#' lie behind the buffer the API expects. The byte at
    // VEXA_SERIAL_SIZE must keep its '#', even for the text of 200 characters.
    char serial[VEXA_SERIAL_SIZE + 8];
    std::fill(std::begin(serial), std::end(serial), '#');
    // The counters start at 5, so a 0 afterwards proves that the call wrote them.
    int32_t documents = 5, run_time = 5;
    EXPECT_EQ(VEXAGetScannerSerialNumber(serial, &documents, &run_time), c.want);
    EXPECT_EQ(std::string(serial), c.text);
    EXPECT_EQ(serial[VEXA_SERIAL_SIZE], '#');
    EXPECT_EQ(documents, 0);
    EXPECT_EQ(run_time, 0);
    EXPECT_EQ(VEXAExit(), 0);
  }
}

TEST_F(SorvelInitTest, LT165MSerialNumber) {
  Attach(166);
  ASSERT_EQ(VEXAInit(), 1);
  char serial[VEXA_SERIAL_SIZE];
  int32_t documents = 5, run_time = 5;
  // The LT165M passes on the result of ZQNDeviceSN, here 10 for a serial of ten characters, and
  // not the 0 of the SI family.
  EXPECT_EQ(VEXAGetScannerSerialNumber(serial, &documents, &run_time), 10);
  EXPECT_STREQ(serial, "ZQN0001650");
  EXPECT_EQ(VEXAExit(), 0);
}

}  // namespace
}  // namespace vexa
