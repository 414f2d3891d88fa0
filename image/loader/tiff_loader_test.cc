/*
 * Checks the TIFF loader against pages whose pixels are known beforehand. The loading tests build
 * a page, store it as a TIFF through the fixture maker, this library's own writer or a hand-built
 * directory, load it by file name, memory name or memory block, and compare the status and often
 * the record. A record is a flat buffer, an 8-byte ImageRecord header followed by the rows, and
 * the caller states its size on each load. The closing tests look at the BilevelDecoder fields
 * that the header readers fill.
 */
#include "image/loader/tiff_loader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "image/codec/bilevel_decoder.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_reader.h"
#include "image/tiff/tiff_test_util.h"
#include "image/tiff/tiff_writer.h"

namespace vexa {
namespace {

using tifftest::Bitmap;
using tifftest::TempFolder;
using tifftest::TiffBytes;

// The rows of a loaded record, cut back to the source's row bytes.
Bitmap RecordBitmap(const std::vector<uint8_t>& buffer) {
  // The width read here is the loaded one, already a multiple of 8, so RowBytes gives the stride
  // the loader wrote: 1008 columns make 126 bytes. The pixels start at byte 8, right after the
  // header.
  const auto* r = reinterpret_cast<const ImageRecord*>(buffer.data());
  Bitmap b;
  b.width = r->width;
  b.height = r->height;
  b.rows.assign(buffer.begin() + 8, buffer.begin() + 8 + static_cast<size_t>(b.RowBytes()) * b.height);
  return b;
}

// The source bitmap widened to a multiple of 8 with white columns.
Bitmap Widened(const Bitmap& page) {
  // Only the width changes: 1001 columns become (1001 + 7) / 8 * 8 = 1008, which still take 126
  // bytes a row.
  Bitmap b = page;
  b.width = (page.width + 7) / 8 * 8;
  return b;  // same rows: the pad bits are already white
}

// Returns the path so that callers can load the file at once. The writer gets an open descriptor
// and leaves closing it to this helper. The check is an EXPECT because an ASSERT cannot be used in
// a function that returns a value.
std::string WriteWithOurWriter(const TempFolder& folder, const std::string& name, std::vector<uint8_t>& record) {
  const std::string path = folder.Path(name);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  const int32_t result = funcCompressImageBitonal(fd, 0, reinterpret_cast<ImageRecord*>(record.data()));
  close(fd);
  EXPECT_EQ(result, 1);
  return path;
}

// The parameter is the option string handed to the fixture maker, so one test body covers each
// compression and byte order in the list below.
class LoadFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(LoadFixture, LoadsTheSamePixelsAsLibtiff) {
  TempFolder folder;
  const Bitmap page = tifftest::TestPage(1001, 150, 7);
  const std::string path = tifftest::MakeTiffFixture(folder, "page", page, GetParam());
  ASSERT_FALSE(path.empty());
  Bitmap oracle;
  // Libtiff reads the fixture back first, so a wrong fixture stops the test here instead of
  // looking like a loader error.
  ASSERT_TRUE(tifftest::LibtiffReadBitmap(path, &oracle));
  ASSERT_EQ(oracle.rows, page.rows) << "the fixture itself";

  // The two buffers start with different fill bytes, 0xAA here and 0x55 for the memory load. A
  // byte that the loader left unset inside the record would therefore differ in the final
  // comparison.
  std::vector<uint8_t> buffer(200000, 0xAA);
  ASSERT_EQ(OVXLoadImage(path.c_str(), 1, reinterpret_cast<ImageRecord*>(buffer.data()),
                         static_cast<int32_t>(buffer.size())),
            0);
  const auto* r = reinterpret_cast<const ImageRecord*>(buffer.data());
  // 1001 columns are rounded up to 1008, because a record's width covers whole bytes.
  EXPECT_EQ(r->width, 1008);
  EXPECT_EQ(r->height, 150);
  EXPECT_EQ(r->bits, 1);
  EXPECT_EQ(RecordBitmap(buffer).rows, Widened(page).rows);

