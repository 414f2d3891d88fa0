/*
 * Keeps bitmaps, palettes and a screen palette in plain memory and converts pixels to and from
 * device-independent form. A pixel is held as one 32-bit colour whatever the depth, top row first,
 * so both conversions reverse the row order. CreateDIBitmap reads a header, colour table and rows
 * into pixels; GetDIBits goes the other way and turns colours into indices through the palette
 * selected in the context. The system palette and the count of live objects are shared by the
 * whole process, the first under a mutex and the second atomic.
 */
#include "platform/device_bitmap.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace vexa::platform {

struct Palette {
  std::vector<PaletteEntry> entries;
  bool stock = false;
};

struct DeviceBitmap {
  int32_t width = 0;
  int32_t height = 0;
  // Planes and depth are reported and multiplied together; apart from the 1-bit case they do not
  // change how pixels are stored.
  uint16_t planes = 1;
  uint16_t bits_per_pixel = 24;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, top row first
};

struct DeviceContext {
  // Borrowed: ReleaseDC does not delete the palette, and the pointer must stay valid while it is
  // selected because RealizePalette and GetDIBits read through it.
  HPALETTE selected = nullptr;
};

namespace {

constexpr uint32_t kSystemPaletteSize = 256;
constexpr uint32_t kStaticColours = 20;
constexpr uint32_t kFreeFirst = 10;                    // first entry realising fills
constexpr uint32_t kFreeEntries = kSystemPaletteSize - kStaticColours;
constexpr int32_t kScreenBits = 24;

// The 20 static colours: entries 0 to 9 of the system palette, then 246 to
// 255.
constexpr std::array<PaletteEntry, kStaticColours> kStatic = {{
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
}};

// The screen's system palette: static colours at both ends, realised
// colours from entry 10 on.
struct GraphicsState {
  std::mutex mu;
  std::array<PaletteEntry, kSystemPaletteSize> system{};
  // Runs from 0 to 236 and is never lowered, so realised colours stay for the life of the process.
  uint32_t realised = 0;  // entries filled from kFreeFirst on
  std::atomic<size_t> alive{0};

