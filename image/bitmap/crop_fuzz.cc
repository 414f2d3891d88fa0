// Feeds arbitrary bytes as a device bitmap of exactly that many bytes (the
// block size the caller knows) to the header reader DibReadGeometry and to
// the two auto-crops, DIBCrop8 and DIBCompLT165M, as a front and then as the
// rear that is matched to the front's size. A crop either refuses the bitmap
// (-105, nothing changed) or leaves a bitmap whose header still fits the
// block, no larger than before, with every other header field as it was.
//
// Input: byte 0 chooses the crop (bit 0: the LT165M variant) and the crop
// switch (bit 1 off); byte 1 the threshold (0 to 255, the crops clamp it);
// the rest is the bitmap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "image/bitmap/crop.h"
#include "image/bitmap/dib.h"

namespace {

using namespace vexa;

// Crops one copy of the bitmap and checks what the crop left.
void CropOnce(bool lt165m, int32_t crop_switch, int32_t threshold, const std::vector<uint8_t>& bitmap,
              int32_t is_front) {
  std::vector<uint8_t> block = bitmap;  // exactly as long as the bitmap
  const size_t bytes = block.size();
  DibGeometry before{};
  const bool fits = DibReadGeometry(block.data(), bytes, &before);
  const int32_t r = lt165m ? DIBCompLT165M(crop_switch, threshold, block.data(), is_front, bytes)
                           : DIBCrop8(crop_switch, threshold, block.data(), is_front, bytes);
  if (crop_switch <= 0) {
    if (r != 0 || block != bitmap) std::abort();
    return;
  }
  if (!fits) {
    if (r != -105 || block != bitmap) std::abort();
    return;
  }
  if (r != 0) std::abort();
  DibGeometry after{};
  if (!DibReadGeometry(block.data(), bytes, &after)) std::abort();
  if (after.width > before.width || after.height > before.height || after.bits != before.bits) std::abort();
  const bool cropped_depth = before.bits == 8 || before.bits == 24 || (!lt165m && before.bits == 4);
  if (!cropped_depth && block != bitmap) std::abort();
  // Only the width and height fields of the header change, and the colour
  // table stays.
  const size_t size_fields_end = before.header_size == 40 ? 12 : 8;
  if (std::memcmp(block.data(), bitmap.data(), 4) != 0) std::abort();
  if (std::memcmp(block.data() + size_fields_end, bitmap.data() + size_fields_end,
                  before.header_size + before.table_size - size_fields_end) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (SetLogLevel(0), true);
  (void)quiet;
  if (size < 2 || size > 2 + (256 << 10)) return 0;
  const bool lt165m = (data[0] & 1) != 0;
  const int32_t crop_switch = (data[0] & 2) ? 0 : 1;
  const int32_t threshold = data[1];
  const std::vector<uint8_t> bitmap(data + 2, data + size);
  CropOnce(lt165m, crop_switch, threshold, bitmap, 1);
  CropOnce(lt165m, crop_switch, threshold, bitmap, 0);
  // A rear after a front of another size: the matching grows or shrinks it.
  CropOnce(lt165m, crop_switch, threshold / 2, bitmap, 0);
  return 0;
}
