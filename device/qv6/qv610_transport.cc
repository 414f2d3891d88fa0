/*
 * Keeps the user callback table and drives the scanner's paper path: eject, clear, pocket, franker
 * and firmware. The operations share Qv6State, where iEnableScan mirrors whether scanning was last
 * switched on and the status and error words hold the last device read, so ReadDeviceStatus has to
 * run before those words are tested. Scanning is switched off, and where needed on again, around
 * document movements, with the flags changed next to the device call. The clear run sends its
 * result through EndClearRun, which switches scanning off before the result reaches the caller.
 * Parameters changed for a pass or a run are put back before returning.
 */
#include "device/qv6/qv610_transport.h"

#include <cinttypes>
#include <cstring>
#include <mutex>

#include "core/callback_table.h"
#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "device/qv6/qv610_init.h"
#include "device/qv6/qv6_config.h"
#include "device/qv6/qv6_document.h"
#include "device/qv6/qv6_state.h"
#include "device/qv6/qv6dll.h"
#include "device/qv9/qv910_calls.h"
#include "device/sheet/sorvel_eject.h"
#include "device/sheet/sorvel_params.h"
#include "pipeline/endorse/endorse.h"
#include "platform/clock.h"
#include "platform/globalmem.h"
#include "platform/messages.h"
#include "vexa/callbacks.h"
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

uintptr_t Device() { return GetQv6State().dwDevice.load(); }

// The models whose eject is followed by a wait for "eject finished" and
// whose clear run feeds documents out.
constexpr std::initializer_list<int32_t> kTransportModels = {630, 618, 640, 655, 3600, 840, 15};

// Forgets the early scans asked for and used, and the next document seen.
void ForgetEarlyScans() {
  Qv6State& st = GetQv6State();
  st.iScanEarly1.store(0);
  st.iScanEarly2.store(0);
  st.iCheckAvailable.store(0);
}

// What an eject forgets before it moves the document.
void ForgetBeforeEject() {
  Qv6State& st = GetQv6State();
  st.iPhotoSync.store(0);
  st.iMICRPending.store(0);
  ForgetEarlyScans();
}

// Registration of user callbacks: one writer at a time.
std::mutex g_register_mu;

// Entries are packed from the front, so the first null CB marks the end and its index is the
// count. The caller holds the table mutex, otherwise a removal could shift entries during the
// walk.
int32_t UsedEntries() {
  int n = 0;
  while (n < kImageCallBackEntries && stImageCallBack[n].CB.load() != nullptr) ++n;
  return n;
}

// Enables scanning for a PK15 pass: off and on again when it was on. 0 or
// the mapped error.
int32_t EnableForPass(bool was_enabled) {
  Qv6State& st = GetQv6State();
  if (was_enabled) {
    // Both flags drop before the device call, so a failed disable or enable leaves scanning marked
    // as off.
    st.iEnableScan.store(0);
    st.iEnableOK.store(0);
    if (!Qv6Ok(QV6DisableScan(Device()))) return Qv6LibraryError();
    platform::Sleep(2);
  }
  if (!Qv6Ok(QV6EnableScan(Device()))) return Qv6LibraryError();
  st.iEnableScan.store(1);
  return 0;
}

// Waits for the document of a PK15 pass: up to 50 status reads 40 ms apart,
// until the track has shown a document and is clear again.
void WaitForPass(int32_t mode) {
  // state goes from 0 (nothing seen) to 1 (document in track) to 2 (track clear again), at most
  // one step per read. A document first seen on read 3 and gone on read 6 ends the wait after
  // about 240 ms; if none comes, the loop gives up after about 2 seconds. The caller is not told
  // which of the two happened.
  Qv6State& st = GetQv6State();
  int state = 0;
  for (int i = 0; i < 50 && state < 2; ++i) {
    platform::Sleep(40);
    ReadDeviceStatus(Device());
    const uint32_t status = st.dwStatusFlag.load();
    LogPrintf("*****EJECT DOCUMENT MODE %d status = %x, %x, %d", mode, status, st.dwErrorFlag.load(), state);
    if (state == 0 && (status & kStatInTrack)) state = 1;
    else if (state == 1 && !(status & kStatInTrack)) state = 2;
  }
}

