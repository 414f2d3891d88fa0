// The documents of the single-document models: the code line and the
// library's bitmaps of the one being delivered, which the device callbacks
// store on the library's event thread and the scan loops, the fetch and the
// clear read or empty on the API thread; the documents no loop took yet;
// and the words around them.
//
// The parts, the kept documents and the held ones are one record under one
// mutex: a reader copies or empties them whole, so it never sees a code
// line half written or a bitmap of another document. Every lock is held
// briefly and never across a device or user call.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace vexa {

inline constexpr int32_t kCodeLineSize = 256;

// The room of the copy of the UV front bitmap.
inline constexpr size_t kUVImageSize = 4000000;

// How many documents the events keep for the scan loops when the next one
// enters the track before a loop took the last (the loop's thread was held
// up, say by a window message, while early scans feed on).
inline constexpr size_t kEarlierDocumentsKept = 4;

// A document whose delivery ended, untaken, when the next one entered the
// track. The library's bitmaps are valid only until the next document is
// fed, so they are copied (with the 1,024 spare bytes a bitmap has after
// its rows); a bitmap that cannot be copied is left out (nullptr).
struct Qv6EarlierDocument {
  int32_t parts = 0;        // kPartCodeLine | kPartFront | kPartRear delivered
  int32_t double_feed = 0;  // -217: the scanner reported a double feed on this document
  int32_t device_error = 0;  // the device error reported while it was in the track, or 0
  // A device error alone (no parts), reported after a scan loop took the
  // document in the track: the call that took it may still claim it, else
  // the next call returns it.
  bool late = false;
  char szCodeLine[kCodeLineSize] = {};
  std::vector<uint8_t> front, back;
};

struct Qv6DocumentState {
  std::mutex mu;  // guards every field below up to the atomics, and pUVImage's bytes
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
  int32_t iHeldDoubleFeed = 0;  // -217 when the held document was double fed
  int32_t iHeldDeviceError = 0;  // the held document's device error, or 0
  std::vector<uint8_t> held_front, held_back;  // the bitmaps of a held earlier document

  // The document the events are delivering: its double-feed report (-217 or
  // 0), and whether a scan loop has taken it (what still comes for it is
  // its own and goes with it at the next document).
  int32_t iDoubleFeed = 0;
  bool taken = false;
  // The device error reported while this document is in the track (the
  // status events, or a status poll that cleared the error first). One per
  // document: the events and a poll may both see the same error before it
  // is cleared. It stays set once the document is taken, so that a second
  // sighting is not charged again.
  int32_t iDeviceError = 0;
  // Documents delivered whole or in part and not yet taken, oldest first.
  std::deque<Qv6EarlierDocument> earlier;
  // What the last status event showed: a document in the track, the
  // double-feed error. A document enters when the first shows after it did
  // not; the scanner reports a double feed when the second first shows.
  bool in_track_seen = false;
  bool double_feed_seen = false;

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

// Empties the code line, forgets both bitmaps and every document kept for
// the scan loops; what still comes for the document in the track goes with
// it.
void ClearDocumentParts();

// Events: stores a part of the document being delivered (the formatted
// code line, or the bitmap for kPartFront and kPartRear) and sets its bit
// in iDocumentStatus, in one hold of the lock, so that a loop sees the part
// once it sees the bit, and the bit with the part.
void StoreDocumentCodeLine(const char* text);
void StoreDocumentBitmap(int32_t part, void* dib);

// Events: the words of one status event. A document entering the track
// (kStatInTrack after a status without it) begins the next document: the
// last one, when no scan loop took it and something of it came, is kept
// for the loops. A double-feed error that was not there before
// (double_feed_reported) is charged to the document being delivered and
// sets DFStatus to -217. A device error (device_error < 0, the mapped
// status code) is charged as NoteDocumentError does and set in
// iScannerStatus, in the same hold of the lock, so that no loop sees the
// word before the document carries the error. Bit kPartInTrack is set
// while a document shows.
void NoteDocumentStatus(uint32_t status, bool double_feed, bool double_feed_reported, int32_t device_error = 0);

// Charges a device error (a negative status code) to the document in the
// track: the one being delivered, or, when a scan loop has already taken
// it, a late record of the error alone behind it. Nothing when that
// document already carries one.
void NoteDocumentError(int32_t device_error);

// What the next hand-over takes: the oldest kept document, else the one
// being delivered unless a loop took it.
struct Qv6NextDocument {
  int32_t parts = 0;         // parts delivered
  int32_t device_error = 0;  // its device error, or 0
  bool ended = false;        // a kept document: nothing more comes for it
};
Qv6NextDocument NextDocument();
int32_t NextDocumentParts();

// The hand-over: takes the document NextDocument tells of (its parts of
// `wanted` only, when it is the one being delivered; a part not named
// stays with it) into the held fields, and removes kPartInTrack and what
// it took from iDocumentStatus. Returns the parts taken; *device_error
// (when given) receives the document's device error, or 0.
int32_t HoldDocumentParts(int32_t wanted, int32_t* device_error = nullptr);

// Takes the next document when it carries a device error (it ends there,
// and nothing of it is delivered): returns the error, else 0 with nothing
// taken.
int32_t TakeDocumentError();

// Takes the late record of a device error that came after the hand-over
// of the document a loop took last, when it is next: returns the error,
// else 0.
int32_t TakeLateDocumentError();

// Whether a document not yet taken carries this device error.
bool DocumentErrorPending(int32_t device_error);

// Forgets the held parts; the fetch reads the events' fields again.
void ReleaseHeldParts();

// DFStatus after a document's review: -217 while a document not yet taken
// carries a double feed, else -220 while one carries a device error, else
// 0.
void SettleDoubleFeedStatus();

// Marks the UV copy as holding no image.
void EmptyUVImage();

// Allocates pUVImage (empty) when it is absent; false when it cannot be had.
bool AllocateUVImage();

}  // namespace vexa
