/*
 * Checks the bilevel strip encoder and its helpers against libtiff and against bit patterns worked
 * out by hand. The parameterised tests encode each page of a shared table and have libtiff decode
 * the strip; for T.6 the bytes must match libtiff's own too. The remaining tests pin single codes,
 * defaults, refused modes, output targets, write failures, change lists and byte packing. Tests
 * that drive the encoder directly fill in the struct, open it, pass the rows from top to bottom
 * and close it; row calls return nothing they check, so a failed write shows up at close.
 */
#include "image/codec/bilevel_encoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "image/codec/bilevel_test_support.h"

namespace vexa {
namespace {

using testing_support::Page;

// Reads the bits of a strip, most significant first.
struct Bits {
  // Tests brace-initialise Bits from a temporary vector. As Bits is an aggregate, this reference
  // keeps the temporary alive as long as the Bits object; a constructor taking the vector would
  // leave it dangling.
  const std::vector<uint8_t>& data;
  size_t pos = 0;
  // Bit 0 is the top bit of byte 0, and bit 9 is (data[1] >> 6) & 1. There is no bounds check, so
  // i must stay below 8 * data.size().
  int bit(size_t i) const { return (data[i / 8] >> (7 - i % 8)) & 1; }
  // The first bit read ends up highest, so the result compares directly with a code written as a
  // binary literal. n may be at most 32.
  uint32_t take(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit(pos++);
    return v;
  }
};

class OracleTable : public ::testing::TestWithParam<Page> {};

TEST_P(OracleTable, T6EqualsLibtiffByteForByte) {
  const Page& p = GetParam();
  const std::vector<uint8_t> ours = testing_support::OurEncode(p, kBilevelModeT6);
  const std::vector<uint8_t> theirs = testing_support::LibtiffEncode(p, {COMPRESSION_CCITTFAX4, 0});
  // Without this, two empty strips would compare equal and the test would pass with nothing
  // encoded.
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(testing_support::LibtiffDecode(ours, p.width, p.height, {COMPRESSION_CCITTFAX4, 0}), p.rows);
}

TEST_P(OracleTable, T4StripsDecodeWithLibtiff) {
  const Page& p = GetParam();
  // These strips are judged by the pixels libtiff gets back, not by their bytes. The codec flags
  // must describe the strip: the case with a row minimum of 200 bits is read with
  // GROUP3OPT_FILLBITS.
  struct Case {
    int32_t mode;
    testing_support::LibtiffCodec codec;
    int32_t minRowBits;
  } cases[] = {
      {kBilevelModeT4OneD, {COMPRESSION_CCITTFAX3, 0}, 0},
      {kBilevelModeT4OneD, {COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS}, 200},
      {kBilevelModeT4TwoD, {COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING}, 0},
      {kBilevelModeByteAligned, {COMPRESSION_CCITTRLE, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::vector<uint8_t> ours = testing_support::OurEncode(p, c.mode, 4, c.minRowBits);
    EXPECT_EQ(testing_support::LibtiffDecode(ours, p.width, p.height, c.codec), p.rows);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, OracleTable, ::testing::ValuesIn(testing_support::OracleTable()),
                         testing_support::PageName);

TEST(BilevelEncoder, BitReversalReversesEveryByteAndLibtiffReadsFillOrder2) {
  const Page p = testing_support::TextLike(1728, 80, 7);
  const std::vector<uint8_t> plain = testing_support::OurEncode(p, kBilevelModeT6);
  std::vector<uint8_t> reversed = testing_support::OurEncode(p, kBilevelModeT6, 4, 0, 1);
  ASSERT_EQ(plain.size(), reversed.size());
  // This decode has to come before ReverseBitOrder, which turns the same buffer back in place.
  EXPECT_EQ(testing_support::LibtiffDecode(reversed, p.width, p.height, {COMPRESSION_CCITTFAX4, 0},
                                           FILLORDER_LSB2MSB),
            p.rows);
  ReverseBitOrder(reversed.data(), reversed.size());
  EXPECT_EQ(plain, reversed);
}

TEST(BilevelEncoder, EmptyStripsByMode) {
  // With no rows a T.6 strip is just its end mark, two 12-bit EOLs: 000000000001 twice is 24 bits,
  // or 00 10 01, with no padding.
  EXPECT_EQ(testing_support::OurEncode(testing_support::Blank(100, 0, ""), kBilevelModeT6),
            (std::vector<uint8_t>{0x00, 0x10, 0x01}));
  EXPECT_TRUE(testing_support::OurEncode(testing_support::Blank(100, 0, ""), kBilevelModeByteRuns).empty());
  // This page has five rows, unlike the two above: the mode itself yields no bytes.
  EXPECT_TRUE(testing_support::OurEncode(testing_support::Blank(100, 5, ""), kBilevelModeNone).empty());
}

TEST(BilevelEncoder, WhiteRowAfterWhiteReferenceIsV0) {
  const std::vector<uint8_t> s = testing_support::OurEncode(testing_support::Blank(100, 1, ""), kBilevelModeT6);
  // 1, then EOFB (two EOLs), padded: 1000 0000 0000 1000 0000 0000 1
  EXPECT_EQ(s, (std::vector<uint8_t>{0x80, 0x08, 0x00, 0x80}));
}

// The row above the first counts as white, so its next change lies at the width, 16. The change at
// pixel 0 is 16 away, too far for a vertical code (at most 3), which forces horizontal mode with
// runs of 0 white and 1 black.
TEST(BilevelEncoder, LeadingBlackPixelStartsWithHorizontalAndWhiteZero) {
  Page p = testing_support::Blank(16, 1, "");
  p.set(0, 0);
  Bits b{testing_support::OurEncode(p, kBilevelModeT6)};
  EXPECT_EQ(b.take(3), 0b001u);        // horizontal
  EXPECT_EQ(b.take(8), 0b00110101u);   // white run 0
  EXPECT_EQ(b.take(3), 0b010u);        // black run 1
}

TEST(BilevelEncoder, LongWhiteRunUsesExtendedMakeUp) {
  // The run splits as 3000 = 2560 + 384 + 56.
  Bits b{testing_support::OurEncode(testing_support::Blank(3000, 1, ""), kBilevelModeT4OneD)};
  EXPECT_EQ(b.take(12), 1u);                 // EOL
  EXPECT_EQ(b.take(12), 0b000000011111u);    // make-up 2560
  EXPECT_EQ(b.take(8), 0b00110111u);         // make-up 384
  EXPECT_EQ(b.take(8), 0b01011001u);         // terminating 56
}

TEST(BilevelEncoder, MinimumRowBitsFillStandsBeforeTheNextEol) {
  // An all-white row of 1728 pixels takes 29 bits with its EOL: EOL,
  // make-up 1728 (9 bits), terminating 0 (8 bits). With a minimum of 100
  // bits, 80 zero bits follow it; the first row has no fill.
  Bits b{testing_support::OurEncode(testing_support::Blank(1728, 2, ""), kBilevelModeT4OneD, 4, 100)};
  EXPECT_EQ(b.take(12), 1u);
  // Skips the first row's make-up and terminating codes, 9 + 8 bits.
  b.pos += 17;
  size_t zeros = 0;
  while (b.bit(b.pos) == 0) ++zeros, ++b.pos;
  // The loop stops at the 1 of the second EOL, so the count holds the fill and that EOL's own 11
  // leading zeros.
  EXPECT_EQ(zeros, 80u + 11u);
}

TEST(BilevelEncoder, OpenClampsAndDefaults) {
  for (auto [given, kept] : {std::pair{-5, 0}, {5000, 1024}, {300, 300}}) {
    BilevelEncoder e{};
    std::strcpy(e.targetName, kBilevelMemoryTarget);
    e.mode = kBilevelModeT4TwoD;
    e.width = 64;
    e.minRowBits = given;
    ASSERT_EQ(BilevelEncodeOpen(&e), kBilevelEncodeOk);
    EXPECT_EQ(e.minRowBits, kept);
    // The test leaves k unset; open supplies the 4.
    EXPECT_EQ(e.k, 4);
    EXPECT_EQ(e.fileHandle, -1);
    BilevelEncodeFree(&e);
  }
}

TEST(BilevelEncoder, RefusedModesCloseTheFileTheyCreated) {
  const std::string path = testing_support::TempTiff("mode");
  for (int32_t mode : {3, 8, 10, -1}) {
    BilevelEncoder e{};
    std::snprintf(e.targetName, sizeof e.targetName, "%s", path.c_str());
    e.mode = mode;
    e.width = 64;
    // A refused open must leave the struct with no handle and no buffer, so the loop calls neither
    // free nor close.
    EXPECT_EQ(BilevelEncodeOpen(&e), kBilevelCannotCreate) << mode;
    EXPECT_EQ(e.fileHandle, -1);
    EXPECT_EQ(e.outputBuffer, nullptr);
  }
  std::remove(path.c_str());
}

TEST(BilevelEncoder, FileTargetHoldsTheStripBehindTheHeaderRoom) {
  const Page p = testing_support::TextLike(2550, 300, 3);
  const std::string path = testing_support::TempTiff("file");
  BilevelEncoder e{};
  std::snprintf(e.targetName, sizeof e.targetName, "%s", path.c_str());
  e.mode = kBilevelModeT6;
  e.width = p.width;
  // For a file target this is the byte position where the strip starts; for a memory target the
  // same field carries the buffer's address.
  e.dataOffset = 512;
  ASSERT_EQ(BilevelEncodeOpen(&e), kBilevelEncodeOk);
  for (int32_t y = 0; y < p.height; ++y) BilevelEncodeRow(&e, p.row(y));
  ASSERT_EQ(BilevelEncodeClose(&e), kBilevelEncodeOk);
  // Closing the encoder leaves the file open and its handle in the struct, so the caller closes it
  // separately.
  EXPECT_EQ(BilevelCloseFile(e.fileHandle), 0);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  // byteCount covers the strip alone, without the 512 bytes of header room.
  ASSERT_EQ(bytes.size(), 512u + e.byteCount);
  EXPECT_GT(e.byteCount, 4096);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 512, bytes.end()), testing_support::OurEncode(p, kBilevelModeT6));
  EXPECT_EQ(e.rowCount, p.height);
  std::remove(path.c_str());
}

TEST(BilevelEncoder, FailedWriteIsReportedByClose) {
  // Writes to /dev/full fail with ENOSPC, which gives a real write error on a handle that opened
  // normally.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  const Page p = testing_support::Noise(1728, 100, 5);
  BilevelEncoder e{};
  e.mode = kBilevelModeT6;
  e.width = p.width;
  // BilevelEncodeOpenFd takes a handle the caller has already opened; the test closes it itself at
  // the end.
  e.fileHandle = fd;
  ASSERT_EQ(BilevelEncodeOpenFd(&e), kBilevelEncodeOk);
  for (int32_t y = 0; y < p.height; ++y) BilevelEncodeRow(&e, p.row(y));
  EXPECT_EQ(BilevelEncodeClose(&e), kBilevelWriteFailed);
  EXPECT_EQ(e.byteCount, 0);
  ::close(fd);
}

TEST(BilevelEncoder, MemoryTargetStopsAtItsCapacity) {
  const Page p = testing_support::Noise(1728, 100, 6);
  const size_t full = testing_support::OurEncode(p, kBilevelModeT6).size();
  // Each room must be smaller than the full strip, so the noise page has to code to more than 4096
  // bytes. full - 1 is the tightest case, one byte short.
  for (size_t room : {size_t{10}, size_t{4096}, full - 1}) {
    // The 64 bytes past the stated capacity are a guard: any write there replaces the 0xAB pattern
    // checked below.
    std::vector<uint8_t> out(room + 64, 0xAB);
    BilevelEncoder e{};
    std::strcpy(e.targetName, kBilevelMemoryTarget);
    e.mode = kBilevelModeT6;
    e.width = p.width;
    e.dataOffset = reinterpret_cast<uintptr_t>(out.data());
    e.memoryCapacity = room;
    ASSERT_EQ(BilevelEncodeOpen(&e), kBilevelEncodeOk);
    for (int32_t y = 0; y < p.height; ++y) BilevelEncodeRow(&e, p.row(y));
    EXPECT_EQ(BilevelEncodeClose(&e), kBilevelWriteFailed) << room;
    EXPECT_LE(static_cast<size_t>(e.byteCount), room);
    for (size_t i = room; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB) << i;
  }
}

TEST(BilevelRowToChanges, PadBitsUnlikeTheLastPixelGiveAChangeAtTheWidth) {
  // The returned pointer lies behind at least two leading entries, which is why list[-1] and
  // list[-2] can be read. Release it only with BilevelFreeChangeList.
  int32_t* list = BilevelAllocChangeList(12);
  const uint8_t row[2] = {0xF0, 0x0F};  // pixels 0..3 black, 4..11 white, pad black
  BilevelRowToChanges(row, list, 12);
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(list[1], 4);
  EXPECT_EQ(list[2], 12);
  // A change at the width equals the end marks that follow it, so black pad bits look like the
  // plain end of the row.
  for (int i = 3; i < 9; ++i) EXPECT_EQ(list[i], 12);
  EXPECT_EQ(list[-1], 0);
  EXPECT_EQ(list[-2], 0);
  BilevelFreeChangeList(list);
  Page clean = testing_support::Blank(12, 1, ""), padded = clean;
  for (int x = 0; x < 4; ++x) clean.set(x, 0), padded.set(x, 0);
  // Byte 1 holds pixels 8 to 11 in its high half and padding in its low half, so only the padding
  // differs from the clean page.
  padded.rows[1] = 0x0F;
  EXPECT_EQ(testing_support::OurEncode(clean, kBilevelModeT6), testing_support::OurEncode(padded, kBilevelModeT6));
}

TEST(BilevelRowToChanges, MatchesPixelsOverWordBoundaries) {
  const Page p = testing_support::Noise(203, 30, 11, 0.3);
  int32_t* list = BilevelAllocChangeList(p.width);
  for (int32_t y = 0; y < p.height; ++y) {
    BilevelRowToChanges(p.row(y), list, p.width);
    // Rebuilds the list pixel by pixel, starting from white: black, black, white gives 0, 2. Even
    // entries therefore start black runs and odd ones white runs.
    std::vector<int32_t> expected;
    bool colour = false;
    for (int32_t x = 0; x < p.width; ++x)
      if (p.pixel(x, y) != colour) expected.push_back(x), colour = !colour;
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(list[i], expected[i]);
    ASSERT_EQ(list[expected.size()], p.width);
  }
  BilevelFreeChangeList(list);
}

TEST(BilevelPackByteRuns, RunsAndSingles) {
  // Complemented: 0x0F single, 0x3C x 3, 0xF0 single (>= 0xC0), 0x00 x 70.
  std::vector<uint8_t> row = {0xF0, 0xC3, 0xC3, 0xC3, 0x0F};
  row.insert(row.end(), 70, 0xFF);
  uint8_t out[64];
  // A count byte is 0xC0 plus a run of at most 63, so the 70 equal bytes split into 63 (0xFF) and
  // 7 (0xC7). The lone 0xF0 needs a count of 1 (0xC1), or it would itself read as a count.
  const int32_t n = BilevelPackByteRuns(row.data(), static_cast<int32_t>(row.size()), out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n),
            (std::vector<uint8_t>{0x0F, 0xC3, 0x3C, 0xC1, 0xF0, 0xFF, 0x00, 0xC7, 0x00}));
}

TEST(BilevelBytes, InvertAndReverse) {
  uint8_t b[3] = {0x80, 0x0F, 0xA5};
  ReverseBitOrder(b, 3);
  EXPECT_EQ(b[0], 0x01);
  EXPECT_EQ(b[1], 0xF0);
  EXPECT_EQ(b[2], 0xA5);
  // Works on the bytes already reversed in place: 0x01 becomes 0xFE. 0xA5 reads the same in both
  // directions, so only the inversion changes it.
  InvertBytes(b, 3);
  EXPECT_EQ(b[0], 0xFE);
  EXPECT_EQ(b[2], 0x5A);
}

}  // namespace
}  // namespace vexa
