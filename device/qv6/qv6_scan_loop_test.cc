// The single and long document scan loops against the simulated scanner on
// the fast clock: whole decks on every single-document model, staged device
// faults, the deadline, the result precedence, re-entry and the long scan.
#include "device/qv6/qv6_scan_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/callback_table.h"
#include "core/log.h"
#include "core/special_docs.h"
#include "core/testing/test_support.h"
#include "device/qv6/qv610_calls.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv610_pending.h"
#include "device/qv6/qv6_document.h"
#include "device/qv6/qv6_test_fixture.h"
#include "micr/micr_state.h"
#include "platform/messages.h"
#include "platform/testing/test_env.h"

namespace vexa {
namespace {

using testing_qv6::Qv6Backend;

constexpr size_t kRecordRoom = 4 << 20;

// The code line as the scanner's own reading gives it with "MICR: Format"
// 1: without blanks, at most 69 characters.
std::string Expected(const std::string& deck_line) {
  std::string t;
  for (char c : deck_line)
    if (c != ' ') t += c;
  return t.substr(0, kCodeLineBufferMin - 1);
}

void ClearTable() {
  for (ImageCallBackEntry& e : stImageCallBack) {
    e.CB.store(nullptr);
    e.dwEvent.store(0);
    e.dwCalled.store(0);
  }
}

std::atomic<int> g_vbmicr{0};
int32_t OnVBMICR(uintptr_t v) {
  EXPECT_EQ(v, static_cast<uintptr_t>(STAT_MICRRDY));
  g_vbmicr.fetch_add(1);
  return 0;
}

struct Scan {
  int32_t result = 0;
  int32_t front_size = -1, rear_size = -1, length = -1;
  std::string code_line;
  int16_t front_bits = 0, front_width = 0, front_height = 0;
  int16_t rear_bits = 0, rear_width = 0, rear_height = 0;
};

class Qv6ScanLoop : public Qv6Backend {
 protected:
  void SetUp() override {
    Qv6Backend::SetUp();
    ClearTable();
    // The device's time runs 50 times faster than real time (10 times in
    // the sanitizer builds, whose threads can stall for a good part of a
    // real second under load, longer than a document's deadline at 50).
    platform::SetClockSpeed(testing_env::SanitizerSized(50, 10));
    GetQv6IdentState().iDualMICR.store(0);
    front_.assign(kRecordRoom, 0);
    rear_.assign(kRecordRoom, 0);
    g_vbmicr = 0;
  }
  void TearDown() override {
    platform::SetPumpMessagesHook(nullptr);
    ClearTable();
    if (h_) {
      QV6DisableScan(h_);
      sim::qv6::WaitIdle();
    }
    Qv6Backend::TearDown();
  }

  // Connects to the model, registers the document events and sends the
  // configuration of a front, rear and code-line scan at 256 gray levels.
  void Start(int32_t model, const std::vector<sim::qv6::SimDocument>& deck) {
    Open(model);
    ResetState();
    for (auto [id, value] :
         {std::pair{1, 1}, {42, 0}, {43, 1}, {45, 1}, {109, 10000}, {7, 1}, {160, 0}, {111, 0}, {214, 0},
          {168, 0}, {180, 0}, {184, 0}, {181, 0}, {107, 1}, {2, 1}, {117, 0}, {32, 0}, {219, 0}, {183, 0}, {119, 0},
          {245, 0}, {191, 0}, {195, 1}, {139, 1000}, {196, 0}, {179, 0}, {312, 0}})
      SetStored(id, value);
    ClearDocumentParts();
    GetQv6DocumentState().iPK15LateEvent.store(0);
    GetQv6DocumentState().iPocketPending.store(0);
    const bool raw = model == kQV640 || model == kQV655;
    ASSERT_GE(QV6SetEventFunctions(h_, QV6_EV_STATUS_CHANGED, &cbStatusChange), 1);
    ASSERT_GE(QV6SetEventFunctions(h_, raw ? QV6_EV_MICR_RAW : QV6_EV_MICR, raw ? &cbMICRRaw : &cbMICR), 1);
    ASSERT_GE(QV6SetEventFunctions(h_, QV6_EV_FRONT_IMAGE, &cbFrontImage), 1);
    ASSERT_GE(QV6SetEventFunctions(h_, QV6_EV_REAR_IMAGE, &cbRearImage), 1);
    ASSERT_EQ(funcQV610SetCONFIG(nullptr), 1);
    sim::qv6::SetDeck(deck);
    GetQv6State().iLastScanTick.store(platform::TickCount());
    model_ = model;
  }

  Scan Once() {
    Scan s;
    char line[kCodeLineBufferMin + 30];
    std::memset(line, 'x', sizeof line);
    line[0] = '\0';
    auto* f = reinterpret_cast<ImageRecord*>(front_.data());
    auto* r = reinterpret_cast<ImageRecord*>(rear_.data());
    std::memset(f, 0, sizeof(ImageRecord));
    std::memset(r, 0, sizeof(ImageRecord));
    s.result = funcGetImage(nullptr, nullptr, f, r, &s.front_size, &s.rear_size, line, &s.length, 7);
    s.code_line = line;
    s.front_bits = f->bits;
    s.front_width = f->width;
    s.front_height = f->height;
    s.rear_bits = r->bits;
    s.rear_width = r->width;
    s.rear_height = r->height;
    return s;
  }

  // One scan into files: a name in a folder that does not exist makes that
  // side's conversion fail.
  Scan OnceToFiles(const char* front_name, const char* rear_name) {
    Scan s;
    char line[kCodeLineBufferMin + 30] = {};
    s.result = funcGetImage(front_name, rear_name, nullptr, nullptr, &s.front_size, &s.rear_size, line, &s.length, 1);
    s.code_line = line;
    return s;
  }

  // Whether the code line is the system decoder's reading of the raw
  // samples (the QV640 and QV655, their reader switched off).
  bool OwnDecoding() const { return model_ == kQV640 || model_ == kQV655; }

  // The code line the model reads of an E13B document: the device's own
  // reading and the system decoder's both give the line.
  std::string Reading(const sim::qv6::SimDocument& d) const {
    EXPECT_EQ(d.font, docgen::Font::kE13b) << "only E13B lines are read on every model";
    return Expected(d.codeLine);
  }

  // Checks a scan's code line against any document of the deck: the
  // device's own reading gives every line; the system decoder, set to
  // E13B, reads an E13B line exactly and rejects a CMC7 line's characters
  // rather than giving it.
  void ExpectReading(const std::string& got, const sim::qv6::SimDocument& d) const {
    if (OwnDecoding() && d.font != docgen::Font::kE13b) {
      EXPECT_NE(got, Expected(d.codeLine));
      EXPECT_NE(got.find('@'), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, Expected(d.codeLine));
    }
  }

