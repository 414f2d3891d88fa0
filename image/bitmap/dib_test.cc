#include "image/bitmap/dib.h"

#include <gtest/gtest.h>

#include <cinttypes>

#include "image/bitmap/bmp.h"
#include "image/bitmap/dib_test_util.h"
#include "image/bitmap/jpeg.h"

namespace vexa {
namespace {

using dibtest::Dib;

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
