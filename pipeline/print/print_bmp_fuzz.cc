// The print service's BMP reader on any bytes: a file's bytes as
// funcQV610SetPrintBitmap reads them (at most 65,535). Every row the parse
// accepts is read whole, so that AddressSanitizer catches a row outside
// the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/bitmap/dib.h"
#include "pipeline/print/print_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) size = 65535;
  // A heap copy of exactly the bytes read, so that a read past them is seen.
  std::vector<uint8_t> bytes(data, data + size);
  vexa::PrintBmp bmp;
  if (vexa::ParsePrintBmp(bytes.data(), bytes.size(), &bmp) != 0) return 0;
  const uint64_t stride = vexa::DibStride(bmp.width, 1);
  volatile uint8_t sum = 0;
  for (int32_t r = 0; r < bmp.height; ++r)
    for (uint64_t k = 0; k < stride; ++k) sum = static_cast<uint8_t>(sum + bytes[bmp.pixels + r * stride + k]);
  return 0;
}
