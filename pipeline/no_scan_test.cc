// The supplied-image scan with a scripted optical reader: the checks of the
// caller's records, the optical line of a front supplied without one, and
// the line the caller gives.
#include "pipeline/no_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/params.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "pipeline/memory/scan_memory.h"
#include "pipeline/pipeline_state.h"
#include "vexa/pipeline.h"

namespace vexa {
namespace {

using testing_support::ParamStateReset;

// Builds a whole record in memory: ImageRecordBytes sizes it from the header, the rows take the
// fill, and the header is then copied over the first 8 bytes. A 40 x 20 record at 8 bits gives 808
// bytes. Sizes and depths must be valid, since a refused header yields a bare 8-byte buffer.
std::vector<uint8_t> MakeRecord(int16_t w, int16_t h, int16_t bits, uint8_t fill) {
  ImageRecord head{w, h, bits, 200};
  const int32_t bytes = ImageRecordBytes(&head);
  std::vector<uint8_t> b(static_cast<size_t>(bytes), fill);
  std::memcpy(b.data(), &head, sizeof head);
  return b;
}
const ImageRecord* Rec(const std::vector<uint8_t>& b) { return reinterpret_cast<const ImageRecord*>(b.data()); }

// Each room is set at or one byte under the exact need. The 8-bit case needs 8 + 4 x 10 = 48
// bytes; the 4-bit case rounds 11 pixels up to 6 bytes a row, so 8 + 2 x 6 = 20; the 24-bit case
// needs 68 and gets 67. The largest record passes the 32-bit range, so ImageRecordBytes itself
// answers -607.
TEST(CheckSuppliedImage, RefusesWhatCannotBeCopied) {
  struct Case {
    const char* what;
    int16_t w, h, bits;
    size_t room;
    int32_t want;
  } cases[] = {
      {"8-bit fits", 10, 4, 8, 48, 0},
      {"one byte over", 10, 4, 8, 47, -607},
      {"4-bit fits", 11, 2, 4, 20, 0},
      {"24-bit over", 10, 2, 24, 67, -607},
      {"1-bit", 16, 2, 1, 100, -104},
      {"16-bit", 4, 4, 16, 100, -104},
      {"no width", 0, 4, 8, 100, -104},
      {"negative height", 4, -3, 8, 100, -104},
      {"largest record, small room", 32767, 32767, 24, 50000000, -607},
  };
  for (const Case& c : cases) {
    const ImageRecord r{c.w, c.h, c.bits, 200};
    EXPECT_EQ(CheckSuppliedImage(&r, c.room), c.want) << c.what;
  }
  EXPECT_EQ(CheckSuppliedImage(nullptr, 100), -102);
}

TEST(MarkWeakCells, ConfidenceOneOrLowerBecomesReject) {
  struct Case {
    const char* text;
    const char* conf;
    const char* want;
  } cases[] = {
      {"12345", "01234", "@@345"},
      {"<123<", "99299", "<123<"},
      {"1234", "22", "12@@"},  // cells without a confidence are weak
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // MarkWeakCells edits the text in place, so each literal is copied to a writable buffer first.
    char text[32];
    std::strcpy(text, c.text);
    MarkWeakCells(text, c.conf);
    EXPECT_STREQ(text, c.want) << c.text << " / " << c.conf;
  }
}

struct Seen {
  int reads = 0, cmc7_reads = 0;
  std::vector<uint8_t> work;  // the 1-bit rows the reader was given
  int16_t work_bits = 0;
};
// Plain function pointers carry no context, so the scripted calls report through this global. It
// has to be cleared before each run whose counts are checked.
Seen g_seen;

// Stands in for the optical reader and records what it was handed, without the 8-byte header. The
// only confidence below 2 is the 0 at index 9, which falls on the last digit of 021000021; that is
// why the tests expect <02100002@<12345.
int32_t ScriptedRead(const ImageRecord* image, char* text, char* conf) {
  ++g_seen.reads;
  g_seen.work_bits = image->bits;
  const int32_t bytes = ImageRecordBytes(image);
  g_seen.work.assign(ImageRecordRowsConst(image), ImageRecordRowsConst(image) + (bytes - 8));
  std::strcpy(text, "<021000021<12345");
  std::strcpy(conf, "4444444440444443");
  return 0;
}
// Succeeds with an empty line, so this reader adds no characters of its own to a result.
int32_t ScriptedCmc7(const ImageRecord*, char* text, char* conf) {
  ++g_seen.cmc7_reads;
  text[0] = conf[0] = '\0';
  return 0;
}
int32_t Quiet(int32_t, const char*) { return 0; }
int32_t QuietDocument(const DocStatus*, int32_t, int32_t, const char*, const char*, const char*, const char*, int32_t,
                      int32_t) {
  return 0;
}

class NoScanTest : public ::testing::Test {
 protected:
  // The scripted calls go in after the state reset, so that nothing the reset does can undo them.
  // Buffers are released as well, so each test starts without the images of the one before.
  void SetUp() override {
    ResetPipelineStateForTest();
    OVXScanReleaseMemory();
    SetCurrentScannerType(610);
    SetCurrentScannerModel(kQV630);
    (void)funcQV810SetParam(167, kQV630);
    g_seen = Seen{};
    PipelineCalls& c = GetPipelineState().calls;
    c.ReadOCRMICRImage = &ScriptedRead;
    c.Cmc7OcrRead = &ScriptedCmc7;
    c.ReportError = &Quiet;
    c.ReportDocument = &QuietDocument;
  }
  void TearDown() override {
    OVXScanReleaseMemory();
    ResetPipelineStateForTest();
  }
  int32_t NoScan(const std::vector<uint8_t>& front, const std::vector<uint8_t>& rear, const char* line) {
    // Filling the output first keeps a line left by an earlier call from passing as the result of
    // this one.
    std::memset(out_, 'x', sizeof out_);
    return OVXNoScan(nullptr, nullptr, nullptr, nullptr, out_, &quality_, &contrast_, &status_, Rec(front),
                     Rec(rear), line);
  }