  static void ExpectWhole(const Scan& s) {
    EXPECT_EQ(s.front_bits, 8);
    EXPECT_GT(s.front_width, 0);
    EXPECT_EQ(s.front_size, 8 + s.front_width * s.front_height);
    EXPECT_EQ(s.rear_bits, 8);
    EXPECT_EQ(s.rear_size, 8 + s.rear_width * s.rear_height);
    EXPECT_EQ(s.length, static_cast<int32_t>(s.code_line.size()));
  }

  std::vector<uint8_t> front_, rear_;
  int32_t model_ = 0;
};

const std::vector<sim::qv6::SimDocument>& Deck() {
  static const std::vector<sim::qv6::SimDocument> deck = sim::qv6::DefaultDeck();
  return deck;
}

std::vector<sim::qv6::SimDocument> Staged(size_t count, size_t index, void (*stage)(sim::qv6::SimDocument&)) {
  std::vector<sim::qv6::SimDocument> d(Deck().begin(), Deck().begin() + static_cast<long>(count));
  stage(d[index]);
  return d;
}

constexpr int32_t kSingleModels[] = {kPK15, kQV610, kQV615, kQV618, kQV620, kQV630, kQV640, kQV655, kQV840};

TEST_F(Qv6ScanLoop, TwelveDocumentsOnEveryModelThenNothing) {
  ASSERT_EQ(Deck().size(), 12u);
  for (int32_t model : kSingleModels) {
    SCOPED_TRACE(model);
    Start(model, Deck());
    const size_t fed_before = sim::qv6::DocumentsFed();
    std::set<std::string> lines;
    for (size_t i = 0; i < Deck().size(); ++i) {
      SCOPED_TRACE(i);
      const Scan s = Once();
      ASSERT_EQ(s.result, 0);
      ExpectWhole(s);
      ExpectReading(s.code_line, Deck()[i]);
      lines.insert(s.code_line);
    }
    EXPECT_EQ(lines.size(), 12u);
    const Scan last = Once();
    EXPECT_EQ(last.result, -212);
    EXPECT_EQ(last.length, 0);
    EXPECT_EQ(sim::qv6::DocumentsFed() - fed_before, 12u);
  }
}

TEST_F(Qv6ScanLoop, StagedFaultsEndInTheirStatusAndTheNextDocumentScans) {
  struct Case {
    const char* name;
    void (*stage)(sim::qv6::SimDocument&);
    int32_t double_feed;  // parameter 7
    int32_t status;       // on every model of the list, or by model below
    std::vector<int32_t> models;
    bool parts_kept;
  };
  const Case cases[] = {
      {"doublefeed stop", [](sim::qv6::SimDocument& d) { d.faults.doubleFeed = true; }, 1, -217,
       {kQV620, kQV630, kQV640, kQV840}, false},
      {"doublefeed go on", [](sim::qv6::SimDocument& d) { d.faults.doubleFeed = true; }, 2, -217,
       {kQV620, kQV630, kQV640, kQV840}, true},
      {"jam", [](sim::qv6::SimDocument& d) { d.faults.jam = true; }, 1, -220,
       {kQV618, kQV620, kQV630, kQV640, kQV840, kPK15}, false},
      {"missing rear", [](sim::qv6::SimDocument& d) { d.faults.missingParts = docgen::kPartRear; }, 1, -207,
       {kQV610, kQV630, kQV840}, false},
      {"missing all",
       [](sim::qv6::SimDocument& d) {
         d.faults.missingParts = docgen::kPartRear | docgen::kPartFront | docgen::kPartCodeLine;
       },
       1, -212, {kQV610, kQV640}, false},
      // The document stays in the track until its late part has come, and
      // the deadline follows it.
      {"late rear", [](sim::qv6::SimDocument& d) { d.faults.lateParts = docgen::kPartRear; }, 1, 0,
       {kQV610, kQV620, kQV640, kQV840}, true},
  };
  for (const Case& c : cases) {
    for (int32_t model : c.models) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(model));
      Start(model, Staged(3, 1, c.stage));
      const size_t fed_before = sim::qv6::FedDocuments().size();
      SetStored(7, c.double_feed);
      ASSERT_EQ(funcQV610SetCONFIG(nullptr), 1);
      const Scan first = Once();
      ASSERT_EQ(first.result, 0);
      EXPECT_EQ(first.code_line, Reading(Deck()[0]));
      const Scan bad = Once();
      EXPECT_EQ(bad.result, c.status);
      if (c.parts_kept) {
        EXPECT_EQ(bad.code_line, Reading(Deck()[1]));
        EXPECT_GT(bad.front_size, 0);
      } else if (c.status != -207) {
        EXPECT_EQ(bad.length, 0);
        EXPECT_EQ(bad.code_line, "");
      }
      const Scan next = Once();
      ASSERT_EQ(next.result, 0);
      ExpectWhole(next);
      EXPECT_EQ(next.code_line, Reading(Deck()[2]));
      EXPECT_EQ(Once().result, -212);
      // Every document left the track once, in deck order; a jammed one is
      // run out by the error clear and never leaves through the exit.
      const auto fed = sim::qv6::FedDocuments();
      std::vector<size_t> got, want = {0, 1, 2};
      for (size_t i = fed_before; i < fed.size(); ++i) got.push_back(fed[i].deck_index);
      if (c.status == -220) want = {0, 2};
      EXPECT_EQ(got, want);
    }
  }
}

TEST_F(Qv6ScanLoop, EmptyFeederWaitsImageWaitOnlyAfterANoDocumentPoll) {
  Start(kQV610, {});
  const uint32_t t0 = platform::TickCount();
  const Scan s = Once();
  const uint32_t spent = platform::TickCount() - t0;
  EXPECT_EQ(s.result, -212);
  EXPECT_GE(spent, 10000u);
  EXPECT_LT(spent, 12000u);  // no 2000 of a document at the feeder
}

TEST_F(Qv6ScanLoop, EnableFaults) {
  Start(kQV610, {Deck()[0], Deck()[1]});
  // Short enough for the enable that never shows, long enough for a
  // loaded machine to see the documents that come.
  SetStored(109, 4000);
  sim::qv6::SetEnableFault(true, 0);
  GetParamStoreFlags().iUpdateCfg.store(0);
  sim::qv6::ClearCallLog();
  EXPECT_EQ(Once().result, -216);
  sim::qv6::SetEnableFault(false, 0);
  const Scan s = Once();
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.code_line, Expected(Deck()[0].codeLine));
  // The configuration was sent again between the enable that never showed
  // and the next one.
  const auto calls = DeviceCalls();
  const auto first = std::find(calls.begin(), calls.end(), 8);
  ASSERT_NE(first, calls.end());
  const auto send = std::find(first, calls.end(), 44);
  ASSERT_NE(send, calls.end());
  EXPECT_NE(std::find(send, calls.end(), 8), calls.end());
  // A slow enable.
  SetStored(214, 500);
  sim::qv6::SetEnableFault(false, 800);
  EXPECT_EQ(Once().result, -207);
  sim::qv6::SetEnableFault(false, 0);
  SetStored(214, 0);
  EXPECT_EQ(Once().code_line, Expected(Deck()[1].codeLine));
}

