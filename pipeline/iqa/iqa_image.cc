/*
 * Turns a bilevel TIFF page, an image record or a DIB into a one-bit working copy, cleans that
 * copy and writes it back. Each loader empties the IQAImage first, checks its source, gets a white
 * buffer from AllocatePixels and then only has to add black pixels or copy rows. Between loading
 * and saving, a caller can protect one rectangle with SaveIQAArea and whiten the edges with
 * IQACleanBorder. IQASaveCleaned ends the sequence: it smooths, restores the rectangle, writes the
 * result and releases both buffers. The steps share no state other than the IQAImage passed to
 * them.
 */
#include "pipeline/iqa/iqa_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/log.h"
#include "core/params.h"
#include "image/binarise/binarise_threshold.h"
#include "image/bitmap/dib.h"
#include "image/codec/bilevel_decoder.h"
#include "image/codec/bilevel_encoder.h"
#include "image/memory_name.h"
#include "image/pixel_words.h"
#include "image/tiff/tiff_reader.h"
#include "image/tiff/tiff_writer.h"

namespace vexa {
namespace {

// The tests index the pixels with 32-bit arithmetic: a buffer (rows and
// spare bytes) must stay below 2^31 bytes. A larger one counts as memory
// that cannot be had.
constexpr int64_t kMaxBufferBytes = INT32_MAX;

// Owns one descriptor, with -1 for none, so that each early return closes it. Copying is deleted
// because two owners would close the same descriptor twice.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { Close(); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // Back to -1, so the destructor does nothing after an explicit Close.
    fd_ = -1;
  }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }

 private:
  int fd_;
};

// Accepts 190-210, 230-250, 290-310 and 590-610, so 220 is refused. The 64-bit parameter keeps a
// large unsigned resolution from turning negative.
bool NearResolution(int64_t dpi) {
  for (const int64_t nominal : {200, 240, 300, 600}) {
    if (dpi >= nominal - 10 && dpi <= nominal + 10) return true;
  }
  return false;
}

// Overwrites the pointers without freeing them: an image that still holds pixels must go through
// IQAReleaseImage before it is loaded again.
void StartEmpty(IQAImage* image) {
  std::memset(image, 0, sizeof *image);
  image->compressedSize = -1;
}

// Allocates and clears the pixel buffer for width (a multiple of 8) x
// height; false when the size is out of range or the memory cannot be had.
bool AllocatePixels(IQAImage* image, int64_t width, int64_t height) {
  const int64_t bpr = width / 8;
  // Dividing the limit avoids an overflowing product, and height is known to be positive before it
  // divides. For 2200 rows the limit is (2147483647 - 36000) / 2200 = 976112 bytes a row.
  if (width <= 0 || height <= 0 || bpr > (kMaxBufferBytes - kIQASpareBytes) / height) return false;
  const int64_t rows = bpr * height;
  auto* data = new (std::nothrow) uint8_t[static_cast<std::size_t>(rows + kIQASpareBytes)];
  if (data == nullptr) return false;
  // The last 4000 bytes of the buffer stay uninitialised, so nothing may rely on their value.
  std::memset(data, 0, static_cast<std::size_t>(rows + kIQAZeroedSpareBytes));
  image->data = data;
  image->IQAWidth = static_cast<int32_t>(width);
  image->IQAHeight = static_cast<int32_t>(height);
  image->bytesPerRow = static_cast<int32_t>(bpr);
  return true;
}

// Column 10 gives byte 1 and mask 0x80 >> 2 = 0x20. It can only add black, so it relies on the
// buffer starting out white.
inline void SetBlack(uint8_t* row, int64_t x) { row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7)); }

// The minimum is taken unsigned, before the cast, because a value above INT32_MAX would come out
// negative.
int32_t ClampDpi(uint32_t dpi) { return static_cast<int32_t>(std::min<uint32_t>(dpi, INT32_MAX)); }

}  // namespace

