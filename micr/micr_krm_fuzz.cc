// Fuzz target: arbitrary bytes as raw samples for the KRM decoder, set up
// with the kind, rate and mode the first bytes choose, then formatted in
// every mode.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "micr/micr_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 17)) return 0;
  static const int32_t kKinds[] = {1, 9, 2, 10, 3, 11, 0, 7};
  static const int32_t kRates[] = {50000, 63200, 70866, 74000, 76898, 104120, 20000, 40000};
  const int32_t kind = kKinds[data[0] & 7];
  const int32_t rate = kRates[(data[0] >> 3) & 7];
  const int32_t mode = data[1] & 3;
  const int32_t end_trim = static_cast<int8_t>(data[2]) * 10;
  const int32_t start_trim = static_cast<int8_t>(data[3]) * 40;
  std::vector<uint16_t> samples((size - 4 + 1) / 2, 0);
  std::memcpy(samples.data(), data + 4, size - 4);
  vexa::KRMDecoderSetup(kind, 2, 0, 1023, rate, data[0] >> 7, 0, 0);
  vexa::KRMDecode(samples.data(), static_cast<int32_t>(samples.size()), mode, end_trim, start_trim);
  for (int32_t m = -1; m <= 3; ++m) {
    char line[vexa::kKrmLineSize];
    const int32_t len = vexa::KRMGetCodeLine(m, '@', line);
    if (len < 0 || len >= vexa::kKrmLineSize || std::strlen(line) != static_cast<size_t>(len)) __builtin_trap();
  }
  return 0;
}
