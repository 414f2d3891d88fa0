#include "device/qv6/qv6_document.h"

#include <cstring>
#include <new>

#include "device/qv6/qv6_state.h"

namespace vexa {

Qv6DocumentState& GetQv6DocumentState() {
  static Qv6DocumentState state;
  return state;
}

void ClearDocumentParts() {
  Qv6DocumentState& d = GetQv6DocumentState();
  std::lock_guard<std::mutex> g(d.mu);
  d.szCodeLine[0] = '\0';
  d.pDIBPtrFront = nullptr;
  d.pDIBPtrBack = nullptr;
  d.held = false;
  d.szHeldCodeLine[0] = '\0';
  d.pHeldFront = d.pHeldBack = nullptr;
}

void HoldDocumentParts(int32_t parts) {
  Qv6DocumentState& d = GetQv6DocumentState();
  {
    std::lock_guard<std::mutex> g(d.mu);
    d.held = true;
    d.szHeldCodeLine[0] = '\0';
    d.pHeldFront = d.pHeldBack = nullptr;
    if (parts & kPartCodeLine) {
      std::memcpy(d.szHeldCodeLine, d.szCodeLine, kCodeLineSize);
      d.szHeldCodeLine[kCodeLineSize - 1] = '\0';
      d.szCodeLine[0] = '\0';
    }
    if (parts & kPartFront) {
      d.pHeldFront = d.pDIBPtrFront;
      d.pDIBPtrFront = nullptr;
    }
    if (parts & kPartRear) {
      d.pHeldBack = d.pDIBPtrBack;
      d.pDIBPtrBack = nullptr;
    }
  }
  GetQv6State().iDocumentStatus.fetch_and(~(parts & (kPartCodeLine | kPartFront | kPartRear)) & ~kPartInTrack);
}

void ReleaseHeldParts() {
  Qv6DocumentState& d = GetQv6DocumentState();
  std::lock_guard<std::mutex> g(d.mu);
  d.held = false;
  d.szHeldCodeLine[0] = '\0';
  d.pHeldFront = d.pHeldBack = nullptr;
}

void EmptyUVImage() {
  Qv6DocumentState& d = GetQv6DocumentState();
  std::lock_guard<std::mutex> g(d.mu);
  if (d.pUVImage) std::memset(d.pUVImage.get(), 0, 256);
}

bool AllocateUVImage() {
  Qv6DocumentState& d = GetQv6DocumentState();
  std::lock_guard<std::mutex> g(d.mu);
  if (!d.pUVImage) {
    d.pUVImage.reset(new (std::nothrow) uint8_t[kUVImageSize]);
    if (!d.pUVImage) return false;
    d.pUVImage[0] = d.pUVImage[1] = 0;
  }
  return true;
}

}  // namespace vexa
