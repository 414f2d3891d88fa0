// The front checks with scripted optical readers and special-document
// tables: the 180-degree turn, the code-line change check, the limits of
// "UpsideDownOverride", the reject entries, the KW override, the
// upside-down and swapped-sides checks, the CMC7 first line and the
// virtual endorsements.
#include "pipeline/front_orient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/param_tables.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "pipeline/memory/scan_memory.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

// A record with its rows in one buffer.
struct Image {
  // Eight header bytes followed by the rows; resizing it invalidates a pointer obtained from
  // record().
  std::vector<uint8_t> bytes;
  ImageRecord* record() { return reinterpret_cast<ImageRecord*>(bytes.data()); }
  std::vector<uint8_t> rows() const { return {bytes.begin() + 8, bytes.end()}; }
};
Image MakeImage(int16_t w, int16_t h, int16_t bits, std::vector<uint8_t> rows) {
  Image im;
  // Sized before record() is called, because the resize may move the bytes that pointer refers to.
  im.bytes.resize(8 + rows.size());
  ImageRecord* r = im.record();
  r->width = w;
  r->height = h;
  r->bits = bits;
  r->resolution = 200;
  std::memcpy(im.bytes.data() + 8, rows.data(), rows.size());
  return im;
}

// Distinct pixel values show both where a pixel went and whether the bytes or nibbles inside it
// kept their order. The 1-bit case fixes that an unhandled depth returns false and leaves the rows
// alone.
TEST(ImageRotate180, TurnsByDepth) {
  struct Case {
    const char* what;
    int16_t w, h, bits;
    std::vector<uint8_t> in, out;
    bool turned;
  } cases[] = {
      {"8-bit 3 x 2", 3, 2, 8, {1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}, true},
      {"24-bit keeps byte order", 2, 1, 24, {1, 2, 3, 4, 5, 6}, {4, 5, 6, 1, 2, 3}, true},
      // Pixels a b c / d e f with the pad nibble 0 at the end of each row.
      {"4-bit odd width", 3, 2, 4, {0xAB, 0xC0, 0xDE, 0xF0}, {0xFE, 0xD0, 0xCB, 0xA0}, true},
      {"4-bit even width", 2, 1, 4, {0x12}, {0x21}, true},
      {"1-bit unchanged", 8, 2, 1, {0x80, 0x01}, {0x80, 0x01}, false},
  };
  for (Case& c : cases) {
    Image im = MakeImage(c.w, c.h, c.bits, c.in);
    EXPECT_EQ(ImageRotate180(im.record()), c.turned) << c.what;
    EXPECT_EQ(im.rows(), c.out) << c.what;
  }
  EXPECT_FALSE(ImageRotate180(nullptr));
}

// 25000 and 2000 put 25 and 2 outside 3..20, so valid falls back to 9. 9090 has a zero error
// digit, giving 5, and a separator digit of 9, giving 0. 20131 reaches the upper bound of 20.
TEST(UpsideDownOverride, DigitsAndTheirRanges) {
  struct Case {
    int32_t value, valid, error, sep, vocr;
  } cases[] = {
      {9500, 9, 5, 0, 0}, {12301, 12, 3, 0, 1}, {25000, 9, 5, 0, 0}, {3020, 3, 5, 2, 0}, {20131, 20, 1, 0, 1},
      {2000, 9, 5, 0, 0}, {9090, 9, 5, 0, 0},
  };
  for (const Case& c : cases) {
    const UpsideDownLimits l = ParseUpsideDownOverride(c.value);
    EXPECT_EQ(l.valid, c.valid) << c.value;
    EXPECT_EQ(l.error, c.error) << c.value;
    EXPECT_EQ(l.sep, c.sep) << c.value;
    EXPECT_EQ(l.vocr, c.vocr) << c.value;
  }
}

// What the scripted neighbours answer and saw.
struct Reading {
  int32_t result = 0;
  std::string text, conf;
};
struct Script {
  std::deque<Reading> upright, turned;
  int upright_reads = 0, turned_reads = 0;
  std::vector<SpecialDocumentEntry> table;
  std::string krm;
  std::vector<int32_t> errors;
  int flag_clears = 0;
  std::vector<int32_t> endorsed;
  int32_t merge_result = 1;
  Reading cmc7;
};
// Global because the fakes are plain functions without captures. SetUp empties it, and several
// loops assign a new Script for each case so that counters and queues do not carry over.
Script g;

