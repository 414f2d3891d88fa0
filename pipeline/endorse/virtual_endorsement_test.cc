/*
 * Checks virtual endorsements through the public calls and by looking at the pixels they leave in
 * images built in memory. Many cases draw the same text in two ways and require identical bytes,
 * so they hold for whatever glyph shapes the font supplies. Others reduce the ink to its bounding
 * box, or compare it with the text renderer's own bits. Slots, counter and parameter 170 are
 * shared state, so a fixture member handles their reset around each test.
 */
#include "pipeline/endorse/virtual_endorsement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/testing/test_support.h"
#include "pipeline/endorse/endorse.h"
#include "pipeline/endorse/text_render.h"
#include "vexa/endorse.h"
#include "vexa/params.h"

namespace vexa {
namespace {

// An image record with its rows, filled with one value.
struct Image {
  // The record header comes first and the pixel rows follow directly. The accessors compute their
  // pointers from this vector on each call, so a copied or moved Image stays usable.
  std::vector<uint8_t> bytes;
  Image(int16_t w, int16_t h, int16_t bits, uint8_t fill) {
    // The row sizes must match the packing used by the drawing code: 300 pixels take 150 bytes at
    // 4 bits and 900 at 24 bits.
    const size_t row = bits == 1 ? (w + 7) / 8 : bits == 4 ? (w + 1) / 2 : bits == 8 ? w : 3 * w;
    bytes.assign(sizeof(ImageRecord) + row * h, fill);
    *rec() = ImageRecord{w, h, bits, 200};
  }
  ImageRecord* rec() { return reinterpret_cast<ImageRecord*>(bytes.data()); }
  uint8_t* rows() { return bytes.data() + sizeof(ImageRecord); }
  // Valid for 8-bit images only, as it takes one byte per pixel.
  uint8_t gray(int x, int y) { return rows()[static_cast<size_t>(y) * rec()->width + x]; }
  bool bit(int x, int y) { return rows()[static_cast<size_t>(y) * ((rec()->width + 7) / 8) + x / 8] & (0x80 >> (x % 8)); }
};

// Inclusive bounds, starting out inverted so that the first ink pixel sets all four sides. A box
// whose right is still -1 has met no ink, and its w() and h() mean nothing.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  int w() const { return right - left + 1; }
  int h() const { return bottom - top + 1; }
};
// Counts each pixel that differs from the paper value as ink; the image must be 8-bit.
Box GrayInk(Image& im, uint8_t paper) {
  Box b;
  for (int y = 0; y < im.rec()->height; ++y)
    for (int x = 0; x < im.rec()->width; ++x)
      if (im.gray(x, y) != paper) {
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
      }
  return b;
}

class VirtualEndorsement : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so this member is constructed before and
  // destroyed after every one.
  testing_support::ParamStateReset reset_;
};

TEST_F(VirtualEndorsement, FormatsByTable) {
  // Puts the front slot in use; the table below writes only to the rear one, with flags 2.
  ASSERT_EQ(SetVirtualEndorsement("Keep %d", 0, 1, 5, 1, -20, 0, 0, 0, 0, 0, 0, 0, 0, 0, ""), 1);
  struct Case {
    const char* format;
    int32_t result;
  } cases[] = {{"No %06d", 1}, {"%d and %d", -102}, {"%s", -102}, {"No %", -102}, {"%5x", -102}, {"plain", 1}};
  for (const Case& c : cases) {
    const int32_t before = StoredParam(170);
    // Copied into a string because the slot is returned by value and is gone at the end of the
    // statement.
    const std::string kept = VirtualEndorsementSlotForTest(0).format;
    EXPECT_EQ(SetVirtualEndorsement(c.format, 0, 2, 1, 1, -20, 0, 0, 0, 0, 0, 0, 0, 0, 0, ""), c.result) << c.format;
    if (c.result < 0) {
      EXPECT_EQ(StoredParam(170), before) << c.format;
      EXPECT_EQ(VirtualEndorsementSlotForTest(0).format, kept);
    }
  }
  // Front bit 1 and rear bit 2 together, the latter set by the accepted formats.
  EXPECT_EQ(StoredParam(170), 3);
  EXPECT_STREQ(VirtualEndorsementSlotForTest(1).format, "plain");
  ASSERT_EQ(SetVirtualEndorsement("", 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ""), 1);
  EXPECT_EQ(StoredParam(170), 2);  // the front is off, its slot kept
  EXPECT_STREQ(VirtualEndorsementSlotForTest(0).format, "Keep %d");
  // Flags 0 switches both sides off, whatever the text.
  ASSERT_EQ(SetVirtualEndorsement("x", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ""), 1);
  EXPECT_EQ(StoredParam(170), 0);
  Image im(400, 60, 8, 255);
  EXPECT_EQ(ApplyVirtualEndorsement(0, im.rec()), 0);
  EXPECT_EQ(ApplyVirtualEndorsement(1, im.rec()), 0);
  EXPECT_EQ(GrayInk(im, 255).right, -1);  // nothing drawn
}

