// Stand-ins for the operations of qv610_pending.h until their own code
// exists. The HN3600 callbacks ignore their events and its scan answers
// -605; the print set-up accepts and keeps nothing.
#include "device/qv6/qv610_pending.h"

namespace vexa {

void cbPipeStatusChange(uintptr_t, uintptr_t) {}
void cbPipeMICRData(uint32_t, uint8_t, uintptr_t) {}
void cbPipeFrontImage(uint32_t, uint8_t, uintptr_t) {}
void cbPipeRearImage(uint32_t, uint8_t, uintptr_t) {}
void cbPipeDocFault(uint32_t, uint8_t, uintptr_t) {}

int32_t PipelineGetImage(const char*, const char*, ImageRecord*, ImageRecord*, int32_t*, int32_t*, char*, int32_t*,
                         int32_t) {
  return -605;
}

}  // namespace vexa
