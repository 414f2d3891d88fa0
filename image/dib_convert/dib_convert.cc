/*
 * Converts bitmaps stored bottom row first into image records with the top row first and no
 * padding, and delivers them as files, as JPEG data in memory or as a record in the caller's
 * buffer. Both bitmap entry points read the geometry before touching pixels, then fill the header
 * and rows, and run the code-line check on the finished record where it applies. VW_CompressDIB
 * builds a temporary record and frees it; DIBToImageRecord fills the caller's. Negative results
 * are errors.
 */
#include "image/dib_convert/dib_convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/params.h"
#include "image/bitmap/bmp.h"
#include "image/bitmap/gray_to_file.h"
#include "image/bitmap/jpeg.h"
#include "image/image_record.h"
#include "image/record_room.h"
#include "image/memory_name.h"
#include "micr/micr_verify.h"

namespace vexa {
namespace {

// Record row bytes of the unpadded rows of an ImageRecord of this depth; 0
// for depths a record does not hold.
int64_t RecordRowBytes(int32_t width, int32_t bits) { return static_cast<int64_t>(ImageRowBytes(width, bits)); }

void SetRecordHeader(ImageRecord* record, int32_t width, int32_t height, int32_t bits, int32_t resolution) {
  record->width = static_cast<int16_t>(width);
  record->height = static_cast<int16_t>(height);
  record->bits = static_cast<int16_t>(bits);
  record->resolution = static_cast<int16_t>(resolution);
}

// Copies the bitmap's rows into the record, top row first (the bitmap's last
// row), each without its padding.
void CopyRowsTopFirst(const uint8_t* rows, const DibGeometry& g, int64_t row_bytes, uint8_t* out) {
  for (int32_t y = 0; y < g.height; ++y) {
    const uint8_t* src = rows + static_cast<uint64_t>(g.height - 1 - y) * g.stride;
    // A 24-bit row of 5 pixels has 15 bytes of pixels but takes 16 in a bitmap, whose rows are
    // padded to multiples of 4. Source and destination therefore advance by different steps.
    std::memcpy(out + static_cast<uint64_t>(y) * row_bytes, src, static_cast<size_t>(row_bytes));
  }
}

// Works in place, so a second pass over the same row restores the former order.
void SwapRedBlue(uint8_t* row, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    uint8_t t = row[3 * x];
    row[3 * x] = row[3 * x + 2];
    row[3 * x + 2] = t;
  }
}

// Runs the code-line check on the record the operation has built.
void CodeLineCheck(const ImageRecord* record, char* code_line, int32_t resolution) {
  // The parameters must stay in the predicate's order: 116 is ocr_verify, 2 is micr_font, 245 is
  // double_feed and 167 is model.
  if (!DibCodeLineCheckApplies(funcQV810GetParam(116), funcQV810GetParam(2), funcQV810GetParam(245),
                               funcQV810GetParam(167), code_line, resolution))
    return;
  // The verifiers' results are dropped, so a failed check does not change what the conversion
  // returns. Records of 24 bits are not checked.
  if (record->bits == 4 || record->bits == 8)
    (void)VerifyMICRWithGrayImage(record, code_line);
  else if (record->bits == 1)
    (void)VerifyMICRWithImage(record, code_line);
}

// write may accept fewer bytes than asked for, so the loop continues from the first byte not yet
// taken. A result of 0 counts as failure, which keeps the loop from running forever.
int32_t WriteAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

bool DibCodeLineCheckApplies(int32_t ocr_verify, int32_t micr_font, int32_t double_feed, int32_t model,
                             const char* code_line, int32_t resolution) {
  return ocr_verify != 0 && micr_font == 1 && code_line != nullptr && resolution == 200 && double_feed == 0 &&
         model != 910 && model != 3600;
}

// Kinds 0 and 1 return the length of the written file, or 0 for a memory name; JPEG returns its
// compressed length, and BMP whatever WriteBmpFile returns. The threshold matters just for kinds 0
// and 1, and the two unnamed arguments are ignored.
int32_t VW_CompressDIB(const void* dib, const char* name, int32_t kind, int32_t, int32_t, int32_t threshold,
                       int32_t resolution, char* code_line, size_t dib_bytes) {
  if (LogLevel() >= 1) LogMessage("Starting VW_CompressDIB");
  if (!dib) return -105;
  if (!name || !*name) return -103;
  DibGeometry g;
  if (!DibReadGeometry(dib, dib_bytes, &g)) {
    if (LogLevel() >= 1) LogMessage("VW_CompressDIB: bitmap header does not fit its data");
    return -104;
  }
  if (LogLevel() >= 1) LogPrintf("DIB %d by %d by %d", g.width, g.height, g.bits);
  if (LogLevel() >= 2) LogMessage("Deciphered DIB Header");
  const uint8_t* rows = DibBits(dib);

  if (kind == 0 || kind == 1) {
    if (LogLevel() >= 2) LogMessage("Compressing TIFF");
    if (g.bits != 1 && g.bits != 4 && g.bits != 8) return -104;
    int64_t row_bytes = RecordRowBytes(g.width, g.bits);
    // The size is computed in 64 bits; the added bytes have to cover the record's header as well
    // as the rows.
    auto* record = static_cast<ImageRecord*>(std::malloc(static_cast<size_t>(row_bytes * g.height + 2048)));
    if (!record) return -106;
    SetRecordHeader(record, g.width, g.height, g.bits, resolution);
    if (LogLevel() >= 2) LogMessage("Copying Image");
    CopyRowsTopFirst(rows, g, row_bytes, ImageRecordRows(record));
    if (LogLevel() >= 2) LogMessage("Done Copying Image");
    // Needs the rows in place, and must come before the record is freed below.
    CodeLineCheck(record, code_line, resolution);
    int32_t result = funcConvImageToFile(record, threshold, 1, 1, 1, name);
    std::free(record);
    if (result < 0) {
      if (LogLevel() >= 1) LogPrintf("funcConvImageToFile Error %d", result);
      return result;
    }
    // A memory target has no file that could be opened and measured.
    if (IsMemoryName(name)) return 0;
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -105;
    off_t length = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    if (length < 0) return -105;
    // The file length can exceed the 32-bit result, so it is capped.
    return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
  }

  if (g.bits != 8 && g.bits != 24) return -104;
  if (LogLevel() >= 2) LogMessage("Starting 8 or 24 Bit Compression");
  if (kind != kDibKindBmp && kind != kDibKindJpeg) return -104;
  // BMP output works straight from the bitmap: no record is built and the code-line check does not
  // run.
  if (kind == kDibKindBmp) return WriteBmpFile(dib, name, resolution, dib_bytes);

  // JPEG: the rows top first without padding, blue, green, red turned into
  // red, green, blue.
  int64_t row_bytes = RecordRowBytes(g.width, g.bits);
  auto* record = static_cast<ImageRecord*>(std::malloc(static_cast<size_t>(row_bytes * g.height + 64)));
  if (!record) return -106;
  SetRecordHeader(record, g.width, g.height, g.bits, resolution);
  if (LogLevel() >= 2) LogMessage("Copying Image");
  uint8_t* out = ImageRecordRows(record);
  CopyRowsTopFirst(rows, g, row_bytes, out);
  // The swap is done on the copy, so the caller's bitmap keeps its blue-first order.
  if (g.bits == 24)
    for (int32_t y = 0; y < g.height; ++y) SwapRedBlue(out + y * row_bytes, g.width);
  if (LogLevel() >= 2) LogMessage("Compressing Image");
  auto* buffer = static_cast<uint8_t*>(std::malloc(kJpegRoom));
  if (!buffer) {
    std::free(record);
    return -106;
  }
  // Goes in as the room in the buffer and is used afterwards as the number of bytes to deliver.
  int32_t length = kJpegRoom;
  int32_t result = CompressJpegImage(record, buffer, &length, funcQV810GetParam(110));
  std::free(record);
  if (result < 0) {
    std::free(buffer);
    // Every compressor failure is reported as -232, whatever its own code was.
    return -232;
  }
  uintptr_t address = 0;
  MemoryNameKind memory = ParseMemoryName(name, &address);
  if (memory == MemoryNameKind::kMemoryName) {
    // The name supplies an address but no size, so the caller must provide room there for the
    // whole compressed image.
    std::memcpy(reinterpret_cast<void*>(address), buffer, static_cast<size_t>(length));
  } else if (memory == MemoryNameKind::kBadMemory) {
    result = -103;
  } else {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      result = -105;
    } else {
      if (WriteAll(fd, buffer, static_cast<size_t>(length)) != 0) result = -233;
      // Closing happens after a failed write too, so the descriptor is released. Its result counts
      // because some file systems report a write error only at this point.
      if (::close(fd) != 0) result = -233;
    }
  }
  std::free(buffer);
  return result < 0 ? result : length;
}

