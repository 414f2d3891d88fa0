// The worker threads: the JPEG worker's end resolutions read back with
// libjpeg-turbo, the rear TIFF read back with libtiff, the rear quality
// test's arguments, the options of the start and the end wait's result
// rule, with scripted quality tests and the document in the buffers.
#include "pipeline/pipeline_workers.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <thread>
#include <jpeglib.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/param_tables.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "pipeline/memory/scan_memory.h"
#include "pipeline/pipeline_state.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

// Stays at its defaults (ok false, sizes 0) unless a JPEG header was read, so a file that was not
// written shows as ok false. Only a density given in dots per inch is kept, hence a file with
// another unit reads as 0 and does not match an expected resolution.
struct JpegInfo {
  bool ok = false;
  int width = 0, height = 0, components = 0, density = 0;
};

// Decodes the header alone, which is enough for size, components and density; the pixels are not
// looked at.
JpegInfo ReadJpeg(const std::string& path) {
  JpegInfo info;
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A missing file gives an empty vector too, so both cases return here before libjpeg is handed
  // input it would raise an error on.
  if (bytes.empty()) return info;
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, bytes.data(), bytes.size());
  if (jpeg_read_header(&c, TRUE) == JPEG_HEADER_OK) {
    info.ok = true;
    info.width = static_cast<int>(c.image_width);
    info.height = static_cast<int>(c.image_height);
    info.components = c.num_components;
    info.density = c.density_unit == 1 ? c.X_density : 0;
  }
  jpeg_destroy_decompress(&c);
  return info;
}

// Builds a record the way the buffers hold it: an 8-byte header of four 16-bit values, then rows
// without padding. 24 bits take three bytes a pixel, other depths one, so a 400 x 200 colour
// record is 8 + 1200 * 200 = 240008 bytes.
std::vector<uint8_t> GrayRecord(int16_t width, int16_t height, int16_t dpi, int16_t bits = 8) {
  const size_t row = bits == 24 ? size_t(width) * 3 : size_t(width);
  std::vector<uint8_t> v(8 + row * height);
  auto* r = reinterpret_cast<ImageRecord*>(v.data());
  *r = {width, height, bits, dpi};
  // The pattern repeats every 251 bytes and runs through 0 to 250, so dark and light pixels both
  // occur; the first pixel is 8 * 37 % 251 = 45, the next 82.
  for (size_t i = 8; i < v.size(); ++i) v[i] = static_cast<uint8_t>((i * 37) % 251);
  return v;
}

// The count includes the "." and ".." entries of the directory, so it is two above the number of
// threads. Use it only to compare two calls.
int Threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// One recorded call of the quality test. The names are kept as strings, so they stay valid after
// the caller's pointers are gone.
struct FileTest {
  std::string name, target;
  int32_t page, type, tests, speckle, micr, corner, e, f, g, h;
};
// Globals, because the hooks are plain function pointers with no context argument. The TIFF
// worker's thread appends here without a lock; the tests read only after the front call has
// returned, when the workers are joined.
std::vector<FileTest> g_file_tests;
std::vector<int32_t> g_errors;
// Stands in for the file quality test. A null target is stored as "(null)" to tell it from a real
// name. Slots 10 and 27 are the two RunTiffJob reads back; 12 is below the 50 at which RearResults
// would add 1024 to the quality value.
int32_t RecordFileTest(const char* name, int32_t page, int32_t type, const char* target, int32_t tests,
                       int32_t speckle, int32_t micr, int32_t corner, char*, char*, char*, int32_t e, int32_t f,
                       int32_t g, int32_t h, int32_t* results) {
  g_file_tests.push_back({name, target ? target : "(null)", page, type, tests, speckle, micr, corner, e, f, g, h});
  results[10] = 12;
  results[27] = 9;
  return 0;
}
int32_t RecordError(int32_t code, const char*) {
  g_errors.push_back(code);
  return 0;
}
int32_t NoReport(const DocStatus*, int32_t, int32_t, const char*, const char*, const char*, const char*, int32_t,
                 int32_t) {
  return 0;
}

