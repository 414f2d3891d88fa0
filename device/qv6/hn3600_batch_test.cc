// The HN3600 scan loop on the simulated scanner feeding back to back: a
// batch across calls and single-document mode, with the real decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "device/qv6/hn3600_test_fixture.h"
#include "device/qv6/qv610_pending.h"
#include "image/bitmap/dib_test_util.h"
#include "sim/docgen/deck.h"

namespace vexa {
namespace {

using testing_qv6::Hn3600;

// The batch tests' clock speed (ticks per real millisecond).
constexpr int kBatchClock = 3;

class Hn3600Batch : public Hn3600 {
 protected:
  void SetUp() override {
    Hn3600::SetUp();
    SetMicrDecoderSeam(nullptr);
    for (auto [id, value] : {std::pair{1, 1}, {43, 1}, {42, 0}, {7, 1}, {36, 1}, {109, 0}, {184, 0}, {139, 100}})
      SetStored(id, value);
    const auto base = sim::qv6::DefaultDeck();
    deck_.clear();
    for (int i = 0; i < 12; ++i) {
      sim::qv6::SimDocument d = base[0];
      d.faults = {};
      d.defects = {};
      const size_t at = d.codeLine.find_first_of("0123456789");
      d.codeLine[at] = static_cast<char>('0' + i % 10);
      if (i >= 10) d.codeLine[d.codeLine.find_first_of("0123456789", at + 1)] = '7';
      deck_.push_back(d);
    }
    sim::qv6::SetDeck(deck_);
    sim::qv6::HnFeed feed;
    feed.pitch = 40;
    sim::qv6::SetHnFeed(feed);
    ASSERT_GE(QV6SetDocEventFunction(h_, 7, &cbPipeMICRData), 1);
    ASSERT_GE(QV6SetDocEventFunction(h_, 8, &cbPipeFrontImage), 1);
    ASSERT_GE(QV6SetDocEventFunction(h_, 9, &cbPipeRearImage), 1);
    ASSERT_GE(QV6SetDocEventFunction(h_, 11, &cbPipeDocFault), 1);
    ASSERT_GE(QV6SetEventFunctions(h_, 2, &cbPipeStatusChange), 1);
    // The decoders and the renderings run at their own pace whatever the
    // clock: a slow enough clock keeps their time inside the deadlines (real
    // time under the sanitizers, which slow them down most). The workers
    // pass their exclusion in no fixed order, so the head's code line may
    // wait for the five behind it: 2500 ticks must hold six decodings on
    // a loaded machine.
#ifdef VEXA_SANITIZE_BUILD
    platform::SetClockSpeed(1);
#else
    platform::SetClockSpeed(kBatchClock);
#endif
  }
  void TearDown() override {
    QV6DisableScan(h_);
    sim::qv6::WaitIdle();
    sim::qv6::SetCallLogEnabled(true);
    platform::SetClockSpeed(1);
    Hn3600::TearDown();
  }
  struct Result {
    int32_t status;
    std::string line;
    int32_t front, rear;
  };
  // option 3: the gray records of VEXAScanMemoryGray(7, ..., 3).
  Result Scan(int32_t option = 1) {
    Result r{};
    char line[70];
    int32_t length = 0;
    r.status = PipelineGetImage(nullptr, nullptr, reinterpret_cast<ImageRecord*>(front_.data()),
                                reinterpret_cast<ImageRecord*>(rear_.data()), &r.front, &r.rear, line, &length,
                                option);
    r.line.assign(line, static_cast<size_t>(length));
    return r;
  }
  void ScanAll(int32_t batch);

 public:
  // An 8-bit record's size and every fourth pixel of every fourth row.
  struct Thumb {
    int width = 0, height = 0;
    std::vector<uint8_t> px;
  };
  struct Sampled {
    int32_t status;
    std::string line;
    Thumb front, rear;
  };
  Sampled ScanSampled();
  void LongRun(int documents, int each);

 protected:
  static std::string NoBlanks(std::string t) {
    t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
    return t;
  }
  std::vector<sim::qv6::SimDocument> deck_;
  std::vector<uint8_t> front_ = std::vector<uint8_t>(1 << 22), rear_ = std::vector<uint8_t>(1 << 22);
};

// Scans until a failure: every document comes back once, in order, with its
// own code line, then -212 with the scanner disabled.
void Hn3600Batch::ScanAll(int32_t batch) {
  SetStored(160, batch);
  // With no batch the scanner takes one document per enable.
  ASSERT_EQ(QV6InitDeviceFromMem(h_, batch ? "[Scanner]\nsingleDocEnable=0\n" : "[Scanner]\nsingleDocEnable=1\n",
                                 "Scanner", 0),
            1);
  std::vector<Result> got;
  for (int i = 0; i < 20; ++i) {
    got.push_back(Scan());
    if (got.back().status < 0) break;
  }
  std::string seen;
  for (const Result& r : got) seen += std::to_string(r.status) + " ";
  ASSERT_EQ(got.size(), deck_.size() + 1) << seen;
  int right = 0;
  for (size_t i = 0; i < deck_.size(); ++i) {
    EXPECT_EQ(got[i].status, 0) << i;
    EXPECT_GT(got[i].front, 8) << i;
    EXPECT_GT(got[i].rear, 8) << i;
    right += got[i].line == NoBlanks(deck_[i].codeLine);
  }
  EXPECT_GE(right, 11);
  EXPECT_EQ(got.back().status, -212);
  EXPECT_EQ(sim::qv6::StatusWord() & kStatScanEnabled, 0u);
  EXPECT_EQ(GetPipeState().iPipelineEnable.load(), 0);
  const auto records = sim::qv6::HnFedDocuments();
  ASSERT_EQ(records.size(), deck_.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].ack_order, i + 1) << i;
    EXPECT_EQ(records[i].releases, 1) << i;
  }
  for (const std::string& b : sim::qv6::HnBreaches()) ADD_FAILURE() << b;
}

