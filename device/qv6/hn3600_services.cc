// The HN3600 pipeline's services around the ring: the user's per-document
// callbacks, the code-line query they make, the pocket choice, the
// endorsement print refill, and the three API services that read the ring.
#include <cstring>
#include <vector>

#include "core/callback_table.h"
#include "core/log.h"
#include "core/scanner_state.h"
#include "device/qv6/hn3600_pipe.h"
#include "device/qv6/qv6_config.h"
#include "device/qv6/qv6_state.h"
#include "pipeline/endorse/endorse.h"
#include "platform/clock.h"
#include "vexa/hn3600.h"
#include "vexa/params.h"

namespace vexa {
namespace {

bool Log2() { return LogLevel() >= 2; }

// A copy of one table entry, so that the callbacks can run after the table's lock has been
// released.
struct Due {
  int index;
  int32_t event;
  ImageCallBackFn cb;
};

// The used entries of the user callback table, taken under its lock.
std::vector<Due> UsedEntries() {
  std::vector<Due> out;
  std::lock_guard<std::mutex> g(ImageCallBackMutex());
  for (int i = 0; i < kImageCallBackEntries; ++i) {
    ImageCallBackFn cb = stImageCallBack[i].CB.load(std::memory_order_acquire);
    // The first empty entry ends the list, so the table has to be filled without gaps: an entry
    // behind a hole is not called.
    if (!cb) break;
    out.push_back({i, stImageCallBack[i].dwEvent.load(), cb});
  }
  return out;
}

// Needs a size of at least 1. At most size - 1 characters are copied and a terminator always
// follows: with size 5, "123456" becomes "1234".
void CopyCut(char* out, int32_t size, const char* text) {
  const size_t n = strnlen(text, static_cast<size_t>(size) - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// The two slot services answer only on an HN3600 in sort mode 8.
bool SortModeEight() { return CurrentScannerModel() == kHN3600 && VEXAGetParam(218) == 8; }

}  // namespace

// Entries are tried in table order, and each event needs its done bit set and its called bit
// clear. The caller must not hold the pipe lock, because a callback may ask for the code line and
// funcPipeGetMICR takes that lock.
int32_t ChecksForCallBacks(int32_t index, int32_t, uintptr_t argument) {
  if (index < 0 || index >= kPipeSlots) return 0;
  PipeState& p = GetPipeState();
  PipelineSlot& slot = p.stPipeline[index];
  const std::vector<Due> entries = UsedEntries();
  if (Log2()) {
    LogMessage("1: INSIDE ChecksForCallBacks");
    const ImageCallBackEntry& e0 = stImageCallBack[0];
    LogPrintf("0: dwEvent = %lx, dwCalled = %ld, CB = %lx", static_cast<unsigned long>(e0.dwEvent.load()),
              static_cast<long>(e0.dwCalled.load()),
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e0.CB.load())));
  }
  for (const Due& e : entries) {
    if (Log2()) LogMessage("2: INSIDE ChecksForCallBacks");
    // Read again for each entry, since the previous callback may have set a called bit. With a
    // single read before the loop, two entries for the same event would both fire.
    const int32_t state = slot.iState.load();
    if (e.event == STAT_MICRRDY && (state & kPipeMicrDone) && !(state & kPipeMicrCalled)) {
      if (Log2()) LogMessage("3: INSIDE ChecksForCallBacks");
      // The slot is published before the flag and withdrawn after it, because funcPipeGetMICR
      // reads the flag first. If it catches the slot already back at -1, it falls through to its
      // ring scan.
      p.iCallBackSlot.store(index);
      p.iInMICRCallBack.store(1);
      if (Log2()) LogMessage("4: INSIDE ChecksForCallBacks");
      e.cb(argument);
      p.iInMICRCallBack.store(0);
      p.iCallBackSlot.store(-1);
      // Set only after the callback returns, so the document still counts as unreported while the
      // callback runs. The atomic OR keeps bits that other threads set meanwhile.
      slot.iState.fetch_or(kPipeMicrCalled);
      if (Log2()) LogMessage("5: INSIDE ChecksForCallBacks");
    } else if (e.event == STAT_IMAGEFRDY && (state & kPipeFrontDone) && !(state & kPipeFrontCalled)) {
      e.cb(argument);
      slot.iState.fetch_or(kPipeFrontCalled);
      if (Log2()) LogPrintf("Calling stImageCallBack[%d], dwEvent %lx", e.index, static_cast<unsigned long>(e.event));
    } else if (e.event == STAT_IMAGERRDY && (state & kPipeRearDone) && !(state & kPipeRearCalled)) {
      e.cb(argument);
      slot.iState.fetch_or(kPipeRearCalled);
      if (Log2()) LogPrintf("Calling stImageCallBack[%d], dwEvent %lx", e.index, static_cast<unsigned long>(e.event));
    }
  }
  if (Log2()) LogMessage("Done ChecksForCallBacks");
  return 0;
}

int32_t funcPipeGetMICR(char* buffer, int32_t size) {
  PipeState& p = GetPipeState();
  if (Log2()) LogMessage("funcPipeGetMICR ");
  // The buffer is emptied before anything is looked up, so a call that finds no document returns 0
  // with an empty string.
  if (!buffer || size < 1) return 0;
  buffer[0] = '\0';
  std::lock_guard<std::mutex> g(p.mu);
  // Inside a code-line callback the document being reported answers, even
  // when a later document's samples are in already.
  const int32_t reported = p.iInMICRCallBack.load() ? p.iCallBackSlot.load() : -1;
  if (reported >= 0 && reported < kPipeSlots && p.stPipeline[reported].used) {
    const PipelineSlot& s = p.stPipeline[reported];
    CopyCut(buffer, size, s.szFinalMICR);
    if (Log2()) LogPrintf("End funcQV610GetMICR: iStatus = %d, psMICR = %s", s.iStatus, buffer);
    return s.bDocId;
  }
  int32_t result = 0;
  const int32_t head = p.PipeFIFO.load();
  // Walks the ring once from the head, wrapping at the end, and does not stop at a match. If
  // documents 5 and 6 both have their samples in and are unreported, 6 overwrites 5 in the buffer
  // and in the result.
  for (int32_t i = 0; i < kPipeSlots; ++i) {
    const PipelineSlot& s = p.stPipeline[(head + i) % kPipeSlots];
    const int32_t state = s.iState.load();
    if (Log2()) LogPrintf("iCounter = %d, bDocId = %d, iState = %x, MICR = %s ", i, s.bDocId, state, s.szFinalMICR);
    if (s.used && (state & kPipeMicrIn) && !(state & kPipeMicrCalled)) {
      CopyCut(buffer, size, s.szFinalMICR);
      if (Log2()) LogPrintf("End funcQV610GetMICR: iStatus = %d, psMICR = %s", s.iStatus, buffer);
      result = s.bDocId;
    }
  }
  return result;
}

int32_t HN3600SetPocket(int32_t doc_id, int32_t pocket) {
  PipeState& p = GetPipeState();
  // Document numbers are kept to one byte, so 256 is looked up as 0 and 257 as 1.
  const uint8_t id = static_cast<uint8_t>(doc_id);
  // The device is told first, outside the pipe lock. If it refuses, the function returns before
  // the slot is touched.
  if (VEXAGetParam(32) == 1) {
    const uintptr_t h = GetQv6State().dwDevice.load();
    const int32_t r = QV6SetDocPocket(h, pocket, id);
    if (!Qv6Ok(r)) return Qv6LibraryError();
    if (Log2())
      LogPrintf("HN3600SetPocket: dwDeviceID = %d, iDestinationPocket = %d, iDocument = %d, bReturn = %d",
                static_cast<int>(h), pocket, doc_id, r);
  }
  std::lock_guard<std::mutex> g(p.mu);
  const int32_t n = PipeLookupSlot(p, id);
  // Stored one higher than the pocket given, so pocket 0 is kept as 1. A document with no slot is
  // skipped, and the call still returns 1.
  if (n >= 0) p.stPipeline[n].iPocket = pocket + 1;
  return 1;
}

int32_t PrintCmpNew(int32_t doc_id) {
  PipeState& p = GetPipeState();
  // The counter BatchPrintStringEx stores with the id is the one before its
  // step; noted here for the last-counter query.
  const int32_t counter = BatchCounterAdjust(0, 0);
  const int32_t r = BatchPrintStringEx(1, doc_id & 0xFF);
  if (r > 0) {
    std::lock_guard<std::mutex> g(p.counters_mu);
    // A ring of 16 id and counter pairs: the write position goes from 15 back to 0 while the used
    // count stays at 16, so the seventeenth entry replaces the oldest.
    p.loadedIds[p.loadedNext] = doc_id & 0xFF;
    p.loadedCounters[p.loadedNext] = counter;
    p.loadedNext = (p.loadedNext + 1) % 16;
    if (p.loadedUsed < 16) ++p.loadedUsed;
  }
  if (Log2()) LogPrintf("PrintCmpNew: bDocId = %2d, iStatus = %d", doc_id & 0xFF, r);
  return r;
}

int32_t PrintCmp1() {
  PipeState& p = GetPipeState();
  std::unique_lock<std::mutex> one(p.refill_mu, std::try_to_lock);
  if (!one.owns_lock()) return 0;  // the other thread is refilling
  if (VEXAGetParam(31) == 0) return 0;
  // Keeps the fills four ahead of the rear images: with 10 rear images and 12 fills, 10 + 4 - 12 =
  // 2 more are made.
  const int32_t n = p.iRearImage.load() + 4 - p.iPrintFilled.load();
  if (n <= 0) {
    if (Log2()) LogMessage("PrintCmp1: All Print Buf Full");
    return 0;
  }
  int32_t filled = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t last = p.bDocIdLastPrint.load();
    if (last >= 1024 || last < 0) {
      if (Log2()) LogMessage("PrintCmp1: Invalid bDocIdLastPrint");
      break;
    }
    // Ids wrap within a byte, so 255 is followed by 0. Storing the id below is what moves the next
    // pass on.
    const int32_t id = (last + 1) % 256;
    if (Log2()) LogPrintf("PrintCmp1: Filling %d Buffer", id);
    PrintCmpNew(id);
    p.bDocIdLastPrint.store(id);
    p.iPrintFilled.fetch_add(1);
    ++filled;
  }
  return filled;
}

