// Pixel tips, pinholes, lone pixels and one-pixel notches.
#include "image/cleanup_filters.h"

#include <cstddef>

namespace vexa {
namespace {

// Pixel access on one bitmap; rows may be addressed one or two beyond the
// rectangle, as the callers guarantee.
struct Bits {
  uint8_t* base;
  ptrdiff_t stride;
  bool at(int32_t k, int32_t l) const {
    return (base[k * stride + (l >> 3)] >> (7 - (l & 7))) & 1;
  }
  void set(int32_t k, int32_t l) { base[k * stride + (l >> 3)] |= static_cast<uint8_t>(0x80 >> (l & 7)); }
  void clear(int32_t k, int32_t l) { base[k * stride + (l >> 3)] &= static_cast<uint8_t>(~(0x80 >> (l & 7))); }
  uint8_t byte(int32_t k, int32_t b) const { return base[k * stride + b]; }
};

}  // namespace

void funcClearPixelTips(uint8_t* bitmap, int32_t row_bytes, int32_t first_row, int32_t end_row,
                        int32_t first_col, int32_t end_col) {
  if (bitmap == nullptr || first_row >= end_row || first_col >= end_col) return;
  Bits b{bitmap, row_bytes};
  for (int32_t k = first_row; k < end_row; ++k) {
    for (int32_t l = first_col; l < end_col; ++l) {
      // Only black pixels change; skip white bytes whole.
      if ((l & 7) == 0 && l + 8 <= end_col && b.byte(k, l >> 3) == 0) {
        l += 7;
        continue;
      }
      if (b.at(k, l) && !b.at(k - 1, l) && !b.at(k, l - 1) && !b.at(k, l + 1)) b.clear(k, l);
    }
  }
}

void funcSmoothBitonal(uint8_t* bitmap, int32_t row_bytes, int32_t first_row, int32_t end_row,
                       int32_t first_col, int32_t end_col) {
  if (bitmap == nullptr || first_row >= end_row || first_col >= end_col) return;
  Bits b{bitmap, row_bytes};
  for (int32_t k = first_row; k < end_row; ++k) {
    for (int32_t l = first_col; l < end_col; ++l) {
      // A byte that is white in this row and in the rows above and below
      // cannot change: no pixel in it is black, and none has more than two
      // black 4-neighbours.
      if ((l & 7) == 0 && l + 8 <= end_col) {
        const int32_t x = l >> 3;
        if ((b.byte(k, x) | b.byte(k - 1, x) | b.byte(k + 1, x)) == 0) {
          l += 7;
          continue;
        }
      }
      const bool up = b.at(k - 1, l), down = b.at(k + 1, l);
      const bool left = b.at(k, l - 1), right = b.at(k, l + 1);
      bool black = b.at(k, l);
      const int n = up + down + left + right;
      if (!black && n >= 3) {
        b.set(k, l);
        black = true;
      }
      if (black && n == 0) {
        b.clear(k, l);
        continue;
      }
      if (!black) continue;
      // Notches: a solid 2 x 3 block on one side, white on the other three.
      const bool block_left = b.at(k - 1, l - 1) && b.at(k, l - 1) && b.at(k + 1, l - 1) &&
                              b.at(k - 1, l - 2) && b.at(k, l - 2) && b.at(k + 1, l - 2);
      const bool open_right = !up && !down && !b.at(k - 1, l + 1) && !right && !b.at(k + 1, l + 1);
      const bool block_right = b.at(k - 1, l + 1) && right && b.at(k + 1, l + 1) &&
                               b.at(k - 1, l + 2) && b.at(k, l + 2) && b.at(k + 1, l + 2);
      const bool open_left = !up && !down && !b.at(k - 1, l - 1) && !left && !b.at(k + 1, l - 1);
      const bool block_below = b.at(k + 1, l - 1) && down && b.at(k + 1, l + 1) &&
                               b.at(k + 2, l - 1) && b.at(k + 2, l) && b.at(k + 2, l + 1);
      const bool open_above = !left && !right && !b.at(k - 1, l - 1) && !up && !b.at(k - 1, l + 1);
      const bool block_above = b.at(k - 1, l - 1) && up && b.at(k - 1, l + 1) &&
                               b.at(k - 2, l - 1) && b.at(k - 2, l) && b.at(k - 2, l + 1);
      const bool open_below = !left && !right && !b.at(k + 1, l - 1) && !down && !b.at(k + 1, l + 1);
      if ((block_left && open_right) || (block_right && open_left) || (block_below && open_above) ||
          (block_above && open_below))
        b.clear(k, l);
    }
  }
}

}  // namespace vexa