// Parameter 191 "SCAN Mode" 2 and the scan box door (status 0x2000): the
// PK15 passes need both.
bool PassAllowed() {
  if (VEXAGetParam(191) != 2) return false;
  ReadDeviceStatus(Device());
  return (GetQv6State().dwStatusFlag.load() & kStatPK15Door) != 0;
}

// Loads a blank endorsement into the PK15's printer: 0 or a status.
int32_t LoadBlankEndorsement(int32_t model) {
  // A start value other than 1 goes straight back to the caller, before there is a bitmap to free.
  int32_t r = CheckEndorsementStart(model, 300);
  if (r != 1) return r;
  platform::HGLOBAL h = CheckEndorsementEndhDIB(model);
  if (!h) return -702;
  const auto* p = static_cast<const uint8_t*>(platform::GlobalLock(h));
  int32_t width = 0, height = 0;
  // The block is a packed bitmap: header size at offset 0, width at 4, height at 8, colours used
  // at 32. memcpy reads the fields without relying on alignment.
  std::memcpy(&width, p + 4, 4);
  std::memcpy(&height, p + 8, 4);
  uint32_t header = 0, colours = 0;
  std::memcpy(&header, p, 4);
  std::memcpy(&colours, p + 32, 4);
  // The pixel rows follow the header and the 4-byte palette entries. A colour count of 0 is taken
  // as the two entries of a 1-bit image, so a 40-byte header puts the rows at 40 + 4 * 2 = 48.
  const uint8_t* rows = p + header + 4 * (colours ? colours : 2);
  // rows points into the locked block, so the unlock and free have to come after this call. Both
  // happen whether or not the call succeeds.
  r = Qv6Ok(QV6SetBMPToPrint(Device(), rows, width, height, 0, 1)) ? 0 : Qv6LibraryError();
  platform::GlobalUnlock(h);
  platform::GlobalFree(h);
  return r;
}

// The kiosk pass (mode 3) or the document pass (mode 4) of a PK15, with
// "SCAN Mode" set to the pass's mode for its run and back to 2 afterwards
// (also when a device call fails, so that the scanner never stays in a
// pass mode).
int32_t RunPass(int32_t mode) {
  Qv6State& st = GetQv6State();
  // Taken before EnableForPass, which sets iEnableScan to 1 and would hide whether scanning was on
  // beforehand.
  const bool was_enabled = st.iEnableScan.load() != 0;
  VEXASetParam(191, mode);
  int32_t r = EnableForPass(was_enabled);
  if (r == 0) {
    WaitForPass(mode);
    // Scanning that was on before the pass stays on; only a pass that had to switch it on switches
    // it off again.
    if (!was_enabled) {
      if (!Qv6Ok(QV6DisableScan(Device()))) r = Qv6LibraryError();
      st.iEnableScan.store(0);
    }
  }
  VEXASetParam(191, 2);
  return r;
}

}  // namespace

// ------------------------------------------------------------ registration

}  // namespace vexa

using namespace vexa;

