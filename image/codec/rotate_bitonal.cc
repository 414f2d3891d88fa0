#include "image/codec/rotate_bitonal.h"

#include <cstring>

#include "image/codec/bilevel_decoder.h"
#include "image/codec/bilevel_encoder.h"

namespace vexa {
namespace {

// Transposes an 8 x 8 bit block held as eight bytes, the first row in the
// most significant byte and the leftmost pixel in each byte's top bit:
// afterwards byte j holds column j, row k in bit 0x80 >> k.
inline uint64_t Transpose8x8(uint64_t x) {
  uint64_t t;
  t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
  x = x ^ t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
  x = x ^ t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
  x = x ^ t ^ (t << 28);
  return x;
}

// The block walk: byte column by byte column, blocks of 8 rows top down.
// Every source byte is read once and every destination byte written once.
template <bool kClockwise>
void Rotate(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  const size_t srcStride = static_cast<size_t>(width) / 8;
  const size_t dstStride = static_cast<size_t>(height) / 8;
  const int32_t blocks = height / 8;
  for (size_t bc = 0; bc < srcStride; ++bc) {
    for (int32_t blk = 0; blk < blocks; ++blk) {
      const uint8_t* s = src + static_cast<size_t>(blk) * 8 * srcStride + bc;
      uint64_t x = 0;
      // Clockwise, the block's top row ends in the rightmost pixel of the
      // destination byte: load the rows bottom first.
      for (int k = 0; k < 8; ++k)
        x = (x << 8) | s[(kClockwise ? 7 - k : k) * srcStride];
      x = Transpose8x8(x);
      for (int j = 0; j < 8; ++j) {
        const uint8_t v = static_cast<uint8_t>(x >> (56 - 8 * j));
        if (kClockwise)
          dst[(8 * bc + j) * dstStride + (dstStride - 1 - blk)] = v;
        else
          dst[(static_cast<size_t>(width) - 1 - 8 * bc - j) * dstStride + blk] = v;
      }
    }
  }
}

}  // namespace

void Rotate1BitCW(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height) {
  Rotate<true>(source, destination, width, height);
}

void Rotate1BitCCW(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height) {
  Rotate<false>(source, destination, width, height);
}

void Rotate1BitHalf(const uint8_t* source, uint8_t* destination, size_t length) {
  for (size_t i = 0; i < length; ++i) destination[length - 1 - i] = ReverseBits(source[i]);
}

int32_t RotateBitonal(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height,
                      int32_t turn) {
  if (width < 0 || width % 8 != 0) return 1;
  if (height < 0 || height % 8 != 0) return 2;
  const size_t bytes = static_cast<size_t>(width) / 8 * static_cast<size_t>(height);
  if (bytes > 65536) return 5;
  if (turn < 0 || turn > 3) return 3;
  switch (turn) {
    case 0: std::memmove(destination, source, bytes); break;
    case 1: Rotate1BitCW(source, destination, width, height); break;
    case 2: Rotate1BitHalf(source, destination, bytes); break;
    case 3: Rotate1BitCCW(source, destination, width, height); break;
  }
  return 0;
}

void BilevelRotateBandCW(const BilevelDecoder* d, const uint8_t* source, uint8_t* destination) {
  Rotate1BitCW(source, destination, static_cast<int32_t>(d->unrotatedOutputWidth),
               static_cast<int32_t>(d->bandRows));
}

void BilevelRotateBandCCW(const BilevelDecoder* d, const uint8_t* source, uint8_t* destination) {
  Rotate1BitCCW(source, destination, static_cast<int32_t>(d->unrotatedOutputWidth),
                static_cast<int32_t>(d->bandRows));
}

void BilevelRotateBand(const BilevelDecoder* d, const uint8_t* source, uint8_t* destination,
                       size_t length) {
  switch (d->rotation) {
    case 1: BilevelRotateBandCW(d, source, destination); break;
    case 2: Rotate1BitHalf(source, destination, length); break;
    case 3: BilevelRotateBandCCW(d, source, destination); break;
    default: break;
  }
}

}  // namespace vexa