// An empty queue answers -1 with empty texts, so a read the case did not script fails instead of
// repeating the last answer. The strings are copied without a bound and have to fit the caller's
// buffers.
void Answer(std::deque<Reading>& q, char* text, char* conf, int32_t* result) {
  Reading r;
  if (!q.empty()) {
    r = q.front();
    q.pop_front();
  } else {
    r.result = -1;
  }
  std::strcpy(text, r.text.c_str());
  std::strcpy(conf, r.conf.c_str());
  *result = r.result;
}
int32_t FakeRead(const ImageRecord*, char* text, char* conf) {
  int32_t r;
  ++g.upright_reads;
  Answer(g.upright, text, conf, &r);
  return r;
}
int32_t FakeReadTurned(const ImageRecord*, char* text, char* conf) {
  int32_t r;
  ++g.turned_reads;
  Answer(g.turned, text, conf, &r);
  return r;
}
// Entries match by their Routing as a plain substring.
int32_t FakeFind(const char* line) {
  // The first match wins, and an empty Routing is skipped because strstr would find it in every
  // line.
  for (size_t i = 0; i < g.table.size(); ++i)
    if (g.table[i].Routing[0] && std::strstr(line, g.table[i].Routing)) return static_cast<int32_t>(i);
  return -1;
}
std::vector<SpecialDocumentEntry> FakeTable() { return g.table; }
void FakeKRM(char* out, size_t room) {
  // strncpy writes no terminator when the text fills the room, hence the explicit one after it.
  std::strncpy(out, g.krm.c_str(), room - 1);
  out[room - 1] = '\0';
}
int32_t FakeClearFlags() { return ++g.flag_clears, 0; }
int32_t FakeError(int32_t code, const char*) {
  g.errors.push_back(code);
  return 0;
}
int32_t FakeEndorse(int32_t side, ImageRecord*) {
  g.endorsed.push_back(side);
  return 0;
}
int32_t FakeCmc7(const ImageRecord*, char* text, char* conf) {
  std::strcpy(text, g.cmc7.text.c_str());
  std::strcpy(conf, g.cmc7.conf.c_str());
  return 0;
}
// Hands back the magnetic line unchanged, so an optical text in szFinalLine proves that the merge
// was bypassed.
int32_t FakeMerge(const char* magnetic, const char*, const char*, char* out) {
  std::strcpy(out, magnetic);
  return g.merge_result;
}

SpecialDocumentEntry Entry(const char* routing, int32_t options) {
  SpecialDocumentEntry e{};
  std::strncpy(e.Routing, routing, sizeof e.Routing - 1);
  e.Options = options;
  return e;
}

constexpr const char* kGoodLine = ":123456789:1234567890<";  // 20 valid cells
// One mark for each of the 22 characters of kGoodLine; a shorter text would make the last cells
// weak.
const std::string kGoodConf(22, '5');

