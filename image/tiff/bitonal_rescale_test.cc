// BitonalPixelSet, TiffRescale and OVXFixSimpleIQAErrors, read back with
// libtiff.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "image/memory_name.h"
#include "image/tiff/bitonal_tools.h"
#include "image/tiff/tiff_reader.h"
#include "image/tiff/tiff_tags_test_pages.h"
#include "image/tiff/tiff_test_util.h"
#include "image/tiff/tiff_writer.h"
#include "sim/docgen/document.h"
#include "vexa/image_tools.h"

namespace vexa {
namespace {

using tifftest::Bitmap;
using tifftest::LibtiffPage;
using tifftest::TempFolder;

// A set bit is black and the leftmost pixel is the high bit: x = 10 lies in byte 1, shifted down
// by 5. Callers must pass a position inside the page.
bool Black(const Bitmap& b, int x, int y) {
  return (b.rows[static_cast<size_t>(y) * b.RowBytes() + x / 8] >> (7 - x % 8)) & 1;
}
void SetBlack(Bitmap* b, int x, int y) { b->rows[static_cast<size_t>(y) * b->RowBytes() + x / 8] |= 0x80 >> (x % 8); }
void SetWhite(Bitmap* b, int x, int y) {
  // The complement is computed as an int, so it is cut back to one byte before the mask is
  // applied.
  b->rows[static_cast<size_t>(y) * b->RowBytes() + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
}

Bitmap White(int width, int height) {
  Bitmap b;
  b.width = width;
  b.height = height;
  // Zero bytes are white, and that includes the pad bits at the end of each row.
  b.rows.assign(static_cast<size_t>(b.RowBytes()) * height, 0);
  return b;
}

// Counts rows from top up to but not including bottom. Both ends are clipped to the page, so a
// caller may pass a band that runs over the edge.
int64_t BlackInRows(const Bitmap& b, int top, int bottom) {
  int64_t n = 0;
  for (int y = std::max(0, top); y < std::min(b.height, bottom); ++y)
    for (int x = 0; x < b.width; ++x) n += Black(b, x, y);
  return n;
}

// Compares pixels and not bytes, so differing pad bits do not count. The second page must be at
// least as wide as the first.
bool SameRow(const Bitmap& a, const Bitmap& b, int y) {
  for (int x = 0; x < a.width; ++x)
    if (Black(a, x, y) != Black(b, x, y)) return false;
  return true;
}

void Resolutions(const std::string& path, float* x, float* y) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  // A failed ASSERT leaves only this helper and not the test that called it. The caller sets both
  // values to 0 beforehand, so its own checks then fail too.
  ASSERT_NE(tif, nullptr);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, x);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, y);
  TIFFClose(tif);
}

// A generated check without background, thresholded at 128, with a band.
Bitmap GeneratedCheck(int dpi, double top, double height, double drop) {
  docgen::DocumentSpec d;
  d.dpi = dpi;
  d.hasRear = false;
  d.marginInches = 0;
  d.codeLine = docgen::ComposeCodeLine("021000021", "123456789", "1001", "");
  // Top, height and drop are in inches: at 200 dpi a top of 0.5 puts the band at row 100, and a
  // height of 0.15 makes it 30 rows thick.
  d.defects.bandTop = top;
  d.defects.bandHeight = height;
  d.defects.bandDrop = drop;
  const docgen::Image img = docgen::Render(d, docgen::Side::kFront);
  Bitmap b = White(img.width(), img.height());
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      if (img.Gray(x, y) <= 128) SetBlack(&b, x, y);
  return b;
}

class BitonalRescale : public ::testing::Test {
 protected:
  // Writes the bitmap as a one-page file with libtiff, so the code under test reads a file it did
  // not write itself.
  std::string Page(const std::string& name, const Bitmap& bitmap, int dpi = 200) {
    LibtiffPage p;
    p.bitmap = bitmap;
    p.dpi = dpi;
    const std::string path = folder_.Path(name);
    EXPECT_TRUE(tifftest::WriteLibtiffFile(path, {p}, false));
    return path;
  }
  Bitmap Read(const std::string& path) {
    Bitmap b;
    std::string error;
    EXPECT_TRUE(tifftest::LibtiffReadBitmap(path, &b, &error)) << error;
    return b;
  }
  TempFolder folder_;
};

