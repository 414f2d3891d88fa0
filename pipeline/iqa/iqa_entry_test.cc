/*
 * Runs the quality entry points on pictures built in memory or written as temporary files, and
 * compares status codes and slots with numbers worked out from the pixels or with a second run by
 * another route. Most inputs are simple enough to calculate by hand: filled rectangles, columns of
 * two levels, white captures. The optical reader and the memory limit live in process-wide state,
 * so tests replace them there to force a read result or a shortage, and the fixture puts them back
 * after each test. Files are rewritten wherever an entry may change them.
 */
#include "vexa/iqa.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "image/bitmap/crop.h"
#include "image/bitmap/dib.h"
#include "image/bitmap/dib_test_util.h"
#include "image/memory_name.h"
#include "micr/micr_records.h"
#include "micr/micr_state.h"
#include "micr/ocr_test_util.h"
#include "pipeline/iqa/iqa_entry_hooks.h"
#include "sim/docgen/document.h"

namespace vexa {
namespace {

using dibtest::Dib;
using dibtest::MakeRecord;
using ocrtest::Bitmap;

// A gray JPEG written by libjpeg-turbo.
bool WriteGrayJpeg(const std::string& path, int w, int h, const std::vector<uint8_t>& pixels, int dpi) {
  // Expects w * h bytes in pixels, row after row without padding. It returns false only when the
  // file cannot be opened, since libjpeg's standard error handler ends the process on a fatal
  // error.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error handler goes in before jpeg_create_compress, which can already report errors through
  // it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  // Needs the colour space set above, and it resets the density fields. The resolution is
  // therefore written after this call, or it would be lost.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  // Unit 1 means dots per inch.
  c.density_unit = 1;
  c.X_density = c.Y_density = static_cast<UINT16>(dpi);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + static_cast<size_t>(c.next_scanline) * w;
    jpeg_write_scanlines(&c, &row, 1);
  }
  // Writes out what is still buffered, so it has to come before fclose.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
  return true;
}

// The 8-bit record libjpeg-turbo decodes from the file.
std::vector<uint8_t> DecodeGrayJpeg(const std::string& path, int dpi) {
  // An empty vector tells the caller the file could not be opened. Otherwise it holds an 8-byte
  // header followed by w * h bytes of unpadded rows.
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f);
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  // The output size is reliable only after jpeg_start_decompress.
  const int w = static_cast<int>(d.output_width), h = static_cast<int>(d.output_height);
  out.assign(8 + static_cast<size_t>(w) * h, 0);
  // The header is four 16-bit values: width, height, bits and resolution. The resolution is the
  // caller's figure and is not read from the file, so it must match what was written for the two
  // routes to agree.
  const int16_t head[4] = {static_cast<int16_t>(w), static_cast<int16_t>(h), 8, static_cast<int16_t>(dpi)};
  std::memcpy(out.data(), head, 8);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.data() + 8 + static_cast<size_t>(d.output_scanline) * w;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::fclose(f);
  return out;
}

// A document page: a frame, text-like blocks and a thin line that
// smoothing removes.
Bitmap Page() {
  // Both corners of a fill are included, so the first block is 301 x 31 pixels. The black share
  // expected in slot 10 relies on this.
  Bitmap b(800, 400);
  b.Fill(100, 100, 400, 130);
  b.Fill(100, 200, 700, 200);  // one pixel thick
  b.Fill(500, 300, 520, 340);
  return b;
}

// The hook, the limit and the verification state are shared by the whole process, so a test that
// left one set would change the tests after it. TearDown also runs when an ASSERT ends a test
// early.
class EntryTest : public ::testing::Test {
 protected:
  // The parameters hold their defaults only after start-up: the gray
  // threshold is set as start-up sets it.
  dibtest::ParamOverride threshold_{118, 96};
  void TearDown() override {
    GetIqaState().reader.store(nullptr);
    GetIqaState().work_limit.store(0);
    ResetMicrVerifyStateForTest();
  }
};

