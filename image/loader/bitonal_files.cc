// The bitonal file entry points that need the image loader: lowering an
// image's resolution, asking an image for its size and depth, and the gray
// JPEG preview of a bitonal page.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/log.h"
#include "image/bitmap/bmp.h"
#include "image/bitmap/jpeg.h"
#include "image/codec/bilevel_decoder.h"
#include "image/codec/bilevel_encoder.h"
#include "image/codec/bilevel_view.h"
#include "image/loader/tiff_loader.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_reader.h"
#include "vexa/dib.h"
#include "vexa/image_tools.h"
#include "vexa/scan.h"
#include "vexa/status.h"
#include "vexa/tiff.h"

namespace vexa {
namespace {

// Shrinks a bitonal or gray image to a lower resolution, reports an image's size and depth, and
// turns a bitonal TIFF page into a small gray JPEG. Rescaling loads the whole image into one
// ImageRecord buffer, drops rows and pixels in place, then hands the record to a compressor. The
// preview decodes the page band by band at two or four times the output size and counts black
// pixels into gray levels. A source or output name may be a file path or, for the preview, also a
// formatted memory address.
constexpr int32_t kFormatT6 = 1;                    // the decoder's mode of a G4 page
constexpr int64_t kMaxRecordSide = 32767;           // an ImageRecord's 16-bit sides

struct FileCloser {
  int fd = -1;
  ~FileCloser() {
    if (fd >= 0) close(fd);
  }
};

// Keeps the source units whose accumulator (from 1024, + f a unit) reaches
// 2048: the decimation of both axes.
class Decimator {
 public:
  // f must lie in 1 to 2048, so that one subtraction brings the accumulator back below 2048. After
  // n units, (1024 + n * f) / 2048 of them have been kept, which is the formula ScaleImageImpl
  // uses for the new sides. With f = 1365 the sums 2389, 1706, 3071, 2388 keep units 0, 2 and 3
  // and drop unit 1.
  explicit Decimator(int64_t f) : f_(f) {}
  void Reset() { acc_ = 1024; }
  bool Keep() {
    acc_ += f_;
    if (acc_ < 2048) return false;
    acc_ -= 2048;
    return true;
  }

