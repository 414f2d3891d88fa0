// Fuzz target of the row decoder: any bytes, any mode, any width; rows are
// decoded one after the other, each against the previous one, from a window
// of exactly the input's size (so that AddressSanitizer sees any read past
// it).
//
// Input: mode selector, width (2 bytes), then the coded data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "image/codec/bilevel_encoder.h"
#include "image/codec/bilevel_row_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa;
  if (size < 3) return 0;
  static const int32_t kModes[] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 11};
  const int32_t mode = kModes[data[0] % 10];
  const int32_t width = 1 + ((data[1] << 8 | data[2]) % 5000);
  const size_t n = size - 3;
  auto* window = static_cast<uint8_t*>(std::malloc(n == 0 ? 1 : n));
  if (n > 0) std::memcpy(window, data + 3, n);
  int32_t* ref = BilevelAllocChangeList(width);
  int32_t* cur = BilevelAllocChangeList(width);
  BilevelBitReader r{window, static_cast<int32_t>(n), 0, 0, 0};
  for (int32_t row = 0; row < 256; ++row) {
    std::swap(ref, cur);
    const int32_t result = BilevelDecodeRow(mode, ref, cur, width, row, &r);
    // Every list ends at the width, strictly ascending below it.
    int32_t last = -1;
    for (int32_t i = 0; cur[i] < width; ++i) {
      if (cur[i] <= last || cur[i] < 0) std::abort();
      last = cur[i];
    }
    if (result != kBilevelRowOk || r.position > static_cast<int32_t>(n) + 64) break;
  }
  BilevelFreeChangeList(ref);
  BilevelFreeChangeList(cur);
  std::free(window);
  return 0;
}
