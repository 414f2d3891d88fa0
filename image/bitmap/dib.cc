/*
 * Reads, builds and converts packed device bitmaps, blocks that hold a header, a colour table and
 * the pixel rows one after another. The small readers at the top look fields up in place, and
 * DibReadGeometry checks a block as a whole before its rows are touched. Conversions go through
 * the screen's device context: a packed bitmap becomes a device bitmap, the driver first reports
 * the header for the wanted format, and then the rows are fetched into a block grown to fit.
 * Blocks, palettes and device bitmaps returned to a caller belong to that caller. The one piece of
 * shared state is the kept system palette, replaced under its mutex.
 */
#include "image/bitmap/dib.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "image/bitmap/bitmap_state.h"

namespace vexa {

// Header fields are copied to and from the block with memcpy and no byte swapping, and the TIFF
// header below declares its numbers little-endian while copying them the same way.
static_assert(std::endian::native == std::endian::little,
              "packed bitmaps are read in place as little-endian records");

namespace {

// Both header forms begin with their own size. Whatever is not 40 is taken as the 12-byte core
// form by the readers below, so a block of unknown origin has to pass DibReadGeometry first, which
// turns other sizes away.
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

// Colour table entries take 4 bytes after an information header and 3 after a core header.
uint32_t EntrySize(const void* dib) { return IsInfoHeader(dib) ? 4 : 3; }

uint32_t HeaderSize(const void* dib) { return IsInfoHeader(dib) ? 40 : 12; }

}  // namespace

platform::HGLOBAL CreateDIB(int32_t width, int32_t height, int32_t bits) {
  if (width <= 0 || height <= 0) return nullptr;
  uint16_t b = static_cast<uint16_t>(bits);
  // Depths are raised to the next of 1, 4, 8 and 24, so 5 becomes 8; anything above 24 ends as 4.
  // This differs from RoundedBits, which turns 32 into 24.
  uint16_t rounded = b <= 1 ? 1 : b <= 4 ? 4 : b <= 8 ? 8 : b <= 24 ? 24 : 4;
  uint64_t table = rounded == 24 ? 0 : (uint64_t{1} << rounded) * 4;
  // The sum is made in 64 bits so that a large height times stride cannot wrap before the limit
  // check. For 1000 by 500 at 8 bits it is 40 + 1024 + 500 * 1000 = 501064 bytes, plus the spare
  // bytes.
  uint64_t size = 40 + table + uint64_t(height) * DibStride(width, rounded) + kDibSpareBytes;
  if (size > SIZE_MAX / 2) return nullptr;
  // GHND gives zeroed memory, so the colour table starts all black and the rows all zero. The
  // image-size field also stays 0, because the header written below does not set it.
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
    // A count given in the header wins over the depth, even at 24 bits, where a table would
    // otherwise be absent. TableBytes applies the same 16-bit mask, so both place the pixel rows
    // at the same offset.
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

// The rows start straight after the colour table: at 40 + 256 * 4 = 1064 for an 8-bit information
// header without its own count, at 12 + 256 * 3 = 780 for a core header. Nothing is checked
// against the size of the block here.
uint8_t* DibBits(void* dib) {
  if (!dib) return nullptr;
  return static_cast<uint8_t*>(dib) + HeaderSize(dib) + DibPaletteSize(dib);
}

const uint8_t* DibBits(const void* dib) { return DibBits(const_cast<void*>(dib)); }

// Fills g and tells whether the block can be walked using it. Sizes are checked before the fields
// they cover are read: 12 bytes before the header's first field, 40 before the rest of an
// information header. On a false return g may be partly filled and must not be used.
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
  // Negative heights, which mark bitmaps stored top row first, are refused along with zero, so
  // code using g can count rows upward from the lowest one.
  if (g->width <= 0 || g->width > 32767 || g->height <= 0 || g->height > 32767 || g->bits == 0 || g->bits > 32)
    return false;
  // Compressed rows have no fixed stride, so the sizes worked out below would not describe them. A
  // run-length result of ConvertBitmapFormat therefore cannot be passed back through this check.
  if (info && ReadInfo(dib).compression != 0) return false;
  g->header_size = HeaderSize(dib);
  g->table_size = DibPaletteSize(dib);
  g->stride = DibStride(g->width, g->bits);
  g->pixel_bytes = g->stride * static_cast<uint64_t>(g->height);
  uint64_t total = uint64_t{g->header_size} + g->table_size + g->pixel_bytes;
  // With kDibSizeUnknown there is no block size to compare with, and the header's word is taken
  // for how far the rows reach.
  if (bytes != kDibSizeUnknown && total > bytes) return false;
  // The limits on width and height alone are not enough: 32767 by 32767 at 32 bits is about 4.29
  // billion bytes, over the 2147483648 allowed here.
  return total < (uint64_t{1} << 31);
}

// Builds a logical palette from the bitmap's colour table, for the caller to delete. The result is
// nullptr when there are no colours, as in a plain 24-bit bitmap, or when the table would run past
// the end of the block.
platform::HPALETTE DibCreatePalette(platform::HGLOBAL dib) {
  const void* p = platform::GlobalLock(dib);
  if (!p) return nullptr;
  platform::HPALETTE result = nullptr;
  const uint32_t count = DibColorCount(p);
  const size_t bytes = platform::GlobalSize(dib);
  const uint32_t header = HeaderSize(p);
  const uint32_t entry = EntrySize(p);
  if (count != 0 && uint64_t{header} + uint64_t{count} * entry <= bytes) {
    platform::HGLOBAL logical =
        platform::GlobalAlloc(platform::GHND, sizeof(LogicalPaletteHeader) + count * sizeof(LogicalPaletteEntry));
    if (logical) {
      auto* out = static_cast<uint8_t*>(platform::GlobalLock(logical));
      const LogicalPaletteHeader lh{platform::kLogicalPaletteVersion, static_cast<uint16_t>(count)};
      std::memcpy(out, &lh, sizeof lh);
      const uint8_t* table = static_cast<const uint8_t*>(p) + header;
      for (uint32_t i = 0; i < count; ++i) {
        // The table stores blue, green, red, while a logical palette entry takes red, green, blue
        // and a flags byte, hence the reversed indexes. Stepping by entry covers both the 3-byte
        // and 4-byte forms.
        const LogicalPaletteEntry e{table[i * entry + 2], table[i * entry + 1], table[i * entry], 0};
        std::memcpy(out + sizeof lh + i * sizeof e, &e, sizeof e);
      }
      result = platform::CreatePalette(out);
      platform::GlobalUnlock(logical);
      platform::GlobalFree(logical);
    }
  }
  platform::GlobalUnlock(dib);
  return result;
}

namespace {

// The device bitmap's depth as a bitmap's bits: 1, 4, 8, else 24.
uint16_t RoundedBits(uint32_t depth) { return depth <= 1 ? 1 : depth <= 4 ? 4 : depth <= 8 ? 8 : 24; }


// Bytes of the colour table of an information header.
uint32_t TableBytes(const DibInfoHeader& h) {
  if (h.colours_used != 0) return (h.colours_used & 0xFFFF) * 4;
  return h.bits <= 8 ? (1u << h.bits) * 4 : 0;
}

// A screen device context with a palette selected and realised, given back
// (with the palette it found) when it goes.
class ScreenContext {
 public:
  explicit ScreenContext(platform::HPALETTE palette) : dc_(platform::GetScreenDC()) {
    if (dc_ && palette) {
      previous_ = platform::SelectPalette(dc_, palette);
      platform::RealizePalette(dc_);
    }
  }
  ~ScreenContext() {
    if (!dc_) return;
    // The earlier palette has to go back before the context is released, and it also leaves the
    // caller's palette unselected so that it can be deleted afterwards.
    if (previous_) platform::SelectPalette(dc_, previous_);
    platform::ReleaseDC(dc_);
  }
  ScreenContext(const ScreenContext&) = delete;
  ScreenContext& operator=(const ScreenContext&) = delete;
  platform::HDC get() const { return dc_; }

