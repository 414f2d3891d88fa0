// Fuzz target: the white-zone binarisation on records made from the input.
// Bytes 0-1: gray width and height (1 to 256 each), 2-3: bitonal width and
// height, 4-7: the zone in tenths of an inch (signed), 8: contrast, 9:
// options, 10: resolution code; the rest fills the gray pixels (repeated).
// Nothing outside the two records is touched and the gray front is only
// read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pipeline/white_zone.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::vector<uint8_t> Record(int w, int h, int bits, size_t row_bytes) {
  std::vector<uint8_t> r(8 + row_bytes * static_cast<size_t>(h));
  auto* rec = reinterpret_cast<ImageRecord*>(r.data());
  rec->width = static_cast<int16_t>(w);
  rec->height = static_cast<int16_t>(h);
  rec->bits = static_cast<int16_t>(bits);
  rec->resolution = 200;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  const int gw = data[0] + 1, gh = data[1] + 1, bw = data[2] + 1, bh = data[3] + 1;
  const auto tenth = [&](int i) { return static_cast<int32_t>(static_cast<int8_t>(data[4 + i])); };
  std::vector<uint8_t> gray = Record(gw, gh, 8, static_cast<size_t>(gw));
  for (size_t i = 8, k = 11; i < gray.size(); ++i, k = k + 1 < size ? k + 1 : 11) gray[i] = data[k];
  std::vector<uint8_t> bitonal = Record(bw, bh, 1, static_cast<size_t>((bw + 7) / 8));
  const std::vector<uint8_t> gray_before = gray;
  const int32_t code = data[10] % 2 ? 1 : 4;
  const int32_t r = vexa::WhiteZoneAt(reinterpret_cast<const ImageRecord*>(gray.data()),
                                      reinterpret_cast<ImageRecord*>(bitonal.data()), tenth(0), tenth(1), tenth(2),
                                      tenth(3), data[8] % 21, data[9] & 1, code);
  Check(r == 0);
  Check(gray == gray_before);
  return 0;
}
