// Callback registration, eject, clear run, pocket, franker and firmware of
// the first generation, on the simulated scanner.
#include "device/qv6/qv610_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/callback_table.h"
#include "core/log.h"
#include "device/qv6/qv610_init.h"
#include "device/qv6/qv6_document.h"
#include "device/qv6/qv6_test_fixture.h"
#include "pipeline/endorse/endorse.h"
#include "vexa/callbacks.h"

namespace vexa {
namespace {

using testing_qv6::Qv6Backend;

// The six callbacks return different numbers so that a test can tell them apart.
// ConcurrentWalkersSeeWholeEntries depends on the values: it registers CbA to CbE under events
// whose low four bits equal the number returned.
int32_t CbA(uintptr_t) { return 1; }
int32_t CbB(uintptr_t) { return 2; }
int32_t CbC(uintptr_t) { return 3; }
int32_t CbD(uintptr_t) { return 4; }
int32_t CbE(uintptr_t) { return 5; }
int32_t CbF(uintptr_t) { return 6; }

// The debug texts of the log, collected through the user table's debug
// entry while a test runs.
std::mutex g_text_mu;
// Hold g_text_mu for any access: CollectText appends on whichever thread writes the log, while the
// test thread searches or clears the list.
std::vector<std::string> g_texts;
// The argument is the address of a C string carried as an integer. The text is copied at once, so
// the list does not depend on how long the caller keeps its buffer.
int32_t CollectText(uintptr_t text) {
  std::lock_guard<std::mutex> g(g_text_mu);
  g_texts.emplace_back(reinterpret_cast<const char*>(text));
  return 0;
}

// The stores are made without ImageCallBackMutex, so no thread of a test may be walking the table
// at this point. The concurrency test joins its walker before TearDown gets here.
void ClearTable() {
  for (ImageCallBackEntry& e : stImageCallBack) {
    e.CB.store(nullptr);
    e.dwEvent.store(0);
    e.dwCalled.store(0);
  }
}

// The callback table, the stored parameters, the init and document states and the batch print flag
// outlive a single test, so SetUp puts them at known values. The base class is set up first and
// torn down last, which keeps its environment in place while this fixture changes the shared
// state.
class Transport : public Qv6Backend {
 protected:
  void SetUp() override {
    Qv6Backend::SetUp();
    ClearTable();
    saved_level_ = LogLevel();
    SetLogLevel(1);
    // The first element names std::pair because the list's type is deduced from it; the bare
    // braces after it could not be deduced alone. All ids start at 0 except 7, which starts at 1,
    // so a test that needs another value has to store it itself.
    for (auto [id, value] : {std::pair{31, 0}, {32, 0}, {160, 0}, {181, 0}, {184, 0}, {7, 1}, {109, 0},
                             {185, 0}, {196, 0}, {1, 0}, {42, 0}, {43, 0}, {191, 0}, {164, 0}, {111, 0}})
      SetStored(id, value);
    GetQv6InitState().iPK15ScanBox.store(0);
    GetQv6DocumentState().iRearReadyTick.store(0);
    SetBatchPrintActive(0);
    std::lock_guard<std::mutex> g(g_text_mu);
    g_texts.clear();
  }
  void TearDown() override {
    ClearTable();
    GetQv6InitState().iPK15ScanBox.store(0);
    SetBatchPrintActive(0);
    SetLogLevel(saved_level_);
    Qv6Backend::TearDown();
  }
  // Opens the model with the feeder empty and the call log cleared.
  void OpenEmpty(int32_t model) {
    Open(model);
    sim::qv6::SetDeck({});
    sim::qv6::WaitIdle();
    // The log is cleared last, after the simulator has gone idle, so that Count and Calls see what
    // the test triggers and not the calls made while opening.
    sim::qv6::ClearCallLog();
  }
  static void CollectLog() {
    // Row 0 is written directly, because a registration through funcQV610SetCallBack is itself
    // under test and can reach the device. The event goes in before the callback: a null CB marks
    // a free row, so the row becomes live with its event already in place.
    stImageCallBack[0].dwEvent.store(STAT_DEBUGTEXT);
    stImageCallBack[0].CB.store(&CollectText);
  }
  static bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> g(g_text_mu);
    return std::any_of(g_texts.begin(), g_texts.end(),
                       [&](const std::string& t) { return t.find(text) != std::string::npos; });
  }
  // Returns copies in order of arrival, so the caller can parse the lines without holding the lock
  // while the log goes on.
  static std::vector<std::string> LoggedWith(const std::string& text) {
    std::lock_guard<std::mutex> g(g_text_mu);
    std::vector<std::string> out;
    for (const std::string& t : g_texts)
      if (t.find(text) != std::string::npos) out.push_back(t);
    return out;
  }
  // Library calls are identified by ordinal. The tests use 6 for the status read, 8 enable, 9
  // disable, 17 firmware, 18 eject, 19 print set-up, 29 clear, 31 pocket, 38 scan mode, 41 franker
  // and 44 for sending the configuration.
  static int Count(int32_t ordinal) {
    auto v = sim::qv6::CallOrdinals();
    return static_cast<int>(std::count(v.begin(), v.end(), ordinal));
  }
  // Keeps the order of the calls and their arguments, text and tick, for tests that need more than
  // the number of calls.
  static std::vector<sim::qv6::CallRecord> Calls(int32_t ordinal) {
    std::vector<sim::qv6::CallRecord> out;
    for (const auto& c : sim::qv6::CallLog())
      if (c.ordinal == ordinal) out.push_back(c);
    return out;
  }
  // Takes a plain copy of the atomic fields, so whole rows can be compared with == and a table can
  // be held as a "before" picture.
  static std::vector<std::pair<int32_t, ImageCallBackFn>> Table() {
    std::vector<std::pair<int32_t, ImageCallBackFn>> out;
    for (const ImageCallBackEntry& e : stImageCallBack) out.push_back({e.dwEvent.load(), e.CB.load()});
    return out;
  }
  uint32_t saved_level_ = 1;
};

// ------------------------------------------------------------ registration

class Qv6CallBacks : public Transport {};

TEST_F(Qv6CallBacks, TableEdgeCases) {
  ImageCallBackFn cbs[] = {CbA, CbB, CbC, CbD, CbE};
  // The shifts give events 0x1000, 0x2000, 0x4000, 0x8000 and 0x10000. The removal of 0x1000 << 3
  // therefore takes out 0x8000 with CbD, and 0x10000 with CbE moves down from row 4 to row 3.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(funcQV610SetCallBack(0x1000 << i, cbs[i]), 1);
  // Removing entry 3 of 5: 0, 1, 2, 4 packed at the front, 4 to 9 free.
  ASSERT_EQ(funcQV610SetCallBack(0x1000 << 3, nullptr), 1);
  auto t = Table();
  EXPECT_EQ(t[0], std::make_pair(int32_t{0x1000}, ImageCallBackFn{CbA}));
  EXPECT_EQ(t[1], std::make_pair(int32_t{0x2000}, ImageCallBackFn{CbB}));
  EXPECT_EQ(t[2], std::make_pair(int32_t{0x4000}, ImageCallBackFn{CbC}));
  EXPECT_EQ(t[3], std::make_pair(int32_t{0x10000}, ImageCallBackFn{CbE}));
  for (int i = 4; i < 10; ++i) EXPECT_EQ(t[i], std::make_pair(int32_t{0}, ImageCallBackFn{nullptr})) << i;
  // A registered event gets the new callback in its own place.
  ASSERT_EQ(funcQV610SetCallBack(0x2000, CbF), 1);
  EXPECT_EQ(Table()[1].second, ImageCallBackFn{CbF});
  // Removing an event that is not registered changes nothing.
  auto before = Table();
  EXPECT_EQ(funcQV610SetCallBack(0x77, nullptr), 1);
  EXPECT_EQ(Table(), before);
  // Fill the table: the eleventh gives -608, as does removing an absent
  // event from a full table; a registered one can still be replaced.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(funcQV610SetCallBack(0x100 + i, CbA), 1) << i;
  // Four entries were left and six more, 0x100 to 0x105, bring the table to its ten rows. Removing
  // the absent event 0x77 was accepted above while rows were free; the same request for 0x201 now
  // fails because none is.
  EXPECT_EQ(funcQV610SetCallBack(0x200, CbB), -608);
  EXPECT_EQ(funcQV610SetCallBack(0x201, nullptr), -608);
  EXPECT_EQ(funcQV610SetCallBack(0x100, CbB), 1);
  // Removing the last entry frees only that place.
  ASSERT_EQ(funcQV610SetCallBack(0x105, nullptr), 1);
  // Event 0x105 went into the tenth row, so its removal has nothing to move down and 0x104 stays
  // in row 8.
  EXPECT_EQ(Table()[9].second, nullptr);
  EXPECT_EQ(Table()[8].first, 0x104);
}

TEST_F(Qv6CallBacks, VbmicrRefusedOnTheHn3600Only) {
  SetCurrentScannerModel(kHN3600);
  EXPECT_EQ(funcQV610SetCallBack(VBMICR, CbA), -552);
  // The refusal has to come before the table is written: a row left behind would be live although
  // the caller was told -552.
  EXPECT_EQ(Table()[0].second, nullptr);
  SetCurrentScannerModel(630);
  EXPECT_EQ(funcQV610SetCallBack(VBMICR, CbA), 1);
  EXPECT_EQ(Table()[0], std::make_pair(int32_t{VBMICR}, ImageCallBackFn{CbA}));
}

TEST_F(Qv6CallBacks, SecondGeneration) {
  // Parameter 167 selects the generation here. With a second-generation model in it, the function
  // follows other rules for events and rows than in the tests above.
  SetStored(167, kQV910);
  ASSERT_EQ(funcQV610SetCallBack(0x1000, CbA), -608);  // only events 1 to 8 and -1
  // The rows are filled by hand because 0x2000 would be refused in this mode, like 0x1000 just
  // before.
  stImageCallBack[0].dwEvent.store(0x2000);
  stImageCallBack[0].CB.store(CbB);
  stImageCallBack[1].dwEvent.store(STAT_DEBUGTEXT);
  stImageCallBack[1].CB.store(CbC);
  EXPECT_EQ(funcQV610SetCallBack(-1, CbD), 1);
  // Event -1 is put into row 0 whatever stands there: 0x2000 with CbB is overwritten, although row
  // 1 already holds -1. Row 1 is left alone, so the event is then present twice.
  EXPECT_EQ(Table()[0], std::make_pair(int32_t{-1}, ImageCallBackFn{CbD}));
  EXPECT_EQ(Table()[1], std::make_pair(int32_t{-1}, ImageCallBackFn{CbC}));
  EXPECT_EQ(funcQV610SetCallBack(9, CbA), -608);
  EXPECT_EQ(funcQV610SetCallBack(0, CbA), -608);
  for (int32_t event = 1; event <= 8; ++event) EXPECT_EQ(funcQV610SetCallBack(event, CbA), 1) << event;
  EXPECT_EQ(sim::qv6::CallLog().size(), 0u);  // the first-generation device is not touched
}

// After a new entry of a status event: a pending configuration is sent
// first (disable 9, send 44), then scanning is enabled (8), except on the
// QV840 and the HN3600, with a removal, or when scanning is already on.
TEST_F(Qv6CallBacks, StatusRegistrationSendsPendingConfigurationAndEnables) {
  // The columns are the model, the pending flag, the scanning state before, the callback and event
  // to register, the expected device calls in order and the scanning state after. On the 840 a
  // pending configuration still goes out as 9, 44, but no 8 follows and scanning stays off.
  const struct {
    int32_t model, update_cfg, enabled_before;
    ImageCallBackFn cb;
    int32_t event;
    std::vector<int32_t> calls;
    int32_t enabled_after;
  } cases[] = {
      {610, 0, 0, CbA, 0x80, {8}, 1},
      {610, 1, 0, CbA, 0x80, {9, 44, 8}, 1},
      {630, 1, 0, CbA, STAT_MICRRDY, {9, 44, 8}, 1},
      {840, 1, 0, CbA, 0x80, {9, 44}, 0},
      {840, 0, 0, CbA, 0x80, {}, 0},
      {3600, 0, 0, CbA, 0x80, {}, 0},
      {610, 0, 0, nullptr, 0x80, {}, 0},
      {610, 0, 1, CbA, 0x80, {}, 1},  // enabled and the device shows 0x80
      {610, 0, 0, CbA, STAT_DEBUGTEXT, {}, 0},  // the debug text needs no device
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.model << " cfg " << c.update_cfg << " event " << c.event);
    if (c.model != 3600) OpenEmpty(c.model);
    else {
      // The 3600 is not opened here, just made the current model, which is enough because its row
      // expects no device call.
      SetCurrentScannerModel(3600);
      sim::qv6::ClearCallLog();
    }
    ClearTable();
    GetQv6State().iEnableScan.store(0);
    if (c.enabled_before) {
      // The device is enabled as well as the flag set, because the registration looks at both.
      // With the flag alone it would enable again, as FailedEnableGivesTheMappedError shows. The
      // call made here is then wiped from the log.
      ASSERT_EQ(QV6EnableScan(h_), 1);
      GetQv6State().iEnableScan.store(1);
      sim::qv6::ClearCallLog();
    }
    GetParamStoreFlags().iUpdateCfg.store(c.update_cfg);
    EXPECT_EQ(funcQV610SetCallBack(c.event, c.cb), 1);
    EXPECT_EQ(DeviceCalls(), c.calls);
    EXPECT_EQ(GetQv6State().iEnableScan.load(), c.enabled_after);
    if (c.update_cfg) {
      // The pending flag is consumed by the send; if it stayed set, the next status registration
      // would send the same configuration again.
      EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 0);
    }
    // The library call changes the device and not the driver's own flag, so both are reset before
    // the next case.
    QV6DisableScan(h_);
    GetQv6State().iEnableScan.store(0);
  }
}

