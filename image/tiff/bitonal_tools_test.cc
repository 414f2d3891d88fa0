/*
 * Checks the black-box, border and header-block functions end to end through real files in a
 * temporary folder. Source pages are mostly written by libtiff from bitmaps built in memory,
 * handed to the function under test by path, and the result is read back with libtiff, tiffinfo
 * and tiffdump, so that the codec is not judged by its own reader. The header-block functions
 * share a tag table that outlives a call: a load fills it and a successful header write empties
 * it, so the order of these calls matters. A header can be written once the strip is closed and
 * before the file handle is.
 */
#include "image/tiff/bitonal_tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/codec/bilevel_decoder.h"
#include "image/codec/bilevel_encoder.h"
#include "image/tiff/tiff_reader.h"
#include "image/tiff/tiff_tags.h"
#include "image/tiff/tiff_tags_test_pages.h"
#include "image/tiff/tiff_test_util.h"

namespace vexa {
namespace {

using tifftest::Bitmap;
using tifftest::LibtiffPage;
using tifftest::TempFolder;
using tifftest::TiffBytes;

// Bit 7 of a byte is its leftmost pixel and a set bit is black: x = 10 reads byte 1, shifted right
// by 5. Nothing is range-checked, so x and y must lie inside the bitmap.
bool Black(const Bitmap& b, int x, int y) { return (b.rows[static_cast<size_t>(y) * b.RowBytes() + x / 8] >> (7 - x % 8)) & 1; }
// Uses the same bit order as Black: x = 100 sets mask 0x08 in byte 12. Neighbouring pixels are
// kept, because the bit is ORed in.
void SetBlack(Bitmap* b, int x, int y) { b->rows[static_cast<size_t>(y) * b->RowBytes() + x / 8] |= 0x80 >> (x % 8); }

Bitmap White(int width, int height) {
  Bitmap b;
  b.width = width;
  b.height = height;
  // Zero bytes are white pixels. The buffer size comes from RowBytes(), so the dimensions are set
  // first.
  b.rows.assign(static_cast<size_t>(b.RowBytes()) * height, 0);
  return b;
}

// GoogleTest builds a new fixture for each test, so folder_ is fresh and tests can reuse file
// names such as page.tif.
class BitonalTools : public ::testing::Test {
 protected:
  // Writes a one-page file and returns its path even when the write failed: a function that
  // returns a value cannot use ASSERT, so the failure is recorded and the test goes on.
  std::string Page(const std::string& name, const Bitmap& bitmap, bool many_tags = false, bool big = false) {
    LibtiffPage p;
    p.bitmap = bitmap;
    p.many_tags = many_tags;
    const std::string path = folder_.Path(name);
    EXPECT_TRUE(tifftest::WriteLibtiffFile(path, {p}, big));
    return path;
  }

  // TiffContentExtent with a decoder filled by ReadTiffHeader.
  int32_t Extent(const std::string& path, int32_t box[4]) {
    BilevelDecoder d{};
    const int fd = open(path.c_str(), O_RDONLY);
    // This descriptor serves the header read alone. TiffContentExtent opens the path itself and
    // replaces fileHandle, so closing the descriptor before that call is fine.
    d.fileHandle = fd;
    const int32_t header = ReadTiffHeader(fd, &d, 1);
    close(fd);
    EXPECT_EQ(header, 0);
    return TiffContentExtent(path.c_str(), &d, &box[0], &box[1], &box[2], &box[3]);
  }

