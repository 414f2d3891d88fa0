/* Entry points: optical E13B reading of the code line, the verification of
 * a code line against the optical read, and its counters. */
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

/* Code-line verification. A code line is a zero-ended text, one byte per
 * cell: digits, ':' transit, ';' amount, '<' on-us, '=' dash, '@' a
 * character not read, ' ' a blank; a leading 'E' marks a formatted line.
 * The verdict of the last verification stays in the flag word that
 * GetMICRVerifyCounters reports.
 *
 * VerifyMICRWithOCR checks the magnetic line mag against the optical
 * reading (text ocr and its confidence digits conf, as ReadOCRMICRImage
 * gives them) and writes the verified line into result (give 256 bytes; at
 * most 255 cells). By the connected model: the LT165M has its own variant;
 * the PK15, QV618 to QV640, QV840, HN3600 and QV910 with max >= 0 merge all
 * magnetic sources of the document with the optical read (mag is then only
 * a work buffer of at least 128 bytes that receives the own decoder's vote,
 * and the result is formatted by "MICR: Format"); every other case, and any
 * negative max, runs the generic merge, which accepts at most |max| (up to
 * 5) rejects in mag and trims trailing blanks of ocr and conf in place.
 * Applications pass max 4. Returns 0 when a result was written (also when
 * the line could not be verified), 1 when a buffer is null or, on the
 * generic path, ocr and conf differ in length (nothing written). */
VEXA_API int32_t VerifyMICRWithOCR(char* mag, char* ocr, char* conf, char* result, int32_t max);

/* The status of the last verification: 0 a magnetic error is left, 1 a
 * conflict to review, 2 verified or corrected (also before any
 * verification), 3 the lines were identical. */
VEXA_API int32_t GetMICRVerifyStatus(void);

/* Chooses between the line of a first magnetic pass and that of a second
 * pass read with doubled gain, writing the choice into result (at least 80
 * bytes; at most 79 cells). Returns 0 the first pass taken, 1 the second,
 * 2 a merge of both (also 0, with nothing written, for a null buffer). */
VEXA_API int32_t SelectMICRPass(const char* first, const char* second, char* result);

/* A test entry: puts the texts into the document's magnetic sources (the
 * own decoder's two methods cut at 99 cells each, their digits at the
 * text's length, the KRM text at 255), turns the verification trace on
 * (parameter 117 = 2) and runs the multi-source verification with the
 * optical pair; the result reaches only the trace ("./vexaapi.log") and
 * the log. A later VerifyMICRWithOCR on a multi-source model merges the
 * same texts. A null text counts as empty. Returns 0. */
VEXA_API int32_t TestMICRMultiSource(const char* ocr, const char* ocr_conf, const char* kw1, const char* kw1_conf,
                                     const char* kw2, const char* kw2_conf, const char* krm);

/* Verify the line against an image in memory: a 1-bit record at 200 dpi
 * (VerifyMICRWithImage), or a 4- or 8-bit gray record at 200 or 100 dpi
 * from whose bottom a 1-bit strip of 160 rows is cut (a pixel is black when
 * its value on the 8-bit scale, 16 v for a 4-bit v, is below the threshold:
 * parameter 118 "MICR Gray Threshold", or the caller's). The code line is
 * read optically and the verified line (generic merge, max -4) replaces
 * code_line, which must have room for two more cells. When the reading
 * fails or the record is of another depth or resolution, code_line stays
 * as it was. Returns the verification's result, the reader's non-zero
 * result, 1 for a null buffer or an unsupported record, or -106 when the
 * strip memory cannot be had. The Ex form uses the caller's buffers for
 * the optical text, its digits and the verified line (256 bytes each) and
 * sets *word (when given) to 0. */
VEXA_API int32_t VerifyMICRWithImage(const ImageRecord* image, char* code_line);
VEXA_API int32_t VerifyMICRWithGrayImage(const ImageRecord* image, char* code_line);
VEXA_API int32_t VerifyMICRWithGrayImageEx(const ImageRecord* image, char* code_line, char* ocr, char* conf,
                                           char* verified, int32_t threshold, int32_t* word);

#endif
