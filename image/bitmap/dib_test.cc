/*
 * Tests the packed bitmap helpers in two groups: those that work on memory alone and those that go
 * through device bitmaps, palettes and the screen context. Expected sizes and offsets are written
 * out as header + colour table + rows, and pixels are compared one by one with the source.
 * Converted bitmaps are also saved as BMP files and decoded by ImageMagick, so that the system's
 * own reader does not vouch for its own writer. Tests holding a LeakCheck must declare it before
 * whatever else they create, since locals are destroyed in reverse order.
 */
#include "image/bitmap/dib.h"

#include <gtest/gtest.h>

#include <cinttypes>

#include "image/bitmap/bitmap_state.h"
#include "image/bitmap/bmp.h"
#include "image/bitmap/dib_test_util.h"
#include "image/bitmap/jpeg.h"

namespace vexa {
namespace {

using dibtest::Dib;

// Each expected size is header + colour table + 10 padded rows + 1,024 spare bytes. At 100 pixels
// a 4-bit row takes ((400 + 31) / 32) * 4 = 52 bytes, a 24-bit row 300, an 8-bit row 100 and a
// 1-bit row 16.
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
    // An exact match, so a changed spare size or row padding fails here even when the header is
    // right.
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
  // The temporary lives to the end of the full expression, so its handle is still valid and locked
  // once by its constructor when the count is read. A count of 2 would mean that CreateDIB had
  // left its own lock behind.
  EXPECT_EQ(platform::GlobalLockCount(Dib(4, 4, 8).handle), 1u);  // unlocked until the test locked it
}

// The headers are laid out by hand because CreateDIB writes neither a core header nor a
// colours-used count.
TEST(Dib, ColourTableByHeaderForm) {
  // An information header with 20 colours used at 8 bits.
  std::vector<uint8_t> info(40 + 80 + 8, 0);
  // The tenth field is colours used. With 20 entries of 4 bytes the rows start at 40 + 80 = 120,
  // not at the 1,064 that a full table of 256 would give.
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
  // Core entries have no fourth byte: 16 x 3 = 48, so the rows start at 12 + 48 = 60.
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

// The colour table stores blue, green, red while a palette entry holds red, green, blue. Each
// channel gets its own multiple of the index so that a swap shows: entry 5 must come back as red
// 15, green 10, blue 5.
TEST(Dib, PaletteOfTheColourTable) {
  Dib d(8, 2, 4);
  for (int i = 0; i < 16; ++i) {
    d.p[40 + 4 * i] = static_cast<uint8_t>(i);       // blue
    d.p[41 + 4 * i] = static_cast<uint8_t>(2 * i);   // green
    d.p[42 + 4 * i] = static_cast<uint8_t>(3 * i);   // red
  }
  // Counted after the bitmap is made, so the difference covers what DibCreatePalette itself leaves
  // allocated.
  const size_t blocks = platform::GlobalBlocksAlive();
  platform::HPALETTE pal = DibCreatePalette(d.handle);
  ASSERT_NE(pal, nullptr);
  EXPECT_EQ(platform::GlobalBlocksAlive(), blocks) << "the logical palette is freed again";
  // With no buffer and a count of 0 the call returns the number of entries in the palette.
  ASSERT_EQ(platform::GetPaletteEntries(pal, 0, 0, nullptr), 16u);
  LogicalPaletteEntry e{};
  ASSERT_EQ(platform::GetPaletteEntries(pal, 5, 1, &e), 1u);
  EXPECT_EQ(e.red, 15);
  EXPECT_EQ(e.green, 10);
  EXPECT_EQ(e.blue, 5);
  EXPECT_EQ(e.flags, 0);
  platform::DeletePalette(pal);
  Dib d24(8, 2, 24);
  EXPECT_EQ(DibCreatePalette(d24.handle), nullptr);
  EXPECT_EQ(DibCreatePalette(nullptr), nullptr);
}

// The block is laid out as 8 bytes of file header, a 2-byte entry count, 11 entries of 12 bytes up
// to byte 142, a 4-byte link to the next directory, and two 8-byte resolution fractions ending at
// 162.
TEST(Dib, TiffHeaderBlock) {
  uint8_t b[256];
  // A non-zero fill, so that the zeros expected later prove that the function clears the buffer
  // itself.
  std::memset(b, 0xAA, sizeof b);
  EXPECT_EQ(funcBuildTIFFHeader(b, 1700, 800, 12345, 200, 100), 0);
  auto u16 = [&](int at) { return b[at] | b[at + 1] << 8; };
  auto u32 = [&](int at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
  EXPECT_EQ(b[0], 'I');
  EXPECT_EQ(u16(2), 42);
  EXPECT_EQ(u32(4), 8u);
  EXPECT_EQ(u16(8), 11);
  // The tags must be in ascending order, as TIFF requires of directory entries.
  const int tags[11] = {255, 256, 257, 259, 262, 266, 273, 279, 282, 283, 284};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(u16(10 + 12 * i), tags[i]);
  // An entry's value sits 8 bytes into it, after the tag, type and count. Entry 1 starts at 22, so
  // the width is read at byte 30.
  EXPECT_EQ(u32(10 + 12 * 1 + 8), 1700u);
  EXPECT_EQ(u32(10 + 12 * 7 + 8), 12345u);
  // A fraction does not fit the 4-byte value field, so the entry holds the offset 146, where 200 /
  // 1 is stored. The vertical one, 100 / 1, follows at 154.
  EXPECT_EQ(u32(10 + 12 * 8 + 8), 146u);
  EXPECT_EQ(u32(142), 0u);
  EXPECT_EQ(u32(146), 200u);
  EXPECT_EQ(u32(150), 1u);
  EXPECT_EQ(u32(154), 100u);
  for (int i = 162; i < 256; ++i) ASSERT_EQ(b[i], 0) << i;
}


// The bitmap as a BMP file: the 14-byte file header in front of the block.
std::string SaveAsBmp(const dibtest::TempDir& dir, const std::string& name, platform::HGLOBAL dib) {
  const auto* p = static_cast<const uint8_t*>(platform::GlobalLock(dib));
  const size_t size = platform::GlobalSize(dib);
  DibInfoHeader h;
  std::memcpy(&h, p, sizeof h);
  // The table size comes from the header, so the pixel offset is right at each depth: 14 + 40 +
  // 1,024 = 1,078 for a full 8-bit table, 54 for 24 bits. The sum assumes a 40-byte information
  // header. The handle stays the caller's to free.
  const uint32_t table = DibPaletteSize(p);
  std::vector<uint8_t> file(14 + size);
  file[0] = 'B';
  file[1] = 'M';
  const uint32_t file_size = static_cast<uint32_t>(file.size());
  const uint32_t offset = 14 + 40 + table;
  std::memcpy(file.data() + 2, &file_size, 4);
  std::memcpy(file.data() + 10, &offset, 4);
  std::memcpy(file.data() + 14, p, size);
  platform::GlobalUnlock(dib);
  const std::string path = dir.File(name);
  dibtest::WriteFile(path, file);
  return path;
}

// Counts the palettes, device bitmaps, contexts and memory blocks alive and
// fails when a test leaves more behind than it found.
struct LeakCheck {
  // The counts are taken when the object is constructed; whatever exists before that is not held
  // against the test.
  size_t graphics = platform::GraphicsObjectsAlive();
  size_t blocks = platform::GlobalBlocksAlive();
  // Runs on an early return from a failed ASSERT as well, so such a failure can be followed by
  // leak failures from the cleanup that was skipped.
  ~LeakCheck() {
    EXPECT_EQ(platform::GraphicsObjectsAlive(), graphics);
    EXPECT_EQ(platform::GlobalBlocksAlive(), blocks);
  }
};

// Packs a colour as 0xRRGGBB, the form that the tests exchange with GetPixel and SetPixel.
uint32_t Colour(uint8_t r, uint8_t g, uint8_t b) { return (uint32_t{r} << 16) | (uint32_t{g} << 8) | b; }

TEST(DibDevice, DeviceBitmapTakesTheRowsAndColourTable) {
  LeakCheck leaks;
  Dib d(7, 3, 8);
  for (int i = 0; i < 256; ++i) {
    d.p[40 + 4 * i] = static_cast<uint8_t>(i / 2);     // blue
    d.p[41 + 4 * i] = static_cast<uint8_t>(255 - i);   // green
    d.p[42 + 4 * i] = static_cast<uint8_t>(i);         // red
  }
  // The indices run from 0 to 66 without a repeat, so a shifted, mirrored or flipped pixel gives a
  // wrong colour. Pixel (2, 0) of the device bitmap, for example, has index 62: red 62, green 193,
  // blue 31.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) d.row(y)[x] = static_cast<uint8_t>(30 * y + x);
  platform::HBITMAP b = DibToDeviceBitmap(d.handle, nullptr);
  ASSERT_NE(b, nullptr);
  platform::BitmapInfo bi{};
  ASSERT_TRUE(platform::GetBitmapInfo(b, &bi));
  EXPECT_EQ(bi.width, 7);
  EXPECT_EQ(bi.height, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) {
      const int i = 30 * (2 - y) + x;  // the top row is the bitmap's last
      ASSERT_EQ(platform::GetPixel(b, x, y), Colour(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                                    static_cast<uint8_t>(i / 2)))
          << x << "," << y;
    }
  platform::DeleteBitmap(b);
  // The rows are unchanged; the compression field alone must be enough for a refusal.
  d.header()->compression = 1;
  EXPECT_EQ(DibToDeviceBitmap(d.handle, nullptr), nullptr);
}

TEST(DibDevice, BitmapOfADeviceBitmapIsReadByImageMagick) {
  LeakCheck leaks;
  dibtest::TempDir dir;
  // The bits of the new bitmap by the device bitmap's planes and bits.
  struct Depth {
    uint16_t planes, bits, made;
  } depths[] = {{1, 1, 1}, {2, 2, 4}, {1, 8, 8}, {1, 16, 24}, {1, 24, 24}, {1, 32, 24}};
  for (const Depth& depth : depths) {
    SCOPED_TRACE(testing::Message() << depth.planes << " x " << depth.bits);
    platform::HBITMAP b = platform::CreateBitmap(13, 5, depth.planes, depth.bits);
    ASSERT_NE(b, nullptr);
    // The largest values, 19 x 12 = 228 and 50 x 4 = 200, stay within a byte.
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 13; ++x)
        platform::SetPixel(b, x, y, Colour(static_cast<uint8_t>(19 * x), static_cast<uint8_t>(50 * y), 77));
    platform::HGLOBAL dib = DeviceBitmapToDib(b, nullptr);
    ASSERT_NE(dib, nullptr);
    const void* p = platform::GlobalLock(dib);
    EXPECT_EQ(DibBitCount(p), depth.made);
    EXPECT_EQ(DibWidth(p), 13);
    EXPECT_EQ(DibHeight(p), 5);
    DibGeometry g;
    EXPECT_TRUE(DibReadGeometry(p, platform::GlobalSize(dib), &g));
    platform::GlobalUnlock(dib);
    // Lower depths map these colours to the default palette, so exact equality can be asked at 24
    // bits alone. The comparison is with what GetPixel reads back, not with the colours set,
    // because a 16-bit device bitmap may have rounded them.
    if (depth.made == 24) {
      const dibtest::Netpbm img = dibtest::DecodeWithMagick(SaveAsBmp(dir, "d.bmp", dib), false);
      // Catches a failed decode too: ParseNetpbm then returns an empty image, and the loop below
      // would read past its end.
      ASSERT_EQ(img.pixels.size(), size_t{13 * 5 * 3});
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) {
          const uint8_t* px = img.pixels.data() + 3 * (13 * y + x);
          ASSERT_EQ(Colour(px[0], px[1], px[2]), platform::GetPixel(b, x, y)) << x << "," << y;
        }
    }
    platform::GlobalFree(dib);
    platform::DeleteBitmap(b);
  }
}

// No LeakCheck here, because SystemPaletteCopy leaves a palette in the folder's state that
// outlives the test.
TEST(DibDevice, SystemPaletteCopyHoldsTheRealisedColours) {
  // A colour table of colours that no test realises elsewhere.
  Dib d(4, 1, 4);
  for (int i = 0; i < 16; ++i) {
    d.p[40 + 4 * i] = 0x5A;
    d.p[41 + 4 * i] = static_cast<uint8_t>(0x80 + i);
    d.p[42 + 4 * i] = 0x3C;
  }
  platform::HPALETTE palette = DibCreatePalette(d.handle);
  platform::HBITMAP b = DibToDeviceBitmap(d.handle, palette);  // realises the palette
  ASSERT_NE(b, nullptr);
  platform::DeleteBitmap(b);
  platform::HDC dc = platform::GetScreenDC();
  const int32_t size = DevicePaletteSize(dc);
  platform::ReleaseDC(dc);
  EXPECT_EQ(size, 256);

  platform::HPALETTE copy = SystemPaletteCopy();
  ASSERT_NE(copy, nullptr);
  std::vector<LogicalPaletteEntry> entries(256);
  ASSERT_EQ(platform::GetPaletteEntries(copy, 0, 256, entries.data()), static_cast<uint32_t>(size));
  EXPECT_EQ(Colour(entries[0].red, entries[0].green, entries[0].blue), 0x000000u);
  EXPECT_EQ(Colour(entries[255].red, entries[255].green, entries[255].blue), 0xFFFFFFu);
  // The colours are searched for, not expected at fixed positions, since the system chooses the
  // slots in which it realises them.
  for (int i = 0; i < 16; ++i) {
    const uint32_t want = Colour(0x3C, static_cast<uint8_t>(0x80 + i), 0x5A);
    bool found = false;
    for (const auto& e : entries) found = found || Colour(e.red, e.green, e.blue) == want;
    EXPECT_TRUE(found) << "colour " << i;
  }
  // The folder keeps a palette of its own with the same entries.
  platform::HPALETTE kept = GetBitmapState().system_palette;
  ASSERT_NE(kept, nullptr);
  EXPECT_NE(kept, copy);
  std::vector<LogicalPaletteEntry> kept_entries(256);
  ASSERT_EQ(platform::GetPaletteEntries(kept, 0, 256, kept_entries.data()), 256u);
  EXPECT_EQ(std::memcmp(kept_entries.data(), entries.data(), 256 * 4), 0);
  // The second call makes two palettes and deletes the one kept before, so the net growth is one:
  // the copy returned to the caller.
  const size_t alive = platform::GraphicsObjectsAlive();
  platform::HPALETTE again = SystemPaletteCopy();
  EXPECT_EQ(platform::GraphicsObjectsAlive(), alive + 1) << "the kept copy is replaced, not added";
  // The three palettes that belong to the test are deleted. The kept one must not be, as the
  // folder's state still refers to it.
  platform::DeletePalette(again);
  platform::DeletePalette(copy);
  platform::DeletePalette(palette);
}

// A device bitmap in two palette colours with runs and lone pixels, and
// the palette: black, white, red, green, blue, then grays.
struct PaletteScene {
  platform::HBITMAP bitmap = nullptr;
  platform::HPALETTE palette = nullptr;
  PaletteScene() {
    // A 4-byte header (version and entry count) followed by 16 entries of 4 bytes, the layout that
    // CreatePalette reads.
    std::vector<uint8_t> lp(4 + 4 * 16);
    LogicalPaletteHeader h{platform::kLogicalPaletteVersion, 16};
    std::memcpy(lp.data(), &h, 4);
    const uint32_t first[5] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF};
    for (int i = 0; i < 16; ++i) {
      // The cast wraps from entry 13 on: 20 x 15 = 300 becomes 44. The 16 colours still all
      // differ, so a pixel's colour identifies its index.
      const uint32_t c = i < 5 ? first[i] : Colour(static_cast<uint8_t>(20 * i), static_cast<uint8_t>(20 * i),
                                                   static_cast<uint8_t>(20 * i));
      const LogicalPaletteEntry e{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c), 0};
      std::memcpy(lp.data() + 4 + 4 * i, &e, 4);
    }
    palette = platform::CreatePalette(lp.data());
    bitmap = platform::CreateBitmap(37, 9, 1, 24);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 37; ++x) {
        // Each row has a run of 10, three changing pixels, a run of 17 and seven pixels whose
        // index moves by 7 (mod 16) and so never repeats its neighbour. This gives run-length
        // coding both runs and literal pixels. Every colour is in the palette, so conversions to 4
        // and 8 bits can be exact.
        const int i = x < 10 ? 2 : x < 13 ? (x + y) % 16 : x < 30 ? 1 + (y % 4) : (x * 7 + y) % 16;
        const uint32_t c = i < 5 ? first[i] : Colour(static_cast<uint8_t>(20 * i), static_cast<uint8_t>(20 * i),
                                                     static_cast<uint8_t>(20 * i));
        platform::SetPixel(bitmap, x, y, c);
      }
  }
  ~PaletteScene() {
    platform::DeleteBitmap(bitmap);
    platform::DeletePalette(palette);
  }
};

