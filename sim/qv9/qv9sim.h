// Control interface of the simulated second-generation device library.
//
// For tests only; the back end never calls it. The simulated library
// (libqv9dll.so) presents the 34 entry points of device/qv9/qv9dll.h with C
// linkage and behaves like one QV910: the flag word and the 44-byte status
// record, its text and number parameters, the configuration values it is
// sent, the firmware hand-over and its asynchronous events on a thread of
// its own. sim/qv9/README.md describes the model.
//
// The back end loads the library with dlopen and never links it; so do the
// tests. The functions below open the same file (the full build in the
// build tree, VEXA_QV9SIM_DIR) once, keep it open for the rest of the
// process, and call the library's control table. As long as a test holds the
// library this way, the back end's dlclose leaves it loaded and its state
// and call log survive an unload.
//
// Every simulated fault is named here, off by default, and deterministic.
//
// Time: every delay of the simulator is measured with the clock installed by
// UseClock (FollowPlatformClock installs the system's platform clock, so its
// speed factor also speeds the simulator up).
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace vexa::sim::qv9 {

// One call of an entry point.
struct CallRecord {
  std::string name;           // "QV9SetPar_uint32"
  std::vector<int64_t> args;  // numeric arguments (addresses as numbers)
  std::string text;           // a text argument (a firmware path)
  std::thread::id thread;
  uint32_t tick = 0;
  int64_t result = 0;
};

// One event the library delivered to a handler.
struct EventRecord {
  int32_t event = 0;
  int32_t doc_id = 0;
  std::thread::id thread;
};

// The part error words of the status record.
enum class Part : int32_t { kFront = 0, kRear = 1, kMicr = 2 };

using TickFn = uint32_t (*)();
using SleepFn = void (*)(uint32_t);

// The library's control table (one per loaded library). Tests use the
// wrappers below.
struct ControlTable {
  uint32_t size;  // sizeof(ControlTable), checked by the wrappers
  void (*Reset)();
  void (*UseClock)(TickFn, SleepFn);
  void (*FailCall)(const char* name, int32_t code, int32_t times);
  void (*ClearFailures)();
  void (*FailRegistration)(int32_t event, int32_t code);
  void (*SetNeverReady)(bool);
  void (*SetReadyDelay)(uint32_t ticks);
  void (*SetFirmwareFault)(bool);
  void (*SetUpgradeBusy)(uint32_t ticks);
  void (*SetPowerOnAtOpen)(bool);
  void (*SetDocInTransport)(bool);
  void (*SetDocumentAtFeeder)(bool);
  void (*SetCardAtEntry)(bool);
  void (*Disconnect)();
  void (*Reconnect)();
  void (*SetReconnectAtReady)(bool);
  void (*SetUvCapable)(bool);
  void (*SetPrintHead)(bool);
  void (*SetErrorBits)(uint32_t);
  void (*SetPartError)(Part, int32_t doc_id, uint32_t bits);
  void (*SetRecordBits)(uint32_t sens, uint32_t device, uint32_t ctl);
  void (*SetRawStatus)(bool on, uint32_t flag, const uint8_t* record44);
  void (*PressButton)(int32_t button);
  std::vector<CallRecord> (*CallLog)();
  std::vector<EventRecord> (*EventLog)();
  void (*ClearCallLog)();
  int64_t (*Applied)(int32_t number);
  int32_t (*Downloads)();
  std::string (*FirmwareFile)();
  bool (*IsOpen)();
  int32_t (*HandlerCount)();
  bool (*WaitIdle)(uint32_t timeout_ms);
  bool (*WriteUsbTree)(const std::string& root, int32_t variant);
  bool (*SetDeck)(const std::string& text);
  bool (*LoadDeck)(const std::string& path);
  void (*UseDefaultDeck)();
  int32_t (*DocumentsLeft)();
  int32_t (*DocumentsFed)();
  void (*SetWithholdCompletion)(bool);
  void (*SetFrontWidth)(int32_t);
  void (*SetCleaningDone)(bool);
  void (*SetEjectTicks)(uint32_t);
  int32_t (*LiveDocuments)();
};

}  // namespace vexa::sim::qv9

// The library itself (QV9SIM_BUILDING_LIBRARY) takes only the types above.
#ifndef QV9SIM_BUILDING_LIBRARY