// Only the two pointers are reset; sizes, resolutions and compressedSize keep their values. A
// second call has no effect, as deleting null does nothing.
void IQAReleaseImage(IQAImage* image) {
  if (image == nullptr) return;
  delete[] image->data;
  delete[] image->savedCopy;
  image->data = nullptr;
  image->savedCopy = nullptr;
}

int32_t LoadIQAMemory(const char* name, int32_t page, IQAImage* image) {
  if (image == nullptr) return 1;
  StartEmpty(image);
  if (LogLevel() >= 3) LogPrintf("LoadIQAMemory(%s,%d)", name ? name : "", page);
  if (name == nullptr) return 1;

  BilevelDecoder d{};
  // Declared outside the switch so that the descriptor stays open while the bands are decoded.
  FdCloser file(-1);
  uintptr_t address = 0;
  switch (ParseMemoryName(name, &address)) {
    case MemoryNameKind::kBadMemory:
      if (LogLevel() >= 1) LogMessage("ReadMultipleTiffHeaderMem Error");
      return 1;
    case MemoryNameKind::kMemoryName: {
      MemTiffInfo info{};
      const auto* tiff = reinterpret_cast<const uint8_t*>(address);
      // The signed fields are checked here because the casts below would turn a negative value
      // into a huge unsigned one.
      if (ReadMultipleTiffHeaderMem(tiff, &info) != 0 || info.width <= 0 || info.height <= 0 ||
          info.strip_offset < 0 || info.strip_bytes <= 0) {
        if (LogLevel() >= 1) LogMessage("ReadMultipleTiffHeaderMem Error");
        return 1;
      }
      d.fileHandle = -1;
      d.source = address + static_cast<uintptr_t>(info.strip_offset);
      d.width = static_cast<uint32_t>(info.width);
      d.height = static_cast<uint32_t>(info.height);
      d.mode = kBilevelModeT6;  // Group 4 whatever the compression tag says
      d.sourceXResolution = static_cast<uint32_t>(std::max(info.x_dpi, 0));
      d.sourceYResolution = static_cast<uint32_t>(std::max(info.y_dpi, 0));
      d.compressedSize = static_cast<uint32_t>(info.strip_bytes);
      d.byteBound = info.strip_bytes;
      d.flags |= kBilevelFlagByteBound;
      break;
    }
    case MemoryNameKind::kFileName:
      file.Reset(::open(name, O_RDONLY | O_CLOEXEC));
      if (file.fd() < 0) {
        if (LogLevel() >= 1) LogMessage("Open Error");
        return 1;
      }
      d.fileHandle = file.fd();
      if (ReadTiffHeader(file.fd(), &d, page) != 0) {
        if (LogLevel() >= 1) LogMessage("ReadTiffHeader Error");
        return 2;
      }
      break;
  }

  // Rounds up to whole bytes: 1701 becomes 1708 / 8 * 8 = 1704. The sum is done in 64 bits so that
  // a width near 2^32 cannot wrap to a small one.
  const int64_t width = (int64_t{d.width} + 7) / 8 * 8;
  const int64_t height = (int64_t{d.height} + 7) / 8 * 8;
  // Stored before the refusal below, so a caller that gets 3 can still read the resolutions.
  image->xResolution = ClampDpi(d.sourceXResolution);
  image->yResolution = ClampDpi(d.sourceYResolution);
  if (!NearResolution(d.sourceYResolution) || d.height < 160) {
    if (LogLevel() >= 1) LogPrintf("LoadIQAMemory refused: y resolution %u, %u rows", d.sourceYResolution, d.height);
    return 3;
  }
  if (!AllocatePixels(image, width, height)) {
    if (LogLevel() >= 1) LogMessage("Memory Error");
    return 4;
  }

  d.outputWidth = static_cast<uint32_t>(width);
  d.outputHeight = static_cast<uint32_t>(height);
  d.xScale = d.yScale = 2048;
  d.originX = d.originY = 0;
  d.rotation = 0;
  d.flags |= kBilevelFlagStart;
  int32_t result = 0;
  const int64_t bpr = image->bytesPerRow;
  // Results up to 7 keep the loop going, and only a ready band carries pixels to copy. The first
  // result above 7 ends it, whether decoding finished or failed; the test after the loop tells the
  // two apart.
  while ((result = BilevelDecodeBand(&d)) <= 7) {
    if (result != kBilevelBandReady) continue;
    BilevelBand band{};
    BilevelBandPlacement(&d, &band);
    const int64_t x_byte = band.x / 8;
    if (band.x < 0 || band.width < 8 || x_byte >= bpr) continue;
    // Cuts the band at the right edge of the image. With 213 bytes a row, a band at x = 1600 and
    // 160 pixels wide starts at byte 200 and copies min(20, 13) = 13 bytes.
    const int64_t n = std::min<int64_t>(band.width / 8, bpr - x_byte);
    for (int32_t r = 0; r < band.rows; ++r) {
      const int64_t y = int64_t{band.y} + r;
      if (y < 0 || y >= image->IQAHeight) continue;
      std::memcpy(image->data + y * bpr + x_byte, d.bandBuffer + static_cast<int64_t>(r) * d.rowBytes,
                  static_cast<std::size_t>(n));
    }
  }
  // compressedSize, errorCode and errorRow are read from d after this call, so it has to leave
  // those fields intact.
  BilevelDecodeFree(&d);
  file.Close();
  image->compressedSize = static_cast<int32_t>(std::min<uint32_t>(d.compressedSize, INT32_MAX));
  // The error row is measured against the page's own height, not the rounded one: with 2200 rows
  // an error at row 2184 is accepted and one at 2183 is not.
  const bool good = result == kBilevelBandsDone &&
                    (d.errorCode == 0 || int64_t{d.errorRow} + 16 >= static_cast<int64_t>(d.height));
  if (!good) {
    if (LogLevel() >= 1) LogMessage("Image Error");
    IQAReleaseImage(image);
    image->compressedSize = -1;
    return 5;
  }
  return 0;
}