// Puts real scan buffers and parameters behind scripted calls, so the effect of a check is read
// from the state, the pixels and the counters in g. Several tests call SetUp again for each case,
// because a turn, an exchange or a reduction alters the images for the next one.
class FrontChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    g = Script{};
    ResetPipelineStateForTest();
    OVXScanReleaseMemory();
    SetCurrentScannerType(610);
    Model(kQV630);
    ASSERT_EQ(ScanAllocateImageBuffers(8 + 600 * 300, 8 + 600 * 300), 0);
    const ScanBuffers b = ScanGetBuffers();
    // A gray front whose rows run from dark to bright and a bright rear.
    for (auto [r, level] : {std::pair{b.front.image, -1}, std::pair{b.rear.image, 220}}) {
      r->width = 600;
      r->height = 300;
      r->bits = 8;
      r->resolution = 200;
      uint8_t* p = ImageRecordRows(r);
      // The front gets y * 255 / 299, 0 in the top row and 255 in the bottom row, so a half turn
      // shows at a corner; the flat 220 of the rear tells the sides apart.
      for (int y = 0; y < 300; ++y) std::memset(p + y * 600, level < 0 ? y * 255 / 299 : level, 600);
    }
    PipelineState& s = GetPipelineState();
    PipelineCalls& c = s.calls;
    c.ReadOCRMICRImage = &FakeRead;
    c.ReadOCRMICRImageTurned = &FakeReadTurned;
    c.ExpectFind = &FakeFind;
    c.SpecialDocuments = &FakeTable;
    c.KRMLine = &FakeKRM;
    c.ClearMicrVerifyFlags = &FakeClearFlags;
    c.ReportError = &FakeError;
    c.VirtualEndorsement = &FakeEndorse;
    c.Cmc7OcrRead = &FakeCmc7;
    c.MergeMagneticWithOptical = &FakeMerge;
    // The upside-down check requires exactly 1 here, the KW override and the swapped-sides check
    // any value but 0. The CMC7 cases set it to 0.
    Set(2, 1);
    Set(6, 1);
    Set(119, 0);
    Set(170, 0);
    Set(171, 0);
    // Decodes to 9 valid, 5 rejects, 0 separators and no upright read, so a suspicious line goes
    // straight to the turned read.
    Set(243, 9500);
    (void)funcQV810SetString(159, "KW1");
  }
  void TearDown() override {
    ResetPipelineStateForTest();
    OVXScanReleaseMemory();
  }
  static void Set(int32_t id, int32_t value) {
    // Stores into the table entry directly instead of calling VEXASetParam. A failed ASSERT leaves
    // just this helper, and the calling test goes on.
    ParamEntry* e = FindParamEntry(id);
    ASSERT_NE(e, nullptr) << id;
    e->iValue.store(value);
  }
  static void Model(int32_t model) {
    // The checks read the model from parameter 167, so it has to change together with the current
    // model.
    SetCurrentScannerModel(model);
    Set(167, model);
  }
  static void Line(const char* line) { std::strcpy(GetPipelineState().szDeviceLine, line); }
  // The stride is fixed at 600, which holds for the 8-bit images of SetUp but not after the
  // reduction in UseOpticalLineAt600.
  static uint8_t FrontPixel(int x, int y) { return ImageRecordRows(ScanGetBuffers().front.image)[y * 600 + x]; }
  static uint8_t RearPixel(int x, int y) { return ImageRecordRows(ScanGetBuffers().rear.image)[y * 600 + x]; }

  testing_support::ParamStateReset params_;
};

// Blanks inside or at the end are no difference; a changed digit or a surplus cell is. The cases
// with sort mode 6 or another model differ in a digit too, yet must leave the parameter at 0.
TEST_F(FrontChecks, CodeLineCompareOnlyOnTheHN3600AboveSortMode6) {
  struct Case {
    int32_t model, sort;
    const char *final_line, *captured;
    int32_t want;
  } cases[] = {
      {kHN3600, 7, ":123: 45<", ":123:45<", 0}, {kHN3600, 7, ":123:45<", ":124:45<", 1},
      {kHN3600, 7, ":123:45<", ":123: 45<", 0}, {kHN3600, 7, ":123:45<", ":123:45<1", 1},
      {kHN3600, 7, ":123:45< ", ":123:45<", 0}, {kHN3600, 6, ":123:45<", ":124:45<", 0},
      {kQV630, 9, ":123:45<", ":124:45<", 0},   {kHN3600, 7, "", "", 0},
  };
  for (const Case& c : cases) {
    Model(c.model);
    Set(218, c.sort);
    // The comparison raises the parameter and does not lower it, so a leftover 1 would spoil the
    // next case.
    Set(228, 0);
    ScanCodeLineCompare(c.final_line, c.captured);
    EXPECT_EQ(funcQV810GetParam(228), c.want) << c.final_line << " / " << c.captured << " " << c.sort;
  }
}

