// The supplied-image scan: the pipeline's front processing on a front, a
// rear and a code line that the caller hands in, with no device. OVXNoScan
// itself is declared in vexa/pipeline.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/types.h"

namespace vexa {

// Whether a caller's record may be copied into a pipeline buffer of room
// bytes: 0, -102 for a null record, -104 for a depth other than 4, 8 or 24
// bits or a size without pixels, -607 when its bytes (ImageRecordBytes)
// exceed the room. Reads only the 8-byte header.
int32_t CheckSuppliedImage(const ImageRecord* record, size_t room);

// Marks the weak cells of an optical reading: every cell whose confidence
// is '1' or lower (or missing) becomes '@'. Both texts are NUL-terminated.
void MarkWeakCells(char* text, const char* confidence);

}  // namespace vexa
