/*
 * Checks the TIFF readers against pages built byte by byte, fixtures made with outside tools, and
 * libtiff. Most page tests start from one small valid image, change a tag or a few bytes, and
 * parse the result from memory, from a file, or both, because the two sources differ for far
 * rationals. Expected numbers follow from the offsets chosen in the shared helpers, so changing
 * that layout changes what the later tests mean. The other tests cover the window reader, page
 * counting, the header fields of a memory image and the measuring of TIFF, BMP and JPEG data.
 */
#include "image/tiff/tiff_reader.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "image/memory_name.h"
#include "image/tiff/tiff_test_util.h"
#include "image/tiff/tiff_writer.h"

namespace vexa {
namespace {

using tifftest::Bitmap;
using tifftest::TempFolder;
using tifftest::TiffBytes;

// A small valid G4-looking page: 100 x 20, strip at 300 of 10 bytes,
// rationals at 200 (x) and 208 (y).
std::vector<TiffBytes::E> PageEntries(uint32_t strip_bytes = 10) {
  // Tests edit these entries by position: 2 is the bit depth, 3 the compression, 4 the strip
  // offset, 5 the strip byte count and 6 the x resolution. New tags therefore go at the end;
  // inserting one earlier would make those edits hit the wrong field.
  return {{256, 3, 1, 100}, {257, 3, 1, 20},  {258, 3, 1, 1},           {259, 3, 1, 4},
          {273, 4, 1, 300}, {279, 4, 1, strip_bytes}, {282, 5, 1, 200}, {283, 5, 1, 208}};
}

// The IFD fills bytes 8 to 109: a 2-byte count, 8 entries of 12 bytes and a 4-byte link. It can be
// rewritten in place with up to 15 entries (8 + 2 + 180 + 4 = 194) before it runs into the
// rational at 200. Tests that put more entries there look at a refusal and not at the resolutions.
TiffBytes SmallPage(bool big = false) {
  TiffBytes t(big);
  t.Ifd(8, PageEntries());
  // 600 / 3 gives 200 dpi, so a reader that took the numerator alone would show up; y is 150 / 1.
  t.Put32(200, 600);
  t.Put32(204, 3);
  t.Put32(208, 150);
  t.Put32(212, 1);
  t.Grow(310);
  return t;
}

// Passes the exact length of the vector, so the parser is held to the bytes the test built.
bool ParseMemory(const std::vector<uint8_t>& bytes, int32_t page, TiffPageInfo* info) {
  return ParseTiffPage(TiffSource::Memory(bytes.data(), bytes.size()), page, info);
}

// Returns false for a file that cannot be opened, the same answer as for a refused page. The
// descriptor is closed here on success and on refusal, as the source is used just for this call.
bool ParseFile(const std::string& path, int32_t page, TiffPageInfo* info) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool ok = ParseTiffPage(TiffSource::File(fd), page, info);
  close(fd);
  return ok;
}

// Four different bytes make a swapped order visible. A BYTE takes the first byte, a SHORT the
// first two, and types 2, 4 and 5 all four; an unknown type or order must give 0 and not a guess.
TEST(TiffGetValue, ByTypeAndOrder) {
  const uint8_t b[] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(TiffGetShort(b, kTiffLittleEndian), 0x3412);
  EXPECT_EQ(TiffGetShort(b, kTiffBigEndian), 0x1234);
  EXPECT_EQ(TiffGetLong(b, kTiffLittleEndian), 0x78563412u);
  EXPECT_EQ(TiffGetLong(b, kTiffBigEndian), 0x12345678u);
  EXPECT_EQ(TiffGetShort(b, 0x1111), 0);
  EXPECT_EQ(TiffGetLong(b, 0), 0u);
  EXPECT_EQ(TiffGetValue(b, 1, kTiffBigEndian), 0x12u);
  EXPECT_EQ(TiffGetValue(b, 3, kTiffBigEndian), 0x1234u);
  for (uint16_t type : {2, 4, 5}) EXPECT_EQ(TiffGetValue(b, type, kTiffBigEndian), 0x12345678u);
  for (uint16_t type : {0, 6, 7, 12}) EXPECT_EQ(TiffGetValue(b, type, kTiffBigEndian), 0u);
}

// The fixture tool's arguments, followed by the coding mode and bit reversal that the parser must
// report for the file they produce.
struct FixtureCase {
  const char* args;
  int32_t mode;
  int32_t bit_reversal;
};

class TiffFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(TiffFixtures, ReadsTheTagsLibtiffReads) {
  TempFolder folder;
  // A width of 1001 is 125 whole bytes and one bit, so a reader that rounded the width to bytes
  // would report 1008 and fail.
  const Bitmap page = tifftest::TestPage(1001, 64);
  const std::string path = tifftest::MakeTiffFixture(folder, "page", page, GetParam().args);
  ASSERT_FALSE(path.empty());
  TiffPageInfo info;
  ASSERT_TRUE(ParseFile(path, 1, &info)) << GetParam().args;
  EXPECT_EQ(info.mode, GetParam().mode);
  EXPECT_EQ(info.bit_reversal, GetParam().bit_reversal);
  EXPECT_EQ(info.width, 1001u);
  EXPECT_EQ(info.height, 64u);
  EXPECT_EQ(info.rotation, 0u);

