// The 8-bit fixed threshold, packed eight pixels by one multiplication,
// against packing one pixel at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/binarise/binarise_edge.h"
#include "image/binarise/binarise_threshold.h"
#include "image/binarise/binarise_edge_test_util.h"

namespace vexa {
namespace {

using testing::Record;

TEST(ThresholdToBitonal, EightBitRowsMatchPixelByPixelPacking) {
  // Widths around the byte and the 256-pixel chunk, thresholds outside and
  // at the ends of the levels.
  const int32_t widths[] = {1, 2, 7, 8, 9, 15, 16, 17, 255, 256, 257, 263, 511, 512, 513, 1203};
  const int32_t thresholds[] = {-300, -1, 0, 1, 100, 127, 128, 254, 255, 256, 1000};
  BinariserSettings settings;
  settings.scanner_type = 610;
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> level(0, 255);
  for (const int32_t w : widths) {
    Record src(w, 3, 8);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < w; ++x) src.at(y, x) = static_cast<uint8_t>(y == 2 ? (x * 7) & 255 : level(rng));
    for (const int32_t a : thresholds) {
      Record out(w, 3, 1, 200, 0xA5);
      ASSERT_EQ(ThresholdToBitonal(src.rec(), a, out.rec(), 0, nullptr, settings), 0);
      const size_t bpr = (static_cast<size_t>(w) + 7) / 8;
      std::vector<uint8_t> want(bpr * 3, 0);
      for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < w; ++x)
          if (src.at(y, x) <= a) want[y * bpr + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      const std::vector<uint8_t> got(out.rows(), out.rows() + bpr * 3);
      EXPECT_EQ(got, want) << "width " << w << " threshold " << a;
    }
  }
}

}  // namespace
}  // namespace vexa
