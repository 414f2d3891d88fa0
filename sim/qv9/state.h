// The simulated QV910's shared state, for the files of this folder only.
//
// One mutex guards everything; it is never held while a handler runs. The
// event thread delivers queued events one at a time and notices the status
// changes (the device becoming ready after its delay, say) by polling the
// clock between events.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/qv9/qv9dll.h"
#include "sim/docgen/document.h"
#include "sim/qv9/qv9sim.h"

#define QV9SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace vexa::sim::qv9 {

// Library codes the simulator answers with.
inline constexpr int32_t kCodeBusy = -101;      // a document is in transport
inline constexpr int32_t kCodeBadValue = -102;  // a missing address, a wrong size, an unknown number
inline constexpr int32_t kCodeNoFile = -103;    // a firmware file that does not open
inline constexpr int32_t kCodeNotOpen = -105;   // the device is not open
inline constexpr int32_t kCodeRefused = -1;     // a named fault, or a call out of order

struct Handler {
  QV9EventFunc fn = nullptr;
  uintptr_t context = 0;
};

struct QueuedEvent {
  int32_t event = 0;
  int32_t doc_id = 0;
  int32_t button = 0;  // event 9: the button pressed
};

// One fed document: its parts as the library hands them out, private to the
// back end until acknowledged.
struct SimDoc {
  int32_t id = 0;
  docgen::DocumentSpec docSpec;
  std::vector<uint8_t> front, rear, uv;  // packed DIBs
  std::vector<uint16_t> samples[2];      // the two magnetic channels
  vexa::QV9MicrSamples micr[2] = {};
  std::string line[2];                   // the on-board code lines
  bool image_acked[3] = {false, false, false};
  bool micr_acked = false;
};

// What a timed step of a document does.
enum class Step { kCodeLine, kFront, kRear, kComplete, kCompleteSilently, kJam, kEndCleaning, kEndEject };

struct TimedStep {
  uint32_t due = 0;
  Step step = Step::kCodeLine;
  int32_t doc_id = 0;
};

struct Failure {
  int32_t code = 0;
  int32_t times = 0;  // -1: every call
};

// Everything a Reset puts back.
struct Model {
  // Device.
  bool open = false;
  bool connected = true;
  uint32_t open_tick = 0;
  uint32_t ready_delay = 300;
  bool never_ready = false;
  bool firmware_fault = false;
  uint32_t upgrade_busy = 500;
  bool upgrading = false;
  uint32_t upgrade_tick = 0;
  bool power_on_at_open = true;
  bool power_on = false;
  bool doc_in_transport = false;
  bool feeder = false;
  bool card = false;
  bool reconnect_at_ready = false;
  bool reconnect_done = false;
  bool uv = true;
  bool print_head = true;
  bool scan_enabled = false;
  uint32_t gerr = 0;
  int32_t part_id[3] = {0, 0, 0};
  uint32_t part_bits[3] = {0, 0, 0};
  uint32_t extra_sens = 0, extra_device = 0, extra_ctl = 0;
  bool raw = false;
  uint32_t raw_flag = 0;
  uint8_t raw_record[kQV9DeviceRecordSize] = {};
  uint32_t status_mask = 0;
  uint32_t operator_word = 0;  // QV9 number 9
  uint32_t number8 = 0;

  // Configuration: values set since the last download, and the values applied.
  std::map<int32_t, int64_t> pending;
  std::map<int32_t, int64_t> applied;
  int32_t downloads = 0;
  std::string firmware_file;

  // Faults.
  std::map<std::string, Failure> failures;
  std::map<int32_t, int32_t> registration_failures;

  // Events.
  Handler handlers[16];
  std::deque<QueuedEvent> queue;
  uint64_t last_signature = 0;
  bool signature_valid = false;
  bool reconnect_pending = false;
  uint32_t reconnect_tick = 0;

