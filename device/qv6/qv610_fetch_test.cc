// The fetch of a first-generation document's results: the code line, the
// front and rear bitmaps through the crop and the converters, and the UV
// image with its statistics and gain. Outputs are read back with libtiff and
// libjpeg-turbo.
#include "device/qv6/qv610_fetch.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/callback_table.h"
#include "core/log.h"
#include "device/qv6/qv6_document.h"
#include "device/qv6/qv6_test_fixture.h"
#include "image/bitmap/dib_test_util.h"

namespace vexa {
namespace {

using dibtest::Dib;
using testing_qv6::Qv6Backend;

struct JpegInfo {
  bool ok = false;
  int width = 0, height = 0, components = 0, density = 0;
};

// Reads the header only and decodes no pixels. A result with ok false means the bytes were not
// taken as a JPEG.
JpegInfo ReadJpeg(const std::vector<uint8_t>& bytes) {
  JpegInfo info;
  // The signature is checked first because the standard libjpeg error handler ends the process on
  // a fatal error, which would stop the whole test run.
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return info;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
    info.ok = true;
    info.width = static_cast<int>(cinfo.image_width);
    info.height = static_cast<int>(cinfo.image_height);
    info.components = cinfo.num_components;
    info.density = cinfo.X_density;
  }
  jpeg_destroy_decompress(&cinfo);
  return info;
}

// An 8-bit gray document of w x h on a dark border of `border` pixels.
void Paint(Dib& d, int border, uint8_t paper = 220, uint8_t background = 10) {
  d.GrayPalette();
  const int w = DibWidth(d.p), h = DibHeight(d.p);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      d.row(y)[x] = (x < border || y < border || x >= w - border || y >= h - border) ? background : paper;
}

class Qv6Fetch : public Qv6Backend {
 protected:
  void SetUp() override {
    Qv6Backend::SetUp();
    // Gives each test the same start: crop off, both thresholds at (16 - 7) x 16 = 144, and UV
    // clip and gain set so that pixels pass unchanged. Tests override single values afterwards.
    for (auto [id, value] : {std::pair{36, 0}, {108, 40}, {11, 7}, {12, 7}, {6, 1}, {45, 1}, {221, 8}, {234, 1},
                             {235, 0}, {242, 0}, {110, 80}, {116, 0}})
      SetStored(id, value);
    ClearDocumentParts();
  }
  void TearDown() override {
    ClearDocumentParts();
    // The callback table is global, so an entry left here would still be called by the log in
    // later tests.
    for (ImageCallBackEntry& e : stImageCallBack) {
      e.CB.store(nullptr);
      e.dwEvent.store(0);
    }
    Qv6Backend::TearDown();
  }
  // Stores a bare pointer without taking ownership; the test's Dib must outlive the fetch. The
  // fetch reads the pointer under the same mutex.
  static void SetFront(void* p) {
    std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
    GetQv6DocumentState().pDIBPtrFront = p;
  }
  static void SetRear(void* p) {
    std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
    GetQv6DocumentState().pDIBPtrBack = p;
  }
  // The UV fetch of a QV640 with UV optics.
  void OpenUV() {
    // Set before the device is opened. With option word 0 the UV fetch returns -101 instead.
    sim::qv6::SetOptionWord(2);
    Open(640);
    SetStored(167, 640);
    // The buffer has to exist before Capture or EmptyUV writes into it.
    ASSERT_TRUE(AllocateUVImage());
  }
  // Puts an 8-bit w x h UV bitmap into the UV buffer, pixel (x, y) = f(x, y).
  template <typename F>
  static void Capture(int w, int h, F f) {
    Dib d(w, h, 8);
    d.GrayPalette();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) d.row(y)[x] = static_cast<uint8_t>(f(x, y));
    std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
    // Copies a 40-byte header, 256 palette entries of 4 bytes and the padded rows.
    std::memcpy(GetQv6DocumentState().pUVImage.get(), d.p, 40 + 1024 + DibStride(w, 8) * h);
  }
  static void EmptyUV() {
    std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
    // Zeroes just the two leading bytes, which is what the fetch tests for; the rest of the buffer
    // may still hold an older image.
    GetQv6DocumentState().pUVImage[0] = GetQv6DocumentState().pUVImage[1] = 0;
  }
  dibtest::TempDir dir_{"qv6fetch"};
};