// Each test starts from a fresh pipeline state with scripted calls, so the real worker code runs
// while the quality test and the reports are only recorded.
class Workers : public ::testing::Test {
 protected:
  void SetUp() override {
    g_file_tests.clear();
    g_errors.clear();
    ResetPipelineStateForTest();
    OVXScanReleaseMemory();
    SetCurrentScannerType(610);
    SetCurrentScannerModel(kQV630);
    Set(167, kQV630);
    // The hooks go in after the reset above, so that it cannot undo them.
    PipelineCalls& c = GetPipelineState().calls;
    c.IQAStatusFile = &RecordFileTest;
    c.ReportError = &RecordError;
    c.ReportDocument = &NoReport;
    for (int32_t id : {6, 12, 119, 146, 147, 148, 150, 156, 186, 200, 212}) Set(id, 0);
    Set(6, 1);
    // With 0 here WriteJpegJob would write nothing and return 1. An end resolution of 200 on a
    // 200-dpi record picks no reduction, so by default the image is written at its own size.
    Set(150, 200);
  }
  void TearDown() override {
    ResetPipelineStateForTest();
    OVXScanReleaseMemory();
  }
  // Writes the table entry directly instead of going through VEXASetParam. A failed assertion
  // leaves this helper only; the calling test goes on.
  static void Set(int32_t id, int32_t value) {
    ParamEntry* e = FindParamEntry(id);
    ASSERT_NE(e, nullptr) << id;
    e->iValue.store(value);
  }
  std::string Path(const std::string& name) const { return tmp_.path() + "/" + name; }
  // Set-up and a document of width x height at dpi in both buffers.
  void Document(int16_t width = 800, int16_t height = 300, int16_t dpi = 200) {
    // The set-up has to come first: the buffers fetched next are the ones the images are copied
    // into.
    ASSERT_EQ(ScanSetup(nullptr, nullptr, nullptr, nullptr), 0);
    const ScanBuffers b = ScanGetBuffers();
    for (ImageRecord* r : {b.front.image, b.rear.image}) {
      const std::vector<uint8_t> v = GrayRecord(width, height, dpi);
      std::memcpy(r, v.data(), v.size());
    }
    std::strcpy(GetPipelineState().szDeviceLine, "line");
  }
  // For tests that need only the return code and the files: the code line, quality and contrast
  // are dropped and no document status is passed.
  int32_t Front(const char* rear_tiff, const char* front_jpeg, const char* rear_jpeg) {
    char line[kPipelineLineSize];
    int32_t quality = 0, contrast = 0;
    return OVXScanFront(nullptr, rear_tiff, front_jpeg, rear_jpeg, line, &quality, &contrast, nullptr);
  }

  testing_support::ParamStateReset params_;
  testing_support::TempDirEnv tmp_;
};