// Starts at 41 with step 1, so two applications must match direct drawings of 41 and then 42, byte
// for byte.
TEST_F(VirtualEndorsement, CounterStepsPerDocument) {
  ASSERT_EQ(SetVirtualEndorsement("No %06d", 0, 1, 41, 1, -24, 10, 10, 0, 0, 0, 0, 0, 0, 0, ""), 1);
  for (const char* text : {"No 000041", "No 000042"}) {
    Image got(600, 60, 8, 255), want(600, 60, 8, 255);
    ASSERT_EQ(ApplyVirtualEndorsement(0, got.rec()), 0);
    ASSERT_EQ(OVXVirtualEndorsement(want.rec(), text, -24, 10, 10, 0, 0, 0, 0, 0, 0, 0, ""), 0);
    EXPECT_EQ(got.bytes, want.bytes) << text;
  }
}

TEST_F(VirtualEndorsement, PlacementEdgeCases) {
  const EndorsementFont font{-24, 0, 0, ""};
  const int32_t tw = MeasureEndorsementText(font, "No 000123");
  // Rules out a failed or trivial measurement before the width is used to work out positions.
  ASSERT_GT(tw, 50);
  // A negative x is measured from the right edge.
  Image right(1700, 80, 8, 255), placed(1700, 80, 8, 255);
  ASSERT_EQ(OVXVirtualEndorsement(right.rec(), "No 000123", -24, -10, 5, 0, 0, 0, 0, 0, 0, 0, ""), 0);
  // The expected left edge is 1700 - 10 - tw, which is 1690 - tw.
  ASSERT_EQ(OVXVirtualEndorsement(placed.rec(), "No 000123", -24, 1690 - tw, 5, 0, 0, 0, 0, 0, 0, 0, ""), 0);
  EXPECT_EQ(right.bytes, placed.bytes);
  // A negative y from the bottom, by the text's height.
  Image bottom(600, 100, 8, 255), at(600, 100, 8, 255);
  ASSERT_EQ(OVXVirtualEndorsement(bottom.rec(), "No 1", -24, 0, -1, 0, 0, 0, 0, 0, 0, 0, ""), 0);
  // Font height -24 is taken to measure 24 rows, so y = -1 must land on row 75.
  ASSERT_EQ(OVXVirtualEndorsement(at.rec(), "No 1", -24, 0, 100 - 1 - 24, 0, 0, 0, 0, 0, 0, 0, ""), 0);
  EXPECT_EQ(bottom.bytes, at.bytes);
  // 1 bit: x = 13 draws from column 8.
  Image one(400, 40, 1, 0), eight(400, 40, 1, 0);
  ASSERT_EQ(OVXVirtualEndorsement(one.rec(), "No 5", -24, 13, 0, 0, 0, 0, 0, 0, 0, 0, ""), 0);
  ASSERT_EQ(OVXVirtualEndorsement(eight.rec(), "No 5", -24, 8, 0, 0, 0, 0, 0, 0, 0, 0, ""), 0);
  EXPECT_EQ(one.bytes, eight.bytes);
  // Two blank images would also compare equal, so row 12 must contain some ink.
  bool any = false;
  for (int x = 0; x < 400; ++x) any = any || one.bit(x, 12);
  EXPECT_TRUE(any);
  // 24 bits: the ink is red, the rest untouched.
  Image color(300, 40, 24, 200);
  ASSERT_EQ(OVXVirtualEndorsement(color.rec(), "No 5", -24, 0, 0, 0, 0, 0, 0, 255, 0, 0, ""), 0);
  int red = 0;
  for (size_t i = 0; i < 300 * 40; ++i) {
    const uint8_t* p = color.rows() + 3 * i;
    // Pixels still at the fill value are paper; all others must have exactly the three ink values.
    if (p[0] == 200 && p[1] == 200 && p[2] == 200) continue;
    ASSERT_TRUE(p[0] == 255 && p[1] == 0 && p[2] == 0) << i;
    ++red;
  }
  EXPECT_GT(red, 50);
  // 4 bits: the high nibble of value1 from an even column.
  Image four(300, 40, 4, 0xFF);
  // Column 3 moves to 2, and 0x3C gives nibble 3, so each nibble must be either paper 0xF or ink
  // 0x3.
  ASSERT_EQ(OVXVirtualEndorsement(four.rec(), "No 5", -24, 3, 0, 0, 0, 0, 0, 0, 0x3C, 0, ""), 0);
  for (size_t i = 0; i < 150 * 40; ++i) {
    const uint8_t v = four.rows()[i];
    EXPECT_TRUE((v >> 4 == 0xF || v >> 4 == 0x3) && ((v & 15) == 0xF || (v & 15) == 0x3)) << i;
  }
  // An empty text measures nothing.
  Image blank(100, 40, 8, 255);
  EXPECT_EQ(OVXVirtualEndorsement(blank.rec(), "", -24, 0, 0, 0, 0, 0, 0, 0, 0, 0, ""), -102);
  EXPECT_EQ(OVXVirtualEndorsement(nullptr, "x", -24, 0, 0, 0, 0, 0, 0, 0, 0, 0, ""), -102);
}

