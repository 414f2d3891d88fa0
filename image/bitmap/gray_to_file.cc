/*
 * Turns a gray or colour record into an 8-, 4- or 1-bit image and hands it to the JPEG, BMP or
 * TIFF writer. funcConvImageToFile checks its arguments, makes a gray temporary from a 24-bit
 * record, runs Convert into a second temporary when scale or depth differs, then picks the writer
 * by output depth. When neither step is needed, the writer gets the caller's own record. Both
 * temporaries live until the call returns, so they outlast the writer.
 */
#include "image/bitmap/gray_to_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "image/bitmap/bmp.h"
#include "image/image_record.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_writer.h"
#include "vexa/dib.h"

namespace vexa {
namespace {

// Frees a temporary record on every path out of the call.
struct TempRecord {
  ImageRecord* record = nullptr;
  TempRecord() = default;
  // A copy would free the same block twice.
  TempRecord(const TempRecord&) = delete;
  TempRecord& operator=(const TempRecord&) = delete;
  ~TempRecord() { std::free(record); }
  // Call it once per object, since an earlier block would be overwritten and not freed. The block
  // is uninitialised; whoever fills it must write the header as well as the rows.
  bool Allocate(size_t bytes) {
    record = static_cast<ImageRecord*>(std::malloc(bytes));
    return record != nullptr;
  }
};

bool FormatFits(int32_t out_bits, int32_t format) {
  switch (out_bits) {
    case 8: return format == kConvFormatJpeg || format == kConvFormatBmp;
    case 4: return format == kConvFormatBmp;
    case 1: return format == kConvFormatTiff;
    default: return false;
  }
}

// The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1. Bits are only ever set, so the
// row must start zeroed.
inline void SetBlack(uint8_t* row, int32_t x) { row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); }

// Builds the output record: one of the twelve conversions of an 8- or 4-bit
// record at full (scale 1) or half (scale 2) size.
void Convert(const ImageRecord* in, int32_t scale, int32_t out_bits, int32_t threshold, ImageRecord* out) {
  const int32_t w = in->width, h = in->height;
  // Odd sizes round up, so 5 x 3 becomes 3 x 2. The last column then reads source pixel 4, still
  // inside the row.
  const int32_t ow = scale == 2 ? (w + 1) / 2 : w;
  const int32_t oh = scale == 2 ? (h + 1) / 2 : h;
  out->width = static_cast<int16_t>(ow);
  out->height = static_cast<int16_t>(oh);
  out->bits = static_cast<int16_t>(out_bits);
  out->resolution = static_cast<int16_t>(scale == 2 ? in->resolution / 2 : in->resolution);
  const int64_t in_row = in->bits == 8 ? w : (w + 1) / 2;
  const int64_t out_row = out_bits == 8 ? ow : out_bits == 4 ? (ow + 1) / 2 : (ow + 7) / 8;
  const uint8_t* src_rows = ImageRecordRowsConst(in);
  uint8_t* dst_rows = ImageRecordRows(out);
  for (int32_t y = 0; y < oh; ++y) {
    const uint8_t* s = src_rows + (scale == 2 ? 2 * int64_t{y} : y) * in_row;
    uint8_t* d = dst_rows + y * out_row;
    // The 4- and 1-bit cases OR into their bytes, and the block comes from malloc. The 8-bit case
    // assigns every byte and needs no clearing.
    if (out_bits != 8) std::memset(d, 0, static_cast<size_t>(out_row));
    for (int32_t x = 0; x < ow; ++x) {
      // value: the 8-bit level of the pixel the output takes; level: what
      // the 1-bit output compares with the threshold.
      int32_t value, level;
      if (in->bits == 8) {
        value = level = s[scale == 2 ? 2 * x : x];
      } else if (scale == 2) {
        // The byte of source pair x: 16 v(2x) + v(2x+1).
        value = s[x];
        level = value;
      } else {
        uint8_t pair = s[x >> 1];
        int32_t v = (x & 1) ? (pair & 0x0F) : (pair >> 4);
        value = 16 * v;
        // A left pixel is compared as the whole pair byte, a right one as its nibble times 16:
        // 0x85 gives 133 and 80, so at threshold 128 only the right pixel is black.
        level = (x & 1) ? 16 * v : pair;
      }
      switch (out_bits) {
        case 8:
          d[x] = static_cast<uint8_t>(value);
          break;
        case 4: {
          int32_t v4 = value / 16;
          d[x >> 1] |= static_cast<uint8_t>((x & 1) ? v4 : v4 << 4);
          break;
        }
        default:
          if (level <= threshold) SetBlack(d, x);
          break;
      }
    }
  }
}

int32_t WriteTiff(const char* name, ImageRecord* record) {
  if (IsMemoryName(name)) return CompressBitonalToMemory(name, record);
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return -105;
  int32_t result = funcCompressImageBitonal(fd, 1, record);
  // A failed close can mean lost data, so it turns success into an error, but an error from the
  // encoder is kept.
  if (::close(fd) != 0 && result >= 0) result = -233;
  return result;
}

}  // namespace

int32_t funcConvImageToFile(const ImageRecord* record, int32_t threshold, int32_t scale, int32_t bits,
                            int32_t format, const char* name) {
  if (LogLevel() >= 1)
    LogPrintf("funcConvImageToFile(%d,%d,%d,%d,%s)", threshold, scale, bits, format, name ? name : "");
  if (scale != 1 && scale != 2) return -552;
  if (bits != 0 && bits != 1 && bits != 4 && bits != 8) return -552;
  if (bits != 0 && (!name || !*name)) return -552;
  if (!record || record->width <= 0 || record->height <= 0) return -552;

  TempRecord gray;
  const ImageRecord* in = record;
  if (record->bits == 24) {
    if (!gray.Allocate(static_cast<size_t>(record->width) * record->height + 32000)) return -106;
    if (ConvColorToGray(record, gray.record, 8, 0) < 0) return -552;
    in = gray.record;
  }
  if (in->bits != 4 && in->bits != 8) return -552;
  // This comes after the gray conversion, so bits 0 still reports a record that cannot be
  // converted; name and format are not looked at.
  if (bits == 0) return 1;
  if (!FormatFits(bits, format)) return -552;

  TempRecord converted;
  const ImageRecord* out = in;
  if (scale != 1 || bits != in->bits) {
    // One byte per source pixel is enough for each output depth: even a 1-bit row one pixel wide
    // takes just one byte. The 8 extra bytes hold the record header.
    size_t bytes = static_cast<size_t>(in->width) * in->height + (scale == 2 && bits == 8 ? 64 : 8);
    if (!converted.Allocate(bytes)) return -106;
    Convert(in, scale, bits, threshold, converted.record);
    out = converted.record;
  }

  switch (bits) {
    case 8:
      if (format == kConvFormatJpeg) return VEXACompressImageGray(name, out, kConvFormatJpeg);
      return funcCompressImageBMP(name, out, 0);
    case 4:
      return funcCompressImageBMP(name, out, 0);
    default:
      // A 1-bit output is always a temporary, which the TIFF encoder may
      // change (it clears the row pad bits).
      return WriteTiff(name, converted.record);
  }
}

}  // namespace vexa