int32_t LoadIQAMemoryFromMem(const ImageRecord* record, IQAImage* image) {
  if (image == nullptr) return 3;
  StartEmpty(image);
  if (LogLevel() >= 1) LogMessage("LoadIQAMemoryFromMem");
  if (record == nullptr || record->width < 1 || record->height < 1) return 3;
  const int64_t w = record->width, h = record->height;
  image->xResolution = image->yResolution = record->resolution;
  if (!NearResolution(record->resolution) || h < 160) return 3;
  // The record path keeps the height as it is, since only the width has to fill whole bytes.
  if (!AllocatePixels(image, (w + 7) / 8 * 8, h)) return 4;

  const int32_t threshold = funcQV810GetParam(118);
  const uint8_t* src = ImageRecordRowsConst(record);
  const int64_t bpr = image->bytesPerRow;
  switch (record->bits) {
    case 1: {
      // The rows as they are, but the pixels past the width stay white.
      const uint8_t pad = static_cast<uint8_t>(0xFF00u >> (w % 8 == 0 ? 8 : w % 8));
      for (int64_t y = 0; y < h; ++y) {
        uint8_t* out = image->data + y * bpr;
        std::memcpy(out, src + y * bpr, static_cast<std::size_t>(bpr));
        // For w = 1701, w % 8 is 5 and the low byte of 0xFF00 >> 5 is 0xF8, which keeps the five
        // leftmost pixels. A width that fills its last byte shifts by 8 and gets 0xFF, which keeps
        // all eight.
        out[bpr - 1] &= pad;
      }
      break;
    }
    case 8:
      for (int64_t y = 0; y < h; ++y) {
        const uint8_t* in = src + y * w;
        uint8_t* out = image->data + y * bpr;
        for (int64_t x = 0; x < w; ++x) {
          if (in[x] < threshold) SetBlack(out, x);
        }
      }
      break;
    case 4: {
      // The division drops the remainder: a threshold of 100 gives 6, so nibbles 0 to 5 turn
      // black. A threshold below 16 gives 0 and leaves the image white.
      const int32_t nibble_threshold = threshold / 16;
      const int64_t in_bpr = (w + 1) / 2;
      for (int64_t y = 0; y < h; ++y) {
        const uint8_t* in = src + y * in_bpr;
        uint8_t* out = image->data + y * bpr;
        for (int64_t x = 0; x < w; ++x) {
          // Even columns sit in the high nibble and odd ones in the low nibble; with an odd width
          // the low nibble of the last byte is never read.
          const int32_t v = (x & 1) ? (in[x / 2] & 0x0F) : (in[x / 2] >> 4);
          if (v < nibble_threshold) SetBlack(out, x);
        }
      }
      break;
    }
    default:
      break;  // other depths leave the image white
  }
  return 0;
}

