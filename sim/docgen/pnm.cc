/*
 * Turns a rendered image into a binary PGM or PPM in memory, which WritePnm then puts in a file.
 */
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
    // Rows start stride() bytes apart, which need not equal the bytes of their pixels, so each row
    // is located and copied on its own.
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
  // Checked before fopen, so that an unsupported image neither creates nor truncates the file.
  if (bytes.empty()) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) return false;
  return std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
}

}  // namespace vexa::docgen
