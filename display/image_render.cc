/*
 * Paints the image of a window slot onto the host's pixel surface. ImageWindowPaint whitens what
 * lies outside the output size, opens the file and takes one of two paths: 1-bit pages are decoded
 * afresh, band by band, on each paint, while BMP and JPEG images are decoded once into the slot's
 * cached record and resampled from there. Scales are fixed-point numbers in which 2048 means one
 * output pixel per source pixel. The slots live in the shared DisplayState, and ImageWindowFree
 * must drop a cached record before another image can take its place. Scroll bars and the
 * conversion of a record to a DIB are handled here too.
 */
#include "display/image_render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/log.h"
#include "display/display_state.h"
#include "display/image_window_host.h"
#include "image/bitmap/bmp.h"
#include "image/bitmap/dib.h"
#include "image/codec/bilevel_decoder.h"
#include "image/codec/bilevel_view.h"
#include "image/memory_name.h"

namespace vexa {
namespace {

// Surface pixels are 32-bit words with 0xFF in the top byte, then red, green and blue.
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;

// Records hold their sides in signed 16-bit fields.
constexpr uint32_t kMaxSide = 32767;
// Room beyond a BMP or JPEG file read whole, and beyond a decoded record.
constexpr std::size_t kSlack = 32000;

// Expects v in 0 to 255; a larger value would spill into the neighbouring channels.
inline uint32_t Gray(uint32_t v) { return 0xFF000000u | (v << 16) | (v << 8) | v; }

// Lookup tables by byte value, which spare the drawing loops from handling single bits. t2 holds
// the black counts of the four pixel pairs, one per nibble, and t4 those of the two pixel quads,
// one per byte. Entries of several rows can be added without a carry: two rows give at most 4 in a
// nibble, four rows at most 16 in a byte.
struct Tables {
  std::array<uint16_t, 256> t2{};
  std::array<uint16_t, 256> t4{};
  // The 8 surface pixels of a byte of a 1-bit band (1 = black).
  std::array<std::array<uint32_t, 8>, 256> mono{};
  Tables() {
    for (uint32_t b = 0; b < 256; ++b) {
      auto bit = [b](int i) { return (b >> (7 - i)) & 1u; };  // pixel i, leftmost 0
      const uint32_t p12 = bit(0) + bit(1), p34 = bit(2) + bit(3), p56 = bit(4) + bit(5), p78 = bit(6) + bit(7);
      // The left half of the byte goes into the low eight bits. For 0xB1 (10110001) the pairs
      // count 1, 2, 0 and 1, so t2 is 0x0112 and t4 is 0x0103.
      t2[b] = static_cast<uint16_t>((p12 << 4) | p34 | (p56 << 12) | (p78 << 8));
      t4[b] = static_cast<uint16_t>((p12 + p34) | ((p56 + p78) << 8));
      for (int i = 0; i < 8; ++i) mono[b][i] = bit(i) ? kBlack : kWhite;
    }
  }
};
const Tables& GetTables() {
  // Built on first use and kept for the life of the process, so pointers into the tables stay
  // valid.
  static const Tables tables;
  return tables;
}

// Fills [x0, x1) x [y0, y1) of the surface, clipped to it.
void Fill(const VEXAImageSurface& s, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t colour) {
  // The corners are 64-bit so that unsigned output sizes reach the clipping without wrapping to
  // negative numbers.
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, s.width);
  y1 = std::min<int64_t>(y1, s.height);
  if (x0 >= x1 || y0 >= y1) return;
  // The stride counts pixels, not bytes.
  for (int64_t y = y0; y < y1; ++y) std::fill_n(s.pixels + y * s.stride + x0, x1 - x0, colour);
}

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// Reads the whole file into a buffer of its length + kSlack (the slack
// zeroed). Empty on failure.
std::unique_ptr<uint8_t[]> ReadFileWhole(int fd, std::size_t* length) {
  *length = 0;
  struct stat st{};
  // An empty file and one of more than 2^31 bytes are refused before anything is allocated.
  if (fstat(fd, &st) != 0 || st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > (uint64_t{1} << 31))
    return nullptr;
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size + kSlack]);
  if (!buffer) return nullptr;
  std::size_t done = 0;
  // One pread may deliver less than asked for, hence the loop. An error or an early end of file
  // stops it, and the length reported is then what was really read.
  while (done < size) {
    const ssize_t n = pread(fd, buffer.get() + done, size - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Clearing starts at done rather than at size, so that a short read leaves zeros and not
  // uninitialised bytes.
  std::memset(buffer.get() + done, 0, size + kSlack - done);
  *length = done;
  return buffer;
}

// The slot's BMP or JPEG decoded into a record of its own (heap), or
// nullptr. fd is the open file, or -1 for the memory name.
ImageRecord* DecodeColourImage(const ImageWindowSlot& slot, int fd) {
  const BilevelDecoder& v = slot.view;
  if (v.width < 1 || v.width > kMaxSide || v.height < 1 || v.height > kMaxSide) return nullptr;
  const uint64_t pixels = uint64_t{v.width} * v.height;
  const bool gray = v.mode == kFormatJpegGray;
  // A 100 x 50 colour image gets 15000 + 8 + 32000 = 47008 bytes. The product is 64-bit because
  // three bytes for each of 32767 x 32767 pixels pass the signed 32-bit range.
  const uint64_t room = (gray ? pixels : pixels * 3) + 8 + kSlack;

  std::unique_ptr<uint8_t[]> file_bytes;
  const uint8_t* data = nullptr;
  std::size_t length = 0;
  if (fd >= 0) {
    file_bytes = ReadFileWhole(fd, &length);
    data = file_bytes.get();
  } else {
    uintptr_t address = 0;
    if (ParseMemoryName(slot.fileName, &address) == MemoryNameKind::kMemoryName) {
      // The bytes at a memory name are used in place and not freed here; whoever made the name
      // must keep them alive during the paint.
      data = reinterpret_cast<const uint8_t*>(address);
      length = MemoryImageLength(data);
    }
  }
  if (data == nullptr || length == 0) return nullptr;

  // Allocated with malloc because ImageWindowFree releases the record with std::free.
  auto* record = static_cast<ImageRecord*>(std::malloc(static_cast<std::size_t>(room)));
  if (record == nullptr) return nullptr;
  int32_t needed = 0;
  const int32_t result = DecompressColorImage(data, length, record, &needed, static_cast<std::size_t>(room));
  // The page drawn must be the page the view was made for: a file changed
  // since its header was read is refused rather than read outside the record.
  const bool fits = result == 0 && record->width == static_cast<int32_t>(v.width) &&
                    record->height == static_cast<int32_t>(v.height) && record->bits == (gray ? 8 : 24);
  if (!fits) {
    std::free(record);
    return nullptr;
  }
  return record;
}

// The output columns of one row of ImageWindowDrawRgb: for each column of
// the band that takes a source pixel, the source column. The columns that
// come after the source's right edge keep what the band holds, so the table
// is cut there.
std::vector<uint32_t> ColumnTable(uint32_t origin, uint32_t scale, uint32_t width, uint32_t columns) {
  // t gathers scale once per source column and pays 2048 for each output column, starting from
  // half a step. At scale 1024 from origin 0, t runs 512, 1536, 2560, so column 0 is skipped and
  // the table reads 1, 3, 5. At 4096 it reads 0, 0, 0, 1, 1, 2, 2. A scale of 0 would never leave
  // the inner loop, so the caller must exclude it.
  std::vector<uint32_t> table;
  table.reserve(columns);
  uint32_t l = origin;
  uint32_t t = scale / 2;
  uint32_t k = 0;
  while (k < columns) {
    t += scale;
    while (t <= 2047) {
      ++l;
      t += scale;
    }
    if (l >= width) break;
    while (k < columns && t > 2047) {
      table.push_back(l);
      ++k;
      t -= 2048;
    }
    ++l;
  }
  return table;
}

// ImageWindowDrawRgb and ImageWindowDrawGray: bytes per source pixel 3 or 1.
int32_t DrawColour(int32_t slot_index, const VEXAImageSurface& s, uint32_t a, uint32_t b, int bytes) {
  DisplayState& st = GetDisplayState();
  ImageWindowSlot& slot = st.windowSlots[slot_index];
  const ImageRecord* record = slot.cachedImage;
  const BilevelDecoder& v = slot.view;
  // Zero scales are turned away because the stepping loops, here and in ColumnTable, would not end
  // with them.
  if (record == nullptr || v.xScale == 0 || v.yScale == 0 || a == 0) return 0;
  const uint32_t W = static_cast<uint32_t>(record->width), H = static_cast<uint32_t>(record->height);
  const uint8_t* rows = ImageRecordRowsConst(record);
  const std::size_t row_bytes = static_cast<std::size_t>(W) * bytes;

  // The band: c columns (a rounded up to 16) by 8 rows, white at first.
  const uint32_t c = (a + 15) & ~15u;
  std::vector<uint32_t> band(static_cast<std::size_t>(c) * 8, kWhite);
  // The table covers the rounded width c, for example 32 columns when a is 17; draw_band copies
  // only the columns wanted.
  std::vector<uint32_t> cols = ColumnTable(v.originX, v.xScale, W, c);
  // For colour the table is turned into byte offsets, so source column 5 becomes 15.
  if (bytes == 3)
    for (uint32_t& col : cols) col *= 3;
  const std::size_t ncols = cols.size();

  const uint32_t shown = std::min<uint32_t>(a, static_cast<uint32_t>(s.width));
  // Shows the band's first n rows as output rows j - n to j - 1.
  auto draw_band = [&](uint32_t j, uint32_t n) {
    ++st.counters.colourBands;
    st.counters.colourBandRows = n;
    for (uint32_t r = 0; r < n; ++r) {
      // The subtraction is done in 64 bits, and rows outside the surface are skipped one by one,
      // so a band may cross the lower edge.
      const int64_t y = static_cast<int64_t>(j) - n + r;
      if (y < 0 || y >= s.height) continue;
      std::memcpy(s.pixels + y * s.stride, band.data() + static_cast<std::size_t>(r) * c, shown * sizeof(uint32_t));
    }
  };

  // Rows are stepped with the same arithmetic as the columns in ColumnTable, so both axes pick
  // their source pixels alike.
  uint32_t i = v.originY;
  uint32_t acc = v.yScale / 2;
  uint32_t j = 0;
  while (j < b) {
    acc += v.yScale;
    while (acc <= 2047) {
      ++i;
      acc += v.yScale;
    }
    // The band is reused every 8 rows: output row 10 is built in band row 2.
    uint32_t* out = band.data() + static_cast<std::size_t>(j % 8) * c;
    if (i < H) {
      const uint8_t* src = rows + static_cast<std::size_t>(i) * row_bytes;
      if (bytes == 3) {
        // Columns from ncols on are not written and stay white from the band's creation, as no row
        // ever puts anything else there.
        for (std::size_t k = 0; k < ncols; ++k) {
          const uint8_t* p = src + cols[k];
          out[k] = 0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        }
      } else {
        for (std::size_t k = 0; k < ncols; ++k) out[k] = Gray(src[cols[k]]);
      }
    } else {
      // Output rows below the source's last row are white over the full band, covering what an
      // earlier round left in this row.
      std::fill_n(out, c, kWhite);
    }
    ++j;
    if (j % 8 == 0) draw_band(j, 8);
    acc -= 2048;
    ++i;
    // Enlarged: the row just written repeats.
    while (j < b && acc > 2047) {
      std::memcpy(band.data() + static_cast<std::size_t>(j % 8) * c, out, c * sizeof(uint32_t));
      ++j;
      acc -= 2048;
      if (j % 8 == 0) draw_band(j, 8);
    }
  }
  // Shows the rows of an unfinished band: with b = 20 two full bands have been drawn, and this one
  // brings rows 16 to 19.
  if (j % 8 != 0) draw_band(j, j % 8);
  return 0;
}

// Draws a 1-bit band (rows rows of width / 8 bytes, 1 = black) at (x, y).
void DrawMonoBand(const VEXAImageSurface& s, const uint8_t* bits, const BilevelBand& band) {
  const auto& mono = GetTables().mono;
  const int32_t row_bytes = band.width / 8;
  for (int32_t r = 0; r < band.rows; ++r) {
    const int64_t y = int64_t{band.y} + r;
    if (y < 0 || y >= s.height) continue;
    const uint8_t* src = bits + static_cast<std::size_t>(r) * row_bytes;
    uint32_t* out = s.pixels + y * s.stride;
    for (int32_t bx = 0; bx < row_bytes; ++bx) {
      const int64_t x = int64_t{band.x} + 8 * bx;
      // Bytes wholly off the surface are skipped, and those wholly on it are copied in one piece;
      // only a byte that straddles an edge is tested pixel by pixel.
      if (x + 8 <= 0 || x >= s.width) continue;
      if (x >= 0 && x + 8 <= s.width) {
        std::memcpy(out + x, mono[src[bx]].data(), 8 * sizeof(uint32_t));
      } else {
        for (int p = 0; p < 8; ++p)
          if (x + p >= 0 && x + p < s.width) out[x + p] = mono[src[bx]][p];
      }
    }
  }
}

// Draws a band of the enlarged copy reduced by factor (2 or 4): each cell of
// factor x factor pixels becomes one gray pixel; rows and columns that do
// not fill a whole cell are not drawn.
void DrawGrayBand(const VEXAImageSurface& s, const uint8_t* bits, const BilevelBand& band, int32_t factor) {
  const Tables& t = GetTables();
  const int32_t row_bytes = band.width / 8;
  const int32_t dib_width = band.width / factor, dib_rows = band.rows / factor;
  if (dib_width <= 0 || dib_rows <= 0) {
    // The band bitmap of no size cannot be made; the band is left out.
    if (LogLevel() >= 2) LogMessage("Error: CreateDIB");
    return;
  }
  const int64_t tx = band.x / factor, ty = band.y / factor;
  // Both ends are divided and then subtracted, which follows the output grid, but the result may
  // exceed the whole cells the band holds. Down the page with factor 4, y = 7 and 6 rows: 13 / 4 -
  // 7 / 4 gives 2, yet 6 rows fill only one cell, so the minimum is 1.
  const int64_t tw = std::min<int64_t>((int64_t{band.x} + band.width) / factor - tx, dib_width);
  const int64_t th = std::min<int64_t>((int64_t{band.y} + band.rows) / factor - ty, dib_rows);
  std::vector<uint32_t> line(static_cast<std::size_t>(dib_width));
  for (int64_t r = 0; r < th; ++r) {
    const int64_t y = ty + r;
    if (y < 0 || y >= s.height) continue;
    const uint8_t* src = bits + static_cast<std::size_t>(r * factor) * row_bytes;
    if (factor == 4) {
      for (int32_t bx = 0; bx < row_bytes; ++bx) {
        // Four black rows give 4 x 0x0404 = 0x1010: 16 blacks in the low byte for the left cell
        // and 16 in the high byte for the right one.
        const uint32_t sum = uint32_t{t.t4[src[bx]]} + t.t4[src[bx + row_bytes]] + t.t4[src[bx + 2 * row_bytes]] +
                             t.t4[src[bx + 3 * row_bytes]];
        line[2 * bx] = Gray(Gray4x4Level(sum & 0xFF));
        line[2 * bx + 1] = Gray(Gray4x4Level(sum >> 8));
      }
    } else {
      for (int32_t bx = 0; bx < row_bytes; ++bx) {
        const uint32_t sum = uint32_t{t.t2[src[bx]]} + t.t2[src[bx + row_bytes]];
        // The nibbles are read in the order the table packs them: 4-7, 0-3, 12-15, 8-11. Two rows
        // of 0xB1 add up to 0x0224, which counts 2, 4, 0 and 2 blacks and gives the grays 64, 0,
        // 255 and 64.
        line[4 * bx] = Gray(Gray2x2Level((sum >> 4) & 0xF));
        line[4 * bx + 1] = Gray(Gray2x2Level(sum & 0xF));
        line[4 * bx + 2] = Gray(Gray2x2Level((sum >> 12) & 0xF));
        line[4 * bx + 3] = Gray(Gray2x2Level((sum >> 8) & 0xF));
      }
    }
    uint32_t* out = s.pixels + y * s.stride;
    for (int64_t k = 0; k < tw; ++k) {
      const int64_t x = tx + k;
      if (x >= 0 && x < s.width) out[x] = line[static_cast<std::size_t>(k)];
    }
  }
}

// Runs a decode of view to its end, drawing each band.
template <typename DrawBand>
void DecodeBands(BilevelDecoder* view, int fd, DrawBand draw) {
  // The start flag makes the decoder begin the page anew, so a repaint does not depend on where an
  // earlier decode ended.
  view->flags = kBilevelFlagStart;
  view->fileHandle = fd;
  for (;;) {
    const int32_t result = BilevelDecodeBand(view);
    // Results from kBilevelCannotStart up end the loop; of the lower ones only kBilevelBandReady
    // brings a band to draw, and the others just ask for another call.
    if (result >= kBilevelCannotStart) break;
    if (result != kBilevelBandReady) continue;
    BilevelBand band{};
    band.rotation = static_cast<int32_t>(view->rotation);
    BilevelBandPlacement(view, &band);
    if (band.width <= 0 || band.rows <= 0) continue;
    draw(view->bandBuffer, band);
  }
  // All ways out of the loop pass here, so the decoder's working memory is released after a failed
  // decode too.
  BilevelDecodeFree(view);
}

void PaintBitonal(ImageWindowSlot& slot, const VEXAImageSurface& s, int fd) {
  BilevelDecoder& v = slot.view;
  // At full size or larger on both axes no pixels need to be merged, so the decoded bits go
  // straight to the surface.
  if (v.xScale >= 2048 && v.yScale >= 2048) {
    DecodeBands(&v, fd, [&](const uint8_t* bits, const BilevelBand& band) { DrawMonoBand(s, bits, band); });
    return;
  }
  // The smaller scale decides. Scales of 1500 take factor 2 and are decoded at 3000; scales of 600
  // take factor 4 and are decoded at 2400.
  const int32_t factor = (v.xScale < 1024 || v.yScale < 1024) ? 4 : 2;
  // The reduction decodes a copy of the view, enlarged by the factor; the
  // slot's view stays as it is.
  BilevelDecoder copy = v;
  // Output size and scale grow together, so the reduction lands on the size asked for: a width of
  // 300 is decoded as 600 and averaged back to 300.
  copy.outputWidth *= factor;
  copy.outputHeight *= factor;
  copy.xScale *= factor;
  copy.yScale *= factor;
  DecodeBands(&copy, fd, [&](const uint8_t* bits, const BilevelBand& band) { DrawGrayBand(s, bits, band, factor); });
}

// The visible output along one axis: the source from the origin at the
// scale, at most the output size.
uint32_t VisibleOutput(uint32_t source, uint32_t origin, uint32_t scale, uint32_t output) {
  // Without this test the unsigned difference below would wrap for an origin past the end.
  if (origin >= source) return 0;
  // Rounds up, so that a partly covered last pixel counts: 801 source pixels at scale 1024 give
  // 401.
  const uint64_t n = (uint64_t{source - origin} * scale + 2047) / 2048;
  return static_cast<uint32_t>(std::min<uint64_t>(n, output));
}

void PaintColour(int32_t slot_index, VEXAHWND window, const VEXAImageSurface& s, int fd) {
  DisplayState& st = GetDisplayState();
  ImageWindowSlot& slot = st.windowSlots[slot_index];
  // Decoding happens only while the cache is marked empty; scrolling and zooming then reuse the
  // record.
  if (slot.cacheState == 0) {
    ImageWindowFree(slot_index);
    ImageRecord* record = DecodeColourImage(slot, fd);
    // On failure cacheState stays 0, so the next paint tries the decode again.
    if (record == nullptr) {
      ImageWindowFree(slot_index);
      host::DrawText(window, kImageWindowErrorText);
      return;
    }
    // From here the slot owns the record, and ImageWindowFree releases it.
    slot.cachedImage = record;
    slot.cacheState = 1;
    ++st.counters.colourDecodes;
  }
  const BilevelDecoder& v = slot.view;
  const uint32_t a = VisibleOutput(v.width, v.originX, v.xScale, v.outputWidth);
  const uint32_t b = VisibleOutput(v.height, v.originY, v.yScale, v.outputHeight);
  // A record decoded above has either 8 or 24 bits, and the two drawing functions differ only in
  // the bytes they step per pixel.
  if (slot.cachedImage->bits == 8)
    ImageWindowDrawGray(slot_index, s, a, b);
  else
    ImageWindowDrawRgb(slot_index, s, a, b);
  // Whitens the surface right of and below the drawn part. With a = 0 nothing was drawn, and the
  // first fill covers everything.
  Fill(s, a, 0, s.width, s.height, kWhite);
  Fill(s, 0, b, s.width, s.height, kWhite);
}

// Puts the little-endian value together byte by byte, so p needs no alignment.
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

// The pointer refers to 256 entries laid out as Tables describes, and it stays valid for the life
// of the process.
const uint16_t* Gray2x2Table() { return GetTables().t2.data(); }
const uint16_t* Gray4x4Table() { return GetTables().t4.data(); }

uint8_t Gray2x2Level(uint32_t blacks) {
  // The steps are uneven: one black pixel in four already gives 128, and three count as fully
  // black.
  static constexpr uint8_t kLevels[5] = {255, 128, 64, 0, 0};
  return blacks < 5 ? kLevels[blacks] : 0;
}

uint8_t Gray4x4Level(uint32_t blacks) {
  // No blacks has to be a case of its own, since 16 x 16 = 256 would become 0 in a byte. One black
  // gives 240, eight give 128, fifteen give 16.
  if (blacks == 0) return 255;
  return blacks >= 16 ? 0 : static_cast<uint8_t>((16 - blacks) * 16);
}

std::size_t MemoryImageLength(const uint8_t* p) {
  if (p == nullptr) return 0;
  // Data without the BM mark is taken to be a JPEG. Its true length is not worked out, and the
  // fixed bound is returned instead.
  if (p[0] != 'B' || p[1] != 'M') return kImageWindowJpegLength;
  // The headers, the palette and the rows the BMP's own header states.
  const uint32_t offset = Get32(p + 10);
  const uint32_t info = Get32(p + 14);
  const int32_t width = static_cast<int32_t>(Get32(p + 18));
  const int32_t height = static_cast<int32_t>(Get32(p + 22));
  const uint32_t bits = uint32_t{p[28]} | (uint32_t{p[29]} << 8);
  // The fields are checked before they enter the length, because a caller reads that many bytes
  // from memory. A negative height, which marks a top-down BMP, is refused with the rest.
  if (info < 40 || info > (1u << 20) || width <= 0 || height <= 0 || width > static_cast<int32_t>(kMaxSide) ||
      height > static_cast<int32_t>(kMaxSide) || bits == 0 || bits > 32 || offset > (1u << 20))
    return 0;
  const uint64_t stride = DibStride(width, bits);
  // Takes whichever ends later, the stated start of the pixels or the end of the headers. A 100 x
  // 50 image at 24 bits with offset 54 and info 40 gives 54 + 300 x 50 = 15054.
  const uint64_t headers = std::max<uint64_t>(offset, uint64_t{14} + info);
  return static_cast<std::size_t>(headers + stride * static_cast<uint64_t>(height));
}

void ImageWindowFree(int32_t slot_index) {
  ImageWindowSlot& slot = GetDisplayState().windowSlots[slot_index];
  // Freeing null does nothing, so the call may be repeated on an empty slot.
  std::free(slot.cachedImage);
  slot.cachedImage = nullptr;
  slot.cacheState = 0;
  slot.erase = 1;
}

void ImageWindowScroll(VEXAHWND window, int32_t slot_index) {
  BilevelDecoder& v = GetDisplayState().windowSlots[slot_index].view;
  // The visible size and the origin are brought up to date first, as everything below is worked
  // out from them.
  BilevelUpdateView(&v);
  int32_t hmin = 0, hmax = 0, vmin = 0, vmax = 0;
  host::GetScrollRange(window, VEXA_SB_HORZ, &hmin, &hmax);
  host::GetScrollRange(window, VEXA_SB_VERT, &vmin, &vmax);
  const uint32_t W = v.width, H = v.height, vw = v.visibleWidth, vh = v.visibleHeight;
  const uint32_t ox = v.originX, oy = v.originY;
  // The bar's range along a source axis; a view that covers it has none.
  auto range = [](uint32_t total, uint32_t visible) { return visible >= total ? 0u : total - visible; };
  const uint32_t rw = range(W, vw), rh = range(H, vh);
  uint32_t hrange = 0, hpos = 0, vrange = 0, vpos = 0;
  // A quarter turn swaps the axes, and an axis that runs backwards is measured from its far end.
  // With rotation 2, W = 1000, vw = 400 and ox = 100 the range is 600 and the position 500.
  switch (v.rotation & 3) {
    case 0: hrange = rw, hpos = ox, vrange = rh, vpos = oy; break;
    case 1: hrange = rh, hpos = H - vh - oy, vrange = rw, vpos = ox; break;
    case 2: hrange = rw, hpos = W - vw - ox, vrange = rh, vpos = H - vh - oy; break;
    default: hrange = rh, hpos = oy, vrange = rw, vpos = W - vw - ox; break;
  }
  // Also catches wrapped positions: with H = 100, vh = 120 and oy = 0 the unsigned result is huge,
  // but the range is 0 and so is the position.
  auto clamp = [](uint32_t pos, uint32_t r) { return static_cast<int32_t>(std::min(pos, r)); };
  // The ranges are written only when they change, and before the positions, which are meant within
  // the new range.
  if (hmin != 0 || hmax != static_cast<int32_t>(hrange))
    host::SetScrollRange(window, VEXA_SB_HORZ, 0, static_cast<int32_t>(hrange));
  if (vmin != 0 || vmax != static_cast<int32_t>(vrange))
    host::SetScrollRange(window, VEXA_SB_VERT, 0, static_cast<int32_t>(vrange));
  host::SetScrollPos(window, VEXA_SB_HORZ, clamp(hpos, hrange));
  host::SetScrollPos(window, VEXA_SB_VERT, clamp(vpos, vrange));
}

int32_t ImageWindowPaint(int32_t slot_index, VEXAHWND window) {
  ImageWindowSlot& slot = GetDisplayState().windowSlots[slot_index];
  // An empty name means the slot has no image; the return comes before the wait cursor is set, so
  // nothing has to be undone.
  if (slot.fileName[0] == '\0') return 0;
  host::SetWaitCursor(window, true);
  VEXAImageSurface s;
  // Without a surface nothing is drawn, but control still reaches the call that takes the wait
  // cursor away.
  if (host::GetSurface(window, &s)) {
    const BilevelDecoder& v = slot.view;
    if (v.outputWidth < static_cast<uint32_t>(s.width)) Fill(s, v.outputWidth, 0, s.width, s.height, kWhite);
    if (v.outputHeight < static_cast<uint32_t>(s.height)) Fill(s, 0, v.outputHeight, s.width, s.height, kWhite);
    // Declared in this block so that the file stays open until the painting below is over and is
    // closed on each path.
    FdCloser file;
    const bool memory = std::strncmp(slot.fileName, "MD:", 3) == 0;
    // For a memory name the descriptor stays -1, which DecodeColourImage takes as the sign to read
    // from the address in the name.
    if (!memory) file.fd = open(slot.fileName, O_RDONLY | O_CLOEXEC);
    if (!memory && file.fd < 0) {
      host::DrawText(window, kImageWindowErrorText);
    } else if (slot.view.mode >= kFormatBmp1) {
      PaintColour(slot_index, window, s, file.fd);
    } else {
      PaintBitonal(slot, s, file.fd);
    }
  }
  host::SetWaitCursor(window, false);
  return 0;
}

int32_t ImageWindowDrawRgb(int32_t slot, const VEXAImageSurface& surface, uint32_t columns, uint32_t rows) {
  // Steps 3 bytes per pixel, so the slot's cached record must have 24 bits; an 8-bit one would be
  // read past its end.
  return DrawColour(slot, surface, columns, rows, 3);
}

int32_t ImageWindowDrawGray(int32_t slot, const VEXAImageSurface& surface, uint32_t columns, uint32_t rows) {
  // Steps 1 byte per pixel and therefore needs an 8-bit record.
  return DrawColour(slot, surface, columns, rows, 1);
}

platform::HGLOBAL ImageRecordToDIB(const ImageRecord* record) {
  if (record == nullptr) return nullptr;
  const int32_t width = record->width, height = record->height, bits = record->bits;
  // The new handle goes to the caller, who has to free it; the record is only read.
  platform::HGLOBAL dib = CreateDIB(width, height, bits);
  if (dib == nullptr) return nullptr;
  auto* base = static_cast<uint8_t*>(platform::GlobalLock(dib));
  DibInfoHeader header;
  // The header is copied out and back instead of being edited through a cast pointer, which avoids
  // alignment and aliasing trouble.
  std::memcpy(&header, base, sizeof header);
  // Pixels per metre: dots per inch x 39.37.
  header.x_pels_per_metre = header.y_pels_per_metre = record->resolution * 3937 / 100;
  // A resolution of 200 gives 200 x 3937 / 100 = 7874.
  std::memcpy(base, &header, sizeof header);
  const uint64_t stride = DibStride(width, bits);
  const uint8_t* src = ImageRecordRowsConst(record);
  uint8_t* table = base + sizeof(DibInfoHeader);
  if (bits == 24) {
    uint8_t* rows = table;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* in = src + static_cast<std::size_t>(y) * width * 3;
      // DIB rows run from the bottom up, so record row 0 lands in the last row. The pixels are
      // swapped from red, green, blue to blue, green, red on the way.
      uint8_t* out = rows + (height - 1 - y) * stride;
      for (int32_t x = 0; x < width; ++x) {
        out[3 * x] = in[3 * x + 2];
        out[3 * x + 1] = in[3 * x + 1];
        out[3 * x + 2] = in[3 * x];
      }
    }
  } else if (bits == 8) {
    // Builds a gray ramp in which palette entry i is the gray i, so the pixel bytes can be copied
    // unchanged. The rows begin after 256 entries of 4 bytes.
    for (int i = 0; i < 256; ++i) std::memset(table + 4 * i, i, 4);
    uint8_t* rows = table + 1024;
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(rows + (height - 1 - y) * stride, src + static_cast<std::size_t>(y) * width, width);
  } else if (bits == 1) {
    // Entry 0 is white and entry 1 black, matching records in which a set bit means black; the
    // bits need no inversion.
    std::memset(table, 255, 4);
    std::memset(table + 4, 0, 4);
    uint8_t* rows = table + 8;
    // Record rows are packed to whole bytes, 2 for a width of 10, while the DIB's rows are spaced
    // by its stride; hence the separate steps for source and target.
    const std::size_t row_bytes = (static_cast<std::size_t>(width) + 7) / 8;
    for (int32_t y = 0; y < height; ++y) std::memcpy(rows + (height - 1 - y) * stride, src + y * row_bytes, row_bytes);
  }
  platform::GlobalUnlock(dib);
  return dib;
}

}  // namespace vexa
