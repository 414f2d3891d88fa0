/*
 * Gtest cases that push small images through the BMP and JPEG writers and readers and check file
 * bytes, pixels and return codes. Records, device bitmaps or hand-set bytes are written to a
 * temporary file, a descriptor or plain memory, then go back through the probe, the identification
 * and the decoder. ImageMagick serves as the outside judge, so its command line tools must be
 * installed. A record keeps 8 bytes ahead of its rows, which run top-down in red, green, blue
 * order, while BMP rows run bottom-up in blue, green, red order and are padded to four bytes.
 */
#include "image/bitmap/bmp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>

#include "image/bitmap/dib.h"
#include "image/bitmap/dib_test_util.h"
#include "image/bitmap/jpeg.h"
#include "image/codec/bilevel_decoder.h"

namespace vexa {
namespace {

using dibtest::MakeColour;
using dibtest::MakeGray;
using dibtest::MakeRecord;
using dibtest::Record;
using dibtest::TempDir;

// Reads four bytes, low byte first, without a bounds check, so callers make sure that at + 3 lies
// inside the vector. Each byte is widened before its shift, which keeps the top byte out of a sign
// bit.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// Builds the memory form of a file name: "MD:" and the buffer's address in decimal. The name
// carries no length, so the caller's buffer must be large enough and must outlive the call that
// receives it.
std::string MemoryName(const void* p) {
  char name[64];
  std::snprintf(name, sizeof name, "MD:%" PRIuPTR, reinterpret_cast<uintptr_t>(p));
  return name;
}

// 120 dpi is 4724.4 pixels per metre and is stored as 4724; that is 119.99 dpi and reads back as
// 119. 200 and 300 survive the round trip, and a stored 0 reads back as 200.
TEST(Bmp, ResolutionTravelsAsPixelsPerMetre) {
  TempDir dir;
  struct Case {
    int dpi;
    uint32_t ppm;
    int read_back;
  } cases[] = {{200, 7874, 200}, {300, 11811, 300}, {120, 4724, 119}, {0, 0, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    Record r = MakeGray(33, 7, c.dpi);
    std::string path = dir.File("r.bmp");
    ASSERT_EQ(funcCompressImageBMP(path.c_str(), r.get(), 0), 1);
    std::vector<uint8_t> file = dibtest::ReadFile(path);
    // 54 bytes are the 14-byte file header and the 40-byte info header, so the reads at 38 and 42
    // below stay inside the file.
    ASSERT_GE(file.size(), 54u);
    EXPECT_EQ(Le32(file, 38), c.ppm);
    EXPECT_EQ(Le32(file, 42), c.ppm);
    // The record starts with resolution 0, so the value checked below has to come from the file.
    Record out = MakeRecord(33, 7, 24, 0);
    int32_t needed = 0;
    ASSERT_EQ(DecompressColorImage(file.data(), file.size(), out.get(), &needed, out.bytes.size()), 0);
    EXPECT_EQ(out.get()->resolution, c.read_back);
    // The 8-bit file decodes to three bytes per pixel: 33 * 7 * 3 = 693, and 8 for the record
    // header gives 701.
    EXPECT_EQ(needed, 33 * 7 * 3 + 8);
  }
}

// Width 37 makes row padding matter at each depth: 5, 19, 37 and 111 bytes per row become 8, 20,
// 40 and 112 in the file. It also leaves partly used last bytes at 1 and 4 bits.
TEST(Bmp, RecordFilesOpenInImageMagickWithTheirPixels) {
  TempDir dir;
  struct Case {
    int bits;
  } cases[] = {{1}, {4}, {8}, {24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const int w = 37, h = 11;
    Record r = MakeRecord(w, h, c.bits, 200);
    // Known pixels: the 8-bit level each pixel should show.
    std::vector<uint8_t> expected(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* e = &expected[3 * (y * w + x)];
        int v = (x * 7 + y * 13) % 256;
        switch (c.bits) {
          case 1:
            // A set bit is black in a 1-bit record, and the leftmost pixel is the high bit. The OR
            // needs rows that start out zeroed.
            if ((x + y) % 3 == 0) r.rows()[y * ((w + 7) / 8) + x / 8] |= uint8_t(0x80 >> (x % 8));
            e[0] = e[1] = e[2] = (x + y) % 3 == 0 ? 0 : 255;
            break;
          case 4:
            v %= 16;
            // Even columns take the high half of the byte and odd columns the low half.
            r.rows()[y * ((w + 1) / 2) + x / 2] |= uint8_t(x % 2 ? v : v << 4);
            // 17 * v spreads the 16 levels over the full byte: 0 stays 0 and 15 becomes 255.
            e[0] = e[1] = e[2] = uint8_t(17 * v);
            break;
          case 8:
            r.rows()[y * w + x] = uint8_t(v);
            e[0] = e[1] = e[2] = uint8_t(v);
            break;
          default:
            for (int k = 0; k < 3; ++k) r.rows()[3 * (y * w + x) + k] = e[k] = uint8_t((v + 80 * k) % 256);
        }
      }
    std::string path = dir.File("r" + std::to_string(c.bits) + ".bmp");
    ASSERT_EQ(funcCompressImageBMP(path.c_str(), r.get(), 0), 1);
    EXPECT_EQ(dibtest::Identify(path, "%m %w %h"), "BMP3 37 11");
    // Offset 28 holds the low byte of the bit count, so this shows the depth was kept and not
    // widened to 24.
    EXPECT_EQ(dibtest::ReadFile(path)[28], c.bits);
    // ImageMagick reports BMP resolution per centimetre: 7874 per metre.
    EXPECT_NEAR(std::stod(dibtest::Identify(path, "%x")), 78.74, 0.001);
    // With false the decoded image has three bytes per pixel, which is the layout of expected.
    dibtest::Netpbm img = dibtest::DecodeWithMagick(path, false);
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.height, h);
    EXPECT_EQ(img.pixels, expected);
    // Our own reader gives the same pixels.
    std::vector<uint8_t> file = dibtest::ReadFile(path);
    Record out = MakeRecord(w, h, 24, 0);
    int32_t needed = 0;
    ASSERT_EQ(DecompressColorImage(file.data(), file.size(), out.get(), &needed, out.bytes.size()), 0);
    EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin() + 8, out.bytes.end()), expected);
  }
}

// The opposite direction: files made by ImageMagick must decode to the pixels ImageMagick itself
// sees. The probe reports 24 bits for each source depth, because that is what the decoder
// delivers, while the identification tells the file's own depth.
TEST(Bmp, ImageMagickFilesReadToTheSamePixels) {
  TempDir dir;
  struct Case {
    const char* options;
    int bits;
  } cases[] = {
      {"-size 45x17 pattern:checkerboard -monochrome -type bilevel", 1},
      {"-size 45x17 gradient:red-blue -colors 12 -type palette", 4},
      {"-size 45x17 gradient:red-blue -colors 200 -type palette", 8},
      {"-size 45x17 plasma:fractal -seed 4 -type truecolor", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::string path = dir.File("m.bmp");
    // The BMP3 prefix fixes the header version, and compression is turned off because the readers
    // refuse run-length data. The single quotes protect the path from the shell.
    dibtest::Run(std::string("convert ") + c.options + " -compress none 'BMP3:" + path + "'");
    std::vector<uint8_t> file = dibtest::ReadFile(path);
    ASSERT_GE(file.size(), 54u);
    // Without this check, another choice of depth by ImageMagick would leave the intended depth
    // untested.
    ASSERT_EQ(file[28], c.bits) << "ImageMagick wrote another depth";
    // The -7 is a marker: the probe leaves the resolution argument alone for a BMP, and the check
    // below relies on that.
    int32_t w = 0, h = 0, bits = 0, needed = 0, res = -7;
    ASSERT_EQ(GetMemImageInfo(file.data(), file.size(), &w, &h, &bits, &needed, &res), 0);
    EXPECT_EQ(w, 45);
    EXPECT_EQ(h, 17);
    EXPECT_EQ(bits, 24);
    EXPECT_EQ(needed, 45 * 17 * 3 + 8);
    EXPECT_EQ(res, -7);
    Record out = MakeRecord(45, 17, 24, 0);
    ASSERT_EQ(DecompressColorImage(file.data(), file.size(), out.get(), &needed, out.bytes.size()), 0);
    dibtest::Netpbm ref = dibtest::DecodeWithMagick(path, false);
    ASSERT_EQ(ref.pixels.size(), size_t{45 * 17 * 3});
    EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin() + 8, out.bytes.end()), ref.pixels);
    ImageIdentity id{};
    ASSERT_EQ(IdentifyImageData(file.data(), file.size(), &id), 0);
    EXPECT_EQ(id.format, c.bits == 1 ? kFormatBmp1 : c.bits == 4 ? kFormatBmp4 : c.bits == 8 ? kFormatBmp8 : kFormatBmp24);
  }
}

