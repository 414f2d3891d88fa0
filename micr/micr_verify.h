// Checks of a code line against an optical reading of the same line.
//
// The entry points are in vexa/micr.h: VerifyMICRWithOCR (the one entry of
// the verification, dispatching by model to the card scanner's variant, the
// multi-source verification or the generic merge), GetMICRVerifyStatus,
// SelectMICRPass, TestMICRMultiSource, and the image forms
// VerifyMICRWithImage, VerifyMICRWithGrayImage and VerifyMICRWithGrayImageEx,
// which read the code line optically through the replaceable reader of
// MicrState and verify the caller's line against it with max -4. Every
// verification leaves its verdict in MicrState's flag word and counters.
#pragma once

#include <cstdint>

#include "micr/micr_state.h"
#include "vexa/types.h"

namespace vexa {

// Rows of the code-line strip at 200 dpi.
inline constexpr int32_t kMicrBandRows = 160;

// Bytes of the work block for a strip of width pixels: width x 40 + 128
// (the strip itself takes (width + 7) / 8 x 160 + 8 of them).
inline constexpr int64_t MicrBandBlockBytes(int64_t width) { return width * 40 + 128; }

// Thresholds the bottom band of a 4- or 8-bit record at 200 dpi (its last 160
// rows) or 100 dpi (its last 80 rows, doubled across and down) into a 1-bit
// record of 160 rows at 200 dpi in band (MicrBandBlockBytes(width) bytes,
// width the record's at 200 dpi and twice it at 100). A pixel is black when
// its 8-bit value is below threshold (a 4-bit value v counts as 16 v). A
// record with fewer rows than the band gives a band of its rows only.
// Returns 0, or -102 for a record of another depth or resolution, or one
// whose band would be wider than a record's 32,767 pixels (a 100-dpi record
// of more than 16,383).
int32_t MicrGrayBand(const ImageRecord* record, int32_t threshold, ImageRecord* band);

// The three paths of VerifyMICRWithOCR, with its arguments. Each returns 0
// when a result was written and 1 for a null buffer (and, on the generic
// path, for an optical text and digit text of different lengths); the
// flag word is cleared first in every case. The result buffer takes 256
// bytes: every writer stops at 255 cells.
//
// The generic merge aligns the optical read under the magnetic line and
// repairs rejects, a missing transit symbol and known confusion pairs; at
// most |max| (cut to 5) magnetic rejects are accepted. It trims trailing
// blank cells of the optical text and digits in the caller's buffers.
int32_t VerifyMICRGeneric(const char* mag, char* ocr, char* conf, char* result, int32_t max);
// The card scanner's variant: four rejects refuse the line whatever max
// says, and at most one substitution is made.
int32_t VerifyMICRSheet(const char* mag, char* ocr, char* conf, char* result, int32_t max);
// The multi-source verification over MicrState's source set (held under
// its lock): work receives the vote of the own decoder's two methods (give
// 128 bytes), the KRM text may get '@' at a cell that lost sync, and the
// result is formatted with FormatFinalMICR. max 0 counts as 3.
int32_t VerifyMICRMultiSource(char* work, const char* ocr, const char* conf, char* result, int32_t max);

// The gray forms' work: the strip of MicrGrayBand at threshold, read and
// verified into the three caller buffers (256 bytes each). Returns 1 for a
// null buffer or a record of another depth or resolution (nothing read),
// -106 when the strip memory cannot be had, the reader's result when the
// reading failed, else the verification's result.
int32_t VerifyMICRGrayStrip(const ImageRecord* record, char* code_line, int32_t threshold, char* text,
                            char* confidence, char* verified);

}  // namespace vexa
