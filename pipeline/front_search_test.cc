// The front contrast search with scripted quality slots and optical
// readings on a synthetic gray front: which tries run, how each is scored,
// which wins, the threshold pass, the redo and the front TIFF; and the two
// merges of optical readings.
#include "pipeline/front_search.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/param_tables.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "image/binarise/binarise_edge.h"
#include "pipeline/memory/scan_memory.h"
#include "pipeline/pipeline_state.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

struct Reading {
  int32_t result;
  std::string text, conf;
};
struct IqaCall {
  int32_t update, tests;
};
struct SearchScript {
  std::deque<std::map<int, int32_t>> slots;  // one entry per IQAStatusMem call
  std::vector<IqaCall> iqa;
  std::deque<Reading> readings;              // one per optical read
  int reads = 0;
  std::vector<int32_t> errors;
  std::vector<int32_t> file_tests;           // the tests words of IQAStatusFile
  int verifies = 0;
};
SearchScript q;

int32_t ScriptedIQA(ImageRecord*, int32_t update, int32_t tests, int32_t, int32_t, int32_t, char*, char*, char*,
                    int32_t, int32_t, int32_t, int32_t, int32_t* results) {
  q.iqa.push_back({update, tests});
  for (int i = 0; i <= 28; ++i) results[i] = 0;
  results[24] = 200;
  if (!q.slots.empty()) {
    for (auto [slot, value] : q.slots.front()) results[slot] = value;
    q.slots.pop_front();
  }
  return 0;
}
int32_t ScriptedRead(const ImageRecord*, char* text, char* conf) {
  ++q.reads;
  Reading r{6, "", ""};
  if (!q.readings.empty()) {
    r = q.readings.front();
    q.readings.pop_front();
  }
  if (r.result == 0) {
    std::strcpy(text, r.text.c_str());
    std::strcpy(conf, r.conf.c_str());
  }
  return r.result;
}
int32_t ScriptedReadFile(const char*, int32_t, int32_t, char* text, char* conf) { return ScriptedRead(nullptr, text, conf); }
int32_t ScriptedVerify(char* magnetic, char*, char*, char* result, int32_t) {
  ++q.verifies;
  std::strcpy(result, magnetic);
  return 0;
}
int32_t ScriptedFile(const char*, int32_t, int32_t, const char*, int32_t tests, int32_t, int32_t, int32_t, char*,
                     char*, char*, int32_t, int32_t, int32_t, int32_t, int32_t* results) {
  q.file_tests.push_back(tests);
  for (int i = 0; i < 32; ++i) results[i] = 0;
  return 0;
}
int32_t RecordError(int32_t code, const char*) {
  q.errors.push_back(code);
  return 0;
}
int32_t NoReport(const DocStatus*, int32_t, int32_t, const char*, const char*, const char*, const char*, int32_t,
                 int32_t) {
  return 0;
}

class FrontSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    q = SearchScript{};
    ResetPipelineStateForTest();
    OVXScanReleaseMemory();
    SetCurrentScannerType(610);
    SetCurrentScannerModel(kQV630);
    Set(167, kQV630);
    PipelineCalls& c = GetPipelineState().calls;
    c.IQAStatusMem = &ScriptedIQA;
    c.ReadOCRMICRImage = &ScriptedRead;
    c.ReadOCRMICRFile = &ScriptedReadFile;
    c.VerifyMICRWithOCR = &ScriptedVerify;
    c.IQAStatusFile = &ScriptedFile;
    c.ReportError = &RecordError;
    c.ReportDocument = &NoReport;
    for (int32_t id : {2, 11, 119, 146, 150, 151, 152, 153, 154, 155, 156, 171, 186, 192, 200, 212}) Set(id, 0);
    Set(2, 1);
    Set(147, 450);
    Set(148, 900);
    Set(149, 150);
    Set(151, 1200);
    Set(153, 100);
    Set(154, 30);
    ASSERT_EQ(VEXASetParam(11, 8), 0);
    front_tiff_ = tmp_.path() + "/front.tif";
  }
  void TearDown() override {
    ResetPipelineStateForTest();
    OVXScanReleaseMemory();
  }
  static void Set(int32_t id, int32_t value) {
    ParamEntry* e = FindParamEntry(id);
    ASSERT_NE(e, nullptr) << id;
    e->iValue.store(value);
  }
  // Set-up, then a gray front of width x 300 at 200 dpi (printed blocks on
  // light paper) and a rear of the same size.
  void Document(int16_t width = 1200) {
    ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
    const ScanBuffers b = ScanGetBuffers();
    for (ImageRecord* r : {b.front.image, b.rear.image}) {
      *r = {width, 300, 8, 200};
      uint8_t* rows = ImageRecordRows(r);
      for (int y = 0; y < 300; ++y)
        for (int x = 0; x < width; ++x) rows[y * width + x] = ((x / 24) % 3 == 0 && (y / 20) % 2 == 0) ? 30 : 215;
    }
    std::strcpy(GetPipelineState().szDeviceLine, "T021000021T 12345");
  }
  int32_t Front(const char* name) {
    return OVXScanFront(name, nullptr, nullptr, nullptr, line_, &quality_, &contrast_, &status_);
  }
  // The edge-detect tries made: the quality tests of a try carry
  // IQATests without 0x200; the other calls carry other words.
  size_t Tries(int32_t tests) const {
    size_t n = 0;
    for (const IqaCall& c : q.iqa) n += c.tests == (tests & ~0x200);
    return n;
  }

  testing_support::ParamStateReset params_;
  testing_support::TempDirEnv tmp_;
  std::string front_tiff_;
  char line_[kPipelineLineSize] = {};
  int32_t quality_ = 0, contrast_ = 0;
  DocStatus status_{};
};

// A score per try: slot 0 costs 256, slot 20 costs 256, density costs 512
// per point above parameter 154 (30).
std::map<int, int32_t> Cost(int32_t units256) {
  if (units256 == 0) return {};
  std::map<int, int32_t> m;
  if (units256 >= 2) m[10] = 30 + units256 / 2;  // 512 per point
  if (units256 % 2) m[0] = 1;
  return m;
}

