#include "device/qv6/qv6_scan_loop.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <initializer_list>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "core/callback_table.h"
#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/special_docs.h"
#include "device/qv6/qv610_calls.h"
#include "device/qv6/qv610_fetch.h"
#include "device/qv6/qv610_init.h"
#include "device/qv6/qv610_transport.h"
#include "device/qv6/qv6_config.h"
#include "device/qv6/qv6_document.h"
#include "device/qv6/qv6_state.h"
#include "device/qv6/qv6dll.h"
#include "image/binarise/binarise_edge.h"
#include "image/binarise/binarise_threshold.h"
#include "micr/micr_decode.h"
#include "micr/micr_state.h"
#include "micr/micr_verify.h"
#include "pipeline/endorse/endorse.h"
#include "pipeline/review/review.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "vexa/params.h"

namespace vexa {
namespace {

bool LogOn() { return LogLevel() >= 1; }
bool Log2() { return LogLevel() >= 2; }

bool OneOf(int32_t v, std::initializer_list<int32_t> set) {
  for (int32_t x : set)
    if (x == v) return true;
  return false;
}

// Whether tick a is at or after tick b (32-bit ticks wrap).
bool Reached(uint32_t now, uint32_t when) { return static_cast<int32_t>(now - when) >= 0; }

uintptr_t Device() { return GetQv6State().dwDevice.load(); }

// Reads the status; false when the read failed.
bool ReadStatus() { return Qv6Ok(ReadDeviceStatus(Device())); }

void LogStatus(const char* format, int32_t r) {
  Qv6State& st = GetQv6State();
  if (LogOn()) LogPrintf(format, r, st.dwStatusFlag.load(), st.dwErrorFlag.load());
}

void ClearEarlyScans() {
  Qv6State& st = GetQv6State();
  st.iScanEarly1.store(0);
  st.iScanEarly2.store(0);
  st.iCheckAvailable.store(0);
}

// Clears the device errors twice after the settle delay of parameter 181.
void ClearErrorsTwice(const char* log) {
  const int32_t settle = VEXAGetParam(181);
  if (settle >= 1 && settle <= 2000) platform::Sleep(static_cast<uint32_t>(settle));
  if (log && LogOn()) LogMessage(log);
  QV6ClearErrors(Device(), 0);
  QV6ClearErrors(Device(), 0);
  GetQv6State().iMICRPending.store(0);
}

void PrintPendingBatch() {
  if (BatchPrintActive()) BatchPrintString(1);
}

// The user callbacks of the special event 0x40000000 (VBMICR).
void FireVBMICR() {
  struct Due {
    int index;
    ImageCallBackFn cb;
  };
  std::vector<Due> due;
  {
    std::lock_guard<std::mutex> g(ImageCallBackMutex());
    for (int i = 0; i < kImageCallBackEntries; ++i) {
      ImageCallBackFn cb = stImageCallBack[i].CB.load(std::memory_order_acquire);
      if (!cb) break;
      if (stImageCallBack[i].dwEvent.load() == static_cast<int32_t>(0x40000000)) due.push_back({i, cb});
    }
  }
  for (const Due& e : due) {
    if (!GetQv6State().iEnableScan.load()) break;
    if (Log2()) LogPrintf("Calling VBMICR stImageCallBack[%d]", e.index);
    e.cb(static_cast<uintptr_t>(STAT_MICRRDY));
    if (Log2()) LogPrintf("Back From VBMICR stImageCallBack[%d]", e.index);
  }
}

void RearmDocumentCallbacks() {
  std::lock_guard<std::mutex> g(ImageCallBackMutex());
  for (int i = 0; i < kImageCallBackEntries; ++i) {
    if (!stImageCallBack[i].CB.load(std::memory_order_acquire)) break;
    const int32_t ev = stImageCallBack[i].dwEvent.load();
    if (ev == static_cast<int32_t>(STAT_MICRRDY) || ev == static_cast<int32_t>(STAT_IMAGEFRDY_BIT) ||
        ev == static_cast<int32_t>(STAT_IMAGERRDY_BIT))
      stImageCallBack[i].dwCalled.store(0);
  }
}

// Fills MicrSourceSet from the document's decoding when "MICR Method"
// begins with "KW".
void FillMicrSources() {
  const char* method = funcQV810GetString(159);
  if (!method || std::strncmp(method, "KW", 2) != 0) {
    // The device read this document's line itself: no decoded source
    // belongs to it, and none of an earlier document may stand for it.
    MicrState& ms = GetMicrState();
    std::lock_guard<std::mutex> g(ms.sources_lock);
    ms.sources = MicrSourceSet{};
    return;
  }
  char m1[kMicrTextSize] = {}, c1[kMicrTextSize] = {}, m2[kMicrTextSize] = {}, c2[kMicrTextSize] = {};
  int32_t pos[100] = {};
  GetMICRWaveformResults(m1, c1, pos, m2, c2);
  char krm[kCodeLineSize] = {};
  {
    Qv6DocumentState& d = GetQv6DocumentState();
    std::lock_guard<std::mutex> g(d.mu);
    std::memcpy(krm, d.szKRMCodeLine, sizeof krm);
  }
  auto copy = [](char* dst, size_t room, const char* src) {
    const size_t n = strnlen(src, room - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
  };
  MicrState& ms = GetMicrState();
  std::lock_guard<std::mutex> g(ms.sources_lock);
  MicrSourceSet& m = ms.sources;
  copy(m.szKW1, sizeof m.szKW1, m1);
  copy(m.szKW1Conf, sizeof m.szKW1Conf, c1);
  copy(m.szKW2, sizeof m.szKW2, m2);
  copy(m.szKW2Conf, sizeof m.szKW2Conf, c2);
  std::memcpy(m.aiKWPos, pos, sizeof pos);
  copy(m.szKRM, sizeof m.szKRM, krm);
}

// Lets a document still in the track run out (at most Image Wait, ending
// at a device error), so that the enable is for the next document. What it
// delivers stays with it: a document a call took keeps what comes after
// the hand-over, and one no call took yet (fed by an early scan) waits for
// the next hand-over.
void DrainTrack() {
  Qv6State& st = GetQv6State();
  const uint32_t limit = static_cast<uint32_t>(std::max<int32_t>(0, VEXAGetParam(109)));
  const uint32_t start = platform::TickCount();
  while (ReadStatus() && (st.dwStatusFlag.load() & kStatInTrack) && st.dwErrorFlag.load() == 0 &&
         !Reached(platform::TickCount(), start + limit))
    platform::Sleep(10);
}

bool EarlyScanModel(int32_t model) { return model != kQV630 && model != kQV840; }

// The early scan of the wait and right after it (steps of every model but
// the QV630 and QV840).
void MaybeEarlyScan(bool& done, const char* log) {
  Qv6State& st = GetQv6State();
  if (done || !VEXAGetParam(160) || st.DFStatus.load() != 0) return;
  if (!ReadStatus()) return;
  const uint32_t s = st.dwStatusFlag.load();
  if ((s & kStatEarlyScanPossible) && (s & kStatAtFeeder)) {
    if (LogOn()) LogMessage(log);
    PrintPendingBatch();
    QV6EnableEarlyScan(Device());
    done = true;
    st.iScanEarly2.fetch_add(1);
  }
}

// Counts the rejects of a code line for the double-feed review.
int32_t Rejects(const char* line) {
  int32_t rejects = 0, transit = 0, amount = 0;
  for (const char* p = line; *p; ++p) {
    if (*p == '@') ++rejects;
    if (*p == ':') ++transit;
    if (*p == ';') ++amount;
  }
  if (rejects < 2 && VEXAGetParam(179) && (transit > 2 || amount > 2)) rejects = 2;
  return rejects;
}

void ReviewLog(const char* text) {
  if (LogOn()) LogMessage(text);
  if (VEXAGetParam(117) & 0x2) MicrVerifyLog(text);
}

// The review of a double feed the scanner went on after (parameter 7 = 2).
int32_t ReviewDoubleFeed(int32_t result, const char* code_line, ImageRecord* front_target, void* front_dib) {
  Qv6State& st = GetQv6State();
  const int32_t model = CurrentScannerModel();
  if (LogOn()) LogMessage("QV6ClearErrors 3");
  if (model == kQV840) {
    if (VEXAGetParam(32) == 1 && GetQv6DocumentState().iPocketPending.load()) {
      SetPocketStatus(1);
      platform::Sleep(200);
    }
    platform::Sleep(500);
  }
  ClearErrorsTwice(nullptr);
  if (result == -207 || result == -212) return result;
  result = (model == kQV840 && (st.dwStatusFlag.load() & kStatPhotoJam)) ? -220 : -217;
  int32_t rejects = Rejects(code_line);
  int32_t found = OVXScanExpectFind(code_line);
  if (found < 0 && front_target && front_target->width > 0 && front_target->height > 0) {
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[500000]);
    if (work) {
      auto* bw = reinterpret_cast<ImageRecord*>(work.get());
      char text[128] = {}, conf[128] = {};
      if (ThresholdToBitonalPlain(front_target, 128, bw) == 0 && ReadOCRMICRImage(bw, text, conf) == 0)
        found = OVXScanExpectFind(text);
      if (found < 0) {
        text[0] = conf[0] = '\0';
        if (funcConvGrayImageEdgeDetectBWEX(front_target, nullptr, 600, 83, bw) == 0 &&
            ReadOCRMICRImage(bw, text, conf) == 0)
          found = OVXScanExpectFind(text);
      }
    }
  }
  SpecialDocumentEntry entry{};
  if (found >= 0 && GetSpecialDocumentEntry(found, &entry)) {
    if (entry.Options & 0x20) return 0;
    if (entry.Options & 0x80) rejects = 2;
  }
  char text[kLogLineMax];
  if (rejects < 2) {
    if (front_dib) {
      const int32_t iqa = IQAStatusCombTopEdge(front_dib, code_line);
      if (iqa == 0) return 0;
      std::snprintf(text, sizeof text, "DFNS Image Error %x", static_cast<unsigned>(iqa));
      ReviewLog(text);
    }
  } else {
    std::snprintf(text, sizeof text, "DFNS MICR ERRORS %d (%.300s)", rejects, code_line);
    ReviewLog(text);
  }
  return result;
}

// The status of a wait that ended with parts missing (both loops).
int32_t MissingPartsResult(bool some_fetched) {
  const int32_t r = funcGetStatus(Device());
  if (r < 0) return r;
  return some_fetched ? -207 : -212;
}

// The status codes the device's error word maps to (the events and the
// status poll).
bool DeviceErrorCode(int32_t r) { return OneOf(r, {-614, -216, -607, -217, -220}); }

// Ends a call with the device error of the document it took before
// enabling: scanning off (the error stopped the feed, and the next call
// enables again) and the device's errors cleared unless "Force Eject"
// keeps them standing, as after an error that ends a scan.
int32_t EndWithDocumentError(int32_t error, int32_t model, uintptr_t h) {
  Qv6State& st = GetQv6State();
  if (LogOn()) LogPrintf("Returning iScannerStatus %d of the next document", error);
  SettleDoubleFeedStatus();
  st.iEnableScan.store(0);
  st.iEnableOK.store(0);
  if (LogOn()) LogMessage("QV6DisableScan");
  const bool keep = VEXAGetParam(184) && OneOf(error, {-607, -220}) && OneOf(model, {kQV840, kQV630, kPK15, kQV640, kQV655});
  if (OneOf(model, {kQV618, kQV630, kQV840, kPK15, kQV640, kQV655}) && !keep) ClearErrorsTwice("QV6ClearErrors 3705");
  QV6DisableScan(h);
  ClearEarlyScans();
  return error;
}

// Scan-state guard: the loop's "running" word is cleared on every return.
struct RunningGuard {
  ~RunningGuard() { GetQv6State().iScanRunning.store(0); }
};

}  // namespace

int32_t funcGetImage(const char* front_name, const char* rear_name, ImageRecord* front_target,
                     ImageRecord* rear_target, int32_t* front_size, int32_t* rear_size, char* code_line,
                     int32_t* code_line_length, int32_t option) {
  Qv6State& st = GetQv6State();
  Qv6DocumentState& doc = GetQv6DocumentState();
  ParamStoreFlags& flags = GetParamStoreFlags();
  const int32_t model = CurrentScannerModel();
  const uintptr_t h = Device();
  int32_t r = 0;

  // 1. The UV buffer.
  VEXASetParam(245, 0);
  if (VEXAGetParam(119) == 5) {
    if (!doc.pUVImage && !AllocateUVImage()) return -106;
  }
  // A document without a UV capture must not find the last one's.
  EmptyUVImage();

  // 2, 3.
  if (model == kPK15 && VEXAGetParam(191) == 1 && LogOn()) {
    const int32_t rr = ReadDeviceStatus(h);
    LogPrintf("*****START CHECKING STATUS status = %x, %x, %d", st.dwStatusFlag.load(), st.dwErrorFlag.load(), rr);
  }
  if (st.iEnableScan.load()) RearmDocumentCallbacks();
  st.iScannerStatus.store(0);
  st.iEnableOK.store(1);

  // 4. A device error held for this scan: the document this call takes
  // carries one (reported between calls, its document fed by an early scan,
  // or after the last call had taken its document). The error goes with
  // its document, so a document delivered before it is still the next
  // call's, and it is returned once: taking it clears it. (A call from the
  // message pump takes nothing.)
  if (!st.iScanRunning.load()) {
    if (const int32_t held = TakeDocumentError(); held < 0) return EndWithDocumentError(held, model, h);
  }

  // 5. The PK15's start checks.
  if (model == kPK15) {
    auto read = [&]() -> bool {
      const int32_t rr = ReadDeviceStatus(h);
      LogStatus("PK15 QV6GetStatus bReturn %d, dwStatusFlag %x, dwErrorFlag %x", rr);
      return Qv6Ok(rr);
    };
    if (VEXAGetParam(191) == 0) {
      if (!read()) {
        st.iEnableOK.store(0);
        return Qv6LibraryError();
      }
      if (GetQv6InitState().iPK15ScanBox.load() || !(st.dwStatusFlag.load() & kStatPK15Door)) {
        VEXASetParam(191, 1);
        flags.iUpdateCfg.store(1);
      }
    }
    if (!read()) {
      st.iEnableOK.store(0);
      return Qv6LibraryError();
    }
    for (int i = 0; i < 50 && (st.dwStatusFlag.load() & kStatInTrack) && st.dwErrorFlag.load() == 0; ++i) {
      platform::Sleep(20);
      if (!read()) {
        st.iEnableOK.store(0);
        return Qv6LibraryError();
      }
    }
    const uint32_t s = st.dwStatusFlag.load();
    if (const bool error_word = st.dwErrorFlag.load() != 0;
        error_word || (VEXAGetParam(191) == 1 && (s & (kStatPhotoSync | kStatPhotoJam)))) {
      int32_t g = funcGetStatus(h);
      if (g == 0) g = -220;
      if (LogOn()) LogMessage("FAILING AT TOP OF GET IMAGE");
      // The error word's error is the one the events charge to its
      // document: this call returns it, and no later one again.
      if (error_word && DeviceErrorCode(g)) {
        NoteDocumentError(g);
        if (const int32_t held = TakeDocumentError(); held < 0) g = held;
      }
      return g;
    }
    if ((s & (STAT_ERROR | kStatPhotoJam)) || doc.iPK15LateEvent.load()) {
      if (LogOn()) LogMessage("Error or PhotoJam on PK15 -- No Scan");
      doc.iPK15LateEvent.store(0);
      return -220;
    }
  }

  // 6. A configuration waiting to be sent.
  if (flags.iUpdateCfg.load()) {
    int32_t rr = ReadDeviceStatus(h);
    LogStatus("UC QV6GetStatus bReturn %d, dwStatusFlag %x, dwErrorFlag %x", rr);
    if (!Qv6Ok(rr) || (st.dwStatusFlag.load() == 0 && st.dwErrorFlag.load() == 0)) {
      if (Log2()) LogMessage("Waiting for QV6GetStatus to come on line.");
      const uint32_t start = platform::TickCount();
      const uint32_t limit = static_cast<uint32_t>(std::max<int32_t>(0, VEXAGetParam(139)));
      while ((!Qv6Ok(rr) || (st.dwStatusFlag.load() == 0 && st.dwErrorFlag.load() == 0)) &&
             !Reached(platform::TickCount(), start + limit)) {
        platform::Sleep(10);
        rr = ReadDeviceStatus(h);
      }
      if (!Qv6Ok(rr)) st.iEnableOK.store(0);
    }
    const uint32_t s = st.dwStatusFlag.load();
    if (!st.iEnableScan.load() || !(s & (kStatAtFeeder | kStatInTrack))) {
      if (Log2()) LogMessage("QV6DisableScan");
      st.iEnableOK.store(0);
      QV6DisableScan(h);
      st.iEnableScan.store(0);
      flags.iUpdateCfg.store(0);
      funcQV610Update(kUpdateSend | kUpdateReEnable);
    }
  }

  // 7. A scan already running (a call from the message pump).
  if (st.iScanRunning.load()) {
    if (Log2()) LogMessage("funcGetImage#2:");
    return -212;
  }

  // 8. The QV620's disable carried over from an error.
  if (Log2()) LogMessage("funcGetImage#3:  Before funcGetStatus1");
  if (st.iErrorOutStanding.load()) {
    st.iErrorOutStanding.store(0);
    st.iEnableScan.store(0);
    st.iEnableOK.store(0);
    if (!Qv6Ok(QV6DisableScan(h))) return Qv6LibraryError();
    platform::Sleep(1);
  }

  // 9. A device error the poll finds (and clears, so the events may never
  // see it) is charged to its document like one the events report: this
  // call returns it when that document is the one it takes, and goes on to
  // deliver the one before it otherwise.
  r = funcGetStatus(h);
  if (r < 0) {
    if (DeviceErrorCode(r)) NoteDocumentError(r);
    if (const int32_t held = TakeDocumentError(); held < 0) return EndWithDocumentError(held, model, h);
    if (!DeviceErrorCode(r) || !DocumentErrorPending(r)) return r;
    r = 0;
  }
  st.iScanRunning.store(1);
  RunningGuard running;

  // 10. Enable scanning.
  if (!st.iEnableScan.load()) {
    if (model == kQV840) {
      int held = 0;
      for (int i = 0; i < 5; ++i) {
        const int32_t rr = ReadDeviceStatus(h);
        if (LogOn())
          LogPrintf("InterLock(%d) QV6GetStatus bReturn %d, dwStatusFlag %x, dwErrorFlag %x", i, rr,
                    st.dwStatusFlag.load(), st.dwErrorFlag.load());
        if ((st.dwStatusFlag.load() & (kStatInterlock | kStatAtFeeder)) != (kStatInterlock | kStatAtFeeder)) break;
        ++held;
        platform::Sleep(100);
      }
      if (held == 5) return -219;
    }
    if ((model == kQV618 || model == kQV630) &&
        platform::TickCount() - st.iLastScanTick.load() > 240000u) {
      const uint32_t start = platform::TickCount();
      const uint32_t limit = static_cast<uint32_t>(std::max<int32_t>(0, VEXAGetParam(109)));
      bool ready = false;
      while (!Reached(platform::TickCount(), start + limit)) {
        const int32_t rr = ReadDeviceStatus(h);
        if (LogOn())
          LogPrintf("QV630 Doc Ready - QV6GetStatus bReturn %d, dwStatusFlag %x, dwErrorFlag %x, iPhotoSync %d", rr,
                    st.dwStatusFlag.load(), st.dwErrorFlag.load(), st.iPhotoSync.load());
        if (st.dwErrorFlag.load() != 0 || (st.dwStatusFlag.load() & (kStatAtFeeder | kStatPhotoSync | kStatPhotoJam)) ||
            st.iPhotoSync.load()) {
          ready = true;
          break;
        }
        platform::Sleep(50);
      }
      if (!ready) {
        QV6DisableScan(h);
        st.iEnableScan.store(0);
        flags.iUpdateCfg.store(1);
        if (LogOn()) LogMessage("QV630 -- QV6ClearErrors 4 Minutes");
        QV6ClearErrors(h, 0);
        QV6ClearErrors(h, 0);
        st.iLastScanTick.store(platform::TickCount());
        if (LogOn()) LogMessage("QV630 -- No ScanEnable/No Checks");
        return -212;
      }
    }
    DrainTrack();
    if (LogOn()) LogMessage("QV6EnableScan - 2993");
    st.iEnableOK.store(1);
    st.iScanEnabledSeen.store(0);
    const uint32_t before = platform::TickCount();
    if (!Qv6Ok(QV6EnableScan(h))) {
      st.iEnableScan.store(0);
      return Qv6LibraryError();
    }
    st.iEnableScan.store(1);
    st.iEnableOK.store(1);
    const int32_t slow = VEXAGetParam(214);
    if (slow > 100 && platform::TickCount() - before > static_cast<uint32_t>(slow)) {
      st.iEnableOK.store(0);
      QV6DisableScan(h);
      st.iEnableScan.store(0);
      return -207;
    }
  }

  // 11. The deadline.
  if (Log2()) LogMessage("funcGetImage#1: Scan Enabled");
  const int32_t format = BuildDocumentFormat();
  st.iDocumentFormat.store(format);
  const uint32_t wait_start = platform::TickCount();
  uint32_t base = wait_start;
  if (model == kPK15) base += 2000 + (VEXAGetParam(191) >= 1 ? 2000 : 0);
  else base += 2000u * static_cast<uint32_t>(st.iCheckReady.load() ? 1 : 0);
  if (OneOf(model, {kQV630, kQV840, kQV640}) && VEXAGetParam(160)) base += 500;
  const uint32_t image_wait = static_cast<uint32_t>(std::max<int32_t>(0, VEXAGetParam(109)));
  if (Log2())
    LogPrintf("1dwClockBeginTime = %ld, CurrentTime = %ld, iDocumentStatus = %d, iDocumentFormat = %d, iScannerStatus = %d",
              static_cast<long>(base), static_cast<long>(wait_start), st.iDocumentStatus.load(), format,
              st.iScannerStatus.load());

  // 12. The wait.
  bool in_track_seen = false, code_line_seen = false, early_done = false;
  int delays = 0;
  // The parts of the document this call takes: the oldest one delivered
  // and not yet taken (with early scans the next may already be coming).
  // Its wait is over once they are all there, once it carries a device
  // error, or once a later document entered the track behind it.
  auto complete = [&] {
    const Qv6NextDocument n = NextDocument();
    return (n.parts & format) == format || n.device_error < 0 || n.ended;
  };
  // VBMICR is due once the code line has shown, however the wait ends: the
  // events may deliver every part between two looks (or before the first),
  // and the wait then ends without a pass seeing the code line alone.
  auto code_line_due = [&] {
    if (!code_line_seen && (NextDocumentParts() & kPartCodeLine)) {
      code_line_seen = true;
      FireVBMICR();
    }
  };
  while (!complete() && !Reached(platform::TickCount(), base + image_wait) && st.iScannerStatus.load() >= 0) {
    platform::PumpMessages();
    if (complete()) break;
    platform::Sleep(1);
    if (!in_track_seen && (st.iDocumentStatus.load() & kPartInTrack)) {
      in_track_seen = true;
      if (model != kQV840) base += 5000;
    }
    code_line_due();
    if (Reached(platform::TickCount(), base) && delays < 25) {
      ++delays;
      if (ReadStatus() && st.dwErrorFlag.load() == 0 && !(st.dwStatusFlag.load() & STAT_ERROR) &&
          (st.dwStatusFlag.load() & kStatInTrack)) {
        if (Log2()) LogPrintf("Adding Scanning Delay %d", delays);
        base = platform::TickCount() + 100;
      }
    }
    if (EarlyScanModel(model) && platform::TickCount() - wait_start > 650)
      MaybeEarlyScan(early_done, "QV6EnableEarlyScan 2");
  }

  // 13.
  st.iPhotoSync.store(0);
  if (st.iMICRPending.load() > 0) st.iMICRPending.fetch_sub(1);
  if (LogOn()) {
    LogPrintf("iDocumentStatus = %d, iDocumentFormat = %d, iScannerStatus = %d", st.iDocumentStatus.load(), format,
              st.iScannerStatus.load());
    LogPrintf("dwClockBeginTime = %ld, Wait time = %ld, End Time = %ld", static_cast<long>(base),
              static_cast<long>(image_wait), static_cast<long>(platform::TickCount()));
    LogMessage("funcGetImage#1: Done scan, get information");
  }

  // 14. USB 1.1: the parts may trail the document.
  if (VEXAGetParam(168) && (st.dwStatusFlag.load() & kStatInTrack)) {
    const uint32_t limit = OneOf(model, {kPK15, kQV640, kQV655}) ? 10000 : 5000;
    const uint32_t start = platform::TickCount();
    while (!complete() && !Reached(platform::TickCount(), start + limit)) std::this_thread::yield();
    if (Log2()) {
      LogPrintf("2dwClockEndTime   = %ld, CurrentTime = %ld, iDocumentStatus = %d, iDocumentFormat = %d, iScannerStatus = %d",
                static_cast<long>(start + limit), static_cast<long>(platform::TickCount()), st.iDocumentStatus.load(),
                format, st.iScannerStatus.load());
      LogMessage("funcGetImage#1: Done scan, get information");
    }
  }

  code_line_due();

  // The hand-over: this document's parts are taken from the events, with
  // the device error it carries. Such an error (a double feed that
  // stopped the scanner, a jam) leaves nothing of the document to deliver.
  // One that comes from here on is charged to a later document, or alone
  // behind this one (which this call claims only when its document did
  // not come whole).
  int32_t own_error = 0;
  const int32_t delivered = HoldDocumentParts(kPartCodeLine | kPartFront | kPartRear, &own_error);
  const int32_t present = own_error < 0 ? 0 : delivered;
  struct HeldGuard {
    ~HeldGuard() { ReleaseHeldParts(); }
  } held_guard;

  // 15.
  if (code_line_length) *code_line_length = 0;
  if (!st.iEnableScan.load()) {
    if (Log2()) LogMessage("NO Cheques -- iEnableScan Zero");
    return -212;
  }

  // 16.
  if (EarlyScanModel(model)) MaybeEarlyScan(early_done, "QV6EnableEarlyScan 3");

  // 17. The fetch.
  int32_t status_micr = 0, status_front = 0, status_back = 0;
  int32_t fetched = 0;
  char line[kCodeLineSize] = {};
  if ((format & kPartCodeLine) && (present & kPartCodeLine)) {
    if (Log2()) LogMessage("funcGetImage#9: Get MICR");
    status_micr = funcQV610GetMICR(line, kCodeLineBufferMin);
    fetched |= kPartCodeLine;
  }
  if ((format & kPartFront) && (present & kPartFront)) {
    if (Log2()) LogMessage("funcGetImage#A: Get Front");
    status_front = funcQV610GetFrontImage(front_name, front_target, front_size, option, line);
    fetched |= kPartFront;
  }
  if ((format & kPartRear) && (present & kPartRear)) {
    if (Log2()) LogMessage("funcGetImage#B: Get Back");
    status_back = funcQV610GetBackImage(rear_name, rear_target, rear_size, option);
    fetched |= kPartRear;
  }
  if (code_line && (fetched & kPartCodeLine)) {
    const size_t n = strnlen(line, kCodeLineBufferMin - 1);
    std::memcpy(code_line, line, n);
    code_line[n] = '\0';
    if (code_line_length) *code_line_length = static_cast<int32_t>(n);
  }
  st.iLocalDocumentFormat.store(fetched);

  // 18. Parts missing.
  if (fetched != format && own_error >= 0) {
    if (LogOn()) {
      LogPrintf("iLocalDocumentFormat %d, iDocumentFormat %d, iScannerStatus %d", fetched, format,
                st.iScannerStatus.load());
      LogMessage("NO Cheques -- timeout  3933");
    }
    r = MissingPartsResult(fetched != 0);
    if (DeviceErrorCode(r)) {
      // The poll found a device error: charged to its document as at step
      // 9. When it is this call's, taken after the hand-over, this call
      // claims it below.
      NoteDocumentError(r);
      if (DocumentErrorPending(r)) r = fetched != 0 ? -207 : -212;
    }
    if (model == kQV840) {
      const int32_t rr = ReadDeviceStatus(h);
      LogStatus("Timeout? Interlock QV6GetStatus bReturn %d, dwStatusFlag %x, dwErrorFlag %x", rr);
      const uint32_t s = st.dwStatusFlag.load();
      if ((s & (kStatInterlock | kStatAtFeeder)) == (kStatInterlock | kStatAtFeeder)) r = -219;
      else if (s & kStatPhotoJam) r = -220;
    }
    if (r == -212 && !st.iScanEnabledSeen.load()) {
      ReadStatus();
      if (st.dwStatusFlag.load() & kStatScanEnabled) {
        if (LogOn()) LogMessage("Scanner Never Scan Enabled -- Callback Missed");
      } else {
        if (LogOn()) LogMessage("Scanner Never Scan Enabled -- Computer Sleep??");
        r = -216;
        QV6DisableScan(h);
        st.iEnableScan.store(0);
        flags.iUpdateCfg.store(1);
      }
    }
  }

  // 19. Early scan of the QV630 and QV840.
  if (!EarlyScanModel(model) && st.iEnableOK.load() && st.iEnableScan.load() && VEXAGetParam(160) &&
      st.DFStatus.load() == 0 && st.iScanEarly2.load() - st.iScanEarly1.load() < 1) {
    ReadStatus();
    if (LogOn()) {
      LogPrintf("IStream iEnableOK %d, iEnableScan %d, SCANBATCH %d, Fast %d, DFStatus %d", st.iEnableOK.load(),
                st.iEnableScan.load(), VEXAGetParam(160), 1, st.DFStatus.load());
      LogPrintf("RDY %x, iScanDif %d, Photo %x", st.dwStatusFlag.load(), st.iScanEarly2.load() - st.iScanEarly1.load(),
                st.dwStatusFlag.load() & kStatPhotoSync);
    }
    const uint32_t s = st.dwStatusFlag.load();
    if ((s & kStatEarlyScanPossible) && (s & kStatAtFeeder)) {
      PrintPendingBatch();
      st.iScanEarly2.fetch_add(1);
      QV6EnableEarlyScan(h);
    }
  }

  // 20.
  st.iCheckAvailable.store(0);
  if (fetched == format) {
    if (st.iScanEarly1.load() < st.iScanEarly2.load()) {
      st.iScanEarly1.fetch_add(1);
      ReadStatus();
      const uint32_t s = st.dwStatusFlag.load();
      if ((s & (kStatAtFeeder | kStatPhotoSync)) || (OneOf(model, {kQV630, kQV640, kQV655}) && (s & kStatInTrack)))
        st.iCheckAvailable.store(1);
      if (Log2())
        LogPrintf("ScanEarly3 Status %08x, Error %08x, Check Available %d", s, st.dwErrorFlag.load(),
                  st.iCheckAvailable.load());
    }
    if (st.iScanEarly1.load() >= st.iScanEarly2.load()) {
      st.iScanEarly1.store(0);
      st.iScanEarly2.store(0);
      PrintPendingBatch();
    }
    if (Log2()) LogMessage("funcGetImage#C: Done");
  }

  // 21. Double-feed review, of a double feed reported on this document
  // (DFStatus may be a next document's, reported while this call ran).
  int32_t double_feed = 0;
  void* front_dib = nullptr;
  {
    std::lock_guard<std::mutex> g(doc.mu);
    double_feed = doc.iHeldDoubleFeed;
    front_dib = doc.pHeldFront;
  }
  if (double_feed == -217 && OneOf(model, {kQV630, kQV620, kQV840, kQV640, kQV655})) {
    VEXASetParam(245, 1);  // set at the report; this call's start had cleared it
    r = ReviewDoubleFeed(r, code_line ? code_line : line, front_name ? nullptr : front_target, front_dib);
  }
  SettleDoubleFeedStatus();

  // 22.
  if (flags.iUpdateCfg.load() && !VEXAGetParam(184) && model != kPK15) {
    st.iEnableOK.store(0);
    QV6DisableScan(h);
    st.iEnableScan.store(0);
    flags.iUpdateCfg.store(0);
    funcQV610Update(kUpdateSend | kUpdateReEnable);
  }

  // 23. What belonged to this document was taken at the hand-over; the
  // next document's parts stay.
  st.iErrorOutStanding.store(0);
  // The device error is the one this call's document carries. One that
  // came after the hand-over, with no later document in the track, is this
  // call's too when its document did not come whole; after a whole one it
  // stays for the next call. A scanner status no document carries (not
  // the device's error word) is this call's.
  if (own_error < 0) {
    if (LogOn()) LogPrintf("Setting dwReturn %d with iScannerStatus", own_error);
    r = own_error;
  } else if (const int32_t late = (fetched != format || r != 0) ? TakeLateDocumentError() : 0; late < 0) {
    if (LogOn()) LogPrintf("Setting dwReturn %d with iScannerStatus", late);
    r = late;
  } else if (const int32_t s = st.iScannerStatus.load(); s < 0 && !DocumentErrorPending(s)) {
    if (LogOn()) LogPrintf("Setting dwReturn %d with iScannerStatus", s);
    r = s;
  }

  // 24.
  if (r >= 0 && VEXAGetParam(180) == 1) {
    int transit = 0, amount = 0;
    for (const char* p = line; *p; ++p) {
      transit += *p == ':';
      amount += *p == ';';
    }
    if (transit > 2 || amount > 2) r = -227;
  }

  // 25. The PK15's reverse-mode jam check.
  if (model == kPK15 && VEXAGetParam(191) == 1 && VEXAGetParam(195) == 0 && r == 0) {
    if (LogOn()) LogMessage("****CHECKING REVERSE MODE*******");
    ReadDeviceStatus(h);
    if (LogOn()) LogPrintf("*****CHECKING STATUS status = %x, %x", st.dwStatusFlag.load(), st.dwErrorFlag.load());
    for (int i = 0; i < 50 && (st.dwStatusFlag.load() & kStatInTrack) && st.dwErrorFlag.load() == 0; ++i) {
      platform::Sleep(20);
      ReadDeviceStatus(h);
    }
    if (st.dwErrorFlag.load() != 0 || (st.dwStatusFlag.load() & kStatPhotoJam)) {
      if (LogOn()) LogPrintf("JAM TESTING: dwErrorFlag = %8x", st.dwErrorFlag.load());
      // A jam in the error word is this document's, which this call took:
      // the events' record of it is claimed here.
      if (st.dwErrorFlag.load() != 0) {
        NoteDocumentError(-220);
        TakeLateDocumentError();
      }
      r = -220;
    }
  }

  // 26. Scanning after the result.
  if (VEXAGetParam(111)) {
    if (Log2()) LogMessage("funcGetImage#D: QV6EnableScan CFG_MISC_ENABLE_SCAN");
    // This document's bits went at the hand-over; a next one's stay.
    st.iEnableOK.store(1);
    st.iScanEnabledSeen.store(0);
    if (Qv6Ok(QV6EnableScan(h))) {
      st.iEnableScan.store(1);
    } else {
      st.iEnableScan.store(0);
      r = Qv6LibraryError();
    }
  } else if (OneOf(r, {-607, -220, -217, -227, -216})) {
    st.iEnableScan.store(0);
    st.iEnableOK.store(0);
    if (LogOn()) LogMessage("QV6DisableScan");
    if (model == kQV620) {
      if (Log2()) LogMessage("funcGetImage: iErrorOutStanding = 1");
      st.iErrorOutStanding.store(1);
    } else {
      if (model == kQV840 && r == -217 && VEXAGetParam(32) == 1 && doc.iPocketPending.load()) {
        SetPocketStatus(1);
        platform::Sleep(200);
      }
      platform::Sleep(500);
      const bool keep = VEXAGetParam(184) && ((OneOf(r, {-607, -220}) && OneOf(model, {kQV840, kQV630, kPK15, kQV640, kQV655})) ||
                                              (r == -216 && model == kPK15));
      if (OneOf(model, {kQV618, kQV630, kQV840, kPK15, kQV640, kQV655}) && !keep) ClearErrorsTwice("QV6ClearErrors 3705");
      QV6DisableScan(h);
    }
    ClearEarlyScans();
  } else if (r == -212) {
    st.iEnableScan.store(0);
    st.iEnableOK.store(0);
    if (LogOn()) LogMessage("QV6DisableScan");
    if (!Qv6Ok(QV6DisableScan(h))) r = Qv6LibraryError();
    ClearEarlyScans();
  } else {
    st.iEnableScan.store(0);
    st.iEnableOK.store(0);
  }

  // 27. The result by precedence.
  auto fail = [&](int32_t code, const char* log) {
    if (LogOn()) LogPrintf(log, code);
    ClearEarlyScans();
    return code;
  };
  if (const int32_t e = st.iErrorStatus.exchange(0); e != 0) return fail(e, "1iErrorStatus = %d");
  if (status_front != 0) return fail(status_front, "1iStatusFront = %d");
  if (status_back != 0) return fail(status_back, "1iStatusBack = %d");
  if (status_micr != 0) return fail(status_micr, "1iStatusMICR = %d");
  if (r != 0) {
    if (r == -217) FillMicrSources();
    return fail(r, "19dwReturn = %d");
  }
  if (const int32_t s = st.iScannerStatus.load(); s < 0 && !DocumentErrorPending(s)) return fail(s, "1.1dwReturn = %d");
  FillMicrSources();
  ReadStatus();
  if (LogOn())
    LogPrintf("dwStatusFlag %x, dwErrorFlag %x, iScanEarly2 %d, iScanEarly1 %d", st.dwStatusFlag.load(),
              st.dwErrorFlag.load(), st.iScanEarly2.load(), st.iScanEarly1.load());
  if (OneOf(model, {kQV640, kQV840}) && VEXAGetParam(160) && VEXAGetParam(196) == 0 && VEXAGetParam(32) == 0) {
    if (LogOn()) LogMessage("QV6EnableScan -- QV640/QV840 Early Next Scan");
    st.iEnableOK.store(1);
    st.iEnableScan.store(1);
    QV6EnableScan(h);
  }
  st.iLastScanTick.store(platform::TickCount());
  if (Log2()) LogMessage("funcGetImage#E Returning");
  return 0;
}

int32_t funcGetImageLong(const char* front_name, ImageRecord* front_target, int32_t* front_size, int32_t option) {
  Qv6State& st = GetQv6State();
  const int32_t model = CurrentScannerModel();
  const uintptr_t h = Device();
  if (Log2()) LogMessage("funcGetImageLong#1:");
  if (front_size) *front_size = 0;
  if (model != kQV640 && model != kQV655) return -101;
  if (st.iScanRunning.load()) {
    if (Log2()) LogMessage("funcGetImageLong#2:");
    return -212;
  }
  if (st.iEnableScan.load()) {
    st.iEnableScan.store(0);
    st.iEnableOK.store(0);
    if (!Qv6Ok(QV6DisableScan(h))) return Qv6LibraryError();
    platform::Sleep(1);
  }
  const int32_t saved_mode = VEXAGetParam(312);
  // The text is rebuilt from the parameters, so the mode reaches the device
  // whether or not parameter changes are written at once.
  VEXASetParam(312, 2);
  funcQV610SetCONFIG(nullptr);
  platform::Sleep(30);
  struct ModeGuard {
    int32_t saved;
    bool armed = true;
    ~ModeGuard() {
      if (armed) {
        VEXASetParam(312, saved);
        funcQV610SetCONFIG(nullptr);
      }
    }
  } mode_guard{saved_mode};

  st.iScannerStatus.store(0);
  st.iDocumentStatus.store(0);
  ClearDocumentParts();
  st.iEnableOK.store(1);
  if (!Qv6Ok(QV6EnableScan(h))) {
    st.iEnableScan.store(0);
    return Qv6LibraryError();
  }
  st.iEnableScan.store(1);
  int32_t r = funcGetStatus(h);
  if (r < 0) return r;

  st.iScanRunning.store(1);
  RunningGuard running;
  st.iDocumentFormat.store(kPartFront);
  const uint32_t image_wait = static_cast<uint32_t>(std::max<int32_t>(0, VEXAGetParam(109)));
  uint32_t base = platform::TickCount() + 10 * image_wait;
  if (Log2())
    LogPrintf("1dwClockBeginTime = %ld, CurrentTime = %ld, iDocumentStatus = %d, iDocumentFormat = %d, iScannerStatus = %d",
              static_cast<long>(base), static_cast<long>(platform::TickCount()), st.iDocumentStatus.load(), kPartFront,
              st.iScannerStatus.load());
  bool in_track_seen = false;
  while (!(st.iDocumentStatus.load() & kPartFront) && !Reached(platform::TickCount(), base + image_wait) &&
         st.iScannerStatus.load() >= 0) {
    platform::PumpMessages();
    platform::Sleep(1);
    if (!in_track_seen && (st.iDocumentStatus.load() & kPartInTrack)) {
      in_track_seen = true;
      base += 5000;
    }
    if (ReadStatus() && st.dwErrorFlag.load() == 0 && (st.dwStatusFlag.load() & kStatInTrack))
      base = platform::TickCount();
  }
  st.iPhotoSync.store(0);
  if (st.iMICRPending.load() > 0) st.iMICRPending.fetch_sub(1);
  if (LogOn()) {
    LogPrintf("iDocumentStatus = %d, iDocumentFormat = %d, iScannerStatus = %d, iEnableScan = %d",
              st.iDocumentStatus.load(), kPartFront, st.iScannerStatus.load(), st.iEnableScan.load());
    LogPrintf("dwClockBeginTime = %ld, Wait time = %d, End Time = %ld", static_cast<long>(base),
              static_cast<int>(image_wait), static_cast<long>(platform::TickCount()));
  }
  if (!st.iEnableScan.load()) {
    if (Log2()) LogMessage("NO Cheques -- iEnableScan Zero");
    ClearDocumentParts();
    return -212;
  }
  int32_t status_front = 0;
  r = 0;
  if (st.iDocumentStatus.load() & kPartFront) {
    char scratch[kCodeLineSize] = {};
    status_front = funcQV610GetFrontImage(front_name, front_target, front_size, option, scratch);
  } else if (st.iScannerStatus.load() >= 0) {
    if (LogOn()) LogMessage("NO Cheques -- timeout 4887");
    r = MissingPartsResult(false);
  }

  auto settle = [&](int tries) {
    int32_t rr = 0;
    int i = 0;
    for (; i < tries; ++i) {
      rr = ReadDeviceStatus(h);
      if (Qv6Ok(rr) && !(st.dwStatusFlag.load() & kStatInTrack) && st.dwErrorFlag.load() == 0) break;
      platform::Sleep(2);
    }
    return std::pair<int, int32_t>(i, rr);
  };
  settle(50);
  if (st.iEnableScan.load()) {
    st.iEnableScan.store(0);
    st.iEnableOK.store(0);
    const int32_t rr = QV6DisableScan(h);
    if (LogOn()) LogPrintf("2:iEnableScan, bReturn = %d", rr);
    if (!Qv6Ok(rr)) {
      ClearDocumentParts();
      return Qv6LibraryError();
    }
    platform::Sleep(3);
  }
  st.iDocumentStatus.store(0);
  st.iErrorOutStanding.store(0);
  const auto [index, last] = settle(250);
  if (Log2())
    LogPrintf("2: iIndex = %d, dwStatusFlag = %8x:%8x, iScannerStatus = %d, bReturn = %d, iDocumentStatus = %d", index,
              st.dwStatusFlag.load(), st.dwErrorFlag.load(), st.iScannerStatus.load(), last,
              st.iDocumentStatus.load());
  if (const int32_t s = st.iScannerStatus.load(); s < 0 && r == 0) r = s;
  if (OneOf(r, {-607, -220, -217, -227, -216})) {
    st.iEnableScan.store(0);
    st.iEnableOK.store(0);
    if (LogOn()) LogMessage("QV6DisableScan");
    ClearErrorsTwice(nullptr);
  }
  ClearDocumentParts();
  if (const int32_t e = st.iErrorStatus.exchange(0); e != 0) {
    if (LogOn()) LogPrintf("1iErrorStatus = %d", e);
    return e;
  }
  if (status_front != 0) {
    if (LogOn()) LogPrintf("1iStatusFront = %d", status_front);
    return status_front;
  }
  if (r != 0) {
    if (LogOn()) LogPrintf("19dwReturn = %ld", static_cast<long>(r));
    return r;
  }
  mode_guard.armed = false;
  VEXASetParam(312, saved_mode);
  const int32_t u = funcQV610SetCONFIG(nullptr);
  if (Log2()) LogPrintf("funcQv610Update = %d", u);
  return u;
}

}  // namespace vexa