TEST_F(Qv6CallBacks, FailedEnableGivesTheMappedError) {
  OpenEmpty(610);
  sim::qv6::FailCall(8, QV6_ERR_BUSY, 1);
  GetQv6State().iEnableScan.store(1);  // believed on, but the device shows no 0x80
  // The expected number comes from the conversion function itself. The test thus proves that the
  // library's error is passed through, not which number it is mapped to.
  EXPECT_EQ(funcQV610SetCallBack(0x80, CbA), funcQV6ConvertKWStatus(QV6_ERR_BUSY));
  EXPECT_EQ(GetQv6State().iEnableScan.load(), 0);
  EXPECT_EQ(Table()[0].second, ImageCallBackFn{CbA});  // the entry stays registered
}

// A failed status read does not end the registration.
TEST_F(Qv6CallBacks, FailedStatusReadStillEnables) {
  OpenEmpty(610);
  sim::qv6::FailCall(6, QV6_ERR_NOT_CONNECTED, 1);
  // The result is that of the enable which follows; the error of the status read is not reported.
  EXPECT_EQ(funcQV610SetCallBack(0x80, CbA), 1);
  EXPECT_EQ(GetQv6State().iEnableScan.load(), 1);
}

// Removals and replacements while another thread walks the table as the
// device callbacks do: every walker sees only whole, registered entries.
TEST_F(Qv6CallBacks, ConcurrentWalkersSeeWholeEntries) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread walker([&] {
    while (!stop.load()) {
      // CB and dwEvent are two separate atomics, so a pair is consistent only under this mutex.
      // The walker keeps it for a whole pass, since a removal moves later rows down.
      std::lock_guard<std::mutex> g(ImageCallBackMutex());
      for (const ImageCallBackEntry& e : stImageCallBack) {
        ImageCallBackFn cb = e.CB.load();
        // Entries are packed at the front, so the first empty row ends the walk.
        if (!cb) break;
        const int32_t ev = e.dwEvent.load();
        // The events are built as 0x101, 0x202, 0x303, 0x404 and 0x505, so the low four bits name
        // the callback: 0x303 belongs to CbC, which returns 3. A row with a mixed pair would show
        // up as a mismatch.
        if (cb(0) != (ev & 0xF)) bad.fetch_add(1);
      }
    }
  });
  ImageCallBackFn cbs[] = {CbA, CbB, CbC, CbD, CbE};
  SetCurrentScannerModel(kQV840);  // no device calls after the table change
  for (int round = 0; round < 300; ++round) {
    for (int i = 0; i < 5; ++i) funcQV610SetCallBack(0x100 * (i + 1) + (i + 1), cbs[i]);
    // The factor 3 modulo 5 gives the order 0, 3, 1, 4, 2. Entries are thus removed from the
    // front, the middle and the end of the table, which makes the packing work in different ways
    // in one round.
    for (int i = 0; i < 5; ++i) funcQV610SetCallBack(0x100 * ((i * 3) % 5 + 1) + ((i * 3) % 5 + 1), nullptr);
  }
  stop.store(true);
  walker.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(Table()[0].second, nullptr);
}

