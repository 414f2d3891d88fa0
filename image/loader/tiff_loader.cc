#include "image/loader/tiff_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/log.h"
#include "image/bitmap/bmp.h"
#include "image/codec/bilevel_decoder.h"
#include "image/codec/bilevel_view.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_reader.h"
#include "image/tiff/tiff_tags.h"
#include "image/tiff/tiff_writer.h"
#include "vexa/status.h"

namespace vexa {
namespace {

// Records hold their sizes in signed 16-bit fields.
constexpr uint32_t kMaxRecordSide = 32767;

// Room beyond a file's length when it is read whole for the BMP and JPEG
// readers.
constexpr std::size_t kFileSlack = 32000;

struct FileCloser {
  int fd = -1;
  ~FileCloser() { Close(); }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// Loads a BMP or JPEG held whole in memory (length bytes): probes it for
// width, height, bits, the record size it needs and its resolution (-104
// when it is neither); refuses with -624, writing nothing, a record that
// needs more than size bytes; writes the record header (bits 8 or 24),
// repairs the resolution by the colour rule, and decodes, which may store
// the image's own resolution (a BMP always, a JPEG in dots per inch).
int32_t LoadBmpOrJpeg(const uint8_t* data, std::size_t length, ImageRecord* record, int32_t size) {
  int32_t width = 0, height = 0, bits = 0, needed = 0, resolution = 0;
  if (GetMemImageInfo(data, length, &width, &height, &bits, &needed, &resolution) != 0)
    return VEXA_ERR_UNSUPPORTED_IMAGE;
  if (width <= 0 || height <= 0 || bits <= 0) return VEXA_ERR_UNSUPPORTED_IMAGE;
  // The probe's count for a BMP is the whole 24-bit record; for a JPEG it is
  // the pixels alone, so the 8-byte record header is added here. Counted in
  // 64 bits: the probe's 32-bit count can wrap for large images.
  const bool bmp = length >= 2 && data[0] == 'B' && data[1] == 'M';
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const uint64_t record_bytes = bmp ? pixels * 3 + 8 : static_cast<uint64_t>(bits) * pixels / 8 + 8;
  if (size < 0 || record_bytes > static_cast<uint64_t>(size)) return VEXA_ERR_BUFFER_TOO_SMALL;

  LogMessage("Color/Gray Decompression2");
  record->width = static_cast<int16_t>(width);
  record->height = static_cast<int16_t>(height);
  if (bits == 8) {
    record->bits = 8;
    LogMessage("Color/Gray Decompression8");
  } else {
    record->bits = 24;
    LogMessage("Color/Gray Decompression4");
  }
  record->resolution = static_cast<int16_t>(std::clamp<int32_t>(resolution, 0, kMaxRecordSide));
  RepairResolution(record, true);
  LogMessage("Color/Gray Decompression10");

  // The decoder is also told the room, so it never writes past the buffer.
  const int32_t result = DecompressColorImage(data, length, record, &needed, static_cast<std::size_t>(size));
  // The load's bilevel decoder took no TIFF page, so its mode is still 0.
  if (LogLevel() >= 1) LogPrintf("DecompressColorImage ret %d, CompressionMode %d", static_cast<int>(result), 0);
  return result;
}

// How far a BMP or JPEG held in memory is read. A BMP states its own length
// (the file size, bytes 2 to 5): it is read no further than that, whatever
// room the caller gives the record, which for a BMP whose rows are longer
// than the record's (24 bits, rows padded) is less than the BMP itself.
// Every read of the BMP reader stays inside that length. A JPEG carries no
// length up front: it is taken with the buffer size as its limit.
std::size_t MemoryImageLength(const TiffSource& source, int32_t size) {
  uint8_t head[6] = {};
  const std::size_t got = source.Read(0, head, sizeof head);
  std::size_t length = size > 0 ? static_cast<std::size_t>(size) : 0;
  if (got >= 2 && head[0] == 'B' && head[1] == 'M')
    length = got < sizeof head ? got : TiffGetLong(head + 2, kTiffLittleEndian);
  return std::min(length, source.size);
}

// ReadImageHeader's recognition of a BMP or JPEG: 0 when the open file (or
// the memory at the decoder's source, fd -1) holds one, with its width,
// height and format code (1024 to 1029) set in the decoder.
int32_t IdentifyBmpOrJpeg(int32_t fd, BilevelDecoder* decoder) { return IdentifyImage(fd, decoder); }

// Decodes the page described by decoder 1:1 into record's rows (row_bytes a
// row, height rows, already zeroed). 0, or -232 for a failed decode.
int32_t DecodePage(BilevelDecoder* decoder, uint8_t* rows, std::size_t row_bytes, uint32_t height) {
  int32_t result = 0;
  while ((result = BilevelDecodeBand(decoder)) == kBilevelBandReady) {
    BilevelBand band{};
    BilevelBandPlacement(decoder, &band);
    if (band.y < 0 || band.rows <= 0) continue;
    const uint32_t y = static_cast<uint32_t>(band.y);
    if (y >= height) continue;
    // The last band may be rounded up beyond the page: copy what lies on it.
    const uint32_t n = std::min({static_cast<uint32_t>(band.rows), height - y, decoder->rowsPerBand});
    std::memcpy(rows + y * row_bytes, decoder->bandBuffer, n * row_bytes);
  }
  BilevelDecodeFree(decoder);
  if (result != kBilevelBandsDone) return VEXA_ERR_COMPRESSION;
  // An error in the last 16 rows leaves those rows white and counts as good.
  if (decoder->errorCode != 0 && static_cast<int64_t>(decoder->errorRow) + 16 < static_cast<int64_t>(height))
    return VEXA_ERR_COMPRESSION;
  return 0;
}

// Loads a TIFF page that ParseTiffPage accepted as a 1-bit record.
int32_t LoadBilevelPage(const TiffSource& source, const TiffPageInfo& info, FileCloser* file, ImageRecord* record,
                        int32_t size) {
  const std::size_t row_bytes = (static_cast<std::size_t>(info.width) + 7) / 8;
  const uint64_t out_width = 8 * static_cast<uint64_t>(row_bytes);
  if (out_width > kMaxRecordSide || info.height > kMaxRecordSide) return VEXA_ERR_UNSUPPORTED_IMAGE;
  const uint64_t pixels = static_cast<uint64_t>(row_bytes) * info.height;
  if (size < 0 || pixels + 32 > static_cast<uint64_t>(size)) return VEXA_ERR_BUFFER_TOO_SMALL;
  std::memset(record, 0, pixels + 8);

  BilevelDecoder decoder{};
  decoder.fileHandle = file->fd;
  decoder.source = source.is_memory() ? reinterpret_cast<uintptr_t>(source.data) : 0;
  ApplyTiffPage(source, info, &decoder);
  decoder.outputWidth = static_cast<uint32_t>(out_width);
  decoder.outputHeight = info.height;
  decoder.xScale = 2048;
  decoder.yScale = 2048;
  decoder.originX = 0;
  decoder.originY = 0;
  decoder.rotation = 0;  // every page loads as stored, whatever its Orientation
  decoder.flags |= kBilevelFlagStart;
  if (LogLevel() >= 3) LogPrintf("B/W Decompression %d by %d", static_cast<int>(info.width), static_cast<int>(info.height));
  const int32_t decoded = DecodePage(&decoder, ImageRecordRows(record), row_bytes, info.height);
  file->Close();
  if (decoded != 0) return decoded;
  record->width = static_cast<int16_t>(out_width);
  record->height = static_cast<int16_t>(info.height);
  record->bits = 1;
  // The record's field is 16-bit signed: an absurd resolution is held at its
  // largest value rather than turned negative.
  record->resolution = static_cast<int16_t>(std::min<uint32_t>(info.x_dpi, kMaxRecordSide));
  RepairResolution(record, false);
  if (LogLevel() >= 3) LogMessage("Done B/W");
  return 0;
}

int32_t LoadFrom(const TiffSource& source, FileCloser* file, int32_t page, ImageRecord* record, int32_t size) {
  if (record == nullptr) return VEXA_ERR_BUFFER_TOO_SMALL;
  if (LogLevel() >= 3) LogMessage("ReadTiffHeader");
  TiffPageInfo info;
  if (ParseTiffPage(source, page, &info)) return LoadBilevelPage(source, info, file, record, size);

  if (LogLevel() >= 2) LogMessage("Color/Gray Decompression1");
  if (source.is_memory()) return LoadBmpOrJpeg(source.data, MemoryImageLength(source, size), record, size);
  struct stat st{};
  if (fstat(file->fd, &st) != 0 || st.st_size < 0) return VEXA_ERR_UNSUPPORTED_IMAGE;
  const std::size_t length = static_cast<std::size_t>(st.st_size);
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[length + kFileSlack]);
  if (!bytes) {
    LogMessage("OVXLoad Memory Error");
    return VEXA_ERR_MEMORY_ALLOCATION;
  }
  const std::size_t got = source.Read(0, bytes.get(), length);
  std::memset(bytes.get() + got, 0, length + kFileSlack - got);
  file->Close();
  return LoadBmpOrJpeg(bytes.get(), got, record, size);
}

}  // namespace

void RepairResolution(ImageRecord* record, bool colour) {
  const int w = record->width, h = record->height;
  if (record->resolution <= 100 && w >= 1100 && w <= 1880 && h >= 300 && h <= 880) record->resolution = 200;
  if (record->resolution <= (colour ? 200 : 100) && w >= 1700 && w <= 2800 && h >= 750 && h <= 1300)
    record->resolution = 300;
}

int32_t ReadImageHeader(int32_t /*ignored*/, const char* name, BilevelDecoder* decoder, int32_t page) {
  uintptr_t address = 0;
  FileCloser file;
  switch (ParseMemoryName(name, &address)) {
    case MemoryNameKind::kBadMemory: return 1;
    case MemoryNameKind::kMemoryName:
      decoder->fileHandle = -1;
      decoder->source = address;
      break;
    case MemoryNameKind::kFileName:
      if (name == nullptr) return 1;
      file.fd = open(name, O_RDONLY | O_CLOEXEC);
      if (file.fd < 0) return 1;
      decoder->fileHandle = file.fd;
      decoder->source = 0;
      break;
  }
  decoder->options = kBilevelOptionOrRows | kBilevelOptionKeepThin;
  const bool ok = ReadTiffHeader(decoder->fileHandle, decoder, page) == 0 ||
                  (page == 1 && IdentifyBmpOrJpeg(decoder->fileHandle, decoder) == 0);
  file.Close();
  if (!ok) return 1;
  BilevelFitImage(decoder);
  return 0;
}

int32_t LoadImageFromMemory(const uint8_t* data, std::size_t data_size, int32_t page, ImageRecord* record,
                            int32_t size) {
  if (data == nullptr) return VEXA_ERR_BAD_FILE_NAME;
  FileCloser none;
  return LoadFrom(TiffSource::Memory(data, data_size), &none, page, record, size);
}

int32_t VerifyImageCrc(const char* name, int32_t page) {
  char software[256] = {};
  if (TiffReadTag(name, 1, 305, software, sizeof software) != 0) return VEXA_ERR_NOT_TIFF;
  int at = 0;
  while (at < 200 && software[at] != '[') ++at;
  uint32_t stored = 0;
  for (int i = 1; i <= 4; ++i) {
    const char c = software[at + i];
    stored *= 16;
    if (c >= '0' && c <= '9') stored += static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') stored += static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') stored += static_cast<uint32_t>(c - 'A' + 10);
  }
  constexpr int32_t kWorkSize = 3600000;
  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[kWorkSize]);
  if (!work) return VEXA_ERR_NO_MEMORY;
  auto* record = reinterpret_cast<ImageRecord*>(work.get());
  const int32_t loaded = OVXLoadImage(name, page, record, kWorkSize);
  if (loaded != 0) return loaded;
  return BitonalImageCrc(record) == static_cast<int32_t>(stored) ? 1 : 0;
}

}  // namespace vexa

int32_t OVXLoadImage(const char* name, int32_t page, ImageRecord* record, int32_t size) {
  using namespace vexa;
  if (LogLevel() >= 1) LogPrintf("OVXLoadImage(%s, %d, %d)", name ? name : "", page, size);
  uintptr_t address = 0;
  FileCloser file;
  TiffSource source;
  switch (ParseMemoryName(name, &address)) {
    case MemoryNameKind::kBadMemory: return VEXA_ERR_BAD_FILE_NAME;
    case MemoryNameKind::kMemoryName: source = TiffSource::Unbounded(reinterpret_cast<const uint8_t*>(address)); break;
    case MemoryNameKind::kFileName:
      if (name == nullptr) return VEXA_ERR_BAD_FILE_NAME;
      file.fd = open(name, O_RDONLY | O_CLOEXEC);
      if (file.fd < 0) return VEXA_ERR_BAD_FILE_NAME;
      source = TiffSource::File(file.fd);
      break;
  }
  return LoadFrom(source, &file, page, record, size);
}
