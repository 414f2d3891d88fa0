// Control interface of the simulated first-generation device library.
//
// For tests only; the back end never calls it. The simulated library
// (libQv6Dll.so) presents the entry points of device/qv6/qv6dll.h and behaves
// like one scanner of the first generation: identification strings, option
// word and diagnostics of its model, the status and error words, the
// configuration text it is sent, and a feeder holding a deck of documents
// that are fed, while scanning is enabled, on the library's own event thread.
//
// Every simulated fault is named here, off by default, and deterministic.
//
// Time: every delay of the simulator is measured with the clock installed by
// UseClock (FollowPlatformClock installs the system's platform clock, so its
// speed factor also speeds the simulator up).
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sim/docgen/document.h"

#define QV6SIM_API __attribute__((visibility("default")))

namespace vexa::sim::qv6 {

// One document of the feeder: the document generator's description, with
// the device faults to stage for it (DeviceFaults: double feed, jam, cover
// open before it, parts missing or late, feeder empty after it). Decks are
// the document generator's deck files (sim/docgen/deck.h).
using SimDocument = vexa::docgen::DocumentSpec;

// The configuration the device applied from the last text it accepted.
struct AppliedConfig {
  bool front_enabled = true;
  bool rear_enabled = true;
  int32_t resolution_dpi = 200;
  int32_t gray_levels = 16;       // front, 16 or 256
  int32_t color = 0;              // "FRONT_IMG Color": 0 gray, 5 UV (with UV optics), other colour
  int32_t rear_gray_levels = 16;  // "REAR_IMG GrayLevels"
  int32_t rear_color = 0;         // "REAR_IMG Color": 0 gray, other colour
  bool micr_enabled = false;
  int32_t micr_font = 1;          // 0 CMC7, 1 E13B, 2 automatic
  int32_t double_feed = 1;        // 0 off, 2 report and go on, any other value stop
  int32_t firmware_load_mode = 2;
  bool single_doc = false;        // HN3600: one document per enable
  int32_t scan_mode = 0;
  int32_t special_mode = 0;       // "SpecialMode": 2 long documents (QV640, QV655)
  int32_t micr_gain = 100;
  int32_t micr_agc = 0;
};

// One document the feeder fed: its index in the deck (counting the
// documents taken from the feeder since the deck was set), the parts
// delivered (docgen::PartBits) and the pocket set when it left the track.
// The print image a document was printed with: what the print call sent
// (1-bit rows bottom-up, padded to 4 bytes; for QV6PrintTextEx the packed
// DIB's rows), and the dots that reached the paper.
struct PrintedImage {
  int32_t ordinal = 0;            // 19 QV6SetBMPToPrint, 59 QV6SetBMPToPrintEx2, 69 QV6PrintTextEx
  int32_t width = 0, height = 0;  // dots
  int32_t offset = 0;             // the offset argument (Ex2 and PrintTextEx: the first)
  int32_t flags = 0;
  std::vector<uint8_t> rows;      // as sent
  // The dots printed: height rows of width bytes, top row first, 1 = ink
  // (the sent bits of value 0, the DIB's black, on every model but the
  // QV710 and QV710R, whose turned bitmaps print their bits of value 1),
  // and where the print's top left corner lies on the rear capture, in
  // inches from the rear's top left corner (README "Printing").
  std::vector<uint8_t> dots;
  double left_inches = 0, top_inches = 0;
};

struct FedRecord {
  size_t deck_index = 0;
  unsigned parts = 0;
  int32_t pocket = 0;
  bool printed = false;           // a print image was set for the document
  PrintedImage print;
};

// HN3600 pipelined feeding. With pitch 0 (the default) one document is in
// the track at a time. With a pitch each pick comes that many ticks after
// the previous, while a document's passage takes 80 (code line at 30, front
// at 50, rear at 75), so several documents are in the track and document
// n+1's code line comes before document n's rear. in_flight: documents not
// yet acknowledged that the feeder allows (6 by default); first_id: the id
// of the next document (-1 keeps it; ids wrap 255 -> 0). out_of_step: the
// share in percent of documents whose code line comes after both images,
// chosen by a generator seeded with seed.
//
// Status while pipelined: 0x4 while any document is in the track; 0x100000,
// 0x200000 and 0x400000 while a document not yet acknowledged has delivered
// its code line, front or rear.
struct HnFeed {
  uint32_t pitch = 0;
  size_t in_flight = 6;
  int32_t first_id = -1;
  uint32_t seed = 1;
  int32_t out_of_step = 0;
};
QV6SIM_API void SetHnFeed(const HnFeed& feed);

// One HN3600 document taken from the feeder: its deck index and id, the
// parts delivered (docgen::PartBits), the addresses handed out, how often
// its samples were released and whether (and as which, counting from 1) it
// was acknowledged.
struct HnFedRecord {
  size_t deck_index = 0;
  uint8_t id = 0;
  unsigned parts = 0;
  uintptr_t samples = 0, front = 0, rear = 0;
  int32_t releases = 0;
  uint32_t ack_order = 0;  // 0: not acknowledged
  // The last QV6SetDocPocket for its id before the acknowledgement; -1 none.
  int32_t pocket = -1;
};
QV6SIM_API std::vector<HnFedRecord> HnFedDocuments();
// Breaches of the document contract the back end made: a second release
// of a document's samples, a release after its acknowledgement, an
// acknowledgement out of feed order or repeated. One text each.
QV6SIM_API std::vector<std::string> HnBreaches();

// One call of an entry point.
struct CallRecord {
  int32_t ordinal = 0;            // the library's ordinal (8 = QV6EnableScan...)
  std::string name;               // "QV6EnableScan"
  std::vector<int64_t> args;      // numeric arguments after the handle
  std::string text;               // a text argument (configuration, file name)
  std::thread::id thread;
  uint32_t tick = 0;
  int64_t result = 0;
};

// Back to a powered-off scanner: closes any connection (joining the event
// thread), forgets callbacks, faults, overrides and the call log, and loads
// the default deck. The model returns to $VEXA_SIM_MODEL / the USB tree.
QV6SIM_API void Reset();

// The clock: tick count and sleep. Default: the steady clock at speed 1.
using TickFn = uint32_t (*)();
using SleepFn = void (*)(uint32_t);
QV6SIM_API void UseClock(TickFn tick, SleepFn sleep);

// Model: an override (any first-generation model code, also 655, which no
// USB id and no identification row names), else $VEXA_SIM_MODEL (a model
// code or a name such as "QV640"), else the last maker device of the fake
// USB tree under $VEXA_USB_ROOT, else the QV610. 0 clears the override.
QV6SIM_API void SetModel(int32_t model);
QV6SIM_API int32_t Model();

// Deck: replaces the feeder's contents. LoadDeck reads a deck file (the
// document generator's format); false when it cannot be read or parsed.
// At a Reset the feeder takes the deck named by $VEXA_SIM_DECK, else the
// built-in default deck. The device renders each document's captures at
// the resolution and depth of its configuration and synthesises the
// waveform for its model.
QV6SIM_API void SetDeck(const std::vector<SimDocument>& documents);
QV6SIM_API bool LoadDeck(const std::string& path);
QV6SIM_API void AddDocuments(const std::vector<SimDocument>& documents);
QV6SIM_API std::vector<SimDocument> DefaultDeck();
QV6SIM_API size_t FeederCount();
QV6SIM_API size_t DocumentsFed();
QV6SIM_API std::vector<FedRecord> FedDocuments();
// The print image set for the next documents (QV6SetBMPToPrint,
// QV6PrintTextEx) and the HN3600's for a document id (QV6SetBMPToPrintEx2):
// false while none is set.
QV6SIM_API bool NextPrint(PrintedImage* out);
QV6SIM_API bool PrintForId(uint8_t doc_id, PrintedImage* out);

// Faults of entry points, by ordinal: the next `times` calls (-1: every
// call) fail with the library code `code`. FailCallAfter lets the next
// `skip` calls succeed first (the first identification of an open, say).
QV6SIM_API void FailCall(int32_t ordinal, int32_t code, int32_t times = -1);
QV6SIM_API void FailCallAfter(int32_t ordinal, int32_t code, int32_t skip, int32_t times);
QV6SIM_API void ClearFailures();

// Status reads: for `ticks` from now QV6GetStatus fails (zero_words false)
// or succeeds with both words 0 (zero_words true).
QV6SIM_API void FailStatusFor(uint32_t ticks, bool zero_words);

// Connection faults.
QV6SIM_API void SetNeverConnect(bool on);   // open succeeds, the device never comes on line
QV6SIM_API void Disconnect();               // event 1; calls fail until Reconnect
QV6SIM_API void Reconnect();                // event 0
QV6SIM_API void SetUsb11(bool on);          // the diagnostics report USB 1.1
// The device needs its firmware file at open (unless FIRMW_LOAD_MODE is
// 0): the file named for the model in section "QV620DRIVER" must exist.
QV6SIM_API void SetFirmwareRequired(bool on);

// Device details.
QV6SIM_API void SetSerialNumber(const std::string& serial);  // at most 200 characters kept
// The product text of the identification block and the diagnostics (at
// most 200 characters kept); empty returns to the model's own. The
// identification matches a row whose product text the new one contains, so
// "Stravo Scanner PK 15 KF" is still a PK15.
QV6SIM_API void SetProductText(const std::string& product);
QV6SIM_API void SetDualMicr(bool on);       // QV640 diagnostics "FID:3"
// The length HN3600 data block 2 reports (0 to 16; 16 by default): a
// shorter block stands for a device that answers with fewer bytes.
QV6SIM_API void SetDataBlockLength(int32_t length);
// Raw device answers, for tests that hand the back end what a faulty or
// unknown device might send. SetDiagnosticsText: QV6GetDiagnostics answers
// with these bytes (zero bytes included) in place of the model's text; a
// text shorter than the caller's buffer is followed by a terminator, a text
// as long as the buffer or longer fills it whole with none, as a device that
// runs out of room answers; with terminated false, as many bytes as fit and
// never a terminator.
// SetDataBlock: QV6GetDataBlock (block 2, on the HN3600) writes these bytes,
// as many as fit the caller's buffer and nothing else, and reports length
// as it is given (also negative or larger than the buffer). The call's own
// checks stay as they are. UseModelDeviceData (and Reset) go back to the
// model's own text and block.
QV6SIM_API void SetDiagnosticsText(const std::string& text, bool terminated = true);
QV6SIM_API void SetDataBlock(const std::vector<uint8_t>& bytes, int32_t length);
QV6SIM_API void UseModelDeviceData();
// SetHN3600Sensors: the HN3600's two sensor bytes of data block 2 (the
// 16-bit sensor word at offset 6, little-endian); the rest of the 16-byte
// block is zero. As SetDataBlock, until UseModelDeviceData or Reset.
QV6SIM_API void SetHN3600Sensors(uint16_t sensors);
// The option word QV6GetOptions reports (bit 0 QV618, bit 1 UV optics); -1
// returns to the model's own (bit 0 on the QV618 only).
QV6SIM_API void SetOptionWord(int64_t word);
QV6SIM_API void SetStatusBits(uint32_t set, uint32_t clear);  // e.g. 0x2000 PK15 door, 0x8000 pocket full
QV6SIM_API void SetErrorBits(uint32_t set, uint32_t clear);
// Sets status bits that show in the next `reads` successful status reads and
// are gone from the one after (e.g. 0x1000: the operator closes the cover
// while the back end polls). Off by default; reads 0 cancels (the bits drop).
QV6SIM_API void SetStatusBitsForReads(uint32_t bits, int32_t reads);
// The outcome of the next ejects: never_done leaves status bit 0x1 (eject
// finished) unset; leaves_jam leaves a photo jam (0x800) in the status that
// clearing the errors does not remove (the next eject without it does).
// Both off by default; a Reset turns them off.
QV6SIM_API void SetEjectOutcome(bool never_done, bool leaves_jam);
// Enable faults, both off by default: never_shown, QV6EnableScan succeeds
// but the device never starts scanning (no status bit 0x80, no feed, no
// event); delay_ticks > 0, QV6EnableScan returns only that many ticks later.
QV6SIM_API void SetEnableFault(bool never_shown, uint32_t delay_ticks);
QV6SIM_API void PressStartButton();          // HN3600: status bit 0x40000000 once
QV6SIM_API void SetPowerOnAtOpen(bool on);   // status bit 0x2 at the first open (default on)
// The error word every new connection starts with (e.g. 0x80: a jam left
// in the track before the open); 0 by default.
QV6SIM_API void SetErrorBitsAtOpen(uint32_t bits);
// Status bits every new connection starts with besides its own (e.g.
// 0x1000: the cover was open before the open; QV6ClearErrors clears it);
// 0 by default.
QV6SIM_API void SetStatusBitsAtOpen(uint32_t bits);
// Every new connection starts with a document left in the track (status
// 0x4 | 0x8, no error word); QV6EjectDocument or QV6ClearErrors runs it out
// and clears both bits. Off by default.
QV6SIM_API void SetDocumentInTrackAtOpen(bool on);

// What the device received.
QV6SIM_API std::vector<CallRecord> CallLog();
QV6SIM_API std::vector<int32_t> CallOrdinals();
QV6SIM_API void ClearCallLog();
// Recording of calls on (default) or off (long runs).
QV6SIM_API void SetCallLogEnabled(bool on);
QV6SIM_API std::string LastConfigText();
QV6SIM_API AppliedConfig Config();
QV6SIM_API uint32_t StatusWord();
QV6SIM_API uint32_t ErrorWord();
QV6SIM_API bool Connected();

// Waits (real time, at most timeout_ms) until no document is moving and no
// event is waiting to be delivered. False on time-out.
QV6SIM_API bool WaitIdle(uint32_t timeout_ms = 5000);

// Fake sysfs trees (platform/usb layout): a root hub "usbN" and devices
// with idVendor, idProduct, bDeviceClass, manufacturer, product, serial and
// speed files. WriteUsbTree writes bus 1 with the model's maker ids on port 1
// (speed "12" when usb11, else "480").
QV6SIM_API bool WriteUsbDevice(const std::string& root, const std::string& name, uint16_t vendor,
                               uint16_t product, uint8_t device_class, const std::string& speed);
QV6SIM_API bool WriteUsbTree(const std::string& root, int32_t model, bool usb11 = false);

}  // namespace vexa::sim::qv6

#include "platform/clock.h"

namespace vexa::sim::qv6 {
// Makes the simulator follow the system's platform clock and its speed
// factor. Inline, so it binds the caller's platform clock.
inline void FollowPlatformClock() { UseClock(&vexa::platform::TickCount, &vexa::platform::Sleep); }
}  // namespace vexa::sim::qv6
