// VEXAInit, VEXAStatus and VEXAExit on a simulated QV910 that a fake USB
// tree shows, with the second-generation library loaded at run time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/api_init.h"
#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv610_init.h"
#include "device/qv9/qv910_init.h"
#include "device/qv9/qv9_binding.h"
#include "device/qv9/qv9_state.h"
#include "platform/clock.h"
#include "platform/testing/test_env.h"
#include "services/statistics.h"
#include "sim/qv6/qv6sim.h"
#include "sim/qv9/qv9sim.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using testing_env::EnvGuard;
namespace qv9 = vexa::sim::qv9;

class ApiInitQV910 : public ::testing::Test {
 protected:
  void SetUp() override {
    usb_ = std::make_unique<EnvGuard>("VEXA_USB_ROOT", tmp_.path() + "/usb");
    win_ = std::make_unique<EnvGuard>("VEXA_WINDIR", tmp_.path());
    model_ = std::make_unique<EnvGuard>("VEXA_SIM_MODEL", "");
    device_path_ = std::make_unique<EnvGuard>("VEXA_DEVICE_PATH", qv9::LibraryFolder());
    Fresh();
    platform::SetClockSpeed(100);
  }
  void TearDown() override {
    if (GetScannerState().iApiInitialized.load()) VEXAExit();
    platform::SetClockSpeed(1);
    Fresh();
  }
  void Fresh() {
    { testing_support::ParamStateReset reset; }
    internal::ResetApiInit();
    internal::ResetStatistics();
    internal::ResetQV910();
    ResetIdentification();
    GetQv6InitState().iInitStatus.store(0);
    GetQv6InitState().iConnectedOnce.store(0);
    sim::qv6::Reset();
    sim::qv6::FollowPlatformClock();
    qv9::Reset();
    qv9::FollowPlatformClock();
    funcQV810SetString(135, "NOINI");
  }
  void Attach(int32_t variant) { ASSERT_TRUE(qv9::WriteUsbTree(tmp_.path() + "/usb", variant)); }

  static std::vector<qv9::CallRecord> Calls() {
    std::vector<qv9::CallRecord> out;
    for (const qv9::CallRecord& c : qv9::CallLog())
      if (c.thread == std::this_thread::get_id() && c.name != "QV9GetStat" && c.name != "QV9GetPar_ptr" &&
          c.name != "QV9GetPar_uint32")
        out.push_back(c);
    return out;
  }

  testing_support::TempDirEnv tmp_;
  std::unique_ptr<EnvGuard> usb_, win_, model_, device_path_;
};

