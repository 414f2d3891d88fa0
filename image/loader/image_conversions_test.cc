// TiffPageToBmp, MemoryImageToFile, LoadAndBinariseImage,
// EnhanceGrayImageToJpeg and BinariseImageFile, checked with libtiff,
// libjpeg, bmptopnm and ImageMagick.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/params.h"
#include "image/binarise/binarise_edge.h"
#include "image/binarise/binarise_threshold.h"
#include "image/bitmap/gray_to_file.h"
#include "image/loader/loader_state.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_tags_test_pages.h"
#include "image/tiff/tiff_test_util.h"
#include "image/tiff/tiff_writer.h"
#include "sim/docgen/document.h"
#include "vexa/dib.h"
#include "vexa/image_tools.h"
#include "vexa/tiff.h"

namespace vexa {
namespace {

using tifftest::Bitmap;
using tifftest::LibtiffPage;
using tifftest::TempFolder;

// Pixels are packed from the high bit down and 1 is black: x = 10 is in byte 1, shifted right by
// 5. The caller keeps x and y inside the bitmap.
bool Black(const Bitmap& b, int x, int y) {
  return (b.rows[static_cast<size_t>(y) * b.RowBytes() + x / 8] >> (7 - x % 8)) & 1;
}

// A constant time makes two TIFFs written at different moments comparable byte for byte. tm_year
// counts from 1900 and tm_mon from 0.
void FixedClock(std::tm* now) {
  *now = std::tm{};
  now->tm_year = 126;
  now->tm_mon = 0;
  now->tm_mday = 2;
  now->tm_hour = 3;
}

// Returns the pixels row after row without padding. If the header is not accepted, the result is
// empty and w and h keep the caller's values.
std::vector<uint8_t> DecodeGrayJpeg(const std::vector<uint8_t>& bytes, int* w, int* h) {
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  // libjpeg reads straight from this memory, so bytes must stay alive until the decompressor is
  // destroyed.
  jpeg_mem_src(&c, bytes.data(), bytes.size());
  std::vector<uint8_t> px;
  if (jpeg_read_header(&c, TRUE) == JPEG_HEADER_OK) {
    // The output colour space has to be chosen after the header is read, which sets a default, and
    // before decompression starts.
    c.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&c);
    *w = static_cast<int>(c.output_width);
    *h = static_cast<int>(c.output_height);
    px.resize(static_cast<size_t>(*w) * *h);
    while (c.output_scanline < c.output_height) {
      // output_scanline moves on inside jpeg_read_scanlines, so the row address is computed from
      // it before each call.
      JSAMPROW row = px.data() + static_cast<size_t>(c.output_scanline) * *w;
      jpeg_read_scanlines(&c, &row, 1);
    }
    // libjpeg accepts this call only after all scanlines have been read, which the loop
    // guarantees.
    jpeg_finish_decompress(&c);
  }
  jpeg_destroy_decompress(&c);
  return px;
}

// An 8-bit record of w x h.
std::vector<uint8_t> GrayRecord(int w, int h, int dpi) {
  // The record is 8 header bytes followed by w x h pixels, which start out black. The tests reach
  // the pixels at offset 8 for the same reason.
  std::vector<uint8_t> r(8 + static_cast<size_t>(w) * h, 0);
  ImageRecord* rec = reinterpret_cast<ImageRecord*>(r.data());
  rec->width = static_cast<int16_t>(w);
  rec->height = static_cast<int16_t>(h);
  rec->bits = 8;
  rec->resolution = static_cast<int16_t>(dpi);
  return r;
}

// Sets up one temporary folder per test, JPEG quality 100 and a fixed TIFF clock, and offers
// helpers that create input files and return their paths. The quality hook is left to the tests
// that need it; TearDown clears both hooks.
class Conversions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Quality 100 keeps flat areas within about one level, which the pixel tolerances below rely
    // on. It is set again before each test, so a test may change it freely.
    funcQV810SetParam(110, 100);
    SetTiffClock(&FixedClock);
  }
  void TearDown() override {
    SetTiffClock(nullptr);
    // The hook lives outside the fixture, so one left set would answer for the following tests as
    // well.
    SetConversionIqaCall(nullptr);
  }
  // Writes a one-page TIFF with libtiff, so the input does not depend on the project's own writer.
  // EXPECT is used because ASSERT cannot leave a function that returns a value.
  std::string Page(const std::string& name, const Bitmap& bitmap, int dpi = 200) {
    LibtiffPage p;
    p.bitmap = bitmap;
    p.dpi = dpi;
    const std::string path = folder_.Path(name);
    EXPECT_TRUE(tifftest::WriteLibtiffFile(path, {p}, false));
    return path;
  }
  // A record written as a gray JPEG at parameter 110's quality.
  std::string Jpeg(const std::string& name, std::vector<uint8_t> record) {
    const std::string path = folder_.Path(name);
    EXPECT_EQ(VEXACompressImageGray(path.c_str(), reinterpret_cast<ImageRecord*>(record.data()), 4), 0);
    return path;
  }
  // A generated check (gray, no background) as a JPEG.
  std::string CheckJpeg(const std::string& name) {
    docgen::DocumentSpec d;
    d.dpi = 200;
    d.hasRear = false;
    d.marginInches = 0;
    d.codeLine = docgen::ComposeCodeLine("021000021", "123456789", "1001", "");
    return Jpeg(name, docgen::Render(d, docgen::Side::kFront).bytes);
  }
  // The vector keeps its full 4,000,000 bytes whatever the image size, so callers must take width
  // and height from the record and not from size().
  std::vector<uint8_t> Loaded(const std::string& name) {
    std::vector<uint8_t> buf(4000000);
    EXPECT_EQ(OVXLoadImage(name.c_str(), 1, reinterpret_cast<ImageRecord*>(buf.data()), 4000000), 0);
    return buf;
  }
  std::vector<uint8_t> Output(const std::string& path, int* w, int* h) {
    return DecodeGrayJpeg(tifftest::ReadFileBytes(path), w, h);
  }
  TempFolder folder_;
};

