#include "image/codec/bilevel_row_decoder.h"

#include <cstring>

#include <gtest/gtest.h>

#include "image/codec/bilevel_encoder.h"
#include "image/codec/bilevel_test_support.h"

namespace vexa {
namespace {

using testing_support::Page;

// Packs a text of '0' and '1' (other characters ignored) into bytes.
std::vector<uint8_t> BitString(const std::string& s) {
  std::vector<uint8_t> out;
  int n = 0;
  for (char c : s) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

std::vector<int32_t> Changes(const std::vector<uint8_t>& data, int32_t mode, int32_t width,
                             int32_t* result, int32_t rowNumber = 0, const int32_t* refChanges = nullptr) {
  int32_t* ref = BilevelAllocChangeList(width);
  int32_t* out = BilevelAllocChangeList(width);
  if (refChanges != nullptr) {
    int i = 0;
    for (; refChanges[i] < width; ++i) ref[i] = refChanges[i];
    for (int k = 0; k < 6; ++k) ref[i + k] = width;
  }
  BilevelBitReader r{data.data(), static_cast<int32_t>(data.size()), 0, 0, 0};
  *result = BilevelDecodeRow(mode, ref, out, width, rowNumber, &r);
  std::vector<int32_t> v;
  for (int i = 0; out[i] < width; ++i) v.push_back(out[i]);
  BilevelFreeChangeList(ref);
  BilevelFreeChangeList(out);
  return v;
}

class LibtiffStrips : public ::testing::TestWithParam<Page> {};

// Strips that libtiff encodes decode with our row decoder to its pixels.
TEST_P(LibtiffStrips, DecodeToTheSamePixels) {
  const Page& p = GetParam();
  struct Case {
    testing_support::LibtiffCodec codec;
    int32_t mode;
  } cases[] = {
      {{COMPRESSION_CCITTFAX4, 0}, kBilevelDecodeT6},
      {{COMPRESSION_CCITTFAX4, 0}, kBilevelDecodeT6Plain},
      {{COMPRESSION_CCITTFAX3, 0}, kBilevelDecodeT4OneD},
      {{COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS}, kBilevelDecodeT4OneD},
      {{COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING}, kBilevelDecodeT4TwoD},
      {{COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS}, kBilevelDecodeT4TwoD},
      {{COMPRESSION_CCITTRLE, 0}, kBilevelDecodeByteAligned},
      {{COMPRESSION_PACKBITS, 0}, kBilevelDecodePackBits},
      {{COMPRESSION_NONE, 0}, kBilevelDecodeUncompressed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::vector<uint8_t> strip = testing_support::LibtiffEncode(p, c.codec);
    ASSERT_FALSE(strip.empty() && p.height > 0);
    const auto got = testing_support::DecodeRows(strip, p.width, p.height, c.mode);
    EXPECT_EQ(got.results.back(), kBilevelRowOk);
    EXPECT_EQ(got.rows, p.rows);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, LibtiffStrips, ::testing::ValuesIn(testing_support::OracleTable()),
                         testing_support::PageName);

// Our own strips of the modes libtiff has no codec for.
TEST(BilevelDecodeRow, ReadsOurHybridUncompressedAndByteRunStrips) {
  for (const Page& p : {testing_support::TextLike(1728, 120, 4), testing_support::Noise(203, 30, 9, 0.2),
                        testing_support::Noise(64, 20, 10, 0.9), testing_support::AllBlack(40, 4)}) {
    for (int32_t mode : {kBilevelModeHybrid, kBilevelModeT6Uncompressed, kBilevelModeByteRuns}) {
      SCOPED_TRACE(mode);
      Page q = p;
      if (mode == kBilevelModeByteRuns && q.width % 8 != 0) continue;  // whole bytes only
      const auto strip = testing_support::OurEncode(q, mode);
      const int32_t decodeMode = mode == kBilevelModeT6Uncompressed ? kBilevelDecodeT6 : mode;
      const auto got = testing_support::DecodeRows(strip, q.width, q.height, decodeMode);
      EXPECT_EQ(got.rows, q.rows);
    }
  }
}

TEST(BilevelDecodeRow, UncompressedModeIsTakenWhereItIsShorter) {
  // Alternating short runs: mode 6 codes some rows uncompressed.
  Page p = testing_support::Blank(256, 8, "");
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 256; ++x)
      if (((x * 7 + y * 3) % 5) < 2) p.set(x, y);
  const auto t6 = testing_support::OurEncode(p, kBilevelModeT6);
  const auto t6u = testing_support::OurEncode(p, kBilevelModeT6Uncompressed);
  EXPECT_LT(t6u.size(), t6.size());
  EXPECT_EQ(testing_support::DecodeRows(t6u, p.width, p.height, kBilevelDecodeT6).rows, p.rows);
}

TEST(BilevelEncode2DHorizontal, RowsDecodeAsTwoDimensionalRows) {
  const Page p = testing_support::Noise(203, 12, 21, 0.3);
  std::vector<uint8_t> out(8192);
  BilevelEncoder e{};
  std::strcpy(e.targetName, kBilevelMemoryTarget);
  e.mode = kBilevelModeT6;
  e.width = p.width;
  e.dataOffset = reinterpret_cast<uintptr_t>(out.data());
  ASSERT_EQ(BilevelEncodeOpen(&e), kBilevelEncodeOk);
  int32_t* list = BilevelAllocChangeList(p.width);
  for (int32_t y = 0; y < p.height; ++y) {
    BilevelRowToChanges(p.row(y), list, p.width);
    BilevelEncode2DHorizontal(list, p.width, &e);
  }
  BilevelFreeChangeList(list);
  ASSERT_EQ(BilevelEncodeClose(&e), kBilevelEncodeOk);
  out.resize(static_cast<size_t>(e.byteCount));
  EXPECT_EQ(testing_support::DecodeRows(out, p.width, p.height, kBilevelDecodeT6).rows, p.rows);
  EXPECT_EQ(testing_support::LibtiffDecode(out, p.width, p.height, {COMPRESSION_CCITTFAX4, 0}), p.rows);
}

TEST(BilevelDecodeRow, T6WhiteRowAndEndOfFacsimileBlock) {
  int32_t rc;
  EXPECT_TRUE(Changes(BitString("1"), kBilevelDecodeT6, 100, &rc).empty());
  EXPECT_EQ(rc, kBilevelRowOk);
  Changes(BitString("000000000001 000000000001"), kBilevelDecodeT6, 100, &rc);
  EXPECT_EQ(rc, kBilevelRowEnd);
}

TEST(BilevelDecodeRow, T6VerticalBeyondTheWidthIsBadButPlainCutsIt) {
  // Reference: black from 10 to 98 of 100. Row: V0 (10), then VR2 from
  // b1 = 98: change at 100 + 2 > width... b1 for the second change is 98,
  // VR3 gives 101.
  const int32_t ref[] = {10, 98, 100};
  int32_t rc;
  Changes(BitString("1 0000011"), kBilevelDecodeT6, 100, &rc, 1, ref);
  EXPECT_EQ(rc, kBilevelRowBad);
  const auto cut = Changes(BitString("1 0000011"), kBilevelDecodeT6Plain, 100, &rc, 1, ref);
  EXPECT_EQ(rc, kBilevelRowOk);
  EXPECT_EQ(cut, (std::vector<int32_t>{10}));
}

TEST(BilevelDecodeRow, VerticalLeftOfTheRowStartIsBad) {
  const int32_t ref[] = {1, 5, 100};
  int32_t rc;
  Changes(BitString("0000010"), kBilevelDecodeT6, 100, &rc, 1, ref);  // VL3 from b1 = 1
  EXPECT_EQ(rc, kBilevelRowBad);
}

TEST(BilevelDecodeRow, OneDimensionalRunsAndLongMakeUp) {
  int32_t rc;
  // EOL, white 2600 = make-up 2560 + terminating 40, then black 0 ... width 2600.
  const auto c = Changes(BitString("000000000001 000000011111 00101001"), kBilevelDecodeT4OneD, 2600, &rc);
  EXPECT_EQ(rc, kBilevelRowOk);
  EXPECT_TRUE(c.empty());
  // Mode 0 with fill before the EOL, white 0 and black 3, white 5.
  const auto d = Changes(BitString("0000 000000000001 00110101 10 1100"), kBilevelDecodeT4OneD, 8, &rc);
  EXPECT_EQ(rc, kBilevelRowOk);
  EXPECT_EQ(d, (std::vector<int32_t>{0, 3}));
  // Six EOLs: the end of the page.
  Changes(BitString(std::string(6, 'x').replace(0, 6, "") +
                    "000000000001000000000001000000000001000000000001000000000001000000000001"),
          kBilevelDecodeT4OneD, 8, &rc);
  EXPECT_EQ(rc, kBilevelRowEnd);
}

TEST(BilevelDecodeRow, Mode0ReplacesACorruptRowByTheNext) {
  // Row A corrupt (white 2 then nothing valid: 0000 0000 1 is no code and
  // not an EOL), then EOL and row B: white 8.
  int32_t rc;
  const auto c = Changes(BitString("000000000001 0111 000000001 1 000000000001 10011"),
                         kBilevelDecodeT4OneD, 8, &rc);
  EXPECT_EQ(rc, kBilevelRowOk);
  EXPECT_TRUE(c.empty());
}

TEST(BilevelDecodeRow, Mode2ResumesAtTheNextOneDimensionalRow) {
  // EOL+0 with a bad 2-D row (0000001 0: bad extension), EOL+0 row (lost),
  // EOL+1 with a 1-D row: white 3, black 5.
  int32_t rc;
  const auto c = Changes(BitString("0000000000010 00000010 0000000000010 1 0000000000011 1000 0011"),
                         kBilevelDecodeT4TwoD, 8, &rc, 1);
  EXPECT_EQ(rc, kBilevelRowOk);
  EXPECT_EQ(c, (std::vector<int32_t>{3}));
}

TEST(BilevelDecodeRow, Mode5RowsStartOnByteBoundaries) {
  // Row 1: white 8 (10011) and three pad bits; row 2: white 3 black 5.
  const auto data = BitString("10011 000 1000 0011");
  int32_t* ref = BilevelAllocChangeList(8);
  int32_t* out = BilevelAllocChangeList(8);
  BilevelBitReader r{data.data(), static_cast<int32_t>(data.size()), 0, 0, 0};
  EXPECT_EQ(BilevelDecodeRow(kBilevelDecodeByteAligned, ref, out, 8, 0, &r), kBilevelRowOk);
  EXPECT_EQ(out[0], 8);
  EXPECT_EQ(BilevelDecodeRow(kBilevelDecodeByteAligned, ref, out, 8, 1, &r), kBilevelRowOk);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 8);
  BilevelFreeChangeList(ref);
  BilevelFreeChangeList(out);
}

TEST(BilevelDecodeRow, ByteForms) {
  int32_t rc;
  // Mode 7: 0xC3 0xF0 is three bytes 0x0F.
  EXPECT_EQ(Changes({0xC3, 0xF0}, kBilevelDecodeByteRuns, 24, &rc),
            (std::vector<int32_t>{4, 8, 12, 16, 20}));
  // PackBits: literal 1 byte 0xFF, no-op 0x80, run of 2 x 0x00.
  EXPECT_EQ(Changes({0x00, 0xFF, 0x80, 0xFF, 0x00}, kBilevelDecodePackBits, 24, &rc),
            (std::vector<int32_t>{0, 8}));
  // A run far beyond a narrow row stays inside the scratch row.
  EXPECT_EQ(Changes({0x81, 0xFF}, kBilevelDecodePackBits, 1, &rc), (std::vector<int32_t>{0}));
}

TEST(BilevelDecodeRow, UnsupportedModesAreBad) {
  for (int32_t mode : {6, 8, 9, 12, 255}) {
    int32_t rc;
    Changes({0xFF, 0xFF}, mode, 16, &rc);
    EXPECT_EQ(rc, kBilevelRowBad) << mode;
  }
}

TEST(BilevelDecodeRow, EndlessZeroRunsStopAtTheWindowEnd) {
  // White 0, black 0, white 0, ... never advances; the window ends in EOLs.
  std::string s = "000000000001";
  for (int i = 0; i < 200; ++i) s += "00110101 0000110111";
  int32_t rc;
  Changes(BitString(s), kBilevelDecodeT4OneD, 64, &rc);
  EXPECT_EQ(rc, kBilevelRowEnd);
  std::string t;
  for (int i = 0; i < 200; ++i) t += "001 00110101 0000110111";
  // No change but 0 decoded when the EOL behind the data comes: end of data.
  Changes(BitString(t), kBilevelDecodeT6, 64, &rc);
  EXPECT_EQ(rc, kBilevelRowEnd);
}

}  // namespace
}  // namespace vexa
