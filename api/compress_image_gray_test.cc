/*
 * Runs VEXACompressImageGray on real targets and checks both its return codes and what it wrote.
 * Files are read back through dibtest::Identify, the memory image by its first two bytes, and
 * refusals by their codes alone. Success is 1 for mode 3 and 0 for mode 4, so a caller has to test
 * for a negative result.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>

#include "image/bitmap/dib_test_util.h"
#include "image/bitmap/jpeg.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using dibtest::MakeGray;
using dibtest::MakeRecord;
using dibtest::Record;
using dibtest::TempDir;

TEST(CompressImageGray, FilesOfEachMode) {
  TempDir dir;
  Record r = MakeGray(120, 50, 200);
  std::string bmp = dir.File("g.bmp"), jpg = dir.File("g.jpg");
  EXPECT_EQ(VEXACompressImageGray(bmp.c_str(), r.get(), 3), 1);
  EXPECT_EQ(VEXACompressImageGray(jpg.c_str(), r.get(), 4), 0);
  EXPECT_EQ(dibtest::Identify(bmp, "%m %w %h"), "BMP3 120 50");
  EXPECT_EQ(dibtest::Identify(jpg, "%m %w %h %x"), "JPEG 120 50 200");
  Record r4 = MakeRecord(9, 4, 4, 200);
  EXPECT_EQ(VEXACompressImageGray(bmp.c_str(), r4.get(), 3), 1);
  EXPECT_EQ(dibtest::Identify(bmp, "%m %w %h"), "BMP3 9 4");
}

TEST(CompressImageGray, MemoryJpeg) {
  Record r = MakeGray(64, 64, 300);
  std::vector<uint8_t> mem(kJpegRoom);
  char name[64];
  // The name holds the buffer's address in decimal after "MD:", so mem has to stay alive and
  // unmoved until the call returns.
  std::snprintf(name, sizeof name, "MD:%" PRIuPTR, reinterpret_cast<uintptr_t>(mem.data()));
  EXPECT_EQ(VEXACompressImageGray(name, r.get(), 4), 0);
  EXPECT_EQ(mem[0], 0xFF);
  EXPECT_EQ(mem[1], 0xD8);
}

TEST(CompressImageGray, Refusals) {
  TempDir dir;
  Record r = MakeGray(10, 10, 200);
  EXPECT_EQ(VEXACompressImageGray(nullptr, r.get(), 4), -103);
  EXPECT_EQ(VEXACompressImageGray("/nonexistent-folder/x.jpg", r.get(), 4), -105);
  std::string path = dir.File("bad.jpg");
  Record one = MakeRecord(16, 4, 1, 200);
  EXPECT_EQ(VEXACompressImageGray(path.c_str(), one.get(), 4), -104);
  Record empty = MakeGray(10, 10, 200);
  empty.get()->height = 0;
  EXPECT_EQ(VEXACompressImageGray(path.c_str(), empty.get(), 3), -104);
  EXPECT_EQ(VEXACompressImageGray(path.c_str(), nullptr, 3), -104);
  // Opening /dev/full works but writing to it fails with a full device, so this reaches the write
  // error and not -105.
  EXPECT_EQ(VEXACompressImageGray("/dev/full", r.get(), 4), -233);
}

}  // namespace
}  // namespace vexa
