// The simulated first-generation device library: state, event thread, entry
// points and the control interface.
//
// One mutex guards the whole device. Entry points take it briefly and never
// call out while holding it; every callback is called by the event thread
// with the mutex released. A state change made inside a callback (enable,
// disable, eject, clear, a configuration send) only queues new events, which
// the event thread delivers after the running callback returns.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>

#include "device/qv6/qv6dll.h"
#include "sim/qv6/internal.h"

namespace vexa::sim::qv6 {
namespace {

using internal::MakeDib;
using internal::MakeWaveform;

// Status bits (dwStatusFlag).
constexpr uint32_t kEjectDone = 0x1, kPowerOn = 0x2, kInTrack = 0x4, kStatError = 0x8, kAtFeeder = 0x10,
                   kPhotoSync = 0x20, kCartridge = 0x40, kScanEnabled = 0x80, kPhotoJam = 0x800,
                   kInterlock = 0x1000, kMicrReady = 0x100000, kFrontReady = 0x200000, kRearReady = 0x400000,
                   kEarlyPossible = 0x1000000, kEarlyMicrReady = 0x8000000, kUserHalt = 0x10000000,
                   kStartButton = 0x40000000, kOnline = 0x80000000;
// Error bits (dwErrorFlag).
constexpr uint32_t kErrDoubleFeed = 0x40, kErrJam = 0x80;

// Ticks from the start of a document's feed to each of its steps.
constexpr uint32_t kTickMicr = 30, kTickFront = 50, kTickRear = 60, kTickExit = 80, kTickGap = 20,
                   kTickLate = 3000;
// The HN3600 holds at most this many documents not yet acknowledged.
constexpr size_t kMaxUnacked = 6;

uint32_t SteadyTick() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() +
      10000);
}
void SteadySleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Event {
  int32_t event;
  uint8_t doc_id;
  uintptr_t value;
};

struct HnDoc {
  uint8_t id = 0;
  SimDocument doc;
  std::vector<uint8_t> front, rear;
  std::vector<uint16_t> samples;
  MicrSamples record{};
  std::string micr;
};

struct Failure {
  int32_t code;
  int32_t times;
};

enum class Step { kNone, kStart, kMicr, kFront, kRear, kExit };

// A late part (and the parts after it) comes this much later.
uint32_t Late(const SimDocument& d, unsigned parts) { return (d.faults.lateParts & parts) ? kTickLate : 0; }

// The code line as the device's own reader reads it: the text without the
// blanks that right-justify it.
std::string DeviceCodeLine(const SimDocument& d) {
  std::string t = d.codeLine;
  size_t first = t.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : t.substr(first);
}

struct Sim {
  std::mutex mu;
  std::condition_variable wake;   // the event thread's work arrived
  std::condition_variable done;   // a delivery finished

  std::atomic<TickFn> tick{&SteadyTick};
  std::atomic<SleepFn> sleep{&SteadySleep};

  // Device and connection.
  int32_t model_override = 0;
  int32_t model = 610;
  bool driver_ready = false;
  std::string driver_text;
  std::map<std::string, std::string> firmware;  // key of "QV620DRIVER" -> file
  bool open = false;
  uintptr_t handle = 0;
  uintptr_t last_handle = 0;
  bool connected = false;
  bool never_connect = false;
  bool usb11 = false;
  bool firmware_required = false;
  bool power_on_at_open = true;
  uint32_t error_at_open = 0;  // the error word a connection starts with
  bool powered = false;           // opened once since Reset
  uint32_t status = 0, error = 0;
  uint32_t status_fail_until = 0;
  bool status_fail_active = false, status_zero = false;
  AppliedConfig cfg;
  std::string last_config;
  std::string serial = "SN1000042";
  bool dual_micr = false;
  int64_t option_override = -1;
  int32_t block_length = 16;  // the length QV6GetDataBlock reports
  int32_t run_mode = 0, pocket = 0;
  bool uv_selected = false, micr_decode = false;

  QV6EventFunc ev[7] = {};
  QV6DocEventFunc doc_ev[12] = {};

  // Feeder and transport.
  std::deque<SimDocument> feeder, held_back;
  size_t fed = 0;
  bool enabled = false;
  int32_t credits = 0;          // documents the single-document models may still feed
  Step step = Step::kNone;
  uint32_t step_tick = 0, feed_start = 0;
  bool stuck = false;           // a jammed document stays in the track
  SimDocument cur;
  std::vector<uint8_t> front_dib, rear_dib, uv_dib;
  std::vector<uint16_t> samples;
  MicrSamples samples_record{};
  std::string micr_text;
  bool micr_ready = false, front_ready = false, rear_ready = false;
  // HN3600 documents by id, until acknowledged.
  std::map<uint8_t, std::unique_ptr<HnDoc>> docs;
  uint8_t next_doc_id = 1, last_doc_id = 0;

  // Event thread.
  std::deque<Event> queue;
  std::thread thread;
  std::thread::id thread_id;
  bool stop = false;
  bool delivering = false;

  std::map<int32_t, Failure> failures;

  std::mutex log_mu;
  std::vector<CallRecord> log;
};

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

thread_local int32_t t_last_error = 0;

uint32_t Now() { return S().tick.load()(); }

bool IsHn(const Sim& s) { return s.model == 3600; }
bool OnEventThread(const Sim& s) { return std::this_thread::get_id() == s.thread_id; }

