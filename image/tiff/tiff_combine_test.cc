/*
 * Appends one TIFF file to another through VEXACombineTIFFS and checks the outcome from several
 * sides: the raw bytes, the library's own page count, and what libtiff and its tools read back.
 * The fixture writes the input pages with libtiff into a temporary folder, while the refusal cases
 * also use TIFFs laid out byte by byte. The state behind the call remembers the last successful
 * append for the whole process, so in several tests the order of the appends is itself what is
 * tested.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/tiff/tiff_reader.h"
#include "image/tiff/tiff_tags_test_pages.h"
#include "image/tiff/tiff_test_util.h"
#include "vexa/status.h"
#include "vexa/tiff.h"

namespace vexa {
namespace {

using tifftest::Bitmap;
using tifftest::LibtiffPage;
using tifftest::TempFolder;
using tifftest::TiffBytes;

// Loop index i counts from the least significant byte, so a big-endian value is picked up back to
// front: 00 00 01 02 gives 02, then 01 shifted by 8, which is 258. Nothing checks the range; at +
// 3 must lie inside b.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at, bool big) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{b[at + (big ? 3 - i : i)]} << (8 * i);
  return v;
}
// The bytes 01 02 give 258 when big is set and 513 when it is not.
uint32_t Get16(const std::vector<uint8_t>& b, size_t at, bool big) {
  return big ? (b[at] << 8 | b[at + 1]) : (b[at] | b[at + 1] << 8);
}

// Offset of the next-IFD field of the IFD at ifd.
size_t NextField(const std::vector<uint8_t>& b, size_t ifd, bool big) { return ifd + 2 + 12 * Get16(b, ifd, big); }

class Combine : public ::testing::Test {
 protected:
  // Calling this again with a name already used replaces that file, which the byte-order loop
  // relies on.
  std::string Page(const std::string& name, const LibtiffPage& page, bool big) {
    const std::string path = folder_.Path(name);
    EXPECT_TRUE(tifftest::WriteLibtiffFile(path, {page}, big));
    return path;
  }
  static LibtiffPage Of(int width, int height, uint32_t seed, int dpi, std::string description = "") {
    LibtiffPage p;
    p.bitmap = tifftest::TestPage(width, height, seed);
    p.dpi = dpi;
    p.description = std::move(description);
    return p;
  }
  // libtiff's view of page (from 1), taken out with tiffcp.
  struct View {
    Bitmap pixels;
    uint32_t width = 0, height = 0;
    float x_dpi = 0;
    std::string description;
  };
  // tiffcp counts pages from 0 after the comma, so page 2 is asked for as ",1". The extracted page
  // goes to a file named by its number, which a later call for the same number writes anew.
  View PageOf(const std::string& path, int page) {
    View v;
    const std::string one = folder_.Path("page" + std::to_string(page) + ".tif");
    std::string out;
    EXPECT_TRUE(tifftest::Run("tiffcp '" + path + "," + std::to_string(page - 1) + "' '" + one + "'", &out)) << out;
    EXPECT_TRUE(tifftest::LibtiffReadBitmap(one, &v.pixels));
    TIFF* tif = TIFFOpen(one.c_str(), "r");
    // The view keeps its zeros here, so the caller's size checks fail as well instead of reading
    // through a null handle.
    if (!tif) return v;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &v.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &v.height);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &v.x_dpi);
    char* text = nullptr;
    // The text belongs to libtiff and lasts only until TIFFClose, so it is copied first. A page
    // without the tag leaves the description empty.
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text) v.description = text;
    TIFFClose(tif);
    return v;
  }

  TempFolder folder_;
};

TEST_F(Combine, AppendsInTheFirstFilesOrder) {
  struct Case {
    bool first_big, second_big;
  };
  // Page b is chosen to show a wrong swap: 513 is 0x0201 and would read as 258 in the other byte
  // order. Its description of 5004 characters is far over the four bytes an entry can hold, so it
  // must travel through the out-of-line data area.
  const LibtiffPage a = Of(700, 50, 1, 200), b = Of(513, 77, 2, 300, std::string(5000, 'x') + " end");
  // Mixed orders go through the element swap and equal orders through the plain copy. Each round
  // writes a fresh one-page first.tif, shorter than the combined file remembered from the round
  // before, so the remembered IFD is not used.
  for (const Case c : {Case{false, true}, Case{true, false}, Case{false, false}, Case{true, true}}) {
    // A failure is labelled with two digits, first file then second: 01 is a little-endian first
    // file with a big-endian second.
    SCOPED_TRACE(std::to_string(c.first_big) + std::to_string(c.second_big));
    const std::string first = Page("first.tif", a, c.first_big);
    const std::string second = Page("second.tif", b, c.second_big);
    const std::vector<uint8_t> second_before = tifftest::ReadFileBytes(second);
    ASSERT_EQ(VEXACombineTIFFS(first.c_str(), second.c_str()), 0);
    EXPECT_EQ(tifftest::ReadFileBytes(second), second_before);
    EXPECT_EQ(CountTiffPages(first.c_str()), 2);
    std::string magic;
    tifftest::TiffdumpEntries(first, &magic);
    EXPECT_NE(magic.find(c.first_big ? "big-endian" : "little-endian"), std::string::npos) << magic;
    const tifftest::ToolView info = tifftest::TiffinfoProblems(first);
    EXPECT_TRUE(info.ok);
    // The streamed operand is evaluated only when the check fails, so problems[0] is not touched
    // on an empty list.
    EXPECT_TRUE(info.problems.empty()) << info.problems[0];

    // Page 1 is compared too, because the append writes into its next-IFD field.
    const View one = PageOf(first, 1), two = PageOf(first, 2);
    EXPECT_EQ(one.pixels.rows, a.bitmap.rows);
    EXPECT_EQ(two.pixels.rows, b.bitmap.rows);
    EXPECT_EQ(two.width, 513u);
    EXPECT_EQ(two.height, 77u);
    EXPECT_EQ(two.x_dpi, 300.0f);
    EXPECT_EQ(two.description, b.description);
  }
}

// A second append to the same file starts from the IFD the first one left:
// with page 1's next-IFD field zeroed in between (the length unchanged), the
// third page still hangs from page 2.
TEST_F(Combine, RepeatedAppendStartsAtTheLastAppendedPage) {
  const std::string first = Page("first.tif", Of(300, 20, 1, 200), false);
  const std::string second = Page("second.tif", Of(200, 20, 2, 200), true);
  const std::string third = Page("third.tif", Of(100, 20, 3, 200), false);
  // Taken before the append, since the new IFD is placed exactly at the old end of the file.
  const size_t first_length = tifftest::ReadFileBytes(first).size();
  ASSERT_EQ(VEXACombineTIFFS(first.c_str(), second.c_str()), 0);
  std::vector<uint8_t> bytes = tifftest::ReadFileBytes(first);
  const size_t page1 = Get32(bytes, 4, false);
  const size_t page1_next = NextField(bytes, page1, false);
  ASSERT_EQ(Get32(bytes, page1_next, false), first_length) << "page 2 stands at the old end";
  std::memset(&bytes[page1_next], 0, 4);
  // The remembered IFD is used only if name, device, inode and length all match, so this rewrite
  // has to keep the same file at the same size.
  tifftest::WriteFileBytes(first, bytes);
  const size_t length = bytes.size();

  ASSERT_EQ(VEXACombineTIFFS(first.c_str(), third.c_str()), 0);
  bytes = tifftest::ReadFileBytes(first);
  // A walk from the header would have stopped at page 1 and filled in this field.
  EXPECT_EQ(Get32(bytes, page1_next, false), 0u);
  EXPECT_EQ(Get32(bytes, NextField(bytes, first_length, false), false), length);
}

// A file put in place of the last one under the same name, of the same
// length, is walked from its start.
TEST_F(Combine, AnotherFileUnderTheSameNameIsWalked) {
  const std::string first = Page("first.tif", Of(300, 20, 1, 200), false);
  const std::string second = Page("second.tif", Of(200, 20, 2, 200), false);
  std::vector<uint8_t> original = tifftest::ReadFileBytes(first);
  ASSERT_EQ(VEXACombineTIFFS(first.c_str(), second.c_str()), 0);
  // Zero padding brings the one-page copy to the combined length, so name and length both match
  // what was remembered and only the inode tells the files apart.
  original.resize(tifftest::ReadFileBytes(first).size(), 0);
  const std::string other = folder_.Path("other.tif");
  tifftest::WriteFileBytes(other, original);
  // Both files exist until the rename, so they cannot share an inode number.
  ASSERT_EQ(rename(other.c_str(), first.c_str()), 0);
  ASSERT_EQ(VEXACombineTIFFS(first.c_str(), second.c_str()), 0);
  // Starting at the remembered offset would read the padding as an IFD with 0 entries and a next
  // field of 0. The new page would then hang from there, out of reach of the header, and the count
  // would be 1.
  EXPECT_EQ(CountTiffPages(first.c_str()), 2);
}

// Without the cache (another file in between), the walk finds the end of
// the chain itself.
TEST_F(Combine, ThreePagesByWalkingTheChain) {
  const std::string first = Page("first.tif", Of(300, 20, 1, 200), true);
  const std::string other = Page("other.tif", Of(64, 8, 9, 200), false);
  const std::string second = Page("second.tif", Of(200, 20, 2, 200), false);
  ASSERT_EQ(VEXACombineTIFFS(first.c_str(), second.c_str()), 0);
  // Only one append is remembered, so this one displaces what was kept for first.tif.
  ASSERT_EQ(VEXACombineTIFFS(other.c_str(), second.c_str()), 0);
  // By now other.tif has two pages, but only its first is taken, because the new IFD's next field
  // stays 0.
  ASSERT_EQ(VEXACombineTIFFS(first.c_str(), other.c_str()), 0);
  EXPECT_EQ(CountTiffPages(first.c_str()), 3);
  EXPECT_EQ(PageOf(first, 3).width, 64u);
  EXPECT_TRUE(tifftest::TiffinfoProblems(first).problems.empty());
}

TEST_F(Combine, ReadOnlySecondFileCombines) {
  const std::string first = Page("first.tif", Of(300, 20, 1, 200), false);
  const std::string second = Page("second.tif", Of(200, 20, 2, 200), false);
  // Opening this file for writing would fail for an ordinary user, so the test holds the second
  // file to read-only access.
  ASSERT_EQ(chmod(second.c_str(), 0444), 0);
  EXPECT_EQ(VEXACombineTIFFS(first.c_str(), second.c_str()), 0);
  EXPECT_EQ(CountTiffPages(first.c_str()), 2);
}

// Refusals by case; the first file stays byte for byte as it was.
TEST_F(Combine, RefusalsLeaveTheFirstFileAsItWas) {
  const std::string good = Page("good.tif", Of(300, 20, 1, 200), false);
  LibtiffPage gray = Of(40, 10, 1, 200);
  gray.bits = 8;
  const std::string gray_path = Page("gray.tif", gray, false);
  // At 100 bytes the file is longer than the 64-byte head, so its size is not what gets it
  // refused.
  tifftest::WriteFileBytes(folder_.Path("bmp"), std::vector<uint8_t>(100, 'B'));

  // A valid page of 63 bytes: four entries and a one-byte strip.
  TiffBytes tiny;
  // The header takes 8 bytes and the IFD 2 + 4 * 12 + 4 = 54, so the strip lies at 62 and the file
  // ends at 63. The page parses, and the refusal comes from the read of the 64-byte head.
  tiny.Ifd(8, {{256, 3, 1, 8}, {257, 3, 1, 1}, {273, 4, 1, 62}, {279, 4, 1, 1}});
  tiny.Grow(63);
  ASSERT_EQ(tiny.bytes().size(), 63u);
  tifftest::WriteFileBytes(folder_.Path("tiny.tif"), tiny.bytes());

  // A chain that returns to page 1.
  std::vector<uint8_t> loop = tifftest::ReadFileBytes(good);
  const size_t ifd = Get32(loop, 4, false);
  const uint32_t ifd32 = static_cast<uint32_t>(ifd);
  // The offset is copied in the host's byte order, which has to be little-endian to match this
  // file.
  std::memcpy(&loop[NextField(loop, ifd, false)], &ifd32, 4);
  tifftest::WriteFileBytes(folder_.Path("loop.tif"), loop);

  // A second page with an entry of type 7, and one whose data lies past its
  // end.
  auto page_with = [&](const std::string& name, TiffBytes::E extra) {
    TiffBytes t;
    // Six entries end the IFD at 8 + 2 + 72 + 4 = 86, which leaves room for data at 100 or 150
    // before the strip at 200.
    t.Ifd(8, {{256, 3, 1, 8}, {257, 3, 1, 1}, {259, 3, 1, 1}, {273, 4, 1, 200}, {279, 4, 1, 1}, extra});
    t.Grow(201);
    tifftest::WriteFileBytes(folder_.Path(name), t.bytes());
    return folder_.Path(name);
  };
  const std::string undefined = page_with("undefined.tif", {300, 7, 8, 100});
  // 100 bytes from 150 would end at 250, past the 201-byte file; the 10 bytes of the next page end
  // at 160.
  const std::string outside = page_with("outside.tif", {269, 2, 100, 150});
  const std::string fits = page_with("fits.tif", {269, 2, 10, 150});
  // The names differ, but both lead to one inode, which is what the self-append check compares.
  const std::string soft = folder_.Path("soft.tif");
  ASSERT_EQ(symlink(good.c_str(), soft.c_str()), 0);

  struct Case {
    const char* what;
    std::string first, second;
    int16_t result;
  };
  const std::vector<Case> cases = {
      {"no first file", folder_.Path("none.tif"), good, VEXA_ERR_BAD_FILE_NAME},
      {"no second file", good, folder_.Path("none.tif"), VEXA_ERR_BAD_FILE_NAME},
      {"first not a TIFF", folder_.Path("bmp"), good, VEXA_ERR_UNSUPPORTED_IMAGE},
      {"second not a TIFF", good, folder_.Path("bmp"), VEXA_ERR_UNSUPPORTED_IMAGE},
      {"second a gray page", good, gray_path, VEXA_ERR_UNSUPPORTED_IMAGE},
      {"first a gray page", gray_path, good, VEXA_ERR_UNSUPPORTED_IMAGE},
      {"itself", good, good, VEXA_ERR_UNSUPPORTED_IMAGE},
      {"itself by a link", good, soft, VEXA_ERR_UNSUPPORTED_IMAGE},
      {"63-byte first", folder_.Path("tiny.tif"), good, -107},
      {"63-byte second", good, folder_.Path("tiny.tif"), -107},
      {"looping first", folder_.Path("loop.tif"), good, VEXA_ERR_UNSUPPORTED_IMAGE},
      {"type 7 in the second", good, undefined, VEXA_ERR_UNSUPPORTED_IMAGE},
      {"data outside the second", good, outside, VEXA_ERR_UNSUPPORTED_IMAGE},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> before = tifftest::ReadFileBytes(c.first);
    EXPECT_EQ(VEXACombineTIFFS(c.first.c_str(), c.second.c_str()), c.result) << c.what;
    EXPECT_EQ(tifftest::ReadFileBytes(c.first), before) << c.what;
  }
  // The hand-made second page is itself fine when its data is inside.
  EXPECT_EQ(VEXACombineTIFFS(good.c_str(), fits.c_str()), 0);
  EXPECT_EQ(CountTiffPages(good.c_str()), 2);
}

// A write that fails part way (the file-size limit) cuts the first file back
// to its old length, its last IFD still ending the chain.
TEST_F(Combine, FailedWriteCutsTheFileBack) {
  const std::string first = Page("first.tif", Of(300, 20, 1, 200), false);
  const std::string second = Page("second.tif", Of(1600, 400, 2, 200), false);
  const std::vector<uint8_t> before = tifftest::ReadFileBytes(first);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore{}, old{};
  // Writing past the limit raises SIGXFSZ, which ends the process by default; when it is ignored,
  // the write returns an error instead.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit small = saved;
  // Only the soft limit is lowered, because an ordinary process could not raise the hard limit
  // again. The 300 bytes allow the append to begin but not to finish.
  small.rlim_cur = before.size() + 300;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int16_t result = VEXACombineTIFFS(first.c_str(), second.c_str());
  // The limit and the signal action hold for the whole process, so both are restored before any
  // check can report or read files.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(result, -107);
  EXPECT_EQ(tifftest::ReadFileBytes(first), before);
}

}  // namespace
}  // namespace vexa
