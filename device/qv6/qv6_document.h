// The current document of the single-document models: its code line and the
// library's bitmaps, which the device callbacks store on the library's event
// thread and the scan loops, the fetch and the clear read or empty on the API
// thread, and the words around them.
//
// The code line and the bitmap pointers are one record under one mutex: a
// reader copies or empties them whole, so it never sees a code line half
// written or a bitmap of another document. Every lock is held briefly and
// never across a device or user call.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vexa {

inline constexpr int32_t kCodeLineSize = 256;

struct Qv6DocumentState {
  std::mutex mu;  // guards szCodeLine, pDIBPtrFront and pDIBPtrBack
  // The code line of the current document after formatting, NUL-terminated.
  char szCodeLine[kCodeLineSize] = {};
  // The library's packed bitmaps of the current document; nullptr = none.
  void* pDIBPtrFront = nullptr;
  void* pDIBPtrBack = nullptr;

  // Tick when status bit 0x400000 (rear image ready) was first seen; 0 while
  // it is clear. The QV840's pocket choice waits for the rear to settle.
  std::atomic<uint32_t> iRearReadyTick{0};
};

Qv6DocumentState& GetQv6DocumentState();

// Empties the code line and forgets both bitmaps.
void ClearDocumentParts();

}  // namespace vexa
