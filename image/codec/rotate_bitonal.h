// Quarter and half turns of packed 1-bit images without unpacking them.
// Images are rows of exactly width / 8 bytes (leftmost pixel in the most
// significant bit), top row first; width and height are multiples of 8. A
// turn of a W x H image gives an H x W image in a separate destination of
// the same byte size. Pixel (row r, column c) goes to:
//   clockwise:          row c, column H - 1 - r
//   counter-clockwise:  row W - 1 - c, column r
//   half turn:          row H - 1 - r, column W - 1 - c
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa {

struct BilevelDecoder;

// Checks and turns: 0 done; 1 width not a multiple of 8; 2 height not a
// multiple of 8; 5 image larger than 65536 bytes; 3 turn above 3. Turn 0
// copies, 1 clockwise, 2 half, 3 counter-clockwise.
int32_t RotateBitonal(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height,
                      int32_t turn);
// Unchecked turns; the caller guarantees the sizes.
void Rotate1BitCW(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height);
void Rotate1BitCCW(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height);
void Rotate1BitHalf(const uint8_t* source, uint8_t* destination, size_t length);
// Turns a band by the decoder's rotation: its width is the record's
// unrotatedOutputWidth, its height bandRows; a half turn goes over length
// bytes. Reads no other field; rotation 0 writes nothing.
void BilevelRotateBand(const BilevelDecoder* decoder, const uint8_t* source, uint8_t* destination,
                       size_t length);
void BilevelRotateBandCW(const BilevelDecoder* decoder, const uint8_t* source, uint8_t* destination);
void BilevelRotateBandCCW(const BilevelDecoder* decoder, const uint8_t* source, uint8_t* destination);

}  // namespace vexa
