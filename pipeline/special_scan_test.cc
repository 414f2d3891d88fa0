// Special documents in the front processing, with scripted quality slots
// and optical readings on a synthetic gray front: the front TIFF of each
// binarisation kind (read back with libtiff), the second zone, the score
// and its exemptions, and the hand-over at both places of the front
// processing.
#include "pipeline/special_scan.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/param_tables.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/special_docs.h"
#include "core/testing/test_support.h"
#include "image/binarise/binarise_edge.h"
#include "pipeline/memory/scan_memory.h"
#include "pipeline/pipeline_state.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

// Script and record in one: the scripted calls read the first three fields and append what they
// were given to the others. A default object means clean quality slots, successful optical reads
// and a verification that keeps the magnetic line.
struct Script {
  std::deque<std::map<int, int32_t>> slots;  // one entry per quality test
  int32_t read_result = 0;                   // of every optical read
  std::string final_line;                    // what the verification gives, or the magnetic line
  std::vector<int32_t> errors;
  std::vector<std::vector<int32_t>> special_reports;
  std::vector<int32_t> file_types;           // the test kinds of IQAStatusFile
  std::vector<std::vector<int32_t>> rectangles;
  int documents = 0;
};
// Global because the hooks are plain function pointers with no context argument. SetUp replaces it
// for each test of the fixture, and tests that loop over cases replace it again per case, or the
// reports of one case would count in the next.
Script q;

// Zeroes the 32 slots and gives slot 24 its default first, so that a scripted entry may override
// either. One map is used up per call; once the queue is empty, further quality tests see only the
// defaults.
void Fill(int32_t* results) {
  for (int i = 0; i < 32; ++i) results[i] = 0;
  results[24] = 200;
  if (!q.slots.empty()) {
    for (auto [slot, value] : q.slots.front()) results[slot] = value;
    q.slots.pop_front();
  }
}
// Stands in for the in-memory quality test. It shares the queue of slots with ScriptedFile, so
// scripted entries are handed out in the order of the calls, whichever of the two is called.
int32_t ScriptedIQA(ImageRecord*, int32_t, int32_t, int32_t, int32_t, int32_t, char*, char*, char*, int32_t, int32_t,
                    int32_t, int32_t, int32_t* results) {
  Fill(results);
  return 0;
}
// Besides filling the slots, keeps the test kind and the four values e to h, by which the
// white-zone test sees the rectangle that was passed on.
int32_t ScriptedFile(const char*, int32_t, int32_t type, const char*, int32_t, int32_t, int32_t, int32_t, char*,
                     char*, char*, int32_t e, int32_t f, int32_t g, int32_t h, int32_t* results) {
  q.file_types.push_back(type);
  q.rectangles.push_back({e, f, g, h});
  Fill(results);
  return 0;
}
// Writes text and confidences only on success, nine characters each, so after a scripted failure
// the caller's buffers stay as they were.
int32_t ScriptedRead(const ImageRecord*, char* text, char* conf) {
  if (q.read_result == 0) {
    std::strcpy(text, "021000021");
    std::strcpy(conf, "999999999");
  }
  return q.read_result;
}
// Passing null for the image is fine here, as ScriptedRead never looks at it.
int32_t ScriptedReadFile(const char*, int32_t, int32_t, char* text, char* conf) {
  return ScriptedRead(nullptr, text, conf);
}
// With no scripted line the magnetic line comes back unchanged, so the final line equals the
// device line unless a test sets final_line.
int32_t ScriptedVerify(char* magnetic, char*, char*, char* result, int32_t) {
  std::strcpy(result, q.final_line.empty() ? magnetic : q.final_line.c_str());
  return 0;
}
int32_t RecordError(int32_t code, const char*) {
  q.errors.push_back(code);
  return 0;
}
int32_t CountDocument(const DocStatus*, int32_t, int32_t, const char*, const char*, const char*, const char*,
                      int32_t, int32_t) {
  ++q.documents;
  return 0;
}
int32_t RecordSpecial(int32_t t, int32_t m, int32_t c, int32_t o) {
  q.special_reports.push_back({t, m, c, o});
  return 0;
}

