/*
 * Sorts what the device events deliver into documents and hands them to the scan loops one at a
 * time, oldest first. The events fill the current fields; when another document enters the track,
 * an untaken one moves to a short queue with its bitmaps copied. A hand-over empties the queue
 * before it touches the current document, and puts what it takes into the held fields. The part
 * bits in iDocumentStatus belong to the current document only, so they change under the same mutex
 * as its fields. That mutex is not recursive: the helpers in the unnamed namespace expect it held,
 * while the public functions lock it themselves.
 */
#include "device/qv6/qv6_document.h"

#include <cstring>
#include <new>
#include <utility>

#include "device/qv6/qv6_state.h"
#include "image/bitmap/dib.h"

namespace vexa {
namespace {

// Leaves out kPartInTrack, so clearing a document's parts does not disturb the in-track bit.
constexpr int32_t kDocumentParts = kPartCodeLine | kPartFront | kPartRear;

// Room a bitmap is given after its rows (as CreateDIB gives it).
constexpr size_t kDibSpare = 1024;

// A copy of a library bitmap: header, colour table and rows, then the spare
// bytes zeroed. Empty when the header does not describe a bitmap of an
// image record's size.
std::vector<uint8_t> CopyDib(const void* dib) {
  std::vector<uint8_t> out;
  if (!dib) return out;
  uint32_t header = 0;
  std::memcpy(&header, dib, 4);
  if (header != 40 && header != 12) return out;
  const int64_t width = DibWidth(dib);
  int64_t height = DibHeight(dib);
  // A negative height marks a top-down bitmap; the size needs the row count alone.
  if (height < 0) height = -height;
  const uint16_t bits = DibBitCount(dib);
  if (width < 1 || width > 32767 || height < 1 || height > 32767 || bits == 0 || bits > 32) return out;
  // An 8 x 2 bitmap of 8 bits with a 40-byte header and a 1024-byte colour table takes 40 + 1024 +
  // 8 * 2 = 1080 bytes, and 2104 with the spare.
  const uint64_t bytes = header + DibPaletteSize(dib) + DibStride(width, bits) * static_cast<uint64_t>(height);
  try {
    out.assign(static_cast<size_t>(bytes) + kDibSpare, 0);
  } catch (const std::bad_alloc&) {
    // Running out of memory costs only this bitmap: the kept document still goes into the queue
    // with its code line.
    out.clear();
    return out;
  }
  std::memcpy(out.data(), dib, static_cast<size_t>(bytes));
  return out;
}

// Empties the fields of the document being delivered. Under the lock.
void EmptyCurrent(Qv6DocumentState& d) {
  d.szCodeLine[0] = '\0';
  d.pDIBPtrFront = nullptr;
  d.pDIBPtrBack = nullptr;
  d.iDoubleFeed = 0;
  d.iDeviceError = 0;
}

// Keeps a record for the loops, dropping the oldest past the limit. Under
// the lock.
void Keep(Qv6DocumentState& d, Qv6EarlierDocument&& e) {
  // With a limit of 4, storing documents 0 to 5 leaves 2 to 5.
  if (d.earlier.size() >= kEarlierDocumentsKept) d.earlier.pop_front();
  d.earlier.push_back(std::move(e));
}

// Charges a device error to the document in the track. Under the lock.
void ChargeError(Qv6DocumentState& d, int32_t device_error) {
  if (device_error >= 0 || d.iDeviceError != 0) return;
  // Set even when the document is already taken, so that a second sighting stops at the check
  // above and adds no second late record.
  d.iDeviceError = device_error;
  if (!d.taken) return;
  Qv6EarlierDocument e;
  e.device_error = device_error;
  e.late = true;
  Keep(d, std::move(e));
}

// Empties the held fields. Under the lock.
void EmptyHeld(Qv6DocumentState& d) {
  d.szHeldCodeLine[0] = '\0';
  d.pHeldFront = d.pHeldBack = nullptr;
  d.iHeldDoubleFeed = 0;
  d.iHeldDeviceError = 0;
  d.held_front.clear();
  d.held_back.clear();
}

// Takes the next document as the hand-over does and ends it there, its
// parts not delivered: returns its device error. Under the lock, with a
// next document that carries one.
int32_t TakeErrored(Qv6DocumentState& d) {
  Qv6State& st = GetQv6State();
  int32_t error = 0;
  // A kept document leaves the queue alone; the current fields and their part bits belong to a
  // later document and stay.
  if (!d.earlier.empty()) {
    error = d.earlier.front().device_error;
    d.earlier.pop_front();
  } else {
    error = d.iDeviceError;
    d.szCodeLine[0] = '\0';
    d.pDIBPtrFront = d.pDIBPtrBack = nullptr;
    d.iDoubleFeed = 0;
    // iDeviceError is left set on purpose: taken hides it from NextError, and ChargeError still
    // sees that this document has had its error.
    d.taken = true;
    st.iDocumentStatus.fetch_and(~kDocumentParts);
  }
  st.iDocumentStatus.fetch_and(~kPartInTrack);
  return error;
}

// The device error of the next document, or 0. Under the lock.
int32_t NextError(const Qv6DocumentState& d) {
  if (!d.earlier.empty()) return d.earlier.front().device_error;
  return d.taken ? 0 : d.iDeviceError;
}

}  // namespace

Qv6DocumentState& GetQv6DocumentState() {
  static Qv6DocumentState state;
  return state;
}

void ClearDocumentParts() {
  Qv6DocumentState& d = GetQv6DocumentState();
  std::lock_guard<std::mutex> g(d.mu);
  EmptyCurrent(d);
  // Leftover part bits are then ignored by NextDocument and HoldDocumentParts until a document
  // enters. As iDeviceError is now 0, an error arriving before that becomes a late record.
  d.taken = true;
  d.earlier.clear();
  d.held = false;
  EmptyHeld(d);
}

void StoreDocumentCodeLine(const char* text) {
  Qv6DocumentState& d = GetQv6DocumentState();
  std::lock_guard<std::mutex> g(d.mu);
  // Text longer than 255 characters is cut, leaving room for the terminator; text must not be
  // null.
  const size_t n = strnlen(text, kCodeLineSize - 1);
  std::memcpy(d.szCodeLine, text, n);
  d.szCodeLine[n] = '\0';
  GetQv6State().iDocumentStatus.fetch_or(kPartCodeLine);
}

void StoreDocumentBitmap(int32_t part, void* dib) {
  Qv6DocumentState& d = GetQv6DocumentState();
  std::lock_guard<std::mutex> g(d.mu);
  // Only the pointer is stored, so the bitmap stays the library's. The part must be exactly one of
  // the two bits; a combination stores nothing and sets no bit.
  if (part == kPartFront) d.pDIBPtrFront = dib;
  else if (part == kPartRear) d.pDIBPtrBack = dib;
  else return;
  GetQv6State().iDocumentStatus.fetch_or(part);
}

// Entry is handled before the errors, so a status that shows both a new document and a new error
// charges the error to the new document.
void NoteDocumentStatus(uint32_t status, bool double_feed, bool double_feed_reported, int32_t device_error) {
  Qv6State& st = GetQv6State();
  Qv6DocumentState& d = GetQv6DocumentState();
  std::lock_guard<std::mutex> g(d.mu);
  const bool in_track = (status & kStatInTrack) != 0;
  if (in_track && !d.in_track_seen) {
    const int32_t parts = st.iDocumentStatus.load() & kDocumentParts;
    // A document with no part but a double feed or an error is kept too, or its report would be
    // lost.
    if (!d.taken && (parts != 0 || d.iDoubleFeed != 0 || d.iDeviceError != 0)) {
      Qv6EarlierDocument e;
      e.parts = parts;
      e.double_feed = d.iDoubleFeed;
      e.device_error = d.iDeviceError;
      std::memcpy(e.szCodeLine, d.szCodeLine, kCodeLineSize);
      e.szCodeLine[kCodeLineSize - 1] = '\0';
      if (parts & kPartFront) e.front = CopyDib(d.pDIBPtrFront);
      if (parts & kPartRear) e.back = CopyDib(d.pDIBPtrBack);
      Keep(d, std::move(e));
    }
    EmptyCurrent(d);
    d.taken = false;
    // Must follow the reading of the bits above, and makes the new document start with no parts.
    st.iDocumentStatus.fetch_and(~kDocumentParts);
  }
  d.in_track_seen = in_track;
  if (double_feed && !d.double_feed_seen && double_feed_reported) d.iDoubleFeed = -217;
  // Recorded even when the error is not reported, so a double feed that persists is not charged
  // later to another document.
  d.double_feed_seen = double_feed;
  if (double_feed && double_feed_reported) st.DFStatus.store(-217);
  if (device_error < 0) {
    ChargeError(d, device_error);
    st.iScannerStatus.store(device_error);
  }
  // Only set here; the hand-overs clear it, not a status without a document.
  if (in_track) st.iDocumentStatus.fetch_or(kPartInTrack);
}

void NoteDocumentError(int32_t device_error) {
  Qv6DocumentState& d = GetQv6DocumentState();
  std::lock_guard<std::mutex> g(d.mu);
  ChargeError(d, device_error);
}

Qv6NextDocument NextDocument() {
  Qv6DocumentState& d = GetQv6DocumentState();
  std::lock_guard<std::mutex> g(d.mu);
  Qv6NextDocument n;
  // A late record shows here with parts 0 and a negative error, so parts alone do not tell whether
  // something waits.
  if (!d.earlier.empty()) {
    n.parts = d.earlier.front().parts;
    n.device_error = d.earlier.front().device_error;
    n.ended = true;
  } else if (!d.taken) {
    n.parts = GetQv6State().iDocumentStatus.load() & kDocumentParts;
    n.device_error = d.iDeviceError;
  }
  return n;
}

int32_t NextDocumentParts() { return NextDocument().parts; }

int32_t HoldDocumentParts(int32_t wanted, int32_t* device_error) {
  Qv6DocumentState& d = GetQv6DocumentState();
  Qv6State& st = GetQv6State();
  std::lock_guard<std::mutex> g(d.mu);
  d.held = true;
  // Frees the copies of the previous hand-over, so pointers read from the held fields end here.
  EmptyHeld(d);
  // Read before the queue is popped or taken is set, as both change which document is next.
  if (device_error) *device_error = NextError(d);
  int32_t took = 0;
  if (!d.earlier.empty()) {
    Qv6EarlierDocument& e = d.earlier.front();
    // The record is removed whole, so wanted does not apply and all its parts are returned.
    took = e.parts;
    std::memcpy(d.szHeldCodeLine, e.szCodeLine, kCodeLineSize);
    d.held_front = std::move(e.front);
    d.held_back = std::move(e.back);
    // The part bit can be set while the copy is empty; the held pointer then stays null, and the
    // fetch must check it.
    if (!d.held_front.empty()) d.pHeldFront = d.held_front.data();
    if (!d.held_back.empty()) d.pHeldBack = d.held_back.data();
    d.iHeldDoubleFeed = e.double_feed;
    d.iHeldDeviceError = e.device_error;
    d.earlier.pop_front();
    st.iDocumentStatus.fetch_and(~kPartInTrack);
    return took;
  }
  if (d.taken) {
    st.iDocumentStatus.fetch_and(~kPartInTrack);
    return 0;
  }
  // With all three parts delivered and only the code line and front wanted, the rear keeps its
  // pointer and bit until the next document enters, but no later hand-over returns it.
  took = st.iDocumentStatus.load() & kDocumentParts & wanted;
  if (took & kPartCodeLine) {
    std::memcpy(d.szHeldCodeLine, d.szCodeLine, kCodeLineSize);
    d.szHeldCodeLine[kCodeLineSize - 1] = '\0';
    d.szCodeLine[0] = '\0';
  }
  if (took & kPartFront) {
    // Here the library's own pointer is passed on, not a copy.
    d.pHeldFront = d.pDIBPtrFront;
    d.pDIBPtrFront = nullptr;
  }
  if (took & kPartRear) {
    d.pHeldBack = d.pDIBPtrBack;
    d.pDIBPtrBack = nullptr;
  }
  d.iHeldDoubleFeed = d.iDoubleFeed;
  d.iDoubleFeed = 0;
  // Unlike iDoubleFeed, the error is copied but not reset, so a repeated report of it is not
  // charged again.
  d.iHeldDeviceError = d.iDeviceError;
  d.taken = true;
  st.iDocumentStatus.fetch_and(~took & ~kPartInTrack);
  return took;
}

int32_t TakeDocumentError() {
  Qv6DocumentState& d = GetQv6DocumentState();
  std::lock_guard<std::mutex> g(d.mu);
  if (NextError(d) >= 0) return 0;
  return TakeErrored(d);
}

int32_t TakeLateDocumentError() {
  Qv6DocumentState& d = GetQv6DocumentState();
  std::lock_guard<std::mutex> g(d.mu);
  // Looks at the front only: a late record behind another kept document has to wait its turn.
  if (d.earlier.empty() || !d.earlier.front().late) return 0;
  return TakeErrored(d);
}

bool DocumentErrorPending(int32_t device_error) {
  Qv6DocumentState& d = GetQv6DocumentState();
  std::lock_guard<std::mutex> g(d.mu);
  // A taken document still holds its old error, hence the test of taken first.
  if (!d.taken && d.iDeviceError == device_error) return true;
  for (const Qv6EarlierDocument& e : d.earlier)
    if (e.device_error == device_error) return true;
  return false;
}

void ReleaseHeldParts() {
  Qv6DocumentState& d = GetQv6DocumentState();
  std::lock_guard<std::mutex> g(d.mu);
  d.held = false;
  EmptyHeld(d);
}

void SettleDoubleFeedStatus() {
  Qv6DocumentState& d = GetQv6DocumentState();
  std::lock_guard<std::mutex> g(d.mu);
  bool double_feed = !d.taken && d.iDoubleFeed != 0;
  bool device_error = !d.taken && d.iDeviceError != 0;
  for (const Qv6EarlierDocument& e : d.earlier) {
    double_feed = double_feed || e.double_feed != 0;
    device_error = device_error || e.device_error != 0;
  }
  // A double feed outranks a device error when both wait.
  GetQv6State().DFStatus.store(double_feed ? -217 : device_error ? -220 : 0);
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
    // The plain form of new would throw; this one gives null, which becomes the false result.
    d.pUVImage.reset(new (std::nothrow) uint8_t[kUVImageSize]);
    if (!d.pUVImage) return false;
    // The remaining bytes are left uninitialised; two zero bytes are enough to mark the buffer as
    // empty.
    d.pUVImage[0] = d.pUVImage[1] = 0;
  }
  return true;
}

}  // namespace vexa
