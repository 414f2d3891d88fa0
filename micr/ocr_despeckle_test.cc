// The word-wise despeckle against the pixel-by-pixel form it replaces.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "micr/micr_state.h"
#include "micr/ocr_image.h"
#include "micr/ocr_test_util.h"

namespace vexa {
namespace {

// The despeckle one pixel at a time, as the steps say it.
void DirectDespeckle(OcrWorkImage& w, int32_t top, int32_t bottom) {
  for (int32_t y = top + 2; y <= bottom - 3 && y < w.height; ++y) {
    for (int32_t x = 1; x <= w.width - 2; ++x) {
      if (!OcrPixel(w, x, y) || OcrPixel(w, x, y - 1)) continue;
      const bool alone_across = !OcrPixel(w, x - 1, y) && !OcrPixel(w, x + 1, y);
      const bool alone_down = !OcrPixel(w, x, y + 1) && !OcrPixel(w, x, y - 2) && !OcrPixel(w, x, y + 2);
      if (alone_across || alone_down)
        w.pixels[static_cast<size_t>(y) * w.bytes_per_row + (x >> 3)] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    }
  }
}

TEST(OcrDespeckle, MatchesThePixelByPixelForm) {
  std::lock_guard<std::mutex> hold(GetMicrState().ocr_lock);
  struct Case {
    int w, h, band_start, band_end, black_percent;
  };
  // Widths around the byte and word edges (the pad bits of the last byte
  // are set and must stay as they are), bands at the top, the bottom and
  // the whole image, sparse and dense pages.
  const Case cases[] = {{1, 40, 0, 0, 50},     {2, 40, 0, 0, 50},     {3, 40, 0, 0, 50},   {7, 40, 0, 0, 50},
                        {8, 40, 0, 0, 50},     {9, 40, 0, 0, 50},     {63, 60, 0, 0, 30},  {64, 60, 0, 0, 30},
                        {65, 60, 0, 0, 30},    {66, 60, 0, 0, 70},    {127, 60, 0, 0, 50}, {129, 80, 0, 0, 10},
                        {1200, 120, 0, 0, 20}, {1203, 120, 0, 0, 50}, {300, 200, 0, 50, 40}, {300, 200, 150, 0, 40},
                        {300, 200, 10, 190, 40}};
  std::mt19937 rng(36);
  for (const Case& c : cases) {
    for (int round = 0; round < 4; ++round) {
      const std::vector<uint8_t> rec = ocrtest::ToRecord(ocrtest::Bitmap(c.w, c.h), 200);
      ASSERT_EQ(LoadOCRWorkImage(reinterpret_cast<const ImageRecord*>(rec.data())), 0);
      SetOCRMICRBandLimits(c.band_start, c.band_end);
      OcrWorkImage& w = GetMicrState().ocr_image;
      const size_t bytes = static_cast<size_t>(w.bytes_per_row) * static_cast<size_t>(w.height);
      // Noise, or runs of one colour so that long chains of pixels each
      // waiting on its left neighbour occur.
      std::uniform_int_distribution<int> percent(0, 99), run(1, 40);
      bool black = false;
      int left = 0;
      for (size_t i = 0; i < bytes * 8; ++i) {
        if (left-- <= 0) {
          black = percent(rng) < c.black_percent;
          left = round % 2 ? run(rng) : 0;
        }
        uint8_t& b = w.pixels[i / 8];
        const uint8_t bit = static_cast<uint8_t>(0x80u >> (i % 8));
        b = static_cast<uint8_t>(black ? (b | bit) : (b & ~bit));
      }
      std::vector<uint8_t> want(w.pixels.get(), w.pixels.get() + bytes);
      {
        OcrWorkImage copy;
        copy.width = w.width;
        copy.height = w.height;
        copy.bytes_per_row = w.bytes_per_row;
        copy.y_resolution = w.y_resolution;
        copy.pixels.reset(new uint8_t[bytes]);
        std::memcpy(copy.pixels.get(), want.data(), bytes);
        int32_t top = 0, bottom = 0;
        OcrBandRows(w.height, w.y_resolution, c.band_start, c.band_end, &top, &bottom);
        DirectDespeckle(copy, top, bottom);
        std::memcpy(want.data(), copy.pixels.get(), bytes);
      }
      EXPECT_EQ(DespeckleOCRBand(), 0);
      const std::vector<uint8_t> got(w.pixels.get(), w.pixels.get() + bytes);
      EXPECT_EQ(got, want) << c.w << "x" << c.h << " band " << c.band_start << "," << c.band_end << " round "
                           << round;
      FreeOCRWorkImage();
    }
  }
  SetOCRMICRBandLimits(0, 0);
}

}  // namespace
}  // namespace vexa
