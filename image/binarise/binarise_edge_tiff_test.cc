// The binarisers' G4 TIFF outputs, read back with libtiff.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/params.h"
#include "image/binarise/binarise_edge.h"
#include "image/binarise/binarise_edge_test_util.h"
#include "image/binarise/binarise_edge_tiff_test_util.h"
#include "image/binarise/binarise_threshold.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_writer.h"
#include "vexa/status.h"

namespace vexa {
namespace {

using testing::Record;

// An unset or empty TMPDIR falls back to /tmp. The process id in the name keeps test processes
// that run at the same time from overwriting each other's files.
std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "_" + std::to_string(::getpid()) + ".tif";
}

// A page with strokes, blotches and a gray area.
Record Page(int32_t w, int32_t h, int32_t bits) {
  Record r(w, h, bits, 200, 0xFF);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The background runs from 215 to 244. Later assignments win where shapes overlap:
      // 9-pixel-wide columns of 30 repeat every 45 pixels, 7-row bands of 90 every 42 rows, and
      // the 160 block lies over both.
      uint8_t v = static_cast<uint8_t>(215 + (x * 7 + y * 3) % 30);
      if ((x / 9) % 5 == 1 && y > 20 && y < h - 20) v = 30;
      if ((y / 7) % 6 == 2 && x > 40 && x < w - 40) v = 90;
      if (x > w / 2 && x < w / 2 + 60 && y > 30 && y < 80) v = 160;
      // A 4-bit pixel keeps only the high nibble, so 215 is stored as 13 and 30 as 1.
      if (bits == 8) r.at(y, x) = v;
      else if (bits == 4) r.Set4(y, x, v >> 4);
      else for (int32_t c = 0; c < 3; ++c) r.row(y)[3 * x + c] = v;
    }
  return r;
}

using testing::DecodedTiff;
using Decoded = DecodedTiff;

// A file that cannot be opened gives an empty vector, which libtiff then refuses, so the caller
// sees a failed decode.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool DecodeWithLibtiff(const std::string& path, Decoded* d) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  return testing::DecodeTiffWithLibtiff(bytes.data(), bytes.size(), d);
}

// Bytes can be compared directly because min-is-white and the record both use 1 for black. The
// comparison includes the padding bits at each row's end: 517 pixels take 65 bytes, leaving 3 bits
// that must match too. The size assertion comes first so that memcmp stays inside both buffers.
void ExpectSamePixels(Record& record, const Decoded& d) {
  ASSERT_EQ(d.width, static_cast<uint32_t>(record.rec()->width));
  ASSERT_EQ(d.height, static_cast<uint32_t>(record.rec()->height));
  EXPECT_EQ(d.compression, COMPRESSION_CCITTFAX4);
  EXPECT_EQ(d.photometric, PHOTOMETRIC_MINISWHITE);
  ASSERT_EQ(d.rows.size(), record.bpr() * record.rec()->height);
  EXPECT_EQ(0, std::memcmp(d.rows.data(), record.rows(), d.rows.size()));
}

// The checksum covers the uncompressed packed rows, not the G4 data, so it can be computed from a
// record and compared with the four hex digits in the TIFF's software tag.
std::string ChecksumText(Record& record) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x",
                ImageCrc16(record.rows(), record.bpr() * record.rec()->height, 0));
  return text;
}

// Sets parameter 105 for one scope. The old value is read in the initialiser, before the body
// overwrites it, and the destructor puts it back even when a failed assertion leaves the test
// early.
class MicrTagMode {
 public:
  explicit MicrTagMode(int32_t mode) : old_(funcQV810GetParam(105)) { funcQV810SetParam(105, mode); }
  ~MicrTagMode() { funcQV810SetParam(105, old_); }

 private:
  int32_t old_;
};

struct OutputCase {
  const char* name;
  int32_t bits;
  int32_t micr_tag_mode;
  bool memory;
  bool area;  // funcConvGrayArea in place of the edge-detect binariser
};

class BinariserTiff : public ::testing::TestWithParam<OutputCase> {};

