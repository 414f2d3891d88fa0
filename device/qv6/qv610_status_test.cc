// The document-available queries funcQV610Status (VEXAStatus) and
// funcQV610StatusCheck (pseudo-parameter 169), step by step, on the
// simulated scanner: the device words come from its staged status and error
// bits, a document at the feeder (0x10) from its deck.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/testing/test_support.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv6_test_fixture.h"

namespace vexa {
namespace {

using testing_qv6::Qv6Backend;

enum class Query { kStatus, kCheck };

int32_t Ask(Query q) { return q == Query::kStatus ? funcQV610Status() : funcQV610StatusCheck(); }
const char* Name(Query q) { return q == Query::kStatus ? "Status" : "StatusCheck"; }

class Status : public Qv6Backend {
 protected:
  void SetUp() override {
    Qv6Backend::SetUp();
    // Plain settings: no printer, no batch, availability by the feeder, no
    // settle time, no force eject, double feeds stop.
    for (auto [id, value] : {std::pair{31, 0}, {164, 0}, {160, 0}, {111, 0}, {181, 0}, {184, 0}, {7, 1}})
      SetStored(id, value);
  }
  // Opens the model with a document at the feeder or none.
  void OpenWith(int32_t model, bool document_at_feeder) {
    Open(model);
    sim::qv6::SetDeck(document_at_feeder ? std::vector<sim::qv6::SimDocument>{sim::qv6::SimDocument{}}
                                         : std::vector<sim::qv6::SimDocument>{});
    sim::qv6::ClearCallLog();
  }
  static int Count(int32_t ordinal) {
    auto v = sim::qv6::CallOrdinals();
    return static_cast<int>(std::count(v.begin(), v.end(), ordinal));
  }
};

// Step 1: an error left the disable to the next status query, which cycles
// a pending scan enable (disable, 1 ms, enable) or only disables.
TEST_F(Status, ErrorOutstandingCyclesTheScanEnable) {
  const struct {
    int32_t outstanding, enabled;
    int32_t fail_ordinal;  // 0: none; else the call that fails with library code 30 (-632)
    std::vector<int32_t> want_calls;
    int32_t want_result, want_enabled;
  } cases[] = {
      {1, 1, 0, {9, 8}, 0, 1},
      {1, 0, 0, {9}, 0, 0},
      {0, 1, 0, {}, 0, 1},
      {0, 0, 0, {}, 0, 0},
      {1, 1, 9, {9}, -632, 0},
      {1, 1, 8, {9, 8}, -632, 0},
      {1, 0, 9, {9}, -632, 0},
  };
  for (Query q : {Query::kStatus, Query::kCheck}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << Name(q) << " outstanding " << c.outstanding << " enabled " << c.enabled
                                      << " failing " << c.fail_ordinal);
      OpenWith(610, false);
      Qv6State& st = GetQv6State();
      st.iErrorOutStanding.store(c.outstanding);
      st.iEnableScan.store(c.enabled);
      st.iEnableOK.store(1);
      if (c.fail_ordinal) sim::qv6::FailCall(c.fail_ordinal, 30, 1);
      EXPECT_EQ(Ask(q), c.want_result);
      EXPECT_EQ(DeviceCalls(), c.want_calls);
      EXPECT_EQ(st.iErrorOutStanding.load(), 0);
      EXPECT_EQ(st.iEnableScan.load(), c.want_enabled);
      // A cycled enable ends the scan request.
      EXPECT_EQ(st.iEnableOK.load(), c.outstanding && c.enabled ? 0 : 1);
    }
  }
}