TEST_F(Qv6Fetch, CodeLineCutToTheBuffer) {
  {
    std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
    // A line of 100 characters is longer than the 70 bytes offered below, so the copy has to cut
    // it.
    std::memset(GetQv6DocumentState().szCodeLine, '1', 100);
    GetQv6DocumentState().szCodeLine[100] = '\0';
  }
  char buf[80];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(funcQV610GetMICR(buf, 70), 0);
  EXPECT_EQ(std::strlen(buf), 69u);
  // The terminator sits at index 69; the byte after the stated size must keep its fill value.
  EXPECT_EQ(buf[70], 'x');
  // A zero size and a null buffer are both answered with 0 and nothing is written.
  EXPECT_EQ(funcQV610GetMICR(buf, 0), 0);
  EXPECT_EQ(funcQV610GetMICR(nullptr, 70), 0);
  {
    std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
    std::strcpy(GetQv6DocumentState().szCodeLine, "<12<");
  }
  // The shorter line must replace the old text completely, with no leftover digits behind it.
  EXPECT_EQ(funcQV610GetMICR(buf, 70), 0);
  EXPECT_STREQ(buf, "<12<");
}

TEST_F(Qv6Fetch, NoFrontBitmapIsNoFailure) {
  int32_t size = 1234;
  EXPECT_EQ(funcQV610GetFrontImage(nullptr, nullptr, &size, 0, nullptr), 0);
  // The caller's value survives, which is how a missing bitmap differs from a failed conversion
  // that sets 0.
  EXPECT_EQ(size, 1234);
}

TEST_F(Qv6Fetch, SmallBitmapsAreRefused) {
  const struct {
    // One pixel under the width limit, one under the height limit, then exactly at both.
    int w, h;
    int32_t want;
  } cases[] = {{199, 300, -607}, {400, 131, -607}, {200, 132, 0}};
  for (const auto& c : cases) {
    Dib d(c.w, c.h, 8);
    Paint(d, 0);
    SetFront(d.p);
    // A gray record takes 8 bytes of header and one byte per pixel.
    std::vector<uint8_t> rec(8 + static_cast<size_t>(c.w) * c.h);
    int32_t size = 77;
    EXPECT_EQ(funcQV610GetFrontImage(nullptr, reinterpret_cast<ImageRecord*>(rec.data()), &size, 0, nullptr), c.want)
        << c.w << "x" << c.h;
    EXPECT_EQ(size, c.want ? 0 : 8 + c.w * c.h);
  }
}

// The marks go on after the conversion, and a second fetch of the same
// (marked) bitmap reads it as well as the first.
TEST_F(Qv6Fetch, HeaderMarkedAfterTheConversionAndReadAgain) {
  // Runs with both values of parameter 45, since it selects the second mark: 8 for 1, otherwise 4.
  for (int32_t p45 : {1, 0}) {
    SetStored(45, p45);
    Dib d(400, 200, 8);
    Paint(d, 20);
    SetFront(d.p);
    SetStored(36, 1);
    std::vector<uint8_t> rec(8 + 400 * 200);
    auto* r = reinterpret_cast<ImageRecord*>(rec.data());
    int32_t size = 0;
    ASSERT_EQ(funcQV610GetFrontImage(nullptr, r, &size, 0, nullptr), 0);
    // The marks are written into the caller's bitmap itself, so they can be read straight from it
    // after the fetch.
    EXPECT_EQ(d.p[16], 1);
    EXPECT_EQ(d.p[18], p45 ? 8 : 4);
    EXPECT_GT(size, 8);
    // Kept for comparison: the second fetch gets the already cropped and marked bitmap and must
    // arrive at the same width.
    const int16_t w1 = r->width;
    ASSERT_EQ(funcQV610GetFrontImage(nullptr, r, &size, 0, nullptr), 0);  // marked: read again
    EXPECT_EQ(r->width, w1);
    EXPECT_EQ(d.p[16], 1);
  }
}