TEST(DibDevice, AllocDibForBitmapIsSizedByTheDriversImageSize) {
  LeakCheck leaks;
  PaletteScene scene;
  struct Case {
    uint16_t bits;
    uint32_t compression;
    uint32_t table;
  } cases[] = {{8, 0, 1024}, {4, 0, 64}, {24, 0, 0}, {1, 0, 8}, {8, 1, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, compression " << c.compression);
    // Width and height are left at 0 in the request; the 37 and 9 expected below must come from
    // the device bitmap.
    DibInfoHeader h{40, 0, 0, 1, c.bits, c.compression, 0, 0, 0, 0, 0};
    platform::HGLOBAL block = AllocDibForBitmap(&h, scene.bitmap);
    ASSERT_NE(block, nullptr);
    DibInfoHeader filled;
    std::memcpy(&filled, platform::GlobalLock(block), sizeof filled);
    platform::GlobalUnlock(block);
    EXPECT_EQ(filled.width, 37);
    EXPECT_EQ(filled.height, 9);
    // An uncompressed size follows from the stride: at 4 bits, 20 x 9 = 180 bytes, for a block of
    // 40 + 64 + 180 = 284. A coded size depends on the pixels, so there it is just required to be
    // above 0.
    if (c.compression == 0) {
      EXPECT_EQ(filled.image_size, DibStride(37, c.bits) * 9);
    }
    EXPECT_GT(filled.image_size, 0u);
    EXPECT_EQ(platform::GlobalSize(block), 40 + c.table + filled.image_size);
    platform::GlobalFree(block);
  }
  DibInfoHeader refused{40, 0, 0, 1, 24, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(AllocDibForBitmap(&refused, scene.bitmap), nullptr);
}

TEST(DibDevice, ConvertedFormatsAreReadByImageMagick) {
  LeakCheck leaks;
  dibtest::TempDir dir;
  PaletteScene scene;
  // The last field is the depth expected in the result, which differs from the request where bits
  // 0 lets the compression choose it.
  struct Case {
    uint16_t bits;
    uint32_t compression;
    uint16_t made;
  } cases[] = {{0, 1, 8}, {0, 2, 4}, {8, 0, 8}, {4, 0, 4}, {24, 0, 24}, {8, 1, 8}, {4, 2, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, compression " << c.compression);
    platform::HGLOBAL dib = ConvertBitmapFormat(scene.bitmap, c.bits, c.compression, scene.palette);
    ASSERT_NE(dib, nullptr);
    DibInfoHeader h;
    std::memcpy(&h, platform::GlobalLock(dib), sizeof h);
    platform::GlobalUnlock(dib);
    EXPECT_EQ(h.bits, c.made);
    EXPECT_EQ(h.compression, c.compression);
    // Uncompressed, the image would take 40 x 9 = 360 bytes at 8 bits and 180 at 4; the coded one
    // must be shorter.
    if (c.compression != 0) {
      EXPECT_LT(h.image_size, DibStride(37, c.made) * 9) << "the runs are coded";
    }
    // Unlike a block from CreateDIB, this one has no spare bytes after the image. The lock taken
    // inside the expression is given back on the next line.
    EXPECT_EQ(platform::GlobalSize(dib), 40 + DibPaletteSize(platform::GlobalLock(dib)) + h.image_size);
    platform::GlobalUnlock(dib);
    const dibtest::Netpbm img = dibtest::DecodeWithMagick(SaveAsBmp(dir, "c.bmp", dib), false);
    platform::GlobalFree(dib);
    ASSERT_EQ(img.pixels.size(), size_t{37 * 9 * 3});
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 37; ++x) {
        const uint8_t* px = img.pixels.data() + 3 * (37 * y + x);
        ASSERT_EQ(Colour(px[0], px[1], px[2]), platform::GetPixel(scene.bitmap, x, y)) << x << "," << y;
      }
  }
  // These cover bits 0 with no compression to imply a depth, a coding that belongs to another
  // depth, and an unsupported depth or compression. LeakCheck also shows that a refusal leaves
  // nothing allocated.
  struct Refused {
    uint16_t bits;
    uint32_t compression;
  } refused[] = {{0, 0}, {24, 1}, {1, 1}, {8, 2}, {4, 1}, {16, 0}, {0, 3}};
  for (const Refused& r : refused)
    EXPECT_EQ(ConvertBitmapFormat(scene.bitmap, r.bits, r.compression, scene.palette), nullptr)
        << r.bits << " bits, compression " << r.compression;
}

TEST(DibDevice, ConvertDibFormatGoesThroughTheBitmapsOwnPalette) {
  LeakCheck leaks;
  dibtest::TempDir dir;
  Dib d(50, 6, 8);
  d.GrayPalette();
  // The first 20 pixels of a row share one value, giving runs to code, and the rest climb by 5.
  // The highest value is 49 x 5 + 5 = 250, so the mask cuts nothing off.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 50; ++x) d.row(y)[x] = static_cast<uint8_t>(x < 20 ? 40 * y : (x * 5 + y) & 0xFF);
  // Bits 0: the bitmap's own 8 bits, here run-length coded.
  platform::HGLOBAL coded = ConvertDibFormat(d.handle, 0, 1);
  ASSERT_NE(coded, nullptr);
  DibInfoHeader h;
  std::memcpy(&h, platform::GlobalLock(coded), sizeof h);
  platform::GlobalUnlock(coded);
  EXPECT_EQ(h.bits, 8);
  EXPECT_EQ(h.compression, 1u);
  const dibtest::Netpbm img = dibtest::DecodeWithMagick(SaveAsBmp(dir, "g.bmp", coded), false);
  platform::GlobalFree(coded);
  ASSERT_EQ(img.pixels.size(), size_t{50 * 6 * 3});
  // With a gray ramp the index equals the gray level, so comparing the first of the three channels
  // is enough. Decoded rows run from the top and the bitmap's from the bottom, hence 5 - y.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 50; ++x)
      ASSERT_EQ(img.pixels[3 * (50 * y + x)], d.row(5 - y)[x]) << x << "," << y;
  // Here bits 0 means the bitmap's own 8, which does not go with compression 2.
  // ConvertBitmapFormat accepts the same pair, reading it as 4 bits.
  EXPECT_EQ(ConvertDibFormat(d.handle, 0, 2), nullptr) << "8 bits are not coded as 4";
  EXPECT_EQ(ConvertDibFormat(d.handle, 16, 0), nullptr);
}

}  // namespace
}  // namespace vexa