  GraphicsState() {
    for (uint32_t i = 0; i < 10; ++i) system[i] = kStatic[i];
    for (uint32_t i = 0; i < 10; ++i) system[kSystemPaletteSize - 10 + i] = kStatic[10 + i];
  }
};

GraphicsState& State() {
  static GraphicsState state;
  return state;
}

Palette& Stock() {
  // Allocated once and never freed, so the handle from DefaultPalette stays valid until the
  // process ends; it is not added to alive, so leak counts leave it out.
  static Palette* stock = [] {
    auto* p = new Palette;
    p->entries.assign(kStatic.begin(), kStatic.end());
    p->stock = true;
    return p;
  }();
  return *stock;
}

uint32_t Rgb(const PaletteEntry& e) { return (uint32_t{e.red} << 16) | (uint32_t{e.green} << 8) | e.blue; }
bool SameColour(const PaletteEntry& a, const PaletteEntry& b) { return Rgb(a) == Rgb(b); }

// Squared distance of two colours.
uint32_t Distance(uint32_t a, uint32_t b) {
  const int32_t dr = int32_t((a >> 16) & 0xFF) - int32_t((b >> 16) & 0xFF);
  const int32_t dg = int32_t((a >> 8) & 0xFF) - int32_t((b >> 8) & 0xFF);
  const int32_t db = int32_t(a & 0xFF) - int32_t(b & 0xFF);
  return static_cast<uint32_t>(dr * dr + dg * dg + db * db);
}

uint32_t StoredColour(const DeviceBitmap& b, uint32_t colour) {
  colour &= 0xFFFFFF;
  // White wins when the three channels add up to 383 or more: 0x808080 (384) becomes white,
  // 0x7F7F7F (381) black.
  if (b.planes * b.bits_per_pixel == 1) return Distance(colour, 0xFFFFFF) < Distance(colour, 0) ? 0xFFFFFF : 0;
  return colour;
}

// Bytes in a row, rounded up to a multiple of 4: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
// = 4 words, 16 bytes.
uint64_t Stride(int64_t width, int64_t bits) { return static_cast<uint64_t>((width * bits + 31) / 32) * 4; }

// The header of a device-independent bitmap, either form.
struct DibHeader {
  bool info = false;
  int32_t width = 0, height = 0;
  uint16_t bits = 0;
  uint32_t compression = 0;
  uint32_t colours_used = 0;
  uint32_t header_size = 0;
};

DibHeader ReadHeader(const void* p) {
  DibHeader h;
  uint32_t size;
  std::memcpy(&size, p, 4);
  if (size == 40) {
    DibInfoHeader ih;
    std::memcpy(&ih, p, sizeof ih);
    h.info = true;
    h.width = ih.width;
    h.height = ih.height;
    h.bits = ih.bits;
    h.compression = ih.compression;
    h.colours_used = ih.colours_used;
    h.header_size = 40;
  } else {
    DibCoreHeader ch;
    std::memcpy(&ch, p, sizeof ch);
    h.width = ch.width;
    h.height = ch.height;
    h.bits = ch.bits;
    // Any size other than 40 is read as a core header and kept as it was, so CreateDIBitmap can
    // refuse whatever is not 12. Compression and colours_used stay 0 for this form.
    h.header_size = size;
  }
  return h;
}


// Run-length coding of one row of indices. Runs of two or more equal pixels
// are coded as a count and the index (for 4 bits the index in both nibbles);
// stretches of three or more pixels without such a run are written as they
// are (absolute mode: 0, the count, the indices, padded to an even number of
// bytes); one or two pixels on their own are runs of 1.
void CodeRow(const std::vector<uint8_t>& index, bool four, std::vector<uint8_t>* out) {
  const size_t w = index.size();
  // At 4 bits a run's byte holds two pixels, so index 7 is coded as 0x77.
  auto nib = [four](uint8_t i) { return four ? static_cast<uint8_t>((i << 4) | i) : i; };
  size_t i = 0;
  while (i < w) {
    // Counts are one byte, so a run stops at 255 and a longer one continues as another. For
    // example, 7 7 7 1 2 3 at 8 bits becomes 3 7, then 0 3 1 2 3 and a padding 0.
    size_t run = 1;
    while (i + run < w && run < 255 && index[i + run] == index[i]) ++run;
    if (run >= 2) {
      out->push_back(static_cast<uint8_t>(run));
      out->push_back(nib(index[i]));
      i += run;
      continue;
    }
    // Extends the stretch up to the next pair of equal pixels, which the outer loop then codes as
    // a run. Pixel i differs from its successor or is the last, so j moves at least one and the
    // loop always advances.
    size_t j = i;
    while (j < w && j - i < 255 && !(j + 1 < w && index[j] == index[j + 1])) ++j;
    const size_t n = j - i;
    // After a 0 the values 0, 1 and 2 are escape codes in this format (end of line, end of bitmap,
    // move), so an absolute stretch needs a count of at least 3.
    if (n >= 3) {
      out->push_back(0);
      out->push_back(static_cast<uint8_t>(n));
      size_t bytes = 0;
      if (four) {
        for (size_t k = 0; k < n; k += 2) {
          const uint8_t hi = index[i + k];
          const uint8_t lo = k + 1 < n ? index[i + k + 1] : 0;
          out->push_back(static_cast<uint8_t>((hi << 4) | lo));
          ++bytes;
        }
      } else {
        for (size_t k = 0; k < n; ++k) out->push_back(index[i + k]);
        bytes = n;
      }
      // Padding follows the bytes, not the pixels: 5 pixels at 4 bits take 3 bytes and get one
      // more, while 3 pixels take 2 and get none.
      if (bytes & 1) out->push_back(0);
    } else {
      for (size_t k = 0; k < n; ++k) {
        out->push_back(1);
        out->push_back(nib(index[i + k]));
      }
    }
    i = j;
  }
}

// The colour table of a request and the index of each colour in it.
struct Table {
  std::vector<uint32_t> colours;  // the table's entries
  // A 4-entry palette at 8 bits gives 256 colours but usable 4, so no pixel takes one of the black
  // filler entries.
  uint32_t usable = 0;            // entries that pixels may take
  uint32_t Index(uint32_t colour) const {
    uint32_t best = 0;
    for (uint32_t i = 1; i < usable; ++i)
      if (Distance(colour, colours[i]) < Distance(colour, colours[best])) best = i;
    return best;
  }
};

Table MakeTable(uint16_t bits, HPALETTE palette) {
  Table t;
  if (bits == 1) {
    t.colours = {0x000000, 0xFFFFFF};
    t.usable = 2;
  } else if (bits == 4 || bits == 8) {
    const uint32_t n = 1u << bits;
    t.colours.assign(n, 0);
    const Palette& p = palette ? *palette : Stock();
    // A palette larger than the table is cut off: at 4 bits only the first 16 of the default
    // palette's 20 colours count.
    t.usable = std::min<uint32_t>(n, static_cast<uint32_t>(p.entries.size()));
    for (uint32_t i = 0; i < t.usable; ++i) t.colours[i] = Rgb(p.entries[i]);
    if (t.usable == 0) t.usable = 1;
  }
  return t;
}

// Row r of the bitmap (r from the bottom) in the uncompressed format.
void PutRow(const DeviceBitmap& b, uint32_t r, uint16_t bits, const Table& t, uint8_t* out) {
  const uint32_t* src = b.pixels.data() + static_cast<size_t>(b.height - 1 - static_cast<int32_t>(r)) * b.width;
  // Clears the padding; the 4-bit and 1-bit cases below also need it because they OR into bytes
  // that must start at 0.
  std::memset(out, 0, Stride(b.width, bits));
  for (int32_t x = 0; x < b.width; ++x) {
    const uint32_t c = src[x];
    switch (bits) {
      case 24:
        out[3 * x] = static_cast<uint8_t>(c);
        out[3 * x + 1] = static_cast<uint8_t>(c >> 8);
        out[3 * x + 2] = static_cast<uint8_t>(c >> 16);
        break;
      case 8: out[x] = static_cast<uint8_t>(t.Index(c)); break;
      case 4: out[x >> 1] |= static_cast<uint8_t>(t.Index(c) << ((x & 1) ? 0 : 4)); break;
      default:
        if (t.Index(c)) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        break;
    }
  }
}

std::vector<uint8_t> CodeImage(const DeviceBitmap& b, uint16_t bits, const Table& t) {
  std::vector<uint8_t> coded;
  std::vector<uint8_t> index(static_cast<size_t>(b.width));
  for (int32_t r = 0; r < b.height; ++r) {
    const uint32_t* src = b.pixels.data() + static_cast<size_t>(b.height - 1 - r) * b.width;
    for (int32_t x = 0; x < b.width; ++x) index[x] = static_cast<uint8_t>(t.Index(src[x]));
    CodeRow(index, bits == 4, &coded);
    coded.push_back(0);
    coded.push_back(0);  // end of line
  }
  coded.push_back(0);
  coded.push_back(1);  // end of bitmap
  return coded;
}

}  // namespace

