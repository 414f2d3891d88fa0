/*
 * Runs the first-generation status poll, the expected-parts calculation and the option reads
 * against the simulated device library, and checks the returned codes together with the words left
 * in the shared Qv6State. A test plants its condition through parameters or simulator bits, polls,
 * then looks at the state, the configuration-update flag or the log of library calls by ordinal.
 * The log also holds the fixture's own calls, so it is cleared just before a poll whose exact
 * calls matter. The last test adds a second thread: a status callback re-sends the configuration
 * while the test thread sends its own.
 */
#include "device/qv6/qv6_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "device/qv6/qv6_test_fixture.h"

namespace vexa {
namespace {

using testing_qv6::Qv6Backend;

TEST_F(Qv6Backend, DocumentFormatFromParameters1_42_43) {
  struct Case {
    int32_t p1, p42, p43, expected;
  };
  // The parts are ORed, not added: with all three parameters set, 1 | 2 | 4 | 2 gives 7, since
  // parameters 42 and 43 share the front bit.
  for (const Case& c : {Case{0, 0, 0, 0}, Case{1, 0, 0, 1}, Case{0, 1, 0, 2}, Case{0, 0, 1, 6}, Case{1, 1, 1, 7},
                        Case{1, 1, 0, 3}}) {
    SetStored(1, c.p1);
    SetStored(42, c.p42);
    SetStored(43, c.p43);
    EXPECT_EQ(BuildDocumentFormat(), c.expected) << c.p1 << c.p42 << c.p43;
  }
}

TEST_F(Qv6Backend, StatusPollOfAnIdleScanner) {
  SetStored(31, 0);
  EXPECT_EQ(funcGetStatus(h_), 0);
  EXPECT_NE(GetQv6State().dwStatusFlag.load() & kStatOnline, 0u);
  EXPECT_EQ(GetQv6State().iCheckReady.load(), 0);
  // Loading the deck changes only the simulator; iCheckReady follows at the next poll, which
  // copies the feeder bit into it.
  sim::qv6::SetDeck({sim::qv6::SimDocument{}});
  EXPECT_EQ(funcGetStatus(h_), 0);
  EXPECT_EQ(GetQv6State().iCheckReady.load(), 1);  // a document at the feeder
}

TEST_F(Qv6Backend, StatusPollClearsPowerOnAndResendsTheConfiguration) {
  Close();
  // The reset brings back power-on at open, which SetUp had switched off, and the clock and the
  // deck have to be set again after it.
  sim::qv6::Reset();
  sim::qv6::FollowPlatformClock();
  sim::qv6::SetDeck({});
  ASSERT_EQ(QV6InitDriver("[QV620DRIVER]\n", "QV620DRIVER", 0), 1);
  h_ = QV6OpenConnection(1, 0, 0);
  GetQv6State().dwDevice.store(h_);
  // Without the bit standing, the poll would have nothing to clear and the checks below would
  // prove nothing.
  ASSERT_NE(sim::qv6::StatusWord() & kStatPowerOn, 0u);
  sim::qv6::ClearCallLog();
  EXPECT_EQ(funcGetStatus(h_), 0);
  EXPECT_EQ(DeviceCalls(), (std::vector<int32_t>{23, 44}));
  EXPECT_EQ(sim::qv6::StatusWord() & kStatPowerOn, 0u);
}

TEST_F(Qv6Backend, StatusPollWaitsReconnectDelayThenMapsTheReadError) {
  // At this speed the 3000 ms delay passes in about 30 ms of real time, so the two clocks are
  // checked separately below.
  platform::SetClockSpeed(100);
  SetStored(139, 3000);
  sim::qv6::FailStatusFor(1000000, false);
  auto t0 = std::chrono::steady_clock::now();
  uint32_t tick0 = platform::TickCount();
  EXPECT_EQ(funcGetStatus(h_), -615);  // library -1, not connected
  uint32_t ticks = platform::TickCount() - tick0;
  auto real_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ticks, 3000u);
  EXPECT_LT(ticks, 4500u);
  EXPECT_LT(real_ms, 1000);
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
  size_t reads = 0;
  // Ordinal 6 is the status read, which DeviceCalls leaves out, so the raw log is counted. 3000 ms
  // in steps of 10 ms gives about 300 reads.
  for (int32_t o : sim::qv6::CallOrdinals()) reads += o == 6;
  EXPECT_GE(reads, 10u);   // read again and again, 10 ms apart (fewer on a loaded machine)
  EXPECT_LE(reads, 302u);

