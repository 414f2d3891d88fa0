/*
 * Checks the header builder field by field against entry tables written out by hand, and the
 * checksum and pad-bit helpers against known results. Fields supplies one common set of inputs,
 * ExpectEntries walks the directory of the built header, and TiffClockScope fixes the date where a
 * test compares it. The offsets are spelled out as numbers, so a shifted layout fails here.
 */
#include "image/tiff/tiff_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/tiff/tiff_reader.h"

namespace vexa {
namespace {

uint32_t U16(const uint8_t* b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t U32(const uint8_t* b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

void FixedClock(std::tm* now) {
  *now = std::tm{};
  // tm_year counts from 1900 and tm_mon from 0, so month 11 prints as 12.
  now->tm_year = 2026 - 1900;
  now->tm_mon = 11;
  now->tm_mday = 19;
  now->tm_hour = 4;
  now->tm_min = 5;
  now->tm_sec = 6;
}

// The clock is shared state; the destructor puts local time back even when a failed ASSERT leaves
// the test early, so later tests do not inherit the fixed date.
class TiffClockScope {
 public:
  TiffClockScope() { SetTiffClock(&FixedClock); }
  ~TiffClockScope() { SetTiffClock(nullptr); }
};

struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

// The 19 entries of the 512-byte header as a file of 1728 x 800 pixels,
// 2345 strip bytes, 300 x 200 dpi carries them.
const Entry kFullEntries[] = {
    {254, 4, 1, 0},     {256, 4, 1, 1728},  {257, 4, 1, 800},  {258, 3, 1, 1},     {259, 3, 1, 4},
    {262, 3, 1, 0},     {263, 3, 1, 1},     {266, 3, 1, 1},    {273, 4, 1, 512},   {277, 3, 1, 1},
    {278, 4, 1, 800},   {279, 4, 1, 2345},  {282, 5, 1, 504},  {283, 5, 1, 496},   {292, 4, 1, 0},
    {296, 3, 1, 2},     {305, 2, 78, 418},  {306, 2, 20, 398}, {34604, 2, 0, 328},
};

const Entry kShortEntries[] = {
    {256, 4, 1, 1728}, {257, 4, 1, 800},  {259, 3, 1, 4},    {262, 3, 1, 0},   {273, 4, 1, 138},
    {278, 4, 1, 800},  {279, 4, 1, 2345}, {282, 5, 1, 122},  {283, 5, 1, 130},
};

// These inputs match the values in kFullEntries and kShortEntries and must change with them. The
// serial number stays empty unless a test sets it.
TiffG4HeaderFields Fields(int32_t micr_tag_mode) {
  TiffG4HeaderFields f;
  f.micr_tag_mode = micr_tag_mode;
  f.mode = 1;
  f.width = 1728;
  f.rows = 800;
  f.byte_count = 2345;
  f.x_dpi = 300;
  f.y_dpi = 200;
  f.checksum = 0xbeef;
  return f;
}

// The stored entry count has to equal n, and the four bytes behind entry n have to be 0. That
// next-IFD offset lies at 238 for 19 entries, at 226 for 18 and at 118 for 9.
void ExpectEntries(const uint8_t* h, const Entry* entries, size_t n) {
  EXPECT_EQ(h[0], 'I');
  EXPECT_EQ(h[1], 'I');
  EXPECT_EQ(U16(h, 2), 42u);
  EXPECT_EQ(U32(h, 4), 8u);
  EXPECT_EQ(U16(h, 8), n);
  for (size_t i = 0; i < n; ++i) {
    const size_t at = 10 + 12 * i;
    EXPECT_EQ(U16(h, at), entries[i].tag) << "entry " << i + 1;
    EXPECT_EQ(U16(h, at + 2), entries[i].type) << "entry " << i + 1;
    EXPECT_EQ(U32(h, at + 4), entries[i].count) << "entry " << i + 1;
    EXPECT_EQ(U32(h, at + 8), entries[i].value) << "entry " << i + 1;
  }
  EXPECT_EQ(U32(h, 10 + 12 * n), 0u) << "next IFD";
}

TEST(TiffG4Header, FullHeaderFieldByField) {
  TiffClockScope clock;
  uint8_t h[kTiffG4HeaderSize];
  TiffG4HeaderFields f = Fields(0);
  f.serial = "SN-0042";
  ASSERT_EQ(BuildTiffG4Header(f, h), 512u);
  ExpectEntries(h, kFullEntries, 19);
  // The 70 bytes of the code line stay free.
  for (size_t i = 242; i < 398; ++i) EXPECT_EQ(h[i], 0) << "byte " << i;
  // The explicit length 20 takes the terminating zero into the comparison.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 398), 20), std::string("2026:12:19 04:05:06\0", 20));
  std::string software = "Orvanta Corp. OVXAPI [beef] SN-0042";
  software.resize(78, ' ');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 418), 78), software);
  EXPECT_EQ(U32(h, 496), 200u);
  EXPECT_EQ(U32(h, 500), 1u);
  EXPECT_EQ(U32(h, 504), 300u);
  EXPECT_EQ(U32(h, 508), 1u);
}

// Both headers carry a date, so without the fixed clock two builds in different seconds would
// differ. The comparisons leave out the entry count at byte 8 and the dropped entry at 226 to 237,
// the places where the two forms differ.
TEST(TiffG4Header, EighteenEntryFormDropsTheCodeLineTag) {
  TiffClockScope clock;
  uint8_t full[kTiffG4HeaderSize], drop[kTiffG4HeaderSize];
  BuildTiffG4Header(Fields(0), full);
  ASSERT_EQ(BuildTiffG4Header(Fields(1), drop), 512u);
  ExpectEntries(drop, kFullEntries, 18);
  for (size_t i = 226; i < 238; ++i) EXPECT_EQ(drop[i], 0);
  // Everything else is the 19-entry header.
  EXPECT_EQ(std::memcmp(full + 10, drop + 10, 216), 0);
  EXPECT_EQ(std::memcmp(full + 238, drop + 238, 512 - 238), 0);
  // Other values keep all nineteen entries.
  for (int32_t mode : {-102, 0, 3, 105}) {
    uint8_t other[kTiffG4HeaderSize];
    BuildTiffG4Header(Fields(mode), other);
    EXPECT_EQ(std::memcmp(full, other, 512), 0) << mode;
  }
}

// Needs no fixed clock, since the short form returns before the date is made.
TEST(TiffG4Header, ShortHeaderFieldByField) {
  uint8_t h[kTiffG4HeaderSize];
  ASSERT_EQ(BuildTiffG4Header(Fields(2), h), 138u);
  ExpectEntries(h, kShortEntries, 9);
  EXPECT_EQ(U32(h, 122), 300u);
  EXPECT_EQ(U32(h, 126), 1u);
  EXPECT_EQ(U32(h, 130), 200u);
  EXPECT_EQ(U32(h, 134), 1u);
}

TEST(TiffG4Header, TemplatesHoldOnlyTheFixedValues) {
  // The writer fills sizes, counts, resolutions and texts; the templates
  // keep zero there.
  EXPECT_EQ(U32(TiffG4Header.data(), 30), 0u);
  EXPECT_EQ(U32(TiffG4Header.data(), 150), 0u);
  // StripOffsets is the ninth entry, so its value lies at 10 + 12 * 8 + 8 = 114.
  EXPECT_EQ(U32(TiffG4Header.data(), 114), 512u);
  EXPECT_EQ(U16(TiffG4Header.data(), 66), 4u);
  EXPECT_EQ(U32(TiffG4ShortHeader.data(), 66), 138u);
  EXPECT_EQ(U32(TiffG4ShortHeader.data(), 90), 0u);
  for (size_t i = 242; i < 512; ++i) EXPECT_EQ(TiffG4Header[i], 0) << i;
}

TEST(TiffG4Header, LongValuesKeepOnlyTheLow16Bits) {
  TiffG4HeaderFields f = Fields(0);
  f.width = 0x12345;
  f.rows = 0x10002;
  f.byte_count = 0x12345678;
  f.mode = 0;
  uint8_t h[kTiffG4HeaderSize];
  BuildTiffG4Header(f, h);
  // Reading all 32 bits also shows that the upper half of the field stays 0. The strip byte count,
  // in contrast, keeps its full 32 bits.
  EXPECT_EQ(U32(h, 30), 0x2345u);
  EXPECT_EQ(U32(h, 42), 0x0002u);
  EXPECT_EQ(U32(h, 138), 0x0002u);
  EXPECT_EQ(U32(h, 150), 0x12345678u);
  EXPECT_EQ(U16(h, 66), 4u);  // the template's 4 stands whatever the mode
}

// Of the 80 characters only 78 - 28 = 50 fit. The field ends at 418 + 78 = 496, where YResolution
// begins, so one character more would spoil the resolution.
TEST(TiffG4Header, SerialNumberEndsInsideTheField) {
  uint8_t h[kTiffG4HeaderSize];
  TiffG4HeaderFields f = Fields(0);
  f.serial = std::string(80, 'S');
  BuildTiffG4Header(f, h);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 418 + 28), 50), std::string(50, 'S'));
  EXPECT_EQ(U16(h, 496), 200u);  // the rational behind the field is intact
}

