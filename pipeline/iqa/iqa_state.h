// The image-quality folder's process-wide state, in one record: the
// standard document size table the size test matches, and the result array
// of the entry points that take none, both guarded by one mutex (the front
// and rear tests run on two threads, and the API may set the table while a
// scan runs); and the optical reader of the double-feed check and a limit
// on the entry points' work buffers, which tests may set.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "vexa/types.h"

namespace vexa {

inline constexpr int32_t kStandardSizeEntries = 32;

struct StandardSizeTable {
  std::array<int32_t, kStandardSizeEntries> width{};   // tenths of an inch
  std::array<int32_t, kStandardSizeEntries> height{};
  int32_t count = 0;      // 0 to 32
  int32_t tolerance = 0;  // tenths of an inch
};

// An optical reader with ReadOCRMICRImage's contract.
using OpticalReaderHook = int32_t (*)(const ImageRecord* image, char* text, char* confidence);

struct IqaState {
  std::mutex lock;
  // The double-feed check reads with this reader; null is ReadOCRMICRImage.
  std::atomic<OpticalReaderHook> reader{nullptr};
  // Work buffers of the gray entry and the double-feed check larger than
  // this many bytes are taken as not available; 0 is no limit.
  std::atomic<int64_t> work_limit{0};
  StandardSizeTable sizes;
  std::array<int32_t, 32> results{};
};

IqaState& GetIqaState();

// A copy of the table, taken under the lock.
StandardSizeTable StandardSizesSnapshot();

}  // namespace vexa
