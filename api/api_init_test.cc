#include "api/api_init.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv610_init.h"
#include "device/qv6/qv6_config.h"
#include "device/qv6/qv6_state.h"
#include "device/qv6/qv6dll.h"
#include "platform/clock.h"
#include "platform/testing/test_env.h"
#include "services/monitor.h"
#include "services/statistics.h"
#include "sim/qv6/qv6sim.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using testing_env::EnvGuard;

namespace fs = std::filesystem;
using testing_support::ParamStateReset;
using testing_support::SinkCapture;
using testing_support::TempDirEnv;

// A process as at start, with a simulated scanner on a fake USB tree of its
// own and no settings file.
class ApiInit : public ::testing::Test {
 protected:
  void SetUp() override {
    usb_ = std::make_unique<EnvGuard>("VEXA_USB_ROOT", tmp_.path() + "/usb");
    win_ = std::make_unique<EnvGuard>("VEXA_WINDIR", tmp_.path());
    model_env_ = std::make_unique<EnvGuard>("VEXA_SIM_MODEL", "");
    fs::create_directories(tmp_.path() + "/usb");
    Fresh();
    platform::SetClockSpeed(100);
  }
  void TearDown() override {
    internal::SetStatisticsFaults({});
    if (GetScannerState().iApiInitialized.load()) VEXAExit();
    sim::qv6::Reset();
    platform::SetClockSpeed(1);
    Fresh();
  }
  // Everything back as in a new process.
  void Fresh() {
    { ParamStateReset reset; }
    internal::ResetApiInit();
    internal::ResetStatistics();
    ResetIdentification();
    GetQv6IdentState().iDualMICR.store(0);
    GetQv6InitState().iInitStatus.store(0);
    GetQv6InitState().iConnectedOnce.store(0);
    sim::qv6::Reset();
    sim::qv6::FollowPlatformClock();
    funcQV810SetString(135, "NOINI");
  }
  void Attach(int32_t model) {
    ASSERT_TRUE(sim::qv6::WriteUsbTree(tmp_.path() + "/usb", model));
    sim::qv6::SetModel(model);
  }
  // A main settings file with these lines in [ACQ. SETUP].
  void Settings(const std::string& lines) {
    const std::string ini = tmp_.path() + "/vexascan.ini";
    std::ofstream(ini) << "[ACQ. SETUP]\r\n" << lines;
    funcQV810SetString(135, ini.c_str());
  }
  static std::vector<int32_t> DeviceCalls() {
    std::vector<int32_t> out;
    for (int32_t o : sim::qv6::CallOrdinals())
      if (o != 6 && o != 2 && o != 1) out.push_back(o);
    return out;
  }
  // True when want occurs in calls in this order (other calls between).
  static bool InOrder(const std::vector<int32_t>& calls, const std::vector<int32_t>& want) {
    size_t i = 0;
    for (int32_t c : calls)
      if (i < want.size() && c == want[i]) ++i;
    return i == want.size();
  }
  TempDirEnv tmp_;
  std::unique_ptr<EnvGuard> usb_, win_, model_env_;
};

