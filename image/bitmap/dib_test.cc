#include "image/dib.h"

#include <gtest/gtest.h>

#include <cinttypes>

#include "image/bmp.h"
#include "image/dib_test_util.h"
#include "image/jpeg.h"

namespace vexa {
namespace {

using dibtest::MakeRecord;
using dibtest::Record;
using dibtest::TempDir;

// A bitmap block that frees itself.
struct Dib {
  platform::HGLOBAL handle = nullptr;
  uint8_t* p = nullptr;
  Dib(int w, int h, int bits) : handle(CreateDIB(w, h, bits)) {
    if (handle) p = static_cast<uint8_t*>(platform::GlobalLock(handle));
  }
  ~Dib() {
    if (handle) {
      platform::GlobalUnlock(handle);
      platform::GlobalFree(handle);
    }
  }
  size_t size() const { return platform::GlobalSize(handle); }
  DibInfoHeader* header() { return reinterpret_cast<DibInfoHeader*>(p); }
  uint8_t* row(int y) { return DibBits(p) + y * DibStride(DibWidth(p), DibBitCount(p)); }
  // Fills a gray ramp palette for 8 bits (the device libraries' form).
  void GrayPalette() {
    for (int i = 0; i < 256; ++i) p[40 + 4 * i] = p[41 + 4 * i] = p[42 + 4 * i] = static_cast<uint8_t>(i);
  }
};

std::string MemoryName(const void* p) {
  char name[64];
  std::snprintf(name, sizeof name, "MD:%" PRIuPTR, reinterpret_cast<uintptr_t>(p));
  return name;
}

TEST(Dib, CreateRoundsTheBitsAndSizesTheBlock) {
  struct Case {
    int bits, made;
    size_t size;
  } cases[] = {
      {2, 4, 40 + 64 + 10 * 52 + 1024},  {32, 4, 40 + 64 + 10 * 52 + 1024}, {16, 24, 40 + 10 * 300 + 1024},
      {0, 1, 40 + 8 + 10 * 16 + 1024},   {1, 1, 40 + 8 + 10 * 16 + 1024},   {8, 8, 40 + 1024 + 10 * 100 + 1024},
      {24, 24, 40 + 10 * 300 + 1024},    {-1, 4, 40 + 64 + 10 * 52 + 1024},  // 0xFFFF as 16 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Dib d(100, 10, c.bits);
    ASSERT_NE(d.p, nullptr);
    EXPECT_EQ(d.size(), c.size);
    EXPECT_EQ(DibBitCount(d.p), c.made);
    EXPECT_EQ(d.header()->size, 40u);
    EXPECT_EQ(d.header()->planes, 1);
    EXPECT_EQ(d.header()->compression, 0u);
    EXPECT_EQ(d.header()->colours_used, 0u);
    EXPECT_EQ(DibWidth(d.p), 100);
    EXPECT_EQ(DibHeight(d.p), 10);
  }
  EXPECT_EQ(CreateDIB(0, 10, 8), nullptr);
  EXPECT_EQ(CreateDIB(10, -1, 8), nullptr);
  EXPECT_EQ(platform::GlobalLockCount(Dib(4, 4, 8).handle), 1u);  // unlocked until the test locked it
}

TEST(Dib, ColourTableByHeaderForm) {
  // An information header with 20 colours used at 8 bits.
  std::vector<uint8_t> info(40 + 80 + 8, 0);
  DibInfoHeader h{40, 4, 2, 1, 8, 0, 0, 0, 0, 20, 0};
  std::memcpy(info.data(), &h, 40);
  EXPECT_EQ(DibColorCount(info.data()), 20u);
  EXPECT_EQ(DibPaletteSize(info.data()), 80u);
  EXPECT_EQ(DibBits(info.data()) - info.data(), 120);
  // Colours used above 16 bits: its low 16 bits.
  h.colours_used = 0x10003;
  std::memcpy(info.data(), &h, 40);
  EXPECT_EQ(DibColorCount(info.data()), 3u);
  // A core header of 4 bits: 16 entries of 3 bytes.
  std::vector<uint8_t> core(12 + 48 + 8, 0);
  DibCoreHeader c{12, 7, 3, 1, 4};
  std::memcpy(core.data(), &c, 12);
  EXPECT_EQ(DibColorCount(core.data()), 16u);
  EXPECT_EQ(DibPaletteSize(core.data()), 48u);
  EXPECT_EQ(DibWidth(core.data()), 7);
  EXPECT_EQ(DibHeight(core.data()), 3);
  EXPECT_EQ(DibBits(core.data()) - core.data(), 60);
  // 24 bits: no table.
  DibInfoHeader h24{40, 4, 2, 1, 24, 0, 0, 0, 0, 0, 0};
  std::memcpy(info.data(), &h24, 40);
  EXPECT_EQ(DibColorCount(info.data()), 0u);
}

TEST(Dib, PaletteOfTheColourTable) {
  Dib d(8, 2, 4);
  for (int i = 0; i < 16; ++i) {
    d.p[40 + 4 * i] = static_cast<uint8_t>(i);       // blue
    d.p[41 + 4 * i] = static_cast<uint8_t>(2 * i);   // green
    d.p[42 + 4 * i] = static_cast<uint8_t>(3 * i);   // red
  }
  platform::HGLOBAL pal = DibCreatePalette(d.handle);
  ASSERT_NE(pal, nullptr);
  auto* q = static_cast<uint8_t*>(platform::GlobalLock(pal));
  LogicalPaletteHeader lh;
  std::memcpy(&lh, q, 4);
  EXPECT_EQ(lh.version, 0x300);
  EXPECT_EQ(lh.entries, 16);
  EXPECT_EQ(q[4 + 4 * 5 + 0], 15);  // red
  EXPECT_EQ(q[4 + 4 * 5 + 1], 10);  // green
  EXPECT_EQ(q[4 + 4 * 5 + 2], 5);   // blue
  EXPECT_EQ(q[4 + 4 * 5 + 3], 0);
  platform::GlobalUnlock(pal);
  platform::GlobalFree(pal);
  Dib d24(8, 2, 24);
  EXPECT_EQ(DibCreatePalette(d24.handle), nullptr);
  EXPECT_EQ(DibCreatePalette(nullptr), nullptr);
}

TEST(Dib, BitonalThresholdIsAtMost) {
  Dib d(16, 2, 8);
  // Bottom memory row is the last record row.
  for (int x = 0; x < 16; ++x) {
    d.row(1)[x] = x < 8 ? 128 : 129;  // top of the picture
    d.row(0)[x] = static_cast<uint8_t>(x * 16);
  }
  Record out = MakeRecord(16, 2, 1, 0);
  EXPECT_EQ(DIBToBitonalRecord(DibBits(d.p), out.get(), 16, 2, 8, 16, 200, 128), 8 + 2 * 2);
  EXPECT_EQ(out.get()->bits, 1);
  EXPECT_EQ(out.get()->resolution, 200);
  EXPECT_EQ(out.rows()[0], 0xFF);  // 128: black
  EXPECT_EQ(out.rows()[1], 0x00);  // 129: white
  EXPECT_EQ(out.rows()[2], 0xFF);  // 0..112
  EXPECT_EQ(out.rows()[3], 0x80);  // 128 black, 144.. white
}

TEST(Dib, BitonalFromFourBitsUsesTheWholeByteForTheLeftPixel) {
  Dib d(3, 1, 4);
  d.row(0)[0] = 0x85;  // left 8: byte 133 > 128 white; right 5: 80 black
  d.row(0)[1] = 0x80;  // left: 128 black (pixel 2 of a 3-pixel row)
  Record out = MakeRecord(3, 1, 1, 0);
  EXPECT_EQ(DIBToBitonalRecord(DibBits(d.p), out.get(), 3, 1, 4, 4, 200, 128), 9);
  EXPECT_EQ(out.rows()[0], 0x60);  // pad bits clear
  EXPECT_EQ(DIBToBitonalRecord(nullptr, out.get(), 3, 1, 4, 4, 200, 128), -102);
  EXPECT_EQ(DIBToBitonalRecord(DibBits(d.p), nullptr, 3, 1, 4, 4, 200, 128), -102);
  EXPECT_EQ(DIBToBitonalRecord(DibBits(d.p), out.get(), 3, 1, 24, 12, 200, 128), 8);
}

TEST(Dib, CopyModeTurnsTheBitmapTopFirstAndColoursToRgb) {
  Dib d(3, 2, 24);
  const uint8_t bottom[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const uint8_t top[9] = {11, 12, 13, 14, 15, 16, 17, 18, 19};
  std::memcpy(d.row(0), bottom, 9);
  std::memcpy(d.row(1), top, 9);
  Record out = MakeRecord(3, 2, 24, 0);
  EXPECT_EQ(DIBToImageRecord(d.p, out.get(), 0, 0, 0, 128, 300, nullptr, d.size()), 8 + 2 * 9);
  EXPECT_EQ(out.get()->bits, 24);
  EXPECT_EQ(out.get()->resolution, 300);
  const uint8_t want[18] = {13, 12, 11, 16, 15, 14, 19, 18, 17, 3, 2, 1, 6, 5, 4, 9, 8, 7};
  EXPECT_EQ(std::memcmp(out.rows(), want, 18), 0);
  // The caller's bitmap is left in red, green, blue order.
  EXPECT_EQ(d.row(0)[0], 3);
  EXPECT_EQ(d.row(0)[2], 1);
  EXPECT_EQ(DIBToImageRecord(d.p, nullptr, 0, 0, 0, 128, 300, nullptr), -102);
}

TEST(Dib, RecordOfEveryDepth) {
  struct Case {
    int bits, row_bytes;
  } cases[] = {{1, 3}, {4, 9}, {8, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Dib d(17, 3, c.bits);
    for (int y = 0; y < 3; ++y)
      for (int i = 0; i < c.row_bytes; ++i) d.row(y)[i] = static_cast<uint8_t>(y * 50 + i);
    Record out = MakeRecord(17, 3, c.bits, 0);
    EXPECT_EQ(DIBToImageRecord(d.p, out.get(), 0, 0, 0, 0, 200, nullptr, d.size()), 8 + 3 * c.row_bytes);
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(std::memcmp(out.rows() + y * c.row_bytes, d.row(2 - y), c.row_bytes), 0);
  }
}

TEST(Dib, HeadersThatDoNotFitAreRefused) {
  Dib d(100, 50, 8);
  Record out = MakeRecord(100, 50, 8, 0);
  EXPECT_EQ(DIBToImageRecord(d.p, out.get(), 0, 0, 0, 0, 200, nullptr, d.size() - 1100), -104);
  d.header()->bits = 16;
  EXPECT_EQ(DIBToImageRecord(d.p, out.get(), 0, 0, 0, 0, 200, nullptr, d.size()), -104);
  EXPECT_EQ(VW_CompressDIB(d.p, "/dev/null", 1, 0, 0, 128, 200, nullptr, d.size()), -104);
  d.header()->bits = 8;
  d.header()->width = 0x7FFFFFFF;  // width x bits overflows 32 bits
  EXPECT_EQ(DIBToImageRecord(d.p, out.get(), 1, 0, 0, 0, 200, nullptr, d.size()), -104);
  EXPECT_EQ(VW_CompressDIB(d.p, "/dev/null", 4, 0, 0, 128, 200, nullptr, d.size()), -104);
  d.header()->width = 100;
  d.header()->height = -50;
  EXPECT_EQ(DIBToImageRecord(d.p, out.get(), 0, 0, 0, 0, 200, nullptr, d.size()), -104);
  // A header form of another size (here a 108-byte one) is neither of the
  // two that the bitmap functions read.
  d.header()->height = 50;
  d.header()->size = 108;
  EXPECT_EQ(DIBToImageRecord(d.p, out.get(), 0, 0, 0, 0, 200, nullptr, d.size()), -104);
  EXPECT_EQ(VW_CompressDIB(d.p, "/dev/null", 4, 0, 0, 128, 200, nullptr, d.size()), -104);
  d.header()->size = 40;
  EXPECT_EQ(DIBToImageRecord(d.p, out.get(), 0, 0, 0, 0, 200, nullptr, d.size()), 8 + 100 * 50);
}

TEST(Dib, CompressRefusals) {
  struct Case {
    int bits, kind, result;
  } cases[] = {{24, 1, -104}, {24, 0, -104}, {4, 4, -104}, {4, 3, -104}, {1, 4, -104}, {8, 5, -104}, {8, 2, -104}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, kind " << c.kind);
    Dib d(64, 8, c.bits);
    EXPECT_EQ(VW_CompressDIB(d.p, "/dev/null", c.kind, 0, 0, 128, 200, nullptr, d.size()), c.result);
  }
  EXPECT_EQ(VW_CompressDIB(nullptr, "/dev/null", 4, 0, 0, 128, 200, nullptr), -105);
}

TEST(Dib, GrayBitmapToG4Tiff) {
  TempDir dir;
  Dib d(200, 40, 8);
  d.GrayPalette();
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x) d.row(y)[x] = static_cast<uint8_t>(x < 50 && y >= 30 ? 20 : 230);
  std::string path = dir.File("d.tif");
  int32_t length = VW_CompressDIB(d.p, path.c_str(), 1, 0, 0, 128, 200, nullptr, d.size());
  ASSERT_GT(length, 512);
  EXPECT_EQ(static_cast<size_t>(length), dibtest::ReadFile(path).size());
  dibtest::TiffPage page = dibtest::ReadTiffWithLibtiff(path);
  ASSERT_TRUE(page.ok);
  EXPECT_EQ(page.width, 200u);
  EXPECT_EQ(page.height, 40u);
  EXPECT_FLOAT_EQ(page.x_resolution, 200);
  // The dark block sits in the bitmap's last memory rows: the picture's top.
  EXPECT_TRUE(page.Black(10, 5));
  EXPECT_FALSE(page.Black(10, 20));
  EXPECT_FALSE(page.Black(100, 5));
  std::vector<uint8_t> mem(65536, 0);
  EXPECT_EQ(VW_CompressDIB(d.p, MemoryName(mem.data()).c_str(), 0, 0, 0, 128, 200, nullptr, d.size()), 0);
  EXPECT_EQ(mem[0], 'I');
  // A 4-bit bitmap takes the same path.
  Dib d4(64, 8, 4);
  EXPECT_GT(VW_CompressDIB(d4.p, path.c_str(), 1, 0, 0, 128, 200, nullptr, d4.size()), 0);
  EXPECT_EQ(VW_CompressDIB(d.p, "/nonexistent-folder/x.tif", 1, 0, 0, 128, 200, nullptr, d.size()), -105);
}

TEST(Dib, OneBitBitmapToTiffIsRefusedByTheConversion) {
  Dib d(64, 8, 1);
  EXPECT_EQ(VW_CompressDIB(d.p, "/dev/null", 1, 0, 0, 128, 200, nullptr, d.size()), -552);
}

TEST(Dib, JpegFileOfAGrayBitmap) {
  TempDir dir;
  dibtest::ParamOverride quality(110, 90);
  ASSERT_EQ(funcQV810GetParam(110), 90);
  Dib d(300, 120, 8);
  d.GrayPalette();
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 300; ++x) d.row(y)[x] = static_cast<uint8_t>(y < 60 ? 40 : 220);  // dark bottom half
  std::string path = dir.File("g.jpg");
  int32_t length = VW_CompressDIB(d.p, path.c_str(), 4, 0, 0, 128, 200, nullptr, d.size());
  ASSERT_GT(length, 0);
  EXPECT_EQ(static_cast<size_t>(length), dibtest::ReadFile(path).size());
  EXPECT_EQ(dibtest::Identify(path, "%w %h %[colorspace] %x %U"), "300 120 Gray 200 PixelsPerInch");
  dibtest::Netpbm img = dibtest::DecodeWithDjpeg(path, false);
  ASSERT_EQ(img.pixels.size(), size_t{300 * 120});
  EXPECT_NEAR(img.pixels[10 * 300 + 150], 220, 4);  // top of the picture: the bitmap's last rows
  EXPECT_NEAR(img.pixels[110 * 300 + 150], 40, 4);
}

TEST(Dib, JpegOfAColourBitmapToMemory) {
  dibtest::ParamOverride quality(110, 90);
  Dib d(64, 32, 24);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      d.row(y)[3 * x] = 200;     // blue
      d.row(y)[3 * x + 1] = 30;  // green
      d.row(y)[3 * x + 2] = 10;  // red
    }
  std::vector<uint8_t> mem(100000);
  int32_t length = VW_CompressDIB(d.p, MemoryName(mem.data()).c_str(), 4, 0, 0, 128, 300, nullptr, d.size());
  ASSERT_GT(length, 0);
  Record out = MakeRecord(64, 32, 24, 0);
  int32_t needed = 0;
  ASSERT_EQ(JpegDecompressMemory(mem.data(), static_cast<size_t>(length), out.get(), &needed, out.bytes.size()), 0);
  EXPECT_EQ(out.get()->resolution, 300);
  EXPECT_NEAR(out.rows()[0], 10, 8);   // red
  EXPECT_NEAR(out.rows()[2], 200, 8);  // blue
  // The caller's bitmap keeps its order on this path.
  EXPECT_EQ(d.row(0)[0], 200);
  EXPECT_EQ(VW_CompressDIB(d.p, "/dev/full", 4, 0, 0, 128, 300, nullptr, d.size()), -233);
  EXPECT_EQ(VW_CompressDIB(d.p, "/nonexistent-folder/x.jpg", 4, 0, 0, 128, 300, nullptr, d.size()), -105);
}

TEST(Dib, BmpOfABitmap) {
  TempDir dir;
  Dib d(30, 10, 8);
  std::string path = dir.File("b.bmp");
  EXPECT_EQ(VW_CompressDIB(d.p, path.c_str(), 3, 0, 0, 128, 200, nullptr, d.size()), 1078 + 10 * 32);
  EXPECT_EQ(dibtest::Identify(path, "%m %w %h"), "BMP3 30 10");
}

TEST(Dib, CodeLineCheckConditions) {
  char line[100] = "T123456789T";
  struct Case {
    int ocr, font, double_feed, model;
    const char* line;
    int dpi;
    bool runs;
  } cases[] = {
      {3, 1, 0, 610, line, 200, true},     {0, 1, 0, 610, line, 200, false},  {3, 0, 0, 610, line, 200, false},
      {3, 1, 0, 610, nullptr, 200, false}, {3, 1, 0, 610, line, 300, false},  {3, 1, 1, 610, line, 200, false},
      {3, 1, 0, 910, line, 200, false},    {3, 1, 0, 3600, line, 200, false}, {1, 1, 0, 640, line, 200, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DibCodeLineCheckApplies(c.ocr, c.font, c.double_feed, c.model, c.line, c.dpi), c.runs)
        << c.ocr << " " << c.font << " " << c.double_feed << " " << c.model << " " << c.dpi;
}

TEST(Dib, TiffHeaderBlock) {
  uint8_t b[256];
  std::memset(b, 0xAA, sizeof b);
  EXPECT_EQ(funcBuildTIFFHeader(b, 1700, 800, 12345, 200, 100), 0);
  auto u16 = [&](int at) { return b[at] | b[at + 1] << 8; };
  auto u32 = [&](int at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
  EXPECT_EQ(b[0], 'I');
  EXPECT_EQ(u16(2), 42);
  EXPECT_EQ(u32(4), 8u);
  EXPECT_EQ(u16(8), 11);
  const int tags[11] = {255, 256, 257, 259, 262, 266, 273, 279, 282, 283, 284};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(u16(10 + 12 * i), tags[i]);
  EXPECT_EQ(u32(10 + 12 * 1 + 8), 1700u);
  EXPECT_EQ(u32(10 + 12 * 7 + 8), 12345u);
  EXPECT_EQ(u32(10 + 12 * 8 + 8), 146u);
  EXPECT_EQ(u32(142), 0u);
  EXPECT_EQ(u32(146), 200u);
  EXPECT_EQ(u32(150), 1u);
  EXPECT_EQ(u32(154), 100u);
  for (int i = 162; i < 256; ++i) ASSERT_EQ(b[i], 0) << i;
}

}  // namespace
}  // namespace vexa
