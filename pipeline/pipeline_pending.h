// Stand-ins for the code-line verification that the pipeline calls, until
// it is linked in: each answers as its contract says for a case with
// nothing to correct. They are only the
// defaults of the pipeline's call record.
#pragma once

#include <cstdint>

#include "vexa/types.h"

namespace vexa {

// The verification of the magnetic line against the optical reading:
// result := the magnetic line (at most 255 characters), flags 0; 0, or 1
// when an argument is null (nothing written).
int32_t PendingVerifyMICRWithOCR(const char* magnetic_line, const char* ocr_text, const char* ocr_confidence,
                                 char* result, int32_t level);

// The choice between two passes of the magnetic line: result := the first
// pass (at most 79 characters); 0, the first pass taken.
int32_t PendingSelectMICRPass(const char* first_pass, const char* second_pass, char* result);

}  // namespace vexa