  // libtiff serves as an independent reading of the same file. The two arrays belong to the open
  // handle, so they are compared before TIFFClose.
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
  EXPECT_EQ(info.strip_offset, offsets[0]);
  EXPECT_EQ(info.strip_bytes, counts[0]);
  float xres = 0;
  // Compared only when libtiff finds the tag. The cast drops the fraction, to match the
  // whole-number quotient the parser returns.
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres)) {
    EXPECT_EQ(info.x_dpi, static_cast<uint32_t>(xres));
  }
  TIFFClose(tif);

  // The same bytes in memory read the same.
  const std::vector<uint8_t> bytes = tifftest::ReadFileBytes(path);
  TiffPageInfo mem;
  ASSERT_TRUE(ParseMemory(bytes, 1, &mem));
  EXPECT_EQ(mem.strip_offset, info.strip_offset);
  EXPECT_EQ(mem.mode, info.mode);
  EXPECT_EQ(mem.x_dpi, info.x_dpi);
}

// Byte order must not change the result, hence the -L and -B pairs. The fill variants keep the
// mode of their plain form, and lsb2msb is what turns bit_reversal to 1.
INSTANTIATE_TEST_SUITE_P(
    EveryAcceptedForm, TiffFixtures,
    ::testing::Values(FixtureCase{"-c none -L", 3, 0}, FixtureCase{"-c none -B", 3, 0},
                      FixtureCase{"-c g3:1d -L", 0, 0}, FixtureCase{"-c g3:1d -B", 0, 0},
                      FixtureCase{"-c g3:2d -L", 2, 0}, FixtureCase{"-c g3:2d -B", 2, 0},
                      FixtureCase{"-c g3:1d:fill -L", 0, 0}, FixtureCase{"-c g3:2d:fill -B", 2, 0},
                      FixtureCase{"-c g4 -L", 1, 0}, FixtureCase{"-c g4 -B", 1, 0},
                      FixtureCase{"-c packbits -L", 10, 0}, FixtureCase{"-c packbits -B", 10, 0},
                      FixtureCase{"-c g4 -f lsb2msb", 1, 1}, FixtureCase{"-c g3:2d -f lsb2msb -B", 2, 1}),
    [](const ::testing::TestParamInfo<FixtureCase>& p) {
      // Test names may hold only letters, digits and underscores and must be unique in the suite:
      // "-c g4 -L" becomes "_c_g4__L". Two argument strings that differ only in punctuation would
      // collide.
      std::string name;
      for (const char* c = p.param.args; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

// A value in the window's first 2040 bytes comes from the window, any other
// from the file at its offset: the window here differs from the file's
// bytes, so each value shows where it was read.
TEST(TiffReadLongAt, TakesTheWindowOrTheFile) {
  TempFolder dir;
  const std::string path = dir.Path("longs.bin");
  std::vector<uint8_t> file(8192);
  // File bytes rise by 7 from one to the next and window bytes by 1 within a run of 16, so four
  // bytes from one source cannot equal four from the other.
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + 1);
  tifftest::WriteFileBytes(path, file);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> window(2048, 0);
  const uint32_t start = 1000;
  for (size_t i = 0; i < window.size(); ++i) window[i] = static_cast<uint8_t>(0xA0 + i % 16);
  auto file_long = [&](uint32_t at, uint16_t order) { return TiffGetLong(file.data() + at, order); };
  auto window_long = [&](uint32_t at, uint16_t order) { return TiffGetLong(window.data() + (at - start), order); };
  // With the window starting at 1000, offset 3039 is the last one served from it and 3040 the
  // first that goes to the file. Offset 999 checks that a value below the start is not taken for
  // one inside through unsigned wraparound.
  struct Case {
    uint32_t offset;
    bool from_window;
  } cases[] = {{start, true}, {start + 2039, true}, {start + 2040, false}, {start - 1, false}, {0, false},
               {6000, false}};
  for (uint16_t order : {kTiffLittleEndian, kTiffBigEndian}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "offset " << c.offset << " order " << std::hex << order);
      const uint32_t want = c.from_window ? window_long(c.offset, order) : file_long(c.offset, order);
      EXPECT_EQ(TiffReadLongAt(window.data(), c.offset, start, order, fd), want);
    }
  }
  // The file has 8192 bytes, so a read at 8190 gets two of the four it needs and must give 0, not
  // a value made from half the bytes.
  EXPECT_EQ(TiffReadLongAt(window.data(), 8190, start, kTiffLittleEndian, fd), 0u) << "two bytes left in the file";
  // Offset 10 lies before the window's start at 1000, so the value would have to come from a file,
  // and the handle is -1.
  EXPECT_EQ(TiffReadLongAt(window.data(), 10, start, kTiffLittleEndian, -1), 0u) << "no file";
  close(fd);
}