// Builds an entry for routing 021000021, the one in the default device line of Document. Fields
// not set here stay zero or empty. The argument edges is read at 0 to 3 without a check, so a
// caller must give four values: left, top, right, bottom.
SpecialDocumentEntry Entry(int32_t t, int32_t m, int32_t c, int32_t o = 0, int32_t st = 0, int32_t sc = 0,
                           std::vector<int32_t> edges = {0, 0, 0, 0}) {
  SpecialDocumentEntry e{};
  std::strcpy(e.Routing, "021000021");
  e.Threshold = t;
  e.Min = m;
  e.Contrast = c;
  e.Options = o;
  e.SecondThreshold = st;
  e.SecondContrast = sc;
  e.LeftEdge = edges[0];
  e.TopEdge = edges[1];
  e.RightEdge = edges[2];
  e.BottomEdge = edges[3];
  return e;
}

// The pixels of page 1 of a 1-bit TIFF, true for black; empty when it does
// not read.
struct Bits {
  int width = 0, height = 0;
  std::vector<uint8_t> black;
  bool at(int x, int y) const { return black[static_cast<size_t>(y) * width + x] != 0; }
};
// Returns a Bits of width 0 if the file does not open or a row fails to read, never a half-filled
// page. Callers must check the width, since Mismatches over an empty page is 0 and would pass.
Bits ReadTiff(const std::string& path) {
  Bits b;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return b;
  uint32_t w = 0, h = 0;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  std::vector<uint8_t> row(TIFFScanlineSize(tif));
  b.width = static_cast<int>(w);
  b.height = static_cast<int>(h);
  b.black.assign(static_cast<size_t>(w) * h, 0);
  for (uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(tif, row.data(), y) != 1) {
      TIFFClose(tif);
      return Bits{};
    }
    for (uint32_t x = 0; x < w; ++x) {
      // The leftmost pixel is the highest bit of its byte: x = 10 is bit 0x20 of byte 1.
      const bool one = row[x / 8] & (0x80 >> (x % 8));
      // A set bit is black in a min-is-white file and white in a min-is-black one; comparing the
      // two flags covers both cases.
      b.black[static_cast<size_t>(y) * w + x] = (photometric == PHOTOMETRIC_MINISWHITE) == one;
    }
  }
  TIFFClose(tif);
  return b;
}