TEST(BitonalPixelSet, RowComesFirst) {
  // 16 x 2: only (row 1, column 3) is black.
  const uint8_t rows[] = {0x00, 0x00, 0x10, 0x00};
  struct Case {
    int32_t row, column, want;
  } cases[] = {{1, 3, 1}, {3, 1, 0}, {0, 3, 0}, {1, 4, 0}, {-1, 3, 0}, {1, -1, 0}, {2, 3, 0}, {1, 16, 0}};
  // The swapped pair (3, 1) must give 0: if column and row were taken the other way round it would
  // find the black pixel. The last four cases lie just outside each edge and read as white.
  for (const Case& c : cases)
    EXPECT_EQ(BitonalPixelSet(c.row, c.column, rows, 16, 2, 2), c.want) << c.row << "," << c.column;
  // Null rows give 0 even for a position inside the page.
  EXPECT_EQ(BitonalPixelSet(1, 3, nullptr, 16, 2, 2), 0);
}

TEST_F(BitonalRescale, HalfWidthDoubleHeight) {
  const Bitmap src = tifftest::TestPage(1700, 800, 3);
  const std::string in = Page("in.tif", src);
  const std::string out = folder_.Path("out.tif");
  // A factor of 2048 means unchanged size. 1700 * 1024 / 2048 = 850 columns, widened to 856 for
  // whole bytes, and 800 * 4096 / 2048 = 1600 rows.
  ASSERT_EQ(TiffRescale(in.c_str(), out.c_str(), 1024, 4096), 0);
  const Bitmap got = Read(out);
  EXPECT_EQ(got.width, 856);
  EXPECT_EQ(got.height, 1600);
  float x = 0, y = 0;
  Resolutions(out, &x, &y);
  // The resolutions follow the factors, 200 to 100 across and 200 to 400 down, so the page keeps
  // its size in inches.
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 400);
}

TEST_F(BitonalRescale, DoubleHeightRepeatsEachRow) {
  const Bitmap src = tifftest::TestPage(1700, 800, 5);
  const std::string in = Page("in.tif", src);
  const std::string out = folder_.Path("out.tif");
  ASSERT_EQ(TiffRescale(in.c_str(), out.c_str(), 2048, 4096), 0);
  const Bitmap got = Read(out);
  ASSERT_EQ(got.width, 1704);
  ASSERT_EQ(got.height, 1600);
  for (int y = 0; y < got.height; ++y) {
    for (int x = 0; x < got.width; ++x) {
      // The output is 1704 columns wide, four more than the source, and those four must be white.
      // Output rows 2k and 2k + 1 both come from source row k.
      const bool want = x < src.width && Black(src, x, y / 2);
      ASSERT_EQ(Black(got, x, y), want) << x << "," << y;
    }
  }
}

TEST_F(BitonalRescale, FactorsAreClamped) {
  const std::string in = Page("in.tif", tifftest::TestPage(100, 50, 2));
  const std::string out = folder_.Path("out.tif");
  // The sizes fit factors held between 128 and 32768, one sixteenth to sixteen times. 50 rows
  // become 800 at the top and 3 at the bottom; 100 columns become 1600, or 6 widened to 8.
  struct Case {
    int32_t xf, yf, width, height;
  } cases[] = {{1, 99999, 8, 800}, {-5, 128, 8, 3}, {40000, 100, 1600, 3}};
  for (const Case& c : cases) {
    ASSERT_EQ(TiffRescale(in.c_str(), out.c_str(), c.xf, c.yf), 0);
    const Bitmap got = Read(out);
    EXPECT_EQ(got.width, c.width) << c.xf;
    EXPECT_EQ(got.height, c.height) << c.yf;
  }
}

TEST_F(BitonalRescale, MemoryToMemory) {
  const Bitmap src = tifftest::TestPage(400, 120, 7);
  const std::vector<uint8_t> tiff = tifftest::ReadFileBytes(Page("in.tif", src));
  // The writer is given just an address, so the caller has to provide enough room; 1 MiB is ample
  // for this page.
  std::vector<uint8_t> out(1 << 20, 0xAB);
  ASSERT_EQ(TiffRescale(FormatMemoryName(tiff.data()).c_str(), FormatMemoryName(out.data()).c_str(), 2048, 4096),
            0);
  // A memory image has no file length, so its size is worked out from its own header. Being larger
  // than 512 shows that there is data behind the header.
  const int32_t size = MemImageSize(out.data(), out.size());
  ASSERT_GT(size, 512);
  const std::string path = folder_.Path("back.tif");
  tifftest::WriteFileBytes(path, std::vector<uint8_t>(out.begin(), out.begin() + size));
  const Bitmap got = Read(path);
  ASSERT_EQ(got.width, 400);
  ASSERT_EQ(got.height, 240);
  // 400 columns fill 50 bytes exactly, so whole rows can be compared as bytes without any pad
  // bits.
  for (int y = 0; y < got.height; ++y) ASSERT_TRUE(std::memcmp(&got.rows[y * 50], &src.rows[(y / 2) * 50], 50) == 0);
}

