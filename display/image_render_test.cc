/*
 * Checks what an image window paints by driving the public calls against a fake window host and
 * reading pixels back from it. The fixture writes a page to a temporary file, loads it into slot
 * 1, pumps the host so that it paints, overwrites the view's scale and origin, and pumps again.
 * Expected pixels come from outside the painter where possible: libtiff, djpeg and ImageMagick, or
 * a plain reference drawing written here. The tests share the global display state, so it is reset
 * around each test and between the cases of a loop. The gray tables and the record to DIB
 * conversion are tested directly, with no window.
 */
#include "display/image_render.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "display/display_state.h"
#include "display/display_test_pages.h"
#include "display/image_window_test_host.h"
#include "image/bitmap/bmp.h"
#include "image/bitmap/dib.h"
#include "platform/globalmem.h"
#include "vexa/display.h"

namespace vexa {
namespace {

using displaytest::FakeHost;
using displaytest::FakeWindow;
using displaytest::ResetDisplayState;
using displaytest::WriteG4Tiff;
using testing_support::Page;

// Opaque white as the host stores it; the alpha byte takes part in the comparisons.
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// Packs as 0xFFRRGGBB, so Rgb(255, 0, 0) is 0xFFFF0000, ready to compare with a host pixel.
uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) { return 0xFF000000u | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b; }
// Takes the low byte, which stands for the gray only when the channels agree.
uint8_t GrayOf(uint32_t p) { return static_cast<uint8_t>(p & 0xFF); }

// The page as a PGM, black 0 and white 255.
std::vector<uint8_t> PagePgm(const Page& p) {
  // Binary PGM: a text header, then one byte a pixel, row by row from the top with no padding.
  std::string head = "P5\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x) out.push_back(p.pixel(x, y) ? 0 : 255);
  return out;
}

class ImageRenderTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetDisplayState(); }
  // Closes slot 1 before the state it lives in is reset. The loops also call this between cases,
  // so it has to work more than once in a test; gtest runs it a last time while host and dir still
  // exist.
  void TearDown() override {
    VEXAlose(1);
    ResetDisplayState();
  }

  // Index 0 here is the slot that the public calls name as 1.
  ImageWindowSlot& Slot() { return GetDisplayState().windowSlots[0]; }
  // The default size gives an output area of 800 x 600. A second call after TearDown makes a new
  // parent and leaves the earlier one in the host.
  VEXAHWND Open(int32_t width = 808, int32_t height = 605) {
    parent = host.AddParent(width, height);
    EXPECT_EQ(VEXAStartImageWindow(parent, 1), 0);
    return Slot().window;
  }
  // Loads name into slot 1 and shows it at the given scales from origin.
  void ShowAt(const std::string& name, uint32_t xs, uint32_t ys, uint32_t ox = 0, uint32_t oy = 0) {
    // A failed ASSERT leaves only this helper, and the calling test goes on. The scales are in
    // 2048ths: 2048 is 1:1, 1024 is half size. The first Pump paints the new page, and only then
    // is the view overwritten.
    ASSERT_EQ(VEXASetImageMultPage(name.c_str(), 1, 1), 0);
    host.Pump();
    BilevelDecoder& v = Slot().view;
    v.xScale = xs;
    v.yScale = ys;
    v.originX = ox;
    v.originY = oy;
    // Writing the view's fields does not ask for a repaint, so the request is set by hand before
    // the second Pump.
    host.At(Slot().window).paintPending = true;
    host.Pump();
  }
  uint32_t Px(int32_t x, int32_t y) { return host.Pixel(Slot().window, x, y); }
  FakeWindow& Win() { return host.At(Slot().window); }
  std::string Tiff(const Page& p, uint16_t orientation = 1) {
    const std::string path = dir.File("p" + std::to_string(n++) + ".tif");
    WriteG4Tiff(path, p, orientation);
    return path;
  }
  std::string Bmp(const dibtest::Record& r) {
    // The encoder gets a copy, so that the caller's record remains the reference for the expected
    // pixels.
    dibtest::Record copy = r;
    const std::string path = dir.File("c" + std::to_string(n++) + ".bmp");
    EXPECT_EQ(funcCompressImageBMP(path.c_str(), copy.get(), 0), 1);
    return path;
  }
  // A JPEG written by ImageMagick from a netpbm of the record.
  std::string Jpeg(dibtest::Record& r) {
    const ImageRecord* h = r.get();
    const bool gray = h->bits == 8;
    std::string head = std::string(gray ? "P5\n" : "P6\n") + std::to_string(h->width) + " " + std::to_string(h->height) + "\n255\n";
    std::vector<uint8_t> pnm(head.begin(), head.end());
    // The record's rows go out as they lie, width x 1 or width x 3 bytes each, in the top-down RGB
    // order that netpbm uses. This holds for 8- and 24-bit records only.
    pnm.insert(pnm.end(), r.rows(), r.rows() + static_cast<size_t>(h->width) * h->height * (gray ? 1 : 3));
    const std::string in = dir.File("j" + std::to_string(n) + (gray ? ".pgm" : ".ppm"));
    // The counter moves on here and not above, so the input and the output share a number and the
    // next file gets a new one.
    const std::string out = dir.File("j" + std::to_string(n++) + ".jpg");
    dibtest::WriteFile(in, pnm);
    dibtest::Run("convert '" + in + "' -quality 90 '" + out + "' 2>/dev/null");
    return out;
  }
  // The suffix picks the netpbm kind for both the input and the output. Errors from convert are
  // discarded, so a failed run shows only in what is read back.
  dibtest::Netpbm Magick(const std::vector<uint8_t>& input, const std::string& suffix, const std::string& options) {
    const std::string in = dir.File("m" + std::to_string(n) + suffix);
    const std::string out = dir.File("m" + std::to_string(n++) + "_out" + suffix);
    dibtest::WriteFile(in, input);
    dibtest::Run("convert '" + in + "' " + options + " '" + out + "' 2>/dev/null");
    return dibtest::ParseNetpbm(dibtest::ReadFile(out));
  }

  FakeHost host;
  VEXAHWND parent = nullptr;
  dibtest::TempDir dir;
  int n = 0;
};

