/*
 * Tests the JPEG half of the bitmap code from both ends: records are encoded and judged by
 * independent tools (djpeg, ImageMagick), and files made by cjpeg or ImageMagick are decoded into
 * records and compared with djpeg's pixels. The remaining tests damage, shorten or mislabel data
 * and expect fixed result codes: 0 for success, -232 for data or records that cannot be coded,
 * -624 for a destination that is too small. Most pictures go through Encode, which returns the
 * bare JPEG bytes. Tests that call the external tools need them installed and keep their files in
 * a TempDir.
 */
#include "image/bitmap/jpeg.h"

#include <gtest/gtest.h>

#include "image/bitmap/bmp.h"
#include "image/bitmap/dib_test_util.h"

namespace vexa {
namespace {

using dibtest::MakeColour;
using dibtest::MakeGray;
using dibtest::MakeRecord;
using dibtest::Record;
using dibtest::TempDir;

// The size argument goes both ways: it enters as the room in the output and comes back as the
// length of the JPEG, to which the vector is then cut. A failure gives an empty vector, so callers
// check for that before they use the bytes; the raw code is available through result.
std::vector<uint8_t> Encode(Record& r, int quality, int32_t room = kJpegRoom, int32_t* result = nullptr) {
  std::vector<uint8_t> out(static_cast<size_t>(room));
  int32_t size = room;
  int32_t rc = JpegCompressMemory(r.get(), out.data(), &size, quality);
  if (result) *result = rc;
  if (rc != 0) return {};
  out.resize(static_cast<size_t>(size));
  return out;
}

TEST(Jpeg, GrayRecordDecodesInDjpegWithHeaderTheSystemMeant) {
  TempDir dir;
  Record r = MakeGray(613, 217, 200);
  std::vector<uint8_t> jpeg = Encode(r, 80);
  ASSERT_FALSE(jpeg.empty());
  std::string path = dir.File("g.jpg");
  dibtest::WriteFile(path, jpeg);
  // The 200 passed to MakeGray must come back as 200 pixels per inch on both axes, so the record's
  // resolution has to reach the JFIF header.
  EXPECT_EQ(dibtest::Identify(path, "%w %h %[colorspace] %x %y %U %[jpeg:sampling-factor]"),
            "613 217 Gray 200 200 PixelsPerInch 1x1");
  dibtest::Netpbm decoded = dibtest::DecodeWithDjpeg(path, false);
  ASSERT_EQ(decoded.channels, 1);
  ASSERT_EQ(decoded.width, 613);
  ASSERT_EQ(decoded.height, 217);
  // JPEG is lossy, so the pixels are compared by signal-to-noise ratio and not for equality.
  EXPECT_GT(dibtest::Psnr(decoded.pixels.data(), r.rows(), decoded.pixels.size()), 35.0);
  // Baseline: a SOF0 marker, no progressive or extended frame.
  bool sof0 = false;
  // Within entropy-coded data a 0xFF byte is followed by a stuffed 0x00 or a restart marker, so
  // the scan itself cannot produce the pair FF C0.
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) sof0 = true;
  EXPECT_TRUE(sof0);
}

TEST(Jpeg, ColourRecordIsThreeComponentsFromRedGreenBlue) {
  TempDir dir;
  Record r = MakeColour(320, 200, 300);
  std::vector<uint8_t> jpeg = Encode(r, 90);
  ASSERT_FALSE(jpeg.empty());
  std::string path = dir.File("c.jpg");
  dibtest::WriteFile(path, jpeg);
  EXPECT_EQ(dibtest::Identify(path, "%w %h %[colorspace] %x %y"), "320 200 sRGB 300 300");
  dibtest::Netpbm decoded = dibtest::DecodeWithDjpeg(path, false);
  ASSERT_EQ(decoded.channels, 3);
  // Netpbm colour pixels are stored red, green, blue, and they are compared with the record's rows
  // byte by byte, so the order of the channels in the record is checked as well.
  EXPECT_GT(dibtest::Psnr(decoded.pixels.data(), r.rows(), decoded.pixels.size()), 30.0);
}

TEST(Jpeg, QualityIsTheCallers) {
  Record r = MakeGray(400, 300, 200);
  std::vector<uint8_t> low = Encode(r, 10);
  std::vector<uint8_t> high = Encode(r, 95);
  ASSERT_FALSE(low.empty());
  ASSERT_FALSE(high.empty());
  // Asking for more than twice the size, and not merely a larger file, shows that the quality
  // value really reaches the quantisation.
  EXPECT_LT(low.size() * 2, high.size());
}

TEST(Jpeg, OwnDecoderMatchesDjpegOnCjpegFiles) {
  TempDir dir;
  // A colour picture made by ImageMagick, coded by cjpeg.
  std::string ppm = dir.File("in.ppm");
  std::string jpg = dir.File("in.jpg");
  dibtest::Run("convert -size 97x61 gradient:red-blue -depth 8 '" + ppm + "'");
  dibtest::Run("cjpeg -quality 85 -outfile '" + jpg + "' '" + ppm + "'");
  std::vector<uint8_t> data = dibtest::ReadFile(jpg);
  ASSERT_FALSE(data.empty());
  Record out = MakeRecord(97, 61, 24, 0);
  int32_t needed = 0;
  ASSERT_EQ(JpegDecompressMemory(data.data(), data.size(), out.get(), &needed, out.bytes.size()), 0);
  // The count covers the 8 header bytes and the packed rows: 8 + 97 * 61 * 3 = 17759. A row takes
  // 291 bytes, which is no multiple of four, so padded rows would show up here.
  EXPECT_EQ(needed, 8 + 97 * 61 * 3);
  EXPECT_EQ(out.get()->width, 97);
  EXPECT_EQ(out.get()->height, 61);
  EXPECT_EQ(out.get()->bits, 24);
  dibtest::Netpbm ref = dibtest::DecodeWithDjpeg(jpg, false);
  ASSERT_EQ(ref.pixels.size(), size_t{97 * 61 * 3});
  // Both sides decode the same file, so the coding loss cancels out and the bound can be far
  // stricter than in the encoding tests. It still leaves room for decoders that round differently.
  EXPECT_GT(dibtest::Psnr(ref.pixels.data(), out.rows(), ref.pixels.size()), 45.0);
}

TEST(Jpeg, GrayCjpegFileDecodesToEightBits) {
  TempDir dir;
  std::string pgm = dir.File("in.pgm");
  std::string jpg = dir.File("in.jpg");
  dibtest::Run("convert -size 64x40 gradient:black-white -depth 8 '" + pgm + "'");
  dibtest::Run("cjpeg -grayscale -outfile '" + jpg + "' '" + pgm + "'");
  std::vector<uint8_t> data = dibtest::ReadFile(jpg);
  ASSERT_FALSE(data.empty());
  int32_t w, h, bits, needed, res;
  ASSERT_EQ(JpegReadInfo(data.data(), data.size(), &w, &h, &bits, &needed, &res), 0);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 40);
  EXPECT_EQ(bits, 8);
  // JpegReadInfo counts the pixel bytes alone, 64 * 40 = 2560, whereas JpegDecompressMemory adds
  // the 8 header bytes to the count it reports.
  EXPECT_EQ(needed, 64 * 40);
  Record out = MakeRecord(64, 40, 8, 0);
  out.get()->resolution = 77;
  ASSERT_EQ(JpegDecompressMemory(data.data(), data.size(), out.get(), &needed, out.bytes.size()), 0);
  EXPECT_EQ(out.get()->bits, 8);
  dibtest::Netpbm ref = dibtest::DecodeWithDjpeg(jpg, true);
  ASSERT_EQ(ref.pixels.size(), size_t{64 * 40});
  EXPECT_GT(dibtest::Psnr(ref.pixels.data(), out.rows(), ref.pixels.size()), 45.0);
}

