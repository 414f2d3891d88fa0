/*
 * Writes small images with RawToBMP and checks them in two ways: byte by byte against the BMP
 * layout, and through ImageMagick and the Netpbm tools as independent readers. Each test works in
 * a temporary folder of its own, which the fixture creates and removes. The last test compares
 * memory output with file output and goes through the error codes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/memory_name.h"
#include "vexa/image_tools.h"

namespace vexa {
namespace {

class RawBmp : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vexa-rawbmp-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in a
    // zero byte.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
  }
  void TearDown() override {
    std::error_code ec;
    // With an error code passed in, a failed removal does not throw.
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& n) const { return dir_ + "/" + n; }
  static std::vector<uint8_t> Bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  // Returns what the command prints and ignores its exit status, so a tool that is not installed
  // shows up as empty or wrong text.
  static std::string Run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
  }
  static uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is made unsigned before the shift, since a value of 128 or more would not fit a
    // signed int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  }
  std::string dir_;
};

TEST_F(RawBmp, TenByTwoOneBit) {
  const uint8_t rows[] = {0xC0, 0x40, 0x3F, 0xC0};  // two rows of two bytes, top first
  const std::string path = Path("a.bmp");
  ASSERT_EQ(RawToBMP(path.c_str(), rows, 10, 2, 1, 200, 200), 0);
  const std::vector<uint8_t> b = Bytes(path);
  // 14 + 40 bytes of headers, 8 of palette and two rows of 4 bytes.
  ASSERT_EQ(b.size(), 70u);
  EXPECT_EQ(Le32(b, 2), 70u);
  EXPECT_EQ(Le32(b, 10), 62u);
  EXPECT_EQ(Le32(b, 22), 2u);   // positive height: bottom-up
  EXPECT_EQ(Le32(b, 38), 7874u);
  EXPECT_EQ(Le32(b, 46), 0u);   // colours used
  // Palette: index 0 black, 1 white.
  EXPECT_EQ(Le32(b, 54), 0u);
  EXPECT_EQ(Le32(b, 58), 0x00FFFFFFu);
  // Bottom row first, padded with zeros to 4 bytes.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 62, b.end()),
            (std::vector<uint8_t>{0x3F, 0xC0, 0, 0, 0xC0, 0x40, 0, 0}));
}

TEST_F(RawBmp, ImageMagickReadsEachDepth) {
  struct Case {
    // 37 pixels take 5 bytes at 1 bit, 19 at 4 bits and 37 at 8 bits. The odd width leaves unused
    // bits or padding at each depth.
    int bits, width, row_bytes;
  } cases[] = {{1, 37, 5}, {4, 37, 19}, {8, 37, 37}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    std::vector<uint8_t> rows(static_cast<size_t>(c.row_bytes) * 5);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 37 + 11);
    const std::string path = Path("d" + std::to_string(c.bits) + ".bmp");
    ASSERT_EQ(RawToBMP(path.c_str(), rows.data(), c.width, 5, c.bits, 300, 150), 0);
    // The file stores whole dots per metre, so 150 becomes 5905 and reads back as about 149.99;
    // rounding brings back 150.
    EXPECT_EQ(Run("identify -units PixelsPerInch -format '%w %h %z %[fx:round(resolution.x)] "
                  "%[fx:round(resolution.y)]' '" + path + "'"),
              "37 5 " + std::to_string(c.bits) + " 300 150");
    // The pixels, by bmptopnm as a plain gray map.
    const std::string pgm = Run("bmptopnm '" + path + "' 2>/dev/null | pnmtoplainpnm 2>/dev/null");
    ASSERT_FALSE(pgm.empty());
  }
}

TEST_F(RawBmp, EightBitPixelsAsStored) {
  std::vector<uint8_t> rows(6 * 3);
  // The largest value is 17 * 13 = 221, so none wraps and all 18 differ.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 13);
  const std::string path = Path("g.bmp");
  ASSERT_EQ(RawToBMP(path.c_str(), rows.data(), 6, 3, 8, 100, 100), 0);
  const std::string got = Run("bmptopnm '" + path + "' 2>/dev/null | pnmtoplainpnm 2>/dev/null");
  std::vector<int> values;
  int v = 0;
  const char* p = got.c_str();
  // The plain gray map starts with P2, the width, the height and the largest value; these four
  // numbers are not pixels.
  int skip = 4, n = 0;
  // Takes the numbers one by one and steps over a character, such as the leading P, where no
  // number starts. At the end of the text sscanf reports end of input and the loop stops.
  while (std::sscanf(p, "%*[^0-9]%n", &n) >= 0 && *p) {
    if (std::sscanf(p, " %d%n", &v, &n) == 1) {
      if (skip > 0) --skip;
      else values.push_back(v);
      p += n;
    } else {
      ++p;
    }
  }
  std::vector<int> expect(rows.begin(), rows.end());
  // The reader returns the rows top first, in the order they were passed in, so this also proves
  // the bottom-up order in the file.
  EXPECT_EQ(values, expect);
}

TEST_F(RawBmp, MemoryAndFailures) {
  const uint8_t rows[4] = {0xFF, 0x00, 0xAA, 0x55};
  // The filler shows where writing stops: the BMP takes 70 bytes, so byte 70 must still be 0xEE.
  std::vector<uint8_t> mem(200, 0xEE);
  ASSERT_EQ(RawToBMP(FormatMemoryName(mem.data()).c_str(), rows, 10, 2, 1, 200, 200), 0);
  const std::string path = Path("f.bmp");
  ASSERT_EQ(RawToBMP(path.c_str(), rows, 10, 2, 1, 200, 200), 0);
  EXPECT_EQ(std::vector<uint8_t>(mem.begin(), mem.begin() + 70), Bytes(path));
  EXPECT_EQ(mem[70], 0xEE);
  EXPECT_EQ(RawToBMP(Path("no/such/x.bmp").c_str(), rows, 10, 2, 1, 200, 200), -202);
  // This Linux device can be opened, but writing to it fails for lack of space, so the create step
  // passes and the write step reports the error.
  EXPECT_EQ(RawToBMP("/dev/full", rows, 10, 2, 1, 200, 200), -203);
  EXPECT_EQ(RawToBMP("MD:0", rows, 10, 2, 1, 200, 200), -201);
  EXPECT_EQ(RawToBMP(path.c_str(), rows, 10, 2, 2, 200, 200), -102);
  EXPECT_EQ(RawToBMP(path.c_str(), nullptr, 10, 2, 1, 200, 200), -102);
}

}  // namespace
}  // namespace vexa
