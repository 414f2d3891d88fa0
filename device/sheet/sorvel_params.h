// Parameter translation, opening, closing and status of the sheet and card
// scanners, which the API frame calls. Until the sheet back end is built,
// sorvel_params_stubs.cc translates no parameter into a device property.
#pragma once

#include <cstdint>

#include "vexa/types.h"

namespace vexa {

// The answer for a parameter without a device property.
inline constexpr int32_t kSorvelNoProperty = -552;

// Sets the device properties of an API parameter: 0 or more, -552 when the
// parameter has no device property (the table value is stored all the same),
// or another negative status.
int32_t SorvelSetApiParam(int32_t id, int32_t value);
// The parameter as the device reports it, -552 when it has no device
// property, or another negative status.
int32_t SorvelGetApiParam(int32_t id);

// Opening, closing and status, for VEXAInit, VEXAExit and VEXAStatus.
// Opens the sheet or card scanner: its model code (150, 160 or 166) or a
// negative status (-125 when no scanner answers).
int32_t SorvelInit();
// Closes the scanner and releases its library: 0, or -100 when nothing is
// open.
int32_t SorvelExit();
// 1 paper present, 0 no paper, or a negative status.
int32_t SorvelStatus();
// The serial number (a buffer of 51 bytes) and the counters: 0, or -126
// when the scanner reports no serial number.
int32_t LTGetScannerSerialNumber(char* serial, int32_t* count1, int32_t* count2);

// The sheet and card scanners' scans, with the argument meanings of the API
// entries that call them (sizes and the code-line length as decimal texts
// for the file scan), and the feed-out. 0 or more, -212 when no document
// arrived, or a device status; -125 while no sheet scanner is open.
int32_t SorvelScanToFile(int32_t type, const char* front_file, char* front_size, const char* rear_file,
                         char* rear_size, char* code_line, char* code_line_length, int32_t mode);
int32_t SorvelScanToMemory(int32_t type, ImageRecord* front, int32_t* front_size, ImageRecord* rear,
                           int32_t* rear_size, char* code_line, int32_t* code_line_length, int32_t mode);
int32_t SorvelEject();

}  // namespace vexa
