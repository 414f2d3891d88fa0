/*
 * Checks the simulator by calling the scanner library as a client would, while the control calls
 * stage the device and read its state back. The usual order is model and at-open settings,
 * QV6InitDriver, open, configuration, deck, callbacks, enable, then WaitIdle before the results
 * are compared. Callbacks run on the library's thread and reach the current test's record through
 * global pointers, so the fixtures set these before opening and clear them only after the
 * connection is torn down. The simulator's state is shared by the whole process, which is why
 * tests begin from a Reset.
 */
#include "sim/qv6/qv6sim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/qv6/qv6dll.h"
#include "platform/clock.h"
#include "platform/testing/test_env.h"
#include "sim/docgen/waveform.h"
#include "sim/qv6/qv6sim_test_fixture.h"

namespace vexa::sim::qv6 {
namespace {

// The simulator takes its model and deck from the environment and the USB
// tree: every test of this program starts from an empty tree of its own,
// without the caller's model or deck settings.
class SimEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The directory comes first because the guard for VEXA_USB_ROOT needs its path.
    usb_dir_ = std::make_unique<testing_env::TempDir>("qv6simenv");
    usb_root_ = std::make_unique<testing_env::EnvGuard>("VEXA_USB_ROOT", usb_dir_->path());
    model_ = std::make_unique<testing_env::EnvGuard>("VEXA_SIM_MODEL", "");
    deck_ = std::make_unique<testing_env::EnvGuard>("VEXA_SIM_DECK", "");
  }
  void TearDown() override {
    // Reverse order of creation: the variable naming the directory is given up before the
    // directory itself.
    deck_.reset();
    model_.reset();
    usb_root_.reset();
    usb_dir_.reset();
  }

 private:
  std::unique_ptr<testing_env::TempDir> usb_dir_;
  std::unique_ptr<testing_env::EnvGuard> usb_root_, model_, deck_;
};
// Registered during static initialisation, so it is in place before the tests run without a main
// of its own. GoogleTest takes ownership of the object; the pointer itself is never read.
[[maybe_unused]] ::testing::Environment* const g_sim_environment =
    ::testing::AddGlobalTestEnvironment(new SimEnvironment);

// What the callbacks saw, in order.
struct Seen {
  std::mutex mu;
  std::vector<int32_t> events;
  std::vector<uint32_t> doc_ids;
  uint32_t raw_size = 0;
  std::string micr;
  // depth counts the callbacks running now and max_depth the highest value it reached. A maximum
  // of 1 proves that no callback was entered while another was still running.
  std::atomic<int> depth{0};
  std::atomic<int> max_depth{0};
  std::atomic<int> enables_in_callback{0};
};
Seen* g_seen = nullptr;
uintptr_t g_h = 0;

void Note(int32_t event) {
  // The lock covers only this append, so callbacks can call into the library afterwards without
  // holding it.
  std::lock_guard<std::mutex> g(g_seen->mu);
  g_seen->events.push_back(event);
}

// Counts a callback in on entry and out on every way of leaving it.
struct DepthGuard {
  DepthGuard() {
    int d = ++g_seen->depth;
    int m = g_seen->max_depth.load();
    // Raises the maximum to d unless it is already as high. A failed exchange reloads m, so the
    // loop tests again against the newer value: with d = 2 and a maximum of 1 it stores 2.
    while (d > m && !g_seen->max_depth.compare_exchange_weak(m, d)) {
    }
  }
  ~DepthGuard() { --g_seen->depth; }
};