TEST_F(Hn3600Batch, EveryDocumentComesBackOnceInOrderThenTheFeederIsEmpty) { ScanAll(1); }

TEST_F(Hn3600Batch, SingleDocumentModeEnablesAfreshForEachDocument) { ScanAll(0); }

// The rear event, checking that the document's endorsement was loaded
// before its rear passed.
std::atomic<int> g_rears_without_print{0};
void RearWithPrintCheck(uint32_t event, uint8_t id, uintptr_t value) {
  bool loaded = false;
  for (const auto& r : BatchPrintRequestsForTest()) loaded |= r.docId == id;
  if (!loaded) g_rears_without_print.fetch_add(1);
  cbPipeRearImage(event, id, value);
}

TEST_F(Hn3600Batch, EndorsementsAreLoadedAheadAndRenumberedAtTheStop) {
  SetStored(160, 1);
  SetStored(31, 1);
  BatchPrintResetForTest(1);
  ASSERT_GE(QV6SetDocEventFunction(h_, 9, &RearWithPrintCheck), 1);
  g_rears_without_print = 0;
  const Result first = Scan();
  ASSERT_EQ(first.status, 0);
  auto requests = BatchPrintRequestsForTest();
  ASSERT_GE(requests.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(requests[i].docId, i + 1) << i;  // the start id is 1
  int calls = 1;
  while (Scan().status == 0 && calls < 20) ++calls;
  EXPECT_EQ(calls, 12);
  EXPECT_EQ(g_rears_without_print.load(), 0);
  requests = BatchPrintRequestsForTest();
  for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].docId, static_cast<int32_t>(i + 1)) << i;
  // The stop numbers again from the first document never returned.
  EXPECT_EQ(BatchCounterAdjust(0, 0), 13);
  EXPECT_EQ(GetPipeState().bDocIdLastPrint.load(), 1024);
}

