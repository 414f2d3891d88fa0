#include "image/tiff/bitonal_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/params.h"
#include "image/codec/bilevel_decoder.h"
#include "image/codec/bilevel_encoder.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_reader.h"
#include "image/tiff/tiff_tags.h"
#include "image/tiff/tiff_writer.h"
#include "vexa/image_tools.h"
#include "vexa/status.h"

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

// A bitonal page named by a file name or a memory name, opened and its page
// read into the decoder (file handle, or -1 and the address as source).
class BitonalPageSource {
 public:
  ~BitonalPageSource() {
    if (fd_ >= 0) close(fd_);
  }
  // True when the page is a readable single-strip 1-bit page.
  bool Open(const char* name, int32_t page, BilevelDecoder* d) {
    *d = BilevelDecoder{};
    if (name == nullptr || name[0] == '\0') return false;
    uintptr_t address = 0;
    switch (ParseMemoryName(name, &address)) {
      case MemoryNameKind::kBadMemory:
        return false;
      case MemoryNameKind::kMemoryName:
        address_ = address;
        d->fileHandle = -1;
        d->source = address;
        return ReadTiffHeader(-1, d, page) == 0;
      case MemoryNameKind::kFileName:
        break;
    }
    fd_ = open(name, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    if (fstat(fd_, &stat_) != 0) return false;
    d->fileHandle = fd_;
    d->source = 0;
    return ReadTiffHeader(fd_, d, page) == 0;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // True when output names this same image: the same file (device and
  // inode) or the same memory address.
  bool IsSameImage(const char* output) const {
    uintptr_t address = 0;
    switch (ParseMemoryName(output, &address)) {
      case MemoryNameKind::kMemoryName:
        return address_ != 0 && address == address_;
      case MemoryNameKind::kBadMemory:
        return false;
      case MemoryNameKind::kFileName:
        break;
    }
    if (fd_ < 0) return false;
    struct stat out{};
    return stat(output, &out) == 0 && out.st_dev == stat_.st_dev && out.st_ino == stat_.st_ino;
  }

 private:
  int fd_ = -1;
  uintptr_t address_ = 0;
  struct stat stat_{};
};

// A G4 TIFF written through the bilevel encoder to a file or a memory name,
// the strip behind room for the header, the header written last.
class G4Output {
 public:
  ~G4Output() {
    BilevelEncodeFree(&enc_);
    if (!memory_) BilevelCloseFile(enc_.fileHandle);
  }
  // False when the name is unusable or the encoder cannot be opened.
  // room: bytes the memory image may take (0: the caller's room is trusted).
  bool Open(const char* name, int64_t width, int64_t rows, int64_t x_dpi, int64_t y_dpi, std::size_t room = 0) {
    enc_ = BilevelEncoder{};
    enc_.fileHandle = -1;
    if (name == nullptr || width < 1 || width > kMaxSide || rows > kMaxSide) return false;
    enc_.mode = kBilevelModeT6;
    enc_.width = static_cast<int32_t>(width);
    enc_.xResolution = static_cast<int32_t>(std::clamp<int64_t>(x_dpi, 0, 65535));
    enc_.yResolution = static_cast<int32_t>(std::clamp<int64_t>(y_dpi, 0, 65535));
    enc_.k = 4;
    // The header writer reads the parameter again: the same value.
    const uintptr_t header = TiffG4HeaderSizeFor(funcQV810GetParam(105));
    enc_.dataOffset = header;
    uintptr_t address = 0;
    switch (ParseMemoryName(name, &address)) {
      case MemoryNameKind::kBadMemory:
        return false;
      case MemoryNameKind::kMemoryName:
        memory_ = true;
        address_ = address;
        enc_.dataOffset = address + header;
        if (room != 0) {
          if (room <= header) return false;
          enc_.memoryCapacity = room - header;
        }
        std::snprintf(enc_.targetName, sizeof enc_.targetName, "%s", kBilevelMemoryTarget);
        break;
      case MemoryNameKind::kFileName:
        // A name the 256-byte field cannot hold whole would name another file.
        if (std::strlen(name) >= sizeof enc_.targetName) return false;
        std::snprintf(enc_.targetName, sizeof enc_.targetName, "%s", name);
        break;
    }
    if (BilevelEncodeOpen(&enc_) != kBilevelEncodeOk) {
      enc_.fileHandle = -1;
      return false;
    }
    return true;
  }
  void Row(const uint8_t* row) { BilevelEncodeRow(&enc_, row); }
  // Ends the strip and writes the header with checksum 0: true when both
  // were written whole.
  bool Finish() {
    const bool closed = BilevelEncodeClose(&enc_) == kBilevelEncodeOk;
    if (memory_) enc_.dataOffset = address_;
    const bool header = funcWriteTIFFHeader(&enc_, 0) == 1;
    return closed && header;
  }
  // Bytes of the whole image written (header and strip).
  std::size_t Size() const { return TiffG4HeaderSizeFor(funcQV810GetParam(105)) + static_cast<std::size_t>(enc_.byteCount); }

 private:
  BilevelEncoder enc_{};
  bool memory_ = false;
  uintptr_t address_ = 0;
};

void LogCompressionStart() {
  if (LogLevel() >= 1) LogMessage("Error: Compression Start");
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

int32_t TiffRescaleImpl(const char* source, const char* output, int32_t x_factor, int32_t y_factor) {
  BilevelDecoder d{};
  BitonalPageSource src;
  if (!src.Open(source, 1, &d)) return 1;
  if (output == nullptr || output[0] == '\0') return 3;
  // Decoding into the image being written would read what is overwritten.
  if (src.IsSameImage(output)) return 1;
  const int64_t xf = std::clamp(x_factor, 128, 32768);
  const int64_t yf = std::clamp(y_factor, 128, 32768);
  const int64_t out_w = (xf * d.width / 2048 + 7) / 8 * 8;
  const int64_t out_h = yf * d.height / 2048;
  G4Output out;
  if (out_w < 8 || out_h < 1 || out_w > kMaxSide || out_h > kMaxSide ||
      !out.Open(output, out_w, out_h, xf * d.sourceXResolution / 2048, yf * d.sourceYResolution / 2048)) {
    LogCompressionStart();
    return 3;
  }
  d.outputWidth = static_cast<uint32_t>(out_w);
  d.outputHeight = static_cast<uint32_t>(out_h);
  d.xScale = static_cast<uint32_t>(xf);
  d.yScale = static_cast<uint32_t>(yf);
  d.originX = d.originY = 0;
  d.flags |= kBilevelFlagStart;
  d.rotation = 0;
  d.options = 0;
  int32_t last = 0;
  uint32_t rows_done = 0;
  while ((last = BilevelDecodeBand(&d)) == kBilevelBandReady) {
    const uint32_t band_rows = std::min(d.bandRows, d.outputHeight - std::min(rows_done, d.outputHeight));
    for (uint32_t y = 0; y < band_rows; ++y) out.Row(d.bandBuffer + static_cast<std::size_t>(y) * d.rowBytes);
    rows_done += band_rows;
  }
  BilevelDecodeFree(&d);
  src.Close();
  const bool whole = DecodedWhole(last, d);
  const bool written = out.Finish();
  if (!whole) return 1;
  return written ? 0 : 4;
}

namespace {

// The black pixels of n bytes.
int64_t CountBlack(const uint8_t* p, std::size_t n) {
  int64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) total += __builtin_popcount(p[i]);
  return total;
}

struct Page {
  uint8_t* rows;
  int32_t width;
  int32_t height;
  int32_t row_bytes;
  bool Black(int32_t y, int32_t x) const { return ::BitonalPixelSet(y, x, rows, width, height, row_bytes) != 0; }
};

struct TraceEnd {
  int32_t x;
  int32_t y;
};

// Follows the dark line's top edge from the centre outwards (dir -1 left,
// +1 right), one to three columns a step, until no candidate is black or
// the trace comes within 16 columns of the edge.
TraceEnd TraceLine(const Page& p, int32_t y, int32_t dir) {
  // (column step, row step), tried in this order.
  static constexpr int32_t kSteps[7][2] = {{1, 0}, {1, -1}, {1, 1}, {2, 0}, {3, 0}, {3, 1}, {3, -1}};
  int32_t x = p.width / 2;
  while (dir < 0 ? x > 16 : x < p.width - 16) {
    bool moved = false;
    for (const auto& s : kSteps) {
      const int32_t nx = x + dir * s[0], ny = y + s[1];
      if (p.Black(ny, nx)) {
        x = nx;
        y = ny;
        moved = true;
        break;
      }
    }
    if (!moved) break;
  }
  return {x, y};
}

// From (x, y), the last black row reached walking vertically (dy -1 up, +1
// down) while the pixel beyond, or the one beside it (x - 1 first, then
// x + 1, moving x there), is black.
int32_t WalkEdge(const Page& p, int32_t x, int32_t y, int32_t dy) {
  while (true) {
    const int32_t ny = y + dy;
    if (p.Black(ny, x)) {
    } else if (p.Black(ny, x - 1)) {
      --x;
    } else if (p.Black(ny, x + 1)) {
      ++x;
    } else {
      return y;
    }
    y = ny;
  }
}

// Inverts rows top to bottom - 1 following the band's slope: the row moves
// by one for each `step` bytes across (down when the right end is lower).
// Rows outside the page are left alone.
void InvertBand(const Page& p, int32_t top, int32_t bottom, int32_t step, int32_t direction) {
  for (int32_t j = top; j < bottom; ++j) {
    for (int32_t i = 0; i < p.row_bytes; ++i) {
      const int64_t y = j + (direction == 0 ? 0 : static_cast<int64_t>(direction) * (i / step));
      if (y < 0 || y >= p.height) continue;
      uint8_t& b = p.rows[static_cast<std::size_t>(y) * p.row_bytes + i];
      b = static_cast<uint8_t>(~b);
    }
  }
}

// Searches rows [top_row, bottom_row) for a band across the whole page and
// inverts it when it is mostly black. True when a band was inverted.
bool FindAndInvertBand(const Page& p, int32_t top_row, int32_t bottom_row) {
  int32_t y = top_row;
  while (y < bottom_row) {
    if (!p.Black(y, p.width / 2)) {
      ++y;
      continue;
    }
    const TraceEnd l = TraceLine(p, y, -1);
    const TraceEnd r = TraceLine(p, y, +1);
    if (static_cast<int64_t>(r.x) - l.x < static_cast<int64_t>(p.width) - 64) {
      ++y;
      continue;
    }
    const int32_t t_l = WalkEdge(p, l.x, l.y, -1);
    const int32_t t_r = WalkEdge(p, r.x, r.y, -1);
    // One past the last black row, so that the inverted rows take the band
    // whole.
    const int32_t b_l = WalkEdge(p, l.x, l.y, +1) + 1;
    const int32_t b_r = WalkEdge(p, r.x, r.y, +1) + 1;
    const int32_t h_l = b_l - t_l, h_r = b_r - t_r;
    if (LogLevel() >= 1)
      LogPrintf("Points (%d,%d)   (%d, %d)   (%d, %d)  (%d, %d) Height %d and %d", l.x, t_l, r.x, t_r, l.x, b_l,
                r.x, b_r, h_l, h_r);
    bool inverted = false;
    if (h_l > 16 && h_r > 16 && std::abs(h_l - h_r) < 6) {
      const int32_t lines = std::max(0, b_l - 2 - t_l);
      int64_t black = 0;
      for (int32_t j = t_l + 1; j <= b_l - 2; ++j)
        if (j >= 0 && j < p.height)
          black += CountBlack(p.rows + static_cast<std::size_t>(j) * p.row_bytes, p.row_bytes);
      if (black > 4LL * lines * p.row_bytes) {
        const int32_t rise = std::abs(t_r - t_l);
        const int32_t step = rise == 0 ? 1 : p.row_bytes / rise;
        // A band whose ends lie more rows apart than a row has bytes cannot
        // be followed: it is left as it is.
        if (step > 0) {
          InvertBand(p, t_l, b_l, step, t_r > t_l ? 1 : (t_r < t_l ? -1 : 0));
          inverted = true;
        }
      }
      if (LogLevel() >= 1)
        LogPrintf("iLines %d, iScanBytes %d, iTotalBitsOn %lld", lines, p.row_bytes, static_cast<long long>(black));
    }
    if (inverted) return true;
    y = std::max(y + 1, b_r + 17);
  }
  return false;
}

}  // namespace

int32_t FixSimpleIQAErrorsImpl(const char* name, int32_t top_limit, int32_t bottom_limit) {
  if (LogLevel() >= 1) LogPrintf("OVXFixSimpleIQAErrors %s", name ? name : "");
  BilevelDecoder d{};
  BitonalPageSource src;
  if (!src.Open(name, 1, &d)) return 1;
  if (d.width < 1 || d.height < 1 || d.width > kMaxSide || d.height > kMaxSide) return 1;
  const int32_t width = static_cast<int32_t>(d.width), height = static_cast<int32_t>(d.height);
  const int32_t row_bytes = (width + 7) / 8;
  const std::size_t size = static_cast<std::size_t>(row_bytes) * height + 4096;
  std::unique_ptr<uint8_t[]> page(new (std::nothrow) uint8_t[size]);
  if (!page) return VEXA_ERR_NO_MEMORY;
  std::memset(page.get(), 0, size);
  const uint32_t x_dpi = d.sourceXResolution, y_dpi = d.sourceYResolution;
  d.outputWidth = static_cast<uint32_t>(row_bytes) * 8;
  d.outputHeight = d.height;
  d.xScale = d.yScale = 2048;
  d.originX = d.originY = 0;
  d.flags |= kBilevelFlagStart;
  d.rotation = 0;
  d.options = 0;
  int32_t last = 0;
  uint32_t rows_done = 0;
  while ((last = BilevelDecodeBand(&d)) == kBilevelBandReady) {
    const uint32_t band_rows = std::min(d.bandRows, d.outputHeight - std::min(rows_done, d.outputHeight));
    std::memcpy(page.get() + static_cast<std::size_t>(rows_done) * row_bytes, d.bandBuffer,
                static_cast<std::size_t>(band_rows) * row_bytes);
    rows_done += band_rows;
  }
  BilevelDecodeFree(&d);
  src.Close();
  if (!DecodedWhole(last, d)) return 1;

  // Limits are tenths of an inch; rows are counted with the horizontal dpi.
  int64_t top_row = static_cast<int64_t>(top_limit) * x_dpi / 10;
  int64_t bottom_row = static_cast<int64_t>(bottom_limit) * x_dpi / 10;
  if (top_row < 0 || top_row > height) top_row = 0;
  if (bottom_row < 0 || bottom_row > height) bottom_row = height;
  const Page p{page.get(), width, height, row_bytes};
  if (!FindAndInvertBand(p, static_cast<int32_t>(top_row), static_cast<int32_t>(bottom_row))) return 0;

  // A memory image is rewritten only within the bytes it held: the page is
  // coded into scratch memory of that size first and copied back whole.
  uintptr_t address = 0;
  const bool memory = ParseMemoryName(name, &address) == MemoryNameKind::kMemoryName;
  std::vector<uint8_t> scratch;
  std::string target = name;
  if (memory) {
    const int32_t held = MemImageSize(name);
    if (held <= 0) return 4;
    scratch.resize(static_cast<std::size_t>(held));
    target = FormatMemoryName(scratch.data());
  }
  G4Output out;
  if (!out.Open(target.c_str(), width, height, x_dpi, y_dpi, scratch.size())) {
    LogCompressionStart();
    return 3;
  }
  MaskRowPadBits(page.get(), width, height);
  for (int32_t y = 0; y < height; ++y) out.Row(page.get() + static_cast<std::size_t>(y) * row_bytes);
  if (!out.Finish()) return 4;
  if (memory) {
    if (out.Size() > scratch.size()) return 4;
    std::memcpy(reinterpret_cast<void*>(address), scratch.data(), out.Size());
  }
  return 0;
}

}  // namespace vexa

VEXA_API int32_t BitonalPixelSet(int32_t row, int32_t column, const uint8_t* rows, int32_t width, int32_t height,
                                 int32_t row_bytes) {
  if (rows == nullptr || row < 0 || row >= height || column < 0 || column >= width || row_bytes < 0) return 0;
  const uint8_t b = rows[static_cast<std::size_t>(row) * static_cast<std::size_t>(row_bytes) + column / 8];
  return (b >> (7 - column % 8)) & 1;
}

VEXA_API int32_t TiffRescale(const char* source, const char* output, int32_t x_factor, int32_t y_factor) {
  return vexa::TiffRescaleImpl(source, output, x_factor, y_factor);
}

VEXA_API int32_t OVXFixSimpleIQAErrors(const char* name, int32_t top_limit, int32_t bottom_limit) {
  return vexa::FixSimpleIQAErrorsImpl(name, top_limit, bottom_limit);
}
