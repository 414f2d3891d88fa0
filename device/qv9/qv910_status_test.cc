// The status decoding of the second generation, on records the tests lay
// out byte by byte at the record's offsets and the simulated library hands
// back as they are.
#include "device/qv9/qv910_status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/testing/test_support.h"
#include "device/qv9/qv910_calls.h"
#include "device/qv9/qv9_test_fixture.h"

namespace vexa {
namespace {

using testing_qv9::Qv9Backend;
namespace sim = vexa::sim::qv9;

// A 44-byte record written at the offsets of the record's layout, in the
// test's own terms (not through the code's reader).
struct Rec {
  // Zero-filled, so a record carries only what a test sets; every other field reads as 0.
  uint8_t b[44] = {};
  // Writes v low byte first, one byte at a time, because the words at offsets 26, 32 and 38 are
  // not aligned for a 32-bit store.
  Rec& U32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  // Keeps the low 16 bits of v, low byte first: 0x1A5 becomes A5 01. The cast before the shift
  // keeps a negative v well defined.
  Rec& S16(size_t at, int32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
    return *this;
  }
  // The setters below overwrite their field rather than adding bits to it. Ready().sens(kFeeder)
  // therefore loses the head bit, and a case that wants both writes kHead | kFeeder.
  Rec& sens(uint32_t v) { return U32(0, v); }
  Rec& ctl(uint32_t v) { return U32(8, v); }
  Rec& last(int32_t v) { return S16(16, v); }
  Rec& done(int32_t v) { return S16(18, v); }
  Rec& gerr(uint32_t v) { return U32(20, v); }
  // Each part takes six bytes, a 16-bit document id followed directly by its 32-bit error word,
  // which is why the words fall on offsets 26, 32 and 38.
  Rec& front(int32_t id, uint32_t w) { return S16(24, id).U32(26, w); }
  Rec& rear(int32_t id, uint32_t w) { return S16(30, id).U32(32, w); }
  Rec& micr(int32_t id, uint32_t w) { return S16(36, id).U32(38, w); }
};

// Bits of the library's flag word. The cases take them away one at a time: 0x3 lacks ready, 0x1
// also lacks connected, and 0x0 lacks all three.
constexpr uint32_t kReady = 0x7;    // open, connected, ready
constexpr uint32_t kDevReady = 0x1;  // ctl bDeviceReady
// This and the next two are bits of the ctl word, like kDevReady.
constexpr uint32_t kPowerOn = 0x2;
constexpr uint32_t kInTransport = 0x40;
constexpr uint32_t kCleaning = 0x800;
// Bits of the sens word. kCard has the same value as kCleaning, so what 0x800 means depends on the
// word it is written to.
constexpr uint32_t kFeeder = 0x1, kHead = 0x100, kCard = 0x800;

// One row of the decoding table, filled by position. The inputs run from flag to asked, and the
// expected outcome follows. In {"m1 jam of the asked document", kReady, ..., 1, 0, 0, 0, 5, 0,
// kReady, -220} the mode is 1, the asked document is 5, the result is 0 and the deferred error is
// -220.
struct StatusCase {
  const char* what;
  uint32_t flag;
  Rec rec;
  int32_t mode = 0;
  // Stored values of parameters 31, 314 and 315. In the cases they decide whether a missing head
  // counts, which transport's entry sensor counts, and whether an alignment error counts.
  int32_t p31 = 0, p314 = 0, p315 = 0;
  // Compared with the record's done or last id in mode 1, to tell whether an error belongs to the
  // document being asked for.
  int32_t asked = 0;
  int32_t result;
  uint32_t status_flag;
  // Stays 0 in the rows that leave it out, so those rows also assert that no error was deferred.
  int32_t error2 = 0;
};

// The base record that decodes to 0: device ready and head present. A case adds one condition to
// it, so the expected code can come only from that condition.
Rec Ready() { return Rec().ctl(kDevReady).sens(kHead); }

class Qv910Status : public Qv9Backend {
 protected:
  void SetUp() override {
    Qv9Backend::SetUp();
    Open();
  }
  // Sets every input the rules depend on before each call, so no row inherits a parameter or an
  // asked id from the row before it.
  int32_t Decode(const StatusCase& c, uint32_t* flag, int32_t* error2) {
    SetStored(31, c.p31);
    SetStored(314, c.p314);
    SetStored(315, c.p315);
    GetQv9State().iLastValidIdAcked.store(c.asked);
    // Hands over the raw flag and bytes, so the decoder under test does its own reading of the
    // record.
    sim::SetRawStatus(true, c.flag, c.rec.b);
    QV9DeviceRecord device{};
    return QV910GetStatus(flag, &device, error2, c.mode);
  }
};

TEST_F(Qv910Status, TheRulesInOrder) {
  // Many rows raise two conditions at once to fix which one wins. "device error beats the missing
  // head" has parameter 31 at 1, no head bit and general error 0x1; -553 and -649 would both
  // apply, and -649 is expected. Changing the order of the checks in the decoder breaks such rows
  // even when each check alone still works.
  const StatusCase cases[] = {
      // 5, 6: the flag word.
      {"library closed", 0x0, Ready(), 0, 0, 0, 0, 0, -124, 0x0},
      {"not connected", 0x1, Ready(), 0, 0, 0, 0, 0, -619, 0x1},
      {"firmware fault beats not ready", 0xF, Ready(), 0, 0, 0, 0, 0, -235, 0xF},
      {"not ready", 0x3, Ready(), 0, 0, 0, 0, 0, -622, 0x3},
      {"device not ready", kReady, Rec().sens(kHead), 0, 0, 0, 0, 0, -622, kReady},
      {"ready", kReady, Ready(), 0, 0, 0, 0, 0, 0, kReady},
      {"other flag bits passed through", kReady | 0x1200, Ready(), 0, 0, 0, 0, 0, 0, kReady | 0x1200},
      {"in transport adds 0x40", kReady, Ready().ctl(kDevReady | kInTransport), 0, 0, 0, 0, 0, 0, kReady | 0x40},
      // 7: the power-on clear ends the decoding.
      {"power on", kReady, Ready().ctl(kDevReady | kPowerOn).gerr(0x1), 0, 0, 0, 0, 0, 0, kReady},
      // 8.
      {"cleaning at a scan start", kReady, Ready().ctl(kDevReady | kCleaning), 2, 0, 0, 0, 0, -622, kReady},
      {"cleaning otherwise", kReady, Ready().ctl(kDevReady | kCleaning), 0, 0, 0, 0, 0, 0, kReady},
      // 9, 10.
      {"device error", kReady, Ready().gerr(0x1), 0, 0, 0, 0, 0, -649, kReady},
      {"device error beats the missing head", kReady, Rec().ctl(kDevReady).gerr(0x1), 0, 1, 0, 0, 0, -649, kReady},
      {"device error in mode 1", kReady, Ready().gerr(0x21), 1, 0, 0, 0, 0, -649, kReady},
      {"printer on, head missing", kReady, Rec().ctl(kDevReady), 0, 1, 0, 0, 0, -553, kReady},
      {"printer off, head missing", kReady, Rec().ctl(kDevReady), 0, 0, 0, 0, 0, 0, kReady},
      // 11: mode 1 defers the asked document's errors.
      {"m1 feeding", kReady, Ready().gerr(0x2 | 0x20), 1, 0, 0, 0, 0, 0, kReady, -216},
      {"m1 jam of the asked document", kReady, Ready().gerr(0x20).done(5), 1, 0, 0, 0, 5, 0, kReady, -220},
      {"m1 jam of another document", kReady, Ready().gerr(0x20).done(4).sens(kHead | kFeeder), 1, 0, 0, 0, 5, 1,
       kReady, 0},
      {"m1 jam of another skips the later bits", kReady, Ready().gerr(0x20 | 0x80).done(4), 1, 0, 0, 0, 5, 0, kReady,
       0},
      {"m1 too long of the asked", kReady, Ready().gerr(0x4).done(3), 1, 0, 0, 0, 3, 0, kReady, -607},
      {"m1 too long of another", kReady, Ready().gerr(0x4).done(2), 1, 0, 0, 0, 3, 0, kReady, 0},
      {"m1 cover", kReady, Ready().gerr(0x80), 1, 0, 0, 0, 0, 0, kReady, -219},
      {"m1 auto align on", kReady, Ready().gerr(0x200), 1, 0, 0, 1, 0, 0, kReady, -652},
      {"m1 auto align off", kReady, Ready().gerr(0x100), 1, 0, 0, 0, 0, 0, kReady, 0},
      {"m1 pocket full, last in track", kReady, Ready().gerr(0x8).last(9), 1, 0, 0, 0, 9, 0, kReady, -647},
      {"m1 sensor blocked, last in track", kReady, Ready().gerr(0x10).last(9), 1, 0, 0, 0, 9, 0, kReady, -650},
      {"m1 pocket full, another", kReady, Ready().gerr(0x8).last(8), 1, 0, 0, 0, 9, 0, kReady, 0},
      {"m1 double feed ignored", kReady, Ready().gerr(0x40), 1, 0, 0, 0, 0, 0, kReady, 0},
      // 12: modes 0 and 2, in order.
      {"feeding first", kReady, Ready().gerr(0x2 | 0x20), 0, 0, 0, 0, 0, -216, kReady},
      {"jam before double feed", kReady, Ready().gerr(0x20 | 0x40), 0, 0, 0, 0, 0, -220, kReady},
      {"too long before pocket", kReady, Ready().gerr(0x4 | 0x8), 0, 0, 0, 0, 0, -607, kReady},
      {"pocket before sensor", kReady, Ready().gerr(0x8 | 0x10), 2, 0, 0, 0, 0, -647, kReady},
      {"sensor before cover", kReady, Ready().gerr(0x10 | 0x80), 0, 0, 0, 0, 0, -650, kReady},
      {"cover before double feed", kReady, Ready().gerr(0x80 | 0x40), 0, 0, 0, 0, 0, -219, kReady},
      {"double feed", kReady, Ready().gerr(0x40), 0, 0, 0, 0, 0, -217, kReady},
      {"auto align on", kReady, Ready().gerr(0x100), 0, 0, 0, 2, 0, -652, kReady},
      {"auto align off", kReady, Ready().gerr(0x300), 0, 0, 0, 0, 0, 0, kReady},
      // 13: a document at the entry of the transport.
      {"feeder, check transport", kReady, Ready().sens(kHead | kFeeder), 0, 0, 0, 0, 0, 1, kReady},
      {"feeder, card transport", kReady, Ready().sens(kHead | kFeeder), 0, 0, 1, 0, 0, 0, kReady},
      {"card, card transport", kReady, Ready().sens(kHead | kCard), 0, 0, 1, 0, 0, 1, kReady},
      {"card, check transport", kReady, Ready().sens(kHead | kCard), 0, 0, 0, 0, 0, 0, kReady},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Both outputs start with values no row expects, so a path that returns without writing them
    // fails the comparison.
    uint32_t flag = 0xDEAD;
    int32_t error2 = 0x55;
    // This must stay ahead of the two checks below, since the call inside it fills flag and
    // error2.
    EXPECT_EQ(Decode(c, &flag, &error2), c.result);
    EXPECT_EQ(flag, c.status_flag);
    EXPECT_EQ(error2, c.error2);
  }
}

TEST_F(Qv910Status, PowerOnClearMarksTheConfigurationOrFails) {
  StatusCase c{"power on", kReady, Ready().ctl(kDevReady | kPowerOn), 0, 0, 0, 0, 0, 0, kReady};
  uint32_t flag = 0;
  int32_t error2 = 0;
  // Starts from 0 so that the 1 read afterwards must come from this call.
  GetParamStoreFlags().iUpdateCfg.store(0);
  EXPECT_EQ(Decode(c, &flag, &error2), 0);
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 1);
  EXPECT_EQ(Count("QV9ClearPowerOnFlag"), 1);
  GetParamStoreFlags().iUpdateCfg.store(0);
  // Library code -1 translates to -615, which is the result expected below.
  sim::FailCall("QV9ClearPowerOnFlag", -1, 1);
  EXPECT_EQ(Decode(c, &flag, &error2), -615);
  // The mark is set only once the library has accepted the clear; after a failed clear it stays 0.
  EXPECT_EQ(GetParamStoreFlags().iUpdateCfg.load(), 0);
}

TEST_F(Qv910Status, MissingOutputsAndLibraryCodes) {
  uint32_t flag = 0;
  int32_t error2 = 0;
  QV9DeviceRecord device{};
  // Each of the three pointers is null in turn while the other two are valid, so each needs its
  // own check.
  EXPECT_EQ(QV910GetStatus(nullptr, &device, &error2, 0), -102);
  EXPECT_EQ(QV910GetStatus(&flag, nullptr, &error2, 0), -102);
  EXPECT_EQ(QV910GetStatus(&flag, &device, nullptr, 0), -102);
  // -100 has a translation of its own, while -2 stands for the codes without one, which become
  // -213.
  for (int32_t code : {-100, -2}) {
    sim::FailCall("QV9GetStat", code, 1);
    // A non-zero start shows that a failed read sets the flag to 0 instead of leaving the caller's
    // old value.
    flag = 0x77;
    EXPECT_EQ(QV910GetStatus(&flag, &device, &error2, 0), code == -100 ? -622 : -213);
    EXPECT_EQ(flag, 0u);
  }
}

// Rule 14: with scanning enabled each part error word's status lands in the
// record of the document its id names; the 32-bit words sit unaligned.
TEST_F(Qv910Status, PartErrorWordsGoToTheirDocuments) {
  // The rear word has two bits set: 0x20 gives -217 and 0x4 gives -607, and -217 is expected
  // because 0x20 ranks higher. The part errors never show in the return value, which stays 0 in
  // all three calls.
  const Rec rec = Ready().front(5, 0x10).rear(6, 0x20 | 0x4).micr(7, 0x8);
  StatusCase c{"parts", kReady, rec, 0, 0, 0, 0, 0, 0, kReady};
  uint32_t flag = 0;
  int32_t error2 = 0;
  EXPECT_EQ(Decode(c, &flag, &error2), 0);
  ClearQV910Docs();
  // The three documents are queued: their first parts have arrived.
  for (int32_t id : {5, 6, 7}) FindQV910Doc(id)->iState.store(0x1);
  // The documents exist now but filing is still off, so this call must leave their statuses at 0.
  // The same record is decoded again after the switch, which makes the switch the only difference.
  EXPECT_EQ(Decode(c, &flag, &error2), 0);
  for (int32_t id : {5, 6, 7}) EXPECT_EQ(FindQV910Doc(id)->iStatus.load(), 0) << "scanning off: nothing filed";
  GetQv9State().iQV910DocsEnable.store(1);
  EXPECT_EQ(Decode(c, &flag, &error2), 0);
  EXPECT_EQ(FindQV910Doc(5)->iStatus.load(), -220);
  EXPECT_EQ(FindQV910Doc(6)->iStatus.load(), -217);
  EXPECT_EQ(FindQV910Doc(7)->iStatus.load(), -607);
  // The switch lives in shared state, so it is put back for whatever runs next.
  GetQv9State().iQV910DocsEnable.store(0);
}

TEST(Qv910PartError, Codes) {
  // The combined words fix the ranking: 0x21 gives -220 because 0x1 beats 0x20, and 0x22 gives
  // -217 because 0x20 beats 0x2. A word with none of the known bits, such as 0x40, gives 0.
  const struct {
    uint32_t word;
    int32_t code;
  } cases[] = {{0x1, -220}, {0x10, -220}, {0x21, -220}, {0x20, -217}, {0x22, -217},
               {0x2, -607}, {0x4, -607},  {0x8, -607},  {0x40, 0},    {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(QV910PartErrorCode(c.word), c.code) << c.word;
}

TEST(Qv910ConvertKWStatus, EveryRowAndTheRest) {
  testing_support::ParamStateReset reset;
  const struct {
    int32_t library, api;
  } cases[] = {{-100, -622}, {-101, -615}, {-102, -553}, {-103, -104}, {-104, -634}, {-105, -100}, {-110, -235},
               {-111, -235}, {-112, -235}, {-1, -615},   {-2, -213},   {0, -213},    {-106, -213}, {5, -213}};
  for (const auto& c : cases) {
    // A new capture for each row, so a line logged for an earlier code cannot satisfy this one.
    testing_support::SinkCapture sink;
    EXPECT_EQ(funcQV9ConvertKWStatus(c.library), c.api) << c.library;
    // No listed code translates to -213, so that value alone marks the fallback and selects the
    // expected log tag. For -100 the line is "funcQV9ConvertKWStatus#0: iStatus = -100, iReturn =
    // -622".
    const bool found = c.api != -213;
    const std::string line = std::string(found ? "funcQV9ConvertKWStatus#0" : "funcQV9ConvertKWStatus#1") +
                             ": iStatus = " + std::to_string(c.library) + ", iReturn = " + std::to_string(c.api);
    EXPECT_TRUE(sink.Contains(line)) << line;
  }
}

TEST_F(Qv910Status, ClearStatusClearsTheNamedDocumentsByTheirLowBytes) {
  // All ids are above 0xFF while QV9ClearErrors takes an 8-bit id, so 0x1A5 must arrive as 0xA5.
  // The non-zero general error is what brings in the fourth clear, for the last document in the
  // track.
  const Rec rec = Ready().front(0x1A5, 0x1).rear(0x2B6, 0x2).micr(0x3C7, 0x4).last(0x1D8).gerr(0x20);
  QV9DeviceRecord device{};
  std::memcpy(device.bytes, rec.b, 44);
  uint32_t flag = 0;
  int32_t error2 = 0;
  EXPECT_EQ(QV9ClearStatus(&flag, &device, &error2), 0);  // the scanner's own status afterwards
  std::vector<std::vector<int64_t>> clears;
  for (const sim::CallRecord& c : sim::CallLog())
    if (c.name == "QV9ClearErrors") clears.push_back(c.args);
  // The order counts too: front, rear, micr, then the last document in the track.
  EXPECT_EQ(clears, (std::vector<std::vector<int64_t>>{{0xA5, 1}, {0xB6, 1}, {0xC7, 1}, {0xD8, 1}}));
  // The status is read after the clears, so the caller gets the state they left behind.
  EXPECT_EQ(sim::CallLog().back().name, "QV9GetStat");
  // Words that are 0 and no general error: nothing to clear.
  sim::ClearCallLog();
  std::memcpy(device.bytes, Ready().b, 44);
  EXPECT_EQ(QV9ClearStatus(&flag, &device, &error2), 0);
  EXPECT_EQ(Count("QV9ClearErrors"), 0);
  EXPECT_EQ(QV9ClearStatus(nullptr, &device, &error2), -102);
}

TEST_F(Qv910Status, StatusCheckInItsOrder) {
  const struct {
    const char* what;
    Rec rec;
    int32_t transport;
    int32_t want;
  } cases[] = {
      {"nothing", Ready(), 0, 0},
      {"feeder, check transport", Ready().sens(kFeeder), 0, 1},
      {"feeder, card transport", Ready().sens(kFeeder), 1, 0},
      {"card, card transport", Ready().sens(kCard), 1, 1},
      {"card, check transport", Ready().sens(kCard), 0, 0},
      {"in transport", Ready().ctl(kInTransport), 1, 1},
      {"sync0", Ready().sens(0x2), 0, 1},
      {"sync1", Ready().sens(0x4), 0, 1},
      {"presync", Ready().sens(0x40), 0, 1},
      {"midtrack", Ready().sens(0x400), 0, 1},
      {"exit alone", Ready().sens(0x200), 0, 0},
  };
  // ctl and sens replace the base value here, so "in transport" has no device-ready bit and still
  // answers 1: this check does not ask for readiness.
  for (const auto& c : cases) {
    SetStored(314, c.transport);
    sim::SetRawStatus(true, kReady, c.rec.b);
    EXPECT_EQ(QV910StatusCheck(), c.want) << c.what;
  }
  // With transport 0 a document at the feeder would answer 1, as in the second row, so the 0 below
  // can come only from the failed read.
  sim::FailCall("QV9GetStat", -100, 1);
  sim::SetRawStatus(true, kReady, Ready().sens(kFeeder).b);
  SetStored(314, 0);
  EXPECT_EQ(QV910StatusCheck(), 0);
}

TEST_F(Qv910Status, PrintCarriageAndUvCapability) {
  sim::SetRawStatus(true, kReady, Ready().b);
  EXPECT_EQ(QV910CheckPrintCarriage(), 1);
  sim::SetRawStatus(true, kReady, Rec().ctl(kDevReady).b);
  EXPECT_EQ(QV910CheckPrintCarriage(), 0);
  // A failed read returns the translated code, -101 becoming -615, so a caller must tell negative
  // results from the answers 0 and 1.
  sim::FailCall("QV9GetStat", -101, 1);
  EXPECT_EQ(QV910CheckPrintCarriage(), -615);
  sim::SetRawStatus(false);
  EXPECT_EQ(QV910GetUVCapable(), 1);
  sim::SetUvCapable(false);
  EXPECT_EQ(QV910GetUVCapable(), 0);
  // Here the library code comes back as it is: -102 stays -102, where the translation table would
  // make it -553.
  sim::FailCall("QV9GetPar_uint32", -102, 1);
  EXPECT_EQ(QV910GetUVCapable(), -102);
}

TEST_F(Qv910Status, StatusCodeOfTheScanner) {
  sim::SetRawStatus(true, kReady, Ready().sens(kHead | kFeeder).b);
  EXPECT_EQ(QV910GetStatusCode(), 1);
  QV910Doc* doc = FindQV910Doc(3);
  ASSERT_NE(doc, nullptr);
  // The second part swaps the record for one with the cover error, which must be both returned and
  // stored in the document.
  sim::SetRawStatus(true, kReady, Ready().gerr(0x80).b);
  EXPECT_EQ(QV910GetStatusCodeDoc(doc), -219);
  EXPECT_EQ(doc->iStatus.load(), -219);
  EXPECT_EQ(QV910GetStatusCodeDoc(nullptr), -102);
}

// The record is read field by field at its offsets.
TEST(Qv9DeviceRecordReader, FieldsAtTheirOffsets) {
  QV9DeviceRecord r{};
  // Byte i holds 0x10 + i, so each value shows where it was read from: docIDImgFRdy is 0x2928
  // because its bytes sit at offsets 24 and 25. A field read one byte off gives a visibly
  // different number.
  for (int i = 0; i < 44; ++i) r.bytes[i] = static_cast<uint8_t>(0x10 + i);
  const QV9DeviceFields d = ReadQV9Device(r);
  EXPECT_EQ(d.sens, 0x13121110u);
  EXPECT_EQ(d.device, 0x17161514u);
  EXPECT_EQ(d.ctl, 0x1B1A1918u);
  EXPECT_EQ(d.nDocsToScan, 0x1D1C);
  // This field and the next are single bytes, at offsets 14 and 15.
  EXPECT_EQ(d.NextDocIdToScan, 0x1E);
  EXPECT_EQ(d.docQtyInTrack, 0x1F);
  EXPECT_EQ(d.docIDLastInTrack, 0x2120);
  EXPECT_EQ(d.docIdDone, 0x2322);
  EXPECT_EQ(d.gErrBits, 0x27262524u);
  EXPECT_EQ(d.docIDImgFRdy, 0x2928);
  EXPECT_EQ(d.ImgF_errorBits, 0x2D2C2B2Au);
  EXPECT_EQ(d.docIDImgRRdy, 0x2F2E);
  EXPECT_EQ(d.ImgR_errorBits, 0x33323130u);
  EXPECT_EQ(d.docIDMicrRdy, 0x3534);
  EXPECT_EQ(d.micr_errorBits, 0x39383736u);
  EXPECT_EQ(d.docIDWaitPrtData, 0x3B3A);
  // The bytes FE FF make 0xFFFE, which is -2 as a signed 16-bit value. The pattern above never
  // sets a top bit, so it could not show the sign.
  r.bytes[16] = 0xFE;
  r.bytes[17] = 0xFF;
  EXPECT_EQ(ReadQV9Device(r).docIDLastInTrack, -2);  // signed
}

}  // namespace
}  // namespace vexa
