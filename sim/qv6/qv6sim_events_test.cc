// The single-document events of the simulated first-generation scanner as
// the back end's callbacks meet them: raw samples and the device's code
// line, each side's capture, UV, the life of captures, staged faults and the
// record of fed documents.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "device/qv6/qv6dll.h"
#include "sim/qv6/qv6sim.h"
#include "sim/qv6/qv6sim_test_fixture.h"

namespace vexa::sim::qv6 {
namespace {

// Feeds staged documents one per enable and checks which events arrive, what the getters return
// and what the status and error words show. The callbacks fetch a part while its event is being
// delivered and note it in a Seen reached through a global pointer; they run on the library's
// event thread, so its lists are guarded by mu. A test opens with a configuration, sets a deck,
// feeds, and reads the lists once WaitIdle reports the track idle. Tests that loop over cases
// close, Reset and install the platform clock again after each case, and clear the lists they go
// on to count.
struct Seen {
  std::mutex mu;
  std::vector<int32_t> events;
  std::vector<uint32_t> sample_bytes;
  std::vector<const uint8_t*> fronts, rears;
  std::vector<int32_t> front_bits, rear_bits;
  std::vector<std::string> micr;
};
Seen* g_seen = nullptr;

// Reads the bit count of a DIB header, a little-endian 16-bit value at offset 14: bytes 24, 0 give
// 24. Null gives 0, which matches none of the expected depths.
int32_t BitsOf(const uint8_t* dib) { return dib ? dib[14] | dib[15] << 8 : 0; }

void OnMicr(uintptr_t h, uintptr_t) {
  // The library is called before mu is taken, so the lock is never held across a call into it. A
  // null reading is stored as "(null)" to keep it distinct from an empty one.
  const char* t = QV6GetMICR(h);
  std::lock_guard<std::mutex> g(g_seen->mu);
  g_seen->events.push_back(3);
  g_seen->micr.push_back(t ? t : "(null)");
}
void OnRaw(uintptr_t, uintptr_t data) {
  std::lock_guard<std::mutex> g(g_seen->mu);
  g_seen->events.push_back(6);
  g_seen->sample_bytes.push_back(data ? reinterpret_cast<const MicrSamples*>(data)->size : 0);
}
void OnFront(uintptr_t h, uintptr_t) {
  // Only the address is kept, not the pixels: the tests compare addresses to tell buffers apart
  // and read through them later to see how long a capture lives.
  auto* p = static_cast<const uint8_t*>(QV6GetFrontImage(h));
  std::lock_guard<std::mutex> g(g_seen->mu);
  g_seen->events.push_back(4);
  g_seen->fronts.push_back(p);
  g_seen->front_bits.push_back(BitsOf(p));
}
void OnRear(uintptr_t h, uintptr_t) {
  auto* p = static_cast<const uint8_t*>(QV6GetRearImage(h));
  std::lock_guard<std::mutex> g(g_seen->mu);
  g_seen->events.push_back(5);
  g_seen->rears.push_back(p);
  g_seen->rear_bits.push_back(BitsOf(p));
}

class SimEvents : public SimConnectionTest {
 protected:
  void SetUp() override {
    SimConnectionTest::SetUp();
    g_seen = &seen_;
  }
  void TearDown() override {
    // The base tears down first, so g_seen still points at seen_ should an event arrive meanwhile.
    SimConnectionTest::TearDown();
    g_seen = nullptr;
  }
  void Open(int32_t model, const std::string& config) {
    SimConnectionTest::Open(
        model, config,
        {{QV6_EV_MICR, OnMicr}, {QV6_EV_MICR_RAW, OnRaw}, {QV6_EV_FRONT_IMAGE, OnFront}, {QV6_EV_REAR_IMAGE, OnRear}});
  }
  // Feeds one document per enable, n times.
  void Feed(int n) {
    // Waiting after each enable keeps the documents apart. A failed ASSERT here leaves Feed only;
    // the calling test runs on.
    for (int i = 0; i < n; ++i) {
      QV6EnableScan(h_);
      ASSERT_TRUE(WaitIdle());
    }
  }
  int Count(int32_t event) {
    std::lock_guard<std::mutex> g(seen_.mu);
    int n = 0;
    for (int32_t e : seen_.events) n += e == event;
    return n;
  }
  // Returns a copy, so a test can stage faults on it without touching other documents of the deck.
  static SimDocument Doc() { return DefaultDeck()[0]; }
  Seen seen_;
};

// Raw samples come whatever MICR Enable says, while the device's own reading needs it on. The
// second document lacks its code line and raises neither event, so two documents give one raw
// event, and 0 or 1 readings.
TEST_F(SimEvents, RawSamplesForEveryCodeLineDeviceReadingByMicrEnable) {
  for (int micr_enable : {0, 1}) {
    SCOPED_TRACE(micr_enable);
    Open(640, "[Scanner]\nMICR Enable=" + std::to_string(micr_enable) + "\n");
    SimDocument none = Doc();
    none.faults.missingParts = docgen::kPartCodeLine;
    SetDeck({Doc(), none});
    Feed(2);
    EXPECT_EQ(Count(6), 1);
    EXPECT_EQ(Count(3), micr_enable);
    {
      std::lock_guard<std::mutex> g(seen_.mu);
      ASSERT_EQ(seen_.sample_bytes.size(), 1u);
      EXPECT_GT(seen_.sample_bytes[0], 0u);
      EXPECT_EQ(seen_.sample_bytes[0] % 2, 0u);  // bytes of 16-bit samples
      if (micr_enable) {
        ASSERT_EQ(seen_.micr.size(), 1u);
        EXPECT_NE(seen_.micr[0], "(null)");
      }
    }
    QV6CloseConnection(h_);
    h_ = 0;
    Reset();
    FollowPlatformClock();
    // The lists outlive the pass; left alone, the second pass would count two raw events instead
    // of one.
    seen_.events.clear();
    seen_.sample_bytes.clear();
    seen_.micr.clear();
  }
}

TEST_F(SimEvents, DualMicrReadsOnBoardWhileDecodeIsOn) {
  SetDualMicr(true);
  Open(640, "[Scanner]\nMICR Enable=0\n");
  SetDeck({Doc()});
  Feed(1);
  EXPECT_EQ(QV6GetMICR(h_), nullptr);
  // The document was fed with decoding off, yet switching it on afterwards yields its reading, and
  // switching it off hides it again.
  ASSERT_EQ(QV6SetMICRDecode(h_, 1), 1);
  const char* t = QV6GetMICR(h_);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(std::string(t).find_first_of("0123456789"), std::string::npos);
  QV6SetMICRDecode(h_, 0);
  EXPECT_EQ(QV6GetMICR(h_), nullptr);
}

// Expected depths: 16 levels give 4 bits, 256 give 8, and a colour setting gives 24 whatever the
// grey levels say, as the third case shows for the rear.
TEST_F(SimEvents, EachSideAtItsOwnDepth) {
  const struct {
    const char* config;
    int32_t front, rear;
  } cases[] = {
      {"FRONT_IMG GrayLevels=256\nREAR_IMG GrayLevels=16\n", 8, 4},
      {"FRONT_IMG GrayLevels=16\nREAR_IMG GrayLevels=256\n", 4, 8},
      {"FRONT_IMG GrayLevels=256\nREAR_IMG GrayLevels=256\nREAR_IMG Color=1\n", 8, 24},
      {"FRONT_IMG Color=1\nREAR_IMG GrayLevels=16\n", 24, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    Open(630, std::string("[Scanner]\n") + c.config);
    SetDeck({Doc()});
    Feed(1);
    {
      std::lock_guard<std::mutex> g(seen_.mu);
      ASSERT_EQ(seen_.front_bits.size(), 1u);
      ASSERT_EQ(seen_.rear_bits.size(), 1u);
      EXPECT_EQ(seen_.front_bits[0], c.front);
      EXPECT_EQ(seen_.rear_bits[0], c.rear);
      seen_.front_bits.clear();
      seen_.rear_bits.clear();
    }
    QV6CloseConnection(h_);
    h_ = 0;
    // The third case sets REAR_IMG Color=1; the fourth leaves it out and still expects a 4-bit
    // rear, so the setting must not carry over.
    Reset();  // the applied configuration stays with the device
    FollowPlatformClock();
  }
}

TEST_F(SimEvents, UltravioletOnlyWithUvOptics) {
  Open(640, "[Scanner]\nFRONT_IMG Color=5\nFRONT_IMG GrayLevels=16\n");
  SetDeck({Doc()});
  Feed(1);
  // Color=5 is accepted without UV optics; the refusal comes only when the UV capture is selected.
  // Selecting the ordinary one still succeeds.
  EXPECT_EQ(QV6SelectUVImage(h_, 1), 0);
  EXPECT_EQ(QV6GetLastError(), QV6_ERR_NOT_SUPPORTED);
  EXPECT_EQ(QV6SelectUVImage(h_, 0), 1);
  QV6CloseConnection(h_);
  // Bit 1 of the option word stands for UV optics.
  SetOptionWord(2);
  Open(640, "[Scanner]\nFRONT_IMG Color=5\nFRONT_IMG GrayLevels=16\n");
  SetDeck({Doc()});
  Feed(1);
  auto* front = static_cast<const uint8_t*>(QV6GetFrontImage(h_));
  ASSERT_EQ(QV6SelectUVImage(h_, 1), 1);
  // The selection changes what the same getter returns: another buffer, 8 bits deep although
  // GrayLevels=16 keeps the ordinary front at 4.
  auto* uv = static_cast<const uint8_t*>(QV6GetFrontImage(h_));
  ASSERT_NE(uv, nullptr);
  EXPECT_NE(uv, front);
  EXPECT_EQ(BitsOf(front), 4);
  EXPECT_EQ(BitsOf(uv), 8);
}

// A document without a rear side still raises the rear event with a bitmap, whereas a staged
// missing rear raises none, so two documents give one event.
TEST_F(SimEvents, FrontOnlyDocumentGetsABlankRearMissingRearNone) {
  Open(630, "[Scanner]\n");
  SimDocument front_only = Doc();
  front_only.hasRear = false;
  SimDocument no_rear = Doc();
  no_rear.faults.missingParts = docgen::kPartRear;
  SetDeck({front_only, no_rear});
  Feed(2);
  EXPECT_EQ(Count(5), 1);
  std::lock_guard<std::mutex> g(seen_.mu);
  ASSERT_EQ(seen_.rears.size(), 1u);
  EXPECT_NE(seen_.rears[0], nullptr);
}

TEST_F(SimEvents, CapturesStayValidForTwoMoreDocumentsEachInItsOwnBuffer) {
  Open(630, "[Scanner]\n");
  SetDeck({Doc(), Doc(), Doc(), Doc()});
  Feed(1);
  const uint8_t* first;
  std::vector<uint8_t> copy;
  {
    std::lock_guard<std::mutex> g(seen_.mu);
    first = seen_.fronts.at(0);
    uint32_t size = 0;
    // Offset 20 of the header holds the size of the pixel data. The whole bitmap is then 40 header
    // bytes, 16 colour entries of 4 bytes for the default 4-bit depth, and that size.
    std::memcpy(&size, first + 20, 4);
    copy.assign(first, first + 40 + 16 * 4 + size);
  }
  Feed(2);
  {
    std::lock_guard<std::mutex> g(seen_.mu);
    ASSERT_EQ(seen_.fronts.size(), 3u);
    EXPECT_NE(seen_.fronts[1], first);
    EXPECT_NE(seen_.fronts[2], first);
    EXPECT_NE(seen_.fronts[2], seen_.fronts[1]);
  }
  // Two more documents fed: the first document's bitmap is still intact.
  EXPECT_EQ(std::memcmp(first, copy.data(), copy.size()), 0);
}

// A clock that moves only when the test moves it.
std::atomic<uint32_t> g_fake_tick{1000};
uint32_t FakeTick() { return g_fake_tick.load(); }
// Returns at once and moves the shared tick instead, so a sleeping thread advances time for all
// readers of this clock.
void FakeSleep(uint32_t ms) { g_fake_tick.fetch_add(ms); }

TEST_F(SimEvents, CoverClosesByItselfAfterAWhile) {
  UseClock(&FakeTick, &FakeSleep);
  Open(610, "[Scanner]\n");
  SimDocument d = Doc();
  d.faults.coverOpen = true;
  SetDeck({d});
  QV6EnableScan(h_);
  g_fake_tick.fetch_add(20);  // the feed starts: the cover opens
  // WaitIdle measures real time, so it returns although the fake clock stands still.
  ASSERT_TRUE(WaitIdle());
  uint32_t s = 0, e = 0;
  ASSERT_EQ(QV6GetStatus(h_, &s, &e), 1);
  EXPECT_EQ(s & 0x1008u, 0x1008u);
  // The cover stays open for 8000 ticks: still open at 7999, closed one tick later, with no
  // QV6ClearErrors call.
  g_fake_tick.fetch_add(7999);
  ASSERT_EQ(QV6GetStatus(h_, &s, &e), 1);
  EXPECT_EQ(s & 0x1000u, 0x1000u);  // longer than a scan's deadline: still open
  g_fake_tick.fetch_add(1);
  ASSERT_EQ(QV6GetStatus(h_, &s, &e), 1);
  EXPECT_EQ(s & 0x1008u, 0u);  // closed by itself
  FollowPlatformClock();
  Feed(1);
  EXPECT_EQ(DocumentsFed(), 1u);
}

// 0 neither reports nor stops, 2 reports and goes on, and other values stop, as 3 and 65535 show.
// When the feed goes on, the error word has 0x40 but the status word lacks 0x8, and the front
// still arrives.
TEST_F(SimEvents, DoubleFeedGoesOnOnlyWithTwo) {
  const struct {
    int32_t value;
    bool stops, reported;
  } cases[] = {{0, false, false}, {1, true, true}, {2, false, true}, {3, true, true}, {65535, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Open(630, "[Scanner]\nDOUBLE FEED Enable=" + std::to_string(c.value) + "\n");
    SimDocument d = Doc();
    d.faults.doubleFeed = true;
    SetDeck({d});
    Feed(1);
    EXPECT_EQ(ErrorWord() & 0x40u, c.reported ? 0x40u : 0u);
    EXPECT_EQ(StatusWord() & 0x8u, c.stops ? 0x8u : 0u);
    EXPECT_EQ(Count(4), c.stops ? 0 : 1);
    QV6CloseConnection(h_);
    h_ = 0;
    Reset();
    FollowPlatformClock();
    // Taken only after Reset has joined the event thread; holding mu across that join could leave
    // a callback waiting for it forever.
    std::lock_guard<std::mutex> g(seen_.mu);
    seen_.events.clear();
  }
}

// The QV610 and QV615 drop a jam or double-feed error at the next enable,
// so that the next document scans; the other models keep it until cleared.
TEST_F(SimEvents, QV610AndQV615DropTheirErrorsAtTheNextEnable) {
  const struct {
    int32_t model;
    bool jam;
    bool next_scans;
  } cases[] = {{610, true, true}, {615, true, true}, {610, false, true}, {630, true, false}, {620, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.model << (c.jam ? " jam" : " double feed"));
    Open(c.model, "[Scanner]\nDOUBLE FEED Enable=1\n");
    SimDocument bad = Doc();
    if (c.jam) {
      bad.faults.jam = true;
    } else {
      bad.faults.doubleFeed = true;
    }
    SetDeck({bad, Doc()});
    Feed(1);
    EXPECT_NE(ErrorWord(), 0u);
    // This second enable decides the case. Expected documents fed: QV610 and QV615 jam 0+1, QV610
    // double feed 1+1, QV630 jam 0+0, QV620 double feed 1+0.
    Feed(1);
    // A jammed document never leaves by itself; a double-fed one runs out.
    EXPECT_EQ(DocumentsFed(), (c.jam ? 0u : 1u) + (c.next_scans ? 1u : 0u));
    EXPECT_EQ(ErrorWord() == 0u, c.next_scans);
    QV6CloseConnection(h_);
    h_ = 0;
    Reset();
    FollowPlatformClock();
  }
}

TEST_F(SimEvents, RecordPerFedDocument) {
  Open(630, "[Scanner]\n");
  SimDocument no_rear = Doc();
  no_rear.faults.missingParts = docgen::kPartRear;
  SimDocument cover = Doc();
  cover.faults.coverOpen = true;
  SetDeck({Doc(), no_rear, cover});
  QV6SetPocket(h_, 2);
  Feed(2);
  QV6SetPocket(h_, 1);
  // This enable feeds nothing and uses up no deck index: after the clear the same document goes
  // through as index 2, with the pocket set by then.
  QV6EnableScan(h_);  // the cover opens before the third
  ASSERT_TRUE(WaitIdle());
  QV6ClearErrors(h_, 0);
  Feed(1);
  auto fed = FedDocuments();
  ASSERT_EQ(fed.size(), 3u);
  // The code line counts as delivered even though this configuration does not turn MICR Enable on.
  const unsigned all = docgen::kPartFront | docgen::kPartRear | docgen::kPartCodeLine;
  EXPECT_EQ(fed[0].deck_index, 0u);
  EXPECT_EQ(fed[0].parts, all);
  EXPECT_EQ(fed[0].pocket, 2);
  EXPECT_EQ(fed[1].deck_index, 1u);
  EXPECT_EQ(fed[1].parts, all & ~docgen::kPartRear);
  EXPECT_EQ(fed[2].deck_index, 2u);
  EXPECT_EQ(fed[2].pocket, 1);
}

}  // namespace
}  // namespace vexa::sim::qv6