// Calls WriteJpegJob directly, without a thread. The reduction follows the record's own
// resolution: 600 x 300 at 300 dpi becomes 200 x 100 for an end resolution of 100, while a record
// already at 200 dpi is halved although parameter 6 still says 300. Option 0x200 with a 300-dpi
// scan setting, and colour, skip the reduction altogether.
TEST_F(Workers, JpegEndResolutionByTable) {
  struct Case {
    const char* what;
    int32_t scan_index, end_dpi, options, colour;
    int16_t width, height, dpi, bits;
    bool written;
    int want_width, want_height, want_dpi;
  } cases[] = {
      {"200 dpi to 100", 1, 100, 0, 0, 400, 200, 200, 8, true, 200, 100, 100},
      {"200 dpi at 200", 1, 200, 0, 0, 400, 200, 200, 8, true, 400, 200, 200},
      {"150 writes nothing", 1, 150, 0, 0, 400, 200, 200, 8, false, 0, 0, 0},
      {"300 dpi to 100 by a third", 4, 100, 0, 0, 600, 300, 300, 8, true, 200, 100, 100},
      {"300 dpi reduced to 200, then halved", 4, 100, 0x1000, 0, 400, 200, 200, 8, true, 200, 100, 100},
      {"300 dpi to 200", 4, 200, 0, 0, 600, 300, 300, 8, true, 400, 200, 200},
      {"300 dpi to 120", 4, 120, 0, 0, 600, 300, 300, 8, true, 240, 120, 120},
      {"reduced to 200, then to 120", 4, 120, 0x1000, 0, 400, 200, 200, 8, true, 240, 120, 120},
      {"240 dpi stays with 0x200", 4, 100, 0x200, 0, 480, 240, 240, 8, true, 480, 240, 240},
      {"240 dpi stays at 300 too", 4, 300, 0x200, 0, 480, 240, 240, 8, true, 480, 240, 240},
      {"a 100-dpi scan is written as it is", 0, 100, 0, 0, 200, 150, 100, 8, true, 200, 150, 100},
      {"a 100-dpi scan at 120 as it is", 0, 120, 0, 0, 200, 150, 100, 8, true, 200, 150, 100},
      {"colour as it is", 1, 100, 0, 1, 400, 200, 200, 24, true, 400, 200, 200},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set(6, c.scan_index);
    Set(150, c.end_dpi);
    Set(119, c.colour);
    std::vector<uint8_t> record = GrayRecord(c.width, c.height, c.dpi, c.bits);
    // A new name per case, so that the file of an earlier case cannot pass for the output of one
    // that should write nothing.
    const std::string name = Path("j" + std::to_string(n++) + ".jpg");
    const int32_t r = WriteJpegJob(name.c_str(), reinterpret_cast<ImageRecord*>(record.data()), 4, c.options);
    EXPECT_GE(r, 0);
    const JpegInfo info = ReadJpeg(name);
    EXPECT_EQ(info.ok, c.written);
    if (!c.written) {
      // 150 is not among the accepted end resolutions, so the job returns 1 before any writer is
      // called.
      EXPECT_EQ(r, 1);
      continue;
    }
    EXPECT_EQ(info.width, c.want_width);
    EXPECT_EQ(info.height, c.want_height);
    EXPECT_EQ(info.density, c.want_dpi);
    EXPECT_EQ(info.components, c.bits == 24 ? 3 : 1);
  }
}

TEST_F(Workers, BothJpegsAndTheRearTiffOfADocument) {
  Set(150, 100);
  Document();
  // A thread made and joined first: a sanitizer runtime starts a helper
  // thread of its own at the process's first thread, which is not ours.
  std::thread([] {}).join();
  // Taken after the set-up, so that threads it may have started are in the baseline.
  const int before = Threads();
  const std::string fj = Path("f.jpg"), rj = Path("r.jpg"), rt = Path("r.tif");
  ASSERT_EQ(Front(rt.c_str(), fj.c_str(), rj.c_str()), 0);
  // A thread of the set-up may end meanwhile; none of the call's may stay.
  EXPECT_LE(Threads(), before) << "no worker outlives the call";
  for (const std::string& j : {fj, rj}) {
    const JpegInfo info = ReadJpeg(j);
    EXPECT_TRUE(info.ok) << j;
    // The 800-pixel, 200-dpi document is halved for the end resolution of 100.
    EXPECT_EQ(info.width, 400);
    EXPECT_EQ(info.density, 100);
  }
  TIFF* tif = TIFFOpen(rt.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint16_t compression = 0;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
  TIFFClose(tif);
}

// Option 0x8 turns the kind passed to the writer from 4 into 3; the file's first two bytes tell a
// BMP from a JPEG.
TEST_F(Workers, BmpWithOption8) {
  Set(156, 0x8);
  Document();
  const std::string fj = Path("f.bmp");
  ASSERT_EQ(Front(nullptr, fj.c_str(), nullptr), 0);
  std::ifstream f(fj, std::ios::binary);
  char magic[2] = {};
  f.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "BM");
}

