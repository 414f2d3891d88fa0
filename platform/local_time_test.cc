#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace vexa::platform {
namespace {

TEST(LocalTime, FixedValueIsAnsweredUntilCleared) {
  const LocalDateTime fixed{2016, 11, 16, 9, 5, 7};
  SetFixedLocalTime(fixed);
  const LocalDateTime a = LocalTime();
  EXPECT_EQ(a.year, 2016);
  EXPECT_EQ(a.month, 11);
  EXPECT_EQ(a.day, 16);
  EXPECT_EQ(a.hour, 9);
  EXPECT_EQ(a.minute, 5);
  EXPECT_EQ(a.second, 7);
  ClearFixedLocalTime();
  // Back on the real clock: the C library's own local time, read just
  // before and just after (the two may straddle a change of day).
  auto date_now = [] {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
  };
  const int32_t before = date_now();
  const LocalDateTime b = LocalTime();
  const int32_t after = date_now();
  const int32_t got = b.year * 10000 + b.month * 100 + b.day;
  EXPECT_TRUE(got == before || got == after) << got;
  EXPECT_NE(got, 20161116);
}

}  // namespace
}  // namespace vexa::platform
