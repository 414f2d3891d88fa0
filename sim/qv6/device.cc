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

// Keeps the one simulated device, derives the status bits that follow from its state, and lets
// tests stage decks, faults and answers. S() builds the device on first use and hands it out
// unlocked; the control functions take s.mu, directly or through Locked, and change fields that
// the device calls read later. Where a change should show on an open device, they queue an event
// as well. The call log has its own mutex, apart from the device's. Reset wipes what was staged,
// so a test calls it first and stages afterwards.
uint32_t SteadyTick() {
  // Time counts from the first call and starts at 10000. The 32-bit result wraps after about 49.7
  // days, so ticks are to be compared by their signed difference, as QV6GetStatus does.
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() +
      10000);
}
void SteadySleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Takes the document's magnetic line, turns characters that are too weak into '@', and then drops
// the leading blanks.
std::string DeviceCodeLine(const SimDocument& d) {
  // The head reads the line only when it passes under it (upright feed).
  std::string t = docgen::MagneticCodeLine(d);
  // Positions count from the right end of the line, from 1; the last
  // strength given for a position holds, as in the waveform.
  const int n = static_cast<int>(t.size());
  // A strength given for a position beyond n is never matched, so it has no effect.
  for (int pos = 1; pos <= n; ++pos) {
    double strength = 1.0;
    for (const auto& [at, k] : d.wave.strength)
      if (at == pos) strength = k;
    // Position 1 is index n - 1, the last character, and position n is index 0.
    char& c = t[static_cast<size_t>(n - pos)];
    // The limit itself still reads: 0.5 keeps the character, 0.3 makes it '@'. A blank stays a
    // blank, having no ink to lose.
    if (strength < 0.5 && c != ' ') c = '@';
  }
  // Blanks go after the faults are placed, because the positions count the full line. A line of
  // blanks gives an empty string.
  size_t first = t.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : t.substr(first);
}

namespace {

// The deck a powered-off feeder holds: $VEXA_SIM_DECK, else the built-in one.
std::vector<SimDocument> StartingDeck() {
  std::vector<SimDocument> deck;
  const char* path = std::getenv("VEXA_SIM_DECK");
  // An unset or empty variable and a file that cannot be read all end in the built-in deck.
  if (!(path && *path && ReadDeckFile(path, &deck))) deck = BuiltInDeck();
  return deck;
}

// Runs f(device) with the device lock held and gives what it returns.
template <typename F>
auto Locked(F&& f) {
  // The mutex is not recursive, so f must not call a control function that locks the device again.
  // The plain auto return type makes the result a copy, which stays valid after the lock is gone.
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  return f(s);
}

// Sets and clears bits of the status or error word; an open device reports
// the change.
void ChangeBits(uint32_t Sim::*word, uint32_t set, uint32_t clear) {
  Locked([&](Sim& s) {
    // Clearing comes before setting, so a bit named in both ends up set: 0x5 with set 0x2 and
    // clear 0x6 becomes 0x1, then 0x3.
    s.*word = (s.*word & ~clear) | set;
    if (s.open) QueueStatus(s);
  });
}

}  // namespace

// The function-local static makes the first call build the device once, even when threads race for
// it. Callers must lock s.mu before they touch the device state.
Sim& S() {
  // Never destroyed: the event thread may outlive static teardown.
  static Sim* sim = [] {
    Sim* s = new Sim;
    std::vector<SimDocument> deck = StartingDeck();
    s->feeder.assign(deck.begin(), deck.end());
    s->hn_feed = HnFeedFromEnvironment();
    return s;
  }();
  return *sim;
}

void ForgetCallbacks(Sim& s) {
  for (auto& e : s.ev) e = nullptr;
  for (auto& e : s.doc_ev) e = nullptr;
}

// Bits that follow from the state: online, scanning enabled, feeder, early scan.
void UpdateBits(Sim& s) {
  // The caller holds the device lock and has settled connected, enabled, step, credits and the
  // feeder, since the bits are computed from these. Other bits keep their values.
  s.status = s.connected ? (s.status | kOnline) : (s.status & ~kOnline);
  s.status = s.enabled ? (s.status | kScanEnabled) : (s.status & ~kScanEnabled);
  s.status = !s.feeder.empty() ? (s.status | kAtFeeder) : (s.status & ~kAtFeeder);
  bool moving = s.step != Step::kNone;
  // Early scan needs a waiting document and room for one more request. While a document moves, one
  // credit still sets the bit and two clear it; with the transport at rest, no credit sets it and
  // one clears it. HN models do not get it.
  bool early = !IsHn(s) && s.enabled && !s.feeder.empty() && ((moving && s.credits <= 1) || (!moving && s.credits == 0));
  s.status = early ? (s.status | kEarlyPossible) : (s.status & ~kEarlyPossible);
}