TEST_F(Workers, RecordsCopiedToTheCallerWithOption80) {
  Set(156, 0x80);
  Document(300, 120);
  // The buffers must hold the whole record, 8 + 36000 bytes here, because the copy takes its
  // length from the record and not from the caller. The name arguments then carry addresses, not
  // file names.
  std::vector<uint8_t> front(8 + 300 * 120, 0), rear(8 + 300 * 120, 0);
  ASSERT_EQ(Front(nullptr, reinterpret_cast<const char*>(front.data()), reinterpret_cast<const char*>(rear.data())),
            0);
  const ScanBuffers b = ScanGetBuffers();
  EXPECT_EQ(std::memcmp(front.data(), b.front.image, front.size()), 0);
  EXPECT_EQ(std::memcmp(rear.data(), b.rear.image, rear.size()), 0);
}

TEST_F(Workers, GrayAreaTiffWithOption20ButNotInColour) {
  Set(156, 0x20);
  Document();
  const std::string fj = Path("f.tif");
  ASSERT_EQ(Front(nullptr, fj.c_str(), nullptr), 0);
  TIFF* tif = TIFFOpen(fj.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint16_t bits = 0;
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  EXPECT_EQ(bits, 1);
  TIFFClose(tif);
  Set(119, 1);
  // The document is set up again after parameter 119 changes, so that the second call runs with
  // the colour setting.
  Document();
  // A second name, since the first file still exists and would hide that nothing was written.
  const std::string colour = Path("c.tif");
  ASSERT_EQ(Front(nullptr, colour.c_str(), nullptr), 0);
  EXPECT_EQ(ImageFileSize(colour.c_str()), -1) << "nothing is written for a colour capture";
}

TEST_F(Workers, RearTiffAtTheFixedThresholdWithOption2000) {
  Set(156, 0x2000);
  ASSERT_EQ(VEXASetParam(12, 7), 0);
  // (16 - 7) * 16 = 144; the assertion below makes sure that the setting was taken before pixels
  // are compared with it.
  const int32_t threshold = (16 - VEXAGetParam(12)) * 16;
  ASSERT_EQ(threshold, 144);
  Document(240, 120);
  const std::string rt = Path("r.tif");
  ASSERT_EQ(Front(rt.c_str(), nullptr, nullptr), 0);
  const ImageRecord* rear = ScanGetBuffers().rear.image;
  TIFF* tif = TIFFOpen(rt.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint32_t w = 0, h = 0;
  uint16_t photometric = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  ASSERT_EQ(w, 240u);
  ASSERT_EQ(h, 120u);
  std::vector<uint8_t> row(TIFFScanlineSize(tif));
  // Mismatches are counted and checked once, instead of up to 28800 separate failures.
  int wrong = 0;
  for (uint32_t y = 0; y < h; ++y) {
    ASSERT_EQ(TIFFReadScanline(tif, row.data(), y), 1);
    for (uint32_t x = 0; x < w; ++x) {
      // Pixels are packed from the high bit down: x = 10 is bit 5 of byte 1. The next step inverts
      // the bit where 0 means black, so that a set bit means black under either photometric.
      bool bit = (row[x / 8] >> (7 - x % 8)) & 1;
      if (photometric == PHOTOMETRIC_MINISBLACK) bit = !bit;
      // The threshold itself counts as black: 144 is black, 145 white. The index relies on rows
      // without padding, as GrayRecord builds them.
      const bool black = ImageRecordRowsConst(rear)[y * w + x] <= threshold;
      wrong += bit != black;
    }
  }
  TIFFClose(tif);
  EXPECT_EQ(wrong, 0);
}

TEST_F(Workers, RearQualityTestArguments) {
  struct Case {
    const char* what;
    // The dirty value counts thousands of bytes: 1 is met by a file of 1000 bytes or more, while
    // 100000 asks for 100 million, far beyond this image.
    int32_t options, remote_log, dirty;
    bool tested;
    int32_t type;
    bool target;
  } cases[] = {
      {"nothing asked", 0, 0, 0, false, 0, false},
      {"option 0x100", 0x100, 0, 0, true, 0, false},
      {"remote monitor log 4", 0, 4, 0, true, 0, false},
      {"remote monitor log 3", 0, 3, 0, false, 0, false},
      {"a dirty rear is cleaned in place", 0, 0, 1, true, 1, true},
      {"a rear under the dirty size", 0, 0, 100000, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_file_tests.clear();
    Set(156, c.options);
    Set(186, c.remote_log);
    Set(212, c.dirty);
    Document(800, 300);
    const std::string rt = Path("q.tif");
    DocStatus status{};
    char line[kPipelineLineSize];
    int32_t quality = 0, contrast = 0;
    // Called directly because Front passes no document status, and the slots are checked below.
    ASSERT_EQ(OVXScanFront(nullptr, rt.c_str(), nullptr, nullptr, line, &quality, &contrast, &status), 0);
    // Exactly one call: the dirty-size test and the plain test exclude each other.
    ASSERT_EQ(g_file_tests.size(), c.tested ? 1u : 0u);
    if (!c.tested) continue;
    const FileTest& t = g_file_tests[0];
    EXPECT_EQ(t.name, rt);
    EXPECT_EQ(t.page, 1);
    EXPECT_EQ(t.type, c.type);
    // In the dirty case the file is its own target; otherwise the pointer is null.
    EXPECT_EQ(t.target, c.target ? rt : std::string("(null)"));
    EXPECT_EQ(t.tests, 0xC00);
    EXPECT_EQ(t.speckle, 2000);
    EXPECT_EQ(t.micr, 0);
    EXPECT_EQ(t.corner, 250);
    EXPECT_EQ(t.e, 100);
    EXPECT_EQ(t.f, 300 - 200);
    EXPECT_EQ(t.g, 21);
    EXPECT_EQ(t.h, 8);
    EXPECT_EQ(status.slot[27], 9) << "the endorsement count reaches slot 27";
    // The value the hook left in slot 10 arrives in slot 31: RearResults moves it there, while
    // slot 27 keeps its place.
    EXPECT_EQ(status.slot[31], 12);
  }
}

// The end wait joins every worker before it looks at the status words, so a front JPEG that fails
// at once must not cut the rear TIFF short. The two models take different branches on a failure:
// parameter 178 is set for kHN3600 only.
TEST_F(Workers, AFailedFrontJpegEndsTheDocumentTheRearStaysWhole) {
  for (int32_t model : {kQV630, kHN3600}) {
    Set(167, model);
    g_errors.clear();
    Document();
    const std::string rt = Path("r.tif");
    const std::string missing = Path("no/such/folder/f.jpg");
    EXPECT_EQ(Front(rt.c_str(), missing.c_str(), nullptr), -105) << model;
    // One report, not one per worker: the wait returns at the first negative word.
    EXPECT_EQ(g_errors, std::vector<int32_t>{-105});
    TIFF* tif = TIFFOpen(rt.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint8_t> row(TIFFScanlineSize(tif));
    uint32_t rows = 0;
    for (uint32_t y = 0; y < h; ++y) rows += TIFFReadScanline(tif, row.data(), y) == 1;
    TIFFClose(tif);
    EXPECT_GT(h, 0u);
    EXPECT_EQ(rows, h) << "every row of the rear TIFF reads";
    // The next document scans normally.
    Document();
    const std::string fj = Path("f.jpg");
    // The status words are set again at each start, so the -105 of the document before must not
    // end this one.
    EXPECT_EQ(Front(rt.c_str(), fj.c_str(), nullptr), 0);
    EXPECT_TRUE(ReadJpeg(fj).ok);
  }
}

}  // namespace
}  // namespace vexa
