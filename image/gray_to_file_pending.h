// The G4 TIFF writers that the conversion calls. Stand-ins until those
// writers are part of the tree.
#pragma once

#include <cstdint>

#include "image/image_record.h"
#include "vexa/types.h"

namespace vexa {

int32_t CompressBitonalToMemory(const char* name, ImageRecord* record);
int32_t funcCompressImageBitonal(int fd, int32_t unused, ImageRecord* record);

}  // namespace vexa
