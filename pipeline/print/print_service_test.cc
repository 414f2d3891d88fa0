/*
 * Drives the print service against a simulated device and compares what arrives with what was
 * asked: rows, offsets, flags and counter numbers. On models such as 610 and 840 setting a batch
 * format sends the first text at once, and BatchPrintString sends the following ones. On 3600 and
 * 910 setting it sends nothing, and an image goes out when BatchPrintStringEx names a document id.
 * The simulator's call log and image queue show the result, while 910 requests go to a recorder
 * that the fixture hooks in. The service keeps its format, counter and id ring between calls, so
 * the fixture clears them around each test.
 */
#include "pipeline/print/print_service.h"

#include <gtest/gtest.h>

#include <mutex>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/param_rules.h"
#include "core/testing/test_support.h"
#include "device/qv6/qv610_pending.h"
#include "device/qv6/qv6_test_fixture.h"
#include "image/bitmap/dib.h"
#include "image/memory_name.h"
#include "pipeline/endorse/endorse.h"
#include "sim/qv6/qv6sim.h"
#include "vexa/endorse.h"

namespace vexa {
namespace {

using testing_qv6::Qv6Backend;

// The rows (bottom-up, padded) of a printer-font text as the service
// renders it for a 16-row head.
std::vector<uint8_t> Rendered(int32_t type, const char* text) {
  // Start, text and end must run in this order for one type, since the end call hands over the
  // finished bitmap. The handle then belongs to this function, which locks it for the copy and
  // frees it.
  EXPECT_EQ(CheckEndorsementStart(type, 1216), 1);
  EXPECT_EQ(CheckEndorsementStaticText(type, 12, text), 1);
  platform::HGLOBAL h = CheckEndorsementEndhDIB(type);
  EXPECT_NE(h, nullptr);
  const void* p = platform::GlobalLock(h);
  const uint8_t* rows = DibBits(p);
  // The copy covers the padding as well, so comparisons are byte for byte: 1216 dots make 152
  // bytes a row, and 16 rows make 2,432 bytes.
  std::vector<uint8_t> out(rows, rows + DibStride(DibWidth(p), 1) * DibHeight(p));
  platform::GlobalUnlock(h);
  platform::GlobalFree(h);
  return out;
}

// The offset argument of the last call of an ordinal.
int64_t LastOffset(int32_t ordinal, size_t index) {
  // Reading the log forward lets the latest match win. The result stays -1 when the ordinal was
  // not called or its calls had too few arguments, so a missing call fails the caller's
  // comparison.
  int64_t v = -1;
  for (const auto& c : sim::qv6::CallLog())
    if (c.ordinal == ordinal && c.args.size() > index) v = c.args[index];
  return v;
}

// Counts over the whole log, so a test that wants the calls of one step clears the log just before
// it.
int CallCount(int32_t ordinal) {
  int n = 0;
  for (int32_t o : sim::qv6::CallOrdinals()) n += o == ordinal;
  return n;
}

// The QV910 print requests, as the back end would receive them.
struct QV910Request {
  int32_t docId, width, height, offsetX, offsetY;
  uint32_t flags;
  // Stays empty when the request has no bits or a side outside 1 to 4096.
  std::vector<uint8_t> rows;
};
// Guards the list below: the recorder, the reader and SetUp all take it before they touch the
// list.
std::mutex g_qv910_mu;
std::vector<QV910Request> g_qv910_requests;

// Stands in for the device call. It copies the rows, because the pointer is only known to be good
// during the call, and returns 1, which a test then expects back from BatchPrintStringEx.
int32_t RecordQV910(int32_t, int32_t doc_id, const uint8_t* bits, int32_t width, int32_t height, int32_t offset_x,
                    int32_t offset_y, uint32_t flags) {
  QV910Request c{doc_id, width, height, offset_x, offset_y, flags, {}};
  if (bits && width > 0 && height > 0 && width <= 4096 && height <= 4096)
    c.rows.assign(bits, bits + static_cast<size_t>((width + 31) / 32 * 4) * height);
  std::lock_guard<std::mutex> g(g_qv910_mu);
  g_qv910_requests.push_back(std::move(c));
  return 1;
}
// Returns a copy made under the lock, so the caller can go through it while further requests are
// recorded.
std::vector<QV910Request> QV910PrintCallsForTest() {
  std::lock_guard<std::mutex> g(g_qv910_mu);
  return g_qv910_requests;
}

// Wraps the device fixture with an empty print state and the 910 recorder. TearDown undoes the
// steps of SetUp in reverse: the hook goes first, the base fixture last.
class PrintService : public Qv6Backend {
 protected:
  void SetUp() override {
    Qv6Backend::SetUp();
    BatchPrintClearForTest();
    {
      std::lock_guard<std::mutex> g(g_qv910_mu);
      g_qv910_requests.clear();
    }
    SetQV910PrintCallForTest(&RecordQV910);
  }
  void TearDown() override {
    SetQV910PrintCallForTest(nullptr);
    BatchPrintClearForTest();
    Qv6Backend::TearDown();
  }
  // The counters of the next n endorsements the back end asks for.
  std::vector<int32_t> Next(int32_t model, int n) {
    // Reads the counter after each print. For 3600 a request with a fresh id (20, 21, ...) comes
    // before each reading; elsewhere the first reading needs no request. With start 3, limit 5 and
    // wrap value 1, four readings on 610 take three requests and give 3, 4, 1, 2.
    std::vector<int32_t> out;
    for (int i = 0; i < n; ++i) {
      if (model == 3600) {
        EXPECT_GT(BatchPrintStringEx(1, 20 + i), 0);
      } else if (i > 0) {
        EXPECT_GT(BatchPrintString(1), 0);  // the first went out with the format
      }
      out.push_back(GetLastBatchCounter());
    }
    return out;
  }
};

TEST_F(PrintService, CounterFormatStepAndWrapByModel) {
  // The limit itself is not printed: counting up from 3 with limit 5, the number after 4 is the
  // wrap value 1. Counting down works alike: from 2 with limit 0, the number after 1 is 100.
  struct Case {
    int32_t model;
    int32_t counter, step, wrap_limit, wrap_value;
    std::vector<int32_t> want;
  } cases[] = {
      {610, 1, 1, 0, 0, {1, 2, 3}},      {840, 1, 1, 0, 0, {1, 2, 3}},      {3600, 1, 1, 0, 0, {1, 2, 3}},
      {610, 3, 1, 5, 1, {3, 4, 1, 2}},   {840, 3, 1, 5, 1, {3, 4, 1, 2}},   {3600, 3, 1, 5, 1, {3, 4, 1, 2}},
      {610, 2, -1, 0, 100, {2, 1, 100}}, {3600, 2, -1, 0, 100, {2, 1, 100}},
  };
  for (const Case& c : cases) {
    Open(c.model);
    BatchPrintClearForTest();
    SetBatchCounterWrap(c.wrap_limit, c.wrap_value);
    const int32_t r = OVXBatchPrintString("%04d", 0, 0, c.counter, c.step);
    // Both outcomes are good here: 0 on 3600, where nothing has been sent yet, and a positive
    // result where the first text went out.
    EXPECT_GE(r, 0) << c.model;
    EXPECT_EQ(Next(c.model, static_cast<int>(c.want.size())), c.want) << c.model;
    EXPECT_EQ(BatchPrintActive(), 1);
  }
  // What the device got is the printer-font rendering of the text.
  Open(610);
  BatchPrintClearForTest();
  ASSERT_GT(OVXBatchPrintString("%04d", 0, 0, 1, 1), 0);
  // The format call has already sent 0001 and this request sends 0002. The image read back below
  // is 0002, the latest one.
  ASSERT_GT(BatchPrintString(1), 0);
  sim::qv6::PrintedImage p;
  ASSERT_TRUE(sim::qv6::NextPrint(&p));
  EXPECT_EQ(p.width, 1216);
  EXPECT_EQ(p.height, 16);
  EXPECT_EQ(p.rows, Rendered(610, "0002"));
  Open(3600);
  BatchPrintClearForTest();
  ASSERT_EQ(OVXBatchPrintString("No %04d", 0, 0, 7, 1), 0);
  EXPECT_FALSE(sim::qv6::NextPrint(nullptr));  // nothing until an id asks
  ASSERT_GT(BatchPrintStringEx(1, 9), 0);
  ASSERT_TRUE(sim::qv6::PrintForId(9, &p));
  EXPECT_EQ(p.rows, Rendered(3600, "No 0007"));
}

TEST_F(PrintService, OffsetByModelAndTheEmptyText) {
  // A batch offset of 35 arrives as 35 + 200 = 235 on 610 and 630 but unchanged on 840 and 15.
  struct Case {
    int32_t model, offset;
  } cases[] = {{610, 235}, {630, 235}, {840, 35}, {15, 35}};
  for (const Case& c : cases) {
    Open(c.model);
    BatchPrintClearForTest();
    ASSERT_GT(OVXBatchPrintString("%d", 35, 3, 1, 1), 0) << c.model;
    EXPECT_EQ(LastOffset(19, 2), c.offset) << c.model;
    EXPECT_EQ(LastOffset(19, 3), 3) << c.model;  // the flags byte
  }
  Open(3600);
  BatchPrintClearForTest();
  ASSERT_EQ(OVXBatchPrintString("%d", 35, 0, 1, 1), 0);
  ASSERT_GT(BatchPrintStringEx(1, 4), 0);
  // Here the offset travels with the request for the id, as argument 3 of call 59, and nothing is
  // added to it.
  EXPECT_EQ(LastOffset(59, 3), 35);
  // A fixed text: offset + 200 on every model; an empty text sends nothing.
  Open(840);
  sim::qv6::ClearCallLog();
  // The log was cleared just above, so the zero count below speaks for this call alone.
  EXPECT_EQ(funcQV610SetPrintText("", 10, 0), 0);
  EXPECT_EQ(CallCount(19) + CallCount(20), 0);
  EXPECT_GT(funcQV610SetPrintText("PAID", 10, 0), 0);
  EXPECT_EQ(LastOffset(19, 2), 210);
  // The call passed 0 as its last argument, yet the flags byte arrives as 1. The batch path above
  // delivered its 3 unchanged.
  EXPECT_EQ(LastOffset(19, 3), 1);
  sim::qv6::PrintedImage p;
  ASSERT_TRUE(sim::qv6::NextPrint(&p));
  // The reference is drawn for type 630 although 840 is open: both are expected to give the same
  // rows.
  EXPECT_EQ(p.rows, Rendered(630, "PAID"));
  EXPECT_EQ(funcQV610SetPrintText(nullptr, 10, 0), 0);  // clears
  EXPECT_FALSE(sim::qv6::NextPrint(nullptr));
  EXPECT_EQ(BatchPrintActive(), 0);
}

TEST_F(PrintService, RingNumbersAgainByIdOrTheSavedDefault) {
  Open(3600);
  // The ids 10, 11 and 12 will take the numbers 41, 42 and 43, which leaves 44 as the next one.
  // The save comes before them and therefore holds 41.
  ASSERT_EQ(OVXBatchPrintString("%d", 0, 0, 41, 1), 0);
  EXPECT_EQ(BatchCounterSave(), 41);
  for (int32_t id : {10, 11, 12}) ASSERT_GT(BatchPrintStringEx(1, id), 0);
  EXPECT_EQ(BatchCounterAdjust(0, 99), 44);  // unknown `how` changes nothing
  EXPECT_EQ(BatchPrintStringExReset(11), 1);
  EXPECT_EQ(BatchCounterAdjust(0, 0), 42);  // the number printed on 11
  // 1024 marks an empty slot. Ids are kept in 8 bits, so no real id can equal it.
  for (int32_t id : BatchPrintSnapshotForTest().ringIds) EXPECT_EQ(id, 1024);
  EXPECT_EQ(BatchPrintStringExReset(12), 0);  // the ring was emptied
  EXPECT_EQ(BatchCounterAdjust(0, 0), 41);    // the saved default
  // Slots follow the previous id; ids wrap at 8 bits.
  for (int32_t id = 254; id < 258; ++id) ASSERT_GT(BatchPrintStringEx(1, id), 0);
  // The four requests started again from 41, so 254 has 41, 255 has 42, 256 (kept as 0) has 43 and
  // 257 (kept as 1) has 44.
  const BatchPrintSnapshot s = BatchPrintSnapshotForTest();
  EXPECT_EQ(s.ringIds[1], 254);
  EXPECT_EQ(s.ringIds[2], 255);
  EXPECT_EQ(s.ringIds[3], 0);
  EXPECT_EQ(s.ringIds[4], 1);
  // 256 is cut to 8 bits for the lookup too, so it finds slot id 0 and brings back its number, 43.
  EXPECT_EQ(BatchPrintStringExReset(256), 1);
  EXPECT_EQ(BatchCounterAdjust(0, 0), 43);
  // The first argument picks the change and the result is the new counter: 1 sets 7, 2 adds 3 for
  // 10, 3 takes off 4 for 6, 4 goes up one to 7 and 5 goes down one to 6.
  EXPECT_EQ(BatchCounterAdjust(1, 7), 7);
  EXPECT_EQ(BatchCounterAdjust(2, 3), 10);
  EXPECT_EQ(BatchCounterAdjust(3, 4), 6);
  EXPECT_EQ(BatchCounterAdjust(4, 0), 7);
  EXPECT_EQ(BatchCounterAdjust(5, 0), 6);
  // The test hooks read the same state.
  BatchPrintResetForTest(1);
  ASSERT_GT(BatchPrintStringEx(1, 5), 0);
  const auto requests = BatchPrintRequestsForTest();
  // Seven requests were made before the reset, so a single entry shows that the reset empties the
  // record. The format outlives it, or id 5 would have got no print.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].docId, 5);
  EXPECT_EQ(requests[0].counter, 1);
  EXPECT_EQ(BatchCounterAdjust(0, 0), 2);
}

TEST_F(PrintService, FormatsOutsideTheCounterRuleAreRefused) {
  Open(610);
  // A good format goes in first, so that each refusal below can be shown to leave it in force.
  ASSERT_GT(OVXBatchPrintString("Keep %d", 0, 0, 1, 1), 0);
  // Each of these fails to hold exactly one complete decimal field: two fields, a % that is cut
  // short, or another conversion letter. Both the printer-font and the system-font call refuse
  // them with the same code.
  for (const char* f : {"%d %d", "No %", "No %06", "%5x", "%s", "100%"}) {
    EXPECT_EQ(OVXBatchPrintString(f, 0, 0, 1, 1), -102) << f;
    EXPECT_EQ(OVXBatchPrintBMP(f, 0, 0, 1, 1, 24, 0, 0, 0, 0, "DejaVu Sans"), -102) << f;
    EXPECT_STREQ(BatchPrintSnapshotForTest().format, "Keep %d");
    EXPECT_EQ(BatchPrintSnapshotForTest().mode, 1);
  }
  EXPECT_EQ(OVXBatchPrintString("", 0, 0, 1, 1), 0);  // clears
  EXPECT_EQ(BatchPrintSnapshotForTest().mode, 0);
  // With no format set a request is not an error; it returns 0 and sends nothing.
  EXPECT_EQ(BatchPrintString(1), 0);
}

TEST_F(PrintService, SystemFontBatchAndDoubleWidth) {
  Open(610);
  ASSERT_GT(OVXBatchPrintBMP("No %d", 0, 0, 5, 1, -14, 4, 1, 1, 0, "DejaVu Sans"), 0);
  // The mode tells which font draws the batch: 2 for the system font, 1 for the printer font, 0
  // when no batch is set.
  EXPECT_EQ(BatchPrintSnapshotForTest().mode, 2);
  sim::qv6::PrintedImage p;
  ASSERT_TRUE(sim::qv6::NextPrint(&p));
  EXPECT_EQ(p.width, 1216);  // 1200 raised to a multiple of 32
  // The exact shapes depend on the installed font, so only the number of set dots is checked.
  int ink = 0;
  for (uint8_t d : p.dots) ink += d;
  EXPECT_GT(ink, 30);
  // Only the tenth argument differs from the call above. The counter starts at 5 again, so both
  // images show the same text and their ink can be compared.
  ASSERT_GT(OVXBatchPrintBMP("No %d", 0, 0, 5, 1, -14, 4, 1, 1, 4660, "DejaVu Sans"), 0);
  sim::qv6::PrintedImage wide;
  ASSERT_TRUE(sim::qv6::NextPrint(&wide));
  int wide_ink = 0;
  for (uint8_t d : wide.dots) wide_ink += d;
  // The allowance is a quarter of the single ink: with 40 dots before, 70 to 90 pass.
  EXPECT_NEAR(wide_ink, 2 * ink, ink / 4);
  // An empty face name uses the printer font.
  ASSERT_GT(OVXBatchPrintBMP("No %d", 0, 0, 5, 1, -14, 4, 1, 1, 0, ""), 0);
  EXPECT_EQ(BatchPrintSnapshotForTest().mode, 1);
}

// A 1-bit BMP file image of w x h with the given header size (40 or 12).
std::vector<uint8_t> Bmp(int32_t w, int32_t h, int header, uint8_t fill) {
  const size_t stride = static_cast<size_t>((w + 31) / 32 * 4);
  // Two colours take 4 bytes each after the 40-byte header but 3 bytes each after the 12-byte one.
  const size_t palette = header == 40 ? 8 : 6;
  const size_t info = header == 40 ? 40 : 12;
  // The size uses the absolute height, so a file with a negative height still carries all its
  // rows. Everything gets the fill first, then the headers and palette are zeroed, which leaves
  // the fill in the rows only.
  std::vector<uint8_t> b(14 + info + palette + stride * std::abs(h), fill);
  auto put = [&](size_t at, uint32_t v, int n) {
    // Lowest byte first, as BMP stores numbers. A height of -16 thus goes out in its 32-bit two's
    // complement form.
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  std::memset(b.data(), 0, 14 + info + palette);
  b[0] = 'B';
  b[1] = 'M';
  put(2, static_cast<uint32_t>(b.size()), 4);
  put(10, static_cast<uint32_t>(14 + info + palette), 4);
  put(14, header, 4);
  if (header == 40) {
    put(18, w, 4);
    put(22, h, 4);
    put(26, 1, 2);
    put(28, 1, 2);
  } else {
    put(18, w, 2);
    put(20, h, 2);
    put(22, 1, 2);
    put(24, 1, 2);
  }
  return b;
}

TEST_F(PrintService, FixedBitmapFromFilesAndMemory) {
  testing_support::TempDirEnv tmp;
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = tmp.path() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  };
  Open(610);
  for (int header : {40, 12}) {
    const std::vector<uint8_t> bmp = Bmp(300, 16, header, 0x0F);
    const std::string path = write("logo.bmp", bmp);
    ASSERT_GT(funcQV610SetPrintBitmap(path.c_str(), 5, 0), 0) << header;
    sim::qv6::PrintedImage p;
    ASSERT_TRUE(sim::qv6::NextPrint(&p));
    EXPECT_EQ(p.width, 300);
    EXPECT_EQ(p.height, 16);
    EXPECT_EQ(p.offset, 205);
    EXPECT_EQ(p.flags, 1);
    // A 300-dot row takes 40 bytes, so the last 640 bytes of the file are its 16 rows. They must
    // arrive untouched, and the width stays 300 instead of being raised as for text.
    EXPECT_EQ(p.rows, std::vector<uint8_t>(bmp.end() - 40 * 16, bmp.end()));
    // The name carries the address of the vector's bytes, so the vector has to stay alive and
    // unmoved during the call.
    ASSERT_GT(funcQV610SetPrintBitmap(FormatMemoryName(bmp.data()).c_str(), 5, 0), 0);
    ASSERT_TRUE(sim::qv6::NextPrint(&p));
    EXPECT_EQ(p.width, 300);
  }
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t result;
  } cases[] = {
      {{'X', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -120},
      {{}, -107},
      {Bmp(1216, 430, 40, 0), 1},     // 65,422 bytes: read whole
      {Bmp(1216, 460, 40, 0), -120},  // 69,982 bytes: cut at 65,535, rows outside
      {Bmp(0, 16, 40, 0), -120},
      {Bmp(300, -16, 40, 0), -120},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = write("case.bmp", cases[i].bytes);
    const int32_t r = funcQV610SetPrintBitmap(path.c_str(), 0, 0);
    // A success returns some positive value that is not fixed here, so only its sign is checked; a
    // refusal must match its code exactly.
    if (cases[i].result > 0)
      EXPECT_GT(r, 0) << i;
    else
      EXPECT_EQ(r, cases[i].result) << i;
  }
  std::vector<uint8_t> eight = Bmp(64, 16, 40, 0);
  // Offset 28 holds the bits per pixel, so this turns a good 1-bit file into one that claims 8
  // bits.
  eight[28] = 8;
  EXPECT_EQ(funcQV610SetPrintBitmap(write("eight.bmp", eight).c_str(), 0, 0), -120);
  // A file that is absent gives -120, unlike the empty file in the table, which gives -107.
  EXPECT_EQ(funcQV610SetPrintBitmap((tmp.path() + "/missing.bmp").c_str(), 0, 0), -120);
  EXPECT_EQ(funcQV610SetPrintBitmap("MD:0", 0, 0), -120);
  // A name is cut at its first blank.
  const std::string path = write("logo.bmp", Bmp(64, 16, 40, 0));
  // This works only while the temporary folder's own path has no blank, since the cut would fall
  // there.
  EXPECT_GT(funcQV610SetPrintBitmap((path + " trailing words").c_str(), 0, 0), 0);
  EXPECT_EQ(funcQV610SetPrintBitmap("", 0, 0), 0);  // clears
  EXPECT_FALSE(sim::qv6::NextPrint(nullptr));
}

TEST_F(PrintService, RefusalsGiveTheMappedLastError) {
  Open(610);
  const int32_t code = QV6_ERR_BAD_ARGUMENT;
  // Call 19 carries both the fixed text and the batch text, so this one failure reaches both
  // requests below.
  sim::qv6::FailCall(19, code);
  EXPECT_EQ(funcQV610SetPrintText("PAID", 0, 0), funcQV6ConvertKWStatus(code));
  EXPECT_EQ(OVXBatchPrintString("%d", 0, 0, 1, 1), funcQV6ConvertKWStatus(code));
  sim::qv6::ClearFailures();
  EXPECT_GT(BatchPrintString(1), 0);  // the settings stayed: the next request tries again
  // The refused send had already used number 1, so the repeated request carries 2.
  EXPECT_EQ(GetLastBatchCounter(), 2);
}

TEST_F(PrintService, QV910PrintsPerIdAndClearsWithoutTheFirstGenerationLibrary) {
  Close();  // no first-generation library open
  // No device is open to name its model, so this stored 910 is what leads the service to the
  // recorder.
  SetStored(167, 910);
  EXPECT_EQ(OVXBatchPrintString("%03d", 0, 2, 7, 1), 0);
  EXPECT_TRUE(QV910PrintCallsForTest().empty());
  // The 1 is the recorder's own return value, passed back to the caller.
  EXPECT_EQ(BatchPrintStringEx(1, 5), 1);
  const auto calls = QV910PrintCallsForTest();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].docId, 5);
  EXPECT_EQ(calls[0].width, 1216);
  EXPECT_EQ(calls[0].height, 16);
  EXPECT_EQ(calls[0].offsetX, 0);
  EXPECT_EQ(calls[0].flags, 2u);
  EXPECT_EQ(calls[0].rows, Rendered(910, "007"));
  EXPECT_EQ(OVXBatchPrintString("", 0, 0, 0, 0), 0);  // nothing needed sending
  EXPECT_EQ(OVXBatchPrintBMP("", 0, 0, 0, 0, 24, 0, 0, 0, 0, ""), 0);
}

