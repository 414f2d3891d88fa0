// The state of the simulated first-generation device and the helpers its
// entry points share.
//
// One mutex guards the whole device. Entry points take it briefly and never
// call out while holding it; every callback is called by the event thread
// with the mutex released. A state change made inside a callback (enable,
// disable, eject, clear, a configuration send) only queues new events, which
// the event thread delivers after the running callback returns.
//
// The library's sources, by concern:
//   device.cc       the shared state, the clock, the status bits that follow
//                   from the state, and the control interface (qv6sim.h);
//   connection.cc   driver set-up, open and close, identification, version,
//                   last error, options;
//   config.cc       the configuration text, the firmware files, and the
//                   settings sent one at a time (run mode, MICR gain and
//                   AGC, scan mode, MICR decoding, UV image, pocket);
//   feeder.cc       the feeder, the event thread, the document steps, and
//                   the entry points of events, scanning, document results,
//                   HN3600 documents, transport and printing;
//   diagnostics.cc  diagnostics text, data blocks, status words, clearing,
//                   commands;
//   hn3600_feed.cc  the HN3600's pipelined feeding, its records and the
//                   breaches it notes;
//   documents.cc    images, waveforms, decks and identification strings
//                   (internal.h);
//   usb_tree.cc     the fake USB trees.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/qv6/qv6dll.h"
#include "sim/qv6/internal.h"

namespace vexa::sim::qv6::internal {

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
// An open cover closes by itself after this many ticks (longer than a scan's
// deadline, so a scan sees it open).
constexpr uint32_t kTickCoverClose = 8000;
// The HN3600 holds at most this many documents not yet acknowledged.
constexpr size_t kMaxUnacked = 6;

uint32_t SteadyTick();
void SteadySleep(uint32_t ms);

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
  // Pipelined feeding (hn3600_feed.cc): the record of this document in
  // hn_records and the parts it has delivered (docgen::PartBits).
  size_t record_index = SIZE_MAX;
  unsigned delivered = 0;
};

// HN3600 pipelined feeding (hn3600_feed.cc): the steps of the documents in
// the track, by tick.
enum class HnStepKind { kPick, kMicr, kFront, kRear, kExit };
struct HnStep {
  uint32_t tick;
  uint64_t seq;  // steps due at the same tick run in the order queued
  HnStepKind kind;
  uint8_t id;
};

// The captures of one document fed by a single-document model.
struct Captures {
  std::vector<uint8_t> front, rear, uv;
  std::vector<uint16_t> samples;
  MicrSamples record{};  // size in bytes
};

// How many documents' captures stay valid: the current one and two before.
constexpr size_t kCapturesKept = 3;

struct Failure {
  int32_t code;
  int32_t times;
  int32_t skip = 0;  // calls that still succeed before the failures start
};

// The events of QV6SetEventFunctions and of QV6SetDocEventFunction.
constexpr int32_t kLastEvent = QV6_EV_MICR_RAW, kFirstDocEvent = QV6_EV_DOC_MICR, kLastDocEvent = QV6_EV_DOC_FAULT;

enum class Step { kNone, kStart, kCapture, kMicr, kFront, kRear, kExit, kLongExit };

// The longest document a single-document scan takes, in inches; a longer
// one needs "SpecialMode" 2 on a QV640 or QV655, else it raises error 0x4.
constexpr double kMaxSingleInches = 12.5;
// Ticks a long document spends in the track per inch.
constexpr uint32_t kTickPerLongInch = 20;
constexpr uint32_t kErrTooLongDoc = 0x4;