// Step 4: a QV840 with its cover open (interlock 0x1000) and a document at
// the feeder is read up to 5 times, 100 ms apart, before -219.
TEST_F(Status, Qv840InterlockHeldFiveReadsIsCoverOpen) {
  const struct {
    int32_t model;
    bool feeder;
    bool enabled;       // iEnableScan
    int32_t held_reads; // reads that still show the interlock; -1 all
    int32_t want;
    int want_reads;     // status reads in all
    uint32_t min_ticks;
  } cases[] = {
      {840, true, false, -1, -219, 6, 400},  // five reads, four waits
      {840, true, false, 3, 1, 4, 200},      // closed while polling: on to the availability
      {840, true, false, 1, 1, 2, 0},        // gone at the first read of the loop
      {840, true, true, -1, 1, 1, 0},        // scanning enabled: not looked at
      {840, false, false, -1, 0, 1, 0},      // no document at the feeder
      {630, true, false, -1, 1, 1, 0},       // the QV840 only
  };
  platform::SetClockSpeed(100);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.model << " feeder " << c.feeder << " enabled " << c.enabled << " held "
                                    << c.held_reads);
    OpenWith(c.model, c.feeder);
    if (c.held_reads < 0) {
      sim::qv6::SetStatusBits(kStatInterlock, 0);
    } else {
      sim::qv6::SetStatusBits(0, kStatInterlock);
      sim::qv6::SetStatusBitsForReads(kStatInterlock, c.held_reads);
    }
    GetQv6State().iEnableScan.store(c.enabled ? 1 : 0);
    GetQv6State().iScanRunning.store(1);
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(funcQV610Status(), c.want);
    EXPECT_GE(platform::TickCount() - start, c.min_ticks);
    EXPECT_EQ(Count(6), c.want_reads);
    EXPECT_EQ(GetQv6State().iScanRunning.load(), c.want == -219 ? 0 : 1);
    sim::qv6::SetStatusBitsForReads(0, 0);
    sim::qv6::SetStatusBits(0, kStatInterlock);
  }
  // The check has the same step.
  OpenWith(840, true);
  sim::qv6::SetStatusBits(kStatInterlock, 0);
  EXPECT_EQ(funcQV610StatusCheck(), -219);
}

// Step 5: a power-on status clears the flag and sends the configuration
// again inside the query (re-enabling a scan that was enabled).
TEST_F(Status, PowerOnResendsTheConfiguration) {
  const struct {
    Query query;
    bool enabled;
    std::vector<int32_t> want_calls;
  } cases[] = {
      {Query::kStatus, false, {23, 44}},
      {Query::kStatus, true, {23, 9, 44, 8}},
      {Query::kCheck, false, {23, 44}},
      {Query::kCheck, true, {23, 9, 44, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << Name(c.query) << " enabled " << c.enabled);
    OpenWith(610, false);
    ASSERT_TRUE(AllocateConfigText());
    GetQv6State().iEnableScan.store(c.enabled ? 1 : 0);
    if (c.enabled) {
      ASSERT_EQ(QV6EnableScan(h_), 1);
    }
    sim::qv6::SetStatusBits(kStatPowerOn, 0);
    sim::qv6::ClearCallLog();
    EXPECT_EQ(Ask(c.query), 0);
    EXPECT_EQ(DeviceCalls(), c.want_calls);
    EXPECT_EQ(sim::qv6::StatusWord() & kStatPowerOn, 0u);
    EXPECT_EQ(GetQv6State().dwStatusFlag.load() & kStatPowerOn, 0u);  // the words read again
    EXPECT_EQ(GetQv6State().iEnableScan.load(), c.enabled ? 1 : 0);
  }
}

// Step 7: which error words are cleared (QV6ClearErrors twice) and which are
// spared; the word read before the clear is mapped either way.
TEST_F(Status, ErrorClearAndItsSkips) {
  const struct {
    int32_t model;
    Query query;
    int32_t p184, p7;
    uint32_t error;
    int want_clears;
    int32_t want;
  } cases[] = {
      // Force Eject keeps a jam standing on every clearing model but the QV618.
      {630, Query::kStatus, 1, 1, 0x80, 0, -220},
      {640, Query::kStatus, 1, 1, 0x80, 0, -220},
      {655, Query::kStatus, 1, 1, 0x80, 0, -220},
      {840, Query::kStatus, 1, 1, 0x80, 0, -220},
      {3600, Query::kStatus, 1, 1, 0x80, 0, -220},
      {15, Query::kStatus, 1, 1, 0x80, 0, -220},
      {618, Query::kStatus, 1, 1, 0x80, 2, -220},
      {630, Query::kCheck, 1, 1, 0x80, 0, -220},
      {630, Query::kStatus, 0, 1, 0x80, 2, -220},
      // Force Eject with the error word exactly 2 on the PK15.
      {15, Query::kStatus, 1, 1, 0x2, 0, -216},
      {15, Query::kCheck, 1, 1, 0x2, 0, -216},
      {15, Query::kStatus, 1, 1, 0x3, 2, -614},
      {15, Query::kStatus, 0, 1, 0x2, 2, -216},
      {630, Query::kStatus, 1, 1, 0x2, 2, -216},
      // The HN3600's double feed is spared by the status query, not the check.
      {3600, Query::kStatus, 0, 1, 0x40, 0, -217},
      {3600, Query::kCheck, 0, 1, 0x40, 2, -217},
      {630, Query::kStatus, 0, 1, 0x40, 2, -217},
      // Double feeds reported only (parameter 7 = 2).
      {630, Query::kStatus, 0, 2, 0x40, 0, 0},
      {630, Query::kCheck, 0, 2, 0x40, 0, 0},
      // Models that never clear here.
      {610, Query::kStatus, 0, 1, 0x80, 0, -220},
      {620, Query::kStatus, 0, 1, 0x80, 0, -220},
      {615, Query::kStatus, 0, 1, 0x80, 0, -220},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.model << " " << Name(c.query) << " 184=" << c.p184 << " 7=" << c.p7
                                    << " error 0x" << std::hex << c.error);
    OpenWith(c.model, false);
    SetStored(184, c.p184);
    SetStored(7, c.p7);
    GetQv6State().iMICRPending.store(3);
    sim::qv6::SetErrorBits(c.error, ~c.error);
    sim::qv6::ClearCallLog();
    EXPECT_EQ(Ask(c.query), c.want);
    EXPECT_EQ(Count(29), c.want_clears);
    EXPECT_EQ(GetQv6State().iMICRPending.load(), c.want_clears ? 0 : 3);
    EXPECT_EQ(sim::qv6::ErrorWord() == 0, c.want_clears != 0);
  }
}

