// The optical read of the double-feed check, through the reader a test may
// put in the folder's state record (GetIqaState().reader; null restores
// ReadOCRMICRImage).
#pragma once

#include <cstdint>

#include "pipeline/iqa/iqa_state.h"
#include "vexa/types.h"

namespace vexa {

// Reads through the state record's reader, or ReadOCRMICRImage.
int32_t IqaCombTopEdgeRead(const ImageRecord* image, char* text, char* confidence);

}  // namespace vexa