// ------------------------------------------------------------------- eject

class Qv6Eject : public Transport {};

TEST_F(Qv6Eject, PollsForEjectFinishedByModel) {
  platform::SetClockSpeed(50);
  // The limit is the least number of ticks between the eject and the first clear when the eject
  // never finishes. Such a case waits the limit out, 3000 or 6000 ticks, which is why the clock is
  // sped up.
  const struct {
    int32_t model;
    bool waits;
    uint32_t limit;
  } models[] = {{610, false, 0},   {615, false, 0},  {620, false, 0},  {630, true, 3000}, {618, true, 3000},
                {640, true, 3000}, {655, true, 3000}, {840, true, 3000}, {15, true, 3000}, {3600, true, 6000}};
  for (const auto& m : models) {
    for (bool never_done : {false, true}) {
      SCOPED_TRACE(::testing::Message() << m.model << (never_done ? " never done" : " done"));
      OpenEmpty(m.model);
      CollectLog();
      { std::lock_guard<std::mutex> g(g_text_mu); g_texts.clear(); }
      sim::qv6::SetEjectOutcome(never_done, false);
      GetQv6State().iEnableScan.store(0);
      // The result is 0 in the never-done cases too: running into the limit is logged and not
      // reported as an error.
      EXPECT_EQ(funcQV610EjectDocument(7, 1), 0);
      auto ejects = Calls(18);
      ASSERT_EQ(ejects.size(), 1u);
      EXPECT_EQ(ejects[0].args, std::vector<int64_t>{7});
      if (!m.waits) {
        EXPECT_EQ(Count(29), 0);
        EXPECT_FALSE(Logged("Eject Worked"));
        EXPECT_FALSE(Logged("Eject Timedout"));
      } else {
        // Both clears are made whether the eject finished or timed out; the two outcomes differ in
        // the log text and in the time.
        EXPECT_EQ(Count(29), 2);
        EXPECT_EQ(Logged("Eject Worked"), !never_done);
        EXPECT_EQ(Logged("Eject Timedout"), never_done);
        if (never_done) {
          // The clears come once the limit has passed since the eject.
          auto ejects_at = Calls(18), clears = Calls(29);
          ASSERT_FALSE(clears.empty());
          EXPECT_GE(clears[0].tick - ejects_at[0].tick, m.limit);
        }
      }
      sim::qv6::SetEjectOutcome(false, false);
    }
  }
}

