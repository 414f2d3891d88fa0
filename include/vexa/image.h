/* Entry points: image. */
#ifndef VEXA_IMAGE_H
#define VEXA_IMAGE_H

#include "vexa/export.h"
#include "vexa/types.h"

/* Record utilities for calling programs. Each takes records laid out as in
 * vexa/types.h; a destination must have room for the result (8 bytes plus
 * its rows). A null record, a record of no pixels or a negative coordinate
 * gives -102 (VEXA_ERR_BAD_PARAMETER) and writes nothing; so does a record
 * whose rows are shorter than the operation reads (a 1- or 4-bit record
 * given to an operation that moves one byte per pixel). */

/* Quarter turn counter-clockwise of an 8-bit record (one byte per pixel):
 * destination row i is source column (width - 1 - i) read downwards.
 * Returns 1. */
VEXA_API int32_t ImageRotateLeft8(const ImageRecord* source, ImageRecord* destination);

/* Copies the rectangle [left, right) x [top, bottom). A bottom at or above
 * top takes the whole height, a right below left the whole width. 1-bit
 * records are cut at whole bytes: the copy starts at byte left / 8 and the
 * destination width is 8 x (right - left + 7) / 8. Other depths move one
 * byte per pixel. Returns 1. */
VEXA_API int32_t ImageCrop(const ImageRecord* source, ImageRecord* destination,
                           int32_t left, int32_t right, int32_t top, int32_t bottom);
/* The same for 4-bit records of even width cut at even columns. Returns 1. */
VEXA_API int32_t ImageCrop4(const ImageRecord* source, ImageRecord* destination,
                            int32_t left, int32_t right, int32_t top, int32_t bottom);

/* Copies a whole 1-bit or 8-bit record. Returns 1. */
VEXA_API int32_t ImageCopy1(const ImageRecord* source, ImageRecord* destination);
VEXA_API int32_t ImageCopy8(const ImageRecord* source, ImageRecord* destination);

/* Copies the record without the dark band at its right, searched from
 * column right down to left + 1 over eight sample rows. The 1-bit form
 * returns the new width (a multiple of 8, at least 50 pixels when the
 * record allows), the others 1. */
VEXA_API int32_t ImageTrimDarkRight1(const ImageRecord* source, ImageRecord* destination,
                                     int32_t right, int32_t left);
VEXA_API int32_t ImageTrimDarkRight4(const ImageRecord* source, ImageRecord* destination,
                                     int32_t right, int32_t left, int32_t threshold);
VEXA_API int32_t ImageTrimDarkRight8(const ImageRecord* source, ImageRecord* destination,
                                     int32_t right, int32_t left, int32_t threshold);

/* Cut the white margin above the content (ImageTrimTop) or right of it
 * (ImageTrimRight) of a 1-bit record in place. Return the new height or
 * width, or -555 (VEXA_ERR_BAD_DEPTH) for a record that is not 1-bit. */
VEXA_API int32_t ImageTrimTop(ImageRecord* record, int32_t minimumHeight, int32_t startRow);
VEXA_API int32_t ImageTrimRight(ImageRecord* record, int32_t minimumWidth, int32_t rightMargin);

#endif
