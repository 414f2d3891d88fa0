// OVXLoadImage and ReadImageHeader on BMP and JPEG images made by outside
// tools (ImageMagick, cjpeg), checked against the same tools' decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "image/bitmap/bmp.h"
#include "image/bitmap/dib_test_util.h"
#include "image/codec/bilevel_decoder.h"
#include "image/loader/tiff_loader.h"
#include "image/memory_name.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using dibtest::TempDir;

constexpr uint8_t kFill = 0xCC;

struct ImageCase {
  const char* label;
  const char* make;  // shell line; {in} is the picture ImageMagick draws, {out} the file
  bool jpeg;
  int width, height;
  int bmp_bits;  // depth ImageMagick must have written (BMP only)
  int record_bits;
  int format;
  int resolution;  // of the loaded record
};

const ImageCase kCases[] = {
    {"bmp_gray8",
     "convert -size 45x17 gradient:black-white -colorspace Gray -type Palette -density 300 -units PixelsPerInch "
     "-compress none BMP3:{out}",
     false, 45, 17, 8, 24, kFormatBmp8, 300},
    {"bmp_colour24",
     "convert -size 46x19 plasma:fractal -seed 4 -type TrueColor -density 300 -units PixelsPerInch "
     "-compress none BMP3:{out}",
     false, 46, 19, 24, 24, kFormatBmp24, 300},
    {"bmp_bilevel1",
     "convert -size 45x17 pattern:checkerboard -monochrome -type Bilevel -compress none BMP3:{out}", false, 45,
     17, 1, 24, kFormatBmp1, 200},
    // cjpeg writes a JFIF density of 1:1 with no unit: the probed 1 stays.
    {"jpeg_gray",
     "convert -size 64x40 gradient:black-white -depth 8 {in}.pgm && cjpeg -grayscale -outfile {out} {in}.pgm", true,
     64, 40, 0, 8, kFormatJpegGray, 1},
    {"jpeg_colour",
     "convert -size 97x61 plasma:fractal -seed 9 -depth 8 {in}.ppm && cjpeg -quality 85 -outfile {out} {in}.ppm",
     true, 97, 61, 0, 24, kFormatJpegColour, 1},
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.label; }

// The shell line of a case: {in} and {out} of the template become the
// quoted paths. The template alone is scanned, once, so that nothing in an
// inserted path (the temporary folder's random name) is ever taken for a
// marker.
std::string FillCommand(const std::string& pattern, const std::string& in, const std::string& out) {
  std::string line;
  for (size_t at = 0; at < pattern.size();) {
    if (pattern.compare(at, 4, "{in}") == 0) {
      line += "'" + in + "'";
      at += 4;
    } else if (pattern.compare(at, 5, "{out}") == 0) {
      line += "'" + out + "'";
      at += 5;
    } else {
      line += pattern[at++];
    }
  }
  return line;
}

std::string MakeFile(const TempDir& dir, const ImageCase& c) {
  const std::string out = dir.File(std::string(c.label) + (c.jpeg ? ".jpg" : ".bmp"));
  const std::string line = FillCommand(c.make, dir.File("in"), out);
  EXPECT_EQ(std::system(line.c_str()), 0) << line;
  return out;
}

class ColourLoad : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ColourLoad, LoadsTheOutsideDecodersPixelsFromFileAndMemory) {
  const ImageCase& c = GetParam();
  TempDir dir;
  const std::string path = MakeFile(dir, c);
  const std::vector<uint8_t> file = dibtest::ReadFile(path);
  ASSERT_GE(file.size(), 54u);
  if (!c.jpeg) {
    ASSERT_EQ(file[28], c.bmp_bits) << "ImageMagick wrote another depth";
  }

  const int channels = c.record_bits / 8;
  const dibtest::Netpbm ref = c.jpeg ? dibtest::DecodeWithDjpeg(path, channels == 1)
                                     : dibtest::DecodeWithMagick(path, false);
  ASSERT_EQ(ref.pixels.size(), static_cast<size_t>(c.width * c.height * channels));