TEST(Jpeg, DensityUnitZeroIsReportedButNotStored) {
  // The resolution of 1 is chosen so that the density stored in the file can be told apart from
  // the 240 set in the destination below.
  Record r = MakeGray(32, 32, 1);
  std::vector<uint8_t> jpeg = Encode(r, 75);
  ASSERT_GT(jpeg.size(), 20u);
  // The JFIF APP0 segment follows SOI: FF E0, length, "JFIF\0", version,
  // units at byte 13, densities at 14 and 16.
  ASSERT_EQ(jpeg[2], 0xFF);
  ASSERT_EQ(jpeg[3], 0xE0);
  ASSERT_EQ(std::memcmp(&jpeg[6], "JFIF", 4), 0);
  // Unit 1 means dots per inch; the test then patches this byte to make a file whose densities
  // carry no physical unit.
  EXPECT_EQ(jpeg[13], 1);
  jpeg[13] = 0;  // aspect ratio only
  int32_t w, h, bits, needed, res = 0;
  ASSERT_EQ(JpegReadInfo(jpeg.data(), jpeg.size(), &w, &h, &bits, &needed, &res), 0);
  EXPECT_EQ(res, 1);
  Record out = MakeRecord(32, 32, 8, 0);
  out.get()->resolution = 240;
  ASSERT_EQ(JpegDecompressMemory(jpeg.data(), jpeg.size(), out.get(), &needed, out.bytes.size()), 0);
  // The destination keeps its earlier 240: a density without a unit is no resolution, although
  // JpegReadInfo still reports the raw 1.
  EXPECT_EQ(out.get()->resolution, 240);
}