TEST_F(Hn3600Batch, EntryRefusalsAndAnEmptyFeeder) {
  // A second call while one runs.
  GetPipeState().iPipelineBusy.store(1);
  EXPECT_EQ(Scan().status, -212);
  GetPipeState().iPipelineBusy.store(0);
  // Sort mode 8 without a code-line callback becomes 6; 245 is cleared.
  SetStored(218, 8);
  SetStored(245, 1);
  sim::qv6::SetDeck({});
  const uint32_t t0 = platform::TickCount();
  EXPECT_EQ(Scan().status, -212);  // nothing to do: at once
  EXPECT_LT(platform::TickCount() - t0, 1000u);
  EXPECT_EQ(VEXAGetParam(218), 6);
  EXPECT_EQ(VEXAGetParam(245), 0);
  EXPECT_EQ(sim::qv6::StatusWord() & kStatScanEnabled, 0u);
  EXPECT_EQ(GetPipeState().iPipelineEnable.load(), 0);
  EXPECT_EQ(GetPipeState().iPipelineBusy.load(), 0);
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

class Hn3600ScanLoopEnds : public testing_qv6::Hn3600 {
 protected:
  void SetUp() override {
    Hn3600::SetUp();
    for (auto [id, value] : {std::pair{1, 1}, {43, 1}, {160, 1}, {109, 0}, {184, 0}, {31, 0}, {218, 0}})
      SetStored(id, value);
    sim::qv6::SetDeck({sim::qv6::DefaultDeck()[0]});
    platform::SetClockSpeed(50);
  }
  void TearDown() override {
    QV6DisableScan(h_);
    sim::qv6::WaitIdle();
    platform::SetClockSpeed(1);
    Hn3600::TearDown();
  }
  int32_t Scan() {
    std::vector<uint8_t> front(1 << 22), rear(1 << 22);
    char line[70];
    int32_t fs = 0, rs = 0, len = 0;
    return PipelineGetImage(nullptr, nullptr, reinterpret_cast<ImageRecord*>(front.data()),
                            reinterpret_cast<ImageRecord*>(rear.data()), &fs, &rs, line, &len, 1);
  }
};

TEST_F(Hn3600ScanLoopEnds, StatErrorWithNothingInTheTrackByTable) {
  struct Case {
    uint32_t error, status;
    int32_t result;
  };
  const Case cases[] = {
      {0, 0, -220},     {0x4, 0, -607},   {0x8, 0, -607},   {0x2, 0, -216},      {0x100, 0, -644},
      {0x200, 0, -648}, {0x200, 0x8000, -647}, {0x40, 0, -220}, {0x80, 0, -220}, {0x1, 0, -220},
  };
  for (const Case& c : cases) {
    sim::qv6::SetErrorBits(c.error, ~c.error);
    sim::qv6::SetStatusBits(STAT_ERROR | c.status, ~(STAT_ERROR | c.status) & 0x1F8000u);
    GetPipeState().bDocIdLastPrint.store(7);
    EXPECT_EQ(Scan(), c.result) << std::hex << c.error;
    EXPECT_EQ(GetPipeState().bDocIdLastPrint.load(), 1024);  // the stop with reset
    EXPECT_EQ(GetPipeState().iPipelineBusy.load(), 0);
  }
}

TEST_F(Hn3600ScanLoopEnds, HaltInterlockPocketsAndPrintHead) {
  // A user halt: -646 with the stop with reset.
  sim::qv6::SetStatusBits(kStatUserHalt, 0);
  EXPECT_EQ(Scan(), -646);
  sim::qv6::SetStatusBits(0, kStatUserHalt);
  // Pocket full by sort mode: mode 6 needs both.
  struct Pocket {
    int32_t mode;
    uint32_t bits;
    bool full;
  };
  for (const Pocket& c : {Pocket{6, 0x8000, false}, Pocket{6, 0x18000, true}, Pocket{1, 0x8000, true},
                          Pocket{2, 0x8000, false}, Pocket{7, 0x10000, true}}) {
    // A document at the feeder, so that there is something to do.
    SetStored(218, c.mode);
    sim::qv6::SetDeck({sim::qv6::DefaultDeck()[0]});
    sim::qv6::SetStatusBits(c.bits, 0x18000 & ~c.bits);
    const int32_t r = Scan();
    if (c.full) {
      EXPECT_EQ(r, -647) << c.mode << " " << c.bits;
    } else {
      EXPECT_NE(r, -647) << c.mode << " " << c.bits;
    }
    QV6DisableScan(h_);
    sim::qv6::WaitIdle();
  }
  sim::qv6::SetStatusBits(0, 0x18000);
  SetStored(218, 0);
  // No print head with the printer on.
  sim::qv6::SetDeck({sim::qv6::DefaultDeck()[0]});
  SetStored(31, 1);
  sim::qv6::SetStatusBits(0, kStatCartridge);
  EXPECT_EQ(Scan(), -553);
  sim::qv6::SetStatusBits(kStatCartridge, 0);
  SetStored(31, 0);
  // The cover open through the five reads of the enabling.
  sim::qv6::SetStatusBits(kStatInterlock, 0);
  EXPECT_EQ(Scan(), -219);
  EXPECT_EQ(GetPipeState().iPipelineEnable.load(), 0);
  // Open while scanning: at once, the scanner disabled.
  // (every code line received returned: the counters of a fresh ring)
  ResetPipe();
  sim::qv6::SetDeck({});
  ASSERT_EQ(QV6EnableScan(h_), 1);
  EXPECT_EQ(Scan(), -219);
  EXPECT_EQ(sim::qv6::StatusWord() & kStatScanEnabled, 0u);
}

TEST_F(Hn3600ScanLoopEnds, PartsOfAStoppedRunAreDroppedUncounted) {
  PipeIgnoreIdsBefore(20);
  std::vector<uint16_t> samples(10, 0x8000);
  MicrSamples rec{samples.data(), 10};
  uint8_t dib[64] = {};
  cbPipeMICRData(QV6_EV_DOC_MICR, 19, reinterpret_cast<uintptr_t>(&rec));
  cbPipeRearImage(QV6_EV_DOC_IMAGE_REAR, 12, reinterpret_cast<uintptr_t>(dib));
  cbPipeFrontImage(QV6_EV_DOC_IMAGE_FRONT, 230, reinterpret_cast<uintptr_t>(dib));  // 46 behind, wrapped
  cbPipeDocFault(QV6_EV_DOC_FAULT, 19, 0x40);
  PipeState& p = GetPipeState();
  EXPECT_EQ(p.iMICR.load(), 0);
  EXPECT_EQ(p.iRearImage.load(), 0);
  {
    std::lock_guard<std::mutex> g(p.mu);
    EXPECT_EQ(PipeLookupSlot(p, 19), -1);
    EXPECT_EQ(PipeLookupSlot(p, 12), -1);
  }
  // The run's own ids, and ids far behind it (wrapped), are taken.
  cbPipeMICRData(QV6_EV_DOC_MICR, 20, reinterpret_cast<uintptr_t>(&rec));
  cbPipeFrontImage(QV6_EV_DOC_IMAGE_FRONT, 150, reinterpret_cast<uintptr_t>(dib));
  PipeJoinWorkers();
  EXPECT_EQ(p.iMICR.load(), 1);
  std::lock_guard<std::mutex> g(p.mu);
  EXPECT_EQ(PipeLookupSlot(p, 20), 0);
  EXPECT_EQ(PipeLookupSlot(p, 150), 1);
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

TEST_F(Hn3600ScanLoopEnds, DocumentsThatLeftTheTrackBeforeTheirCallAreStillReturned) {
  // The caller is slower than the device: after the first document the
  // other two are fed, delivered and out of the track, and the device is
  // quiet (nothing in the track or at the feeder, no part ready) while
  // they wait in the ring for their calls.
  constexpr uint32_t kPartReadyBits = STAT_MICRRDY_BIT | STAT_IMAGEFRDY_BIT | STAT_IMAGERRDY_BIT;
  std::vector<sim::qv6::SimDocument> deck(3, sim::qv6::DefaultDeck()[0]);
  for (auto& d : deck) d.faults = {};
  sim::qv6::SetDeck(deck);
  ASSERT_GE(QV6SetDocEventFunction(h_, 7, &cbPipeMICRData), 1);
  ASSERT_GE(QV6SetDocEventFunction(h_, 8, &cbPipeFrontImage), 1);
  ASSERT_GE(QV6SetDocEventFunction(h_, 9, &cbPipeRearImage), 1);
  ASSERT_GE(QV6SetDocEventFunction(h_, 11, &cbPipeDocFault), 1);
  ASSERT_EQ(Scan(), 0);
  for (int i = 0; i < 20000 && (sim::qv6::FeederCount() != 0 || sim::qv6::HnFedDocuments().size() != 3 ||
                               (sim::qv6::StatusWord() & (kStatInTrack | kPartReadyBits)) != 0);
       ++i)
    platform::Sleep(10);
  ASSERT_TRUE(sim::qv6::WaitIdle());
  for (int32_t i = 0; i < kPipeSlots; ++i) ASSERT_TRUE(WaitWorker(i));
  ASSERT_EQ(sim::qv6::StatusWord() & (kStatInTrack | kStatAtFeeder | kPartReadyBits), 0u);
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(Scan(), -212);
  EXPECT_EQ(GetPipeState().iPipelineEnable.load(), 0);
  const auto records = sim::qv6::HnFedDocuments();
  ASSERT_EQ(records.size(), 3u);
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].ack_order, i + 1) << i;
  for (const std::string& b : sim::qv6::HnBreaches()) ADD_FAILURE() << b;
}

// A decoder held until the clock has run well past any wait's deadline: the
// head's code-line worker is still decoding when the deadline comes.
class HeldDecoder : public MicrDecoderSeam {
 public:
  void DecodeWaveform(const uint16_t*, uint32_t, std::string* text, std::string* conf) override {
    while (!open.load()) platform::Sleep(1);
    *text = "T021000021T5001U";
    *conf = std::string(text->size(), '9');
  }
  void KrmSetup(int32_t, int32_t) override {}
  std::string KrmDecode(const uint16_t*, int32_t, int32_t) override { return "T021000021T5001U"; }
  std::atomic<bool> open{false};
};

