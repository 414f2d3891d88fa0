/*
 * Checks the palette, bitmap and conversion services against hand-worked bytes. The system palette
 * and the object count last for the whole process, so the first test compares with a starting
 * count and searches for its colours instead of expecting fixed places. The other two carry known
 * pixels through GetDIBits and CreateDIBitmap, covering row order, padding, nearest colours and
 * refused formats.
 */
#include "platform/device_bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vexa::platform {
namespace {

std::vector<uint8_t> Logical(const std::vector<PaletteEntry>& entries) {
  std::vector<uint8_t> lp(4 + 4 * entries.size());
  LogicalPaletteHeader h{kLogicalPaletteVersion, static_cast<uint16_t>(entries.size())};
  std::memcpy(lp.data(), &h, 4);
  std::memcpy(lp.data() + 4, entries.data(), 4 * entries.size());
  return lp;
}

uint32_t Rgb(const PaletteEntry& e) { return (uint32_t{e.red} << 16) | (uint32_t{e.green} << 8) | e.blue; }

TEST(DeviceBitmap, RealisingPlacesTheMissingColoursOnce) {
  const size_t alive = GraphicsObjectsAlive();
  // Two colours new to the system palette, one of them twice, and white,
  // which is a static colour.
  std::vector<uint8_t> lp = Logical({{3, 1, 4, 0}, {255, 255, 255, 0}, {1, 5, 9, 0}, {3, 1, 4, 0}});
  HPALETTE palette = CreatePalette(lp.data());
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 4u);
  HDC dc = GetScreenDC();
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(SelectPalette(dc, palette), DefaultPalette());
  // White is static and the second {3, 1, 4} finds the first already placed, so two of the four
  // entries are new.
  EXPECT_EQ(RealizePalette(dc), 2u);
  EXPECT_EQ(RealizePalette(dc), 0u) << "the colours are there now";
  std::vector<PaletteEntry> system(256);
  ASSERT_EQ(GetSystemPaletteEntries(dc, 0, 256, system.data()), 256u);
  EXPECT_EQ(Rgb(system[0]), 0x000000u);
  EXPECT_EQ(Rgb(system[255]), 0xFFFFFFu);
  int first = -1;
  // Any realising done earlier in the process would move the position, so it is searched for among
  // the free entries.
  for (int i = 10; i < 246; ++i)
    if (Rgb(system[i]) == 0x030104) first = i;
  ASSERT_GE(first, 10);
  EXPECT_EQ(Rgb(system[first + 1]), 0x010509u) << "placed in order";
  // Restoring the default comes before DeletePalette, as dc would otherwise be left pointing at a
  // deleted palette.
  EXPECT_EQ(SelectPalette(dc, DefaultPalette()), palette);
  ReleaseDC(dc);
  DeletePalette(palette);
  DeletePalette(DefaultPalette());  // the stock palette stays
  EXPECT_EQ(GetPaletteEntries(DefaultPalette(), 0, 0, nullptr), 20u);
  EXPECT_EQ(GraphicsObjectsAlive(), alive);
}