TEST_F(EntryTest, GlobalArrayAfterIQAStatusAndIQAStatusGrayFile) {
  EXPECT_EQ(IQAGetStatus(32), -1);
  EXPECT_EQ(IQAGetStatus(-1), -1);
  const std::string path = ocrtest::TempPath("iqa_entry_page.tif");
  ASSERT_TRUE(ocrtest::WriteG4Tiff(path, Page(), 200, 200));
  int32_t direct[32] = {};
  // The direct call gives the reference. IQAStatus must return the same code and leave the same 32
  // values for IQAGetStatus.
  const int32_t want = IQAStatusFile(path.c_str(), 1, 0, nullptr, 0x2000000 | 0x80, 0, 0, 60, nullptr, nullptr,
                                     nullptr, 0, 0, 0, 0, direct);
  EXPECT_EQ(IQAStatus(path.c_str(), 1, 0, nullptr, 0x2000000 | 0x80, 0, 0, 60, nullptr, nullptr, nullptr, 0, 0, 0, 0),
            want);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(IQAGetStatus(i), direct[i]) << i;
  EXPECT_EQ(direct[24], 200);
  // The three fills cover 9331 + 601 + 861 = 10793 of 320000 pixels, which is 3 after the integer
  // division.
  EXPECT_EQ(direct[10], 0 + (301 * 31 + 601 + 21 * 41) * 100 / (800 * 400));

  std::vector<uint8_t> gray(300 * 200, 255);
  // Half black and half white, with one vertical edge. The levels next to it may shift in the
  // JPEG, so the contrast is only required to exceed 200.
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 150; ++x) gray[y * 300 + x] = 0;
  const std::string jpeg = ocrtest::TempPath("iqa_entry_gray.jpg");
  ASSERT_TRUE(WriteGrayJpeg(jpeg, 300, 200, gray, 200));
  // Slot 24 still holds 200 from the TIFF run, so the 0 expected below shows that the stored set
  // was replaced as a whole.
  EXPECT_EQ(IQAStatusGrayFile(jpeg.c_str(), 1, 0, nullptr, 0x400000, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0),
            0);
  EXPECT_GT(IQAGetStatus(21), 200);
  EXPECT_EQ(IQAGetStatus(24), 0);  // the gray entry zeroes every slot
}

TEST_F(EntryTest, FileTypesAndTargets) {
  struct Case {
    int32_t type;
    // Tenths of an inch are 20 pixels at 200 dpi. A top of 9 and a bottom of 11 cover rows 180 to
    // 219, which include the line at row 200; a bottom of 30 would be row 600 in a page of 400
    // rows.
    int32_t e, f, g, h;   // protected rectangle, tenths of an inch
    bool line_kept;       // the thin line at row 200 survives the write-back
    bool written;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, true, false},
      {1, 0, 0, 0, 0, false, true},
      {3, 0, 0, 0, 0, false, true},   // taken as 1
      {5, 0, 9, 40, 11, true, true},  // rows 180..219 protected
      {5, 0, 9, 40, 30, false, true}, // past the bottom: not protected, the whole image is cleaned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string path = ocrtest::TempPath("iqa_entry_rewrite.tif");
    // Written anew for each case, because the file is both source and target and the previous case
    // may have replaced it.
    ASSERT_TRUE(ocrtest::WriteG4Tiff(path, Page(), 200, 200));
    std::ifstream before_file(path, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(before_file)), std::istreambuf_iterator<char>());
    int32_t s[32] = {};
    EXPECT_EQ(IQAStatusFile(path.c_str(), 1, c.type, path.c_str(), 0, 0, 0, 60, nullptr, nullptr, nullptr, c.e, c.f,
                            c.g, c.h, s),
              0);
    std::ifstream after_file(path, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(after_file)), std::istreambuf_iterator<char>());
    // Comparing bytes shows whether the file was written at all. The pixel check further down
    // shows what was written.
    EXPECT_EQ(after != before, c.written);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(t)));
    for (uint32_t y = 0; y <= 200; ++y) ASSERT_EQ(TIFFReadScanline(t, row.data(), y, 0), 1);  // G4 reads in order
    uint16_t photometric = 0;
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFClose(t);
    // Byte 50 covers pixels 400 to 407, inside the line that runs from 100 to 700. The complement
    // makes black read as 0xFF whichever way round the file stores it.
    const bool black = ((photometric == PHOTOMETRIC_MINISWHITE ? row[50] : ~row[50]) & 0xFF) == 0xFF;
    EXPECT_EQ(black, c.line_kept);
  }
  int32_t s[32] = {};
  // A missing file and a null name give the same answer, as both fail while loading.
  EXPECT_EQ(IQAStatusFile(ocrtest::TempPath("iqa_missing.tif").c_str(), 1, 0, nullptr, 0, 0, 0, 0, nullptr, nullptr,
                          nullptr, 0, 0, 0, 0, s),
            -103);
  EXPECT_EQ(IQAStatusFile(nullptr, 1, 0, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0, s), -103);
}

