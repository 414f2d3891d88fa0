/*
 * Checks the UV writer by storing a small known image in the pipeline's UV buffer and reading the
 * results back through independent decoders, libtiff for the bitonal files and libjpeg for the
 * gray ones. Records are unpacked bit by bit and compared with the same level formula that filled
 * the buffer. The fixture releases the pipeline memory around each test, so a test that needs an
 * image has to call StoreUV itself.
 */
#include "pipeline/review/uv_write.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/params.h"
#include "core/testing/test_support.h"
#include "pipeline/memory/scan_memory.h"

namespace vexa {
namespace {

using testing_support::ParamStateReset;
using testing_support::TempDirEnv;

// A width of 21 is no multiple of 8, so a packed row takes 3 bytes and ends in 3 pad bits that can
// be checked.
constexpr int kW = 21, kH = 3;

// A 21 x 3 UV image whose levels step around the default threshold 208.
uint8_t Level(int x, int y) {
  // 207, 208 and 209 sit directly around the threshold, so a comparison that is off by one changes
  // pixels. Adding y shifts the pattern by one pixel per row, which makes a mixed-up row stride
  // visible.
  static const uint8_t row[] = {0, 1, 100, 206, 207, 208, 209, 210, 255};
  return row[(x + y) % 9];
}

// The pixels of a bilevel TIFF read by libtiff, true for black; empty when
// it does not decode.
std::vector<std::vector<bool>> TiffBlack(const std::string& path, int* width, int* height) {
  std::vector<std::vector<bool>> px;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return px;
  uint32_t w = 0, h = 0;
  uint16_t bits = 0, comp = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &comp);
  std::vector<uint32_t> rgba(size_t(w) * h);
  // The depth and the compression are part of the test: a file that is not 1-bit G4 leaves px
  // empty, and the callers' checks on the number of rows then fail.
  if (bits == 1 && comp == COMPRESSION_CCITTFAX4 &&
      TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
    px.assign(h, std::vector<bool>(w));
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) px[y][x] = TIFFGetR(rgba[size_t(y) * w + x]) == 0;
  }
  TIFFClose(tif);
  *width = int(w);
  *height = int(h);
  return px;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  // A file that cannot be opened yields no bytes, which DecodeJpeg then turns away by its length
  // check.
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A JPEG file decoded by libjpeg-turbo: its size and components, or -1.
struct JpegInfo {
  int width = -1, height = -1, components = -1;
  std::vector<uint8_t> pixels;
};
JpegInfo DecodeJpeg(const std::string& path) {
  JpegInfo info;
  std::vector<uint8_t> bytes = FileBytes(path);
  // The start marker is tested first because libjpeg's standard error handler ends the whole
  // process on data it cannot accept.
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return info;
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&c, TRUE) == JPEG_HEADER_OK && jpeg_start_decompress(&c)) {
    info.width = int(c.output_width);
    info.height = int(c.output_height);
    info.components = c.output_components;
    info.pixels.resize(size_t(c.output_width) * c.output_height * c.output_components);
    while (c.output_scanline < c.output_height) {
      // The row pointer follows output_scanline, which jpeg_read_scanlines advances, so the loop
      // ends once the full height has been read.
      JSAMPROW row = info.pixels.data() + size_t(c.output_scanline) * c.output_width * c.output_components;
      jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
  }
  jpeg_destroy_decompress(&c);
  return info;
}

class UVWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starting without a UV buffer matters to the refusal test, whose first call expects -104 for
    // that reason.
    OVXScanReleaseMemory();
    (void)funcQV810SetParam(119, 5);
  }
  void TearDown() override { OVXScanReleaseMemory(); }
  // Puts the test image into the pipeline's UV buffer.
  void StoreUV() {
    // The image needs 8 + 21 * 3 = 71 bytes, well within this room, so StoredUV accepts it.
    const ScanBuffer uv = ScanAllocateUVBuffer(4096);
    ASSERT_NE(uv.image, nullptr);
    *uv.image = ImageRecord{kW, kH, 8, 200};
    uint8_t* p = ImageRecordRows(uv.image);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) p[y * kW + x] = Level(x, y);
  }
  std::string Path(const char* name) const { return tmp_.path() + "/" + name; }

  ParamStateReset params_;
  TempDirEnv tmp_;
};