// ---- Tables ----------------------------------------------------------------

TEST(GrayTables, CountTheBlackPixelsOfEachByte) {
  const uint16_t* t2 = Gray2x2Table();
  const uint16_t* t4 = Gray4x4Table();
  for (uint32_t b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    // Pixel 1 is bit 7, so a mask of 0xC0 covers pixels 1-2. For b = 0xB0 (pixels 1, 3 and 4
    // black) the 2 x 2 entry is 0x0012 and the 4 x 4 entry 0x0003.
    auto count = [b](uint32_t mask) { return static_cast<uint32_t>(std::popcount(b & mask)); };
    EXPECT_EQ((t2[b] >> 4) & 0xF, count(0xC0));   // pixels 1-2
    EXPECT_EQ(t2[b] & 0xF, count(0x30));          // 3-4
    EXPECT_EQ((t2[b] >> 12) & 0xF, count(0x0C));  // 5-6
    EXPECT_EQ((t2[b] >> 8) & 0xF, count(0x03));   // 7-8
    EXPECT_EQ(t4[b] & 0xFF, count(0xF0));
    EXPECT_EQ(t4[b] >> 8, count(0x0F));
  }
  // Three and four blacks both give 0, so the five counts make four distinct grays.
  const uint8_t levels2[5] = {255, 128, 64, 0, 0};
  for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(Gray2x2Level(k), levels2[k]);
  EXPECT_EQ(Gray4x4Level(0), 255);
  // One black gives 240 and sixteen give 0. The formula would give 256 for none, which a byte
  // cannot hold, hence the separate 255 above.
  for (uint32_t k = 1; k <= 16; ++k) EXPECT_EQ(Gray4x4Level(k), (16 - k) * 16);
}

// ---- Bitonal pages ---------------------------------------------------------

