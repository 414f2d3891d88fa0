/* Entry points: optical E13B reading of the code line, and the counters of
 * the code-line verification. */
#ifndef VEXA_MICR_H
#define VEXA_MICR_H

#include "vexa/export.h"
#include "vexa/types.h"

/* Copies the verification counters into the seven words, in this order:
 * optical reads started, optical reads failed, verified lines corrected,
 * substitutions, filled rejects, lines left with magnetic errors, and the
 * flag word of the last verification (0x1 magnetic error left, 0x2 transit
 * symbol added, 0x4 reject filled, 0x8 substitution, 0x10 conflict, 0x20
 * optical read short, 0x100 identical). A null pointer is skipped. The
 * counters start at 0 and are never reset. Returns 0. */
VEXA_API int32_t GetMICRVerifyCounters(int32_t* reads, int32_t* failures, int32_t* corrected,
                                       int32_t* substitutions, int32_t* fills, int32_t* mag_errors,
                                       int32_t* flags);

/* Reads the E13B code line optically. The text receives one byte per cell
 * ('0'-'9', ':' transit, ';' amount, '<' on-us, '=' dash, '@' a character
 * not read, ' ' a blank) and a zero byte, at most 128 cells; confidence
 * receives one digit '0' (weakest) to '4' per cell. Give 256 bytes for
 * each. The code line is looked for in the lowest half inch of the image
 * unless SetOCRMICRBand says otherwise.
 *
 * Results: 0 a code line was read; 1 the file cannot be opened or the
 * memory TIFF cannot be used (an "MD:" name without a usable address
 * included); 2 the TIFF page cannot be used, the record is not 1-bit, or a
 * record or output buffer is missing; 3 the resolution is not within 10 dpi
 * of 200, 240 or 300, or a file image has fewer than 160 rows; 4 no memory;
 * 5 the image could not be decoded; 6 no code line found (both texts
 * empty). On 1 to 5 the outputs are left as they were. Reads are
 * serialised: one runs at a time in the process. */

/* A 1-bit TIFF file, or a TIFF file image in memory named "MD:" and its
 * decimal address; page from 1, rotation in quarter turns (callers pass 1
 * and 0). */
VEXA_API int32_t ReadOCRMICRFile(const char* name, int32_t page, int32_t rotation, char* text, char* confidence);
/* The same, reading only part of the rows: rows < 0 ignores the lowest -rows
 * rows (when more than 100 rows stay), rows > 0 keeps only the top rows. */
VEXA_API int32_t ReadOCRMICRFileRows(const char* name, int32_t page, int32_t rotation, char* text, char* confidence,
                                     int32_t rows);
/* A 1-bit image record at about 200, 240 or 300 dpi; the record is only
 * read. */
VEXA_API int32_t ReadOCRMICRImage(const ImageRecord* image, char* text, char* confidence);
VEXA_API int32_t ReadOCRMICRImageRows(const ImageRecord* image, char* text, char* confidence, int32_t rows);
/* Reads the record as if it were upside down: the lower half of the image
 * is replaced by the upper half turned by 180 degrees, byte by byte (a width
 * that is not a multiple of 8 shifts the turned rows by its padding). */
VEXA_API int32_t ReadOCRMICRImageTurned(const ImageRecord* image, char* text, char* confidence);
/* The rows searched for the code line: start >= end (the default 0, 0) the
 * lowest half inch; start < 0 the lowest -start rows; else rows start to
 * end - 1. Returns 0. */
VEXA_API int32_t SetOCRMICRBand(int32_t start, int32_t end);

/* A diagnostic entry: decodes the raw magnetic waveform saved in the file
 * name (unsigned 16-bit little-endian samples, no header) with both
 * magnetic decoders and appends the results to "./MicrData.log" (CR LF
 * line ends). The own decoder keeps the connected model's set-up; model
 * (3600, 840, 15, 640 or another code) chooses the second decoder's source
 * rate, and for 840 reverses the samples first. Returns 0, or -1 with
 * nothing logged when the file cannot be read, holds fewer than 300 bytes
 * or its buffer cannot be allocated. */
VEXA_API int32_t AnalyzeMicrFile(const char* name, int32_t model);

#endif