 private:
  int64_t f_;
  int64_t acc_ = 1024;
};

// Works in place: an output row is no longer than a source row and its index never passes the
// source index, so writing cannot reach rows still to be read. Needs f of at most 2048 for that to
// hold.
int32_t ScaleBitonal(ImageRecord* r, int64_t f, int64_t new_w, int64_t new_h) {
  const std::size_t src_rb = (static_cast<std::size_t>(r->width) + 7) / 8;
  const std::size_t out_rb = (static_cast<std::size_t>(new_w) + 7) / 8;
  uint8_t* rows = ImageRecordRows(r);
  std::vector<uint8_t> line(src_rb);
  Decimator down(f), across(f);
  int64_t out_y = 0;
  for (int32_t y = 0; y < r->height && out_y < new_h; ++y) {
    if (!down.Keep()) continue;
    // The current row is copied first because its output row may overlap it; row 0 lies at the
    // same address.
    std::memcpy(line.data(), rows + static_cast<std::size_t>(y) * src_rb, src_rb);
    uint8_t* out = rows + static_cast<std::size_t>(out_y) * out_rb;
    // Clearing the row lets the loop set black bits only, and leaves the padding bits after new_w
    // at zero.
    std::memset(out, 0, out_rb);
    // Each row restarts the accumulator so that the same columns are kept in every row and
    // vertical strokes stay straight.
    across.Reset();
    int64_t out_x = 0;
    for (int32_t x = 0; x < r->width && out_x < new_w; ++x) {
      if (!across.Keep()) continue;
      if ((line[x / 8] >> (7 - x % 8)) & 1) out[out_x / 8] |= static_cast<uint8_t>(0x80 >> (out_x % 8));
      ++out_x;
    }
    ++out_y;
  }
  return 0;
}

// The same in-place scheme as ScaleBitonal with one byte a pixel, so rows are exactly width bytes
// and need no clearing: each of their bytes is overwritten.
void ScaleGray(ImageRecord* r, int64_t f, int64_t new_w, int64_t new_h) {
  const std::size_t src_rb = static_cast<std::size_t>(r->width);
  uint8_t* rows = ImageRecordRows(r);
  std::vector<uint8_t> line(src_rb);
  Decimator down(f), across(f);
  int64_t out_y = 0;
  for (int32_t y = 0; y < r->height && out_y < new_h; ++y) {
    if (!down.Keep()) continue;
    std::memcpy(line.data(), rows + static_cast<std::size_t>(y) * src_rb, src_rb);
    uint8_t* out = rows + static_cast<std::size_t>(out_y) * static_cast<std::size_t>(new_w);
    across.Reset();
    int64_t out_x = 0;
    for (int32_t x = 0; x < r->width && out_x < new_w; ++x)
      if (across.Keep()) out[out_x++] = line[x];
    ++out_y;
  }
}

// write() may take fewer bytes than asked, so the loop goes on from where it stopped; a result of
// zero or less ends it with false.
bool WriteAll(int fd, const uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A decode is whole when it ended with its done result and any error lies
// in the page's last 16 rows.
bool DecodedWhole(int32_t last, const BilevelDecoder& d) {
  // For a page of 720 rows an error at row 704 is accepted and one at row 703 is not. The sum is
  // done in 64 bits so that it cannot wrap.
  if (last != kBilevelBandsDone) return false;
  return d.errorCode == 0 || static_cast<int64_t>(d.errorRow) + 16 >= static_cast<int64_t>(d.height);
}

bool Bit(const uint8_t* row, int64_t x) { return (row[x / 8] >> (7 - x % 8)) & 1; }

}  // namespace

int32_t ScaleImageImpl(const char* source, const char* output, int32_t dpi, int32_t invert) {
  if (LogLevel() >= 1) {
    LogPrintf("OVXScaleImage(%d,%d)", dpi, invert);
    LogPrintf("%s", source ? source : "");
    LogPrintf("%s", output ? output : "");
  }
  BilevelDecoder d{};
  if (source == nullptr || ReadImageHeader(0, source, &d, 1) != 0) return VEXA_ERR_BAD_FILE_NAME;
  // The upper limit is the resolution in the file header, read before any pixels are loaded. The
  // test for dpi < 1 comes first, so the unsigned cast never sees a negative value.
  if (dpi < 1 || static_cast<uint32_t>(dpi) > d.sourceXResolution) return VEXA_ERR_BAD_PARAMETER;
  int64_t size = 0;
  if (d.mode == kFormatJpegGray)
    size = static_cast<int64_t>(d.width) * d.height + 32000;
  else if (d.mode == kFormatT6)
    size = (static_cast<int64_t>(d.width) + 7) / 8 * d.height + 32000;
  else
    return VEXA_ERR_UNSUPPORTED_IMAGE;
  // OVXLoadImage takes the buffer size as an int32_t, so the 64-bit sum is checked before it is
  // narrowed.
  if (size > INT32_MAX) return VEXA_ERR_NO_MEMORY;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<std::size_t>(size)]);
  if (!buffer) return VEXA_ERR_NO_MEMORY;
  ImageRecord* r = reinterpret_cast<ImageRecord*>(buffer.get());
  if (OVXLoadImage(source, 1, r, static_cast<int32_t>(size)) != 0) return VEXA_ERR_READ_WRITE;
  if ((r->bits != 1 && r->bits != 8) || r->resolution < 1 || r->width < 1 || r->height < 1)
    return VEXA_ERR_UNSUPPORTED_IMAGE;
  // f uses the loaded record's resolution, which the loader may have
  // repaired; a record of a lower resolution than asked is kept as it is.
  const int64_t f = std::min<int64_t>(2048, static_cast<int64_t>(dpi) * 2048 / r->resolution);
  // The integer division gives 0 when dpi * 2048 is below the record's resolution, and a step of 0
  // would keep nothing.
  if (f < 1) return VEXA_ERR_BAD_PARAMETER;
  // At 100 dpi from a 200-dpi record f is 1024, and a width of 1704 becomes (1704 * 1024 + 1024) /
  // 2048 = 852.
  const int64_t new_w = (r->width * f + 1024) / 2048, new_h = (r->height * f + 1024) / 2048;
  if (new_w < 1 || new_h < 1) return VEXA_ERR_BAD_PARAMETER;
  const std::size_t bytes = r->bits == 1 ? (static_cast<std::size_t>(r->width) + 7) / 8 * r->height
                                         : static_cast<std::size_t>(r->width) * r->height;
  // Inversion must precede scaling, while width and height still describe the loaded rows. It
  // flips the padding bits too, but ScaleBitonal reads only pixels below width, so they do not
  // reach the output.
  if (invert) InvertBytes(ImageRecordRows(r), bytes);
  if (r->bits == 1)
    ScaleBitonal(r, f, new_w, new_h);
  else
    ScaleGray(r, f, new_w, new_h);
  // The sides and resolution change only after the scaling, which still needs the old ones to find
  // the source rows. The new sides fit 16 bits because f never enlarges.
  r->width = static_cast<int16_t>(new_w);
  r->height = static_cast<int16_t>(new_h);
  r->resolution = static_cast<int16_t>(dpi);
  return r->bits == 1 ? VEXACompressImage(output, r) : VEXACompressImageGray(output, r, 4);
}