void OnStatus(uintptr_t, uintptr_t) {
  DepthGuard d;
  Note(QV6_EV_STATUS_CHANGED);
  uint32_t s = 0, e = 0;
  EXPECT_EQ(QV6GetStatus(g_h, &s, &e), 1);  // calling back in from an event
}
void OnMicr(uintptr_t, uintptr_t) {
  DepthGuard d;
  Note(QV6_EV_MICR);
  const char* m = QV6GetMICR(g_h);
  std::lock_guard<std::mutex> g(g_seen->mu);
  // A string cannot be built from a null pointer, so a missing reading becomes an empty one.
  g_seen->micr = m ? m : "";
}
void OnRaw(uintptr_t, uintptr_t data) {
  DepthGuard d;
  Note(QV6_EV_MICR_RAW);
  g_seen->raw_size = reinterpret_cast<const MicrSamples*>(data)->size;
}
void OnFront(uintptr_t, uintptr_t) {
  DepthGuard d;
  Note(QV6_EV_FRONT_IMAGE);
  // The capture must already be available while its event is being delivered.
  EXPECT_NE(QV6GetFrontImage(g_h), nullptr);
}
void OnRear(uintptr_t, uintptr_t) {
  DepthGuard d;
  Note(QV6_EV_REAR_IMAGE);
  EXPECT_NE(QV6GetRearImage(g_h), nullptr);
  // A state change from inside a callback: queued, never delivered inside.
  QV6DisableScan(g_h);
  ++g_seen->enables_in_callback;
}
void OnConnected(uintptr_t, uintptr_t) { Note(QV6_EV_CONNECTED); }
// One callback serves all three document events and tells them apart by number. The value is read
// as a MicrSamples address for the code-line event only, and the size noted then counts samples,
// where OnRaw notes bytes.
void OnDoc(uint32_t event, uint8_t id, uintptr_t value) {
  Note(static_cast<int32_t>(event));
  std::lock_guard<std::mutex> g(g_seen->mu);
  g_seen->doc_ids.push_back(id);
  if (event == QV6_EV_DOC_MICR) g_seen->raw_size = reinterpret_cast<const MicrSamples*>(value)->size;
}

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    FollowPlatformClock();
    // At ten times normal speed a simulated delay of 1100 ticks takes about 110 ms of real time.
    platform::SetClockSpeed(10);
    seen_ = std::make_unique<Seen>();
    g_seen = seen_.get();
  }
  void TearDown() override {
    // The connection goes before g_seen is cleared, since callbacks use that pointer without
    // checking it. Tests that close the connection themselves set g_h to 0, which avoids a second
    // close here.
    if (g_h) QV6CloseConnection(g_h);
    g_h = 0;
    Reset();
    platform::SetClockSpeed(1);
    g_seen = nullptr;
  }
  // Brings a device of the given model on line; a null config leaves it unconfigured. The ASSERTs
  // return from this helper only, so a caller is not stopped by a failed open.
  void Open(int32_t model, const char* config = "[Scanner]\nMICR Enable=1\n") {
    SetModel(model);
    ASSERT_EQ(QV6InitDriver("[QV620DRIVER]\nFIRMW_LOAD_MODE=2\n", "QV620DRIVER", 0), 1);
    g_h = QV6OpenConnection(1, 0, 0);
    ASSERT_NE(g_h, 0u);
    if (config) {
      ASSERT_EQ(QV6InitDeviceFromMem(g_h, config, "Scanner", 0), 1);
    }
  }
  std::vector<int32_t> Events() {
    // Returns a copy taken under the lock, so callers can walk it while events still arrive.
    std::lock_guard<std::mutex> g(g_seen->mu);
    return g_seen->events;
  }
  std::unique_ptr<Seen> seen_;
};

TEST_F(SimTest, SingleDocumentEventsComeInOrderOnTheLibraryThread) {
  Open(630);
  SimDocument doc = DefaultDeck()[0];
  SetDeck({doc});
  ASSERT_GE(QV6SetEventFunctions(g_h, QV6_EV_STATUS_CHANGED, OnStatus), 1);
  ASSERT_GE(QV6SetEventFunctions(g_h, QV6_EV_MICR, OnMicr), 1);
  ASSERT_GE(QV6SetEventFunctions(g_h, QV6_EV_FRONT_IMAGE, OnFront), 1);
  ASSERT_GE(QV6SetEventFunctions(g_h, QV6_EV_REAR_IMAGE, OnRear), 1);
  ASSERT_EQ(QV6EnableScan(g_h), 1);
  ASSERT_TRUE(WaitIdle());
  // Status events are left out of the comparison because only the order of the document's parts
  // matters here.
  std::vector<int32_t> non_status;
  for (int32_t e : Events())
    if (e != QV6_EV_STATUS_CHANGED) non_status.push_back(e);
  EXPECT_EQ(non_status, (std::vector<int32_t>{QV6_EV_MICR, QV6_EV_FRONT_IMAGE, QV6_EV_REAR_IMAGE}));
  // The device reports the code line without the blanks that right-justify it, so "   123" is
  // expected as "123".
  EXPECT_EQ(seen_->micr, doc.codeLine.substr(doc.codeLine.find_first_not_of(' ')));
  EXPECT_EQ(seen_->max_depth.load(), 1);  // never delivered recursively
  EXPECT_EQ(DocumentsFed(), 1u);
  // Calls made from callbacks ran on the library's thread, not this one.
  bool other_thread = false;
  for (const CallRecord& r : CallLog())
    if (r.name == "QV6GetMICR") other_thread = r.thread != std::this_thread::get_id();
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(StatusWord() & 0x80u, 0u);  // the disable from the callback took effect
}

// The samples of the last raw-samples event, copied on the event thread.
std::mutex g_raw_mu;
std::vector<uint16_t> g_raw_samples;
void OnRawCopy(uintptr_t, uintptr_t data) {
  const auto* m = reinterpret_cast<const MicrSamples*>(data);
  const auto* p = static_cast<const uint16_t*>(m->pSamples);
  std::lock_guard<std::mutex> g(g_raw_mu);
  // The size is in bytes and a sample takes two, so 800 bytes give 400 samples. The copy lets the
  // test compare them after the callback has returned.
  g_raw_samples.assign(p, p + m->size / 2);
}
std::vector<uint16_t> RawSamples() {
  std::lock_guard<std::mutex> g(g_raw_mu);
  return g_raw_samples;
}

