// Stand-ins for the code-line verification and the image-quality entry
// point that the pipeline calls, until they are linked in: each answers as
// its contract says for a case with nothing to correct. They are only the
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

// The code-line quality 1 to 10: 10, nothing to find fault with.
int32_t PendingVerifyMICRQuality(const char* final_line, const char* ocr_text, const char* ocr_confidence);

// The image-quality tests on a record: clears the slots the test driver
// fills (0 to 20, 25 and 28) and reports no failure (0); -103 for a null
// record.
int32_t PendingIQAStatusMem(ImageRecord* image, int32_t update, int32_t tests, int32_t speckle_limit,
                            int32_t micr_limit, int32_t corner_limit, char* code_line, char* ocr_line,
                            char* ocr_confidence, int32_t e, int32_t f, int32_t g, int32_t h, int32_t* results);

}  // namespace vexa