  TempFolder folder_;
};

TEST_F(BitonalTools, ContentExtent) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> black;
    std::vector<int> want;
  };
  // Right and bottom are one past the last black pixel. In "a row ending black", row 7 has a run
  // that ends at the page width, giving right 1600, while row 9 supplies left 300 and bottom 10:
  // each side may come from a different row. In "a run", pixel 500 of row 401 gives right 501 and
  // bottom 402.
  const std::vector<Case> cases = {
      {"one pixel", {{100, 50}}, {100, 50, 101, 51}},
      {"none", {}, {0, 0, 1600, 800}},
      {"a row ending black", {{1599, 7}, {300, 9}}, {300, 7, 1600, 10}},
      {"corners", {{0, 0}, {1599, 799}}, {0, 0, 1600, 800}},
      {"a run", {{10, 400}, {11, 400}, {12, 400}, {500, 401}}, {10, 400, 501, 402}},
  };
  for (const Case& c : cases) {
    Bitmap b = White(1600, 800);
    for (const auto& [x, y] : c.black) SetBlack(&b, x, y);
    const std::string path = Page("extent.tif", b);
    // No expected coordinate is -1, so a value left unwritten shows up as a mismatch.
    int32_t box[4] = {-1, -1, -1, -1};
    ASSERT_EQ(Extent(path, box), 0) << c.what;
    EXPECT_EQ(std::vector<int>(box, box + 4), c.want) << c.what;
  }
  // An empty decoder is enough here: opening the file fails before any decoder field is used.
  BilevelDecoder d{};
  int32_t v = 0;
  EXPECT_EQ(TiffContentExtent(folder_.Path("none.tif").c_str(), &d, &v, &v, &v, &v), 1);
}

// Percent 10 on the box 100, 50, 900, 350 of a 1600 x 800 page: a margin of
// 4 bytes, 864 x 357 pixels: 32 white rows, 304 decoded, 21 white; the box's
// pixels at 32, 32.
TEST_F(BitonalTools, BorderAroundABox) {
  const Bitmap page = tifftest::TestPage(1600, 800, 7);
  const std::string source = Page("page.tif", page);
  const std::string out = folder_.Path("border.tif");
  // The width would give (80 + 7) / 8 = 10 margin bytes and the height (30 + 7) / 8 = 4; the
  // smaller one counts for all sides. The output width is (800 + 64 + 7) / 8 * 8 = 864, and the
  // rows below are 32 - 299 % 16 = 21.
  ASSERT_EQ(TiffAddBorder(0, source.c_str(), out.c_str(), 100, 50, 900, 350, 10), 0);
  Bitmap got;
  ASSERT_TRUE(tifftest::LibtiffReadBitmap(out, &got));
  ASSERT_EQ(got.width, 864);
  ASSERT_EQ(got.height, 357);
  int wrong = 0;
  for (int y = 0; y < got.height; ++y) {
    for (int x = 0; x < got.width; ++x) {
      // The box is 300 rows high but the decode window is rounded up to 304, so page rows 350 to
      // 353, just below the box, are copied too. The width of 800 is already a multiple of 16 and
      // gains nothing.
      const bool in_box = y >= 32 && y < 32 + 304 && x >= 32 && x < 32 + 800;
      const bool want = in_box && Black(page, 100 + x - 32, 50 + y - 32);
      // The counter goes up on each mismatch, but only the first four are reported, which keeps a
      // badly broken image from flooding the log.
      if (Black(got, x, y) != want && ++wrong < 5) ADD_FAILURE() << "pixel " << x << ", " << y;
    }
  }
  EXPECT_EQ(wrong, 0);
  const tifftest::ToolView info = tifftest::TiffinfoProblems(out);
  EXPECT_TRUE(info.ok);
  EXPECT_TRUE(info.problems.empty()) << info.problems[0];
  const auto tags = tifftest::TiffdumpEntries(out);
  ASSERT_EQ(tags.count(273), 1u);
  // The strip starts directly behind the 256-byte header block.
  EXPECT_EQ(tags.at(273).value, "<256>");
  EXPECT_EQ(tags.at(256).type, "SHORT");
  EXPECT_EQ(tags.at(256).value, "<864>");
  EXPECT_EQ(tags.count(278), 0u) << "RowsPerStrip is left out";
}