TEST(TiffPage, RefusesWhatTheCodecDoesNotRead) {
  TempFolder folder;
  const Bitmap page = tifftest::TestPage(64, 40);
  // Eight rows per strip cut the 40-row page into five strips, which is refused even with an
  // accepted compression; lzw and zip fail on the compression itself.
  for (const char* args : {"-c g4 -r 8", "-c lzw", "-c zip", "-c none -r 8"}) {
    const std::string path = tifftest::MakeTiffFixture(folder, "refused", page, args);
    ASSERT_FALSE(path.empty()) << args;
    TiffPageInfo info;
    EXPECT_FALSE(ParseFile(path, 1, &info)) << args;
  }
  // Eight bits per sample.
  const std::string gray = folder.Path("gray.tif");
  ASSERT_TRUE(tifftest::Run("pbmmake -gray 16 8 | pnmdepth 255 | pnmtotiff > '" + gray + "'"));
  TiffPageInfo info;
  EXPECT_FALSE(ParseFile(gray, 1, &info));
}

TEST(TiffPage, PagesCountFromOne) {
  TempFolder folder;
  // The pages differ in size, so the width of 48 proves that page 2 was reached and not page 1
  // again.
  const std::string one = tifftest::MakeTiffFixture(folder, "one", tifftest::TestPage(40, 10, 1), "-c g4");
  const std::string two = tifftest::MakeTiffFixture(folder, "two", tifftest::TestPage(48, 12, 2), "-c g4 -B");
  const std::string both = folder.Path("both.tif");
  ASSERT_TRUE(tifftest::Run("tiffcp '" + one + "' '" + two + "' '" + both + "'"));
  TiffPageInfo info;
  EXPECT_FALSE(ParseFile(one, 2, &info));
  EXPECT_FALSE(ParseFile(one, 0, &info));
  EXPECT_FALSE(ParseFile(one, -1, &info));
  ASSERT_TRUE(ParseFile(both, 2, &info));
  EXPECT_EQ(info.width, 48u);
  EXPECT_EQ(CountTiffPages(both.c_str()), 2);
  EXPECT_EQ(CountTiffPages(one.c_str()), 1);
}

// Orientation 8 must become three quarter turns and FillOrder 2 a bit reversal of 1, in both byte
// orders.
TEST(TiffPage, ReadsOrientationFillOrderAndRationals) {
  for (bool big : {false, true}) {
    TiffBytes t = SmallPage(big);
    std::vector<TiffBytes::E> e = PageEntries();
    e.push_back({266, 3, 1, 2});
    e.push_back({274, 3, 1, 8});
    t.Ifd(8, e);
    TiffPageInfo info;
    ASSERT_TRUE(ParseMemory(t.bytes(), 1, &info));
    EXPECT_EQ(info.rotation, 3u);
    EXPECT_EQ(info.bit_reversal, 1);
    EXPECT_EQ(info.x_dpi, 200u);  // 600 / 3
    EXPECT_EQ(info.y_dpi, 150u);
    EXPECT_EQ(info.width, 100u);
    // Entry 9 is the Orientation tag, the second one added after the eight standard entries. Value
    // 2 is a mirrored layout, which quarter turns cannot express, so the rotation must return to
    // 0.
    e[9].value = 2;  // Orientation 2 changes nothing
    t.Ifd(8, e);
    ASSERT_TRUE(ParseMemory(t.bytes(), 1, &info));
    EXPECT_EQ(info.rotation, 0u);
  }
}

