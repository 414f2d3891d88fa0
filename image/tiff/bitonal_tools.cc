#include "image/tiff/bitonal_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/log.h"
#include "image/codec/bilevel_decoder.h"
#include "image/codec/bilevel_encoder.h"
#include "image/tiff/tiff_reader.h"
#include "image/tiff/tiff_tags.h"

namespace vexa {
namespace {

struct FileCloser {
  int fd = -1;
  ~FileCloser() {
    if (fd >= 0) close(fd);
  }
};

// The header block's ImageWidth and ImageLength are SHORT values.
constexpr int64_t kMaxSide = 65535;

// A decode is whole when it ended with its done result and any error lies
// in the page's last 16 rows.
bool DecodedWhole(int32_t last, const BilevelDecoder& d) {
  if (last != kBilevelBandsDone) return false;
  return d.errorCode == 0 || static_cast<int64_t>(d.errorRow) + 16 >= static_cast<int64_t>(d.height);
}

}  // namespace

int32_t TiffContentExtent(const char* name, BilevelDecoder* decoder, int32_t* left, int32_t* top, int32_t* right,
                          int32_t* bottom) {
  if (name == nullptr || decoder == nullptr) return 1;
  FileCloser file{open(name, O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return 1;
  BilevelDecoder& d = *decoder;
  d.fileHandle = file.fd;
  // Rows are taken one by one as change lists; the view is the page 1:1.
  d.outputWidth = (d.width + 7) / 8 * 8;
  d.outputHeight = d.height;
  d.xScale = d.yScale = 2048;
  d.originX = d.originY = 0;
  d.rotation = 0;
  d.flags = 0;
  const int32_t started = BilevelDecodeStart(&d);
  if (started != 0) {
    d.fileHandle = -1;
    return started;
  }
  const int32_t width = static_cast<int32_t>(d.width);
  const int32_t height = static_cast<int32_t>(std::min<uint32_t>(d.height, INT32_MAX));
  int32_t l = width, t = height, r = 0, b = 0;
  for (int32_t y = 0; y < height; ++y) {
    d.sourceRow = static_cast<uint32_t>(y);
    BilevelRefillInput(&d);
    const int32_t row = BilevelDecodeNextRow(&d);
    if (row != kBilevelRowOk) {
      if (d.errorCode == 0) {
        d.errorCode = row;
        d.errorRow = y;
      }
      // The data has ended: every further row would fail the same way.
      if (row == kBilevelRowEnd) break;
      continue;
    }
    const int32_t* list = d.currentChanges;
    if (list[0] >= width) continue;
    l = std::min(l, list[0]);
    t = std::min(t, y);
    b = std::max(b, y + 1);
    // Even places start black runs, the entry after each start ends it.
    int32_t end = 0;
    for (int32_t i = 0; list[i] < width; i += 2) end = std::min(list[i + 1], width);
    r = std::max(r, end);
  }
  d.sourceRow = static_cast<uint32_t>(height);
  BilevelDecodeFree(&d);
  d.fileHandle = -1;
  if (t >= b || l >= r) {
    l = 0;
    t = 0;
    r = width;
    b = height;
  }
  if (left) *left = l;
  if (top) *top = t;
  if (right) *right = r;
  if (bottom) *bottom = b;
  return 0;
}

int32_t TiffAddBorder(int32_t /*ignored*/, const char* source, const char* output, int16_t left, int16_t top,
                      int16_t right, int16_t bottom, int32_t percent) {
  if (source == nullptr || output == nullptr) return 1;
  FileCloser src{open(source, O_RDONLY | O_CLOEXEC)};
  if (src.fd < 0) return 1;
  const TiffSource tiff = TiffSource::File(src.fd);
  TiffPageInfo info;
  if (!ParseTiffPage(tiff, 1, &info)) return 1;
  // The output file is created before the source is read: it must not be
  // the source under another name.
  struct stat src_stat{}, out_stat{};
  if (fstat(src.fd, &src_stat) == 0 && stat(output, &out_stat) == 0 && src_stat.st_dev == out_stat.st_dev &&
      src_stat.st_ino == out_stat.st_ino)
    return 1;

  int64_t l = left, t = top, r = right, b = bottom;
  if (percent == -1) {
    l = 0;
    t = 0;
    r = info.width;
    b = info.height;
    percent = 0;
  }
  if (l < 0 || t < 0 || r <= l || b <= t || r > info.width || b > info.height) return 1;
  const int64_t box_w = r - l, box_h = b - t;
  const int64_t margin =
      std::max<int64_t>(0, std::min((box_w * percent / 100 + 7) / 8, (box_h * percent / 100 + 7) / 8));

  BilevelDecoder d{};
  d.fileHandle = src.fd;
  d.source = 0;
  ApplyTiffPage(tiff, info, &d);
  d.outputWidth = static_cast<uint32_t>((box_w + 15) / 16 * 16);
  d.outputHeight = static_cast<uint32_t>((box_h + 15) / 16 * 16);
  d.xScale = d.yScale = 2048;
  d.originX = static_cast<uint32_t>(l);
  d.originY = static_cast<uint32_t>(t);
  d.flags |= kBilevelFlagStart;
  d.rotation = 0;
  d.options = 0;

  const int64_t enc_width = (box_w + 16 * margin + 7) / 8 * 8;
  const int64_t bottom_rows = std::max<int64_t>(0, margin * 8 - (box_h - 1) % 16);
  const int64_t rows = 8 * margin + d.outputHeight + bottom_rows;
  BilevelEncoder enc{};
  enc.mode = kBilevelModeT6;
  enc.width = static_cast<int32_t>(std::min<int64_t>(enc_width, INT32_MAX));
  enc.xResolution = static_cast<int32_t>(d.sourceXResolution);
  enc.yResolution = static_cast<int32_t>(d.sourceYResolution);
  enc.dataOffset = kTiffG4HeaderBlockSize;
  enc.k = 4;
  const bool fits = enc_width <= kMaxSide && rows <= kMaxSide && std::strlen(output) < sizeof enc.targetName;
  if (fits) std::snprintf(enc.targetName, sizeof enc.targetName, "%s", output);
  if (!fits || BilevelEncodeOpen(&enc) != kBilevelEncodeOk) {
    if (LogLevel() >= 1) LogMessage("Error: Compression Start");
    return 3;
  }
  struct OutputCloser {
    BilevelEncoder* e;
    ~OutputCloser() {
      BilevelEncodeFree(e);
      BilevelCloseFile(e->fileHandle);
    }
  } output_closer{&enc};

  const std::size_t row_bytes = static_cast<std::size_t>(enc_width) / 8 + 16;
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[row_bytes]);
  if (!row) {
    if (LogLevel() >= 1) LogMessage("Error: Memory Allocation Error");
    return 2;
  }
  std::memset(row.get(), 0, row_bytes);

  for (int64_t i = 0; i < 8 * margin; ++i) BilevelEncodeRow(&enc, row.get());
  int32_t last = 0;
  uint32_t decoded_rows = 0;
  while ((last = BilevelDecodeBand(&d)) == kBilevelBandReady) {
    const uint32_t band_rows = std::min(d.bandRows, d.outputHeight - std::min(decoded_rows, d.outputHeight));
    for (uint32_t y = 0; y < band_rows; ++y) {
      std::memcpy(row.get() + margin, d.bandBuffer + static_cast<std::size_t>(y) * d.rowBytes, d.rowBytes);
      BilevelEncodeRow(&enc, row.get());
    }
    decoded_rows += band_rows;
  }
  BilevelDecodeFree(&d);
  const bool whole = DecodedWhole(last, d);
  std::memset(row.get(), 0, row_bytes);
  for (int64_t i = 0; i < bottom_rows; ++i) BilevelEncodeRow(&enc, row.get());
  const int32_t closed = BilevelEncodeClose(&enc);
  if (!whole) return 1;
  if (closed != kBilevelEncodeOk) return 4;

  if (TiffLoadTagTableFd(src.fd, 1, &d) != 0) return 1;
  if (TiffWriteG4Header(&d, &enc) != 0) return 4;
  return 0;
}

}  // namespace vexa