HPALETTE CreatePalette(const void* logical_palette) {
  if (!logical_palette) return nullptr;
  LogicalPaletteHeader h;
  std::memcpy(&h, logical_palette, sizeof h);
  if (h.version != kLogicalPaletteVersion || h.entries == 0) return nullptr;
  auto* p = new (std::nothrow) Palette;
  if (!p) return nullptr;
  p->entries.resize(h.entries);
  std::memcpy(p->entries.data(), static_cast<const uint8_t*>(logical_palette) + sizeof h,
              sizeof(PaletteEntry) * h.entries);
  State().alive.fetch_add(1);
  return p;
}

uint32_t GetPaletteEntries(HPALETTE palette, uint32_t start, uint32_t count, PaletteEntry* out) {
  if (!palette) return 0;
  const uint32_t size = static_cast<uint32_t>(palette->entries.size());
  // Answered before start and count are looked at, so a size query may pass anything for them.
  if (!out) return size;
  if (start >= size) return 0;
  const uint32_t n = std::min(count, size - start);
  std::copy_n(palette->entries.begin() + start, n, out);
  return n;
}

HPALETTE DefaultPalette() { return &Stock(); }

void DeletePalette(HPALETTE palette) {
  if (!palette || palette->stock) return;
  delete palette;
  State().alive.fetch_sub(1);
}

HBITMAP CreateBitmap(int32_t width, int32_t height, uint16_t planes, uint16_t bits_per_pixel) {
  const uint32_t depth = uint32_t{planes} * bits_per_pixel;
  if (width < 1 || width > 32767 || height < 1 || height > 32767 || depth < 1 || depth > 32) return nullptr;
  auto* b = new (std::nothrow) DeviceBitmap;
  if (!b) return nullptr;
  b->width = width;
  b->height = height;
  b->planes = planes;
  b->bits_per_pixel = bits_per_pixel;
  try {
    b->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  } catch (const std::bad_alloc&) {
    delete b;
    return nullptr;
  }
  State().alive.fetch_add(1);
  return b;
}

