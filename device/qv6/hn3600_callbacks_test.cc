// The HN3600 pipeline's services: the per-document user callbacks, the
// code-line query, the pocket choice, the print refill and the three API
// services that read the ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "device/qv6/hn3600_test_fixture.h"
#include "device/qv6/qv610_fetch.h"
#include "device/qv6/qv610_pending.h"
#include "vexa/hn3600.h"
#include "vexa/status.h"

namespace vexa {
namespace {

using testing_qv6::AddCallBack;
using testing_qv6::Hn3600;

// Drives the ring services of the HN3600 pipeline against hand-built slots: callbacks, the
// code-line query, pocket choice, print refill and the services that look a document up by id.
// Tests write slot states, counters and stored settings straight into the shared PipeState, call
// one service on the test thread, then compare its result and the changed state. Table-driven
// tests call ResetPipe before each case, because slots and counters are process-wide and would
// carry over. Slot fields are touched under the pipe's mutex, while the state word and counters
// are atomics.
class Hn3600Callbacks : public Hn3600 {
 protected:
  // A used slot with its id, state and final code line.
  static void Fill(int32_t index, uint8_t id, int32_t state, const char* line, uint64_t bytes = 0) {
    PipeState& p = GetPipeState();
    std::lock_guard<std::mutex> g(p.mu);
    PipelineSlot& s = p.stPipeline[index];
    s.used = true;
    s.bDocId = id;
    s.iState.store(state);
    // Cuts a line too long for the slot's array and still ends it with a zero byte.
    std::snprintf(s.szFinalMICR, sizeof s.szFinalMICR, "%s", line);
    s.iMICRBytes = bytes;
  }
  static int32_t Pocket(int32_t index) {
    PipeState& p = GetPipeState();
    std::lock_guard<std::mutex> g(p.mu);
    return p.stPipeline[index].iPocket;
  }
};

// Has no lock, so the handlers must run inside the ChecksForCallBacks call; the test reads the
// list as soon as that call returns.
std::vector<std::pair<int32_t, uintptr_t>> g_calls;  // event, argument
int g_in_micr_during = -1;
int32_t OnMicr(uintptr_t a) {
  g_calls.push_back({STAT_MICRRDY, a});
  // Samples the flag from within the callback, the only moment at which it is expected to be
  // raised.
  g_in_micr_during = GetPipeState().iInMICRCallBack.load();
  return 0;
}
int32_t OnFront(uintptr_t a) {
  g_calls.push_back({STAT_IMAGEFRDY, a});
  return 0;
}
int32_t OnRear(uintptr_t a) {
  g_calls.push_back({STAT_IMAGERRDY, a});
  return 0;
}

TEST_F(Hn3600Callbacks, ChecksForCallBacksDeliversEachDonePartOnce) {
  struct Case {
    const char* name;
    int32_t state;
    std::vector<int32_t> fired;
    int32_t after;  // iState after
  };
  // Delivery is recorded in the state word itself: 0x111 becomes 0x10111 once the code line is
  // reported, and 0x177 gains 0x70000 for all three parts. A second pass over 0x70177 therefore
  // fires nothing. 0x177 differs from 0x117 by 0x60, the image completions without which the front
  // and rear handlers stay silent.
  const Case cases[] = {
      {"code line done", 0x111, {STAT_MICRRDY}, 0x10111},
      // The worker reports before the images are converted: the front and
      // rear callbacks fire only when their completion came first.
      {"images arrived, not converted", 0x117, {STAT_MICRRDY}, 0x10117},
      {"all done", 0x177, {STAT_MICRRDY, STAT_IMAGEFRDY, STAT_IMAGERRDY}, 0x70177},
      {"already delivered", 0x70177, {}, 0x70177},
      {"nothing done", 0x7, {}, 0x7},
  };
  AddCallBack(STAT_MICRRDY, OnMicr);
  AddCallBack(STAT_IMAGEFRDY, OnFront);
  AddCallBack(STAT_IMAGERRDY, OnRear);
  for (const Case& c : cases) {
    ResetPipe();
    g_calls.clear();
    Fill(2, 9, c.state, "123");
    // The last argument, 77, must reach each handler unchanged.
    EXPECT_EQ(ChecksForCallBacks(2, 8, 77), 0);
    std::vector<int32_t> fired;
    for (auto [ev, arg] : g_calls) {
      fired.push_back(ev);
      EXPECT_EQ(arg, 77u) << c.name;
    }
    EXPECT_EQ(fired, c.fired) << c.name;
    EXPECT_EQ(State(2), c.after) << c.name;
  }
  // The value comes from the last case that fired OnMicr. The flag has to drop again afterwards,
  // since the code-line query answers differently while it is raised.
  EXPECT_EQ(g_in_micr_during, 1);
  EXPECT_EQ(GetPipeState().iInMICRCallBack.load(), 0);
  EXPECT_EQ(ChecksForCallBacks(8, 8, 0), 0);  // no such slot: nothing
}

TEST_F(Hn3600Callbacks, CodeLineQueryTakesTheLastUndeliveredSlotInRingOrder) {
  struct Case {
    const char* name;
    int32_t fifo;
    std::vector<std::tuple<int32_t, uint8_t, int32_t, const char*>> slots;
    int32_t size;
    int32_t id;
    std::string line;
  };
  // The walk starts at PipeFIFO and wraps: with head 7 the order is 7, 0, up to 6, so slot 6 with
  // id 3 is last and wins. A slot counts once bit 0x1 is set, even with no line decoded yet; that
  // is why id 5 answers with an empty line and state 0x6 gives 0.
  const Case cases[] = {
      {"none", 0, {}, 70, 0, ""},
      {"one", 0, {{0, 4, 0x111, "0123"}}, 70, 4, "0123"},
      {"the last in ring order wins", 0, {{0, 4, 0x111, "0123"}, {1, 5, 0x1, ""}}, 70, 5, ""},
      {"ring order from the head", 7, {{7, 4, 0x111, "0123"}, {0, 5, 0x111, "4567"}, {6, 3, 0x111, "89"}}, 70, 3,
       "89"},
      {"delivered slots are skipped", 0, {{0, 4, 0x111, "0123"}, {1, 5, 0x10111, "4567"}}, 70, 4, "0123"},
      {"samples not in yet", 0, {{0, 4, 0x6, "0123"}}, 70, 0, ""},
      {"cut to size - 1", 0, {{0, 4, 0x111, "0123456789"}}, 5, 4, "0123"},
  };
  for (const Case& c : cases) {
    ResetPipe();
    GetPipeState().PipeFIFO.store(c.fifo);
    for (auto [i, id, st, line] : c.slots) Fill(i, id, st, line);
    char buf[80];
    // With the buffer full of 'x', the terminator can only come from the query, which must write
    // an empty string even when it returns 0.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(funcPipeGetMICR(buf, c.size), c.id) << c.name;
    EXPECT_EQ(std::string(buf), c.line) << c.name;
  }
  EXPECT_EQ(funcPipeGetMICR(nullptr, 70), 0);
  char one[1] = {'x'};
  // A size of zero leaves no room even for the terminator, so the byte must stay untouched.
  EXPECT_EQ(funcPipeGetMICR(one, 0), 0);
  EXPECT_EQ(one[0], 'x');
  // Inside a code-line callback the reported slot answers, not a later one.
  ResetPipe();
  Fill(0, 4, 0x111, "0123");
  Fill(1, 5, 0x1, "");
  // Slot 1 is later in ring order and would win a plain query. The raised flag together with this
  // index makes slot 0 answer with id 4; once the flag is cleared the same call gives 5.
  GetPipeState().iCallBackSlot.store(0);
  GetPipeState().iInMICRCallBack.store(1);
  char buf[70];
  EXPECT_EQ(funcQV610GetMICR(buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "0123");
  GetPipeState().iInMICRCallBack.store(0);
  EXPECT_EQ(funcQV610GetMICR(buf, sizeof buf), 5);
}

TEST_F(Hn3600Callbacks, PocketGoesToTheDeviceAndToTheDocumentsSlot) {
  struct Case {
    const char* name;
    int32_t sorter;
    bool fail;
    int32_t id, pocket;
    int32_t result;
    size_t device_calls;
    int32_t slot_pocket;  // of slot 1 (id 6)
  };
  // The slot keeps the pocket plus one, so pocket 2 is stored as 3 and 0 means none chosen. A
  // refusal by the device leaves the slot at 0.
  const Case cases[] = {
      {"sorter on", 1, false, 6, 2, 1, 1, 3},
      {"sorter off: the slot only", 0, false, 6, 2, 1, 0, 3},
      {"an id in no slot still goes to the device", 1, false, 40, 1, 1, 1, 0},
      {"a refused pocket", 1, true, 6, 2, -1, 1, 0},
  };
  for (const Case& c : cases) {
    ResetPipe();
    Fill(0, 5, 0x1, "");
    Fill(1, 6, 0x1, "");
    SetStored(32, c.sorter);
    sim::qv6::ClearCallLog();
    if (c.fail) sim::qv6::FailCall(55, QV6_ERR_BUSY, 1);
    const int32_t r = HN3600SetPocket(c.id, c.pocket);
    if (c.result < 0) {
      EXPECT_LT(r, 0) << c.name;
    } else {
      EXPECT_EQ(r, c.result) << c.name;
    }
    std::vector<sim::qv6::CallRecord> sent;
    for (const auto& rec : sim::qv6::CallLog())
      if (rec.ordinal == 55) sent.push_back(rec);
    ASSERT_EQ(sent.size(), c.device_calls) << c.name;
    if (!sent.empty()) {
      // The device call takes the pocket first and the id second, the reverse of HN3600SetPocket.
      EXPECT_EQ(sent[0].args, (std::vector<int64_t>{c.pocket, c.id})) << c.name;
    }
    EXPECT_EQ(Pocket(1), c.slot_pocket) << c.name;
    // Slot 0 holds id 5, so a change here would mean the slot was not matched by id.
    EXPECT_EQ(Pocket(0), 0) << c.name;
  }
}

TEST_F(Hn3600Callbacks, PrintRefillLoadsUpToFourAheadOfTheRears) {
  struct Case {
    const char* name;
    int32_t printer, rears, filled, last;
    std::vector<int32_t> ids;
    int32_t filled_after, last_after;
  };
  // The target is rears plus four. With 2 rears and 3 filled, three loads reach 6, and the ids go
  // on from 254 as 255, 0, 1. A last id of 1024 lies outside the byte range and blocks loading,
  // whereas 255 makes a new batch start at id 0.
  const Case cases[] = {
      {"wraps 255 to 0", 1, 2, 3, 254, {255, 0, 1}, 6, 1},
      {"no valid last id", 1, 2, 3, 1024, {}, 3, 1024},
      {"all full", 1, 2, 6, 10, {}, 6, 10},
      {"printer off", 0, 2, 3, 10, {}, 3, 10},
      {"first fill of a batch", 1, 0, 0, 255, {0, 1, 2, 3}, 4, 3},
  };
  for (const Case& c : cases) {
    ResetPipe();
    // Must also empty the recorded requests, because each case compares the whole list.
    BatchPrintResetForTest(1);
    SetStored(31, c.printer);
    PipeState& p = GetPipeState();
    p.iRearImage.store(c.rears);
    p.iPrintFilled.store(c.filled);
    p.bDocIdLastPrint.store(c.last);
    EXPECT_EQ(PrintCmp1(), static_cast<int32_t>(c.ids.size())) << c.name;
    std::vector<int32_t> ids;
    for (const auto& r : BatchPrintRequestsForTest()) {
      ids.push_back(r.docId);
      EXPECT_EQ(r.step, 1) << c.name;
    }
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_EQ(p.iPrintFilled.load(), c.filled_after) << c.name;
    EXPECT_EQ(p.bDocIdLastPrint.load(), c.last_after) << c.name;
  }
  // Without a batch format nothing is rendered: the print result is 0.
  BatchPrintResetForTest(0);
  EXPECT_EQ(PrintCmpNew(3), 0);
  BatchPrintResetForTest(1);
  EXPECT_EQ(PrintCmpNew(3), 1);
}

TEST_F(Hn3600Callbacks, RefillsOfTwoThreadsNeitherRepeatNorSkipAnId) {
  BatchPrintResetForTest(1);
  SetStored(31, 1);
  PipeState& p = GetPipeState();
  // Makes the first loaded id 0, so request i must carry id i % 256.
  p.bDocIdLastPrint.store(255);
  std::atomic<bool> go{false};
  // Each thread adds 3000 rears and refills after each one; the go flag holds both back so that
  // their refills overlap.
  auto refill = [&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 3000; ++i) {
      p.iRearImage.fetch_add(1);
      PrintCmp1();
    }
  };
  std::thread a(refill), b(refill);
  go = true;
  a.join();
  b.join();
  // One last refill with no other running fills what is left.
  PrintCmp1();
  const auto requests = BatchPrintRequestsForTest();
  ASSERT_EQ(static_cast<int32_t>(requests.size()), p.iPrintFilled.load());
  // From zero counters, 6000 rears give 6004 requests.
  EXPECT_EQ(p.iPrintFilled.load(), p.iRearImage.load() + 4);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].docId, static_cast<int32_t>(i % 256)) << i;
    // The counter does not wrap with the id: request 256 has id 0 again but counter 257.
    EXPECT_EQ(requests[i].counter, static_cast<int32_t>(i + 1)) << i;
  }
}