namespace vexa::sim::qv9 {
namespace internal {

#ifndef VEXA_QV9SIM_DIR
#error "VEXA_QV9SIM_DIR names the build folder of the simulated library"
#endif

inline const ControlTable& Table() {
  static const ControlTable* table = [] {
    const std::string path = std::string(VEXA_QV9SIM_DIR) + "/libqv9dll.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::fprintf(stderr, "qv9sim: cannot open %s: %s\n", path.c_str(), dlerror());
      std::abort();
    }
    using GetFn = const ControlTable* (*)();
    auto get = reinterpret_cast<GetFn>(dlsym(lib, "qv9sim_control"));
    const ControlTable* t = get ? get() : nullptr;
    if (t == nullptr || t->size != sizeof(ControlTable)) {
      std::fprintf(stderr, "qv9sim: %s has no matching control table\n", path.c_str());
      std::abort();
    }
    return t;
  }();
  return *table;
}

}  // namespace internal

// The folder of the full library, and the folders of the two builds that
// each lack one entry point (QV9CheckAutoFirmwareUpgrade, QV9Open). Each
// holds a file named libqv9dll.so.
inline std::string LibraryFolder() { return VEXA_QV9SIM_DIR; }
inline std::string FolderWithoutFirmwareCheck() { return std::string(VEXA_QV9SIM_DIR) + "/without_firmware_check"; }
inline std::string FolderWithoutOpen() { return std::string(VEXA_QV9SIM_DIR) + "/without_open"; }

// Back to a powered-off scanner: closes the device (joining the event
// thread), forgets handlers, faults, overrides, the configuration and the
// logs.
inline void Reset() { internal::Table().Reset(); }

// The clock: tick count and sleep. Default: the steady clock at speed 1.
inline void UseClock(TickFn tick, SleepFn sleep) { internal::Table().UseClock(tick, sleep); }

// The next `times` calls (-1: every call) of the named entry point fail
// with the library code `code` and do nothing else.
inline void FailCall(const std::string& name, int32_t code, int32_t times = -1) {
  internal::Table().FailCall(name.c_str(), code, times);
}
inline void ClearFailures() { internal::Table().ClearFailures(); }

// Named faults, all off after Reset.
// The open fails `times` times with code -1 (FailCall("QV9Open") for another code).
inline void FailOpen(int32_t times) { FailCall("QV9Open", -1, times); }
// Registering a handler (not removing one) for the event fails with code.
inline void FailRegistration(int32_t event, int32_t code = -1) { internal::Table().FailRegistration(event, code); }
// The device opens but never becomes ready (flag bit 2 and bDeviceReady stay clear).
inline void SetNeverReady(bool on) { internal::Table().SetNeverReady(on); }
// The time from the open until the device is ready (default 300 ticks).
inline void SetReadyDelay(uint32_t ticks) { internal::Table().SetReadyDelay(ticks); }
// A firmware fault: flag bit 3 until a readable firmware file is handed
// over by QV9CheckAutoFirmwareUpgrade.
inline void SetFirmwareFault(bool on) { internal::Table().SetFirmwareFault(on); }
// How long the device stays not ready after a firmware hand-over (default 500 ticks).
inline void SetUpgradeBusy(uint32_t ticks) { internal::Table().SetUpgradeBusy(ticks); }
// bPowerOn at every open until QV9ClearPowerOnFlag (default on).
inline void SetPowerOnAtOpen(bool on) { internal::Table().SetPowerOnAtOpen(on); }
// A document in transport (bDocInTransport): the download is refused (-101).
inline void SetDocInTransport(bool on) { internal::Table().SetDocInTransport(on); }
// A document waits at the check feeder (bFeeder) / a card at the card entry (bIdCard).
inline void SetDocumentAtFeeder(bool on) { internal::Table().SetDocumentAtFeeder(on); }
inline void SetCardAtEntry(bool on) { internal::Table().SetCardAtEntry(on); }
// The cable: Disconnect clears flag bit 1 and raises event 2; Reconnect sets
// it and raises event 1.
inline void Disconnect() { internal::Table().Disconnect(); }
inline void Reconnect() { internal::Table().Reconnect(); }
// When the device first becomes ready after an open, with status changes
// reported (the status mask set), it disconnects and reconnects once (events
// 2 and 1, 50 ticks apart), as a device does that enumerates again after its
// power-on.
inline void SetReconnectAtReady(bool on) { internal::Table().SetReconnectAtReady(on); }
// No ultraviolet capability (capability word 10004 is 0; default 0x1).
inline void SetUvCapable(bool on) { internal::Table().SetUvCapable(on); }
// No ink-jet print head (bIjPrtHead clear; default fitted).
inline void SetPrintHead(bool on) { internal::Table().SetPrintHead(on); }
// gErrBits, kept until QV9ClearErrors.
inline void SetErrorBits(uint32_t bits) { internal::Table().SetErrorBits(bits); }
// One part error word and the id it names, kept until QV9ClearErrors.
inline void SetPartError(Part part, int32_t doc_id, uint32_t bits) {
  internal::Table().SetPartError(part, doc_id, bits);
}
// Further bits of sens, device and ctl (or-ed into the model's own).
inline void SetRecordBits(uint32_t sens, uint32_t device, uint32_t ctl) {
  internal::Table().SetRecordBits(sens, device, ctl);
}
// QV9GetStat answers exactly this flag word and these 44 bytes (on false:
// the model's own again).
inline void SetRawStatus(bool on, uint32_t flag = 0, const uint8_t* record44 = nullptr) {
  internal::Table().SetRawStatus(on, flag, record44);
}
// An operator (smart) button press: event 9 with the button number.
inline void PressButton(int32_t button) { internal::Table().PressButton(button); }

