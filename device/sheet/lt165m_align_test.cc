// The LT165M's top-edge alignment on synthetic gray and colour cards: a
// light document on the dark ground whose top edge rises across the width
// while its height stays the same.
#include "device/sheet/lt165m_align.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/scanner_state.h"

namespace vexa {
namespace {

struct Card {
  std::vector<uint8_t> buf;
  ImageRecord* record() { return reinterpret_cast<ImageRecord*>(buf.data()); }
  int32_t bits() const { return reinterpret_cast<const ImageRecord*>(buf.data())->bits; }
  int32_t width() const { return reinterpret_cast<const ImageRecord*>(buf.data())->width; }
  uint8_t* At(int32_t x, int32_t y) {
    return buf.data() + 8 + (static_cast<size_t>(y) * width() + x) * (bits() / 8);
  }
  bool Light(int32_t x, int32_t y) { return *At(x, y) >= 64; }
};

// A W x H card whose document spans rows top(x) .. top(x) + height - 1,
// with top(x) = top0 + rise x x / W (a slope), or in `steps` equal steps.
Card MakeCard(int32_t bits, int32_t W, int32_t H, int32_t top0, int32_t rise, int32_t height, int32_t steps = 0) {
  Card c;
  const size_t bpp = bits / 8;
  c.buf.assign(8 + static_cast<size_t>(W) * H * bpp, 12);
  auto* r = c.record();
  r->width = static_cast<int16_t>(W);
  r->height = static_cast<int16_t>(H);
  r->bits = static_cast<int16_t>(bits);
  r->resolution = 200;
  for (int32_t x = 0; x < W; ++x) {
    const int32_t top = steps > 0 ? top0 + rise * (x * steps / W) / steps : top0 + rise * x / W;
    for (int32_t y = std::max(0, top); y < std::min(H, top + height); ++y)
      for (size_t b = 0; b < bpp; ++b) c.At(x, y)[b] = static_cast<uint8_t>(180 + (x + y) % 50);
  }
  return c;
}

class Align : public ::testing::Test {
 protected:
  void SetUp() override { SetCurrentScannerType(kLT165M); }
  void TearDown() override { SetCurrentScannerType(-1); }
};

TEST_F(Align, RisingTopEdgeComesToRowZero) {
  for (int32_t bits : {8, 24}) {
    for (int32_t steps : {0, 4}) {
      // The top edge rises (goes down the image) by 40 rows across.
      Card c = MakeCard(bits, 1600, 420, 20, 40, 340, steps);
      const Card before = c;
      EXPECT_EQ(LT165MAlignVertical(c.record()), 0);
      // The height is bottom edge - top edge: one row less than the rows.
      ASSERT_EQ(c.record()->height, 339) << bits << " steps " << steps;
      EXPECT_EQ(c.record()->width, 1600);
      for (int col = 0; col < 16; ++col) {
        const int32_t x = 160 + 80 * col;
        EXPECT_TRUE(c.Light(x, 0)) << bits << " steps " << steps << " column " << x;
        EXPECT_TRUE(c.Light(x, 338)) << bits << " column " << x;
        // Row 0 holds what was the document's top row.
        const int32_t top = steps > 0 ? 20 + 40 * (x * steps / 1600) / steps : 20 + 40 * x / 1600;
        Card b = before;
        EXPECT_EQ(*c.At(x, 0), *b.At(x, top)) << bits << " column " << x;
      }
    }
  }
}

TEST_F(Align, UnmeasurableCardsAreLeftAlone) {
  struct Case {
    const char* name;
    int32_t bits, w, h, top0, rise, height, family;
  } cases[] = {
      {"narrower than high", 8, 1000, 1100, 20, 40, 1000, kLT165M},
      {"below 1000 wide", 8, 999, 420, 20, 40, 340, kLT165M},
      {"below 200 high", 8, 1600, 199, 10, 20, 150, kLT165M},
      {"another family", 8, 1600, 420, 20, 40, 340, 150},
      {"four bits", 4, 1600, 420, 20, 40, 340, kLT165M},
      {"document 100 rows short", 8, 1600, 420, 20, 40, 320, kLT165M},
      {"no document", 8, 1600, 420, 0, 0, 0, kLT165M},
  };
  for (const Case& k : cases) {
    SetCurrentScannerType(k.family);
    Card c;
    if (k.bits == 4) {
      c = MakeCard(8, k.w, k.h, k.top0, k.rise, k.height);
      c.record()->bits = 4;
    } else {
      c = MakeCard(k.bits, k.w, k.h, k.top0, k.rise, k.height);
    }
    const std::vector<uint8_t> before = c.buf;
    EXPECT_EQ(LT165MAlignVertical(c.record()), 0) << k.name;
    EXPECT_EQ(c.buf, before) << k.name;
  }
  EXPECT_EQ(LT165MAlignVertical(nullptr), 0);
}

TEST_F(Align, FewerThanFiveAgreeingColumnsLeaveItAlone) {
  // Every column's height differs from the others' by 4 rows or more.
  Card c = MakeCard(8, 1600, 420, 20, 0, 300);
  for (int col = 0; col < 16; ++col) {
    const int32_t x = 160 + 80 * col;
    for (int32_t y = 320; y < 320 + 5 * col && y < 420; ++y) *c.At(x, y) = 200;
    for (int32_t y = 320 + 5 * col; y < 420; ++y) *c.At(x, y) = 12;
  }
  // Columns 0..15 now end at rows 319 + 5 c: no five within 3 rows.
  const std::vector<uint8_t> before = c.buf;
  EXPECT_EQ(LT165MAlignVertical(c.record()), 0);
  EXPECT_EQ(c.buf, before);
}

TEST_F(Align, ColumnsWithoutAnEdgeDoNotCount) {
  // Columns 0 to 3 of the samples are dark all the way down: their walks
  // reach the border; the other twelve agree.
  Card c = MakeCard(8, 1600, 420, 20, 40, 340);
  for (int32_t x = 0; x < 420; ++x)
    for (int32_t y = 0; y < 420; ++y) *c.At(x, y) = 12;
  EXPECT_EQ(LT165MAlignVertical(c.record()), 0);
  EXPECT_EQ(c.record()->height, 339);
  for (int col = 4; col < 16; ++col) EXPECT_TRUE(c.Light(160 + 80 * col, 0)) << col;
}

TEST_F(Align, TopPastTheLastRowIsLowered) {
  // Most columns: rows 30..369, a height of 339. Around the sampled column
  // x = 560 the document runs from row 82 to the last row, 419: 337, within
  // 3 of 339, but 82 + 339 passes the 420 rows, so its top is lowered to 81.
  Card c = MakeCard(8, 1600, 420, 30, 0, 340);
  for (int32_t x = 540; x < 580; ++x)
    for (int32_t y = 0; y < 420; ++y) *c.At(x, y) = y >= 82 ? 200 : 12;
  Card before = c;
  EXPECT_EQ(LT165MAlignVertical(c.record()), 0);
  ASSERT_EQ(c.record()->height, 339);
  EXPECT_EQ(*c.At(560, 0), *before.At(560, 81));
  EXPECT_EQ(*c.At(560, 338), *before.At(560, 419));
  EXPECT_EQ(*c.At(1000, 0), *before.At(1000, 30));
}

}  // namespace
}  // namespace vexa
