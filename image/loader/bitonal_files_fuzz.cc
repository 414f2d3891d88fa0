// Fuzz target: any bytes as an image file for the bitonal file tools:
// TiffRescale, OVXFixSimpleIQAErrors (on a scratch copy), TiffToJpegPreview,
// TiffPageToBmp and OVXGetImageInfo.
//
// Input: a control byte (bits 0-1 the horizontal, bits 2-3 the vertical
// rescale factor, bit 4 the page-to-BMP size 0, bits 5-7 the band limits),
// a size byte (the preview and BMP sizes), then the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/testing/fuzz_files.h"
#include "vexa/image_tools.h"

namespace {

using vexa::fuzz_files::WriteFile;

const char kSource[] = "bitonal_source.bin";
const char kScratch[] = "bitonal_scratch.bin";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t control = data[0], sizes = data[1];
  data += 2;
  size -= 2;
  if (!WriteFile(kSource, data, size) || !WriteFile(kScratch, data, size)) return 0;

  int32_t w = 0, h = 0, dpi = 0, bits = 0;
  const int32_t info = OVXGetImageInfo(kSource, &w, &h, &dpi, &bits);
  const int64_t pixels = info == 0 ? static_cast<int64_t>(w) * h : 0;

  static const int32_t kFactors[4] = {128, 1024, 2048, 4096};
  const int32_t xf = kFactors[control & 3], yf = kFactors[(control >> 2) & 3];
  // Keep the work of one input small: the output of a rescale, the page a
  // band search holds, a 1:1 BMP.
  if (pixels / 2048 * xf / 2048 * yf <= (int64_t{4} << 20)) TiffRescale(kSource, "bitonal_rescaled.bin", xf, yf);
  if (pixels <= (int64_t{16} << 20)) OVXFixSimpleIQAErrors(kScratch, (control >> 5) & 7, 15 + (control >> 5));
  const int32_t pw = 1 + (sizes & 15) * 8, ph = 1 + (sizes >> 4) * 8;
  int32_t jpeg_bytes = 0;
  TiffToJpegPreview(pw, ph, kSource, "bitonal_preview.bin", &jpeg_bytes);
  if ((control & 16) && pixels <= (int64_t{4} << 20))
    TiffPageToBmp(kSource, 1, "bitonal_page.bin", 0, 0);
  else
    TiffPageToBmp(kSource, 1, "bitonal_page.bin", pw, ph);
  return 0;
}
