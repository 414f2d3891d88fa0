/* Entry points of the document scan pipeline: one document scanned and
 * processed into its final code line, images, quality score and quality
 * slots, and the helpers around it. */
#ifndef VEXA_PIPELINE_H
#define VEXA_PIPELINE_H

#include <stdint.h>

#include "vexa/export.h"
#include "vexa/quality.h"
#include "vexa/types.h"

/* The room of the code-line output of OVXScan and of each text of
 * ScanGetLastOCR. */
#define VEXA_PIPELINE_LINE_SIZE 256

/* Scans one document and runs it through the pipeline.
 *
 *   front_tiff   file or "MD:" name of the bitonal front G4 TIFF; NULL or
 *                empty skips the front processing (the code line is then
 *                the captured one)
 *   rear_tiff    the rear TIFF; NULL or empty writes none
 *   front_jpeg, rear_jpeg
 *                the gray JPEG (BMP, gray-area TIFF) outputs, NULL or empty
 *                for none; with option 0x80 (parameter 156) each is the
 *                address of a caller ImageRecord buffer, cast
 *   code_line    receives the final code line (VEXA_PIPELINE_LINE_SIZE
 *                bytes); emptied first
 *   quality      the quality score (lower is better), -1 until a document
 *                was processed
 *   contrast     the contrast of the front image
 *   doc_status   the 32 quality slots of the document, or NULL
 *
 * The caller provides room for every "MD:" target. Returns 0, or a negative
 * status: -241 (missing-endorsement gate, option 0x200000) or -553 (0x400000)
 * refused without capturing; -106 no memory for the image buffers; the
 * capture's codes (-212 feeder empty, -217 double feed, -219 cover open,
 * -220 jam, ...); -607 an image larger than the pipeline's buffer. A double
 * feed detected without stopping (parameter 7 = 2 where the model keeps it)
 * is processed and returns -217 with that document's code line. */
VEXA_API int32_t OVXScan(const char* front_tiff, const char* rear_tiff, const char* front_jpeg,
                         const char* rear_jpeg, char* code_line, int32_t* quality, int32_t* contrast,
                         DocStatus* doc_status);

/* The processing of OVXScan on the document already in the pipeline's
 * buffers (after a capture or a supplied image), with the same arguments
 * and results; -106 before any scan allocated the buffers. */
VEXA_API int32_t OVXScanFront(const char* front_tiff, const char* rear_tiff, const char* front_jpeg,
                              const char* rear_jpeg, char* code_line, int32_t* quality, int32_t* contrast,
                              DocStatus* doc_status);

/* Runs the processing of OVXScan on images the caller supplies, with no
 * device: the first eight arguments as for OVXScan, then the gray (4- or
 * 8-bit) or colour front and rear records and the code line (NULL or empty
 * for none). Without a line (or with an empty one on E13B, parameter 2 =
 * 1) the line is read optically from the front thresholded at 80, with '@'
 * for each weak character. Every code-line verification of the document
 * runs at level -1. Returns what OVXScanFront returns, the set-up's codes
 * (-241, -553, -106), -102 for a NULL record, -104 for a record of another
 * depth or without pixels, -607 for a record larger than the pipeline's
 * buffer for the model; a refused record is not copied. */
VEXA_API int32_t OVXNoScan(const char* front_tiff, const char* rear_tiff, const char* front_jpeg,
                           const char* rear_jpeg, char* code_line, int32_t* quality, int32_t* contrast,
                           DocStatus* doc_status, const ImageRecord* front, const ImageRecord* rear,
                           const char* line);

/* Copies the optical code-line reading of the last document and its
 * confidence digits into the buffers (VEXA_PIPELINE_LINE_SIZE bytes each; a
 * NULL buffer is skipped). Returns the length of the line. */
VEXA_API int32_t ScanGetLastOCR(char* text, char* confidence);

/* The byte size of the named file; when it does not open and the name is
 * an "MD:" name, the size of the TIFF, JPEG or BMP image in that memory;
 * else -1. */
VEXA_API int32_t ImageFileSize(const char* name);

/* The bytes an ImageRecord occupies: 8 + rows x row bytes ((width + 7) / 8
 * at 1 bit, (width + 1) / 2 at 4, width at 8, width x 3 at 24); 8 for any
 * other depth or a record without rows. -102 for NULL, -607 when the size
 * does not fit 31 bits. */
VEXA_API int32_t ImageRecordBytes(const ImageRecord* record);

/* Special documents defined by the calling program. A table of count
 * entries (0 to 200) replaces the one read from the settings files when
 * its size differs from the current one; its new entries match nothing
 * until defined. Entry index (1 to count) receives the Routing and Account
 * patterns (at most 15 characters each, '?' any digit; the Routing not
 * empty), the front binarisation (threshold kind 1 edge detection with the
 * contrast 200..1024, 2 fixed threshold step or 3 gray area with 2..13; Min
 * 0..255), the Options bits, and a second zone (kind 0 none, 1 edge
 * detection, 2 fixed threshold, 4 white zone with its contrast 4..20) with
 * its edges in tenths of an inch. Returns 0; -102 for a bad count or index
 * (nothing changed) or for a field that had to be corrected (the corrected
 * entry is stored); -106 no memory for the table. */
VEXA_API int32_t OVXSSDE(int32_t count, int32_t index, const char* routing, const char* account, int32_t threshold,
                         int32_t minimum, int32_t contrast, int32_t options, int32_t second_threshold,
                         int32_t second_contrast, int32_t left, int32_t top, int32_t right, int32_t bottom);

/* OVXSSDE without a second zone. */
VEXA_API int32_t SetSpecialDocument(int32_t count, int32_t index, const char* routing, const char* account,
                                    int32_t threshold, int32_t minimum, int32_t contrast, int32_t options);

#endif