// Runs OVXScanFront on a synthetic front with the outside calls replaced by the scripted ones. A
// test sets its parameters and entries, calls Document to allocate and paint the images, may then
// repaint the front or change the state, and calls Front last.
class SpecialScan : public ::testing::Test {
 protected:
  void SetUp() override {
    q = Script{};
    // Taken before any test changes the table, which outlives the fixture; TearDown puts it back.
    saved_ = SpecialDocumentsSnapshot();
    ResetPipelineStateForTest();
    OVXScanReleaseMemory();
    SetCurrentScannerType(610);
    SetCurrentScannerModel(kQV630);
    Set(167, kQV630);
    // The hooks go in after the pipeline state has been reset, because they are stored in that
    // same state.
    PipelineCalls& c = GetPipelineState().calls;
    c.IQAStatusMem = &ScriptedIQA;
    c.IQAStatusFile = &ScriptedFile;
    c.ReadOCRMICRImage = &ScriptedRead;
    c.ReadOCRMICRFile = &ScriptedReadFile;
    c.VerifyMICRWithOCR = &ScriptedVerify;
    c.ReportError = &RecordError;
    c.ReportDocument = &CountDocument;
    c.ReportSpecialDoc = &RecordSpecial;
    // Clears the parameters the tests depend on, so that a value left elsewhere cannot add a
    // penalty or choose another path. The calls below then set the few that must not be zero,
    // parameter 2 among them.
    for (int32_t id : {2, 11, 119, 146, 150, 151, 152, 153, 154, 155, 156, 170, 171, 186, 192, 200, 212}) Set(id, 0);
    Set(2, 1);
    Set(6, 2);  // stored form of 200 dpi
    Set(147, 450);
    Set(148, 900);
    Set(149, 150);
    Set(151, 1200);
    Set(153, 100);
    Set(154, 30);
    front_tiff_ = tmp_.path() + "/front.tif";
  }
  void TearDown() override {
    ResetPipelineStateForTest();
    OVXScanReleaseMemory();
    SetSpecialDocuments(saved_);
  }
  // A failed assertion here leaves only this helper, not the calling test; the test is marked
  // failed but runs on.
  static void Set(int32_t id, int32_t value) {
    ParamEntry* e = FindParamEntry(id);
    ASSERT_NE(e, nullptr) << id;
    e->iValue.store(value);
  }
  // Set-up, then a gray front of 1200 x 300 (every level, in diagonal
  // steps) and a light rear; the device line holds the entry's routing.
  void Document(const char* device_line = "T021000021T 12345<") {
    // Must come before the buffers are fetched and painted. The device line is also written after
    // it, as if the scanner had just delivered the document.
    ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
    const ScanBuffers b = ScanGetBuffers();
    *b.front.image = {1200, 300, 8, 200};
    *b.rear.image = {1200, 300, 8, 200};
    uint8_t* front = ImageRecordRows(b.front.image);
    uint8_t* rear = ImageRecordRows(b.rear.image);
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 1200; ++x) {
        // Each row of 1200 pixels runs through all 256 levels more than four times, so a threshold
        // wrong by a single level shows up as mismatches in every row.
        front[y * 1200 + x] = static_cast<uint8_t>((x + 3 * y) % 256);
        rear[y * 1200 + x] = 220;
      }
    std::strcpy(GetPipelineState().szDeviceLine, device_line);
  }
  // Reads the live front buffer, not a copy, so it follows a repaint made after Document. The row
  // length of 1200 is fixed.
  uint8_t Gray(int x, int y) const { return ImageRecordRows(ScanGetBuffers().front.image)[y * 1200 + x]; }
  int32_t Front() { return OVXScanFront(front_tiff_.c_str(), nullptr, nullptr, nullptr, line_, &quality_, &contrast_, &status_); }
  // How many pixels of the TIFF differ from the front thresholded at t
  // (black at or below), inside the byte columns [l, r) and rows [top,
  // bottom) at threshold inner and elsewhere at outer.
  int Mismatches(const Bits& b, int outer, int inner = -1, int l = 0, int r = 0, int top = 0, int bottom = 0) const {
    // The zone is tested on whole bytes (x / 8) because the paste copies whole bytes. With inner
    // left at -1 there is no zone and outer holds everywhere.
    int n = 0;
    for (int y = 0; y < b.height; ++y)
      for (int x = 0; x < b.width; ++x) {
        const bool zone = inner >= 0 && x / 8 >= l && x / 8 < r && y >= top && y < bottom;
        n += b.at(x, y) != (Gray(x, y) <= (zone ? inner : outer));
      }
    return n;
  }

  std::vector<SpecialDocumentEntry> saved_;
  testing_support::ParamStateReset params_;
  testing_support::TempDirEnv tmp_;
  std::string front_tiff_;
  char line_[kPipelineLineSize] = {};
  int32_t quality_ = 0, contrast_ = 0;
  DocStatus status_{};
};

