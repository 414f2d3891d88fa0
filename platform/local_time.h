// The local wall-clock time: the system's GetLocalTime and the C library's
// localtime.
//
// LocalTime() answers the current local date and time, to the second. Tests
// fix it with SetFixedLocalTime, so that the texts made from it (statistics
// stamps) are known in advance; ClearFixedLocalTime goes back to the real
// clock. The fixed value is process-wide and may be read from any thread.
#pragma once

#include <cstdint>

namespace vexa::platform {

struct LocalDateTime {
  int32_t year = 0;    // e.g. 2016
  int32_t month = 0;   // 1 to 12
  int32_t day = 0;     // 1 to 31
  int32_t hour = 0;    // 0 to 23
  int32_t minute = 0;  // 0 to 59
  int32_t second = 0;  // 0 to 60 (a leap second)
};

// The current local time, or the fixed one while a test has set it.
LocalDateTime LocalTime();

// Tests only: every later LocalTime() answers t until cleared.
void SetFixedLocalTime(const LocalDateTime& t);
void ClearFixedLocalTime();

}  // namespace vexa::platform
