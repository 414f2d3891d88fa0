// The JPEG glue. Kept in C style around setjmp/longjmp: every function that
// sets a recovery point holds only trivially destructible objects, marks the
// locals it changes after setjmp volatile, and frees the codec object on the
// path back from the error exit. The error exits never throw.
#include "image/bitmap/jpeg.h"

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "core/log.h"
#include "image/bitmap/jpeg_rows.h"

namespace vexa {
namespace {

struct JpegErrorManager {
  jpeg_error_mgr pub;
  jmp_buf recovery;
  int32_t error;  // -232 once the exit was taken
};

// The error exit of encoding: logs whatever the log level, then jumps back.
[[noreturn]] void OVX_Error_Exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  LogMessage("OVX_Error_Exit in JPEG9 library");
  err->error = -232;
  std::longjmp(err->recovery, 1);
}

// The error exit of decoding and probing: silent.
[[noreturn]] void JpegDecodeErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  err->error = -232;
  std::longjmp(err->recovery, 1);
}

// Warnings: the memory source only warns when the data ends early (and then
// decodes a gray remainder), and the entropy decoder only warns when it hits
// a marker inside a scan; both mean the image is damaged, so they take the
// error exit. Other warnings are counted and otherwise ignored.
void EmitMessage(j_common_ptr cinfo, int msg_level) {
  if (msg_level >= 0) return;  // trace messages
  int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) cinfo->err->error_exit(cinfo);
  cinfo->err->num_warnings++;
}

void OutputMessage(j_common_ptr) {}

jpeg_error_mgr* InstallErrorManager(JpegErrorManager* err, void (*exit)(j_common_ptr)) {
  jpeg_std_error(&err->pub);
  err->pub.error_exit = exit;
  err->pub.emit_message = EmitMessage;
  err->pub.output_message = OutputMessage;
  err->error = 0;
  return &err->pub;
}

// A destination of fixed room: a JPEG that does not fit takes the error
// exit instead of growing the buffer. Serves a work buffer and caller memory
// alike. The library calls init_destination at the start of compression,
// empty_output_buffer when the room is used up, term_destination at the end.
void InitDestination(j_compress_ptr) {}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  cinfo->err->msg_code = JERR_BUFFER_SIZE;
  cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
  return FALSE;
}

void TermDestination(j_compress_ptr) {}

void SetFixedRoomDestination(j_compress_ptr cinfo, jpeg_destination_mgr* dest, uint8_t* buffer, size_t room) {
  dest->next_output_byte = buffer;
  dest->free_in_buffer = room;
  dest->init_destination = InitDestination;
  dest->empty_output_buffer = EmptyOutputBuffer;
  dest->term_destination = TermDestination;
  cinfo->dest = dest;
}

}  // namespace