TEST_F(SpecialScan, FixedThresholdAndGrayAreaFronts) {
  struct Case {
    int32_t t, c;
    int32_t contrast, threshold;  // threshold -1: not a plain threshold
  } cases[] = {{2, 8, 8, 128}, {2, 4, 4, 192}, {2, 13, 13, 48}, {3, 10, 128, -1}};
  // For kind 2 with Min 0 the threshold is (16 - Contrast) x 16: 8 gives 128, 4 gives 192 and 13
  // gives 48. Kind 3 reports a contrast of 128 although its entry says 10.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "T " << c.t << " C " << c.c);
    q = Script{};
    SetSpecialDocuments({Entry(c.t, 0, c.c)});
    Document();
    ASSERT_EQ(Front(), 0);
    EXPECT_EQ(contrast_, c.contrast);
    const Bits b = ReadTiff(front_tiff_);
    ASSERT_GT(b.width, 0);
    if (c.threshold >= 0) {
      EXPECT_EQ(b.width, 1200);
      EXPECT_EQ(b.height, 300);
      EXPECT_EQ(Mismatches(b, c.threshold), 0);
    }
    // One report per document, holding Threshold, Min, Contrast and Options as they stand in the
    // entry.
    EXPECT_EQ(q.special_reports, (std::vector<std::vector<int32_t>>{{c.t, 0, c.c, 0}}));
    EXPECT_EQ(q.documents, 1);
    EXPECT_EQ(quality_, 0);
  }
}

TEST_F(SpecialScan, EdgeDetectionAtTheEntrysContrast) {
  SetSpecialDocuments({Entry(1, 0, 700)});
  Document();
  ASSERT_EQ(Front(), 0);
  EXPECT_EQ(contrast_, 700);
  const Bits b = ReadTiff(front_tiff_);
  // The edge detection of the front at 700 with the flag word 83.
  const ImageRecord* front = ScanGetBuffers().front.image;
  // An 8-byte record header, then 300 rows of 1200 / 8 = 150 bytes.
  std::vector<uint8_t> want(8 + 300 * 150);
  auto* rec = reinterpret_cast<ImageRecord*>(want.data());
  ASSERT_GE(funcConvGrayImageEdgeDetectBWEX(front, "", 700, 83, rec), 0);
  ASSERT_EQ(b.width, rec->width);
  ASSERT_EQ(b.height, rec->height);
  const int stride = (rec->width + 7) / 8;
  int differ = 0;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      differ += b.at(x, y) != ((ImageRecordRows(rec)[y * stride + x / 8] & (0x80 >> (x % 8))) != 0);
  EXPECT_EQ(differ, 0);
}

TEST_F(SpecialScan, HistogramThresholdStopsAtTheEntrysShare) {
  // 5 % dark rows (level 5), the rest spread over bins 12 to 15: 90 % is
  // reached at bin 12, written at (16 - 12) x 16 = 64.
  SetSpecialDocuments({Entry(2, 90, 10)});
  Document();
  uint8_t* front = ImageRecordRows(ScanGetBuffers().front.image);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 1200; ++x) front[y * 1200 + x] = y % 20 == 7 ? 5 : static_cast<uint8_t>(200 + (x % 4) * 16);
  // The four bright levels 200, 216, 232 and 248 fall in bins 12 to 15 with 23.75 % each. Counting
  // down from 15 gives 71.25 % at bin 13 and 95 % at bin 12, the first to reach 90 %.
  ASSERT_EQ(Front(), 0);
  // This line pins the level, which replaces the entry's 10. The pixels are 5 or at least 200, so
  // the image alone would look the same at any threshold between.
  EXPECT_EQ(contrast_, 12);
  EXPECT_EQ(Mismatches(ReadTiff(front_tiff_), 64), 0);
}

TEST_F(SpecialScan, HistogramLevelByTable) {
  struct Case {
    std::vector<int32_t> bins;
    int32_t percent, want;
  } cases[] = {
      // 10 % dark, 90 % in bins 12 to 15.
      {{10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 20, 25, 25}, 90, 12},
      {{10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 20, 25, 25}, 51, 13},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100}, 99, 15},
      {{100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 90, 2},  // never below 2
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 90, 15},
  };
  // In the first row the bins from 15 down add up to 25, 50, 70 and 90, so reaching the percentage
  // exactly is enough and the level is 12. At 51 % the sum of 50 falls short and bin 13 is needed.
  // With a total of zero the count stops at once, at 15.
  for (const Case& c : cases) EXPECT_EQ(SpecialHistogramLevel(c.bins.data(), c.percent), c.want) << c.percent;
}

