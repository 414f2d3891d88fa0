// One process that opens one scanner, closes it and opens another: every
// open must take the new scanner's model, family and back end, as a new
// process would, and not keep the one opened before.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/api_init.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv610_init.h"
#include "device/qv9/qv910_init.h"
#include "micr/micr_decode.h"
#include "platform/clock.h"
#include "platform/testing/test_env.h"
#include "services/statistics.h"
#include "sim/qv6/qv6sim.h"
#include "sim/qv9/qv9sim.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using testing_env::EnvGuard;
namespace fs = std::filesystem;
namespace qv9 = vexa::sim::qv9;

constexpr size_t kRecordRoom = 8u << 20;

// The simulated device that fed the scanned document.
enum class Device { kNone, kFirstGeneration, kHn3600, kQV910 };

const char* Name(Device b) {
  switch (b) {
    case Device::kFirstGeneration: return "first-generation feeder";
    case Device::kHn3600: return "HN3600 feeder";
    case Device::kQV910: return "QV910 feeder";
    default: return "none";
  }
}

// What one open and one scan of a model gave.
struct Session {
  int32_t init = 0;
  int32_t model = 0, family = 0, reported = 0, current = 0;
  std::string firmware;  // string parameter 138, the firmware file the open chose
  int32_t scan = 0;
  std::string code_line;
  int32_t front_width = 0, front_height = 0;
  Device device = Device::kNone;
  int32_t exit = 0;
};

class ApiReinit : public ::testing::Test {
 protected:
  void SetUp() override {
    usb_ = std::make_unique<EnvGuard>("VEXA_USB_ROOT", tmp_.path() + "/usb");
    win_ = std::make_unique<EnvGuard>("VEXA_WINDIR", tmp_.path());
    model_env_ = std::make_unique<EnvGuard>("VEXA_SIM_MODEL", "");
    deck_env_ = std::make_unique<EnvGuard>("VEXA_SIM_DECK", "");
    device_path_ = std::make_unique<EnvGuard>("VEXA_DEVICE_PATH", qv9::LibraryFolder());
    front_.assign(kRecordRoom, 0);
    rear_.assign(kRecordRoom, 0);
    NewProcess();
    platform::SetClockSpeed(testing_env::SanitizerSized(10, 3));
  }
  void TearDown() override {
    if (GetScannerState().iApiInitialized.load()) VEXAExit();
    platform::SetClockSpeed(1);
    NewProcess();
  }
  // Every folder's state as at the start of a process.
  void NewProcess() {
    if (GetScannerState().iApiInitialized.load()) VEXAExit();
    { testing_support::ParamStateReset reset; }
    internal::ResetApiInit();
    internal::ResetStatistics();
    internal::ResetQV910();
    ResetIdentification();
    ResetMicrWaveformDecoderForTest();
    GetScannerState().iScannerType.store(-1);
    GetScannerState().iScannerModel.store(kQV610);
    GetScannerState().iCurrentScannerModel.store(-1);
    GetQv6InitState().iInitStatus.store(0);
    GetQv6InitState().iConnectedOnce.store(0);
    funcQV810SetString(135, "NOINI");
    Plug(0);
  }
  // Unplugs the scanner and plugs model in its place (0: none), with one
  // document in its feeder.
  void Plug(int32_t model) {
    fs::remove_all(tmp_.path() + "/usb");
    fs::create_directories(tmp_.path() + "/usb");
    sim::qv6::Reset();
    sim::qv6::FollowPlatformClock();
    sim::qv6::SetModel(0);
    qv9::Reset();
    qv9::FollowPlatformClock();
    if (model == 0) return;
    if (model == kQV910) {
      ASSERT_TRUE(qv9::WriteUsbTree(tmp_.path() + "/usb", 0));
      ASSERT_TRUE(qv9::SetDeck("deck seed=9\nrouting=021000021 account=123456789 serial=1001 amount=1250\n"));
      return;
    }
    ASSERT_TRUE(sim::qv6::WriteUsbTree(tmp_.path() + "/usb", model));
    sim::qv6::SetModel(model);
    sim::qv6::SetDeck({sim::qv6::DefaultDeck()[model == kHN3600 ? 1 : 2]});
  }
  // Opens the plugged scanner, scans one document and closes it again.
  Session Run() {
    Session s;
    s.init = VEXAInit();
    ScannerState& ss = GetScannerState();
    s.model = ss.iScannerModel.load();
    s.family = ss.iScannerType.load();
    s.current = ss.iCurrentScannerModel.load();
    s.reported = VEXAGetParam(167);
    const char* firmware = funcQV810GetString(138);
    s.firmware = firmware ? firmware : "";
    if (s.init != 1) return s;
    const size_t hn_before = sim::qv6::HnFedDocuments().size();
    const size_t feeder_before = sim::qv6::FeederCount();
    const int32_t qv9_before = qv9::DocumentsFed();
    auto* f = reinterpret_cast<ImageRecord*>(front_.data());
    auto* r = reinterpret_cast<ImageRecord*>(rear_.data());
    char line[VEXA_CODE_LINE_SIZE] = {};
    int32_t fs = 0, rs = 0, length = 0;
    s.scan = VEXAScanMemoryGray(7, f, &fs, r, &rs, line, &length, 3);
    s.code_line = line;
    s.front_width = f->width;
    s.front_height = f->height;
    if (sim::qv6::HnFedDocuments().size() > hn_before) s.device = Device::kHn3600;
    else if (qv9::DocumentsFed() > qv9_before) s.device = Device::kQV910;
    else if (sim::qv6::FeederCount() < feeder_before) s.device = Device::kFirstGeneration;
    s.exit = VEXAExit();
    return s;
  }
  static std::string Describe(const Session& s) {
    return "init " + std::to_string(s.init) + " model " + std::to_string(s.model) + " scan " +
           std::to_string(s.scan) + " \"" + s.code_line + "\" " + std::to_string(s.front_width) + "x" +
           std::to_string(s.front_height) + " on " + Name(s.device) + " exit " + std::to_string(s.exit);
  }
  // The session of model in a process that opens nothing else.
  Session Alone(int32_t model) {
    NewProcess();
    Plug(model);
    return Run();
  }
  static void ExpectSame(const Session& got, const Session& want) {
    SCOPED_TRACE(Describe(got) + " against " + Describe(want));
    EXPECT_EQ(got.init, want.init);
    EXPECT_EQ(got.model, want.model);
    EXPECT_EQ(got.family, want.family);
    EXPECT_EQ(got.current, want.current);
    EXPECT_EQ(got.reported, want.reported);
    // The first generation's firmware file; the QV910 reads none.
    if (want.family == kQV610) {
      EXPECT_EQ(got.firmware, want.firmware);
    }
    EXPECT_EQ(got.scan, want.scan);
    EXPECT_EQ(got.code_line, want.code_line);
    EXPECT_EQ(got.front_width, want.front_width);
    EXPECT_EQ(got.front_height, want.front_height);
    EXPECT_EQ(Name(got.device), std::string(Name(want.device)));
    EXPECT_EQ(got.exit, want.exit);
  }

