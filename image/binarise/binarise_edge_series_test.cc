// The edge detection of a contrast series against single calls of the
// binariser: the same result, the same rows and the same density counters
// for every source, flag word and contrast.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/binarise/binarise_edge.h"
#include "image/binarise/binarise_edge_test_util.h"
#include "vexa/bitonal.h"

namespace vexa {
namespace {

using testing::Record;

BinariserSettings Settings() {
  BinariserSettings s;
  s.scanner_type = 610;
  s.crop_threshold = 60;
  return s;
}

// A page with dark margins, strokes, soft blobs and noise, so that every
// class of pixel (forced black and white, edge zones, flat runs) occurs.
Record Page(int32_t w, int32_t h, int32_t bits, uint32_t seed) {
  Record r(w, h, bits, 200);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-12, 12), coin(0, 99);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      int v = 200 + noise(rng);
      if (x < 6 || x >= w - 5) v = 30 + noise(rng);                  // scanner background
      if ((x / 7 + y / 11) % 5 == 0) v = 60 + noise(rng);            // strokes
      if (((x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2)) < (w * h) / 16) v -= 70;  // a blob
      if (coin(rng) < 2) v = coin(rng) < 50 ? 0 : 255;               // specks
      const uint8_t g = static_cast<uint8_t>(std::clamp(v, 0, 255));
      if (bits == 8) {
        r.at(y, x) = g;
      } else if (bits == 4) {
        r.Set4(y, x, static_cast<uint8_t>(g >> 4));
      } else {
        uint8_t* p = r.row(y) + 3 * x;
        p[0] = g;
        p[1] = static_cast<uint8_t>(std::clamp(v + 20, 0, 255));
        p[2] = static_cast<uint8_t>(std::clamp(v - 20, 0, 255));
      }
    }
  }
  return r;
}

struct Output {
  int32_t result = 0, black = 0, total = 0;
  std::vector<uint8_t> bytes;
};

Output Direct(const Record& src, int32_t contrast, int32_t flags) {
  Output o;
  Record out(src.rec()->width, src.rec()->height, 1, 200, 0x5A);
  StoreImageDensity(-1, -1);
  o.result = EdgeDetectBinarise(src.rec(), nullptr, contrast, flags, out.rec(), Settings());
  o.bytes = out.bytes();
  GetImageDensity(&o.black, &o.total);
  return o;
}

Output FromSeries(EdgeDetectSeries& series, const Record& src, int32_t contrast, int32_t flags) {
  Output o;
  Record out(src.rec()->width, src.rec()->height, 1, 200, 0x5A);
  StoreImageDensity(-1, -1);
  o.result = series.Run(src.rec(), nullptr, contrast, flags, out.rec(), Settings());
  o.bytes = out.bytes();
  GetImageDensity(&o.black, &o.total);
  return o;
}

TEST(EdgeDetectSeries, MatchesSingleCallsForEveryContrast) {
  struct Case {
    int32_t w, h, bits;
  };
  // Widths that leave no walk, one pixel of walk, partial and whole output
  // bytes; the fewest rows admitted and too few; every depth.
  const Case cases[] = {{1, 108, 8},   {4, 108, 8},   {5, 108, 8},    {6, 110, 8},    {12, 108, 8},
                        {13, 120, 8},  {100, 108, 8}, {301, 140, 8},  {1200, 200, 8}, {2048, 110, 8},
                        {2049, 110, 8}, {100, 107, 8}, {5, 108, 4},   {7, 109, 4},    {301, 130, 4},
                        {300, 120, 24}, {13, 108, 24}};
  const int32_t flag_words[] = {83,         87,    0x253, 0x153, 0x453, 0x83, 0x0, 0x1F,
                                0x3C000253, 0x14000253, 0x7D3};
  const int32_t contrasts[] = {450, 600, 750, 900, 450, 0, -7, 1, 200, 2295, 2296, 5000, 70000, -70000};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const Record src = Page(c.w, c.h, c.bits, seed++);
    for (const int32_t flags : flag_words) {
      EdgeDetectSeries series;
      for (const int32_t contrast : contrasts) {
        const Output want = Direct(src, contrast, flags);
        const Output got = FromSeries(series, src, contrast, flags);
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.bits) +
                                 " flags " + std::to_string(flags) + " contrast " + std::to_string(contrast);
        ASSERT_EQ(got.result, want.result) << what;
        ASSERT_EQ(got.bytes, want.bytes) << what;
        ASSERT_EQ(got.black, want.black) << what;
        ASSERT_EQ(got.total, want.total) << what;
      }
    }
  }
}

TEST(EdgeDetectSeries, TakesTheSourceAgainAfterAReset) {
  Record src = Page(200, 120, 8, 7);
  EdgeDetectSeries series;
  ASSERT_EQ(FromSeries(series, src, 450, 83).bytes, Direct(src, 450, 83).bytes);
  // New pixels in the same record: kept values until Reset().
  src = Page(200, 120, 8, 8);
  series.Reset();
  EXPECT_EQ(FromSeries(series, src, 600, 83).bytes, Direct(src, 600, 83).bytes);
  // Another flag word or another source is taken afresh without a Reset().
  EXPECT_EQ(FromSeries(series, src, 600, 87).bytes, Direct(src, 600, 87).bytes);
  const Record other = Page(180, 110, 8, 9);
  EXPECT_EQ(FromSeries(series, other, 600, 87).bytes, Direct(other, 600, 87).bytes);
  // A refused source, then a good one.
  const Record small = Page(100, 100, 8, 10);
  EXPECT_EQ(FromSeries(series, small, 600, 87).result, Direct(small, 600, 87).result);
  EXPECT_EQ(FromSeries(series, other, 750, 87).bytes, Direct(other, 750, 87).bytes);
  // No record and no name: the target's failure, as a single call gives it.
  EXPECT_EQ(series.Run(other.rec(), nullptr, 450, 87, nullptr, Settings()),
            EdgeDetectBinarise(other.rec(), nullptr, 450, 87, nullptr, Settings()));
}

}  // namespace
}  // namespace vexa