  // Zero words for longer than the delay: -618.
  GetParamStoreFlags().iUpdateCfg.store(0);
  sim::qv6::FailStatusFor(1000000, true);
  EXPECT_EQ(funcGetStatus(h_), -618);
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);

  // Failing for less than the delay: the poll comes through.
  sim::qv6::FailStatusFor(500, false);
  SetStored(31, 0);
  EXPECT_EQ(funcGetStatus(h_), 0);
}

TEST_F(Qv6Backend, StatusPollMapsTheErrorWord) {
  struct Case {
    uint32_t error;
    int32_t p7;
    int32_t expected;
  };
  // With several bits set the order of the tests decides: 0x41 gives -614, not -217. Parameter 7 =
  // 2 silences only the double feed, so 0xC0 still ends in -220.
  const Case cases[] = {{0x1, 1, -614},  {0x2, 1, -216},  {0x4, 1, -607}, {0x40, 1, -217},
                        {0x80, 1, -220}, {0x41, 1, -614}, {0x40, 2, 0},   {0xC0, 2, -220}};
  SetStored(31, 0);
  for (const Case& c : cases) {
    SetStored(7, c.p7);
    GetParamStoreFlags().iUpdateCfg.store(0);
    // The full clear mask drops the bits of the case before, so the word holds exactly this case's
    // error.
    sim::qv6::SetErrorBits(c.error, 0xFFFFFFFF);
    EXPECT_EQ(funcGetStatus(h_), c.expected) << std::hex << c.error;
    EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), c.expected != 0 ? 1 : 0);
  }
  // A franker error does not fail the poll: it returns 0 and leaves -644 in iScannerStatus, yet
  // still raises the update flag.
  sim::qv6::SetErrorBits(0x100, 0xFFFFFFFF);
  EXPECT_EQ(funcGetStatus(h_), 0);
  EXPECT_EQ(GetQv6State().iScannerStatus.load(), -644);
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
}

TEST_F(Qv6Backend, StatusPollClearsErrorsOnTheLaterModels) {
  Open(630);
  SetStored(31, 0);
  SetStored(7, 1);
  // Parameter 181 at 0 is outside its 1 to 2000 ms range, so the clear runs without a settle
  // delay.
  SetStored(181, 0);
  SetStored(184, 0);
  sim::qv6::SetErrorBits(0x80, 0);
  sim::qv6::ClearCallLog();
  EXPECT_EQ(funcGetStatus(h_), -220);  // mapped from the word read before the clear
  EXPECT_EQ(DeviceCalls(), (std::vector<int32_t>{29, 29}));
  EXPECT_EQ(GetQv6State().DFStatus.load(), -220);
  EXPECT_EQ(sim::qv6::ErrorWord(), 0u);

  // Double feed with "go on" (parameter 7 = 2): held for the next scan.
  SetStored(7, 2);
  SetStored(245, 0);
  sim::qv6::SetErrorBits(0x40, 0);
  sim::qv6::ClearCallLog();
  EXPECT_EQ(funcGetStatus(h_), 0);
  EXPECT_EQ(GetQv6State().DFStatus.load(), -217);
  EXPECT_EQ(VEXAGetParam(245), 1);
  EXPECT_EQ(DeviceCalls(), std::vector<int32_t>{});

  // Force eject keeps a jam standing.
  SetStored(7, 1);
  SetStored(184, 1);
  // The double feed of the step before was held, not cleared, so its bit is taken away here to
  // leave the jam alone.
  sim::qv6::SetErrorBits(0x80, 0x40);
  sim::qv6::ClearCallLog();
  EXPECT_EQ(funcGetStatus(h_), -220);
  EXPECT_EQ(GetQv6State().iScannerStatus.load(), -220);
  EXPECT_EQ(DeviceCalls(), std::vector<int32_t>{});
}

