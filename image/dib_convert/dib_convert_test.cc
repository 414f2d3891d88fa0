/*
 * Each test builds a small device bitmap in memory, converts it through DIBToBitonalRecord,
 * DIBToImageRecord or VW_CompressDIB, and compares the result with values worked out by hand or
 * with what an independent decoder reads back. Bitmap rows are addressed in memory order, so row 0
 * is the bottom of the picture and comes out as the last record row. Refusals are told apart by
 * their exact status, and several tests aim at /dev/null, /dev/full or a folder that does not
 * exist to choose the failure. The last test replaces the optical reader by a scripted one and
 * looks at what it was handed, since the conversion's own result does not tell whether the
 * code-line check ran.
 */
#include "image/dib_convert/dib_convert.h"

#include <gtest/gtest.h>

#include "image/bitmap/bmp.h"
#include "image/bitmap/dib_test_util.h"
#include "image/bitmap/jpeg.h"
#include "image/record_room.h"
#include "micr/micr_verify_test_util.h"

namespace vexa {
namespace {

using dibtest::Dib;
using dibtest::FormatMemory;
using dibtest::MakeRecord;
using dibtest::Record;
using dibtest::TempDir;

// Values on both sides of the threshold fix the comparison as "at most": 128 turns black at
// threshold 128 and 129 stays white. A black pixel is a set bit, with the leftmost pixel in the
// highest bit.
TEST(Dib, BitonalThresholdIsAtMost) {
  Dib d(16, 2, 8);
  // Bottom memory row is the last record row.
  for (int x = 0; x < 16; ++x) {
    d.row(1)[x] = x < 8 ? 128 : 129;  // top of the picture
    d.row(0)[x] = static_cast<uint8_t>(x * 16);
  }
  Record out = MakeRecord(16, 2, 1, 0);
  // The function takes the first pixel row, not the bitmap's header, so DibBits steps over header
  // and colour table. Sixteen pixels make 2 bytes a row, hence 8 + 2 * 2 = 12.
  EXPECT_EQ(DIBToBitonalRecord(DibBits(d.p), out.get(), 16, 2, 8, 16, 200, 128), 8 + 2 * 2);
  EXPECT_EQ(out.get()->bits, 1);
  EXPECT_EQ(out.get()->resolution, 200);
  EXPECT_EQ(out.rows()[0], 0xFF);  // 128: black
  EXPECT_EQ(out.rows()[1], 0x00);  // 129: white
  EXPECT_EQ(out.rows()[2], 0xFF);  // 0..112
  EXPECT_EQ(out.rows()[3], 0x80);  // 128 black, 144.. white
}

// The two pixels of a byte are judged differently: the left one by the whole byte, so its
// neighbour's value can tip it, the right one by 16 times its own value.
TEST(Dib, BitonalFromFourBitsUsesTheWholeByteForTheLeftPixel) {
  Dib d(3, 1, 4);
  d.row(0)[0] = 0x85;  // left 8: byte 133 > 128 white; right 5: 80 black
  d.row(0)[1] = 0x80;  // left: 128 black (pixel 2 of a 3-pixel row)
  Record out = MakeRecord(3, 1, 1, 0);
  EXPECT_EQ(DIBToBitonalRecord(DibBits(d.p), out.get(), 3, 1, 4, 4, 200, 128), 9);
  // White, black, black gives the bits 011, which is 0x60. The unused right half of the second
  // byte is 0 and would count as black if it were converted, giving 0x70, so this also shows that
  // the loop stops at the width.
  EXPECT_EQ(out.rows()[0], 0x60);  // pad bits clear
  EXPECT_EQ(DIBToBitonalRecord(nullptr, out.get(), 3, 1, 4, 4, 200, 128), -102);
  EXPECT_EQ(DIBToBitonalRecord(DibBits(d.p), nullptr, 3, 1, 4, 4, 200, 128), -102);
  // A 24-bit row has no thresholding rule here, so just the 8 header bytes are written and
  // counted. The stride is 12 because 3 pixels take 9 bytes, padded to a multiple of 4.
  EXPECT_EQ(DIBToBitonalRecord(DibBits(d.p), out.get(), 3, 1, 24, 12, 200, 128), 8);
}

// Three 24-bit pixels take 9 bytes but 12 in the bitmap, so the expected 18 bytes also prove that
// the padding is dropped. Each triple is reversed, 11 12 13 becoming 13 12 11, and the top row
// comes first.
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
  // Seventeen pixels fill no whole number of bytes at 1 or 4 bits, which exercises the rounding
  // up: 3, 9 and 17 record bytes, against padded bitmap rows of 4, 12 and 20.
  struct Case {
    int bits, row_bytes;
  } cases[] = {{1, 3}, {4, 9}, {8, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Dib d(17, 3, c.bits);
    // The fill gives the rows separate ranges (0 to 16, 50 to 66, 100 to 116 at 8 bits), so a
    // swapped or shifted row cannot compare equal.
    for (int y = 0; y < 3; ++y)
      for (int i = 0; i < c.row_bytes; ++i) d.row(y)[i] = static_cast<uint8_t>(y * 50 + i);
    Record out = MakeRecord(17, 3, c.bits, 0);
    EXPECT_EQ(DIBToImageRecord(d.p, out.get(), 0, 0, 0, 0, 200, nullptr, d.size()), 8 + 3 * c.row_bytes);
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(std::memcmp(out.rows() + y * c.row_bytes, d.row(2 - y), c.row_bytes), 0);
  }
}

// A destination with a registered room takes a record only when the whole
// of it fits; a refused record is left as it was.
TEST(Dib, RegisteredRoomBoundsTheRecord) {
  // Each mode is tried with exactly the bytes it needs and with one fewer: a copy needs 8 + 3 * 17
  // = 59, a thresholded record 8 + 3 * 3 = 17.
  struct Case {
    int mode;
    size_t room;
    int32_t want;
  } cases[] = {{0, 8 + 3 * 17, 8 + 3 * 17}, {0, 8 + 3 * 17 - 1, -607}, {1, 8 + 3 * 3, 8 + 3 * 3}, {1, 8 + 3 * 3 - 1, -607}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.room);
    Dib d(17, 3, 8);
    // The buffer is made for the 8-bit copy in both modes, so it is the registered number and not
    // the real allocation that causes a refusal.
    Record out = MakeRecord(17, 3, 8, 0);
    std::memset(out.rows(), 0x5A, 3 * 17);
    {
      const ScopedRecordRoom room(out.get(), c.room);
      EXPECT_EQ(RecordRoom(out.get()), c.room);
      EXPECT_EQ(DIBToImageRecord(d.p, out.get(), c.mode, 0, 0, 128, 200, nullptr, d.size()), c.want);
    }
    // The registration ends with the scope above; a later lookup of the same address must not find
    // the old limit.
    EXPECT_EQ(RecordRoom(out.get()), kRoomUnknown);
    if (c.want < 0) {
      EXPECT_EQ(out.get()->width, 17);
      // In the thresholding case a header written before the room check would already say 1 bit
      // here.
      EXPECT_EQ(out.get()->bits, 8);
      EXPECT_EQ(out.rows()[0], 0x5A);
    }
  }
}

// One field is spoiled at a time and put back before the next, so each refusal has a single cause.
// The closing call shows that the repaired header is accepted again.
TEST(Dib, HeadersThatDoNotFitAreRefused) {
  Dib d(100, 50, 8);
  Record out = MakeRecord(100, 50, 8, 0);
  // Header, 256 colours and pixels come to 40 + 1024 + 5000 = 6064 bytes. Taking 1100 away leaves
  // less than the pixels alone need.
  EXPECT_EQ(DIBToImageRecord(d.p, out.get(), 0, 0, 0, 0, 200, nullptr, d.size() - 1100), -104);
  d.header()->bits = 16;
  EXPECT_EQ(DIBToImageRecord(d.p, out.get(), 0, 0, 0, 0, 200, nullptr, d.size()), -104);
  EXPECT_EQ(VW_CompressDIB(d.p, "/dev/null", 1, 0, 0, 128, 200, nullptr, d.size()), -104);
  d.header()->bits = 8;
  // In 32 bits the product wraps to 0xFFFFFFF8, and adding 31 to round up wraps again to 23, which
  // gives a row of 0 bytes. A check done in that width would find that such a bitmap fits any
  // block.
  d.header()->width = 0x7FFFFFFF;  // width x bits overflows 32 bits
  EXPECT_EQ(DIBToImageRecord(d.p, out.get(), 1, 0, 0, 0, 200, nullptr, d.size()), -104);
  EXPECT_EQ(VW_CompressDIB(d.p, "/dev/null", 4, 0, 0, 128, 200, nullptr, d.size()), -104);
  d.header()->width = 100;
  // A negative height marks a bitmap stored top row first, a form that is refused rather than read
  // upside down.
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
  // The pairs are depths that the chosen output does not take, and kinds 2 and 5, which name no
  // output. One bit to TIFF is absent because it fails later, with another status.
  struct Case {
    int bits, kind, result;
  } cases[] = {{24, 1, -104}, {24, 0, -104}, {4, 4, -104}, {4, 3, -104}, {1, 4, -104}, {8, 5, -104}, {8, 2, -104}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, kind " << c.kind);
    Dib d(64, 8, c.bits);
    EXPECT_EQ(VW_CompressDIB(d.p, "/dev/null", c.kind, 0, 0, 128, 200, nullptr, d.size()), c.result);
  }
  // A missing bitmap is reported as -105, apart from the -104 of a bitmap that is present but
  // unsuitable.
  EXPECT_EQ(VW_CompressDIB(nullptr, "/dev/null", 4, 0, 0, 128, 200, nullptr), -105);
}

TEST(Dib, GrayBitmapToG4Tiff) {
  TempDir dir;
  Dib d(200, 40, 8);
  d.GrayPalette();
  // Memory rows 30 to 39 are picture rows 9 down to 0, so the dark block covers the top ten rows
  // and the first 50 columns.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x) d.row(y)[x] = static_cast<uint8_t>(x < 50 && y >= 30 ? 20 : 230);
  std::string path = dir.File("d.tif");
  int32_t length = VW_CompressDIB(d.p, path.c_str(), 1, 0, 0, 128, 200, nullptr, d.size());
  // The TIFF header takes 512 bytes, so a greater length means that image data follows it.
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
  EXPECT_EQ(VW_CompressDIB(d.p, FormatMemory(mem.data()).c_str(), 0, 0, 0, 128, 200, nullptr, d.size()), 0);
  EXPECT_EQ(mem[0], 'I');
  // A 4-bit bitmap takes the same path.
  Dib d4(64, 8, 4);
  EXPECT_GT(VW_CompressDIB(d4.p, path.c_str(), 1, 0, 0, 128, 200, nullptr, d4.size()), 0);
  EXPECT_EQ(VW_CompressDIB(d.p, "/nonexistent-folder/x.tif", 1, 0, 0, 128, 200, nullptr, d.size()), -105);
}

TEST(Dib, OneBitBitmapToTiffIsRefusedByTheConversion) {
  Dib d(64, 8, 1);
  // The header itself is acceptable, so the refusal comes from the conversion behind it and its
  // status is handed on unchanged.
  EXPECT_EQ(VW_CompressDIB(d.p, "/dev/null", 1, 0, 0, 128, 200, nullptr, d.size()), -552);
}

TEST(Dib, JpegFileOfAGrayBitmap) {
  TempDir dir;
  dibtest::ParamOverride quality(110, 90);
  // The encoder takes its quality from this parameter, and the narrow tolerances below depend on
  // 90 being in force.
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
  // Picture row 10 is memory row 109, from the bright half, and row 110 is memory row 9, from the
  // dark one. Both lie far from the edge at row 60, where lossy coding blurs the values; a few
  // levels of difference remain allowed.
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
  int32_t length = VW_CompressDIB(d.p, FormatMemory(mem.data()).c_str(), 4, 0, 0, 128, 300, nullptr, d.size());
  ASSERT_GT(length, 0);
  Record out = MakeRecord(64, 32, 24, 0);
  int32_t needed = 0;
  // The length returned by the writer is needed here, since a memory name carries an address but
  // no size.
  ASSERT_EQ(JpegDecompressMemory(mem.data(), static_cast<size_t>(length), out.get(), &needed, out.bytes.size()), 0);
  EXPECT_EQ(out.get()->resolution, 300);
  // The decoded record is in red, green, blue order, so blue, first in the bitmap, is now the
  // third byte.
  EXPECT_NEAR(out.rows()[0], 10, 8);   // red
  EXPECT_NEAR(out.rows()[2], 200, 8);  // blue
  // The caller's bitmap keeps its order on this path.
  EXPECT_EQ(d.row(0)[0], 200);
  // This device can be opened but takes no byte, which gives the short-write status; a file that
  // cannot be created gives -105 instead.
  EXPECT_EQ(VW_CompressDIB(d.p, "/dev/full", 4, 0, 0, 128, 300, nullptr, d.size()), -233);
  EXPECT_EQ(VW_CompressDIB(d.p, "/nonexistent-folder/x.jpg", 4, 0, 0, 128, 300, nullptr, d.size()), -105);
}

TEST(Dib, BmpOfABitmap) {
  TempDir dir;
  Dib d(30, 10, 8);
  std::string path = dir.File("b.bmp");
  // The 1078 bytes are the 14-byte file header, the 40-byte bitmap header and 256 colours of 4
  // bytes. Rows of 30 pixels stay padded to 32 bytes in the file, which makes 1398.
  EXPECT_EQ(VW_CompressDIB(d.p, path.c_str(), 3, 0, 0, 128, 200, nullptr, d.size()), 1078 + 10 * 32);
  EXPECT_EQ(dibtest::Identify(path, "%m %w %h"), "BMP3 30 10");
}

// The code-line check, driven through the parameters it reads (116 "OCR
// MICR Verify", 2 the MICR font, 245 the double-feed flag, 167 the model),
// the code-line buffer and the resolution: which verification runs is seen
// from what the optical reader is given. A gray record (4 or 8 bits) is
// verified through the 160-row strip cut from its bottom, a 1-bit record as
// it stands; a 24-bit record, or any record when a condition fails, is not
// read at all.
TEST(Dib, CodeLineCheckConditions) {
  // Path is the conversion that is called; Reads is what the optical reader should be handed on
  // the way.
  enum class Path { kCopy, kThreshold, kTiff };
  enum class Reads { kNothing, kStrip, kRecord };
  struct Case {
    const char* label;
    int ocr, font, double_feed, model;
    bool line;
    int dpi, bits;
    Path path;
    Reads reads;
  } cases[] = {
      {"all conditions hold, 8 bits", 3, 1, 0, 610, true, 200, 8, Path::kCopy, Reads::kStrip},
      {"verify level 1", 1, 1, 0, 640, true, 200, 8, Path::kCopy, Reads::kStrip},
      {"4 bits", 3, 1, 0, 610, true, 200, 4, Path::kCopy, Reads::kStrip},
      {"1 bit copied", 3, 1, 0, 610, true, 200, 1, Path::kCopy, Reads::kRecord},
      {"thresholded to 1 bit", 3, 1, 0, 610, true, 200, 8, Path::kThreshold, Reads::kRecord},
      {"G4 TIFF of 8 bits", 3, 1, 0, 610, true, 200, 8, Path::kTiff, Reads::kStrip},
      {"24 bits", 3, 1, 0, 610, true, 200, 24, Path::kCopy, Reads::kNothing},
      {"verify off", 0, 1, 0, 610, true, 200, 8, Path::kCopy, Reads::kNothing},
      {"CMC7", 3, 0, 0, 610, true, 200, 8, Path::kCopy, Reads::kNothing},
      {"font 2", 3, 2, 0, 610, true, 200, 8, Path::kThreshold, Reads::kNothing},
      {"no code line", 3, 1, 0, 610, false, 200, 8, Path::kCopy, Reads::kNothing},
      {"300 dpi", 3, 1, 0, 610, true, 300, 8, Path::kThreshold, Reads::kNothing},
      {"100 dpi", 3, 1, 0, 610, true, 100, 8, Path::kCopy, Reads::kNothing},
      {"double feed flagged", 3, 1, 1, 610, true, 200, 8, Path::kCopy, Reads::kNothing},
      {"QV910", 3, 1, 0, 910, true, 200, 8, Path::kThreshold, Reads::kNothing},
      {"HN3600", 3, 1, 0, 3600, true, 200, 8, Path::kTiff, Reads::kNothing},
  };
  TempDir dir;
  const std::string tiff = dir.File("check.tif");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dibtest::ParamOverride ocr(116, c.ocr), font(2, c.font), double_feed(245, c.double_feed), model(167, c.model);
    ASSERT_EQ(funcQV810GetParam(167), c.model);
    Dib d(400, 200, c.bits);
    for (int y = 0; y < 200; ++y) std::memset(d.row(y), 0xC0, DibStride(400, c.bits));
    // An 8-bit record has room for the 1-bit and 4-bit results as well, so just the 24-bit case
    // needs a larger one.
    Record out = MakeRecord(400, 200, c.bits == 24 ? 24 : 8, 0);
    char line[256] = "T021000021T 1234567890U";
    char* code_line = c.line ? line : nullptr;
    // The scripted answer is made of nines, which the code line lacks, so anything merged from it
    // would show in the comparison below.
    micrtest::ScriptedReader reader(1, "T999999999T", "99999999999");
    int32_t result = 0;
    switch (c.path) {
      case Path::kCopy:
        result = DIBToImageRecord(d.p, out.get(), 0, 0, 0, 128, c.dpi, code_line, d.size());
        break;
      case Path::kThreshold:
        result = DIBToImageRecord(d.p, out.get(), 1, 0, 0, 128, c.dpi, code_line, d.size());
        break;
      case Path::kTiff:
        result = VW_CompressDIB(d.p, tiff.c_str(), 1, 0, 0, 128, c.dpi, code_line, d.size());
        break;
    }
    // The conversion succeeds whether or not the check runs or its reading fails.
    EXPECT_GT(result, 0);
    EXPECT_STREQ(line, "T021000021T 1234567890U") << "a failed reading leaves the line";
    switch (c.reads) {
      case Reads::kNothing: EXPECT_TRUE(reader.calls().empty()); break;
      case Reads::kStrip:
        ASSERT_EQ(reader.calls().size(), 1u);
        // The strip is a record of its own, already reduced to 1 bit, and holds 160 of the 200
        // rows; the caller's record is not what gets read.
        EXPECT_NE(reader.calls()[0].record, out.get());
        EXPECT_EQ(reader.calls()[0].bits, 1);
        EXPECT_EQ(reader.calls()[0].width, 400);
        EXPECT_EQ(reader.calls()[0].height, 160);
        EXPECT_EQ(reader.calls()[0].resolution, 200);
        break;
      case Reads::kRecord:
        ASSERT_EQ(reader.calls().size(), 1u);
        // A 1-bit result is read straight from the destination, so the check has to come after the
        // record has been filled.
        EXPECT_EQ(reader.calls()[0].record, out.get());
        EXPECT_EQ(reader.calls()[0].bits, 1);
        EXPECT_EQ(reader.calls()[0].height, 200);
        break;
    }
  }
}

}  // namespace
}  // namespace vexa