TEST_F(EntryTest, MemWritesTheCleanedImageIntoTheRecord) {
  auto rec = MakeRecord(1001, 200, 8, 200, 2000);
  std::memset(rec.rows(), 255, 1001 * 200);
  // One row thick, so cleaning should remove it, while the 40-row block below must survive.
  for (int x = 100; x < 600; ++x) rec.rows()[100 * 1001 + x] = 0;  // a thin line
  for (int y = 20; y < 60; ++y)
    for (int x = 100; x < 600; ++x) rec.rows()[y * 1001 + x] = 0;
  int32_t s[32] = {};
  EXPECT_EQ(IQAStatusMem(rec.get(), 1, 0x1000, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0, s), 0);
  // A width of 1001 comes back as 1008, which makes each bitonal row 126 bytes. The row offsets
  // below depend on it.
  EXPECT_EQ(rec.get()->width, 1008);
  EXPECT_EQ(rec.get()->height, 200);
  EXPECT_EQ(rec.get()->bits, 1);
  const uint8_t* rows = rec.rows();
  // Byte 30 holds pixels 240 to 247. Row 40 lies in the block and stays black, while row 100 held
  // the thin line and is now white.
  EXPECT_EQ(rows[40 * 126 + 30], 0xFF);
  EXPECT_EQ(rows[100 * 126 + 30], 0x00);
  EXPECT_EQ(s[11], -1);  // a record has no compressed size
  EXPECT_EQ(IQAStatusMem(nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0, s), -103);
  // 100 x 100 is too small to load for the bitonal tests, yet the contrast test below accepts
  // records of that size because it skips that step.
  auto small = MakeRecord(100, 100, 8, 200);
  EXPECT_EQ(IQAStatusMem(small.get(), 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0, s), -103);
}

TEST_F(EntryTest, GrayContrastAndFocus) {
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    int32_t contrast, focus;
  };
  std::vector<Case> cases;
  {
    auto r = MakeRecord(100, 100, 8, 200);
    // One level only: both ends of the histogram meet just above 128, so neither slot is written.
    std::memset(r.rows(), 128, 100 * 100);
    cases.push_back({"uniform", r.bytes, 0, 0});
  }
  {
    auto r = MakeRecord(100, 100, 8, 200);
    // Level 0 uses up the dark 1 % and level 255 the light 1 %, which leaves 254 - 1 = 253. The
    // sharpest step is the full 255.
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) r.rows()[y * 100 + x] = (x & 1) ? 255 : 0;
    cases.push_back({"black and white columns", r.bytes, 253, 200 * 255 / 253});
  }
  {
    // 4 bits: 10000 left pixels counted; 150 at level 0 and 150 at 240 hold
    // the 1 % ends when the share is taken of the pixels counted.
    auto r = MakeRecord(200, 101, 4, 200);
    // Both pixels of each byte are at level 128, so only the 300 bytes changed below lie outside
    // the middle. One percent of the 10000 counted is 100, which 150 covers at either end: low
    // stops at 1 and high at 239. One percent of all 20200 pixels would be 202, and both ends
    // would run on to the middle.
    std::memset(r.rows(), 0x88, 100 * 101);
    for (int b = 0; b < 150; ++b) r.rows()[(b / 100) * 100 + b % 100] = 0x08;
    for (int b = 0; b < 150; ++b) r.rows()[(2 + b / 100) * 100 + b % 100] = 0xF8;
    // The sharpest step: level 0 (row 1) over level 240 (row 2).
    cases.push_back({"4-bit ends", r.bytes, 239 - 1, 200 * 240 / 238});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t s[32];
    // A filler no slot should keep, so one that the entry failed to clear would show up in the
    // loop below.
    std::fill(s, s + 32, 77);
    EXPECT_EQ(IQAStatusGray(nullptr, reinterpret_cast<ImageRecord*>(c.record.data()), 0x400000, 0, 0, 0, nullptr,
                            nullptr, nullptr, 0, 0, 0, 0, s),
              0);
    EXPECT_EQ(s[21], c.contrast);
    EXPECT_EQ(s[22], c.focus);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(s[i], i == 21 ? c.contrast : i == 22 ? c.focus : 0) << i;
  }
}