TEST_F(VirtualEndorsement, RotationsTurnTheInk) {
  // The check inside is an EXPECT because a gtest ASSERT returns without a value, which a lambda
  // returning an Image cannot do.
  auto draw = [](int rotation) {
    Image im(400, 400, 8, 255);
    EXPECT_EQ(OVXVirtualEndorsement(im.rec(), "No 42", -24, 40, 40, 0, 0, rotation, 0, 0, 0, 0, ""), 0);
    return im;
  };
  Image r0 = draw(0), r1 = draw(1), r2 = draw(2), r3 = draw(3), r5 = draw(5);
  // Positions are compared relative to each ink box, since padding the bitmap to whole bytes can
  // shift the ink when it is turned.
  const Box b0 = GrayInk(r0, 255), b1 = GrayInk(r1, 255), b2 = GrayInk(r2, 255), b3 = GrayInk(r3, 255);
  // The text must be wider than high, or the swapped sides below would prove nothing.
  ASSERT_GT(b0.w(), b0.h());
  EXPECT_EQ(b1.w(), b0.h());
  EXPECT_EQ(b1.h(), b0.w());
  EXPECT_EQ(b3.w(), b0.h());
  EXPECT_EQ(b3.h(), b0.w());
  EXPECT_EQ(b2.w(), b0.w());
  EXPECT_EQ(b2.h(), b0.h());
  // The half turn is the point reflection of the unturned ink in its box.
  for (int y = 0; y < b0.h(); ++y)
    for (int x = 0; x < b0.w(); ++x)
      ASSERT_EQ(r0.gray(b0.left + x, b0.top + y), r2.gray(b2.right - x, b2.bottom - y)) << x << "," << y;
  // A quarter turn each way: clockwise maps (x, y) of the unturned box to
  // (h - 1 - y, x).
  for (int y = 0; y < b0.h(); ++y)
    for (int x = 0; x < b0.w(); ++x) {
      // The top left pixel (0, 0) goes to the top right corner, (h - 1, 0).
      ASSERT_EQ(r0.gray(b0.left + x, b0.top + y), r1.gray(b1.left + b0.h() - 1 - y, b1.top + x));
      // Counter-clockwise, (x, y) goes to (y, w - 1 - x), so the top left pixel ends at the bottom
      // left.
      ASSERT_EQ(r0.gray(b0.left + x, b0.top + y), r3.gray(b3.left + y, b3.top + b0.w() - 1 - x));
    }
  // Rotation 5 is not one of the turns: the call returned 0 but must leave the paper blank.
  EXPECT_EQ(GrayInk(r5, 255).right, -1);
}

// Renders the same text straight into a 1-bit buffer of the image's size and at the same position.
// Each set bit must be a pixel of value1, here 0, and each clear bit must still be paper.
TEST_F(VirtualEndorsement, EightBitInkIsTheRenderersBits) {
  Image im(512, 64, 8, 255);
  ASSERT_EQ(OVXVirtualEndorsement(im.rec(), "Batch 0815", -28, 32, 16, 1, 0, 0, 0, 0, 0, 0, ""), 0);
  std::vector<uint8_t> bits(512 / 8 * 64, 0);
  RenderEndorsementText(bits.data(), 512, 64, 32, 16, EndorsementFont{-28, 1, 0, ""}, "Batch 0815");
  int ink = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 512; ++x) {
      // The 64 is the row length in bytes, 512 / 8, and not the image height.
      const bool set = bits[static_cast<size_t>(y) * 64 + x / 8] & (0x80 >> (x % 8));
      ASSERT_EQ(im.gray(x, y), set ? 0 : 255) << x << "," << y;
      ink += set;
    }
  // Keeps the comparison from passing on two empty drawings.
  EXPECT_GT(ink, 100);
}

}  // namespace
}  // namespace vexa
