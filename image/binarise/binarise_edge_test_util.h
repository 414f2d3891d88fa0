// Small records made by the tests of the histograms, reductions and
// binarisers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vexa/types.h"

namespace vexa::testing {

// An ImageRecord in a buffer of its own, with room for rows of the given
// size (plus slack) and pixel helpers.
class Record {
 public:
  Record(int32_t width, int32_t height, int32_t bits, int32_t dpi = 200, uint8_t fill = 0,
         size_t extra = 64)
      : data_(8 + RowBytes(width, bits) * static_cast<size_t>(height > 0 ? height : 0) + extra, fill) {
    rec()->width = static_cast<int16_t>(width);
    rec()->height = static_cast<int16_t>(height);
    rec()->bits = static_cast<int16_t>(bits);
    rec()->resolution = static_cast<int16_t>(dpi);
  }
  static size_t RowBytes(int32_t w, int32_t bits) {
    if (w < 0) return 0;
    switch (bits) {
      case 1: return (static_cast<size_t>(w) + 7) / 8;
      case 4: return (static_cast<size_t>(w) + 1) / 2;
      case 24: return 3 * static_cast<size_t>(w);
      default: return static_cast<size_t>(w);
    }
  }
  ImageRecord* rec() { return reinterpret_cast<ImageRecord*>(data_.data()); }
  const ImageRecord* rec() const { return reinterpret_cast<const ImageRecord*>(data_.data()); }
  uint8_t* rows() { return data_.data() + 8; }
  size_t bpr() const { return RowBytes(rec()->width, rec()->bits); }
  uint8_t* row(int32_t y) { return rows() + bpr() * static_cast<size_t>(y); }

  // 8-bit pixels.
  uint8_t& at(int32_t y, int32_t x) { return row(y)[x]; }
  void Fill8(uint8_t v) { std::memset(rows(), v, bpr() * static_cast<size_t>(rec()->height)); }
  void Rect8(int32_t top, int32_t left, int32_t bottom, int32_t right, uint8_t v) {
    for (int32_t y = top; y < bottom; ++y)
      for (int32_t x = left; x < right; ++x) at(y, x) = v;
  }
  // 4-bit pixels.
  void Set4(int32_t y, int32_t x, uint8_t v) {
    uint8_t& b = row(y)[x / 2];
    b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | v) : static_cast<uint8_t>((b & 0x0F) | (v << 4));
  }
  uint8_t Get4(int32_t y, int32_t x) {
    const uint8_t b = row(y)[x / 2];
    return (x & 1) ? (b & 0x0F) : (b >> 4);
  }
  // 1-bit pixels.
  bool Bit(int32_t y, int32_t x) { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }

  std::vector<uint8_t>& bytes() { return data_; }

 private:
  std::vector<uint8_t> data_;
};

// A 1-bit record's pixels as text, '#' black and '.' white, one line a row.
inline std::string BitText(Record& r, int32_t top, int32_t left, int32_t bottom, int32_t right) {
  std::string s;
  for (int32_t y = top; y < bottom; ++y) {
    for (int32_t x = left; x < right; ++x) s += r.Bit(y, x) ? '#' : '.';
    s += '\n';
  }
  return s;
}

}  // namespace vexa::testing