TEST(TiffPage, RationalsBeyondTheWindow) {
  TiffBytes t = SmallPage();
  std::vector<TiffBytes::E> e = PageEntries();
  // The window begins at the IFD, at byte 8, so file offset 2048 is the first position past its
  // 2040 usable bytes. The rational there is 300 / 1: a file yields 300, while a memory image
  // yields the fixed 200 even though the bytes are present.
  e[6].value = 8 + 2040;  // 2040 bytes after the IFD's start
  t.Ifd(8, e);
  t.Put32(8 + 2040, 300);
  t.Put32(8 + 2044, 1);
  TiffPageInfo info;
  ASSERT_TRUE(ParseMemory(t.bytes(), 1, &info));
  EXPECT_EQ(info.x_dpi, 200u) << "a memory image reads 200 there";
  TempFolder folder;
  tifftest::WriteFileBytes(folder.Path("far.tif"), t.bytes());
  ASSERT_TRUE(ParseFile(folder.Path("far.tif"), 1, &info));
  EXPECT_EQ(info.x_dpi, 300u) << "a file reads it from its offset";
  // A zero denominator gives 1.
  t.Put32(204, 0);
  t.Ifd(8, PageEntries());
  ASSERT_TRUE(ParseMemory(t.bytes(), 1, &info));
  EXPECT_EQ(info.x_dpi, 1u);
}

// Options 1 and 5 have bit 0 set and select the 2D mode; option 4 sets another bit and stays 1D.
// The compression 0x18005 is stored as a LONG and must act as 32773, which is its low 16 bits,
// 0x8005.
TEST(TiffPage, T4OptionsBitZeroIsTwoDimensional) {
  struct Case {
    uint32_t compression, options;
    int32_t mode;
  } cases[] = {{3, 0, 0}, {3, 1, 2}, {3, 4, 0}, {3, 5, 2}, {1, 0, 3}, {32773, 0, 10}, {0x18005, 0, 10}};
  for (const Case& c : cases) {
    TiffBytes t = SmallPage();
    std::vector<TiffBytes::E> e = PageEntries();
    e[3] = {259, static_cast<uint16_t>(c.compression > 0xFFFF ? 4 : 3), 1, c.compression};
    e.push_back({292, 4, 1, c.options});
    t.Ifd(8, e);
    TiffPageInfo info;
    ASSERT_TRUE(ParseMemory(t.bytes(), 1, &info)) << c.compression << " " << c.options;
    EXPECT_EQ(info.mode, c.mode) << c.compression << " " << c.options;
  }
}

TEST(TiffPage, BadInputIsRefused) {
  // The edits are plain function pointers, so the lambdas cannot capture; each works on a fresh
  // valid page, which keeps one case from affecting the next.
  struct Case {
    const char* what;
    void (*edit)(TiffBytes&);
  } cases[] = {
      {"strip byte count 0", [](TiffBytes& t) { t.Ifd(8, PageEntries(0)); }},
      {"no strip offsets",
       [](TiffBytes& t) {
         auto e = PageEntries();
         e.erase(e.begin() + 4);
         t.Ifd(8, e);
       }},
      {"two strips",
       [](TiffBytes& t) {
         auto e = PageEntries();
         e[4].count = 2;
         t.Ifd(8, e);
       }},
      {"two byte counts",
       [](TiffBytes& t) {
         auto e = PageEntries();
         e[5].count = 2;
         t.Ifd(8, e);
       }},
      {"8 bits",
       [](TiffBytes& t) {
         auto e = PageEntries();
         e[2].value = 8;
         t.Ifd(8, e);
       }},
      {"compression 7",
       [](TiffBytes& t) {
         auto e = PageEntries();
         e[3].value = 7;
         t.Ifd(8, e);
       }},
      {"3 entries", [](TiffBytes& t) { t.Ifd(8, {{256, 3, 1, 1}, {257, 3, 1, 1}, {273, 4, 1, 300}}); }},
      {"41 entries",
       [](TiffBytes& t) {
         // Tag 40000 is mere padding that brings the count to 41, one above the largest accepted
         // IFD.
         auto e = PageEntries();
         while (e.size() < 41) e.push_back({40000, 3, 1, 0});
         t.Ifd(8, e);
       }},
      {"magic 41", [](TiffBytes& t) { t.Put16(2, 41); }},
      {"order XX", [](TiffBytes& t) { t.bytes()[0] = 'X'; }},
      {"first IFD beyond the data", [](TiffBytes& t) { t.Put32(4, 100000); }},
      {"first IFD offset 0", [](TiffBytes& t) { t.Put32(4, 0); }},
  };
  for (const Case& c : cases) {
    TiffBytes t = SmallPage();
    c.edit(t);
    TiffPageInfo info;
    EXPECT_FALSE(ParseMemory(t.bytes(), 1, &info)) << c.what;
    // The same bytes go through a file as well, since memory and file reads must agree on what is
    // refused.
    TempFolder folder;
    tifftest::WriteFileBytes(folder.Path("bad.tif"), t.bytes());
    EXPECT_FALSE(ParseFile(folder.Path("bad.tif"), 1, &info)) << c.what;
  }
}

