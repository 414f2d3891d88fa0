// The HN3600 pipeline: the slot search of the document events, the status
// filter, the status-change event, and the code-line workers on a stream
// of simulated documents fed back to back.
#include "device/qv6/hn3600_pipe.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/params.h"
#include "device/qv6/hn3600_test_fixture.h"
#include "device/qv6/qv610_fetch.h"
#include "device/qv6/qv610_pending.h"
#include "sim/docgen/deck.h"

namespace vexa {
namespace {

using testing_qv6::Hn3600;

// Adds to the base fixture a locked slot lookup and a code-line event with an empty waveform. The
// event carries only the address of its record, which a worker may read after the call returns, so
// records_ owns the records for the length of the test.
class Hn3600Pipe : public Hn3600 {
 protected:
  // Takes p.mu itself, and std::mutex is not recursive, so call it before taking that lock in the
  // test body. The result is the slot index, or -1 when no slot holds the id.
  static int32_t SlotOf(uint8_t id) {
    PipeState& p = GetPipeState();
    std::lock_guard<std::mutex> g(p.mu);
    return PipeLookupSlot(p, id);
  }
  // Event 7 with samples that no worker reads far: an empty waveform.
  void Micr(uint8_t id) {
    // Each record sits in its own heap block, so growth of the vector moves only the owning
    // pointers and leaves addresses already handed to a worker valid.
    records_.push_back(std::make_unique<MicrSamples>(MicrSamples{nullptr, 0}));
    cbPipeMICRData(QV6_EV_DOC_MICR, id, reinterpret_cast<uintptr_t>(records_.back().get()));
  }
  std::vector<std::unique_ptr<MicrSamples>> records_;
  // Serves only as a non-null bitmap address. Front and rear can share it because the tests using
  // it check slots, states and counts, not image contents.
  uint8_t dib_[64] = {};
};

TEST_F(Hn3600Pipe, SlotSearchClaimsByIdInRingOrder) {
  struct Event {
    int kind;  // 7, 8, 9, 11
    uint8_t id;
  };
  struct Case {
    const char* name;
    int32_t fifo;
    std::vector<Event> events;
    std::vector<std::pair<uint8_t, int32_t>> slots;  // id -> slot, -1 none
    // The counters expected after the events. They follow the events that arrived, not the slots
    // claimed, so a document that found no slot still raises them.
    int32_t micr, rear;
  };
  // In the wrapping case the head is 6, so ids 10, 11 and 12 take slots 6, 7 and (6 + 2) % 8 = 0.
  // In the ninth-id case ids 1 to 8 fill the ring, so id 9 gets -1 while iMICR still reaches 9 and
  // iRearImage 1.
  const Case cases[] = {
      {"images before the code line claim the slot; the code line finds it",
       0, {{8, 5}, {9, 5}, {7, 5}}, {{5, 0}}, 1, 1},
      {"neighbours interleaved", 0, {{7, 1}, {7, 2}, {8, 1}, {9, 2}, {9, 1}, {8, 2}}, {{1, 0}, {2, 1}}, 2, 2},
      {"from the head, wrapping", 6, {{7, 10}, {7, 11}, {7, 12}}, {{10, 6}, {11, 7}, {12, 0}}, 3, 0},
      {"ids cross 255 to 0", 0, {{7, 254}, {7, 255}, {7, 0}, {8, 0}, {7, 1}}, {{254, 0}, {255, 1}, {0, 2}, {1, 3}}, 4, 0},
      {"a fault alone claims a slot that the next document does not inherit",
       0, {{11, 7}, {7, 8}}, {{7, 0}, {8, 1}}, 1, 0},
      {"a ninth id is dropped and still counted",
       0, {{7, 1}, {7, 2}, {7, 3}, {7, 4}, {7, 5}, {7, 6}, {7, 7}, {7, 8}, {7, 9}, {9, 9}, {11, 9}},
       {{1, 0}, {8, 7}, {9, -1}}, 9, 1},
  };
  for (const Case& c : cases) {
    ResetPipe();
    GetPipeState().PipeFIFO.store(c.fifo);
    for (const Event& e : c.events) {
      if (e.kind == 7) Micr(e.id);
      if (e.kind == 8) cbPipeFrontImage(QV6_EV_DOC_IMAGE_FRONT, e.id, reinterpret_cast<uintptr_t>(dib_));
      if (e.kind == 9) cbPipeRearImage(QV6_EV_DOC_IMAGE_REAR, e.id, reinterpret_cast<uintptr_t>(dib_));
      if (e.kind == 11) cbPipeDocFault(QV6_EV_DOC_FAULT, e.id, 0x40);
    }
    // Micr starts workers; they must have ended before the next case resets the ring under them.
    PipeJoinWorkers();
    for (auto [id, slot] : c.slots) EXPECT_EQ(SlotOf(id), slot) << c.name << " id " << int(id);
    EXPECT_EQ(GetPipeState().iMICR.load(), c.micr) << c.name;
    EXPECT_EQ(GetPipeState().iRearImage.load(), c.rear) << c.name;
  }
  // A document whose slot lies behind a free one (claimed just as the head
  // was handed out) keeps its slot.
  ResetPipe();
  GetPipeState().PipeFIFO.store(3);
  cbPipeDocFault(QV6_EV_DOC_FAULT, 30, 0);  // slot 3
  cbPipeDocFault(QV6_EV_DOC_FAULT, 31, 0);  // slot 4
  // Builds the awkward layout by hand: the head is at the free slot 4, while document 30 sits in
  // slot 3, the last one reached from there. A search that claimed the first free slot would split
  // the document over two slots.
  GetPipeState().PipeFIFO.store(4);
  PipeZeroSlot(4);
  cbPipeFrontImage(QV6_EV_DOC_IMAGE_FRONT, 30, reinterpret_cast<uintptr_t>(dib_));
  EXPECT_EQ(SlotOf(30), 3);
  // Equality, not a mask: the fault event that claimed the slot left no state bit of its own, so
  // only the front's arrival shows.
  EXPECT_EQ(State(3), kPipeFrontIn);
  EXPECT_EQ(State(4), 0);
  // The fault word stays with its own document.
  ResetPipe();
  cbPipeDocFault(QV6_EV_DOC_FAULT, 7, 0x40);
  Micr(8);
  PipeJoinWorkers();
  PipeState& p = GetPipeState();
  std::lock_guard<std::mutex> g(p.mu);
  EXPECT_EQ(p.stPipeline[0].iFaultError, 0x40u);
  EXPECT_EQ(p.stPipeline[1].iFaultError, 0u);
}

TEST_F(Hn3600Pipe, CodeLineEventsCarryTheirStateAndTheByteCount) {
  std::vector<uint16_t> samples(300, 0x8000);
  // The record and its samples are locals read by the worker, so WaitWorker(0) has to succeed
  // before they go out of scope. Their 300 samples of two bytes give the 600 expected in
  // iMICRBytes.
  MicrSamples rec{samples.data(), 300};
  cbPipeFrontImage(QV6_EV_DOC_IMAGE_FRONT, 3, 0);  // a missing front: the library's error
  cbPipeMICRData(QV6_EV_DOC_MICR, 3, reinterpret_cast<uintptr_t>(&rec));
  cbPipeMICRData(QV6_EV_DOC_MICR, 4, 0);  // NULL: counted, not filed
  ASSERT_TRUE(WaitWorker(0));
  PipeState& p = GetPipeState();
  EXPECT_EQ(p.iMICR.load(), 2);
  EXPECT_EQ(SlotOf(4), -1);
  std::lock_guard<std::mutex> g(p.mu);
  EXPECT_EQ(p.stPipeline[0].iMICRBytes, 600u);
  EXPECT_LT(p.stPipeline[0].iStatus, 0);
  EXPECT_EQ(p.stPipeline[0].DIBFrontPtr, nullptr);
  // The code line's bit in each of the three stage nibbles (0x1, 0x10, 0x100) plus the front's
  // arrival bit 0x2. A missing front still counts as arrived; its error is kept in iStatus, which
  // makes the scan loop return the document instead of waiting on.
  EXPECT_EQ(p.stPipeline[0].iState.load() & 0x113, 0x113);
}

TEST(Hn3600PipeRules, VerifyEarlyHidesTheErrorsOfDocumentsNotYetReturned) {
  struct Case {
    uint32_t error;
    int32_t micr, rear, docs;
    uint32_t left;
  };
  // With micr 3, rear 3 and docs 1 all five bits of 0xCC | 0x200 go, since 3 - 1 > 1 and 3 > 1.
  // With 1, 1 and 1 no comparison holds and all five stay.
  const Case cases[] = {
      {0x40, 2, 0, 1, 0x40},   // rule 1 counts one code line fewer: 2 - 1 > 1 is false
      {0x40, 3, 0, 1, 0},
      {0x4, 2, 0, 1, 0},       // iMICR > iDocs
      {0x4, 1, 0, 1, 0x4},
      {0x200, 2, 0, 1, 0},
      {0x200, 1, 5, 1, 0x200},  // by the code lines, not the rears
      {0x80, 5, 1, 1, 0x80},    // by the rears, not the code lines
      {0x80, 0, 2, 1, 0},
      {0x8, 0, 2, 1, 0},
      {0x8, 9, 1, 1, 0x8},
      {0x1 | 0x2 | 0x100, 9, 9, 0, 0x103},  // other bits always stay
      {0xCC | 0x200, 3, 3, 1, 0},
      {0xCC | 0x200, 1, 1, 1, 0xCC | 0x200},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PipeVerifyEarly(0, c.error, c.micr, c.rear, c.docs), c.left)
        << std::hex << c.error << std::dec << " " << c.micr << " " << c.rear << " " << c.docs;
}

TEST_F(Hn3600Pipe, StatusForTheApiReportsNoErrorsWhileABatchRuns) {
  sim::qv6::SetErrorBits(0x80 | 0x1, 0);
  sim::qv6::SetStatusBits(STAT_ERROR | kStatUserHalt, 0);
  // The simulated device reports the same words in both passes, so any difference comes from
  // iPipelineEnable alone. The online bit must survive both, which shows that the filter masks
  // chosen bits and does not blank the status.
  for (int32_t enable : {0, 1}) {
    GetPipeState().iPipelineEnable.store(enable);
    uint32_t s = 0, e = 0;
    EXPECT_EQ(PipeStatusForApi(h_, &s, &e), 1);
    EXPECT_EQ(e, enable ? 0u : 0x81u) << enable;
    EXPECT_EQ(s & (STAT_ERROR | kStatUserHalt), enable ? 0u : (STAT_ERROR | kStatUserHalt)) << enable;
    EXPECT_TRUE(s & kStatOnline);
  }
}

// A callback is a plain function pointer and cannot capture the test's locals, so the count lives
// at namespace scope and is zeroed at the start of the test.
std::atomic<int> g_start_presses{0};
int32_t OnStart(uintptr_t status) {
  EXPECT_TRUE(status & kStatStartButton);
  g_start_presses.fetch_add(1);
  return 0;
}

TEST_F(Hn3600Pipe, StartButtonCallbacksFireOncePerRun) {
  testing_qv6::AddCallBack(STAT_STARTBUTTON, OnStart);
  g_start_presses = 0;
  struct Step {
    uint32_t set, clear;
    // Presses counted since the start of the test, not in this step alone.
    int presses;
  };
  const Step steps[] = {
      {kStatStartButton, 0, 1},        // armed at start
      {0, 0, 1},                        // a second status with the button: nothing
      {kStatInTrack, kStatStartButton, 1},
      {kStatStartButton, kStatInTrack, 2},  // a document was in the track: fires again
      {0, 0, 2},
  };
  for (const Step& s : steps) {
    sim::qv6::SetStatusBits(s.set, s.clear);
    cbPipeStatusChange(h_, 0);
    EXPECT_EQ(g_start_presses.load(), s.presses);
  }
  // With an error word nothing fires, and nothing is armed.
  sim::qv6::SetStatusBits(kStatInTrack, kStatStartButton);
  // The error bit stays set for both status changes below: the first shows the track in use, the
  // second the button, and the count must remain 2.
  sim::qv6::SetErrorBits(0x2, 0);
  cbPipeStatusChange(h_, 0);
  sim::qv6::SetStatusBits(kStatStartButton, kStatInTrack);
  cbPipeStatusChange(h_, 0);
  EXPECT_EQ(g_start_presses.load(), 2);
}

TEST_F(Hn3600Pipe, PowerOnResendsTheConfigurationAndAFailedReadMarksIt) {
  sim::qv6::SetStatusBits(kStatPowerOn, 0);
  // Drops the calls made during setup, so that the order checked below comes from this one status
  // change.
  sim::qv6::ClearCallLog();
  cbPipeStatusChange(h_, 0);
  std::vector<std::string> names;
  for (const auto& c : sim::qv6::CallLog()) names.push_back(c.name);
  // Gives the index of the first call of that name, or names.size() when it was never made.
  // Comparing with the size is therefore the check that the call happened at all.
  const auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  ASSERT_LT(at("QV6ClearPowerOnFlag"), static_cast<long>(names.size()));
  EXPECT_LT(at("QV6ClearPowerOnFlag"), at("QV6InitDeviceFromMem"));
  EXPECT_LT(at("QV6InitDeviceFromMem"), static_cast<long>(names.size()));
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 0);