// ---- TiffPageToBmp

TEST_F(Conversions, PageToBmpOneToOne) {
  // Neither side is a multiple of 8, so the output must gain 7 white columns and 1 white row.
  const Bitmap src = tifftest::TestPage(1001, 999, 3);
  const std::string page = Page("page.tif", src);
  const std::string bmp = folder_.Path("page.bmp");
  ASSERT_EQ(TiffPageToBmp(page.c_str(), 1, bmp.c_str(), 0, 0), 0);
  const std::vector<uint8_t> b = tifftest::ReadFileBytes(bmp);
  // 62 bytes are the headers of a 1-bit BMP: 14 for the file, 40 for the image and two palette
  // entries of 4 bytes.
  ASSERT_GT(b.size(), 62u);
  // BMP numbers are little-endian; the low two bytes are enough for these sizes.
  EXPECT_EQ(b[18] | b[19] << 8, 1008);
  EXPECT_EQ(b[22] | b[23] << 8, 1000);
  // The field holds pixels per metre: 100 / 0.0254 = 3937.
  EXPECT_EQ(b[38] | b[39] << 8, 3937);  // 100 dpi
  EXPECT_EQ(b[54] | b[55] | b[56], 0);  // palette index 0 is black
  // The pixels by bmptopnm: libtiff's page with white padding.
  const std::string pbm = folder_.Path("page.pbm");
  ASSERT_TRUE(tifftest::Run("{ bmptopnm '" + bmp + "' > '" + pbm + "'; } 2>/dev/null"));
  const std::vector<uint8_t> p = tifftest::ReadFileBytes(pbm);
  // In a P4 file 1 is black and each row fills whole bytes, here 1008 / 8 = 126, which is the
  // stride used below.
  const std::string head = "P4\n1008 1000\n";
  ASSERT_GE(p.size(), head.size());
  ASSERT_EQ(std::string(p.begin(), p.begin() + static_cast<long>(head.size())), head);
  Bitmap ref;
  ASSERT_TRUE(tifftest::LibtiffReadBitmap(page, &ref));
  const uint8_t* px = p.data() + head.size();
  for (int y = 0; y < 1000; ++y)
    for (int x = 0; x < 1008; ++x) {
      const bool got = (px[static_cast<size_t>(y) * 126 + x / 8] >> (7 - x % 8)) & 1;
      // The range test comes first, so Black is not called outside the 1001 x 999 source;
      // everything beyond it is expected to be white.
      const bool want = x < 1001 && y < 999 && Black(ref, x, y);
      ASSERT_EQ(got, want) << x << "," << y;
    }
}

