/* Entry points: tiff. */
#ifndef VEXA_TIFF_H
#define VEXA_TIFF_H

#include "vexa/export.h"
#include "vexa/types.h"

/* Loads page (from 1) of a TIFF file, or a BMP or JPEG image (whatever the
 * page), into the ImageRecord buffer of size bytes. name is a file name or a
 * memory name ("MD:" and the decimal address of the image). TIFF pages load
 * as 1-bit records, their width rounded up to a multiple of 8 (the added
 * columns white); BMPs as 24-bit, JPEGs as 8- or 24-bit records. Implausible
 * resolutions are repaired (200 or 300 dpi by the page's size).
 * Returns 0; -103 the file cannot be opened or the memory name has no
 * usable address; -104 not a readable image (or larger than a record's
 * 32,767 pixels a side); -624 the buffer is too small (a 1-bit page needs
 * row bytes x height + 32 bytes); -232 a decoding error; -223 no memory to
 * read a BMP or JPEG file; or the BMP or JPEG decoder's status. */
VEXA_API int32_t OVXLoadImage(const char* name, int32_t page, ImageRecord* record, int32_t size);

#endif