TEST_F(PrintService, NoPrintHeadTypeSendsNothing) {
  Open(655);
  // The replaced call reports a serial number from which PrintHeadLines gets 2 for this model.
  // Printing is then refused with -701 before the device hears of it.
  GetParamDeviceCalls().QV610GetScannerSerialNumber = [](char* serial, int32_t*, int32_t*) -> int32_t {
    std::snprintf(serial, 32, "AB2X1");
    return 610;
  };
  ASSERT_EQ(PrintHeadLines(655), 2);
  sim::qv6::ClearCallLog();
  EXPECT_EQ(OVXBatchPrintString("%d", 0, 0, 1, 1), -701);
  EXPECT_EQ(CallCount(19) + CallCount(69), 0);
  // The call table is shared with other tests, so the defaults go back in.
  GetParamDeviceCalls() = DefaultParamDeviceCalls();
}

TEST_F(PrintService, MultiLineHeadGetsThePackedDib) {
  sim::qv6::SetSerialNumber("AB3X00417");  // a three-line head
  Open(640);
  // Drops what was identified earlier, so that the line count comes from the serial number set
  // above. The same call at the end keeps this head from reaching later tests.
  ResetParamIdentification();
  ASSERT_EQ(PrintHeadLines(640), 3);
  ASSERT_GT(OVXBatchPrintString("No %d", 7, 0, 12, 1), 0);
  sim::qv6::PrintedImage p;
  ASSERT_TRUE(sim::qv6::NextPrint(&p));
  EXPECT_EQ(p.ordinal, 69);
  EXPECT_EQ(p.width, 1216);
  // The image is 160 rows high, not 16, and goes through call 69 instead of 19. The offset still
  // gets its 200: 7 becomes 207.
  EXPECT_EQ(p.height, 160);
  EXPECT_EQ(p.offset, 207);
  // The big printer font: ink in the first line of 40 rows only.
  int first = 0, rest = 0;
  // The dots lie row by row, so row r and column c are at r * 1216 + c. Of the four bands of 40
  // rows only the first may hold ink.
  for (int32_t r = 0; r < p.height; ++r)
    for (int32_t c = 0; c < p.width; ++c) (r < 40 ? first : rest) += p.dots[static_cast<size_t>(r) * p.width + c];
  EXPECT_GT(first, 200);
  EXPECT_EQ(rest, 0);
  EXPECT_EQ(OVXBatchPrintString("", 0, 0, 0, 0), 0);  // cleared through the same call
  EXPECT_FALSE(sim::qv6::NextPrint(nullptr));
  ResetParamIdentification();
}