  // The document engine. The deck is taken from $VEXA_SIM_DECK or the
  // built-in deck at the first open of a library no test has reset; after
  // a Reset the feeder is empty until SetDeck, LoadDeck or UseDefaultDeck.
  bool deck_from_environment = true;
  std::vector<docgen::DocumentSpec> deck;
  size_t next_doc = 0;
  bool feeding = false;          // enabled and not stopped by a fault
  int32_t feed_left = 0;         // documents this enable still feeds
  uint32_t next_feed_tick = 0;
  bool feeder_paused = false;    // emptyafter: the feeder looks empty until the next disable
  int32_t next_id = 1;           // ids 1 to 255
  int32_t doc_id_done = 0;
  int32_t last_in_track = 0;
  int32_t in_track = 0;          // fed documents before their completion
  int32_t jammed_id = 0;         // a jammed document in the track, 0 when none
  std::vector<TimedStep> steps;
  std::map<int32_t, std::shared_ptr<SimDoc>> docs;
  std::map<std::string, std::shared_ptr<const SimDoc>> render_cache;
  int32_t fed_total = 0;
  // Controls.
  bool withhold_completion = false;
  int32_t front_width = 0;       // 0: as rendered
  uint32_t feed_gap = 20;        // ticks between one document's completion and the next feed
  bool clean_done = true;        // a cleaning ends with counter 10 equal to counter 5
  uint32_t clean_ticks = 2000;  // a cleaning cycle lasts two seconds of device time
  bool cleaning = false;
  uint32_t eject_ticks = 0;
  bool ejecting = false;
  uint32_t docs_scanned = 1234;  // QV9 number 5
  uint32_t docs_at_service = 1234;  // QV9 number 10

  // Logs.
  std::vector<CallRecord> calls;
  std::vector<EventRecord> events;
};

struct SimState : Model {
  std::mutex mu;
  std::condition_variable cv;  // the event thread's wake-up, and the end of a delivery

  // The clock (kept across a Reset).
  TickFn tick = nullptr;
  SleepFn sleep = nullptr;

  // The event thread, started by the open and joined by the close.
  std::thread thread;
  std::thread::id thread_id;
  bool thread_stop = false;
  int32_t delivering = 0;  // the event being delivered, 0 when none

  SimState() = default;
  SimState(const SimState&) = delete;
  SimState& operator=(const SimState&) = delete;
  // The library is unloaded with the device still open: the event thread ends first.
  ~SimState() {
    {
      std::lock_guard<std::mutex> lock(mu);
      thread_stop = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
  }
};

SimState& State();

uint32_t Now(SimState& s);

// The flag word and the record as the device reports them now (s.mu held).
uint32_t FlagWord(SimState& s);
void FillRecord(SimState& s, uint8_t* record);

// Consumes one staged failure of the entry point (s.mu held): true and the
// code when the call must fail.
bool TakeFailure(SimState& s, const char* name, int32_t* code);

// Appends a call to the log (s.mu held) and returns result.
int64_t Log(SimState& s, const char* name, std::vector<int64_t> args, int64_t result, std::string text = {});

// Queues an event for delivery (s.mu held).
void Queue(SimState& s, int32_t event, int32_t doc_id, int32_t button = 0);

// Starts the event thread (s.mu held); joins it (s.mu not held).
void StartEvents(SimState& s);

// The document engine (documents.cc), all with s.mu held. FeedStep may
// release and retake the lock while it renders a document.
void ScheduleStep(SimState& s, uint32_t due, Step step, int32_t id);
void LoadDeckFromEnvironment(SimState& s);
bool FeederHasDocuments(const SimState& s);
void StartFeeding(SimState& s, int32_t count);
void StopFeeding(SimState& s);
void FeedStep(SimState& s, std::unique_lock<std::mutex>& lock);
void RunDueSteps(SimState& s);
// A document's completion as its event 10 is delivered: docIdDone, the
// track and the counter of documents scanned.
void CompleteDocument(SimState& s, int32_t doc_id);
void ClearJam(SimState& s);
SimDoc* FindDoc(SimState& s, int32_t doc_id);
void AckImage(SimState& s, int32_t doc_id, int32_t side);
void StopEvents(std::unique_lock<std::mutex>& lock);

}  // namespace vexa::sim::qv9
