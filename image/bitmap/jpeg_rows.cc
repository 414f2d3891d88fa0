// C-style code: these functions run between the glue's recovery point and a
// possible long jump from the error exit, so they hold no object with a
// destructor.
#include "image/bitmap/jpeg_rows.h"

#include <cstring>

namespace vexa {
namespace {

// The exits the glue installs jump away and do not return, so callers go on as if the tested
// condition held.
void RaiseError(j_common_ptr cinfo, int code) {
  cinfo->err->msg_code = code;
  cinfo->err->error_exit(cinfo);
}

void StartInput(j_compress_ptr cinfo, RecordSource* source) {
  int bits = cinfo->input_components * cinfo->data_precision;
  // The glue turns negative record sizes into 0, so they end here too. The cast also catches sizes
  // beyond the int range.
  if (static_cast<int>(cinfo->image_width) <= 0 || static_cast<int>(cinfo->image_height) <= 0)
    RaiseError(reinterpret_cast<j_common_ptr>(cinfo), kJpegBadRecordSize);
  JDIMENSION width = cinfo->image_width;
  source->row_bytes = bits == 24 ? 3 * width : bits == 32 ? 4 * width : width;
  // Only row pointers are allocated; the pixels stay in the record. The image pool belongs to the
  // codec object and is released with it.
  source->buffer = static_cast<JSAMPARRAY>((*cinfo->mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kRecordSourceRows * sizeof(JSAMPROW)));
  source->buffer_height = kRecordSourceRows;
  cinfo->data_precision = 8;
  source->width = width;
  source->height = cinfo->image_height;
  source->next_row = 0;
}

// Aims the row pointers at the next rows of the record. The library only
// reads the rows it is given.
JDIMENSION GetPixelRows(j_compress_ptr cinfo, RecordSource* source) {
  // The last batch may be shorter than kRecordSourceRows, and 0 means the record is used up.
  JDIMENSION left = source->height - source->next_row;
  JDIMENSION rows = left < kRecordSourceRows ? left : kRecordSourceRows;
  if (rows == 0) return 0;
  if (source->next_row == 0 && cinfo->progress) cinfo->progress->completed_passes++;
  uint8_t* first = source->link->record + source->link->position;
  for (JDIMENSION i = 0; i < rows; ++i)
    source->buffer[i] = first + static_cast<size_t>(source->next_row + i) * source->row_bytes;
  // Counts the rows as consumed once they are handed out, so the caller must write the whole batch
  // before asking again.
  source->next_row += rows;
  return rows;
}

void FinishInput(j_compress_ptr, RecordSource*) {}

void StartOutput(j_decompress_ptr, RecordDestination*) {}

// The buffer holds a single row, so one call stores one row and the row count is not needed. The
// check keeps next_row inside the image array.
void PutPixelRows(j_decompress_ptr cinfo, RecordDestination* destination, JDIMENSION) {
  if (destination->next_row < cinfo->output_height)
    std::memcpy(destination->image[destination->next_row++], destination->buffer[0], destination->row_bytes);
}

// Decoded rows are gathered in the pool and reach the record only here, so an error in the middle
// of the scan leaves the caller's record untouched. Rows are packed without padding after the 8
// header bytes: an 80 x 40 gray image gives a size of 3208.
void FinishOutput(j_decompress_ptr cinfo, RecordDestination* destination) {
  JpegRecordLink* link = destination->link;
  link->size = static_cast<int32_t>(destination->row_bytes * cinfo->output_height + 8);
  uint8_t* out = link->record + link->position;
  for (JDIMENSION y = 0; y < cinfo->output_height; ++y)
    std::memcpy(out + static_cast<size_t>(y) * destination->row_bytes, destination->image[y],
                destination->row_bytes);
}

}  // namespace

// Call start_input before get_pixel_rows: until then the row pointers are null and the height is
// 0.
RecordSource* jinit_read_record(j_compress_ptr cinfo, JpegRecordLink* link) {
  auto* source = static_cast<RecordSource*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, sizeof(RecordSource)));
  // Pool memory is not cleared by the library.
  std::memset(source, 0, sizeof *source);
  source->start_input = StartInput;
  source->get_pixel_rows = GetPixelRows;
  source->finish_input = FinishInput;
  source->link = link;
  return source;
}

// Call it after jpeg_read_header, which sets the output colour space, and before
// jpeg_start_decompress.
RecordDestination* jinit_write_record(j_decompress_ptr cinfo, JpegRecordLink* link) {
  if (cinfo->out_color_space != JCS_GRAYSCALE && cinfo->out_color_space != JCS_RGB)
    RaiseError(reinterpret_cast<j_common_ptr>(cinfo), kJpegBadColourSpace);
  auto* destination = static_cast<RecordDestination*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, sizeof(RecordDestination)));
  std::memset(destination, 0, sizeof *destination);
  destination->start_output = StartOutput;
  destination->put_pixel_rows = PutPixelRows;
  destination->finish_output = FinishOutput;
  destination->link = link;
  // The output size is otherwise not set until decompression starts, and the allocations below
  // depend on it.
  jpeg_calc_output_dimensions(cinfo);
  destination->row_bytes = cinfo->output_width * static_cast<JDIMENSION>(cinfo->output_components);
  // Room for the whole decoded image, held until finish_output copies it; the buffer below takes
  // one scanline at a time.
  destination->image = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                   destination->row_bytes, cinfo->output_height);
  destination->buffer = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                    destination->row_bytes, 1);
  destination->buffer_height = 1;
  return destination;
}

}  // namespace vexa
