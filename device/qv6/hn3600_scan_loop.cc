// The HN3600 scan loop: each call returns the oldest document of the ring.
// The first call of a batch enables the scanner; the device then keeps
// feeding while the event callbacks and code-line workers fill the ring, and
// the following calls wait for the head slot, complete its images, hand its
// results to the caller, acknowledge it and move the ring on.
#include <algorithm>
#include <cstring>

#include "core/callback_table.h"
#include "core/log.h"
#include "core/params.h"
#include "device/qv6/hn3600_pipe.h"
#include "device/qv6/qv610_diag.h"
#include "device/qv6/qv610_pending.h"
#include "device/qv6/qv6_config.h"
#include "device/qv6/qv6_state.h"
#include "micr/micr_state.h"
#include "pipeline/endorse/endorse.h"
#include "platform/clock.h"
#include "vexa/params.h"

namespace vexa {
namespace {

bool LogOn() { return LogLevel() >= 1; }
bool Log2() { return LogLevel() >= 2; }

constexpr uint32_t kPartReady = STAT_MICRRDY_BIT | STAT_IMAGEFRDY_BIT | STAT_IMAGERRDY_BIT;

// The status as the loop reads it: PipeStatus into the device's words.
struct Reader {
  uintptr_t h;
  uint32_t s = 0, e = 0;
  int32_t r = 0;
  bool Read() {
    r = PipeStatus(h, &s, &e);
    Qv6State& st = GetQv6State();
    st.dwStatusFlag.store(s);
    st.dwErrorFlag.store(e);
    return Qv6Ok(r);
  }
};

bool HasCodeLineCallback() {
  std::lock_guard<std::mutex> g(ImageCallBackMutex());
  for (const ImageCallBackEntry& e : stImageCallBack) {
    if (!e.CB.load()) break;
    if (e.dwEvent.load() == STAT_MICRRDY) return true;
  }
  return false;
}

// A running batch whose head slot holds a document not yet returned.
bool RingHoldsDocument() {
  PipeState& p = GetPipeState();
  if (!p.iPipelineEnable.load()) return false;
  std::lock_guard<std::mutex> g(p.mu);
  return p.stPipeline[p.PipeFIFO.load()].used;
}

// The stop with reset: the batch ends and the counter ring is numbered
// again from the first document never returned.
void StopWithReset(uintptr_t h) {
  PipeState& p = GetPipeState();
  p.iPipelineEnable.store(0);
  p.iPipelineBusy.store(0);
  uint32_t id = 0;
  QV6GetDocId(h, &id);
  PipeBatchReset(static_cast<int32_t>((id + 1) % 256));
  p.bDocIdLastPrint.store(1024);
}

// The stop with clear.
void StopWithClear(uintptr_t h) {
  PipeState& p = GetPipeState();
  p.iPipelineBusy.store(0);
  p.iPipelineEnable.store(0);
  QV6DisableScan(h);
  GetQv6State().iEnableScan.store(0);
  if (VEXAGetParam(184) == 0) QV6ClearErrors(h, 0);
}

// Step 7's table: STAT_ERROR while nothing is in the track.
int32_t StatErrorCode(uint32_t e, uint32_t s) {
  if (e & (kErrTooLong | kErrImageOverrun)) return -607;
  if (e & kErrNotEnabled) return -216;
  if (e & kErrFranker) return -644;
  if (e & kErrOther) return (s & (kStatPocket1Full | kStatPocket2Full)) ? -647 : -648;
  return -220;
}

// Step 26's table after the waits.
int32_t NotCompletedCode(uint32_t e, uint32_t s) {
  if (e & (kErrTooLong | kErrImageOverrun)) return -607;
  if (e & kErrNotEnabled) return -216;
  if (e & kErrDoubleFeed) return -217;
  if (e & kErrJam) return -220;
  if (e & kErrFranker) return -644;
  if (e & kErrOther) return (s & (kStatPocket1Full | kStatPocket2Full)) ? -647 : -648;
  return -615;
}

bool PocketFull(int32_t sort_mode, uint32_t s) {
  const bool one = s & kStatPocket1Full, two = s & kStatPocket2Full;
  if (sort_mode == 1) return one;
  if (sort_mode == 2) return two;
  if (sort_mode == 6) return one && two;
  if (sort_mode >= 7) return one || two;
  return false;
}

void CopyName(char* to, const char* from) {
  std::memset(to, 0, kPipeNameSize);
  if (from) std::memcpy(to, from, strnlen(from, kPipeNameSize - 1));
}

}  // namespace

uint32_t PipeFirstDeadline(bool enabling, bool check_ready, uint32_t status, int32_t image_wait) {
  uint32_t ms;
  if (enabling) ms = 4000 + (check_ready ? 2000 : 0);
  else if ((status & kStatAtFeeder) && (status & kStatScanEnabled)) ms = 4000;
  else if (!(status & kStatScanEnabled)) ms = 1000;
  else ms = 2500;
  return ms + static_cast<uint32_t>(std::max<int32_t>(image_wait, 0));
}

uint32_t PipeNextDeadline(uint32_t deadline, uint32_t now, int32_t sort_mode, bool in_callback, uint32_t status,
                          bool enabling) {
  auto before = [](uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; };
  if (sort_mode == 8 && in_callback && before(deadline, now + 2000)) deadline = now + 2000;
  if ((status & (STAT_EARLYMICRRDY | kPartReady | kStatPhotoSync | kStatInTrack)) && !enabling &&
      before(now + 2500, deadline))
    deadline = now + 2500;
  return deadline;
}

uint32_t PipeSyncDeadline(uint32_t deadline, uint32_t now, uint32_t status, bool* used) {
  // The flag notes the extension used, not the sync seen: a sync while
  // plenty of time is left does not spend it.
  if (*used || !(status & kStatScanEnabled) || !(status & kStatPhotoSync)) return deadline;
  if (static_cast<int32_t>(deadline - (now + 2500)) < 0) {
    *used = true;
    return now + 2500;
  }
  return deadline;
}

int32_t PipelineGetImage(const char* front_name, const char* rear_name, ImageRecord* front_target,
                         ImageRecord* rear_target, int32_t* front_size, int32_t* rear_size, char* code_line,
                         int32_t* code_line_length, int32_t option) {
  PipeState& p = GetPipeState();
  Qv6State& st = GetQv6State();
  ParamStoreFlags& flags = GetParamStoreFlags();
  const uintptr_t h = st.dwDevice.load();
  Reader rd{h};

  // Entry.
  VEXASetParam(245, 0);
  if (Log2()) LogMessage("Starting PipelineGetImage 1:");
  if (p.iPipelineBusy.exchange(1)) return -212;
  if (!p.iPipelineEnable.load()) BatchCounterSave();
  if (!HasCodeLineCallback() && VEXAGetParam(218) >= 8) VEXASetParam(218, 6);
  rd.Read();
  if (Log2()) LogPrintf("UC QV6GetStatus bReturn %d, dwStatusFlag %x, dwErrorFlag %x", rd.r, rd.s, rd.e);

  // Early ends: nothing in the track and every code line returned.
  if (!(rd.s & kStatInTrack) && p.iMICR.load() == p.iDocs.load()) {
    if ((rd.s & kStatInterlock) && (rd.s & kStatScanEnabled)) {
      if (Log2()) LogMessage("Interlock Open while scanning");
      p.iPipelineEnable.store(0);
      p.iPipelineBusy.store(0);
      QV6DisableScan(h);
      return -219;
    }
    if (rd.s & kStatUserHalt) {
      if (Log2()) LogMessage("USER Halted -- Not Scanning");
      StopWithReset(h);
      return -646;
    }
    if (rd.s & STAT_ERROR) {
      if (Log2()) LogMessage("Not Scanning && STAT_ERROR Set");
      const int32_t code = StatErrorCode(rd.e, rd.s);
      StopWithReset(h);
      return code;
    }
  }
  // A quiet device ends the batch only once the ring is drained: documents
  // that left the track while the caller was busy (their parts taken, their
  // acknowledgement still to come) are returned first.
  if (!(rd.s & (kStatInTrack | kStatAtFeeder | kPartReady)) && rd.e == 0 && !RingHoldsDocument()) {
    if (Log2()) LogMessage("Scaner Batch Done -- DISABLE");
    QV6DisableScan(h);
    st.iEnableScan.store(0);
    StopWithReset(h);
    return -212;
  }
  if (!(rd.s & kStatInTrack) && p.iMICR.load() <= p.iDocs.load() && rd.e == 0 &&
      PocketFull(VEXAGetParam(218), rd.s)) {
    if (Log2()) LogMessage("Scanner Pocket Full -- DISABLE");
    QV6DisableScan(h);
    StopWithReset(h);
    return -647;
  }

  // Preparation.
  int32_t result = 0;
  bool ok = Qv6Ok(rd.r);
  if (ok && (rd.s & kStatPowerOn)) {
    if (LogOn()) LogMessage("QV6ClearPowerOnFlag");
    QV6ClearPowerOnFlag(h);
    funcQV610Update(258);
    if (Log2()) LogMessage("funcGetStatus2");
    ok = rd.Read();
    if (Log2()) LogPrintf("QV6GetStatus bReturn %d, dwStatusFlag %x, dwErrorFlag %x", rd.r, rd.s, rd.e);
  }
  if (ok && VEXAGetParam(31) == 1 && !(rd.s & kStatInTrack) && !(rd.s & kStatCartridge)) {
    p.iPipelineBusy.store(0);
    p.iPipelineEnable.store(0);
    if (Log2()) LogMessage("HN3600 No Print Head Error");
    return -553;
  }
  if (!ok) {
    result = Qv6LibraryError();
    if (Log2()) LogMessage("QV6ClearErrors");
    StopWithClear(h);
    return result;
  }
  if (rd.e != 0 && !(rd.s & kPartReady)) {
    for (int i = 0; i < 200; ++i) {
      platform::Sleep(10);
      if (Log2()) LogMessage("Error Loop");
      if (!rd.Read()) break;
      if (rd.e == 0 || (rd.s & kPartReady)) break;
    }
    if (rd.s & kPartReady) {
      rd.e = 0;  // the documents in the ring first
    } else if (rd.e != 0 || !Qv6Ok(rd.r)) {
      result = Qv6Ok(rd.r) ? funcPipeErrorStatus(rd.e, rd.s) : Qv6LibraryError();
      if (Log2())
        LogPrintf("FAILURE 2: QV6GetStatus bReturn %d, dwStatusFlag %x, dwErrorFlag %x, dwReturn = %d, iStatus = %d",
                  rd.r, rd.s, rd.e, 0, result);
      StopWithClear(h);
      return result;
    }
  }
  if (Log2()) LogPrintf("PipelineEnabled %d, iUpdateCfg %d", p.iPipelineEnable.load(), flags.iUpdateCfg.load());

  // Enabling.
  bool enabling = false;
  if (!p.iPipelineEnable.load()) {
    if (Log2()) LogMessage("PipelineGetImage 1.1: Enabling Scanner");
    if (flags.iUpdateCfg.load()) {
      if (Log2()) LogMessage("PipelineGetImage 1.2: Updating Configuration");
      ok = rd.Read();
      if (!ok || (rd.s == 0 && rd.e == 0)) {
        const uint32_t start = platform::TickCount();
        const uint32_t wait = static_cast<uint32_t>(std::max<int32_t>(VEXAGetParam(139), 0));
        while ((!ok || (rd.s == 0 && rd.e == 0)) && platform::TickCount() - start < wait) {
          platform::Sleep(10);
          ok = rd.Read();
        }
      }
      if (!ok) {
        result = Qv6LibraryError();
        StopWithClear(h);
        return result;
      }
      if (!(rd.s & (kStatAtFeeder | kStatInTrack))) QV6DisableScan(h);
      flags.iUpdateCfg.store(0);
      funcQV610Update(258);
    }
    int interlocked = 0;
    for (int i = 0; i < 5; ++i) {
      rd.Read();
      if (Log2()) LogPrintf("InterLock(%d) QV6GetStatus bReturn %d, dwStatusFlag %x, dwErrorFlag %x", i, rd.r, rd.s, rd.e);
      if (!(rd.s & kStatInterlock)) break;
      ++interlocked;
      platform::Sleep(100);
    }
    if (interlocked == 5) {
      p.iPipelineBusy.store(0);
      p.iPipelineEnable.store(0);
      return -219;
    }
    if (VEXAGetParam(160) > 0) p.iPipelineEnable.store(1);
    if (VEXAGetParam(31) != 0) {
      uint8_t first = 0;
      if (HN3600GetStartDocId(&first) != 0) {
        p.bDocIdLastPrint.store(1024);
        if (Log2()) LogMessage("Error Getting Start Doc Id before QV6EnableScan");
      } else {
        p.bDocIdLastPrint.store(first == 0 ? 255 : first - 1);
      }
    }
    enabling = true;
    GetQv6State().iPipelineDisableRequest.store(0);
    // The ring and the counters are zeroed just before the enable, so that a
    // stopped run's parts still arriving claim nothing and count nothing.
    PipeResetForEnable();
    uint32_t last = 0;
    QV6GetDocId(h, &last);
    PipeIgnoreIdsBefore(static_cast<uint8_t>(last + 1));
    if (!Qv6Ok(QV6EnableScan(h))) {
      result = Qv6LibraryError();
      StopWithClear(h);
      return result;
    }
    st.iEnableScan.store(1);
    if (VEXAGetParam(31) != 0) {
      for (int i = 0; i < 10 && VEXAGetParam(31) != 0; ++i) {
        platform::Sleep(16);
        if (PrintCmp1() > 0) break;
      }
    }
  }

  // Waiting for the head document.
  if (code_line) code_line[0] = '\0';
  if (code_line_length) *code_line_length = 0;
  if (front_size) *front_size = 0;
  if (rear_size) *rear_size = 0;
  const int32_t head = p.PipeFIFO.load();
  {
    std::lock_guard<std::mutex> g(p.mu);
    PipelineSlot& s = p.stPipeline[head];
    CopyName(s.szFrontName, front_name);
    CopyName(s.szRearName, rear_name);
    s.pFrontTarget = front_target;
    s.pRearTarget = rear_target;
    s.iOption = option;
  }
  const int32_t format = BuildDocumentFormat() | kPartCodeLine;
  const int32_t done_state = format | format << 4 | format << 8;
  const bool front_expected = format & kPartFront, rear_expected = format & kPartRear;
  if (Log2()) LogPrintf("PipelineGetImage 2:, iDoneState = %d, iDocumentFormat = %x", done_state, format);
  rd.e = 0;
  uint32_t now = platform::TickCount();
  uint32_t deadline = now + PipeFirstDeadline(enabling, st.iCheckReady.load() != 0, rd.s, VEXAGetParam(109));
  bool synced = false, waiting = true;
  auto before = [](uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; };
  auto head_status = [&] {
    std::lock_guard<std::mutex> g(p.mu);
    return p.stPipeline[head].iStatus;
  };
  // The deadline is for the device. A head whose parts came is in hand
  // while work of this side is left on it: its code-line worker still
  // decoding (behind the other slots' workers, on a loaded machine), an
  // image to complete, or its completion not yet seen. Each of these ends:
  // the wait goes on past the deadline until they have.
  bool worked = false;
  auto in_hand = [&] {
    if (!Qv6Ok(rd.r)) return false;  // a pass ends at a failed read
    if (worked || PipeSlotComplete(head, done_state)) return true;
    const int32_t s = p.stPipeline[head].iState.load();
    if ((s & kPipeMicrIn) && p.worker_running[head].load()) return true;
    bool named;
    {
      std::lock_guard<std::mutex> g(p.mu);
      const PipelineSlot& hs = p.stPipeline[head];
      named = hs.szFrontName[0] || hs.szRearName[0] || hs.pFrontTarget || hs.pRearTarget;
    }
    const bool front_due = front_expected && named && (s & 0x22) == 2;
    const bool rear_due = rear_expected && named && (s & 0x44) == 4 && (!front_expected || (s & kPipeFrontDone));
    const bool finish_due = (front_expected && (s & 0x220) == 0x20) || (rear_expected && (s & 0x440) == 0x40);
    return front_due || rear_due || finish_due;
  };
  while (head_status() >= 0 && waiting && result >= 0 && (before(platform::TickCount(), deadline) || in_hand()) &&
         rd.e == 0) {
    worked = false;
    for (int32_t j = 0; j < kPipeSlots && waiting; ++j) {
      const int32_t u = (head + j) % kPipeSlots;
      if (!rd.Read()) break;
      if (rd.e != 0) {
        for (int i = 0; i < 200 && (rd.s & kStatInTrack) && !(rd.s & kPartReady); ++i) {
          platform::Sleep(10);
          if (!rd.Read()) break;
        }
        if (rd.s & kPartReady) rd.e = 0;
        else break;
      }
      deadline = PipeSyncDeadline(deadline, platform::TickCount(), rd.s, &synced);
      const int32_t state = p.stPipeline[u].iState.load();
      if (!state || u != head) continue;  // only the head has outputs
      bool named;
      {
        std::lock_guard<std::mutex> g(p.mu);
        const PipelineSlot& s = p.stPipeline[u];
        named = s.szFrontName[0] || s.szRearName[0] || s.pFrontTarget || s.pRearTarget;
      }
      if ((state & 0x22) == 2 && front_expected && named) {
        const int32_t r = FrontCmp(u, kPipeFrontDone);
        worked = true;
        if (Log2()) LogPrintf("FrontCmp Status %d", r);
        if (r < 0) {
          std::lock_guard<std::mutex> g(p.mu);
          p.stPipeline[u].iStatus = r;
          waiting = false;  // returned with its status
          break;
        }
      }
      // A rear is cropped only after its own front (the crop matches the
      // rear to the front's size).
      const int32_t now_state = p.stPipeline[u].iState.load();
      if ((now_state & 0x44) == 4 && rear_expected && named && (!front_expected || (now_state & kPipeFrontDone))) {
        BackCmp(u, kPipeRearDone);
        worked = true;
      }
      const int32_t st2 = p.stPipeline[u].iState.load();
      if ((st2 & 0x220) == 0x20 && front_expected) p.stPipeline[u].iState.fetch_or(kPipeFrontFinished);
      if ((st2 & 0x440) == 0x40 && rear_expected) p.stPipeline[u].iState.fetch_or(kPipeRearFinished);
      if (VEXAGetParam(31) != 0) PrintCmp1();
      if (PipeSlotComplete(head, done_state)) waiting = false;
    }
    now = platform::TickCount();
    deadline = PipeNextDeadline(deadline, now, VEXAGetParam(218), p.iInMICRCallBack.load() != 0, rd.s, enabling);
    if (waiting && !worked) platform::Sleep((rd.s & kStatInTrack) ? 15 : 1);
  }
  // A head with a negative status (a missing bitmap, a failed completion)
  // is returned with it, acknowledged, like a completed one.
  if (head_status() < 0) waiting = false;
  rd.Read();
  if (Log2()) LogPrintf("iWaiting = %d, Pipe->status = %d, iStatus = %d, dwErrorFlag = %x", waiting, head_status(), result, rd.e);

  if (waiting) {
    if (rd.e != 0) {
      result = funcPipeErrorStatus(rd.e, rd.s);
    } else {
      if (!rd.Read()) result = Qv6LibraryError();
      else if (rd.e != 0) result = funcPipeErrorStatus(rd.e, rd.s);
      else if (rd.s & kStatUserHalt) result = -646;
      else {
        result = -212;
        const bool online = rd.s & kStatOnline;
        if (online && !(rd.s & (kStatInTrack | kStatAtFeeder | STAT_ERROR))) {
          if (Log2()) LogMessage("Track not Scanning and Empty so Stop");
          p.iPipelineBusy.store(0);
          p.iPipelineEnable.store(0);
          if (!Qv6Ok(QV6DisableScan(h))) result = Qv6LibraryError();
        } else if (online && (rd.s & kStatAtFeeder) && !(rd.s & (kStatInTrack | STAT_ERROR)) &&
                   !st.iPipelineDisableRequest.load()) {
          if (Log2()) LogMessage("Track not Scanning and Not Empty");
          p.iPipelineBusy.store(0);
          p.iPipelineEnable.store(0);
          result = -216;
          flags.iUpdateCfg.store(1);
          if (!Qv6Ok(QV6DisableScan(h))) result = Qv6LibraryError();
        }
        int waits = 0;
        for (; waits < 20 && rd.e == 0 && (rd.s & kStatScanEnabled); ++waits) {
          platform::Sleep(250);
          rd.Read();
          if (Log2())
            LogPrintf("NO Quit(%d): QV6GetStatus bReturn %d, dwStatusFlag %x, dwErrorFlag %x", waits, rd.r, rd.s, rd.e);
        }
        if (rd.e != 0) result = NotCompletedCode(rd.e, rd.s);
        else if (rd.s & STAT_ERROR) result = -220;
        if (waits == 20 && result == -212) result = -207;
      }
      if (VEXAGetParam(184) == 0) {
        QV6ClearErrors(h, 0);
        QV6ClearErrors(h, 0);
      }
    }
  } else {
    // The head document completed: its results to the caller, once its
    // code-line worker has ended (it has not when the head failed early).
    PipeJoinHeadWorker();
    uint8_t id;
    uint32_t fault;
    int32_t pocket;
    {
      std::lock_guard<std::mutex> g(p.mu);
      const PipelineSlot& s = p.stPipeline[head];
      if (code_line) {
        const size_t n = strnlen(s.szFinalMICR, kCodeLineBufferMin - 1);
        std::memcpy(code_line, s.szFinalMICR, n);
        code_line[n] = '\0';
        if (code_line_length) *code_line_length = static_cast<int32_t>(n);
      }
      if (front_size) *front_size = s.iFrontSize;
      if (rear_size) *rear_size = s.iRearSize;
      result = s.iStatus;
      id = s.bDocId;
      fault = s.iFaultError;
      pocket = s.iPocket;
    }
    {
      MicrState& ms = GetMicrState();
      std::lock_guard<std::mutex> g(ms.sources_lock);
      funcPipeCopyResults(head, &ms.sources);
    }
    if (rd.s != 0) {
      if (!rd.Read()) result = Qv6LibraryError();
      else if (rd.e != 0) result = funcPipeErrorStatus(rd.e, rd.s);
    }
    p.iLastValidIdAcked.store(id);
    if (Log2()) LogPrintf("iLastValidIdAcked bDocID = %02d", id);
    VEXASetParam(229, pocket);
    QV6AckDocument(h, id);
    if (fault & kErrDoubleFeed) VEXASetParam(245, 1);
    PipeHandOutHead();
  }

  // Common end.
  if (result < 0) {
    p.iPipelineEnable.store(0);
    if (Log2()) LogMessage("iStatus < 0 OR No Checks");
    QV6DisableScan(h);
    st.iEnableScan.store(0);
    uint32_t fault;
    {
      std::lock_guard<std::mutex> g(p.mu);
      fault = p.stPipeline[p.PipeFIFO.load()].iFaultError;
    }
    if (fault & (kErrTooLongSmall | kErrNotEnabled | kErrJam | kErrOther)) result = -607;
    else if (fault & kErrDoubleFeed) result = -217;
    PipeBatchReset((p.iLastValidIdAcked.load() + 1) & 0xFF);
    p.bDocIdLastPrint.store(1024);
  }
  p.iPipelineBusy.store(0);
  if (Log2()) LogMessage("funcGetImage#E Returning");
  p.iDocs.fetch_add(1);
  return result;
}

}  // namespace vexa
