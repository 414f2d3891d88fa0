/* Entry points of the image-quality tests.
 *
 * Each test run judges one bitonal image (loaded from a G4 TIFF file or
 * "MD:" memory TIFF, an image record, a gray image or a captured device
 * bitmap) by the tests the test word selects (VEXA_IQA_... in
 * vexa/quality.h), writes its measurements into 32 DocStatus slots and
 * returns the failure bits of the tests that failed (0 = every selected
 * test passed).
 *
 * The IQA arguments, in this order: the test word; Specs (speckle pixels
 * at which the speckle test fails), MMQ (code-line quality below which its
 * test fails), Corner (corner depth at which the corner test fails); the
 * final code line, the optical read and its confidence digits (for the
 * code-line quality test); e, f, g, h: the endorsement band (top row,
 * bottom row, character height, expected characters), which the file entry
 * with type 5 also takes as a rectangle to protect from cleaning (left,
 * top, right, bottom in tenths of an inch). Texts may be null. */
#ifndef VEXA_IQA_H
#define VEXA_IQA_H

#include <stdint.h>

#include "vexa/export.h"
#include "vexa/quality.h"
#include "vexa/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the tests on page (from 1) of a G4 TIFF file or "MD:" memory TIFF.
 * type: 0 measure only; 1 clean the image and rewrite it to the target
 * (a file or memory name; nothing is written for a null or empty target);
 * 5 the same with the rectangle e, f, g, h protected; any other value
 * counts as 1. Returns the failure bits, or -103 when the image cannot be
 * loaded. */
VEXA_API int32_t IQAStatusFile(const char* name, int32_t page, int32_t type, const char* image_argument,
                               int32_t tests, int32_t speckle_limit, int32_t micr_limit, int32_t corner_limit,
                               char* code_line, char* ocr_line, char* ocr_confidence, int32_t left, int32_t top,
                               int32_t right, int32_t bottom, int32_t* results);

/* Runs the tests on a 1-, 4- or 8-bit record (8 and 4 bits thresholded at
 * parameter 118). With a non-zero update the record receives the cleaned
 * 1-bit image (its width raised to a multiple of 8: the caller gives room
 * for it). Returns the failure bits, or -103 when the record cannot be
 * used. */
VEXA_API int32_t IQAStatusMem(ImageRecord* image, int32_t update, int32_t tests, int32_t speckle_limit,
                              int32_t micr_limit, int32_t corner_limit, char* code_line, char* ocr_line,
                              char* ocr_confidence, int32_t e, int32_t f, int32_t g, int32_t h, int32_t* results);

/* IQAStatusFile with the results in the library's own array, read back
 * with IQAGetStatus. */
VEXA_API int32_t IQAStatus(const char* name, int32_t page, int32_t type, const char* image_argument, int32_t tests,
                           int32_t speckle_limit, int32_t micr_limit, int32_t corner_limit, char* code_line,
                           char* ocr_line, char* ocr_confidence, int32_t e, int32_t f, int32_t g, int32_t h);

/* Slot index (0 to 31) of the library's own array; -1 for any other
 * index. */
VEXA_API int32_t IQAGetStatus(int32_t index);

/* Runs the tests on an 8- or 4-bit gray record, or, without one, on the
 * gray JPEG file name. All 32 slots are zeroed first. Test bit 0x400000
 * measures contrast (slot 21) and focus (slot 22) on the gray pixels; any
 * other test bit runs the bitonal tests on the image thresholded at
 * parameter 118. Slot 11 is 0. Returns the failure bits; -1 the file
 * cannot be read or decoded; -106 no memory; -103 the gray image cannot be
 * copied for the tests. */
VEXA_API int32_t IQAStatusGray(const char* name, ImageRecord* image, int32_t tests, int32_t speckle_limit,
                               int32_t micr_limit, int32_t corner_limit, char* code_line, char* ocr_line,
                               char* ocr_confidence, int32_t e, int32_t f, int32_t g, int32_t h, int32_t* results);

/* IQAStatusGray of the JPEG file name, with the results in the library's
 * own array (page, type and target are ignored). */
VEXA_API int32_t IQAStatusGrayFile(const char* name, int32_t page, int32_t type, const char* image_argument,
                                   int32_t tests, int32_t speckle_limit, int32_t micr_limit, int32_t corner_limit,
                                   char* code_line, char* ocr_line, char* ocr_confidence, int32_t e, int32_t f,
                                   int32_t g, int32_t h);

/* The double-feed check of a captured front (a packed DIB of 4, 8 or 24
 * bits): 0 no sign of two documents (and, with an expected code line, the
 * optical read verified it); 1 skew, a corner or the top edge points to two
 * documents; 2 no memory; 3 the optical read failed; 5 the verification
 * left a reject or a conflict; 6 the binarisation failed; -103 the bitmap
 * cannot be used. */
VEXA_API int32_t IQAStatusCombTopEdge(const void* front_dib, const char* code_line);

/* Compares the sizes of a front and a rear image, given as two records or
 * (when either record is missing) as two TIFF, BMP or JPEG files; the
 * tolerance in tenths of an inch is taken at the front's x resolution, at
 * least 10 pixels. 0 same size; 1 the widths differ; 2 the heights differ;
 * -552 bad arguments or an unreadable file. */
VEXA_API int32_t CompareFrontRearSize(const ImageRecord* front, const char* front_name, const ImageRecord* rear,
                                      const char* rear_name, int32_t tolerance);

/* The quality of the final code line, 1 (not usable) to 10 (identical to
 * a confident optical read), from the flag word of the last code-line
 * verification: call it on the thread that verified, right after the
 * verification. 1 when a text is missing or the line has fewer than 8
 * characters. */
VEXA_API int32_t VerifyMICRQuality(const char* code_line, const char* optical, const char* confidence);

/* The standard document sizes (tenths of an inch) the size test matches.
 * SetStandardCheckSizeTable replaces the table with count entries (1 to
 * 32); SetStandardCheckSizes sets entry index (0 to 31) and the count (0 to
 * 32), so that a table is built one entry at a time. Both store the
 * tolerance and empty the table first, so a refused call (-552) leaves it
 * empty. 0 on success. */
VEXA_API int32_t SetStandardCheckSizeTable(int32_t count, const int32_t* widths, const int32_t* heights,
                                           int32_t tolerance);
VEXA_API int32_t SetStandardCheckSizes(int32_t count, int32_t index, int32_t width, int32_t height,
                                       int32_t tolerance);

#ifdef __cplusplus
}
#endif

#endif