TEST_F(Qv6ScanLoop, ReentryFromTheMessagePumpIsRefused) {
  Start(kQV610, {Deck()[0]});
  std::vector<int32_t> inner;
  platform::SetPumpMessagesHook([&] {
    if (inner.empty()) {
      int32_t fs = 0, rs = 0, len = 0;
      char line[kCodeLineBufferMin] = {};
      inner.push_back(funcGetImage(nullptr, nullptr, nullptr, nullptr, &fs, &rs, line, &len, 7));
    }
  });
  const Scan s = Once();
  platform::SetPumpMessagesHook(nullptr);
  EXPECT_EQ(s.result, 0);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0], -212);
}

TEST_F(Qv6ScanLoop, VBMICRFiresOncePerDocument) {
  Start(kQV620, {Deck()[0], Deck()[1]});
  stImageCallBack[0].dwEvent.store(0x40000000);
  stImageCallBack[0].CB.store(&OnVBMICR);
  EXPECT_EQ(Once().result, 0);
  EXPECT_EQ(g_vbmicr.load(), 1);
  EXPECT_EQ(Once().result, 0);
  EXPECT_EQ(g_vbmicr.load(), 2);
}

// The events may deliver the whole document between two looks of the wait
// (a busy machine): the pump stands still here until every part is in, so
// the wait never sees the code line alone. VBMICR is still due.
TEST_F(Qv6ScanLoop, VBMICRFiresWhenTheWholeDocumentArrivesBetweenTwoLooks) {
  Start(kQV620, {Deck()[0], Deck()[1]});
  stImageCallBack[0].dwEvent.store(0x40000000);
  stImageCallBack[0].CB.store(&OnVBMICR);
  platform::SetPumpMessagesHook([] {
    const int32_t all = kPartCodeLine | kPartFront | kPartRear;
    for (int i = 0; i < 5000 && (GetQv6State().iDocumentStatus.load() & all) != all; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Once().result, 0);
    EXPECT_EQ(g_vbmicr.load(), n);
  }
}

TEST_F(Qv6ScanLoop, ParseErrorTestAndResultPrecedence) {
  sim::qv6::SimDocument odd = Deck()[0];
  odd.codeLine = ":12: :34: :56: 7890";
  Start(kQV610, {odd, Deck()[1], Deck()[2]});
  SetStored(180, 1);
  EXPECT_EQ(Once().result, -227);
  // A stored device error outranks a whole document.
  GetQv6State().iErrorStatus.store(-635);
  EXPECT_EQ(Once().result, -635);
  EXPECT_EQ(GetQv6State().iErrorStatus.load(), 0);
  EXPECT_EQ(Once().result, 0);
}

TEST_F(Qv6ScanLoop, FrontOnlyScanExpectsTheFrontAlone) {
  Start(kQV610, {Deck()[0]});
  SetStored(1, 0);
  SetStored(43, 0);
  SetStored(42, 1);
  ASSERT_EQ(funcQV610SetCONFIG(nullptr), 1);
  const Scan s = Once();
  EXPECT_EQ(s.result, 0);
  EXPECT_GT(s.front_size, 0);
  EXPECT_EQ(s.rear_size, -1);  // not fetched, not written
  EXPECT_EQ(s.length, 0);
}

TEST_F(Qv6ScanLoop, LongScanModesAndModels) {
  Start(kQV630, {Deck()[0]});
  int32_t size = 7;
  EXPECT_EQ(funcGetImageLong(nullptr, reinterpret_cast<ImageRecord*>(front_.data()), &size, 7), -101);
  EXPECT_EQ(size, 0);
  for (int32_t model : {kQV640, kQV655}) {
    SCOPED_TRACE(model);
    Start(model, {Deck()[0]});
    sim::qv6::ClearCallLog();
    size = 0;
    EXPECT_EQ(funcGetImageLong(nullptr, reinterpret_cast<ImageRecord*>(front_.data()), &size, 7), 1);
    EXPECT_GT(size, 0);
    EXPECT_EQ(VEXAGetParam(312), 0);
    // The enable ran under "SpecialMode" 2, and the last text sent sets it back.
    bool special_at_enable = false;
    std::string last_text;
    for (const auto& c : sim::qv6::CallLog()) {
      if (c.ordinal == 44) last_text = c.text;
      if (c.ordinal == 8) special_at_enable = last_text.find("SpecialMode=2") != std::string::npos;
    }
    EXPECT_TRUE(special_at_enable);
    EXPECT_EQ(sim::qv6::LastConfigText().find("SpecialMode=2"), std::string::npos);
    // Nothing more: -212, the mode set back too.
    EXPECT_EQ(funcGetImageLong(nullptr, reinterpret_cast<ImageRecord*>(front_.data()), &size, 7), -212);
    EXPECT_EQ(VEXAGetParam(312), 0);
  }
}

TEST_F(Qv6ScanLoop, CoverOpenThenTheDocumentFeedsOnceTheCoverHasClosed) {
  for (int32_t model : {kQV840, kQV630, kQV610}) {
    SCOPED_TRACE(model);
    Start(model, Staged(2, 0, [](sim::qv6::SimDocument& d) { d.faults.coverOpen = true; }));
    SetStored(109, 1000);
    const Scan first = Once();
    EXPECT_EQ(first.result, model == kQV840 ? -219 : -212);
    // The cover closes by itself some seconds of device time later: until
    // then every call ends in the same status, and none loses the document.
    Scan s;
    const uint32_t t0 = platform::TickCount();
    for (int i = 0; i < 200 && platform::TickCount() - t0 < 30000; ++i) {
      s = Once();
      if (s.result == 0) break;
      EXPECT_EQ(s.result, first.result);
    }
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(s.code_line, Reading(Deck()[0]));
    SetStored(109, 10000);  // the cover is closed: the document's own deadline
    const Scan second = Once();
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.code_line, Reading(Deck()[1]));
  }
}

