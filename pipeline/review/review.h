// The document scan pipeline's services that the back ends call on a
// document they review: the special-document lookup, the image-quality check
// of a double-fed document's top edge, and the UV image writer.
//
// The image-quality check of the top edge is IQAStatusCombTopEdge
// (vexa/iqa.h). The UV writer answers for its pipeline stage until that
// exists: it has no UV image to write.
#pragma once

#include <cstdint>

#include "vexa/iqa.h"
#include "vexa/types.h"

namespace vexa {

// The index of the first special-document entry whose Routing and Account
// patterns ('?' stands for any digit) both occur in the code line, or -1
// (also for a null line). Changes nothing.
int32_t OVXScanExpectFind(const char* code_line);

// Writes the UV image of the last document: -104 (no UV image yet); the
// size output, when given, is set to 0.
int32_t ScanWriteUVImage(const char* file, ImageRecord* image, int32_t* size, int32_t mode);

}  // namespace vexa
