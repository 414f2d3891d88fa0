/* Entry points: bitonal. */
#ifndef VEXA_BITONAL_H
#define VEXA_BITONAL_H

#include <stdint.h>

#include "vexa/export.h"
#include "vexa/types.h"

/* Contrast stretch (iSpread != 0) or clip (iSpread == 0) of a 4- or 8-bit
 * record in place. With iHist != 0, iMin and iMax are offsets from the ends
 * of the record's gray range (the darkest and brightest 1/32 of the pixels).
 * The range is then forced to hold 128 and to span at least 32 levels.
 * Returns 1, or -552 for a null record or one that is neither 4- nor 8-bit. */
VEXA_API int32_t VEXAGraySaturate(ImageRecord* record, int32_t iMin, int32_t iMax, int32_t iSpread,
                                  int32_t iHist);

/* The black share the edge-detect binariser last measured (its flag bits
 * 0x400 or 0x80): stores the black and total pixel counts (either pointer may
 * be null) and returns black * 100 / total, or 0 when total is 0 or less. */
VEXA_API int32_t GetImageDensity(int32_t* black, int32_t* total);

/* Writes ready rows as a BMP file: 54-byte header (both spare words 48,
 * colours used 0), the colour table (4 * 2^bits bytes; none for 24 bits) and
 * bytes_per_row * height bytes of rows, all as given. Returns 1; -105 when
 * the file cannot be created; -233 on a short write; -552 for a null
 * argument, bits other than 1, 4, 8 or 24, or a negative size. */
VEXA_API int32_t funcWriteDIBBMPImage(const uint8_t* rows, const uint8_t* colour_table,
                                      const char* file_name, int32_t width, int32_t height,
                                      int32_t bytes_per_row, int32_t bits,
                                      int32_t x_resolution, int32_t y_resolution);

/* The row where light paper ends at the bottom of an 8-bit image (rows of
 * width bytes, no header). The height is first reduced by the margin when
 * 0 < margin < height. From the last row up to row 1, eight columns
 * width/16 + k * (width/8) are sampled; the first row with 2 or more samples
 * above the threshold is the result when it lies below the middle
 * (row > height/2); otherwise the result is the (reduced) height. The second
 * and fifth arguments are not used. -552 for null rows or sizes below 1. */
VEXA_API int32_t FindLightBottomEdge(const uint8_t* rows, int32_t unused1, int32_t height,
                                     int32_t width, int32_t unused2, int32_t margin,
                                     int32_t threshold);

#endif