TEST_F(Conversions, PageToBmpFittedAndInMemory) {
  const std::string page = Page("page.tif", tifftest::TestPage(1001, 999, 5));
  const std::string bmp = folder_.Path("fit.bmp");
  // The requested 397 x 299 is rounded up to 400 x 304.
  ASSERT_EQ(TiffPageToBmp(page.c_str(), 1, bmp.c_str(), 397, 299), 0);
  std::string out;
  ASSERT_TRUE(tifftest::Run("identify -format '%w %h %z' '" + bmp + "'", &out));
  EXPECT_EQ(out, "400 304 1");
  // The BMP needs 62 + 304 rows of 52 bytes = 15870 bytes, well within this buffer. The 0xEE fill
  // keeps bytes that were never written from passing as zeros.
  std::vector<uint8_t> mem(1 << 20, 0xEE);
  ASSERT_EQ(TiffPageToBmp(page.c_str(), 1, FormatMemoryName(mem.data()).c_str(), 397, 299), 0);
  const std::vector<uint8_t> file = tifftest::ReadFileBytes(bmp);
  // Only the first file.size() bytes are compared, since the buffer is larger than the image.
  EXPECT_EQ(std::vector<uint8_t>(mem.begin(), mem.begin() + static_cast<long>(file.size())), file);
}

// One failure for each stage: opening the TIFF, reading its header, finding the page, the size
// limit, and writing the BMP. The last status comes from RawToBMP and is passed on unchanged.
TEST_F(Conversions, PageToBmpResults) {
  const std::string page = Page("page.tif", tifftest::TestPage(100, 50, 1));
  const std::string text = folder_.Path("text.tif");
  tifftest::WriteFileBytes(text, std::vector<uint8_t>(300, 'x'));
  const std::string out = folder_.Path("o.bmp");
  EXPECT_EQ(TiffPageToBmp(folder_.Path("missing.tif").c_str(), 1, out.c_str(), 0, 0), -103);
  EXPECT_EQ(TiffPageToBmp(text.c_str(), 1, out.c_str(), 0, 0), -104);
  EXPECT_EQ(TiffPageToBmp(page.c_str(), 2, out.c_str(), 0, 0), -104);
  // 40000 is already a multiple of 8 and exceeds the side limit of 32767, so the call ends before
  // any band is decoded.
  EXPECT_EQ(TiffPageToBmp(page.c_str(), 1, out.c_str(), 40000, 100), -106);
  EXPECT_EQ(TiffPageToBmp(page.c_str(), 1, folder_.Path("no/such/o.bmp").c_str(), 0, 0), -202);
}

// ---- MemoryImageToFile

