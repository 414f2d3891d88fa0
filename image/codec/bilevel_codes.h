// The code tables of the bilevel codec: the run-length codes of ITU-T T.4
// (terminating codes 0..63, make-up codes 64..1728 per colour, extended
// make-up codes 1792..2560 common to both) and the two-dimensional codes of
// T.4 Table 4. The encoder writes codes from the tables below; the decoder
// looks them up in direct tables built from them at compile time.
#pragma once

#include <array>
#include <cstdint>

namespace vexa::bilevel {

struct Code {
  uint16_t bits;    // the code, right-aligned
  uint8_t length;   // bits in the code
};

// Index r (0..63) is the terminating code of a run of r pixels; index
// 63 + r / 64 (r = 64, 128, ..., 1728) the make-up code of r; the extended
// make-up codes 1792..2560 follow at 63 + r / 64 as well (28..40 + 63).
inline constexpr int kMakeUpIndexBase = 63;
inline constexpr int kCodeCount = 63 + 2560 / 64 + 1;  // 104

inline constexpr std::array<Code, kCodeCount> kWhiteCodes = {{
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4},
    {0x13, 5}, {0x14, 5}, {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7}, {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8}, {0x03, 8}, {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8},
    {0x0B, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8},
    // make-up 64 .. 1728
    {0x1B, 5}, {0x12, 5}, {0x17, 6}, {0x37, 7}, {0x36, 8}, {0x37, 8}, {0x64, 8}, {0x65, 8},
    {0x68, 8}, {0x67, 8}, {0xCC, 9}, {0xCD, 9}, {0xD2, 9}, {0xD3, 9}, {0xD4, 9}, {0xD5, 9},
    {0xD6, 9}, {0xD7, 9}, {0xD8, 9}, {0xD9, 9}, {0xDA, 9}, {0xDB, 9}, {0x98, 9}, {0x99, 9},
    {0x9A, 9}, {0x18, 6}, {0x9B, 9},
    // extended make-up 1792 .. 2560
    {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12}, {0x14, 12}, {0x15, 12},
    {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
}};

inline constexpr std::array<Code, kCodeCount> kBlackCodes = {{
    {0x37, 10}, {0x02, 3}, {0x03, 2}, {0x02, 2}, {0x03, 3}, {0x03, 4}, {0x02, 4}, {0x03, 5},
    {0x05, 6}, {0x04, 6}, {0x04, 7}, {0x05, 7}, {0x07, 7}, {0x04, 8}, {0x07, 8}, {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11},
    {0x28, 11}, {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12},
    {0x68, 12}, {0x69, 12}, {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12},
    {0xD5, 12}, {0xD6, 12}, {0xD7, 12}, {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12},
    {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12}, {0x64, 12}, {0x65, 12}, {0x52, 12},
    {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12}, {0x28, 12}, {0x58, 12},
    {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12},
    // make-up 64 .. 1728
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12},
    {0x6C, 13}, {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13},
    {0x73, 13}, {0x74, 13}, {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13},
    {0x54, 13}, {0x55, 13}, {0x5A, 13}, {0x5B, 13}, {0x64, 13}, {0x65, 13},
    // extended make-up 1792 .. 2560
    {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12}, {0x14, 12}, {0x15, 12},
    {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
}};

inline constexpr uint32_t kEol = 0x001;       // 000000000001
inline constexpr int kEolLength = 12;
inline constexpr Code kPass = {0x1, 4};        // 0001
inline constexpr Code kHorizontal = {0x1, 3};  // 001
// Vertical codes by a1 - b1 + 3: VL3, VL2, VL1, V0, VR1, VR2, VR3.
inline constexpr std::array<Code, 7> kVertical = {{
    {0x02, 7}, {0x02, 6}, {0x02, 3}, {0x1, 1}, {0x03, 3}, {0x03, 6}, {0x03, 7},
}};
inline constexpr Code kUncompressedEntry = {0x0F, 10};  // 0000001111

// Direct decoding tables of the run-length codes: the next kRunLookupBits
// bits of the input index an entry {run, length}. run is the run length of
// a terminating (0..63) or make-up code (64..2560); kRunEol marks an EOL
// (and longer zero prefixes), kRunInvalid a pattern that is no code.
inline constexpr int kRunLookupBits = 13;
inline constexpr int16_t kRunInvalid = -1;
inline constexpr int16_t kRunEol = -2;

struct RunEntry {
  int16_t run;
  uint8_t length;
};

constexpr std::array<RunEntry, 1 << kRunLookupBits> MakeRunTable(
    const std::array<Code, kCodeCount>& codes) {
  std::array<RunEntry, 1 << kRunLookupBits> t{};
  for (auto& e : t) e = {kRunInvalid, 0};
  for (int i = 0; i < kCodeCount; ++i) {
    const int run = i <= 63 ? i : (i - kMakeUpIndexBase) * 64;
    const int shift = kRunLookupBits - codes[i].length;
    const int first = codes[i].bits << shift;
    for (int j = 0; j < (1 << shift); ++j) t[first + j] = {static_cast<int16_t>(run), codes[i].length};
  }
  // Eight or more zero bits begin an EOL, fill or end of data in either
  // colour (no run code starts with eight zeros).
  for (int j = 0; j < (1 << (kRunLookupBits - 8)); ++j)
    if (t[j].run == kRunInvalid) t[j] = {kRunEol, 0};
  return t;
}

inline constexpr auto kWhiteRuns = MakeRunTable(kWhiteCodes);
inline constexpr auto kBlackRuns = MakeRunTable(kBlackCodes);

// Two-dimensional codes by their first 7 bits.
enum class Mode2D : uint8_t { kInvalid, kPass, kHorizontal, kVertical, kExtension, kZeros };

struct Entry2D {
  Mode2D mode;
  int8_t offset;   // a1 - b1 for vertical codes
  uint8_t length;  // bits of the code (0 for extension and zero patterns)
};

inline constexpr int k2DLookupBits = 7;

constexpr std::array<Entry2D, 1 << k2DLookupBits> Make2DTable() {
  std::array<Entry2D, 1 << k2DLookupBits> t{};
  for (auto& e : t) e = {Mode2D::kInvalid, 0, 0};
  auto put = [&t](Code c, Entry2D e) {
    const int shift = k2DLookupBits - c.length;
    for (int j = 0; j < (1 << shift); ++j) t[(c.bits << shift) + j] = e;
  };
  put(kPass, {Mode2D::kPass, 0, 4});
  put(kHorizontal, {Mode2D::kHorizontal, 0, 3});
  for (int i = 0; i < 7; ++i)
    put(kVertical[i], {Mode2D::kVertical, static_cast<int8_t>(i - 3), kVertical[i].length});
  t[1] = {Mode2D::kExtension, 0, 0};  // 0000001...
  t[0] = {Mode2D::kZeros, 0, 0};      // 0000000...
  return t;
}

inline constexpr auto k2DCodes = Make2DTable();

}  // namespace vexa::bilevel