TEST_F(SpecialScan, SecondZonePastedAt200And300DpiOnly) {
  // First zone at 128, the second zone (threshold step 2: 224) over bytes
  // 1 x 20 / 8 = 2 to 4 x 20 / 8 = 10 and rows 0 to 20 at 200 dpi.
  struct Case {
    int32_t stored_resolution, scale;  // scale 0: nothing pasted
  } cases[] = {{2, 20}, {4, 30}, {5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored_resolution);
    q = Script{};
    Set(6, c.stored_resolution);
    SetSpecialDocuments({Entry(2, 0, 8, 0, 2, 2, {1, 0, 4, 1})});
    Document();
    ASSERT_EQ(Front(), 0);
    EXPECT_EQ(contrast_, 8);
    const Bits b = ReadTiff(front_tiff_);
    ASSERT_EQ(b.width, 1200);
    // At 300 dpi the zone covers bytes 30 / 8 = 3 up to 120 / 8 = 15 and rows 0 to 30. The left
    // edge is rounded down to a byte, so at 200 dpi the zone begins at pixel 16, not 20.
    if (c.scale) EXPECT_EQ(Mismatches(b, 128, 224, c.scale / 8, 4 * c.scale / 8, 0, c.scale), 0);
    else EXPECT_EQ(Mismatches(b, 128), 0);
  }
}

TEST_F(SpecialScan, EdgeSecondZoneOverAnEdgeFirstZone) {
  // The first zone by edge detection at 700, the second at 300 over bytes
  // 2 to 10 and rows 0 to 40 (200 dpi), both with the flag word 83.
  SetSpecialDocuments({Entry(1, 0, 700, 0, 1, 300, {1, 0, 4, 2})});
  Document();
  // A checkerboard of 6-pixel cells whose edges grow stronger down the
  // page, so that the two contrasts keep different edges.
  uint8_t* px = ImageRecordRows(ScanGetBuffers().front.image);
  // Repaints the front after Document and before Front. The step between cells is 4 at row 0 and
  // 82 at row 39, the last row of the zone, and reaches its full 200 at row 98.
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 1200; ++x)
      px[y * 1200 + x] = static_cast<uint8_t>(240 - ((x / 6 + y / 6) % 2) * std::min(200, 4 + y * 2));
  ASSERT_EQ(Front(), 0);
  EXPECT_EQ(contrast_, 700);
  const Bits b = ReadTiff(front_tiff_);
  const ImageRecord* front = ScanGetBuffers().front.image;
  std::vector<uint8_t> first(8 + 300 * 150), second(8 + 300 * 150);
  auto* r1 = reinterpret_cast<ImageRecord*>(first.data());
  auto* r2 = reinterpret_cast<ImageRecord*>(second.data());
  ASSERT_GE(funcConvGrayImageEdgeDetectBWEX(front, "", 700, 83, r1), 0);
  ASSERT_GE(funcConvGrayImageEdgeDetectBWEX(front, "", 300, 83, r2), 0);
  ASSERT_EQ(b.width, r1->width);
  ASSERT_EQ(b.height, r1->height);
  const int stride = (r1->width + 7) / 8;
  int zone_differs = 0;
  for (int y = 0; y < 40; ++y)
    for (int k = 2; k < 10; ++k) zone_differs += first[8 + y * stride + k] != second[8 + y * stride + k];
  // Guards the comparison below: if both contrasts gave the same bytes in the zone, the test would
  // pass even with nothing pasted.
  ASSERT_GT(zone_differs, 0) << "the two contrasts must differ inside the zone for this test";
  int differ = 0;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) {
      const bool zone = x / 8 >= 2 && x / 8 < 10 && y < 40;
      const ImageRecord* want = zone ? r2 : r1;
      differ += b.at(x, y) != ((ImageRecordRowsConst(want)[y * stride + x / 8] & (0x80 >> (x % 8))) != 0);
    }
  EXPECT_EQ(differ, 0);
}