TEST_F(Hn3600ScanLoopEnds, AHeadStillDecodingAtTheDeadlineIsWaitedFor) {
  // One document in flight: the second waits at the feeder while the first
  // has left the track with its parts and its worker decodes. Not "Track
  // not Scanning and Not Empty": the first comes back, then the second.
  sim::qv6::SimDocument first = sim::qv6::DefaultDeck()[0];
  first.faults = {};
  sim::qv6::SetDeck({first, first});
  sim::qv6::HnFeed feed;
  feed.in_flight = 1;
  sim::qv6::SetHnFeed(feed);
  ASSERT_GE(QV6SetDocEventFunction(h_, 7, &cbPipeMICRData), 1);
  ASSERT_GE(QV6SetDocEventFunction(h_, 8, &cbPipeFrontImage), 1);
  ASSERT_GE(QV6SetDocEventFunction(h_, 9, &cbPipeRearImage), 1);
  ASSERT_GE(QV6SetDocEventFunction(h_, 11, &cbPipeDocFault), 1);
  HeldDecoder decoder;
  SetMicrDecoderSeam(&decoder);
  const uint32_t start = platform::TickCount();
  std::thread gate([&] {
    // Past the first call's longest deadline (4000 + 2000 ticks) and then some.
    while (platform::TickCount() - start < 20000) platform::Sleep(50);
    decoder.open.store(true);
  });
  const int32_t r = Scan();
  const bool held_past_deadline = decoder.open.load();
  decoder.open.store(true);
  gate.join();
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(held_past_deadline);
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(Scan(), -212);
  SetMicrDecoderSeam(nullptr);
  const auto records = sim::qv6::HnFedDocuments();
  ASSERT_EQ(records.size(), 2u);
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].ack_order, i + 1) << i;
}

TEST_F(Hn3600ScanLoopEnds, HeadThatNeverCompletesWithDocumentsWaitingIsNotEmpty) {
  // The first document's front never comes; the second waits at the feeder
  // (one document in flight): "Track not Scanning and Not Empty".
  sim::qv6::SimDocument first = sim::qv6::DefaultDeck()[0], second = first;
  first.faults = {};
  first.faults.missingParts = docgen::kPartFront;
  second.faults = {};
  sim::qv6::SetDeck({first, second});
  sim::qv6::HnFeed feed;
  feed.in_flight = 1;
  sim::qv6::SetHnFeed(feed);
  ASSERT_GE(QV6SetDocEventFunction(h_, 7, &cbPipeMICRData), 1);
  ASSERT_GE(QV6SetDocEventFunction(h_, 8, &cbPipeFrontImage), 1);
  ASSERT_GE(QV6SetDocEventFunction(h_, 9, &cbPipeRearImage), 1);
  GetParamStoreFlags().iUpdateCfg.store(0);
  sim::qv6::ClearCallLog();
  EXPECT_EQ(Scan(), -216);
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
  EXPECT_EQ(GetPipeState().iPipelineEnable.load(), 0);
  int clears = 0;
  for (const auto& c : sim::qv6::CallLog()) clears += c.name == "QV6ClearErrors";
  EXPECT_EQ(clears, 2);
  GetParamStoreFlags().iUpdateCfg.store(0);
  // With Force Eject the errors stay.
  SetStored(184, 1);
  sim::qv6::ClearCallLog();
  Scan();
  clears = 0;
  for (const auto& c : sim::qv6::CallLog()) clears += c.name == "QV6ClearErrors";
  EXPECT_EQ(clears, 0);
  GetParamStoreFlags().iUpdateCfg.store(0);
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

TEST_F(Hn3600ScanLoopEnds, ErrorWithNoPartReadyIsReadAgainThenMapped) {
  struct Case {
    uint32_t error;
    int32_t result;
  };
  for (const Case& c : {Case{0x2, -216}, Case{0x1, -614}, Case{0x400, -212}}) {
    ResetPipe();
    sim::qv6::SetErrorBits(c.error, ~c.error);
    GetParamStoreFlags().iUpdateCfg.store(0);
    sim::qv6::ClearCallLog();
    const int32_t r = Scan();
    int reads = 0, enables = 0;
    for (const auto& call : sim::qv6::CallLog()) {
      reads += call.name == "QV6GetStatus";
      enables += call.name == "QV6EnableScan";
    }
    if (c.result != -212) {
      EXPECT_EQ(r, c.result) << std::hex << c.error;
      EXPECT_GE(reads, 200) << std::hex << c.error;  // 200 reads 10 ms apart
      EXPECT_EQ(enables, 0) << std::hex << c.error;
      EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1) << std::hex << c.error;
    } else {
      // An unlisted bit maps to -212 and marks nothing.
      EXPECT_EQ(r, -212);
      EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 0);
    }
    QV6DisableScan(h_);
    sim::qv6::WaitIdle();
  }
  sim::qv6::SetErrorBits(0, 0xFFFFFFFFu);
  GetParamStoreFlags().iUpdateCfg.store(0);
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