// Bits that follow from the state: online, scanning enabled, feeder, early scan.
void UpdateBits(Sim& s) {
  s.status = s.connected ? (s.status | kOnline) : (s.status & ~kOnline);
  s.status = s.enabled ? (s.status | kScanEnabled) : (s.status & ~kScanEnabled);
  s.status = !s.feeder.empty() ? (s.status | kAtFeeder) : (s.status & ~kAtFeeder);
  bool moving = s.step != Step::kNone;
  bool early = !IsHn(s) && s.enabled && !s.feeder.empty() && ((moving && s.credits <= 1) || (!moving && s.credits == 0));
  s.status = early ? (s.status | kEarlyPossible) : (s.status & ~kEarlyPossible);
}

void Queue(Sim& s, int32_t event, uint8_t doc_id = 0, uintptr_t value = 0) {
  s.queue.push_back({event, doc_id, value});
  s.wake.notify_all();
}
void QueueStatus(Sim& s) {
  UpdateBits(s);
  Queue(s, QV6_EV_STATUS_CHANGED, 0, s.status);
}

// The next document may start when scanning allows it.
void MaybeStartFeed(Sim& s, uint32_t delay) {
  if (s.step != Step::kNone || !s.enabled || !s.open || !s.connected || s.stuck) return;
  if (s.feeder.empty() || (s.status & (kStatError | kInterlock))) return;
  if (IsHn(s)) {
    if (s.docs.size() >= kMaxUnacked) return;
    if (s.cfg.single_doc && s.credits <= 0) return;
  } else if (s.credits <= 0) {
    return;
  }
  s.step = Step::kStart;
  s.step_tick = Now() + delay;
  s.wake.notify_all();
}

int32_t Bits(const Sim& s) {
  if (s.cfg.color > 0 && s.cfg.color != 5) return 24;
  return s.cfg.gray_levels == 256 ? 8 : 4;
}

void StopScanning(Sim& s) {
  s.enabled = false;
  s.credits = 0;
}

