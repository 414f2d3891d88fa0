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
#include <memory>
#include <mutex>

namespace vexa {

inline constexpr int32_t kCodeLineSize = 256;

// The room of the copy of the UV front bitmap.
inline constexpr size_t kUVImageSize = 4000000;

struct Qv6DocumentState {
  std::mutex mu;  // guards szCodeLine, szKRMCodeLine, pDIBPtrFront, pDIBPtrBack and pUVImage's bytes
  // The code line of the current document after formatting, NUL-terminated.
  char szCodeLine[kCodeLineSize] = {};
  // The second (KRM) decoder's reading of the current document.
  char szKRMCodeLine[kCodeLineSize] = {};
  // A copy of the UV front bitmap (kUVImageSize bytes, allocated for UV
  // captures); its first two bytes 0 when it holds none.
  std::unique_ptr<uint8_t[]> pUVImage;
  // The library's packed bitmaps of the current document; nullptr = none.
  void* pDIBPtrFront = nullptr;
  void* pDIBPtrBack = nullptr;

  // The parts the scan loop took over from the events at the end of its
  // wait (HoldDocumentParts): the fetch reads these while `held` is set, so
  // the events of the next document, which may already be under way, fill
  // the fields above afresh.
  bool held = false;
  char szHeldCodeLine[kCodeLineSize] = {};
  void* pHeldFront = nullptr;
  void* pHeldBack = nullptr;

  // Tick when status bit 0x400000 (rear image ready) was first seen; 0 while
  // it is clear. The QV840's pocket choice waits for the rear to settle.
  std::atomic<uint32_t> iRearReadyTick{0};
  // Tick when the feeder was last seen empty; 0 while a document is there.
  std::atomic<uint32_t> dwFeederEmptyTick{0};
  // Automatic font: 1 while the reading is taken as E13B, 0 once the KRM
  // decoder's CMC7 reading replaced it.
  std::atomic<int32_t> iAutoFontE13B{0};
  // With the sorter: no user callback has taken the code line yet.
  std::atomic<int32_t> iPocketPending{0};
  // A PK15 delivered samples or an image while scanning was not enabled.
  std::atomic<int32_t> iPK15LateEvent{0};
};

Qv6DocumentState& GetQv6DocumentState();

// Empties the code line and forgets both bitmaps.
void ClearDocumentParts();

// Takes over the parts of `parts` (kPartCodeLine, kPartFront, kPartRear)
// from the events' fields into the held ones, empties what it took and
// removes those bits (and kPartInTrack) from iDocumentStatus. A part not
// named stays with the events.
void HoldDocumentParts(int32_t parts);

// Forgets the held parts; the fetch reads the events' fields again.
void ReleaseHeldParts();

// Marks the UV copy as holding no image.
void EmptyUVImage();

// Allocates pUVImage (empty) when it is absent; false when it cannot be had.
bool AllocateUVImage();

}  // namespace vexa
