// Test helpers of the image-quality tests: working images drawn by hand.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pipeline/iqa/iqa_image.h"

namespace vexa::iqatest {

// An IQAImage of width (a multiple of 8) x height, white, allocated as the
// loaders allocate, that releases itself.
class TestImage {
 public:
  TestImage(int32_t width, int32_t height, int32_t dpi = 200) {
    std::memset(&img_, 0, sizeof img_);
    img_.IQAWidth = width;
    img_.IQAHeight = height;
    img_.bytesPerRow = width / 8;
    img_.xResolution = img_.yResolution = dpi;
    img_.compressedSize = -1;
    const size_t n = static_cast<size_t>(img_.bytesPerRow) * height + kIQASpareBytes;
    img_.data = new uint8_t[n];
    std::memset(img_.data, 0, n);
  }
  ~TestImage() { IQAReleaseImage(&img_); }
  TestImage(const TestImage&) = delete;
  TestImage& operator=(const TestImage&) = delete;

  IQAImage* get() { return &img_; }
  const IQAImage& ref() const { return img_; }
  void Set(int32_t x, int32_t y, bool black = true) {
    uint8_t& b = img_.data[static_cast<size_t>(y) * img_.bytesPerRow + x / 8];
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    b = black ? (b | bit) : (b & ~bit);
  }
  bool Get(int32_t x, int32_t y) const { return IQAPixel(img_, x, y); }
  // Inclusive rectangle.
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool black = true) {
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) Set(x, y, black);
  }
  // A line from (x0, y0) to (x1, y1), one pixel per step of the longer
  // direction, rounded to the nearest pixel of the other.
  void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t dx = x1 - x0, dy = y1 - y0;
    const int32_t n = std::max(std::abs(dx), std::abs(dy));
    for (int32_t i = 0; i <= n; ++i) {
      const double f = n ? static_cast<double>(i) / n : 0.0;
      Set(x0 + static_cast<int32_t>(std::lround(dx * f)), y0 + static_cast<int32_t>(std::lround(dy * f)));
    }
  }
  std::vector<uint8_t> Rows() const {
    return std::vector<uint8_t>(img_.data, img_.data + static_cast<size_t>(img_.bytesPerRow) * img_.IQAHeight);
  }

 private:
  IQAImage img_;
};

}  // namespace vexa::iqatest
