// The HN3600 scan loop on the simulated scanner feeding back to back: a
// batch across calls and single-document mode, with the real decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "device/qv6/hn3600_test_fixture.h"
#include "device/qv6/qv610_pending.h"

namespace vexa {
namespace {

using testing_qv6::Hn3600;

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
    // time under the sanitizers, which slow them down most).
#ifdef VEXA_SANITIZE_BUILD
    platform::SetClockSpeed(1);
#else
    platform::SetClockSpeed(5);
#endif
  }
  void TearDown() override {
    QV6DisableScan(h_);
    sim::qv6::WaitIdle();
    platform::SetClockSpeed(1);
    Hn3600::TearDown();
  }
  struct Result {
    int32_t status;
    std::string line;
    int32_t front, rear;
  };
  Result Scan() {
    Result r{};
    char line[70];
    int32_t length = 0;
    r.status = PipelineGetImage(nullptr, nullptr, reinterpret_cast<ImageRecord*>(front_.data()),
                                reinterpret_cast<ImageRecord*>(rear_.data()), &r.front, &r.rear, line, &length, 1);
    r.line.assign(line, static_cast<size_t>(length));
    return r;
  }
  void ScanAll(int32_t batch);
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
