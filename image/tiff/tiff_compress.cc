// The G4 TIFF writers over the bilevel encoder.
#include <unistd.h>

#include <cstring>

#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "image/codec/bilevel_encoder.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_writer.h"
#include "vexa/status.h"

namespace vexa {
namespace {

// Parameter 105 ("TIFF Micr Tag"): 1 drops the code-line entry, 2 writes the
// 138-byte header.
int32_t MicrTagMode() { return funcQV810GetParam(105); }

bool WriteAll(int fd, const uint8_t* bytes, std::size_t n) {
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = write(fd, bytes + done, n - done);
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

// The record checks both encoders share: a 1-bit record with rows.
int32_t CheckRecord(const ImageRecord* record) {
  if (record == nullptr || record->width <= 0 || record->height < 0) return VEXA_ERR_BAD_VALUE;
  if (record->bits != 1) return VEXA_ERR_BAD_DEPTH;
  return 0;
}

void EncodeRows(BilevelEncoder* encoder, const ImageRecord* record) {
  const uint8_t* rows = ImageRecordRowsConst(record);
  const std::size_t row_bytes = (static_cast<std::size_t>(record->width) + 7) / 8;
  for (int32_t y = 0; y < record->height; ++y) BilevelEncodeRow(encoder, rows + y * row_bytes);
}

void FillEncoder(BilevelEncoder* encoder, const ImageRecord* record, std::size_t header) {
  *encoder = BilevelEncoder{};
  encoder->mode = kBilevelModeT6;
  encoder->width = record->width;
  encoder->xResolution = record->resolution;
  encoder->yResolution = record->resolution;
  encoder->dataOffset = header;
  encoder->k = 4;
  encoder->bitReversal = 0;
  encoder->minRowBits = 0;
}

}  // namespace

int32_t funcWriteTIFFHeader(BilevelEncoder* encoder, uint16_t checksum) {
  TiffG4HeaderFields fields;
  fields.micr_tag_mode = MicrTagMode();
  fields.mode = encoder->mode;
  fields.width = encoder->width;
  fields.rows = encoder->rowCount;
  fields.byte_count = static_cast<uint32_t>(encoder->byteCount);
  fields.x_dpi = encoder->xResolution;
  fields.y_dpi = encoder->yResolution;
  fields.checksum = checksum;
  fields.serial = ApiSerialNumberText();
  uint8_t header[kTiffG4HeaderSize];
  const std::size_t n = BuildTiffG4Header(fields, header);
  if (std::strncmp(encoder->targetName, kBilevelMemoryTarget, sizeof encoder->targetName) != 0) {
    if (!WriteAll(encoder->fileHandle, header, n)) {
      if (LogLevel() >= 1) LogMessage("Disk Write Error in funcWriteTIFFHeader");
      return VEXA_ERR_DISK_WRITE;
    }
  } else {
    std::memcpy(reinterpret_cast<void*>(encoder->dataOffset), header, n);
  }
  return 1;
}

int32_t funcCompressImageBitonal(int32_t fd, int32_t /*unused*/, ImageRecord* record) {
  if (LogLevel() >= 1) LogMessage("funcCompressImageBitonal");
  if (const int32_t bad = CheckRecord(record)) return bad;
  // The encoder takes handle -1 for memory output: never let a bad handle
  // turn into a write at the header-size address.
  if (fd < 0) return VEXA_ERR_DISK_WRITE;
  BitonalImageCrc(record);  // clears the pad bits before encoding

  BilevelEncoder encoder;
  FillEncoder(&encoder, record, TiffG4HeaderSizeFor(MicrTagMode()));
  encoder.fileHandle = fd;
  // The open error is a small positive number of the codec, which callers
  // would read as success: report it as a status.
  switch (BilevelEncodeOpenFd(&encoder)) {
    case kBilevelEncodeOk: break;
    case kBilevelNoListMemory:
    case kBilevelNoBufferMemory: return VEXA_ERR_NO_MEMORY;
    default: return VEXA_ERR_DISK_WRITE;
  }
  EncodeRows(&encoder, record);
  if (BilevelEncodeClose(&encoder) != kBilevelEncodeOk) {
    if (LogLevel() >= 1) LogMessage("Disk Write Error in funcCompressImageBitonal");
    return VEXA_ERR_DISK_WRITE;
  }
  return funcWriteTIFFHeader(&encoder, static_cast<uint16_t>(BitonalImageCrc(record)));
}

int32_t CompressBitonalToMemory(const char* name, ImageRecord* record) {
  uintptr_t address = 0;
  if (ParseMemoryName(name, &address) != MemoryNameKind::kMemoryName) return VEXA_ERR_BAD_VALUE;
  if (const int32_t bad = CheckRecord(record)) return bad;

  BilevelEncoder encoder;
  FillEncoder(&encoder, record, 0);
  std::memcpy(encoder.targetName, kBilevelMemoryTarget, sizeof kBilevelMemoryTarget);
  encoder.dataOffset = address + TiffG4HeaderSizeFor(MicrTagMode());
  if (BilevelEncodeOpen(&encoder) != kBilevelEncodeOk) return VEXA_ERR_FILE_OPEN;
  EncodeRows(&encoder, record);
  if (BilevelEncodeClose(&encoder) != kBilevelEncodeOk) return VEXA_ERR_DISK_WRITE;
  encoder.dataOffset = address;
  return funcWriteTIFFHeader(&encoder, 0);
}

}  // namespace vexa