 private:
  platform::HDC dc_;
  platform::HPALETTE previous_ = nullptr;
};

// The driver's header for the device bitmap in the format of request, in a
// block of the header and its colour table; nullptr when the driver refuses.
platform::HGLOBAL DriverHeader(platform::HDC dc, platform::HBITMAP bitmap, const DibInfoHeader& request) {
  platform::BitmapInfo bm{};
  if (!platform::GetBitmapInfo(bitmap, &bm) || request.size != 40) return nullptr;
  // Room for the largest table the driver may write, whatever it reports.
  platform::HGLOBAL block = platform::GlobalAlloc(platform::GHND, 40 + 256 * 4);
  if (!block) return nullptr;
  void* p = platform::GlobalLock(block);
  std::memcpy(p, &request, sizeof request);
  // With no pixel buffer, GetDIBits only fills in the header and colour table, which is how the
  // image size is learned before the rows are given room.
  const uint32_t rows = platform::GetDIBits(dc, bitmap, 0, static_cast<uint32_t>(bm.height), nullptr, p);
  DibInfoHeader h;
  std::memcpy(&h, p, sizeof h);
  if (rows == 0 || h.bits == 0) {
    platform::GlobalUnlock(block);
    platform::GlobalFree(block);
    return nullptr;
  }
  // FetchRows and AllocDibForBitmap size their blocks from this field, so a zero left by the
  // driver is replaced by stride times height.
  if (h.image_size == 0) h.image_size = static_cast<uint32_t>(DibStride(h.width, h.bits) * static_cast<uint64_t>(h.height));
  std::memcpy(p, &h, sizeof h);
  platform::GlobalUnlock(block);
  return block;
}

// Grows a block made by DriverHeader to the header, the table and the image
// and fetches the rows with the same context; nullptr (the block freed) on
// failure.
platform::HGLOBAL FetchRows(platform::HDC dc, platform::HBITMAP bitmap, platform::HGLOBAL block) {
  DibInfoHeader h;
  std::memcpy(&h, platform::GlobalLock(block), sizeof h);
  platform::GlobalUnlock(block);
  const uint64_t table = TableBytes(h);
  const uint64_t total = 40 + table + h.image_size;
  if (total > SIZE_MAX / 2) {
    platform::GlobalFree(block);
    return nullptr;
  }
  // The table was written at its full size; a block for a table of fewer
  // colours keeps what fits.
  platform::HGLOBAL grown = platform::GlobalReAlloc(block, static_cast<size_t>(std::max<uint64_t>(total, 40 + 256 * 4)),
                                                    platform::GMEM_MOVEABLE | platform::GMEM_ZEROINIT);
  if (!grown) {
    platform::GlobalFree(block);
    return nullptr;
  }
  auto* p = static_cast<uint8_t*>(platform::GlobalLock(grown));
  const uint32_t rows = platform::GetDIBits(dc, bitmap, 0, static_cast<uint32_t>(h.height), p + 40 + table, p);
  DibInfoHeader after;
  std::memcpy(&after, p, sizeof after);
  platform::GlobalUnlock(grown);
  // A partial fetch counts as failure, and so does a second image size larger than the first,
  // since the room was measured with the first.
  if (rows != static_cast<uint32_t>(h.height) || after.image_size > h.image_size) {
    platform::GlobalFree(grown);
    return nullptr;
  }
  (void)platform::GlobalReAlloc(grown, static_cast<size_t>(total), 0);  // shrinking never moves
  return grown;
}

}  // namespace

platform::HBITMAP DibToDeviceBitmap(platform::HGLOBAL dib, platform::HPALETTE palette) {
  const void* p = platform::GlobalLock(dib);
  if (!p) return nullptr;
  platform::HBITMAP result = nullptr;
  DibGeometry g;
  // DibReadGeometry accepts depths up to 32, so the four depths handled here are tested
  // separately.
  if (DibReadGeometry(p, platform::GlobalSize(dib), &g) &&
      (g.bits == 1 || g.bits == 4 || g.bits == 8 || g.bits == 24)) {
    ScreenContext dc(palette);
    if (dc.get()) result = platform::CreateDIBitmap(dc.get(), p, DibBits(p));
  }
  platform::GlobalUnlock(dib);
  return result;
}

platform::HGLOBAL DeviceBitmapToDib(platform::HBITMAP bitmap, platform::HPALETTE palette) {
  platform::BitmapInfo bm{};
  if (!platform::GetBitmapInfo(bitmap, &bm)) return nullptr;
  DibInfoHeader request{};
  request.size = 40;
  request.width = bm.width;
  request.height = bm.height;
  request.planes = 1;
  // Planes times bits per pixel gives the true depth: 4 planes of 1 bit make 4, and one plane of
  // 32 bits is fetched as 24.
  request.bits = RoundedBits(uint32_t{bm.planes} * bm.bits_per_pixel);
  // The same context serves both driver calls, so the header's colour table and the rows are made
  // with the same palette selected.
  ScreenContext dc(palette ? palette : platform::DefaultPalette());
  if (!dc.get()) return nullptr;
  platform::HGLOBAL block = DriverHeader(dc.get(), bitmap, request);
  return block ? FetchRows(dc.get(), bitmap, block) : nullptr;
}

int32_t DevicePaletteSize(platform::HDC dc) {
  const int32_t size = platform::GetDeviceCaps(dc, platform::DeviceCap::kPaletteSize);
  // A device that reports no palette size is asked for its number of colours instead.
  return size != 0 ? size : platform::GetDeviceCaps(dc, platform::DeviceCap::kColours);
}

platform::HPALETTE SystemPaletteCopy() {
  ScreenContext dc(nullptr);
  if (!dc.get()) return nullptr;
  const int32_t count = DevicePaletteSize(dc.get());
  // The count goes into a 16-bit field of the palette header, which sets the upper limit.
  if (count <= 0 || count > 0xFFFF) return nullptr;
  platform::HGLOBAL logical =
      platform::GlobalAlloc(platform::GHND, sizeof(LogicalPaletteHeader) + count * sizeof(LogicalPaletteEntry));
  if (!logical) return nullptr;
  auto* lp = static_cast<uint8_t*>(platform::GlobalLock(logical));
  const uint32_t got = platform::GetSystemPaletteEntries(dc.get(), 0, static_cast<uint32_t>(count),
                                                         reinterpret_cast<LogicalPaletteEntry*>(lp + sizeof(LogicalPaletteHeader)));
  // The header is written after the entries because it must carry the number actually received,
  // which can be lower than the number asked for.
  const LogicalPaletteHeader lh{platform::kLogicalPaletteVersion, static_cast<uint16_t>(got)};
  std::memcpy(lp, &lh, sizeof lh);
  platform::HPALETTE copy = platform::CreatePalette(lp);
  // Two separate palettes are made from the same entries, so the caller can delete its own without
  // touching the kept one. If the second cannot be made, the earlier kept palette stays and the
  // caller still gets its copy.
  platform::HPALETTE kept = copy ? platform::CreatePalette(lp) : nullptr;
  platform::GlobalUnlock(logical);
  platform::GlobalFree(logical);
  if (kept) {
    BitmapState& state = GetBitmapState();
    std::lock_guard<std::mutex> lock(state.palette_mutex);
    platform::DeletePalette(state.system_palette);
    state.system_palette = kept;
  }
  return copy;
}

// Returns a block sized for the bitmap in the header's format, with just the header filled in; the
// colour table and rows are left zero for the caller. The driver's own block serves only to learn
// the sizes.
platform::HGLOBAL AllocDibForBitmap(const DibInfoHeader* header, platform::HBITMAP bitmap) {
  if (!header || header->size != 40) return nullptr;
  ScreenContext dc(nullptr);
  if (!dc.get()) return nullptr;
  platform::HGLOBAL block = DriverHeader(dc.get(), bitmap, *header);
  if (!block) return nullptr;
  DibInfoHeader h;
  std::memcpy(&h, platform::GlobalLock(block), sizeof h);
  platform::GlobalUnlock(block);
  const uint64_t total = 40 + uint64_t{TableBytes(h)} + h.image_size;
  platform::HGLOBAL result = total <= SIZE_MAX / 2 ? platform::GlobalAlloc(platform::GHND, static_cast<size_t>(total)) : nullptr;
  if (result) {
    std::memcpy(platform::GlobalLock(result), &h, sizeof h);
    platform::GlobalUnlock(result);
  }
  platform::GlobalFree(block);
  return result;
}

platform::HGLOBAL ConvertBitmapFormat(platform::HBITMAP bitmap, uint16_t bits, uint32_t compression,
                                      platform::HPALETTE palette) {
  // Without a depth, the run-length kind decides it: compression 2 works on 4-bit pixels and 1 on
  // 8-bit ones. Other kinds do not imply a depth and are refused.
  if (bits == 0) {
    if (compression == 2) bits = 4;
    else if (compression == 1) bits = 8;
    else return nullptr;
  }
  if (!platform::DibFormatAccepted(bits, compression)) return nullptr;
  platform::BitmapInfo bm{};
  if (!platform::GetBitmapInfo(bitmap, &bm)) return nullptr;
  DibInfoHeader request{};
  request.size = 40;
  request.width = bm.width;
  request.height = bm.height;
  request.planes = 1;
  request.bits = bits;
  request.compression = compression;
  ScreenContext dc(palette ? palette : platform::DefaultPalette());
  if (!dc.get()) return nullptr;
  platform::HGLOBAL block = DriverHeader(dc.get(), bitmap, request);
  return block ? FetchRows(dc.get(), bitmap, block) : nullptr;
}

// Converts by way of a device bitmap and leaves the source block with the caller. The palette made
// from the source is used in both directions, so it is deleted only after the second step.
platform::HGLOBAL ConvertDibFormat(platform::HGLOBAL dib, uint16_t bits, uint32_t compression) {
  const void* p = platform::GlobalLock(dib);
  if (!p) return nullptr;
  DibGeometry g;
  const bool readable = DibReadGeometry(p, platform::GlobalSize(dib), &g);
  platform::GlobalUnlock(dib);
  if (!readable) return nullptr;
  // The geometry check rules out a depth of 0, so from here ConvertBitmapFormat never has to
  // choose the depth from the compression.
  if (bits == 0) bits = g.bits;
  if (!platform::DibFormatAccepted(bits, compression)) return nullptr;
  platform::HPALETTE palette = DibCreatePalette(dib);  // none for 24 bits
  platform::HBITMAP device = DibToDeviceBitmap(dib, palette);
  platform::HGLOBAL result = device ? ConvertBitmapFormat(device, bits, compression, palette) : nullptr;
  platform::DeleteBitmap(device);
  platform::DeletePalette(palette);
  return result;
}

BitmapState& GetBitmapState() {
  static BitmapState state;
  return state;
}

// Writes the 256-byte start of a single-strip, Group 4 compressed TIFF; the buffer must hold all
// 256 bytes, and the strip is expected right behind them. The directory starts at 8 and its 11
// entries at 10, so they end at 10 + 11 * 12 = 142. One more entry would move the link at 142 and
// the resolution values at 146 and 154 by 12 bytes, along with the offsets that point to them.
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
  // TIFF wants the tags in ascending order. Type 3 is a 16-bit value, type 4 a 32-bit one, and
  // type 5 a fraction too large for the entry, which holds its offset instead.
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
    // A 16-bit value sits in the first two bytes of the four-byte field; the other two are still
    // zero from the memset.
    if (e.type == 3)
      put16(at + 8, static_cast<uint16_t>(e.value));
    else
      put32(at + 8, e.value);
    at += 12;
  }
  put32(at, 0);  // next IFD, at 142
  // Each resolution is a numerator followed by a denominator of 1, so 200 is stored as 200/1.
  put32(146, static_cast<uint32_t>(x_resolution));
  put32(150, 1);
  put32(154, static_cast<uint32_t>(y_resolution));
  put32(158, 1);
  return 0;
}

}  // namespace vexa