TEST_F(Qv6ScanLoop, EmptyFeederAfterADocumentThenTheRest) {
  Start(kQV620, Staged(3, 0, [](sim::qv6::SimDocument& d) { d.faults.feederEmptyAfter = true; }));
  // Image Wait stays at 10 s of device time: after the empty enable the
  // feeder holds the documents again only once scanning is enabled, so no
  // document waits at the status poll and the deadline is Image Wait alone,
  // which a loaded machine's event thread must be able to keep.
  const std::vector<int32_t> want = {0, -212, 0, 0, -212};
  std::vector<int32_t> got;
  std::vector<std::string> lines;
  for (size_t i = 0; i < want.size(); ++i) {
    const Scan s = Once();
    got.push_back(s.result);
    if (s.result == 0) lines.push_back(s.code_line);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(lines, (std::vector<std::string>{Reading(Deck()[0]), Reading(Deck()[1]), Reading(Deck()[2])}));
}

TEST_F(Qv6ScanLoop, DoubleFeedOfASpecialDocumentIsAccepted) {
  const std::vector<SpecialDocumentEntry> saved = SpecialDocumentsSnapshot();
  const std::string line = Expected(Deck()[1].codeLine);
  struct Case {
    int32_t options;
    int32_t status;
  };
  for (const Case& c : {Case{0x20, 0}, Case{0x80, -217}, Case{0, -217}}) {
    SCOPED_TRACE(c.options);
    SpecialDocumentEntry e{};
    std::strncpy(e.Routing, line.substr(0, 15).c_str(), sizeof e.Routing - 1);
    e.Options = c.options;
    SetSpecialDocuments({e});
    Start(kQV630, Staged(3, 1, [](sim::qv6::SimDocument& d) { d.faults.doubleFeed = true; }));
    SetStored(7, 2);
    ASSERT_EQ(funcQV610SetCONFIG(nullptr), 1);
    EXPECT_EQ(Once().result, 0);
    const Scan df = Once();
    EXPECT_EQ(df.result, c.status);
    EXPECT_EQ(df.code_line, line);  // kept either way
    EXPECT_GT(df.front_size, 0);
    EXPECT_EQ(Once().code_line, Reading(Deck()[2]));
  }
  SetSpecialDocuments(saved);
}

TEST_F(Qv6ScanLoop, QV620CarriesTheDisableOverAfterAnError) {
  Start(kQV620, Staged(2, 0, [](sim::qv6::SimDocument& d) { d.faults.doubleFeed = true; }));
  EXPECT_EQ(Once().result, -217);
  EXPECT_EQ(GetQv6State().iErrorOutStanding.load(), 1);
  sim::qv6::ClearCallLog();
  const Scan s = Once();
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(GetQv6State().iErrorOutStanding.load(), 0);
  const auto calls = DeviceCalls();
  const auto disable = std::find(calls.begin(), calls.end(), 9);
  ASSERT_NE(disable, calls.end());
  EXPECT_LT(disable, std::find(calls.begin(), calls.end(), 8));
}

TEST_F(Qv6ScanLoop, BatchModeReturnsEveryDocumentOnce) {
  // A next document feeds 20 ticks after the last left: the clock runs
  // slower here so that the loop's polls stay finer than the feed's steps.
  platform::SetClockSpeed(testing_env::SanitizerSized(10, 2));
  for (int32_t model : {kQV630, kQV840, kQV640, kQV620}) {
    SCOPED_TRACE(model);
    Start(model, Deck());
    SetStored(160, 1);
    sim::qv6::ClearCallLog();
    std::vector<std::string> lines;
    for (int i = 0; i < 14; ++i) {
      const Scan s = Once();
      EXPECT_LE(GetQv6State().iScanEarly2.load() - GetQv6State().iScanEarly1.load(), 1);
      if (s.result == -212) break;
      ASSERT_EQ(s.result, 0);
      ExpectWhole(s);
      lines.push_back(s.code_line);
    }
    ASSERT_EQ(lines.size(), 12u);
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(i);
      ExpectReading(lines[i], Deck()[i]);
    }
    const auto calls = sim::qv6::CallOrdinals();
    EXPECT_GE(std::count(calls.begin(), calls.end(), 30), 1);  // early scans were asked for
  }
}

// Holds the loop at the end of a chosen call's fetch, before its
// double-feed review, until the scanner has reported a double feed: in
// batch mode the next document's report comes while the call of the
// document before still runs.
std::atomic<int> g_fetches_done{0};
std::atomic<int> g_hold_at_fetch{-1};
std::atomic<bool> g_held_for_report{false};
int32_t HoldForADoubleFeedReport(uintptr_t address) {
  const char* text = reinterpret_cast<const char*>(address);
  if (std::strstr(text, "funcGetImage#C: Done") && g_fetches_done.fetch_add(1) == g_hold_at_fetch.load()) {
    for (int i = 0; i < 3000 && GetQv6State().DFStatus.load() != -217; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_held_for_report = GetQv6State().DFStatus.load() == -217;
  }
  return 0;
}

// A double feed mid-batch that the scanner goes on after (parameter 7 = 2)
// is reported at the doubled document's code line, while the call of the
// document before still runs: it is charged to the doubled document, and
// every document comes back once, in order.
TEST_F(Qv6ScanLoop, BatchDoubleFeedIsChargedToItsDocumentAndNoneIsLost) {
  platform::SetClockSpeed(testing_env::SanitizerSized(10, 2));
  constexpr size_t kDoubled = 2;
  for (int32_t model : {kQV630, kQV840, kQV640, kQV620}) {
    SCOPED_TRACE(model);
    Start(model, Staged(5, kDoubled, [](sim::qv6::SimDocument& d) { d.faults.doubleFeed = true; }));
    SetStored(160, 1);
    SetStored(7, 2);
    ASSERT_EQ(funcQV610SetCONFIG(nullptr), 1);
    const size_t fed_before = sim::qv6::DocumentsFed();
    g_fetches_done = 0;
    g_hold_at_fetch = static_cast<int>(kDoubled) - 1;
    g_held_for_report = false;
    stImageCallBack[0].dwEvent.store(STAT_DEBUGTEXT);
    stImageCallBack[0].CB.store(&HoldForADoubleFeedReport);
    const uint32_t level = LogLevel();
    SetLogLevel(2);
    std::vector<int32_t> results;
    std::vector<std::string> lines;
    for (int i = 0; i < 8; ++i) {
      const Scan s = Once();
      if (s.result == -212) break;
      results.push_back(s.result);
      lines.push_back(s.code_line);
      if (s.result == -217) {
        EXPECT_EQ(VEXAGetParam(245), 1);
        EXPECT_GT(s.front_size, 0);
      }
    }
    SetLogLevel(level);
    ClearTable();
    EXPECT_TRUE(g_held_for_report.load());
    EXPECT_EQ(results, (std::vector<int32_t>{0, 0, -217, 0, 0}));
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(i);
      ExpectReading(lines[i], Deck()[i]);
    }
    EXPECT_EQ(sim::qv6::DocumentsFed() - fed_before, 5u);
  }
}

