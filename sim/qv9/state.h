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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/qv9/qv9dll.h"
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
void StopEvents(std::unique_lock<std::mutex>& lock);

}  // namespace vexa::sim::qv9