TEST_F(BitonalRescale, Refusals) {
  const std::string in = Page("in.tif", tifftest::TestPage(200, 60, 4));
  const std::vector<uint8_t> before = tifftest::ReadFileBytes(in);
  // A source that cannot be opened gives 1, whether the file is missing or the name is null.
  EXPECT_EQ(TiffRescale(folder_.Path("missing.tif").c_str(), folder_.Path("o.tif").c_str(), 2048, 2048), 1);
  EXPECT_EQ(TiffRescale(nullptr, folder_.Path("o.tif").c_str(), 2048, 2048), 1);
  // Onto itself, by another name too.
  EXPECT_EQ(TiffRescale(in.c_str(), in.c_str(), 2048, 2048), 1);
  const std::string link = folder_.Path("link.tif");
  ASSERT_EQ(symlink(in.c_str(), link.c_str()), 0);
  // The link has a different name but leads to the same file, so comparing the names alone would
  // not catch it.
  EXPECT_EQ(TiffRescale(in.c_str(), link.c_str(), 1024, 1024), 1);
  // The source still has its old bytes, so both refusals came before the output was opened for
  // writing, which would have emptied it.
  EXPECT_EQ(tifftest::ReadFileBytes(in), before);
  std::vector<uint8_t> mem = before;
  const std::string name = FormatMemoryName(mem.data());
  // The same rule holds in memory: one address as source and target is refused and the image stays
  // as it was.
  EXPECT_EQ(TiffRescale(name.c_str(), name.c_str(), 2048, 2048), 1);
  EXPECT_EQ(mem, before);
  // The source is good here but the target cannot be created, which has its own result, 3.
  EXPECT_EQ(TiffRescale(in.c_str(), folder_.Path("no/such/folder.tif").c_str(), 2048, 2048), 3);
}

TEST_F(BitonalRescale, FailedStripWriteIs4) {
  // The source is written before the limit is lowered, because the limit applies to every file
  // this process writes.
  const std::string in = Page("page.tif", tifftest::TestPage(1600, 800, 2));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore{}, old{};
  // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write fails with an error that the code under test can report.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards without special
  // rights. 1000 bytes are more than the 512-byte header but less than the page needs.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int32_t result = TiffRescale(in.c_str(), folder_.Path("out.tif").c_str(), 2048, 2048);
  // Limit and signal handling are put back before the result is checked, so the later tests can
  // write their files again.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(result, 4);
}

// The band repair with the pipeline's limits (0.2 to 1.5 inches).
class BandRepair : public BitonalRescale, public ::testing::WithParamInterface<int> {};

TEST_P(BandRepair, FlatBandTurnsWhiteAndNothingElseChanges) {
  const int dpi = GetParam();
  const Bitmap src = GeneratedCheck(dpi, 0.5, 0.15, 0);
  const std::string path = Page("band.tif", src, dpi);
  ASSERT_EQ(OVXFixSimpleIQAErrors(path.c_str(), 2, 15), 0);
  const Bitmap got = Read(path);
  // Half an inch and 0.65 inches give rows 100 to 130 at 200 dpi, and 150 to 195 at 300 dpi.
  const int top = static_cast<int>(std::lround(0.5 * dpi)), bottom = static_cast<int>(std::lround(0.65 * dpi));
  // The source band is black.
  EXPECT_GT(BlackInRows(src, top, bottom), int64_t{9} * (bottom - top) * src.width / 10);
  // Before the repair more than 90 percent of the band is black; afterwards less than 1 percent
  // may be.
  EXPECT_LT(BlackInRows(got, top, bottom), int64_t{1} * (bottom - top) * src.width / 100);
  // Rows from top - 1 to bottom are left out, which allows a row of rounding at each edge. All the
  // others must match pixel for pixel.
  for (int y = 0; y < src.height; ++y)
    if (y < top - 1 || y > bottom) {
      EXPECT_TRUE(SameRow(src, got, y)) << y;
    }
}