TEST_F(Qv6Eject, ScanningStateAfterTheEject) {
  // A document leaves scanning as it was before: on gives a disable and an enable, off gives the
  // disable alone. The disable is made even when scanning was already off.
  const struct {
    int32_t enabled_before;
    std::vector<int32_t> calls_after_eject;
    int32_t enabled_after;
  } cases[] = {{1, {9, 8}, 1}, {0, {9}, 0}};
  for (const auto& c : cases) {
    OpenEmpty(630);
    GetQv6State().iEnableScan.store(c.enabled_before);
    GetQv6State().iEnableOK.store(1);
    GetQv6State().iErrorOutStanding.store(1);
    GetQv6State().iScanEarly2.store(2);
    GetQv6State().iMICRPending.store(3);
    EXPECT_EQ(funcQV610EjectDocument(0, 1), 0);
    std::vector<int32_t> after;
    bool seen = false;
    for (int32_t o : DeviceCalls()) {
      // The eject is recognised after this check, so 18 itself is left out, and the clears (29)
      // are skipped because they belong to the wait for the eject.
      if (seen && o != 29) after.push_back(o);
      if (o == 18) seen = true;
    }
    EXPECT_EQ(after, c.calls_after_eject);
    EXPECT_EQ(GetQv6State().iEnableScan.load(), c.enabled_after);
    EXPECT_EQ(GetQv6State().iEnableOK.load(), 0);
    EXPECT_EQ(GetQv6State().iErrorOutStanding.load(), 0);
    EXPECT_EQ(GetQv6State().iScanEarly2.load(), 0);
    EXPECT_EQ(GetQv6State().iMICRPending.load(), 0);
  }
}

TEST_F(Qv6Eject, JamAfterTheEject) {
  // A jam reaches the driver in two ways, left behind by the eject itself or shown by status bit
  // 0x20. The first gives -220 on all four models tried; the bit counts on the 610 and 630 but not
  // on the 15.
  const struct {
    int32_t model;
    bool leaves_jam;
    uint32_t status_bits;
    int32_t want;
  } cases[] = {
      {610, true, 0, -220},   {630, true, 0, -220},  {15, true, 0, -220},     {3600, true, 0, -220},
      {610, false, 0x20, -220}, {630, false, 0x20, -220}, {15, false, 0x20, 0}, {840, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.model << " jam " << c.leaves_jam << " bits " << c.status_bits);
    OpenEmpty(c.model);
    CollectLog();
    { std::lock_guard<std::mutex> g(g_text_mu); g_texts.clear(); }
    sim::qv6::SetEjectOutcome(false, c.leaves_jam);
    // The first argument sets status bits and the second clears them, so the call at the end of
    // the loop undoes this one.
    sim::qv6::SetStatusBits(c.status_bits, 0);
    EXPECT_EQ(funcQV610EjectDocument(0, 1), c.want);
    EXPECT_EQ(Logged("Eject - Scan Paper Jam"), c.want == -220);
    sim::qv6::SetEjectOutcome(false, false);
    sim::qv6::SetStatusBits(0, c.status_bits);
  }
}

