// Fuzz target: arbitrary bytes as a saved waveform file for AnalyzeMicrFile,
// with the model code the first byte chooses; the log goes to the current
// folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "vexa/micr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 17)) return 0;
  static const int32_t kModels[] = {3600, 840, 15, 640, 630, 910, 0, -1};
  const int32_t model = kModels[data[0] & 7];
  static const std::string name = "/tmp/micr_analyze_fuzz_" + std::to_string(::getpid()) + ".mic";
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  const int32_t r = AnalyzeMicrFile(name.c_str(), model);
  if (r != 0 && r != -1) __builtin_trap();
  if ((size - 1 < 300) != (r == -1)) __builtin_trap();
  std::remove(name.c_str());
  return 0;
}