TEST(TiffPage, TruncatedDataIsRefusedNotOverrun) {
  const std::vector<uint8_t> whole = SmallPage().bytes();
  TiffPageInfo info;
  ASSERT_TRUE(ParseMemory(whole, 1, &info));
  // Every cut inside the IFD refuses; the heap copy is exactly that long,
  // so the sanitizer build catches any read beyond it.
  for (size_t n = 0; n < 8 + 2 + 12 * 8; ++n) {
    // The bound is 106, where the eighth entry ends, so the four link bytes after it are not part
    // of the loop. A cut of 0 passes an empty image.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + n);
    EXPECT_FALSE(ParseTiffPage(TiffSource::Memory(cut.data(), cut.size()), 1, &info)) << n;
  }
  TempFolder folder;
  // Sixty bytes hold the count and four whole entries plus two bytes. Four entries would meet the
  // minimum, but the IFD declares eight, so the page is refused.
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + 60);
  tifftest::WriteFileBytes(folder.Path("cut.tif"), cut);
  EXPECT_FALSE(ParseFile(folder.Path("cut.tif"), 1, &info));
}

TEST(TiffPage, IfdLoopEndsTheWalk) {
  TiffBytes t = SmallPage();
  // Page 1 is complete before the link is followed and still parses. Page 2 would return to the
  // same IFD and is refused, and the huge page number shows that the walk stops at the loop
  // instead of circling until the count is reached.
  t.Ifd(8, PageEntries(), 8);  // points at itself
  TiffPageInfo info;
  EXPECT_TRUE(ParseMemory(t.bytes(), 1, &info));
  EXPECT_FALSE(ParseMemory(t.bytes(), 2, &info));
  EXPECT_FALSE(ParseMemory(t.bytes(), 0x7FFFFFFF, &info));
  TempFolder folder;
  tifftest::WriteFileBytes(folder.Path("loop.tif"), t.bytes());
  EXPECT_EQ(CountTiffPages(folder.Path("loop.tif").c_str()), 1);
  // A loop of two IFDs.
  t.Ifd(8, PageEntries(), 400);
  // The chain runs 8, 400, 8: two distinct pages, and a third request comes back to an IFD already
  // seen.
  t.Ifd(400, PageEntries(), 8);
  tifftest::WriteFileBytes(folder.Path("loop2.tif"), t.bytes());
  EXPECT_EQ(CountTiffPages(folder.Path("loop2.tif").c_str()), 2);
  EXPECT_TRUE(ParseFile(folder.Path("loop2.tif"), 2, &info));
  EXPECT_FALSE(ParseFile(folder.Path("loop2.tif"), 3, &info));
}