TEST_F(Hn3600Batch, DoubleFeedCostsOneCallAndTheDocumentIsFedAgain) {
  SetStored(160, 1);
  deck_[4].faults.doubleFeed = true;
  sim::qv6::SetDeck(deck_);
  ASSERT_EQ(QV6InitDeviceFromMem(h_, "[Scanner]\nsingleDocEnable=0\nDOUBLE FEED Enable=1\n", "Scanner", 0), 1);
  std::vector<int32_t> results;
  std::vector<std::string> lines;
  for (int i = 0; i < 30; ++i) {
    char line[70];
    int32_t fs = 0, rs = 0, len = 0;
    const int32_t r = PipelineGetImage(nullptr, nullptr, reinterpret_cast<ImageRecord*>(front_.data()),
                                       reinterpret_cast<ImageRecord*>(rear_.data()), &fs, &rs, line, &len, 1);
    results.push_back(r);
    if (r == 0) lines.emplace_back(line, static_cast<size_t>(len));
    if (r == -217) {
      // What an operator does: the track is run out, the errors cleared.
      QV6EjectDocument(h_, 0);
      QV6ClearErrors(h_, 0);
      continue;
    }
    if (r < 0) break;
  }
  std::string seen;
  for (int32_t r : results) seen += std::to_string(r) + " ";
  EXPECT_EQ(std::count(results.begin(), results.end(), -217), 1) << seen;
  EXPECT_EQ(std::count(results.begin(), results.end(), 0), static_cast<long>(deck_.size())) << seen;
  EXPECT_EQ(results.back(), -212) << seen;
  ASSERT_EQ(lines.size(), deck_.size()) << seen;
  int right = 0;
  for (size_t i = 0; i < deck_.size(); ++i) right += lines[i] == NoBlanks(deck_[i].codeLine);
  EXPECT_GE(right, 11) << seen;
  for (const std::string& b : sim::qv6::HnBreaches()) ADD_FAILURE() << b;
}

}  // namespace
}  // namespace vexa

// A long batch: documents cycling through 32 checks of distinct code lines
// and lengths, with staged double feeds, jams, missing and late parts. The
// ring holds 8, so documents less than 32 places apart always differ, and a
// document handed out in another's place shows in its sizes, pixels and
// code line.
namespace vexa {
namespace {

constexpr int kChecks = 32;

enum class Fault { kNone, kDoubleFeed, kJam, kMissing, kLate };

// The 32 checks: long documents from 6 to 11.6 inches, each with its own
// routing, account and serial numbers.
std::vector<sim::qv6::SimDocument> Checks() {
  std::string text = "deck seed=36\n";
  uint32_t x = 36;
  auto digits = [&](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) {
      x = x * 1103515245u + 12345u;
      d += static_cast<char>('0' + (x >> 16) % 10);
    }
    return d;
  };
  for (int i = 0; i < kChecks; ++i) {
    const double inches = 6.0 + 5.6 * i / (kChecks - 1);
    text += "routing=0" + digits(8) + " account=" + digits(7 + i % 4) + " serial=" + digits(3 + i % 2) +
            " size=long length=" + std::to_string(inches) + "\n";
  }
  docgen::Deck deck;
  docgen::DeckError error;
  EXPECT_TRUE(docgen::ParseDeck(text, &deck, &error)) << error.message;
  return deck.documents;
}

size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = up;
    }
  }
  return row[b.size()];
}

using Thumb = Hn3600Batch::Thumb;

// A 4- or 8-bit gray record, every fourth pixel of every fourth row (4-bit
// values as 16 times the nibble).
Thumb Sample(const std::vector<uint8_t>& record) {
  const auto* r = reinterpret_cast<const ImageRecord*>(record.data());
  Thumb t;
  t.width = r->width;
  t.height = r->height;
  if ((r->bits != 8 && r->bits != 4) || t.width <= 0 || t.height <= 0) return t;
  const uint8_t* rows = record.data() + sizeof(ImageRecord);
  const size_t stride = r->bits == 8 ? static_cast<size_t>(t.width) : (static_cast<size_t>(t.width) + 1) / 2;
  for (int y = 0; y < t.height; y += 4) {
    const uint8_t* row = rows + static_cast<size_t>(y) * stride;
    for (int x = 0; x < t.width; x += 4)
      t.px.push_back(r->bits == 8 ? row[x] : static_cast<uint8_t>(((x % 2 ? row[x / 2] : row[x / 2] >> 4) & 0xF) * 16));
  }
  return t;
}
// Mean difference over the part both cover.
double Difference(const Thumb& a, const Thumb& b) {
  const int aw = (a.width + 3) / 4, bw = (b.width + 3) / 4;
  const int w = std::min(aw, bw), h = std::min((a.height + 3) / 4, (b.height + 3) / 4);
  if (w <= 0 || h <= 0 || a.px.empty() || b.px.empty()) return 1e9;
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) sum += std::abs(a.px[static_cast<size_t>(y) * aw + x] - b.px[static_cast<size_t>(y) * bw + x]);
  return sum / (static_cast<double>(w) * h);
}

Hn3600Batch::Sampled Hn3600Batch::ScanSampled() {
  const Result r = Scan(3);
  Sampled s{r.status, r.line, {}, {}};
  if (r.status == 0) {
    s.front = Sample(front_);
    s.rear = Sample(rear_);
  }
  return s;
}

