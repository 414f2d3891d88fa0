// Scanning one sheet on a sheet or card scanner. The API's scan entry
// points call SorvelScanToFile and SorvelScanToMemory (sorvel_params.h); the
// steps below are theirs, declared here for the tests.
//
// The SI family (LT150, LT160) reads the raw image of each side row by row,
// finds the sheet in it (sheet_geometry.h), turns an upright check and
// compresses or copies the result; it has no code-line reader, so the
// memory scan reads the code line optically from the front. The LT165M's
// ZQN library scans both sides at once, hands each side out as a BMP file
// image and reads the code line itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/types.h"

namespace vexa {

// The LT165M's side buffer: both sides in turn, one BMP file image each.
inline constexpr size_t kLT165MBufferBytes = 90000000;
// The code-line room the LT165M scan gives its library.
inline constexpr int32_t kZqnCodeLineRoom = 100;

// Puts the SI scanner's colour mode and sides in line with the scan (bitonal
// flag, scan type 1..7): 0 or a negative status (-102 for types 2, 4, 6).
int32_t LTScanSetup(int32_t bitonal, int32_t type);

// The SI scan: sides to the names (when given) or records (when given);
// sizes in bytes of the outputs. 0 or a negative status.
int32_t SorvelScan(int32_t type, const char* front_name, ImageRecord* front, int32_t* front_size,
                   const char* rear_name, ImageRecord* rear, int32_t* rear_size, int32_t option);

// The LT165M scan (option 1 bitonal, 4 gray or colour; any other -104); the
// code line into code_line (VEXA_CODE_LINE_SIZE bytes) and its length.
int32_t SorvelScan165(int32_t type, const char* front_name, ImageRecord* front, int32_t* front_size,
                      const char* rear_name, ImageRecord* rear, int32_t* rear_size, char* code_line,
                      int32_t* code_line_length, int32_t option);

// Crops, turns and writes one LT165M side held as a BMP file image of
// `bytes` bytes: to the name, else into the record. Library side 1 is the
// front. 1, or a negative status (-552 a bad header, -607 a side narrower
// than 200 or lower than 132, the writer's status).
int32_t SaveImage(const char* name, ImageRecord* record, int32_t* size, uint8_t* bmp, size_t bytes,
                  int32_t library_side, int32_t option);

// A quarter turn of an 8- or 24-bit BMP file image of `bytes` bytes in
// place: sense 0 clockwise, 1 counter-clockwise. 0 done, 1 out of memory,
// 2 another depth, -552 a header that is negative or does not fit.
int32_t TurnImage90(uint8_t* bmp, int32_t sense, size_t bytes = kLT165MBufferBytes);

// Cleans the LT165M code line of n characters in place (room: `room`
// bytes): '?' becomes '@', a lost closing amount symbol is put back.
// Returns the new length.
int32_t ZqnFixCodeLine(char* text, int32_t n, int32_t room = kZqnCodeLineRoom);

// An 8-bit 300-dpi record reduced to 200 dpi into target (room for the
// reduced rows): 1, or -552 for another record.
int32_t SorvelConvert300to200(const ImageRecord* source, ImageRecord* target);

}  // namespace vexa
