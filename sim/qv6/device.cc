// The simulated first-generation device library: the shared device state,
// its clock, the status bits that follow from the state, and the control
// interface for tests (qv6sim.h). state.h says how the device is locked and
// which file holds which entry points.
#include <chrono>
#include <cstdlib>
#include <cstdint>

#include "sim/qv6/state.h"

namespace vexa::sim::qv6 {
namespace internal {

uint32_t SteadyTick() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() +
      10000);
}
void SteadySleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

Sim& S() {
  // Never destroyed: the event thread may outlive static teardown.
  static Sim* sim = [] {
    Sim* s = new Sim;
    std::vector<SimDocument> deck;
    const char* path = std::getenv("VEXA_SIM_DECK");
    if (!(path && *path && internal::ReadDeckFile(path, &deck))) deck = internal::BuiltInDeck();
    s->feeder.assign(deck.begin(), deck.end());
    return s;
  }();
  return *sim;
}

// Bits that follow from the state: online, scanning enabled, feeder, early scan.
void UpdateBits(Sim& s) {
  s.status = s.connected ? (s.status | kOnline) : (s.status & ~kOnline);
  s.status = s.enabled ? (s.status | kScanEnabled) : (s.status & ~kScanEnabled);
  s.status = !s.feeder.empty() ? (s.status | kAtFeeder) : (s.status & ~kAtFeeder);
  bool moving = s.step != Step::kNone;
  bool early = !IsHn(s) && s.enabled && !s.feeder.empty() && ((moving && s.credits <= 1) || (!moving && s.credits == 0));
  s.status = early ? (s.status | kEarlyPossible) : (s.status & ~kEarlyPossible);
}

int32_t EffectiveModel(const Sim& s) {
  if (s.model_override) return s.model_override;
  if (const char* m = std::getenv("VEXA_SIM_MODEL"); m && *m) {
    if (int32_t code = internal::ParseModel(m)) return code;
  }
  if (int32_t code = internal::ModelFromUsbTree()) return code;
  return 610;
}

}  // namespace internal

using namespace internal;

// ---------------------------------------------------------------- control

void Reset() {
  Sim& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  StopThread(s, lock);
  JoinOldThread(s, lock);
  s.open = false;
  s.handle = 0;
  s.connected = false;
  s.never_connect = s.usb11 = s.firmware_required = false;
  s.power_on_at_open = true;
  s.error_at_open = 0;
  s.powered = false;
  s.driver_ready = false;
  s.driver_text.clear();
  s.firmware.clear();
  s.status = s.error = 0;
  s.status_fail_active = s.status_zero = false;
  s.cfg = AppliedConfig();
  s.last_config.clear();
  s.serial = "SN1000042";
  s.dual_micr = false;
  s.option_override = -1;
  s.block_length = 16;
  s.run_mode = s.pocket = 0;
  s.uv_selected = s.micr_decode = false;
  for (auto& e : s.ev) e = nullptr;
  for (auto& e : s.doc_ev) e = nullptr;
  s.feeder.clear();
  s.held_back.clear();
  s.fed = 0;
  s.enabled = false;
  s.credits = 0;
  s.step = Step::kNone;
  s.stuck = false;
  s.front_dib.clear();
  s.rear_dib.clear();
  s.uv_dib.clear();
  s.samples.clear();
  s.micr_text.clear();
  s.micr_ready = s.front_ready = s.rear_ready = false;
  s.docs.clear();
  s.next_doc_id = 1;
  s.last_doc_id = 0;
  s.queue.clear();
  s.failures.clear();
  s.model_override = 0;
  s.model = EffectiveModel(s);
  std::vector<SimDocument> deck;
  const char* path = std::getenv("VEXA_SIM_DECK");
  if (!(path && *path && internal::ReadDeckFile(path, &deck))) deck = internal::BuiltInDeck();
  s.feeder.assign(deck.begin(), deck.end());
  lock.unlock();
  ClearCallLog();
}

void UseClock(TickFn tick, SleepFn sleep) {
  S().tick.store(tick ? tick : &SteadyTick);
  S().sleep.store(sleep ? sleep : &SteadySleep);
}

void SetModel(int32_t model) {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  s.model_override = model;
  if (!s.open) s.model = EffectiveModel(s);
}

int32_t Model() {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  return s.open ? s.model : EffectiveModel(s);
}

void SetDeck(const std::vector<SimDocument>& documents) {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  s.feeder.assign(documents.begin(), documents.end());
  s.held_back.clear();
  UpdateBits(s);
}

bool LoadDeck(const std::string& path) {
  std::vector<SimDocument> deck;
  if (!internal::ReadDeckFile(path, &deck)) return false;
  SetDeck(deck);
  return true;
}