TEST(CountTiffPages, EdgeCases) {
  TempFolder folder;
  EXPECT_EQ(CountTiffPages(folder.Path("missing.tif").c_str()), -105);
  // A file that does not start with a TIFF byte order counts as one page, whereas a TIFF whose
  // first IFD offset is 0 counts as none.
  std::vector<uint8_t> bmp = {'B', 'M', 60, 0, 0, 0};
  bmp.resize(60);
  tifftest::WriteFileBytes(folder.Path("a.bmp"), bmp);
  EXPECT_EQ(CountTiffPages(folder.Path("a.bmp").c_str()), 1);
  TiffBytes t = SmallPage();
  t.Put32(4, 0);
  tifftest::WriteFileBytes(folder.Path("zero.tif"), t.bytes());
  EXPECT_EQ(CountTiffPages(folder.Path("zero.tif").c_str()), 0);
  // An IFD of 3 entries ends the count without being counted.
  TiffBytes s = SmallPage();
  s.Ifd(8, PageEntries(), 400);
  s.Ifd(400, {{256, 3, 1, 1}, {257, 3, 1, 1}, {273, 4, 1, 300}});
  tifftest::WriteFileBytes(folder.Path("three.tif"), s.bytes());
  EXPECT_EQ(CountTiffPages(folder.Path("three.tif").c_str()), 1);
  // An IFD of 200 entries (beyond the 2048-byte window) still leads on.
  TiffBytes big = SmallPage();
  // The IFD at 4000 has its link at 4000 + 2 + 200 * 12 = 6402, past the 2048 bytes of a window
  // read at its start. A total of 3 shows that the link was still found. Page counting accepts
  // this IFD although the page parser stops at 40 entries.
  std::vector<TiffBytes::E> many = PageEntries();
  while (many.size() < 200) many.push_back({40000, 3, 1, 0});
  big.Ifd(8, PageEntries(), 4000);
  big.Ifd(4000, many, 8000);
  big.Ifd(8000, PageEntries());
  tifftest::WriteFileBytes(folder.Path("many.tif"), big.bytes());
  EXPECT_EQ(CountTiffPages(folder.Path("many.tif").c_str()), 3);
}

TEST(ReadMultipleTiffHeaderMem, ReadsFieldsAndRefuses) {
  TiffBytes t = SmallPage(true);
  std::vector<TiffBytes::E> e = PageEntries();
  e.push_back({262, 3, 1, 1});
  t.Ifd(8, e);
  MemTiffInfo info{};
  ASSERT_EQ(ReadMultipleTiffHeaderMem(t.bytes().data(), t.bytes().size(), &info), 0);
  EXPECT_EQ(info.width, 100);
  EXPECT_EQ(info.height, 20);
  EXPECT_EQ(info.bits, 1);
  EXPECT_EQ(info.x_dpi, 200);
  EXPECT_EQ(info.y_dpi, 150);
  EXPECT_EQ(info.strip_offset, 300);
  EXPECT_EQ(info.strip_bytes, 10);
  EXPECT_EQ(info.photometric, 1);

  // The result codes differ by cause, so each edit breaks a single rule. An IFD at 2049 is one
  // byte past the limit and 151 entries are one past the maximum.
  struct Case {
    const char* what;
    int32_t result;
    void (*edit)(TiffBytes&);
  } cases[] = {
      {"tiled", 3, [](TiffBytes& t) { auto e = PageEntries(); e.push_back({322, 3, 1, 16}); t.Ifd(8, e); }},
      {"two strips", 2, [](TiffBytes& t) { auto e = PageEntries(); e[4].count = 2; t.Ifd(8, e); }},
      {"IFD at 2049", 4, [](TiffBytes& t) { t.Put32(4, 2049); t.Ifd(2049, PageEntries()); }},
      {"151 entries", 1,
       [](TiffBytes& t) {
         auto e = PageEntries();
         while (e.size() < 151) e.push_back({40000, 3, 1, 0});
         t.Ifd(8, e);
       }},
      {"not a TIFF", 1, [](TiffBytes& t) { t.bytes()[1] = 'M'; }},
  };
  for (const Case& c : cases) {
    TiffBytes b = SmallPage();
    c.edit(b);
    EXPECT_EQ(ReadMultipleTiffHeaderMem(b.bytes().data(), b.bytes().size(), &info), c.result) << c.what;
  }
  // 150 entries and an IFD at 2048 are still read.
  TiffBytes edge = SmallPage();
  std::vector<TiffBytes::E> many = PageEntries();
  while (many.size() < 150) many.push_back({40000, 3, 1, 0});
  // Both limits are inclusive: 150 entries at offset 2048 pass together. The IFD is placed clear
  // of the small page's data, which ends at 310.
  edge.Put32(4, 2048);
  edge.Ifd(2048, many);
  EXPECT_EQ(ReadMultipleTiffHeaderMem(edge.bytes().data(), edge.bytes().size(), &info), 0);
  // A rational at 2040 or later reads 1.
  TiffBytes far = SmallPage();
  std::vector<TiffBytes::E> f = PageEntries();
  // Here the limit of 2040 counts from the start of the TIFF, not from the IFD. The stored 300 / 1
  // is whole and inside the data, yet the field reads 1.
  f[6].value = 2040;
  far.Ifd(8, f);
  far.Put32(2040, 300);
  far.Put32(2044, 1);
  ASSERT_EQ(ReadMultipleTiffHeaderMem(far.bytes().data(), far.bytes().size(), &info), 0);
  EXPECT_EQ(info.x_dpi, 1);
  // A cut inside the IFD is refused by the sized form.
  std::vector<uint8_t> cut(t.bytes().begin(), t.bytes().begin() + 50);
  EXPECT_EQ(ReadMultipleTiffHeaderMem(cut.data(), cut.size(), &info), 1);
}