TEST_F(SpecialScan, WhiteZoneReplacesItsRectangleAndIsProtectedFromCleaning) {
  Set(156, 0x4);  // the quality tests clean the image
  SetSpecialDocuments({Entry(2, 0, 8, 0, 4, 8, {10, 2, 30, 10})});
  Document();
  ASSERT_EQ(Front(), 0);
  const Bits b = ReadTiff(front_tiff_);
  ASSERT_EQ(b.width, 1200);
  // Outside the zone the fixed threshold stands; inside it differs.
  int outside = 0, inside = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 1200; ++x) {
      // The edges 10, 2, 30 and 10 times 20 pixels per tenth of an inch. Columns 200 and 600 both
      // lie on byte boundaries, so no rounding blurs the line between inside and outside.
      const bool zone = x >= 200 && x < 600 && y >= 40 && y < 200;
      (zone ? inside : outside) += b.at(x, y) != (Gray(x, y) <= 128);
    }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 0);
  EXPECT_EQ(q.file_types, (std::vector<int32_t>{5}));
  // The quality test gets the rectangle in the entry's own tenths of an inch, not in pixels.
  EXPECT_EQ(q.rectangles, (std::vector<std::vector<int32_t>>{{10, 2, 30, 10}}));
}

TEST_F(SpecialScan, FailedOpticalReadLeavesTheImageScore) {
  struct Case {
    int32_t read_result, font;
    int32_t quality;
  } cases[] = {{6, 1, 32000}, {0, 1, 0}, {6, 0, 0}, {6, 2, 0}};
  // Only font 1 turns the failed read (6) into a score of 32000; with 0 or 2 in parameter 2 the
  // same failure costs nothing. The magnetic line is returned in all four cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.read_result << " font " << c.font);
    q = Script{};
    q.read_result = c.read_result;
    Set(2, c.font);
    SetSpecialDocuments({Entry(2, 0, 8)});
    Document();
    ASSERT_EQ(Front(), 0);
    EXPECT_EQ(quality_, c.quality);
    EXPECT_STREQ(line_, "T021000021T 12345<");
  }
}

TEST_F(SpecialScan, ScoreExemptionsByTable) {
  // Each penalty with and without the Options bit that lifts it.
  const SpecialLimits lim{1200, 5, 100, 30, 100};
  // The row with options 0x5A sets the four lifting bits 0x2, 0x8, 0x10 and 0x40 together and
  // still expects 256 and 640: the penalties of slots 0, 2, 3 and 8 are not lifted by them.
  struct Case {
    std::map<int, int32_t> slots;
    int32_t options, tests;
    bool gray_only;
    SpecialScore want;
  } cases[] = {
      {{{1, 1000}}, 0, 0, false, {50, 0}},
      {{{1, 1000}}, 0x2, 0, false, {0, 0}},
      {{{4, 100}}, 0, 0, false, {0, 256}},
      {{{4, 100}}, 0x8, 0, false, {0, 0}},
      {{{20, 1}}, 0, 0, false, {256, 0}},
      {{{20, 1}}, 0x10, 0, false, {0, 0}},
      {{{10, 31}}, 0, 0, false, {512, 0}},  // a fixed amount here
      {{{10, 40}}, 0x40, 0, false, {0, 0}},
      {{{10, 1}}, 0, 0x800, false, {256, 0}},
      {{{10, 1}}, 0x40, 0x800, false, {0, 0}},
      {{{11, 200000}}, 0, 0, true, {512, 0}},
      {{{11, 200000}}, 0x40, 0, true, {0, 0}},
      {{}, 0x200, 0, false, {1024, 0}},
      {{{0, 1}, {2, -1}, {3, 1}, {8, 1}}, 0x5A, 0, false, {256, 128 + 256 + 256}},
      {{{9, 2}}, 0, 0x200, false, {256, 0}},
  };
  for (const Case& c : cases) {
    DocStatus st{};
    st.slot[24] = 200;
    // A value of 10 draws neither slot 10 penalty: the rows expect one for 31 and one, under test
    // bit 0x800, for 1. The loop below comes after, so a row can override it.
    st.slot[10] = 10;
    for (auto [slot, value] : c.slots) st.slot[slot] = value;
    // Starts from a zero score, so the result is the sum of the penalties alone.
    const SpecialScore got = ScoreSpecialDocument(st, c.options, c.tests, c.gray_only, false, lim, {});
    const int first = c.slots.empty() ? -1 : c.slots.begin()->first;
    EXPECT_EQ(got.image, c.want.image) << c.options << " slot " << first;
    EXPECT_EQ(got.micr, c.want.micr) << c.options << " slot " << first;
  }
  // The MICR-quality penalty goes to the MICR part on the sheet scanners.
  DocStatus st{};
  st.slot[9] = 2;
  st.slot[10] = 10;
  // The starting score of 100 and 7 shows that penalties are added to what is passed in: the image
  // part stays at 100 and the MICR part becomes 263.
  const SpecialScore sheet = ScoreSpecialDocument(st, 0, 0x200, false, true, lim, {100, 7});
  EXPECT_EQ(sheet.image, 100);
  EXPECT_EQ(sheet.micr, 7 + 256);
}