TEST_F(Conversions, MemoryToFile) {
  std::vector<uint8_t> data(40000);
  // The pattern starts 1, 8, 15 and so cannot be mistaken for a memory name. It takes all 256 byte
  // values, zero included, which would reveal a copy that stops at a zero.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  const std::string path = folder_.Path("m.bin");
  // With the mask cleared, the mode found below is exactly the one given to open. The old mask is
  // restored right after the call.
  const mode_t old = umask(0);
  ASSERT_EQ(MemoryImageToFile(data.data(), 40000, path.c_str()), 0);
  umask(old);
  EXPECT_EQ(tifftest::ReadFileBytes(path), data);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A memory name given as the pointer.
  const std::string name = FormatMemoryName(data.data());
  const std::string path2 = folder_.Path("n.bin");
  // The 40000 is the size of data, not of the short name string passed as the source.
  ASSERT_EQ(MemoryImageToFile(name.c_str(), 40000, path2.c_str()), 0);
  EXPECT_EQ(tifftest::ReadFileBytes(path2), data);
  const std::string empty = folder_.Path("e.bin");
  EXPECT_EQ(MemoryImageToFile(data.data(), 0, empty.c_str()), 0);
  ASSERT_EQ(stat(empty.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(MemoryImageToFile(nullptr, 10, path.c_str()), -102);
  // The text begins like a memory name but does not parse as one, so the call fails before
  // anything is read or opened.
  EXPECT_EQ(MemoryImageToFile("MD:0", 10, path.c_str()), -102);
  // This Linux device opens normally and fails each write for lack of space, which reaches the
  // write error and not the open error.
  EXPECT_EQ(MemoryImageToFile(data.data(), 40000, "/dev/full"), -107);
  EXPECT_EQ(MemoryImageToFile(data.data(), 10, folder_.Path("no/such/f.bin").c_str()), -105);
}

// ---- LoadAndBinariseImage

// What the scripted quality test saw and answers.
struct IqaScript {
  int calls = 0;
  std::string name, image;
  // A type of -1 is neither of the two values the code passes, so a call that never happened
  // cannot look like a valid one.
  int32_t page = 0, type = -1, tests = 0, speckle = 0, micr = 0, corner = 0, rect[4] = {};
  int32_t answer = 0;
  // Pairs of result index and value for ScriptedIqa to store; indexes must stay below 32.
  std::vector<std::pair<int, int32_t>> slots;
};
// The hook is a plain function with no context argument, so script and recording have to be
// global. Tests assign a fresh IqaScript before each use.
IqaScript g_iqa;

// Records its arguments, then writes only the scripted slots. The others keep what the caller put
// there, which lets a test see the zeroing. The three text pointers are ignored.
int32_t ScriptedIqa(const char* name, int32_t page, int32_t type, const char* image, int32_t tests, int32_t speckle,
                    int32_t micr, int32_t corner, char*, char*, char*, int32_t l, int32_t t, int32_t r, int32_t b,
                    int32_t* results) {
  ++g_iqa.calls;
  g_iqa.name = name;
  g_iqa.image = image;
  g_iqa.page = page;
  g_iqa.type = type;
  g_iqa.tests = tests;
  g_iqa.speckle = speckle;
  g_iqa.micr = micr;
  g_iqa.corner = corner;
  g_iqa.rect[0] = l;
  g_iqa.rect[1] = t;
  g_iqa.rect[2] = r;
  g_iqa.rect[3] = b;
  for (const auto& s : g_iqa.slots) results[s.first] = s.second;
  return g_iqa.answer;
}

// Runs each method and then its converter directly on the same loaded image, and expects identical
// files. The settings are written out again here, so a changed constant in either place fails the
// test.
TEST_F(Conversions, EachMethodIsItsConverter) {
  const std::string jpg = CheckJpeg("check.jpg");
  std::vector<uint8_t> buf = Loaded(jpg);
  const ImageRecord* r = reinterpret_cast<const ImageRecord*>(buf.data());
  struct Case {
    int32_t method;
    int direct;  // the method whose converter it is
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {-3, 0}, {13, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const std::string out = folder_.Path("m.tif"), ref = folder_.Path("r.tif");
    // Starting at -1 shows that the word is really set to 0, even with no results array and so no
    // quality call.
    int32_t flags = -1;
    ASSERT_EQ(LoadAndBinariseImage(jpg.c_str(), 1, c.method, out.c_str(), &flags, nullptr), 0);
    EXPECT_EQ(flags, 0);
    int32_t direct = 0;
    switch (c.direct) {
      case 0: direct = EdgeDetectToFile(r, ref.c_str(), 450, 0x253); break;
      case 1: direct = EdgeDetectToFile(r, ref.c_str(), 600, 0x253); break;
      case 2: direct = EdgeDetectToFile(r, ref.c_str(), 750, 0x253); break;
      case 3: direct = funcConvImageToFile(r, 128, 1, 1, 1, ref.c_str()); break;
      case 4: direct = funcConvImageToFile(r, 96, 1, 1, 1, ref.c_str()); break;
      case 5: direct = funcConvImageToFile(r, 80, 1, 1, 1, ref.c_str()); break;
      case 6: direct = funcConvGrayArea(r, ref.c_str(), nullptr, 0x200); break;
      case 7: direct = EdgeDetectToFile(r, ref.c_str(), 450, 0x3C000253); break;
      case 8: direct = EdgeDetectToFile(r, ref.c_str(), 250, 0x14000253); break;
      default: direct = funcConvImageToFile(r, 160, 1, 1, 1, ref.c_str()); break;
    }
    ASSERT_GE(direct, 0);
    // Whole files are compared, which needs the fixed clock from SetUp.
    EXPECT_EQ(tifftest::ReadFileBytes(out), tifftest::ReadFileBytes(ref));
  }
}

// Checks every pixel against the gray values the loader gave, not those drawn originally, since
// the JPEG may have altered them. A pixel equal to the threshold must be black.
TEST_F(Conversions, ThresholdMethodsBlackAtOrBelow) {
  const std::string jpg = CheckJpeg("check.jpg");
  const std::vector<uint8_t> buf = Loaded(jpg);
  const ImageRecord* r = reinterpret_cast<const ImageRecord*>(buf.data());
  const uint8_t* gray = buf.data() + 8;
  struct Case {
    int32_t method, threshold;
  } cases[] = {{3, 128}, {4, 96}, {5, 80}, {9, 160}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const std::string out = folder_.Path("t.tif");
    ASSERT_EQ(LoadAndBinariseImage(jpg.c_str(), 1, c.method, out.c_str(), nullptr, nullptr), 0);
    Bitmap b;
    ASSERT_TRUE(tifftest::LibtiffReadBitmap(out, &b));
    ASSERT_EQ(b.width, r->width);
    ASSERT_EQ(b.height, r->height);
    for (int y = 0; y < b.height; ++y)
      for (int x = 0; x < b.width; ++x)
        ASSERT_EQ(Black(b, x, y), gray[static_cast<size_t>(y) * r->width + x] <= c.threshold) << x << "," << y;
  }
}

// Each row scripts the slots and the return value of the quality call and gives the expected word.
// Limits are tested on both sides: slot 1 passes at 2000 and counts at 2001, while slots 4 to 7
// already count at 60.
TEST_F(Conversions, FlagWordByTable) {
  const std::string jpg = CheckJpeg("check.jpg");
  const std::string out = folder_.Path("f.tif");
  SetConversionIqaCall(&ScriptedIqa);
  struct Case {
    std::vector<std::pair<int, int32_t>> slots;
    int32_t answer, want;
  } cases[] = {
      {{{3, 2}, {5, 61}}, 0, 512},
      {{{3, 2}, {5, 61}}, 7, 768},
      {{}, -103, 256},
      {{{1, 2000}}, 0, 0},
      {{{1, 2001}}, 0, 256},
      {{{4, 59}, {5, 59}, {6, 59}, {7, 59}}, 0, 0},
      {{{4, 60}}, 0, 256},
      {{{5, 60}}, 0, 256},
      {{{6, 60}}, 0, 256},
      {{{7, 60}}, 0, 256},
      {{{4, 60}, {5, 60}, {6, 60}, {7, 60}}, 0, 256},
      {{{10, 20}}, 0, 0},
      {{{10, 21}}, 0, 256},
      {{{11, 24000}}, 0, 0},
      {{{11, 24001}}, 0, 256},
      {{{20, 0}}, 0, 0},
      {{{20, 1}}, 0, 256},
      {{{3, -1}, {1, 9999}, {10, 99}, {11, 99999}, {20, 5}, {6, 70}}, 1, 7 * 256},
  };
  for (const Case& c : cases) {
    g_iqa = IqaScript{};
    g_iqa.slots = c.slots;
    g_iqa.answer = c.answer;
    // The 77s stand for a caller's old contents. No script writes slot 30, so finding 0 there
    // proves the array was cleared.
    std::vector<int32_t> results(32, 77);
    int32_t flags = -1;
    ASSERT_EQ(LoadAndBinariseImage(jpg.c_str(), 1, 3, out.c_str(), &flags, results.data()), 0);
    EXPECT_EQ(flags, c.want) << c.answer << " " << c.slots.size();
    EXPECT_EQ(results[30], 0);  // zeroed before the test
  }
}

TEST_F(Conversions, QualityTestArguments) {
  const std::string jpg = CheckJpeg("check.jpg");
  const std::string out = folder_.Path("a.tif");
  SetConversionIqaCall(&ScriptedIqa);
  struct Case {
    int32_t method, type;
  } cases[] = {{0, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 0}, {9, 0}, {14, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    g_iqa = IqaScript{};
    std::vector<int32_t> results(32);
    ASSERT_EQ(LoadAndBinariseImage(jpg.c_str(), 1, c.method, out.c_str(), nullptr, results.data()), 0);
    ASSERT_EQ(g_iqa.calls, 1);
    EXPECT_EQ(g_iqa.type, c.type);
    // The converted output is passed as both the name and the image, not the JPEG that was loaded.
    EXPECT_EQ(g_iqa.name, out);
    EXPECT_EQ(g_iqa.image, out);
    EXPECT_EQ(g_iqa.page, 1);
    EXPECT_EQ(g_iqa.tests, 0xA018C4);
    EXPECT_EQ(g_iqa.speckle, 2000);
    EXPECT_EQ(g_iqa.micr, 0);
    EXPECT_EQ(g_iqa.corner, 60);
    EXPECT_EQ(g_iqa.rect[0] | g_iqa.rect[1] | g_iqa.rect[2] | g_iqa.rect[3], 0);
  }
  // Without a results array the quality call must be left out completely.
  g_iqa = IqaScript{};
  ASSERT_EQ(LoadAndBinariseImage(jpg.c_str(), 1, 3, out.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(g_iqa.calls, 0);
}

TEST_F(Conversions, BinariseFailures) {
  // A 1-bit page: the converter refuses it and its status is returned.
  const std::string page = Page("page.tif", tifftest::TestPage(200, 100, 2));
  // 200 pixels at 1 bit take 25 bytes a row; with 100 rows, the 8-byte header and 64 spare bytes,
  // the page fits.
  std::vector<uint8_t> buf(8 + 25 * 100 + 64);
  ImageRecord* r = reinterpret_cast<ImageRecord*>(buf.data());
  ASSERT_EQ(OVXLoadImage(page.c_str(), 1, r, static_cast<int32_t>(buf.size())), 0);
  // The expected status is taken from the converter itself, so the test does not depend on which
  // negative number it uses.
  const int32_t direct = funcConvImageToFile(r, 128, 1, 1, 1, folder_.Path("d.tif").c_str());
  ASSERT_LT(direct, 0);
  SetConversionIqaCall(&ScriptedIqa);
  g_iqa = IqaScript{};
  std::vector<int32_t> results(32);
  EXPECT_EQ(LoadAndBinariseImage(page.c_str(), 1, 3, folder_.Path("o.tif").c_str(), nullptr, results.data()), direct);
  // A failed conversion must return before the quality call, even though a results array was
  // given.
  EXPECT_EQ(g_iqa.calls, 0);
  EXPECT_EQ(LoadAndBinariseImage(folder_.Path("missing.jpg").c_str(), 1, 3, folder_.Path("o.tif").c_str(), nullptr,
                                 nullptr),
            -107);
}

// ---- EnhanceGrayImageToJpeg

// A record of 8 x 8 blocks of the given levels (block i at levels[i % n]),
// which the JPEG at quality 100 carries exactly.
std::vector<uint8_t> Blocks(int bw, int bh, const std::vector<uint8_t>& levels) {
  std::vector<uint8_t> r = GrayRecord(bw * 8, bh * 8, 200);
  uint8_t* px = r.data() + 8;
  // Blocks count from left to right, then down. They line up with the JPEG's own 8 x 8 blocks, so
  // each is a single flat value with no edges to distort it.
  for (int y = 0; y < bh * 8; ++y)
    for (int x = 0; x < bw * 8; ++x) px[static_cast<size_t>(y) * bw * 8 + x] = levels[((y / 8) * bw + x / 8) % levels.size()];
  return r;
}

TEST_F(Conversions, EnhanceFixedGains) {
  const std::string in = Jpeg("forty.jpg", Blocks(4, 4, {40}));
  const std::string out = folder_.Path("o.jpg");
  struct Case {
    int32_t mode, floor, brightness;
    int want;
  } cases[] = {
      {4, 0, 5, 160},    // brightness counts only in modes 10 and 20
      {2, 0, 0, 80},
      {8, 0, 0, 255},
      {10, 0, 5, 120},   // mode 2 at brightness 5: 40 x 2 x 15 / 10
      {10, 0, 30, 152},  // brightness clamped to 9
      {10, 0, -30, 8},   // and to -9
      {0, 0, 0, 40},     // other modes keep the values
      {1, 0, 0, 40},
      {9, 0, 0, 40},
      {0, 40, 0, 0},     // the floor: at or below it black
      {0, 39, 0, 40},
      {0, 250, 0, 40},   // not a floor
      {4, 40, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode * 1000 + c.floor);
    ASSERT_EQ(EnhanceGrayImageToJpeg(in.c_str(), out.c_str(), c.mode, c.floor, c.brightness), 0);
    int w = 0, h = 0;
    const std::vector<uint8_t> px = Output(out, &w, &h);
    ASSERT_EQ(w * h, 32 * 32);
    // One level of tolerance allows for rounding when the result is compressed and decoded again.
    for (uint8_t v : px) ASSERT_NEAR(v, c.want, 1);
  }
}

TEST_F(Conversions, EnhanceModesAgainstImageMagick) {
  std::vector<uint8_t> rec = GrayRecord(256, 64, 200);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 256; ++x) rec[8 + static_cast<size_t>(y) * 256 + x] = static_cast<uint8_t>((x + y) / 5);
  // Applies to the input and to the function's own output, so the comparison below must allow for
  // compression loss.
  funcQV810SetParam(110, 90);
  const std::string in = Jpeg("ramp.jpg", rec);
  for (int mode = 2; mode <= 8; ++mode) {
    SCOPED_TRACE(mode);
    const std::string out = folder_.Path("o.jpg"), ref = folder_.Path("r.pgm");
    ASSERT_EQ(EnhanceGrayImageToJpeg(in.c_str(), out.c_str(), mode, 0, 0), 0);
    ASSERT_TRUE(tifftest::Run("convert '" + in + "' -evaluate multiply " + std::to_string(mode) + " -depth 8 '" +
                              ref + "'"));
    int w = 0, h = 0;
    const std::vector<uint8_t> got = Output(out, &w, &h);
    const std::vector<uint8_t> pgm = tifftest::ReadFileBytes(ref);
    ASSERT_EQ(w * h, 256 * 64);
    ASSERT_GT(pgm.size(), got.size());
    // The PGM header varies in length, so the pixels are found by counting back from the end of
    // the file. The size check above keeps this subtraction from wrapping.
    const uint8_t* want = pgm.data() + (pgm.size() - got.size());
    double se = 0;
    for (size_t i = 0; i < got.size(); ++i) se += (got[i] - want[i]) * (got[i] - want[i]);
    // 30 dB corresponds to a mean squared error of about 65. The tiny added term avoids a division
    // by zero when both images are equal.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (se / got.size() + 1e-9));
    EXPECT_GE(psnr, 30) << psnr;
  }
}

TEST_F(Conversions, EnhanceAutomaticGain) {
  // 20 x 10 blocks = 12,800 pixels: 1 % is two blocks. The dark level 9
  // comes out as (9 - 5) x gain.
  struct Case {
    const char* what;
    std::vector<uint8_t> levels;  // per block, repeated
    int gain;
  } cases[] = {
      {"bright level 100", {100, 100}, 40},
      {"bright level 127, the boundary", {127, 127}, 40},
      {"bright level 128: its own count reaches 1 %", {128, 128}, 30},
      {"bright level 143", {143, 143}, 30},
      {"bright level 144", {144, 144}, 20},
      {"bright level 80 with 64 pixels above 230", {240, 80, 80}, 30},
      {"bright level 100 with 64 pixels above 230", {240, 100, 100}, 20},
      {"bright level 200", {200, 200}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One entry for each of the 200 blocks; the case's levels replace the first few and the rest
    // stay dark at 9.
    std::vector<uint8_t> levels(200, 9);
    for (size_t i = 0; i < c.levels.size(); ++i) levels[i] = c.levels[i];
    const std::string in = Jpeg("auto.jpg", Blocks(20, 10, levels));
    const std::string out = folder_.Path("o.jpg");
    ASSERT_EQ(EnhanceGrayImageToJpeg(in.c_str(), out.c_str(), 20, 0, 0), 0);
    int w = 0, h = 0;
    const std::vector<uint8_t> px = Output(out, &w, &h);
    ASSERT_EQ(w, 160);
    // The last block is dark.
    EXPECT_NEAR(px[static_cast<size_t>(79) * 160 + 159], std::min(255, 4 * c.gain), 1);
  }
  // Brightness counts in mode 20: (9 - 5) x 40 x 5 / 10.
  std::vector<uint8_t> levels(200, 9);
  levels[0] = levels[1] = 100;
  const std::string in = Jpeg("auto.jpg", Blocks(20, 10, levels));
  const std::string out = folder_.Path("o.jpg");
  ASSERT_EQ(EnhanceGrayImageToJpeg(in.c_str(), out.c_str(), 20, 0, -5), 0);
  int w = 0, h = 0;
  EXPECT_NEAR(Output(out, &w, &h)[static_cast<size_t>(79) * 160 + 159], 80, 1);
}

// Refusals leave through the load status or the record check, before any pixel is changed.
TEST_F(Conversions, EnhanceRefusals) {
  // At 1 bit the page takes 1,000,000 bytes and loads, but read as gray it would be 8,000,000
  // pixels, twice the work buffer. The bit depth must therefore be refused before the pixel loops.
  const std::string page = Page("page.tif", tifftest::TestPage(4000, 2000, 2));
  EXPECT_EQ(EnhanceGrayImageToJpeg(page.c_str(), folder_.Path("o.jpg").c_str(), 4, 0, 0), -104);
  EXPECT_EQ(EnhanceGrayImageToJpeg(folder_.Path("missing.jpg").c_str(), folder_.Path("o.jpg").c_str(), 4, 0, 0),
            -105);
}

// ---- BinariseImageFile

TEST_F(Conversions, BinariseAtThreshold) {
  std::vector<uint8_t> rec = GrayRecord(64, 32, 200);
  // The ramp runs on from row to row and repeats every four rows, so all 256 levels appear, on
  // both sides of the threshold.
  for (int i = 0; i < 64 * 32; ++i) rec[8 + i] = static_cast<uint8_t>(i % 256);
  const std::string in = Jpeg("ramp.jpg", rec);
  const std::vector<uint8_t> loaded = Loaded(in);
  const std::string out = folder_.Path("b.tif");
  // Success is 1 here because the converter's status comes back unchanged.
  ASSERT_EQ(BinariseImageFile(in.c_str(), out.c_str(), 100), 1);
  Bitmap b;
  ASSERT_TRUE(tifftest::LibtiffReadBitmap(out, &b));
  ASSERT_EQ(b.width, 64);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(Black(b, x, y), loaded[8 + static_cast<size_t>(y) * 64 + x] <= 100);
  // A failed load gives -105 here, while LoadAndBinariseImage reports -107 for the same cause.
  EXPECT_EQ(BinariseImageFile(folder_.Path("missing.jpg").c_str(), out.c_str(), 100), -105);
}

}  // namespace
}  // namespace vexa
