// The second-generation scans and document moves answer as with no scanner
// connected, and touch nothing of the caller's but the outputs they clear.
#include <gtest/gtest.h>

#include <cstring>

#include "device/qv9/qv910_calls.h"

namespace vexa {
namespace {

TEST(Qv910Absent, ScansAndMovesAnswerNotConnected) {
  char line[70];
  std::memset(line, 'x', sizeof line);
  int32_t length = 5, size = 9;
  EXPECT_EQ(QV910GetImage(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, line, &length, 7), -619);
  EXPECT_EQ(line[0], '\0');
  EXPECT_EQ(length, 0);
  EXPECT_EQ(QV910GetImageLong("x.tif", nullptr, &size, 1), -619);
  EXPECT_EQ(size, 0);
  for (int32_t direction : {1, -1}) {
    EXPECT_EQ(QV910EjectDocument(direction, 0), -619);
    EXPECT_EQ(QV910ClearDocument(direction, 0), -619);
  }
}

}  // namespace
}  // namespace vexa
