/*
 * Tests the image-file utilities on files in a temporary folder, with pages written by libtiff or
 * by the library's own writer. Results are checked from outside as well: raw bytes, libtiff's
 * decoder, tiffdump and tiffinfo. The ImageFiles fixture also compares the count of open
 * descriptors before and after each test. ImageFileNames adds a simulated scanner on top, since
 * the blank-cutting rule is set through a parameter.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/api_init.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv610_init.h"
#include "image/tiff/tiff_tags_test_pages.h"
#include "image/tiff/tiff_test_util.h"
#include "platform/clock.h"
#include "platform/testing/test_env.h"
#include "sim/qv6/qv6sim.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using tifftest::Bitmap;
using tifftest::LibtiffPage;
using tifftest::TempFolder;

// The count includes ".", ".." and the descriptor that opendir itself holds, so only the
// difference between two calls means anything.
int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// A zero bit is white, so a zero-filled buffer is a blank page.
Bitmap White(int width, int height) {
  Bitmap b;
  b.width = width;
  b.height = height;
  b.rows.assign(static_cast<size_t>(b.RowBytes()) * height, 0);
  return b;
}
// The leftmost pixel is the highest bit of its byte: x = 10 lies in byte 1 with mask 0x80 >> 2 =
// 0x20. Bits are only added, never cleared.
void SetBlack(Bitmap* b, int x, int y) { b->rows[static_cast<size_t>(y) * b->RowBytes() + x / 8] |= 0x80 >> (x % 8); }
// The inverse of SetBlack: for x = 10 the byte is shifted right by 7 - 2 = 5, which brings the
// same bit to the bottom.
bool Black(const Bitmap& b, int x, int y) { return (b.rows[static_cast<size_t>(y) * b.RowBytes() + x / 8] >> (7 - x % 8)) & 1; }

// The content of the border tool's case: black from (100, 50) to (899, 349)
// of a 1600 x 800 page, a pattern inside.
Bitmap ContentPage() {
  Bitmap b = White(1600, 800);
  const Bitmap inner = tifftest::TestPage(800, 300, 11);
  // The frame is forced black so that the content box is exactly 800 x 300, whatever the pattern
  // holds at its edges. ConvertImageFile's expected sizes rest on this.
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 800; ++x)
      if (Black(inner, x, y) || x == 0 || y == 0 || x == 799 || y == 299) SetBlack(&b, 100 + x, 50 + y);
  return b;
}

// Every test leaves as many descriptors open as it found.
class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override { fds_ = OpenDescriptors(); }
  // Runs while folder_ still exists, so a descriptor left open on a file in it is still counted.
  void TearDown() override { EXPECT_EQ(OpenDescriptors(), fds_) << "a file was left open"; }

  std::string Libtiff(const std::string& name, const std::vector<LibtiffPage>& pages, bool big = false) {
    const std::string path = folder_.Path(name);
    EXPECT_TRUE(tifftest::WriteLibtiffFile(path, pages, big));
    return path;
  }
  static LibtiffPage Of(const Bitmap& b, int dpi = 200) {
    LibtiffPage p;
    p.bitmap = b;
    p.dpi = dpi;
    return p;
  }
  // The mode picks the header form: 0 has a code-line entry with count 0, 1 has 18 entries and no
  // code line, and 2 is the 138-byte header.
  std::string Own(const std::string& name, const Bitmap& b, int32_t micr_tag_mode) {
    const std::string path = folder_.Path(name);
    EXPECT_TRUE(tifftest::WriteOwnFile(path, b, micr_tag_mode));
    return path;
  }
  // The code-line entry of page 1 of a little-endian file: its count and
  // its four value bytes; false when it is missing.
  static bool MicrEntry(const std::vector<uint8_t>& b, uint32_t* count, uint8_t value[4]) {
    // Bytes 4 to 7 of a TIFF hold the offset of the first IFD, lowest byte first.
    const size_t ifd = b[4] | b[5] << 8 | b[6] << 16 | size_t{b[7]} << 24;
    const size_t n = b[ifd] | b[ifd + 1] << 8;
    for (size_t i = 0; i < n; ++i) {
      // The IFD starts with a two-byte entry count, then 12 bytes per entry: with the IFD at 8,
      // entry 1 begins at 8 + 2 + 12 = 22. Within an entry the tag is at 0, the count at 4 and the
      // value at 8.
      const size_t e = ifd + 2 + 12 * i;
      if ((b[e] | b[e + 1] << 8) != 34604) continue;
      *count = b[e + 4] | b[e + 5] << 8 | b[e + 6] << 16 | uint32_t{b[e + 7]} << 24;
      // The four bytes are handed over raw, because they are either the text itself or the offset
      // of the text, depending on the count.
      std::memcpy(value, &b[e + 8], 4);
      return true;
    }
    return false;
  }

  TempFolder folder_;
  int fds_ = 0;
};

TEST_F(ImageFiles, CopyImageFile) {
  // 40000 bytes take three rounds of the 16384-byte copy block, the last one with 7232 bytes.
  std::vector<uint8_t> bytes(40000);
  // i * 31 alone repeats after 256 bytes, which would make all copy blocks alike. The added i >> 9
  // moves the pattern by 32 from one block to the next, so a block written in the wrong place
  // shows.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
  const std::string source = folder_.Path("source.bin");
  tifftest::WriteFileBytes(source, bytes);
  const std::string copy = folder_.Path("copy.bin");
  ASSERT_EQ(CopyImageFile(source.c_str(), copy.c_str()), 0);
  EXPECT_EQ(tifftest::ReadFileBytes(copy), bytes);
  struct stat st{};
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  // The copy gets the mode given to open, not that of the source.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Onto a longer file: truncated first.
  tifftest::WriteFileBytes(copy, std::vector<uint8_t>(50000, 7));
  ASSERT_EQ(CopyImageFile(source.c_str(), copy.c_str()), 0);
  EXPECT_EQ(tifftest::ReadFileBytes(copy), bytes);

  // Two more names for the same file: the copy must notice them by device and inode, as the
  // strings differ.
  const std::string hard = folder_.Path("hard.bin"), soft = folder_.Path("soft.bin");
  ASSERT_EQ(link(source.c_str(), hard.c_str()), 0);
  ASSERT_EQ(symlink(source.c_str(), soft.c_str()), 0);
  struct Case {
    const char* what;
    std::string from, to;
    int16_t result;
  };
  const std::vector<Case> cases = {
      {"no source", folder_.Path("none.bin"), copy, VEXA_ERR_BAD_FILE_NAME},
      {"a missing folder", source, folder_.Path("none/copy.bin"), VEXA_ERR_BAD_FILE_NAME},
      {"itself", source, source, VEXA_ERR_COPY_TO_ITSELF},
      {"./itself", source, folder_.Path("./source.bin"), VEXA_ERR_COPY_TO_ITSELF},
      {"a hard link", source, hard, VEXA_ERR_COPY_TO_ITSELF},
      {"a symbolic link", soft, source, VEXA_ERR_COPY_TO_ITSELF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CopyImageFile(c.from.c_str(), c.to.c_str()), c.result) << c.what;
    // The source is compared after each refusal too, since opening it as the destination would
    // already have emptied it.
    EXPECT_EQ(tifftest::ReadFileBytes(source), bytes) << c.what;
  }
}

// A copy that cannot be written whole (the file-size limit) is -107, not 0.
TEST_F(ImageFiles, ShortCopyIsAnError) {
  const std::string source = folder_.Path("source.bin");
  tifftest::WriteFileBytes(source, std::vector<uint8_t>(40000, 1));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the size limit raises SIGXFSZ, which by default ends the process. Ignoring it turns
  // the overrun into a plain write error that CopyImageFile can report.
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit small = saved;
  // The first block of 16384 bytes fits under the limit, the second gets only 3616 bytes in, and
  // the attempt to write its rest fails. Only the soft limit is lowered, so it can be raised
  // again.
  small.rlim_cur = 20000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int16_t result = CopyImageFile(source.c_str(), folder_.Path("copy.bin").c_str());
  // Limit and signal handling go back before the expectation, so a failure report or a later test
  // is not held to 20000 bytes.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(result, -107);
}

TEST_F(ImageFiles, ConvertImageFile) {
  const Bitmap page = ContentPage();
  // 300 dpi differs from the helper's default of 200, so the resolution checks below show that the
  // value came from this source.
  const std::string source = Libtiff("page.tif", {Of(page, 300)});
  struct Case {
    int16_t margin;
    int width, height, at;  // output size, where the content's corner lands
  };
  // Margin 0: the box 800 x 300, decoded as 304 rows. Margin 10: 4 bytes.
  const std::vector<Case> cases = {{-1, 1600, 800, -1}, {0, 800, 304, 0}, {10, 864, 357, 32}, {30, 800, 304, 0},
                                   {-5, 800, 304, 0},   {25, 960, 453, 80}};
  // Filled by the margin 0 case, which must stay ahead of 30 and -5 in the list. Those two lie
  // outside -1 to 25 and are treated as 0, so their rows must match it.
  std::vector<uint8_t> margin0;
  for (const Case& c : cases) {
    const std::string out = folder_.Path("out" + std::to_string(c.margin) + ".tif");
    ASSERT_EQ(ConvertImageFile(source.c_str(), out.c_str(), c.margin), 1) << c.margin;
    Bitmap got;
    ASSERT_TRUE(tifftest::LibtiffReadBitmap(out, &got)) << c.margin;
    EXPECT_EQ(got.width, c.width) << c.margin;
    EXPECT_EQ(got.height, c.height) << c.margin;
    // Margin -1 skips the content search and keeps the whole page, so the rows must come back
    // unchanged.
    if (c.at < 0) {
      EXPECT_EQ(got.rows, page.rows);
    } else {
      // Differences are counted and checked once, as 240000 separate expectations could flood the
      // report. At margin 10 the page's pixel (100, 50) is looked for at (32, 32), and the width
      // is 32 + 800 + 32 = 864.
      int wrong = 0;
      for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 800; ++x) wrong += Black(got, c.at + x, c.at + y) != Black(page, 100 + x, 50 + y);
      EXPECT_EQ(wrong, 0) << c.margin;
      // The row just above the content must be white; at offset 0 there is no such row to look at.
      if (c.at > 0) {
        for (int x = 0; x < got.width; ++x) EXPECT_FALSE(Black(got, x, c.at - 1)) << c.margin << " " << x;
      }
    }
    if (c.margin == 0) margin0 = got.rows;
    if (c.margin == 30 || c.margin == -5) {
      EXPECT_EQ(got.rows, margin0) << c.margin;
    }
    // The source's resolution and photometric tags.
    const auto tags = tifftest::TiffdumpEntries(out);
    // The tag's presence is asserted first, because at() throws on a missing key and would hide
    // which tag was lost.
    ASSERT_EQ(tags.count(282), 1u);
    EXPECT_EQ(tags.at(282).value, "<300>");
    EXPECT_EQ(tags.at(283).value, "<300>");
    ASSERT_EQ(tags.count(262), 1u);
    // 0 means that zero bits are white, which agrees with how White and SetBlack build the page.
    EXPECT_EQ(tags.at(262).value, "<0>");
    const tifftest::ToolView info = tifftest::TiffinfoProblems(out);
    EXPECT_TRUE(info.ok);
    // The message is built only when the expectation fails, so problems[0] is not touched while
    // the list is empty.
    EXPECT_TRUE(info.problems.empty()) << info.problems[0];
  }
}

TEST_F(ImageFiles, ConvertImageFileRefusals) {
  const Bitmap page = tifftest::TestPage(320, 64, 3);
  const std::string source = Libtiff("page.tif", {Of(page)});
  const std::vector<uint8_t> before = tifftest::ReadFileBytes(source);
  // A PackBits page, a BMP and a JPEG of the same picture.
  const std::string packbits = tifftest::MakeTiffFixture(folder_, "packbits", page, "-c packbits");
  // An empty path means that the fixture was not made; going on would test a missing file instead
  // of PackBits.
  ASSERT_FALSE(packbits.empty());
  // This picture comes from the fixture step above, so the two conversions have to follow it.
  const std::string pbm = folder_.Path("packbits.pbm");
  ASSERT_TRUE(tifftest::Run("ppmtobmp '" + pbm + "' > '" + folder_.Path("page.bmp") + "'"));
  ASSERT_TRUE(tifftest::Run("pnmtojpeg '" + pbm + "' > '" + folder_.Path("page.jpg") + "'"));
  const std::string hard = folder_.Path("hard.tif");
  // A hard link gives the source a second name that a comparison of strings cannot catch.
  ASSERT_EQ(link(source.c_str(), hard.c_str()), 0);
  const std::string out = folder_.Path("out.tif");
  struct Case {
    const char* what;
    std::string from, to;
    int16_t margin;
  };
  const std::vector<Case> cases = {
      {"PackBits", packbits, out, 0},
      {"BMP", folder_.Path("page.bmp"), out, 0},
      {"JPEG", folder_.Path("page.jpg"), out, -1},
      {"no source", folder_.Path("none.tif"), out, 0},
      {"onto itself", source, source, 0},
      {"onto ./itself", source, folder_.Path("./page.tif"), -1},
      {"onto a hard link", source, hard, 5},
      {"a missing folder", source, folder_.Path("none/out.tif"), 5},
  };
  for (const Case& c : cases) {
    // All refusals share one code, so the case's label is what tells them apart in a report.
    EXPECT_EQ(ConvertImageFile(c.from.c_str(), c.to.c_str(), c.margin), VEXA_ERR_BAD_FILE_NAME) << c.what;
    EXPECT_EQ(tifftest::ReadFileBytes(source), before) << c.what;
  }
}

TEST_F(ImageFiles, GetImagePageCount) {
  const LibtiffPage a = Of(tifftest::TestPage(100, 10, 1)), b = Of(tifftest::TestPage(60, 10, 2));
  EXPECT_EQ(GetImagePageCount(Libtiff("two.tif", {a, b}).c_str()), 2);
  EXPECT_EQ(GetImagePageCount(Libtiff("one.tif", {a}, true).c_str()), 1);
  tifftest::WriteFileBytes(folder_.Path("text"), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  // A readable file that is no TIFF counts as one page, while a missing file below gives a
  // negative code. Callers cannot take 1 as proof of a TIFF.
  EXPECT_EQ(GetImagePageCount(folder_.Path("text").c_str()), 1);
  EXPECT_EQ(GetImagePageCount(folder_.Path("none").c_str()), -105);
}

TEST_F(ImageFiles, SetAndGetMicrTag) {
  const Bitmap page = tifftest::TestPage(400, 30, 4);
  const std::string plain = Libtiff("plain.tif", {Of(page)});
  // The plain page has no code-line entry and this one has an empty one, so the loop below covers
  // a tag that is new as well as one that already exists.
  const std::string own = Own("own19.tif", page, 0);

  // "AB" and its zero: count 3, the value field 41 42 00 00.
  for (const std::string& source : {plain, own}) {
    const std::string out = folder_.Path("ab.tif");
    ASSERT_EQ(SetMicrTag(source.c_str(), 1, "AB", 3, out.c_str()), 1) << source;
    uint32_t count = 0;
    // The nines make sure that zeros found later were read from the file and not left over from
    // here.
    uint8_t value[4] = {9, 9, 9, 9};
    ASSERT_TRUE(MicrEntry(tifftest::ReadFileBytes(out), &count, value));
    EXPECT_EQ(count, 3u);
    // A text of up to 4 bytes sits in the value field: 0x41 | 0x42 << 8 gives 0x4242 - 1 = 0x4241,
    // stored lowest byte first.
    EXPECT_EQ(std::vector<uint8_t>(value, value + 4), (std::vector<uint8_t>{0x41, 0x42, 0, 0}));
    char text[32];
    ASSERT_EQ(GetMicrTag(out.c_str(), 1, text, sizeof text), 0);
    EXPECT_STREQ(text, "AB");
  }

  // 40 characters: in the data area behind the IFD; then changed on the
  // tagged copy.
  const std::string line = "T123456789T 0123456789O 12345678901234 0";
  const std::string first = folder_.Path("first.tif"), second = folder_.Path("second.tif");
  // The length of 41 counts the closing zero. Being above 4, it sends the text to the data area,
  // and the value field then holds an offset.
  ASSERT_EQ(SetMicrTag(plain.c_str(), 1, line.c_str(), 41, first.c_str()), 1);
  const std::vector<uint8_t> bytes = tifftest::ReadFileBytes(first);
  uint32_t count = 0;
  uint8_t value[4];
  ASSERT_TRUE(MicrEntry(bytes, &count, value));
  EXPECT_EQ(count, 41u);
  const uint32_t at = value[0] | value[1] << 8 | value[2] << 16 | uint32_t{value[3]} << 24;
  // The written copy has its IFD at byte 8, right behind the file header, so its entry count is at
  // 8 and 9.
  const uint32_t entries = bytes[8] | bytes[9] << 8;
  // The IFD ends at 8 + 2 + 12 * entries + 4, the last four bytes being the offset of the next
  // IFD. Text placed any lower would overwrite entries.
  EXPECT_GE(at, 14 + 12 * entries);
  EXPECT_EQ(std::string(bytes.begin() + at, bytes.begin() + at + 41), line + '\0');
  const auto dump = tifftest::TiffdumpEntries(first);
  ASSERT_EQ(dump.count(34604), 1u);
  EXPECT_EQ(dump.at(34604).count, 41u);
  const std::string other = "U987654321U";
  // The new text is 12 bytes with its zero, against 41 before, so this also shows that a shorter
  // text leaves no tail of the old one.
  ASSERT_EQ(SetMicrTag(first.c_str(), 1, other.c_str(), static_cast<int16_t>(other.size() + 1), second.c_str()), 1);
  char text[64];
  ASSERT_EQ(GetMicrTag(second.c_str(), 1, text, sizeof text), 0);
  EXPECT_EQ(text, other);
  Bitmap pixels;
  ASSERT_TRUE(tifftest::LibtiffReadBitmap(second, &pixels));
  // Changing the tag rewrites the file around the strip, so the picture is compared as well.
  EXPECT_EQ(pixels.rows, page.rows);
  EXPECT_TRUE(tifftest::TiffinfoProblems(second).ok);
}

TEST_F(ImageFiles, SetMicrTagRefusals) {
  const Bitmap page = tifftest::TestPage(200, 20, 5);
  const std::string source = Libtiff("page.tif", {Of(page)});
  const std::vector<uint8_t> before = tifftest::ReadFileBytes(source);
  const std::string hard = folder_.Path("hard.tif"), soft = folder_.Path("soft.tif");
  ASSERT_EQ(link(source.c_str(), hard.c_str()), 0);
  ASSERT_EQ(symlink(source.c_str(), soft.c_str()), 0);
  const std::string out = folder_.Path("out.tif");
  struct Case {
    const char* what;
    std::string from, to;
    int16_t page, length;
    int16_t result;
  };
  // The cases follow SetMicrTag's order of checks: same file first, then loading the page, then
  // setting the tag, then writing. The first four must be refused before the destination is
  // created, as that would empty the source.
  const std::vector<Case> cases = {
      {"the same name", source, source, 1, 3, VEXA_ERR_COPY_TO_ITSELF},
      {"./the same file", source, folder_.Path("./page.tif"), 1, 3, VEXA_ERR_COPY_TO_ITSELF},
      {"a hard link", source, hard, 1, 3, VEXA_ERR_COPY_TO_ITSELF},
      {"a symbolic link", soft, source, 1, 3, VEXA_ERR_COPY_TO_ITSELF},
      {"no page 2", source, out, 2, 3, VEXA_ERR_NOT_TIFF},
      {"no source", folder_.Path("none.tif"), out, 1, 3, VEXA_ERR_NOT_TIFF},
      {"a negative length", source, out, 1, -2, VEXA_ERR_MICR_TAG_SET},
      {"a missing folder", source, folder_.Path("none/out.tif"), 1, 3, VEXA_ERR_MICR_TAG_WRITE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetMicrTag(c.from.c_str(), c.page, "AB", c.length, c.to.c_str()), c.result) << c.what;
    EXPECT_EQ(tifftest::ReadFileBytes(source), before) << c.what;
  }
  // -317 still writes the page, without the tag.
  Bitmap pixels;
  // Only the negative-length case gets as far as writing out.tif; the other two cases with this
  // destination stop when the page cannot be loaded.
  ASSERT_TRUE(tifftest::LibtiffReadBitmap(out, &pixels));
  EXPECT_EQ(pixels.rows, page.rows);
  char text[32];
  EXPECT_EQ(GetMicrTag(out.c_str(), 1, text, sizeof text), VEXA_ERR_MICR_TAG_NOT_FOUND);
}

TEST_F(ImageFiles, GetMicrTagBuffers) {
  const Bitmap page = tifftest::TestPage(200, 20, 6);
  // The first has a code-line entry with count 0, the second has none, which separates "empty"
  // from "not found".
  const std::string own19 = Own("own19.tif", page, 0), own18 = Own("own18.tif", page, 1);
  char buffer[40];
  // Cleared to its size; count 0 gives an empty text.
  std::memset(buffer, 'x', sizeof buffer);
  ASSERT_EQ(GetMicrTag(own19.c_str(), 1, buffer, 32), 0);
  EXPECT_EQ(std::string(buffer, 32), std::string(32, '\0'));
  // The last 8 bytes lie past the size passed in and must keep their marker.
  EXPECT_EQ(std::string(buffer + 32, 8), std::string(8, 'x'));
  EXPECT_EQ(GetMicrTag(own18.c_str(), 1, buffer, 32), VEXA_ERR_MICR_TAG_NOT_FOUND);
  EXPECT_EQ(GetMicrTag(folder_.Path("none").c_str(), 1, buffer, 32), VEXA_ERR_MICR_TAG_NOT_FOUND);
  // A tagged page, a buffer under 16 bytes: 0 and an empty text.
  const std::string tagged = folder_.Path("tagged.tif");
  // The length of 20 leaves out the closing zero, so the stored text fills a 20-byte buffer
  // completely.
  ASSERT_EQ(SetMicrTag(own19.c_str(), 1, "0123456789ABCDEFGHIJ", 20, tagged.c_str()), 1);
  std::memset(buffer, 'x', sizeof buffer);
  ASSERT_EQ(GetMicrTag(tagged.c_str(), 1, buffer, 15), 0);
  EXPECT_EQ(std::string(buffer, 15), std::string(15, '\0'));
  // A text as long as the buffer: no zero behind it.
  std::memset(buffer, 'x', sizeof buffer);
  ASSERT_EQ(GetMicrTag(tagged.c_str(), 1, buffer, 20), 0);
  // The x at index 20 shows that nothing was written past the buffer. A caller who needs a
  // terminated string must offer more room than the text takes.
  EXPECT_EQ(std::string(buffer, 21), "0123456789ABCDEFGHIJx");
  // A size of 0 or less clears nothing.
  for (int16_t size : {0, -1, -300}) {
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(GetMicrTag(tagged.c_str(), 1, buffer, size), 0) << size;
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'x')) << size;
  }
}

TEST_F(ImageFiles, PatchMicrTag) {
  // Large enough that every file holds 512 bytes.
  const Bitmap page = tifftest::TestPage(1600, 100, 7);
  const std::string own19 = Own("own19.tif", page, 0);
  const std::vector<uint8_t> before = tifftest::ReadFileBytes(own19);
  const std::string line = "T111222333T 4445556";
  // 19 characters and the closing zero; the length passed to PatchMicrTag and the byte ranges
  // below depend on it.
  ASSERT_EQ(line.size() + 1, 20u);
  ASSERT_EQ(PatchMicrTag(own19.c_str(), line.c_str(), 20), 0);
  const std::vector<uint8_t> after = tifftest::ReadFileBytes(own19);
  ASSERT_EQ(after.size(), before.size());
  // Each byte of the file is accounted for: the count at 230 and 231, the text at 328 to 347 with
  // its zero last, and no change elsewhere.
  for (size_t i = 0; i < after.size(); ++i) {
    if (i == 230) EXPECT_EQ(after[i], 20);
    else if (i == 231) EXPECT_EQ(after[i], 0);
    else if (i >= 328 && i < 348) EXPECT_EQ(after[i], static_cast<uint8_t>(line.c_str()[i - 328])) << i;
    else if (after[i] != before[i]) ADD_FAILURE() << "byte " << i << " changed";
  }
  const auto dump = tifftest::TiffdumpEntries(own19);
  ASSERT_EQ(dump.count(34604), 1u);
  EXPECT_EQ(dump.at(34604).count, 20u);
  EXPECT_EQ(dump.at(34604).value.substr(0, 11), "<T111222333");
  char text[32];
  ASSERT_EQ(GetMicrTag(own19.c_str(), 1, text, sizeof text), 0);
  EXPECT_EQ(text, line);

  // Unchanged: the 18-entry and 138-byte headers, a text of 70, a negative
  // length, a foreign file of 512 bytes or more.
  struct Case {
    const char* what;
    std::string path;
    int16_t length;
  };
  // Longer than any length used below, so a wrongly accepted case would copy visible L's instead
  // of reading past the text.
  const std::string long_text(80, 'L');
  const std::vector<Case> cases = {
      {"18 entries", Own("own18.tif", page, 1), 20},
      {"138 bytes", Own("own138.tif", page, 2), 20},
      {"70 characters", own19, 70},
      {"a negative length", own19, -1},
      {"libtiff's page", Libtiff("plain.tif", {Of(page)}), 20},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> was = tifftest::ReadFileBytes(c.path);
    // The call answers 0 although nothing is patched, so the return value does not tell a caller
    // whether the text was stored; the byte comparison does.
    EXPECT_EQ(PatchMicrTag(c.path.c_str(), long_text.c_str(), c.length), 0) << c.what;
    EXPECT_EQ(tifftest::ReadFileBytes(c.path), was) << c.what;
  }
  // One byte short of the 512-byte header: the read meets the end of the file and the call stops
  // with -107 before it looks at any field.
  tifftest::WriteFileBytes(folder_.Path("short.tif"), std::vector<uint8_t>(before.begin(), before.begin() + 511));
  EXPECT_EQ(PatchMicrTag(folder_.Path("short.tif").c_str(), "AB", 2), -107);
  EXPECT_EQ(PatchMicrTag(folder_.Path("none.tif").c_str(), "AB", 2), VEXA_ERR_BAD_FILE_NAME);
}

// With a scanner open, parameter 104 at 0 cuts every name at its first
// blank; at 1 names are used whole. (The settings reader leaves 104 at 1
// when the settings name none, as "NOINI" does.)
class ImageFileNames : public ImageFiles {
 protected:
  void SetUp() override {
    // The descriptors are counted before the scanner is opened, so whatever VEXAInit opens has to
    // be closed again by TearDown.
    ImageFiles::SetUp();
    Fresh();
    usb_ = std::make_unique<testing_env::EnvGuard>("VEXA_USB_ROOT", tmp_.path() + "/usb");
    // The simulated device, its model and its serial number must be in place before VEXAInit
    // searches for a scanner.
    ASSERT_TRUE(sim::qv6::WriteUsbTree(tmp_.path() + "/usb", 610));
    sim::qv6::SetModel(610);
    sim::qv6::SetSerialNumber("SN-NAMES");
    platform::SetClockSpeed(100);
    ASSERT_EQ(VEXAInit(), 1);
  }
  void TearDown() override {
    // The exit comes while the simulator and the USB folder are still there, and is skipped when
    // SetUp did not get as far as opening.
    if (GetScannerState().iApiInitialized.load()) VEXAExit();
    sim::qv6::Reset();
    platform::SetClockSpeed(1);
    Fresh();
    usb_.reset();
    // The base class goes last, since its descriptor check is only fair once the scanner is
    // closed.
    ImageFiles::TearDown();
  }
  void Fresh() {
    { testing_support::ParamStateReset reset; }
    internal::ResetApiInit();
    ResetIdentification();
    GetQv6InitState().iConnectedOnce.store(0);
    sim::qv6::Reset();
    sim::qv6::FollowPlatformClock();
    // Set after the parameter reset at the top, which would otherwise take it away again before
    // VEXAInit reads it.
    funcQV810SetString(135, "NOINI");
  }
  testing_support::TempDirEnv tmp_;
  std::unique_ptr<testing_env::EnvGuard> usb_;
};

TEST_F(ImageFileNames, BlanksCutNamesUnlessTerminated) {
  // This has to follow VEXAInit, which leaves the parameter at 1 here.
  ASSERT_EQ(VEXASetParam(104, 0), 0);
  ASSERT_EQ(VEXAGetParam(104), 0);
  const Bitmap page = tifftest::TestPage(200, 20, 8);
  const std::string source = Libtiff("page.tif", {Of(page)});
  // No file of this full name exists yet, so the calls below can succeed only if the name is cut
  // to "page.tif".
  const std::string blank = folder_.Path("page.tif and more");
  const std::string copy = folder_.Path("copy.tif");
  EXPECT_EQ(CopyImageFile(blank.c_str(), (copy + " trailing text").c_str()), 0);
  EXPECT_EQ(tifftest::ReadFileBytes(copy), tifftest::ReadFileBytes(source));
  EXPECT_EQ(GetImagePageCount(blank.c_str()), 1);
  EXPECT_EQ(SetMicrTag(blank.c_str(), 1, "AB", 3, (folder_.Path("tagged.tif") + " x").c_str()), 1);
  char text[32];
  EXPECT_EQ(GetMicrTag((folder_.Path("tagged.tif") + " x").c_str(), 1, text, sizeof text), 0);
  EXPECT_EQ(ConvertImageFile(blank.c_str(), (folder_.Path("conv.tif") + " y").c_str(), -1), 1);
  EXPECT_TRUE(std::filesystem::exists(folder_.Path("conv.tif")));

  ASSERT_EQ(VEXASetParam(104, 1), 0);
  // With whole names in force, the name with blanks needs a file of its own.
  tifftest::WriteFileBytes(blank, tifftest::ReadFileBytes(source));
  const std::string whole = folder_.Path("copy with blank.tif");
  EXPECT_EQ(CopyImageFile(blank.c_str(), whole.c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(whole));
  // page.tif exists but "page.tif more" does not, so the failure shows that the name is no longer
  // cut.
  EXPECT_EQ(CopyImageFile((source + " more").c_str(), copy.c_str()), VEXA_ERR_BAD_FILE_NAME);
}

}  // namespace
}  // namespace vexa