// Percent -1: the whole page, same size, same pixels.
TEST_F(BitonalTools, WholePageReencoded) {
  for (bool big : {false, true}) {
    const Bitmap page = tifftest::TestPage(1600, 800, 9);
    const std::string source = Page("page.tif", page, false, big);
    const std::string out = folder_.Path("whole.tif");
    // Percent -1 replaces the box by the page size before the box is checked; with another percent
    // these four zeros would be refused as an empty box.
    ASSERT_EQ(TiffAddBorder(0, source.c_str(), out.c_str(), 0, 0, 0, 0, -1), 0) << big;
    Bitmap got;
    ASSERT_TRUE(tifftest::LibtiffReadBitmap(out, &got));
    EXPECT_EQ(got.width, 1600);
    EXPECT_EQ(got.height, 800);
    // The buffers can be compared whole because 800 rows are exactly 50 windows of 16, so no white
    // rows are added.
    EXPECT_EQ(got.rows, page.rows) << big;
    EXPECT_TRUE(tifftest::TiffinfoProblems(out).problems.empty()) << big;
  }
}

// A 25-entry source: the block keeps 20 entries, giving up HostComputer,
// Artist, DateTime and Software (the first of the drop list present), and
// puts every data block after the strip, where libtiff finds them.
TEST_F(BitonalTools, ManyTagsAreDroppedInOrder) {
  const Bitmap page = tifftest::TestPage(640, 100, 4);
  const std::string source = Page("many.tif", page, true);
  // Guards the premise: with 20 entries or fewer in the source, nothing would have to be dropped
  // to fit.
  ASSERT_EQ(tifftest::TiffdumpEntries(source).size(), 25u);
  const std::string out = folder_.Path("many-out.tif");
  ASSERT_EQ(TiffAddBorder(0, source.c_str(), out.c_str(), 0, 0, 0, 0, -1), 0);
  const auto tags = tifftest::TiffdumpEntries(out);
  EXPECT_EQ(tags.size(), 20u);
  // RowsPerStrip (278) goes besides the four named above, which takes 25 entries down to 20.
  for (uint32_t gone : {316u, 315u, 306u, 305u, 278u}) EXPECT_EQ(tags.count(gone), 0u) << gone;
  for (uint32_t kept : {293u, 272u, 271u, 270u, 269u, 282u, 283u}) EXPECT_EQ(tags.count(kept), 1u) << kept;
  const auto source_tags = tifftest::TiffdumpEntries(source);
  for (uint32_t same : {269u, 270u, 271u, 272u, 282u, 262u}) EXPECT_EQ(tags.at(same).value, source_tags.at(same).value) << same;
  const tifftest::ToolView info = tifftest::TiffinfoProblems(out);
  EXPECT_TRUE(info.ok);
  EXPECT_TRUE(info.problems.empty()) << info.problems[0];
  Bitmap got;
  ASSERT_TRUE(tifftest::LibtiffReadBitmap(out, &got));
  // The decoded window is a whole number of 16 rows: a page of 100 rows
  // comes out with 12 white rows below it.
  EXPECT_EQ(got.width, page.width);
  ASSERT_EQ(got.height, 112);
  const size_t page_bytes = page.rows.size();
  EXPECT_EQ(std::vector<uint8_t>(got.rows.begin(), got.rows.begin() + page_bytes), page.rows);
  EXPECT_EQ(std::vector<uint8_t>(got.rows.begin() + page_bytes, got.rows.end()),
            std::vector<uint8_t>(got.rows.size() - page_bytes, 0));
  // With 20 entries the IFD ends at byte 254: every out-of-line block lies
  // behind the strip, in entry order.
  const std::vector<uint8_t> bytes = tifftest::ReadFileBytes(out);
  // Reads a little-endian value. The top byte is widened to unsigned before the shift, as shifting
  // a promoted int by 24 could reach the sign bit. The caller keeps at + 3 inside the file.
  auto u32 = [&](size_t at) { return uint32_t{bytes[at]} | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24; };
  ASSERT_EQ(bytes[8] | bytes[9] << 8, 20);
  uint32_t strip_bytes = 0;
  std::vector<uint32_t> blocks;
  for (size_t i = 0; i < 20; ++i) {
    // The directory starts at byte 8 with a two-byte count, then 12 bytes per entry: tag at 0,
    // type at 2, count at 4, value or offset at 8. Twenty entries end at byte 250, where the
    // four-byte link to the next directory follows.
    const size_t e = 10 + 12 * i;
    const uint32_t tag = bytes[e] | bytes[e + 1] << 8;
    if (tag == 279) strip_bytes = u32(e + 8);
    // These tags' data does not fit the four-byte field, so the field holds a file offset.
    if (tag == 269 || tag == 270 || tag == 271 || tag == 272 || tag == 282 || tag == 283) blocks.push_back(u32(e + 8));
  }
  ASSERT_EQ(blocks.size(), 6u);
  // Compared after the loop because tag 279, which gives the strip length, sorts behind the first
  // data tags.
  EXPECT_EQ(blocks[0], 256 + strip_bytes);
  for (size_t i = 1; i < blocks.size(); ++i) EXPECT_GT(blocks[i], blocks[i - 1]);
  EXPECT_EQ(u32(254 - 4), 0u) << "no next IFD";
}