TEST_F(Hn3600Callbacks, SlotServicesAnswerOnlyInSortModeEight) {
  uint8_t dib[8] = {};
  struct Case {
    const char* name;
    int32_t model, sort_mode, id;
    bool out;
    int32_t front, width;
  };
  // Id 265 is 256 + 9 and would hit the slot of id 9 if it were cut to a byte before the range
  // check. A null output fails only the image call; the width is still 100.
  const Case cases[] = {
      {"sort mode 8", 3600, 8, 9, true, 1, 100},
      {"other sort mode", 3600, 6, 9, true, -102, -102},
      {"other model", 610, 8, 9, true, -102, -102},
      {"id in no slot", 3600, 8, 10, true, -102, -102},
      {"id out of range", 3600, 8, 265, true, -102, -102},
      {"no output", 3600, 8, 9, false, -102, 100},
  };
  for (const Case& c : cases) {
    ResetPipe();
    Fill(3, 9, 0x137, "", 41300);
    {
      PipeState& p = GetPipeState();
      std::lock_guard<std::mutex> g(p.mu);
      p.stPipeline[3].DIBFrontPtr = dib;
    }
    SetCurrentScannerModel(c.model);
    SetStored(218, c.sort_mode);
    void* out = nullptr;
    EXPECT_EQ(OVXMicrGetFrontImage(c.id, c.out ? &out : nullptr), c.front) << c.name;
    if (c.front == 1) {
      // Compares addresses: the caller gets the slot's own image pointer, not a copy.
      EXPECT_EQ(out, dib) << c.name;
    }
    EXPECT_EQ(OVXMicrGetWidth10Inches(c.id), c.width) << c.name;
  }
  SetCurrentScannerModel(3600);
}

