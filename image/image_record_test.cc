/*
 * Runs the record operations on small hand-made images and compares the exact output bytes, sizes
 * and status codes. Rec supplies the memory: one constructor makes a filled-in header with zeroed
 * rows for inputs, the other a blank buffer for results. The parameter store is shared by all
 * tests in the process, so the padding test sets its values back to 0 for the tests that expect no
 * padding.
 */
#include "image/image_record.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/params.h"
#include "vexa/image.h"
#include "vexa/status.h"

namespace vexa {
namespace {

// A record in a vector of bytes with room for rows of the given size.
struct Rec {
  std::vector<uint8_t> bytes;
  // The rows start as zeros, which means white at 1 bit but black at the other depths. The 64
  // spare bytes come on top of extraRows, which makes room for operations that add rows.
  explicit Rec(int32_t w, int32_t h, int32_t bits, size_t extraRows = 0) {
    bytes.assign(8 + ImageRowBytes(w, bits) * (h + extraRows) + 64, 0);
    r()->width = static_cast<int16_t>(w);
    r()->height = static_cast<int16_t>(h);
    r()->bits = static_cast<int16_t>(bits);
    r()->resolution = 200;
  }
  // Leaves the header at zero, so a test can read sizes from it only after an operation has filled
  // it in.
  explicit Rec(size_t room) { bytes.assign(room, 0); }
  ImageRecord* r() { return reinterpret_cast<ImageRecord*>(bytes.data()); }
  uint8_t* rows() { return ImageRecordRows(r()); }
};

// Pure green checks the rounding: 38470 * 255 / 65536 is about 149.7 and must give 150, not 149.
TEST(Luminance, KnownColours) {
  struct {
    uint8_t r, g, b, gray;
  } cases[] = {{255, 255, 255, 255}, {0, 0, 0, 0}, {255, 0, 0, 76}, {0, 255, 0, 150}, {0, 0, 255, 29}, {128, 128, 128, 128}};
  for (auto c : cases) EXPECT_EQ(Luminance(c.r, c.g, c.b), c.gray);
}

TEST(ConvColorToGray, DepthsAndThreshold) {
  Rec src(10, 1, 24);
  std::memset(src.rows(), 10, 30);
  Rec dst(64);
  ASSERT_EQ(ConvColorToGray(src.r(), dst.r(), 1, 100), 1);
  EXPECT_EQ(dst.r()->bits, 1);
  EXPECT_EQ(dst.rows()[0], 0xFF);
  // Ten black pixels fill the first byte and the top two bits of the second; the six pad bits stay
  // 0.
  EXPECT_EQ(dst.rows()[1], 0xC0);
  // A pixel equal to the threshold is white.
  EXPECT_EQ(ConvColorToGray(src.r(), dst.r(), 1, 10), 1);
  EXPECT_EQ(dst.rows()[0], 0x00);

  Rec src3(3, 1, 24);
  const uint8_t px[9] = {255, 255, 255, 0, 0, 0, 128, 128, 128};
  std::memcpy(src3.rows(), px, 9);
  Rec d4(64);
  // The filler byte 0xEE shows where writing stops: three pixels at 4 bits take 2 bytes, so the
  // third byte must keep it.
  std::memset(d4.rows(), 0xEE, 4);
  ASSERT_EQ(ConvColorToGray(src3.r(), d4.r(), 4, 0), 1);
  EXPECT_EQ(d4.rows()[0], 0xF0);
  EXPECT_EQ(d4.rows()[1], 0x80);
  EXPECT_EQ(d4.rows()[2], 0xEE);  // rows of 2 bytes
  Rec d8(64);
  ASSERT_EQ(ConvColorToGray(src3.r(), d8.r(), 8, 0), 1);
  EXPECT_EQ(d8.rows()[2], 128);
  EXPECT_EQ(d8.r()->resolution, 200);

  EXPECT_EQ(ConvColorToGray(src3.r(), d8.r(), 2, 0), VEXA_ERR_BAD_PARAMETER);
  // The earlier conversion left an 8-bit record in d8, which is refused as a source because it is
  // not 24-bit.
  EXPECT_EQ(ConvColorToGray(d8.r(), d4.r(), 8, 0), VEXA_ERR_BAD_PARAMETER);
}

TEST(PadImageRows, RefusesNarrowRecordsAndKeepsSizeWithoutPadding) {
  // One pixel below the limit of 500, while the accepted record further down has exactly 500.
  Rec narrow(499, 4, 8);
  EXPECT_EQ(PadImageRows(narrow.r()), VEXA_ERR_BAD_VALUE);
  Rec one(500, 4, 1);
  EXPECT_EQ(PadImageRows(one.r()), VEXA_ERR_BAD_VALUE);
  Rec ok(500, 4, 8);
  EXPECT_EQ(PadImageRows(ok.r()), 8 + 500 * 4);
  EXPECT_EQ(ok.r()->height, 4);
}

TEST(PadImageRows, AddsWhiteRowsAboveAndBelow) {
  ASSERT_EQ(funcQV810SetParam(190, 2), 0);
  ASSERT_EQ(funcQV810SetParam(189, 1), 0);
  // Two image rows plus room for the three that the parameters add.
  Rec rec(500, 2, 8, 3);
  std::memset(rec.rows(), 7, 1000);
  const int32_t size = PadImageRows(rec.r());
  funcQV810SetParam(190, 0);
  funcQV810SetParam(189, 0);
  EXPECT_EQ(size, 8 + 500 * 5);
  EXPECT_EQ(rec.r()->height, 5);
  // The two original rows now sit at 2 and 3, between two white rows above and one below.
  for (int y = 0; y < 5; ++y) EXPECT_EQ(rec.rows()[y * 500 + 17], (y == 2 || y == 3) ? 7 : 255) << y;
}

TEST(ImageRotateLeft8, TopRowBecomesLeftColumnReadUpwards) {
  Rec src(3, 2, 8);
  const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(src.rows(), px, 6);
  Rec dst(3 * 2 + 8);
  EXPECT_EQ(ImageRotateLeft8(src.r(), dst.r()), 1);
  EXPECT_EQ(dst.r()->width, 2);
  EXPECT_EQ(dst.r()->height, 3);
  EXPECT_EQ(std::vector<uint8_t>(dst.rows(), dst.rows() + 6), (std::vector<uint8_t>{3, 6, 2, 5, 1, 4}));
}

TEST(ImageCrop, RectanglesAndWholeFallbacks) {
  Rec src(8, 4, 8);
  for (int i = 0; i < 32; ++i) src.rows()[i] = static_cast<uint8_t>(i);
  Rec dst(64);
  // The first byte copied is at row 1, column 2, which is 1 * 8 + 2 = 10.
  ASSERT_EQ(ImageCrop(src.r(), dst.r(), 2, 5, 1, 3), 1);
  EXPECT_EQ(dst.r()->width, 3);
  EXPECT_EQ(dst.r()->height, 2);
  EXPECT_EQ(std::vector<uint8_t>(dst.rows(), dst.rows() + 6), (std::vector<uint8_t>{10, 11, 12, 18, 19, 20}));
  // right below left: whole width; bottom equal to top: whole height.
  ASSERT_EQ(ImageCrop(src.r(), dst.r(), 5, 2, 2, 2), 1);
  EXPECT_EQ(dst.r()->width, 8);
  EXPECT_EQ(dst.r()->height, 4);
  EXPECT_EQ(ImageCrop(src.r(), dst.r(), -1, 2, 0, 2), VEXA_ERR_BAD_PARAMETER);

  Rec bits(24, 2, 1);
  const uint8_t b[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  std::memcpy(bits.rows(), b, 6);
  // Columns 9 to 19 lie in bytes 1 and 2 of each 3-byte row, so both bytes are copied whole.
  ASSERT_EQ(ImageCrop(bits.r(), dst.r(), 9, 20, 0, 2), 1);
  EXPECT_EQ(dst.r()->width, 16);
  EXPECT_EQ(std::vector<uint8_t>(dst.rows(), dst.rows() + 4), (std::vector<uint8_t>{0x02, 0x03, 0x05, 0x06}));

  Rec four(8, 1, 4);
  const uint8_t f[4] = {0x12, 0x34, 0x56, 0x78};
  std::memcpy(four.rows(), f, 4);
  ASSERT_EQ(ImageCrop4(four.r(), dst.r(), 2, 6, 0, 1), 1);
  EXPECT_EQ(dst.r()->width, 4);
  EXPECT_EQ(dst.rows()[0], 0x34);
  EXPECT_EQ(dst.rows()[1], 0x56);
}

// The operations that move one byte per pixel (or a byte per two pixels)
// refuse records whose rows are shorter than that instead of reading past
// them.
TEST(ImageRecordUtilities, RefuseRecordsWhoseRowsAreShorterThanTheyRead) {
  // Large enough for 64 by 8 pixels at one byte each, the biggest result that the loop could
  // produce.
  Rec dst(8 + 64 * 8 + 64);
  for (int32_t bits : {1, 4}) {
    Rec src(64, 8, bits);
    SCOPED_TRACE(bits);
    EXPECT_EQ(ImageRotateLeft8(src.r(), dst.r()), VEXA_ERR_BAD_PARAMETER);
    // At 1 bit ImageCrop has its own byte arithmetic and accepts the record. The 4-bit rows hold
    // 32 bytes where 64 would be read.
    EXPECT_EQ(ImageCrop(src.r(), dst.r(), 0, 64, 0, 8), bits == 1 ? 1 : VEXA_ERR_BAD_PARAMETER);
    EXPECT_EQ(ImageCopy8(src.r(), dst.r()), VEXA_ERR_BAD_PARAMETER);
    EXPECT_EQ(ImageCrop4(src.r(), dst.r(), 0, 64, 0, 8), bits == 4 ? 1 : VEXA_ERR_BAD_PARAMETER);
  }
  // The check sets only a lower limit: a colour row of 12 bytes holds the 4 that are read, so the
  // call is accepted.
  Rec colour(4, 2, 24);
  EXPECT_EQ(ImageRotateLeft8(colour.r(), dst.r()), 1);
  EXPECT_EQ(ImageCopy8(colour.r(), dst.r()), 1);
}

TEST(ImageCopy1, CopiesWholeRowsOfOddWidths) {
  Rec src(9, 3, 1);
  for (int i = 0; i < 6; ++i) src.rows()[i] = 0x80;
  Rec dst(64);
  std::memset(dst.bytes.data(), 0xEE, dst.bytes.size());
  ASSERT_EQ(ImageCopy1(src.r(), dst.r()), 1);
  EXPECT_EQ(std::vector<uint8_t>(dst.bytes.begin(), dst.bytes.begin() + 14),
            std::vector<uint8_t>(src.bytes.begin(), src.bytes.begin() + 14));
  // Byte 14 is the first one behind the header and three 2-byte rows, so it must still hold the
  // filler.
  EXPECT_EQ(dst.bytes[14], 0xEE);
}

TEST(ImageTrimDarkRight, FindsTheBorderAndKeepsTheMinimum) {
  // 8-bit: light document up to column 119, dark from 120.
  Rec src(160, 16, 8);
  for (int y = 0; y < 16; ++y) std::memset(src.rows() + y * 160, 200, 120);
  Rec dst(8 + 160 * 16 + 64);
  ASSERT_EQ(ImageTrimDarkRight8(src.r(), dst.r(), 159, 0, 128), 1);
  EXPECT_EQ(dst.r()->width, 119);
  // No light pixels: right - left when that is 50 or more, else the whole width.
  Rec dark(160, 16, 8);
  // The width is 100 - 20 = 80, which is kept. The next call has only 60 - 20 = 40, below the
  // limit of 50, and so falls back to the full 160.
  ASSERT_EQ(ImageTrimDarkRight8(dark.r(), dst.r(), 100, 20, 128), 1);
  EXPECT_EQ(dst.r()->width, 80);
  ASSERT_EQ(ImageTrimDarkRight8(dark.r(), dst.r(), 60, 20, 128), 1);
  EXPECT_EQ(dst.r()->width, 160);

  // 4-bit: light (nibble 12, 192 > 128) up to column 99, dark after.
  Rec four(160, 16, 4);
  for (int y = 0; y < 16; ++y) std::memset(four.rows() + y * 80, 0xCC, 50);
  ASSERT_EQ(ImageTrimDarkRight4(four.r(), dst.r(), 159, 0, 128), 1);
  EXPECT_EQ(dst.r()->width, 100);  // light at x = 99 (steps of 2 from 159): 99 rounded up to even
  EXPECT_EQ(dst.r()->bits, 4);

  Rec bits(160, 16, 1);
  for (int y = 0; y < 16; ++y) std::memset(bits.rows() + y * 20 + 12, 0xFF, 8);  // dark from 96
  // Light at x = 95 (searched 159, 151, ...), width 95 rounded up to 96.
  EXPECT_EQ(ImageTrimDarkRight1(bits.r(), dst.r(), 200, 0), 96);
  EXPECT_EQ(dst.r()->width, 96);
}

TEST(ImageTrimTop, CutsTheWhiteTopAndKeepsAThird) {
  Rec rec(64, 30, 1);
  for (int y = 10; y < 30; ++y) std::memset(rec.rows() + y * 8, 0xFF, 8);
  // Content begins at row 10 and leaves 20 rows, more than the minimum of 5, so the minimum has no
  // effect.
  EXPECT_EQ(ImageTrimTop(rec.r(), 5, 0), 20);
  EXPECT_EQ(rec.rows()[0], 0xFF);
  Rec blank(64, 30, 1);
  EXPECT_EQ(ImageTrimTop(blank.r(), 0, 0), 10);
  Rec gray(64, 30, 8);
  EXPECT_EQ(ImageTrimTop(gray.r(), 0, 0), VEXA_ERR_BAD_DEPTH);
  EXPECT_EQ(ImageTrimRight(gray.r(), 0, 0), VEXA_ERR_BAD_DEPTH);
}

TEST(ImageTrimRight, CutsTheWhiteRightMargin) {
  Rec rec(128, 16, 1);
  // The lowest bit of byte 5 is pixel 5 * 8 + 7 = 47. The search from column 127 in steps of 8
  // meets it there, and 47 rounds up to 48.
  for (int y = 0; y < 16; ++y) rec.rows()[y * 16 + 5] = 0x01;  // column 47
  EXPECT_EQ(ImageTrimRight(rec.r(), 16, 0), 48);
  EXPECT_EQ(rec.r()->width, 48);
  // The rows shrink from 16 to 6 bytes, so byte 5 of row 1 is now at offset 11.
  EXPECT_EQ(rec.rows()[6 + 5], 0x01);  // row 1 moved behind row 0
}

}  // namespace
}  // namespace vexa