TEST_F(ImageRenderTest, OneToOneShowsThePageTurnedByItsOrientation) {
  // 301 pixels are 37 bytes and 5 bits, so the turned pages also start or end on part of a byte.
  const Page page = testing_support::Noise(301, 203, 11, 0.4);
  struct Case {
    uint16_t orientation;
    uint32_t rotation;
  };
  // The TIFF orientations without mirroring, listed in the order of 0 to 3 quarter turns.
  for (const Case c : {Case{1, 0}, Case{6, 1}, Case{3, 2}, Case{8, 3}}) {
    SCOPED_TRACE(c.orientation);
    TearDown();
    Open();
    const std::string path = Tiff(page, c.orientation);
    // Read back by libtiff as stored, not turned; TurnedPixel applies the rotation, so the
    // reference does not pass through the decoder under test.
    const Page stored = displaytest::ReadWithLibtiff(path);
    ShowAt(path, 2048, 2048);
    ASSERT_EQ(Slot().view.rotation, c.rotation);
    const int32_t ow = static_cast<int32_t>(Slot().view.outputWidth), oh = static_cast<int32_t>(Slot().view.outputHeight);
    ASSERT_EQ(ow, 800);
    ASSERT_EQ(oh, 600);
    int mismatches = 0;
    for (int32_t y = 0; y < Win().clientHeight; ++y)
      for (int32_t x = 0; x < Win().clientWidth; ++x) {
        // The client area may be larger than the output area; pixels outside it get -1 and, like
        // those off the page, must be white.
        const int on = x < ow && y < oh ? displaytest::TurnedPixel(stored, c.rotation, ow, oh, x, y) : -1;
        const uint32_t want = on == 1 ? 0xFF000000u : kWhite;
        // Reports the first four differences and counts the rest, so that a wrong page does not
        // flood the log.
        if (Px(x, y) != want && ++mismatches < 5) ADD_FAILURE() << "at " << x << "," << y;
      }
    EXPECT_EQ(mismatches, 0);
  }
}

// Reductions by 2 and 4 against ImageMagick's averages of the same cells,
// taken back to black counts.
TEST_F(ImageRenderTest, ReductionsDrawTheBlackCountOfEachCell) {
  // Both sides divide by 2 and by 4, so ImageMagick's cells fall exactly on the painter's.
  const Page page = testing_support::Noise(400, 240, 12, 0.3);
  const std::string path = Tiff(page);
  const Page stored = displaytest::ReadWithLibtiff(path);
  struct Case {
    uint32_t scale;
    int32_t factor;
    const char* magick;
  };
  for (const Case c : {Case{1024, 2, "-scale 50%"}, Case{512, 4, "-scale 25%"}}) {
    SCOPED_TRACE(c.scale);
    TearDown();
    Open();
    ShowAt(path, c.scale, c.scale);
    const dibtest::Netpbm reduced = Magick(PagePgm(stored), ".pgm", c.magick);
    ASSERT_EQ(reduced.width, page.width / c.factor);
    ASSERT_EQ(reduced.height, page.height / c.factor);
    const int32_t cell = c.factor * c.factor;
    int mismatches = 0;
    for (int32_t y = 0; y < reduced.height; ++y)
      for (int32_t x = 0; x < reduced.width; ++x) {
        const int v = reduced.pixels[static_cast<size_t>(y) * reduced.width + x];
        // Undoes the average. Three blacks of 16 average 207.2, stored as 207; (255 - 207) x 16 /
        // 255 = 3.01, rounded to 3. Rounding the average moves the count by far less than half a
        // pixel.
        const uint32_t blacks = static_cast<uint32_t>(std::lround((255 - v) * cell / 255.0));
        const uint8_t want = c.factor == 2 ? Gray2x2Level(blacks) : Gray4x4Level(blacks);
        if (Px(x, y) != Rgb(want, want, want) && ++mismatches < 5)
          ADD_FAILURE() << "at " << x << "," << y << " blacks " << blacks << " got " << (Px(x, y) & 0xFF);
      }
    EXPECT_EQ(mismatches, 0);
    // Beyond the page, white.
    for (int32_t x = reduced.width; x < Win().clientWidth; ++x) EXPECT_EQ(Px(x, 5), kWhite);
    for (int32_t y = reduced.height; y < Win().clientHeight; ++y) EXPECT_EQ(Px(5, y), kWhite);
  }
}

