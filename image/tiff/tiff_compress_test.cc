/*
 * Runs the G4 writers against files in a temporary folder and against plain memory, then checks
 * the bytes by hand-computed offsets and the pixels through libtiff, tiffinfo and tiffcp. The
 * fixture replaces the header clock with a fixed one for the length of a test, so the date text
 * can be compared literally. Pages come from a generator, become records, pass through a writer
 * and are decoded again for comparison with the original rows. The remaining tests cover refused
 * input, pad bits and the three header forms that parameter 105 selects.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/params.h"
#include "image/codec/bilevel_encoder.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_reader.h"
#include "image/tiff/tiff_test_util.h"
#include "image/tiff/tiff_writer.h"

namespace vexa {
namespace {

using tifftest::Bitmap;
using tifftest::TempFolder;

// Reads little-endian by hand rather than through TiffGetShort, so the header checks do not depend
// on the reader's own byte handling.
uint32_t U16(const uint8_t* b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t U32(const uint8_t* b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

// tm_year counts from 1900 and tm_mon from 0, so these values print as 2031:01:02 23:59:58. The
// one-digit month and day show that the date text is padded with zeros.
void FixedClock(std::tm* now) {
  *now = std::tm{};
  now->tm_year = 2031 - 1900;
  now->tm_mon = 0;
  now->tm_mday = 2;
  now->tm_hour = 23;
  now->tm_min = 59;
  now->tm_sec = 58;
}

class TiffCompress : public ::testing::Test {
 protected:
  void SetUp() override { SetTiffClock(&FixedClock); }
  void TearDown() override { SetTiffClock(nullptr); }

  // Writes record through funcCompressImageBitonal into a new file.
  std::string WriteFile(std::vector<uint8_t>& record, int32_t* result) {
    // The counter gives each call its own name, so a test that writes twice keeps both files
    // apart.
    const std::string path = folder_.Path("out" + std::to_string(++files_) + ".tif");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    // ASSERT_GE would not compile here: the fatal gtest macros need a function that returns void.
    EXPECT_GE(fd, 0);
    *result = funcCompressImageBitonal(fd, 0, reinterpret_cast<ImageRecord*>(record.data()));
    close(fd);
    return path;
  }

  TempFolder folder_;
  int files_ = 0;
};

struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

TEST_F(TiffCompress, FileHeaderFieldByFieldAndLibtiffPixels) {
  const Bitmap page = tifftest::TestPage(1001, 203);
  std::vector<uint8_t> record = tifftest::ToRecord(page, 240);
  int32_t result = 0;
  const std::string path = WriteFile(record, &result);
  ASSERT_EQ(result, 1);
  const std::vector<uint8_t> file = tifftest::ReadFileBytes(path);
  // Checked before the subtraction below, which would wrap to a huge strip length for a file
  // shorter than its header.
  ASSERT_GT(file.size(), 512u);
  const uint8_t* h = file.data();
  const uint32_t strip = static_cast<uint32_t>(file.size() - 512);
  // Listed in ascending tag order. Types are 2 ASCII, 3 SHORT, 4 LONG and 5 RATIONAL; a value over
  // four bytes is given by its file offset. The data behind the entries is packed without gaps:
  // the date at 398 (20 bytes), the software text at 418 (78), the y resolution at 496 (8) and the
  // x resolution at 504 (8), which ends at 512 where the strip begins.
  const Entry expected[] = {
      {254, 4, 1, 0},    {256, 4, 1, 1001},  {257, 4, 1, 203},  {258, 3, 1, 1},     {259, 3, 1, 4},
      {262, 3, 1, 0},    {263, 3, 1, 1},     {266, 3, 1, 1},    {273, 4, 1, 512},   {277, 3, 1, 1},
      {278, 4, 1, 203},  {279, 4, 1, strip}, {282, 5, 1, 504},  {283, 5, 1, 496},   {292, 4, 1, 0},
      {296, 3, 1, 2},    {305, 2, 78, 418},  {306, 2, 20, 398}, {34604, 2, 0, 328},
  };
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), 4), std::string("II*\0", 4));
  EXPECT_EQ(U32(h, 4), 8u);
  EXPECT_EQ(U16(h, 8), 19u);
  for (size_t i = 0; i < 19; ++i) {
    // The entry count takes bytes 8 and 9, so entry 0 starts at 10 and entry 18 at 226. The last
    // one ends at 238, where the next-IFD offset stands.
    const size_t at = 10 + 12 * i;
    EXPECT_EQ(U16(h, at), expected[i].tag) << i;
    EXPECT_EQ(U16(h, at + 2), expected[i].type) << i;
    EXPECT_EQ(U32(h, at + 4), expected[i].count) << i;
    // Reading all four bytes of a SHORT's value field also proves that its two unused bytes are
    // zero.
    EXPECT_EQ(U32(h, at + 8), expected[i].value) << i;
  }
  // Zero ends the chain: the file has one page.
  EXPECT_EQ(U32(h, 238), 0u);
  for (size_t i = 242; i < 398; ++i) ASSERT_EQ(h[i], 0) << i;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 398), 20), std::string("2031:01:02 23:59:58\0", 20));
  char digits[8];
  std::vector<uint8_t> rows = page.rows;
  // Four lower-case hex digits with leading zeros, taken over the unpadded rows with start value
  // 0. The writer must arrive at the same number from the record.
  std::snprintf(digits, sizeof digits, "%04x", ImageCrc16(rows.data(), rows.size(), 0));
  // No scanner has been identified: the serial text is empty.
  std::string software = std::string("Orvanta Corp. OVXAPI [") + digits + "] ";
  // The field is filled with blanks up to its 78 bytes and has no terminating zero.
  software.resize(78, ' ');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 418), 78), software);
  EXPECT_EQ(U32(h, 496), 240u);
  EXPECT_EQ(U32(h, 500), 1u);
  EXPECT_EQ(U32(h, 504), 240u);
  EXPECT_EQ(U32(h, 508), 1u);

  Bitmap decoded;
  std::string error;
  ASSERT_TRUE(tifftest::LibtiffReadBitmap(path, &decoded, &error)) << error;
  EXPECT_EQ(decoded.width, 1001);
  EXPECT_EQ(decoded.height, 203);
  EXPECT_EQ(decoded.rows, page.rows);
}

// tiffinfo accepts the file; the 512-byte header gives exactly three
// warnings, all from the template: T4Options under compression 4, the
// private code-line tag, and the Software text without its terminating zero.
TEST_F(TiffCompress, TiffinfoAndTiffcpAcceptTheFile) {
  std::vector<uint8_t> record = tifftest::ToRecord(tifftest::TestPage(640, 100), 200);
  int32_t result = 0;
  const std::string path = WriteFile(record, &result);
  ASSERT_EQ(result, 1);
  std::string out;
  // The order of the redirections matters: stderr is first sent to the captured pipe, then stdout
  // alone is discarded. What arrives in out is therefore just the warnings.
  ASSERT_TRUE(tifftest::Run("(tiffinfo -D '" + path + "' 2>&1 1>/dev/null)", &out)) << out;
  std::vector<std::string> warnings;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) warnings.push_back(line);
  ASSERT_EQ(warnings.size(), 3u) << out;
  EXPECT_NE(out.find("292"), std::string::npos) << out;
  EXPECT_NE(out.find("34604"), std::string::npos) << out;
  EXPECT_NE(out.find("ASCII value for tag \"Software\""), std::string::npos) << out;
  const std::string copy = folder_.Path("copy.tif");
  // tiffcp has to decode the strip to store it uncompressed, so equal rows in both files show that
  // its decoding agrees.
  ASSERT_TRUE(tifftest::Run("tiffcp -c none '" + path + "' '" + copy + "'", &out)) << out;
  Bitmap a, b;
  ASSERT_TRUE(tifftest::LibtiffReadBitmap(path, &a));
  ASSERT_TRUE(tifftest::LibtiffReadBitmap(copy, &b));
  EXPECT_EQ(a.rows, b.rows);
}

TEST_F(TiffCompress, MemoryImageIsTheFileWithChecksumZero) {
  std::vector<uint8_t> record = tifftest::ToRecord(tifftest::TestPage(333, 77), 300);
  // The 0xEE filling is a marker: the byte right behind the image must still hold it after the
  // write.
  std::vector<uint8_t> memory(200000, 0xEE);
  ASSERT_EQ(CompressBitonalToMemory(FormatMemoryName(memory.data()).c_str(),
                                    reinterpret_cast<ImageRecord*>(record.data())),
            1);
  int32_t result = 0;
  const std::vector<uint8_t> file = tifftest::ReadFileBytes(WriteFile(record, &result));
  ASSERT_EQ(result, 1);
  EXPECT_EQ(MemImageSize(FormatMemoryName(memory.data()).c_str()), static_cast<int32_t>(file.size()));
  std::vector<uint8_t> image(memory.begin(), memory.begin() + file.size());
  // The text before the bracket is 21 characters long, so the four checksum digits start at 418 +
  // 22.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image.data() + 418 + 21), 6), "[0000]");
  // The memory writer passes checksum 0 while the file writer passes the real one. Copying the
  // file's four digits over removes that one expected difference, and the rest must match byte for
  // byte.
  std::memcpy(image.data() + 418 + 22, file.data() + 418 + 22, 4);
  EXPECT_EQ(image, file);
  EXPECT_EQ(memory[file.size()], 0xEE) << "nothing is written behind the image";
}

TEST_F(TiffCompress, RefusesBadNamesAndRecords) {
  std::vector<uint8_t> record = tifftest::ToRecord(tifftest::TestPage(16, 4), 200);
  auto* r = reinterpret_cast<ImageRecord*>(record.data());
  for (const char* name : {"image.tif", "MD:", "MD:0", "MD:-77", "MD:x", "md:1234", "MD:999999999999999999999999"})
    EXPECT_EQ(CompressBitonalToMemory(name, r), -552) << name;
  EXPECT_EQ(CompressBitonalToMemory(nullptr, r), -552);
  std::vector<uint8_t> memory(4096);
  const std::string name = FormatMemoryName(memory.data());
  r->bits = 8;
  EXPECT_EQ(CompressBitonalToMemory(name.c_str(), r), -555);
  int32_t result = 0;
  // The same depth error must come from the file writer, since both writers share CheckRecord.
  WriteFile(record, &result);
  EXPECT_EQ(result, -555);
  r->bits = 1;
  r->width = 0;
  EXPECT_EQ(CompressBitonalToMemory(name.c_str(), r), -552);
}

TEST_F(TiffCompress, FileErrorsAreNegative) {
  std::vector<uint8_t> record = tifftest::ToRecord(tifftest::TestPage(64, 8), 200);
  auto* r = reinterpret_cast<ImageRecord*>(record.data());
  // Handle -1 is refused before the encoder is opened, because the encoder takes that value as a
  // request for memory output.
  EXPECT_EQ(funcCompressImageBitonal(-1, 0, r), -233) << "a handle that cannot be positioned";
  const std::string path = folder_.Path("ro.tif");
  tifftest::WriteFileBytes(path, {});
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_EQ(funcCompressImageBitonal(fd, 0, r), -233) << "a file that cannot be written";
  close(fd);
}

TEST_F(TiffCompress, ClearsPadBitsAndCarriesTheirChecksum) {
  Bitmap page = tifftest::TestPage(1001, 20);
  std::vector<uint8_t> record = tifftest::ToRecord(page, 200);
  // 1001 pixels need 126 bytes a row, and the last byte holds a single pixel in its top bit. The
  // mask 0x7F sets the 7 pad bits below it; the 8 skips the record header.
  for (int y = 0; y < 20; ++y) record[8 + y * 126 + 125] |= 0x7F;  // pad bits set
  int32_t result = 0;
  const std::string path = WriteFile(record, &result);
  ASSERT_EQ(result, 1);
  // The writer clears the pad bits in the caller's record itself, not in a copy.
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 8, record.end()), page.rows);
  Bitmap decoded;
  ASSERT_TRUE(tifftest::LibtiffReadBitmap(path, &decoded));
  EXPECT_EQ(decoded.rows, page.rows);
}

// A file of the header for micr_tag_mode and the G4 strip of page, made by
// the encoder into memory and the header builder.
std::vector<uint8_t> HeaderAndStrip(const Bitmap& page, int32_t micr_tag_mode) {
  // The encoder is given an address but no length, so the buffer leaves ample room for a strip
  // that grows beyond the raw rows.
  std::vector<uint8_t> strip(page.rows.size() * 2 + 4096);
  BilevelEncoder enc{};
  std::memcpy(enc.targetName, kBilevelMemoryTarget, sizeof kBilevelMemoryTarget);
  enc.mode = 1;
  enc.width = page.width;
  enc.k = 4;
  // With the memory target name set, dataOffset is a real address and not a file position.
  enc.dataOffset = reinterpret_cast<uintptr_t>(strip.data());
  EXPECT_EQ(BilevelEncodeOpen(&enc), 0);
  for (int y = 0; y < page.height; ++y) BilevelEncodeRow(&enc, page.rows.data() + y * page.RowBytes());
  EXPECT_EQ(BilevelEncodeClose(&enc), 0);
  TiffG4HeaderFields f;
  f.micr_tag_mode = micr_tag_mode;
  f.width = page.width;
  f.rows = enc.rowCount;
  f.byte_count = static_cast<uint32_t>(enc.byteCount);
  f.x_dpi = f.y_dpi = 200;
  // The buffer starts at the largest header size and is cut to the length the builder returns, so
  // the strip follows the header directly in each form.
  std::vector<uint8_t> file(kTiffG4HeaderSize);
  file.resize(BuildTiffG4Header(f, file.data()));
  file.insert(file.end(), strip.begin(), strip.begin() + enc.byteCount);
  return file;
}

TEST_F(TiffCompress, EveryHeaderFormReadsBackThroughLibtiff) {
  const Bitmap page = tifftest::TestPage(777, 50);
  struct Case {
    int32_t mode;
    size_t warnings;
  } cases[] = {{0, 3}, {1, 2}, {2, 0}};
  for (const Case& c : cases) {
    const std::string path = folder_.Path("form" + std::to_string(c.mode) + ".tif");
    tifftest::WriteFileBytes(path, HeaderAndStrip(page, c.mode));
    std::string out;
    ASSERT_TRUE(tifftest::Run("(tiffinfo '" + path + "' 2>&1 1>/dev/null)", &out)) << out;
    size_t lines = 0;
    for (char ch : out) lines += ch == '\n';
    EXPECT_EQ(lines, c.warnings) << "form " << c.mode << ": " << out;
    // The private tag may be named in the warnings of form 0 only; the other two forms leave that
    // entry out.
    EXPECT_EQ(out.find("34604") == std::string::npos, c.mode != 0) << out;
    Bitmap decoded;
    ASSERT_TRUE(tifftest::LibtiffReadBitmap(path, &decoded)) << c.mode;
    EXPECT_EQ(decoded.rows, page.rows) << c.mode;
  }
}

// Parameter 105 chooses the header of the writers; runs once the parameter
// store holds it.
TEST_F(TiffCompress, ParameterChoosesTheHeader) {
  // Read first, because the check on the next line already switches the store to mode 2.
  const int32_t saved = funcQV810GetParam(105);
  if (funcQV810SetParam(105, 2) == -102) GTEST_SKIP() << "parameter 105 is not in the store yet";
  std::vector<uint8_t> record = tifftest::ToRecord(tifftest::TestPage(100, 10), 200);
  int32_t result = 0;
  std::vector<uint8_t> file = tifftest::ReadFileBytes(WriteFile(record, &result));
  EXPECT_EQ(result, 1);
  ASSERT_GT(file.size(), 138u);
  EXPECT_EQ(U16(file.data(), 8), 9u);
  // Offset 66 is the value field of the fifth entry (10 + 4 x 12 + 8). It has to point just behind
  // the short header.
  EXPECT_EQ(U32(file.data(), 66), 138u);
  funcQV810SetParam(105, 1);
  file = tifftest::ReadFileBytes(WriteFile(record, &result));
  // One entry fewer than the 19 of the full header.
  EXPECT_EQ(U16(file.data(), 8), 18u);
  funcQV810SetParam(105, saved);
}

}  // namespace
}  // namespace vexa