TEST_F(UVWriteTest, ThresholdIsParameterTimesSixteenInEightBits) {
  struct Case {
    // 17 * 16 is 272, which wraps to 16, and -1 wraps to 240; these cases pin the cut to 8 bits
    // rather than a clamp.
    int32_t param, want;
  } cases[] = {{13, 208}, {16, 0}, {0, 0}, {1, 16}, {15, 240}, {17, 16}, {-1, 240}};
  for (const Case& c : cases) EXPECT_EQ(UVThreshold(c.param), c.want) << c.param;
}

TEST_F(UVWriteTest, RefusedWithoutAUVImageOrWithoutUVCapture) {
  // The starting 77 shows that a refused call really writes the size and does not just leave it
  // alone.
  int32_t size = 77;
  ImageRecord out[64];
  EXPECT_EQ(ScanWriteUVImage(Path("a.tif").c_str(), nullptr, &size, 1), -104) << "no buffer";
  EXPECT_EQ(size, 0);
  ASSERT_NE(ScanAllocateUVBuffer(4096).image, nullptr);
  EXPECT_EQ(ScanWriteUVImage(nullptr, out, &size, 4), -104) << "a buffer with no image in it";
  StoreUV();
  (void)funcQV810SetParam(119, 0);
  // The image is valid by now, so parameter 119 is the sole reason left for the refusal.
  EXPECT_EQ(ScanWriteUVImage(nullptr, out, &size, 4), -104) << "parameter 119 is not 5";
  EXPECT_FALSE(std::ifstream(Path("a.tif")).good()) << "nothing written";
  (void)funcQV810SetParam(119, 5);
  // The image and the parameter are both in order here; the -102 check is reached only after those
  // two have passed.
  EXPECT_EQ(ScanWriteUVImage(nullptr, nullptr, &size, 4), -102) << "neither a name nor a record";
}

// Kind 1 is black at or below the threshold; the negative (kind 9) is
// black at or above it in a file and above it in a record: the pixel at
// exactly the threshold differs between the two negatives.
TEST_F(UVWriteTest, BitonalFilesAndRecordsFollowTheThreshold) {
  StoreUV();
  struct Case {
    int32_t param221, kind;
    bool to_file;
    bool (*black)(int v, int t);
  } cases[] = {
      {13, 1, true, [](int v, int t) { return v <= t; }},
      {13, 9, true, [](int v, int t) { return v >= t; }},
      {13, 1, false, [](int v, int t) { return v <= t; }},
      {13, 9, false, [](int v, int t) { return v > t; }},
      {13, 7, true, [](int v, int t) { return v <= t; }},  // any other kind with a name
      {16, 1, false, [](int v, int) { return v == 0; }},   // threshold 0
      {16, 9, true, [](int, int) { return true; }},
  };
  // Each case sets the parameter, writes once and brings the result into the same black matrix, so
  // files and records share the pixel comparison at the end. With parameter 16 the threshold is 0:
  // kind 1 keeps just level 0 black, while the negative file is black throughout because no level
  // lies below 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "221=" << c.param221 << " kind " << c.kind << (c.to_file ? " file" : " record"));
    (void)funcQV810SetParam(221, c.param221);
    const int t = UVThreshold(c.param221);
    int32_t size = -5;
    std::vector<std::vector<bool>> black(kH, std::vector<bool>(kW));
    if (c.to_file) {
      const std::string path = Path("uv.tif");
      ASSERT_EQ(ScanWriteUVImage(path.c_str(), nullptr, &size, c.kind), 0);
      EXPECT_EQ(size, static_cast<int32_t>(FileBytes(path).size()));
      int w = 0, h = 0;
      black = TiffBlack(path, &w, &h);
      ASSERT_EQ(w, kW);
      ASSERT_EQ(h, kH);
      ASSERT_EQ(black.size(), size_t(kH));
    } else {
      // The room would hold the full 8-bit image, more than the 17 bytes of the packed one. The
      // fill 0xEE has bits set among its lowest three, so pad bits left unwritten would show up.
      std::vector<uint8_t> room(8 + kH * kW, 0xEE);
      auto* out = reinterpret_cast<ImageRecord*>(room.data());
      ASSERT_EQ(ScanWriteUVImage(nullptr, out, &size, c.kind), 0);
      const int row = (kW + 7) / 8;
      EXPECT_EQ(size, 8 + kH * row);
      EXPECT_EQ(out->width, kW);
      EXPECT_EQ(out->height, kH);
      EXPECT_EQ(out->bits, 1);
      EXPECT_EQ(out->resolution, 200);
      const uint8_t* p = ImageRecordRows(out);
      for (int y = 0; y < kH; ++y) {
        // The leftmost pixel is the highest bit: x = 10 lies in byte 1 of its row and is brought
        // down by a shift of 5.
        for (int x = 0; x < kW; ++x) black[y][x] = (p[y * row + x / 8] >> (7 - x % 8)) & 1;
        EXPECT_EQ(p[y * row + row - 1] & 0x07, 0) << "pad bits of row " << y;
      }
    }
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        EXPECT_EQ(black[y][x], c.black(Level(x, y), t)) << "pixel " << x << "," << y << " level " << int(Level(x, y));
  }
}

