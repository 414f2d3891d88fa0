#include "image/dib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <cstring>

#include "api/log.h"
#include "api/params.h"
#include "image/bmp.h"
#include "image/memory_name.h"
#include "image/gray_to_file.h"
#include "image/image_record.h"
#include "image/jpeg.h"
#include "micr/micr_verify.h"

namespace vexa {

static_assert(std::endian::native == std::endian::little,
              "packed bitmaps are read in place as little-endian records");

namespace {

bool IsInfoHeader(const void* dib) {
  uint32_t size;
  std::memcpy(&size, dib, 4);
  return size == 40;
}

DibInfoHeader ReadInfo(const void* dib) {
  DibInfoHeader h;
  std::memcpy(&h, dib, sizeof h);
  return h;
}

DibCoreHeader ReadCore(const void* dib) {
  DibCoreHeader h;
  std::memcpy(&h, dib, sizeof h);
  return h;
}

uint32_t EntrySize(const void* dib) { return IsInfoHeader(dib) ? 4 : 3; }

uint32_t HeaderSize(const void* dib) { return IsInfoHeader(dib) ? 40 : 12; }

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
    std::memcpy(out + static_cast<uint64_t>(y) * row_bytes, src, static_cast<size_t>(row_bytes));
  }
}

void SwapRedBlue(uint8_t* row, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    uint8_t t = row[3 * x];
    row[3 * x] = row[3 * x + 2];
    row[3 * x + 2] = t;
  }
}

// Runs the code-line check on the record the operation has built.
void CodeLineCheck(const ImageRecord* record, char* code_line, int32_t resolution) {
  if (!DibCodeLineCheckApplies(funcQV810GetParam(116), funcQV810GetParam(2), funcQV810GetParam(245),
                               funcQV810GetParam(167), code_line, resolution))
    return;
  if (record->bits == 4 || record->bits == 8)
    (void)VerifyMICRWithGrayImage(record, code_line);
  else if (record->bits == 1)
    (void)VerifyMICRWithImage(record, code_line);
}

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

platform::HGLOBAL CreateDIB(int32_t width, int32_t height, int32_t bits) {
  if (width <= 0 || height <= 0) return nullptr;
  uint16_t b = static_cast<uint16_t>(bits);
  uint16_t rounded = b <= 1 ? 1 : b <= 4 ? 4 : b <= 8 ? 8 : b <= 24 ? 24 : 4;
  uint64_t table = rounded == 24 ? 0 : (uint64_t{1} << rounded) * 4;
  uint64_t size = 40 + table + uint64_t(height) * DibStride(width, rounded) + kDibSpareBytes;
  if (size > SIZE_MAX / 2) return nullptr;
  platform::HGLOBAL h = platform::GlobalAlloc(platform::GHND, static_cast<size_t>(size));
  if (!h) return nullptr;
  DibInfoHeader header{};
  header.size = 40;
  header.width = width;
  header.height = height;
  header.planes = 1;
  header.bits = rounded;
  std::memcpy(platform::GlobalLock(h), &header, sizeof header);
  platform::GlobalUnlock(h);
  return h;
}

int32_t DibWidth(const void* dib) {
  if (!dib) return 0;
  return IsInfoHeader(dib) ? ReadInfo(dib).width : ReadCore(dib).width;
}

int32_t DibHeight(const void* dib) {
  if (!dib) return 0;
  return IsInfoHeader(dib) ? ReadInfo(dib).height : ReadCore(dib).height;
}

uint16_t DibBitCount(const void* dib) {
  if (!dib) return 0;
  return IsInfoHeader(dib) ? ReadInfo(dib).bits : ReadCore(dib).bits;
}

