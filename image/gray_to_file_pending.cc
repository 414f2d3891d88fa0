/*
 * Both writers here touch nothing and just return the status -605.
 */
#include "image/gray_to_file_pending.h"

namespace vexa {

int32_t CompressBitonalToMemory(const char*, ImageRecord*) { return -605; }
int32_t funcCompressImageBitonal(int, int32_t, ImageRecord*) { return -605; }

}  // namespace vexa
