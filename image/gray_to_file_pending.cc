#include "image/gray_to_file_pending.h"

#include <cstring>

namespace vexa {

int32_t ConvColorToGray(const ImageRecord* source, ImageRecord* destination, int32_t bits, int32_t) {
  if (!source || !destination || source->bits != 24 || bits != 8) return -102;
  destination->width = source->width;
  destination->height = source->height;
  destination->bits = 8;
  destination->resolution = source->resolution;
  const uint8_t* in = ImageRecordRowsConst(source);
  uint8_t* out = ImageRecordRows(destination);
  size_t n = static_cast<size_t>(source->width) * source->height;
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>((19595u * in[3 * i] + 38470u * in[3 * i + 1] + 7471u * in[3 * i + 2] + 32768u) >> 16);
  return 1;
}

int32_t CompressBitonalToMemory(const char*, ImageRecord*) { return -605; }
int32_t funcCompressImageBitonal(int, int32_t, ImageRecord*) { return -605; }

}  // namespace vexa
