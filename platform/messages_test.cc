/*
 * Checks that the pump and beep calls reach an installed hook, also from another thread, and do
 * nothing without one.
 */
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vexa::platform {
namespace {

TEST(PlatformMessages, WithoutHooksNothingHappens) {
  SetPumpMessagesHook(nullptr);
  SetMessageBeepHook(nullptr);
  PumpMessages();
  MessageBeep(0);
}

TEST(PlatformMessages, HooksReceiveTheCallsUntilRemoved) {
  int pumps = 0;
  std::vector<uint32_t> beeps;
  SetPumpMessagesHook([&] { ++pumps; });
  SetMessageBeepHook([&](uint32_t kind) { beeps.push_back(kind); });
  PumpMessages();
  PumpMessages();
  MessageBeep(0);
  MessageBeep(0x30);
  // The hooks capture locals by reference, so they must be removed before this test returns.
  SetPumpMessagesHook(nullptr);
  SetMessageBeepHook(nullptr);
  PumpMessages();
  MessageBeep(1);
  EXPECT_EQ(pumps, 2);
  EXPECT_EQ(beeps, (std::vector<uint32_t>{0, 0x30}));
}

TEST(PlatformMessages, BeepFromAnotherThreadReachesTheHook) {
  std::atomic<int> beeps{0};
  SetMessageBeepHook([&](uint32_t) { beeps.fetch_add(1); });
  std::thread t([] { MessageBeep(0); });
  // Joining first makes sure the beep has run before the hook is removed and the count is read.
  t.join();
  SetMessageBeepHook(nullptr);
  EXPECT_EQ(beeps.load(), 1);
}

}  // namespace
}  // namespace vexa::platform
