// The 34 entry points of the simulated QV910 library, with C linkage.
//
// Each call takes the state lock, answers a staged failure of its name
// first (FailCall), does its work and appends itself to the call log. Two
// builds of this file leave one entry point out (QV9SIM_WITHOUT_OPEN,
// QV9SIM_WITHOUT_FIRMWARE_CHECK), so that the binding can be shown a library
// that lacks it.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <type_traits>

#include "sim/qv9/state.h"

using vexa::sim::qv9::kCodeBadValue;
using vexa::sim::qv9::kCodeBusy;
using vexa::sim::qv9::kCodeNoFile;
using vexa::sim::qv9::kCodeNotOpen;
using vexa::sim::qv9::kCodeRefused;
using vexa::sim::qv9::SimState;
using vexa::sim::qv9::State;

namespace {

using Lock = std::unique_lock<std::mutex>;

// Pointers go into the call log as plain numbers, so a null pointer is logged as 0 on the
// platforms this runs on.
int64_t Addr(const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); }

// Tests a path by really opening it, so permissions count as well as existence. Null and empty
// paths are turned down first, which lets the two firmware calls pass their argument in unchecked.
bool Readable(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  // O_CLOEXEC keeps the short-lived descriptor out of a child process that another thread may
  // start before the close.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A call that only answers: a staged failure, else result (or kCodeNotOpen
// when the device must be open and is not).
int32_t Simple(const char* name, std::vector<int64_t> args, bool needs_open, int32_t result = 0) {
  // The lock is held from here through the Log call, so the answer and its log entry belong to the
  // same moment of the state.
  SimState& s = State();
  Lock lock(s.mu);
  int32_t code = 0;
  // A staged failure wins over the open check: a call staged to fail with -5 answers -5 on a
  // closed device too, not kCodeNotOpen.
  if (vexa::sim::qv9::TakeFailure(s, name, &code)) result = code;
  else if (needs_open && !s.open) result = kCodeNotOpen;
  return static_cast<int32_t>(vexa::sim::qv9::Log(s, name, std::move(args), result));
}

// A call that needs the device open: a staged failure, else kCodeNotOpen
// when it is not open, else what work(s) answers (0 when done).
template <typename Work>
int32_t WhenOpen(const char* name, std::vector<int64_t> args, Work work, std::string text = {}) {
  // work runs with s.mu held and the mutex is not recursive, so a work function must not call
  // another entry point or lock the state again. It runs before this function returns, which is
  // why the callers' lambdas may capture their parameters by reference.
  SimState& s = State();
  Lock lock(s.mu);
  int32_t code = 0;
  int32_t result = 0;
  if (vexa::sim::qv9::TakeFailure(s, name, &code)) result = code;
  else if (!s.open) result = kCodeNotOpen;
  else result = work(s);
  // Failed and refused calls are logged as well, with the code they answered, so the log shows
  // attempts and not just successes.
  return static_cast<int32_t>(vexa::sim::qv9::Log(s, name, std::move(args), result, std::move(text)));
}

// The QV9 numbers the configuration download applies.
bool ConfigNumber(int32_t n) { return (n >= 13 && n <= 18) || (n >= 100 && n <= 114); }

}  // namespace

#ifndef QV9SIM_WITHOUT_OPEN
// Starts a session: per-session flags are put back, the deck is loaded and the events are started,
// all under one hold of the lock. A second open without a close answers kCodeRefused and leaves
// the running session as it is.
QV9SIM_EXPORT int32_t QV9Open() {
  SimState& s = State();
  Lock lock(s.mu);
  int32_t code = 0;
  if (vexa::sim::qv9::TakeFailure(s, "QV9Open", &code)) return static_cast<int32_t>(vexa::sim::qv9::Log(s, "QV9Open", {}, code));
  if (s.open) return static_cast<int32_t>(vexa::sim::qv9::Log(s, "QV9Open", {}, kCodeRefused));
  s.open = true;
  // The tick of the open is taken anew for each session, so times measured from it do not carry
  // over from an earlier one.
  s.open_tick = vexa::sim::qv9::Now(s);
  // power_on_at_open is the lasting setting and power_on the session's copy. QV9ClearPowerOnFlag
  // clears just the copy, so the next open raises the flag again if the setting is on.
  s.power_on = s.power_on_at_open;
  s.upgrading = false;
  s.reconnect_done = false;
  s.reconnect_pending = false;
  s.scan_enabled = false;
  vexa::sim::qv9::LoadDeckFromEnvironment(s);
  // Comes after the flags and the deck, so that whatever it sets going finds the new session's
  // state and nothing left from the last one.
  vexa::sim::qv9::StartEvents(s);
  return static_cast<int32_t>(vexa::sim::qv9::Log(s, "QV9Open", {}, 0));
}
#endif

