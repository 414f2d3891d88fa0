// The document scan pipeline's services that the back ends call on a
// document they review: the special-document lookup, the image-quality check
// of a double-fed document's top edge, and the UV image writer.
//
// The image-quality check of the top edge is IQAStatusCombTopEdge
// (vexa/iqa.h); the UV writer is in uv_write.h.
#pragma once

#include <cstdint>

#include "pipeline/review/uv_write.h"
#include "vexa/iqa.h"
#include "vexa/types.h"

namespace vexa {

// The index of the first special-document entry whose Routing and Account
// patterns ('?' stands for any digit) both occur in the code line, or -1
// (also for a null line). Changes nothing.
int32_t OVXScanExpectFind(const char* code_line);


}  // namespace vexa