TEST_F(ApiInit, OpensEverySimulatedFirstGenerationModel) {
  const struct {
    int32_t model;
    const char* serial;
    bool dual;
    int32_t want_init, want_model, want_family;
    int32_t want_head, want_dual;
    bool reopened;  // "KW" decoding re-opens the QV610 and QV615
  } rows[] = {
      {15, "PK0001", false, 1, 15, 610, 0, 0, false},
      {610, "QV0001", false, 1, 610, 610, 0, 0, true},
      {615, "QV0002", false, 1, 615, 610, 0, 0, true},
      {618, "QV0003", false, 1, 618, 610, 0, 0, false},
      {620, "QV0004", false, 1, 620, 610, 0, 0, false},
      {630, "QV0005", false, 1, 630, 610, 0, 0, false},
      {640, "AB3-0006", true, 1, 640, 610, 3, 1, false},
      {640, "AB0-0007", false, 1, 640, 610, 0, 0, false},
      {840, "QV0008", false, 1, 840, 610, 0, 0, false},
      {3600, "HN0009", false, 1, 3600, 610, 0, 0, false},
      // No identification row names the QV655: its type query reports -5
      // on every try, so it cannot be opened and the model stays generic.
      {655, "AB2-0010", false, -5, 610, 610, 0, 0, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.serial);
    Fresh();
    platform::SetClockSpeed(r.model == 655 ? 5000 : 100);
    Attach(r.model);
    sim::qv6::SetSerialNumber(r.serial);
    sim::qv6::SetDualMicr(r.dual);
    EXPECT_EQ(VEXAInit(), r.want_init);
    EXPECT_EQ(CurrentScannerModel(), r.want_model);
    if (r.want_init < 0) {
      EXPECT_EQ(GetScannerState().iApiInitialized.load(), 0);
      EXPECT_EQ(ApiSerialNumberText(), "");
      continue;
    }
    EXPECT_EQ(CurrentScannerType(), r.want_family);
    EXPECT_EQ(VEXAGetParam(167), r.want_model);
    EXPECT_EQ(GetScannerState().iApiInitialized.load(), 1);
    EXPECT_EQ(ApiSerialNumberText(), r.serial);
    EXPECT_EQ(GetQv6IdentState().iPrintHeadNumber.load(), r.want_head);
    EXPECT_EQ(GetQv6IdentState().iDualMICR.load(), r.want_dual);

    // Driver set-up, open, identification try, then the settings send, the
    // status query and the identification of the model.
    std::vector<int32_t> calls = DeviceCalls();
    EXPECT_TRUE(InOrder(calls, {43, 3, 7, 44, 7})) << ::testing::PrintToString(calls);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), 3), r.reopened ? 2 : 1) << ::testing::PrintToString(calls);

    // The serial number comes from the cache now: no device call.
    sim::qv6::ClearCallLog();
    char serial[VEXA_SERIAL_SIZE] = {};
    int32_t documents = 0, run_time = 0;
    int32_t got = VEXAGetScannerSerialNumber(serial, &documents, &run_time);
    if (r.model == 615 || r.model == 3600) {
      EXPECT_EQ(got, -605);  // no serial-number service named for these models
    } else {
      EXPECT_EQ(got, 610);
      EXPECT_STREQ(serial, r.serial);
      EXPECT_EQ(run_time, 3600);
    }
    const std::vector<int32_t> ordinals = sim::qv6::CallOrdinals();
    EXPECT_EQ(std::count(ordinals.begin(), ordinals.end(), 7), 0);

    sim::qv6::ClearCallLog();
    EXPECT_EQ(VEXAExit(), 0);
    calls = DeviceCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), 4);  // the connection closes last
    EXPECT_EQ(GetScannerState().iApiInitialized.load(), 0);
    EXPECT_FALSE(sim::qv6::Connected());
  }
}

TEST_F(ApiInit, SecondInitIsRefusedUntilExit) {
  Attach(610);
  EXPECT_EQ(VEXAInit(), 1);
  EXPECT_EQ(VEXAInit(), -114);
  EXPECT_EQ(VEXAExit(), 0);
  EXPECT_EQ(VEXAExit(), -100);
  EXPECT_EQ(VEXAInit(), 1);
}

TEST_F(ApiInit, NoScannerOnTheBus) {
  SinkCapture sink;
  SetLogLevel(2);
  EXPECT_EQ(VEXAInit(), -125);
  EXPECT_TRUE(sink.Contains("iGetAvailScanner  0, iOVXProductVID 0, iOVXProductPID 0"));
  EXPECT_TRUE(sim::qv6::CallLog().empty() || !InOrder(DeviceCalls(), {3}));

  // An unknown device of the maker is no scanner either.
  ASSERT_TRUE(sim::qv6::WriteUsbDevice(tmp_.path() + "/usb", "usb1", 0x1d6b, 2, 9, "480"));
  ASSERT_TRUE(sim::qv6::WriteUsbDevice(tmp_.path() + "/usb", "1-1", 0x2F4E, 0x7777, 0, "480"));
  sink.Clear();
  EXPECT_EQ(VEXAInit(), -125);
  EXPECT_TRUE(sink.Contains("iGetAvailScanner  1, iOVXProductVID 2f4e, iOVXProductPID 7777"));
}

TEST_F(ApiInit, MissingSettingsFile) {
  Attach(610);
  funcQV810SetString(135, (tmp_.path() + "/none/vexascan.ini").c_str());
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
  int32_t r = VEXAInit();
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(r, -557);
}

