// Feeds arbitrary bytes to the quality entry points that read outside data:
// as an image file to the gray entry (JPEG or BMP, contrast and the bitonal
// tests) and to the size comparison, and as a captured device bitmap to the
// double-feed check. Each answers with one of its status codes.
//
// Input: byte 0 bit 0 chooses the file entries (set) or the bitmap entry;
// the rest is the file or the bitmap. The double-feed check trusts the
// bitmap's header to describe the caller's block, so a bitmap runs only
// when its header fits the bytes given.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/params.h"
#include "image/bitmap/dib.h"
#include "vexa/iqa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa;
  SetLogLevel(0);
  if (size < 1) return 0;
  funcQV810SetParam(118, 96);
  const std::vector<uint8_t> body(data + 1, data + size);
  if (data[0] & 1) {
    static const std::string path = "/tmp/iqa_entry_fuzz_" + std::to_string(getpid()) + ".img";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (!body.empty()) std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    int32_t slots[32] = {};
    const int32_t r = IQAStatusGray(path.c_str(), nullptr, 0x400000 | 0x2000000 | 0x80 | 0x40 | 0x4, 1200, 0, 60,
                                    nullptr, nullptr, nullptr, 100, 200, 21, 8, slots);
    if (r < -106 || (r < 0 && r != -1 && r != -103 && r != -106)) std::abort();
    const int32_t c = CompareFrontRearSize(nullptr, path.c_str(), nullptr, path.c_str(), 2);
    if (c != 0 && c != -552) std::abort();
    return 0;
  }
  DibGeometry g{};
  if (!DibReadGeometry(body.data(), body.size(), &g)) return 0;
  if (static_cast<uint64_t>(g.width) * g.height > (8u << 20)) return 0;  // keep a fuzzing run's memory small
  std::vector<uint8_t> dib(body);
  const int32_t r = IQAStatusCombTopEdge(dib.data(), "");
  if (r != 0 && r != 1 && r != -103) std::abort();
  if (dib != body) std::abort();  // the capture is only read
  return 0;
}
