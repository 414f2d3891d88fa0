// The simulated QV910's state, its status model, the event thread and the
// control table for tests.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "sim/docgen/deck.h"
#include "sim/qv9/state.h"

namespace vexa::sim::qv9 {
namespace {

// Keeps one shared SimState, guarded by its mutex, and runs a thread that turns changes of that
// state into handler calls. The control functions lock, alter fields and sometimes queue an event;
// EventLoop delivers queued events first, then runs due document steps, feeds, and compares a
// status signature to find changes worth reporting. Helpers that take a SimState& do not lock, so
// their caller must hold the mutex. StartEvents takes the baseline status before the thread runs,
// and StopEvents ends the thread, giving up the lock while it joins.
uint32_t SteadyTick() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Low byte first, with bits above 16 dropped: 0x12345 is stored as 45 23.
void Put16(uint8_t* p, size_t at, uint32_t v) {
  p[at] = static_cast<uint8_t>(v);
  p[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Ready: open, connected, past the delay after the open, not upgrading.
bool Ready(SimState& s) {
  if (!s.open || !s.connected || s.never_ready) return false;
  const uint32_t now = Now(s);
  if (s.upgrading) {
    // Unsigned subtraction stays right when the 32-bit tick wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ticks.
    if (now - s.upgrade_tick < s.upgrade_busy) return false;
    // The upgrade has no timer of its own; it ends when some status query gets here after
    // upgrade_busy ticks.
    s.upgrading = false;
  }
  return now - s.open_tick >= s.ready_delay;
}

uint32_t Sens(SimState& s) {
  uint32_t v = s.extra_sens;
  // Documents waiting in the deck light the sensor as well as the test's flag, so feeding the last
  // one can change the status without a control call.
  if (s.feeder || FeederHasDocuments(s)) v |= kSensFeeder;
  if (s.print_head) v |= kSensIjPrtHead;
  if (s.card) v |= kSensIdCard;
  return v;
}

uint32_t Ctl(SimState& s) {
  uint32_t v = s.extra_ctl;
  if (Ready(s)) v |= kCtlDeviceReady;
  if (s.open && s.power_on) v |= kCtlPowerOn;
  if (s.gerr != 0) v |= kCtlError;
  if (s.scan_enabled) v |= kCtlCheckScanEn;
  if (s.doc_in_transport || s.in_track > 0) v |= kCtlDocInTransport;
  if (s.cleaning) v |= kCtlCleaning;
  if (s.ejecting) v |= kCtlDoingEject;
  return v;
}

// A number that changes whenever anything event 3 reports changes.
uint64_t Signature(SimState& s) {
  uint64_t h = FlagWord(s);
  for (uint64_t v : {uint64_t{Sens(s)}, uint64_t{Ctl(s)}, uint64_t{s.gerr}, uint64_t{s.part_bits[0]},
                     uint64_t{s.part_bits[1]}, uint64_t{s.part_bits[2]}, uint64_t{s.extra_device}})
    h = h * 1000003u ^ v;
  return h;
}

void EventLoop(SimState& s) {
  std::unique_lock<std::mutex> lock(s.mu);
  // Checked before the queue, so a stop leaves undelivered events behind rather than draining
  // them.
  while (!s.thread_stop) {
    if (!s.queue.empty()) {
      QueuedEvent ev = s.queue.front();
      s.queue.pop_front();
      // Done before the handler is looked up, so the track is freed even if nobody registered for
      // the event, and a handler already sees the document as done.
      if (ev.event == EV_DOC_COMPLETED) CompleteDocument(s, ev.doc_id);
      // Copied under the lock, so a registration changed during the call cannot alter the function
      // and context in use.
      Handler h = (ev.event >= 0 && ev.event < 16) ? s.handlers[ev.event] : Handler{};
      if (h.fn == nullptr) {
        s.cv.notify_all();  // dropped: a waiter may see the queue empty now
        continue;
      }
      // The event is already off the queue, so this mark is what tells CtlWaitIdle that a handler
      // is still running.
      s.delivering = ev.event;
      s.events.push_back({ev.event, ev.doc_id, std::this_thread::get_id()});
      // Handlers run without the lock, since they may call functions that take it; holding it here
      // would deadlock them.
      lock.unlock();
      // The button is passed as the address of a local copy, so the handler must read it before it
      // returns.
      h.fn(ev.event, ev.doc_id, ev.event == EV_OPERATOR_COMMAND ? reinterpret_cast<uintptr_t>(&ev.button) : 0,
           h.context);
      lock.lock();
      s.delivering = 0;
      s.cv.notify_all();
      continue;
    }
    if (s.open) {
      RunDueSteps(s);
      FeedStep(s, lock);
      // Deliver what the steps queued before looking at the status. A completion frees the track
      // on delivery, so the comparison then sees the state after it.
      if (!s.queue.empty()) continue;
      // A device that enumerates again once it is ready (and status changes
      // are reported, so that the back end listens).
      if (s.reconnect_at_ready && !s.reconnect_done && (s.status_mask & kQV9StatusMaskChanges) && Ready(s)) {
        // Without this mark the cycle would repeat, because the device becomes ready again after
        // it reconnects.
        s.reconnect_done = true;
        s.connected = false;
        s.reconnect_pending = true;
        s.reconnect_tick = Now(s);
        Queue(s, EV_DEVICEDISCONNECTED, 0);
      } else if (s.reconnect_pending && Now(s) - s.reconnect_tick >= 50) {
        s.reconnect_pending = false;
        s.connected = true;
        Queue(s, EV_DEVICECONNECTED, 0);
      }
      const uint64_t sig = Signature(s);
      if (!s.signature_valid) {
        s.signature_valid = true;
        s.last_signature = sig;
      } else if (sig != s.last_signature) {
        // The baseline moves even when changes are not reported, so switching reports on later
        // does not announce an old change.
        s.last_signature = sig;
        if (s.status_mask & kQV9StatusMaskChanges) Queue(s, EV_STATUS_CHANGED, 0);
      }
    }
    // While documents move, the next step is at most a few ticks away:
    // look again soon, so that a fast clock is not slowed by the wake-ups.
    const bool busy = !s.steps.empty() || (s.feeding && s.feed_left > 0 && FeederHasDocuments(s));
    // The wait releases the lock, and Queue or StopEvents can end it early. The timeout is still
    // needed because due steps, the feed gap and readiness depend on the clock, which notifies
    // nobody.
    if (s.queue.empty()) s.cv.wait_for(lock, busy ? std::chrono::microseconds(20) : std::chrono::microseconds(1000));
  }
}

// The control functions.

void CtlReset() {
  SimState& s = State();
  std::unique_lock<std::mutex> lock(s.mu);
  // Closed first, because StopEvents gives up the lock while joining and the thread must not start
  // new steps or feeds meanwhile.
  s.open = false;
  StopEvents(lock);
  // Assigns just the Model part; the mutex and condition variable lie outside it, as they cannot
  // be assigned.
  static_cast<Model&>(s) = Model{};
  s.deck_from_environment = false;  // a test gives its deck
}

void CtlUseClock(TickFn tick, SleepFn sleep) {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.tick = tick;
  s.sleep = sleep;
}

void CtlFailCall(const char* name, int32_t code, int32_t times) {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  if (name) s.failures[name] = {code, times};
}

void CtlClearFailures() {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.failures.clear();
  s.registration_failures.clear();
}

void CtlFailRegistration(int32_t event, int32_t code) {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.registration_failures[event] = code;
}

// One instantiation per field gives the control table a plain function pointer for each flag. The
// wake-up lets the event thread compare the status at once.
template <bool Model::*Field>
void SetFlag(bool on) {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.*Field = on;
  s.cv.notify_all();
}

// A setting the event thread reads when it next needs it (no wake-up).
template <typename T, T Model::*Field>
void SetSetting(T value) {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.*Field = value;
}

// A copy of a field of the state, taken under the lock.
template <auto Field>
auto Current() {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.*Field;
}

void CtlDisconnect() {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.connected) return;
  s.connected = false;
  // The state changes on a closed device too, but without an event; a repeated disconnect has
  // already returned above.
  if (s.open) Queue(s, EV_DEVICEDISCONNECTED, 0);
}

void CtlReconnect() {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.connected) return;
  s.connected = true;
  if (s.open) Queue(s, EV_DEVICECONNECTED, 0);
}

void CtlSetErrorBits(uint32_t bits) {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  // No event is queued here: the signature includes these bits, so the event thread notices them
  // on its next pass. FeedStep feeds nothing while they are nonzero.
  s.gerr = bits;
}

void CtlSetPartError(Part part, int32_t doc_id, uint32_t bits) {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  const int i = static_cast<int>(part);
  // Index 0 is the front image, 1 the rear and 2 the code line, as FillRecord lays them out.
  if (i < 0 || i > 2) return;
  s.part_id[i] = doc_id;
  s.part_bits[i] = bits;
}

void CtlSetRecordBits(uint32_t sens, uint32_t device, uint32_t ctl) {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  // Sens and Ctl start from these bits and add their own, so a test can set a bit but not hold one
  // clear.
  s.extra_sens = sens;
  s.extra_device = device;
  s.extra_ctl = ctl;
}

void CtlSetRawStatus(bool on, uint32_t flag, const uint8_t* record44) {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.raw = on;
  s.raw_flag = flag;
  // Cleared first, so switching off or passing null leaves zeros, not the previous record. A given
  // record must be as long as raw_record.
  std::memset(s.raw_record, 0, sizeof s.raw_record);
  if (on && record44) std::memcpy(s.raw_record, record44, sizeof s.raw_record);
}

void CtlPressButton(int32_t button) {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.open) Queue(s, EV_OPERATOR_COMMAND, 0, button);
}

void CtlClearCallLog() {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.calls.clear();
  s.events.clear();
}

int64_t CtlApplied(int32_t number) {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.applied.find(number);
  return it == s.applied.end() ? -1 : it->second;
}

int32_t CtlHandlerCount() {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  int32_t n = 0;
  for (const Handler& h : s.handlers) n += h.fn != nullptr;
  return n;
}

// Idle means no queued event and no running handler; steps not yet due do not count. The deadline
// is real time, not the simulated clock, and is fixed once so that wake-ups do not extend it.
// Called from a handler, it can only time out.
bool CtlWaitIdle(uint32_t timeout_ms) {
  SimState& s = State();
  std::unique_lock<std::mutex> lock(s.mu);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!s.queue.empty() || s.delivering != 0) {
    if (s.cv.wait_until(lock, until) == std::cv_status::timeout) return s.queue.empty() && s.delivering == 0;
  }
  return true;
}

