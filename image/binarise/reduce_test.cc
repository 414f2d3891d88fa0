/*
 * Checks the resolution reductions and the BMP writer against small images whose results can be
 * worked out by hand. The reduction tests build a source and a destination record, call one
 * reduction, then compare the destination's size, resolution and chosen pixels; a result of 1
 * means success. Refusals are checked by changing one property of a record at a time. The writer
 * tests go through real files: one reads its file back byte by byte and through an outside
 * program, the other provokes the error codes.
 */
#include "image/binarise/reduce.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "image/binarise/binarise_edge_test_util.h"
#include "vexa/bitonal.h"
#include "vexa/status.h"

namespace vexa {
namespace {

using testing::Record;

// A record whose 8-bit pixel (y, x) is 10 y + x.
Record Numbered(int32_t w, int32_t h, int32_t dpi) {
  // Values stay distinct while w is at most 10 and fit a byte while 10 y + x is at most 255, so a
  // pixel's value tells which source row and column it came from.
  Record r(w, h, 8, dpi);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) r.at(y, x) = static_cast<uint8_t>(10 * y + x);
  return r;
}

// Ten columns give six (0, 2, 4, 5, 7, 9) and five rows give three (0, 2, 4), so output row 1
// starts at 20 and output row 2 at 40. The resolution follows the same ratio: 200 x 3 / 5 = 120.
TEST(Image200To120, KeepsIndexesZeroTwoAndFourOfFive) {
  Record s = Numbered(10, 5, 200);
  Record d(10, 5, 8);
  ASSERT_EQ(funcImage200To120(s.rec(), d.rec()), 1);
  EXPECT_EQ(d.rec()->width, 6);
  EXPECT_EQ(d.rec()->height, 3);
  EXPECT_EQ(d.rec()->resolution, 120);
  const uint8_t want_row1[6] = {20, 22, 24, 25, 27, 29};  // source row 2
  EXPECT_EQ(0, std::memcmp(d.row(1), want_row1, 6));
  EXPECT_EQ(d.row(2)[0], 40);
}

// Row 2 and column 2 are both dropped, which is why no expected value lies in the twenties or ends
// in 2.
TEST(Image300To240, DropsIndexTwoOfFive) {
  Record s = Numbered(5, 5, 300);
  Record d(5, 5, 8);
  ASSERT_EQ(funcImage300To240(s.rec(), d.rec()), 1);
  EXPECT_EQ(d.rec()->width, 4);
  EXPECT_EQ(d.rec()->height, 4);
  EXPECT_EQ(d.rec()->resolution, 240);
  const uint8_t want[16] = {0, 1, 3, 4, 10, 11, 13, 14, 30, 31, 33, 34, 40, 41, 43, 44};
  EXPECT_EQ(0, std::memcmp(d.rows(), want, 16));
}

// Pixel 2 is bytes 6 to 8, and those three must go together; dropping by byte index instead would
// mix the colours of neighbouring pixels.
TEST(Image300To240, MovesColourPixelsWhole) {
  Record s(5, 1, 24, 300);
  for (int32_t i = 0; i < 15; ++i) s.rows()[i] = static_cast<uint8_t>(i);
  Record d(5, 1, 24);
  ASSERT_EQ(funcImage300To240(s.rec(), d.rec()), 1);
  const uint8_t want[12] = {0, 1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 14};
  EXPECT_EQ(0, std::memcmp(d.rows(), want, 12));
}

// Output pixel 0 is (3 x 0 + 255) / 4 = 63, cut to a whole number, and pixel 1 is (255 + 3 x 255)
// / 4 = 255. The three rows are alike, so the expected values show the horizontal weights alone.
TEST(Image300To200, WeighsThreePixelsIntoTwo) {
  Record s(3, 3, 8, 300);
  for (int32_t y = 0; y < 3; ++y) {
    s.at(y, 0) = 0;
    s.at(y, 1) = 255;
    s.at(y, 2) = 255;
  }
  Record d(3, 3, 8);
  ASSERT_EQ(funcImage300To200(s.rec(), d.rec()), 1);
  EXPECT_EQ(d.rec()->width, 2);
  EXPECT_EQ(d.rec()->height, 2);
  EXPECT_EQ(d.rec()->resolution, 200);
  EXPECT_EQ(d.at(0, 0), 63);
  EXPECT_EQ(d.at(0, 1), 255);
}

TEST(Image300To200, FourBitGroupsOfThreeGiveTwoNibbles) {
  Record s(6, 1, 4, 300, 0xFF);
  s.rows()[0] = 0x0F;  // pixels 0, 15, 15 | 15, 15, 15
  Record d(6, 1, 4);
  ASSERT_EQ(funcImage300To200(s.rec(), d.rec()), 1);
  EXPECT_EQ(d.rec()->width, 4);
  EXPECT_EQ(d.rows()[0], 0x3F);  // (0 + 15) / 4 = 3, (15 + 45) / 4 = 15
  EXPECT_EQ(d.rows()[1], 0xFF);
}

// Pixels 0 to 2 form one full group and give two pixels. Pixel 3 starts a group of its own, filled
// up with copies of itself, so it comes out unchanged: (3 x 100 + 100) / 4 = 100.
TEST(Image300To200, CompletesAShortLastGroupWithTheLastPixel) {
  Record s(4, 1, 8, 300);
  const uint8_t in[4] = {0, 255, 255, 100};
  std::memcpy(s.rows(), in, 4);
  Record d(4, 1, 8);
  ASSERT_EQ(funcImage300To200(s.rec(), d.rec()), 1);
  EXPECT_EQ(d.rec()->width, 3);
  EXPECT_EQ(d.at(0, 2), 100);
}

TEST(Image300To200, TakesA240DpiSourceAsDoneAndRefusesOthers) {
  Record s(6, 6, 8, 240, 9);
  // The 0xAB fill makes a stray write show up in the byte comparison below.
  Record d(6, 6, 8, 1, 0xAB);
  const auto before = d.bytes();
  EXPECT_EQ(funcImage300To200(s.rec(), d.rec()), 1);
  EXPECT_EQ(d.bytes(), before);
  s.rec()->resolution = 200;
  EXPECT_EQ(funcImage300To200(s.rec(), d.rec()), VEXA_ERR_BAD_VALUE);
  // Back to an accepted resolution, so that the depth of 24 bits is what the next call refuses.
  s.rec()->resolution = 300;
  s.rec()->bits = 24;
  EXPECT_EQ(funcImage300To200(s.rec(), d.rec()), VEXA_ERR_BAD_VALUE);
  EXPECT_EQ(funcImage300To120(s.rec(), nullptr), VEXA_ERR_BAD_VALUE);
}

// The first block is 1 to 9, with sum 45 and mean 5. The fourth row forms a block one row high,
// which is divided by its own three pixels: (30 + 60 + 93) / 3 = 61.
TEST(Image300To100, AveragesThreeByThreeBlocks) {
  Record s(3, 4, 8, 300);
  for (int32_t i = 0; i < 9; ++i) s.rows()[i] = static_cast<uint8_t>(i + 1);
  s.at(3, 0) = 30;
  s.at(3, 1) = 60;
  s.at(3, 2) = 93;
  Record d(3, 4, 8);
  ASSERT_EQ(funcImage300To100(s.rec(), d.rec()), 1);
  EXPECT_EQ(d.rec()->width, 1);
  EXPECT_EQ(d.rec()->height, 2);
  EXPECT_EQ(d.rec()->resolution, 100);
  EXPECT_EQ(d.at(0, 0), 5);
  EXPECT_EQ(d.at(1, 0), 61);
}

// Pixels hold their own index, so the packed result 0x03, 0x69 names the source pixels 0, 3, 6 and
// 9. The resolution is a third of the source's, here 600 / 3 = 200, not a fixed 100.
TEST(Image300To100, FourBitTakesPixelsSixKAndSixKPlusThree) {
  Record s(12, 1, 4, 600);
  for (int32_t x = 0; x < 12; ++x) s.Set4(0, x, static_cast<uint8_t>(x));
  Record d(12, 1, 4);
  ASSERT_EQ(funcImage300To100(s.rec(), d.rec()), 1);
  EXPECT_EQ(d.rec()->width, 4);
  EXPECT_EQ(d.rec()->resolution, 200);
  EXPECT_EQ(d.rows()[0], 0x03);
  EXPECT_EQ(d.rows()[1], 0x69);
  // A row too short for the last low nibble reads 0, not past the row.
  Record n(2, 1, 4, 300, 0x77);
  // Two source pixels still give an output width of 2: pixel 0 holds 7, and pixel 3 does not
  // exist, hence 0x70.
  Record o(2, 1, 4);
  ASSERT_EQ(funcImage300To100(n.rec(), o.rec()), 1);
  EXPECT_EQ(o.rec()->width, 2);
  EXPECT_EQ(o.rows()[0], 0x70);
}

// Of ten rows, 0, 2, 5 and 7 remain, so output row 1 is source row 2 and its pixels are 20, 22, 25
// and 27.
TEST(Image300To120, KeepsIndexesZeroAndTwoOfFive) {
  Record s = Numbered(10, 10, 300);
  Record d(10, 10, 8);
  ASSERT_EQ(funcImage300To120(s.rec(), d.rec()), 1);
  EXPECT_EQ(d.rec()->width, 4);
  EXPECT_EQ(d.rec()->height, 4);
  const uint8_t want[4] = {20, 22, 25, 27};
  EXPECT_EQ(0, std::memcmp(d.row(1), want, 4));
  // 4 bits: width 3 rounds up to 4, the extra pixel 0.
  Record f(6, 1, 4, 300, 0xAB);
  Record g(6, 1, 4);
  ASSERT_EQ(funcImage300To120(f.rec(), g.rec()), 1);
  EXPECT_EQ(g.rec()->width, 4);
  EXPECT_EQ(g.rows()[0], 0xAA);  // pixels 0 and 2 of A B A B A B
  EXPECT_EQ(g.rows()[1], 0xB0);  // pixel 5, then the extra 0
}

// The expected nibbles 1, 3, 5 are source pixels 0, 2 and 4. The 0xEE fill proves that the unused
// low nibble of the last byte is written as 0. The resolution is halved from whatever the source
// has: 150 gives 75.
TEST(Image200To100, HalvesAFourBitRecord) {
  Record s(5, 3, 4, 150);
  for (int32_t x = 0; x < 5; ++x) s.Set4(0, x, static_cast<uint8_t>(x + 1));
  Record d(5, 3, 4, 0, 0xEE);
  ASSERT_EQ(funcImage200To100(s.rec(), d.rec()), 1);
  EXPECT_EQ(d.rec()->width, 3);
  EXPECT_EQ(d.rec()->height, 2);
  EXPECT_EQ(d.rec()->resolution, 75);
  EXPECT_EQ(d.rows()[0], 0x13);
  EXPECT_EQ(d.rows()[1], 0x50);
}

TEST(Reductions, RefuseMissingRecordsDepthsAndResolutions) {
  Record s(10, 10, 8, 300);
  Record d(10, 10, 8);
  EXPECT_EQ(funcImage200To120(s.rec(), d.rec()), VEXA_ERR_BAD_VALUE);  // 300 dpi
  EXPECT_EQ(funcImage200To120(nullptr, d.rec()), VEXA_ERR_BAD_VALUE);
  EXPECT_EQ(funcImage300To240(s.rec(), nullptr), VEXA_ERR_BAD_VALUE);
  s.rec()->resolution = 200;
  EXPECT_EQ(funcImage300To100(s.rec(), d.rec()), VEXA_ERR_BAD_VALUE);
  s.rec()->bits = 1;
  EXPECT_EQ(funcImage200To100(s.rec(), d.rec()), VEXA_ERR_BAD_VALUE);
  // The depth is made valid again so that the negative width is what causes the last refusal.
  s.rec()->bits = 8;
  s.rec()->width = -3;
  EXPECT_EQ(funcImage200To100(s.rec(), d.rec()), VEXA_ERR_BAD_VALUE);
}

// The process id in the name keeps test processes that run at the same time from writing the same
// file. An unset or empty TMPDIR falls back to /tmp.
std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name + std::to_string(::getpid());
}

