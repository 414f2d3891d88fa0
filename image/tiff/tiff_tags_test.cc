/*
 * Tests TiffReadTag through files on disk: each test builds a TIFF in memory, saves it in a
 * temporary folder and reads tags back by file name. Pages come either from the system's header
 * builder or from TiffBytes, which lays out IFDs in either byte order. The last-tag type and count
 * are process-wide and replaced by the next read, so they are checked right after the call they
 * belong to.
 */
#include "image/tiff/tiff_tags.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/tiff/tiff_test_util.h"
#include "image/tiff/tiff_writer.h"

namespace vexa {
namespace {

using tifftest::TempFolder;
using tifftest::TiffBytes;

// A file of the system's header (micr_tag_mode 0, 1 or 2) and a 10-byte strip.
std::string OwnHeaderFile(const TempFolder& folder, int32_t micr_tag_mode) {
  TiffG4HeaderFields f;
  f.micr_tag_mode = micr_tag_mode;
  f.width = 64;
  f.rows = 8;
  f.byte_count = 10;
  f.x_dpi = f.y_dpi = 200;
  f.checksum = 0x1a2b;
  // Sized for the full header, then cut to the length the builder returns plus the 10 strip bytes,
  // because that length can differ by mode. The strip stays zero since no test decodes it.
  std::vector<uint8_t> file(kTiffG4HeaderSize + 10, 0);
  file.resize(BuildTiffG4Header(f, file.data()) + 10);
  const std::string path = folder.Path("own" + std::to_string(micr_tag_mode) + ".tif");
  tifftest::WriteFileBytes(path, file);
  return path;
}

TEST(TiffReadTag, ReadsTheSystemsOwnHeader) {
  TempFolder folder;
  const std::string full = OwnHeaderFile(folder, 0);
  char text[256];
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(TiffReadTag(full.c_str(), 1, 305, text, sizeof text), 0);
  EXPECT_EQ(TiffLastTagType(), 2u);
  EXPECT_EQ(TiffLastTagCount(), 78u);
  EXPECT_EQ(std::string(text, 27), "Orvanta Corp. OVXAPI [1a2b]");
  // The 78 text bytes occupy indexes 0 to 77, so this zero is the terminator that the reader adds;
  // the buffer was filled with 'x' to make it visible.
  EXPECT_EQ(text[78], '\0');
  // The code-line tag: count 0, an empty text.
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(TiffReadTag(full.c_str(), 1, 34604, text, sizeof text), 0);
  EXPECT_EQ(TiffLastTagCount(), 0u);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(TiffReadTag(OwnHeaderFile(folder, 1).c_str(), 1, 34604, text, sizeof text), 5);
  EXPECT_EQ(TiffLastTagCount(), 0u);
  EXPECT_EQ(TiffReadTag(OwnHeaderFile(folder, 2).c_str(), 1, 305, text, sizeof text), 5);
  // Numbers come back as host numbers.
  uint32_t width = 0;
  // 16 bytes is the smallest buffer that receives data. Starting from zeros lets the 4-byte copy
  // below give 64 on a little-endian host whether the tag is SHORT or LONG.
  uint8_t room[16] = {};
  ASSERT_EQ(TiffReadTag(full.c_str(), 1, 256, room, sizeof room), 0);
  std::memcpy(&width, room, 4);
  EXPECT_EQ(width, 64u);
  uint32_t rational[4] = {};
  ASSERT_EQ(TiffReadTag(full.c_str(), 1, 282, rational, sizeof rational), 0);
  EXPECT_EQ(rational[0], 200u);
  EXPECT_EQ(rational[1], 1u);
}

TEST(TiffReadTag, SmallBuffersGetNothingButTheCount) {
  TempFolder folder;
  const std::string full = OwnHeaderFile(folder, 0);
  char text[8];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(TiffReadTag(full.c_str(), 1, 305, text, sizeof text), 0);
  EXPECT_EQ(TiffLastTagCount(), 78u);
  EXPECT_EQ(std::string(text, 8), "xxxxxxxx");
  // A buffer shorter than the text gets as much as fits, without a zero.
  char part[20];
  ASSERT_EQ(TiffReadTag(full.c_str(), 1, 305, part, sizeof part), 0);
  EXPECT_EQ(std::string(part, 20), "Orvanta Corp. OVXAPI");
}

TEST(TiffReadTag, InlineAndOutOfLineDataInBothOrders) {
  for (bool big : {false, true}) {
    TiffBytes t(big);
    // Ifd stores a value as one 32-bit number unless it is a single SHORT, so the inline pair and
    // text are patched in afterwards at their left-aligned places: entry 2's value field starts at
    // 8 + 2 + 24 + 8 = 42.
    t.Ifd(8, {{256, 3, 1, 100},
              {257, 3, 1, 20},
              {258, 3, 2, 0},
              {269, 2, 3, 0},
              {273, 4, 3, 200},
              {279, 4, 1, 10},
              {300, 7, 1, 0}});
    // The inline SHORT pair 1, 8 and the three ASCII bytes "ab\0".
    t.Put16(8 + 2 + 12 * 2 + 8, 1);
    t.Put16(8 + 2 + 12 * 2 + 10, 8);
    t.bytes()[8 + 2 + 12 * 3 + 8] = 'a';
    t.bytes()[8 + 2 + 12 * 3 + 9] = 'b';
    t.bytes()[8 + 2 + 12 * 3 + 10] = 0;
    // Three LONGs take 12 bytes, more than the value field's 4, so tag 273's value 200 is an
    // offset. Four different bytes expose any wrong swap.
    t.Put32(200, 0x11223344);
    t.Put32(204, 5);
    t.Put32(208, 6);
    TempFolder folder;
    const std::string path = folder.Path("t.tif");
    tifftest::WriteFileBytes(path, t.bytes());
    uint16_t shorts[8] = {};
    ASSERT_EQ(TiffReadTag(path.c_str(), 1, 258, shorts, sizeof shorts), 0) << big;
    EXPECT_EQ(shorts[0], 1);
    EXPECT_EQ(shorts[1], 8);
    char text[16];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(TiffReadTag(path.c_str(), 1, 269, text, sizeof text), 0);
    // The first zero is the tag's own third byte, the second the reader's terminator.
    EXPECT_EQ(std::string(text, 4), std::string("ab\0\0", 4));
    uint32_t longs[4] = {};
    ASSERT_EQ(TiffReadTag(path.c_str(), 1, 273, longs, sizeof longs), 0);
    EXPECT_EQ(longs[0], 0x11223344u);
    EXPECT_EQ(longs[2], 6u);
    // An unsupported type still records the type found, while an absent tag resets it to 0.
    EXPECT_EQ(TiffReadTag(path.c_str(), 1, 300, longs, sizeof longs), 6);
    EXPECT_EQ(TiffLastTagType(), 7u);
    EXPECT_EQ(TiffReadTag(path.c_str(), 1, 301, longs, sizeof longs), 5);
    EXPECT_EQ(TiffLastTagType(), 0u);
    EXPECT_EQ(TiffReadTag(path.c_str(), 2, 256, longs, sizeof longs), 4);
    EXPECT_EQ(TiffReadTag(path.c_str(), 0, 256, longs, sizeof longs), 4);
  }
}

TEST(TiffReadTag, FilesThatAreNotReadable) {
  TempFolder folder;
  char text[64];
  EXPECT_EQ(TiffReadTag(folder.Path("none.tif").c_str(), 1, 305, text, sizeof text), 1);
  tifftest::WriteFileBytes(folder.Path("bmp"), {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(TiffReadTag(folder.Path("bmp").c_str(), 1, 305, text, sizeof text), 3);
  // Entry counts: 64 reachable, 65 not; a loop ends the walk.
  for (size_t n : {64u, 65u}) {
    TiffBytes t;
    std::vector<TiffBytes::E> e(n, TiffBytes::E{40000, 3, 1, 0});
    e[0] = {256, 3, 1, 9};
    // The next-IFD offset points back to this same IFD at 8, so page 2 is refused as a loop when
    // 64 entries let the walk pass page 1.
    t.Ifd(8, e, 8);
    tifftest::WriteFileBytes(folder.Path("n.tif"), t.bytes());
    EXPECT_EQ(TiffReadTag(folder.Path("n.tif").c_str(), 1, 256, text, sizeof text), n == 64 ? 0 : 4) << n;
    EXPECT_EQ(TiffReadTag(folder.Path("n.tif").c_str(), 2, 256, text, sizeof text), 4) << n;
  }
}

}  // namespace
}  // namespace vexa