TEST_F(Qv6Fetch, FrontAndRearAreCropped) {
  SetStored(36, 1);
  Dib f(500, 300, 8), b(500, 300, 8);
  Paint(f, 30);
  Paint(b, 30);
  SetFront(f.p);
  SetRear(b.p);
  std::vector<uint8_t> fr(8 + 500 * 300), br(8 + 500 * 300);
  int32_t fs = 0, bs = 0;
  ASSERT_EQ(funcQV610GetFrontImage(nullptr, reinterpret_cast<ImageRecord*>(fr.data()), &fs, 0, nullptr), 0);
  ASSERT_EQ(funcQV610GetBackImage(nullptr, reinterpret_cast<ImageRecord*>(br.data()), &bs, 0), 0);
  auto* frec = reinterpret_cast<ImageRecord*>(fr.data());
  auto* brec = reinterpret_cast<ImageRecord*>(br.data());
  // Only a reduction is required, not an exact size, so the test does not depend on where the crop
  // places its edges.
  EXPECT_LT(frec->width, 500);
  EXPECT_LT(frec->height, 300);
  EXPECT_LT(brec->width, 500);
  // Cropped rows are stored without padding, so the size follows directly from the record's own
  // width and height.
  EXPECT_EQ(fs, 8 + frec->width * frec->height);
  EXPECT_EQ(bs, 8 + brec->width * brec->height);
  // Without crop the record is the whole bitmap.
  SetStored(36, 0);
  // A new bitmap is needed because the first fetch cropped f in place.
  Dib f2(500, 300, 8);
  Paint(f2, 30);
  SetFront(f2.p);
  ASSERT_EQ(funcQV610GetFrontImage(nullptr, frec, &fs, 0, nullptr), 0);
  EXPECT_EQ(frec->width, 500);
}

TEST_F(Qv6Fetch, FilesAndMemoryReadBack) {
  const struct {
    int32_t p6;
    float dpi;
  } resolutions[] = {{1, 200}, {4, 300}, {5, 600}};
  for (const auto& res : resolutions) {
    SCOPED_TRACE(res.p6);
    SetStored(6, res.p6 == 1 ? 1 : res.p6);
    // A stored 1 reads back as 3, which has no case of its own in the resolution switch and so
    // gives 200 dpi.
    ASSERT_EQ(VEXAGetParam(6), res.p6 == 1 ? 3 : res.p6);
    Dib d(400, 200, 8);
    Paint(d, 0);
    for (int x = 100; x < 300; ++x) d.row(100)[x] = 0;  // a black line
    SetFront(d.p);
    const std::string tif = dir_.path() + "/front.tif";
    int32_t size = 0;
    // Option 1 yields a bitonal page, checked below as a Group 4 TIFF at full size with the
    // resolution from parameter 6.
    ASSERT_EQ(funcQV610GetFrontImage(tif.c_str(), nullptr, &size, 1, nullptr), 0);
    const dibtest::TiffPage page = dibtest::ReadTiffWithLibtiff(tif);
    ASSERT_TRUE(page.ok);
    EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(page.width, 400u);
    EXPECT_EQ(page.height, 200u);
    EXPECT_FLOAT_EQ(page.x_resolution, res.dpi);
    // The same into caller memory.
    std::vector<uint8_t> mem(1 << 20, 0);
    Dib d2(400, 200, 8);
    Paint(d2, 0);
    SetFront(d2.p);
    // The name carries the address of mem, so the vector must neither move nor be freed before the
    // conversion is done.
    const std::string md = dibtest::FormatMemory(mem.data());
    ASSERT_EQ(funcQV610GetFrontImage(md.c_str(), nullptr, &size, 1, nullptr), 0);
    const std::string copy = dir_.path() + "/mem.tif";
    // Writes the whole megabyte, not just the converted part; a TIFF is read through its offsets,
    // so the zeros after the image do no harm.
    dibtest::WriteFile(copy, mem);
    const dibtest::TiffPage mpage = dibtest::ReadTiffWithLibtiff(copy);
    ASSERT_TRUE(mpage.ok);
    EXPECT_EQ(mpage.compression, COMPRESSION_CCITTFAX4);
    EXPECT_FLOAT_EQ(mpage.x_resolution, res.dpi);
  }
  // A JPEG of the rear.
  SetStored(6, 4);
  Dib b(400, 200, 8);
  Paint(b, 0);
  SetRear(b.p);
  const std::string jpg = dir_.path() + "/rear.jpg";
  int32_t size = 0;
  // Option 4 with a .jpg name gives a JPEG, here with a single gray component.
  ASSERT_EQ(funcQV610GetBackImage(jpg.c_str(), nullptr, &size, 4), 0);
  const JpegInfo info = ReadJpeg(dibtest::ReadFile(jpg));
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.width, 400);
  EXPECT_EQ(info.height, 200);
  EXPECT_EQ(info.components, 1);
  EXPECT_EQ(static_cast<size_t>(size), dibtest::ReadFile(jpg).size());
}