// Step 7: the settle time before the clear (parameter 181, 1 to 2000 ms) is
// waited by the status query only.
TEST_F(Status, ErrorClearSettleTime) {
  platform::SetClockSpeed(100);
  const struct {
    Query query;
    int32_t p181;
    uint32_t min_ticks, max_ticks;
  } cases[] = {
      {Query::kStatus, 1000, 1000, 5000},
      {Query::kStatus, 2001, 0, 900},
      {Query::kCheck, 1000, 0, 900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << Name(c.query) << " 181=" << c.p181);
    OpenWith(630, false);
    SetStored(181, c.p181);
    sim::qv6::SetErrorBits(0x80, 0);
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(Ask(c.query), -220);
    const uint32_t ticks = platform::TickCount() - start;
    EXPECT_GE(ticks, c.min_ticks);
    EXPECT_LE(ticks, c.max_ticks);
  }
}

// Steps 9 and 10: the PK15's photo jam while scanning is not enabled, and
// the HN3600 stopped by its user with nothing in the track.
TEST_F(Status, PhotoJamAndUserHalt) {
  const struct {
    int32_t model;
    Query query;
    uint32_t status;
    bool enabled;
    int32_t want;
  } cases[] = {
      {15, Query::kStatus, kStatPhotoJam, false, -220},
      {15, Query::kStatus, kStatPhotoJam, true, 0},
      {15, Query::kCheck, kStatPhotoJam, false, 0},
      {610, Query::kStatus, kStatPhotoJam, false, 0},
      {3600, Query::kStatus, kStatUserHalt, false, -646},
      {3600, Query::kStatus, kStatUserHalt, true, -646},
      {3600, Query::kStatus, kStatUserHalt | kStatInTrack, false, 0},
      {3600, Query::kCheck, kStatUserHalt, false, 0},
      {630, Query::kStatus, kStatUserHalt, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.model << " " << Name(c.query) << " status 0x" << std::hex << c.status
                                    << " enabled " << c.enabled);
    OpenWith(c.model, false);
    sim::qv6::SetStatusBits(c.status, 0);
    GetQv6State().iEnableScan.store(c.enabled ? 1 : 0);
    GetParamStoreFlags().iUpdateCfg.store(0);
    EXPECT_EQ(Ask(c.query), c.want);
    EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), c.want == -220 ? 1 : 0);
    sim::qv6::SetStatusBits(0, c.status);
  }
}

