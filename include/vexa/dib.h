/* Entry points: dib.
 *
 * A packed device-independent bitmap (PackedDIB) is one block of memory
 * holding a header, a colour table and the pixel rows, in that order, all
 * numbers little-endian. The header is told by its first 32-bit value: 40
 * is the information header below, anything else is read as the 12-byte
 * core header. Rows are stored bottom row first, each padded to a multiple
 * of 4 bytes: ((width * bits + 31) / 32) * 4 bytes a row. Colour-table
 * entries are 4 bytes (blue, green, red, 0) after an information header and
 * 3 bytes (blue, green, red) after a core header. 24-bit pixels are blue,
 * green, red. */
#ifndef VEXA_DIB_H
#define VEXA_DIB_H

#include "vexa/export.h"
#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The 40-byte information header. */
typedef struct DibInfoHeader {
  uint32_t size;          /* 40 */
  int32_t width;          /* pixels */
  int32_t height;         /* rows; positive: bottom row first */
  uint16_t planes;        /* 1 */
  uint16_t bits;          /* bits per pixel */
  uint32_t compression;   /* 0 none, 1 run-length 8-bit, 2 run-length 4-bit */
  uint32_t image_size;    /* bytes of the rows; may be 0 */
  int32_t x_pels_per_metre;
  int32_t y_pels_per_metre;
  uint32_t colours_used;  /* 0: by the bits */
  uint32_t colours_important;
} DibInfoHeader;

/* The 12-byte core header. */
typedef struct DibCoreHeader {
  uint32_t size;  /* 12 */
  uint16_t width;
  uint16_t height;
  uint16_t planes;
  uint16_t bits;
} DibCoreHeader;

/* Writes a 4-, 8- or 24-bit image record: mode 3 as a BMP, any other mode as
 * a JPEG with the quality of parameter 110 ("JPEG Quality"; 8- and 24-bit
 * records only), to a file or to an "MD:" memory name. Returns 1 after a BMP
 * file, 0 after a JPEG or a memory image, or a negative status: -103 no name
 * (or an unusable memory address), -104 an image without width or height or
 * of other bits, -105 the file cannot be created, -106 no memory, -232 the
 * JPEG cannot be made, -233 a short write, -552 a memory image or JPEG of a
 * record neither 8- nor 24-bit. */
VEXA_API int32_t VEXACompressImageGray(const char* file, const ImageRecord* image, int32_t mode);

#ifdef __cplusplus
}
static_assert(sizeof(DibInfoHeader) == 40, "information header is 40 bytes");
static_assert(sizeof(DibCoreHeader) == 12, "core header is 12 bytes");
#endif

#endif