TEST_F(Qv6Eject, FailedDeviceCalls) {
  const int32_t busy = funcQV6ConvertKWStatus(QV6_ERR_BUSY);
  // The eject itself.
  OpenEmpty(630);
  sim::qv6::FailCall(18, QV6_ERR_BUSY, 1);
  EXPECT_EQ(funcQV610EjectDocument(0, 1), busy);
  // The disable while scanning was on: the status decides, 0 or -220.
  for (bool jam : {false, true}) {
    OpenEmpty(610);
    GetQv6State().iEnableScan.store(1);
    sim::qv6::SetStatusBits(jam ? 0x800 : 0, 0);
    sim::qv6::FailCall(9, QV6_ERR_BUSY, 1);
    // With scanning on, a failed disable is not returned: bit 0x800 turns the result into -220,
    // otherwise it is 0. No enable follows in either case. With scanning off, the same failure is
    // returned as an error, as the last case of this test shows.
    EXPECT_EQ(funcQV610EjectDocument(0, 1), jam ? -220 : 0);
    EXPECT_EQ(Count(8), 0);
    sim::qv6::SetStatusBits(0, 0x800);
  }
  // The enable after it.
  OpenEmpty(610);
  GetQv6State().iEnableScan.store(1);
  sim::qv6::FailCall(8, QV6_ERR_BUSY, 1);
  EXPECT_EQ(funcQV610EjectDocument(0, 1), busy);
  // The disable while scanning was off.
  OpenEmpty(610);
  sim::qv6::FailCall(9, QV6_ERR_BUSY, 1);
  EXPECT_EQ(funcQV610EjectDocument(0, 1), busy);
}

TEST_F(Qv6Eject, ByFamilyPassesTheDirection) {
  OpenEmpty(630);
  EXPECT_EQ(EjectDocumentByFamily(0, 1), 0);
  EXPECT_EQ(EjectDocumentByFamily(-1, 2), 0);
  auto ejects = Calls(18);
  ASSERT_EQ(ejects.size(), 2u);
  EXPECT_EQ(ejects[0].args, std::vector<int64_t>{0});
  // The direction arrives with its sign, so -1 must not be turned into a large unsigned number on
  // the way.
  EXPECT_EQ(ejects[1].args, std::vector<int64_t>{-1});
}

// The PK15 passes need "SCAN Mode" 2 and the scan box door.
TEST_F(Qv6Eject, Pk15PassesNeedScanModeTwoAndTheDoor) {
  // Directions 3, 4 and 5 are the passes. Mode 2 without the door and the door without mode 2 both
  // give -102, so neither condition can stand in for the other.
  const struct {
    int32_t scan_mode;
    bool door;
    int32_t direction;
    int32_t want;
  } cases[] = {{0, true, 3, -102}, {2, false, 3, -102}, {1, true, 4, -102},
               {2, false, 5, -102}, {2, true, 3, 0},    {2, true, 4, 0}, {2, true, 5, 0}};
  platform::SetClockSpeed(20);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.scan_mode << " door " << c.door << " dir " << c.direction);
    OpenEmpty(15);
    SetStored(191, c.scan_mode);
    SetStored(31, 0);
    sim::qv6::SetStatusBits(c.door ? 0x2000 : 0, c.door ? 0 : 0x2000);
    EXPECT_EQ(funcQV610EjectDocument(c.direction, 1), c.want);
    EXPECT_EQ(Count(18), 0);  // a pass is no eject
    // The pass changes the scan mode on the device for its own duration, but the stored parameters
    // must read the same afterwards, after a refusal as well as after a pass.
    EXPECT_EQ(VEXAGetParam(191), c.scan_mode);
    EXPECT_EQ(VEXAGetParam(31), 0);
    if (c.want == 0) {
      auto modes = Calls(38);
      ASSERT_EQ(modes.size(), 2u);
      // Direction 3 runs in mode 3, while 4 and 5 share mode 4 and differ in the print set-up made
      // for 5. The second call puts the device back into mode 2.
      EXPECT_EQ(modes[0].args, std::vector<int64_t>{c.direction == 3 ? 3 : 4});
      EXPECT_EQ(modes[1].args, std::vector<int64_t>{2});
      EXPECT_EQ(Count(19), c.direction == 5 ? 1 : 0);
    }
  }
}

// A pass waits for the document to show in the track and to leave it.
TEST_F(Qv6Eject, Pk15PassFollowsTheDocumentThroughTheTrack) {
  platform::SetClockSpeed(20);
  for (int32_t direction : {3, 4}) {
    OpenEmpty(15);
    CollectLog();
    { std::lock_guard<std::mutex> g(g_text_mu); g_texts.clear(); }
    SetStored(191, 2);
    sim::qv6::SetStatusBits(0x2000, 0);
    ASSERT_EQ(funcQV610EjectDocument(direction, 1), 0);
    auto lines = LoggedWith(direction == 3 ? "*****EJECT DOCUMENT MODE 3 status" : "*****EJECT DOCUMENT MODE 4 status");
    ASSERT_FALSE(lines.empty());
    EXPECT_LT(lines.size(), 50u);  // it ended when the document left, not by the count
    bool in_track = false;
    for (const std::string& l : lines) {
      unsigned status = 0;
      // The status is read back from the log line as the hexadecimal number after "= ". At least
      // one line must show bit 0x4, which proves that the pass saw the document before it ended.
      ASSERT_EQ(std::sscanf(l.substr(l.find("= ") + 2).c_str(), "%x", &status), 1) << l;
      if (status & 0x4) in_track = true;
    }
    EXPECT_TRUE(in_track);
    EXPECT_EQ(GetQv6State().iEnableScan.load(), 0);  // scanning was off before
    EXPECT_EQ(DeviceCalls().back(), 38);             // ... disabled, then SCAN Mode 2
  }
}