TEST_F(SpecialScan, TheImageScoreIsCutTo32000) {
  q.read_result = 6;
  q.slots.push_back({{0, 1}, {3, 1}});
  // Option 0x200 adds 1024 to the 32000 of the failed read, which takes the image part over the
  // limit. The MICR part of 256 is added after the cut, so the total may exceed 32000.
  SetSpecialDocuments({Entry(2, 0, 8, 0x200)});
  Document();
  ASSERT_EQ(Front(), 0);
  EXPECT_EQ(quality_, 32000 + 256);
}

TEST_F(SpecialScan, FinalLineMatchHandsOverAfterTheSearch) {
  // The captured line matches nothing; the verified line matches the entry.
  q.final_line = "T021000021T 555<";
  q.read_result = 0;
  SetSpecialDocuments({Entry(2, 0, 6)});
  Document("T011000015T 555<");
  ASSERT_EQ(Front(), 0);
  EXPECT_EQ(contrast_, 6);
  // The file must hold the entry's own image, at (16 - 6) x 16 = 160, and not the one the contrast
  // search made before the verified line was known.
  EXPECT_EQ(Mismatches(ReadTiff(front_tiff_), 160), 0);
  EXPECT_EQ(q.special_reports.size(), 1u);
  EXPECT_EQ(q.documents, 1) << "one document report";
}

