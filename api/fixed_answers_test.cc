/*
 * Checks the fixed answers, then the status entry that depends on the scanner family. The first
 * test needs no scanner and looks for outputs left as they were. The second sets the family by
 * hand for the refusals, then opens a simulated 610 through VEXAInit to get real status values.
 */
#include "api/fixed_answers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "api/api_init.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv610_init.h"
#include "platform/clock.h"
#include "platform/testing/test_env.h"
#include "sim/qv6/qv6sim.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using testing_support::ParamStateReset;
using testing_support::TempDirEnv;

TEST(FixedAnswers, EntriesForFamiliesWithoutTheServiceAnswerAndTouchNothing) {
  ParamStateReset reset;
  // The text and the sevens are markers: any write through the pointers would show in the checks
  // below.
  char serial[8] = "keep";
  int32_t a = 7, b = 7;
  EXPECT_EQ(funcNoSerialNumber(serial, &a, &b), 0);
  EXPECT_EQ(funcNoServiceA(), 0);
  EXPECT_EQ(funcNoServiceB(), 0);
  EXPECT_EQ(funcNoServiceThree(1, 2, 3), 0);
  EXPECT_EQ(funcNoPrintA(34, 800, "text"), 0);
  EXPECT_EQ(funcNoPrintB(35, 800, nullptr), 0);
  EXPECT_EQ(funcNoServiceOne(0), 1);
  EXPECT_EQ(funcNoRunInfoA(&a, &b), -605);
  EXPECT_EQ(funcNoRunInfoB(&a, &b), -605);
  EXPECT_STREQ(serial, "keep");
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 7);
  // Null outputs are never written either.
  EXPECT_EQ(funcNoSerialNumber(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(funcNoRunInfoA(nullptr, nullptr), -605);
}

TEST(FixedAnswers, FirstGenerationStatusEntryAsksTheFirstGenerationOnly) {
  TempDirEnv tmp;
  testing_env::EnvGuard usb("VEXA_USB_ROOT", tmp.path() + "/usb");
  testing_env::EnvGuard win("VEXA_WINDIR", tmp.path());
  testing_env::EnvGuard model("VEXA_SIM_MODEL", "");
  ParamStateReset reset;
  internal::ResetApiInit();
  ResetIdentification();
  GetQv6InitState().iConnectedOnce.store(0);
  sim::qv6::Reset();
  sim::qv6::FollowPlatformClock();
  platform::SetClockSpeed(100);
  // No scanner is open yet, so -124 has to come from the family check alone.
  for (int32_t family : {-125, 910, 150}) {
    SetCurrentScannerType(family);
    EXPECT_EQ(funcFirstGenerationStatus(), -124) << family;
  }
  // The device tree goes under the folder that VEXA_USB_ROOT names, and must exist before VEXAInit
  // looks for a scanner.
  ASSERT_TRUE(sim::qv6::WriteUsbTree(tmp.path() + "/usb", 610));
  sim::qv6::SetModel(610);
  funcQV810SetString(135, "NOINI");
  ASSERT_EQ(VEXAInit(), 1);
  EXPECT_EQ(funcFirstGenerationStatus(), 1);  // the default deck waits at the feeder
  // With the deck emptied the same open scanner answers 0, so the status is live and not kept from
  // the first call.
  sim::qv6::SetDeck({});
  EXPECT_EQ(funcFirstGenerationStatus(), 0);
  EXPECT_EQ(VEXAExit(), 0);
  sim::qv6::Reset();
  platform::SetClockSpeed(1);
  internal::ResetApiInit();
}

}  // namespace
}  // namespace vexa
