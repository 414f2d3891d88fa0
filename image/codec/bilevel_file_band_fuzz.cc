// Fuzz target of the band decoder on a file page: the page is read through
// the file handle (seek to the strip, reads by chunk), at any scale, origin
// and quarter turn the input chooses. The page is decoded unturned and
// turned, and the turned output must be the unturned one turned (or, where
// the two decodes end their bands at different rows, the page turned
// another way with bands like its own).
//
// Input: 10 control bytes, then the file. Control: 0 page (bits 0-1),
// rotation (bits 2-3), options (bits 4-5), chunk size given (bit 6), bit
// reversal of a headerless page (bit 7); 1 and 2 the horizontal and
// vertical scale; 3 and 4 the unturned output width and height; 5 and 6 the
// origin; 7 the chunk size, 8 and 9 a headerless page's mode and size. A
// file that holds no TIFF page the codec decodes is taken as a headerless
// coded page starting at byte (byte 9).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/codec/bilevel_decoder.h"
#include "image/tiff/tiff_reader.h"

namespace {

constexpr size_t kControl = 10;
constexpr size_t kMaxFile = 64 * 1024;
// Wider pages decode correctly too, only slowly; the fuzzer's time is
// better spent elsewhere.
constexpr uint32_t kMaxWidth = 20000;
const char kFileName[] = "page.bin";

void Check(bool ok) {
  if (!ok) std::abort();
}

// A 1-bit image of w x h pixels, rows of (w + 7) / 8 bytes.
struct Bitmap {
  uint32_t w, h, stride;
  std::vector<uint8_t> bits;
  Bitmap(uint32_t width, uint32_t height) : w(width), h(height), stride((width + 7) / 8), bits(stride * height, 0) {}
  bool Get(uint32_t x, uint32_t y) const { return bits[y * stride + x / 8] & (0x80 >> (x % 8)); }
  void Set(uint32_t x, uint32_t y) { bits[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
};

// Decodes the page into the output image the bands describe; the bands must
// lie where the output is, apart from rows rounded up beyond its edge.
// Returns the last band result.
int32_t Decode(vexa::BilevelDecoder d, Bitmap* out, int32_t* error_code, int32_t* error_row) {
  using namespace vexa;
  d.flags |= kBilevelFlagStart;
  int32_t r = 0;
  for (int guard = 0; guard < 4096; ++guard) {
    r = BilevelDecodeBand(&d);
    if (r != kBilevelBandReady) break;
    BilevelBand b{};
    BilevelBandPlacement(&d, &b);
    Check(b.rotation == static_cast<int32_t>(d.rotation));
    Check(d.bandRows > 0 && d.bandRows <= d.rowsPerBand);
    const int32_t W = static_cast<int32_t>(d.outputWidth), H = static_cast<int32_t>(d.outputHeight);
    const bool quarter = d.rotation == 1 || d.rotation == 3;
    // A turned band is outputHeight rows of bandRows / 8 bytes; an unturned
    // or half-turned one bandRows rows of rowBytes bytes.
    const uint32_t row_bytes = quarter ? d.bandRows / 8 : d.rowBytes;
    if (quarter) {
      Check(d.bandRows % 8 == 0);
      Check(b.width == static_cast<int32_t>(d.bandRows) && b.rows == H && b.y == 0);
      Check(b.x + b.width > 0 && b.x < W);
    } else {
      Check(b.width == W && b.rows == static_cast<int32_t>(d.bandRows) && b.x == 0);
      Check(b.y + b.rows > 0 && b.y < H);
    }
    for (int32_t y = 0; y < b.rows; ++y) {
      const int32_t oy = b.y + y;
      if (oy < 0 || oy >= H) continue;
      const uint8_t* row = d.bandBuffer + static_cast<size_t>(y) * row_bytes;
      for (int32_t x = 0; x < b.width; ++x) {
        const int32_t ox = b.x + x;
        if (ox < 0 || ox >= W) continue;
        if (row[x / 8] & (0x80 >> (x % 8))) out->Set(static_cast<uint32_t>(ox), static_cast<uint32_t>(oy));
      }
    }
  }
  *error_code = d.errorCode;
  *error_row = d.errorRow;
  BilevelDecodeFree(&d);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa;
  if (size < kControl || size - kControl > kMaxFile) return 0;
  const uint8_t* c = data;
  const uint8_t* file = data + kControl;
  const size_t n = size - kControl;
  {
    const int fd = open(kFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const bool written = n == 0 || write(fd, file, n) == static_cast<ssize_t>(n);
    close(fd);
    if (!written) return 0;
  }
  const int fd = open(kFileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;

  BilevelDecoder page{};
  page.fileHandle = fd;
  if (ReadTiffHeader(fd, &page, 1 + (c[0] & 3) % 3) != 0) {
    static const int32_t kModes[] = {0, 1, 2, 3, 4, 5, 7, 10, 11};
    page = BilevelDecoder{};
    page.fileHandle = fd;
    page.mode = kModes[c[8] % 9];
    page.width = 1 + static_cast<uint32_t>(c[8]) * 8 + c[9] % 16;
    page.height = 1 + static_cast<uint32_t>(c[9]) * 4;
    page.source = c[9];
    page.bitReversal = c[0] >> 7;
  }
  if (page.width == 0 || page.width > kMaxWidth || page.height == 0) {
    close(fd);
    return 0;
  }
  static const uint32_t kScales[] = {256, 512, 700, 1024, 1365, 1500, 2047, 2049, 2600, 3072, 4096, 6000, 8192, 2048};
  page.xScale = kScales[c[1] % 14];
  page.yScale = kScales[c[2] % 14];
  page.options = (c[0] >> 4) & 3;
  if (c[0] & 0x40) {
    page.flags |= kBilevelFlagChunkSize;
    page.chunkSize = 512 << (c[7] % 6);
  }
  // Origins inside the first rows and columns, so that the rows decoded
  // above the view stay few.
  page.originX = static_cast<uint32_t>((static_cast<uint64_t>(c[5]) * std::min<uint32_t>(page.width, 4096)) / 256);
  page.originY = static_cast<uint32_t>((static_cast<uint64_t>(c[6]) * std::min<uint32_t>(page.height, 2048)) / 256);
  // Unturned output widths up to 768 pixels, or from 2048 on (where the
  // bands of every rotation hold the same rows).
  const uint32_t uw = c[3] < 192 ? 16 * (1 + c[3] % 48) : 2048 + 16 * (c[3] % 64);
  const uint32_t uh = 16 * (1 + c[4] % 48);
  const uint32_t rotation = (c[0] >> 2) & 3;

  BilevelDecoder plain = page;
  plain.rotation = 0;
  plain.outputWidth = uw;
  plain.outputHeight = uh;
  Bitmap unturned(uw, uh);
  int32_t plain_code = 0, plain_row = 0;
  const int32_t plain_result = Decode(plain, &unturned, &plain_code, &plain_row);
  Check(plain_result == kBilevelBandsDone || plain_result == kBilevelCannotStart);
  if (rotation == 0) {
    close(fd);
    return 0;
  }

  // The page decoded at a rotation, turned back; the same source rows give
  // the same error.
  auto turned_back = [&](uint32_t r, Bitmap* back) {
    BilevelDecoder turned = page;
    turned.rotation = r;
    const bool quarter = r != 2;
    turned.outputWidth = quarter ? uh : uw;
    turned.outputHeight = quarter ? uw : uh;
    Bitmap out(turned.outputWidth, turned.outputHeight);
    int32_t code = 0, row = 0;
    const int32_t result = Decode(turned, &out, &code, &row);
    Check(result == plain_result);
    if (result != kBilevelBandsDone) return false;
    Check(code == plain_code && row == plain_row);
    for (uint32_t y = 0; y < uh; ++y) {
      for (uint32_t x = 0; x < uw; ++x) {
        bool pixel = false;
        switch (r) {
          case 1: pixel = out.Get(uh - 1 - y, x); break;  // clockwise
          case 2: pixel = out.Get(uw - 1 - x, uh - 1 - y); break;
          default: pixel = out.Get(y, uw - 1 - x); break;  // counter-clockwise
        }
        if (pixel) back->Set(x, y);
      }
    }
    return true;
  };
  Bitmap back(uw, uh);
  if (!turned_back(rotation, &back)) {
    close(fd);
    return 0;
  }
  // Unturned bands hold at most 32 rows, turned ones 8192 bytes' worth. An
  // enlarged last source row is repeated only while its band has room, so
  // the last output rows may differ where the band ends differ: the page
  // turned one way is then held to the page turned another way, whose
  // bands are the same.
  const uint32_t row_bytes = uw / 8;
  auto band_rows = [&](bool turned) {
    uint32_t rows = 8192 / row_bytes;
    if (!turned) rows = std::min<uint32_t>(rows, 32);
    return rows < 16 ? 16 : rows / 16 * 16;
  };
  if (band_rows(false) == band_rows(true)) {
    Check(back.bits == unturned.bits);
  } else if (rotation != 2) {
    Bitmap half(uw, uh);
    Check(turned_back(2, &half));
    Check(back.bits == half.bits);
  }
  close(fd);
  return 0;
}