// Step 12: the batch latch iCheckAvailable on the four batch models with
// parameter 160 on (and 111 off): raised and dropped by the status bits, the
// photo sync and the pending code lines, the query's and the check's rules.
TEST_F(Status, BatchLatch) {
  enum Shows : uint32_t { kNone = 0, kFeeder = 1, kPhoto = 2, kTrack = 4, kPhotoSyncSeen = 8, kMicrPending = 16 };
  const struct {
    int32_t model;
    Query query;
    int32_t p160;
    int32_t latch;  // before
    uint32_t shows;
    int32_t want_latch, want;
  } cases[] = {
      // The status query raises the latch ...
      {630, Query::kStatus, 1, 0, kFeeder, 1, 1},
      {630, Query::kStatus, 1, 0, kPhoto, 1, 1},
      {630, Query::kStatus, 1, 0, kTrack, 1, 1},
      {640, Query::kStatus, 1, 0, kTrack, 1, 1},
      {3600, Query::kStatus, 1, 0, kTrack, 1, 1},
      {840, Query::kStatus, 1, 0, kTrack, 0, 0},  // the track does not raise it on the QV840
      {840, Query::kStatus, 1, 0, kPhoto, 1, 1},
      {630, Query::kStatus, 1, 0, kPhotoSyncSeen, 1, 1},
      {630, Query::kStatus, 1, 0, kMicrPending, 1, 1},
      {630, Query::kStatus, 1, 0, kNone, 0, 0},
      // ... and drops it when nothing is left.
      {630, Query::kStatus, 1, 1, kNone, 0, 0},
      {840, Query::kStatus, 1, 1, kNone, 0, 0},
      {840, Query::kStatus, 1, 1, kTrack, 1, 1},  // but the track holds it on every batch model
      {630, Query::kStatus, 1, 1, kMicrPending, 1, 1},
      {630, Query::kStatus, 1, 1, kPhotoSyncSeen, 1, 1},
      {640, Query::kStatus, 1, 1, kFeeder, 1, 1},
      // The check: not raised by the feeder or a pending code line, and the
      // latch itself is the answer.
      {630, Query::kCheck, 1, 0, kFeeder, 0, 0},
      {630, Query::kCheck, 1, 0, kPhoto, 1, 1},
      {630, Query::kCheck, 1, 0, kTrack, 1, 1},
      {840, Query::kCheck, 1, 0, kTrack, 0, 0},
      {630, Query::kCheck, 1, 0, kPhotoSyncSeen, 1, 1},
      {630, Query::kCheck, 1, 0, kMicrPending, 0, 0},
      {630, Query::kCheck, 1, 1, kFeeder, 1, 1},  // the feeder still holds it
      {630, Query::kCheck, 1, 1, kMicrPending, 0, 0},
      {630, Query::kCheck, 1, 1, kNone, 0, 0},
      // Other models, or parameter 160 off: the feeder alone, the latch untouched.
      {610, Query::kStatus, 1, 0, kFeeder, 0, 1},
      {610, Query::kStatus, 1, 1, kNone, 1, 0},
      {610, Query::kCheck, 1, 0, kFeeder, 0, 0},
      {630, Query::kStatus, 0, 1, kNone, 1, 0},
      {630, Query::kStatus, 0, 0, kFeeder, 0, 1},
      {630, Query::kCheck, 0, 1, kPhoto, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.model << " " << Name(c.query) << " 160=" << c.p160 << " latch " << c.latch
                                    << " shows " << c.shows);
    OpenWith(c.model, (c.shows & kFeeder) != 0);
    SetStored(160, c.p160);
    uint32_t bits = ((c.shows & kPhoto) ? kStatPhotoSync : 0) | ((c.shows & kTrack) ? kStatInTrack : 0);
    sim::qv6::SetStatusBits(bits, (kStatPhotoSync | kStatInTrack) & ~bits);
    Qv6State& st = GetQv6State();
    st.iCheckAvailable.store(c.latch);
    st.iPhotoSync.store((c.shows & kPhotoSyncSeen) ? 1 : 0);
    st.iMICRPending.store((c.shows & kMicrPending) ? 1 : 0);
    EXPECT_EQ(Ask(c.query), c.want);
    EXPECT_EQ(st.iCheckAvailable.load(), c.want_latch);
  }
}

}  // namespace
}  // namespace vexa
