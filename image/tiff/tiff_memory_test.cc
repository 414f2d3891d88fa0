/*
 * Checks the in-buffer conversions on small hand-made images whose resulting records can be worked
 * out byte by byte. RawPage supplies the TIFF for both placements of the record and, cut short,
 * for the refusal of a strip that passes the end. The BMP tests build their headers field by field
 * and look at row order, padding and size limits.
 */
#include "image/tiff/tiff_memory.h"

#include <gtest/gtest.h>

#include <vector>

#include "image/tiff/tiff_test_util.h"

namespace vexa {
namespace {

using tifftest::TiffBytes;

// An uncompressed 16 x 3 page whose strip (6 bytes) stands at 100.
TiffBytes RawPage() {
  TiffBytes t;
  // Seven entries from offset 8 end at 8 + 2 + 84 + 4 = 98, so the strip at 100 and the resolution
  // at 112 lie clear of the IFD.
  t.Ifd(8, {{256, 3, 1, 16}, {257, 3, 1, 3}, {258, 3, 1, 1}, {259, 3, 1, 1}, {273, 4, 1, 100}, {279, 4, 1, 6},
            {282, 5, 1, 112}});
  t.Put32(112, 240);
  t.Put32(116, 1);
  const uint8_t strip[6] = {0x00, 0xFF, 0x0F, 0xF0, 0x12, 0x34};
  t.Grow(120);
  for (int i = 0; i < 6; ++i) t.bytes()[100 + i] = strip[i];
  return t;
}

TEST(FuncAddMemTiffHeader, MakesARecordAtTheStartOrBeforeTheStrip) {
  TiffBytes t = RawPage();
  std::vector<uint8_t> b = t.bytes();
  int32_t size = -1, offset = -1;
  EXPECT_EQ(funcAddMemTIFFHeader(b.data(), b.size(), 1, &size, &offset, 0), 3);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(size, 10);
  // The fields 16, 3, 1 and 240 come low byte first, followed by the inverted strip: 0x12 becomes
  // 0xED and 0x34 becomes 0xCB.
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 14),
            (std::vector<uint8_t>{16, 0, 3, 0, 1, 0, 240, 0, 0xFF, 0x00, 0xF0, 0x0F, 0xED, 0xCB}));

  std::vector<uint8_t> c = t.bytes();
  EXPECT_EQ(funcAddMemTIFFHeader(c.data(), 1 - 1, &size, &offset, 0), 3);
  // 100 - 8: the strip stays, and the record header takes the eight bytes before it, with the
  // width at 92 and the dpi at 98.
  EXPECT_EQ(offset, 92);
  EXPECT_EQ(c[92], 16);
  EXPECT_EQ(c[98], 240);
  EXPECT_EQ(c[100], 0xFF);
  EXPECT_EQ(c[8], t.bytes()[8]) << "the IFD stays";
}

TEST(FuncAddMemTiffHeader, RefusesWhatIsNotATiff) {
  // 0x5555 is neither byte-order mark, and 200 bytes cover the 128 that the unsized form may log.
  std::vector<uint8_t> b(200, 0x55);
  int32_t size = 7, offset = 9;
  EXPECT_EQ(funcAddMemTIFFHeader(b.data(), 0, &size, &offset, 0), -316);
  EXPECT_EQ(size, 7);
  // A strip beyond the buffer.
  TiffBytes t = RawPage();
  // The cut at 103 keeps the IFD whole but ends inside the strip, which runs to 106, so the
  // refusal comes from the strip check.
  std::vector<uint8_t> cut(t.bytes().begin(), t.bytes().begin() + 103);
  EXPECT_EQ(funcAddMemTIFFHeader(cut.data(), cut.size(), 1, &size, &offset, 0), -316);
}

TEST(MemBmpToImageRecord, TurnsBottomUpRowsIntoARecord) {
  // 10 x 3, 1 bit: rows of 2 bytes padded to 4, the last row first.
  std::vector<uint8_t> bmp(62 + 12, 0);
  // The pixel data starts at 62: a 14-byte file header, a 40-byte info header and two palette
  // entries of 4 bytes.
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[2] = static_cast<uint8_t>(bmp.size());
  bmp[10] = 62;
  bmp[14] = 40;
  bmp[18] = 10;
  bmp[22] = 3;
  bmp[26] = 1;
  bmp[28] = 1;
  const uint8_t rows[3][2] = {{0xA0, 0x40}, {0xB0, 0x80}, {0xC0, 0xC0}};  // bottom row first
  for (int r = 0; r < 3; ++r) {
    bmp[62 + 4 * r] = rows[r][0];
    bmp[62 + 4 * r + 1] = rows[r][1];
  }
  int32_t size = 0, offset = -1;
  ASSERT_EQ(MemBmpToImageRecordOfSize(bmp.data(), bmp.size(), &size, &offset), 0);
  EXPECT_EQ(size, 14);
  EXPECT_EQ(offset, 0);
  // The record now covers the BMP header, so byte 0 is the width and no longer 'B'.
  EXPECT_EQ(bmp[0], 10);
  EXPECT_EQ(bmp[2], 3);
  EXPECT_EQ(bmp[4], 1);
  EXPECT_EQ(std::vector<uint8_t>(bmp.begin() + 8, bmp.begin() + 14),
            (std::vector<uint8_t>{0xC0, 0xC0, 0xB0, 0x80, 0xA0, 0x40}));
  bmp[0] = 'X';
  EXPECT_EQ(MemBmpToImageRecordOfSize(bmp.data(), bmp.size(), &size, &offset), -316);
  std::vector<uint8_t> not_bmp(256, 'X');  // the unsized form logs its first 128 bytes
  EXPECT_EQ(MemBmpToImageRecord(not_bmp.data(), 0, &size, &offset), -316);
  // Rows that would lie beyond the data.
  std::vector<uint8_t> short_bmp = {'B', 'M'};
  // 200 x 200 pixels of 8 bits would need 40000 bytes, and 40 are there.
  short_bmp.resize(40, 0);
  short_bmp[18] = 200;
  short_bmp[22] = 200;
  short_bmp[28] = 8;
  EXPECT_EQ(MemBmpToImageRecordOfSize(short_bmp.data(), short_bmp.size(), &size, &offset), -316);
}

TEST(MemBmpToImageRecord, RefusesARecordLongerThanTheBuffer) {
  // 32 x 10, 1 bit, pixel data claimed at byte 0: the rows (40 bytes) fill
  // the buffer, so the record (8 + 40 bytes) would not fit over it.
  std::vector<uint8_t> bmp(40, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[18] = 32;
  bmp[22] = 10;
  bmp[28] = 1;
  const std::vector<uint8_t> before = bmp;
  int32_t size = 7, offset = 9;
  EXPECT_EQ(MemBmpToImageRecordOfSize(bmp.data(), bmp.size(), &size, &offset), -316);
  // A refusal must come before the first write into the buffer.
  EXPECT_EQ(bmp, before);
  EXPECT_EQ(size, 7);
}

}  // namespace
}  // namespace vexa
