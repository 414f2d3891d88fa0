// The events' sorting of a document's parts by document: a document begins
// when a status shows it entering the track, an untaken one is kept (its
// bitmaps copied) for the next hand-over, and a double feed is charged to
// the document it was first reported on.
#include "device/qv6/qv6_document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/qv6/qv6_state.h"

namespace vexa {
namespace {

constexpr int32_t kAll = kPartCodeLine | kPartFront | kPartRear;

// A packed 8-bit bitmap of width x height with an information header, a
// grey colour table and rows filled with fill.
std::vector<uint8_t> Dib(int32_t width, int32_t height, uint8_t fill) {
  const uint32_t stride = (static_cast<uint32_t>(width) * 8 + 31) / 32 * 4;
  std::vector<uint8_t> d(40 + 1024 + stride * static_cast<uint32_t>(height), fill);
  std::memset(d.data(), 0, 40 + 1024);
  const uint32_t header = 40;
  const uint16_t planes = 1, bits = 8;
  std::memcpy(&d[0], &header, 4);
  std::memcpy(&d[4], &width, 4);
  std::memcpy(&d[8], &height, 4);
  std::memcpy(&d[12], &planes, 2);
  std::memcpy(&d[14], &bits, 2);
  return d;
}

class Qv6Document : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    NoteDocumentStatus(0, false, false);  // no document in the track, no double feed
    ClearDocumentParts();
    GetQv6State().iDocumentStatus.store(0);
    GetQv6State().DFStatus.store(0);
    GetQv6State().iScannerStatus.store(0);
  }
  // A document enters the track (after a status without one).
  static void Enter() {
    NoteDocumentStatus(0, false, false);
    NoteDocumentStatus(kStatInTrack, false, false);
  }
  static std::string HeldLine() {
    Qv6DocumentState& d = GetQv6DocumentState();
    std::lock_guard<std::mutex> g(d.mu);
    return d.szHeldCodeLine;
  }
  static Qv6DocumentState& D() { return GetQv6DocumentState(); }
};

TEST_F(Qv6Document, AnUntakenDocumentIsKeptWithCopiesOfItsBitmapsWhenTheNextEnters) {
  std::vector<uint8_t> front = Dib(8, 2, 0x5A), rear = Dib(8, 2, 0x33);
  Enter();
  StoreDocumentCodeLine(":111:");
  StoreDocumentBitmap(kPartFront, front.data());
  StoreDocumentBitmap(kPartRear, rear.data());
  Enter();  // the next document, before a loop took this one
  StoreDocumentCodeLine(":222:");
  EXPECT_EQ(NextDocumentParts(), kAll);  // the kept one is next
  // The library may reuse its buffers once the next document is fed.
  std::vector<uint8_t> want_front = front;
  std::fill(front.begin(), front.end(), 0);
  EXPECT_EQ(HoldDocumentParts(kAll), kAll);
  EXPECT_EQ(HeldLine(), ":111:");
  {
    std::lock_guard<std::mutex> g(D().mu);
    ASSERT_NE(D().pHeldFront, nullptr);
    EXPECT_NE(D().pHeldFront, static_cast<void*>(front.data()));
    EXPECT_EQ(std::memcmp(D().pHeldFront, want_front.data(), want_front.size()), 0);
    ASSERT_NE(D().pHeldBack, nullptr);
    EXPECT_EQ(std::memcmp(D().pHeldBack, rear.data(), rear.size()), 0);
  }
  ReleaseHeldParts();
  // Then the document being delivered, with its own line.
  EXPECT_EQ(NextDocumentParts(), kPartCodeLine);
  EXPECT_EQ(HoldDocumentParts(kAll), kPartCodeLine);
  EXPECT_EQ(HeldLine(), ":222:");
  ReleaseHeldParts();
  EXPECT_EQ(NextDocumentParts(), 0);
}