TEST_F(EntryTest, GrayFileAndTheRecordLibjpegDecodes) {
  std::vector<uint8_t> gray(640 * 240);
  // Bright squares of 40 x 30 alternate with dark ones whose levels vary from 0 to 89, giving the
  // contrast test and the bitonal tests something to measure.
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 640; ++x) gray[y * 640 + x] = static_cast<uint8_t>(((x / 40 + y / 30) & 1) ? 230 : (x * y) % 90);
  const std::string path = ocrtest::TempPath("iqa_entry_check.jpg");
  ASSERT_TRUE(WriteGrayJpeg(path, 640, 240, gray, 200));
  std::vector<uint8_t> record = DecodeGrayJpeg(path, 200);
  ASSERT_FALSE(record.empty());
  const int32_t tests = 0x400000 | 0x1000 | 0x80 | 0x2000000 | 0x4;
  int32_t from_file[32] = {}, from_record[32] = {};
  const int32_t a = IQAStatusGray(path.c_str(), nullptr, tests, 1200, 0, 60, nullptr, nullptr, nullptr, 0, 0, 0, 0,
                                  from_file);
  // Same pixels by the other route: decoded here by libjpeg and passed as a record. Equality in
  // all 32 slots means the entry's own decoding leads to the same results.
  const int32_t b = IQAStatusGray(nullptr, reinterpret_cast<ImageRecord*>(record.data()), tests, 1200, 0, 60, nullptr,
                                  nullptr, nullptr, 0, 0, 0, 0, from_record);
  EXPECT_EQ(a, b);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(from_file[i], from_record[i]) << i;
  EXPECT_GT(from_file[21], 0);
  EXPECT_EQ(from_file[11], 0);
  // The remaining calls fail at different stages: no file, no name, data that is no image, and
  // last a record that loads for contrast but not for the bitonal tests.
  int32_t s[32] = {};
  EXPECT_EQ(IQAStatusGray(ocrtest::TempPath("iqa_missing.jpg").c_str(), nullptr, tests, 0, 0, 0, nullptr, nullptr,
                          nullptr, 0, 0, 0, 0, s),
            -1);
  EXPECT_EQ(IQAStatusGray(nullptr, nullptr, tests, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0, s), -1);
  const std::string text = ocrtest::TempPath("iqa_not_jpeg.jpg");
  std::ofstream(text) << "not an image";
  EXPECT_EQ(IQAStatusGray(text.c_str(), nullptr, tests, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0, s), -1);
  // A record too small for the bitonal tests.
  auto tiny = MakeRecord(50, 50, 8, 200);
  EXPECT_EQ(IQAStatusGray(nullptr, tiny.get(), tests, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0, s), -103);
}