// First changes the callback table, then brings the device in line: a waiting configuration change
// is sent and scanning is switched on if needed. Returns 1 or a negative status. The table change
// stays in place even when the later enable fails.
int32_t funcQV610SetCallBack(int32_t event, ImageCallBackFn callback) {
  Qv6State& st = GetQv6State();
  if (LogOn())
    LogPrintf("funcSetUpCallBack(%d,%ld)", event, static_cast<long>(reinterpret_cast<intptr_t>(callback)));
  if (VEXAGetParam(167) == kQV910) {
    if (event >= 1 && event <= 8) {
      funcQV910SetUpCallBack(event, callback);
      return 1;
    }
    // Here the debug text callback takes entry 0 directly, without a search; a null callback
    // empties that entry.
    if (event == STAT_DEBUGTEXT) {
      std::lock_guard<std::mutex> w(g_register_mu);
      std::lock_guard<std::mutex> g(ImageCallBackMutex());
      stImageCallBack[0].dwEvent.store(STAT_DEBUGTEXT);
      stImageCallBack[0].dwCalled.store(0);
      stImageCallBack[0].CB.store(callback, std::memory_order_release);
      return 1;
    }
    return -608;
  }
  if (CurrentScannerModel() == kHN3600 && event == VBMICR) {
    LogMessage("HN3600 does not support VBMICR Event");
    return -552;
  }
  {
    // The registration lock is taken before the table lock, in the same order as above; reversing
    // it in one place could deadlock. Both are released before the device calls further down.
    std::lock_guard<std::mutex> w(g_register_mu);
    std::lock_guard<std::mutex> g(ImageCallBackMutex());
    const int used = UsedEntries();
    for (int i = 0; i < used; ++i) {
      if (stImageCallBack[i].dwEvent.load() != event) continue;
      // Registering an event again swaps the callback in place and keeps its dwCalled count.
      if (callback != nullptr) {
        stImageCallBack[i].CB.store(callback, std::memory_order_release);
        return 1;
      }
      // Removal: the later entries move down one place, whole.
      for (int j = i; j + 1 < used; ++j) {
        // With three entries and the first one removed, entry 1 moves to 0 and entry 2 to 1, then
        // entry 2 is emptied. This keeps the table free of gaps, which UsedEntries depends on.
        stImageCallBack[j].dwEvent.store(stImageCallBack[j + 1].dwEvent.load());
        stImageCallBack[j].dwCalled.store(stImageCallBack[j + 1].dwCalled.load());
        stImageCallBack[j].CB.store(stImageCallBack[j + 1].CB.load(), std::memory_order_release);
      }
      ImageCallBackEntry& last = stImageCallBack[used - 1];
      last.CB.store(nullptr, std::memory_order_release);
      last.dwEvent.store(0);
      last.dwCalled.store(0);
      return 1;
    }
    // Reached when the event has no entry. A full table answers -608 even for a removal; with room
    // left, removing an unknown event changes nothing in the table.
    if (used == kImageCallBackEntries) return -608;
    if (callback != nullptr) {
      ImageCallBackEntry& e = stImageCallBack[used];
      // CB is stored last, with release order, because a non-null CB is what makes the entry count
      // as used; event and count have to be in place by then.
      e.dwEvent.store(event);
      e.dwCalled.store(0);
      e.CB.store(callback, std::memory_order_release);
    }
  }
  // Debug text needs no scanning, so the device is left alone.
  if (event == STAT_DEBUGTEXT) return 1;

  if (Log2()) LogMessage("funcQV610SetCallBack - QV6GetStatus");
  int32_t r = ReadDeviceStatus(Device());
  if (Log2())
    LogPrintf("9: QV6GetStatus bReturn %d, dwStatusFlag %x, dwErrorFlag %x", r, st.dwStatusFlag.load(),
              st.dwErrorFlag.load());
  ParamStoreFlags& flags = GetParamStoreFlags();
  // Scanning is stopped before the changed configuration is sent, and the request flag is cleared
  // first so that it is handled once.
  if (flags.iUpdateCfg.load()) {
    if (LogOn()) LogMessage("QV6DisableScan");
    QV6DisableScan(Device());
    st.iEnableScan.store(0);
    flags.iUpdateCfg.store(0);
    if (Log2()) LogMessage("funcQV610Update 6562");
    funcQV610Update(kUpdateSend | kUpdateReEnable);
  }
  const int32_t model = CurrentScannerModel();
  // Scanning counts as on only when both the flag and the device status say so. A removal never
  // switches it on.
  if ((st.iEnableScan.load() && (st.dwStatusFlag.load() & kStatScanEnabled)) || model == kQV840 ||
      model == kHN3600 || callback == nullptr)
    return 1;
  if (LogOn()) LogMessage("QV6EnableScan -- 6660");
  if (!Qv6Ok(QV6EnableScan(Device()))) {
    st.iEnableScan.store(0);
    return Qv6LibraryError();
  }
  st.iEnableScan.store(1);
  return 1;
}

