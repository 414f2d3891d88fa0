// Fuzz target: a JPEG held in memory through the probe and the decoder, into
// a destination of bounded room; every failure must come back as a status.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/bitmap/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t w = 0, h = 0, bits = 0, needed = 0, res = 0;
  if (vexa::JpegReadInfo(data, size, &w, &h, &bits, &needed, &res) != 0) return 0;
  // A destination of 4 MB, as the display gives a memory JPEG.
  static std::vector<uint8_t> room(4 << 20);
  needed = 0;
  (void)vexa::JpegDecompressMemory(data, size, reinterpret_cast<ImageRecord*>(room.data()), &needed, room.size());
  return 0;
}
