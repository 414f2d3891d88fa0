// The extent of a file image in memory, on any bytes.
#include <cstddef>
#include <cstdint>

#include "app/file_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t n = vexa::app::FileImageSize(data, size);
  if (n > static_cast<int64_t>(size)) __builtin_trap();
  return 0;
}
