#include "device/qv6/qv610_init.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv6_test_fixture.h"
#include "platform/testing/test_env.h"

namespace vexa {
namespace {

using testing_env::EnvGuard;

namespace fs = std::filesystem;
using testing_qv6::Qv6Backend;

class Init : public Qv6Backend {
 protected:
  void SetUp() override {
    Qv6Backend::SetUp();
    Close();
    FreeConfigText();
    sim::qv6::ClearCallLog();
    dir_ = fs::temp_directory_path() / ("qv610_init_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "win");
    usb_ = std::make_unique<EnvGuard>("VEXA_USB_ROOT", (dir_ / "usb").string());
    win_ = std::make_unique<EnvGuard>("VEXA_WINDIR", (dir_ / "win").string());
    GetQv6InitState().iInitStatus.store(0);
    GetQv6InitState().iConnectedOnce.store(0);
    ResetIdentification();
    saved_level_ = LogLevel();
    platform::SetClockSpeed(20);  // the 100 ms waits of the open and the close
  }
  void TearDown() override {
    funcQV610Exit();
    SetLogLevel(saved_level_);
    GetQv6InitState().iInitStatus.store(0);
    GetQv6InitState().iConnectedOnce.store(0);
    usb_.reset();
    win_.reset();
    fs::remove_all(dir_);
    Qv6Backend::TearDown();
  }
  // The bus shows the model; the simulator plays it.
  void Attach(int32_t model) {
    ASSERT_TRUE(sim::qv6::WriteUsbTree((dir_ / "usb").string(), model));
    sim::qv6::SetModel(model);
    SetCurrentScannerType(model == 15 ? 15 : 610);
    SetCurrentScannerModel(model);
  }
  static std::vector<sim::qv6::CallRecord> Calls(int32_t ordinal) {
    std::vector<sim::qv6::CallRecord> out;
    for (auto& c : sim::qv6::CallLog())
      if (c.ordinal == ordinal) out.push_back(c);
    return out;
  }
  static std::string DriverText() {
    auto calls = Calls(43);
    return calls.empty() ? std::string() : calls.back().text;
  }
  fs::path dir_;
  std::unique_ptr<EnvGuard> usb_, win_;
  uint32_t saved_level_ = 2;
};

TEST_F(Init, DeviceThatConnectsAtOnce) {
  Attach(620);
  EXPECT_EQ(funcQV610Init("NOINI", nullptr), 620);
  EXPECT_EQ(GetQv6InitState().iInitStatus.load(), 1);
  EXPECT_EQ(GetQv6InitState().iPollingMode.load(), 1);
  // Driver set-up, open in polling mode, six registrations, identification.
  std::vector<int32_t> calls = DeviceCalls();
  ASSERT_GE(calls.size(), 9u);
  EXPECT_EQ(std::vector<int32_t>(calls.begin(), calls.begin() + 8), (std::vector<int32_t>{43, 3, 21, 21, 21, 21, 21, 21}));
  EXPECT_NE(std::find(calls.begin() + 8, calls.end(), 7), calls.end());
  EXPECT_EQ(Calls(3).front().args, (std::vector<int64_t>{1, 0, 0}));
  std::vector<int64_t> events;
  for (auto& c : Calls(21)) events.push_back(c.args[0]);
  EXPECT_EQ(events, (std::vector<int64_t>{0, 1, 2, 6, 4, 5}));  // "KW": raw samples, not the device code line

  sim::qv6::ClearCallLog();
  EXPECT_EQ(funcQV610Exit(), 0);
  events.clear();
  for (auto& c : Calls(21)) {
    events.push_back(c.args[0]);
    EXPECT_EQ(c.args[1], 0);
  }
  EXPECT_EQ(events, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Calls(4).size(), 1u);
  EXPECT_EQ(Calls(65).size(), 0u);
  EXPECT_EQ(GetQv6State().pcConfigText, nullptr);
  EXPECT_EQ(GetQv6InitState().iInitStatus.load(), 0);
}

TEST_F(Init, ConnectionEventsFlipTheConnectedState) {
  Attach(610);
  ASSERT_EQ(funcQV610Init("NOINI", nullptr), 610);
  sim::qv6::Disconnect();
  ASSERT_TRUE(sim::qv6::WaitIdle());
  EXPECT_EQ(GetQv6InitState().iInitStatus.load(), 0);
  EXPECT_EQ(GetQv6InitState().iConnectedOnce.load(), 1);  // never cleared
  sim::qv6::Reconnect();
  ASSERT_TRUE(sim::qv6::WaitIdle());
  EXPECT_EQ(GetQv6InitState().iInitStatus.load(), 1);
}

TEST_F(Init, NoModelOnTheBus) {
  fs::create_directories(dir_ / "usb");
  EXPECT_EQ(funcQV610Init("NOINI", nullptr), -125);
  EXPECT_TRUE(Calls(43).empty());
}

TEST_F(Init, NeverConnectingDeviceGivesUpQuicklyOnTheFastClock) {
  Attach(610);
  sim::qv6::SetNeverConnect(true);
  platform::SetClockSpeed(1000);
  const auto start = std::chrono::steady_clock::now();
  const uint32_t ticks = platform::TickCount();
  EXPECT_EQ(funcQV610Init("NOINI", nullptr), -615);
  const auto real = std::chrono::steady_clock::now() - start;
  EXPECT_LT(real, std::chrono::seconds(1));
  EXPECT_GE(platform::TickCount() - ticks, (kIdentifyTries - 1) * kIdentifyRetryMs);
  // The connection is closed again, so a retry opens afresh.
  EXPECT_EQ(Calls(4).size(), 1u);
  EXPECT_EQ(GetQv6State().dwDevice.load(), 0u);
  sim::qv6::SetNeverConnect(false);
  EXPECT_EQ(funcQV610Init("NOINI", nullptr), 610);
}

TEST_F(Init, NoIniKeepsLoadModesAndWritesThem) {
  Attach(610);
  SetStored(201, 2);  // the trigger value: read from the settings unless "NOINI"
  SetStored(203, 5);  // not the trigger: written as it is
  SetStored(202, 1);
  ASSERT_GE(funcQV610Init("NOINI", nullptr), 0);
  const std::string text = DriverText();
  EXPECT_NE(text.find("FIRMW_LOAD_MODE=2"), std::string::npos) << text;
  EXPECT_NE(text.find("DIAG_DIALOG_MODE=5"), std::string::npos) << text;
  EXPECT_NE(text.find("FILE_WRITE_ALLOWED=1"), std::string::npos) << text;
}

TEST_F(Init, LoadModeAtItsTriggerIsReadFromTheSettingsFile) {
  Attach(610);
  const std::string ini = (dir_ / "vexascan.ini").string();
  std::ofstream(ini) << "[ACQ. SETUP]\r\nFIRMW_LOAD_MODE=0\r\nDIAG_DIALOG_MODE=3\r\n";
  SetStored(201, 2);
  SetStored(203, 6);
  ASSERT_GE(funcQV610Init(ini.c_str(), nullptr), 0);
  EXPECT_EQ(funcQV810GetParam(201), 0);
  EXPECT_EQ(funcQV810GetParam(203), 3);
  const std::string text = DriverText();
  EXPECT_NE(text.find("FIRMW_LOAD_MODE=0"), std::string::npos) << text;
  EXPECT_NE(text.find("DIAG_DIALOG_MODE=3"), std::string::npos) << text;
}

TEST_F(Init, NoFirmwareAnywhereTakesTheProgramFolder) {
  Attach(610);
  funcQV810SetString(138, "/nonexistent/fw/QV640Firmware.bin");
  ASSERT_GE(funcQV610Init("NOINI", nullptr), 0);
  const std::string text = DriverText();
  const std::string exe_folder = fs::canonical("/proc/self/exe").parent_path().string();
  EXPECT_EQ(text.find("/nonexistent/fw/"), std::string::npos) << text;
  EXPECT_NE(text.find(exe_folder + "/"), std::string::npos) << text;
  // The table's own package row, written later, replaces the first value.
  EXPECT_NE(text.find("PACK_FW_FILENAME=" + exe_folder + "/OVXFIRMWARE.BIN"), std::string::npos) << text;
  funcQV810SetString(138, "");
}

TEST_F(Init, FirmwareThatOpensIsKept) {
  Attach(610);
  fs::create_directories(dir_ / "fw");
  std::ofstream((dir_ / "fw" / "QV640Firmware.bin").string()) << "fw";
  funcQV810SetString(138, (dir_ / "fw" / "QV640Firmware.bin").string().c_str());
  ASSERT_GE(funcQV610Init("NOINI", nullptr), 0);
  EXPECT_NE(DriverText().find((dir_ / "fw").string() + "/"), std::string::npos) << DriverText();
  funcQV810SetString(138, "");
}

TEST_F(Init, HN3600RegistersDocumentEventsAndEjectsALeftDocument) {
  Attach(3600);
  SetStored(160, 0);
  EXPECT_GE(funcQV610Init("NOINI", nullptr), 0);
  std::vector<int64_t> doc_events;
  for (auto& c : Calls(65)) doc_events.push_back(c.args[0]);
  EXPECT_EQ(doc_events, (std::vector<int64_t>{7, 8, 9, 11}));
  ASSERT_EQ(Calls(21).size(), 1u);
  EXPECT_EQ(Calls(21)[0].args[0], 2);
  EXPECT_EQ(funcQV810GetParam(313), 1);  // one document per enable without batch scanning
  EXPECT_EQ(GetQv6InitState().iInitStatus.load(), 1);
  EXPECT_EQ(Calls(18).size(), 0u);  // nothing left in the track: no eject

  SetCurrentScannerModel(3600);
  sim::qv6::ClearCallLog();
  EXPECT_EQ(funcQV610Exit(), 0);
  doc_events.clear();
  for (auto& c : Calls(65)) doc_events.push_back(c.args[0]);
  EXPECT_EQ(doc_events, (std::vector<int64_t>{7, 8, 9, 11}));
  EXPECT_EQ(Calls(21).size(), 7u);
}

TEST_F(Init, DeviceNeverOnLineIsClosedOnTheFinalCheck) {
  Attach(3600);
  SetLogLevel(1);  // the HN3600 road then starts from a result of 0
  platform::SetClockSpeed(2000);
  sim::qv6::FailStatusFor(40000, true);  // reads succeed with both words 0: never on line
  EXPECT_EQ(funcQV610Init("NOINI", nullptr), -125);
  EXPECT_EQ(Calls(4).size(), 1u);
  EXPECT_EQ(Calls(65).size(), 8u);  // four document events registered, then removed
  EXPECT_EQ(GetQv6State().dwDevice.load(), 0u);
  EXPECT_FALSE(sim::qv6::Connected());
  // A retry opens one new connection and succeeds.
  platform::Sleep(40000);
  EXPECT_GE(funcQV610Init("NOINI", nullptr), 0);
}

TEST_F(Init, HN3600FailedOpenReturnsTheLibraryErrorAtOnce) {
  Attach(3600);
  sim::qv6::FailCall(3, QV6_ERR_NO_RESOURCE, 1);  // QV6OpenConnection
  const uint32_t ticks = platform::TickCount();
  EXPECT_EQ(funcQV610Init("NOINI", nullptr), funcQV6ConvertKWStatus(QV6_ERR_NO_RESOURCE));
  EXPECT_LT(platform::TickCount() - ticks, kConnectWaitMs);  // no connection wait
  EXPECT_TRUE(Calls(65).empty());                             // nothing registered on a zero handle
  EXPECT_EQ(GetQv6State().dwDevice.load(), 0u);
  EXPECT_GE(funcQV610Init("NOINI", nullptr), 0);  // the retry opens
}

TEST_F(Init, RunMode) {
  Attach(630);
  ASSERT_GE(funcQV610Init("NOINI", nullptr), 0);
  EXPECT_EQ(funcQV610SetRunMode(2), -102);
  SetCurrentScannerModel(610);
  EXPECT_EQ(funcQV610SetRunMode(1), -552);
  SetCurrentScannerModel(630);
  Qv6State& st = GetQv6State();
  st.iScanEarly1.store(3);
  st.iScanEarly2.store(4);
  st.iCheckAvailable.store(1);
  st.iPhotoSync.store(1);
  st.iMICRPending.store(2);
  EXPECT_EQ(funcQV610SetRunMode(1), 1);
  EXPECT_EQ(st.iScanEarly1.load(), 3);
  EXPECT_EQ(funcQV610SetRunMode(0), 1);
  EXPECT_EQ(st.iScanEarly1.load() + st.iScanEarly2.load() + st.iCheckAvailable.load() + st.iPhotoSync.load() +
                st.iMICRPending.load(),
            0);
  ASSERT_EQ(Calls(35).size(), 2u);
  EXPECT_EQ(Calls(35)[1].args, (std::vector<int64_t>{0}));
}

TEST_F(Init, Pk15ScanBoxNeedsDoorAndProductText) {
  Attach(15);
  ASSERT_GE(funcQV610Init("NOINI", nullptr), 0);
  SetCurrentScannerModel(15);
  GetQv6InitState().iPK15ScanBox.store(1);
  funcPK15CheckScanBox();
  EXPECT_EQ(GetQv6InitState().iPK15ScanBox.load(), 0);  // door closed
  sim::qv6::SetStatusBits(kStatPK15Door, 0);
  funcPK15CheckScanBox();
  EXPECT_EQ(GetQv6InitState().iPK15ScanBox.load(), 0);  // "Stravo Scanner PK 15" holds no "KF"
  SetCurrentScannerModel(610);
  funcPK15CheckScanBox();
  EXPECT_EQ(GetQv6InitState().iPK15ScanBox.load(), 0);
}

}  // namespace
}  // namespace vexa