int32_t PipeBatchReset(int32_t doc_id) {
  PipeState& p = GetPipeState();
  {
    // Zeroing the two indexes is enough, because the counter query reads no further than
    // loadedUsed. The lock is dropped before the batch reset is called.
    std::lock_guard<std::mutex> g(p.counters_mu);
    p.loadedUsed = p.loadedNext = 0;
  }
  return BatchPrintStringExReset(doc_id & 0xFF);
}

}  // namespace vexa

using namespace vexa;

VEXA_API int32_t OVXMicrGetFrontImage(int32_t doc_id, void** front_dib) {
  if (Log2()) LogPrintf("OVXMicrGetFrontImage bDocID %d", doc_id);
  if (!SortModeEight() || !front_dib || doc_id < 0 || doc_id > 255) return -102;
  PipeState& p = GetPipeState();
  const uint8_t id = static_cast<uint8_t>(doc_id);
  // Polls up to 1000 times with 5 ms sleeps, so about five seconds pass before -207. The lock is
  // released before each sleep to let the pipeline finish the image, and the slot is looked up
  // afresh each time because it may have gone.
  for (int poll = 0; poll < 1000; ++poll) {
    {
      std::lock_guard<std::mutex> g(p.mu);
      const int32_t n = PipeLookupSlot(p, id);
      if (n < 0) return -102;
      // The caller receives the slot's own bitmap pointer, not a copy of the bitmap.
      if (p.stPipeline[n].iState.load() & kPipeFrontDone) {
        *front_dib = p.stPipeline[n].DIBFrontPtr;
        return 1;
      }
    }
    platform::Sleep(5);
  }
  return -207;
}

