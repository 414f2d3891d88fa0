// The CMC7 optical reader: reads a CMC7 code line from the 8-bit gray front
// of a document scanned at 300 or 600 dpi, and merges it with a magnetic
// CMC7 line.
//
// A CMC7 character is seven vertical strokes; of the six gaps between them
// exactly two are long, and which two identifies the character (the 2-of-6
// gap code). The reader finds the code-line band in the lowest half inch,
// cuts it into character windows with a column darkness profile, measures
// every window's strokes three ways (distances between profile peaks, light
// columns between peaks, distances between rising profile edges), decodes
// each with the gap code and combines them, re-examines weak characters at
// the places their good neighbours predict and with a moved black level, and
// reads every character a second time row by row.
//
// Scale s is 1 at 300 dpi and 2 at 600 dpi. All measures are whole pixels.
//
// Not reentrant by design (the records, the band and the black level are
// the MICR state record's): every reading entry holds the state's cmc7_lock.
#pragma once

#include <cstdint>

#include "micr/cmc7_types.h"
#include "vexa/types.h"

namespace vexa {

// The six gaps of a character, left to right, as a 6-bit code (first gap in
// the highest bit, 1 = long), for the fifteen characters
// "0123456789<=;>:" in that order.
inline constexpr char kCmc7Characters[15] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', '<', '=', ';', '>', ':'};
inline constexpr int32_t Cmc7GapCodeTable[15] = {12, 34, 24, 40, 36, 6, 10, 48, 18, 20, 9, 5, 17, 3, 33};

// The character of a gap code, '@' when the code is none.
uint8_t Cmc7CharOfCode(int32_t code);

// The reader's constants at scale s (1 or 2).
struct Cmc7Constants {
  int32_t band_search;    // 150s rows above the bottom edge
  int32_t band_window;    // 45s rows; also the largest character height
  int32_t min_band;       // 30s rows; also the smallest character height
  int32_t char_window;    // 34s columns; also the largest ink width
  int32_t min_ink_width;  // 25s columns
  int32_t row_ink_min;    // 3s ink pixels make a row count
  int32_t mean_lo;        // 3s: bounds of the line's mean column darkness
  int32_t mean_hi;        // 6s
  int32_t light_run;      // 8s columns
  int32_t lo;             // short/long limits of the gap measures: 5 and 8
  int32_t hi;             // at 300 dpi, 10 and 14 at 600 dpi
};
Cmc7Constants Cmc7ConstantsFor(int32_t scale);

// Outputs of Cmc7OcrRead: 80 bytes each, at most 79 cells.
inline constexpr int32_t kCmc7OutputBytes = 80;
inline constexpr int32_t kCmc7MaxCells = 79;

// Reads the code line of an 8-bit gray image record (only read) into text
// (one cell a character: a character of the gap-code table, '@' a character
// not read, ' ' a blank before a character that stands far from the one
// before) and confidence (one digit '0' to '4' per cell; blank cells '3').
// Both outputs must hold 80 bytes; the first 80 bytes of both are cleared,
// at most 79 cells are written, and both are zero-terminated. An image that
// is missing, not 8-bit, not at 300 or 600 dpi, too small, or without a
// code-line band leaves both texts empty. Always returns 0 (also for null
// outputs, which are left alone).
int32_t Cmc7OcrRead(const ImageRecord* image, char* text, char* confidence);

// The confidence digit of a read record: '0' for '@'; by the agreement
// flags ('4' all seven; of the bits 0x71, 0x41, 0x21 or 0x11 '3', 0x40,
// 0x20 or 0x10 '1', any other '2'); with none of those bits by the quality
// mask ('4' 0x1F, '3' 0x1D or 0x1B, '2' bits 1 and 8, else '1').
char Cmc7Confidence(const Cmc7CharRecord& record);

// Fills the character records of the state from the image and returns
// their count: 0 when nothing was found or the image does not qualify.
int32_t CMC7OCR(const ImageRecord* image);

// Merges a magnetic CMC7 line with the optical one: rejects of the magnetic
// line are filled from confident optical cells that a neighbour confirms.
// output receives a line as long as magnetic and a zero byte (the caller
// gives strlen(magnetic) + 1 bytes). Returns 1 when the optical read is
// good enough to be trusted (more than 10 good cells and at most 3 weak
// ones), else 0. Null texts count as empty; a null output is not written.
int32_t MergeMagneticWithOptical(const char* magnetic, const char* optical, const char* confidence, char* output);

// The reader's trace: to the common log at log level above 1, and with the
// bit of value 2 of parameter 117 also to "cmc7ocr.log" in the current
// folder (opened once for appending and kept open; lines cut to 510
// characters and ended with CR LF; each line reaches the disk before the
// call returns).
void Cmc7Trace(const char* text);

// ---------------------------------------------------------------------
// The steps of the read. They work on the MICR state's CMC7 fields (the
// image, the records, the black level); the caller holds cmc7_lock.

// Whether a gray value is ink at the black level.
inline bool IsCmc7Ink(uint8_t gray, int32_t black_level) { return gray < black_level; }

// Stores into profile[x], for every column x from left to right - 1, the
// ink pixels of rows top to bottom (inclusive); returns their total. Counts
// nothing and returns 0 unless 0 <= left < right <= width,
// 0 <= top < bottom < height and 0 <= black_level <= 192.
int32_t Cmc7ColumnProfile(const uint8_t* rows, int32_t width, int32_t height, int32_t top, int32_t left,
                          int32_t bottom, int32_t right, int32_t black_level, int32_t* profile);

// Stores into row_counts[y - top], for every row y from top to bottom, the
// ink pixels of columns left to right - 1; returns their total. The same
// checks, except that the black level may not exceed the current one, and
// the buffer must be present.
int32_t Cmc7RowProfile(const uint8_t* rows, int32_t width, int32_t height, int32_t top, int32_t left,
                       int32_t bottom, int32_t right, int32_t black_level, int32_t* row_counts);

// The band of the code line, image rows top and bottom: 1 found, 0 none.
int32_t FindCmc7Band(const uint8_t* rows, int32_t width, int32_t height, int32_t scale, int32_t* top,
                     int32_t* bottom);

// Decodes the record's three measurements (six values each) and combines
// them into its character; sets the flags 2 to 0x40 and, for two long gaps
// in a code that is no character, the mask bits 0xE0. True when any of the
// three gave a character.
bool DecodeCmc7Strokes(Cmc7CharRecord& record, int32_t scale);

// Measures the record again with its window at column x0 over rows top to
// bottom (profile recomputed there; a the mean column darkness). 0 when
// nothing was done or nothing decoded, else the new quality mask.
int32_t RecheckCmc7CharAt(Cmc7CharRecord& record, int32_t x0, int32_t top, int32_t bottom, int32_t* profile,
                          int32_t a, int32_t scale);

// Re-examines the weak records of the first count at the places that
// their good neighbours and the line's pitch predict.
void RecheckWeakCmc7Chars(int32_t count, int32_t* profile, int32_t a, int32_t scale);

// The second reading of record index from every third row of its box, at
// the current black level, 32 darker and 32 lighter.
void ScanCmc7Rows(int32_t index, const ImageRecord* image);

// A parameter as VEXAGetParam reports it; while no scanner is open (or the
// scanner layer refuses the id) VEXAGetParam answers a status code, and the
// stored value is taken instead, so that a status is never read as a black
// level or a flag word.
int32_t Cmc7Param(int32_t id);

// The profile buffer a read allocates: width x 4 + 4096 bytes.
inline int32_t Cmc7ProfileEntries(int32_t width) { return width + 1024; }

}  // namespace vexa