TEST_P(BandRepair, DroppingBandFollowsItsSlope) {
  const int dpi = GetParam();
  // 8.0 / dpi inches is 8 rows at either resolution, so the bounds below need the same + 8.
  const Bitmap src = GeneratedCheck(dpi, 0.5, 0.15, 8.0 / dpi);
  const std::string path = Page("band.tif", src, dpi);
  ASSERT_EQ(OVXFixSimpleIQAErrors(path.c_str(), 2, 15), 0);
  const Bitmap got = Read(path);
  const int top = static_cast<int>(std::lround(0.5 * dpi)), bottom = static_cast<int>(std::lround(0.65 * dpi)) + 8;
  // The box around a sloping band also takes in parts of the page above and below it, so up to 10
  // percent black is accepted here instead of 1.
  EXPECT_LT(BlackInRows(got, top, bottom), int64_t{10} * (bottom - top) * src.width / 100);
}

TEST_P(BandRepair, BandsItMustLeaveAlone) {
  const int dpi = GetParam();
  // Each case breaks one condition: 1.6 inches is past the limit of 15 tenths, the thin band is 12
  // rows at 200 dpi or 15 at 300, and the last one stops before the right edge.
  struct Case {
    const char* what;
    double top, height;
    bool short_of_edge;
  } cases[] = {
      {"below the limit", 1.6, 0.15, false},
      {"too thin", 0.5, dpi == 200 ? 0.06 : 0.05, false},
      {"an inch short of the right edge", 0.5, 0.15, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bitmap src = GeneratedCheck(dpi, c.top, c.height, 0);
    if (c.short_of_edge)
      for (int y = 0; y < src.height; ++y)
        for (int x = src.width - dpi; x < src.width; ++x) SetWhite(&src, x, y);
    const std::string path = Page("alone.tif", src, dpi);
    const std::vector<uint8_t> before = tifftest::ReadFileBytes(path);
    ASSERT_EQ(OVXFixSimpleIQAErrors(path.c_str(), 2, 15), 0);
    // Leaving a page alone counts as success, result 0. Comparing the whole file, not only the
    // pixels, shows that it was not written again.
    EXPECT_EQ(tifftest::ReadFileBytes(path), before);
    std::vector<uint8_t> mem = before;
    ASSERT_EQ(OVXFixSimpleIQAErrors(FormatMemoryName(mem.data()).c_str(), 2, 15), 0);
    EXPECT_EQ(mem, before);
  }
}

TEST_P(BandRepair, MemoryImageIsRewrittenInPlace) {
  // A page as this system writes it (512-byte header): the repaired page
  // is smaller and goes back over it.
  const int dpi = GetParam();
  const Bitmap src = GeneratedCheck(dpi, 0.5, 0.15, 0);
  std::vector<uint8_t> record = tifftest::ToRecord(src, dpi);
  // The room allows for a compressed page somewhat larger than the raw record, and it leaves a
  // tail to watch behind the image.
  std::vector<uint8_t> mem(record.size() + 4096);
  ASSERT_EQ(CompressBitonalToMemory(FormatMemoryName(mem.data()).c_str(), reinterpret_cast<ImageRecord*>(record.data())),
            1);
  const int32_t before_size = MemImageSize(mem.data(), mem.size());
  ASSERT_GT(before_size, 512);
  // The tail has to be copied before the repair, since the repair works on this same memory.
  const std::vector<uint8_t> tail(mem.begin() + before_size, mem.end());
  ASSERT_EQ(OVXFixSimpleIQAErrors(FormatMemoryName(mem.data()).c_str(), 2, 15), 0);
  const int32_t size = MemImageSize(mem.data(), mem.size());
  ASSERT_GT(size, 512);
  // The image may shrink or stay the same size. It must not grow, because the caller only vouches
  // for the bytes the old image took.
  ASSERT_LE(size, before_size);
  // Nothing beyond the image it held is written.
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), mem.begin() + before_size));
  const std::string back = folder_.Path("back.tif");
  tifftest::WriteFileBytes(back, std::vector<uint8_t>(mem.begin(), mem.begin() + size));
  const Bitmap got = Read(back);
  const int top = static_cast<int>(std::lround(0.5 * dpi)), bottom = static_cast<int>(std::lround(0.65 * dpi));
  EXPECT_LT(BlackInRows(got, top, bottom), int64_t{1} * (bottom - top) * src.width / 100);
  // Row 0 is far above the band, so it shows that the rest of the page survived the rewrite.
  EXPECT_TRUE(SameRow(src, got, 0));
}