  const int32_t need = c.width * c.height * channels + 8;
  std::vector<uint8_t> loaded(static_cast<size_t>(need) + 64, kFill);
  ASSERT_EQ(OVXLoadImage(path.c_str(), 1, reinterpret_cast<ImageRecord*>(loaded.data()), need), 0);
  const auto* r = reinterpret_cast<const ImageRecord*>(loaded.data());
  EXPECT_EQ(r->width, c.width);
  EXPECT_EQ(r->height, c.height);
  EXPECT_EQ(r->bits, c.record_bits);
  EXPECT_EQ(r->resolution, c.resolution);
  const std::vector<uint8_t> pixels(loaded.begin() + 8, loaded.begin() + need);
  if (c.jpeg) {
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i) worst = std::max(worst, std::abs(pixels[i] - ref.pixels[i]));
    EXPECT_LE(worst, 1);
  } else {
    EXPECT_EQ(pixels, ref.pixels);
  }
  for (size_t i = static_cast<size_t>(need); i < loaded.size(); ++i)
    ASSERT_EQ(loaded[i], kFill) << "written beyond the record at " << i;

  // The same bytes through a memory name, whatever page is asked for. A
  // JPEG in memory is read no further than the buffer size, so the buffer is
  // also given room for the whole file here.
  std::vector<uint8_t> from_memory(static_cast<size_t>(need) + file.size(), kFill);
  for (int32_t page : {1, 3}) {
    ASSERT_EQ(OVXLoadImage(FormatMemoryName(file.data()).c_str(), page,
                           reinterpret_cast<ImageRecord*>(from_memory.data()),
                           static_cast<int32_t>(from_memory.size())),
              0)
        << "page " << page;
    EXPECT_EQ(std::vector<uint8_t>(from_memory.begin(), from_memory.begin() + need),
              std::vector<uint8_t>(loaded.begin(), loaded.begin() + need));
  }
}

TEST_P(ColourLoad, BufferOfPixelsPlusTheHeaderSufficesOneByteLessWritesNothing) {
  const ImageCase& c = GetParam();
  TempDir dir;
  const std::string path = MakeFile(dir, c);
  const std::vector<uint8_t> file = dibtest::ReadFile(path);
  const int32_t need = c.width * c.height * (c.record_bits / 8) + 8;

  std::vector<uint8_t> buffer(static_cast<size_t>(need) + 16, kFill);
  auto* r = reinterpret_cast<ImageRecord*>(buffer.data());
  EXPECT_EQ(OVXLoadImage(path.c_str(), 1, r, need - 1), VEXA_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), kFill)) << "a refused buffer is left as it was";
  EXPECT_EQ(OVXLoadImage(path.c_str(), 1, r, -1), VEXA_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), kFill));
  ASSERT_EQ(OVXLoadImage(path.c_str(), 1, r, need), 0);
  EXPECT_EQ(r->width, c.width);
  for (size_t i = static_cast<size_t>(need); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kFill) << i;

  // From memory the same edge holds for a BMP, which is read as far as its
  // own file size says, however long that is beside its record. A JPEG is
  // read no further than the buffer size: the edge holds for the JPEGs that
  // are no longer than their records.
  if (!c.jpeg || file.size() < static_cast<size_t>(need)) {
    const std::string name = FormatMemoryName(file.data());
    std::vector<uint8_t> m(static_cast<size_t>(need) + 16, kFill);
    auto* mr = reinterpret_cast<ImageRecord*>(m.data());
    EXPECT_EQ(OVXLoadImage(name.c_str(), 1, mr, need - 1), VEXA_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(m, std::vector<uint8_t>(m.size(), kFill));
    ASSERT_EQ(OVXLoadImage(name.c_str(), 1, mr, need), 0);
    EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + need),
              std::vector<uint8_t>(buffer.begin(), buffer.begin() + need));
    EXPECT_EQ(m[static_cast<size_t>(need)], kFill);
  }
}

