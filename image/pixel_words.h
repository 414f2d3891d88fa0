// Bilevel rows a word at a time: up to eight bytes of a 1-bit row as one
// 64-bit word with pixel x of the word in bit x, for filters that look at a
// pixel's neighbours with shifts. Rows store the leftmost pixel of a byte in
// its high bit; the word holds the first byte in its low eight bits, each
// byte's bits reversed. Inline: the filters call these in their inner loops.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace vexa {

// Each byte of a word with its bits in reverse order.
inline uint64_t ReverseBitsInBytes(uint64_t v) {
  v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
  v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
  return ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
}

// n (1 to 8) bytes of a row from p as a word, pixel x of the word in bit x;
// the bits past n bytes are 0.
inline uint64_t LoadPixels(const uint8_t* p, int64_t n) {
  uint64_t v = 0;
  if (n == 8 && std::endian::native == std::endian::little) {
    std::memcpy(&v, p, 8);
  } else {
    for (int64_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  }
  return ReverseBitsInBytes(v);
}

// The first n (1 to 8) bytes of the word v back into a row at p; nothing
// past them is written.
inline void StorePixels(uint8_t* p, int64_t n, uint64_t v) {
  v = ReverseBitsInBytes(v);
  if (n == 8 && std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 8);
    return;
  }
  for (int64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace vexa
