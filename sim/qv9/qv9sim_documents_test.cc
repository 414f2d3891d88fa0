// The simulated QV910's document engine, driven through its entry points as
// the back end drives them: the events of each document, the track
// sensors, the parts the library hands out and the staged faults.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "device/qv9/qv9dll.h"
#include "platform/clock.h"
#include "platform/testing/test_env.h"
#include "sim/qv9/qv9sim.h"

namespace vexa::sim::qv9 {
namespace {

void* Library() {
  static void* lib = dlopen((LibraryFolder() + "/libqv9dll.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  return lib;
}

template <typename Fn>
Fn Entry(const char* name) {
  void* p = dlsym(Library(), name);
  EXPECT_NE(p, nullptr) << name;
  return reinterpret_cast<Fn>(p);
}

uint32_t Get32(const uint8_t* r, size_t at) {
  return r[at] | (r[at + 1] << 8) | (r[at + 2] << 16) | (static_cast<uint32_t>(r[at + 3]) << 24);
}
int32_t GetS16(const uint8_t* r, size_t at) { return static_cast<int16_t>(r[at] | (r[at + 1] << 8)); }

// What a handler saw: the event, the id and the sensors at that moment.
struct Seen {
  int32_t event, id;
  uint32_t sens, ctl;
  int32_t done;
};
std::mutex g_mu;
std::vector<Seen> g_seen;

void Handler(int32_t event, int32_t id, uintptr_t, uintptr_t) {
  uint32_t flag = 0;
  uint8_t r[kQV9DeviceRecordSize];
  Entry<QV9GetStatFn>("QV9GetStat")(&flag, r, kQV9DeviceRecordSize);
  std::lock_guard<std::mutex> lock(g_mu);
  g_seen.push_back({event, id, Get32(r, qv9_device::kSens), Get32(r, qv9_device::kCtl),
                    GetS16(r, qv9_device::kDocIdDone)});
}

class Qv9SimDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Library(), nullptr);
    Reset();
    // Rendering a document takes real time that runs on the device clock
    // too: slower in the sanitizer builds.
    platform::SetClockSpeed(testing_env::SanitizerSized(10, 2));
    FollowPlatformClock();
    std::lock_guard<std::mutex> lock(g_mu);
    g_seen.clear();
  }
  void TearDown() override {
    Reset();
    platform::SetClockSpeed(1);
  }
  // Opens the device, ready, with the handler on the given events.
  void Open(std::vector<int32_t> events) {
    ASSERT_EQ(Entry<QV9OpenFn>("QV9Open")(), 0);
    SetReadyDelay(0);
    SetPowerOnAtOpen(false);
    for (int32_t e : events)
      ASSERT_EQ(Entry<QV9SetASyncEventCallbackFunctionFn>("QV9SetASyncEventCallbackFunction")(e, &Handler, 0), 0);
  }
  int32_t Enable(int32_t count) { return Entry<QV9EnableScanFn>("QV9EnableScan")(0, count); }
  std::vector<Seen> SeenNow() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_seen;
  }
  // Waits until the handler saw n events of the kind. The deadline is real
  // time and generous: each document is rendered when it is fed, and on a
  // loaded machine (or under a sanitizer) that rendering alone can take
  // longer than any deadline on the sped-up device clock.
  bool WaitEvents(int32_t event, size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      size_t k = 0;
      for (const Seen& s : SeenNow()) k += s.event == event;
      if (k >= n) return true;
      platform::Sleep(5);
    }
    return false;
  }
};

const char kThree[] =
    "deck seed=3\n"
    "routing=021000021 account=1 serial=1\n"
    "routing=011000015 account=2 serial=2 size=business\n"
    "routing=122000661 account=3 serial=3 size=deposit\n";