// A test's own deck in the feeder, from its first document.
void PutDeck(const docgen::Deck& deck) {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  // Keeps LoadDeckFromEnvironment from replacing this deck later.
  s.deck_from_environment = false;
  s.deck = deck.documents;
  s.next_doc = 0;
  s.feeder_paused = false;
}

bool CtlSetDeck(const std::string& text) {
  docgen::Deck deck;
  docgen::DeckError error;
  // Parsed into a local deck, so bad text leaves the current one in place.
  if (!docgen::ParseDeck(text, &deck, &error)) return false;
  PutDeck(deck);
  return true;
}

bool CtlLoadDeck(const std::string& path) {
  docgen::Deck deck;
  docgen::DeckError error;
  if (!docgen::LoadDeckFile(path, &deck, &error)) return false;
  PutDeck(deck);
  return true;
}

void CtlUseDefaultDeck() {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.deck_from_environment = false;
  s.deck = docgen::DefaultDeck().documents;
  s.next_doc = 0;
}

int32_t CtlDocumentsLeft() {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  // The minimum keeps the unsigned subtraction from wrapping. Five documents with two fed give 3,
  // even while the feeder is paused.
  return static_cast<int32_t>(s.deck.size() - std::min(s.next_doc, s.deck.size()));
}

int32_t CtlLiveDocuments() {
  SimState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return static_cast<int32_t>(s.docs.size());
}