TEST_F(Hn3600Callbacks, WidthComesFromTheByteCountKeptAtTheCodeLineEvent) {
  SetStored(218, 8);
  struct Case {
    int32_t resolution;
    uint32_t samples;
    int32_t width;
  };
  // Half the divisor is added before an integer division, so 41300 bytes give 41506 / 413 = 100.
  // For 27500 samples, 55000 + 276 = 55276, and 55276 / 553 is just under 100, giving 99.
  const Case cases[] = {
      {1, 20650, 100},  // 41300 bytes at 200 dpi: (41300 + 206) / 413
      {1, 20546, 99},   // 41092 bytes: 41298 / 413 = 99.99
      {4, 27650, 100},  // 55300 bytes at 300 dpi: (55300 + 276) / 553
      {4, 27500, 99},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    ResetPipe();
    SetStored(6, c.resolution);
    // One spare element keeps data() usable in the case with no samples.
    std::vector<uint16_t> samples(c.samples + 1, 0x8000);
    MicrSamples rec{samples.data(), c.samples};
    {
      // Filed as event 7 files it, without its worker.
      PipeState& p = GetPipeState();
      std::lock_guard<std::mutex> g(p.mu);
      // After ResetPipe no slot holds id 12, so this call has to claim one; the lock stays held
      // until the slot is filled.
      const int32_t n = PipeFindSlot(p, 12);
      p.stPipeline[n].pstMICR = &rec;
      p.stPipeline[n].iMICRBytes = uint64_t{rec.size} * 2;
    }
    // A width computed from the record would now be 0; only the byte count kept in the slot gives
    // the expected value.
    rec.size = 0;  // the library's record after the release
    EXPECT_EQ(OVXMicrGetWidth10Inches(12), c.width) << c.resolution << " " << c.samples;
  }
}

