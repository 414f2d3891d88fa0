// Stand-ins for the operations of qv610_pending.h until their own code
// exists. The callbacks ignore their events; the print set-up accepts and
// keeps nothing; the pocket choice and the eject go straight to the device
// library.
#include "device/qv6/qv610_pending.h"

#include "device/qv6/qv6_config.h"
#include "device/qv6/qv6_state.h"
#include "device/qv6/qv6dll.h"

namespace vexa {

void cbStatusChange(uintptr_t, uintptr_t) {}
void cbMICR(uintptr_t, uintptr_t) {}
void cbMICRRaw(uintptr_t, uintptr_t) {}
void cbFrontImage(uintptr_t, uintptr_t) {}
void cbRearImage(uintptr_t, uintptr_t) {}
void cbPipeStatusChange(uintptr_t, uintptr_t) {}
void cbPipeMICRData(uint32_t, uint8_t, uintptr_t) {}
void cbPipeFrontImage(uint32_t, uint8_t, uintptr_t) {}
void cbPipeRearImage(uint32_t, uint8_t, uintptr_t) {}
void cbPipeDocFault(uint32_t, uint8_t, uintptr_t) {}

int32_t SetPocketStatus(int32_t pocket) {
  if (!Qv6Ok(QV6SetPocket(GetQv6State().dwDevice.load(), pocket))) return Qv6LibraryError();
  return 0;
}

int32_t funcQV610DownloadFirmware(const char* file) {
  if (!file) return -103;
  if (!Qv6Ok(QV6DownloadFirmware(GetQv6State().dwDevice.load(), file))) return Qv6LibraryError();
  return 0;
}

int32_t funcQV610SetPrintText(const char*, int32_t, int32_t) { return 0; }
int32_t funcQV610SetPrintBitmap(const char*, int32_t, int32_t) { return 0; }
int32_t OVXBatchPrintString(const char*, int32_t, int32_t, int32_t, int32_t) { return 0; }

int32_t EjectDocumentByFamily(int32_t, int32_t) {
  if (!Qv6Ok(QV6EjectDocument(GetQv6State().dwDevice.load(), 1))) return Qv6LibraryError();
  return 0;
}

}  // namespace vexa