// Any of the output pointers may be null. On failure none of them is written.
int32_t GetImageInfoImpl(const char* name, int32_t* width, int32_t* height, int32_t* dpi, int32_t* bits) {
  if (LogLevel() >= 1) LogPrintf("OVXGetImageInfo %s", name ? name : "");
  BilevelDecoder d{};
  if (name == nullptr || ReadImageHeader(0, name, &d, 1) != 0) return VEXA_ERR_BAD_FILE_NAME;
  int32_t depth = 1;
  switch (d.mode) {
    case kFormatBmp1: depth = 1; break;
    case kFormatBmp4: depth = 4; break;
    case kFormatBmp8: depth = 8; break;
    case kFormatBmp24: depth = 24; break;
    case kFormatJpegGray: depth = 8; break;
    case kFormatJpegColour: depth = 24; break;
    default: depth = 1; break;  // a TIFF page
  }
  if (width) *width = static_cast<int32_t>(d.width);
  if (height) *height = static_cast<int32_t>(d.height);
  if (dpi) *dpi = static_cast<int32_t>(d.sourceXResolution);
  if (bits) *bits = depth;
  return 0;
}

// Returns 1 for a missing name, 2 for a bad size or no room for the preview, 3 when the output
// cannot be written, and a VEXA_ERR code for a failure in reading, decoding or compressing.
int32_t JpegPreviewImpl(int32_t width, int32_t height, const char* source, const char* output,
                        int32_t* jpeg_bytes) {
  if (jpeg_bytes) *jpeg_bytes = 0;
  if (source == nullptr || source[0] == '\0' || output == nullptr || output[0] == '\0') return 1;
  if (width < 1 || height < 1 || width > kMaxRecordSide || height > kMaxRecordSide) return 2;
  // Rounds the width up to a multiple of 8, so 9 becomes 16 and the JPEG can be wider than asked.
  // Widths from 32761 up round to 32768 and fail the next check.
  const int64_t pw = (static_cast<int64_t>(width) + 7) / 8 * 8;
  if (pw > kMaxRecordSide) return 2;
  const std::size_t record_size = static_cast<std::size_t>(pw * height) + 4104;
  std::unique_ptr<uint8_t[]> preview(new (std::nothrow) uint8_t[record_size]);
  if (!preview) return 2;
  std::memset(preview.get(), 0, static_cast<std::size_t>(pw * height) + sizeof(ImageRecord));

  BilevelDecoder d{};
  FileCloser file;
  uintptr_t address = 0;
  switch (ParseMemoryName(source, &address)) {
    case MemoryNameKind::kBadMemory:
      return VEXA_ERR_BAD_FILE_NAME;
    case MemoryNameKind::kMemoryName:
      d.fileHandle = -1;
      d.source = address;
      break;
    case MemoryNameKind::kFileName:
      file.fd = open(source, O_RDONLY | O_CLOEXEC);
      if (file.fd < 0) return VEXA_ERR_BAD_FILE_NAME;
      d.fileHandle = file.fd;
      break;
  }
  if (ReadTiffHeader(d.fileHandle, &d, 1) != 0) return VEXA_ERR_UNSUPPORTED_IMAGE;

  // Half mode: each output pixel is a pair of pixels of every second row;
  // quarter mode: a 4 x 4 block.
  const bool half = d.width < 2 * pw && d.height < 2 * static_cast<int64_t>(height);
  const int64_t k = half ? 2 : 4;
  d.outputWidth = static_cast<uint32_t>(k * pw);
  d.outputHeight = static_cast<uint32_t>(k * height);
  d.rotation = 0;
  BilevelFitImage(&d);
  d.options = kBilevelOptionOrRows | kBilevelOptionKeepThin;
  d.flags |= kBilevelFlagStart;
  uint8_t* gray = preview.get() + sizeof(ImageRecord);
  int32_t last = 0;
  // The counts live outside the band loop, so a block of four rows split between two bands is
  // still summed whole.
  std::vector<int32_t> counts(static_cast<std::size_t>(pw), 0);
  while ((last = BilevelDecodeBand(&d)) == kBilevelBandReady) {
    BilevelBand band{};
    BilevelBandPlacement(&d, &band);
    for (uint32_t i = 0; i < d.bandRows; ++i) {
      const int64_t y = static_cast<int64_t>(band.y) + i;
      // Rows outside the view are skipped; without this the output pointer could leave the preview
      // buffer.
      if (y < 0 || y >= k * height) continue;
      const uint8_t* row = d.bandBuffer + static_cast<std::size_t>(i) * d.rowBytes;
      uint8_t* out = gray + static_cast<std::size_t>(y / k) * static_cast<std::size_t>(pw);
      if (half) {
        if (y % 2 != 0) continue;
        for (int64_t x = 0; x < pw; ++x) {
          const int n = Bit(row, 2 * x) + Bit(row, 2 * x + 1);
          // A set bit is black, so two black pixels give 0, one gives 128 and none gives 255.
          out[x] = n == 2 ? 0 : (n == 1 ? 128 : 255);
        }
        continue;
      }
      if (y % 4 == 0) std::fill(counts.begin(), counts.end(), 0);
      for (int64_t x = 0; x < pw; ++x)
        counts[x] += Bit(row, 4 * x) + Bit(row, 4 * x + 1) + Bit(row, 4 * x + 2) + Bit(row, 4 * x + 3);
      // The fourth row completes a block: no black pixels give 255, 8 give 127, and all 16 give
      // -1, which is raised to 0.
      if (y % 4 == 3)
        for (int64_t x = 0; x < pw; ++x) out[x] = static_cast<uint8_t>(std::max(0, 255 - 16 * counts[x]));
    }
  }
  BilevelDecodeFree(&d);
  if (file.fd >= 0) close(file.fd);
  // The descriptor is already closed; -1 keeps the FileCloser from closing the same number again.
  file.fd = -1;
  if (!DecodedWhole(last, d)) return VEXA_ERR_COMPRESSION;

  ImageRecord* r = reinterpret_cast<ImageRecord*>(preview.get());
  r->width = static_cast<int16_t>(pw);
  r->height = static_cast<int16_t>(height);
  r->bits = 8;
  r->resolution = 200;
  std::unique_ptr<uint8_t[]> jpeg(new (std::nothrow) uint8_t[kJpegRoom]);
  if (!jpeg) return VEXA_ERR_NO_MEMORY;
  int32_t size = static_cast<int32_t>(kJpegRoom);
  if (JpegCompressMemory(r, jpeg.get(), &size, 75) != 0 || size < 0) return VEXA_ERR_COMPRESSION;
  switch (ParseMemoryName(output, &address)) {
    case MemoryNameKind::kBadMemory:
      return 3;
    case MemoryNameKind::kMemoryName:
      std::memcpy(reinterpret_cast<void*>(address), jpeg.get(), static_cast<std::size_t>(size));
      break;
    case MemoryNameKind::kFileName: {
      // The output is opened only once the JPEG is complete, so a failed decode leaves an existing
      // file untouched.
      FileCloser out{open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
      if (out.fd < 0) return 3;
      if (!WriteAll(out.fd, jpeg.get(), static_cast<std::size_t>(size))) return 3;
      const int fd = out.fd;
      // Closing by hand lets a failure reported by close() count as a write failure, which the
      // destructor would drop.
      out.fd = -1;
      if (close(fd) != 0) return 3;
      break;
    }
  }
  if (jpeg_bytes) *jpeg_bytes = size;
  return 0;
}

}  // namespace vexa

VEXA_API int32_t OVXScaleImage(const char* source, const char* output, int32_t dpi, int32_t invert) {
  return vexa::ScaleImageImpl(source, output, dpi, invert);
}

VEXA_API int32_t OVXGetImageInfo(const char* name, int32_t* width, int32_t* height, int32_t* dpi, int32_t* bits) {
  return vexa::GetImageInfoImpl(name, width, height, dpi, bits);
}

VEXA_API int32_t TiffToJpegPreview(int32_t width, int32_t height, const char* source, const char* output,
                                   int32_t* jpeg_bytes) {
  return vexa::JpegPreviewImpl(width, height, source, output, jpeg_bytes);
}
