#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vexa::platform {
namespace {

TEST(Clock, SpeedFactorScalesTicksAndSleepsTogether) {
  SetClockSpeed(1);
  uint32_t t0 = TickCount();
  Sleep(20);
  uint32_t t1 = TickCount();
  EXPECT_GE(t1 - t0, 20u);

  SetClockSpeed(100);
  auto real0 = std::chrono::steady_clock::now();
  uint32_t f0 = TickCount();
  Sleep(2000);  // 2 s of tick time in about 20 ms of real time
  uint32_t f1 = TickCount();
  auto real_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - real0).count();
  SetClockSpeed(1);
  EXPECT_GE(f1 - f0, 2000u);
  EXPECT_LT(real_ms, 1000);
  // The tick count never runs backwards across a change of speed.
  EXPECT_GE(TickCount(), f1);
}

}  // namespace
}  // namespace vexa::platform
