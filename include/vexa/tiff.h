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

/* Appends the first page of the second TIFF file to the first file, in the
 * first file's byte order: the page's IFD and its out-of-line data, then its
 * strip, at the end of the first file, and the first file's last next-IFD
 * field pointed at it. The second file is only read. Both names pass the
 * file-name rule of the image-file functions (cut at the first blank unless
 * parameter 104 is set). Files only.
 * Returns 0; -103 a file cannot be opened; -104 the first page of either
 * file is not a single-strip 1-bit page that the codec reads, the first
 * file's IFD chain is damaged (it loops or leaves the file), the second
 * page's IFD holds a field type outside 1 to 5 or data outside its file, or
 * both names are one file; -106 no memory; -107 either file is shorter than
 * 64 bytes, or a write failed. On any failure the first file is left as it
 * was. */
VEXA_API int16_t VEXACombineTIFFS(const char* first, const char* second);

#endif