TEST(Jpeg, TruncatedOrCorruptDataFails) {
  Record r = MakeGray(200, 150, 200);
  std::vector<uint8_t> jpeg = Encode(r, 75);
  ASSERT_FALSE(jpeg.empty());
  Record out = MakeRecord(200, 150, 8, 0);
  int32_t needed = 0;
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  };
  std::vector<Case> cases;
  cases.push_back({"cut in the scan", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)});
  cases.push_back({"cut in the header", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 40)});
  // The last two bytes are the end marker FF D9. All of the scan is present here, and decoding
  // must fail all the same.
  cases.push_back({"no end marker", std::vector<uint8_t>(jpeg.begin(), jpeg.end() - 2)});
  std::vector<uint8_t> marker = jpeg;
  size_t mid = jpeg.size() * 2 / 3;
  marker[mid] = 0xFF;
  marker[mid + 1] = 0xD0;  // a restart marker inside the entropy data
  cases.push_back({"marker inside the scan", marker});
  cases.push_back({"soi only", {0xFF, 0xD8}});
  cases.push_back({"empty", {}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(JpegDecompressMemory(c.data.data(), c.data.size(), out.get(), &needed, out.bytes.size()), -232);
  }
  int32_t w, h, bits, res;
  // The start marker and the JFIF segment fill the first 20 bytes, so 40 bytes end before the
  // frame header and not even the width can be read.
  std::vector<uint8_t> header(jpeg.begin(), jpeg.begin() + 40);
  EXPECT_EQ(JpegReadInfo(header.data(), header.size(), &w, &h, &bits, &needed, &res), -232);
}

TEST(Jpeg, CmykIsRefused) {
  TempDir dir;
  std::string jpg = dir.File("cmyk.jpg");
  dibtest::Run("convert -size 40x30 xc:orange -colorspace CMYK '" + jpg + "'");
  std::vector<uint8_t> data = dibtest::ReadFile(jpg);
  ASSERT_FALSE(data.empty());
  Record out = MakeRecord(40, 30, 24, 0, 40 * 30);
  int32_t needed = 0;
  // The code is that of data which cannot be decoded, not the -624 of a record that is too large
  // for its destination.
  EXPECT_EQ(JpegDecompressMemory(data.data(), data.size(), out.get(), &needed, out.bytes.size()), -232);
  ImageIdentity id{};
  // Identification still succeeds on the picture that the decoder refuses, and gives its size.
  EXPECT_EQ(IdentifyImageData(data.data(), data.size(), &id), 1);  // 32 bits
  EXPECT_EQ(id.width, 40);
}

TEST(Jpeg, RecordThatDoesNotFitTheRoomIsRefusedBeforeWriting) {
  Record r = MakeGray(100, 80, 200);
  std::vector<uint8_t> jpeg = Encode(r, 75);
  Record out = MakeRecord(100, 80, 8, 0);
  // The pattern covers the record's header too, so a single header field written before the size
  // check would be noticed.
  std::fill(out.bytes.begin(), out.bytes.end(), 0xAB);
  int32_t needed = 0;
  // One byte is missing: the record needs 8 + 100 * 80 = 8008 bytes and is offered 8007. The
  // needed size is reported despite the failure, so a caller can allocate it and try again.
  EXPECT_EQ(JpegDecompressMemory(jpeg.data(), jpeg.size(), out.get(), &needed, out.bytes.size() - 1), -624);
  EXPECT_EQ(needed, 8 + 100 * 80);
  for (uint8_t b : out.bytes) ASSERT_EQ(b, 0xAB);
}

TEST(Jpeg, OutputLongerThanTheRoomFails) {
  Record r = MakeColour(300, 300, 200);
  int32_t rc = 0;
  std::vector<uint8_t> jpeg = Encode(r, 95, 2000, &rc);
  EXPECT_EQ(rc, -232);
}

TEST(Jpeg, RecordsTheEncoderDoesNotTakeFail) {
  std::vector<uint8_t> out(4096);
  struct Case {
    int w, h, bits;
  } cases[] = {{0, 10, 8}, {10, 0, 8}, {-5, 10, 24}, {10, 10, 4}, {10, 10, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.bits);
    // The record is allocated with valid dimensions of at least 1, and the bad values are written
    // into its header afterwards, so that the helper never has to build an impossible record.
    Record r = MakeRecord(std::max(c.w, 1), std::max(c.h, 1), c.bits == 24 ? 24 : 8, 200);
    r.get()->width = static_cast<int16_t>(c.w);
    r.get()->height = static_cast<int16_t>(c.h);
    r.get()->bits = static_cast<int16_t>(c.bits);
    int32_t size = static_cast<int32_t>(out.size());
    EXPECT_EQ(CompressJpegImage(r.get(), out.data(), &size, 75), -232);
  }
}

TEST(Jpeg, ManyFailuresLeakNothing) {
  // Run under the sanitizer build, a leak of the codec's memory on the error
  // path shows up here.
  Record r = MakeGray(64, 64, 200);
  std::vector<uint8_t> jpeg = Encode(r, 75);
  Record out = MakeRecord(64, 64, 8, 0);
  for (int i = 0; i < 50; ++i) {
    int32_t needed = 0;
    // The prefixes grow from empty (i = 0) to 98 percent of the file (i = 49), so decoding breaks
    // off at many different stages, before and after the header is complete.
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * i / 50));
    EXPECT_EQ(JpegDecompressMemory(cut.data(), cut.size(), out.get(), &needed, out.bytes.size()), -232);
  }
}

}  // namespace
}  // namespace vexa