TEST_F(EntryTest, CompareFrontRearSize) {
  struct Case {
    int fw, fh, rw, rh;
    int32_t want;
  };
  // A tolerance of 2 at 200 dpi is 40 pixels. Differences of 40 pass in either direction and 41
  // fail. In the fourth case width and height are both out, and the width decides the answer.
  for (const Case c : {Case{1200, 550, 1240, 550, 0}, Case{1200, 550, 1241, 550, 1}, Case{1200, 550, 1200, 591, 2},
                       Case{1200, 550, 1159, 600, 1}, Case{1200, 550, 1200, 510, 0}}) {
    auto front = MakeRecord(c.fw, c.fh, 1, 200), rear = MakeRecord(c.rw, c.rh, 1, 200);
    EXPECT_EQ(CompareFrontRearSize(front.get(), nullptr, rear.get(), nullptr, 2), c.want) << c.rw << "x" << c.rh;
  }
  // At least 10 pixels.
  auto a = MakeRecord(100, 200, 1, 200), b = MakeRecord(110, 200, 1, 200), d = MakeRecord(111, 200, 1, 200);
  EXPECT_EQ(CompareFrontRearSize(a.get(), nullptr, b.get(), nullptr, 0), 0);
  EXPECT_EQ(CompareFrontRearSize(a.get(), nullptr, d.get(), nullptr, 0), 1);

  const std::string tiff = ocrtest::TempPath("iqa_front.tif"), jpeg = ocrtest::TempPath("iqa_rear.jpg");
  ASSERT_TRUE(ocrtest::WriteG4Tiff(tiff, Bitmap(1200, 550), 200, 200));
  ASSERT_TRUE(WriteGrayJpeg(jpeg, 1230, 560, std::vector<uint8_t>(1230 * 560, 200), 200));
  // The files differ by 30 in width and 10 in height. That fits within 40 pixels but not within
  // the 20 that a tolerance of 1 allows.
  EXPECT_EQ(CompareFrontRearSize(nullptr, tiff.c_str(), nullptr, jpeg.c_str(), 2), 0);
  EXPECT_EQ(CompareFrontRearSize(nullptr, tiff.c_str(), nullptr, jpeg.c_str(), 1), 1);
  // Had the 100-pixel record been measured against the JPEG's 1230, the answer would be 1.
  EXPECT_EQ(CompareFrontRearSize(a.get(), tiff.c_str(), nullptr, jpeg.c_str(), 2), 0);  // a record alone: the files
  EXPECT_EQ(CompareFrontRearSize(nullptr, tiff.c_str(), nullptr, "", 2), -552);
  EXPECT_EQ(CompareFrontRearSize(nullptr, nullptr, nullptr, jpeg.c_str(), 2), -552);
  EXPECT_EQ(CompareFrontRearSize(nullptr, tiff.c_str(), nullptr, ocrtest::TempPath("iqa_none.jpg").c_str(), 2), -552);
}

// A white 8-bit capture of w x h as a device bitmap.
struct WhiteDib {
  Dib dib;
  WhiteDib(int w, int h) : dib(w, h, 8) {
    // Clears the full stride, so padding bytes are white too.
    for (int y = 0; y < h; ++y) std::memset(dib.row(y), 255, DibStride(w, 8));
  }
};

int32_t ReaderFails(const ImageRecord*, char*, char*) { return 6; }
// Nine digits with one confidence character each. Both strings fit easily in the 256-byte buffers
// the entry provides.
int32_t ReaderReads(const ImageRecord*, char* text, char* confidence) {
  std::strcpy(text, "123456789");
  std::strcpy(confidence, "444444444");
  return 0;
}

TEST_F(EntryTest, CombTopEdgeAnswers) {
  // Loading fails before the code line is looked at.
  EXPECT_EQ(IQAStatusCombTopEdge(nullptr, "123"), -103);
  WhiteDib clean(1200, 600);
  EXPECT_EQ(IQAStatusCombTopEdge(clean.dib.p, ""), 0);
  EXPECT_EQ(IQAStatusCombTopEdge(clean.dib.p, nullptr), 0);
  // Too small for the top-edge test: taken as two documents.
  WhiteDib narrow(120, 600);
  EXPECT_EQ(IQAStatusCombTopEdge(narrow.dib.p, ""), 1);
  // Too few rows for the binariser.
  WhiteDib low(1200, 104);
  // The code line is needed here: with an empty one the entry would return before it reaches the
  // conversion.
  EXPECT_EQ(IQAStatusCombTopEdge(low.dib.p, "123456789"), 6);

  GetIqaState().reader.store(&ReaderFails);
  EXPECT_EQ(IQAStatusCombTopEdge(clean.dib.p, "123456789"), 3);
  // The front's optical read (123456789, confident) against the code line
  // the back end decoded: the same line, or one whose reject the read
  // fills, is one document; a line the read contradicts, or one with more
  // rejects than the check accepts, is two.
  GetIqaState().reader.store(&ReaderReads);
  struct Case {
    const char* line;
    int32_t want;
  };
  for (const Case c : {Case{"123456789", 0}, Case{"1234@6789", 0}, Case{"123476789", 5}, Case{"@@@@@6789", 5}}) {
    EXPECT_EQ(IQAStatusCombTopEdge(clean.dib.p, c.line), c.want) << c.line;
  }
}

