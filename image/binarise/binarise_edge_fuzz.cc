// Fuzz target: the binarisers, the histograms, the reductions and the gray
// saturation on records of any small size, depth and content, with any
// flags and thresholds. Nothing may read or write outside the records.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/binarise/binarise_edge.h"
#include "image/binarise/binarise_threshold.h"
#include "image/binarise/histogram.h"
#include "image/binarise/reduce.h"
#include "vexa/bitonal.h"

namespace {

// Hands out the fuzz bytes front to back as big-endian numbers, so bytes 01 2C taken as two give
// 300. Once the input runs out it supplies zeros, so even an empty input yields a full set of
// parameters.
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

// Bytes in one unpadded row, rounded up to whole bytes: 5 pixels take 1 byte at 1 bit, 3 at 4 bits
// and 15 at 24 bits.
size_t RowBytes(int32_t w, int32_t bits) {
  switch (bits) {
    case 1: return (static_cast<size_t>(w) + 7) / 8;
    case 4: return (static_cast<size_t>(w) + 1) / 2;
    case 24: return 3 * static_cast<size_t>(w);
    default: return static_cast<size_t>(w);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  // Depths 1 and 16 are here to exercise the refusal paths, as the edge detector takes only 4, 8
  // and 24.
  static const int16_t kBits[] = {4, 8, 24, 1, 16};
  const int32_t bits = kBits[in.Take(1) % 5];
  const int32_t w = 1 + static_cast<int32_t>(in.Take(2) % 320);
  // Heights of 1 to 220 fall on both sides of the edge detector's 108-row minimum.
  const int32_t h = 1 + static_cast<int32_t>(in.Take(1) % 220);
  const int32_t flags = static_cast<int32_t>(in.Take(4));
  const int32_t contrast = static_cast<int32_t>(in.Take(2)) - 2000;
  const int32_t threshold = static_cast<int32_t>(in.Take(2) % 400) - 50;
  const int32_t red_filter = static_cast<int32_t>(in.Take(1) % 4);
  static const int16_t kDpi[] = {200, 240, 300, 600};
  const int32_t dpi = kDpi[in.Take(1) % 4];

  // The buffer holds the 8-byte head and exactly the pixel rows, so an overrun leaves the
  // allocation, where a memory checker can see it. Depth 16 is sized at one byte per pixel.
  const size_t rows = RowBytes(w, bits == 16 ? 8 : bits) * static_cast<size_t>(h);
  std::vector<uint8_t> src(8 + rows, 0);
  auto* rec = reinterpret_cast<ImageRecord*>(src.data());
  rec->width = static_cast<int16_t>(w);
  rec->height = static_cast<int16_t>(h);
  rec->bits = static_cast<int16_t>(bits);
  rec->resolution = static_cast<int16_t>(dpi);
  // The rest of the input is the pixels, repeated.
  for (size_t i = 0; i < rows && in.size > 0; ++i) src[8 + i] = in.data[i % in.size];

  vexa::BinariserSettings s;
  s.scanner_type = 610;
  s.resolution = 1;
  s.crop_threshold = threshold;
  s.red_filter = red_filter;
  std::vector<uint8_t> out(8 + RowBytes(w, 1) * static_cast<size_t>(h), 0);
  auto* orec = reinterpret_cast<ImageRecord*>(out.data());
  // With an output record given, the null name is not used and no TIFF is written.
  vexa::EdgeDetectBinarise(rec, nullptr, contrast, flags, orec, s);
  vexa::funcConvGrayArea(rec, nullptr, orec, flags, s);
  int32_t final_threshold = 0;
  vexa::ThresholdToBitonal(rec, threshold, orec, flags & 1, &final_threshold, s);

  int32_t bins[256] = {};
  vexa::funcGetHistogram(rec, static_cast<int32_t>(flags & 3), bins);
  // The rectangle may start outside the image, and its right edge may lie up to 20 left of its
  // left edge.
  const int32_t top = static_cast<int32_t>(in.Take(1)) - 30, left = static_cast<int32_t>(in.Take(2) % 400) - 40;
  vexa::funcMiniGetHistogram(rec, flags & 1, bins, top, left, top + static_cast<int32_t>(in.Take(1)),
                             left + static_cast<int32_t>(in.Take(2) % 400) - 20);
  std::vector<uint8_t> dst(src.size() + 64, 0);
  auto* drec = reinterpret_cast<ImageRecord*>(dst.data());
  vexa::funcImage200To120(rec, drec);
  vexa::funcImage300To240(rec, drec);
  vexa::funcImage300To200(rec, drec);
  vexa::funcImage300To100(rec, drec);
  vexa::funcImage300To120(rec, drec);
  vexa::funcImage200To100(rec, drec);
  // Runs last because it gets no separate output record: whatever it might write to rec cannot
  // alter the earlier calls' input.
  VEXAGraySaturate(rec, threshold, contrast, flags & 1, flags & 2);
  return 0;
}