TEST_F(Qv9SimDocuments, EachDocumentsEventsInOrderWithTheTrackSensorsUntilItsCompletion) {
  ASSERT_TRUE(SetDeck(kThree));
  Open({EV_MICRSAMPLES_READY, EV_FRONT_IMAGE, EV_REAR_IMAGE, EV_DOC_COMPLETED});
  const int32_t first = Enable(65547);
  ASSERT_GT(first, 0);
  ASSERT_LT(first, 256);
  ASSERT_TRUE(WaitEvents(EV_DOC_COMPLETED, 3));
  const std::vector<Seen> seen = SeenNow();
  ASSERT_EQ(seen.size(), 12u);
  for (int d = 0; d < 3; ++d) {
    const int32_t id = first + d;
    const int32_t order[] = {EV_MICRSAMPLES_READY, EV_FRONT_IMAGE, EV_REAR_IMAGE, EV_DOC_COMPLETED};
    for (int k = 0; k < 4; ++k) {
      const Seen& s = seen[4 * d + k];
      EXPECT_EQ(s.event, order[k]);
      EXPECT_EQ(s.id, id);
      if (k < 3) {
        EXPECT_TRUE(s.ctl & kCtlDocInTransport) << d << " " << k;
        EXPECT_EQ(s.done, id - 1) << d << " " << k;
      } else {
        EXPECT_EQ(s.done, id);  // docIdDone advanced at the completion
      }
    }
    // The feeder shows documents until the last one is fed.
    EXPECT_EQ((seen[4 * d].sens & kSensFeeder) != 0, d < 2) << d;
  }
  EXPECT_EQ(DocumentsLeft(), 0);
}

TEST_F(Qv9SimDocuments, OneDocumentPerEnableOfOneAndIdsBelow256) {
  std::string deck = "deck seed=1\n";
  for (int i = 0; i < 3; ++i) deck += "routing=021000021 account=1 serial=1\n";
  ASSERT_TRUE(SetDeck(deck));
  Open({EV_DOC_COMPLETED});
  const int32_t a = Enable(1);
  ASSERT_TRUE(WaitEvents(EV_DOC_COMPLETED, 1));
  platform::Sleep(200);
  EXPECT_EQ(SeenNow().size(), 1u);  // one document for an enable of 1
  EXPECT_EQ(DocumentsFed(), 1);
  const int32_t b = Enable(1);
  EXPECT_EQ(b, a + 1);
  ASSERT_TRUE(WaitEvents(EV_DOC_COMPLETED, 2));
}

TEST_F(Qv9SimDocuments, PartsAreThereUntilAcknowledged) {
  ASSERT_TRUE(SetDeck(kThree));
  Open({EV_DOC_COMPLETED});
  const int32_t id = Enable(1);
  ASSERT_TRUE(WaitEvents(EV_DOC_COMPLETED, 1));
  auto image = Entry<QV9GetImagePtrFn>("QV9GetImagePtr");
  auto ack = Entry<QV9ImageAckFn>("QV9ImageAck");
  auto line = Entry<QV9GetMicrCodelinePtrFn>("QV9GetMicrCodelinePtr");
  auto samples = Entry<QV9GetMicrPtrFn>("QV9GetMicrPtr");
  auto micr_ack = Entry<QV9MicrAckFn>("QV9MicrAck");
  uint8_t* front = static_cast<uint8_t*>(image(id, 0));
  ASSERT_NE(front, nullptr);
  EXPECT_EQ(Get32(front, 0), 40u);
  EXPECT_GE(Get32(front, 4), 1200u);   // 6 inches at 200 dpi and the margins
  EXPECT_EQ(front[14], 8);
  front[16] = 1;  // writable
  ASSERT_NE(image(id, 1), nullptr);
  EXPECT_EQ(image(id, 2), nullptr);  // no ultraviolet front without the mode
  for (int32_t ch : {0, 1}) {
    ASSERT_NE(line(id, ch), nullptr);
    EXPECT_NE(std::string(line(id, ch)).find("021000021"), std::string::npos);
    QV9MicrSamples* m = samples(id, ch);
    ASSERT_NE(m, nullptr);
    EXPECT_GT(m->size, 1000u);
  }
  EXPECT_EQ(micr_ack(id), 0);
  EXPECT_EQ(samples(id, 0), nullptr);
  EXPECT_EQ(line(id, 1), nullptr);
  EXPECT_EQ(LiveDocuments(), 1);
  ack(id, 0);
  EXPECT_EQ(image(id, 0), nullptr);
  ack(id, 1);
  EXPECT_EQ(LiveDocuments(), 0);
  EXPECT_EQ(image(99, 0), nullptr);
  EXPECT_EQ(line(id, 5), nullptr);
}