TEST_F(ApiInitQV910, OpensEitherUsbIdAndClosesAgain) {
  for (int variant : {0, 1}) {
    SCOPED_TRACE(variant);
    Fresh();
    // The library delivers the connected event of the registration on its
    // own thread, whenever it gets to run: within the wait for the ready
    // scanner, or, on a busy machine, after the push of the initialisation.
    // In the second case the pending configuration goes out once more at
    // the first read of the diagnostics text, which the version check of
    // log level 2 makes inside VEXAInit. Below that level the count of the
    // pushes is the opening's own, however late the event comes.
    SetLogLevel(1);
    Attach(variant);
    ASSERT_EQ(VEXAInit(), 1);
    // The calls of the opening alone: a status read after it may push the
    // configuration again while the library thread has not yet cleared the
    // power-on flag.
    const auto calls = Calls();
    EXPECT_EQ(VEXAGetParam(167), 910);
    EXPECT_EQ(CurrentScannerType(), 910);
    EXPECT_EQ(VEXAStatus(), 0);
    qv9::SetDocumentAtFeeder(true);
    EXPECT_EQ(VEXAStatus(), 1);
    qv9::SetDocumentAtFeeder(false);
    EXPECT_EQ(VEXAInit(), -114);

    // The order of the opening.
    std::vector<std::string> head;
    for (size_t i = 0; i < calls.size() && head.size() < 10; ++i) {
      std::string n = calls[i].name;
      if (!calls[i].args.empty()) n += "(" + std::to_string(calls[i].args[0]) + ")";
      head.push_back(n);
    }
    EXPECT_EQ(head, (std::vector<std::string>{"QV9Open", "QV9SetPar_uint32(8)",
                                              "QV9SetASyncEventCallbackFunction(1)",
                                              "QV9SetASyncEventCallbackFunction(2)",
                                              "QV9SetASyncEventCallbackFunction(3)",
                                              "QV9SetStatusMaskForCallback(256)",
                                              "QV9SetASyncEventCallbackFunction(7)",
                                              "QV9SetASyncEventCallbackFunction(5)",
                                              "QV9SetASyncEventCallbackFunction(6)",
                                              "QV9SetASyncEventCallbackFunction(10)"}));
    // Eight callback pushes and the push of the initialisation, each one
    // with event 9 registered for the smart buttons 2, 3, 3, 2.
    int pushes = 0, registrations9 = 0;
    for (const qv9::CallRecord& c : calls) {
      pushes += c.name == "QV9DownloadNewConfig";
      registrations9 += c.name == "QV9SetASyncEventCallbackFunction" && c.args[0] == 9 && c.args[1] == 1;
    }
    EXPECT_EQ(pushes, 9);
    EXPECT_EQ(registrations9, 9);
    EXPECT_EQ(qv9::Applied(15), 2);
    EXPECT_EQ(qv9::Applied(16), 3);
    EXPECT_EQ(qv9::Applied(17), 3);
    EXPECT_EQ(qv9::Applied(18), 2);

    qv9::ClearCallLog();
    EXPECT_EQ(VEXAExit(), 0);
    const auto exit_calls = Calls();
    ASSERT_FALSE(exit_calls.empty());
    EXPECT_EQ(exit_calls.back().name, "QV9Close");
    EXPECT_FALSE(QV9LibraryLoaded());
    EXPECT_FALSE(qv9::IsOpen());
    EXPECT_EQ(qv9::HandlerCount(), 0);
    // And again.
    ASSERT_EQ(VEXAInit(), 1);
    EXPECT_TRUE(qv9::IsOpen());
    EXPECT_EQ(VEXAExit(), 0);
  }
}

TEST_F(ApiInitQV910, CapabilitiesAnswerFromTheStatusRecord) {
  Attach(0);
  ASSERT_EQ(VEXAInit(), 1);
  EXPECT_EQ(VEXAGetParam(207), 1);
  EXPECT_EQ(VEXAGetParam(230), 2);
  qv9::SetPrintHead(false);
  qv9::SetUvCapable(false);
  EXPECT_EQ(VEXAGetParam(207), 0);
  EXPECT_EQ(VEXAGetParam(230), 0);
  EXPECT_EQ(VEXAGetParam(224), 0);
  qv9::SetErrorBits(0x20);
  EXPECT_EQ(VEXAGetParam(224), -220);
  EXPECT_EQ(VEXAStatus(), -220);
  qv9::SetErrorBits(0);
  qv9::SetDocInTransport(true);
  EXPECT_EQ(VEXAGetParam(169), 1);
  qv9::SetDocInTransport(false);
  EXPECT_EQ(VEXAGetParam(169), 0);
}

// The stripped library is refused; the QV910 is not reported (the fallback
// may open the simulated first-generation scanner instead).
TEST_F(ApiInitQV910, StrippedLibraryIsRefused) {
  for (const std::string& folder : {qv9::FolderWithoutFirmwareCheck(), qv9::FolderWithoutOpen()}) {
    SCOPED_TRACE(folder);
    Fresh();
    Attach(0);
    EnvGuard path("VEXA_DEVICE_PATH", folder);
    testing_support::SinkCapture sink;
    const int32_t r = VEXAInit();
    EXPECT_TRUE(sink.Contains("funcLoadQV9DLL ERROR : "));
    EXPECT_FALSE(QV9LibraryLoaded());
    EXPECT_NE(CurrentScannerType(), 910);
    EXPECT_NE(VEXAGetParam(167), 910);
    if (r == 1) {
      EXPECT_EQ(VEXAExit(), 0);
    }
  }
}

}  // namespace
}  // namespace vexa
