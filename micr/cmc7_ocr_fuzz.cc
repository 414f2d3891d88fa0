// Fuzz target: the CMC7 reader on image records of any small size, depth,
// resolution and content, with any black level, and the merge on any
// texts. Nothing may read or write outside the record or the buffers, and
// the outputs stay within their 80 bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/params.h"
#include "micr/cmc7_ocr.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  uint32_t Take(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v = (v << 8) | (size > 0 ? *data : 0);
      if (size > 0) ++data, --size;
    }
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  static const int16_t kBits[] = {8, 8, 8, 1, 4, 24};
  const int16_t bits = kBits[in.Take(1) % 6];
  static const int16_t kDpi[] = {300, 600, 300, 200};
  const int16_t dpi = kDpi[in.Take(1) % 4];
  // Sizes around the reader's limits (150 and 300 rows and columns), and
  // now and then an unusable one.
  int32_t w = static_cast<int32_t>(in.Take(2) % 700), h = static_cast<int32_t>(in.Take(2) % 420);
  const uint32_t odd = in.Take(1);
  if (odd == 0xFF) w = -w;
  if (odd == 0xFE) h = -h;
  const int32_t level = static_cast<int32_t>(in.Take(1));
  vexa::funcQV810SetParam(216, level);

  const size_t row_bytes = w <= 0 ? 0 : bits == 24 ? 3 * static_cast<size_t>(w) : static_cast<size_t>(w);
  const size_t pixels = h <= 0 ? 0 : row_bytes * static_cast<size_t>(h);
  std::vector<uint8_t> rec(8 + pixels, 255);
  const int16_t head[4] = {static_cast<int16_t>(w), static_cast<int16_t>(h), bits, dpi};
  std::memcpy(rec.data(), head, 8);
  // The rest of the input is one row, repeated down the page, with its
  // bytes shifted a little from row to row.
  if (in.size > 0)
    for (size_t i = 0; i < pixels; ++i) {
      const size_t row = row_bytes ? i / row_bytes : 0;
      rec[8 + i] = in.data[(i + row / 7) % in.size];
    }

  char text[80], conf[80];
  vexa::Cmc7OcrRead(reinterpret_cast<const ImageRecord*>(rec.data()), text, conf);
  if (std::memchr(text, 0, 80) == nullptr || std::memchr(conf, 0, 80) == nullptr) __builtin_trap();
  if (std::strlen(text) != std::strlen(conf)) __builtin_trap();

  // The merge on texts cut from the input.
  const std::string all(reinterpret_cast<const char*>(data), size);
  const size_t a = all.size() / 3;
  const std::string m = all.substr(0, a).c_str(), o = all.substr(a, a).c_str(), c = all.substr(2 * a).c_str();
  std::vector<char> out(m.size() + 1, 'x');
  vexa::MergeMagneticWithOptical(m.c_str(), o.c_str(), c.c_str(), out.data());
  vexa::MergeMagneticWithOptical(text, text, conf, out.size() > 79 ? out.data() : nullptr);
  vexa::funcQV810SetParam(216, 96);
  return 0;
}