// In scan mode 2 a document is scanned and its events raised, but it returns to the feeder and is
// not counted as fed.
TEST_F(SimTest, PK15InScanMode2KeepsTheDocumentAndItsGainScalesTheSignal) {
  Open(15, "[Scanner]\nMICR Enable=1\nSCAN Mode=2\nMICR Gain (x0.01)=200\n");
  const SimDocument doc = DefaultDeck()[0];
  SetDeck({doc, DefaultDeck()[1]});
  QV6SetEventFunctions(g_h, QV6_EV_MICR_RAW, OnRawCopy);
  QV6EnableScan(g_h);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(FeederCount(), 2u) << "the document went back to the feeder";
  EXPECT_EQ(DocumentsFed(), 0u);
  // The expected waveform is synthesised here: 200 dpi is the default resolution, and gain 200 in
  // steps of 0.01 doubles the amplitude. Synthesis is deterministic, so the samples must match
  // exactly.
  docgen::DocumentSpec gained = doc;
  gained.dpi = 200;
  gained.wave.amplitude *= 2.0;
  EXPECT_EQ(RawSamples(), docgen::SynthesiseWaveform(gained, docgen::ScannerModel::kPK15).samples);
  // Scan mode 1 and gain 100: the same document again, at its own signal,
  // and now it leaves the feeder.
  QV6SetScanMode(g_h, 1);
  QV6SetMICRGain(g_h, 100, 0);
  QV6EnableScan(g_h);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(FeederCount(), 1u);
  EXPECT_EQ(DocumentsFed(), 1u);
  ASSERT_EQ(FedDocuments().size(), 1u);
  // The earlier pass in mode 2 did not use up an index.
  EXPECT_EQ(FedDocuments()[0].deck_index, 0u);
  gained.wave.amplitude = doc.wave.amplitude;
  EXPECT_EQ(RawSamples(), docgen::SynthesiseWaveform(gained, docgen::ScannerModel::kPK15).samples);
}

TEST_F(SimTest, RawSamplesCountBytesAndDocEventsCountSamples) {
  Open(640);
  SimDocument doc = DefaultDeck()[0];
  SetDeck({doc});
  QV6SetEventFunctions(g_h, QV6_EV_MICR_RAW, OnRaw);
  QV6EnableScan(g_h);
  ASSERT_TRUE(WaitIdle());
  // Saved now because the HN3600 half of the test writes the same field.
  uint32_t bytes = seen_->raw_size;
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(bytes % 2, 0u);
  // Only one connection can be open at a time, so the first closes before the model changes.
  QV6CloseConnection(g_h);
  g_h = 0;

  Open(3600);
  SetDeck({doc, doc});
  for (int32_t ev : {7, 8, 9}) ASSERT_GE(QV6SetDocEventFunction(g_h, ev, OnDoc), 1);
  QV6EnableScan(g_h);
  ASSERT_TRUE(WaitIdle());
  // Synthesis must use the resolution the device scanned at, which is 200 dpi by default.
  docgen::DocumentSpec at200 = doc;
  at200.dpi = 200;
  EXPECT_EQ(bytes / 2, docgen::SynthesiseWaveform(at200, docgen::ScannerModel::kQV640).samples.size());
  // HN3600: samples, not bytes.
  EXPECT_EQ(seen_->raw_size, docgen::SynthesiseWaveform(at200, docgen::ScannerModel::kHN3600).samples.size());
  std::vector<uint32_t> ids;
  {
    std::lock_guard<std::mutex> g(seen_->mu);
    ids = seen_->doc_ids;
  }
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 1, 1, 2, 2, 2}));  // continuous feed, one id a document
  // Acknowledging a document retires its id, so repeating the call fails as for an id that was
  // never handed out.
  EXPECT_EQ(QV6AckDocument(g_h, 1), 1);
  EXPECT_EQ(QV6AckDocument(g_h, 1), 0);
  EXPECT_EQ(QV6GetLastError(), QV6_ERR_UNKNOWN_DOC);
}

TEST_F(SimTest, ConfigurationIsRefusedWhileScanningOrWithADocumentInTheTrack) {
  Open(610);
  // With an empty feeder the enable leaves the device scanning with no document in the track, so
  // the first refusal is due to scanning alone.
  SetDeck({});
  QV6EnableScan(g_h);
  EXPECT_EQ(QV6InitDeviceFromMem(g_h, "[Scanner]\nMICR Enable=0\n", "Scanner", 0), 0);
  EXPECT_EQ(QV6GetLastError(), QV6_ERR_BUSY);
  QV6DisableScan(g_h);
  // Stages the other reason by itself: scanning is off, but the status says a document is in the
  // track. The bit is dropped again before the text that must succeed.
  SetStatusBits(0x4, 0);
  EXPECT_EQ(QV6InitDeviceFromMem(g_h, "[Scanner]\nMICR Enable=0\n", "Scanner", 0), 0);
  SetStatusBits(0, 0x4);
  // One text carries both sections: the driver section is applied too, although the section named
  // in the call is "Scanner".
  EXPECT_EQ(QV6InitDeviceFromMem(g_h, "[Scanner]\nFRONT_IMG Resolution=300\nFRONT_IMG GrayLevels=256\n"
                                      "REAR_IMG Enable=0\nDOUBLE FEED Enable=2\n[QV620DRIVER]\nFIRMW_LOAD_MODE=0\n",
                                 "Scanner", 0),
            1);
  AppliedConfig c = Config();
  EXPECT_EQ(c.resolution_dpi, 300);
  EXPECT_EQ(c.gray_levels, 256);
  EXPECT_FALSE(c.rear_enabled);
  EXPECT_EQ(c.double_feed, 2);
  EXPECT_EQ(c.firmware_load_mode, 0);
  // 250 is not an accepted resolution, so the call fails with a configuration error.
  EXPECT_EQ(QV6InitDeviceFromMem(g_h, "[Scanner]\nFRONT_IMG Resolution=250\n", "Scanner", 0), 0);
  EXPECT_EQ(QV6GetLastError(), QV6_ERR_CONFIG);
}