  // The same file image through a memory name.
  const std::vector<uint8_t> bytes = tifftest::ReadFileBytes(path);
  std::vector<uint8_t> from_memory(200000, 0x55);
  // The name carries nothing but the address of the bytes, so the vector has to stay alive and
  // unmoved until the call returns.
  ASSERT_EQ(OVXLoadImage(FormatMemoryName(bytes.data()).c_str(), 1,
                         reinterpret_cast<ImageRecord*>(from_memory.data()), 200000),
            0);
  // Compares the header and 126 * 150 = 18900 pixel bytes. The rest of the buffers still holds the
  // two different fills and has to stay out of the comparison.
  EXPECT_EQ(std::vector<uint8_t>(from_memory.begin(), from_memory.begin() + 8 + 126 * 150),
            std::vector<uint8_t>(buffer.begin(), buffer.begin() + 8 + 126 * 150));
}

INSTANTIATE_TEST_SUITE_P(EveryAcceptedForm, LoadFixture,
                         ::testing::Values("-c none -L", "-c none -B", "-c g3:1d -L", "-c g3:1d -B", "-c g3:2d -L",
                                           "-c g3:2d -B", "-c g3:1d:fill -L", "-c g3:2d:fill -B", "-c g4 -L",
                                           "-c g4 -B", "-c packbits -L", "-c packbits -B", "-c g4 -f lsb2msb",
                                           "-c g3:1d -f lsb2msb -B"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string name;
                           // Test names may hold only letters, digits and underscores, so "-c g4
                           // -L" becomes "_c_g4__L". Two option strings that differ only in
                           // punctuation would collide.
                           for (const char* c = p.param; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

// Separates two kinds of refusal: -104 when the file opens but the page or its form is not
// accepted, and -103 when the name leads to no image at all.
TEST(OVXLoadImage, RefusesWithThePartsStatus) {
  TempFolder folder;
  const Bitmap page = tifftest::TestPage(64, 40);
  std::vector<uint8_t> buffer(100000);
  auto* r = reinterpret_cast<ImageRecord*>(buffer.data());
  for (const char* args : {"-c g4 -r 8", "-c lzw"}) {
    const std::string path = tifftest::MakeTiffFixture(folder, "refused", page, args);
    EXPECT_EQ(OVXLoadImage(path.c_str(), 1, r, 100000), -104) << args;
  }
  const std::string one = tifftest::MakeTiffFixture(folder, "one", page, "-c g4");
  // Pages count from 1. In a file of one page, 2 is past the end and 0 is before the start, and
  // both give the same status.
  EXPECT_EQ(OVXLoadImage(one.c_str(), 2, r, 100000), -104);
  EXPECT_EQ(OVXLoadImage(one.c_str(), 0, r, 100000), -104);
  EXPECT_EQ(OVXLoadImage(folder.Path("missing.tif").c_str(), 1, r, 100000), -103);
  EXPECT_EQ(OVXLoadImage(nullptr, 1, r, 100000), -103);
  // None of these carries a usable address: no digits, zero, a negative number, and letters. They
  // get the same status as a missing file.
  for (const char* name : {"MD:", "MD:0", "MD:-5", "MD:zz"}) EXPECT_EQ(OVXLoadImage(name, 1, r, 100000), -103) << name;
}

TEST(OVXLoadImage, BufferOfRowBytesTimesHeightPlus32Suffices) {
  TempFolder folder;
  const Bitmap page = tifftest::TestPage(1001, 37);
  const std::string path = tifftest::MakeTiffFixture(folder, "p", page, "-c g4");
  // 1001 columns take 126 bytes, so the stated need is 126 * 37 + 32 = 4694 bytes. The record
  // itself fills 8 + 4662 = 4670 of them, and the loader asks for the other 24 as well.
  const int32_t need = 126 * 37 + 32;
  std::vector<uint8_t> buffer(need + 100, 0xCC);
  auto* r = reinterpret_cast<ImageRecord*>(buffer.data());
  // One byte short of the need is refused although the record alone would fit. The fill byte
  // checked next shows that the refusal comes before the header is written.
  EXPECT_EQ(OVXLoadImage(path.c_str(), 1, r, need - 1), -624);
  EXPECT_EQ(buffer[0], 0xCC) << "nothing written when refused";
  EXPECT_EQ(OVXLoadImage(path.c_str(), 1, r, need), 0);
  // Byte 4670 is the first one after the record. It lies inside the size passed in, yet it has to
  // keep its fill.
  EXPECT_EQ(buffer[8 + 126 * 37], 0xCC) << "nothing beyond the record";
  // A negative size counts as too small; it must not turn into a huge unsigned one.
  EXPECT_EQ(OVXLoadImage(path.c_str(), 1, r, -1), -624);
}

TEST(OVXLoadImage, OurOwnFilesRoundTripAndVerify) {
  TempFolder folder;
  // 1728 is a multiple of 8, so the loaded rows can be compared with the page directly, without
  // widening.
  const Bitmap page = tifftest::TestPage(1728, 96, 3);
  std::vector<uint8_t> record = tifftest::ToRecord(page, 200);
  const std::string path = WriteWithOurWriter(folder, "own.tif", record);
  std::vector<uint8_t> buffer(400000);
  ASSERT_EQ(OVXLoadImage(path.c_str(), 1, reinterpret_cast<ImageRecord*>(buffer.data()), 400000), 0);
  EXPECT_EQ(RecordBitmap(buffer).rows, page.rows);
  EXPECT_EQ(reinterpret_cast<ImageRecord*>(buffer.data())->resolution, 200);
  EXPECT_EQ(VerifyImageCrc(path.c_str(), 1), 1);

  // A changed checksum no longer verifies.
  std::vector<uint8_t> file = tifftest::ReadFileBytes(path);
  // Swaps one checksum character so that it differs whatever it was: '0' becomes '1', and anything
  // else becomes '0'. The pixels stay as they were, so only the stored checksum can cause the
  // mismatch.
  file[418 + 22] = file[418 + 22] == '0' ? '1' : '0';
  tifftest::WriteFileBytes(folder.Path("changed.tif"), file);
  EXPECT_EQ(VerifyImageCrc(folder.Path("changed.tif").c_str(), 1), 0);

  // A memory image carries "0000": it verifies only when the pixels' checksum is 0.
  std::vector<uint8_t> memory(200000);
  ASSERT_EQ(CompressBitonalToMemory(FormatMemoryName(memory.data()).c_str(),
                                    reinterpret_cast<ImageRecord*>(record.data())),
            1);
  // The vector was larger than the image. Its real length comes from the image's own header, and
  // cutting to it keeps the unused tail out of the file.
  memory.resize(static_cast<size_t>(MemImageSize(memory.data(), memory.size())));
  tifftest::WriteFileBytes(folder.Path("memory.tif"), memory);
  EXPECT_EQ(VerifyImageCrc(folder.Path("memory.tif").c_str(), 1), 0);
  // 16 x 4 pixels are 2 bytes a row and 8 bytes in all, every one 0 for white. The checksum of
  // these pixels is 0, so the stored "0000" matches.
  std::vector<uint8_t> white = tifftest::ToRecord(tifftest::Bitmap{16, 4, std::vector<uint8_t>(8, 0)}, 200);
  std::vector<uint8_t> white_memory(4096);
  ASSERT_EQ(CompressBitonalToMemory(FormatMemoryName(white_memory.data()).c_str(),
                                    reinterpret_cast<ImageRecord*>(white.data())),
            1);
  white_memory.resize(static_cast<size_t>(MemImageSize(white_memory.data(), white_memory.size())));
  tifftest::WriteFileBytes(folder.Path("white.tif"), white_memory);
  EXPECT_EQ(VerifyImageCrc(folder.Path("white.tif").c_str(), 1), 1);

  // Not a TIFF, or no Software tag.
  EXPECT_EQ(VerifyImageCrc(folder.Path("missing.tif").c_str(), 1), -316);
  const std::string plain = tifftest::MakeTiffFixture(folder, "plain", page, "-c g4");
  // Removes tag 305, Software, from a file that is otherwise a good TIFF, so the -316 below comes
  // from the missing tag.
  tifftest::Run("tiffset -u 305 '" + plain + "'");
  EXPECT_EQ(VerifyImageCrc(plain.c_str(), 1), -316);
}

TEST(OVXLoadImage, RepairsImplausibleResolutions) {
  // Several rows sit on either side of a limit. At 2000 x 900 bilevel, 100 dpi is replaced and 101
  // is kept; for colour the same step lies between 200 and 201. At 50 dpi a width of 1880 gives
  // 200 and 1881 gives 300, while a height of 749 leaves the value alone.
  struct Case {
    int w, h, dpi;
    bool colour;
    int expected;
  } cases[] = {
      {1700, 800, 96, false, 200},  {2000, 900, 100, false, 300}, {2000, 900, 101, false, 101},
      {1100, 300, 100, false, 200}, {1880, 880, 50, false, 200},  {1881, 880, 50, false, 300}, {1881, 749, 50, false, 50},
      {1700, 800, 96, true, 300},   {2000, 900, 200, true, 300},  {2000, 900, 201, true, 201},
      {2800, 1300, 150, false, 150}, {2801, 1300, 100, false, 100}, {1700, 750, 100, false, 200}, {1700, 750, 100, true, 300},
  };
  for (const Case& c : cases) {
    // The record's fields are 16 bits wide, which is enough for each size in the table.
    ImageRecord r{static_cast<int16_t>(c.w), static_cast<int16_t>(c.h), 1, static_cast<int16_t>(c.dpi)};
    RepairResolution(&r, c.colour);
    EXPECT_EQ(r.resolution, c.expected) << c.w << "x" << c.h << "@" << c.dpi << (c.colour ? " colour" : "");
  }
  // Through a file: 1700 x 800 at 96 dpi loads at 200.
  TempFolder folder;
  std::vector<uint8_t> record = tifftest::ToRecord(tifftest::TestPage(1700, 800), 96);
  const std::string path = WriteWithOurWriter(folder, "low.tif", record);
  // 1700 columns round up to 213 bytes a row. The buffer has exactly the room the loader asks for.
  std::vector<uint8_t> buffer(213 * 800 + 32);
  ASSERT_EQ(OVXLoadImage(path.c_str(), 1, reinterpret_cast<ImageRecord*>(buffer.data()),
                         static_cast<int32_t>(buffer.size())),
            0);
  EXPECT_EQ(reinterpret_cast<ImageRecord*>(buffer.data())->resolution, 200);
}

// A crafted page in memory: width x height, uncompressed, strip at 200.
std::vector<uint8_t> RawPage(uint32_t width, uint32_t height, uint32_t strip_bytes) {
  TiffBytes t;
  // The entries are tag, type, count and value: width, height, compression 1 (none), strip offset
  // and strip byte count. The directory starts at 8 and its five entries end well before 200, so
  // it does not overlap the strip.
  t.Ifd(8, {{256, 4, 1, width}, {257, 4, 1, height}, {259, 3, 1, 1}, {273, 4, 1, 200}, {279, 4, 1, strip_bytes}});
  // The page ends exactly where the strip ends, so a strip byte count below what the geometry
  // needs really means missing data.
  t.Grow(200 + strip_bytes);
  return t.bytes();
}

TEST(OVXLoadImage, BadGeometryIsRefused) {
  // One MiB is more than either accepted page needs, so a refusal in the table comes from the
  // geometry and not from lack of room.
  std::vector<uint8_t> buffer(1 << 20);
  auto* r = reinterpret_cast<ImageRecord*>(buffer.data());
  // Both limits come from the record's signed 16-bit fields, which end at 32767. The widest
  // whole-byte row is 32760 columns, or 4095 bytes, and two such rows make the 8190 bytes of the
  // first case.
  struct Case {
    uint32_t w, h, bytes;
    int32_t result;
  } cases[] = {
      {32760, 2, 8190, 0},         // the widest a record holds
      {32761, 2, 8192, -104},      // rounds up to 32768 columns
      {100000, 1, 12500, -104},
      {8, 32768, 32768, -104},
      {8, 32767, 32767, 0},
      {0xFFFFFFFF, 0xFFFFFFFF, 16, -104},
      {64, 0, 16, -232},           // no rows: the decoder does not start
      {0, 64, 16, -232},
      {64, 64, 0, -104},           // a strip byte count of 0
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> page = RawPage(c.w, c.h, c.bytes);
    EXPECT_EQ(LoadImageFromMemory(page.data(), page.size(), 1, r, static_cast<int32_t>(buffer.size())), c.result)
        << c.w << "x" << c.h;
  }
  // The largest page needs 4095 x 32767 + 32 bytes.
  const std::vector<uint8_t> big = RawPage(32760, 32767, 16);
  // The size passed is one byte below the need. The real buffer holds only 1 MiB, so this check
  // relies on the loader refusing before it writes any rows.
  EXPECT_EQ(LoadImageFromMemory(big.data(), big.size(), 1, r, 4095 * 32767 + 31), -624);
}

TEST(OVXLoadImage, TruncatedStripFailsUnlessOnlyTheLastRowsAreLost) {
  TempFolder folder;
  std::vector<uint8_t> record = tifftest::ToRecord(tifftest::TestPage(800, 400, 11), 200);
  // The complete file is kept in memory, and each case below cuts its own copy from it.
  std::vector<uint8_t> file = tifftest::ReadFileBytes(WriteWithOurWriter(folder, "cut.tif", record));
  std::vector<uint8_t> buffer(100 * 400 + 32);
  auto* r = reinterpret_cast<ImageRecord*>(buffer.data());
  // Half the strip gone (the byte count still claims it): a decoding error.
  std::vector<uint8_t> half(file.begin(), file.begin() + file.size() / 2);
  // The same cut image goes through the memory entry and then through a file; both have to report
  // the decoding error.
  EXPECT_EQ(LoadImageFromMemory(half.data(), half.size(), 1, r, static_cast<int32_t>(buffer.size())), -232);
  tifftest::WriteFileBytes(folder.Path("half.tif"), half);
  EXPECT_EQ(OVXLoadImage(folder.Path("half.tif").c_str(), 1, r, static_cast<int32_t>(buffer.size())), -232);
  // Only the end-of-block code gone: every row decodes.
  std::vector<uint8_t> no_end(file.begin(), file.end() - 3);
  EXPECT_EQ(LoadImageFromMemory(no_end.data(), no_end.size(), 1, r, static_cast<int32_t>(buffer.size())), 0);
  // 800 columns are 100 bytes a row, so the 40000 bytes after the header are compared, down to the
  // last row.
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 8, buffer.begin() + 8 + 100 * 400),
            std::vector<uint8_t>(record.begin() + 8, record.end()));
  // An empty strip where the header says 100 bytes: nothing decodes.
  std::vector<uint8_t> header_only(file.begin(), file.begin() + 512);
  EXPECT_EQ(LoadImageFromMemory(header_only.data(), header_only.size(), 1, r, static_cast<int32_t>(buffer.size())),
            -232);
}

TEST(ReadTiffHeader, OrientationSetsRotationButTheLoaderIgnoresIt) {
  TempFolder folder;
  const Bitmap page = tifftest::TestPage(96, 40);
  const std::string path = tifftest::MakeTiffFixture(folder, "o", page, "-c g4 -B");
  // Tag 274 is Orientation. Its value 8 has to come out as rotation 3 in the decoder below.
  ASSERT_TRUE(tifftest::Run("tiffset -s 274 8 '" + path + "'"));
  const int fd = open(path.c_str(), O_RDONLY);
  BilevelDecoder decoder{};
  decoder.fileHandle = fd;
  EXPECT_EQ(ReadTiffHeader(fd, &decoder, 1), 0);
  EXPECT_EQ(decoder.rotation, 3u);
  EXPECT_EQ(decoder.width, 96u);
  EXPECT_EQ(decoder.mode, 1);
  // The file has one page, so page 2 is reported with 1. The descriptor was still usable after the
  // first call and stays the caller's to close.
  EXPECT_EQ(ReadTiffHeader(fd, &decoder, 2), 1);
  close(fd);
  std::vector<uint8_t> buffer(12 * 40 + 32);
  ASSERT_EQ(OVXLoadImage(path.c_str(), 1, reinterpret_cast<ImageRecord*>(buffer.data()),
                         static_cast<int32_t>(buffer.size())),
            0);
  // The rows match the page as stored, 96 x 40 and unturned, although the tag asks for a rotation.
  EXPECT_EQ(RecordBitmap(buffer).rows, page.rows);
}

TEST(ReadImageHeader, OpensFilesAndMemoryNames) {
  TempFolder folder;
  const Bitmap page = tifftest::TestPage(300, 120);
  const std::string path = tifftest::MakeTiffFixture(folder, "h", page, "-c g4");
  BilevelDecoder decoder{};
  decoder.outputWidth = 64;
  decoder.outputHeight = 64;
  EXPECT_EQ(ReadImageHeader(0, path.c_str(), &decoder, 1), 0);
  // The header reader reports the true 300 columns. Rounding up to whole bytes, here 304, shows
  // only in a loaded record.
  EXPECT_EQ(decoder.width, 300u);
  EXPECT_EQ(decoder.options, 0x03u);
  const std::vector<uint8_t> bytes = tifftest::ReadFileBytes(path);
  BilevelDecoder memory{};
  memory.outputWidth = 64;
  memory.outputHeight = 64;
  EXPECT_EQ(ReadImageHeader(0, FormatMemoryName(bytes.data()).c_str(), &memory, 1), 0);
  // For a file, source is an offset from its start; for a memory image it is an absolute address.
  // The two therefore differ by exactly the address of the first byte.
  EXPECT_EQ(memory.source, reinterpret_cast<uintptr_t>(bytes.data()) + decoder.source);
  // A page that does not exist, a file that cannot be opened and a memory name without a usable
  // address all give 1 here, unlike the separate statuses of OVXLoadImage.
  EXPECT_EQ(ReadImageHeader(0, path.c_str(), &decoder, 2), 1);
  EXPECT_EQ(ReadImageHeader(0, folder.Path("none.tif").c_str(), &decoder, 1), 1);
  EXPECT_EQ(ReadImageHeader(0, "MD:0", &decoder, 1), 1);
}

}  // namespace
}  // namespace vexa