// An empty override means none, so SetProductText with an empty string brings the model's own
// product text back.
std::string ProductText(const Sim& s) {
  if (!s.product_override.empty()) return s.product_override;
  std::string vendor, product;
  IdentificationFor(s.model, &vendor, &product);
  return product;
}

// The first source that gives a model wins: the test's override, the environment variable, the USB
// tree, then 610. A variable text that ParseModel does not know gives 0 and falls through to the
// USB tree.
int32_t EffectiveModel(const Sim& s) {
  if (s.model_override) return s.model_override;
  if (const char* m = std::getenv("VEXA_SIM_MODEL"); m && *m) {
    if (int32_t code = ParseModel(m)) return code;
  }
  if (int32_t code = ModelFromUsbTree()) return code;
  return 610;
}

}  // namespace internal

using namespace internal;

// ---------------------------------------------------------------- control

void Reset() {
  // Works on an open device too, and ends its connection: a test that still holds a handle must
  // open again. The clock set by UseClock and the handle counter are left as they are.
  Sim& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  // The event thread goes first, so that the fields below are not reset while it still runs.
  StopThread(s, lock);
  JoinOldThread(s, lock);
  s.open = false;
  s.handle = 0;
  s.connected = false;
  s.never_connect = s.usb11 = s.firmware_required = false;
  s.power_on_at_open = true;
  s.error_at_open = 0;
  s.status_at_open = 0;
  s.doc_in_track_at_open = s.left_doc = false;
  s.product_override.clear();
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
  s.bits_for_reads = 0;
  s.reads_left = 0;
  // Negative stands for no staged word, because 0 is a word a test may stage.
  s.option_override = -1;
  s.block_length = 16;
  s.diag_override = s.block_override = false;
  s.diag_terminated = true;
  s.diag_text.clear();
  s.block_bytes.clear();
  s.block_override_length = 0;
  s.run_mode = s.pocket = 0;
  s.uv_selected = s.micr_decode = false;
  ForgetCallbacks(s);
  s.feeder.clear();
  s.held_back.clear();
  s.fed = 0;
  s.enabled = false;
  s.credits = 0;
  s.step = Step::kNone;
  s.stuck = false;
  s.eject_never_done = s.eject_leaves_jam = s.eject_jam = false;
  s.pass_active = false;
  s.captures.clear();
  s.code_line_passed = false;
  s.empty_enables = 0;
  s.cover_open = false;
  s.enable_never_shown = false;
  s.enable_delay = 0;
  s.fed_records.clear();
  s.next_deck_index = s.cur_deck_index = 0;
  s.cur_parts = 0;
  s.micr_text.clear();
  s.micr_ready = s.front_ready = s.rear_ready = false;
  s.docs.clear();
  s.print_set = false;
  s.next_print = PrintedImage{};
  s.print_by_id.clear();
  s.cur_printed = false;
  s.cur_print = PrintedImage{};
  s.next_doc_id = 1;
  s.last_doc_id = 0;
  HnClear(s);
  s.hn_feed = HnFeedFromEnvironment();
  s.hn_rng = 1;
  s.hn_records.clear();
  s.hn_breaches.clear();
  s.hn_acks = 0;
  s.queue.clear();
  s.failures.clear();
  // The override must be dropped before EffectiveModel is asked, or the old model would outlive
  // the reset.
  s.model_override = 0;
  s.model = EffectiveModel(s);
  // The environment is read again here, so a changed deck variable takes effect at the next Reset.
  // The feeder bit follows at the next UpdateBits.
  std::vector<SimDocument> deck = StartingDeck();
  s.feeder.assign(deck.begin(), deck.end());
  // Released before ClearCallLog takes the log's mutex, so the two locks are not nested here.
  lock.unlock();
  ClearCallLog();
  SetCallLogEnabled(true);
}

void UseClock(TickFn tick, SleepFn sleep) {
  // A null function puts the steady-clock default back. The device lock is not taken for this.
  S().tick.store(tick ? tick : &SteadyTick);
  S().sleep.store(sleep ? sleep : &SteadySleep);
}

void SetModel(int32_t model) {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  // On an open device this waits for the next open. Model 0 removes the override.
  s.model_override = model;
  if (!s.open) s.model = EffectiveModel(s);
}

int32_t Model() {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  // A closed device works the model out afresh, so a changed environment shows at once; an open
  // one keeps the model it was opened with.
  return s.open ? s.model : EffectiveModel(s);
}