TEST_P(BandRepair, MemoryImageTooSmallForTheRewriteIsLeftAlone) {
  // libtiff's smaller header leaves no room for the 512-byte one.
  const int dpi = GetParam();
  const Bitmap src = GeneratedCheck(dpi, 0.5, 0.15, 0);
  std::vector<uint8_t> mem = tifftest::ReadFileBytes(Page("band.tif", src, dpi));
  const std::vector<uint8_t> before = mem;
  EXPECT_EQ(OVXFixSimpleIQAErrors(FormatMemoryName(mem.data()).c_str(), 2, 15), 4);
  // The refusal has to come before the first byte is written; otherwise the caller's only copy
  // would be damaged.
  EXPECT_EQ(mem, before);
}

INSTANTIATE_TEST_SUITE_P(Dpi, BandRepair, ::testing::Values(200, 300));

// A band across a plain page, top at the left end and rising or falling
// `rise` rows to the right end.
Bitmap SlopedBand(int width, int height, int top, int band, int rise) {
  Bitmap b = White(width, height);
  for (int x = 0; x < width; ++x) {
    // The top edge moves in whole rows and reaches top + rise exactly at the last column. With
    // width 200, top 40 and rise 40, column 100 starts at 40 + 4000 / 199 = 60 and column 199 at
    // 80. The width must be more than 1.
    const int t = top + rise * x / (width - 1);
    for (int y = t; y < t + band; ++y)
      if (y >= 0 && y < height) SetBlack(&b, x, y);
  }
  return b;
}

TEST_F(BitonalRescale, BandTooSteepToFollowIsLeftAlone) {
  // 25 bytes a row, the ends over 30 rows apart: no shift step exists.
  const Bitmap src = SlopedBand(200, 200, 40, 60, 40);
  const std::string path = Page("steep.tif", src, 100);
  const std::vector<uint8_t> before = tifftest::ReadFileBytes(path);
  // The limits 0 and 20 cover 0 to 2 inches, which is all 200 rows at 100 dpi, so the band is left
  // alone for its slope and not for its place.
  ASSERT_EQ(OVXFixSimpleIQAErrors(path.c_str(), 0, 20), 0);
  EXPECT_EQ(tifftest::ReadFileBytes(path), before);
}

TEST_F(BitonalRescale, BandAtTheBottomEdgeStaysInsideThePage) {
  // The band falls to the last row; its shifted rows must not leave the page.
  const Bitmap src = SlopedBand(400, 120, 70, 40, 10);
  const std::string path = Page("bottom.tif", src, 100);
  // At the last column the band starts at row 80 and its 40 rows end at 119, the last row of the
  // page.
  ASSERT_EQ(OVXFixSimpleIQAErrors(path.c_str(), 0, 20), 0);
  const Bitmap got = Read(path);
  ASSERT_EQ(got.height, 120);
  // The repair need not be perfect along the slope, but less than a tenth of the black may remain.
  EXPECT_LT(BlackInRows(got, 0, 120), BlackInRows(src, 0, 120) / 10);
  // The band starts at row 70. Row 69 is left out as a margin, and everything above it must be
  // unchanged.
  for (int y = 0; y < 69; ++y) EXPECT_TRUE(SameRow(src, got, y)) << y;
}

TEST_F(BitonalRescale, BandRepairResults) {
  EXPECT_EQ(OVXFixSimpleIQAErrors(folder_.Path("missing.tif").c_str(), 2, 15), 1);
  EXPECT_EQ(OVXFixSimpleIQAErrors(nullptr, 2, 15), 1);
  // An unusable memory name is treated like a file that cannot be opened, with result 1.
  EXPECT_EQ(OVXFixSimpleIQAErrors("MD:0", 2, 15), 1);
  // No black at the centre: untouched.
  const std::string path = Page("white.tif", White(300, 200), 100);
  const std::vector<uint8_t> before = tifftest::ReadFileBytes(path);
  // Finding no band is not an error, so the result is 0 and the file keeps its exact bytes.
  EXPECT_EQ(OVXFixSimpleIQAErrors(path.c_str(), 2, 15), 0);
  EXPECT_EQ(tifftest::ReadFileBytes(path), before);
}

}  // namespace
}  // namespace vexa
