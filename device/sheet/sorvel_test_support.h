// A fixture for the sheet back end's tests: a private temporary folder (the
// log, the Windows folder, a fake USB tree), the simulated libraries found
// through $VEXA_DEVICE_PATH, and the simulated devices, the sheet state and
// the parameter store fresh before and after each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/api_init.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "device/sheet/sheet_state.h"
#include "platform/clock.h"
#include "platform/testing/test_env.h"
#include "sim/sheet/sisim.h"
#include "sim/sheet/zqnsim.h"

namespace vexa::sheet_test {

namespace fs = std::filesystem;

inline std::string SimLibrary(int32_t number) {
  const std::string dir = VEXA_TEST_SHEET_SIM_DIR;
  if (number == 166) return dir + "/libzqn.so";
  if (number == 760) return dir + "/libsrvl760.so";
  return dir + "/libovlt" + std::to_string(number) + ".so";
}

class SheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() + "/usb");
    fs::create_directories(tmp_.path() + "/win");
    usb_ = std::make_unique<testing_env::EnvGuard>("VEXA_USB_ROOT", tmp_.path() + "/usb");
    win_ = std::make_unique<testing_env::EnvGuard>("VEXA_WINDIR", tmp_.path() + "/win");
    model_ = std::make_unique<testing_env::EnvGuard>("VEXA_SIM_MODEL", "");
    path_ = std::make_unique<testing_env::EnvGuard>("VEXA_DEVICE_PATH", VEXA_TEST_SHEET_SIM_DIR);
    trace_ = std::make_unique<testing_env::EnvGuard>("VEXA_SIM_SI_TRACE", "");
    Fresh();
    platform::SetClockSpeed(100);
  }
  void TearDown() override {
    Fresh();
    platform::SetClockSpeed(1);
  }
  void Fresh() {
    internal::ResetSheetState();
    { testing_support::ParamStateReset reset; }
    internal::ResetApiInit();
    funcQV810SetString(135, "NOINI");
    sim::si::Reset();
    sim::si::FollowPlatformClock();
  }

  // A fake USB tree with the model.
  void Attach(int32_t model, int variant = 0, const std::string& serial = "") {
    fs::remove_all(tmp_.path() + "/usb");
    ASSERT_TRUE(sim::si::WriteUsbTree(tmp_.path() + "/usb", model, variant, serial));
  }

  // Only these libraries (by number) are found; `broken` ones are files
  // that are not libraries.
  void UseLibraries(const std::vector<int32_t>& present, const std::vector<int32_t>& broken = {}) {
    const std::string dir = tmp_.path() + "/libs";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int32_t n : present) fs::create_symlink(SimLibrary(n), dir + "/" + fs::path(SimLibrary(n)).filename().string());
    for (int32_t n : broken) std::ofstream(dir + "/" + fs::path(SimLibrary(n)).filename().string()) << "not a library\n";
    ::setenv("VEXA_DEVICE_PATH", dir.c_str(), 1);
  }

  // The scanner state of an open family, for calls made without VEXAInit.
  static void SetFamily(int32_t family) {
    SetCurrentScannerType(family);
    SetCurrentScannerModel(family);
  }

  testing_support::TempDirEnv tmp_;
  std::unique_ptr<testing_env::EnvGuard> usb_, win_, model_, path_, trace_;
};

}  // namespace vexa::sheet_test