TEST_F(SimTest, LastErrorIsPerThreadAndStagedFaultsCount) {
  Open(610);
  // Ordinal 8 is QV6EnableScan; one failure with code 1248 is staged.
  FailCall(8, 1248, 1);
  EXPECT_EQ(QV6EnableScan(g_h), 0);
  // A new thread starts with no error of its own, and its read leaves this thread's 1248 in place.
  std::thread other([] { EXPECT_EQ(QV6GetLastError(), 0); });
  other.join();
  EXPECT_EQ(QV6GetLastError(), 1248);
  EXPECT_EQ(QV6EnableScan(g_h), 1);  // only once
  EXPECT_EQ(QV6CloseConnection(g_h), 1);
  EXPECT_EQ(QV6EnableScan(g_h), 0);  // a closed handle
  EXPECT_EQ(QV6GetLastError(), QV6_ERR_BAD_HANDLE);
  // Cleared only here because the calls above need the stale handle value.
  g_h = 0;
}

TEST_F(SimTest, FailCallAfterLetsTheFirstCallsThrough) {
  Open(610);
  // One call passes, then two fail: the enables give 1, 0, 0, 1. The disable in between has
  // another ordinal and uses up none of them.
  FailCallAfter(8, 1248, 1, 2);
  EXPECT_EQ(QV6EnableScan(g_h), 1);
  EXPECT_EQ(QV6DisableScan(g_h), 1);
  EXPECT_EQ(QV6EnableScan(g_h), 0);
  EXPECT_EQ(QV6GetLastError(), 1248);
  EXPECT_EQ(QV6EnableScan(g_h), 0);
  EXPECT_EQ(QV6EnableScan(g_h), 1);  // two failures only
}

TEST_F(SimTest, WhatAConnectionStartsWithAndTheProductText) {
  SetDeck({});
  // These settings act on new connections, so they must come before Open.
  SetStatusBitsAtOpen(0x1000);  // the cover left open
  SetDocumentInTrackAtOpen(true);
  SetProductText("Stravo Scanner PK 15 KF");
  Open(15, nullptr);
  uint32_t s = 0, e = 0;
  ASSERT_EQ(QV6GetStatus(g_h, &s, &e), 1);
  // 0x100C joins 0x1000 for the cover with 0x8 and 0x4 for the document in the track. The error
  // word stays 0.
  EXPECT_EQ(s & 0x100Cu, 0x100Cu);
  EXPECT_EQ(e, 0u);
  char block[256];
  ASSERT_EQ(QV6GetIdentification(g_h, block, sizeof block), 1);
  // The block holds two terminated strings, vendor then product, so the product starts one past
  // the first terminator.
  EXPECT_STREQ(block + std::strlen(block) + 1, "Stravo Scanner PK 15 KF");
  char diag[256];
  ASSERT_NE(QV6GetDiagnostics(g_h, diag, sizeof diag), nullptr);
  EXPECT_NE(std::string(diag).find("Product: Stravo Scanner PK 15 KF"), std::string::npos);
  // The eject runs the document out; the cover stays open until a clear.
  ASSERT_EQ(QV6EjectDocument(g_h, 0), 1);
  ASSERT_EQ(QV6GetStatus(g_h, &s, &e), 1);
  EXPECT_EQ(s & 0xCu, 0u);
  EXPECT_EQ(s & 0x1000u, 0x1000u);
  ASSERT_EQ(QV6ClearErrors(g_h, 0), 1);
  ASSERT_EQ(QV6GetStatus(g_h, &s, &e), 1);
  EXPECT_EQ(s & 0x1000u, 0u);
  // Off again: the next connection starts clear, with the model's own text.
  QV6CloseConnection(g_h);
  g_h = 0;
  SetStatusBitsAtOpen(0);
  SetDocumentInTrackAtOpen(false);
  SetProductText("");
  Open(15, nullptr);
  ASSERT_EQ(QV6GetStatus(g_h, &s, &e), 1);
  EXPECT_EQ(s & 0x100Cu, 0u);
  ASSERT_EQ(QV6GetIdentification(g_h, block, sizeof block), 1);
  EXPECT_STREQ(block + std::strlen(block) + 1, "Stravo Scanner PK 15");
}

