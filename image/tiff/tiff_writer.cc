/*
 * Fills in the TIFF headers that stand in front of a Group 4 strip and computes the checksum of a
 * 1-bit record. MakeTemplate lays out two constant headers from entry tables; BuildTiffG4Header
 * copies one and overwrites the values that vary, at byte offsets fixed by the order of the
 * tables. The date comes from a clock function in the shared TIFF state, which SetTiffClock
 * replaces. BitonalImageCrc clears the pad bits of the rows before ImageCrc16 runs over them.
 */
#include "image/tiff/tiff_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/params.h"
#include "image/tiff/tiff_state.h"

namespace vexa {
namespace {

// TIFF field types.
constexpr uint16_t kAscii = 2, kShort = 3, kLong = 4, kRational = 5;

template <std::size_t N>
constexpr void Put16(std::array<uint8_t, N>& b, std::size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
template <std::size_t N>
constexpr void Put32(std::array<uint8_t, N>& b, std::size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

struct TemplateEntry {
  uint16_t tag, type;
  uint32_t count, value;
};

// Entry i starts at byte 10 + 12 * i and its value 8 bytes further, so ImageWidth, second in the
// full table, has its value at 10 + 12 + 8 = 30. E is deduced from the table, which keeps the
// stored entry count in step with it.
template <std::size_t N, std::size_t E>
constexpr std::array<uint8_t, N> MakeTemplate(const TemplateEntry (&entries)[E]) {
  std::array<uint8_t, N> b{};
  b[0] = 'I';
  b[1] = 'I';
  Put16(b, 2, 42);
  Put32(b, 4, 8);
  Put16(b, 8, E);
  for (std::size_t i = 0; i < E; ++i) {
    const std::size_t at = 10 + 12 * i;
    Put16(b, at, entries[i].tag);
    Put16(b, at + 2, entries[i].type);
    Put32(b, at + 4, entries[i].count);
    // A SHORT value takes the first two bytes of the field; the rest stay 0.
    Put32(b, at + 8, entries[i].value);
  }
  // The next-IFD offset behind the entries stays 0.
  return b;
}

// BuildTiffG4Header patches by absolute offset, so an entry added, removed or moved here shifts
// the places it must write to. Tags ascend, as TIFF demands, and the code-line entry has to stay
// last because the 18-entry form cuts off the end.
constexpr TemplateEntry kG4Entries[] = {
    {254, kLong, 1, 0},        // NewSubfileType
    {256, kLong, 1, 0},        // ImageWidth
    {257, kLong, 1, 0},        // ImageLength
    {258, kShort, 1, 1},       // BitsPerSample
    {259, kShort, 1, 4},       // Compression: T.6
    {262, kShort, 1, 0},       // PhotometricInterpretation: white is zero
    {263, kShort, 1, 1},       // Threshholding
    {266, kShort, 1, 1},       // FillOrder
    {273, kLong, 1, 512},      // StripOffsets
    {277, kShort, 1, 1},       // SamplesPerPixel
    {278, kLong, 1, 0},        // RowsPerStrip
    {279, kLong, 1, 0},        // StripByteCounts
    {282, kRational, 1, 504},  // XResolution
    {283, kRational, 1, 496},  // YResolution
    {292, kLong, 1, 0},        // T4Options
    {296, kShort, 1, 2},       // ResolutionUnit: inch
    {305, kAscii, 78, 418},    // Software
    {306, kAscii, 20, 398},    // DateTime
    {34604, kAscii, 0, 328},   // the code line (private)
};

constexpr TemplateEntry kShortEntries[] = {
    {256, kLong, 1, 0},        // ImageWidth
    {257, kLong, 1, 0},        // ImageLength
    {259, kShort, 1, 4},       // Compression
    {262, kShort, 1, 0},       // PhotometricInterpretation
    {273, kLong, 1, 138},      // StripOffsets
    {278, kLong, 1, 0},        // RowsPerStrip
    {279, kLong, 1, 0},        // StripByteCounts
    {282, kRational, 1, 122},  // XResolution
    {283, kRational, 1, 130},  // YResolution
};

void LocalClock(std::tm* now) {
  const std::time_t t = std::time(nullptr);
  localtime_r(&t, now);
}

void Set16(uint8_t* b, std::size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Set32(uint8_t* b, std::size_t at, uint32_t v) {
  Set16(b, at, v & 0xFFFF);
  Set16(b, at + 2, v >> 16);
}

}  // namespace

const std::array<uint8_t, kTiffG4HeaderSize> TiffG4Header = MakeTemplate<kTiffG4HeaderSize>(kG4Entries);
const std::array<uint8_t, kTiffG4ShortHeaderSize> TiffG4ShortHeader =
    MakeTemplate<kTiffG4ShortHeaderSize>(kShortEntries);

// Tests the same condition as BuildTiffG4Header; the two must change together, or the size given
// here no longer matches the header built.
std::size_t TiffG4HeaderSizeFor(int32_t micr_tag_mode) {
  return micr_tag_mode == 2 ? kTiffG4ShortHeaderSize : kTiffG4HeaderSize;
}

std::size_t BuildTiffG4Header(const TiffG4HeaderFields& f, uint8_t* out) {
  // Only the low 16 bits survive: 0x12345 becomes 0x2345. The upper half of the LONG field keeps
  // the template's 0.
  const uint16_t width = static_cast<uint16_t>(f.width);
  const uint16_t rows = static_cast<uint16_t>(f.rows);
  const uint16_t x_dpi = static_cast<uint16_t>(f.x_dpi);
  const uint16_t y_dpi = static_cast<uint16_t>(f.y_dpi);
  if (f.micr_tag_mode == 2) {
    std::memcpy(out, TiffG4ShortHeader.data(), kTiffG4ShortHeaderSize);
    Set16(out, 18, width);
    Set16(out, 30, rows);
    if (f.mode == 1) Set16(out, 42, 4);
    Set16(out, 78, rows);
    Set32(out, 90, f.byte_count);
    Set16(out, 122, x_dpi);
    // The template holds 0 as denominator; 300 dpi has to read 300/1.
    out[126] = 1;
    Set16(out, 130, y_dpi);
    out[134] = 1;
    return kTiffG4ShortHeaderSize;
  }
  std::memcpy(out, TiffG4Header.data(), kTiffG4HeaderSize);
  Set16(out, 30, width);
  Set16(out, 42, rows);
  if (f.mode == 1) Set16(out, 66, 4);
  Set16(out, 138, rows);
  Set32(out, 150, f.byte_count);
  Set16(out, 504, x_dpi);
  out[508] = 1;
  Set16(out, 496, y_dpi);
  out[500] = 1;

  std::tm now{};
  // Loaded once, so the null test and the call use the same pointer even if SetTiffClock runs in
  // between.
  const TiffClock clock = GetTiffState().clock.load();
  (clock ? clock : &LocalClock)(&now);
  // 19 characters and a terminating zero for every real date.
  char date[64];
  std::snprintf(date, sizeof date, "%4d:%02d:%02d %02d:%02d:%02d", now.tm_year + 1900, now.tm_mon + 1,
                now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
  date[19] = '\0';
  std::memcpy(out + kTiffDateTimeAt, date, 20);

  uint8_t* software = out + kTiffSoftwareAt;
  // Blanks go in first, so the bytes that text and serial number do not cover stay blank.
  std::memset(software, ' ', kTiffSoftwareSize);
  std::memcpy(software, kTiffSoftwareText, sizeof kTiffSoftwareText - 1);
  char digits[5];
  // A 16-bit checksum fills exactly four digits, 0x2a giving 002a. The copy leaves out the
  // terminator, which would overwrite the closing bracket.
  std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(f.checksum));
  std::memcpy(software + 22, digits, 4);
  // The serial number ends inside the field.
  std::memcpy(software + 28, f.serial.data(), std::min<std::size_t>(f.serial.size(), kTiffSoftwareSize - 28));

  if (f.micr_tag_mode == 1) {
    // The 18-entry form: the code-line entry goes, and its first four bytes
    // become the next-IFD offset 0.
    Set16(out, 8, 18);
    std::memset(out + 226, 0, 12);
  }
  return kTiffG4HeaderSize;
}

// Folds one whole byte into the register per step, without a lookup table. From register 0, byte
// 0x01 makes t 0x01, then 0x11, and the register 0x1100 ^ 0x88 ^ 0x01 = 0x1189. With length 0 the
// start value comes back and bytes is not read.
uint16_t ImageCrc16(const uint8_t* bytes, std::size_t length, uint16_t start) {
  uint32_t reg = start;
  for (std::size_t i = 0; i < length; ++i) {
    uint32_t t = (reg ^ bytes[i]) & 0xFF;
    t ^= (t << 4) & 0xFF;
    reg = ((reg >> 8) ^ (t << 8) ^ (t << 3) ^ (t >> 4)) & 0xFFFF;
  }
  return static_cast<uint16_t>(reg);
}

void MaskRowPadBits(uint8_t* rows, int32_t width, int32_t row_count) {
  static constexpr uint8_t kMask[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
  if (rows == nullptr || width <= 0 || row_count <= 0) return;
  const uint8_t mask = kMask[width % 8];
  // A width divisible by 8 has no pad bits; applying the 0 would wipe eight real pixels in each
  // row.
  if (mask == 0) return;
  const std::size_t row_bytes = (static_cast<std::size_t>(width) + 7) / 8;
  for (int32_t r = 0; r < row_count; ++r) rows[r * row_bytes + row_bytes - 1] &= mask;
}

// Pad bits are cleared first so that leftovers beyond the width cannot change the checksum. The
// wider return type keeps -1 apart from the checksums 0 to 65535.
int32_t BitonalImageCrc(ImageRecord* record) {
  if (record == nullptr || record->bits != 1) return -1;
  if (record->width <= 0 || record->height <= 0) return ImageCrc16(nullptr, 0, 0);
  uint8_t* rows = ImageRecordRows(record);
  MaskRowPadBits(rows, record->width, record->height);
  const std::size_t bytes = (static_cast<std::size_t>(record->width) + 7) / 8 * static_cast<std::size_t>(record->height);
  return ImageCrc16(rows, bytes, 0);
}

void SetTiffClock(TiffClock clock) { GetTiffState().clock.store(clock); }

}  // namespace vexa