TEST_F(Qv6Document, WhatComesForATakenDocumentStaysWithIt) {
  std::vector<uint8_t> front = Dib(8, 2, 1), rear = Dib(8, 2, 2);
  Enter();
  StoreDocumentCodeLine(":111:");
  StoreDocumentBitmap(kPartFront, front.data());
  EXPECT_EQ(HoldDocumentParts(kPartCodeLine | kPartFront), kPartCodeLine | kPartFront);
  ReleaseHeldParts();
  StoreDocumentBitmap(kPartRear, rear.data());  // after the hand-over
  EXPECT_EQ(NextDocumentParts(), 0);
  Enter();
  EXPECT_EQ(NextDocumentParts(), 0);  // the next document has nothing yet
  EXPECT_EQ(GetQv6State().iDocumentStatus.load() & kAll, 0);
  std::lock_guard<std::mutex> g(D().mu);
  EXPECT_TRUE(D().earlier.empty());
}

TEST_F(Qv6Document, ADoubleFeedIsChargedToTheDocumentItWasFirstReportedOn) {
  Enter();
  StoreDocumentCodeLine(":111:");
  Enter();  // the doubled document
  NoteDocumentStatus(kStatInTrack, true, true);
  EXPECT_EQ(GetQv6State().DFStatus.load(), -217);
  StoreDocumentCodeLine(":222:");
  // The error word still shows it while the next document passes.
  NoteDocumentStatus(0, true, true);
  NoteDocumentStatus(kStatInTrack, true, true);
  StoreDocumentCodeLine(":333:");
  struct Want {
    const char* line;
    int32_t double_feed;
    int32_t df_status_after;  // DFStatus once the review settled it
  } const wants[] = {{":111:", 0, -217}, {":222:", -217, 0}, {":333:", 0, 0}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.line);
    HoldDocumentParts(kAll);
    EXPECT_EQ(HeldLine(), w.line);
    {
      std::lock_guard<std::mutex> g(D().mu);
      EXPECT_EQ(D().iHeldDoubleFeed, w.double_feed);
    }
    SettleDoubleFeedStatus();
    EXPECT_EQ(GetQv6State().DFStatus.load(), w.df_status_after);
    ReleaseHeldParts();
  }
  // Reported only (parameter 7 other than 2): no document carries it.
  Enter();
  NoteDocumentStatus(0, false, false);
  NoteDocumentStatus(kStatInTrack, true, false);
  StoreDocumentCodeLine(":444:");
  HoldDocumentParts(kAll);
  std::lock_guard<std::mutex> g(D().mu);
  EXPECT_EQ(D().iHeldDoubleFeed, 0);
}

TEST_F(Qv6Document, KeptDocumentsAreBoundedAndABadBitmapIsLeftOut) {
  std::vector<uint8_t> bad = Dib(8, 2, 7);
  const uint32_t header = 41;
  std::memcpy(bad.data(), &header, 4);
  for (size_t i = 0; i < kEarlierDocumentsKept + 2; ++i) {
    Enter();
    StoreDocumentCodeLine(std::to_string(i).c_str());
    StoreDocumentBitmap(kPartFront, bad.data());
  }
  Enter();
  {
    std::lock_guard<std::mutex> g(D().mu);
    EXPECT_EQ(D().earlier.size(), kEarlierDocumentsKept);
  }
  // The oldest kept is the first of the last four; its bitmap was not
  // copied, so the fetch finds none.
  EXPECT_EQ(HoldDocumentParts(kAll), kPartCodeLine | kPartFront);
  EXPECT_EQ(HeldLine(), std::to_string(2));
  std::lock_guard<std::mutex> g(D().mu);
  EXPECT_EQ(D().pHeldFront, nullptr);
}