TEST_F(Hn3600Callbacks, FrontImageWaitsAThousandPollsThenTimesOut) {
  SetStored(218, 8);
  Fill(0, 9, 0x7, "");
  // Speeds up the clock the polls wait on, so that running through all of them takes little real
  // time.
  platform::SetClockSpeed(1000);
  void* out = nullptr;
  EXPECT_EQ(OVXMicrGetFrontImage(9, &out), -207);
  // Converted while polling: found (half a second of polls at this speed).
  platform::SetClockSpeed(10);
  std::thread convert([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Setting the bit atomically keeps the arrival bits of 0x7 while the other thread polls the
    // same word.
    GetPipeState().stPipeline[0].iState.fetch_or(kPipeFrontDone);
  });
  EXPECT_EQ(OVXMicrGetFrontImage(9, &out), 1);
  convert.join();
  // The speed is global, so it goes back to normal only after the polling and the join are over.
  platform::SetClockSpeed(1);
}

TEST_F(Hn3600Callbacks, LastBatchCounterIsTheOneLoadedWithTheLastAcknowledgedId) {
  BatchPrintResetForTest(1);
  // The next load takes counter 500, so ids 10 and 11 get 500 and 501.
  BatchCounterAdjust(1, 500);
  EXPECT_EQ(OVXGetLastBatchCounter(), -1);  // nothing acknowledged
  PrintCmpNew(10);
  PrintCmpNew(11);
  PipeState& p = GetPipeState();
  // Id 12 was never loaded and -1 stands for no acknowledged id; both answer -1.
  const std::pair<int32_t, int32_t> cases[] = {{10, 500}, {11, 501}, {12, -1}, {-1, -1}};
  for (auto [acked, counter] : cases) {
    p.iLastValidIdAcked.store(acked);
    EXPECT_EQ(OVXGetLastBatchCounter(), counter) << acked;
  }
  // The stop empties the ring.
  p.iLastValidIdAcked.store(11);
  // Id 11 still answered 501 in the loop, so the -1 that follows is the work of this reset.
  PipeBatchReset(12);
  EXPECT_EQ(OVXGetLastBatchCounter(), -1);
  // Without a batch format nothing was loaded.
  BatchPrintResetForTest(0);
  PrintCmpNew(11);
  EXPECT_EQ(OVXGetLastBatchCounter(), -1);
}

}  // namespace
}  // namespace vexa
