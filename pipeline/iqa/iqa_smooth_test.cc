// The word-wise smoothing against the pixel-by-pixel form it replaces.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "pipeline/iqa/iqa_image.h"

namespace vexa {
namespace {

// The smoothing one pixel at a time, as the steps say it.
void DirectSmooth(std::vector<uint8_t>& d, int64_t bpr, int64_t w, int64_t h) {
  auto get = [&](int64_t x, int64_t y) { return (d[y * bpr + (x >> 3)] >> (7 - (x & 7))) & 1; };
  for (int64_t y = 2; y <= h - 3; ++y) {
    for (int64_t x = 2; x <= w - 3; ++x) {
      uint8_t& byte = d[y * bpr + (x >> 3)];
      const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
      const int up = get(x, y - 1), down = get(x, y + 1), left = get(x - 1, y), right = get(x + 1, y);
      if (!(byte & bit) && ((up && down) || (left && right))) byte |= bit;
      if ((byte & bit) && ((!up && !down) || (!left && !right))) byte &= static_cast<uint8_t>(~bit);
    }
  }
}

TEST(IQASmoothPixels, MatchesThePixelByPixelForm) {
  struct Case {
    int32_t w, h, bpr, black_percent;
  };
  // Widths around the word and byte edges, rows that leave nothing or one
  // row to smooth, padding bytes beyond the width, a width the rows do not
  // hold (it runs into the next row), and sparse to dense pages.
  const Case cases[] = {
      {1, 8, 1, 50},     {4, 8, 1, 50},     {5, 5, 1, 50},     {6, 9, 1, 50},     {8, 8, 1, 50},
      {9, 7, 2, 50},     {16, 16, 2, 50},   {56, 12, 7, 50},   {63, 10, 8, 50},   {64, 10, 8, 50},
      {65, 10, 9, 50},   {66, 10, 9, 50},   {67, 10, 9, 50},   {72, 10, 9, 50},   {127, 9, 16, 50},
      {128, 9, 16, 50},  {129, 9, 17, 50},  {200, 40, 25, 3},  {200, 40, 25, 97}, {200, 40, 32, 50},
      {1200, 60, 150, 10}, {1203, 30, 151, 50}, {1208, 30, 151, 70}, {100, 4, 13, 50}, {100, 5, 13, 50},
      {100, 6, 13, 50},  {80, 6, 8, 50},    {70, 6, 8, 50},
  };
  std::mt19937 rng(21);
  for (const Case& c : cases) {
    for (int round = 0; round < 4; ++round) {
      const size_t size = static_cast<size_t>(c.bpr) * static_cast<size_t>(c.h) + 8;
      std::vector<uint8_t> page(size);
      // Runs of one colour as well as noise, so that long carry chains
      // (a run of pixels each waiting on its left neighbour) occur.
      std::uniform_int_distribution<int> percent(0, 99), run(1, 90);
      bool black = false;
      int left = 0;
      for (size_t i = 0; i < size * 8; ++i) {
        if (left-- <= 0) {
          black = percent(rng) < c.black_percent;
          left = round % 2 ? run(rng) : 0;
        }
        if (black) page[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
      }
      std::vector<uint8_t> want = page;
      DirectSmooth(want, c.bpr, c.w, c.h);
      IQAImage img{};
      img.data = page.data();
      img.IQAWidth = c.w;
      img.IQAHeight = c.h;
      img.bytesPerRow = c.bpr;
      IQASmoothPixels(&img);
      EXPECT_EQ(page, want) << c.w << "x" << c.h << " row " << c.bpr << " round " << round;
    }
  }
}

}  // namespace
}  // namespace vexa