QV9SIM_EXPORT int32_t QV9Close() {
  SimState& s = State();
  Lock lock(s.mu);
  int32_t code = 0;
  // A staged failure returns before anything changes: the device stays open and its events keep
  // running.
  if (vexa::sim::qv9::TakeFailure(s, "QV9Close", &code)) return static_cast<int32_t>(vexa::sim::qv9::Log(s, "QV9Close", {}, code));
  // Read before s.open is cleared below; taken afterwards it would be kCodeNotOpen for each close.
  const int32_t result = s.open ? 0 : kCodeNotOpen;
  s.open = false;
  s.scan_enabled = false;
  // Logged before the events are stopped, because StopEvents receives the lock object itself and
  // can release it. The answer is in a local by then, so nothing after that call reads the shared
  // state.
  vexa::sim::qv9::Log(s, "QV9Close", {}, result);
  vexa::sim::qv9::StopEvents(lock);
  return result;
}

QV9SIM_EXPORT int32_t QV9MonitorActivityWithCallback(uintptr_t a) {
  return Simple("QV9MonitorActivityWithCallback", {static_cast<int64_t>(a)}, false);
}

// Mode 2 runs a cleaning cycle: ctl bit 11 for a while, then the counter of
// the last cleaning service is set (to counter 5 when the cycle is done).
QV9SIM_EXPORT int32_t QV9SetRunMode(uint8_t mode) {
  // Other modes, and mode 2 during a cleaning cycle or while scanning is enabled, change nothing
  // and still answer 0. A caller cannot tell from the result whether a cycle began.
  return WhenOpen("QV9SetRunMode", {mode}, [&](SimState& s) {
    if (mode == 2 && !s.cleaning && !s.scan_enabled) {
      s.cleaning = true;
      // The end of the cycle is a scheduled step, so the call returns at once. With the clock at
      // 1000 and clean_ticks at 200, the step is due at tick 1200.
      vexa::sim::qv9::ScheduleStep(s, vexa::sim::qv9::Now(s) + s.clean_ticks, vexa::sim::qv9::Step::kEndCleaning, 0);
      // Wakes a waiter on the condition variable so that it can take the new step into account.
      s.cv.notify_all();
    }
    return 0;
  });
}

// Works on a closed device too, unlike the calls built on WhenOpen. The size must match the record
// size exactly, and on any failure neither output is written.
QV9SIM_EXPORT int32_t QV9GetStat(uint32_t* flag, void* record, int32_t size) {
  SimState& s = State();
  Lock lock(s.mu);
  int32_t code = 0;
  int32_t result = 0;
  if (vexa::sim::qv9::TakeFailure(s, "QV9GetStat", &code)) {
    result = code;
  } else if (flag == nullptr || record == nullptr || size != vexa::kQV9DeviceRecordSize) {
    result = kCodeBadValue;
  } else if (s.raw) {
    *flag = s.raw_flag;
    // The raw override replaces the flag word and the record together, so the two always come from
    // the same source.
    std::memcpy(record, s.raw_record, vexa::kQV9DeviceRecordSize);
  } else {
    *flag = vexa::sim::qv9::FlagWord(s);
    vexa::sim::qv9::FillRecord(s, static_cast<uint8_t*>(record));
  }
  return static_cast<int32_t>(vexa::sim::qv9::Log(s, "QV9GetStat", {Addr(flag), Addr(record), size}, result));
}