// Runs the step that is due. Called on the event thread with the lock held.
void RunStep(Sim& s) {
  const uint32_t now = Now();
  switch (s.step) {
    case Step::kNone:
      return;
    case Step::kStart: {
      if (s.feeder.empty() || !s.enabled) {
        s.step = Step::kNone;
        QueueStatus(s);
        return;
      }
      s.cur = s.feeder.front();
      if (s.cur.faults.coverOpen) {
        // The cover opens before this document: it stays in the feeder.
        s.feeder.front().faults.coverOpen = false;
        s.status |= kInterlock | kStatError;
        StopScanning(s);
        s.step = Step::kNone;
        QueueStatus(s);
        return;
      }
      s.feeder.pop_front();
      s.feed_start = now;
      s.status &= ~(kEjectDone | kMicrReady | kFrontReady | kRearReady | kEarlyMicrReady);
      s.status |= kInTrack | kPhotoSync;
      const int32_t dpi = s.cfg.resolution_dpi;
      const bool has_rear = s.cfg.rear_enabled;
      if (IsHn(s)) {
        auto d = std::make_unique<HnDoc>();
        d->id = s.next_doc_id;
        s.last_doc_id = d->id;
        s.next_doc_id = static_cast<uint8_t>(s.next_doc_id + 1);
        d->doc = s.cur;
        d->micr = DeviceCodeLine(s.cur);
        if (s.cfg.front_enabled) d->front = MakeDib(s.cur, true, false, dpi, Bits(s));
        if (has_rear) d->rear = MakeDib(s.cur, false, false, dpi, Bits(s));
        d->samples = MakeWaveform(s.cur, s.model, dpi);
        d->record.pSamples = d->samples.data();
        d->record.size = static_cast<uint32_t>(d->samples.size());  // samples
        s.docs[d->id] = std::move(d);
      } else {
        s.micr_ready = s.front_ready = s.rear_ready = false;
        s.micr_text = DeviceCodeLine(s.cur);
        s.front_dib = s.cfg.front_enabled ? MakeDib(s.cur, true, false, dpi, Bits(s)) : std::vector<uint8_t>();
        s.rear_dib = s.cfg.rear_enabled ? MakeDib(s.cur, false, false, dpi, Bits(s)) : std::vector<uint8_t>();
        s.uv_dib = s.cfg.color == 5 ? MakeDib(s.cur, true, true, dpi, 8) : std::vector<uint8_t>();
        s.samples = MakeWaveform(s.cur, s.model, dpi);
        s.samples_record.pSamples = s.samples.data();
        s.samples_record.size = static_cast<uint32_t>(s.samples.size() * 2);  // bytes
      }
      QueueStatus(s);
      s.step = Step::kMicr;
      s.step_tick = s.feed_start + kTickMicr + Late(s.cur, docgen::kPartCodeLine);
      return;
    }
    case Step::kMicr: {
      const bool micr = (s.cfg.micr_enabled || IsHn(s)) && !(s.cur.faults.missingParts & docgen::kPartCodeLine);
      if (micr) {
        s.status |= kMicrReady;
        if (IsHn(s)) s.status |= kEarlyMicrReady;
      }
      if (s.cur.faults.doubleFeed && s.cfg.double_feed != 0) s.error |= kErrDoubleFeed;
      if (s.cur.faults.jam) {
        s.error |= kErrJam;
        s.status |= kStatError | kPhotoJam;
        s.stuck = true;
        StopScanning(s);
        s.step = Step::kNone;
        QueueStatus(s);
        if (IsHn(s)) Queue(s, QV6_EV_DOC_FAULT, s.last_doc_id, kErrJam);
        return;
      }
      QueueStatus(s);
      if (micr) {
        if (IsHn(s)) {
          HnDoc* d = s.docs.count(s.last_doc_id) ? s.docs[s.last_doc_id].get() : nullptr;
          if (d) {
            Queue(s, QV6_EV_DOC_MICR, d->id, reinterpret_cast<uintptr_t>(&d->record));
            Queue(s, QV6_EV_DOC_EARLY_MICR, d->id, reinterpret_cast<uintptr_t>(d->micr.c_str()));
          }
        } else {
          s.micr_ready = true;
          Queue(s, QV6_EV_MICR);
          Queue(s, QV6_EV_MICR_RAW, 0, reinterpret_cast<uintptr_t>(&s.samples_record));
        }
      }
      if (s.cur.faults.doubleFeed && s.cfg.double_feed == 1) {
        // Stop on the double feed: the documents run out without images.
        s.status |= kStatError;
        StopScanning(s);
        if (IsHn(s)) Queue(s, QV6_EV_DOC_FAULT, s.last_doc_id, kErrDoubleFeed);
        s.step = Step::kExit;
        s.step_tick = now + 1;
        return;
      }
      s.step = Step::kFront;
      s.step_tick = s.feed_start + kTickFront + Late(s.cur, docgen::kPartFront | docgen::kPartCodeLine);
      return;
    }
    case Step::kFront:
      if (s.cfg.front_enabled && !(s.cur.faults.missingParts & docgen::kPartFront)) {
        s.status |= kFrontReady;
        QueueStatus(s);
        if (IsHn(s)) {
          HnDoc* d = s.docs.count(s.last_doc_id) ? s.docs[s.last_doc_id].get() : nullptr;
          if (d) Queue(s, QV6_EV_DOC_IMAGE_FRONT, d->id, reinterpret_cast<uintptr_t>(d->front.data()));
        } else {
          s.front_ready = true;
          Queue(s, QV6_EV_FRONT_IMAGE);
        }
      }
      s.step = Step::kRear;
      s.step_tick = s.feed_start + kTickRear + Late(s.cur, docgen::kPartRear | docgen::kPartFront | docgen::kPartCodeLine);
      return;
    case Step::kRear:
      if (s.cfg.rear_enabled && !(s.cur.faults.missingParts & docgen::kPartRear)) {
        s.status |= kRearReady;
        QueueStatus(s);
        if (IsHn(s)) {
          HnDoc* d = s.docs.count(s.last_doc_id) ? s.docs[s.last_doc_id].get() : nullptr;
          if (d) Queue(s, QV6_EV_DOC_IMAGE_REAR, d->id, reinterpret_cast<uintptr_t>(d->rear.data()));
        } else {
          s.rear_ready = true;
          Queue(s, QV6_EV_REAR_IMAGE);
        }
      }
      if (IsHn(s) && s.cur.faults.doubleFeed && s.cfg.double_feed == 2)
        Queue(s, QV6_EV_DOC_FAULT, s.last_doc_id, kErrDoubleFeed);
      s.step = Step::kExit;
      s.step_tick = std::max(now, s.feed_start + kTickExit + Late(s.cur, docgen::kPartRear | docgen::kPartFront | docgen::kPartCodeLine));
      return;
    case Step::kExit:
      s.status &= ~(kInTrack | kPhotoSync | kMicrReady | kFrontReady | kRearReady | kEarlyMicrReady);
      ++s.fed;
      if (s.credits > 0) --s.credits;
      if (s.cur.faults.feederEmptyAfter) {
        // The rest of the deck comes back at the next enable.
        while (!s.feeder.empty()) {
          s.held_back.push_back(s.feeder.front());
          s.feeder.pop_front();
        }
      }
      s.step = Step::kNone;
      QueueStatus(s);
      MaybeStartFeed(s, kTickGap);
      return;
  }
}

void EventThread() {
  Sim& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  while (!s.stop) {
    if (!s.queue.empty()) {
      Event e = s.queue.front();
      s.queue.pop_front();
      uintptr_t h = s.handle;
      QV6EventFunc cb = nullptr;
      QV6DocEventFunc dcb = nullptr;
      if (!s.open) continue;
      if (e.event >= 0 && e.event <= 6) cb = s.ev[e.event];
      else if (e.event >= 7 && e.event <= 11) dcb = s.doc_ev[e.event];
      if (!cb && !dcb) continue;
      s.delivering = true;
      lock.unlock();
      if (cb) cb(h, e.value);
      else dcb(static_cast<uint32_t>(e.event), e.doc_id, e.value);
      lock.lock();
      s.delivering = false;
      s.done.notify_all();
      continue;
    }
    if (s.step != Step::kNone) {
      if (static_cast<int32_t>(Now() - s.step_tick) >= 0) {
        RunStep(s);
        continue;
      }
      s.wake.wait_for(lock, std::chrono::microseconds(500));
      continue;
    }
    s.done.notify_all();
    s.wake.wait(lock);
  }
  s.delivering = false;
  s.done.notify_all();
}