TEST(WriteDIBBMPImage, WritesHeaderTableAndRowsAsGiven) {
  const std::string path = TempPath("vexa_bmp_");
  uint8_t table[1024];
  for (int32_t i = 0; i < 256; ++i) {
    table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = static_cast<uint8_t>(i);
    table[4 * i + 3] = 0;
  }
  const uint8_t rows[8] = {0, 50, 100, 150, 200, 250, 255, 1};
  ASSERT_EQ(funcWriteDIBBMPImage(rows, table, path.c_str(), 4, 2, 4, 8, 200, 300), 1);
  std::ifstream f(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 54u + 1024 + 8);
  auto u32 = [&](size_t at) {
    // Going through uint8_t first keeps bytes above 127 from being sign-extended, and the top byte
    // is widened before its shift by 24 so that it cannot land in an int's sign bit.
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
           static_cast<uint8_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
  };
  EXPECT_EQ(bytes.substr(0, 2), "BM");
  EXPECT_EQ(u32(2), 54u + 1024 + 8);
  // The two 16-bit fields at offsets 6 and 8, read as one 32-bit word.
  EXPECT_EQ(u32(6), 48u | 48u << 16);
  EXPECT_EQ(u32(10), 54u + 1024);
  // 200 x 3937 / 100 = 7874 across and 300 x 3937 / 100 = 11811 down; unequal inputs would reveal
  // swapped axes.
  EXPECT_EQ(u32(38), 7874u);
  EXPECT_EQ(u32(42), 11811u);
  EXPECT_EQ(u32(46), 0u);
  // An outside reader agrees on the geometry.
  const std::string cmd = "identify -format '%w %h' '" + path + "' 2>/dev/null";
  // Needs ImageMagick's identify on the path. Without it the shell's error is discarded, out stays
  // empty and the comparison below fails.
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[64] = {};
  std::fread(out, 1, sizeof out - 1, p);
  ::pclose(p);
  EXPECT_STREQ(out, "4 2");
  std::remove(path.c_str());
}

TEST(WriteDIBBMPImage, ReportsAFileThatCannotBeCreatedAndBadArguments) {
  const uint8_t rows[4] = {};
  const uint8_t table[8] = {};
  // O_CREAT makes a file but not its directory, so the open fails.
  EXPECT_EQ(funcWriteDIBBMPImage(rows, table, "/nonexistent-dir/x.bmp", 8, 1, 4, 1, 200, 200), VEXA_ERR_FILE_OPEN);
  EXPECT_EQ(funcWriteDIBBMPImage(rows, table, "x.bmp", 8, 1, 4, 2, 200, 200), VEXA_ERR_BAD_VALUE);
  EXPECT_EQ(funcWriteDIBBMPImage(rows, nullptr, "x.bmp", 8, 1, 4, 1, 200, 200), VEXA_ERR_BAD_VALUE);
  // On Linux /dev/full opens normally and refuses written data with a disk-full error, which
  // reaches the write failure path without filling a disk.
  EXPECT_EQ(funcWriteDIBBMPImage(rows, table, "/dev/full", 8, 1, 4, 1, 200, 200), VEXA_ERR_DISK_WRITE);
}

}  // namespace
}  // namespace vexa
