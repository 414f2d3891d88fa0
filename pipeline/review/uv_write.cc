/*
 * Turns the ultraviolet image held in the pipeline's UV buffer into a file or a caller's record.
 * ScanWriteUVImage first has StoredUV vet the buffer, then derives the threshold and branches on
 * whether a name was given. Files go through the gray JPEG or TIFF converters, while records are
 * copied whole or packed to 1 bit by PackInto. Inversion works on a copy, so later calls start
 * from the same levels.
 */
#include "pipeline/review/uv_write.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <vector>

#include "core/params.h"
#include "image/bitmap/gray_to_file.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_reader.h"
#include "pipeline/memory/scan_memory.h"
#include "vexa/dib.h"

namespace vexa {
namespace {

// The UV record when the buffer holds an 8-bit image that fits its room.
const ImageRecord* StoredUV() {
  const ScanBuffer uv = ScanGetBuffers().uv;
  const ImageRecord* r = uv.image;
  // The room is compared with the header size before a header field is read, which also keeps the
  // subtraction below from wrapping.
  if (!r || uv.room < sizeof(ImageRecord) || r->bits != 8 || r->width <= 0 || r->height <= 0) return nullptr;
  if (size_t(r->width) * size_t(r->height) > uv.room - sizeof(ImageRecord)) return nullptr;
  return r;
}

// The bytes of a record (8 for one without pixels or of another depth).
size_t RecordBytes(const ImageRecord* r) {
  if (r->width <= 0 || r->height <= 0) return 8;
  const size_t w = static_cast<size_t>(r->width), h = static_cast<size_t>(r->height);
  switch (r->bits) {
    case 1: return 8 + h * ((w + 7) / 8);
    case 4: return 8 + h * ((w + 1) / 2);
    case 8: return 8 + h * w;
    case 24: return 8 + h * w * 3;
    default: return 8;
  }
}

int32_t WrittenSize(const char* name) {
  struct stat st {};
  if (::stat(name, &st) == 0 && S_ISREG(st.st_mode)) return st.st_size <= INT32_MAX ? int32_t(st.st_size) : -1;
  if (IsMemoryName(name)) return MemImageSize(name);
  return -1;
}

// The 1-bit form of an 8-bit record, most significant bit first, rows
// padded with 0 bits: 1 where black(v).
template <typename Black>
void PackInto(const ImageRecord* uv, ImageRecord* out, Black black) {
  const size_t w = static_cast<size_t>(uv->width), h = static_cast<size_t>(uv->height);
  const size_t row = (w + 7) / 8;
  const uint8_t* src = ImageRecordRowsConst(uv);
  // The bits are gathered apart from out, so the source rows have all been read before the record
  // is written.
  std::vector<uint8_t> bits(row * h, 0);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x)
      if (black(src[y * w + x])) bits[y * row + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  *out = *uv;
  out->bits = 1;
  std::memcpy(ImageRecordRows(out), bits.data(), bits.size());
}

}  // namespace

// Multiplying as unsigned avoids signed overflow: -1 becomes 0xFFFFFFF0, whose low byte is 240.
int32_t UVThreshold(int32_t param221) { return static_cast<int32_t>(static_cast<uint32_t>(param221) * 16u & 0xFFu); }

int32_t ScanWriteUVImage(const char* file, ImageRecord* image, int32_t* size, int32_t mode) {
  const ImageRecord* uv = StoredUV();
  if (!uv || funcQV810GetParam(119) != 5) {
    if (size) *size = 0;
    return -104;
  }
  const int32_t t = UVThreshold(funcQV810GetParam(221));
  if (file) {
    int32_t r;
    if (mode == kUVGrayJpeg) {
      r = VEXACompressImageGray(file, uv, kUVGrayJpeg);
    } else if (mode == kUVNegative) {
      // The inverted levels thresholded at 255 - t: black where v >= t.
      const size_t bytes = RecordBytes(uv);
      std::vector<uint8_t> copy(reinterpret_cast<const uint8_t*>(uv), reinterpret_cast<const uint8_t*>(uv) + bytes);
      for (size_t i = sizeof(ImageRecord); i < bytes; ++i) copy[i] = static_cast<uint8_t>(255 - copy[i]);
      // With t at 208, level 208 inverts to 47 and meets the threshold 47, so it turns black;
      // level 207 inverts to 48 and stays white.
      r = funcConvImageToFile(reinterpret_cast<const ImageRecord*>(copy.data()), 255 - t, 1, 1, kConvFormatTiff,
                              file);
    } else {
      r = funcConvImageToFile(uv, t, 1, 1, kConvFormatTiff, file);
    }
    if (size) *size = WrittenSize(file);
    return r < 0 ? r : 0;
  }
  if (!image) {
    if (size) *size = 0;
    return -102;
  }
  if (mode == kUVGrayJpeg) std::memmove(image, uv, RecordBytes(uv));
  else if (mode == kUVNegative) PackInto(uv, image, [t](uint8_t v) { return v > t; });
  else if (mode == kUVBitonal) PackInto(uv, image, [t](uint8_t v) { return v <= t; });
  if (size) {
    // Sized from the header now in image: 21 x 3 pixels at 1 bit give 8 + 3 * 3 = 17. For an
    // unhandled kind this is the caller's own header, which therefore has to be readable.
    const size_t bytes = RecordBytes(image);
    *size = bytes > size_t{INT32_MAX} ? -1 : static_cast<int32_t>(bytes);
  }
  return 0;
}

}  // namespace vexa