// Ends the event thread. With the lock held; releases it while joining.
void StopThread(Sim& s, std::unique_lock<std::mutex>& lock) {
  s.stop = true;
  s.wake.notify_all();
  if (!s.thread.joinable()) return;
  if (OnEventThread(s)) {
    // Closed from inside a callback: the thread ends when it returns; it is
    // joined by the next open or reset.
    return;
  }
  std::thread t = std::move(s.thread);
  lock.unlock();
  t.join();
  lock.lock();
  s.thread_id = std::thread::id();
}

void JoinOldThread(Sim& s, std::unique_lock<std::mutex>& lock) {
  if (s.thread.joinable() && !OnEventThread(s)) {
    s.stop = true;
    s.wake.notify_all();
    std::thread t = std::move(s.thread);
    lock.unlock();
    t.join();
    lock.lock();
  }
}

// Waits until no callback runs (not when called from the event thread, where
// the running callback is the caller).
void WaitNoDelivery(Sim& s, std::unique_lock<std::mutex>& lock) {
  if (OnEventThread(s)) return;
  s.done.wait(lock, [&] { return !s.delivering; });
}

int32_t EffectiveModel(const Sim& s) {
  if (s.model_override) return s.model_override;
  if (const char* m = std::getenv("VEXA_SIM_MODEL"); m && *m) {
    if (int32_t code = internal::ParseModel(m)) return code;
  }
  if (int32_t code = internal::ModelFromUsbTree()) return code;
  return 610;
}

std::string FirmwareKeyFor(int32_t model) {
  switch (model) {
    case 620: return "QV620_Firmw";
    case 618: case 630: return "QV630_Firmw";
    case 840: return "QV840_Firmw";
    case 15: return "PK15_Firmw";
    case 640: case 655: return "QV640_Firmw";
    case 3600: return "HN3600_Firmw";
    default: return "";
  }
}

// INI text: section -> key -> value (keys without trailing blanks).
using Ini = std::map<std::string, std::map<std::string, std::string>>;
Ini ParseIni(const char* text) {
  Ini ini;
  std::string section;
  const char* p = text;
  while (*p) {
    const char* e = p;
    while (*e && *e != '\n') ++e;
    std::string line(p, e);
    p = *e ? e + 1 : e;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      section = close == std::string::npos ? line.substr(1) : line.substr(1, close - 1);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    ini[section][key] = value;
  }
  return ini;
}

