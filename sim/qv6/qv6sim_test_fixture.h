// One connection to the simulated first-generation library, for this
// folder's tests: the library on the platform clock at 20 times real time,
// the connection closed and the library reset after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "device/qv6/qv6dll.h"
#include "platform/clock.h"
#include "sim/qv6/qv6sim.h"

namespace vexa::sim::qv6 {

class SimConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    FollowPlatformClock();
    platform::SetClockSpeed(20);
  }
  void TearDown() override {
    if (h_) QV6CloseConnection(h_);
    Reset();
    platform::SetClockSpeed(1);
  }
  // Opens a connection to model, configures its device from config and
  // sets the event functions given.
  void Open(int32_t model, const std::string& config,
            std::initializer_list<std::pair<int32_t, QV6EventFunc>> events) {
    SetModel(model);
    ASSERT_EQ(QV6InitDriver("", "QV620DRIVER", 0), 1);
    h_ = QV6OpenConnection(1, 0, 0);
    ASSERT_NE(h_, 0u);
    ASSERT_EQ(QV6InitDeviceFromMem(h_, config.c_str(), "Scanner", 0), 1);
    for (const auto& [event, callback] : events) QV6SetEventFunctions(h_, event, callback);
  }

  uintptr_t h_ = 0;
};

}  // namespace vexa::sim::qv6
