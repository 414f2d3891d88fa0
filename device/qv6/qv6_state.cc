/*
 * Polls the scanner and turns its status and error words into one return code, while recording
 * side results in a process-wide state object. funcGetStatus is the main path: it reads the flags,
 * waits for a silent device, handles a power-on, then sorts out errors before reporting readiness.
 * The remaining functions manage the shared config text buffer or wrap single device calls on the
 * stored handle.
 */
#include "device/qv6/qv6_state.h"

#include <cstring>
#include <new>

#include "core/log.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "device/qv6/qv6_config.h"
#include "device/qv6/qv6dll.h"
#include "device/qv9/qv910_calls.h"
#include "platform/clock.h"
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

}  // namespace

Qv6State& GetQv6State() {
  static Qv6State state;
  return state;
}

// Safe to repeat: an existing buffer is kept with its contents, and only a new one is zeroed.
// Returns false when the nothrow allocation yields null.
bool AllocateConfigText() {
  Qv6State& st = GetQv6State();
  std::lock_guard<std::recursive_mutex> guard(st.config_mutex);
  if (st.pcConfigText) return true;
  st.pcConfigText.reset(new (std::nothrow) char[kConfigTextSize]);
  if (!st.pcConfigText) return false;
  std::memset(st.pcConfigText.get(), 0, kConfigTextSize);
  return true;
}

// Pointers taken earlier from pcConfigText dangle after this call; freeing twice is harmless.
void FreeConfigText() {
  Qv6State& st = GetQv6State();
  std::lock_guard<std::recursive_mutex> guard(st.config_mutex);
  st.pcConfigText.reset();
}


// Packs three parameters into bits, counting only a value of exactly 1 as on. Parameter 43 alone
// gives 6, 42 alone gives 2, and all three give 7.
int32_t BuildDocumentFormat() {
  auto on = [](int32_t id) { return VEXAGetParam(id) == 1 ? 1 : 0; };
  const int32_t p1 = on(1), p42 = on(42), p43 = on(43);
  return p1 | p43 * 2 | p43 * 4 | p42 * 2;
}