namespace vexa {

// ------------------------------------------------------------------- eject

int32_t funcQV610EjectDocument(int32_t direction, int32_t) {
  Qv6State& st = GetQv6State();
  const int32_t model = CurrentScannerModel();
  const bool scan_box = GetQv6InitState().iPK15ScanBox.load() != 0;
  if (LogOn()) LogPrintf("funcQV610EjectDocument(iDirection %d) iPK15ScanBox %d", direction, scan_box ? 1 : 0);
  ForgetBeforeEject();
  // The remapping comes before the model checks, so with the scan box a request for 3 takes the
  // document pass and never the kiosk branch, and 1 becomes the pass with a blank endorsement.
  if (scan_box) {
    if (direction == 3) {
      direction = 4;
      if (LogOn()) LogMessage("Settting Kiosk mode to Document Mode on PK15ScanBox");
    }
    if (direction == 1) {
      direction = 5;
      if (LogOn()) LogMessage("Settting Eject Forward mode to Document Mode/No Endorse");
    }
  }
  if (model == kPK15 && direction == 3) {
    if (!PassAllowed()) return -102;
    return RunPass(3);
  }
  if (model == kPK15 && (direction == 4 || direction == 5)) {
    // Parameter 31 is saved because direction 5 sets it to 1 for loading and printing the blank
    // endorsement. It is restored even if loading fails and the pass is skipped; the -102 exit
    // comes before any change.
    const int32_t printer = VEXAGetParam(31);
    if (!PassAllowed()) return -102;
    int32_t r = 0;
    if (direction == 5) {
      VEXASetParam(31, 1);
      r = LoadBlankEndorsement(model);
    }
    if (r == 0) r = RunPass(4);
    VEXASetParam(31, printer);
    return r;
  }

  ForgetBeforeEject();
  if (!Qv6Ok(QV6EjectDocument(Device(), direction))) return Qv6LibraryError();
  if (OneOf(model, kTransportModels)) {
    if (LogOn()) LogMessage("QV6ClearErrors 6");
    const uint32_t limit = model == kHN3600 ? 6000 : 3000;
    const uint32_t start = platform::TickCount();
    bool done = false;
    for (;;) {
      ReadDeviceStatus(Device());
      if (LogOn()) LogPrintf("Eject Status dwStatusFlag %x, dwErrorFlag %x", st.dwStatusFlag.load(), st.dwErrorFlag.load());
      if (st.dwStatusFlag.load() & kStatEjectDone) {
        done = true;
        break;
      }
      // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
      // gives 32 ms. The test follows the status read, so the device is asked at least once.
      // Running out of time is not an error in itself; the final status decides.
      if (platform::TickCount() - start >= limit) break;
      platform::Sleep(100);
    }
    if (LogOn()) LogMessage(done ? "Eject Worked" : "Eject Timedout");
    QV6ClearErrors(Device(), 0);
    QV6ClearErrors(Device(), 0);
  }

  if (st.iEnableScan.load()) {
    st.iEnableScan.store(0);
    st.iEnableOK.store(0);
    // A failed disable is judged by a fresh status here: -220 for a jam or photo sync, otherwise
    // 0, with scanning left marked as off.
    if (!Qv6Ok(QV6DisableScan(Device()))) {
      ReadDeviceStatus(Device());
      return (st.dwStatusFlag.load() & (kStatPhotoJam | kStatPhotoSync)) ? -220 : 0;
    }
    platform::Sleep(2);
    if (!Qv6Ok(QV6EnableScan(Device()))) return Qv6LibraryError();
    st.iEnableScan.store(1);
  } else {
    st.iEnableScan.store(0);
    st.iEnableOK.store(0);
    if (!Qv6Ok(QV6DisableScan(Device()))) return Qv6LibraryError();
  }

  st.iErrorOutStanding.store(0);
  ReadDeviceStatus(Device());
  const uint32_t status = st.dwStatusFlag.load();
  // Photo sync counts as a jam except on the PK15, where only the jam bit does.
  if ((status & kStatPhotoJam) || ((status & kStatPhotoSync) && model != kPK15)) {
    if (LogOn()) LogMessage("Eject - Scan Paper Jam");
    return -220;
  }
  return 0;
}

int32_t EjectDocumentByFamily(int32_t direction, int32_t pocket) {
  const int32_t family = CurrentScannerType();
  if (IsSheetFamily(family)) return SorvelEject();
  if (family == kQV910) return QV910EjectDocument(1, 0);
  if (IsFirstGenerationFamily(family)) return funcQV610EjectDocument(direction, pocket);
  return 0;
}

int32_t ClearDocumentByFamily(int32_t a, int32_t b) {
  const int32_t model = CurrentScannerModel();
  // The PK15 is not listed, so it gets 0 here although funcClearDocument itself can run it.
  if (model == kQV630 || model == kQV840 || model == kQV640 || model == kQV655) return funcClearDocument(a, b);
  if (model == kQV910) return QV910ClearDocument(a, b);
  return 0;
}

// ------------------------------------------------------------------- clear

namespace qv6_transport_internal {

// The flags drop first, so they read off even if the disable fails. Result -217 on model 640 with
// batch on stops batch printing, sends the disable twice, forgets the early scans and returns
// -217. A failed disable replaces the result and leaves before the early scans are forgotten.
int32_t EndClearRun(int32_t result, int32_t model, bool batch_on) {
  Qv6State& st = GetQv6State();
  auto disable = [&]() -> int32_t { return Qv6Ok(QV6DisableScan(Device())) ? 0 : Qv6LibraryError(); };
  st.iEnableScan.store(0);
  st.iEnableOK.store(0);
  if (OneOf(result, {-607, -220, -217, -216})) {
    SetBatchPrintActive(0);
    if (model == 620) {
      st.iErrorOutStanding.store(1);
      if (Log2()) LogMessage("funcClearDocument: iErrorOutStanding = 1");
    } else {
      if (int32_t e = disable()) return e;
      if (batch_on && OneOf(model, {630, 840, 640, 3600}))
        if (int32_t e = disable()) return e;
    }
    ForgetEarlyScans();
  } else if (result == -212) {
    SetBatchPrintActive(0);
    if (int32_t e = disable()) return e;
    ForgetEarlyScans();
  } else {
    if (LogOn()) LogMessage("QV6DisableScan - cea2");
    if (int32_t e = disable()) return e;
  }
  return result;
}

}  // namespace qv6_transport_internal

namespace {

// The clear run after parameter 160 has been switched off (steps 3 to 12).
int32_t ClearRun(int32_t model, int32_t available, bool batch_on) {
  Qv6State& st = GetQv6State();
  if (Log2()) LogMessage("funcQV610ClearDocument#1:");
  // Leaves the other run's flags and the device untouched.
  if (st.iScanRunning.load()) return -212;
  // An error left by earlier work is settled first, by switching scanning off so that this run
  // starts from a known state.
  if (st.iErrorOutStanding.load()) {
    st.iErrorOutStanding.store(0);
    st.iEnableScan.store(0);
    st.iEnableOK.store(0);
    if (!Qv6Ok(QV6DisableScan(Device()))) {
      st.iScanRunning.store(0);
      return Qv6LibraryError();
    }
    platform::Sleep(1);
  }
  if (int32_t r = funcGetStatus(Device()); r < 0) return r;
  // available was read by funcClearDocument before parameter 160 was switched off. With nothing to
  // run out, scanning is switched off only if batch was on.
  if (available <= 0) {
    if (Log2()) LogMessage("VEXAClearDocument - No Document - Disabling");
    QV6ClearErrors(Device(), 0);
    QV6ClearErrors(Device(), 0);
    if (st.iEnableScan.load() && batch_on) {
      st.iEnableScan.store(0);
      st.iEnableOK.store(0);
      if (!Qv6Ok(QV6DisableScan(Device()))) return Qv6LibraryError();
      platform::Sleep(2);
    }
    return -212;
  }

  // From here on, every exit has to set iScanRunning back to 0, or the next clear would answer
  // -212 at the top.
  st.iScanRunning.store(1);
  if (!st.iEnableScan.load()) {
    if (LogOn()) LogMessage("QV6EnableScan");
    st.iEnableOK.store(1);
    // Cleared before enabling, so that parts reported for an earlier document cannot satisfy the
    // wait below.
    st.iDocumentStatus.store(0);
    if (!Qv6Ok(QV6EnableScan(Device()))) {
      st.iEnableScan.store(0);
      st.iScanRunning.store(0);
      return Qv6LibraryError();
    }
    st.iEnableScan.store(1);
    st.iEnableOK.store(1);
  }

  const int32_t expected = BuildDocumentFormat();
  const uint32_t now = platform::TickCount();
  const uint32_t deadline = now + ((st.iCheckReady.load() || model == kPK15) ? 2000u : 0u);
  int32_t image_wait = VEXAGetParam(109);
  if (image_wait < 0) image_wait = 0;
  // On a PK15 with parameter 109 at 500 the limit is 2000 + 500 = 2500 ms; without the PK15 or
  // iCheckReady it is 500 ms. A negative parameter counts as 0.
  const uint32_t limit = deadline - now + static_cast<uint32_t>(image_wait);
  // Waits until every expected part bit is set: with expected 3, a status of 1 keeps waiting. The
  // loop changes none of these values itself, so it pumps messages and sleeps to let other work do
  // so. A negative scanner status ends it early.
  while ((st.iDocumentStatus.load() & expected) != expected && platform::TickCount() - now <= limit &&
         st.iScannerStatus.load() >= 0) {
    platform::PumpMessages();
    platform::Sleep(1);
  }

  // Scanning was switched off from elsewhere during the wait, so no further disable is sent.
  if (!st.iEnableScan.load()) {
    st.iScanRunning.store(0);
    if (Log2()) LogMessage("NO Cheques -- iEnableScan Zero");
    ClearDocumentParts();
    return -212;
  }
  int32_t result = 0;
  if ((st.iDocumentStatus.load() & expected) != expected) {
    // A negative scanner status is not handled here; it becomes the result further down.
    if (st.iScannerStatus.load() >= 0) {
      if (LogOn()) LogMessage("NO Cheques -- timeout");
      const int32_t r = funcGetStatus(Device());
      result = r < 0 ? r : -212;
    }
  } else if (st.iScanEarly1.load() < st.iScanEarly2.load()) {
    st.iScanEarly1.fetch_add(1);
  } else if (BatchPrintActive()) {
    BatchPrintString(1);
  }

  // A double feed replaces whatever the wait produced, even a complete document. DFStatus is then
  // reset so that it cannot fail the next run.
  if (st.DFStatus.load() == -217) {
    if (LogOn()) LogMessage("QV6ClearErrors 7051");
    QV6ClearErrors(Device(), 0);
    QV6ClearErrors(Device(), 0);
    result = -217;
  }
  st.DFStatus.store(0);
  st.iDocumentStatus.store(0);
  st.iScanRunning.store(0);
  st.iErrorOutStanding.store(0);
  // Taken last, so a negative scanner status outranks both the timeout and the double feed.
  if (st.iScannerStatus.load() < 0) result = st.iScannerStatus.load();

  const int32_t ended = qv6_transport_internal::EndClearRun(result, model, batch_on);
  // A different value means the disable failed, and that error is returned at once.
  if (ended != result) return ended;

  ClearDocumentParts();
  // exchange reads and clears the pending error in one step, so it is reported once and an error
  // stored meanwhile is not lost. It takes precedence over the run's own result.
  if (const int32_t pending = st.iErrorStatus.exchange(0); pending != 0) {
    if (LogOn()) LogPrintf("1iErrorStatus = %d", pending);
    ForgetEarlyScans();
    return pending;
  }
  if (result != 0) {
    if (LogOn()) LogPrintf("17dwReturn = %ld", static_cast<long>(result));
    ForgetEarlyScans();
    SetBatchPrintActive(0);
    return result;
  }
  // Read again because the status may have turned negative since the result was settled.
  if (const int32_t s = st.iScannerStatus.load(); s < 0) {
    if (LogOn()) LogPrintf("1.1dwReturn = %ld", static_cast<long>(s));
    ForgetEarlyScans();
    SetBatchPrintActive(0);
    return s;
  }
  // A document ran out and nothing went wrong.
  if (LogOn()) LogPrintf("iStatusFront = %d", st.iDocumentStatus.load());
  return 0;
}

}  // namespace

int32_t funcClearDocument(int32_t, int32_t) {
  Qv6State& st = GetQv6State();
  const int32_t model = CurrentScannerModel();
  if (!OneOf(model, kTransportModels)) {
    ForgetEarlyScans();
    return 0;
  }
  // Read before parameter 160 changes, so the count reflects the state the caller had.
  const int32_t available = VEXAGetParam(169);
  st.iPhotoSync.store(0);
  st.iMICRPending.store(0);
  const int32_t batch = VEXAGetParam(160);
  if (batch != 0) VEXASetParam(160, 0);
  // ClearRun has many exits; keeping the switch-off and restore of parameter 160 around this one
  // call covers them all.
  const int32_t r = ClearRun(model, available, batch != 0);
  if (batch != 0) VEXASetParam(160, batch);
  return r;
}

// ------------------------------------------------- firmware, pocket, franker

int32_t funcQV610DownloadFirmware(const char* file) {
  if (!file) return -103;
  if (!Qv6Ok(QV6DownloadFirmware(Device(), file))) return Qv6LibraryError();
  return 1;
}

int32_t SetPocketStatus(int32_t pocket) {
  Qv6State& st = GetQv6State();
  if (VEXAGetParam(32) == 1 && !Qv6Ok(QV6SetPocket(Device(), pocket))) return Qv6LibraryError();
  uint32_t waited = 0;
  if (CurrentScannerModel() == kQV840 && VEXAGetParam(185) != 0) {
    const uint32_t rear = GetQv6DocumentState().iRearReadyTick.load();
    const uint32_t since = platform::TickCount() - rear;
    // Only the rest of a 600 ms gap after the rear tick is slept: 450 ms ago leaves 150 ms. A tick
    // of 0 means there is none to measure from, so there is no wait.
    if (rear != 0 && since < 600) {
      LogMessage("Pocket Sleeping!!!!!");
      waited = 600 - since;
      platform::Sleep(waited);
    }
  }
  int32_t r = ReadDeviceStatus(Device());
  if (LogOn())
    LogPrintf("SetPocketStatus bReturn %d, dwStatusFlag %x, dwErrorFlag %x, Wait %d", r, st.dwStatusFlag.load(),
              st.dwErrorFlag.load(), static_cast<int>(waited));
  // The error word decides the answer; the status read's own return value is only logged.
  return (st.dwErrorFlag.load() & kErrJam) ? -220 : 1;
}

int32_t funcQV610SetFranker(uint16_t a, uint16_t b, uint16_t c) {
  // In any other mode nothing is sent and the answer is still 1.
  if (VEXAGetParam(196) == 3 && !Qv6Ok(QV6SetFranker(Device(), a, b, c))) return Qv6LibraryError();
  return 1;
}

}  // namespace vexa