TEST_F(Qv6Backend, StatusPollReportsAMissingCartridge) {
  SetStored(31, 1);
  EXPECT_EQ(funcGetStatus(h_), 0);
  sim::qv6::SetStatusBits(0, kStatCartridge);
  EXPECT_EQ(funcGetStatus(h_), -553);
  // The cartridge is still missing, so the result is left unchecked; what counts is that
  // STAT_ERROR drops iEnableOK.
  sim::qv6::SetStatusBits(STAT_ERROR, 0);
  GetQv6State().iEnableOK.store(1);
  funcGetStatus(h_);
  EXPECT_EQ(GetQv6State().iEnableOK.load(), 0);
}

TEST_F(Qv6Backend, OptionWordAndStatusFlag) {
  EXPECT_EQ(funcQV610GetOptionWord(), 0);
  Open(618);
  EXPECT_EQ(funcQV610GetOptionWord(), 1);
  sim::qv6::FailCall(34, 2, 1);
  EXPECT_EQ(funcQV610GetOptionWord(), -615);
  EXPECT_NE(funcQV610GetStatusFlag() & kStatOnline, 0u);
  // The status flag has no error value: a failed read gives 0, the same as a word without bits,
  // whereas the option word turns failure into a negative status.
  sim::qv6::FailCall(6, 2, 1);
  EXPECT_EQ(funcQV610GetStatusFlag(), 0u);
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

std::atomic<int> g_resends{0};
std::atomic<int> g_inside{0};
std::atomic<int> g_nested{0};

// A status callback as the HN3600's: on power-on it clears the flag and
// sends the configuration again, from the library's thread.
void ResendOnPowerOn(uintptr_t, uintptr_t) {
  // fetch_add returns the count before this entry, so anything but 0 means an earlier call has not
  // returned yet.
  if (g_inside.fetch_add(1) != 0) ++g_nested;
  if (ReadDeviceStatus(GetQv6State().dwDevice.load()) && (GetQv6State().dwStatusFlag.load() & kStatPowerOn)) {
    // Clearing comes before the send, so a later status event finds the bit gone and does not send
    // again.
    QV6ClearPowerOnFlag(GetQv6State().dwDevice.load());
    if (funcQV610Update(258) == 1) ++g_resends;
  }
  g_inside.fetch_sub(1);
}

using testing_qv6::Qv6Backend;

TEST_F(Qv6Backend, CallbackCallsBackIntoTheLibraryWithoutDeadlock) {
  g_resends = 0;
  g_nested = 0;
  ASSERT_EQ(QV6SetEventFunctions(h_, QV6_EV_STATUS_CHANGED, ResendOnPowerOn), 1);
  ASSERT_EQ(QV6EnableScan(h_), 1);
  GetQv6State().iEnableScan.store(1);
  for (int i = 0; i < 5; ++i) {
    sim::qv6::SetStatusBits(kStatPowerOn, 0);  // a status event with power-on
    ASSERT_EQ(funcQV610SetCONFIG(nullptr), 1);  // the API thread sends meanwhile
    // Lets this round's callbacks finish before the next power-on is raised or the counters are
    // read.
    ASSERT_TRUE(sim::qv6::WaitIdle());
  }
  EXPECT_GE(g_resends.load(), 1);
  EXPECT_EQ(g_nested.load(), 0);
  EXPECT_EQ(sim::qv6::StatusWord() & kStatPowerOn, 0u);
  // Once this returns the callback cannot run again, so none is left to reach the state while
  // TearDown resets it.
  EXPECT_EQ(QV6SetEventFunctions(h_, QV6_EV_STATUS_CHANGED, nullptr), 1);
}

}  // namespace
}  // namespace vexa
