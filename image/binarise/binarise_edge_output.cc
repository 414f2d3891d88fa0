/*
 * Delivers a finished 1-bit bitmap either into a caller's image record or, through the bilevel
 * encoder, as a T.6 strip with a TIFF header. Open settles the route: a record is merely
 * remembered, while a name is turned into an encoder setup. Finish takes the same branch by
 * testing output_, so it relies on an Open that returned 0. Close is shared by Finish and the
 * destructor.
 */
#include "image/binarise/binarise_edge_output.h"

#include <cstdio>
#include <cstring>

#include "core/params.h"
#include "image/codec/bilevel_encoder.h"
#include "image/memory_name.h"
#include "image/tiff/tiff_writer.h"
#include "vexa/status.h"

namespace vexa {

BitonalTarget::BitonalTarget() = default;
BitonalTarget::~BitonalTarget() { Close(); }

// The handle is read from the encoder itself, so the file is closed before reset() destroys it. A
// second call finds encoder_ empty and returns.
void BitonalTarget::Close() {
  if (!encoder_) return;
  BilevelEncodeFree(encoder_.get());
  if (!memory_) BilevelCloseFile(encoder_->fileHandle);
  encoder_.reset();
}

int32_t BitonalTarget::Open(ImageRecord* output, const char* name, int32_t width, int32_t dpi) {
  output_ = output;
  if (output != nullptr) return 0;
  if (name == nullptr || name[0] == '\0') return VEXA_ERR_FILE_OPEN;
  auto enc = std::make_unique<BilevelEncoder>();  // zeroed
  enc->mode = kBilevelModeT6;
  enc->width = width;
  enc->xResolution = enc->yResolution = dpi;
  enc->bitReversal = 0;
  enc->k = 4;
  enc->minRowBits = 0;
  enc->fileHandle = -1;
  // The header writer reads the parameter again: the same value.
  const uintptr_t header = TiffG4HeaderSizeFor(funcQV810GetParam(105));
  enc->dataOffset = header;
  uintptr_t address = 0;
  switch (ParseMemoryName(name, &address)) {
    case MemoryNameKind::kMemoryName:
      memory_ = true;
      address_ = address;
      enc->dataOffset = address + header;
      std::snprintf(enc->targetName, sizeof enc->targetName, "%s", kBilevelMemoryTarget);
      break;
    case MemoryNameKind::kBadMemory:
      return VEXA_ERR_FILE_OPEN;
    case MemoryNameKind::kFileName:
      // A name the encoder's 256-byte field cannot hold whole would name
      // another file.
      if (std::strlen(name) >= sizeof enc->targetName) return VEXA_ERR_FILE_OPEN;
      std::snprintf(enc->targetName, sizeof enc->targetName, "%s", name);
      break;
  }
  // Only an opened encoder reaches the member; after a failure the local one is dropped and Close
  // has nothing to do.
  if (BilevelEncodeOpen(enc.get()) != kBilevelEncodeOk) return VEXA_ERR_FILE_OPEN;
  encoder_ = std::move(enc);
  return 0;
}

int32_t BitonalTarget::Finish(uint8_t* bitmap, int32_t width, int32_t height, int32_t dpi) {
  const size_t row_bytes = static_cast<size_t>(width + 7) / 8;
  if (output_ != nullptr) {
    output_->width = static_cast<int16_t>(width);
    output_->height = static_cast<int16_t>(height);
    output_->bits = 1;
    output_->resolution = static_cast<int16_t>(dpi);
    std::memcpy(ImageRecordRows(output_), bitmap, row_bytes * static_cast<size_t>(height));
    return 0;
  }
  BilevelEncoder* enc = encoder_.get();
  for (int32_t y = 0; y < height; ++y) BilevelEncodeRow(enc, bitmap + row_bytes * static_cast<size_t>(y));
  const int32_t closed = BilevelEncodeClose(enc);
  // Pad bits are cleared before the checksum, so stray bits behind the last column cannot change
  // it.
  MaskRowPadBits(bitmap, width, height);
  const uint16_t crc = ImageCrc16(bitmap, row_bytes * static_cast<size_t>(height), 0);
  // The strip was placed at address + header; the header itself goes to the start of the image.
  if (memory_) enc->dataOffset = address_;
  int32_t result = funcWriteTIFFHeader(enc, crc);
  if (closed != kBilevelEncodeOk) result = VEXA_ERR_DISK_WRITE;
  Close();
  return result;
}

}  // namespace vexa
