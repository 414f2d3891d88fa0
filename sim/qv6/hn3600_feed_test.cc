// The HN3600's pipelined feeding: documents overlapping in the track, the
// in-flight limit, the ids, out-of-step delivery, the status bits, the
// release of the samples, and the breaches of the contract it records.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "device/qv6/qv6dll.h"
#include "platform/clock.h"
#include "sim/qv6/qv6sim.h"

namespace vexa::sim::qv6 {
namespace {

struct DocEvent {
  int32_t event;
  uint8_t id;
};
// Guards g_events, which the library's callbacks append to while a test may be reading it.
std::mutex g_mu;
std::vector<DocEvent> g_events;
void OnDoc(uint32_t event, uint8_t id, uintptr_t) {
  std::lock_guard<std::mutex> g(g_mu);
  g_events.push_back({static_cast<int32_t>(event), id});
}

class HnFeedTest : public ::testing::Test {
 protected:
  // Some tests call SetUp and TearDown again for each case inside one test body, so Reset comes
  // first and clears whatever the previous round left in the shared simulator.
  void SetUp() override {
    Reset();
    SetModel(3600);
    SetPowerOnAtOpen(false);
    std::vector<SimDocument> deck;
    SimDocument d = DefaultDeck()[0];
    d.faults = {};
    // Twelve documents exceed the largest in-flight limit used here (nine) plus the one let in by
    // an acknowledgement, so it is the limit that stops the picks and not an empty feeder.
    for (int i = 0; i < 12; ++i) deck.push_back(d);
    SetDeck(deck);
    ASSERT_EQ(QV6InitDriver("[QV620DRIVER]\n", "QV620DRIVER", 0), 1);
    h_ = QV6OpenConnection(1, 0, 0);
    ASSERT_NE(h_, 0u);
    for (int32_t ev : {7, 8, 9, 11}) ASSERT_GE(QV6SetDocEventFunction(h_, ev, OnDoc), 1);
    // The list is global and outlives each fixture, so events of an earlier round must go before
    // ids such as 1 are looked up again.
    std::lock_guard<std::mutex> g(g_mu);
    g_events.clear();
  }
  void TearDown() override {
    if (h_) QV6CloseConnection(h_);
    Reset();
  }
  // A pitch of 40 is half the 80-tick passage, so documents overlap. The next code line is due 40
  // + 30 = 70 ticks after a pick, ahead of the current document's rear at 75.
  static HnFeed Pipelined(size_t in_flight = 6) {
    HnFeed f;
    f.pitch = 40;
    f.in_flight = in_flight;
    return f;
  }
  static std::vector<DocEvent> Events() {
    std::lock_guard<std::mutex> g(g_mu);
    return g_events;
  }
  // Position of the first matching event in order of arrival. SIZE_MAX stands for an event that
  // never came, and compares as later than every real position.
  static size_t Index(const std::vector<DocEvent>& ev, int32_t event, uint8_t id) {
    for (size_t i = 0; i < ev.size(); ++i)
      if (ev[i].event == event && ev[i].id == id) return i;
    return SIZE_MAX;
  }
  uintptr_t h_ = 0;
};

TEST_F(HnFeedTest, AtAPitchTheNextCodeLineComesBeforeTheRear) {
  for (bool pipelined : {false, true}) {
    SetUp();
    if (pipelined) SetHnFeed(Pipelined());
    ASSERT_EQ(QV6EnableScan(h_), 1);
    ASSERT_TRUE(WaitIdle());
    const auto ev = Events();
    // Nothing is acknowledged, so every document fed still counts against the limit and feeding
    // ends at six with the default feed too.
    ASSERT_EQ(HnFedDocuments().size(), 6u) << pipelined;  // the in-flight limit
    // Stops at 5 because each id is compared with its successor and document 6 has none.
    for (uint8_t id = 1; id < 6; ++id) {
      const size_t next_micr = Index(ev, QV6_EV_DOC_MICR, static_cast<uint8_t>(id + 1));
      const size_t rear = Index(ev, QV6_EV_DOC_IMAGE_REAR, id);
      ASSERT_NE(next_micr, SIZE_MAX);
      ASSERT_NE(rear, SIZE_MAX);
      EXPECT_EQ(next_micr < rear, pipelined) << int(id);
    }
    TearDown();
  }
}

// Ids are eight bits wide and wrap from 255 to 0, with 0 used like any other id. A negative first
// id leaves the numbering alone, so the last case starts at 1.
TEST_F(HnFeedTest, InFlightLimitAndFirstIdWrapping) {
  struct Case {
    size_t in_flight;
    int32_t first_id;
    std::vector<uint8_t> ids;
  };
  const Case cases[] = {
      {6, 250, {250, 251, 252, 253, 254, 255}},
      {9, 252, {252, 253, 254, 255, 0, 1, 2, 3, 4}},
      {2, -1, {1, 2}},
  };
  for (const Case& c : cases) {
    SetUp();
    HnFeed f = Pipelined(c.in_flight);
    f.first_id = c.first_id;
    SetHnFeed(f);
    ASSERT_EQ(QV6EnableScan(h_), 1);
    ASSERT_TRUE(WaitIdle());
    std::vector<uint8_t> ids;
    for (const auto& r : HnFedDocuments()) ids.push_back(r.id);
    EXPECT_EQ(ids, c.ids) << c.in_flight;
    // An acknowledgement lets one more in.
    ASSERT_EQ(QV6AckDocument(h_, c.ids[0]), 1);
    ASSERT_TRUE(WaitIdle());
    // The acknowledged document leaves the held set, which opens exactly one slot; its record
    // stays in the list, so the total grows by one.
    EXPECT_EQ(HnFedDocuments().size(), c.ids.size() + 1) << c.in_flight;
    TearDown();
  }
}

TEST_F(HnFeedTest, OutOfStepDeliveryIsSeededAndPutsImagesFirst) {
  auto run = [&](uint32_t seed) {
    SetUp();
    HnFeed f = Pipelined();
    // Each pick draws a number modulo 100 and is late when it is below 50. Seed 3 first yields
    // 17747, hence 47: that code line comes at tick 78, after the front at 50 and the rear at 75.
    f.out_of_step = 50;
    f.seed = seed;
    SetHnFeed(f);
    EXPECT_EQ(QV6EnableScan(h_), 1);
    EXPECT_TRUE(WaitIdle());
    std::vector<bool> late;
    const auto ev = Events();
    for (uint8_t id = 1; id <= 6; ++id) {
      const size_t micr = Index(ev, QV6_EV_DOC_MICR, id);
      late.push_back(micr > Index(ev, QV6_EV_DOC_IMAGE_FRONT, id) && micr > Index(ev, QV6_EV_DOC_IMAGE_REAR, id));
    }
    TearDown();
    return late;
  };
  const auto a = run(3), b = run(3);
  EXPECT_EQ(a, b);
  // Six draws have to contain both outcomes, or equal runs would prove nothing about the mixing.
  EXPECT_NE(std::count(a.begin(), a.end(), true), 0);
  EXPECT_NE(std::count(a.begin(), a.end(), false), 0);
}

TEST_F(HnFeedTest, StatusShowsTheTrackAndThePartsOfUnacknowledgedDocuments) {
  SetHnFeed(Pipelined(2));
  ASSERT_EQ(QV6EnableScan(h_), 1);
  ASSERT_TRUE(WaitIdle());
  uint32_t s = 0, e = 0;
  ASSERT_EQ(QV6GetStatus(h_, &s, &e), 1);
  EXPECT_EQ(s & 0x4u, 0u);  // both out of the track
  // The ready bits combine the delivered parts of all documents still held, so they outlast the
  // passage through the track.
  EXPECT_EQ(s & 0x700000u, 0x700000u);
  ASSERT_EQ(QV6AckDocument(h_, 1), 1);
  // A third document in the freed slot would hold parts of its own and keep the ready bits up
  // after document 2 is acknowledged.
  ASSERT_EQ(QV6DisableScan(h_), 1);  // no more picks
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(QV6GetStatus(h_, &s, &e), 1);
  EXPECT_EQ(s & 0x700000u, 0x700000u);  // document 2 still holds its parts
  ASSERT_EQ(QV6AckDocument(h_, 2), 1);
  ASSERT_EQ(QV6GetStatus(h_, &s, &e), 1);
  EXPECT_EQ(s & 0x700000u, 0u);
  // While one is in the track: 0x4.
  ASSERT_EQ(QV6EnableScan(h_), 1);
  bool in_track = false;
  // Polls instead of using WaitIdle, because the bit falls again once the last document has left
  // the track.
  for (int i = 0; i < 2000 && !in_track; ++i) {
    ASSERT_EQ(QV6GetStatus(h_, &s, &e), 1);
    in_track = s & 0x4u;
    platform::Sleep(1);
  }
  EXPECT_TRUE(in_track);
}

TEST_F(HnFeedTest, ReleasedSamplesAreGoneAndBreachesAreRecorded) {
  SetHnFeed(Pipelined(3));
  ASSERT_EQ(QV6EnableScan(h_), 1);
  ASSERT_TRUE(WaitIdle());
  ASSERT_NE(QV6GetDocMICRSamples(h_, 1), nullptr);
  EXPECT_EQ(QV6ReleaseDocMICRSamples(h_, 1), 1);
  EXPECT_EQ(QV6GetDocMICRSamples(h_, 1), nullptr);
  EXPECT_TRUE(HnBreaches().empty());
  EXPECT_EQ(QV6ReleaseDocMICRSamples(h_, 1), 1);  // a second release
  EXPECT_EQ(QV6AckDocument(h_, 1), 1);
  EXPECT_EQ(QV6ReleaseDocMICRSamples(h_, 1), 0);  // after the acknowledgement
  EXPECT_EQ(QV6AckDocument(h_, 3), 1);            // before 2
  EXPECT_EQ(QV6AckDocument(h_, 3), 0);            // repeated
  // Breaches are listed in the order of the calls. Document 1 was already acknowledged when 3 was,
  // so only 2 is named as skipped.
  EXPECT_EQ(HnBreaches(), (std::vector<std::string>{"second release of id 1", "release after acknowledgement of id 1",
                                                    "acknowledgement of id 3 before id 2",
                                                    "repeated acknowledgement of id 3"}));
  const auto r = HnFedDocuments();
  // The acknowledgements free slots, so more documents may have been fed by now.
  ASSERT_GE(r.size(), 3u);
  // Every release is counted, the breaching ones included. Acknowledgements are numbered from 1, 0
  // means none yet, and the repeated one for document 3 leaves its number at 2.
  EXPECT_EQ(r[0].releases, 3);
  EXPECT_EQ(r[0].ack_order, 1u);
  EXPECT_EQ(r[2].ack_order, 2u);
  EXPECT_EQ(r[1].ack_order, 0u);
  // The record keeps the addresses as plain numbers taken at the feed; they stay after the samples
  // are released and must not be read through.
  EXPECT_NE(r[0].samples, 0u);
  EXPECT_NE(r[0].front, 0u);
  EXPECT_EQ(r[0].parts, 7u);
}

// Staged faults of the third of five documents while pipelined: what it
// and its neighbours deliver, the words the device shows, and how the
// document comes back at the next enable.
TEST_F(HnFeedTest, StagedFaultsWhilePipelinedByTable) {
  struct Case {
    const char* name;
    docgen::DeviceFaults faults;
    // With picks at 0, 40 and 80, the jam strikes at 80 + 30 = 110, before the fourth pick at 120,
    // so three are fed. An open cover leaves the third in the feeder, so two.
    size_t fed;                // documents taken before the run stops
    unsigned third_parts;      // parts the third delivered
    uint32_t status, error;    // bits shown after the run
    bool third_fault;          // its fault event came
  };
  docgen::DeviceFaults jam, cover, missing, late;
  jam.jam = true;
  cover.coverOpen = true;
  missing.missingParts = docgen::kPartFront;
  late.lateParts = docgen::kPartRear;
  const Case cases[] = {
      {"jam", jam, 3, 0, 0x8 | 0x800 | 0x4, 0x80, true},
      {"cover open", cover, 2, 0, 0x1000 | 0x80, 0, false},
      {"missing front", missing, 5, 0x6, 0x80, 0, false},
      {"late rear", late, 5, 0x7, 0x80, 0, false},
  };
  for (const Case& c : cases) {
    SetUp();
    std::vector<SimDocument> deck(5, DefaultDeck()[0]);
    for (auto& d : deck) d.faults = {};
    deck[2].faults = c.faults;
    SetDeck(deck);
    SetHnFeed(Pipelined());
    ASSERT_EQ(QV6EnableScan(h_), 1);
    ASSERT_TRUE(WaitIdle(20000)) << c.name;
    auto r = HnFedDocuments();
    ASSERT_EQ(r.size(), c.fed) << c.name;
    // A jam holds only the jammed document and later ones. Document 2, picked at 40, still
    // delivers its rear at 115, after the jam at 110.
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(r[i].parts, 7u) << c.name << i;
    if (c.fed > 2) {
      EXPECT_EQ(r[2].parts, c.third_parts) << c.name;
    }
    uint32_t s = 0, e = 0;
    ASSERT_EQ(QV6GetStatus(h_, &s, &e), 1);
    EXPECT_EQ(s & (0x8 | 0x800 | 0x4 | 0x1000 | 0x80), c.status) << c.name << std::hex << " " << s;
    EXPECT_EQ(e, c.error) << c.name;
    const auto ev = Events();
    EXPECT_EQ(Index(ev, QV6_EV_DOC_FAULT, 3) != SIZE_MAX, c.third_fault) << c.name;
    EXPECT_EQ(Index(ev, QV6_EV_DOC_MICR, 4) != SIZE_MAX, c.fed > 3) << c.name;
    // What an operator does: the track run out, the errors cleared; the
    // run's documents acknowledged but the third and those after it, which
    // the next enable feeds again in their order with new ids and their
    // faults spent.
    QV6DisableScan(h_);
    // The track must be run out before the next enable, since HnRefeed puts nothing back while the
    // device is stuck.
    EXPECT_EQ(QV6EjectDocument(h_, 0), 1);
    EXPECT_EQ(QV6ClearErrors(h_, 0), 1);
    ASSERT_EQ(QV6GetStatus(h_, &s, &e), 1);
    EXPECT_EQ(s & (0x8 | 0x800 | 0x4 | 0x1000), 0u) << c.name;
    EXPECT_EQ(QV6AckDocument(h_, 1), 1);
    EXPECT_EQ(QV6AckDocument(h_, 2), 1);
    ASSERT_EQ(QV6EnableScan(h_), 1);
    ASSERT_TRUE(WaitIdle(20000)) << c.name;
    r = HnFedDocuments();
    std::vector<size_t> again;
    for (size_t i = c.fed; i < r.size(); ++i) {
      again.push_back(r[i].deck_index);
      EXPECT_EQ(r[i].parts, 7u) << c.name << i;
      EXPECT_GT(r[i].id, c.fed) << c.name << i;  // new ids
    }
    // Deck indexes survive a second feed. After the jam only index 2 is fed again and 3 and 4 are
    // new; after the open cover all three are new; in the other cases all three are fed again.
    EXPECT_EQ(again, (std::vector<size_t>{2, 3, 4})) << c.name;
    EXPECT_TRUE(HnBreaches().empty()) << c.name;
    TearDown();
  }
}

TEST_F(HnFeedTest, PocketIsTheLastSetForTheIdBeforeItsAcknowledgement) {
  SetHnFeed(Pipelined(3));
  ASSERT_EQ(QV6EnableScan(h_), 1);
  ASSERT_TRUE(WaitIdle());
  // (handle, pocket, document id)
  EXPECT_EQ(QV6SetDocPocket(h_, 1, 1), 1);
  EXPECT_EQ(QV6SetDocPocket(h_, 2, 1), 1);  // the last before the acknowledgement wins
  EXPECT_EQ(QV6SetDocPocket(h_, 3, 3), 1);
  ASSERT_EQ(QV6AckDocument(h_, 1), 1);
  // The pocket was copied into the record at the acknowledgement, so this later call cannot change
  // the 2 expected below.
  EXPECT_EQ(QV6SetDocPocket(h_, 1, 1), 1);  // after it: counts for no document fed
  ASSERT_EQ(QV6AckDocument(h_, 2), 1);
  ASSERT_EQ(QV6AckDocument(h_, 3), 1);
  const auto r = HnFedDocuments();
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[0].pocket, 2);
  // Document 2 was given no pocket, and its record keeps -1.
  EXPECT_EQ(r[1].pocket, -1);
  EXPECT_EQ(r[2].pocket, 3);
}

TEST_F(HnFeedTest, CallLogCanBeTurnedOff) {
  // Drops the calls logged during SetUp, so that the final count of 1 covers only the last
  // QV6GetStatus.
  ClearCallLog();
  SetCallLogEnabled(false);
  uint32_t s, e;
  QV6GetStatus(h_, &s, &e);
  EXPECT_TRUE(CallLog().empty());
  SetCallLogEnabled(true);
  QV6GetStatus(h_, &s, &e);
  EXPECT_EQ(CallLog().size(), 1u);
}

}  // namespace
}  // namespace vexa::sim::qv6
