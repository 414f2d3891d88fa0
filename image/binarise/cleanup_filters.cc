// Pixel tips, pinholes, lone pixels and one-pixel notches.
#include "image/binarise/cleanup_filters.h"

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
  // In the left-to-right order a black pixel's left neighbour is never one
  // this pass has cleared (a cleared pixel had a white right neighbour), and
  // the row above is final. So a pixel becomes white exactly when, in the
  // row as it stands, it is black with white left, right and up neighbours:
  // eight pixels at a time.
  const int32_t b0 = first_col >> 3, b1 = (end_col - 1) >> 3;
  for (int32_t k = first_row; k < end_row; ++k) {
    uint8_t* row = bitmap + static_cast<ptrdiff_t>(k) * row_bytes;
    const uint8_t* up = row - row_bytes;
    for (int32_t b = b0; b <= b1; ++b) {
      const uint32_t cur = row[b];
      if (cur == 0) continue;
      const uint32_t before = b > 0 ? row[b - 1] : 0;
      const uint32_t after = b + 1 < row_bytes ? row[b + 1] : 0;
      const uint32_t left = (cur >> 1) | ((before & 1u) << 7);   // each pixel's left neighbour
      const uint32_t right = ((cur << 1) & 0xFFu) | (after >> 7);  // and right neighbour
      uint32_t mask = 0xFF;  // the rectangle's columns in this byte
      if (b == b0) mask &= 0xFFu >> (first_col & 7);
      if (b == b1) mask &= (0xFF00u >> (((end_col - 1) & 7) + 1)) & 0xFFu;
      const uint32_t tips = cur & ~up[b] & ~left & ~right & mask;
      row[b] = static_cast<uint8_t>(cur & ~tips);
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
        // Nor can a byte that is black with black above, below and at both
        // ends: every rule that whitens a black pixel needs a white
        // neighbour.
        if ((b.byte(k, x) & b.byte(k - 1, x) & b.byte(k + 1, x)) == 0xFF && b.at(k, l - 1) && b.at(k, l + 8)) {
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
