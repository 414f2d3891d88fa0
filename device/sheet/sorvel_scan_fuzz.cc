// The LT165M's side readers on device data: a BMP file image handed out by
// the card scanner's library goes through the page turn and the page save
// (crop, turn, copy into a record), and the library's code-line text
// through the clean-up. None may read or write outside the buffers, and the
// clean-up always leaves a terminated text of at most 99 characters.
//
// Input: a first byte chooses the operation (bit 0: the page save, else the
// page turn with sense bit 1; bit 2: the code-line clean-up of the rest as
// text), then the BMP file image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/params.h"
#include "device/sheet/sorvel_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa;
  if (size < 1) return 0;
  const uint8_t op = data[0];
  ++data;
  --size;
  if (op & 4) {
    char text[kZqnCodeLineRoom];
    const size_t n = size < sizeof text ? size : sizeof text - 1;
    std::memcpy(text, data, n);
    text[n] = '\0';
    const int32_t out = ZqnFixCodeLine(text, static_cast<int32_t>(n));
    if (out < 0 || out >= kZqnCodeLineRoom || text[out] != '\0') std::abort();
    return 0;
  }
  // The library's buffer: the image, then zeros to a bounded size.
  std::vector<uint8_t> bmp(data, data + size);
  bmp.resize(size + 4096, 0);
  if (op & 1) {
    funcQV810SetParam(6, 1);
    funcQV810SetParam(36, op & 8 ? 1 : 0);
    std::vector<uint8_t> record(8 + 4 * bmp.size() + 64);
    int32_t written = 0;
    SaveImage(nullptr, reinterpret_cast<ImageRecord*>(record.data()), &written, bmp.data(), bmp.size(), op & 2 ? 1 : 0,
              op & 16 ? 1 : 4);
    if (written < 0) std::abort();
  } else {
    TurnImage90(bmp.data(), (op >> 1) & 1, bmp.size());
  }
  return 0;
}
