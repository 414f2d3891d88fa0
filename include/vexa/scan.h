/* Entry points: scanning one document, compressing a caller's image record,
 * eject, clear and the pocket choice. */
#ifndef VEXA_SCAN_H
#define VEXA_SCAN_H

#include <stdint.h>

#include "vexa/export.h"
#include "vexa/types.h"

/* The room a caller gives the code line of a scan entry: at most 97
 * characters and a terminating zero. */
#define VEXA_CODE_LINE_SIZE 98

/* Scan types: a bit set of the parts to scan. Only 1 to 7 are valid, and
 * every valid scan has a front image: 2, 4 and 6 are refused with -102, any
 * other value with -101. */
#define VEXA_SCAN_FRONT 1
#define VEXA_SCAN_REAR 2
#define VEXA_SCAN_CODE_LINE 4

/* Scans one document.
 *
 * The file entries write each image to the named file or "MD:" memory name
 * (a null name: no file for that side; with parameter 104 at 0 a name is
 * used up to its first blank, and never beyond 255 characters) and write the
 * sizes and the code-line length as decimal texts into the caller's buffers
 * (each at least 12 bytes; a null buffer is not written). The memory
 * entries fill the caller's image records (each with room for the largest
 * image the scanner gives) and write the sizes as integers.
 *
 * When the code-line length output is given, the real length is written
 * there and the code line (a buffer of VEXA_CODE_LINE_SIZE bytes) receives
 * at most its first 97 characters, always terminated; without that output
 * the code-line buffer is left as it is.
 *
 * Returns 0 (or a positive value) with the document, or a negative status:
 * -100 not initialised, -101 a scan type outside 1 to 7, -102 a scan type
 * without the front image, -125 no scanner family that scans, -212 no
 * document arrived, -207 parts of it missing, -217 double feed, -219 cover
 * open, -220 jam, or another device status. On a failure the sizes and the
 * code-line length are 0, except a double feed reported while parameter 7 is
 * 2 (detect without stopping), which keeps the document's data.
 *
 * VEXAScan and VEXAScanMemory scan bitonal images (mode 1); the gray
 * entries take the image mode of the converters (e.g. 3 gray records, 4 gray
 * JPEG files). VEXAScanMemoryGray pads the records by parameters 190 ("Pad
 * Top") and 189 ("Pad Bottom") and reports the padded sizes. */
VEXA_API int32_t VEXAScan(int32_t type, const char* front_file, char* front_size, const char* rear_file,
                          char* rear_size, char* code_line, char* code_line_length);
VEXA_API int32_t VEXAScanGray(int32_t type, const char* front_file, char* front_size, const char* rear_file,
                              char* rear_size, char* code_line, char* code_line_length, int32_t mode);
VEXA_API int32_t VEXAScanMemory(int32_t type, ImageRecord* front, int32_t* front_size, ImageRecord* rear,
                                int32_t* rear_size, char* code_line, int32_t* code_line_length);
VEXA_API int32_t VEXAScanMemoryGray(int32_t type, ImageRecord* front, int32_t* front_size, ImageRecord* rear,
                                    int32_t* rear_size, char* code_line, int32_t* code_line_length,
                                    int32_t mode);

/* Scans one long document, front only, on the scanners that can (QV640,
 * QV655, QV910): to the file or "MD:" name, else into the record. Returns 0
 * or more, -104 for mode 3, -125 on other models, or a device status. */
VEXA_API int32_t OVXScanLong(const char* file, ImageRecord* image, int32_t* size, int32_t mode);

/* Writes the ultraviolet image of the last document (mode 1 bitonal, 4 gray
 * JPEG, 9 inverted bitonal). -104 for another mode, -125 without
 * ultraviolet optics. */
VEXA_API int32_t OVXScanUV(const char* file, ImageRecord* image, int32_t* size, int32_t mode);

/* Writes a 1-bit image record as a Group 4 TIFF to a file or an "MD:" memory
 * name. Returns 1 or more, -103 no name, -105 the file cannot be created,
 * -232 the compression failed. (VEXACompressImageGray, for gray and colour
 * records, is in vexa/dib.h.) */
VEXA_API int32_t VEXACompressImage(const char* file, ImageRecord* image);

/* Feeds the document out: VEXAEjectDocument forward, VEXAEjectDocumentEx in
 * a direction (1 backward) into a pocket. VEXAClearDocument runs documents
 * out of the track after a fault. 0 or a device status. */
VEXA_API int32_t VEXAEjectDocument(void);
VEXA_API int32_t VEXAEjectDocumentEx(int32_t direction, int32_t pocket);
VEXA_API int32_t VEXAClearDocument(void);

/* Chooses the pocket of the current document on a sorting scanner (QV840);
 * other models answer 1. */
VEXA_API int32_t QV810SetPocket(int32_t pocket);

#endif
