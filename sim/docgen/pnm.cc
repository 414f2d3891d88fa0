#include "sim/docgen/pnm.h"

#include <cstdio>
#include <memory>

namespace vexa::docgen {

std::vector<uint8_t> EncodePnm(const Image& image) {
  int bits = image.bits();
  if (image.empty() || (bits != 4 && bits != 8 && bits != 24)) return {};
  int w = image.width(), h = image.height();
  std::string header = (bits == 24 ? "P6\n" : "P5\n") + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = image.rows() + image.stride() * static_cast<size_t>(y);
    if (bits == 24) {
      out.insert(out.end(), row, row + 3 * static_cast<size_t>(w));
    } else {
      for (int x = 0; x < w; ++x) out.push_back(static_cast<uint8_t>(image.Gray(x, y)));
    }
  }
  return out;
}

bool WritePnm(const Image& image, const std::string& path) {
  std::vector<uint8_t> bytes = EncodePnm(image);
  if (bytes.empty()) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The data reaches the file only at the close: a failed close is a failed write.
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

}  // namespace vexa::docgen