TEST_F(UVWriteTest, GrayJpegAndRecordCopyKeepTheStoredImage) {
  StoreUV();
  (void)funcQV810SetParam(221, 13);
  int32_t size = 0;
  const std::string jpeg1 = Path("a.jpg"), jpeg2 = Path("b.jpg"), neg1 = Path("n1.tif"), neg2 = Path("n2.tif");
  ASSERT_EQ(ScanWriteUVImage(jpeg1.c_str(), nullptr, &size, 4), 0);
  EXPECT_EQ(size, static_cast<int32_t>(FileBytes(jpeg1).size()));
  const JpegInfo first = DecodeJpeg(jpeg1);
  EXPECT_EQ(first.width, kW);
  EXPECT_EQ(first.height, kH);
  EXPECT_EQ(first.components, 1) << "a gray JPEG";
  ASSERT_EQ(first.pixels.size(), size_t(kW * kH));
  // The levels step sharply, so only the mean survives the compression.
  double mean_in = 0, mean_out = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The stored levels add up to 9297 over 63 pixels, a mean of about 147.6, and the decoded
      // image has to come within 8 of that.
      mean_in += Level(x, y);
      mean_out += first.pixels[y * kW + x];
    }
  EXPECT_NEAR(mean_out / (kW * kH), mean_in / (kW * kH), 8);

  // Two negatives in a row are the same image, and the gray written after
  // them is the same as before.
  ASSERT_EQ(ScanWriteUVImage(neg1.c_str(), nullptr, &size, 9), 0);
  // An inversion done in place would make the second negative differ from the first, so the call
  // is repeated before comparing.
  ASSERT_EQ(ScanWriteUVImage(neg2.c_str(), nullptr, &size, 9), 0);
  int w = 0, h = 0;
  const auto a = TiffBlack(neg1, &w, &h);
  const auto b = TiffBlack(neg2, &w, &h);
  ASSERT_EQ(a.size(), size_t(kH));
  EXPECT_EQ(a, b);
  ASSERT_EQ(ScanWriteUVImage(jpeg2.c_str(), nullptr, &size, 4), 0);
  // Decoded pixels are compared exactly here, since encoding unchanged levels twice in the same
  // way loses the same detail.
  EXPECT_EQ(DecodeJpeg(jpeg2).pixels, first.pixels);

  // The 16 spare bytes keep their fill unless the copy runs past its 71 bytes.
  std::vector<uint8_t> room(8 + kW * kH + 16, 0xEE);
  auto* out = reinterpret_cast<ImageRecord*>(room.data());
  ASSERT_EQ(ScanWriteUVImage(nullptr, out, &size, 4), 0);
  EXPECT_EQ(size, 8 + kW * kH);
  EXPECT_EQ(std::memcmp(room.data(), ScanGetBuffers().uv.image, 8 + kW * kH), 0);
  EXPECT_EQ(room[8 + kW * kH], 0xEE) << "nothing past the record";

  // Any other kind leaves the caller's record alone.
  std::vector<uint8_t> untouched(64, 0x5A);
  // With 0x5A in every byte, the bits field holds no depth that RecordBytes handles, so the
  // reported size falls back to the 8 header bytes.
  const std::vector<uint8_t> before = untouched;
  ASSERT_EQ(ScanWriteUVImage(nullptr, reinterpret_cast<ImageRecord*>(untouched.data()), &size, 3), 0);
  EXPECT_EQ(untouched, before);
  EXPECT_EQ(size, 8) << "a header of negative sizes has no rows";
}

}  // namespace
}  // namespace vexa
