/* Records that callers of the API see. */
#ifndef VEXA_TYPES_H
#define VEXA_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The in-memory image: four little-endian signed 16-bit fields, then the
 * pixel rows, top row first, without padding between rows.
 *   1 bit:  (width+7)/8 bytes a row, leftmost pixel in bit 7, 1 = black;
 *   4 bits: (width+1)/2 bytes a row, left pixel in the high nibble, 0 = black;
 *   8 bits: width bytes a row, 0 = black, 255 = white;
 *   24 bits: 3*width bytes a row, red, green, blue.
 * The record occupies 8 + height * bytes-per-row bytes; whoever allocates it
 * owns it. */
typedef struct ImageRecord {
  int16_t width;      /* pixels per row */
  int16_t height;     /* rows */
  int16_t bits;       /* bits per pixel: 1, 4, 8 or 24 */
  int16_t resolution; /* dots per inch */
  /* rows follow */
} ImageRecord;

/* The pixel rows of a record. */
static inline uint8_t* ImageRecordRows(ImageRecord* record) {
  return (uint8_t*)record + sizeof(ImageRecord);
}
static inline const uint8_t* ImageRecordRowsConst(const ImageRecord* record) {
  return (const uint8_t*)record + sizeof(ImageRecord);
}

#ifdef __cplusplus
}
static_assert(sizeof(ImageRecord) == 8, "ImageRecord header is 8 bytes");
#endif

#endif