// Unlike the test above, the staged document is run out by QV6ClearErrors alone, without an eject,
// here on the HN3600.
TEST_F(SimTest, DocumentLeftAtOpenIsClearedByAClearToo) {
  SetDeck({});
  SetDocumentInTrackAtOpen(true);
  Open(3600, nullptr);
  uint32_t s = 0, e = 0;
  ASSERT_EQ(QV6GetStatus(g_h, &s, &e), 1);
  EXPECT_EQ(s & 0xCu, 0xCu);
  ASSERT_EQ(QV6ClearErrors(g_h, 0), 1);
  ASSERT_EQ(QV6GetStatus(g_h, &s, &e), 1);
  EXPECT_EQ(s & 0xCu, 0u);
}

TEST_F(SimTest, NeverConnectingDeviceGivesNoConnectedEventAndFailingReads) {
  SetNeverConnect(true);
  // The open still succeeds and returns a handle; only the device behind it stays off line.
  Open(610, nullptr);
  QV6SetEventFunctions(g_h, QV6_EV_CONNECTED, OnConnected);
  // Left unset because the first read must fail and its words are not looked at.
  uint32_t s, e;
  EXPECT_EQ(QV6GetStatus(g_h, &s, &e), 0);
  EXPECT_EQ(QV6GetLastError(), QV6_ERR_NOT_CONNECTED);
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(Events().empty());
  Reconnect();
  ASSERT_TRUE(WaitIdle());
  // The callback registered while off line is kept and runs once, when the device comes on line.
  EXPECT_EQ(Events(), std::vector<int32_t>{QV6_EV_CONNECTED});
  EXPECT_EQ(QV6GetStatus(g_h, &s, &e), 1);
  EXPECT_TRUE(s & 0x80000000u);
}

TEST_F(SimTest, StatusReadsFailForAStagedTime) {
  Open(610);
  FailStatusFor(1000, true);
  // Starting from 1 shows that the staged read really writes zeros and still reports success.
  uint32_t s = 1, e = 1;
  EXPECT_EQ(QV6GetStatus(g_h, &s, &e), 1);
  EXPECT_EQ(s | e, 0u);
  // Sleeps past the 1000 staged ticks on the clock the simulator follows, so the next read is a
  // normal one.
  platform::Sleep(1100);
  EXPECT_EQ(QV6GetStatus(g_h, &s, &e), 1);
  EXPECT_NE(s, 0u);
}

TEST_F(SimTest, IdentificationDiagnosticsAndOptionsFollowTheModel) {
  struct Case { int32_t model; const char* product; uint32_t options; };
  // The QV618 answers with the product text of a Qv630, so only bit 0 of its option word gives it
  // away.
  for (const Case& c : {Case{15, "Stravo Scanner PK 15", 0}, Case{618, "Stravo Scanner Qv630", 1},
                        Case{655, "Stravo Scanner Qv655", 0}, Case{3600, "OVX HN3600", 0}}) {
    Open(c.model);
    char block[256];
    ASSERT_EQ(QV6GetIdentification(g_h, block, sizeof block), 1);
    EXPECT_STREQ(block + std::strlen(block) + 1, c.product);
    // Starts at a value no case expects, so a word left unwritten would fail the comparison.
    uint32_t word = 99;
    EXPECT_EQ(QV6GetOptions(g_h, &word), 1);
    EXPECT_EQ(word, c.options);
    QV6CloseConnection(g_h);
    g_h = 0;
  }
  SetUsb11(true);
  Open(640);
  char diag[256];
  ASSERT_NE(QV6GetDiagnostics(g_h, diag, sizeof diag), nullptr);
  // Exactly one character comes before "USB 1" in the text.
  EXPECT_EQ(std::string(diag).find("USB 1"), 1u);
}

TEST_F(SimTest, DiagnosticsTextOverrideIsCopiedByteForByte) {
  Open(640);
  // The length is explicit because of the embedded zero. Nine bytes are the eight characters plus
  // the literal's own ending zero, so after the copy index 8 holds that zero, index 9 the added
  // terminator, and index 10 is untouched.
  const std::string text("ab\0FID:3", 9);
  SetDiagnosticsText(text);
  char diag[16];
  // The filler shows which bytes the call did not write.
  std::memset(diag, 'x', sizeof diag);
  ASSERT_NE(QV6GetDiagnostics(g_h, diag, sizeof diag), nullptr);
  EXPECT_EQ(std::string(diag, 10), text + std::string(1, '\0'));  // zero bytes kept, then terminated
  EXPECT_EQ(diag[10], 'x');
  // A text as long as the buffer fills it whole, with no terminator.
  SetDiagnosticsText(std::string(20, 'D'));
  std::memset(diag, 'x', sizeof diag);
  ASSERT_NE(QV6GetDiagnostics(g_h, diag, sizeof diag), nullptr);
  EXPECT_EQ(std::string(diag, sizeof diag), std::string(sizeof diag, 'D'));
  // The model's own text again.
  UseModelDeviceData();
  char own[256];
  ASSERT_NE(QV6GetDiagnostics(g_h, own, sizeof own), nullptr);
  EXPECT_NE(std::string(own).find("FID:2"), std::string::npos);
}