TEST(DeviceBitmap, RowsComeOutInTheRequestedFormat) {
  HBITMAP b = CreateBitmap(5, 2, 1, 24);
  ASSERT_NE(b, nullptr);
  const uint32_t top[5] = {0x000000, 0x101010, 0xF0F0F0, 0xFF0000, 0x0000FF};
  for (int x = 0; x < 5; ++x) SetPixel(b, x, 0, top[x]);
  std::vector<uint8_t> lp = Logical({{0, 0, 0, 0}, {255, 255, 255, 0}, {255, 0, 0, 0}, {0, 0, 255, 0}});
  HPALETTE palette = CreatePalette(lp.data());
  HDC dc = GetScreenDC();
  SelectPalette(dc, palette);
  // Room for 256 entries of 4 bytes; the 0xEE filler makes bytes that were never written stand
  // out.
  std::vector<uint8_t> info(40 + 1024, 0xEE);
  DibInfoHeader h{};
  h.size = 40;
  std::memcpy(info.data(), &h, 40);
  // Bit count 0: the bitmap's own format.
  EXPECT_EQ(GetDIBits(dc, b, 0, 2, nullptr, info.data()), 2u);
  std::memcpy(&h, info.data(), 40);
  EXPECT_EQ(h.width, 5);
  EXPECT_EQ(h.height, 2);
  EXPECT_EQ(h.bits, 24);
  EXPECT_EQ(h.image_size, 2u * 16u);

  h.bits = 8;
  h.compression = 0;
  std::memcpy(info.data(), &h, 40);
  std::vector<uint8_t> rows(16, 0xEE);
  EXPECT_EQ(GetDIBits(dc, b, 0, 2, rows.data(), info.data()), 2u);
  std::memcpy(&h, info.data(), 40);
  EXPECT_EQ(h.image_size, 16u);
  // Bottom row first: the black second row, then the top row's nearest
  // palette colours; the row is padded with 0.
  EXPECT_EQ(std::vector<uint8_t>(rows.begin(), rows.begin() + 8), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0}));
  // 0x101010 lies 3 * 16 * 16 = 768 from black and so takes index 0; 0xF0F0F0 lies 3 * 15 * 15 =
  // 675 from white and takes 1.
  EXPECT_EQ(std::vector<uint8_t>(rows.begin() + 8, rows.end()), (std::vector<uint8_t>{0, 0, 1, 2, 3, 0, 0, 0}));
  // The table holds the palette, then black.
  EXPECT_EQ(info[40 + 4 * 2 + 2], 255);  // entry 2 red
  EXPECT_EQ(info[40 + 4 * 3 + 0], 255);  // entry 3 blue
  // Entry 4 is past the palette's four colours, so 0 here shows the filler was overwritten with
  // black.
  EXPECT_EQ(info[40 + 4 * 4 + 0], 0);

  // Run-length codes paired with the wrong depth, then depths that are not written at all.
  struct Request {
    uint16_t bits;
    uint32_t compression;
  } refused[] = {{24, 1}, {1, 1}, {4, 1}, {8, 2}, {16, 0}, {32, 0}, {2, 0}};
  for (const Request& r : refused) {
    SCOPED_TRACE(testing::Message() << r.bits << " bits, compression " << r.compression);
    h.bits = r.bits;
    h.compression = r.compression;
    std::memcpy(info.data(), &h, 40);
    EXPECT_EQ(GetDIBits(dc, b, 0, 2, rows.data(), info.data()), 0u);
  }
  ReleaseDC(dc);
  DeletePalette(palette);
  DeleteBitmap(b);
}

TEST(DeviceBitmap, MadeFromTheColoursOfADeviceIndependentBitmap) {
  // A 4-bit bitmap of 3 x 2 with a colour table of 2 entries: index 2 lies
  // beyond it and reads black.
  std::vector<uint8_t> dib(40 + 8 + 2 * 4, 0);
  DibInfoHeader h{40, 3, 2, 1, 4, 0, 0, 0, 0, 2, 0};
  std::memcpy(dib.data(), &h, 40);
  const uint8_t table[8] = {0x30, 0x20, 0x10, 0, 0xFF, 0xFF, 0xFF, 0};  // blue, green, red
  std::memcpy(dib.data() + 40, table, 8);
  dib[48] = 0x01;  // bottom row: 0, 1, 0
  dib[49] = 0x00;
  dib[52] = 0x12;  // top row: 1, 2, 0
  HDC dc = GetScreenDC();
  HBITMAP b = CreateDIBitmap(dc, dib.data(), dib.data() + 48);
  ASSERT_NE(b, nullptr);
  BitmapInfo bi{};
  ASSERT_TRUE(GetBitmapInfo(b, &bi));
  EXPECT_EQ(bi.width, 3);
  EXPECT_EQ(bi.height, 2);
  EXPECT_EQ(bi.planes, 1);
  EXPECT_EQ(bi.bits_per_pixel, GetDeviceCaps(dc, DeviceCap::kBitsPerPixel));
  EXPECT_EQ(GetPixel(b, 0, 0), 0xFFFFFFu);
  EXPECT_EQ(GetPixel(b, 1, 0), 0x000000u);
  // y = 1 is the bottom row, whose index 0 has the table bytes 0x30, 0x20, 0x10, that is 0x102030.
  EXPECT_EQ(GetPixel(b, 0, 1), 0x102030u);
  EXPECT_EQ(GetPixel(b, 1, 1), 0xFFFFFFu);
  DeleteBitmap(b);
  // GetDIBits can write this form at 4 bits, but CreateDIBitmap takes only compression 0.
  h.compression = 2;
  std::memcpy(dib.data(), &h, 40);
  EXPECT_EQ(CreateDIBitmap(dc, dib.data(), dib.data() + 48), nullptr) << "coded rows are not read";
  ReleaseDC(dc);
}

}  // namespace
}  // namespace vexa::platform