int32_t IQALoadDIB(const void* dib, IQAImage* image) {
  if (image == nullptr) return -105;
  StartEmpty(image);
  DibGeometry g{};
  if (dib == nullptr || !DibReadGeometry(dib, kDibSizeUnknown, &g) || DibBits(dib) == nullptr) return -105;
  const int64_t w = g.width, h = g.height;
  // Fixed at 200, so unlike the other loaders this one makes no resolution or minimum-row check.
  image->xResolution = image->yResolution = 200;
  if (!AllocatePixels(image, (w + 7) / 8 * 8, h)) return 4;

  const uint8_t* bits = DibBits(dib);
  const int64_t stride = static_cast<int64_t>(DibStride(w, g.bits));
  const int64_t bpr = image->bytesPerRow;
  const ColourWeights& cw = kColourWeights;
  for (int64_t i = 0; i < h; ++i) {
    const uint8_t* in = bits + i * stride;
    // Flips the row order: with 1000 rows, source row 0 lands in image row 999.
    uint8_t* out = image->data + (h - 1 - i) * bpr;
    switch (g.bits) {
      case 8:
        for (int64_t x = 0; x < w; ++x) {
          if (in[x] < 80) SetBlack(out, x);
        }
        break;
      case 4:
        for (int64_t x = 0; x < w; ++x) {
          const uint8_t b = in[x / 2];
          // Both halves apply the same limit, since 80 = 5 * 16: the whole byte is below 80
          // exactly when its high nibble is below 5. 0x4F is black on the left, 0x50 is not.
          if ((x & 1) ? (b & 0x0F) < 5 : b < 80) SetBlack(out, x);
        }
        break;
      case 24:
        for (int64_t x = 0; x < w; ++x) {
          const uint8_t* p = in + 3 * x;  // blue, green, red
          if (cw.red[p[2]] + cw.green[p[1]] + cw.blue[p[0]] <= 80) SetBlack(out, x);
        }
        break;
      default:
        break;  // other depths leave the image white
    }
  }
  return 0;
}