TEST_F(SimTest, StatusBitsForReadsDropAfterTheirReads) {
  Open(840);
  // Each successful read uses one up: the first two show the bit and the third does not.
  SetStatusBitsForReads(0x1000, 2);
  uint32_t s = 0, e = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(QV6GetStatus(g_h, &s, &e), 1);
    EXPECT_NE(s & 0x1000, 0u) << i;
  }
  ASSERT_EQ(QV6GetStatus(g_h, &s, &e), 1);
  EXPECT_EQ(s & 0x1000, 0u);
  // Cancelled at once with reads 0.
  SetStatusBitsForReads(0x1000, 5);
  SetStatusBitsForReads(0x1000, 0);
  ASSERT_EQ(QV6GetStatus(g_h, &s, &e), 1);
  EXPECT_EQ(s & 0x1000, 0u);
}

TEST_F(SimTest, PrintTextIsReadOnlyUpToItsLength) {
  Open(610);
  const char text[4] = {'A', 'B', 'C', 'D'};  // no terminator
  // Drops the calls made by Open, leaving only those under test.
  ClearCallLog();
  ASSERT_EQ(QV6SetTextToPrint(g_h, text, 4), 1);
  ASSERT_EQ(QV6SetTextToPrint(g_h, text, 2), 1);
  std::vector<std::string> texts;
  // Ordinal 20 is QV6SetTextToPrint. The logged text shows how much was read: a length of 2 must
  // give "AB" although more characters follow.
  for (const CallRecord& c : CallLog())
    if (c.ordinal == 20) texts.push_back(c.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"ABCD", "AB"}));
}

TEST_F(SimTest, UnregisteredCallbackNeverRunsAgain) {
  Open(610);
  SetDeck({DefaultDeck()[0], DefaultDeck()[1], DefaultDeck()[2]});
  QV6SetEventFunctions(g_h, QV6_EV_STATUS_CHANGED, OnStatus);
  QV6EnableScan(g_h);
  // Lets the first document get under way, so the callback is removed in the middle of a feed.
  platform::Sleep(40);
  ASSERT_GE(QV6SetEventFunctions(g_h, QV6_EV_STATUS_CHANGED, nullptr), 1);
  // Counted after the removal has returned; from then on no status callback may start, though the
  // feed goes on until WaitIdle.
  size_t n = Events().size();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Events().size(), n);
}

// Walks up the order of precedence: the USB tree decides alone, the environment variable beats it,
// and the override beats both.
TEST_F(SimTest, FakeUsbTreeChoosesTheModel) {
  testing_env::TempDir dir("qv6simusb");
  ASSERT_FALSE(dir.path().empty());
  const std::string& root = dir.path();
  ASSERT_TRUE(WriteUsbTree(root, 840));
  testing_env::EnvGuard usb_root("VEXA_USB_ROOT", root);
  testing_env::EnvGuard sim_model("VEXA_SIM_MODEL");
  unsetenv("VEXA_SIM_MODEL");
  // Starts afresh with the new tree in place and no model variable.
  Reset();
  EXPECT_EQ(Model(), 840);
  // No Reset follows: the variable counts at the next Model call.
  setenv("VEXA_SIM_MODEL", "HN3600", 1);
  EXPECT_EQ(Model(), 3600);
  SetModel(655);
  EXPECT_EQ(Model(), 655);
}

}  // namespace
}  // namespace vexa::sim::qv6

namespace vexa::sim::qv6 {
namespace {

// The parts a document delivered, as the single-document events tell.
struct Parts {
  // Atomic, so the event thread can count while the test reads or zeroes without a lock.
  std::atomic<int> micr{0}, front{0}, rear{0};
};
Parts* g_parts = nullptr;
void PMicr(uintptr_t, uintptr_t) { ++g_parts->micr; }
void PFront(uintptr_t, uintptr_t) { ++g_parts->front; }
void PRear(uintptr_t, uintptr_t) { ++g_parts->rear; }

class SimFaults : public SimConnectionTest {
 protected:
  void SetUp() override {
    SimConnectionTest::SetUp();
    g_parts = &parts_;
  }
  void TearDown() override {
    // The base tears down while g_parts is still set, because the callbacks use it unchecked.
    SimConnectionTest::TearDown();
    g_parts = nullptr;
  }
  void Open(int32_t model, const std::string& config) {
    SimConnectionTest::Open(model, config,
                            {{QV6_EV_MICR, PMicr}, {QV6_EV_FRONT_IMAGE, PFront}, {QV6_EV_REAR_IMAGE, PRear}});
  }
  Parts parts_;
};

// Copies the first default document and lets stage change it. Lambdas without captures convert to
// the function pointer, so a faulty document can be written in place inside a deck.
SimDocument Doc(void (*stage)(SimDocument&) = nullptr) {
  SimDocument d = DefaultDeck()[0];
  if (stage) stage(d);
  return d;
}

TEST_F(SimFaults, DoubleFeedStopsOrGoesOnByTheConfiguration) {
  Open(630, "[Scanner]\nMICR Enable=1\nDOUBLE FEED Enable=1\n");
  SetDeck({Doc([](SimDocument& d) { d.faults.doubleFeed = true; }), Doc()});
  QV6EnableScan(h_);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ErrorWord(), 0x40u);
  // The mask 0x8C covers scanning (0x80), error (0x8) and document in the track (0x4); only the
  // error bit may remain.
  EXPECT_EQ(StatusWord() & 0x8Cu, 0x8u);  // STAT_ERROR, disabled, track empty
  // The stop falls between the code line and the front, so the first part has arrived and the
  // images have not.
  EXPECT_EQ(parts_.micr.load(), 1);
  EXPECT_EQ(parts_.front.load(), 0);
  QV6ClearErrors(h_, 0);
  ASSERT_EQ(QV6InitDeviceFromMem(h_, "[Scanner]\nDOUBLE FEED Enable=2\n", "Scanner", 0), 1);
  SetDeck({Doc([](SimDocument& d) { d.faults.doubleFeed = true; })});
  QV6EnableScan(h_);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ErrorWord(), 0x40u);
  EXPECT_EQ(StatusWord() & 0x8u, 0u);
  // The counters run on from the first half, so 1 also shows that the stopped document gave no
  // rear.
  EXPECT_EQ(parts_.rear.load(), 1);
}

