// Fuzz target: a BMP (or anything else) held in memory through the readers
// of the image loader and the display: identification, the header probe and
// the 24-bit decoder, into a destination of bounded room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/bitmap/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexa::ImageIdentity id{};
  (void)vexa::IdentifyImageData(data, size, &id);
  int32_t w = 0, h = 0, bits = 0, needed = 0, res = 0;
  if (vexa::GetMemImageInfo(data, size, &w, &h, &bits, &needed, &res) != 0) return 0;
  // The room a caller gives: what the probe asked for, up to a bound.
  if (needed <= 0 || needed > (64 << 20)) return 0;
  std::vector<uint8_t> room(static_cast<size_t>(needed));
  (void)vexa::DecompressColorImage(data, size, reinterpret_cast<ImageRecord*>(room.data()), &needed, room.size());
  return 0;
}