TEST_F(ImageRenderTest, GrayLevelsByScale) {
  const std::string path = Tiff(testing_support::Noise(1600, 1200, 13, 0.45));
  struct Case {
    uint32_t xs, ys;
    std::set<uint8_t> allowed;
    size_t at_least;  // levels seen on noise
  };
  // 255 and the multiples of 16 from 0 to 240.
  std::set<uint8_t> seventeen = {255};
  for (int k = 1; k <= 16; ++k) seventeen.insert(static_cast<uint8_t>((16 - k) * 16));
  // The cases sit on both sides of the limits: 2047 is just under 1:1 and already uses 2 x 2
  // cells. With 1023 across, 4 x 4 cells are used even though the height is at 1:1. The allowed
  // set alone would accept a blank window, so at_least also demands some variety.
  const Case cases[] = {
      {2048, 2048, {0, 255}, 2},
      {4096, 3000, {0, 255}, 2},
      {1024, 1024, {255, 128, 64, 0}, 4},
      {2047, 1500, {255, 128, 64, 0}, 4},
      {1023, 2048, seventeen, 3},
      {600, 600, seventeen, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.xs) + "," + std::to_string(c.ys));
    TearDown();
    Open();
    ShowAt(path, c.xs, c.ys);
    std::set<uint8_t> seen;
    // Covers the whole client area, including the margin beside a page that has become smaller
    // than the window, so 255 must be in each allowed set.
    for (uint32_t p : Win().pixels) {
      EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF);
      seen.insert(GrayOf(p));
    }
    for (uint8_t g : seen) EXPECT_TRUE(c.allowed.count(g)) << int(g);
    EXPECT_GE(seen.size(), c.at_least);
  }
}

// A parent 12 wide leaves an output width of 0. The bitonal page is all black, so that a single
// column drawn by mistake would show; the BMP then takes the colour path through the same case.
TEST_F(ImageRenderTest, NarrowWindowDrawsOnlyWhite) {
  Open(12, 100);
  ASSERT_EQ(Slot().view.outputWidth, 0u);
  ASSERT_EQ(VEXASetImageMultPage(Tiff(testing_support::AllBlack(200, 100)).c_str(), 1, 1), 0);
  host.Pump();
  for (uint32_t p : Win().pixels) EXPECT_EQ(p, kWhite);
  dibtest::Record colour = dibtest::MakeColour(50, 40, 200);
  ASSERT_EQ(VEXASetImageMultPage(Bmp(colour).c_str(), 1, 1), 0);
  host.Pump();
  for (uint32_t p : Win().pixels) EXPECT_EQ(p, kWhite);
}

// ---- BMP and JPEG ----------------------------------------------------------

// A plain transcription of the colour drawing: output rows j < b and
// columns k < a of the cached record at the view's scales and origin; white
// where no source pixel is written.
std::vector<uint32_t> DrawReference(const ImageRecord* r, const BilevelDecoder& v, uint32_t a, uint32_t b) {
  const uint32_t W = r->width, H = r->height, bytes = r->bits == 8 ? 1 : 3;
  const uint8_t* rows = ImageRecordRowsConst(r);
  // Columns round up to a multiple of 16, so 301 becomes 304. The extra ones are computed but
  // flush copies only the first a.
  const uint32_t c = (a + 15) / 16 * 16;
  std::vector<uint32_t> dib(static_cast<size_t>(c) * 8, kWhite);  // row 7 - (j mod 8)
  std::vector<uint32_t> out(static_cast<size_t>(a) * b, kWhite);
  // Called after j has moved past the band. The band is stored bottom row first, so a last band of
  // 4 rows is taken from its rows 7, 6, 5 and 4.
  auto flush = [&](uint32_t j, uint32_t rows_in_band) {
    for (uint32_t m = 0; m < rows_in_band; ++m)
      for (uint32_t k = 0; k < a; ++k) out[(j - rows_in_band + m) * a + k] = dib[(7 - m) * c + k];
  };
  // The accumulator starts at half a step, and a source row is used once it passes 2047. At 1024
  // it goes 512, 1536 (skip row 0), 2560 (draw row 1), back to 512, so the odd rows are drawn. At
  // 4096 row 0 is drawn three times and the later ones twice.
  uint32_t i = v.originY, s = v.yScale / 2, j = 0;
  while (j < b) {
    s += v.yScale;
    while (s <= 2047) ++i, s += v.yScale;
    uint32_t* row = &dib[(7 - j % 8) * c];
    if (i < H) {
      // Restarted for each row, so that all rows sample the same columns.
      uint32_t l = v.originX, t = v.xScale / 2;
      for (uint32_t k = 0; k < c;) {
        t += v.xScale;
        while (t <= 2047) ++l, t += v.xScale;
        // The break comes at the same column in each row, so the columns beyond it keep their
        // first white although the band is not cleared between flushes.
        if (l >= W) break;
        const uint8_t* p = rows + (static_cast<size_t>(i) * W + l) * bytes;
        while (k < c && t > 2047) {
          row[k] = bytes == 1 ? Rgb(p[0], p[0], p[0]) : Rgb(p[0], p[1], p[2]);
          ++k;
          t -= 2048;
        }
        ++l;
      }
    } else {
      // Below the last source row the whole row is written, since the band still holds pixels of
      // the band before.
      for (uint32_t k = 0; k < c; ++k) row[k] = kWhite;
    }
    ++j;
    if (j % 8 == 0) flush(j, 8);
    s -= 2048;
    ++i;
    while (j < b && s > 2047) {
      // Enlarging repeats the finished row instead of sampling it again. The row may lie in a band
      // already flushed, which is fine because flush only reads.
      std::copy(row, row + c, &dib[(7 - j % 8) * c]);
      ++j;
      s -= 2048;
      if (j % 8 == 0) flush(j, 8);
    }
  }
  if (j % 8) flush(j, j % 8);
  return out;
}