TEST_F(SimFaults, JamKeepsTheDocumentInTheTrackUntilCleared) {
  Open(640, "[Scanner]\nMICR Enable=1\n");
  SetDeck({Doc([](SimDocument& d) { d.faults.jam = true; })});
  QV6EnableScan(h_);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ErrorWord(), 0x80u);
  // 0x80C joins the photo jam (0x800), the error bit and the document in the track.
  EXPECT_EQ(StatusWord() & 0x80Cu, 0x80Cu);
  EXPECT_EQ(QV6InitDeviceFromMem(h_, "[Scanner]\n", "Scanner", 0), 0);  // document in the track
  ASSERT_EQ(QV6EjectDocument(h_, 0), 1);
  // Of the jam, track and eject-finished bits only the last may be set; the eject has cleared the
  // other two.
  EXPECT_EQ(StatusWord() & 0x805u, 0x1u);  // eject finished, track empty
}

TEST_F(SimFaults, CoverMissingAndLatePartsAndEmptyFeeder) {
  Open(610, "[Scanner]\nMICR Enable=1\n");
  SetDeck({Doc([](SimDocument& d) { d.faults.coverOpen = true; })});
  QV6EnableScan(h_);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(StatusWord() & 0x1018u, 0x1018u);  // interlock, STAT_ERROR, still at the feeder
  QV6ClearErrors(h_, 0);
  // The document had not left the feeder when the cover opened, so this enable feeds the same one.
  QV6EnableScan(h_);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(DocumentsFed(), 1u);

  // The first document never delivers its rear, the second delivers it late and makes the feeder
  // report empty, and the third waits behind that.
  SetDeck({Doc([](SimDocument& d) { d.faults.missingParts = docgen::kPartRear; }),
           Doc([](SimDocument& d) { d.faults.lateParts = docgen::kPartRear; d.faults.feederEmptyAfter = true; }),
           Doc()});
  parts_.rear = 0;
  QV6EnableScan(h_);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(parts_.rear.load(), 0);  // never comes
  // Taken on the platform clock, which the simulator follows, so the difference is in simulated
  // ticks.
  uint32_t t0 = platform::TickCount();
  QV6EnableScan(h_);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(parts_.rear.load(), 1);
  EXPECT_GE(platform::TickCount() - t0, 3000u);  // late
  EXPECT_EQ(StatusWord() & 0x10u, 0u);           // the feeder reports empty
  QV6DisableScan(h_);
  QV6EnableScan(h_);  // the next enable sees an empty feeder
  ASSERT_TRUE(WaitIdle());
  // The count carries on across SetDeck: 1 from the cover document, then 2 and 3. The enable on
  // the empty feeder added none.
  EXPECT_EQ(DocumentsFed(), 3u);
  EXPECT_EQ(StatusWord() & 0x10u, 0u);
  QV6DisableScan(h_);
  // The feeder reports empty for one enable only; this second one finds the third document.
  QV6EnableScan(h_);  // the rest comes back
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(DocumentsFed(), 4u);
}

TEST_F(SimFaults, OneDocumentPerEnableOrEarlyScan) {
  Open(630, "[Scanner]\nMICR Enable=1\n");
  SetDeck({Doc(), Doc(), Doc()});
  QV6EnableScan(h_);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(DocumentsFed(), 1u);
  EXPECT_NE(StatusWord() & 0x1000000u, 0u);  // an early scan may be asked for
  // Feeds the next document without a disable and a new enable; the third stays in the feeder.
  QV6EnableEarlyScan(h_);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(DocumentsFed(), 2u);
  EXPECT_EQ(FeederCount(), 1u);
}