// Printing geometry (README "Printing"): the print's top edge lies this
// far below the rear's top edge; its left edge offset / 200 inch right of
// the rear's left edge, the offset taken up to 30 inches.
constexpr double kPrintTopInches = 0.9;
constexpr int32_t kMaxPrintOffset = 6000;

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
  uint32_t status_at_open = 0;  // status bits a connection starts with besides its own
  bool doc_in_track_at_open = false;  // a connection starts with a document left in the track
  bool left_doc = false;        // that document is still in the track
  std::string product_override;  // the product text of the identification; empty: the model's
  bool powered = false;           // opened once since Reset
  uint32_t status = 0, error = 0;
  uint32_t status_fail_until = 0;
  bool status_fail_active = false, status_zero = false;
  AppliedConfig cfg;
  std::string last_config;
  std::string serial = "SN1000042";
  bool dual_micr = false;
  uint32_t bits_for_reads = 0;       // SetStatusBitsForReads: status bits that drop...
  int32_t reads_left = 0;            // ...after this many more status reads
  int64_t option_override = -1;
  int32_t block_length = 16;  // the length QV6GetDataBlock reports
  // Raw device answers in place of the model's own (SetDiagnosticsText,
  // SetDataBlock).
  bool diag_override = false, diag_terminated = true;
  std::string diag_text;
  bool block_override = false;
  std::vector<uint8_t> block_bytes;
  int32_t block_override_length = 0;
  int32_t run_mode = 0, pocket = 0;
  bool uv_selected = false, micr_decode = false;

  QV6EventFunc ev[kLastEvent + 1] = {};
  QV6DocEventFunc doc_ev[kLastDocEvent + 1] = {};

  // Feeder and transport.
  std::deque<SimDocument> feeder, held_back;
  size_t fed = 0;
  bool enabled = false;
  int32_t credits = 0;          // documents the single-document models may still feed
  Step step = Step::kNone;
  uint32_t step_tick = 0, feed_start = 0;
  bool stuck = false;           // a jammed document stays in the track
  // The eject's outcome (SetEjectOutcome): it never reports 0x1, or it
  // leaves a photo jam (0x800) behind.
  bool eject_never_done = false, eject_leaves_jam = false;
  bool eject_jam = false;  // the jam an eject left: clearing errors keeps it
  // PK15 kiosk and document passes (scan mode 3 or 4): a document passes the
  // track without a capture; pass_start counts the status reads since the
  // enable.
  bool pass_active = false;
  uint32_t pass_start = 0;
  SimDocument cur;
  // The captures of the last documents fed, the current one last. A
  // document's bitmaps and samples stay valid until two more have been fed
  // (an early scan feeds the next while the back end converts this one).
  std::deque<std::unique_ptr<Captures>> captures;
  std::string micr_text;
  bool micr_ready = false, front_ready = false, rear_ready = false;
  bool code_line_passed = false;  // the code line has passed the read head
  // emptyafter: enables still to feed nothing before the rest comes back.
  int32_t empty_enables = 0;
  // coveropen: tick when the cover opened; it closes by itself kTickCoverClose later.
  bool cover_open = false;
  // Enable faults: QV6EnableScan succeeds but scanning never shows (no
  // 0x80, no feed, no event); QV6EnableScan takes this many ticks.
  bool enable_never_shown = false;
  uint32_t enable_delay = 0;
  uint32_t cover_open_tick = 0;
  // Records of the documents fed, and the deck index of the next one taken.
  std::vector<FedRecord> fed_records;
  size_t next_deck_index = 0;
  size_t cur_deck_index = 0;
  // A PK15 in scan mode 2 (the first pass of a two-pass read) keeps the
  // current document in the feeder: the next scan reads it again.
  bool cur_kept = false;
  unsigned cur_parts = 0;
  // HN3600 documents by id, until acknowledged.
  std::map<uint8_t, std::unique_ptr<HnDoc>> docs;
  uint8_t next_doc_id = 1, last_doc_id = 0;

  // Printing: the image set for the next documents (the single-document
  // models and the QV640's multi-line head), the HN3600's by document id,
  // and the one the document in the track is printed with.
  bool print_set = false;
  PrintedImage next_print;
  std::map<uint8_t, PrintedImage> print_by_id;
  bool cur_printed = false;
  PrintedImage cur_print;

  // HN3600 pipelined feeding (hn3600_feed.cc, SetHnFeed). pitch 0: one
  // document in the track at a time (the steps above).
  HnFeed hn_feed;
  std::vector<HnStep> hn_steps;
  uint64_t hn_seq = 0;
  bool hn_pick_pending = false;
  uint32_t hn_last_pick = 0;
  int32_t hn_in_track = 0;
  uint32_t hn_rng = 1;
  std::vector<HnFedRecord> hn_records;
  std::vector<std::string> hn_breaches;
  uint32_t hn_acks = 0;
  // Documents a jam holds in the track (counted in hn_in_track), and the
  // pocket set for each id not yet acknowledged (QV6SetDocPocket).
  int32_t hn_jammed = 0;
  std::map<uint8_t, int32_t> pocket_by_id;
  // The deck indices of the documents fed again, which lie at the front of
  // the feeder in this order: a document keeps its deck index.
  std::deque<size_t> hn_refeed_index;

  // Event thread.
  std::deque<Event> queue;
  std::thread thread;
  std::thread::id thread_id;
  bool stop = false;
  bool delivering = false;

  std::map<int32_t, Failure> failures;

  std::mutex log_mu;
  std::vector<CallRecord> log;
  bool log_enabled = true;  // under log_mu
};