TEST_F(Qv6Eject, Pk15DocumentPassLoadsABlankEndorsement) {
  platform::SetClockSpeed(20);
  OpenEmpty(15);
  SetStored(191, 2);
  SetStored(31, 0);
  sim::qv6::SetStatusBits(0x2000, 0);
  // The number of live global blocks is taken before the pass and compared after it, so a block
  // allocated for the blank endorsement and not released would be noticed.
  const size_t blocks = platform::GlobalBlocksAlive();
  ASSERT_EQ(funcQV610EjectDocument(5, 1), 0);
  auto prints = Calls(19);
  ASSERT_EQ(prints.size(), 1u);
  EXPECT_EQ(prints[0].args, (std::vector<int64_t>{320, 16, 0, 1}));
  EXPECT_EQ(platform::GlobalBlocksAlive(), blocks);
  EXPECT_EQ(VEXAGetParam(31), 0);  // the printer setting as it was
  // The print set-up comes before the pass's scan mode.
  auto ords = DeviceCalls();
  // Both searches give the first occurrence. Mode calls occur twice in a pass, so this compares
  // the print set-up with the switch into the pass and not with the return to mode 2.
  EXPECT_LT(std::find(ords.begin(), ords.end(), 19), std::find(ords.begin(), ords.end(), 38));
}

TEST_F(Qv6Eject, Pk15ScanBoxTurnsKioskAndForwardIntoDocumentPasses) {
  platform::SetClockSpeed(20);
  // With the scan box, direction 3 runs in mode 4 instead of 3. Direction 1, a plain eject without
  // the box, becomes a pass in mode 4 with one print set-up and no eject call.
  const struct {
    int32_t direction, mode, prints;
  } cases[] = {{3, 4, 0}, {1, 4, 1}};
  for (const auto& c : cases) {
    OpenEmpty(15);
    GetQv6InitState().iPK15ScanBox.store(1);
    SetStored(191, 2);
    sim::qv6::SetStatusBits(0x2000, 0);
    EXPECT_EQ(funcQV610EjectDocument(c.direction, 1), 0);
    auto modes = Calls(38);
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes[0].args, std::vector<int64_t>{c.mode});
    EXPECT_EQ(Count(19), c.prints);
    EXPECT_EQ(Count(18), 0);
  }
}

// Without the scan box a PK15's direction 1 is a plain eject.
TEST_F(Qv6Eject, Pk15WithoutScanBoxEjectsForward) {
  OpenEmpty(15);
  EXPECT_EQ(funcQV610EjectDocument(1, 1), 0);
  auto ejects = Calls(18);
  ASSERT_EQ(ejects.size(), 1u);
  EXPECT_EQ(ejects[0].args, std::vector<int64_t>{1});
}

TEST_F(Qv6Eject, Pk15PassRestoresScanModeWhenTheEnableFails) {
  OpenEmpty(15);
  SetStored(191, 2);
  sim::qv6::SetStatusBits(0x2000, 0);
  sim::qv6::FailCall(8, QV6_ERR_BUSY, 1);
  // The error is returned after the clean-up: the parameter and the device are both back at 2, so
  // the next pass still meets its precondition.
  EXPECT_EQ(funcQV610EjectDocument(3, 1), funcQV6ConvertKWStatus(QV6_ERR_BUSY));
  EXPECT_EQ(VEXAGetParam(191), 2);
  auto modes = Calls(38);
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[1].args, std::vector<int64_t>{2});
}

// ------------------------------------------------------------------- clear

TEST_F(Qv6Eject, ClearWhileScanningOrWithoutDocument) {
  for (bool running : {true, false}) {
    OpenEmpty(630);
    SetStored(160, 1);
    GetQv6State().iScanRunning.store(running ? 1 : 0);
    EXPECT_EQ(funcClearDocument(0, 1), -212);
    EXPECT_EQ(VEXAGetParam(160), 1);
    // Both cases answer -212, but a run already under way is refused before the device is touched,
    // while the run without a document makes its two clears first.
    EXPECT_EQ(Count(29), running ? 0 : 2);
    GetQv6State().iScanRunning.store(0);
  }
}

TEST_F(Qv6Eject, ClearOnOtherModelsOnlyForgetsEarlyScans) {
  for (int32_t model : {610, 615, 620}) {
    OpenEmpty(model);
    GetQv6State().iScanEarly1.store(1);
    GetQv6State().iScanEarly2.store(2);
    GetQv6State().iCheckAvailable.store(1);
    EXPECT_EQ(funcClearDocument(0, 1), 0);
    EXPECT_EQ(GetQv6State().iScanEarly1.load(), 0);
    EXPECT_EQ(GetQv6State().iScanEarly2.load(), 0);
    EXPECT_EQ(GetQv6State().iCheckAvailable.load(), 0);
    // On these three models the call succeeds without reaching the device; its effect is limited
    // to the driver's own flags.
    EXPECT_TRUE(DeviceCalls().empty());
  }
}