TEST_F(SimFaults, CapturesFollowTheConfiguration) {
  Open(610, "[Scanner]\nFRONT_IMG Resolution=100\nFRONT_IMG GrayLevels=16\n");
  SetDeck({Doc()});
  QV6EnableScan(h_);
  ASSERT_TRUE(WaitIdle());
  // The bitmaps stay readable until the next document.
  const uint8_t* dib = static_cast<const uint8_t*>(QV6GetFrontImage(h_));
  ASSERT_NE(dib, nullptr);
  int32_t w, hgt;
  uint16_t bits;
  uint32_t ppm;
  // Header fields are copied out by offset: width at 4, height at 8, bit count at 14 and pixels
  // per metre at 24. memcpy avoids reading them through a misaligned pointer.
  std::memcpy(&w, dib + 4, 4);
  std::memcpy(&hgt, dib + 8, 4);
  std::memcpy(&bits, dib + 14, 2);
  std::memcpy(&ppm, dib + 24, 4);
  EXPECT_EQ(bits, 4);
  // A metre has 39.37 inches, so 100 dpi is 3937 pixels per metre.
  EXPECT_EQ(ppm, 100u * 3937 / 100);
  EXPECT_NEAR(w, 6.3 * 100, 10);  // 6-inch check and margins
  EXPECT_GT(hgt, 275);
  // A reference rendered directly by the document generator at the configured resolution and
  // depth.
  SimDocument at100 = Doc();
  at100.dpi = 100;
  at100.depth = docgen::Depth::kGray4;
  docgen::Image img = docgen::Render(at100, docgen::Side::kFront);
  ASSERT_EQ(img.width(), w);
  // The bitmap's last row is the capture's top row.
  const uint8_t* last_row = dib + 40 + 16 * 4 + static_cast<size_t>(hgt - 1) * ((4 * w + 31) / 32 * 4);
  EXPECT_EQ(std::memcmp(last_row, img.rows(), img.stride()), 0);
}

}  // namespace
}  // namespace vexa::sim::qv6

namespace vexa::sim::qv6 {
namespace {

std::atomic<int> g_connects{0}, g_disconnects{0};
void OnConn(uintptr_t, uintptr_t) { ++g_connects; }
void OnDisc(uintptr_t, uintptr_t) { ++g_disconnects; }

// Has no fixture, so it resets the simulator itself at both ends. The file is checked at each
// open: QV6InitDriver accepts a path that does not exist yet, and the open fails.
TEST(SimConnection, RequiredFirmwareFileMustExistUnlessLoadModeIsZero) {
  Reset();
  SetModel(640);
  SetFirmwareRequired(true);
  testing_env::TempDir dir("qv6fw");
  ASSERT_FALSE(dir.path().empty());
  std::string fw = dir.File("QV640Firmware.bin");
  std::string text = "[QV620DRIVER]\nQV640_Firmw=" + fw + "\n";
  ASSERT_EQ(QV6InitDriver(text.c_str(), "QV620DRIVER", 0), 1);
  EXPECT_EQ(QV6OpenConnection(1, 0, 0), 0u);
  EXPECT_EQ(QV6GetLastError(), QV6_ERR_FIRMWARE);
  { std::ofstream(fw) << "firmware"; }
  // Opens with the same driver text as before; creating the file was enough.
  uintptr_t h = QV6OpenConnection(1, 0, 0);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(QV6OpenConnection(1, 0, 0), 0u);  // one connection at a time
  EXPECT_EQ(QV6DownloadFirmware(h, fw.c_str()), 1);
  EXPECT_EQ(QV6DownloadFirmware(h, (fw + ".x").c_str()), 0);
  EXPECT_EQ(QV6CloseConnection(h), 1);
  // With the file gone again, only load mode 0 can explain the next open succeeding.
  std::remove(fw.c_str());
  ASSERT_EQ(QV6InitDriver((text + "FIRMW_LOAD_MODE=0\n").c_str(), "QV620DRIVER", 0), 1);
  h = QV6OpenConnection(1, 0, 0);
  EXPECT_NE(h, 0u);
  QV6CloseConnection(h);
  Reset();
}

TEST(SimConnection, DisconnectAndReconnectRaiseTheEvents) {
  Reset();
  FollowPlatformClock();
  ASSERT_EQ(QV6InitDriver("", "QV620DRIVER", 0), 1);
  uintptr_t h = QV6OpenConnection(1, 0, 0);
  // Zeroed before the callbacks are registered, because registering for the connected event
  // already raises one.
  g_connects = g_disconnects = 0;
  QV6SetEventFunctions(h, QV6_EV_CONNECTED, OnConn);  // connected now: reported at once
  QV6SetEventFunctions(h, QV6_EV_DISCONNECTED, OnDisc);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(g_connects.load(), 1);
  Disconnect();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(g_disconnects.load(), 1);
  EXPECT_FALSE(Connected());
  EXPECT_EQ(QV6EnableScan(h), 0);
  // The handle survives the loss of the device: calls fail as not connected rather than as a bad
  // handle, and work again after Reconnect.
  EXPECT_EQ(QV6GetLastError(), QV6_ERR_NOT_CONNECTED);
  Reconnect();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(g_connects.load(), 2);
  EXPECT_EQ(QV6EnableScan(h), 1);
  EXPECT_EQ(QV6CloseConnection(h), 1);
  Reset();
}

}  // namespace
}  // namespace vexa::sim::qv6