  sim::qv6::FailCall(6, QV6_ERR_NOT_CONNECTED, 1);
  cbPipeStatusChange(h_, 0);
  // The scan loop reads this flag when it next enables the scanner, sends the configuration again
  // and zeroes it.
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
}

// ------------------------------------------------ workers on a stream

struct Seen {
  // Guards lines and overlapped; inside and most are atomics and are updated without it.
  std::mutex mu;
  // Ids are 8 bits wide and come round again within the batch, so an id can own several lines,
  // told apart by their order.
  std::map<int32_t, std::vector<std::string>> lines;  // id -> lines the callback read, in order
  int overlapped = 0;   // callbacks while a later document's samples were in
  std::atomic<int> inside{0}, most{0};
};
Seen* g_seen = nullptr;

int32_t OnCodeLine(uintptr_t arg) {
  EXPECT_EQ(arg, 0u);
  const int now = g_seen->inside.fetch_add(1) + 1;
  if (now > g_seen->most.load()) g_seen->most.store(now);
  // Every tenth callback takes longer than the pitch, so that the next
  // document's samples come in while it runs.
  static int calls = 0;
  // The counter is a plain int and relies on callbacks running one at a time, which the test
  // checks through most.
  if (++calls % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(6));
  // Does another slot hold samples whose callback is still to come?
  int later = 0;
  {
    PipeState& p = GetPipeState();
    std::lock_guard<std::mutex> g(p.mu);
    const int32_t reported = p.iCallBackSlot.load();
    for (int32_t i = 0; i < kPipeSlots; ++i) {
      const PipelineSlot& s = p.stPipeline[i];
      const int32_t st = s.iState.load();
      // The slot being reported is left out, because its own callback is the one running now. A
      // slot counts only if its samples are in and its callback has not been made.
      if (i != reported && s.used && (st & kPipeMicrIn) && !(st & kPipeMicrCalled)) ++later;
    }
  }
  char line[70] = {};
  const int32_t id = funcQV610GetMICR(line, sizeof line);
  {
    std::lock_guard<std::mutex> g(g_seen->mu);
    g_seen->lines[id].push_back(line);
    // Counts callbacks, not slots: three waiting slots still add one.
    if (later) ++g_seen->overlapped;
  }
  g_seen->inside.fetch_sub(1);
  return 0;
}

// The scripted reading of a waveform: a text of its own for each distinct
// waveform (a hash of the samples), the same from both decoders.
class HashScript : public MicrDecoderSeam {
 public:
  // Mixes the samples in order, so the same waveform gives the same text. The modulus keeps the
  // text to 11 digits at most, well within the callback's 70-byte buffer.
  static std::string Text(const uint16_t* s, uint32_t n) {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; i < n; ++i) h = (h ^ s[i]) * 1099511628211ull;
    return std::to_string(h % 100000000000ull);
  }
  void DecodeWaveform(const uint16_t* s, uint32_t n, std::string* text, std::string* conf) override {
    Enter();
    *text = Text(s, n);
    *conf = std::string(text->size(), '9');
    Leave();
  }
  void KrmSetup(int32_t, int32_t) override {}
  std::string KrmDecode(const uint16_t* s, int32_t n, int32_t) override {
    Enter();
    std::string t = Text(s, static_cast<uint32_t>(n));
    Leave();
    return t;
  }
  void Enter() {
    const int now = running.fetch_add(1) + 1;
    int seen = most.load();
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
    // this thread has stored its count or another has stored one at least as high.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  }
  void Leave() { running.fetch_sub(1); }
  std::atomic<int> running{0}, most{0};
};

// Feeds 300 documents through the real callbacks and workers, while the test thread plays the scan
// loop's part of emptying the ring. Afterwards it compares what it took, what the callback read
// and what the simulator recorded, document by document.
TEST_F(Hn3600Pipe, WorkersCompleteEachDocumentOnceAndOneAtATime) {
  constexpr int kDocs = 300, kDistinct = 10;
  std::vector<sim::qv6::SimDocument> distinct;
  const auto base = sim::qv6::DefaultDeck();
  for (int i = 0; i < kDistinct; ++i) {
    sim::qv6::SimDocument d = base[0];
    d.faults = {};
    d.defects = {};
    const size_t at = d.codeLine.find_first_of("0123456789");
    ASSERT_NE(at, std::string::npos);
    // Changing one digit of the code line gives each of the ten documents a waveform, and so a
    // hashed text, of its own. A line delivered with the wrong document then shows up.
    d.codeLine[at] = static_cast<char>('0' + i);
    distinct.push_back(d);
  }
  std::vector<sim::qv6::SimDocument> deck;
  for (int i = 0; i < kDocs; ++i) deck.push_back(distinct[i % kDistinct]);
  sim::qv6::SetDeck(deck);
  sim::qv6::HnFeed feed;
  feed.pitch = 40;
  // Document 6 gets id 0, and document 256 gets 250 again, so the run covers both the wrap and the
  // reuse of ids.
  feed.first_id = 250;
  feed.seed = 7;
  feed.out_of_step = 30;
  sim::qv6::SetHnFeed(feed);
  sim::qv6::SetCallLogEnabled(false);
  HashScript script;
  SetMicrDecoderSeam(&script);
  Seen seen;
  g_seen = &seen;
  testing_qv6::AddCallBack(STAT_MICRRDY, OnCodeLine);
  for (int32_t ev : {7, 8, 9, 11})
    ASSERT_GE(QV6SetDocEventFunction(h_, ev,
                                     ev == 7   ? &cbPipeMICRData
                                     : ev == 8 ? &cbPipeFrontImage
                                     : ev == 9 ? &cbPipeRearImage
                                               : &cbPipeDocFault),
              1);
  platform::SetClockSpeed(20);
  ASSERT_EQ(QV6EnableScan(h_), 1);

  // The consumer: each complete head slot is taken, acknowledged and zeroed.
  PipeState& p = GetPipeState();
  struct Taken {
    uint8_t id;
    std::string line;
    uintptr_t samples, front, rear;
  };
  std::vector<Taken> taken;
  // The images need only have arrived, since nothing here crops or completes them. The finished
  // bit of the code line also waits for its callback to return.
  const int32_t done = kPipeMicrIn | kPipeFrontIn | kPipeRearIn | kPipeMicrFinished;
  // Real time, unlike the sped-up platform clock, so a stuck ring ends the loop instead of hanging
  // the test.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (static_cast<int>(taken.size()) < kDocs && std::chrono::steady_clock::now() < give_up) {
    const int32_t head = p.PipeFIFO.load();
    if (!PipeSlotComplete(head, done)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    Taken t;
    {
      std::lock_guard<std::mutex> g(p.mu);
      const PipelineSlot& s = p.stPipeline[head];
      // Copied under the lock and before the acknowledgement. The addresses are kept as integers
      // because they are only compared later, never read through.
      t = {s.bDocId, s.szFinalMICR, reinterpret_cast<uintptr_t>(s.pSamples),
           reinterpret_cast<uintptr_t>(s.DIBFrontPtr), reinterpret_cast<uintptr_t>(s.DIBRearPtr)};
    }
    taken.push_back(t);
    // Follows the scan loop's order: note the id, acknowledge, hand out the head, then count the
    // document. The slot must be read before PipeHandOutHead, which frees it for a later document.
    p.iLastValidIdAcked.store(t.id);
    EXPECT_EQ(QV6AckDocument(h_, t.id), 1);
    PipeHandOutHead();
    p.iDocs.fetch_add(1);
  }
  // Records the state of the ring at the stall, before the shutdown below changes it.
  if (static_cast<int>(taken.size()) < kDocs) {
    std::lock_guard<std::mutex> g(p.mu);
    for (int32_t i = 0; i < kPipeSlots; ++i)
      ADD_FAILURE() << "slot " << i << " id " << int(p.stPipeline[i].bDocId) << " used " << p.stPipeline[i].used
                    << " state " << std::hex << p.stPipeline[i].iState.load() << " running "
                    << p.worker_running[i].load() << " head " << p.PipeFIFO.load();
  }
  // The order matters: stop the feed, wait until no more events can start a worker, then join the
  // workers. Only then may the decoder and g_seen be withdrawn, as both point to locals that the
  // workers use.
  QV6DisableScan(h_);
  ASSERT_TRUE(sim::qv6::WaitIdle());
  PipeJoinWorkers();
  platform::SetClockSpeed(1);
  SetMicrDecoderSeam(nullptr);
  g_seen = nullptr;
  ASSERT_EQ(static_cast<int>(taken.size()), kDocs);

  const auto records = sim::qv6::HnFedDocuments();
  ASSERT_EQ(records.size(), static_cast<size_t>(kDocs));
  for (const std::string& b : sim::qv6::HnBreaches()) ADD_FAILURE() << b;
  std::map<size_t, std::string> text_of_distinct;
  std::set<std::string> texts;
  std::map<int32_t, size_t> callbacks_used;
  for (int i = 0; i < kDocs; ++i) {
    const auto& r = records[i];
    const Taken& t = taken[i];
    EXPECT_EQ(r.id, static_cast<uint8_t>(250 + i)) << i;
    EXPECT_EQ(t.id, r.id) << i;
    EXPECT_EQ(t.samples, r.samples) << i;
    EXPECT_EQ(t.front, r.front) << i;
    EXPECT_EQ(t.rear, r.rear) << i;
    EXPECT_EQ(r.releases, 1) << i;
    EXPECT_EQ(r.ack_order, static_cast<uint32_t>(i + 1)) << i;
    // The same text for the same document, a different one for another.
    auto [it, fresh] = text_of_distinct.emplace(r.deck_index % kDistinct, t.line);
    // The first document of each kind stores its text and the later ones must match it. When the
    // entry is fresh, the insert below also proves that no other kind has the same text.
    EXPECT_EQ(it->second, t.line) << i;
    if (fresh) {
      EXPECT_TRUE(texts.insert(t.line).second) << i;
    }
    // The code-line callback read this document's line and id.
    size_t& n = callbacks_used[t.id];
    ASSERT_LT(n, seen.lines[t.id].size()) << i;
    EXPECT_EQ(seen.lines[t.id][n], t.line) << i;
    ++n;
  }
  EXPECT_EQ(texts.size(), static_cast<size_t>(kDistinct));
  EXPECT_EQ(script.most.load(), 1);
  EXPECT_EQ(seen.most.load(), 1);
  // Makes sure the run really had callbacks with a later document's samples already in; without
  // any, the match of lines and ids would prove little.
  EXPECT_GT(seen.overlapped, 0);
}

TEST_F(Hn3600Pipe, ExitWithDocumentsInFlightLeavesNoWorkerBehind) {
  // Covered through funcQV610Exit: the workers are joined after the events
  // are unregistered. Here the join itself: a worker held in its callback
  // is waited for.
  static std::atomic<bool> release{false};
  // Static, like release, so that the lambda needs no capture and converts to a function pointer.
  // Both are set again below in case the test is repeated in one process.
  static std::atomic<int> calls{0};
  release = false;
  calls = 0;
  testing_qv6::AddCallBack(STAT_MICRRDY, [](uintptr_t) -> int32_t {
    calls.fetch_add(1);
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  });
  Micr(1);
  while (calls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(PipeSlotComplete(0, kPipeMicrIn | kPipeMicrFinished));  // its callback still runs
  // The join blocks until the callback returns, and only this thread can release it, so it has to
  // run on a thread of its own.
  std::thread joiner([] { PipeJoinWorkers(); });
  // Gives the joiner time to start waiting. If it is late the checks still hold, but the wait is
  // not exercised.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release = true;
  joiner.join();
  // After the join the finished bit must be set, and the count below shows that waiting did not
  // cause a second callback.
  EXPECT_TRUE(PipeSlotComplete(0, kPipeMicrIn | kPipeMicrFinished));
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace vexa