// documents documents, each fault staged `each` times, spread evenly.
void Hn3600Batch::LongRun(int documents, int each) {
  SetStored(160, 1);
  ASSERT_EQ(QV6InitDeviceFromMem(h_, "[Scanner]\nsingleDocEnable=0\nDOUBLE FEED Enable=1\n", "Scanner", 0), 1);
  sim::qv6::SetCallLogEnabled(false);
  const std::vector<sim::qv6::SimDocument> checks = Checks();
  ASSERT_EQ(checks.size(), static_cast<size_t>(kChecks));

  // Each check once with one document in flight, so that nothing can be
  // mixed up: the sizes and pixels every return of it is held against.
  sim::qv6::HnFeed one;
  one.pitch = 40;
  one.in_flight = 1;
  sim::qv6::SetHnFeed(one);
  sim::qv6::SetDeck(checks);
  std::vector<Thumb> fronts, rears;
  for (int i = 0; i <= kChecks; ++i) {
    const Sampled r = ScanSampled();
    if (i == kChecks) {
      ASSERT_EQ(r.status, -212);
      break;
    }
    ASSERT_EQ(r.status, 0) << i;
    fronts.push_back(r.front);
    rears.push_back(r.rear);
  }
  for (int i = 1; i < kChecks; ++i) ASSERT_GT(fronts[i].width, fronts[i - 1].width) << i;
  for (int i = 0; i < kChecks; ++i) ASSERT_FALSE(fronts[i].px.empty() || rears[i].px.empty()) << i;

  // The batch.
  std::vector<sim::qv6::SimDocument> deck;
  std::map<int, Fault> faults;
  const int staged = 4 * each;
  const int step = (documents - 40) / staged;
  for (int i = 0; i < documents; ++i) {
    sim::qv6::SimDocument d = checks[static_cast<size_t>(i % kChecks)];
    const int k = (i - 16) / step;
    if (i >= 16 && (i - 16) % step == 0 && k < staged) {
      const unsigned part = k / 4 % 3 == 0 ? docgen::kPartFront : k / 4 % 3 == 1 ? docgen::kPartRear
                                                                                : docgen::kPartCodeLine;
      switch (k % 4) {
        case 0: d.faults.doubleFeed = true; faults[i] = Fault::kDoubleFeed; break;
        case 1: d.faults.jam = true; faults[i] = Fault::kJam; break;
        case 2: d.faults.missingParts = part; faults[i] = Fault::kMissing; break;
        default: d.faults.lateParts = part; faults[i] = Fault::kLate; break;
      }
    }
    deck.push_back(d);
  }
  const size_t records_before = sim::qv6::HnFedDocuments().size();
  sim::qv6::HnFeed feed;
  feed.pitch = 40;
  sim::qv6::SetHnFeed(feed);
  sim::qv6::SetDeck(deck);

  int next = 0;  // the deck index the next document returned must have
  int right = 0;
  std::map<int, std::vector<int32_t>> failures;  // by the deck index then due
  int calls = 0;
  int32_t last = 0;
  while (calls++ < documents + 4 * staged + 10) {
    const Sampled r = ScanSampled();
    last = r.status;
    if (r.status == -212 && next == documents) break;
    if (r.status != 0) {
      failures[next].push_back(r.status);
      // What an operator does after a double feed or a jam: the track run
      // out, the errors cleared.
      if (r.status == -217 || r.status == -220 || r.status == -607) {
        QV6EjectDocument(h_, 0);
        QV6ClearErrors(h_, 0);
      }
      if (failures[next].size() > 2) break;
      continue;
    }
    ASSERT_LT(next, documents);
    const int own = next % kChecks;
    // Its own front and rear: the sizes of its check, and pixels nearer
    // its check's than any other's.
    EXPECT_EQ(r.front.width, fronts[own].width) << next;
    EXPECT_EQ(r.front.height, fronts[own].height) << next;
    EXPECT_EQ(r.rear.width, rears[own].width) << next;
    EXPECT_EQ(r.rear.height, rears[own].height) << next;
    const double front_own = Difference(r.front, fronts[own]), rear_own = Difference(r.rear, rears[own]);
    for (int c = 0; c < kChecks; ++c) {
      if (c == own) continue;
      EXPECT_LT(front_own, Difference(r.front, fronts[c])) << next << " " << c;
      EXPECT_LT(rear_own, Difference(r.rear, rears[c])) << next << " " << c;
    }
    // Its own code line: no other check's is nearer.
    const std::string want = NoBlanks(checks[static_cast<size_t>(own)].codeLine);
    right += r.line == want;
    const size_t d_own = Distance(r.line, want);
    for (int c = 0; c < kChecks; ++c) {
      if (c != own) {
        EXPECT_LE(d_own, Distance(r.line, NoBlanks(checks[static_cast<size_t>(c)].codeLine))) << next;
      }
    }
    ++next;
  }
  EXPECT_EQ(next, documents);
  EXPECT_EQ(last, -212);
  EXPECT_EQ(sim::qv6::StatusWord() & kStatScanEnabled, 0u);
  EXPECT_EQ(GetPipeState().iPipelineEnable.load(), 0);
  EXPECT_GE(right * 100, documents * 97) << right;

  // Each staged fault costs one failed call, of its kind; nothing else fails.
  for (const auto& [index, results] : failures) {
    const auto it = faults.find(index);
    ASSERT_NE(it, faults.end()) << "a failure before document " << index << ": " << results[0];
    ASSERT_EQ(results.size(), 1u) << index;
    const int32_t r = results[0];
    switch (it->second) {
      case Fault::kDoubleFeed: EXPECT_EQ(r, -217) << index; break;
      // -220 when the jam shows at the entry; -607 when it shows while the
      // loop waits for the jammed document, whose fault word 0x80 then
      // stands for the result.
      case Fault::kJam: EXPECT_TRUE(r == -220 || r == -607) << index << " " << r; break;
      case Fault::kMissing:
      case Fault::kLate: EXPECT_TRUE(r == -207 || r == -212 || r == -216 || r == -615) << index << " " << r; break;
      default: break;
    }
  }
  for (const auto& [index, fault] : faults) {
    if (fault != Fault::kLate) {
      EXPECT_EQ(failures.count(index), 1u) << index;
    }
  }

  // The device's record: every deck document acknowledged once, in order.
  const auto records = sim::qv6::HnFedDocuments();
  std::vector<size_t> acked;
  uint32_t order = 0;
  for (size_t i = records_before; i < records.size(); ++i) {
    if (!records[i].ack_order) continue;
    EXPECT_GT(records[i].ack_order, order) << i;
    order = records[i].ack_order;
    acked.push_back(records[i].deck_index);
  }
  ASSERT_EQ(acked.size(), static_cast<size_t>(documents));
  for (size_t i = 0; i < acked.size(); ++i) ASSERT_EQ(acked[i], i);
  for (const std::string& b : sim::qv6::HnBreaches()) ADD_FAILURE() << b;
}

TEST_F(Hn3600Batch, HundredDocumentsWithOneFaultOfEachKind) { LongRun(100, 1); }