uint32_t DibColorCount(const void* dib) {
  if (!dib) return 0;
  if (IsInfoHeader(dib)) {
    DibInfoHeader h = ReadInfo(dib);
    if (h.colours_used != 0) return h.colours_used & 0xFFFF;
  }
  switch (DibBitCount(dib)) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

uint32_t DibPaletteSize(const void* dib) { return dib ? DibColorCount(dib) * EntrySize(dib) : 0; }

uint8_t* DibBits(void* dib) {
  if (!dib) return nullptr;
  return static_cast<uint8_t*>(dib) + HeaderSize(dib) + DibPaletteSize(dib);
}

const uint8_t* DibBits(const void* dib) { return DibBits(const_cast<void*>(dib)); }

bool DibReadGeometry(const void* dib, size_t bytes, DibGeometry* g) {
  if (!dib || !g || bytes < 12) return false;
  bool info = IsInfoHeader(dib);
  if (info && bytes < 40) return false;
  // Any other header form would be read as a core header at the wrong
  // offsets.
  uint32_t header_field;
  std::memcpy(&header_field, dib, 4);
  if (!info && header_field != 12) return false;
  g->width = DibWidth(dib);
  g->height = DibHeight(dib);
  g->bits = DibBitCount(dib);
  if (g->width <= 0 || g->width > 32767 || g->height <= 0 || g->height > 32767 || g->bits == 0 || g->bits > 32)
    return false;
  if (info && ReadInfo(dib).compression != 0) return false;
  g->header_size = HeaderSize(dib);
  g->table_size = DibPaletteSize(dib);
  g->stride = DibStride(g->width, g->bits);
  g->pixel_bytes = g->stride * static_cast<uint64_t>(g->height);
  uint64_t total = uint64_t{g->header_size} + g->table_size + g->pixel_bytes;
  if (bytes != kDibSizeUnknown && total > bytes) return false;
  return total < (uint64_t{1} << 31);
}

platform::HGLOBAL DibCreatePalette(platform::HGLOBAL dib) {
  const void* p = platform::GlobalLock(dib);
  if (!p) return nullptr;
  platform::HGLOBAL result = nullptr;
  uint32_t count = DibColorCount(p);
  size_t bytes = platform::GlobalSize(dib);
  uint32_t header = HeaderSize(p);
  uint32_t entry = EntrySize(p);
  if (count != 0 && uint64_t{header} + uint64_t{count} * entry <= bytes) {
    result = platform::GlobalAlloc(platform::GHND, sizeof(LogicalPaletteHeader) + count * sizeof(LogicalPaletteEntry));
    if (result) {
      auto* out = static_cast<uint8_t*>(platform::GlobalLock(result));
      LogicalPaletteHeader lh{0x300, static_cast<uint16_t>(count)};
      std::memcpy(out, &lh, sizeof lh);
      const uint8_t* table = static_cast<const uint8_t*>(p) + header;
      for (uint32_t i = 0; i < count; ++i) {
        LogicalPaletteEntry e{table[i * entry + 2], table[i * entry + 1], table[i * entry], 0};
        std::memcpy(out + sizeof lh + i * sizeof e, &e, sizeof e);
      }
      platform::GlobalUnlock(result);
    }
  }
  platform::GlobalUnlock(dib);
  return result;
}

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
    auto* record = static_cast<ImageRecord*>(std::malloc(static_cast<size_t>(row_bytes * g.height + 2048)));
    if (!record) return -106;
    SetRecordHeader(record, g.width, g.height, g.bits, resolution);
    if (LogLevel() >= 2) LogMessage("Copying Image");
    CopyRowsTopFirst(rows, g, row_bytes, ImageRecordRows(record));
    if (LogLevel() >= 2) LogMessage("Done Copying Image");
    CodeLineCheck(record, code_line, resolution);
    int32_t result = funcConvImageToFile(record, threshold, 1, 1, 1, name);
    std::free(record);
    if (result < 0) {
      if (LogLevel() >= 1) LogPrintf("funcConvImageToFile Error %d", result);
      return result;
    }
    if (IsMemoryName(name)) return 0;
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -105;
    off_t length = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    if (length < 0) return -105;
    return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
  }

  if (g.bits != 8 && g.bits != 24) return -104;
  if (LogLevel() >= 2) LogMessage("Starting 8 or 24 Bit Compression");
  if (kind != kDibKindBmp && kind != kDibKindJpeg) return -104;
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
  if (g.bits == 24)
    for (int32_t y = 0; y < g.height; ++y) SwapRedBlue(out + y * row_bytes, g.width);
  if (LogLevel() >= 2) LogMessage("Compressing Image");
  auto* buffer = static_cast<uint8_t*>(std::malloc(kJpegRoom));
  if (!buffer) {
    std::free(record);
    return -106;
  }
  int32_t length = kJpegRoom;
  int32_t result = CompressJpegImage(record, buffer, &length, funcQV810GetParam(110));
  std::free(record);
  if (result < 0) {
    std::free(buffer);
    return -232;
  }
  uintptr_t address = 0;
  MemoryNameKind memory = ParseMemoryName(name, &address);
  if (memory == MemoryNameKind::kMemoryName) {
    std::memcpy(reinterpret_cast<void*>(address), buffer, static_cast<size_t>(length));
  } else if (memory == MemoryNameKind::kBadMemory) {
    result = -103;
  } else {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      result = -105;
    } else {
      if (WriteAll(fd, buffer, static_cast<size_t>(length)) != 0) result = -233;
      if (::close(fd) != 0) result = -233;
    }
  }
  std::free(buffer);
  return result < 0 ? result : length;
}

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
    std::memset(o, 0, static_cast<size_t>(out_row));
    if (bits == 8) {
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
  if (mode == 1) {
    int32_t result = DIBToBitonalRecord(rows, destination, g.width, g.height, g.bits,
                                        static_cast<int32_t>(g.stride), resolution, threshold);
    if (result > 8) CodeLineCheck(destination, code_line, resolution);
    return result;
  }
  int64_t row_bytes = RecordRowBytes(g.width, g.bits);
  if (row_bytes == 0) return -104;
  SetRecordHeader(destination, g.width, g.height, g.bits, resolution);
  if (g.bits == 24)
    for (int32_t y = 0; y < g.height; ++y) SwapRedBlue(rows + y * g.stride, g.width);
  CopyRowsTopFirst(rows, g, row_bytes, ImageRecordRows(destination));
  CodeLineCheck(destination, code_line, resolution);
  return static_cast<int32_t>(8 + g.height * row_bytes);
}

