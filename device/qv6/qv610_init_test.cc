#include "device/qv6/qv610_init.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/callback_table.h"
#include "core/log.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv6_document.h"
#include "device/qv6/qv6_scan_loop.h"
#include "device/qv6/qv6_test_fixture.h"
#include "platform/testing/test_env.h"

namespace vexa {
namespace {

using testing_env::EnvGuard;

// The lines that reach the log callback while a capture lives.
std::mutex g_log_mutex;
std::vector<std::string> g_log_lines;

int32_t KeepLogLine(uintptr_t text) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log_lines.emplace_back(reinterpret_cast<const char*>(text));
  return 0;
}

class LogCapture {
 public:
  LogCapture() {
    Clear();
    stImageCallBack[0].dwEvent.store(STAT_DEBUGTEXT);
    stImageCallBack[0].dwCalled.store(0);
    stImageCallBack[0].CB.store(KeepLogLine);
  }
  ~LogCapture() { stImageCallBack[0].CB.store(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  bool Contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    for (const std::string& line : g_log_lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log_lines.clear();
  }
};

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

// Status reads after the first eject, in the call log.
// Status reads after the two error clears with which the eject ends: the
// eject's own jam check, then the initialisation's wait. Reads of the status
// event on the library's thread are not the initialisation's.
size_t StatusReadsAfterEject() {
  size_t reads = 0;
  bool ejected = false;
  for (const auto& c : sim::qv6::CallLog()) {
    if (c.ordinal == 18) ejected = true;
    if (!ejected || c.thread != std::this_thread::get_id()) continue;
    if (c.ordinal == 29) reads = 0;  // the eject's own polls end at its clears
    if (c.ordinal == 6) ++reads;
  }
  return reads;
}

TEST_F(Init, HN3600EjectsWhatIsLeftInTheTrackAndWaitsUntilClear) {
  const struct {
    const char* name;
    bool document;   // a document left in the track (status 0x4 | 0x8)
    uint32_t error;  // an error word left from before the open
    bool clears_fail;  // the eject's two error clears are refused
    size_t ejects;
    size_t reads_after;  // the eject's jam check and the wait's reads
  } cases[] = {
      {"nothing left", false, 0, false, 0, 0},
      // The eject runs the document out: the wait's first read finds the
      // track clear.
      {"document left", true, 0, false, 1, 1 + 1},
      // The eject's two clears drop a jam error left from before.
      {"jam error left", false, 0x80, false, 1, 1 + 1},
      // An error word that nothing clears: 200 reads, then on.
      {"jam error that stays", false, 0x80, true, 1, 1 + 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attach(3600);
    SetLogLevel(1);
    LogCapture log;
    sim::qv6::SetDocumentInTrackAtOpen(c.document);
    sim::qv6::SetErrorBitsAtOpen(c.error);
    if (c.clears_fail) sim::qv6::FailCall(29, QV6_ERR_BAD_ARGUMENT, 2);
    sim::qv6::ClearCallLog();
    EXPECT_GE(funcQV610Init("NOINI", nullptr), 0);
    ASSERT_EQ(Calls(18).size(), c.ejects);
    EXPECT_EQ(log.Contains("HN3600 Eject to Complete Init"), c.ejects != 0);
    EXPECT_EQ(StatusReadsAfterEject(), c.reads_after);
    if (c.document) {
      EXPECT_EQ(sim::qv6::StatusWord() & (kStatInTrack | STAT_ERROR), 0u);
    }
    SetCurrentScannerModel(3600);
    funcQV610Exit();
    sim::qv6::SetDocumentInTrackAtOpen(false);
    sim::qv6::SetErrorBitsAtOpen(0);
  }
}

TEST_F(Init, HN3600RegistrationLinesCarryTheLibrarysLastCode) {
  Attach(3600);
  SetLogLevel(1);
  LogCapture log;
  // The first document event is refused; the library's last code stays that
  // refusal's through the registrations after it.
  sim::qv6::FailCall(65, QV6_ERR_NOT_SUPPORTED, 1);
  const int32_t mapped = funcQV6ConvertKWStatus(QV6_ERR_NOT_SUPPORTED);
  EXPECT_EQ(funcQV610Init("NOINI", nullptr), mapped);  // recorded as the result, the steps go on
  EXPECT_FALSE(Calls(6).empty());                        // the connection wait ran
  // The failed open is closed again, so that a retry can open.
  EXPECT_EQ(Calls(4).size(), 1u);
  EXPECT_FALSE(sim::qv6::Connected());
  EXPECT_EQ(GetQv6State().dwDevice.load(), 0u);
  EXPECT_EQ(GetQv6InitState().iInitStatus.load(), 0);
  const std::string tail = ", dwReturn - " + std::to_string(QV6_ERR_NOT_SUPPORTED) + ", iStatus = " + std::to_string(mapped);
  EXPECT_TRUE(log.Contains("QV6SetDocEventFunction:EV_DOC_MICR, iReturn = 0" + tail));
  for (const char* name : {"EV_DOC_IMAGE_FRONT", "EV_DOC_IMAGE_REAR", "EV_STATUS_CHANGED", "EV_DOC_FAULT"})
    EXPECT_TRUE(log.Contains(std::string("QV6SetDocEventFunction:") + name + ", iReturn = 1" + tail)) << name;
}

TEST_F(Init, DeviceNeverOnLineIsClosedOnTheFinalCheck) {
  // At level 1 and above the HN3600 road starts from a result of 0 after the
  // open; at level 0 the driver set-up's answer stays, and its success must
  // not stand for a device on line either.
  for (uint32_t level : {0u, 1u}) {
    SCOPED_TRACE(level);
    Attach(3600);
    SetLogLevel(level);
    platform::SetClockSpeed(2000);
    sim::qv6::ClearCallLog();
    // Reads succeed with both words 0 (never on line) until the test ends
    // it: a stall of the loaded machine must not let it run out during the
    // initialisation's waits.
    sim::qv6::FailStatusFor(1u << 30, true);
    EXPECT_EQ(funcQV610Init("NOINI", nullptr), -125);
    EXPECT_EQ(Calls(4).size(), 1u);
    EXPECT_EQ(Calls(65).size(), 8u);  // four document events registered, then removed
    EXPECT_EQ(GetQv6State().dwDevice.load(), 0u);
    EXPECT_FALSE(sim::qv6::Connected());
    // Once the device is on line, a retry opens one new connection and
    // succeeds.
    sim::qv6::FailStatusFor(0, false);
    EXPECT_GE(funcQV610Init("NOINI", nullptr), 0);
    SetCurrentScannerModel(3600);
    funcQV610Exit();
  }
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

// A document the library delivered after the last scan call (scanning was
// left on) is the closed session's: its bitmaps are the library's buffers,
// which the close gives back. The next session's first scan takes its own
// document.
TEST_F(Init, ExitForgetsADocumentDeliveredAfterTheLastCall) {
  // A code line, front and rear scan, one document a call.
  auto Scanning = [] {
    for (auto [id, value] : {std::pair{1, 1}, {42, 0}, {43, 1}, {109, 10000}, {160, 0}, {111, 0}, {214, 0},
                             {168, 0}, {180, 0}, {184, 0}, {119, 0}})
      SetStored(id, value);
  };
  sim::qv6::SimDocument left, next;
  left.codeLine = "<111111111<";
  next.codeLine = "<222222222<";
  Attach(610);
  sim::qv6::SetDeck({left});
  ASSERT_GE(funcQV610Init("NOINI", nullptr), 0);
  Scanning();
  ASSERT_EQ(funcQV610SetCONFIG(nullptr), 1);
  ASSERT_EQ(QV6EnableScan(GetQv6State().dwDevice.load()), 1);
  constexpr int32_t kWhole = kPartCodeLine | kPartFront | kPartRear;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((NextDocumentParts() & kWhole) != kWhole && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(NextDocumentParts() & kWhole, kWhole);
  funcQV610Exit();
  EXPECT_EQ(NextDocumentParts(), 0);
  EXPECT_EQ(GetQv6State().iDocumentStatus.load() & kWhole, 0);

  // The library starts afresh: the last session's buffers are gone.
  sim::qv6::Reset();
  sim::qv6::FollowPlatformClock();
  sim::qv6::SetPowerOnAtOpen(false);
  Attach(610);
  sim::qv6::SetDeck({next});
  ASSERT_GE(funcQV610Init("NOINI", nullptr), 0);
  Scanning();
  std::vector<uint8_t> front(4 << 20), rear(4 << 20);
  int32_t front_size = 0, rear_size = 0, length = 0;
  char line[kCodeLineBufferMin + 1] = {};
  EXPECT_EQ(funcGetImage(nullptr, nullptr, reinterpret_cast<ImageRecord*>(front.data()),
                         reinterpret_cast<ImageRecord*>(rear.data()), &front_size, &rear_size, line, &length, 7),
            0);
  // The line as formatted (its font mark first), of the new document.
  EXPECT_NE(std::string(line).find("<222222222<"), std::string::npos) << line;
  EXPECT_GT(front_size, 8);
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
  const std::string own = "Stravo Scanner PK 15";  // the simulated PK15's product text
  const struct {
    int32_t model;
    bool door;
    std::string product;  // empty: the model's own
    int32_t want;
  } cases[] = {
      {15, false, "", 0},
      {15, true, "", 0},  // the PK15's own text holds no "KF"
      {15, false, own + " KF", 0},
      {15, true, own + " KF", 1},
      {15, true, own + " kf", 1},
      {15, true, own + " kF", 1},
      {15, true, own + " K F", 0},
      {15, true, own + " FK", 0},
      {15, true, own + std::string(10, 'x') + " KF", 0},  // past what a 32-byte buffer holds
      {15, true, own + std::string(9, 'x') + "KF", 1},    // the last two characters it holds
      {610, true, own + " KF", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product + (c.door ? " door open" : " door closed"));
    SetCurrentScannerModel(c.model);
    sim::qv6::SetProductText(c.product);
    sim::qv6::SetStatusBits(c.door ? kStatPK15Door : 0, c.door ? 0 : kStatPK15Door);
    GetQv6InitState().iPK15ScanBox.store(1);
    SetLogLevel(1);
    LogCapture log;
    funcPK15CheckScanBox();
    EXPECT_EQ(GetQv6InitState().iPK15ScanBox.load(), c.want);
    // The product text comes through the API's scanner information.
    EXPECT_EQ(log.Contains("VEXAGetScannerInfo"), c.model == 15);
    if (c.model == 15 && c.door) {
      EXPECT_TRUE(log.Contains(c.want ? "Possible PK15ScanBox" : "Not PK15ScanBox"));
    }
  }
}

TEST_F(Init, WithoutASystemFolderTheDriverIsNotSetUp) {
  Attach(610);
  const std::string ini = (dir_ / "vexascan.ini").string();
  std::ofstream(ini) << "[ACQ. SETUP]\r\nFIRMW_LOAD_MODE=0\r\n";
  const struct {
    std::string folder;
    bool set_up;
  } cases[] = {
      {(dir_ / "win").string(), true},
      // A folder name longer than the system's path buffer: the query fails.
      {"/" + std::string(300, 'w'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set_up);
    EnvGuard windir("VEXA_WINDIR", c.folder);
    SetStored(201, 2);  // the load mode's trigger value: read from the settings file
    sim::qv6::ClearCallLog();
    // The driver of the fixture's earlier set-up stays in place, so the
    // open succeeds either way.
    EXPECT_GE(funcQV610Init(ini.c_str(), nullptr), 0);
    EXPECT_EQ(Calls(43).size(), c.set_up ? 1u : 0u);
    EXPECT_EQ(funcQV810GetParam(201), c.set_up ? 0 : 2);
    ASSERT_NE(GetQv6State().pcConfigText, nullptr);
    EXPECT_EQ(std::string(GetQv6State().pcConfigText.get()).find("FIRMW_LOAD_MODE") != std::string::npos, c.set_up);
    funcQV610Exit();
  }
}

TEST_F(Init, ExitRunsEveryStepAndReturnsTheLastFailure) {
  const int32_t kBusy = QV6_ERR_BUSY, kClose = 22;  // 22: -629
  const struct {
    const char* name;
    bool scanning;
    std::vector<std::pair<int32_t, int32_t>> faults;  // ordinal, library code (once)
    int32_t want;
  } cases[] = {
      {"all succeed", false, {}, 0},
      {"a callback removal fails", false, {{21, kBusy}}, funcQV6ConvertKWStatus(kBusy)},
      {"the close fails", false, {{4, kClose}}, -629},
      {"removal and close fail", false, {{21, kBusy}, {4, kClose}}, -629},
      {"the disable fails", true, {{9, QV6_ERR_NOT_SUPPORTED}}, funcQV6ConvertKWStatus(QV6_ERR_NOT_SUPPORTED)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attach(610);
    ASSERT_GE(funcQV610Init("NOINI", nullptr), 0);
    const uintptr_t h = GetQv6State().dwDevice.load();
    GetQv6State().iEnableScan.store(c.scanning ? 1 : 0);
    for (const auto& f : c.faults) sim::qv6::FailCall(f.first, f.second, 1);
    sim::qv6::ClearCallLog();
    EXPECT_EQ(funcQV610Exit(), c.want);
    EXPECT_EQ(Calls(9).size(), c.scanning ? 1u : 0u);
    EXPECT_EQ(Calls(21).size(), 7u);  // every event removed
    EXPECT_EQ(Calls(4).size(), 1u);   // the close is tried
    EXPECT_EQ(GetQv6State().pcConfigText, nullptr);
    EXPECT_EQ(GetQv6State().iEnableScan.load(), 0);
    EXPECT_EQ(GetQv6InitState().iInitStatus.load(), 0);
    EXPECT_EQ(GetQv6State().dwDevice.load(), 0u);
    // A close the library refused leaves its connection open.
    if (sim::qv6::Connected()) QV6CloseConnection(h);
  }
}

}  // namespace
}  // namespace vexa