int32_t JpegReadInfo(const uint8_t* data, size_t size, int32_t* width, int32_t* height, int32_t* bits,
                     int32_t* needed, int32_t* resolution) {
  if (!data || size == 0 || size > ULONG_MAX) return -232;
  jpeg_decompress_struct cinfo;
  JpegErrorManager jerr;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = InstallErrorManager(&jerr, JpegDecodeErrorExit);
  if (setjmp(jerr.recovery)) {
    jpeg_destroy_decompress(&cinfo);
    return -232;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  int64_t b = int64_t{cinfo.num_components} * cinfo.data_precision;
  if (width) *width = static_cast<int32_t>(cinfo.image_width);
  if (height) *height = static_cast<int32_t>(cinfo.image_height);
  if (bits) *bits = static_cast<int32_t>(b);
  if (needed) {
    int64_t n = b * cinfo.image_width * cinfo.image_height / 8;
    *needed = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
  }
  if (resolution) *resolution = static_cast<int16_t>(cinfo.X_density);
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

int32_t JpegDecompressMemory(const uint8_t* data, size_t size, ImageRecord* destination, int32_t* needed,
                             size_t room) {
  if (!data || !destination || !needed || size == 0 || size > ULONG_MAX) return -232;
  jpeg_decompress_struct cinfo;
  JpegErrorManager jerr;
  JpegRecordLink link;
  std::memset(&cinfo, 0, sizeof cinfo);
  link.record = reinterpret_cast<uint8_t*>(destination);
  link.position = 8;
  link.size = *needed;
  cinfo.err = InstallErrorManager(&jerr, JpegDecodeErrorExit);
  if (setjmp(jerr.recovery)) {
    jpeg_destroy_decompress(&cinfo);
    return -232;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);

  // The record holds 16-bit sizes; it must also fit the room before the
  // library allocates anything for the image.
  if (cinfo.image_width > 32767 || cinfo.image_height > 32767) {
    jpeg_destroy_decompress(&cinfo);
    return -232;
  }
  uint64_t components = cinfo.out_color_space == JCS_GRAYSCALE ? 1 : 3;
  uint64_t bytes = 8 + components * cinfo.image_width * cinfo.image_height;
  if (bytes > room) {
    *needed = static_cast<int32_t>(bytes);
    jpeg_destroy_decompress(&cinfo);
    return -624;
  }

  RecordDestination* module = jinit_write_record(&cinfo, &link);
  jpeg_start_decompress(&cinfo);
  module->start_output(&cinfo, module);
  while (cinfo.output_scanline < cinfo.output_height) {
    JDIMENSION rows = jpeg_read_scanlines(&cinfo, module->buffer, module->buffer_height);
    module->put_pixel_rows(&cinfo, module, rows);
  }
  module->finish_output(&cinfo, module);
  jpeg_finish_decompress(&cinfo);

  destination->width = static_cast<int16_t>(cinfo.output_width);
  destination->height = static_cast<int16_t>(cinfo.output_height);
  destination->bits = static_cast<int16_t>(cinfo.output_components * 8);
  if (cinfo.density_unit == 1) destination->resolution = static_cast<int16_t>(cinfo.X_density);
  *needed = static_cast<int32_t>(8 + uint64_t{cinfo.output_width} * cinfo.output_height *
                                         static_cast<uint64_t>(cinfo.output_components));
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

int32_t DecompressJpegImage(const uint8_t* data, size_t size, ImageRecord* destination, int32_t* needed,
                            size_t room) {
  return JpegDecompressMemory(data, size, destination, needed, room);
}

int32_t JpegCompressMemory(const ImageRecord* record, uint8_t* destination, int32_t* size, int32_t quality) {
  if (!record || !destination || !size || *size <= 0) return -232;
  // The encoder takes 8- and 24-bit records only; any other depth would
  // make it read rows the record does not hold.
  if (record->bits != 8 && record->bits != 24) return -232;
  jpeg_compress_struct cinfo;
  JpegErrorManager jerr;
  JpegRecordLink link;
  jpeg_destination_mgr dest;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = InstallErrorManager(&jerr, OVX_Error_Exit);
  if (setjmp(jerr.recovery)) {
    jpeg_destroy_compress(&cinfo);
    return -232;
  }
  jpeg_create_compress(&cinfo);

  const int components = record->bits == 8 ? 1 : 3;
  cinfo.image_width = static_cast<JDIMENSION>(record->width < 0 ? 0 : record->width);
  cinfo.image_height = static_cast<JDIMENSION>(record->height < 0 ? 0 : record->height);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  cinfo.data_precision = 8;
  link.record = const_cast<uint8_t*>(ImageRecordRowsConst(record));
  link.position = 0;
  link.size = static_cast<int32_t>(int64_t{cinfo.image_width} * cinfo.image_height * components);

  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.dct_method = JDCT_IFAST;
  // The defaults reset the density; set it again.
  cinfo.density_unit = 1;
  cinfo.X_density = static_cast<UINT16>(record->resolution);
  cinfo.Y_density = static_cast<UINT16>(record->resolution);

  RecordSource* module = jinit_read_record(&cinfo, &link);
  module->start_input(&cinfo, module);
  jpeg_default_colorspace(&cinfo);

  SetFixedRoomDestination(&cinfo, &dest, destination, static_cast<size_t>(*size));
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JDIMENSION rows = module->get_pixel_rows(&cinfo, module);
    jpeg_write_scanlines(&cinfo, module->buffer, rows);
  }
  module->finish_input(&cinfo, module);
  jpeg_finish_compress(&cinfo);
  *size = static_cast<int32_t>(static_cast<size_t>(*size) - dest.free_in_buffer);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

int32_t CompressJpegImage(const ImageRecord* record, uint8_t* destination, int32_t* size, int32_t quality) {
  return JpegCompressMemory(record, destination, size, quality);
}

}  // namespace vexa
