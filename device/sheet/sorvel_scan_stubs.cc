// The sheet and card scanners' scans, until their scan paths exist: they
// answer that no sheet scanner is open.
#include "device/sheet/sorvel_params.h"

namespace vexa {

int32_t SorvelScanToFile(int32_t, const char*, char*, const char*, char*, char*, char*, int32_t) { return -125; }
int32_t SorvelScanToMemory(int32_t, ImageRecord*, int32_t*, ImageRecord*, int32_t*, char*, int32_t*, int32_t) {
  return -125;
}

}  // namespace vexa