// Under the sanitizers, which run the decoders several times slower on the
// real-time clock, the hundred stand for it.
#ifndef VEXA_SANITIZE_BUILD
TEST_F(Hn3600Batch, ThousandDocumentsWithTenFaultsOfEachKind) { LongRun(1000, 10); }
#endif

}  // namespace
}  // namespace vexa

// The loop on the simulated scanner feeding back to back, by table: what
// ends a call early, what the enabling call sends and loads, and a front
// too small to crop.
namespace vexa {
namespace {

class Hn3600ScanLoopOnDevice : public testing_qv6::Hn3600 {
 protected:
  void SetUp() override {
    Hn3600::SetUp();
    Prepare();
  }
  void Prepare() {
    for (auto [id, value] : {std::pair{1, 1}, {43, 1}, {42, 0}, {160, 1}, {109, 0}, {184, 0}, {31, 0}, {218, 0},
                             {36, 1}, {139, 100}})
      SetStored(id, value);
  std::vector<sim::qv6::SimDocument> deck(3, sim::qv6::DefaultDeck()[0]);
    for (auto& d : deck) d.faults = {};
    sim::qv6::SetDeck(deck);
    sim::qv6::HnFeed feed;
    feed.pitch = 40;
    sim::qv6::SetHnFeed(feed);
    ASSERT_GE(QV6SetDocEventFunction(h_, 7, &cbPipeMICRData), 1);
    ASSERT_GE(QV6SetDocEventFunction(h_, 8, &cbPipeFrontImage), 1);
    ASSERT_GE(QV6SetDocEventFunction(h_, 9, &cbPipeRearImage), 1);
    ASSERT_GE(QV6SetDocEventFunction(h_, 11, &cbPipeDocFault), 1);
    platform::SetClockSpeed(20);
  }
  void TearDown() override {
    QV6DisableScan(h_);
    sim::qv6::WaitIdle();
    sim::qv6::UseModelDeviceData();
    sim::qv6::SetErrorBits(0, 0xFFFFFFFFu);
    platform::SetClockSpeed(1);
    Hn3600::TearDown();
  }
  int32_t Scan(std::string* line = nullptr) {
    char text[70];
    int32_t fs = 0, rs = 0, len = 0;
    const int32_t r = PipelineGetImage(nullptr, nullptr, reinterpret_cast<ImageRecord*>(front_.data()),
                                       reinterpret_cast<ImageRecord*>(rear_.data()), &fs, &rs, text, &len, 1);
    if (line) line->assign(text, static_cast<size_t>(std::max(len, 0)));
    return r;
  }
  // A powered-off scanner opened afresh and an empty pipeline, for the next
  // case of a table (the parameters the fixture saved stay saved once).
  void Restart() {
    QV6DisableScan(h_);
    sim::qv6::WaitIdle();
    PipeJoinWorkers();
    testing_qv6::ClearCallBackTable();
    Close();
    sim::qv6::Reset();
    sim::qv6::FollowPlatformClock();
    sim::qv6::SetPowerOnAtOpen(false);
    ResetState();
    Open(3600);
    ResetPipe();
    BatchPrintResetForTest(0);
    GetParamStoreFlags().iUpdateCfg.store(0);
    Prepare();
  }
  static int Calls(const char* name) {
    int n = 0;
    for (const auto& c : sim::qv6::CallLog()) n += c.name == name;
    return n;
  }
  std::vector<uint8_t> front_ = std::vector<uint8_t>(1 << 22), rear_ = std::vector<uint8_t>(1 << 22);
};

// An error word (0x2) that shows while the ring still holds documents whose
// parts are ready is set aside: the call goes on to the head document at
// once, which is handed out and acknowledged, and the error then stands for
// its result. With nothing ready the call reads the status again 200 times
// and maps the error without touching the ring.
TEST_F(Hn3600ScanLoopOnDevice, AnErrorIsSetAsideWhileAPartIsReady) {
  struct Case {
    bool part_ready;
    uint32_t acked_second;  // the second document's acknowledgement order
    bool many_reads;
  };
  bool first = true;
  for (const Case& c : {Case{true, 2, false}, Case{false, 0, true}}) {
    if (!first) Restart();
    first = false;
    ASSERT_EQ(Scan(), 0);
    ASSERT_TRUE(sim::qv6::WaitIdle());
    if (!c.part_ready) {
      // The ring's documents handed out first, so that nothing is ready.
      ASSERT_EQ(Scan(), 0);
      ASSERT_EQ(Scan(), 0);
    }
    sim::qv6::SetErrorBits(0x2, 0);
    sim::qv6::ClearCallLog();
    EXPECT_EQ(Scan(), -216) << c.part_ready;
    const auto records = sim::qv6::HnFedDocuments();
    ASSERT_EQ(records.size(), 3u);
    if (c.part_ready) {
      EXPECT_EQ(records[1].ack_order, c.acked_second);
    }
    EXPECT_EQ(Calls("QV6GetStatus") >= 200, c.many_reads) << c.part_ready << " " << Calls("QV6GetStatus");
    EXPECT_EQ(GetPipeState().iPipelineEnable.load(), 0);
    for (const std::string& b : sim::qv6::HnBreaches()) ADD_FAILURE() << b;
  }
}

// The enabling call sends a changed configuration before it enables, and
// with the printer on loads the endorsements from the id in the device's
// data block (byte 12): the last print id is the one before it.
TEST_F(Hn3600ScanLoopOnDevice, EnablingSendsTheConfigurationAndTakesThePrintIdFromTheDataBlock) {
  struct Case {
    int32_t block_length;
    uint8_t start_id;
    int32_t first_print;  // -1: nothing loaded (no valid id)
  };
  bool first = true;
  for (const Case& c : {Case{16, 17, 17}, Case{16, 0, 0}, Case{8, 17, -1}}) {
    if (!first) Restart();
    first = false;
    SetStored(31, 1);
    BatchPrintResetForTest(1);
    sim::qv6::SetStatusBits(kStatCartridge, 0);
    std::vector<uint8_t> block(16, 0);
    block[12] = c.start_id;
    sim::qv6::SetDataBlock(block, c.block_length);
    GetParamStoreFlags().iUpdateCfg.store(1);
    sim::qv6::ClearCallLog();
    EXPECT_EQ(Scan(), 0) << int(c.start_id);
    EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 0);
    // The configuration went out before the enable.
    int sent = -1, enabled = -1, i = 0;
    for (const auto& call : sim::qv6::CallLog()) {
      if (call.name == "QV6InitDeviceFromMem" && sent < 0) sent = i;
      if (call.name == "QV6EnableScan" && enabled < 0) enabled = i;
      ++i;
    }
    EXPECT_GE(sent, 0);
    EXPECT_LT(sent, enabled);
    const auto requests = BatchPrintRequestsForTest();
    if (c.first_print < 0) {
      EXPECT_TRUE(requests.empty()) << requests.size();
    } else {
      ASSERT_GE(requests.size(), 4u) << int(c.start_id);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(requests[k].docId, (c.first_print + k) % 256) << k;
    }
    SetStored(31, 0);
  }
}

// A front of 599 by 600 pixels: -607 before any crop, and the document is
// acknowledged all the same; the batch stops.
std::atomic<int> g_small_fronts{0};
void SmallFront(uint32_t event, uint8_t id, uintptr_t) {
  static dibtest::Dib* small = [] {
    auto* d = new dibtest::Dib(599, 600, 8);
    d->GrayPalette();
    for (int y = 0; y < 600; ++y) std::memset(d->row(y), 200, 599);
    return d;
  }();
  g_small_fronts.fetch_add(1);
  cbPipeFrontImage(event, id, reinterpret_cast<uintptr_t>(small->p));
}

TEST_F(Hn3600ScanLoopOnDevice, AFrontTooSmallIsRefusedAndTheDocumentAcknowledged) {
  ASSERT_GE(QV6SetDocEventFunction(h_, 8, &SmallFront), 1);
  g_small_fronts = 0;
  std::string line;
  EXPECT_EQ(Scan(&line), -607);
  EXPECT_GE(g_small_fronts.load(), 1);
  // Its samples were released before the acknowledgement freed them: the
  // worker had ended when the document was handed out.
  PipeJoinWorkers();
  const auto records = sim::qv6::HnFedDocuments();
  ASSERT_GE(records.size(), 1u);
  EXPECT_EQ(records[0].ack_order, 1u);
  EXPECT_EQ(records[0].releases, 1);
  for (const std::string& b : sim::qv6::HnBreaches()) ADD_FAILURE() << b;
  EXPECT_EQ(GetPipeState().iPipelineEnable.load(), 0);
  EXPECT_EQ(sim::qv6::StatusWord() & kStatScanEnabled, 0u);
}

// The cover opens before the second document: the first is returned, the
// next call ends the batch with -219 and the scanner disabled; once the
// operator has closed it the batch goes on from the second document.
TEST_F(Hn3600ScanLoopOnDevice, CoverOpenedWhileScanningEndsTheBatch) {
  std::vector<sim::qv6::SimDocument> deck(3, sim::qv6::DefaultDeck()[0]);
  for (auto& d : deck) d.faults = {};
  deck[1].faults.coverOpen = true;
  sim::qv6::SetDeck(deck);
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(Scan(), -219);
  EXPECT_EQ(sim::qv6::StatusWord() & kStatScanEnabled, 0u);
  EXPECT_EQ(GetPipeState().iPipelineEnable.load(), 0);
  QV6ClearErrors(h_, 0);  // the cover closed
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(Scan(), -212);
  std::vector<size_t> acked;
  for (const auto& r : sim::qv6::HnFedDocuments())
    if (r.ack_order) acked.push_back(r.deck_index);
  EXPECT_EQ(acked, (std::vector<size_t>{0, 1, 2}));
}

// The second document's front comes late, after the call has given up on
// it while the document is still in the track: the call waits 20 times
// 250 ms with the scanner enabled and then gives -207; an error word with
// no known bit that shows during those waits gives -615.
std::atomic<bool> g_raise_unknown_error{false};
int32_t RaiseErrorAtFirstWait(uintptr_t text) {
  if (g_raise_unknown_error.load() && std::strstr(reinterpret_cast<const char*>(text), "NO Quit(0)"))
    sim::qv6::SetErrorBits(0x400, 0);
  return 0;
}

TEST_F(Hn3600ScanLoopOnDevice, AHeadLeftInTheTrackTimesOutOrMapsAnUnknownError) {
  struct Case {
    bool raise;
    int32_t result;
  };
  bool first = true;
  for (const Case& c : {Case{false, -207}, Case{true, -615}}) {
    if (!first) Restart();
    first = false;
  std::vector<sim::qv6::SimDocument> deck(3, sim::qv6::DefaultDeck()[0]);
    for (auto& d : deck) d.faults = {};
    deck[1].faults.lateParts = docgen::kPartFront;
    sim::qv6::SetDeck(deck);
    // The second call must start well before the late front (3000 ticks
    // after its pick), whatever the first document's decoding costs.
#ifdef VEXA_SANITIZE_BUILD
    platform::SetClockSpeed(1);
#else
    platform::SetClockSpeed(5);
#endif
    const int32_t level = LogLevel();
    SetLogLevel(2);
    g_raise_unknown_error = c.raise;
    testing_qv6::AddCallBack(STAT_DEBUGTEXT, &RaiseErrorAtFirstWait);
    EXPECT_EQ(Scan(), 0);
    sim::qv6::ClearCallLog();
    EXPECT_EQ(Scan(), c.result) << c.raise;
    testing_qv6::ClearCallBackTable();
    SetLogLevel(level);
    EXPECT_EQ(Calls("QV6ClearErrors"), 2);  // not completed: two clears
    EXPECT_EQ(GetPipeState().iPipelineEnable.load(), 0);
  }
}

}  // namespace
}  // namespace vexa