VEXA_API int32_t OVXMicrGetWidth10Inches(int32_t doc_id) {
  if (!SortModeEight() || doc_id < 0 || doc_id > 255) return -102;
  PipeState& p = GetPipeState();
  uint64_t bytes;
  {
    std::lock_guard<std::mutex> g(p.mu);
    const int32_t n = PipeLookupSlot(p, static_cast<uint8_t>(doc_id));
    if (n < 0) return -102;
    bytes = p.stPipeline[n].iMICRBytes;
  }
  // Adding half the divisor rounds to the nearest unit: 1000 bytes give (1000 + 276) / 553 = 2,
  // where plain division would give 1.
  const uint64_t width = VEXAGetParam(6) == 4 ? (bytes + 276) / 553 : (bytes + 206) / 413;
  const int32_t result = width > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(width);
  if (Log2()) LogPrintf("OVXMicrGetWidth10Inches(%d)", result);
  return result;
}

VEXA_API int32_t OVXGetLastBatchCounter(void) {
  PipeState& p = GetPipeState();
  // Stored ids are masked to 0 through 255, so an acknowledged id outside that range, or one no
  // longer among the last 16 fills, gives -1.
  const int32_t id = p.iLastValidIdAcked.load();
  int32_t counter = -1, found = 0;
  {
    std::lock_guard<std::mutex> g(p.counters_mu);
    for (int32_t i = 0; i < p.loadedUsed; ++i) {
      if (p.loadedIds[i] == id) {
        counter = p.loadedCounters[i];
        found = 1;
      }
    }
  }
  if (Log2()) LogPrintf("OVXGetLastBatchCounter Counter %d, iFound %d", counter, found);
  return counter;
}
