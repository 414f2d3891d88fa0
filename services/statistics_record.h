// The records of the statistics file and their byte layout.
//
// The file is a sequence of records of 7987 bytes, the newest first. A record
// is a header (227 bytes) at record offset 0, the cumulative block (1552
// bytes) at 227 and four run slots (1552 bytes each) at 1779, 3331, 4883 and
// 6435. Integers are 32-bit little-endian, signed; texts are NUL-terminated
// inside fixed fields, zero-filled behind the text. Fields follow each other
// without gaps, in the order of the members below; the reserved bytes are
// carried through as read, so that a record read and written back keeps them.
//
// Header (offset, bytes): StatisticsLength 0/4 (7987), CurrentStatistics 4/4
// (4, the number of run slots), ScannerType 8/4 (the family code), the API
// version 12/4, APIDate 16/11, Vendor 27/32, Product 59/32, Release 91/32,
// InitDate 123/20 ("%4d:%02d:%02d %02d:%02d:%02d"), SerialNumber 143/68,
// DocumentNumber 211/4, RunTime 215/4, reserved 219/8.
//
// Block: InitTime 0/24 (a first byte of 0 marks an empty block), ExitTime
// 24/24, ColorImages 48, Gray8Images 52, Gray4Images 56, Gray1Images 60,
// TotalImages 64, EndorsePrints 68, reserved 72/8, NoFeedErrors 80,
// DoubleFeedErrors 84, PaperJamErrors 88, ImageTooLongErrors 92, OtherErrors
// 96, the ring Errors 100/128 (32 codes), reserved 228/12, MICR3 240, MICR2
// 244, MICR1 248, MICR0 252, reserved 256/16, Density 272/1024 (256
// counters), ImageQual 1296/256 (64 counters, nothing counts into them).
#pragma once

#include <cstdint>

namespace vexa {

inline constexpr int32_t kStatisticsHeaderLength = 227;
inline constexpr int32_t kStatisticsBlockLength = 1552;
inline constexpr int32_t kStatisticsSlots = 4;
inline constexpr int32_t kStatisticsRecordLength =
    kStatisticsHeaderLength + (1 + kStatisticsSlots) * kStatisticsBlockLength;
static_assert(kStatisticsRecordLength == 7987);
// The shortest StatisticsLength a report can step by: a header and one block.
inline constexpr int32_t kStatisticsShortestRecord = kStatisticsHeaderLength + kStatisticsBlockLength;
// The record offset of the cumulative block; slot n follows at
// kStatisticsShortestRecord + n * kStatisticsBlockLength.
inline constexpr int32_t kStatisticsCumulativeOffset = kStatisticsHeaderLength;

struct StatisticsHeader {
  int32_t StatisticsLength = 0;
  int32_t CurrentStatistics = 0;
  int32_t ScannerType = 0;
  int32_t OVXAPIVersion = 0;
  char APIDate[11] = {};
  char Vendor[32] = {};
  char Product[32] = {};
  char Release[32] = {};
  char InitDate[20] = {};
  char SerialNumber[68] = {};
  int32_t DocumentNumber = 0;
  int32_t RunTime = 0;
  uint8_t reserved[8] = {};
};

struct StatisticsBlock {
  char InitTime[24] = {};
  char ExitTime[24] = {};
  int32_t ColorImages = 0;
  int32_t Gray8Images = 0;
  int32_t Gray4Images = 0;
  int32_t Gray1Images = 0;
  int32_t TotalImages = 0;
  int32_t EndorsePrints = 0;
  uint8_t reserved1[8] = {};
  int32_t NoFeedErrors = 0;
  int32_t DoubleFeedErrors = 0;
  int32_t PaperJamErrors = 0;
  int32_t ImageTooLongErrors = 0;
  int32_t OtherErrors = 0;
  int32_t Errors[32] = {};
  uint8_t reserved2[12] = {};
  int32_t MICR3 = 0;
  int32_t MICR2 = 0;
  int32_t MICR1 = 0;
  int32_t MICR0 = 0;
  uint8_t reserved3[16] = {};
  int32_t Density[256] = {};
  int32_t ImageQual[64] = {};

  bool Empty() const { return InitTime[0] == '\0'; }
};

// The file bytes of a header or block (out holds kStatisticsHeaderLength or
// kStatisticsBlockLength bytes), and back.
void EncodeStatisticsHeader(const StatisticsHeader& h, uint8_t* out);
void EncodeStatisticsBlock(const StatisticsBlock& b, uint8_t* out);
StatisticsHeader DecodeStatisticsHeader(const uint8_t* in);
StatisticsBlock DecodeStatisticsBlock(const uint8_t* in);

// Counter arithmetic on the file's signed 32-bit fields wraps as the
// system's plain integers do, rather than overflowing.
inline int32_t WrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace vexa