bool WriteLine(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::trunc);
  out << text << "\n";
  return static_cast<bool>(out);
}

bool CtlWriteUsbTree(const std::string& root, int32_t variant) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path hub = fs::path(root) / "usb1", dev = fs::path(root) / "1-1";
  fs::create_directories(hub, ec);
  fs::create_directories(dev, ec);
  if (ec) return false;
  // Just the vendor and product ids differ between variants; the text strings are the same.
  const bool maker = variant == 0;
  return WriteLine(hub / "idVendor", "1d6b") && WriteLine(hub / "idProduct", "0002") &&
         WriteLine(hub / "bDeviceClass", "09") && WriteLine(dev / "idVendor", maker ? "2f4e" : "2f51") &&
         WriteLine(dev / "idProduct", maker ? "0910" : "9100") && WriteLine(dev / "bDeviceClass", "00") &&
         WriteLine(dev / "speed", "480") && WriteLine(dev / "manufacturer", "OVX Corporation") &&
         WriteLine(dev / "product", "QV910");
}

// Entries are matched by position. Many share a signature, so two swapped setters would still
// compile; keep the order of ControlTable.
const ControlTable kControl = {
    sizeof(ControlTable),
    &CtlReset,
    &CtlUseClock,
    &CtlFailCall,
    &CtlClearFailures,
    &CtlFailRegistration,
    &SetFlag<&Model::never_ready>,
    &SetSetting<uint32_t, &Model::ready_delay>,
    &SetFlag<&Model::firmware_fault>,
    &SetSetting<uint32_t, &Model::upgrade_busy>,
    &SetFlag<&Model::power_on_at_open>,
    &SetFlag<&Model::doc_in_transport>,
    &SetFlag<&Model::feeder>,
    &SetFlag<&Model::card>,
    &CtlDisconnect,
    &CtlReconnect,
    &SetFlag<&Model::reconnect_at_ready>,
    &SetFlag<&Model::uv>,
    &SetFlag<&Model::print_head>,
    &CtlSetErrorBits,
    &CtlSetPartError,
    &CtlSetRecordBits,
    &CtlSetRawStatus,
    &CtlPressButton,
    &Current<&SimState::calls>,
    &Current<&SimState::events>,
    &CtlClearCallLog,
    &CtlApplied,
    &Current<&SimState::downloads>,
    &Current<&SimState::firmware_file>,
    &Current<&SimState::open>,
    &CtlHandlerCount,
    &CtlWaitIdle,
    &CtlWriteUsbTree,
    &CtlSetDeck,
    &CtlLoadDeck,
    &CtlUseDefaultDeck,
    &CtlDocumentsLeft,
    &Current<&SimState::fed_total>,
    &SetFlag<&Model::withhold_completion>,
    &SetSetting<int32_t, &Model::front_width>,
    &SetSetting<bool, &Model::clean_done>,
    &SetSetting<uint32_t, &Model::eject_ticks>,
    &CtlLiveDocuments,
};

}  // namespace

