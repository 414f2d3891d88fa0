/*
 * Drives the tag table through load, edit and write, and checks the numeric result codes and the
 * files that come out. Source pages are built by hand for odd or broken IFDs, by libtiff for
 * realistic ones and by the system's own writer for the code line. Written pages are read back
 * through TiffReadTag and TiffListTags, through libtiff and its tools, and as raw bytes. The table
 * is process-wide state, so the fixture empties it around each test and counts the data blocks. A
 * test must load before it edits or writes, and load again after a write, since the write leaves
 * the table empty.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/tiff/tiff_reader.h"
#include "image/tiff/tiff_tags.h"
#include "image/tiff/tiff_tags_test_pages.h"
#include "image/tiff/tiff_test_util.h"
#include "platform/globalmem.h"

namespace vexa {
namespace {

using tifftest::Bitmap;
using tifftest::DumpEntry;
using tifftest::LibtiffPage;
using tifftest::TempFolder;
using tifftest::TiffBytes;

// Reads little-endian whatever the file's order. The index is not checked, so the caller must know
// that at + 1 lies inside b.
uint32_t U16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

// Each test starts and ends with an empty table, and leaks no data block.
class TagTable : public ::testing::Test {
 protected:
  // The table is emptied before the count is taken; blocks still held by an earlier table would
  // otherwise be part of the baseline and hide a leak.
  void SetUp() override {
    EmptyTable();
    blocks_ = platform::GlobalBlocksAlive();
  }
  // A loaded table rightly owns blocks for data over 4 bytes, so it has to go before the counts
  // are compared.
  void TearDown() override {
    EmptyTable();
    EXPECT_EQ(platform::GlobalBlocksAlive(), blocks_) << "a data block was left behind";
  }
  // A failed load empties the table.
  static void EmptyTable() { (void)TiffLoadTagTable("/nonexistent/none.tif", 1); }

  // A hand-made little-endian page: the given entries, a 16-byte strip at
  // 400 (StripOffsets and StripByteCounts are added unless present).
  std::string HandMade(std::vector<TiffBytes::E> entries, const std::string& name = "hand.tif",
                       bool big = false) {
    // An IFD of n entries at 8 ends at 14 + 12n: 29 entries end at 362, short of the strip, which
    // fills 400 to 416. Tests with data of their own put it at 300, behind their few entries.
    TiffBytes t(big);
    t.Ifd(8, entries);
    t.Grow(416);
    const std::string path = folder_.Path(name);
    tifftest::WriteFileBytes(path, t.bytes());
    return path;
  }

  // The smallest set that loads: a 64 x 8 page in compression 4 with one 16-byte strip at 400. The
  // extra tags count up from 40000, so they add entries without touching a tag that describes the
  // page.
  static std::vector<TiffBytes::E> Basic(size_t extra = 0) {
    std::vector<TiffBytes::E> e = {{256, 3, 1, 64}, {257, 3, 1, 8}, {259, 3, 1, 4}, {273, 4, 1, 400}, {279, 4, 1, 16}};
    for (size_t i = 0; i < extra; ++i) e.push_back({static_cast<uint16_t>(40000 + i), 3, 1, 0});
    return e;
  }

  // EXPECT rather than ASSERT, because ASSERT can stand only in a function returning void. After a
  // failed write the path is still returned, and the caller's load reports the failure.
  std::string LibtiffFile(const std::string& name, const LibtiffPage& page, bool big = false) {
    const std::string path = folder_.Path(name);
    EXPECT_TRUE(tifftest::WriteLibtiffFile(path, {page}, big));
    return path;
  }

  TempFolder folder_;
  size_t blocks_ = 0;
};

// One hand-made page, the page number asked for (from 1) and the code the load must return.
struct LoadCase {
  const char* what;
  std::vector<TiffBytes::E> entries;
  bool big;
  int32_t page;
  int32_t result;
};

// Pins the limits of a load: 5 to 29 entries pass, while 4 and 30 give 5. With 65 entries the page
// itself is not found, which gives 4, the same as a page number out of range.
TEST_F(TagTable, LoadResults) {
  // Takes the list by value, so the shared basic list stays as it was. The extra entry goes last
  // even when its tag is lower, as 269 behind 279; the case with its data inside the file still
  // loads.
  auto with = [](std::vector<TiffBytes::E> e, TiffBytes::E extra) {
    e.push_back(extra);
    return e;
  };
  // With a count of 2 the value 400 becomes the offset of two LONGs. They end at 408, inside the
  // 416 bytes, so the result is 9 for the strip count and not 8 for data out of range.
  std::vector<TiffBytes::E> strips = Basic();
  strips[3] = {273, 4, 2, 400};
  // The range cases turn on offset plus size: 20 bytes at 410 end at 430, past 416, while 20 bytes
  // at 300 end at 320. 0xFFFFFFF0 LONGs take almost 16 GiB, a size that does not fit in 32 bits.
  const std::vector<LoadCase> cases = {
      {"five entries", Basic(), false, 1, 0},
      {"29 entries", Basic(24), false, 1, 0},
      {"big-endian", Basic(), true, 1, 3},
      {"four entries", {{256, 3, 1, 64}, {257, 3, 1, 8}, {273, 4, 1, 400}, {279, 4, 1, 16}}, false, 1, 5},
      {"30 entries", Basic(25), false, 1, 5},
      {"65 entries: no page", Basic(60), false, 1, 4},
      {"page 2 of one", Basic(), false, 2, 4},
      {"page 0", Basic(), false, 0, 4},
      {"type 7", with(Basic(), {300, 7, 1, 0}), false, 1, 6},
      {"type 0", with(Basic(), {300, 0, 1, 0}), false, 1, 6},
      {"data past the end", with(Basic(), {269, 2, 20, 410}), false, 1, 8},
      {"count near 2^32", with(Basic(), {269, 4, 0xFFFFFFF0u, 16}), false, 1, 8},
      {"tiled", with(Basic(), {322, 3, 1, 16}), false, 1, 9},
      {"two strips", strips, false, 1, 9},
      {"data inside", with(Basic(), {269, 2, 20, 300}), false, 1, 0},
  };
  for (const LoadCase& c : cases) {
    const std::string path = HandMade(c.entries, "load.tif", c.big);
    EXPECT_EQ(TiffLoadTagTable(path.c_str(), c.page), c.result) << c.what;
    // A refused load leaves no table.
    EXPECT_EQ(TiffAddTag(50000, 3, 1, 0, nullptr), c.result == 0 ? 0 : 1) << c.what;
    // The next case starts without a table, so its TiffAddTag check tells of its own load alone.
    EmptyTable();
  }
  // A path that cannot be opened and a null path both give 1. A file with another signature gives
  // 3, the code a big-endian TIFF gets too.
  EXPECT_EQ(TiffLoadTagTable(folder_.Path("missing.tif").c_str(), 1), 1);
  tifftest::WriteFileBytes(folder_.Path("bmp"), {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(TiffLoadTagTable(folder_.Path("bmp").c_str(), 1), 3);
  EXPECT_EQ(TiffLoadTagTable(nullptr, 1), 1);
}

// The call is a plain function pointer, so the lambdas in the list may not capture anything.
struct EditCase {
  const char* what;
  int32_t (*call)();
  int32_t result;
};

// Runs each edit twice, without a table and on a freshly loaded basic page. The codes belong to
// their function: 2 is an absent tag for modify and delete, but a full table for add.
TEST_F(TagTable, EditResults) {
  // Static, because a lambda without captures can still name a static local. The 64 bytes cover
  // the largest read, two RATIONALs of 8 bytes each.
  static uint8_t data[64];
  // Data of up to 4 bytes travels in the value argument and needs no pointer: 0x00636261 is the
  // text abc and its zero, lowest byte first. Five bytes of text, or two LONGs (8 bytes), without
  // a pointer give 5.
  const std::vector<EditCase> cases = {
      {"add a present tag", [] { return TiffAddTag(256, 3, 1, 9, nullptr); }, 3},
      {"add type 0", [] { return TiffAddTag(300, 0, 1, 0, nullptr); }, 4},
      {"add type 6", [] { return TiffAddTag(300, 6, 1, 0, nullptr); }, 4},
      {"add 5 bytes without data", [] { return TiffAddTag(300, 2, 5, 0, nullptr); }, 5},
      {"add 4 bytes without data", [] { return TiffAddTag(300, 2, 4, 0x00636261, nullptr); }, 0},
      {"add data", [] { return TiffAddTag(301, 5, 2, 0, data); }, 0},
      {"delete an absent tag", [] { return TiffDeleteTag(302); }, 2},
      {"delete", [] { return TiffDeleteTag(257); }, 0},
      {"modify an absent tag", [] { return TiffModifyTag(302, 3, 1, 0, nullptr); }, 2},
      {"modify to type 6", [] { return TiffModifyTag(256, 6, 1, 0, nullptr); }, 4},
      {"modify to 8 bytes without data", [] { return TiffModifyTag(256, 4, 2, 0, nullptr); }, 5},
      {"modify", [] { return TiffModifyTag(256, 4, 1, 70, nullptr); }, 0},
  };
  for (const EditCase& c : cases) {
    EmptyTable();
    // Having no table outranks the other refusals: even type 6 or a null pointer for 5 bytes gives
    // 1 here, not 4 or 5.
    EXPECT_EQ(c.call(), 1) << c.what << ": no table";
    // A new load for each case keeps an earlier edit, such as the deletion of 257, out of the next
    // one.
    ASSERT_EQ(TiffLoadTagTable(HandMade(Basic()).c_str(), 1), 0);
    EXPECT_EQ(c.call(), c.result) << c.what;
  }
}

TEST_F(TagTable, FullTableRefusesAnother) {
  // 29 loaded entries and 6 added ones make 35, the value of kTiffTagTableSize. The 36th is
  // refused with 2, and one deletion makes room for it again.
  ASSERT_EQ(TiffLoadTagTable(HandMade(Basic(24)).c_str(), 1), 0);
  for (uint16_t tag = 1000; tag < 1006; ++tag) EXPECT_EQ(TiffAddTag(tag, 3, 1, 0, nullptr), 0) << tag;
  EXPECT_EQ(TiffAddTag(2000, 3, 1, 0, nullptr), 2);
  EXPECT_EQ(TiffDeleteTag(1000), 0);
  EXPECT_EQ(TiffAddTag(2000, 3, 1, 0, nullptr), 0);
}

TEST_F(TagTable, RefusedModifyKeepsTheEntry) {
  const std::string source = HandMade({{256, 3, 1, 64}, {257, 3, 1, 8}, {259, 3, 1, 4}, {269, 2, 20, 300},
                                       {273, 4, 1, 400}, {279, 4, 1, 16}});
  std::vector<uint8_t> bytes = tifftest::ReadFileBytes(source);
  // 19 characters and the closing zero fill the 20 bytes the entry declares at 300.
  std::memcpy(&bytes[300], "nineteen characters", 20);
  tifftest::WriteFileBytes(source, bytes);
  ASSERT_EQ(TiffLoadTagTable(source.c_str(), 1), 0);
  // 30 bytes of text need a data pointer, so the call is refused. The old entry must keep both its
  // count and its data block, which the write and the read back show.
  EXPECT_EQ(TiffModifyTag(269, 2, 30, 0, nullptr), 5);
  const std::string out = folder_.Path("out.tif");
  ASSERT_EQ(TiffWriteTagTable(out.c_str()), 0);
  char text[64] = {};
  ASSERT_EQ(TiffReadTag(out.c_str(), 1, 269, text, sizeof text), 0);
  EXPECT_STREQ(text, "nineteen characters");
}

TEST_F(TagTable, AddedTagsStandInAscendingOrderLoadedOnesInFileOrder) {
  // The file's own order, not ascending.
  const std::string source =
      HandMade({{257, 3, 1, 8}, {256, 3, 1, 64}, {259, 3, 1, 4}, {279, 4, 1, 16}, {273, 4, 1, 400}});
  ASSERT_EQ(TiffLoadTagTable(source.c_str(), 1), 0);
  // An added tag goes in front of the first entry with a higher tag. 258 lands before 259, and 275
  // before 279 although 273 stands behind that one; 60000 finds no higher tag and goes last. The
  // loaded entries keep their places among themselves.
  EXPECT_EQ(TiffAddTag(258, 3, 1, 1, nullptr), 0);
  EXPECT_EQ(TiffAddTag(100, 3, 1, 1, nullptr), 0);
  EXPECT_EQ(TiffAddTag(60000, 3, 1, 1, nullptr), 0);
  EXPECT_EQ(TiffAddTag(275, 3, 1, 1, nullptr), 0);
  const std::string out = folder_.Path("out.tif");
  ASSERT_EQ(TiffWriteTagTable(out.c_str()), 0);
  int32_t n = 0;
  uint16_t tags[16] = {};
  ASSERT_EQ(TiffListTags(out.c_str(), 1, &n, tags, sizeof tags), 0);
  const std::vector<uint16_t> want = {100, 257, 256, 258, 259, 275, 279, 273, 60000};
  EXPECT_EQ(std::vector<uint16_t>(tags, tags + n), want);
}

TEST_F(TagTable, ListTags) {
  const std::string path = HandMade(Basic(3));
  int32_t n = -1;
  uint16_t tags[4];
  // The filler makes a write past the allowed length visible in tags[3].
  std::memset(tags, 0xAB, sizeof tags);
  // The last argument is a size in bytes: 6 bytes hold three tags. The count still reports the
  // page's full 8 entries, so a caller must not read n tags from a shorter list.
  ASSERT_EQ(TiffListTags(path.c_str(), 1, &n, tags, 6), 0);
  EXPECT_EQ(n, 8);
  EXPECT_EQ(tags[0], 256);
  EXPECT_EQ(tags[2], 259);
  EXPECT_EQ(tags[3], 0xABAB) << "the list holds three tags";
  EXPECT_EQ(TiffListTags(path.c_str(), 2, &n, tags, 6), 4);
  EXPECT_EQ(TiffListTags(folder_.Path("none").c_str(), 1, &n, tags, 6), 1);
}

TEST_F(TagTable, WriteWithoutTableCreatesNothing) {
  const std::string out = folder_.Path("out.tif");
  // The fixture has left the table empty, and both writers must notice that before they create the
  // output.
  EXPECT_EQ(TiffWriteTagTable(out.c_str()), 1);
  EXPECT_EQ(TiffWriteTagTableMM(out.c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(TagTable, WriteOfAGrayPageIsRefused) {
  LibtiffPage gray;
  gray.bitmap = tifftest::TestPage(40, 10);
  gray.bits = 8;
  const std::string source = LibtiffFile("gray.tif", gray);
  // The load accepts 8 bits per sample; the bilevel condition is enforced by the write, which
  // returns 3 and creates no file.
  ASSERT_EQ(TiffLoadTagTable(source.c_str(), 1), 0);
  EXPECT_EQ(TiffWriteTagTable(folder_.Path("out.tif").c_str()), 3);
  EXPECT_FALSE(std::filesystem::exists(folder_.Path("out.tif")));
  EXPECT_EQ(TiffAddTag(50000, 3, 1, 0, nullptr), 1) << "a refused write empties the table";
}

TEST_F(TagTable, AShortWriteIs6) {
  // On Linux each write to /dev/full fails for lack of space, which stands in for a full disk.
  // Other systems may lack the device.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  LibtiffPage page;
  page.bitmap = tifftest::TestPage(300, 40);
  ASSERT_EQ(TiffLoadTagTable(LibtiffFile("a.tif", page).c_str(), 1), 0);
  EXPECT_EQ(TiffWriteTagTable("/dev/full"), 6);
}

// The output named as the source itself, another name of it, a hard link or
// a symbolic link: refused, the source byte for byte as it was.
TEST_F(TagTable, WriteOntoItsSourceIsRefused) {
  LibtiffPage page;
  page.bitmap = tifftest::TestPage(300, 40);
  const std::string source = LibtiffFile("a.tif", page);
  const std::vector<uint8_t> before = tifftest::ReadFileBytes(source);
  // Neither link shares the source's path text, so comparing names would let them through; the
  // writer has to recognize the file itself.
  const std::string hard = folder_.Path("hard.tif"), soft = folder_.Path("soft.tif");
  ASSERT_EQ(link(source.c_str(), hard.c_str()), 0);
  ASSERT_EQ(symlink(source.c_str(), soft.c_str()), 0);
  const std::string dotted = folder_.Path("./a.tif");
  for (const std::string& out : {source, dotted, hard, soft}) {
    for (bool mm : {false, true}) {
      // Loaded anew on each turn, since a refused write can leave the table empty and the next one
      // would then return 1 instead of 4.
      ASSERT_EQ(TiffLoadTagTable(source.c_str(), 1), 0);
      EXPECT_EQ(mm ? TiffWriteTagTableMM(out.c_str()) : TiffWriteTagTable(out.c_str()), 4) << out << mm;
      // Compared after each attempt, because opening the output with truncation before the check
      // would already have destroyed the source.
      EXPECT_EQ(tifftest::ReadFileBytes(source), before) << out << mm;
    }
  }
}

// The outside tools' view of a rewritten page: every source entry with the
// same type, count and value (StripOffsets aside), the edit, the data area
// right behind the IFD and the strip at its end; the same pixels.
TEST_F(TagTable, WrittenPageReadsBackWithLibtiff) {
  struct Case {
    const char* what;
    bool mm;
  };
  LibtiffPage page;
  page.bitmap = tifftest::TestPage(1000, 60, 3);
  page.many_tags = true;
  page.description = std::string(300, 'd');
  for (const Case c : {Case{"II", false}, Case{"MM", true}}) {
    const std::string source = LibtiffFile("src.tif", page);
    ASSERT_EQ(TiffLoadTagTable(source.c_str(), 1), 0) << c.what;
    const char micr[] = "T123456789T 0123456789O 1234";
    // sizeof counts the closing zero, so the text takes 29 bytes. The odd length also shows that
    // the data area is packed without padding.
    ASSERT_EQ(TiffAddTag(34604, 2, sizeof micr, 0, micr), 0);
    ASSERT_EQ(TiffModifyTag(274, 3, 1, 1, nullptr), 0);
    ASSERT_EQ(TiffDeleteTag(315), 0);
    const std::string out = folder_.Path(std::string("out") + c.what + ".tif");
    ASSERT_EQ(c.mm ? TiffWriteTagTableMM(out.c_str()) : TiffWriteTagTable(out.c_str()), 0) << c.what;

    const tifftest::ToolView info = tifftest::TiffinfoProblems(out);
    EXPECT_TRUE(info.ok) << c.what;
    // A problem line is accepted only when it names 34604, the private tag added above.
    for (const std::string& line : info.problems)
      EXPECT_NE(line.find("34604"), std::string::npos) << c.what << ": " << line;

    std::string magic;
    const auto src = tifftest::TiffdumpEntries(source);
    const auto got = tifftest::TiffdumpEntries(out, &magic);
    EXPECT_NE(magic.find(c.mm ? "big-endian" : "little-endian"), std::string::npos) << magic;
    // One tag added and one deleted leave the number of entries as it was.
    ASSERT_EQ(got.size(), src.size()) << c.what << ": 25 - Artist + the code line";
    for (const auto& [tag, e] : src) {
      if (tag == 315) {
        EXPECT_EQ(got.count(tag), 0u);
        continue;
      }
      ASSERT_EQ(got.count(tag), 1u) << tag;
      const DumpEntry& g = got.at(tag);
      EXPECT_EQ(g.type, e.type) << tag;
      EXPECT_EQ(g.count, e.count) << tag;
      // The strip moves behind the new data area, so its offset is the one value that may differ
      // from the source.
      if (tag != 273) {
        EXPECT_EQ(g.value, e.value) << tag;
      }
    }
    ASSERT_EQ(got.count(34604), 1u);
    EXPECT_EQ(got.at(34604).count, sizeof micr);

    // The layout: IFD at 8, data from 14 + 12 x 25, the strip behind the
    // data.
    const std::vector<uint8_t> bytes = tifftest::ReadFileBytes(out);
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // libtiff owns the array it hands back, so the offset is read before TIFFClose.
    uint64_t* offsets = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
    uint64_t data = 0;
    for (const auto& [tag, e] : got) {
      // Bytes per element, indexed by type number from BYTE (1) to RATIONAL (5); index 0 is a
      // placeholder.
      static const uint32_t kSize[] = {0, 1, 1, 2, 4, 8};
      const uint32_t type = e.type == "BYTE" ? 1 : e.type == "ASCII" ? 2 : e.type == "SHORT" ? 3 : e.type == "LONG" ? 4 : 5;
      // Values of at most 4 bytes stay inside their entry and add nothing to the data area.
      if (uint64_t{e.count} * kSize[type] > 4) data += uint64_t{e.count} * kSize[type];
    }
    // 8 bytes of header, 2 of entry count, 300 of entries and 4 of next-IFD offset put the data at
    // 314.
    EXPECT_EQ(offsets[0], 14 + 12 * 25 + data) << c.what;
    TIFFClose(tif);
    // Both bytes of the mark are equal, so the little-endian U16 serves for either order.
    EXPECT_EQ(U16(bytes, 0), c.mm ? 0x4D4Du : 0x4949u);

    Bitmap pixels;
    ASSERT_TRUE(tifftest::LibtiffReadBitmap(out, &pixels)) << c.what;
    EXPECT_EQ(pixels.rows, page.bitmap.rows) << c.what;
    // The table is empty after the write.
    EXPECT_EQ(TiffAddTag(50000, 3, 1, 0, nullptr), 1);
  }
}

// Loading and writing again from a big-endian source is refused; its tags
// are read back through TiffReadTag in host order either way.
TEST_F(TagTable, BigEndianSourceReadsButDoesNotLoad) {
  LibtiffPage page;
  page.bitmap = tifftest::TestPage(200, 20);
  page.many_tags = true;
  const std::string source = LibtiffFile("b.tif", page, true);
  EXPECT_EQ(TiffLoadTagTable(source.c_str(), 1), 3);
  char text[64] = {};
  // TiffReadTag works on the file by itself, so the refused load does not matter to it.
  ASSERT_EQ(TiffReadTag(source.c_str(), 1, 306, text, sizeof text), 0);
  EXPECT_STREQ(text, "2031:01:02 23:59:58");
}

// The code line on the system's own pages: the 19-entry header already
// holds the tag (count 0), the 18-entry header does not. Either way the new
// IFD has 19 entries and its data area holds the Software text, DateTime,
// both rationals and the text, then the strip.
TEST_F(TagTable, CodeLineOnTheSystemsOwnPages) {
  const Bitmap bitmap = tifftest::TestPage(400, 30, 5);
  const std::string code_line = "T123456789T 0123456789O 12345678901234 0";  // 40 characters
  ASSERT_EQ(code_line.size(), 40u);
  // Mode 0 yields the header that already holds the tag, mode 1 the one without it. Add and modify
  // therefore swap roles: one returns 3 or 2, and the other does the work.
  for (int32_t mode : {0, 1}) {
    const std::string source = folder_.Path("own" + std::to_string(mode) + ".tif");
    ASSERT_TRUE(tifftest::WriteOwnFile(source, bitmap, mode));
    ASSERT_EQ(TiffLoadTagTable(source.c_str(), 1), 0);
    if (mode == 0) {
      // The count is 41: the 40 characters and the closing zero.
      EXPECT_EQ(TiffAddTag(34604, 2, 41, 0, code_line.c_str()), 3);
      ASSERT_EQ(TiffModifyTag(34604, 2, 41, 0, code_line.c_str()), 0);
    } else {
      EXPECT_EQ(TiffModifyTag(34604, 2, 41, 0, code_line.c_str()), 2);
      ASSERT_EQ(TiffAddTag(34604, 2, 41, 0, code_line.c_str()), 0);
    }
    const std::string out = folder_.Path("micr" + std::to_string(mode) + ".tif");
    ASSERT_EQ(TiffWriteTagTable(out.c_str()), 0);
    const std::vector<uint8_t> src = tifftest::ReadFileBytes(source);
    const std::vector<uint8_t> b = tifftest::ReadFileBytes(out);
    // Guards the fixed positions below, which reach up to byte 397.
    ASSERT_GT(b.size(), 400u);
    EXPECT_EQ(U16(b, 8), 19u) << mode;
    // In entry order: XResolution, YResolution, Software, DateTime, the
    // code line.
    const size_t data = 14 + 12 * 19;
    EXPECT_EQ(U32(b, data), 200u) << "XResolution";
    EXPECT_EQ(U32(b, data + 4), 1u);
    EXPECT_EQ(U32(b, data + 8), 200u) << "YResolution";
    EXPECT_EQ(U32(b, data + 12), 1u);
    EXPECT_EQ(std::string(b.begin() + data + 16, b.begin() + data + 94),
              std::string(src.begin() + kTiffSoftwareAt, src.begin() + kTiffSoftwareAt + 78));
    EXPECT_EQ(std::string(b.begin() + data + 94, b.begin() + data + 114),
              std::string(src.begin() + kTiffDateTimeAt, src.begin() + kTiffDateTimeAt + 20));
    EXPECT_EQ(std::string(b.begin() + data + 114, b.begin() + data + 155), code_line + '\0');
    // Comes to 397, an odd offset: the strip follows the text directly, with no padding byte.
    const size_t strip = data + 155;
    // The compressed strip is copied as it is, from the end of the source's fixed header to the
    // end of the file.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + strip, b.end()),
              std::vector<uint8_t>(src.begin() + kTiffG4HeaderSize, src.end()));
    char text[64] = {};
    ASSERT_EQ(TiffReadTag(out.c_str(), 1, 34604, text, sizeof text), 0);
    EXPECT_EQ(text, code_line);
    EXPECT_EQ(TiffReadTag(out.c_str(), 1, 273, text, sizeof text), 0);
    uint32_t strip_offset = 0;
    // The LONG arrives as four bytes in host order; memcpy takes it out of the char buffer without
    // an alignment or aliasing problem.
    std::memcpy(&strip_offset, text, 4);
    EXPECT_EQ(strip_offset, strip);

    const tifftest::ToolView info = tifftest::TiffinfoProblems(out);
    EXPECT_TRUE(info.ok);
    for (const std::string& line : info.problems)
      EXPECT_TRUE(tifftest::TemplateWarning(line)) << line;
    Bitmap pixels;
    ASSERT_TRUE(tifftest::LibtiffReadBitmap(out, &pixels));
    EXPECT_EQ(pixels.rows, bitmap.rows);
  }
}

// An ASCII text written without its zero: libtiff warns about that text
// alone.
TEST_F(TagTable, TextWithoutItsZeroIsTheOnlyWarning) {
  LibtiffPage page;
  page.bitmap = tifftest::TestPage(200, 20);
  ASSERT_EQ(TiffLoadTagTable(LibtiffFile("a.tif", page).c_str(), 1), 0);
  // A count of 6 covers the letters alone and leaves out the literal's own zero. The writer keeps
  // the count as given and adds no zero.
  ASSERT_EQ(TiffAddTag(269, 2, 6, 0, "nozero"), 0);
  const std::string out = folder_.Path("out.tif");
  ASSERT_EQ(TiffWriteTagTable(out.c_str()), 0);
  const tifftest::ToolView info = tifftest::TiffinfoProblems(out);
  EXPECT_TRUE(info.ok);
  // The page still reads, and the one complaint names DocumentName, which is tag 269.
  ASSERT_EQ(info.problems.size(), 1u);
  EXPECT_NE(info.problems[0].find("DocumentName"), std::string::npos) << info.problems[0];
}

// Inline data of several elements is kept as a little-endian file holds it:
// a SHORT pair from the table comes out in the written order.
TEST_F(TagTable, InlineShortPairsKeepTheirValues) {
  TiffBytes t;
  t.Ifd(8, {{256, 3, 1, 64}, {257, 3, 1, 8}, {259, 3, 1, 4}, {273, 4, 1, 400}, {279, 4, 1, 16}, {297, 3, 2, 0}});
  // The sixth entry starts at 70 and its value field at 78, so the two SHORTs go to 78 and 80.
  t.Put16(8 + 2 + 12 * 5 + 8, 3);
  t.Put16(8 + 2 + 12 * 5 + 10, 7);
  t.Grow(416);
  const std::string path = folder_.Path("pair.tif");
  tifftest::WriteFileBytes(path, t.bytes());
  // The field holds 03 00 07 00. A big-endian file needs 00 03 00 07, each SHORT swapped by
  // itself; swapping the four bytes as one LONG would give 00 07 00 03 and exchange the two
  // numbers.
  for (bool mm : {false, true}) {
    ASSERT_EQ(TiffLoadTagTable(path.c_str(), 1), 0);
    const std::string out = folder_.Path(mm ? "mm.tif" : "ii.tif");
    ASSERT_EQ(mm ? TiffWriteTagTableMM(out.c_str()) : TiffWriteTagTable(out.c_str()), 0);
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t page = 0, pages = 0;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &pages));
    EXPECT_EQ(page, 3) << mm;
    EXPECT_EQ(pages, 7) << mm;
    TIFFClose(tif);
  }
}

}  // namespace
}  // namespace vexa