// Options 0x400 | 0x2000 expect -239, the code of the higher bit. Where "123" and "12" both match,
// table order decides: the first entry's -237 is returned and not the second's -240.
TEST_F(FrontChecks, RejectEntryHighestBitOfTheFirstMatchWins) {
  struct Case {
    std::vector<SpecialDocumentEntry> table;
    int32_t want;
  } cases[] = {
      {{Entry("123", 0x400)}, -236},
      {{Entry("123", 0x800)}, -237},
      {{Entry("123", 0x1000)}, -238},
      {{Entry("123", 0x2000)}, -239},
      {{Entry("123", 0x4000)}, -240},
      {{Entry("123", 0x400 | 0x2000)}, -239},
      {{Entry("123", 0x800), Entry("12", 0x4000)}, -237},
      {{Entry("999", 0x400), Entry("123", 0x4000)}, -240},
      {{Entry("123", 0x100)}, 0},
      {{Entry("999", 0x400)}, 0},
  };
  for (const Case& c : cases) {
    g = Script{};
    g.table = c.table;
    Line(kGoodLine);
    EXPECT_EQ(RejectEntries(GetPipelineState()), c.want);
    // A refusal is reported exactly once, with the code that was returned; other documents report
    // nothing.
    EXPECT_EQ(g.errors, c.want ? std::vector<int32_t>{c.want} : std::vector<int32_t>{});
  }
}

// The full lines of fives match no entry, so the KRM text alone decides there. The last case has
// two complete lines and is read just because its entry has 0x100.
TEST_F(FrontChecks, KWOverrideArmingAndTrigger) {
  const std::string ocr = ":987654321:1234567890<";
  struct Case {
    const char* what;
    const char* method;
    int32_t font, gray_only, options;
    const char* device;
    const char* krm;
    bool read;
  } cases[] = {
      {"armed, short line", "KW1", 1, 0, 0x100, "123@", ":123456789:1234567890<", true},
      {"gray only", "KW1", 1, 1, 0x100, "123@", "", false},
      {"CMC7 font", "KW1", 0, 0, 0x100, "123@", "", false},
      {"other method", "KRM", 1, 0, 0x100, "123@", "", false},
      {"no entry with 0x100", "KW1", 1, 0, 0x20, "123@", "", false},
      {"full line, KRM full", "KW1", 1, 0, 0x100, ":555555555:5555555555<", ":555555555:5555555555<", false},
      {"full line, KRM short", "KW1", 1, 0, 0x100, ":555555555:5555555555<", "5555", true},
      {"full line, KRM reject", "KW1", 1, 0, 0x100, ":555555555:5555555555<", ":55555@555:5555555555<", true},
      {"full line of the entry", "KW1", 1, 0, 0x100, ":123456789:1234567890<", ":123456789:1234567890<", true},
  };
  for (const Case& c : cases) {
    g = Script{};
    // The entry matches the device line "123..." and the optical line "987".
    g.table = {Entry("123", c.options), Entry("987", c.options)};
    g.krm = c.krm;
    // All marks are '5' and the line contains "987", so an armed read finds the second entry and
    // overrides at once, without a retry.
    g.upright.push_back({0, ocr, std::string(ocr.size(), '5')});
    (void)funcQV810SetString(159, c.method);
    Set(2, c.font);
    PipelineState& s = GetPipelineState();
    s.bGrayOnly = c.gray_only;
    s.bMicrOverride = 0;
    s.DocCorrectionFlags = 0;
    Line(c.device);
    OverrideKW(s);
    EXPECT_EQ(g.upright_reads, c.read ? 1 : 0) << c.what;
    EXPECT_EQ(s.bMicrOverride, c.read ? 1 : 0) << c.what;
    EXPECT_EQ(std::string(s.szDeviceLine), c.read ? ocr : std::string(c.device)) << c.what;
    EXPECT_EQ(s.DocCorrectionFlags, c.read ? kCorrectOcrOverride : 0) << c.what;
    EXPECT_EQ(g.flag_clears, c.read ? 1 : 0) << c.what;
  }
}

