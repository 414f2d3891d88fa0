/*
 * Checks how funcDebugMessage picks its sink by filling the global table directly, then looking at
 * the returned value and the argument the sink recorded. The tests share that table, so the
 * fixture empties it before and after each one.
 */
#include "core/callback_table.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace vexa {
namespace {

static_assert(sizeof(uintptr_t) == sizeof(void*), "callback arguments carry addresses");

uintptr_t g_seen[2];
int32_t First(uintptr_t a) {
  g_seen[0] = a;
  return 1;
}
int32_t Second(uintptr_t a) {
  g_seen[1] = a;
  return 2;
}
// Fills entries for other events; a result of 99 would mean the walk chose one of them.
int32_t Other(uintptr_t) { return 99; }

class CallBackTableTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    for (ImageCallBackEntry& e : stImageCallBack) {
      e.CB.store(nullptr);
      e.dwEvent.store(0);
      e.dwCalled.store(0);
    }
    g_seen[0] = g_seen[1] = 0;
  }
  static void Set(int i, int32_t event, ImageCallBackFn cb) {
    stImageCallBack[i].dwEvent.store(event);
    stImageCallBack[i].CB.store(cb);
  }
};

TEST_F(CallBackTableTest, LastDebugEntryGetsTheAddressOfTheText) {
  Set(0, STAT_DEBUGTEXT, First);
  Set(1, 0x4, Other);
  Set(2, STAT_DEBUGTEXT, Second);
  const char* text = "debug text";
  EXPECT_EQ(funcDebugMessage(text), 2);
  EXPECT_EQ(g_seen[1], reinterpret_cast<uintptr_t>(text));
  EXPECT_EQ(g_seen[0], 0u);
}

TEST_F(CallBackTableTest, WalkStopsAtTheFirstFreeEntry) {
  Set(0, STAT_DEBUGTEXT, First);
  Set(2, STAT_DEBUGTEXT, Second);  // behind a free entry: never reached
  // The walk ends at entry 1, whose callback is null, so the sink from entry 0 returns 1.
  EXPECT_EQ(funcDebugMessage("x"), 1);
  EXPECT_EQ(g_seen[1], 0u);
}

TEST_F(CallBackTableTest, TenthEntryIsReached) {
  // Entries 0 to 8 must be occupied, or a gap would end the walk before index 9.
  for (int i = 0; i < kImageCallBackEntries - 1; ++i) Set(i, 0x8, Other);
  Set(kImageCallBackEntries - 1, STAT_DEBUGTEXT, Second);
  EXPECT_EQ(funcDebugMessage("x"), 2);
}

TEST_F(CallBackTableTest, WithoutCallbackTextGoesToDebuggerOutput) {
  // An entry for another event is no sink, so the text falls through to the debugger output, read
  // here from stderr.
  Set(0, 0x8, Other);
  std::string err;
  {
    testing_env::EnvGuard debug_output("VEXA_DEBUG_OUTPUT", "1");
    ::testing::internal::CaptureStderr();
    funcDebugMessage("to the debugger");
    err = ::testing::internal::GetCapturedStderr();
  }
  EXPECT_NE(err.find("to the debugger"), std::string::npos);
}

}  // namespace
}  // namespace vexa