// A device error is charged once to the document in the track (the events
// and a status poll may both see it before it is cleared), goes with that
// document through the hand-overs, and is gone once taken.
TEST_F(Qv6Document, ADeviceErrorGoesWithItsDocumentAndIsTakenOnce) {
  struct HandOver {
    int32_t parts, error;
    bool operator==(const HandOver&) const = default;
  };
  struct Case {
    const char* name;
    void (*stage)();
    std::vector<HandOver> want;  // the hand-overs that follow, in order
  };
  static std::vector<uint8_t> front = Dib(8, 2, 1), rear = Dib(8, 2, 2);
  auto whole = [] {
    StoreDocumentCodeLine(":111:");
    StoreDocumentBitmap(kPartFront, front.data());
    StoreDocumentBitmap(kPartRear, rear.data());
  };
  static void (*const kWhole)() = whole;
  const Case cases[] = {
      {"a jam behind a whole document",
       [] {
         Enter();
         kWhole();
         Enter();
         NoteDocumentStatus(kStatInTrack, false, false, -220);
         NoteDocumentError(-220);  // the poll saw it too
       },
       {{kAll, 0}, {0, -220}}},
      {"its own jam before the hand-over",
       [] {
         Enter();
         StoreDocumentCodeLine(":111:");
         NoteDocumentStatus(kStatInTrack, false, false, -220);
         NoteDocumentStatus(kStatInTrack, false, false, -220);
       },
       {{kPartCodeLine, -220}}},
      {"a jam after the hand-over, alone behind its document",
       [] {
         Enter();
         kWhole();
         int32_t e = 1;
         EXPECT_EQ(HoldDocumentParts(kAll, &e), kAll);
         EXPECT_EQ(e, 0);
         ReleaseHeldParts();
         NoteDocumentStatus(kStatInTrack, false, false, -220);
         NoteDocumentError(-220);
         Enter();
         kWhole();
       },
       {{0, -220}, {kAll, 0}}},
      {"an error with no document",
       [] {
         NoteDocumentError(-216);
         NoteDocumentStatus(0, false, false, -216);
       },
       {{0, -216}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    c.stage();
    std::vector<HandOver> got;
    for (size_t i = 0; i < c.want.size() + 1; ++i) {
      const Qv6NextDocument next = NextDocument();
      int32_t error = 1;
      const int32_t parts = HoldDocumentParts(kAll, &error);
      ReleaseHeldParts();
      EXPECT_EQ(next.device_error, error);
      got.push_back({parts, error});
    }
    EXPECT_EQ(got.back(), (HandOver{0, 0})) << "nothing more";
    got.pop_back();
    EXPECT_TRUE(got == c.want) << got.size() << " hand-overs, the first " << got[0].parts << "/" << got[0].error;
    for (int32_t e : {-216, -220}) EXPECT_FALSE(DocumentErrorPending(e));
    EXPECT_EQ(TakeDocumentError(), 0);
    EXPECT_EQ(TakeLateDocumentError(), 0);
  }
}

// Taking a document's error ends the document there, and the late record
// of an error after the hand-over is the only one its loop may claim.
TEST_F(Qv6Document, TakingAnErrorTakesItsDocumentOnly) {
  std::vector<uint8_t> front = Dib(8, 2, 1);
  Enter();
  StoreDocumentCodeLine(":111:");
  StoreDocumentBitmap(kPartFront, front.data());
  EXPECT_EQ(TakeDocumentError(), 0);  // no error: nothing taken
  EXPECT_EQ(TakeLateDocumentError(), 0);
  EXPECT_EQ(NextDocumentParts(), kPartCodeLine | kPartFront);
  NoteDocumentStatus(kStatInTrack, false, false, -607);
  EXPECT_EQ(GetQv6State().iScannerStatus.load(), -607);
  EXPECT_TRUE(DocumentErrorPending(-607));
  EXPECT_EQ(GetQv6State().DFStatus.load(), 0);
  SettleDoubleFeedStatus();
  EXPECT_EQ(GetQv6State().DFStatus.load(), -220);  // an error waits: no early scan
  EXPECT_EQ(TakeLateDocumentError(), 0);  // its own, not a late one
  EXPECT_EQ(TakeDocumentError(), -607);
  EXPECT_EQ(GetQv6State().iDocumentStatus.load() & kAll, 0);
  EXPECT_EQ(NextDocumentParts(), 0);
  SettleDoubleFeedStatus();
  EXPECT_EQ(GetQv6State().DFStatus.load(), 0);
  // A second sighting of the same error on the same document is no new one.
  NoteDocumentError(-607);
  EXPECT_FALSE(DocumentErrorPending(-607));
  // Once a later document enters, an error is charged afresh.
  Enter();
  NoteDocumentError(-607);
  EXPECT_EQ(TakeLateDocumentError(), 0);
  EXPECT_EQ(TakeDocumentError(), -607);
}

}  // namespace
}  // namespace vexa