TEST_F(PrintService, TwoThreadsGetDistinctCounters) {
  Open(3600);
  ASSERT_EQ(OVXBatchPrintString("%d", 0, 0, 1, 1), 0);
  std::vector<int32_t> results[2];
  auto run = [&](int t) {
    // Each thread appends to its own list, so the lists need no lock. The ids of the two threads
    // overlap (thread 1 at i = 156 uses 256 & 255 = 0), so the requests are told apart by counter,
    // not by id.
    for (int i = 0; i < 1000; ++i) results[t].push_back(BatchPrintStringEx(1, (t * 100 + i) & 0xFF));
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  for (const auto& r : results)
    for (int32_t v : r) ASSERT_GT(v, 0);  // never -702: no request met an open bitmap
  std::set<int32_t> counters;
  for (const BatchPrintRequest& q : BatchPrintRequestsForTest()) counters.insert(q.counter);
  // Two threads with 1,000 requests each. The set drops duplicates, so two requests sharing a
  // number would leave fewer than 2,000.
  EXPECT_EQ(counters.size(), 2000u);
}

// A virtual endorsement's ink-saving pattern never reaches a batch print
// drawn at the same time, nor the other way round.
TEST_F(PrintService, PatternOfAVirtualEndorsementStaysWithIt) {
  Open(610);
  // The text has no counter field, so each print of the batch is identical and can be compared
  // with this first one.
  ASSERT_GT(OVXBatchPrintBMP("BATCH", 0, 0, 1, 1, -14, 0, 1, 1, 0, "DejaVu Sans"), 0);
  sim::qv6::PrintedImage want;
  ASSERT_TRUE(sim::qv6::NextPrint(&want));
  std::vector<uint8_t> image(sizeof(ImageRecord) + 300 * 40, 255);
  *reinterpret_cast<ImageRecord*>(image.data()) = ImageRecord{300, 40, 8, 200};
  // Drawn before any thread starts, so it shows the endorsement without interference.
  std::vector<uint8_t> reference = image;
  ASSERT_EQ(OVXVirtualEndorsement(reinterpret_cast<ImageRecord*>(reference.data()), "No 7", -24, 0, 0, 1, 0, 0, 1, 0,
                                  0, 0, ""),
            0);
  std::atomic<int> bad_prints{0}, bad_images{0};
  std::thread printer([&] {
    for (int i = 0; i < 200; ++i) {
      // The result is not looked at here: a request that sent nothing shows up in the next step as
      // a missing image.
      BatchPrintString(1);
      sim::qv6::PrintedImage got;
      if (!sim::qv6::NextPrint(&got) || got.rows != want.rows) ++bad_prints;
    }
  });
  std::thread drawer([&] {
    for (int i = 0; i < 200; ++i) {
      // The endorsement draws into the image it is given, so each round needs a fresh copy.
      std::vector<uint8_t> im = image;
      OVXVirtualEndorsement(reinterpret_cast<ImageRecord*>(im.data()), "No 7", -24, 0, 0, 1, 0, 0, 1, 0, 0, 0, "");
      if (im != reference) ++bad_images;
    }
  });
  printer.join();
  drawer.join();
  EXPECT_EQ(bad_prints.load(), 0);
  EXPECT_EQ(bad_images.load(), 0);
}

TEST(PrintBmpParse, RowsMustLieInsideTheBytes) {
  std::vector<uint8_t> b = Bmp(64, 16, 40, 0);
  PrintBmp out;
  EXPECT_EQ(ParsePrintBmp(b.data(), b.size(), &out), 0);
  // The rows start after 14 + 40 + 8 = 62 bytes. With 16 rows of 8 bytes the file has 190, so one
  // byte less already cuts the last row, and 20 bytes do not even hold the header.
  EXPECT_EQ(out.pixels, 62u);
  EXPECT_EQ(ParsePrintBmp(b.data(), b.size() - 1, &out), -120);
  EXPECT_EQ(ParsePrintBmp(b.data(), 20, &out), -120);
  b[14] = 64;  // an unknown header
  EXPECT_EQ(ParsePrintBmp(b.data(), b.size(), &out), -120);
}

}  // namespace
}  // namespace vexa