// Binarises the same page twice, into a record as the reference and then into a TIFF, and expects
// the decoded TIFF to match. The 140 rows satisfy the area binariser's minimum of 108.
TEST_P(BinariserTiff, DecodesWithLibtiffToTheRecordsPixels) {
  const OutputCase& c = GetParam();
  MicrTagMode mode(c.micr_tag_mode);
  Record src = Page(517, 140, c.bits);
  Record record(517, 140, 1);
  auto run = [&](const char* name, ImageRecord* out) {
    return c.area ? funcConvGrayArea(src.rec(), name, out, 0x200)
                  : funcConvGrayImageEdgeDetectBWEX(src.rec(), name, 600, 0x253, out);
  };
  ASSERT_EQ(run(nullptr, record.rec()), 0);
  const std::string path = TempPath(c.name);
  Decoded d;
  if (c.memory) {
    // The 0xEE fill makes bytes that were not written differ from zeros. The decoder is given the
    // whole buffer, which is larger than the TIFF, so it has to find the data through the TIFF's
    // own offsets.
    std::vector<uint8_t> memory(512 + 517 * 140 / 8 + 4096, 0xEE);
    const std::string name = FormatMemoryName(memory.data());
    ASSERT_EQ(run(name.c_str(), nullptr), 1);
    ASSERT_TRUE(testing::DecodeTiffWithLibtiff(memory.data(), memory.size(), &d));
  } else {
    ASSERT_EQ(run(path.c_str(), nullptr), 1);
    ASSERT_TRUE(DecodeWithLibtiff(path, &d));
    std::remove(path.c_str());
  }
  ExpectSamePixels(record, d);
  // The strip's position shows which header was written: mode 2 puts the pixel data at 138, modes
  // 0 and 1 at 512.
  EXPECT_EQ(d.strip_offset, c.micr_tag_mode == 2 ? 138u : 512u);
  if (c.micr_tag_mode != 2) {
    EXPECT_EQ(d.software.substr(0, 22), "Orvanta Corp. OVXAPI [");
    EXPECT_EQ(d.software.substr(22, 4), ChecksumText(record));
  } else {
    EXPECT_EQ(d.software, "");
  }
}

// The area binariser has no 4-bit case because it accepts only 8 and 24 bits. Each name serves as
// the test's suffix and as the temporary file's name, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Outputs, BinariserTiff,
                         ::testing::Values(OutputCase{"EdgeFile8", 8, 0, false, false},
                                           OutputCase{"EdgeFile4", 4, 0, false, false},
                                           OutputCase{"EdgeFile24", 24, 1, false, false},
                                           OutputCase{"EdgeMemory8", 8, 0, true, false},
                                           OutputCase{"EdgeShortHeaderFile", 8, 2, false, false},
                                           OutputCase{"EdgeShortHeaderMemory", 8, 2, true, false},
                                           OutputCase{"AreaFile8", 8, 0, false, true},
                                           OutputCase{"AreaMemory24", 24, 0, true, true},
                                           OutputCase{"AreaShortHeaderFile", 8, 2, false, true}),
                         [](const ::testing::TestParamInfo<OutputCase>& i) { return std::string(i.param.name); });

// Both calls need the same arguments, 500 and 0x57, for the record to serve as the reference.
TEST(BinariserTiff, EdgeDetectToFileIsTheCallWithoutARecord) {
  Record src = Page(300, 120, 8);
  Record record(300, 120, 1);
  ASSERT_EQ(funcConvGrayImageEdgeDetectBWEX(src.rec(), nullptr, 500, 0x57, record.rec()), 0);
  const std::string path = TempPath("EdgeDetectToFile");
  ASSERT_EQ(EdgeDetectToFile(src.rec(), path.c_str(), 500, 0x57), 1);
  Decoded d;
  ASSERT_TRUE(DecodeWithLibtiff(path, &d));
  std::remove(path.c_str());
  ExpectSamePixels(record, d);
}

// The page is valid for both binarisers, its 120 rows being enough for the area one, so the error
// comes from the target and not from the source checks.
TEST(BinariserTiff, TargetsThatCannotBeOpenedOrWritten) {
  Record src = Page(300, 120, 8);
  EXPECT_EQ(EdgeDetectToFile(src.rec(), "/nonexistent-folder/x.tif", 600, 0x53), VEXA_ERR_FILE_OPEN);
  EXPECT_EQ(EdgeDetectToFile(src.rec(), "MD:", 600, 0x53), VEXA_ERR_FILE_OPEN);
  EXPECT_EQ(EdgeDetectToFile(src.rec(), "MD:-5", 600, 0x53), VEXA_ERR_FILE_OPEN);
  EXPECT_EQ(funcConvGrayArea(src.rec(), "MD:abc", nullptr, 0), VEXA_ERR_FILE_OPEN);
  EXPECT_EQ(EdgeDetectToFile(src.rec(), std::string(300, 'a').c_str(), 600, 0x53), VEXA_ERR_FILE_OPEN);
}

TEST(BinariserTiff, AShortWriteIsReported) {
  // Files may not grow past 520 bytes: the header fits, the strip does not.
  Record src = Page(300, 120, 8);
  const std::string path = TempPath("ShortWrite");
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. When it is ignored, the write past the limit fails with
  // an error that the writer can report.
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, since an unprivileged process could not raise a lowered hard
  // limit again.
  small.rlim_cur = 520;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int32_t edge = EdgeDetectToFile(src.rec(), path.c_str(), 600, 0x53);
  const int32_t area = funcConvGrayArea(src.rec(), path.c_str(), nullptr, 0);
  // The limit is lifted before the signal handler returns, and both come before the expectations,
  // so that reporting a failure is not itself held to 520 bytes.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  std::remove(path.c_str());
  EXPECT_EQ(edge, VEXA_ERR_DISK_WRITE);
  EXPECT_EQ(area, VEXA_ERR_DISK_WRITE);
}

}  // namespace
}  // namespace vexa