// Makes a complete 10 x 4 8-bit BMP in memory, used as the sound starting point of several tests.
// The size field at offset 2 cuts the 2000-byte buffer down to the 1126 bytes of the image.
std::vector<uint8_t> SmallBmp() {
  Record r = MakeGray(10, 4, 200);
  std::vector<uint8_t> mem(2000, 0);
  // EXPECT is needed here, since the ASSERT macros return without a value and do not compile in a
  // function that returns a vector.
  EXPECT_EQ(ImageToMemory(MemoryName(mem.data()).c_str(), r.get(), 3, 0), 0);
  mem.resize(Le32(mem, 2));
  return mem;
}

// Each case damages one thing in a good file, and both the probe and the decoder must answer -104.
// Height 5, for example, needs 1078 + 5 * 12 = 1138 bytes where only 1126 exist.
TEST(Bmp, HeadersThatDoNotFitTheirDataAreRefused) {
  std::vector<uint8_t> good = SmallBmp();
  ASSERT_EQ(good.size(), 1078u + 4 * 12);
  struct Case {
    const char* what;
    // Offset of the patched field; 0 leaves the bytes as they are.
    size_t at;
    uint32_t value;
    size_t cut;  // bytes kept, 0: all
  } cases[] = {
      {"rows cut short", 0, 0, 1078 + 4 * 12 - 1},
      {"header cut short", 0, 0, 40},
      {"pixel offset past the end", 10, 5000, 0},
      {"pixels inside the header", 10, 40, 0},
      {"height beyond the data", 22, 5, 0},
      {"negative height (top-down)", 22, 0xFFFFFFFC, 0},
      {"zero width", 18, 0, 0},
      {"huge sizes", 18, 0x7FFFFFFF, 0},
      {"huge height", 22, 0x40000000, 0},
      {"sixteen bits", 28, 16, 0},
      {"run-length compressed", 30, 1, 0},
      {"info header size past the end", 14, 0xFFFFFFF0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    if (c.cut) bad.resize(c.cut);
    if (c.at) {
      // Writes the value low byte first, as BMP stores it.
      for (int i = 0; i < 4; ++i) bad[c.at + i] = uint8_t(c.value >> (8 * i));
      // The bit count is only two bytes wide, so the four-byte patch reaches into the compression
      // field at 30; it is held at zero to leave the depth as the sole fault.
      if (c.at == 28) bad[30] = bad[31] = 0;
    }
    int32_t w, h, bits, needed, res;
    EXPECT_EQ(GetMemImageInfo(bad.data(), bad.size(), &w, &h, &bits, &needed, &res), -104);
    Record out = MakeRecord(10, 4, 24, 0);
    EXPECT_EQ(DecompressColorImage(bad.data(), bad.size(), out.get(), &needed, out.bytes.size()), -104);
  }
  // A sound file with too little room gets a code of its own: four rows need 4 * 30 + 8 = 128
  // bytes and this record has 98.
  Record small = MakeRecord(10, 3, 24, 0);
  int32_t needed = 0;
  EXPECT_EQ(DecompressColorImage(good.data(), good.size(), small.get(), &needed, small.bytes.size()), -624);
}

TEST(Bmp, ShortPaletteServesTheEntriesItHas) {
  // An 8-bit BMP that keeps 3 palette entries between its headers and its
  // pixels: index 2 is red, index 7 lies beyond the palette and reads black.
  std::vector<uint8_t> bmp(54 + 12 + 4, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  // The pixels start right after three palette entries of four bytes, at 66.
  bmp[10] = 54 + 12;
  bmp[14] = 40;
  bmp[18] = 2;  // 2 x 1 pixels
  bmp[22] = 1;
  bmp[26] = 1;
  bmp[28] = 8;
  // The count of colours used; with 0 here an 8-bit file would mean a full table of 256.
  bmp[46] = 3;
  // Palette entries are stored as blue, green, red and a spare byte, hence the + 2 for red.
  bmp[54 + 8 + 2] = 255;  // entry 2: red
  // The row is two index bytes and two bytes of padding.
  bmp[66] = 2;
  bmp[67] = 7;
  Record out = MakeRecord(2, 1, 24, 0);
  int32_t needed = 0;
  ASSERT_EQ(DecompressColorImage(bmp.data(), bmp.size(), out.get(), &needed, out.bytes.size()), 0);
  const uint8_t want[6] = {255, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out.rows(), want, 6), 0);
}

// Identification is more lenient than the probe: a 16-bit BMP still returns 0 with its width and
// height, and only the format keeps the caller's value. Data of another kind returns -1.
TEST(Bmp, IdentifyLeavesTheFormatOfOtherDepths) {
  std::vector<uint8_t> bmp = SmallBmp();
  bmp[28] = 16;
  ImageIdentity id{};
  id.format = 77;
  EXPECT_EQ(IdentifyImageData(bmp.data(), bmp.size(), &id), 0);
  EXPECT_EQ(id.width, 10);
  EXPECT_EQ(id.height, 4);
  EXPECT_EQ(id.format, 77);
  std::vector<uint8_t> junk = {'G', 'I', 'F', '8'};
  EXPECT_EQ(IdentifyImageData(junk.data(), junk.size(), &id), -1);
}

TEST(Bmp, IdentifyReadsOpenFiles) {
  TempDir dir;
  Record r = MakeGray(50, 20, 300);
  std::string path = dir.File("i.jpg");
  // The descriptor is opened for reading too, because the same one is handed to the identification
  // after the write, with no rewind in between.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(WriteImageToFile(fd, 4, r.get()), 0);
  ImageIdentity id{};
  EXPECT_EQ(IdentifyImageFile(fd, &id), 0);
  ::close(fd);
  EXPECT_EQ(id.format, kFormatJpegGray);
  EXPECT_EQ(id.width, 50);
  EXPECT_EQ(id.x_resolution, 300);
  EXPECT_EQ(id.y_resolution, 300);
}

// IdentifyImage takes its input from the descriptor, or, when that is -1, from the address and
// length in the decoder itself. On failure the mode keeps its earlier value, which the 5 below
// makes visible.
TEST(Bmp, IdentifyFillsTheDecoder) {
  TempDir dir;
  Record r = MakeGray(50, 20, 240);
  std::string path = dir.File("i.jpg");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(WriteImageToFile(fd, 4, r.get()), 0);
  BilevelDecoder decoder{};
  EXPECT_EQ(IdentifyImage(fd, &decoder), 0);
  ::close(fd);
  EXPECT_EQ(decoder.width, 50u);
  EXPECT_EQ(decoder.height, 20u);
  EXPECT_EQ(decoder.mode, kFormatJpegGray);
  EXPECT_EQ(decoder.sourceXResolution, 240u);
  EXPECT_EQ(decoder.sourceYResolution, 240u);
  std::vector<uint8_t> bmp = SmallBmp();
  BilevelDecoder memory{};
  // The address travels as an integer, so the vector has to stay alive and unresized until the
  // call is over.
  memory.source = reinterpret_cast<uintptr_t>(bmp.data());
  memory.compressedSize = static_cast<uint32_t>(bmp.size());
  EXPECT_EQ(IdentifyImage(-1, &memory), 0);
  EXPECT_EQ(memory.mode, kFormatBmp8);
  EXPECT_EQ(memory.width, 10u);
  std::vector<uint8_t> junk(64, 0x11);
  BilevelDecoder other{};
  other.source = reinterpret_cast<uintptr_t>(junk.data());
  other.compressedSize = 64;
  other.mode = 5;
  EXPECT_EQ(IdentifyImage(-1, &other), -1);
  EXPECT_EQ(other.mode, 5);
}

TEST(Bmp, MemoryImageOfColourRecord) {
  const int w = 5, h = 3;
  Record r = MakeColour(w, h, 200);
  // The 0xEE fill reveals which bytes the writer leaves untouched.
  std::vector<uint8_t> mem(200, 0xEE);
  ASSERT_EQ(ImageToMemory(MemoryName(mem.data()).c_str(), r.get(), 3, 0), 0);
  // Rounds 15 bytes up to the next multiple of four: 18 with its low two bits cleared is 16.
  const size_t stride = (3 * w + 3) & ~3u;  // 16
  EXPECT_EQ(Le32(mem, 10), 54u);
  // A 24-bit image has no palette, so the pixels follow the headers at 54 and the colour count is
  // 0.
  EXPECT_EQ(Le32(mem, 46), 0u);
  EXPECT_EQ(Le32(mem, 2), 54 + h * stride);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(mem[54 + (h - 1 - y) * stride + 3 * x + k], r.rows()[3 * (y * w + x) + (2 - k)]);
  // The pad byte of each row keeps the caller's memory.
  for (int y = 0; y < h; ++y) EXPECT_EQ(mem[54 + y * stride + 15], 0xEE);
}

// Results that differ from the 0 of success: -552 for a 4-bit record, 1 for a name without the MD:
// prefix, and -103 for an address that is zero or negative.
TEST(Bmp, MemoryImageRefusals) {
  Record r4 = MakeRecord(8, 8, 4, 200);
  std::vector<uint8_t> mem(4096);
  EXPECT_EQ(ImageToMemory(MemoryName(mem.data()).c_str(), r4.get(), 3, 0), -552);
  Record r8 = MakeGray(8, 8, 200);
  EXPECT_EQ(ImageToMemory("plain.bmp", r8.get(), 3, 0), 1);
  EXPECT_EQ(ImageToMemory("MD:0", r8.get(), 3, 0), -103);
  EXPECT_EQ(ImageToMemory("MD:-5", r8.get(), 4, 75), -103);
}

// A grey JPEG decodes to an 8-bit record, unlike an 8-bit BMP, which is widened to 24 bits. The
// decoder gets the whole buffer, so it must cope with the bytes that follow the end of the JPEG.
TEST(Bmp, MemoryJpegDecodes) {
  Record r = MakeGray(120, 90, 200);
  std::vector<uint8_t> mem(kJpegRoom);
  ASSERT_EQ(ImageToMemory(MemoryName(mem.data()).c_str(), r.get(), 4, 80), 0);
  Record out = MakeRecord(120, 90, 8, 0);
  int32_t needed = 0;
  ASSERT_EQ(DecompressColorImage(mem.data(), mem.size(), out.get(), &needed, out.bytes.size()), 0);
  EXPECT_EQ(out.get()->bits, 8);
  EXPECT_EQ(out.get()->resolution, 200);
  // JPEG is lossy, so the rows are compared by signal-to-noise ratio and not byte by byte.
  EXPECT_GT(dibtest::Psnr(out.rows(), r.rows(), 120 * 90), 35.0);
}

// Success is 1 for format 3 (BMP) and 0 for format 4 (JPEG), so a caller cannot test both with one
// value.
TEST(Bmp, WriteImageToFileResults) {
  TempDir dir;
  Record r = MakeGray(64, 20, 200);
  std::string bmp = dir.File("w.bmp"), jpg = dir.File("w.jpg");
  int fd = ::open(bmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_EQ(WriteImageToFile(fd, 3, r.get()), 1);
  ::close(fd);
  fd = ::open(jpg.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_EQ(WriteImageToFile(fd, 4, r.get()), 0);
  ::close(fd);
  // Both files are inspected before the BMP is opened again below, since that open truncates it.
  EXPECT_EQ(dibtest::Identify(bmp, "%m %w %h"), "BMP3 64 20");
  EXPECT_EQ(dibtest::Identify(jpg, "%m %w %h"), "JPEG 64 20");
  Record r1 = MakeRecord(16, 4, 1, 200);
  fd = ::open(bmp.c_str(), O_WRONLY | O_TRUNC);
  // The descriptor writer refuses 1-bit records, although funcCompressImageBMP accepts them.
  EXPECT_EQ(funcWriteBMPImage(fd, r1.get()), -555);
  Record r4 = MakeRecord(16, 4, 4, 200);
  EXPECT_EQ(WriteImageToFile(fd, 4, r4.get()), -552);
  ::close(fd);
}

TEST(Bmp, ShortWritesAndBadNames) {
  Record r = MakeGray(300, 100, 200);
  // On Linux /dev/full opens normally and fails writes for lack of space, which reaches the
  // short-write path without filling a disk.
  EXPECT_EQ(funcCompressImageBMP("/dev/full", r.get(), 0), -233);
  int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(WriteImageToFile(fd, 4, r.get()), -233);
  ::close(fd);
  std::vector<uint8_t> mem(100000);
  // This writer does not take memory names, even with a valid address; the result is the same -105
  // as for a folder that does not exist.
  EXPECT_EQ(funcCompressImageBMP(MemoryName(mem.data()).c_str(), r.get(), 0), -105);
  EXPECT_EQ(funcCompressImageBMP("/nonexistent-folder/x.bmp", r.get(), 0), -105);
  Record r16 = MakeGray(4, 4, 200);
  r16.get()->bits = 16;
  EXPECT_EQ(funcCompressImageBMP("/dev/null", r16.get(), 0), -555);
}

TEST(Bmp, WideRowsPassTheBlockBuffer) {
  // 24-bit rows of 9,000 bytes: longer than the 8,192-byte blocks.
  TempDir dir;
  Record r = MakeColour(3000, 5, 200);
  std::string path = dir.File("wide.bmp");
  ASSERT_EQ(funcCompressImageBMP(path.c_str(), r.get(), 0), 1);
  dibtest::Netpbm img = dibtest::DecodeWithMagick(path, false);
  ASSERT_EQ(img.pixels.size(), size_t{3000 * 5 * 3});
  EXPECT_EQ(img.pixels, std::vector<uint8_t>(r.bytes.begin() + 8, r.bytes.end()));
}

// WriteBmpFile returns the number of bytes written: 62 of headers and two-entry palette, then
// three rows of 20 bits padded to 4 bytes, 74 in all. Rows are copied in their stored order, while
// the palette is the writer's own, so index 1 shows as white whatever the bitmap's table says.
TEST(Bmp, DeviceBitmapFileKeepsRowsAndWritesItsOwnPalette) {
  TempDir dir;
  platform::HGLOBAL h = CreateDIB(20, 3, 1);
  ASSERT_NE(h, nullptr);
  auto* dib = static_cast<uint8_t*>(platform::GlobalLock(h));
  // The bitmap's own table says white, black; the file says black, white.
  uint8_t* table = dib + 40;
  std::memset(table, 0xFF, 3);
  uint8_t* rows = DibBits(dib);
  rows[0] = 0xF0;  // bottom row: four pixels of entry 1
  std::string path = dir.File("d.bmp");
  int32_t written = WriteBmpFile(dib, path.c_str(), 200, platform::GlobalSize(h));
  EXPECT_EQ(written, 62 + 3 * 4);
  std::vector<uint8_t> file = dibtest::ReadFile(path);
  ASSERT_EQ(file.size(), 74u);
  EXPECT_EQ(Le32(file, 46), 2u);
  EXPECT_EQ(Le32(file, 54), 0x000000u);
  EXPECT_EQ(Le32(file, 58), 0xFFFFFFu & 0x00FFFFFF);
  EXPECT_EQ(file[62], 0xF0);  // the bottom row comes first, as it stands
  // With true the decoded image has one byte per pixel, so 20 x 3 gives 60.
  dibtest::Netpbm img = dibtest::DecodeWithMagick(path, true);
  ASSERT_EQ(img.pixels.size(), 60u);
  EXPECT_EQ(img.pixels[2 * 20 + 0], 255);  // top-left of the picture is the last row
  EXPECT_EQ(img.pixels[0], 0);
  EXPECT_EQ(WriteBmpFile(dib, "MD:12345", 200, platform::GlobalSize(h)), -105);
  // A full device gives -222 here, not the -233 of the record writers.
  EXPECT_EQ(WriteBmpFile(dib, "/dev/full", 200, platform::GlobalSize(h)), -222);
  EXPECT_EQ(WriteBmpFile(dib, path.c_str(), 200, 50), -104);  // header says more than 50 bytes
  // The dib pointer is used up to the last check above, so the lock is released only now, and
  // before the block is freed.
  platform::GlobalUnlock(h);
  platform::GlobalFree(h);
}

// The result is the pixel offset: 54 plus four bytes per palette entry, so 2, 16 and 256 entries
// give 62, 118 and 1078, and 24 bits stay at 54.
TEST(Bmp, HeaderBuilderOffsets) {
  uint8_t buffer[kBmpMaxHeader];
  EXPECT_EQ(BuildBmpHeader(10, 10, 1, 200, 300, buffer), 62);
  EXPECT_EQ(BuildBmpHeader(10, 10, 4, 200, 300, buffer), 118);
  EXPECT_EQ(BuildBmpHeader(10, 10, 24, 200, 300, buffer), 54);
  // The 8-bit call comes last because the checks below read the header and palette it leaves in
  // the buffer.
  EXPECT_EQ(BuildBmpHeader(10, 10, 8, 200, 300, buffer), 1078);
  std::vector<uint8_t> b(buffer, buffer + 1078);
  EXPECT_EQ(Le32(b, 38), 7874u);
  EXPECT_EQ(Le32(b, 42), 11811u);
  EXPECT_EQ(Le32(b, 46), 256u);
  EXPECT_EQ(Le32(b, 2), 1078u + 10 * 12);
  // Entry 100 of the grey ramp has 0x64 in blue, green and red and 0 in the spare byte.
  EXPECT_EQ(Le32(b, 54 + 4 * 100), 0x00646464u);
}

}  // namespace
}  // namespace vexa