  ParamStateReset params_;
  char out_[VEXA_PIPELINE_LINE_SIZE];
  int32_t quality_ = 0, contrast_ = 0;
  DocStatus status_{};
};

TEST_F(NoScanTest, TheLineIsReadOpticallyOnlyWhenNoneIsGiven) {
  struct Case {
    const char* line;
    int32_t font;  // parameter 2: 1 E13B, 0 CMC7
    int reads;
    const char* device_line;
  } cases[] = {
      {nullptr, 1, 1, "<02100002@<12345"},
      {"", 1, 1, "<02100002@<12345"},
      {nullptr, 0, 1, "<02100002@<12345"},
      {"", 0, 0, ""},  // a CMC7 line stays empty for the CMC7 read
      {":123: 45<", 1, 0, ":123: 45<"},
  };
  // The two sides have different fills, so the comparisons below would notice front and rear being
  // exchanged.
  const std::vector<uint8_t> front = MakeRecord(40, 20, 8, 200), rear = MakeRecord(40, 20, 8, 180);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.line ? c.line : "(null)") << " font " << c.font);
    // The counts are per case; without this the second read would show as 2.
    g_seen = Seen{};
    ASSERT_GE(funcQV810SetParam(2, c.font), 0);
    ASSERT_EQ(NoScan(front, rear, c.line), 0);
    const PipelineState& s = GetPipelineState();
    EXPECT_EQ(g_seen.reads, c.reads);
    EXPECT_STREQ(s.szSavedDeviceLine, c.device_line);
    // The flag is 1 exactly in the cases where the optical reader supplied the line, so it can be
    // compared with the read count.
    EXPECT_EQ(s.bAtSubstitute, c.reads);
    EXPECT_EQ(s.iMICRVerify, -1);
    // No front TIFF: the final line is the device line.
    EXPECT_STREQ(out_, c.device_line);
    const ScanBuffers b = ScanGetBuffers();
    // The copy is compared with its header, so size, depth and resolution must survive too.
    EXPECT_EQ(std::memcmp(b.front.image, front.data(), front.size()), 0);
    EXPECT_EQ(std::memcmp(b.rear.image, rear.data(), rear.size()), 0);
  }
}