TEST_F(Qv9SimDocuments, DocumentsInTheTrackFinishAfterTheDisable) {
  ASSERT_TRUE(SetDeck(kThree));
  Open({EV_MICRSAMPLES_READY, EV_DOC_COMPLETED});
  Enable(65547);
  ASSERT_TRUE(WaitEvents(EV_MICRSAMPLES_READY, 1));
  EXPECT_EQ(Entry<QV9DisableScanFn>("QV9DisableScan")(), 0);
  ASSERT_TRUE(WaitEvents(EV_DOC_COMPLETED, 1));
  platform::Sleep(300);
  EXPECT_EQ(DocumentsFed(), 1);
  EXPECT_EQ(DocumentsLeft(), 2);
}

uint32_t GErr() {
  uint32_t flag = 0;
  uint8_t r[kQV9DeviceRecordSize];
  Entry<QV9GetStatFn>("QV9GetStat")(&flag, r, kQV9DeviceRecordSize);
  return Get32(r, qv9_device::kGErrBits);
}

TEST_F(Qv9SimDocuments, StagedFaults) {
  struct Case {
    const char* flag;
    std::vector<int32_t> events;  // of the faulty document
    uint32_t gerr;
  };
  const Case cases[] = {
      {"jam", {EV_MICRSAMPLES_READY, EV_FRONT_IMAGE}, 0x20},
      {"doublefeed", {EV_MICRSAMPLES_READY, EV_FRONT_IMAGE, EV_REAR_IMAGE, EV_DOC_COMPLETED}, 0},
      {"coveropen", {}, 0x80},
      {"missingpart=rear", {EV_MICRSAMPLES_READY, EV_FRONT_IMAGE, EV_DOC_COMPLETED}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    Reset();
    FollowPlatformClock();
    {
      std::lock_guard<std::mutex> lock(g_mu);
      g_seen.clear();
    }
    ASSERT_TRUE(SetDeck(std::string("routing=021000021 account=1 serial=1 ") + c.flag +
                        "\nrouting=011000015 account=2 serial=2\n"));
    Open({EV_MICRSAMPLES_READY, EV_FRONT_IMAGE, EV_REAR_IMAGE, EV_DOC_COMPLETED});
    Enable(65547);
    if (c.events.empty()) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (GErr() == 0 && std::chrono::steady_clock::now() < deadline) platform::Sleep(1);
    } else {
      ASSERT_TRUE(WaitEvents(c.events.back(), 1));
    }
    platform::Sleep(300);  // nothing more comes
    std::vector<int32_t> events;
    for (const Seen& s : SeenNow()) events.push_back(s.event);
    EXPECT_EQ(events, c.events);  // and feeding stopped after it
    EXPECT_EQ(GErr(), c.gerr);
    EXPECT_EQ(Entry<QV9ClearErrorsFn>("QV9ClearErrors")(0, 1), 0);
    EXPECT_EQ(GErr(), 0u);
    Entry<QV9CloseFn>("QV9Close")();
  }
}

TEST_F(Qv9SimDocuments, EmptyAfterEmptiesTheFeederUntilTheDisable) {
  ASSERT_TRUE(SetDeck("routing=021000021 account=1 serial=1 emptyafter\nrouting=011000015 account=2 serial=2\n"));
  Open({EV_DOC_COMPLETED});
  Enable(65547);
  ASSERT_TRUE(WaitEvents(EV_DOC_COMPLETED, 1));
  uint32_t flag = 0;
  uint8_t r[kQV9DeviceRecordSize];
  Entry<QV9GetStatFn>("QV9GetStat")(&flag, r, kQV9DeviceRecordSize);
  EXPECT_EQ(Get32(r, qv9_device::kSens) & kSensFeeder, 0u);
  platform::Sleep(300);
  EXPECT_EQ(DocumentsFed(), 1);
  Entry<QV9DisableScanFn>("QV9DisableScan")();
  Entry<QV9GetStatFn>("QV9GetStat")(&flag, r, kQV9DeviceRecordSize);
  EXPECT_NE(Get32(r, qv9_device::kSens) & kSensFeeder, 0u);
}

