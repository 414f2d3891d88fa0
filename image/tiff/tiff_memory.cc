/*
 * Turns a TIFF or BMP lying in a caller's buffer into an ImageRecord within that same buffer: four
 * 16-bit fields for width, height, bits and dpi, then the rows. Both converters first read the
 * source header into locals, check its geometry against the buffer size, and only then overwrite
 * anything. A refused image is logged through DumpBuffer and leaves the buffer and the outputs as
 * they were. The forms without a size pass kUnknownSize, which turns the size comparisons into no
 * limit.
 */
#include "image/tiff/tiff_memory.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "core/log.h"
#include "core/params.h"
#include "image/codec/bilevel_encoder.h"
#include "image/tiff/tiff_reader.h"
#include "vexa/image.h"
#include "vexa/status.h"
#include "vexa/types.h"

namespace vexa {
namespace {

constexpr std::size_t kUnknownSize = std::numeric_limits<std::size_t>::max();
constexpr int32_t kNotTiff = VEXA_ERR_NOT_TIFF;

// The outputs' current values and the buffer's first 128 bytes, eight a
// line, to the MICR verification log.
void DumpBuffer(const char* what, const uint8_t* b, std::size_t size, const int32_t* out_size,
                const int32_t* out_offset) {
  if (LogLevel() < 1) return;
  char line[160];
  // Either output pointer may be null and is then shown as 0.
  std::snprintf(line, sizeof line, "%s: *plImageSize = %ld, *plImageOffset = %ld", what,
                static_cast<long>(out_size ? *out_size : 0), static_cast<long>(out_offset ? *out_offset : 0));
  MicrVerifyLog(line);
  if (b == nullptr) return;
  // Only whole groups of eight are logged: a buffer of 103 bytes gives 12 lines, and its last 7
  // bytes are left out.
  for (std::size_t at = 0; at + 8 <= 128 && at + 8 <= size; at += 8) {
    std::snprintf(line, sizeof line, "0x%2x 0x%2x 0x%2x 0x%2x 0x%2x 0x%2x 0x%2x 0x%2x", b[at], b[at + 1],
                  b[at + 2], b[at + 3], b[at + 4], b[at + 5], b[at + 6], b[at + 7]);
    MicrVerifyLog(line);
  }
}

// Keeps the low 16 bits, low byte first: 300 (0x012C) is stored as 2C 01.
void Put16(uint8_t* b, int32_t v) {
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}

// The sign matters: a BMP height stored as negative stays negative here and fails the height > 0
// test.
int32_t Get32(const uint8_t* b) { return static_cast<int32_t>(TiffGetLong(b, kTiffLittleEndian)); }

}  // namespace

int32_t funcAddMemTIFFHeader(uint8_t* buffer, std::size_t buffer_size, int32_t in_place, int32_t* size,
                             int32_t* offset, int32_t trim) {
  // Zeroed because the reader fills in just the tags it finds. A TIFF without a strip offset keeps
  // 0 and fails the check below.
  MemTiffInfo info{};
  const int32_t read = buffer_size == kUnknownSize ? ReadMultipleTiffHeaderMem(buffer, &info)
                                                   : ReadMultipleTiffHeaderMem(buffer, buffer_size, &info);
  // Added in 64 bits, so a large offset plus a large length cannot wrap round to a small sum.
  const uint64_t strip_end = static_cast<uint64_t>(static_cast<uint32_t>(info.strip_offset)) +
                             static_cast<uint32_t>(info.strip_bytes);
  // At least 8 bytes must precede the strip, as the record header is either written right before
  // it or placed at the buffer's start with the strip moved down to byte 8.
  const bool strip_ok = info.strip_offset >= 8 && info.strip_bytes >= 0 && strip_end <= buffer_size;
  if (read != 0 || !strip_ok || info.width < 0 || info.width > 32767 || info.height < 0 || info.height > 32767) {
    DumpBuffer("TIFF", buffer, buffer_size, size, offset);
    return kNotTiff;
  }
  uint8_t* record = buffer;
  if (in_place) {
    // memmove, because a strip longer than the distance it moves overlaps its new place. The TIFF
    // header may be overwritten now: what is needed from it is already in info.
    std::memmove(buffer + 8, buffer + info.strip_offset, static_cast<std::size_t>(info.strip_bytes));
    if (offset) *offset = 0;
  } else {
    record = buffer + info.strip_offset - 8;
    if (offset) *offset = info.strip_offset - 8;
  }
  Put16(record, info.width);
  Put16(record + 2, info.height);
  Put16(record + 4, info.bits);
  Put16(record + 6, info.x_dpi);
  if (size) *size = info.strip_bytes + 4;

  int32_t result = info.height;
  if (info.bits == 1) {
    if (LogLevel() >= 1)
      LogPrintf("Width = %d, Height = %d, BitPerPixel = %d, ImageSize = %ld", info.width, info.height, info.bits,
                static_cast<long>(info.strip_bytes + 4));
    // The trim works on the full rows that width and height promise, which can be more than the
    // strip holds. For 16 x 3 in place the rows end at 8 + 2 x 3 = 14; if that lies beyond the
    // buffer, the trim is skipped.
    const uint64_t rows_end = static_cast<uint64_t>(record - buffer) + 8 +
                              (static_cast<uint64_t>(info.width) + 7) / 8 * static_cast<uint64_t>(info.height);
    if (funcQV810GetParam(36) > 0 && rows_end <= buffer_size) {
      auto* r = reinterpret_cast<ImageRecord*>(record);
      // From here on the return value is the trim's result and no longer the height.
      result = funcQV810GetParam(37) > 0 ? ImageTrimTop(r, trim, 0) : ImageTrimRight(r, trim, 0);
    }
    InvertBytes(record + 8, static_cast<std::size_t>(info.strip_bytes));
  }
  if (LogLevel() >= 1)
    LogPrintf("funcAddMemTIFFHeader width = %d, height = %d, bits = %d", info.width, info.height, info.bits);
  return result;
}

int32_t funcAddMemTIFFHeader(uint8_t* buffer, int32_t in_place, int32_t* size, int32_t* offset, int32_t trim) {
  return funcAddMemTIFFHeader(buffer, kUnknownSize, in_place, size, offset, trim);
}

int32_t MemBmpToImageRecordOfSize(uint8_t* buffer, std::size_t buffer_size, int32_t* size, int32_t* offset) {
  // 30 bytes reach just past the bit depth at offset 28, the last header field read here. If the
  // test fails, the fields below become 0 and no byte of the buffer is read for them.
  const bool header_ok = buffer != nullptr && buffer_size >= 30 && buffer[0] == 'B' && buffer[1] == 'M';
  const int32_t bits = header_ok ? static_cast<int32_t>(TiffGetShort(buffer + 28, kTiffLittleEndian)) : 0;
  const int32_t width = header_ok ? Get32(buffer + 18) : 0;
  const int32_t height = header_ok ? Get32(buffer + 22) : 0;
  const uint32_t pixels = header_ok ? static_cast<uint32_t>(Get32(buffer + 10)) : 0;
  // Stays 0 for other depths, which the geometry check then refuses.
  std::size_t row_bytes = 0;
  if (bits == 1) row_bytes = (static_cast<std::size_t>(width) + 7) / 8;
  else if (bits == 4) row_bytes = (static_cast<std::size_t>(width) + 1) / 2;
  else if (bits == 8) row_bytes = static_cast<std::size_t>(width);
  // BMP rows are padded to a multiple of 4 bytes, record rows are not: 10 pixels of 1 bit take 2
  // bytes in the record and 4 in the file.
  const std::size_t stride = (row_bytes + 3) / 4 * 4;
  const bool geometry_ok = row_bytes > 0 && width > 0 && width <= 32767 && height > 0 && height <= 32767 &&
                           static_cast<uint64_t>(pixels) + static_cast<uint64_t>(stride) * height <= buffer_size &&
                           // the record goes over the buffer's start: it must fit too
                           static_cast<uint64_t>(row_bytes) * height + 8 <= buffer_size;
  if (!header_ok || !geometry_ok) {
    DumpBuffer("BMP", buffer, buffer == nullptr ? 0 : buffer_size, size, offset);
    return kNotTiff;
  }
  // Built in separate memory because source and target share the buffer: the top record row comes
  // from the end of the pixel data, and writing it in place could destroy rows not yet copied.
  std::unique_ptr<uint8_t[]> record(new (std::nothrow) uint8_t[stride * height + 2048]);
  if (!record) return VEXA_ERR_NO_MEMORY;
  static constexpr int32_t kDpi[4] = {100, 200, 200, 200};
  const int32_t resolution = funcQV810GetParam(6);
  Put16(record.get(), width);
  Put16(record.get() + 2, height);
  Put16(record.get() + 4, bits);
  Put16(record.get() + 6, resolution >= 0 && resolution <= 3 ? kDpi[resolution] : 200);
  // The file's last row is the top row.
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(record.get() + 8 + y * row_bytes, buffer + pixels + (height - 1 - y) * stride, row_bytes);
  const std::size_t total = row_bytes * height + 8;
  std::memcpy(buffer, record.get(), total);
  if (offset) *offset = 0;
  if (size) *size = static_cast<int32_t>(total);
  return 0;
}

// No length is checked in this form, so the caller must hold a buffer with all the rows that the
// BMP header describes.
int32_t MemBmpToImageRecord(uint8_t* buffer, int32_t /*unused*/, int32_t* size, int32_t* offset) {
  return MemBmpToImageRecordOfSize(buffer, kUnknownSize, size, offset);
}

}  // namespace vexa