// Without memory for its work buffers the double-feed check answers 2 and
// the gray entry -106 for a file; a gray record needs no work buffer.
TEST_F(EntryTest, NoMemoryForTheWorkBuffers) {
  // A 1200 x 600 8-bit capture: its copy takes 721,064 bytes, the bitonal
  // record 122,008 and the gray record 752,008.
  WhiteDib clean(1200, 600);
  GetIqaState().reader.store(&ReaderReads);
  struct Case {
    int64_t limit;
    int32_t want;
  };
  // A limit of 1 refuses all three buffers. 730000 admits the copy and the bitonal record but not
  // the gray record, and 721063 is one byte short of the copy. Zero lifts the limit, and the same
  // call then succeeds.
  for (const Case c : {Case{1, 2}, Case{730000, 2}, Case{721063, 2}, Case{0, 0}}) {
    GetIqaState().work_limit.store(c.limit);
    EXPECT_EQ(IQAStatusCombTopEdge(clean.dib.p, "123456789"), c.want) << c.limit;
  }
  // The signs of two documents need no buffer.
  GetIqaState().work_limit.store(1);
  WhiteDib narrow(120, 600);
  EXPECT_EQ(IQAStatusCombTopEdge(narrow.dib.p, "123456789"), 1);
  EXPECT_EQ(IQAStatusCombTopEdge(clean.dib.p, ""), 0);

  const std::vector<uint8_t> gray(640 * 240, 200);
  const std::string path = ocrtest::TempPath("iqa_entry_no_memory.jpg");
  ASSERT_TRUE(WriteGrayJpeg(path, 640, 240, gray, 200));
  int32_t s[32];
  // Filled with 7 so that the zero checked after the failure must have been written by the entry.
  std::fill(std::begin(s), std::end(s), 7);
  EXPECT_EQ(IQAStatusGray(path.c_str(), nullptr, 0x400000 | 0x80, 0, 0, 60, nullptr, nullptr, nullptr, 0, 0, 0, 0, s),
            -106);
  EXPECT_EQ(s[0], 0);  // zeroed before the file is read
  std::vector<uint8_t> record = DecodeGrayJpeg(path, 200);
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(IQAStatusGray(nullptr, reinterpret_cast<ImageRecord*>(record.data()), 0x400000 | 0x80, 0, 0, 60, nullptr,
                          nullptr, nullptr, 0, 0, 0, 0, s),
            0);
  GetIqaState().work_limit.store(0);
  EXPECT_EQ(IQAStatusGray(path.c_str(), nullptr, 0x400000 | 0x80, 0, 0, 60, nullptr, nullptr, nullptr, 0, 0, 0, 0, s),
            0);
}

TEST_F(EntryTest, CodeLineQualityEntry) {
  // The flags are planted directly, since this test runs no verification that would set them.
  // TearDown resets them.
  GetMicrState().verify_flags.store(kMicrFlagTransitAdded | kMicrFlagOpticalShort);
  // The leading colons pick the public function; a plain name inside this namespace would find the
  // internal one.
  EXPECT_EQ(::VerifyMICRQuality(":123456789: 0123<", ":123456789: 0123<", "44444444444444444"), 5);
  EXPECT_EQ(::VerifyMICRQuality("1234567", "1234567", "4444444"), 1);
  EXPECT_EQ(::VerifyMICRQuality(nullptr, "", ""), 1);
}

TEST_F(EntryTest, CombTopEdgeLeavesTheCaptureAsItWas) {
  Dib dib(600, 300, 24);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 600; ++x) {
      uint8_t* p = dib.row(y) + 3 * x;
      // Three different values, so swapping blue and red in the caller's bitmap would be noticed.
      p[0] = 10, p[1] = 200, p[2] = 250;  // blue, green, red
    }
  std::vector<uint8_t> before(dib.p, dib.p + dib.size());
  GetIqaState().reader.store(&ReaderReads);
  // The verdict does not matter here, only the bytes afterwards. A code line is given so that the
  // run gets as far as the conversion, which reorders colours in place.
  IQAStatusCombTopEdge(dib.p, "123456789");
  EXPECT_TRUE(std::equal(before.begin(), before.end(), dib.p));
}

