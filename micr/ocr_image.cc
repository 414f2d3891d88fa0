/*
 * Turns a 1-bit check image into boxes that may each hold one character. A loader first replaces
 * the single work image kept in the MICR state, bringing sources near 240 or 300 dpi down to about
 * 200. The despeckle then cleans the code-line band in place, and the segmentation probes the same
 * band for ink, growing each hit into a box that joins the candidate table if its size fits. The
 * steps hand results on through that shared state alone, so they have to run in this order after a
 * successful load.
 */
#include "micr/ocr_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/log.h"
#include "image/codec/bilevel_decoder.h"
#include "image/memory_name.h"
#include "image/pixel_words.h"
#include "image/tiff/tiff_reader.h"
#include "micr/micr_state.h"

namespace vexa {

// A lone middle pixel (010) gives 00, so a vertical stroke one pixel wide vanishes when it falls
// on the middle column of a triple.
const uint8_t OcrShrink3To2Table[8] = {0, 1, 0, 1, 2, 3, 2, 3};

// Every entry fits in 5 bits, so the results can be packed side by side. Ink at the left edge
// survives: 32 (100000) gives 16 (10000), the same as 16 (010000) does.
const uint8_t OcrShrink6To5Table[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,  // 0 to 15 unchanged
    16, 17, 18, 19, 20, 21, 22, 23,                                  // 16 to 23 unchanged
    12, 13, 12, 13, 12, 13, 12, 15,                                  // 24 to 31
    16, 17, 18, 19, 20, 21, 22, 23,                                  // 32 to 39
    24, 17, 26, 27, 28, 21, 28, 23,                                  // 40 to 47
    24, 25, 26, 27, 26, 27, 26, 27,                                  // 48 to 55
    28, 29, 26, 27, 28, 29, 30, 31,                                  // 56 to 63
};

namespace {

constexpr uint8_t kBitMask[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

// Filled at compile time: bit b of the index becomes bit 7 - b of the value, so 0x03 gives 0xC0.
struct ReverseTable {
  uint8_t v[256];
  constexpr ReverseTable() : v() {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= 0x80 >> b;
      v[i] = static_cast<uint8_t>(r);
    }
  }
};
constexpr ReverseTable kReverse;

// Allocates the zeroed work buffer: rows plus spare bytes.
bool AllocateWork(OcrWorkImage* w, std::size_t spare) {
  // The product is formed in size_t, so a large image cannot overflow 32-bit arithmetic.
  const std::size_t bytes = static_cast<std::size_t>(w->bytes_per_row) * static_cast<std::size_t>(w->height) + spare;
  // A failed allocation gives null rather than an exception; the loaders turn the false result
  // into return code 4.
  w->pixels.reset(new (std::nothrow) uint8_t[bytes]);
  if (!w->pixels) return false;
  std::memset(w->pixels.get(), 0, bytes);
  w->buffer_bytes = bytes;
  return true;
}

// Owns one file descriptor, with -1 for none, so that each early return of the file loader closes
// the file.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { Close(); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    // Setting the field to -1 afterwards keeps the destructor from closing the same number again
    // after an explicit Close.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The source byte at index i of a row of n bytes; white beyond the row.
inline uint32_t RowByte(const uint8_t* row, int64_t n, int64_t i) { return i < n ? row[i] : 0; }

}  // namespace

const uint8_t OcrBitReverseTable[256] = {
#define R(i) kReverse.v[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

// With width and height at 0, OcrPixel reads every position as paper and never touches the null
// buffer. The band limits and the candidate table stay as they are.
int32_t FreeOCRWorkImage() {
  OcrWorkImage& w = GetMicrState().ocr_image;
  w.pixels.reset();
  w.buffer_bytes = 0;
  w.width = w.height = w.bytes_per_row = 0;
  w.x_resolution = w.y_resolution = 0;
  return 0;
}

// The old work image is dropped before the arguments are looked at, so a refused name also leaves
// it empty. After code 5 the new image stays allocated with whatever rows were decoded.
int32_t LoadOCRWorkImageFile(const char* name, int32_t page, int32_t rotation) {
  FreeOCRWorkImage();
  OcrWorkImage& w = GetMicrState().ocr_image;
  BilevelDecoder decoder{};
  if (name == nullptr) return 1;
  FdCloser file(-1);
  uintptr_t address = 0;
  const MemoryNameKind kind = ParseMemoryName(name, &address);
  if (kind == MemoryNameKind::kBadMemory) return 1;
  if (kind == MemoryNameKind::kMemoryName) {
    MemTiffInfo info{};
    const auto* tiff = reinterpret_cast<const uint8_t*>(address);
    if (ReadMultipleTiffHeaderMem(tiff, &info) != 0) return 1;
    if (info.width <= 0 || info.height <= 0 || info.strip_offset < 0 || info.strip_bytes <= 0) return 2;
    // A memory TIFF has no descriptor: the source is then the absolute address of its strip,
    // whereas a file starts with source 0 and has its header reader fill in the rest.
    decoder.fileHandle = -1;
    decoder.source = address + static_cast<uintptr_t>(info.strip_offset);
    decoder.compressedSize = static_cast<uint32_t>(info.strip_bytes);
    decoder.width = static_cast<uint32_t>(info.width);
    decoder.height = static_cast<uint32_t>(info.height);
    decoder.sourceXResolution = static_cast<uint32_t>(info.x_dpi);
    decoder.sourceYResolution = static_cast<uint32_t>(info.y_dpi);
    decoder.mode = 1;  // CCITT Group 4, whatever the compression tag says
  } else {
    file.Reset(open(name, O_RDONLY | O_CLOEXEC));
    if (file.fd() < 0) return 1;
    decoder.fileHandle = file.fd();
    decoder.source = 0;
    if (ReadTiffHeader(file.fd(), &decoder, page) != 0) return 2;
  }

  // The source y resolution chooses the scale; sizes are rounded down to a
  // multiple of 8 after a margin of 16 pixels.
  const uint32_t y_dpi = decoder.sourceYResolution;
  // 64-bit sizes keep the multiplications by 5 and 2 from wrapping for a large 32-bit width. At
  // 300 dpi a width of 1801 gives 1200 + 16 = 1216, already a multiple of 8.
  uint64_t work_w = 0, work_h = 0;
  // The scale counts in 2048ths: 1706 is 5/6 and 1365 is 2/3, both rounded down.
  uint32_t scale = 0;
  int32_t x_res = 200, y_res = 200;
  const uint64_t sw = decoder.width, sh = decoder.height;
  // The cap keeps the conversion to a signed value from turning a huge resolution negative; a
  // capped value matches none of the three ranges. A value between the ranges, such as 220, ends
  // in code 3.
  if (OcrNearResolution(static_cast<int32_t>(std::min<uint32_t>(y_dpi, 100000)), 200)) {
    work_w = sw + 16;
    work_h = sh + 16;
    scale = 2048;
    // An unscaled image keeps its own resolution, because the character height and the default
    // band are derived from it; scaled images count as 200.
    x_res = static_cast<int32_t>(std::min<uint32_t>(decoder.sourceXResolution, 100000));
    y_res = static_cast<int32_t>(y_dpi);
  } else if (OcrNearResolution(static_cast<int32_t>(std::min<uint32_t>(y_dpi, 100000)), 240)) {
    work_w = sw * 5 / 6 + 16;
    work_h = sh * 5 / 6 + 16;
    scale = 1706;
  } else if (OcrNearResolution(static_cast<int32_t>(std::min<uint32_t>(y_dpi, 100000)), 300)) {
    work_w = sw * 2 / 3 + 16;
    work_h = sh * 2 / 3 + 16;
    scale = 1365;
  } else {
    return 3;
  }
  if (sh < 160) return 3;
  work_w &= ~uint64_t{7};
  work_h &= ~uint64_t{7};
  // A work size that does not fit 16 bits would give a buffer smaller than
  // the rows the decoder delivers.
  if (work_w > 0xFFFF || work_h > 0xFFFF || work_w == 0 || work_h == 0) return 2;

  w.width = static_cast<int32_t>(work_w);
  w.height = static_cast<int32_t>(work_h);
  w.bytes_per_row = (w.width + 7) / 8;
  w.x_resolution = x_res;
  w.y_resolution = y_res;
  if (!AllocateWork(&w, kOcrSpareBytes)) {
    FreeOCRWorkImage();
    return 4;
  }

  decoder.outputWidth = static_cast<uint32_t>(work_w);
  decoder.outputHeight = static_cast<uint32_t>(work_h);
  decoder.xScale = scale;
  decoder.yScale = scale;
  decoder.originX = 0;
  decoder.originY = 0;
  decoder.rotation = static_cast<uint32_t>(rotation) & 3;
  decoder.flags |= kBilevelFlagStart;
  int32_t result = 0;
  // Results below kBilevelCannotStart mean that decoding goes on, and only a ready band carries
  // rows to copy. Any other result ends the loop, and the check after it accepts just
  // kBilevelBandsDone.
  while ((result = BilevelDecodeBand(&decoder)) < kBilevelCannotStart) {
    if (result != kBilevelBandReady) continue;
    BilevelBand band{};
    BilevelBandPlacement(&decoder, &band);
    const int64_t row_bytes = band.width / 8;
    const int64_t x_byte = band.x / 8;
    if (band.x < 0 || row_bytes <= 0 || x_byte >= w.bytes_per_row) continue;
    // Clips a band that reaches past the right edge; without it the copy would run into the next
    // work row.
    const int64_t n = std::min<int64_t>(row_bytes, w.bytes_per_row - x_byte);
    // Bands at an odd rotation have rows packed to their own width, the others use the decoder's
    // row length.
    const int64_t stride = (decoder.rotation & 1) ? band.width / 8 : decoder.rowBytes;
    for (int32_t r = 0; r < band.rows; ++r) {
      const int64_t y = int64_t{band.y} + r;
      if (y < 0 || y >= w.height) continue;  // every copy stays inside the work image
      std::memcpy(w.pixels.get() + y * w.bytes_per_row + x_byte, decoder.bandBuffer + r * stride,
                  static_cast<std::size_t>(n));
    }
  }
  // Comes before the result is judged, so that a failed decode releases the decoder too.
  BilevelDecodeFree(&decoder);
  file.Close();
  if (result != kBilevelBandsDone) return 5;
  // Damage in the last 16 source rows is tolerated: with 1000 rows an error at row 984 passes, one
  // at row 983 gives 5.
  if (decoder.errorCode != 0 && int64_t{decoder.errorRow} + 16 < static_cast<int64_t>(sh)) return 5;
  return 0;
}

// Near 200 dpi the rows are copied as they are. Otherwise source rows are merged to reduce the
// height, and the shrink tables then reduce the width of each merged row.
int32_t LoadOCRWorkImage(const ImageRecord* image) {
  FreeOCRWorkImage();
  OcrWorkImage& w = GetMicrState().ocr_image;
  if (image == nullptr || image->bits != 1 || image->width < 1 || image->height < 1) return 2;
  const int32_t sw = image->width, sh = image->height, dpi = image->resolution;
  const int64_t src_row = (sw + 7) / 8;
  const uint8_t* src = ImageRecordRowsConst(image);

  if (OcrNearResolution(dpi, 200)) {
    w.width = sw;
    w.height = sh;
    w.bytes_per_row = static_cast<int32_t>(src_row);
    w.x_resolution = w.y_resolution = dpi;
    if (!AllocateWork(&w, kOcrSpareBytes)) {
      FreeOCRWorkImage();
      return 4;
    }
    std::memcpy(w.pixels.get(), src, static_cast<std::size_t>(src_row) * sh);
    return 0;
  }
  const bool from300 = OcrNearResolution(dpi, 300);
  if (!from300 && !OcrNearResolution(dpi, 240)) return 3;
  if (from300) {
    // Rounded up to a multiple of 8, unlike the file loader's sizes: 1000 source pixels give 666,
    // then 672.
    w.width = (sw * 2 / 3 + 7) & ~7;
    w.height = (sh * 2 / 3 + 7) & ~7;
  } else {
    w.width = (sw * 5 / 6 + 7) & ~7;
    w.height = (sh * 5 / 6 + 7) & ~7;
  }
  w.bytes_per_row = (w.width + 7) / 8;
  w.x_resolution = w.y_resolution = 200;
  // The spare room is zeroed whole here (the first 64,000 bytes are what
  // the probes below the last row may reach).
  if (!AllocateWork(&w, kOcrReducedSpareBytes)) {
    FreeOCRWorkImage();
    return 4;
  }
  std::unique_ptr<uint8_t[]> merged(new (std::nothrow) uint8_t[static_cast<std::size_t>(src_row)]);
  if (!merged) {
    FreeOCRWorkImage();
    return 4;
  }
  int32_t i = 0;
  // At 300 dpi row 0 stands alone and rows 1 and 2 merge, three rows to two; at 240 dpi rows 0 to
  // 3 stand alone and 4 and 5 merge, six to five. The last source row is always alone, so the OR
  // never reads past the image. Work rows left over stay white.
  for (int32_t out_y = 0; out_y < w.height && i < sh; ++out_y) {
    // One source row alone, or a row OR-ed with the next one.
    const bool alone = i == sh - 1 || (from300 ? i % 3 == 0 : i % 6 < 4);
    const uint8_t* row = src + static_cast<std::size_t>(i) * src_row;
    if (alone) {
      std::memcpy(merged.get(), row, static_cast<std::size_t>(src_row));
      i += 1;
    } else {
      // The OR keeps a horizontal stroke one row high, which dropping a row could lose.
      for (int64_t b = 0; b < src_row; ++b) merged[b] = row[b] | row[b + src_row];
      i += 2;
    }
    uint8_t* out = w.pixels.get() + static_cast<std::size_t>(out_y) * w.bytes_per_row;
    const int64_t out_n = w.bytes_per_row;
    if (from300) {
      // 24 source pixels (3 bytes) to 16 work pixels (2 bytes).
      for (int64_t g = 0; 2 * g < out_n; ++g) {
        const uint32_t v = RowByte(merged.get(), src_row, 3 * g) << 16 | RowByte(merged.get(), src_row, 3 * g + 1) << 8 |
                           RowByte(merged.get(), src_row, 3 * g + 2);
        uint32_t o = 0;
        // Takes triples from the left. Bytes B6 00 00 split into 101, 101, 100 and zeros, which
        // give 11, 11, 10 and zeros: F8 00.
        for (int k = 0; k < 8; ++k) o = (o << 2) | OcrShrink3To2Table[(v >> (21 - 3 * k)) & 7];
        out[2 * g] = static_cast<uint8_t>(o >> 8);
        // The work row can have an odd number of bytes; the last group then writes just its first
        // one.
        if (2 * g + 1 < out_n) out[2 * g + 1] = static_cast<uint8_t>(o);
      }
    } else {
      // 48 source pixels (6 bytes) to 40 work pixels (5 bytes).
      for (int64_t g = 0; 5 * g < out_n; ++g) {
        uint64_t v = 0;
        for (int k = 0; k < 6; ++k) v = (v << 8) | RowByte(merged.get(), src_row, 6 * g + k);
        uint64_t o = 0;
        // Eight groups of 5 bits make 40, hence the 64-bit accumulator; its first output byte lies
        // at bit 32.
        for (int k = 0; k < 8; ++k) o = (o << 5) | OcrShrink6To5Table[(v >> (42 - 6 * k)) & 63];
        for (int k = 0; k < 5 && 5 * g + k < out_n; ++k) out[5 * g + k] = static_cast<uint8_t>(o >> (32 - 8 * k));
      }
    }
  }
  return 0;
}

// No pair is refused here, because OcrBandRows gives a meaning to each, 0 and 0 included.
int32_t SetOCRMICRBandLimits(int32_t start, int32_t end) {
  MicrState& s = GetMicrState();
  s.ocr_band_start.store(start);
  s.ocr_band_end.store(end);
  return 0;
}

// For 550 rows at 200 dpi, limits 0, 0 give the bottom half inch, rows 450 to 549; -30, 0 give the
// last 30 rows, 520 to 549; 100, 150 give rows 100 to 149. A start below the image gives an empty
// band.
void OcrBandRows(int32_t height, int32_t resolution, int32_t start, int32_t end, int32_t* top, int32_t* bottom) {
  if (start >= end) {
    *top = height - resolution / 2;
    *bottom = height;
  } else if (start < 0) {
    *top = height + start;
    *bottom = height;
  } else {
    *top = start;
    *bottom = std::min(end, height);
  }
  // An image shorter than the band asked for is used from its first row.
  if (*top < 0) *top = 0;
}

namespace {

void CurrentBand(const OcrWorkImage& w, int32_t* top, int32_t* bottom) {
  const MicrState& s = GetMicrState();
  OcrBandRows(w.height, w.y_resolution, s.ocr_band_start.load(), s.ocr_band_end.load(), top, bottom);
}

// Unlike OcrPixel this checks no range, so the caller must pass a pixel inside the image.
inline void ClearPixel(OcrWorkImage& w, int32_t x, int32_t y) {
  w.pixels[static_cast<std::size_t>(y) * w.bytes_per_row + (x >> 3)] &= static_cast<uint8_t>(~kBitMask[x & 7]);
}

}  // namespace

namespace {

// The pixel-by-pixel despeckle, for rows that do not hold the width.
void DespecklePixelByPixel(OcrWorkImage& w, int32_t top, int32_t bottom) {
  // The margins keep the probes two rows up and down inside the band: for 450 to 550 the rows 452
  // to 547 are cleaned.
  for (int32_t y = top + 2; y <= bottom - 3 && y < w.height; ++y) {
    for (int32_t x = 1; x <= w.width - 2; ++x) {
      if (!OcrPixel(w, x, y) || OcrPixel(w, x, y - 1)) continue;
      const bool alone_across = !OcrPixel(w, x - 1, y) && !OcrPixel(w, x + 1, y);
      const bool alone_down = !OcrPixel(w, x, y + 1) && !OcrPixel(w, x, y - 2) && !OcrPixel(w, x, y + 2);
      if (alone_across || alone_down) ClearPixel(w, x, y);
    }
  }
}

}  // namespace

// A black pixel x of a row goes when the pixel above is white and either
// its left (already despeckled) and right neighbours are white or the
// pixels below and two above and below are white. 64 pixels at a time: with
// K = b & ~up (a candidate), D = the column test, r the right neighbour,
//   b' = S | (P & l')   with S = b & ~(K & (D | ~r)), P = K & ~D & ~r,
// S and P apart, so b' is the carry chain of (S | P) + S: the carry into
// bit x is b' of pixel x - 1. Columns 0 and width - 1 keep their value.
int32_t DespeckleOCRBand() {
  OcrWorkImage& w = GetMicrState().ocr_image;
  if (!w.pixels) return 0;
  int32_t top = 0, bottom = 0;
  CurrentBand(w, &top, &bottom);
  const int64_t bpr = w.bytes_per_row, width = w.width, height = w.height;
  // The word loop needs every column to lie within its row's bytes.
  if (bpr <= 0 || width > 8 * bpr) {
    DespecklePixelByPixel(w, top, bottom);
    return 0;
  }
  uint8_t* pixels = w.pixels.get();
  // Pixel rows outside the image read as paper.
  auto row_at = [&](int64_t y) -> const uint8_t* { return y >= 0 && y < height ? pixels + y * bpr : nullptr; };
  // Rows are cleaned in place from the top, so each sees the cleaned rows above it. A vertical
  // line one pixel wide that begins among these rows therefore disappears row by row, since
  // clearing one pixel exposes the next.
  for (int64_t y = int64_t{top} + 2; y <= int64_t{bottom} - 3 && y < height; ++y) {
    if (y < 0) continue;
    uint8_t* row = pixels + y * bpr;
    const uint8_t *up = row_at(y - 1), *up2 = row_at(y - 2), *down = row_at(y + 1), *down2 = row_at(y + 2);
    uint64_t carry = 0;
    for (int64_t k = 0; 8 * k < bpr; ++k) {
      const int64_t at = 8 * k, n = std::min<int64_t>(8, bpr - at), x0 = 64 * k;
      auto load = [&](const uint8_t* r) { return r ? LoadPixels(r + at, n) : uint64_t{0}; };
      const uint64_t b = load(row), u = load(up), u2 = load(up2), d = load(down), d2 = load(down2);
      const uint64_t next = at + 8 < bpr ? (row[at + 8] >> 7) : 0;  // the pixel after the word, not yet despeckled
      // In these words the leftmost pixel is bit 0, so a shift right brings in the right neighbour
      // and an addition carries from left to right.
      const uint64_t r = (b >> 1) | (next << 63);
      const uint64_t cand = b & ~u, column = ~d & ~u2 & ~d2;
      uint64_t g = b & ~(cand & (column | ~r));
      uint64_t a = g | (cand & ~column & ~r);
      // Columns 1 .. width - 2 of this word.
      const int64_t lo = std::max<int64_t>(1 - x0, 0), hi = std::min<int64_t>(width - 2 - x0, 63);
      uint64_t m = 0;
      // A shift by 64 would be undefined, hence the separate case for bit 63.
      if (lo <= hi) m = (hi == 63 ? ~0ull : ((1ull << (hi + 1)) - 1)) & ~((1ull << lo) - 1);
      // Outside the mask both words equal b, which makes the output b there and still hands the
      // right left neighbour to the next column.
      a = (a & m) | (b & ~m);
      g = (g & m) | (b & ~m);
      // The exclusive or with a and g leaves the carry into each bit. With white above and ink
      // below, pixels at bits 1 and 2 give g = 0010 and a = 0110; the sum 1000 shows a carry into
      // bit 2, so both stay. A lone pixel at bit 2 gets no carry and goes.
      const uint64_t sum = a + g + carry;
      const uint64_t out = g | (a & (sum ^ a ^ g));
      carry = out >> 63;
      StorePixels(row + at, n, out);
    }
  }
  return 0;
}

// Each round tries the four sides once and moves a side outward by one when the line beyond it,
// corners included, has ink. It ends when no side moves or the box is too large. Growth is not
// held to the band, only to the image, outside which all is paper.
int32_t GrowOCRCharBox(int32_t column, int32_t row, int32_t h, int32_t band_top) {
  MicrState& s = GetMicrState();
  const OcrWorkImage& w = s.ocr_image;
  int32_t left = column, right = column, top = row, bottom = row;
  bool changed = true;
  while (changed && right - left < h && bottom - top < h + 8) {
    changed = false;
    // Top: the row above the box.
    for (int32_t x = left - 1; x <= right + 1; ++x) {
      if (!OcrPixel(w, x, top - 1)) continue;
      // A hit at a corner touches the box only diagonally, so the adjoining side moves as well.
      if (x == left - 1) --left;
      else if (x == right + 1) ++right;
      --top;
      changed = true;
      break;
    }
    // Bottom: the row below it.
    for (int32_t x = left - 1; x <= right + 1; ++x) {
      if (!OcrPixel(w, x, bottom + 1)) continue;
      if (x == left - 1) --left;
      else if (x == right + 1) ++right;
      ++bottom;
      changed = true;
      break;
    }
    // Left: the column before it.
    for (int32_t y = top - 1; y <= bottom + 1; ++y) {
      if (!OcrPixel(w, left - 1, y)) continue;
      if (y == top - 1) --top;
      else if (y == bottom + 1) ++bottom;
      --left;
      changed = true;
      break;
    }
    // Right: the column after it.
    for (int32_t y = top - 1; y <= bottom + 1; ++y) {
      if (!OcrPixel(w, right + 1, y)) continue;
      if (y == top - 1) --top;
      else if (y == bottom + 1) ++bottom;
      ++right;
      changed = true;
      break;
    }
  }
  const int32_t height = bottom - top, width = right - left;
  // Sizes are differences of inclusive edges, one less than the pixel count. With h = 24 the
  // height must be 17 to 31 and the width 7 to 23, the bottom more than 12 rows below the band
  // top, and the box at least about h from either side of the image.
  if (!(h - 8 < height && height < h + 8)) return 0;
  if (!(bottom - band_top > h / 2)) return 0;
  if (!(width >= 7 && width < h)) return 0;
  if (!(left >= h && right <= w.width - h)) return 0;
  OcrCandidateTable& t = s.ocr_candidates;
  // A full table drops further boxes and reports them like boxes of the wrong size.
  if (t.count >= kOcrMaxCandidates) return 0;
  t.entries[t.count] = OcrCharCandidate{0, left, top, right, bottom, 0};
  ++t.count;
  return 1;
}

int32_t SegmentOCRBand() {
  MicrState& s = GetMicrState();
  const OcrWorkImage& w = s.ocr_image;
  OcrCandidateTable& t = s.ocr_candidates;
  // Cleared before the test for an image, so that no candidates of an earlier image remain.
  std::memset(&t, 0, sizeof t);
  if (!w.pixels) return 0;
  // The character height: 24 rows at 200 dpi.
  const int32_t h = w.y_resolution * 12 / 100;
  int32_t top = 0, bottom = 0;
  CurrentBand(w, &top, &bottom);
  const int32_t m = (top + bottom) / 2;
  for (int32_t x = h; x < w.width - h; x += 2) {
    for (int32_t j = 0;; ++j) {
      // Probes fan out from the middle by half a character height: with m = 500 and h = 24 they
      // fall on rows 500, 488, 512, 476, 524 and so on, up to the first one outside the band.
      const int32_t d = h * ((j + 1) / 2) / 2;
      const int32_t y = (j & 1) ? m - d : m + d;
      if (!(y > top && y < bottom)) break;
      if (OcrPixel(w, x, y) && GrowOCRCharBox(x, y, h, top)) {
        // Skips past the box just appended so that its ink is not found again. In a 100-row band
        // at 200 dpi probe 11 lies 72 rows from the middle, outside the band, so the scan moves to
        // the next column.
        x = t.entries[t.count - 1].right + 2;
        j = 10;  // probing goes on with probe number 11
      }
    }
  }
  return t.count;
}

void ListOCRCandidates() {
  const OcrCandidateTable& t = GetMicrState().ocr_candidates;
  for (int32_t i = 0; i < t.count; ++i) {
    const OcrCharCandidate& c = t.entries[i];
    char line[128];
    // A character of 0 is printed as a blank, because a zero byte would end the line early.
    std::snprintf(line, sizeof line, "%c (%2x) Confidence %d, Area %3d,%3d,%3d,%3d", c.character ? c.character : ' ',
                  c.character, c.score, c.left, c.top, c.right, c.bottom);
    LogWrite(line);
  }
}

}  // namespace vexa