// The loop's thread may be held up (a long window message) while early
// scans feed on: the next document enters the track and delivers its parts
// before the loop took the last. Each call still returns its own document,
// every one once, in order.
TEST_F(Qv6ScanLoop, BatchDocumentsKeptWhileTheLoopIsHeldUp) {
  platform::SetClockSpeed(testing_env::SanitizerSized(10, 2));
  for (int32_t model : {kQV630, kQV840}) {
    SCOPED_TRACE(model);
    Start(model, Deck());
    SetStored(160, 1);
    // In the fifth call (or the first after it that pumps: on a loaded
    // machine a document may be whole before its call's wait pumps once)
    // the pump stands still until the next document has entered the track
    // behind the one this call is for.
    int call = 0;
    bool overtaken = false;
    bool held = false;
    platform::SetPumpMessagesHook([&] {
      if (call < 5 || held) return;
      held = true;
      for (int i = 0; i < 10000 && !overtaken; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Qv6DocumentState& d = GetQv6DocumentState();
        std::lock_guard<std::mutex> g(d.mu);
        overtaken = !d.earlier.empty();
      }
    });
    std::vector<std::string> lines;
    for (int i = 0; i < 14; ++i) {
      ++call;
      const Scan s = Once();
      if (s.result == -212) break;
      ASSERT_EQ(s.result, 0);
      ExpectWhole(s);
      lines.push_back(s.code_line);
    }
    platform::SetPumpMessagesHook(nullptr);
    EXPECT_TRUE(overtaken);
    ASSERT_EQ(lines.size(), 12u);
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(i);
      ExpectReading(lines[i], Deck()[i]);
    }
  }
}

TEST_F(Qv6ScanLoop, MicrSourcesFilledForTheSystemDecoder) {
  Start(kQV640, {Deck()[0]});
  MicrSourceSet& m = GetMicrState().sources;
  std::memset(&m, 'z', sizeof m);
  EXPECT_EQ(Once().result, 0);
  EXPECT_LT(strnlen(m.szKRM, sizeof m.szKRM), sizeof m.szKRM);
  EXPECT_LT(strnlen(m.szKW1, sizeof m.szKW1), sizeof m.szKW1);
  EXPECT_LT(strnlen(m.szKW2Conf, sizeof m.szKW2Conf), sizeof m.szKW2Conf);
}

TEST_F(Qv6ScanLoop, LongDocumentPassesOnlyInSpecialMode) {
  sim::qv6::SimDocument long_doc = Deck()[0];
  long_doc.size = docgen::DocSize::kLong;
  long_doc.lengthInches = 20;
  for (int32_t model : {kQV640, kQV655}) {
    SCOPED_TRACE(model);
    Start(model, {long_doc, Deck()[1]});
    int32_t size = 0;
    auto* f = reinterpret_cast<ImageRecord*>(front_.data());
    EXPECT_EQ(funcGetImageLong(nullptr, f, &size, 7), 1);
    EXPECT_EQ(size, 8 + f->width * f->height);
    EXPECT_GT(f->width, sim::qv6::Config().resolution_dpi * 125 / 10);  // longer than a single document
    EXPECT_EQ(VEXAGetParam(312), 0);
    // A single-document scan of a long document: too long.
    sim::qv6::SetDeck({long_doc, Deck()[1]});
    EXPECT_EQ(Once().result, -607);
    const Scan next = Once();
    EXPECT_EQ(next.result, 0);
    EXPECT_EQ(next.code_line, Reading(Deck()[1]));
  }
}

TEST_F(Qv6ScanLoop, ADocumentWithoutUVCaptureFindsNoOldOne) {
  Start(kQV610, {Deck()[0]});
  ASSERT_TRUE(AllocateUVImage());
  {
    Qv6DocumentState& d = GetQv6DocumentState();
    std::lock_guard<std::mutex> g(d.mu);
    std::memset(d.pUVImage.get(), 0x28, 256);  // the last document's capture
  }
  EXPECT_EQ(Once().result, 0);
  Qv6DocumentState& d = GetQv6DocumentState();
  std::lock_guard<std::mutex> g(d.mu);
  EXPECT_EQ(d.pUVImage[0], 0);
  EXPECT_EQ(d.pUVImage[1], 0);
}

TEST_F(Qv6ScanLoop, QV840InterlockWithADocumentAtTheFeeder) {
  Start(kQV840, {Deck()[0]});
  sim::qv6::SetStatusBits(0x1000, 0);
  EXPECT_EQ(Once().result, -219);
  EXPECT_EQ(GetQv6State().iScanRunning.load(), 0);
  sim::qv6::SetStatusBits(0, 0x1000);
  const Scan s = Once();
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.code_line, Reading(Deck()[0]));
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

constexpr const char* kNoFolder = "/nonexistent-folder/side.tif";

// Each result outranks the ones after it: a stored device error, the
// front's conversion, the rear's, the loop's own result; a call after a
// failure starts with clean statuses.
TEST_F(Qv6ScanLoop, ResultPrecedenceChain) {
  sim::qv6::SimDocument odd = Deck()[0];
  odd.codeLine = ":12: :34: :56: 7890";  // three transit symbols: -227 with parameter 180
  // A side whose file cannot be created fails its conversion with -105.
  struct Case {
    const char* name;
    int32_t stored_error;
    bool front_fails, rear_fails;
    int32_t want;
  } const cases[] = {
      {"stored error first", -635, true, true, -635},
      {"front before rear", 0, true, true, -105},
      {"rear before the loop's own", 0, false, true, -105},
      {"the loop's own", 0, false, false, -227},
  };
  const testing_env::TempDir dir;
  const std::string front_ok = dir.path() + "/f.tif", rear_ok = dir.path() + "/r.tif";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(kQV610, {odd, Deck()[1]});
    SetStored(180, 1);
    GetQv6State().iErrorStatus.store(c.stored_error);
    const Scan s = OnceToFiles(c.front_fails ? kNoFolder : front_ok.c_str(), c.rear_fails ? kNoFolder : rear_ok.c_str());
    EXPECT_EQ(s.result, c.want);
    EXPECT_EQ(GetQv6State().iErrorStatus.load(), 0);
    // Nothing is carried into the next call.
    const Scan next = OnceToFiles(front_ok.c_str(), rear_ok.c_str());
    EXPECT_EQ(next.result, 0);
    EXPECT_EQ(next.code_line, Expected(Deck()[1].codeLine));
  }
}

