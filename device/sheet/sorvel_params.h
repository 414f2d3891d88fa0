// Parameters, opening, closing and status of the sheet and card scanners,
// which the API frame calls (VEXAInit, VEXAExit, VEXAStatus, VEXASetParam,
// VEXAGetParam, VEXAGetScannerSerialNumber).
//
// Two families: the LT165M (model and family code 166), driven through the
// ZQN library, and the SI family (family code 150 or 160), driven through
// an SI library.
#pragma once

#include <cstdint>

#include "vexa/types.h"

namespace vexa {

// The answer for a parameter without a device property.
inline constexpr int32_t kSorvelNoProperty = -552;

// Sets the device properties of an API parameter: 0 or more, -552 when the
// parameter has no device property or the value no device value (the table
// value is stored all the same), or another negative status.
int32_t SorvelSetApiParam(int32_t id, int32_t value);
// The parameter as the device reports it, -552 when it has no device
// property, or another negative status.
int32_t SorvelGetApiParam(int32_t id);

// Sets SI property `property` to `value` under its range, list and access
// rules: 0 (also for an unchanged value, which writes nothing), -552 for a
// value the rules refuse (nothing written), -125 outside the SI family, or
// the translated library code.
int32_t SorvelSetParam(int32_t property, int32_t value);
// The current value of an SI property, a negative API code (-125 outside
// the SI family), or -1 for a kind that is not 0, 1 or 2. The two differ
// only in their trace line.
int32_t SorvelGetParamTest(int32_t property);
int32_t SorvelGetParam1(int32_t property);

// Opens the sheet or card scanner: its family code (150, 160 or 166) or a
// negative status (-125 no LT165M, -126 no SI device, a loader's code).
int32_t SorvelInit();
// Closes the scanner and releases its library: 0, -100 when nothing is
// open or the SI close failed, or the LT165M's translated close failure.
int32_t SorvelExit();
// 1 paper present, 0 no paper, or a negative status.
int32_t SorvelStatus();
// Calibration. Mode 0 calibrates only when the device says it needs it,
// mode 1 always; both show their operator messages. Mode 2 or more always
// calibrates without messages. 0 or a negative status.
int32_t SorvelCalibrate(int32_t mode);
// The serial number (a buffer of 51 bytes: at most 50 characters and the
// NUL) and the counters (both set to 0): 0, or -126 when the scanner
// reports no serial number; on the LT165M the result of ZQNDeviceSN.
int32_t LTGetScannerSerialNumber(char* serial, int32_t* count1, int32_t* count2);

// The sheet and card scanners' scans, with the argument meanings of the API
// entries that call them (sizes and the code-line length as decimal texts
// for the file scan). 0 or more, -212 when no document
// arrived, or a device status; -125 while no sheet scanner is open.
int32_t SorvelScanToFile(int32_t type, const char* front_file, char* front_size, const char* rear_file,
                         char* rear_size, char* code_line, char* code_line_length, int32_t mode);
int32_t SorvelScanToMemory(int32_t type, ImageRecord* front, int32_t* front_size, ImageRecord* rear,
                           int32_t* rear_size, char* code_line, int32_t* code_line_length, int32_t mode);

}  // namespace vexa