TEST_F(ApiInit, NeverConnectingScannerEndsInMinus615Quickly) {
  Attach(610);
  sim::qv6::SetNeverConnect(true);
  platform::SetClockSpeed(2000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(VEXAInit(), -615);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(GetScannerState().iApiInitialized.load(), 0);
  EXPECT_FALSE(sim::qv6::Connected());
}

TEST_F(ApiInit, JamAtOpenStillInitialises) {
  const struct {
    uint32_t error;
    int32_t want;
  } cases[] = {{0x80, 1}, {0x40, 1}, {0x4, -607}};
  for (const auto& c : cases) {
    Fresh();
    Attach(610);
    VEXASetParam(7, 1);
    sim::qv6::SetErrorBitsAtOpen(c.error);
    EXPECT_EQ(VEXAInit(), c.want) << c.error;
    if (c.want < 0) {
      EXPECT_EQ(CurrentScannerType(), -125);
    } else {
      EXPECT_EQ(VEXAExit(), 0);
    }
  }
}

TEST_F(ApiInit, CoverOpenAtOpenStillInitialises) {
  // The QV840 reports its open cover with a document at the feeder as -219
  // once it is the known model, as on a second initialisation.
  Attach(840);
  ASSERT_EQ(VEXAInit(), 1);
  ASSERT_EQ(VEXAExit(), 0);
  ASSERT_EQ(CurrentScannerModel(), 840);
  sim::qv6::SetStatusBitsAtOpen(0x1000);
  SinkCapture sink;
  SetLogLevel(2);
  EXPECT_EQ(VEXAInit(), 1);
  EXPECT_TRUE(sink.Contains("VexaStatus -219"));
  EXPECT_EQ(CurrentScannerType(), 610);
  EXPECT_EQ(VEXAStatus(), -219);  // the cover is still open
}

TEST_F(ApiInit, TypeQueriesAfterTheOpenTryFiveTimes) {
  const int32_t failure = funcQV6ConvertKWStatus(QV6_ERR_NOT_CONNECTED);
  const struct {
    int32_t failures;  // type queries refused after the open's own identification
    int32_t want;
  } cases[] = {{4, 1}, {5, failure}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    Fresh();
    Attach(620);
    sim::qv6::FailCallAfter(7, QV6_ERR_NOT_CONNECTED, 1, c.failures);
    EXPECT_EQ(VEXAInit(), c.want);
    const std::vector<int32_t> calls = DeviceCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), 3), 1);  // no second open: no fallback
    if (c.want < 0) {
      // All five failed: the device is closed again and the last failure returned.
      EXPECT_EQ(std::count(calls.begin(), calls.end(), 7), 6);
      EXPECT_EQ(calls.back(), 4);
      EXPECT_FALSE(sim::qv6::Connected());
      EXPECT_EQ(GetScannerState().iApiInitialized.load(), 0);
      EXPECT_EQ(GetScannerState().iCurrentScannerModel.load(), -5);
    } else {
      EXPECT_TRUE(sim::qv6::Connected());
      EXPECT_EQ(VEXAGetParam(167), 620);
      EXPECT_EQ(VEXAExit(), 0);
    }
  }
}

TEST_F(ApiInit, MicrFontZeroReopensUnlessTheSettingsNameE13B) {
  const struct {
    const char* name;
    const char* method;    // string parameter 159
    const char* settings;  // nullptr: "NOINI"
    int32_t opens;
    int32_t want_font;     // parameter 2 after the settings read
    const char* want_method;
  } cases[] = {
      {"no settings file: E13B", "KW", nullptr, 1, 1, "KW"},
      {"E13B", "KW", "MICR: font=1\r\n", 1, 1, "KW"},
      {"E13B, second key", "KW", "MICR: Font=1\r\n", 1, 1, "KW"},
      {"E13B, older section", "KW", "[Setup]\r\nMICR: Font=1\r\n", 1, 1, "KW"},
      {"CMC7", "KW", "MICR: font=0\r\n", 2, 0, "KW"},
      {"automatic", "KWX", "MICR: font=2\r\n", 2, 2, "KW"},
      {"the device's own code line", "XX", "MICR: font=0\r\n", 1, 0, "XX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Attach(620);  // no re-open for the model itself
    if (c.settings) Settings(c.settings);
    funcQV810SetString(159, c.method);
    funcQV810SetParam(2, 0);
    EXPECT_EQ(VEXAInit(), 1);
    const std::vector<int32_t> calls = DeviceCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), 3), c.opens) << ::testing::PrintToString(calls);
    EXPECT_EQ(VEXAGetParam(2), c.want_font);
    EXPECT_STREQ(VEXAGetParamString(159), c.want_method);
    EXPECT_EQ(VEXAExit(), 0);
  }
}