void AddDocuments(const std::vector<SimDocument>& documents) {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  for (const auto& d : documents) s.feeder.push_back(d);
  if (s.open) {
    QueueStatus(s);
    MaybeStartFeed(s, kTickGap);
  }
}

std::vector<SimDocument> DefaultDeck() { return internal::BuiltInDeck(); }


size_t FeederCount() {
  std::lock_guard<std::mutex> g(S().mu);
  return S().feeder.size();
}

size_t DocumentsFed() {
  std::lock_guard<std::mutex> g(S().mu);
  return S().fed;
}

void FailCall(int32_t ordinal, int32_t code, int32_t times) {
  std::lock_guard<std::mutex> g(S().mu);
  S().failures[ordinal] = {code, times};
}

void ClearFailures() {
  std::lock_guard<std::mutex> g(S().mu);
  S().failures.clear();
}

void FailStatusFor(uint32_t ticks, bool zero_words) {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  s.status_fail_active = true;
  s.status_zero = zero_words;
  s.status_fail_until = Now() + ticks;
}

void SetNeverConnect(bool on) {
  std::lock_guard<std::mutex> g(S().mu);
  S().never_connect = on;
}

void Disconnect() {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.open || !s.connected) return;
  s.connected = false;
  s.step = Step::kNone;
  StopScanning(s);
  UpdateBits(s);
  Queue(s, QV6_EV_DISCONNECTED);
}

void Reconnect() {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  s.never_connect = false;
  if (!s.open || s.connected) return;
  s.connected = true;
  UpdateBits(s);
  Queue(s, QV6_EV_CONNECTED);
  QueueStatus(s);
}

void SetUsb11(bool on) {
  std::lock_guard<std::mutex> g(S().mu);
  S().usb11 = on;
}

void SetFirmwareRequired(bool on) {
  std::lock_guard<std::mutex> g(S().mu);
  S().firmware_required = on;
}

void SetSerialNumber(const std::string& serial) {
  std::lock_guard<std::mutex> g(S().mu);
  // Long enough for the serial to run past what callers keep; the block
  // (256 bytes) cuts what does not fit.
  S().serial = serial.substr(0, 200);
}

void SetDualMicr(bool on) {
  std::lock_guard<std::mutex> g(S().mu);
  S().dual_micr = on;
}

void SetDataBlockLength(int32_t length) {
  std::lock_guard<std::mutex> g(S().mu);
  S().block_length = length < 0 ? 0 : length > 16 ? 16 : length;
}

void SetOptionWord(int64_t word) {
  std::lock_guard<std::mutex> g(S().mu);
  S().option_override = word;
}

void SetStatusBits(uint32_t set, uint32_t clear) {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  s.status = (s.status & ~clear) | set;
  if (s.open) QueueStatus(s);
}

void SetErrorBits(uint32_t set, uint32_t clear) {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  s.error = (s.error & ~clear) | set;
  if (s.open) QueueStatus(s);
}

void PressStartButton() {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.open) return;
  s.status |= kStartButton;
  QueueStatus(s);
  s.status &= ~kStartButton;
  QueueStatus(s);
}

void SetErrorBitsAtOpen(uint32_t bits) {
  std::lock_guard<std::mutex> g(S().mu);
  S().error_at_open = bits;
}

void SetPowerOnAtOpen(bool on) {
  std::lock_guard<std::mutex> g(S().mu);
  S().power_on_at_open = on;
}

std::vector<CallRecord> CallLog() {
  std::lock_guard<std::mutex> g(S().log_mu);
  return S().log;
}

std::vector<int32_t> CallOrdinals() {
  std::lock_guard<std::mutex> g(S().log_mu);
  std::vector<int32_t> out;
  for (const auto& r : S().log) out.push_back(r.ordinal);
  return out;
}

void ClearCallLog() {
  std::lock_guard<std::mutex> g(S().log_mu);
  S().log.clear();
}

std::string LastConfigText() {
  std::lock_guard<std::mutex> g(S().mu);
  return S().last_config;
}

AppliedConfig Config() {
  std::lock_guard<std::mutex> g(S().mu);
  return S().cfg;
}

uint32_t StatusWord() {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  UpdateBits(s);
  return s.status;
}

uint32_t ErrorWord() {
  std::lock_guard<std::mutex> g(S().mu);
  return S().error;
}

bool Connected() {
  std::lock_guard<std::mutex> g(S().mu);
  return S().open && S().connected;
}

bool WaitIdle(uint32_t timeout_ms) {
  Sim& s = S();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lock(s.mu);
  while (!(s.queue.empty() && !s.delivering && s.step == Step::kNone)) {
    if (s.done.wait_until(lock, deadline) == std::cv_status::timeout &&
        !(s.queue.empty() && !s.delivering && s.step == Step::kNone))
      return false;
  }
  return true;
}

}  // namespace vexa::sim::qv6
