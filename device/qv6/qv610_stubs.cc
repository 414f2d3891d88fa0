// Stand-ins for the first-generation operations of qv610_calls.h until the
// first-generation back end provides them: they answer as a scanner that is
// not open and change nothing.
#include "device/qv6/qv610_calls.h"

namespace vexa {

int32_t funcQV610SetCONFIG(const char*) { return 0; }
int32_t funcQV610SetDeviceParam(const char*, int32_t, int32_t) { return 0; }
int32_t funcQV610Disable() { return 1; }
int32_t funcQV610GetOptionWord() { return -615; }
uint32_t funcQV610GetStatusFlag() { return 0; }
int32_t CheckPrintCarriage() { return 0; }
int32_t ClearHN3600HaltFlag() { return 0; }
int32_t funcQV610StatusCheck() { return 0; }

int32_t QV610GetScannerInfo(uint8_t*, uint8_t*, char* vendor, char* product, char* release, int32_t) {
  if (vendor) vendor[0] = '\0';
  if (product) product[0] = '\0';
  if (release) release[0] = '\0';
  return -124;
}

int32_t QV610GetScannerSerialNumber(char* serial, int32_t* count1, int32_t* count2) {
  if (serial) serial[0] = '\0';
  if (count1) *count1 = 0;
  if (count2) *count2 = 0;
  return -124;
}

}  // namespace vexa