SimState& State() {
  static SimState s;  // destroyed when the library is unloaded, joining the event thread
  return s;
}

uint32_t Now(SimState& s) { return s.tick ? s.tick() : SteadyTick(); }

uint32_t FlagWord(SimState& s) {
  if (!s.open) return 0;
  uint32_t f = kQV9StatOpen;
  if (s.connected) f |= kQV9StatConnected;
  if (Ready(s)) f |= kQV9StatReady;
  if (s.firmware_fault) f |= kQV9StatFirmwareFault;
  return f;
}

void FillRecord(SimState& s, uint8_t* r) {
  std::memset(r, 0, kQV9DeviceRecordSize);
  namespace d = qv9_device;
  Put32(r, d::kSens, Sens(s));
  Put32(r, d::kDevice, s.extra_device);
  Put32(r, d::kCtl, Ctl(s));
  Put16(r, d::kDocsToScan, 0);
  r[d::kNextDocIdToScan] = static_cast<uint8_t>(s.next_id);
  // The test's flag counts as one more document: with one really in the track the record says 2.
  r[d::kDocQtyInTrack] = static_cast<uint8_t>((s.doc_in_transport ? 1 : 0) + s.in_track);
  Put16(r, d::kDocIdLastInTrack, static_cast<uint32_t>(s.last_in_track));
  Put16(r, d::kDocIdDone, static_cast<uint32_t>(s.doc_id_done));
  Put32(r, d::kGErrBits, s.gerr);
  Put16(r, d::kDocIdImgFRdy, static_cast<uint32_t>(s.part_id[0]));
  Put32(r, d::kImgFErrorBits, s.part_bits[0]);
  Put16(r, d::kDocIdImgRRdy, static_cast<uint32_t>(s.part_id[1]));
  Put32(r, d::kImgRErrorBits, s.part_bits[1]);
  Put16(r, d::kDocIdMicrRdy, static_cast<uint32_t>(s.part_id[2]));
  Put32(r, d::kMicrErrorBits, s.part_bits[2]);
  Put16(r, d::kDocIdWaitPrtData, 0);
}