// MicrSourceSet is filled from the system's decoding after a whole document
// and after a double feed the scanner went on after; a jam fills nothing.
TEST_F(Qv6ScanLoop, MicrSourcesFilledOnSuccessAndDoubleFeedOnly) {
  struct Case {
    const char* name;
    void (*stage)(sim::qv6::SimDocument&);
    int32_t double_feed;
    int32_t status;
    bool filled;
  } const cases[] = {
      {"whole", [](sim::qv6::SimDocument&) {}, 1, 0, true},
      {"double feed, going on", [](sim::qv6::SimDocument& d) { d.faults.doubleFeed = true; }, 2, -217, true},
      {"jam", [](sim::qv6::SimDocument& d) { d.faults.jam = true; }, 1, -220, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(kQV640, Staged(2, 0, c.stage));
    SetStored(7, c.double_feed);
    ASSERT_EQ(funcQV610SetCONFIG(nullptr), 1);
    MicrSourceSet& m = GetMicrState().sources;
    std::memset(&m, 'z', sizeof m);
    EXPECT_EQ(Once().result, c.status);
    const bool terminated = strnlen(m.szKRM, sizeof m.szKRM) < sizeof m.szKRM &&
                            strnlen(m.szKW1, sizeof m.szKW1) < sizeof m.szKW1 &&
                            strnlen(m.szKW2Conf, sizeof m.szKW2Conf) < sizeof m.szKW2Conf;
    EXPECT_EQ(terminated, c.filled);
  }
}

// A long document's failed front fetch returns the fetch's status, and the
// mode is set back.
TEST_F(Qv6ScanLoop, LongScanReturnsTheFailedFrontFetch) {
  for (int32_t model : {kQV640, kQV655}) {
    SCOPED_TRACE(model);
    Start(model, {Deck()[0], Deck()[1]});
    int32_t size = -1;
    const int32_t r = funcGetImageLong(kNoFolder, nullptr, &size, 1);
    EXPECT_LT(r, 0);
    EXPECT_NE(r, -212);
    EXPECT_EQ(VEXAGetParam(312), 0);
    EXPECT_EQ(sim::qv6::LastConfigText().find("SpecialMode=2"), std::string::npos);
    // The next one scans.
    EXPECT_EQ(funcGetImageLong(nullptr, reinterpret_cast<ImageRecord*>(front_.data()), &size, 7), 1);
    EXPECT_GT(size, 0);
  }
}

// The PK15's checks before it enables: a late event or a device error left
// from the last document ends the call with -220 before any feed, and the
// next call scans.
TEST_F(Qv6ScanLoop, PK15StartChecks) {
  struct Case {
    const char* name;
    void (*stage)();
    int32_t status;
  } const cases[] = {
      {"late event", [] { GetQv6DocumentState().iPK15LateEvent.store(1); }, -220},
      {"jam in the error word", [] { sim::qv6::SetErrorBits(0x80, 0); }, -220},
      {"photo jam", [] { sim::qv6::SetStatusBits(0x800, 0); }, -220},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(kPK15, {Deck()[0]});
    SetStored(191, 1);
    c.stage();
    const size_t fed = sim::qv6::DocumentsFed();
    EXPECT_EQ(Once().result, c.status);
    EXPECT_EQ(sim::qv6::DocumentsFed(), fed);  // nothing fed
    EXPECT_EQ(GetQv6DocumentState().iPK15LateEvent.load(), 0);
    sim::qv6::SetErrorBits(0, 0x80);
    sim::qv6::SetStatusBits(0, 0x800);
    QV6ClearErrors(h_, 0);
    const Scan s = Once();
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.code_line, Reading(Deck()[0]));
  }
  // Without the door closed (bit 0x2000 clear) "SCAN Mode" becomes 1 and
  // the configuration is marked for sending.
  Start(kPK15, {Deck()[0]});
  SetStored(191, 0);
  sim::qv6::SetStatusBits(0, 0x2000);
  GetParamStoreFlags().iUpdateCfg.store(0);
  EXPECT_EQ(Once().result, 0);
  EXPECT_EQ(VEXAGetParam(191), 1);
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// A part the device delivers after the hand-over of a document that did not
// expect it (a rear captured for a front-only scan, here late) belongs to
// that document: the next scan waits for its own rear and never returns the
// other one.
TEST_F(Qv6ScanLoop, APartDeliveredAfterTheHandOverIsNeverTheNextDocuments) {
  // Both rears come late: the second document's wait would otherwise end
  // on the first one's rear before its own has come.
  sim::qv6::SimDocument first = Deck()[0], second = Deck()[1];
  first.faults.lateParts = docgen::kPartRear;
  second.faults.lateParts = docgen::kPartRear;
  Start(kQV610, {first, second});
  // The scan expects the code line and the front; the device still
  // captures the rear.
  SetStored(43, 0);
  SetStored(42, 1);
  const Scan front_only = Once();
  ASSERT_EQ(front_only.result, 0);
  EXPECT_EQ(front_only.rear_size, -1);
  SetStored(43, 1);
  SetStored(42, 0);
  const Scan whole = Once();
  ASSERT_EQ(whole.result, 0);
  EXPECT_EQ(whole.code_line, Reading(Deck()[1]));
  // Front and rear of one document are cropped to one width.
  EXPECT_EQ(whole.rear_width, whole.front_width);
  EXPECT_EQ(whole.rear_height, whole.front_height);
  EXPECT_EQ(Once().result, -212);
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// The PK15 in "SCAN Mode" 1 checks for a jam once the document is whole
// (unless parameter 195 turns the check off): a photo jam that shows while
// the document passes makes a whole document -220.
TEST_F(Qv6ScanLoop, PK15ReverseModeJamCheck) {
  struct Case {
    int32_t test_off;  // parameter 195
    int32_t status;
  } const cases[] = {{0, -220}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test_off);
    Start(kPK15, {Deck()[0], Deck()[1]});
    SetStored(191, 1);
    SetStored(195, c.test_off);
    // The jam shows once the code line has come: from the VBMICR callback,
    // which the loop calls on its own thread once a document.
    static std::atomic<bool> raised{false};
    raised = false;
    stImageCallBack[0].dwEvent.store(0x40000000);
    stImageCallBack[0].CB.store(+[](uintptr_t) -> int32_t {
      raised = true;
      sim::qv6::SetStatusBits(0x800, 0);
      return 0;
    });
    const Scan s = Once();
    ClearTable();
    EXPECT_TRUE(raised.load());
    EXPECT_EQ(s.result, c.status);
    sim::qv6::SetStatusBits(0, 0x800);
    QV6ClearErrors(h_, 0);
    const Scan next = Once();
    EXPECT_EQ(next.result, 0);
    EXPECT_EQ(next.code_line, Reading(Deck()[1]));
  }
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// Once the deadline's base has passed, each look that finds a document in
// the track with no error moves the base 100 ms on, 25 times at most: a
// document that never leaves the track ends the wait after the 25th.
TEST_F(Qv6ScanLoop, ScanningDelaysAddedAtMost25Times) {
  Start(kQV610, {});
  SetStored(109, 1000);
  sim::qv6::SetStatusBits(0x4, 0);  // in the track, no error, never leaving
  testing_support::SinkCapture sink;
  const uint32_t level = LogLevel();
  SetLogLevel(2);
  const Scan s = Once();
  SetLogLevel(level);
  sim::qv6::SetStatusBits(0, 0x4);
  EXPECT_EQ(s.result, -212);
  std::vector<std::string> delays;
  for (const std::string& line : sink.Lines())
    if (line.find("Adding Scanning Delay") != std::string::npos) delays.push_back(line.substr(line.find("Adding")));
  ASSERT_EQ(delays.size(), 25u);
  EXPECT_EQ(delays.front(), "Adding Scanning Delay 1");
  EXPECT_EQ(delays.back(), "Adding Scanning Delay 25");
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// One captured log line: the tick it was written at and its text.
struct TimedLine {
  uint32_t tick = 0;
  std::string text;
};

// The captured lines ("%8d -- text") with their ticks.
std::vector<TimedLine> Timed(const testing_support::SinkCapture& sink) {
  std::vector<TimedLine> out;
  for (const std::string& line : sink.Lines()) {
    const size_t dash = line.find(" -- ");
    if (dash == std::string::npos) continue;
    out.push_back({static_cast<uint32_t>(std::stoll(line.substr(0, dash))), line.substr(dash + 4)});
  }
  return out;
}

// The first captured line that begins with text, null when none.
const TimedLine* FirstLine(const std::vector<TimedLine>& lines, const std::string& text) {
  for (const TimedLine& l : lines)
    if (l.text.rfind(text, 0) == 0) return &l;
  return nullptr;
}

// Sets the loop's scanner status to g_raise when the PK15's jam check after
// a whole document is logged: past the point where the loop takes a
// negative scanner status as its own result, so only the last link of the
// result's precedence can see it. With g_jam_too the check also finds a
// photo jam, the loop's own -220.
std::atomic<int32_t> g_raise{0};
std::atomic<bool> g_jam_too{false};
int32_t RaiseAtJamCheck(uintptr_t address) {
  const char* text = reinterpret_cast<const char*>(address);
  if (std::strstr(text, "CHECKING REVERSE MODE") && g_raise.load() != 0) {
    GetQv6State().iScannerStatus.store(g_raise.load());
    if (g_jam_too.load()) sim::qv6::SetStatusBits(0x800, 0);
  }
  return 7;
}

TEST_F(Qv6ScanLoop, ScannerStatusIsTheLastLinkOfTheResult) {
  struct Case {
    const char* name;
    int32_t scanner_status;  // raised after the loop's own result is settled
    int32_t stored_error;
    bool front_fails, rear_fails, jam;
    int32_t want;
  } const cases[] = {
      {"nothing raised", 0, 0, false, false, false, 0},
      {"scanner status alone", -644, 0, false, false, false, -644},
      {"the loop's own first", -644, 0, false, false, true, -220},
      {"rear first", -644, 0, false, true, false, -105},
      {"front first", -644, 0, true, false, false, -105},
      {"stored error first", -644, -635, true, true, true, -635},
  };
  const testing_env::TempDir dir;
  const std::string front_ok = dir.path() + "/f.tif", rear_ok = dir.path() + "/r.tif";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(kPK15, {Deck()[0], Deck()[1]});
    SetStored(191, 1);  // "SCAN Mode" 1: the jam check after a whole document
    SetStored(195, 0);
    GetQv6State().iErrorStatus.store(c.stored_error);
    g_raise = c.scanner_status;
    g_jam_too = c.jam;
    stImageCallBack[0].dwEvent.store(STAT_DEBUGTEXT);
    stImageCallBack[0].CB.store(RaiseAtJamCheck);
    const uint32_t level = LogLevel();
    SetLogLevel(1);
    const Scan s = OnceToFiles(c.front_fails ? kNoFolder : front_ok.c_str(), c.rear_fails ? kNoFolder : rear_ok.c_str());
    SetLogLevel(level);
    ClearTable();
    g_raise = 0;
    g_jam_too = false;
    EXPECT_EQ(s.result, c.want);
    EXPECT_EQ(GetQv6State().iErrorStatus.load(), 0);
    sim::qv6::SetStatusBits(0, 0x800);
    QV6ClearErrors(h_, 0);
    // The next call starts from a clear scanner status and fetch statuses.
    const Scan next = OnceToFiles(front_ok.c_str(), rear_ok.c_str());
    EXPECT_EQ(next.result, 0);
    EXPECT_EQ(next.code_line, Reading(Deck()[1]));
  }
}

// The deadline's base: 2000 ms on the PK15 (4000 in "SCAN Mode" 1) whether
// or not a document waits; on the others 2000 ms with a document at the
// feeder and none without; 500 ms more in batch mode on the QV630, QV840
// and QV640 only. An empty feeder's wait lasts the base and Image Wait.
TEST_F(Qv6ScanLoop, DeadlineBaseByModelModeAndFeeder) {
  struct Case {
    int32_t model;
    int32_t scan_mode;  // parameter 191
    int32_t batch;      // parameter 160
    bool document;
    uint32_t base;
  } const cases[] = {
      {kPK15, 0, 0, false, 2000},  {kPK15, 1, 0, false, 4000},  {kPK15, 0, 0, true, 2000},
      {kPK15, 1, 1, true, 4000},   {kQV630, 0, 1, false, 500},  {kQV630, 0, 1, true, 2500},
      {kQV630, 0, 0, true, 2000},  {kQV840, 0, 1, true, 2500},  {kQV640, 0, 1, false, 500},
      {kQV640, 0, 0, false, 0},    {kQV610, 0, 1, false, 0},    {kQV610, 0, 1, true, 2000},
      {kQV620, 0, 1, true, 2000},
  };
  constexpr uint32_t kImageWait = 1000;
  const uint32_t level = LogLevel();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " mode " << c.scan_mode << " batch " << c.batch
                                    << (c.document ? " document" : " empty"));
    Start(c.model, c.document ? std::vector<sim::qv6::SimDocument>{Deck()[0]} : std::vector<sim::qv6::SimDocument>{});
    SetStored(109, static_cast<int32_t>(kImageWait));
    SetStored(191, c.scan_mode);
    SetStored(160, c.batch);
    // The PK15 keeps "SCAN Mode" 0 only with its door closed.
    if (c.model == kPK15) sim::qv6::SetStatusBits(c.scan_mode == 0 ? 0x2000 : 0, c.scan_mode == 0 ? 0 : 0x2000);
    testing_support::SinkCapture sink;
    SetLogLevel(2);
    const uint32_t t0 = platform::TickCount();
    const Scan s = Once();
    const uint32_t spent = platform::TickCount() - t0;
    SetLogLevel(level);
    sim::qv6::SetStatusBits(0, 0x2000);
    EXPECT_EQ(s.result, c.document ? 0 : -212);
    EXPECT_EQ(VEXAGetParam(191), c.scan_mode);
    const std::vector<TimedLine> lines = Timed(sink);
    const TimedLine* begin = FirstLine(lines, "1dwClockBeginTime = ");
    ASSERT_NE(begin, nullptr);
    long base = 0, now = 0;
    ASSERT_EQ(std::sscanf(begin->text.c_str(), "1dwClockBeginTime = %ld, CurrentTime = %ld", &base, &now), 2);
    EXPECT_EQ(static_cast<uint32_t>(base - now), c.base);
    if (!c.document) {
      EXPECT_GE(spent, c.base + kImageWait);
    }
  }
}