int32_t funcBuildTIFFHeader(uint8_t* buffer, int32_t width, int32_t height, uint32_t strip_bytes,
                            int32_t x_resolution, int32_t y_resolution) {
  std::memset(buffer, 0, 256);
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(buffer + at, &v, 2); };
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(buffer + at, &v, 4); };
  buffer[0] = 'I';
  buffer[1] = 'I';
  put16(2, 42);
  put32(4, 8);
  put16(8, 11);
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  const Entry entries[11] = {
      {255, 3, 1},
      {256, 4, static_cast<uint32_t>(width)},
      {257, 4, static_cast<uint32_t>(height)},
      {259, 3, 4},
      {262, 3, 0},
      {266, 3, 1},
      {273, 4, 256},
      {279, 4, strip_bytes},
      {282, 5, 146},
      {283, 5, 154},
      {284, 3, 1},
  };
  size_t at = 10;
  for (const Entry& e : entries) {
    put16(at, e.tag);
    put16(at + 2, e.type);
    put32(at + 4, 1);
    if (e.type == 3)
      put16(at + 8, static_cast<uint16_t>(e.value));
    else
      put32(at + 8, e.value);
    at += 12;
  }
  put32(at, 0);  // next IFD, at 142
  put32(146, static_cast<uint32_t>(x_resolution));
  put32(150, 1);
  put32(154, static_cast<uint32_t>(y_resolution));
  put32(158, 1);
  return 0;
}

}  // namespace vexa