bool IntOf(const std::map<std::string, std::string>& m, const char* key, int32_t* out) {
  auto it = m.find(key);
  if (it == m.end()) return false;
  char* end = nullptr;
  long v = std::strtol(it->second.c_str(), &end, 10);
  if (end == it->second.c_str()) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

void ApplyDriver(Sim& s, const Ini& ini) {
  auto it = ini.find("QV620DRIVER");
  if (it == ini.end()) return;
  IntOf(it->second, "FIRMW_LOAD_MODE", &s.cfg.firmware_load_mode);
  for (const auto& [k, v] : it->second)
    if (k.size() > 6 && (k.find("_Firmw") != std::string::npos || k == "PACK_FW_FILENAME")) s.firmware[k] = v;
}

// Applies section "Scanner"; false (nothing changed) for a value the device
// does not take.
bool ApplyScanner(Sim& s, const Ini& ini) {
  AppliedConfig c = s.cfg;
  auto it = ini.find("Scanner");
  if (it != ini.end()) {
    const auto& m = it->second;
    int32_t v;
    if (IntOf(m, "FRONT_IMG Enable", &v)) c.front_enabled = v != 0;
    if (IntOf(m, "REAR_IMG Enable", &v)) c.rear_enabled = v != 0;
    if (IntOf(m, "FRONT_IMG GrayLevels", &v)) {
      if (v != 16 && v != 256) return false;
      c.gray_levels = v;
    }
    if (IntOf(m, "FRONT_IMG Resolution", &v)) {
      if (v != 100 && v != 200 && v != 300) return false;
      c.resolution_dpi = v;
    }
    if (IntOf(m, "FRONT_IMG Color", &v)) c.color = v;
    if (IntOf(m, "MICR Enable", &v)) c.micr_enabled = v != 0;
    if (IntOf(m, "MICR Font", &v)) c.micr_font = v;
    if (IntOf(m, "DOUBLE FEED Enable", &v)) c.double_feed = v < 0 ? 0 : v > 2 ? 2 : v;
    if (IntOf(m, "singleDocEnable", &v)) c.single_doc = v != 0;
    if (IntOf(m, "SCAN Mode", &v)) c.scan_mode = v;
    if (IntOf(m, "MICR Gain (x0.01)", &v)) c.micr_gain = v;
    if (IntOf(m, "MICR AGC", &v)) c.micr_agc = v;
  }
  s.cfg = c;
  ApplyDriver(s, ini);
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Diagnostics(const Sim& s) {
  std::string vendor, product;
  internal::IdentificationFor(s.model, &vendor, &product);
  std::string t = s.usb11 ? "[USB 1.1 Full Speed]\r\n" : "[USB 2.0 High Speed]\r\n";
  t += "Product: " + product + "\r\nVendor: " + vendor + "\r\nSerial: " + s.serial + "\r\n";
  t += "Firmware: 1.07\r\n";
  // The version lines the back end checks at initialisation.
  t += "Qv6Dll.dll. Version  4.9.2.1\r\n";
  switch (s.model) {
    case 840: t += "FW version: 1.0.3.0\r\n"; break;
    case 3600: t += "FW version: 2014.10.17.0\r\n"; break;
    case 15: t += "FW version: 1.1.2.14\r\n"; break;
    case 618: case 630: t += "FW version: 1.0.3.2\r\n"; break;
    default: t += "FW version: 2.0.2.16\r\n"; break;
  }
  if (s.model == 640 || s.model == 655) t += s.dual_micr ? "FID:3\r\n" : "FID:2\r\n";
  t += "Photo sensors: OK\r\nMICR head: OK\r\n";
  return t;
}

// One call of an entry point: checks staged failures and records the call.
class Call {
 public:
  Call(int32_t ordinal, const char* name, std::vector<int64_t> args = {}, const char* text = nullptr)
      : ordinal_(ordinal) {
    rec_.ordinal = ordinal;
    rec_.name = name;
    rec_.args = std::move(args);
    if (text) rec_.text = text;
    rec_.thread = std::this_thread::get_id();
    rec_.tick = Now();
  }
  ~Call() {
    Sim& s = S();
    std::lock_guard<std::mutex> g(s.log_mu);
    s.log.push_back(std::move(rec_));
  }
  // A staged failure for this ordinal (with the device lock held).
  bool Staged(Sim& s, int32_t* code) {
    auto it = s.failures.find(ordinal_);
    if (it == s.failures.end() || it->second.times == 0) return false;
    *code = it->second.code;
    if (it->second.times > 0) --it->second.times;
    return true;
  }
  template <typename T>
  T Fail(int32_t code, T value) {
    t_last_error = code;
    rec_.result = static_cast<int64_t>(value);
    return value;
  }
  template <typename T>
  T Ok(T value) {
    rec_.result = static_cast<int64_t>(value);
    return value;
  }
  void* OkPtr(void* p) {
    rec_.result = static_cast<int64_t>(reinterpret_cast<intptr_t>(p));
    return p;
  }
  void* FailPtr(int32_t code) {
    t_last_error = code;
    rec_.result = 0;
    return nullptr;
  }

 private:
  int32_t ordinal_;
  CallRecord rec_;
};

// The common checks of a device call: staged failure, handle, connection.
// 0 when the call may go on, else the library code.
int32_t Check(Sim& s, Call& c, uintptr_t h, bool need_connected = true) {
  int32_t code;
  if (c.Staged(s, &code)) return code;
  if (!s.open || h != s.handle || h == 0) return QV6_ERR_BAD_HANDLE;
  if (need_connected && !s.connected) return QV6_ERR_NOT_CONNECTED;
  return 0;
}

std::vector<int64_t> A(std::initializer_list<int64_t> v) { return v; }
int64_t P(const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

}  // namespace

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

// ----------------------------------------------------------- entry points

using namespace vexa::sim::qv6;

const char* QV6GetVersion() {
  Call c(1, "QV6GetVersion");
  static const char kVersion[] = "QV6 simulated device library 2.4.0";
  return kVersion;
}

int32_t QV6GetLastError() {
  Call c(2, "QV6GetLastError");
  return c.Ok(t_last_error);
}

int32_t QV6InitDriver(const char* config_text, const char* section, int32_t flags) {
  Call c(43, "QV6InitDriver", A({flags}), config_text);
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  int32_t code;
  if (c.Staged(s, &code)) return c.Fail(code, 0);
  if (!config_text || !section) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  s.driver_text = config_text;
  ApplyDriver(s, ParseIni(config_text));
  s.driver_ready = true;
  return c.Ok(1);
}

uintptr_t QV6OpenConnection(int32_t polling_mode, int32_t reserved1, int32_t reserved2) {
  Call c(3, "QV6OpenConnection", A({polling_mode, reserved1, reserved2}));
  Sim& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  int32_t code;
  if (c.Staged(s, &code)) return c.Fail(code, uintptr_t{0});
  if (!s.driver_ready) return c.Fail(QV6_ERR_NOT_INITIALISED, uintptr_t{0});
  if (s.open) return c.Fail(QV6_ERR_NO_RESOURCE, uintptr_t{0});
  s.model = EffectiveModel(s);
  if (s.firmware_required && s.cfg.firmware_load_mode != 0) {
    std::string key = FirmwareKeyFor(s.model);
    if (!key.empty() && !FileExists(s.firmware.count(key) ? s.firmware[key] : std::string()))
      return c.Fail(QV6_ERR_FIRMWARE, uintptr_t{0});
  }
  JoinOldThread(s, lock);
  s.stop = false;
  s.open = true;
  s.handle = ++s.last_handle;
  s.connected = !s.never_connect;
  s.status = kCartridge | (s.status & (0x2000 | 0x8000 | 0x10000));
  if (s.power_on_at_open && !s.powered) s.status |= kPowerOn;
  s.powered = true;
  s.error = s.error_at_open;
  s.enabled = false;
  s.credits = 0;
  s.step = Step::kNone;
  s.stuck = false;
  s.queue.clear();
  UpdateBits(s);
  s.thread = std::thread(EventThread);
  s.thread_id = s.thread.get_id();
  return c.Ok(s.handle);
}

int32_t QV6CloseConnection(uintptr_t h) {
  Call c(4, "QV6CloseConnection", A({}));
  Sim& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  if (int32_t code = Check(s, c, h, false)) return c.Fail(code, 0);
  s.open = false;
  s.connected = false;
  s.handle = 0;
  s.enabled = false;
  s.step = Step::kNone;
  s.queue.clear();
  for (auto& e : s.ev) e = nullptr;
  for (auto& e : s.doc_ev) e = nullptr;
  s.docs.clear();
  StopThread(s, lock);
  return c.Ok(1);
}

int32_t QV6InitDeviceFromMem(uintptr_t h, const char* config_text, const char* section, int32_t flags) {
  Call c(44, "QV6InitDeviceFromMem", A({flags}), config_text);
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  if (!config_text || !section) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  UpdateBits(s);
  // A real device refuses a new configuration while it may be moving paper.
  if (s.status & (kScanEnabled | kInTrack)) return c.Fail(QV6_ERR_BUSY, 0);
  if (!ApplyScanner(s, ParseIni(config_text))) return c.Fail(QV6_ERR_CONFIG, 0);
  s.last_config = config_text;
  return c.Ok(1);
}

int32_t QV6GetIdentification(uintptr_t h, char* buffer, int32_t size) {
  Call c(7, "QV6GetIdentification", A({size}));
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  if (!buffer || size < 1) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  std::string vendor, product;
  internal::IdentificationFor(s.model, &vendor, &product);
  std::string block;
  for (const std::string& part : {vendor, product, std::string("CHK"), std::string("1.07"), s.serial,
                                  std::to_string(1000 + s.fed), std::string("3600")}) {
    block += part;
    block += '\0';
  }
  size_t n = std::min<size_t>(static_cast<size_t>(size), 256);
  std::memset(buffer, 0, n);
  std::memcpy(buffer, block.data(), std::min(n, block.size()));
  return c.Ok(1);
}

int32_t QV6GetOptions(uintptr_t h, uint32_t* option_word) {
  Call c(34, "QV6GetOptions");
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  if (!option_word) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  // Bit 0: the QV630 body is a QV618; bit 1: ultraviolet optics.
  *option_word = s.option_override >= 0 ? static_cast<uint32_t>(s.option_override) : (s.model == 618 ? 0x1u : 0u);
  return c.Ok(1);
}

char* QV6GetDiagnostics(uintptr_t h, char* buffer, int32_t size) {
  Call c(45, "QV6GetDiagnostics", A({size}));
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return static_cast<char*>(c.FailPtr(code));
  if (!buffer || size < 1) return static_cast<char*>(c.FailPtr(QV6_ERR_BAD_ARGUMENT));
  std::string t = Diagnostics(s);
  size_t n = std::min(t.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, t.data(), n);
  buffer[n] = '\0';
  return static_cast<char*>(c.OkPtr(buffer));
}

int32_t QV6GetDataBlock(uintptr_t h, int32_t block, void* buffer, int32_t size, int32_t* length,
                        int32_t reserved) {
  Call c(46, "QV6GetDataBlock", A({block, size, reserved}));
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (length) *length = 0;
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  if (!IsHn(s)) return c.Fail(QV6_ERR_NOT_SUPPORTED, 0);
  if (block != 2 || !buffer || !length || size < 16) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  uint8_t* b = static_cast<uint8_t*>(buffer);
  std::memset(b, 0, 16);
  UpdateBits(s);
  uint16_t sensors = static_cast<uint16_t>(((s.status & kAtFeeder) ? 0x1 : 0) | ((s.status & kInTrack) ? 0x2 : 0));
  b[6] = sensors & 0xFF;
  b[7] = sensors >> 8;
  b[12] = s.next_doc_id;
  *length = s.block_length;
  return c.Ok(1);
}

int32_t QV6GetStatus(uintptr_t h, uint32_t* status_flag, uint32_t* error_flag) {
  Call c(6, "QV6GetStatus");
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  if (!status_flag || !error_flag) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  if (s.status_fail_active) {
    if (static_cast<int32_t>(Now() - s.status_fail_until) < 0) {
      if (!s.status_zero) return c.Fail(QV6_ERR_NOT_CONNECTED, 0);
      *status_flag = *error_flag = 0;
      return c.Ok(1);
    }
    s.status_fail_active = false;
  }
  UpdateBits(s);
  *status_flag = s.status;
  *error_flag = s.error;
  return c.Ok(1);
}

int32_t QV6ClearPowerOnFlag(uintptr_t h) {
  Call c(23, "QV6ClearPowerOnFlag");
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  s.status &= ~(kPowerOn | kUserHalt);
  QueueStatus(s);
  return c.Ok(1);
}

int32_t QV6ClearErrors(uintptr_t h, int32_t reserved) {
  Call c(29, "QV6ClearErrors", A({reserved}));
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  s.error = 0;
  s.status &= ~(kStatError | kPhotoJam | kInterlock);
  if (s.stuck) {
    // Clearing restarts the transport, which runs a jammed document out.
    s.stuck = false;
    s.status &= ~(kInTrack | kPhotoSync);
  }
  QueueStatus(s);
  return c.Ok(1);
}

int32_t QV6SetEventFunctions(uintptr_t h, int32_t event, QV6EventFunc callback) {
  Call c(21, "QV6SetEventFunctions", A({event, P(reinterpret_cast<const void*>(callback))}));
  Sim& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  if (int32_t code = Check(s, c, h, false)) return c.Fail(code, 0);
  if (event < 0 || event > 6) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  s.ev[event] = callback;
  if (!callback) WaitNoDelivery(s, lock);
  if (callback && event == QV6_EV_CONNECTED && s.connected) Queue(s, QV6_EV_CONNECTED);
  return c.Ok(1);
}

int32_t QV6SetDocEventFunction(uintptr_t h, int32_t event, QV6DocEventFunc callback) {
  Call c(65, "QV6SetDocEventFunction", A({event, P(reinterpret_cast<const void*>(callback))}));
  Sim& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  if (int32_t code = Check(s, c, h, false)) return c.Fail(code, 0);
  if (event < 7 || event > 11) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  s.doc_ev[event] = callback;
  if (!callback) WaitNoDelivery(s, lock);
  return c.Ok(1);
}

int32_t QV6EnableScan(uintptr_t h) {
  Call c(8, "QV6EnableScan");
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  if (s.feeder.empty() && !s.held_back.empty()) {
    s.feeder.assign(s.held_back.begin(), s.held_back.end());
    s.held_back.clear();
  }
  s.enabled = true;
  if (s.credits < 1) s.credits = 1;
  s.status &= ~kEjectDone;
  QueueStatus(s);
  MaybeStartFeed(s, kTickGap);
  return c.Ok(1);
}

int32_t QV6DisableScan(uintptr_t h) {
  Call c(9, "QV6DisableScan");
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  StopScanning(s);
  if (s.step == Step::kStart) s.step = Step::kNone;  // not yet taken from the feeder
  QueueStatus(s);
  return c.Ok(1);
}

int32_t QV6EnableEarlyScan(uintptr_t h) {
  Call c(30, "QV6EnableEarlyScan");
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  if (!s.enabled) return c.Fail(QV6_ERR_BUSY, 0);
  if (!s.feeder.empty() && s.credits < 2) ++s.credits;
  QueueStatus(s);
  MaybeStartFeed(s, kTickGap);
  return c.Ok(1);
}

int32_t QV6SetRunMode(uintptr_t h, int32_t on) {
  Call c(35, "QV6SetRunMode", A({on}));
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  switch (s.model) {
    case 630: case 840: case 640: case 618: case 655: case 3600: case 15: break;
    default: return c.Fail(QV6_ERR_NOT_SUPPORTED, 0);
  }
  s.run_mode = on ? 1 : 0;
  return c.Ok(1);
}

namespace {
int32_t SimpleSetter(int32_t ordinal, const char* name, uintptr_t h, int32_t value, int32_t* target) {
  Call c(ordinal, name, A({value}));
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  if (target) *target = value;
  return c.Ok(1);
}
}  // namespace

int32_t QV6SetMICRGain(uintptr_t h, int32_t value, int32_t) {
  return SimpleSetter(36, "QV6SetMICRGain", h, value, &S().cfg.micr_gain);
}
int32_t QV6SetMICRAGC(uintptr_t h, int32_t value, int32_t) {
  return SimpleSetter(37, "QV6SetMICRAGC", h, value, &S().cfg.micr_agc);
}
int32_t QV6SetScanMode(uintptr_t h, int32_t mode) {
  return SimpleSetter(38, "QV6SetScanMode", h, mode, &S().cfg.scan_mode);
}

int32_t QV6SetMICRDecode(uintptr_t h, int32_t on) {
  Call c(70, "QV6SetMICRDecode", A({on}));
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  s.micr_decode = on != 0;
  return c.Ok(1);
}

int32_t QV6SelectUVImage(uintptr_t h, int32_t uv) {
  Call c(71, "QV6SelectUVImage", A({uv}));
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  s.uv_selected = uv != 0;
  return c.Ok(1);
}

int32_t QV6SendCommand(uintptr_t h, int32_t command, const uint8_t* packet, int32_t length) {
  Call c(15, "QV6SendCommand",
         A({command, length, packet && length >= 6 ? packet[4] : -1, packet && length >= 6 ? packet[5] : -1}));
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, QV6_ERR_NOT_CONNECTED);
  if (command != 11 || !packet || length != 6) return c.Fail(QV6_ERR_BAD_ARGUMENT, QV6_ERR_BAD_ARGUMENT);
  return c.Ok(0);
}

int32_t QV6DownloadFirmware(uintptr_t h, const char* file_name) {
  Call c(17, "QV6DownloadFirmware", {}, file_name);
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  if (s.enabled) return c.Fail(QV6_ERR_BUSY, 0);
  if (!file_name || !FileExists(file_name)) return c.Fail(QV6_ERR_FIRMWARE, 0);
  return c.Ok(1);
}

void* QV6GetFrontImage(uintptr_t h) {
  Call c(12, "QV6GetFrontImage");
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.FailPtr(code);
  std::vector<uint8_t>& dib = s.uv_selected ? s.uv_dib : s.front_dib;
  if (!s.front_ready || dib.empty()) return c.FailPtr(QV6_ERR_NO_DATA);
  return c.OkPtr(dib.data());
}

void* QV6GetRearImage(uintptr_t h) {
  Call c(13, "QV6GetRearImage");
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.FailPtr(code);
  if (!s.rear_ready || s.rear_dib.empty()) return c.FailPtr(QV6_ERR_NO_DATA);
  return c.OkPtr(s.rear_dib.data());
}

const char* QV6GetMICR(uintptr_t h) {
  Call c(14, "QV6GetMICR");
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return static_cast<const char*>(c.FailPtr(code));
  if (!s.micr_ready) return static_cast<const char*>(c.FailPtr(QV6_ERR_NO_DATA));
  return static_cast<const char*>(c.OkPtr(const_cast<char*>(s.micr_text.c_str())));
}

int32_t QV6GetDocId(uintptr_t h, uint32_t* doc_id) {
  Call c(56, "QV6GetDocId");
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  if (!doc_id) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  *doc_id = s.last_doc_id;
  return c.Ok(1);
}

int32_t QV6GetEarlyDocId(uintptr_t h, uint32_t* doc_id) {
  Call c(57, "QV6GetEarlyDocId");
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  if (!doc_id) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  *doc_id = s.last_doc_id;
  return c.Ok(1);
}

const char* QV6GetDocMICR(uintptr_t h, uint8_t doc_id) {
  Call c(61, "QV6GetDocMICR", A({doc_id}));
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return static_cast<const char*>(c.FailPtr(code));
  auto it = s.docs.find(doc_id);
  if (it == s.docs.end()) return static_cast<const char*>(c.FailPtr(QV6_ERR_UNKNOWN_DOC));
  return static_cast<const char*>(c.OkPtr(const_cast<char*>(it->second->micr.c_str())));
}

MicrSamples* QV6GetDocMICRSamples(uintptr_t h, uint8_t doc_id) {
  Call c(63, "QV6GetDocMICRSamples", A({doc_id}));
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return static_cast<MicrSamples*>(c.FailPtr(code));
  auto it = s.docs.find(doc_id);
  if (it == s.docs.end() || it->second->samples.empty())
    return static_cast<MicrSamples*>(c.FailPtr(QV6_ERR_UNKNOWN_DOC));
  return static_cast<MicrSamples*>(c.OkPtr(&it->second->record));
}

int32_t QV6ReleaseDocMICRSamples(uintptr_t h, uint8_t doc_id) {
  Call c(64, "QV6ReleaseDocMICRSamples", A({doc_id}));
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  auto it = s.docs.find(doc_id);
  if (it == s.docs.end()) return c.Fail(QV6_ERR_UNKNOWN_DOC, 0);
  // The record stays readable (size 0) so that a late reader sees no samples.
  it->second->samples.clear();
  it->second->samples.shrink_to_fit();
  it->second->record = MicrSamples{nullptr, 0};
  return c.Ok(1);
}

int32_t QV6AckDocument(uintptr_t h, uint8_t doc_id) {
  Call c(58, "QV6AckDocument", A({doc_id}));
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  if (!s.docs.erase(doc_id)) return c.Fail(QV6_ERR_UNKNOWN_DOC, 0);
  MaybeStartFeed(s, kTickGap);
  return c.Ok(1);
}

int32_t QV6EjectDocument(uintptr_t h, int32_t direction) {
  Call c(18, "QV6EjectDocument", A({direction}));
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  if (s.stuck) {
    s.stuck = false;
    s.status &= ~(kInTrack | kPhotoSync | kPhotoJam);
  }
  s.status |= kEjectDone;
  QueueStatus(s);
  return c.Ok(1);
}

int32_t QV6SetPocket(uintptr_t h, int32_t pocket) {
  return SimpleSetter(31, "QV6SetPocket", h, pocket, &S().pocket);
}

int32_t QV6SetDocPocket(uintptr_t h, int32_t pocket, uint8_t doc_id) {
  Call c(55, "QV6SetDocPocket", A({pocket, doc_id}));
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  if (!IsHn(s)) return c.Fail(QV6_ERR_NOT_SUPPORTED, 0);
  return c.Ok(1);
}

int32_t QV6SetFranker(uintptr_t h, uint16_t a, uint16_t b, uint16_t cc) {
  Call c(41, "QV6SetFranker", A({a, b, cc}));
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  return c.Ok(1);
}

int32_t QV6SetBMPToPrint(uintptr_t h, const uint8_t* bits, int32_t width, int32_t height, int32_t offset,
                         int32_t flags) {
  Call c(19, "QV6SetBMPToPrint", A({width, height, offset, flags}));
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  if (!bits || width <= 0 || height <= 0 || width > 4096 || height > 4096)
    return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  return c.Ok(1);
}

int32_t QV6SetTextToPrint(uintptr_t h, const char* text, int32_t length) {
  Call c(20, "QV6SetTextToPrint", A({length}), text);
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  if (!text || length < 0) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  return c.Ok(1);
}

int32_t QV6SetBMPToPrintEx2(uintptr_t h, uint8_t doc_id, const uint8_t* bits, int32_t width, int32_t height,
                            int32_t offset_x, int32_t offset_y, int32_t flags) {
  Call c(59, "QV6SetBMPToPrintEx2", A({doc_id, width, height, offset_x, offset_y, flags}));
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  if (!bits || width <= 0 || height <= 0 || width > 4096 || height > 4096)
    return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  return c.Ok(1);
}

int32_t QV6PrintTextEx(uintptr_t h, const char* text, const char* font, int32_t size, int32_t, int32_t,
                       int32_t x, int32_t y, const uint8_t*, int32_t offset_x, int32_t offset_y, int32_t) {
  Call c(69, "QV6PrintTextEx", A({size, x, y, offset_x, offset_y}), text);
  Sim& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (int32_t code = Check(s, c, h)) return c.Fail(code, 0);
  if (!text || !font) return c.Fail(QV6_ERR_BAD_ARGUMENT, 0);
  return c.Ok(1);
}