// With "USB1" (168) set and a document still in the track when the wait
// ends, the loop goes on waiting for the parts without sleeping: 10000 ms
// on the PK15, QV640 and QV655, 5000 ms on the others. Without the switch,
// or with the track empty, there is no such wait.
TEST_F(Qv6ScanLoop, UsbOneTrailWaitsForThePartsOfADocumentInTheTrack) {
  struct Case {
    int32_t model;
    int32_t usb1;
    bool in_track;
    uint32_t trail;  // 0: none
  } const cases[] = {
      {kQV610, 1, true, 5000},  {kQV840, 1, true, 5000}, {kPK15, 1, true, 10000}, {kQV640, 1, true, 10000},
      {kQV655, 1, true, 10000}, {kQV610, 0, true, 0},    {kQV610, 1, false, 0},
  };
  const uint32_t level = LogLevel();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " usb1 " << c.usb1 << " in track " << c.in_track);
    Start(c.model, {});
    SetStored(109, 1000);
    SetStored(168, c.usb1);
    if (c.in_track) sim::qv6::SetStatusBits(0x4, 0);  // a document that never leaves, no parts
    testing_support::SinkCapture sink;
    SetLogLevel(2);
    const Scan s = Once();
    SetLogLevel(level);
    sim::qv6::SetStatusBits(0, 0x4);
    EXPECT_EQ(s.result, -212);
    const std::vector<TimedLine> lines = Timed(sink);
    const TimedLine* wait_end = FirstLine(lines, "funcGetImage#1: Done scan, get information");
    const TimedLine* trail_end = FirstLine(lines, "2dwClockEndTime");
    ASSERT_NE(wait_end, nullptr);
    if (c.trail == 0) {
      EXPECT_EQ(trail_end, nullptr);
      continue;
    }
    ASSERT_NE(trail_end, nullptr);
    // The line gives the trail's end (its start plus the limit) and the
    // time it was written: the limit ended it, the parts never came.
    long end = 0, now = 0;
    ASSERT_EQ(std::sscanf(trail_end->text.c_str(), "2dwClockEndTime   = %ld, CurrentTime = %ld", &end, &now), 2);
    EXPECT_GE(now, end);
    const uint32_t trail = static_cast<uint32_t>(end) - wait_end->tick;
    EXPECT_GE(trail, c.trail);
    // The limit is this one, not the next one up (the trail starts right
    // after the wait's last line; a stall there only lengthens it by the
    // stall, which stays well below the trail itself).
    EXPECT_LT(trail, 2 * c.trail);
  }
}

