#include "device/qv6/qv6_document.h"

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

}  // namespace vexa