TEST(MemImageSize, MeasuresTiffBmpAndJpeg) {
  // A TIFF of the 512-byte header and a 100-byte strip.
  TiffG4HeaderFields f;
  f.width = 64;
  f.rows = 10;
  f.byte_count = 100;
  f.x_dpi = f.y_dpi = 200;
  std::vector<uint8_t> tiff(612, 0);
  BuildTiffG4Header(f, tiff.data());
  // The header's 512 bytes plus the 100-byte strip give 612, and the sized call, the memory name
  // and the plain address must agree.
  EXPECT_EQ(MemImageSize(tiff.data(), tiff.size()), 612);
  EXPECT_EQ(MemImageSize(FormatMemoryName(tiff.data()).c_str()), 612);
  EXPECT_EQ(MemImageSize(reinterpret_cast<const char*>(tiff.data())), 612);
  f.micr_tag_mode = 2;
  BuildTiffG4Header(f, tiff.data());
  // The buffer still holds 612 bytes, so 238 shows that the size comes from what the header
  // describes and not from the length passed in.
  EXPECT_EQ(MemImageSize(tiff.data(), tiff.size()), 238);

  // The size is the little-endian field at byte 2, 0x1036; it is reported as declared although
  // just six bytes are held here.
  std::vector<uint8_t> bmp = {'B', 'M', 0x36, 0x10, 0, 0};
  EXPECT_EQ(MemImageSize(bmp.data(), bmp.size()), 0x1036);
  // The image ends after the FF D9 at bytes 6 and 7, giving 8. The pair at bytes 2 and 3 does not
  // end it, and the trailing zero is not counted.
  std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xD9, 0x00, 0x11, 0xFF, 0xD9, 0x00};
  EXPECT_EQ(MemImageSize(jpeg.data(), jpeg.size()), 8);
  std::vector<uint8_t> no_end = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0};
  EXPECT_EQ(MemImageSize(no_end.data(), no_end.size()), -1);
  std::vector<uint8_t> other = {'G', 'I', 'F', '8'};
  EXPECT_EQ(MemImageSize(other.data(), other.size()), -1);
  EXPECT_EQ(MemImageSize("MD:0"), -1);

  // 21 entries, or no strip, cannot be measured.
  TiffBytes t = SmallPage();
  // Measuring accepts at most 20 entries, a lower limit than the page parser's 40, so 21 must give
  // -1.
  std::vector<TiffBytes::E> e = PageEntries();
  while (e.size() < 21) e.push_back({40000, 3, 1, 0});
  t.Ifd(8, e);
  EXPECT_EQ(MemImageSize(t.bytes().data(), t.bytes().size()), -1);
  TiffBytes s = SmallPage();
  s.Ifd(8, PageEntries(0));
  EXPECT_EQ(MemImageSize(s.bytes().data(), s.bytes().size()), -1);
  // Out-of-line data beyond the strip moves the end.
  TiffBytes d = SmallPage();
  std::vector<TiffBytes::E> g = PageEntries();
  // The 50 bytes of text at 400 end at 450, past the strip's end at 310, so the later of the two
  // ends is the image size.
  g.push_back({305, 2, 50, 400});
  d.Ifd(8, g);
  d.Grow(450);
  EXPECT_EQ(MemImageSize(d.bytes().data(), d.bytes().size()), 450);
}

}  // namespace
}  // namespace vexa
