// Helpers of the statistics tests: the file's byte layout as explicit
// offsets (independent of the code's record types), a reader and a writer of
// little-endian fields at those offsets, and a fixture with a fixed clock, a
// system folder of its own and stand-ins for the serial query, the scanner
// information and the API version.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/testing/test_support.h"
#include "platform/local_time.h"
#include "platform/testing/test_env.h"
#include "services/statistics.h"

namespace vexa::statistics_files {

// Record layout: a 227-byte header, the cumulative block at 227 and four
// slots at 1779, 3331, 4883 and 6435; 7987 bytes in all.
namespace at {
constexpr size_t kRecord = 7987;
constexpr size_t kCumulative = 227;
constexpr size_t kSlot[4] = {1779, 3331, 4883, 6435};
constexpr size_t kBlock = 1552;
// Header fields.
constexpr size_t kStatisticsLength = 0, kCurrentStatistics = 4, kScannerType = 8, kOVXAPIVersion = 12,
                 kAPIDate = 16, kVendor = 27, kProduct = 59, kRelease = 91, kInitDate = 123, kSerialNumber = 143,
                 kDocumentNumber = 211, kRunTime = 215, kHeaderReserved = 219;
// Block fields, from the block's start.
constexpr size_t kInitTime = 0, kExitTime = 24, kColorImages = 48, kGray8Images = 52, kGray4Images = 56,
                 kGray1Images = 60, kTotalImages = 64, kEndorsePrints = 68, kNoFeedErrors = 80,
                 kDoubleFeedErrors = 84, kPaperJamErrors = 88, kImageTooLongErrors = 92, kOtherErrors = 96,
                 kErrors = 100, kMICR3 = 240, kMICR2 = 244, kMICR1 = 248, kMICR0 = 252, kDensity = 272,
                 kImageQual = 1296;
}  // namespace at

inline int32_t I32(const std::string& f, size_t off) {
  if (off + 4 > f.size()) return INT32_MIN;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(f[off + i])) << (8 * i);
  return static_cast<int32_t>(v);
}

inline void Put32(std::string& f, size_t off, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) f[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The text of a field up to its terminator (at most width bytes).
inline std::string Text(const std::string& f, size_t off, size_t width) {
  if (off + width > f.size()) return "<outside>";
  return std::string(f.data() + off, strnlen(f.data() + off, width));
}

inline void PutText(std::string& f, size_t off, size_t width, const std::string& text) {
  std::memset(&f[off], 0, width);
  std::memcpy(&f[off], text.data(), std::min(text.size(), width));
}

// True when bytes [off, off + n) are all zero.
inline bool Zero(const std::string& f, size_t off, size_t n) {
  if (off + n > f.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (f[off + i] != '\0') return false;
  return true;
}

// True when the field holds exactly text and zeros behind it.
inline bool TextField(const std::string& f, size_t off, size_t width, const std::string& text) {
  return text.size() < width && f.compare(off, text.size(), text) == 0 &&
         Zero(f, off + text.size(), width - text.size());
}

// What the stand-ins answer.
struct Fakes {
  std::string serial = "SN-1";
  int32_t serial_result = 610;
  int32_t count1 = 11, count2 = 22;
  int32_t info_result = 610;
  std::string vendor = "Vendor", product = "Product", release = "1.07";
  int32_t version = 1611;
  std::string date = "2016:11:16";
  int serial_calls = 0, info_calls = 0;
};

inline Fakes& TheFakes() {
  static Fakes f;
  return f;
}

inline int32_t FakeSerial(char* serial, int32_t size, int32_t* count1, int32_t* count2) {
  Fakes& f = TheFakes();
  ++f.serial_calls;
  std::snprintf(serial, static_cast<size_t>(size), "%s", f.serial.c_str());
  *count1 = f.count1;
  *count2 = f.count2;
  return f.serial_result;
}

inline int32_t FakeInfo(uint8_t*, uint8_t*, char* vendor, char* product, char* release, int32_t) {
  Fakes& f = TheFakes();
  ++f.info_calls;
  std::snprintf(vendor, 256, "%s", f.vendor.c_str());
  std::snprintf(product, 256, "%s", f.product.c_str());
  std::snprintf(release, 256, "%s", f.release.c_str());
  return f.info_result;
}

inline int32_t FakeVersion() { return TheFakes().version; }

inline int32_t FakeDate(char* buffer) {
  std::snprintf(buffer, 11, "%s", TheFakes().date.c_str());
  return 10;
}

inline void SetClock(int year, int month, int day, int hour, int minute, int second) {
  platform::SetFixedLocalTime(platform::LocalDateTime{year, month, day, hour, minute, second});
}

// A system folder of its own (not made yet: the open makes it), the
// stand-ins, and the clock fixed at 2016:11:16 09:05:07.
class StatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win_ = tmp_.path() + "/win";
    windir_ = std::make_unique<testing_env::EnvGuard>("VEXA_WINDIR", win_);
    internal::ResetStatistics();
    TheFakes() = Fakes{};
    GetStatisticsCalls() = StatisticsCalls{FakeSerial, FakeInfo, FakeVersion, FakeDate};
    SetClock(2016, 11, 16, 9, 5, 7);
  }
  void TearDown() override {
    internal::ResetStatistics();
    platform::ClearFixedLocalTime();
  }
  std::string File() const { return win_ + "/" + TheFakes().serial + ".OVX"; }
  std::string Read() const { return testing_env::ReadText(File()); }

  testing_support::TempDirEnv tmp_;
  std::string win_;
  std::unique_ptr<testing_env::EnvGuard> windir_;
};

}  // namespace vexa::statistics_files
