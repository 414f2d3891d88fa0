// Generated check fronts for the optical reader: rendered in gray, cut to
// the document's box and binarised as the pipeline's first try does, or at
// a plain threshold.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/binarise/binarise_edge.h"
#include "sim/docgen/document.h"

namespace vexa::ocrtest {

enum class Binarise { kEdgeDetect, kThreshold128 };

// The gray front cut to the document's inclusive box (an 8-bit record).
inline std::vector<uint8_t> CutToDocument(const docgen::Image& img, const docgen::Truth& t) {
  const auto* head = reinterpret_cast<const ImageRecord*>(img.bytes.data());
  const int w = t.docRight - t.docLeft + 1, h = t.docBottom - t.docTop + 1;
  std::vector<uint8_t> out(8 + static_cast<size_t>(w) * h);
  const int16_t f[4] = {static_cast<int16_t>(w), static_cast<int16_t>(h), 8, head->resolution};
  std::memcpy(out.data(), f, 8);
  const uint8_t* rows = img.bytes.data() + 8;
  for (int y = 0; y < h; ++y)
    std::memcpy(out.data() + 8 + static_cast<size_t>(y) * w, rows + static_cast<size_t>(t.docTop + y) * head->width + t.docLeft,
                static_cast<size_t>(w));
  return out;
}

// A 1-bit record of the cut gray front; empty on failure.
inline std::vector<uint8_t> BinariseFront(const std::vector<uint8_t>& gray, Binarise how) {
  const auto* g = reinterpret_cast<const ImageRecord*>(gray.data());
  const int w = g->width, h = g->height;
  if (how == Binarise::kThreshold128) {
    const int rb = (w + 7) / 8;
    std::vector<uint8_t> out(8 + static_cast<size_t>(rb) * h, 0);
    const int16_t f[4] = {static_cast<int16_t>(w), static_cast<int16_t>(h), 1, g->resolution};
    std::memcpy(out.data(), f, 8);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (gray[8 + static_cast<size_t>(y) * w + x] < 128)
          out[8 + static_cast<size_t>(y) * rb + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
    return out;
  }
  std::vector<uint8_t> out(8 + static_cast<size_t>((w + 7) / 8) * h + 64, 0);
  // A scanner capturing above 200 dpi has its Resolution setting at 4,
  // whose size limits (3072 x 1500) hold a business check at 300 dpi.
  BinariserSettings settings = BinariserSettings::Current();
  if (g->resolution > 200 && settings.resolution < 4) settings.resolution = 4;
  if (EdgeDetectBinarise(g, nullptr, 600, 83, reinterpret_cast<ImageRecord*>(out.data()), settings) != 0) return {};
  return out;
}

// A check with the given code line at dpi, its gray front cut and
// binarised.
inline std::vector<uint8_t> MakeFront(const std::string& code_line, int dpi, docgen::DocSize size, uint64_t seed,
                                      Binarise how, const docgen::Defects& defects = {}) {
  docgen::DocumentSpec docSpec;
  docSpec.codeLine = code_line;
  docSpec.dpi = dpi;
  docSpec.size = size;
  docSpec.depth = docgen::Depth::kGray8;
  docSpec.seed = seed;
  docSpec.defects = defects;
  docSpec.hasRear = false;
  docgen::Truth truth;
  const docgen::Image img = docgen::Render(docSpec, docgen::Side::kFront, &truth);
  return BinariseFront(CutToDocument(img, truth), how);
}

}  // namespace vexa::ocrtest