TEST_F(ApiInit, FailedOpenFallsBackToOneMoreFirstGenerationOpen) {
  const int32_t refused = funcQV6ConvertKWStatus(QV6_ERR_NO_RESOURCE);
  const struct {
    const char* name;
    int32_t model;
    int32_t failed_opens;
    int32_t font;  // parameter 2 before the initialisation
    int32_t want;
    int32_t opens;
  } cases[] = {
      {"one more open", 620, 1, 1, 1, 2},
      // Without a MICR font the fallback closes and opens again, not reading the font.
      {"no MICR font", 620, 1, 0, 1, 3},
      {"QV610 re-opened for KW", 610, 1, 1, 1, 3},
      {"the second open fails too", 620, 2, 1, refused, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Attach(c.model);
    sim::qv6::FailCall(3, QV6_ERR_NO_RESOURCE, c.failed_opens);
    funcQV810SetParam(2, c.font);
    SinkCapture sink;
    SetLogLevel(2);
    EXPECT_EQ(VEXAInit(), c.want);
    const std::vector<int32_t> calls = DeviceCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), 3), c.opens) << ::testing::PrintToString(calls);
    // The probe of the older models finds nothing without an open family.
    const std::vector<std::string> want_lines = {"After funcQV610Init",        "After funcGetSCSIInfo -125",
                                                 "UnknownScanner Type",        "funcGetSCSIInfo(3,7) => -125",
                                                 "Before funcVEXASetAdapterTarget", "After funcGetSCSIInfo",
                                                 "Mid iScannerType -125"};
    size_t i = 0;
    for (const std::string& line : sink.Lines())
      if (i < want_lines.size() && line.find(want_lines[i]) != std::string::npos) ++i;
    EXPECT_EQ(i, want_lines.size()) << "missing or out of order: " << (i < want_lines.size() ? want_lines[i] : "");
    EXPECT_FALSE(sink.Contains("funcGetSCSIInfo(4,0)"));  // four adapters by default
    if (c.want < 0) {
      EXPECT_EQ(GetScannerState().iApiInitialized.load(), 0);
      continue;
    }
    EXPECT_EQ(CurrentScannerType(), 610);
    EXPECT_EQ(VEXAGetParam(167), c.model);
    EXPECT_EQ(ApiSerialNumberText(), "SN1000042");
    EXPECT_EQ(GetScannerState().iApiInitialized.load(), 1);
    // The fallback leaves out the version check.
    EXPECT_FALSE(sink.Contains("FW and DLL as Expected"));
    EXPECT_EQ(VEXAExit(), 0);
  }
}

TEST_F(ApiInit, RefusedRegistrationFallsBackToAFreshOpen) {
  // The HN3600's first open records the refused document event as its result;
  // the fallback then opens again and succeeds.
  Attach(3600);
  sim::qv6::FailCall(65, QV6_ERR_NOT_SUPPORTED, 1);
  EXPECT_EQ(VEXAInit(), 1);
  const std::vector<int32_t> calls = DeviceCalls();
  EXPECT_TRUE(InOrder(calls, {43, 3, 65, 4, 43, 3, 65})) << ::testing::PrintToString(calls);
  EXPECT_TRUE(sim::qv6::Connected());
  EXPECT_EQ(VEXAGetParam(167), 3600);
}

TEST_F(ApiInit, ExitDisablesAnHN3600ThatIsScanning) {
  const struct {
    int32_t model;
    bool scanning;
    bool disabled;
  } cases[] = {{3600, true, true}, {3600, false, false}, {840, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.model) + (c.scanning ? " scanning" : ""));
    Fresh();
    Attach(c.model);
    sim::qv6::SetDeck({});
    ASSERT_EQ(VEXAInit(), 1);
    if (c.scanning) {
      ASSERT_EQ(QV6EnableScan(GetQv6State().dwDevice.load()), 1);
    }
    SinkCapture sink;
    SetLogLevel(1);
    sim::qv6::ClearCallLog();
    EXPECT_EQ(VEXAExit(), 0);
    EXPECT_EQ(sink.Contains("before funcQV610Disable()"), c.disabled);
    const std::vector<int32_t> calls = DeviceCalls();
    EXPECT_EQ(InOrder(calls, {9, 4}), c.disabled) << ::testing::PrintToString(calls);
  }
}

