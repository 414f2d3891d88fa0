// Fuzz target of the band decoder: a memory source of exactly the input's
// size (its strip size bounds the reads), any coding mode, page and view.
//
// Input: mode, width (2), height (2), output width (2), output height (2),
// horizontal and vertical scale selectors, rotation and options, origin
// selectors (2), then the coded data.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/codec/bilevel_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa;
  if (size < 14) return 0;
  static const int32_t kModes[] = {0, 1, 2, 3, 4, 5, 7, 10, 11, 12};
  static const uint32_t kScales[] = {1, 16, 128, 700, 1024, 2047, 2048, 2049, 3000, 8192, 1048575, 0};
  auto u16 = [&](size_t i) { return static_cast<uint32_t>(data[i] << 8 | data[i + 1]); };
  BilevelDecoder d{};
  d.fileHandle = -1;
  d.mode = kModes[data[0] % 10];
  d.width = u16(1) % 3000;
  d.height = u16(3) % 1500;
  d.outputWidth = u16(5) % 1600;
  d.outputHeight = u16(7) % 1600;
  d.xScale = kScales[data[9] % 12];
  d.yScale = kScales[data[10] % 12];
  d.rotation = data[11] & 3;
  d.options = (data[11] >> 2) & 3;
  d.bitReversal = (data[11] >> 4) & 1;
  if (data[11] & 0x20) d.flags |= kBilevelFlagKeepView;
  if (data[11] & 0x40) {
    d.flags |= kBilevelFlagChunkSize;
    d.chunkSize = 512 << (data[12] & 7);
  }
  d.originX = d.width ? (data[12] * d.width / 256) : 0;
  d.originY = d.height ? (data[13] * d.height / 256) : 0;
  const size_t n = size - 14;
  auto* source = static_cast<uint8_t*>(std::malloc(n == 0 ? 1 : n));
  if (n > 0) std::memcpy(source, data + 14, n);
  d.source = reinterpret_cast<uintptr_t>(source);
  d.compressedSize = static_cast<uint32_t>(n == 0 ? 1 : n);
  d.flags |= kBilevelFlagStart;
  for (int guard = 0; guard < 100000; ++guard) {
    const int32_t r = BilevelDecodeBand(&d);
    if (r != kBilevelBandReady) break;
    BilevelBand band{};
    BilevelBandPlacement(&d, &band);
  }
  BilevelDecodeFree(&d);
  std::free(source);
  return 0;
}
