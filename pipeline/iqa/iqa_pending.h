// The code-line verification the double-feed check calls, until the
// verification with the optical read is linked in: PendingVerifyMICRWithOCR
// (magnetic line, optical text, optical digits, result buffer of 256 bytes,
// verification level) takes VerifyMICRWithOCR's arguments and result.
#pragma once

#include <cstdint>

namespace vexa {

int32_t PendingVerifyMICRWithOCR(char* magnetic, char* optical, char* confidence, char* result, int32_t level);

}  // namespace vexa
