// Stand-ins for the operations of qv610_pending.h until their own code
// exists. The print set-up accepts and keeps nothing.
#include "device/qv6/qv610_pending.h"

namespace vexa {

int32_t funcQV610SetPrintText(const char*, int32_t, int32_t) { return 0; }
int32_t funcQV610SetPrintBitmap(const char*, int32_t, int32_t) { return 0; }
int32_t OVXBatchPrintString(const char*, int32_t, int32_t, int32_t, int32_t) { return 0; }

}  // namespace vexa