TEST_P(ColourLoad, ReadImageHeaderIdentifiesPageOneOnly) {
  const ImageCase& c = GetParam();
  TempDir dir;
  const std::string path = MakeFile(dir, c);
  const std::vector<uint8_t> file = dibtest::ReadFile(path);
  for (const std::string& name : {path, FormatMemoryName(file.data())}) {
    SCOPED_TRACE(name);
    BilevelDecoder decoder{};
    decoder.outputWidth = 32;
    decoder.outputHeight = 32;
    ASSERT_EQ(ReadImageHeader(0, name.c_str(), &decoder, 1), 0);
    EXPECT_EQ(decoder.width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(decoder.height, static_cast<uint32_t>(c.height));
    EXPECT_EQ(decoder.mode, c.format);
    BilevelDecoder second{};
    EXPECT_EQ(ReadImageHeader(0, name.c_str(), &second, 2), 1);
    EXPECT_EQ(second.width, 0u) << "page 2 is not tried as a BMP or JPEG";
  }
}

class MemoryBmpLoad : public ::testing::TestWithParam<ImageCase> {};

// A BMP in memory bounds its own reads by the file size of its header: a
// BMP whose rows reach one byte beyond that size is refused, however much
// room the record is given, and nothing is written.
TEST_P(MemoryBmpLoad, IsReadNoFurtherThanItsStatedFileSize) {
  const ImageCase& c = GetParam();
  TempDir dir;
  const std::string path = MakeFile(dir, c);
  std::vector<uint8_t> file = dibtest::ReadFile(path);
  ASSERT_GE(file.size(), 54u);
  const uint32_t stated = file[2] | (file[3] << 8) | (file[4] << 16) | (static_cast<uint32_t>(file[5]) << 24);
  ASSERT_EQ(stated, file.size()) << "ImageMagick's BMP states its own length";
  const uint32_t rows_end = (file[10] | (file[11] << 8) | (file[12] << 16)) +
                            static_cast<uint32_t>(c.height) * ((c.width * c.bmp_bits + 31) / 32 * 4);
  ASSERT_EQ(rows_end, stated);

  const int32_t need = c.width * c.height * 3 + 8;
  const int32_t room = need + static_cast<int32_t>(file.size()) + 4096;
  std::vector<uint8_t> buffer(static_cast<size_t>(room), kFill);
  auto* r = reinterpret_cast<ImageRecord*>(buffer.data());
  const std::string name = FormatMemoryName(file.data());
  const uint32_t short_size = stated - 1;
  for (int i = 0; i < 4; ++i) file[2 + i] = static_cast<uint8_t>(short_size >> (8 * i));
  EXPECT_EQ(OVXLoadImage(name.c_str(), 1, r, room), VEXA_ERR_UNSUPPORTED_IMAGE);
  EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), kFill));
  for (int i = 0; i < 4; ++i) file[2 + i] = static_cast<uint8_t>(stated >> (8 * i));
  ASSERT_EQ(OVXLoadImage(name.c_str(), 1, r, need), 0);
  EXPECT_EQ(r->width, c.width);
  EXPECT_EQ(r->height, c.height);
  EXPECT_EQ(buffer[static_cast<size_t>(need)], kFill);
}

INSTANTIATE_TEST_SUITE_P(Images, MemoryBmpLoad, ::testing::Values(kCases[0], kCases[1], kCases[2]),
                         [](const ::testing::TestParamInfo<ImageCase>& p) { return std::string(p.param.label); });

INSTANTIATE_TEST_SUITE_P(Images, ColourLoad, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ImageCase>& p) { return std::string(p.param.label); });

TEST(OVXLoadImage, DataThatIsNeitherBmpNorJpegIsRefused) {
  TempDir dir;
  std::vector<uint8_t> buffer(4096, kFill);
  auto* r = reinterpret_cast<ImageRecord*>(buffer.data());
  const std::vector<std::vector<uint8_t>> bad = {
      {0xFF, 0xD8, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},  // a JPEG start, then nothing readable
      {'B', 'M', 0, 0},                                              // a BMP signature without a header
      std::vector<uint8_t>(100, 0x42),
  };
  for (const auto& bytes : bad) {
    const std::string path = dir.File("bad.img");
    dibtest::WriteFile(path, bytes);
    EXPECT_EQ(OVXLoadImage(path.c_str(), 1, r, 4096), VEXA_ERR_UNSUPPORTED_IMAGE);
    BilevelDecoder decoder{};
    EXPECT_EQ(ReadImageHeader(0, path.c_str(), &decoder, 1), 1);
  }
  EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), kFill));
}

}  // namespace
}  // namespace vexa