// The one device; never destroyed.
Sim& S();

// The code of the last failing call on this thread (QV6GetLastError).
inline thread_local int32_t t_last_error = 0;

inline uint32_t Now() { return S().tick.load()(); }

inline bool IsHn(const Sim& s) { return s.model == 3600; }
inline bool OnEventThread(const Sim& s) { return std::this_thread::get_id() == s.thread_id; }

// device.cc: the model a new connection takes.
int32_t EffectiveModel(const Sim& s);
// device.cc: forgets every registered callback.
void ForgetCallbacks(Sim& s);
// device.cc: bits that follow from the state: online, scanning enabled,
// feeder, early scan.
void UpdateBits(Sim& s);

// feeder.cc: a PK15 kiosk or document pass shows and ends by the clock
// (with the lock held; queues a status event when the track changes).
void UpdatePass(Sim& s);
// feeder.cc: an open cover closes by itself in time (with the lock held).
void UpdateCover(Sim& s);
// connection.cc: the option word the device reports (bit 1: UV optics).
uint32_t OptionWord(const Sim& s);

// feeder.cc: the event queue and the feeder (all with the lock held).
void Queue(Sim& s, int32_t event, uint8_t doc_id = 0, uintptr_t value = 0);
void QueueStatus(Sim& s);
// The next document may start when scanning allows it.
void MaybeStartFeed(Sim& s, uint32_t delay);
void StopScanning(Sim& s);

// feeder.cc: the event thread.
void EventThread();
// Ends the event thread. With the lock held; releases it while joining.
void StopThread(Sim& s, std::unique_lock<std::mutex>& lock);
void JoinOldThread(Sim& s, std::unique_lock<std::mutex>& lock);
// Waits until no callback runs (not when called from the event thread, where
// the running callback is the caller).
void WaitNoDelivery(Sim& s, std::unique_lock<std::mutex>& lock);

// device.cc: the product text of the identification block and
// the diagnostics (the model's own unless SetProductText replaced it).
std::string ProductText(const Sim& s);

// config.cc: section "QV620DRIVER" of a configuration text (firmware load
// mode and files).
void ApplyDriverText(Sim& s, const char* text);
// config.cc: the device needs its firmware file at open and the file named
// for its model is not there.
bool FirmwareMissing(Sim& s);

