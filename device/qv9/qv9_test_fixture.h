// A second-generation back end on the simulated library, for this folder's
// tests: a fake USB tree with a QV910, $VEXA_DEVICE_PATH at the simulated
// library, the fast clock, and the parameter tables and the back end's state
// put back after each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/param_tables.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "device/qv9/qv910_calls.h"
#include "device/qv9/qv910_init.h"
#include "device/qv9/qv9_binding.h"
#include "device/qv9/qv9_state.h"
#include "platform/clock.h"
#include "platform/testing/test_env.h"
#include "sim/qv9/qv9sim.h"

namespace vexa::testing_qv9 {

namespace sim = vexa::sim::qv9;

class Qv9Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_ = std::make_unique<testing_support::ParamStateReset>();
    usb_ = std::make_unique<testing_env::EnvGuard>("VEXA_USB_ROOT", tmp_.path() + "/usb");
    win_ = std::make_unique<testing_env::EnvGuard>("VEXA_WINDIR", tmp_.path());
    device_path_ = std::make_unique<testing_env::EnvGuard>("VEXA_DEVICE_PATH", sim::LibraryFolder());
    ASSERT_TRUE(sim::WriteUsbTree(tmp_.path() + "/usb", 0));
    internal::ResetQV910();
    sim::Reset();
    sim::FollowPlatformClock();
    platform::SetClockSpeed(100);
    SetCurrentScannerType(kQV910);
    SetCurrentScannerModel(kQV910);
    GetParamStoreFlags().iUpdateCfg.store(0);
  }

  void TearDown() override {
    if (GetQv9State().iQV910InitStatus.load()) QV910Exit();
    internal::ResetQV910();
    sim::Reset();
    platform::SetClockSpeed(1);
    reset_.reset();
  }

  // Loads the simulated library and opens the scanner as initialisation
  // does, without its waits; the call log starts empty.
  void Open() {
    ASSERT_EQ(funcLoadQV9DLL(kQV910, nullptr), 1);
    GetQv9State().bQV910LibLoaded.store(1);
    ASSERT_EQ(QV9Open(), 0);
    GetQv9State().bQV910Connected.store(1);
    // Ready and the power-on flag cleared.
    const uint32_t start = platform::TickCount();
    uint32_t flag = 0;
    uint8_t record[kQV9DeviceRecordSize];
    while (platform::TickCount() - start < 5000) {
      if (QV9GetStat(&flag, record, kQV9DeviceRecordSize) == 0 && (flag & 0x7) == 0x7) break;
      platform::Sleep(20);
    }
    ASSERT_EQ(flag & 0x7, 0x7u);
    ASSERT_EQ(QV9ClearPowerOnFlag(), 0);
    sim::ClearCallLog();
  }

  // Sets a parameter in the store without any rule.
  static void SetStored(int32_t id, int32_t value) {
    ParamEntry* e = FindParamEntry(id);
    ASSERT_NE(e, nullptr) << id;
    e->iValue.store(value);
  }

  // The calls the test's own thread made (the event handlers' calls on the
  // library's thread left out), leaving out the status reads.
  static std::vector<sim::CallRecord> Calls(const std::vector<std::string>& skip = {"QV9GetStat"}) {
    std::vector<sim::CallRecord> out;
    for (const sim::CallRecord& c : sim::CallLog()) {
      if (c.thread != std::this_thread::get_id()) continue;
      bool skipped = false;
      for (const std::string& s : skip) skipped = skipped || c.name == s;
      if (!skipped) out.push_back(c);
    }
    return out;
  }

  static int Count(const std::string& name) {
    int n = 0;
    for (const sim::CallRecord& c : sim::CallLog()) n += c.name == name;
    return n;
  }

  testing_env::TempDir tmp_{"vexa-qv9"};

 private:
  std::unique_ptr<testing_support::ParamStateReset> reset_;
  std::unique_ptr<testing_env::EnvGuard> usb_, win_, device_path_;
};

}  // namespace vexa::testing_qv9
