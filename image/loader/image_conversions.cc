// File-to-file conversions over the image loader: a TIFF page to a 1-bit
// BMP, memory to a file, binarising with an optional quality verdict, and
// brightening a dark gray image into a JPEG.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/log.h"
#include "image/binarise/binarise_edge.h"
#include "image/binarise/binarise_threshold.h"
#include "image/bitmap/gray_to_file.h"
#include "image/codec/bilevel_decoder.h"
#include "image/codec/bilevel_encoder.h"
#include "image/codec/bilevel_view.h"
#include "image/loader/loader_state.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_reader.h"
#include "vexa/dib.h"
#include "vexa/image_tools.h"
#include "vexa/status.h"
#include "vexa/tiff.h"

namespace vexa {
namespace {

// Sides are rounded up to a multiple of 8 before this limit is tested, so 32760 is the largest
// side that passes; a request for 32761 becomes 32768 and is refused.
constexpr int64_t kMaxRecordSide = 32767;
// Each capacity goes both to Allocate and to OVXLoadImage, and the two uses must agree, since the
// loader is told it may fill that many bytes.
constexpr int32_t kBinariseBuffer = 11500000;
constexpr int32_t kGrayBuffer = 4000000;

// Closes the descriptor on every early return. Code that closes it by hand must first set fd to
// -1, or the destructor would close the same number a second time.
struct FileCloser {
  int fd = -1;
  ~FileCloser() {
    if (fd >= 0) close(fd);
  }
};

// A work buffer holding a loaded image record.
struct LoadedImage {
  // The memory is not zeroed, so the record means nothing until OVXLoadImage has succeeded.
  // record() points into these bytes and must not outlive this object.
  std::unique_ptr<uint8_t[]> bytes;
  ImageRecord* record() { return reinterpret_cast<ImageRecord*>(bytes.get()); }
  bool Allocate(int32_t size) {
    bytes.reset(new (std::nothrow) uint8_t[static_cast<std::size_t>(size)]);
    return bytes != nullptr;
  }
};

}  // namespace

// Decodes one TIFF page band by band into a full 1-bit page in memory, and writes the BMP only
// when the decode ended well. A width or height of zero or less selects one-to-one size and the
// other value is then ignored.
int32_t TiffPageToBmpImpl(const char* tiff, int32_t page, const char* bmp, int32_t width, int32_t height) {
  if (tiff == nullptr || bmp == nullptr) return VEXA_ERR_BAD_FILE_NAME;
  FileCloser file{open(tiff, O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return VEXA_ERR_BAD_FILE_NAME;
  BilevelDecoder d{};
  if (ReadTiffHeader(file.fd, &d, page) != 0) return VEXA_ERR_UNSUPPORTED_IMAGE;
  d.fileHandle = file.fd;
  const bool one_to_one = width <= 0 || height <= 0;
  // Both sides round up to whole multiples of 8: a 1001 x 999 page gives 1008 x 1000. The sum is
  // done in 64 bits, so a width near the 32-bit limit cannot overflow before the range test below.
  const int64_t out_w = ((one_to_one ? static_cast<int64_t>(d.width) : width) + 7) / 8 * 8;
  const int64_t out_h = ((one_to_one ? static_cast<int64_t>(d.height) : height) + 7) / 8 * 8;
  if (out_w < 8 || out_h < 8 || out_w > kMaxRecordSide || out_h > kMaxRecordSide) return VEXA_ERR_NO_MEMORY;
  d.outputWidth = static_cast<uint32_t>(out_w);
  d.outputHeight = static_cast<uint32_t>(out_h);
  if (one_to_one) {
    // 2048 is the unit scale here: with a zero origin, one page pixel lands on one output pixel.
    d.xScale = d.yScale = 2048;
    d.originX = d.originY = 0;
  } else {
    BilevelFitImage(&d);
    d.options = kBilevelOptionOrRows | kBilevelOptionKeepThin;
  }
  const std::size_t row_bytes = static_cast<std::size_t>(out_w) / 8;
  const std::size_t size = row_bytes * static_cast<std::size_t>(out_h);
  std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[size + 8192]);
  if (!rows) return VEXA_ERR_NO_MEMORY;
  // 1 is white in the BMP: what no band covers stays white.
  std::memset(rows.get(), 0xFF, size);
  d.flags |= kBilevelFlagStart;
  d.rotation = 0;
  int32_t last = 0;
  // The loop's last status is kept, because it alone tells a finished page from a decode that
  // stopped early.
  while ((last = BilevelDecodeBand(&d)) == kBilevelBandReady) {
    BilevelBand band{};
    BilevelBandPlacement(&d, &band);
    // The decoder marks black with 1 and the BMP marks white with 1, so the band is inverted in
    // place before its rows are copied.
    InvertBytes(d.bandBuffer, static_cast<std::size_t>(d.bandRows) * d.rowBytes);
    // Takes the shorter of the two rows: a wider band is cut at the right edge, and a narrower one
    // leaves the 0xFF fill as white padding.
    const std::size_t copy = std::min<std::size_t>(d.rowBytes, row_bytes);
    for (uint32_t i = 0; i < d.bandRows; ++i) {
      const int64_t y = static_cast<int64_t>(band.y) + i;
      // A band may reach past the page; skipping those rows keeps the copy inside the buffer.
      if (y < 0 || y >= out_h) continue;
      std::memcpy(rows.get() + static_cast<std::size_t>(y) * row_bytes,
                  d.bandBuffer + static_cast<std::size_t>(i) * d.rowBytes, copy);
    }
  }
  BilevelDecodeFree(&d);
  // The handle is given up first so that FileCloser does not close it again, and the TIFF is
  // closed before the BMP is written.
  const int fd = file.fd;
  file.fd = -1;
  close(fd);
  // A decode error is forgiven when it falls in the last 16 rows. With a height of 1000, an error
  // at row 983 fails (999 < 1000), while one at row 984 is accepted.
  if (last != kBilevelBandsDone ||
      (d.errorCode != 0 && static_cast<int64_t>(d.errorRow) + 16 < static_cast<int64_t>(d.height)))
    return VEXA_ERR_UNSUPPORTED_IMAGE;
  return RawToBMP(bmp, rows.get(), static_cast<int32_t>(out_w), static_cast<int32_t>(out_h), 1, 100, 100);
}

// Writes the given bytes unchanged, with no look at the image format. A count of 0 is valid and
// leaves an empty file.
int32_t MemoryImageToFileImpl(const void* source, int32_t bytes, const char* file) {
  if (source == nullptr || bytes < 0) return VEXA_ERR_BAD_PARAMETER;
  const uint8_t* data = static_cast<const uint8_t*>(source);
  // A pointer whose bytes begin "MD:" is a memory name (a source of fewer
  // than three bytes is not looked at).
  if (bytes >= 3 && IsMemoryName(static_cast<const char*>(source))) {
    uintptr_t address = 0;
    if (ParseMemoryName(static_cast<const char*>(source), &address) != MemoryNameKind::kMemoryName)
      return VEXA_ERR_BAD_PARAMETER;
    // The count now applies to the memory the name points to, not to the text of the name.
    data = reinterpret_cast<const uint8_t*>(address);
  }
  if (file == nullptr) return VEXA_ERR_FILE_OPEN;
  // The mode counts only when the file is created; an existing file is cut to zero length and
  // keeps its permissions.
  FileCloser out{open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (out.fd < 0) return VEXA_ERR_FILE_OPEN;
  std::size_t left = static_cast<std::size_t>(bytes);
  while (left > 0) {
    // write may take fewer bytes than asked, so the pointer and the remainder advance by what was
    // really written.
    const ssize_t w = write(out.fd, data, left);
    if (w <= 0) return VEXA_ERR_READ_WRITE;
    data += w;
    left -= static_cast<std::size_t>(w);
  }
  const int fd = out.fd;
  out.fd = -1;
  // Some file systems report a failed write only at close, so its result decides success.
  return close(fd) == 0 ? 0 : VEXA_ERR_READ_WRITE;
}

// Loads one page, converts it by the chosen method, and, if results is given, has the written file
// judged. A poor verdict shows in flags alone; the return value is still 0.
int32_t LoadAndBinariseImageImpl(const char* name, int32_t page, int32_t method, const char* output, int32_t* flags,
                                 int32_t* results) {
  if (flags) *flags = 0;
  LoadedImage image;
  if (!image.Allocate(kBinariseBuffer)) return VEXA_ERR_NO_MEMORY;
  ImageRecord* r = image.record();
  if (OVXLoadImage(name, page, r, kBinariseBuffer) != 0) return VEXA_ERR_READ_WRITE;
  // Negative methods act as 0 and larger ones use their last digit: 13 runs method 3.
  const int32_t m = method < 0 ? 0 : method % 10;
  int32_t result = 0;
  switch (m) {
    case 0: result = EdgeDetectToFile(r, output, 450, 0x253); break;
    case 1: result = EdgeDetectToFile(r, output, 600, 0x253); break;
    case 2: result = EdgeDetectToFile(r, output, 750, 0x253); break;
    case 3: result = funcConvImageToFile(r, 128, 1, 1, kConvFormatTiff, output); break;
    case 4: result = funcConvImageToFile(r, 96, 1, 1, kConvFormatTiff, output); break;
    case 5: result = funcConvImageToFile(r, 80, 1, 1, kConvFormatTiff, output); break;
    case 6: result = funcConvGrayArea(r, output, nullptr, 0x200); break;
    case 7: result = EdgeDetectToFile(r, output, 450, 0x3C000253); break;
    case 8: result = EdgeDetectToFile(r, output, 250, 0x14000253); break;
    default: result = funcConvImageToFile(r, 160, 1, 1, kConvFormatTiff, output); break;
  }
  // A failed conversion ends here, before the output is judged; a positive result is turned into 0
  // below.
  if (result < 0) return result;
  if (results == nullptr) return 0;

  // Slots the quality call leaves alone must read 0, since the tests below treat leftovers as
  // findings. The caller's array needs room for 32 values.
  for (int i = 0; i < 32; ++i) results[i] = 0;
  ConversionState& state = GetConversionState();
  // Method 9 also converts by threshold but is judged with the other group's type and texts.
  const bool threshold = m >= 3 && m <= 5;
  auto& texts = threshold ? state.thresholdTexts : state.otherTexts;
  const IqaStatusFileCall iqa = state.iqaStatusFile.load();
  const int32_t verdict = iqa(output, 1, threshold ? 1 : 0, output, 0xA018C4, 2000, 0, 60, texts[0], texts[1],
                              texts[2], 0, 0, 0, 0, results);
  // Each failed condition adds 256, so the word counts failures and reaches 7 x 256 = 1792 at
  // most. Slots 4 to 7 share one condition: with slot 3 at 2 and slot 5 at 61 the word is 512.
  int32_t word = 0;
  if (verdict != 0) word += 256;
  if (results[1] > 2000) word += 256;
  if (results[3] != 0) word += 256;
  if (results[4] >= 60 || results[5] >= 60 || results[6] >= 60 || results[7] >= 60) word += 256;
  if (results[10] > 20) word += 256;
  if (results[11] > 24000) word += 256;
  if (results[20] > 0) word += 256;
  if (flags) *flags = word;
  return 0;
}

namespace {

// The automatic gain of mode 20 from the histogram of n pixels: the bright
// level is the highest level (above 30) at which the pixels at or above it
// reach 1 % of the page; each level's count is added before the test.
int32_t AutomaticGain(const int64_t hist[256], int64_t n) {
  // If the pixels never reach 1 %, the level stops at 30.
  int32_t level = 255;
  int64_t count = 0;
  while (level > 30) {
    count += hist[level];
    if (count * 100 >= n) break;
    --level;
  }
  int64_t above_230 = 0;
  for (int v = 231; v < 256; ++v) above_230 += hist[v];
  if (level < 128 && above_230 < 64) return 40;
  if (level < 144 && above_230 < 64) return 30;
  // Reached with a level below 128 only when at least 64 pixels lie above 230. Level 80 then gives
  // 30 and level 100 gives 20.
  if (level < 96) return 30;
  return 20;
}

}  // namespace

int32_t EnhanceGrayImageToJpegImpl(const char* name, const char* output, int32_t mode, int32_t floor_level,
                                   int32_t brightness) {
  LoadedImage image;
  if (!image.Allocate(kGrayBuffer)) return 2;
  ImageRecord* r = image.record();
  if (OVXLoadImage(name, 1, r, kGrayBuffer) < 0) return VEXA_ERR_FILE_OPEN;
  // Only 8-bit pixels are gray values.
  if (r->bits != 8 || r->width < 1 || r->height < 1) return VEXA_ERR_UNSUPPORTED_IMAGE;
  uint8_t* px = ImageRecordRows(r);
  const std::size_t n = static_cast<std::size_t>(r->width) * static_cast<std::size_t>(r->height);
  // Runs before the gains, so floored pixels stay black and enter the mode 20 histogram at level
  // 0. Floors of 250 and up are ignored.
  if (floor_level > 0 && floor_level < 250)
    for (std::size_t i = 0; i < n; ++i)
      if (px[i] <= floor_level) px[i] = 0;
  // Must come before mode 10 is rewritten to 2, otherwise its brightness would be lost. The clamp
  // keeps the factor (b + 10) / 10 between 0.1 and 1.9.
  const int64_t b = (mode == 10 || mode == 20) ? std::clamp(brightness, -9, 9) : 0;
  if (mode == 10) mode = 2;
  if (mode >= 2 && mode <= 8) {
    for (std::size_t i = 0; i < n; ++i)
      px[i] = static_cast<uint8_t>(std::min<int64_t>(255, int64_t{px[i]} * mode * (b + 10) / 10));
  } else if (mode == 20) {
    int64_t hist[256] = {};
    for (std::size_t i = 0; i < n; ++i) ++hist[px[i]];
    const int64_t gain = AutomaticGain(hist, static_cast<int64_t>(n));
    // Levels below 5 go to black and the rest are stretched from there: at gain 40 and brightness
    // 0, level 9 becomes (9 - 5) x 40 = 160.
    uint8_t table[256];
    for (int v = 0; v < 256; ++v)
      table[v] = v < 5 ? 0 : static_cast<uint8_t>(std::min<int64_t>(255, (v - 5) * gain * (b + 10) / 10));
    for (std::size_t i = 0; i < n; ++i) px[i] = table[px[i]];
  }
  return VEXACompressImageGray(output, r, 4);
}

// The converter's status is returned as it is, so success may be a positive number, unlike
// LoadAndBinariseImage.
int32_t BinariseImageFileImpl(const char* name, const char* output, int32_t threshold) {
  LoadedImage image;
  if (!image.Allocate(kGrayBuffer)) return 2;
  ImageRecord* r = image.record();
  if (OVXLoadImage(name, 1, r, kGrayBuffer) < 0) return VEXA_ERR_FILE_OPEN;
  return funcConvImageToFile(r, threshold, 1, 1, kConvFormatTiff, output);
}

}  // namespace vexa

// The exported functions only forward; argument checks belong in the Impl functions.
VEXA_API int32_t TiffPageToBmp(const char* tiff, int32_t page, const char* bmp, int32_t width, int32_t height) {
  return vexa::TiffPageToBmpImpl(tiff, page, bmp, width, height);
}

VEXA_API int32_t MemoryImageToFile(const void* source, int32_t bytes, const char* file) {
  return vexa::MemoryImageToFileImpl(source, bytes, file);
}

VEXA_API int32_t LoadAndBinariseImage(const char* name, int32_t page, int32_t method, const char* output,
                                      int32_t* flags, int32_t* results) {
  return vexa::LoadAndBinariseImageImpl(name, page, method, output, flags, results);
}

VEXA_API int32_t EnhanceGrayImageToJpeg(const char* name, const char* output, int32_t mode, int32_t floor_level,
                                        int32_t brightness) {
  return vexa::EnhanceGrayImageToJpegImpl(name, output, mode, floor_level, brightness);
}

VEXA_API int32_t BinariseImageFile(const char* name, const char* output, int32_t threshold) {
  return vexa::BinariseImageFileImpl(name, output, threshold);
}
