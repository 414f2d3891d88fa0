#include "app/file_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vexa::app {
namespace {

std::vector<uint8_t> ReadSeed(const std::string& name) {
  std::ifstream in(std::string(VEXA_APP_TESTDATA) + "/fuzz/app_file_image_fuzz/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Files made by ImageMagick, each followed in memory by bytes that are not
// part of it, as in an image buffer.
TEST(FileImage, SizeOfEachKindFromItsHeader) {
  struct Case {
    const char* name;
    FileImageKind kind;
  } const cases[] = {{"g4.tif", FileImageKind::kTiff},
                     {"big_endian.tif", FileImageKind::kTiff},
                     {"gray.jpg", FileImageKind::kJpeg},
                     {"mono.bmp", FileImageKind::kBmp}};
  for (const Case& c : cases) {
    std::vector<uint8_t> file = ReadSeed(c.name);
    ASSERT_GT(file.size(), 16u) << c.name;
    std::vector<uint8_t> buffer = file;
    buffer.resize(file.size() + 4096, 0xA5);
    EXPECT_EQ(FileImageKindOf(buffer.data(), buffer.size()), c.kind) << c.name;
    EXPECT_EQ(FileImageSize(buffer.data(), buffer.size()), static_cast<int64_t>(file.size())) << c.name;
    // Cut short: the header points past the room.
    EXPECT_EQ(FileImageSize(file.data(), file.size() - 1), -1) << c.name;
  }
}

TEST(FileImage, RefusesWhatIsNoImage) {
  const std::vector<std::vector<uint8_t>> cases = {
      {},
      {0, 0, 0, 0, 0, 0, 0, 0},
      {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F},  // IFD far outside
      {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF},  // 65535 entries in 10 bytes
      {'M', 'M', 0, 42},                          // no IFD offset
      {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01},       // segment length below 2
      {0xFF, 0xD8, 0xFF, 0xE0, 0x7F, 0xFF, 0, 0},  // segment longer than the room
      {'B', 'M', 0xFF, 0xFF, 0xFF, 0x7F, 0, 0},   // file size past the room
      {'B', 'M', 4, 0, 0, 0, 0, 0},               // file size below its header
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(FileImageSize(cases[i].data(), cases[i].size()), -1) << i;
  EXPECT_EQ(FileImageSize(nullptr, 100), -1);
}

TEST(FileImage, TiffStripOutsideTheRoomIsRefused) {
  std::vector<uint8_t> file = ReadSeed("g4.tif");
  ASSERT_GT(file.size(), 16u);
  // Point every strip offset (tag 273) of the first IFD far away.
  const size_t ifd = file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24;
  ASSERT_LT(ifd + 2, file.size());
  const size_t count = file[ifd] | file[ifd + 1] << 8;
  bool found = false;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* e = &file[ifd + 2 + 12 * i];
    if ((e[0] | e[1] << 8) == 273 && (e[4] | e[5] << 8) == 1) {
      e[8] = e[9] = e[10] = 0xFF;
      e[11] = 0x0F;
      found = true;
    }
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(FileImageSize(file.data(), file.size()), -1);
}

}  // namespace
}  // namespace vexa::app