// What the device received and delivered.
inline std::vector<CallRecord> CallLog() { return internal::Table().CallLog(); }
inline std::vector<EventRecord> EventLog() { return internal::Table().EventLog(); }
inline void ClearCallLog() { internal::Table().ClearCallLog(); }
// The value of a QV9 parameter as the last QV9DownloadNewConfig applied it;
// -1 when none was applied.
inline int64_t Applied(int32_t number) { return internal::Table().Applied(number); }
inline int32_t Downloads() { return internal::Table().Downloads(); }
// The firmware path last handed to QV9CheckAutoFirmwareUpgrade.
inline std::string FirmwareFile() { return internal::Table().FirmwareFile(); }
inline bool IsOpen() { return internal::Table().IsOpen(); }
// The number of registered event handlers.
inline int32_t HandlerCount() { return internal::Table().HandlerCount(); }
// Waits (real time) until no event waits to be delivered; false on time-out.
inline bool WaitIdle(uint32_t timeout_ms = 5000) { return internal::Table().WaitIdle(timeout_ms); }

// A fake sysfs tree (platform/usb layout) with a root hub "usb1" and the
// QV910 on port 1: variant 0 the maker's ids (0x2F4E:0x0910), variant 1
// those of its USB controller's maker (0x2F51:0x9100).
inline bool WriteUsbTree(const std::string& root, int32_t variant) {
  return internal::Table().WriteUsbTree(root, variant);
}

// The deck in the feeder (sim/docgen/deck.h format): deck text, a deck
// file, or the built-in deck; false (the feeder unchanged) when it does not
// parse. After Reset the feeder is empty; a library no test has reset takes
// $VEXA_SIM_DECK, else the built-in deck, at its first open.
inline bool SetDeck(const std::string& text) { return internal::Table().SetDeck(text); }
inline bool LoadDeck(const std::string& path) { return internal::Table().LoadDeck(path); }
inline void UseDefaultDeck() { internal::Table().UseDefaultDeck(); }
// Documents still in the feeder, and fed since the Reset.
inline int32_t DocumentsLeft() { return internal::Table().DocumentsLeft(); }
inline int32_t DocumentsFed() { return internal::Table().DocumentsFed(); }
// The document-completed event (10) is never sent; the document stays in
// the track.
inline void SetWithholdCompletion(bool on) { internal::Table().SetWithholdCompletion(on); }
// Fronts of this width (a plain light bitmap 300 rows high); 0: as rendered.
inline void SetFrontWidth(int32_t width) { internal::Table().SetFrontWidth(width); }
// A cleaning cycle (QV9SetRunMode(2)) ends with counter 10 equal to counter
// 5 (done, the default) or one below it (aborted).
inline void SetCleaningDone(bool done) { internal::Table().SetCleaningDone(done); }
// How long an eject keeps bDoingEject set (default 0).
inline void SetEjectTicks(uint32_t ticks) { internal::Table().SetEjectTicks(ticks); }
// Documents whose parts the library still holds for the back end.
inline int32_t LiveDocuments() { return internal::Table().LiveDocuments(); }

}  // namespace vexa::sim::qv9

#include "platform/clock.h"

namespace vexa::sim::qv9 {
// Makes the simulator follow the system's platform clock and its speed
// factor. Inline, so it binds the caller's platform clock.
inline void FollowPlatformClock() { UseClock(&vexa::platform::TickCount, &vexa::platform::Sleep); }
}  // namespace vexa::sim::qv9

#endif  // QV9SIM_BUILDING_LIBRARY
