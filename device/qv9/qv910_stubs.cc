// Stand-ins for the second-generation operations of qv910_calls.h that the
// back end does not provide yet (scanning, identification, the system
// report): they answer as with no scanner connected.
#include "device/qv9/qv910_calls.h"

namespace vexa {

int32_t funcQV910Disable() { return kQV910NotConnected; }
int32_t QV910SetRunMode(int32_t) { return kQV910NotConnected; }

int32_t QV910GetScannerInfo(uint8_t*, uint8_t*, char* vendor, char* product, char* release, int32_t) {
  if (vendor) vendor[0] = '\0';
  if (product) product[0] = '\0';
  if (release) release[0] = '\0';
  return -102;
}

int32_t QV910GetScannerSerialNumber(char* serial, int32_t* count1, int32_t* count2) {
  if (serial) serial[0] = '\0';
  if (count1) *count1 = 0;
  if (count2) *count2 = 0;
  return -102;
}

int32_t QV910GetSystemReport(char* buffer, int32_t size) {
  if (buffer && size > 0) buffer[0] = '\0';
  return 0;
}

int32_t QV910GetImage(const char*, const char*, ImageRecord*, ImageRecord*, int32_t*, int32_t*, char* code_line,
                      int32_t* code_line_length, int32_t) {
  if (code_line) code_line[0] = '\0';
  if (code_line_length) *code_line_length = 0;
  return kQV910NotConnected;
}
int32_t QV910GetImageLong(const char*, ImageRecord*, int32_t* size, int32_t) {
  if (size) *size = 0;
  return kQV910NotConnected;
}
int32_t QV910EjectDocument(int32_t, int32_t) { return kQV910NotConnected; }
int32_t QV910ClearDocument(int32_t, int32_t) { return kQV910NotConnected; }

}  // namespace vexa
