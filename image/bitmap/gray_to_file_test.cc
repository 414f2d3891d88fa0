/*
 * Exercises funcConvImageToFile through its return codes and by decoding what it wrote.
 * ImageMagick reads the BMP and JPEG files, libtiff the bitonal TIFFs, and the project's own
 * decoder the JPEG built in memory. The inputs are a few hand-picked levels, so each expected
 * pixel can be worked out on paper. Several tests also compare the source bytes before and after,
 * because the caller's record must stay unchanged.
 */
#include "image/bitmap/gray_to_file.h"

#include <gtest/gtest.h>

#include <cinttypes>

#include "image/bitmap/bmp.h"
#include "image/bitmap/dib_test_util.h"
#include "image/bitmap/jpeg.h"

namespace vexa {
namespace {

using dibtest::MakeGray;
using dibtest::MakeRecord;
using dibtest::Record;
using dibtest::TempDir;

// The name carries only the decimal address and no length, so the buffer must be large enough for
// the whole output and outlive the call.
std::string MemoryName(const void* p) {
  char name[64];
  std::snprintf(name, sizeof name, "MD:%" PRIuPTR, reinterpret_cast<uintptr_t>(p));
  return name;
}

// Reads a BMP the conversion wrote: its header's depth and resolution, and
// the gray level of each pixel as ImageMagick decodes it (the palette
// applied).
struct Written {
  int bits = 0, width = 0, height = 0, dpi = 0;
  std::vector<uint8_t> levels;
};

// A file that is too short or does not decode to one channel leaves width, height and levels
// empty, so the caller's comparisons fail without reading out of bounds.
Written ReadBmp(const std::string& path) {
  Written w;
  std::vector<uint8_t> file = dibtest::ReadFile(path);
  // 54 bytes are the 14-byte file header and the 40-byte info header. The depth is at offset 28
  // and the horizontal pixels per metre at 38, low byte first.
  if (file.size() < 54) return w;
  w.bits = file[28];
  const uint32_t per_metre = uint32_t{file[38]} | uint32_t{file[39]} << 8 | uint32_t{file[40]} << 16 |
                             uint32_t{file[41]} << 24;
  // Pixels per metre back to dots per inch: 7874 * 100 / 3937 = 200.
  w.dpi = static_cast<int>(per_metre * 100 / 3937);
  dibtest::Netpbm decoded = dibtest::DecodeWithMagick(path, true);
  if (decoded.channels != 1) return w;
  w.width = decoded.width;
  w.height = decoded.height;
  w.levels = decoded.pixels;
  return w;
}

// Packs one level per pixel into nibbles, the left pixel in the high half. An odd width leaves the
// last low nibble unused: 5 pixels take 3 bytes. The nibbles are ORed in, so the rows must start
// at zero.
Record FourBit(int width, int height, int dpi, const std::vector<uint8_t>& nibbles) {
  Record r = MakeRecord(width, height, 4, dpi);
  int row = (width + 1) / 2;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t v = nibbles[y * width + x];
      r.rows()[y * row + x / 2] |= static_cast<uint8_t>(x % 2 ? v : v << 4);
    }
  return r;
}

TEST(GrayToFile, ArgumentsTheConversionRefuses) {
  Record r = MakeGray(10, 10, 200);
  Record c = dibtest::MakeColour(10, 10, 200);
  // With bits 0 nothing is written, so a null name is accepted for gray and colour alike.
  EXPECT_EQ(funcConvImageToFile(r.get(), 128, 1, 0, 4, nullptr), 1);
  EXPECT_EQ(funcConvImageToFile(c.get(), 128, 1, 0, 4, nullptr), 1);
  // The first five cases spoil the scale, the depth or the name; the others pair a depth with a
  // format that FormatFits turns down.
  struct Case {
    int scale, bits, format;
    const char* name;
  } cases[] = {
      {3, 8, 4, "/dev/null"}, {0, 8, 4, "/dev/null"}, {1, 2, 4, "/dev/null"}, {1, 8, 4, nullptr},
      {1, 8, 4, ""},          {1, 8, 1, "/dev/null"}, {1, 1, 3, "/dev/null"}, {1, 4, 4, "/dev/null"},
      {1, 1, 4, "/dev/null"}, {2, 8, 7, "/dev/null"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.scale << " " << k.bits << " " << k.format);
    EXPECT_EQ(funcConvImageToFile(r.get(), 128, k.scale, k.bits, k.format, k.name), -552);
  }
  // One bit is a valid output depth but not a valid input depth.
  Record one = MakeRecord(16, 2, 1, 200);
  EXPECT_EQ(funcConvImageToFile(one.get(), 128, 1, 8, 3, "/dev/null"), -552);
}

TEST(GrayToFile, HalfScaleKeepsEveryOtherPixel) {
  TempDir dir;
  Record r = MakeRecord(5, 3, 8, 200);
  // Each level is ten times its index, so an output level tells which pixel was taken: rows 0 and
  // 2, columns 0, 2 and 4 give 0, 20, 40, 100, 120, 140.
  for (int i = 0; i < 15; ++i) r.rows()[i] = static_cast<uint8_t>(10 * i);
  std::vector<uint8_t> before = r.bytes;
  std::string path = dir.File("h.bmp");
  ASSERT_EQ(funcConvImageToFile(r.get(), 128, 2, 8, 3, path.c_str()), 1);
  Written w = ReadBmp(path);
  EXPECT_EQ(w.bits, 8);
  EXPECT_EQ(w.width, 3);
  EXPECT_EQ(w.height, 2);
  EXPECT_EQ(w.dpi, 100);
  EXPECT_EQ(w.levels, (std::vector<uint8_t>{0, 20, 40, 100, 120, 140}));
  EXPECT_EQ(r.bytes, before);
}

// A 4-bit BMP decodes to 17 times its nibble, so level 100 becomes 6 and reads back as 102. Going
// from 4 to 8 bits multiplies by 16 instead, so 15 becomes 240, not 255. At half scale the 4 x 2
// picture shrinks to pixels 0 and 2 of its top row; in 4-to-8 conversion these carry the right
// neighbour in their low nibble, as in 0x6F. The last case changes neither scale nor depth and so
// sends the source record straight to the writer.
TEST(GrayToFile, DepthConversions) {
  TempDir dir;
  // A 4 x 2 picture in 8 bits and the same levels in 4 bits.
  const std::vector<uint8_t> g = {0, 17, 100, 255, 34, 160, 250, 15};
  Record r8 = MakeRecord(4, 2, 8, 200);
  std::copy(g.begin(), g.end(), r8.rows());
  const std::vector<uint8_t> v = {0, 1, 6, 15, 2, 10, 15, 0};
  Record r4 = FourBit(4, 2, 200, v);
  struct Case {
    const char* what;
    Record* in;
    int scale, bits;
    std::vector<uint8_t> levels;
  } cases[] = {
      {"8 to 4", &r8, 1, 4, {0, 17, 6 * 17, 255, 34, 170, 255, 0}},
      {"8 to 4 half", &r8, 2, 4, {0, 6 * 17}},
      {"4 to 8", &r4, 1, 8, {0, 16, 96, 240, 32, 160, 240, 0}},
      {"4 to 8 half: the pair byte", &r4, 2, 8, {0x01, 0x6F}},
      {"4 to 4 half", &r4, 2, 4, {0, 6 * 17}},
      {"4 to 4", &r4, 1, 4, {0, 17, 102, 255, 34, 170, 255, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.File("d.bmp");
    ASSERT_EQ(funcConvImageToFile(c.in->get(), 128, c.scale, c.bits, 3, path.c_str()), 1);
    Written w = ReadBmp(path);
    EXPECT_EQ(w.bits, c.bits);
    EXPECT_EQ(w.levels, c.levels);
    EXPECT_EQ(w.dpi, c.scale == 2 ? 100 : 200);
  }
}

TEST(GrayToFile, BitonalOutputsAreG4TiffsThatLibtiffDecodes) {
  TempDir dir;
  // 8 bits: black at values up to and including the threshold.
  Record r8 = MakeRecord(6, 3, 8, 200);
  const uint8_t g[18] = {128, 129, 0, 255, 127, 130, 10, 200, 128, 128, 255, 0, 129, 128, 50, 60, 200, 128};
  std::memcpy(r8.rows(), g, 18);
  // 4 bits: pairs 0x85 (left white: 133 > 128; right black: 80) and 0x80.
  Record r4 = MakeRecord(4, 2, 4, 300);
  const uint8_t v[4] = {0x85, 0x80, 0x85, 0x09};  // 0x09: left 9 black, right 144 white
  std::memcpy(r4.rows(), v, 4);
  // The half-size 8-bit case takes 128, 0, 127 from row 0 and 129, 50, 200 from row 2, so just 129
  // and 200 come out white. The half-size 4-bit case compares whole bytes: 0x85 is 133 and white,
  // 0x80 is 128 and black.
  struct Case {
    const char* what;
    Record* in;
    int scale;
    uint32_t width, height;
    float dpi;
    std::vector<int> black;  // row-major output pixels, 1 black
  } cases[] = {
      {"8 full", &r8, 1, 6, 3, 200, {1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 1, 0, 1}},
      {"8 half", &r8, 2, 3, 2, 100, {1, 1, 1, 0, 1, 0}},
      {"4 full", &r4, 1, 4, 2, 300, {0, 1, 1, 1, 0, 1, 1, 0}},
      {"4 half: the pair byte", &r4, 2, 2, 1, 150, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.File("b.tif");
    ASSERT_EQ(funcConvImageToFile(c.in->get(), 128, c.scale, 1, 1, path.c_str()), 1);
    dibtest::TiffPage page = dibtest::ReadTiffWithLibtiff(path);
    ASSERT_TRUE(page.ok);
    EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX4);
    ASSERT_EQ(page.width, c.width);
    ASSERT_EQ(page.height, c.height);
    EXPECT_FLOAT_EQ(page.x_resolution, c.dpi);
    std::vector<int> black;
    for (uint32_t y = 0; y < page.height; ++y)
      for (uint32_t x = 0; x < page.width; ++x) black.push_back(page.Black(x, y));
    EXPECT_EQ(black, c.black);
  }
  std::vector<uint8_t> before = r8.bytes;
  std::vector<uint8_t> mem(4096, 0);
  EXPECT_EQ(funcConvImageToFile(r8.get(), 128, 1, 1, 1, dibtest::FormatMemory(mem.data()).c_str()), 1);
  // A little-endian TIFF starts with the letters II, followed by the number 42 in two bytes.
  EXPECT_EQ(mem[0], 'I');
  EXPECT_EQ(mem[2], 42);
  EXPECT_EQ(r8.bytes, before);
  // The folder does not exist, so open fails before anything is encoded.
  EXPECT_EQ(funcConvImageToFile(r8.get(), 128, 1, 1, 1, "/nonexistent-folder/x.tif"), -105);
}

TEST(GrayToFile, BmpIsForFilesJpegAlsoForMemory) {
  Record r = MakeGray(80, 40, 200);
  // The writer cannot learn the buffer's size from the name, so the test provides the full room
  // used for JPEGs in memory.
  std::vector<uint8_t> mem(kJpegRoom);
  EXPECT_EQ(funcConvImageToFile(r.get(), 128, 1, 8, 3, MemoryName(mem.data()).c_str()), -105);
  // JPEG success is 0, whereas the BMP and TIFF paths return 1.
  EXPECT_EQ(funcConvImageToFile(r.get(), 128, 1, 8, 4, MemoryName(mem.data()).c_str()), 0);
  Record out = MakeRecord(80, 40, 8, 0);
  int32_t needed = 0;
  // The whole buffer is passed, not the JPEG's length; decoding stops at the end-of-image marker,
  // before the unused tail.
  ASSERT_EQ(JpegDecompressMemory(mem.data(), mem.size(), out.get(), &needed, out.bytes.size()), 0);
  EXPECT_EQ(out.get()->width, 80);
  EXPECT_EQ(out.get()->bits, 8);
}

// Takes the path with both temporaries: a 90 x 30 gray copy at 300 dpi, then its half at 45 x 15
// and 150 dpi.
TEST(GrayToFile, ColourRecordBecomesGrayJpeg) {
  TempDir dir;
  Record c = dibtest::MakeColour(90, 30, 300);
  std::vector<uint8_t> before = c.bytes;
  std::string path = dir.File("c.jpg");
  EXPECT_EQ(funcConvImageToFile(c.get(), 128, 2, 8, 4, path.c_str()), 0);
  EXPECT_EQ(dibtest::Identify(path, "%w %h %[colorspace] %x"), "45 15 Gray 150");
  EXPECT_EQ(c.bytes, before);
}

}  // namespace
}  // namespace vexa