// A generated front as the back ends hand it over: cropped, 8 bits.
struct GeneratedFront {
  // Owns a global memory block that stays locked for the object's lifetime, so p can be used until
  // the destructor unlocks and frees it.
  platform::HGLOBAL handle = nullptr;
  uint8_t* p = nullptr;
  explicit GeneratedFront(const docgen::DocumentSpec& docSpec) {
    const docgen::Image capture = docgen::Render(docSpec, docgen::Side::kFront);
    const int w = capture.width(), h = capture.height();
    handle = CreateDIB(w, h, 8);
    p = static_cast<uint8_t*>(platform::GlobalLock(handle));
    for (int y = 0; y < h; ++y) {
      // Device bitmaps are stored bottom row first, so row 0 of the capture goes to position h -
      // 1. The two strides can differ, so rows are copied singly, w bytes each.
      std::memcpy(DibBits(p) + static_cast<uint64_t>(h - 1 - y) * DibStride(w, 8), capture.rows() + y * capture.stride(),
                  static_cast<size_t>(w));
    }
    DIBCrop8(1, 80, p, 1, platform::GlobalSize(handle));
  }
  ~GeneratedFront() {
    platform::GlobalUnlock(handle);
    platform::GlobalFree(handle);
  }
};

TEST_F(EntryTest, CombTopEdgeOnGeneratedFronts) {
  struct Case {
    const char* name;
    double skew;
    bool piggyback;
    int32_t want;
  };
  // The entry's limits are one-sided, so the -4 degree case makes sure that a tilt the other way
  // passes one of them too.
  for (const Case c : {Case{"straight", 0, false, 0}, Case{"4 degrees", 4, false, 1}, Case{"-4 degrees", -4, false, 1},
                       Case{"piggyback", 0, true, 1}}) {
    SCOPED_TRACE(c.name);
    docgen::DocumentSpec d;
    d.codeLine = docgen::ComposeCodeLine("021000021", "1234567890", "1001", "0000012500");
    d.defects.skewDegrees = c.skew;
    d.defects.piggyback = c.piggyback;
    GeneratedFront front(d);
    // The empty code line stops the entry after its measurements, so this test does not depend on
    // the optical reader.
    EXPECT_EQ(IQAStatusCombTopEdge(front.p, ""), c.want);
  }
}

TEST_F(EntryTest, FrontAndRearFilesOnTwoThreads) {
  Bitmap front = Page(), rear(800, 400);
  rear.Fill(0, 0, 799, 30);
  rear.Fill(600, 0, 799, 90);
  for (int i = 0; i < 40; ++i) rear.Fill(i, i, i, i);
  const std::string fp = ocrtest::TempPath("iqa_thread_front.tif"), rp = ocrtest::TempPath("iqa_thread_rear.tif");
  ASSERT_TRUE(ocrtest::WriteG4Tiff(fp, front, 200, 200));
  ASSERT_TRUE(ocrtest::WriteG4Tiff(rp, rear, 200, 200));
  const int32_t tests = 0x801AE5 | 0x2000000 | 0x200000 | 0x80000 | 0x100000;
  // Each run writes to its own array and IQAStatusFile does not touch the shared slots, so a
  // difference between the runs would come from state shared deeper down.
  const auto run = [&](const std::string& p, int32_t* s) {
    return IQAStatusFile(p.c_str(), 1, 0, nullptr, tests, 1200, 0, 60, nullptr, nullptr, nullptr, 100, 200, 21, 8, s);
  };
  // The runs made one after the other are the reference for those on two threads. The results are
  // compared only after both joins.
  int32_t fa[32] = {}, ra[32] = {}, ft[32] = {}, rt[32] = {};
  const int32_t f1 = run(fp, fa), r1 = run(rp, ra);
  int32_t f2 = 0, r2 = 0;
  std::thread a([&] { f2 = run(fp, ft); });
  std::thread b([&] { r2 = run(rp, rt); });
  a.join();
  b.join();
  EXPECT_EQ(f1, f2);
  EXPECT_EQ(r1, r2);
  EXPECT_TRUE(std::equal(fa, fa + 32, ft));
  EXPECT_TRUE(std::equal(ra, ra + 32, rt));
  // Guards against an empty success: arrays of zeros would pass the comparisons above as well.
  EXPECT_EQ(ra[26], 2);
}

}  // namespace
}  // namespace vexa
