// The LT165M's top-edge alignment: the sheet can reach its image sensor
// unevenly, so that the document's top edge in a gray or colour image is a
// slope or a series of steps. The scan pipeline calls this on the front and
// the rear of each LT165M document when asked to.
#pragma once

#include <cstdint>

#include "vexa/types.h"

namespace vexa {

// Moves every pixel column of the record up so that the document's top
// edge lies on row 0, cutting the image to the document height; the record
// is left as it is when the edges cannot be measured. Returns 0.
int32_t LT165MAlignVertical(ImageRecord* record);

}  // namespace vexa