// The rear is looked for once more 10 ms after it was found missing.
Dib* g_late_rear = nullptr;
// Plays the device thread from inside the log call. It can take the mutex only because the fetch
// logs this line with the lock released; otherwise it would block on its own thread.
int32_t RearArrives(uintptr_t text) {
  // Depends on the exact wording of the fetch's log line, so the two must be changed together.
  if (std::strstr(reinterpret_cast<const char*>(text), "Back Image WAITING not NULL") && g_late_rear) {
    std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
    GetQv6DocumentState().pDIBPtrBack = g_late_rear->p;
  }
  return 0;
}

TEST_F(Qv6Fetch, RearRetriedOnceAfterTenMilliseconds) {
  const uint32_t level = LogLevel();
  // The waiting message is logged only from level 2 up; at a lower level the callback would never
  // see it.
  SetLogLevel(2);
  int32_t size = 55;
  const uint32_t t0 = platform::TickCount();
  // No callback is registered yet, so both looks find nothing. The result is still 0 and the size
  // is untouched.
  EXPECT_EQ(funcQV610GetBackImage(nullptr, nullptr, &size, 0), 0);
  EXPECT_GE(platform::TickCount() - t0, 10u);
  EXPECT_EQ(size, 55);  // nothing came
  Dib b(400, 200, 8);
  Paint(b, 0);
  g_late_rear = &b;
  stImageCallBack[0].dwEvent.store(STAT_DEBUGTEXT);
  stImageCallBack[0].CB.store(&RearArrives);
  std::vector<uint8_t> rec(8 + 400 * 200);
  // The first look fails, the log line delivers the bitmap through the callback, and the second
  // look finds it.
  EXPECT_EQ(funcQV610GetBackImage(nullptr, reinterpret_cast<ImageRecord*>(rec.data()), &size, 0), 0);
  EXPECT_EQ(size, 8 + 400 * 200);
  // Cleared before b goes out of scope, so that a later callback cannot store a dangling pointer.
  g_late_rear = nullptr;
  SetLogLevel(level);
}

// ----------------------------------------------------------------------- UV

TEST_F(Qv6Fetch, UVGainEdgeCases) {
  // Each row is one pixel value with its expected result; level and bright matter only in mode 20.
  const struct {
    int32_t mode, adjust, level, bright;
    uint8_t in, out;
  } cases[] = {
      {10, 5, 0, 0, 50, 150},    // mode 10 with adjust 5: x 2 x 15 / 10 = 3
      {10, 5, 0, 0, 100, 255},   // capped
      {3, 5, 0, 0, 50, 150},     // adjust counts only in modes 10 and 20
      {20, 0, 120, 10, 50, 180},  // dark: gain 4, (50 - 5) x 4
      {20, 0, 120, 10, 4, 0},    // below 5: 0
      {20, 0, 140, 10, 50, 135},  // gain 3
      {20, 0, 90, 100, 50, 135},  // gain 3
      {20, 0, 200, 100, 50, 90},  // gain 2
      {20, 12, 200, 100, 50, 171},  // adjust clamped to 9: 45 x 2 x 19 / 10
      {0, 0, 0, 0, 77, 77},      // mode 1: unchanged
      {9, 0, 0, 0, 77, 77},      // another mode: unchanged
  };
  for (const auto& c : cases) {
    uint8_t v = c.in;
    ApplyUVGain(&v, 1, c.mode, c.adjust, c.level, c.bright);
    EXPECT_EQ(v, c.out) << c.mode << " " << c.adjust << " " << int(c.in);
  }
}

TEST_F(Qv6Fetch, UVNoOpticsOrNoCapture) {
  OpenUV();
  int32_t size = 9;
  EmptyUV();
  // Optics are present, so the fetch gets as far as the buffer and finds it empty.
  EXPECT_EQ(funcQV610GetImageUV(nullptr, nullptr, &size, 4), -212);
  EXPECT_EQ(size, 0);
  sim::qv6::SetOptionWord(0);
  // The buffer is still empty, yet the answer changes to -101, so the optics are checked before
  // the capture.
  EXPECT_EQ(funcQV610GetImageUV(nullptr, nullptr, &size, 4), -101);
}

