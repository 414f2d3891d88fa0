// The system's two row modules between libjpeg and an ImageRecord.
//
// jinit_read_record is the input module of compression: the glue calls its
// start step once before compression starts, its row step until every
// scanline is written (each call gives up to kRecordSourceRows rows in
// buffer), and its finish step after the last. The rows are served straight
// from the record: buffer's row pointers are aimed at the record's rows, so
// that no pixel is copied before the library reads it.
//
// jinit_write_record is the output module of decompression: the glue calls
// its start step after decompression starts, its row step after each
// scanline read into buffer (one row), and its finish step after the last,
// which writes every row into the record from the given byte position on.
//
// Both live in the codec's image pool and vanish with it. Their failures
// (message codes 1005 and 1007) go through the codec's error exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace vexa {

// Message codes the row modules raise through the error exit.
inline constexpr int kJpegBadColourSpace = 1005;  // output neither gray nor RGB
inline constexpr int kJpegBadRecordSize = 1007;   // record without width or height

// The three values the glue hands to its row module.
struct JpegRecordLink {
  uint8_t* record;    // decoding: the destination record; encoding: the rows
  int32_t position;   // decoding: 8, the first row byte; encoding: 0
  int32_t size;       // decoding: the decoded record's size; encoding: w x h x c
};

// Rows the input module hands over per row step.
inline constexpr JDIMENSION kRecordSourceRows = 16;

struct RecordSource {
  void (*start_input)(j_compress_ptr cinfo, RecordSource* source);
  JDIMENSION (*get_pixel_rows)(j_compress_ptr cinfo, RecordSource* source);
  void (*finish_input)(j_compress_ptr cinfo, RecordSource* source);
  JSAMPARRAY buffer;  // row pointers into the record
  JDIMENSION buffer_height;
  // private to the module
  JpegRecordLink* link;
  JDIMENSION row_bytes;
  JDIMENSION width;
  JDIMENSION height;
  JDIMENSION next_row;
};

struct RecordDestination {
  void (*start_output)(j_decompress_ptr cinfo, RecordDestination* destination);
  void (*put_pixel_rows)(j_decompress_ptr cinfo, RecordDestination* destination, JDIMENSION rows);
  void (*finish_output)(j_decompress_ptr cinfo, RecordDestination* destination);
  JSAMPARRAY buffer;  // one row
  JDIMENSION buffer_height;
  // private to the module
  JpegRecordLink* link;
  JSAMPARRAY image;
  JDIMENSION row_bytes;
  JDIMENSION next_row;
};

RecordSource* jinit_read_record(j_compress_ptr cinfo, JpegRecordLink* link);
RecordDestination* jinit_write_record(j_decompress_ptr cinfo, JpegRecordLink* link);

}  // namespace vexa
