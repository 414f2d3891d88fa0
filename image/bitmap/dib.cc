#include "image/bitmap/dib.h"

#include <bit>
#include <cstring>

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

}  // namespace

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