  testing_support::TempDirEnv tmp_;
  std::unique_ptr<EnvGuard> usb_, win_, model_env_, deck_env_, device_path_;
  std::vector<uint8_t> front_, rear_;
};

// Each model alone scans its document from its own device.
TEST_F(ApiReinit, EachModelAloneScansFromItsOwnDevice) {
  const struct {
    int32_t model;
    int32_t family;
    Device device;
  } rows[] = {
      {kQV630, kQV610, Device::kFirstGeneration},
      {kHN3600, kQV610, Device::kHn3600},
      {kQV910, kQV910, Device::kQV910},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.model);
    const Session s = Alone(row.model);
    ASSERT_EQ(s.init, 1);
    EXPECT_EQ(s.model, row.model);
    EXPECT_EQ(s.family, row.family);
    EXPECT_EQ(s.reported, row.model);
    EXPECT_GE(s.scan, 0);
    EXPECT_FALSE(s.code_line.empty());
    EXPECT_GT(s.front_width, 0);
    EXPECT_EQ(Name(s.device), std::string(Name(row.device)));
  }
}

// A then B then A in one process: every session gives what the model gives
// in a process of its own.
TEST_F(ApiReinit, SwitchingScannersInOneProcessTakesEachNewScanner) {
  const struct {
    int32_t first, second;
  } rows[] = {
      {kQV630, kHN3600},
      {kHN3600, kQV630},
      {kQV630, kQV910},
      {kQV910, kQV630},
      {kHN3600, kQV910},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.first) + " then " + std::to_string(row.second));
    const Session alone_first = Alone(row.first);
    const Session alone_second = Alone(row.second);
    ASSERT_EQ(alone_first.init, 1);
    ASSERT_EQ(alone_second.init, 1);

    NewProcess();
    Plug(row.first);
    {
      SCOPED_TRACE("first open");
      ExpectSame(Run(), alone_first);
    }
    Plug(row.second);
    {
      SCOPED_TRACE("second open");
      ExpectSame(Run(), alone_second);
    }
    Plug(row.first);
    {
      SCOPED_TRACE("back to the first");
      ExpectSame(Run(), alone_first);
    }
  }
}

}  // namespace
}  // namespace vexa