int32_t funcGetStatus(uintptr_t handle) {
  Qv6State& st = GetQv6State();
  ParamStoreFlags& flags = GetParamStoreFlags();
  const int32_t model = CurrentScannerModel();
  // Cleared first so that an early error return does not leave an old ready state behind.
  st.iCheckReady.store(0);
  if (model == 910) {
    QV910GetStatusCode();
    return 0;
  }
  auto read = [&]() -> int32_t {
    if (model == 3600) {
      uint32_t s = 0, e = 0;
      int32_t r = PipeStatusForApi(handle, &s, &e);
      st.dwStatusFlag.store(s);
      st.dwErrorFlag.store(e);
      return r;
    }
    return ReadDeviceStatus(handle);
  };
  int32_t r = read();
  if (Log2())
    LogPrintf("3: QV6GetStatus: bReturn = %d, dwStatusFlag = 0x%x, dwErrorFlag = 0x%x", r, st.dwStatusFlag.load(),
              st.dwErrorFlag.load());
  auto zero = [&] { return st.dwStatusFlag.load() == 0 && st.dwErrorFlag.load() == 0; };
  int32_t last_error = 0;
  if (!Qv6Ok(r)) last_error = QV6GetLastError();
  if (!Qv6Ok(r) || zero()) {
    if (Log2()) LogMessage("Waiting for QV6GetStatus to come on line.");
    const uint32_t start = platform::TickCount();
    int32_t wait = VEXAGetParam(139);
    if (wait < 0) wait = 0;
    while (!Qv6Ok(r) || zero()) {
      // Unsigned subtraction keeps the elapsed time right when the tick counter wraps. A wait of 0
      // breaks out before any retry.
      if (platform::TickCount() - start >= static_cast<uint32_t>(wait)) break;
      platform::Sleep(10);
      r = read();
      if (!Qv6Ok(r)) last_error = QV6GetLastError();
    }
  }
  if (!Qv6Ok(r)) {
    flags.iUpdateCfg.store(1);
    return funcQV6ConvertKWStatus(last_error);
  }
  if (st.dwStatusFlag.load() & STAT_ERROR) st.iEnableOK.store(0);
  if (zero()) {
    flags.iUpdateCfg.store(1);
    return -618;
  }
  if (st.dwStatusFlag.load() & kStatPowerOn) {
    if (LogOn()) LogMessage("QV6ClearPowerOnFlag");
    QV6ClearPowerOnFlag(handle);
    funcQV610Update(kUpdateSend | kUpdateReEnable);
    if (Log2()) LogMessage("funcGetStatus2");
    r = read();
    if (Log2())
      LogPrintf("QV6GetStatus bReturn %d, dwStatusFlag %x, dwErrorFlag %x", r, st.dwStatusFlag.load(),
                st.dwErrorFlag.load());
    if (zero()) {
      flags.iUpdateCfg.store(1);
      return -618;
    }
  }
  const uint32_t status = st.dwStatusFlag.load();
  // This snapshot outlives the clearing below, so an error already cleared on the device still
  // reaches the return code.
  const uint32_t error = st.dwErrorFlag.load();
  const int32_t p7 = VEXAGetParam(7);
  if (OneOf(model, {630, 620, 840, 640, 655, 3600}) && error != 0) {
    if (VEXAGetParam(184) != 0 && (error & kErrJam) && OneOf(model, {840, 630, 640, 655, 3600})) {
      st.iScannerStatus.store(-220);
    } else if ((error & kErrDoubleFeed) && p7 == 2) {
      if (LogOn()) LogPrintf("2:DFStat = DF, dwEF = %x", error);
      st.DFStatus.store(-217);
      VEXASetParam(245, 1);
    } else {
      if (LogOn()) LogMessage("QV6ClearErrors 2");
      ClearDeviceErrors(handle, true);
      st.DFStatus.store(-220);
    }
  }
  // Order sets priority: with double feed and jam both set, the result is -217, but -220 when
  // parameter 7 is 2.
  int32_t mapped = 0;
  if (error & kErrTooLongSmall) mapped = -614;
  else if (error & kErrNotEnabled) mapped = -216;
  else if (error & kErrTooLong) mapped = -607;
  else if ((error & kErrDoubleFeed) && p7 != 2) mapped = -217;
  else if (error & kErrJam) mapped = -220;
  if (mapped) {
    flags.iUpdateCfg.store(1);
    return mapped;
  }
  // Does not return, so readiness is still recorded and the result can be 0; callers see this
  // error through iScannerStatus.
  if (error & kErrFranker) {
    st.iScannerStatus.store(-644);
    flags.iUpdateCfg.store(1);
  }
  if (status & (kStatInTrack | kStatAtFeeder)) {
    st.iCheckReady.store(1);
    if (LogOn()) LogMessage("A Check is Available or Ready");
  }
  if (VEXAGetParam(31) != 0 && !(status & kStatCartridge)) return -553;
  return 0;
}

int32_t funcQV610GetOptionWord() {
  uint32_t word = 0;
  int32_t r = QV6GetOptions(GetQv6State().dwDevice.load(), &word);
  // Only the low byte of the result counts, so 0x101 passes as success.
  if ((r & 0xFF) != 1) return -615;
  return static_cast<int32_t>(word);
}

// Returns 0 for a failed read as well as for an empty status word.
uint32_t funcQV610GetStatusFlag() {
  if (!Qv6Ok(ReadDeviceStatus(GetQv6State().dwDevice.load()))) return 0;
  return GetQv6State().dwStatusFlag.load();
}

void ClearDeviceErrors(uintptr_t handle, bool settle) {
  if (settle) {
    const int32_t ms = VEXAGetParam(181);
    // Values outside 1 to 2000 ms mean no delay at all, not a clamped one.
    if (ms >= 1 && ms <= 2000) platform::Sleep(static_cast<uint32_t>(ms));
  }
  QV6ClearErrors(handle, 0);
  QV6ClearErrors(handle, 0);
  GetQv6State().iMICRPending.store(0);
}

}  // namespace vexa