QV9SIM_EXPORT int32_t QV9GetPar_ptr(int32_t number, char* buffer, int32_t size) {
  // The text is chosen before the lock is taken, as it depends on the number alone. An unknown
  // number leaves it null and is refused inside the work function, so it is still logged and a
  // closed device is reported first.
  const char* text = nullptr;
  switch (number) {
    case vexa::kQV9ModelName: text = "QV910"; break;
    case vexa::kQV9LibraryRelease: text = "QV9DLL version: 2016.01.27.0"; break;
    case vexa::kQV9FirmwareRelease: text = "FW version: 2016.02.05.0"; break;
    case vexa::kQV9SerialNumber: text = "QV910-0001234"; break;
    default: break;
  }
  return WhenOpen("QV9GetPar_ptr", {number, Addr(buffer), size}, [&](SimState&) {
    if (buffer == nullptr || size <= 0 || text == nullptr) return kCodeBadValue;
    // Cuts the text to fit and keeps one byte for the terminator. "QV910" with size 4 copies 3
    // characters and gives "QV9"; size 1 gives an empty string. The size <= 0 test above must stay
    // first, since size - 1 would otherwise turn into a huge unsigned length.
    const size_t n = std::min(std::strlen(text), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return 0;
  });
}

QV9SIM_EXPORT int32_t QV9SetPar_ptr(int32_t number, const char* value, int32_t size) {
  return Simple("QV9SetPar_ptr", {number, Addr(value), size}, true);
}

QV9SIM_EXPORT int32_t QV9GetPar_int32(int32_t number, int32_t* value) {
  return Simple("QV9GetPar_int32", {number, Addr(value)}, false);
}

QV9SIM_EXPORT int32_t QV9SetPar_int32(int32_t number, int32_t value) {
  return Simple("QV9SetPar_int32", {number, value}, true);
}

QV9SIM_EXPORT int32_t QV9GetPar_uint32(int32_t number, uint32_t* value) {
  return WhenOpen("QV9GetPar_uint32", {number, Addr(value)}, [&](SimState& s) {
    // -1 marks an unknown number. The variable is 64 bits wide so that each 32-bit value,
    // 0xFFFFFFFF in the operator word included, stays distinct from that mark.
    int64_t v = -1;
    switch (number) {
      case 5: v = s.docs_scanned; break;  // documents scanned
      case 6: v = 567; break;     // run time in minutes
      case 7: v = 89; break;      // run counter
      case 8: v = s.number8; break;
      case 9: v = s.operator_word; break;
      case 10: v = s.docs_at_service; break;  // documents at the last cleaning service
      case 11: v = 60; break;     // minutes since the last cleaning service
      case 12: v = 3; break;      // runs since the last cleaning service
      case 10000: case 10001: v = 0x7; break;  // 200, 300, 600 dpi
      case 10002: case 10003: v = 0x3; break;  // 200, 300 dpi
      case 10004: v = s.uv ? 0x1 : 0; break;   // front image modes
      case 10005: v = 0; break;
      case 10006: v = 90; break;  // documents per minute
      case 10007: v = 1; break;   // printer lines
      case 10008: v = 0; break;
      default: break;
    }
    // Checked after the switch, so an unknown number and a null pointer give the same code and
    // *value is left alone.
    if (value == nullptr || v < 0) return kCodeBadValue;
    *value = static_cast<uint32_t>(v);
    return 0;
  });
}

QV9SIM_EXPORT int32_t QV9SetPar_uint32(int32_t number, uint32_t value) {
  return WhenOpen("QV9SetPar_uint32", {number, value}, [&](SimState& s) {
    // Configuration numbers are only staged here and take effect at QV9DownloadNewConfig, while 8
    // and 9 change at once. So 13 waits in pending, 9 can be read back directly, and 19 is
    // refused.
    if (ConfigNumber(number)) s.pending[number] = value;
    else if (number == 8) s.number8 = value;
    else if (number == 9) s.operator_word = value;
    else return kCodeBadValue;
    return 0;
  });
}

QV9SIM_EXPORT int32_t QV9DownloadNewConfig() {
  return WhenOpen("QV9DownloadNewConfig", {}, [](SimState& s) {
    // A refused download keeps the pending values, so the caller can repeat it without sending
    // them again.
    if (s.doc_in_transport) return kCodeBusy;
    // Merges into what was applied before: with 13 applied earlier and just 14 pending, both are
    // in applied afterwards. A value set twice before the download arrives once, with its last
    // setting.
    for (const auto& [number, value] : s.pending) s.applied[number] = value;
    s.pending.clear();
    // Counts each download that went through, even one with nothing pending.
    ++s.downloads;
    return 0;
  });
}

// Answers the id of the run's first document.
QV9SIM_EXPORT int32_t QV9EnableScan(int32_t transport, int32_t count) {
  return WhenOpen("QV9EnableScan", {transport, count}, [&](SimState& s) {
    // count 1: one document; any other count feeds until the feeder is
    // empty, a fault stops it or scanning is disabled.
    s.scan_enabled = true;
    // Read before feeding starts, since feeding may hand this id out and move next_id on.
    const int32_t first = s.next_id;
    // 1 << 30 stands for "no limit" while still fitting an int. Zero and negative counts take this
    // branch as well.
    vexa::sim::qv9::StartFeeding(s, count == 1 ? 1 : 1 << 30);
    s.cv.notify_all();
    return first;
  });
}

QV9SIM_EXPORT int32_t QV9DisableScan() {
  return WhenOpen("QV9DisableScan", {}, [](SimState& s) {
    // Documents already in the track still finish.
    s.scan_enabled = false;
    vexa::sim::qv9::StopFeeding(s);
    return 0;
  });
}

QV9SIM_EXPORT int32_t QV9BlinkAcq(int32_t a, int32_t b, int32_t c) { return Simple("QV9BlinkAcq", {a, b, c}, false); }

QV9SIM_EXPORT int32_t QV9SetBmpToPrint(uint8_t doc_id, const uint8_t* bits, int32_t width, int32_t height,
                                       int32_t offset_x, int32_t offset_y, uint32_t flags) {
  return Simple("QV9SetBmpToPrint", {doc_id, Addr(bits), width, height, offset_x, offset_y, flags}, true);
}

QV9SIM_EXPORT void* QV9GetImagePtr(int32_t doc_id, int32_t side) {
  SimState& s = State();
  Lock lock(s.mu);
  void* p = nullptr;
  if (vexa::sim::qv9::SimDoc* d = vexa::sim::qv9::FindDoc(s, doc_id)) {
    // A side other than 0, 1 or 2 becomes a null pointer here, and the next line tests that first,
    // which also keeps image_acked from being indexed out of range.
    std::vector<uint8_t>* side_bytes = side == 0 ? &d->front : side == 1 ? &d->rear : side == 2 ? &d->uv : nullptr;
    // The empty test is needed because data() of an empty vector need not be null. An acknowledged
    // side is no longer given out.
    if (side_bytes && !side_bytes->empty() && !d->image_acked[side]) p = side_bytes->data();
  }
  vexa::sim::qv9::Log(s, "QV9GetImagePtr", {doc_id, side}, Addr(p));
  // The pointer leads into the document's own bytes and outlives the lock, so the caller may use
  // it just until those bytes are released.
  return p;
}

QV9SIM_EXPORT int32_t QV9ImageAck(int32_t doc_id, int32_t side) {
  return WhenOpen("QV9ImageAck", {doc_id, side}, [&](SimState& s) {
    vexa::sim::qv9::AckImage(s, doc_id, side);
    return 0;
  });
}

QV9SIM_EXPORT const char* QV9GetMicrCodelinePtr(int32_t doc_id, int32_t channel) {
  SimState& s = State();
  Lock lock(s.mu);
  const char* p = nullptr;
  // A document without a codeline gives a pointer to an empty string, because c_str() is not null.
  // Null means an unknown document, a channel other than 0 or 1, or MICR data already
  // acknowledged.
  if (vexa::sim::qv9::SimDoc* d = vexa::sim::qv9::FindDoc(s, doc_id))
    if ((channel == 0 || channel == 1) && !d->micr_acked) p = d->line[channel].c_str();
  vexa::sim::qv9::Log(s, "QV9GetMicrCodelinePtr", {doc_id, channel}, Addr(p));
  return p;
}

QV9SIM_EXPORT vexa::QV9MicrSamples* QV9GetMicrPtr(int32_t doc_id, int32_t channel) {
  SimState& s = State();
  Lock lock(s.mu);
  vexa::QV9MicrSamples* p = nullptr;
  // In contrast to the codeline, a channel without samples answers null, so the caller gets no
  // structure with nothing behind it.
  if (vexa::sim::qv9::SimDoc* d = vexa::sim::qv9::FindDoc(s, doc_id))
    if ((channel == 0 || channel == 1) && !d->micr_acked && !d->samples[channel].empty()) p = &d->micr[channel];
  vexa::sim::qv9::Log(s, "QV9GetMicrPtr", {doc_id, channel}, Addr(p));
  return p;
}

QV9SIM_EXPORT int32_t QV9MicrAck(int32_t doc_id) {
  return WhenOpen("QV9MicrAck", {doc_id}, [&](SimState& s) {
    // One acknowledgement covers both channels, codeline and samples alike. An unknown id is
    // ignored and still answers 0.
    if (vexa::sim::qv9::SimDoc* d = vexa::sim::qv9::FindDoc(s, doc_id)) d->micr_acked = true;
    return 0;
  });
}

QV9SIM_EXPORT int32_t QV9SetStatusMaskForCallback(uint32_t mask) {
  return WhenOpen("QV9SetStatusMaskForCallback", {mask}, [&](SimState& s) {
    s.status_mask = mask;
    return 0;
  });
}

QV9SIM_EXPORT int32_t QV9SetSyncEventCallbackFunction(int32_t a, uintptr_t b) {
  return Simple("QV9SetSyncEventCallbackFunction", {a, static_cast<int64_t>(b)}, false);
}

// Sets, replaces or, with a null handler, removes the handler of one event. Works on a closed
// device, so handlers can be in place before the open.
QV9SIM_EXPORT int32_t QV9SetASyncEventCallbackFunction(int32_t event, vexa::QV9EventFunc handler,
                                                       uintptr_t context) {
  SimState& s = State();
  Lock lock(s.mu);
  // The handler is logged as 1 or 0, which tells setting from removing without an address that
  // differs from run to run.
  const std::vector<int64_t> args = {event, handler != nullptr ? 1 : 0, static_cast<int64_t>(context)};
  int32_t code = 0;
  if (vexa::sim::qv9::TakeFailure(s, "QV9SetASyncEventCallbackFunction", &code))
    return static_cast<int32_t>(vexa::sim::qv9::Log(s, "QV9SetASyncEventCallbackFunction", args, code));
  if (event < 1 || event > 10) return static_cast<int32_t>(vexa::sim::qv9::Log(s, "QV9SetASyncEventCallbackFunction", args, kCodeBadValue));
  if (handler != nullptr) {
    // Looked up for a registration only, so a removal still goes through for an event staged to
    // fail. On failure the earlier handler stays in place.
    auto it = s.registration_failures.find(event);
    if (it != s.registration_failures.end())
      return static_cast<int32_t>(vexa::sim::qv9::Log(s, "QV9SetASyncEventCallbackFunction", args, it->second));
  }
  // Handler and context are replaced together under the lock, so a reader holding it cannot pair a
  // new handler with an old context.
  s.handlers[event] = {handler, context};
  // Must come before the wait below, which gives up the lock: other calls could otherwise be
  // logged ahead of this one.
  vexa::sim::qv9::Log(s, "QV9SetASyncEventCallbackFunction", args, 0);
  // The wait releases the lock so that the running handler can finish. On the event thread it
  // would wait for the very handler that is making this call and never end, hence the thread test.
  if (handler == nullptr) {
    // After a removal returns the removed handler is not running, unless the
    // removal comes from inside a handler.
    if (std::this_thread::get_id() != s.thread_id)
      s.cv.wait(lock, [&] { return s.delivering != event; });
  } else if (event == vexa::EV_DEVICECONNECTED && s.open && s.connected) {
    // A handler set after the device connected would have missed that event, so it is queued again
    // for it.
    vexa::sim::qv9::Queue(s, vexa::EV_DEVICECONNECTED, 0);
  }
  return 0;
}

QV9SIM_EXPORT int32_t QV9UpdateFirmw(int32_t a, int32_t b) { return Simple("QV9UpdateFirmw", {a, b}, true); }

QV9SIM_EXPORT int32_t QV9UpdateFirmwFromFile(const char* file) {
  return WhenOpen(
      "QV9UpdateFirmwFromFile", {Addr(file)},
      [&](SimState& s) {
        if (!Readable(file)) return kCodeNoFile;
        // Clears the fault without a restart: unlike QV9CheckAutoFirmwareUpgrade, it neither marks
        // the device as upgrading nor records the path.
        s.firmware_fault = false;
        return 0;
      },
      file ? file : "");
}

QV9SIM_EXPORT int32_t QV9EjectDocument(int32_t code_in, int32_t value) {
  return WhenOpen("QV9EjectDocument", {code_in, value}, [](SimState& s) {
    // The document counts as out of the transport at once, even when the eject itself is still
    // shown as running. With eject_ticks at 0 no step is scheduled and ejecting is not set.
    s.doc_in_transport = false;
    if (s.eject_ticks > 0) {
      s.ejecting = true;
      vexa::sim::qv9::ScheduleStep(s, vexa::sim::qv9::Now(s) + s.eject_ticks, vexa::sim::qv9::Step::kEndEject, 0);
      s.cv.notify_all();
    }
    return 0;
  });
}

QV9SIM_EXPORT int32_t QV9ClearErrors(uint8_t doc_id, int32_t mode) {
  return WhenOpen("QV9ClearErrors", {doc_id, mode}, [&](SimState& s) {
    // The general error bits and the jam are cleared whatever document is named; doc_id and mode
    // decide about the part errors alone.
    s.gerr = 0;
    vexa::sim::qv9::ClearJam(s);  // the jammed document is taken out of the track
    for (int i = 0; i < 3; ++i) {
      // Only the low byte is compared because the caller's id has 8 bits: a part error for
      // document 261 (0x105) is cleared by doc_id 5. Bit 0 of mode clears all three parts
      // regardless of id, so mode 2 still goes by the id.
      if ((s.part_id[i] & 0xFF) == doc_id || (mode & 1)) {
        s.part_bits[i] = 0;
        s.part_id[i] = 0;
      }
    }
    return 0;
  });
}

QV9SIM_EXPORT int32_t QV9ClearPowerOnFlag() {
  return WhenOpen("QV9ClearPowerOnFlag", {}, [](SimState& s) {
    s.power_on = false;
    return 0;
  });
}

QV9SIM_EXPORT int32_t QV9Diagnostic(int32_t a) { return Simple("QV9Diagnostic", {a}, false); }
QV9SIM_EXPORT int32_t QV9SetMechConfig(int32_t a, int32_t b) { return Simple("QV9SetMechConfig", {a, b}, false); }
QV9SIM_EXPORT int32_t QV9GetMechConfig(int32_t a, int32_t b) { return Simple("QV9GetMechConfig", {a, b}, false); }
QV9SIM_EXPORT int32_t QV9SetDestinationPocket(int32_t a, int32_t b) {
  return Simple("QV9SetDestinationPocket", {a, b}, false);
}

#ifndef QV9SIM_WITHOUT_FIRMWARE_CHECK
QV9SIM_EXPORT int32_t QV9CheckAutoFirmwareUpgrade(const char* path, int32_t reserved, int32_t mode) {
  return WhenOpen(
      "QV9CheckAutoFirmwareUpgrade", {Addr(path), reserved, mode},
      [&](SimState& s) {
        // An unreadable path leaves the fault and the upgrade state as they were. Passing this
        // test also proves the path is not null, which the assignment to firmware_file relies on.
        if (!Readable(path)) return kCodeNoFile;
        // The package is taken: the device restarts (not ready for a while)
        // and its firmware fault is gone.
        s.firmware_file = path;
        s.firmware_fault = false;
        s.upgrading = true;
        // Marks the start of the restart period. QV9Open clears upgrading, so a close and a new
        // open end that period early.
        s.upgrade_tick = vexa::sim::qv9::Now(s);
        return 0;
      },
      path ? path : "");
}
#endif

// The entry points keep the types the back end binds them with.
#ifndef QV9SIM_WITHOUT_OPEN
static_assert(std::is_same_v<decltype(&QV9Open), vexa::QV9OpenFn>);
#endif
#ifndef QV9SIM_WITHOUT_FIRMWARE_CHECK
static_assert(std::is_same_v<decltype(&QV9CheckAutoFirmwareUpgrade), vexa::QV9CheckAutoFirmwareUpgradeFn>);
#endif
// These checks compare whole function types at compile time. A symbol looked up by name carries no
// type, so a changed parameter would otherwise show up as a bad call at run time. A new or altered
// entry point needs its line here.
static_assert(std::is_same_v<decltype(&QV9Close), vexa::QV9CloseFn>);
static_assert(std::is_same_v<decltype(&QV9MonitorActivityWithCallback), vexa::QV9MonitorActivityWithCallbackFn>);
static_assert(std::is_same_v<decltype(&QV9SetRunMode), vexa::QV9SetRunModeFn>);
static_assert(std::is_same_v<decltype(&QV9GetStat), vexa::QV9GetStatFn>);
static_assert(std::is_same_v<decltype(&QV9GetPar_ptr), vexa::QV9GetPar_ptrFn>);
static_assert(std::is_same_v<decltype(&QV9SetPar_ptr), vexa::QV9SetPar_ptrFn>);
static_assert(std::is_same_v<decltype(&QV9GetPar_int32), vexa::QV9GetPar_int32Fn>);
static_assert(std::is_same_v<decltype(&QV9SetPar_int32), vexa::QV9SetPar_int32Fn>);
static_assert(std::is_same_v<decltype(&QV9GetPar_uint32), vexa::QV9GetPar_uint32Fn>);
static_assert(std::is_same_v<decltype(&QV9SetPar_uint32), vexa::QV9SetPar_uint32Fn>);
static_assert(std::is_same_v<decltype(&QV9DownloadNewConfig), vexa::QV9DownloadNewConfigFn>);
static_assert(std::is_same_v<decltype(&QV9EnableScan), vexa::QV9EnableScanFn>);
static_assert(std::is_same_v<decltype(&QV9DisableScan), vexa::QV9DisableScanFn>);
static_assert(std::is_same_v<decltype(&QV9BlinkAcq), vexa::QV9BlinkAcqFn>);
static_assert(std::is_same_v<decltype(&QV9SetBmpToPrint), vexa::QV9SetBmpToPrintFn>);
static_assert(std::is_same_v<decltype(&QV9GetImagePtr), vexa::QV9GetImagePtrFn>);
static_assert(std::is_same_v<decltype(&QV9ImageAck), vexa::QV9ImageAckFn>);
static_assert(std::is_same_v<decltype(&QV9GetMicrCodelinePtr), vexa::QV9GetMicrCodelinePtrFn>);
static_assert(std::is_same_v<decltype(&QV9GetMicrPtr), vexa::QV9GetMicrPtrFn>);
static_assert(std::is_same_v<decltype(&QV9MicrAck), vexa::QV9MicrAckFn>);
static_assert(std::is_same_v<decltype(&QV9SetStatusMaskForCallback), vexa::QV9SetStatusMaskForCallbackFn>);
static_assert(std::is_same_v<decltype(&QV9SetSyncEventCallbackFunction), vexa::QV9SetSyncEventCallbackFunctionFn>);
static_assert(std::is_same_v<decltype(&QV9SetASyncEventCallbackFunction), vexa::QV9SetASyncEventCallbackFunctionFn>);
static_assert(std::is_same_v<decltype(&QV9UpdateFirmw), vexa::QV9UpdateFirmwFn>);
static_assert(std::is_same_v<decltype(&QV9UpdateFirmwFromFile), vexa::QV9UpdateFirmwFromFileFn>);
static_assert(std::is_same_v<decltype(&QV9EjectDocument), vexa::QV9EjectDocumentFn>);
static_assert(std::is_same_v<decltype(&QV9ClearErrors), vexa::QV9ClearErrorsFn>);
static_assert(std::is_same_v<decltype(&QV9ClearPowerOnFlag), vexa::QV9ClearPowerOnFlagFn>);
static_assert(std::is_same_v<decltype(&QV9Diagnostic), vexa::QV9DiagnosticFn>);
static_assert(std::is_same_v<decltype(&QV9SetMechConfig), vexa::QV9SetMechConfigFn>);
static_assert(std::is_same_v<decltype(&QV9GetMechConfig), vexa::QV9GetMechConfigFn>);
static_assert(std::is_same_v<decltype(&QV9SetDestinationPocket), vexa::QV9SetDestinationPocketFn>);
