// The optical read of the double-feed check, through the reader a test may
// put in the folder's state record (GetIqaState().reader; null restores
// ReadOCRMICRImage), and the entry points' work buffers, which the record's
// limit may refuse.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/iqa/iqa_state.h"
#include "vexa/types.h"

namespace vexa {

// Reads through the state record's reader, or ReadOCRMICRImage.
int32_t IqaCombTopEdgeRead(const ImageRecord* image, char* text, char* confidence);

// Whether a work buffer of n bytes may be taken (the state record's limit).
bool IqaWorkAllowed(size_t n);

}  // namespace vexa