// A document in the track and no part expected: the run ends at once.
// An error-free run answers 0 (not a double feed), empties the document
// state and disables; a held-back double feed answers -217.
TEST_F(Qv6Eject, ClearRunResults) {
  const struct {
    int32_t df_status, error_status, scanner_status, batch;
    int32_t want;
    int32_t clears, disables;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, 1},         {-217, 0, 0, 0, -217, 2, 1},   {-217, 0, 0, 1, -217, 2, 2},
      {0, -623, 0, 0, -623, 0, 1},   {0, 0, -220, 0, -220, 0, 1},   {0, -623, -220, 0, -623, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "df " << c.df_status << " err " << c.error_status << " ss "
                                      << c.scanner_status << " batch " << c.batch);
    OpenEmpty(630);
    // A document in the track, and availability by the track.
    SetStored(111, 1);
    sim::qv6::SetStatusBits(0x4, 0);
    SetStored(160, c.batch);
    Qv6State& st = GetQv6State();
    st.DFStatus.store(c.df_status);
    st.iErrorStatus.store(c.error_status);
    st.iScannerStatus.store(c.scanner_status);
    st.iScanEarly2.store(1);
    SetBatchPrintActive(1);
    {
      Qv6DocumentState& d = GetQv6DocumentState();
      // The lock lasts for this block only and is released before funcClearDocument, which resets
      // these same fields. The two image pointers need no real image: a non-null value is enough
      // to show the reset.
      std::lock_guard<std::mutex> g(d.mu);
      std::strcpy(d.szCodeLine, "<123456789<");
      d.pDIBPtrFront = &d;
      d.pDIBPtrBack = &d;
    }
    EXPECT_EQ(funcClearDocument(0, 1), c.want);
    EXPECT_EQ(Count(29), c.clears);
    // Batch mode costs a second disable with the double feed, 2 instead of 1. Where a fetch error
    // and a device error are both present, -623 is returned and not -220.
    EXPECT_EQ(Count(9), c.disables);
    EXPECT_EQ(VEXAGetParam(160), c.batch);
    EXPECT_EQ(st.iEnableScan.load(), 0);
    EXPECT_EQ(st.iScanRunning.load(), 0);
    EXPECT_EQ(st.DFStatus.load(), 0);
    EXPECT_EQ(st.iErrorStatus.load(), 0);
    // A device error (-220) switches batch printing off even when a fetch error is returned.
    EXPECT_EQ(BatchPrintActive(), c.want == 0 || (c.want == c.error_status && c.scanner_status == 0) ? 1 : 0);
    // Any error clears iScanEarly2 here, -623 included, although EndClearRun alone leaves it
    // untouched for that result, as EndOfClearRun shows. The clearing for -623 therefore does not
    // come from EndClearRun.
    EXPECT_EQ(st.iScanEarly2.load(), c.want == 0 ? 1 : 0);
    Qv6DocumentState& d = GetQv6DocumentState();
    std::lock_guard<std::mutex> g(d.mu);
    EXPECT_EQ(d.szCodeLine[0], '\0');
    EXPECT_EQ(d.pDIBPtrFront, nullptr);
    EXPECT_EQ(d.pDIBPtrBack, nullptr);
    st.iScannerStatus.store(0);
  }
}

// The scanning state after a clear run, by result and model.
TEST_F(Qv6Eject, EndOfClearRun) {
  // A second disable comes with batch_on for -220, -217 and -607, not for -216, -212 or 0. The 620
  // makes no disable and sets iErrorOutStanding instead. Results 0 and -623 keep the early scan
  // and batch printing; the other results drop both.
  const struct {
    int32_t result, model;
    bool batch_on;
    int32_t disables, outstanding, early_cleared, batch_print_after;
  } cases[] = {
      {-220, 630, false, 1, 0, 1, 0}, {-220, 630, true, 2, 0, 1, 0}, {-217, 840, true, 2, 0, 1, 0},
      {-607, 640, true, 2, 0, 1, 0},  {-216, 655, true, 1, 0, 1, 0}, {-220, 620, true, 0, 1, 1, 0},
      {-212, 630, true, 1, 0, 1, 0},  {0, 630, true, 1, 0, 0, 1},    {-623, 630, false, 1, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.result << " on " << c.model);
    OpenEmpty(c.model == 620 ? 620 : c.model);
    Qv6State& st = GetQv6State();
    st.iEnableScan.store(1);
    st.iEnableOK.store(1);
    st.iErrorOutStanding.store(0);
    st.iScanEarly2.store(2);
    SetBatchPrintActive(1);
    EXPECT_EQ(qv6_transport_internal::EndClearRun(c.result, c.model, c.batch_on), c.result);
    EXPECT_EQ(Count(9), c.disables);
    EXPECT_EQ(st.iErrorOutStanding.load(), c.outstanding);
    EXPECT_EQ(st.iScanEarly2.load(), c.early_cleared ? 0 : 2);
    EXPECT_EQ(BatchPrintActive(), c.batch_print_after);
    // These flags go to 0 on the 620 as well, where no disable call was made.
    EXPECT_EQ(st.iEnableScan.load(), 0);
    EXPECT_EQ(st.iEnableOK.load(), 0);
  }
  OpenEmpty(630);
  sim::qv6::FailCall(9, QV6_ERR_BUSY, 1);
  // A failed disable replaces the result passed in, so the caller gets the library error instead
  // of -220.
  EXPECT_EQ(qv6_transport_internal::EndClearRun(-220, 630, false), funcQV6ConvertKWStatus(QV6_ERR_BUSY));
}

