// Feeds arbitrary bytes as a device bitmap of exactly that many bytes (the
// block size the caller knows) to the two conversions of the back ends:
// DIBToImageRecord (copy or threshold, into a destination of exactly the
// size it asks for) and VW_CompressDIB (G4 TIFF, BMP or JPEG into a file of
// the current folder), with the code-line check on or off. A TIFF that is
// written is read back with libtiff, and its size must be the bitmap's.
//
// Input: byte 0 chooses (bits 0-1) the output, TIFF, BMP, JPEG or none,
// (bit 2) threshold or copy, (bit 3) the code-line check, (bit 4) 100 dpi
// instead of 200; byte 1 the threshold; the rest is the bitmap.
#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/params.h"
#include "image/bitmap/dib.h"
#include "image/dib_convert/dib_convert.h"
#include "image/image_record.h"

namespace {

using namespace vexa;

bool Setup() {
  SetLogLevel(0);
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  // The code-line check: "OCR MICR Verify" on, E13B, no double feed, a
  // model that has the check.
  return funcQV810SetParam(116, 1) >= 0 && funcQV810SetParam(2, 1) >= 0 && funcQV810SetParam(245, 0) >= 0 &&
         funcQV810SetParam(167, 610) >= 0;
}

// The TIFF written for the bitmap: one page of its size.
void CheckTiff(const char* name, const DibGeometry& g) {
  TIFF* t = TIFFOpen(name, "r");
  if (!t) std::abort();
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  if (w != static_cast<uint32_t>(g.width) || h != static_cast<uint32_t>(g.height)) std::abort();
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(t)) + 1);
  for (uint32_t y = 0; y < h; ++y)
    if (TIFFReadScanline(t, row.data(), y, 0) < 0) std::abort();  // the G4 data decodes
  TIFFClose(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready) std::abort();
  if (size < 2 || size > 2 + (256 << 10)) return 0;
  const int32_t output = data[0] & 3;
  const bool bitonal = (data[0] & 4) != 0;
  const bool check = (data[0] & 8) != 0;
  const int32_t resolution = (data[0] & 16) ? 100 : 200;
  const int32_t threshold = data[1];
  const size_t bytes = size - 2;
  // The block exactly as long as the bitmap, so that any read past it shows.
  std::vector<uint8_t> block(data + 2, data + size);
  char code_line[256] = "<021000021< 123456789; 1001";
  char* line = check ? code_line : nullptr;

  DibGeometry g{};
  const bool fits = DibReadGeometry(block.data(), bytes, &g);
  if (fits) {
    if (g.header_size + uint64_t{g.table_size} + g.pixel_bytes > bytes) std::abort();
    if (g.stride != DibStride(g.width, g.bits) || g.pixel_bytes != g.stride * g.height) std::abort();
  }

  // DIBToImageRecord into a destination of the size it needs.
  {
    std::vector<uint8_t> copy = block;
    size_t need = sizeof(ImageRecord);
    int32_t want = -104;
    if (fits) {
      if (bitonal) {
        const bool thresholded = g.bits == 8 || g.bits == 4;
        need += thresholded ? size_t{static_cast<uint32_t>(g.height)} * ((g.width + 7) / 8) : 0;
        want = static_cast<int32_t>(need);
      } else if (const size_t row = ImageRowBytes(g.width, g.bits); row != 0) {
        need += size_t{static_cast<uint32_t>(g.height)} * row;
        want = static_cast<int32_t>(need);
      }
    }
    std::vector<uint8_t> destination(need);
    const int32_t r = DIBToImageRecord(copy.empty() ? nullptr : copy.data(),
                                       reinterpret_cast<ImageRecord*>(destination.data()), bitonal ? 1 : 0, 0, 0,
                                       threshold, resolution, line, bytes);
    if (r != want) std::abort();
    if (std::strlen(code_line) >= sizeof code_line) std::abort();
  }

  // VW_CompressDIB into a file of the current folder.
  if (output != 3 && bytes > 0) {
    static const char* const kNames[3] = {"dib_convert_fuzz.tif", "dib_convert_fuzz.bmp", "dib_convert_fuzz.jpg"};
    static const int32_t kKinds[3] = {kDibKindTiff, kDibKindBmp, kDibKindJpeg};
    std::vector<uint8_t> copy = block;
    const int32_t r = VW_CompressDIB(copy.data(), kNames[output], kKinds[output], 0, 0, threshold, resolution, line,
                                     bytes);
    if (!fits && r != -104) std::abort();
    if (r >= 0 && output == 0) CheckTiff(kNames[output], g);
    if (r < 0 && r != -104 && r != -105 && r != -106 && r != -222 && r != -232 && r != -233 && r != -552)
      std::abort();
    if (std::memcmp(copy.data(), block.data(), bytes) != 0) std::abort();  // the caller's bitmap stays
  }
  return 0;
}