TEST_F(BitonalTools, BorderRefusals) {
  const Bitmap page = tifftest::TestPage(320, 64, 2);
  const std::string source = Page("page.tif", page);
  const std::vector<uint8_t> before = tifftest::ReadFileBytes(source);
  const std::string hard = folder_.Path("hard.tif"), soft = folder_.Path("soft.tif");
  // Both links have a path of their own but lead to the source's device and inode, as stat follows
  // symbolic links. Comparing names would miss them.
  ASSERT_EQ(link(source.c_str(), hard.c_str()), 0);
  ASSERT_EQ(symlink(source.c_str(), soft.c_str()), 0);
  tifftest::WriteFileBytes(folder_.Path("a.bmp"), std::vector<uint8_t>(200, 'B'));

  // A strip of zeros from its middle on: the decode ends early.
  std::vector<uint8_t> damaged = before;
  uint32_t strip = 0, strip_bytes = 0;
  {
    TiffPageInfo info;
    ASSERT_TRUE(ParseTiffPage(TiffSource::Memory(before.data(), before.size()), 1, &info));
    strip = info.strip_offset;
    strip_bytes = info.strip_bytes;
  }
  // The last two thirds become zeros. The decode has to fail early: an error in row 48 or later of
  // these 64 rows lies in the last 16 and would still count as a whole page.
  std::memset(&damaged[strip + strip_bytes / 3], 0, strip_bytes - strip_bytes / 3);
  tifftest::WriteFileBytes(folder_.Path("damaged.tif"), damaged);

  struct Case {
    const char* what;
    std::string source, output;
    int16_t left, top, right, bottom;
    int32_t percent;
    int32_t result;
  };
  const std::string out = folder_.Path("out.tif");
  // The cases stop at different depths. The alias and box cases return before the encoder is
  // opened, the missing folder fails in opening it, and the damaged strip gives 1 only after
  // out.tif has been created and its rows coded.
  const std::vector<Case> cases = {
      {"onto itself", source, source, 0, 0, 320, 64, 5, 1},
      {"onto ./itself", source, folder_.Path("./page.tif"), 0, 0, 320, 64, 5, 1},
      {"onto a hard link", source, hard, 0, 0, 320, 64, -1, 1},
      {"onto a symbolic link", source, soft, 0, 0, 320, 64, -1, 1},
      {"no source", folder_.Path("none.tif"), out, 0, 0, 320, 64, 5, 1},
      {"a BMP source", folder_.Path("a.bmp"), out, 0, 0, 320, 64, 5, 1},
      {"a damaged strip", folder_.Path("damaged.tif"), out, 0, 0, 0, 0, -1, 1},
      {"an empty box", source, out, 10, 10, 10, 20, 5, 1},
      {"a box past the page", source, out, 0, 0, 321, 64, 5, 1},
      {"an output that cannot be created", source, folder_.Path("no/such/folder.tif"), 0, 0, 320, 64, 5, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TiffAddBorder(0, c.source.c_str(), c.output.c_str(), c.left, c.top, c.right, c.bottom, c.percent),
              c.result)
        << c.what;
    // Checked after each case, not just the alias ones, since the later cases read the same source
    // file again.
    EXPECT_EQ(tifftest::ReadFileBytes(source), before) << c.what;
  }
}