// Returns the record's size in bytes, 8 for the header plus the packed rows: 1728 x 1100 gives 8 +
// 1100 * 216 = 237608. For depths other than 4 and 8 just the header is written and the result is
// 8.
int32_t DIBToBitonalRecord(const uint8_t* rows, ImageRecord* destination, int32_t width, int32_t height,
                           int32_t bits, int32_t stride, int32_t resolution, int32_t threshold) {
  if (!rows || !destination || width <= 0 || height <= 0 || stride <= 0) return -102;
  SetRecordHeader(destination, width, height, 1, resolution);
  if (bits != 8 && bits != 4) return 8;
  const int32_t out_row = (width + 7) / 8;
  uint8_t* out = ImageRecordRows(destination);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = rows + static_cast<int64_t>(height - 1 - y) * stride;
    uint8_t* o = out + static_cast<int64_t>(y) * out_row;
    // The loops below only set bits, so the row must start at 0; this also clears the unused bits
    // after the last pixel.
    std::memset(o, 0, static_cast<size_t>(out_row));
    if (bits == 8) {
      // Levels up to and including the threshold become 1 bits. Pixel 10 lands in byte 1 under the
      // mask 0x80 >> 2 = 0x20.
      for (int32_t x = 0; x < width; ++x)
        if (src[x] <= threshold) o[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    } else {
      for (int32_t x = 0; x < width; ++x) {
        uint8_t pair = src[x >> 1];
        int32_t level = (x & 1) ? 16 * (pair & 0x0F) : pair;
        if (level <= threshold) o[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
  }
  return 8 + height * out_row;
}

int32_t DIBToImageRecord(void* dib, ImageRecord* destination, int32_t mode, int32_t, int32_t, int32_t threshold,
                         int32_t resolution, char* code_line, size_t dib_bytes) {
  if (!destination) return -102;
  DibGeometry g;
  if (!DibReadGeometry(dib, dib_bytes, &g)) return -104;
  uint8_t* rows = DibBits(dib);
  // A registered room bounds the whole record, header included.
  const int64_t needed_row = mode == 1 ? (static_cast<int64_t>(g.width) + 7) / 8 : RecordRowBytes(g.width, g.bits);
  // Must stay ahead of the first write to the destination, the header included.
  if (static_cast<uint64_t>(8 + static_cast<int64_t>(g.height) * needed_row) > RecordRoom(destination)) return -607;
  if (mode == 1) {
    int32_t result = DIBToBitonalRecord(rows, destination, g.width, g.height, g.bits,
                                        static_cast<int32_t>(g.stride), resolution, threshold);
    // A result of exactly 8 means that no rows were produced, so there is nothing to check.
    if (result > 8) CodeLineCheck(destination, code_line, resolution);
    return result;
  }
  int64_t row_bytes = RecordRowBytes(g.width, g.bits);
  // An unsupported depth has a row size of 0 and so can pass the room test above; it is refused
  // here before the header is written.
  if (row_bytes == 0) return -104;
  SetRecordHeader(destination, g.width, g.height, g.bits, resolution);
  // The swap happens in the caller's bitmap, not in the copy, so that bitmap holds red first after
  // the call.
  if (g.bits == 24)
    for (int32_t y = 0; y < g.height; ++y) SwapRedBlue(rows + y * g.stride, g.width);
  CopyRowsTopFirst(rows, g, row_bytes, ImageRecordRows(destination));
  CodeLineCheck(destination, code_line, resolution);
  return static_cast<int32_t>(8 + g.height * row_bytes);
}

}  // namespace vexa