TEST_F(ApiInit, ReadConfigHandsThePrintStringToThePrintSetUp) {
  const struct {
    const char* name;
    const char* settings;
    const char* handed;  // the text the print set-up logs
    int32_t want_33;     // "Print file:" after the re-read
  } cases[] = {
      {"text with the bitmap on", "Print file:=1\r\nPrint string:=ENDORSE\r\n", "ENDORSE", 0},
      {"the older key when the first is empty",
       "Print file:=1\r\nPrint string:=\r\n[Setup]\r\nPrint string:=BANK\r\n", "BANK", 0},
      {"no text: the bitmap stays on", "Print file:=1\r\n", "", 1},
      {"text with the bitmap off", "Print file:=0\r\nPrint string:=X1\r\n", "X1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Attach(620);
    Settings(c.settings);
    ASSERT_EQ(VEXAInit(), 1);
    // During the initialisation the set-up refuses: the API is not yet initialised.
    const bool bitmap = std::string(c.settings).find("Print file:=1") != std::string::npos;
    EXPECT_EQ(VEXAGetParam(33), bitmap ? 1 : 0);
    SinkCapture sink;
    SetLogLevel(1);
    EXPECT_EQ(VEXAReadConfig(nullptr), 2);
    EXPECT_TRUE(sink.Contains(std::string("funcQV810SetPrint(34,0,") + c.handed + ")"));
    EXPECT_EQ(VEXAGetParam(33), c.want_33);
    EXPECT_EQ(VEXAExit(), 0);
  }
}

TEST_F(ApiInit, SmallEntriesWithoutFurtherEffect) {
  const struct {
    int32_t value, want;
  } flags[] = {{1, 1}, {0, 0}, {2, 0}, {-1, 0}};
  for (const auto& f : flags) {
    EXPECT_EQ(funcApiSetFlag(f.value), f.want) << f.value;
    EXPECT_EQ(GetApiState().iApiFlag.load(), f.want) << f.value;
  }
  EXPECT_EQ(funcApiAnswerOne(), 1);
  EXPECT_EQ(funcApiCheckScannerInfo(), -100);  // not initialised

  Attach(610);
  ASSERT_EQ(VEXAInit(), 1);
  SinkCapture sink;
  SetLogLevel(1);
  sim::qv6::ClearCallLog();
  EXPECT_EQ(funcApiCheckScannerInfo(), 1);
  EXPECT_TRUE(sink.Contains("VEXAGetScannerInfo"));
  EXPECT_TRUE(InOrder(DeviceCalls(), {7}));  // the identification was read
  // The flag is cleared by the exit.
  EXPECT_EQ(funcApiSetFlag(1), 1);
  EXPECT_EQ(VEXAExit(), 0);
  EXPECT_EQ(GetApiState().iApiFlag.load(), 0);
}

// The path of the statistics file of the identified first-generation
// scanner.
std::string StatisticsPathNow() {
  std::string path;
  EXPECT_TRUE(StatisticsFilePath(CurrentScannerType(), &path));
  return path;
}

TEST_F(ApiInit, StatisticsFileIsMadeForTheIdentifiedSerial) {
  Attach(620);
  sim::qv6::SetSerialNumber("QV620-77");
  Settings("Statistics=1\r\n");
  ASSERT_EQ(VEXAInit(), 1);
  const std::string path = StatisticsPathNow();
  EXPECT_EQ(path, tmp_.path() + "/QV620-77.OVX");
  EXPECT_EQ(fs::file_size(path), 7987u);
  EXPECT_TRUE(internal::GetStatisticsSnapshot().opened);
  EXPECT_EQ(VEXAExit(), 0);
  EXPECT_FALSE(internal::GetStatisticsSnapshot().opened);
}

// Every failure of the open is VEXAInit's result, and the scanner is not
// marked initialised.
TEST_F(ApiInit, StatisticsOpenFailureIsReturned) {
  Attach(620);
  sim::qv6::SetSerialNumber("QV620-78");
  Settings("Statistics=1\r\n");
  const std::string path = tmp_.path() + "/QV620-78.OVX";
  // A file shorter than one record is refused and kept as it is.
  ASSERT_TRUE(testing_env::WriteText(path, std::string(1779, '\0')));
  EXPECT_EQ(VEXAInit(), -708);
  EXPECT_EQ(GetScannerState().iApiInitialized.load(), 0);
  EXPECT_EQ(testing_env::ReadText(path), std::string(1779, '\0'));
  fs::remove(path);
  // A write that comes short leaves no file behind.
  Fresh();
  Attach(620);
  sim::qv6::SetSerialNumber("QV620-78");
  Settings("Statistics=1\r\n");
  internal::SetStatisticsFaults({100, false});
  EXPECT_EQ(VEXAInit(), -709);
  EXPECT_EQ(GetScannerState().iApiInitialized.load(), 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(ApiInit, FailedStatisticsSaveKeepsEverythingOpenForARetry) {
  Attach(620);
  Settings("Statistics=1\r\n");
  EXPECT_EQ(VEXAInit(), 1);
  const std::string path = StatisticsPathNow();
  const std::string made = testing_env::ReadText(path);
  ASSERT_EQ(made.size(), 7987u);
  SetLogFileSwitch(1);
  LogMessage("before exit");
  ASSERT_GE(GetLogState().fd, 0);
  // The file removed before the exit.
  fs::remove(path);
  EXPECT_EQ(VEXAExit(), -707);
  EXPECT_EQ(GetScannerState().iApiInitialized.load(), 1);
  EXPECT_TRUE(sim::qv6::Connected());
  EXPECT_GE(GetLogState().fd, 0);  // the log file stays open
  EXPECT_EQ(tmp_.Read("vexaapi.log").find("TavikExit"), std::string::npos);  // the monitoring layer stays up
  // A short write.
  ASSERT_TRUE(testing_env::WriteText(path, made));
  internal::SetStatisticsFaults({3000, false});
  EXPECT_EQ(VEXAExit(), -709);
  EXPECT_EQ(testing_env::ReadText(path), made);
  EXPECT_EQ(GetScannerState().iApiInitialized.load(), 1);
  EXPECT_EQ(tmp_.Read("vexaapi.log").find("TavikExit"), std::string::npos);

  internal::SetStatisticsFaults({});
  EXPECT_EQ(VEXAExit(), 0);
  EXPECT_FALSE(sim::qv6::Connected());
  EXPECT_EQ(GetLogState().fd, -1);  // "EXIT" closed it
  const std::string log = tmp_.Read("vexaapi.log");
  EXPECT_NE(log.find("VEXAExit -- done\r\nEXIT\r\n"), std::string::npos) << log;
  // The monitoring layer was shut down once, by the exit that went through.
  size_t exits = 0;
  for (size_t at = log.find("TavikExit Done"); at != std::string::npos; at = log.find("TavikExit Done", at + 1)) ++exits;
  EXPECT_EQ(exits, 1u) << log;
  SetLogFileSwitch(0);
  // The run went into slot 0 (its InitTime at record offset 1779).
  const std::string saved = testing_env::ReadText(path);
  ASSERT_EQ(saved.size(), 7987u);
  EXPECT_NE(saved[1779], '\0');
  EXPECT_EQ(saved[3331], '\0');
}

// Statistics turned on after the initialisation: the file was never opened,
// so the exit stores nothing and closes the scanner.
TEST_F(ApiInit, StatisticsSetAfterInitLeavesTheExitAlone) {
  Attach(620);
  ASSERT_EQ(VEXAInit(), 1);
  const std::string path = StatisticsPathNow();
  VEXASetParam(134, 1);
  EXPECT_EQ(VEXAExit(), 0);
  EXPECT_FALSE(sim::qv6::Connected());
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(ApiInit, ExitOrderWithTheQv840Sorter) {
  Attach(840);
  ASSERT_EQ(VEXAInit(), 1);
  ASSERT_EQ(CurrentScannerModel(), 840);
  VEXASetParam(32, 1);
  VEXASetParam(49, 1);
  ASSERT_EQ(VEXAGetParam(32), 1);
  ASSERT_EQ(VEXAGetParam(49), 1);
  SinkCapture sink;
  SetLogLevel(2);
  sim::qv6::ClearCallLog();
  EXPECT_EQ(VEXAExit(), 0);
  const std::vector<std::string> want = {"VEXAExit Called",   "Before OVXSetPocket", "after OVXSetPocket",
                                         "before OVXScanReleaseMemory", "before TavikExit()", "after TavikExit()",
                                         "before funcQV610Exit()", "QV6CloseConnection", "VEXAExit -- done"};
  size_t i = 0;
  for (const std::string& line : sink.Lines())
    if (i < want.size() && line.find(want[i]) != std::string::npos) ++i;
  EXPECT_EQ(i, want.size()) << "missing or out of order: " << (i < want.size() ? want[i] : "");
  // Pocket 0 is chosen before the connection closes.
  std::vector<int32_t> calls = DeviceCalls();
  EXPECT_TRUE(InOrder(calls, {31, 4})) << ::testing::PrintToString(calls);
  for (const auto& c : sim::qv6::CallLog()) {
    if (c.ordinal == 31) {
      EXPECT_EQ(c.args, (std::vector<int64_t>{0}));
    }
  }
}

TEST_F(ApiInit, ParameterSetAfterExitDoesNotReachAClosedDevice) {
  Attach(610);
  EXPECT_EQ(VEXAInit(), 1);
  EXPECT_EQ(VEXAExit(), 0);
  ASSERT_EQ(CurrentScannerType(), 610);  // the family is kept after exit
  GetParamStoreFlags().iCfgAutoWrite.store(1);
  sim::qv6::ClearCallLog();
  // A device-configuration parameter: answered with an error, no crash.
  int32_t r = VEXASetParam(6, 3);
  EXPECT_NE(r, 1);
  VEXASetParam(193, 120);
  // The calls reached the library, which refused them all.
  EXPECT_FALSE(sim::qv6::CallLog().empty());
  for (const auto& c : sim::qv6::CallLog()) EXPECT_NE(c.result, 1) << c.name;  // every call refused
}

TEST_F(ApiInit, MultiLineHeadWaitsThreeSecondsUnlessSkipped) {
  SinkCapture sink;
  SetLogLevel(2);
  Attach(640);
  sim::qv6::SetSerialNumber("AB4-1");
  EXPECT_EQ(VEXAInit(), 1);
  EXPECT_EQ(VEXAGetParam(215), 4);
  EXPECT_TRUE(sink.Contains("Delay 3 Second for 4L Cartridge"));
  EXPECT_EQ(VEXAExit(), 0);

  Fresh();
  SetLogLevel(2);
  sink.Clear();
  Attach(640);
  sim::qv6::SetSerialNumber("AB4-1");
  Settings("Skip 4L Delay=1\r\n");
  EXPECT_EQ(VEXAInit(), 1);
  EXPECT_FALSE(sink.Contains("Delay 3 Second for 4L Cartridge"));
  EXPECT_EQ(VEXAExit(), 0);

  Fresh();
  SetLogLevel(2);
  sink.Clear();
  Attach(630);
  EXPECT_EQ(VEXAInit(), 1);
  EXPECT_FALSE(sink.Contains("Delay 3 Second for 4L Cartridge"));
}

TEST_F(ApiInit, FirmwareTheDeviceNeeds) {
  const std::string fw = tmp_.path() + "/fw/QV640Firmware.bin";
  fs::create_directories(tmp_.path() + "/fw");
  const struct {
    bool present;
    int32_t high_speed;  // parameter 250: a QV640 then loads no firmware
    bool want_ok;
  } cases[] = {{true, 0, true}, {false, 0, false}, {false, 1, true}};
  for (const auto& c : cases) {
    Fresh();
    fs::remove(fw);
    if (c.present) std::ofstream(fw) << "firmware";
    Attach(640);
    sim::qv6::SetFirmwareRequired(true);
    funcQV810SetString(138, fw.c_str());
    VEXASetParam(250, c.high_speed);
    int32_t r = VEXAInit();
    EXPECT_EQ(r == 1, c.want_ok) << r << " present " << c.present << " 250=" << c.high_speed;
    if (c.high_speed) {
      // The driver was set up without a firmware load.
      std::string driver;
      for (const auto& call : sim::qv6::CallLog())
        if (call.ordinal == 43) driver = call.text;
      EXPECT_NE(driver.find("FIRMW_LOAD_MODE=0"), std::string::npos) << driver;
    }
    if (r == 1) VEXAExit();
    VEXASetParam(250, 0);
  }
}

TEST_F(ApiInit, VersionCheckAtLevelTwo) {
  SinkCapture sink;
  SetLogLevel(2);
  Attach(840);
  EXPECT_EQ(VEXAInit(), 1);
  EXPECT_TRUE(sink.Contains("FW and DLL as Expected"));
  EXPECT_TRUE(sink.Contains("TavikInit => 1"));  // the monitoring agent is off by default
}

// The monitoring layer starts once the scanner is identified: its start-up
// record carries the scanner's serial number and lifetime count.
TEST_F(ApiInit, MonitoringStartUpRecordCarriesTheSerialNumber) {
  Attach(610);
  Settings("Remote Monitor Log=1\r\n");
  ASSERT_EQ(VEXAInit(), 1);
  const std::string log = tmp_.Read("vexaapi.txt");
  EXPECT_EQ(log.rfind("ISN1000042|", 0), 0u) << log;
  EXPECT_NE(log.find("|610|1611|"), std::string::npos) << log;
  EXPECT_NE(log.find("|1.07|1000|\r\n"), std::string::npos) << log;
  EXPECT_EQ(VEXAExit(), 0);
  internal::ResetMonitor();
}

TEST_F(ApiInit, StatusByFamily) {
  EXPECT_EQ(VEXAStatus(), -124);  // no family
  SetCurrentScannerType(150);
  EXPECT_EQ(VEXAStatus(), -100);  // the sheet back end with no library: the scanner is not usable
  SetCurrentScannerType(-1);
  Attach(610);
  ASSERT_EQ(VEXAInit(), 1);
  EXPECT_EQ(VEXAStatus(), 1);  // the default deck waits at the feeder
  sim::qv6::SetDeck({});
  EXPECT_EQ(VEXAStatus(), 0);
}

TEST_F(ApiInit, StatusDelaySteps) {
  Attach(610);
  ASSERT_EQ(VEXAInit(), 1);
  sim::qv6::SetDeck({});
  SinkCapture sink;
  SetLogLevel(1);
  auto polls = [&] {
    auto lines = sink.Lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("VexaStatus Called") != std::string::npos; });
  };
  const struct {
    int32_t step, total;
    long want_polls;
    uint32_t min_ticks;
  } cases[] = {{5, 0, 2, 16}, {1000, 3000, 7, 3000}, {20, 50, 4, 60}};
  for (const auto& c : cases) {
    sink.Clear();
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(VEXAStatusDelay(c.step, c.total), 0);
    EXPECT_EQ(polls(), c.want_polls) << c.step << "," << c.total;
    EXPECT_GE(platform::TickCount() - start, c.min_ticks);
  }
  // A document arriving ends the wait at once.
  sim::qv6::SetDeck(sim::qv6::DefaultDeck());
  sink.Clear();
  EXPECT_EQ(VEXAStatusDelay(100, 5000), 1);
  EXPECT_EQ(polls(), 1);
}

TEST_F(ApiInit, ReadAndWriteConfig) {
  EXPECT_EQ(VEXAReadConfig(nullptr), -103);
  EXPECT_EQ(VEXAReadConfig("x.ini"), -125);
  EXPECT_EQ(VEXAWriteConfig(nullptr), -103);
  EXPECT_EQ(VEXAWriteConfig("x.ini"), -125);

  const std::string ini = tmp_.path() + "/vexascan.ini";
  std::ofstream(ini) << "[ACQ. SETUP]\r\nJPEG Quality=40\r\n";
  funcQV810SetString(135, ini.c_str());
  Attach(620);
  ASSERT_EQ(VEXAInit(), 1);
  EXPECT_EQ(VEXAGetParam(110), 40);
  // Re-reading the file named in 135 picks up a change.
  std::ofstream(ini) << "[ACQ. SETUP]\r\nJPEG Quality=55\r\n";
  EXPECT_GE(VEXAReadConfig(nullptr), 0);
  EXPECT_EQ(VEXAGetParam(110), 55);
  // A given name is cut at the first blank.
  const std::string other = tmp_.path() + "/other.ini";
  std::ofstream(other) << "[ACQ. SETUP]\r\nJPEG Quality=66\r\n";
  ASSERT_EQ(VEXASetParam(104, 0), 0);
  EXPECT_GE(VEXAReadConfig((other + " trailing words").c_str()), 0);
  EXPECT_EQ(VEXAGetParam(110), 66);
  // With "FileNamesTerminated" the whole name counts (no such file here).
  ASSERT_GE(VEXASetParam(104, 1), 0);
  std::ofstream(other) << "[ACQ. SETUP]\r\nJPEG Quality=44\r\n";
  EXPECT_GE(VEXAReadConfig((other + " trailing words").c_str()), 0);
  EXPECT_NE(VEXAGetParam(110), 44);
  EXPECT_EQ(VEXAWriteConfig("anything.ini"), 1);
}

TEST_F(ApiInit, InitPathStoresOnlyUsableArguments) {
  Attach(610);
  const std::string long_name(257, 'a');
  EXPECT_EQ(VEXAInitPath(nullptr, "", "/cfg/folder"), 1);
  EXPECT_STREQ(VEXAGetParamString(136), "/cfg/folder");
  EXPECT_STREQ(VEXAGetParamString(135), "NOINI");
  EXPECT_STREQ(VEXAGetParamString(137), "");
  VEXAExit();
  EXPECT_EQ(VEXAInitPath(long_name.c_str(), nullptr, nullptr), 1);
  EXPECT_STREQ(VEXAGetParamString(137), "");
}

TEST_F(ApiInit, StringParameters) {
  EXPECT_EQ(VEXASetParamString(159, "XX"), 0);
  EXPECT_STREQ(VEXAGetParamString(159), "XX");
  EXPECT_EQ(VEXASetParamString(159, nullptr), 0);
  EXPECT_STREQ(VEXAGetParamString(159), "");
  EXPECT_EQ(VEXAGetParamString(9999), nullptr);
  EXPECT_LT(VEXASetParamString(9999, "x"), 0);
}

TEST_F(ApiInit, FirstLineNamesTheVersionTheDateAndTheLibrary) {
  SinkCapture sink;
  SetLogLevel(1);
  Attach(610);
  const std::string line = "VEXAInit Version 1611, Date 2016:11:16 QV6DLL Version QV6 simulated device library 2.4.0";
  ASSERT_EQ(VEXAInit(), 1);
  ASSERT_FALSE(sink.Lines().empty());
  EXPECT_NE(sink.Lines().front().find(line), std::string::npos) << sink.Lines().front();
  // A refused second initialisation logs it too, before refusing.
  sink.Clear();
  EXPECT_EQ(VEXAInit(), -114);
  ASSERT_EQ(sink.Lines().size(), 1u);
  EXPECT_NE(sink.Lines().front().find(line), std::string::npos);
}

TEST(ApiVersion, DateFillsElevenBytesOfTheBuffer) {
  char date[16];
  std::memset(date, 'x', sizeof date);
  EXPECT_EQ(GetApiDate(date), 10);
  EXPECT_EQ(std::string(date, 11), std::string("2016:11:16", 11));  // with its terminator
  for (size_t i = 11; i < sizeof date; ++i) EXPECT_EQ(date[i], 'x') << i;
  EXPECT_EQ(GetApiDate(nullptr), -102);
}

TEST(MatchVersionText, LowFiveBits) {
  const struct {
    const char* text;
    const char* expected;
    int32_t want;
  } cases[] = {
      {"Qv6Dll.dll. Version  4.9.2.1", "Qv6Dll.dll. Version  4.9.2.1", 1},
      {"  qv6dll.DLL. version  4.9.2.1 (build)", "Qv6Dll.dll. Version  4.9.2.1", 1},
      {"FW version: 2.0.2.15", "FW version: 2.0.2.16", 0},
      {"FW", "FW version: 1.0.3.0", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchVersionText(c.text, c.expected), c.want) << c.text;
}

TEST(SetAdapterTarget, StoresLowBytes) {
  ParamStateReset reset;
  SetCurrentScannerType(610);
  EXPECT_EQ(funcVEXASetAdapterTarget(nullptr, 0x1203, 0x0405), 0);
  EXPECT_EQ(funcQV810GetParam(103), 3);
  EXPECT_EQ(funcQV810GetParam(102), 5);
}

}  // namespace
}  // namespace vexa