void SetDeck(const std::vector<SimDocument>& documents) {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  // Replaces what is in the feeder and restarts the deck index at 0. Unlike AddDocuments it queues
  // no status and starts no feed, so on an open device a scan has to be enabled afterwards.
  s.feeder.assign(documents.begin(), documents.end());
  s.held_back.clear();
  s.empty_enables = 0;
  s.next_deck_index = 0;
  s.hn_refeed_index.clear();
  UpdateBits(s);
}

bool LoadDeck(const std::string& path) {
  std::vector<SimDocument> deck;
  // Read into a local deck first, so a file that fails leaves the feeder as it was.
  if (!ReadDeckFile(path, &deck)) return false;
  SetDeck(deck);
  return true;
}

void AddDocuments(const std::vector<SimDocument>& documents) {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  for (const auto& d : documents) s.feeder.push_back(d);
  // The new documents join the end of the deck. An open device reports the change, and a feed that
  // was waiting for paper may start.
  if (s.open) {
    QueueStatus(s);
    MaybeStartFeed(s, kTickGap);
  }
}

std::vector<SimDocument> DefaultDeck() { return BuiltInDeck(); }

size_t FeederCount() { return Locked([](Sim& s) { return s.feeder.size(); }); }
size_t DocumentsFed() { return Locked([](Sim& s) { return s.fed; }); }
std::vector<FedRecord> FedDocuments() { return Locked([](Sim& s) { return s.fed_records; }); }

bool NextPrint(PrintedImage* out) {
  return Locked([&](Sim& s) {
    // A null out just asks whether a print image is set; without one, out is left untouched.
    if (s.print_set && out) *out = s.next_print;
    return s.print_set;
  });
}

bool PrintForId(uint8_t doc_id, PrintedImage* out) {
  return Locked([&](Sim& s) {
    auto it = s.print_by_id.find(doc_id);
    if (it == s.print_by_id.end()) return false;
    if (out) *out = it->second;
    return true;
  });
}

void FailCall(int32_t ordinal, int32_t code, int32_t times) {
  // Staging an ordinal again replaces its earlier entry and does not add to it.
  Locked([&](Sim& s) { s.failures[ordinal] = {code, times}; });
}
void FailCallAfter(int32_t ordinal, int32_t code, int32_t skip, int32_t times) {
  Locked([&](Sim& s) { s.failures[ordinal] = {code, times, skip < 0 ? 0 : skip}; });
}
void ClearFailures() {
  Locked([](Sim& s) { s.failures.clear(); });
}

void FailStatusFor(uint32_t ticks, bool zero_words) {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  s.status_fail_active = true;
  s.status_zero = zero_words;
  // Until this tick QV6GetStatus fails, or succeeds with two zero words if zero_words is set. The
  // sum may wrap: 4294967290 plus 10 gives 4, and the signed difference there still reads as -10.
  s.status_fail_until = Now() + ticks;
}

void SetNeverConnect(bool on) {
  Locked([&](Sim& s) { s.never_connect = on; });
}

void Disconnect() {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  // A second call finds the device disconnected and returns, so the event is not queued twice. The
  // connection itself stays open and its handle valid for a later Reconnect.
  if (!s.open || !s.connected) return;
  s.connected = false;
  s.step = Step::kNone;
  StopScanning(s);
  // Comes after connected, step and scanning have changed, because the bits are derived from them.
  UpdateBits(s);
  Queue(s, QV6_EV_DISCONNECTED);
}

void Reconnect() {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  // Cleared before the early return, so that calling this on a closed device lets the next open
  // connect.
  s.never_connect = false;
  if (!s.open || s.connected) return;
  s.connected = true;
  UpdateBits(s);
  Queue(s, QV6_EV_CONNECTED);
  QueueStatus(s);
}

void SetUsb11(bool on) {
  Locked([&](Sim& s) { s.usb11 = on; });
}

void SetFirmwareRequired(bool on) {
  Locked([&](Sim& s) { s.firmware_required = on; });
}

void SetSerialNumber(const std::string& serial) {
  // Long enough for the serial to run past what callers keep; the block
  // (256 bytes) cuts what does not fit.
  Locked([&](Sim& s) { s.serial = serial.substr(0, 200); });
}

void SetDualMicr(bool on) {
  Locked([&](Sim& s) { s.dual_micr = on; });
}

void SetStatusBitsForReads(uint32_t bits, int32_t reads) {
  Locked([&](Sim& s) {
    // Bits from an earlier staging are taken out first; once bits_for_reads is overwritten,
    // nothing would clear them.
    if (s.bits_for_reads != 0) s.status &= ~s.bits_for_reads;
    s.bits_for_reads = reads > 0 ? bits : 0;
    // With 2, two reads of QV6GetStatus show the bits and the third drops them before it answers.
    // Zero or less stages nothing.
    s.reads_left = reads > 0 ? reads : 0;
    s.status |= s.bits_for_reads;
    if (s.open) QueueStatus(s);
  });
}