bool TakeFailure(SimState& s, const char* name, int32_t* code) {
  auto it = s.failures.find(name);
  if (it == s.failures.end() || it->second.times == 0) return false;
  *code = it->second.code;
  // A positive count runs down to 0 and then stops failing; a negative count is never reduced and
  // fails each time.
  if (it->second.times > 0) --it->second.times;
  return true;
}

// Hands the result back, so a caller can record a call and return its value in one expression.
int64_t Log(SimState& s, const char* name, std::vector<int64_t> args, int64_t result, std::string text) {
  s.calls.push_back({name, std::move(args), std::move(text), std::this_thread::get_id(), Now(s), result});
  return result;
}

void Queue(SimState& s, int32_t event, int32_t doc_id, int32_t button) {
  s.queue.push_back({event, doc_id, button});
  s.cv.notify_all();
}

void StartEvents(SimState& s) {
  if (s.thread.joinable()) return;
  s.thread_stop = false;
  // The status at the open, so that the first change after it is seen
  // however late the thread starts.
  s.last_signature = Signature(s);
  s.signature_valid = true;
  s.thread = std::thread([&s] { EventLoop(s); });
  // Kept apart from the thread object so that StopEvents can tell when it runs on the event thread
  // itself.
  s.thread_id = s.thread.get_id();
}

void StopEvents(std::unique_lock<std::mutex>& lock) {
  SimState& s = State();
  if (!s.thread.joinable()) return;
  s.thread_stop = true;
  s.cv.notify_all();
  if (std::this_thread::get_id() == s.thread_id) {
    // Closed from inside a handler: the thread ends after the handler returns.
    s.thread.detach();
    return;
  }
  // Moved out before unlocking, so another caller finds nothing to join. The thread needs the lock
  // to leave its loop, so joining with it held would deadlock.
  std::thread t = std::move(s.thread);
  lock.unlock();
  t.join();
  lock.lock();
  s.queue.clear();
  s.thread_id = {};
}

}  // namespace vexa::sim::qv9

// The table is static and constant: callers share it and must not free it.
QV9SIM_EXPORT const vexa::sim::qv9::ControlTable* qv9sim_control() { return &vexa::sim::qv9::kControl; }
