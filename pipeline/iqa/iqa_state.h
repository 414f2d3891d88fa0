// The image-quality folder's process-wide state, in one record: the
// standard document size table the size test matches, and the result array
// of the entry points that take none. Both are guarded by one mutex: the
// front and rear tests run on two threads, and the API may set the table
// while a scan runs.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace vexa {

inline constexpr int32_t kStandardSizeEntries = 32;

struct StandardSizeTable {
  std::array<int32_t, kStandardSizeEntries> width{};   // tenths of an inch
  std::array<int32_t, kStandardSizeEntries> height{};
  int32_t count = 0;      // 0 to 32
  int32_t tolerance = 0;  // tenths of an inch
};

struct IqaState {
  std::mutex lock;
  StandardSizeTable sizes;
  std::array<int32_t, 32> results{};
};

IqaState& GetIqaState();

// A copy of the table, taken under the lock.
StandardSizeTable StandardSizesSnapshot();

}  // namespace vexa