void SetDataBlockLength(int32_t length) {
  // Held to 0 through 16: -3 becomes 0 and 40 becomes 16. The length given to SetDataBlock is not
  // limited this way.
  Locked([&](Sim& s) { s.block_length = length < 0 ? 0 : length > 16 ? 16 : length; });
}

void SetDiagnosticsText(const std::string& text, bool terminated) {
  Locked([&](Sim& s) {
    s.diag_override = true;
    s.diag_terminated = terminated;
    s.diag_text = text;
  });
}

void SetDataBlock(const std::vector<uint8_t>& bytes, int32_t length) {
  Locked([&](Sim& s) {
    // The length is reported as given, even when it does not match the number of bytes.
    s.block_override = true;
    s.block_bytes = bytes;
    s.block_override_length = length;
  });
}

void UseModelDeviceData() {
  Locked([](Sim& s) {
    // Drops both staged answers, but a length set with SetDataBlockLength stays.
    s.diag_override = s.block_override = false;
    s.diag_terminated = true;
    s.diag_text.clear();
    s.block_bytes.clear();
    s.block_override_length = 0;
  });
}

void SetOptionWord(int64_t word) {
  // The 64-bit parameter has room for the full range of 32-bit words beside the negative values
  // that mean none.
  Locked([&](Sim& s) { s.option_override = word; });
}

// Bits that UpdateBits derives, such as online, do not hold when set here: the next update
// computes them again.
void SetStatusBits(uint32_t set, uint32_t clear) { ChangeBits(&Sim::status, set, clear); }
void SetErrorBits(uint32_t set, uint32_t clear) { ChangeBits(&Sim::error, set, clear); }

void SetEjectOutcome(bool never_done, bool leaves_jam) {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  s.eject_never_done = never_done;
  s.eject_leaves_jam = leaves_jam;
}

void SetEnableFault(bool never_shown, uint32_t delay_ticks) {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  s.enable_never_shown = never_shown;
  s.enable_delay = delay_ticks;
}

void PressStartButton() {
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.open) return;
  // Queued once with the bit and once without it, for press and release; the bit is not left in
  // the status word.
  s.status |= kStartButton;
  QueueStatus(s);
  s.status &= ~kStartButton;
  QueueStatus(s);
}

void SetErrorBitsAtOpen(uint32_t bits) {
  // Read by QV6OpenConnection, so an open device does not change until it is opened again.
  Locked([&](Sim& s) { s.error_at_open = bits; });
}

void SetStatusBitsAtOpen(uint32_t bits) {
  Locked([&](Sim& s) { s.status_at_open = bits; });
}

void SetDocumentInTrackAtOpen(bool on) {
  Locked([&](Sim& s) { s.doc_in_track_at_open = on; });
}

void SetProductText(const std::string& product) {
  // Kept within what the identification block can carry next to the vendor.
  Locked([&](Sim& s) { s.product_override = product.substr(0, 200); });
}

void SetPowerOnAtOpen(bool on) {
  Locked([&](Sim& s) { s.power_on_at_open = on; });
}

std::vector<CallRecord> CallLog() {
  std::lock_guard<std::mutex> g(S().log_mu);
  // The copy is made before the guard is released, so the caller's log does not change under it.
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

std::string LastConfigText() { return Locked([](Sim& s) { return s.last_config; }); }
AppliedConfig Config() { return Locked([](Sim& s) { return s.cfg; }); }

uint32_t StatusWord() {
  return Locked([](Sim& s) {
    // The derived bits can be out of date after a control call, so they are computed before the
    // word is read.
    UpdateBits(s);
    return s.status;
  });
}

uint32_t ErrorWord() { return Locked([](Sim& s) { return s.error; }); }
bool Connected() { return Locked([](Sim& s) { return s.open && s.connected; }); }

bool WaitIdle(uint32_t timeout_ms) {
  Sim& s = S();
  // The limit is in real time, even when UseClock has given the device another clock.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lock(s.mu);
  // An empty queue is not enough: no delivery may be under way, no document moving and no HN step
  // pending.
  auto idle = [&] { return s.queue.empty() && !s.delivering && s.step == Step::kNone && s.hn_steps.empty(); };
  while (!idle()) {
    // The fixed deadline keeps repeated wake-ups from stretching the wait. Idle is tested once
    // more on a timeout, so work that finished just then still counts.
    if (s.done.wait_until(lock, deadline) == std::cv_status::timeout && !idle())
      return false;
  }
  return true;
}

}  // namespace vexa::sim::qv6