int32_t SaveIQAArea(IQAImage* image, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (LogLevel() >= 3) LogPrintf("SaveIQAArea (%d,%d,%d,%d)", left, top, right, bottom);
  if (image == nullptr || image->data == nullptr) return 1;
  const int64_t xdpi = image->xResolution, ydpi = image->yResolution;
  // Rounds the left edge down to a byte: 5 tenths at 200 dpi is pixel 100, which becomes 96. A
  // negative edge also rounds down, so it stays negative and is refused below.
  const int64_t x = (int64_t{left} * xdpi / 10) & ~int64_t{7};
  const int64_t y = int64_t{top} * ydpi / 10;
  int64_t w = ((int64_t{right} - left) * xdpi / 10 + 7) & ~int64_t{7};
  const int64_t h = (int64_t{bottom} - top) * ydpi / 10;
  // Both terms are multiples of 8, so the cut width still fills whole bytes. When x lies past the
  // right edge the result is negative and the next test drops the rectangle.
  if (x + w > image->IQAWidth) w = (image->IQAWidth - x) & ~int64_t{7};
  // A negative edge or an empty rectangle would put the copy outside the
  // image: such a rectangle is not protected, like one outside the image.
  if (x < 0 || y < 0 || w <= 0 || h <= 0) return 0;
  if (x >= image->IQAWidth || y >= image->IQAHeight || x + w > image->IQAWidth || y + h > image->IQAHeight) return 0;

  auto* copy = new (std::nothrow) uint8_t[static_cast<std::size_t>(w * h / 8 + 1024)];
  if (copy == nullptr) return 0;
  // The old copy goes only once the new one is allocated, so a failed allocation leaves the
  // earlier rectangle protected. An image holds one rectangle at a time; a later call replaces it.
  delete[] image->savedCopy;
  image->savedCopy = copy;
  image->savedX = static_cast<int32_t>(x);
  image->savedY = static_cast<int32_t>(y);
  image->savedWidth = static_cast<int32_t>(w);
  image->savedHeight = static_cast<int32_t>(h);
  const int64_t n = w / 8;
  for (int64_t r = 0; r < h; ++r) {
    std::memcpy(copy + r * n, image->data + (y + r) * image->bytesPerRow + x / 8, static_cast<std::size_t>(n));
  }
  return 0;
}

void IQARestoreMemory(IQAImage* image) {
  if (image == nullptr || image->data == nullptr || image->savedCopy == nullptr) return;
  if (LogLevel() >= 3) LogMessage("IQARestoreMemory");
  // The row length inside the copy. It stays the step between saved rows even when fewer bytes of
  // each go back.
  const int64_t n = image->savedWidth / 8;
  // Auto-crop may have shrunk the image since the copy was taken: only the
  // part that still lies inside goes back.
  const int64_t bpr = image->bytesPerRow;
  const int64_t x_byte = image->savedX / 8;
  if (x_byte >= bpr) return;
  const int64_t copy_n = std::min<int64_t>(n, bpr - x_byte);
  for (int64_t r = 0; r < image->savedHeight; ++r) {
    const int64_t y = int64_t{image->savedY} + r;
    if (y >= image->IQAHeight) break;
    std::memcpy(image->data + y * bpr + x_byte, image->savedCopy + r * n, static_cast<std::size_t>(copy_n));
  }
}

int32_t IQACleanBorder(int32_t side_only, IQAImage* image) {
  if (image == nullptr || image->data == nullptr) return 1;
  const int64_t bpr = image->bytesPerRow, h = image->IQAHeight;
  // The narrow-image test comes later, so the count must stay inside rows shorter than 5 bytes.
  const int64_t side = std::min<int64_t>(5, bpr);
  // Any other non-zero flag skips this count and still whitens just the sides.
  if (side_only == 1) {
    int64_t black = 0;
    for (int64_t y = 0; y < h; ++y) {
      const uint8_t* row = image->data + y * bpr;
      black += IQACountBlack(row, side) + IQACountBlack(row + bpr - side, side);
    }
    // 40 is half of the 80 side pixels in a row: an image of 1000 rows needs 40000 black ones
    // before its sides are whitened.
    if (black < h * 40) return 0;
  }
  // Guarantees rows longer than 10 bytes, so the two 5-byte clears below stay inside the row.
  if (image->IQAWidth < 100 || h < 100) return 2;
  for (int64_t y = 0; y < h; ++y) {
    uint8_t* row = image->data + y * bpr;
    if (side_only || (y >= 40 && y <= h - 25)) {
      std::memset(row, 0, 5);
      std::memset(row + bpr - 5, 0, 5);
    } else {
      std::memset(row, 0, static_cast<std::size_t>(bpr));
    }
  }
  return 0;
}