bool GetBitmapInfo(HBITMAP bitmap, BitmapInfo* info) {
  if (!bitmap || !info) return false;
  *info = {bitmap->width, bitmap->height, bitmap->planes, bitmap->bits_per_pixel};
  return true;
}

uint32_t GetPixel(HBITMAP bitmap, int32_t x, int32_t y) {
  if (!bitmap || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return 0;
  return bitmap->pixels[static_cast<size_t>(y) * bitmap->width + x];
}

bool SetPixel(HBITMAP bitmap, int32_t x, int32_t y, uint32_t colour) {
  if (!bitmap || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return false;
  bitmap->pixels[static_cast<size_t>(y) * bitmap->width + x] = StoredColour(*bitmap, colour);
  return true;
}

void DeleteBitmap(HBITMAP bitmap) {
  if (!bitmap) return;
  delete bitmap;
  State().alive.fetch_sub(1);
}

HDC GetScreenDC() {
  auto* dc = new (std::nothrow) DeviceContext;
  if (!dc) return nullptr;
  dc->selected = &Stock();
  State().alive.fetch_add(1);
  return dc;
}

void ReleaseDC(HDC dc) {
  if (!dc) return;
  delete dc;
  State().alive.fetch_sub(1);
}

int32_t GetDeviceCaps(HDC dc, DeviceCap cap) {
  if (!dc) return 0;
  switch (cap) {
    case DeviceCap::kBitsPerPixel: return kScreenBits;
    case DeviceCap::kPlanes: return 1;
    case DeviceCap::kPaletteSize: return static_cast<int32_t>(kSystemPaletteSize);
    case DeviceCap::kColours: return static_cast<int32_t>(kStaticColours);
  }
  return 0;
}

HPALETTE SelectPalette(HDC dc, HPALETTE palette) {
  if (!dc || !palette) return nullptr;
  HPALETTE previous = dc->selected;
  dc->selected = palette;
  // Handing back the old palette lets a caller restore it before deleting its own.
  return previous;
}

uint32_t RealizePalette(HDC dc) {
  if (!dc || !dc->selected) return 0;
  GraphicsState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  uint32_t placed = 0;
  // The lock is held over the whole loop so that looking for a colour and filling an entry are one
  // step. A colour just placed counts as used at once, so a repeat later in the same palette takes
  // no second entry.
  for (const PaletteEntry& e : dc->selected->entries) {
    bool there = false;
    for (uint32_t i = 0; i < kSystemPaletteSize && !there; ++i) {
      const bool used = i < kFreeFirst || i >= kFreeFirst + kFreeEntries || i < kFreeFirst + s.realised;
      there = used && SameColour(s.system[i], e);
    }
    // Once all 236 free entries are taken, further new colours are left out without an error and
    // are simply not counted.
    if (there || s.realised >= kFreeEntries) continue;
    s.system[kFreeFirst + s.realised++] = {e.red, e.green, e.blue, 0};
    ++placed;
  }
  return placed;
}

uint32_t GetSystemPaletteEntries(HDC dc, uint32_t start, uint32_t count, PaletteEntry* out) {
  if (!dc) return 0;
  if (!out) return kSystemPaletteSize;
  if (start >= kSystemPaletteSize) return 0;
  GraphicsState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  const uint32_t n = std::min(count, kSystemPaletteSize - start);
  std::copy_n(s.system.begin() + start, n, out);
  return n;
}

HBITMAP CreateDIBitmap(HDC dc, const void* info, const void* bits) {
  if (!dc || !info || !bits) return nullptr;
  const DibHeader h = ReadHeader(info);
  if (h.header_size != 40 && h.header_size != 12) return nullptr;
  // A negative height, the usual mark of rows stored top first, is refused with the other sizes
  // below 1.
  if (h.compression != 0 || h.width < 1 || h.height < 1) return nullptr;
  if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 24) return nullptr;
  HBITMAP b = CreateBitmap(h.width, h.height, 1, kScreenBits);
  if (!b) return nullptr;
  const uint32_t entry = h.info ? 4 : 3;
  uint32_t table = 0;
  // A colours_used of 0 stands for the full table, 16 entries at 4 bits for example; 24-bit rows
  // have none.
  if (h.bits <= 8) table = h.info && h.colours_used != 0 ? (h.colours_used & 0xFFFF) : 1u << h.bits;
  const auto* colours = static_cast<const uint8_t*>(info) + h.header_size;
  auto colour_of = [&](uint32_t i) -> uint32_t {
    // Keeps a pixel index from reading past the table the header declares.
    if (i >= table) return 0;
    const uint8_t* c = colours + i * entry;
    return (uint32_t{c[2]} << 16) | (uint32_t{c[1]} << 8) | c[0];
  };
  const auto* rows = static_cast<const uint8_t*>(bits);
  const uint64_t stride = Stride(h.width, h.bits);
  for (int32_t r = 0; r < h.height; ++r) {
    const uint8_t* src = rows + static_cast<uint64_t>(r) * stride;
    // Source row 0 is the bottom one, so it lands in the last row of pixels.
    uint32_t* dst = b->pixels.data() + static_cast<size_t>(h.height - 1 - r) * h.width;
    for (int32_t x = 0; x < h.width; ++x) {
      switch (h.bits) {
        case 24:
          dst[x] = (uint32_t{src[3 * x + 2]} << 16) | (uint32_t{src[3 * x + 1]} << 8) | src[3 * x];
          break;
        case 8: dst[x] = colour_of(src[x]); break;
        case 4: dst[x] = colour_of((x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4)); break;
        default: dst[x] = colour_of((src[x >> 3] >> (7 - (x & 7))) & 1); break;
      }
    }
  }
  return b;
}

uint32_t GetDIBits(HDC dc, HBITMAP bitmap, uint32_t start, uint32_t lines, void* bits, void* info) {
  if (!dc || !bitmap || !info) return 0;
  DibInfoHeader h;
  std::memcpy(&h, info, sizeof h);
  if (h.size != 40) return 0;
  const uint32_t height = static_cast<uint32_t>(bitmap->height);
  // A query: the reply can be a depth such as 16 or 32 that DibFormatAccepted refuses, so the
  // caller has to choose a format before asking for rows.
  if (h.bits == 0) {
    const uint16_t own = static_cast<uint16_t>(bitmap->planes * bitmap->bits_per_pixel);
    h = DibInfoHeader{};
    h.size = 40;
    h.width = bitmap->width;
    h.height = bitmap->height;
    h.planes = 1;
    h.bits = own;
    h.image_size = static_cast<uint32_t>(Stride(bitmap->width, own) * height);
    std::memcpy(info, &h, sizeof h);
    return height;
  }
  if (!DibFormatAccepted(h.bits, h.compression)) return 0;
  const Table table = MakeTable(h.bits, dc->selected);
  const uint64_t stride = Stride(bitmap->width, h.bits);
  std::vector<uint8_t> coded;
  if (h.compression != 0) {
    // Coded rows vary in length and cannot be addressed one by one, so only a request for the
    // whole image is taken.
    if (start != 0 || lines < height) return 0;
    // Coded before the header is written because image_size needs the final length.
    coded = CodeImage(*bitmap, h.bits, table);
  }
  h.width = bitmap->width;
  h.height = bitmap->height;
  h.planes = 1;
  h.colours_used = 0;
  h.image_size = static_cast<uint32_t>(h.compression != 0 ? coded.size() : stride * height);
  std::memcpy(info, &h, sizeof h);
  auto* out_table = static_cast<uint8_t*>(info) + 40;
  for (size_t i = 0; i < table.colours.size(); ++i) {
    const uint32_t c = table.colours[i];
    const uint8_t entry[4] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16), 0};
    std::memcpy(out_table + 4 * i, entry, 4);
  }
  if (h.compression != 0) {
    // A first call with bits null yields image_size, which is the buffer size the second call
    // needs.
    if (bits) std::memcpy(bits, coded.data(), coded.size());
    return height;
  }
  // By now the header and table are written, so a start past the top returns 0 but still changes
  // info.
  if (start >= height) return 0;
  const uint32_t n = std::min(lines, height - start);
  if (bits) {
    auto* out = static_cast<uint8_t*>(bits);
    for (uint32_t k = 0; k < n; ++k) PutRow(*bitmap, start + k, h.bits, table, out + k * stride);
  }
  return n;
}

size_t GraphicsObjectsAlive() { return State().alive.load(); }

bool DibFormatAccepted(uint16_t bits, uint32_t compression) {
  // Each run-length code is tied to one depth. A bit count of 0 is refused here, so GetDIBits has
  // to handle it earlier.
  switch (bits) {
    case 1:
    case 24: return compression == 0;
    case 4: return compression == 0 || compression == 2;
    case 8: return compression == 0 || compression == 1;
    default: return false;
  }
}

}  // namespace vexa::platform