TEST_F(SpecialScan, ColourCaptureAndNoEntryGoTheOrdinaryWay) {
  struct Case {
    const char* what;
    const char* device_line;
    int32_t colour;
  } cases[] = {{"no entry", "T011000015T 1<", 0}, {"colour capture", "T021000021T 1<", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    q = Script{};
    // Set in both rounds, since the fixture is set up only once for the whole loop.
    Set(119, c.colour);
    SetSpecialDocuments({Entry(2, 0, 8)});
    Document(c.device_line);
    ASSERT_EQ(Front(), 0);
    // 450 is the value SetUp gives parameter 147; the entry would have reported 8.
    EXPECT_EQ(contrast_, 450) << "the contrast search's one try";
    EXPECT_TRUE(q.special_reports.empty());
  }
}

TEST_F(SpecialScan, CarriedDoubleFeedReturnsItsCode) {
  SetSpecialDocuments({Entry(2, 0, 8)});
  Document();
  // Set directly in the state, after the set-up in Document and before the front is processed.
  GetPipelineState().bCarriedDoubleFeed = 1;
  EXPECT_EQ(Front(), -217);
  // The score is still delivered although the result is negative; the special-document report is
  // not made.
  EXPECT_EQ(quality_, 256);
  EXPECT_EQ(q.errors, (std::vector<int32_t>{-217}));
  EXPECT_TRUE(q.special_reports.empty());
}

TEST_F(SpecialScan, AFailedWriteIsReportedAndReturned) {
  SetSpecialDocuments({Entry(2, 0, 8)});
  Document();
  front_tiff_ = tmp_.path() + "/no such folder/front.tif";
  const int32_t r = Front();
  EXPECT_LT(r, 0);
  // Ties the returned code to the single reported one without fixing its value; only its sign is
  // checked.
  EXPECT_EQ(q.errors, (std::vector<int32_t>{r}));
  EXPECT_TRUE(q.special_reports.empty());
}

TEST(SpecialZonePaste, ByResolutionAndBounds) {
  struct Case {
    int32_t code, left, top, right, bottom;
    int16_t source_width, source_height;
    int want_bytes, want_rows;  // the pasted block from byte 0, row 0 (0: nothing)
  } cases[] = {
      {1, 0, 0, 2, 1, 400, 100, 5, 20},
      {4, 0, 0, 2, 1, 400, 100, 7, 30},
      {5, 0, 0, 2, 1, 400, 100, 0, 0},
      {1, 0, 0, 40, 10, 400, 100, 50, 100},   // cut to the target
      {1, 0, 0, 40, 10, 160, 50, 20, 50},     // cut to a smaller source
      {1, 30, 0, 40, 10, 400, 100, 0, 0},     // left beyond the row
      {1, 0, 6, 10, 10, 400, 100, 0, 0},      // top beyond the image
      {1, 2, 0, 2, 1, 400, 100, 0, 0},        // right not above left
  };
  for (const Case& c : cases) {
    // The 0xFF fill also covers the source's 8 header bytes, so the record headers must be written
    // after it. Each set byte in the target then marks a pasted one.
    std::vector<uint8_t> t(8 + 50 * 100, 0), s(8 + ((c.source_width + 7) / 8) * c.source_height, 0xFF);
    auto* target = reinterpret_cast<ImageRecord*>(t.data());
    auto* source = reinterpret_cast<ImageRecord*>(s.data());
    *target = {400, 100, 1, 200};
    *source = {c.source_width, c.source_height, 1, 200};
    // At code 4 a right edge of 2 is 60 pixels, cut down to 7 whole bytes, while 1 tenth gives 30
    // rows. At code 1 a left edge of 30 starts at byte 75, beyond the target's 50, so nothing is
    // copied.
    EXPECT_EQ(SpecialZonePasteAt(target, source, c.left, c.top, c.right, c.bottom, c.code), 0);
    int bytes = 0, rows = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 50; ++x)
        if (t[8 + y * 50 + x]) {
          // Keeps the furthest byte and row that were set. This equals the size of the block only
          // because the cases that paste start at byte 0 and row 0.
          bytes = std::max(bytes, x + 1);
          rows = std::max(rows, y + 1);
        }
    EXPECT_EQ(bytes, c.want_bytes) << c.code << " " << c.right;
    EXPECT_EQ(rows, c.want_rows) << c.code << " " << c.bottom;
  }
}

TEST(SecondZoneRoom, ByModelAndFront) {
  struct Case {
    int32_t model;
    int16_t width, height;
    size_t want;
  } cases[] = {
      {kQV630, 1200, 600, 250000},
      {kQV640, 1200, 600, 500000},
      {kQV910, 1200, 600, 2000000},
      {kLT160, 1200, 600, 3500000},
      // A 300-dpi business check: its 1-bit form is larger than 250,000.
      {kQV630, 2700, 1050, 8 + 1050 * 338},
  };
  for (const Case& c : cases) {
    // A bare header with no pixels behind it: the room has to follow from the width and height
    // alone.
    ImageRecord front{c.width, c.height, 8, 300};
    // For 2700 x 1050 a row takes (2700 + 7) / 8 = 338 bytes, in all 354,908 with the header, more
    // than the model's 250,000. A front of 1200 x 600 needs just 90,008, so there the model's size
    // stands.
    EXPECT_EQ(SecondZoneRoom(c.model, &front), c.want) << c.model << " " << c.width;
  }
}

}  // namespace
}  // namespace vexa