uint32_t Visible(uint32_t source, uint32_t origin, uint32_t scale, uint32_t output) {
  // Rounds up, so that a partly covered last pixel counts: 333 columns at 1500 give 243.9, so 244.
  // The origin must not exceed the source size, as the subtraction is unsigned.
  return std::min<uint32_t>(static_cast<uint32_t>((uint64_t{source - origin} * scale + 2047) / 2048), output);
}

TEST_F(ImageRenderTest, BmpAtOneToOneIsItsPixels) {
  // A row has 903 bytes, which BMP pads to 904, while the record has no padding; a wrong stride
  // would slant the picture.
  dibtest::Record colour = dibtest::MakeColour(301, 203, 200);
  Open();
  ShowAt(Bmp(colour), 2048, 2048);
  for (int32_t y = 0; y < Win().clientHeight; ++y)
    for (int32_t x = 0; x < Win().clientWidth; ++x) {
      uint32_t want = kWhite;
      if (x < 301 && y < 203) {
        const uint8_t* p = colour.rows() + 3 * (y * 301 + x);
        want = Rgb(p[0], p[1], p[2]);
      }
      ASSERT_EQ(Px(x, y), want) << x << "," << y;
    }
}

TEST_F(ImageRenderTest, BmpHalvedTakesTheSecondPixelOfEachPair) {
  dibtest::Record colour = dibtest::MakeColour(300, 200, 200);
  const std::string path = Bmp(colour);
  Open();
  ShowAt(path, 1024, 1024);
  const std::string out = dir.File("half.ppm");
  // An offset of 75 puts ImageMagick's sample point in the second pixel of each pair, where the
  // accumulators land.
  dibtest::Run("convert '" + path + "' -define sample:offset=75 -sample 50% -depth 8 '" + out + "' 2>/dev/null");
  const dibtest::Netpbm half = dibtest::ParseNetpbm(dibtest::ReadFile(out));
  ASSERT_EQ(half.width, 150);
  ASSERT_EQ(half.height, 100);
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 150; ++x) {
      const uint8_t* p = half.pixels.data() + 3 * (y * 150 + x);
      const uint8_t* q = colour.rows() + 3 * ((2 * y + 1) * 300 + 2 * x + 1);
      ASSERT_EQ(Px(x, y), Rgb(p[0], p[1], p[2])) << x << "," << y;
      ASSERT_EQ(Px(x, y), Rgb(q[0], q[1], q[2])) << x << "," << y;
    }
  EXPECT_EQ(Px(150, 50), kWhite);
  EXPECT_EQ(Px(50, 100), kWhite);
}