TEST_F(Qv9SimDocuments, ABadDeckLeavesTheFeederAsItWas) {
  ASSERT_TRUE(SetDeck(kThree));
  EXPECT_FALSE(SetDeck("routing=abc\n"));
  EXPECT_FALSE(LoadDeck("/nonexistent/deck.txt"));
  EXPECT_EQ(DocumentsLeft(), 3);
}

TEST_F(Qv9SimDocuments, ADocumentAcknowledgedEarlyRaisesNoMoreEventsAndLeavesTheTrack) {
  // The rear comes late, so the acknowledgement is surely before it.
  ASSERT_TRUE(SetDeck("routing=021000021 account=1 serial=1 latepart=rear\n"
                      "routing=011000015 account=2 serial=2\nrouting=122000661 account=3 serial=3\n"));
  Open({EV_FRONT_IMAGE, EV_REAR_IMAGE, EV_DOC_COMPLETED});
  const int32_t id = Enable(65547);
  ASSERT_TRUE(WaitEvents(EV_FRONT_IMAGE, 1));
  Entry<QV9ImageAckFn>("QV9ImageAck")(id, 0);
  Entry<QV9ImageAckFn>("QV9ImageAck")(id, 1);
  // The next documents come in full; the first raised nothing more.
  ASSERT_TRUE(WaitEvents(EV_DOC_COMPLETED, 2));
  for (const Seen& s : SeenNow()) {
    if (s.id == id) {
      EXPECT_EQ(s.event, EV_FRONT_IMAGE);
    }
  }
  EXPECT_EQ(DocumentsFed(), 3);
}

}  // namespace
}  // namespace vexa::sim::qv9

namespace vexa::sim::qv9 {
namespace {

// The magnetic head reads a document fed upside down or with its sides
// swapped as no code line: an empty line and a flat waveform on both
// channels, while the same document fed upright gives its line.
TEST_F(Qv9SimDocuments, AFlippedOrSwappedDocumentHasNoMagneticLine) {
  ASSERT_TRUE(SetDeck("routing=021000021 account=1 serial=1 seed=4\n"
                      "routing=021000021 account=1 serial=1 seed=4 feed=flipped\n"
                      "routing=021000021 account=1 serial=1 seed=4 feed=swapped\n"));
  Open({EV_DOC_COMPLETED});
  auto line = Entry<QV9GetMicrCodelinePtrFn>("QV9GetMicrCodelinePtr");
  auto samples = Entry<QV9GetMicrPtrFn>("QV9GetMicrPtr");
  auto image = Entry<QV9GetImagePtrFn>("QV9GetImagePtr");
  auto ack = Entry<QV9ImageAckFn>("QV9ImageAck");
  auto micr_ack = Entry<QV9MicrAckFn>("QV9MicrAck");
  int32_t range[3] = {};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const int32_t id = Enable(1);
    ASSERT_TRUE(WaitEvents(EV_DOC_COMPLETED, static_cast<size_t>(k + 1)));
    for (int32_t ch : {0, 1}) {
      ASSERT_NE(line(id, ch), nullptr);
      const std::string text = line(id, ch);
      if (k == 0) {
        EXPECT_NE(text.find("021000021"), std::string::npos) << text;
      } else {
        EXPECT_EQ(text, "");
      }
      QV9MicrSamples* m = samples(id, ch);
      ASSERT_NE(m, nullptr);
      ASSERT_GT(m->size, 0u);
      const uint16_t* p = m->pSamples;
      int32_t lo = p[0], hi = p[0];
      for (uint32_t i = 0; i < m->size; ++i) {
        lo = std::min<int32_t>(lo, p[i]);
        hi = std::max<int32_t>(hi, p[i]);
      }
      range[k] = hi - lo;
    }
    EXPECT_EQ(micr_ack(id), 0);
    ASSERT_NE(image(id, 0), nullptr);
    ack(id, 0);
    ack(id, 1);
  }
  EXPECT_LT(range[1] * 4, range[0]) << "a flat waveform";
  EXPECT_LT(range[2] * 4, range[0]) << "a flat waveform";
}

}  // namespace
}  // namespace vexa::sim::qv9