// A strip that cannot be written whole (the file-size limit) gives 4.
TEST_F(BitonalTools, FailedStripWriteIs4) {
  // Written before the limit is lowered, which would otherwise apply to the source as well.
  const std::string source = Page("page.tif", tifftest::TestPage(1600, 800, 2));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write returns an error that the encoder can report.
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit small = saved;
  // Only the soft limit changes, so the process may raise it again without privileges.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int32_t result = TiffAddBorder(0, source.c_str(), folder_.Path("out.tif").c_str(), 0, 0, 0, 0, -1);
  // The limit and the signal handler belong to the whole process, so both are restored before the
  // result is checked; no assertion may leave the test between the lowering and this point.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(result, 4);
}

// The header block of a page whose source is no TIFF: the default entries,
// with PhotometricInterpretation, read by libtiff.
TEST_F(BitonalTools, DefaultHeaderBlock) {
  const Bitmap page = tifftest::TestPage(200, 30, 6);
  for (bool from_bmp : {false, true}) {
    const std::string out = folder_.Path("default.tif");
    BilevelEncoder enc{};
    enc.mode = kBilevelModeT6;
    enc.width = page.width;
    enc.xResolution = 300;
    enc.yResolution = 300;
    // Leaves the front of the file free for the header block, which is written last because it
    // needs the finished strip's length.
    enc.dataOffset = kTiffG4HeaderBlockSize;
    enc.k = 4;
    std::snprintf(enc.targetName, sizeof enc.targetName, "%s", out.c_str());
    ASSERT_EQ(BilevelEncodeOpen(&enc), 0);
    for (int y = 0; y < page.height; ++y) BilevelEncodeRow(&enc, page.rows.data() + y * page.RowBytes());
    ASSERT_EQ(BilevelEncodeClose(&enc), 0);
    BilevelDecoder d{};
    // Differs from the encoder's 200 on purpose: the ImageWidth of 200 expected below shows that
    // the header describes the encoded strip and not the decoder's page.
    d.width = 190;
    d.height = 30;
    d.sourceXResolution = 300;
    d.sourceYResolution = 300;
    int fd = -1;
    if (from_bmp) {
      tifftest::WriteFileBytes(folder_.Path("src.bmp"), std::vector<uint8_t>(64, 'B'));
      fd = open(folder_.Path("src.bmp").c_str(), O_RDONLY);
    }
    ASSERT_EQ(TiffLoadTagTableFd(fd, 1, &d), 0);
    if (fd >= 0) close(fd);
    // The table names no file: it cannot be written over a source.
    EXPECT_EQ(TiffWriteTagTable(folder_.Path("x.tif").c_str()), 2);
    // Loaded again without a descriptor, so in both rounds the header is written from this default
    // table.
    ASSERT_EQ(TiffLoadTagTableFd(-1, 1, &d), 0);
    ASSERT_EQ(TiffWriteG4Header(&d, &enc), 0);
    // Closing the strip leaves the file open for the header; the handle is released here, before
    // other tools read the file.
    BilevelCloseFile(enc.fileHandle);
    const auto tags = tifftest::TiffdumpEntries(out);
    EXPECT_EQ(tags.size(), 11u);
    ASSERT_EQ(tags.count(262), 1u);
    EXPECT_EQ(tags.at(262).value, "<0>");
    EXPECT_EQ(tags.at(256).value, "<200>");
    EXPECT_EQ(tags.at(282).value, "<300>");
    EXPECT_EQ(tags.at(273).value, "<256>");
    const tifftest::ToolView info = tifftest::TiffinfoProblems(out);
    EXPECT_TRUE(info.ok);
    EXPECT_TRUE(info.problems.empty()) << info.problems[0];
    Bitmap got;
    ASSERT_TRUE(tifftest::LibtiffReadBitmap(out, &got));
    EXPECT_EQ(got.rows, page.rows);
    // Written: the table is empty.
    EXPECT_EQ(TiffWriteG4Header(&d, &enc), 1);
  }
}

