/* Entry points: image-file utilities. Copying an image file, re-encoding
 * the first page of a bitonal TIFF with a border, counting pages, and the
 * private TIFF tag 34604 that carries a document's code line.
 *
 * Every name passes the file-name rule: cut at the first blank unless
 * parameter 104 ("FileNamesTerminated") is set (with no scanner open the
 * parameter answers -125, so names are used whole), at most 255
 * characters. Files only. */
#ifndef VEXA_IMAGE_FILES_H
#define VEXA_IMAGE_FILES_H

#include "vexa/export.h"
#include "vexa/types.h"

/* Copies the source file to the destination (created or truncated, mode
 * 0600), 16,384 bytes at a time. Returns 0; -103 a file cannot be opened;
 * -106 no memory; -107 a read or write failed (the copy is incomplete);
 * -318 both names reach one file (it is left untouched). */
VEXA_API int16_t CopyImageFile(const char* source, const char* destination);

/* Re-encodes page 1 of a bitonal TIFF (CCITT or uncompressed rows) into the
 * destination as one Group 4 strip behind a 256-byte header that keeps the
 * source's tags. margin 0 to 25: cropped to the black content with a white
 * margin of that percentage; -1: the page whole; any other value counts as
 * 0. Returns 1; -103 for every failure (no such page, a BMP, JPEG or
 * PackBits source, a destination that is the source file, a failed
 * write). */
VEXA_API int16_t ConvertImageFile(const char* source, const char* destination, int16_t margin);

/* The number of pages of a TIFF file; 1 for a file that is no TIFF; -105
 * the file cannot be opened; -106 no memory. */
VEXA_API int32_t GetImagePageCount(const char* name);

/* Reads the code-line tag of page (from 1) into the buffer, which is first
 * cleared to its size: the text and a terminating zero when there is room
 * (a text as long as the buffer has none); a buffer under 16 bytes gets
 * nothing. Returns 0; -315 the tag is missing or the page unreadable. */
VEXA_API int16_t GetMicrTag(const char* name, int16_t page, char* buffer, int16_t size);

/* Writes a copy of page (from 1) of a little-endian TIFF to the destination
 * with the code-line tag set to the length bytes of text (a terminating
 * zero counts when the length counts it). Returns 1; -318 the destination
 * is the source (by name or file); -316 the page's tags cannot be loaded;
 * -317 the tag could be neither added nor changed (a negative length among
 * others) - the copy is still written, without it; -319 the destination
 * could not be written. */
VEXA_API int16_t SetMicrTag(const char* source, int16_t page, const char* text, int16_t length,
                            const char* destination);

/* Sets the code line in place in a file of the system's own 512-byte
 * header with its code-line entry: a length of 0 to 69 becomes the entry's
 * count and that many bytes of text stand at byte 328; a longer or
 * negative length changes nothing; a file of another header is not
 * written. Returns 0; -103 the file cannot be opened; -106 no memory; -107
 * fewer than 512 bytes, or the header could not be written back. */
VEXA_API int16_t PatchMicrTag(const char* name, const char* text, int16_t length);

#endif
