#include "device/qv6/qv6_document.h"

#include <new>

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