TEST_F(ImageRenderTest, ColourScalesFollowTheAccumulators) {
  dibtest::Record colour = dibtest::MakeColour(333, 211, 200);
  const std::string path = Bmp(colour);
  struct Case {
    uint32_t xs, ys, ox, oy;
  };
  // Covers reduction, enlargement, unequal scales and shifted origins. At 5000 from column 250
  // only 203 columns remain, so the page ends inside the window.
  for (const Case c : {Case{1500, 1500, 0, 0}, Case{3000, 2500, 13, 7}, Case{700, 900, 40, 20}, Case{5000, 4100, 250, 150},
                       Case{2048, 1024, 1, 1}}) {
    SCOPED_TRACE(std::to_string(c.xs) + "," + std::to_string(c.ys));
    TearDown();
    Open();
    ShowAt(path, c.xs, c.ys, c.ox, c.oy);
    // The drawing limits use the view as it stands after painting, because the origin asked for
    // may have been moved to keep the view on the page.
    const BilevelDecoder& v = Slot().view;
    ASSERT_NE(Slot().cachedImage, nullptr);
    const uint32_t a = Visible(v.width, v.originX, v.xScale, v.outputWidth);
    const uint32_t b = Visible(v.height, v.originY, v.yScale, v.outputHeight);
    const std::vector<uint32_t> want = DrawReference(Slot().cachedImage, v, a, b);
    int mismatches = 0;
    for (uint32_t y = 0; y < static_cast<uint32_t>(Win().clientHeight); ++y)
      for (uint32_t x = 0; x < static_cast<uint32_t>(Win().clientWidth); ++x) {
        const uint32_t w = x < a && y < b ? want[y * a + x] : kWhite;
        if (Px(static_cast<int32_t>(x), static_cast<int32_t>(y)) != w && ++mismatches < 5)
          ADD_FAILURE() << "at " << x << "," << y;
      }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST_F(ImageRenderTest, RedStaysRed) {
  dibtest::Record red = dibtest::MakeRecord(64, 32, 24, 200);
  // Only the first byte of each pixel is set, so red and blue exchanged anywhere on the way would
  // show as blue.
  for (int i = 0; i < 64 * 32; ++i) red.rows()[3 * i] = 255;
  Open();
  ShowAt(Bmp(red), 2048, 2048);
  EXPECT_EQ(Px(10, 10), Rgb(255, 0, 0));
  ShowAt(Jpeg(red), 2048, 2048);
  const uint32_t p = Px(10, 10);
  // JPEG is lossy, so this asks for nearly pure red instead of an exact match.
  EXPECT_GT((p >> 16) & 0xFF, 240u);
  EXPECT_LT((p >> 8) & 0xFF, 16u);
  EXPECT_LT(p & 0xFF, 16u);
}

TEST_F(ImageRenderTest, GrayJpegAtOneToOneIsWhatDjpegReads) {
  dibtest::Record gray = dibtest::MakeGray(250, 170, 200);
  const std::string path = Jpeg(gray);
  // The reference is djpeg's reading of the same file and not the source record, which the
  // compression has already altered.
  const dibtest::Netpbm ref = dibtest::DecodeWithDjpeg(path, true);
  ASSERT_EQ(ref.channels, 1);
  Open();
  ShowAt(path, 2048, 2048);
  EXPECT_EQ(Slot().view.mode, kFormatJpegGray);
  ASSERT_NE(Slot().cachedImage, nullptr);
  EXPECT_EQ(Slot().cachedImage->bits, 8);
  for (int32_t y = 0; y < 170; ++y)
    for (int32_t x = 0; x < 250; ++x) {
      const uint8_t g = ref.pixels[static_cast<size_t>(y) * 250 + x];
      ASSERT_EQ(Px(x, y), Rgb(g, g, g)) << x << "," << y;
    }
}

TEST_F(ImageRenderTest, ThreeHundredRowsDrawInBandsOfEight) {
  dibtest::Record colour = dibtest::MakeColour(400, 300, 200);
  const std::string path = Jpeg(colour);
  Open();
  ShowAt(path, 2048, 2048);
  ImageWindowCounters& k = GetDisplayState().counters;
  // Taken after ShowAt has painted, so that the differences below count the forced display alone.
  const uint32_t bands = k.colourBands;
  const uint32_t decodes = k.colourDecodes;
  EXPECT_EQ(VEXAForceImageDisplay(1), 0);
  EXPECT_EQ(k.colourBands - bands, 38u);  // 37 of 8 rows, one of 4
  EXPECT_EQ(k.colourBandRows, 4u);
  // Drawn from the cache: one decode per loaded name.
  EXPECT_EQ(k.colourDecodes, decodes);
  // The same path again still costs a decode: the cache belongs to the loaded page and is not
  // looked up by name.
  EXPECT_EQ(VEXASetImageMultPage(path.c_str(), 1, 1), 0);
  host.Pump();
  EXPECT_EQ(k.colourDecodes, decodes + 1);
}

TEST_F(ImageRenderTest, MemoryImagesReadAsFarAsTheirKindStates) {
  dibtest::Record colour = dibtest::MakeColour(120, 80, 200);
  const std::vector<uint8_t> jpeg = dibtest::ReadFile(Jpeg(colour));
  const std::vector<uint8_t> bmp = dibtest::ReadFile(Bmp(colour));
  EXPECT_EQ(MemoryImageLength(jpeg.data()), kImageWindowJpegLength);
  EXPECT_EQ(MemoryImageLength(bmp.data()), bmp.size());
  std::vector<uint8_t> bad = bmp;
  // Bytes 18 to 21 of a BMP file are the width, little-endian.
  bad[18] = bad[19] = bad[20] = bad[21] = 0;  // no width
  EXPECT_EQ(MemoryImageLength(bad.data()), 0u);
  EXPECT_EQ(MemoryImageLength(nullptr), 0u);

  // Both draw as their files do; the JPEG lies in caller memory of the
  // room it is read with.
  std::vector<uint8_t> room(kImageWindowJpegLength, 0);
  std::copy(jpeg.begin(), jpeg.end(), room.begin());
  Open();
  // The memory images are named by a string made from their address, so the buffers have to stay
  // in place while the window paints.
  for (const auto& [file, memory] : {std::pair{Jpeg(colour), dibtest::FormatMemory(room.data())},
                                     std::pair{Bmp(colour), dibtest::FormatMemory(bmp.data())}}) {
    ShowAt(file, 2048, 2048);
    // A copy, since the next ShowAt paints over the same pixels.
    const std::vector<uint32_t> from_file = Win().pixels;
    ShowAt(memory, 2048, 2048);
    EXPECT_EQ(Win().pixels, from_file);
    EXPECT_TRUE(Win().texts.empty());
  }
}

TEST_F(ImageRenderTest, LargeMemoryBmpShows) {
  // A 9 MB colour BMP: more than the room of a JPEG.
  dibtest::Record colour = dibtest::MakeColour(1800, 1700, 200);
  const std::vector<uint8_t> bmp = dibtest::ReadFile(Bmp(colour));
  ASSERT_GT(bmp.size(), kImageWindowJpegLength);
  Open();
  ShowAt(dibtest::FormatMemory(bmp.data()), 2048, 2048, 1000, 1500);
  EXPECT_TRUE(Win().texts.empty());
  // Row 1500 leaves only 200 rows of the page, so the view's origin is moved up. The pixel check
  // therefore uses the origin read back and not the one passed in.
  const uint32_t ox = Slot().view.originX, oy = Slot().view.originY;
  EXPECT_EQ(ox, 1000u);
  EXPECT_LE(oy + Slot().view.visibleHeight, 1700u);  // kept on the page
  const uint8_t* p = colour.rows() + 3 * ((oy + 50) * 1800 + ox + 10);
  EXPECT_EQ(Px(10, 50), Rgb(p[0], p[1], p[2]));
}

TEST_F(ImageRenderTest, UnreadableImageShowsTheErrorAndFreesTheCache) {
  dibtest::Record colour = dibtest::MakeColour(200, 150, 200);
  Open();
  // A removed file.
  const std::string gone = Jpeg(colour);
  ASSERT_EQ(VEXASetImageMultPage(gone.c_str(), 1, 1), 0);
  // Removed after the name was accepted but before the paint, so the failure arises while
  // painting.
  std::remove(gone.c_str());
  host.Pump();
  ASSERT_EQ(Win().texts.size(), 1u);
  EXPECT_EQ(Win().texts.back(), "Error Opening Image File");
  EXPECT_EQ(Slot().cachedImage, nullptr);

  // A JPEG cut short after its header: the header reads, the decode fails.
  const std::vector<uint8_t> whole = dibtest::ReadFile(Jpeg(colour));
  const std::string cut = dir.File("cut.jpg");
  dibtest::WriteFile(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
  // A page shown first, so that there is a cache to free.
  ShowAt(Bmp(colour), 2048, 2048);
  ASSERT_NE(Slot().cachedImage, nullptr);
  ASSERT_EQ(VEXASetImageMultPage(cut.c_str(), 1, 1), 0);
  host.Pump();
  // The texts add up over the test: one from the missing file and one from the cut JPEG, none from
  // the BMP shown between them.
  ASSERT_EQ(Win().texts.size(), 2u);
  EXPECT_EQ(Win().texts.back(), "Error Opening Image File");
  EXPECT_EQ(Slot().cachedImage, nullptr);
  EXPECT_EQ(Slot().cacheState, 0);
}

// ---- ImageRecordToDIB ------------------------------------------------------

struct LockedDib {
  // Owns the handle: the address is valid only while the block is locked, and the destructor
  // unlocks before it frees. A copy would free the block twice.
  platform::HGLOBAL h;
  uint8_t* p;
  explicit LockedDib(platform::HGLOBAL handle) : h(handle), p(static_cast<uint8_t*>(platform::GlobalLock(handle))) {}
  ~LockedDib() {
    platform::GlobalUnlock(h);
    platform::GlobalFree(h);
  }
  // The block starts with the info header, as a packed DIB has no file header.
  const DibInfoHeader& header() const { return *reinterpret_cast<const DibInfoHeader*>(p); }
};

TEST(ImageRecordToDib, ByDepth) {
  {
    SCOPED_TRACE("1 bit, 10 pixels wide");
    dibtest::Record r = dibtest::MakeRecord(10, 3, 1, 200);
    for (int i = 0; i < 6; ++i) r.rows()[i] = static_cast<uint8_t>(0x11 * (i + 1));
    LockedDib d(ImageRecordToDIB(r.get()));
    ASSERT_NE(d.p, nullptr);
    EXPECT_EQ(d.header().bits, 1);
    // 200 x 3937 / 100 = 7874 pixels a metre, which the next checks turn back into 200.
    EXPECT_EQ(d.header().x_pels_per_metre, 7874);  // 200 dpi
    EXPECT_EQ(d.header().y_pels_per_metre, 7874);
    EXPECT_EQ(BmpResolutionFromPelsPerMetre(d.header().x_pels_per_metre), 200);
    // Entry 0 is white and entry 1 black, which suits records where 1 is black, so the bits are
    // copied without inversion.
    const uint8_t table[8] = {255, 255, 255, 255, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(d.p + 40, table, 8), 0);
    const uint8_t* rows = DibBits(d.p);
    for (int k = 0; k < 3; ++k) {
      // Record row k (bytes 2k and 2k + 1) is DIB row 2 - k, 4 bytes apart.
      EXPECT_EQ(rows[(2 - k) * 4], r.rows()[2 * k]);
      EXPECT_EQ(rows[(2 - k) * 4 + 1], r.rows()[2 * k + 1]);
      EXPECT_EQ(rows[(2 - k) * 4 + 2], 0);
    }
  }
  {
    SCOPED_TRACE("8 bits");
    dibtest::Record r = dibtest::MakeGray(5, 2, 300);
    LockedDib d(ImageRecordToDIB(r.get()));
    ASSERT_NE(d.p, nullptr);
    // Each entry repeats its index in all four bytes, the reserved one included.
    for (int i = 0; i < 256; ++i)
      for (int b = 0; b < 4; ++b) ASSERT_EQ(d.p[40 + 4 * i + b], i);
    const uint8_t* rows = DibBits(d.p);
    // Rows of 5 bytes are padded to 8 and stored bottom first, so the record's top row starts at
    // byte 8.
    EXPECT_EQ(std::memcmp(rows + 8, r.rows(), 5), 0);
    EXPECT_EQ(std::memcmp(rows, r.rows() + 5, 5), 0);
    EXPECT_EQ(d.header().x_pels_per_metre, 300 * 3937 / 100);
  }
  {
    SCOPED_TRACE("24 bits");
    dibtest::Record r = dibtest::MakeColour(3, 2, 100);
    LockedDib d(ImageRecordToDIB(r.get()));
    ASSERT_NE(d.p, nullptr);
    const uint8_t* rows = DibBits(d.p);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(rows[(1 - y) * 12 + 3 * x + c], r.rows()[3 * (y * 3 + x) + 2 - c]);
  }
  {
    SCOPED_TRACE("4 bits: header and table room only");
    dibtest::Record r = dibtest::MakeRecord(8, 2, 4, 200);
    // A nonzero pattern, so that any pixels copied would stand out from the zeros expected below.
    std::fill(r.rows(), r.rows() + 8, 0x5A);
    LockedDib d(ImageRecordToDIB(r.get()));
    ASSERT_NE(d.p, nullptr);
    EXPECT_EQ(d.header().bits, 4);
    const uint8_t* rows = DibBits(d.p);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rows[i], 0);
  }
  EXPECT_EQ(ImageRecordToDIB(nullptr), nullptr);
}

}  // namespace
}  // namespace vexa