TEST(ImageCrc16, KnownValues) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(ImageCrc16(digits, sizeof digits, 0), 0x2189);
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(ImageCrc16(abc, sizeof abc, 0), 0x58E9);
  EXPECT_EQ(ImageCrc16(digits, 0, 0x1234), 0x1234);
  // Start value: the register carries on.
  EXPECT_EQ(ImageCrc16(digits + 4, 5, ImageCrc16(digits, 4, 0)), 0x2189);
}

// Width 9 takes two bytes a row and keeps one bit of the second; width 16 has no pad bits; width 7
// takes one byte a row, so the two bytes are two rows.
TEST(MaskRowPadBits, ClearsBitsBeyondTheWidth) {
  std::vector<uint8_t> rows = {0xFF, 0xFF, 0xFF, 0xFF};
  MaskRowPadBits(rows.data(), 9, 2);
  EXPECT_EQ(rows, (std::vector<uint8_t>{0xFF, 0x80, 0xFF, 0x80}));
  std::vector<uint8_t> whole = {0xFF, 0xFF};
  MaskRowPadBits(whole.data(), 16, 1);
  EXPECT_EQ(whole, (std::vector<uint8_t>{0xFF, 0xFF}));
  std::vector<uint8_t> seven = {0xFF, 0xFF};
  MaskRowPadBits(seven.data(), 7, 2);
  EXPECT_EQ(seven, (std::vector<uint8_t>{0xFE, 0xFE}));
}

// The record is laid out by hand: width 9, height 2 and 1 bit as little-endian 16-bit numbers,
// with the rows from byte 8 on. Bytes 9 and 11 end the two rows, and each keeps only its top bit,
// which shows that the record itself is changed.
TEST(BitonalImageCrc, MasksThenSums) {
  std::vector<uint8_t> rec = {9, 0, 2, 0, 1, 0, 200, 0, 0xA5, 0xFF, 0x5A, 0xC0};
  auto* record = reinterpret_cast<ImageRecord*>(rec.data());
  const uint8_t masked[] = {0xA5, 0x80, 0x5A, 0x80};
  EXPECT_EQ(BitonalImageCrc(record), ImageCrc16(masked, 4, 0));
  EXPECT_EQ(rec[9], 0x80);
  EXPECT_EQ(rec[11], 0x80);
  record->bits = 8;
  EXPECT_EQ(BitonalImageCrc(record), -1);
}

}  // namespace
}  // namespace vexa