TEST_F(NoScanTest, TheOpticalReadSeesTheFrontThresholdedAt80) {
  // Columns at 79, 80 and 81, then white.
  std::vector<uint8_t> front = MakeRecord(8, 2, 8, 255);
  // Rows start after the 8-byte header and have no padding, so pixel x of row y is at 8 + y * 8 +
  // x.
  for (int y = 0; y < 2; ++y) {
    front[8 + y * 8 + 0] = 79;
    front[8 + y * 8 + 1] = 80;
    front[8 + y * 8 + 2] = 81;
  }
  const std::vector<uint8_t> rear = MakeRecord(8, 2, 8, 255);
  ASSERT_GE(funcQV810SetParam(2, 1), 0);
  ASSERT_EQ(NoScan(front, rear, nullptr), 0);
  ASSERT_EQ(g_seen.reads, 1);
  EXPECT_EQ(g_seen.work_bits, 1);
  // Eight pixels pack into one byte a row, leftmost in the top bit. 79 and 80 set the first two
  // bits, 81 and the white columns set none: 11000000, or 0xC0, for both rows.
  EXPECT_EQ(g_seen.work, (std::vector<uint8_t>{0xC0, 0xC0})) << "black at or below 80";
}

TEST_F(NoScanTest, ARefusedRecordIsNotCopied) {
  const std::vector<uint8_t> front = MakeRecord(40, 20, 8, 200), rear = MakeRecord(40, 20, 8, 180);
  // An accepted scan first fills the buffers, so that there is known content a refused call could
  // spoil.
  ASSERT_EQ(NoScan(front, rear, ":1:"), 0);
  const ScanBuffers b = ScanGetBuffers();
  const std::vector<uint8_t> kept(reinterpret_cast<uint8_t*>(b.front.image),
                                  reinterpret_cast<uint8_t*>(b.front.image) + front.size());
  // Headers only: the call must not read the rows they claim.
  const int16_t rows = static_cast<int16_t>(b.front.room / 30000 + 1);
  struct Case {
    const char* what;
    ImageRecord front, rear;
    int32_t want;
  } cases[] = {
      {"front larger than its buffer", {30000, rows, 8, 200}, {40, 20, 8, 200}, -607},
      {"rear larger than its buffer", {40, 20, 8, 200}, {30000, rows, 8, 200}, -607},
      {"front of 1 bit", {40, 20, 1, 200}, {40, 20, 8, 200}, -104},
      {"rear without rows", {40, 20, 8, 200}, {40, 0, 8, 200}, -104},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f(8), r(8);
    std::memcpy(f.data(), &c.front, 8);
    std::memcpy(r.data(), &c.rear, 8);
    // The valid side gets real rows, since it may be read. Its fill of 7 differs from the kept
    // 200, so a front copied before the rear was checked would show in the comparison below.
    if (c.front.height == 20 && c.front.bits == 8) f = MakeRecord(40, 20, 8, 7);
    if (c.rear.height == 20 && c.rear.bits == 8) r = MakeRecord(40, 20, 8, 7);
    EXPECT_EQ(NoScan(f, r, ":1:"), c.want) << c.what;
    EXPECT_EQ(std::memcmp(b.front.image, kept.data(), kept.size()), 0) << c.what;
  }
  // A missing front record is refused with -102 even though the rear is good; the status pointer
  // is null here as well.
  EXPECT_EQ(OVXNoScan(nullptr, nullptr, nullptr, nullptr, out_, &quality_, &contrast_, nullptr, nullptr,
                      Rec(rear), ":1:"),
            -102);
}

}  // namespace
}  // namespace vexa