TEST_F(BitonalTools, HeaderBlockResults) {
  BilevelEncoder enc{};
  // A zeroed handle would be descriptor 0, a real stream; -1 names no file.
  enc.fileHandle = -1;
  BilevelDecoder d{};
  // Entries are tag, type, count and value. Each call rewrites h.tif and returns a new descriptor
  // that the caller must close; the growth puts the strip at 400 to 416 inside the file.
  auto fd_of = [&](const std::vector<TiffBytes::E>& entries) {
    TiffBytes t;
    t.Ifd(8, entries);
    t.Grow(600);
    tifftest::WriteFileBytes(folder_.Path("h.tif"), t.bytes());
    return open(folder_.Path("h.tif").c_str(), O_RDONLY);
  };
  // Has to run before the first load in this test, as a loaded table would change the result.
  EXPECT_EQ(TiffWriteG4Header(&d, &enc), 1) << "no table";
  // No ImageWidth.
  int fd = fd_of({{257, 3, 1, 8}, {259, 3, 1, 4}, {262, 3, 1, 0}, {273, 4, 1, 400}, {279, 4, 1, 16}});
  // A missing width does not stop the load; it is the header write that refuses it.
  ASSERT_EQ(TiffLoadTagTableFd(fd, 1, &d), 0);
  close(fd);
  EXPECT_EQ(TiffWriteG4Header(&d, &enc), 1);
  // 25 entries and nothing to drop.
  std::vector<TiffBytes::E> many = {{256, 3, 1, 8}, {257, 3, 1, 8}, {259, 3, 1, 4}, {273, 4, 1, 400}, {279, 4, 1, 16}};
  // Five basic entries and these twenty make 25, over the 20 that the block holds, and none of the
  // added tags is on the drop list.
  for (uint16_t i = 0; i < 20; ++i) many.push_back({static_cast<uint16_t>(40000 + i), 3, 1, 0});
  fd = fd_of(many);
  ASSERT_EQ(TiffLoadTagTableFd(fd, 1, &d), 0);
  close(fd);
  EXPECT_EQ(TiffWriteG4Header(&d, &enc), 8);
  // The loader's refusals: a page of 4 entries, a type 7 entry.
  fd = fd_of({{256, 3, 1, 8}, {257, 3, 1, 8}, {273, 4, 1, 400}, {279, 4, 1, 16}});
  // Four entries are one too few: the five-entry pages above load.
  EXPECT_EQ(TiffLoadTagTableFd(fd, 1, &d), 5);
  close(fd);
  fd = fd_of({{256, 3, 1, 8}, {257, 3, 1, 8}, {259, 7, 1, 4}, {273, 4, 1, 400}, {279, 4, 1, 16}});
  EXPECT_EQ(TiffLoadTagTableFd(fd, 1, &d), 6);
  close(fd);
  // Strip and tile tags do not refuse a re-encoded page's table.
  fd = fd_of({{256, 3, 1, 8}, {257, 3, 1, 8}, {259, 3, 1, 4}, {273, 4, 2, 400}, {279, 4, 1, 16}, {322, 3, 1, 16}});
  EXPECT_EQ(TiffLoadTagTableFd(fd, 1, &d), 0);
  close(fd);
  EXPECT_EQ(TiffDeleteTag(322), 2) << "the tile tags are left out";
  (void)TiffLoadTagTable("/nonexistent", 1);
}

}  // namespace
}  // namespace vexa