TEST_F(FrontChecks, KWOverrideRetriesUntilAReadHasNoWeakCell) {
  const std::string good = ":123456789:1234567890<";
  // Twenty-one strong marks and one weak one: the first read is not confident enough, and the
  // entry of the device line "123@" decides whether retries follow.
  const std::string weak_conf = std::string(21, '5') + "1";
  struct Case {
    const char* what;
    int32_t options;
    // After the first read come up to three at the thresholds 144, 128 and 112, then the edge
    // image, five in all. A failed read (-1) does not stop the sequence, but the short "12345"
    // does: it has no weak cell, so r becomes 0 after two reads.
    std::vector<Reading> reads;  // the first read, then the retries
    int want_reads;
    bool overridden;
    std::string want_line;
  } cases[] = {
      {"first retry", 0x120, {{0, good, weak_conf}, {0, good, kGoodConf}}, 2, true, good},
      {"third retry", 0x120, {{0, good, weak_conf}, {-1, "", ""}, {0, good, weak_conf}, {0, good, kGoodConf}}, 4,
       true, good},
      {"edge try", 0x120,
       {{0, good, weak_conf}, {0, good, weak_conf}, {0, good, weak_conf}, {0, good, weak_conf}, {0, good, kGoodConf}},
       5, true, good},
      {"no 0x20", 0x100, {{0, good, weak_conf}}, 1, false, "123@"},
      {"short read ends the retries", 0x120, {{0, good, weak_conf}, {0, "12345", "55555"}}, 2, false, "123@"},
      {"all weak", 0x120,
       {{0, good, weak_conf}, {0, good, weak_conf}, {0, good, weak_conf}, {0, good, weak_conf}, {0, good, weak_conf}},
       5, false, "123@"},
  };
  for (const Case& c : cases) {
    g = Script{};
    g.table = {Entry("123", c.options)};
    g.krm = "";
    for (const Reading& r : c.reads) g.upright.push_back(r);
    PipelineState& s = GetPipelineState();
    s.bMicrOverride = 0;
    s.DocCorrectionFlags = 0;
    Line("123@");
    OverrideKW(s);
    EXPECT_EQ(g.upright_reads, c.want_reads) << c.what;
    EXPECT_EQ(s.bMicrOverride, c.overridden ? 1 : 0) << c.what;
    EXPECT_EQ(std::string(s.szDeviceLine), c.want_line) << c.what;
    // The flag follows the 0x20 bit and not the outcome: it is also expected when all five reads
    // stay weak.
    EXPECT_EQ(s.DocCorrectionFlags, (c.options & 0x20) ? kCorrectOcrOverride : 0) << c.what;
  }
}

// The device line "12345678" has 8 valid cells, below both limits used here, 9 and 12. In the
// first case "555555555511" scores 10 valid and 4 errors, just enough to turn; the five valid
// cells of the poor read meet none of the three conditions.
TEST_F(FrontChecks, UpsideDownTurnsTheImagesWhenTheTurnedReadIsGood) {
  const std::string line12 = "123456789012";
  struct Case {
    const char* what;
    // 9500 ends in 0 and skips the upright read; 12301 ends in 1 and makes it first, where 10 or
    // more valid cells keep the document as it is.
    int32_t param243, options;
    const char* device;
    std::vector<Reading> upright, turned;
    int want_upright, want_turned;
    bool flipped;
  } cases[] = {
      {"8 valid: only the turned read", 9500, 0x400, "12345678", {}, {{0, line12, "555555555511"}}, 0, 1, true},
      {"full line is not suspicious", 9500, 0x400, kGoodLine, {}, {{0, line12, "555555555555"}}, 0, 0, false},
      {"upright read good", 12301, 0x400, "12345678", {{0, line12, std::string(12, '5')}}, {}, 1, 0, false},
      {"upright read weak", 12301, 0x400, "12345678", {{0, "12", "55"}}, {{0, line12, std::string(12, '5')}}, 1, 1,
       true},
      {"turned read failed", 9500, 0x400, "12345678", {}, {{-1, line12, std::string(12, '5')}}, 0, 1, false},
      {"turned read poor", 9500, 0x400, "12345678", {}, {{0, "12345", "55555"}}, 0, 1, false},
      {"no option", 9500, 0, "12345678", {}, {{0, line12, std::string(12, '5')}}, 0, 0, false},
  };
  for (const Case& c : cases) {
    SetUp();
    Set(243, c.param243);
    for (const Reading& r : c.upright) g.upright.push_back(r);
    for (const Reading& r : c.turned) g.turned.push_back(r);
    PipelineState& s = GetPipelineState();
    s.iScanOptions = c.options;
    Line(c.device);
    // A half turn moves pixel (0, 0) to (599, 299), so the 0 of the top row must appear there;
    // without a turn the bottom row still has 255.
    const uint8_t top = FrontPixel(0, 0);
    CheckUpsideDown(s);
    EXPECT_EQ(g.upright_reads, c.want_upright) << c.what;
    EXPECT_EQ(g.turned_reads, c.want_turned) << c.what;
    EXPECT_EQ(s.DocCorrectionFlags, c.flipped ? kCorrectTurned : 0) << c.what;
    EXPECT_EQ(s.bTurnedOrSwapped, c.flipped ? 1 : 0) << c.what;
    EXPECT_EQ(FrontPixel(599, 299), c.flipped ? top : 255) << c.what;
  }
}