namespace {

// The pixel-by-pixel smoothing, for buffers whose rows do not hold the
// width (a pixel index there runs into the next row).
void SmoothPixelByPixel(IQAImage* image) {
  const int64_t bpr = image->bytesPerRow;
  uint8_t* d = image->data;
  auto get = [&](int64_t x, int64_t y) { return (d[y * bpr + (x >> 3)] >> (7 - (x & 7))) & 1; };
  for (int64_t y = 2; y <= int64_t{image->IQAHeight} - 3; ++y) {
    for (int64_t x = 2; x <= int64_t{image->IQAWidth} - 3; ++x) {
      uint8_t& byte = d[y * bpr + (x >> 3)];
      const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
      const int up = get(x, y - 1), down = get(x, y + 1), left = get(x - 1, y), right = get(x + 1, y);
      if (!(byte & bit) && ((up && down) || (left && right))) byte |= bit;
      // Runs after the fill and sees its result: a white pixel with black above and below but
      // white on both sides is filled and then erased again.
      if ((byte & bit) && ((!up && !down) || (!left && !right))) byte &= static_cast<uint8_t>(~bit);
    }
  }
}

}  // namespace

// 64 pixels at a time. With b the pixel, u the pixel above (smoothed), d
// below, l the left one (smoothed) and r the right one, the two steps give
//   b' = (b | u&d | l&r) & (u|d) & (l|r),
// that is B | (A & l) with A = (b | u&d | r) & (u|d) and B = (b | u&d) &
// (u|d) & r, B within A. The dependence on the smoothed left pixel is the
// carry chain of A + B: the carry into bit x is b' of pixel x - 1.
// Pixels outside columns 2 .. width - 3 keep their value (A = B = b there).
void IQASmoothPixels(IQAImage* image) {
  if (image == nullptr || image->data == nullptr) return;
  const int64_t bpr = image->bytesPerRow, w = image->IQAWidth, h = image->IQAHeight;
  if (w < 5 || h < 5) return;
  if (bpr <= 0 || w > 8 * bpr) {
    SmoothPixelByPixel(image);
    return;
  }
  uint8_t* d = image->data;
  const int64_t last = w - 3;  // last column smoothed
  // Rows must go top to bottom: the row above has been smoothed by then and the row below has not.
  for (int64_t y = 2; y <= h - 3; ++y) {
    const uint8_t* up = d + (y - 1) * bpr;
    uint8_t* row = d + y * bpr;
    const uint8_t* down = d + (y + 1) * bpr;
    uint64_t carry = 0;  // b' of the pixel before the word
    for (int64_t k = 0; 8 * k < bpr; ++k) {
      const int64_t at = 8 * k, n = std::min<int64_t>(8, bpr - at), x0 = 64 * k;
      // Bit i of a word is column 64k + i, so the right neighbour is one bit higher and the
      // carries of an addition run from left to right.
      const uint64_t b = LoadPixels(row + at, n), u = LoadPixels(up + at, n), dn = LoadPixels(down + at, n);
      // The 0 used past the end of the row never affects a smoothed pixel, since the last smoothed
      // column is w - 3.
      const uint64_t next = at + 8 < bpr ? (row[at + 8] >> 7) : 0;  // the pixel after the word, not yet smoothed
      const uint64_t r = (b >> 1) | (next << 63);
      const uint64_t ud = u & dn, uod = u | dn;
      uint64_t a = (b | ud | r) & uod, g = (b | ud) & uod & r;
      // Columns 2 .. last of this word.
      const int64_t lo = std::max<int64_t>(2 - x0, 0), hi = std::min<int64_t>(last - x0, 63);
      uint64_t m = 0;
      // For w = 1704 the last column is 1701; the word starting at 1664 gets lo = 0 and hi = 37.
      // hi = 63 is handled apart because a 64-bit value cannot be shifted by 64.
      if (lo <= hi) m = (hi == 63 ? ~0ull : ((1ull << (hi + 1)) - 1)) & ~((1ull << lo) - 1);
      a = (a & m) | (b & ~m);
      g = (g & m) | (b & ~m);
      const uint64_t sum = a + g + carry;
      // Removing both operands from the sum leaves the carry into each bit. With a = 0110 and g =
      // 0010 the sum is 1000, the carries are 1100 and the output is 0110: bit 1 starts the run
      // and bit 2 continues it.
      const uint64_t carries_in = sum ^ a ^ g;
      const uint64_t out = g | (a & carries_in);
      // The addition loses its carry out of bit 63, but the last output pixel has the same value.
      carry = out >> 63;
      StorePixels(row + at, n, out);
    }
  }
}

