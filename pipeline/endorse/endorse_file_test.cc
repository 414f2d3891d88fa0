// The endorsement bitmap written as a BMP file, read back by ImageMagick.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pipeline/endorse/endorse.h"

namespace vexa {
namespace {

// Returns an empty string when the command cannot be started or prints nothing, so a machine
// without ImageMagick fails the comparison instead of crashing.
std::string Identify(const std::string& path) {
  const std::string command = "identify -format '%m %w %h %z' '" + path + "' 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "";
  char line[256] = {};
  const size_t n = std::fread(line, 1, sizeof line - 1, p);
  pclose(p);
  return std::string(line, n);
}

TEST(EndorsementFile, WritesTheOpenBitmapAsAOneBitBmp) {
  char dir[] = "/tmp/endorse-file-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/Kelvane.BMP";
  // 600 is rounded up to 608, the width ImageMagick has to report below.
  ASSERT_EQ(CheckEndorsementStart(610, 600), 1);
  EXPECT_EQ(CheckEndorsementText(610, 15, 0, 1, 1, 0, "Arial", " OVXAPI 1"), 1);
  ASSERT_EQ(CheckEndorsementEnd(610, path.c_str()), 1);
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file(std::istreambuf_iterator<char>(in), {});
  // 14 bytes of file header, 40 of information header and 8 of colours; a shorter file would make
  // the indexing below run past its end.
  ASSERT_GE(file.size(), 62u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  // The top byte is cast first, since shifting it as an int could reach the sign bit.
  const uint32_t size = file[2] | file[3] << 8 | file[4] << 16 | static_cast<uint32_t>(file[5]) << 24;
  EXPECT_EQ(size, file.size());
  const uint32_t bits = file[10] | file[11] << 8 | file[12] << 16 | static_cast<uint32_t>(file[13]) << 24;
  EXPECT_EQ(bits, 62u);
  EXPECT_EQ(Identify(path), "BMP3 608 " + std::to_string(EndorsementHeadHeight(610)) + " 1");
  // Closed now: a second end has nothing to write.
  EXPECT_EQ(CheckEndorsementEnd(610, path.c_str()), -702);
  // The type is checked before the open state, so this is -701 although nothing is open.
  EXPECT_EQ(CheckEndorsementEnd(1, path.c_str()), -701);
  // Opened again, so that the next call gets as far as the write.
  ASSERT_EQ(CheckEndorsementStart(610, 600), 1);
  EXPECT_EQ(CheckEndorsementEnd(610, (std::string(dir) + "/no/such/folder.bmp").c_str()), -704);
  std::remove(path.c_str());
  // rmdir removes an empty directory only, hence the file goes first.
  rmdir(dir);
}

}  // namespace
}  // namespace vexa