// hn3600_feed.cc (all with the lock held): pipelined feeding is on; the
// next pick; the due step of the track (false when none is due); the record
// of a document taken from the feeder; the release and acknowledgement of
// a document, noting breaches of the contract.
inline bool HnPipelined(const Sim& s) { return IsHn(s) && s.hn_feed.pitch > 0; }
void HnSchedulePick(Sim& s, uint32_t delay);
bool HnRunDue(Sim& s);
void HnRecordFed(Sim& s, HnDoc& d, size_t deck_index);
void HnMarkDelivered(Sim& s, HnDoc& d, unsigned part);
void HnNoteRelease(Sim& s, uint8_t id);
void HnNoteAck(Sim& s, uint8_t id);
// After an acknowledgement: the part-ready bits follow the documents left.
void HnUpdatePartBits(Sim& s);
void HnClear(Sim& s);
// At an enable: the documents a stopped run did not take are fed again.
void HnRefeed(Sim& s);
// QV6SetDocPocket on the HN3600: the pocket of a document id, taken at its
// acknowledgement. A clear or an eject of a jam: the jammed documents leave
// the track.
void HnNotePocket(Sim& s, uint8_t id, int32_t pocket);
// The pipelined feeding a powered-off scanner starts with: $VEXA_SIM_HN_PITCH
// (ticks, 1 to 1000) turns it on for programs that cannot call SetHnFeed.
HnFeed HnFeedFromEnvironment();
void HnRunOut(Sim& s);

// One call of an entry point: checks staged failures and records the call.
class Call {
 public:
  // text is kept up to its terminator, or up to text_max bytes for a call
  // whose text comes with a length.
  Call(int32_t ordinal, const char* name, std::vector<int64_t> args = {}, const char* text = nullptr,
       size_t text_max = SIZE_MAX)
      : ordinal_(ordinal) {
    rec_.ordinal = ordinal;
    rec_.name = name;
    rec_.args = std::move(args);
    if (text) rec_.text.assign(text, strnlen(text, text_max));
    rec_.thread = std::this_thread::get_id();
    rec_.tick = Now();
  }
  ~Call() {
    Sim& s = S();
    std::lock_guard<std::mutex> g(s.log_mu);
    if (s.log_enabled) s.log.push_back(std::move(rec_));
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // A staged failure for this ordinal (with the device lock held).
  bool Staged(Sim& s, int32_t* code) {
    auto it = s.failures.find(ordinal_);
    if (it == s.failures.end() || it->second.times == 0) return false;
    if (it->second.skip > 0) {
      --it->second.skip;
      return false;
    }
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
  template <typename T>
  T* OkPtr(T* p) {
    rec_.result = static_cast<int64_t>(reinterpret_cast<intptr_t>(p));
    return p;
  }
  template <typename T = void>
  T* FailPtr(int32_t code) {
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
inline int32_t Check(Sim& s, Call& c, uintptr_t h, bool need_connected = true) {
  int32_t code;
  if (c.Staged(s, &code)) return code;
  if (!s.open || h != s.handle || h == 0) return QV6_ERR_BAD_HANDLE;
  if (need_connected && !s.connected) return QV6_ERR_NOT_CONNECTED;
  return 0;
}

// How much of the device a call needs: a connected device, or only an open
// handle (close, callback registration).
enum class Needs { kConnection, kHandle };

// A call on an open device, with the prologue every such entry point shares:
// the call is recorded (Call), the device lock is taken, and the common
// checks run (Check). refusal is 0 when the call may go on, else the library
// code to fail with. The members go before the base, so the lock is released
// before the call reaches the log.
class DeviceCall : public Call {
 public:
  DeviceCall(int32_t ordinal, const char* name, uintptr_t h, std::vector<int64_t> args = {},
             const char* text = nullptr, size_t text_max = SIZE_MAX)
      : DeviceCall(Needs::kConnection, ordinal, name, h, std::move(args), text, text_max) {}
  DeviceCall(Needs needs, int32_t ordinal, const char* name, uintptr_t h, std::vector<int64_t> args = {},
             const char* text = nullptr, size_t text_max = SIZE_MAX)
      : Call(ordinal, name, std::move(args), text, text_max),
        sim(S()),
        lock(sim.mu),
        refusal(Check(sim, *this, h, needs == Needs::kConnection)) {}

  Sim& sim;
  std::unique_lock<std::mutex> lock;
  const int32_t refusal;
};

inline std::vector<int64_t> A(std::initializer_list<int64_t> v) { return v; }
inline int64_t P(const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

// Takes the print image of the document about to be captured into s.cur
// (feeder.cc, with the print entry points).
void AttachPrint(Sim& s);

}  // namespace vexa::sim::qv6::internal