// In batch mode the early scan of one call feeds the next document, so a
// jam of that document may be reported between two calls: the next call
// still returns it (the events cleared the device's error word), and the
// documents after the jam scan on.
TEST_F(Qv6ScanLoop, BatchJamReportedBetweenCallsIsReturnedByTheNextCall) {
  for (int32_t model : {kQV630, kQV840, kQV640, kQV620}) {
    SCOPED_TRACE(model);
    Start(model, Staged(3, 1, [](sim::qv6::SimDocument& d) { d.faults.jam = true; }));
    SetStored(160, 1);
    const Scan first = Once();
    ASSERT_EQ(first.result, 0);
    EXPECT_EQ(first.code_line, Reading(Deck()[0]));
    // The jammed document's status comes before the next call starts.
    auto reported = [] { return DocumentErrorPending(-220); };
    for (int i = 0; i < 20000 && !reported(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(reported());
    const Scan bad = Once();
    EXPECT_EQ(bad.result, -220);
    EXPECT_EQ(bad.code_line, "");
    const Scan next = Once();
    ASSERT_EQ(next.result, 0);
    ExpectWhole(next);
    EXPECT_EQ(next.code_line, Reading(Deck()[2]));
  }
}

// In batch mode the scanner may feed on while a whole document waits for
// its call: a jam of a document fed behind it is that document's, so the
// waiting one is still delivered first and the jam comes with the call
// after it, once.
TEST_F(Qv6ScanLoop, BatchJamBehindAWaitingDocumentComesAfterIt) {
  for (int32_t model : {kQV630, kQV840}) {
    SCOPED_TRACE(model);
    Start(model, Staged(5, 3, [](sim::qv6::SimDocument& d) { d.faults.jam = true; }));
    SetStored(160, 1);
    std::vector<int32_t> results;
    std::vector<std::string> lines;
    for (int call = 0; call < 7; ++call) {
      const Scan s = Once();
      results.push_back(s.result);
      lines.push_back(s.code_line);
      if (s.result == -212) break;
      if (call == 1) {
        // The scanner feeds on while no call runs (early scans beyond the
        // second call's own; the jam stops the feed): the third document
        // comes whole and waits, and the fourth jams behind it.
        for (int i = 0; i < 20000 && GetQv6State().DFStatus.load() != -220; ++i) {
          if (i % 20 == 0) QV6EnableEarlyScan(h_);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(GetQv6State().DFStatus.load(), -220);
      }
    }
    EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 0, -220, 0, -212}));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], Reading(Deck()[0]));
    EXPECT_EQ(lines[1], Reading(Deck()[1]));
    EXPECT_EQ(lines[2], Reading(Deck()[2]));
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], Reading(Deck()[4]));
  }
}

// A jam the status poll of a call finds before the events have seen it
// (the poll clears it, so no event reports it after) is returned by that
// call only; the next call scans.
TEST_F(Qv6ScanLoop, JamFoundByThePollIsReturnedOnce) {
  for (int32_t model : {kQV620, kQV630, kQV640, kQV840}) {
    SCOPED_TRACE(model);
    Start(model, {Deck()[0], Deck()[1]});
    // The jam shows in the error word with no status event to tell of it.
    ASSERT_GE(QV6SetEventFunctions(h_, QV6_EV_STATUS_CHANGED, nullptr), 1);
    sim::qv6::SetErrorBits(kErrJam, 0);
    sim::qv6::WaitIdle();
    ASSERT_GE(QV6SetEventFunctions(h_, QV6_EV_STATUS_CHANGED, &cbStatusChange), 1);
    const Scan bad = Once();
    EXPECT_EQ(bad.result, -220);
    EXPECT_EQ(bad.code_line, "");
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      const Scan s = Once();
      ASSERT_EQ(s.result, 0);
      ExpectWhole(s);
      EXPECT_EQ(s.code_line, Reading(Deck()[i]));
    }
    EXPECT_EQ(Once().result, -212);
  }
}

}  // namespace
}  // namespace vexa