TEST_F(FrontChecks, UpsideDownTurnsTheUVImageOnlyInUVMode) {
  for (const int32_t colour : {5, 0}) {
    SetUp();
    Set(119, colour);
    const ScanBuffer uv = ScanAllocateUVBuffer(8 + 4 * 2);
    ASSERT_NE(uv.image, nullptr);
    uv.image->width = 4;
    uv.image->height = 2;
    uv.image->bits = 8;
    // Distinct values, so a half turn brings the last pixel, 8, to the first place.
    const uint8_t rows[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(ImageRecordRows(uv.image), rows, 8);
    g.turned.push_back({0, "123456789012", std::string(12, '5')});
    PipelineState& s = GetPipelineState();
    s.iScanOptions = 0x400;
    Line("1234");
    CheckUpsideDown(s);
    EXPECT_EQ(s.DocCorrectionFlags, kCorrectTurned);
    EXPECT_EQ(ImageRecordRows(ScanGetBuffers().uv.image)[0], colour == 5 ? 8 : 1) << colour;
  }
}

// "555555555111" gives 9 good and 3 weak cells and fails; "555555555551" gives 11 and 1 and
// passes. A plain exchange expects flags of 0 with bTurnedOrSwapped at 1, since kCorrectSwapped
// belongs to the exchange with a turn.
TEST_F(FrontChecks, SwappedSidesExchangeAndTurn) {
  const std::string line = "123456789012";
  struct Case {
    const char* what;
    int32_t options;
    const char* device;
    std::vector<Reading> upright, turned;
    int32_t flags, swapped;
    bool turned_images;
  } cases[] = {
      {"swapped", 0x4000, "", {{0, line, std::string(12, '5')}}, {}, 0, 1, false},
      {"swapped and turned", 0x4000, "", {{0, line, "555555555111"}}, {{0, line, "555555555551"}}, kCorrectSwapped,
       1, true},
      {"neither", 0x4000, "", {{0, line, "555555555111"}}, {{-1, line, std::string(12, '5')}}, 0, 0, false},
      {"full line is never checked", 0x4000, kGoodLine, {{0, line, std::string(12, '5')}}, {}, 0, 0, false},
      {"no option", 0, "", {{0, line, std::string(12, '5')}}, {}, 0, 0, false},
  };
  for (const Case& c : cases) {
    SetUp();
    for (const Reading& r : c.upright) g.upright.push_back(r);
    for (const Reading& r : c.turned) g.turned.push_back(r);
    PipelineState& s = GetPipelineState();
    s.iScanOptions = c.options;
    Line(c.device);
    CheckSwappedSides(s);
    EXPECT_EQ(s.DocCorrectionFlags, c.flags) << c.what;
    EXPECT_EQ(s.bTurnedOrSwapped, c.swapped) << c.what;
    // The rear was a flat 220; the front ran from 0 at the top to 255.
    EXPECT_EQ(FrontPixel(10, 10), c.swapped ? 220 : 10 * 255 / 299) << c.what;
    // The rear now holds the former front: its top corner is 0 after a plain exchange and 255 when
    // a turn followed.
    EXPECT_EQ(RearPixel(0, 0), c.swapped ? (c.turned_images ? 255 : 0) : 220) << c.what;
  }
}

// The empty line and the strong scripted reading would lead to an exchange; bTurnedOrSwapped alone
// has to prevent it, before any read.
TEST_F(FrontChecks, SwappedSidesNotCheckedAfterATurn) {
  g.upright.push_back({0, "123456789012", std::string(12, '5')});
  PipelineState& s = GetPipelineState();
  s.iScanOptions = 0x4000;
  s.bTurnedOrSwapped = 1;
  Line("");
  CheckSwappedSides(s);
  EXPECT_EQ(g.upright_reads, 0);
  EXPECT_EQ(RearPixel(0, 0), 220);
}

// A full device line gives way to "12@4", reject included, since neither the old line's quality
// nor the read result is consulted. The width of 200 shows that the front itself was reduced.
TEST_F(FrontChecks, OpticalLineAt600TakesEvenAFailedRead) {
  for (const int32_t result : {0, -1}) {
    SetUp();
    Set(6, 5);
    ScanGetBuffers().front.image->resolution = 600;
    g.upright.push_back({result, "12@4", "5505"});
    PipelineState& s = GetPipelineState();
    s.iScanOptions = 0x8000;
    Line(kGoodLine);
    UseOpticalLineAt600(s);
    EXPECT_STREQ(s.szDeviceLine, "12@4") << result;
    EXPECT_EQ(ScanGetBuffers().front.image->width, 200) << result;
  }
}

// The cases with parameter 6 at 2 and with the HN3600 script a merge result of 0 and still expect
// no penalty, which shows that the merge was not called.
TEST_F(FrontChecks, Cmc7FirstLineByModel) {
  struct Case {
    const char* what;
    int32_t model, dpi;
    const char* device;
    int32_t merge;
    const char* want_final;
    int32_t penalty;
  } cases[] = {
      {"merge trusted", kQV630, 4, "1234", 1, "1234", 0},
      {"merge not trusted", kQV630, 4, "1234", 0, "1234", 512},
      {"LT160 takes the optical line", kLT160, 4, "1234", 1, "98@6543210", 0},
      {"LT150 with an empty device line", kLT150, 4, "", 1, "98@6543210", 0},
      {"LT150 with a device line", kLT150, 4, "1234", 1, "1234", 0},
      {"no magnetic line: the optical line", kQV630, 4, "", 1, "98@6543210", 0},
      {"200 dpi: the device line", kQV630, 2, "1234", 0, "1234", 0},
      {"HN3600: the device line", kHN3600, 4, "1234", 0, "1234", 0},
  };
  for (const Case& c : cases) {
    g = Script{};
    // The third mark is '1', so the optical path gives "98@6543210", which cannot be mistaken for
    // the merged "1234".
    g.cmc7 = {0, "9876543210", "2212222222"};
    g.merge_result = c.merge;
    Set(2, 0);
    Set(6, c.dpi);
    Model(c.model);
    PipelineState& s = GetPipelineState();
    // FirstFinalLine sets the penalty but does not clear it, so the 512 of one case would reach
    // the next.
    s.iCmc7Penalty = 0;
    s.szFinalLine[0] = '\0';
    Line(c.device);
    FirstFinalLine(s);
    EXPECT_STREQ(s.szFinalLine, c.want_final) << c.what;
    EXPECT_EQ(s.iCmc7Penalty, c.penalty) << c.what;
  }
}

TEST_F(FrontChecks, VirtualEndorsementsOnlyWithParameter170) {
  // SetUp left parameter 170 at 0, so this call must draw nothing; the second one expects the
  // front (0) before the rear (1).
  DrawVirtualEndorsements(GetPipelineState());
  EXPECT_TRUE(g.endorsed.empty());
  Set(170, 1);
  DrawVirtualEndorsements(GetPipelineState());
  EXPECT_EQ(g.endorsed, (std::vector<int32_t>{0, 1}));
}

}  // namespace
}  // namespace vexa