TEST_F(Qv6Fetch, UVStatisticsOnAKnownHistogram) {
  OpenUV();
  // 400 x 200: a quarter of the pixels at 200, the rest at 40; row padding
  // (none at this width) is not counted.
  Capture(400, 200, [](int x, int) { return x < 100 ? 200 : 40; });
  std::vector<uint8_t> rec(8 + 400 * 200);
  int32_t size = 0;
  ASSERT_EQ(funcQV610GetImageUV(nullptr, reinterpret_cast<ImageRecord*>(rec.data()), &size, 4), 0);
  // 20000 of 80000 pixels are at 128 or above, which is 25 percent.
  EXPECT_EQ(VEXAGetParam(236), 25);
  // Nothing lies above 200, and the quarter found there passes one percent at once.
  EXPECT_EQ(VEXAGetParam(237), 200);
  EXPECT_EQ(size, 8 + 400 * 200);
  // Width 402: two pad bytes a row, set high, are not counted.
  Capture(402, 200, [](int x, int) { return x < 2 ? 255 : 40; });
  {
    std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
    uint8_t* rows = GetQv6DocumentState().pUVImage.get() + 40 + 1024;
    // Rows of 402 bytes are padded to 404, so columns 402 and 403 lie outside the image.
    for (int y = 0; y < 200; ++y) rows[y * 404 + 402] = rows[y * 404 + 403] = 255;
  }
  std::vector<uint8_t> rec2(8 + 402 * 200);
  ASSERT_EQ(funcQV610GetImageUV(nullptr, reinterpret_cast<ImageRecord*>(rec2.data()), &size, 4), 0);
  // 400 x 100 / 80400 is less than 1 and the whole-number division drops the fraction.
  EXPECT_EQ(VEXAGetParam(236), 0);   // 400 of 80400
  EXPECT_EQ(VEXAGetParam(237), 40);  // fewer than one percent at 255
}

TEST_F(Qv6Fetch, UVBlackClipAndGainReachTheRecord) {
  OpenUV();
  const struct {
    int32_t black, mode, adjust;
    uint8_t dark_out, mid_out;
  } cases[] = {{30, 1, 0, 0, 60}, {0, 1, 0, 20, 60}, {250, 1, 0, 20, 60}, {30, 10, 5, 0, 180}};
  for (const auto& c : cases) {
    SetStored(235, c.black);
    SetStored(234, c.mode);
    SetStored(242, c.adjust);
    Capture(400, 200, [](int x, int) { return x < 200 ? 20 : 60; });
    std::vector<uint8_t> rec(8 + 400 * 200);
    int32_t size = 0;
    ASSERT_EQ(funcQV610GetImageUV(nullptr, reinterpret_cast<ImageRecord*>(rec.data()), &size, 4), 0);
    // The first pixel follows the 8-byte record header, and column 300 falls in the brighter half.
    // The image varies only by column, so the order of the rows does not matter.
    EXPECT_EQ(rec[8], c.dark_out) << c.black << " " << c.mode;
    EXPECT_EQ(rec[8 + 300], c.mid_out) << c.black << " " << c.mode;
  }
  // The capture itself is left as it came.
  std::lock_guard<std::mutex> g(GetQv6DocumentState().mu);
  // Still 20 after runs that clipped it to 0, which shows that clip and gain touched only the
  // copy.
  EXPECT_EQ(GetQv6DocumentState().pUVImage[40 + 1024], 20);
}

TEST_F(Qv6Fetch, UVOptionNineInvertsToBitonal) {
  OpenUV();
  SetStored(221, 8);  // threshold 8 x 16 = 128 after the inversion
  Capture(400, 200, [](int x, int) { return x < 200 ? 230 : 30; });  // bright mark left, dull right
  // At one bit per pixel, 400 pixels fill 50 bytes a row.
  std::vector<uint8_t> rec(8 + 50 * 200);
  auto* r = reinterpret_cast<ImageRecord*>(rec.data());
  int32_t size = 0;
  ASSERT_EQ(funcQV610GetImageUV(nullptr, r, &size, 9), 0);
  // The fetch turns option 9 into option 1 before converting, so the record is bitonal and not
  // gray.
  EXPECT_EQ(r->bits, 1);
  EXPECT_EQ(size, 8 + 50 * 200);
  // Inverted: the bright mark (25 after inversion) is black, the dull paper white.
  EXPECT_EQ(rec[8] & 0x80, 0x80);
  // The lowest bit of the row's last byte is its rightmost pixel: 30 inverts to 225, above 128,
  // and stays clear as white.
  EXPECT_EQ(rec[8 + 49] & 0x01, 0x00);
}

TEST_F(Qv6Fetch, UVSmallUVImageRefused) {
  OpenUV();
  // One pixel under the width limit, with a height that would pass.
  Capture(199, 200, [](int, int) { return 100; });
  int32_t size = 3;
  // The null name and target are never used, because the size is refused before the conversion.
  EXPECT_EQ(funcQV610GetImageUV(nullptr, nullptr, &size, 4), -607);
  EXPECT_EQ(size, 0);
}

}  // namespace
}  // namespace vexa