TEST_F(FrontSearch, TriesScoresAndTheWinner) {
  struct Case {
    const char* what;
    int32_t options, start, end;
    std::vector<int32_t> costs;  // in units of 256, one per try (then the threshold pass)
    std::vector<Reading> reads;
    size_t iqa_calls;  // the tries, the threshold pass and the redo of the best
    int32_t contrast, quality;
  } cases[] = {
      {"one try without 0x1", 0x0, 450, 900, {3}, {}, 1, 450, 768 + 8192},
      {"every step with 0x1, the best redone", 0x1, 450, 900, {3, 2, 1, 4}, {}, 5, 750, 256 + 8192},
      {"a score of 0 ends the search", 0x1, 450, 900, {3, 0, 1}, {{0, "12345", "99999"}, {0, "12345", "99999"}}, 2,
       600, 0},
      {"equal scores keep the earlier", 0x1, 450, 900, {1, 1, 1, 1}, {}, 5, 450, 256 + 8192},
      {"a score of 0 skips the threshold pass", 0x3, 450, 900, {0}, {{0, "1", "9"}}, 1, 450, 0},
      // The pass at step 8 (parameter 11) wins.
      {"the threshold pass wins", 0x3, 450, 600, {2, 2, 0}, {{0, "1", "9"}, {0, "1", "9"}, {0, "1", "9"}}, 3, 8, 0},
      {"200 is kept and redone", 0x1, 200, 350, {1, 2}, {}, 3, 200, 256 + 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    q = SearchScript{};
    for (int32_t cost : c.costs) q.slots.push_back(Cost(cost));
    q.readings.assign(c.reads.begin(), c.reads.end());
    Set(156, c.options);
    Set(147, c.start);
    Set(148, c.end);
    Document();
    ASSERT_EQ(Front(front_tiff_.c_str()), 0);
    EXPECT_EQ(Tries(0), c.iqa_calls);
    EXPECT_EQ(contrast_, c.contrast);
    EXPECT_EQ(quality_, c.quality);
    EXPECT_TRUE(q.errors.empty());
  }
}

TEST_F(FrontSearch, StopAtSixAndAHalfInches) {
  // 1280 pixels: four tries and the redo of the first.
  for (auto [width, tries] : {std::pair<int16_t, size_t>{1300, 1}, std::pair<int16_t, size_t>{1280, 5}}) {
    q = SearchScript{};
    for (int i = 0; i < 4; ++i) q.slots.push_back(Cost(1));
    Set(156, 0x10001);
    Document(width);
    ASSERT_EQ(Front(front_tiff_.c_str()), 0);
    EXPECT_EQ(Tries(0), tries) << width;
  }
}

TEST_F(FrontSearch, PenaltiesOfATry) {
  struct Case {
    const char* what;
    std::map<int, int32_t> slots;
    int32_t tests;
    std::string final_line;  // the worker's reading of the try (empty: a failed read)
    int32_t options;
    int32_t quality;
  } cases[] = {
      {"speckles ignored in the centre", {{1, 1000}, {28, 800}}, 0, "1", 0, 0},
      {"speckles outside the centre", {{1, 1000}, {28, 100}}, 0, "1", 0, 50},
      {"many speckles", {{1, 2400}, {28, 0}}, 0, "1", 0, 480},
      {"speckles at the limit", {{1, 1200}, {28, 0}}, 0, "1", 0, 120},
      {"a failed size match", {{2, -1}}, 0, "1", 0, 128},
      {"skew", {{3, 2}}, 0, "1", 0, 256},
      {"a corner at the limit", {{5, 100}}, 0, "1", 0, 256},
      {"a corner below the limit", {{5, 99}}, 0, "1", 0, 0},
      {"a corner at 300 dpi is held to 150", {{5, 149}, {24, 300}}, 0, "1", 0, 0},
      {"a corner at 300 dpi beyond 150", {{6, 150}, {24, 300}}, 0, "1", 0, 256},
      {"two corners cost once", {{4, 500}, {7, 500}}, 0, "1", 0, 256},
      {"a solid line", {{8, 40}}, 0, "1", 0, 256},
      {"density two above", {{10, 32}}, 0, "1", 0, 1024},
      {"density at the limit", {{10, 30}}, 0, "1", 0, 0},
      {"an empty page with 0x800", {{10, 1}}, 0x800, "1", 0, 256},
      {"streaks", {{20, 1}}, 0, "1", 0, 256},
      {"a failed read", {}, 0, "", 0, 8192},
      {"a failed read without optical penalties", {}, 0, "", 0x100000, 0},
      {"one reject with 0x200", {}, 0x200, "12@45", 0, 256},
      {"one reject without optical penalties", {}, 0x200, "12@45", 0x100000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    q = SearchScript{};
    q.slots.push_back(c.slots);
    if (!c.final_line.empty()) q.readings.push_back({0, c.final_line, std::string(c.final_line.size(), '9')});
    Set(146, c.tests);
    Set(156, c.options);
    Document();
    // The verification stand-in keeps the magnetic line; the reading is the
    // final line here.
    GetPipelineState().calls.VerifyMICRWithOCR = [](char*, char* ocr, char*, char* result,
                                                    int32_t) -> int32_t {
      std::strcpy(result, ocr);
      return 0;
    };
    ASSERT_EQ(Front(front_tiff_.c_str()), 0);
    EXPECT_EQ(quality_, c.quality);
    if (c.final_line.empty()) {
      EXPECT_STREQ(line_, "T021000021T 12345") << "the magnetic line stays final";
    }
  }
}

TEST_F(FrontSearch, CodeLineQualitySlotByRejects) {
  for (auto [line, slot] : {std::pair{"12345", 8}, std::pair{"12@45", 5}, std::pair{"1@@45", 2}}) {
    q = SearchScript{};
    q.readings.push_back({0, line, "99999"});
    Set(146, 0x200);
    Document();
    GetPipelineState().calls.VerifyMICRWithOCR = [](char*, char* ocr, char*, char* result,
                                                    int32_t) -> int32_t {
      std::strcpy(result, ocr);
      return 0;
    };
    ASSERT_EQ(Front(front_tiff_.c_str()), 0);
    EXPECT_EQ(status_.slot[9], slot) << line;
  }
}

TEST_F(FrontSearch, NoTryBetweenTheLimitsStillMakesThisFront) {
  // A start above the end: no try runs; the front is made at the start
  // contrast, not left as whatever the work image held.
  Set(147, 900);
  Set(148, 300);
  Document();
  ImageRecord* work = ScanGetBuffers().work.image;
  *work = {8, 8, 1, 200};
  std::memset(ImageRecordRows(work), 0xFF, 8);
  ASSERT_EQ(Front(front_tiff_.c_str()), 0);
  EXPECT_EQ(contrast_, 900);
  TIFF* tif = TIFFOpen(front_tiff_.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFClose(tif);
  EXPECT_GT(w, 8u);
  EXPECT_EQ(h, 296u) << "the edge detection of this front (4 rows fewer)";
}

TEST_F(FrontSearch, ThresholdRaisedIsRetestedAndCleaned) {
  // A light page raises the threshold; a retest with many speckles and no
  // streaks thresholds it again at the raised level + 16, clears slot 1
  // and cleans the front TIFF.
  Set(156, 0x2);
  Set(212, 0);
  q.slots.push_back(Cost(1));                  // the edge try
  q.slots.push_back({{1, 5000}, {20, 0}});      // the retest of 0xA00004
  q.slots.push_back({{1, 3000}});              // the pass's own tests
  Document();
  ImageRecord* front = ScanGetBuffers().front.image;
  // Nearly white, so that the threshold climbs.
  std::memset(ImageRecordRows(front), 250, static_cast<size_t>(front->width) * front->height);
  ASSERT_EQ(Front(front_tiff_.c_str()), 0);
  ASSERT_GE(q.iqa.size(), 3u);
  EXPECT_EQ(q.iqa[1].tests, 0xA00004);
  const PipelineState& s = GetPipelineState();
  EXPECT_EQ(s.bThresholdRaised, 1);
  EXPECT_TRUE(s.DocCorrectionFlags & kCorrectDirtyFix);
  ASSERT_EQ(q.file_tests.size(), 1u);
  EXPECT_EQ(q.file_tests[0], 0x800);
}

TEST_F(FrontSearch, FrontSizeSlotWithTest0x1000) {
  Set(146, 0x1000);
  Document();
  ASSERT_EQ(Front(front_tiff_.c_str()), 0);
  EXPECT_EQ(status_.slot[11], ImageFileSize(front_tiff_.c_str()));
  EXPECT_GT(status_.slot[11], 0);
}

TEST_F(FrontSearch, FrontTiffIsTheBinarisationOfTheGrayFrontAtTheContrast) {
  Set(156, 0x1);
  for (int i = 0; i < 4; ++i) q.slots.push_back(Cost(i == 1 ? 1 : 3));
  Document();
  // The gray front as it was handed to the search.
  const ImageRecord* front = ScanGetBuffers().front.image;
  std::vector<uint8_t> gray(reinterpret_cast<const uint8_t*>(front),
                            reinterpret_cast<const uint8_t*>(front) + ImageRecordBytes(front));
  ASSERT_EQ(Front(front_tiff_.c_str()), 0);
  ASSERT_EQ(contrast_, 600);
  std::vector<uint8_t> want(8 + gray.size());
  auto* expected = reinterpret_cast<ImageRecord*>(want.data());
  ASSERT_EQ(funcConvGrayImageEdgeDetectBWEX(reinterpret_cast<const ImageRecord*>(gray.data()), nullptr, 600, 83,
                                            expected),
            0);
  TIFF* tif = TIFFOpen(front_tiff_.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  ASSERT_EQ(w, static_cast<uint32_t>(expected->width));
  ASSERT_EQ(h, static_cast<uint32_t>(expected->height));
  std::vector<uint8_t> row(TIFFScanlineSize(tif));
  const size_t bytes = (w + 7) / 8;
  int differing = 0;
  for (uint32_t y = 0; y < h; ++y) {
    ASSERT_EQ(TIFFReadScanline(tif, row.data(), y), 1);
    differing += std::memcmp(row.data(), ImageRecordRowsConst(expected) + y * bytes, bytes) != 0;
  }
  TIFFClose(tif);
  EXPECT_EQ(differing, 0);
}

TEST_F(FrontSearch, OpticalRetryMergesASecondReading) {
  Set(156, 0x20000);
  q.readings.push_back({0, "12@45", "99099"});  // the try's reading
  q.readings.push_back({0, "12345", "99999"});  // the retry at 48
  Document();
  ASSERT_EQ(Front(front_tiff_.c_str()), 0);
  EXPECT_EQ(q.reads, 2);
  EXPECT_STREQ(GetPipelineState().szOcrLine, "12345");
  EXPECT_EQ(q.verifies, 2) << "verified again after the merge";
}

TEST_F(FrontSearch, EdgeDetectFailureIsReportedAndReturned) {
  Set(167, kQV910);
  SetCurrentScannerModel(kQV910);
  Document();
  ImageRecord* front = ScanGetBuffers().front.image;
  front->height = 50;  // fewer rows than the binariser takes
  EXPECT_EQ(Front(front_tiff_.c_str()), -552);
  EXPECT_EQ(q.errors, std::vector<int32_t>{-552});
}

TEST(ScanAtSubstituteTest, EdgeCases) {
  struct Case {
    const char *line, *text, *conf, *want;
  } cases[] = {
      {"12@45", "12345", "99999", "12345"},
      {"12@45", "12@4@", "99999", "12@45"},
      {"12@45", "12345", "99199", "12@45"},   // a weak cell counts as a reject: no better
      {"12345", "12345", "99999", "12345"},   // equal: not replaced
      {"1@@45", "12@45", "99999", "12@45"},
      {"1 2@4", "12345", "99999", "12345"},
  };
  for (const Case& c : cases) {
    char line[256];
    std::strcpy(line, c.line);
    ScanAtSubstitute(line, c.text, c.conf);
    EXPECT_STREQ(line, c.want) << c.line << " / " << c.text;
  }
}

TEST(MicrUpdateTest, EdgeCases) {
  struct Case {
    const char *a, *ak, *b, *bk;
    int32_t flags;
    const char *want, *want_conf;
  } cases[] = {
      // Eleven good cells and no bad one stay against at most eleven.
      {"12345678901", "99999999999", "12345678901", "99999999999", 0, "12345678901", "99999999999"},
      {"12345678901", "99999999999", "1234567890", "9999999999", 0, "12345678901", "99999999999"},
      // Twelve good against eleven: the second is taken.
      {"12345678901", "99999999999", "123456789012", "999999999999", 0x1, "123456789012", "999999999999"},
      // Confidences raised on equal cells.
      {"123", "212", "123", "999", 0x2, "123", "999"},
      // A dropped '@' in the first: the second is taken.
      {"12@3", "9909", "123", "999", 0x8, "123", "999"},
      // A weak cell fixed by a confident one beside matches.
      {"12845", "99199", "12345", "99999", 0x4, "12345", "99999"},
      {"12845", "92199", "12345", "99999", 0x2 | 0x4, "12345", "99999"},
  };
  for (const Case& c : cases) {
    char a[256], ak[256];
    std::strcpy(a, c.a);
    std::strcpy(ak, c.ak);
    EXPECT_EQ(MicrUpdate(a, ak, c.b, c.bk), c.flags) << c.a << " / " << c.b;
    EXPECT_STREQ(a, c.want) << c.a << " / " << c.b;
    EXPECT_STREQ(ak, c.want_conf) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// Cleans the record it tests when asked to, as the quality tests do.
int32_t CleaningIQA(ImageRecord* image, int32_t update, int32_t tests, int32_t a, int32_t b, int32_t c, char* d,
                    char* e, char* f, int32_t g, int32_t h, int32_t i, int32_t j, int32_t* results) {
  if (update && image && image->bits == 1) std::memset(ImageRecordRows(image), 0, (image->width + 7) / 8);
  return ScriptedIQA(image, update, tests, a, b, c, d, e, f, g, h, i, j, results);
}

TEST_F(FrontSearch, CleaningTestsAndTheOpticalReadKeepApart) {
  // Option 0x4: the tests clean the try while the optical worker reads its
  // own copy of it.
  Set(156, 0x5);
  GetPipelineState().calls.IQAStatusMem = &CleaningIQA;
  for (int i = 0; i < 4; ++i) q.slots.push_back(Cost(1));
  Document();
  GetPipelineState().calls.IQAStatusMem = &CleaningIQA;
  ASSERT_EQ(Front(front_tiff_.c_str()), 0);
  EXPECT_EQ(q.reads, 5) << "four tries and the redo";
  for (size_t k = 0; k + 1 < q.iqa.size(); ++k) EXPECT_EQ(q.iqa[k].update, 1);
}

TEST_F(FrontSearch, ThresholdThatMayPaintWaitsForTheFrontJpeg) {
  // Parameter 171 lets the threshold paint the front; the front JPEG
  // worker reads it: the threshold waits for the worker.
  Set(156, 0x2);
  Set(171, 0x2);
  Set(150, 200);
  q.slots.push_back(Cost(1));
  Document();
  const std::string jpeg = tmp_.path() + "/f.jpg";
  ASSERT_EQ(OVXScanFront(front_tiff_.c_str(), nullptr, jpeg.c_str(), nullptr, line_, &quality_, &contrast_, &status_),
            0);
  EXPECT_GT(ImageFileSize(jpeg.c_str()), 0);
}

TEST_F(FrontSearch, GrayOnlyBestIsRedoneToTheFile) {
  // A colour capture: the redo of a best that was not the last writes the
  // front TIFF straight to the file, reads and tests the file.
  Set(119, 1);
  Set(156, 0x1);
  for (int32_t cost : {1, 3, 3, 3}) q.slots.push_back(Cost(cost));
  ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
  ImageRecord* front = ScanGetBuffers().front.image;
  *front = {600, 300, 24, 200};
  uint8_t* rows = ImageRecordRows(front);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 600; ++x)
      for (int k = 0; k < 3; ++k) rows[(y * 600 + x) * 3 + k] = ((x / 24) % 3 == 0 && (y / 20) % 2 == 0) ? 30 : 215;
  ImageRecord* rear = ScanGetBuffers().rear.image;
  *rear = {600, 300, 8, 200};
  std::memset(ImageRecordRows(rear), 200, 600 * 300);
  std::strcpy(GetPipelineState().szDeviceLine, "T021000021T");
  ASSERT_EQ(Front(front_tiff_.c_str()), 0);
  EXPECT_EQ(contrast_, 450);
  ASSERT_EQ(q.file_tests.size(), 1u) << "the redo tests the file";
  EXPECT_EQ(q.file_tests[0], 0);
  EXPECT_EQ(q.reads, 5) << "four tries and the read of the file";
  EXPECT_GT(ImageFileSize(front_tiff_.c_str()), 0);
}

TEST_F(FrontSearch, DirtyFrontBySizeIsCleaned) {
  Set(146, 0x1000);
  Set(212, 1);  // 1000 bytes
  Document();
  ASSERT_EQ(Front(front_tiff_.c_str()), 0);
  ASSERT_GE(status_.slot[11], 1000);
  EXPECT_TRUE(GetPipelineState().DocCorrectionFlags & kCorrectDirtyFix);
  EXPECT_EQ(q.file_tests, std::vector<int32_t>{0x800});
  Set(212, 100000);
  q = SearchScript{};
  Document();
  ASSERT_EQ(Front(front_tiff_.c_str()), 0);
  EXPECT_FALSE(GetPipelineState().DocCorrectionFlags & kCorrectDirtyFix);
  EXPECT_TRUE(q.file_tests.empty());
}

}  // namespace
}  // namespace vexa