int32_t IQASaveCleaned(ImageRecord* record, const char* name, int32_t update, IQAImage* image) {
  if (image == nullptr) return 1;
  if (image->data == nullptr) {
    // Without pixels there may still be a saved copy to free.
    IQAReleaseImage(image);
    return 1;
  }
  const int64_t bpr = image->bytesPerRow, h = image->IQAHeight;
  if (record != nullptr) {
    IQASmoothPixels(image);
    // Must follow the smoothing, which would otherwise alter the protected pixels.
    IQARestoreMemory(image);
    // A record keeps 16-bit sizes: an image it cannot describe is not
    // written rather than written under a wrong size.
    if (image->IQAWidth <= INT16_MAX && h <= INT16_MAX) {
      record->width = static_cast<int16_t>(image->IQAWidth);
      record->height = static_cast<int16_t>(h);
      record->bits = 1;
      record->resolution = static_cast<int16_t>(image->xResolution);
      // Copies the rows without the spare bytes: 213 * 2200 = 468600 bytes for 1704 x 2200 pixels.
      std::memcpy(ImageRecordRows(record), image->data, static_cast<std::size_t>(bpr * h));
    }
  } else if (update != 0 && name != nullptr && name[0] != '\0') {
    IQASmoothPixels(image);
    IQARestoreMemory(image);
    BilevelEncoder enc{};
    enc.fileHandle = -1;
    enc.mode = kBilevelModeT6;
    enc.k = 4;
    enc.width = image->IQAWidth;
    enc.xResolution = image->xResolution;
    enc.yResolution = image->yResolution;
    const uintptr_t header = TiffG4HeaderSizeFor(funcQV810GetParam(105));
    uintptr_t address = 0;
    bool usable = true;
    switch (ParseMemoryName(name, &address)) {
      case MemoryNameKind::kBadMemory:
        usable = false;
        break;
      case MemoryNameKind::kMemoryName:
        std::memcpy(enc.targetName, kBilevelMemoryTarget, sizeof kBilevelMemoryTarget);
        // The strip is written first, leaving room for the header in front of it.
        enc.dataOffset = address + header;
        break;
      case MemoryNameKind::kFileName:
        // A name the field cannot hold whole would name another file.
        if (std::strlen(name) >= sizeof enc.targetName) usable = false;
        else std::memcpy(enc.targetName, name, std::strlen(name) + 1);
        enc.dataOffset = header;
        break;
    }
    if (usable && BilevelEncodeOpen(&enc) == kBilevelEncodeOk) {
      for (int64_t y = 0; y < h; ++y) BilevelEncodeRow(&enc, image->data + y * bpr);
      // A failed close is only logged; the header step still runs and the result stays 0.
      if (BilevelEncodeClose(&enc) != kBilevelEncodeOk && LogLevel() >= 1) LogMessage("IQASaveCleaned Write Error");
      image->compressedSize = enc.byteCount;
      const uint16_t crc = ImageCrc16(image->data, static_cast<std::size_t>(bpr * h), 0);
      // For a memory target the offset goes back from the strip to the start of the TIFF before
      // the header is written.
      if (address != 0) enc.dataOffset = address;
      funcWriteTIFFHeader(&enc, crc);
      // The file has to stay open past BilevelEncodeClose because the header is written
      // afterwards.
      if (address == 0) BilevelCloseFile(enc.fileHandle);
    }
  }
  // Also reached when nothing was written, so the caller must load again before using the pixels.
  IQAReleaseImage(image);
  return 0;
}

}  // namespace vexa
