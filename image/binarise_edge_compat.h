// Temporary: stands in for the image record operations until they are merged.
#pragma once
#if __has_include("image/image_record.h")
#include "image/image_record.h"
#else
#include <cstddef>
#include <cstdint>
#include "vexa/types.h"
namespace vexa {
// Rows are packed without padding and partial bytes round up: 9 pixels of 1 bit take (9 + 7) / 8 =
// 2 bytes.
inline size_t ImageRowBytes(int32_t width, int32_t bits) {
  if (width < 0) return 0;
  switch (bits) {
    case 1: return (static_cast<size_t>(width) + 7) / 8;
    case 4: return (static_cast<size_t>(width) + 1) / 2;
    case 8: return static_cast<size_t>(width);
    case 24: return 3 * static_cast<size_t>(width);
    default: return 0;
  }
}
inline int32_t ConvColorToGray(const ImageRecord* s, ImageRecord* d, int32_t, int32_t) {
  *d = *s;
  // The copied header still carries the source's depth, so it is corrected before the rows are
  // located.
  d->bits = 8;
  const uint8_t* in = ImageRecordRowsConst(s);
  uint8_t* out = ImageRecordRows(d);
  const size_t n = static_cast<size_t>(s->width) * static_cast<size_t>(s->height);
  // The weights add up to 65536, so white stays 255; adding 32768 rounds to nearest.
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>((19595u * in[3 * i] + 38470u * in[3 * i + 1] + 7471u * in[3 * i + 2] + 32768u) >> 16);
  return 1;
}
}  // namespace vexa
#endif
