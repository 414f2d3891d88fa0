// Sheet finding, straightening and quarter turns on synthetic raw windows:
// a light sheet (a parallelogram whose sides may lean) on a dark ground.
#include "device/sheet/sheet_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/testing/test_support.h"

namespace vexa {
namespace {

// A raw window of bits 1, 8 or 24: dark everywhere but the sheet, whose
// rows top..bottom - 1 run from left + lean(y) to right + lean(y) - 1, with
// lean(y) = y x lean_num / lean_den.
struct Window {
  int32_t w = 0, h = 0, bits = 8;
  std::vector<uint8_t> px;

  size_t Stride() const { return bits == 1 ? static_cast<size_t>(w + 7) / 8 : static_cast<size_t>(w) * (bits / 8); }
  void SetLight(int32_t x, int32_t y) {
    uint8_t* row = px.data() + static_cast<size_t>(y) * Stride();
    if (bits == 1) row[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
    else if (bits == 8) row[x] = 230;
    else row[3 * x] = 220, row[3 * x + 1] = 235, row[3 * x + 2] = 240;
  }
  bool Light(int32_t x, int32_t y) const {
    const uint8_t* row = px.data() + static_cast<size_t>(y) * Stride();
    if (bits == 1) return !((row[x / 8] >> (7 - x % 8)) & 1);
    if (bits == 8) return row[x] >= 128;
    return row[3 * x + 1] >= 128;
  }
};

Window MakeWindow(int32_t bits, int32_t w, int32_t h, int32_t left, int32_t top, int32_t right, int32_t bottom,
                  int32_t lean_num = 0, int32_t lean_den = 1) {
  Window win;
  win.w = w;
  win.h = h;
  win.bits = bits;
  // Room for a turn or a rounded-up 1-bit image, as the scan's buffer has.
  win.px.assign(win.Stride() * h + 64000, bits == 1 ? 0xFF : 6);
  for (int32_t y = top; y < bottom; ++y) {
    const int32_t lean = y * lean_num / lean_den;
    for (int32_t x = std::max(0, left + lean); x < std::min(w, right + lean); ++x) win.SetLight(x, y);
  }
  return win;
}

int32_t Crop(Window* win, int32_t* w, int32_t* h) {
  *w = win->w;
  *h = win->h;
  switch (win->bits) {
    case 1: return SheetEdgeCrop1(win->px.data(), w, h);
    case 8: return SheetEdgeCrop8(win->px.data(), w, h);
    default: return SheetEdgeCrop24(win->px.data(), w, h);
  }
}

struct CropCase {
  const char* name;
  int32_t bits, w, h, left, top, right, bottom;
  int32_t want_x, want_w, want_h;  // want_x: the source column of the result's column 0
};

// Straight sheets: a plain crop, the left edge rounded up and the right
// edge (the last light column) rounded down to multiples of 8, the rows
// from the top edge to the last light row (not included). The members stop
// their left walks at W - 200 (1 and 24 bits) or W - 400 (8 bits) and their
// bottom walks at H / 2 or row 500.
const CropCase kCrops[] = {
    {"gray", 8, 1700, 1000, 103, 61, 1500, 900, 104, 1496 - 104, 899 - 61},
    {"bitonal", 1, 1700, 1000, 103, 61, 1500, 900, 104, 1496 - 104, 899 - 61},
    {"colour", 24, 1700, 1000, 103, 61, 1500, 900, 104, 1496 - 104, 899 - 61},
    {"bitonal_left_past_w_minus_400", 1, 1000, 1000, 700, 100, 950, 900, 704, 944 - 704, 899 - 100},
    {"colour_left_past_w_minus_400", 24, 1000, 1000, 700, 100, 950, 900, 704, 944 - 704, 899 - 100},
    {"gray_left_past_w_minus_400", 8, 1000, 1000, 700, 100, 950, 900, 0, 944, 899 - 100},
    {"bitonal_bottom_above_half", 1, 1000, 1600, 100, 100, 900, 600, 104, 896 - 104, 1600 - 100},
    {"colour_bottom_above_half", 24, 1000, 1600, 100, 100, 900, 600, 104, 896 - 104, 1600 - 100},
    {"gray_bottom_above_half", 8, 1000, 1600, 100, 100, 900, 600, 104, 896 - 104, 599 - 100},
};

class SheetCrop : public ::testing::TestWithParam<CropCase> {};

TEST_P(SheetCrop, CropsToTheSheet) {
  const CropCase& c = GetParam();
  Window win = MakeWindow(c.bits, c.w, c.h, c.left, c.top, c.right, c.bottom);
  const Window before = win;
  int32_t w = 0, h = 0;
  EXPECT_EQ(Crop(&win, &w, &h), 1);
  ASSERT_EQ(w, c.want_w);
  ASSERT_EQ(h, c.want_h);
  // The first row of the result is the source row at the top edge, from the
  // rounded left edge on; the last is the row above the bottom edge.
  const int32_t x0 = c.want_x;
  const int32_t y0 = c.top;
  Window out = win;
  out.w = w;
  out.h = h;
  for (int32_t y : {0, h / 2, h - 1})
    for (int32_t x : {0, w / 3, w - 1}) EXPECT_EQ(out.Light(x, y), before.Light(x0 + x, y0 + y)) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Members, SheetCrop, ::testing::ValuesIn(kCrops),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SheetCropEdges, NoLightPixelKeepsTheRowsAndRoundsTheWidth) {
  for (int32_t bits : {1, 8, 24}) {
    Window win = MakeWindow(bits, 1003, 600, 0, 0, 0, 0);
    int32_t w = 0, h = 0;
    EXPECT_EQ(Crop(&win, &w, &h), 1);
    EXPECT_EQ(w, 1000) << bits;
    EXPECT_EQ(h, 600) << bits;
  }
}

TEST(SheetCropEdges, FewerThanTwentyRowsAreLeftAlone) {
  for (int32_t bits : {1, 8, 24}) {
    Window win = MakeWindow(bits, 1200, 19, 100, 2, 1100, 17);
    const std::vector<uint8_t> before = win.px;
    int32_t w = 0, h = 0;
    EXPECT_EQ(Crop(&win, &w, &h), 1);
    EXPECT_EQ(w, 1200) << bits;
    EXPECT_EQ(h, 19) << bits;
    EXPECT_EQ(win.px, before) << bits;
  }
}

TEST(SheetCropEdges, TiltedByAFifthIsLeftAlone) {
  // The left edge moves 120 pixels over 600 rows: 10 x 120 / 600 = 2.
  Window win = MakeWindow(8, 1700, 2000, 150, 100, 1100, 1900, 1, 5);
  const std::vector<uint8_t> before = win.px;
  int32_t w = 0, h = 0;
  EXPECT_EQ(Crop(&win, &w, &h), 1);
  EXPECT_EQ(w, 1700);
  EXPECT_EQ(h, 2000);
  EXPECT_EQ(win.px, before);
}

TEST(SheetCropEdges, SlightTiltIsStraightenedAndCropped) {
  // Both edges move 30 pixels over 600 rows: straightened, not a plain crop.
  for (int32_t bits : {8, 24, 1}) {
    Window win = MakeWindow(bits, 1700, 2000, 200, 100, 1400, 1900, 1, 20);
    int32_t w = 0, h = 0;
    EXPECT_EQ(Crop(&win, &w, &h), 1);
    // The width is measured before the corner: the left edge is the middle
    // of the left line extended over all 15 samples (x 215 and 285), the
    // right one the middle of its first six steps (x 1414 and 1444).
    EXPECT_EQ(w, 1429 - 250) << bits;
    EXPECT_NEAR(h, 1800, 4) << bits;
    Window out = win;
    out.w = w;
    out.h = h;
    // Straightened: the sheet fills the result but for slivers at its edges.
    int64_t light = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) light += out.Light(x, y);
    EXPECT_GT(light, int64_t{w} * h * 97 / 100) << bits;
    // The middle rows are light from near the left edge to near the right.
    for (int32_t y : {h / 4, h / 2, 3 * h / 4}) {
      EXPECT_TRUE(out.Light(10, y)) << bits << " row " << y;
      EXPECT_TRUE(out.Light(w - 10, y)) << bits << " row " << y;
    }
  }
}

TEST(IntSqrtTest, LargestRootBelow) {
  const struct {
    int64_t a, want;
  } cases[] = {{-5, 0}, {0, 0}, {1, 0}, {2, 1}, {4, 1}, {5, 2}, {25, 4}, {26, 5}, {360900, 600}, {360901, 600},
               {int64_t{1} << 40, (int64_t{1} << 20) - 1}};
  for (const auto& c : cases) EXPECT_EQ(IntSqrt(c.a), c.want) << c.a;
}

TEST(RotateBySlopeTest, SteepSlopeIsRefusedUntouched) {
  for (int32_t bits : {1, 8, 24}) {
    Window win = MakeWindow(bits, 400, 300, 50, 50, 350, 250);
    const std::vector<uint8_t> before = win.px;
    EXPECT_EQ(RotateBySlope(win.px.data(), 400, 300, 600, 30, 0, 0, 400, 300, 0, bits), 2);
    EXPECT_EQ(RotateBySlope(win.px.data(), 400, 300, -30, -30, 0, 0, 400, 300, 1, bits), 2);
    EXPECT_EQ(win.px, before);
  }
  std::vector<uint8_t> px(100, 1);
  EXPECT_EQ(RotateBySlope(px.data(), 10, 10, 1, 100, 0, 0, 10, 10, 0, 4), 2);
  EXPECT_EQ(RotateBySlope(px.data(), 10, 10, 1, 100, 0, 0, 0, 10, 0, 8), 2);
}

TEST(RgbIsDarkTest, LuminanceSumBelow128) {
  const LumaTables& t = LumaByteTables();
  EXPECT_EQ(t.red[255], 76);
  EXPECT_EQ(t.green[255], 150);
  EXPECT_EQ(t.blue[255], 29);
  const struct {
    uint8_t r, g, b;
    int32_t dark;
  } cases[] = {{0, 0, 0, 1}, {255, 255, 255, 0}, {127, 127, 127, 1}, {129, 129, 129, 0}, {255, 0, 255, 1},
               {0, 210, 0, 1}, {0, 255, 0, 0}};
  for (const auto& c : cases) {
    const uint8_t px[6] = {9, 9, 9, c.r, c.g, c.b};
    EXPECT_EQ(RgbIsDark(1, 0, 2, px), c.dark) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(UprightWindow, ByResolution) {
  const struct {
    int32_t w, h, dpi;
    bool upright;
  } cases[] = {{850, 2000, 200, true},  {201, 1001, 200, true},  {200, 2000, 200, false}, {900, 2000, 200, false},
               {850, 1000, 200, false}, {850, 4000, 200, false}, {1300, 3000, 300, true}, {1350, 3000, 300, false},
               {850, 2000, 240, false}, {1700, 800, 200, false}};
  for (const auto& c : cases) EXPECT_EQ(UprightCheckWindow(c.w, c.h, c.dpi), c.upright) << c.w << "x" << c.h;
}

// A record in a buffer with room for its turn.
std::vector<uint8_t> MakeRecord(int32_t w, int32_t h, int32_t bits, uint32_t seed) {
  const size_t stride = bits == 1 ? static_cast<size_t>(w + 7) / 8 : static_cast<size_t>(w) * (bits / 8);
  std::vector<uint8_t> buf(8 + stride * h + 64008, 0);
  auto* r = reinterpret_cast<ImageRecord*>(buf.data());
  r->width = static_cast<int16_t>(w);
  r->height = static_cast<int16_t>(h);
  r->bits = static_cast<int16_t>(bits);
  r->resolution = 200;
  uint32_t s = seed;
  for (size_t i = 0; i < stride * h; ++i) {
    s = s * 1103515245u + 12345u;
    buf[8 + i] = static_cast<uint8_t>(s >> 16);
  }
  return buf;
}

TEST(TurnRecord90Test, BitonalRoundsBothSidesUpToEight) {
  std::vector<uint8_t> buf = MakeRecord(1001, 600, 1, 7);
  // Clear the pad bits, which the turn carries along as pixels.
  for (int32_t y = 0; y < 600; ++y) buf[8 + y * 126 + 125] &= 0x80;
  const std::vector<uint8_t> before = buf;
  auto* r = reinterpret_cast<ImageRecord*>(buf.data());
  EXPECT_EQ(TurnRecord90(r, true), 1);
  EXPECT_EQ(r->width, 600);
  EXPECT_EQ(r->height, 1008);
  // Counter-clockwise: source (row y, column x) goes to row 1007 - x, column y.
  auto bit = [](const uint8_t* rows, size_t stride, int32_t x, int32_t y) {
    return (rows[y * stride + x / 8] >> (7 - x % 8)) & 1;
  };
  for (int32_t y : {0, 1, 299, 599})
    for (int32_t x : {0, 7, 500, 1000})
      EXPECT_EQ(bit(buf.data() + 8, 75, y, 1007 - x), bit(before.data() + 8, 126, x, y)) << x << "," << y;

  buf = before;
  EXPECT_EQ(TurnRecord90(r, false), 1);
  EXPECT_EQ(r->width, 600);
  EXPECT_EQ(r->height, 1008);
  // Clockwise: source (row y, column x) goes to row x, column 599 - y.
  for (int32_t y : {0, 1, 299, 599})
    for (int32_t x : {0, 7, 500, 1000})
      EXPECT_EQ(bit(buf.data() + 8, 75, 599 - y, x), bit(before.data() + 8, 126, x, y)) << x << "," << y;
}

TEST(TurnRecord90Test, OtherDepthsAreLeftAlone) {
  std::vector<uint8_t> buf = MakeRecord(31, 20, 4, 3);
  const std::vector<uint8_t> before = buf;
  EXPECT_EQ(TurnRecord90(reinterpret_cast<ImageRecord*>(buf.data()), true), 2);
  EXPECT_EQ(buf, before);
  EXPECT_EQ(TurnRecord90(nullptr, true), 2);
}

// The turns against ImageMagick's: the front counter-clockwise (-rotate
// -90), the rear clockwise (-rotate 90), on PGM and PPM files.
class TurnAgainstMagick : public ::testing::TestWithParam<std::tuple<int32_t, bool>> {
 protected:
  testing_support::TempDirEnv tmp_;
};

TEST_P(TurnAgainstMagick, SameAsRotate) {
  const auto [bits, front] = GetParam();
  const int32_t w = 37, h = 23;
  std::vector<uint8_t> buf = MakeRecord(w, h, bits, 11);
  const size_t bpp = bits / 8;
  const std::string in = tmp_.path() + "/in.pnm", out = tmp_.path() + "/out.pnm";
  {
    std::ofstream f(in, std::ios::binary);
    f << (bits == 8 ? "P5\n" : "P6\n") << w << " " << h << "\n255\n";
    f.write(reinterpret_cast<const char*>(buf.data() + 8), static_cast<std::streamsize>(w * h * bpp));
  }
  const std::string cmd = "convert '" + in + "' -rotate " + (front ? "-90" : "90") + " '" + out + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto* r = reinterpret_cast<ImageRecord*>(buf.data());
  EXPECT_EQ(TurnRecord90(r, front), 0);
  ASSERT_EQ(r->width, h);
  ASSERT_EQ(r->height, w);
  std::ifstream f(out, std::ios::binary);
  std::string magic;
  int ow = 0, oh = 0, maxv = 0;
  f >> magic >> ow >> oh >> maxv;
  f.get();
  ASSERT_EQ(ow, h);
  ASSERT_EQ(oh, w);
  std::vector<uint8_t> want(static_cast<size_t>(ow) * oh * bpp);
  f.read(reinterpret_cast<char*>(want.data()), static_cast<std::streamsize>(want.size()));
  ASSERT_TRUE(f);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 8, buf.begin() + 8 + want.size()), want);
}

INSTANTIATE_TEST_SUITE_P(Depths, TurnAgainstMagick,
                         ::testing::Combine(::testing::Values(8, 24), ::testing::Bool()));

}  // namespace
}  // namespace vexa