TEST_F(Qv6Eject, ClearRunTimesOutWhenThePartsNeverCome) {
  platform::SetClockSpeed(50);
  OpenEmpty(630);
  sim::qv6::SimDocument doc;
  doc.faults.missingParts = docgen::kPartCodeLine;  // the code line never comes
  sim::qv6::SetDeck({doc});
  SetStored(111, 1);
  sim::qv6::SetStatusBits(0x4, 0);
  sim::qv6::ClearCallLog();
  // Parameter 1 makes the code line an expected part, and the document never delivers it. The 100
  // in parameter 109 is added to the deadline of 2000 ms, hence the lower bound of 2100 below.
  SetStored(1, 1);
  SetStored(109, 100);
  GetQv6State().iCheckReady.store(0);
  const uint32_t start = platform::TickCount();
  EXPECT_EQ(funcClearDocument(0, 1), -212);
  EXPECT_GE(platform::TickCount() - start, 2100u);  // the deadline (2000 ms: the poll saw a document) + 109
  EXPECT_EQ(GetQv6State().iScanRunning.load(), 0);
  EXPECT_EQ(GetQv6State().iEnableScan.load(), 0);
  EXPECT_EQ(Count(8), 1);
  EXPECT_GE(Count(9), 1);
}

// ------------------------------------------------- pocket, franker, firmware

TEST_F(Qv6Eject, PocketStatus) {
  // The wait needs three things at once: the 840, parameter 185 and a rear side that has just
  // become ready; the other cases take away one or more of them. Without the sorter the result is
  // still 1, but no pocket call is made. Error bit 0x80 gives -220 although the pocket call went
  // out.
  const struct {
    int32_t model, sorter, late_jam, error_bits;
    bool rear_just_ready;
    int32_t want, pocket_calls;
    bool waits;
  } cases[] = {
      {840, 1, 0, 0, false, 1, 1, false},   {840, 0, 0, 0, false, 1, 0, false},
      {840, 1, 0, 0x80, false, -220, 1, false}, {840, 1, 1, 0, true, 1, 1, true},
      {840, 1, 0, 0, true, 1, 1, false},    {630, 1, 1, 0, true, 1, 1, false},
      {840, 1, 1, 0, false, 1, 1, false},
  };
  platform::SetClockSpeed(10);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.model << " sorter " << c.sorter << " 185 " << c.late_jam);
    OpenEmpty(c.model);
    CollectLog();
    { std::lock_guard<std::mutex> g(g_text_mu); g_texts.clear(); }
    SetStored(32, c.sorter);
    SetStored(185, c.late_jam);
    sim::qv6::SetErrorBits(c.error_bits, 0);
    // A tick of 0 means that no rear side is ready; otherwise the current tick makes it as recent
    // as possible.
    GetQv6DocumentState().iRearReadyTick.store(c.rear_just_ready ? platform::TickCount() : 0);
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(SetPocketStatus(2), c.want);
    const uint32_t took = platform::TickCount() - start;
    EXPECT_EQ(Count(31), c.pocket_calls);
    if (c.pocket_calls) {
      EXPECT_EQ(Calls(31)[0].args, std::vector<int64_t>{2});
    }
    EXPECT_EQ(Logged("Pocket Sleeping!!!!!"), c.waits);
    if (c.waits) {
      EXPECT_GE(took, 590u);
    }
    sim::qv6::SetErrorBits(0, c.error_bits);
  }
  OpenEmpty(840);
  SetStored(32, 1);
  sim::qv6::FailCall(31, QV6_ERR_BUSY, 1);
  EXPECT_EQ(SetPocketStatus(1), funcQV6ConvertKWStatus(QV6_ERR_BUSY));
}

TEST_F(Qv6Eject, FrankerOnlyInModeThree) {
  for (int32_t mode : {0, 2, 3}) {
    OpenEmpty(630);
    SetStored(196, mode);
    // The result is 1 in modes 0 and 2 too, where nothing is sent, so a caller cannot tell from it
    // whether the franker was set.
    EXPECT_EQ(funcQV610SetFranker(1, 2, 3), 1);
    auto calls = Calls(41);
    ASSERT_EQ(calls.size(), mode == 3 ? 1u : 0u);
    if (mode == 3) {
      EXPECT_EQ(calls[0].args, (std::vector<int64_t>{1, 2, 3}));
    }
  }
  SetStored(196, 3);
  sim::qv6::FailCall(41, QV6_ERR_BUSY, 1);
  EXPECT_EQ(funcQV610SetFranker(1, 2, 3), funcQV6ConvertKWStatus(QV6_ERR_BUSY));
}

TEST_F(Qv6Eject, FirmwareDownload) {
  OpenEmpty(630);
  EXPECT_EQ(funcQV610DownloadFirmware(nullptr), -103);
  EXPECT_EQ(funcQV610DownloadFirmware("/nonexistent/QV620Firmware.bin"), funcQV6ConvertKWStatus(QV6_ERR_FIRMWARE));
  const std::string file = ::testing::TempDir() + "qv6_transport_firmware.bin";
  { std::ofstream(file) << "firmware"; }
  // The temporary stream was closed at the end of its statement, so the content is on disk before
  // the library opens the file.
  EXPECT_EQ(funcQV610DownloadFirmware(file.c_str()), 1);
  auto calls = Calls(17);
  // The null name is refused before the library is called, while the missing file gets as far as
  // the library. The second record is therefore the download that worked.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].text, file);
  std::remove(file.c_str());
}

}  // namespace
}  // namespace vexa
