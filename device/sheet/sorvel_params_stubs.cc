// Stand-ins until the sheet back end translates parameters: no parameter has
// a device property.
#include "device/sheet/sorvel_params.h"

namespace vexa {

int32_t SorvelSetApiParam(int32_t, int32_t) { return kSorvelNoProperty; }
int32_t SorvelGetApiParam(int32_t) { return kSorvelNoProperty; }

// No sheet or card scanner answers until the sheet back end exists.
int32_t SorvelInit() { return -125; }
int32_t SorvelExit() { return -100; }
int32_t SorvelStatus() { return -125; }

int32_t LTGetScannerSerialNumber(char* serial, int32_t* count1, int32_t* count2) {
  if (serial) serial[0] = '\0';
  if (count1) *count1 = 0;
  if (count2) *count2 = 0;
  return -126;
}

int32_t SorvelScanToFile(int32_t, const char*, char*, const char*, char*, char*, char*, int32_t) { return -125; }
int32_t SorvelScanToMemory(int32_t, ImageRecord*, int32_t*, ImageRecord*, int32_t*, char*, int32_t*, int32_t) {
  return -125;
}
int32_t SorvelEject() { return -125; }

}  // namespace vexa
